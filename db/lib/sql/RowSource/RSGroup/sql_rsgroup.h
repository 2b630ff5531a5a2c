// SQLRSGroup: GROUP BY with set functions, and SELECT DISTINCT.
#pragma once

#include <memory>
#include <vector>

#include "db/lib/sql/RowSource/sql_rsbases.h"
#include "db/lib/sql/ValueStore/Buffer/sql_vsbuffer.h"

// GROUP BY with set functions, and SELECT DISTINCT.
class SQLRSGroup : public SQLRSUnary {
 public:
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  // Takes ownership of all three. The group columns are child column ids; the specs describe the
  // output, one for each column in order.
  SQLRSGroup(SQLRSPtr child, std::unique_ptr<intList> groupColumns, std::unique_ptr<SQLGroupSpecList> specs);
  ~SQLRSGroup() override;
  // The positions are output columns. True means that the groups will come in that order; it has
  // to be called before Prepare, which turns the sort specs into key directions.
  Bool PushSort(const SQLSortSpecList* specs) override;
  Bool RowSetIsPrepared() override { return True; }
  const intList* GetGroupColumns() const { return _groupColumns.get(); }
  const SQLGroupSpecList* GetSpecs() const { return _specs.get(); }
  // Null until PushSort has accepted an order.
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
    // Holds SUM or COUNT for the two halves of an AVG, never AVG itself.
    SQLSetFuncSpec func;
  };
  void BuildDescriptors();
  void FreePrepared();
  void Build();
  void Fold(SQLValueStore* acc, const Accumulator& a, const SQLValueStore* value);
  void Merge(SQLValueStore* acc, const Accumulator& a, const SQLValueStore* other);
  void Deliver(const SQLValueStore* row);

  // Child column ids; their order is the order of the keys in a row and so of the output.
  std::unique_ptr<intList> _groupColumns;
  std::unique_ptr<SQLGroupSpecList> _specs;
  // Position is a child column id here, and the entries match the first group columns one by one.
  std::unique_ptr<SQLSortSpecList> _sortSpecs;
  int _outCount = 0;
  std::unique_ptr<SQLValueStore[]> _outputs;
  // Points to the child's descriptors or into _ownDescriptors, whose entries are allocated singly
  // so that their addresses hold while that vector grows.
  std::vector<const SQLColumnDescriptor*> _outDescriptors;
  std::vector<std::unique_ptr<SQLColumnDescriptor>> _ownDescriptors;
  // Set by Exec and cleared once the first fetch has built the groups.
  Bool _build = False;
  // Prepared state: rows of key columns followed by accumulators.
  int _keyCount = 0;
  int _accCount = 0;
  std::vector<Accumulator> _accs;
  // Borrowed from the child, whose current row they show; taken anew at each Prepare.
  std::vector<const SQLValueStore*> _keyStores;
  // Parallel to _accs; null for COUNT(*).
  std::vector<const SQLValueStore*> _accInputs;
  std::vector<const SQLColumnDescriptor*> _rowDescriptors;
  std::vector<SQLSortDir> _directions;
  std::unique_ptr<SQLSortedRuns> _runs;
  std::unique_ptr<SQLValueStore[]> _current;  // the group being delivered (merged)
  // The row read ahead from _runs, not owned; null when no group is left.
  const SQLValueStore* _pending = nullptr;
  Bool _done = False;
};
