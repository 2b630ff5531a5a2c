// The outer column references of a pushed-down part: one parameter per
// distinct outer column, bound to the outer value at every execution.
#include "db/lib/sql/RowSource/sql_rsnetfetchparams.h"


// Entries come from AddOuterCref while a part is encoded; Prepare then finds the value store and
// column type behind each one, and Bind hands that store to the parameter. Prepare has to run
// before Bind, which passes on whatever _store holds.
void SQLOuterCRef2Param::Prepare(SQLRSPrepareContext* ctx) {
  _store = ctx->Scope()->GetValueStoreAddr(_level, _columnId);
  SQLRowSource* rs = ctx->Scope()->GetRowSource(_level);
  if (rs) _parameter->SetType(rs->GetColumnDescriptor(_columnId)->GetType(), 0);
}

void SQLOuterCRef2Param::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  // With level 0 a reference at -1 is outer and listed; with level 1 the sum is 0 and it is
  // skipped.
  if (level + _level < 0 && _store) out->Append(_store);
}

void SQLOuterCRef2Param::Bind(unsigned long) { _parameter->BindVS(_store); }

SQLParameter* SQLRSNetFetchParams::AddOuterCref(int level, int columnId) {
  for (const auto& e : _entries)
    if (e->GetRelScopeLevel() == level && e->GetColumnId() == columnId) return e->GetParam();
  _entries.push_back(std::make_unique<SQLOuterCRef2Param>(level, columnId, std::make_unique<SQLParameter>()));
  return _entries.back()->GetParam();
}

void SQLRSNetFetchParams::Prepare(SQLRSPrepareContext* ctx) {
  for (const auto& e : _entries) e->Prepare(ctx);
}

void SQLRSNetFetchParams::Bind(unsigned long statementId) {
  for (const auto& e : _entries) e->Bind(statementId);
}

void SQLRSNetFetchParams::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  for (const auto& e : _entries) e->GetVariableStores(level, out);
}

void SQLRSNetFetchParams::TakeFrom(SQLRSNetFetchParams* other) {
  // Moving the owners keeps the parameters' addresses; equal references in the two lists stay
  // separate.
  for (auto& e : other->_entries) _entries.push_back(std::move(e));
  other->_entries.clear();
}
