// The debugger's windows: the source window's lines and scrolling, and a
// whole debugging run of a program compiled with debug information, run by
// ntkshell under the test display server that types the commands and
// presses the debugger's buttons.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "logic/mir/mir/debugger/dbg_window.h"
#include "logic/mir/mir/debugger/debugger.h"
#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"

namespace {

TEST(DbgSourceWindow, LineTextExpandsTabsAndShowsControls) {
  const struct {
    const char* in;
    const char* shown;
  } cases[] = {
      {"abc\tx", "abc     x"},       // a tab at column 3 fills to column 8
      {"\tx", "        x"},          // at column 0 a whole stop
      {"abcdefgh\ty", "abcdefgh        y"},
      {"a\x01z", "a^Az"},            // control characters as "^" and 64 higher
      {"\x1b[", "^[["},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbg_source_text(c.in), c.shown) << c.in;
}

TEST(DbgSourceWindow, ScrollingKeepsTheCursorInsideTheMargins) {
  // Window of 20 rows: margin 2, lower limit 19.
  const struct {
    int32_t first, before, cursor;
    int rows;
    int32_t want;
  } cases[] = {
      {1, 5, 6, 20, 1},     // inside the margins: no scroll
      {1, 19, 20, 20, 2},   // one line past the lower limit: by one
      {10, 11, 10, 20, 9},  // up onto the first row, above the margin: by one
      {1, 5, 60, 20, 50},   // a jump: into the middle
      {1, 0, 30, 20, 20},   // a new view past the window: the middle
      {5, 30, 3, 20, 1},    // never above the first line
      {1, 2, 1, 3, 1},      // 3 rows: margin 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(dbg_scroll_first(c.first, c.before, c.cursor, c.rows), c.want)
        << c.first << " " << c.before << " " << c.cursor << " " << c.rows;
}

// A source is found as named, else in the temporary directory; a source
// found nowhere keeps its name.
TEST(DbgSourceWindow, SourceNamesAreLookedUpAsGivenThenInTheTemporaryDirectory) {
  ksetest::TempDir given;
  ksetest::write_file(given.file("given.kic"), "x\n");
  const std::string in_tmp = std::string(get_kse_tmp()) + "/dbgscr_only_in_tmp.kic";
  ksetest::write_file(in_tmp, "x\n");
  EXPECT_EQ(explode_sourcename("dbgscr_nowhere.kic"), "dbgscr_nowhere.kic");
  EXPECT_EQ(explode_sourcename(given.file("given.kic")), given.file("given.kic"));
  EXPECT_EQ(explode_sourcename("dbgscr_only_in_tmp.kic"), in_tmp);
  std::remove(in_tmp.c_str());
}

std::string loop_program() { return ksetest::source_dir() + "/logic/mir/mir/debugger/test/programs/loop.kic"; }

class DebuggerRun : public ksetest::programs::SampleRun {
 protected:
  // Runs the compiled loop program under -dbgcpu with the server's script:
  // the server's status; the transcript in `transcript`.
  int run(const std::string& name, const std::string& steps, const std::string& root = "",
          const std::vector<std::string>& env = {}) {
    // The source is edited after the object was compiled.
    const std::string stem = program_.substr(program_.rfind('/') + 1, program_.size() - program_.rfind('/') - 5);
    object_ = file(stem);
    source_ = file(stem + ".kic");
    ksetest::write_file(source_, ksetest::read_file(program_));
    ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-g", "-o", object_, source_}, options());
    EXPECT_EQ(c.status, 0) << c.err;
    struct stat st {};
    EXPECT_EQ(::stat(object_.c_str(), &st), 0);
    const struct timeval later[2] = {{st.st_mtime + 100, 0}, {st.st_mtime + 100, 0}};
    EXPECT_EQ(::utimes(source_.c_str(), later), 0);
    ksetest::write_file(file(name + ".json"), "{\"steps\": " + steps + "}");
    std::vector<std::string> all_env = {"USER=kwuser"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    ksetest::RunOptions o = options(all_env);
    o.timeout_seconds = 90;
    // Always an installation of the run's own: the debugger writes the
    // user's settings (lines, split, history) into it when it ends, and a
    // shared one would hand them to whichever run comes next.
    const std::string own_root = root.empty() ? root_with_defaults("") : root;
    for (std::string& e : o.env)
      if (e.rfind("KSE=", 0) == 0) e = "KSE=" + own_root;
    ksetest::RunResult r = ksetest::run_program(
        {"python3", ksetest::source_dir() + "/test/peers/dsserver/dsprocess.py", "run", file(name + ".json"),
         "--transcript", file(name + ".transcript"), "--timeout", "60", "--", ksetest::bin_path("ntkshell"),
         "-install", "-keeplog", "-logfile", file(name + ".log"), "-dbgcpu", object_, file(name + ".printed")},
        o);
    transcript = ksetest::read_file(file(name + ".transcript"));
    shown = printed_text(transcript);
    log = ksetest::read_file(file(name + ".log"));
    return r.status;
  }
  std::string what() const { return "shown:\n" + shown + "\nlog:\n" + log + "\nwindows:\n" + windows(); }
  // The transcript's lines that hold all the texts.
  std::vector<std::string> lines_with(std::initializer_list<std::string> texts) const {
    std::vector<std::string> found;
    size_t begin = 0;
    while (begin < transcript.size()) {
      size_t end = transcript.find('\n', begin);
      if (end == std::string::npos) end = transcript.size();
      const std::string line = transcript.substr(begin, end - begin);
      bool all = true;
      for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
      if (all) found.push_back(line);
      begin = end + 1;
    }
    return found;
  }
  // The requests that made the debugger's main windows, in order.
  std::vector<std::string> debugger_windows() const {
    return lines_with({"\"type\": \"CreateObject\"", "\"DsNtitle\", \"value\": \"Debugger\""});
  }
  // The character window made in main window `parent` at that row.
  int window_at(int parent, int row) const {
    for (const std::string& line :
         lines_with({"\"type\": \"CreateCWindow\"", "\"name\": \"DsNparent\", \"value\": " + std::to_string(parent) + "}",
                     "\"name\": \"DsNrow\", \"value\": " + std::to_string(row) + "}"})) {
      return object_of(line);
    }
    return -1;
  }
  // The windows that text printed in reached, in order.
  std::vector<int> printed_in(const std::string& text) const {
    std::string hex;
    for (unsigned char c : text) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    std::vector<int> windows;
    for (const std::string& line : lines_with({"\"type\": \"PrintPrimitive\"", hex})) windows.push_back(object_of(line));
    return windows;
  }
  // The object a transcript line names.
  static int object_of(const std::string& line) { return number_of(line, "\"object\": "); }
  // The number after `key` in a transcript line, or -1.
  static int number_of(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
  }
  // The requests that made windows, one a line.
  std::string windows() const {
    std::string out;
    for (size_t at = 0; (at = transcript.find("\"type\": \"Create", at)) != std::string::npos; ++at) {
      const size_t begin = transcript.rfind('\n', at) + 1, end = transcript.find('\n', at);
      out += transcript.substr(begin, std::min<size_t>(end - begin, 600)) + "\n";
    }
    return out;
  }
  // An installation of this test's own whose ntkshell defaults hold
  // `lines` more: the shared one's files through links, its defaults a
  // copy, and no user's debugger settings yet.
  // (`own`: further files and folders of its own.)
  std::string root_with_defaults(const std::string& lines, std::vector<std::string> own = {}) {
    const std::string shared = ksetest::programs::shared_root(), root = file("root");
    own.insert(own.end(), {"lib/defaults", "lib/user"});
    ksetest::programs::link_installation(root, own);
    // (In lib/user the files "h" and a user name are the users' debugger
    // settings.)
    if (DIR* dir = opendir((root + "/lib/user").c_str())) {
      std::vector<std::string> settings;
      while (dirent* e = readdir(dir))
        if (e->d_name[0] == 'h') settings.push_back(root + "/lib/user/" + e->d_name);
      closedir(dir);
      for (const std::string& f : settings) EXPECT_EQ(::unlink(f.c_str()), 0) << f;
    }
    ::unlink((root + "/lib/defaults/ntkshell").c_str());
    ksetest::write_file(root + "/lib/defaults/ntkshell", ksetest::read_file(shared + "/lib/defaults/ntkshell") + lines);
    return root;
  }
  // An installation of this test's own whose help viewer
  // "oxqstpdebughelp" is helpreader.kic: its object folder of the
  // debugger's programs is its own, which its logical names name.
  std::string root_with_help_reader() {
    const std::string root = root_with_defaults("", {"lib/fd6.2.", "dict/oxqstp"});
    ksetest::make_dirs(root + "/dict/oxqstp");
    ksetest::RunOptions o = options();
    for (std::string& e : o.env)
      if (e.rfind("KSE=", 0) == 0) e = "KSE=" + root;
    const std::string source = ksetest::source_dir() + "/logic/mir/mir/debugger/test/programs/helpreader.kic";
    ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", "oxqstpdebughelp", source}, o);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    return root;
  }
  // The text of every PrintPrimitive request in order.
  static std::string printed_text(const std::string& transcript) {
    std::string text;
    const std::string key = "\"name\": \"DsNdata\", \"value\": {\"hex\": \"";
    for (size_t at = 0; (at = transcript.find("\"type\": \"PrintPrimitive\"", at)) != std::string::npos;) {
      const size_t data = transcript.find(key, at);
      if (data == std::string::npos) break;
      size_t i = data + key.size();
      for (; i + 1 < transcript.size() && transcript[i] != '"'; i += 2)
        text += static_cast<char>(std::stoi(transcript.substr(i, 2), nullptr, 16));
      at = i;
    }
    return text;
  }
  std::string program_ = loop_program();  // the program run
  std::string object_, source_, transcript, shown, log;
};

// The debugger's window comes up at the first line with its title, buttons
// and source (warned to be newer than its object); "b 15" sets a breakpoint, "c" stops there, "s" enters the
// call, "f" shows the stack, Continue runs on to the breakpoint again,
// "split" and Split+5 lay the windows out again and "q" ends the process.
TEST_F(DebuggerRun, CommandsAndButtonsThroughTheDebuggersWindows) {
  const std::string steps = R"([
    {"expect": "CreateObject", "with": "DsNtitle"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "dbg"},
    {"expect": "CreateSubObject", "with": "DsNreturnValue", "as": "p"},
    {"sleep": 500},
    {"keys": "b 15\r", "target": "$dbg.DsNprocessGroup"},
    {"keys": "c\r", "target": "$dbg.DsNprocessGroup"},
    {"expect": "PrintPrimitive", "text": "Breakpoint hit at 15 in "},
    {"keys": "s\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 500},
    {"keys": "f\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 500},
    {"send": {"class": 4, "type": "DsNbuttonSelect", "target": "$dbg.DsNprocessGroup", "values": [12, 1, 0, 0]}},
    {"sleep": 500},
    {"keys": "split 15\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"send": {"class": 4, "type": "DsNbuttonSelect", "target": "$dbg.DsNprocessGroup", "values": [12, 15, 0, 0]}},
    {"sleep": 300},
    {"keys": "q\r", "target": "$dbg.DsNprocessGroup"}])";
  const int status = run("debug", steps);
  EXPECT_EQ(status, 0) << what();
  // The window's title, its buttons.
  for (const char* text : {"\"DsNtitle\", \"value\": \"Debugger: source file ", "/loop.kic, main object loop, process ",
                           "\"Continue\"", "\"Step\"", "\"Back\"", "\"Break\"", "\"Split+5\""})
    EXPECT_NE(transcript.find(text), std::string::npos) << text << "\n" << what();
  // In order: the help line, the first line marked, the breakpoint set and
  // hit, the step into the call, the stack, and Continue's second hit.
  size_t at = 0;
  // (Its bell is a beep of the window.)
  EXPECT_NE(shown.find("\r\n WARNING: Source file \"" + source_ + "\" more recent than object file."), std::string::npos)
      << what();
  for (const char* text : {"Type \"help\" or \"?\" for command reference", ">0010: {", " 0015: ",
                           "b 15", "Breakpoint set at 15 in ", "loop.kic", "Running...", "Breakpoint hit at 15 in ",
                           " Executing:loop.kic:00015 - Source:loop.kic", " Executing:loop.kic:00005", ">0005: {",
                           "Stacktrace:", "twice", "(n=0) at ", "main", "Running...", "Breakpoint hit at 15 in "}) {
    const size_t next = shown.find(text, at);
    ASSERT_NE(next, std::string::npos) << text << "\n" << what();
    at = next + 1;
  }
  // "split 15" and then Split+5 made the windows again: the source window
  // below a command area of 15 lines, then of 20.
  for (const char* source_window : {R"("name": "DsNrow", "value": 15}, {"id": 20, "name": "DsNcolumns", "value": 90}, {"id": 19, "name": "DsNrows", "value": 22})",
                                    R"("name": "DsNrow", "value": 20}, {"id": 20, "name": "DsNcolumns", "value": 90}, {"id": 19, "name": "DsNrows", "value": 17})"})
    EXPECT_NE(transcript.find(source_window), std::string::npos) << source_window;
  // "q" ended the process before it wrote its result.
  EXPECT_FALSE(ksetest::file_exists(file("debug.printed")));
}

// A click on a line number sets that line's breakpoint, a click on a name
// shows it, and a resize of the debugger's window lays its windows out
// again within the limits (200 columns and 10 lines give 132 and 24).
TEST_F(DebuggerRun, ClicksAndResizesInTheDebuggersWindows) {
  // The debugger's main window follows the init process's; its four
  // windows are the title, command, information and source windows.
  const std::string steps = R"([
    {"expect": "CreateObject", "with": "DsNtitle"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "dbg"},
    {"expect": "CreateSubObject", "with": "DsNreturnValue", "as": "p"},
    {"expect": "CreateCWindow"}, {"expect": "CreateCWindow"}, {"expect": "CreateCWindow"},
    {"expect": "CreateCWindow", "as": "src"},
    {"sleep": 500},
    {"send": {"class": 4, "type": "DsNbuttonPress", "target": "$dbg.DsNprocessGroup", "values": ["$src.object", 4, 15, 0, 1, 0, 0]}},
    {"sleep": 300},
    {"send": {"class": 4, "type": "DsNbuttonPress", "target": "$dbg.DsNprocessGroup", "values": ["$src.object", 25, 15, 0, 1, 0, 0]}},
    {"sleep": 300},
    {"send": {"class": 4, "type": "DsNresizeWindow", "target": "$dbg.DsNprocessGroup", "values": ["$dbg.object", 200, 10, 0, 0]}},
    {"sleep": 300},
    {"keys": "c\r", "target": "$dbg.DsNprocessGroup"},
    {"expect": "PrintPrimitive", "text": "Breakpoint hit at 15 in "},
    {"keys": "q\r", "target": "$dbg.DsNprocessGroup"}])";
  const int status = run("click", steps, root_with_defaults(""));
  EXPECT_EQ(status, 0) << what();
  size_t at = 0;
  for (const char* text : {">0010: {", "Breakpoint set at 15 in ", " total = 0", "Breakpoint hit at 15 in "}) {
    const size_t next = shown.find(text, at);
    ASSERT_NE(next, std::string::npos) << text << "\n" << what();
    at = next + 1;
  }
  // The windows made again for 24 lines of 132 columns: the source window
  // below the command area of 11 lines.
  EXPECT_NE(transcript.find(R"("name": "DsNrow", "value": 11}, {"id": 20, "name": "DsNcolumns", "value": 132}, {"id": 19, "name": "DsNrows", "value": 13})"),
            std::string::npos)
      << what();
}

// Without dbg_disp the debugger draws into the process's own window: a
// command area of 11 lines by 52 columns from column 80, the source window
// below it, no window or button bar of its own.
TEST_F(DebuggerRun, WithoutAWindowOfItsOwnTheDebuggerUsesTheProcesssWindow) {
  const std::string root = root_with_defaults("dbg_disp: 0\n");
  const std::string steps = R"([
    {"expect": "CreateCWindow", "as": "p"},
    {"sleep": 500},
    {"keys": "b 15\r", "target": "$p"},
    {"sleep": 300},
    {"keys": "cs\r", "target": "$p"},
    {"sleep": 300},
    {"keys": "\r\r\r\r\r", "target": "$p"},
    {"sleep": 300},
    {"keys": "q\r", "target": "$p"}])";
  const int status = run("nodisp", steps, root);
  EXPECT_EQ(status, 0) << what();
  for (const char* text : {"Type \"help\" or \"?\" for command reference", ">0010: {", "Breakpoint set at 15 in "})
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << what();
  // Title, command and source windows at column 80, 52 wide.
  EXPECT_NE(transcript.find(R"({"id": 20, "name": "DsNcolumns", "value": 52}, {"id": 19, "name": "DsNrows", "value": 9})"), std::string::npos) << what();
  EXPECT_EQ(transcript.find("\"Continue\""), std::string::npos) << what();
  EXPECT_EQ(transcript.find("\"DsNtitle\", \"value\": \"Debugger\""), std::string::npos) << what();
  // "cs" asked the dimension box (Enter takes each prompt's default) and
  // placed the source window again: at line 12, column 81, 24 lines high.
  for (const char* text : {"Dim source window", "start line    :", "no of columns :", "input ok (y/n):"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << what();
  EXPECT_NE(transcript.find(R"({"id": 18, "name": "DsNcolumn", "value": 80}, {"id": 17, "name": "DsNrow", "value": 11}, {"id": 20, "name": "DsNcolumns", "value": 52}, {"id": 19, "name": "DsNrows", "value": 24})"),
            std::string::npos)
      << what();
  EXPECT_FALSE(ksetest::file_exists(file("nodisp.printed")));
}

// The display server going away while a process is stopped in the
// debugger ends the machine; the process's end still writes the user's
// debugger settings with the command typed.
TEST_F(DebuggerRun, TheLinkEndingWhileStoppedEndsTheProcessAndKeepsItsHistory) {
  const std::string root = root_with_defaults("");
  const std::string steps = R"([
    {"expect": "CreateObject", "with": "DsNtitle"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "dbg"},
    {"expect": "CreateSubObject", "with": "DsNreturnValue", "as": "p"},
    {"sleep": 500},
    {"keys": "b 15\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 500},
    {"hang_up": true},
    {"sleep": 1500}])";
  (void)run("gone", steps, root);
  EXPECT_NE(shown.find("Breakpoint set at 15 in "), std::string::npos) << what();
  EXPECT_NE(transcript.find("\"exit\""), std::string::npos) << what();
  EXPECT_FALSE(ksetest::file_exists(file("gone.printed")));
  const std::string settings = ksetest::read_file(root + "/lib/user/hkwuser");
  EXPECT_EQ(settings.rfind("# l=37 sl=20 c=90 sc=90 sp=11", 0), 0u) << settings;
  EXPECT_NE(settings.find("\nb 15\n"), std::string::npos) << settings;
}

// The first steps of a run with the stack window (DBG_SWIN=1): the init
// process's window, the debugger's ($dbg), the stack window's ($stk), and
// the debugged process's group ($p), then a pause for the first stop.
constexpr char kStackWindowOpened[] = R"([
    {"expect": "CreateObject", "with": "DsNtitle"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "dbg"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "stk"},
    {"expect": "CreateSubObject", "with": "DsNreturnValue", "as": "p"},
    {"sleep": 500},)";

