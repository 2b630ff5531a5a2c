// Row arrays of the unixODBC stand-ins: parameter arrays loaded and run in
// multi-row blocks, column arrays bound, checked and handed out.
#include "platform/odbcbridge/odbc_arrays.h"

#include "platform/odbcbridge/pg_reads.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace odbcbridge {

// The caller's date and time records have ODBC's layout: an element is
// copied as it is, only its type number differs.
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6 && sizeof(SQL_TIMESTAMP_STRUCT) == 16);

SQLLEN c_width(SQLSMALLINT t) {
  switch (t) {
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
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return 8;
    case SQL_C_DATE:
      return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIME:
      return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    default:
      return 0;
  }
}

bool known_c_type(SQLSMALLINT t) { return c_width(t) > 0 || t == SQL_C_CHAR || t == SQL_C_BINARY; }

bool is_integer(SQLSMALLINT t) {
  return t == SQL_C_LONG || t == SQL_C_SLONG || t == SQL_C_SHORT || t == SQL_C_SSHORT || t == SQL_C_TINYINT ||
         t == SQL_C_UTINYINT || t == SQL_C_STINYINT;
}

SQLLEN stride(const Binding& b) {
  SQLLEN w = c_width(b.c_type);
  return w ? w : b.value_max;
}

namespace {

SQLSMALLINT odbc_date_type(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_DATE: return SQL_C_TYPE_DATE;
    case SQL_C_TIME: return SQL_C_TYPE_TIME;
    case SQL_C_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    default: return 0;
  }
}

SQLSMALLINT odbc_sql_type(SQLSMALLINT t) {
  switch (t) {
    case SQL_DATE: return SQL_TYPE_DATE;
    case SQL_TIME: return SQL_TYPE_TIME;
    case SQL_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return t;
  }
}

bool is_real(SQLSMALLINT t) { return t == SQL_C_FLOAT || t == SQL_C_DOUBLE; }
bool is_unsigned(SQLSMALLINT t) { return t == SQL_C_UTINYINT; }

// The text of a real (float4, float8) is at most 25 characters long.
constexpr SQLLEN kFloatTextWidth = 32;

// Whether `len`, the ODBC driver's length of a real's text, is that of a
// whole text within its element (not cut, not of an unknown length).
bool whole_real_text(SQLLEN len) { return len >= 0 && len < kFloatTextWidth; }

// Copies row `row` of a caller's parameter into element `slot` of its ODBC array.
void load_param(Binding& b, SQLULEN row, SQLULEN slot, bool text_ends_at_zero) {
  const char* src = b.value + row * stride(b);
  char* dst = b.buffer.data() + slot * b.odbc_width;
  const SQLLEN ind = b.indicator ? b.indicator[row] : SQL_NTS;
  if (ind == SQL_NULL_DATA || !b.value) {
    b.odbc_ind[slot] = SQL_NULL_DATA;
    return;
  }
  switch (b.c_type) {
    case SQL_C_CHAR: {
      SQLLEN n = ind < 0 ? b.value_max : std::min(ind, b.value_max);
      if (ind < 0 || text_ends_at_zero) n = static_cast<SQLLEN>(strnlen(src, static_cast<size_t>(n)));
      memcpy(dst, src, static_cast<size_t>(n));
      dst[n] = 0;
      b.odbc_ind[slot] = n;
      break;
    }
    case SQL_C_BINARY: {
      const SQLLEN n = ind < 0 ? b.value_max : std::min(ind, b.value_max);
      memcpy(dst, src, static_cast<size_t>(n));
      b.odbc_ind[slot] = n;
      break;
    }
    default:
      memcpy(dst, src, static_cast<size_t>(b.odbc_width));
      b.odbc_ind[slot] = b.odbc_width;
      break;
  }
}

// The ODBC element that carries a caller's type, texts in `text_width` bytes.
void plan_element(Binding& b, SQLLEN text_width) {
  switch (b.c_type) {
    case SQL_C_CHAR:
      b.odbc_c_type = SQL_C_CHAR;
      b.odbc_width = text_width;
      break;
    case SQL_C_BINARY:
      b.odbc_c_type = SQL_C_BINARY;
      b.odbc_width = std::max<SQLLEN>(b.value_max, 1);
      break;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP:
      b.odbc_c_type = odbc_date_type(b.c_type);
      b.odbc_width = c_width(b.c_type);
      break;
    case SQL_C_LONG:
      b.odbc_c_type = SQL_C_SLONG;
      b.odbc_width = 4;
      break;
    case SQL_C_SHORT:
      b.odbc_c_type = SQL_C_SSHORT;
      b.odbc_width = 2;
      break;
    default:
      b.odbc_c_type = b.c_type;
      b.odbc_width = c_width(b.c_type);
      break;
  }
}

}  // namespace

