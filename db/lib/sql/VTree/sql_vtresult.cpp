// Table references, result columns and reference keys.
#include "db/lib/sql/VTree/sql_vtresult.h"

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/RowSource/sql_rowsource.h"
#include "db/lib/sql/VTree/sql_vtsc.h"

// Decides after each fetched row whether the operand that refers to another table was empty, and
// turns that into the null spec of the result columns that depend on it. CreateRefKey builds a key
// with a slot per element of a row value constructor. Column parts first follow column-id mappings
// and project positions, then SetColumnValueStores ties them to the tree's value stores. For each
// row CalcIsEmpty must run before CalcNullSpec, which reads the flag it caches.
unsigned long SQLRefKey::_idCounter = 0;

void SQLRefKeyPartColumn::AddColumnId(intList* project) {
  // With project {4, 7}, column 7 becomes position 1, while column 9 is appended and becomes
  // position 2.
  int position = SQLRSIndexOf(project, _columnId);
  if (position < 0) {
    project->Append(_columnId);
    position = project->NrElements() - 1;
  }
  // From here on the field holds a position, so a second call would take that position for a
  // column id.
  _columnId = position;
}

void SQLRefKeyPartColumn::MapColumnIds(SQLColumnIdMappingList* mappings) {
  for (Bool more = mappings->First(); more; more = mappings->Next()) {
    const SQLColumnIdMapping& m = mappings->GetCurrent();
    if (m.first <= _columnId && _columnId <= m.last) {
      _columnId += m.offset;
      // Stops at the first matching range, so that an id already shifted is not shifted again by a
      // later one: with range 5 to 8 and offset 10, id 6 ends as 16.
      return;
    }
  }
}

// A negative count becomes 0, because the cast to size_t would otherwise ask for a huge vector.
// All slots start out null.
SQLRefKey::SQLRefKey(int parts) : _id(_idCounter++), _parts(static_cast<size_t>(parts < 0 ? 0 : parts)) {}

void SQLRefKey::AddColumnIds(intList* project) {
  for (auto& p : _parts)
    if (p) p->AddColumnId(project);
}

void SQLRefKey::MapColumnIds(SQLColumnIdMappingList* mappings) {
  for (auto& p : _parts)
    if (p) p->MapColumnIds(mappings);
}

void SQLRefKey::SetColumnValueStores(SQLExecTree* tree) {
  for (auto& p : _parts)
    if (p) p->SetColumnValueStore(tree);
}

void SQLRefKey::CalcIsEmpty() {
  // A key without parts, or whose parts have no value store, stays not empty.
  _isEmpty = False;
  for (auto& p : _parts) {
    // A part the expression could not give (no column, parameter or
    // constant) has no value to test.
    if (p && p->GetValueStore() && SQLRefKeyValueIsEmpty(p->GetValueStore())) {
      _isEmpty = True;
      return;
    }
  }
}

Bool SQLRefKeyValueIsEmpty(const SQLValueStore* v) {
  // Arrays skip the null test so that they reach the abort below even when null.
  if (v->GetType() != SQL_ARRAY && v->NullFlag()) return True;
  switch (v->GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS:
      return v->GetInteger() == 0 ? True : False;
    case SQL_STRING: {
      const char* s = v->GetString();
      // A string of length 0 never enters the loop and counts as empty.
      for (int32_t i = 0; i < v->GetLength(); ++i)
        if (s[i] != ' ') return False;
      return True;
    }
    case SQL_REAL:
      return v->GetReal() == 0.0 ? True : False;
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS:
      return v->GetTimestamp() == 0 ? True : False;
    default:
      SQLAbort(__FILE__, __LINE__, "Unexpected type: %d", static_cast<int>(v->GetType()));
  }
}

SQLTableReference::SQLTableReference(std::unique_ptr<SQLVTTable> leaf, const char* alias, Bool forUpdate, Bool hidden)
    : _ownedLeaf(std::move(leaf)), _alias(alias ? alias : ""), _forUpdate(forUpdate), _hidden(hidden) {
  // The raw pointer stays valid for lookups after TakeLeaf, as long as the new owner keeps the
  // leaf alive.
  _leaf = _ownedLeaf.get();
}

