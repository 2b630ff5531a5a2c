// Displays, keyboards, main-window modes, sizes and attributes, window
// attributes, dialogs and pixmaps: the requests the built-ins send as the
// test display server decodes them, what they make of the replies, and the
// pixmap built-ins against images another GIF codec wrote and reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logic/mir/ds_link/ds_display.h"
#include "logic/mir/ds_link/ds_window.h"
#include "logic/mir/ds_link/test/ds_requests.h"
#include "logic/mir/mir/builtins/bi_mb.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "ui/lib/ds_1/ds.h"

namespace ds_display_test {

using namespace dltest;

namespace {

// Emits the variable, the value and then OP_MOVE, which stores the one in the other. The cases use
// it to give a variable a known value before a call that is expected to leave it alone.
void assign(Prog& g, int var, int32_t value) {
  g.var(var).num(value);
  g.a.op(OP_MOVE);
}

// A reply (class 3) or reply error (class 5) to a request of the process.
std::string reply(const std::string& type, int object, const std::string& attrs) {
  // The {P} stands where the process id belongs, because the id is not known while the tables of
  // cases are built. attrs is pasted in as raw JSON, so a reply without attributes passes "[]",
  // not an empty string.
  return R"({"class": 3, "type": ")" + type + R"(", "process": {P}, "object": )" + std::to_string(object) +
         R"(, "attrs": )" + attrs + "}\n";
}
std::string reply_error(const std::string& type, int object) {
  return R"({"class": 5, "type": ")" + type + R"(", "process": {P}, "object": )" + std::to_string(object) + "}\n";
}

// The case run on a server of the type, the type in force before again.
void run_on(int type, const RequestCase& c) {
  // The server type is global, so a case that left it changed would switch the dialect of the
  // tests after it. The protocol is read only to be handed back unchanged, since the setter takes
  // both. A fatal assertion inside run_case returns from run_case alone, so the restore below
  // still runs.
  const int before = ds_get_server_type(), protocol = ds_get_server_protocol();
  ds_set_server_type(type, protocol);
  run_case(c);
  ds_set_server_type(before, protocol);
}

}  // namespace

// Each display and keyboard request with its reply, a reply error, and the
// requests without one.
TEST(DsDisplay, DisplayAndKeyboardRequests) {
  // A row holds the name, the function that emits the program, the input fed from the server, the
  // requests expected and the values the program logs, in that order. A request that wrongly
  // waited or was sent twice would show up in the last two lists.
  const std::vector<RequestCase> cases = {
      {"open.display gives the reply's display",
       [](Prog& g) { g.text("host:1").say_call("open.display", 1); },
       reply("ChangeServer", 0, R"([["DsNdisplay", 21]])"),
       {"ChangeServer {P} 0 DsNtype=5 DsNname=host:1"},
       {"21"}},
      {"open.display on a reply error gives 0 and is sent once",
       [](Prog& g) { g.text("nowhere").say_call("open.display", 1); },
       reply_error("ChangeServer", 0),
       {"ChangeServer {P} 0 DsNtype=5 DsNname=nowhere"},
       {"0"}},
      {"link.display gives 1 on a good reply",
       [](Prog& g) { g.num(21).num(22).say_call("link.display", 2); },
       reply("ChangeServer", 21, "[]"),
       {"ChangeServer {P} 21 DsNtype=7 DsNdisplay=22"},
       {"1"}},
      {"link.display gives 0 on a reply error",
       [](Prog& g) { g.num(21).num(22).say_call("link.display", 2); },
       reply_error("ChangeServer", 21),
       {"ChangeServer {P} 21 DsNtype=7 DsNdisplay=22"},
       {"0"}},
      {"link.keyboard names the other display",
       [](Prog& g) { g.num(21).num(23).say_call("link.keyboard", 2); },
       reply("ChangeServer", 21, "[]"),
       {"ChangeServer {P} 21 DsNtype=8 DsNdisplay=23"},
       {"1"}},
      {"unlink.keyboard sends the kind alone",
       [](Prog& g) { g.num(21).say_call("unlink.keyboard", 1); },
       reply_error("ChangeServer", 21),
       {"ChangeServer {P} 21 DsNtype=9"},
       {"0"}},
      {"close.display and the keyboard language of the current main window wait for nothing",
       [](Prog& g) {
         // The table is registered while the program is being built, ahead of the mb.kb.lang calls
         // emitted below.
         exec_register_table(mb_builtins);
         g.num(21).callp("close.display", 1);
         // Making window 11 current sends no request of its own. The window shows up later in the
         // language requests, which address object 0 and carry the window as DsNdisplay=11.
         g.num(11).callp("change.mwindow", 1);
         g.num(1).callp("mb.kb.lang", 1).num(0).callp("mb.kb.lang", 1);
         // The input of this row is empty, so reaching this line proves that none of the calls
         // above waited for a reply.
         g.say("done");
       },
       "",
       {"ChangeServer {P} 21 DsNtype=6", "ChangeServer {P} 0 DsNtype=11 DsNdisplay=11 DsNkeyboardLang=1",
        "ChangeServer {P} 0 DsNtype=11 DsNdisplay=11 DsNkeyboardLang=0"},
       {"done"}},
  };
  for (const RequestCase& c : cases) run_case(c);
}

// The terminal and lock requests of the server: the terminal's wait for
// the sync round trip, which the live test server answers.
TEST(DsDisplay, TerminalAndLockRequests) {
  World w;
  // A live server is needed here because fixed input could not answer the sync that the terminal
  // request waits for.
  w.serve("");
  // The calls are made directly, without a program. Their first argument, 3, is the process id
  // that comes back as the first number of each expected line; the sync itself is not part of the
  // list.
  EXPECT_EQ(w.requests_of(3,
                          [] {
                            ds_reset_tty(3, 1, 80);
                            ds_set_tty(3, 2);
                            ds_lock_server(3);
                            ds_unlock_server(3);
                          }),
            (std::vector<std::string>{"ChangeServer 3 0 DsNtype=1 DsNmode=1 DsNcolumns=80",
                                      "ChangeServer 3 0 DsNtype=2 DsNmode=2", "ChangeServer 3 0 DsNtype=3",
                                      "ChangeServer 3 0 DsNtype=4"}));
}

// The mode, size and attributes of the current main window in both
// dialects; a reply error leaves the variables and the array.
TEST(DsDisplay, MainWindowModeSizeAndAttributes) {
  // The type picks the dialect. Type 2 sends main-window requests with a numeric DsNtype, while
  // type 3 sends GetObject and ChangeObject with named attributes, so the same built-in needs
  // different expected texts.
  struct Row {
    int type;
    RequestCase c;
  };
  std::string seventeen = "[";
  // The order matters: the expected request is compared as text, so the names must stand in the
  // order in which the built-in asks for them.
  const char* names[] = {"DsNmode",       "DsNflags",   "DsNbackground", "DsNprocessGroup", "DsNrows",
                         "DsNcolumns",    "DsNminRows", "DsNminColumns", "DsNmaxRows",      "DsNmaxColumns",
                         "DsNwidth",      "DsNheight",  "DsNminWidth",   "DsNminHeight",    "DsNmaxWidth",
                         "DsNmaxHeight",  "DsNdisplay"};
  std::string asked = "GetObject {P} 11";
  for (int k = 0; k < 17; ++k) {
    // Each value is 100 plus its index, so a value in the array tells which attribute it came
    // from: DsNbackground, at index 2, is answered with 102. The request names the same attributes
    // with the value 0.
    seventeen += std::string(k ? ", " : "") + "[\"" + names[k] + "\", " + std::to_string(100 + k) + "]";
    asked += std::string(" ") + names[k] + "=0";
  }
  seventeen += "]";
  // The main-window built-ins take no window argument, so each of these programs first makes 11
  // the current one. The rows capture this helper by reference, which holds because they run
  // before the test returns.
  const auto in_window = [](Prog& g) { g.num(11).callp("change.mwindow", 1); };
  const std::vector<Row> rows = {
      {3, {"set.mwindow.mode, generic",
           [&](Prog& g) { in_window(g); g.num(1).num(4).callp("set.mwindow.mode", 2); },
           "", {"ChangeObject {P} 11 DsNmode=1 DsNflags=4"}, {}}},
      {2, {"set.mwindow.mode, type 2",
           [&](Prog& g) { in_window(g); g.num(1).num(4).callp("set.mwindow.mode", 2); },
           "", {"ChangeMainWindow {P} 11 DsNtype=38 DsNmode=1 DsNflags=4"}, {}}},
      {3, {"get.mwindow.mode stores both",
           [&](Prog& g) {
             in_window(g);
             // The first logged value is the call's result and the next two are the variables, so
             // the reply's mode 1 and flags 6 give "1", "1", "6".
             const int m = g.lvar("m"), f = g.lvar("f");
             g.var(m).var(f).say_call("get.mwindow.mode", 2).var(m).callp("t.log", 1).var(f).callp("t.log", 1);
           },
           reply("GetObject", 11, R"([["DsNmode", 1], ["DsNflags", 6]])"),
           {"GetObject {P} 11 DsNmode=0 DsNflags=0"}, {"1", "1", "6"}}},
      {2, {"get.mwindow.mode on a reply error gives 1 and stores nothing",
           [&](Prog& g) {
             in_window(g);
             const int m = g.lvar("m"), f = g.lvar("f");
             // The values 7 and 8 differ from the zeros a failed query might store, so logging
             // them again proves that neither variable was written. The result is still 1 despite
             // the reply error.
             assign(g, m, 7);
             assign(g, f, 8);
             g.var(m).var(f).say_call("get.mwindow.mode", 2).var(m).callp("t.log", 1).var(f).callp("t.log", 1);
           },
           reply_error("GetMainWindow", 11), {"GetMainWindow {P} 11 DsNtype=39"}, {"1", "7", "8"}}},
      {2, {"set.mwindow.size, type 2: flags, width and height",
           [&](Prog& g) { in_window(g); g.num(0xA0).num(80).num(25).callp("set.mwindow.size", 3); },
           "", {"ChangeMainWindow {P} 11 DsNtype=25 DsNflags=160 DsNwidth=80 DsNheight=25"}, {}}},
      {3, {"set.mwindow.size, generic: the mode asked, columns and rows of a mode-1 window",
           [&](Prog& g) { in_window(g); g.num(0x180).num(80).num(25).callp("set.mwindow.size", 3); },
           reply("GetObject", 11, R"([["DsNmode", 1]])"),
           {"GetObject {P} 11 DsNmode=0", "ChangeObject {P} 11 DsNcolumns=80 DsNrows=25"}, {}}},
      {3, {"get.mwindow.attrs: the 17 values, as many as the array holds",
           [&](Prog& g) {
             in_window(g);
             // Three elements for 17 values: the call still gives 1 and stores the first three,
             // 100 to 102, without running past the end.
             const int a = g.larr("a", 3);
             g.var(a).say_call("get.mwindow.attrs", 1).show(a);
           },
           reply("GetObject", 11, seventeen), {asked}, {"1", "[100 101 102]"}}},
      {2, {"get.mwindow.attrs of a type-2 server: its long array",
           [&](Prog& g) {
             in_window(g);
             // The answer has three values for five elements, so the last two keep the zeros the
             // array started with.
             const int a = g.larr("a", 5);
             g.var(a).say_call("get.mwindow.attrs", 1).show(a);
           },
           reply("GetMainWindow", 11, R"([["DsNlongArray", [5, 6, 7]]])"), {"GetMainWindow {P} 11 DsNtype=46"},
           {"1", "[5 6 7 0 0]"}}},
      {2, {"get.mwindow.attrs on a reply error gives 0",
           [&](Prog& g) {
             in_window(g);
             const int a = g.larr("a", 2);
             // Nonzero contents make an untouched array distinguishable from one that was cleared.
             g.fill(a, {1, 2});
             g.var(a).say_call("get.mwindow.attrs", 1).show(a);
           },
           reply_error("GetMainWindow", 11), {"GetMainWindow {P} 11 DsNtype=46"}, {"0", "[1 2]"}}},
      {2, {"get.window.attrs of a type-2 server: 1 with the array it answered",
           [&](Prog& g) {
             const int a = g.larr("a", 4);
             g.num(20).var(a).say_call("get.window.attrs", 2).show(a);
           },
           reply("GetWindow", 20, R"([["DsNlongArray", [9, 8, 7]]])"), {"GetWindow {P} 20 DsNtype=46"},
           {"1", "[9 8 7 0]"}}},
      {2, {"get.window.attrs of a type-2 server: an array smaller than the answer gives 0 and is left",
           [&](Prog& g) {
             // Here a short array is refused whole, not filled as far as it goes: three values do
             // not fit two elements, so the result is 0 and not even the first value is stored.
             // Compare get.mwindow.attrs on a generic server, which truncates.
             const int a = g.larr("a", 2);
             g.num(20).var(a).say_call("get.window.attrs", 2).show(a);
           },
           reply("GetWindow", 20, R"([["DsNlongArray", [9, 8, 7]]])"), {"GetWindow {P} 20 DsNtype=46"},
           {"0", "[0 0]"}}},
  };
  for (const Row& r : rows) run_on(r.type, r.c);
}

// get.window.attrs on a generic server, where the class is asked first:
// a character window's values, an array of 5 left alone, no window, and a
// reply error to the second request.
TEST(DsDisplay, WindowAttributesOfAGenericServer) {
  World w;
  ksetest::TempDir dir;
  // The first line answers the question for the class, the second the full query. The array gets
  // column before row and columns before rows, with 0 in the sixth place where a graphic window
  // has its border width: parent 11, row 2, column 4, rows 10, columns 40 become [11 4 2 40 10 0 1
  // 8].
  const std::string character = R"({"attrs": [["DsNobjectType", 3]]})" "\n"
                                R"({"attrs": [["DsNparent", 11], ["DsNobjectType", 3], ["DsNrow", 2], )"
                                R"(["DsNcolumn", 4], ["DsNrows", 10], ["DsNcolumns", 40], ["DsNbackground", 1], )"
                                R"(["DsNeventMask", 8]]})" "\n";
  // For this class x, y, width, height and border width fill places two to six, giving [11 5 6 300
  // 200 2 7 9].
  const std::string graphic = R"({"attrs": [["DsNobjectType", 4]]})" "\n"
                              R"({"attrs": [["DsNparent", 11], ["DsNobjectType", 4], ["DsNx", 5], ["DsNy", 6], )"
                              R"(["DsNwidth", 300], ["DsNheight", 200], ["DsNborderWidth", 2], ["DsNbackground", 7], )"
                              R"(["DsNeventMask", 9]]})" "\n";
  // The lines are used up in the order of the queries, so both must change together: three full
  // pairs, then the class 13 alone, then the class 3 followed by an error, nine lines for the nine
  // entries of want.
  ksetest::write_file(dir.path() + "/replies", character + graphic + character + R"({"attrs": [["DsNobjectType", 13]]})"
                                                   "\n" R"({"attrs": [["DsNobjectType", 3]]})" "\n"
                                                   R"({"error": true})" "\n");
  w.serve("--replies " + dir.path() + "/replies");
  Prog g;
  const int a = g.larr("a", 8), b = g.larr("b", 5);
  // The contents are set so that the log can show them unchanged after the refusal.
  g.fill(b, {1, 2, 3, 4, 5});
  g.num(20).var(a).say_call("get.window.attrs", 2).show(a);
  g.num(30).var(a).say_call("get.window.attrs", 2).show(a);
  // The array is too small by three, yet both queries still go out, as want shows. The refusal
  // therefore uses up two reply lines, and leaving them out would shift the replies of the calls
  // below.
  g.num(20).var(b).say_call("get.window.attrs", 2).show(b);
  // Class 13 ends the call after the first query with -1, which is distinct from the 0 given for a
  // short array or a reply error.
  g.num(40).var(a).say_call("get.window.attrs", 2);
  g.num(20).var(a).say_call("get.window.attrs", 2);
  ASSERT_TRUE(w.add("owattrs", g.done()));
  const std::string p = std::to_string(w.start("owattrs"));
  w.run();
  EXPECT_EQ(w.log, (std::vector<std::string>{p + ":1", p + ":[11 4 2 40 10 0 1 8]", p + ":1",
                                             p + ":[11 5 6 300 200 2 7 9]", p + ":0", p + ":[1 2 3 4 5]", p + ":-1",
                                             p + ":0"}));
  const std::vector<std::string> sent = w.requests();
  const std::string character_query = " 20 DsNparent=0 DsNobjectType=0 DsNrow=0 DsNcolumn=0 DsNrows=0 DsNcolumns=0 "
                                      "DsNbackground=0 DsNeventMask=0";
  const std::vector<std::string> want = {
      "GetObject " + p + " 20 DsNobjectType=0", "GetObject " + p + character_query,
      "GetObject " + p + " 30 DsNobjectType=0",
      "GetObject " + p + " 30 DsNparent=0 DsNobjectType=0 DsNx=0 DsNy=0 DsNwidth=0 DsNheight=0 DsNborderWidth=0 "
                         "DsNbackground=0 DsNeventMask=0",
      "GetObject " + p + " 20 DsNobjectType=0", "GetObject " + p + character_query,
      "GetObject " + p + " 40 DsNobjectType=0",
      "GetObject " + p + " 20 DsNobjectType=0", "GetObject " + p + character_query};
  // Other requests of the run are left out of the comparison; rfind with position 0 matches a line
  // that begins with the word. The full list is printed if the queries differ.
  std::vector<std::string> queries;
  for (const std::string& line : sent)
    if (line.rfind("GetObject ", 0) == 0) queries.push_back(line);
  EXPECT_EQ(queries, want) << ::testing::PrintToString(sent);
}

// dialog formats its values with the machine's own printf and sends the
// text as a user message of its kind; the text is not formatted again.
TEST(DsDisplay, DialogSendsTheFormattedText) {
  World w;
  Prog g;
  g.num(1).text("%d of %s").num(3).text("ten").callp("dialog", 4);
  // The value holds a conversion of its own. Formatting yields a%sb, and the percent sign is
  // doubled in the message, so the expected text is a%%sb.
  g.num(1).text("%s").text("a%sb").callp("dialog", 3);
  g.num(4).text("50%% done").callp("dialog", 2);
  // The integer 2 is converted for %5.1f and comes out as "  2.0", and "ab" is padded to four
  // characters. For kind 2 the message also names the function and object it came from.
  g.num(2).text("%5.1f|%-4s|").num(2).text("ab").callp("dialog", 4);
  ASSERT_TRUE(w.add("odialog", g.done()));
  const int32_t pid = w.start("odialog");
  // The result is dropped on purpose: it takes off whatever starting the process sent, so the
  // comparison below begins with the first dialog.
  w.requests();
  // No server is started here, so the flag is set by hand for the run and cleared afterwards, as
  // it is global and would carry over into later tests.
  ds_server_is_running = 1;
  w.run();
  ds_server_is_running = 0;
  const std::string p = std::to_string(pid);
  EXPECT_EQ(w.requests(), (std::vector<std::string>{
                              "SendMessage " + p + " 0 DsNtype=1 DsNstring=\"3 of ten\"",
                              "SendMessage " + p + " 0 DsNtype=1 DsNstring=\"a%%sb\"",
                              "SendMessage " + p + " 0 DsNtype=4 DsNstring=\"50%% done\"",
                              "SendMessage " + p + " 0 DsNtype=2 DsNstring=\"  2.0|ab  | (main() in object odialog)\"",
                              "DestroyProcess " + p + " 0"}));
}

namespace {

// A 4 x 3 GIF87a with a four-colour global table (red, green, blue,
// yellow) and the pixels 0 1 2 3 / 3 2 1 0 / 1 1 2 2, as Pillow writes it.
const char kPillowGif[] =
    "47494638376104000300810000ff000000ff000000ffffff002c000000000400030000080e00010410306080800002070a08"
    "08003b";

std::string unhex(const std::string& hex) {
  std::string out;
  // Two digits make one byte, so "ff" gives 255. Writing the bound as k + 1 keeps an empty string
  // from underflowing and skips an odd last digit. A pair that does not start with a hex digit
  // makes stoi throw.
  for (size_t k = 0; k + 1 < hex.size(); k += 2) out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
  return out;
}

// Built-ins are plain functions without a context argument, so the bytes pass between the test and
// the program through these two globals. The test sets the first and clears the second before it
// runs.
std::string g_bytes_in;
std::vector<std::string> g_bytes_out;

// t.bytes.in(s): the test's bytes into the string's storage.
int t_bytes_in(int) {
  char* address = nullptr;
  int32_t size = 0;
  // memcpy is used because the image contains zero bytes, at which a C string copy would stop. If
  // the storage is too small nothing is copied and the result is the same, so the failure shows
  // only in the pixmap calls that follow.
  if (get_adrs_and_size(vm_arg(0), &address, &size) == 0 && size >= static_cast<int32_t>(g_bytes_in.size()))
    std::memcpy(address, g_bytes_in.data(), g_bytes_in.size());
  ret_lval(0);
  return 1;
}
// t.bytes.out(s, n): the first n bytes of the string's storage kept.
int t_bytes_out(int) {
  char* address = nullptr;
  int32_t size = 0;
  const int32_t n = get_lval(vm_arg(1));
  // The length is given by the caller because zero is a valid pixel and cannot mark the end. A
  // negative or too large count keeps nothing, which the check on the number of kept strings then
  // catches.
  if (get_adrs_and_size(vm_arg(0), &address, &size) == 0 && n >= 0 && n <= size)
    g_bytes_out.emplace_back(address, static_cast<size_t>(n));
  ret_lval(0);
  return 1;
}
const ExecBuiltin kBytes[] = {{"t.bytes.in", t_bytes_in}, {"t.bytes.out", t_bytes_out}};

}  // namespace

// A GIF of another codec: its size and colours, its palette and pixels
// decoded; encoded again, the other codec reads the same pixels and
// colours. Arguments of the wrong kind, a pixel string shorter than the
// image, an output too small and a palette array too small give 0.
TEST(DsPixmap, BuiltinsAgainstAnotherCodec) {
  g_bytes_in = unhex(kPillowGif);
  g_bytes_out.clear();
  World w;
  exec_register_table(kBytes);
  Prog g;
  // Adds a string variable of a fixed size and records it in the program's list, as a counterpart
  // to larr and lvar.
  auto str = [&](const char* name, int size) {
    g.vars.push_back(g.p.string_var(name, size));
    return g.vars.back();
  };
  // The sizes are part of the cases: pix holds exactly the 4 x 3 = 12 pixels, shrt is one short of
  // that, and out has room for a 256-entry colour table, 768 bytes by itself, which tiny cannot
  // hold.
  const int data = str("data", 100), pix = str("pix", 12), shrt = str("shrt", 11), out = str("out", 1200),
            tiny = str("tiny", 20);
  const int pal = g.larr("pal", 6), two = g.larr("two", 2), c = g.lvar("c"), wd = g.lvar("wd"), ht = g.lvar("ht"),
            n = g.lvar("n");
  g.var(data).callp("t.bytes.in", 1);
  // The image has four colours, so the last two entries must still be -1 after decoding. The
  // others are red * 65536 + green * 256 + blue, so yellow is 16776960.
  g.fill(pal, {-1, -1, -1, -1, -1, -1});
  g.var(data).var(c).var(wd).var(ht).say_call("get.pixmap.info", 4);
  g.var(c).callp("t.log", 1).var(wd).callp("t.log", 1).var(ht).callp("t.log", 1);
  g.var(data).var(pal).var(pix).say_call("decompress.pixmap", 3).show(pal);
  g.var(pix).num(12).callp("t.bytes.out", 2);
  // The count is capped at the palette's six entries.
  g.var(pal).num(200).var(pix).num(4).num(3).var(out).var(n).say_call("compress.pixmap", 7);
  g.var(out).var(n).callp("t.bytes.out", 2);
  // Faults and wrong kinds: each gives 0.
  assign(g, n, -5);
  // In order: a pixel string of 11 for 12 pixels, an output of 20 bytes, a plain variable as the
  // palette, a plain variable as the output, and a width of 0.
  g.var(pal).num(4).var(shrt).num(4).num(3).var(out).var(n).say_call("compress.pixmap", 7);
  g.var(pal).num(4).var(pix).num(4).num(3).var(tiny).var(n).say_call("compress.pixmap", 7);
  g.var(c).num(4).var(pix).num(4).num(3).var(out).var(n).say_call("compress.pixmap", 7);
  g.var(pal).num(4).var(pix).num(4).num(3).var(c).var(n).say_call("compress.pixmap", 7);
  g.var(pal).num(4).var(pix).num(0).num(3).var(out).var(n).say_call("compress.pixmap", 7);
  g.var(n).callp("t.log", 1);
  // Four colours do not fit two entries; the array is left at [0 0], not partly filled.
  g.var(data).var(two).var(pix).say_call("decompress.pixmap", 3).show(two);
  g.var(data).var(c).var(pix).say_call("decompress.pixmap", 3);
  g.num(7).var(pal).var(pix).say_call("decompress.pixmap", 3);
  // This string is of the right kind but holds pixel numbers, not a GIF, so its contents are what
  // is refused; the call after it passes a number instead of a string.
  g.var(pix).var(c).var(wd).var(ht).say_call("get.pixmap.info", 4);
  g.num(12).var(c).var(wd).var(ht).say_call("get.pixmap.info", 4);
  ASSERT_TRUE(w.add("opixmap", g.done()));
  const std::string p = std::to_string(w.start("opixmap"));
  w.run();
  std::vector<std::string> want = {"1", "4", "4", "3", "1", "[16711680 65280 255 16776960 -1 -1]", "1"};
  // These five zeros belong to the refused compress.pixmap calls. The list after them starts with
  // the untouched length, -5, and ends with the refused decoding and info calls.
  for (int k = 0; k < 5; ++k) want.push_back("0");
  for (const char* s : {"-5", "0", "[0 0]", "0", "0", "0", "0"}) want.push_back(s);
  for (std::string& s : want) s = p + ":" + s;
  EXPECT_EQ(w.log, want);
  // This must be fatal, since the lines below index both entries.
  ASSERT_EQ(g_bytes_out.size(), 2u);
  // The explicit length is needed because the first pixel is 0 and would otherwise end the literal
  // at once.
  EXPECT_EQ(g_bytes_out[0], std::string("\0\1\2\3\3\2\1\0\1\1\2\2", 12));

  // What we encoded, as Pillow reads it: the pixels, and the six colours
  // repeated through the 256 entries of the table.
  const std::string read = "import io, sys\nfrom PIL import Image\n"
                           "im = Image.open(io.BytesIO(bytes.fromhex(sys.stdin.read())))\n"
                           "print(im.size, list(im.getdata()), len(im.getpalette()) // 3, im.getpalette()[:24])\n";
  ksetest::write_file(ksetest::binary_dir() + "/ds_link_objects/read_gif.py", read);
  const std::string& ours = g_bytes_out[1];
  // The image travels as hex text on standard input, so zero bytes survive the shell. The
  // interpreter must have Pillow; without it the script fails and the status check prints its
  // error.
  ksetest::RunResult r =
      ksetest::run_shell(python_interpreter() + " " + ksetest::binary_dir() + "/ds_link_objects/read_gif.py",
                         {.input = ksetest::hex(ours.data(), ours.size())});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first 24 palette numbers are eight entries: the six colours, then red and green again,
  // which shows where the repetition begins.
  EXPECT_EQ(r.out, "(4, 3) [0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2] 256 "
                   "[255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, "
                   "255, 0, 0, 0, 255, 0]\n");
}

}  // namespace ds_display_test
