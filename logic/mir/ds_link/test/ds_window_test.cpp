// Main windows, windows, processes and user messages: each operation's
// request in both dialects as the test display server decodes it, the
// object ids, the size attributes, the queries and their replies, and
// where user messages go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "logic/lib/mb/vss_charset.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "test/support/kse_test.h"
#include "ui/lib/ds_1/ds.h"

namespace ds_window_test {

using namespace dltest;

namespace {

using Lines = std::vector<std::string>;

// The requests of `send` on a server of `type` (2 or 3).
Lines on_server(World& w, int type, const std::function<void()>& send) { return w.requests_of(type, send); }

// A cooperative query called again until it has its reply, as the
// interpreter runs the built-in again (a re-run sends nothing).
int again(const std::function<int()>& query) {
  int state = 0;
  for (int k = 0; k < 100000 && state == 0; ++k) {
    state = query();
    if (state == 0) DsSomeThingPending(-1);
  }
  return state;
}

struct Row {
  const char* operation;
  std::function<void()> send;
  Lines type2, other;
};

}  // namespace

// Every sender of a main window, a window or a process, on a type-2
// server and on a generic one.
TEST(DsWindow, RequestsOfEachOperationInBothDialects) {
  World w;
  w.serve("");
  const DsMwindowOptions placed{true, 10, 20, true, 0};
  const std::vector<Row> rows = {
      {"ds_create_mwindow, placed", [&] { ds_create_mwindow(3, 7, "Orders", 1, 2, &placed); },
       {"CreateMainWindow 3 11 DsNx=10 DsNy=20 DsNiconic=1 DsNtitle=\"Orders\" DsNmode=1 DsNflags=2 DsNdisplay=0 "
        "DsNprocessGroup=7"},
       {"CreateObject 3 12 DsNobjectType=2 DsNx=10 DsNy=20 DsNiconic=1 DsNtitle=\"Orders\" DsNmode=1 DsNflags=2 "
        "DsNdisplay=0 DsNprocessGroup=7"}},
      {"ds_create_mwindow, no options", [] { ds_create_mwindow(3, 3, "", 0, 0, nullptr); },
       {"CreateMainWindow 3 13 DsNiconic=0 DsNtitle=\"\" DsNmode=0 DsNflags=0 DsNdisplay=0 DsNprocessGroup=3"},
       {"CreateObject 3 14 DsNobjectType=2 DsNiconic=0 DsNtitle=\"\" DsNmode=0 DsNflags=0 DsNdisplay=0 "
        "DsNprocessGroup=3"}},
      {"ds_rebuild set", [] { ds_rebuild(3, 11, 1); },
       {"ChangeMainWindow 3 11 DsNtype=1 DsNattribute=1"}, {"ChangeObject 3 11 DsNsetState=13"}},
      {"ds_rebuild clear", [] { ds_rebuild(3, 11, 0); },
       {"ChangeMainWindow 3 11 DsNtype=1 DsNattribute=0"}, {"ChangeObject 3 11 DsNsetState=12"}},
      {"ds_grab_mwindow", [] { ds_grab_mwindow(3, 11, 9); },
       {"ChangeMainWindow 3 11 DsNtype=43 DsNprocessGroup=9"}, {"ChangeObject 3 11 DsNprocessGroup=9"}},
      {"ds_set_mwindow_mode", [] { ds_set_mwindow_mode(3, 11, 1, 4); },
       {"ChangeMainWindow 3 11 DsNtype=38 DsNmode=1 DsNflags=4"}, {"ChangeObject 3 11 DsNmode=1 DsNflags=4"}},
      {"ds_change_mwindow_title", [] { ds_change_mwindow_title(3, 11, "New"); },
       {"ChangeMainWindow 3 11 DsNtype=42 DsNtitle=\"New\""}, {"ChangeObject 3 11 DsNtitle=\"New\""}},
      {"ds_set_status_bar on", [] { ds_set_status_bar(3, 11, 1); }, {"ChangeMainWindow 3 11 DsNtype=44"}, {}},
      {"ds_set_status_bar off", [] { ds_set_status_bar(3, 11, 0); }, {"ChangeMainWindow 3 11 DsNtype=45"}, {}},
      {"ds_status_field", [] { ds_status_field(3, 11, 1, "Ready"); },
       {"SetStatusField 3 11 DsNfieldNumber=1 DsNstring=\"Ready\""},
       {"SetStatusField 3 11 DsNfieldNumber=1 DsNstring=\"Ready\""}},
      {"ds_map_window", [] { ds_map_window(3, 20); }, {"ChangeWindow 3 20 DsNtype=33"},
       {"ChangeObject 3 20 DsNsetState=1"}},
      {"ds_unmap_window", [] { ds_unmap_window(3, 20); }, {"ChangeWindow 3 20 DsNtype=34"},
       {"ChangeObject 3 20 DsNsetState=2"}},
      {"ds_make_first_window", [] { ds_make_first_window(3, 20); }, {"ChangeWindow 3 20 DsNtype=36"},
       {"ChangeObject 3 20 DsNsetState=4"}},
      {"ds_make_last_window", [] { ds_make_last_window(3, 20); }, {"ChangeWindow 3 20 DsNtype=35"},
       {"ChangeObject 3 20 DsNsetState=5"}},
      {"ds_refresh", [] { ds_refresh(3, 20); }, {"ChangeWindow 3 20 DsNtype=1"}, {"ChangeObject 3 20 DsNsetState=11"}},
      {"ds_set_wevent_mask", [] { ds_set_wevent_mask(3, 20, 0x18); },
       {"ChangeWindow 3 20 DsNtype=32 DsNinputMask=24"}, {"ChangeObject 3 20 DsNeventMask=24"}},
      {"ds_destroy_window", [] { ds_destroy_window(3, 20); }, {"DestroyWindow 3 20"}, {"DestroyObject 3 20"}},
      {"ds_inherit_object", [] { ds_inherit_object(3, 4, 20); }, {"LinkObject 3 20 DsNprocess=4"},
       {"LinkObject 3 20 DsNprocess=4"}},
      {"ds_link_cwindows", [] { ds_link_cwindows(3, 4); }, {"ChangeProcess 3 0 DsNtype=3 DsNprocess=4"},
       {"ChangeProcess 3 0 DsNtype=3 DsNprocess=4"}},
      {"ds_set_option_mask", [] { ds_set_option_mask(3, 1); }, {}, {}},
  };
  ds_reset_ids();
  for (const Row& row : rows) {
    EXPECT_EQ(on_server(w, 2, row.send), row.type2) << row.operation;
    EXPECT_EQ(on_server(w, 3, row.send), row.other) << row.operation;
  }
  proces_header* init = proc_init_process();
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(on_server(w, 3, [&] { ds_create_process(init, "init process"); }),
            (Lines{"CreateProcess " + std::to_string(init->pid) + " 0 DsNname=\"init process\" DsNinputMask=-1"}));
  // Without a running link a process's end is not announced.
  EXPECT_EQ(on_server(w, 3, [] { ds_destroy_process(3); }), Lines{});
  ds_server_is_running = 1;
  EXPECT_EQ(on_server(w, 2, [] { ds_destroy_process(3); }), Lines{"DestroyProcess 3 0"});
  ds_server_is_running = 0;
}

// Ids of the link count from 11; a process's own from 11 too; an unknown
// process gets one of the link's.
TEST(DsWindow, ObjectIds) {
  World w;
  ds_reset_ids();
  EXPECT_EQ(DsAllocID(), 11);
  EXPECT_EQ(DsAllocID(), 12);
  EXPECT_EQ(DsAllocID(), 13);
  const int32_t init = proc_init_process()->pid;
  EXPECT_EQ(DsAllocPID(init), 11);
  EXPECT_EQ(DsAllocPID(init), 12);
  EXPECT_EQ(DsAllocPID(9999), 14);
}

// The size attributes of the generic dialect: first matching flag by mode.
TEST(DsWindow, SizeAttributesByModeAndFlags) {
  struct Case {
    int32_t mode, flags;
    int width, height;
  };
  const Case cases[] = {
      {1, 0xA0, DsNcolumns, 0},       {1, 0x20, DsNmaxColumns, 0}, {1, 0x08 | 0x10, DsNminColumns, DsNminRows},
      {1, 0x140, 0, DsNrows},         {0, 0x80, DsNwidth, 0},      {2, 0x28, DsNmaxWidth, 0},
      {0, 0x48, DsNminWidth, DsNmaxHeight}, {3, 0x110, 0, DsNheight}, {1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ds_width_attribute(c.mode, c.flags), c.width) << c.mode << " " << c.flags;
    EXPECT_EQ(ds_height_attribute(c.mode, c.flags), c.height) << c.mode << " " << c.flags;
  }
  World w;
  EXPECT_EQ(on_server(w, 2, [] { ds_set_mwindow_size(0, 11, 0xA0, 80, 25); }),
            (Lines{"ChangeMainWindow 0 11 DsNtype=25 DsNflags=160 DsNwidth=80 DsNheight=25"}));
}

// Field 1 of the status bar goes as 3 in a right-to-left locale.
TEST(DsWindow, StatusFieldInRightToLeftLocale) {
  World w;
  // The locale in force, made right-to-left for the test.
  auto* locale = const_cast<VssLocale*>(VSSget_locale());
  const auto saved = locale->flags;
  locale->flags |= VSS_LOC_BIDI;
  const Lines sent = on_server(w, 3, [] {
    ds_status_field(3, 11, 1, "a");
    ds_status_field(3, 11, 3, "c");
  });
  locale->flags = saved;
  EXPECT_EQ(sent, (Lines{"SetStatusField 3 11 DsNfieldNumber=3 DsNstring=\"a\"",
                         "SetStatusField 3 11 DsNfieldNumber=1 DsNstring=\"c\""}));
}

// Queries: their requests and what is read of the replies; a reply error
// fails them. A live test server answers from a script, one reply a query.
TEST(DsWindow, QueriesAndTheirReplies) {
  World w;
  ksetest::TempDir dir;
  const char* names[] = {"DsNmode",    "DsNflags",   "DsNbackground", "DsNprocessGroup", "DsNrows",     "DsNcolumns",
                         "DsNminRows", "DsNminColumns", "DsNmaxRows", "DsNmaxColumns",  "DsNwidth",    "DsNheight",
                         "DsNminWidth", "DsNminHeight", "DsNmaxWidth", "DsNmaxHeight",  "DsNdisplay"};
  std::string seventeen = R"({"attrs": [)", expected17 = "GetObject 0 11";
  for (int k = 0; k < 17; ++k) {
    seventeen += std::string(k ? ", " : "") + "[\"" + names[k] + "\", " + std::to_string(100 + k) + "]";
    expected17 += std::string(" ") + names[k] + "=0";
  }
  seventeen += "]}";
  const std::string script = std::string(R"({"attrs": [["DsNobject", 31]]})") + "\n" +
                             R"({"attrs": [["DsNwindow", 32]]})" "\n"
                             R"({"attrs": [["DsNmode", 1], ["DsNflags", 6]]})" "\n"
                             R"({"attrs": [["DsNmode", 1]]})" "\n"
                             R"({"attrs": [["DsNcolumns", 80], ["DsNrows", 25], ["DsNflags", 384], ["DsNmode", 1]]})" "\n"
                             R"({"attrs": [["DsNwidth", 640], ["DsNheight", 480], ["DsNflags", 0]]})" "\n" +
                             seventeen + "\n" +
                             R"({"attrs": [["DsNlongArray", [5, 6, 7]]]})" "\n"
                             R"({"attrs": [["DsNobjectType", 3]]})" "\n"
                             R"({"attrs": [["DsNparent", 11], ["DsNobjectType", 3], ["DsNrow", 2], ["DsNcolumn", 4], )"
                             R"(["DsNrows", 10], ["DsNcolumns", 40], ["DsNbackground", 1], ["DsNeventMask", 8]]})" "\n"
                             R"({"attrs": [["DsNobjectType", 13]]})" "\n"
                             R"({"attrs": [["DsNdata", "ab\ncd"], ["DsNrows", 2], ["DsNcolumns", 2]]})" "\n"
                             R"({"error": true})" "\n"
                             R"({"error": true})" "\n"
                             R"({"attrs": [["DsNmode", 1]]})" "\n"
                             R"({"error": true})" "\n";
  ksetest::write_file(dir.path() + "/replies", script);
  w.serve("--replies " + dir.path() + "/replies");
  int32_t out = 0, mode = 0, flags = 0x180, width = 0, height = 0, count = 0;
  const int32_t* values = nullptr;

  EXPECT_EQ(on_server(w, 2, [&] { EXPECT_EQ(again([&] { return ds_current_window(0, 11, &out); }), 1); }),
            Lines{"GetMainWindow 0 11 DsNtype=21"});
  EXPECT_EQ(out, 31);
  EXPECT_EQ(on_server(w, 3, [&] { EXPECT_EQ(again([&] { return ds_current_window(0, 11, &out); }), 1); }),
            Lines{"GetObject 0 11 DsNwindow=0"});
  EXPECT_EQ(out, 32);
  EXPECT_EQ(on_server(w, 3, [&] { EXPECT_EQ(again([&] { return ds_get_mwindow_mode(0, 11, &mode, &flags); }), 1); }),
            Lines{"GetObject 0 11 DsNmode=0 DsNflags=0"});
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(flags, 6);

  // The size of a generic server: mode first, then the chosen attributes.
  flags = 0x180;
  EXPECT_EQ(on_server(w, 3, [&] { EXPECT_EQ(ds_get_wait_mwindow_size(0, 11, &flags, &width, &height), 0); }),
            (Lines{"GetObject 0 11 DsNmode=0", "GetObject 0 11 DsNcolumns=0 DsNrows=0 DsNflags=0 DsNmode=0"}));
  EXPECT_EQ(width, 80);
  EXPECT_EQ(height, 25);
  EXPECT_EQ(on_server(w, 2, [&] { EXPECT_EQ(ds_get_wait_mwindow_size(0, 11, &flags, &width, &height), 0); }),
            Lines{"GetMainWindow 0 11 DsNtype=30 DsNflags=384"});
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(flags, 0);

  // Attributes: the 17 of a generic server in their order; the long array
  // of a type-2 server.
  EXPECT_EQ(on_server(w, 3, [&] { EXPECT_EQ(again([&] { return ds_get_mwindow_attributes(0, 11, &count, &values); }), 1); }),
            Lines{expected17});
  ASSERT_EQ(count, 17);
  EXPECT_EQ(values[0], 100);
  EXPECT_EQ(values[16], 116);
  EXPECT_EQ(on_server(w, 2, [&] { EXPECT_EQ(again([&] { return ds_get_window_attributes(0, 20, &count, &values); }), 1); }),
            Lines{"GetWindow 0 20 DsNtype=46"});
  ASSERT_EQ(count, 3);
  EXPECT_EQ(values[2], 7);
  // A window of a generic server: its class first; a character window
  // answers rows and columns, no border.
  EXPECT_EQ(on_server(w, 3, [&] { EXPECT_EQ(again([&] { return ds_get_window_attributes(0, 20, &count, &values); }), 1); }),
            (Lines{"GetObject 0 20 DsNobjectType=0",
                   "GetObject 0 20 DsNparent=0 DsNobjectType=0 DsNrow=0 DsNcolumn=0 DsNrows=0 DsNcolumns=0 "
                   "DsNbackground=0 DsNeventMask=0"}));
  EXPECT_EQ(std::vector<int32_t>(values, values + 8), (std::vector<int32_t>{11, 4, 2, 40, 10, 0, 1, 8}));
  // A class that is no window fails without a second request.
  EXPECT_EQ(on_server(w, 3, [&] { EXPECT_EQ(again([&] { return ds_get_window_attributes(0, 20, &count, &values); }), DS_NOT_A_WINDOW); }),
            Lines{"GetObject 0 20 DsNobjectType=0"});

  // The dump: its data copied; a reply error gives nothing.
  char* data = nullptr;
  int32_t rows = 0, columns = 0;
  EXPECT_EQ(on_server(w, 3, [&] { EXPECT_TRUE(ds_dump_window(0, 11, 11, 100, &data, &rows, &columns)); }),
            Lines{"GetObject 0 11 DsNdata=hex: DsNwindow=11 DsNsize=100"});
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "ab\ncd");
  EXPECT_EQ(rows, 2);
  std::free(data);
  EXPECT_EQ(on_server(w, 2, [&] { EXPECT_FALSE(ds_dump_window(0, 11, 11, 100, &data, &rows, &columns)); }),
            Lines{"GetMainWindow 0 11 DsNtype=23 DsNobject=11 DsNsize=100"});
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(rows + columns, 0);
  EXPECT_EQ(on_server(w, 2, [&] { EXPECT_EQ(ds_get_mwindow_unit(0, 11), -1); }),
            Lines{"GetMainWindow 0 11 DsNtype=39"});

