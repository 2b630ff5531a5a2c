// Network delete and update, and copyValueStoreToRowBuffer (see the header).
#include "db/lib/sql/NetClient/sql_etnet.h"

#include <cmath>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_ddcheck.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/Visitors/sql_visitor.h"
#include "general/lib/al_1/num/al_number.h"

// ---- Host formats --------------------------------------------------------------------

namespace {

// Builds the message for a delete or an update in the constructor and runs it through
// SQLNetAgentClient. The base constructor writes the opening of the message and the derived ones
// append the rest, so the order of the appends is the message layout. Prepare obtains the
// statement id that Attach, SetTimeOut and Exec pass on, so it has to come first; the destructor
// gives the id back. Before sending, an update also evaluates the values that do not depend on the
// row, and converts them into a scratch row to check range and domain. That row itself is not
// sent.
[[noreturn]] void out_of_range() { throw SQLException("22003", 205); }

// Most significant byte first, whatever the machine's own order: 0x1234 in 2 bytes becomes 12 34.
// Only the low bytes count, so -2 in 2 bytes becomes FF FE.
void put_be(unsigned char* p, uint32_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) {
    p[k] = static_cast<unsigned char>(v & 0xff);
    v >>= 8;
  }
}

// The value as a number: reals as themselves, the rest as their integer.
bool is_real(const SQLValueStore* v) { return v->GetType() == SQL_REAL; }
// A real loses its fraction towards zero: 2.9 gives 2 and -2.9 gives -2. Callers deal with null
// beforehand.
int64_t integer_of(const SQLValueStore* v) {
  switch (v->GetType()) {
    case SQL_REAL: {
      const double d = v->GetReal();
      // Converting a double outside the int64 range is undefined, so it is refused first. The
      // upper bound is exclusive because 2^63 itself does not fit, and the negated form also
      // catches NaN.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) out_of_range();
      return static_cast<int64_t>(d);
    }
    case SQL_TIMESTAMP: return v->GetTimestamp();
    case SQL_INTERVAL_SECONDS: return v->GetIntervalSeconds();
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: return v->GetInteger();
    default: throw SQLException("22000", 215, SQLString("Value is not a number"));
  }
}
double real_of(const SQLValueStore* v) { return is_real(v) ? v->GetReal() : static_cast<double>(integer_of(v)); }

// Writes one element at p in its host format. Null becomes 0 in the numeric types and a run of
// fill in the text types.
void copy_one(int hostType, int size, const SQLValueStore* value, unsigned char* p, char fill) {
  const bool null = value->IsNull() == True;
  switch (hostType) {
    case 1:
    case 11: {
      const int64_t i = null ? 0 : integer_of(value);
      if (i < 0 || i > 255) out_of_range();
      p[0] = static_cast<unsigned char>(i);
      return;
    }
    case 2: {
      const int64_t i = null ? 0 : integer_of(value);
      if (i < -32768 || i > 32767) out_of_range();
      put_be(p, static_cast<uint32_t>(i), 2);
      return;
    }
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
      // an integer value, the usual case, without the conversion's dispatch
      put_be(p,
             static_cast<uint32_t>(null                              ? 0
                                   : value->GetType() == SQL_INTEGER ? value->GetInteger()
                                                                     : integer_of(value)),
             4);
      return;
    case 4: {
      const double d = null ? 0 : real_of(value);
      // NaN fails both comparisons, so the negated form refuses it as well.
      if (!(d >= -9.999999999999e31 && d <= 9.999999999999e31)) out_of_range();
      float_in(d, p);
      return;
    }
    case 5:
      double_in(null ? 0 : real_of(value), p);
      return;
    case 6:
    case 14: {
      if (null) {
        std::memset(p, fill, static_cast<size_t>(size));
        return;
      }
      if (value->GetType() != SQL_STRING) throw SQLException("22000", 215, SQLString("Value is not a string"));
      const char* s = value->GetString();
      const int n = value->GetLength();
      // Surplus characters may only be blanks: with size 3, "abc  " is stored as "abc", while
      // "abcd" throws.
      for (int k = size; k < n; ++k)
        if (s[k] != ' ') throw SQLException("22001", 205);
      const int copied = n < size ? n : size;
      std::memcpy(p, s, static_cast<size_t>(copied));
      // A short text is padded with blanks; fill applies to null alone.
      std::memset(p + copied, ' ', static_cast<size_t>(size - copied));
      return;
    }
    default:
      // Type 13 passes the range test in copyValueStoreToRowBuffer and ends here, leaving the
      // buffer as it was.
      return;
  }
}

}  // namespace

