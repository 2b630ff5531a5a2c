// The client-side relational row sources: filter, project, the three
// nested-loop joins, grouping with set functions, sort, prepared set and
// nullify; and the outer references of a pushed-down part. Each owns its
// children, conditions and lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/RowSource/SC/sql_rssc.h"
#include "db/lib/sql/RowSource/sql_rsbases.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"
#include "db/lib/sql/ValueStore/Buffer/sql_vsbuffer.h"

// Pushes a condition (none: nothing) into a node; a rest the node leaves
// becomes a filter over it.
SQLRSPtr SQLRSPushInto(SQLRSPtr node, SQLRSSCCondPtr condition);

// The child's rows for which the condition is true.
class SQLRSFilter : public SQLRSUnary {
 public:
  SQLRSFilter(SQLRSPtr child, SQLRSSCCondPtr condition);
  ~SQLRSFilter() override;
  Bool RejectsAllOnNullifiedCols(int level, intList* columns) override;
  Bool PushSort(const SQLSortSpecList* specs) override;

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                         Bool* combined) override;
  std::unique_ptr<SQLRSFetch> DoCreateCrossJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner) override;
  std::unique_ptr<SQLRSFetch> DoCreateCrossJoin(SQLRSPtr self, SQLRSPtr outer) override;
  std::unique_ptr<SQLRSFetch> DoCreateLeftOuterJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner,
                                                   SQLRSSCCondPtr joinCondition) override;
  std::unique_ptr<SQLRSFetch> DoCreateLeftOuterJoin(SQLRSPtr self, SQLRSPtr outer,
                                                   SQLRSSCCondPtr joinCondition) override;
  std::unique_ptr<SQLRSFetch> DoCreateConstLeftOuterJoin(SQLRSPtr self, SQLRSSCCondPtr joinCondition) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  // Pushes the condition into the child and hands the child out (this node
  // leaves with self); a filter merged into a join must leave no rest.
  SQLRSPtr Dissolve();
};

// Chosen columns of the child in a chosen order.
class SQLRSProject : public SQLRSUnary {
 public:
  SQLRSProject(SQLRSPtr child, std::unique_ptr<intList> columns);
  ~SQLRSProject() override;
  Bool PushSort(const SQLSortSpecList* specs) override;
  const intList* GetColumns() const { return _columns.get(); }

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                         Bool* combined) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  int DoGetNumCols() override;
  const SQLColumnDescriptor* DoGetColumnDescriptor(int column) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  std::unique_ptr<intList> _columns;
  std::unique_ptr<const SQLValueStore*[]> _stores;
};

// The parameters through which a join hands outer values to its inner side.
class SQLRSJoinParameters {
 public:
  // The parameter of an outer column, made (typed from the descriptor) when
  // the column has none yet or when always is set.
  void Add(int column, const SQLColumnDescriptor* descriptor, bool always);
  void Prepare(SQLRowSource* outer);
  void Bind();
  pSQLParameterList parameters;  // in the order of columns; owned by owned
  intList columns;
  std::vector<std::unique_ptr<SQLParameter>> owned;
  std::unique_ptr<const SQLValueStore*[]> stores;
};

// Every outer row with every inner row.
class SQLRSCrossJoin : public SQLRSBinary {
 public:
  SQLRSCrossJoin(SQLRSPtr left, SQLRSPtr right);
  ~SQLRSCrossJoin() override;
  const intList* GetParameterColumns() const { return &_params.columns; }

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                         Bool* combined) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  SQLRSJoinState _joinState = SQLRSJoinState::Done;
  SQLRSJoinParameters _params;
};

// Every outer row with its matching inner rows, or with one row of nulls.
class SQLRSLeftOuterJoin : public SQLRSBinary {
 public:
  SQLRSLeftOuterJoin(SQLRSPtr left, SQLRSPtr right, SQLRSSCCondPtr condition);
  ~SQLRSLeftOuterJoin() override;
  // The outer side's answer: the inner side's rows may be nulls.
  Bool RejectsAllOnNullifiedCols(int level, intList* columns) override;
  const intList* GetParameterColumns() const { return &_params.columns; }

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                         Bool* combined) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  std::unique_ptr<SQLValueStore[]> _outputs;
  std::unique_ptr<const SQLValueStore*[]> _innerStores;
  int _innerCount = 0;
  SQLRSJoinState _joinState = SQLRSJoinState::Done;
  SQLRSJoinParameters _params;
};

// The left outer join of one constant row without columns: the matching
// rows of the child, or one row of nulls.
class SQLRSConstLeftOuterJoin : public SQLRSUnary {
 public:
  SQLRSConstLeftOuterJoin(SQLRSPtr child, SQLRSSCCondPtr condition);
  ~SQLRSConstLeftOuterJoin() override;
  // Never: the row of nulls comes whatever the child gives.
  Bool RejectsAllOnNullifiedCols(int level, intList* columns) override;
  Bool PushSort(const SQLSortSpecList* specs) override;

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                         Bool* combined) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  std::unique_ptr<SQLValueStore[]> _outputs;
  std::unique_ptr<const SQLValueStore*[]> _childStores;
  int _count = 0;
  SQLRSJoinState _joinState = SQLRSJoinState::Done;
};

