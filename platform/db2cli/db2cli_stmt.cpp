// Statements of the DB2 CLI stand-in: translated texts, parameter sets (a
// failing row never stops the others), row arrays, and DB2's buffer rules:
// character columns come back unterminated in exactly their bytes, character
// parameters end at their first zero byte, and integers that do not fit their
// buffer are an error, never a wrapped number.
#include "platform/db2cli/db2cli_int.h"

#include <algorithm>
#include <cstring>

namespace db2cli {
namespace detail {

namespace {

bool timeout_set(const Stmt* s) { return s->timeout > 0; }

SQLRETURN fail_odbc(Stmt* s) {
  post_odbc(s, SQL_HANDLE_STMT, s->odbc, s->conn->profile, timeout_set(s), false);
  return SQL_ERROR;
}

// The diagnostics of the ODBC statement, mapped, without posting them.
std::vector<Diag> odbc_diags(Stmt* s) {
  return odbcbridge::records_of(
      [s](Handle* h) { post_odbc(h, SQL_HANDLE_STMT, s->odbc, s->conn->profile, timeout_set(s), false); });
}

bool usable(Stmt* s) {
  if (s->odbc && s->conn->connected) return true;
  post(s, "08003", -1224, "The connection of the statement is not open");
  return false;
}

// A row failure that other rows may not share: data errors (class 22, 23)
// belong to a row; anything else belongs to the statement.
bool row_error(const Diag& d) { return d.sqlstate.compare(0, 2, "22") == 0 || d.sqlstate.compare(0, 2, "23") == 0; }

// The parameter array of `s` for the bridge's runs: the stand-in's mapped
// records, DB2's rule of row errors.
odbcbridge::ParamArray param_array(Stmt* s) {
  odbcbridge::ParamArray a(s->odbc, s->conn->odbc, s->params, s->multi_rows, s->text);
  a.timeout = s->timeout;
  a.diags = [s](SQLSMALLINT type, ::SQLHANDLE handle) {
    const bool timeout = type == SQL_HANDLE_STMT && timeout_set(s);
    return odbcbridge::records_of([&](Handle* h) { post_odbc(h, type, handle, s->conn->profile, timeout, false); });
  };
  a.row_error = row_error;
  a.bind_failed = Diag{"HY000", -901, "Cannot bind the parameters"};
  if (s->conn->profile == Profile::PostgreSQL) a.reads = &s->conn->reads;
  return a;
}

// Whether row `row` of a character parameter is a lowest value: given with
// its length, and starting with a zero byte (a text the caller meant as a
// text ends before its zero byte, or comes as SQL_NTS).
bool lowest_value(const Binding& b, SQLULEN row) {
  if (!b.bound || b.c_type != SQL_C_CHAR || !b.indicator) return false;
  if (b.sql_type != SQL_CHAR && b.sql_type != SQL_VARCHAR && b.sql_type != SQL_LONGVARCHAR) return false;
  const SQLLEN ind = b.indicator[row];
  return ind > 0 && b.value_max > 0 && b.value[row * stride(b)] == 0;
}

// The lowest values of row `row`, by parameter; empty when there are none
// or the data source needs no help with them.
std::vector<bool> lowest_values(const Stmt* s, SQLULEN row) {
  std::vector<bool> low;
  if (s->conn->profile != Profile::PostgreSQL) return low;
  for (size_t i = 0; i < s->params.size(); ++i)
    if (lowest_value(s->params[i], row)) {
      low.resize(s->params.size());
      low[i] = true;
    }
  return low;
}

// The text to try reading whole for a select `text` of `s`, with one block
// and a row at most (FEW_ROWS_LIKELY); empty when it is not tried so.
std::string whole_trial_text(const Stmt* s, const std::string& text) {
  const Conn* c = s->conn;
  if (!s->few_rows_likely || c->reads.dsn_cursor <= 0 || s->param_rows > 1 || text == s->passed_text)
    return std::string();
  return limited_select(text, static_cast<unsigned long>(c->reads.dsn_block) + 1);
}

// The text to read whole for an ordered select `text` of `s` whose rows the
// caller takes no more of than MAX_ROWS, at most one block: the same text
// limited to MAX_ROWS rows; empty when it is not read so. Through a cursor
// the same rows would come in one block too, but the cursor would cost an
// exchange with the data source of its own to close at the next execution.
std::string max_rows_text(Stmt* s, const std::string& text) {
  const Conn* c = s->conn;
  if (s->max_rows == 0 || c->reads.dsn_cursor <= 0 || static_cast<SQLLEN>(s->max_rows) > c->reads.dsn_block ||
      s->param_rows > 1)
    return std::string();
  // a reader in sets executes the same text under the same limit again and
  // again: the limited text is made once (its tokens cost about 20,000
  // instructions a set)
  if (s->limit_rows != s->max_rows || s->limit_source != text) {
    s->limit_text = limited_select(text, static_cast<unsigned long>(s->max_rows), true);
    s->limit_source = text;
    s->limit_rows = s->max_rows;
  }
  return s->limit_text;
}

// Sets the connection's cursor settings for the next prepare or execution
// of `s`, whose text is `text`: a result read whole under a limit of its text (`limited`:
// MAX_ROWS, or one block and a row tried) is read whole; a statement whose
// road is its values in the text (odbcbridge::pg_road: a read or change of
// a few rows by a unique key) is not prepared on the server, a select of
// them is read whole, and the driver sends the statement's savepoint with
// it, one exchange with the data source an execution instead of two (a
// prepared statement's savepoint goes alone); any other comes through the
// data source's cursor, in blocks no larger than MAX_ROWS.
void set_result_mode(Stmt* s, const std::string& text, bool limited) {
  Conn* c = s->conn;
  if (c->reads.dsn_cursor < 0) return;
  const odbcbridge::PgRoad road =
      odbcbridge::pg_road(c->reads, odbcbridge::pg_verb_of(text), s->rows_at_most, s->param_rows, s->params);
  const SQLLEN cursor = road.whole || limited ? 0 : c->reads.dsn_cursor;
  SQLLEN block = c->reads.dsn_block;
  if (s->max_rows > 0 && static_cast<SQLLEN>(s->max_rows) < block) block = static_cast<SQLLEN>(s->max_rows);
  odbcbridge::set_pg_reads(c->odbc, &c->reads, cursor, block, road.in_text ? 0 : c->reads.dsn_prepare);
}

// Makes the text for rows whose lowest values are `low` the one that runs:
// for a direct text the text to send (in *scratch), for a prepared one the
// text prepared again when it differs from the last one. An ordered select
// limited by MAX_ROWS to one block is read whole with that limit; *trial is
// set when it is a select tried whole with one block and a row at most. False, with
// the diagnostics in *fatal, when that prepare fails.
bool choose_text(Stmt* s, const std::string** direct, const std::vector<bool>& low, std::string* scratch,
                 std::vector<Diag>* fatal, bool* trial) {
  const std::string& given = *direct ? **direct : s->text;
  std::string t = low.empty() ? given : below_every_value(given, low);
  *trial = false;
  std::string limited = max_rows_text(s, t);
  const bool whole = !limited.empty();
  if (whole) {
    t = std::move(limited);
  } else if (!whole_trial_text(s, given).empty()) {
    limited = limited_select(t, static_cast<unsigned long>(s->conn->reads.dsn_block) + 1);
    *trial = !limited.empty();
    if (*trial) t = std::move(limited);
  }
  set_result_mode(s, t, whole || *trial);
  if (*direct) {
    if (t != **direct) {
      *scratch = std::move(t);
      *direct = scratch;
    }
    return true;
  }
  // The driver keeps the way of reading it chose at the prepare: a
  // statement prepared to be read whole is prepared again to be read in
  // blocks (and the other way round).
  const odbcbridge::PgReads& now = s->conn->reads;
  if (t == s->odbc_text && s->prepared_cursor == now.cur_cursor && s->prepared_server == now.cur_prepare) return true;
  s->odbc_text.clear();
  if (!SQL_SUCCEEDED(::SQLPrepare(s->odbc, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS))) {
    *fatal = odbc_diags(s);
    return false;
  }
  s->odbc_text = std::move(t);
  s->prepared_cursor = s->conn->reads.cur_cursor;
  s->prepared_server = s->conn->reads.cur_prepare;
  return true;
}

// ---- atomic parameter arrays

// The multi-row text for rows [first, first + rows) of the prepared insert
// `s` (their values loaded); empty when the rows cannot go as one
// statement: the data source is not PostgreSQL, the text is no INSERT ...
// VALUES, a parameter is unbound, or a row has lowest values (which need a
// text of their own).
std::string multi_row_insert(const Stmt* s, SQLULEN first, SQLULEN rows) {
  if (s->conn->profile != Profile::PostgreSQL || s->params.empty()) return std::string();
  for (const Binding& b : s->params)
    if (!b.bound) return std::string();
  for (SQLULEN r = first; r < first + rows; ++r)
    if (!lowest_values(s, r).empty()) return std::string();
  return odbcbridge::multi_row_text(s->text, rows);
}

// Runs the `rows` parameter rows of the prepared insert `s` (their values
// loaded) as one statement (one array a column where every parameter can
// go so, else multi-row VALUES): every row goes in, or the statement
// fails with its first error and leaves nothing. Nothing is sent when the
// rows cannot go as one statement (multi_row_insert).
SQLRETURN execute_atomic(Stmt* s, SQLULEN rows) {
  const std::string text = multi_row_insert(s, 0, rows);
  if (text.empty()) {
    post(s, "HYC00", -901, "The parameter rows cannot go in as one statement");
    return SQL_ERROR;
  }
  // The rows' text only repeats the prepared text's VALUES: its verb, all
  // the mode is chosen by, is found in the short one.
  set_result_mode(s, s->text, false);
  SQLLEN count = 0;
  std::vector<Diag> diags;
  odbcbridge::ParamArray a = param_array(s);
  a.arrays = true;  // PostgreSQL takes the rows as one array a column
  if (!odbcbridge::run_one_statement(a, text, 0, rows, &count, &diags)) {
    for (const Diag& d : diags) {
      s->diags.push_back(d);
      if (d.sqlcode == -1224) s->conn->in_unit = false;  // the link and its work are gone
    }
    if (diags.empty()) post(s, "HY000", -901, "The statement failed without diagnostics");
    return SQL_ERROR;
  }
  s->row_count = count;
  if (s->param_counter) *s->param_counter = rows;
  return SQL_SUCCESS;
}

// Runs rows [first, first + rows) of a parameter array, which share one text.
// On PostgreSQL, whose ODBC driver would execute an array row by row, the
// rows of a prepared INSERT ... VALUES go in blocks as multi-row statements;
// a block that fails on a row's data is done again in halves, so each row
// keeps its own status as row by row gives.
bool run_array_rows(Stmt* s, const std::string* direct, SQLULEN first, SQLULEN rows, SQLLEN* done,
                    std::vector<odbcbridge::RowFailure>* failures, std::vector<Diag>* fatal) {
  odbcbridge::ParamArray a = param_array(s);
  if (s->conn->profile == Profile::SQLite) {
    // SQLite keeps the rows before a failing one: one row at a time
    for (SQLULEN r = first; r < first + rows; ++r)
      if (!odbcbridge::run_range(a, direct, r, 1, done, failures, fatal)) return false;
    return true;
  }
  if (direct || rows < 2 || s->params.empty()) return odbcbridge::run_range(a, direct, first, rows, done, failures, fatal);
  a.block_text = [s](SQLULEN at, SQLULEN n) { return multi_row_insert(s, at, n); };
  a.arrays = true;  // PostgreSQL takes a block as one array a column
  return odbcbridge::run_blocks(a, first, rows, done, failures, fatal);
}

SQLRETURN execute(Stmt* s, const std::string* direct) {
  if (!s->conn->autocommit) s->conn->in_unit = true;
  s->row_count = -1;
  s->col_types_checked = false;
  s->fetched = s->next_row = 0;
  s->delivered = 0;
  if (s->open_cursor) {
    ::SQLFreeStmt(s->odbc, SQL_CLOSE);
    s->open_cursor = false;
  }
  SQLULEN rows = std::max<SQLULEN>(s->param_rows, 1);
  odbcbridge::load_params(s->params, rows, true);  // a text ends at its first zero byte
  if (s->param_counter) *s->param_counter = 0;
  if (rows > 1 && s->conn->atomic_arrays && !direct) return execute_atomic(s, rows);
  SQLLEN done = 0;
  std::vector<odbcbridge::RowFailure> failures;
  std::vector<Diag> fatal;
  bool ok = true, trial = false;
  // Rows that share their lowest values share a text: each run of them is
  // executed on its own.
  std::vector<bool> low = lowest_values(s, 0);
  for (SQLULEN first = 0; first < rows && ok;) {
    SQLULEN end = first + 1;
    std::vector<bool> next;
    while (end < rows && (next = lowest_values(s, end)) == low) ++end;
    const std::string* text = direct;
    std::string scratch;
    ok = choose_text(s, &text, low, &scratch, &fatal, &trial) &&
         (rows == 1 ? odbcbridge::run_rows(param_array(s), text, 0, 1, &done, &fatal)
                    : run_array_rows(s, text, first, end - first, &done, &failures, &fatal));
    first = end;
    low = std::move(next);
  }
  if (!ok && !direct && !s->reprepared && rows == 1 && done == 0 && !fatal.empty() &&
      odbcbridge::plan_changed(fatal.front())) {
    // A table of the prepared statement changed its columns since (another
    // session added one). The failed execution was rolled back alone and
    // nothing else ran; the text is prepared again and run once more, as a
    // text read through a cursor (declared at every execution) would run.
    // Rows of an array may have run before the failure, so an array is not
    // run again.
    s->odbc_text.clear();
    s->reprepared = true;
    const SQLRETURN again = execute(s, direct);
    s->reprepared = false;
    return again;
  }
  if (ok && trial) {
    // a select tried whole that passed one block (or whose rows are not
    // counted) is executed again through the data source's cursor, and so
    // is this text from now on
    SQLLEN n = -1;
    if (!SQL_SUCCEEDED(::SQLRowCount(s->odbc, &n)) || n < 0 || n > s->conn->reads.dsn_block) {
      ::SQLFreeStmt(s->odbc, SQL_CLOSE);
      s->passed_text = direct ? *direct : s->text;
      return execute(s, direct);
    }
  }
  if (s->param_counter) *s->param_counter = rows;
  if (!ok) {
    for (const Diag& d : fatal) {
      s->diags.push_back(d);
      if (d.sqlcode == -1224) s->conn->in_unit = false;  // the link and its work are gone
    }
    if (fatal.empty()) post(s, "HY000", -901, "The statement failed without diagnostics");
    return SQL_ERROR;
  }
  s->row_count = done;
  SQLSMALLINT ncols = 0;
  if (rows == 1 && SQL_SUCCEEDED(::SQLNumResultCols(s->odbc, &ncols)) && ncols > 0) {
    s->open_cursor = true;
    s->blocks = odbcbridge::pg_blocks_of(s->conn->reads, s->max_rows);
  }
  if (!failures.empty()) {
    // one record per failed row, then the array's own record
    std::sort(failures.begin(), failures.end(), [](const odbcbridge::RowFailure& a, const odbcbridge::RowFailure& b) { return a.row < b.row; });
    std::string list;
    for (const odbcbridge::RowFailure& f : failures) {
      post(s, "01S01", f.diag.sqlcode,
           "Row " + std::to_string(f.row + 1) + " SQLSTATE " + f.diag.sqlstate + ": " + f.diag.text);
      if (!list.empty()) list += ", ";
      list += "row " + std::to_string(f.row + 1) + " SQLSTATE " + f.diag.sqlstate;
    }
    post(s, failures.front().diag.sqlstate.c_str(), -1339,
         "Errors in " + std::to_string(failures.size()) + " of " + std::to_string(rows) + " array rows: " + list);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// The way each real buffer of the caller comes from the result now open
// (looked at once an execution): on PostgreSQL a float4 or float8 column as
// its text, read here; any other (a decimal, an integer, and every column
// of SQLite, whose texts of reals are rounded) converted by the ODBC driver.
void choose_real_forms(Stmt* s) {
  if (s->col_types_checked) return;
  s->col_types_checked = true;
  if (s->conn->profile != Profile::PostgreSQL) return;
  if (odbcbridge::choose_real_forms(s->odbc, s->cols, odbcbridge::TextForm::Exact)) s->odbc_bound_cols = false;
}

// Binds the caller's columns to ODBC row arrays of `rowset` rows.
bool bind_odbc_cols(Stmt* s, SQLULEN rowset) {
  if (s->odbc_bound_cols && s->bound_rowset == rowset) return true;
  if (!odbcbridge::bind_columns(s->odbc, s->cols, rowset, &s->fetched, &s->row_status)) return false;
  s->odbc_bound_cols = true;
  s->bound_rowset = rowset;
  return true;
}

// The first of `count` fetched rows from `src` that cannot be handed out (a
// null without an indicator, an integer too large for its buffer, a real
// whose text came cut), with its diagnostic posted; `count` when every row
// can.
SQLULEN first_bad_row(Stmt* s, SQLULEN src, SQLULEN count) {
  const odbcbridge::BadValue bad = odbcbridge::first_bad_row(s->cols, src, count);
  const std::string column = std::to_string(bad.column + 1);
  switch (bad.kind) {
    case odbcbridge::BadValue::None:
      return count;
    case odbcbridge::BadValue::NullWithoutIndicator:
      post(s, "22002", -305, "The null value of column " + column + " has no indicator to be given in");
      break;
    case odbcbridge::BadValue::CutReal:
      post(s, "22018", -420, "The text of the real of column " + column + " came cut");
      break;
    case odbcbridge::BadValue::Overflow:
      post(s, "22003", -802, "Numeric value " + std::to_string(bad.value) + " of column does not fit its " +
                                 std::to_string(bad.width) + "-byte buffer");
      break;
  }
  return bad.row;
}

// Copies `count` fetched rows from row `src` into the caller's buffers from
// element `dst`, a column at a time, in exactly their bytes (texts
// unterminated); rows that cannot be handed out stop it: false, with the
// rows before the first such row delivered and its diagnostic posted, and
// *delivered the rows handed out.
bool deliver(Stmt* s, SQLULEN src, SQLULEN dst, SQLULEN count, SQLULEN* delivered, bool* truncated) {
  const SQLULEN good = first_bad_row(s, src, count);
  odbcbridge::deliver(s->cols, src, dst, good, truncated);
  *delivered = good;
  return good == count;
}

// Fetches the next block of rows from ODBC: SQL_SUCCESS, 100 or SQL_ERROR.
SQLRETURN refill(Stmt* s) {
  choose_real_forms(s);
  if (!bind_odbc_cols(s, std::max<SQLULEN>(s->rowset, 1))) return fail_odbc(s);
  s->fetched = 0;
  s->next_row = 0;
  odbcbridge::before_fetch(s->conn->odbc, &s->conn->reads, &s->blocks, std::max<SQLULEN>(s->rowset, 1), s->cols);
  SQLRETURN r = ::SQLFetchScroll(s->odbc, SQL_FETCH_NEXT, 0);
  if (r == SQL_NO_DATA) return SQL_NO_DATA_FOUND;
  if (!SQL_SUCCEEDED(r)) return fail_odbc(s);
  odbcbridge::after_fetch(&s->blocks, s->fetched, r);
  return SQL_SUCCESS;
}

Stmt* stmt_of(SQLHSTMT h) { return static_cast<Stmt*>(find(h, HandleKind::Stmt)); }

SQLRETURN prepare_text(Stmt* s, const SQLCHAR* text, SQLINTEGER length, std::string* out) {
  // a "--" comment at the end would swallow what the driver writes after
  // the text; the translation writes nothing after it, so closing the final
  // text is enough
  bool answered = false;
  *out = odbcbridge::with_line_comment_closed(
      translate_sql(s->conn->profile, s->conn->alias, text_arg(text, length), &answered));
  s->answered = answered;
  return SQL_SUCCESS;
}

}  // namespace

void drop_stmt(Stmt* s) {
  odbcbridge::free_multi_rows(s->multi_rows, s->conn->profile == Profile::PostgreSQL ? &s->conn->reads : nullptr);
  if (s->odbc) ::SQLFreeHandle(SQL_HANDLE_STMT, s->odbc);
  std::erase(s->conn->stmts, s);
  remove(s);
  delete s;
}

}  // namespace detail

using namespace detail;

SQLRETURN SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* hstmt) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (auto r = begin_call(c)) return *r;
  if (!c) return SQL_INVALID_HANDLE;
  *hstmt = SQL_NULL_HSTMT;
  if (!require_open(c)) return SQL_ERROR;
  auto* s = new Stmt;
  s->conn = c;
  if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_STMT, c->odbc, &s->odbc))) {
    post_odbc(c, SQL_HANDLE_DBC, c->odbc, c->profile, false, false);
    delete s;
    return SQL_ERROR;
  }
  c->stmts.push_back(s);
  *hstmt = add(s);
  return SQL_SUCCESS;
}

SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  switch (option) {
    case SQL_CLOSE:
      if (s->odbc) ::SQLFreeStmt(s->odbc, SQL_CLOSE);
      s->open_cursor = false;
      s->fetched = s->next_row = 0;
      return SQL_SUCCESS;
    case SQL_DROP:
      drop_stmt(s);
      return SQL_SUCCESS;
    case SQL_UNBIND:
      if (s->odbc) ::SQLFreeStmt(s->odbc, SQL_UNBIND);
      s->cols.clear();
      s->odbc_bound_cols = false;
      return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
      if (s->odbc) ::SQLFreeStmt(s->odbc, SQL_RESET_PARAMS);
      s->params.clear();
      return SQL_SUCCESS;
    default:
      post(s, "HY092", -901, "Unknown SQLFreeStmt option " + std::to_string(option));
      return SQL_ERROR;
  }
}

SQLRETURN SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLULEN value) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (!usable(s)) return SQL_ERROR;
  SQLRETURN r = SQL_SUCCESS;
  switch (option) {
    case SQL_ROWSET_SIZE:
      if (value < 1 || value > 100000) {
        post(s, "HY024", -901, "Invalid rowset size " + std::to_string(value));
        return SQL_ERROR;
      }
      s->rowset = value;
      return SQL_SUCCESS;
    case SQL_CURSOR_HOLD:
      s->hold = value != 0;
      return SQL_SUCCESS;
    case SQL_STMTTXN_ISOLATION:
    case SQL_TXN_ISOLATION:
    case SQL_NOSCAN:
      // statements are sent as they are; the isolation stays the connection's
      return SQL_SUCCESS;
    case SQL_ROWS_AT_MOST:
      s->rows_at_most = value;
      return SQL_SUCCESS;
    case SQL_FEW_ROWS_LIKELY:
      s->few_rows_likely = value != 0;
      s->passed_text.clear();
      return SQL_SUCCESS;
    case SQL_MAX_ROWS:
      s->max_rows = value;
      r = ::SQLSetStmtAttr(s->odbc, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(value), 0);
      break;
    case SQL_QUERY_TIMEOUT:
      s->timeout = value;
      r = ::SQLSetStmtAttr(s->odbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(value), 0);
      break;
    default:
      post(s, "HY092", -901, "Unknown statement option " + std::to_string(option));
      return SQL_ERROR;
  }
  if (!SQL_SUCCEEDED(r)) return fail_odbc(s);
  return SQL_SUCCESS;
}

