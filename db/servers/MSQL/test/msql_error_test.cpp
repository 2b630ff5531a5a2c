// The SQL Server layer's error mapping, reports, suggestions, dump file and
// connections, against real statements on the test cluster (PostgreSQL
// behind the SQL Server ODBC stand-in) and injected ODBC results.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_profile.h"
#include "db/lib/qdb/qdb_hooks_record.h"
#include "db/servers/MSQL/msql_odbc.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_version.h"
#include "test/support/kse_test.h"

using namespace msqlodbc;

namespace {

// Swaps the 20 characters after each date head for a fixed mark, so a dump can be compared as a
// whole. The text is changed only when it is long enough and its 11th character after the head is
// '['; a date of another shape stays and makes the comparison fail.
std::string mask_dates(std::string s) {
  const std::string head = "\nDate\t: ";
  // The head itself stays in the text, so the search goes on from p + 1; starting at p again would
  // find the same head forever.
  for (size_t p = s.find(head); p != std::string::npos; p = s.find(head, p + 1))
    if (s.size() >= p + head.size() + 20 && s[p + head.size() + 10] == '[') s.replace(p + head.size(), 20, "<date>");
  return s;
}

// Runs SQL through psql, on a connection apart from the ODBC ones. It therefore sees only what
// those have committed, which the tests use to tell open work from committed work.
std::string mpsql(const std::string& sql, int* status = nullptr) { return ksetest::psql("\\c mgrp\n" + sql, status, "mgrp"); }

// Each test gets one session connection and one group connection on a shared environment, with
// every reported message caught in r. Settings and the error code belong to the process, so SetUp
// puts them back before it connects.
class MsqlLayer : public ::testing::Test {
 protected:
  // Gathers the messages, the debug text and the last mapped code. Tests clear it just before the
  // step they check, so that older messages cannot satisfy a search.
  DriverHooksRecord r;
  ksetest::Installation inst;  // KSE with its log/ folder
  MsqlEnv env;
  // Reached by the layer through env.group. Statements that a test wants on the group's connection
  // are run on this holder.
  MsqlConnection group_holder;
  MsqlServerInfo server;
  MsqlSession session;
  // Sessions made by another(), owned here: TearDown disconnects them and the destructor deletes
  // them.
  std::vector<MsqlSession*> open_;

  // A failed ASSERT here skips the test body, but TearDown still runs, so it may meet connections
  // that were never opened.
  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    al_env_forget();
    dbms_end_error(__FILE__, __LINE__);
    // The settings outlive a test. Starting from a fresh set keeps one test's DSN, flags or
    // warning level from reaching the next.
    msql_settings() = MsqlSettings{};
    msql_settings().msql_dsn = "kmsql";
    // In seconds: ConnectionsOptionsAndTransactions reads it back from the server as 1000 ms.
    msql_settings().msql_lock_timeout = 1;
    r.clear();
    ASSERT_EQ(msql_alloc_henv(&env), 0);
    env.group = &group_holder;
    server.env = &env;
    server.group_name = "mgrp";
    server.group = {"mgrp", pg.password};
    session.name = "s1";
    session.user = {"kuser1", pg.password};
    // The call with 1 opens the session's own connection, the one with 0 the group's. TearDown
    // closes them with the same two values.
    ASSERT_EQ(msql_connect_session(&server, &session, 1), 0) << r.text();
    ASSERT_EQ(msql_connect_session(&server, &session, 0), 0) << r.text();
    r.clear();
  }
  // Rolls back before disconnecting, since ODBC refuses to disconnect while a transaction is open,
  // and frees the environment after its connections. The password checks come last so that
  // messages from closing are covered too.
  void TearDown() override {
    for (MsqlSession* s : open_) {
      msql_transact(1, env.henv, &s->conn);
      msql_disconnect_session(&server, s, 1);
    }
    msql_transact(1, env.henv, &session.conn);
    msql_transact(1, env.henv, &group_holder);
    msql_disconnect_session(&server, &session, 1);
    msql_disconnect_session(&server, &session, 0);
    msql_free_env(&env);
    // Closed before it is read below, and so that the next test does not go on writing to this
    // test's file.
    msql_close_dump_file();
    const std::string& pw = ksetest::pg_cluster().password;
    // Makes each test also a check that the cluster password stays out of the messages, the debug
    // text and the default dump file. For the messages this covers what came after the test's last
    // r.clear().
    EXPECT_EQ(r.text().find(pw), std::string::npos);
    EXPECT_EQ(r.debug.find(pw), std::string::npos);
    EXPECT_EQ(ksetest::read_file(inst.path("log/log.msql.mesg")).find(pw), std::string::npos);
  }
  // Opens a further session for the same user, named s2, s3 and so on because the fixture's own is
  // s1. It uses EXPECT since ASSERT cannot be used in a function that returns a value.
  MsqlSession* another() {
    auto* s = new MsqlSession;
    s->name = "s" + std::to_string(open_.size() + 2);
    s->user = session.user;
    EXPECT_EQ(msql_connect_session(&server, s, 1), 0) << r.text();
    open_.push_back(s);
    return s;
  }
  // Runs after TearDown, so the sessions still exist while they are being disconnected.
  ~MsqlLayer() override {
    for (MsqlSession* s : open_) delete s;
  }
  // Runs a text on a holder: the mapping's result.
  int run(const char* text, MsqlConnection* holder = nullptr) {
    // Without a holder the statement runs on the fixture's session. The tests expect 0 for success
    // and -1 for a failure whose code is then in r.dbs_errno.
    return msql_exec_immediate(&env, holder ? holder : &session.conn, text);
  }
  // Tells whether the layer printed a report. Some failures, such as a duplicate key, set a code
  // without one, so the tests check code and report separately.
  bool reported() const { return r.text().find("[MSQL Messages!]") != std::string::npos; }
};