// GROUP BY with set functions, and SELECT DISTINCT.
class SQLRSGroup : public SQLRSUnary {
 public:
  SQLRSGroup(SQLRSPtr child, std::unique_ptr<intList> groupColumns, std::unique_ptr<SQLGroupSpecList> specs);
  ~SQLRSGroup() override;
  Bool PushSort(const SQLSortSpecList* specs) override;
  Bool RowSetIsPrepared() override { return True; }
  const intList* GetGroupColumns() const { return _groupColumns.get(); }
  const SQLGroupSpecList* GetSpecs() const { return _specs.get(); }
  const SQLSortSpecList* GetSortSpecs() const { return _sortSpecs.get(); }
  // Whether the last build spilled rows to a temporary file.
  Bool Spilled() const { return _runs && _runs->Spilled() ? True : False; }

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                         Bool* combined) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  int DoGetNumCols() override;
  const SQLColumnDescriptor* DoGetColumnDescriptor(int column) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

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

  std::unique_ptr<intList> _groupColumns;
  std::unique_ptr<SQLGroupSpecList> _specs;
  std::unique_ptr<SQLSortSpecList> _sortSpecs;
  int _outCount = 0;
  std::unique_ptr<SQLValueStore[]> _outputs;
  std::vector<const SQLColumnDescriptor*> _outDescriptors;
  std::vector<std::unique_ptr<SQLColumnDescriptor>> _ownDescriptors;
  Bool _build = False;
  // Prepared state: rows of key columns followed by accumulators.
  int _keyCount = 0;
  int _accCount = 0;
  std::vector<Accumulator> _accs;
  std::vector<const SQLValueStore*> _keyStores;
  std::vector<const SQLValueStore*> _accInputs;
  std::vector<const SQLColumnDescriptor*> _rowDescriptors;
  std::vector<SQLSortDir> _directions;
  std::unique_ptr<SQLSortedRuns> _runs;
  std::unique_ptr<SQLValueStore[]> _current;  // the group being delivered (merged)
  const SQLValueStore* _pending = nullptr;
  Bool _done = False;
};

// ORDER BY on the client.
class SQLRSSort : public SQLRSUnary {
 public:
  SQLRSSort(SQLRSPtr child, std::unique_ptr<SQLSortSpecList> specs);
  ~SQLRSSort() override;
  Bool PushSort(const SQLSortSpecList* specs) override;
  Bool RowSetIsPrepared() override { return True; }
  const SQLSortSpecList* GetSpecs() const { return _specs.get(); }
  Bool Spilled() const { return _runs && _runs->Spilled() ? True : False; }

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                         Bool* combined) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  void FreePrepared();
  std::unique_ptr<SQLSortSpecList> _specs;
  int _count = 0;
  std::unique_ptr<SQLValueStore[]> _outputs;
  Bool _build = False;
  int _keyCount = 0;
  std::unique_ptr<int[]> _rowColumns;  // child column of each row position: keys, then the rest
  std::unique_ptr<const SQLValueStore*[]> _rowStores;
  std::unique_ptr<SQLSortedRuns> _runs;
};

// A prepared result set: the child's whole result, read at the first
// Fetch, delivered in arrival order.
class SQLRSPrepare : public SQLRSUnary {
 public:
  explicit SQLRSPrepare(SQLRSPtr child);
  ~SQLRSPrepare() override;
  Bool PushSort(const SQLSortSpecList* specs) override;
  Bool RowSetIsPrepared() override;
  Bool Spilled() const { return _buffer && _buffer->HasFile() ? True : False; }

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                         Bool* combined) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  std::unique_ptr<SQLValueStore[]> _outputs;
  Bool _build = False;
  int _count = 0;
  std::unique_ptr<SQLVSBuffer> _buffer;
  std::unique_ptr<const SQLValueStore*[]> _childStores;
  SQLVSBufferIdList _ids;
  const SQLVSBufferIdList::Element* _position = nullptr;
};

// The child's rows, with a list of columns shown as null whenever the
// condition is not true for the row.
class SQLRSNullify : public SQLRSUnary {
 public:
  SQLRSNullify(SQLRSPtr child, std::unique_ptr<intList> columns, SQLRSSCCondPtr condition);
  ~SQLRSNullify() override;
  Bool PushSort(const SQLSortSpecList* specs) override;
  const intList* GetColumns() const { return _columns.get(); }

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  SQLRSPtr DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                         Bool* combined) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  void FreePrepared();
  std::unique_ptr<intList> _columns;
  std::unique_ptr<SQLValueStore[]> _outputs;
  std::unique_ptr<int32_t[]> _dimensions;
  std::unique_ptr<const SQLValueStore*[]> _addresses;
  std::unique_ptr<const SQLValueStore*[]> _sources;
  int _nullified = 0;
  Bool _firstRow = False;
};

// One outer column reference of a pushed-down part, sent as a parameter.
class SQLOuterCRef2Param {
 public:
  SQLOuterCRef2Param(int level, int columnId, std::unique_ptr<SQLParameter> parameter)
      : _level(level), _columnId(columnId), _parameter(std::move(parameter)) {}
  void Prepare(SQLRSPrepareContext* ctx);
  void GetVariableStores(int level, pconstSQLValueStoreList* out);
  // The parameter takes the outer store's current value; the fetch then
  // adds it to its statement's parameters.
  void Bind(unsigned long statementId);
  int GetRelScopeLevel() const { return _level; }
  int GetColumnId() const { return _columnId; }
  SQLParameter* GetParam() const { return _parameter.get(); }

 private:
  int _level;
  int _columnId;
  std::unique_ptr<SQLParameter> _parameter;
  const SQLValueStore* _store = nullptr;
};

class SQLRSNetFetchParams {
 public:
  SQLParameter* AddOuterCref(int level, int columnId);
  void Prepare(SQLRSPrepareContext* ctx);
  void Bind(unsigned long statementId);
  void GetVariableStores(int level, pconstSQLValueStoreList* out);
  const std::vector<std::unique_ptr<SQLOuterCRef2Param>>& Entries() const { return _entries; }

 private:
  std::vector<std::unique_ptr<SQLOuterCRef2Param>> _entries;
};
