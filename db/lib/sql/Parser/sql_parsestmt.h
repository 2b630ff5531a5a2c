// The query compiler: SQLParseStmt, the builder of one query (a whole
// statement or one subquery) that the grammar's actions feed while a
// statement text is recognised; it resolves names against the tables'
// schemas, enforces the dialect's semantic rules and builds the virtual
// tree bottom-up. Beside it: the parse aids that normalise predicates and
// expressions into virtual-tree objects, the REFERS TO and company-number
// predicate builders, the topological sort of REFERS TO targets, and the
// entry that parses one statement text (SQLParse).
//
// Every semantic error is an SQLExSyntaxError (42Ixx) with a position.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/VTree/sql_vtdml.h"
#include "db/lib/sql/VTree/sql_vtrel.h"
#include "db/lib/sql/VTree/sql_vtresult.h"

// Flags of sqlPrepareMode.
enum : int {
  SQLPrepareReuseDuplicateTable = 1,  // a repeated label returns the first table
  SQLPrepareTablesFromSelect = 2,     // the FROM clause may be left out
};
// Set by the statement layer before each parse.
extern int sqlPrepareMode;
// Told every table (kind 2: "table") and column (kind 3: "table.column")
// a statement uses; null when nobody listens.
using SQLWhereUsedHandler = void (*)(const char* text, int kind);
extern SQLWhereUsedHandler sqlWhereUsedHandler;

enum SQLRetryClauseType : int { SQLRetryNone = 0, SQLRetryWith = 1, SQLRetryRepeatLastRow = 2 };
enum SQLDyadicOperator : int {
  SQLDyadicAdd = 0,
  SQLDyadicSubtract,
  SQLDyadicMultiply,
  SQLDyadicDivide,
  SQLDyadicModulo,
  SQLDyadicConcatenate
};
enum SQLStatementKind : int { SQLStmtSelect = 0, SQLStmtUpdate = 1, SQLStmtDelete = 2 };

struct SQLSelectItem {
  enum Kind : int { AllColumns = 0, AllTableColumns = 1, Column = 2, SetFunction = 3, Compnr = 4 };
  int kind;
  std::string name;  // empty for * and COUNT(*)
  SQLSetFuncSpec setFunc = SQLSetFuncMin;
  std::string hostVariable;
  bool hasHostVariable = false;
  int position = 0;
};

// A named host variable: the caller binds its parameter, the tree reads
// the implementation parameter.
struct SQLNamedParameter {
  std::string name;
  std::unique_ptr<SQLParameter> caller;
  std::unique_ptr<SQLParameter> implementation;
  int bound = 0;
};

// One sort key of a WITH RETRY select: the key's value in the last row
// returned is kept in store and copied into parameter on a retry.
struct SQLRetrySpec {
  int position;
  int columnId;
  SQLSortDir direction;
  const SQLValueStore* treeStore = nullptr;
  std::unique_ptr<SQLValueStore> store;
  std::unique_ptr<SQLParameter> parameter;
};

struct SQLSelectStarTable {
  int tableId;
  const char* tableName;
  Bool forUpdate;
};

struct SQLSetSize {
  enum Kind : int { Constant = 0, Parameter = 1 };
  int kind;
  SQLParameter* parameter;
  int constant;
};

// A table reference being resolved.
struct SQLColumnLookup {
  Bool combined = False;
  int level = 0;
  int columnId = -1;
  std::vector<int> members;  // a combined column's member column ids
  SQLTableReference* table = nullptr;
};

class SQLParseStmt {
 public:
  explicit SQLParseStmt(SQLParseStmt* parent);
  ~SQLParseStmt();
  SQLParseStmt(const SQLParseStmt&) = delete;
  SQLParseStmt& operator=(const SQLParseStmt&) = delete;

  // ---- results
  SQLVTNodePtr ExtractValidatedTree() { return std::move(_root); }
  // Validates the tree, then types each named parameter's caller side.
  void Validate();
  SQLVTNode* GetRoot() const { return _root.get(); }
  int NestingLevel() const { return _parent ? _parent->NestingLevel() + 1 : 1; }
  SQLParseStmt* GetParent() const { return _parent; }
  SQLParameter* GetDefaultCompnrParameter() const { return _compnrUseCount > 0 ? _defaultCompnr.get() : nullptr; }
  int GetDefaultCompnrUseCount() const { return _compnrUseCount; }
  void GetRetrySpecs(SQLVTRetryFilter** filter, std::vector<SQLRetrySpec>** specs, SQLRetryClauseType* type) {
    *filter = _retryFilter;
    *specs = &_retrySpecs;
    *type = _retryType;
  }
  int GetCountStarColumnId() const { return _countStarColumnId; }
  Bool GetHiddenCountFlag() const { return _hiddenCount; }
  SQLHints* GetHints() const { return _hints.get(); }
  const std::vector<std::unique_ptr<SQLResultColumn>>& GetResultColumns() const { return _resultColumns; }
  const std::vector<SQLSelectStarTable>& GetSelectStarTables() const { return _selectStarTables; }
  const std::vector<std::unique_ptr<SQLRefKey>>& GetRefKeys() const { return _refKeys; }
  SQLVTSCCompnrSpecList& GetCompnrSpecs() { return _compnrSpecs; }
  std::vector<SQLNamedParameter>& GetNamedParameters() { return Top()->_namedParameters; }
  SQLParameter* GetCurrentDateParameter() const { return _currentDate.get(); }
  const SQLSetSize* GetMaxRows() const { return _maxRows.get(); }
  const std::vector<std::unique_ptr<SQLTableReference>>& GetTableReferences() const { return _tables; }
  const std::vector<int>& GetProjectList() const { return _projectList; }
  int GetStatementKind() const { return _kind; }
  void SetStatementKind(int kind) { _kind = kind; }
  void SetSelectedForUpdate(Bool f) { _forUpdate = f; }
  Bool HasGrouping() const { return _grouping ? True : False; }
  Bool IsTopLevel() const { return _parent ? False : True; }

