// Statements of the SQL Server ODBC stand-in: texts translated at prepare,
// the lock wait "SET LOCK_TIMEOUT", autofetch (the first rowset delivered by
// the execution), parameter sets run row by row with a record for each
// failed row and a status for each row, integer columns checked against
// their C type, and a deadlock rolling back the whole transaction as SQL
// Server does.
#include "platform/msqlodbc/msqlodbc_int.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace msqlodbc {
namespace detail {
namespace {

bool starts_with_word(const std::string& text, const char* word) {
  size_t b = text.find_first_not_of(" \t\n");
  if (b == std::string::npos) return false;
  size_t n = strlen(word);
  if (text.size() - b < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (toupper(static_cast<unsigned char>(text[b + i])) != word[i]) return false;
  return b + n == text.size() || !isalnum(static_cast<unsigned char>(text[b + n]));
}

// "SET LOCK_TIMEOUT n" (milliseconds; -1 waits for ever, 0 not at all) as
// PostgreSQL's lock_timeout (0 waits for ever: 0 becomes 1 ms).
bool lock_timeout_text(const std::string& text, std::string* out) {
  const char* p = text.c_str();
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (strncasecmp(p, "SET", 3) != 0 || !isspace(static_cast<unsigned char>(p[3]))) return false;
  p += 3;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (strncasecmp(p, "LOCK_TIMEOUT", 12) != 0) return false;
  p += 12;
  char* end = nullptr;
  long ms = strtol(p, &end, 10);
  if (end == p) return false;
  while (isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end) return false;
  if (ms < 0) ms = 0;
  else if (ms == 0) ms = 1;
  *out = "SET lock_timeout = " + std::to_string(ms);
  return true;
}

ColumnType lookup_column(void* context, const std::string& written) {
  auto* s = static_cast<Stmt*>(context);
  Conn* c = s->conn;
  if (!written.empty() && written[0] == '?') {
    // a parameter: its bound C type, once bound
    s->plus_on_marker = true;
    size_t n = static_cast<size_t>(atoi(written.c_str() + 1));
    if (n < 1 || n > s->params.size() || !s->params[n - 1].bound) return ColumnType{};
    SQLSMALLINT type = s->params[n - 1].c_type;
    return ColumnType{true, type == SQL_C_CHAR, 0};
  }
  if (!c->columns_loaded || c->columns_generation != tables_generation()) {
    c->columns.clear();
    c->columns_loaded = true;
    c->columns_generation = tables_generation();
    ::SQLHSTMT st = nullptr;
    if (SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_STMT, c->odbc, &st))) {
      const char* q =
          "SELECT table_name, column_name, data_type, coalesce(character_maximum_length, 0) FROM "
          "information_schema.columns WHERE table_schema = current_schema()";
      if (SQL_SUCCEEDED(::SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(q)), SQL_NTS))) {
        char table[130], name[130], type[130];
        ::SQLINTEGER length = 0;
        SQLLEN i0, i1, i2, i3;
        ::SQLBindCol(st, 1, SQL_C_CHAR, table, sizeof table, &i0);
        ::SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &i1);
        ::SQLBindCol(st, 3, SQL_C_CHAR, type, sizeof type, &i2);
        ::SQLBindCol(st, 4, SQL_C_SLONG, &length, 0, &i3);
        while (SQL_SUCCEEDED(::SQLFetch(st))) {
          ColumnType t{true, false, 0};
          std::string dt = type;
          if (dt == "character") t = {true, true, static_cast<int>(length)};
          else if (dt == "character varying" || dt == "text") t = {true, true, 0};
          c->columns[std::string(table) + "." + name] = t;
          // by the column's name alone: known while every table agrees on its type
          auto it = c->columns.find(name);
          if (it == c->columns.end()) c->columns[name] = t;
          else if (it->second.character != t.character || it->second.char_length != t.char_length)
            it->second.known = false;
        }
      }
      ::SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
  }
  // "table.column" or "column"; unquoted names are folded to lower case
  auto fold = [](std::string part) {
    if (!part.empty() && part[0] == '"') return part.substr(1, part.size() >= 2 ? part.size() - 2 : 0);
    for (char& ch : part) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return part;
  };
  std::string name;
  size_t dot = written.rfind('.');
  if (dot == std::string::npos) name = fold(written);
  else name = fold(written.substr(0, dot)) + "." + fold(written.substr(dot + 1));
  auto it = c->columns.find(name);
  return it == c->columns.end() ? ColumnType{} : it->second;
}

