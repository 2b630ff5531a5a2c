// Built-ins called from compiled programs: each program of programs/ is
// compiled by kic and run by ntkshell as a server on the sample
// installation, with the file it prints into and a folder of its own for
// its files, and the object's own path (to start more processes of it).
// What it prints must be its <name>.out, and it must leave its
// folder as it found it (the file-system steps clean up after themselves).
// (A program name beginning with "m" would be taken for a menu.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"

namespace bi_programs_test {

namespace {

std::string programs_dir() { return ksetest::source_dir() + "/logic/mir/mir/builtins/test/programs"; }

class BuiltinPrograms : public ksetest::programs::SampleRun, public ::testing::WithParamInterface<std::string> {};

TEST_P(BuiltinPrograms, PrintWhatTheyShould) {
  const std::string name = GetParam();
  const std::string object = file(name);
  ksetest::RunResult c =
      ksetest::run_program({ksetest::bin_path("kic"), "-o", object, programs_dir() + "/" + name + ".kic"}, options());
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string folder = file(name + ".files");
  ksetest::make_dirs(folder);
  const std::string printed = file(name + ".printed"), log = file(name + ".log");
  ksetest::RunResult r = ntkshell({"-keeplog", "-logfile", log, object, printed, folder, object});
  const std::string logged = ksetest::read_file(log);
  EXPECT_EQ(r.status, 0) << r.err << logged;
  EXPECT_EQ(logged.find("FATAL ERROR"), std::string::npos) << logged;
  EXPECT_EQ(ksetest::read_file(printed), ksetest::read_file(programs_dir() + "/" + name + ".out")) << logged;
  EXPECT_EQ(ksetest::shell_output("cd " + ksetest::shell_quote(folder) + " && find . | sort"),
            name == "strings_streams" ? ".\n./lines.txt\n" : ".\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, BuiltinPrograms, ::testing::ValuesIn(ksetest::programs::program_names(programs_dir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// table.round on a dictionary of its own (fixtures/round), below the
// sample installation's: the program prints what it rounded.
class RoundPrograms : public ksetest::programs::SampleRun {};

TEST_F(RoundPrograms, TableRoundRoundsByTheDomains) {
  const std::string root = use_own_root({"dict"});
  const std::string fixtures = ksetest::source_dir() + "/logic/mir/mir/builtins/test/fixtures/round/";
  for (const char* name : {"dkr.pd", "dkrrnd100", "dkrrnd101"}) {
    const std::string folder = root + "/dict/" + std::string(name).substr(0, 6);
    ksetest::make_dirs(folder);
    ASSERT_TRUE(ksetest::write_file(folder + "/" + name, ksetest::read_file(fixtures + name))) << name;
  }
  const std::string source = ksetest::source_dir() + "/logic/mir/mir/builtins/test/round_programs/table_round";
  const std::string object = file("table_round");
  ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, source + ".kic"}, options());
  ASSERT_EQ(c.status, 0) << c.err << c.out;
  const std::string printed = file("table_round.printed"), log = file("table_round.log");
  ksetest::RunResult r = ntkshell({"-keeplog", "-logfile", log, object, printed});
  const std::string logged = ksetest::read_file(log);
  EXPECT_EQ(r.status, 0) << r.err << logged;
  EXPECT_EQ(ksetest::read_file(printed), ksetest::read_file(source + ".out")) << logged;
}

}  // namespace

// Response timing under -dbgltstime: a program started as "rovodedodod"
// times the session it zooms to until that session first asks for an event
// (or ends), which prints the run timers: the 65 dashes, then its sample
// line; once only.
class ResponseTimers : public ksetest::programs::SampleRun {
 protected:
  // The object of a program compiled by kic, in the test's folder.
  std::string compiled(const std::string& name, const std::string& source) {
    const std::string object = file(name);
    ksetest::write_file(object + ".kic", source);
    ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, object + ".kic"}, options());
    EXPECT_EQ(c.status, 0) << c.err << c.out;
    return object;
  }
  // What ntkshell printed and logged with the arguments given.
  std::string run(const std::string& log, std::vector<std::string> args) {
    args.insert(args.begin(), {"-keeplog", "-logfile", file(log)});
    ksetest::RunResult r = ntkshell(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out + ksetest::read_file(file(log));
  }
  const std::string dashes = std::string(65, '-');
};

TEST_F(ResponseTimers, TheTimingParentsChildIsTimedUntilItFirstWaitsForAnEvent) {
  const std::string parent = compiled("rovodedodod",
                                      "function main()\n{\n\tstring r(10)\n"
                                      "\tr = zoom.to$(argv$(1), 0, \"\", \"\", 0)\n\tkvs.mesg$(\"zoom returned\")\n}\n");
  const std::string child =
      compiled("timedchild",
               "function main()\n{\n\tlong ev(12), n, t\n\tt = set.timer(20)\n\tn = next.event(ev)\n"
               "\tkvs.mesg$(\"child goes on\")\n\tt = set.timer(20)\n\tn = next.event(ev)\n}\n");
  const std::string out = run("timed.log", {"-dbgltstime", parent, child});
  const size_t list = out.find(dashes + "\n");
  ASSERT_NE(list, std::string::npos) << out;
  EXPECT_NE(out.find("               timedchild: sample   0: 0.", list), std::string::npos) << out;
  EXPECT_NE(out.find(" s (  1 intervals,   0 events)\n", list), std::string::npos) << out;
  EXPECT_LT(list, out.find("child goes on")) << out;
  EXPECT_EQ(out.find(dashes, list + 1), std::string::npos) << out;

  EXPECT_EQ(run("untimed.log", {parent, child}).find(dashes), std::string::npos);
}

// A timed session that zooms on to a session of its own is answered when
// that zoom returns, not at its next wait for an event; the session it
// zoomed to is not timed.
TEST_F(ResponseTimers, ATimedSessionThatZoomsOnIsAnsweredWhenTheZoomReturns) {
  const std::string parent = compiled("rovodedodod", "function main()\n{\n\tstring r(10)\n"
                                                     "\tr = zoom.to$(argv$(1), 0, \"\", \"\", 0)\n}\n");
  const std::string sub = compiled("zsub", "function main()\n{\n\tkvs.mesg$(\"sub runs\")\n}\n");
  const std::string child = compiled("zchild", "function main()\n{\n\tlong ev(12), n, t\n\tstring r(10)\n"
                                               "\tr = zoom.to$(\"" + sub + "\", 0, \"\", \"\", 0)\n"
                                               "\tkvs.mesg$(\"child back\")\n\tt = set.timer(20)\n\tn = next.event(ev)\n}\n");
  const std::string out = run("zoomed.log", {"-dbgltstime", parent, child});
  const size_t list = out.find(dashes + "\n");
  ASSERT_NE(list, std::string::npos) << out;
  EXPECT_NE(out.find(" zchild: sample   0: 0.", list), std::string::npos) << out;
  EXPECT_LT(out.find("sub runs"), list) << out;
  EXPECT_LT(list, out.find("child back")) << out;
  EXPECT_EQ(out.find(dashes, list + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("zsub: sample"), std::string::npos) << out;
}

}  // namespace bi_programs_test
