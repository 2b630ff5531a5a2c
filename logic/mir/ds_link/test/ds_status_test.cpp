// Status fields: what a process's status built-ins send, and a process
// sharing a main window with another getting its texts back when it runs;
// the display-server name table and the current display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "logic/mir/ds_link/ds_connect.h"
#include "logic/mir/ds_link/ds_display.h"
#include "logic/mir/ds_link/ds_status.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "logic/mir/mir/forms/forms.h"
#include "logic/mir/mir/forms/test/frm_testkit.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "test/support/kse_test.h"

using namespace dltest;

namespace {

using Lines = std::vector<std::string>;

// The status-field requests among those sent.
Lines status_requests(World& w) {
  Lines out;
  for (const std::string& r : w.requests())
    if (r.rfind("SetStatusField", 0) == 0) out.push_back(r);
  return out;
}

// The installation's status texts 1 "Ready" and 2 "Busy".
void load_status_texts(const ksetest::Installation& inst) {
  ASSERT_TRUE(dbc_fixture::load(inst.root(), "/bin/ds_link_test"));
  ASSERT_TRUE(inst.write("lib/dtopt2", frmtest::formgen("options", R"({"lines": [
    {"letter": "l", "option": 1, "descr": "Ready"}, {"letter": "l", "option": 2, "descr": "Busy"}]})")));
  std::string file;
  ASSERT_EQ(read_from_dd('2', &file), 0) << file;
}

int32_t give_mwindow(int32_t pid, int32_t mw = 0) {
  if (mw == 0) mw = ds_create_mwindow(pid, World::group(pid), "status", 1, 0, nullptr);
  get_process(pid)->ds_mwindow = mw;
  return mw;
}

}  // namespace

// Field 6 and a status bar that is off change nothing; the same text twice
// is sent once; a number shows that status text; a text longer than 15
// columns is cut with the overflow marker.
TEST(DsStatus, WhatTheStatusBuiltInsSend) {
  ksetest::Installation inst;
  load_status_texts(inst);
  World w;
  w.serve("");
  Prog g;
  g.text("before on").callp("status.mess", 1);
  g.num(1).callp("status.on", 1);
  g.text("Hello").callp("status.mess", 1);
  g.text("Hello").callp("status.mess", 1);
  g.num(6).text("six").callp("status.field", 2);
  g.num(2).callp("status.mess", 1);
  g.num(4).text("a text of twenty bytes").callp("status.field", 2);
  g.num(0).callp("status.off", 1);
  g.text("after off").callp("status.mess", 1);
  ASSERT_TRUE(w.add("ostatus", g.done()));
  const int32_t pid = w.start("ostatus");
  const int32_t mw = give_mwindow(pid);
  w.requests();
  ds_server_is_running = 1;
  w.run();
  ds_server_is_running = 0;
  const std::string head = "SetStatusField " + std::to_string(pid) + " " + std::to_string(mw) + " ";
  EXPECT_EQ(status_requests(w), (Lines{head + "DsNfieldNumber=1 DsNstring=\"Hello\"",
                                       head + "DsNfieldNumber=1 DsNstring=\"Busy\"",
                                       head + "DsNfieldNumber=3 DsNstring=\"a text of twen>\""}));
  dbc_fixture::forget();
}

// Two processes of one main window: after the second ran and wrote its
// status, the first one's texts are shown again when the scheduler makes
// it run; a process whose status bar is off is left alone.
TEST(DsStatus, SharedMainWindowGetsItsTextsBack) {
  ksetest::Installation inst;
  load_status_texts(inst);
  World w;
  w.serve("");
  Prog idle;
  ASSERT_TRUE(w.add("oidle", idle.done()));
  const int32_t first = w.start("oidle", {}, 0), second = w.start("oidle", {}, 0), off = w.start("oidle", {}, 0);
  const int32_t mw = give_mwindow(first);
  give_mwindow(second, mw);
  give_mwindow(off, mw);
  proces_header* a = get_process(first);
  proces_header* b = get_process(second);
  ds_server_is_running = 1;
  for (proces_header* p : {a, b}) p->ds_status |= DS_STATUS_ON;
  ds_process_status(a, 2, "first", 0);
  ds_process_status(a, 4, "four", 0);
  ds_process_status(b, 2, "second", 0);
  status_requests(w);
  // The second one runs: its own texts (field 1 first, as it was empty).
  make_running(b);
  const std::string head_b = "SetStatusField " + std::to_string(second) + " " + std::to_string(mw) + " ";
  EXPECT_EQ(status_requests(w),
            (Lines{head_b + "DsNfieldNumber=0 DsNstring=\"oidle\"", head_b + "DsNfieldNumber=1 DsNstring=\"second\"",
                   head_b + "DsNfieldNumber=2 DsNstring=\"\"", head_b + "DsNfieldNumber=3 DsNstring=\"\"",
                   head_b + "DsNfieldNumber=4 DsNstring=\"\""}));
  EXPECT_FALSE(b->ds_status & DS_STATUS_RESTORE);
  // Running again without another writing: nothing.
  make_sleeping(b);
  make_running(b);
  EXPECT_EQ(status_requests(w), Lines{});
  // The first one gets its texts back; the process with its bar off sends nothing.
  make_running(get_process(off));
  make_running(a);
  ds_server_is_running = 0;
  const std::string head = "SetStatusField " + std::to_string(first) + " " + std::to_string(mw) + " ";
  EXPECT_EQ(status_requests(w),
            (Lines{head + "DsNfieldNumber=0 DsNstring=\"oidle\"", head + "DsNfieldNumber=1 DsNstring=\"first\"",
                   head + "DsNfieldNumber=2 DsNstring=\"\"", head + "DsNfieldNumber=3 DsNstring=\"four\"",
                   head + "DsNfieldNumber=4 DsNstring=\"\""}));
  for (int32_t pid : {first, second, off}) terminate_process(get_process(pid));
  dbc_fixture::forget();
}

