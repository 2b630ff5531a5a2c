/*
 * Runs a DELETE or UPDATE of one table through a cursor of the DBMS layer. The constructors find
 * the dictionary and translate the condition and the SET values into query nodes; Attach opens the
 * cursor for a session, Exec moves the current parameter values into the bind entries and
 * executes, and Close or the destructor releases the cursor. Exec may run repeatedly on one
 * cursor, because the entries are updated in place. Failures leave as exceptions with the driver's
 * error number, or 215 when there is none.
 */
#include "db/lib/sql/Server/QDB/sql_etqdb.h"

#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Server/Driver/sql_server_install.h"
#include "db/lib/sql/Server/QDB/sql_qpexpr.h"

namespace {

bool Logging() { return SQLLogger::Instance().LogFlagIsSet(4) == True; }

// Points a SET entry at a bind variable's current value in the host form
// the query layer's binds carry (a 4-byte integer, a double, a text), as
// for any constant or parameter: the DBMS layer converts it for the
// column. A text longer than a text column is refused here.
void HostValue(const qp_bindvar* v, const dbs_column* c, QdbBind* e) {
  // The entry receives a pointer to the operand's value, not a copy, so the operand must stay
  // unchanged until the statement has run. The convert flag is cleared first because the entry is
  // reused and the previous value may have been of another kind.
  _qp_operand* o = v->value;
  e->bind_flags = static_cast<uint16_t>(e->bind_flags & ~QDB_BIND_CONVERT);
  const bool real = c->type == 4 || c->type == 5;
  const bool text = c->type == 6 || c->type == 8 || c->type == 9;
  switch (o->kind) {
    case QpLong:
      e->value = &o->value.lval;
      if (real) e->bind_flags = static_cast<uint16_t>(e->bind_flags | QDB_BIND_CONVERT);
      return;
    case QpDouble:
      e->value = &static_cast<qp_real*>(o->value.ptr)->value;
      if (!real && !text) e->bind_flags = static_cast<uint16_t>(e->bind_flags | QDB_BIND_CONVERT);
      return;
    case QpString:
      // A text that exactly fills its column passes: for a size of 10, ten characters are accepted
      // and eleven are refused.
      if (text && std::strlen(static_cast<const char*>(o->value.ptr)) > c->size)
        throw SQLException("22001", 205, SQLString("String value longer than its column"));
      e->value = o->value.ptr;
      return;
    default: return;
  }
}

}  // namespace

SQLETQDB::SQLETQDB(const char* className, int kind, const char* name, int company)
    : _class(className), _kind(kind), _name(name), _company(company) {
  // Cleared so that a number left by an earlier call is not reported as the reason for this
  // lookup's failure.
  dbs_errno = 0;
  _dd = SQLQDBGetDD(name, company);
  if (!_dd) {
    const int32_t code = dbs_errno ? dbs_errno : 215;
    char text[96];
    std::snprintf(text, sizeof text, "No dictionary for table %.8s, company %d", name, company);
    throw SQLExKDBError(code, SQLString(text));
  }
  _schema = std::make_unique<SQLSchemaServer>(_dd);
  _table = static_cast<qs_table*>(SQLQPAlloc(sizeof(qs_table), _pool.Id()));
  std::snprintf(_table->name, sizeof _table->name, "%.8s", name);
  std::memcpy(_table->alias, "a", 2);
  _table->dd.dd = _dd;
  _table->dd.lcompnr = _table->dd.pcompnr = static_cast<int16_t>(company);
  const int n = _schema->GetNumCols();
  // Room for at least one entry, even for a dictionary that leaves no columns.
  auto entries = std::make_unique<FetchParamEntry[]>(static_cast<size_t>(n > 0 ? n : 1));
  // Entry i describes column i of the schema, so a column number in the condition or the SET list
  // serves directly as an index into this level.
  for (int i = 0; i < n; ++i) entries[i] = FetchParamEntry{_table, i, SQLQP_NAMED, _schema->GetDBSBaseColumn(i)};
  _stack.Push(n, std::move(entries));
}

