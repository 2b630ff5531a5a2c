// SQLRSSort: ORDER BY on the client.
#pragma once

#include <memory>

#include "db/lib/sql/RowSource/sql_rsbases.h"
#include "db/lib/sql/ValueStore/Buffer/sql_vsbuffer.h"

// ORDER BY on the client.
class SQLRSSort : public SQLRSUnary {
 public:
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  SQLRSSort(SQLRSPtr child, std::unique_ptr<SQLSortSpecList> specs);
  ~SQLRSSort() override;
  Bool PushSort(const SQLSortSpecList* specs) override;
  // Answers True without consulting any member, so the reply is the same before DoPrepare, after
  // DoExec and after FreePrepared.
  Bool RowSetIsPrepared() override { return True; }
  // The list stays owned by this node; the pointer is good only while _specs holds that list.
  const SQLSortSpecList* GetSpecs() const { return _specs.get(); }
  // The null test comes first because _runs may be empty; a sort without runs answers False.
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
  // The stores live inside this array, so pointers to them go stale as soon as the array is
  // replaced or released.
  std::unique_ptr<SQLValueStore[]> _outputs;
  Bool _build = False;
  int _keyCount = 0;
  // With three child columns and a sort on the last one, position 0 names that column and the
  // other two follow.
  std::unique_ptr<int[]> _rowColumns;  // child column of each row position: keys, then the rest
  // Owns the array of pointers only; releasing it leaves the stores pointed to untouched.
  std::unique_ptr<const SQLValueStore*[]> _rowStores;
  std::unique_ptr<SQLSortedRuns> _runs;
};
