// ntkshell's exit status and the one line it leaves on its caller's standard
// error, for each way a run ends, run as a user runs it: ntkshell -server
// on the sample installation whose tables are in udb5_drv, a program that
// works, fails on a missing table, is stopped by SIGTERM, loses its driver
// or PostgreSQL under it (a private cluster the case stops), an object that
// does not exist, an installation without its shared area. The log keeps its
// own records: the line is not in it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace {

// Works in the company of its first argument, as its second says. "once":
// makes the customers' table, writes a row, commits, and says so in the
// file named by its third argument. "wait": the same, then waits for the
// file named by its fourth argument and writes another row, which meets
// whatever happened meanwhile. "duplicate": the same, then inserts that row
// again in lock mode 3, which asks for retries from retry point 1.
// "missing": counts the rows of a table nobody made.
const char kProgram[] =
    "table tobcus100\n"
    "table tobitm100\n"
    "function main()\n{\n\tlong r, n\n"
    "\tr = compnr.check(lval(argv$(1)))\n"
    "\tif argv$(2) = \"missing\" then\n"
    "\t\tr = db.nr.rows(tobitm100, n)\n"
    "\t\tkvs.mesg$(sprintf$(\"not reached %d\", r))\n"
    "\telse\n"
    "\t\tcustomers(argv$(2), argv$(3), argv$(4))\n"
    "\tendif\n}\n\n"
    "function customers(string mode(10), string ready(1024), string go(1024))\n{\n\tlong r, out, waiting\n"
    "\tr = db.create.table(tobcus100)\n"
    "\tobcus100.cuno = \"S1\"\n\tr = db.insert(tobcus100)\n\tr = commit.transaction()\n"
    "\tout = seq.open(ready, \"w\")\n\tseq.puts(sprintf$(\"ready %d\", r), out)\n\tseq.close(out)\n"
    "\tif mode = \"wait\" then\n"
    "\t\twaiting = -1\n"
    "\t\twhile waiting < 0\n\t\t\tsuspend(50)\n\t\t\twaiting = seq.open(go, \"r\")\n\t\tendwhile\n"
    "\t\tobcus100.cuno = \"S2\"\n\t\tr = db.insert(tobcus100)\n\t\tr = commit.transaction()\n"
    "\tendif\n"
    "\tif mode = \"duplicate\" then\n"
    "\t\tr = retry.point(1)\n"
    "\t\tobcus100.cuno = \"S1\"\n\t\tr = db.insert(tobcus100, 3)\n\t\tr = commit.transaction()\n"
    "\tendif\n"
    "\tkvs.mesg$(sprintf$(\"done %d\", r))\n}\n";

// What happens to a waiting program before it goes on.
enum class Event { None, Sigterm, KillDriver, StopCluster };

struct Case {
  const char* name;
  bool install;                    // -install: no shared area needed
  std::vector<std::string> args;   // after the options; "{prog}" the object
  Event event;
  int status;
  std::string line;                 // standard error without " (log <file>)"; "" nothing at all
  std::vector<std::string> logged;  // records the log holds
  std::vector<std::string> env = {};
  int at_least_ms = 0;  // the run takes this long at least (its pauses)
};

// The company of each case: a table of its own in the shared cluster.
int company_of(int index) { return 871 + index; }

