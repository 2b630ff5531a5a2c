// The road a statement takes to PostgreSQL through the SQL Server ODBC
// stand-in: with its values in the text or prepared, whatever the data
// source's way of reading, and texts ending in a comment.
#include <gtest/gtest.h>

#include <string>

#include "platform/msqlodbc/test/msqlodbc_fixture.h"

namespace msqlodbc_test {
namespace {

SQLINTEGER fetch_long(SQLHSTMT s) {
  SQLINTEGER v = -1;
  SQLLEN ind = 0;
  if (SQLBindCol(s, 1, SQL_C_LONG, &v, 4, &ind) != SQL_SUCCESS || SQLFetch(s) != SQL_SUCCESS) v = -1;
  SQLFreeStmt(s, SQL_UNBIND);
  return v;
}

// A read, update or delete of one row by its key goes with its values in
// its text (no "$1" reaches PostgreSQL, and no cursor) from the data source
// that reads through cursors as from the one that reads whole, as through
// the DB2 stand-in; a DOUBLE keeps it prepared, and without ROWS_AT_MOST
// each is prepared or read through a cursor.
TEST_F(MsqlFetch, FewRowsByKeyGoInTheTextWhateverTheDataSourceReads) {
  struct Case {
    const char* verb;
    bool double_value;
    SQLULEN at_most;
    bool in_text;
  } cases[] = {{"SELECT", false, 1, true}, {"UPDATE", false, 1, true},  {"DELETE", false, 1, true},
               {"SELECT", false, 0, false}, {"UPDATE", false, 0, false}, {"UPDATE", true, 1, false}};
  for (const char* dsn : {"kmsql", "kmsqlwhole"}) {
    table(tf + "_r", "k int PRIMARY KEY, g int NOT NULL", "INSERT INTO dbo." + tf + "_r SELECT n, n FROM generate_series(1, 20) n;");
    Error e;
    SQLHDBC c = open_with(std::string("DSN=") + dsn + ";UID=kuser1;PWD=" + ksetest::pg_cluster().password, "mgrp", &e);
    ASSERT_NE(c, 0) << dsn << ": " << e.message;
    SQLHSTMT p = stmt(c);
    ASSERT_EQ(SQLExecDirect(p, T("SELECT pg_backend_pid()"), SQL_NTS), SQL_SUCCESS) << stmt_error(p).message;
    const SQLINTEGER pid = fetch_long(p);
    SQLFreeHandle(SQL_HANDLE_STMT, p);
    SQLINTEGER key = 1;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(dsn) + ": " + k.verb + (k.double_value ? " of a double" : "") + " at most " +
                   std::to_string(k.at_most));
      const std::string text = std::string(k.verb) == "SELECT"   ? "SELECT g FROM " + tf + "_r WHERE k = ?"
                               : std::string(k.verb) == "UPDATE" ? "UPDATE " + tf + "_r SET g = g + 1 WHERE k = ?"
                                                                 : "DELETE FROM " + tf + "_r WHERE k = ?";
      SQLHSTMT s = stmt(c);
      ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_AT_MOST, reinterpret_cast<SQLPOINTER>(k.at_most), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLPrepare(s, T(text.c_str()), SQL_NTS), SQL_SUCCESS);
      ++key;
      double as_double = key;
      if (k.double_value)
        ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &as_double, 0, nullptr),
                  SQL_SUCCESS);
      else
        ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &key, 4, nullptr),
                  SQL_SUCCESS);
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << stmt_error(s).message;
      const std::string sent = ksetest::psql("SELECT query FROM pg_stat_activity WHERE pid = " + std::to_string(pid));
      if (std::string(k.verb) == "SELECT") {
        EXPECT_EQ(fetch_long(s), key);
      } else {
        SQLLEN n = -1;
        ASSERT_EQ(SQLRowCount(s, &n), SQL_SUCCESS);
        EXPECT_EQ(n, 1);
      }
      const bool prepared_or_cursor =
          sent.find("$1") != std::string::npos || sent.find("declare") != std::string::npos;
      EXPECT_EQ(!prepared_or_cursor, k.in_text) << sent;
      if (k.in_text) {
        EXPECT_NE(sent.find("= " + std::to_string(key)), std::string::npos) << sent;
      }
      SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
  }
}

// A text ending in a "--" comment runs through the data source's cursor
// as without it, prepared or not; a "--" inside a literal stays.
TEST_F(MsqlFetch, TextsEndingInACommentRunThroughACursor) {
  const std::string cases[][2] = {
      {"SELECT k FROM " + tf + " ORDER BY k -- the end", "1"},
      {"SELECT k FROM " + tf + " ORDER BY k DESC--", "250"},
      {"SELECT length('--') FROM " + tf + " -- after a literal", "2"},
      {"SELECT k FROM " + tf + " /* -- */ ORDER BY k DESC", "250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    SQLHSTMT s = stmt();
    ASSERT_EQ(SQLExecDirect(s, T(c[0].c_str()), SQL_NTS), SQL_SUCCESS) << stmt_error(s).message;
    EXPECT_EQ(std::to_string(fetch_long(s)), c[1]);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    s = stmt();
    ASSERT_EQ(SQLPrepare(s, T(c[0].c_str()), SQL_NTS), SQL_SUCCESS) << stmt_error(s).message;
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << stmt_error(s).message;
    EXPECT_EQ(std::to_string(fetch_long(s)), c[1]);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// A "--" comment ended by a carriage return, and "--" inside an escaped
// or dollar-quoted text, leave the statement whole, direct or prepared; a
// text that is only a comment runs.
TEST_F(Msql, DashesThatEndNothingLeaveTheStatementWhole) {
  for (int prepared : {0, 1}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    table("comment_cr", "k int PRIMARY KEY", "INSERT INTO dbo.comment_cr SELECT generate_series(1, 3);");
    const char* text = "DELETE FROM comment_cr -- only one\rWHERE k = 1";
    SQLHSTMT s = stmt();
    SQLRETURN r = prepared ? SQLPrepare(s, T(text), SQL_NTS) : SQLExecDirect(s, T(text), SQL_NTS);
    if (prepared && r == SQL_SUCCESS) r = SQLExecute(s);
    EXPECT_EQ(r, SQL_SUCCESS) << stmt_error(s).message;
    SQLLEN n = -1;
    SQLRowCount(s, &n);
    EXPECT_EQ(n, 1);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    rollback();
  }
  for (const char* text : {"SELECT length(E'it\\'s -- x')", "SELECT length($$a -- b$$)", "-- nothing"})
    for (int prepared : {0, 1}) {
      SCOPED_TRACE(std::string(text) + (prepared ? " prepared" : " direct"));
      SQLHSTMT s = stmt();
      SQLRETURN r = prepared ? SQLPrepare(s, T(text), SQL_NTS) : SQLExecDirect(s, T(text), SQL_NTS);
      if (prepared && r == SQL_SUCCESS) r = SQLExecute(s);
      EXPECT_TRUE(r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) << r << " " << stmt_error(s).message;
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      rollback();
    }
}

}  // namespace
}  // namespace msqlodbc_test