// The display-server name table; the start-up data as far as the array
// holds; the current display and main window of the process.
TEST(DsDisplay, NameTableStartUpDataAndCurrentDisplay) {
  struct Row {
    const char* name;
    int server, connection;
  };
  for (const Row& r : {Row{"kx debug", 1, 0}, Row{"ka debug", 2, 0}, Row{"kx", 0, 0}, Row{"", 0, 0}}) {
    EXPECT_EQ(ds_server_type_of(r.name), r.server) << r.name;
    EXPECT_EQ(ds_connection_type_of(r.name), r.connection) << r.name;
  }
  EXPECT_EQ(ds_server_type_of(nullptr), 0);

  World w;
  Prog g;
  const int small = g.larr("small", 2), big = g.larr("big", 12);
  g.fill(big, std::vector<int32_t>(12, -7));
  g.var(small).say_call("get.display.data", 1);
  g.var(big).callp("get.display.data", 1);
  g.show(small).show(big);
  g.num(44).callp("change.display", 1);
  g.say_call("current.display", 0);
  g.num(55).callp("change.mwindow", 1);
  g.say_call("current.mwindow", 0);
  ASSERT_TRUE(w.add("odisplay", g.done()));
  const int32_t pid = w.start("odisplay");
  w.run();
  int32_t data[9] = {};
  const int type = dslink::ds_get_server_data(data, 9);
  std::string all;
  for (int32_t v : data) all += std::to_string(v) + " ";
  const std::string p = std::to_string(pid) + ":";
  EXPECT_EQ(w.log, (Lines{p + std::to_string(type), p + "[" + std::to_string(data[0]) + " " + std::to_string(data[1]) + "]",
                          p + "[" + all + "-7 -7 -7]", p + "44", p + "55"}));
}

// create.mwindow: the display named, else with flags 0x400 the current
// main window, else the current display; the process's group.
TEST(DsDisplay, CreateMwindowPutsItIntoTheCurrentMainWindowOrDisplay) {
  World w;
  w.serve("");
  Prog g;
  g.num(44).callp("change.display", 1);
  g.num(55).callp("change.mwindow", 1);
  g.text("inside").num(1).num(0x400).callp("create.mwindow", 3);
  g.text("on display").num(2).num(0x10).callp("create.mwindow", 3);
  g.text("named").num(1).num(0x400).num(66).callp("create.mwindow", 4);
  ASSERT_TRUE(w.add("omwindow", g.done()));
  const int32_t pid = w.start("omwindow");
  const std::string group = std::to_string(get_process(pid)->pgrp);
  w.requests();
  w.run();
  Lines created;
  for (const std::string& r : w.requests())
    if (r.rfind("CreateObject", 0) == 0) created.push_back(r.substr(r.find(" DsNiconic")));
  EXPECT_EQ(created, (Lines{" DsNiconic=0 DsNtitle=\"inside\" DsNmode=1 DsNflags=1024 DsNdisplay=55 DsNprocessGroup=" + group,
                            " DsNiconic=0 DsNtitle=\"on display\" DsNmode=2 DsNflags=16 DsNdisplay=44 DsNprocessGroup=" + group,
                            " DsNiconic=0 DsNtitle=\"named\" DsNmode=1 DsNflags=1024 DsNdisplay=66 DsNprocessGroup=" + group}));
}

// get.mwindow.size on a type-2 server: one argument takes only the flags,
// three take the sizes too, four store nothing.
TEST(DsDisplay, GetMwindowSizeStoresByItsArguments) {
  World w;
  ksetest::TempDir dir;
  std::string replies;
  for (int k = 0; k < 3; ++k) replies += R"({"attrs": [["DsNflags", 384], ["DsNwidth", 640], ["DsNheight", 480]]})" "\n";
  ASSERT_TRUE(ksetest::write_file(dir.file("replies"), replies));
  w.serve("--type 2 --replies " + dir.file("replies"));
  Prog g;
  const int f = g.lvar("f"), wd = g.lvar("wd"), ht = g.lvar("ht"), x = g.lvar("x");
  auto reset = [&] {
    g.var(f).num(0x80).a.op(OP_MOVE);
    g.var(wd).num(7).a.op(OP_MOVE);
    g.var(ht).num(7).a.op(OP_MOVE);
  };
  auto show = [&] { g.var(f).callp("t.log", 1).var(wd).callp("t.log", 1).var(ht).callp("t.log", 1); };
  reset();
  g.var(f).say_call("get.mwindow.size", 1);
  show();
  reset();
  g.var(f).var(wd).var(ht).var(x).callp("get.mwindow.size", 4);
  show();
  reset();
  g.var(f).var(wd).var(ht).callp("get.mwindow.size", 3);
  show();
  ASSERT_TRUE(w.add("osize", g.done()));
  const int32_t pid = w.start("osize");
  get_process(pid)->ds_mwindow = ds_create_mwindow(pid, World::group(pid), "size", 1, 0, nullptr);
  const int before = ds_get_server_type(), protocol = ds_get_server_protocol();
  ds_set_server_type(2, protocol);
  w.run();
  ds_set_server_type(before, protocol);
  const std::string p = std::to_string(pid) + ":";
  EXPECT_EQ(w.log, (Lines{p + "1", p + "384", p + "7", p + "7", p + "128", p + "7", p + "7", p + "384", p + "640",
                          p + "480"}));
}
