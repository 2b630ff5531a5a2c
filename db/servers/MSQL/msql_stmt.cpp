// The cursor slots (16-20) of the SQL Server layer on the query layer's
// cursors: the open sets up the hints of a select, lets the query layer
// generate the statement into the server's statement buffer, keeps a copy
// of the text, gives the cursor a statement handle of the session and
// prepares it, binding the SET, WHERE and output values to ODBC buffers of
// the cursor (one row each, or the rows of an array fetch or insert). The
// execute converts the current values into them (or only buffers an
// insert row), the fetch converts the fetched rows back into the caller's
// row or into the bound columns of a query tree.
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/MSQL/msql_cursor.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_query.h"
#include "db/servers/MSQL/msql_setup.h"
#include "db/servers/common/dbms_keys.h"
#include "db/servers/common/dbms_profile.h"
#include "db/servers/common/dbms_values.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/hal/hal.h"

using namespace msqlodbc;

namespace {

constexpr const char* kFile = "msql_stmt.cpp";

unsigned long addr(const void* p) { return reinterpret_cast<unsigned long>(p); }

int internal(const char* what) {
  drvhook::set_errno(215);
  dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, what);
  return -1;
}

// The ODBC buffers of one bound value: its column (a dictionary column or
// the "Special" descriptor of its type), the distance of two rows (the one
// the ODBC driver steps by in column-wise arrays) and one indicator a row.
struct MsqlValue {
  const dbs_column* column;
  dbs_column special;
  int32_t stride;
  char* buffer;
  SQLLEN* ind;
};

// The cursor's value buffers, from its pool.
struct MsqlValues {
  int32_t own_pool;  // the pool made for a statement of the framework's, freed at its close
  int32_t nset, nwhere, nout;
  MsqlValue* set;
  MsqlValue* where;
  MsqlValue* out;
  uint32_t* out_flags;
  int32_t insert_rows, fetch_rows;
  bool one_row;  // a select, update or delete by every column of a unique index: one row at most
  qp_db_plan* plan;  // a tree select: its bound columns take the rows
  SQLULEN processed;
  SQLUSMALLINT* status;  // an array insert: the status of each row of its last set
};

MsqlValues* values_of(const QdbCursor* c) { return static_cast<MsqlValues*>(c->dbms_values); }
MsqlSession* session_of(const QdbCursor* c) {
  return c->session ? static_cast<MsqlSession*>(c->session->dbms_private) : nullptr;
}
msql_cursor* handle_of(const QdbCursor* c) { return static_cast<msql_cursor*>(c->dbms_cursor); }
MsqlEnv* env() { return msql_server_info()->env; }

// The first row (from 1) of a parameter set of `rows` rows whose status
// is a failure; 0 when none is.
int first_failed_row(const SQLUSMALLINT* status, int rows) {
  if (status)
    for (int i = 0; i < rows; ++i)
      if (status[i] == SQL_PARAM_ERROR) return i + 1;
  return 0;
}

void* take(int32_t pool, size_t size) {
  return mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_ZERO | MAL_TRACKED, pool, nullptr);
}

bool fixed_c_type(int c_type, int32_t* width) {
  switch (c_type) {
    case SQL_C_LONG: *width = 4; return true;
    case SQL_C_FLOAT: *width = 4; return true;
    case SQL_C_SHORT: *width = 2; return true;
    case SQL_C_TINYINT: *width = 1; return true;
    case SQL_C_DOUBLE: *width = 8; return true;
    case SQL_C_DATE: *width = static_cast<int32_t>(sizeof(DATE_STRUCT)); return true;
    case SQL_C_TIMESTAMP: *width = static_cast<int32_t>(sizeof(TIMESTAMP_STRUCT)); return true;
    default: return false;
  }
}

// The row distance of a value as its bind declares it: a fixed C type's
// width, else the buffer length the bind passes (input and output differ
// for the variable kinds).
int stride_of(const dbs_column* c, bool input) {
  int32_t w = 0;
  if (fixed_c_type(msql_c_type(c->type, c->dbms_sql_type), &w)) return w;
  if (c->dbms_sql_type == SQL_VARCHAR || c->dbms_sql_type == SQL_VARBINARY)
    return input ? c->dbms_length - 4 : (c->dbms_sql_type == SQL_VARCHAR ? c->dbms_length - 3 : c->dbms_length);
  return c->dbms_length;
}

