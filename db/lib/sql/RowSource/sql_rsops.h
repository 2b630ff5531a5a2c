// The client-side relational row sources: filter, project, the three
// nested-loop joins, grouping with set functions, sort, prepared set and
// nullify; and the outer references of a pushed-down part.
#pragma once

#include <cstdint>

#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/RowSource/SC/sql_rssc.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"
#include "db/lib/sql/ValueStore/Buffer/sql_vsbuffer.h"

// Everything an operator answers the same way as its child, and the fatal
// answers, declared once.
#define SQLRS_PROTOCOL                                                                                         \
  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;               \
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;                                    \
  Bool RejectsAllOnNullifiedCols(int level, intList* columns) override;                                        \
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;               \
  SQLRowSource* OptimizeTree(const SQLHints* hints) override;                                                  \
  void OptimizeNode() override;                                                                                \
  SQLRowSource* PushFilter(SQLRSSCSearchCond* condition, SQLRSSCSearchCond** rest) override;                   \
  SQLRowSource* PullFilter(SQLRSSCSearchCond** condition) override;                                            \
  SQLRowSource* PullNullify(intList** columns, SQLRSSCSearchCond** condition) override;                        \
  Bool PushSort(SQLSortSpecList* specs) override;                                                              \
  SQLRowSource* PushGroup(intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) override;              \
  SQLRowSource* PushProject(intList* columns) override;                                                        \
  Bool RowSetIsPrepared() override;                                                                            \
  SQLRowSource* CombineJoin(SQLDatabaseInstance** instance, int* tables, Bool* combined) override;             \
  _qps_query* createQPsubquery(SQLColumnRef2QDBColumnIdMap* map, SQLRSFetchParameters* params,                 \
                               unsigned long flags) override;                                                  \
                                                                                                               \
 protected:                                                                                                    \
  void DoPrepare(SQLRSPrepareContext* ctx) override;                                                           \
  int DoGetNumCols() override;                                                                                 \
  const SQLColumnDescriptor* DoGetColumnDescriptor(int column) override;                                       \
  const SQLValueStore* DoGetValueStoreAddr(int column) override;                                               \
  void DoSetMaxRows(int rows) override;                                                                        \
  void DoExec() override;                                                                                      \
  int DoFetch() override;                                                                                      \
  void DoBreak() override;                                                                                     \
  void DoLog() override;                                                                                       \
  void DoAcceptVisit(SQLVisitor& visitor) override;                                                            \
                                                                                                               \
 public:

class SQLRSFilter : public SQLRowSource {
 public:
  SQLRSFilter(SQLRowSource* child, SQLRSSCSearchCond* condition) : _child(child), _condition(condition) {}
  ~SQLRSFilter() override;
  SQLRS_PROTOCOL
  SQLRSFetch* CreateCrossJoin(SQLRSFetch* inner) override;
  SQLRSFetch* CreateCrossJoin(SQLRowSource* outer) override;
  SQLRSFetch* CreateLeftOuterJoin(SQLRSFetch* inner, SQLRSSCSearchCond* joinCondition) override;
  SQLRSFetch* CreateLeftOuterJoin(SQLRowSource* outer, SQLRSSCSearchCond* joinCondition) override;
  SQLRSFetch* CreateConstLeftOuterJoin(SQLRSSCSearchCond* joinCondition) override;
  SQLRowSource* GetChild() const { return _child; }
  SQLRSSCSearchCond* GetCondition() const { return _condition; }

 private:
  // Pushes the condition into the child and deletes this node; returns the
  // child. A rest the child leaves is kept in *rest.
  SQLRowSource* Dissolve(SQLRSSCSearchCond** rest);
  SQLRowSource* _child;
  SQLRSSCSearchCond* _condition;
};

class SQLRSProject : public SQLRowSource {
 public:
  SQLRSProject(SQLRowSource* child, intList* columns) : _child(child), _columns(columns) {}
  ~SQLRSProject() override;
  SQLRS_PROTOCOL
  const intList* GetColumns() const { return _columns; }

 private:
  SQLRowSource* _child;
  intList* _columns;
  const SQLValueStore** _stores = nullptr;
};

