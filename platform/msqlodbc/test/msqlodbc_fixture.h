// Connections of the SQL Server ODBC stand-in's tests to the test cluster's
// data source "kmsql" and the group database "mgrp", and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/msqlodbc/msqlodbc.h"
#include "test/support/kse_test.h"

namespace msqlodbc_test {

using namespace msqlodbc;

struct Error {
  std::string sqlstate;
  SQLINTEGER native = 0;
  std::string message;
};

// Record `n` of a handle.
inline Error error_of(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1) {
  Error r;
  SQLCHAR state[6] = {0};
  SQLCHAR msg[1025] = {0};
  SQLSMALLINT len = 0;
  if (SQLGetDiagRec(type, h, n, state, &r.native, msg, sizeof msg, &len) != SQL_SUCCESS) return r;
  r.sqlstate = reinterpret_cast<char*>(state);
  r.message = reinterpret_cast<char*>(msg);
  return r;
}
inline Error stmt_error(SQLHSTMT s, SQLSMALLINT n = 1) { return error_of(SQL_HANDLE_STMT, s, n); }

inline const SQLCHAR* T(const char* s) { return reinterpret_cast<const SQLCHAR*>(s); }

// psql in the group database "mgrp" (as the group's login by default).
inline std::string mpsql(const std::string& sql, int* status = nullptr, const std::string& user = "mgrp") {
  return ksetest::psql("\\c mgrp\n" + sql, status, user);
}

class Msql : public ::testing::Test {
 protected:
  SQLHENV env = 0;
  SQLHDBC conn = 0;

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    Error e;
    conn = open("mgrp", "kuser1", &e);
    ASSERT_NE(conn, 0) << e.sqlstate << " " << e.native << " " << e.message;
  }
  void TearDown() override {
    for (SQLHDBC c : opened_) {
      SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
      SQLDisconnect(c);
      SQLFreeHandle(SQL_HANDLE_DBC, c);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // A connection string's log-on, autocommit off, in `database` (none: the
  // data source's own); 0 on failure, the error in *err.
  SQLHDBC open_with(const std::string& connect, const char* database, Error* err = nullptr) {
    SQLHDBC c = 0;
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, &c) != SQL_SUCCESS) return 0;
    SQLRETURN r = SQLDriverConnect(c, nullptr, T(connect.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (r == SQL_SUCCESS && database)
      r = SQLSetConnectAttr(c, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>(database), SQL_NTS);
    if (r == SQL_SUCCESS)
      r = SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (r != SQL_SUCCESS) {
      if (err) *err = error_of(SQL_HANDLE_DBC, c);
      SQLDisconnect(c);
      SQLFreeHandle(SQL_HANDLE_DBC, c);
      return 0;
    }
    opened_.push_back(c);
    return c;
  }
  SQLHDBC open(const char* database, const char* user = "kuser1", Error* err = nullptr) {
    return open_with(std::string("DSN=kmsql;UID=") + user + ";PWD=" + ksetest::pg_cluster().password, database, err);
  }

  SQLHSTMT stmt(SQLHDBC c = 0) {
    SQLHSTMT s = 0;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c ? c : conn, &s), SQL_SUCCESS);
    return s;
  }
  // Runs a text; its return code, the statement freed.
  SQLRETURN run(const std::string& text, SQLHDBC c = 0, Error* err = nullptr) {
    SQLHSTMT s = stmt(c);
    SQLRETURN r = SQLExecDirect(s, T(text.c_str()), SQL_NTS);
    if (err) *err = stmt_error(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return r;
  }
  void must(const std::string& text, SQLHDBC c = 0) {
    Error e;
    ASSERT_EQ(run(text, c, &e), SQL_SUCCESS) << text << ": " << e.sqlstate << " " << e.native << " " << e.message;
  }
  void commit(SQLHDBC c = 0) { ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c ? c : conn, SQL_COMMIT), SQL_SUCCESS); }
  void rollback(SQLHDBC c = 0) { ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c ? c : conn, SQL_ROLLBACK), SQL_SUCCESS); }

  // A table of the group, made anew by the group's login.
  void table(const std::string& name, const std::string& columns, const std::string& rows_sql = "") {
    int status = 0;
    std::string out = mpsql("DROP TABLE IF EXISTS dbo." + name + ";\nCREATE TABLE dbo." + name + " (" + columns +
                                ");\n" + rows_sql,
                            &status);
    ASSERT_EQ(status, 0) << out;
  }

 private:
  std::vector<SQLHDBC> opened_;
};

// A connection with 250 rows in a table of the test's own, "tf_" and the
// test's name (tests run side by side).
class MsqlFetch : public Msql {
 protected:
  std::string tf;
  void SetUp() override {
    Msql::SetUp();
    tf = std::string("tf_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : tf) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    table(tf, "k int PRIMARY KEY", "INSERT INTO dbo." + tf + " SELECT g FROM generate_series(1, 250) g;");
  }
};

}  // namespace msqlodbc_test
