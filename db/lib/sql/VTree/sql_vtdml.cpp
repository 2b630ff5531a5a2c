// DELETE and UPDATE roots: dictionary checks at validation, the roles'
// read-set test and condition at each execution.
#include "db/lib/sql/VTree/sql_vtdml.h"

#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/VTree/Roles/sql_roles.h"
#include "general/lib/al_1/env/al_dberr.h"

namespace {

// Checks DELETE and UPDATE statements against the data dictionary and turns them into execution
// trees. Validation refuses changes that would touch references or the primary key; CreateET then
// tests the user's permissions, joins the statement's condition with that of the roles and passes
// the result to a creator function. Shared steps are in SQLVTDataChange, and both statements add
// their own rules. The two creator pointers start as null and must be set through SetETCreator
// before CreateET is called, which otherwise raises QP999.
SQLVTDeleteCreator gDeleteCreator = nullptr;
SQLVTUpdateCreator gUpdateCreator = nullptr;

// Mode word of a reference (dd_ref_mode): the first character in bits 0-1
// (3: no reference checking), the third in bits 5-7, bit 8 set by a "0"
// fourth character.
constexpr unsigned kModeUnchecked = 3;
// The third character is compared in place, without shifting: 0x20 is the value 1 in bits 5-7 and
// 0xA0 the value 5.
constexpr unsigned kModeDeleteMask = 0xE0;
constexpr unsigned kModeDeleteUpdatesParent = 0x20;
constexpr unsigned kModeDeleteIgnored = 0xA0;
constexpr unsigned kModeNoCheck = 0x100;

// Either mark switches a reference off: 0x03 by its low bits, 0x121 by bit 8. A word such as 0xA1
// is still checked.
bool checked(unsigned w) { return (w & 3) != kModeUnchecked && (w & kModeNoCheck) == 0; }

bool refs_off() { return kdb_get_refs_off() != 0; }

}  // namespace

void SQLVTSetClause::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTSetClause(" << static_cast<int32_t>(_columnId) << ", ";
  _value->Log();
  log << ")";
}

// ---- Shared -----------------------------------------------------------------------

void SQLVTDataChange::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  if (!_condition) return;
  _table->LookUpColumnDescriptors(scope);
  _condition->LookUpColumnDescriptors(scope);
}

// Without a condition there is nothing to check; the values of an UPDATE are handled by its own
// override, which then calls this one.
void SQLVTDataChange::ValidateTypes() {
  if (_condition) _condition->ValidateTypes();
}

void SQLVTDataChange::ValidateArrayUsage() const {
  if (_condition) _condition->ValidateArrayUsage();
}

// A data change is the root of a statement and is run through CreateET, not read as a source of
// rows. This method and the four after it belong to row sources, so a call to one of them ends in
// SQLAbort.
void SQLVTDataChange::MapColumnIds(int, SQLColumnIdMappingList*) {
  SQLAbort(__FILE__, __LINE__, "%s::MapColumnIds() called", Name());
}
SQLRSPtr SQLVTDataChange::CreateRS() { SQLAbort(__FILE__, __LINE__, "Unexpected method %s::CreateRS", Name()); }
Bool SQLVTDataChange::ReCreateRSNeeded() { SQLAbort(__FILE__, __LINE__, "%s::ReCreateRS() called", Name()); }
const SQLColumnDescriptor* SQLVTDataChange::GetColumnDescriptor(int) const {
  SQLAbort(__FILE__, __LINE__, "%s::GetColumnDescriptor() called", Name());
}
int SQLVTDataChange::GetNumCols() const { SQLAbort(__FILE__, __LINE__, "%s::GetNumCols() called", Name()); }

// Looks the table up anew at each call and never returns null, so callers use the result directly.
// The error carries kdb_errno, or 111 when that is zero.
const dd_table* SQLVTDataChange::Definition() const {
  const dd_table* table = ddtable(_table->GetName());
  if (!table) {
    std::string text = std::string("Table ") + _table->GetName() + " not found in the data dictionary";
    throw SQLSchemaExNotExists(kdb_errno ? kdb_errno : 111, SQLString(text.c_str()));
  }
  return table;
}

