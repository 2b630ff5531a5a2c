// The DB2 CLI stand-in against the PostgreSQL test cluster (and SQLite):
// SQLCODE mapping of real failures, connections and their statements,
// transactions that survive a failed statement, parameter sets and array
// inserts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/db2cli/test/db2cli_fixture.h"

namespace db2cli_test {
namespace {

// ---- error mapping of real statements

struct ErrorCase {
  const char* name;
  const char* setup;  // run and committed first ("" for none)
  const char* sql;
  const char* sqlstate;
  SQLINTEGER sqlcode;
  const char* text;  // part of the message
};

const ErrorCase kErrors[] = {
    {"duplicate", "CREATE TABLE IF NOT EXISTS kgrp.em_dup (k int primary key); INSERT INTO kgrp.em_dup VALUES (1) ON CONFLICT DO NOTHING",
     "INSERT INTO kgrp.em_dup VALUES (1)", "23505", -803, "SQL0803N  "},
    {"missing_table", "", "SELECT * FROM kgrp.tabc001", "42P01", -204, "\"kgrp.tabc001\""},
    {"existing_table", "CREATE TABLE IF NOT EXISTS kgrp.em_exist (k int)", "CREATE TABLE kgrp.em_exist (k int)",
     "42P07", -601, "SQL0601N  "},
    {"divide_by_zero", "", "SELECT 1/0", "22012", -801, "SQL0801N  "},
    {"two_row_subquery", "", "SELECT (SELECT g FROM generate_series(1,2) g)", "21000", -811, "SQL0811N  "},
    {"unknown_column", "", "SELECT nocolumn FROM pg_class", "42703", -206, "SQL0206N  "},
    {"syntax", "", "SELEKT 1", "42601", -104, "SQL0104N  "},
    {"unknown_function", "", "SELECT nofunction(1)", "42883", -901, "SQL0901N  "},
    // a storage text naming a tablespace the database lacks fails as on DB2
    {"missing_tablespace", "", "CREATE TABLE kgrp.em_ts (k int) IN NOSUCHSPACE", "42704", -204, "\"nosuchspace\""},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorMap : public Db, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorMap, RealStatementGivesItsSqlcode) {
  const ErrorCase& c = GetParam();
  if (*c.setup) {
    must(c.setup);
    commit();
  }
  Error e;
  ASSERT_EQ(exec(c.sql, &e), SQL_ERROR);
  EXPECT_EQ(e.sqlstate, c.sqlstate);
  EXPECT_EQ(e.sqlcode, c.sqlcode);
  EXPECT_NE(e.message.find(c.text), std::string::npos) << e.message;
  // the message ends with the SQLSTATE, and the code's head opens it
  std::string tail = "  SQLSTATE=" + std::string(c.sqlstate);
  ASSERT_GE(e.message.size(), tail.size());
  EXPECT_EQ(e.message.substr(e.message.size() - tail.size()), tail);
  // the transaction goes on after the failed statement
  EXPECT_EQ(exec("SELECT 1"), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Db2Cli, ErrorMap, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Db, ConnectFailuresMapToTheirCodes) {
  Error e;
  std::string wrong = "wrong-password";
  EXPECT_EQ(open("kgrp", "kuser1", &wrong, &e), 0);
  EXPECT_EQ(e.sqlcode, -30082) << e.message;
  EXPECT_EQ(e.message.find("wrong-password"), std::string::npos);
  e = Error{};
  EXPECT_EQ(open("kdown", "kuser1", nullptr, &e), 0);
  EXPECT_EQ(e.sqlcode, -1224) << e.message;
  EXPECT_EQ(e.sqlstate.substr(0, 2), "08");
  e = Error{};
  EXPECT_EQ(open("nosuchalias", "kuser1", nullptr, &e), 0);
  EXPECT_EQ(e.sqlcode, -1013) << e.message;
}

TEST_F(Db, LostConnectionAndLockHeldElsewhere) {
  must("CREATE TABLE IF NOT EXISTS kgrp.em_lock (k int)");
  commit();
  SQLHDBC other = open("kgrp", "kuser2");
  ASSERT_NE(other, 0);
  must("LOCK TABLE kgrp.em_lock IN EXCLUSIVE MODE", other);
  Error e;
  ASSERT_EQ(exec("INSERT INTO kgrp.em_lock VALUES (1)", &e), SQL_ERROR);  // lock_timeout of the DSN
  EXPECT_EQ(e.sqlstate, "55P03");
  EXPECT_EQ(e.sqlcode, -913);
  commit(other);
  // the session's server process ends: the next call reports the lost link
  SQLHSTMT s = stmt(other);
  ASSERT_EQ(SQLExecDirect(s, T("SELECT pg_backend_pid()"), SQL_NTS), SQL_SUCCESS);
  const SQLINTEGER pid = fetch_int(s);
  SQLFreeStmt(s, SQL_DROP);
  int status = -1;
  ksetest::psql("SELECT pg_terminate_backend(" + std::to_string(pid) + ")", &status, "postgres");
  ASSERT_EQ(status, 0);
  ksetest::eventually([&] { return ksetest::psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == "0\n"; }, 5);
  e = Error{};
  EXPECT_EQ(exec("SELECT 1", &e, other), SQL_ERROR);
  EXPECT_EQ(e.sqlcode, -1224) << e.sqlstate << " " << e.message;
}

TEST_F(Db, QueryTimeoutGives913) {
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLSetStmtOption(s, SQL_QUERY_TIMEOUT, 1), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, T("SELECT pg_sleep(3)"), SQL_NTS), SQL_ERROR);
  Error e = error_of(0, 0, s);
  EXPECT_EQ(e.sqlstate, "57014");
  EXPECT_EQ(e.sqlcode, -913);
  SQLFreeStmt(s, SQL_DROP);
}

TEST_F(Db, InvalidHandlesAndInjectedResults) {
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(s, T("SELECT 1"), SQL_NTS), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFetch(987654), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLConnect(conn + 1000, T("kgrp"), SQL_NTS, T("x"), SQL_NTS, T("y"), SQL_NTS), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFetch(conn), SQL_INVALID_HANDLE);  // a connection is no statement

