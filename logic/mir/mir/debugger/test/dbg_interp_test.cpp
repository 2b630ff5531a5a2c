// The command interpreter driven through a scripted console: a program
// compiled by kic with debug information runs in the test machine, and at
// each stop the console hands over the next typed line, button or "nothing
// yet"; what the debugger writes to its windows is kept and compared.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_userenv.h"
#include "logic/mir/mir/debugger/dbg_console.h"
#include "logic/mir/mir/debugger/dbg_dump.h"
#include "logic/mir/mir/debugger/dbg_int.h"
#include "logic/mir/mir/debugger/dbg_interp.h"
#include "logic/mir/mir/debugger/dbg_settings.h"
#include "logic/mir/mir/debugger/dbg_value.h"
#include "logic/mir/mir/debugger/debugger.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "db/lib/dbc/kdb_dd.h"
#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_objid.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"

namespace {

// The installation root of this test program's settings files.
const std::string& settings_root() {
  static ksetest::TempDir* dir = [] {
    auto* d = new ksetest::TempDir("dbg_interp_root");
    ksetest::make_dirs(d->file("lib/user"));
    setenv("KSE", d->path().c_str(), 1);
    return d;
  }();
  return dir->path();
}
[[maybe_unused]] const std::string& g_root = settings_root();

// ---- The scripted console

struct Script {
  std::deque<DbgInput> inputs;
  std::deque<std::string> answers;  // of the prompts
  std::vector<std::string> info, command, titles, asked, prefills;
  std::vector<std::pair<std::string, std::string>> started;  // program, argument
  std::vector<int> stops;  // lines where a stop began
  int info_lines = 1000;
  int reads = 0;
};
Script g;

DbgInput typed(const std::string& text) {
  DbgInput in;
  in.kind = DbgInput::line;
  in.text = text;
  return in;
}
DbgInput nothing() { return DbgInput{}; }
DbgInput pressed(int number) {
  DbgInput in;
  in.kind = DbgInput::button;
  in.number = number;
  return in;
}

DbgInput read_input(proces_header*, const char* prefill) {
  ++g.reads;
  g.prefills.push_back(prefill);
  if (g.inputs.empty()) {
    DbgInput in;
    in.kind = DbgInput::unavailable;
    return in;
  }
  DbgInput in = g.inputs.front();
  g.inputs.pop_front();
  return in;
}
// The answer kWait makes the prompt wait: nothing typed yet.
const char* const kWait = "\x01wait";
DbgReply ask(proces_header*, const char* prompt, const char* deflt, std::string* answer) {
  g.asked.push_back(prompt);
  if (g.answers.empty()) {
    *answer = deflt;
  } else {
    *answer = g.answers.front();
    g.answers.pop_front();
    if (*answer == kWait) return DbgReply::waiting;
  }
  return DbgReply::answered;
}
void title(const char* text) { g.titles.push_back(text); }
void command(const char* text) { g.command.push_back(text); }
void info(const char* text) { g.info.push_back(text); }
int info_lines() { return g.info_lines; }
int info_columns() { return 80; }
int events(proces_header*) { return 2; }
bool available(proces_header*) { return true; }

int start(const char* name, const char* argument) {
  g.started.emplace_back(name, argument);
  return 0;
}

// What ending the process does for the debugger: its end hook runs and the
// loop stops.
void end_process(proces_header* proc) {
  clear_debug(proc);
  cpu.run_flags |= CPU_EXIT;
  vm_end_slice();
}

void recording_interpreter(proces_header* proc, int32_t line, const char* source) {
  if (!(cpu.run_flags & REENTERED)) g.stops.push_back(line);
  interpreter(proc, line, source);
}

bool has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l == text) return true;
  return false;
}
int count(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines) n += l == text;
  return n;
}
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "|";
  return out;
}