void plan_param(Binding& b) { plan_element(b, b.value_max + 1); }  // room for the terminating zero

void plan_column(Binding& b, TextForm form) {
  b.direct = false;
  b.float_text = false;
  if (is_integer(b.c_type)) {
    // integers come as 8 bytes, so that a value too large for the
    // caller's buffer is seen, never wrapped
    b.odbc_c_type = SQL_C_SBIGINT;
    b.odbc_width = 8;
    return;
  }
  // The caller's element is ODBC's: with ODBC's texts the driver writes
  // straight into the caller's buffer.
  if (form == TextForm::Terminated && b.value) {
    b.direct = true;
    b.odbc_c_type = b.c_type;
    b.odbc_width = stride(b);
    return;
  }
  // Exact: room for the driver's terminating zero after the caller's bytes
  plan_element(b, form == TextForm::Exact ? b.value_max + 1 : std::max<SQLLEN>(b.value_max, 1));
}

// ---- parameter arrays

void load_params(std::vector<Binding>& params, SQLULEN rows, bool text_ends_at_zero) {
  for (Binding& b : params) {
    if (!b.bound) continue;
    b.buffer.resize(static_cast<size_t>(rows * b.odbc_width));
    b.odbc_ind.resize(rows);
    for (SQLULEN r = 0; r < rows; ++r) load_param(b, r, r, text_ends_at_zero);
  }
}

void free_multi_rows(std::vector<MultiRow>& forms, PgReads* reads) {
  for (MultiRow& m : forms) {
    if (m.odbc) ::SQLFreeHandle(SQL_HANDLE_STMT, m.odbc);
    if (reads && !m.server_name.empty()) reads->unprepared.push_back(m.server_name);
  }
  forms.clear();
}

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

namespace {

bool is_character(SQLSMALLINT sql_type) {
  return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR || sql_type == SQL_LONGVARCHAR;
}

bool is_number(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return true;
    default:
      return false;
  }
}

// The array type that carries a parameter; null for one that is not written
// as an array element here. A value goes as an array only where its
// declared SQL type gives the column what the array's element gives it: one
// row at a time the data source reads a value as its declared type and
// writes it out anew (a text declared a date, "2026-1-5", is stored
// "2026-01-05"; a date declared a time stamp or a text gets "00:00:00"), so
// any other value goes as VALUES, whose markers carry the declared type.
const char* array_type(const Binding& b) {
  const SQLSMALLINT declared = odbc_sql_type(b.sql_type);
  switch (b.c_type) {
    case SQL_C_CHAR: return is_character(declared) ? "text[]" : nullptr;
    case SQL_C_LONG:
    case SQL_C_SLONG: return is_number(declared) || is_character(declared) ? "int4[]" : nullptr;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT: return is_number(declared) || is_character(declared) ? "int2[]" : nullptr;
    case SQL_C_DATE: return declared == SQL_TYPE_DATE ? "date[]" : nullptr;
    // a double declared a double (not a real, which is a float4, nor a
    // decimal) is a float8 one row at a time
    case SQL_C_DOUBLE: return declared == SQL_DOUBLE || declared == SQL_FLOAT ? "float8[]" : nullptr;
    case SQL_C_TIMESTAMP: return declared == SQL_TYPE_TIMESTAMP ? "timestamp[]" : nullptr;
    default: return nullptr;
  }
}

// Whether a parameter of one row at a time stores into its column what
// its array element stores, the column's type being `described` (the
// data source's SQL type of the parameter in the one-row text; 0 unknown).
// PostgreSQL's driver sends a double or a time stamp as a text of no type,
// which the column reads by its own type: a double's 17 digits read as a
// float8 give the double again, but a numeric or a text column keeps the
// digits; a time stamp's text read as a time stamp, with or without its
// zone, is the element's, but a text column keeps the text. Any other
// type's element is what its declared type gives.
bool column_takes_element(const Binding& b, SQLSMALLINT described) {
  switch (b.c_type) {
    case SQL_C_DOUBLE: return described == SQL_FLOAT || described == SQL_DOUBLE;
    case SQL_C_TIMESTAMP: return described == SQL_TYPE_TIMESTAMP || described == SQL_TIMESTAMP;
    default: return true;
  }
}

// Whether column_takes_element needs the column's type for `b`.
bool needs_described_type(const Binding& b) {
  return b.bound && (b.c_type == SQL_C_DOUBLE || b.c_type == SQL_C_TIMESTAMP);
}

}  // namespace

