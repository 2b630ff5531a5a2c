// The session layer against the fake client library (fakeoci92): logon,
// cursors and array fetch, the alarm, the error map and the fatal-statement
// dump. The fake's script and transcript are files of each test.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/servers/ORACLE_2/ora_drv.h"
#include "db/servers/ORACLE_2/ora_trace.h"
#include "db/servers/ORACLE_2/test/fakeoci_run.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

namespace ora_session_test {

// Driver messages go to standard error (no log file is opened here).
std::string& captured() {
  // A function-local static is built at the first call, so tests in any order can use it. It lives
  // for the whole process, which is why SetUp clears it for each test.
  static std::string text;
  return text;
}
// Moves what was written so far into captured() and starts a new capture at once. The restart
// matters: TearDown ends a capture, and gtest needs one to be open then.
void grab() {
  captured() += testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
}

// Created at the first use and never deleted, because the layer is started once and works under
// this folder until the process ends. Dumps of several tests therefore gather in the same log
// file.
ksetest::TempDir& root() {
  static ksetest::TempDir* dir = new ksetest::TempDir("ora_session");
  return *dir;
}

// Starts the driver once per process. The assertions need a void function and return from this
// function only, and started is set before them, so a start that failed is not tried again by
// later tests.
void start_layer() {
  static bool started = false;
  if (started) return;
  started = true;
  set_kse(root().path().c_str());
  // The driver's dump goes to log/log.ora.sql under this root, and the tests read it there, so the
  // folder must exist before a statement fails.
  ksetest::make_dirs(root().file("log"));
  setenv("KSE_OCI_LIBRARY", fakeoci::library("fakeoci92").c_str(), 1);
  unsetenv("ORA_DUMP_SQL");
  unsetenv("OS_AUTHENT_PREFIX");
  // The resources take their values from the environment.
  setenv("ORACLE_SERVICE_NAME", "ORCL", 1);
  // The environment has to be complete by here: a variable set after the resources took their
  // values would not reach ora_res, as the check of oracle_service_name shows.
  dbs_register_resources();
  ASSERT_EQ(initialize_driver_resources(), 0);
  initialize_driver_fixed_properties();
  ASSERT_STREQ(ora_res.oracle_service_name, "ORCL");
  ASSERT_EQ(get_oracle_environment(), 0);
  initialize_driver_variable_properties();
  ASSERT_EQ(ora_initialize(nullptr), 0);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// On Linux /proc/self/task has one entry per live thread of the process; the entries "." and ".."
// are skipped. The result is 0 when the folder cannot be opened, so compare two results rather
// than trust one number.
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Each test has its own folder for the fake's script and transcript, while the driver layer is
// shared by the whole process. Global settings that a test changes, such as those in ora_res, stay
// changed for the tests after it.
class OraSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer starts before the capture, so messages of the start go to the real standard error
    // and cannot disturb what a test looks for.
    start_layer();
    captured().clear();
    testing::internal::CaptureStderr();
    script_ = dir_.file("script");
    transcript_ = dir_.file("transcript");
    setenv("FAKEOCI_SCRIPT", script_.c_str(), 1);
    setenv("FAKEOCI_TRANSCRIPT", transcript_.c_str(), 1);
  }
  // Puts the two accounts that the logons need in front of the test's own lines. Call it before
  // the first logon, as each call writes the script file anew.
  void script(const std::string& text) { ksetest::write_file(script_, "user scott tiger\nexternal OPS$X\n" + text); }
  // Ends the capture left open by SetUp or by the last grab(). Without this the next CaptureStderr
  // would abort, since gtest allows one capture of standard error at a time.
  void TearDown() override { testing::internal::GetCapturedStderr(); }
  std::string transcript() { return ksetest::read_file(transcript_); }

  ksetest::TempDir dir_{"ora_session_case"};
  std::string script_, transcript_;
};