SQLResultColumn::SQLResultColumn(int column, const char* name, Bool bound, SQLUnrefMode mode, const SQLRefKey* key)
    : _ordinary(True), _column(column) {
  Init(name, bound, mode, key);
}

SQLResultColumn::SQLResultColumn(SQLVTTable* table, const char* name, Bool bound, SQLUnrefMode mode,
                                 const SQLRefKey* key)
    : _ordinary(False), _table(table) {
  Init(name, bound, mode, key);
}

void SQLResultColumn::Init(const char* name, Bool bound, SQLUnrefMode mode, const SQLRefKey* key) {
  // Keeps a null name apart from an empty one, which a std::string alone cannot do.
  _hasName = name != nullptr;
  if (name) _name = name;
  _bound = bound;
  _unrefMode = mode;
  _refKey = key;
  _nullSpec = mode == SQLUnrefSetUnref ? SQLNullSpecNull : SQLNullSpecNotNull;
}

void SQLResultColumn::Prepare() {
  if (_ordinary) return;
  _store = std::make_unique<SQLValueStore>();
  _descriptor = std::make_unique<SQLColumnDescriptor>("_compnr", SQL_INTEGER, 0, 1);
}

void SQLResultColumn::Evaluate() {
  if (!_ordinary && _store) _store->SetInteger(_table->GetLogicalCompnr());
}

void SQLResultColumn::CalcNullSpec() {
  // An empty key gives 0 (not null), and a key with a value gives 1 (null).
  if (_unrefMode == SQLUnrefClearUnref && _refKey)
    _nullSpec = _refKey->IsEmpty() ? SQLNullSpecNotNull : SQLNullSpecNull;
}

// ---- Reference-key parts of expressions and row value constructors ----------------

std::unique_ptr<SQLRefKeyPart> SQLVTSCValueExpr::CreateRefKeyPart() const { return nullptr; }

std::unique_ptr<SQLRefKeyPart> SQLVTSCColumnRef::CreateRefKeyPart() const {
  return std::make_unique<SQLRefKeyPartColumn>(_columnId);
}

std::unique_ptr<SQLRefKeyPart> SQLVTSCParameterRef::CreateRefKeyPart() const {
  // The part borrows the parameter's store, so the parameter must outlive the key.
  return std::make_unique<SQLRefKeyPartParameter>(_parameter->GetValueStore());
}

std::unique_ptr<SQLRefKeyPart> SQLVTSCStringConst::CreateRefKeyPart() const {
  auto store = std::make_unique<SQLValueStore>();
  store->SetString(_text.data(), static_cast<uint32_t>(_text.size()));
  return std::make_unique<SQLRefKeyPartConstant>(std::move(store));
}

template <>
std::unique_ptr<SQLRefKeyPart> SQLVTSCIntegerConst::CreateRefKeyPart() const {
  auto store = std::make_unique<SQLValueStore>();
  store->SetInteger(_value);
  return std::make_unique<SQLRefKeyPartConstant>(std::move(store));
}

template <>
std::unique_ptr<SQLRefKeyPart> SQLVTSCRealConst::CreateRefKeyPart() const {
  auto store = std::make_unique<SQLValueStore>();
  store->SetReal(_value);
  return std::make_unique<SQLRefKeyPartConstant>(std::move(store));
}

template <>
std::unique_ptr<SQLRefKeyPart> SQLVTSCDateConst::CreateRefKeyPart() const {
  auto store = std::make_unique<SQLValueStore>();
  store->SetDate(_value);
  return std::make_unique<SQLRefKeyPartConstant>(std::move(store));
}

std::unique_ptr<SQLRefKey> SQLVTSCRowValueConstr::CreateRefKey() const {
  auto key = std::make_unique<SQLRefKey>(NrElements());
  // An element without a key part leaves a null slot, which the loops over the parts skip.
  for (int i = 0; i < NrElements(); ++i) key->SetKeyPart(i, _elements[static_cast<size_t>(i)]->CreateRefKeyPart());
  return key;
}
