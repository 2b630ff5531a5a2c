// The profiler on running programs: the report of a program with known call
// counts lists every function with its count, parents and children, is
// valid HTML for xmllint, merges call sites only in the merged call graph;
// the timers, and which processes write a report at exit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/proc/test/proc_world.h"
#include "logic/mir/mir/prof/prof.h"
#include "logic/mir/mir/prof/prof_int.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "test/support/kse_test.h"

using exectest::Asm;
using exectest::Program;
using prctest::World;

namespace {

uint32_t u(int v) { return static_cast<uint32_t>(v); }

// Function positions of the sample program.
enum { MAIN = 0, F = 1, G = 2, H = 3, R = 4 };

// main calls f three times (two call sites), g twice and r once; f and g
// each call h once; r recurses until the counter n reaches 0 (three calls).
// Then main calls exit. Known counts: main 1, f 3, g 2, h 5, r 1 per depth.
Program sample(uint32_t extra_flags = 0) {
  Program p;
  const int n = p.long_var("n");
  const int exit_fn = p.builtin("exit");
  Asm main, f, g, h, r;
  main.op(OP_PUSH, {u(n)}).op(OP_PUSHBYTE, {3}).op(OP_MOVE);
  main.call(OP_F_JSR_0P, 0, F).call(OP_F_JSR_0P, 0, F);
  main.call(OP_F_JSR_0P, 0, G).call(OP_F_JSR_0P, 0, G);
  main.call(OP_F_JSR_0P, 0, F);
  main.call(OP_F_JSR_0P, 0, R);
  main.op(OP_JSR_0P, {u(exit_fn)});
  f.call(OP_F_JSR_0P, 0, H);
  g.call(OP_F_JSR_0P, 0, H);
  r.op(OP_X_DECR, {u(n)}).op(OP_PUSH, {u(n)}).br(OP_TBLE, "done").call(OP_B_JSR_0P, 0, R).label("done");
  p.function("main", main, {}, {n});
  p.function("f", f);
  p.function("g", g);
  p.function("h", h);
  p.function("r", r, {}, {}, {}, {n});
  p.add_object_flags(extra_flags);
  return p;
}

struct Fixture {
  ksetest::TempDir dir{"prof"};
  std::unique_ptr<ksetest::ScopedEnv> prof_dir, profile_all;
  explicit Fixture(const std::string& all) {
    prof_dir = std::make_unique<ksetest::ScopedEnv>("PROF_DIR", dir.path());
    profile_all = std::make_unique<ksetest::ScopedEnv>("PROFILE_ALL", all);
  }
  // Runs the programs' first process; the report's text ("" when none).
  // `plant` is called with the report's path before the program runs.
  std::string run(World& w, const std::string& name, std::string* path_out = nullptr,
                  const std::function<void(const std::string&)>& plant = nullptr) {
    prof_register_builtins();
    MirHooks hooks = mir_hooks();
    prof_install(&hooks);
    mir_replace_hooks_for_test(hooks);
    const int32_t pid = w.start(name);
    EXPECT_NE(pid, 0);
    const std::string path = dir.path() + "/profile." + std::to_string(getpid()) + "." + name + "." +
                             std::to_string(pid) + ".html";
    if (plant) plant(path);
    w.run();
    if (path_out != nullptr) *path_out = path;
    bool ok = false;
    std::string text = ksetest::read_file(path, &ok);
    return ok ? text : "";
  }
};

// Flat-profile rows of the first variant: name -> count.
std::map<std::string, int> flat_counts(const std::string& report) {
  std::map<std::string, int> counts;
  const size_t start = report.find("DUMP Flat Profile");
  const size_t end = report.find("DUMP TMS Profile", start);
  const std::string flat = report.substr(start, end - start);
  static const std::regex row(R"(^ *(\d+) .*<A HREF="#0\.1\.\d+">(.+) \[\d+\]</a>$)");
  std::smatch m;
  std::istringstream lines(flat);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, row)) counts[m[2]] = std::stoi(m[1]);
  return counts;
}

