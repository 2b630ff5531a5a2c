// SQLRSPrepare: a prepared result set.
#pragma once

#include <memory>

#include "db/lib/sql/RowSource/sql_rsbases.h"
#include "db/lib/sql/ValueStore/Buffer/sql_vsbuffer.h"

// A prepared result set: the child's whole result, read at the first
// Fetch, delivered in arrival order.
class SQLRSPrepare : public SQLRSUnary {
 public:
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;
  explicit SQLRSPrepare(SQLRSPtr child);
  ~SQLRSPrepare() override;
  Bool PushSort(const SQLSortSpecList* specs) override;
  Bool RowSetIsPrepared() override;
  // False before Prepare as well, when there is no buffer yet.
  Bool Spilled() const { return _buffer && _buffer->HasFile() ? True : False; }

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
  // The current row, copied out of the buffer; parents read their columns here.
  std::unique_ptr<SQLValueStore[]> _outputs;
  // Set by DoExec and cleared by the first DoFetch once the child has been read to its end.
  Bool _build = False;
  int _count = 0;
  std::unique_ptr<SQLVSBuffer> _buffer;
  // Addresses of the child's column stores. The buffer writes a row from them after a successful
  // child Fetch, so they have to be taken after the child's Prepare.
  std::unique_ptr<const SQLValueStore*[]> _childStores;
  // Buffer ids of the stored rows in arrival order; this list alone fixes the order of delivery.
  SQLVSBufferIdList _ids;
  // The row delivered last, as an element of _ids; null at the end, after Break and for an empty
  // result.
  const SQLVSBufferIdList::Element* _position = nullptr;
};