// With the stack window (DBG_SWIN=1) the debugger opens a second window
// with its own buttons; the call stack and messages go to it while it is
// open; its Close button closes it and they reach the main windows again.
TEST_F(DebuggerRun, TheStackWindowTakesTheOutputWhileItIsOpen) {
  const std::string root = root_with_defaults("");
  const std::string steps = std::string(kStackWindowOpened) + R"(
    {"keys": "f\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"send": {"class": 4, "type": "DsNbuttonSelect", "target": "$dbg.DsNprocessGroup", "values": ["$stk.object", 14, 0, 0]}},
    {"sleep": 300},
    {"keys": "f\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"keys": "q\r", "target": "$dbg.DsNprocessGroup"}])";
  const int status = run("stack", steps, root, {"DBG_SWIN=1"});
  EXPECT_EQ(status, 0) << what();
  for (const char* text : {"\"Close\"", "\"Stack Detailed\"", " (stack and variables)\""})
    EXPECT_NE(transcript.find(text), std::string::npos) << text << "\n" << what();
  // The two main windows: the debugger's and the stack window group's.
  const std::vector<std::string> made = debugger_windows();
  ASSERT_EQ(made.size(), 2u) << what();
  const int main_window = object_of(made[0]), stack_window = object_of(made[1]);
  EXPECT_NE(main_window, stack_window) << what();
  // The stack window's information window is below its title line.
  const int stack_info = window_at(stack_window, 2);
  ASSERT_NE(stack_info, -1) << what();
  const std::vector<int> stacks = printed_in("Stacktrace:");
  ASSERT_EQ(stacks.size(), 2u) << what();
  EXPECT_EQ(stacks[0], stack_info) << what();
  EXPECT_NE(stacks[1], stack_info) << what();
  // Close destroyed the stack window group before the second stack.
  const std::vector<std::string> closed =
      lines_with({"\"type\": \"DestroyObject\"", "\"object\": " + std::to_string(stack_window) + ","});
  ASSERT_FALSE(closed.empty()) << what();
  // ("Stacktrace:" in the hexadecimal of its PrintPrimitive.)
  EXPECT_LT(transcript.find(closed[0]), transcript.rfind("537461636b74726163653a")) << what();
  // The setting is kept with the user's settings.
  EXPECT_EQ(ksetest::read_file(root + "/lib/user/hkwuser").rfind("# l=37 sl=20 c=90 sc=90 sp=11 swin=1", 0), 0u);
}

// A process ended from outside while it is stopped in the debugger (the
// display server's signal 1) takes the debugger's window with it and
// writes the user's settings; the machine then ends with its last process.
TEST_F(DebuggerRun, AProcessEndedWhileStoppedClosesTheDebuggersWindow) {
  const std::string root = root_with_defaults("");
  const std::string steps = R"([
    {"expect": "CreateObject", "with": "DsNtitle"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "dbg"},
    {"expect": "CreateSubObject", "with": "DsNreturnValue", "as": "p"},
    {"sleep": 500},
    {"keys": "b 15\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"send": {"class": 6, "kind": 1, "first": "$p", "second": 0}},
    {"sleep": 1500}])";
  (void)run("ended", steps, root);
  EXPECT_NE(shown.find("Breakpoint set at 15 in "), std::string::npos) << what();
  const std::vector<std::string> made = debugger_windows();
  ASSERT_EQ(made.size(), 1u) << what();
  const std::string window = "\"object\": " + std::to_string(object_of(made[0])) + ",";
  EXPECT_FALSE(lines_with({"\"type\": \"DestroyObject\"", window}).empty()) << window << "\n" << what();
  EXPECT_NE(transcript.find("\"exit\""), std::string::npos) << what();
  EXPECT_FALSE(ksetest::file_exists(file("ended.printed")));
  EXPECT_NE(ksetest::read_file(root + "/lib/user/hkwuser").find("\nb 15\n"), std::string::npos);
}

// Closing a window the user sees (the display server's termination event
// with the window): the stack window's closes that window alone, as "H"
// does, and the debugger goes on reading commands; the debugger's main
// window ends the process, as "q" does.
TEST_F(DebuggerRun, ClosingTheStackWindowAndThenTheDebuggersWindow) {
  const std::string root = root_with_defaults("");
  const std::string steps = std::string(kStackWindowOpened) + R"(
    {"send": {"class": 4, "type": "DsNtermination", "target": "$p", "values": ["$stk.object", 0, 0]}},
    {"sleep": 300},
    {"keys": "b 15\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"send": {"class": 4, "type": "DsNtermination", "target": "$p", "values": ["$dbg.object", 0, 0]}},
    {"sleep": 1500}])";
  const int status = run("closes", steps, root, {"DBG_SWIN=1"});
  EXPECT_EQ(status, 0) << what();
  const std::vector<std::string> made = debugger_windows();
  ASSERT_EQ(made.size(), 2u) << what();
  const std::string main_window = "\"object\": " + std::to_string(object_of(made[0])) + ",",
                    stack_window = "\"object\": " + std::to_string(object_of(made[1])) + ",";
  const std::vector<std::string> stack_gone = lines_with({"\"type\": \"DestroyObject\"", stack_window});
  ASSERT_FALSE(stack_gone.empty()) << what();
  // The command after the stack window's close still reached the debugger,
  // its answer in the main windows.
  EXPECT_NE(shown.find("Breakpoint set at 15 in "), std::string::npos) << what();
  EXPECT_LT(transcript.find(stack_gone[0]), transcript.rfind("427265616b706f696e7420736574")) << what();
  // The main window's close ended the process before it wrote its result,
  // and the machine with it.
  EXPECT_FALSE(lines_with({"\"type\": \"DestroyObject\"", main_window}).empty()) << what();
  EXPECT_NE(transcript.find("\"exit\""), std::string::npos) << what();
  EXPECT_FALSE(ksetest::file_exists(file("closes.printed")));
}

