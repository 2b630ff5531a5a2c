// The debugger's value display, assignment, variable and table lists and
// the paging of the information window.
#include "logic/mir/mir/debugger/dbg_value.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/tz/kelo_tz.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/builtins/bi_exprlink.h"
#include "logic/mir/mir/builtins/bi_format.h"
#include "logic/mir/mir/builtins/bi_time.h"
#include "logic/mir/mir/debugger/dbg_console.h"
#include "logic/mir/mir/debugger/dbg_dump.h"
#include "logic/mir/mir/debugger/dbg_int.h"
#include "logic/mir/mir/debugger/dbg_window.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_symbol.h"

using namespace symflags;
using dbgi::format_text;
using dbgi::trimmed;

// The result is cut at 1023 characters, so text of unknown length must not pass through here; the
// listings format only the label and append the value with +.
std::string dbgi::format_text(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// Strips blanks and tabs only, so line ends stay. A text of nothing but blanks has no first
// character to keep and gives "".
std::string dbgi::trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  const size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

namespace {

constexpr char kHigh = static_cast<char>(140);  // highlight on
constexpr char kLow = static_cast<char>(139);   // highlight off
// Applies to the array and variable listings. display_value passes ~size_t{0} for a single string,
// which means no limit.
constexpr size_t kCut = 4092;                   // longest value on the screen

// ---- Screen lines

// Writes a line of the listing into the information window when it fits
// (cond_scroll's answer).
int screen_line(const std::string& text, int* counter) {
  // The length counts control bytes and highlight marks too, so it is an upper estimate of the
  // columns used. Both -1 and 1 print the line; only 0 holds it back.
  const int go = cond_scroll(counter, static_cast<int>(text.size()));
  if (go != 0) dbg_console().info(text.c_str());
  return go;
}

// Writes one line to the sink: the screen pages, a file pages by 66 lines
// with its header; false when the user stopped the listing.
bool sink_line(DbgSink* sink, const std::string& screen_text, const std::string& file_text) {
  switch (sink->kind) {
    case DbgSink::screen:
      return screen_line(screen_text, sink->counter) != 0;
    case DbgSink::file: {
      // A file sink without an open file ends the listing in the same way as a user who declines a
      // page.
      if (sink->out == nullptr) return false;
      // page_line 0 means that a new page is due. The header, the blank line after it and this
      // first entry make three lines, hence the 3 below. Each further entry adds one until 62, so
      // a page holds 60 entries, and four line ends then fill it up to 66.
      if (sink->page_line == 0) {
        ++sink->page;
        std::fprintf(sink->out, "survey of variables in program %s, page %d\n\r\n\r%s", sink->program, sink->page,
                     file_text.c_str());
        sink->page_line = 3;
      } else {
        std::fprintf(sink->out, "%s", file_text.c_str());
        ++sink->page_line;
      }
      std::fputc('\n', sink->out);
      if (sink->page_line >= 62) {
        for (; sink->page_line < 66; ++sink->page_line) std::fputc('\n', sink->out);
        sink->page_line = 0;
      }
      return true;
    }
    case DbgSink::log:
      log_printf("%s\n", file_text.c_str());
      return true;
    case DbgSink::diagnostic:
      kvs_mesg("%s\n", file_text.c_str());
      return true;
  }
  return true;
}

// ---- Expressions in the debugger's mode

struct EvalResult {
  int type = 0;  // 1 long, 2 double, 3 string, 0 an error
  int32_t l = 0;
  double d = 0;
  std::string text;
};

// Evaluates text in the debugger's expression mode, its messages in the
// information window.
EvalResult evaluate(const std::string& text) {
  // Sets up global state for one expression: the links, the debugger's mode, the message function
  // and expr_err. All of it is shared with other users of the expression library, so the handle,
  // the message function and the mode have to be given back on each way out; that is why there is
  // a single return at the end.
  EvalResult r;
  expr_links_install();
  set_debug_expression_mode();
  const YyMessageFunc saved = yy_set_message_func(display_errors);
  // Cleared before compiling, so that an error left by an earlier expression is not taken for one
  // of this text.
  expr_err = 0;
  const YyHandle h = yy_expr_compile(text.c_str(), nullptr);
  std::vector<char> buf(8192);
  const int type = yy_s_express(h, buf.data(), buf.size(), 0);
  if (expr_err == 0) {
    r.type = type;
    r.text = buf.data();
    // The long is parsed back from the text, while the double comes from a second call on the same
    // handle and so does not depend on the digits printed.
    if (type == YY_INTEGER) r.l = static_cast<int32_t>(std::strtol(r.text.c_str(), nullptr, 10));
    if (type == YY_REAL) r.d = yy_d_express(h, 0);
  }
  // Tested again because the call for the double came after the first test. Type 0 then wins over
  // the type already stored.
  if (expr_err != 0) r.type = 0;
  yy_free_express(h);
  yy_set_message_func(saved);
  set_original_expression_mode();
  return r;
}

// ---- Values in a format

// A packed time (seconds since 1970) in UTC or in the process's zone.
std::string packed_time(int32_t value, bool utc) {
  char out[256] = "";
  if (utc) {
    // The zone is switched just for this conversion. The earlier setting is kept first and put
    // back afterwards, with kelo_tzset after each change; leaving in between would show later
    // local times in UTC.
    const std::string zone = time_zone_setting();
    kelo_timezone_set("UTC");
    kelo_tzset();
    // The value is passed twice because the format has two conversions, one for the date and one
    // for the time of day.
    sym_sprintf(nullptr, 2, out, sizeof out, "%u(%02d %H %04Y) %U(%02H%x%02m%x%02s) UTC", value, value);
    kelo_timezone_set(zone.c_str());
    kelo_tzset();
    return out;
  }
  const struct tm* t = kelo_localtime(&value);
  // Index 1 is the daylight saving name. A zero or unknown (negative) tm_isdst, or no time at all,
  // takes the standard name.
  const char* name = kelo_tzname[t != nullptr && t->tm_isdst > 0 ? 1 : 0];
  sym_sprintf(nullptr, 2, out, sizeof out, "%u(%02d %H %04Y) %U(%02H%x%02m%x%02s) ", value, value);
  return std::string(out) + (name != nullptr ? name : "");
}

// The decimal text is used by the hexadecimal and octal formats only: 255 gives "0xff (255)",
// "0x000000ff (255)" or "0377 (255)". The binary format has no case for longs and shows plain
// decimal, like formats 0 to 2.
std::string long_value(int32_t v, const std::string& decimal, int format) {
  switch (format) {
    case DBG_FMT_HEX: return format_text("0x%x (%s)", static_cast<unsigned>(v), decimal.c_str());
    case DBG_FMT_HEX8: return format_text("0x%08x (%s)", static_cast<unsigned>(v), decimal.c_str());
    case DBG_FMT_OCTAL: return format_text("0%o (%s)", static_cast<unsigned>(v), decimal.c_str());
    case DBG_FMT_UTC: return format_text("%s (%d)", packed_time(v, true).c_str(), v);
    case DBG_FMT_LOCAL: return format_text("%s (%d)", packed_time(v, false).c_str(), v);
    default: return format_text("%d", v);
  }
}

// Formats 3 to 6 all show the same raw view; the rest, the time formats included, return the text
// unchanged. On a little-endian machine 1.0 has the halves 00000000 3ff00000.
std::string double_value(double v, const std::string& text, int format) {
  if (format < DBG_FMT_HEX || format > DBG_FMT_OCTAL) return text;
  // The two 32-bit halves in the order they lie in memory.
  uint32_t half[2];
  std::memcpy(half, &v, sizeof half);
  return format_text("%-40.20g %08x %08x (%s)", v, half[0], half[1], text.c_str());
}

int string_mode(int format) {
  switch (format) {
    case DBG_FMT_HEX8: return STRCONV_HEX | STRCONV_CONTROLS;
    case DBG_FMT_BINARY: return STRCONV_HEX | STRCONV_ALL;
    case DBG_FMT_OCTAL: return STRCONV_OCTAL | STRCONV_ALL;
    default: return STRCONV_HEX;
  }
}

// A string in double quotes, escaped by the format, cut at `cut` bytes
// with " ...".
std::string string_value(const char* bytes, size_t n, int format, size_t cut) {
  // Leaves room for six output bytes for each input byte, plus a reserve, so the buffer grows with
  // the escapes and not just with the string.
  std::vector<char> buf(n * 6 + 16);
  const int written = n == 0 ? 0 : strconvert(bytes, buf.data(), static_cast<int>(buf.size()), string_mode(format), static_cast<int>(n));
  std::string text(buf.data(), static_cast<size_t>(written));
  // The cut counts escaped characters, not source bytes, and may fall inside an escape. The quotes
  // and " ..." come on top, so the result can be six characters longer than the cut.
  if (text.size() > cut) return "\"" + text.substr(0, cut) + "\" ...";
  return "\"" + text + "\"";
}

// The text of a plain value (a temporary of that kind), as _get_sval gives it.
std::string plain_text(Symbol* s) {
  char buf[300];
  _get_sval(s, buf, sizeof buf, SVAL_NOWARN);
  return buf;
}

// ---- Arrays

struct Element {
  std::string label;
  std::string value;  // as shown
  bool empty = false; // an empty text or a zero
};

// The elements of an array in order (the last index fastest).
std::vector<Element> elements(Symbol* a, const char* name, int format, size_t cut) {
  std::vector<Element> out;
  const bool text = (a->flags & STRING) != 0;
  // The last dimension of a string array is not an index, so it is left out of the walk and the
  // labels. A string array with that dimension alone yields no elements.
  const int n = text ? a->ndims - 1 : a->ndims;
  if (n < 1 || a->dim_end == nullptr) return out;
  const DimPair* pairs = sym_dims(a);
  int64_t total = 1;
  // One dimension of size zero or less makes the whole product 0; the caller then gets an empty
  // list, which dump_array reports as an empty array.
  for (int k = 0; k < n; ++k) total *= pairs[k].size > 0 ? pairs[k].size : 0;
  std::vector<int32_t> index(static_cast<size_t>(n), 1);
  for (int64_t e = 0; e < total; ++e) {
    int64_t offset = 0;
    // Offsets are counted in strides from index 1. They are bytes for strings and element counts
    // for numbers, which is why the reads below multiply by 8 or 4. With strides 3 and 1, index
    // (2,1) gives 3, which is byte 12 of a LONG array.
    for (int k = 0; k < n; ++k) offset += static_cast<int64_t>(index[static_cast<size_t>(k)] - 1) * pairs[k].stride;
    Element el;
    el.label = std::string(name) + "(";
    for (int k = 0; k < n; ++k) el.label += format_text("%d,", index[static_cast<size_t>(k)]);
    // Turns the comma after the last index into the closing bracket; n is at least 1 here, so
    // there is such a comma.
    el.label.back() = ')';
    if (text) {
      const char* at = a->v.p + offset;
      // A string that fills its whole length need not have a terminator, so the search stops at
      // the declared length.
      const size_t len = strnlen(at, static_cast<size_t>(a->length > 0 ? a->length : 0));
      el.value = string_value(at, len, format, cut);
      el.empty = std::string(at, len).find_first_not_of(' ') == std::string::npos;
    } else {
      // A temporary symbol carries the one element, so that plain_text can format it like a
      // scalar. The memcpy needs no alignment of the array's storage.
      Symbol t{};
      if (a->flags & DOUBLE) {
        t.flags = DOUBLE;
        std::memcpy(&t.v.d, a->v.p + offset * 8, sizeof t.v.d);
        el.value = double_value(t.v.d, plain_text(&t), format);
      } else {
        t.flags = LONG;
        std::memcpy(&t.v.l, a->v.p + offset * 4, sizeof t.v.l);
        el.value = long_value(t.v.l, plain_text(&t), format);
      }
      // Decided on the text: "0" counts as empty, "10" and "0.5" do not. list_used_vars leaves
      // such elements out, while dump_array shows them.
      el.empty = plain_text(&t).find_first_not_of('0') == std::string::npos;
    }
    out.push_back(std::move(el));
    // Counts like an odometer: the last index goes up first and carries to the left. With sizes 2
    // and 3, (1,3) would become (1,4), so the last index returns to 1 and the first goes up,
    // giving (2,1).
    for (int k = n - 1; k >= 0; --k) {
      if (++index[static_cast<size_t>(k)] <= pairs[k].size) break;
      index[static_cast<size_t>(k)] = 1;
    }
  }
  return out;
}

const char* element_type(const Symbol* a) { return (a->flags & DOUBLE) ? "DOUBLE" : (a->flags & STRING) ? get_type(a) : "LONG"; }

// ---- Tables

// The table dump of display_value: the table of the id and each column.
int dump_table(int32_t id, int format, int* counter) {
  auto* entry = static_cast<PrTable*>(id_to_pointer(OBJID_TABLE, id));
  if (entry == nullptr || entry->table == nullptr) {
    screen_line(format_text("\n\r Cannot dump table with id %d", id), counter);
    return 1;
  }
  const dd_table* t = entry->table;
  int lines = 0;
  int go = screen_line(format_text("\n\rTable: %c%s%c%c%c", kHigh, t->name, kLow, 0x1B, '0'), counter);
  ++lines;
  // Only -1 carries on. A declined page (0) and the answer "x" (1) both end the table here,
  // although "x" leaves the counter usable for what follows.
  for (int c = 0; c < t->ncolumns && go < 0; ++c) {
    const dd_column& col = t->columns[c];
    if (format == DBG_FMT_DETAILED) {
      go = screen_line(format_text("\n\r %c%s%c   domain: %s", kHigh, col.name, kLow, col.domain != nullptr ? col.domain->name : ""),
                       counter);
      ++lines;
      if (go >= 0) break;
    }
    // Calls back into display_value, which looks the column up by name and pages with the same
    // counter. It returns a line count, not the paging answer, so a stop has to be read from the
    // counter.
    lines += display_value(col.name, format, counter);
    // A page the user ended with "x" or declined ends the table.
    if (counter != nullptr && *counter < 0) break;
  }
  return lines;
}

// The format-2 header: name, length, dimensions and flags.
std::string detailed_header(const std::string& name, const Symbol* s) {
  std::string h = format_text("\n\r %s[length %d]", name.c_str(), s->length);
  if ((s->flags & ARRAY) && s->ndims > 0 && s->dim_end != nullptr) {
    h += "(";
    const DimPair* pairs = sym_dims(s);
    for (int k = 0; k < s->ndims; ++k) h += format_text("%d,", pairs[k].size);
    // The last comma stays in the text; the backspace moves back over it so that the bracket takes
    // its place in the window.
    h += "\b)";
  }
  char flags[512] = "";
  sym_flag_text(s->flags, flags, sizeof flags);
  // The flag names may start with a separator, which is skipped.
  h += format_text("     flags: %011o (%s)", s->flags, flags[0] == '|' ? flags + 1 : flags);
  return h;
}

// Listing state kept across the nested calls of one listing: a declined
// page stops everything (the counter then goes negative).
int listing_depth = 0;

}  // namespace

// The number types are tested first, so BASED and FIXED are reported for strings only: a based
// LONG is "LONG". Arrays give the type of their elements.
const char* get_type(const Symbol* s) {
  if (s->flags & LONG) return "LONG";
  if (s->flags & DOUBLE) return "DOUBLE";
  const bool fixed = (s->flags & FIXED) != 0, based = (s->flags & BASED) != 0;
  if (fixed && based) return "FXD-BSD";
  if (based) return "BASED";
  if (fixed) return "FIXED";
  return "STRING";
}

int cond_scroll(int* counter, int length) {
  // Without a counter there is no paging and each line goes through.
  if (counter == nullptr) return -1;
  if (*counter < 0) return 0;  // the listing was stopped
  const DbgConsole& con = dbg_console();
  const int width = con.info_columns() > 0 ? con.info_columns() : 80;
  // Counts the rows after wrapping: at width 80, a length of 79 takes one row, 80 takes two and
  // 170 takes three. Zero or negative window sizes were replaced above, so the division is sound.
  const int lines = length / width + 1;
  const int window = con.info_lines() > 0 ? con.info_lines() : 1;
  if (*counter + lines <= window) {
    *counter += lines;
    return -1;
  }
  std::string answer;
  // When no answer can be had the listing is stopped for good: the negative counter makes each
  // later call return 0 without asking again.
  if (!dbg_ask("  More ? ", "y", &answer)) {
    *counter = -1;
    return 0;
  }
  answer = trimmed(answer);
  if (answer == "y" || answer == "Y") {
    *counter = lines;
    return -1;
  }
  // "x" starts a new page as "y" does, with this line as its first, and screen_line still prints
  // it. Only dump_table treats the 1 differently. All other answers, a blank one included, stop
  // the listing.
  if (answer == "x" || answer == "X") {
    *counter = lines;
    return 1;
  }
  *counter = -1;
  return 0;
}

void display_errors(const char* text) { dbg_console().info(("\n\r " + std::string(text != nullptr ? text : "")).c_str()); }
void suppress_errors(const char*) {}

// A bare name is looked up as a symbol first, so that arrays, tables and raw strings can be shown
// from their storage. Scalars in other formats and real expressions go on to evaluate. dump_table
// calls back into this function, so the counter and listing_depth span the nested calls.
int display_value(const char* text_in, int format, int* counter) {
  int own = 0;
  if (counter == nullptr) counter = &own;
  // Only the outermost call raises the stack window; the columns of a table come through here with
  // a depth above 0.
  if (listing_depth == 0) dbg_raise_stack_window(cpu.proc);
  ++listing_depth;
  const std::string text = trimmed(text_in != nullptr ? text_in : "");
  int lines = 0;
  // Counts each line handed over, even one held back after a stop. Array elements go through the
  // sink instead and are not counted.
  auto line = [&](const std::string& l) {
    ++lines;
    return screen_line(l, counter);
  };
  Symbol* s = nullptr;
  bool done = false;
  // A bracket or operator character makes the text an expression: "a" is looked up here, "a(1)"
  // goes straight to evaluate.
  if (text.find_first_of("()+-*\\&?:/<>=") == std::string::npos) {
    s = get_symbol_in_debug_mode(text.c_str());
    if (s == nullptr) {
      dbgi::msg(text.c_str(), 0, 2);
      done = true;
    } else if ((s->flags & ARRAY) && format <= DBG_FMT_DETAILED) {
      if (format == DBG_FMT_DETAILED) line(detailed_header(text, s));
      DbgSink sink;
      sink.counter = counter;
      // The result can be dropped, because a declined page stays recorded in the shared counter.
      dump_array(s, text.c_str(), format, &sink);
      done = true;
    } else if ((sym_kind(s) == LONG && (s->flags & TABLE)) || text == "tmain") {
      // The symbol's long value is the table id. "tmain" gets here by its name alone, without the
      // TABLE flag.
      lines += dump_table(get_lval(s), format, counter);
      done = true;
    } else if (format == DBG_FMT_DETAILED) {
      // Only the header is written here; done stays false, so evaluate supplies the value line
      // below it.
      line(detailed_header(text, s));
    }
    // Formats 3 to 5 read the storage over its full length, so bytes behind a NUL are shown too.
    // The text from evaluate ends at the first NUL. Octal strings take that second way.
    if (!done && sym_kind(s) == STRING && format >= DBG_FMT_HEX && format <= DBG_FMT_BINARY) {
      // Has to come before the value is read, since a based string may have no storage yet.
      if (sym_zero_pointer(s))
        line(format_text("\n\r %s = [based and null]", text.c_str()));
      else
        line("\n\r " + text + " = " + string_value(s->v.p, static_cast<size_t>(s->length > 0 ? s->length : 0), format, ~size_t{0}));
      done = true;
    }
  }
  if (!done) {
    const EvalResult r = evaluate(text);
    switch (r.type) {
      case YY_INTEGER: line("\n\r " + text + " = " + long_value(r.l, r.text, format)); break;
      case YY_REAL: line("\n\r " + text + " = " + double_value(r.d, r.text, format)); break;
      case YY_STRING: line("\n\r " + text + " = " + string_value(r.text.data(), r.text.size(), format, ~size_t{0})); break;
      default: break;  // the expression's messages were shown
    }
  }
  // Each path must reach this line: a return in between would leave the depth raised, and later
  // listings would neither raise the stack window nor end with highlighting switched off.
  if (--listing_depth == 0) dbg_console().info("\x1b" "0");
  return lines;
}

int assign_value(const char* command) {
  const std::string text = command != nullptr ? command : "";
  const size_t at = text.find(":=");
  std::string name = trimmed(text.substr(0, at));
  // Only the name before the bracket can be looked up: "a(2) := 5" gives the name "a(2)" and the
  // base "a".
  const std::string base = name.substr(0, name.find('('));
  Symbol* s = get_symbol_in_debug_mode(trimmed(base).c_str());
  if (s == nullptr) {
    dbgi::msg(base.c_str(), 0, 2);
    return -1;
  }
  // Evaluating the whole command is what performs the assignment. On an error the messages are
  // already in the window and no confirmation follows.
  const EvalResult done = evaluate(text);
  if (done.type == 0) return -1;
  // The target is evaluated again, so the line reports what it holds now, after any conversion,
  // and not the right-hand side.
  const EvalResult now = evaluate(name);
  std::string value = now.text;
  if (now.type == YY_STRING) value = "\"" + value + "\"";
  dbg_console().info(format_text("\n\r Assignment: %s to %s", name.c_str(), value.c_str()).c_str());
  return -1;
}

bool dump_array(Symbol* a, const char* name, int format, DbgSink* sink) {
  // Tested before elements, which reads through the array's pointer without checking it.
  if (sym_zero_pointer(a)) return sink_line(sink, format_text("  %s based and null", name), format_text("  %s based and null", name));
  // All elements are formatted before the first line is written, so a large array costs its full
  // time and memory even if the user stops on the first page. Only the screen cuts long strings.
  const std::vector<Element> all = elements(a, name, format, sink->kind == DbgSink::screen ? kCut : ~size_t{0});
  if (all.empty()) {
    const std::string l = format_text("\r\nArray '%s' is empty", name);
    return sink_line(sink, l, l);
  }
  for (const Element& e : all) {
    const std::string screen = format_text("\n\r %-17s = ", e.label.c_str()) + e.value;
    const std::string file = format_text("%-7s %-19s ", element_type(a), e.label.c_str()) + e.value;
    if (!sink_line(sink, screen, file)) return false;
  }
  return true;
}

namespace {

// Runs a listing into the sink. A screen listing without a line counter
// counts in one of its own, lent for that listing only: the sink keeps no
// pointer into the finished call.
int with_lent_counter(DbgSink* sink, int (*listing)(DbgSink*, int), int option) {
  if (sink->kind != DbgSink::screen || sink->counter != nullptr) return listing(sink, option);
  int own = 0;
  sink->counter = &own;
  const int result = listing(sink, option);
  sink->counter = nullptr;
  return result;
}

int list_used_vars(DbgSink* sink, int with_values) {
  const oip* o = kobj_current();
  if (o == nullptr) return 0;
  for (int i = 0; i < o->nsym; ++i) {
    Symbol* s = o->symtab[i];
    // Skips free table slots, nameless symbols and those that dbg_in_object_area picks out;
    // functions and non-array symbols without a kind follow below.
    if (s == nullptr || s->name == nullptr || s->name[0] == '\0' || dbg_in_object_area(o, s)) continue;
    if (s->flags & FUNCTION) continue;
    if (sym_kind(s) == 0 && !(s->flags & ARRAY)) continue;
    const bool array = (s->flags & ARRAY) != 0;
    if (!with_values) {
      std::string shown = s->name;
      if (array && s->ndims > 0 && s->dim_end != nullptr) {
        const DimPair* pairs = sym_dims(s);
        shown += "(";
        // A string array shows its last dimension first: sizes 3 and 20 appear as "(20,3)". The
        // final comma then becomes the bracket, as in the element labels.
        if (s->flags & STRING) shown += format_text("%d,", pairs[s->ndims - 1].size);
        for (int k = 0; k < ((s->flags & STRING) ? s->ndims - 1 : s->ndims); ++k) shown += format_text("%d,", pairs[k].size);
        shown.back() = ')';
      }
      if (!sink_line(sink, format_text("\n\r %-17s", shown.c_str()), format_text("%-7s %s", get_type(s), shown.c_str())))
        return -1;
      continue;
    }
    if (array) {
      std::vector<Element> all = elements(s, s->name, DBG_FMT_DEFAULT, sink->kind == DbgSink::screen ? kCut : ~size_t{0});
      for (const Element& e : all) {
        if (e.empty) continue;
        if (!sink_line(sink, format_text("\n\r %-17s", e.label.c_str()) + " = " + e.value,
                       format_text("%-7s %-19s ", element_type(s), e.label.c_str()) + e.value))
          return -1;
      }
      continue;
    }
    std::string value;
    // A based variable without storage is left out silently; the test has to precede the reads
    // through its pointer.
    if (sym_zero_pointer(s)) continue;
    if (sym_kind(s) == STRING) {
      const size_t len = strnlen(s->v.p, static_cast<size_t>(s->length > 0 ? s->length : 0));
      // Strings that are empty or all blanks are left out, as are numbers whose text is nothing
      // but zeros below.
      if (std::string(s->v.p, len).find_first_not_of(' ') == std::string::npos) continue;
      value = string_value(s->v.p, len, DBG_FMT_DEFAULT, sink->kind == DbgSink::screen ? kCut : ~size_t{0});
    } else {
      value = plain_text(s);
      if (value.find_first_not_of('0') == std::string::npos) continue;
    }
    if (!sink_line(sink, format_text("\n\r %-17s", s->name) + " = " + value,
                   format_text("%-7s %-19s ", get_type(s), s->name) + value))
      return -1;
  }
  return 0;
}

int list_file_info(DbgSink* sink, int with_rows) {
  char line[512];
  // file_access_debug works as an iterator: null asks for the first table, the previous entry for
  // the next one, and each call fills the line again. The entry must therefore stay valid until
  // the next call.
  for (PrTable* e = file_access_debug(cpu.proc, nullptr, line, sizeof line); e != nullptr;
       e = file_access_debug(cpu.proc, e, line, sizeof line)) {
    std::string text = line;
    // The sink ends lines itself, so a line end already in the text would give a blank line in a
    // file.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!sink_line(sink, "\n\r" + text, text)) return -1;
    if (!with_rows || e->table == nullptr) continue;
    for (int c = 0; c < e->table->ncolumns; ++c) {
      const dd_column& col = e->table->columns[c];
      // The value comes from the variable the debugger finds under the column's name, not from the
      // table's own storage. A column without such a variable is passed over.
      Symbol* var = get_symbol_in_debug_mode(col.name);
      if (var == nullptr) continue;
      // A null based string goes to plain_text, so its pointer is not followed here. Unlike the
      // other listings, this one cuts long strings for files as well.
      std::string value = sym_kind(var) == STRING && !sym_zero_pointer(var)
                              ? string_value(var->v.p, strnlen(var->v.p, static_cast<size_t>(var->length > 0 ? var->length : 0)),
                                             DBG_FMT_DEFAULT, kCut)
                              : plain_text(var);
      if (!sink_line(sink, format_text("\n\r %-17s", col.name) + " = " + value, format_text("%-7s %-19s ", get_type(var), col.name) + value))
        return -1;
    }
  }
  return 0;
}

}  // namespace

int used_vars(DbgSink* sink, int with_values) { return with_lent_counter(sink, list_used_vars, with_values); }

int print_file_info(DbgSink* sink, int with_rows) { return with_lent_counter(sink, list_file_info, with_rows); }
