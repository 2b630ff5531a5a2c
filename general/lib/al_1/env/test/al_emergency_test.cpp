// Emergency handlers: the table, and fatal signals and processor exceptions
// on a real program (al_1_testprog), which must run the handlers once, log
// the record and end with the right result.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace {

// Tests the emergency table inside this process and the handling of fatal signals in a child,
// since a real crash would end the test run. The two handlers note their letter and argument in
// calls, which shows both the order and the argument of each run. For the child, run_program
// starts al_1_testprog in a folder of its own and collects three things: the wait status, the
// standard output, where the handlers report, and the log.
std::vector<std::string> calls;
void handler_a(int argument) { calls.push_back("A" + std::to_string(argument)); }
void handler_b(int argument) { calls.push_back("B" + std::to_string(argument)); }

TEST(EmergencyTable, SlotsAndOrder) {
  // The test process has handlers of its own already (the log module's);
  // count what is free.
  int added = 0;
  while (add_emergency(handler_b, 9) == 0) ++added;
  EXPECT_LE(added, AL_EMERGENCY_SLOTS);
  // A full table is reported with 1, and so is the removal of a handler that is not in it. Each
  // removal frees one slot only, hence the loop.
  EXPECT_EQ(add_emergency(handler_a, 1), 1);  // full: nothing changes
  for (int i = 0; i < added; ++i) EXPECT_EQ(del_emergency(handler_b), 0);
  EXPECT_EQ(del_emergency(handler_b), 1);

  ASSERT_EQ(add_emergency(handler_a, 5), 0);
  ASSERT_EQ(add_emergency(handler_b, 0), 0);
  ASSERT_EQ(add_emergency(handler_a, 6), 0);  // the same handler takes a second slot
  calls.clear();
  do_emergency();
  EXPECT_EQ(calls, (std::vector<std::string>{"A5", "B0", "A6"}));
  EXPECT_EQ(del_emergency(handler_a), 0);  // frees the first of the two
  calls.clear();
  do_emergency();
  EXPECT_EQ(calls, (std::vector<std::string>{"B0", "A6"}));
  // Handlers run in slot order, not in order of registration: the slots were A5, B0, A6, the first
  // was freed, and the new B0 takes it and runs first.
  ASSERT_EQ(add_emergency(handler_b, 0), 0);  // reuses the freed slot, argument 0
  calls.clear();
  do_emergency();
  EXPECT_EQ(calls, (std::vector<std::string>{"B0", "B0", "A6"}));
  // The table belongs to the whole process, so every slot taken here is given back.
  del_emergency(handler_a);
  del_emergency(handler_b);
  del_emergency(handler_b);
}

struct ProgramRun {
  int status;
  std::string out;
  std::string log;
};

// Runs the program in a forked child and waits for it. With core set, CORE is in its environment;
// otherwise it is removed, so that a setting of the caller cannot change the result.
ProgramRun run_program(const std::string& dir, std::vector<std::string> args, bool core = false) {
  std::string prog = std::string(KSE_BINARY_DIR) + "/test-bin/al_1_testprog";
  std::string out = dir + "/out";
  pid_t pid = fork();
  if (pid == 0) {
    // The crashes are intended, so no core files are to be written.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    setenv("KSE_LOG", dir.c_str(), 1);
    // The sanitizers leave these signals to the program.
    setenv("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0", 1);
    if (core)
      setenv("CORE", "1", 1);
    else
      unsetenv("CORE");
    // _exit leaves without the exit handlers and the buffered output copied from the test process.
    // 126 means that the output could not be redirected, 127 that the program did not start;
    // neither is an expected result.
    if (!freopen(out.c_str(), "w", stdout)) _exit(126);
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProgramRun r{status, ksetest::read_file(out), ksetest::read_file(dir + "/crashprog.log")};
  // The cases share one folder, so a log left behind would show the next case an old record.
  std::remove((dir + "/crashprog.log").c_str());
  return r;
}

// In "filter" mode a fault is logged as an exception and the program exits with 255, but an abort
// still ends by SIGABRT. In "signal" mode each fault is logged with its signal number, and the
// program then ends by SIGABRT whatever the first signal was.
TEST(FatalSignals, RunHandlersOnceLogAndEnd) {
  ksetest::TempDir dir;
  struct Case {
    const char* mode;
    const char* signal;
    int exit_code;  // -1: ended by the signal below
    int end_signal;
    const char* record;
  } cases[] = {
      {"filter", "segv", 255, 0, "Exception C0000005 (ACCESS_VIOLATION)"},
      {"filter", "bus", 255, 0, "Exception C0000006 (IN_PAGE_ERROR)"},
      {"filter", "ill", 255, 0, "Exception C000001D (ILLEGAL_INSTRUCTION)"},
      {"filter", "fpe", 255, 0, "Exception C0000094 (INT_DIVIDE_BY_ZERO)"},
      {"filter", "abrt", -1, SIGABRT, "Log_mesg: core_dumped() signal 6 cwd: '"},
      {"signal", "segv", -1, SIGABRT, "Log_mesg: core_dumped() signal 11 cwd: '"},
      {"signal", "fpe", -1, SIGABRT, "Log_mesg: core_dumped() signal 8 cwd: '"},
      {"signal", "bus", -1, SIGABRT, "Log_mesg: core_dumped() signal 7 cwd: '"},
  };
  for (const Case& c : cases) {
    std::string what = std::string(c.mode) + " " + c.signal;
    ProgramRun r = run_program(dir.path(), {"crash", c.mode, c.signal});
    if (c.exit_code >= 0) {
      ASSERT_TRUE(WIFEXITED(r.status)) << what << " status " << r.status;
      EXPECT_EQ(WEXITSTATUS(r.status), c.exit_code) << what;
    } else {
      ASSERT_TRUE(WIFSIGNALED(r.status)) << what << " status " << r.status;
      EXPECT_EQ(WTERMSIG(r.status), c.end_signal) << what;
    }
    EXPECT_EQ(r.out, "emergency A 7\nemergency B 0\n") << what;
    EXPECT_NE(r.log.find(c.record), std::string::npos) << what << "\n" << r.log;
    // The first and the last match are at the same place, so the log holds no second record.
    EXPECT_EQ(r.log.find("S T A R T"), r.log.rfind("S T A R T")) << what << ": one record\n" << r.log;
    if (c.exit_code >= 0) {
      EXPECT_NE(r.log.find("keyword: Stack trace"), std::string::npos) << what;
    } else {
      EXPECT_NE(r.log.find("keyword: CORE DUMPED"), std::string::npos) << what;
    }
  }
}

// The second fault ends the program with plain SIGSEGV: handler A has already printed, B never
// runs, and no record is written.
TEST(FatalSignals, AFaultInsideTheEmergencyPathIsNotHandledAgain) {
  ksetest::TempDir dir;
  ProgramRun r = run_program(dir.path(), {"crash", "filter", "segv", "again"});
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
  EXPECT_EQ(r.out, "emergency A 7\n");
  EXPECT_EQ(r.log, "");
}

// With CORE set the fault keeps its own signal and the handlers are not run, so the output is
// empty.
TEST(FatalSignals, CoreLeavesExceptionsToThePlatform) {
  ksetest::TempDir dir;
  ProgramRun r = run_program(dir.path(), {"crash", "filter", "segv"}, true);
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
  EXPECT_EQ(r.out, "");
}

}  // namespace
