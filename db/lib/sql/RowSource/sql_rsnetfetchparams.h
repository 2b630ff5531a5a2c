// The outer column references of a pushed-down part, sent as parameters.
#pragma once

#include <memory>
#include <vector>

#include "db/lib/sql/Parameter/sql_parameter.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"

// One outer column reference of a pushed-down part, sent as a parameter.
class SQLOuterCRef2Param {
 public:
  SQLOuterCRef2Param(int level, int columnId, std::unique_ptr<SQLParameter> parameter)
      : _level(level), _columnId(columnId), _parameter(std::move(parameter)) {}
  void Prepare(SQLRSPrepareContext* ctx);
  void GetVariableStores(int level, pconstSQLValueStoreList* out);
  // The parameter takes the outer store's current value; the fetch then
  // adds it to its statement's parameters.
  void Bind(unsigned long statementId);
  int GetRelScopeLevel() const { return _level; }
  int GetColumnId() const { return _columnId; }
  SQLParameter* GetParam() const { return _parameter.get(); }

 private:
  int _level;
  int _columnId;
  std::unique_ptr<SQLParameter> _parameter;
  const SQLValueStore* _store = nullptr;
};

class SQLRSNetFetchParams {
 public:
  SQLParameter* AddOuterCref(int level, int columnId);
  void Prepare(SQLRSPrepareContext* ctx);
  void Bind(unsigned long statementId);
  void GetVariableStores(int level, pconstSQLValueStoreList* out);
  // Moves the other's entries behind these (a merged join binds both).
  void TakeFrom(SQLRSNetFetchParams* other);
  const std::vector<std::unique_ptr<SQLOuterCRef2Param>>& Entries() const { return _entries; }

 private:
  std::vector<std::unique_ptr<SQLOuterCRef2Param>> _entries;
};