  // ---- parameters
  SQLParameter* GetImplementationParameter(const std::string& name);
  SQLParameter* GetOrCreateCurrentDateParameter();
  SQLParameter* GetOrCreateDefaultCompnrParameter();
  void ReleaseDefaultCompnrParameter() { --_compnrUseCount; }

  // ---- select list
  void AddSelectItemAllColumns(int position);
  void AddSelectItemAllTableColumns(const std::string& table, int position);
  void AddSelectItemColumnRef(const std::string& column, const char* hostVariable, int position);
  void AddSelectItemSetFuncSpec(SQLSetFuncSpec f, const char* column, const char* hostVariable, int position);
  void AddSelectItemCompnr(const std::string& name, const char* hostVariable, int position);

  // ---- clauses
  SQLTableReference* AddTable(const std::string& table, const char* alias, Bool forUpdate, Bool hidden, int position);
  void AddWhereClause(SQLVTSCCondPtr condition) { _where = std::move(condition); }
  void AddHavingClause(SQLVTSCCondPtr condition);
  void CreateEmptyGroupByClause();
  void AddGroupingColumn(const std::string& name, int position);
  void AddSortSpec(int number, SQLSortDir direction, int position);
  void AddSortSpec(const std::string& name, SQLSortDir direction, int position);
  void SetRetryClauseType(SQLRetryClauseType type) { _retryType = type; }
  SQLRetryClauseType GetRetryClauseType() const { return _retryType; }
  void SetMaxRows(int rows);
  void SetMaxRows(SQLParameter* parameter);
  void CreateHints() { _hints = std::make_unique<SQLHints>(); }
  void SetHints();
  void AddRefKey(std::unique_ptr<SQLRefKey> key) { _refKeys.push_back(std::move(key)); }
  void DeleteRefKey(const SQLRefKey* key);

  // ---- name resolution
  // Found here (level 0) or in an enclosing query (-1, -2, ...).
  Bool GetColumnId(const std::string& name, SQLColumnLookup* out);
  void GetAggregateColumnId(const std::string& name, SQLSetFuncSpec f, int* level, int* position);
  void GetCountStarColumnId(int* position);
  SQLTableReference* GetTableReference(const std::string& label) const;
  SQLTableReference* GetTableReference() const;
  SQLTableReference* GetTableReferenceByColumnId(int columnId) const;

  // ---- building the tree
  void AddTablesFromSelectClause();
  void BuildVTJoin();
  void BuildVTWhere();
  void BuildVTGroupHavingAndProject();
  void BuildVTSort();
  void BuildVTPrepare();
  void BuildVTDelete();
  void BuildVTUpdate(SQLVTSetClauseList clauses);

 private:
  SQLParseStmt* Top() { return _parent ? _parent->Top() : this; }
  Bool GetColumnIdFromTableList(const std::string& name, SQLColumnLookup* out);
  int GroupPosition(const SQLGroupSpec& spec);
  void BuildVTProjectList();
  void BuildTableProjectList(SQLTableReference* table, int* p);
  void AddResultColumn(std::unique_ptr<SQLResultColumn> column);
  SQLVTSCCondPtr RetryCondition(size_t key);

  Bool _forUpdate = False;
  int _kind = SQLStmtSelect;
  SQLParseStmt* _parent;
  std::unique_ptr<SQLParameter> _defaultCompnr;
  int _compnrUseCount = 0;
  SQLVTSCCompnrSpecList _compnrSpecs;
  std::vector<SQLNamedParameter> _namedParameters;
  std::unique_ptr<SQLParameter> _currentDate;
  SQLVTNodePtr _root;
  std::vector<std::unique_ptr<SQLTableReference>> _tables;
  std::vector<std::unique_ptr<SQLRefKey>> _refKeys;
  std::vector<SQLSelectItem> _selectItems;
  SQLVTSCCondPtr _where;
  SQLVTSCCondPtr _having;
  std::unique_ptr<std::vector<int>> _grouping;
  std::vector<SQLGroupSpec> _groupSpecs;
  std::vector<int> _projectList;
  std::vector<SQLSortSpec> _sortSpecs;
  std::vector<SQLRetrySpec> _retrySpecs;
  SQLRetryClauseType _retryType = SQLRetryNone;
  SQLVTRetryFilter* _retryFilter = nullptr;
  int _nextColumnId = 0;
  std::unique_ptr<SQLSetSize> _maxRows;
  std::unique_ptr<SQLHints> _hints;
  std::vector<std::unique_ptr<SQLResultColumn>> _resultColumns;
  std::vector<SQLSelectStarTable> _selectStarTables;
  Bool _hiddenCount = False;
  int _countStarColumnId = -1;
};

