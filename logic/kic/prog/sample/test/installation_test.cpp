// The sample installations as a user makes and runs them: made by
// scripts/sample-installation, the sample application compiled by kic and
// run by ntkshell with only the variables the README names, then sqlrun on
// the tables it left. The fake driver runs it with its store and its SQL
// peer, refuses a commit it cannot keep, and a missing KSE_BIN is named.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace installation_test {

struct Case {
  const char* name;
  const char* driver;               // the second argument of the maker, or ""
  std::vector<std::string> env;     // what the user sets besides KSE and KSE_TMP
  int status;                       // ntkshell's exit status
  const char* reason;               // its line on standard error, before " (log ...)"
  std::vector<std::string> report;  // texts the program's report holds
  const char* logged;               // a text the log holds, or ""
  const char* rows;                 // what sqlrun prints afterwards, or null: not run
};

const Case kCases[] = {
    {"FakeDriverWithItsStoreAndSqlPeer",
     "",
     {"KSE_BIN=${BIN}", "DBDRV_DB=${WORK}/tables.sqlite", "DBDRV_SQLWIRE=${SOURCE}/test/peers/sqlwire/sqlwire.py"},
     0,
     "",
     {"order 1005 entered on try 2: 1 line, commit 0", "order 1002 cancelled: 2 lines deleted, commit 0",
      "tobitm100|I300|Stapler|7.25|22", "15 rows"},
     "",
     "I100|24\nI200|9\nI300|22\nI400|6\nI500|2\n"},
    {"FakeDriverWithoutStoreRefusesTheCommit",
     "",
     {"KSE_BIN=${BIN}", "DBDRV_SQLWIRE=${SOURCE}/test/peers/sqlwire/sqlwire.py"},
     3,
     "ntkshell: Error 402 (Configuration error detected) on commit_trans",
     {},
     "fake driver db2drv: commit refused: its tables are kept only in the SQLite file that DBDRV_DB names",
     nullptr},
    {"Udb5WithoutKseBinSaysToSetIt",
     "udb5",
     {},
     3,
     "ntkshell: Error 505 (No server specified in tabledef or server cannot be started) on obcus100000 in create_table",
     {},
     "the program path ${KSE_BIN}/udb5_drv needs KSE_BIN, which is not set: set KSE_BIN to the folder of the "
     "installation's programs",
     nullptr},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Installation : public ::testing::TestWithParam<Case> {
 protected:
  std::string root() const { return work_.path() + "/kse"; }
  // Only what the README tells a user to set; whatever else the test run
  // carries is removed.
  ksetest::RunOptions options(const Case& c) const {
    ksetest::RunOptions o;
    o.env = {"KSE=" + root(), "KSE_TMP=" + root() + "/tmp", "TZ=UTC", "ASAN_OPTIONS=detect_leaks=0"};
    for (std::string e : c.env) {
      for (const auto& [tag, value] : {std::pair<std::string, std::string>{"${BIN}", ksetest::binary_dir() + "/bin"},
                                       {"${WORK}", work_.path()},
                                       {"${SOURCE}", ksetest::source_dir()}})
        if (size_t at = e.find(tag); at != std::string::npos) e.replace(at, tag.size(), value);
      o.env.push_back(e);
    }
    o.unset = {"KSE_BIN",        "KSE_LOG",       "DBDRV_DB",    "DBDRV_SQLWIRE", "DBDRV_SCRIPT", "DBDRV_TRANSCRIPT",
               "DBDRV_DD",       "DBDRV_UPDATES", "KDB_DEBUG",   "XQ_SQL_TRACE",  "KSE_USER",     "PROCESS_SET_INFO",
               "SPECIAL_SERVER", "MAX_A_STACK",   "DEBUG_LEVEL", "CORE",          "USR_DBC_RES",  "USR_DBS_RES"};
    o.timeout_seconds = 120;
    return o;
  }
  ksetest::TempDir work_{"sample_inst"};
};

TEST_P(Installation, RunsTheSampleProgramAsTheReadmeSays) {
  const Case& c = GetParam();
  std::vector<std::string> make = {ksetest::source_dir() + "/scripts/sample-installation", root()};
  if (*c.driver) make.push_back(c.driver);
  ksetest::RunOptions maker;
  maker.env = {"KSE_BUILD_DIR=" + ksetest::binary_dir()};
  const ksetest::RunResult m = ksetest::run_program(make, maker);
  ASSERT_EQ(m.status, 0) << m.out << m.err;
  const ksetest::RunResult k = ksetest::run_program({ksetest::bin_path("kic"), "-o", "oxqmidorderbook",
                                                     ksetest::source_dir() + "/logic/kic/prog/sample/orderbook.kic"},
                                                    options(c));
  ASSERT_EQ(k.status, 0) << k.out << k.err;

  const std::string report = work_.file("report");
  const ksetest::RunResult r = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-server", "-install", "oxqmidorderbook", report}, options(c));
  // The log's name is on the line of standard error.
  std::string log;
  if (size_t at = r.err.find(" (log "); at != std::string::npos)
    log = r.err.substr(at + 6, r.err.find(')', at) - at - 6);
  const std::string logged = log.empty() ? "" : ksetest::read_file(log);
  EXPECT_EQ(r.status, c.status) << r.err << logged;
  if (*c.reason) {
    EXPECT_EQ(r.err, std::string(c.reason) + " (log " + log + ")\n");
    EXPECT_EQ(log.rfind(root() + "/tmp/kshell.", 0), 0u) << log;
  } else {
    EXPECT_EQ(r.err, "") << logged;
  }
  const std::string printed = ksetest::read_file(report);
  for (const std::string& wanted : c.report)
    EXPECT_NE(printed.find(wanted), std::string::npos) << wanted << "\n" << printed;
  if (*c.logged) {
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }

  if (c.rows) {
    ksetest::RunOptions o = options(c);
    o.input = "SELECT item, stck FROM obitm100 ORDER BY item\n";
    const ksetest::RunResult s = ksetest::run_program({ksetest::bin_path("sqlrun")}, o);
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, c.rows) << s.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Sample, Installation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace installation_test
