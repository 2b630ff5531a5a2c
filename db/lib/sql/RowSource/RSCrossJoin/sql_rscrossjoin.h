// SQLRSCrossJoin: every outer row with every inner row, as a nested loop.
#pragma once

#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"
#include "db/lib/sql/RowSource/sql_rsbases.h"

// Every outer row with every inner row.
class SQLRSCrossJoin : public SQLRSBinary {
 public:
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  SQLRSCrossJoin(SQLRSPtr left, SQLRSPtr right);
  ~SQLRSCrossJoin() override;
  // Outer column ids in the order of the parameters. The pointer refers to the join's own list,
  // which DoPushProject renumbers.
  const intList* GetParameterColumns() const { return &_params.columns; }

 protected:
  SQLRSPtr DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) override;
  SQLRSPtr DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) override;
  SQLRSPtr DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) override;
  SQLRSPtr DoPushProject(SQLRSPtr self, intList* columns) override;
  // On success the returned node replaces the join and instance and tables are filled; on refusal
  // the join itself comes back and only combined is set, to False.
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
  // Done until DoExec, so an earlier fetch gives no row.
  SQLRSJoinState _joinState = SQLRSJoinState::Done;
  // Filled by DoPushFilter, so all filters must be pushed before DoPrepare collects the store
  // addresses.
  SQLRSJoinParameters _params;
};
