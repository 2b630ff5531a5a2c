// The call stack in the log, instruction names, the symbol-table dump and
// the debugger's lookups of functions and names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/debugger/dbg_dump.h"
#include "logic/mir/mir/debugger/dbg_value.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/vm/vm_value.h"

using exectest::Asm;
using exectest::Machine;
using exectest::Program;
using exectest::u;

namespace {

// What the probe saw inside the innermost call.
std::string g_log;
// The probe runs while the frames of main, mid and inner are still open, so it stores its lookups
// in these globals. The test reads them once the call has returned.
const FunctionEntry* g_found = nullptr;
Symbol* g_local = nullptr;
Symbol* g_plain = nullptr;

// Writes three dumps into one captured text. The first number limits the frames, where -1 gives
// the whole stack and 1 only the innermost. The second picks the argument form: 2 prints "n=8", 1
// prints "8", and 0 leaves the parentheses empty.
int bi_probe(int) {
  exectest::StderrCapture capture;
  // The dumps reach the capture only while the log goes to stderr. The earlier destination is put
  // back before the text is read, so later log lines go where they did before.
  const int saved = log_set_dest(LOG_STDERR);
  stacktrace_log(-1, 2);
  stacktrace_log(-1, 0);
  stacktrace_log(1, 1);
  log_set_dest(saved);
  g_log = capture.text();
  g_found = find_function_symbol_with_name("mid");
  g_local = get_symbol_in_debug_mode("n");
  g_plain = get_symbol_in_debug_mode("mid.m");
  ret_lval(0);
  return 1;
}
const ExecBuiltin kProbe[] = {{"t.probe", bi_probe}};

// 0 inner(n): t.probe(n) (line 20); 1 mid(m): inner(m + 1) (line 10);
// 2 main: mid(7) (line 3).
EXEC_PROGRAM(three_deep) {
  // Functions are numbered in the order they are added, and the calls below use those numbers.
  // Adding them in another order would break both the calls and the test's m.call(2).
  Program p;
  const int probe = p.builtin("t.probe");
  const int n = p.long_var("inner.n");
  const int m = p.long_var("mid.m");
  Asm inner;
  inner.op(OP_LINE, {20, p.str("src.kic")}).op(OP_PUSH, {u(n)}).op(OP_JSR, {u(probe), 1});
  p.function("inner", inner, {n});
  Asm mid;
  mid.op(OP_LINE, {10, p.str("src.kic")}).op(OP_PUSH, {u(m)}).op(OP_PUSHBYTE, {1}).op(OP_ADD);
  // The operands are the argument count and the function number: one argument, function 0 (inner).
  // With m = 7 the sum on the stack is 8, which becomes inner's n.
  mid.op(OP_S_JSR, {1, 0});
  p.function("mid", mid, {m});
  Asm main;
  main.op(OP_LINE, {3, p.str("src.kic")}).op(OP_PUSHBYTE, {7}).op(OP_S_JSR, {1, 1});
  p.function("main", main);
  return p;
}

// Splits at each newline and drops whatever follows the last one. The object's name becomes OBJ,
// so the expected lines don't depend on it.
std::vector<std::string> lines_of(const std::string& text, const std::string& object) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    std::string l = text.substr(start, at - start);
    // The search restarts from the front after each replacement, so the loop ends only if the name
    // is not empty and does not itself occur in "OBJ".
    for (size_t k; (k = l.find(object)) != std::string::npos;) l.replace(k, object.size(), "OBJ");
    out.push_back(l);
  }
  return out;
}