SQLRETURN SQLPrepare(SQLHSTMT hstmt, const SQLCHAR* text, SQLINTEGER length) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (!usable(s)) return SQL_ERROR;
  if (s->open_cursor) {
    ::SQLFreeStmt(s->odbc, SQL_CLOSE);
    s->open_cursor = false;
  }
  std::string t;
  prepare_text(s, text, length, &t);
  s->prepared = false;
  if (s->answered) {
    s->prepared = true;
    return SQL_SUCCESS;
  }
  s->text.clear();
  s->odbc_text.clear();
  // prepared as its first execution will read it (whole first, or not)
  std::string odbc = max_rows_text(s, t);
  if (odbc.empty()) odbc = whole_trial_text(s, t);
  set_result_mode(s, t, !odbc.empty());
  if (odbc.empty()) odbc = t;
  SQLRETURN r = ::SQLPrepare(s->odbc, reinterpret_cast<SQLCHAR*>(odbc.data()), SQL_NTS);
  if (!SQL_SUCCEEDED(r)) return fail_odbc(s);
  s->prepared_cursor = s->conn->reads.cur_cursor;
  s->prepared_server = s->conn->reads.cur_prepare;
  // the data source may put the parse off until the execution: describing
  // the result makes it parse now, so that a bad text fails its prepare
  SQLSMALLINT ncols = 0;
  if (!SQL_SUCCEEDED(::SQLNumResultCols(s->odbc, &ncols))) return fail_odbc(s);
  s->text = std::move(t);
  s->odbc_text = std::move(odbc);
  s->prepared = true;
  return SQL_SUCCESS;
}