std::string unnest_text(const std::string& text, const std::vector<Binding>& params,
                        const std::vector<SQLSMALLINT>& described) {
  if (params.empty()) return std::string();
  std::string casts;
  for (size_t i = 0; i < params.size(); ++i) {
    const Binding& b = params[i];
    const char* type = b.bound ? array_type(b) : nullptr;
    if (type && !column_takes_element(b, i < described.size() ? described[i] : 0)) type = nullptr;
    if (!type) return std::string();
    casts += casts.empty() ? "unnest(CAST(? AS " : ", unnest(CAST(? AS ";
    casts += type;
    casts += "))";
  }
  std::string upper(text);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const size_t start = upper.find_first_not_of(" \t\r\n");
  const size_t values = upper.rfind("VALUES");
  if (start == std::string::npos || upper.compare(start, 7, "INSERT ") != 0 || values == std::string::npos)
    return std::string();
  // the list after VALUES is "(?, ..., ?)" with a marker for each parameter, closing the text
  size_t markers = 0;
  size_t i = upper.find_first_not_of(" \t\r\n", values + 6);
  if (i == std::string::npos || upper[i] != '(') return std::string();
  for (++i;; ++i) {
    i = upper.find_first_not_of(" \t\r\n", i);
    if (i == std::string::npos || upper[i] != '?') return std::string();
    ++markers;
    i = upper.find_first_not_of(" \t\r\n", i + 1);
    if (i == std::string::npos) return std::string();
    if (upper[i] == ')') break;
    if (upper[i] != ',') return std::string();
  }
  if (markers != params.size() || upper.find_first_not_of(" \t\r\n", i + 1) != std::string::npos)
    return std::string();
  // an unnest a column in the select list: the server walks the arrays
  // side by side into the rows, where one unnest of every array in FROM
  // first stores them all in a table of its own
  return text.substr(0, values) + "SELECT " + casts;
}

bool array_literal(const Binding& b, SQLULEN first, SQLULEN rows, std::string* out) {
  out->clear();
  out->reserve(static_cast<size_t>(rows) * static_cast<size_t>(b.c_type == SQL_C_CHAR ? b.odbc_width + 3 : 8) + 2);
  *out += '{';
  char number[48];
  // an integer element of the width of `zero`
  auto integer = [&](const char* v, auto zero) {
    decltype(zero) x;
    memcpy(&x, v, sizeof x);
    out->append(number, std::to_chars(number, number + sizeof number, x).ptr);
  };
  for (SQLULEN r = first; r < first + rows; ++r) {
    if (r > first) *out += ',';
    const SQLLEN ind = b.odbc_ind[r];
    if (ind == SQL_NULL_DATA) {
      *out += "NULL";
      continue;
    }
    const char* v = b.buffer.data() + r * b.odbc_width;
    switch (b.odbc_c_type) {
      case SQL_C_CHAR: {
        // quoted, its quotes and backslashes escaped; a zero byte cannot be in a text
        if (memchr(v, 0, static_cast<size_t>(ind))) return false;
        *out += '"';
        for (const char* p = v; p < v + ind; ++p) {
          if (*p == '"' || *p == '\\') *out += '\\';
          *out += *p;
        }
        *out += '"';
        break;
      }
      case SQL_C_SLONG: integer(v, int32_t{}); break;
      case SQL_C_SSHORT: integer(v, int16_t{}); break;
      case SQL_C_TINYINT:
      case SQL_C_STINYINT: integer(v, int8_t{}); break;
      case SQL_C_UTINYINT: integer(v, uint8_t{}); break;
      case SQL_C_DOUBLE: {
        // the shortest text that reads back as the same double, bit for
        // bit (-0 as "-0", subnormals too); NaN and the infinities by
        // PostgreSQL's names
        double d;
        memcpy(&d, v, sizeof d);
        if (std::isnan(d))
          *out += "NaN";
        else if (std::isinf(d))
          *out += d < 0 ? "-Infinity" : "Infinity";
        else
          out->append(number, std::to_chars(number, number + sizeof number, d).ptr);
        break;
      }
      case SQL_C_TYPE_TIMESTAMP: {
        // the fraction (in nanoseconds) cut to whole microseconds, as
        // PostgreSQL's driver writes it one row at a time (PostgreSQL
        // would round more digits); a year PostgreSQL writes otherwise
        // (before year 1, after 9999) goes as VALUES
        SQL_TIMESTAMP_STRUCT t;
        memcpy(&t, v, sizeof t);
        if (t.year < 1 || t.year > 9999) return false;
        const int n = snprintf(number, sizeof number, "\"%04d-%02u-%02u %02u:%02u:%02u.%06lu\"", t.year, t.month,
                               t.day, t.hour, t.minute, t.second, static_cast<unsigned long>(t.fraction / 1000));
        if (n <= 0 || n >= static_cast<int>(sizeof number)) return false;
        out->append(number, static_cast<size_t>(n));
        break;
      }
      case SQL_C_TYPE_DATE: {
        SQL_DATE_STRUCT d;
        memcpy(&d, v, sizeof d);
        const int n = snprintf(number, sizeof number, "%04d-%02u-%02u", d.year, d.month, d.day);
        out->append(number, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof number) - 1)));
        break;
      }
      default:
        return false;
    }
  }
  *out += '}';
  return true;
}