TEST(StackLog, FramesInnermostFirstInEveryArgumentMode) {
  exec_register_table(kProbe);
  Machine m;
  ASSERT_TRUE(m.load(three_deep()));
  ASSERT_EQ(m.call(2), 0) << m.all_errors();
  // Frames are numbered from the outermost, main being #001, but printed innermost first. The
  // three dumps give 3 + 3 + 1 lines, and the one limited to a single frame still shows #003.
  EXPECT_EQ(lines_of(g_log, m.object()->name),
            (std::vector<std::string>{
                "   #003 inner(n=8), no debug (in OBJ) (in object OBJ)",
                "   #002 mid(m=7), no debug (in OBJ) (in object OBJ)",
                "   #001 main(), no debug (in OBJ) (in object OBJ)",
                "#003 inner() (object OBJ)",
                "#002 mid() (object OBJ)",
                "#001 main() (object OBJ)",
                "   #003 inner(8), no debug (in OBJ) (in object OBJ)",
            }));
  // The lookups as the debugger sees them from inside inner.
  ASSERT_NE(g_found, nullptr);
  EXPECT_STREQ(g_found->name, "mid");
  ASSERT_NE(g_local, nullptr);
  // The bare "n" resolves through the function running at the time of the probe, hence inner.n.
  // The full name "mid.m" is found from there too, although mid is not the innermost function.
  EXPECT_STREQ(g_local->name, "inner.n");
  EXPECT_EQ(get_lval(g_local), 8);
  ASSERT_NE(g_plain, nullptr);
  EXPECT_STREQ(g_plain->name, "mid.m");
}

// 0 va(a): t.frame() (line 30); 1 main: va(1, 2) (line 31): one argument
// beyond the declared one.
std::string g_frame;
// Dumps just the innermost frame, with argument names, so the text is the single line for va.
int bi_frame(int) {
  exectest::StderrCapture capture;
  const int saved = log_set_dest(LOG_STDERR);
  stacktrace_log(1, 2);
  log_set_dest(saved);
  g_frame = capture.text();
  ret_lval(0);
  return 1;
}
const ExecBuiltin kFrame[] = {{"t.frame", bi_frame}};

EXEC_PROGRAM(extra_argument) {
  Program p;
  const int frame = p.builtin("t.frame");
  const int a = p.long_var("va.a");
  Asm va;
  va.op(OP_LINE, {30, p.str("src.kic")}).op(OP_JSR_0, {u(frame)});
  p.function("va", va, {a});
  Asm main;
  // Pushes 1 and then 2 and calls function 0 with two arguments. The first lands in a, and the
  // second has no declared variable to go to.
  main.op(OP_LINE, {31, p.str("src.kic")}).op(OP_PUSHBYTE, {1}).op(OP_PUSHBYTE, {2}).op(OP_S_JSR, {2, 0});
  p.function("main", main);
  return p;
}

TEST(StackLog, ArgumentsBeyondTheDeclaredOnesByTypeName) {
  exec_register_table(kFrame);
  Machine m;
  ASSERT_TRUE(m.load(extra_argument()));
  // The trace level is a global that outlives this test, so it is saved here and put back after
  // the loop.
  const int32_t saved = tracelevel;
  for (int32_t level : {2, 3}) {
    tracelevel = level;
    ASSERT_EQ(m.call(1), 0) << m.all_errors();
    const std::string object = m.object()->name;
    // The extra argument is printed at both levels, but its type name appears only at level 3. At
    // level 2 the space after VarArg stays with nothing behind it.
    const std::string want = level == 3 ? "a=1,[VarArg long]=2" : "a=1,[VarArg ]=2";
    EXPECT_EQ(g_frame, "   #002 va(" + want + "), no debug (in " + object + ") (in object " + object + ")\n");
  }
  tracelevel = saved;
}

// Nothing is loaded or called here, so the stack is empty: the dump writes no text at all, and
// both lookups answer null.
TEST(StackLog, NothingWithoutACall) {
  Machine m;
  exectest::StderrCapture capture;
  const int saved = log_set_dest(LOG_STDERR);
  stacktrace_log(-1, 2);
  log_set_dest(saved);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(find_function_symbol_with_name("nothing"), nullptr);
  EXPECT_EQ(get_symbol_in_debug_mode("nothing.at.all"), nullptr);
}

TEST(InstructionName, EveryRowOfTheTableAndNoneBeyond) {
  for (int op = 0; op < KOBJ_OPCODES; ++op) {
    EXPECT_STREQ(pr_instruction_name(op), kobj_itab[op].mnemonic) << op;
    EXPECT_NE(pr_instruction_name(op)[0], '\0') << op;
  }
  struct Case {
    int opcode;
    const char* name;
  };
  // Checks both sides of the table's end: 123 still yields its mnemonic, while 124, 255 and the
  // negative -1 yield the error text.
  for (const Case& c : {Case{0x76, "RET"}, Case{122, kobj_itab[122].mnemonic}, Case{123, kobj_itab[123].mnemonic},
                        Case{124, " *** error *** "}, Case{255, " *** error *** "}, Case{-1, " *** error *** "}})
    EXPECT_STREQ(pr_instruction_name(c.opcode), c.name) << c.opcode;
}

