// The executor's row sources: the execution-tree interface SQLExecTree, the
// row-source base SQLRowSource (pull-based Exec/Fetch with maximum rows,
// deadline and traces, and the optimiser's message protocol), the
// column-reference scopes and prepare context, and the abstract fetch leaf.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/sql_common.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/Statement/sql_plan.h"
#include "db/lib/sql/Templates/Instances/sql_instances.h"
#include "db/lib/sql/ValueStore/sql_valuestore.h"

class SQLVisitor;
class SQLRSFetch;
class SQLRSPrepareContext;
class SQLRowSource;
struct SQLColumnRef2QDBColumnIdMap;
struct SQLRSFetchParameters;
struct _qps_query;

// Which column references GetColumnRefs collects: 0 those pointing outside
// the level asked about, 1 those of exactly that level.
enum SQLRSSCColumnRefType : int { SQLRSSCOuterColumnRefs = 0, SQLRSSCLocalColumnRefs = 1 };

// Everything a statement can execute.
class SQLExecTree {
 public:
  virtual SQLExecTree* Optimize() = 0;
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

  // Takes ownership of the array (also when it refuses it).
  void PushMap(int count, const SQLValueStore** map);
  void PopMap();
  void PushRowSource(SQLRowSource* rs);
  void PopRowSource();
  // Level 0 is the top map, -1 the one below it; a reference outside the
  // maps pushed or the column count raises "54001".
  const SQLValueStore* GetValueStoreAddr(int level, int column) const;
  SQLRowSource* GetRowSource(int level) const;
  int TopMap() const { return _topMap; }

 private:
  const SQLValueStore** _maps[MaxEntries] = {};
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
  SQLRSScopeGuard(SQLRSPrepareContext* ctx, int count, const SQLValueStore** map, SQLRowSource* rs);
  ~SQLRSScopeGuard();
  SQLRSScopeGuard(const SQLRSScopeGuard&) = delete;
  SQLRSScopeGuard& operator=(const SQLRSScopeGuard&) = delete;

 private:
  SQLRSColumnRefScope* _scope;
  bool _rs = false;
};

class SQLRowSource : public SQLExecTree {
 public:
  SQLRowSource();
  ~SQLRowSource() override;
  SQLRowSource(const SQLRowSource&) = delete;
  SQLRowSource& operator=(const SQLRowSource&) = delete;

  // SQLExecTree, implemented once for every row source.
  SQLExecTree* Optimize() override { return OptimizeRS(); }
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

  // The message protocol of the optimiser.
  virtual void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) = 0;
  virtual void GetVariableStores(int level, pconstSQLValueStoreList* out) = 0;
  virtual Bool RejectsAllOnNullifiedCols(int level, intList* columns) = 0;
  virtual void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) = 0;
  virtual SQLRowSource* OptimizeTree(const SQLHints* hints) = 0;
  virtual void OptimizeNode() = 0;
  virtual SQLRowSource* PushFilter(SQLRSSCSearchCond* condition, SQLRSSCSearchCond** rest) = 0;
  virtual SQLRowSource* PullFilter(SQLRSSCSearchCond** condition) = 0;
  virtual SQLRowSource* PullNullify(intList** columns, SQLRSSCSearchCond** condition) = 0;
  virtual Bool PushSort(SQLSortSpecList* specs) = 0;
  virtual SQLRowSource* PushGroup(intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) = 0;
  virtual SQLRowSource* PushProject(intList* columns) = 0;
  virtual Bool RowSetIsPrepared() = 0;
  virtual SQLRowSource* CombineJoin(SQLDatabaseInstance** instance, int* tables, Bool* combined) = 0;
  // Merging of driver-side subtrees; fatal unless a fetch or filter answers.
  virtual SQLRSFetch* CreateCrossJoin(SQLRSFetch* inner);
  virtual SQLRSFetch* CreateCrossJoin(SQLRowSource* outer);
  virtual SQLRSFetch* CreateLeftOuterJoin(SQLRSFetch* inner, SQLRSSCSearchCond* joinCondition);
  virtual SQLRSFetch* CreateLeftOuterJoin(SQLRowSource* outer, SQLRSSCSearchCond* joinCondition);
  virtual SQLRSFetch* CreateConstLeftOuterJoin(SQLRSSCSearchCond* joinCondition);
  // Driver build only; the client's stubs stop the process.
  virtual _qps_query* createQPsubquery(SQLColumnRef2QDBColumnIdMap* map, SQLRSFetchParameters* params,
                                       unsigned long flags) = 0;

  SQLRowSource* OptimizeRS();
  void AcceptVisit(SQLVisitor& visitor);

  int GetState() const { return _state; }
  void SetState(int state) { _state = state; }
  int32_t GetDeadline() const { return _deadline; }
  void SetDeadline(int32_t deadline) { _deadline = deadline; }
  int GetMaxRows() const { return _maxRows; }
  int32_t GetRowsFetched() const { return _rowsFetched; }
  const SQLHints* GetHints() const { return _hints; }

 protected:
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
  int32_t _state = 1;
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
// array (owned by the caller), column-id lists, and renumbering.
const SQLValueStore** SQLRSStoreMap(SQLRowSource* rs);
int SQLRSIndexOf(const intList* list, int value);
intList* SQLRSCopyList(const intList* list);
