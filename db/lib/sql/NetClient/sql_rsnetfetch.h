// The network fetch: the leaf row source that reads a table through the
// driver serving it. The optimiser offers it the operations above it
// (filters, projections, sorts, groupings, materialisation, joins with a
// fetch of a compatible driver); it takes them over by prepending their
// wire encoding to its token string, so the whole subtree runs in the
// driver. At execution it is one driver-side statement of the wire client.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/sql/NetWork/sql_tokenstring.h"
#include "db/lib/sql/RowSource/SC/sql_rssc.h"
#include "db/lib/sql/RowSource/sql_indexhints.h"
#include "db/lib/sql/RowSource/sql_rsnetfetchparams.h"


class SQLRSNetFetch : public SQLRSFetch {
 public:
  // Throws SQLExKDBError 505 when no driver serves the table for the
  // company, SQLSchemaExNotExists for an unknown table.
  SQLRSNetFetch(const char* table, int compnr, const SQLIndexHints* indexHints = nullptr);
  ~SQLRSNetFetch() override;

  void GetColumnRefs(int, SQLRSSCColumnRefType, pSQLRSSCColumnRefList*) override {}
  void GetVariableStores(int level, pconstSQLValueStoreList* out) override { _fetchParams.GetVariableStores(level, out); }
  Bool RejectsAllOnNullifiedCols(int, intList*) override { return False; }
  void CRefs2ParameterRefs(int, intList*, pSQLParameterList*) override;
  void OptimizeNode() override {}
  Bool PushSort(const SQLSortSpecList* specs) override;
  Bool RowSetIsPrepared() override;
  void createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) override;

  void SetCursorTimeOut(int32_t deadline) override;
  void SetFetchBufferSize(int rows) override;
  void AttachToSession(unsigned long sessionId) override;
  void DetachFromSession() override;
  Bool OperatesOnThisDBInstance(const SQLDatabaseInstance* instance) override;

  // The encoded subtree (the hints block is added by Prepare).
  const SQLTokenString& GetTokenString() const { return _ts; }
  uint32_t GetStatementId() const { return _statementId; }
  const pconstSQLParameterList& GetParameters() const { return _params; }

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
  int DoGetNumCols() override { return static_cast<int>(_descriptors.size()); }
  const SQLColumnDescriptor* DoGetColumnDescriptor(int column) override { return _descriptors[static_cast<size_t>(column)]; }
  const SQLValueStore* DoGetValueStoreAddr(int column) override;
  void DoSetMaxRows(int rows) override;
  void DoExec() override;
  int DoFetch() override;
  void DoBreak() override;
  void DoLog() override;
  void DoAcceptVisit(SQLVisitor& visitor) override;

 private:
  // Adds the parameters a condition references, each id once.
  void AddParameters(SQLRSSCSearchCond* condition);
  // Takes over the inner fetch's columns, schemas, parameters and outer
  // references (a merged join).
  void Absorb(SQLRSNetFetch* inner);

  std::vector<const SQLColumnDescriptor*> _descriptors;
  std::vector<std::unique_ptr<SQLColumnDescriptor>> _ownDescriptors;
  std::vector<SQLSchemaPtr> _schemas;
  pconstSQLParameterList _params;
  SQLRSNetFetchParams _fetchParams;
  std::unique_ptr<SQLDatabaseInstance> _instance;
  SQLTokenString _ts{20};
  std::unique_ptr<SQLValueStore[]> _stores;
  std::vector<SQLValueStore*> _storePointers;
  uint32_t _statementId = 0;
};
