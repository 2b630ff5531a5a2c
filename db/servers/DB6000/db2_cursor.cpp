// The cursor slots (16-20) on the query layer's cursors: the open sets up
// the hints of a select, generates the statement through the query layer
// (key lists of the framework's statements, or the query processor's
// trees), takes a statement handle of the session, prepares the text and
// binds the WHERE, SET and output values to the layer's own DB2 buffers
// (one row each, or the rows of an array fetch or insert); the execution
// converts the caller's values into them; the fetch converts a row back,
// into the caller's row or, for a tree, into the bound columns of the query
// processor; break and close give the handle up. The dialect that the query
// layer writes the statement with is set at driver initialisation.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/qp/query/qp_query.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "db/servers/common/dbms_keys.h"
#include "db/servers/common/dbms_profile.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_number.h"

using namespace db2cli;

namespace {

constexpr const char* kFile = "db2_cursor.cpp";

unsigned long addr(const void* p) { return reinterpret_cast<unsigned long>(p); }

// The DB2 buffers of one bound value: its column (a dictionary column or a
// descriptor of the layer's own), its buffer type, one slot per row (the
// CLI's column-wise layout: row r at r times the stride) and an indicator
// per row.
struct Db2Value {
  const dbs_column* column = nullptr;
  SQLSMALLINT c_type = 0;
  int stride = 0;
  std::vector<char> buffer;
  std::vector<SQLLEN> ind;
  char* at(int row) { return buffer.data() + static_cast<size_t>(row) * static_cast<size_t>(stride); }
};

// The DB2 statement of a query-layer cursor.
struct Db2Stmt {
  Db2Session* session = nullptr;
  db2_cursor* handle = nullptr;
  std::vector<Db2Value> set, where, output;
  std::deque<dbs_column> specials;  // descriptors of values without a column
  qp_db_plan* plan = nullptr;        // a tree select: its bound columns take the rows
  int32_t options = 0;               // DB2C_REPEATABLE, DB2C_HOLD, DB2C_ONE_ROW
  bool unique_key = false;           // a select, update or delete by every column of a unique index: one row at most
  bool one_group = false;            // aggregates over all rows: one row at most
  bool grouped = false;              // the DBMS groups the rows: few rows likely
  bool array_fetch = false;
  int rows_per_fetch = 1;
  int insert_rows = 1;               // rows of an array insert
  QdbDbmsHints hints{};
  std::string hint_text;
  std::string table;                 // the DB2 name of an insert's table
  std::vector<const dbs_dd*> dds;    // the tables the statement reads or writes
  int32_t own_pool = 0;              // the cursor's pool when the caller gave none
};

int refuse(int code, const char* text) {
  db2::set_errno(code);
  db2::new_message(kFile, __LINE__, "cursor");
  db2::mesg("%s", text);
  db2::flush_message(kFile, __LINE__);
  return -1;
}

int wrong_state(const char* text, QdbCursor* c, const char* operation) {
  db2::logf(DBS_LOG_DEBUG, text, addr(c));
  db2::set_errno(215);
  dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, operation);
  return -1;
}

int stride_of(const dbs_column* c, SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_SHORT: return 2;
    case SQL_C_LONG: return 4;
    case SQL_C_DOUBLE: return 8;
    case SQL_C_DATE: return static_cast<int>(sizeof(DATE_STRUCT));
    case SQL_C_TIMESTAMP: return static_cast<int>(sizeof(TIMESTAMP_STRUCT));
    default: return c->dbms_length > 0 ? c->dbms_length : (c->size > 0 ? c->size : 1);
  }
}

// A descriptor named "Special" for a value of `type` and `size` that stands
// for no dictionary column.
const dbs_column* special(Db2Stmt* st, int type, int size) {
  dbs_column c{};
  std::snprintf(c.name, sizeof c.name, "%s", "Special");
  c.type = static_cast<uint8_t>(type);
  c.size = static_cast<uint16_t>(size > 0 ? size : 1);
  if (db2_column_sql_type(type, c.size, &c.dbms_sql_type, &c.dbms_length) != 0) return nullptr;
  st->specials.push_back(c);
  return &st->specials.back();
}

int make_value(const dbs_column* column, int rows, Db2Value* v) {
  v->column = column;
  const int c_type = db2_c_type(column->type, column->dbms_sql_type);
  if (c_type == -999) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  v->c_type = static_cast<SQLSMALLINT>(c_type);
  v->stride = stride_of(column, v->c_type);
  v->buffer.assign(static_cast<size_t>(v->stride) * static_cast<size_t>(rows), 0);
  v->ind.assign(static_cast<size_t>(rows), 0);
  return 0;
}

// The DB2 buffers of a bind list's entries (input or output), each for its
// dictionary column or for a descriptor of its type and length.
template <class Entry, class TypeSize>
int make_values(Db2Stmt* st, const dbs_bind_list* list, int rows, std::vector<Db2Value>* out, TypeSize type_size) {
  if (!list) return 0;
  const auto* e = static_cast<const Entry*>(list->entries);
  out->resize(static_cast<size_t>(list->count));
  for (int i = 0; i < list->count; ++i) {
    int type = 0, size = 0;
    type_size(e[i], &type, &size);
    const dbs_column* c = e[i].column ? e[i].column : special(st, type, size);
    if (!c || make_value(c, rows, &(*out)[static_cast<size_t>(i)]) != 0) return -1;
  }
  return 0;
}

int make_inputs(Db2Stmt* st, const QdbBindList* list, int rows, std::vector<Db2Value>* out) {
  return make_values<QdbBind>(st, list, rows, out, [](const QdbBind& e, int* type, int* size) {
    *type = e.word4;
    *size = e.word5;
  });
}

int make_outputs(Db2Stmt* st, const dbs_bind_list* list, int rows, std::vector<Db2Value>* out) {
  return make_values<dbs_out_bind>(st, list, rows, out, [](const dbs_out_bind& e, int* type, int* size) {
    *type = e.type;
    *size = e.size;
  });
}