std::vector<Case> cases() {
  return {
      {"GoodRun", true, {"{prog}", "{company}", "once", "{ready}", "{go}"}, Event::None, 0, "", {"done 0"}},
      {"MissingTable", true, {"{prog}", "{company}", "missing"}, Event::None, 3,
       "Error 506 (Table does not exist) on obitm100{company} in nr_rows",
       {"FATAL ERROR: Error 506 (Table does not exist) on obitm100{company} in nr_rows"}},
      {"MissingObject", true, {"nosuchprog"}, Event::None, 4, "Cannot execute process nosuchprog",
       {"Cannot execute process nosuchprog"}},
      {"Sigterm", true, {"{prog}", "{company}", "wait", "{ready}", "{go}"}, Event::Sigterm, 128 + SIGTERM,
       "kshell received SIGTERM", {"kshell received SIGTERM"}},
      {"KilledDriver", true, {"{prog}", "{company}", "wait", "{ready}", "{go}"}, Event::KillDriver, 5,
       "Detected database server termination", {"Detected database server termination"}},
      {"StoppedPostgres", true, {"{prog}", "{company}", "wait", "{ready}", "{go}"}, Event::StopCluster, 5,
       "Lost connection to database engine.", {"Lost connection to database engine."}},
      // Start-up refused: the 5-second pause stays, the line says what to do.
      {"NoSharedArea", false, {"{prog}", "{company}", "once", "{ready}", "{go}"}, Event::None, 1,
       "Shared memory not loaded or not accesible: no shared area for the installation {root} "
       "(make it with 'shmmgr create', or run ntkshell with -install)",
       {"Shared memory not loaded or not accesible"}, {}, 5000},
      // Two retries (MAX_RETRY 1), each after its pause of 1 to 4 s, each in
      // the log; then the run-time error.
      {"DuplicateRetried", true, {"{prog}", "{company}", "duplicate", "{ready}", "{go}"}, Event::None, 3,
       "Error 100 (Duplicate value) on obcus100{company} (Max retries (1) exceeded)",
       {"Error 100 (Duplicate value) on obcus100{company}: transaction rolled back, retry 1 of 2 from retry point 1",
        "Error 100 (Duplicate value) on obcus100{company}: transaction rolled back, retry 2 of 2 from retry point 1",
        "FATAL ERROR: Error 100 (Duplicate value) on obcus100{company} (Max retries (1) exceeded)"},
       {"MAX_RETRY=1"}, 2000},
  };
}

void replace_all(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size()) text->replace(at, from.size(), to);
}

// The variables of a cluster's env file ("export NAME=value" lines).
std::vector<std::string> cluster_env(const std::string& dir) {
  std::vector<std::string> env;
  std::istringstream in(ksetest::read_file(dir + "/env"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("export ", 0) == 0) env.push_back(line.substr(7));
  return env;
}

// The first child of a process (ntkshell's driver).
pid_t first_child(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  in >> child;
  return child;
}

class ShellStatus : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    if (work_ != nullptr) return;
    work_ = new ksetest::TempDir("ntkshell_status");
    std::string error;
    made_ = ksetest::make_udb5_installation(root(), &error);
    if (!made_) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    ksetest::write_file(work_->file("status.kic"), kProgram);
    const ksetest::RunResult c =
        ksetest::run_program({ksetest::bin_path("kic"), "-o", object(), work_->file("status.kic")}, options({}));
    made_ = c.status == 0;
    if (!made_) std::fprintf(stderr, "kic: %s%s\n", c.out.c_str(), c.err.c_str());
  }
  void SetUp() override { ASSERT_TRUE(made_); }

  static std::string root() { return work_->file("kse"); }
  // The writer names the object after its file: a name not beginning with
  // "m", which would be a menu.
  static std::string object() { return work_->file("status"); }
  static ksetest::RunOptions options(std::vector<std::string> env) {
    ksetest::RunOptions o;
    o.env = {"KSE=" + root(), "KSE_TMP=" + root() + "/tmp", "KSE_LOG=" + root() + "/log", "TZ=UTC",
             "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL", "CORE", "MAX_RETRY"};
    // An entry given replaces the default of its name.
    for (std::string& e : env) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(o.env, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
      o.env.push_back(std::move(e));
    }
    o.timeout_seconds = 60;
    return o;
  }

  static inline ksetest::TempDir* work_ = nullptr;
  static inline bool made_ = false;
};

