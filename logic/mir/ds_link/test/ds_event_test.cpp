// Events from the display and from processes through the event built-ins,
// the groups' queues and the input dispatch, in a running virtual machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logic/mir/ds_link/ds_cwin.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds_hooks.h"
#include "ui/lib/ds_1/ds.h"

namespace ds_event_test {

using namespace dltest;

namespace {

std::string key_press(int32_t target, int32_t window, int32_t key, int32_t state) {
  return R"({"class": 4, "type": "DsNkeyPress", "target": )" + std::to_string(target) + R"(, "values": [)" +
         std::to_string(window) + ", " + std::to_string(key) + ", " + std::to_string(state) + "]}\n";
}

std::string button_press(int32_t target) {
  return R"({"class": 4, "type": "DsNbuttonPress", "target": )" + std::to_string(target) +
         R"(, "values": [9, 3, 4, 100, 200, -1, 7]})" "\n";
}

std::string at(int32_t pid, const std::string& text) { return std::to_string(pid) + ":" + text; }

// Starts a process of a program that only logs "ran": its id.
int32_t start_runner(World& w, const std::string& name) {
  Prog g;
  g.say("ran");
  EXPECT_TRUE(w.add(name, g.done()));
  return w.start(name);
}

}  // namespace

// A key press reaches next.event as [4, window, key, 0, 0, 0, 0, state];
// an array of 4 elements gets only the first four.
TEST(DsEvents, KeyAndButtonPressIntoTheEventArray) {
  World w;
  Prog g;
  const int ev = g.larr("ev", 12), small = g.larr("small", 4);
  g.var(ev).say_call("next.event", 1).show(ev);
  g.var(small).say_call("next.event", 1).show(small);
  ASSERT_TRUE(w.add("okeys", g.done()));
  const int32_t pid = w.start("okeys");
  w.feed(key_press(w.group(pid), 7, 65, 0x800) + button_press(w.group(pid)));
  w.run();
  ASSERT_EQ(w.log.size(), 4u) << ::testing::PrintToString(w.log);
  EXPECT_TRUE(w.reports.empty()) << ::testing::PrintToString(w.reports);
  EXPECT_EQ(w.log[0], at(pid, "4"));
  EXPECT_EQ(w.log[1], at(pid, "[4 7 65 0 0 0 0 2048 0 0 0 0]"));
  EXPECT_EQ(w.log[2], at(pid, "1"));
  EXPECT_EQ(w.log[3], at(pid, "[1 9 3 4]"));
}

// With -dbgmulact every event next.event takes is traced with the process
// and the event type's name; peek.event and an untraced run write nothing.
TEST(DsEvents, TheMulactTraceNamesEachEventTaken) {
  static std::string traced;
  struct Case {
    uint32_t debug;
    bool lines;
  } cases[] = {{0x80, true}, {0, false}};
  for (const Case& c : cases) {
    World w;
    Prog g;
    const int ev = g.larr("ev", 12);
    g.var(ev).callp("peek.event", 1).var(ev).callp("next.event", 1).var(ev).callp("next.event", 1);
    ASSERT_TRUE(w.add("omulact", g.done()));
    const int32_t pid = w.start("omulact");
    w.feed(key_press(w.group(pid), 7, 65, 0) + button_press(w.group(pid)));
    const uint32_t debug = DEBUG_LEVEL;
    DEBUG_LEVEL = c.debug;
    traced.clear();
    kvs_set_ds_echo([](const char* text) { traced += text; });
    w.run();
    kvs_set_ds_echo(nullptr);
    DEBUG_LEVEL = debug;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = traced.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = traced.substr(at, end - at);
      if (line.find("next.event()") != std::string::npos) lines.push_back(line.substr(line.find("next.event()")));
    }
    const std::vector<std::string> expected =
        c.lines ? std::vector<std::string>{"next.event() " + std::to_string(pid) + " received event DsNkeyPress",
                                           "next.event() " + std::to_string(pid) + " received event DsNbuttonPress"}
                : std::vector<std::string>{};
    EXPECT_EQ(lines, expected) << traced;
  }
}