TEST_F(MsqlLayer, RealFailuresMapToDriverCodes) {
  mpsql("DROP TABLE IF EXISTS dbo.me; CREATE TABLE dbo.me (k int PRIMARY KEY, v int NOT NULL);"
        "INSERT INTO dbo.me VALUES (1, 1), (2, 2), (3, 2147483647);");
  // The last case shows the rule for errors without a code of their own: native 50000 becomes
  // 51000, which is the native code plus 1000.
  struct Case {
    const char* name;
    const char* sql;
    // Runs the statement on the group's connection instead of the session's, as the CREATE and
    // DROP cases do.
    bool on_group;
    int32_t code;
    bool report;
    const char* also;  // a text the messages hold
  } cases[] = {
      {"duplicate", "INSERT INTO me VALUES (1, 1)", false, 100, false, nullptr},
      {"missing table", "SELECT * FROM nosuch", false, 506, false, nullptr},
      {"drop missing table", "DROP TABLE dbo.nosuch", true, 506, false, nullptr},
      {"existing table", "CREATE TABLE dbo.me (k int)", true, 507, false, nullptr},
      {"unknown column", "SELECT nosuch FROM me", false, 512, true, "\nDD incompatible with table."},
      {"division by zero", "SELECT k / 0 FROM me", false, 306, false, nullptr},
      {"two-row sub-query", "SELECT (SELECT k FROM me WHERE k < 3)", false, 310, false, nullptr},
      {"other error", "SELECT nosuchfunction(1)", false, 51000, true, "\nError sqlcode 50000 (sqlstate: 42883"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.clear();
    EXPECT_EQ(run(c.sql, c.on_group ? &group_holder : nullptr), -1);
    EXPECT_EQ(r.dbs_errno, c.code) << r.text();
    EXPECT_EQ(reported(), c.report) << r.text();
    if (c.also) {
      EXPECT_NE(r.text().find(c.also), std::string::npos) << r.text();
    }
    // Ends this case's error before the next statement runs, so that each case starts without a
    // pending one.
    dbms_end_error(__FILE__, __LINE__);
  }
}

TEST_F(MsqlLayer, SumPastItsTypeIsAnErrorNeverANumber) {
  // The two values add up to 2147483648, one more than a 32-bit integer holds.
  mpsql("DROP TABLE IF EXISTS dbo.ms; CREATE TABLE dbo.ms (v int); INSERT INTO dbo.ms VALUES (2147483647), (1);");
  SQLHSTMT h = 0;
  ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
  // A marker value: it must still be 7 after the failed fetch, which proves that no wrapped or cut
  // sum was written to the bound buffer.
  SQLINTEGER sum = 7;
  SQLLEN ind = 0;
  ASSERT_EQ(msql_exec_direct(&env, &session.conn, h, "SELECT SUM(v) FROM ms"), 0);
  ASSERT_EQ(msql_bind_col(&env, &session.conn, h, 1, SQL_C_LONG, &sum, 4, &ind), 0);
  // Executing succeeds and the overflow shows only here, when the row is fetched into the 4-byte
  // buffer.
  EXPECT_EQ(msql_fetch(&env, &session.conn, h, nullptr), -1);
  EXPECT_EQ(r.dbs_errno, 9115);
  EXPECT_EQ(sum, 7);
  msql_free_stmt_handle(&env, &session.conn, &h);
}

// First a plain lock wait that runs out, then a real deadlock between two sessions. Neither
// session commits, so the table must look untouched at the end.
TEST_F(MsqlLayer, LockedRowAndDeadlock) {
  mpsql("DROP TABLE IF EXISTS dbo.ml; CREATE TABLE dbo.ml (k int PRIMARY KEY, v int);"
        "INSERT INTO dbo.ml VALUES (1, 0), (2, 0);");
  MsqlSession* other = another();
  // Left uncommitted on purpose: the open transaction keeps row 1 locked for the rest of the test.
  ASSERT_EQ(run("UPDATE ml SET v = 1 WHERE k = 1", &other->conn), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("UPDATE ml SET v = 2 WHERE k = 1"), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));  // lock timeout + 1 s
  EXPECT_EQ(r.dbs_errno, 107);
  EXPECT_FALSE(reported());
  // a deadlock: this session holds row 2 and asks for row 1, the other the reverse
  ASSERT_EQ(run("UPDATE ml SET v = 2 WHERE k = 2"), 0);
  // With the 1 second limit a lock timeout could end the wait first. 20000 ms on both sides leaves
  // time for the server to find the deadlock.
  ASSERT_EQ(run("SET LOCK_TIMEOUT 20000"), 0);
  ASSERT_EQ(run("SET LOCK_TIMEOUT 20000", &other->conn), 0);
  int other_result = 0;
  int32_t other_code = 0;
  // Both statements are made first: while the thread runs, the stand-in's
  // handle table is only read; the thread reads its own result (the hooks'
  // error code is the process's).
  SQLHSTMT mine_h = 0, other_h = 0;
  ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &mine_h), 0);
  ASSERT_EQ(msql_alloc_stmt(&env, &other->conn, &other_h), 0);
  // Calls ODBC directly rather than through the layer, so the two threads do not both write the
  // one error code. The results are read only after join(), so they need no lock.
  std::thread t([&] {
    SQLRETURN rc = SQLExecDirect(other_h, reinterpret_cast<const SQLCHAR*>("UPDATE ml SET v = 1 WHERE k = 2"), SQL_NTS);
    SQLINTEGER native = 0;
    SQLCHAR st[6];
    SQLGetDiagRec(SQL_HANDLE_STMT, other_h, 1, st, &native, nullptr, 0, nullptr);
    other_result = rc;
    other_code = native;
  });
  // Gives the thread time to start waiting for row 2 before this session asks for row 1 and closes
  // the circle. Either order ends in a deadlock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  r.clear();
  int mine = msql_exec_direct(&env, &session.conn, mine_h, "UPDATE ml SET v = 2 WHERE k = 1");
  t.join();
  // Kept aside so that the calls which free the statements cannot change the code that is checked
  // below.
  int32_t code = r.dbs_errno;
  msql_free_stmt_handle(&env, &session.conn, &mine_h);
  msql_free_stmt_handle(&env, &other->conn, &other_h);
  r.dbs_errno = code;
  // The server picks the victim, so both outcomes are accepted. If this session lost, the layer
  // must give 850 with a report; otherwise the other thread must hold the raw native code 1205.
  if (mine == -1) {
    EXPECT_EQ(r.dbs_errno, 850);
    EXPECT_TRUE(reported());
  } else {
    EXPECT_EQ(other_result, SQL_ERROR);
    EXPECT_EQ(other_code, 1205);
  }
  EXPECT_EQ(mpsql("SELECT count(*) FROM dbo.ml WHERE v <> 0"), "0\n");
}