// Runs at each execution, not at validation. The permission test comes first, so a refused
// statement builds no condition. The roles are asked with the logical company, although the
// creators receive the physical one.
SQLRSSCCondPtr SQLVTDataChange::Condition(Bool (*equalSets)(const char*, int, int)) const {
  const char* name = _table->GetName();
  int logical = _table->GetLogicalCompnr();
  int physical = _table->GetPhysicalCompnr();
  if (!equalSets(name, logical, physical)) {
    std::string text = std::string("Insufficient privileges or data permissions defined on table '") + name + "'";
    throw SQLException("QP060", 0, SQLString(text.c_str()));
  }
  SQLRSSCCondPtr statement = _condition ? _condition->CreateRS() : nullptr;
  SQLRSSCCondPtr role = SQLRolesMgr::GetCondition(name, logical);
  // A row must satisfy both conditions. With only one of them that one is returned, and with
  // neither the result is null: the change then applies to the whole table.
  if (statement && role) return std::make_unique<SQLRSSCAnd>(std::move(statement), std::move(role));
  return statement ? std::move(statement) : std::move(role);
}

void SQLVTDataChange::LogCondition() const {
  SQLLogger& log = SQLLogger::Instance();
  log << endl << "SearchCond: ";
  if (_condition)
    _condition->Log();
  else
    log << "NULL";
}

// ---- DELETE ------------------------------------------------------------------------

void SQLVTDelete::SetETCreator(SQLVTDeleteCreator creator) { gDeleteCreator = creator; }

// The table must exist even when reference checking is off, so Definition is called before that
// test.
void SQLVTDelete::DoValidate() {
  const dd_table* table = Definition();
  if (refs_off()) return;
  const char* name = _table->GetName();
  for (int i = 0; i < table->nto; ++i) {
    unsigned w = table->to_refs[i].mode;
    // A child reference blocks the delete unless its mode ignores deletes: 0xA1 passes, while 0x21
    // or 0x01 raises 42I65. Only the modes are examined, not whether child rows exist.
    if (checked(w) && (w & kModeDeleteMask) != kModeDeleteIgnored)
      SQLVTSyntaxError("42I65", _table->GetPosition(), {"Table '", name, "' has child tables"});
  }
  for (int i = 0; i < table->nfrom; ++i) {
    unsigned w = table->from_refs[i].mode;
    // Of the references to parents only value 1 in the third character matters, since there a
    // delete would have to change the parent as well.
    if (checked(w) && (w & kModeDeleteMask) == kModeDeleteUpdatesParent)
      SQLVTSyntaxError("42I66", _table->GetPosition(),
                       {"Table '", name, "' has a parent table that needs to be updated on delete"});
  }
}

// The creator is tested before Condition, so a missing one is reported ahead of any lack of
// privileges.
std::unique_ptr<SQLExecTree> SQLVTDelete::CreateET() {
  if (!gDeleteCreator) throw SQLException("QP999", 215, SQLString("No network delete for the virtual tree"));
  SQLRSSCCondPtr condition = Condition(&SQLRolesMgr::ReadSetEqualsDeleteSet);
  return gDeleteCreator(_table->GetName(), _table->GetPhysicalCompnr(), std::move(condition));
}

void SQLVTDelete::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTDelete(" << incind << endl << "Table: ";
  _table->Log();
  LogCondition();
  log << decind << ")";
}

// ---- UPDATE ------------------------------------------------------------------------

void SQLVTUpdate::SetETCreator(SQLVTUpdateCreator creator) { gUpdateCreator = creator; }

// Each new value is cast to the type of its target column before the condition is checked, so
// CreateET works on values that already fit their columns.
void SQLVTUpdate::ValidateTypes() {
  for (auto& clause : _clauses) clause->CastValue(_table->GetColumnDescriptor(clause->GetColumnId())->GetType());
  SQLVTDataChange::ValidateTypes();
}

