// SQLRSFilter: the child's rows for which a condition is true; and pushing
// a condition into a node with a filter for what it leaves.
#pragma once

#include <memory>

#include "db/lib/sql/RowSource/sql_rsbases.h"

// Pushes a condition (none: nothing) into a node; a rest the node leaves
// becomes a filter over it.
SQLRSPtr SQLRSPushInto(SQLRSPtr node, SQLRSSCCondPtr condition);

// The child's rows for which the condition is true.
class SQLRSFilter : public SQLRSUnary {
 public:
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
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