class Interp : public ksetest::programs::SampleRun {
 protected:
  void SetUp() override {
    SampleRun::SetUp();
    source_ = ksetest::source_dir() + "/logic/mir/mir/debugger/test/programs/" + program() + ".kic";
    const std::string object = file(program());
    ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-g", "-o", object, source_}, options());
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_TRUE(m_.load_file(object));
    MirHooks hooks = mir_hooks();
    dbg_install(&hooks);
    saved_ = mir_replace_hooks_for_test(hooks);
    dbg_interpreter_install();
    dbg_set_interpreter(recording_interpreter);
    const DbgConsole console{available, read_input, ask, title, command, info, info_lines, info_columns, events};
    dbg_set_console(&console);
    dbg_set_program_starter(start);
    dbg_set_process_ender(end_process);
    g = Script{};
  }
  void TearDown() override {
    clear_debug(m_.proc());
    dbg_set_console(nullptr);
    dbg_set_program_starter(nullptr);
    dbg_set_process_ender(nullptr);
    dbg_set_interpreter(nullptr);
    dbg_set_output(nullptr);
    mir_replace_hooks_for_test(saved_);
  }
  // Runs main under a debugger record (it stops at its first line) with
  // the inputs given; the call's result.
  int run(std::initializer_list<DbgInput> inputs, bool debugged = true) {
    for (const DbgInput& in : inputs) g.inputs.push_back(in);
    if (debugged) {
      EXPECT_NE(init_debug(m_.proc()), nullptr);
    }
    return m_.call_unused(position("main"));
  }
  int position(const char* name) {
    const oip* o = m_.object();
    for (int i = 0; i < o->nfun; ++i)
      if (o->funtab[i].name != nullptr && std::string(o->funtab[i].name) == name) return i;
    ADD_FAILURE() << name;
    return 0;
  }
  DbgRecord* record() { return dbg_record(m_.proc()); }
  // The program of test/programs the machine runs.
  virtual std::string program() const { return "values"; }
  // The source name the line instructions give.
  std::string src() const { return source_; }
  Symbol* var(const char* name) { return get_symbol_in_debug_mode(name); }

  std::string source_;
  exectest::Machine m_;
  MirHooks saved_{};
};

// ---- Command forms

TEST_F(Interp, RunsWithoutARecord) {
  ASSERT_EQ(run({}, false), 0) << m_.all_errors();
  EXPECT_EQ(get_lval(var("total")), 511);
  EXPECT_TRUE(g.stops.empty());
}

TEST_F(Interp, CommandFormsAtAStop) {
  struct Case {
    const char* typed;
    const char* window;  // i: information, c: command
    std::string want;
  };
  const std::string s = src();
  const std::vector<Case> cases = {
      {"x/x", "i", "\n\r x = 0xff (255)"},
      {"x/X", "i", "\n\r x = 0x000000ff (255)"},
      {"x/o", "i", "\n\r x = 0377 (255)"},
      {"x/q", "c", "\n\r \ax/q: Illegal command (format)"},
      {"x/", "i", "\n\r x = 255"},
      {"x+1", "i", "\n\r x+1 = 256"},
      {"x/d", "i", "\n\r x = 255"},
      {"r", "i", "\n\r r = 1.5"},
      {"squares(2)", "i", "\n\r squares(2) = 4"},
      {"total", "i", "\n\r total = 511"},
      {"b := 1", "i", "\n\r Assignment: b to 1"},
      {"s := \"xy\"", "i", "\n\r Assignment: s to \"xy\""},
      {"slow 5", "c", "\n\r Slowdown factor is 5 now"},
      {"slow 101", "c", "\n\r \aValue must be between 0 and 100"},
      {"t x", "c", "\n\r [0] trace on x (halt)"},
      {"t x", "c", "\n\r \aCannot trace variable twice"},
      {"t x", "c", "\n\r \ax: Variable already traced"},
      {"u total", "c", "\n\r \atotal: variable not traced"},
      {"u nosuch", "c", "\n\r \anosuch: Unknown identifier"},
      {"u x", "c", "\n\r [0] deleted"},
      {"v 100", "c", "\n\r \aNo line 100 in " + s},
      {"v other.kic", "c", "\n\r \aObject for source other.kic not loaded"},
      {"v other.kic 0", "c", "\n\r \av other.kic 0: Illegal command (format)"},
      {"g 15", "c", "\n\r \a" + s + ": No statement found at 15"},
      {"g 0", "c", "\n\r \ag 0: Illegal command (format)"},
      {"c x y", "c", "\n\r \ac x y: Illegal command (format)"},
      {"nosuch", "c", "\n\r \anosuch: Unknown identifier"},
      {"/no such text", "c", "\n\r \ano such text: Pattern not found"},
      {"pending.events", "i", "\n\rPending Events: 2"},
  };
  std::vector<DbgInput> inputs = {typed("b 29"), typed("c")};
  for (const Case& c : cases) inputs.push_back(typed(c.typed));
  for (const DbgInput& in : inputs) g.inputs.push_back(in);
  ASSERT_EQ(run({}), 0) << m_.all_errors();
  for (const Case& c : cases)
    EXPECT_TRUE(has(c.window[0] == 'i' ? g.info : g.command, c.want))
        << c.typed << " wanted " << c.want << "\ninfo: " << joined(g.info) << "\ncommand: " << joined(g.command);
  // ":=" wins over the letter b: the assignment held until line 29 set 7.
  EXPECT_EQ(count(g.command, "\n\r Breakpoint set at 1 in " + s), 0);
  EXPECT_EQ(get_lval(var("b")), 7);
  EXPECT_EQ(record()->slow, 0);
  EXPECT_EQ(g.stops, (std::vector<int>{17, 29}));
}