// The text a statement runs as; a lock wait is remembered on the connection.
// A "--" comment at the end would swallow what the driver or a rewrite
// writes after the text: a newline ends it.
std::string pg_text(Stmt* s, const std::string& given) {
  s->plus_on_marker = false;
  const std::string text = odbcbridge::with_line_comment_closed(given);
  std::string lock;
  if (lock_timeout_text(text, &lock)) {
    s->conn->lock_timeout = lock;
    return lock;
  }
  return translate_sql(text, lookup_column, s);
}

// Sets the data source's way of reading for the next prepare or execution
// of `s`: a statement whose road is its values in the text
// (odbcbridge::pg_road: a read or change of a few rows by a unique key,
// ROWS_AT_MOST) is not prepared on the server, and a select of them is
// read whole: no cursor to declare and close, and the statement's
// savepoint goes with it, one exchange with the data source instead of
// two. Any other statement reads as the data source says (read whole, a
// result would come whole whatever MAX_ROWS says). True when the prepared
// text was prepared for another way and must be prepared again.
bool set_read_mode(Stmt* s) {
  Conn* c = s->conn;
  const odbcbridge::PgReads& r = c->reads;
  const odbcbridge::PgRoad road =
      odbcbridge::pg_road(r, odbcbridge::pg_verb_of(s->text), s->rows_at_most, s->param_rows, s->params);
  odbcbridge::set_pg_reads(c->odbc, &c->reads, road.whole ? 0 : r.dsn_cursor, r.dsn_block,
                           road.in_text ? 0 : r.dsn_prepare);
  return s->prepared_cursor != c->reads.cur_cursor || s->prepared_server != c->reads.cur_prepare;
}

// Prepares the translated text on the ODBC statement, for the way of
// reading it now has.
SQLRETURN prepare_odbc(Stmt* s) {
  set_read_mode(s);
  SQLRETURN r = ::SQLPrepare(s->odbc, reinterpret_cast<SQLCHAR*>(s->text.data()), static_cast<::SQLINTEGER>(s->text.size()));
  s->prepared_cursor = s->conn->reads.cur_cursor;
  s->prepared_server = s->conn->reads.cur_prepare;
  return r;
}

void close_cursor(Stmt* s) {
  if (s->open) ::SQLFreeStmt(s->odbc, SQL_CLOSE);
  s->open = false;
  s->at_end = false;
}

// After a failure on the data source: SQL Server ends the whole transaction
// of a deadlock victim.
SQLRETURN failed(Stmt* s, SQLSMALLINT type, ::SQLHANDLE handle) {
  bool deadlock = false;
  post_odbc(s, type, handle, s->text, false, &deadlock);
  if (deadlock && !s->conn->autocommit) {
    std::deque<Diag> keep = s->diags;
    end_transaction(s->conn, false, s);
    s->diags = keep;
  }
  return SQL_ERROR;
}

// A failure found here, with the native error that the data source's
// record of it would map to.
void own_error(Stmt* s, const char* state, const std::string& text) {
  std::string mapped;
  const SQLINTEGER code = map_error(state, text, s->text, false, &mapped);
  odbcbridge::post(s, mapped.c_str(), code, text);
}

// Binds the caller's columns to the ODBC statement for a rowset: integer
// columns come as 8-byte numbers, reals of PostgreSQL as their texts, the
// others straight into the caller's buffers.
bool bind_columns(Stmt* s) {
  if (!s->col_types_checked) {
    s->col_types_checked = true;
    if (odbcbridge::choose_real_forms(s->odbc, s->cols, odbcbridge::TextForm::Terminated)) s->bound_dirty = true;
  }
  if (!s->bound_dirty) return true;
  if (!odbcbridge::bind_columns(s->odbc, s->cols, s->rowset, &s->odbc_fetched, nullptr)) return false;
  s->bound_dirty = false;
  return true;
}

