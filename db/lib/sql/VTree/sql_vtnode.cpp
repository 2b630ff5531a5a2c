// The virtual tree's base: validation passes, the scope stack, the table
// leaf and its executable form.
#include "db/lib/sql/VTree/sql_vtnode.h"

#include <cstring>
#include <string>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"
#include "db/lib/sql/VTree/Roles/sql_roles.h"

// Takes a statement tree through its checks and turns table leaves into row sources. Validate
// creates one scope stack for all its passes; nodes push themselves on it during lookup, and a
// column reference is then found by nesting level and column number. A table leaf takes its schema
// once, at construction, but works out the company number and the role condition anew in each
// CreateRS. The fetch creator is shared by all leaves and must be installed before the first
// CreateRS.
void SQLVTSyntaxError(const char* sqlstate, int position, std::initializer_list<const char*> pieces) {
  std::string text;
  for (const char* p : pieces) text += p ? p : "";
  throw SQLExSyntaxError(sqlstate, SQLString(text.c_str()), position);
}

// Lookup has to come first: the later passes read column descriptors, and a group has none until
// its lookup has run. The scope lives only for this call, so no pass may keep a pointer to it.
void SQLVTNode::Validate() {
  SQLVTNodeScope scope;
  LookUpColumnDescriptors(&scope);
  ValidateArrayUsage();
  ValidateTypes();
  DoValidate();
}

void SQLVTNodeScope::Push(const SQLVTNode* node) {
  if (_count == MaxEntries)
    throw SQLException("54001", 302, SQLString("Statement too complex: more than 10 nested queries"));
  _nodes[_count++] = node;
}

void SQLVTNodeScope::Pop() {
  if (_count > 0) --_count;
}

const SQLVTNode* SQLVTNodeScope::GetNode(int level) const {
  // With 3 entries, level 0 gives index 2 and level -1 gives index 1; level -3 gives index -1 and
  // is refused, as is a positive level.
  int at = _count + level - 1;
  if (level > 0 || at < 0)
    throw SQLException("42I72", 302, SQLString("Column reference outside the queries of the statement"));
  return _nodes[at];
}

const SQLColumnDescriptor* SQLVTNodeScope::GetColumnDescriptor(int level, int column) const {
  const SQLVTNode* node = GetNode(level);
  // Checked here because nodes such as the projection index their column lists without a check of
  // their own.
  if (column < 0 || column >= node->GetNumCols())
    throw SQLException("42I72", 302, SQLString("Column reference outside the columns of its query"));
  return node->GetColumnDescriptor(column);
}

// ---- The table leaf ---------------------------------------------------------

int SQLVTTable::_idCounter = 0;

namespace {
SQLVTFetchCreator& fetch_creator() {
  static SQLVTFetchCreator creator = nullptr;
  return creator;
}
}  // namespace

void SQLVTTable::SetFetchCreator(SQLVTFetchCreator creator) { fetch_creator() = creator; }
SQLVTFetchCreator SQLVTTable::GetFetchCreator() { return fetch_creator(); }

SQLVTTable::SQLVTTable(const char* name, const SQLParameter* compnrParameter) : _compnrParameter(compnrParameter) {
  Init(name);
}

SQLVTTable::SQLVTTable(const char* name, int compnr) : _compnr(compnr) { Init(name); }

SQLVTTable::~SQLVTTable() = default;

void SQLVTTable::Init(const char* name) {
  // A name that does not fit is no dictionary table: refused before any copy.
  if (!name || std::strlen(name) > static_cast<size_t>(MaxName)) {
    std::string text = "Table ";
    // Quotes at most the first 20 characters of an overlong name; a null name is shown as empty.
    text.append(name ? name : "", name ? std::min<size_t>(std::strlen(name), 20) : 0);
    text += " not found in the data dictionary";
    throw SQLSchemaExNotExists(111, SQLString(text.c_str()));
  }
  _schema = SQLSchemaMgr::GetSchema(name);
  // At most 11 characters get here, so the terminator still fits into the 12 bytes.
  std::strcpy(_name, name);
  _id = _idCounter++;
}

// A parameter takes precedence over the stored number and is read at each call, so a later
// execution sees its current value.
int SQLVTTable::GetLogicalCompnr() const { return _compnrParameter ? _compnrParameter->GetInteger() : _compnr; }

int SQLVTTable::GetPhysicalCompnr() const {
  return static_cast<int16_t>(compnrLogicToPhysic(compnrGetCompnrData(_name), GetLogicalCompnr()));
}

void SQLVTTable::SetIndexHints(int count, const char* indexes, SQLIndexHintMode mode) {
  if (count < 0 || count > SQLIndexHints::MaxIndexes)
    throw SQLException("42I73", 302, SQLString("Too many indexes in index hint"));
  // A count of 0 empties the list; GetIndexHints then returns null and the ordering set below has
  // no effect.
  _indexHints.indexes.assign(indexes, indexes + count);
  _indexHints.ordering = mode == SQLIndexHintAscending    ? SQLNWTAscending
                         : mode == SQLIndexHintDescending ? SQLNWTDescending
                                                          : SQLNWTNull;
}

void SQLVTTable::LookUpColumnDescriptors(SQLVTNodeScope* scope) { scope->Push(this); }

const SQLColumnDescriptor* SQLVTTable::GetColumnDescriptor(int column) const {
  return _schema->GetColumnDescriptor(column);
}

SQLRSPtr SQLVTTable::CreateRS() {
  SQLVTFetchCreator creator = fetch_creator();
  if (!creator) throw SQLException("QP999", 215, SQLString("No fetch for the tables of the virtual tree"));
  // The fetch gets the physical company number, whereas the role condition below is asked for with
  // the logical one.
  std::unique_ptr<SQLRSFetch> fetch = creator(_name, GetPhysicalCompnr(), GetIndexHints());
  // The role condition is read anew for every executable tree: the roles and
  // company number valid now apply.
  SQLRSSCCondPtr condition = SQLRolesMgr::GetCondition(_name, GetLogicalCompnr());
  if (!condition) return fetch;
  return std::make_unique<SQLRSFilter>(std::move(fetch), std::move(condition));
}

void SQLVTTable::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTTable(" << incind << endl << "Id: " << static_cast<int32_t>(_id) << endl << "Name: " << _name << endl
      << "Compnr: ";
  if (_compnrParameter)
    _compnrParameter->Log();
  else
    log << static_cast<int32_t>(_compnr);
  log << endl << "Schema: ";
  _schema->Log();
  log << decind << ")";
}