// A prompt waits for keys typed later: the long "L" listing stops at its
// first "  More ? " with the process asleep, "n" typed after a while ends
// the listing, and the next command runs as usual.
TEST_F(DebuggerRun, APromptWaitsForTheAnswerTypedLater) {
  program_ = ksetest::source_dir() + "/logic/mir/mir/debugger/test/programs/values.kic";
  const std::string steps = R"([
    {"expect": "CreateObject", "with": "DsNtitle"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "dbg"},
    {"expect": "CreateSubObject", "with": "DsNreturnValue", "as": "p"},
    {"sleep": 500},
    {"keys": "b 27\r", "target": "$dbg.DsNprocessGroup"},
    {"keys": "c\r", "target": "$dbg.DsNprocessGroup"},
    {"expect": "PrintPrimitive", "text": "Breakpoint hit at 27 in "},
    {"keys": "L\r", "target": "$dbg.DsNprocessGroup"},
    {"expect": "PrintPrimitive", "text": "More ? "},
    {"sleep": 1000},
    {"keys": "n\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"keys": "x/x\r", "target": "$dbg.DsNprocessGroup"},
    {"expect": "PrintPrimitive", "text": " x = 0xff "},
    {"keys": "q\r", "target": "$dbg.DsNprocessGroup"}])";
  const int status = run("more", steps);
  EXPECT_EQ(status, 0) << what();
  size_t at = 0;
  for (const char* text : {"Breakpoint hit at 27 in ", "  More ? ", " x = 0xff (255)"}) {
    const size_t next = shown.find(text, at);
    ASSERT_NE(next, std::string::npos) << text << "\n" << what();
    at = next + 1;
  }
  // Asked once, however long the answer took; the listing never reached
  // its last array element.
  EXPECT_EQ(shown.find("  More ? ", shown.find("  More ? ") + 1), std::string::npos) << what();
  // (The source window shows the declaration "many(200)": the listing's
  // line is the name padded to 18 columns.)
  EXPECT_EQ(shown.find("many(200)         = "), std::string::npos) << what();
}

