// The executor's row sources: the execution-tree interface SQLExecTree, the
// row-source base SQLRowSource (pull-based Exec/Fetch with maximum rows,
// deadline and traces, and the optimiser's message protocol), the
// column-reference scopes and prepare context, and the abstract fetch leaf.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/sql/Common/sql_common.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/Statement/sql_plan.h"
#include "db/lib/sql/Templates/Instances/sql_instances.h"
#include "db/lib/sql/ValueStore/sql_valuestore.h"

class SQLVisitor;
class SQLRSFetch;
class SQLRSNetFetchParams;
class SQLTokenString;
class SQLRSPrepareContext;
class SQLRowSource;

// Owners of row sources, conditions and value expressions, and the lists of
// owned conditions and expressions.
using SQLRSPtr = std::unique_ptr<SQLRowSource>;
using SQLRSSCCondPtr = std::unique_ptr<SQLRSSCSearchCond>;
using SQLRSSCExprPtr = std::unique_ptr<SQLRSSCValueExpr>;
using SQLRSSCCondList = std::vector<SQLRSSCCondPtr>;
using SQLRSSCExprList = std::vector<SQLRSSCExprPtr>;

// Which column references GetColumnRefs collects: 0 those pointing outside
// the level asked about, 1 those of exactly that level.
enum SQLRSSCColumnRefType : int { SQLRSSCOuterColumnRefs = 0, SQLRSSCLocalColumnRefs = 1 };

// Everything a statement can execute.
class SQLExecTree {
 public:
  // Optimises a tree; returns the tree that takes its place.
  static std::unique_ptr<SQLExecTree> Optimize(std::unique_ptr<SQLExecTree> tree) {
    SQLExecTree* node = tree.get();
    return node->DoOptimize(std::move(tree));
  }
  virtual void Prepare(SQLRSPrepareContext* ctx) = 0;
  virtual void Attach(unsigned long sessionId) = 0;
  virtual int GetNumCols() = 0;
  virtual const SQLColumnDescriptor* GetColumnDescriptor(int column) = 0;
  virtual const SQLValueStore* GetValueStoreAddr(int column) = 0;
  virtual void SetMaxRows(int rows) = 0;
  virtual void SetTimeOut(int32_t deadline) = 0;
  virtual void SetBufferSize(int rows) = 0;
  virtual void SetHints(const SQLHints* hints) = 0;
  virtual int Exec() = 0;
  virtual int Fetch() = 0;
  virtual void Break() = 0;
  virtual void Close() = 0;
  virtual void Log() = 0;
  virtual ~SQLExecTree() = default;

 protected:
  // self owns this tree.
  virtual std::unique_ptr<SQLExecTree> DoOptimize(std::unique_ptr<SQLExecTree> self) = 0;
};

// The column maps and row sources seen while preparing, innermost on top.
// At most MaxEntries of each; one more is refused (SQLSTATE "54001").
class SQLRSColumnRefScope {
 public:
  static constexpr int MaxEntries = 10;
  SQLRSColumnRefScope() = default;
  SQLRSColumnRefScope(const SQLRSColumnRefScope&) = delete;
  SQLRSColumnRefScope& operator=(const SQLRSColumnRefScope&) = delete;
  ~SQLRSColumnRefScope();

  // Takes the array (also when it refuses it).
  void PushMap(int count, std::unique_ptr<const SQLValueStore*[]> map);
  void PopMap();
  void PushRowSource(SQLRowSource* rs);
  void PopRowSource();
  // Level 0 is the top map, -1 the one below it; a reference outside the
  // maps pushed or the column count raises "54001".
  const SQLValueStore* GetValueStoreAddr(int level, int column) const;
  SQLRowSource* GetRowSource(int level) const;
  int TopMap() const { return _topMap; }

 private:
  std::unique_ptr<const SQLValueStore*[]> _maps[MaxEntries];
  SQLRowSource* _rowSources[MaxEntries] = {};
  int _counts[MaxEntries] = {};
  int _topMap = -1;
  int _topRowSource = -1;
};

// Row sources only, for walks that visit children before parents.
class SQLRowSourceScope {
 public:
  static constexpr int MaxEntries = 10;
  void PushRowSource(SQLRowSource* rs);
  void PopRowSource();
  SQLRowSource* GetRowSource(int level) const;
  int Count() const { return _count; }

 private:
  SQLRowSource* _rowSources[MaxEntries] = {};
  int _count = 0;
};

class SQLRSPrepareContext {
 public:
  SQLRSColumnRefScope* Scope() { return &_scope; }

 private:
  SQLRSColumnRefScope _scope;
};

