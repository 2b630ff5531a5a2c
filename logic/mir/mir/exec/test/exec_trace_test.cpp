// The traces of both loops (function entry and return, the call stack, the
// built-in call trace, the BEFORE/AFTER instruction traces of tracelevel 3),
// the value texts of symbols, LINE's requested jump, repeat and statement
// counters, the bonus warnings at a slice end, a failing built-in ending
// its process at once, and the fatal-error exit.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_trace.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace exec_trace_test {

using namespace symflags;
using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

using exectest::u;

// The texts of the diagnostic lines, without their "B:...:(pid):" heads,
// split at every newline (a line may hold several).
std::vector<std::string> texts(const std::string& captured) {
  std::vector<std::string> out;
  static const std::regex head("^[A-Z]:[0-9]{7}:[^:]*::\\(-?[0-9]+\\):");
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);)
    if (line[0] != '\t') out.push_back(std::regex_replace(line, head, ""));  // not the allocator's traces
  return out;
}

// The settings of one trace run, restored afterwards.
struct TraceSettings {
  TraceSettings(uint32_t debug, int32_t level) : debug_(DEBUG_LEVEL), level_(tracelevel) {
    DEBUG_LEVEL = debug;
    tracelevel = level;
  }
  ~TraceSettings() {
    DEBUG_LEVEL = debug_;
    tracelevel = level_;
  }
  uint32_t debug_;
  int32_t level_;
};

// 0 twice(n) = n * 2 (line 7); 1 main: twice(21) (line 3).
EXEC_PROGRAM(flow) {
  Program p;
  const int n = p.long_var("twice.n");
  Asm twice;
  twice.op(OP_LINE, {7, p.str("return(n * 2)")}).op(OP_PUSH, {u(n)}).op(OP_PUSHBYTE, {2}).op(OP_MUL);
  p.function("twice", twice, {n});
  Asm main;
  main.op(OP_LINE, {3, p.str("return(twice(21))")}).op(OP_PUSHBYTE, {21}).op(OP_S_JSR, {1, 0});
  p.function("main", main);
  return p;
}

// What a call of function `position` writes with the trace settings given.
std::string traced_call(Machine& m, int position, uint32_t debug, int32_t level) {
  TraceSettings settings(debug, level);
  exectest::StderrCapture capture;
  EXPECT_EQ(m.call(position), 0) << m.all_errors();
  return capture.text();
}

std::vector<std::string> run_flow(Machine& m, uint32_t debug, int32_t level) {
  const std::string captured = traced_call(m, 1, debug, level);
  EXPECT_EQ(m.lval(), 42);
  return texts(captured);
}

// Replaces the object's name by "OBJ" and each debug loop time by "T".
std::vector<std::string> normalised(std::vector<std::string> lines, const std::string& object) {
  static const std::regex time("^ *[0-9]+: ");
  for (std::string& l : lines) {
    for (size_t at; (at = l.find(object)) != std::string::npos;) l.replace(at, object.size(), "OBJ");
    l = std::regex_replace(l, time, "T: ");
  }
  return lines;
}

constexpr uint32_t kFlowAll = DBG_BUILD_STACK;  // Build Stack and the flow lines