void copyValueStoreToRowBuffer(int hostType, int elementSize, int elementCount, const SQLValueStore* value,
                               unsigned char* buffer, int offset, char fill) {
  if (hostType < 1 || hostType > 14) return;
  if (elementCount != 1) {
    // The array may be longer than the column, in which case its extra elements are ignored. A
    // count of 0 copies nothing and skips the check.
    if (elementCount > 0 && (value->GetType() != SQL_ARRAY || value->GetDimension() < elementCount))
      throw SQLException("22000", 215, SQLString("Value is not an array of the column's size"));
    // Elements lie side by side: with offset 10 and element size 4, element 2 starts at 18.
    for (int i = 0; i < elementCount; ++i)
      copy_one(hostType, elementSize, value->GetElement(i), buffer + offset + i * elementSize, fill);
    return;
  }
  copy_one(hostType, elementSize, value, buffer + offset, fill);
}

// ---- Shared part -----------------------------------------------------------------------

SQLETNetStatement::SQLETNetStatement(const char* name, int16_t token, const char* table, int compnr)
    : _name(name), _instance(std::make_unique<SQLDatabaseInstance>(table, compnr)) {
  _schema = SQLSchemaMgr::GetSchema(table);
  // Token, table and number open the message; the derived constructors append to it and must not
  // write anything before them.
  _ts.AppendToken(token);
  _ts.AppendMemory(table, static_cast<int32_t>(std::strlen(table)));
  _ts.AppendBs2(static_cast<int16_t>(compnr));
}

SQLETNetStatement::~SQLETNetStatement() {
  // Id 0 means that the statement was never prepared. Without a current client there is nothing to
  // destroy it in.
  if (_statementId != 0)
    if (SQLNetAgentClient* c = SQLNetAgentClient::Current()) c->Destroy(_statementId);
}

void SQLETNetStatement::Refuse(const char* operation) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message %s::%s", _name, operation);
}

// The statement is attached to a single database instance, so a condition that this instance's
// driver cannot handle is refused on construction, before anything is sent.
void SQLETNetStatement::CheckDriver(SQLRSSCSearchCond* condition, const char* text) {
  SQLOperatesOnThisDBInstanceVisitor visitor(_instance.get());
  condition->AcceptVisit(visitor);
  if (!visitor.GetResult()) throw SQLException("QP060", 0, SQLString(text));
}

// Collects the parameters found in the node, one entry per id. If the condition uses id 1 and a
// value uses 1 and 2, the list ends up with 1 and 2.
template <class Node>
void SQLETNetStatement::AddParameters(Node* node) {
  SQLGetParametersVisitor visitor;
  node->AcceptVisit(visitor);
  for (Bool more = visitor.First(); more; more = visitor.Next()) {
    bool known = false;
    for (const auto* e = _params.Head(); e && !known; e = e->next) known = e->element->GetId() == visitor.GetCurrent()->GetId();
    if (!known) _params.Append(visitor.GetCurrent());
  }
}

void SQLETNetStatement::Prepare(SQLRSPrepareContext*) {
  // A repeated Prepare keeps the id it already has, so the client does not get a second statement.
  if (_statementId == 0) _statementId = SQLNetAgentClient::Instance()->Prepare(_ts);
}

void SQLETNetStatement::Attach(unsigned long sessionId) {
  SQLNetAgentClient::Instance()->Attach(_statementId, sessionId, _instance.get());
}

void SQLETNetStatement::SetTimeOut(int32_t deadline) { SQLNetAgentClient::Instance()->SetTimeOut(_statementId, deadline); }

void SQLETNetStatement::Close() {
  if (_statementId != 0) SQLNetAgentClient::Instance()->Close(_statementId);
}

int SQLETNetStatement::BindAndExec() {
  SQLNetAgentClient* c = SQLNetAgentClient::Instance();
  // Bound again on each execution, and before Exec, which is given only the statement id.
  c->BindParams(_statementId, &_params);
  return c->Exec(_statementId);
}

void SQLETNetStatement::Log() {
  SQLLogger& log = SQLLogger::Instance();
  log << _name << "(" << "TokenString: \"";
  _ts.Log();
  log << "\")";
}

// ---- Delete ------------------------------------------------------------------------------