// Pushes a map of a row's stores and a row source on a scope, and pops both
// when it goes (on every path).
class SQLRSScopeGuard {
 public:
  SQLRSScopeGuard(SQLRSPrepareContext* ctx, int count, std::unique_ptr<const SQLValueStore*[]> map, SQLRowSource* rs);
  ~SQLRSScopeGuard();
  SQLRSScopeGuard(const SQLRSScopeGuard&) = delete;
  SQLRSScopeGuard& operator=(const SQLRSScopeGuard&) = delete;

 private:
  SQLRSColumnRefScope* _scope;
  bool _rs = false;
};

// Where a row source stands in its call sequence (the statement enforces
// the sequence; a row source only records it).
enum class SQLRSState : int32_t {
  Constructed = 1,
  Prepared = 2,   // after Prepare, and after Close
  Attached = 3,   // after Attach, and after Break
  Executing = 4,  // after Exec
};

// Throws the time-out error (313) when `deadline` (a time of the 32-bit
// clock, 0 for none) has passed: a fetch at or after it gives no row.
void SQLCheckDeadline(int32_t deadline);

class SQLRowSource : public SQLExecTree {
 public:
  SQLRowSource();
  ~SQLRowSource() override;
  SQLRowSource(const SQLRowSource&) = delete;
  SQLRowSource& operator=(const SQLRowSource&) = delete;

  // SQLExecTree, implemented once for every row source.
  void Prepare(SQLRSPrepareContext* ctx) override;
  void Attach(unsigned long sessionId) override;
  int GetNumCols() override { return DoGetNumCols(); }
  const SQLColumnDescriptor* GetColumnDescriptor(int column) override { return DoGetColumnDescriptor(column); }
  const SQLValueStore* GetValueStoreAddr(int column) override { return DoGetValueStoreAddr(column); }
  void SetMaxRows(int rows) override;
  void SetTimeOut(int32_t deadline) override;
  void SetBufferSize(int rows) override;
  void SetHints(const SQLHints* hints) override { _hints = hints; }
  int Exec() override;
  int Fetch() override;
  void Break() override;
  void Close() override;
  void Log() override;

  // ---- The message protocol of the optimiser -------------------------------
  //
  // A message that may replace its receiver takes the receiver (node) and
  // returns the node that takes its place, which the caller keeps as its
  // child: the receiver itself, or what it handed on when it left the tree
  // (a node that leaves dies when the message returns). Conditions and
  // column lists given by owner move with the message; lists given by
  // pointer stay the caller's.

  // OptimizeTree on the root, then OptimizeNode on the root it returns.
  static SQLRSPtr OptimizeRS(SQLRSPtr root);
  static SQLRSPtr OptimizeTree(SQLRSPtr node, const SQLHints* hints);
  // The node keeps or pushes down what it can of condition; *rest is what
  // it could not place (null when all was placed), to be kept above it.
  static SQLRSPtr PushFilter(SQLRSPtr node, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest);
  // A filter hands out its condition and leaves; other nodes give null.
  static SQLRSPtr PullFilter(SQLRSPtr node, SQLRSSCCondPtr* condition);
  // A nullify hands out its columns and condition and leaves; other nodes
  // give null in both.
  static SQLRSPtr PullNullify(SQLRSPtr node, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition);
  // *pushed true when the grouping is carried out at or below the node.
  static SQLRSPtr PushGroup(SQLRSPtr node, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed);
  // The node's output becomes the columns listed, in that order; it may
  // append columns it needs itself to the list.
  static SQLRSPtr PushProject(SQLRSPtr node, intList* columns);
  // *combined true when the whole subtree can run in one driver: then
  // *instance is its database instance and *tables its number of tables.
  static SQLRSPtr CombineJoin(SQLRSPtr node, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                              Bool* combined);
  // The merge of two driver-side subtrees into one fetch, by double
  // dispatch: a join sends the form taking a row source to its inner side
  // with the outer side as argument; a fetch answers by sending the form
  // taking a fetch to the outer side. Fatal unless a fetch or a filter
  // answers.
  static std::unique_ptr<SQLRSFetch> CreateCrossJoin(SQLRSPtr outer, std::unique_ptr<SQLRSFetch> inner);
  static std::unique_ptr<SQLRSFetch> CreateCrossJoin(SQLRSPtr inner, SQLRSPtr outer);
  static std::unique_ptr<SQLRSFetch> CreateLeftOuterJoin(SQLRSPtr outer, std::unique_ptr<SQLRSFetch> inner,
                                                         SQLRSSCCondPtr joinCondition);
  static std::unique_ptr<SQLRSFetch> CreateLeftOuterJoin(SQLRSPtr inner, SQLRSPtr outer, SQLRSSCCondPtr joinCondition);
  static std::unique_ptr<SQLRSFetch> CreateConstLeftOuterJoin(SQLRSPtr node, SQLRSSCCondPtr joinCondition);