TEST_F(Interp, ValuesInTheirFormats) {
  const std::string s = src();
  ASSERT_EQ(run({typed("b 27"), typed("c"), typed("s/x"), typed("squares"), typed("names/D"), typed("x/D"), typed("r/x"),
                 typed("x/u"), typed("s/o")}),
            0)
      << m_.all_errors();
  // Raw bytes of the whole text in the hexadecimal forms.
  EXPECT_TRUE(has(g.info, "\n\r s = \"abc" + [] {
    std::string z;
    for (int i = 0; i < 17; ++i) z += "^@";
    return z;
  }() + "\"")) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r squares(1)        = 1")) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r squares(4)        = 0")) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r names(1)          = \"ann  \"")) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r names[length 5](2,5,\b)     flags: 00000000064 (STRING|ARRAY|FIXED)")) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r x[length 0]     flags: 00000000001 (LONG)")) << joined(g.info);
  EXPECT_NE(joined(g.info).find("\n\r r = 1.5      "), std::string::npos) << joined(g.info);
  EXPECT_NE(joined(g.info).find("January 1970 00:04:15 UTC (255)"), std::string::npos) << joined(g.info);
  // Octal escapes every byte of the text's value.
  EXPECT_TRUE(has(g.info, "\n\r s = \"\\0141\\0142\\0143\"")) << joined(g.info);
  // The outermost display ends the highlighting.
  EXPECT_TRUE(has(g.info, "\x1b" "0"));
}

TEST_F(Interp, ArraysWithoutElementsOrStorage) {
  ASSERT_EQ(run({typed("b 27"), typed("c")}), 0) << m_.all_errors();
  Symbol* a = var("squares");
  ASSERT_NE(a, nullptr);
  DimPair* pair = sym_dims(a);
  const int32_t size = pair->size;
  pair->size = 0;
  g.info.clear();
  display_value("squares", 0, nullptr);
  pair->size = size;
  EXPECT_TRUE(has(g.info, "\r\nArray 'squares' is empty")) << joined(g.info);
  char* storage = a->v.p;
  a->v.p = nullptr;
  display_value("squares", 0, nullptr);
  a->v.p = storage;
  EXPECT_TRUE(has(g.info, "  squares based and null")) << joined(g.info);
}

TEST_F(Interp, LongListingsAskForMore) {
  struct Case {
    std::deque<std::string> answers;
    bool stops_early;
  };
  for (const Case& c : {Case{{"n"}, true}, Case{{"y", "y", "y", "y", "y", "y", "y", "y", "y", "y", "y", "y"}, false}}) {
    clear_debug(m_.proc());
    g = Script{};
    g.info_lines = 20;
    g.answers = c.answers;
    ASSERT_EQ(run({typed("b 27"), typed("c"), typed("L")}), 0) << m_.all_errors();
    ASSERT_FALSE(g.asked.empty());
    EXPECT_EQ(g.asked[0], "  More ? ");
    const bool last = has(g.info, "\n\r many(200)         = 200");
    EXPECT_EQ(last, !c.stops_early) << g.info.size();
    if (c.stops_early) {
      EXPECT_LT(g.info.size(), 30u);
    }
  }
}

// ---- Running