namespace {

// Binds the ODBC parameter arrays to `odbc` from element `first` on, `rows` of them.
bool bind_params(SQLHSTMT odbc, std::vector<Binding>& params, SQLULEN first, SQLULEN rows) {
  for (size_t i = 0; i < params.size(); ++i) {
    Binding& b = params[i];
    if (!b.bound) continue;
    SQLRETURN r = ::SQLBindParameter(odbc, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.odbc_c_type,
                                     odbc_sql_type(b.sql_type), b.precision ? b.precision : 1, b.scale,
                                     b.buffer.data() + first * b.odbc_width, b.odbc_width, b.odbc_ind.data() + first);
    if (!SQL_SUCCEEDED(r)) return false;
  }
  ::SQLSetStmtAttr(odbc, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
  return true;
}

// Notes where a failure that is no row's ended the array.
void stopped_at(const ParamArray& a, SQLULEN first, SQLULEN rows) {
  if (a.stop) *a.stop = ParamArray::Stop{true, first, rows};
}

// Executes the multi-row statement `odbc` of rows [first, first + rows),
// its parameters bound: its row count, or false with its records in *diags.
bool execute_form(const ParamArray& a, SQLHSTMT odbc, SQLULEN first, SQLULEN rows, SQLLEN* count,
                  std::vector<Diag>* diags) {
  ::SQLSetStmtAttr(odbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(a.timeout), 0);
  const SQLRETURN r = ::SQLExecute(odbc);
  if (!SQL_SUCCEEDED(r)) {
    *diags = a.diags(SQL_HANDLE_STMT, odbc);
    return false;
  }
  if (r == SQL_SUCCESS_WITH_INFO && a.on_info) a.on_info(odbc, first, rows);
  SQLLEN n = 0;
  if (!SQL_SUCCEEDED(::SQLRowCount(odbc, &n)) || n < 0) n = static_cast<SQLLEN>(rows);
  *count = n;
  return true;
}

// The records of a parameter the driver refused to bind on `odbc`.
std::vector<Diag> bind_failure(const ParamArray& a, SQLHSTMT odbc) {
  if (!a.bind_failed.sqlstate.empty()) return {a.bind_failed};
  return a.diags(SQL_HANDLE_STMT, odbc);
}

// The ODBC statement prepared with the insert's text for `rows` rows, made
// when missing; null with the records in *diags when it fails.
MultiRow* multi_row_form(const ParamArray& a, SQLULEN rows, const std::string& text, std::vector<Diag>* diags) {
  std::vector<MultiRow>& forms = *a.forms;
  MultiRow* form = nullptr;
  for (MultiRow& m : forms)
    if (m.rows == rows) form = &m;
  if (!form) {
    // two forms of a row count at most: the one of the most rows stays
    // (the full array); the form of any count stays too
    if (std::count_if(forms.begin(), forms.end(), [](const MultiRow& m) { return m.rows > 0; }) >= 2) {
      auto smaller = std::min_element(forms.begin(), forms.end(), [](const MultiRow& x, const MultiRow& y) {
        return (x.rows ? x.rows : ~SQLULEN{0}) < (y.rows ? y.rows : ~SQLULEN{0});
      });
      if (smaller->odbc) ::SQLFreeHandle(SQL_HANDLE_STMT, smaller->odbc);
      forms.erase(smaller);
    }
    MultiRow m;
    m.rows = rows;
    if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_STMT, a.dbc, &m.odbc))) {
      *diags = a.diags(SQL_HANDLE_DBC, a.dbc);
      return nullptr;
    }
    forms.push_back(std::move(m));
    form = &forms.back();
  }
  if (form->source != *a.text) {
    form->source.clear();
    if (!SQL_SUCCEEDED(::SQLPrepare(form->odbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS))) {
      *diags = a.diags(SQL_HANDLE_STMT, form->odbc);
      return nullptr;
    }
    form->source = *a.text;
  }
  return form;
}

}  // namespace

