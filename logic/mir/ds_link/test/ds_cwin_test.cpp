// Character windows: the senders' requests as the test server decodes
// them, the character-window built-ins against the test server's screen
// (current window rules, cursor queries sent once, key input, the screen
// dump and the snapshot of a box with a text in it).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logic/mir/ds_link/ds_cwin.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "test/support/kse_test.h"
#include "ui/lib/ds_1/ds.h"

using namespace dltest;

namespace {

using Lines = std::vector<std::string>;

// The requests of `send` on a server of `type` (2 or 3).
Lines on_server(World& w, int type, const std::function<void()>& send) { return w.requests_of(type, send); }

// Log entries carry the process id in front, so process 7 logging "A" gives "7:A", and a test that
// runs two processes can tell their lines apart.
std::string at(int32_t pid, const std::string& text) { return std::to_string(pid) + ":" + text; }

// A main window on the server for the process, its current main window.
int32_t give_mwindow(int32_t pid) {
  // The main window is an object on the server and takes the next free id, so calling this right
  // after ds_reset_ids gives it 11 and the program's first window 12.
  const int32_t mw = ds_create_mwindow(pid, World::group(pid), "screen", 1, 0, nullptr);
  // The process must hold the id as well: when the current window is deleted, the query for its
  // successor is addressed to this main window.
  get_process(pid)->ds_mwindow = mw;
  return mw;
}

}  // namespace

