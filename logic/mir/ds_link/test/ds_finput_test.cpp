// Field data input edited on the link: data.input, get and #input in a
// running machine, key and button events fed through the test server's
// encoder, results read from the variables and the requests sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/ds_link/ds_finput.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "ui/lib/ds_1/ds.h"

namespace ds_finput_test {

using namespace dltest;

namespace {

using Lines = std::vector<std::string>;

std::vector<std::string>* g_quoted = nullptr;

// t.quote(text): the text in brackets, trailing blanks kept.
int t_quote(int argc) {
  char text[512] = "";
  if (argc > 0) _get_sval(vm_arg(0), text, sizeof text, SVAL_NOWARN);
  if (g_quoted) g_quoted->push_back(std::string("[") + text + "]");
  ret_lval(0);
  return 1;
}
const ExecBuiltin kQuote[] = {{"t.quote", t_quote}};

std::string event(int32_t group, const std::string& type, const std::vector<int32_t>& values) {
  std::string v;
  for (int32_t x : values) v += (v.empty() ? "" : ", ") + std::to_string(x);
  return R"({"class": 4, "type": ")" + type + R"(", "target": )" + std::to_string(group) + R"(, "values": [)" + v +
         "]}\n";
}

std::string key(int32_t group, int32_t code) { return event(group, "DsNkeyPress", {0, code, 0}); }

std::string keys(int32_t group, const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += key(group, c);
  return out;
}

// What one run of data.input(position, v, initial, ev, lk) gave: its
// result, the variable, the last key, the event array's first three.
struct Outcome {
  std::string code, value, last_key, array;
  Lines requests, reports;
};

// A window of 5 rows and 40 columns at 1, 1 is made first; `input` is
// given the group and answers the events to feed (before the run).
Outcome data_input(const std::string& position, const std::string& initial,
                   const std::function<std::string(int32_t group, int32_t window)>& input) {
  World w;
  Prog g;
  const int win = g.lvar("win"), v = g.p.string_var("v", 200), ev = g.larr("ev", 12), lk = g.lvar("lk"),
            code = g.lvar("code");
  g.vars.push_back(v);
  g.var(win).num(5).num(40).num(1).num(1).call("new.window", 4).a.op(OP_MOVE);
  g.var(code).text(position).var(v).text(initial).var(ev).var(lk).call("data.input", 5).a.op(OP_MOVE);
  g.var(code).callp("t.log", 1);
  g.var(v).callp("t.quote", 1);
  g.var(lk).callp("t.log", 1);
  g.show(ev);
  EXPECT_TRUE(w.add("odata", g.done()));
  exec_register_table(kQuote);
  Lines quoted;
  g_quoted = &quoted;
  const int32_t pid = w.start("odata");
  ds_reset_ids();  // the window is 11
  w.feed(input(World::group(pid), 11));
  w.run();
  g_quoted = nullptr;
  Outcome out;
  const std::string prefix = std::to_string(pid) + ":";
  Lines log;
  for (const std::string& line : w.log) log.push_back(line.substr(prefix.size()));
  if (log.size() == 3 && quoted.size() == 1) {
    out.code = log[0];
    out.value = quoted[0];
    out.last_key = log[1];
    out.array = log[2];
  }
  out.requests = w.requests();
  out.reports = w.reports;
  return out;
}

// The texts printed into the window, in hex, without the runs of fill
// characters (with them when `fill`); blanks are never listed.
std::string printed_texts(const Lines& requests, bool fill = false) {
  std::string printed;
  for (const std::string& r : requests) {
    const size_t at = r.find(" 11 DsNdata=hex:");
    if (r.rfind("PrintPrimitive ", 0) != 0 || at == std::string::npos) continue;
    const std::string data = r.substr(at + 16);
    if (data.find_first_not_of("20") == std::string::npos) continue;
    if (fill || data.find_first_not_of("2e") != std::string::npos) printed += data + " ";
  }
  return printed;
}

// The columns the cursor was placed at after each drawing (the move after
// a print).
std::string cursor_columns(const Lines& requests) {
  std::string columns;
  bool printed = false;
  for (const std::string& r : requests) {
    if (r.rfind("PrintPrimitive ", 0) == 0) printed = true;
    const size_t at = r.find("DsNtype=9 DsNrow=0 DsNcolumn=");
    if (at == std::string::npos || !printed) continue;
    columns += r.substr(at + 29) + " ";
    printed = false;
  }
  return columns;
}

}  // namespace

// The editor's outcomes by options and keys: lengths, numeric and yes/no
// checks, alignment, quick exits and end keys.
TEST(FieldDataInput, OutcomesByOptionsAndKeys) {
  struct Case {
    const char* what;
    std::string position, initial;
    std::function<std::string(int32_t)> keys;
    std::string code, value, last_key;
  };
  const Case cases[] = {
      {"132-wide blank field", "1 1 0 0", "", [](int32_t g) { return keys(g, std::string(140, 'x') + "\r"); }, "1",
       "[" + std::string(132, 'x') + "]", "0"},
      {"integer refuses a point, then fixed", "1 1 0 5 N", "",
       [](int32_t g) { return keys(g, "1.5\r") + key(g, 127) + keys(g, "\r"); }, "1", "[15]", "0"},
      {"minus raises minl", "1 1 2 5 N", "", [](int32_t g) { return keys(g, "-12\r"); }, "1", "[-12]", "0"},
      {"yes/no upper-cased", "1 1 0 1 Y", "", [](int32_t g) { return keys(g, "y\r"); }, "1", "[Y]", "0"},
      {"right alignment pads to LEN", "1 1 0 20 > LEN='10'", "  ab ", [](int32_t g) { return key(g, 13); }, "1",
       "[        ab]", "0"},
      {"full stop first is a quick exit", "1 1 0 10", "", [](int32_t g) { return keys(g, "."); }, "1", "[.]", "46"},
      {"function key ends", "1 1 0 10", "", [](int32_t g) { return keys(g, "ab") + key(g, 600); }, "1", "[X]",
       "600"},
      {"F keeps the full stop a character", "1 1 0 10 F", "", [](int32_t g) { return keys(g, ".5\r"); }, "1",
       "[.5]", "0"},
      {"upper-case option", "1 1 0 10 U", "", [](int32_t g) { return keys(g, "aB\r"); }, "1", "[AB]", "0"},
      {"excluded set", "1 1 0 10 V'x'", "", [](int32_t g) { return keys(g, "axb\r"); }, "1", "[ab]", "0"},
      {"overwrite clears, C keeps", "1 1 0 10 C", "hello", [](int32_t g) { return keys(g, "J\r"); }, "1",
       "[Jello]", "0"},
      {"overwrite at the start clears", "1 1 0 10", "hello", [](int32_t g) { return keys(g, "J\r"); }, "1", "[J]",
       "0"},
      {"too long for maxl", "1 1 0 3", "", [](int32_t g) { return keys(g, "abcd\r"); }, "1", "[abc]", "0"},
      {"automatic return", "1 1 0 2 R", "", [](int32_t g) { return keys(g, "ab"); }, "1", "[ab]", "0"},
      {"display only ends at once", "1 1 0 10 X", "shown", [](int32_t) { return std::string(); }, "1", "[shown]",
       "0"},
      {"typed text and Enter", "1 1 0 10", "", [](int32_t g) { return keys(g, "abc\r"); }, "1", "[abc]", "0"},
      {"too short keeps editing", "1 1 3 5", "", [](int32_t g) { return keys(g, "ab\rc\r"); }, "1", "[abc]", "0"},
  };
  for (const Case& c : cases) {
    const Outcome out = data_input(c.position, c.initial, [&](int32_t g, int32_t) { return c.keys(g); });
    EXPECT_EQ(out.code, c.code) << c.what << "\n" << ::testing::PrintToString(out.reports) << ::testing::PrintToString(out.requests);
    EXPECT_EQ(out.value, c.value) << c.what;
    EXPECT_EQ(out.last_key, c.last_key) << c.what;
  }
}

// Multibyte characters (typed as their codes; the placeholders 0x9B9C9Dxx
// are one column wide) are stored whole, and a field scrolled over them is
// drawn by whole characters with the overflow marker in the first column.
TEST(FieldDataInput, MultibyteCharactersTypedAndDrawn) {
  const int32_t P = static_cast<int32_t>(0x9B9C9D41u), Q = static_cast<int32_t>(0x9B9C9D42u);
  const std::string p = "\x9B\x9C\x9D\x41", q = "\x9B\x9C\x9D\x42";
  struct Case {
    const char* what;
    std::string position, initial;
    std::function<std::string(int32_t)> keys;
    std::string value;
    std::string drawn;  // hex of a PrintPrimitive the field showed ("" not checked)
  };
  const Case cases[] = {
      {"typed whole", "1 1 0 10 MB", "", [&](int32_t g) { return key(g, P) + keys(g, "a") + key(g, Q) + keys(g, "\r"); },
       "[" + p + "a" + q + "]", ""},
      {"without MB refused", "1 1 0 10", "", [&](int32_t g) { return key(g, P) + keys(g, "a\r"); }, "[a]", ""},
      {"deleted whole", "1 1 0 10 MB", "",
       [&](int32_t g) { return key(g, P) + key(g, Q) + key(g, 514) + key(g, 127) + keys(g, "\r"); }, "[" + p + "]", ""},
      // In three columns the multibyte character and "a" stand whole with
      // the cursor after them; "b" scrolls the start past the multibyte
      // character (the marker, 171 while ghoststart is empty, in its
      // column); the end draws the text from its start.
      {"drawn in columns", "1 1 0 10 MB LEN='3'", "", [&](int32_t g) { return key(g, P) + keys(g, "ab\r"); },
       "[" + p + "ab]", "9b9c9d41 9b9c9d4161 ab62 9b9c9d416162 "},
  };
  for (const Case& c : cases) {
    const Outcome out = data_input(c.position, c.initial, [&](int32_t g, int32_t) { return c.keys(g); });
    EXPECT_EQ(out.code, "1") << c.what;
    EXPECT_EQ(out.value, c.value) << c.what;
    if (c.drawn.empty()) continue;
    EXPECT_EQ(printed_texts(out.requests), c.drawn) << c.what;
  }
}

// Right-to-left fields are drawn reversed with the fill first and the
// cursor counted from the field's right end (where the field starts, also
// at its end); the cursor keys change sides;
// a right-to-left function on a text without right-to-left characters
// turns the field left to right, and beeps on a left-to-right field.
TEST(FieldDataInput, RightToLeftFields) {
  struct Case {
    const char* what;
    std::string position;
    std::function<std::string(int32_t)> keys;
    std::string value, drawn, cursor;
  };
  const Case cases[] = {
      {"reversed", "1 1 0 5 +BIDI", [](int32_t g) { return keys(g, "ab\r"); }, "[ab]", "2e2e2e2e2e 2e2e2e2e 61 2e2e2e 6261 6261 ",
       "4 3 2 4 "},
      // 514 (left) moves forward in the text: at its end a beep; 515
      // (right) moves back onto "b", which "x" overwrites.
      {"cursor keys change sides", "1 1 0 5 +BIDI",
       [](int32_t g) { return keys(g, "ab") + key(g, 514) + key(g, 515) + keys(g, "x\r"); }, "[ax]",
       "2e2e2e2e2e 2e2e2e2e 61 2e2e2e 6261 2e2e2e 6261 2e2e2e 7861 7861 ", "4 3 2 3 2 4 "},
      {"turned left to right", "1 1 0 5 +BIDI", [](int32_t g) { return keys(g, "ab") + key(g, 810) + keys(g, "\r"); },
       "[ab]", "2e2e2e2e2e 2e2e2e2e 61 2e2e2e 6261 6162 2e2e2e 6162 ", "4 3 2 2 0 "},
      {"left to right beeps", "1 1 0 5", [](int32_t g) { return keys(g, "a") + key(g, 810) + keys(g, "\r"); }, "[a]",
       "2e2e2e2e2e 61 2e2e2e2e 61 ", "0 1 0 "},
  };
  for (const Case& c : cases) {
    const Outcome out = data_input(c.position, "", [&](int32_t g, int32_t) { return c.keys(g); });
    EXPECT_EQ(out.code, "1") << c.what;
    EXPECT_EQ(out.value, c.value) << c.what;
    EXPECT_EQ(printed_texts(out.requests, true), c.drawn) << c.what;
    EXPECT_EQ(cursor_columns(out.requests), c.cursor) << c.what;
  }
}

// Clicks: one on the field moves the cursor (the next character
// overwrites there), one on another window is ignored, a double press on
// the field ends with 4 and last key 13 and gives the initial text back
// (the variable empty with five arguments), a resize ends with 5.
TEST(FieldDataInput, ButtonsAndOtherEvents) {
  const Outcome moved = data_input("3 2 0 10", "", [](int32_t g, int32_t w) {
    // The field starts at column 3 (2 from 0), row 2; a click at column
    // 5 stands two characters right of its start.
    return keys(g, "abcd") + event(g, "DsNbuttonPress", {w, 5, 2, 0, 0, 0, 0}) +
           event(g, "DsNbuttonPress", {w + 7, 1, 1, 0, 0, 0, 0}) + keys(g, "X\r");
  });
  EXPECT_EQ(moved.code, "1");
  EXPECT_EQ(moved.value, "[abXd]");

  const Outcome twice = data_input("1 1 0 10", "old", [](int32_t g, int32_t w) {
    return keys(g, "new") + event(g, "DsNbuttonDPress", {w, 2, 1, 0, 0, 0, 0});
  });
  EXPECT_EQ(twice.code, "4");
  EXPECT_EQ(twice.value, "[]");
  EXPECT_EQ(twice.last_key, "13");
  EXPECT_EQ(twice.array.substr(0, 4), "[14 ");

  const Outcome resized = data_input("1 1 0 10", "", [](int32_t g, int32_t w) {
    return keys(g, "a") + event(g, "DsNresizeWindow", {w, 30, 4, 0, 0});
  });
  EXPECT_EQ(resized.code, "5");
  EXPECT_EQ(resized.array.substr(0, 3), "[6 ");
}

// The drawing of a field: the fill character up to maxbytes, the overflow
// marker of a text longer than the display, the plain redraw at the end.
TEST(FieldDataInput, DrawingOfTheField) {
  const Outcome out = data_input("1 1 0 6 FILL'.' LEN'4'", "", [](int32_t g, int32_t) { return keys(g, "abcde\r"); });
  EXPECT_EQ(out.value, "[abcde]");
  std::string printed;
  for (const std::string& line : out.requests)
    if (line.rfind("PrintPrimitive", 0) == 0) printed += line.substr(line.find("DsNdata=")) + "\n";
  // First drawn empty: four dots; after "abcde" the text scrolled by two,
  // the left marker on its first column ("\xab" "de") and one dot up to
  // maxbytes 6; at the end "abcd" from the start, the right marker last.
  EXPECT_EQ(printed.find("DsNdata=hex:2e2e2e2e\n"), 0u) << printed;
  EXPECT_NE(printed.find("DsNdata=hex:ab6465\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("DsNdata=hex:616263bb\n"), std::string::npos) << printed;
}

// An old option is warned about; the input goes on.
TEST(FieldDataInput, ObsoleteOptionWarning) {
  testing::internal::CaptureStderr();
  const Outcome out = data_input("1 1 0 5 D", "", [](int32_t g, int32_t) { return keys(g, "a\r"); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.value, "[a]");
  EXPECT_NE(err.find("Warning: old option ignored: D\n"), std::string::npos) << err;
}

// With -dbgdata an input traces its request and its outcome (the text
// fills the field and the cursor stands past it: scrolled by one).
TEST(FieldDataInput, DataInputTraces) {
  DEBUG_LEVEL |= 0x1;
  testing::internal::CaptureStderr();
  const Outcome out = data_input("1 1 0 4 U", "x", [](int32_t g, int32_t) { return keys(g, "abcde\r"); });
  const std::string err = testing::internal::GetCapturedStderr();
  DEBUG_LEVEL &= ~0x1u;
  EXPECT_EQ(out.value, "[ABCD]");
  for (const char* line : {"** data.input (pid ", "\toptions  ' U'\n", "\toinp     'x'\n", "\tminl     0\n",
                           "\tmaxl     4\n", "\tmaxbytes 4\n", "\tbytes    1\n", "\tsiz      4\n",
                           "\tflags    2000 (octal)\n", "\tdinp     'ABCD'\n", "\tnchars   4\n", "\toutlen   4\n",
                           "\tghost    at start of string\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
}

}  // namespace ds_finput_test