TEST(OraTimeout, TheTimeOutTextSetsTheValuesItMay) {
  struct Case {
    const char* text;
    int32_t expected[5];
    const char* message;
  };
  // A value out of range costs only itself: in "{5,0,1}" the 0 is refused and the 1 after it is
  // still taken. A malformed text changes nothing, even when its first values are readable, as in
  // "{1,2". The last case shows that the first and fifth values may be 0.
  const Case cases[] = {
      // The second value is below its minimum 1: reported, not taken.
      {"{5,0,1}", {5, 9, 1, 9, 9}, "Timeout [1] (0) should be >= 1."},
      {"{ 7 ,\t8}", {7, 8, 9, 9, 9}, nullptr},
      {"{1,2", {9, 9, 9, 9, 9}, "Warning: illegal timeout string specified: '{1,2'."},
      {"{1,2,3,4,5,6}", {9, 9, 9, 9, 9}, "Warning: illegal timeout string specified: '{1,2,3,4,5,6}'."},
      {"{1,x}", {9, 9, 9, 9, 9}, "illegal timeout string"},
      {"{0,1,1,1,0}", {0, 1, 1, 1, 0}, nullptr},
  };
  for (const Case& c : cases) {
    // The 9 marks an entry the parser did not touch, so "{5,0,1}" must leave 5, 9, 1, 9, 9.
    for (int32_t& t : ora_timeouts) t = 9;
    // This test runs without the fixture, so it opens and closes a capture for each case itself.
    testing::internal::CaptureStderr();
    ora_parse_timeout(c.text);
    captured() = testing::internal::GetCapturedStderr();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ora_timeouts[i], c.expected[i]) << c.text << " value " << i;
    if (c.message) {
      EXPECT_NE(captured().find(c.message), std::string::npos) << c.text << ": " << captured();
      EXPECT_NE(captured().find("Default values taken."), std::string::npos) << c.text;
    } else {
      EXPECT_EQ(captured(), "") << c.text;
    }
  }
}

TEST_F(OraSessionTest, LogonsWithPasswordOrExternalCredentials) {
  script("");
  OraSession s;
  EXPECT_EQ(ora_logon("scott", "tiger", &s), 0);
  EXPECT_EQ(ora_logoff(&s), 0);
  // The operating-system prefix in capitals: external credentials.
  OraSession x;
  EXPECT_EQ(ora_logon("OPS$X", "", &x), 0);
  EXPECT_EQ(ora_logoff(&x), 0);
  // The refused logon must also clean up after itself: ORA-1017 comes back as driver error 540 and
  // the service handle is null again.
  OraSession bad;
  EXPECT_EQ(ora_logon("scott", "wrong", &bad), 540);
  EXPECT_EQ(bad.svc, nullptr);
  // Read before the OraLoginIsValid calls below, so the counts cover just the three logons above.
  // The refused one attached the server as well and has to detach it, hence 3 and 3.
  const std::string t = transcript();
  EXPECT_NE(t.find("logon scott rdbms\n"), std::string::npos) << t;
  EXPECT_NE(t.find("logon OPS$X external\n"), std::string::npos) << t;
  EXPECT_NE(t.find("logon scott rdbms refused\n"), std::string::npos) << t;
  EXPECT_NE(t.find("execute select /*+ Work around OCI 8.0.4 bug */ dummy from dual iters=0"), std::string::npos);
  // Each logon attached the server and the logoff detached it again.
  EXPECT_EQ(count(t, "attach ORCL\n"), 3);
  EXPECT_EQ(count(t, "detach ORCL\n"), 3);
  // The message of the refused logon is still pending; it has to be flushed before grab() can find
  // it on standard error.
  dbs_flush_message("test", 0);
  grab();
  EXPECT_NE(captured().find("Error ORA-1017 occurred during logon."), std::string::npos) << captured();
  EXPECT_NE(captured().find("Error KDB-540 returned."), std::string::npos);
  EXPECT_EQ(OraLoginIsValid("scott", "tiger"), 1);
  EXPECT_EQ(OraLoginIsValid("scott", "tigers"), 0);
  EXPECT_EQ(dbs_errno, 540);
}

