// Row arrays of the unixODBC stand-ins: parameter arrays loaded and run in
// multi-row blocks, column arrays bound, checked and handed out.
#include "platform/odbcbridge/odbc_arrays.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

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

void free_multi_rows(std::vector<MultiRow>& forms) {
  for (MultiRow& m : forms)
    if (m.odbc) ::SQLFreeHandle(SQL_HANDLE_STMT, m.odbc);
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
    // two forms at most: the one of the most rows stays (the full array)
    if (forms.size() >= 2) {
      auto smaller = std::min_element(forms.begin(), forms.end(),
                                      [](const MultiRow& x, const MultiRow& y) { return x.rows < y.rows; });
      ::SQLFreeHandle(SQL_HANDLE_STMT, smaller->odbc);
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
  if (r == SQL_SUCCESS_WITH_INFO && a.on_info) a.on_info(a.odbc);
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
  ::SQLSetStmtAttr(form->odbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(a.timeout), 0);
  if (!SQL_SUCCEEDED(::SQLExecute(form->odbc))) {
    *diags = a.diags(SQL_HANDLE_STMT, form->odbc);
    return false;
  }
  SQLLEN n_rows = 0;
  if (!SQL_SUCCEEDED(::SQLRowCount(form->odbc, &n_rows)) || n_rows < 0) n_rows = static_cast<SQLLEN>(rows);
  *count = n_rows;
  return true;
}

bool run_blocks(const ParamArray& a, SQLULEN first, SQLULEN rows, SQLLEN* done, std::vector<RowFailure>* failures,
                std::vector<Diag>* fatal) {
  const size_t nparams = std::max<size_t>(a.params->size(), 1);
  const SQLULEN block = std::max<SQLULEN>(1, std::min<SQLULEN>(rows, kMaxStatementParams / nparams));
  for (SQLULEN at = first; at < first + rows; at += block) {
    const SQLULEN n = std::min(block, first + rows - at);
    const std::string text = n > 1 ? a.block_text(at, n) : std::string();
    if (text.empty()) {
      if (!run_range(a, nullptr, at, n, done, failures, fatal)) return false;
      continue;
    }
    SQLLEN count = 0;
    std::vector<Diag> diags;
    if (run_multi_row(a, text, at, n, &count, &diags)) {
      *done += count;
      continue;
    }
    if (diags.empty() || !a.row_error(diags.front())) {
      *fatal = diags;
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
