// Statements of the DB2 CLI stand-in: translated texts, parameter sets (a
// failing row never stops the others), row arrays, and DB2's buffer rules:
// character columns come back unterminated in exactly their bytes, character
// parameters end at their first zero byte, and integers that do not fit their
// buffer are an error, never a wrapped number.
#include "platform/db2cli/db2cli_int.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace db2cli {
namespace detail {

namespace {

// width of one element of a fixed-size C type (0: variable, uses value_max)
SQLLEN c_width(SQLSMALLINT t) {
  switch (t) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return 2;
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_DATE:
      return sizeof(DATE_STRUCT);
    case SQL_C_TIME:
      return sizeof(TIME_STRUCT);
    case SQL_C_TIMESTAMP:
      return sizeof(TIMESTAMP_STRUCT);
    default:
      return 0;
  }
}

bool known_c_type(SQLSMALLINT t) { return c_width(t) > 0 || t == SQL_C_CHAR || t == SQL_C_BINARY; }

SQLSMALLINT odbc_sql_type(SQLSMALLINT t) {
  switch (t) {
    case SQL_DATE: return SQL_TYPE_DATE;
    case SQL_TIME: return SQL_TYPE_TIME;
    case SQL_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return t;
  }
}

// The ODBC buffer type and element width that carry a caller's C type.
void plan_odbc(Binding& b, bool column) {
  switch (b.c_type) {
    case SQL_C_CHAR:
      b.odbc_c_type = SQL_C_CHAR;
      b.odbc_width = b.value_max + 1;  // room for the driver's terminating zero
      break;
    case SQL_C_BINARY:
      b.odbc_c_type = SQL_C_BINARY;
      b.odbc_width = std::max<SQLLEN>(b.value_max, 1);
      break;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      // columns come as 8-byte integers so that a value too large for the
      // caller's buffer is seen, not wrapped
      b.odbc_c_type = column ? SQL_C_SBIGINT : (b.c_type == SQL_C_SHORT || b.c_type == SQL_C_SSHORT ? SQL_C_SSHORT : SQL_C_SLONG);
      b.odbc_width = column ? 8 : c_width(b.c_type);
      break;
    case SQL_C_FLOAT:
      b.odbc_c_type = SQL_C_FLOAT;
      b.odbc_width = 4;
      break;
    case SQL_C_DOUBLE:
      b.odbc_c_type = SQL_C_DOUBLE;
      b.odbc_width = 8;
      break;
    case SQL_C_DATE:
      b.odbc_c_type = SQL_C_TYPE_DATE;
      b.odbc_width = sizeof(SQL_DATE_STRUCT);
      break;
    case SQL_C_TIME:
      b.odbc_c_type = SQL_C_TYPE_TIME;
      b.odbc_width = sizeof(SQL_TIME_STRUCT);
      break;
    case SQL_C_TIMESTAMP:
      b.odbc_c_type = SQL_C_TYPE_TIMESTAMP;
      b.odbc_width = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
  }
}

SQLLEN stride(const Binding& b) {
  SQLLEN w = c_width(b.c_type);
  return w ? w : b.value_max;
}

// Date and time records between the caller's form and ODBC's (the same
// fields, each record copied field by field).
template <typename To, typename From>
To date_of(const From& f) {
  return To{f.year, f.month, f.day};
}
template <typename To, typename From>
To time_of(const From& f) {
  return To{f.hour, f.minute, f.second};
}
template <typename To, typename From>
To stamp_of(const From& f) {
  return To{f.year, f.month, f.day, f.hour, f.minute, f.second, f.fraction};
}
// Converts the record at src into dst; the length of the new record.
template <typename From, typename To>
SQLLEN convert_record(const char* src, char* dst, To (*conv)(const From&)) {
  From f;
  memcpy(&f, src, sizeof f);
  To t = conv(f);
  memcpy(dst, &t, sizeof t);
  return static_cast<SQLLEN>(sizeof t);
}

// Copies row `row` of a caller's parameter into element `slot` of the ODBC buffer.
void load_param(Binding& b, SQLULEN row, SQLULEN slot) {
  const char* src = b.value + row * stride(b);
  char* dst = b.buffer.data() + slot * b.odbc_width;
  SQLLEN ind = b.indicator ? b.indicator[row] : SQL_NTS;
  if (ind == SQL_NULL_DATA) {
    b.odbc_ind[slot] = SQL_NULL_DATA;
    return;
  }
  switch (b.c_type) {
    case SQL_C_CHAR: {
      SQLLEN n = (ind == SQL_NTS || ind < 0) ? b.value_max : std::min(ind, b.value_max);
      n = static_cast<SQLLEN>(strnlen(src, static_cast<size_t>(n)));  // ends at the first zero byte
      memcpy(dst, src, static_cast<size_t>(n));
      dst[n] = 0;
      b.odbc_ind[slot] = n;
      break;
    }
    case SQL_C_BINARY: {
      SQLLEN n = (ind < 0) ? b.value_max : std::min(ind, b.value_max);
      memcpy(dst, src, static_cast<size_t>(n));
      b.odbc_ind[slot] = n;
      break;
    }
    case SQL_C_DATE:
      b.odbc_ind[slot] = convert_record(src, dst, date_of<SQL_DATE_STRUCT, DATE_STRUCT>);
      break;
    case SQL_C_TIME:
      b.odbc_ind[slot] = convert_record(src, dst, time_of<SQL_TIME_STRUCT, TIME_STRUCT>);
      break;
    case SQL_C_TIMESTAMP:
      b.odbc_ind[slot] = convert_record(src, dst, stamp_of<SQL_TIMESTAMP_STRUCT, TIMESTAMP_STRUCT>);
      break;
    default:
      memcpy(dst, src, static_cast<size_t>(b.odbc_width));
      b.odbc_ind[slot] = b.odbc_width;
      break;
  }
}

struct RowFailure {
  SQLULEN row;
  Diag diag;
};

bool timeout_set(const Stmt* s) { return s->timeout > 0; }

SQLRETURN fail_odbc(Stmt* s) {
  post_odbc(s, SQL_HANDLE_STMT, s->odbc, s->conn->profile, timeout_set(s), false);
  return SQL_ERROR;
}

// The diagnostics of the ODBC statement, mapped, without posting them.
std::vector<Diag> odbc_diags(Stmt* s) {
  Stmt probe;
  probe.conn = s->conn;
  post_odbc(&probe, SQL_HANDLE_STMT, s->odbc, s->conn->profile, timeout_set(s), false);
  return std::vector<Diag>(probe.diags.begin(), probe.diags.end());
}

bool usable(Stmt* s) {
  if (s->odbc && s->conn->connected) return true;
  post(s, "08003", -1224, "The connection of the statement is not open");
  return false;
}

// Binds the ODBC parameter buffers from element `first` on, `rows` of them.
bool bind_odbc_params(Stmt* s, SQLULEN first, SQLULEN rows) {
  for (size_t i = 0; i < s->params.size(); ++i) {
    Binding& b = s->params[i];
    if (!b.bound) continue;
    SQLRETURN r = ::SQLBindParameter(s->odbc, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.odbc_c_type,
                                     odbc_sql_type(b.sql_type), b.precision ? b.precision : 1, b.scale,
                                     b.buffer.data() + first * b.odbc_width, b.odbc_width, b.odbc_ind.data() + first);
    if (!SQL_SUCCEEDED(r)) return false;
  }
  ::SQLSetStmtAttr(s->odbc, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
  return true;
}

// One ODBC execution of `rows` parameter rows from `first`; the diagnostics
// of a failure are returned, not posted.
bool run_rows(Stmt* s, const std::string* direct, SQLULEN first, SQLULEN rows, SQLLEN* count,
              std::vector<Diag>* diags) {
  if (!bind_odbc_params(s, first, rows)) {
    diags->push_back(Diag{"HY000", -901, "Cannot bind the parameters"});
    return false;
  }
  SQLRETURN r = direct ? ::SQLExecDirect(s->odbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(direct->c_str())), SQL_NTS)
                       : ::SQLExecute(s->odbc);
  if (r == SQL_NO_DATA) {
    *count = 0;
    return true;
  }
  if (!SQL_SUCCEEDED(r)) {
    *diags = odbc_diags(s);
    return false;
  }
  // With several parameter rows each row has a result of its own: the row
  // count is their sum, not the first one's.
  SQLLEN total = 0;
  for (SQLULEN i = 0;; ++i) {
    SQLLEN n = 0;
    if (SQL_SUCCEEDED(::SQLRowCount(s->odbc, &n)) && n > 0) total += n;
    if (rows == 1 || i + 1 >= rows || !SQL_SUCCEEDED(::SQLMoreResults(s->odbc))) break;
  }
  *count = total;
  return true;
}

// A row failure that other rows may not share: data errors (class 22, 23)
// belong to a row; anything else belongs to the statement.
bool row_error(const Diag& d) { return d.sqlstate.compare(0, 2, "22") == 0 || d.sqlstate.compare(0, 2, "23") == 0; }

// Runs rows [first, first + rows): the whole range at once, and on a row
// error both halves again, so that the failing rows are found and every
// other row is done (a failed execution leaves nothing behind).
bool run_range(Stmt* s, const std::string* direct, SQLULEN first, SQLULEN rows, SQLLEN* done,
               std::vector<RowFailure>* failures, std::vector<Diag>* fatal) {
  SQLLEN count = 0;
  std::vector<Diag> diags;
  if (run_rows(s, direct, first, rows, &count, &diags)) {
    *done += count;
    return true;
  }
  if (diags.empty() || !row_error(diags.front())) {
    *fatal = diags;
    return false;
  }
  if (rows == 1) {
    failures->push_back(RowFailure{first, diags.front()});
    return true;
  }
  SQLULEN half = rows / 2;
  return run_range(s, direct, first, half, done, failures, fatal) &&
         run_range(s, direct, first + half, rows - half, done, failures, fatal);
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
  if (!s->few_rows_likely || c->dsn_cursor <= 0 || s->param_rows > 1 || text == s->passed_text) return std::string();
  return limited_select(text, static_cast<unsigned long>(c->dsn_block) + 1);
}

// The text to read whole for an ordered select `text` of `s` whose rows the
// caller takes no more of than MAX_ROWS, at most one block: the same text
// limited to MAX_ROWS rows; empty when it is not read so. Through a cursor
// the same rows would come in one block too, but the cursor would cost an
// exchange with the data source of its own to close at the next execution.
std::string max_rows_text(Stmt* s, const std::string& text) {
  const Conn* c = s->conn;
  if (s->max_rows == 0 || c->dsn_cursor <= 0 || static_cast<SQLLEN>(s->max_rows) > c->dsn_block || s->param_rows > 1)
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
// of `s`: a result known to fit one block, or one read whole under a limit
// of its text (`limited`: MAX_ROWS, or one block and a row tried), is read
// whole; any other comes through the data source's cursor, in blocks no
// larger than MAX_ROWS.
void set_result_mode(Stmt* s, bool limited) {
  Conn* c = s->conn;
  if (c->dsn_cursor < 0) return;
  const bool fits = s->rows_at_most > 0 && static_cast<SQLLEN>(s->rows_at_most) <= c->dsn_block;
  const bool whole = c->dsn_cursor > 0 && (fits || limited);
  const SQLLEN cursor = whole ? 0 : c->dsn_cursor;
  SQLLEN block = c->dsn_block;
  if (s->max_rows > 0 && static_cast<SQLLEN>(s->max_rows) < block) block = static_cast<SQLLEN>(s->max_rows);
  if (cursor != c->cur_cursor &&
      SQL_SUCCEEDED(::SQLSetConnectAttr(c->odbc, kPgUseDeclareFetch, reinterpret_cast<SQLPOINTER>(cursor), 0)))
    c->cur_cursor = cursor;
  if (block != c->cur_block &&
      SQL_SUCCEEDED(::SQLSetConnectAttr(c->odbc, kPgFetchRows, reinterpret_cast<SQLPOINTER>(block), 0)))
    c->cur_block = block;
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
    limited = limited_select(t, static_cast<unsigned long>(s->conn->dsn_block) + 1);
    *trial = !limited.empty();
    if (*trial) t = std::move(limited);
  }
  set_result_mode(s, whole || *trial);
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
  if (t == s->odbc_text && s->prepared_cursor == s->conn->cur_cursor) return true;
  s->odbc_text.clear();
  if (!SQL_SUCCEEDED(::SQLPrepare(s->odbc, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS))) {
    *fatal = odbc_diags(s);
    return false;
  }
  s->odbc_text = std::move(t);
  s->prepared_cursor = s->conn->cur_cursor;
  return true;
}

// ---- atomic parameter arrays

// The text of an INSERT ... VALUES (...) for `rows` rows: the parenthesised
// list after its last VALUES written `rows` times; empty when the text is
// not of that form (the list must close the text).
std::string multi_row_text(const std::string& text, SQLULEN rows) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  const size_t end = text.find_last_not_of(" \t\r\n");
  if (start == std::string::npos || text[end] != ')') return std::string();
  std::string upper(text);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper.compare(start, 7, "INSERT ") != 0) return std::string();
  const size_t values = upper.rfind("VALUES");
  if (values == std::string::npos) return std::string();
  const size_t open = text.find_first_not_of(" \t\r\n", values + 6);
  if (open == std::string::npos || text[open] != '(') return std::string();
  // the list's parentheses (outside quoted texts) close at the end, not before
  int depth = 0;
  bool quoted = false;
  for (size_t i = open; i <= end; ++i) {
    const char ch = text[i];
    if (ch == '\'') quoted = !quoted;
    if (quoted) continue;
    if (ch == '(') ++depth;
    if (ch == ')' && --depth == 0 && i != end) return std::string();
  }
  if (depth != 0 || quoted) return std::string();
  const std::string list = text.substr(open, end + 1 - open);
  std::string out = text.substr(0, end + 1);
  out.reserve(out.size() + static_cast<size_t>(rows - 1) * (list.size() + 2));
  for (SQLULEN r = 1; r < rows; ++r) {
    out += ", ";
    out += list;
  }
  return out;
}