// Fetches the next rowset into the caller's columns.
SQLRETURN fetch_rowset(Stmt* s) {
  if (!bind_columns(s)) {
    if (s->rows_fetched) *s->rows_fetched = 0;
    return failed(s, SQL_HANDLE_STMT, s->odbc);
  }
  s->odbc_fetched = 0;
  odbcbridge::before_fetch(s->conn->odbc, &s->conn->reads, &s->blocks, s->rowset, s->cols);
  SQLRETURN r = ::SQLFetchScroll(s->odbc, SQL_FETCH_NEXT, 0);
  if (s->conn->perf) ++s->conn->perf_fetches;
  if (r == SQL_NO_DATA) {
    s->at_end = true;
    if (s->rows_fetched) *s->rows_fetched = 0;
    return SQL_NO_DATA;
  }
  if (!SQL_SUCCEEDED(r)) {
    if (s->rows_fetched) *s->rows_fetched = 0;
    return failed(s, SQL_HANDLE_STMT, s->odbc);
  }
  if (r == SQL_SUCCESS_WITH_INFO) post_odbc(s, SQL_HANDLE_STMT, s->odbc, s->text, false);  // a text cut to its buffer
  const SQLULEN rows = std::min(s->odbc_fetched, s->rowset);
  odbcbridge::after_fetch(&s->blocks, rows, r);
  if (s->conn->perf) s->conn->perf_rows += rows;
  // the rows up to the first that cannot be handed out; a value never
  // arrives wrapped or cut
  const odbcbridge::BadValue bad = odbcbridge::first_bad_row(s->cols, 0, rows);
  const SQLULEN good = bad.kind == odbcbridge::BadValue::None ? rows : bad.row;
  bool truncated = false;
  odbcbridge::deliver(s->cols, 0, 0, good, &truncated);
  if (s->rows_fetched) *s->rows_fetched = good;
  switch (bad.kind) {
    case odbcbridge::BadValue::None:
      return r;
    case odbcbridge::BadValue::Overflow:
      // SQL Server's overflow error
      odbcbridge::post(s, "22003", 8115, "Arithmetic overflow error converting expression to data type int.");
      return SQL_ERROR;
    case odbcbridge::BadValue::NullWithoutIndicator:
      own_error(s, "22002", "Indicator variable required but not supplied");
      return SQL_ERROR;
    case odbcbridge::BadValue::CutReal:
      own_error(s, "22018", "Invalid character value for cast specification");
      return SQL_ERROR;
  }
  return r;
}

void log_query(Stmt* s, std::chrono::steady_clock::time_point start) {
  Conn* c = s->conn;
  if (c->perf) ++c->perf_statements;
  if (!c->query) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (static_cast<SQLULEN>(ms) < c->query_interval_ms) return;
  fprintf(c->query, "%lld ms\t%s\n", static_cast<long long>(ms), s->text.c_str());
  fflush(c->query);
}

// The row number a record of rows [first, first + n) of a parameter set
// carries: the row's own (from 1), or unknown for several rows.
int64_t row_number(SQLULEN first, SQLULEN n) { return n == 1 ? static_cast<int64_t>(first) + 1 : -2; }

// The outcome of each row of a parameter set as it runs.
struct RowStatus {
  // SQL_PARAM_SUCCESS unless marked; empty when the caller asks for none
  std::vector<SQLUSMALLINT> status;
  odbcbridge::ParamArray::Stop stop;
  void mark(SQLULEN row, SQLUSMALLINT s) {
    if (row < status.size()) status[row] = s;
  }
};

// The parameter set of `s` for the bridge's runs: every failure but a
// deadlock and a lost link is its row's own. Rows whose execution gave
// information are marked in `rows`, their records numbered.
odbcbridge::ParamArray param_array(Stmt* s, RowStatus* rows) {
  odbcbridge::ParamArray a(s->odbc, s->conn->odbc, s->params, s->multi_rows, s->text);
  a.diags = [s](SQLSMALLINT type, ::SQLHANDLE handle) {
    return odbcbridge::records_of([&](Handle* h) { post_odbc(h, type, handle, s->text, false); });
  };
  a.row_error = [](const Diag& d) { return d.sqlcode != kDeadlockNative && d.sqlstate != "08S01"; };
  a.on_info = [s, rows](::SQLHSTMT h, SQLULEN first, SQLULEN n) {
    const size_t before = s->diags.size();
    post_odbc(s, SQL_HANDLE_STMT, h, s->text, false);
    for (size_t i = before; i < s->diags.size(); ++i) s->diags[i].row = row_number(first, n);
    for (SQLULEN r = first; r < first + n; ++r) rows->mark(r, SQL_PARAM_SUCCESS_WITH_INFO);
  };
  a.stop = &rows->stop;
  a.reads = &s->conn->reads;
  return a;
}