SQLETQDB::~SQLETQDB() {
  if (_cursor) dbms_close_cursor(_cursor);
}

void SQLETQDB::TranslateCondition(SQLRSSCCondPtr condition) {
  if (!condition) return;
  std::vector<SQLRSQDBFetch*> taken;
  // Fetches that the translation absorbs are collected in taken; they are passed on to this object
  // only after the whole condition has been translated.
  SQLQPContext ctx{&_stack, &_params, _pool.Id(), &taken};
  _where = createQPexprnode(condition.get(), &ctx);
  if (!_where)
    throw SQLException("QP060", 0, SQLString("Search condition contains expression that is not supported by the RDBMS"));
  SQLRSQDBFetch::TakeOver(&taken, &_params, &_adopted);
  // The condition is brought into the form of linked AND members, which Attach hands to the cursor
  // request as a bind list.
  _where = SQLQPAsAndMembers(_where, _pool.Id());
  SQLQPLink(_where, QP_NODE_AND);
}

void SQLETQDB::Unexpected(const char* operation) const {
  SQLAbort(__FILE__, __LINE__, "Unexpected message %s::%s", _class, operation);
}

void SQLETQDB::Prepare(SQLRSPrepareContext* ctx) {
  SQLRSScopeGuard guard(ctx, 0, std::make_unique<const SQLValueStore*[]>(1), nullptr);
  _params.Prepare(ctx);
}

void SQLETQDB::Attach(unsigned long sessionId) {
  auto* session = static_cast<DbsSession*>(dbs_id_to_ptr(static_cast<int32_t>(sessionId)));
  // The id stored in the session is compared as well, so an id that leads to a session with
  // another number is refused.
  if (!session || session->id != static_cast<int32_t>(sessionId)) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown session id %lu", sessionId);
    throw SQLExKDBError(505, SQLString(text));
  }
  Close();  // a second attach replaces the cursor
  _session = session;
  dbs_errno = 0;
  void* cursor = nullptr;
  int r;
  if (_kind == 4) {
    QdbDeleteRequest request{_dd, session, nullptr, reinterpret_cast<QdbBindList*>(_where), 1, nullptr, _pool.Id()};
    r = dbms_open_cursor(4, &cursor, &request);
  } else {
    // The address is taken here and not in the constructor, where the vector may still move as it
    // grows. From now on _set must not be resized, since Exec changes the entries the cursor was
    // opened with.
    _setList.entries = _set.data();
    _setList.count = static_cast<int32_t>(_set.size());
    _setList.array_size = 1;
    QdbUpdateRequest request{_dd, session, nullptr, &_setList, reinterpret_cast<QdbBindList*>(_where), 1, nullptr,
                             _pool.Id()};
    r = dbms_open_cursor(3, &cursor, &request);
  }
  if (r != 0) {
    const int32_t code = dbs_errno ? dbs_errno : 215;
    const char* what = _kind == 4 ? "SQLETQDBDelete::Prepare() failed" : "SQLETQDBUpdate::Attach() failed";
    if (Logging()) SQLLogger::Instance() << what << endl;
    throw SQLExKDBError(code, SQLString(what));
  }
  // Set only after a successful open; after a failure it stays null, and Exec then reports 215.
  _cursor = cursor;
}

void SQLETQDB::SetTimeOut(int32_t deadline) {
  _deadline = deadline;
  // The deadline reaches only a cursor that is already open, so Attach comes first; 0 or less is
  // not passed on.
  if (_cursor && deadline > 0) qdb_set_cursor_deadline(static_cast<QdbCursor*>(_cursor), deadline);
}