TEST_F(OraSessionTest, OracleErrorsMapToDriverErrors) {
  struct Case {
    const char* statement;
    int oracle;
    const char* text;
    int driver;
  };
  // Errors with a driver code of their own get that code; 1918 and 2291 come back with 1000 added,
  // as 2918 and 3291. For 604 the nested error decides: its second line names ORA-00942, so the
  // result is 506, the same as for a plain 942.
  const Case cases[] = {
      {"insert dup", 1, "ORA-00001: unique constraint violated", 100},
      {"lock busy", 54, "ORA-00054: resource busy", 107},
      {"select bad column", 904, "ORA-00904: invalid column name", 512},
      {"select missing", 942, "ORA-00942: table or view does not exist", 506},
      {"select nested", 604,
       "ORA-00604: error occurred at recursive SQL level 1\nORA-00942: table or view does not exist", 506},
      {"drop user nobody", 1918, "ORA-01918: user 'NOBODY' does not exist", 2918},
      {"select lost", 3113, "ORA-03113: end-of-file on communication channel", 522},
      {"select expiring", 28002, "ORA-28002: the password will expire within 7 days", 0},
      {"select other", 2291, "ORA-02291: integrity constraint violated", 3291},
  };
  // Each case becomes a "sql" line and an "error" line. A script entry must stay on one line, so a
  // line break in an error text is written as a backslash and an n. The replacement contains no
  // line break, so searching from the start again ends.
  std::string text;
  for (const Case& c : cases)
    text += std::string("sql ") + c.statement + "\nerror " + std::to_string(c.oracle) + " " +
            [](std::string t) {
              for (size_t at = t.find('\n'); at != std::string::npos; at = t.find('\n')) t.replace(at, 1, "\\n");
              return t;
            }(c.text) +
            "\n";
  script(text);
  OraSession s;
  ASSERT_EQ(ora_logon("scott", "tiger", &s), 0);
  for (const Case& c : cases) {
    // ora_exec_sql takes a format, so the statement is passed as an argument of "%s" and not as
    // the format itself.
    EXPECT_EQ(ora_exec_sql(&s, "%s", c.statement), c.driver) << c.statement;
    EXPECT_EQ(dbs_errno, c.driver) << c.statement;
  }
  // The password-expiry warning comes once per process.
  EXPECT_EQ(ora_exec_sql(&s, "select expiring"), 0);
  grab();
  EXPECT_NE(captured().find("Error ORA-28002 occurred during multi_execute."), std::string::npos);
  // The statement "select expiring" ran twice by now, once in the loop and once after it, yet only
  // one warning may appear.
  EXPECT_EQ(count(captured(), "keyword: Warning"), 1) << captured();
  // 512 says the dictionary does not fit and dumps the statement.
  EXPECT_NE(captured().find("\nDD incompatible with table."), std::string::npos);
  EXPECT_NE(captured().find("See fatal SQL statement in '" + root().file("log/log.ora.sql") + "'."), std::string::npos);
  ora_logoff(&s);
  // The same Oracle error gives two results depending on the flag: 510 with true, which is also
  // what a failed logon returns in the next test, and 522 with false.
  EXPECT_EQ(ora_map_error(12154, true), 510);
  EXPECT_EQ(ora_map_error(12154, false), 522);
}

TEST_F(OraSessionTest, AConnectionErrorAtLogonShowsTheSettings) {
  // The star makes the script line match any statement that starts this way. The logon runs such a
  // statement itself after attaching, so the error strikes when there is already something to
  // undo.
  script("sql select /*+ Work around*\nerror 12154 ORA-12154: TNS:could not resolve service name\n");
  OraSession s;
  EXPECT_EQ(ora_logon("scott", "tiger", &s), 510);
  dbs_flush_message("test", 0);
  grab();
  EXPECT_NE(captured().find("\nCheck the Oracle settings:"), std::string::npos) << captured();
  EXPECT_NE(captured().find("\nOracle Service Name = 'ORCL' (resource oracle_service_name --> LOCAL)"),
            std::string::npos)
      << captured();
  // The failed logon left nothing attached.
  EXPECT_EQ(count(transcript(), "attach ORCL\n"), count(transcript(), "detach ORCL\n"));
}