// Executes the prepared text: once, or once for every parameter row.
SQLRETURN execute(Stmt* s) {
  close_cursor(s);
  s->col_types_checked = false;
  if (s->plus_on_marker) {
    // the bound types may make a "+" beside a marker a concatenation
    std::string again = pg_text(s, s->source);
    if (again != s->text) {
      s->text = again;
      SQLRETURN r = prepare_odbc(s);
      s->bound_dirty = true;
      if (!SQL_SUCCEEDED(r)) return failed(s, SQL_HANDLE_STMT, s->odbc);
    }
    s->plus_on_marker = true;
  }
  if (s->prepared && set_read_mode(s)) {
    // prepared for another way of reading (ROWS_AT_MOST changed since)
    SQLRETURN r = prepare_odbc(s);
    s->bound_dirty = true;
    if (!SQL_SUCCEEDED(r)) return failed(s, SQL_HANDLE_STMT, s->odbc);
  }
  s->row_count = -1;
  auto start = std::chrono::steady_clock::now();
  SQLULEN rows = s->params.empty() ? 1 : std::max<SQLULEN>(s->param_rows, 1);
  SQLLEN total = 0;
  if (s->params_processed) *s->params_processed = 0;
  odbcbridge::load_params(s->params, rows, false);
  RowStatus outcome;
  if (s->param_status) outcome.status.assign(rows, SQL_PARAM_SUCCESS);
  odbcbridge::ParamArray set = param_array(s, &outcome);
  std::vector<Diag> fatal;
  std::vector<odbcbridge::RowFailure> failures;
  bool ok = true;
  if (rows == 1) {
    ok = odbcbridge::run_rows(set, nullptr, 0, 1, &total, &fatal);
  } else {
    // every row is tried: each failing one leaves its record, the others go
    // in, in multi-row blocks where the text is an INSERT ... VALUES
    set.block_text = [s](SQLULEN, SQLULEN n) { return odbcbridge::multi_row_text(s->text, n); };
    set.arrays = true;  // PostgreSQL takes a block as one array a column
    for (const Binding& b : s->params)
      if (!b.bound) set.block_text = [](SQLULEN, SQLULEN) { return std::string(); };
    ok = odbcbridge::run_blocks(set, 0, rows, &total, &failures, &fatal);
  }
  // A failure that is no row's ends the set where it happened: the rows
  // it ran with failed, the rows after them were never tried.
  odbcbridge::ParamArray::Stop stop = outcome.stop;
  if (!ok && !stop.stopped) stop = {true, 0, rows};
  const SQLULEN tried = stop.stopped ? std::min<SQLULEN>(rows, stop.first + stop.rows) : rows;
  if (s->params_processed) *s->params_processed = tried;
  std::sort(failures.begin(), failures.end(),
            [](const odbcbridge::RowFailure& x, const odbcbridge::RowFailure& y) { return x.row < y.row; });
  for (const odbcbridge::RowFailure& f : failures) {
    s->diags.push_back(f.diag);
    s->diags.back().row = static_cast<int64_t>(f.row) + 1;
    outcome.mark(f.row, SQL_PARAM_ERROR);
  }
  for (const Diag& d : fatal) {
    s->diags.push_back(d);
    s->diags.back().row = row_number(stop.first, stop.rows);
  }
  if (stop.stopped)
    for (SQLULEN r = stop.first; r < rows; ++r) outcome.mark(r, r < tried ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED);
  const bool any_failed = !ok || !failures.empty();
  if (!ok && fatal.empty()) odbcbridge::post(s, "HY000", kOtherNative, "The statement failed without diagnostics");
  if (s->params.empty())
    for (Diag& d : s->diags) d.row = -1;  // a statement without parameters has no rows to name
  // the failures come before the information of rows that went in, so that
  // the first record of a failed execution is a failure
  if (any_failed)
    std::stable_partition(s->diags.begin(), s->diags.end(),
                          [](const Diag& d) { return d.sqlstate.rfind("01", 0) != 0; });
  if (s->param_status) std::copy(outcome.status.begin(), outcome.status.end(), s->param_status);
  if (std::any_of(fatal.begin(), fatal.end(), [](const Diag& d) { return d.sqlcode == kDeadlockNative; })) {
    // SQL Server ends the whole transaction of a deadlock victim
    std::deque<Diag> all = s->diags;
    if (!s->conn->autocommit) end_transaction(s->conn, false, s);
    s->diags = all;
  }
  log_query(s, start);
  s->row_count = total;
  if (any_failed && rows == 1 && !s->reprepared && s->diags.size() == 1 && odbcbridge::plan_changed(s->diags.front())) {
    // A table of the prepared statement changed its columns since (another
    // session added one); the failed execution was rolled back alone, as
    // SQL Server would prepare it again, so is it here.
    s->diags.clear();
    SQLRETURN r = prepare_odbc(s);
    if (!SQL_SUCCEEDED(r)) return failed(s, SQL_HANDLE_STMT, s->odbc);
    s->bound_dirty = true;
    s->reprepared = true;
    SQLRETURN again = execute(s);
    s->reprepared = false;
    return again;
  }
  if (any_failed) return SQL_ERROR;
  if (starts_with_word(s->text, "CREATE") || starts_with_word(s->text, "ALTER") || starts_with_word(s->text, "DROP"))
    tables_changed();
  SQLSMALLINT cols = 0;
  if (rows == 1 && SQL_SUCCEEDED(::SQLNumResultCols(s->odbc, &cols)) && cols > 0) {
    s->open = true;
    s->row_count = -1;
    // a limit the driver cannot tell is taken as one: the read keeps its block
    SQLULEN max_rows = 0;
    if (!SQL_SUCCEEDED(::SQLGetStmtAttr(s->odbc, SQL_ATTR_MAX_ROWS, &max_rows, 0, nullptr))) max_rows = 1;
    s->blocks = odbcbridge::pg_blocks_of(s->conn->reads, max_rows);
    bool any_bound = std::any_of(s->cols.begin(), s->cols.end(), [](const Binding& b) { return b.bound; });
    if (s->autofetch && any_bound) {
      SQLRETURN f = fetch_rowset(s);
      if (f == SQL_ERROR) return SQL_ERROR;
    }
  }
  return s->diags.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN prepare(Stmt* s, const std::string& text) {
  close_cursor(s);
  s->source = text;
  s->text = pg_text(s, text);
  s->prepared = false;
  s->bound_dirty = true;
  SQLRETURN r = prepare_odbc(s);
  if (!SQL_SUCCEEDED(r)) return failed(s, SQL_HANDLE_STMT, s->odbc);
  s->prepared = true;
  return SQL_SUCCESS;
}

Stmt* stmt_of(SQLHSTMT h) { return static_cast<Stmt*>(odbcbridge::find(h, HandleKind::Stmt)); }

}  // namespace