// The ODBC statement of `s` prepared with its text for `rows` rows, made
// when missing; null with the diagnostics in *diags when it fails.
Stmt::MultiRow* multi_row_form(Stmt* s, SQLULEN rows, const std::string& text, std::vector<Diag>* diags) {
  Conn* c = s->conn;
  Stmt probe;
  probe.conn = c;
  Stmt::MultiRow* form = nullptr;
  for (Stmt::MultiRow& m : s->multi_rows)
    if (m.rows == rows) form = &m;
  if (!form) {
    // two forms at most: the one of the most rows stays (the full array)
    if (s->multi_rows.size() >= 2) {
      auto smaller = std::min_element(s->multi_rows.begin(), s->multi_rows.end(),
                                      [](const Stmt::MultiRow& a, const Stmt::MultiRow& b) { return a.rows < b.rows; });
      ::SQLFreeHandle(SQL_HANDLE_STMT, smaller->odbc);
      s->multi_rows.erase(smaller);
    }
    Stmt::MultiRow m;
    m.rows = rows;
    if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_STMT, c->odbc, &m.odbc))) {
      post_odbc(&probe, SQL_HANDLE_DBC, c->odbc, c->profile, false, false);
      diags->assign(probe.diags.begin(), probe.diags.end());
      return nullptr;
    }
    s->multi_rows.push_back(std::move(m));
    form = &s->multi_rows.back();
  }
  if (form->source != s->text) {
    form->source.clear();
    if (!SQL_SUCCEEDED(::SQLPrepare(form->odbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS))) {
      post_odbc(&probe, SQL_HANDLE_STMT, form->odbc, c->profile, timeout_set(s), false);
      diags->assign(probe.diags.begin(), probe.diags.end());
      return nullptr;
    }
    form->source = s->text;
  }
  return form;
}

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
  return multi_row_text(s->text, rows);
}

