// Button bars, menus and menu files, compressed form text and resize
// events: the senders' requests as the test server decodes them, the
// menu-file loader on fixture files, the bar built-ins.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "logic/mir/ds_link/ds_bar.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/ds_window_int.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "test/support/kse_test.h"
#include "ui/lib/ds_1/ds.h"

using namespace dltest;

namespace {

using Lines = std::vector<std::string>;

// Drives the bar and menu senders, directly or through small programs run by the test machine, and
// compares the requests that reach a test server with expected text lines. Each test makes its own
// World, starts serving and, where object ids matter, resets them so that the first new object is
// 11. sent_by runs one callable and returns the lines it caused, while the built-in tests collect
// theirs with World::requests after the program has run. The init process's record and the menu
// timeout are shared state that tests set up and put back.
Lines sent_by(World& w, const std::function<void()>& send) { return w.requests_of(0, send); }

}  // namespace

// One table row per sender call. The rows form a sequence rather than independent cases: later
// ones use the ids, the current menu and the remembered bar menu left by earlier ones, so a row
// cannot be moved or dropped alone.
TEST(DsBar, RequestsOfEachSender) {
  World w;
  w.serve("");
  // The expected ids count from here: the bar takes 11 and the four menus 12 to 15. Item ids such
  // as 40 or 3 come from the caller and use up none.
  ds_reset_ids();
  proces_header* init = proc_init_process();
  const int32_t pid = init->pid;
  const std::string p = std::to_string(pid);
  // The main window that the pop-up row falls back on when it passes parent 0.
  init->ds_mwindow = 5;
  // Must be 0, or the first pull-down would go under a bar menu instead of the current menu.
  init->ds_bar_menu = 0;
  init->ds_menu = 0;
  struct Row {
    std::function<void()> send;
    Lines lines;
  };
  // The lambdas only run in the loop below, one after the other, so what they change in the init
  // process's record is seen by the rows after them and not while the table is built.
  const std::vector<Row> rows = {
      {[&] { EXPECT_EQ(ds_create_bar(pid, 5, 2), 11); }, {"CreateObject " + p + " 11 DsNobjectType=25 DsNparent=5 DsNattribute=2"}},
      {[&] { ds_change_bar_attr(pid, 11, 3); }, {"ChangeObject " + p + " 11 DsNattribute=3"}},
      {[&] { ds_create_bar_button(pid, 11, 40, "Save", 1); },
       {"CreateSubObject " + p + " 40 DsNparent=11 DsNobjectType=26 DsNname=\"Save\" DsNattribute=1 DsNreturnValue=40"}},
      {[&] { ds_change_bar_item_attr(pid, 11, 40, 0); }, {"ChangeSubObject " + p + " 40 DsNparent=11 DsNattribute=0"}},
      {[&] { ds_destroy_bar_item(pid, 11, 40); }, {"DestroySubObject " + p + " 40 DsNparent=11"}},
      {[&] { ds_destroy_bar(pid, 11); }, {"DestroyObject " + p + " 11"}},
      // A pull-down before any bar menu goes under the current menu; a
      // pop-up under the main window; a bar menu is remembered.
      {[&] {
         // Set inside the row, so that it holds when the menu is made. The kind passed is not
         // always the object type sent: 7 goes out as type 8 and 1 as type 7, while 6 stays 6.
         init->ds_menu = 77;
         ds_create_menu(pid, 0, 7);
       },
       {"CreateObject " + p + " 12 DsNobjectType=8 DsNparent=77"}},
      {[&] { ds_create_menu(pid, 0, 1); }, {"CreateObject " + p + " 13 DsNobjectType=7 DsNparent=5"}},
      {[&] { ds_create_menu(pid, 9, 6); }, {"CreateObject " + p + " 14 DsNobjectType=6 DsNparent=9"}},
      {[&] { ds_create_menu(pid, 0, 7); }, {"CreateObject " + p + " 15 DsNobjectType=8 DsNparent=14"}},
      {[&] { ds_change_menu_attribute(pid, 15, 4); }, {"ChangeObject " + p + " 15 DsNattribute=4"}},
      {[&] { ds_set_menu(pid, 5, 14); }, {"ChangeObject " + p + " 5 DsNbarMenu=14"}},
      {[&] { ds_popup_menu(pid, 13, 5, 10, 20); },
       {"ChangeObject " + p + " 13 DsNwindow=5", "ChangeObject " + p + " 13 DsNx=10 DsNy=20",
        "ChangeObject " + p + " 13 DsNsetState=1"}},
      {[&] { EXPECT_EQ(ds_create_menu_button(pid, 15, 3, 2, "Open", "O", 0), 3); },
       {"CreateSubObject " + p + " 3 DsNparent=15 DsNobjectType=14 DsNreturnValue=3 DsNname=\"Open\" DsNattribute=0 "
        "DsNmnemonic=\"O\""}},
      {[&] { EXPECT_EQ(ds_create_cascade_button(pid, 14, 1, 0, "File", 15, "F", 0), 1); },
       {"CreateSubObject " + p + " 1 DsNparent=14 DsNobjectType=9 DsNname=\"File\" DsNattribute=0 DsNsubMenu=15 "
        "DsNmnemonic=\"F\""}},
      {[&] { ds_change_menu_item_name(pid, 15, 3, "Close"); }, {"ChangeSubObject " + p + " 3 DsNparent=15 DsNname=\"Close\""}},
      {[&] { ds_change_menu_item_menu(pid, 14, 1, 13); }, {"ChangeSubObject " + p + " 1 DsNparent=14 DsNsubMenu=13"}},
      {[&] { ds_change_menu_item_attribute(pid, 15, 3, 1); }, {"ChangeSubObject " + p + " 3 DsNparent=15 DsNattribute=1"}},
      {[&] { ds_destroy_menu_item(pid, 15, 3); }, {"DestroySubObject " + p + " 3 DsNparent=15"}},
      {[&] { ds_destroy_menu(pid, 15); }, {"DestroyObject " + p + " 15"}},
  };
  // A mismatch names its row and the loop goes on; if an early row creates one object too few or
  // too many, the ids of the later rows shift as well.
  for (size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(sent_by(w, rows[k].send), rows[k].lines) << "row " << k;
  // Still the menu made with kind 6: the pull-down created after it and destroyed again did not
  // replace it.
  EXPECT_EQ(init->ds_bar_menu, 14);
  init->ds_bar_menu = init->ds_menu = init->ds_mwindow = 0;
}

// Menu files: lines before "menu" build nothing; "popup" makes a pull-down
// and its cascade button; "menuitem" a button in the last pull-down; the
// mnemonic defaults to the label's first character; a missing file is an
// error message and 0.
TEST(DsBar, MenuFiles) {
  // The loader reads below the root directory that set_kse names, so the test points it at a
  // temporary one and puts the old root back at the end.
  World w;
  ksetest::TempDir root;
  const std::string before = get_kse();
  set_kse(root.path().c_str());
  // The file's name carries the language, while ds_load_menu is called with plain "mtest" and has
  // to add it.
  const std::string name = std::string("mtest") + al_base_res().language;
  // The fixture mixes the cases: an entry ahead of the menu line, a blank line, keywords in other
  // letter case (MENU, Popup), a separator, and entries with and without a mnemonic as third
  // field.
  ksetest::write_file(root.file("lib/" + name),
                      "# the test menu\n"
                      "popup Early,9\n"
                      "\n"
                      "MENU\n"
                      "popup File,1,F\n"
                      "menuitem Open,2\n"
                      "menuitem Save as,3,a\n"
                      "separator x,4\n"
                      "Popup Edit,5\n"
                      "menuitem Cut\\tnow,6\n");
  w.serve("");
  ds_reset_ids();
  proces_header* init = proc_init_process();
  const std::string p = std::to_string(init->pid);
  init->ds_bar_menu = 0;
  int32_t bar = 0;
  // Parent 8 is given outright, so the main window plays no part here.
  const Lines lines = sent_by(w, [&] { bar = ds_load_menu(init->pid, 8, "mtest"); });
  // The result is the id of the bar menu itself, the first object created; the pull-downs follow
  // as 12 and 13.
  EXPECT_EQ(bar, 11);
  // The number after a label becomes the item id: "Open,2" is item 2 of pull-down 12. Each
  // pull-down is created before its cascade button, because the button names it in DsNsubMenu.
  // "Save as,3,a" keeps its own mnemonic a, "Edit,5" gets E, and neither Early (9) nor the
  // separator (4) leaves a request.
  EXPECT_EQ(lines,
            (Lines{"CreateObject " + p + " 11 DsNobjectType=6 DsNparent=8",
                   "CreateObject " + p + " 12 DsNobjectType=8 DsNparent=11",
                   "CreateSubObject " + p + " 1 DsNparent=11 DsNobjectType=9 DsNname=\"File\" DsNattribute=0 DsNsubMenu=12 DsNmnemonic=\"F\"",
                   "CreateSubObject " + p + " 2 DsNparent=12 DsNobjectType=14 DsNreturnValue=2 DsNname=\"Open\" DsNattribute=0 DsNmnemonic=\"O\"",
                   "CreateSubObject " + p + " 3 DsNparent=12 DsNobjectType=14 DsNreturnValue=3 DsNname=\"Save as\" DsNattribute=0 DsNmnemonic=\"a\"",
                   "CreateObject " + p + " 13 DsNobjectType=8 DsNparent=11",
                   "CreateSubObject " + p + " 5 DsNparent=11 DsNobjectType=9 DsNname=\"Edit\" DsNattribute=0 DsNsubMenu=13 DsNmnemonic=\"E\"",
                   "CreateSubObject " + p + " 6 DsNparent=13 DsNobjectType=14 DsNreturnValue=6 DsNname=\"Cut\\tnow\" DsNattribute=0 DsNmnemonic=\"C\""}));
  // Without the "menu" line nothing is built.
  ksetest::write_file(root.file("lib/" + name), "popup File,1\nmenuitem Open,2\n");
  // The bar menu is created by the menu line too, so without it the id stays 0 and not even an
  // empty bar goes out.
  EXPECT_EQ(sent_by(w, [&] { EXPECT_EQ(ds_load_menu(init->pid, 8, "mtest"), 0); }), Lines{});
  // A missing file.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ds_load_menu(init->pid, 8, "nomenu"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Only a part of the message is looked for: the failed open and the path below the temporary
  // root.
  EXPECT_NE(err.find("Open on " + root.path() + "/lib/nomenu"), std::string::npos) << err;
  init->ds_bar_menu = 0;
  // Undoes set_kse, since the temporary directory does not outlast this test.
  set_kse(before.c_str());
}

// Compressed form text: records printed with PrintString, the attribute
// shifted by 8 bits; a zero length at once prints nothing; the older
// layout is only skipped.
TEST(DsBar, CompressedFormText) {
  World w;
  w.serve("");
  // The explicit length 10 keeps the zero bytes that would otherwise end the string. The record is
  // x 2, y 3, attribute 1, length 2 and the text "hi"; the four zeros are a record of length 0,
  // which ends the list, so "rest" must not be printed.
  const std::string block = std::string("\x02\x03\x01\x02hi\x00\x00\x00\x00", 10) + "rest";
  AlStream* s = sopenFixedByteArray(const_cast<char*>(block.data()), static_cast<int32_t>(block.size()), "r");
  ASSERT_NE(s, nullptr);
  // The attribute byte 1 arrives as 1 << 8 = 256. The 3 and 20 passed to ds_decompress are the two
  // numbers that follow PrintString.
  EXPECT_EQ(sent_by(w, [&] { ds_decompress(s, 3, 20); }),
            Lines{"PrintString 3 20 DsNx=2 DsNy=3 DsNattribute=256 DsNstring=\"hi\""});
  sclose(s);
  // The end record comes first, so there is nothing to print.
  const std::string empty("\x00\x00\x00\x00", 4);
  s = sopenFixedByteArray(const_cast<char*>(empty.data()), 4, "r");
  EXPECT_EQ(sent_by(w, [&] { ds_decompress(s, 3, 20); }), Lines{});
  sclose(s);
  // This layout has five bytes before the text instead of four. With the two characters and the
  // four closing zeros that makes 11 bytes, and X is the first byte behind them.
  const std::string old = std::string("\x01\x01\x00\x02\x07hi\x00\x00\x00\x00", 11) + "X";
  s = sopenFixedByteArray(const_cast<char*>(old.data()), static_cast<int32_t>(old.size()), "r");
  ds_decompress_skip(s);
  char c = 0;
  // Shows that the skip consumed the record and its end exactly: one byte too few would read a 0
  // here, one too many would find nothing left.
  EXPECT_EQ(sread_blok(&c, 1, s), 1);
  EXPECT_EQ(c, 'X');
  sclose(s);
}

// The size of a resize event for its window; another window gives 0 and
// a report.
TEST(DsBar, ResizeEventSize) {
  World w;
  // The getters read the library's current event, so the test fills that event in place instead of
  // sending one.
  DsEvent* e = DsGetCurrentEvent(0);
  ASSERT_NE(e, nullptr);
  *e = DsEvent{};
  // A resize event has type 6 and holds the window, the width and the height in its first three
  // values.
  e->type = 6;
  e->value[0] = 20;
  e->value[1] = 640;
  e->value[2] = 480;
  EXPECT_EQ(ds_get_width(0, 20), 640);
  EXPECT_EQ(ds_get_height(0, 20), 480);
  // Cleared so that the count below covers only the call for the wrong window.
  w.reports.clear();
  EXPECT_EQ(ds_get_width(0, 21), 0);
  ASSERT_EQ(w.reports.size(), 1u);
  EXPECT_NE(w.reports[0].find("wrong event type or window"), std::string::npos);
  // The window still matches here, so the 0 comes from the event type alone: both have to fit.
  e->type = 4;
  EXPECT_EQ(ds_get_height(0, 20), 0);
}

// The bar built-ins: create.bar.button answers its item; current.bar
// follows change.bar; the test server shows the bar and its button.
TEST(DsBar, BarBuiltins) {
  // Runs the built-ins from a program, so the arguments and results pass through the machine's
  // stack and variables instead of direct calls.
  World w;
  ksetest::TempDir dir;
  w.serve("--snapshots " + dir.path());
  Prog g;
  const int bar = g.lvar("bar");
  // Stores the result of create.bar(5, 0) in the variable bar, which the later calls use as the
  // bar's id.
  g.var(bar).num(5).num(0).call("create.bar", 2).a.op(OP_MOVE);
  g.var(bar).callp("change.bar", 1);
  g.say_call("current.bar", 0);
  g.var(bar).num(42).num(0).text("Print").num(1).say_call("create.bar.button", 5);
  ASSERT_TRUE(w.add("obar", g.done()));
  // Has to come before the program runs, for its bar to get id 11.
  ds_reset_ids();
  const int32_t pid = w.start("obar");
  w.run();
  // One log entry for each say_call: current.bar gives 11 and create.bar.button the item id 42 it
  // was passed.
  EXPECT_EQ(w.log, (Lines{std::to_string(pid) + ":11", std::to_string(pid) + ":42"}));
  const std::string p = std::to_string(pid);
  // Just two requests: change.bar and current.bar work on the machine's own state and send
  // nothing.
  EXPECT_EQ(w.requests(), (Lines{"CreateObject " + p + " 11 DsNobjectType=25 DsNparent=5 DsNattribute=0",
                                 "CreateSubObject " + p + " 42 DsNparent=11 DsNobjectType=26 DsNname=\"Print\" "
                                 "DsNattribute=1 DsNreturnValue=42"}));
  // The server's snapshot lists the bar with its button.
  const int32_t mw = ds_create_mwindow(pid, 0, "bars", 1, 1, nullptr);
  // Serving ends before the snapshot file is read, so that the server has written it.
  w.end_serving();
  const std::string text = ksetest::read_file(dir.file("mwindow-" + std::to_string(mw) + ".txt"));
  // Objects are listed as id:type with their items in brackets, so bar 11 of type 25 holds item 42
  // of type 26, named Print.
  EXPECT_NE(text.find("\nobjects: 11:25[42:26:Print]\n"), std::string::npos) << text;
}

// The cascade menu of an item: asked once however often it is polled; a
// reply error gives 0 and a new poll asks again.
TEST(DsBar, CascadeMenuAskedOnce) {
  World w;
  ksetest::TempDir dir;
  // One reply per line, used in order: the first answers the first question with submenu 33, the
  // second is the error for the repeated one.
  ksetest::write_file(dir.file("replies"), "{\"attrs\": [[\"DsNsubMenu\", 33]]}\n{\"error\": true}\n");
  w.serve("--replies " + dir.file("replies"));
  ds_set_menu_timeout(3);
  proces_header* init = proc_init_process();
  int32_t sub = 0;
  int state = 0;
  const Lines asked = sent_by(w, [&] {
    // The bound turns a reply that never comes into a failed expectation instead of an endless
    // loop. State 0 means still waiting in this first round, since a good reply gives 1.
    for (int k = 0; k < 100000 && state == 0; ++k) {
      state = ds_get_cascade_menu(0, 14, 2, &sub);
      if (state == 0) DsSomeThingPending(-1);
    }
  });
  EXPECT_EQ(state, 1);
  EXPECT_EQ(sub, 33);
  // A single line however many polls it took: a poll made while the request is outstanding must
  // not send it again.
  EXPECT_EQ(asked, Lines{"GetSubObject 0 2 DsNparent=14 DsNsubMenu=0"});
  // A marker that the call does not return here. It is needed because 0 now has two meanings,
  // still waiting and reply error.
  state = -5;
  const Lines again = sent_by(w, [&] {
    for (int k = 0; k < 100000 && state == -5; ++k) {
      const int r = ds_get_cascade_menu(0, 14, 2, &sub);
      // The waiting-for-input flag tells the two zeros apart: while it is set the reply is still
      // due, and once it is clear the returned value is final.
      if (!(init->ds_flags & DS_PROC_WAIT_INPUT)) state = r;  // no longer waiting
      else DsSomeThingPending(-1);
    }
  });
  EXPECT_EQ(state, 0);
  // The same question goes out a second time, so the finished first wait left nothing behind that
  // would hold it back.
  EXPECT_EQ(again, Lines{"GetSubObject 0 2 DsNparent=14 DsNsubMenu=0"});
  ds_set_menu_timeout(1);
}

// The graphical-menu built-ins: the menus go under the main window; a
// button's mnemonic is its label's first character unless given; popup.menu
// answers its menu; current.menu follows change.menu; get.cascade.menu
// waits for its reply by running again and asks once. Without a main
// window create.menu and load.menu give 0 and send nothing.
TEST(DsBar, MenuBuiltins) {
  // Two programs: the first calls the menu built-ins with main window 5, the second runs without a
  // main window.
  World w;
  ksetest::TempDir dir;
  ksetest::write_file(dir.file("replies"), "{\"attrs\": [[\"DsNsubMenu\", 33]]}\n");
  w.serve("--replies " + dir.file("replies"));
  ds_set_menu_timeout(0);
  Prog g;
  g.num(6).num(0).say_call("create.menu", 2);
  g.num(11).callp("set.menu", 1);
  g.num(11).callp("refresh.bar.menu", 1);
  g.num(11).num(3).num(0).text("Open").num(0).say_call("create.menu.button", 5);
  // Six arguments include a mnemonic, here "a" for Save; the five-argument call above leaves it
  // out and gets O from Open. The cascade buttons below do the same with six and seven.
  g.num(11).num(4).num(0).text("Save").text("a").num(2).say_call("create.menu.button", 6);
  g.num(11).num(1).num(0).text("File").num(12).num(1).say_call("create.cascade.button", 6);
  g.num(11).num(2).num(0).text("Edit").num(12).text("d").num(0).say_call("create.cascade.button", 7);
  g.num(11).num(5).num(10).num(20).say_call("popup.menu", 4);
  g.num(77).callp("change.menu", 1);
  g.say_call("current.menu", 0);
  g.num(11).num(4).callp("change.menu.attr", 2);
  g.num(11).num(3).text("Close").callp("change.menu.item.name", 3);
  g.num(11).num(1).num(13).callp("change.cascade.menu", 3);
  g.num(11).num(3).num(1).callp("change.menu.item.attr", 3);
  // The only call in the program that needs a reply. The canned one gives 33, and the calls after
  // it must not run before it is there.
  g.num(11).num(1).say_call("get.cascade.menu", 2);
  g.num(11).num(3).callp("destroy.menu.item", 2);
  g.num(11).callp("destroy.menu", 1);
  ASSERT_TRUE(w.add("omenu", g.done()));
  Prog none;
  none.num(1).num(0).say_call("create.menu", 2);
  none.text("mtest").say_call("load.menu", 1);
  none.num(11).callp("set.menu", 1);
  ASSERT_TRUE(w.add("onomenu", none.done()));
  ds_reset_ids();
  const int32_t pid = w.start("omenu");
  // The process has its record only once it is started, and the program reads the main window when
  // it runs, so the field is set between start and run.
  ds_process_record(pid)->ds_mwindow = 5;
  ds_process_record(pid)->ds_bar_menu = 0;
  w.run();
  const std::string p = std::to_string(pid);
  // One entry for each say_call in program order: the menu 11, buttons 3 and 4, cascade buttons 1
  // and 2, popup.menu's menu 11, the current menu 77 and the cascade menu 33.
  EXPECT_EQ(w.log, (Lines{p + ":11", p + ":3", p + ":4", p + ":1", p + ":2", p + ":11", p + ":77", p + ":33"}));
  // set.menu and refresh.bar.menu send the same line, hence the pair, and popup.menu sends three.
  // change.menu sends none, and get.cascade.menu shows up once although it runs again while
  // waiting.
  EXPECT_EQ(w.requests(),
            (Lines{"CreateObject " + p + " 11 DsNobjectType=6 DsNparent=5",
                   "ChangeObject " + p + " 5 DsNbarMenu=11",
                   "ChangeObject " + p + " 5 DsNbarMenu=11",
                   "CreateSubObject " + p + " 3 DsNparent=11 DsNobjectType=14 DsNreturnValue=3 DsNname=\"Open\" "
                   "DsNattribute=0 DsNmnemonic=\"O\"",
                   "CreateSubObject " + p + " 4 DsNparent=11 DsNobjectType=14 DsNreturnValue=4 DsNname=\"Save\" "
                   "DsNattribute=2 DsNmnemonic=\"a\"",
                   "CreateSubObject " + p + " 1 DsNparent=11 DsNobjectType=9 DsNname=\"File\" DsNattribute=1 "
                   "DsNsubMenu=12 DsNmnemonic=\"F\"",
                   "CreateSubObject " + p + " 2 DsNparent=11 DsNobjectType=9 DsNname=\"Edit\" DsNattribute=0 "
                   "DsNsubMenu=12 DsNmnemonic=\"d\"",
                   "ChangeObject " + p + " 11 DsNwindow=5", "ChangeObject " + p + " 11 DsNx=10 DsNy=20",
                   "ChangeObject " + p + " 11 DsNsetState=1",
                   "ChangeObject " + p + " 11 DsNattribute=4",
                   "ChangeSubObject " + p + " 3 DsNparent=11 DsNname=\"Close\"",
                   "ChangeSubObject " + p + " 1 DsNparent=11 DsNsubMenu=13",
                   "ChangeSubObject " + p + " 3 DsNparent=11 DsNattribute=1",
                   "GetSubObject " + p + " 1 DsNparent=11 DsNsubMenu=0",
                   "DestroySubObject " + p + " 3 DsNparent=11",
                   "DestroyObject " + p + " 11"}));
  // The log still holds the first program's entries, which the comparison below must not see.
  w.log.clear();
  const int32_t other = w.start("onomenu");
  // No main window, so neither create.menu nor load.menu has a parent for its menu.
  ds_process_record(other)->ds_mwindow = 0;
  w.run();
  const std::string o = std::to_string(other);
  EXPECT_EQ(w.log, (Lines{o + ":0", o + ":0"}));
  // set.menu(11) is silent as well: the main window would be the target of its request.
  EXPECT_EQ(w.requests(), Lines{});
  // Puts the timeout back to 1, the value CascadeMenuAskedOnce also leaves behind.
  ds_set_menu_timeout(1);
}