void drop_stmt(Stmt* s) {
  odbcbridge::free_multi_rows(s->multi_rows, &s->conn->reads);
  if (s->odbc) ::SQLFreeHandle(SQL_HANDLE_STMT, s->odbc);
  auto& v = s->conn->stmts;
  v.erase(std::remove(v.begin(), v.end(), s), v.end());
  odbcbridge::remove(s);
  delete s;
}

}  // namespace detail

using namespace detail;
using odbcbridge::begin_call;
using odbcbridge::post;

SQLRETURN SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  Stmt* s = stmt_of(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(s)) return *r;
  const auto number = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
  journal("SQLSetStmtAttr " + std::to_string(attribute) + " " +
          (attribute == SQL_ATTR_ROWS_FETCHED_PTR || attribute == SQL_ATTR_PARAMS_PROCESSED_PTR ||
                   attribute == SQL_ATTR_PARAM_STATUS_PTR
               ? std::string(value ? "ptr" : "null")
               : std::to_string(number)));
  switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
      if (number < 1) {
        post(s, "HY024", 0, "Invalid attribute value");
        return SQL_ERROR;
      }
      s->rowset = number;
      s->bound_dirty = true;
      return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      s->rows_fetched = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      s->param_rows = std::max<SQLULEN>(number, 1);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      s->params_processed = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
      s->param_status = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_SOPT_SS_CURSOR_OPTIONS:
      s->autofetch = number == SQL_CO_FFO_AF;
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
      if (number != SQL_CURSOR_FORWARD_ONLY) {
        post(s, "01S02", 0, "Cursor type changed");
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_NOSCAN:
      return SQL_SUCCESS;
    case SQL_ATTR_ROWS_AT_MOST:
      s->rows_at_most = number;
      return SQL_SUCCESS;
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
      if (!SQL_SUCCEEDED(::SQLSetStmtAttr(s->odbc, attribute, value, 0))) return failed(s, SQL_HANDLE_STMT, s->odbc);
      return SQL_SUCCESS;
    default:
      post(s, "HY092", 0, "Invalid attribute " + std::to_string(attribute));
      return SQL_ERROR;
  }
}