// A button press read into an array and sent back with send.event is the
// same record; send.event with one or three arguments, or a target below
// 1, gives 0.
TEST(DsEvents, SendEventRoundTripAndRefusals) {
  World w;
  Prog g;
  const int ev = g.larr("ev", 12), again = g.larr("again", 12), pg = g.lvar("pg");
  g.var(pg).num(0).call("get.pgrp", 1).a.op(OP_MOVE);
  g.var(ev).callp("next.event", 1);
  g.var(pg).var(ev).say_call("send.event", 2);
  g.var(again).callp("next.event", 1).show(ev).show(again);
  g.var(ev).say_call("send.event", 1);
  g.var(pg).var(ev).num(1).say_call("send.event", 3);
  g.num(0).var(ev).say_call("send.event", 2);
  g.say_call("pending.events", 0);
  ASSERT_TRUE(w.add("oround", g.done()));
  const int32_t pid = w.start("oround");
  const int32_t group = w.group(pid);
  w.feed(button_press(group));
  w.run();
  ASSERT_EQ(w.log.size(), 7u) << ::testing::PrintToString(w.log);
  EXPECT_EQ(w.log[0], at(pid, std::to_string(group)));
  EXPECT_EQ(w.log[1], at(pid, "[1 9 3 4 200 100 -1 7 0 0 0 0]"));
  EXPECT_EQ(w.log[2], w.log[1]);
  EXPECT_EQ(w.log[3], at(pid, "0"));
  EXPECT_EQ(w.log[4], at(pid, "0"));
  EXPECT_EQ(w.log[5], at(pid, "0"));
  EXPECT_EQ(w.log[6], at(pid, "0"));
}

// Two events of the process's own and one of its group: pending.events
// counts 3 and next.event takes the own ones first.
TEST(DsEvents, OwnQueueBeforeGroupQueue) {
  World w;
  Prog g;
  const int ev = g.larr("ev", 3), pg = g.lvar("pg");
  g.var(pg).call("t.pid", 0).a.op(OP_MOVE);
  g.say_call("pending.events", 0);  // reads the display input: the key press
  g.fill(ev, {16, 11}).var(pg).var(ev).callp("send.event", 2);
  g.fill(ev, {16, 12}).var(pg).var(ev).callp("send.event", 2);
  g.say_call("pending.events", 0);
  for (int k = 0; k < 3; ++k) g.var(ev).callp("next.event", 1).show(ev);
  g.say_call("pending.events", 0);
  ASSERT_TRUE(w.add("oqueues", g.done()));
  const int32_t pid = w.start("oqueues");
  w.feed(key_press(w.group(pid), 1, 66, 0));
  w.run();
  ASSERT_EQ(w.log.size(), 6u) << ::testing::PrintToString(w.log);
  EXPECT_EQ(w.log[0], at(pid, "1"));
  EXPECT_EQ(w.log[1], at(pid, "3"));
  EXPECT_EQ(w.log[2], at(pid, "[16 11 0]"));
  EXPECT_EQ(w.log[3], at(pid, "[16 12 0]"));
  EXPECT_EQ(w.log[4], at(pid, "[4 1 66]"));
  EXPECT_EQ(w.log[5], at(pid, "0"));
}

// Two processes of one group wait in next.event: one press is taken once;
// the taker then sends a key press to the group, which wakes the other.
TEST(DsEvents, GroupEventTakenOnceAndWaitersWoken) {
  World w;
  Prog c;
  const int cev = c.larr("ev", 3);
  c.var(cev).callp("next.event", 1).show(cev);
  ASSERT_TRUE(w.add("owaiter", c.done()));
  Prog g;
  const int ev = g.larr("ev", 3), pg = g.lvar("pg");
  g.var(pg).num(0).call("get.pgrp", 1).a.op(OP_MOVE);
  g.text("owaiter").callp("activate", 1);
  g.var(ev).callp("next.event", 1).show(ev);
  g.fill(ev, {4, 5, 90}).var(pg).var(ev).callp("send.event", 2);
  ASSERT_TRUE(w.add("otaker", g.done()));
  const int32_t pid = w.start("otaker");
  w.feed(button_press(w.group(pid)));
  w.run();
  ASSERT_EQ(w.log.size(), 2u) << ::testing::PrintToString(w.log);
  std::vector<std::string> got = w.log;
  std::sort(got.begin(), got.end());
  // Whichever took the press, the other got the key press: each once.
  const bool parent_first = w.log[0] == at(pid, "[1 9 3]");
  if (parent_first)
    EXPECT_EQ(w.log[1], at(pid + 1, "[4 5 90]"));
  else
    EXPECT_EQ(w.log[0], at(pid + 1, "[1 9 3]"));
}