SQLETNetDelete::SQLETNetDelete(const char* table, int compnr, SQLRSSCCondPtr condition)
    : SQLETNetStatement("SQLETNetDelete", SQLNWTETDelete, table, compnr) {
  if (!condition) {
    // The null token takes the place of the condition, so the message has an entry there in either
    // case.
    _ts.AppendToken(SQLNWTNull);
    return;
  }
  CheckDriver(condition.get(), "Search condition and delete are handled by different database drivers");
  AddParameters(condition.get());
  condition->createTokenString(&_ts, 0, &_fetchParams);
}

int SQLETNetDelete::Exec() { return BindAndExec(); }

// ---- Update ------------------------------------------------------------------------------

SQLETNetUpdate::SQLETNetUpdate(const char* table, int compnr, std::unique_ptr<intList> columns, SQLRSSCExprList values,
                               SQLRSSCCondPtr condition)
    : SQLETNetStatement("SQLETNetUpdate", SQLNWTETUpdate, table, compnr),
      _columns(std::move(columns)),
      _values(std::move(values)) {
  // The parameter list takes the condition's parameters before those of the values, whereas the
  // message below carries the condition last.
  if (condition) {
    CheckDriver(condition.get(), "Search condition and update are handled by different database drivers");
    AddParameters(condition.get());
  }
  for (const SQLRSSCExprPtr& v : _values) AddParameters(v.get());
  // The count comes from the values, but the loop stops at the shorter list, so columns and values
  // must be equal in number for the message to agree with its count.
  _ts.AppendBs2(static_cast<int16_t>(_values.size()));
  size_t k = 0;
  for (const auto* e = _columns->Head(); e && k < _values.size(); e = e->next, ++k) {
    _ts.AppendBs4(e->element);
    _values[k]->createTokenString(&_ts, 0, &_fetchParams);
  }
  if (condition) condition->createTokenString(&_ts, 0, &_fetchParams);
  else _ts.AppendToken(SQLNWTNull);
}

void SQLETNetUpdate::Prepare(SQLRSPrepareContext* ctx) {
  SQLETNetStatement::Prepare(ctx);
  // Clears the results of an earlier Prepare. An entry left null tells Exec to skip the local
  // check of that value.
  _results.assign(_values.size(), nullptr);
  for (size_t k = 0; k < _values.size(); ++k) {
    // A value that reads the row being updated exists only in the driver.
    pSQLRSSCColumnRefList refs;
    _values[k]->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &refs);
    if (refs.NrElements() == 0) _results[k] = _values[k]->Prepare(ctx);
  }
}

int SQLETNetUpdate::Exec() {
  // Scratch space for the checks only: just the bytes of the columns being checked are filled, the
  // rest stays uninitialised.
  unsigned char row[CheckRowSize];
  size_t k = 0;
  for (const auto* e = _columns->Head(); e && k < _values.size(); e = e->next, ++k) {
    if (!_results[k]) continue;
    // Has to run before the copy below, which reads the outcome through _results[k].
    _values[k]->Evaluate();
    const int id = e->element;
    const dd_column* column = _schema->GetDDColumn(id);
    const char* name = _schema->GetColumnDescriptor(id)->GetName();
    // A depth of 0 or less counts as one element. The column size covers all elements, so size 12
    // with depth 3 gives 4 bytes each.
    const int depth = column->depth > 0 ? column->depth : 1;
    // Tested before the copy, which would otherwise write past the end of row.
    if (column->offset + column->size > CheckRowSize)
      throw SQLException("22003", 205,
                         SQLString("Value cannot be assigned to column ") + SQLString(name) +
                             SQLString(": the column lies outside the check row"));
    try {
      copyValueStoreToRowBuffer(column->type, column->size / depth, depth, _results[k], row, column->offset,
                                ' ');
    } catch (const SQLException& x) {
      // Keeps the state and error number of the conversion but replaces its text with one that
      // names the column.
      throw SQLException(x.GetSQLState(), x.GetKDBError(),
                         SQLString("Value cannot be assigned to column ") + SQLString(name));
    }
    // A result of 0 means that the column's domain rejects the value just placed in row.
    if (kdb_dd_check_column(column, row) == 0)
      throw SQLException("23000", 205, SQLString("Domain contraint on column ") + SQLString(name) + SQLString(" violated"));
  }
  // Reached only when no check has thrown, so a refused value stops the update before the driver
  // sees it.
  return BindAndExec();
}