  test_inject_result(SQL_ERROR, "HY014", -1225, "CLI0129E  No more handles.");
  SQLHSTMT t = 0;
  EXPECT_EQ(SQLAllocStmt(conn, &t), SQL_ERROR);
  Error e = error_of(0, conn, 0);
  EXPECT_EQ(e.sqlcode, -1225);
  EXPECT_NE(e.message.find("CLI0129E"), std::string::npos);
  test_inject_result(SQL_INVALID_HANDLE, nullptr, 0, nullptr);
  EXPECT_EQ(SQLAllocStmt(conn, &t), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLAllocStmt(conn, &t), SQL_SUCCESS);  // one call only
  SQLFreeStmt(t, SQL_DROP);
}

// A connection's statements end with its disconnect: later calls on them,
// and calls on a freed connection, report an invalid handle and read
// nothing that was freed.
TEST_F(Db, DisconnectAndFreeInvalidateTheStatements) {
  SQLHDBC c = 0;
  ASSERT_EQ(SQLAllocConnect(env, &c), SQL_SUCCESS);
  const std::string& pw = ksetest::pg_cluster().password;
  ASSERT_EQ(SQLConnect(c, T("kgrp"), SQL_NTS, T("kuser1"), SQL_NTS, T(pw.c_str()), SQL_NTS), SQL_SUCCESS);
  SQLHSTMT open_one = stmt(c), idle = stmt(c);
  ASSERT_EQ(SQLExecDirect(open_one, T("SELECT g FROM generate_series(1, 10) g"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(c), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(open_one), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLExecDirect(idle, T("SELECT 1"), SQL_NTS), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeStmt(open_one, SQL_DROP), SQL_INVALID_HANDLE);
  SQLHSTMT late = 0;
  EXPECT_EQ(SQLAllocStmt(c, &late), SQL_ERROR);  // the connection is closed
  EXPECT_EQ(error_of(0, c, 0).sqlstate, "08003");
  ASSERT_EQ(SQLFreeConnect(c), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(idle, SQL_DROP), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLAllocStmt(c, &late), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLDisconnect(c), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeConnect(c), SQL_INVALID_HANDLE);
}

// SQLDisconnect inside a unit of work is refused and the work is kept;
// after the commit the disconnect goes through.
TEST_F(Db, DisconnectKeepsAnOpenUnitOfWork) {
  must("CREATE TABLE IF NOT EXISTS kgrp.tx_disc (k int)");
  must("DELETE FROM kgrp.tx_disc");
  commit();
  SQLHDBC c = 0;
  ASSERT_EQ(SQLAllocConnect(env, &c), SQL_SUCCESS);
  const std::string& pw = ksetest::pg_cluster().password;
  ASSERT_EQ(SQLConnect(c, T("kgrp"), SQL_NTS, T("kuser1"), SQL_NTS, T(pw.c_str()), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectOption(c, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
  SQLHSTMT s = stmt(c);
  ASSERT_EQ(SQLExecDirect(s, T("INSERT INTO kgrp.tx_disc VALUES (7)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(c), SQL_ERROR);
  Error e = error_of(0, c, 0);
  EXPECT_EQ(e.sqlstate, "25000");
  EXPECT_NE(e.message.find("SQLSTATE=25000"), std::string::npos) << e.message;
  // the statement and the transaction are still there
  ASSERT_EQ(SQLExecDirect(s, T("INSERT INTO kgrp.tx_disc VALUES (8)"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.tx_disc"), "0\n");
  ASSERT_EQ(SQLTransact(env, c, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(ksetest::psql("SELECT k FROM kgrp.tx_disc ORDER BY k"), "7\n8\n");
  // a read opens a unit of work too; the rollback ends it
  ASSERT_EQ(SQLExecDirect(s, T("SELECT 1"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(c), SQL_ERROR);
  ASSERT_EQ(SQLTransact(env, c, SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(c), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(s), SQL_INVALID_HANDLE);
  ASSERT_EQ(SQLFreeConnect(c), SQL_SUCCESS);

  // with autocommit every statement is its own unit
  ASSERT_EQ(SQLAllocConnect(env, &c), SQL_SUCCESS);
  ASSERT_EQ(SQLConnect(c, T("kgrp"), SQL_NTS, T("kuser1"), SQL_NTS, T(pw.c_str()), SQL_NTS), SQL_SUCCESS);
  s = stmt(c);
  ASSERT_EQ(SQLExecDirect(s, T("INSERT INTO kgrp.tx_disc VALUES (9)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(c), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeConnect(c), SQL_SUCCESS);
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.tx_disc"), "3\n");
}

// Each call starts with no records: an error left unread does not stand in
// for the next one.
TEST_F(Db, EachCallStartsWithoutTheRecordsOfEarlierOnes) {
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELEKT 1"), SQL_NTS), SQL_ERROR);
  ASSERT_EQ(SQLExecDirect(s, T("SELECT 1/0"), SQL_NTS), SQL_ERROR);
  Error e = error_of(0, 0, s);
  EXPECT_EQ(e.sqlstate, "22012");
  EXPECT_EQ(error_of(0, 0, s).sqlstate, "");
  ASSERT_EQ(SQLExecDirect(s, T("SELEKT 1"), SQL_NTS), SQL_ERROR);
  ASSERT_EQ(SQLExecDirect(s, T("SELECT 1"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(error_of(0, 0, s).sqlstate, "");
  SQLFreeStmt(s, SQL_DROP);
}

// ---- transactions and parameter sets

TEST_F(Db, FailedStatementKeepsTheTransaction) {
  must("CREATE TABLE IF NOT EXISTS kgrp.tx_keep (k int primary key, c char(10))");
  must("DELETE FROM kgrp.tx_keep");
  commit();
  must("INSERT INTO kgrp.tx_keep VALUES (1, 'A')");
  Error e;
  ASSERT_EQ(exec("INSERT INTO kgrp.tx_keep VALUES (1, 'dup')", &e), SQL_ERROR);
  EXPECT_EQ(e.sqlcode, -803);
  must("INSERT INTO kgrp.tx_keep VALUES (2, 'B')");
  // the environment -1 with the connection commits that connection
  ASSERT_EQ(SQLTransact(-1, conn, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(ksetest::psql("SELECT k, trim(c) FROM kgrp.tx_keep ORDER BY k"), "1|A\n2|B\n");
}

TEST_F(Db, ArrayInsertDoesEveryRowButTheFailingOnes) {
  must("CREATE TABLE IF NOT EXISTS kgrp.arr_ins (k int primary key, c char(3))");
  must("DELETE FROM kgrp.arr_ins");
  commit();
  const int n = 1000;
  std::vector<SQLINTEGER> keys(n);
  std::vector<char> text(n * 8, 0);
  std::vector<SQLLEN> ind(n, SQL_NTS);
  for (int i = 0; i < n; ++i) {
    keys[i] = i;
    snprintf(&text[i * 8], 8, "%d", i % 1000);
  }
  keys[10] = 5;    // three duplicates
  keys[500] = 6;
  keys[999] = 7;
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.arr_ins VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLULEN counter = 0;
  ASSERT_EQ(SQLParamOptions(s, n, &counter), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, keys.data(), 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 3, 0, text.data(), 8, ind.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(counter, static_cast<SQLULEN>(n));
  std::vector<Error> records;
  for (Error e = error_of(0, 0, s); !e.sqlstate.empty(); e = error_of(0, 0, s)) records.push_back(e);
  ASSERT_EQ(records.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].sqlstate, "01S01");
    EXPECT_EQ(records[i].sqlcode, -803);
  }
  EXPECT_EQ(records[3].sqlcode, -1339);
  EXPECT_NE(records[3].message.find("row 11 SQLSTATE 23505, row 501 SQLSTATE 23505, row 1000 SQLSTATE 23505"),
            std::string::npos) << records[3].message;
  SQLLEN count = -1;
  ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 997);  // the rows done, however many executions it took
  commit();
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.arr_ins"), "997\n");

  // a value too long for its column beside a duplicate: both rows reported
  must("DELETE FROM kgrp.arr_ins");
  commit();
  keys.assign(n, 0);
  for (int i = 0; i < n; ++i) keys[i] = i;
  keys[20] = 3;
  strcpy(&text[700 * 8], "toolong");
  ASSERT_EQ(SQLExecute(s), SQL_ERROR);
  Error first = error_of(0, 0, s), second = error_of(0, 0, s), array = error_of(0, 0, s);
  EXPECT_EQ(first.sqlcode, -803);
  EXPECT_EQ(second.sqlcode, -901);  // 22001
  EXPECT_NE(second.message.find("SQLSTATE 22001"), std::string::npos) << second.message;
  EXPECT_EQ(array.sqlcode, -1339);
  EXPECT_NE(array.message.find("row 701 SQLSTATE 22001"), std::string::npos) << array.message;
  commit();
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.arr_ins"), "998\n");
  SQLFreeStmt(s, SQL_DROP);
}

// An array insert reaches PostgreSQL in multi-row statements of up to
// 2,000 parameters (a statement trigger counts the statements; one
// statement of all 10,000 would lose the ODBC driver's synchronization), in
// the order of its rows; a duplicate inside the array still fails alone and
// is reported for its row, the others go in.
TEST_F(Db, ArrayInsertIsOneStatementAndADuplicateKeepsItsRow) {
  must("DROP TABLE IF EXISTS kgrp.arr_one");
  must("DROP TABLE IF EXISTS kgrp.arr_one_stmts");
  must("CREATE TABLE kgrp.arr_one (k int primary key, c char(3), seq serial)");
  must("CREATE TABLE kgrp.arr_one_stmts (n int)");
  must("CREATE OR REPLACE FUNCTION kgrp.arr_one_count() RETURNS trigger LANGUAGE plpgsql AS "
       "'BEGIN INSERT INTO kgrp.arr_one_stmts VALUES (1); RETURN NULL; END'");
  must("CREATE TRIGGER arr_one_count AFTER INSERT ON kgrp.arr_one FOR EACH STATEMENT EXECUTE FUNCTION "
       "kgrp.arr_one_count()");
  commit();
  const int n = 5000;
  std::vector<SQLINTEGER> keys(n);
  std::vector<char> text(n * 4, 0);
  std::vector<SQLLEN> ind(n, SQL_NTS);
  for (int i = 0; i < n; ++i) {
    keys[i] = n - i;
    snprintf(&text[i * 4], 4, "%d", i % 100);
  }
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.arr_one (k, c) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLULEN counter = 0;
  ASSERT_EQ(SQLParamOptions(s, n, &counter), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, keys.data(), 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 3, 0, text.data(), 4, ind.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
  SQLLEN count = -1;
  ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, n);
  EXPECT_EQ(counter, static_cast<SQLULEN>(n));
  commit();
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.arr_one_stmts"), "5\n");
  // the rows went in in their order, with their values
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.arr_one WHERE k <> 5001 - seq OR trim(c) <> ((seq - 1) % 100)::text"),
            "0\n");

  // a duplicate of a stored row (row 101) and two inside the array (rows
  // 200 and 3500, another statement's)
  must("DELETE FROM kgrp.arr_one");
  must("DELETE FROM kgrp.arr_one_stmts");
  must("INSERT INTO kgrp.arr_one (k, c) VALUES (50000, 'x')");
  commit();
  for (int i = 0; i < n; ++i) keys[i] = 1000 + i;
  keys[100] = 50000;
  keys[199] = 1003;
  keys[3499] = 1004;
  ASSERT_EQ(SQLExecute(s), SQL_ERROR);
  std::vector<Error> records;
  for (Error e = error_of(0, 0, s); !e.sqlstate.empty(); e = error_of(0, 0, s)) records.push_back(e);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].sqlstate, "01S01");
  EXPECT_EQ(records[0].sqlcode, -803);
  EXPECT_NE(records[0].message.find("Row 101 "), std::string::npos) << records[0].message;
  EXPECT_EQ(records[1].sqlcode, -803);
  EXPECT_NE(records[1].message.find("Row 200 "), std::string::npos) << records[1].message;
  EXPECT_NE(records[2].message.find("Row 3500 "), std::string::npos) << records[2].message;
  EXPECT_EQ(records[3].sqlcode, -1339);
  ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, n - 3);
  commit();
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.arr_one"), std::to_string(n - 2) + "\n");
  SQLFreeStmt(s, SQL_DROP);
  must("DROP TABLE kgrp.arr_one");
  must("DROP TABLE kgrp.arr_one_stmts");
  must("DROP FUNCTION kgrp.arr_one_count()");
  commit();
}

// An atomic array (PARAMOPT_ATOMIC) goes in as one statement: every row,
// or none with the first failure; the transaction goes on after a failure.
// A lowest value (a text of its own) or another data source sends nothing.
TEST_F(Db, AtomicArrayInsertIsAllRowsOrNone) {
  must("CREATE TABLE IF NOT EXISTS kgrp.arr_atom (k int primary key, c char(3))");
  must("DELETE FROM kgrp.arr_atom");
  must("INSERT INTO kgrp.arr_atom VALUES (1000, 'x')");
  commit();
  ASSERT_EQ(SQLSetConnectOption(conn, SQL_PARAMOPT_ATOMIC, 1), SQL_SUCCESS);
  const int n = 7;
  std::vector<SQLINTEGER> keys(n);
  std::vector<char> text(n * 4, 0);
  std::vector<SQLLEN> ind(n, SQL_NTS);
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.arr_atom (k, c) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLULEN counter = 0;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, keys.data(), 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 3, 0, text.data(), 4, ind.data()), SQL_SUCCESS);
  struct Case {
    int rows, duplicate_at;  // -1: none
    const char* stored;      // the table afterwards, as psql shows it
  };
  const Case cases[] = {
      {7, 0, "1000|x\n"}, {7, 3, "1000|x\n"}, {7, 6, "1000|x\n"},  // a duplicate first, inside, last: nothing
      {7, -1, "1|a1\n2|a2\n3|a3\n4|a4\n5|a5\n6|a6\n7|a7\n1000|x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duplicate_at);
    for (int i = 0; i < n; ++i) {
      keys[i] = i + 1;
      ASSERT_LT(snprintf(&text[i * 4], 4, "a%d", i + 1), 4);
    }
    if (c.duplicate_at >= 0) keys[c.duplicate_at] = 1000;
    ASSERT_EQ(SQLParamOptions(s, c.rows, &counter), SQL_SUCCESS);
    if (c.duplicate_at >= 0) {
      ASSERT_EQ(SQLExecute(s), SQL_ERROR);
      Error e = error_of(0, 0, s);
      EXPECT_EQ(e.sqlcode, -803) << e.message;
      EXPECT_TRUE(error_of(0, 0, s).sqlstate.empty());  // one record: no row records as row by row gives
    } else {
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
      SQLLEN count = -1;
      ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
      EXPECT_EQ(count, c.rows);
      EXPECT_EQ(counter, static_cast<SQLULEN>(c.rows));
    }
    // the transaction survived the failure and shows what the array left
    SQLHSTMT q = stmt();
    ASSERT_EQ(SQLExecDirect(q, T("SELECT count(*) FROM kgrp.arr_atom"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(fetch_int(q), c.duplicate_at >= 0 ? 1 : 8);
    SQLFreeStmt(q, SQL_DROP);
  }
  commit();
  EXPECT_EQ(ksetest::psql("SELECT k, trim(c) FROM kgrp.arr_atom ORDER BY k"),
            "1|a1\n2|a2\n3|a3\n4|a4\n5|a5\n6|a6\n7|a7\n1000|x\n");

  // the rest of an array (another row count) has a form of its own; a row
  // with a lowest value needs a text of its own: nothing is sent
  must("DELETE FROM kgrp.arr_atom");
  commit();
  for (int i = 0; i < n; ++i) keys[i] = 20 + i;
  ASSERT_EQ(SQLParamOptions(s, 3, &counter), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << error_of(0, 0, s).message;
  text[4 * 4] = 0;
  text[4 * 4 + 1] = 'z';
  ind[4] = 2;  // a text given with its length that starts with a zero byte
  ASSERT_EQ(SQLParamOptions(s, 5, &counter), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(error_of(0, 0, s).sqlstate, "HYC00");
  commit();
  EXPECT_EQ(ksetest::psql("SELECT k FROM kgrp.arr_atom ORDER BY k"), "20\n21\n22\n");
  SQLFreeStmt(s, SQL_DROP);
  ASSERT_EQ(SQLSetConnectOption(conn, SQL_PARAMOPT_ATOMIC, 0), SQL_SUCCESS);
}

// The row count of a parameter array adds up the rows of every set.
TEST_F(Db, RowCountOfAParameterArrayIsTheRowsDone) {
  must("DROP TABLE IF EXISTS kgrp.arr_upd");
  must("CREATE TABLE kgrp.arr_upd AS SELECT g AS k, 0 AS v FROM generate_series(1, 100) g");
  commit();
  SQLHSTMT s = stmt();
  SQLINTEGER rest[4] = {1, 2, 3, 99};  // 10 rows each, none for 99
  EXPECT_EQ(array_row_count(s, "UPDATE kgrp.arr_upd SET v = v + 1 WHERE k % 10 = ?", 4, SQL_C_LONG, SQL_INTEGER,
                            rest, 4, nullptr),
            30);
  SQLFreeStmt(s, SQL_DROP);
  commit();
  EXPECT_EQ(ksetest::psql("SELECT sum(v) FROM kgrp.arr_upd"), "30\n");
}

// An array insert keeps every value as rows inserted one at a time keep
// them: texts with quotes, backslashes, braces, commas, the word NULL, an
// empty text and nulls, the extremes of a small integer, dates at the
// edges, a CHAR's blanks; and in text columns texts declared a date, an
// integer or a time stamp, and a date declared a time stamp, which one row
// at a time go as the declared type ("2026-1-5" comes back "2026-01-05").
TEST_F(Db, ArrayInsertKeepsEveryValueAsOneRowAtATime) {
  const char* texts[] = {"a\"b", "back\\slash", "{x,y}", "NULL", "", "", "it's", " lead"};
  const int n = static_cast<int>(std::size(texts));
  std::vector<SQLINTEGER> num(n);
  std::vector<SQLSMALLINT> small(n);
  std::vector<char> text(n * 13, 0), chars(n * 6, 0), as_date(n * 13, 0), as_int(n * 13, 0), as_ts(n * 25, 0);
  std::vector<SQLLEN> text_ind(n, SQL_NTS), date_ind(n, 0), char_ind(n, SQL_NTS);
  std::vector<DATE_STRUCT> dates(n);
  for (int i = 0; i < n; ++i) {
    num[i] = i;
    small[i] = static_cast<SQLSMALLINT>(i % 2 ? -32768 + i : 32767 - i);
    snprintf(&text[i * 13], 13, "%s", texts[i]);
    snprintf(&chars[i * 6], 6, "%s", i % 2 ? "ab " : "x");
    dates[i] = i % 3 == 0 ? DATE_STRUCT{1, 1, 1} : DATE_STRUCT{9999, 12, 31};
    const unsigned day = static_cast<unsigned>(i) % 9 + 1;
    snprintf(&as_date[i * 13], 13, "2026-1-%u", day);
    snprintf(&as_int[i * 13], 13, "%04d", i * 7);
    snprintf(&as_ts[i * 25], 25, "2026-1-%u 1:2:3", day);
  }
  text_ind[5] = SQL_NULL_DATA;
  date_ind[2] = SQL_NULL_DATA;
  // a parameter: its column, C and declared types, the caller's array
  struct Param {
    const char* column;
    const char* column_type;
    SQLSMALLINT c_type, sql_type;
    SQLULEN precision;
    void* values;
    SQLLEN width;
    SQLLEN* ind;
  };
  const Param key{"n", "int", SQL_C_LONG, SQL_INTEGER, 4, num.data(), 4, nullptr};
  struct Set {
    const char* table;
    std::vector<Param> params;
  };
  // the values of every type together; then each declared type that is
  // not the value's own kind alone, so that each must keep its value
  const Set sets[] = {
      {"kgrp.arr_vals",
       {key,
        {"s", "smallint", SQL_C_SHORT, SQL_SMALLINT, 2, small.data(), 2, nullptr},
        {"t", "varchar(12)", SQL_C_CHAR, SQL_VARCHAR, 12, text.data(), 13, text_ind.data()},
        {"d", "date", SQL_C_DATE, SQL_DATE, 10, dates.data(), sizeof(DATE_STRUCT), date_ind.data()},
        {"c", "char(5)", SQL_C_CHAR, SQL_CHAR, 5, chars.data(), 6, char_ind.data()},
        {"sd", "varchar(8)", SQL_C_SHORT, SQL_DECIMAL, 5, small.data(), 2, nullptr},
        {"sf", "varchar(8)", SQL_C_SHORT, SQL_DOUBLE, 5, small.data(), 2, nullptr},
        {"sc", "varchar(8)", SQL_C_SHORT, SQL_CHAR, 6, small.data(), 2, nullptr}}},
      {"kgrp.arr_td", {key, {"td", "varchar(12)", SQL_C_CHAR, SQL_DATE, 10, as_date.data(), 13, nullptr}}},
      {"kgrp.arr_ti", {key, {"ti", "text", SQL_C_CHAR, SQL_INTEGER, 10, as_int.data(), 13, nullptr}}},
      {"kgrp.arr_tt", {key, {"tt", "varchar(24)", SQL_C_CHAR, SQL_TIMESTAMP, 19, as_ts.data(), 25, nullptr}}},
      {"kgrp.arr_dt",
       {key, {"dt", "varchar(24)", SQL_C_DATE, SQL_TIMESTAMP, 19, dates.data(), sizeof(DATE_STRUCT), date_ind.data()}}},
      {"kgrp.arr_dc",
       {key, {"dc", "varchar(24)", SQL_C_DATE, SQL_VARCHAR, 19, dates.data(), sizeof(DATE_STRUCT), date_ind.data()}}},
      {"kgrp.arr_st", {key, {"st", "varchar(24)", SQL_C_SHORT, SQL_TIMESTAMP, 6, small.data(), 2, nullptr}}},
  };
  for (const Set& set : sets) {
    std::string columns, names, markers;
    for (const Param& p : set.params) {
      columns += std::string(columns.empty() ? "" : ", ") + p.column + " " + p.column_type;
      names += std::string(names.empty() ? "" : ", ") + p.column;
      markers += markers.empty() ? "?" : ", ?";
    }
    const std::string one_table = std::string(set.table) + "_one", atomic_table = std::string(set.table) + "_atom";
    for (const std::string& table : {std::string(set.table), one_table, atomic_table}) {
      fresh_table(table, columns);
      const bool one = table == one_table;
      // an atomic array (one statement, every row or none) keeps them too
      ASSERT_EQ(SQLSetConnectOption(conn, SQL_PARAMOPT_ATOMIC, table == atomic_table ? 1 : 0), SQL_SUCCESS);
      SQLHSTMT s = stmt();
      const std::string sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + markers + ")";
      ASSERT_EQ(SQLPrepare(s, T(sql.c_str()), SQL_NTS), SQL_SUCCESS);
      for (int first = 0; first < n; first += one ? 1 : n) {
        const int rows = one ? 1 : n;
        ASSERT_EQ(SQLParamOptions(s, rows, nullptr), SQL_SUCCESS);
        for (size_t i = 0; i < set.params.size(); ++i) {
          const Param& p = set.params[i];
          ASSERT_EQ(SQLBindParameter(s, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, p.c_type, p.sql_type,
                                     p.precision, 0, static_cast<char*>(p.values) + first * p.width, p.width,
                                     p.ind ? p.ind + first : nullptr),
                    SQL_SUCCESS)
              << p.column;
        }
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << table << ": " << error_of(0, 0, s).message;
        SQLLEN count = -1;
        ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
        EXPECT_EQ(count, rows);
      }
      SQLFreeStmt(s, SQL_DROP);
    }
    ASSERT_EQ(SQLSetConnectOption(conn, SQL_PARAMOPT_ATOMIC, 0), SQL_SUCCESS);
    commit();
    for (const std::string& table : {std::string(set.table), atomic_table}) {
      EXPECT_EQ(ksetest::psql("SELECT count(*) FROM " + table), std::to_string(n) + "\n");
      EXPECT_EQ(ksetest::psql("SELECT string_agg(x::text, ' ') FROM ((TABLE " + table + " EXCEPT TABLE " + one_table +
                              ") UNION ALL (TABLE " + one_table + " EXCEPT TABLE " + table + ")) x"),
                "\n")
          << table;
    }
  }
  EXPECT_EQ(ksetest::psql("SELECT string_agg(coalesce(t, '<null>') || '|' || s || '|' || coalesce(d::text, '<null>') || "
                          "'|' || (c = 'ab') || length(c::varchar), ' ' ORDER BY n) FROM kgrp.arr_vals"),
            "a\"b|32767|0001-01-01|false1 back\\slash|-32767|9999-12-31|true2 {x,y}|32765|<null>|false1 "
            "NULL|-32765|0001-01-01|true2 |32763|9999-12-31|false1 <null>|-32763|9999-12-31|true2 "
            "it's|32761|0001-01-01|false1  lead|-32761|9999-12-31|true2\n");
  EXPECT_EQ(ksetest::psql("SELECT td, ti, tt, dt, dc FROM kgrp.arr_td JOIN kgrp.arr_ti USING (n) JOIN kgrp.arr_tt "
                          "USING (n) JOIN kgrp.arr_dt USING (n) JOIN kgrp.arr_dc USING (n) WHERE n = 1"),
            "2026-01-02|0007|2026-01-02 01:02:03|9999-12-31 00:00:00|9999-12-31 00:00:00\n");
}

// An array insert keeps every double and every time stamp as rows inserted
// one at a time keep it: the edges of a double (subnormals, the smallest
// normal, the largest, -0), values without a short decimal form (0.1, 1/3,
// 0.1 + 0.2, the double after 1, 1e23), integers past 2^53, NaN and the
// infinities, declared DOUBLE or FLOAT, into a double column (which holds
// the caller's very bits), a real, a numeric and a text column; time stamps
// at the years 1 and 9999, on a leap day, with fractions below, at and
// between microseconds and just below a second, into time stamp columns
// with and without a zone or fractions, a date and a text column. Only
// into a column of the value's own type does the array go as one of that
// type; into any other it goes as VALUES.
TEST_F(Db, ArrayInsertKeepsEveryDoubleAndTimeStampAsOneRowAtATime) {
  const std::vector<double> edges = {std::numeric_limits<double>::denorm_min(),
                                     3 * std::numeric_limits<double>::denorm_min(),
                                     std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::max(),
                                     -std::numeric_limits<double>::max(),
                                     -0.0,
                                     0.0,
                                     0.1,
                                     1.0 / 3,
                                     0.1 + 0.2,
                                     std::nextafter(1.0, 2.0),
                                     1e23,
                                     9007199254740993.0,
                                     123456789012345678.0,
                                     9223372036854775808.0,
                                     -1e-300,
                                     1e300,
                                     -2.5,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};
  const std::vector<double> moderate = {0.1, 1.0 / 3, -0.0, 0.1 + 0.2, 1e30, 16777217.0, -2.5, 123456.789012345678, 0.0};
  const std::vector<TIMESTAMP_STRUCT> stamps = {
      {1, 1, 1, 0, 0, 0, 0},          {9999, 12, 31, 23, 59, 59, 999999000}, {2026, 1, 5, 1, 2, 3, 0},
      {2024, 2, 29, 12, 0, 0, 500000000}, {2026, 12, 31, 23, 59, 59, 999999999}, {2026, 6, 1, 0, 0, 0, 1000},
      {2026, 6, 1, 0, 0, 0, 1500},    {2026, 6, 1, 0, 0, 0, 2500},           {2026, 6, 1, 0, 0, 0, 999},
      {1970, 1, 1, 0, 0, 0, 0},       {2026, 3, 29, 2, 30, 0, 0}};
  struct Column {
    const char* type;
    const char* shown;  // the stored value as psql shows it, of the column v
    SQLSMALLINT c_type, sql_type;
    const void* values;
    SQLLEN width;
    size_t n;
    const char* array;  // the array type an array goes as; null: VALUES
  };
  const auto doubles = [](const std::vector<double>& v) { return std::make_pair<const void*, size_t>(v.data(), v.size()); };
  const auto [edge_values, edge_n] = doubles(edges);
  const auto [moderate_values, moderate_n] = doubles(moderate);
  const Column columns[] = {
      {"double precision", "float8send(v)", SQL_C_DOUBLE, SQL_DOUBLE, edge_values, 8, edge_n, "float8[]"},
      {"double precision", "float8send(v)", SQL_C_DOUBLE, SQL_FLOAT, edge_values, 8, edge_n, "float8[]"},
      {"real", "float4send(v)", SQL_C_DOUBLE, SQL_DOUBLE, moderate_values, 8, moderate_n, nullptr},
      {"numeric(60,20)", "v", SQL_C_DOUBLE, SQL_DOUBLE, moderate_values, 8, moderate_n, nullptr},
      {"varchar(40)", "v", SQL_C_DOUBLE, SQL_DOUBLE, edge_values, 8, edge_n, nullptr},
      {"timestamp", "v", SQL_C_TIMESTAMP, SQL_TIMESTAMP, stamps.data(), sizeof(TIMESTAMP_STRUCT), stamps.size(),
       "timestamp[]"},
      {"timestamp(0)", "v", SQL_C_TIMESTAMP, SQL_TIMESTAMP, stamps.data(), sizeof(TIMESTAMP_STRUCT), stamps.size(),
       "timestamp[]"},
      {"timestamptz", "v", SQL_C_TIMESTAMP, SQL_TIMESTAMP, stamps.data(), sizeof(TIMESTAMP_STRUCT), stamps.size(),
       "timestamp[]"},
      {"date", "v", SQL_C_TIMESTAMP, SQL_TIMESTAMP, stamps.data(), sizeof(TIMESTAMP_STRUCT), stamps.size(), nullptr},
      {"varchar(40)", "v", SQL_C_TIMESTAMP, SQL_TIMESTAMP, stamps.data(), sizeof(TIMESTAMP_STRUCT), stamps.size(), nullptr},
  };
  // the caller's bits of each double, as float8send shows them
  std::string bits;
  for (size_t i = 0; i < edges.size(); ++i) {
    uint64_t u = 0;
    std::memcpy(&u, &edges[i], 8);
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(u));
    bits += (i ? " " : "") + std::to_string(i) + ":\\x" + hex;
  }
  SQLHSTMT p = stmt();
  ASSERT_EQ(SQLExecDirect(p, T("SELECT pg_backend_pid()"), SQL_NTS), SQL_SUCCESS);
  const SQLINTEGER pid = fetch_int(p);
  SQLFreeStmt(p, SQL_DROP);
  // what a second connection reads: the text last sent, the stored values
  SQLHDBC watcher = open(alias());
  ASSERT_NE(watcher, 0);
  auto read = [&](const std::string& sql, SQLHDBC on = 0) {
    SQLHSTMT q = stmt(on ? on : watcher);
    std::vector<char> text(8192, 0);
    SQLLEN len = 0;
    if (SQLExecDirect(q, T(sql.c_str()), SQL_NTS) != SQL_SUCCESS ||
        SQLBindCol(q, 1, SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()), &len) != SQL_SUCCESS ||
        SQLFetch(q) != SQL_SUCCESS)
      ADD_FAILURE() << sql << ": " << error_of(0, 0, q).message;
    SQLFreeStmt(q, SQL_DROP);
    if (!on) SQLTransact(env, watcher, SQL_COMMIT);
    return std::string(text.data());
  };
  must("SET TimeZone = 'Europe/Berlin'");  // 2026-03-29 02:30 is no local time there
  commit();
  for (const Column& col : columns) {
    SCOPED_TRACE(std::string(col.type) + " of " + (col.c_type == SQL_C_DOUBLE ? "doubles" : "time stamps") +
                 (col.sql_type == SQL_FLOAT ? " as FLOAT" : ""));
    const int n = static_cast<int>(col.n);
    std::vector<SQLINTEGER> keys(n);
    for (int i = 0; i < n; ++i) keys[i] = i;
    std::string shown[3];  // one row at a time, an array, an atomic array
    for (int way = 0; way < 3; ++way) {
      fresh_table("kgrp.arr_typed", std::string("n int, v ") + col.type);
      ASSERT_EQ(SQLSetConnectOption(conn, SQL_PARAMOPT_ATOMIC, way == 2 ? 1 : 0), SQL_SUCCESS);
      SQLHSTMT s = stmt();
      ASSERT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.arr_typed (n, v) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
      const int rows = way == 0 ? 1 : n;
      ASSERT_EQ(SQLParamOptions(s, rows, nullptr), SQL_SUCCESS);
      for (int first = 0; first < n; first += rows) {
        ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, &keys[first], 4, nullptr),
                  SQL_SUCCESS);
        char* values = const_cast<char*>(static_cast<const char*>(col.values)) + first * col.width;
        ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, col.c_type, col.sql_type, col.c_type == SQL_C_DOUBLE ? 15 : 26,
                                   col.c_type == SQL_C_DOUBLE ? 0 : 6, values, col.width, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << way << " at " << first << ": " << error_of(0, 0, s).message;
      }
      const std::string sent = read("SELECT query FROM pg_stat_activity WHERE pid = " + std::to_string(pid));
      const size_t execute = sent.find("EXECUTE kse_arrays_");
      if (way > 0) {
        EXPECT_EQ(execute != std::string::npos, col.array != nullptr) << sent;
      }
      if (way > 0 && col.array && execute != std::string::npos) {
        // the statement's text as the session prepared it shows the array type
        const size_t from = execute + 8, to = sent.find('(', from);
        const std::string prepared =
            read("SELECT statement FROM pg_prepared_statements WHERE name = '" + sent.substr(from, to - from) + "'",
                 conn);
        EXPECT_NE(prepared.find(col.array), std::string::npos) << prepared;
      }
      SQLFreeStmt(s, SQL_DROP);
      ASSERT_EQ(SQLSetConnectOption(conn, SQL_PARAMOPT_ATOMIC, 0), SQL_SUCCESS);
      commit();
      shown[way] = read(std::string("SELECT string_agg(n || ':' || ") + col.shown + ", ' ' ORDER BY n) FROM kgrp.arr_typed");
    }
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(shown[2], shown[0]);
    if (std::string(col.shown) == "float8send(v)") {
      EXPECT_EQ(shown[0], bits);
    }
  }
}

// A text bound for a column of another type (a number) goes into it as the
// one-row statement takes it, in a unit of work that keeps its earlier
// writes; a row that breaks the column's type is reported for its row.
TEST_F(Db, ArrayInsertOfTextsIntoANumberColumn) {
  fresh_table("kgrp.arr_num", "k int PRIMARY KEY, v numeric(8,2)");
  must("INSERT INTO kgrp.arr_num VALUES (0, 0)");  // the unit of work's earlier write
  const int n = 2500;  // three blocks
  std::vector<SQLINTEGER> keys(n);
  std::vector<char> text(n * 16, 0);
  for (int i = 0; i < n; ++i) {
    keys[i] = i + 1;
    snprintf(&text[i * 16], 16, "%d.25", i);
  }
  snprintf(&text[1700 * 16], 16, "x");
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T("INSERT INTO kgrp.arr_num (k, v) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamOptions(s, n, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, keys.data(), 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 15, 0, text.data(), 16, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  Error e = error_of(0, 0, s);
  EXPECT_EQ(e.sqlstate, "01S01");
  EXPECT_NE(e.message.find("Row 1701 "), std::string::npos) << e.message;
  SQLLEN count = -1;
  ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, n - 1);
  SQLFreeStmt(s, SQL_DROP);
  commit();
  // every row but 1701 (v = 1700.25), and the earlier one
  EXPECT_EQ(ksetest::psql("SELECT count(*), sum(v) FROM kgrp.arr_num"), "2500|3122674.75\n");
}

// ---- SQLite

class Lite : public Db {
  const char* alias() const override { return "ksqlite"; }
};

// SQLite takes no atomic array: it fails before anything is sent, so that
// the caller runs the rows one by one.
TEST_F(Lite, AtomicArrayIsRefusedBeforeAnythingIsSent) {
  exec("DROP TABLE ksqlite.lt_atom");
  must("CREATE TABLE ksqlite.lt_atom (k INTEGER PRIMARY KEY)");
  commit();
  ASSERT_EQ(SQLSetConnectOption(conn, SQL_PARAMOPT_ATOMIC, 1), SQL_SUCCESS);
  SQLINTEGER keys[3] = {1, 2, 3};
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T("INSERT INTO ksqlite.lt_atom (k) VALUES (?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamOptions(s, 3, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, 0, keys, 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(error_of(0, 0, s).sqlstate, "HYC00");
  SQLFreeStmt(s, SQL_DROP);
  SQLHSTMT q = stmt();
  ASSERT_EQ(SQLExecDirect(q, T("SELECT count(*) FROM ksqlite.lt_atom"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(fetch_int(q), 0);
  SQLFreeStmt(q, SQL_DROP);
  ASSERT_EQ(SQLSetConnectOption(conn, SQL_PARAMOPT_ATOMIC, 0), SQL_SUCCESS);
}

// SQLite locks the whole file: a test that holds its write lock has a
// database file of its own, so that no other test's statement waits for it.
class LiteOwnFile : public Db {
 protected:
  const char* alias() const override { return "ksqlitelk"; }
};

TEST_F(LiteOwnFile, TranslatedStatementsRunAndLockTableHoldsTheWriteLock) {
  exec("DROP TABLE ksqlitelk.lt_a");
  must("CREATE TABLE ksqlitelk.lt_a (k INTEGER PRIMARY KEY, c CHAR(4), d DOUBLE) IN ts1 INDEX IN ts2");
  must("INSERT INTO ksqlitelk.lt_a VALUES (1, 'a', 1.5)");
  must("INSERT INTO ksqlitelk.lt_a VALUES (2, 'b', 2.5)");
  Error e;
  ASSERT_EQ(exec("INSERT INTO ksqlitelk.lt_a VALUES (1, 'x', 0)", &e), SQL_ERROR);
  EXPECT_EQ(e.sqlcode, -803) << e.message;
  ASSERT_EQ(exec("SELECT * FROM ksqlitelk.nosuch", &e), SQL_ERROR);
  EXPECT_EQ(e.sqlcode, -204);
  EXPECT_NE(e.message.find("\"nosuch\""), std::string::npos) << e.message;
  must("DELETE FROM ksqlitelk.lt_a a WHERE a.k = 2");
  commit();
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT k FROM ksqlitelk.lt_a ORDER BY k FETCH FIRST 1 ROWS ONLY FOR UPDATE"), SQL_NTS),
            SQL_SUCCESS) << error_of(0, 0, s).message;
  SQLINTEGER k = 0;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &k, 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA_FOUND);
  SQLFreeStmt(s, SQL_DROP);

  must("LOCK TABLE ksqlitelk.lt_a IN EXCLUSIVE MODE");
  SQLHDBC other = open(alias());
  ASSERT_NE(other, 0);
  ASSERT_EQ(exec("INSERT INTO ksqlitelk.lt_a VALUES (3, 'c', 0)", &e, other), SQL_ERROR);
  EXPECT_EQ(e.sqlcode, -913) << e.message;
  commit();
  must("INSERT INTO ksqlitelk.lt_a VALUES (3, 'c', 0)", other);
  commit(other);
}

}  // namespace
}  // namespace db2cli_test
