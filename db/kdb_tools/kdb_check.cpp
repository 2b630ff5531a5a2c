// kdbcheck: options, company lists, the console columns, the FILL and
// domain checks of every row, the report file.
#include "db/kdb_tools/kdb_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/kdb_tools/kdb_column.h"
#include "db/kdb_tools/kdb_sqlrow.h"
#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_ddcheck.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/kic/kic_getopt.h"

namespace {

// An option added here also has to go into the getopt string and the switch of kdbcheck_main;
// nothing ties this text to them.
const char* const kUsage[] = {
    "Options:\n",
    " -C <compnr>      Validate tables in companies <compnr>. <compnr> may be:\n",
    "                  1. List of one or more company numbers: -C 112 113 ...\n",
    "                  2. Range of company numbers: -C 112-114\n",
    " -E <file>        Redirect error output to <file>\n",
    " -I <file>        Validate tables listed in file. Each line in the file must\n",
    "                  contain exactly one table name.\n",
    " -N <table names> Validate tables in list <table names>. For example:\n",
    "                  -N dbtst100 dbtst120\n",
    " -p <pack. comb>  Use package combination <pack. comb>\n",
    " -R <file>        Create report file\n",
    " -s               Suppress messages\n",
    " -u/-U            Print usage information\n",
    " -v/-V            Print version information\n",
    " -z <number>      Zap to the next table after <number> errors\n",
};

// Indexed by the code that finding returns, so the order is fixed: a domain code of 2 picks
// "RANG", 7 picks "DIGV". Finding lets no code above 7 through, which keeps every lookup inside
// these eight entries.
const char* const kCodeNames[] = {"OK", "FILL", "RANG", "ILCH", "LECH", "CONV:u", "CONV:l", "DIGV"};

// The caller picks the stream: standard output when help was asked for, standard error after an
// option that getopt did not accept.
void usage(FILE* out, const char* program) {
  std::fprintf(out, "Usage: %s [options] -N <tablename> -C <compnr>\n", program);
  for (const char* line : kUsage) std::fputs(line, out);
}

// Read by Console::count and by the messages of kdbcheck_main, while the console's texts go by its
// own quiet flag. Option -s has to set both.
bool g_quiet = false;

// Texts at columns of standard error (blanks up to the column, never back).
struct Console : ColumnOut {
  void line(int wanted, const std::string& text) { at(wanted, "%s\n", text.c_str()); }
  // The row count in place at column 12.
  bool count_shown = false;
  // Eight characters from column 12 end at column 20. Finding the column at 20 with count_shown
  // set therefore means that nothing was written after the last count, and eight backspaces lead
  // to its first character. After any other output the count is placed afresh at column 12.
  // Clearing count_shown forces that too.
  void count(long rows) {
    if (g_quiet) return;
    if (!count_shown || column != 20) {
      at(12, "%8ld", rows);
      count_shown = true;
    } else {
      at(0, "\b\b\b\b\b\b\b\b%8ld", rows);
    }
    std::fflush(stderr);
  }
};
Console g_console;

// Null without -R. That changes more than the output: check_table then reports each column once
// and runs no trace statements.
FILE* g_report = nullptr;

// A table name of 8 characters and the company in three digits make 11, so table dbtst100 of
// company 12 prints as dbtst100012. An empty table name gives 11 blanks, which keeps the later
// fields in their columns. Each line is flushed, so the lines already written stay in the file if
// the run stops early.
void report_line(const std::string& table, int company, const char* status, int error, const std::string& text) {
  if (!g_report) return;
  if (table.empty())
    std::fprintf(g_report, "%11s", "");
  else
    std::fprintf(g_report, "%s%03d", table.c_str(), company);
  std::fprintf(g_report, " %-6s %5d %s\n", status, error, text.c_str());
  std::fflush(g_report);
}

// Null and the empty text are not numbers. A sign or a blank fails as well, so callers may pass
// the text on to atoi knowing that it holds digits alone.
bool digits(const char* s) {
  if (!s || !*s) return false;
  for (const char* p = s; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

// "a-b": both ends digits, 0 to 999, the end not below the start.
bool parse_range(const std::string& text, std::vector<int>* out) {
  // The split is at the first dash and both halves must be digits: "112-114" adds 112, 113 and
  // 114, while "-5", "5-" and "1-2-3" fail because one half is empty or still holds a dash.
  // Nothing is added to the list on failure.
  const size_t dash = text.find('-');
  const std::string a = text.substr(0, dash), b = text.substr(dash + 1);
  if (!digits(a.c_str()) || !digits(b.c_str()) || a.size() > 3 || b.size() > 3) return false;
  const int from = std::atoi(a.c_str()), to = std::atoi(b.c_str());
  if (to < from) return false;
  for (int c = from; c <= to; ++c) out->push_back(c);
  return true;
}

// Three digits at most, so the result lies in 0 to 999; "007" gives 7. On failure *out keeps its
// value.
bool company_number(const char* s, int* out) {
  if (!digits(s) || std::strlen(s) > 3) return false;
  *out = std::atoi(s);
  return true;
}

// Resources of the database layer: "lib/defaults/db_resource" below the
// root, then the file USR_DBC_RES names; "name:value" lines.
void read_resources(const std::string& file, long* rate, long* limit) {
  // A file that can't be opened yields no lines and leaves both values as they were. That lets the
  // caller read a second file over the first: only the keys named there replace the earlier
  // values. Within one file the last line of a key wins.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.erase(0, 1);
    // The key must match exactly, with no blank before the colon, as in "kdb_counter_rate:1000".
    // Blanks after the colon are dropped.
    if (key == "kdb_counter_rate") *rate = std::atol(value.c_str());
    if (key == "kdb_max_errors_per_table") *limit = std::atol(value.c_str());
  }
}

// The domain codes of the integer values met so far in a table (see
// integer_code). The values of a small window, where most columns keep
// theirs (quantities, percentages, flags, years), have a byte each, side by
// side; up to kKept others are kept in a table of twice as many slots,
// found by their hash and the slots after it.
class KnownCodes {
 public:
  // The code kept for the value, or -1.
  int find(int32_t value) const {
    // The window is allocated by the first keep that needs it, so an empty vector means that no
    // value in it has been met.
    if (in_window(value)) return window_.empty() ? -1 : window_[window_index(value)];
    if (slots_.empty()) return -1;
    // Linear probing: the search starts at the hash slot and stops at the value or at a free slot.
    // It is sure to end, because keep fills at most 4096 of the 8192 slots. Nothing is ever
    // removed, so a free slot proves that the value is not in the table.
    for (size_t i = slot(value);; i = (i + 1) & (kSlots - 1)) {
      if (slots_[i].code < 0) return -1;
      if (slots_[i].value == value) return slots_[i].code;
    }
  }
  void keep(int32_t value, int code) {
    // Negative codes are refused because -1 marks a free entry, and codes above 127 because a
    // window entry is a single signed byte. A refused code costs only speed: integer_code works it
    // out again at the next row.
    if (code < 0 || code > INT8_MAX) return;
    if (in_window(value)) {
      if (window_.empty()) window_.assign(kWindow, -1);
      window_[window_index(value)] = static_cast<int8_t>(code);
      return;
    }
    // Once 4096 values are kept, the others are no longer stored, which keeps half of the slots
    // free and the probing in find finite. Values inside the window don't count towards this
    // limit.
    if (kept_ >= kKept) return;
    if (slots_.empty()) slots_.assign(kSlots, Slot{});
    size_t i = slot(value);
    while (slots_[i].code >= 0 && slots_[i].value != value) i = (i + 1) & (kSlots - 1);
    if (slots_[i].code < 0) ++kept_;
    slots_[i] = {value, code};
  }

 private:
  // The window covers -512 to 3583, that is 4096 values from the low end. A percentage of 100 has
  // index 612.
  static constexpr int32_t kWindowLow = -512;
  static constexpr size_t kWindow = 4096;
  static constexpr size_t kKept = 4096;
  // Must stay a power of two: the probing wraps with the mask kSlots - 1, and slot takes its bits
  // from kSlotBits. With 8192 slots, bit_width gives 14 and kSlotBits is 13.
  static constexpr size_t kSlots = 2 * kKept;
  static constexpr int kSlotBits = std::bit_width(kSlots) - 1;
  struct Slot {
    int32_t value = 0;
    int32_t code = -1;  // -1: free
  };
  static bool in_window(int32_t value) {
    // One unsigned comparison tests both ends: -513 gives -1, which turns into a huge unsigned
    // number and fails like a value above 3583. The subtraction is done in 64 bits because the
    // largest int32_t plus 512 would overflow.
    return static_cast<uint32_t>(static_cast<int64_t>(value) - kWindowLow) < kWindow;
  }
  static size_t window_index(int32_t value) { return static_cast<size_t>(static_cast<int64_t>(value) - kWindowLow); }
  // Multiplicative hash that keeps the top 13 bits of the 32-bit product (a shift by 19), so the
  // result is 0 to 8191 and needs no mask.
  static size_t slot(int32_t value) { return (static_cast<uint32_t>(value) * 0x9E3779B1u) >> (32 - kSlotBits); }
  std::vector<int8_t> window_;  // -1: not met yet
  std::vector<Slot> slots_;
  size_t kept_ = 0;
};

// The stored integers whose whole value a range program sees (a combined
// column, texts, reals, dates and the K type are checked value by value).
bool integer_type(int type) {
  switch (type) {
    case DD_TYPE_B:
    case DD_TYPE_I:
    case DD_TYPE_L:
    case DD_TYPE_U:
    case DD_TYPE_V:
    case DD_TYPE_E:
    case DD_TYPE_P: return true;
    default: return false;
  }
}

// A checked column, with the shape of its elements.
struct Check {
  // The column's size covers all its elements, so 12 bytes with a depth of 3 give elements of 4
  // bytes. A depth of 0 counts as 1, which also avoids a division by zero. The members are
  // initialised in the order of their declaration, so depth has to stay declared before size.
  Check(dd_column* c, bool f, bool d)
      : column(c), fill(f), domain(d), depth(std::max<int>(c->depth, 1)), size(c->size / depth),
        integer(integer_type(c->type)) {}
  dd_column* column;
  bool fill;
  bool domain;
  int depth;     // elements, 1 for a scalar
  int size;      // bytes of one element
  bool integer;  // its codes are kept by value (integer_code)
  // Mutable because finding and integer_code take the check as const yet add to its codes. Each
  // Check lives for one call of check_table, so codes never pass from one table or company to
  // another.
  mutable KnownCodes known;
};

// Empty means zero for the numeric types, dates and times included, and nothing but blanks or zero
// bytes for texts. Integers are read from at most 4 bytes.
bool element_empty(const dd_column* c, const unsigned char* p, int size) {
  switch (c->type) {
    case DD_TYPE_F: return float_out(p) == 0.0;
    case DD_TYPE_D: return double_out(p) == 0.0;
    case DD_TYPE_S:
    case DD_TYPE_M:
      for (int i = 0; i < size; ++i)
        if (p[i] != ' ' && p[i] != 0) return false;
      return true;
    default: return dd_stored_int(p, size >= 4 ? 4 : size) == 0;
  }
}

std::string element_text(const dd_column* c, const unsigned char* p, int size) {
  char buf[128];
  switch (c->type) {
    case DD_TYPE_F: std::snprintf(buf, sizeof buf, "%lf", float_out(p)); return buf;
    case DD_TYPE_D: std::snprintf(buf, sizeof buf, "%lf", double_out(p)); return buf;
    case DD_TYPE_S:
    case DD_TYPE_M: {
      // The stored text is bounded by its element size, not by a zero byte, so strnlen stops at
      // whichever comes first. The copy then supplies the terminator that snprintf needs.
      std::string t(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
      std::snprintf(buf, sizeof buf, "'%*s'", static_cast<int>(t.size()), t.c_str());
      return buf;
    }
    case DD_TYPE_T: {
      int y, m, d;
      const int32_t n = dd_stored_int(p, 4);
      // A number that does not convert to a date is shown as the plain number, so the report still
      // tells what is stored.
      if (num_to_date(n, &y, &m, &d) == 0)
        std::snprintf(buf, sizeof buf, "DATE '%04d-%02d-%02d'", y, m, d);
      else
        std::snprintf(buf, sizeof buf, "%d", n);
      return buf;
    }
    case DD_TYPE_K: {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      al_unpack_utc(dd_stored_int(p, 4), &y, &mo, &d, &h, &mi, &s);
      std::snprintf(buf, sizeof buf, "TIMESTAMP '%04d-%02d-%02d %02d:%02d:%02d'", y, mo, d, h, mi, s);
      return buf;
    }
    default: std::snprintf(buf, sizeof buf, "%d", dd_stored_int(p, size >= 4 ? 4 : size)); return buf;
  }
}

// A scalar prints as its element alone, a column with more elements as a list in brackets, such as
// [1,0,3].
std::string value_text(const dd_column* c, const unsigned char* row) {
  const int depth = std::max<int>(c->depth, 1);
  const int size = c->size / depth;
  if (depth == 1) return element_text(c, row + c->offset, size);
  std::string out = "[";
  for (int e = 0; e < depth; ++e) out += (e ? "," : "") + element_text(c, row + c->offset + e * size, size);
  return out + "]";
}

// The domain code of one element (0 and 1 pass).
int domain_code(const dd_column* c, const unsigned char* p, int size) {
  // The type picks the check function, since each takes the value in its own form. Texts are
  // copied first to get a terminating zero byte within the element's size.
  switch (c->type) {
    case DD_TYPE_F: return kdb_dd_check_real(c, float_out(p));
    case DD_TYPE_D: return kdb_dd_check_real(c, double_out(p));
    case DD_TYPE_S:
    case DD_TYPE_M: {
      std::string t(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
      return c->type == DD_TYPE_S ? kdb_dd_check_str(c, t.c_str()) : kdb_dd_check_mbstr(c, t.c_str());
    }
    case DD_TYPE_T: return kdb_dd_check_date(c, dd_stored_int(p, 4));
    case DD_TYPE_K: return kdb_dd_check_time(c, dd_stored_int(p, 4));
    default: return kdb_dd_check_integer(c, dd_stored_int(p, size >= 4 ? 4 : size));
  }
}

// The domain code of an integer element, kept for the value: without a get
// callback installed, a domain's range program sees nothing but the value,
// so the same value has the same code, and a table's repeated values need
// not run the program again.
// by_value (codes_by_value) tells that no get callback is installed.
int integer_code(const Check& k, const unsigned char* p, int size, bool by_value) {
  if (!by_value) return domain_code(k.column, p, size);
  const int32_t value = dd_stored_int(p, size >= 4 ? 4 : size);
  // Zero is a valid kept code, so the test is for not negative. Take a column whose rows hold 57:
  // the first row runs domain_code and keeps the result, and later rows find it at window index
  // 569. When keep declines a value, the code returned is still the right one.
  if (const int known = k.known.find(value); known >= 0) return known;
  const int code = domain_code(k.column, p, size);
  k.known.keep(value, code);
  return code;
}

// Whether integer domain codes may be kept by value: no get callback is
// installed. Asked once a row.
bool codes_by_value() {
  // The call hands back both installed callbacks, but only the get callback decides here. It is
  // the one through which a range program could see more than the value itself.
  YyAssignFunc assign = nullptr;
  YyGetFunc get = nullptr;
  yy_get_setid_getid(&assign, &get);
  return get == nullptr;
}

// FILL (1) or the first failing element's domain code, 0 when the value
// passes.
int finding(const Check& k, const unsigned char* row, bool by_value) {
  const dd_column* c = k.column;
  const int depth = k.depth;
  const int size = k.size;
  // FILL comes first and for all elements, so an empty mandatory value is reported as FILL even if
  // it breaks the range too. Once check_table has cleared fill for a column, the same value goes
  // straight to the domain check.
  if (k.fill)
    for (int e = 0; e < depth; ++e)
      if (element_empty(c, row + c->offset + e * size, size)) return DD_CHECK_FILL;
  if (k.domain)
    for (int e = 0; e < depth; ++e) {
      const unsigned char* p = row + c->offset + e * size;
      const int code = k.integer ? integer_code(k, p, size, by_value) : domain_code(c, p, size);
      // Codes 0 and 1 pass, and anything above 7 is ignored, since kCodeNames has no name for it.
      // The first failing element decides for the whole column.
      if (code > 1 && code <= 7) return code;
    }
  return 0;
}

std::string domain_of(const dd_column* c) {
  char name[32] = "";
  if (c->domain) dddomainname_from_domain(c->domain, name);
  return name;
}

// The defaults for when no resource file sets them: rate is the number of rows between two updates
// of the count on the console, limit the number of reported errors at which a table is left. The
// session number in trans is set before the first table is checked.
struct Run {
  long rate = 500;
  long limit = 999999999;
  int trans = 0;
};

// The value of a column of the row that a trace binds to find the rows
// carrying it.
SqlInput bound_value(const dd_column* c, const unsigned char* row) {
  // The type chosen here also tells traced_key which field holds the value: 5 goes with real, 6
  // with text, and the default with integer. A text is taken at the full width of an element,
  // padding included.
  const unsigned char* p = row + c->offset;
  SqlInput in;
  switch (c->type) {
    case DD_TYPE_F: in.type = 5, in.real = float_out(p); break;
    case DD_TYPE_D: in.type = 5, in.real = double_out(p); break;
    case DD_TYPE_S:
    case DD_TYPE_M:
      in.type = 6;
      in.text.assign(reinterpret_cast<const char*>(p), c->size / std::max<int>(c->depth, 1));
      break;
    default: in.integer = dd_stored_int(p, c->size >= 4 ? 4 : c->size); break;
  }
  return in;
}

// A column and the value bound for it, as one key: the trace of a
// (column, value) has reported every row of the table that carries it.
std::string traced_key(size_t check, const SqlInput& in) {
  // The index of the check comes first because the same value may be bad in two columns and needs
  // a trace for each. A text starting with "ab" in check 3 gives a key starting with "3:6:ab".
  // Reals go in by their bytes, so that no rounding in a printed form can make two different
  // values share a key.
  std::string key = std::to_string(check) + ':' + std::to_string(in.type) + ':';
  if (in.type == 5) {
    char bits[sizeof in.real];
    std::memcpy(bits, &in.real, sizeof bits);
    key.append(bits, sizeof bits);
  } else if (in.type == 6) {
    key += in.text;
  } else {
    key += std::to_string(in.integer);
  }
  return key;
}

// The rows that carry the bad values of one row, for the report: one line
// per row; the number of lines, or -1 when the statement failed.
long trace_rows(const Run& run, const dd_table* t, int company, const std::vector<std::pair<const Check*, int>>& bad,
                const unsigned char* row, long* errors) {
  // For bad columns c02 and c07 of dbtst100 this selects a._index1, a.c02 and a.c07 from dbtst100
  // where c02 = :val or c07 = :val. All placeholders have the same name, so the inputs are
  // collected in the loop that writes the conditions and stand in the same order.
  std::string text = "select   a._index1";
  for (const auto& b : bad) text += std::string(", a.") + column_part(b.first->column->name);
  text += std::string("\nfrom   ") + t->name + " a";
  std::string where;
  std::vector<SqlInput> inputs;
  for (const auto& b : bad) {
    if (!where.empty()) where += "\nOR";
    where += std::string("\t( a.") + column_part(b.first->column->name) + " = :val )";
    inputs.push_back(bound_value(b.first->column, row));
  }
  text += "\nwhere  " + where + "\n";
  text += "\nhint array fetching   and array size 400   and buffer 50 rows ";
  // A buffer of its own: the caller's row must stay untouched, as check_table prints its values
  // when the trace fails.
  std::vector<unsigned char> found(static_cast<size_t>(t->int_len), 0);
  SqlRow callbacks(t, found.data(), inputs);
  QPCStatement* h = sql_parse(text.c_str(), static_cast<unsigned long>(run.trans), SQL_PARSE_NO_ERROR_CALLBACK);
  if (!h) return -1;
  // Error 111 means that there are no rows, not that the statement failed. The loop below is then
  // skipped and the result is 0 lines.
  if (sql_exec(h, static_cast<int16_t>(company)) != 0 && kdb_errno != 111) {
    sql_close(h);
    return -1;
  }
  long lines = 0;
  const struct key_desc* key = key_desc(t, 1);
  // The limit is tested before each fetch, so it also holds within one trace: with a limit of 10
  // and 8 errors so far, at most two more lines are written.
  while (*errors < run.limit && kdb_errno != 111) {
    if (sql_fetch(h) != 0) {
      // Only the no-data answers end the rows that carry the values; after
      // a failure the report lacks some of them, and says so (the values
      // count as traced: a trace again would repeat the lines written).
      const int e = kdb_errno;
      if (e != 110 && e != 111) report_line(t->name, company, "Error", e ? e : 215, "SQL fetch failed");
      break;
    }
    std::string line = "_index1 = { ";
    if (key && key->parts) {
      // The index columns identify the row in the report: an index of two parts prints as "_index1
      // = { 5, 'ab' }". The list ends with a null pointer.
      dd_column* parts[DD_MAX_COLUMN_LIST];
      list_index_columns(t, 1, parts);
      for (dd_column** p = parts; *p; ++p) line += (p == parts ? "" : ", ") + value_text(*p, found.data());
    }
    line += " }";
    int code = 0;
    const bool by_value = codes_by_value();
    for (const auto& b : bad) {
      // The conditions are joined by OR, so a row found here may carry just one of the bad values.
      // Each column is checked again, and those that pass are left out of the line. The line gets
      // the code of the first column that fails.
      const int f = finding(*b.first, found.data(), by_value);
      if (f == 0) continue;
      if (code == 0) code = f;
      line +=
          std::string(", ") + column_part(b.first->column->name) + " = " + value_text(b.first->column, found.data());
    }
    // If no column fails the check here, the line takes the code of the first bad value that led
    // to the trace, so that it doesn't read as OK.
    if (code == 0) code = bad.front().second;
    report_line(t->name, company, kCodeNames[code], 205, line);
    ++lines;
    ++*errors;
  }
  sql_close(h);
  return lines;
}

// Checks one table for one company: true when it passed.
bool check_table(const Run& run, const std::string& name, int company) {
  g_console.count_shown = false;
  g_console.at(0, "%s%03d", name.c_str(), company);
  dd_table* t = ddtable(name.c_str());
  if (!t) {
    g_console.line(21, "Unknown table '" + name + "'");
    report_line(name, company, "Error", kdb_errno, "Unknown table '" + name + "'");
    return false;
  }
  const int physical = kdb_get_physical_compnr(name.c_str(), company);
  // The rows of a mapped company belong to another physical company. The table counts as passed
  // here, without reading a row.
  if (physical >= 0 && physical != company) {
    g_console.line(21, "No checks needed for logical (mapped) tables");
    report_line(name, company, "OK", 214, "No checks needed for logical (mapped) tables");
    return true;
  }
  std::vector<Check> checks;
  for (int i = 0; i < t->ncolumns; ++i) {
    dd_column* c = &t->columns[i];
    // Left out are combined columns, columns that are not stored, those flagged as an index, and
    // those whose name starts with an underscore. The rest are kept only if they are mandatory or
    // their domain has constraints.
    if (c->type == DD_TYPE_C || (c->flags & DD_COL_NOT_STORED) || (c->flags & DD_COL_INDEX) ||
        column_part(c->name)[0] == '_')
      continue;
    const bool fill = c->flags & DD_COL_MANDATORY;
    const bool domain = kdb_dd_column_has_domain_constraints(c) != 0;
    if (fill || domain) checks.emplace_back(c, fill, domain);
  }
  if (checks.empty()) {
    g_console.line(21, "No domain checks needed");
    report_line(name, company, "OK", 0, "No domain checks needed");
    return true;
  }
  std::string text = "select";
  for (size_t i = 0; i < checks.size(); ++i)
    text += std::string(i ? "," : "") + " a." + column_part(checks[i].column->name);
  text += "\nfrom   " + name + " a";
  text += "\nhint all rows and array fetching   and array size 400   and buffer 200 rows ";
  std::vector<unsigned char> row(static_cast<size_t>(t->int_len), 0);
  SqlRow callbacks(t, row.data());
  QPCStatement* h = sql_parse(text.c_str(), static_cast<unsigned long>(run.trans), SQL_PARSE_NO_ERROR_CALLBACK);
  // No statement, or an execution that failed with anything but 111 (no rows), ends the table. The
  // handle's own error replaces kdb_errno where there is a handle, and 215 stands in when no error
  // is named. Error 506 gets its own message.
  if (!h || (sql_exec(h, static_cast<int16_t>(company)) != 0 && kdb_errno != 111)) {
    int error = kdb_errno;
    const char* message = nullptr;
    if (h) sql_get_error(h, &error, &message);
    if (error == 0) error = 215;
    if (error == 506) {
      g_console.line(21, "Table does not exist");
      report_line(name, company, "Error", error, "Table does not exist");
    } else {
      g_console.line(21, "SQL prepare failed");
      report_line(name, company, "Error", error, "SQL prepare failed");
    }
    if (h) sql_close(h);
    return false;
  }
  // Taken right after the execution, before a later call can set kdb_errno anew. An empty table
  // skips the loop and passes with an OK line.
  const bool empty = kdb_errno == 111;
  long rows = 0, errors = 0, findings = 0;
  bool failed = false;
  g_console.count(0);
  // One flag per entry of checks, used without a report file: a column is switched off after its
  // first finding.
  std::vector<bool> active(checks.size(), true);
  std::unordered_set<std::string> traced;
  // With a rate of 500 this is 500, then 1000, and so on. It relies on a positive rate, which
  // kdbcheck_main ensures; with 0 it would never move on.
  long next_shown = run.rate;  // the next multiple of the rate, counted without a division
  while (!empty && errors < run.limit) {
    // Puts the default row back before each fetch, so that no value of the previous row is left to
    // be checked again.
    std::memcpy(row.data(), t->default_row, row.size());
    if (sql_fetch(h) != 0) {
      // Only the fetch's no-data answers end the rows: a failure that
      // names no error (215 in the report) leaves rows unchecked.
      const int e = kdb_errno;
      if (e != 110 && e != 111) {
        g_console.line(21, e == 506 ? "Table does not exist" : "SQL fetch failed");
        report_line(name, company, "Error", e ? e : 215, e == 506 ? "Table does not exist" : "SQL fetch failed");
        failed = true;
      }
      break;
    }
    ++rows;
    // Noted before the row is checked, because next_shown has to advance for bad rows too.
    // Otherwise the count would stop updating after a bad row that falls on a multiple of the
    // rate.
    const bool at_rate = rows == next_shown;
    if (at_rate) next_shown += run.rate;
    std::vector<std::pair<const Check*, int>> bad;
    const bool by_value = codes_by_value();
    for (size_t i = 0; i < checks.size(); ++i) {
      if (!active[i]) continue;
      const int code = finding(checks[i], row.data(), by_value);
      // The pointers into checks stay valid because the vector no longer grows once the statement
      // is built. The code below also subtracts checks.data() from them to get a column's index.
      if (code) bad.push_back({&checks[i], code});
    }
    if (bad.empty()) {
      if (at_rate) g_console.count(rows);
      continue;
    }
    g_console.count(rows);
    for (const auto& b : bad) {
      g_console.line(21, "Error: Column " + std::string(column_part(b.first->column->name)) + ", Domain " +
                             domain_of(b.first->column) + ": " + (b.second == DD_CHECK_FILL ? "FILL" : "") +
                             (b.second == DD_CHECK_FILL ? "" : kCodeNames[b.second]));
      // The message ended its line, so the count has to be written afresh on the new one.
      g_console.count_shown = false;
      g_console.count(rows);
      ++findings;
    }
    if (!g_report) {
      // Each column is reported once without a report file.
      for (const auto& b : bad) active[static_cast<size_t>(b.first - checks.data())] = false;
      // With every column switched off, further rows could show nothing new, so the rest of the
      // table is not read.
      if (std::find(active.begin(), active.end(), true) == active.end()) {
        g_console.line(21, "all errors reported, skipped to the next table");
        break;
      }
      continue;
    }
    // An empty mandatory value switches its column's FILL check off for the
    // later rows, once this row is done (its trace tells FILL apart); the
    // column's domain check goes on.
    struct FillOff {
      std::vector<Check*> emptied;
      // The destructor runs however this pass of the loop ends, also by the continue for values
      // already traced. Clearing fill earlier would make trace_rows, which calls finding on the
      // same checks, miss the empty values it is to report.
      ~FillOff() {
        for (Check* k : emptied) k->fill = false;
      }
    } fill_off;
    for (const auto& b : bad)
      if (b.second == DD_CHECK_FILL) fill_off.emptied.push_back(&checks[static_cast<size_t>(b.first - checks.data())]);
    // A bad value traced before has had every row that carries it
    // reported, this one too: only the values not traced yet are.
    std::vector<std::pair<const Check*, int>> untraced;
    // Runs parallel to untraced, and goes into traced only after the trace has run.
    std::vector<std::string> keys;
    for (const auto& b : bad) {
      const size_t check = static_cast<size_t>(b.first - checks.data());
      std::string key = traced_key(check, bound_value(b.first->column, row.data()));
      if (traced.count(key)) continue;
      untraced.push_back(b);
      keys.push_back(std::move(key));
    }
    if (untraced.empty()) continue;
    g_console.at(21, "Updating report ... ");
    long before = errors;
    const long lines = trace_rows(run, t, company, untraced, row.data(), &errors);
    // A trace that stopped at the limit may not have listed every row, but then errors has reached
    // the limit and the loop ends, so the early mark does no harm. When the statement failed, the
    // keys stay out and the next row with the value tries again.
    if (lines >= 0) traced.insert(keys.begin(), keys.end());
    // Without a trace the row at hand is reported alone, with its bad values but no index, and
    // counts as one error.
    if (lines < 0) {
      std::string line;
      for (const auto& b : bad)
        line += (line.empty() ? "" : ", ") + std::string(column_part(b.first->column->name)) + " = " +
                value_text(b.first->column, row.data());
      report_line(name, company, kCodeNames[bad.front().second], 205, line);
      errors = before + 1;
    }
    g_console.line(0, std::to_string(errors - before) + " errors reported");
    g_console.count_shown = false;
    g_console.count(rows);
  }
  sql_close(h);
  if (!failed) g_console.count(rows);
  // A failed fetch has already written its own message. In the other cases the line still open on
  // the console is ended here, by the message about the limit or by a plain line feed.
  if (!failed && errors >= run.limit) {
    g_console.line(21, "error limit exceeded, skipped to the next table");
  } else if (!failed && g_console.column != 0) {
    g_console.at(0, "\n");
  }
  if (!failed && findings == 0) report_line(name, company, "OK", 0, "");
  // A finding fails the table, with a report file or without one.
  return !failed && findings == 0;
}

}  // namespace

// Returns 0 when every table passed or when only help or the version was asked for, and 1 for
// wrong options, a failed start or any table that did not pass. Tables and companies are collected
// from all options first, so their order on the command line doesn't matter. The database is not
// opened until both lists are known to be filled.
int kdbcheck_main(int argc, char** argv) {
  char program[64] = "kdbcheck";
  BasePrognameOf(argv[0], program, sizeof program);
  std::vector<std::string> names;
  std::vector<int> companies;
  std::string package, report_file;
  long zap = 0;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    usage(stdout, program);
    return 0;
  }
  sql_errors_to_stderr();
  kic::getopt_reset();
  // Keeps getopt from printing messages of its own; an unknown option ends in the default case,
  // which prints the usage.
  kic::opterr = 0;
  int opt;
  while ((opt = kic::getopt(argc, argv, "C:E:I:N:p:R:suUvVz:")) != -1) {
    switch (opt) {
      case 'C': {
        // The option takes all words up to the next option. A lone dash is let through because it
        // may join two numbers: "-C 112 - 114" arrives as three words and gives the same companies
        // as "-C 112-114".
        std::vector<std::string> words{kic::optarg};
        while (kic::optind < argc && (argv[kic::optind][0] != '-' || std::strcmp(argv[kic::optind], "-") == 0))
          words.push_back(argv[kic::optind++]);
        for (size_t i = 0; i < words.size(); ++i) {
          const std::string& w = words[i];
          if (w.find('-') != std::string::npos && w != "-") {
            if (!parse_range(w, &companies)) {
              std::fprintf(stderr, "Error: Invalid company number range: '%s'\n", w.c_str());
              return 1;
            }
            continue;
          }
          int from = 0;
          if (!company_number(w.c_str(), &from)) {
            std::fprintf(stderr, "Error: Invalid company number specified: '%s'\n", w.c_str());
            return 1;
          }
          // Looks ahead for a range written with blanks. After 112, - and 114 the index moves on
          // by 2, and the loop's own step then passes the end of the range.
          if (i + 1 < words.size() && words[i + 1] == "-") {
            if (i + 2 >= words.size()) {
              std::fprintf(stderr, "Error: Incomplete company number range: '%s -'\n", w.c_str());
              return 1;
            }
            int to = 0;
            if (!company_number(words[i + 2].c_str(), &to)) {
              std::fprintf(stderr, "Error: Invalid company number range: '%s'\n", words[i + 2].c_str());
              return 1;
            }
            for (int c = from; c <= to; ++c) companies.push_back(c);
            i += 2;
            continue;
          }
          companies.push_back(from);
        }
        break;
      }
      case 'E':
        // A failure is told on standard output, since freopen has closed the old standard error by
        // then.
        if (!std::freopen(kic::optarg, "w", stderr)) {
          std::fprintf(stdout, "Error: failed to redirect error ouput to '%s' (errno %d)\n", kic::optarg, errno);
          return 1;
        }
        break;
      case 'I': {
        FILE* f = std::fopen(kic::optarg, "r");
        if (!f) {
          std::fprintf(stderr, "Error: Error reading file '%s' (errno %d)\n", kic::optarg, errno);
          return 1;
        }
        char line[64];
        while (std::fgets(line, sizeof line, f)) {
          std::string s = line;
          while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
          if (!s.empty()) names.push_back(s);
        }
        std::fclose(f);
        break;
      }
      case 'N':
        names.push_back(kic::optarg);
        while (kic::optind < argc && argv[kic::optind][0] != '-') names.push_back(argv[kic::optind++]);
        break;
      case 'p': package = kic::optarg; break;
      case 'R': {
        // The report holds table data: readable by its owner only.
        const int fd = ::open(kic::optarg, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The mode given to open applies only to a file it creates, so fchmod sets it on one that
        // already existed. Once fdopen succeeds, the descriptor belongs to g_report and is closed
        // with it; before that it has to be closed here.
        if (fd < 0 || fchmod(fd, 0600) != 0 || !(g_report = fdopen(fd, "w"))) {
          std::fprintf(stderr, "Cannot create file '%s' (errno %d)\n", kic::optarg, errno);
          if (fd >= 0) ::close(fd);
          return 1;
        }
        report_file = kic::optarg;
        break;
      }
      case 's': g_quiet = g_console.quiet = true; break;
      case 'u':
      case 'U': usage(stdout, program); return 0;
      case 'v':
      case 'V': print_version(0); return 0;
      case 'z':
        zap = std::atol(kic::optarg);
        // Zero is refused by the first test and text such as "12x" by the second, as atol alone
        // would read that as 12.
        if (zap <= 0 || !digits(kic::optarg)) {
          std::fprintf(stderr, "Illegal argument '%s' for -z option\n", kic::optarg);
          return 1;
        }
        break;
      default:
        usage(stderr, program);
        return 1;
    }
  }
  if (names.empty()) {
    if (!g_quiet) std::fputs("Error: No table specified. Use -N to specify a table.\n", stderr);
    return 1;
  }
  if (companies.empty()) {
    if (!g_quiet) std::fputs("Error: No company number specified. Use -C to specify a company number.\n", stderr);
    return 1;
  }
  // Set before kdb_init_tool, so that the combination is in the environment while the database
  // layer starts. A name of more than 8 characters is not set and ends the run just after the
  // start.
  if (!package.empty() && package.size() <= 8) setenv("PACKAGE_COMB", package.c_str(), 1);
  if (kdb_init_tool(argv[0], 0) != 0) {
    if (!g_quiet) std::fputs("Error: Failed to initialize KDB API\n", stderr);
    return 1;
  }
  if (package.size() > 8) {
    if (!g_quiet)
      std::fprintf(stderr, "Error: package combination name '%s' exceeds maximum length (%d)\n", package.c_str(), 8);
    return 1;
  }
  Run run;
  read_resources(std::string(get_kse()) + "/lib/defaults/db_resource", &run.rate, &run.limit);
  // Read second, so its values replace those of the installation's file.
  if (const char* usr = std::getenv("USR_DBC_RES"); usr && *usr) read_resources(usr, &run.rate, &run.limit);
  if (run.rate <= 0) run.rate = 500;
  // Option -z can only lower the limit: with 100 from the resources, -z 500 leaves it at 100.
  if (zap > 0 && zap < run.limit) run.limit = zap;
  if (kdb_logon("kdbcheck") != 0) {
    if (!g_quiet) std::fprintf(stderr, "Error: Failed to logon to KDB (kdb_errno=%d)\n", kdb_errno);
    return 1;
  }
  run.trans = kdb_start_session("kdbcheck");
  if (run.trans <= 0) {
    if (!g_quiet) std::fprintf(stderr, "Error: Failed to start KDB session (kdb_errno=%d)\n", kdb_errno);
    // The logon has succeeded at this point, so it has to be undone before leaving.
    if (kdb_logoff() != 0 && !g_quiet) std::fprintf(stderr, "Error: Failed to logoff from KDB (kdb_errno=%d)\n", kdb_errno);
    return 1;
  }
  g_console.line(0, "Table       Rows     Messages");
  g_console.line(0, "----------- -------- ----------------------------------------");
  int status = 0;
  for (const std::string& n : names) {
    // Eleven characters are a table name of 8 and a company of 3 digits: dbtst100120 is table
    // dbtst100 of company 120, checked for that company alone and not for those of -C. Eight
    // characters are a table checked for every company of -C. Any other name is reported and fails
    // the run, but the remaining names are still checked.
    const bool with_company = n.size() == 11;
    int own = -1;
    if ((n.size() != 8 && !with_company) || (with_company && !company_number(n.substr(8).c_str(), &own))) {
      g_console.line(0, "Invalid table name '" + n + "'");
      report_line("", 0, "Error", 0, "Invalid table name '" + n + "'");
      status = 1;
      continue;
    }
    const std::string table = n.substr(0, 8);
    const std::vector<int> list = with_company ? std::vector<int>{own} : companies;
    for (int company : list)
      if (!check_table(run, table, company)) status = 1;
  }
  if (g_report) std::fclose(g_report);
  // The session is stopped before the logoff. A failure of either is only printed: the exit status
  // tells about the tables.
  if (kdb_stop_session(run.trans) < 0 && !g_quiet)
    std::fprintf(stderr, "Error: Failed to stop KDB session (kdb_errno=%d)\n", kdb_errno);
  if (kdb_logoff() < 0 && !g_quiet) std::fprintf(stderr, "Error: Failed to logoff from KDB (kdb_errno %d)\n", kdb_errno);
  return status;
}
