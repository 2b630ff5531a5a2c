// SQLSchema from the data dictionary, SQLSchemaPtr, the schema cache and
// SQLDatabaseInstance.
#include "db/lib/sql/Schema/sql_schema.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "general/lib/al_1/env/al_dberr.h"

namespace {

// The column part of a dictionary name "table.column".
const char* column_part(const dd_column* c) {
  // The result points into the dictionary's own string and is not a copy; the descriptors and
  // pseudo columns keep this pointer, so the dictionary's names must outlive the schema.
  // "tsqlt001.arr" gives "arr", and a name without a dot is returned whole.
  const char* dot = std::strchr(c->name, '.');
  return dot ? dot + 1 : c->name;
}

bool is_pseudo(const dd_column* c) { return (c->flags & DD_COL_INDEX) || c->type == DD_TYPE_C; }

// DD_TYPE_C has no case here and would stop the process, so the constructor filters with is_pseudo
// before it maps a type.
SQLType sql_type_of(int dd_type) {
  switch (dd_type) {
    case DD_TYPE_B: case DD_TYPE_I: case DD_TYPE_L: case DD_TYPE_U:
    case DD_TYPE_V: case DD_TYPE_E: case DD_TYPE_P: return SQL_INTEGER;
    case DD_TYPE_F: case DD_TYPE_D: return SQL_REAL;
    case DD_TYPE_S: case DD_TYPE_M: return SQL_STRING;
    case DD_TYPE_T: return SQL_DATE;
    case DD_TYPE_K: return SQL_TIMESTAMP;
    default: break;
  }
  SQLAbort(__FILE__, __LINE__, "Unexpected type %d", dd_type);
}

uint32_t string_hash(const SQLString& s) { return s.Hash(); }
Bool string_equal(const SQLString& a, const SQLString& b) { return a == b; }

}  // namespace

void SQLColumnDescriptor::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "ColumnDescriptor(" << "\"" << _name << "\"," << _type << ",length=" << _length << ",depth="
      << static_cast<int32_t>(_depth) << ")";
}

// Works in three steps: sort and filter the stored columns, build a descriptor for each one kept,
// then resolve the pseudo columns to positions among those. The last step searches _ddColumns, so
// it has to come after the second.
SQLSchema::SQLSchema(const char* tableName) {
  dd_table* table = ddtable(tableName);
  if (!table) {
    char text[96];
    // The precision caps the name at 20 characters, so the whole message fits the 96 bytes
    // whatever the caller passes.
    std::snprintf(text, sizeof text, "Table %.20s not found in the data dictionary", tableName ? tableName : "");
    throw SQLSchemaExNotExists(kdb_errno ? kdb_errno : 111, SQLString(text));
  }
  {
    // The dictionary's own list of the stored columns by offset, sized for
    // this table.
    std::vector<dd_column*> by_offset(static_cast<size_t>(table->ncolumns) + 1, nullptr);
    // The array has one entry more than the table has columns, preset to null, so the loop below
    // finds its end even when every column is listed.
    sort_columns_by_offset(nullptr, table, by_offset.data());
    // The reference counters are the driver's: they are no columns of a
    // statement, so that its column numbers are those of the driver's
    // schema of the table.
    std::vector<dd_column*> kept;
    for (dd_column** c = by_offset.data(); *c; ++c) {
      const char* name = column_part(*c);
      // The counters are recognised by their address in the table record, the two system columns
      // by name.
      if (is_pseudo(*c) || *c == table->refcntu || *c == table->refcntd || std::strcmp(name, "_compnr") == 0 ||
          std::strcmp(name, "_dlock") == 0)
        continue;
      kept.push_back(*c);
    }
    _descriptors.reserve(kept.size());
    _ddColumns.reserve(kept.size());
    for (dd_column* c : kept) {
      // A depth of zero or less counts as one, which also keeps the division below defined. The
      // dictionary's size covers the whole array: 20 bytes with depth 5 give a length of 4 per
      // element.
      int depth = c->depth > 0 ? c->depth : 1;
      _descriptors.push_back(std::make_unique<SQLColumnDescriptor>(column_part(c), sql_type_of(c->type),
                                                                   static_cast<uint32_t>(c->size / depth), depth));
      _ddColumns.push_back(c);
      // Position i means the same column in _descriptors and _ddColumns, and _numCols is the size
      // of both; the three must grow together.
      ++_numCols;
    }
    int npseudo = 0;
    for (int k = 0; k < table->ncolumns; ++k) npseudo += is_pseudo(&table->columns[k]) ? 1 : 0;
    _pseudoCols.reserve(static_cast<size_t>(npseudo));
    for (int k = 0; k < table->ncolumns; ++k) {
      const dd_column* c = &table->columns[k];
      if (!is_pseudo(c)) continue;
      PseudoCol& p = _pseudoCols.emplace_back(PseudoCol{column_part(c), std::make_unique<intList>()});
      ++_numPseudoCols;
      // The child list ends with a null and may be missing altogether. Ids are appended in the
      // order of the children, not in row order, and a child that was filtered out above adds no
      // id.
      for (dd_column** child = c->children; child && *child; ++child)
        for (int i = 0; i < _numCols; ++i)
          if (_ddColumns[static_cast<size_t>(i)] == *child) {
            p.ids->Append(i);
            break;
          }
    }
  }
}

SQLSchema::SQLSchema(const char*, int) {
  SQLAbort(__FILE__, __LINE__, "SQLSchema::SQLSchema(TableName,Compnr) not implemented in client code");
}

SQLSchema::~SQLSchema() = default;