int make_value(int32_t pool, MsqlValue* v, const dbs_column* column, int type, int size, int rows, bool input) {
  if (!column) {
    std::snprintf(v->special.name, sizeof v->special.name, "%s", "Special");
    v->special.type = static_cast<uint8_t>(type);
    v->special.size = static_cast<uint16_t>(size > 0 ? size : 1);
    if (map_db_type(v->special.type, v->special.size, &v->special.dbms_sql_type, &v->special.dbms_length) != 0)
      return -1;
    column = &v->special;
  }
  v->column = column;
  if (msql_c_type(column->type, column->dbms_sql_type) == -999) return -1;
  v->stride = stride_of(column, input);
  if (v->stride <= 0) return internal("stride");
  // a whole DBMS column fits each row even where the stride is shorter
  const size_t last = static_cast<size_t>(column->dbms_length > v->stride ? column->dbms_length : v->stride);
  v->buffer = static_cast<char*>(take(pool, static_cast<size_t>(v->stride) * static_cast<size_t>(rows - 1) + last + 8));
  v->ind = static_cast<SQLLEN*>(take(pool, sizeof(SQLLEN) * static_cast<size_t>(rows)));
  if (!v->buffer || !v->ind) {
    drvhook::set_errno(501);
    return -1;
  }
  return 0;
}

int make_inputs(int32_t pool, const QdbBindList* list, int rows, MsqlValue** out, int32_t* count) {
  *count = list ? list->count : 0;
  if (*count <= 0) return 0;
  *out = static_cast<MsqlValue*>(take(pool, sizeof(MsqlValue) * static_cast<size_t>(*count)));
  if (!*out) {
    drvhook::set_errno(501);
    return -1;
  }
  const auto* e = static_cast<const QdbBind*>(list->entries);
  for (int i = 0; i < *count; ++i) {
    const dbs_column* c = (e[i].bind_flags & QDB_BIND_COLUMN) ? e[i].column : nullptr;
    if (make_value(pool, &(*out)[i], c, e[i].word4, e[i].word5, rows, true) != 0) return -1;
  }
  return 0;
}

// An aggregate over the whole set: SQL Server answers a set without rows
// with one row of nulls, which ends the set; in a grouped query a null
// aggregate is its group's value.
bool aggregate_output(const qp_db_plan* plan, int i) {
  return plan && plan->columns && plan->columns[i] && (plan->columns[i]->code & QPC_FUNC_MASK) != 0 &&
         plan->group_count == 0;
}

int make_outputs(int32_t pool, MsqlValues* v, const dbs_bind_list* list, int rows) {
  v->nout = list ? list->count : 0;
  if (v->nout <= 0) return 0;
  v->out = static_cast<MsqlValue*>(take(pool, sizeof(MsqlValue) * static_cast<size_t>(v->nout)));
  v->out_flags = static_cast<uint32_t*>(take(pool, sizeof(uint32_t) * static_cast<size_t>(v->nout)));
  if (!v->out || !v->out_flags) {
    drvhook::set_errno(501);
    return -1;
  }
  const auto* e = static_cast<const dbs_out_bind*>(list->entries);
  for (int i = 0; i < v->nout; ++i) {
    if (make_value(pool, &v->out[i], e[i].column, e[i].type, e[i].size, rows, false) != 0) return -1;
    v->out_flags[i] = (e[i].column ? uint32_t{MSQL_OUT_COLUMN} : 0u) |
                      (aggregate_output(v->plan, i) ? uint32_t{MSQL_OUT_AGGREGATE} : 0u);
  }
  return 0;
}

// ---- binds

