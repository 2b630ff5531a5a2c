// SQLRSProject: chosen columns of the child in a chosen order.
#pragma once

#include <memory>

#include "db/lib/sql/RowSource/sql_rsbases.h"

// Chosen columns of the child in a chosen order.
class SQLRSProject : public SQLRSUnary {
 public:
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  SQLRSProject(SQLRSPtr child, std::unique_ptr<intList> columns);
  ~SQLRSProject() override;
  // Positions in specs count this node's columns, not the child's.
  Bool PushSort(const SQLSortSpecList* specs) override;
  // Before optimising these are the ids of the child as it was built; afterwards they are
  // positions in the narrowed child.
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
  // The length of the column list, which can exceed the child's own count when a column is
  // repeated.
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
  // Child column ids in output order; repeats are allowed. DoOptimizeTree replaces the list with a
  // renumbered one of the same length.
  std::unique_ptr<intList> _columns;
  // One child store address per entry of _columns, valid after Prepare. The stores belong to the
  // child; just the array is owned here.
  std::unique_ptr<const SQLValueStore*[]> _stores;
};
