// The outer column references of a pushed-down part: one parameter per
// distinct outer column, bound to the outer value at every execution.
#include "db/lib/sql/RowSource/sql_rsops.h"

void SQLOuterCRef2Param::Prepare(SQLRSPrepareContext* ctx) {
  _store = ctx->Scope()->GetValueStoreAddr(_level, _columnId);
  SQLRowSource* rs = ctx->Scope()->GetRowSource(_level);
  if (rs) _parameter->SetType(rs->GetColumnDescriptor(_columnId)->GetType(), 0);
}

void SQLOuterCRef2Param::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  if (level + _level < 0 && _store) out->Append(_store);
}

void SQLOuterCRef2Param::Bind(unsigned long) { _parameter->BindVS(_store); }

SQLRSNetFetchParams::~SQLRSNetFetchParams() {
  for (const auto* e = _entries->Head(); e; e = e->next) delete e->element;
  delete _entries;
}

SQLParameter* SQLRSNetFetchParams::AddOuterCref(int level, int columnId) {
  for (const auto* e = _entries->Head(); e; e = e->next)
    if (e->element->GetRelScopeLevel() == level && e->element->GetColumnId() == columnId) return e->element->GetParam();
  auto* parameter = new SQLParameter;
  SQLOuterCRef2Param* entry;
  try {
    entry = new SQLOuterCRef2Param(level, columnId, parameter);
  } catch (...) {
    delete parameter;
    throw;
  }
  try {
    _entries->Append(entry);
  } catch (...) {
    delete entry;
    throw;
  }
  return parameter;
}

void SQLRSNetFetchParams::Prepare(SQLRSPrepareContext* ctx) {
  for (const auto* e = _entries->Head(); e; e = e->next) e->element->Prepare(ctx);
}

void SQLRSNetFetchParams::Bind(unsigned long statementId) {
  for (const auto* e = _entries->Head(); e; e = e->next) e->element->Bind(statementId);
}

void SQLRSNetFetchParams::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  for (const auto* e = _entries->Head(); e; e = e->next) e->element->GetVariableStores(level, out);
}