TEST_F(OraSessionTest, AnArrayFetchReachingTheEndGivesTheLastRows) {
  // Seven rows fetched in arrays of three arrive as 3, 3 and 1, so the last fetch is a partial
  // one.
  script("sql select n, name from t\nrow 1|a\nrow 2|b\nrow 3|c\nrow 4|d\nrow 5|e\nrow 6|f\nrow 7|g\n");
  OraSession s;
  ASSERT_EQ(ora_logon("scott", "tiger", &s), 0);
  OraCursor* c = nullptr;
  ASSERT_EQ(ora_open_cursor(&s, &c), 0);
  ASSERT_EQ(ora_parse(c, &s, "select n, name from t"), 0);
  // The define calls below pass the width of one element, 4 and 8 bytes, and each fetch fills
  // these arrays from index 0 again. After the second fetch n holds 4, 5, 6.
  int32_t n[3] = {};
  char name[3][8] = {};
  ASSERT_EQ(ora_define(c, &s, 1, n, 4, SQLT_INT, nullptr, nullptr), 0);
  ASSERT_EQ(ora_define(c, &s, 2, name, 8, SQLT_STR, nullptr, nullptr), 0);
  int32_t rows = 0;
  ASSERT_EQ(ora_multi_execute(c, &s, 0, 107, 0, 0, &rows), 0);
  // rows goes in as the room in the arrays and comes out as the number of rows delivered, so it
  // has to be set again before each fetch.
  rows = 3;
  EXPECT_EQ(ora_multi_fetch(c, &s, 0, &rows), 0);
  EXPECT_EQ(rows, 3);
  rows = 3;
  EXPECT_EQ(ora_multi_fetch(c, &s, 0, &rows), 0);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(n[2], 6);
  rows = 3;
  // The end of the data is reported together with the last rows: 110 comes with rows 1 and the
  // value 7. A caller that stops at 110 without looking at rows would lose them.
  EXPECT_EQ(ora_multi_fetch(c, &s, 0, &rows), 110);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(n[0], 7);
  EXPECT_STREQ(name[0], "g");
  EXPECT_EQ(ora_close_cursor(c, &s), 0);
  EXPECT_EQ(s.open_cursors, 0);
  ora_logoff(&s);

  // The administration routines: one row a fetch, 110 after the last.
  ora_res.kelo_oracle_prefetch = 1;
  OraSession* a = nullptr;
  ASSERT_EQ(OraLogon(0, &a, "scott", "tiger"), 0);
  int32_t value = 0;
  char text[8] = {};
  // The entry with a null address ends the list, as no count is passed.
  const OraDefine defines[] = {{SQLT_INT, 4, &value}, {SQLT_STR, 8, text}, {0, 0, nullptr}};
  ASSERT_EQ(OraParseExecSql(&c, a, defines, "select n, name from %s", "t"), 0);
  int fetched = 0;
  while (OraFetch(c, a) == 0) ++fetched;
  // The seventh fetch still returns 0 and the eighth ends the loop, leaving the last row's 7 in
  // value.
  EXPECT_EQ(fetched, 7);
  EXPECT_EQ(value, 7);
  OraClose(c, a);
  OraLogoff(&a);
  EXPECT_EQ(a, nullptr);
}

TEST_F(OraSessionTest, ATimedStatementIsBrokenAndItsThreadJoined) {
  // The fake holds this statement until a break arrives, so only the alarm can end it.
  script("sql update slow*\nblock\n");
  OraSession s;
  ASSERT_EQ(ora_logon("scott", "tiger", &s), 0);
  // Taken after the logon, so threads that exist for the session itself are part of the baseline.
  const int threads = thread_count();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ora_exec_sql_timeout(&s, 1, "update slow set x = 1"), 107);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The limit is one second; the rest is slack for a busy machine.
  EXPECT_LT(seconds, 2.0);
  EXPECT_FALSE(ora_alarm_running());
  // An equal count shows that the alarm's thread has really ended, which the flag of
  // ora_alarm_running alone would not prove.
  EXPECT_EQ(thread_count(), threads);
  const std::string t = transcript();
  EXPECT_NE(t.find("break\ncancelled update slow set x = 1\n"), std::string::npos) << t;
  // A statement that ends first stops its alarm: nothing is broken later.
  EXPECT_EQ(ora_exec_sql_timeout(&s, 5, "update fast set x = 1"), 0);
  EXPECT_FALSE(ora_alarm_running());
  EXPECT_EQ(thread_count(), threads);
  EXPECT_EQ(count(transcript(), "break"), 1);
  ora_logoff(&s);
}