// The call-graph entry of a node (from its anchor to the next entry).
std::string entry_of(const std::string& report, const std::string& name, int sort = 0, int merge = 1) {
  const std::regex own("<A HREF=\"#(" + std::to_string(sort) + "\\." + std::to_string(merge) + "\\.\\d+)\"><B>" + name +
                       "</B>");
  std::smatch m;
  if (!std::regex_search(report, m, own)) return "";
  const std::string anchor = "<A NAME=\"" + m[1].str() + "\"></a><hr>\n";
  const size_t start = report.find(anchor);
  const size_t end = report.find("<hr>", start + anchor.size());
  return report.substr(start, end - start);
}

TEST(Profiler, ReportListsEveryFunctionWithItsCallCountAndIsValidHtml) {
  Fixture fx("2");
  World w;
  w.add("oprofsample", sample());
  std::string path;
  const std::string report = fx.run(w, "oprofsample", &path);
  ASSERT_FALSE(report.empty()) << "no report at " << path;

  const std::map<std::string, int> expected = {
      {"main", 1}, {"f", 3}, {"g", 2}, {"h", 5}, {"r [depth 1]", 1}, {"r [depth 2]", 1}, {"r [depth 3]", 1}};
  EXPECT_EQ(flat_counts(report), expected);

  // h: called 3 times from f and 2 times from g, 5 in all.
  const std::string h = entry_of(report, "h");
  ASSERT_FALSE(h.empty());
  EXPECT_NE(h.find("     3/5      "), std::string::npos) << h;
  EXPECT_NE(h.find("     2/5      "), std::string::npos) << h;
  EXPECT_NE(h.find("<I>f "), std::string::npos) << h;
  EXPECT_NE(h.find("<I>g "), std::string::npos) << h;
  // main has no parent but the session, and its children f, g, r.
  const std::string m = entry_of(report, "main");
  EXPECT_NE(m.find(std::string(68, ' ') + "top level session oprofsample\n"), std::string::npos) << m;
  for (const char* child : {"<I>f ", "<I>g ", "<I>r [depth 1]"}) EXPECT_NE(m.find(child), std::string::npos) << m;

  EXPECT_NE(report.find("<I>No queries found for session oprofsample</I>"), std::string::npos);
  EXPECT_EQ(report.rfind("</BODY>\n</HTML>\n"), report.size() - 16);

  const ksetest::RunResult lint = ksetest::run_program({"xmllint", "--html", "--noout", path});
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(lint.err, "");
}

// The header line after `section` and the rows below it up to the next
// empty line, with the bold marks of the sort column taken out (they take
// no room on the page).
std::vector<std::string> flat_lines(const std::string& report, const std::string& section) {
  std::vector<std::string> out;
  const size_t at = report.find(section);
  if (at == std::string::npos) return out;
  std::istringstream lines(report.substr(at + section.size()));
  for (std::string line; std::getline(lines, line) && !line.empty() && line.rfind("</pre>", 0) != 0;) {
    for (const char* mark : {"<B>", "</B>"})
      for (size_t m; (m = line.find(mark)) != std::string::npos;) line.erase(m, std::strlen(mark));
    out.push_back(line);
  }
  return out;
}

// Words of a line with the column just past each.
std::vector<std::pair<std::string, size_t>> words(const std::string& line) {
  std::vector<std::pair<std::string, size_t>> out;
  for (size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
    const size_t end = std::min(line.find(' ', at), line.size());
    out.emplace_back(line.substr(at, end - at), end);
    at = end;
  }
  return out;
}