SQLRETURN SQLExecute(SQLHSTMT hstmt) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (!usable(s)) return SQL_ERROR;
  if (!s->prepared) {
    post(s, "HY010", -901, "No statement is prepared");
    return SQL_ERROR;
  }
  if (s->answered) {
    s->row_count = 0;
    return SQL_SUCCESS;
  }
  return execute(s, nullptr);
}

SQLRETURN SQLExecDirect(SQLHSTMT hstmt, const SQLCHAR* text, SQLINTEGER length) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (!usable(s)) return SQL_ERROR;
  // statements that need the administrator's rights go to its handler
  const AdminStatement admin = admin_statement(text_arg(text, length));
  if (admin.kind != AdminKind::None) {
    AdminHandler handler = admin_handler();
    if (!handler && admin.kind == AdminKind::Tablespace) {
      post(s, "42501", -552, "CREATE TABLESPACE needs the administration stand-in");
      return SQL_ERROR;
    }
    std::string message;
    const SQLINTEGER code = handler ? handler(s->conn->alias, admin, &message) : 0;
    if (code != 0) {
      post(s, code == -552 ? "42501" : "58004", code, message);
      return SQL_ERROR;
    }
    if (admin.kind != AdminKind::GroupRole) {
      s->row_count = 0;
      return SQL_SUCCESS;
    }
  }
  std::string t;
  prepare_text(s, text, length, &t);
  s->prepared = false;
  s->text.clear();
  s->odbc_text.clear();
  if (s->answered) {
    s->row_count = 0;
    return SQL_SUCCESS;
  }
  return execute(s, &t);
}