void SQLVTUpdate::ValidateArrayUsage() const {
  for (auto& clause : _clauses) {
    const SQLColumnDescriptor* d = _table->GetColumnDescriptor(clause->GetColumnId());
    // A depth above 1 marks an array column, which cannot be the target of a SET clause.
    if (d->GetDepth() > 1)
      SQLVTSyntaxError("42I64", clause->GetPosition(), {"Array column '", d->GetName(), "' used in SET clause"});
  }
  SQLVTDataChange::ValidateArrayUsage();
}

// Goes through the SET clauses and refuses primary key columns, then columns that take part in a
// checked reference. It relies on SQLVTSyntaxError not returning, because the lines after each
// test use what was tested.
void SQLVTUpdate::DoValidate() {
  const dd_table* table = Definition();
  const char* name = _table->GetName();
  // The function key_desc hides the type of the same name, so the type needs the word struct.
  struct key_desc* primary = key_desc(table, 1);
  if (!primary || !primary->parts)
    SQLVTSyntaxError("42I74", _table->GetPosition(), {"Table '", name, "' has no primary key"});
  for (auto& clause : _clauses) {
    const char* column = _table->GetColumnDescriptor(clause->GetColumnId())->GetName();
    const dd_column* dd = ddcolumn_by_ddtable(table, column);
    if (!dd)
      SQLVTSyntaxError("42I74", clause->GetPosition(), {"Column '", column, "' of table '", name, "' not found"});
    if (is_key_part(primary->parts, dd))
      SQLVTSyntaxError("42I67", clause->GetPosition(), {"Update on primary key column '", column, "'"});
    // Placed after the primary key test, which therefore holds even when reference checking is
    // off.
    if (refs_off()) continue;
    // The flags are a quick filter: the column refers to a parent itself, or it is a child of a
    // combined column that does. Other columns skip the search through the references.
    bool refers = (dd->flags & DD_COL_FROMREF) || ((dd->flags & DD_COL_CHILD) && (dd->flags & DD_COL_REFCHILD));
    if (!refers) continue;
    for (int i = 0; i < table->nfrom; ++i) {
      const dd_ref_from& ref = table->from_refs[i];
      if (!checked(ref.mode)) continue;
      // A reference on a combined column names only that column, so its children, a list ended by
      // null, are compared too. Updating one part of a combined foreign key is thus refused like
      // updating the whole.
      bool member = ref.column == dd;
      if (!member && ref.column && ref.column->type == DD_TYPE_C && ref.column->children)
        for (dd_column** c = ref.column->children; *c; ++c) member = member || *c == dd;
      if (member) SQLVTSyntaxError("42I68", clause->GetPosition(), {"Update on foreign key column '", column, "'"});
    }
  }
}

std::unique_ptr<SQLExecTree> SQLVTUpdate::CreateET() {
  if (!gUpdateCreator) throw SQLException("QP999", 215, SQLString("No network update for the virtual tree"));
  // Refused (QP060) before anything is made when the sets differ.
  SQLRSSCCondPtr condition = Condition(&SQLRolesMgr::ReadSetEqualsUpdateSet);
  auto columns = std::make_unique<intList>();
  SQLRSSCExprList values;
  for (auto& clause : _clauses) {
    // Column ids and values are parallel lists: entry i of one belongs to entry i of the other, so
    // both must grow in the same pass.
    columns->Append(clause->GetColumnId());
    values.push_back(clause->GetValue()->CreateRS());
  }
  return gUpdateCreator(_table->GetName(), _table->GetPhysicalCompnr(), std::move(columns), std::move(values), std::move(condition));
}

void SQLVTUpdate::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTUpdate(" << incind << endl << "Table: ";
  _table->Log();
  log << endl << "SetClauseList:" << incind;
  for (auto& clause : _clauses) {
    log << endl;
    clause->Log();
  }
  // Closes the indentation of the clause list only; the one opened after "VTUpdate(" is closed on
  // the last line, so the logger ends at the level where it began.
  log << decind;
  LogCondition();
  log << decind << ")";
}