// ---- parse aids: each takes over its operands (also when it raises).
SQLVTSCCondPtr SQLParseBuildComparison(SQLVTSCRowValueConstrPtr left, SQLRSSCCompOperator op,
                                       SQLVTSCRowValueConstrPtr right);
SQLVTSCCondPtr SQLParseBuildSubqueryComparison(SQLVTSCRowValueConstrPtr left, SQLRSSCCompOperator op,
                                               SQLVTNodePtr subquery);
SQLVTSCCondPtr SQLParseBuildCombComparison(SQLVTSCRowValueConstrPtr left, SQLRSSCCompOperator op,
                                           SQLVTSCRowValueConstrPtr right);
SQLVTSCCondPtr SQLParseBuildBetween(SQLVTSCRowValueConstrPtr x, SQLVTSCRowValueConstrPtr lo,
                                    SQLVTSCRowValueConstrPtr hi, Bool negated);
SQLVTSCCondPtr SQLParseBuildInRange(SQLVTSCRowValueConstrPtr x, SQLVTSCRowValueConstrPtr lo,
                                    SQLVTSCRowValueConstrPtr hi, Bool negated);
SQLVTSCCondPtr SQLParseBuildInSubquery(SQLVTSCRowValueConstrPtr x, SQLVTNodePtr subquery, Bool negated);
SQLVTSCCondPtr SQLParseBuildInSet(SQLVTSCRowValueConstrPtr x, SQLVTSCRowValueConstrPtr set, Bool negated);
SQLVTSCCondPtr SQLParseBuildLike(SQLVTSCRowValueConstrPtr x, std::unique_ptr<SQLVTSCStringConst> pattern, Bool negated);
SQLVTSCRowValueConstrPtr SQLParseBuildRowValueConstr(SQLVTSCExprPtr e);
SQLVTSCRowValueConstrPtr SQLParseBuildRowValueConstr(int columnId);
SQLVTSCRowValueConstrPtr SQLParseBuildRowValueConstr(const char* name, const std::vector<int>& members,
                                                     int firstColumnId);
SQLVTSCExprPtr SQLParseBuildDyadicOperator(SQLVTSCExprPtr left, SQLDyadicOperator op, SQLVTSCExprPtr right);
SQLVTSCExprPtr SQLParseBuildIndexing(SQLVTSCColumnRefPtr column, SQLVTSCExprPtr first, SQLVTSCExprPtr second,
                                     SQLVTSCExprPtr third);
Bool SQLGetEnumValue(const char* name, long* value);
int SQLGetNrIndexes(const char* table);
std::string SQLStripTableName(const std::string& name, const char* label);
void SQLWhereUsedTable(const char* table);
void SQLWhereUsedColumn(const char* table, const char* column);
void SQLWhereUsedPseudoCol(const char* name, const SQLTableReference* table, const std::vector<int>& members);

// ---- REFERS TO and company numbers
SQLVTSCCondPtr SQLParseBuildReference(SQLVTSCRowValueConstrPtr operand, std::unique_ptr<SQLVTSCStringConst> from,
                                      std::unique_ptr<SQLVTSCStringConst> target,
                                      std::vector<std::unique_ptr<SQLVTSCStringConst>>* path, SQLUnrefMode mode,
                                      SQLParseStmt* stmt);
std::unique_ptr<SQLVTSCCompnrSpec> SQLParseBuildCompnrSpec(std::unique_ptr<SQLVTSCStringConst> name,
                                                           std::unique_ptr<SQLVTSCStringConst> hostVariable,
                                                           std::unique_ptr<SQLVTSCIntegerConst> constant,
                                                           SQLParseStmt* stmt, int position);
SQLUnrefMode SQLGetUnrefModeFromDD(const char* table, const char* column, const char* referenced);

class GraphExCycle {};
// Directed graph over nodes 0..n-1 for ordering REFERS TO targets.
class Graph {
 public:
  explicit Graph(int n) : _n(n), _marks(static_cast<size_t>(n), 0), _edges(static_cast<size_t>(n * n), 0) {}
  void AddEdge(int from, int to) { _edges[static_cast<size_t>(from * _n + to)] = 1; }
  // Every node before its successors; throws GraphExCycle on a cycle.
  std::vector<int> TopSort();

 private:
  void Visit(int node, std::vector<int>* out);
  int _n;
  std::vector<int> _marks;
  std::vector<int> _edges;
};

// ---- parsing one statement text
// The builder of the statement, not yet validated; throws the statement's
// first error (syntax or semantic).
std::unique_ptr<SQLParseStmt> SQLParse(const char* text, int prepareMode);