  // Flags 0xA0 in mode 1 on a generic server: the mode is asked, then
  // DsNcolumns alone goes; without an answer to the mode nothing is sent.
  EXPECT_EQ(on_server(w, 3, [] { ds_set_mwindow_size(0, 11, 0xA0, 80, 25); }),
            (Lines{"GetObject 0 11 DsNmode=0", "ChangeObject 0 11 DsNcolumns=80"}));
  EXPECT_EQ(on_server(w, 3, [] { ds_set_mwindow_size(0, 11, 0xA0, 80, 25); }), (Lines{"GetObject 0 11 DsNmode=0"}));
}

// User messages: "%" doubled outside multibyte sequences, sent to the
// display while the link runs; without it on standard error and in the
// log; with the dump switch also with the kind's prefix.
TEST(DsWindow, UserMessages) {
  World w;
  ds_server_is_running = 1;
  EXPECT_EQ(on_server(w, 3, [] { ds_send_message(4, 1, "%d%% done", 50); }),
            Lines{"SendMessage 4 0 DsNtype=1 DsNstring=\"50%% done\""});
  // A multibyte sequence keeps its bytes, a "%" among them too.
  const std::string sent = [&] {
    w.sent();
    const size_t before = w.sent().size();
    ds_send_message(4, 1, "%s", "\x9b%ab%");
    return w.sent().substr(before);
  }();
  EXPECT_NE(sent.find(std::string("\x9b%ab%%", 6) + '\0'), std::string::npos);
  w.requests();
  ds_server_is_running = 0;

  // Tests keep the log on standard error.
  testing::internal::CaptureStderr();
  ds_send_message(4, 3, "disk %s full", "/tmp");
  dump_ds_message_to_stderr = 1;
  ds_send_message(4, 3, "again");
  dump_ds_message_to_stderr = 0;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.requests(), Lines{});
  EXPECT_NE(err.find("disk /tmp full\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Log_mesg: disk /tmp full (process 4)"), std::string::npos) << err;
  EXPECT_NE(err.find("DS ERROR:       again\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Log_mesg: again"), std::string::npos) << err;
  EXPECT_EQ(err.find("DS ERROR:       disk"), std::string::npos) << err;
}

