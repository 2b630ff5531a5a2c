// The DB2 layer's error routine, call wrappers and dump file, against real
// statements on the test cluster and injected CLI results: driver error
// codes, the messages a recording framework receives, and the dump blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_profile.h"
#include "db/lib/qdb/qdb_hooks_record.h"
#include "db/servers/DB6000/db2_cli.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

using namespace db2cli;

namespace {

// The dump's date lines "%04d-%02d-%02d[%02d:%02d:%02d]" become "<date>";
// a malformed one stays, so that the comparison shows it.
std::string mask_dates(std::string s) {
  const std::string head = "\nDate\t: ";
  const char* form = "dddd-dd-dd[dd:dd:dd]";
  for (size_t p = s.find(head); p != std::string::npos; p = s.find(head, p + 1)) {
    size_t b = p + head.size();
    bool ok = s.size() >= b + 20;
    for (size_t i = 0; ok && i < 20; ++i)
      ok = form[i] == 'd' ? isdigit(static_cast<unsigned char>(s[b + i])) != 0 : s[b + i] == form[i];
    if (ok) s.replace(b, 20, "<date>");
  }
  return s;
}

class Db2Layer : public ::testing::Test {
 protected:
  DriverHooksRecord r;
  int32_t init = 0x50;
  SQLHENV env = 0;
  SQLHDBC conn = 0;
  ksetest::Installation inst;  // KSE with its log/ folder

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    // The root is this test's installation, not one an earlier test of the
    // process left remembered; and a message an earlier test left open (a
    // conversion's, whose caller ends it) is ended, so that this test's
    // first message is one of its own.
    al_env_forget();
    dbms_end_error(__FILE__, __LINE__);
    r.clear();
    db2_set_init_word(&init);
    ASSERT_EQ(db2_alloc_henv(&env, 0), 0);
    conn = connect("kgrp", "kuser1", pg.password);
    ASSERT_NE(conn, 0) << text();
  }
  void TearDown() override {
    for (SQLHDBC c : conns_) {
      db2_transact(env, c, SQL_ROLLBACK, nullptr);
      db2_disconnect(env, c);
      db2_free_conn_handle(env, c);
    }
    db2_free_env_handle(env);
    dbms_close_dump_file();
    // no password, stored or descrambled, in any message, log or dump
    const std::string& pw = ksetest::pg_cluster().password;
    std::string dump = ksetest::read_file(inst.path("log/log.db2.mesg"));
    EXPECT_EQ(text().find(pw), std::string::npos);
    EXPECT_EQ(r.debug.find(pw), std::string::npos);
    EXPECT_EQ(dump.find(pw), std::string::npos);
  }

  SQLHDBC connect(const char* db, const char* user, const std::string& password) {
    SQLHDBC c = 0;
    if (db2_alloc_conn_handle(env, &c) != 0) return 0;
    if (db2_connect(env, c, db, user, password.c_str()) != 0) {
      db2_free_conn_handle(env, c);
      return 0;
    }
    db2_set_connect_option(env, c, SQL_AUTOCOMMIT, 0);
    conns_.push_back(c);
    return c;
  }
  int exec(const std::string& sql, SQLHDBC c = 0) {
    r.messages.clear();
    r.dbs_errno = 0;
    return db2_exec_immediate(env, c ? c : conn, sql.c_str(), 0, 0);
  }
  std::string text() const { return r.text(); }
  bool flushed() const { return r.flushed(); }

 private:
  std::vector<SQLHDBC> conns_;
};

// ---- one case table of real statements

struct Case {
  const char* name;
  const char* setup;
  const char* sql;
  int32_t code;
  bool flushed;
  const char* text;  // in the messages ("" for none expected)
};

