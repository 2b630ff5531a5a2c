// The SQL Server ODBC stand-in against PostgreSQL: log-ons and databases,
// transactions, the lock wait, autofetch, cursors over a transaction's end,
// parameter sets and the native errors of real failing statements.
#include "platform/msqlodbc/test/msqlodbc_fixture.h"
#include "test/support/kse_key_cases.h"

#include <chrono>
#include <algorithm>
#include <cstring>
#include <thread>

namespace msqlodbc_test {
namespace {

std::string one_value(SQLHSTMT s) {
  char buf[256] = {0};
  SQLLEN ind = 0;
  EXPECT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
  if (SQLFetch(s) != SQL_SUCCESS) return "<no row>";
  return ind == SQL_NULL_DATA ? "<null>" : buf;
}

class MsqlConnect : public Msql {
 protected:
  std::string query(const char* sql, SQLHDBC c) {
    SQLHSTMT s = stmt(c);
    EXPECT_EQ(SQLExecDirect(s, T(sql), SQL_NTS), SQL_SUCCESS) << sql;
    std::string v = one_value(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return v;
  }
};

TEST_F(MsqlConnect, LogOnLandsInTheNeutralDatabaseAndTheCatalogMovesToTheGroup) {
  const std::string pw = ksetest::pg_cluster().password;
  struct Case {
    std::string connect;
  } cases[] = {
      {"DSN=kmsql;UID=kuser1;PWD=" + pw},
      {"Driver={SQL Server};SERVER=(local);UID=kuser1;PWD=" + pw},
      {"Driver={SQL Server};SERVER=kmsql;UID=kuser1;PWD={" + pw + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect.substr(0, 30));
    SQLHDBC h = open_with(c.connect, nullptr);
    ASSERT_NE(h, 0);
    EXPECT_EQ(query("SELECT current_database()", h), "master");
    ASSERT_EQ(SQLSetConnectAttr(h, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>("mgrp"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(query("SELECT current_database() || '.' || current_schema()", h), "mgrp.dbo");
    EXPECT_EQ(query("SELECT current_user", h), "kuser1");
  }
}

TEST_F(MsqlConnect, MissingDatabaseKeepsTheConnection) {
  SQLHDBC h = open(nullptr);
  ASSERT_NE(h, 0);
  ASSERT_EQ(SQLSetConnectAttr(h, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>("nogroup"), SQL_NTS), SQL_ERROR);
  Error e = error_of(SQL_HANDLE_DBC, h);
  EXPECT_EQ(e.native, 911);
  EXPECT_EQ(e.sqlstate, "08004");
  EXPECT_NE(e.message.find("Database 'nogroup' does not exist"), std::string::npos) << e.message;
  EXPECT_EQ(query("SELECT current_database()", h), "master");
}

// A password holding ";", "}" and "=" goes through brace-quoted.
TEST_F(MsqlConnect, BraceQuotedPasswordWithSeparators) {
  int status = 0;
  ksetest::psql("DROP ROLE IF EXISTS kbrace;\nCREATE ROLE kbrace LOGIN PASSWORD 'a;b}c=d{e' IN ROLE mgrpg;", &status,
                "postgres");
  ASSERT_EQ(status, 0);
  SQLHDBC h = open_with("DSN=kmsql;UID=kbrace;PWD={a;b}}c=d{e}", "mgrp");
  ASSERT_NE(h, 0);
  EXPECT_EQ(query("SELECT current_user", h), "kbrace");
  Error e;
  EXPECT_EQ(open_with("DSN=kmsql;UID=kbrace;PWD={a;b}c=d{e}", nullptr, &e), 0);  // "}" not doubled
  EXPECT_EQ(open_with("DSN=kmsql;UID=kbrace;PWD={a;b", nullptr, &e), 0);        // never closed
  EXPECT_EQ(e.sqlstate, "HY000");
}

TEST_F(MsqlConnect, FailedLogOnsGiveSqlServersNatives) {
  struct Case {
    std::string connect;
    SQLINTEGER native;
    const char* state;
  } cases[] = {
      {"DSN=kmsql;UID=kuser1;PWD=wrong", 18456, "28000"},
      {"SERVER=(local);UID=kuser1;PWD=wrong", 18456, "28000"},
      {"DSN=kdown;UID=kuser1;PWD=" + ksetest::pg_cluster().password, 53, "08001"},
  };
  for (const Case& c : cases) {
    Error e;
    EXPECT_EQ(open_with(c.connect, nullptr, &e), 0);
    EXPECT_EQ(e.native, c.native) << c.connect << ": " << e.message;
    EXPECT_EQ(e.sqlstate, c.state);
    EXPECT_EQ(e.message.find("wrong"), std::string::npos);
  }
}

TEST_F(Msql, NothingIsSeenBeforeCommit) {
  table("tx", "k int PRIMARY KEY");
  must("INSERT INTO tx VALUES (1)");
  EXPECT_EQ(mpsql("SELECT count(*) FROM tx"), "0\n");
  commit();
  EXPECT_EQ(mpsql("SELECT count(*) FROM tx"), "1\n");
}

TEST_F(Msql, LockTimeoutIsSetInMillisecondsAndKeptOverARollback) {
  auto setting = [&] {
    SQLHSTMT s = stmt();
    EXPECT_EQ(SQLExecDirect(s, T("SELECT setting FROM pg_settings WHERE name='lock_timeout'"), SQL_NTS), SQL_SUCCESS);
    std::string v = one_value(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return v;
  };
  must("SET LOCK_TIMEOUT 3000");
  EXPECT_EQ(setting(), "3000");
  rollback();
  EXPECT_EQ(setting(), "3000");
  must("SET LOCK_TIMEOUT 0");  // SQL Server: do not wait
  EXPECT_EQ(setting(), "1");
  must("SET LOCK_TIMEOUT -1");  // wait for ever
  EXPECT_EQ(setting(), "0");
}

TEST_F(Msql, LockedRowTimesOutAndKeepsTheTransaction) {
  table("tl", "k int PRIMARY KEY, v int", "INSERT INTO dbo.tl VALUES (1, 0), (2, 0);");
  SQLHDBC other = open("mgrp");
  must("UPDATE tl SET v = 1 WHERE k = 1", other);
  must("SET LOCK_TIMEOUT 500");
  must("UPDATE tl SET v = 2 WHERE k = 2");
  auto start = std::chrono::steady_clock::now();
  Error e;
  EXPECT_EQ(run("UPDATE tl SET v = 3 WHERE k = 1", 0, &e), SQL_ERROR);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.native, 1222);
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  commit();  // the change before the time-out stays
  EXPECT_EQ(mpsql("SELECT v FROM tl WHERE k = 2"), "2\n");
}

TEST_F(Msql, DeadlockVictimLosesItsWholeTransaction) {
  table("td", "k int PRIMARY KEY, v int", "INSERT INTO dbo.td VALUES (1, 0), (2, 0);");
  SQLHDBC other = open("mgrp");
  must("SET LOCK_TIMEOUT 20000");
  must("SET LOCK_TIMEOUT 20000", other);
  must("UPDATE td SET v = 1 WHERE k = 1");
  must("UPDATE td SET v = 2 WHERE k = 2", other);
  // the other waits for row 1 on a thread of its own; this one then asks for
  // row 2. Both statements are made first: while the thread runs, the
  // handle table is only read.
  SQLHSTMT s1 = stmt();
  SQLHSTMT s2 = stmt(other);
  // PostgreSQL notices the deadlock after deadlock_timeout (1 s) in one of the two
  std::thread waiter([&] { SQLExecDirect(s2, T("UPDATE td SET v = 2 WHERE k = 1"), SQL_NTS); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SQLRETURN mine = SQLExecDirect(s1, T("UPDATE td SET v = 1 WHERE k = 2"), SQL_NTS);
  waiter.join();
  Error e = stmt_error(s1);
  Error e2 = stmt_error(s2);
  SQLFreeHandle(SQL_HANDLE_STMT, s1);
  SQLFreeHandle(SQL_HANDLE_STMT, s2);
  const Error& victim = mine == SQL_ERROR ? e : e2;
  EXPECT_EQ(victim.native, 1205);
  EXPECT_EQ(victim.sqlstate, "40001");
  // the victim's first change is gone as well: committing the survivor's
  // side is the only change; before that psql sees neither
  EXPECT_EQ(mpsql("SELECT k, v FROM td ORDER BY k"), "1|0\n2|0\n");
  SQLHDBC victim_conn = mine == SQL_ERROR ? conn : other;
  commit(victim_conn);
  EXPECT_EQ(mpsql("SELECT count(*) FROM td WHERE v <> 0"), "0\n");
}

TEST_F(MsqlFetch, AutofetchDeliversTheFirstRowsetAtExecute) {
  for (SQLULEN rows : {SQLULEN{250}, SQLULEN{7}, SQLULEN{0}}) {
    SCOPED_TRACE(rows);
    SQLHSTMT s = stmt();
    SQLINTEGER k[100];
    SQLLEN ind[100];
    SQLULEN fetched = 999;
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_SOPT_SS_CURSOR_OPTIONS, reinterpret_cast<SQLPOINTER>(SQL_CO_FFO_AF), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    std::string sql = "SELECT k FROM " + tf + " WHERE k <= " + std::to_string(rows) + " ORDER BY k";
    ASSERT_EQ(SQLPrepare(s, T(sql.c_str()), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, k, 4, ind), SQL_SUCCESS);
    test_journal(true);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS);
    EXPECT_EQ(fetched, std::min<SQLULEN>(rows, 100));
    SQLINTEGER expect = 1;
    SQLULEN total = 0;
    for (;;) {
      for (SQLULEN i = 0; i < fetched; ++i) EXPECT_EQ(k[i], expect++);
      total += fetched;
      if (SQLFetch(s) != SQL_SUCCESS) break;
    }
    EXPECT_EQ(total, rows);
    std::vector<std::string> j = test_journal_lines();
    test_journal(false);
    EXPECT_EQ(std::count(j.begin(), j.end(), "SQLExecute"), 1);
    if (rows == 250) {
      EXPECT_EQ(std::count(j.begin(), j.end(), "SQLFetch"), 3);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

TEST_F(MsqlFetch, CursorsOverCommitAndRollback) {
  struct Case {
    bool preserve;
    bool commit;
    bool survives;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preserve * 10 + c.commit);
    ASSERT_EQ(SQLSetConnectAttr(conn, SQL_COPT_SS_PRESERVE_CURSORS, reinterpret_cast<SQLPOINTER>(c.preserve ? 1 : 0), 0),
              SQL_SUCCESS);
    SQLHSTMT s = stmt();
    SQLINTEGER k[10];
    SQLLEN ind[10];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, k, 4, ind), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, T(("SELECT k FROM " + tf + " ORDER BY k").c_str()), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    EXPECT_EQ(k[9], 10);
    if (c.commit) commit();
    else rollback();
    if (c.survives) {
      ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
      EXPECT_EQ(k[0], 11);
    } else {
      EXPECT_EQ(SQLFetch(s), SQL_ERROR);
      EXPECT_EQ(stmt_error(s).sqlstate, "24000");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// A select whose result the caller knows to fit one block of the data
// source's cursor (ROWS_AT_MOST: a read by a unique key has one row) is
// read whole, with its values in the text as a cursor's text has them: no
// cursor stays open on the server, every key finds what it finds through a
// cursor (a text with blanks after it, a quote or a backslash stays one
// value, a text that reads like SQL finds nothing), and the same prepared
// select read through a cursor again at ROWS_AT_MOST 0 finds the same rows.
TEST_F(MsqlFetch, SelectOfOneRowAtMostIsReadWholeFindingWhatACursorFinds) {
  table(tf + "_k", "k char(8) PRIMARY KEY, g int",
        "INSERT INTO dbo." + tf + "_k VALUES " + ksetest::kKeyCaseRows + ";");
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T(("SELECT g FROM " + tf + "_k WHERE k = ? AND g >= ?").c_str()), SQL_NTS), SQL_SUCCESS);
  char key[32] = "";
  SQLINTEGER least = 0, g = 0;
  SQLLEN nts = SQL_NTS, gind = 0;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 8, 0, key, sizeof key, &nts), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &least, 4, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &g, 4, &gind), SQL_SUCCESS);
  auto cursors = [this]() {
    SQLHSTMT q = stmt();
    SQLINTEGER n = -1;
    SQLLEN ind = 0;
    if (SQLExecDirect(q, T("SELECT count(*) FROM pg_cursors WHERE statement NOT LIKE '%pg_cursors%'"), SQL_NTS) ==
            SQL_SUCCESS &&
        SQLBindCol(q, 1, SQL_C_LONG, &n, 4, &ind) == SQL_SUCCESS && SQLFetch(q) != SQL_SUCCESS)
      n = -1;
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return n;
  };
  for (SQLULEN at_most : {1, 0, 1}) {
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_AT_MOST, reinterpret_cast<SQLPOINTER>(at_most), 0), SQL_SUCCESS);
    for (const ksetest::KeyCase& c : ksetest::kKeyCases) {
      SCOPED_TRACE(std::string(c.key) + " at ROWS_AT_MOST " + std::to_string(at_most));
      std::snprintf(key, sizeof key, "%s", c.key);
      least = c.least;
      g = 0;
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << stmt_error(s).message;
      if (c.g) {
        EXPECT_EQ(cursors(), at_most ? 0 : 1);
      }
      EXPECT_EQ(SQLFetch(s), c.g ? SQL_SUCCESS : SQL_NO_DATA);
      EXPECT_EQ(g, c.g);
      SQLFreeStmt(s, SQL_CLOSE);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// An update or a delete the caller knows to change one row at most
// (ROWS_AT_MOST: by a unique key) goes with its values in its text: each
// key changes the rows it changes when prepared on the server, and its row
// count says how many.
TEST_F(MsqlFetch, UpdateAndDeleteOfOneRowAtMostCountTheirRows) {
  for (const char* verb : {"UPDATE", "DELETE"}) {
    for (SQLULEN at_most : {1, 0}) {
      SCOPED_TRACE(std::string(verb) + " at ROWS_AT_MOST " + std::to_string(at_most));
      table(tf + "_u", "k char(8) PRIMARY KEY, g int", "INSERT INTO dbo." + tf + "_u VALUES " + ksetest::kKeyCaseRows + ";");
      SQLHSTMT s = stmt();
      ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_AT_MOST, reinterpret_cast<SQLPOINTER>(at_most), 0), SQL_SUCCESS);
      const std::string sql = std::string(verb) == "UPDATE" ? "UPDATE " + tf + "_u SET g = g + 10 WHERE k = ? AND g >= ?"
                                                            : "DELETE FROM " + tf + "_u WHERE k = ? AND g >= ?";
      ASSERT_EQ(SQLPrepare(s, T(sql.c_str()), SQL_NTS), SQL_SUCCESS);
      char key[32] = "";
      SQLINTEGER least = 0;
      SQLLEN nts = SQL_NTS;
      ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 8, 0, key, sizeof key, &nts), SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &least, 4, nullptr), SQL_SUCCESS);
      std::string left;
      for (const ksetest::KeyCase& c : ksetest::kKeyCases) {
        std::snprintf(key, sizeof key, "%s", c.key);
        least = c.least;
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << c.key << " " << stmt_error(s).message;
        SQLLEN n = -1;
        ASSERT_EQ(SQLRowCount(s, &n), SQL_SUCCESS);
        // "plain" comes twice: a deleted row is gone, an updated one still there
        const bool again = std::strcmp(c.key, "plain   ") == 0;
        EXPECT_EQ(n, c.g && !(again && std::string(verb) == "DELETE") ? 1 : 0) << c.key;
      }
      commit();
      EXPECT_EQ(mpsql("SELECT rtrim(k), g FROM dbo." + tf + "_u ORDER BY g"),
                std::string(verb) == "UPDATE" ? "x|4\nit's|12\na\\b|13\nplain|21\n" : "x|4\n");
      SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
  }
}

// Every row of a parameter set is tried: each failure leaves its record,
// the others go in and SQLRowCount counts them all.
TEST_F(Msql, ParameterSetTriesEveryRowAndReportsEachFailure) {
  table("tp", "k int PRIMARY KEY, v int NOT NULL", "INSERT INTO dbo.tp VALUES (1, 1);");
  SQLHSTMT s = stmt();
  SQLINTEGER k[4] = {1, 2, 3, 4};
  SQLINTEGER v[4] = {9, 9, 0, 9};
  SQLLEN kind[4] = {0, 0, 0, 0};
  SQLLEN vind[4] = {0, 0, SQL_NULL_DATA, 0};
  SQLULEN processed = 0;
  ASSERT_EQ(SQLPrepare(s, T("INSERT INTO tp VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, k, 4, kind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, v, 4, vind), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(processed, 4u);
  EXPECT_EQ(stmt_error(s, 1).native, 2601);
  EXPECT_EQ(stmt_error(s, 2).native, 515);
  EXPECT_EQ(stmt_error(s, 3).native, 0);  // no third record
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  commit();
  EXPECT_EQ(mpsql("SELECT k FROM tp ORDER BY k"), "1\n2\n4\n");
}

// A set of many rows goes in blocks: the failing rows of every block leave
// their records in the order of the rows (a duplicate of an earlier row of
// its own block, of a stored row, a null for NOT NULL), the other rows go
// in and SQLRowCount counts them.
TEST_F(Msql, LargeParameterSetReportsTheFailuresOfEveryBlockInRowOrder) {
  table("tpl", "k int PRIMARY KEY, v int NOT NULL", "INSERT INTO dbo.tpl VALUES (2000, 1);");
  const int n = 2500;
  std::vector<SQLINTEGER> k(n), v(n, 7);
  std::vector<SQLLEN> kind(n, 0), vind(n, 0);
  for (int i = 0; i < n; ++i) k[i] = i + 1;
  k[10] = 5;                    // row 11, as row 5
  vind[2400] = SQL_NULL_DATA;   // row 2401; row 2000 is the stored key 2000
  SQLHSTMT s = stmt();
  SQLULEN processed = 0;
  ASSERT_EQ(SQLPrepare(s, T("INSERT INTO tpl VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, k.data(), 4, kind.data()),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, v.data(), 4, vind.data()),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(processed, static_cast<SQLULEN>(n));
  const SQLINTEGER natives[] = {2601, 2601, 515, 0};  // 0: no fourth record
  for (SQLSMALLINT i = 0; i < 4; ++i) EXPECT_EQ(stmt_error(s, i + 1).native, natives[i]) << "record " << i + 1;
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, n - 3);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  commit();
  EXPECT_EQ(mpsql("SELECT count(*), sum(k) FILTER (WHERE v = 7) FROM tpl"),
            std::to_string(n - 2) + "|" + std::to_string(n * (n + 1) / 2 - 11 - 2000 - 2401) + "\n");
}

// A text given with its length that holds a zero byte cannot go in the
// array form of a block: that block goes as VALUES and the blocks after it
// as arrays again, every row into the statement's own table; the text is
// stored as the same row inserted alone stores it.
TEST_F(Msql, ZeroByteTextOfAnEarlyBlockKeepsEveryBlockOnItsStatement) {
  table("tpz", "k int PRIMARY KEY, v varchar(10)");
  table("tpz_one", "k int PRIMARY KEY, v varchar(10)");
  const int n = 2500;  // three blocks
  std::vector<SQLINTEGER> k(n);
  std::vector<char> v(n * 8, 'a');
  std::vector<SQLLEN> kind(n, 0), vind(n, 3);
  for (int i = 0; i < n; ++i) k[i] = i + 1;
  v[5 * 8 + 1] = 0;  // row 6: "a\0a"
  for (const char* t : {"tpz", "tpz_one"}) {
    const bool one = std::string(t) == "tpz_one";
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLPrepare(s, T((std::string("INSERT INTO ") + t + " VALUES (?, ?)").c_str()), SQL_NTS), SQL_SUCCESS);
    const int first = one ? 5 : 0;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &k[first], 4, &kind[first]),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &v[first * 8], 8, &vind[first]),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(one ? 1 : n), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << t << ": " << stmt_error(s).message;
    SQLLEN count = 0;
    ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
    EXPECT_EQ(count, one ? 1 : n) << t;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  commit();
  EXPECT_EQ(mpsql("SELECT count(*), sum(k), count(*) FILTER (WHERE v = 'aaa') FROM tpz"),
            std::to_string(n) + "|" + std::to_string(n * (n + 1) / 2) + "|" + std::to_string(n - 1) + "\n");
  EXPECT_EQ(mpsql("SELECT encode(convert_to(v, 'UTF8'), 'hex') FROM tpz WHERE k = 6"),
            mpsql("SELECT encode(convert_to(v, 'UTF8'), 'hex') FROM tpz_one"));
  EXPECT_EQ(mpsql("SELECT v FROM tpz_one"), "a\n");
}

// A statement's parameter set goes on as one statement after its
// connection moved to the group's database anew: the statements it had made
// for its sets on the old connection went with that connection.
TEST_F(Msql, ParameterSetIsOneStatementAfterTheConnectionMoved) {
  table("tpm", "k int PRIMARY KEY",
        "CREATE TABLE dbo.tpm_stmts (n int);\n"
        "CREATE FUNCTION dbo.tpm_count() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN INSERT INTO dbo.tpm_stmts VALUES (1); RETURN NULL; END';\n"
        "CREATE TRIGGER tpm_count AFTER INSERT ON dbo.tpm FOR EACH STATEMENT EXECUTE FUNCTION dbo.tpm_count();\n"
        "GRANT INSERT ON dbo.tpm_stmts TO mgrpg;");
  SQLHSTMT s = stmt();
  SQLINTEGER k[3] = {1, 2, 3};
  SQLLEN ind[3] = {0, 0, 0};
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, k, 4, ind), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      ASSERT_EQ(SQLSetConnectAttr(conn, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>("mgrp"), SQL_NTS), SQL_SUCCESS);
      for (SQLINTEGER& v : k) v += 3;
    }
    ASSERT_EQ(SQLPrepare(s, T("INSERT INTO tpm VALUES (?)"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << stmt_error(s).message;
    commit();
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_EQ(mpsql("SELECT count(*) FROM tpm"), "6\n");
  EXPECT_EQ(mpsql("SELECT count(*) FROM tpm_stmts"), "2\n");
}

TEST_F(Msql, SumPastItsTypeIsAnOverflowNeverANumber) {
  table("ts", "v int", "INSERT INTO dbo.ts VALUES (2147483647), (1);");
  SQLHSTMT s = stmt();
  SQLINTEGER sum = 12345;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLExecDirect(s, T("SELECT SUM(v) FROM ts"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &sum, 4, &ind), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(s), SQL_ERROR);
  EXPECT_EQ(sum, 12345);
  Error e = stmt_error(s);
  EXPECT_EQ(e.sqlstate, "22003");
  EXPECT_EQ(e.native, 8115);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(Msql, RealFailuresGiveSqlServersNativesAndStates) {
  table("te", "k int PRIMARY KEY, v int", "INSERT INTO dbo.te VALUES (1, 1), (2, 2);");
  int status = 0;
  mpsql("CREATE INDEX te_v ON dbo.te (v);", &status);
  // data definition runs on the group's own log-on
  SQLHDBC group = open("mgrp", "mgrp");
  ASSERT_NE(group, 0);
  struct Case {
    const char* sql;
    SQLINTEGER native;
    const char* state;
    bool on_group;
  } cases[] = {
      {"INSERT INTO te VALUES (1, 5)", 2601, "23000", false},
      {"SELECT * FROM nosuch", 208, "42S02", false},
      {"DROP TABLE nosuch", 3701, "42S02", true},
      {"CREATE TABLE te (k int)", 2714, "42S01", true},
      {"CREATE INDEX te_v ON te (k)", 1913, "42S11", true},
      {"SELECT nosuch FROM te", 207, "42S22", false},
      {"SELECT 1/0", 8134, "22012", false},
      {"SELECT (SELECT k FROM te)", 512, "21000", false},
      {"SELECT nosuchfunction(1)", kOtherNative, "42883", false},
  };
  for (const Case& c : cases) {
    Error e;
    EXPECT_EQ(run(c.sql, c.on_group ? group : 0, &e), SQL_ERROR) << c.sql;
    EXPECT_EQ(e.native, c.native) << c.sql << ": " << e.message;
    EXPECT_EQ(e.sqlstate, c.state) << c.sql;
    EXPECT_FALSE(e.message.empty());
  }
  // a failed statement leaves the transaction going, as in SQL Server
  must("INSERT INTO te VALUES (3, 3)");
}

TEST_F(Msql, BackendLostDuringAFetchIsALinkFailure) {
  table("tk", "k int", "INSERT INTO dbo.tk SELECT g FROM generate_series(1, 1000) g;");
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT pg_backend_pid()"), SQL_NTS), SQL_SUCCESS);
  std::string pid = one_value(s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  s = stmt();
  SQLINTEGER k[10];
  SQLLEN ind[10];
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, k, 4, ind), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, T("SELECT k FROM tk"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  int status = 0;
  ksetest::psql("SELECT pg_terminate_backend(" + pid + ")", &status);
  ASSERT_EQ(status, 0);
  SQLRETURN r = SQL_SUCCESS;
  for (int i = 0; i < 200 && r == SQL_SUCCESS; ++i) r = SQLFetch(s);
  EXPECT_EQ(r, SQL_ERROR);
  EXPECT_EQ(stmt_error(s).sqlstate, "08S01") << stmt_error(s).message;
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(Msql, DiagnosticTextIsCutToItsBufferNeverOverrun) {
  Error e;
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT * FROM nosuch_table_with_a_long_name"), SQL_NTS), SQL_ERROR);
  char msg[16];
  memset(msg, 'x', sizeof msg);
  SQLSMALLINT len = 0;
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, reinterpret_cast<SQLCHAR*>(msg), 10, &len),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(strlen(msg), 9u);
  EXPECT_EQ(msg[10], 'x');
  EXPECT_GT(len, 10);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, s, 2, state, &native, nullptr, 0, nullptr), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(Msql, InjectedResultAndTheJournal) {
  test_journal(true);
  ASSERT_EQ(SQLSetConnectAttr(conn, SQL_COPT_SS_USE_PROC_FOR_PREP, reinterpret_cast<SQLPOINTER>(SQL_UP_OFF), 0),
            SQL_SUCCESS);
  SQLHSTMT s = stmt();
  test_inject_result(SQL_ERROR, "S1T00", 0, "timeout");
  EXPECT_EQ(SQLExecDirect(s, T("SELECT 1"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(stmt_error(s).sqlstate, "S1T00");
  EXPECT_EQ(SQLExecDirect(s, T("SELECT 1"), SQL_NTS), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  std::vector<std::string> j = test_journal_lines();
  test_journal(false);
  EXPECT_NE(std::find(j.begin(), j.end(), "SQLSetConnectAttr 1202 0"), j.end());
}

}  // namespace
}  // namespace msqlodbc_test

namespace msqlodbc_test {
namespace {

// A prepared select whose table gained a column since runs again, prepared anew.
TEST_F(Msql, PreparedSelectSurvivesANewColumn) {
  table("tn", "k int", "INSERT INTO dbo.tn VALUES (1);");
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLPrepare(s, T("SELECT * FROM tn"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER k = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &k, 4, &ind), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  commit();
  int status = 0;
  mpsql("ALTER TABLE dbo.tn ADD COLUMN v int;", &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << stmt_error(s).message;
  k = 0;
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_EQ(k, 1);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
}  // namespace msqlodbc_test

namespace msqlodbc_test {
namespace {

TEST_F(Msql, TextCutToItsBufferIsAWarning) {
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLExecDirect(s, T("SELECT 'abcdef'"), SQL_NTS), SQL_SUCCESS);
  char buf[4];
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(s), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(stmt_error(s).sqlstate, "01004");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
}  // namespace msqlodbc_test

namespace msqlodbc_test {
namespace {

TEST_F(Msql, QueryPastItsTimeoutIsHyt00) {
  SQLHSTMT s = stmt();
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(s, T("SELECT pg_sleep(5)"), SQL_NTS), SQL_ERROR);
  Error e = stmt_error(s);
  EXPECT_EQ(e.sqlstate, "HYT00") << e.message;
  EXPECT_EQ(e.native, 0);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  must("SELECT 1");  // the transaction goes on
}

}  // namespace
}  // namespace msqlodbc_test