SQLRETURN SQLPrepare(SQLHSTMT hstmt, const SQLCHAR* text, SQLINTEGER length) {
  Stmt* s = stmt_of(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(s)) return *r;
  return prepare(s, odbcbridge::text_arg(text, length == SQL_NTS ? -1 : length));
}

SQLRETURN SQLExecute(SQLHSTMT hstmt) {
  Stmt* s = stmt_of(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(s)) return *r;
  journal("SQLExecute");
  if (!s->prepared) {
    post(s, "HY010", 0, "Function sequence error");
    return SQL_ERROR;
  }
  return execute(s);
}

SQLRETURN SQLExecDirect(SQLHSTMT hstmt, const SQLCHAR* text, SQLINTEGER length) {
  Stmt* s = stmt_of(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(s)) return *r;
  journal("SQLExecDirect");
  SQLRETURN r = prepare(s, odbcbridge::text_arg(text, length == SQL_NTS ? -1 : length));
  if (r != SQL_SUCCESS) return r;
  return execute(s);
}

SQLRETURN SQLRowCount(SQLHSTMT hstmt, SQLLEN* count) {
  Stmt* s = stmt_of(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(s)) return *r;
  if (count) *count = s->row_count;
  return SQL_SUCCESS;
}

SQLRETURN SQLFetch(SQLHSTMT hstmt) {
  Stmt* s = stmt_of(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(s)) return *r;
  journal("SQLFetch");
  if (!s->open) {
    post(s, "24000", 0, "Invalid cursor state");
    return SQL_ERROR;
  }
  if (s->at_end) {
    if (s->rows_fetched) *s->rows_fetched = 0;
    return SQL_NO_DATA;
  }
  return fetch_rowset(s);
}

SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
  Stmt* s = stmt_of(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(s)) return *r;
  switch (option) {
    case SQL_CLOSE:
      close_cursor(s);
      return SQL_SUCCESS;
    case SQL_UNBIND:
      s->cols.clear();
      s->bound_dirty = true;
      return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
      s->params.clear();
      ::SQLFreeStmt(s->odbc, SQL_RESET_PARAMS);
      return SQL_SUCCESS;
    case SQL_DROP:
      drop_stmt(s);
      return SQL_SUCCESS;
    default:
      post(s, "HY092", 0, "Invalid option");
      return SQL_ERROR;
  }
}

SQLRETURN SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                           SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                           SQLLEN value_max, SQLLEN* indicator) {
  Stmt* s = stmt_of(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(s)) return *r;
  if (number < 1 || io_type != SQL_PARAM_INPUT) {
    post(s, "07009", 0, "Invalid descriptor index");
    return SQL_ERROR;
  }
  if (!odbcbridge::known_c_type(c_type) || value_max < 0) {
    post(s, "HY003", 0, "Invalid application buffer type");
    return SQL_ERROR;
  }
  if (s->params.size() < number) s->params.resize(number);
  Binding& b = s->params[number - 1];
  b = Binding{};
  b.bound = true;
  b.c_type = c_type;
  b.sql_type = sql_type;
  b.precision = size;
  b.scale = digits;
  b.value = static_cast<char*>(value);
  b.value_max = value_max;
  if ((c_type == SQL_C_CHAR || c_type == SQL_C_BINARY) && value_max == 0) b.value_max = static_cast<SQLLEN>(size);
  b.indicator = indicator;
  odbcbridge::plan_param(b);
  return SQL_SUCCESS;
}

SQLRETURN SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN value_max,
                     SQLLEN* indicator) {
  Stmt* s = stmt_of(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  if (auto r = begin_call(s)) return *r;
  if (number < 1) {
    post(s, "07009", 0, "Invalid descriptor index");
    return SQL_ERROR;
  }
  if (s->cols.size() < number) s->cols.resize(number);
  Binding& b = s->cols[number - 1];
  b = Binding{};
  b.bound = value != nullptr || indicator != nullptr;
  b.c_type = c_type;
  b.value = static_cast<char*>(value);
  b.value_max = value_max;
  b.indicator = indicator;
  odbcbridge::plan_column(b, odbcbridge::TextForm::Terminated);
  s->bound_dirty = true;
  return SQL_SUCCESS;
}

}  // namespace msqlodbc