TEST(FlowTrace, OrdinaryLoopByArgumentMode) {
  Machine m;
  ASSERT_TRUE(m.load(flow()));
  const std::string object = m.object()->name;
  struct Case {
    int32_t level;
    std::vector<std::string> lines;
  } cases[] = {
      {0,
       {"Build Stack (depth 01):    main() (object OBJ)", "Flow: -->>  (depth 01):    main() (object OBJ)",
        "Build Stack (depth 02):     twice() (object OBJ)", "Flow: -->>  (depth 02):     twice() (object OBJ)",
        "Flow: <<--  (depth 02):     twice() (object OBJ)", "Flow: <<--  (depth 01):    main() (object OBJ)"}},
      {1,
       {"Build Stack (depth 01):    main(),  (in object OBJ)", "Flow: -->>  (depth 01):    main(),  (in object OBJ)",
        "Build Stack (depth 02):     twice(21),  (in object OBJ)",
        "Flow: -->>  (depth 02):     twice(21),  (in object OBJ)",
        "Flow: <<--  (depth 02):     twice(21), at OBJ:7 (in object OBJ)", "Flow:3gl call returned: ( 42 )",
        "Flow: <<--  (depth 01):    main(), at OBJ:3 (in object OBJ)", "Flow:3gl call returned: ( 42 )"}},
      {2,
       {"Build Stack (depth 01):    main(),  (in object OBJ)", "Flow: -->>  (depth 01):    main(),  (in object OBJ)",
        "Build Stack (depth 02):     twice(n=21),  (in object OBJ)",
        "Flow: -->>  (depth 02):     twice(n=21),  (in object OBJ)",
        "Flow: <<--  (depth 02):     twice(n=21), at OBJ:7 (in object OBJ)", "Flow:3gl call returned: ( 42 )",
        "Flow: <<--  (depth 01):    main(), at OBJ:3 (in object OBJ)", "Flow:3gl call returned: ( 42 )"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalised(run_flow(m, kFlowAll, c.level), object), c.lines) << "tracelevel " << c.level;
  // -dbgflow alone: the flow lines without "Build Stack".
  const std::vector<std::string> flow_only = normalised(run_flow(m, DBG_FLOW, 0), object);
  EXPECT_EQ(flow_only, (std::vector<std::string>{
                           "Flow: -->>  (depth 01):    main() (object OBJ)", "Flow: -->>  (depth 02):     twice() (object OBJ)",
                           "Flow: <<--  (depth 02):     twice() (object OBJ)", "Flow: <<--  (depth 01):    main() (object OBJ)"}));
  // Nothing without the bits.
  EXPECT_TRUE(run_flow(m, 0x2 | DBG_SYM, 3).empty());
}

TEST(FlowTrace, DebugLoopTimesCallsAndDumpsTheStack) {
  Machine m;
  ASSERT_TRUE(m.load(flow()));
  const std::string object = m.object()->name;
  const std::vector<std::string> lines = run_flow(m, DBG_CPU | kFlowAll | DBG_STACK, 1);
  for (const std::string& l : lines)
    EXPECT_TRUE(l.compare(0, 2, "  ") == 0 || l.rfind("Stack trace:", 0) == 0 || l.rfind("End Stack", 0) == 0 ||
                l[0] == '#' || std::regex_search(l, std::regex("^ {0,7}[0-9]+: ")))
        << l;
  EXPECT_EQ(normalised(lines, object),
            (std::vector<std::string>{
                "T: Call Point for main",
                "T: Build Stack (depth 01):    main(),  (in object OBJ)",
                "Stack trace:",
                "#001 main() (object OBJ)",
                "End Stack trace",
                "T: Flow: -->>  (depth 01):    main(),  (in object OBJ)",
                "T: Call Point for twice",
                "T: Build Stack (depth 02):     twice(21),  (in object OBJ)",
                "Stack trace:",
                "#002 twice() (object OBJ)",
                "#001 main() (object OBJ)",
                "End Stack trace",
                "T: Flow: -->>  (depth 02):     twice(21),  (in object OBJ)",
                "T: Flow: <<--  (depth 02):     twice(21), at OBJ:7 (in object OBJ)",
                "        : Flow:3gl call returned: ( 42 )",
                "T: Flow: <<--  (depth 01):    main(), at OBJ:3 (in object OBJ)",
                "        : Flow:3gl call returned: ( 42 )",
            }));
}

// The built-in call trace of -dbgfun: before and after the call, the result
// and the error variable when the call set it.
int bi_sum(int argc) {
  if (argc == 1) qput_lval(0, 7);  // the error variable e
  ret_lval(get_lval(vm_arg(0)) + (argc > 1 ? get_lval(vm_arg(1)) : 0));
  return 1;
}
const ExecBuiltin kSum[] = {{"t.sum", bi_sum}};

EXEC_PROGRAM(sums) {
  Program p;
  const int sum = p.builtin("t.sum");
  const int v = p.long_var("v");
  Asm a;
  a.op(OP_PUSHBYTE, {2}).op(OP_PUSHS, {p.str("3")}).op(OP_JSR, {u(sum), 2});
  a.op(OP_PUSHBYTE, {9}).op(OP_JSR_P, {u(sum), 1});
  a.op(OP_PUSH, {u(v)}).op(OP_PUSHBYTE, {4}).op(OP_MOVE);
  p.function("main", a, {}, {v});
  return p;
}

TEST(BuiltinTrace, DebugLoopTracesEachCallBeforeAndAfter) {
  exec_register_builtins(kSum, 1);
  Machine m;
  ASSERT_TRUE(m.load(sums()));
  m.proc()->quick[0] = m.vm().long_var("e");
  const std::string captured = traced_call(m, 0, DBG_CPU | DBG_FUN, 1);
  EXPECT_EQ(m.lval(), 5);
  const std::vector<std::string> lines = normalised(texts(captured), m.object()->name);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "T: before fun:     t.sum (2,\"3\"),  kshell call  ",
                       "T: after  fun:     t.sum ([ tmp sym ],\"3\"),  kshell call  ",
                       "returns   : (5)",
                       "T: before fun:     t.sum (9),  kshell call  ",
                       "T: after  fun:     t.sum (9),  kshell call  ",
                       "returns   : (9) NOT USED\tE=7",
                   }));
  // The ordinary loop does not trace built-in calls.
  EXPECT_EQ(traced_call(m, 0, DBG_FUN, 1), "");
  exec_clear_builtins();
}

