// Statements of the SQL Server ODBC stand-in: texts translated at prepare,
// the lock wait "SET LOCK_TIMEOUT", autofetch (the first rowset delivered by
// the execution), parameter sets run row by row with a record for each
// failed row, integer columns checked against their C type, and a deadlock
// rolling back the whole transaction as SQL Server does.
#include "platform/msqlodbc/msqlodbc_int.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>

namespace msqlodbc {
namespace detail {
namespace {

bool is_integer(SQLSMALLINT c_type) {
  return c_type == SQL_C_LONG || c_type == SQL_C_SLONG || c_type == SQL_C_SHORT || c_type == SQL_C_SSHORT ||
         c_type == SQL_C_TINYINT || c_type == SQL_C_UTINYINT || c_type == SQL_C_STINYINT;
}

// The width of a C type's element; 0 for a type of the caller's buffer length.
SQLLEN stride_of_type(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return 2;
    case SQL_C_TINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
      return 1;
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_DATE:
      return static_cast<SQLLEN>(sizeof(DATE_STRUCT));
    case SQL_C_TIMESTAMP:
      return static_cast<SQLLEN>(sizeof(TIMESTAMP_STRUCT));
    default:
      return 0;
  }
}

// The distance of two elements of a bound array (column-wise binding).
SQLLEN stride(const Binding& b) {
  SQLLEN w = stride_of_type(b.c_type);
  return w ? w : b.value_max;
}

bool fits(SQLSMALLINT c_type, int64_t v) {
  const bool is_unsigned = c_type == SQL_C_UTINYINT;
  return odbcbridge::fits_integer(v, static_cast<int>(stride_of_type(c_type)), is_unsigned);
}

void store(SQLSMALLINT c_type, char* at, int64_t v) {
  if (c_type == SQL_C_SHORT || c_type == SQL_C_SSHORT) {
    int16_t x = static_cast<int16_t>(v);
    memcpy(at, &x, 2);
  } else if (c_type == SQL_C_TINYINT || c_type == SQL_C_UTINYINT || c_type == SQL_C_STINYINT) {
    uint8_t x = static_cast<uint8_t>(v);
    memcpy(at, &x, 1);
  } else {
    int32_t x = static_cast<int32_t>(v);
    memcpy(at, &x, 4);
  }
}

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
std::string pg_text(Stmt* s, const std::string& text) {
  s->plus_on_marker = false;
  std::string lock;
  if (lock_timeout_text(text, &lock)) {
    s->conn->lock_timeout = lock;
    return lock;
  }
  return translate_sql(text, lookup_column, s);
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

// Binds the caller's columns to the ODBC statement for a rowset; integer
// columns come as 8-byte numbers.
void bind_columns(Stmt* s) {
  if (!s->bound_dirty) return;
  ::SQLFreeStmt(s->odbc, SQL_UNBIND);
  ::SQLSetStmtAttr(s->odbc, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(s->rowset), 0);
  ::SQLSetStmtAttr(s->odbc, SQL_ATTR_ROWS_FETCHED_PTR, &s->odbc_fetched, 0);
  for (size_t i = 0; i < s->cols.size(); ++i) {
    Binding& b = s->cols[i];
    if (!b.bound) continue;
    auto n = static_cast<SQLUSMALLINT>(i + 1);
    if (is_integer(b.c_type)) {
      b.wide.assign(s->rowset, 0);
      b.wide_ind.assign(s->rowset, 0);
      ::SQLBindCol(s->odbc, n, SQL_C_SBIGINT, b.wide.data(), 8, b.wide_ind.data());
    } else {
      ::SQLBindCol(s->odbc, n, b.c_type, b.value, b.value_max, b.indicator);
    }
  }
  s->bound_dirty = false;
}

// Fetches the next rowset into the caller's columns.
SQLRETURN fetch_rowset(Stmt* s) {
  bind_columns(s);
  s->odbc_fetched = 0;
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
  SQLULEN rows = std::min(s->odbc_fetched, s->rowset);
  if (s->conn->perf) s->conn->perf_rows += rows;
  if (s->rows_fetched) *s->rows_fetched = rows;
  for (Binding& b : s->cols) {
    if (!b.bound || !is_integer(b.c_type)) continue;
    for (SQLULEN row = 0; row < rows; ++row) {
      if (b.indicator) b.indicator[row] = b.wide_ind[row] == SQL_NULL_DATA ? SQL_NULL_DATA : stride(b);
      if (b.wide_ind[row] == SQL_NULL_DATA) continue;
      if (!fits(b.c_type, b.wide[row])) {
        // a value never arrives wrapped: SQL Server's overflow error
        odbcbridge::post(s, "22003", 8115, "Arithmetic overflow error converting expression to data type int.");
        return SQL_ERROR;
      }
      if (b.value) store(b.c_type, b.value + row * stride(b), b.wide[row]);
    }
  }
  return r;
}

// Binds the parameters of parameter row `row` (column-wise arrays).
bool bind_params(Stmt* s, SQLULEN row) {
  for (size_t i = 0; i < s->params.size(); ++i) {
    Binding& b = s->params[i];
    if (!b.bound) continue;
    SQLLEN step = stride(b);
    char* value = b.value ? b.value + row * step : nullptr;
    SQLLEN* ind = b.indicator ? b.indicator + row : nullptr;
    if (!SQL_SUCCEEDED(::SQLBindParameter(s->odbc, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.c_type,
                                          b.sql_type, b.size, b.digits, value, b.value_max, ind))) {
      failed(s, SQL_HANDLE_STMT, s->odbc);
      return false;
    }
  }
  return true;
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

// Executes the prepared text: once, or once for every parameter row.
SQLRETURN execute(Stmt* s) {
  close_cursor(s);
  if (s->plus_on_marker) {
    // the bound types may make a "+" beside a marker a concatenation
    std::string again = pg_text(s, s->source);
    if (again != s->text) {
      s->text = again;
      SQLRETURN r = ::SQLPrepare(s->odbc, reinterpret_cast<SQLCHAR*>(s->text.data()),
                                 static_cast<::SQLINTEGER>(s->text.size()));
      s->bound_dirty = true;
      if (!SQL_SUCCEEDED(r)) return failed(s, SQL_HANDLE_STMT, s->odbc);
    }
    s->plus_on_marker = true;
  }
  s->row_count = -1;
  auto start = std::chrono::steady_clock::now();
  SQLULEN rows = s->params.empty() ? 1 : std::max<SQLULEN>(s->param_rows, 1);
  SQLLEN total = 0;
  bool any_failed = false;
  if (s->params_processed) *s->params_processed = 0;
  for (SQLULEN row = 0; row < rows; ++row) {
    if (!s->params.empty() && !bind_params(s, row)) return SQL_ERROR;
    SQLRETURN r = ::SQLExecute(s->odbc);
    if (s->params_processed) *s->params_processed = row + 1;
    if (r == SQL_NO_DATA) continue;  // a searched change without rows
    if (!SQL_SUCCEEDED(r)) {
      // every failed row leaves its records; a deadlock ends the set
      bool deadlock = false;
      post_odbc(s, SQL_HANDLE_STMT, s->odbc, s->text, false, &deadlock);
      any_failed = true;
      if (deadlock) {
        std::deque<Diag> all = s->diags;
        if (!s->conn->autocommit) end_transaction(s->conn, false, s);
        s->diags = all;
        break;
      }
      continue;
    }
    SQLLEN n = 0;
    if (SQL_SUCCEEDED(::SQLRowCount(s->odbc, &n)) && n > 0) total += n;
    if (r == SQL_SUCCESS_WITH_INFO) post_odbc(s, SQL_HANDLE_STMT, s->odbc, s->text, false);
  }
  log_query(s, start);
  s->row_count = total;
  if (any_failed && rows == 1 && !s->reprepared && s->diags.size() == 1 && odbcbridge::plan_changed(s->diags.front())) {
    // A table of the prepared statement changed its columns since (another
    // session added one); the failed execution was rolled back alone, as
    // SQL Server would prepare it again, so is it here.
    s->diags.clear();
    SQLRETURN r = ::SQLPrepare(s->odbc, reinterpret_cast<SQLCHAR*>(s->text.data()),
                               static_cast<::SQLINTEGER>(s->text.size()));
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
  SQLRETURN r = ::SQLPrepare(s->odbc, reinterpret_cast<SQLCHAR*>(s->text.data()), static_cast<::SQLINTEGER>(s->text.size()));
  if (!SQL_SUCCEEDED(r)) return failed(s, SQL_HANDLE_STMT, s->odbc);
  s->prepared = true;
  return SQL_SUCCESS;
}

Stmt* stmt_of(SQLHSTMT h) { return static_cast<Stmt*>(odbcbridge::find(h, HandleKind::Stmt)); }

}  // namespace

void drop_stmt(Stmt* s) {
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
          (attribute == SQL_ATTR_ROWS_FETCHED_PTR || attribute == SQL_ATTR_PARAMS_PROCESSED_PTR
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
  if (s->params.size() < number) s->params.resize(number);
  Binding& b = s->params[number - 1];
  b = Binding{};
  b.bound = true;
  b.c_type = c_type;
  b.sql_type = sql_type;
  b.size = size;
  b.digits = digits;
  b.value = static_cast<char*>(value);
  b.value_max = value_max;
  b.indicator = indicator;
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
  s->bound_dirty = true;
  return SQL_SUCCESS;
}

}  // namespace msqlodbc