bool run_rows(const ParamArray& a, const std::string* direct, SQLULEN first, SQLULEN rows, SQLLEN* count,
              std::vector<Diag>* diags) {
  if (!bind_params(a.odbc, *a.params, first, rows)) {
    *diags = bind_failure(a, a.odbc);
    return false;
  }
  SQLRETURN r = direct ? ::SQLExecDirect(a.odbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(direct->c_str())), SQL_NTS)
                       : ::SQLExecute(a.odbc);
  if (r == SQL_NO_DATA) {
    *count = 0;
    return true;
  }
  if (!SQL_SUCCEEDED(r)) {
    *diags = a.diags(SQL_HANDLE_STMT, a.odbc);
    return false;
  }
  if (r == SQL_SUCCESS_WITH_INFO && a.on_info) a.on_info(a.odbc, first, rows);
  // With several parameter rows each row has a result of its own: the row
  // count is their sum, not the first one's.
  SQLLEN total = 0;
  for (SQLULEN i = 0;; ++i) {
    SQLLEN n = 0;
    if (SQL_SUCCEEDED(::SQLRowCount(a.odbc, &n)) && n > 0) total += n;
    if (rows == 1 || i + 1 >= rows || !SQL_SUCCEEDED(::SQLMoreResults(a.odbc))) break;
  }
  *count = total;
  return true;
}

bool run_range(const ParamArray& a, const std::string* direct, SQLULEN first, SQLULEN rows, SQLLEN* done,
               std::vector<RowFailure>* failures, std::vector<Diag>* fatal) {
  SQLLEN count = 0;
  std::vector<Diag> diags;
  if (run_rows(a, direct, first, rows, &count, &diags)) {
    *done += count;
    return true;
  }
  if (diags.empty() || !a.row_error(diags.front())) {
    *fatal = diags;
    stopped_at(a, first, rows);
    return false;
  }
  if (rows == 1) {
    failures->push_back(RowFailure{first, diags.front()});
    return true;
  }
  SQLULEN half = rows / 2;
  return run_range(a, direct, first, half, done, failures, fatal) &&
         run_range(a, direct, first + half, rows - half, done, failures, fatal);
}

bool run_multi_row(const ParamArray& a, const std::string& text, SQLULEN first, SQLULEN rows, SQLLEN* count,
                   std::vector<Diag>* diags) {
  MultiRow* form = multi_row_form(a, rows, text, diags);
  if (!form) return false;
  std::vector<Binding>& params = *a.params;
  const size_t n = params.size();
  for (SQLULEN r = 0; r < rows; ++r)
    for (size_t i = 0; i < n; ++i) {
      Binding& b = params[i];
      if (!SQL_SUCCEEDED(::SQLBindParameter(form->odbc, static_cast<SQLUSMALLINT>(r * n + i + 1), SQL_PARAM_INPUT,
                                            b.odbc_c_type, odbc_sql_type(b.sql_type), b.precision ? b.precision : 1,
                                            b.scale, b.buffer.data() + (first + r) * b.odbc_width, b.odbc_width,
                                            b.odbc_ind.data() + first + r))) {
        *diags = bind_failure(a, form->odbc);
        return false;
      }
    }
  return execute_form(a, form->odbc, first, rows, count, diags);
}

namespace {

// The kept form of any number of rows; null when none is kept.
MultiRow* any_rows_form(const ParamArray& a) {
  for (MultiRow& m : *a.forms)
    if (m.rows == 0) return &m;
  return nullptr;
}

// The SQL types the data source gives the parameters of the prepared
// one-row text (0 where it tells none), asked once a text and only where a
// double or a time stamp is bound, whose element only a column of its own
// type takes as one row at a time takes it (column_takes_element). Empty
// when none is asked or the prepared statement is not of the text's
// parameters.
const std::vector<SQLSMALLINT>& described_types(const ParamArray& a) {
  static const std::vector<SQLSMALLINT> none;
  const std::vector<Binding>& params = *a.params;
  if (std::none_of(params.begin(), params.end(), needs_described_type)) return none;
  MultiRow* form = any_rows_form(a);
  if (!form) {
    a.forms->push_back(MultiRow{});
    form = &a.forms->back();
  }
  if (form->described_for == *a.text) return form->described;
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(::SQLNumParams(a.odbc, &count)) || static_cast<size_t>(count) != params.size()) return none;
  form->described.assign(params.size(), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    SQLSMALLINT type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    if (SQL_SUCCEEDED(::SQLDescribeParam(a.odbc, static_cast<SQLUSMALLINT>(i + 1), &type, &size, &scale, &nullable)))
      form->described[i] = type;
  }
  form->described_for = *a.text;
  return form->described;
}

// Runs `f` with PostgreSQL's driver writing the values into the text,
// where `a.reads` says the driver is PostgreSQL's; the connection's setting
// of before is set again after it.
template <class F>
bool in_text(const ParamArray& a, F f) {
  PgReads* r = a.reads;
  if (!r || r->dsn_prepare < 0) return f();
  const SQLLEN was = r->cur_prepare;
  set_pg_reads(a.dbc, r, r->cur_cursor, r->cur_block, 0);
  const bool ok = f();
  set_pg_reads(a.dbc, r, r->cur_cursor, r->cur_block, was);
  return ok;
}

