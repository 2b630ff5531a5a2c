// Run-time errors: the zero-pointer and illegal-kind errors of value access,
// the log record and the two messages, the fate of the process (ended, in
// the debugger, or its creation failed) and the re-entry guard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

using namespace symflags;
using kvmtest::Machine;

namespace {

// Log records go to "<KSE_LOG>/mir_vm_test.log" while an object lives.
class LogFile {
 public:
  LogFile() {
    log_reset();
    log_set_progname("mir_vm_test", LOG_FILE);
  }
  ~LogFile() { log_reset(); }
  std::string text() const {
    const char* name = log_get_filename();
    return name != nullptr ? ksetest::read_file(name) : std::string();
  }

 private:
  ksetest::Installation installation_;
};

TEST(RunTimeErrors, ZeroPointerIsLoggedAndEndsTheSlice) {
  LogFile log;
  Machine m;
  Symbol x{};
  x.flags = STRING;
  x.name = "x";
  cpu.slice = 300;
  cpu.run_flags = 0;
  m.proc()->ticks_used = 10;
  EXPECT_EQ(get_lval(&x), 0);
  EXPECT_EQ(cpu.slice, 0);
  EXPECT_EQ(m.proc()->ticks_used, 310);
  EXPECT_TRUE(cpu.run_flags & ERROR_PENDING);
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_EQ(m.errors[0], "Zero pointer: name 'x' in get_lval");
  EXPECT_TRUE(m.stopped());
  std::string text = log.text();
  EXPECT_NE(text.find("Zero pointer: name 'x' in get_lval"), std::string::npos) << text;
  EXPECT_NE(text.find("FATAL ERROR: Zero pointer: name 'x' in get_lval"), std::string::npos) << text;
  EXPECT_NE(text.find("Process state:"), std::string::npos) << text;

  // Every access form refuses the zero pointer with its own name; an
  // unnamed symbol is "<noname>".
  m.clear_reports();
  Symbol anon{};
  anon.flags = ARRAY | LONG;
  char buf[8];
  char* text_out;
  int32_t length;
  EXPECT_EQ(get_dval(&anon), 0.0);
  put_lval(&anon, 1);
  put_dval(&anon, 1);
  EXPECT_EQ(put_sval(&anon, "1", -1), -1);
  EXPECT_EQ(get_sval(&anon, &text_out, &length, 1), -1);
  EXPECT_STREQ(text_out, "");
  EXPECT_EQ(_get_sval(&anon, buf, sizeof buf, 0), -1);
  Symbol p{};
  int32_t idx[] = {1};
  EXPECT_EQ(set_point(&p, &anon, idx), -1);
  const char* ops[] = {"get_dval", "put_lval", "put_dval", "put_sval", "get_sval", "_get_sval", "set_point"};
  ASSERT_EQ(m.errors.size(), std::size(ops));
  for (size_t i = 0; i < std::size(ops); ++i)
    EXPECT_EQ(m.errors[i], std::string("Zero pointer: name '<noname>' in ") + ops[i]);
}

TEST(RunTimeErrors, IllegalKindNamesTheFlags) {
  Machine m;
  Symbol* c = m.make("comb", COMBINED, 0);
  EXPECT_EQ(get_lval(c), 0);
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_EQ(m.errors[0], "Illegal type (4000 |COMBINED) name 'comb' in get_lval");
  // The process is ended: its slice ends at once, so that no further
  // instruction of it runs after the built-in returns.
  EXPECT_EQ(cpu.slice, 0);
  EXPECT_NE(cpu.run_flags & CREATE_FAILED, 0u);
  EXPECT_TRUE(m.stopped());
}

TEST(RunTimeErrors, NoSecondMessageWithoutACallFrame) {
  // The frame and the built-in's name come from the loop
  // (exec_error_frame, exec_builtin_name; with a frame: exec_diag_test).
  Machine m;
  mul_kvs_error("Something %d", 7);
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].kind, 4);
  EXPECT_EQ(m.messages[0].text, "Something 7");
}

TEST(RunTimeErrors, FateOfTheProcess) {
  Machine m;
  // Being created: the creation fails, nothing is ended.
  m.proc()->state = PS_INIT;
  cpu.run_flags = 0;
  mul_kvs_error("during creation");
  EXPECT_TRUE(cpu.run_flags & CREATE_FAILED);

  // A debugger with a resume context takes the process.
  m.proc()->state = PS_RUN;
  cpu.run_flags = REENTERED;
  cpu.slice = 50;
  MirHooks with = mir_hooks();
  with.to_debugger = [](proces_header*) { return 1; };
  const MirHooks hooks = mir_replace_hooks_for_test(with);
  mul_kvs_error("in the debugger");
  EXPECT_EQ(cpu.run_flags & (REENTERED | IN_DEBUGGER | KEEP_POSITION), IN_DEBUGGER | KEEP_POSITION);
  EXPECT_EQ(cpu.slice, 0);
  EXPECT_FALSE(m.stopped());

  // Otherwise the process stops (the scheduler, when there is one, ends it).
  mir_replace_hooks_for_test(hooks);
  cpu.run_flags = 0;
  mul_kvs_error("plain");
  EXPECT_TRUE(m.stopped());
}

TEST(RunTimeErrors, AnErrorWhileReportingIsDropped) {
  Machine m;
  static int reports;
  reports = 0;
  MirHooks with{};
  with.display = [](proces_header*, int kind, const char*) {
    if (kind == 4) {
      ++reports;
      mul_kvs_error("nested");
    }
  };
  const MirHooks hooks = mir_replace_hooks_for_test(with);
  mul_kvs_error("outer");
  EXPECT_EQ(reports, 1);
  mul_kvs_error("next one");  // the guard is cleared afterwards
  EXPECT_EQ(reports, 2);
  mir_replace_hooks_for_test(hooks);
}

TEST(RunTimeErrors, LongMessagesAreCut) {
  Machine m;
  std::string long_text(3000, 'z');
  mul_kvs_error("%s", long_text.c_str());
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_EQ(m.errors[0].size(), 1024u);
}

}  // namespace
