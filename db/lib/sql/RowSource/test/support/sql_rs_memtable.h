// Test leaves of the executor: tables held in memory, a fetch that serves
// them (by default absorbing no pushed work, so trees run wholly on the
// client; as a "driver" it absorbs filters, projections and joins), random
// tables with nulls, the same rows loaded into SQLite in memory, and the
// rows of a tree or of an SQLite query as texts for comparison.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/sql_rsops.h"

namespace sqlrs_test {

struct Value {
  bool null = true;
  int64_t i = 0;  // integer or date
  double r = 0;
  std::string s;
  std::vector<Value> elements;  // an array column
};

struct Column {
  std::string name;
  SQLType type;
  uint32_t length = 0;
  int depth = 1;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
  std::vector<std::unique_ptr<SQLColumnDescriptor>> descriptors;
  Table(std::string n, std::vector<Column> c);
  const SQLColumnDescriptor* Descriptor(int i) const { return descriptors[static_cast<size_t>(i)].get(); }
};

Value Int(int64_t v);
Value Real(double v);
Value Str(const std::string& v);
Value Null();

// What a driver-mode fetch takes over from the optimiser.
struct DriverMode {
  bool driver = false;              // absorb filters, combine joins
  bool filtersInJoins = true;       // the database instance's answer
  bool refuseLike = false;          // refuse conjuncts holding a LIKE
};

// The leaf. A table fetch serves a shared table; a merged fetch (made by the
// Create messages in driver mode) runs the join of its two parts itself.
class MemFetch : public SQLRSFetch {
 public:
  MemFetch(std::shared_ptr<Table> table, DriverMode mode = DriverMode());
  ~MemFetch() override;

  void GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) override;
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override;
  Bool RejectsAllOnNullifiedCols(int level, intList* columns) override;
  void CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) override;
  void OptimizeNode() override;
  Bool PushSort(const SQLSortSpecList*) override { return False; }
  Bool RowSetIsPrepared() override { return False; }
  void SetCursorTimeOut(int32_t deadline) override { cursorDeadline = deadline; }
  void SetFetchBufferSize(int rows) override { bufferSize = rows; }
  void AttachToSession(unsigned long id) override { session = static_cast<long>(id); }
  void DetachFromSession() override { session = -1; }
  Bool OperatesOnThisDBInstance(const SQLDatabaseInstance*) override { return True; }
  // An in-memory table has no wire form.
  void createTokenString(SQLTokenString*, int, SQLRSNetFetchParams*) override {
    SQLRSUnexpected(__FILE__, __LINE__, "MemFetch::createTokenString");
  }

  // A short description of the fetch: its table(s), absorbed condition,
  // projection, e.g. "a[0,1]{k=?}".
  std::string Shape() const;

  int32_t cursorDeadline = 0;
  int bufferSize = 0;
  long session = -1;
  int executions = 0;
  int rowsServed = 0;

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints*) override { return self; }
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushGroup(SQLRSPtr self, intList*, SQLGroupSpecList*, Bool* pushed) override;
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
  int DoGetNumCols() override { return static_cast<int>(_map.size()); }
  const SQLColumnDescriptor* DoGetColumnDescriptor(int column) override;
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int) override {}
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override {}
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  MemFetch(SQLRSPtr joined, std::string name, int tables, DriverMode mode);
  int SourceCols();
  // The merged fetch running a join of this fetch (outer) and another.
  std::unique_ptr<SQLRSFetch> Merged(SQLRSPtr join, std::string name, int tables);

  std::shared_ptr<Table> _table;
  SQLRSPtr _joined;  // a merged fetch's join of its parts
  std::string _name;
  int _tables = 1;
  DriverMode _mode;
  std::vector<int> _map;  // output column -> source column
  SQLRSSCCondPtr _condition;  // absorbed, in source numbering
  std::vector<SQLValueStore> _stores;        // a table fetch's source row
  size_t _next = 0;
};

// The base of a test's delete or update tree: no rows, and every operation
// but Exec does nothing.
class MemExecTree : public SQLExecTree {
 public:
  void Prepare(SQLRSPrepareContext*) override {}
  void Attach(unsigned long) override {}
  int GetNumCols() override { return 0; }
  const SQLColumnDescriptor* GetColumnDescriptor(int) override { return nullptr; }
  const SQLValueStore* GetValueStoreAddr(int) override { return nullptr; }
  void SetMaxRows(int) override {}
  void SetTimeOut(int32_t) override {}
  void SetBufferSize(int) override {}
  void SetHints(const SQLHints*) override {}
  int Fetch() override { return 0; }
  void Break() override {}
  void Close() override {}
  void Log() override {}

 protected:
  std::unique_ptr<SQLExecTree> DoOptimize(std::unique_ptr<SQLExecTree> self) override { return self; }
};

// A delete (no columns) or update of an in-memory table: the condition and
// the SET values are evaluated on each row as the table's own fetch serves
// it; Apply then changes the table (the rows hit, in table order, and for
// an update their new values).
class MemWrite : public MemExecTree {
 public:
  MemWrite(std::shared_ptr<Table> table, SQLRSSCCondPtr condition, std::unique_ptr<intList> columns = nullptr,
           SQLRSSCExprList values = {});
  void Prepare(SQLRSPrepareContext* ctx) override;
  void Attach(unsigned long session) override;
  int Exec() override;

 protected:
  // Removes the rows hit, or replaces them with their updated values.
  virtual void Apply(const std::vector<size_t>& hit, std::vector<std::vector<Value>>& updated);
  bool IsUpdate() const { return _columns != nullptr; }
  const std::shared_ptr<Table>& table() const { return _table; }

 private:
  std::shared_ptr<Table> _table;
  std::unique_ptr<MemFetch> _fetch;
  SQLRSSCCondPtr _condition;
  std::unique_ptr<intList> _columns;
  SQLRSSCExprList _values;
  std::vector<const SQLValueStore*> _results;
  std::vector<int> _targets;  // the columns SET
};

// Random table: columns of the given types, values from small domains so
// that keys repeat, about nullPercent of the values null.
std::shared_ptr<Table> RandomTable(const std::string& name, const std::vector<Column>& columns, int rows,
                                   int nullPercent, std::mt19937& rng);

// SQLite in memory with tables loaded.
class SQLite {
 public:
  SQLite();
  ~SQLite();
  void Load(const Table& table);
  void Exec(const std::string& sql);
  std::vector<std::string> Query(const std::string& sql);
  sqlite3* db = nullptr;
};

// Text of a value store ("NULL", integers, reals with %.10g, strings as they
// are, arrays as [..]) and of a whole row.
std::string Text(const SQLValueStore* v);
// Prepares (fresh context), executes and fetches every row of a tree.
std::vector<std::string> Rows(SQLRowSource* root);
std::vector<std::string> Rows(const SQLRSPtr& root);
// The same, without Prepare (for a second execution).
std::vector<std::string> FetchAll(SQLRowSource* root);
std::vector<std::string> Sorted(std::vector<std::string> rows);

// Column reference of level 0 with the descriptor of a table's column.
std::unique_ptr<SQLRSSCColumnRef> Ref(int column, const SQLColumnDescriptor* descriptor, int level = 0);
// A leaf serving a table (absorbing no pushed work).
std::unique_ptr<MemFetch> Leaf(std::shared_ptr<Table> table);
// A column-id list.
std::unique_ptr<intList> Ints(std::initializer_list<int> columns);

}  // namespace sqlrs_test