// A child's end reaches a parent that asked for it as [19, 2, child];
// mask 0 switches it off again.
TEST(DsEvents, ChildEndAsProcessEvent) {
  World w;
  Prog c;
  c.say("child");
  ASSERT_TRUE(w.add("ochild", c.done()));
  Prog g;
  const int ev = g.larr("ev", 4);
  g.num(0).num(0x10000).callp("select.event.input", 2);
  g.text("ochild").callp("activate", 1);
  g.var(ev).say_call("next.event", 1).show(ev);
  g.num(0).num(0).callp("select.event.input", 2);
  g.text("ochild").callp("activate", 1);
  g.say_call("pending.events", 0);
  ASSERT_TRUE(w.add("oparent", g.done()));
  const int32_t pid = w.start("oparent");
  w.run();
  ASSERT_EQ(w.log.size(), 5u) << ::testing::PrintToString(w.log);
  EXPECT_EQ(w.log[0], at(pid + 1, "child"));
  EXPECT_EQ(w.log[1], at(pid, "19"));
  EXPECT_EQ(w.log[2], at(pid, "[19 2 " + std::to_string(pid + 1) + " 0]"));
}

// The debugger's group of its own: a new id that is no process's, read by
// the process only while its debugger is active (the process's own group
// keeps its events meanwhile); an event for it wakes the process blocked
// in its debugger; unlinked, it takes no more events and the process reads
// its own group again.
TEST(DsEvents, ADebuggersGroupOfItsOwn) {
  World w;
  const int32_t pid = start_runner(w, "odebugged");
  proces_header* p = get_process(pid);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ds_create_debugger_group(pid + 1000), 0);  // no such process
  const int32_t group = ds_create_debugger_group(pid);
  ASSERT_GT(group, 0);
  EXPECT_NE(group, p->pgrp);
  EXPECT_EQ(get_process(group), nullptr);
  EXPECT_NE(ds_get_pgrp(group), nullptr);

  DsEvent press{}, out{};
  press.type = 1;
  press.target = group;
  press.value[0] = 9;
  // Outside its debugger the process is not woken by it, nor reads it.
  make_blocking(p);
  EXPECT_EQ(ds_send_event(&press), group);
  EXPECT_EQ(p->state, PS_BLOCK);
  EXPECT_EQ(ds_pending_events(p), 0);
  p->ds_flags |= DS_PROC_DEBUGGER;
  EXPECT_EQ(ds_pending_events(p), 1);
  EXPECT_EQ(ds_send_event(&press), group);
  EXPECT_EQ(p->state, PS_RUN);
  ASSERT_EQ(ds_next_event(p, &out), 1);
  ASSERT_EQ(ds_next_event(p, &out), 1);
  EXPECT_EQ(out.target, group);
  EXPECT_EQ(out.value[0], 9);
  DsEvent own = press;
  own.target = p->pgrp;
  own.value[0] = 10;
  EXPECT_EQ(ds_send_event(&own), p->pgrp);
  EXPECT_EQ(ds_pending_events(p), 0);
  p->ds_flags &= ~static_cast<uint32_t>(DS_PROC_DEBUGGER);
  EXPECT_EQ(ds_pending_events(p), 1);

  ds_destroy_debugger_group(pid, group);
  EXPECT_EQ(ds_get_pgrp(group), nullptr);
  EXPECT_EQ(ds_send_event(&press), 0);
  p->ds_flags |= DS_PROC_DEBUGGER;
  ASSERT_EQ(ds_next_event(p, &out), 1);
  EXPECT_EQ(out.value[0], 10);
  p->ds_flags &= ~static_cast<uint32_t>(DS_PROC_DEBUGGER);
  w.run();
  EXPECT_EQ(w.log, std::vector<std::string>{at(pid, "ran")});
}

// A process ended by what is read while it waits for a reply (its reply
// came in the same read, then a signal ended it, as a key bound to "kill"
// may): the reply went with its slot, and the wait ends as a reply error
// instead of waiting for a reply that cannot come.
TEST(DsEvents, AProcessEndedWhileItWaitsForAReplyStopsWaiting) {
  World w;
  const int32_t pid = start_runner(w, "owaiter");
  const std::string p = std::to_string(pid);
  w.feed(R"({"class": 3, "type": "GetCWindow", "process": )" + p +
         R"(, "object": 20, "attrs": [["DsNrow", 3], ["DsNcolumn", 4]]})" "\n"
         R"({"class": 6, "kind": 1, "first": )" + p + R"(, "second": 0})" "\n");
  int32_t row = -1, column = -1;
  ds_get_row_column(pid, 20, &row, &column);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 0);
  proces_header* ended = get_process(pid);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->state, PS_TERM);
  w.run();
  EXPECT_EQ(get_process(pid), nullptr);
  EXPECT_EQ(w.log, std::vector<std::string>{});
}

}  // namespace ds_event_test