const Case kCases[] = {
    {"duplicate", "CREATE TABLE IF NOT EXISTS kgrp.dl_dup (k int primary key); INSERT INTO kgrp.dl_dup VALUES (1) ON CONFLICT DO NOTHING",
     "INSERT INTO kgrp.dl_dup VALUES (1)", 100, false, ""},
    {"missing_table", "", "SELECT * FROM kgrp.tabc001", 506, false, "[TABLE_NOT_FOUND]Table kgrp.tabc001 doesn't exist."},
    {"existing_table", "CREATE TABLE IF NOT EXISTS kgrp.dl_exist (k int)", "CREATE TABLE kgrp.dl_exist (k int)", 507,
     false, ""},
    {"divide_by_zero", "", "SELECT 1/0", 306, false, ""},
    {"two_row_subquery", "", "SELECT (SELECT g FROM generate_series(1,2) g)", 310, false, ""},
    {"unknown_column", "", "SELECT nocolumn FROM pg_class", 512, true, "\nDD incompatible with table."},
    {"syntax", "", "SELEKT 1", 1104, true, "\nError KDB-1104 returned."},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Db2ErrorMap : public Db2Layer, public ::testing::WithParamInterface<Case> {};

TEST_P(Db2ErrorMap, StatementGivesItsDriverCode) {
  const Case& c = GetParam();
  if (*c.setup) {
    ASSERT_EQ(exec(c.setup), 0) << text();
    ASSERT_EQ(db2_transact(env, conn, SQL_COMMIT, nullptr), 0);
  }
  EXPECT_EQ(exec(c.sql), -1);
  EXPECT_EQ(r.dbs_errno, c.code) << text();
  EXPECT_EQ(flushed(), c.flushed) << text();
  if (*c.text) {
    EXPECT_NE(text().find(c.text), std::string::npos) << text();
  } else if (!c.flushed) {
    EXPECT_EQ(text(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Db2, Db2ErrorMap, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Db2Layer, SyntaxErrorMessageAndStatementInTheDump) {
  SQLHSTMT s = 0;
  ASSERT_EQ(db2_alloc_stmt(env, conn, &s, true), 0);
  r.messages.clear();
  ASSERT_EQ(db2_prepare(env, conn, s, "SELEKT 1"), -1);
  EXPECT_EQ(r.dbs_errno, 1104);
  // the caller writes the statement to the dump file
  dbms_log_fatal_sql("SELEKT 1");
  ASSERT_GE(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].keyword, "DB2 Error");
  const std::string& m = r.messages[0].text;
  EXPECT_EQ(m.find("\nDB2 Error sqlcode -104 (SQLSTATE=42601, Returned code=-1) occurred during SQLPrepare."
                   "\nSQL0104N  syntax error at or near \"SELEKT\""),
            0u) << m;
  EXPECT_NE(m.find("  SQLSTATE=42601\nError KDB-1104 returned."), std::string::npos) << m;
  std::string path = inst.path("log/log.db2.mesg");
  EXPECT_NE(text().find("\nSee fatal SQL statement in '" + path + "'."), std::string::npos) << text();
  std::string dump = ksetest::read_file(path);
  EXPECT_EQ(mask_dates(dump), "\n------ Log Fatal SQL Statement -----\nUser\t: tester (pid " + std::to_string(getpid()) +
                                  ")\nDate\t: <date>\nSQL\t:\nSELEKT 1\n------ End of Log Message -----");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  db2_free_stmt(env, conn, &s);
  EXPECT_EQ(s, 0);
}

TEST_F(Db2Layer, ConnectFailures) {
  ksetest::ScopedEnv inst_env("DB2INSTANCE", "kinst1");
  r.messages.clear();
  std::string wrong = "wrong-password-" + ksetest::pg_cluster().password;
  EXPECT_EQ(connect("kgrp", "kuser1", wrong), 0);
  EXPECT_EQ(r.dbs_errno, 31082) << text();
  EXPECT_TRUE(flushed());
  EXPECT_EQ(text().find(wrong), std::string::npos);
  r.messages.clear();
  EXPECT_EQ(connect("kdown", "kuser1", ksetest::pg_cluster().password), 0);
  EXPECT_EQ(r.dbs_errno, 510) << text();
  EXPECT_NE(text().find("\nError KDB-510 returned.\nCheck DB2INSTANCE=kinst1."), std::string::npos) << text();

  // the same failure on a later call: 522, no hint
  SQLHSTMT s = 0;
  ASSERT_EQ(db2_alloc_stmt(env, conn, &s, false), 0);
  ASSERT_EQ(db2_exec_direct(env, conn, s, "SELECT pg_backend_pid()"), 0);
  SQLINTEGER pid = 0;
  ASSERT_EQ(db2_bind_output(env, conn, s, 1, SQL_C_LONG, SQL_INTEGER, 4, &pid, nullptr), 0);
  ASSERT_EQ(db2_single_fetch(env, conn, s, 0, 0), 0);
  db2_free_stmt(env, conn, &s);
  int status = -1;
  ksetest::psql("SELECT pg_terminate_backend(" + std::to_string(pid) + ")", &status, "postgres");
  ASSERT_EQ(status, 0);
  ksetest::eventually(
      [&] { return ksetest::psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == "0\n"; },
      5);
  EXPECT_EQ(exec("SELECT 1"), -1);
  EXPECT_EQ(r.dbs_errno, 522) << text();
  EXPECT_EQ(text().find("Check DB2INSTANCE"), std::string::npos);
}

TEST_F(Db2Layer, LockHeldElsewhereAndItsDeadline) {
  ASSERT_EQ(exec("CREATE TABLE IF NOT EXISTS kgrp.dl_lock (k int)"), 0);
  ASSERT_EQ(db2_transact(env, conn, SQL_COMMIT, nullptr), 0);
  SQLHDBC other = connect("kgrp", "kuser2", ksetest::pg_cluster().password);
  ASSERT_NE(other, 0);
  ASSERT_EQ(exec("LOCK TABLE kgrp.dl_lock IN EXCLUSIVE MODE", other), 0) << text();
  EXPECT_EQ(exec("INSERT INTO kgrp.dl_lock VALUES (1)"), -1);
  EXPECT_EQ(r.dbs_errno, 107);
  EXPECT_FALSE(flushed());
  // with a time limit the lock time-out is the limit's code
  EXPECT_EQ(db2_exec_immediate(env, conn, "INSERT INTO kgrp.dl_lock VALUES (1)", 5, 313), -1);
  EXPECT_EQ(r.dbs_errno, 313);
}

TEST_F(Db2Layer, InjectedResults) {
  // an injected result replaces the call it is given to
  struct Injected {
    SQLRETURN rc;
    const char* state;
    SQLINTEGER code;
    const char* msg;
    int result;
    int32_t dbs_errno;
    bool flushed;
  } cases[] = {
      {SQL_ERROR, "HY014", -1225, "CLI0129E  No more handles.", -1, 101, false},
      {SQL_INVALID_HANDLE, nullptr, 0, nullptr, -1, 850, true},
  };
  for (const Injected& c : cases) {
    r.messages.clear();
    SQLHSTMT s = 0;
    test_inject_result(c.rc, c.state, c.code, c.msg);
    EXPECT_EQ(db2_alloc_stmt(env, conn, &s, false), c.result) << c.code;
    EXPECT_EQ(r.dbs_errno, c.dbs_errno) << c.code;
    EXPECT_EQ(flushed(), c.flushed) << c.code << text();
    if (c.result == 0) db2_free_stmt(env, conn, &s);
  }
  EXPECT_NE(text().find("\nInvalid environment handle\n\nError KDB-850 returned."), std::string::npos) << text();

  SQLHSTMT s = 0;
  ASSERT_EQ(db2_alloc_stmt(env, conn, &s, false), 0);
  SQLLEN count = 0;
  // +513: nothing at all
  r.messages.clear();
  test_inject_result(SQL_SUCCESS_WITH_INFO, "01000", 513, "silent");
  EXPECT_EQ(db2_row_count(env, conn, s, &count), 0);
  EXPECT_EQ(r.dbs_errno, 0);
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(ksetest::file_exists(inst.path("log/log.db2.mesg")));

  // a positive code: no error, a warning block in the dump
  test_inject_result(SQL_SUCCESS_WITH_INFO, "01004", 445, "value truncated");
  EXPECT_EQ(db2_row_count(env, conn, s, &count), 0);
  EXPECT_EQ(r.dbs_errno, 0);
  EXPECT_EQ(text(), "");
  std::string dump = ksetest::read_file(inst.path("log/log.db2.mesg"));
  EXPECT_EQ(mask_dates(dump), "\n------ Warning Message -----\nUser\t: tester (pid " + std::to_string(getpid()) +
                                  ")\nDate\t: <date>\nDB2 Warning\t:\n"
                                  "SQL0445N  value truncated  SQLSTATE=01004\n------ End of Warning Message -----");
  db2_free_stmt(env, conn, &s);
}

// The SQLCODEs no statement of the test server gives, injected into a call:
// the driver code and whether the error is flushed as fatal.
TEST_F(Db2Layer, InjectedSqlcodes) {
  struct Injected {
    SQLINTEGER code;
    const char* msg;
    int32_t dbs_errno;
    bool flushed;
  } cases[] = {
      {-1224, "agent not started", 522, true},
      {-968, "file system full", 523, true},
      {-289, "table space full", 523, true},
      {-913, "deadlock or timeout", 107, false},
      {-911, "rolled back", 107, false},
      {-727, "implicit action, SQLSTATE=42704", 506, false},
      {-727, "implicit action, SQLSTATE=42703", 1727, true},
      {-205, "not a column", 512, true},
      {-204, "no quoted name", 506, false},
      {-104, "syntax", 1104, true},
  };
  SQLHSTMT s = 0;
  ASSERT_EQ(db2_alloc_stmt(env, conn, &s, false), 0);
  for (const Injected& c : cases) {
    r.messages.clear();
    r.dbs_errno = 0;
    SQLLEN count = 0;
    test_inject_result(SQL_ERROR, "HY000", c.code, c.msg);
    EXPECT_EQ(db2_row_count(env, conn, s, &count), -1) << c.code;
    EXPECT_EQ(r.dbs_errno, c.dbs_errno) << c.code << " " << c.msg;
    EXPECT_EQ(flushed(), c.flushed) << c.code << " " << c.msg << text();
  }
  db2_free_stmt(env, conn, &s);
}

TEST_F(Db2Layer, DuplicateLeavesTheTransactionAndArrayRule) {
  ASSERT_EQ(exec("CREATE TABLE IF NOT EXISTS kgrp.dl_arr (k int primary key, c char(3))"), 0);
  ASSERT_EQ(exec("DELETE FROM kgrp.dl_arr"), 0);
  ASSERT_EQ(exec("INSERT INTO kgrp.dl_arr VALUES (-1, 'A')"), 0);
  EXPECT_EQ(exec("INSERT INTO kgrp.dl_arr VALUES (-1, 'dup')"), -1);
  EXPECT_EQ(r.dbs_errno, 100);
  ASSERT_EQ(exec("INSERT INTO kgrp.dl_arr VALUES (-2, 'B')"), 0);
  ASSERT_EQ(db2_transact(env, conn, SQL_COMMIT, nullptr), 0);
  EXPECT_EQ(ksetest::psql("SELECT k, c FROM kgrp.dl_arr ORDER BY k"), "-2|B  \n-1|A  \n");

  const int n = 1000;
  std::vector<SQLINTEGER> keys(n);
  std::vector<char> text(n * 4, 'x');
  std::vector<SQLLEN> ind(n, 3);
  SQLHSTMT s = 0;
  ASSERT_EQ(db2_alloc_stmt(env, conn, &s, false), 0);
  ASSERT_EQ(db2_prepare(env, conn, s, "INSERT INTO kgrp.dl_arr VALUES (?, ?)"), 0);
  SQLULEN counter = 0;
  ASSERT_EQ(db2_param_options(env, conn, s, n, &counter), 0);
  ASSERT_EQ(db2_bind_input(env, conn, s, 1, 4, 0, SQL_C_LONG, SQL_INTEGER, 4, keys.data(), nullptr), 0);
  ASSERT_EQ(db2_bind_input(env, conn, s, 2, 3, 4, SQL_C_CHAR, SQL_CHAR, 4, text.data(), ind.data()), 0);
  // Only an array whose every failed row is a duplicate counts as one (100),
  // however many rows failed: the message text lists about 43 rows before
  // it is cut, so the rows are classified from their own records.
  struct Round {
    int duplicates;  // rows 1 .. duplicates repeat row 0's key
    int bad_row;     // a row too long for its column, -1 for none
    int32_t code;
  } rounds[] = {{3, -1, 100},    {3, 300, 2339},  {0, 999, 2339},  {42, 999, 2339},
                {44, 999, 2339}, {500, 999, 2339}, {500, -1, 100}};
  for (const Round& round : rounds) {
    ASSERT_EQ(exec("DELETE FROM kgrp.dl_arr"), 0);
    for (int i = 0; i < n; ++i) keys[i] = i <= round.duplicates ? 0 : i;
    std::fill(ind.begin(), ind.end(), 3);
    if (round.bad_row >= 0) ind[round.bad_row] = 4;
    r.messages.clear();
    EXPECT_EQ(db2_execute(env, conn, s, 0, 0), -1);
    EXPECT_EQ(r.dbs_errno, round.code) << round.duplicates << " duplicates, bad row " << round.bad_row;
    EXPECT_TRUE(flushed());
    ASSERT_EQ(db2_transact(env, conn, SQL_COMMIT, nullptr), 0);
    const int done = n - round.duplicates - (round.bad_row >= 0 ? 1 : 0);
    EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.dl_arr"), std::to_string(done) + "\n");
  }
  db2_free_stmt(env, conn, &s);
}

TEST_F(Db2Layer, UnwritableLogFolderReportsOnce) {
  ASSERT_EQ(chmod(inst.path("log").c_str(), 0777), 0);  // anyone may write there: not used
  r.messages.clear();
  dbms_log_fatal_sql("SELECT 1");
  dbms_log_warning(4, "warn");
  dbms_log_fatal_sql("SELECT 2");
  ASSERT_EQ(r.messages.size(), 2u) << text();
  EXPECT_EQ(r.messages[0].keyword, "Open File Error");
  EXPECT_EQ(r.messages[0].text, "\nError 1 during open file '" + inst.path("log/log.db2.mesg") + "'.");
  EXPECT_EQ(r.messages[1].keyword, "DB2 Error");
  EXPECT_EQ(r.messages[1].text, "\nCould not dump Messages/Sql Statement.");
  EXPECT_TRUE(r.messages[0].flushed && r.messages[1].flushed);
  EXPECT_FALSE(ksetest::file_exists(inst.path("log/log.db2.mesg")));
  EXPECT_STREQ(dbms_dump_path(), "");
  chmod(inst.path("log").c_str(), 0755);
}

TEST_F(Db2Layer, DumpFileKeepsTheUmaskAndNarrowsAnOlderFile) {
  mode_t old = umask(022);
  ASSERT_TRUE(ksetest::write_file(inst.path("log/log.db2.mesg"), "old", 0644));
  dbms_log_warning(2, "w1");
  mode_t now = umask(old);
  EXPECT_EQ(now, 022u);
  struct stat st;
  ASSERT_EQ(stat(inst.path("log/log.db2.mesg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ksetest::read_file(inst.path("log/log.db2.mesg")).substr(0, 3), "old");
}

// The dump belongs to one attachment of the server: after the detach the
// next attachment (a client loading the library again, here under another
// root) writes where its own root says, not into the file of the first.
TEST_F(Db2Layer, TheNextAttachmentDecidesTheDumpPathAgain) {
  dbms_log_fatal_sql("SELECT 1");
  EXPECT_EQ(std::string(dbms_dump_path()), inst.path("log/log.db2.mesg"));
  dbms_close_dump_file();
  {
    ksetest::Installation other;
    al_env_forget();
    dbms_log_fatal_sql("SELECT 2");
    dbms_close_dump_file();
    EXPECT_EQ(std::string(dbms_dump_path()), other.path("log/log.db2.mesg"));
    EXPECT_NE(ksetest::read_file(other.path("log/log.db2.mesg")).find("SELECT 2"), std::string::npos);
  }
  al_env_forget();
  const std::string first = ksetest::read_file(inst.path("log/log.db2.mesg"));
  EXPECT_NE(first.find("SELECT 1"), std::string::npos);
  EXPECT_EQ(first.find("SELECT 2"), std::string::npos);
}

// While statistics are taken each CLI call counts with its own time: an
// execute that waits 50 ms in the DBMS adds at least that to the execute
// time; the prepare and the execute count once each.
TEST_F(Db2Layer, StatisticsTimeEachCall) {
  DbsServer* before = dbs_server;
  dbs_server = &static_server;
  char name[] = "db2stat";
  const std::string log = inst.path("log/db2stat.log");
  static_server.statistics_name = name;
  static_server.statistics_log_name = const_cast<char*>(log.c_str());
  static_server.statistics_interval = 0;
  ASSERT_EQ(dbs_stat_open(), 0);
  SQLHSTMT s = 0;
  ASSERT_EQ(db2_alloc_stmt(env, conn, &s, false), 0);
  dbs_stat_start(5);
  ASSERT_EQ(db2_prepare(env, conn, s, "SELECT pg_sleep(0.05)"), 0) << text();
  ASSERT_EQ(db2_execute(env, conn, s, 0, 0), 0) << text();
  dbs_stat_end();
  EXPECT_EQ(dbs_stat_word(54), 1) << "prepares";
  EXPECT_EQ(dbs_stat_word(57), 1) << "executes";
  EXPECT_GE(dbs_stat_word(6), 50000) << "execute time in microseconds";
  dbs_stat_close();
  static_server.statistics_name = nullptr;
  static_server.statistics_log_name = nullptr;
  dbs_server = before;
  db2_free_stmt(env, conn, &s);
}

}  // namespace