TEST_F(OraSessionTest, ATimedFetchThatIsBrokenGives313) {
  // The execute succeeds here and the fetch is what hangs, so the break has to reach a cursor that
  // is already open.
  script("sql select slow*\nrow 1\nblock-fetch\n");
  OraSession s;
  ASSERT_EQ(ora_logon("scott", "tiger", &s), 0);
  OraCursor* c = nullptr;
  ASSERT_EQ(ora_open_cursor(&s, &c), 0);
  ASSERT_EQ(ora_parse(c, &s, "select slow from t"), 0);
  int32_t n = 0;
  ASSERT_EQ(ora_define(c, &s, 1, &n, 4, SQLT_INT, nullptr, nullptr), 0);
  int32_t rows = 0;
  ASSERT_EQ(ora_multi_execute(c, &s, 0, 107, 0, 0, &rows), 0);
  rows = 1;
  // A fetch that runs out of time gives 313, where a timed execute gives 107. No row may be
  // counted as delivered, although the script has one.
  EXPECT_EQ(ora_multi_fetch(c, &s, 1, &rows), 313);
  EXPECT_EQ(rows, 0);
  EXPECT_FALSE(ora_alarm_running());
  EXPECT_NE(transcript().find("break\ncancelled select slow from t\n"), std::string::npos) << transcript();
  ora_close_cursor(c, &s);
  ora_logoff(&s);
}

