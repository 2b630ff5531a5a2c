// Processes and the scheduler: processes created from objects run to their
// end and leave nothing behind, failed creations are undone, equal
// priorities take turns and a higher priority runs first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/test/proc_world.h"

namespace proc_sched_test {

using exectest::Asm;
using exectest::Program;
using prctest::World;

namespace {

uint32_t u(int v) { return static_cast<uint32_t>(v); }

// main: t.log(text).
Program says(const std::string& text) {
  Program p;
  const int log = prctest::log_builtin(p);
  Asm a;
  a.op(OP_PUSHS, {p.str(text)}).op(OP_JSR_P, {u(log), 1});
  p.function("main", a);
  return p;
}

// main: t.log("start"); i = 1; loop while i <= n: i++; t.log("end").
Program busy(int32_t n) {
  Program p;
  const int log = prctest::log_builtin(p);
  const int i = p.long_var("i");
  Asm a;
  a.op(OP_PUSHS, {p.str("start")}).op(OP_JSR_P, {u(log), 1});
  a.op(OP_PUSH, {u(i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
  a.label("loop").op(OP_X_INCR, {u(i)});
  a.op(OP_PUSH, {u(i)}).op(OP_PUSHLONG, {u(n)});
  a.br(OP_CBLE, "loop");
  a.op(OP_PUSHS, {p.str("end")}).op(OP_JSR_P, {u(log), 1});
  p.function("main", a, {}, {i});
  return p;
}

TEST(Processes, RunToTheirEndAndLeaveTheTable) {
  World w;
  ASSERT_TRUE(w.add("ohello", says("hello")));
  const int32_t a = w.start("ohello"), b = w.start("ohello", {"x", "y"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, a);
  proces_header* pb = get_process(b);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->arg_count, 2);
  EXPECT_STREQ(pb->argv[1]->text, "y");
  EXPECT_EQ(pb->argv[1]->number, 2);
  EXPECT_EQ(pb->argv[2], nullptr);
  EXPECT_EQ(pb->parent, proc_init_process()->pid);
  EXPECT_STREQ(pb->session_code, "ohello");
  EXPECT_EQ(proc_init_process()->live_children, 2);
  w.run();
  EXPECT_EQ(w.log, (std::vector<std::string>{std::to_string(a) + ":hello", std::to_string(b) + ":hello"}));
  EXPECT_EQ(find_first_process(), nullptr);
  EXPECT_EQ(get_process(a), nullptr);
  EXPECT_EQ(cpu.proc, proc_init_process());
  EXPECT_EQ(proc_init_process()->live_children, 0);
  // Ids are never reused.
  EXPECT_GT(w.start("ohello"), b);
  w.run();
}

// A new process gets the CPU boost quota only when the boost is enabled
// and its slice is positive.
TEST(Processes, BoostQuotaIsSetAtCreation) {
  const int32_t enable_before = bonus_enable, slice_before = bonus_time_slice;
  const struct {
    int32_t enable, slice, quota;
  } cases[] = {{1, 5000, 5000}, {0, 5000, 0}, {1, -5, 0}, {1, 0, 0}, {2, 1073741824, 1073741824}};
  for (const auto& c : cases) {
    bonus_enable = c.enable;
    bonus_time_slice = c.slice;
    World w;
    ASSERT_TRUE(w.add("ohello", says("hello")));
    const int32_t pid = w.start("ohello");
    ASSERT_GT(pid, 0);
    proces_header* p = get_process(pid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->bonus_quota, c.quota) << c.enable << " " << c.slice;
    w.run();
  }
  bonus_enable = enable_before;
  bonus_time_slice = slice_before;
}

TEST(Processes, AFailedStartIsUndone) {
  World w;
  proces_header* init = proc_init_process();
  EXPECT_EQ(exec_process_ext("onosuch", PROC_RUNNING, 1), nullptr);
  EXPECT_EQ(init->live_children, 0);
  EXPECT_EQ(find_first_process(), nullptr);
  EXPECT_EQ(cpu.proc, init);
  w.run();  // nothing to run
}

TEST(Processes, AThousandLeaveNoMemoryAndNoDescriptors) {
  World w;
  ASSERT_TRUE(w.add("ohello", says("hi")));
  w.start("ohello");
  w.run();  // the first run sets up what stays (timer list, tables)
  w.log.clear();
  const int32_t memory = malloc_totals(0);
  const int descriptors = prctest::open_descriptors();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_GT(w.start("ohello", {"a", "b"}), 0);
    if (i % 10 == 9) w.run();
  }
  w.run();
  EXPECT_EQ(w.log.size(), 1000u);
  EXPECT_EQ(find_first_process(), nullptr);
  EXPECT_EQ(malloc_totals(0), memory);
  EXPECT_EQ(prctest::open_descriptors(), descriptors);
}

// A run-time error raised inside a built-in ends its process at once: the
// rest of the slice does not run, the other processes go on.
int t_fail(int) {
  mul_kvs_error("t.fail: %s", "broken");
  ret_lval(0);
  return 1;
}
const ExecBuiltin kFail[] = {{"t.fail", t_fail}};

TEST(Processes, ARunTimeErrorInABuiltinEndsTheProcessAtOnce) {
  World w;
  exec_register_builtins(kFail, 1);
  Program p;
  const int log = prctest::log_builtin(p);
  const int fail = p.builtin("t.fail");
  Asm a;
  a.op(OP_PUSHS, {p.str("before")}).op(OP_JSR_P, {u(log), 1});
  a.op(OP_JSR_0P, {u(fail)});
  a.op(OP_PUSHS, {p.str("after")}).op(OP_JSR_P, {u(log), 1});
  p.function("main", a);
  ASSERT_TRUE(w.add("ofail", p));
  ASSERT_TRUE(w.add("ohello", says("hello")));
  const int32_t failing = w.start("ofail"), other = w.start("ohello");
  w.run();
  EXPECT_EQ(w.log, (std::vector<std::string>{std::to_string(failing) + ":before", std::to_string(other) + ":hello"}));
  EXPECT_EQ(find_first_process(), nullptr);
}

// main: s = (s + i * 3) mod 1000003 for i = 1 .. 3000 in the sequences the
// loop fuses (the test entered by a jump); t.log(s).
Program fused_loop() {
  Program p;
  const int log = prctest::log_builtin(p);
  const int s = p.long_var("s"), i = p.long_var("i");
  Asm a;
  a.op(OP_PUSH_B, {u(s)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
  a.op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {1}).op(OP_MOVE);
  a.br(OP_F_BRA, "test");
  a.label("loop").op(OP_PUSH_B, {u(s)}).op(OP_PUSH_B, {u(i)}).op(OP_PUSHBYTE, {3}).op(OP_MUL);
  a.op(OP_TTX_ADD, {u(s)}).op(OP_PUSHLONG, {1000003}).op(OP_MOD).op(OP_MOVE);
  a.op(OP_X_INCR, {u(i)}).label("test").op(OP_PUSH_B, {u(i)}).op(OP_PUSHINT, {3000}).br(OP_B_CBLE, "loop");
  a.op(OP_PUSH_B, {u(s)}).op(OP_JSR_P, {u(log), 1});
  p.function("main", a, {}, {s, i});
  return p;
}

// Two processes of one object take turns inside its fused sequences (slices
// of 7 and 5 instructions end in them): each computes its own result in its
// own variables: 504461, the same loop's result in Python.
TEST(Scheduler, ProcessesSharingAnObjectRunItsFusedCodeApart) {
  const int32_t saved = timeslice;
  for (int32_t slice : {7, 5}) {
    timeslice = slice;
    World w;
    ASSERT_TRUE(w.add("ofused", fused_loop()));
    const int32_t a = w.start("ofused"), b = w.start("ofused");
    w.run();
    EXPECT_GT(w.switches.size(), 100u);
    std::vector<std::string> expected = {std::to_string(a) + ":504461", std::to_string(b) + ":504461"};
    std::sort(w.log.begin(), w.log.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(w.log, expected) << slice;
  }
  timeslice = saved;
}

// Equal priorities take turns slice by slice; the lower nice starts first
// (its counter starts 10 points ahead per 10 of nice) and both then alternate.
TEST(Scheduler, EqualPrioritiesTakeTurnsAndAHigherOneRunsFirst) {
  struct Case {
    int16_t nice_a, nice_b;
    bool b_first;
  };
  for (const Case& c : {Case{0, 0, false}, Case{0, -10, true}, Case{10, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.nice_a) + "/" + std::to_string(c.nice_b));
    const int32_t saved = timeslice;
    timeslice = 100;
    {
      World w;
      ASSERT_TRUE(w.add("obusy", busy(1000)));
      // A child inherits its parent's nice.
      proces_header* init = proc_init_process();
      init->nice = c.nice_a;
      const int32_t a = w.start("obusy");
      init->nice = c.nice_b;
      const int32_t b = w.start("obusy");
      init->nice = 0;
      EXPECT_EQ(get_process(b)->nice, c.nice_b);
      w.run();
      ASSERT_GE(w.switches.size(), 20u);
      EXPECT_EQ(w.switches[0], c.b_first ? b : a);
      // Turns alternate until one of them has ended.
      for (size_t k = 1; k + 1 < w.switches.size() && k < 20; ++k)
        EXPECT_NE(w.switches[k], w.switches[k - 1]) << "switch " << k;
      const std::string first = std::to_string(c.b_first ? b : a);
      EXPECT_EQ(w.log.front(), first + ":start");
    }
    timeslice = saved;
  }
}

// The active process of a group (what a key binding acts on): a running
// member before a blocked one, blocked ones next, never one that ended;
// the group of a process's debugger's own windows finds that process; the
// flag keeps to processes with a debugger record.
TEST(Scheduler, TheActiveProcessOfAGroup) {
  World w;
  ASSERT_TRUE(w.add("ohello", says("hello")));
  const int32_t a = w.start("ohello"), b = w.start("ohello"), c = w.start("ohello");
  proces_header *pa = get_process(a), *pb = get_process(b), *pc = get_process(c);
  const int32_t group = pa->pgrp;
  ASSERT_EQ(pb->pgrp, group);
  constexpr int32_t kDebuggerGroup = 900000;
  static int32_t debugged = 0;
  debugged = c;
  MirHooks hooks = mir_hooks();
  hooks.debugger_group = [](proces_header* p) { return p->pid == debugged ? kDebuggerGroup : 0; };
  mir_replace_hooks_for_test(hooks);
  make_blocking(pa);
  EXPECT_EQ(find_active_process_by_group(group, 0), pb);
  make_blocking(pb);
  make_blocking(pc);
  EXPECT_EQ(find_active_process_by_group(group, 0), pa);
  EXPECT_EQ(find_active_process_by_group(kDebuggerGroup, 0), pc);
  EXPECT_EQ(find_active_process_by_group(kDebuggerGroup, 1), nullptr);  // no debugger record
  int record = 0;
  pc->debugger = &record;
  EXPECT_EQ(find_active_process_by_group(kDebuggerGroup, 1), pc);
  EXPECT_EQ(find_active_process_by_group(group, 1), pc);
  pc->debugger = nullptr;
  EXPECT_EQ(find_active_process_by_group(0, 0), nullptr);
  EXPECT_EQ(find_active_process_by_group(group + 1000, 0), nullptr);
  terminate_process(pa);
  EXPECT_EQ(find_active_process_by_group(group, 0), pb);
  make_running(pb);
  make_running(pc);
  w.run();
  std::sort(w.log.begin(), w.log.end());
  EXPECT_EQ(w.log, (std::vector<std::string>{std::to_string(b) + ":hello", std::to_string(c) + ":hello"}));
}

}  // namespace

}  // namespace proc_sched_test
