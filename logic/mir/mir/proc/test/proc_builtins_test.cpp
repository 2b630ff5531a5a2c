// Process control, KMS messages, accounting and retry points as application
// programs use them: a parent waits for its children, holders of
// "kms.exit" hear of a process's end, TIME.HIS gets one line per process,
// and jumps to retry points unwind and pause.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/klat/klat.h"
#include "logic/mir/mir/proc/kms.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/retry.h"
#include "logic/mir/mir/proc/test/proc_world.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "test/support/kse_test.h"

using exectest::Asm;
using exectest::Program;
using prctest::Prog;
using prctest::World;

namespace {

uint32_t u(int v) { return static_cast<uint32_t>(v); }

// A child: busy for n rounds, then exit(value).
Program child(int32_t n, const std::string& value) {
  Prog g;
  g.busy(n).text(value).callp("exit", 1);
  return g.done();
}

TEST(ProcessControl, WaitReturnsAfterBothChildrenWithTheLastOne) {
  World w;
  ASSERT_TRUE(w.add("oquick", child(10, "first")));
  ASSERT_TRUE(w.add("oslow", child(5000, "second")));
  Prog g;
  const int pid = g.lvar("pid"), v = g.svar("v", 20);
  g.text("oquick").callp("activate", 1).text("oslow").text("x").callp("activate", 2);
  g.var(v).var(pid).num(0).call("wait", 2).a.op(OP_MOVE);
  g.say_var(pid).say_var(v);
  // A second wait: no children left, nothing pending.
  g.var(v).var(pid).num(0).call("wait", 2).a.op(OP_MOVE);
  g.say_var(pid).say("[" ).say_var(v);
  ASSERT_TRUE(w.add("oparent", g.done()));
  const int32_t parent = w.start("oparent");
  w.run();
  ASSERT_EQ(w.log.size(), 5u) << ::testing::PrintToString(w.log);
  const std::string me = std::to_string(parent) + ":";
  // Children are started in order: quick = parent + 1, slow = parent + 2.
  EXPECT_EQ(w.log[0], me + std::to_string(parent + 2));
  EXPECT_EQ(w.log[1], me + "second");
  EXPECT_EQ(w.log[2], me + "-1");
  EXPECT_EQ(w.log[4], me);
}

TEST(ProcessControl, ArgumentsPstatAndNoWait) {
  World w;
  Prog c;
  const int n = c.lvar("n");
  c.num(0).call("argv$", 1).callp("t.log", 1);
  c.num(2).call("argv$", 1).callp("t.log", 1);
  c.num(3).call("argv$", 1).callp("t.log", 1);
  c.call("argc", 0).callp("t.log", 1);
  c.var(n).num(0).call("get.pgrp", 1).a.op(OP_MOVE);
  c.text("done").callp("exit", 1);
  ASSERT_TRUE(w.add("oargs", c.done()));
  Prog g;
  const int pid = g.lvar("pid"), v = g.svar("v", 20);
  g.text("oargs").text("one").num(42).callp("activate", 3);
  // Mode 1: the child has not ended yet.
  g.var(v).var(pid).num(1).call("wait", 2).a.op(OP_MOVE);
  g.say_var(pid);
  g.text("onosuch").call("activate", 1).callp("t.log", 1);
  ASSERT_TRUE(w.add("oparent", g.done()));
  const int32_t parent = w.start("oparent");
  w.run();
  const std::string me = std::to_string(parent) + ":", kid = std::to_string(parent + 1) + ":";
  EXPECT_EQ(w.log, (std::vector<std::string>{me + "0", me + "0", kid + "oargs", kid + "42", kid, kid + "2"}));
}

TEST(Kms, HoldersOfKmsExitHearOfAnEndAndTheParentOfItsChild) {
  World w;
  // A listener: holds "kms.exit", waits for one message, logs it and its sender.
  Prog l;
  const int s = l.lvar("s"), m = l.svar("m", 40);
  l.text("kms.exit").callp("kms.add.mask", 1);
  l.var(m).var(s).call("kms.receive$", 1).a.op(OP_MOVE);
  l.say_var(m).say_var(s);
  ASSERT_TRUE(w.add("olisten", l.done()));
  ASSERT_TRUE(w.add("oquitter", child(100, "bye")));
  Prog g;
  const int gm = g.svar("m", 40), gs = g.lvar("s");
  g.text("kms.exit.child").callp("kms.add.mask", 1);
  g.text("oquitter").callp("activate", 1);
  g.var(gm).var(gs).call("kms.receive$", 1).a.op(OP_MOVE);
  g.say_var(gm).say_var(gs);
  ASSERT_TRUE(w.add("oparent", g.done()));
  const int32_t l1 = w.start("olisten"), l2 = w.start("olisten"), parent = w.start("oparent");
  const std::string quitter = std::to_string(parent + 1);
  w.run();
  std::vector<std::string> got = w.log;
  std::sort(got.begin(), got.end());
  std::vector<std::string> want{std::to_string(l1) + ":exit bye", std::to_string(l1) + ":" + quitter,
                                std::to_string(l2) + ":exit bye", std::to_string(l2) + ":" + quitter,
                                std::to_string(parent) + ":exit.child bye", std::to_string(parent) + ":" + quitter};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(Kms, BucketsTypedMessagesAndTheNoWaitForm) {
  World w;
  // Receiver: a bucket, then a KMS message of type 5 (a type-3 message waits),
  // then the type-3 one, then an empty no-wait receive.
  Prog r;
  const int s = r.lvar("s"), m = r.svar("m", 40), f = r.lvar("f");
  r.var(m).var(s).call("receive.bucket$", 1).a.op(OP_MOVE);
  r.say_var(m).say_var(s);
  r.var(f).num(5).a.op(OP_MOVE);
  r.var(m).var(f).call("kms.receive$", 1).a.op(OP_MOVE);
  r.say_var(m);
  r.var(f).num(0).a.op(OP_MOVE);
  r.var(m).var(f).call("kms.receive$", 1).a.op(OP_MOVE);
  r.say_var(m);
  r.var(m).var(f).num(1).call("kms.receive$", 2).a.op(OP_MOVE);
  r.say("[").say_var(m).say_var(f);
  ASSERT_TRUE(w.add("orecv", r.done()));
  const int32_t receiver = w.start("orecv");
  Prog g;
  g.a.op(OP_PUSHLONG, {u(receiver)});
  g.text("hello").callp("send.bucket", 2);
  g.text("three").a.op(OP_PUSHLONG, {u(receiver)});
  g.text("").num(3).callp("kms.send", 4);
  g.text("five").a.op(OP_PUSHLONG, {u(receiver)});
  g.text("").num(5).callp("kms.send", 4);
  g.a.op(OP_PUSHLONG, {u(999999)});
  g.text("nobody").call("send.bucket", 2).callp("t.log", 1);
  ASSERT_TRUE(w.add("osend", g.done()));
  const int32_t sender = w.start("osend");
  w.run();
  const std::string me = std::to_string(receiver) + ":";
  EXPECT_EQ(w.log, (std::vector<std::string>{std::to_string(sender) + ":-1", me + "hello", me + std::to_string(sender),
                                             me + "five", me + "three", me + "[", me, me + "-1"}));
}

TEST(Accounting, OneTimeHisLinePerEndedProcess) {
  ksetest::TempDir root("proc_acct");
  ksetest::make_dirs(root.path() + "/lib");
  ksetest::ScopedEnv kse("KSE", root.path());
  al_env_forget();
  {
    World w;
    proc_set_accounting(1);
    Prog g;
    g.say("hi");
    ASSERT_TRUE(w.add("oacct1", g.done()));
    w.start("oacct1");
    w.start("oacct1");
    const time_t before = time(nullptr);
    w.run();
    proc_set_accounting(0);
    w.start("oacct1");
    w.run();
    proc_set_accounting(-1);
    const time_t after = time(nullptr);
    bool ok = false;
    const std::string his = ksetest::read_file(root.path() + "/lib/TIME.HIS", &ok);
    ASSERT_TRUE(ok);
    const std::regex line(R"((\d{3})\|kelo    \|(.{13})\|(\d\d)\|(\d\d)\|(\d\d)\|(\d\d)\|(\d\d)\|(\d\d)\|(\d\d)\|(\d\d)\|(\d\d)\|(\d\d)\n)");
    int lines = 0;
    for (std::sregex_iterator it(his.begin(), his.end(), line), end; it != end; ++it, ++lines) {
      const std::smatch& mt = *it;
      EXPECT_EQ(mt[2].str(), "oacct1       ");
      struct tm t{};
      for (time_t when : {before, after}) {
        localtime_r(&when, &t);
        // Start and end lie between the two readings of the clock.
        if (std::stoi(mt[3]) == t.tm_mday && std::stoi(mt[8]) == t.tm_mday) break;
      }
      EXPECT_EQ(std::stoi(mt[4]), t.tm_mon + 1);
      EXPECT_EQ(std::stoi(mt[5]), t.tm_year % 100);
      EXPECT_EQ(std::stoi(mt[9]), t.tm_mon + 1);
      EXPECT_EQ(std::stoi(mt[10]), t.tm_year % 100);
    }
    EXPECT_EQ(lines, 2) << his;
    EXPECT_EQ(std::count(his.begin(), his.end(), '\n'), 2) << his;
    struct stat sb{};
    ASSERT_EQ(stat((root.path() + "/lib/TIME.HIS").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
  }
  al_env_forget();
}

// main: if retry.point(n) == 0: log "0"; jumper(); else log "1"; log
// retry.level(n). The result is tested where the call leaves it: the jump
// restores the stack up to the call, not the slots below it.
// jumper (function 1): log "jumping"; jump.retry.point(n); log "not reached".
Program retrying(int n) {
  Prog g;
  g.num(n).call("retry.point", 1);
  g.a.br(OP_TBNE, "arrived");
  g.say("0");
  g.a.op(OP_S_JSR_0P, {1});
  g.a.label("arrived");
  g.say("1");
  g.num(n).call("retry.level", 1).callp("t.log", 1);
  Program p = g.done();
  // The jumper uses the main program's built-in numbers: same names, same order.
  Asm body;
  body.op(OP_PUSHS, {p.str("jumping")}).op(OP_JSR_P, {u(p.builtin("t.log")), 1});
  body.op(OP_PUSHBYTE, {u(n)}).op(OP_JSR_P, {u(p.builtin("jump.retry.point")), 1});
  body.op(OP_PUSHS, {p.str("not reached")}).op(OP_JSR_P, {u(p.builtin("t.log")), 1});
  p.function("jumper", body);
  return p;
}

TEST(RetryPoints, AJumpUnwindsToThePointWhichReturnsOne) {
  World w;
  ASSERT_TRUE(w.add("oretry7", retrying(7)));
  const std::string me = std::to_string(w.start("oretry7")) + ":";
  w.run();
  EXPECT_EQ(w.log, (std::vector<std::string>{me + "0", me + "jumping", me + "1", me + "1"}));
}

// Under the flow trace each call the jump ends gets a "Flow:R<<-- " line;
// in the debug loop it is headed by the milliseconds the call ran.
TEST(RetryPoints, TheUnwoundCallGetsAFlowLine) {
  struct Case {
    uint32_t debug;
    const char* line;
  } cases[] = {
      {0x2000000, "^Flow:R<<--  \\(depth 02\\):     jumper\\(\\) \\(object oflow\\)$"},
      {0x2000000 | 0x4000, "^ *[0-9]+: Flow:R<<--  \\(depth 02\\):     jumper\\(\\) \\(object oflow\\)$"},
  };
  for (const Case& c : cases) {
    const uint32_t debug = DEBUG_LEVEL;
    const int32_t level = tracelevel;
    DEBUG_LEVEL = c.debug;
    tracelevel = 0;
    ksetest::TempDir dir;
    const std::string file = dir.file("stderr");
    {
      World w;
      ASSERT_TRUE(w.add("oflow", retrying(3)));
      std::fflush(stderr);
      const int saved = dup(2);
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      close(fd);
      w.start("oflow");
      w.run();
      std::fflush(stderr);
      dup2(saved, 2);
      close(saved);
    }
    bool ok = false;
    const std::string captured = ksetest::read_file(file, &ok);
    DEBUG_LEVEL = debug;
    tracelevel = level;
    static const std::regex head("^[A-Z]:[0-9]{7}:[^:]*::\\(-?[0-9]+\\):");
    std::vector<std::string> unwound;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);) {
      line = std::regex_replace(line, head, "");
      if (line.find("Flow:R") != std::string::npos) unwound.push_back(line);
    }
    ASSERT_EQ(unwound.size(), 1u) << captured;
    EXPECT_TRUE(std::regex_match(unwound[0], std::regex(c.line))) << unwound[0];
  }
}

// With the database call trace on for retry points, setting and jumping
// each leave a record with the process id (the number too when set).
TEST(RetryPoints, TheDatabaseCallTraceRecordsSetAndJump) {
  ksetest::TempDir dir;
  const std::string trace = dir.file("retry.trace");
  klat_reset();
  ASSERT_EQ(klat_initiate(), 0);
  klat_file_name(trace.c_str());
  klat_set_state(KLAT_RETRY, 1);
  int32_t pid = 0;
  {
    World w;
    ASSERT_TRUE(w.add("oretry5", retrying(5)));
    pid = w.start("oretry5");
    w.run();
  }
  klat_reset();
  klat_initiate_readonly();
  klat_file_name(trace.c_str());
  klat_set_state(KLAT_RETRY, 1);
  std::vector<std::vector<unsigned char>> got;
  const unsigned char* body = nullptr;
  int length = 0;
  while (klat_read(nullptr, nullptr, nullptr, &body, &length) == 1) got.emplace_back(body, body + length);
  klat_reset();
  ASSERT_EQ(got.size(), 2u);
  auto i32 = [](const std::vector<unsigned char>& b, size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  EXPECT_EQ(got[0][0] | got[0][1] << 8, 0);  // set
  EXPECT_EQ(i32(got[0], 12), pid);
  EXPECT_EQ(i32(got[0], 24), 5);
  EXPECT_EQ(got[1][0] | got[1][1] << 8, 1);  // jump
  EXPECT_EQ(i32(got[1], 12), pid);
}

TEST(RetryPoints, AStalePointCannotBeJumpedTo) {
  World w;
  Prog g;
  g.a.op(OP_S_JSR_0P, {1});
  g.num(7).call("jump.retry.point", 1).callp("t.log", 1);
  g.num(7).call("retry.level", 1).callp("t.log", 1);
  g.num(8).call("retry.level", 1).callp("t.log", 1);
  Program p = g.done();
  Asm setter;
  setter.op(OP_PUSHBYTE, {7}).op(OP_JSR_P, {u(p.builtin("retry.point")), 1});
  p.function("setter", setter);
  ASSERT_TRUE(w.add("ostale", p));
  const std::string me = std::to_string(w.start("ostale")) + ":";
  w.run();
  EXPECT_EQ(w.log, (std::vector<std::string>{me + "-1", me + "-2", me + "-1"}));
}

// Starts the program (none for an unknown name) and runs until no process
// is left; the seconds that took.
double run_seconds(World& w, const std::string& name) {
  w.start(name);
  const auto t0 = std::chrono::steady_clock::now();
  w.run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The timers' clock for the lifetime of the object, moved by hand: when no
// process can run, the scheduler's idle wait sets it straight to the next
// alarm, so a pause takes no real time and its length is read off the clock.
class SkippedWaits {
 public:
  SkippedWaits() {
    timers_destroy();
    timers_set_clock([] { return now_; });
  }
  ~SkippedWaits() {
    timers_destroy();
    timers_set_clock(nullptr);
  }
  SkippedWaits(const SkippedWaits&) = delete;
  SkippedWaits& operator=(const SkippedWaits&) = delete;
  // Installs the idle wait (after the World, which sets the scheduler's hooks).
  void install() const {
    MirHooks hooks = mir_hooks();
    hooks.idle_wait = [] {
      if (!timers_any_timer_set()) {
        std::fputs("SkippedWaits: no process can run and no timer is set\n", stderr);
        std::abort();
      }
      now_ += timers_wait_time();
      timers_handle_timers();
    };
    mir_replace_hooks_for_test(hooks);
  }
  static int64_t now() { return now_; }

 private:
  static inline int64_t now_ = 0;
};

TEST(RetryPoints, PointOnePausesBetweenOneAndFourSeconds) {
  ksetest::ScopedEnv env("TEST_RETRY", nullptr);
  init_retry_settings();
  SkippedWaits clock;
  World w;
  clock.install();
  ASSERT_TRUE(w.add("oretry1", retrying(1)));
  ASSERT_TRUE(w.enter_pending());
  const int64_t start = SkippedWaits::now();
  w.start("oretry1");
  w.run();
  ASSERT_EQ(w.log.size(), 4u);
  EXPECT_GE(SkippedWaits::now() - start, 1000);
  EXPECT_LT(SkippedWaits::now() - start, 4000);
}

// TEST_RETRY 2, and 1 read as 2: the jump goes on at once.
TEST(RetryPoints, WithTestRetryPointOneGoesOnAtOnce) {
  for (const char* setting : {"2", "1"}) {
    SCOPED_TRACE(setting);
    ksetest::ScopedEnv env("TEST_RETRY", std::string(setting));
    init_retry_settings();
    World w;
    ASSERT_TRUE(w.add("oretry1", retrying(1)));
    ASSERT_TRUE(w.enter_pending());
    EXPECT_LT(run_seconds(w, "oretry1"), 0.5);
    EXPECT_EQ(w.log.size(), 4u);
    EXPECT_EQ(check_test_retry(), 2);
  }
}

}  // namespace

namespace {

// With signal 5 set (wake at every child end), wait returns at each end; a
// child that ends while the parent still holds an unread end waits as a
// zombie and is freed once the parent has taken the first.
TEST(ProcessControl, WaitWithTheChildSignalReturnsAtEveryEnd) {
  World w;
  ASSERT_TRUE(w.add("oquick", child(10, "a")));
  ASSERT_TRUE(w.add("oquick2", child(200, "b")));
  Prog g;
  const int pid = g.lvar("pid"), v = g.svar("v", 20);
  g.num(5).num(2).callp("signal", 2);
  g.text("oquick").callp("activate", 1).text("oquick2").callp("activate", 1);
  g.busy(20000);
  for (int k = 0; k < 3; ++k) {
    g.var(v).var(pid).num(0).call("wait", 2).a.op(OP_MOVE);
    g.say_var(pid).say_var(v);
  }
  ASSERT_TRUE(w.add("oparent", g.done()));
  const int32_t parent = w.start("oparent");
  w.run();
  const std::string me = std::to_string(parent) + ":";
  EXPECT_EQ(w.log, (std::vector<std::string>{me + std::to_string(parent + 1), me + "a", me + std::to_string(parent + 2),
                                             me + "b", me + "-1", me}));
  EXPECT_EQ(find_first_process(), nullptr);
}

TEST(ProcessControl, SuspendWaitsForItsAlarmAndKillEndsAnother) {
  World w;
  Prog s;
  s.busy(50000000).say("not killed");
  ASSERT_TRUE(w.add("ospin", s.done()));
  Prog g;
  const int pid = g.lvar("pid");
  g.var(pid).text("ospin").call("activate", 1).a.op(OP_MOVE);
  g.num(100).callp("suspend", 1).say("awake");
  g.var(pid).callp("kill", 1).say("killed");
  ASSERT_TRUE(w.add("oparent", g.done()));
  const int32_t parent = w.start("oparent");
  const double seconds = run_seconds(w, "onone");  // runs what was started
  const std::string me = std::to_string(parent) + ":";
  EXPECT_EQ(w.log, (std::vector<std::string>{me + "awake", me + "killed"}));
  EXPECT_GE(seconds, 0.09);  // the timers count whole milliseconds
  EXPECT_LT(seconds, 2.0);
}

// An alarm that falls due while another process loops is served at the
// slice end where the precise clock reaches it, however far the coarse
// clock lags within its second: here the clocks move 1 ms at each slice end
// (the due test reads the coarse clock once there), the coarse one 900 ms
// behind. The alarm is due after 100 slice ends: had the coarse clock alone
// decided, it would have been served at the 1000th.
class LaggingClocks {
 public:
  LaggingClocks() {
    timers_destroy();
    now_ = 0;
    timers_set_clock([] { return now_; });
    timers_set_coarse_clock([] { return ++now_ - 900; });
  }
  ~LaggingClocks() {
    timers_destroy();
    timers_set_coarse_clock(nullptr);
    timers_set_clock(nullptr);
  }
  LaggingClocks(const LaggingClocks&) = delete;
  LaggingClocks& operator=(const LaggingClocks&) = delete;
  static int64_t now() { return now_; }

 private:
  static inline int64_t now_ = 0;
};

TEST(ProcessControl, AnAlarmDueWhileAnotherLoopsIsServedByThePreciseClock) {
  LaggingClocks clocks;
  World w;
  Prog s;
  s.busy(1000000).say("not killed");  // longer than 1000 slices
  ASSERT_TRUE(w.add("ospin", s.done()));
  Prog g;
  const int pid = g.lvar("pid");
  g.var(pid).text("ospin").call("activate", 1).a.op(OP_MOVE);
  g.num(100).callp("suspend", 1).say("awake");
  g.var(pid).callp("kill", 1).say("killed");
  ASSERT_TRUE(w.add("oparent", g.done()));
  const int32_t parent = w.start("oparent");
  w.start("onone");  // runs what was started
  w.run();
  const std::string me = std::to_string(parent) + ":";
  EXPECT_EQ(w.log, (std::vector<std::string>{me + "awake", me + "killed"}));
  // Served at the 100th slice end, the few after it ending both processes.
  EXPECT_GE(LaggingClocks::now(), 100);
  EXPECT_LT(LaggingClocks::now(), 110);
}

// The mask file starts a program for a mask nobody holds; it receives the
// message and keeps the mask (flag "y"); a "boot" entry starts at kms_init.
TEST(Kms, TheMaskFileStartsAServerForAMaskNobodyHolds) {
  ksetest::TempDir dir("proc_kms");
  const std::string file = dir.path() + "/kms_mask";
  ASSERT_TRUE(ksetest::write_file(file, "# comment\nserve.me:oserver:y\nshort:x\nboot.me,obooted,n,boot\n"));
  ksetest::ScopedEnv env("KMS_MASK_FILE", file);
  World w;
  Prog srv;
  const int m = srv.svar("m", 40), s = srv.lvar("s");
  srv.var(m).var(s).call("kms.receive$", 1).a.op(OP_MOVE);
  srv.say_var(m);
  // s holds the sender now; as the type filter it must be 0 again.
  srv.var(s).num(0).a.op(OP_MOVE);
  srv.var(m).var(s).call("kms.receive$", 1).a.op(OP_MOVE);
  srv.say_var(m);
  ASSERT_TRUE(w.add("oserver", srv.done()));
  Prog booted;
  booted.say("booted");
  ASSERT_TRUE(w.add("obooted", booted.done()));
  Prog g;
  g.text("ping").num(0).text("serve.me").num(0).call("kms.send", 4).callp("t.log", 1);
  g.text("again").num(0).text("serve.me").num(0).call("kms.send", 4).callp("t.log", 1);
  g.text("lost").num(0).text("nobody").num(0).call("kms.send", 4).callp("t.log", 1);
  ASSERT_TRUE(w.add("osender", g.done()));
  ASSERT_TRUE(w.enter_pending());
  kms_init();
  const int32_t booted_pid = find_first_process() != nullptr ? find_first_process()->pid : 0;
  const int32_t sender = w.start("osender");
  w.run();
  const std::string server = std::to_string(sender + 1);
  EXPECT_EQ(w.log, (std::vector<std::string>{std::to_string(booted_pid) + ":booted", std::to_string(sender) + ":" + server,
                                             std::to_string(sender) + ":" + server, std::to_string(sender) + ":0",
                                             server + ":ping", server + ":again"}));
}

TEST(Kms, DataOverTheLimitIsCutAndFiltersChooseRecords) {
  ProcBucket* first = nullptr;
  ProcBucket* last = nullptr;
  World w;
  proces_header* init = proc_init_process();
  const std::string big(200000, 'x');
  ASSERT_EQ(put_bucket(&first, &last, big.c_str(), "m", 7, init->pool, 3, -1), 0);
  ASSERT_EQ(put_bucket(&first, &last, "five", nullptr, 8, init->pool, 5, -1), 0);
  static char buffer[KMS_DATA_MAX + 10];
  int32_t sender = 0, length = 0;
  char mask[32];
  EXPECT_EQ(get_bucket(&first, &last, &sender, buffer, sizeof buffer, mask, sizeof mask, 4, &length), -1);
  EXPECT_EQ(get_bucket(&first, &last, &sender, buffer, sizeof buffer, mask, sizeof mask, -4, &length), 0);
  EXPECT_EQ(length, KMS_DATA_MAX);
  EXPECT_EQ(sender, 7);
  EXPECT_STREQ(mask, "m");
  EXPECT_EQ(get_bucket(&first, &last, &sender, buffer, 3, mask, sizeof mask, 0, &length), 0);
  EXPECT_STREQ(buffer, "fi");
  EXPECT_STREQ(mask, "");
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(last, nullptr);
  // A mask longer than its buffer is cut to it.
  ASSERT_EQ(put_bucket(&first, &last, "six", "mask.long", 9, init->pool, 0, -1), 0);
  std::memset(mask, '#', sizeof mask);
  EXPECT_EQ(get_bucket(&first, &last, &sender, buffer, sizeof buffer, mask, 5, 0, &length), 0);
  EXPECT_STREQ(mask, "mask");
  EXPECT_EQ(mask[5], '#');
}

}  // namespace

namespace {

// A process waiting for a bucket nobody can send is ended instead of
// waiting for ever; its parent hears of it like of any end.
TEST(Scheduler, WaitersThatNothingCanWakeAreEnded) {
  World w;
  Prog g;
  const int s = g.lvar("s"), m = g.svar("m", 10);
  g.var(m).var(s).call("receive.bucket$", 1).a.op(OP_MOVE).op(OP_PUSHS, {g.p.str("never")});
  g.callp("t.log", 1);
  ASSERT_TRUE(w.add("ostuck", g.done()));
  w.start("ostuck");
  w.run();
  EXPECT_TRUE(w.log.empty());
  EXPECT_EQ(find_first_process(), nullptr);
}

}  // namespace

namespace {

// zoom.to$ starts the session with the zoom values, waits for its end and
// gives its exit value; a name that cannot start gives "" at once.
TEST(ProcessControl, ZoomToWaitsForTheZoomedSession) {
  World w;
  ASSERT_TRUE(w.add("ozoomed", child(50, "zoomed back")));
  Prog g;
  const int v = g.svar("v", 20);
  g.var(v).text("ozoomed").num(0).text("fld").text("ret").num(3).call("zoom.to$", 5).a.op(OP_MOVE);
  g.say_var(v);
  g.var(v).text("onosuch").num(0).text("fld").text("ret").num(3).call("zoom.to$", 5).a.op(OP_MOVE);
  g.say("[").say_var(v);
  ASSERT_TRUE(w.add("ozoomer", g.done()));
  const std::string me = std::to_string(w.start("ozoomer")) + ":";
  proces_header* zoomer = find_first_process();
  ASSERT_NE(zoomer, nullptr);
  w.run();
  EXPECT_EQ(w.log, (std::vector<std::string>{me + "zoomed back", me + "[", me}));
}

// The caller's form window: hidden while the zoomed session runs, shown at
// its end, and shown again at once when the session cannot start.
TEST(ProcessControl, ZoomToHidesTheCallersFormWindow) {
  World w;
  static std::string windows;
  windows.clear();
  MirHooks hooks = mir_hooks();
  hooks.form_window = [](proces_header* p, int state) {
    windows += (state == 1 ? "show " : "hide ") + std::to_string(p->pid) + "\n";
  };
  mir_replace_hooks_for_test(hooks);
  ASSERT_TRUE(w.add("ozoomed", child(50, "zoomed back")));
  Prog g;
  const int v = g.svar("v", 20);
  g.var(v).text("ozoomed").num(0).text("fld").text("ret").num(3).call("zoom.to$", 5).a.op(OP_MOVE);
  g.var(v).text("onosuch").num(0).text("fld").text("ret").num(3).call("zoom.to$", 5).a.op(OP_MOVE);
  ASSERT_TRUE(w.add("ozoomer", g.done()));
  const std::string pid = std::to_string(w.start("ozoomer"));
  w.run();
  // (The zoomer's own end then wakes its parent, whose window is shown too.)
  const std::string zoomer = "hide " + pid + "\nshow " + pid + "\nhide " + pid + "\nshow " + pid + "\n";
  EXPECT_EQ(windows.substr(0, zoomer.size()), zoomer) << windows;
}

}  // namespace