TEST_F(OraSessionTest, PasswordsNeverReachTracesOrTheDump) {
  // ORA-1401 maps to 512, one of the errors that dump their statement, so one failure exercises
  // the trace, the dump and the messages together.
  script("sql CREATE USER*\nerror 1401 ORA-01401: inserted value too large for column\n");
  OraSession s;
  ASSERT_EQ(ora_logon("scott", "tiger", &s), 0);
  // At debug level the statement is traced to standard output, which is captured apart from the
  // driver's messages. The level is set back to 0 right after, as static_server is shared with the
  // other tests.
  static_server.dbslog = DBS_LOG_DEBUG;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ora_exec_sql(&s, "CREATE USER %s IDENTIFIED BY \"%s\"", "NEWUSER", "Secret1"), 512);
  const std::string out = testing::internal::GetCapturedStdout();
  static_server.dbslog = 0;
  EXPECT_NE(out.find("IDENTIFIED BY *****"), std::string::npos) << out;
  EXPECT_EQ(out.find("Secret1"), std::string::npos) << out;
  EXPECT_EQ(out.find("tiger"), std::string::npos) << out;
  // Earlier tests may have appended to the same dump, so the block is searched for instead of
  // comparing the whole file.
  const std::string dump = ksetest::read_file(root().file("log/log.ora.sql"));
  EXPECT_NE(dump.find("\nSQL\t:\nCREATE USER NEWUSER IDENTIFIED BY *****\n------ End of Log Message -----"),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.find("Secret1"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(root().file("log/log.ora.sql").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  grab();
  EXPECT_EQ(captured().find("Secret1"), std::string::npos);
  ora_logoff(&s);
}

// The OCI 7 interface: the table is bound at the library's load, so the
// cases run in a fresh process of this program with the resource set.
TEST(OraOci7, DISABLED_Child) {
  // Without the variable the case ends at once and passes, so a run that includes disabled tests
  // does no work here.
  if (!std::getenv("ORA_OCI7_PROBE")) return;
  start_layer();
  OraSession s;
  // Results are printed instead of asserted, because the parent test compares the whole sequence
  // of lines.
  std::printf("logon %d\n", ora_logon("scott", "tiger", &s));
  std::printf("missing %d\n", ora_exec_sql(&s, "select missing"));
  OraCursor* c = nullptr;
  ora_open_cursor(&s, &c);
  ora_parse(c, &s, "select n from t");
  int32_t n[2] = {};
  ora_define(c, &s, 1, n, 4, SQLT_INT, nullptr, nullptr);
  int32_t rows = 0;
  std::printf("execute %d\n", ora_multi_execute(c, &s, 0, 107, 0, 0, &rows));
  for (int i = 0; i < 2; ++i) {
    // Three rows in arrays of two: the first fetch gives 0 with 2 rows, the second 110 with 1 row
    // whose value is 3.
    rows = 2;
    const int e = ora_multi_fetch(c, &s, 0, &rows);
    std::printf("fetch %d rows %d first %d\n", e, rows, n[0]);
  }
  ora_close_cursor(c, &s);
  std::printf("commit %d\n", ora_commit(&s));
  std::printf("logoff %d\n", ora_logoff(&s));
  OraSession x;
  std::printf("external %d\n", ora_logon("OPS$X", "", &x));
  ora_logoff(&x);
  OraSession bad;
  std::printf("refused %d\n", ora_logon("scott", "wrong", &bad));
  std::fflush(stdout);
}

TEST(OraOci7, TheOci7CallsServeTheSameSession) {
  ksetest::TempDir dir("ora_oci7");
  ksetest::write_file(dir.file("script"),
                      "user scott tiger\nexternal OPS$X\n"
                      "sql select missing\nerror 942 ORA-00942: table or view does not exist\n"
                      "sql select n from t\nrow 1\nrow 2\nrow 3\n");
  // The child is this same program, filtered to the one case; its name starts with DISABLED_, so
  // gtest needs the extra flag to run it. Both variables must be in its environment from the
  // start, since the interface is chosen when the library is loaded.
  ksetest::RunOptions o;
  o.env = {"ORA_OCI7_PROBE=1", "USE_OCI7_INTERFACE=1", "FAKEOCI_SCRIPT=" + dir.file("script"),
           "FAKEOCI_TRANSCRIPT=" + dir.file("transcript")};
  const ksetest::RunResult r = ksetest::run_program(
      {fakeoci::self(), "--gtest_also_run_disabled_tests", "--gtest_filter=OraOci7.DISABLED_Child"}, o);
  EXPECT_NE(r.out.find("logon 0\nmissing 506\nexecute 0\nfetch 0 rows 2 first 1\nfetch 110 rows 1 first 3\n"
                       "commit 0\nlogoff 0\nexternal 0\nrefused 540\n"),
            std::string::npos)
      << r.out << r.err;
  const std::string t = ksetest::read_file(dir.file("transcript"));
  EXPECT_NE(t.find("olog scott ORCL\n"), std::string::npos) << t;
  EXPECT_NE(t.find("olog (external) ORCL\n"), std::string::npos) << t;
  EXPECT_NE(t.find("olog scott ORCL refused\n"), std::string::npos) << t;
  EXPECT_NE(t.find("execute select n from t iters=0"), std::string::npos) << t;
  EXPECT_NE(t.find("commit\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("tiger"), std::string::npos);
}

TEST(OraSecrets, IdentifiedByValuesAreMasked) {
  // A quoted value is masked up to its closing quote, including the space inside, and the text
  // after it stays. Extra blanks before BY do not prevent the masking, and EXTERNALLY carries no
  // value, so it stays.
  const char* const cases[][2] = {
      {"CREATE USER a IDENTIFIED BY \"p w\" DEFAULT", "CREATE USER a IDENTIFIED BY ***** DEFAULT"},
      {"alter user a identified  by secret", "alter user a identified  by *****"},
      {"ALTER USER a IDENTIFIED EXTERNALLY", "ALTER USER a IDENTIFIED EXTERNALLY"},
      {"select 1 from dual", "select 1 from dual"},
  };
  for (const auto& c : cases) EXPECT_EQ(ora_mask_secrets(c[0]), c[1]);
}

TEST(OraConnect, TheLocalTemplateNamesHomeAndSid) {
  // Static, because ora_res keeps pointing at these arrays after the test has returned.
  static char local_template[] = "(A = ?)\n (B = @ @)\t";
  static char home[] = "/opt/ora";
  static char sid[] = "ORCL";
  ora_res.oracle_local_template = local_template;
  ora_res.oracle_server_home = home;
  ora_res.oracle_sid = sid;
  // White space is dropped, the question mark gives the home and each @ gives the SID, so "(B = @
  // @)" becomes "(B=ORCLORCL)".
  EXPECT_STREQ(ora_local_connect(), "(A=/opt/ora)(B=ORCLORCL)");
}

TEST(OraConnect, TheOsPrefixIgnoresCase) {
  EXPECT_EQ(is_ops_logon("OPS$X"), 1);
  EXPECT_EQ(is_ops_logon("ops$x"), 1);
  EXPECT_EQ(is_ops_logon("scott"), 0);
}

}  // namespace ora_session_test