TEST(SymbolTable, EveryObjectOfTheProcessAndItsFunctions) {
  exec_register_table(kProbe);
  Machine m;
  ASSERT_TRUE(m.load(three_deep()));
  ASSERT_EQ(m.call(2), 0) << m.all_errors();
  char path[512];
  // The dump goes to a file whose path is returned in the buffer. The test reads it whole and then
  // removes it.
  ASSERT_EQ(pr_symbol_tbl(m.proc()->pid, path, sizeof path), 0);
  FILE* in = std::fopen(path, "r");
  ASSERT_NE(in, nullptr);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, in) != nullptr) text += buf;
  std::fclose(in);
  std::remove(path);
  const std::string object = m.object()->name;
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // text begins with the header.
  EXPECT_EQ(text.rfind("****** object: " + object + " ; start of symboltbl *******\n\rSYMBOLS:\n", 0), 0u) << text;
  // The value 8 is there because the program ran first: main passes 7 and mid adds 1. The variable
  // keeps it after the call has ended.
  EXPECT_NE(text.find(" value (8) name (inner.n)\n\r"), std::string::npos) << text;
  // Flags and pc are matched as digits only, so the test does not fix their values. The number,
  // name and refcount must match exactly.
  EXPECT_TRUE(std::regex_search(text, std::regex("FUNCTIONS:\n\\(0\\)-> flags [0-7]+  name \\(inner\\) refcount \\(0\\) "
                                                 "pc \\([0-9]+\\)\n")))
      << text;
  EXPECT_NE(text.find(" name (main) refcount (0) pc ("), std::string::npos);
  EXPECT_NE(text.find("****** object: " + object + " ; end of symboltbl *******\n\r"), std::string::npos);
  // A process number that is not found and a null output are both refused with -1.
  EXPECT_EQ(pr_symbol_tbl(999999, path, sizeof path), -1);
  EXPECT_EQ(pr_symbol_tbl_to(m.proc()->pid, nullptr), -1);
}

// The screen listings of the variables and of the open tables lend a sink
// without a line counter one of their own: once they return, the sink holds
// its own counter again, never the address of one in the finished call.
int* g_counter_after_vars = nullptr;
int* g_counter_after_files = nullptr;
int g_callers_counter = 0;
bool g_callers_kept = false;

// The first two sinks start without a counter and the third brings its own. The pointers are
// copied out while the sinks still exist, as they end with this function.
int bi_listings(int) {
  DbgSink vars;
  g_callers_counter = 0;
  used_vars(&vars, 0);
  g_counter_after_vars = vars.counter;
  DbgSink files;
  print_file_info(&files, 0);
  g_counter_after_files = files.counter;
  DbgSink counted;
  counted.counter = &g_callers_counter;
  used_vars(&counted, 0);
  // Compares the address, not the count: a sink that came with a counter must still point to that
  // same one.
  g_callers_kept = counted.counter == &g_callers_counter;
  ret_lval(0);
  return 1;
}
const ExecBuiltin kListings[] = {{"t.listings", bi_listings}};

EXEC_PROGRAM(lists_on_screen) {
  Program p;
  const int listings = p.builtin("t.listings");
  p.long_var("main.v");
  Asm main;
  main.op(OP_LINE, {3, p.str("src.kic")}).op(OP_JSR, {u(listings), 0});
  p.function("main", main);
  return p;
}

TEST(ScreenListings, LeaveNoPointerToTheirOwnCounter) {
  exec_register_table(kListings);
  Machine m;
  ASSERT_TRUE(m.load(lists_on_screen()));
  // Both pointers start out non-null, so finding null afterwards proves that the built-in ran and
  // stored it.
  g_counter_after_vars = g_counter_after_files = &g_callers_counter;
  ASSERT_EQ(m.call(0), 0) << m.all_errors();
  EXPECT_EQ(g_counter_after_vars, nullptr);
  EXPECT_EQ(g_counter_after_files, nullptr);
  EXPECT_TRUE(g_callers_kept);
}

}  // namespace
