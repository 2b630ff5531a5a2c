// SQLRSConstLeftOuterJoin: the left outer join of one constant row.
#pragma once

#include <memory>

#include "db/lib/sql/RowSource/sql_rsbases.h"

// The left outer join of one constant row without columns: the matching
// rows of the child, or one row of nulls.
class SQLRSConstLeftOuterJoin : public SQLRSUnary {
 public:
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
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