// The parameters through which a join hands outer values to its inner side.
class SQLRSJoinParameters {
 public:
  ~SQLRSJoinParameters();
  // The parameter of an outer column, made (typed from the descriptor) when
  // the column has none yet or when always is set.
  void Add(int column, const SQLColumnDescriptor* descriptor, bool always);
  void Prepare(SQLRowSource* outer);
  void Bind();
  pSQLParameterList parameters;
  intList columns;
  const SQLValueStore** stores = nullptr;
};

class SQLRSCrossJoin : public SQLRowSource {
 public:
  SQLRSCrossJoin(SQLRowSource* left, SQLRowSource* right) : _left(left), _right(right) {}
  ~SQLRSCrossJoin() override;
  SQLRS_PROTOCOL
  SQLRowSource* GetLeft() const { return _left; }
  SQLRowSource* GetRight() const { return _right; }
  const intList* GetParameterColumns() const { return &_params.columns; }

 private:
  SQLRowSource* _left;
  SQLRowSource* _right;
  int _joinState = 0;
  SQLRSJoinParameters _params;
};

class SQLRSLeftOuterJoin : public SQLRowSource {
 public:
  SQLRSLeftOuterJoin(SQLRowSource* left, SQLRowSource* right, SQLRSSCSearchCond* condition)
      : _left(left), _right(right), _condition(condition) {}
  ~SQLRSLeftOuterJoin() override;
  SQLRS_PROTOCOL
  SQLRowSource* GetLeft() const { return _left; }
  SQLRowSource* GetRight() const { return _right; }
  SQLRSSCSearchCond* GetCondition() const { return _condition; }
  const intList* GetParameterColumns() const { return &_params.columns; }

 private:
  SQLRowSource* _left;
  SQLRowSource* _right;
  SQLRSSCSearchCond* _condition;
  SQLValueStore* _outputs = nullptr;
  const SQLValueStore** _innerStores = nullptr;
  int _innerCount = 0;
  int _joinState = 0;
  SQLRSJoinParameters _params;
};

class SQLRSConstLeftOuterJoin : public SQLRowSource {
 public:
  SQLRSConstLeftOuterJoin(SQLRowSource* child, SQLRSSCSearchCond* condition) : _child(child), _condition(condition) {}
  ~SQLRSConstLeftOuterJoin() override;
  SQLRS_PROTOCOL
  SQLRowSource* GetChild() const { return _child; }

 private:
  SQLRowSource* _child;
  SQLRSSCSearchCond* _condition;
  SQLValueStore* _outputs = nullptr;
  const SQLValueStore** _childStores = nullptr;
  int _count = 0;
  int _joinState = 0;
};

class SQLRSGroup : public SQLRowSource {
 public:
  SQLRSGroup(SQLRowSource* child, intList* groupColumns, SQLGroupSpecList* specs);
  ~SQLRSGroup() override;
  SQLRS_PROTOCOL
  const intList* GetGroupColumns() const { return _groupColumns; }
  const SQLGroupSpecList* GetSpecs() const { return _specs; }
  const SQLSortSpecList* GetSortSpecs() const { return _sortSpecs; }
  // Whether the last build spilled rows to a temporary file.
  Bool Spilled() const { return _runs && _runs->Spilled() ? True : False; }

 private:
  struct Accumulator {
    int column;  // child column, -1 for COUNT(*)
    int kind;
    SQLSetFuncSpec func;
  };
  void BuildDescriptors();
  void FreePrepared();
  void Build();
  void Fold(SQLValueStore* acc, const Accumulator& a, const SQLValueStore* value);
  void Merge(SQLValueStore* acc, const Accumulator& a, const SQLValueStore* other);
  void Deliver(const SQLValueStore* row);

  SQLRowSource* _child;
  intList* _groupColumns;
  SQLGroupSpecList* _specs;
  SQLSortSpecList* _sortSpecs = nullptr;
  int _outCount = 0;
  SQLValueStore* _outputs = nullptr;
  const SQLColumnDescriptor** _outDescriptors = nullptr;
  SQLColumnDescriptor** _ownDescriptors = nullptr;
  int _ownCount = 0;
  Bool _build = False;
  // Prepared state: rows of key columns followed by accumulators.
  int _keyCount = 0;
  int _accCount = 0;
  Accumulator* _accs = nullptr;
  const SQLValueStore** _keyStores = nullptr;
  const SQLValueStore** _accInputs = nullptr;
  const SQLColumnDescriptor** _rowDescriptors = nullptr;
  SQLSortDir* _directions = nullptr;
  SQLSortedRuns* _runs = nullptr;
  SQLValueStore* _current = nullptr;  // the group being delivered (merged)
  const SQLValueStore* _pending = nullptr;
  Bool _done = False;
};