TEST_F(Interp, BreakpointsStepsAndButtons) {
  const std::string s = src();
  ASSERT_EQ(run({typed("b 12"), typed("c"), typed("f"), typed("return"), nothing(), nothing(), pressed(DBG_BUT_STEP),
                 typed("b 25"), typed("c 3"), typed("i"), pressed(DBG_BUT_CONTINUE)}),
            0)
      << m_.all_errors();
  // The first line of main, the breakpoint in twice, back in main after
  // the call, one step.
  EXPECT_EQ(g.stops, (std::vector<int>{17, 12, 28, 29}));
  EXPECT_TRUE(has(g.command, "\n\r Breakpoint set at 12 in " + s)) << joined(g.command);
  EXPECT_TRUE(has(g.command, "\n\r Breakpoint hit at 12 in " + s)) << joined(g.command);
  EXPECT_TRUE(has(g.info, "\n\rStacktrace:")) << joined(g.info);
  EXPECT_NE(joined(g.info).find("twice\x8b(n=255)"), std::string::npos) << joined(g.info);
  // Waiting for input redraws nothing: one title at the stop where nothing
  // came twice before the button.
  EXPECT_EQ(count(g.titles, " Executing:values.kic:00028 - Source:values.kic"), 1) << joined(g.titles);
  EXPECT_EQ(g.titles.front(), " Executing:values.kic:00017 - Source:values.kic");
  EXPECT_TRUE(has(g.titles, "Running..."));
}

TEST_F(Interp, ContinueCountsHitsAndStepOverSkipsTheCall) {
  // Line 26 runs once a turn; the breakpoint in twice never stops "S".
  ASSERT_EQ(run({typed("b 26"), typed("c 3"), typed("i"), typed("d 26"), typed("b 12"), typed("b 27"), typed("c"),
                 typed("S"), typed("c")}),
            0)
      << m_.all_errors();
  EXPECT_EQ(g.stops, (std::vector<int>{17, 26, 27, 28}));
  EXPECT_TRUE(has(g.info, "\n\r i = 3")) << joined(g.info);
}

TEST_F(Interp, StopInAndStopIf) {
  ASSERT_EQ(run({typed("stop if i > 3"), typed("c"), typed("i"), typed("delete 0"), typed("stop in twice"), typed("c")}), 0)
      << m_.all_errors();
  EXPECT_TRUE(has(g.command, "\n\r [0] stop if \"i > 3\"")) << joined(g.command);
  EXPECT_TRUE(has(g.command, "\n\r [0] stopped on \"i > 3\"")) << joined(g.command);
  EXPECT_TRUE(has(g.info, "\n\r i = 4")) << joined(g.info);
  EXPECT_TRUE(has(g.command, "\n\r [1] stop in \"twice\"")) << joined(g.command);
  EXPECT_TRUE(has(g.command, "\n\r [1] stopped in twice")) << joined(g.command);
  EXPECT_EQ(g.stops.back(), 10);  // the first line of twice
}

TEST_F(Interp, GotoSkipsLines) {
  // From line 18 straight to 28: the loop and the call never run.
  ASSERT_EQ(run({typed("g 28"), typed("x"), typed("c")}), 0) << m_.all_errors();
  EXPECT_TRUE(has(g.info, "\n\r x = 0")) << joined(g.info);
  EXPECT_EQ(get_lval(var("total")), 1);
  EXPECT_EQ(get_lval(var("x")), 0);
}

// ---- History