// tracelevel 3 with -dbginstr: each push shows its value, each arithmetic
// instruction its operands before and its result after.
EXEC_PROGRAM(arith) {
  Program p;
  const int x = p.long_var("x"), y = p.long_var("y");
  Asm a;
  a.op(OP_XY_MOVE, {u(x), u(y)});  // x = y (4)
  a.op(OP_PUSHBYTE, {5}).op(OP_PUSH, {u(x)}).op(OP_ADD);
  a.op(OP_XXY_MUL, {u(x), u(y)}).op(OP_X_NEG, {u(x)}).op(OP_TX_INCR, {u(y)}).op(OP_POP);
  p.function("main", a, {}, {x, y});
  return p;
}

TEST(InstructionTrace, BeforeAndAfterAtTraceLevelThree) {
  Machine m;
  ASSERT_TRUE(m.load(arith()));
  ASSERT_EQ(m.call(0), 0);
  m.var(1)->v.l = 4;  // y
  const std::string captured = traced_call(m, 0, DBG_CPU | DBG_INSTR, 3);
  EXPECT_EQ(m.lval(), 9);
  // Addresses vary: "0x<address> name" becomes "@ name".
  std::vector<std::string> lines;
  for (std::string l : texts(captured)) {
    if (l.find(" instr ") != std::string::npos) continue;  // the -dbginstr lines
    lines.push_back(std::regex_replace(l, std::regex("0x[0-9a-f]+ name"), "@ name"));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "AFTER  PUSHBYTE  ",
                       "   stack value @ name '<no name>' flags |LONG value: 5",
                       "AFTER  PUSH      ",
                       "   stack value @ name 'x' flags |LONG value: 4",
                       "BEFORE \"CALC_TTT\" (ADD)",
                       "   stack @ name 'x' flags |LONG value: 4",
                       "   sym1  @ name '<no name>' flags |LONG value: 5",
                       "   sym2  @ name 'x' flags |LONG value: 4",
                       "AFTER  \"CALC_TTT\"",
                       "   stack @ name '<no name>' flags |LONG value: 9",
                       "BEFORE \"CALC_XXY\" (MUL)",
                       "   symX @ name 'x' flags |LONG value: 4",
                       "   symY @ name 'y' flags |LONG value: 4",
                       "AFTER  \"CALC_XXY\"",
                       "   symX @ name 'x' flags |LONG value: 16",
                       "BEFORE \"CALC_XX\" (NEG)",
                       "   symX @ name 'x' flags |LONG value: 16",
                       "AFTER  \"CALC_XX\"",
                       "   symX @ name 'x' flags |LONG value: -16",
                       "BEFORE \"CALC_TX\" (INC)",
                       "   stack @ name '<no name>' flags |LONG value: 9",
                       "   sym1  @ name 'y' flags |LONG value: 4",
                       "AFTER  \"CALC_TX\"",
                       "   stack @ name '<no name>' flags |LONG value: 5",
                   }));
}