TEST_P(ShellStatus, ExitStatusAndLineOnStandardError) {
  const int index = GetParam();
  const Case c = cases()[static_cast<size_t>(index)];
  const std::string company = std::to_string(company_of(index));
  ksetest::TempDir here("status_case");
  const std::string ready = here.file("ready"), go = here.file("go"), log = here.file("log");
  std::vector<std::string> env = c.env;

  // The stopped cluster is one of the case's own.
  std::unique_ptr<ksetest::TempDir> private_dir;
  if (c.event == Event::StopCluster) {
    private_dir = std::make_unique<ksetest::TempDir>("status_pg");
    const ksetest::RunResult start =
        ksetest::run_program({ksetest::source_dir() + "/scripts/pgcluster", "start", private_dir->file("pg")});
    ASSERT_EQ(start.status, 0) << start.out << start.err;
    for (std::string& e : cluster_env(private_dir->file("pg"))) env.push_back(std::move(e));
  } else {
    ksetest::psql("DROP TABLE IF EXISTS kgrp.tobcus100" + company, nullptr, "kelo");
  }
  struct DropCluster {
    const ksetest::TempDir* dir;
    ~DropCluster() {
      if (dir != nullptr) ksetest::run_program({ksetest::source_dir() + "/scripts/pgcluster", "drop", dir->file("pg")});
    }
  } drop{private_dir.get()};

  std::vector<std::string> argv = {ksetest::bin_path("ntkshell"), "-server"};
  if (c.install) argv.push_back("-install");
  argv.insert(argv.end(), {"-logfile", log});
  for (std::string a : c.args) {
    replace_all(&a, "{prog}", object());
    replace_all(&a, "{ready}", ready);
    replace_all(&a, "{go}", go);
    replace_all(&a, "{company}", company);
    argv.push_back(a);
  }
  const auto started = std::chrono::steady_clock::now();
  ksetest::Child shell(argv, options(env));
  if (c.event != Event::None) {
    ASSERT_TRUE(ksetest::eventually([&] { return ksetest::read_file(ready) == "ready 0\n"; }, 30))
        << ksetest::read_file(log);
    switch (c.event) {
      case Event::Sigterm: shell.signal(SIGTERM); break;
      case Event::KillDriver: {
        const pid_t driver = first_child(shell.pid());
        ASSERT_GT(driver, 0);
        ASSERT_EQ(kill(driver, SIGKILL), 0);
        break;
      }
      case Event::StopCluster: {
        const ksetest::RunResult stop =
            ksetest::run_program({ksetest::source_dir() + "/scripts/pgcluster", "stop", private_dir->file("pg")});
        ASSERT_EQ(stop.status, 0) << stop.out << stop.err;
        break;
      }
      case Event::None: break;
    }
    ksetest::write_file(go, "go\n");
  }
  EXPECT_EQ(shell.wait(60), c.status) << shell.err() << ksetest::read_file(log);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.at_least_ms));
  const std::string logged = ksetest::file_exists(log) ? ksetest::read_file(log) : "";

  for (std::string record : c.logged) {
    replace_all(&record, "{company}", company);
    EXPECT_NE(logged.find(record), std::string::npos) << record << "\n" << logged;
  }
  std::string line = c.line;
  replace_all(&line, "{company}", company);
  replace_all(&line, "{root}", root());
  if (line.empty()) {
    EXPECT_EQ(shell.err(), "");
    return;
  }
  EXPECT_EQ(shell.err(), "ntkshell: " + line + " (log " + log + ")\n") << logged;
  // The log holds its records as before, not the caller's line.
  EXPECT_EQ(logged.find("ntkshell: " + line + " (log"), std::string::npos) << logged;
}

// The log stamps of every program of an installation are in its zone (its
// wall-clock zone, lib/zoneinfo/localtime: here Asia/Kolkata), not in the
// host's (TZ names Pacific/Honolulu) nor in the user's zone setting (none:
// Europe/Amsterdam by default), which is the zone of the user's dates: the
// records of kic, of the driver that ntkshell starts, and ntkshell's own
// time-stamped diagnostic lines.
class InstallationZone : public ShellStatus {};

// The "YYYY-MM-DD[HH:MM" of each stamp the pattern finds (its first group),
// with the second group (an offset) when it has one.
std::vector<std::pair<std::string, std::string>> stamps(const std::string& text, const std::string& pattern) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.emplace_back((*it)[1].str(), it->size() > 2 ? (*it)[2].str() : "");
  return found;
}