TEST_F(Interp, HistoryUpdatesAndBrowsing) {
  // "q" ends the process (the call fails) and writes the history.
  ASSERT_EQ(run({typed("p"), typed("l"), typed("x/x"), typed("total"), typed("x/x"), typed("\x1b"), typed("\v"), typed("\v"),
                 typed("\v"), typed("\v"), typed("\v"), typed("\n"), typed("\x1b"), typed("q")}),
            -1);
  EXPECT_EQ(dbg_record(m_.proc()), nullptr);
  // "l" took the place of "p" and "x/x" that of "l" (one character each);
  // the repeated "x/x" moved to the front; "q" is kept empty.
  const std::vector<std::string> want = {"", "x/x", "total"};
  // Browsing: the fifth ^K stays on the oldest entry, ^J comes back one,
  // escape ends browsing.
  ASSERT_EQ(g.prefills.size(), 14u);
  EXPECT_EQ(g.prefills[6], "x/x");
  EXPECT_EQ(g.prefills[11], "total");
  EXPECT_EQ(g.prefills[12], "x/x");
  EXPECT_EQ(g.prefills[13], "");
  // The history is in the user's own file, which the next run reads.
  const std::string path = dbg_settings_path(nullptr, al_user_name());
  DbgSettings settings;
  std::vector<std::string> read;
  ASSERT_TRUE(dbg_read_settings(path, &settings, &read)) << path;
  EXPECT_EQ(read, want);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- Output files

TEST_F(Interp, OutputFilesOneAtATime) {
  ASSERT_EQ(run({typed("b 27"), typed("c"), typed("lp"), typed("lp"), typed("Lp"), typed("c")}), 0) << m_.all_errors();
  ASSERT_EQ(g.started.size(), 1u);
  EXPECT_EQ(g.started[0].first, "oxqstpdbgspool");
  const std::string path = g.started[0].second;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ksetest::read_file(path);
  EXPECT_EQ(text.rfind("survey of variables in program exectest, page 1\n\r\n\r", 0), 0u) << text;
  EXPECT_NE(text.find("LONG    x"), std::string::npos) << text;
  EXPECT_NE(text.find("LONG    many(200)"), std::string::npos) << text;
  // The second and third requests while the first is pending made nothing.
  EXPECT_EQ(count(g.command, "\n\r Error in creating output file"), 2) << joined(g.command);
  std::remove(path.c_str());
}

}  // namespace