// The debugger's windows (main and stack window) are in a display process
// group of their own, made for it: no process's id. The process keeps its
// own window in its own group, and what is typed there while it is stopped
// stays the application's: only the keys of the debugger's group reach the
// debugger.
TEST_F(DebuggerRun, TheDebuggersWindowsHaveAProcessGroupOfTheirOwn) {
  const std::string root = root_with_defaults("");
  const std::string steps = std::string(kStackWindowOpened) + R"(
    {"keys": "q\r", "target": "$p"},
    {"sleep": 300},
    {"keys": "b 15\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"keys": "q\r", "target": "$dbg.DsNprocessGroup"}])";
  const int status = run("group", steps, root, {"DBG_SWIN=1"});
  EXPECT_EQ(status, 0) << what();
  const std::vector<std::string> made = debugger_windows();
  ASSERT_EQ(made.size(), 2u) << what();
  const int pid = number_of(made[0], "\"process\": ");
  const int group = number_of(made[0], "\"name\": \"DsNprocessGroup\", \"value\": ");
  EXPECT_GT(group, 0) << what();
  EXPECT_NE(group, pid) << what();
  EXPECT_EQ(number_of(made[1], "\"name\": \"DsNprocessGroup\", \"value\": "), group) << what();
  // No process has the group's id.
  for (const std::string& line : lines_with({"\"type\": \"CreateProcess\""}))
    EXPECT_NE(number_of(line, "\"process\": "), group) << line;
  // The process's own main window takes its own group's input.
  EXPECT_FALSE(lines_with({"\"type\": \"ChangeObject\"", "\"process\": " + std::to_string(pid) + ",",
                           "\"name\": \"DsNprocessGroup\", \"value\": " + std::to_string(pid) + "}"})
                   .empty())
      << what();
  // The "q" typed in the process's group did not end it: the breakpoint
  // typed in the debugger's came after it.
  EXPECT_NE(shown.find("Breakpoint set at 15 in "), std::string::npos) << what();
  EXPECT_FALSE(ksetest::file_exists(file("group.printed")));
}

// A program the debugger starts while the process is stopped (the help
// viewer of "help") is a child in the debugger's group and window: it shows
// in the debugger's main window, not the process's, and reads what is
// typed there while the process sleeps; its end wakes the process, whose
// debugger then reads commands again.
TEST_F(DebuggerRun, AProgramStartedFromTheDebuggerIsInItsGroupAndItsEndWakesIt) {
  const std::string root = root_with_help_reader();
  const std::string steps = R"([
    {"expect": "CreateObject", "with": "DsNtitle"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "dbg"},
    {"expect": "CreateSubObject", "with": "DsNreturnValue", "as": "p"},
    {"expect": "PrintPrimitive", "text": "for command reference"},
    {"keys": "help\r", "target": "$dbg.DsNprocessGroup"},
    {"expect": "CreateProcess", "text": "oxqstpdebughelp"},
    {"keys": "z", "target": "$dbg.DsNprocessGroup"},
    {"expect": "DestroyProcess"},
    {"keys": "b 15\r", "target": "$dbg.DsNprocessGroup"},
    {"expect": "PrintPrimitive", "text": "Breakpoint set at 15 in "},
    {"keys": "q\r", "target": "$dbg.DsNprocessGroup"}])";
  const int status = run("help", steps, root);
  EXPECT_EQ(status, 0) << what();
  const std::vector<std::string> made = debugger_windows();
  ASSERT_EQ(made.size(), 1u) << what();
  const int pid = number_of(made[0], "\"process\": ");
  const int group = number_of(made[0], "\"name\": \"DsNprocessGroup\", \"value\": ");
  // The viewer was in the debugger's group and took the key typed there.
  EXPECT_EQ(ksetest::read_file(file("helpreader.out")),
            "group " + std::to_string(group) + "\nevent 4 key " + std::to_string('z') + "\n")
      << what();
  // It was given the debugger's main window, and nothing else.
  const std::vector<std::string> started = lines_with({"\"type\": \"CreateProcess\"", "\"oxqstpdebughelp\""});
  ASSERT_EQ(started.size(), 1u) << what();
  const int help = number_of(started[0], "\"process\": ");
  const std::vector<std::string> linked =
      lines_with({"\"type\": \"LinkObject\"", "\"name\": \"DsNprocess\", \"value\": " + std::to_string(help) + "}"});
  ASSERT_EQ(linked.size(), 1u) << what();
  EXPECT_EQ(number_of(linked[0], "\"process\": "), pid) << linked[0];
  EXPECT_EQ(object_of(linked[0]), object_of(made[0])) << linked[0];
  EXPECT_NE(shown.find("Starting help viewer..."), std::string::npos) << what();
  EXPECT_FALSE(ksetest::file_exists(file("help.printed")));
}