// The comparison is case-sensitive. Pseudo columns and the columns left out by the constructor
// give -1 just as unknown names do.
int SQLSchema::GetColumnId(const char* name) const {
  for (int i = 0; i < _numCols; ++i)
    if (std::strcmp(_descriptors[static_cast<size_t>(i)]->GetName(), name) == 0) return i;
  return -1;
}

// The list stays owned by the schema, so the caller must hold a reference to the schema while
// using it.
const intList* SQLSchema::GetPseudoColByName(const char* name) const {
  for (const PseudoCol& p : _pseudoCols)
    if (std::strcmp(p.name, name) == 0) return p.ids.get();
  return nullptr;
}

const dd_column* SQLSchema::GetDBSBaseColumn(int) const {
  SQLAbort(__FILE__, __LINE__, "SQLSchema::GetDBSBaseColumn not implemented in client code");
}

void SQLSchema::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "Schema(" << endl;
  for (int i = 0; i < _numCols; ++i) {
    log << static_cast<int32_t>(i) << ": ";
    _descriptors[static_cast<size_t>(i)]->Log();
    log << endl;
  }
  for (const PseudoCol& p : _pseudoCols) {
    log << "PseudoCol(" << "\"" << p.name << "\"" << ", ColIds: ";
    intList* ids = p.ids.get();
    // The position of the walk is kept inside the list, so a walk started on the same list within
    // this loop would disturb it.
    for (Bool more = ids->First(); more; more = ids->Next()) log << static_cast<int32_t>(ids->GetCurrent()) << " ";
    log << ")" << endl;
  }
  log << ")";
}

// A new schema starts with a count of zero, and its first reference brings it to one. Null is
// accepted and counts nothing.
SQLSchemaPtr::SQLSchemaPtr(SQLSchema* schema) : _schema(schema) {
  if (_schema) ++_schema->_refCount;
}

SQLSchemaPtr::SQLSchemaPtr(const SQLSchemaPtr& other) : _schema(other._schema) {
  if (_schema) ++_schema->_refCount;
}

SQLSchemaPtr& SQLSchemaPtr::operator=(const SQLSchemaPtr& other) {
  if (other._schema) ++other._schema->_refCount;
  Release();
  _schema = other._schema;
  return *this;
}

SQLSchemaPtr::~SQLSchemaPtr() { Release(); }

void SQLSchemaPtr::Release() {
  // The count is intrusive: the last reference destroys the schema.
  if (_schema && --_schema->_refCount == 0) delete _schema;
  // Clearing the pointer keeps a second call from counting the same reference down twice.
  _schema = nullptr;
}

SQLSchemaPtrKeySQLStringHash* SQLSchemaMgr::_schemas = nullptr;
// Counts builds over the life of the process; Exit leaves it alone, so a rebuilt schema is counted
// again.
int SQLSchemaMgr::_noSchemas = 0;

namespace {

template <class Build>
SQLSchemaPtr get_schema(SQLSchemaPtrKeySQLStringHash*& cache, int& built, const char* tableName, Build build) {
  if (!cache) {
    cache = new SQLSchemaPtrKeySQLStringHash(100, string_hash, string_equal);
    // Registered whenever a cache is created, so a cache made after an earlier Exit gets its exit
    // step too.
    SQLProcessor::SetExitStep(SQLProcessor::SchemaCache, SQLSchemaMgr::Exit);
  }
  // A table's schema per dictionary mode: the current and the new
  // dictionary of a table describe different rows.
  const std::string key_text = std::string(tableName ? tableName : "") + "#" + std::to_string(get_dd_mode());
  // In mode 0 the key of tsqlt001 is "tsqlt001#0".
  SQLString key(key_text.c_str());
  try {
    // Lookup reports a missing key by throwing, so the empty handler is the ordinary path of a
    // first request.
    return cache->Lookup(key);
  } catch (const HashExNotExists&) {
  }
  SQLSchemaPtr fresh(build());  // throws for an unknown table: nothing cached
  cache->Insert(key, fresh);    // on exhausted memory the reference frees the schema
  ++built;
  return fresh;
}

}  // namespace

SQLSchemaPtr SQLSchemaMgr::GetSchema(const char* tableName) {
  return get_schema(_schemas, _noSchemas, tableName, [&] { return new SQLSchema(tableName); });
}

// The company is not part of the key: a schema already cached under this name is returned, and
// only a miss reaches the constructor that stops the client.
SQLSchemaPtr SQLSchemaMgr::GetSchema(const char* tableName, int compnr) {
  return get_schema(_schemas, _noSchemas, tableName, [&] { return new SQLSchema(tableName, compnr); });
}

// _schemas is already null while the entries are being destroyed, and a later GetSchema starts a
// new cache.
void SQLSchemaMgr::Exit() {
  // The cache is a plain pointer so that it outlives static destruction
  // until this exit step; here it is taken back and freed.
  std::unique_ptr<SQLSchemaPtrKeySQLStringHash> cache(std::exchange(_schemas, nullptr));
}

SQLDatabaseInstance::SQLDatabaseInstance(const char* tableName, int compnr)
    : _spec(read_driver_for_table(tableName, compnr)), _filtersInJoins(True) {
  if (!_spec) {
    char text[96];
    std::snprintf(text, sizeof text, "No driver for table %.20s, company %d", tableName ? tableName : "", compnr);
    throw SQLExKDBError(505, SQLString(text));
  }
}

// The driver entries decide, not the tables: two tables served by equal entries are compatible.
// The other instance must not be null.
Bool SQLDatabaseInstance::IsCompatible(const SQLDatabaseInstance* other) const {
  return compare_single_spec(_spec, other->_spec) == 0 ? True : False;
}