  // The messages that never replace their receiver.
  virtual void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) = 0;
  virtual void GetVariableStores(int level, pconstSQLValueStoreList* out) = 0;
  virtual Bool RejectsAllOnNullifiedCols(int level, intList* columns) = 0;
  virtual void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) = 0;
  virtual void OptimizeNode() = 0;
  // True when the node will deliver its rows in that order.
  virtual Bool PushSort(const SQLSortSpecList* specs) = 0;
  virtual Bool RowSetIsPrepared() = 0;

  void AcceptVisit(SQLVisitor& visitor);

  // Appends the wire encoding of the subtree (prefix order; subqueries one
  // depth further down); outer column references become parameters of
  // params. A node that cannot run in a driver stops the process.
  virtual void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) = 0;
  // Appends the hints block of the node: [NoHints] without hints, else
  // [Hints], each hint given, [Terminator].
  void createHintsTokenString(SQLTokenString* ts) const;

  SQLRSState GetState() const { return _state; }
  void SetState(SQLRSState state) { _state = state; }
  int32_t GetDeadline() const { return _deadline; }
  void SetDeadline(int32_t deadline) { _deadline = deadline; }
  int GetMaxRows() const { return _maxRows; }
  int32_t GetRowsFetched() const { return _rowsFetched; }
  const SQLHints* GetHints() const { return _hints; }

 protected:
  std::unique_ptr<SQLExecTree> DoOptimize(std::unique_ptr<SQLExecTree> self) override;
  // The rewriting messages (see above); self owns this node.
  virtual SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) = 0;
  virtual SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) = 0;
  virtual SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) = 0;
  virtual SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) = 0;
  virtual SQLRSPtr DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) = 0;
  virtual SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) = 0;
  virtual SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                                 Bool* combined) = 0;
  virtual std::unique_ptr<SQLRSFetch> DoCreateCrossJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner);
  virtual std::unique_ptr<SQLRSFetch> DoCreateCrossJoin(SQLRSPtr self, SQLRSPtr outer);
  virtual std::unique_ptr<SQLRSFetch> DoCreateLeftOuterJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner,
                                                           SQLRSSCCondPtr joinCondition);
  virtual std::unique_ptr<SQLRSFetch> DoCreateLeftOuterJoin(SQLRSPtr self, SQLRSPtr outer,
                                                           SQLRSSCCondPtr joinCondition);
  virtual std::unique_ptr<SQLRSFetch> DoCreateConstLeftOuterJoin(SQLRSPtr self, SQLRSSCCondPtr joinCondition);

  // The execution protocol behind the public operations.
  virtual void DoPrepare(SQLRSPrepareContext* ctx) = 0;
  virtual int DoGetNumCols() = 0;
  virtual const SQLColumnDescriptor* DoGetColumnDescriptor(int column) = 0;
  virtual const SQLValueStore* DoGetValueStoreAddr(int column) = 0;
  virtual void DoSetMaxRows(int rows) = 0;
  virtual void DoExec() = 0;
  virtual int DoFetch() = 0;
  virtual void DoBreak() = 0;
  virtual void DoLog() = 0;
  virtual void DoAcceptVisit(SQLVisitor& visitor) = 0;

 private:
  const SQLHints* _hints = nullptr;
  SQLRSState _state = SQLRSState::Constructed;
  int32_t _maxRows = -1;
  int32_t _deadline = 0;
  int32_t _rowsFetched = 0;
};

// The leaf that reads through a driver. The network fetch derives from it;
// tests derive their in-memory tables.
class SQLRSFetch : public SQLRowSource {
 public:
  // Absolute deadline in seconds (0 none) for the driver's cursor.
  virtual void SetCursorTimeOut(int32_t deadline) = 0;
  // Rows per fetch packet.
  virtual void SetFetchBufferSize(int rows) = 0;
  virtual void AttachToSession(unsigned long sessionId) = 0;
  virtual void DetachFromSession() = 0;
  virtual Bool OperatesOnThisDBInstance(const SQLDatabaseInstance* instance) = 0;
};

// The SQLAbort of a message a class refuses: "Unexpected message " + text.
[[noreturn]] void SQLRSUnexpected(const char* file, int line, const char* message);

// Helpers of the operators: the stores of a row source's columns as an
// array, and the position of a column id in a list (-1 when absent).
std::unique_ptr<const SQLValueStore*[]> SQLRSStoreMap(SQLRowSource* rs);
int SQLRSIndexOf(const intList* list, int value);
// The fetch a row source known to be one is (a merge's double dispatch).
std::unique_ptr<SQLRSFetch> SQLRSAsFetch(SQLRSPtr rs);