// A key bound to "kill" ends the process it is typed for, stopped in its
// debugger: typed in the debugger's window (whose group no process has)
// as in the process's own.
TEST_F(DebuggerRun, AKeyBindingTypedWhileStoppedReachesTheDebuggedProcess) {
  for (const char* target : {"$dbg.DsNprocessGroup", "$p"}) {
    SCOPED_TRACE(target);
    const std::string root = root_with_defaults("");
    ksetest::write_file(root + "/lib/user/kkwuser", "k action kill\n");
    // Signal 7 reads the user's key map.
    const std::string steps = std::string(R"([
    {"expect": "CreateObject", "with": "DsNtitle"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "dbg"},
    {"expect": "CreateSubObject", "with": "DsNreturnValue", "as": "p"},
    {"expect": "PrintPrimitive", "text": "for command reference"},
    {"send": {"class": 6, "kind": 7, "first": 0, "second": 0}},
    {"keys": "b 15\r", "target": "$dbg.DsNprocessGroup"},
    {"expect": "PrintPrimitive", "text": "Breakpoint set at 15 in "},
    {"keys": "k", "target": ")") + target + R"("},
    {"expect": "DestroyProcess"}])";
    const int status = run("kill", steps, root);
    EXPECT_EQ(status, 0) << what();
    EXPECT_NE(transcript.find("\"exit\""), std::string::npos) << what();
    EXPECT_FALSE(ksetest::file_exists(file("kill.printed")));
    // It ended as a process ends: its debugger wrote the user's settings.
    EXPECT_NE(ksetest::read_file(root + "/lib/user/hkwuser").find("\nb 15\n"), std::string::npos) << what();
    ksetest::remove_tree(root);
  }
}