int bind_input_table(QdbCursor* c, msql_cursor* h, MsqlValue* values, int count, int* number) {
  drvhook::debug("\nmsql_bind_input_table.");
  MsqlSession* s = session_of(c);
  const int first = *number;
  for (int i = count - 1; i >= 0; --i) {
    MsqlValue& v = values[i];
    if (msql_bind_input(env(), &s->conn, h->hstmt, first + i, v.buffer, v.column, v.ind) != 0) {
      dbms_begin_error(kFile, __LINE__, "MSQL Error");
      drvhook::mesg("\nError during bind nr %d col %s.", first, v.column->name);
      msql_log_fatal_sql(c->text);
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
  }
  *number += count;
  drvhook::debug("\nmsql_bind_input_table done.");
  return 0;
}

int bind_output_table(QdbCursor* c, msql_cursor* h, MsqlValues* vals) {
  drvhook::debug("\nmsql_bind_output_table.");
  MsqlSession* s = session_of(c);
  int counter = 1;
  for (int i = vals->nout - 1; i >= 0; --i, ++counter) {
    MsqlValue& v = vals->out[i];
    const dbs_column* col = v.column;
    if (col->dbms_sql_type == SQL_CHAR || col->dbms_sql_type == SQL_BINARY) v.ind[0] = col->dbms_length - 1;
    else if (col->dbms_sql_type == SQL_VARCHAR || col->dbms_sql_type == SQL_VARBINARY) v.ind[0] = col->dbms_length - 5;
    if (msql_bind_output(col, env(), &s->conn, h->hstmt, i + 1, v.buffer, v.ind) != 0) {
      dbms_begin_error(kFile, __LINE__, "MSQL Error");
      drvhook::mesg("\nError during msql_bind_col nr %d col %s.", counter, col->name);
      msql_log_fatal_sql(c->text);
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
  }
  drvhook::debug("\nmsql_bind_output_table done.");
  return 0;
}

// ---- input values

// The value and conversion flags of entry `i` of a WHERE (`where`) or SET
// list: the framework's values and the columns of rows read before are in
// the stored form, the query processor's constants and parameters native
// (a 4-byte integer, a double or a zero-terminated text).
dbs_in_bind current_value(const QdbCursor* c, const QdbBind& e, int i, bool where) {
  dbs_in_bind b = e;
  const uint16_t keep = e.bind_flags & (QDB_BIND_COLUMN | QDB_BIND_LIKE | QDB_BIND_NULL);
  b.bind_flags = keep;
  if (!(e.bind_flags & QDB_BIND_FILLED) || (e.bind_flags & QDB_BIND_NULL)) return b;
  const bool real = b.column && (b.column->type == DBS_T_FLOAT || b.column->type == DBS_T_DOUBLE);
  const _qp_operand* o = where && c->operands && i < c->n_operands ? c->operands[i] : nullptr;
  int kind = 0;
  if (o && o->kind == BindVar) {
    const auto* bv = static_cast<const qp_bindvar*>(o->value.ptr);
    const _qp_operand* v = bv ? bv->value : nullptr;
    if ((e.bind_flags & QDB_BIND_COLUMN) && v && v->kind == QpColumn) {
      b.value = bv->column && bv->column->bind ? bv->column->bind->value : nullptr;
      return b;
    }
    kind = v ? v->kind : QpNullValue;
    switch (kind) {
      case QpLong: b.value = const_cast<int32_t*>(&v->value.lval); break;
      case QpDouble: b.value = &static_cast<qp_real*>(v->value.ptr)->value; break;
      case QpString: b.value = v->value.ptr; break;
      case QpNullValue: b.bind_flags |= MSQL_BF_NULL; return b;
      default: return b;
    }
  } else {
    // a member of a fixed value set: typed by the set's column
    kind = e.word4 == DBS_T_STRING || e.word4 == DBS_T_RAW || e.word4 == DBS_T_TSTRING ? QpString
           : e.word4 == DBS_T_FLOAT || e.word4 == DBS_T_DOUBLE                         ? QpDouble
                                                                                       : QpLong;
  }
  b.bind_flags |= MSQL_BF_NATIVE;
  if (kind == QpLong && real) b.bind_flags |= MSQL_BF_NATIVE_INT;
  if (kind == QpDouble && !real) b.bind_flags |= MSQL_BF_NATIVE_DOUBLE;
  return b;
}

int convert_inputs(const QdbCursor* c, const QdbBindList* list, MsqlValue* values, bool where, int row) {
  const auto* e = static_cast<const QdbBind*>(list->entries);
  for (int i = 0; i < list->count; ++i) {
    const dbs_in_bind b = current_value(c, e[i], i, where);
    MsqlValue& v = values[i];
    if (msql_convert_input_bind(&b, v.buffer + static_cast<size_t>(row) * static_cast<size_t>(v.stride), &v.ind[row]) !=
        0) {
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
  }
  return 0;
}

void log_inputs(const char* title, const MsqlValue* values, int count, int row) {
  if (!(dbs_log_mode() & 0x40) || count <= 0) return;
  std::vector<const dbs_column*> columns(static_cast<size_t>(count));
  std::vector<const void*> buffers(static_cast<size_t>(count));
  std::vector<SQLLEN> inds(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    columns[static_cast<size_t>(i)] = values[i].column;
    buffers[static_cast<size_t>(i)] = values[i].buffer + static_cast<size_t>(row) * static_cast<size_t>(values[i].stride);
    inds[static_cast<size_t>(i)] = values[i].ind[row];
  }
  msql_log_bind_values(title, columns.data(), buffers.data(), inds.data(), count);
}

// ---- output values

// A stored number of `from` re-encoded as `to` (an aggregate's result typed
// otherwise by the query processor).
int recode_number(int from, const unsigned char* in, int to, unsigned char* out) {
  double d = 0;
  switch (from) {
    case DBS_T_CHAR: d = in[0]; break;
    case DBS_T_SHORT: d = dbms_get_be16(in); break;
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME: d = dbms_get_be32(in); break;
    case DBS_T_FLOAT: d = float_out(in); break;
    case DBS_T_DOUBLE: d = double_out(in); break;
    default: return -1;
  }
  switch (to) {
    case DBS_T_CHAR: out[0] = static_cast<unsigned char>(static_cast<int64_t>(d)); return 0;
    case DBS_T_SHORT: dbms_put_be16(out, static_cast<int16_t>(static_cast<int64_t>(d))); return 0;
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME: dbms_put_be32(out, static_cast<int32_t>(static_cast<int64_t>(d))); return 0;
    case DBS_T_FLOAT: float_in(d, out); return 0;
    case DBS_T_DOUBLE: double_in(d, out); return 0;
    default: return -1;
  }
}

// Row `row` of the fetch buffers into the caller's row or the bound columns
// of a tree: 0, 1 for the null of an aggregate over the whole set, -1.
int convert_output_row(QdbCursor* c, MsqlValues* vals, int row) {
  auto* e = static_cast<dbs_out_bind*>(c->output->entries);
  if (dbs_log_mode() & 0x40) {
    std::vector<const dbs_column*> columns(static_cast<size_t>(vals->nout));
    std::vector<const void*> buffers(static_cast<size_t>(vals->nout));
    std::vector<SQLLEN> inds(static_cast<size_t>(vals->nout));
    for (int i = 0; i < vals->nout; ++i) {
      columns[static_cast<size_t>(i)] = vals->out[i].column;
      buffers[static_cast<size_t>(i)] = vals->out[i].buffer + static_cast<size_t>(row) * static_cast<size_t>(vals->out[i].stride);
      inds[static_cast<size_t>(i)] = vals->out[i].ind[row];
    }
    msql_log_output_row("DBMS Output Row", columns.data(), vals->out_flags, buffers.data(), inds.data(), vals->nout);
  }
  MsqlVssShift shift;
  unsigned char scratch[64];
  for (int i = 0; i < vals->nout; ++i) {
    MsqlValue& v = vals->out[i];
    const char* source = v.buffer + static_cast<size_t>(row) * static_cast<size_t>(v.stride);
    qp_bound_col* b = vals->plan && vals->plan->columns[i] ? vals->plan->columns[i]->bind : nullptr;
    auto* dest = static_cast<unsigned char*>(e[i].target);
    bool recode = false;
    if (!dest && b) {
      dest = b->value;
      recode = b->type != v.column->type && v.column->size <= static_cast<int>(sizeof scratch) &&
               v.column->type != DBS_T_STRING && v.column->type != DBS_T_RAW && v.column->type != DBS_T_TSTRING;
    }
    if (!dest) {
      if (v.ind[row] == SQL_NULL_DATA && (vals->out_flags[i] & MSQL_OUT_AGGREGATE)) return 1;
      continue;
    }
    const int r = msql_convert_output_column(&e[i], vals->out_flags[i], recode ? scratch : dest, source, v.ind[row], &shift);
    if (r < 0) {
      e[i].state = DBS_OUT_ERROR;
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
    if (b) b->state = e[i].state == DBS_OUT_NULL ? 1 : 3;
    if (r == 1) return 1;
    if (recode && e[i].state != DBS_OUT_NULL && recode_number(v.column->type, scratch, b->type, dest) != 0)
      return internal("recode");
  }
  return 0;
}

// The seconds left before the cursor's deadline: 0 none (no deadline or no
// clock), -1 passed.
int seconds_left(const QdbCursor* c) {
  if (!c->deadline) return 0;
  HalClock now{};
  if (HAL_getclock(&now) != 0) return 0;
  const int64_t left = static_cast<int64_t>(c->deadline) - now.seconds;
  return left > 0 ? static_cast<int>(left) : -1;
}

// The seconds left of the cursor's deadline as the handle's query timeout;
// a handle whose cursor has no deadline (any more) waits without one.
int apply_deadline(QdbCursor* c, msql_cursor* h) {
  const int left = seconds_left(c);
  if (left < 0) {
    drvhook::set_errno(313);
    return -1;
  }
  if (left == h->timeout) return 0;
  if (msql_set_stmt_attr(env(), &session_of(c)->conn, h->hstmt, SQL_ATTR_QUERY_TIMEOUT, left,
                         MSQL_CALL_QUERY_TIMEOUT) != 0)
    return -1;
  h->timeout = left;
  return 0;
}

// The end of a cursor's rows: 110, the set exhausted, and the next step of
// an iteration asked for. -1, or what the iteration answers.
int end_of_set(QdbCursor* c) {
  drvhook::set_errno(110);
  c->state |= QDB_CS_BREAK | QDB_CS_EXHAUSTED;
  c->bind_position = 0;
  c->rows_in_buffer = 0;
  const int r = qdb_iter_step(c, 2);
  return r > 0 ? -1 : r;
}

// ---- slots

int open_slot(int32_t kind, void** out, void* record) {
  QdbCursor* c = nullptr;
  const int r = msql_open_cursor(kind, record, &c);
  *out = c;
  return r;
}
int close_slot(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  if (!c) return 0;
  MsqlValues* v = values_of(c);
  const int32_t own = v ? v->own_pool : 0;
  const int r = msql_close_cursor(c);
  if (own > 0) mal_free_id(own);  // the cursor went with its pool
  return r;
}
int exec_slot(void* cursor, int32_t mode, int32_t* rows) { return msql_exec_cursor(static_cast<QdbCursor*>(cursor), mode, rows); }
int fetch_slot(void* cursor) { return msql_fetch_cursor(static_cast<QdbCursor*>(cursor)); }
int break_slot(void* cursor) { return msql_break_cursor(static_cast<QdbCursor*>(cursor)); }

}  // namespace

int msql_prepare_cursor(QdbCursor* c) {
  drvhook::debug("\nmsql_prepare_cursor: %#lx", addr(c));
  msql_cursor* h = handle_of(c);
  MsqlSession* s = session_of(c);
  MsqlValues* vals = values_of(c);
  h->state &= ~MSQLC_RESULT_OPEN;
  // A select, update or delete of one row at most tells the ODBC driver so
  // (ROWS_AT_MOST 1): it then reads the row without a cursor to declare and
  // close, and sends the statement with its savepoint in one exchange. A
  // handle taken from another cursor gets its new owner's value.
  const SQLULEN at_most = vals->one_row ? 1 : 0;
  if (h->rows_at_most != at_most) {
    if (msql_set_stmt_attr(env(), &s->conn, h->hstmt, SQL_ATTR_ROWS_AT_MOST, static_cast<intptr_t>(at_most),
                           MSQL_CALL_ROWS_AT_MOST) != 0)
      return -1;
    h->rows_at_most = at_most;
  }
  const int timer = dbms_profile_begin();
  const int prepared = msql_prepare(env(), &s->conn, h->hstmt, c->text);
  dbms_profile_end(timer, c->text, "parse");
  if (prepared != 0) {
    if (drvhook::get_errno() >= 1000) {
      msql_log_fatal_sql(c->text);
      dbms_end_error(kFile, __LINE__);
    }
    return -1;
  }
  int number = 1;
  if ((c->plan & QDB_PLAN_SET) && bind_input_table(c, h, vals->set, vals->nset, &number) != 0) return -1;
  if ((c->plan & QDB_PLAN_WHERE) && bind_input_table(c, h, vals->where, vals->nwhere, &number) != 0) return -1;
  if ((c->plan & QDB_PLAN_OUTPUT) && bind_output_table(c, h, vals) != 0) return -1;
  drvhook::debug("\nmsql_prepare_cursor done.");
  return 0;
}

int msql_reopen_cursor(QdbCursor* c) {
  MsqlSession* s = session_of(c);
  msql_cursor* h = open_msql_cursor(s, c);
  if (!h) return -1;
  h->owner = c;
  c->dbms_cursor = h;
  if (msql_prepare_cursor(c) != 0) {
    const int32_t code = drvhook::get_errno();
    close_msql_cursor(h, s, false);
    drvhook::set_errno(code);
    return -1;
  }
  return 0;
}

int msql_open_cursor(int32_t kind, void* record, QdbCursor** out) {
  drvhook::debug("\nmsql_open_cursor ");
  *out = nullptr;
  if (!msql_sql_buffer()) {
    drvhook::set_errno(215);
    return internal("msql_open_cursor: not attached");
  }
  QdbOpenRequest request{};
  request.buffer = msql_sql_buffer();
  request.buffer_size = msql_sql_buffer_size();
  QdbCursor* c = nullptr;
  int result = -1;
  int32_t own = 0;
  // A statement of the framework's row actions comes without a pool: the
  // cursor gets one of its own, freed at its close.
  auto pool_of = [&own](intptr_t* pool) {
    if (*pool <= 0) *pool = own = mal_reserve_id(0, 1024);
    return static_cast<int32_t>(*pool);
  };
  int32_t pool = 0;
  bool locks = false, one_row = false;
  qp_db_plan* tree = nullptr;
  switch (kind) {
    case 1: {
      auto* plan = static_cast<qp_db_plan*>(record);
      pool = pool_of(&plan->result_pool);
      locks = (plan->flags & QP_PLAN_LOCK) != 0;
      if (msql_setup_hints(plan, 1) != 0) {
        drvhook::debug("\nCouldn't get hints set up");
        if (own > 0) mal_free_id(own);
        return -1;
      }
      if (plan->flags & QP_PLAN_TREE) {
        tree = plan;
      } else {
        auto** words = reinterpret_cast<void**>(plan);
        one_row = dbms_unique_key_select(static_cast<const dbs_dd*>(words[DBS_SEL_DD]),
                                         static_cast<const dbs_bind_list*>(words[DBS_SEL_KEYS]));
      }
      result = qdb_open_select_cursor(plan, &c, &request);
      plan->dbms_hints = nullptr;  // the hint record lives no longer than the open
      break;
    }
    case 2: {
      auto* ins = static_cast<QdbInsertRequest*>(record);
      pool = pool_of(&ins->pool);
      result = qdb_open_insert_cursor(ins, &c, &request);
      break;
    }
    case 3: {
      auto* up = static_cast<QdbUpdateRequest*>(record);
      pool = pool_of(&up->pool);
      one_row = dbms_unique_key_select(up->dd, up->keys);
      result = qdb_open_update_cursor(up, &c, &request);
      break;
    }
    case 4: {
      auto* del = static_cast<QdbDeleteRequest*>(record);
      pool = pool_of(&del->pool);
      one_row = dbms_unique_key_select(del->dd, del->keys);
      result = qdb_open_delete_cursor(del, &c, &request);
      break;
    }
    default:
      drvhook::set_errno(215);
      dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_DEC, static_cast<int>(kind));
      return -1;
  }
  if (result != 0 || !c) {
    const int32_t code = drvhook::get_errno();
    if (own > 0) mal_free_id(own);
    drvhook::set_errno(code);
    return -1;
  }
  c->dbms_options = locks ? MSQL_LOCK_FLAG : 0;
  auto* vals = static_cast<MsqlValues*>(take(pool, sizeof(MsqlValues)));
  c->text = static_cast<char*>(take(pool, static_cast<size_t>(request.length) + 1));
  auto give_up = [&]() {
    const int32_t code = drvhook::get_errno();
    c->dbms_values = nullptr;
    if (own > 0) mal_free_id(own);
    drvhook::set_errno(code);
    return -1;
  };
  if (!vals || !c->text || !session_of(c)) {
    drvhook::set_errno(vals && c->text ? 215 : 501);
    return give_up();
  }
  std::memcpy(c->text, request.buffer, static_cast<size_t>(request.length));
  c->text[request.length] = 0;
  c->dbms_values = vals;
  vals->own_pool = own;
  vals->plan = tree;
  vals->one_row = one_row;
  vals->fetch_rows = (c->plan & QDB_PLAN_OUTPUT) && c->array_size > 1 ? c->array_size : 1;
  vals->insert_rows = (c->plan & QDB_PLAN_ARRAY_INSERT) && c->set_buffers.array_size > 1 ? c->set_buffers.array_size : 1;
  if (vals->insert_rows > 1) {
    const size_t rows = static_cast<size_t>(vals->insert_rows);
    vals->status = static_cast<SQLUSMALLINT*>(take(pool, sizeof(SQLUSMALLINT) * rows));
    if (!vals->status) {
      drvhook::set_errno(501);
      return give_up();
    }
  }
  if (((c->plan & QDB_PLAN_SET) && make_inputs(pool, c->set, vals->insert_rows, &vals->set, &vals->nset) != 0) ||
      ((c->plan & QDB_PLAN_WHERE) && make_inputs(pool, c->where, 1, &vals->where, &vals->nwhere) != 0) ||
      ((c->plan & QDB_PLAN_OUTPUT) && make_outputs(pool, vals, c->output, vals->fetch_rows) != 0))
    return give_up();
  if (msql_reopen_cursor(c) != 0) return give_up();
  c->state |= QDB_CS_OPENED;
  drvhook::debug("\nmsql_open_cursor : id %#lx", addr(c));
  *out = c;
  return 0;
}

int msql_exec_cursor(QdbCursor* c, int32_t mode, int32_t* rows) {
  drvhook::debug("\nmsql_exec_cursor %#lx", addr(c));
  if (rows) *rows = 0;
  drvhook::set_errno(0);
  if (!c || !(c->state & QDB_CS_OPENED) || !values_of(c)) {
    drvhook::debug("\nCursor not opened before execute.");
    return internal("msql_exec_cursor");
  }
  c->rows_in_buffer = 0;
  if ((c->state & QDB_CS_BREAK) && msql_break_cursor(c) != 0) return -1;
  MsqlSession* s = session_of(c);
  if (c->state & QDB_CS_BROKEN) {
    if ((c->state & QDB_CS_DETACHED) || !handle_of(c)) {
      drvhook::debug("\nCursor detached: re-opening.");
      if (msql_reopen_cursor(c) != 0) {
        drvhook::debug("\nRe-open detached cursor failed.");
        return -1;
      }
      c->state &= ~QDB_CS_DETACHED;
    } else {
      drvhook::debug("\nTaking cursor from break list.");
      if (remove_cursor_from_break_list(s, handle_of(c)) != 0) return -1;
    }
    c->state &= ~QDB_CS_BROKEN;
  } else if (!handle_of(c)) {
    // given up without a break (its handle closed with its session's list)
    if (msql_reopen_cursor(c) != 0) return -1;
    c->state &= ~QDB_CS_DETACHED;
  }
  msql_cursor* h = handle_of(c);
  MsqlValues* vals = values_of(c);
  if (h->state & MSQLC_RESULT_OPEN) {
    h->state &= ~MSQLC_RESULT_OPEN;
    if (msql_free_stmt(env(), &s->conn, h->hstmt, SQL_CLOSE) != 0) return -1;
  }
  const bool flush_only = (mode & 0x8) != 0;
  const int bind_pos = c->kind == 2 ? c->bind_position : 0;
  int to_do = 0;
  bool execute = true;
  if (flush_only) {
    to_do = bind_pos;
    execute = to_do > 0;
  } else {
    to_do = bind_pos + 1;
    if (c->plan & QDB_PLAN_SET) {
      dbs_log_title_list(c->set, "QPS Input Row");
      // a row that cannot be converted is refused alone: the rows
      // buffered before it keep their places and go with the next flush
      if (convert_inputs(c, c->set, vals->set, false, bind_pos) != 0) return -1;
      log_inputs("DBMS Update Input", vals->set, vals->nset, bind_pos);
      if (c->kind == 2 && bind_pos < vals->insert_rows - 1 && (mode & 0x1) && !(mode & 0x6)) {
        c->bind_position = bind_pos + 1;
        execute = false;
      }
    }
    if (execute && (c->plan & QDB_PLAN_WHERE)) {
      if (c->operands) qdb_tree_mark_columns(c->operands, c->where);
      dbs_log_title_list(c->where, "QPS Input Row");
      if (convert_inputs(c, c->where, vals->where, true, 0) != 0) return -1;
      log_inputs("DBMS Where Input", vals->where, vals->nwhere, 0);
    }
  }
  drvhook::debug("\nmsql_exec_cursor(): flush_only = %d, rows_to_do = %d, bind_pos = %d, do_execute = %d",
                 flush_only ? 1 : 0, to_do, bind_pos, execute ? 1 : 0);
  if (!execute) {
    drvhook::debug(to_do > 0 ? "\nRow buffered for array insert." : "\nNo rows in buffer.");
    return 0;
  }
  drvhook::debug("\n\nSQL> %s\n", c->text);
  // every execute sends exactly the rows it has: an array insert its
  // buffered rows counted into its own values, anything else one row
  const bool param_set = c->kind == 2 && vals->insert_rows > 1;
  vals->processed = 0;
  if (set_param_set(s, h, param_set ? static_cast<SQLULEN>(to_do) : 1, param_set ? &vals->processed : nullptr,
                    param_set ? vals->status : nullptr) != 0) {
    c->bind_position = 0;
    if (drvhook::get_errno() >= 1000) {
      msql_log_fatal_sql(c->text);
      dbms_end_error(kFile, __LINE__);
    }
    return -1;
  }
  if (c->kind == 1 && apply_deadline(c, h) != 0) return -1;
  c->bind_position = 0;
  SQLLEN count = 0;
  const int timer = dbms_profile_begin();
  int r = msql_execute(env(), &s->conn, h->hstmt, &count);
  dbms_profile_end(timer, c->text, "multi_exec");
  h->state |= MSQLC_RESULT_OPEN;
  if (c->kind == 1 && r == 0) c->rows_in_buffer = static_cast<int32_t>(h->fetched);
  if (rows && count > 0) *rows += static_cast<int32_t>(count);
  if (r != 0) {
    int32_t code = drvhook::get_errno();
    if (code == 100 && c->kind == 2 && flush_only) {
      code = 0;
    } else if (c->kind == 1 && code == 110) {
      code = 0;
      c->rows_in_buffer = 0;
    } else if (c->kind == 1 && code == 107) {
      h->state &= ~MSQLC_RESULT_OPEN;
      msql_free_stmt_quiet(h->hstmt, SQL_CLOSE);
    }
    if (code != 0) {
      if (code >= 1000) {
        if (c->kind == 2 && to_do > 1) {
          // the failure is the set's, not the row that filled it: how many
          // of its rows went in, and the first that did not
          const int went_in = static_cast<int>(std::min<SQLLEN>(std::max<SQLLEN>(count, 0), to_do));
          dbms_begin_error(kFile, __LINE__, "MSQL Error");
          drvhook::mesg("\nArray insert of %d rows failed: %d went in, %d did not.", to_do, went_in,
                        to_do - went_in);
          const int first = first_failed_row(vals->status, to_do);
          if (first > 0) drvhook::mesg("\nRow %d of the set is the first that failed.", first);
        }
        msql_log_fatal_sql(c->text);
        dbms_end_error(kFile, __LINE__);
      }
      if (c->kind != 1 && code == 110) code = 111;
      drvhook::set_errno(code);
      return -1;
    }
    drvhook::set_errno(0);
  }
  if (c->kind != 1 && count == 0 && (c->kind == 3 || c->kind == 4)) {
    // an update or delete that found no row
    drvhook::set_errno(111);
    return -1;
  }
  c->state |= QDB_CS_EXECUTED;
  c->state &= ~(QDB_CS_BREAK | QDB_CS_EXHAUSTED);
  c->bind_position = 0;
  qdb_exec_iter_cursors(c);
  return 0;
}

int msql_fetch_cursor(QdbCursor* c) {
  drvhook::debug("\nmsql_fetch_cursor %#lx", addr(c));
  const int step = qdb_iter_step(c, 1);
  if (step <= 0) return step;
  if (c->rows_in_buffer == 0) {
    drvhook::debug("\nDBMS set exhausted.");
    return end_of_set(c);
  }
  MsqlValues* vals = values_of(c);
  msql_cursor* h = handle_of(c);
  if (!(c->state & QDB_CS_EXECUTED) || !vals || !h) {
    drvhook::debug("\nCursor not executed before fetch.");
    return internal("msql_fetch_cursor");
  }
  const int left = c->rows_in_buffer - c->bind_position;
  drvhook::debug("\nRows left in buffer : %d.", left);
  if (left > 0) {
    drvhook::debug("\nRow taken from buffer.");
  } else if (c->state & QDB_CS_EXHAUSTED) {
    drvhook::debug("\nSet exhausted, no more rows to fetch.");
    drvhook::log(0x40, "\nFetch : end of set.");
    return end_of_set(c);
  } else {
    drvhook::debug("\nTrying to fetch %d rows from DBMS.", vals->fetch_rows);
    if (apply_deadline(c, h) != 0) return -1;
    const int32_t before = c->rows_in_buffer;
    MsqlSession* s = session_of(c);
    bool ended = false;
    const int timer = dbms_profile_begin();
    const int fetched = msql_fetch(env(), &s->conn, h->hstmt, &h->fetched);
    dbms_profile_end(timer, c->text, "multi_fetch");
    if (fetched != 0) {
      int32_t code = drvhook::get_errno();
      if (code == 111) code = 110;
      if (code == 113) code = 107;
      if (code == 110) {
        drvhook::debug("\nDBMS set exhausted.");
        c->state |= QDB_CS_EXHAUSTED;
        h->fetched = 0;
        ended = true;
      } else if (code == 107) {
        c->rows_in_buffer = before;
        drvhook::set_errno(107);
        return -1;
      } else {
        drvhook::new_message(kFile, __LINE__, "MSQL Error");
        drvhook::mesg("\nMulti fetch failed: error %d.", static_cast<int>(code));
        msql_log_fatal_sql(c->text);
        drvhook::set_errno(code);
        drvhook::flush_message(kFile, __LINE__);
        drvhook::set_errno(code);
        return -1;
      }
    }
    c->state |= QDB_CS_BREAK;
    c->bind_position = 0;
    c->rows_in_buffer = static_cast<int32_t>(h->fetched);
    if (ended || c->rows_in_buffer == 0) {
      drvhook::log(0x40, "\nFetch : end of set.");
      return end_of_set(c);
    }
  }
  const int r = convert_output_row(c, vals, c->bind_position);
  if (r < 0) return -1;
  if (r == 1) {
    drvhook::set_errno(110);
    c->state |= QDB_CS_EXHAUSTED;
    c->rows_in_buffer = c->bind_position = 0;
    const int it = qdb_iter_step(c, 2);
    if (it <= 0) return it;
    drvhook::debug("\nNull returned on group function -> ret error %d.", 110);
    drvhook::log(0x40, "\nNull on group function: end of set.");
    drvhook::set_errno(110);
    return -1;
  }
  dbs_log_title_list2(c->output, "QPS Output Row");
  ++c->bind_position;
  drvhook::debug("\nmsql_fetch_cursor done.");
  return 0;
}

void msql_install_cursor_slots(DbsServer* server) {
  DbsSlots& slot = server->slot;
  slot.open_cursor = open_slot;
  slot.close_cursor = close_slot;
  slot.exec_cursor = exec_slot;
  slot.fetch_cursor = fetch_slot;
  slot.break_cursor = break_slot;
}