TEST_F(InstallationZone, KicTheDriverAndNtkshellStampTheirLogsInIt) {
  ksetest::TempDir work("status_zone");
  const std::string root = work.file("kse");
  std::string error;
  ASSERT_TRUE(ksetest::make_udb5_installation(root, &error)) << error;
  ASSERT_TRUE(ksetest::write_file(root + "/lib/zoneinfo/localtime", ksetest::read_file(root + "/lib/zoneinfo/Asia/Kolkata")));
  ksetest::RunOptions o = options({"KSE=" + root, "KSE_TMP=" + root + "/tmp", "KSE_LOG=" + root + "/log",
                                   "TZ=Pacific/Honolulu"});
  o.unset.push_back("KELOTZ");
  // The minutes of the run in the zone, by the system's own zone data.
  std::set<std::string> minutes = {ksetest::shell_output("TZ=Asia/Kolkata date '+%Y-%m-%d[%H:%M' | tr -d '\\n'")};

  // kic logs the dictionary it cannot find.
  ksetest::write_file(work.file("notable.kic"), "table tzzzzz999\nfunction main()\n{\n}\n");
  const ksetest::RunResult kic =
      ksetest::run_program({ksetest::bin_path("kic"), "-o", work.file("notable"), work.file("notable.kic")}, o);
  // The driver logs the table that does not exist; ntkshell stamps its
  // diagnostic lines (-logtime).
  const std::string log = work.file("log");
  const ksetest::RunResult shell = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-server", "-install", "-logtime", "-logfile", log, object(), "899", "missing"},
      o);
  EXPECT_EQ(shell.status, 3) << shell.err;
  minutes.insert(ksetest::shell_output("TZ=Asia/Kolkata date '+%Y-%m-%d[%H:%M' | tr -d '\\n'"));

  const std::string prefix = R"((\d{4}-\d{2}-\d{2}\[\d{2}:\d{2}):\d{2}\(UTC([+-]\d{2}:\d{2})\)\]:)";
  const std::string driver_log = ksetest::read_file(root + "/log/db2drv.log");
  ASSERT_NE(driver_log.find("Table kgrp.tobitm100899 doesn't exist."), std::string::npos) << driver_log;
  const auto records = stamps(kic.err, prefix), driver = stamps(driver_log, prefix),
             diagnostics = stamps(ksetest::read_file(log), R"((?:^|\n)B:\d{7}:(\d{4}-\d{2}-\d{2}\[\d{2}:\d{2}):\d{2}\.\d{3}\]:)");
  ASSERT_FALSE(records.empty()) << kic.err;
  ASSERT_FALSE(driver.empty()) << driver_log;
  ASSERT_FALSE(diagnostics.empty()) << ksetest::read_file(log);
  for (const auto* found : {&records, &driver, &diagnostics})
    for (const auto& [minute, offset] : *found) {
      EXPECT_EQ(minutes.count(minute), 1u) << minute;
      if (found != &diagnostics) {
        EXPECT_EQ(offset, "-05:30");  // seconds west: east prints negative
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ShellStatus, ::testing::Range(0, static_cast<int>(cases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(cases()[static_cast<size_t>(info.param)].name);
                         });

// The usage text: --help prints it on standard output and exits 0, an
// unknown option on standard error with exit 1; every option of the option
// table has its line, those the original help text has none for after it.
TEST(ShellUsage, HelpListsEveryOption) {
  const ksetest::RunResult help = ksetest::run_program({ksetest::bin_path("ntkshell"), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << help.out;
  const ksetest::RunResult bogus = ksetest::run_program({ksetest::bin_path("ntkshell"), "-bogus"});
  EXPECT_EQ(bogus.status, 1);
  EXPECT_EQ(bogus.out, "");
  EXPECT_NE(bogus.err.find(help.out), std::string::npos) << bogus.err;
  // The help text as the original gives it comes first, unchanged.
  EXPECT_NE(help.out.find("\noptions:\n\n-vV  : show program version\n-r  : show resources\n"), std::string::npos);
  EXPECT_NE(help.out.find("\n-nolog  : stdout and stderr will go to the controlling terminal\n"
                          "    (if possible - on remote connection no output will appear)\n"),
            std::string::npos);
  EXPECT_LT(help.out.find("\n-server         : run as a server without UI\n"), help.out.find("\n-install"));
  for (const char* option :
       {"vV", "r", "deftext", "ka", "kx", "mdebug", "server", "delay", "dbgdata", "dbgobj", "dbgref", "dbgfun",
        "dbgsym", "dbgsrv", "dbglck", "dbgmulact", "dbgrefer", "dbgkdbact", "dbgfdev", "dbgfile", "dbgjvmi", "dbglts",
        "dbgltstime", "dbgres", "dbgenums", "dbginstr", "dbgcpu", "dbgsrdduse", "dbggpvar", "dbgsched", "dbgpty",
        "dbgsock", "dbgvss", "dbgxml", "set", "keeplog", "logfile", "appendlog", "nolog", "norefs", "dbgmem",
        "dbgmemtot", "dbgmemblk", "dbgmemfree", "dbgmemused", "dbgstack", "logtag", "dsunicode", "windownames",
        "dbgmesg", "dbgflow", "logtime", "install", "nodebug", "nounicode", "tracelevel", "kse", "dbgyy", "dbgams"}) {
    const std::string name = std::string("\n-") + option;
    const size_t at = help.out.find(name);
    EXPECT_TRUE(at != std::string::npos && (help.out[at + name.size()] == ' ')) << option;
  }
}

}  // namespace