// Every sender's request (the generic dialect; refresh differs by type).
TEST(DsCwin, RequestsOfEachSender) {
  // The ids are reset once and the rows share one world, so the three creating rows have to stay
  // first and in this order: they are given 11, 12 and 13. The later rows name 12 and 13 as plain
  // arguments and take no new id.
  World w;
  w.serve("");
  ds_reset_ids();
  struct Row {
    std::function<void()> send;
    Lines lines;
  };
  const std::vector<Row> rows = {
      {[] { ds_newwin(3, 11, 2, 1, 40, 10, 7, 0); },
       {"CreateCWindow 3 11 DsNtype=1 DsNparent=11 DsNcolumn=2 DsNrow=1 DsNcolumns=40 DsNrows=10 DsNforeground=7 "
        "DsNbackground=0"}},
      {[] { ds_subwin(3, 11, 12, 2, 1, 40, 10); },
       {"CreateCWindow 3 12 DsNtype=2 DsNparent=11 DsNcontext=12 DsNcolumn=2 DsNrow=1 DsNcolumns=40 DsNrows=10 "
        "DsNborderWidth=0"}},
      {[] { ds_framewin(3, 11, 12, 2, 1, 40, 10, 5, 6); },
       {"CreateCWindow 3 13 DsNtype=3 DsNparent=11 DsNcontext=12 DsNcolumn=2 DsNrow=1 DsNcolumns=40 DsNrows=10 "
        "DsNborderWidth=0 DsNx=5 DsNy=6"}},
      {[] { ds_cl_screen(3, 12, 1, 2, 3, 4); }, {"ChangeCWindow 3 12 DsNtype=2 DsNrow=1 DsNcolumn=2 DsNrows=3 DsNcolumns=4"}},
      {[] { ds_set_foreground(3, 12, 4); }, {"ChangeCWindow 3 12 DsNtype=5 DsNforeground=4"}},
      {[] { ds_set_background(3, 12, 1); }, {"ChangeCWindow 3 12 DsNtype=6 DsNbackground=1"}},
      {[] { ds_off_cursor(3, 12); }, {"ChangeCWindow 3 12 DsNtype=7"}},
      {[] { ds_on_cursor(3, 12); }, {"ChangeCWindow 3 12 DsNtype=8"}},
      {[] { ds_wmove(3, 12, 4, 5); }, {"ChangeCWindow 3 12 DsNtype=9 DsNrow=4 DsNcolumn=5"}},
      {[] { ds_beep(3, 12); }, {"ChangeCWindow 3 12 DsNtype=10"}},
      {[] { ds_wtab(3, 12, 8); }, {"ChangeCWindow 3 12 DsNtype=12 DsNcolumn=8"}},
      {[] { ds_wclrtoeol(3, 12); }, {"ChangeCWindow 3 12 DsNtype=13"}},
      {[] { ds_wattron(3, 12, 2); }, {"ChangeCWindow 3 12 DsNtype=14 DsNattribute=2"}},
      {[] { ds_wattroff(3, 12, 2); }, {"ChangeCWindow 3 12 DsNtype=15 DsNattribute=2"}},
      {[] { ds_wattrset(3, 12, 2); }, {"ChangeCWindow 3 12 DsNtype=16 DsNattribute=2"}},
      {[] { ds_cf_on(3, 12, 2); }, {"ChangeCWindow 3 12 DsNtype=17 DsNattribute=2"}},
      {[] { ds_wclrtobot(3, 12); }, {"ChangeCWindow 3 12 DsNtype=19"}},
      {[] { ds_cf_on_from_to(3, 12, 1, 2, 3, 4); },
       {"ChangeCWindow 3 12 DsNtype=20 DsNrow=1 DsNcolumn=2 DsNcolumns=3 DsNmode=1 DsNattribute=4"}},
      {[] { ds_cf_off_from_to(3, 12, 1, 2, 3, 4); },
       {"ChangeCWindow 3 12 DsNtype=20 DsNrow=1 DsNcolumn=2 DsNcolumns=3 DsNmode=2 DsNattribute=4"}},
      {[] { ds_switch_attribute(3, 12, 1, 2, 3, 4); },
       {"ChangeCWindow 3 12 DsNtype=20 DsNrow=1 DsNcolumn=2 DsNcolumns=3 DsNmode=3 DsNattribute=4"}},
      {[] { ds_woverlay(3, 12, 13); }, {"ChangeCWindow 3 12 DsNtype=22 DsNobject=13"}},
      {[] { ds_move_window(3, 12, 1, 2); }, {"ChangeCWindow 3 12 DsNtype=24 DsNrow=1 DsNcolumn=2"}},
      {[] { ds_resize_window(3, 12, 5, 6); }, {"ChangeCWindow 3 12 DsNtype=25 DsNrows=5 DsNcolumns=6"}},
      {[] { ds_scroll_on(3, 12); }, {"ChangeCWindow 3 12 DsNtype=26"}},
      {[] { ds_scroll_off(3, 12); }, {"ChangeCWindow 3 12 DsNtype=27"}},
      {[] { ds_cursor_shape(3, 12, 2); }, {"ChangeCWindow 3 12 DsNtype=47 DsNmode=2"}},
      {[] { ds_waddstr(3, 12, "ab"); }, {"PrintPrimitive 3 12 DsNdata=hex:6162"}},
      {[] { ds_waddch(3, 12, 'c'); }, {"PrintPrimitive 3 12 DsNdata=hex:63"}},
      {[] { ds_wprintw(3, 12, "%d-%s", 7, "x"); }, {"PrintPrimitive 3 12 DsNdata=hex:372d78"}},
      {[] { ds_print_string(3, 12, 1, 2, 3, "s"); },
       {"PrintString 3 12 DsNx=1 DsNy=2 DsNattribute=3 DsNstring=\"s\""}},
      {[] { ds_draw_line(3, 12, 1, 2, 3, 1, 0); },
       {"DrawCPrim 3 12 DsNtype=2 DsNx=1 DsNy=2 DsNwidth=3 DsNheight=1 DsNattribute=0"}},
      {[] { ds_box(3, 12, 0, 0, 4, 3, 1); },
       {"DrawCPrim 3 12 DsNtype=5 DsNx=0 DsNy=0 DsNwidth=4 DsNheight=3 DsNattribute=1"}},
      {[] { ds_runtime_box(3, 12, 9, 1); }, {"DrawCPrim 3 12 DsNtype=20 DsNcodeFeature=9 DsNattribute=1"}},
      {[] { ds_print_aux(3, 11, "pr", 2, 1); },
       {"PrintAux 3 11 DsNtype=2 DsNstring=\"pr\" DsNsize=2 DsNmode=1"}},
      {[] { ds_close_aux(3, 11); }, {"PrintAux 3 11 DsNtype=3"}},
      {[] { ds_wrefresh(3, 12, 1); }, {"ChangeObject 3 12 DsNsetState=11"}},
      {[] { ds_wrefresh(3, 12, 37); }, {"ChangeObject 3 12 DsNsetState=3"}},
      {[] {
         // The flags outlive a single request, so the row puts them back to 0 when done. While
         // 0x10 is set, a refresh with 1 sends state 11 and then a second request with state 6,
         // but a refresh with 37 still sends state 3 alone.
         ds_set_server_flags(0x10);
         ds_wrefresh(3, 12, 1);
         ds_wrefresh(3, 12, 37);
         ds_set_server_flags(0);
       },
       {"ChangeObject 3 12 DsNsetState=11", "ChangeObject 3 12 DsNsetState=6", "ChangeObject 3 12 DsNsetState=3"}},
  };
  // The table is run as server type 3, with the row number in the failure text because the rows
  // have no names of their own.
  for (size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(on_server(w, 3, rows[k].send), rows[k].lines) << "row " << k;
  // Type 2 gets a different request class for the same call: the 37 travels unchanged as DsNtype,
  // where type 3 was sent state 3.
  EXPECT_EQ(on_server(w, 2, [] { ds_wrefresh(3, 12, 37); }), Lines{"ChangeWindow 3 12 DsNtype=37"});
  // Runs of any length; printf text within 5,120 bytes.
  EXPECT_EQ(on_server(w, 3, [] { ds_wnaddch(3, 12, ' ', 600); }),
            Lines{"PrintPrimitive 3 12 DsNdata=hex:" + std::string(1200, '0').replace(0, 1200, [] {
                    // A blank is byte 0x20, so 600 of them make 1,200 hex digits. This string
                    // takes the place of all the zeros, and the run has to arrive as one request,
                    // not split.
                    std::string h;
                    for (int k = 0; k < 600; ++k) h += "20";
                    return h;
                  }())});
  // A run of length zero sends no request at all, not an empty one.
  EXPECT_EQ(on_server(w, 3, [] { ds_wnaddch(3, 12, 'x', 0); }), Lines{});
  // 6,000 characters exceed the formatting limit. The text is cut, not refused, and still goes out
  // as one request.
  const Lines long_text = on_server(w, 3, [] { ds_wprintw(3, 12, "%s", std::string(6000, 'a').c_str()); });
  ASSERT_EQ(long_text.size(), 1u);
  // 5,119 characters remain, one byte of the 5,120 going to the terminator. At two hex digits
  // each, that is 10,238 digits after the fixed prefix.
  EXPECT_EQ(long_text[0].size(), std::string("PrintPrimitive 3 12 DsNdata=hex:").size() + 2 * 5119);
}

// Creating a window makes it current; deleting the current one makes the
// main window's current window (as the server tells) current again.
TEST(DsCwin, CurrentWindowRules) {
  World w;
  w.serve("");
  Prog g;
  const int a = g.lvar("a"), b = g.lvar("b"), c = g.lvar("c");
  // The target variable goes on the stack first, then the four arguments; the call leaves its
  // result on top and OP_MOVE stores it. The arguments are rows, columns, row and column, so this
  // window has 5 rows of 20 columns at the upper left corner.
  g.var(a).num(5).num(20).num(1).num(1).call("new.window", 4).a.op(OP_MOVE);
  g.var(b).num(3).num(10).num(2).num(2).call("new.window", 4).a.op(OP_MOVE);
  g.say_call("current.window", 0);
  // Window b is current here, so the client has to ask the server which window follows it.
  g.var(b).callp("del.window", 1);
  g.say_call("current.window", 0);
  g.var(c).num(2).num(2).num(4).num(4).call("new.window", 4).a.op(OP_MOVE);
  g.var(a).callp("del.window", 1);  // not the current one: nothing asked
  g.say_call("current.window", 0);
  g.var(c).callp("change.window", 1);
  ASSERT_TRUE(w.add("ocur", g.done()));
  const int32_t pid = w.start("ocur");
  // The reset has to come before the main window is made and before the program runs. The main
  // window then gets 11 and a, b and c get 12, 13 and 14, the numbers the log is compared with.
  ds_reset_ids();
  give_mwindow(pid);
  w.run();
  // 13 is b just after its creation, 12 is a after b was deleted, and 14 is c, which stays current
  // when a is deleted.
  EXPECT_EQ(w.log, (Lines{at(pid, "13"), at(pid, "12"), at(pid, "14")}));
  const Lines sent = w.requests();
  int asked = 0;
  // The comparison adds 1 for a line that begins with the query and 0 otherwise. Deleting b
  // accounts for the one query; a second would mean that deleting a, which was not current, had
  // asked too.
  for (const std::string& line : sent) asked += line.rfind("GetObject " + std::to_string(pid) + " 11 DsNwindow=0", 0) == 0;
  EXPECT_EQ(asked, 1) << ::testing::PrintToString(sent);
}

// get.row asks once however often the built-in runs; the cursor counts
// from 1; window.size answers through the variables.
TEST(DsCwin, CursorAndSizeQueriesSendOnce) {
  World w;
  w.serve("");
  Prog g;
  const int win = g.lvar("win"), cols = g.lvar("cols"), rows = g.lvar("rows");
  g.var(win).num(5).num(20).num(1).num(1).call("new.window", 4).a.op(OP_MOVE);
  // Three characters written from column 1 leave the cursor in row 1 at column 4, which is what
  // the two queries below must report.
  g.text("abc").callp("#output", 1);
  g.say_call("get.row", 0);
  g.say_call("get.col", 0);
  // The columns come first here, the reverse of new.window, so the log shows 20 before 5.
  g.var(cols).var(rows).callp("window.size", 2);
  g.var(cols).callp("t.log", 1);
  g.var(rows).callp("t.log", 1);
  ASSERT_TRUE(w.add("orow", g.done()));
  const int32_t pid = w.start("orow");
  give_mwindow(pid);
  w.run();
  EXPECT_EQ(w.log, (Lines{at(pid, "1"), at(pid, "4"), at(pid, "20"), at(pid, "5")}));
  int row_queries = 0;
  // Row and column are both asked for with type 11, so the two built-ins share this count. A
  // built-in that sent its query again when run again would push it above 2.
  for (const std::string& line : w.requests()) row_queries += line.find("GetCWindow") == 0 && line.find("DsNtype=11") != std::string::npos;
  EXPECT_EQ(row_queries, 2);  // get.row and get.col, one each
}

// keyin$(99) returns at once with no key queued; a queued key press is
// taken (other events dropped) and mapped; codes above 256 that are no
// multibyte code give the empty text.
TEST(DsCwin, KeyInput) {
  // No test server is started in this test; the input events are fed by hand.
  World w;
  Prog first;
  const int win = first.lvar("win");
  first.var(win).num(5).num(20).num(1).num(1).call("new.window", 4).a.op(OP_MOVE);
  first.num(99).say_call("keyin$", 1);
  // This line reaches the log only if the call before it did not wait for a key.
  first.say("after");
  ASSERT_TRUE(w.add("okey99", first.done()));
  const int32_t pid = w.start("okey99");
  w.run();
  EXPECT_EQ(w.log, (Lines{at(pid, ""), at(pid, "after")}));

  Prog g;
  const int win2 = g.lvar("win");
  g.var(win2).num(5).num(20).num(1).num(1).call("new.window", 4).a.op(OP_MOVE);
  // Three reads match the three key presses fed below. The button press comes first in the queue
  // and must be passed over without using up a read.
  g.say_call("keyin$", 0);
  g.say_call("keyin$", 0);
  g.say_call("keyin$", 0);
  ASSERT_TRUE(w.add("okey", g.done()));
  const int32_t second = w.start("okey");
  // Events are addressed to the process's group, so the program has to be started before the feed
  // can be written.
  const std::string group = std::to_string(World::group(second));
  // The second of the three values is the key code: 65 is returned as "A", 514 is mapped to a
  // backspace, and 700 has no text and gives the empty string.
  w.feed(R"({"class": 4, "type": "DsNbuttonPress", "target": )" + group + "}\n" +
         R"({"class": 4, "type": "DsNkeyPress", "target": )" + group + R"(, "values": [0, 65, 0]})" "\n" +
         R"({"class": 4, "type": "DsNkeyPress", "target": )" + group + R"(, "values": [0, 514, 0]})" "\n" +
         R"({"class": 4, "type": "DsNkeyPress", "target": )" + group + R"(, "values": [0, 700, 0]})" "\n");
  w.requests();
  w.run();
  // The log still holds the two entries of the first program, so they are expected again in front
  // of the three keys.
  EXPECT_EQ(w.log, (Lines{at(pid, ""), at(pid, "after"), at(second, "A"), at(second, "\b"), at(second, "")}));
  // The cursor shown and hidden around each key.
  int shown = 0, hidden = 0;
  // Type 8 turns the cursor on and type 7 turns it off, as in the sender table above. Three of
  // each means one pair for each key read and none for the dropped button press.
  for (const std::string& line : w.requests()) {
    shown += line.find("ChangeCWindow") == 0 && line.find("DsNtype=8") != std::string::npos;
    hidden += line.find("ChangeCWindow") == 0 && line.find("DsNtype=7") != std::string::npos;
  }
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(hidden, 3);
}

namespace {

// Being a built-in, this runs inside the program, so the dump is taken while the process and its
// windows still exist.
int t_logall(int) {
  log_all_processes();
  return 5;
}
const ExecBuiltin kLogAll[] = {{"t.logall", t_logall}};

}  // namespace

// The log's form of a dump: line-drawing codes, graphic mode, escapes,
// newlines and the end at a NUL.
TEST(DsCwin, ScreenDumpPrintingRules) {
  struct Case {
    std::string in, out;
  };
  // Corners and crossings become "+", edges "-" and "|", and 0x84 to 0x87 become dots. The blank
  // between 0x8c and 0x8b prints as "#", while those two codes print nothing. An escape takes the
  // byte after it along, so the "A" (0x41) vanishes. 0x01 and 0x9b are dropped but 0xa0 is kept.
  // The last case gives its length explicitly, since a plain literal would end at the zero byte
  // and never hold "cd".
  const Case cases[] = {
      {"\x80\x88\x81\n\x89 \x89\n\x82\x88\x83", "+-+\n| |\n+-+"},
      {"\x84\x85\x86\x87\x8a", "....+"},
      {"a \x8c \x8b b", "a # b"},
      {"x\x1b\x41y", "xy"},
      {"a\n\nb\n\rc", "a\nbc"},  // a carriage return prints nothing
      {"ab\x01\x9b\xa0z", "ab\xa0z"},
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(ds_print_screen_dump(c.in.c_str()), c.out) << ::testing::PrintToString(c.in);
}

// A box and "Hello" at row 2, column 3: in the server's text snapshot, in
// dump.screen, and the snapshot's PNG opens.
TEST(DsCwin, BoxAndTextOnTheScreen) {
  World w;
  ksetest::TempDir dir;
  w.serve("--snapshots " + dir.path());
  Prog g;
  // The dump needs 25 rows of 80 columns plus a newline each, 2,025 bytes in all, so 2,100 leaves
  // room for it.
  const int outer = g.lvar("outer"), inner = g.lvar("inner"), dump = g.p.string_var("dump", 2100), n = g.lvar("n");
  g.vars.push_back(dump);
  g.var(outer).num(6).num(20).num(1).num(1).call("new.window", 4).a.op(OP_MOVE);
  // Unlike new.window, box takes the width before the height: 20 and 6 trace the full edge of the
  // window of 6 rows and 20 columns.
  g.num(1).num(1).num(20).num(6).num(0).callp("box", 5);
  // One row of five columns holds "Hello" exactly. Starting at column 3, it leaves the border in
  // column 1 and a blank in column 2 untouched.
  g.var(inner).num(1).num(5).num(2).num(3).call("new.window", 4).a.op(OP_MOVE);
  g.text("Hello").callp("#output", 1);
  g.var(n).var(dump).call("dump.screen", 1).a.op(OP_MOVE);
  g.var(n).callp("t.log", 1);
  g.var(dump).callp("t.log", 1);
  g.callp("t.logall", 0);
  ASSERT_TRUE(w.add("obox", g.done()));
  // The program calls t.logall, so the table has to be registered before the run.
  exec_register_table(kLogAll);
  const int32_t pid = w.start("obox");
  // The id is kept because the snapshot files are named after it.
  const int32_t mw = give_mwindow(pid);
  // No handshake takes place in this test, so the flag that ds_init_server would set is set by
  // hand and cleared again after the run, since it is global.
  ds_server_is_running = 1;
  testing::internal::CaptureStderr();
  w.run();
  const std::string err = testing::internal::GetCapturedStderr();
  ds_server_is_running = 0;
  // Serving ends before the snapshot files are read below.
  w.end_serving();
  // The process dump draws the screen with "+", "-" and "|".
  const size_t start = err.find("**** S T A R T  Screen dump: ****");
  // The later searches begin at this position, so they cannot match text from before the screen
  // dump; without the heading they would have no valid start.
  ASSERT_NE(start, std::string::npos) << err;
  // The box is 20 columns wide, two corners and 18 dashes, and each screen row follows a colon in
  // the dump.
  EXPECT_NE(err.find(":+" + std::string(18, '-') + "+", start), std::string::npos) << err;
  EXPECT_NE(err.find(":| Hello            |", start), std::string::npos) << err;
  ASSERT_EQ(w.log.size(), 2u);
  EXPECT_EQ(w.log[0], at(pid, "25"));
  // The dump: rows ended by newlines, line-drawing codes for the box.
  const std::string dumped = w.log[1].substr(at(pid, "").size());
  const std::string row0 = dumped.substr(0, dumped.find('\n'));
  EXPECT_EQ(row0.substr(0, 20), "\x80" + std::string(18, '\x88') + "\x81");
  // A row takes 80 bytes and its newline one more, so the second row starts at offset 81. Its
  // right border is the 20th column, index 19.
  const std::string row1 = dumped.substr(81, 80);
  EXPECT_EQ(row1.substr(0, 8), std::string("\x89") + " Hello ");
  EXPECT_EQ(row1[19], '\x89');

  bool ok = false;
  const std::string text = ksetest::read_file(dir.path() + "/mwindow-" + std::to_string(mw) + ".txt", &ok);
  ASSERT_TRUE(ok);
  // The text snapshot holds real line-drawing characters. Each takes several bytes in UTF-8, so
  // the edge is joined in a loop; the string constructor can repeat only a single byte.
  EXPECT_NE(text.find("\nscreen:\n\u250c" + [] {
              std::string s;
              for (int k = 0; k < 18; ++k) s += "\u2500";
              return s;
            }() + "\u2510"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\u2502 Hello            \u2502"), std::string::npos) << text;
  // The image is checked by Pillow, which the Python interpreter used here must have. verify
  // raises an error on a broken file, which gives a nonzero status, and the printed format
  // confirms that it is a PNG whatever its name says.
  ksetest::RunResult png = ksetest::run_shell(python_interpreter() + " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                              "im.verify(); print(im.format)' " + dir.path() + "/mwindow-" + std::to_string(mw) + ".png");
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(png.out, "PNG\n");
}