// The flat profile and the timer profile: a header of 13 labels (each
// percentage's "%" behind its label) and "function", and every value of a
// row ends in the column of a label's end, the function's name begins under
// "function".
TEST(Profiler, FlatAndTimerProfilesHaveALabelOverEachColumn) {
  Fixture fx("2");
  World w;
  // main runs timer 3 around a call of f.
  Program timed;
  const int on = timed.builtin("times.on"), off = timed.builtin("times.off"), exit_fn = timed.builtin("exit");
  Asm main, f;
  main.op(OP_PUSHBYTE, {3}).op(OP_PUSHS, {timed.str("load")}).op(OP_JSR_P, {u(on), 2});
  main.call(OP_F_JSR_0P, 0, 1);
  main.op(OP_PUSHBYTE, {3}).op(OP_JSR_P, {u(off), 1});
  main.op(OP_JSR_0P, {u(exit_fn)});
  timed.function("main", main);
  timed.function("f", f);
  w.add("oproftimed", timed);
  const std::string report = fx.run(w, "oproftimed");
  ASSERT_FALSE(report.empty());
  const std::vector<std::string> labels = {"count", "utime", "call", "perc",  "stime", "call", "perc",
                                           "rtime", "call",  "perc", "alloc", "free",  "ticks"};
  for (const char* section : {"DUMP Flat Profile\n\nTotals: ", "\nDUMP TMS Profile\n\n"}) {
    SCOPED_TRACE(section);
    std::vector<std::string> lines = flat_lines(report, section);
    if (section[0] != '\n') lines.erase(lines.begin());  // the totals
    ASSERT_GE(lines.size(), 2u) << report;
    std::vector<std::string> said;
    std::vector<size_t> ends;
    size_t name_at = 0;
    for (const auto& [word, end] : words(lines[0])) {
      if (word == "%" && !ends.empty()) {
        ends.back() = end;  // a percentage ends under its "%"
      } else if (word == "function") {
        name_at = end - word.size();
      } else {
        said.push_back(word);
        ends.push_back(end);
      }
    }
    EXPECT_EQ(said, labels) << lines[0];
    for (size_t row = 1; row < lines.size(); ++row) {
      SCOPED_TRACE(lines[row]);
      const size_t name = lines[row].find("<A HREF=");
      ASSERT_NE(name, std::string::npos);
      EXPECT_EQ(name, name_at);
      // Values of 0 in the memory columns print as blanks: every value
      // printed stands in a column of its own.
      size_t column = 0;
      for (const auto& [word, end] : words(lines[row].substr(0, name))) {
        while (column < ends.size() && ends[column] < end) ++column;
        ASSERT_LT(column, ends.size()) << word;
        EXPECT_EQ(end, ends[column]) << word;
        ++column;
      }
    }
  }
}

// At debug level 4 the report also dumps the arcs: per object, the walk of
// the call tree from the session and every arc; it stays valid HTML. Below
// level 4 none of it.
TEST(Profiler, ArcSectionsAtDebugLevelFour) {
  const int32_t level_before = tracelevel;
  for (const int32_t level : {4, 3}) {
    tracelevel = level;
    Fixture fx("2");
    World w;
    w.add("oprofsample", sample());
    std::string path;
    const std::string report = fx.run(w, "oprofsample", &path);
    ASSERT_FALSE(report.empty()) << "no report at " << path;
    const bool arcs = level >= 4;
    for (const char* section : {"<pre>Profile ARC's for process oprofsample\n", "object oprofsample\n",
                                "<H1>\nWalk function tree\n</H1>\n>", "<H1>\nDump of all arcs\n</H1>\n<pre>"})
      EXPECT_EQ(report.find(section) != std::string::npos, arcs) << level << " " << section;
    if (arcs) {
      // main calls f from three sites: three arcs of one call each; h is
      // reached below f and below g.
      static const std::regex main_f(R"(arc +\d+ main +-> f +count +(\d+) )");
      std::vector<int> counts;
      const size_t dump = report.find("Dump of all arcs");
      const std::string all = report.substr(dump, report.find("</pre>", dump) - dump);
      for (std::sregex_iterator i(all.begin(), all.end(), main_f), end; i != end; ++i)
        counts.push_back(std::stoi((*i)[1]));
      std::sort(counts.begin(), counts.end());
      EXPECT_EQ(counts, (std::vector<int>{1, 1, 1})) << all;
      EXPECT_NE(report.find("\ntop level oprofsample [0 calls]\n  main [1 calls]\n    f [3 calls]\n      h [5 calls]\n"),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("    g [2 calls]\n      h [5 calls]\n"), std::string::npos) << report;
    }
    const ksetest::RunResult lint = ksetest::run_program({"xmllint", "--html", "--noout", path});
    EXPECT_EQ(lint.status, 0) << lint.err;
    EXPECT_EQ(lint.err, "");
  }
  tracelevel = level_before;
}