// Runs rows [first, first + rows) of the prepared insert `s` as the one
// multi-row statement `text`: every row goes in, or the statement fails with
// its first error, returned in *diags, and leaves nothing (the data source
// rolls a failed statement back alone).
bool run_multi_row(Stmt* s, const std::string& text, SQLULEN first, SQLULEN rows, SQLLEN* count,
                   std::vector<Diag>* diags) {
  Stmt::MultiRow* form = multi_row_form(s, rows, text, diags);
  if (!form) return false;
  const size_t n = s->params.size();
  for (SQLULEN r = 0; r < rows; ++r)
    for (size_t i = 0; i < n; ++i) {
      Binding& b = s->params[i];
      if (!SQL_SUCCEEDED(::SQLBindParameter(form->odbc, static_cast<SQLUSMALLINT>(r * n + i + 1), SQL_PARAM_INPUT,
                                            b.odbc_c_type, odbc_sql_type(b.sql_type), b.precision ? b.precision : 1,
                                            b.scale, b.buffer.data() + (first + r) * b.odbc_width, b.odbc_width,
                                            b.odbc_ind.data() + first + r))) {
        diags->push_back(Diag{"HY000", -901, "Cannot bind the parameters"});
        return false;
      }
    }
  ::SQLSetStmtAttr(form->odbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(s->timeout), 0);
  if (!SQL_SUCCEEDED(::SQLExecute(form->odbc))) {
    Stmt probe;
    probe.conn = s->conn;
    post_odbc(&probe, SQL_HANDLE_STMT, form->odbc, s->conn->profile, timeout_set(s), false);
    diags->assign(probe.diags.begin(), probe.diags.end());
    return false;
  }
  SQLLEN n_rows = 0;
  if (!SQL_SUCCEEDED(::SQLRowCount(form->odbc, &n_rows)) || n_rows < 0) n_rows = static_cast<SQLLEN>(rows);
  *count = n_rows;
  return true;
}