class SQLRSSort : public SQLRowSource {
 public:
  SQLRSSort(SQLRowSource* child, SQLSortSpecList* specs);
  ~SQLRSSort() override;
  SQLRS_PROTOCOL
  const SQLSortSpecList* GetSpecs() const { return _specs; }
  Bool Spilled() const { return _runs && _runs->Spilled() ? True : False; }

 private:
  void FreePrepared();
  SQLRowSource* _child;
  SQLSortSpecList* _specs;
  int _count = 0;
  SQLValueStore* _outputs = nullptr;
  Bool _build = False;
  int _keyCount = 0;
  int* _rowColumns = nullptr;  // child column of each row position: keys, then the rest
  const SQLValueStore** _rowStores = nullptr;
  SQLSortedRuns* _runs = nullptr;
};

class SQLRSPrepare : public SQLRowSource {
 public:
  explicit SQLRSPrepare(SQLRowSource* child) : _child(child) {}
  ~SQLRSPrepare() override;
  SQLRS_PROTOCOL
  Bool Spilled() const { return _buffer && _buffer->HasFile() ? True : False; }

 private:
  SQLRowSource* _child;
  SQLValueStore* _outputs = nullptr;
  Bool _build = False;
  int _count = 0;
  SQLVSBuffer* _buffer = nullptr;
  const SQLValueStore** _childStores = nullptr;
  SQLVSBufferIdList _ids;
  const SQLVSBufferIdList::Element* _position = nullptr;
};

class SQLRSNullify : public SQLRowSource {
 public:
  SQLRSNullify(SQLRowSource* child, intList* columns, SQLRSSCSearchCond* condition)
      : _child(child), _columns(columns), _condition(condition) {}
  ~SQLRSNullify() override;
  SQLRS_PROTOCOL
  SQLRowSource* GetChild() const { return _child; }
  const intList* GetColumns() const { return _columns; }
  SQLRSSCSearchCond* GetCondition() const { return _condition; }

 private:
  void FreePrepared();
  SQLRowSource* _child;
  intList* _columns;
  SQLValueStore* _outputs = nullptr;
  int32_t* _dimensions = nullptr;
  const SQLValueStore** _addresses = nullptr;
  const SQLValueStore** _sources = nullptr;
  int _nullified = 0;
  SQLRSSCSearchCond* _condition;
  Bool _firstRow = False;
};

// One outer column reference of a pushed-down part, sent as a parameter.
class SQLOuterCRef2Param {
 public:
  SQLOuterCRef2Param(int level, int columnId, SQLParameter* parameter)
      : _level(level), _columnId(columnId), _parameter(parameter) {}
  ~SQLOuterCRef2Param() { delete _parameter; }
  SQLOuterCRef2Param(const SQLOuterCRef2Param&) = delete;
  SQLOuterCRef2Param& operator=(const SQLOuterCRef2Param&) = delete;
  void Prepare(SQLRSPrepareContext* ctx);
  void GetVariableStores(int level, pconstSQLValueStoreList* out);
  // The parameter takes the outer store's current value; the fetch then
  // adds it to its statement's parameters.
  void Bind(unsigned long statementId);
  int GetRelScopeLevel() const { return _level; }
  int GetColumnId() const { return _columnId; }
  SQLParameter* GetParam() const { return _parameter; }

 private:
  int _level;
  int _columnId;
  SQLParameter* _parameter;
  const SQLValueStore* _store = nullptr;
};

class SQLRSNetFetchParams {
 public:
  SQLRSNetFetchParams() : _entries(new pSQLOuterCRef2ParamList) {}
  ~SQLRSNetFetchParams();
  SQLRSNetFetchParams(const SQLRSNetFetchParams&) = delete;
  SQLRSNetFetchParams& operator=(const SQLRSNetFetchParams&) = delete;
  SQLParameter* AddOuterCref(int level, int columnId);
  void Prepare(SQLRSPrepareContext* ctx);
  void Bind(unsigned long statementId);
  void GetVariableStores(int level, pconstSQLValueStoreList* out);
  const pSQLOuterCRef2ParamList* Entries() const { return _entries; }

 private:
  pSQLOuterCRef2ParamList* _entries;
};