TEST(SymbolText, ValuesByKind) {
  kvmtest::Machine vm;
  char buf[300];
  EXPECT_STREQ(print_sym_contents(nullptr, nullptr, buf), "[null sym]");
  EXPECT_STREQ(print_sym_contents(vm.long_var("l", -7), nullptr, buf), "-7");
  EXPECT_STREQ(print_sym_contents(vm.double_var("d", 2.5), nullptr, buf), "2.5");
  EXPECT_STREQ(print_sym_contents(vm.string_var("s", 20, "a\tb\\c^\r\x7f"), nullptr, buf),
               "\"a^Ib\\\\c\\^\\r\\0x7f\"");
  const std::string long_text(200, 'x');
  EXPECT_EQ(std::string(print_sym_contents(vm.string_var("t", 200, long_text.c_str()), nullptr, buf)),
            "\"" + std::string(127, 'x') + "\">");
  Symbol* array = vm.long_array("a", {3});
  char address[16];
  std::snprintf(address, sizeof address, "^%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(array->v.p)));
  EXPECT_STREQ(print_sym_contents(array, nullptr, buf), address);
  Symbol* based = vm.make("b", STRING | BASED, 10);
  based->v.p = nullptr;
  EXPECT_STREQ(print_sym_contents(based, nullptr, buf), "[based and null]");

  EXPECT_STREQ(print_sym(4, nullptr), "Don't mess with print_sym i must be 1, 2 or 3!");
  // Three buffers: one message may hold three symbols.
  const char* one = print_sym(1, vm.long_var("one", 1));
  const char* two = print_sym(2, vm.long_var("", 2));
  EXPECT_NE(std::string(one).find("name 'one' flags |LONG value: 1"), std::string::npos) << one;
  EXPECT_NE(std::string(two).find("name '<no name>' flags |LONG value: 2"), std::string::npos) << two;
}

TEST(CurrentFunction, NoneOutsideACall) {
  Machine m;
  char buf[64];
  EXPECT_EQ(get_curr_3gl_func_name(buf, sizeof buf), -1);
  EXPECT_STREQ(buf, " No Function ");
  char small[4];
  EXPECT_EQ(get_curr_3gl_func_name(small, sizeof small), -1);
  EXPECT_STREQ(small, " No");
}

// ---- LINE -----------------------------------------------------------------

// A line hook that asks for the things LINE does after it.
int g_line_calls = 0;
const uint8_t* g_jump_to = nullptr;
bool g_repeat_once = false;
void line_hook(int32_t, const char*) {
  ++g_line_calls;
  if (g_jump_to != nullptr) {
    exec_request_jump(cpu.proc, g_jump_to);
    g_jump_to = nullptr;
  }
  if (g_repeat_once) {
    g_repeat_once = false;
    cpu.run_flags |= REPEAT;
  }
}

// main: i = 0; loop: LINE 5; i += 1; if i < 3 goto loop; LINE 9; i += 10;
// i += 100; LINE 12; i
EXEC_PROGRAM(lines) {
  Program p;
  const int i = p.long_var("i");
  Asm a;
  a.op(OP_PUSH, {u(i)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.label("loop").op(OP_LINE, {5, p.str("i = i + 1")}).op(OP_X_INCR, {u(i)});
  a.op(OP_PUSH, {u(i)}).op(OP_PUSHBYTE, {3}).br(OP_CBLT, "loop");
  a.op(OP_LINE, {9, p.str("i = i + 10")}).op(OP_PUSH, {u(i)}).op(OP_PUSH, {u(i)}).op(OP_PUSHBYTE, {10});
  a.op(OP_ADD).op(OP_MOVE);
  a.op(OP_PUSH, {u(i)}).op(OP_PUSH, {u(i)}).op(OP_PUSHBYTE, {100}).op(OP_ADD).op(OP_MOVE);
  a.op(OP_LINE, {12, p.str("i")}).op(OP_PUSH, {u(i)});
  p.function("main", a, {}, {i});
  return p;
}

TEST(Line, StatementCountersByTheOffsetOfTheLastByte) {
  Machine m;
  ASSERT_TRUE(m.load(lines()));
  oip* o = m.object();
  ASSERT_EQ(exec_count_statements(o, 1), 0);
  ASSERT_EQ(m.call(0), 0) << m.all_errors();
  ASSERT_EQ(m.call(0), 0);
  std::vector<std::pair<int, int>> counted;  // line, count
  for (uint32_t off = 0; off < o->code_size; ++off)
    if (o->stmt_counts[off] != 0) {
      ASSERT_GE(off, 5u);
      ASSERT_EQ(o->code[off - 5], OP_LINE) << off;
      counted.emplace_back((o->code[off - 4] << 8) | o->code[off - 3], o->stmt_counts[off]);
    }
  EXPECT_EQ(counted, (std::vector<std::pair<int, int>>{{5, 6}, {9, 2}, {12, 2}}));
  EXPECT_EQ(exec_count_statements(o, 0), 0);
  EXPECT_EQ(o->stmt_counts, nullptr);
}

TEST(Line, RequestedJumpAndRepeat) {
  Machine m;
  ASSERT_TRUE(m.load(lines()));
  MirHooks hooks = mir_hooks();
  hooks.line = line_hook;
  const MirHooks saved = mir_replace_hooks_for_test(hooks);
  // The debugger asks to go on at line 12: the jump is taken at the next
  // LINE (line 5) instead of going on behind it.
  const uint8_t* code = m.object()->code;
  const uint8_t* line12 = nullptr;
  for (uint32_t off = 0; off + 6 <= m.object()->code_size; ++off)
    if (code[off] == OP_LINE && code[off + 1] == 0 && code[off + 2] == 12) line12 = code + off;
  ASSERT_NE(line12, nullptr);
  g_line_calls = 0;
  g_jump_to = line12;
  ASSERT_EQ(m.call(0), 0) << m.all_errors();
  EXPECT_EQ(m.lval(), 0);  // nothing but LINE 12 and the result ran after the jump
  EXPECT_EQ(g_line_calls, 2);
  // The repeat request runs the LINE again (the hook sees it twice).
  g_line_calls = 0;
  g_repeat_once = true;
  ASSERT_EQ(m.call(0), 0);
  EXPECT_EQ(m.lval(), 113);
  EXPECT_EQ(g_line_calls, 3 + 1 + 1 + 1);
  mir_replace_hooks_for_test(saved);
}

// ---- Slice ends -------------------------------------------------------------

// t.yield ends the slice (as a waiting built-in does); boost is on.
int bi_yield(int) {
  vm_end_slice();
  ret_lval(0);
  return 1;
}
int g_to_debugger = 0;
int to_debugger(proces_header*) {
  ++g_to_debugger;
  return 0;  // no debugger took it
}
int g_line_yield = 0;
void line_yield(int32_t, const char*) {
  if (g_line_yield) vm_end_slice();
}
const ExecBuiltin kYield[] = {{"t.yield", bi_yield}};

EXEC_PROGRAM(yielding) {
  Program p;
  const int y = p.builtin("t.yield");
  Asm a;
  a.op(OP_JSR_0P, {u(y)}).op(OP_LINE, {4, p.str("")}).op(OP_PUSHBYTE, {1});
  p.function("main", a);
  return p;
}

TEST(BonusWarning, ByResourceValue) {
  exec_register_builtins(kYield, 1);
  // The program's slice ends twice: after t.yield and behind its call. The
  // warning names the last built-in.
  struct Case {
    int32_t value;
    uint8_t kind;
    uint32_t flags;
    const char* message;  // the display message of kind 2 at each slice end, or null
    int to_debugger;
    int result;
  } cases[] = {
      {0, 0, CPU_BOOST, nullptr, 0, 0},
      {1, 0, CPU_BOOST, "t.yield() in object exectest: Bonus process is scheduled out", 0, 0},
      {2, 0, CPU_BOOST, "t.yield() in object exectest: Bonus process is scheduled out. Stopping in debugger if possible", 2,
       0},
      {1, 0, 0, nullptr, 0, 0},                  // not boosted
      {1, 1, CPU_BOOST, nullptr, 0, 0},          // kind 1 that does not wait
      {1, 1, CPU_BOOST | WANTS_INPUT, "t.yield() in object exectest: Bonus process is scheduled out", 0, 0},
      // The first slice end ends the process: its run-time error offers it
      // to the debugger (which does not take it).
      {3, 0, CPU_BOOST, nullptr, 1, -1},
  };
  for (const Case& c : cases) {
    Machine m;
    ASSERT_TRUE(m.load(yielding()));
    MirHooks hooks = mir_hooks();
    hooks.to_debugger = to_debugger;
    const MirHooks saved = mir_replace_hooks_for_test(hooks);
    g_to_debugger = 0;
    bonus_timeout_warning = c.value;
    m.proc()->kind = c.kind;
    cpu.run_flags = c.flags;
    const int rc = m.call(0);
    bonus_timeout_warning = 0;
    EXPECT_EQ(rc, c.result) << c.value;
    std::vector<std::string> warnings;
    for (const auto& msg : m.vm().messages)
      if (msg.kind == 2) warnings.push_back(msg.text);
    if (c.message != nullptr)
      EXPECT_EQ(warnings, (std::vector<std::string>{c.message, c.message})) << c.value;
    else
      EXPECT_TRUE(warnings.empty()) << c.value << " " << (warnings.empty() ? "" : warnings[0]);
    EXPECT_EQ(g_to_debugger, c.to_debugger) << c.value;
    if (c.value == 3) {
      ASSERT_EQ(m.errors().size(), 1u) << m.all_errors();
      EXPECT_EQ(m.errors()[0], "t.yield() in object exectest: Bonus process loosing bonus ticks. Aborting...");
    }
    cpu.run_flags = 0;
    mir_replace_hooks_for_test(saved);
  }
  exec_clear_builtins();
}

TEST(BonusWarning, SkippedWhenALineEndedTheSlice) {
  exec_register_builtins(kYield, 1);
  Machine m;
  ASSERT_TRUE(m.load(yielding()));
  MirHooks hooks = mir_hooks();
  hooks.line = line_yield;
  const MirHooks saved = mir_replace_hooks_for_test(hooks);
  bonus_timeout_warning = 1;
  cpu.run_flags = CPU_BOOST;
  g_line_yield = 1;
  ASSERT_EQ(m.call(0), 0);
  g_line_yield = 0;
  bonus_timeout_warning = 0;
  cpu.run_flags = 0;
  mir_replace_hooks_for_test(saved);
  exec_clear_builtins();
  int warnings = 0;
  for (const auto& msg : m.vm().messages) warnings += msg.kind == 2;
  EXPECT_EQ(warnings, 2);  // after t.yield and behind the call, not after the LINE
}

// ---- A run-time error inside a built-in -----------------------------------

int g_after_failure = 0;
int bi_fail(int) {
  mul_kvs_error("t.fail: %s", "broken");
  ret_lval(0);
  return 1;
}
int bi_mark(int) {
  ++g_after_failure;
  ret_lval(0);
  return 1;
}
const ExecBuiltin kFail[] = {{"t.fail", bi_fail}, {"t.mark", bi_mark}};

EXEC_PROGRAM(failing) {
  Program p;
  const int fail = p.builtin("t.fail"), mark = p.builtin("t.mark");
  const int v = p.long_var("v");
  Asm a;
  a.op(OP_JSR_0P, {u(mark)}).op(OP_JSR_0P, {u(fail)}).op(OP_X_INCR, {u(v)}).op(OP_JSR_0P, {u(mark)});
  p.function("main", a, {}, {v});
  return p;
}

TEST(BuiltinFailure, EndsTheProcessBeforeTheNextInstruction) {
  exec_register_builtins(kFail, 2);
  for (const bool debug : {false, true}) {
    Machine m;
    ASSERT_TRUE(m.load(failing()));
    g_after_failure = 0;
    int32_t slices = 0;
    const uint32_t saved = DEBUG_LEVEL;
    if (debug) DEBUG_LEVEL |= DBG_CPU;
    EXPECT_EQ(m.call(0, {}, &slices), -1);
    DEBUG_LEVEL = saved;
    EXPECT_EQ(g_after_failure, 1) << debug;  // only the mark before the failing call
    EXPECT_EQ(m.var(0)->v.l, 0) << debug;     // X_INCR did not run
    EXPECT_EQ(slices, 1);
    ASSERT_EQ(m.errors().size(), 1u) << m.all_errors();
    EXPECT_EQ(m.errors()[0], "t.fail: broken");
  }
  exec_clear_builtins();
}

// ---- The fatal-error exit ---------------------------------------------------

int g_stop_code = 0;
int g_logged_all = 0;
void stop_hook(int code) { g_stop_code = code; }
void count_process_lists(const char* text) {
  if (std::strstr(text, "S T A R T  Proces list") != nullptr) ++g_logged_all;
}

TEST(KvsError, ShowsLogsEveryProcessAndStops) {
  Machine m;
  MirHooks hooks = mir_hooks();
  hooks.stop = stop_hook;
  const MirHooks saved = mir_replace_hooks_for_test(hooks);
  kvs_set_ds_echo(count_process_lists);
  g_stop_code = 0;
  g_logged_all = 0;
  kvs_error("no memory for %d bytes", 12);
  kvs_set_ds_echo(nullptr);
  mir_replace_hooks_for_test(saved);
  EXPECT_EQ(g_stop_code, -1);
  EXPECT_EQ(g_logged_all, 1);
  ASSERT_FALSE(m.vm().messages.empty());
  EXPECT_EQ(m.vm().messages.back().kind, 3);
  EXPECT_EQ(m.vm().messages.back().text, "no memory for 12 bytes");
}

}  // namespace

}  // namespace exec_trace_test