// Without PROF_RTIME and PROF_NON_MERGED: one object summary, one call
// graph, one flat profile. With PROF_NON_MERGED each call site of f and g
// in main is a parent line of its own; merged they are one.
TEST(Profiler, CallSitesAreMergedOnlyInTheMergedCallGraph) {
  {
    Fixture fx("2");
    World w;
    w.add("oprofsample", sample());
    const std::string report = fx.run(w, "oprofsample");
    size_t graphs = 0;
    for (size_t at = 0; (at = report.find("<A NAME=\"profile.", at)) != std::string::npos; ++at) ++graphs;
    EXPECT_EQ(graphs, 1u);
    const std::string f = entry_of(report, "f", 0, 1);
    EXPECT_NE(f.find("     3/3      "), std::string::npos) << f;
  }
  Fixture fx("2");
  ksetest::ScopedEnv non_merged("PROF_NON_MERGED", "1");
  World w;
  w.add("oprofsample", sample());
  std::string path;
  const std::string report = fx.run(w, "oprofsample", &path);
  // f is called from three call sites of main, g from two.
  auto lines_with = [](const std::string& entry, const std::string& text) {
    size_t n = 0;
    for (size_t at = 0; (at = entry.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(lines_with(entry_of(report, "f", 0, 0), "     1/3      "), 3u) << report;
  EXPECT_EQ(lines_with(entry_of(report, "g", 0, 0), "     1/2      "), 2u);
  EXPECT_EQ(lines_with(entry_of(report, "f", 0, 1), "     3/3      "), 1u);
  EXPECT_EQ(lines_with(entry_of(report, "g", 0, 1), "     2/2      "), 1u);
  EXPECT_NE(report.find("utime + stime total sort non merged"), std::string::npos);
  const ksetest::RunResult lint = ksetest::run_program({"xmllint", "--html", "--noout", path});
  EXPECT_EQ(lint.status, 0) << lint.err;
}

// Which processes write a report at exit: profiled by the object's PROFILE
// option with profile_all 0: yes; not profiled: no; oxqstpstdlib with
// profile_all 2: no.
TEST(Profiler, ReportOnlyForProfiledProcesses) {
  struct Case {
    const char* all;
    const char* name;
    uint32_t flags;
    bool report;
  } cases[] = {
      {"0", "oprofopt", KOBJ_PROFILE, true},
      {"0", "oprofplain", 0, false},
      {"2", "oxqstpstdlib", 0, false},
      {"1", "oxqstpstdlib", 0, true},
      {"1", "oxqstpmsgx", 0, false},
  };
  for (const Case& c : cases) {
    Fixture fx(c.all);
    World w;
    w.add(c.name, sample(c.flags));
    EXPECT_EQ(!fx.run(w, c.name).empty(), c.report) << c.name << " profile_all " << c.all;
  }
}

// The report's name can be foreseen: a link planted under it is not
// followed, and a file that another user (or nobody in particular) may write
// is not written into.
TEST(Profiler, ReportNeverGoesThroughAPlantedLinkOrIntoAFileThatIsNotOurs) {
  Fixture fx("2");
  const std::string victim = fx.dir.file("victim");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"link", [&](const std::string& path) { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); }},
      {"file open to all",
       [](const std::string& path) {
         ASSERT_TRUE(ksetest::write_file(path, "keep", 0666));
         // Made by another user where this test may play one.
         if (geteuid() == 0) {
           ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ksetest::write_file(victim, "keep", 0600));
    World w;
    w.add("oprofsample", sample());
    std::string path;
    fx.run(w, "oprofsample", &path, c.plant);
    EXPECT_EQ(ksetest::read_file(victim), "keep");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(ksetest::read_file(path), "keep");
    }
    unlink(path.c_str());
  }
  // Without anything planted the report is made, owner-only.
  {
    World w;
    w.add("oprofsample", sample());
    std::string path;
    EXPECT_FALSE(fx.run(w, "oprofsample", &path).empty());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A report folder that is not there: the run-time error ends the process,
  // and exit touches nothing of the profile the error freed (AddressSanitizer).
  ksetest::ScopedEnv missing("PROF_DIR", fx.dir.file("missing"));
  World w;
  w.add("oprofsample", sample());
  EXPECT_EQ(fx.run(w, "oprofsample"), "");
}

// Timers: times.on/off of slot 5 with a name count one period; slots 200
// and -1 and a slot that is not running change nothing; after times.close
// times.lines lists the timer and times.total counts it; a second close
// only stops timers.
TEST(Profiler, Timers) {
  Fixture fx("0");
  World w;
  Program p;
  const int log = prctest::log_builtin(p);
  std::vector<int> vars;
  auto var = [&vars](int index) {
    vars.push_back(index);
    return index;
  };
  const int name = var(p.string_var("name", 40)), count = var(p.long_var("count")), rc = var(p.long_var("rc"));
  const int outs[] = {var(p.double_var("du")), var(p.double_var("ds")), var(p.double_var("dr")),
                      var(p.long_var("z")),    var(p.long_var("ticks")), var(p.long_var("al")),
                      var(p.long_var("fr"))};
  const int on = p.builtin("times.on"), off = p.builtin("times.off"), close = p.builtin("times.close");
  const int lines = p.builtin("times.lines"), total = p.builtin("times.total"), exit_fn = p.builtin("exit");
  Asm a;
  auto say = [&](int index) { a.op(OP_PUSH, {u(index)}).op(OP_JSR_P, {u(log), 1}); };
  a.op(OP_PUSHBYTE, {5}).op(OP_PUSHS, {p.str("load")}).op(OP_JSR_P, {u(on), 2});
  a.op(OP_PUSHBYTE, {5}).op(OP_JSR_P, {u(off), 1});
  a.op(OP_PUSHBYTE, {5}).op(OP_JSR_P, {u(off), 1});  // not running: ignored
  a.op(OP_PUSHINT, {200}).op(OP_JSR_P, {u(on), 1});  // outside 0..199
  a.op(OP_PUSHNEGB, {1}).op(OP_JSR_P, {u(on), 1});
  a.op(OP_PUSHBYTE, {7}).op(OP_JSR_P, {u(on), 1});  // still running at close
  a.op(OP_PUSH, {u(rc)}).op(OP_JSR_0, {u(close)}).op(OP_MOVE);
  say(rc);
  for (int line = 1; line <= 3; ++line) {
    a.op(OP_PUSH, {u(rc)}).op(OP_PUSHBYTE, {0}).op(OP_PUSHBYTE, {0}).op(OP_PUSHBYTE, {u(line)});
    a.op(OP_PUSH, {u(name)}).op(OP_PUSH, {u(count)});
    for (int o : outs) a.op(OP_PUSH, {u(o)});
    a.op(OP_JSR, {u(lines), 12}).op(OP_MOVE);
    say(rc);
    if (line < 3) {
      say(name);
      say(count);
    }
  }
  a.op(OP_PUSH, {u(rc)}).op(OP_PUSHBYTE, {0}).op(OP_PUSHBYTE, {0}).op(OP_PUSH, {u(name)}).op(OP_PUSH, {u(count)});
  for (int i = 0; i < 3; ++i) a.op(OP_PUSH, {u(outs[i])});
  a.op(OP_JSR, {u(total), 7}).op(OP_MOVE);
  say(rc);
  say(count);
  a.op(OP_PUSH, {u(rc)}).op(OP_JSR_0, {u(close)}).op(OP_MOVE);
  say(rc);
  a.op(OP_JSR_0P, {u(exit_fn)});
  p.function("main", a, {}, vars);
  w.add("otimers", p);
  EXPECT_EQ(fx.run(w, "otimers"), "");  // not profiled: no report
  std::vector<std::string> said;
  for (const std::string& line : w.log) said.push_back(line.substr(line.find(':') + 1));
  const std::vector<std::string> expected = {"0", "0", " 5 (\"load\")", "1", "0", " 7", "1", "-1", "0", "2", "0"};
  EXPECT_EQ(said, expected);
}

// Programs compiled by kic and run by ntkshell with every process
// profiled, on a sample installation (its tables in the fake driver).
class ProfiledPrograms : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    made_ = ksetest::make_sample_installation(root(), &error);
    if (!made_) std::fprintf(stderr, "%s\n", error.c_str());
  }
  void SetUp() override { ASSERT_TRUE(made_); }
  static std::string root() { return dir_.file("kse"); }
  static ksetest::RunOptions options(const std::vector<std::string>& env) {
    ksetest::RunOptions o;
    o.env = {"KSE=" + root(), "KSE_TMP=" + root() + "/tmp", "KSE_LOG=" + root() + "/log", "TZ=UTC",
             "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL", "TEST_RETRY"};
    o.timeout_seconds = 60;
    return o;
  }
  // Compiles `source` as object `name` and runs it; the report's text, the
  // program's log in *log.
  std::string run(const std::string& name, const std::string& source, const std::vector<std::string>& env,
                  std::string* log) {
    const std::string file = dir_.file(name + ".kic"), object = dir_.file(name);
    EXPECT_TRUE(ksetest::write_file(file, source));
    const ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, file}, options({}));
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    ksetest::TempDir reports("profiles");
    std::vector<std::string> all = {"PROFILE_ALL=2", "PROF_DIR=" + reports.path()};
    all.insert(all.end(), env.begin(), env.end());
    const std::string logfile = dir_.file(name + ".log");
    const ksetest::RunResult r = ksetest::run_program(
        {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", logfile, object}, options(all));
    *log = ksetest::read_file(logfile);
    EXPECT_EQ(r.status, 0) << r.err << *log;
    const std::string listing = ksetest::shell_output("ls " + reports.path());
    if (listing.rfind("profile.", 0) != 0) return "";
    return ksetest::read_file(reports.path() + "/" + listing.substr(0, listing.find('\n')));
  }
  static inline ksetest::TempDir dir_{"prof_programs"};
  static inline bool made_ = false;
};