// Binds one input list, numbering its parameters on from `number`; the
// entries are bound from the last to the first.
int bind_inputs(Db2Stmt* st, std::vector<Db2Value>& values, int* number) {
  Db2Env* env = db2_env();
  db2::debug("\n\n>>db2_bind_input_table");
  const int first = *number;
  *number += static_cast<int>(values.size());
  for (int i = static_cast<int>(values.size()) - 1; i >= 0; --i) {
    Db2Value& v = values[static_cast<size_t>(i)];
    const dbs_column* c = v.column;
    if (db2_bind_input(env->henv, st->session->conn->hdbc, st->handle->hstmt, first + i, c->size, 0, v.c_type,
                       c->dbms_sql_type, v.stride, v.buffer.data(), v.ind.data()) != 0) {
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
  }
  db2::debug("\ndb2_bind_input_table<<");
  return 0;
}

int bind_outputs(Db2Stmt* st) {
  Db2Env* env = db2_env();
  db2::debug("\n\n>>db2_bind_output_table");
  for (int i = static_cast<int>(st->output.size()) - 1; i >= 0; --i) {
    Db2Value& v = st->output[static_cast<size_t>(i)];
    if (db2_bind_output(env->henv, st->session->conn->hdbc, st->handle->hstmt, i + 1, v.c_type,
                        v.column->dbms_sql_type, v.stride, v.buffer.data(), v.ind.data()) != 0) {
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
  }
  db2::debug("\ndb2_bind_output_table<<");
  return 0;
}

// MAX_ROWS of a select's handle before each execution: the settings' (one
// row, or db2_max_ret_rows) or the cursor's row limit when that is smaller;
// the DBMS then never sends more rows than are delivered. The limit is the
// handle's record, so a handle taken over from a limited cursor gets its
// new owner's MAX_ROWS back.
int apply_row_limit(Db2Stmt* st, int32_t limit) {
  db2_cursor* h = st->handle;
  if (h->row_limit == limit) return 0;
  const SQLULEN base = (st->options & DB2C_ONE_ROW)   ? 1
                       : db2_settings.max_ret_rows > 0 ? static_cast<SQLULEN>(db2_settings.max_ret_rows)
                                                       : 0;
  const SQLULEN want = limit > 0 && (base == 0 || static_cast<SQLULEN>(limit) < base) ? static_cast<SQLULEN>(limit) : base;
  if (db2_set_stmt_option(db2_env()->henv, st->session->conn->hdbc, h->hstmt, SQL_MAX_ROWS, want) != 0) return -1;
  h->row_limit = limit;
  return 0;
}

// Statement handle, text and bindings of a cursor (again after its handle
// was taken away or freed).
int prepare(QdbCursor* c) {
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  if (!st->session->conn) return refuse(101, "The session has no DB2 connection.");
  st->handle = open_db2_cursor(st->session, c, st->options, st->array_fetch, st->rows_per_fetch);
  if (!st->handle) return -1;
  Db2Env* env = db2_env();
  // A result of one row at most is read whole, without a cursor of the
  // DBMS; so is first a grouped one, whose groups are likely few (the DBMS
  // may then plan it with parallel workers, which it never does for a
  // cursor)
  const db2cli::SQLULEN at_most = st->unique_key || st->one_group ? 1 : 0;
  if (st->handle->rows_at_most != at_most) {
    if (db2_set_stmt_option(env->henv, st->session->conn->hdbc, st->handle->hstmt, SQL_ROWS_AT_MOST, at_most) != 0)
      return -1;
    st->handle->rows_at_most = at_most;
  }
  if (st->handle->few_rows != st->grouped) {
    if (db2_set_stmt_option(env->henv, st->session->conn->hdbc, st->handle->hstmt, SQL_FEW_ROWS_LIKELY,
                            st->grouped ? 1 : 0) != 0)
      return -1;
    st->handle->few_rows = st->grouped;
  }
  const int timer = dbms_profile_begin();
  const int prepared = db2_prepare(env->henv, st->session->conn->hdbc, st->handle->hstmt, c->text);
  dbms_profile_end(timer, c->text, "parse");
  if (prepared != 0) {
    db2::logf(DBS_LOG_DEBUG, "\nParsing statement failed: %s\n", c->text);
    if (db2::get_errno() >= 1000) dbms_log_fatal_sql(c->text);
    return -1;
  }
  st->handle->state &= ~DB2C_RESULT_OPEN;
  int number = 1;
  if (bind_inputs(st, st->set, &number) != 0 || bind_inputs(st, st->where, &number) != 0 || bind_outputs(st) != 0)
    return -1;
  st->handle->state |= DB2C_PARAMS_BOUND | DB2C_COLS_BOUND;
  return 0;
}

// ---- input values

enum class Host { Stored, Int, Double, Text, Null };

// Where the current value of a WHERE or SET entry is and in which form:
// the framework's values and the columns of rows read before are in the
// stored form, the query processor's constants and parameters in the host
// form (a 4-byte integer, a double or a zero-terminated text).
Host value_of(const QdbCursor* c, const QdbBind& e, int i, bool where, const void** value) {
  *value = e.value;
  if (!(e.bind_flags & QDB_BIND_FILLED)) return Host::Stored;
  if (e.bind_flags & QDB_BIND_NULL) return Host::Null;
  const _qp_operand* o = where && c->operands && i < c->n_operands ? c->operands[i] : nullptr;
  if (o && o->kind == BindVar) {
    const auto* bv = static_cast<const qp_bindvar*>(o->value.ptr);
    const _qp_operand* v = bv ? bv->value : nullptr;
    if ((e.bind_flags & QDB_BIND_COLUMN) && v && v->kind == QpColumn) {
      *value = bv->column && bv->column->bind ? bv->column->bind->value : nullptr;
      return Host::Stored;
    }
    switch (v ? v->kind : QpNullValue) {
      case QpLong: *value = &v->value.lval; return Host::Int;
      case QpDouble: *value = &static_cast<const qp_real*>(v->value.ptr)->value; return Host::Double;
      case QpString: *value = v->value.ptr; return Host::Text;
      case QpNullValue: return Host::Null;
      default: return Host::Stored;
    }
  }
  // a member of a fixed value set: typed by the set's column
  switch (e.word4) {
    case DBS_T_STRING:
    case DBS_T_RAW:
    case DBS_T_TSTRING: return Host::Text;
    case DBS_T_FLOAT:
    case DBS_T_DOUBLE: return Host::Double;
    default: return Host::Int;
  }
}

int host_mismatch(const dbs_column* col) {
  db2::set_errno(215);
  dbms_begin_error(kFile, __LINE__, "Illegal condition");
  db2::mesg("\nA value of another class cannot be bound to column '%s', type %d.", col->name, col->type);
  dbms_end_error(kFile, __LINE__);
  return -1;
}

// One entry's current value into row `row` of its DB2 buffers.
int fill_input(const QdbCursor* c, const QdbBind& e, int i, bool where, Db2Value& v, int row) {
  const dbs_column* col = v.column;
  const void* value = nullptr;
  const Host host = value_of(c, e, i, where, &value);
  SQLLEN& ind = v.ind[static_cast<size_t>(row)];
  if (host == Host::Null) {
    ind = SQL_NULL_DATA;
    return 0;
  }
  const bool text = col->type == DBS_T_STRING || col->type == DBS_T_RAW || col->type == DBS_T_TSTRING;
  const bool real = col->type == DBS_T_FLOAT || col->type == DBS_T_DOUBLE;
  int32_t flags = e.bind_flags & QDB_BIND_LIKE ? DB2_BF_LIKE : 0;
  std::string padded;
  switch (host) {
    case Host::Stored: break;
    case Host::Int:
      if (text) return host_mismatch(col);
      flags |= DB2_BF_HOST | (real ? DB2_BF_HOST_INT_REAL : 0);
      break;
    case Host::Double:
      if (text) return host_mismatch(col);
      flags |= DB2_BF_HOST | (real ? 0 : DB2_BF_HOST_DOUBLE);
      break;
    case Host::Text: {
      if (!text) return host_mismatch(col);
      // the stored form: the column's length, blank-padded (a pattern is
      // ended by zero bytes)
      const auto* s = static_cast<const char*>(value);
      const size_t n = s ? strnlen(s, col->size) : 0;
      padded.assign(col->size, (flags & DB2_BF_LIKE) || col->type == DBS_T_RAW ? '\0' : ' ');
      if (n) std::memcpy(padded.data(), s, n);
      value = padded.data();
      break;
    }
    case Host::Null: break;
  }
  if (!value) return refuse(215, "A bound value has no place to be read from.");
  if (db2_fill_column(col, v.at(row), value, e.range, flags, where) != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  ind = col->dbms_sql_type == SQL_CHAR || col->dbms_sql_type == SQL_BINARY ? v.stride : 0;
  return 0;
}

// A split column's head (a multibyte text the framework stores over
// several DBMS columns).
bool split_head(const dbs_column* col) {
  constexpr uint16_t kHead = DBS_COL_SPLIT | DBS_COL_HEAD | DBS_COL_MORE;
  return col->type == DBS_T_TSTRING && (col->flags & kHead) == kHead;
}

// The entries from `i` on that hold the parts of one split multibyte text
// as the framework's rows do: its head and every continuation, in order,
// record values one behind the other. Their count, or 0 when the entry is
// anything else (converted on its own).
int split_inputs(const QdbCursor* c, const QdbBindList* list, const std::vector<Db2Value>& values, int i,
                 bool where) {
  const auto* e = static_cast<const QdbBind*>(list->entries);
  const dbs_column* head = values[static_cast<size_t>(i)].column;
  if (!split_head(head)) return 0;
  const unsigned char* next = nullptr;
  for (int k = 0; i + k < list->count; ++k) {
    const QdbBind& b = e[i + k];
    const dbs_column* col = values[static_cast<size_t>(i + k)].column;
    if (col != head + k || b.range != DB2_RECORD || (b.bind_flags & QDB_BIND_LIKE)) return 0;
    const void* value = nullptr;
    if (value_of(c, b, i + k, where, &value) != Host::Stored || !value || (k > 0 && value != next)) return 0;
    next = static_cast<const unsigned char*>(value) + col->size;
    if (!(col->flags & DBS_COL_MORE)) return k + 1;
  }
  return 0;
}

// The parts of a split multibyte text into row `row` of their buffers, in
// whole characters.
int fill_split_inputs(const QdbCursor* c, const QdbBind& e, int i, bool where, std::vector<Db2Value>& values, int n,
                      int row) {
  const void* value = nullptr;
  value_of(c, e, i, where, &value);
  std::vector<char*> buffers(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) buffers[static_cast<size_t>(k)] = values[static_cast<size_t>(i + k)].at(row);
  if (db2_fill_vstring_parts(values[static_cast<size_t>(i)].column, n, static_cast<const unsigned char*>(value),
                             buffers.data(), i) != 0) {
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  for (int k = 0; k < n; ++k) {
    Db2Value& v = values[static_cast<size_t>(i + k)];
    v.ind[static_cast<size_t>(row)] = v.stride;
  }
  return 0;
}

int fill_inputs(const QdbCursor* c, const QdbBindList* list, std::vector<Db2Value>& values, bool where, int row) {
  if (!list) return 0;
  const auto* e = static_cast<const QdbBind*>(list->entries);
  for (int i = 0; i < list->count; ++i) {
    if (const int n = split_inputs(c, list, values, i, where); n > 1) {
      if (fill_split_inputs(c, e[i], i, where, values, n, row) != 0) return -1;
      i += n - 1;
      continue;
    }
    if (fill_input(c, e[i], i, where, values[static_cast<size_t>(i)], row) != 0) return -1;
  }
  return 0;
}

// The values of one row of the SET list, for the dump of a failed array.
std::vector<Db2RowValue> row_values(Db2Stmt* st, int row) {
  std::vector<Db2RowValue> out;
  for (Db2Value& v : st->set)
    out.push_back({v.column->type, v.at(row), v.stride, v.ind[static_cast<size_t>(row)] == SQL_NULL_DATA});
  return out;
}

// The values of a bind list of one row, under the DBMS log section and,
// while an error message is being built, into the message: per value its
// number, column name ("Special" for a value without a column), address,
// type and text ("[NULL]" for a null).
void log_values(const char* heading, const Db2Stmt* st, std::vector<Db2Value>& values, int row) {
  const bool logged = (dbs_log_mode() & DBS_LOG_DBMS) != 0;
  const bool message = dbs_message_open();
  if ((!logged && !message) || values.empty()) return;
  std::string text = "\n----- " + std::string(heading) + " ----";
  std::vector<size_t> ends;  // where each line ends, for the log's line size
  char line[160];
  for (size_t i = 0; i < values.size(); ++i) {
    Db2Value& v = values[i];
    if (!v.column) continue;
    const bool special =
        std::any_of(st->specials.begin(), st->specials.end(), [&](const dbs_column& d) { return &d == v.column; });
    const SQLLEN ind = v.ind.size() > static_cast<size_t>(row) ? v.ind[static_cast<size_t>(row)] : SQL_NULL_DATA;
    const char* value = v.at(row);
    std::snprintf(line, sizeof line, "\nBind nr %d : %-10s : [%#x] %-7s : ", static_cast<int>(i) + 1,
                  special ? "Special" : v.column->name, static_cast<unsigned>(addr(value)),
                  dbs_type_name(v.column->type));
    text += line;
    text += ind == SQL_NULL_DATA ? "[NULL]"
                                 : db2_value_text(value, v.column->type, ind >= 0 ? static_cast<int>(ind) : v.stride);
    ends.push_back(text.size());
  }
  if (logged) {
    // one entry: the lines are kept together under the log's lock
    dbs_log_lock(2);
    size_t from = 0;
    for (const size_t end : ends) {
      db2::logf(DBS_LOG_DBMS, "%.*s", static_cast<int>(end - from), text.c_str() + from);
      from = end;
    }
    dbs_log_lock(0);
  }
  if (message) dbs_mesg("%s", text.c_str());
}

// ---- output values

int64_t buffer_integer(const Db2Value& v, const char* p) {
  switch (v.c_type) {
    case SQL_C_SHORT: {
      int16_t s;
      std::memcpy(&s, p, 2);
      return s;
    }
    case SQL_C_LONG: {
      int32_t l;
      std::memcpy(&l, p, 4);
      return l;
    }
    default: {
      double d;
      std::memcpy(&d, p, 8);
      return static_cast<int64_t>(d);
    }
  }
}

// A fetched number into a bound column of another numeric type (an
// aggregate's result typed by the query processor).
int store_number(const Db2Value& v, const char* p, qp_bound_col* b) {
  const bool real_in = v.c_type == SQL_C_DOUBLE;
  double d = 0;
  if (real_in)
    std::memcpy(&d, p, 8);
  else
    d = static_cast<double>(buffer_integer(v, p));
  auto* out = b->value;
  switch (b->type) {
    case DBS_T_CHAR: out[0] = static_cast<unsigned char>(static_cast<int64_t>(d)); return 0;
    case DBS_T_SHORT: {
      const auto s = static_cast<uint16_t>(static_cast<int64_t>(d));
      out[0] = static_cast<unsigned char>(s >> 8);
      out[1] = static_cast<unsigned char>(s);
      return 0;
    }
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME: {
      const auto l = static_cast<uint32_t>(static_cast<int64_t>(d));
      for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(l >> (24 - 8 * k));
      return 0;
    }
    case DBS_T_FLOAT: float_in(d, out); return 0;
    case DBS_T_DOUBLE: double_in(d, out); return 0;
    default: return -1;
  }
}

// An aggregate over the whole set: DB2 answers a set without rows with one
// row of nulls, which ends the set. In a grouped query a null aggregate is
// the value of its group (SUM over nulls only), and the next groups follow.
bool aggregate_column(const Db2Stmt* st, const dbs_out_bind& e, int i) {
  if (st->plan) return (st->plan->columns[i]->code & QPC_FUNC_MASK) != 0 && st->plan->group_count == 0;
  return e.kind != 9 && !e.column;
}

// The outputs from `i` on that take the parts of one split multibyte text
// into the caller's row: its head and every continuation, in order, their
// targets one behind the other, none null. Their count, or 0 (each entry
// on its own).
size_t split_outputs(const QdbCursor* c, Db2Stmt* st, size_t i, int row) {
  const auto* e = static_cast<const dbs_out_bind*>(c->output->entries);
  const dbs_column* head = st->output[i].column;
  if (st->plan || !split_head(head)) return 0;
  const unsigned char* next = nullptr;
  for (size_t k = 0; i + k < st->output.size(); ++k) {
    const Db2Value& v = st->output[i + k];
    const auto* target = static_cast<const unsigned char*>(e[i + k].target);
    if (v.column != head + k || e[i + k].column != v.column || !target || (k > 0 && target != next) ||
        v.ind[static_cast<size_t>(row)] == SQL_NULL_DATA)
      return 0;
    next = target + v.column->size;
    if (!(v.column->flags & DBS_COL_MORE)) return k + 1;
  }
  return 0;
}

// The fetched parts of a split multibyte text into the caller's row.
int deliver_split(QdbCursor* c, Db2Stmt* st, size_t i, size_t n, int row) {
  auto* e = static_cast<dbs_out_bind*>(c->output->entries);
  std::vector<const char*> texts(n);
  std::vector<int64_t> lengths(n);
  for (size_t k = 0; k < n; ++k) {
    Db2Value& v = st->output[i + k];
    texts[k] = v.at(row);
    lengths[k] = v.ind[static_cast<size_t>(row)];
  }
  const int r = db2_fetch_vstring_parts(st->output[i].column, static_cast<int>(n), texts.data(), lengths.data(),
                                        static_cast<unsigned char*>(e[i].target));
  for (size_t k = 0; k < n; ++k) e[i + k].state = r == 0 ? 0 : 2;
  if (r == 0) return 0;
  dbms_end_error(kFile, __LINE__);
  return -1;
}

// Row `row` of the fetched buffers into the caller's row, or into the
// bound columns of a tree. 1 for a null of an aggregate over the whole set.
int deliver_row(QdbCursor* c, Db2Stmt* st, int row) {
  auto* e = static_cast<dbs_out_bind*>(c->output->entries);
  const qp_db_plan* plan = st->plan;
  const size_t count = st->output.size();
  for (size_t i = 0; i < count; ++i) {
    Db2Value& v = st->output[i];
    if (v.column->flags & DBS_COL_SPLIT) {
      if (const size_t n = split_outputs(c, st, i, row); n > 1) {
        if (deliver_split(c, st, i, n, row) != 0) return -1;
        i += n - 1;
        continue;
      }
    }
    qp_bound_col* b = plan && plan->columns[i] ? plan->columns[i]->bind : nullptr;
    const SQLLEN ind = v.ind[static_cast<size_t>(row)];
    if (ind == SQL_NULL_DATA) {
      e[i].state = 1;
      if (b) b->state = 1;
      if (aggregate_column(st, e[i], static_cast<int>(i))) return 1;
      continue;
    }
    void* target = e[i].target;
    int r = 0;
    if (target) {
      // the caller's row: the common types inline
      r = db2::fill(target, v.at(row), ind, v.column);
    } else if (b) {
      target = b->value;
      if (!target) continue;
      if (b->type != v.column->type && v.c_type != SQL_C_CHAR && v.c_type != SQL_C_BINARY)
        r = store_number(v, v.at(row), b);
      else
        r = db2::fill(target, v.at(row), ind, v.column);
    } else {
      continue;
    }
    if (r != 0) {
      e[i].state = 2;
      dbms_end_error(kFile, __LINE__);
      return -1;
    }
    e[i].state = 0;
    if (b) b->state = 3;
  }
  return 0;
}

// ---- hints

const dbs_dd* first_dd(const qp_db_plan* plan) {
  if (!plan->tables || !plan->tables[0]) return nullptr;
  return static_cast<const dbs_dd*>(plan->tables[0]->dd.dd);
}

// The index the query processor chose for a key condition of the top
// level (a combined key operand), and its direction.
const dbs_index* key_condition_index(_qp_expr_node* list, int32_t* direction) {
  for (_qp_expr_node* n = list; n; n = n->next) {
    if (!(n->flags & QP_NODE_LEAF) || !n->child) continue;
    const auto* e = static_cast<const qp_expr*>(n->child);
    const _qp_operand* o = e->operand1;
    if (!o || o->kind != QpIndexCol || !o->value.ptr) continue;
    const auto* key = static_cast<const qp_index_col*>(o->value.ptr);
    if (!key->key) continue;
    *direction = key->order == 2 ? 2 : 1;
    return static_cast<const dbs_index*>(key->key);
  }
  return nullptr;
}

// A select without an ORDER BY of its own whose hint names its key with an
// order reads the rows in that order: DB2 takes no index hint, so the
// statement orders by the key's column (a select item of the hinted
// table). The order array lives in the plan's pool.
void order_by_hinted_key(qp_db_plan* plan, const dbs_index* key, const qs_table* table, int32_t direction) {
  if (plan->order_count || !plan->result_pool || !plan->hints || !plan->hints->index_hints) return;
  const auto* hint = static_cast<const qp_index_hint*>(qp_list_first(plan->hints->index_hints));
  while (hint && !hint->part_count) hint = static_cast<const qp_index_hint*>(qp_list_next(plan->hints->index_hints));
  if (!hint || (hint->mode != 1 && hint->mode != 2)) return;
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
  if (dbs_dict_key_columns(keys, key->parts, key->nparts) != 1) return;
  for (intptr_t i = 0; i < plan->column_count; ++i) {
    const qp_column* c = plan->columns[i];
    if (!c || c->table != table || c->column != keys[0] || (c->code & QPC_FUNC_MASK)) continue;
    auto* order = static_cast<qp_db_order*>(mal_allocater(sizeof(qp_db_order), MAL_ID_POOL | MAL_ZERO | MAL_TRACKED,
                                                          static_cast<int32_t>(plan->result_pool), nullptr));
    if (!order) return;
    order->position = static_cast<int16_t>(i);
    order->desc = direction == 2 ? 1 : 0;
    plan->order_map = order;
    plan->order_count = 1;
    return;
  }
}

// The hint record of a select and the key its statement is written for.
void setup_hints(Db2Stmt* st, qp_db_plan* plan, int32_t* options) {
  const bool tree = (plan->flags & QP_PLAN_TREE) != 0;
  const bool locks = (plan->flags & QP_PLAN_LOCK) != 0;
  const QsQuery* query = tree ? plan->query : nullptr;
  const int32_t limit = query ? query->max_rows : 0;
  const Db2Hints h =
      db2_hint_text(db2_settings.hints, db2_settings.opt_rows, limit, tree ? plan->hints : nullptr, locks);
  *options = locks ? DB2C_REPEATABLE : DB2C_HOLD;
  if (h.one_row) *options |= DB2C_ONE_ROW;
  // the generator writes " %s " at the end: the text goes without its blanks
  std::string text = h.text;
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  st->hint_text = text;
  st->hints = QdbDbmsHints{};
  if (!st->hint_text.empty()) {
    st->hints.flags = 0x8;
    st->hints.trailing = st->hint_text.c_str();
  }
  plan->dbms_hints = st->hint_text.empty() ? nullptr : &st->hints;
  if (tree && !plan->index && !(plan->flags & QP_PLAN_COPY)) {
    // the key hints first, then the key condition of the single table,
    // then the single sort column
    int32_t direction = 0;
    const qs_table* hinted = nullptr;
    const dbs_index* x = qdb_tree_find_sort_column(plan->hints, &hinted, &direction);
    if (x) order_by_hinted_key(plan, x, hinted, direction);
    if (!x) x = key_condition_index(plan->conditions, &direction);
    if (!x) x = qdb_tree_collect(plan->conditions, first_dd(plan));
    if (!x && plan->order_count == 1) x = qdb_tree_collect_keys(plan, &direction);
    plan->index = x;
    plan->direction = direction;
  }
}

// ---- the slots

// The break owner operation: the result set given up and the handle parked
// on the break list, still the cursor's (prepared and bound) until another
// cursor takes it (the detach) or it is freed (the detach too).
int owner_break(void* owner) {
  auto* c = static_cast<QdbCursor*>(owner);
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  c->state &= ~(QDB_CS_EXECUTED | QDB_CS_BREAK | QDB_CS_EXHAUSTED);
  c->state |= QDB_CS_BROKEN;
  c->rows_in_buffer = c->bind_position = 0;
  if (!st || !st->handle || (st->handle->state & DB2C_BREAK_LIST)) return 0;
  return db2_park_handle(st->session, st->handle);
}

void owner_detach(void* owner) {
  auto* c = static_cast<QdbCursor*>(owner);
  if (auto* st = static_cast<Db2Stmt*>(c->dbms_cursor)) st->handle = nullptr;
  c->state |= QDB_CS_DETACHED;
  c->bind_position = 0;
}

int close_cursor(void* cursor);

// A plan whose every column is an aggregate, without GROUP BY: its select
// gives one row (none after a HAVING).
bool aggregates_only(const qp_db_plan* plan) {
  if (plan->column_count <= 0 || !plan->columns) return false;
  for (intptr_t i = 0; i < plan->column_count; ++i)
    if (!plan->columns[i] || !(plan->columns[i]->code & QPC_FUNC_MASK)) return false;
  return true;
}

int open_cursor(int32_t kind, void** out, void* record) {
  db2::logf(DBS_LOG_DEBUG, "\n\n>>db2_open_cursor Request: Open SQL/L2 cursor. type: %d\n", static_cast<int>(kind));
  *out = nullptr;
  QdbOpenRequest request{};
  request.buffer = db2_sql_buffer();
  request.buffer_size = static_cast<int32_t>(db2_sql_buffer_size());
  if (!request.buffer) return refuse(215, "The DB2 driver is not attached.");
  auto* st = new Db2Stmt;
  QdbCursor* c = nullptr;
  int result = -1;
  DbsSession* session = nullptr;
  // A statement of the framework's row actions comes without a pool: the
  // cursor gets one of its own, freed at its close.
  auto pool_of = [st](intptr_t* pool) {
    if (*pool <= 0) *pool = st->own_pool = mal_reserve_id(0, 1024);
  };
  switch (kind) {
    case 1: {
      auto* plan = static_cast<qp_db_plan*>(record);
      session = plan->session;
      pool_of(&plan->result_pool);
      if (plan->flags & QP_PLAN_TREE) {
        for (qs_table** t = plan->subquery_tables ? plan->subquery_tables : plan->tables; t && *t; ++t)
          st->dds.push_back(static_cast<const dbs_dd*>((*t)->dd.dd));
      } else {
        auto** words = reinterpret_cast<void**>(plan);
        st->dds.push_back(static_cast<const dbs_dd*>(words[DBS_SEL_DD]));
        st->unique_key =
            dbms_unique_key_select(st->dds.back(), static_cast<const QdbBindList*>(words[DBS_SEL_KEYS]));
      }
      setup_hints(st, plan, &st->options);
      if (plan->flags & QP_PLAN_TREE) {
        st->plan = plan;
        st->grouped = plan->group_count > 0;
        st->one_group = !st->grouped && aggregates_only(plan);
      }
      result = qdb_open_select_cursor(plan, &c, &request);
      break;
    }
    case 2: {
      auto* ins = static_cast<QdbInsertRequest*>(record);
      session = ins->table ? ins->table->session : nullptr;
      ins->hint = nullptr;
      pool_of(&ins->pool);
      if (ins->table) st->dds.push_back(ins->table->dd);
      if (ins->table && ins->table->dd)
        st->table = ins->table->dd->phys_name && *ins->table->dd->phys_name ? ins->table->dd->phys_name
                                                                           : ins->table->dd->table_name;
      result = qdb_open_insert_cursor(ins, &c, &request);
      break;
    }
    case 3: {
      auto* up = static_cast<QdbUpdateRequest*>(record);
      session = up->session;
      up->hint = nullptr;
      pool_of(&up->pool);
      st->dds.push_back(up->dd);
      st->unique_key = dbms_unique_key_select(up->dd, up->keys);
      result = qdb_open_update_cursor(up, &c, &request);
      break;
    }
    case 4: {
      auto* del = static_cast<QdbDeleteRequest*>(record);
      session = del->session;
      del->hint = nullptr;
      pool_of(&del->pool);
      st->dds.push_back(del->dd);
      st->unique_key = dbms_unique_key_select(del->dd, del->keys);
      result = qdb_open_delete_cursor(del, &c, &request);
      break;
    }
    default:
      delete st;
      db2::set_errno(215);
      dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_DEC, static_cast<int>(kind));
      return -1;
  }
  if (result != 0 || !c) {
    // the generation reported its error; the plan keeps no pointer into
    // the statement given up
    if (kind == 1) static_cast<qp_db_plan*>(record)->dbms_hints = nullptr;
    const int32_t own = st->own_pool;
    delete st;
    if (own > 0) {
      mal_free_id(own);  // the cursor went with it
    } else if (c) {
      c->dbms_cursor = nullptr;
    }
    db2::flush_message(kFile, __LINE__);
    return -1;
  }
  if (kind == 1) static_cast<qp_db_plan*>(record)->dbms_hints = nullptr;
  st->session = db2_session_of(session);
  c->dbms_cursor = st;
  c->dbms_options = st->options;
  c->text = static_cast<char*>(al_malloc(static_cast<size_t>(request.length) + 1));
  // A failing open gives the cursor up with its handle: no caller closes
  // a cursor it did not get, and a handle left on the session's lists
  // would point at it.
  auto give_up = [c]() {
    const int32_t code = db2::get_errno();
    close_cursor(c);
    db2::set_errno(code);
    return -1;
  };
  if (!c->text || !st->session) {
    db2::set_errno(501);
    return give_up();
  }
  std::memcpy(c->text, request.buffer, static_cast<size_t>(request.length) + 1);
  st->array_fetch = (c->plan & QDB_PLAN_ARRAY_FETCH) != 0 && c->array_size > 1;
  st->rows_per_fetch = st->array_fetch ? c->array_size : 1;
  st->insert_rows = (c->plan & QDB_PLAN_ARRAY_INSERT) && c->set_buffers.array_size > 1 ? c->set_buffers.array_size : 1;
  if (make_inputs(st, c->set, st->insert_rows, &st->set) != 0 || make_inputs(st, c->where, 1, &st->where) != 0 ||
      make_outputs(st, c->output, st->rows_per_fetch, &st->output) != 0)
    return give_up();
  if (prepare(c) != 0) {
    db2::logf(DBS_LOG_DEBUG, "\nPreparing cursor [%#lx] failed.", addr(c));
    return give_up();
  }
  *out = c;
  c->state |= QDB_CS_OPENED;
  db2::logf(DBS_LOG_DEBUG, "\ndb2_open_cursor by session %d: addr %#lx <<", session ? session->id : 0, addr(c));
  return 0;
}

int break_cursor(void* cursor);

int close_cursor(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  if (!c) return 0;
  db2::logf(DBS_LOG_DEBUG, "\n\n>>db2_close_cursor Request: Close SQL/L2 cursor. Addr: %#lx", addr(c));
  int result = 0;
  if (c->child) {
    db2::logf(DBS_LOG_DEBUG, "\nChild cursor %#lx", addr(c->child));
    if (close_cursor(c->child) != 0) result = -1;
    c->child = nullptr;
  }
  if (qdb_close_iter_cursors(c) != 0) result = -1;
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  int32_t own = 0;
  if (st) {
    if (st->handle) {
      if (st->handle->state & DB2C_OPEN_LIST) remove_cursor_from_open_list(st->session, st->handle);
      if (st->handle->state & DB2C_BREAK_LIST) remove_cursor_from_break_list(st->session, st->handle);
      close_db2_cursor(st->handle, st->session);
      db2::logf(DBS_LOG_DEBUG, "\nClosed and freed.");
    } else {
      db2::logf(DBS_LOG_DEBUG, "\nSQL/L2 Cursor is detached; don't close.");
    }
    own = st->own_pool;
    delete st;
    c->dbms_cursor = nullptr;
  }
  al_free(c->text);
  c->text = nullptr;
  c->state = QDB_CS_DETACHED;
  c->bind_position = 0;
  if (own > 0) mal_free_id(own);  // the cursor's own pool, the cursor with it
  return result;
}

// Sends the buffered rows of an array insert.
int flush_inserts(QdbCursor* c, Db2Stmt* st, int rows, int seconds) {
  const int r = db2_flush_buffered_inserts(
      st->session, st->handle, rows, st->table.c_str(), c->text, [st](int row) { return row_values(st, row); },
      seconds, 313);
  c->bind_position = 0;
  return r;
}

int exec_cursor(void* cursor, int32_t flags, int32_t* rows) {
  auto* c = static_cast<QdbCursor*>(cursor);
  db2::set_errno(0);
  if (rows) *rows = 0;
  db2::logf(DBS_LOG_DEBUG, "Request: Execute/Open SQL/L2 Cursor Addr: %#lx, Plan = %#o\n", addr(c),
            static_cast<unsigned>(c ? c->plan : 0));
  if (!c || !(c->state & QDB_CS_OPENED) || !c->dbms_cursor)
    return wrong_state("\nSQL/L2 Cursor not opened before execute.", c, "exec");
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  if (st->handle && (st->handle->state & DB2C_BREAK_LIST)) {
    // parked by a break and not taken since: back in use as it is
    db2::logf(DBS_LOG_DEBUG, "\nTaking L2 Cursor [%#lx] from break list.", addr(st->handle));
    if (remove_cursor_from_break_list(st->session, st->handle) != 0 ||
        put_cursor_in_open_list(st->session, st->handle) != 0) {
      db2::logf(DBS_LOG_DEBUG, "\nRemove breaked L2 Cursor [%#lx] failed.", addr(st->handle));
      return -1;
    }
  }
  if (!st->handle) {
    db2::logf(DBS_LOG_DEBUG, "\nCursor detached: re-opening %#lx.", addr(c));
    if (prepare(c) != 0) {
      db2::logf(DBS_LOG_DEBUG, "\nRe-open detached cursor [%#lx] failed.", addr(c));
      return -1;
    }
  }
  c->state &= ~(QDB_CS_DETACHED | QDB_CS_BROKEN);
  if (st->handle->state & DB2C_RESULT_OPEN) {
    db2_close_stmt(db2_env()->henv, st->session->conn->hdbc, st->handle->hstmt, SQL_CLOSE);
    st->handle->state &= ~DB2C_RESULT_OPEN;
  }
  const bool flush_only = (flags & 0x8) != 0;
  int bind_position = c->kind == 2 ? c->bind_position : 0;
  int to_do = 0;
  bool execute = true;
  if (flush_only) {
    execute = bind_position > 0;
    to_do = bind_position;
  } else {
    if (c->operands) qdb_tree_mark_columns(c->operands, c->where);
    if (fill_inputs(c, c->set, st->set, false, bind_position) != 0) {
      c->bind_position = 0;
      return -1;
    }
    log_values("DBMS Update Input", st, st->set, bind_position);
    if (c->kind == 2 && bind_position < st->insert_rows - 1 && (flags & 0x1) && !(flags & 0x6)) {
      c->bind_position = bind_position + 1;
      execute = false;
    } else {
      if (fill_inputs(c, c->where, st->where, true, 0) != 0) return -1;
      log_values("DBMS Where Input", st, st->where, 0);
      to_do = bind_position + 1;
    }
  }
  db2::logf(DBS_LOG_DEBUG, "\ndb2_exec_cursor(): flush_only = %d, rows_to_do = %d, bind_pos = %d, do_execute = %d",
            flush_only ? 1 : 0, to_do, bind_position, execute ? 1 : 0);
  if (!execute) {
    db2::logf(DBS_LOG_DEBUG, flush_only ? "\nNo rows in buffer." : "\nRow buffered for array insert.");
    db2::logf(DBS_LOG_DEBUG, "\nBuffered: Out of exec cursor\n");
    return 0;
  }
  int r;
  if (c->kind == 2 && (c->plan & QDB_PLAN_ARRAY_INSERT)) {
    const int seconds = db2_seconds_left(c->deadline);
    if (seconds < 0) {
      c->bind_position = 0;
      db2::set_errno(313);
      return -1;
    }
    if (flags & DBS_EXEC_ATOMIC) {
      c->bind_position = 0;
      r = db2_flush_atomic_inserts(st->session, st->handle, to_do);
    } else {
      r = flush_inserts(c, st, to_do, seconds);
    }
  } else {
    r = c->kind == 1 ? apply_row_limit(st, c->row_limit) : 0;
    if (r == 0) {
      const int timer = dbms_profile_begin();
      r = db2_execute_until(st->session, st->handle, c->deadline);
      dbms_profile_end(timer, c->text, "exec");
    }
  }
  if (r != 0) {
    int32_t code = db2::get_errno();
    if (code >= 1000) {
      db2::debug("\nExecute failed: error %d.", static_cast<int>(code));
      dbms_log_fatal_sql(c->text);
    }
    if (c->kind != 1 && code == 113) code = 107;
    if (c->kind != 1 && code == 110) code = 111;
    db2::set_errno(code);
    return -1;
  }
  if (c->kind == 1) {
    st->handle->state |= DB2C_RESULT_OPEN;
  } else {
    if (c->kind != 2) {
      SQLLEN n = 0;
      if (db2_row_count(db2_env()->henv, st->session->conn->hdbc, st->handle->hstmt, &n) != 0) {
        db2::debug("\nRow count failed");
        return -1;
      }
      if (rows) *rows = static_cast<int32_t>(n);
    } else if (rows) {
      *rows = to_do;
    }
    st->session->conn->state |= DB2_CONN_DIRTY;
  }
  c->state |= QDB_CS_EXECUTED;
  c->state &= ~(QDB_CS_EXHAUSTED | QDB_CS_BREAK);
  c->rows_in_buffer = 0;
  c->bind_position = 0;
  qdb_exec_iter_cursors(c);
  db2::logf(DBS_LOG_DEBUG, "\ndb2_exec_cursor by session %d: addr %#lx <<", c->session ? c->session->id : 0, addr(c));
  return 0;
}

// Fetches the next block of rows (one without array fetch); 0 with the
// rows in the buffer, -1 at the end (dbs_errno 110) or on an error.
int fetch_block(QdbCursor* c, Db2Stmt* st) {
  Db2Env* env = db2_env();
  for (Db2Value& v : st->output)
    for (SQLLEN& ind : v.ind)
      ind = v.c_type == SQL_C_CHAR || v.c_type == SQL_C_BINARY ? v.stride : -1;
  int seconds = 0;
  if (c->deadline) {
    seconds = db2_seconds_left(c->deadline);
    if (seconds < 0) {
      db2::set_errno(313);
      return -1;
    }
  }
  db2::logf(DBS_LOG_DEBUG, "\nFetching %d rows from DBMS.", st->rows_per_fetch);
  int r;
  SQLULEN n = 0;
  const int timer = dbms_profile_begin();
  if (st->array_fetch) {
    r = db2_multi_fetch(env->henv, st->session->conn->hdbc, st->handle->hstmt, &n, seconds, 313);
  } else {
    r = db2_single_fetch(env->henv, st->session->conn->hdbc, st->handle->hstmt, seconds, 313);
    n = r == 0 ? 1 : 0;
  }
  dbms_profile_end(timer, c->text, "multi_fetch");
  c->bind_position = 0;
  c->rows_in_buffer = 0;
  if (r != 0) {
    int32_t code = db2::get_errno();
    if (code >= 1000) {
      db2::debug("\nFetch failed: error %d.", static_cast<int>(code));
      dbms_log_fatal_sql(c->text);
      owner_break(c);
      db2::set_errno(code);
      return -1;
    }
    if (code == 113) code = 107;
    if (code == 111 || code == 0) code = 110;
    if (code == 110) c->state |= QDB_CS_EXHAUSTED;
    db2::set_errno(code);
    return -1;
  }
  db2::logf(DBS_LOG_DEBUG, "\nFetched %d rows from DBMS.", static_cast<int>(n));
  c->rows_in_buffer = static_cast<int32_t>(n);
  if (n == 0) {
    c->state |= QDB_CS_EXHAUSTED;
    db2::set_errno(110);
    return -1;
  }
  c->state |= QDB_CS_BREAK;  // rows fetched: a new execution breaks first
  return 0;
}

int fetch_cursor(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  // the log mode once a row, so that the lines below cost no call when not logged
  const bool debug = (dbs_log_mode() & DBS_LOG_DEBUG) != 0;
  if (debug) db2::logf(DBS_LOG_DEBUG, "\n\n>>db2_fetch_cursor Request: Fetch SQL/L2 cursor. Addr: %#lx\n", addr(c));
  const int step = qdb_iter_step(c, 1);
  if (step < 1) return step;
  auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
  if (!st || !(c->state & QDB_CS_EXECUTED) || !st->handle)
    return wrong_state("\nCursor [%#lx] not executed before fetch.", c, "fetch");
  for (;;) {
    const int left = c->rows_in_buffer - c->bind_position - 1;
    if (c->rows_in_buffer > 0 && left > 0) {
      ++c->bind_position;
      if (debug) db2::logf(DBS_LOG_DEBUG, "\nRow taken from buffer.");
      break;
    }
    if (c->state & QDB_CS_EXHAUSTED) {
      db2::logf(DBS_LOG_DEBUG, "\nSet exhausted, no more rows to fetch.");
      db2::logf(DBS_LOG_DBMS, "\nFetch : end of set.");
      const int end = qdb_iter_step(c, 2);
      if (end < 1) return end;
      db2::set_errno(110);
      return -1;
    }
    if (fetch_block(c, st) == 0) break;
    if (db2::get_errno() != 110) return -1;
    db2::logf(DBS_LOG_DBMS, "\nFetch : end of set.");
    // the end of this cursor's rows: the next step of an iteration
    const int next = qdb_iter_step(c, 2);
    if (next <= 0) return next;
    owner_break(c);
    db2::set_errno(110);
    return -1;
  }
  log_values("DBMS Output Row", st, st->output, c->bind_position);
  const int r = deliver_row(c, st, c->bind_position);
  if (r < 0) return -1;
  if (r == 1) {
    db2::logf(DBS_LOG_DEBUG, "\nNull returned on group function -> ret error %d.", 110);
    db2::logf(DBS_LOG_DEBUG, "\nNull on group function: end of set.");
    c->state |= QDB_CS_EXHAUSTED;
    db2::set_errno(110);
    return -1;
  }
  // the row as the query layer takes it (stored form), in the ROW section
  dbs_log_title_list2(c->output, "QPS Output Row");
  if (debug)
    db2::logf(DBS_LOG_DEBUG, "\nFetch SQL/L2 cursor - Processed\ndb2_fetch_cursor by session %d: addr %#lx <<",
              c->session ? c->session->id : 0, addr(c));
  return 0;
}

int break_cursor(void* cursor) {
  auto* c = static_cast<QdbCursor*>(cursor);
  if (!c || !c->dbms_cursor) return 0;
  db2::logf(DBS_LOG_DEBUG, "\n\n>>db2_break_cursor Request: Break SQL/L2 cursor. Addr: %#lx\n", addr(c));
  if (c->child) break_cursor(c->child);
  qdb_break_iter_cursors(c);
  return owner_break(c) < 0 ? -1 : 0;
}

}  // namespace

int db2_close_table_cursors(Db2Session* session, const dbs_dd* dd) {
  if (!session || !dd) return 0;
  // the owners first: freeing one handle may free another (the retained limit)
  std::vector<QdbCursor*> open, parked;
  auto reads = [dd](const db2_cursor* h) {
    const auto* c = static_cast<const QdbCursor*>(h->owner);
    const auto* st = c ? static_cast<const Db2Stmt*>(c->dbms_cursor) : nullptr;
    const bool yes = st && std::find(st->dds.begin(), st->dds.end(), dd) != st->dds.end();
    db2::logf(DBS_LOG_DEBUG, "table_in_cursor: %s %03d\t%#lx\t%s", dd->table_name, static_cast<int>(dd->company),
              addr(h), yes ? " - Y\n" : " - N\n");
    return yes;
  };
  for (db2_cursor* h = session->open_head; h; h = h->next)
    if (reads(h)) open.push_back(static_cast<QdbCursor*>(h->owner));
  for (db2_cursor* h = session->break_head; h; h = h->next)
    if (reads(h)) parked.push_back(static_cast<QdbCursor*>(h->owner));
  int result = 0;
  auto release = [&](QdbCursor* c) {
    auto* st = static_cast<Db2Stmt*>(c->dbms_cursor);
    if (!st || !st->handle) return;
    db2::logf(DBS_LOG_DEBUG, "L2 Drop Victim %s%03d, cursor = %#lx...\n", dd->table_name, static_cast<int>(dd->company),
              addr(c));
    db2_cursor* h = st->handle;
    if ((h->state & DB2C_BREAK_LIST) && remove_cursor_from_break_list(session, h) != 0) result = -1;
    if ((h->state & DB2C_OPEN_LIST) && remove_cursor_from_open_list(session, h) != 0) result = -1;
    h->owner = nullptr;
    close_db2_cursor(h, session);
    owner_detach(c);  // prepared again at its next execution
  };
  db2::logf(DBS_LOG_DEBUG, "Close & Free open cursors on this table\n");
  for (QdbCursor* c : open) {
    if (owner_break(c) < 0) result = -1;
    release(c);
  }
  db2::logf(DBS_LOG_DEBUG, "Free closed cursors on this table\n");
  for (QdbCursor* c : parked) release(c);
  return result;
}

void db2_install_cursor_slots(DbsServer* server) {
  QdbDialect d;
  db2_fill_dialect(&d);
  qdb_set_dialect(d);
  db2_set_owner_ops({owner_break, owner_detach});
  DbsSlots& slot = server->slot;
  slot.open_cursor = open_cursor;
  slot.close_cursor = close_cursor;
  slot.exec_cursor = exec_cursor;
  slot.fetch_cursor = fetch_cursor;
  slot.break_cursor = break_cursor;
}