// The unnest text `text` with its markers numbered ($1, $2, ...), for a
// statement prepared on the server by name.
std::string numbered_markers(const std::string& text) {
  const size_t from = text.rfind("SELECT unnest(");
  std::string out = text.substr(0, from);
  int n = 0;
  for (size_t i = from; i < text.size(); ++i)
    if (text[i] == '?')
      out += "$" + std::to_string(++n);
    else
      out += text[i];
  return out;
}

// Prepares the form `form` of the unnest text `text` on the server by a
// name of its own, dropping the statements whose handles are gone in the
// same exchange, and `form->odbc` with its EXECUTE; false when the data
// source refuses the text.
bool prepare_by_name(const ParamArray& a, MultiRow* form, const std::string& text) {
  static std::atomic<unsigned long> serial{0};
  if (!form->server_name.empty()) a.reads->unprepared.push_back(form->server_name);
  form->server_name.clear();
  const std::string name = "kse_arrays_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
  auto direct = [&](const std::string& sql) {
    return SQL_SUCCEEDED(::SQLExecDirect(form->odbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                         static_cast<SQLINTEGER>(sql.size())));
  };
  const std::string prepare = "PREPARE " + name + " AS " + numbered_markers(text);
  std::vector<std::string>& unprepared = a.reads->unprepared;
  std::string drops;
  for (const std::string& old : unprepared) drops += "DEALLOCATE " + old + "; ";
  const bool ok = in_text(a, [&] {
    if (!drops.empty() && direct(drops + prepare)) {
      unprepared.clear();
      return true;
    }
    // A statement to drop that the server no longer has (its session's
    // statements discarded) stops the drops after it: each goes alone, a
    // name the server does not know counted as dropped, one it failed to
    // drop for another reason kept for the next prepare.
    std::vector<std::string> kept;
    for (const std::string& old : unprepared)
      if (!direct("DEALLOCATE " + old)) {
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(::SQLGetDiagRec(SQL_HANDLE_STMT, form->odbc, 1, state, &native, nullptr, 0, &len)) ||
            std::strcmp(reinterpret_cast<const char*>(state), "26000") != 0)
          kept.push_back(old);
      }
    unprepared = std::move(kept);
    return direct(prepare);
  });
  ::SQLFreeStmt(form->odbc, SQL_CLOSE);
  if (!ok) return false;
  form->server_name = name;
  std::string execute = "EXECUTE " + name + "(";
  for (size_t i = 0; i < a.params->size(); ++i) execute += i ? ", ?" : "?";
  execute += ")";
  return in_text(a, [&] {
    return SQL_SUCCEEDED(::SQLPrepare(form->odbc, reinterpret_cast<SQLCHAR*>(execute.data()),
                                      static_cast<SQLINTEGER>(execute.size())));
  });
}

// The statement of the unnest form of the prepared insert with the
// parameters' types of now, prepared once; null when the text is not of the
// form or the data source refused it (an array type that does not go into
// its column: those rows go as VALUES, whose markers take the column's type).
MultiRow* unnest_form(const ParamArray& a) {
  const std::string text = unnest_text(*a.text, *a.params, described_types(a));
  if (text.empty()) return nullptr;
  MultiRow* form = any_rows_form(a);
  if (form && form->source == text) return form->refused ? nullptr : form;
  if (!form) {
    a.forms->push_back(MultiRow{});
    form = &a.forms->back();
  }
  form->source = text;
  form->refused = true;
  if (!form->odbc && !SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_STMT, a.dbc, &form->odbc))) {
    form->odbc = nullptr;
    return nullptr;
  }
  if (a.reads) {
    // PostgreSQL's driver would send a prepared statement's savepoint alone
    // before it, one exchange more a block; in the text the statement
    // would be planned again at every block
    if (!prepare_by_name(a, form, text)) return nullptr;
    form->refused = false;
    return form;
  }
  // the data source may put the parse off until the execution: describing
  // the result makes it parse now
  SQLSMALLINT ncols = 0;
  if (!SQL_SUCCEEDED(::SQLPrepare(form->odbc, reinterpret_cast<SQLCHAR*>(form->source.data()), SQL_NTS)) ||
      !SQL_SUCCEEDED(::SQLNumResultCols(form->odbc, &ncols)))
    return nullptr;
  form->refused = false;
  return form;
}

