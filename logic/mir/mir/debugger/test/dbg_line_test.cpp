// The line hook and the run state through the test entry: stepping,
// stepping over calls, continuing to the n-th breakpoint hit, unresolved
// breakpoints, stop-in, stop-if and trace entries, the line lookups and the
// jump to a line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logic/mir/mir/debugger/dbg_console.h"
#include "logic/mir/mir/debugger/debugger.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_value.h"

using exectest::Asm;
using exectest::Machine;
using exectest::Program;
using exectest::u;

namespace {

// 0 callee(n): n + 1 (line 20)
// 1 main: total = 0 (1); callee(5) (2); total += 1 (3);
//         do total += 1 (4) while total < 6; total (5)
// Lines run: 1 2 20 3 4 4 4 4 4 5.
EXEC_PROGRAM(prog) {
  Program p;
  const int n = p.long_var("callee.n");
  const int total = p.long_var("total");
  const uint32_t file = p.str("prog.kic");
  Asm callee;
  callee.op(OP_LINE, {20, file}).op(OP_PUSH, {u(n)}).op(OP_PUSHBYTE, {1}).op(OP_ADD);
  p.function("callee", callee, {n});
  Asm a;
  a.op(OP_LINE, {1, file}).op(OP_PUSH, {u(total)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.op(OP_LINE, {2, file}).op(OP_PUSHBYTE, {5}).op(OP_S_JSR_P, {1, 0});
  a.op(OP_LINE, {3, file}).op(OP_X_INCR, {u(total)});
  a.label("loop").op(OP_LINE, {4, file}).op(OP_X_INCR, {u(total)});
  a.op(OP_PUSH, {u(total)}).op(OP_PUSHBYTE, {6}).br(OP_CBLT, "loop");
  a.op(OP_LINE, {5, file}).op(OP_PUSH, {u(total)});
  p.function("main", a, {}, {}, {}, {total});
  return p;
}

// The stops the interpreter saw, the messages written, and what the
// interpreter does at each stop (by its index; none: continue).
std::vector<int> g_stops;
std::vector<std::string> g_messages;
std::vector<std::function<void(proces_header*)>> g_script;

bool g_marked = true;  // every stop was marked as in the debugger

void interpreter(proces_header* proc, int32_t line, const char*) {
  // In the debugger, but not in the state of a process that cannot go on.
  g_marked = g_marked && (cpu.run_flags & DEBUG_STOP) && !(cpu.run_flags & IN_DEBUGGER) && (proc->ds_flags & 0x200);
  const size_t k = g_stops.size();
  g_stops.push_back(line);
  if (k < g_script.size() && g_script[k])
    g_script[k](proc);
  else
    dbg_set_run_for_test(proc, DbgRun::cont, 1);
}
void output(const char* text) { g_messages.push_back(text); }

int count(const std::string& text) {
  int n = 0;
  for (const std::string& m : g_messages) n += m == text;
  return n;
}

// The debugger's members in force, its interpreter and output set.
class Debugged : public ::testing::Test {
 protected:
  void SetUp() override {
    MirHooks hooks = mir_hooks();
    dbg_install(&hooks);
    saved_ = mir_replace_hooks_for_test(hooks);
    dbg_set_interpreter(interpreter);
    dbg_set_output(output);
    // Somebody is at the debugger's command window.
    DbgConsole console = dbg_standin_console();
    console.available = [](proces_header*) { return true; };
    dbg_set_console(&console);
    g_stops.clear();
    g_messages.clear();
    g_script.clear();
  }
  void TearDown() override {
    clear_debug(m_.proc());
    dbg_set_interpreter(nullptr);
    dbg_set_output(nullptr);
    dbg_set_console(nullptr);
    mir_replace_hooks_for_test(saved_);
  }
  // Runs main with a debugger record (stops at its first line).
  void run_debugged() {
    ASSERT_NE(init_debug(m_.proc()), nullptr);
    ASSERT_EQ(m_.call(1), 0) << m_.all_errors();
    EXPECT_EQ(m_.lval(), 6);
  }
  Machine m_;
  MirHooks saved_{};
};

TEST_F(Debugged, StepsCountLinesIntoCalls) {
  ASSERT_TRUE(m_.load(prog()));
  g_script = {[](proces_header* p) { dbg_set_run_for_test(p, DbgRun::step, 3); },
              [](proces_header* p) { dbg_set_run_for_test(p, DbgRun::step, 1); }};
  g_marked = true;
  run_debugged();
  EXPECT_EQ(g_stops, (std::vector<int>{1, 3, 4}));
  EXPECT_TRUE(g_marked);
  EXPECT_EQ(cpu.run_flags & (DEBUG_STOP | IN_DEBUGGER), 0u);
  EXPECT_EQ(m_.proc()->ds_flags & 0x200, 0u);
}

TEST_F(Debugged, ContinueWithACountStopsAtThatHit) {
  ASSERT_TRUE(m_.load(prog()));
  ASSERT_NE(init_debug(m_.proc()), nullptr);
  // Before the source is seen both breakpoints wait; at its first line one
  // is set, the other has no code.
  EXPECT_EQ(dbg_toggle_break(m_.proc(), "prog.kic", 4), 0);
  EXPECT_EQ(dbg_toggle_break(m_.proc(), "prog.kic", 7), 0);
  EXPECT_EQ(count("\n\r \aprog.kic: Breakpoint unresolved (pending)"), 2);
  g_messages.clear();
  print_unres_bp(m_.proc(), nullptr);
  EXPECT_EQ(g_messages, (std::vector<std::string>{"\n\r Unresolved breakpoint for prog.kic line 4",
                                                  "\n\r Unresolved breakpoint for prog.kic line 7"}));
  std::vector<std::string> at_third;
  g_script = {[](proces_header* p) { dbg_set_run_for_test(p, DbgRun::cont, 3); },
              [&at_third](proces_header* p) {
                at_third = g_messages;
                dbg_set_run_for_test(p, DbgRun::cont, 1);
              }};
  g_messages.clear();
  run_debugged();
  EXPECT_EQ(g_stops, (std::vector<int>{1, 4, 4, 4}));  // the 3rd hit, then the 4th and 5th
  EXPECT_EQ(at_third, (std::vector<std::string>{
                          "\n\r Breakpoint set at 4 in prog.kic",
                          "\n\r \apending break: No statement found at 7",
                          "\n\r Breakpoint hit at 4 in prog.kic",
                          "\n\r Breakpoint hit at 4 in prog.kic",
                          "\n\r Breakpoint hit at 4 in prog.kic",
                      }));
  EXPECT_EQ(is_bp_set(m_.proc(), "prog.kic", 4), 1);
  EXPECT_EQ(is_bp_set(m_.proc(), "prog.kic", 7), 0);
  EXPECT_EQ(is_bp_set(m_.proc(), "prog.kic", 21), -1);
}

TEST_F(Debugged, SteppingOverACallSkipsItsBreakpoints) {
  ASSERT_TRUE(m_.load(prog()));
  struct Case {
    DbgRun at_line_2;
    std::vector<int> stops;
  };
  // Stepping into callee the step and the breakpoint stop once at line 20.
  for (const Case& c : {Case{DbgRun::step_over, {1, 2, 3, 4}}, Case{DbgRun::step, {1, 2, 20, 3, 4}}}) {
    clear_debug(m_.proc());
    g_stops.clear();
    ASSERT_NE(init_debug(m_.proc()), nullptr);
    const DbgRun how = c.at_line_2;
    g_script = {[](proces_header* p) {
                  // The source is known now: the breakpoint goes in at once.
                  EXPECT_EQ(dbg_toggle_break(p, "prog.kic", 20), 0);
                  dbg_set_run_for_test(p, DbgRun::step, 1);
                },
                [how](proces_header* p) { dbg_set_run_for_test(p, how, 1); },
                [](proces_header* p) { dbg_set_run_for_test(p, DbgRun::step, 1); }};
    if (how == DbgRun::step) g_script.push_back(g_script.back());
    ASSERT_EQ(m_.call(1), 0) << m_.all_errors();
    EXPECT_EQ(g_stops, c.stops);
  }
}

TEST_F(Debugged, TracesStopOnChangeAndRefuseASecond) {
  ASSERT_TRUE(m_.load(prog()));
  g_script = {[](proces_header* p) {
    EXPECT_EQ(put_trace(p, "total", 1, nullptr), 0);
    EXPECT_EQ(put_trace(p, " total ", 0, nullptr), -1);
    EXPECT_EQ(put_trace(p, "no.such.var", 1, nullptr), 1);  // pending
    dbg_set_run_for_test(p, DbgRun::cont, 1);
  }};
  run_debugged();
  // total changes on line 3 and at every turn of line 4: each change stops
  // at the next line.
  EXPECT_EQ(g_stops, (std::vector<int>{1, 4, 4, 4, 4, 4, 5}));
  EXPECT_EQ(count("\n\r [0] trace on total (halt)"), 1);
  EXPECT_EQ(count("\n\r \aCannot trace variable twice"), 1);
  EXPECT_EQ(count("\n\r [1] trace on no.such.var (halt) (unresolved)"), 1);
  EXPECT_EQ(count("\n\r [0] stopped on total"), 6);
  g_messages.clear();
  EXPECT_EQ(del_bet(m_.proc(), 0), 0);
  EXPECT_EQ(del_bet(m_.proc(), 0), -1);
  EXPECT_EQ(g_messages, (std::vector<std::string>{"\n\r [0] deleted", "\n\r \a[0] unknown"}));
}

TEST_F(Debugged, StopInResolvedWhenItsObjectLoads) {
  ASSERT_NE(init_debug(m_.proc()), nullptr);
  EXPECT_EQ(put_breakpoint(m_.proc(), "  CALLEE "), 0);
  EXPECT_EQ(g_messages, (std::vector<std::string>{"\n\r [0] stop in \"callee\" (unresolved)"}));
  ASSERT_TRUE(m_.load(prog()));
  EXPECT_EQ(count("\n\r [0] stop in \"callee\""), 1);
  g_script = {[](proces_header* p) { dbg_set_run_for_test(p, DbgRun::cont, 1); }};
  run_debugged();
  EXPECT_EQ(g_stops, (std::vector<int>{1, 20}));
  EXPECT_EQ(count("\n\r [0] stopped in callee"), 1);
}

TEST_F(Debugged, StopIfOnAnExpression) {
  ASSERT_TRUE(m_.load(prog()));
  g_script = {[](proces_header* p) {
    EXPECT_EQ(put_express(p, " total = 4 "), 0);
    dbg_set_run_for_test(p, DbgRun::cont, 1);
  }};
  run_debugged();
  EXPECT_EQ(g_stops, (std::vector<int>{1, 4}));
  EXPECT_EQ(count("\n\r [0] stop if \"total = 4\""), 1);
  EXPECT_EQ(count("\n\r [0] stopped on \"total = 4\""), 1);
}

TEST_F(Debugged, NoRecordNoStopUnlessTheDebugLoopRuns) {
  ASSERT_TRUE(m_.load(prog()));
  ASSERT_EQ(m_.call(1), 0) << m_.all_errors();
  EXPECT_TRUE(g_stops.empty());
  EXPECT_EQ(dbg_record(m_.proc()), nullptr);
  const uint32_t saved = DEBUG_LEVEL;
  DEBUG_LEVEL |= DBG_CPU;
  ASSERT_EQ(m_.call(1), 0) << m_.all_errors();
  DEBUG_LEVEL = saved;
  EXPECT_EQ(g_stops, (std::vector<int>{1}));
  // Disabled, nothing is made and nothing stops.
  clear_debug(m_.proc());
  dbg_set_disabled(1);
  g_stops.clear();
  EXPECT_EQ(mir_hooks().to_debugger(m_.proc()), 0);
  DEBUG_LEVEL |= DBG_CPU;
  ASSERT_EQ(m_.call(1), 0);
  DEBUG_LEVEL = saved;
  dbg_set_disabled(0);
  EXPECT_TRUE(g_stops.empty());
  // A stop request (the debug key) makes the record: the next line stops.
  EXPECT_EQ(mir_hooks().to_debugger(m_.proc()), 1);
  ASSERT_EQ(m_.call(1), 0);
  EXPECT_EQ(g_stops, (std::vector<int>{1}));
  // Without an interpreter, or without a command window, nobody takes the
  // process.
  dbg_set_console(nullptr);
  EXPECT_EQ(mir_hooks().to_debugger(m_.proc()), 0);
  dbg_set_interpreter(nullptr);
  EXPECT_EQ(mir_hooks().to_debugger(m_.proc()), 0);
}

// The built-in ptrace's texts reach the record of a debugged process only,
// each within its size.
TEST_F(Debugged, PtraceKeepsItsTwoTextsInTheRecord) {
  std::string first, second;
  mir_hooks().ptrace(m_.proc(), "lost", "lost");
  dbg_ptrace_texts(m_.proc(), &first, &second);
  EXPECT_EQ(first + second, "");
  ASSERT_NE(init_debug(m_.proc()), nullptr);
  mir_hooks().ptrace(m_.proc(), std::string(40, 'a').c_str(), std::string(200, 'b').c_str());
  dbg_ptrace_texts(m_.proc(), &first, &second);
  EXPECT_EQ(first, std::string(31, 'a'));
  EXPECT_EQ(second, std::string(127, 'b'));
}

TEST_F(Debugged, LineLookupsAndGoto) {
  ASSERT_TRUE(m_.load(prog()));
  const oip* o = m_.object();
  EXPECT_EQ(check_statement(o, "prog.kic", 4), 0);
  EXPECT_EQ(check_statement(o, "prog.kic", 7), -1);
  EXPECT_EQ(check_statement(o, "other.kic", 4), -1);
  EXPECT_EQ(check_statement(o, nullptr, 4), -2);
  EXPECT_EQ(check_statement(nullptr, "prog.kic", 4), -2);
  const uint8_t* main_code = o->funtab[1].code;
  const uint8_t* first = get_first_line_statement(main_code, o);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], OP_LINE);
  EXPECT_EQ((first[1] << 8) | first[2], 1);
  const uint8_t* last = get_line_position(main_code, o->code + o->code_size);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ((last[1] << 8) | last[2], 5);
  // At line 1 the process is sent to line 5: total keeps 0.
  g_script = {[](proces_header*) {
    EXPECT_EQ(debug_goto("prog.kic", 9, kobj_current()), -1);
    EXPECT_EQ(debug_goto("prog.kic", 5, kobj_current()), 0);
    dbg_set_run_for_test(cpu.proc, DbgRun::cont, 1);
  }};
  ASSERT_NE(init_debug(m_.proc()), nullptr);
  ASSERT_EQ(m_.call(1), 0) << m_.all_errors();
  EXPECT_EQ(m_.lval(), 0);
  EXPECT_EQ(g_stops, (std::vector<int>{1}));
}

TEST(Messages, TextAndNumberInTheOrderOfTheMessage) {
  struct Case {
    int code;
    const char* want;
  };
  for (const Case& c : {Case{8, "\af.kic: No statement found at 12"}, Case{10, "\aNo line 12 in f.kic"},
                        Case{15, "Breakpoint hit at 12 in f.kic"}, Case{48, "Unresolved breakpoint for f.kic line 12"},
                        Case{33, "[12] deleted"}, Case{22, "\aMessage not found"}, Case{99, "\aMessage not found"}})
    EXPECT_EQ(dbg_message_text(c.code, "f.kic", 12), c.want) << c.code;
}

}  // namespace