// A value shown while the stack window is open brings that window to the
// front before its lines go to it.
TEST_F(DebuggerRun, AValueShownRaisesTheStackWindow) {
  const std::string root = root_with_defaults("");
  const std::string steps = std::string(kStackWindowOpened) + R"(
    {"keys": "total\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"keys": "q\r", "target": "$dbg.DsNprocessGroup"}])";
  const int status = run("raise", steps, root, {"DBG_SWIN=1"});
  EXPECT_EQ(status, 0) << what();
  const std::vector<std::string> made = debugger_windows();
  ASSERT_EQ(made.size(), 2u) << what();
  const std::string stack_window = "\"object\": " + std::to_string(object_of(made[1])) + ",";
  const std::vector<std::string> raised =
      lines_with({"\"type\": \"ChangeObject\"", stack_window, "\"name\": \"DsNsetState\", \"value\": 4}"});
  ASSERT_EQ(raised.size(), 1u) << what();
  // (" total = 0" in hex.)
  const size_t value = transcript.find("20746f74616c203d2030");
  ASSERT_NE(value, std::string::npos) << what();
  EXPECT_LT(transcript.find(raised[0]), value) << what();
}

// The command line is a field: Escape shows the newest history entry in
// it, ^K past the oldest stays there, and Enter runs the entry shown.
TEST_F(DebuggerRun, TheCommandLineBrowsesTheHistoryInItsField) {
  const std::string steps = R"([
    {"expect": "CreateObject", "with": "DsNtitle"},
    {"expect": "CreateObject", "with": "DsNtitle", "as": "dbg"},
    {"expect": "CreateSubObject", "with": "DsNreturnValue", "as": "p"},
    {"sleep": 500},
    {"keys": "total/x\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"keys": "\u001b", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"keys": "\u000b", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"keys": "\u000b", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"keys": "\r", "target": "$dbg.DsNprocessGroup"},
    {"sleep": 300},
    {"keys": "q\r", "target": "$dbg.DsNprocessGroup"}])";
  const int status = run("history", steps, root_with_defaults(""));
  EXPECT_EQ(status, 0) << what();
  const size_t first = shown.find(" total = 0x0 (0)");
  ASSERT_NE(first, std::string::npos) << what();
  // Run twice: typed, and from the history; browsing ran nothing.
  const size_t second = shown.find(" total = 0x0 (0)", first + 1);
  ASSERT_NE(second, std::string::npos) << what();
  EXPECT_EQ(shown.find(" total = 0x0 (0)", second + 1), std::string::npos) << what();
}

}  // namespace
