// The cursor slots (16-20) on the query layer's cursors: the open
// generates the statement through the query layer, takes a statement handle
// of the session, prepares the text and binds the WHERE, SET and output
// values to the layer's own DB2 buffers; the execution converts the
// caller's values into them; the fetch converts a row back; break and close
// give the handle up. The dialect that the query layer writes the statement
// with is set at attach.
#include <cstring>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "general/lib/al_1/mem/al_alloc.h"

using namespace db2cli;

namespace {

constexpr const char* kFile = "db2_cursor.cpp";

// The DB2 buffer of one bound value: its column, the buffer (wide enough
// for every fixed DB2 form: dates and times bind as structures) and its
// indicator.
struct Db2Value {
  dbs_column* column = nullptr;
  std::vector<char> buffer;
  SQLLEN indicator = 0;
};

// The DB2 statement of a query-layer cursor.
struct Db2Stmt {
  Db2Session* session = nullptr;
  db2_cursor* handle = nullptr;
  std::vector<Db2Value> set, where, output;
};

int buffer_size(const dbs_column* c) {
  return c->dbms_sql_type == SQL_CHAR || c->dbms_sql_type == SQL_BINARY ? c->dbms_length : 16;
}

int refuse(int code, const char* text) {
  db2::set_errno(code);
  db2::new_message(kFile, __LINE__, "cursor");
  db2::mesg("%s", text);
  db2::flush_message(kFile, __LINE__);
  return -1;
}

// The values of a bind list (input or output entries), each with the
// column it stands for.
template <class Entry>
int make_values(const dbs_bind_list* list, std::vector<Db2Value>* out) {
  if (!list) return 0;
  const auto* e = static_cast<const Entry*>(list->entries);
  out->resize(static_cast<size_t>(list->count));
  for (int i = 0; i < list->count; ++i) {
    if (!e[i].column) return refuse(215, "A value without a column cannot be bound by the DB2 driver.");
    (*out)[i].column = e[i].column;
    (*out)[i].buffer.assign(static_cast<size_t>(buffer_size(e[i].column)), 0);
  }
  return 0;
}

int bind_inputs(Db2Stmt* st, std::vector<Db2Value>& values, int* number) {
  Db2Env* env = db2_env();
  for (Db2Value& v : values) {
    const dbs_column* c = v.column;
    const int c_type = db2_c_type(c->type, c->dbms_sql_type);
    if (c_type == -999) return -1;
    if (db2_bind_input(env->henv, st->session->conn->hdbc, st->handle->hstmt, (*number)++, c->size, 0,
                       static_cast<SQLSMALLINT>(c_type), c->dbms_sql_type, c->dbms_length, v.buffer.data(),
                       &v.indicator) != 0)
      return -1;
  }
  return 0;
}

// Statement handle, text and bindings of a cursor (again after its handle
// was taken away).
int prepare(QdbCursor* c) {
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  if (!st->session->conn) return refuse(101, "The session has no DB2 connection.");
  st->handle = open_db2_cursor(st->session, c, 0, false, 1);
  if (!st->handle) return -1;
  Db2Env* env = db2_env();
  if (db2_prepare(env->henv, st->session->conn->hdbc, st->handle->hstmt, c->text) != 0) return -1;
  int number = 1;
  if (bind_inputs(st, st->set, &number) != 0 || bind_inputs(st, st->where, &number) != 0) return -1;
  for (size_t i = 0; i < st->output.size(); ++i) {
    Db2Value& v = st->output[i];
    const dbs_column* col = v.column;
    const int c_type = db2_c_type(col->type, col->dbms_sql_type);
    if (c_type == -999) return -1;
    if (db2_bind_output(env->henv, st->session->conn->hdbc, st->handle->hstmt, static_cast<int>(i + 1),
                        static_cast<SQLSMALLINT>(c_type), col->dbms_sql_type, col->dbms_length, v.buffer.data(),
                        &v.indicator) != 0)
      return -1;
  }
  st->handle->state |= DB2C_PARAMS_BOUND | DB2C_COLS_BOUND;
  return 0;
}

int fill_inputs(const QdbBindList* list, std::vector<Db2Value>& values) {
  if (!list) return 0;
  const auto* e = static_cast<const QdbBind*>(list->entries);
  for (int i = 0; i < list->count; ++i) {
    Db2Value& v = values[static_cast<size_t>(i)];
    if (db2_fill_column(v.column, v.buffer.data(), e[i].value, e[i].range, e[i].bind_flags & DB2_BF_LIKE, true) != 0)
      return -1;
    v.indicator = v.column->dbms_sql_type == SQL_CHAR || v.column->dbms_sql_type == SQL_BINARY ? v.column->dbms_length
                                                                                               : 0;
  }
  return 0;
}

// The break owner operation: the result set given up and the handle parked
// on the break list, still the cursor's (prepared and bound) until another
// cursor takes it (the detach) or it is freed (the detach too).
int owner_break(void* owner) {
  auto* c = static_cast<QdbCursor*>(owner);
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  c->state &= ~QDB_CS_EXECUTED;
  if (!st || !st->handle || (st->handle->state & DB2C_BREAK_LIST)) return 0;
  return db2_park_handle(st->session, st->handle);
}

void owner_detach(void* owner) {
  auto* c = static_cast<QdbCursor*>(owner);
  if (auto* st = static_cast<Db2Stmt*>(c->dbms_cursor)) st->handle = nullptr;
  c->state |= QDB_CS_DETACHED;
}

int open_cursor(int32_t kind, void** out, void* record) {
  *out = nullptr;
  QdbOpenRequest request{};
  request.buffer = db2_sql_buffer();
  request.buffer_size = static_cast<int32_t>(db2_sql_buffer_size());
  if (!request.buffer) return refuse(215, "The DB2 driver is not attached.");
  QdbCursor* c = nullptr;
  int result = -1;
  DbsSession* session = nullptr;
  switch (kind) {
    case 1: {
      auto* plan = static_cast<qp_db_plan*>(record);
      if (plan->flags & QP_PLAN_TREE)
        return refuse(215, "The DB2 driver takes no query trees: the query processor evaluates these conditions.");
      session = plan->session;
      result = qdb_open_select_cursor(plan, &c, &request);
      break;
    }
    case 2: {
      auto* ins = static_cast<QdbInsertRequest*>(record);
      session = ins->table ? ins->table->session : nullptr;
      result = qdb_open_insert_cursor(ins, &c, &request);
      break;
    }
    case 3: {
      auto* up = static_cast<QdbUpdateRequest*>(record);
      if (up->options & 1) return refuse(215, "The DB2 driver takes no query trees in an update.");
      session = up->session;
      result = qdb_open_update_cursor(up, &c, &request);
      break;
    }
    case 4: {
      auto* del = static_cast<QdbDeleteRequest*>(record);
      if (del->options & 1) return refuse(215, "The DB2 driver takes no query trees in a delete.");
      session = del->session;
      result = qdb_open_delete_cursor(del, &c, &request);
      break;
    }
    default:
      return refuse(215, "Unknown cursor kind.");
  }
  if (result != 0 || !c) return -1;
  auto* st = new Db2Stmt;
  st->session = db2_session_of(session);
  c->dbms_cursor = st;
  c->text = static_cast<char*>(al_malloc(static_cast<size_t>(request.length) + 1));
  *out = c;
  if (!c->text || !st->session) {
    db2::set_errno(501);
    return -1;
  }
  std::memcpy(c->text, request.buffer, static_cast<size_t>(request.length) + 1);
  if (make_values<QdbBind>(c->set, &st->set) != 0 || make_values<QdbBind>(c->where, &st->where) != 0 ||
      make_values<dbs_out_bind>(c->output, &st->output) != 0)
    return -1;
  if (prepare(c) != 0) return -1;
  c->state |= QDB_CS_OPENED;
  return 0;
}

int close_cursor(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  if (!c) return 0;
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  if (st) {
    if (st->handle) {
      if (st->handle->state & DB2C_OPEN_LIST) remove_cursor_from_open_list(st->session, st->handle);
      if (st->handle->state & DB2C_BREAK_LIST) remove_cursor_from_break_list(st->session, st->handle);
      close_db2_cursor(st->handle, st->session);
    }
    delete st;
    c->dbms_cursor = nullptr;
  }
  al_free(c->text);
  c->text = nullptr;
  c->state = 0;
  return 0;
}

int exec_cursor(void* cursor, int32_t, int32_t* rows) {
  auto* c = static_cast<QdbCursor*>(cursor);
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  if (rows) *rows = 0;
  if (st->handle && (st->handle->state & DB2C_BREAK_LIST)) {
    // parked by a break and not taken since: back in use as it is
    if (remove_cursor_from_break_list(st->session, st->handle) != 0 ||
        put_cursor_in_open_list(st->session, st->handle) != 0)
      return -1;
  }
  if (!st->handle && prepare(c) != 0) return -1;
  if (c->state & QDB_CS_EXECUTED) {
    db2_close_stmt(db2_env()->henv, st->session->conn->hdbc, st->handle->hstmt, SQL_CLOSE);
    st->handle->state &= ~DB2C_RESULT_OPEN;
  }
  if (fill_inputs(c->set, st->set) != 0 || fill_inputs(c->where, st->where) != 0) return -1;
  if (db2_execute_until(st->session, st->handle, c->deadline) != 0) return -1;
  c->state |= QDB_CS_EXECUTED;
  c->state &= ~QDB_CS_EXHAUSTED;
  if (c->kind == 1) {
    st->handle->state |= DB2C_RESULT_OPEN;
  } else {
    SQLLEN n = 0;
    if (db2_row_count(db2_env()->henv, st->session->conn->hdbc, st->handle->hstmt, &n) != 0) return -1;
    if (rows) *rows = static_cast<int32_t>(n);
    st->session->conn->state |= DB2_CONN_DIRTY;
  }
  return 0;
}

int fetch_cursor(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  if (!st->handle || !(c->state & QDB_CS_EXECUTED) || (c->state & QDB_CS_EXHAUSTED)) {
    db2::set_errno(110);
    return -1;
  }
  const int r = db2_single_fetch(db2_env()->henv, st->session->conn->hdbc, st->handle->hstmt, 0, 0);
  if (r != 0) {
    if (db2::get_errno() == 110 || db2::get_errno() == 0) {
      c->state |= QDB_CS_EXHAUSTED;
      db2::set_errno(110);
    }
    return -1;
  }
  auto* e = static_cast<dbs_out_bind*>(c->output->entries);
  for (size_t i = 0; i < st->output.size(); ++i) {
    Db2Value& v = st->output[i];
    if (v.indicator == SQL_NULL_DATA) {
      e[i].state = 1;
      continue;
    }
    if (!e[i].target) continue;
    if (fill_DBS_type(e[i].target, v.buffer.data(), v.indicator, v.column) != 0) {
      e[i].state = 2;
      return -1;
    }
    e[i].state = 0;
  }
  return 0;
}

int break_cursor(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  if (!c || !c->dbms_cursor) return 0;
  return owner_break(c) < 0 ? -1 : 0;
}

}  // namespace

void db2_install_cursor_slots(DbsServer* server) {
  QdbDialect d;
  d.marker = "?";
  d.concat = "||";
  d.align = db2_type_align;
  d.indicator_width = static_cast<int32_t>(sizeof(SQLLEN));
  d.array_fetch = false;
  d.array_insert = false;
  d.max_array_size = db2_settings.max_array_size > 0 ? db2_settings.max_array_size : 1;
  qdb_set_dialect(d);
  db2_set_owner_ops({owner_break, owner_detach});
  DbsSlots& slot = server->slot;
  slot.open_cursor = open_cursor;
  slot.close_cursor = close_cursor;
  slot.exec_cursor = exec_cursor;
  slot.fetch_cursor = fetch_cursor;
  slot.break_cursor = break_cursor;
}
