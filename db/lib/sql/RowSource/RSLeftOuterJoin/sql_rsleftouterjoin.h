// SQLRSLeftOuterJoin: every outer row with its matching inner rows, or
// with one row of nulls.
#pragma once

#include <memory>

#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"
#include "db/lib/sql/RowSource/sql_rsbases.h"

// Every outer row with its matching inner rows, or with one row of nulls.
class SQLRSLeftOuterJoin : public SQLRSBinary {
 public:
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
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