// Runs rows [first, first + rows) as the unnest form `form`, each
// parameter the array of its rows: every row goes in, or the statement
// fails with its records in *diags and leaves nothing. False with no
// records when a value cannot be written as an array element.
bool run_arrays(const ParamArray& a, MultiRow* form, SQLULEN first, SQLULEN rows, SQLLEN* count,
                std::vector<Diag>* diags) {
  std::vector<Binding>& params = *a.params;
  std::vector<std::string> arrays(params.size());
  std::vector<SQLLEN> lengths(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    if (!array_literal(params[i], first, rows, &arrays[i])) return false;
    lengths[i] = static_cast<SQLLEN>(arrays[i].size());
    if (!SQL_SUCCEEDED(::SQLBindParameter(form->odbc, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                          SQL_LONGVARCHAR, std::max<SQLULEN>(arrays[i].size(), 1), 0,
                                          arrays[i].data(), lengths[i], &lengths[i]))) {
      *diags = bind_failure(a, form->odbc);
      return false;
    }
  }
  if (in_text(a, [&] { return execute_form(a, form->odbc, first, rows, count, diags); })) return true;
  if (!form->server_name.empty() && !diags->empty() && diags->front().sqlstate == "26000") {
    // the session's prepared statements were discarded: these rows go as
    // VALUES, the next block prepares the form again
    form->server_name.clear();
    form->source.clear();
    diags->clear();
  }
  return false;
}

// Runs rows [first, first + rows) as one statement: through the unnest
// form `form` when there is one, else (or when a value cannot be written
// as an array element) as the multi-row VALUES `text`.
bool run_block(const ParamArray& a, MultiRow* form, const std::string& text, SQLULEN first, SQLULEN rows,
               SQLLEN* count, std::vector<Diag>* diags) {
  bool ran = form && run_arrays(a, form, first, rows, count, diags);
  if (!ran && diags->empty()) ran = run_multi_row(a, text, first, rows, count, diags);
  return ran;
}

}  // namespace

bool run_one_statement(const ParamArray& a, const std::string& text, SQLULEN first, SQLULEN rows, SQLLEN* count,
                       std::vector<Diag>* diags) {
  MultiRow* form = a.arrays && rows > 1 ? unnest_form(a) : nullptr;
  return run_block(a, form, text, first, rows, count, diags);
}

bool run_blocks(const ParamArray& a, SQLULEN first, SQLULEN rows, SQLLEN* done, std::vector<RowFailure>* failures,
                std::vector<Diag>* fatal) {
  const size_t nparams = std::max<size_t>(a.params->size(), 1);
  const SQLULEN block = std::max<SQLULEN>(1, std::min<SQLULEN>(rows, kMaxStatementParams / nparams));
  // Whether the blocks go as arrays. The form itself is found again for
  // each block: a block that goes as VALUES adds or drops a form of its row
  // count, which moves the others in the vector.
  const bool arrays = a.arrays && rows > 1 && unnest_form(a);
  for (SQLULEN at = first; at < first + rows; at += block) {
    const SQLULEN n = std::min(block, first + rows - at);
    const std::string text = n > 1 ? a.block_text(at, n) : std::string();
    if (text.empty()) {
      if (!run_range(a, nullptr, at, n, done, failures, fatal)) return false;
      continue;
    }
    SQLLEN count = 0;
    std::vector<Diag> diags;
    // a block that met a lost statement on the server left the form to be
    // prepared again: the next one prepares it before it runs
    MultiRow* form = arrays ? any_rows_form(a) : nullptr;
    if (form && (form->source.empty() || form->refused)) form = unnest_form(a);
    if (run_block(a, form, text, at, n, &count, &diags)) {
      *done += count;
      continue;
    }
    if (diags.empty() || !a.row_error(diags.front())) {
      *fatal = diags;
      stopped_at(a, at, n);
      return false;
    }
    if (!run_range(a, nullptr, at, n, done, failures, fatal)) return false;
  }
  return true;
}

// ---- column arrays