// Runs the `rows` parameter rows of the prepared insert `s` (their values
// loaded) as one multi-row statement: every row goes in, or the statement
// fails with its first error and leaves nothing. Nothing is sent when the
// rows cannot go as one statement (multi_row_insert).
SQLRETURN execute_atomic(Stmt* s, SQLULEN rows) {
  const std::string text = multi_row_insert(s, 0, rows);
  if (text.empty()) {
    post(s, "HYC00", -901, "The parameter rows cannot go in as one statement");
    return SQL_ERROR;
  }
  set_result_mode(s, false);
  SQLLEN count = 0;
  std::vector<Diag> diags;
  if (!run_multi_row(s, text, 0, rows, &count, &diags)) {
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

// Parameters of one multi-row insert: PostgreSQL takes up to 65,535, but
// PostgreSQL's ODBC driver loses its way on a long parameter description
// (4 bytes a parameter: "lost synchronization with server" with 8,000,
// none with 4,000); blocks of at most 2,000 stay well below.
constexpr size_t kMaxStatementParams = 2000;

// Runs rows [first, first + rows) of a parameter array, which share one text.
// On PostgreSQL, whose ODBC driver would execute an array row by row, the
// rows of a prepared INSERT ... VALUES go in blocks as multi-row statements;
// a block that fails on a row's data goes again through run_range, which
// finds the failing rows and does every other (the failed statement left
// nothing), so each row keeps its own status as row by row gives.
bool run_array_rows(Stmt* s, const std::string* direct, SQLULEN first, SQLULEN rows, SQLLEN* done,
                    std::vector<RowFailure>* failures, std::vector<Diag>* fatal) {
  if (s->conn->profile == Profile::SQLite) {
    // SQLite keeps the rows before a failing one: one row at a time
    for (SQLULEN r = first; r < first + rows; ++r)
      if (!run_range(s, direct, r, 1, done, failures, fatal)) return false;
    return true;
  }
  if (direct || rows < 2 || s->params.empty()) return run_range(s, direct, first, rows, done, failures, fatal);
  const SQLULEN block = std::max<SQLULEN>(1, std::min<SQLULEN>(rows, kMaxStatementParams / s->params.size()));
  for (SQLULEN at = first; at < first + rows; at += block) {
    const SQLULEN n = std::min(block, first + rows - at);
    const std::string text = n > 1 ? multi_row_insert(s, at, n) : std::string();
    if (text.empty()) {
      if (!run_range(s, direct, at, n, done, failures, fatal)) return false;
      continue;
    }
    SQLLEN count = 0;
    std::vector<Diag> diags;
    if (run_multi_row(s, text, at, n, &count, &diags)) {
      *done += count;
      continue;
    }
    if (diags.empty() || !row_error(diags.front())) {
      *fatal = diags;
      return false;
    }
    if (!run_range(s, direct, at, n, done, failures, fatal)) return false;
  }
  return true;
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
  for (Binding& b : s->params) {
    if (!b.bound) continue;
    b.buffer.resize(static_cast<size_t>(rows * b.odbc_width));
    b.odbc_ind.resize(rows);
    for (SQLULEN r = 0; r < rows; ++r) load_param(b, r, r);
  }
  if (s->param_counter) *s->param_counter = 0;
  if (rows > 1 && s->conn->atomic_arrays && !direct) return execute_atomic(s, rows);
  SQLLEN done = 0;
  std::vector<RowFailure> failures;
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
         (rows == 1 ? run_rows(s, text, 0, 1, &done, &fatal)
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
    if (!SQL_SUCCEEDED(::SQLRowCount(s->odbc, &n)) || n < 0 || n > s->conn->dsn_block) {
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
  if (rows == 1 && SQL_SUCCEEDED(::SQLNumResultCols(s->odbc, &ncols)) && ncols > 0) s->open_cursor = true;
  if (!failures.empty()) {
    // one record per failed row, then the array's own record
    std::sort(failures.begin(), failures.end(), [](const RowFailure& a, const RowFailure& b) { return a.row < b.row; });
    std::string list;
    for (const RowFailure& f : failures) {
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

// The text of a real (float4, float8) is at most 25 characters long.
constexpr SQLLEN kFloatTextWidth = 32;

bool is_real(SQLSMALLINT t) { return t == SQL_C_FLOAT || t == SQL_C_DOUBLE; }

// The way each real buffer of the caller comes from the result now open: a
// float4 or float8 column of PostgreSQL as its text (the ODBC driver reads
// the number from that same text, at several times the cost), any other (a
// decimal, an integer, and every column of SQLite, whose texts of reals are
// rounded) converted by the ODBC driver. A change of way binds the columns
// again.
void choose_real_forms(Stmt* s) {
  if (s->col_types_checked) return;
  s->col_types_checked = true;
  if (s->conn->profile != Profile::PostgreSQL) return;
  for (size_t i = 0; i < s->cols.size(); ++i) {
    Binding& b = s->cols[i];
    if (!b.bound || !is_real(b.c_type)) continue;
    // by the type's name: psqlodbc gives money the SQL type of a float8
    // (its text, "$1,234.50", only psqlodbc reads), and the concise type
    // (and SQLDescribeCol) makes it look the column up in the catalog, an
    // exchange with the DBMS per table
    char name[16] = "";
    SQLSMALLINT len = 0;
    const bool text = SQL_SUCCEEDED(::SQLColAttribute(s->odbc, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_TYPE_NAME,
                                                      name, sizeof name, &len, nullptr)) &&
                      (strcmp(name, "float8") == 0 || strcmp(name, "float4") == 0);
    if (text == b.float_text) continue;
    b.float_text = text;
    b.odbc_c_type = text ? SQL_C_CHAR : b.c_type;
    b.odbc_width = text ? kFloatTextWidth : c_width(b.c_type);
    s->odbc_bound_cols = false;
  }
}

// Whether `len`, the ODBC driver's length of a real's text, is that of a
// whole text within its element (not cut, not of an unknown length).
bool whole_real_text(SQLLEN len) { return len >= 0 && len < kFloatTextWidth; }

// A real's text as the ODBC driver reads it (the shortest text that reads
// back as the same number, "Infinity", "-Infinity", "NaN"), never read past
// its element.
double real_of_text(const char* text, SQLLEN len) {
  double d = 0;
  const char* end = text + (whole_real_text(len) ? len : 0);
  const auto r = std::from_chars(text, end, d);
  if (r.ec == std::errc() && r.ptr == end) return d;
  return std::strtod(text, nullptr);  // the text ends in its zero byte
}

// Binds the caller's columns to ODBC row arrays of `rowset` rows.
bool bind_odbc_cols(Stmt* s, SQLULEN rowset) {
  if (s->odbc_bound_cols && s->bound_rowset == rowset) return true;
  ::SQLFreeStmt(s->odbc, SQL_UNBIND);
  for (size_t i = 0; i < s->cols.size(); ++i) {
    Binding& b = s->cols[i];
    if (!b.bound) continue;
    b.buffer.assign(static_cast<size_t>(rowset * b.odbc_width), 0);
    b.odbc_ind.assign(rowset, 0);
    if (!SQL_SUCCEEDED(::SQLBindCol(s->odbc, static_cast<SQLUSMALLINT>(i + 1), b.odbc_c_type, b.buffer.data(),
                                    b.odbc_width, b.odbc_ind.data())))
      return false;
  }
  s->row_status.assign(rowset, 0);
  ::SQLSetStmtAttr(s->odbc, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  ::SQLSetStmtAttr(s->odbc, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
  ::SQLSetStmtAttr(s->odbc, SQL_ATTR_ROW_STATUS_PTR, s->row_status.data(), 0);
  ::SQLSetStmtAttr(s->odbc, SQL_ATTR_ROWS_FETCHED_PTR, &s->fetched, 0);
  s->odbc_bound_cols = true;
  s->bound_rowset = rowset;
  return true;
}

bool is_integer(SQLSMALLINT t) { return t == SQL_C_LONG || t == SQL_C_SLONG || t == SQL_C_SHORT || t == SQL_C_SSHORT; }
bool is_short(SQLSMALLINT t) { return t == SQL_C_SHORT || t == SQL_C_SSHORT; }

// The first of `count` fetched rows from `src` that cannot be handed out (a
// null without an indicator, an integer too large for its buffer, a real
// whose text came cut), with its diagnostic posted; `count` when every row
// can.
SQLULEN first_bad_row(Stmt* s, SQLULEN src, SQLULEN count) {
  SQLULEN bad = count;
  size_t bad_col = 0;
  for (size_t i = 0; i < s->cols.size(); ++i) {
    const Binding& b = s->cols[i];
    if (!b.bound || (b.indicator && !is_integer(b.c_type) && !b.float_text)) continue;
    const SQLLEN* ind = b.odbc_ind.data() + src;
    const char* from = b.buffer.data() + src * b.odbc_width;
    for (SQLULEN r = 0; r < bad; ++r) {
      if (ind[r] == SQL_NULL_DATA) {
        if (b.indicator) continue;
      } else if (is_integer(b.c_type)) {
        int64_t v;
        memcpy(&v, from + r * 8, 8);
        if (odbcbridge::fits_integer(v, is_short(b.c_type) ? 2 : 4, false)) continue;
      } else if (b.float_text) {
        // a cut text would read as another number
        if (whole_real_text(ind[r])) continue;
      } else {
        continue;
      }
      bad = r;  // the earliest row; in it the first column
      bad_col = i;
      break;
    }
  }
  if (bad == count) return count;
  const Binding& b = s->cols[bad_col];
  if (b.odbc_ind[src + bad] == SQL_NULL_DATA) {
    post(s, "22002", -305, "The null value of column " + std::to_string(bad_col + 1) + " has no indicator to be given in");
  } else if (b.float_text) {
    post(s, "22018", -420, "The text of the real of column " + std::to_string(bad_col + 1) + " came cut");
  } else {
    int64_t v;
    memcpy(&v, b.buffer.data() + (src + bad) * 8, 8);
    post(s, "22003", -802, "Numeric value " + std::to_string(v) + " of column does not fit its " +
                               (is_short(b.c_type) ? "2" : "4") + "-byte buffer");
  }
  return bad;
}

// Copies `count` fetched rows from row `src` into the caller's buffers from
// element `dst`, a column at a time; rows that cannot be handed out stop
// it: false, with the rows before the first such row delivered and its
// diagnostic posted, and *delivered the rows handed out.
bool deliver(Stmt* s, SQLULEN src, SQLULEN dst, SQLULEN count, SQLULEN* delivered, bool* truncated) {
  const SQLULEN good = first_bad_row(s, src, count);
  for (size_t i = 0; i < s->cols.size(); ++i) {
    Binding& b = s->cols[i];
    if (!b.bound) continue;
    const SQLLEN* ind = b.odbc_ind.data() + src;
    const char* const first = b.buffer.data() + src * b.odbc_width;
    const SQLLEN step = stride(b);
    char* const first_to = b.value + dst * step;
    SQLLEN* out_ind = b.indicator ? b.indicator + dst : nullptr;
    // the column's rows through `put(from, to, r)`, its nulls passed over
    // (first_bad_row stopped at a null without an indicator); the type is
    // chosen once a column, not once a value
    auto rows = [&](auto put) {
      const char* from = first;
      char* to = first_to;
      for (SQLULEN r = 0; r < good; ++r, from += b.odbc_width, to += step) {
        if (ind[r] == SQL_NULL_DATA)
          out_ind[r] = SQL_NULL_DATA;
        else
          put(from, to, r);
      }
    };
    // an 8-byte integer into the caller's width (in range: first_bad_row
    // checked it)
    auto integers = [&](auto width) {
      using Int = decltype(width);
      rows([&](const char* from, char* to, SQLULEN r) {
        int64_t v;
        memcpy(&v, from, 8);
        const auto x = static_cast<Int>(v);
        memcpy(to, &x, sizeof x);
        if (out_ind) out_ind[r] = sizeof x;
      });
    };
    // a date, time or timestamp record through its conversion
    auto records = [&](auto conv) {
      rows([&](const char* from, char* to, SQLULEN r) {
        const SQLLEN n = convert_record(from, to, conv);
        if (out_ind) out_ind[r] = n;
      });
    };
    switch (b.c_type) {
      case SQL_C_CHAR:
      case SQL_C_BINARY:
        rows([&](const char* from, char* to, SQLULEN r) {
          SQLLEN n = ind[r];
          if (n == SQL_NO_TOTAL || n > b.value_max) {
            n = b.value_max;
            *truncated = true;
          }
          memcpy(to, from, static_cast<size_t>(n));  // no terminating zero
          if (out_ind) out_ind[r] = ind[r];
        });
        break;
      case SQL_C_LONG:
      case SQL_C_SLONG: integers(int32_t{}); break;
      case SQL_C_SHORT:
      case SQL_C_SSHORT: integers(int16_t{}); break;
      case SQL_C_FLOAT:
      case SQL_C_DOUBLE: {
        const SQLLEN width = c_width(b.c_type);
        if (!b.float_text)
          rows([&](const char* from, char* to, SQLULEN r) {
            memcpy(to, from, static_cast<size_t>(b.odbc_width));
            if (out_ind) out_ind[r] = width;
          });
        else if (b.c_type == SQL_C_DOUBLE)
          rows([&](const char* from, char* to, SQLULEN r) {
            const double d = real_of_text(from, ind[r]);
            memcpy(to, &d, 8);
            if (out_ind) out_ind[r] = width;
          });
        else
          rows([&](const char* from, char* to, SQLULEN r) {
            const auto f = static_cast<float>(real_of_text(from, ind[r]));
            memcpy(to, &f, 4);
            if (out_ind) out_ind[r] = width;
          });
        break;
      }
      case SQL_C_DATE: records(date_of<DATE_STRUCT, SQL_DATE_STRUCT>); break;
      case SQL_C_TIME: records(time_of<TIME_STRUCT, SQL_TIME_STRUCT>); break;
      case SQL_C_TIMESTAMP: records(stamp_of<TIMESTAMP_STRUCT, SQL_TIMESTAMP_STRUCT>); break;
      default:
        rows([&](const char* from, char* to, SQLULEN r) {
          memcpy(to, from, static_cast<size_t>(b.odbc_width));
          if (out_ind) out_ind[r] = b.odbc_width;
        });
        break;
    }
  }
  *delivered = good;
  return good == count;
}

// Fetches the next block of rows from ODBC: SQL_SUCCESS, 100 or SQL_ERROR.
SQLRETURN refill(Stmt* s) {
  choose_real_forms(s);
  if (!bind_odbc_cols(s, std::max<SQLULEN>(s->rowset, 1))) return fail_odbc(s);
  s->fetched = 0;
  s->next_row = 0;
  SQLRETURN r = ::SQLFetchScroll(s->odbc, SQL_FETCH_NEXT, 0);
  if (r == SQL_NO_DATA) return SQL_NO_DATA_FOUND;
  if (!SQL_SUCCEEDED(r)) return fail_odbc(s);
  return SQL_SUCCESS;
}

Stmt* stmt_of(SQLHSTMT h) { return static_cast<Stmt*>(find(h, HandleKind::Stmt)); }

SQLRETURN prepare_text(Stmt* s, const SQLCHAR* text, SQLINTEGER length, std::string* out) {
  std::string t = text_arg(text, length);
  bool answered = false;
  *out = translate_sql(s->conn->profile, s->conn->alias, t, &answered);
  s->answered = answered;
  return SQL_SUCCESS;
}

}  // namespace

void drop_stmt(Stmt* s) {
  for (Stmt::MultiRow& m : s->multi_rows) ::SQLFreeHandle(SQL_HANDLE_STMT, m.odbc);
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
  set_result_mode(s, !odbc.empty());
  if (odbc.empty()) odbc = t;
  SQLRETURN r = ::SQLPrepare(s->odbc, reinterpret_cast<SQLCHAR*>(odbc.data()), SQL_NTS);
  if (!SQL_SUCCEEDED(r)) return fail_odbc(s);
  s->prepared_cursor = s->conn->cur_cursor;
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
  if (number < 1 || io_type != SQL_PARAM_INPUT || !known_c_type(c_type) || !value || value_max < 0) {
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
  plan_odbc(b, false);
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
  if (number < 1 || !known_c_type(c_type) || !value || value_max < 0) {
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
  plan_odbc(b, true);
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
