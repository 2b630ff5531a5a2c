// The dispatch of display input: signals, DLL messages, class-8 messages,
// the server hanging up, event timers; the queues' elements and groups;
// the inactivity timers on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_timer.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

namespace ds_dispatch_test {

using namespace dltest;

namespace {

std::string at(int32_t pid, const std::string& text) { return std::to_string(pid) + ":" + text; }
bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

exectest::Program waiter() {
  Prog g;
  const int ev = g.larr("ev", 3);
  g.var(ev).callp("next.event", 1).show(ev);
  return g.done();
}

}  // namespace

// Signal kind 1 ends the named process; kind 9 is unknown; a class-8
// message outside synchronised mode ends its process with the fatal
// message; DLL messages go to the message system (mode 3: "kms.exit").
TEST(DsDispatch, SignalsDllAndFatalMessages) {
  World w;
  ASSERT_TRUE(w.add("owait", waiter()));
  const int32_t first = w.start("owait"), second = w.start("owait");
  w.feed(R"({"class": 6, "kind": 1, "first": )" + std::to_string(first) + "}\n" +
         R"({"class": 6, "kind": 9, "first": 1, "second": 2})" "\n" +
         R"j({"class": 9, "type": 40, "process": 0, "attrs": [["DsNdllName", "lib"], ["DsNfunctionCall", "f(1)"], ["DsNmode", 1]]})j" "\n" +
         R"j({"class": 9, "type": 40, "process": 0, "attrs": [["DsNdllName", "lib"], ["DsNfunctionCall", "g()"], ["DsNmode", 3]]})j" "\n" +
         R"({"class": 9, "type": 40, "process": 0, "attrs": [["DsNdllName", "lib"]]})" "\n" +
         R"({"class": 8, "process": )" + std::to_string(second) + "}\n");
  w.run();
  EXPECT_TRUE(w.log.empty()) << ::testing::PrintToString(w.log);
  EXPECT_TRUE(has(w.reports, "Unknown signal type 9\n")) << ::testing::PrintToString(w.reports);
  EXPECT_TRUE(has(w.reports, "message " + std::to_string(second) + " 4 process terminated by display server"))
      << ::testing::PrintToString(w.reports);
  // A message without the three attributes counts as mode 3 (no DLL-function process).
  EXPECT_EQ(w.dll_texts, (std::vector<std::string>{"lib f(1)", "kms.exit", "kms.exit"}));
}

// The answer to a DLL call (RecvDLL) carries each value in an attribute
// of its own type: the call text as a block, the result or error text as
// a string, the error code as a long array of one.
TEST(DsDispatch, DllCallAnswersInTheVocabularysTypes) {
  World w;
  EXPECT_EQ(w.requests_of(0,
                          [] {
                            ds_send_dll_report("bump(6)", "6", 0);
                            ds_send_dll_report("", "Function not found.", -2);
                          }),
            (std::vector<std::string>{
                "RecvDLL 0 0 DsNreturnCall=hex:62756d70283629 DsNfunctionCall=\"6\" DsNchildren=[0]",
                "RecvDLL 0 0 DsNreturnCall=hex: DsNfunctionCall=\"Function not found.\" DsNchildren=[-2]"}));
}

// A class-8 message in synchronised mode leaves the process to the sync
// wait; a signal kind 4 switches auto-flush and sets the mode.
TEST(DsDispatch, FatalMessageInSynchronisedModeKeepsTheProcess) {
  World w;
  Prog g;
  const int ev = g.larr("ev", 3);
  g.var(ev).callp("next.event", 1).show(ev);
  ASSERT_TRUE(w.add("okeep", g.done()));
  const int32_t pid = w.start("okeep");
  const int32_t group = w.group(pid);
  w.feed(R"({"class": 6, "kind": 4, "first": 0, "second": 1})" "\n" R"({"class": 8, "process": )" +
         std::to_string(pid) + "}\n" R"({"class": 6, "kind": 4, "first": 0, "second": 0})" "\n" +
         R"({"class": 4, "type": "DsNkeyPress", "target": )" + std::to_string(group) + R"(, "values": [1, 2, 3]})" "\n");
  w.run();
  EXPECT_EQ(w.log, (std::vector<std::string>{at(pid, "[4 1 2]")}));
  EXPECT_FALSE(DsIsServerSynchronized());
}

// The server hanging up ends the waiting processes through the link's
// death path.
TEST(DsDispatch, ServerHangingUp) {
  World w;
  ASSERT_TRUE(w.add("owait", waiter()));
  w.start("owait");
  w.hang_up();
  w.run();
  EXPECT_TRUE(has(w.reports, "server died"));
  EXPECT_EQ(ds_server_is_running, -1);
  ds_server_is_running = 0;
}

// A set.timer event wakes only its process: the other waiter of the group
// gets the key press its sibling sends afterwards.
TEST(DsDispatch, TimerEventWakesOnlyItsProcess) {
  World w;
  ASSERT_TRUE(w.add("owait", waiter()));
  Prog g;
  const int ev = g.larr("ev", 3), t = g.lvar("t"), pg = g.lvar("pg");
  g.var(pg).num(0).call("get.pgrp", 1).a.op(OP_MOVE);
  g.text("owait").callp("activate", 1);
  g.var(t).num(20).call("set.timer", 1).a.op(OP_MOVE);
  g.var(ev).callp("next.event", 1);
  g.var(t).callp("kill.timer", 1);
  g.a.op(OP_PUSH, {static_cast<uint32_t>(ev)});
  g.say("timer");
  g.fill(ev, {4, 5, 6}).var(pg).var(ev).callp("send.event", 2);
  ASSERT_TRUE(w.add("otimer", g.done()));
  const int32_t pid = w.start("otimer");
  w.run();
  EXPECT_EQ(w.log, (std::vector<std::string>{at(pid, "timer"), at(pid + 1, "[4 5 6]")}));
}

// The element pool, the groups' reference counts, peeking, and events for
// processes that are gone.
TEST(DsDispatch, ElementsGroupsAndPeeking) {
  World w;
  std::vector<DsEventElement*> taken;
  for (int k = 0; k < DS_EVENT_ELEMENTS + 1; ++k) taken.push_back(DsMallocEventElement(k == 0));
  auto lowest = *std::min_element(taken.begin(), taken.end() - 1);
  EXPECT_LT(taken[DS_EVENT_ELEMENTS - 1] - lowest, DS_EVENT_ELEMENTS);
  EXPECT_TRUE(taken.back() < lowest || taken.back() >= lowest + DS_EVENT_ELEMENTS);
  ASSERT_NE(taken[0]->attributes, nullptr);
  for (DsEventElement* e : taken) DsFreeEventElement(e);
  // The 101st went back to the heap; the next 100 come from the pool again.
  for (int k = 0; k < DS_EVENT_ELEMENTS; ++k) {
    DsEventElement* e = DsMallocEventElement(false);
    EXPECT_TRUE(e >= lowest && e < lowest + DS_EVENT_ELEMENTS);
    taken[k] = e;
  }
  for (int k = 0; k < DS_EVENT_ELEMENTS; ++k) DsFreeEventElement(taken[k]);

  proces_header* init = proc_init_process();
  ASSERT_NE(init, nullptr);
  ASSERT_NE(ds_link_process_group(init->pid, init->pgrp), nullptr);
  EXPECT_NE(ds_link_process_group(init->pid + 50, init->pid + 50), nullptr);
  // Only the maker makes a group.
  EXPECT_EQ(ds_link_process_group(init->pid + 51, init->pid + 52), nullptr);
  DsEvent e{};
  e.type = 7, e.target = init->pgrp, e.value[0] = 3, e.value[1] = 4;
  EXPECT_EQ(ds_send_event(&e), init->pgrp);
  DsEvent a{}, b{};
  EXPECT_EQ(ds_peek_event(init, &a), 1);
  EXPECT_EQ(ds_peek_event(init, &b), 1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(ds_pending_events(init), 1);
  EXPECT_EQ(ds_next_event(init, &b), 1);
  EXPECT_EQ(b.value[1], 4);
  // A timer event for a process that does not exist is dropped.
  e.type = 16, e.target = 9999;
  EXPECT_EQ(ds_send_event(&e), 0);
  // Unlinking twice after one link reports the unknown group the second time.
  w.reports.clear();
  ds_unlink_process_group(init->pid + 50);
  ds_unlink_process_group(init->pgrp);
  EXPECT_TRUE(w.reports.empty()) << ::testing::PrintToString(w.reports);
  ds_unlink_process_group(init->pgrp);
  EXPECT_EQ(w.reports, (std::vector<std::string>{"Unknown process group " + std::to_string(init->pgrp) + "\n"}));
}

namespace {
int64_t fake_ms = 0;
bool advancing = false;
int64_t fake_now_ms() { return fake_ms; }
int64_t fake_seconds() {
  if (advancing) fake_ms += 10000;  // every look at the clock is 10 s later
  return fake_ms / 1000;
}
int handler_calls = 0;
void timeout_handler() { ++handler_calls; }
}  // namespace

// The display inactivity timer: a quiet display within the timeout moves
// the check; past it, a sync is sent, and an answer clears the check while
// silence past the wait limit closes the link and runs the handler.
TEST(DsDispatch, DisplayInactivityOnAFakeClock) {
  struct Case {
    const char* name;
    int32_t max_wait;
    bool answer;
    int handler_calls;
    int32_t wait_after;
  } cases[] = {
      {"answered sync", 30, true, 0, 30},
      {"no answer, ds_max_wait 0", 0, false, 1, 30},
      {"no answer, ds_max_wait 5000", 5000, false, 1, 30},
      {"no answer, ds_max_wait 20", 20, false, 1, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    fake_ms = 1000000;
    advancing = false;
    handler_calls = 0;
    timers_set_clock(fake_now_ms);
    ds_set_seconds_clock(fake_seconds, 1000);
    ds_max_wait = c.max_wait;
    ds_server_is_running = 1;
    ds_set_ds_timeout_timer(60, timeout_handler);
    // 50 s of quiet: the check moves on, nothing is sent.
    fake_ms += 50000;
    timers_handle_timers();
    EXPECT_EQ(w.sent(), "");
    // Past the timeout: a sync goes out.
    if (c.answer) w.feed(R"({"class": 7})" "\n");
    fake_ms += 20000;
    advancing = true;
    timers_handle_timers();
    advancing = false;
    EXPECT_EQ(ds_max_wait, c.wait_after);
    EXPECT_EQ(handler_calls, c.handler_calls);
    EXPECT_EQ(ds_server_is_running, c.answer ? 1 : 0);
    if (c.answer) {
      EXPECT_NE(w.sent().find("\x9a\xea\x00\x07"), std::string::npos);
    }
    timers_set_clock(nullptr);
    ds_set_seconds_clock(nullptr, 0);
    ds_server_is_running = 0;
  }
}

}  // namespace ds_dispatch_test
