// The driver's table leaf: SQLRSQDBFetch reads the rows of one or more
// tables of the driver's database through one query-layer select cursor.
// The row sources above it push into it what the DBMS can do (filters,
// sorts, grouping, projections, joins with other fetches of the driver);
// what it accepts becomes part of its select record (the query
// processor's plan), which the DBMS layer writes as one SQL statement.
// Fetched values arrive in the select items' bound columns (stored-row
// form, state 3 for a value) and are decoded into the output columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/sql/RowSource/sql_indexhints.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"
#include "db/lib/sql/Server/Driver/sql_fetchparams.h"
#include "db/lib/sql/Server/Driver/sql_schemaserver.h"

struct SQLQPContext;

// The dictionary of a table for a company (null with dbs_errno: 513 when
// the client must send it). The driver's is SQLServerGetDD; tests set
// their own.
using SQLQDBDictionaryLookup = dbs_dd* (*)(const char* name, int company);
void SQLQDBSetDictionaryLookup(SQLQDBDictionaryLookup lookup);
dbs_dd* SQLQDBGetDD(const char* name, int company);

// A pool of the tracked allocator, freed with its owner.
class SQLQDBPool {
 public:
  SQLQDBPool();
  ~SQLQDBPool();
  SQLQDBPool(const SQLQDBPool&) = delete;
  SQLQDBPool& operator=(const SQLQDBPool&) = delete;
  int32_t Id() const { return _id; }

 private:
  int32_t _id;
};

class SQLRSQDBFetch : public SQLRSFetch {
 public:
  // Throws SQLExKDBError with dbs_errno when the driver lacks the table's
  // dictionary (513: the client sends it).
  SQLRSQDBFetch(const char* name, int company, const SQLIndexHints* hints);
  ~SQLRSQDBFetch() override;

  void GetColumnRefs(int, SQLRSSCColumnRefType, pSQLRSSCColumnRefList*) override {}
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool RejectsAllOnNullifiedCols(int, intList*) override { return False; }
  void CRefs2ParameterRefs(int, intList*, pSQLParameterList*) override {}
  void OptimizeNode() override {}
  Bool PushSort(const SQLSortSpecList* specs) override;
  Bool RowSetIsPrepared() override { return False; }
  void SetBufferSize(int) override {}
  void SetCursorTimeOut(int32_t deadline) override { _deadline = deadline; }
  void SetFetchBufferSize(int) override {}
  void AttachToSession(unsigned long sessionId) override;
  void DetachFromSession() override;
  Bool OperatesOnThisDBInstance(const SQLDatabaseInstance*) override { return True; }
  void createTokenString(SQLTokenString*, int, SQLRSNetFetchParams*) override;

  // The sub-query record of this fetch (its tables, WHERE list and one
  // select item per output column), which uses this fetch's records: the
  // fetch is listed in the context's taken fetches. None for a fetch with
  // outer references, pushed grouping or a HAVING list.
  _qps_query* createQPsubquery(SQLQPContext* ctx);
  // The sub-query's own copy of this fetch's hint attributes, in a pool:
  // its index hints name the sub-query's table records (bad_alloc when
  // the pool is full).
  qp_attr* CopyHints(int32_t pool) const;
  // After a translation that used them has succeeded: the taken fetches'
  // pools and host parameters go to the translating tree (the fetches
  // themselves die with the condition that held them).
  static void TakeOver(std::vector<SQLRSQDBFetch*>* taken, SQLRSFetchParameters* params,
                       std::vector<std::unique_ptr<SQLQDBPool>>* pools);

  // What the tests look at: the select record and the tables.
  const qp_db_plan& Plan() const { return _plan; }
  int NumTables() const { return static_cast<int>(_tables.size()); }
  _qp_expr_node* Where() const { return _where; }
  _qp_expr_node* Having() const { return _having; }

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
  std::unique_ptr<SQLRSFetch> DoCreateLeftOuterJoin(SQLRSPtr self, SQLRSPtr outer, SQLRSSCCondPtr joinCondition) override;
  std::unique_ptr<SQLRSFetch> DoCreateConstLeftOuterJoin(SQLRSPtr self, SQLRSSCCondPtr joinCondition) override;
  void DoPrepare(SQLRSPrepareContext* ctx) override;
  int DoGetNumCols() override { return static_cast<int>(_out.size()); }
  const SQLColumnDescriptor* DoGetColumnDescriptor(int column) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override { _maxRows = rows; }
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  struct Table {
    std::string name;
    int company;
    dbs_dd* dd;
    std::unique_ptr<SQLSchemaServer> schema;
    qs_table* record;
  };
  struct Out {
    int table, column, kind, func;  // kind: SQLOutputCol::Kind; func: the aggregate
    std::unique_ptr<SQLOutputCol> col;
  };

  Out MakeOut(int table, int column, int kind, int func);
  // The top level of the column map: one entry per output column.
  void RebuildStack();
  void AllColumnsOfAllTables();
  void AddIndexHints(const SQLIndexHints* hints, qs_table* record);
  void MergeFrom(SQLRSQDBFetch* other);
  // Prepends the outer-join condition's comparisons (operator 24), each
  // oriented against the table record.
  void AddOuterJoin(SQLRSSCCondPtr condition, const qs_table* against);
  void BuildSelect();
  const SQLColumnDescriptor* Descriptor(int i);

  std::vector<std::unique_ptr<SQLQDBPool>> _pools;  // the first is this fetch's own
  std::vector<std::unique_ptr<SQLQDBPool>> _adopted;  // of sub-query fetches translated here
  std::vector<Table> _tables;
  std::vector<Out> _out;
  std::vector<std::unique_ptr<SQLColumnDescriptor>> _ownDescriptors;
  std::vector<const SQLColumnDescriptor*> _descriptors;
  SQLRSFetchParameters _params;
  SQLColumnRef2QDBColumnIdMap _stack;
  std::unique_ptr<SQLSortSpecList> _sort;
  std::unique_ptr<intList> _group;  // pushed grouping: output positions
  bool _grouped = false;
  bool _ended = false;  // the DBMS reported the end of the rows (until the next execution)
  bool _rowSeen = false;  // a row fetched since the execution
  const SQLIndexHints* _indexHints = nullptr;
  _qp_expr_node* _where = nullptr;
  _qp_expr_node* _having = nullptr;
  qp_attr* _hints = nullptr;
  qp_db_plan _plan{};
  std::vector<qs_table*> _tableArray;
  std::vector<qp_column*> _items;
  std::vector<int16_t> _groupMap;
  std::vector<qp_db_order> _orderMap;
  std::vector<qp_bound_col> _bound;
  std::vector<unsigned char> _row;
  std::vector<char> _nulls;
  std::vector<int> _firstItem;  // output column -> its first select item
  void* _cursor = nullptr;
  DbsSession* _session = nullptr;
  int32_t _deadline = 0;
  int32_t _maxRows = 0;  // rows an execution delivers at most (0 all): the DBMS reads no more
};