// Each failed log-on must give 510 and exactly the listed suggestions in that order, since the
// whole lists are compared; one suggestion too many fails as well.
TEST_F(MsqlLayer, FailedLogOnsSuggestTheSettings) {
  struct Case {
    const char* name;
    const char* dsn;
    const char* host;
    // Null stands for the cluster's real password, so the "server down" case cannot fail because
    // of a wrong one.
    const char* password;
    std::vector<std::string> suggestions;
  } cases[] = {
      {"local, no DSN", "", "(local)", "wrong",
       {"\nEnvironment variable 'MSQL_DSN' not set.", "\nEnvironment variable 'MSQL_SERVERHOST' may not be set."}},
      {"DSN x", "x", "(local)", "wrong",
       {"\nCheck MSQL_DSN='x'.", "\nEnvironment variable 'MSQL_SERVERHOST' may not be set."}},
      {"server down", "kdown", "", nullptr, {"\nCheck MSQL_DSN='kdown'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msql_settings().msql_dsn = c.dsn;
    msql_settings().msql_serverhost = c.host;
    r.clear();
    MsqlSession s;
    s.name = "bad";
    s.user = {"kuser1", c.password ? c.password : ksetest::pg_cluster().password};
    EXPECT_NE(msql_connect_session(&server, &s, 1), 0);
    EXPECT_EQ(r.dbs_errno, 510) << r.text();
    // A failed connect must leave the holder as if it had never been used, with no state and no
    // handle.
    EXPECT_EQ(s.conn.state, 0);
    EXPECT_EQ(s.conn.hdbc, 0);
    std::vector<std::string> got;
    for (const auto& m : r.messages)
      if (m.keyword == "Suggestion") got.push_back(m.text);
    EXPECT_EQ(got, c.suggestions) << r.text();
    EXPECT_NE(r.text().find("\nCannot open new ODBC connection for session bad"), std::string::npos);
  }
}

// In an ODBC connection string ';' ends a value and '}' ends a quoted one, so this password gets
// through only if the layer quotes it properly.
TEST_F(MsqlLayer, PasswordWithSeparatorsAndAStringTooLong) {
  int status = 0;
  ksetest::psql("DROP ROLE IF EXISTS kbrace2;\nCREATE ROLE kbrace2 LOGIN PASSWORD 'p;w}d' IN ROLE mgrpg;", &status,
                "postgres");
  ASSERT_EQ(status, 0);
  MsqlSession s;
  s.name = "brace";
  s.user = {"kbrace2", "p;w}d"};
  ASSERT_EQ(msql_connect_session(&server, &s, 1), 0) << r.text();
  msql_disconnect_session(&server, &s, 1);
  // a string past 255 characters is refused, never cut
  MsqlSession t;
  t.name = "long";
  // The password alone is under the limit, but with the 6 characters of the user name it already
  // makes 256, before any keyword is added.
  t.user = {"kuser1", std::string(250, 'x')};
  r.clear();
  EXPECT_NE(msql_connect_session(&server, &t, 1), 0);
  EXPECT_EQ(r.dbs_errno, 510);
  // TearDown looks for the cluster password only, so this test checks its own.
  EXPECT_EQ(r.text().find(std::string(250, 'x')), std::string::npos);
}

// Learns the process id of its own server connection, starts a large result, ends that process
// from outside and fetches on until the loss is noticed.
TEST_F(MsqlLayer, LinkLostDuringAFetch) {
  SQLHSTMT h = 0;
  ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
  ASSERT_EQ(msql_exec_direct(&env, &session.conn, h, "SELECT pg_backend_pid()"), 0);
  char pid[32] = {0};
  SQLLEN ind = 0;
  ASSERT_EQ(msql_bind_col(&env, &session.conn, h, 1, SQL_C_CHAR, pid, sizeof pid, &ind), 0);
  ASSERT_EQ(msql_fetch(&env, &session.conn, h, nullptr), 0);
  msql_free_stmt_handle(&env, &session.conn, &h);
  ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
  SQLINTEGER k = 0;
  ASSERT_EQ(msql_exec_direct(&env, &session.conn, h, "SELECT g FROM generate_series(1, 100000) g"), 0);
  ASSERT_EQ(msql_bind_col(&env, &session.conn, h, 1, SQL_C_LONG, &k, 4, &ind), 0);
  ASSERT_EQ(msql_fetch(&env, &session.conn, h, nullptr), 0);
  ksetest::psql(std::string("SELECT pg_terminate_backend(") + pid + ")");
  int result = 0;
  // Rows that had already arrived may still be delivered after the link is gone, so the first
  // fetch need not fail. The limit of 1000 keeps the loop from running through the whole result.
  for (int i = 0; i < 1000 && result == 0; ++i) result = msql_fetch(&env, &session.conn, h, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(r.dbs_errno, 522) << r.text();
  msql_free_stmt_handle(&env, &session.conn, &h);
}

// Injected results: the mapping of codes the data source does not give.
TEST_F(MsqlLayer, InjectedResults) {
  struct Case {
    const char* name;
    SQLRETURN rc;
    const char* state;
    SQLINTEGER native;
    int32_t log_warnings;
    // 0 means the call succeeds. An unlisted native code gets 1000 added, as 9999 gives 10999 and
    // 2812 gives 3812. With native code 0 the SQLSTATE decides: HYT00 gives 313 and 08003 gives
    // 510.
    int32_t code;
    bool report;
    // Whether the text must appear as a warning in the dump file. In these cases it does for
    // results with information that are also reported, and not for errors.
    bool dumped;
  } cases[] = {
      {"unknown native", SQL_ERROR, "42000", 9999, 0, 10999, true, false},
      {"missing procedure", SQL_ERROR, "42000", 2812, 0, 3812, false, false},
      {"warning native", SQL_SUCCESS_WITH_INFO, "01000", 16937, 0, 0, true, true},
      {"truncated", SQL_SUCCESS_WITH_INFO, "01004", 0, 0, 0, true, true},
      {"information, warnings off", SQL_SUCCESS_WITH_INFO, "01S02", 0, 0, 0, false, false},
      {"information, warnings on", SQL_SUCCESS_WITH_INFO, "01S02", 0, 2, 0, true, true},
      {"query timeout", SQL_ERROR, "HYT00", 0, 0, 313, false, false},
      {"timeout of old", SQL_ERROR, "S1T00", 0, 0, 850, true, false},
      {"cursor state", SQL_ERROR, "24000", 0, 0, 850, true, false},
      {"no connection", SQL_ERROR, "08003", 0, 0, 510, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msql_settings().msql_log_warnings = c.log_warnings;
    SQLHSTMT h = 0;
    ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
    // Closed before the unlink, because a file still open would go on taking the text under no
    // name and the read below would find nothing.
    msql_close_dump_file();
    unlink(inst.path("log/log.msql.mesg").c_str());
    r.clear();
    std::string text = std::string("injected ") + c.name;
    // Injected after the statement is allocated, so that the execute below is the call that gets
    // the result.
    test_inject_result(c.rc, c.state, c.native, text.c_str());
    int result = msql_exec_direct(&env, &session.conn, h, "SELECT 1");
    EXPECT_EQ(result, c.code ? -1 : 0);
    EXPECT_EQ(r.dbs_errno, c.code);
    EXPECT_EQ(reported(), c.report) << r.text();
    msql_close_dump_file();
    std::string dump = ksetest::read_file(inst.path("log/log.msql.mesg"));
    EXPECT_EQ(dump.find("\nMSQL Warning\t:\n" + text) != std::string::npos, c.dumped) << dump;
    dbms_end_error(__FILE__, __LINE__);
    msql_free_stmt_handle(&env, &session.conn, &h);
  }
}

TEST_F(MsqlLayer, PrintErrorLineAndReportAreByteExact) {
  // Adds a line on stderr to the usual report. The line shows both codes, the native 9999 and the
  // mapped 10999.
  msql_settings().msql_init = MSQL_PRINT_ERROR;
  SQLHSTMT h = 0;
  ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
  r.clear();
  test_inject_result(SQL_ERROR, "42000", 9999, "Something failed");
  testing::internal::CaptureStderr();
  msql_prepare(&env, &session.conn, h, "SELECT 1");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "sql_code 9999 sqlstate 42000 Error Text <Something failed> call_desc <SQLPrepare> dbs_errno 10999\n");
  EXPECT_EQ(r.text(),
            "[MSQL Messages!]\nError sqlcode 9999 (sqlstate: 42000, Return code: -1, diagRecNum: 1) during "
            "SQLPrepare.\nSomething failed");
  msql_free_stmt_handle(&env, &session.conn, &h);
}

TEST_F(MsqlLayer, LongTextsAreCutAt513Bytes) {
  SQLHSTMT h = 0;
  ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
  std::string text(2000, 'm');
  r.clear();
  test_inject_result(SQL_ERROR, "42000", 9999, text.c_str());
  msql_prepare(&env, &session.conn, h, "SELECT 1");
  ASSERT_EQ(r.messages.size(), 1u);
  // The two searches fix the length from both sides: 513 characters are there, 514 in a row are
  // not.
  EXPECT_NE(r.messages[0].text.find("\n" + std::string(513, 'm')), std::string::npos);
  EXPECT_EQ(r.messages[0].text.find(std::string(514, 'm')), std::string::npos);
  msql_free_stmt_handle(&env, &session.conn, &h);
}

TEST_F(MsqlLayer, FatalStatementDump) {
  r.clear();
  EXPECT_EQ(run("SELECT nosuchfunction(2)"), -1);
  msql_log_fatal_sql("SELECT nosuchfunction(2)");
  dbms_end_error(__FILE__, __LINE__);
  std::string path = inst.path("log/log.msql.mesg");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Statements may hold private data, so the file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  msql_close_dump_file();
  // Comparing the whole file also shows that the failed statement itself wrote nothing there; the
  // one record comes from msql_log_fatal_sql.
  EXPECT_EQ(mask_dates(ksetest::read_file(path)),
            "\n------ Log Fatal SQL Statement -----\nUser\t: tester (pid " + std::to_string(getpid()) +
                ")\nDate\t: <date>\nSQL\t:\nSELECT nosuchfunction(2)\n------ End of Log Message -----");
  EXPECT_NE(r.text().find("\nSee fatal SQL statement in '" + path + "'."), std::string::npos) << r.text();
}

TEST_F(MsqlLayer, UnwritableDumpFolderIsReportedOnceResultsUnchanged) {
  const std::string dir = inst.path("log");
  chmod(dir.c_str(), 0777);  // others may write into it: refused
  r.clear();
  // Two rounds are needed to show that the complaint about the dump comes once, while the
  // statement's own code stays 51000 both times.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run("SELECT nosuchfunction(3)"), -1);
    EXPECT_EQ(r.dbs_errno, 51000);
    msql_log_fatal_sql("SELECT nosuchfunction(3)");
    dbms_end_error(__FILE__, __LINE__);
  }
  chmod(dir.c_str(), 0755);
  std::string all = r.text();
  size_t first = all.find("\nCould not dump Messages/Sql Statement.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(all.find("\nCould not dump Messages/Sql Statement.", first + 1), std::string::npos);
  struct stat st;
  // The refused folder must not have received a dump file either.
  EXPECT_NE(stat(inst.path("log/log.msql.mesg").c_str(), &st), 0);
}

TEST_F(MsqlLayer, ConnectionsOptionsAndTransactions) {
  mpsql("DROP TABLE IF EXISTS dbo.mc; CREATE TABLE dbo.mc (k int);");
  ASSERT_EQ(run("INSERT INTO mc VALUES (1)"), 0);
  EXPECT_EQ(mpsql("SELECT count(*) FROM dbo.mc"), "0\n");
  // Asks the server which lock timeout is in force on the session, in milliseconds.
  auto lock_timeout = [&] {
    SQLHSTMT h = 0;
    EXPECT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
    EXPECT_EQ(msql_exec_direct(&env, &session.conn, h, "SELECT setting FROM pg_settings WHERE name='lock_timeout'"), 0);
    char v[32] = {0};
    SQLLEN ind = 0;
    msql_bind_col(&env, &session.conn, h, 1, SQL_C_CHAR, v, sizeof v, &ind);
    msql_fetch(&env, &session.conn, h, nullptr);
    msql_free_stmt_handle(&env, &session.conn, &h);
    return std::string(v);
  };
  EXPECT_EQ(lock_timeout(), "1000");
  // The 1 rolls back and the 2 used further down commits, as the row counts show.
  ASSERT_EQ(msql_transact(1, env.henv, &session.conn), 0);
  // PostgreSQL undoes a SET made inside a transaction that is rolled back, so this second reading
  // shows that the connection's option outlives the rollback.
  EXPECT_EQ(lock_timeout(), "1000");
  EXPECT_EQ(mpsql("SELECT count(*) FROM dbo.mc"), "0\n");
  ASSERT_EQ(run("INSERT INTO mc VALUES (2)"), 0);
  group_holder.state |= MSQL_UNCOMMITTED;
  ASSERT_EQ(msql_transact(2, env.henv, &session.conn), 0);
  // Row 1 went with the rollback, so only row 2 is left.
  EXPECT_EQ(mpsql("SELECT k FROM dbo.mc"), "2\n");
  // a holder without a handle commits on the environment
  test_journal(true);
  MsqlConnection none;
  none.state = MSQL_UNCOMMITTED;
  EXPECT_EQ(msql_transact(2, env.henv, &none), 0);
  EXPECT_EQ(none.state, 0);
  std::vector<std::string> j = test_journal_lines();
  EXPECT_NE(std::find(j.begin(), j.end(), "SQLEndTran env commit"), j.end());
  test_journal(false);
  EXPECT_EQ(msql_transact(2, env.henv, nullptr), 0);  // no holder: nothing
}

TEST_F(MsqlLayer, UseProcedureOptionOnlyWhenUpOnIsZero) {
  for (int up_on : {0, 1}) {
    // Must be set before another(), because the option is applied while connecting.
    msql_settings().msql_up_on = up_on;
    test_journal(true);
    MsqlSession* s = another();
    std::vector<std::string> j = test_journal_lines();
    test_journal(false);
    bool set = std::find(j.begin(), j.end(), "SQLSetConnectAttr 1202 0") != j.end();
    EXPECT_EQ(set, up_on == 0);
    EXPECT_EQ(s->conn.state, 2);
  }
}

TEST_F(MsqlLayer, MissingGroupDatabaseLeavesNoConnection) {
  // The user and password are good, so the log-on gets as far as the missing database and the
  // layer has to take down a connection it had begun.
  server.group_name = "nogroup";
  MsqlSession s;
  s.name = "nodb";
  s.user = session.user;
  r.clear();
  EXPECT_NE(msql_connect_session(&server, &s, 1), 0);
  EXPECT_NE(r.text().find("[Error!]\nDatabase 'nogroup' does not exist."), std::string::npos) << r.text();
  EXPECT_EQ(s.conn.state, 0);
  EXPECT_EQ(s.conn.hdbc, 0);
  // TearDown disconnects the fixture's sessions through this same server record.
  server.group_name = "mgrp";
}

// While statistics are taken each ODBC call counts with its own time: an
// execute that waits 50 ms in the DBMS adds at least that to the execute
// time; the prepare and the execute count once each.
TEST_F(MsqlLayer, StatisticsTimeEachCall) {
  DbsServer* before = dbs_server;
  dbs_server = &static_server;
  char name[] = "msqlstat";
  const std::string log = inst.path("log/msqlstat.log");
  // The server record takes plain pointers to this test's local name and path, so they are set
  // back to null before the test returns.
  static_server.statistics_name = name;
  static_server.statistics_log_name = const_cast<char*>(log.c_str());
  static_server.statistics_interval = 0;
  ASSERT_EQ(dbs_stat_open(), 0);
  SQLHSTMT h = 0;
  ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
  // Started after the statement is allocated, so the counts cover just the prepare and the
  // execute.
  dbs_stat_start(5);
  ASSERT_EQ(msql_prepare(&env, &session.conn, h, "SELECT pg_sleep(0.05)"), 0) << r.text();
  SQLLEN count = 0;
  ASSERT_EQ(msql_execute(&env, &session.conn, h, &count), 0) << r.text();
  dbs_stat_end();
  EXPECT_EQ(dbs_stat_word(54), 1) << "prepares";
  EXPECT_EQ(dbs_stat_word(57), 1) << "executes";
  // The 0.05 s sleep is 50000 microseconds. It must be in the execute time, while the prepare time
  // below must stay under it, which shows that the two are not mixed up.
  EXPECT_GE(dbs_stat_word(6), 50000) << "execute time in microseconds";
  EXPECT_LT(dbs_stat_word(5), 50000) << "prepare time in microseconds";
  dbs_stat_close();
  static_server.statistics_name = nullptr;
  static_server.statistics_log_name = nullptr;
  dbs_server = before;
  msql_free_stmt_handle(&env, &session.conn, &h);
}

TEST_F(MsqlLayer, FailingVersionQueryKeepsDashesAndTheConnection) {
  // Drops versions read earlier; otherwise the dashes expected after the failure would be hidden
  // by the old values.
  msql_forget_versions();
  test_inject_result(SQL_ERROR, "HY000", 0, "no versions");
  EXPECT_EQ(msql_read_versions(&env, &session.conn), -1);
  EXPECT_STREQ(msql_dbms_version(), "-.-");
  EXPECT_STREQ(msql_driver_version(), "-.-");
  EXPECT_EQ(run("SELECT 1"), 0);
  // Reads again without forgetting first, so a failed read must not count as done.
  EXPECT_EQ(msql_read_versions(&env, &session.conn), 0);
  EXPECT_STRNE(msql_dbms_version(), "-.-");
  EXPECT_LT(strlen(msql_dbms_version()), 20u);
}

}  // namespace

namespace {

// A parameter set's failures: a duplicate first does not hide a later row
// that breaks NOT NULL; only a set of duplicates alone gives 100.
TEST_F(MsqlLayer, ParameterSetFailuresAreAllMapped) {
  struct Case {
    const char* name;
    SQLINTEGER k[3];
    SQLLEN vind[3];
    // In the first case key 1 is a duplicate and row 5 has no value, and the NOT NULL failure,
    // native 515 plus 1000, wins over 100.
    int32_t code;
  } cases[] = {
      {"duplicate then NOT NULL", {1, 5, 6}, {0, SQL_NULL_DATA, 0}, 1515},
      {"duplicates only", {1, 2, 7}, {0, 0, 0}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mpsql("DROP TABLE IF EXISTS dbo.mp; CREATE TABLE dbo.mp (k int PRIMARY KEY, v int NOT NULL);"
          "INSERT INTO dbo.mp VALUES (1, 1), (2, 2);");
    SQLHSTMT h = 0;
    ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
    // The driver keeps the addresses of these arrays and reads them at execute, so they have to
    // live until then.
    SQLINTEGER k[3] = {c.k[0], c.k[1], c.k[2]};
    // The value 9 tells the rows of the set from the two already in the table.
    SQLINTEGER v[3] = {9, 9, 9};
    SQLLEN kind[3] = {0, 0, 0};
    SQLLEN vind[3] = {c.vind[0], c.vind[1], c.vind[2]};
    SQLULEN processed = 0;
    SQLLEN count = -1;
    ASSERT_EQ(msql_prepare(&env, &session.conn, h, "INSERT INTO mp VALUES (?, ?)"), 0);
    ASSERT_EQ(msql_bind_parameter(&env, &session.conn, h, 1, SQL_C_LONG, SQL_INTEGER, 10, k, 4, kind), 0);
    ASSERT_EQ(msql_bind_parameter(&env, &session.conn, h, 2, SQL_C_LONG, SQL_INTEGER, 10, v, 4, vind), 0);
    ASSERT_EQ(msql_set_param_set(&env, &session.conn, h, 3, &processed), 0);
    r.clear();
    EXPECT_EQ(msql_execute(&env, &session.conn, h, &count), -1);
    EXPECT_EQ(r.dbs_errno, c.code) << r.text();
    // All three rows were tried, so a failure in the first row does not end the set.
    EXPECT_EQ(processed, 3u);
    msql_free_stmt_handle(&env, &session.conn, &h);
    dbms_end_error(__FILE__, __LINE__);
    ASSERT_EQ(msql_transact(2, env.henv, &session.conn), 0);
    // the rows without a failure went in
    EXPECT_EQ(mpsql("SELECT count(*) FROM dbo.mp WHERE v = 9"), "1\n");
  }
}

}  // namespace

namespace {

// The ODBC performance logs of a connection and the checkpoint lines of its
// calls: files below the root's log folder, owner-only, and no password in
// any line.
TEST_F(MsqlLayer, PerformanceLogsAndCheckpointLines) {
  const std::string chk = inst.path("log/chkpnt.test.log");
  ksetest::ScopedEnv on("CHKPNT", std::string("1"));
  ksetest::ScopedEnv file("CHKPNT_FILE", chk);
  // Comes after both variables are set, so that the checkpoint code starts over with them; the
  // second reset follows the session's last call.
  chkpnt_reset();
  // Set before the connection is made, as the logs belong to the connection.
  msql_settings().msql_odbc_prof_all = 1;
  msql_settings().msql_odbc_query_timeout = 0;
  MsqlSession* s = another();
  ASSERT_EQ(s->conn.state, 2);
  ASSERT_EQ(run("SELECT 1", &s->conn), 0);
  msql_transact(1, env.henv, &s->conn);
  // Disconnected here so that the logs are complete before they are read. The session stays in
  // open_, so TearDown goes over it once more.
  msql_disconnect_session(&server, s, 1);
  chkpnt_reset();
  const std::string pid = std::to_string(getpid());
  for (const char* name : {"odbcP", "odbcQ"}) {
    std::string path = inst.path(std::string("log/") + name + pid + ".log");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_NE(ksetest::read_file(inst.path("log/odbcP" + pid + ".log")).find("statements "), std::string::npos);
  EXPECT_NE(ksetest::read_file(inst.path("log/odbcQ" + pid + ".log")).find("SELECT 1"), std::string::npos);
  std::string lines = ksetest::read_file(chk);
  EXPECT_NE(lines.find("SQLDriverConnect: rc = 0"), std::string::npos) << lines;
  EXPECT_NE(lines.find("SQLExecDirect: rc = 0"), std::string::npos);
  // The checkpoint file is not among those TearDown searches for the password.
  EXPECT_EQ(lines.find(ksetest::pg_cluster().password), std::string::npos);
}

}  // namespace

namespace {

// MSQL_DUMP_MESG names the dump file; read once, at the first use.
TEST_F(MsqlLayer, DumpFileNamedByTheEnvironment) {
  const std::string path = inst.path("log/other.mesg");
  {
    ksetest::ScopedEnv named("MSQL_DUMP_MESG", path);
    // Closing drops the current name, so the next write looks at the variable again.
    msql_close_dump_file();
    msql_log_warning(4, "ping");
  }
  // The variable is already gone here, yet the text must land in the same file.
  msql_log_warning(4, "pong");  // the name stays until the file is closed
  EXPECT_STREQ(msql_dump_path(), path.c_str());
  msql_close_dump_file();
  std::string text = ksetest::read_file(path);
  EXPECT_NE(text.find("\nMSQL Warning\t:\nping\n------ End of Warning Message -----"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMSQL Warning\t:\npong"), std::string::npos);
  struct stat st;
  EXPECT_NE(stat(inst.path("log/log.msql.mesg").c_str(), &st), 0);
}

}  // namespace

namespace {

// A new statement gets the rows-fetched count, fast-forward autofetch and,
// with array fetch and two rows or more a fetch, the row array; a reused one
// its query timeout cleared and the row array of 1 without array fetch.
TEST_F(MsqlLayer, StatementOptions) {
  struct Case {
    int32_t init;
    // Asks for the row array by itself: the second case has no MSQL_ARRAY_FETCH flag and still
    // gets 10 rows.
    bool plan;
    int rows;
    const char* rowset;  // the ROW_ARRAY_SIZE line of a new statement, "" for none
    const char* reused;  // that of a reused statement
  } cases[] = {
      {MSQL_ARRAY_FETCH, false, 10, "SQLSetStmtAttr 27 10", "SQLSetStmtAttr 27 10"},
      {0, true, 10, "SQLSetStmtAttr 27 10", "SQLSetStmtAttr 27 10"},
      {0, false, 10, "", "SQLSetStmtAttr 27 1"},
      {MSQL_ARRAY_FETCH, false, 1, "", "SQLSetStmtAttr 27 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.init) + " " + std::to_string(c.plan) + " " + std::to_string(c.rows));
    msql_settings().msql_init = c.init;
    SQLHSTMT h = 0;
    SQLULEN fetched = 0;
    ASSERT_EQ(msql_alloc_stmt(&env, &session.conn, &h), 0);
    test_journal(true);
    ASSERT_EQ(msql_init_stmt_options(&env, &session.conn, h, &fetched, c.rows, c.plan), 0);
    std::vector<std::string> j = test_journal_lines();
    auto has = [&](const std::vector<std::string>& lines, const std::string& l) {
      return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    EXPECT_TRUE(has(j, "SQLSetStmtAttr 26 ptr"));
    EXPECT_TRUE(has(j, "SQLSetStmtAttr 1230 3"));
    // Both sides are truth values, so the line must be missing where the table has none, as with
    // 10 rows but neither flag nor plan.
    EXPECT_EQ(has(j, "SQLSetStmtAttr 27 " + std::to_string(c.rows)), *c.rowset != 0);
    test_journal(true);
    // Works on the same handle, which may still carry an earlier row array. Without array fetch
    // the size must therefore be set to 1 and not merely left alone.
    ASSERT_EQ(reset_hstmt_options(&env, &session.conn, h, &fetched, c.rows, c.plan), 0);
    j = test_journal_lines();
    test_journal(false);
    EXPECT_TRUE(has(j, "SQLSetStmtAttr 0 0"));
    EXPECT_TRUE(has(j, c.reused));
    msql_free_stmt_handle(&env, &session.conn, &h);
  }
  EXPECT_NE(r.debug.find("\nCursor type : Keyset driven with autofetch\n"), std::string::npos);
}

}  // namespace