namespace {

int t_warn(int) {
  ds_send_message(cpu.proc->pid, 2, "careful");
  ds_send_message(cpu.proc->pid, 1, "plain");
  return 5;
}
const ExecBuiltin kWarn[] = {{"t.warn", t_warn}};

}  // namespace

// A warning while a built-in runs names the function and object it runs
// in; a plain message does not.
TEST(DsWindow, WarningNamesTheLocation) {
  World w;
  exec_register_table(kWarn);
  Prog g;
  g.callp("t.warn", 0);
  ASSERT_TRUE(w.add("owarn", g.done()));
  const int32_t pid = w.start("owarn");
  w.requests();
  ds_server_is_running = 1;
  w.run();
  ds_server_is_running = 0;
  const std::string p = std::to_string(pid);
  EXPECT_EQ(w.requests(), (Lines{"SendMessage " + p + " 0 DsNtype=2 DsNstring=\"careful (main() in object owarn)\"",
                                 "SendMessage " + p + " 0 DsNtype=1 DsNstring=\"plain\"", "DestroyProcess " + p + " 0"}));
}

// Windows of processes while the link runs: the init process's window and
// timer, a child announced and inheriting its parent's windows, the first
// process taking the init window over with a group of its own.
TEST(DsWindow, WindowsOfProcesses) {
  World w;
  w.serve("");
  proces_header* init = proc_init_process();
  const std::string i = std::to_string(init->pid);
  ds_reset_ids();
  ds_server_is_running = 1;
  EXPECT_EQ(w.requests_of(3, [&] { ds_init_process_window(init); }),
            Lines{"CreateObject " + i + " 11 DsNobjectType=2 DsNiconic=0 DsNtitle=\"init process\" DsNmode=1 DsNflags=1 "
                  "DsNdisplay=0 DsNprocessGroup=" + std::to_string(init->pgrp)});
  EXPECT_EQ(init->ds_mwindow, 11);
  init->ds_cwindow = 12;
  ASSERT_TRUE(w.add("ofirst", event_waiter(1)));
  w.load();
  proces_header* first = nullptr;
  const Lines started = w.requests_of(3, [&] { first = exec_process("ofirst", PROC_RUNNING); });
  ASSERT_NE(first, nullptr);
  const std::string f = std::to_string(first->pid);
  EXPECT_EQ(started, (Lines{"CreateProcess " + f + " 0 DsNname=\"ofirst\" DsNinputMask=-1",
                            "LinkObject " + i + " 11 DsNprocess=" + f, "LinkObject " + i + " 12 DsNprocess=" + f}));
  EXPECT_EQ(first->ds_mwindow, 11);
  EXPECT_EQ(first->ds_cwindow, 12);
  EXPECT_EQ(w.requests_of(3, [&] { ds_take_over_init_window(first); }),
            (Lines{"ChangeObject " + f + " 11 DsNtitle=\"ofirst\"", "DestroyObject " + i + " 11",
                   "ChangeObject " + f + " 11 DsNprocessGroup=" + f}));
  EXPECT_EQ(init->ds_mwindow, 0);
  EXPECT_EQ(first->pgrp, first->pid);
  init->ds_cwindow = 0;
  // Its end is announced.
  w.feed(R"({"class": 4, "type": "DsNkeyPress", "target": )" + f + R"(, "values": [0, 65, 0]})" "\n");
  w.run();
  const Lines ended = w.requests();
  ds_server_is_running = 0;
  EXPECT_NE(std::find(ended.begin(), ended.end(), "DestroyProcess " + f + " 0"), ended.end())
      << ::testing::PrintToString(ended);
}

}  // namespace ds_window_test