int SQLETQDB::Exec() {
  if (Logging()) {
    SQLLogger::Instance() << "Parameters: ";
    _params.Log();
  }
  // Must come before the loop, which reads the operands that SetValues fills.
  _params.SetValues();
  for (size_t i = 0; i < _set.size(); ++i) {
    QdbBind& e = _set[i];
    const qp_bindvar* v = _setValues[i];
    // The null flag is set or cleared on every run, so a null of one execution does not carry over
    // to the next.
    if (v->value->kind == QpNullValue) {
      e.bind_flags = static_cast<uint16_t>(e.bind_flags | QDB_BIND_NULL);
    } else {
      e.bind_flags = static_cast<uint16_t>(e.bind_flags & ~QDB_BIND_NULL);
      HostValue(v, e.column, &e);
    }
  }
  const char* what = _kind == 4 ? "SQLETQDBDelete::Exec() failed" : "SQLETQDBUpdate::Exec() failed";
  if (!_cursor) throw SQLExKDBError(215, SQLString(what));
  int32_t rows = 0;
  dbs_errno = 0;
  if (dbms_exec_cursor(_cursor, _kind, _session, 0, &rows) != 0) {
    // Error 111 counts as no rows affected: the number is cleared and the statement succeeds with
    // 0.
    if (dbs_errno == 111) {
      dbs_errno = 0;
      return 0;
    }
    const int32_t code = dbs_errno ? dbs_errno : 215;
    if (Logging()) SQLLogger::Instance() << what << endl;
    throw SQLExKDBError(code, SQLString(what));
  }
  return rows;
}

void SQLETQDB::Close() {
  if (_cursor) dbms_close_cursor(_cursor);
  // Null makes a second Close harmless and keeps the destructor from closing the cursor again.
  _cursor = nullptr;
}

void SQLETQDB::Log() {
  SQLLogger& log = SQLLogger::Instance();
  log << (_kind == 4 ? "SQLETQDBDelete(" : "SQLETQDBUpdate(") << endl << ")";
}

SQLETQDBDelete::SQLETQDBDelete(const char* name, int company, SQLRSSCCondPtr condition)
    : SQLETQDB("SQLETQDBDelete", 4, name, company) {
  TranslateCondition(std::move(condition));
}

SQLETQDBUpdate::SQLETQDBUpdate(const char* name, int company, std::unique_ptr<intList> columns,
                               SQLRSSCExprList values, SQLRSSCCondPtr condition)
    : SQLETQDB("SQLETQDBUpdate", 3, name, company) {
  SQLQPContext ctx{&_stack, &_params, _pool.Id()};
  size_t i = 0;
  for (const auto* e = columns ? columns->Head() : nullptr; e; e = e->next, ++i) {
    // The i-th column takes the i-th value, so a column without a value, or a number outside the
    // schema, stops the driver.
    if (i >= values.size() || e->element < 0 || e->element >= _schema->GetNumCols())
      SQLAbort(__FILE__, __LINE__, "Unexpected message SQLETQDBUpdate: assignment %d", static_cast<int>(i));
    _qp_operand* o = createQPoperand(values[i].get(), &ctx);
    // Only a value that becomes a single bind variable can be assigned, because Exec fills each
    // SET entry from one operand.
    if (!o || o->kind != BindVar)
      throw SQLException("QP060", 0, SQLString("Assigned value contains expression that is not supported by the RDBMS"));
    auto* bv = static_cast<qp_bindvar*>(o->value.ptr);
    const dbs_column* column = _schema->GetDBSBaseColumn(e->element);
    auto* record = static_cast<qp_column*>(SQLQPAlloc(sizeof(qp_column), _pool.Id()));
    record->table = _table;
    record->column = column;
    bv->column = record;
    bv->bind_flags = static_cast<uint16_t>((bv->bind_flags | 0x1) & ~0x2);
    QdbBind entry{};
    entry.column = const_cast<dbs_column*>(column);
    entry.bind_flags = QDB_BIND_COLUMN | QDB_BIND_FILLED;
    if (column->type == 6 || column->type == 8 || column->type == 9) entry.bind_flags |= QDB_BIND_TEXT;
    entry.word4 = column->type;
    entry.word5 = column->size;
    // The two lists grow together: Exec relies on _setValues[i] belonging to _set[i].
    _set.push_back(entry);
    _setValues.push_back(bv);
  }
  TranslateCondition(std::move(condition));
}