SQLRETURN SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                           SQLSMALLINT sql_type, SQLULEN precision, SQLSMALLINT scale, SQLPOINTER value,
                           SQLLEN value_max, SQLLEN* indicator) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (number < 1 || io_type != SQL_PARAM_INPUT || !odbcbridge::known_c_type(c_type) || !value || value_max < 0) {
    post(s, "HY105", -901, "Invalid parameter " + std::to_string(number) + " (type " + std::to_string(c_type) + ")");
    return SQL_ERROR;
  }
  if (s->params.size() < number) s->params.resize(number);
  Binding& b = s->params[number - 1];
  b = Binding{};
  b.bound = true;
  b.c_type = c_type;
  b.sql_type = sql_type;
  b.precision = precision;
  b.scale = scale;
  b.value = static_cast<char*>(value);
  b.value_max = value_max;
  if (c_type == SQL_C_CHAR || c_type == SQL_C_BINARY) b.value_max = value_max > 0 ? value_max : static_cast<SQLLEN>(precision);
  b.indicator = indicator;
  odbcbridge::plan_param(b);
  return SQL_SUCCESS;
}

SQLRETURN SQLParamOptions(SQLHSTMT hstmt, SQLULEN rows, SQLULEN* row_counter) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (rows < 1) {
    post(s, "S1107", -901, "Invalid number of parameter rows");
    return SQL_ERROR;
  }
  s->param_rows = rows;
  s->param_counter = row_counter;
  return SQL_SUCCESS;
}

