// SQLRSNullify: the child's rows with chosen columns shown as null where a
// condition is not true.
#pragma once

#include <cstdint>
#include <memory>

#include "db/lib/sql/RowSource/sql_rsbases.h"

// The child's rows, with a list of columns shown as null whenever the
// condition is not true for the row.
class SQLRSNullify : public SQLRSUnary {
 public:
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  SQLRSNullify(SQLRSPtr child, std::unique_ptr<intList> columns, SQLRSSCCondPtr condition);
  ~SQLRSNullify() override;
  Bool PushSort(const SQLSortSpecList* specs) override;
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
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  void FreePrepared();
  std::unique_ptr<intList> _columns;
  std::unique_ptr<SQLValueStore[]> _outputs;
  std::unique_ptr<int32_t[]> _dimensions;
  std::unique_ptr<const SQLValueStore*[]> _addresses;
  std::unique_ptr<const SQLValueStore*[]> _sources;
  int _nullified = 0;
  Bool _firstRow = False;
};