namespace {

TEST_F(Interp, MoreButtonsAndAClosedWindow) {
  DbgInput closed;
  closed.kind = DbgInput::closed;
  DbgInput click;
  click.kind = DbgInput::clicked;
  click.number = 29;
  click.column = 3;  // the line number: the breakpoint toggles
  DbgInput name = click;
  name.number = 18;
  name.column = 15;  // "x" of "\tx = 255": marker, "%04d: " and the tab to 8
  DbgInput resize;
  resize.kind = DbgInput::resize;
  resize.lines = 10;
  resize.columns = 200;
  ASSERT_EQ(run({pressed(DBG_BUT_NEXT), click, pressed(DBG_BUT_SPLIT_PLUS), resize, pressed(DBG_BUT_CONTINUE), name,
                 pressed(DBG_BUT_BREAK), pressed(DBG_BUT_BACK), closed}),
            -1);
  EXPECT_EQ(g.stops, (std::vector<int>{17, 17, 29}));  // main's line 17 has two line instructions
  EXPECT_TRUE(has(g.command, "\n\r Breakpoint set at 29 in " + src())) << joined(g.command);
  EXPECT_TRUE(has(g.info, "\n\r x = 255")) << joined(g.info);
  // Closing the debugger's window ended the process as "q" does.
  EXPECT_EQ(dbg_record(m_.proc()), nullptr);
  EXPECT_EQ(get_lval(var("b")), 0);
  // The layout went into the user's settings: 24 lines and 132 columns at
  // most, the command area 5 more.
  DbgSettings settings;
  std::vector<std::string> history;
  ASSERT_TRUE(dbg_read_settings(dbg_settings_path(nullptr, al_user_name()), &settings, &history));
  EXPECT_EQ(settings.l, 24);
  EXPECT_EQ(settings.c, 132);
  EXPECT_EQ(settings.sp, 16);
}

TEST_F(Interp, TablesFilesAndDictionary) {
  // A table buffer of the process whose one column is the variable total.
  dd_column column{};
  std::snprintf(column.name, sizeof column.name, "%s", "total");
  dd_table table{};
  std::snprintf(table.name, sizeof table.name, "%s", "tdsls400");
  table.columns = &column;
  table.ncolumns = 1;
  auto* block = new PrTableBlock{};
  block->entries[0].table = &table;
  m_.proc()->pr_tables = block;
  const int32_t id = pointer_to_id(OBJID_TABLE, &block->entries[0]);
  std::string dict;
  static std::string* g_dict = &dict;
  dict_debug([](const char* text) { *g_dict += text; });
  ASSERT_EQ(run({typed("b 29"), typed("c"), typed("fdebug"), typed("Fdebug"), typed("dd"), typed("sym"),
                 typed("c")}),
            0)
      << m_.all_errors();
  m_.proc()->pr_tables = nullptr;
  EXPECT_TRUE(has(g.info, "\n\r      table name 'tdsls400' cursor 0x0")) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r total             = 511")) << joined(g.info);
  // The dictionary dump went to the printing program, "sym" found it pending.
  ASSERT_EQ(g.started.size(), 1u);
  EXPECT_EQ(ksetest::read_file(g.started[0].second), dict);
  struct stat st {};
  ASSERT_EQ(stat(g.started[0].second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(has(g.command, "\n\r Error in creating output file")) << joined(g.command);
  std::remove(g.started[0].second.c_str());
  // A table id in a TABLE variable lists the table and its columns.
  Symbol* x = var("x");
  x->flags |= symflags::TABLE;
  put_lval(x, 0);
  g.info.clear();
  display_value("x", DBG_FMT_DEFAULT, nullptr);
  EXPECT_TRUE(has(g.info, "\n\r Cannot dump table with id 0")) << joined(g.info);
  put_lval(x, id);
  display_value("x", DBG_FMT_DETAILED, nullptr);
  x->flags &= ~symflags::TABLE;
  EXPECT_TRUE(has(g.info, "\n\rTable: \x8ctdsls400\x8b\x1b" "0")) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r \x8ctotal\x8b   domain: ")) << joined(g.info);
  free_object_id(OBJID_TABLE, id);
  delete block;
}

}  // namespace

namespace {

TEST_F(Interp, BreakpointListsAndDeletes) {
  const std::string s = src();
  g.answers = {"n", "y"};
  ASSERT_EQ(run({typed("b 12"), typed("b 28"), typed("B"), typed("d"), typed("D"), typed("b other.kic 3"), typed("B other.kic"),
                 typed("D other.kic"), typed("B"), typed("c")}),
            0)
      << m_.all_errors();
  EXPECT_TRUE(has(g.info, "\n\r 2 breakpoint(s) in " + s)) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r   values.kic     12")) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r   values.kic     28")) << joined(g.info);
  EXPECT_EQ(g.asked, (std::vector<std::string>{"Delete breakpoint values.kic: 12 ?:", "Delete breakpoint values.kic: 28 ?:"}));
  EXPECT_TRUE(has(g.command, "\n\r Breakpoint deleted at 28 in " + s)) << joined(g.command);
  EXPECT_TRUE(has(g.command, "\n\r " + s + ": All breakpoints deleted")) << joined(g.command);
  EXPECT_TRUE(has(g.command, "\n\r All unresolved breakpoints cancelled")) << joined(g.command);
  EXPECT_TRUE(has(g.command, "\n\r \aother.kic: Breakpoint unresolved (pending)")) << joined(g.command);
  EXPECT_EQ(count(g.command, "\n\r Unresolved breakpoint for other.kic line 3"), 1) << joined(g.command);
  EXPECT_TRUE(has(g.command, "\n\r Cancelled all unresolved breakpoints for other.kic")) << joined(g.command);
  // Nothing was left to stop at.
  EXPECT_EQ(g.stops, (std::vector<int>{17}));
}

}  // namespace