SQLRETURN SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN value_max,
                     SQLLEN* indicator) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (number < 1 || !odbcbridge::known_c_type(c_type) || !value || value_max < 0) {
    post(s, "HY003", -901, "Invalid column binding " + std::to_string(number) + " (type " + std::to_string(c_type) + ")");
    return SQL_ERROR;
  }
  if (s->cols.size() < number) s->cols.resize(number);
  Binding& b = s->cols[number - 1];
  b = Binding{};
  b.bound = true;
  b.c_type = c_type;
  b.value = static_cast<char*>(value);
  b.value_max = value_max;
  b.indicator = indicator;
  odbcbridge::plan_column(b, odbcbridge::TextForm::Exact);
  s->odbc_bound_cols = false;
  s->col_types_checked = false;
  return SQL_SUCCESS;
}

SQLRETURN SQLFetch(SQLHSTMT hstmt) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (!usable(s)) return SQL_ERROR;
  if (!s->open_cursor) {
    post(s, "24000", -501, "The cursor is not open");
    return SQL_ERROR;
  }
  if (s->max_rows && s->delivered >= s->max_rows) return SQL_NO_DATA_FOUND;
  if (s->next_row >= s->fetched) {
    SQLRETURN r = refill(s);
    if (r != SQL_SUCCESS) return r;
    if (s->fetched == 0) return SQL_NO_DATA_FOUND;
  }
  bool truncated = false;
  SQLULEN n = 0;
  if (!deliver(s, s->next_row++, 0, 1, &n, &truncated)) return SQL_ERROR;
  ++s->delivered;
  if (truncated) {
    post(s, "01004", 445, "A value was truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rows,
                           SQLUSMALLINT* row_status) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (rows) *rows = 0;
  if (!usable(s)) return SQL_ERROR;
  if (orientation != SQL_FETCH_NEXT) {
    post(s, "HY106", -901, "Only forward fetches are served");
    return SQL_ERROR;
  }
  if (!s->open_cursor) {
    post(s, "24000", -501, "The cursor is not open");
    return SQL_ERROR;
  }
  if (s->max_rows && s->delivered >= s->max_rows) return SQL_NO_DATA_FOUND;
  // rows a single fetch left in the block are handed out first
  if (s->next_row >= s->fetched) {
    SQLRETURN r = refill(s);
    if (r != SQL_SUCCESS) return r;
    if (s->fetched == 0) return SQL_NO_DATA_FOUND;
  }
  SQLULEN n = 0;
  bool truncated = false;
  SQLULEN want = std::max<SQLULEN>(s->rowset, 1);
  if (s->max_rows) want = std::min(want, s->max_rows - s->delivered);
  const SQLULEN count = std::min(want, s->fetched - s->next_row);
  const bool ok = deliver(s, s->next_row, 0, count, &n, &truncated);
  // a row that cannot be handed out is passed over, as the rows before it
  s->next_row += ok ? n : n + 1;
  if (!ok) return SQL_ERROR;
  if (row_status)
    for (SQLULEN i = 0; i < n; ++i) row_status[i] = SQL_ROW_SUCCESS;
  s->delivered += n;
  if (row_status)
    for (SQLULEN i = n; i < std::max<SQLULEN>(s->rowset, 1); ++i) row_status[i] = SQL_ROW_NOROW;
  if (rows) *rows = n;
  if (truncated) {
    post(s, "01004", 445, "A value was truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQLRowCount(SQLHSTMT hstmt, SQLLEN* count) {
  Stmt* s = stmt_of(hstmt);
  if (auto r = begin_call(s)) return *r;
  if (!s) return SQL_INVALID_HANDLE;
  if (count) *count = s->row_count;
  return SQL_SUCCESS;
}

SQLRETURN sqlustat(SQLHDBC hdbc, const char* table) {
  auto* c = static_cast<Conn*>(find(hdbc, HandleKind::Conn));
  if (auto r = begin_call(c)) return *r;
  if (!c) return SQL_INVALID_HANDLE;
  SQLHSTMT h = 0;
  SQLRETURN r = SQLAllocStmt(hdbc, &h);
  if (r != SQL_SUCCESS) return r;
  std::string text = std::string("ANALYZE ") + (table ? table : "");
  r = SQLExecDirect(h, reinterpret_cast<const SQLCHAR*>(text.c_str()), SQL_NTS);
  if (r != SQL_SUCCESS) {
    Stmt* s = stmt_of(h);
    for (const Diag& d : s->diags) c->diags.push_back(d);
  }
  SQLFreeStmt(h, SQL_DROP);
  return r;
}

}  // namespace db2cli