bool bind_columns(SQLHSTMT odbc, std::vector<Binding>& cols, SQLULEN rowset, SQLULEN* fetched,
                  std::vector<SQLUSMALLINT>* status) {
  ::SQLFreeStmt(odbc, SQL_UNBIND);
  for (size_t i = 0; i < cols.size(); ++i) {
    Binding& b = cols[i];
    if (!b.bound) continue;
    char* value = b.value;
    SQLLEN* ind = b.indicator;
    if (!b.direct) {
      b.buffer.assign(static_cast<size_t>(rowset * b.odbc_width), 0);
      value = b.buffer.data();
    }
    if (!b.direct || !ind) {
      b.odbc_ind.assign(rowset, 0);
      ind = b.odbc_ind.data();
    }
    if (!SQL_SUCCEEDED(::SQLBindCol(odbc, static_cast<SQLUSMALLINT>(i + 1), b.odbc_c_type, value, b.odbc_width, ind)))
      return false;
  }
  if (status) status->assign(rowset, 0);
  ::SQLSetStmtAttr(odbc, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  ::SQLSetStmtAttr(odbc, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
  ::SQLSetStmtAttr(odbc, SQL_ATTR_ROW_STATUS_PTR, status ? status->data() : nullptr, 0);
  ::SQLSetStmtAttr(odbc, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0);
  return true;
}

bool choose_real_forms(SQLHSTMT odbc, std::vector<Binding>& cols, TextForm form) {
  bool changed = false;
  for (size_t i = 0; i < cols.size(); ++i) {
    Binding& b = cols[i];
    if (!b.bound || !is_real(b.c_type)) continue;
    // by the type's name: psqlodbc gives money the SQL type of a float8
    // (its text, "$1,234.50", only psqlodbc reads), and the concise type
    // (and SQLDescribeCol) makes it look the column up in the catalog, an
    // exchange with the DBMS per table
    char name[16] = "";
    SQLSMALLINT len = 0;
    const bool text = SQL_SUCCEEDED(::SQLColAttribute(odbc, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_TYPE_NAME,
                                                      name, sizeof name, &len, nullptr)) &&
                      (strcmp(name, "float8") == 0 || strcmp(name, "float4") == 0);
    if (text == b.float_text) continue;
    if (text) {
      b.float_text = true;
      b.direct = false;
      b.odbc_c_type = SQL_C_CHAR;
      b.odbc_width = kFloatTextWidth;
    } else {
      plan_column(b, form);  // the driver's own conversion
    }
    changed = true;
  }
  return changed;
}

double real_of_text(const char* text, SQLLEN len) {
  double d = 0;
  const char* end = text + (whole_real_text(len) ? len : 0);
  const auto r = std::from_chars(text, end, d);
  if (r.ec == std::errc() && r.ptr == end) return d;
  return std::strtod(text, nullptr);  // the text ends in its zero byte
}

BadValue first_bad_row(const std::vector<Binding>& cols, SQLULEN src, SQLULEN count) {
  BadValue bad;
  SQLULEN limit = count;
  for (size_t i = 0; i < cols.size(); ++i) {
    const Binding& b = cols[i];
    if (!b.bound || (b.indicator && !is_integer(b.c_type) && !b.float_text)) continue;
    const SQLLEN* ind = (b.direct && b.indicator ? b.indicator : b.odbc_ind.data()) + src;
    const char* from = b.buffer.data() + src * b.odbc_width;
    for (SQLULEN r = 0; r < limit; ++r) {
      BadValue::Kind kind = BadValue::None;
      int64_t v = 0;
      if (ind[r] == SQL_NULL_DATA) {
        if (!b.indicator) kind = BadValue::NullWithoutIndicator;
      } else if (is_integer(b.c_type)) {
        memcpy(&v, from + r * 8, 8);
        if (!fits_integer(v, static_cast<int>(c_width(b.c_type)), is_unsigned(b.c_type))) kind = BadValue::Overflow;
      } else if (b.float_text) {
        // a cut text would read as another number
        if (!whole_real_text(ind[r])) kind = BadValue::CutReal;
      }
      if (kind == BadValue::None) continue;
      // the earliest row; in it the first column
      limit = r;
      bad = BadValue{kind, r, i, v, static_cast<int>(c_width(b.c_type))};
      break;
    }
  }
  return bad;
}

void deliver(std::vector<Binding>& cols, SQLULEN src, SQLULEN dst, SQLULEN count, bool* truncated) {
  for (Binding& b : cols) {
    if (!b.bound || b.direct) continue;
    const SQLLEN* ind = b.odbc_ind.data() + src;
    const char* const first = b.buffer.data() + src * b.odbc_width;
    const SQLLEN step = stride(b);
    SQLLEN* out_ind = b.indicator ? b.indicator + dst : nullptr;
    if (!b.value) {
      // only the indicator was bound
      if (out_ind)
        for (SQLULEN r = 0; r < count; ++r) out_ind[r] = ind[r] == SQL_NULL_DATA ? SQL_NULL_DATA : ind[r];
      continue;
    }
    char* const first_to = b.value + dst * step;
    // the column's rows through `put(from, to, r)`, its nulls passed over
    // (first_bad_row stopped at a null without an indicator); the type is
    // chosen once a column, not once a value
    auto rows = [&](auto put) {
      const char* from = first;
      char* to = first_to;
      for (SQLULEN r = 0; r < count; ++r, from += b.odbc_width, to += step) {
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
      case SQL_C_TINYINT:
      case SQL_C_STINYINT: integers(int8_t{}); break;
      case SQL_C_UTINYINT: integers(uint8_t{}); break;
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
      default:
        // dates and times (the caller's records have ODBC's layout) and any other fixed type
        rows([&](const char* from, char* to, SQLULEN r) {
          memcpy(to, from, static_cast<size_t>(b.odbc_width));
          if (out_ind) out_ind[r] = b.odbc_width;
        });
        break;
    }
  }
}

}  // namespace odbcbridge