// main runs f1 and f2 after a retry point; f1 goes back to it once, so it
// runs twice. Whether f1 jumps itself or a database action inside it
// retries (a duplicate key, rolled back and retried from retry point 1,
// after its pause), the call graph shows the calls as they were: f1 and f2
// called by main (f1 twice, never inside itself), and nothing below f1 but
// what it called.
TEST_F(ProfiledPrograms, CallGraphFollowsTheCallsAfterARetry) {
  struct Case {
    const char* what;
    const char* head;   // declarations
    const char* setup;  // main's statements before the retry point
    int point;
    const char* f1;     // f1's statements after counting its run
    std::vector<std::string> env;
  } cases[] = {
      {"f1 jumps back itself", "", "", 5, "\tif runs = 1 then\n\t\tr = jump.retry.point(5)\n\tendif\n", {}},
      {"a database action in f1 retries",
       "table tobitm100\n",
       "\tr = db.create.table(tobitm100)\n\tobitm100.item = \"I1\"\n\tr = db.insert(tobitm100, 3)\n"
       "\tr = commit.transaction()\n",
       1,
       "\tif runs = 1 then\n\t\tobitm100.item = \"I1\"\n\telse\n\t\tobitm100.item = \"I2\"\n\tendif\n"
       "\tr = db.insert(tobitm100, 3)\n\tr = commit.transaction()\n",
       {"DBDRV_DB=" + dir_.file("retry.sqlite")}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = std::string(c.head) + "long runs\n\n" +
                               "function f1()\n{\n\tlong r\n\truns = runs + 1\n" + c.f1 + "}\n\n" +
                               "function f2()\n{\n\truns = runs + 10\n}\n\n" +
                               "function main()\n{\n\tlong r\n" + c.setup + "\tr = retry.point(" +
                               std::to_string(c.point) + ")\n\tf1()\n\tf2()\n" +
                               "\tkvs.mesg$(sprintf$(\"runs %d\", runs))\n\texit()\n}\n";
    std::string log;
    const std::string report = run("oretry" + std::to_string(++n), source, c.env, &log);
    ASSERT_FALSE(report.empty()) << log;
    EXPECT_NE(log.find("runs 12"), std::string::npos) << log;  // f1 twice, f2 once
    EXPECT_EQ(report.find("[depth"), std::string::npos) << report;
    const std::string main = entry_of(report, "main"), f1 = entry_of(report, "f1"), f2 = entry_of(report, "f2");
    ASSERT_FALSE(main.empty() || f1.empty() || f2.empty()) << report;
    // The lines of an entry above its node's own line (its parents) or
    // below it (its children), each as "<count>/<total> <name>".
    auto arcs = [](const std::string& entry, bool parents) {
      static const std::regex arc(R"( (\d+/\d+) +<A HREF="#[\d.]+"><I>(\S+))");
      const size_t own = entry.find("\n[");
      const std::string part = parents ? entry.substr(0, own) : entry.substr(entry.find('\n', own + 1) + 1);
      std::vector<std::string> out;
      for (std::sregex_iterator i(part.begin(), part.end(), arc), end; i != end; ++i)
        out.push_back((*i)[1].str() + " " + (*i)[2].str());
      return out;
    };
    // The program's own functions among them (the built-ins and the wait
    // of the retry's pause are there too).
    auto functions = [](std::vector<std::string> lines) {
      std::erase_if(lines, [](const std::string& l) { return !std::regex_search(l, std::regex(" (main|f1|f2)$")); });
      return lines;
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(functions(arcs(main, false)), (Lines{"2/2 f1", "1/1 f2"})) << main;
    EXPECT_EQ(arcs(f1, true), Lines{"2/2 main"}) << f1;
    EXPECT_EQ(arcs(f2, true), Lines{"1/1 main"}) << f2;
    EXPECT_EQ(functions(arcs(f1, false)), Lines{}) << f1;
  }
}

// The client's sending of each insert is measured as the database flush:
// the special node 1 below db.insert, its arc labelled "flush db".
TEST_F(ProfiledPrograms, TheDatabaseFlushIsMeasured) {
  const std::string source =
      "table tobitm100\n\nfunction main()\n{\n\tlong r\n\tr = db.create.table(tobitm100)\n"
      "\tobitm100.item = \"F1\"\n\tr = db.insert(tobitm100)\n\tobitm100.item = \"F2\"\n\tr = db.insert(tobitm100)\n"
      "\tr = commit.transaction()\n\tkvs.mesg$(sprintf$(\"committed %d\", r))\n\texit()\n}\n";
  std::string log;
  const std::string report = run("oflush", source, {"DBDRV_DB=" + dir_.file("flush.sqlite")}, &log);
  ASSERT_FALSE(report.empty()) << log;
  EXPECT_NE(log.find("committed 0"), std::string::npos) << log;
  const std::string insert = entry_of(report, "db.insert");
  static const std::regex flush(
      R"( 2/2 +<A HREF="#[\d.]+"><I>special id 1 +</I> \[\d+\] </a><FONT COLOR="#008B00"> <I> flush db</I></FONT>)");
  EXPECT_TRUE(std::regex_search(insert, flush)) << report;
}

// The embedded-SQL built-ins are measured by statement: the query summary
// counts each statement's parses, executions and fetches (two rows and the
// end), and the arc of its parse names the statement's text.
TEST_F(ProfiledPrograms, EmbeddedSqlIsMeasuredByStatement) {
  const std::string source =
      "table tobitm100\n\nfunction main()\n{\n\tlong r, id\n\tstring item(8)\n\tr = db.create.table(tobitm100)\n"
      "\tobitm100.item = \"F1\"\n\tr = db.insert(tobitm100)\n\tobitm100.item = \"F2\"\n\tr = db.insert(tobitm100)\n"
      "\tr = commit.transaction()\n"
      "\tid = sql.parse(\"select obitm100.item:item from obitm100 order by obitm100.item\")\n"
      "\tr = sql.select.bind(id, \"item\", item)\n\tr = sql.exec(id)\n\twhile sql.fetch(id) = 0\n\tendwhile\n"
      "\tkvs.mesg$(sprintf$(\"query %d\", id))\n\texit()\n}\n";
  std::string log;
  const std::string report =
      run("osql", source,
          {"DBDRV_DB=" + dir_.file("sql.sqlite"),
           "DBDRV_SQLWIRE=" + ksetest::source_dir() + "/test/peers/sqlwire/sqlwire.py"},
          &log);
  ASSERT_FALSE(report.empty()) << log;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(query (\d+))"))) << log;
  const std::string id = m[1].str(), label = id.substr(0, 8);
  const std::regex summary("<hr><A HREF=\"#query id " + label + "\">" + label +
                           R"(</a> +[\d.]+ +[\d.]+ +[\d.]+ +[\d.]+ +3 +1 +1 <A HREF="#[\d.]+">main</a>)");
  EXPECT_TRUE(std::regex_search(report, summary)) << report;
  EXPECT_NE(report.find("<A NAME=\"#query id " + id + "\"> query id " + id +
                        "</A>\n        select obitm100.item:item from obitm100 order by obitm100.item"),
            std::string::npos)
      << report;
  for (const char* builtin : {"sql.exec", "sql.fetch"})
    EXPECT_NE(entry_of(report, builtin).find("<A HREF=\"#query id " + id + "\"> query id " + id + "</A>"),
              std::string::npos)
        << builtin << "\n" << report;
}

// The arcs into a node carry the node's times between them; a node whose
// own times differ from its arcs' sums is listed under its own heading with
// each time that differs. A measured program's report has no such list.
TEST(Profiler, ANodeWhoseArcsDoNotAddUpIsReported) {
  {
    Fixture fx("2");
    World w;
    w.add("oprofsample", sample());
    const std::string report = fx.run(w, "oprofsample");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.find("SOMETHING ROTTEN"), std::string::npos);
  }
  auto table = std::make_unique<prof::Table>();
  table->session = "osums";
  table->pid = 7;
  table->top = table->add_node();
  prof::Node* f = table->add_node();
  f->name = "f";
  f->objname = "osums";
  f->count = 3;
  f->tot_self = {1500000000, 250000000, 2000000000};
  f->tot_desc = {500000000, 0, 750000000};
  table->sorted = {f};
  table->closed = true;
  for (int part : {0, 1}) {
    prof::Arc a;
    a.parent = table->top;
    a.child = f;
    a.count = part == 0 ? 2 : 1;
    a.tot_self = part == 0 ? prof::Times{1000000000, 250000000, 1500000000} : prof::Times{500000000, 0, 500000000};
    a.tot_desc = part == 0 ? prof::Times{500000000, 0, 500000000} : prof::Times{0, 0, 250000000};
    table->arcs.push_back(a);
  }
  proces_header proc{};
  proc.profile = table.get();
  ksetest::TempDir dir{"prof_sums"};
  const std::string path = dir.file("report.html");
  auto section = [&]() {
    EXPECT_EQ(prof_write_report(&proc, path.c_str()), 0);
    const std::string report = ksetest::read_file(path);
    const size_t at = report.find("<H1> SOMETHING ROTTEN IN MY KINGDOM? </H1><pre>");
    if (at == std::string::npos) return std::string();
    return report.substr(at, report.find("</pre>\n", at) + 7 - at);
  };
  EXPECT_EQ(section(), "") << "the arcs add up";
  table->arcs[1].tot_self.user = 250000000;
  table->arcs[0].tot_desc.real = 0;
  EXPECT_EQ(section(),
            "<H1> SOMETHING ROTTEN IN MY KINGDOM? </H1><pre>PROF function f\n"
            "curr   prof utime   1.500 vs arc   1.250\n"
            "desc_p prof rtime   0.750 vs arc   0.250\n"
            "</pre>\n");
  proc.profile = nullptr;
}

}  // namespace