namespace {

TEST_F(Interp, ProcessDumpsListTheVariablesWithValues) {
  ASSERT_EQ(run({typed("b 29"), typed("c"), typed("x/l"), typed("c")}), 0) << m_.all_errors();
  // The packed time in the process's zone ends with the zone's name.
  const std::string all = joined(g.info);
  const size_t at = all.find("\n\r x = 01 January 1970 ");
  ASSERT_NE(at, std::string::npos) << all;
  EXPECT_NE(all.find(" (255)", at), std::string::npos) << all;
  exectest::StderrCapture captured;
  ASSERT_NE(mir_hooks().dump_variables, nullptr);
  mir_hooks().dump_variables(m_.proc());
  const std::string text = captured.text();
  EXPECT_NE(text.find("LONG    x                   255"), std::string::npos) << text;
  EXPECT_NE(text.find("DOUBLE  r                   1.5"), std::string::npos) << text;
  EXPECT_NE(text.find("LONG    many(200)           200"), std::string::npos) << text;
  // Zero and empty values are left out.
  EXPECT_EQ(text.find("squares(3)"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST_F(Interp, ClicksOnNames) {
  // x holds the handle of a live XML node: a click on it also starts the
  // XML viewer with the node number; a click of kind 3 puts the name into
  // the history instead.
  XmlContext* context = xmlCreateContext(0);
  ASSERT_NE(context, nullptr);
  XmlNode* node = xmlNewElement("order", nullptr, context);
  const uint32_t handle = xmlGetNodeHandle(node);
  ASSERT_NE(handle, 0u);
  DbgInput on_x;
  on_x.kind = DbgInput::clicked;
  on_x.number = 18;
  on_x.column = 15;
  DbgInput to_history = on_x;
  to_history.click = 3;
  DbgInput beyond = on_x;
  beyond.column = 0;
  beyond.number = 99;
  ASSERT_EQ(run({typed("b 19"), typed("c"), typed("x := " + std::to_string(handle)), on_x, to_history, beyond, pressed(DBG_BUT_CONTINUE)}), 0)
      << m_.all_errors();
  xmlDeleteContext(context);
  EXPECT_TRUE(has(g.info, "\n\r x = " + std::to_string(handle))) << joined(g.info);
  ASSERT_EQ(g.started.size(), 1u);
  EXPECT_EQ(g.started[0].first, "oxqstpxmlshow");
  EXPECT_EQ(g.started[0].second, std::to_string(handle));
  EXPECT_TRUE(has(g.command, "\n\r \aNo line 99 in " + src())) << joined(g.command);
  // A button is no typed command: the clicked name stays the newest entry.
  const std::vector<std::string>& history = record()->history;
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history[0], "x");
  EXPECT_EQ(history[1], "x := " + std::to_string(handle));
}

}  // namespace

namespace {

// ---- Prompts that wait for their answer

// A prompt whose answer has not come ends its command; the command is
// carried out again when the process comes back to its line, the prompts
// answered before giving their answers again, and nothing it wrote before
// is written twice.
TEST_F(Interp, ACommandWaitingForItsPromptIsCarriedOutAgain) {
  g.info_lines = 20;
  g.answers = {"y", kWait, kWait, "y", "n"};
  ASSERT_EQ(run({typed("b 27"), typed("c"), typed("L"), typed("c")}), 0) << m_.all_errors();
  // The console was asked five times, but the three prompts were written
  // once each: the one that waited stayed on the screen.
  EXPECT_EQ(g.asked, std::vector<std::string>(5, "  More ? "));
  EXPECT_EQ(count(g.command, "\n\r  More ? "), 3) << joined(g.command);
  // Every line of the listing once, up to the page declined.
  int listed = 0;
  for (const std::string& line : g.info) {
    if (line.rfind("\n\r many(", 0) != 0) continue;
    ++listed;
    EXPECT_EQ(count(g.info, line), 1) << line;
  }
  EXPECT_GT(listed, 20);
  EXPECT_FALSE(has(g.info, "\n\r many(200)         = 200"));
  // The command line was not read while the prompt waited; the last "c"
  // ran the program to its end.
  EXPECT_EQ(g.reads, 4);
  EXPECT_EQ(g.stops, (std::vector<int>{17, 27}));
  EXPECT_EQ(get_lval(var("b")), 7);
}

TEST_F(Interp, ADeletePromptThatWaitsAsksOnFromWhereItStood) {
  const std::string s = src();
  const std::string at12 = "Delete breakpoint values.kic: 12 ?:", at28 = "Delete breakpoint values.kic: 28 ?:";
  const struct {
    std::deque<std::string> answers;
    std::vector<std::string> asked;
    int left12, left28;
  } cases[] = {
      // Waiting at the first: asked again there, "y" deletes it.
      {{kWait, "y", "n"}, {at12, at12, at28}, 0, 1},
      // The first deleted, waiting at the second: the answer given to the
      // first is not taken for the second.
      {{"y", kWait, "n"}, {at12, at28, at28}, 0, 1},
      {{"y", kWait, "y"}, {at12, at28, at28}, 0, 0},
  };
  for (const auto& c : cases) {
    clear_debug(m_.proc());
    g = Script{};
    g.answers = c.answers;
    ASSERT_EQ(run({typed("b 12"), typed("b 28"), typed("d"), typed("B"), typed("D")}), 0) << m_.all_errors();
    EXPECT_EQ(g.asked, c.asked) << joined(g.asked);
    EXPECT_EQ(count(g.command, "\n\r" + at12), 1) << joined(g.command);
    EXPECT_EQ(count(g.command, "\n\r" + at28), 1) << joined(g.command);
    EXPECT_EQ(count(g.command, "\n\r Breakpoint deleted at 12 in " + s), 1 - c.left12) << joined(g.command);
    EXPECT_EQ(count(g.command, "\n\r Breakpoint deleted at 28 in " + s), 1 - c.left28) << joined(g.command);
    // "B" lists what was left.
    EXPECT_EQ(has(g.info, "\n\r   values.kic     28"), c.left28 == 1) << joined(g.info);
    EXPECT_FALSE(has(g.info, "\n\r   values.kic     12")) << joined(g.info);
  }
}

// ---- A process that cannot continue

class Halted : public Interp {
 protected:
  std::string program() const override { return "halted"; }
};

// A run-time error hands the process to the debugger: it goes back to the
// start of the failed line and stops there with message 30; "c", the
// Continue button and "CC" answer it again and the process stays; "q" ends
// it. Nothing more of the failed statement ran.
TEST_F(Halted, ARunTimeErrorStopsAtItsLineWithCanNotContinue) {
  (void)run({typed("c"), typed("c"), pressed(DBG_BUT_CONTINUE), typed("CC"), typed("i"), typed("squares(4)"), typed("q")});
  EXPECT_EQ(g.stops, (std::vector<int>{5, 7}));
  EXPECT_EQ(count(g.command, "\n\r Can not continue"), 4) << joined(g.command);
  EXPECT_TRUE(has(g.info, "\n\r i = 9")) << joined(g.info);
  EXPECT_TRUE(has(g.info, "\n\r squares(4) = 0")) << joined(g.info);
  EXPECT_TRUE(g.inputs.empty());
}

// Without a line passed under the debugger there is nowhere to stop: the
// process ends as without a debugger.
TEST_F(Halted, ARunTimeErrorBeforeAnyDebuggedLineEndsTheProcess) {
  (void)run({}, false);
  EXPECT_TRUE(g.stops.empty());
  EXPECT_TRUE(m_.stopped());
}

}  // namespace

namespace {

// ---- Windows placed by the user in the process's own window

bool borrowed(proces_header*) { return false; }

// "cs" and "cc" ask the dimension box's four values and the confirmation:
// a value beyond its range beeps and becomes the nearest bound, an answer
// that is no number keeps the value, and "n" keeps the old place. With a
// window of its own the debugger asks nothing.
TEST_F(Interp, TheDimensionBoxHoldsEachValueWithinItsRange) {
  DbgConsole console = dbg_console();
  console.own_window = borrowed;
  dbg_set_console(&console);
  g.answers = {"5", "200", "", "10", "y", "1", "1", "30", "60", "n"};
  ASSERT_EQ(run({typed("cs"), typed("cc"), typed("c")}), 0) << m_.all_errors();
  EXPECT_EQ(g.asked, (std::vector<std::string>{"start line    :", "start column  :", "no of lines   :", "no of columns :",
                                                "input ok (y/n):", "start line    :", "start column  :", "no of lines   :",
                                                "no of columns :", "input ok (y/n):"}));
  EXPECT_TRUE(has(g.command, "\n\rDim source window")) << joined(g.command);
  EXPECT_TRUE(has(g.command, "\n\rDim command window")) << joined(g.command);
  EXPECT_EQ(count(g.command, "\a"), 3) << joined(g.command);
  // The source window's default height (37 - 11 lines, at most 24) was
  // kept; the command window's place was not confirmed.
  DbgRecord* d = record();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->source_box, (DbgBox{5, 130, 24, 32}));
  EXPECT_EQ(d->command_box, DbgBox{});

  console.own_window = nullptr;
  dbg_set_console(&console);
  clear_debug(m_.proc());
  g = Script{};
  ASSERT_EQ(run({typed("cs"), typed("cc"), typed("c")}), 0) << m_.all_errors();
  EXPECT_TRUE(g.asked.empty()) << joined(g.asked);
}

}  // namespace
