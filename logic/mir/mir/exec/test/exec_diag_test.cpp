// The interpreter message table with its language file, the diagnostic line
// format, the built-in "kvs.mesg$", the floating-point signal returning to
// the loop, the stack checks of the debug loop, and where a run-time error
// stops its process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec_messages.h"
#include "logic/mir/mir/exec/test/exec_asm.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "test/support/kse_test.h"

using exectest::Asm;
using exectest::Machine;
using exectest::Program;

namespace {

// The character given to init_messages picks the file by its last digit: '7' finds the mrtext07
// written here, while '8' finds nothing, returns -1 and leaves the table as it was.
TEST(Messages, LanguageFileReplacesTheKeysItNames) {
  ksetest::Installation inst;
  inst.write("lib/textinf/mrtext07",
             "# test language\nMR_FLT_IN \"Gleitkommafehler in '%s'\"\nMR_NOTARRAY \"Kein Feld\"\n");
  al_env_forget();
  al_fname_forget();
  al_fname_install();  // ${KSE} in the search list expands through the file-name layer
  init_mir_text();
  EXPECT_STREQ(MR_FLT_IN, "float exception in '%s'");
  EXPECT_EQ(init_messages('8'), -1);  // no file: the defaults stay
  EXPECT_STREQ(MR_FLT_IN, "float exception in '%s'");
  EXPECT_EQ(init_messages('7'), 0);
  EXPECT_STREQ(MR_FLT_IN, "Gleitkommafehler in '%s'");
  EXPECT_STREQ(MR_NOTARRAY, "Kein Feld");
  // The file does not name this key, so its default survives the load: a language file changes
  // single entries and need not be complete.
  EXPECT_STREQ(MR_FLT_LINE, "float exception in '%s' at line %d");
  // The table is shared by the whole test program, so the defaults must come back. The signal test
  // below, for one, expects the English text of MR_FLT_IN.
  init_mir_text();
  EXPECT_STREQ(MR_FLT_IN, "float exception in '%s'");
  EXPECT_STREQ(MR_NOTARRAY, "Not an array");
  al_env_forget();
}

// dump_mir_text writes to standard output, so descriptor 1 is pointed at a temporary file for the
// call and then put back from its duplicate.
TEST(Messages, DumpPrintsEveryKeyInTableOrder) {
  init_mir_text();
  ksetest::TempDir dir;
  const std::string path = dir.file("dump");
  // Text already buffered in stdout would otherwise be written to the dump file and upset the line
  // count.
  std::fflush(stdout);
  const int saved = dup(1);
  FILE* f = std::fopen(path.c_str(), "w");
  dup2(fileno(f), 1);
  dump_mir_text();
  // The dump must leave stdout's buffer while descriptor 1 still leads to the file; after the next
  // dup2 it would go to the real output.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(f);
  const std::string text = ksetest::read_file(path);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, MIR_TEXT_COUNT);
  // Position 0 makes this a test for the beginning of the text. Key names are padded to 16
  // columns: the 11 characters of MR_AFTERPNT get five blanks, the 14 of MR_TYPE_REDECL get two.
  EXPECT_EQ(text.rfind("MR_AFTERPNT     \"", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("MR_INDEXOUT     \"%s index %d out of dims [%d] %d\"\n"), std::string::npos);
  EXPECT_NE(text.find("MR_TYPE_REDECL  \""), std::string::npos);
}

// Each of the three calls has its own first letter, B, A or M. Tag and time are global settings,
// so each is cleared again before the next line or test.
TEST(DiagnosticLines, FormatWithTagAndTime) {
  std::string text;
  {
    exectest::StderrCapture capture;
    kvs_set_tagname("");
    kvs_mesg("plain %d\n", 1);
    kvs_set_tagname("tag");
    kvs_mesg_rpl(nullptr, "tagged\n");
    kvs_set_tagname("");
    kvs_set_logtime(1);
    kvs_m_help("timed\n");
    kvs_set_logtime(0);
    text = capture.text();
  }
  const std::string pid = std::to_string(getpid());
  // The whole text must match, so an extra line fails too. The process number appears only in the
  // tagged line, and the time only in the last.
  const std::regex expected(
      "B:[0-9]{7}:::\\(-0001\\):plain 1\n"
      "A:[0-9]{7}:tag:[0-9]{5,}:\\(-0001\\):tagged\n"
      "M:[0-9]{7}:[0-9]{4}-[0-9]{2}-[0-9]{2}\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\]:::\\(-0001\\):timed\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  // The process number is filled with zeros to five digits, so 42 is expected as 00042; a longer
  // one is printed in full.
  EXPECT_NE(text.find(":tag:" + std::string(pid.size() < 5 ? 5 - pid.size() : 0, '0') + pid + ":"), std::string::npos)
      << text;
}

TEST(DiagnosticLines, KvsMesgBuiltinSetsTheTraceLevel) {
  kvmtest::Machine m;
  const int32_t saved = tracelevel;
  std::string text;
  {
    exectest::StderrCapture capture;
    // The text is both obeyed and printed: the 3 behind "tracelevel" becomes the new level, and
    // the whole sentence still goes out as a diagnostic line.
    m.call(kvs_mesg_3gl, {"tracelevel 3 from the application"});
    text = capture.text();
  }
  EXPECT_EQ(m.last_return(), 5);
  EXPECT_EQ(tracelevel, 3);
  tracelevel = saved;
  EXPECT_NE(text.find(":(00002):tracelevel 3 from the application\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 2), "S:");
}

// A built-in that meets a floating-point signal: the handler makes it the
// process's run-time error and returns to the loop, which ends the process.
int bi_trap(int) {
  std::raise(SIGFPE);
  return 5;
}
const ExecBuiltin kTrap[] = {{"trap", bi_trap}};

EXEC_PROGRAM(trapping) {
  Program p;
  const int trap = p.builtin("trap");
  Asm a;
  // The push behind the call would let the function finish normally, so the -1 expected from it
  // shows that the process ended at the signal.
  a.op(OP_LINE, {3, 0}).op(OP_JSR_0, {static_cast<uint32_t>(trap)}).op(OP_PUSHBYTE, {1});
  p.str("trap()");
  p.function("f", a);
  return p;
}

TEST(Signals, FloatingPointSignalEndsTheProcessAndReturnsToTheLoop) {
  exec_register_builtins(kTrap, 1);
  set_signalhandlers();
  {
    Machine m;
    ASSERT_TRUE(m.load(trapping()));
    EXPECT_EQ(m.call(0), -1);
    ASSERT_EQ(m.errors().size(), 1u) << m.all_errors();
    EXPECT_EQ(m.errors()[0], "float exception in 'exectest'");
  }
  unset_signalhandlers();
  // The default actions are set explicitly, so that a signal in a later test does not meet the
  // interpreter's handlers.
  std::signal(SIGFPE, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  exec_clear_builtins();
}

// The debug loop checks the stacks before each instruction.
EXEC_PROGRAM(pops) {
  Program p;
  Asm a;
  // The function starts with an empty stack. The first POP takes the depth to -1, and the check
  // before the second instruction reports just that value.
  a.op(OP_POP).op(OP_POP).op(OP_PUSHBYTE, {1});
  p.function("f", a);
  return p;
}

TEST(DebugLoop, SymbolStackUnderflowIsCaught) {
  // The loader refuses the pop; loaded without that check, the debug loop
  // catches it.
  EXPECT_NE(Machine().refusal(pops()).find("code offset 7: POP needs 1, the symbol stack holds 0"), std::string::npos);
  // This must exist before the load below, which would otherwise refuse the program as the line
  // above shows.
  exectest::UncheckedStackDepths unchecked;
  Machine m;
  ASSERT_TRUE(m.load(pops()));
  const uint32_t saved = DEBUG_LEVEL;
  DEBUG_LEVEL = DBG_CPU;
  EXPECT_EQ(m.call(0), -1);
  // The level is put back before the assertions, because a failing ASSERT leaves the test at once
  // and would keep the debug loop on for later tests.
  DEBUG_LEVEL = saved;
  ASSERT_FALSE(m.errors().empty());
  EXPECT_EQ(m.errors()[0], "2: Symbol stack underflow -1\n");
  // The underflow does not outlive the process: the stack pointer is back at its base.
  EXPECT_EQ(cpu.sym_sp, cpu.sym_base);
}

// The call stack and symbol stack prints, from a built-in two calls deep.
int bi_dump(int) {
  pr_stack("here");
  // sym_sp points one past the top entry, so the print starts at sym_sp - 1, here the 5 that inner
  // pushed before the call.
  pr_sym_stack(cpu.sym_sp - 1, "now");
  // The 0 is the second operand of inner's OP_ADD: 5 + 0 gives the 5 the test reads at the end.
  ret_lval(0);
  return 1;
}
const ExecBuiltin kDump[] = {{"dump", bi_dump}};

EXEC_PROGRAM(nested) {
  Program p;
  const int dump = p.builtin("dump");
  Asm outer;
  // Functions are numbered in the order they are added, so outer can call number 1 before inner
  // exists.
  outer.op(OP_S_JSR_0, {1});
  p.function("outer", outer);
  Asm inner;
  inner.op(OP_PUSHBYTE, {5}).op(OP_JSR_0, {static_cast<uint32_t>(dump)}).op(OP_ADD);
  p.function("inner", inner);
  return p;
}

TEST(DebugPrints, CallStackAndSymbolStack) {
  exec_register_builtins(kDump, 1);
  Machine m;
  ASSERT_TRUE(m.load(nested()));
  std::string text;
  {
    exectest::StderrCapture capture;
    ASSERT_EQ(m.call(0), 0) << m.all_errors();
    text = capture.text();
  }
  exec_clear_builtins();
  EXPECT_EQ(m.lval(), 5);
  EXPECT_NE(text.find("):\nStack -----------exectest here\n"), std::string::npos) << text;
  // The pc expected for inner is the offset of its first instruction in the object's code, not the
  // place of its call to dump. It is computed because it depends on the length of outer.
  EXPECT_NE(text.find(":inner pc=" + std::to_string(m.object()->funtab[1].code - m.object()->code) + " refcount=1:\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(":outer pc=0 refcount=1:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("-------SYMBOL STACK---------VALUE---------now-size=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[tempsym]            (5)\n"), std::string::npos) << text;
}

// A run-time error names the function that holds the top frame's return
// position: the caller of the function that failed; a function called from
// outside any function (the process's start) gives "unknown".
int bi_fail(int) {
  mul_kvs_error("failed here");
  ret_lval(0);
  return 1;
}
const ExecBuiltin kFail[] = {{"fail", bi_fail}};

EXEC_PROGRAM(failing) {
  Program p;
  const int fail = p.builtin("fail");
  Asm outer;  // 0: outer calls inner
  outer.op(OP_S_JSR_0, {1});
  p.function("outer", outer);
  Asm inner;  // 1: inner fails
  inner.op(OP_JSR_0, {static_cast<uint32_t>(fail)});
  p.function("inner", inner);
  return p;
}

TEST(RunTimeErrors, CanNotContinueNamesTheFunctionOfTheReturnPosition) {
  exec_register_builtins(kFail, 1);
  // Started at 0, inner fails with a return position inside outer, so outer is named although
  // inner failed. Started at 1, inner has no calling function.
  const struct {
    int position;
    const char* line;
  } cases[] = {
      {0, "Can not continue in exectest (outer)[]"},
      {1, "Can not continue in exectest (unknown)[]"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh machine, so the messages of the first failed process are not counted
    // in the second.
    Machine m;
    ASSERT_TRUE(m.load(failing()));
    EXPECT_EQ(m.call(c.position), -1);
    std::vector<std::string> fatal;
    for (const auto& message : m.vm().messages)
      if (message.kind == 4) fatal.push_back(message.text);
    // The order matters too: the raised text comes first, then the line that says where the
    // process stopped.
    EXPECT_EQ(fatal, (std::vector<std::string>{"failed here", c.line})) << c.position;
  }
  exec_clear_builtins();
}

TEST(RunTimeErrors, FunctionOfAnAddressIsTheOneStartingHighestBelowIt) {
  Machine m;
  ASSERT_TRUE(m.load(failing()));
  const oip* o = m.object();
  const FunctionEntry* outer = &o->funtab[0];
  const FunctionEntry* inner = &o->funtab[1];
  // The lookups below rely on this layout: outer's range ends where inner's code begins.
  ASSERT_LT(outer->code, inner->code);
  EXPECT_EQ(find_function_symbol_with_adres(outer->code, o), outer);
  // The address need not be the start of an instruction; the last byte before inner still belongs
  // to outer.
  EXPECT_EQ(find_function_symbol_with_adres(inner->code - 1, o), outer);
  EXPECT_EQ(find_function_symbol_with_adres(inner->code, o), inner);
  EXPECT_EQ(find_function_symbol_with_adres(o->code + o->code_size - 1, o), inner);
  // Outside the object's code, or without an object: none.
  EXPECT_EQ(find_function_symbol_with_adres(o->code + o->code_size, o), nullptr);
  // Code may lie before the first function, and an address there belongs to none. If outer starts
  // the code, that address is outer's own and there is nothing to test.
  if (outer->code > o->code) {
    EXPECT_EQ(find_function_symbol_with_adres(o->code, o), nullptr);
  }
  EXPECT_EQ(find_function_symbol_with_adres(inner->code, nullptr), nullptr);
}

}  // namespace
