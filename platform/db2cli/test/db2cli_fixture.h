// Connections of the DB2 CLI stand-in's tests to the test cluster's data
// sources, and small helpers to run statements and read diagnostics.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db2cli/db2cli.h"
#include "test/support/kse_test.h"

namespace db2cli_test {

using namespace db2cli;

struct Error {
  std::string sqlstate;
  SQLINTEGER sqlcode = 0;
  std::string message;
};

// The oldest diagnostic record of a handle.
inline Error error_of(SQLHENV e, SQLHDBC c, SQLHSTMT s) {
  Error r;
  SQLCHAR state[6] = {0};
  SQLCHAR msg[1025] = {0};
  SQLSMALLINT len = 0;
  if (SQLError(e, c, s, state, &r.sqlcode, msg, sizeof msg, &len) != SQL_SUCCESS) return r;
  r.sqlstate = reinterpret_cast<char*>(state);
  r.message = reinterpret_cast<char*>(msg);
  return r;
}

inline const SQLCHAR* T(const char* s) { return reinterpret_cast<const SQLCHAR*>(s); }

// Column 1 of the next row of `s`, fetched into a 4-byte integer (with its
// indicator into *ind when given; the columns are unbound again); INT32_MIN
// when the fetch fails.
inline SQLINTEGER fetch_int(SQLHSTMT s, SQLLEN* ind = nullptr) {
  SQLINTEGER v = INT32_MIN;
  const bool ok = SQLBindCol(s, 1, SQL_C_LONG, &v, 4, ind) == SQL_SUCCESS && SQLFetch(s) == SQL_SUCCESS;
  if (!ok) ADD_FAILURE() << error_of(0, 0, s).message;
  SQLFreeStmt(s, SQL_UNBIND);
  return ok ? v : INT32_MIN;
}

// The cursors open in the data source on this connection, counted through
// `q` (freed here; the count may itself come through a cursor).
inline SQLINTEGER cursors_open(SQLHSTMT q) {
  SQLINTEGER n = -1;
  if (SQLExecDirect(q, T("SELECT count(*) FROM pg_cursors WHERE statement NOT LIKE '%pg_cursors%'"), SQL_NTS) ==
      SQL_SUCCESS)
    n = fetch_int(q);
  SQLFreeStmt(q, SQL_DROP);
  return n;
}

// Runs a one-parameter statement over a parameter array of `rows` values
// of `width` bytes on `s`: its row count, -1 on failure.
inline SQLLEN array_row_count(SQLHSTMT s, const char* sql, SQLULEN rows, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                              void* values, SQLLEN width, SQLLEN* ind) {
  SQLLEN count = -1;
  if (SQLPrepare(s, T(sql), SQL_NTS) != SQL_SUCCESS || SQLParamOptions(s, rows, nullptr) != SQL_SUCCESS ||
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, c_type, sql_type, static_cast<SQLULEN>(width), 0, values, width, ind) !=
          SQL_SUCCESS ||
      SQLExecute(s) != SQL_SUCCESS || SQLRowCount(s, &count) != SQL_SUCCESS) {
    ADD_FAILURE() << sql << ": " << error_of(0, 0, s).message;
    return -1;
  }
  return count;
}

class Db : public ::testing::Test {
 protected:
  SQLHENV env = 0;
  SQLHDBC conn = 0;

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    conn = open(alias());
    ASSERT_NE(conn, 0);
  }
  void TearDown() override {
    for (SQLHDBC c : opened_) {
      SQLTransact(env, c, SQL_ROLLBACK);
      SQLDisconnect(c);
      SQLFreeConnect(c);
    }
    if (env) SQLFreeEnv(env);
  }
  virtual const char* alias() const { return "kgrp"; }

  // A new connection, autocommit off; 0 on failure (the error in *err).
  SQLHDBC open(const char* dsn, const char* user = "kuser1", const std::string* password = nullptr,
               Error* err = nullptr) {
    SQLHDBC c = 0;
    if (SQLAllocConnect(env, &c) != SQL_SUCCESS) return 0;
    const std::string& pw = password ? *password : ksetest::pg_cluster().password;
    if (SQLConnect(c, reinterpret_cast<const SQLCHAR*>(dsn), SQL_NTS, reinterpret_cast<const SQLCHAR*>(user),
                   SQL_NTS, reinterpret_cast<const SQLCHAR*>(pw.c_str()), SQL_NTS) != SQL_SUCCESS) {
      if (err) *err = error_of(0, c, 0);
      SQLFreeConnect(c);
      return 0;
    }
    SQLSetConnectOption(c, SQL_AUTOCOMMIT, 0);
    opened_.push_back(c);
    return c;
  }

  SQLHSTMT stmt(SQLHDBC c = 0) {
    SQLHSTMT s = 0;
    EXPECT_EQ(SQLAllocStmt(c ? c : conn, &s), SQL_SUCCESS);
    return s;
  }
  // Runs a statement on a fresh handle; its return code (the error in *err).
  SQLRETURN exec(const std::string& sql, Error* err = nullptr, SQLHDBC c = 0) {
    SQLHSTMT s = stmt(c);
    SQLRETURN r = SQLExecDirect(s, reinterpret_cast<const SQLCHAR*>(sql.c_str()), SQL_NTS);
    if (r != SQL_SUCCESS && err) *err = error_of(0, 0, s);
    SQLFreeStmt(s, SQL_DROP);
    return r;
  }
  void must(const std::string& sql, SQLHDBC c = 0) {
    Error e;
    ASSERT_EQ(exec(sql, &e, c), SQL_SUCCESS) << sql << ": " << e.message;
  }
  void commit(SQLHDBC c = 0) { ASSERT_EQ(SQLTransact(env, c ? c : conn, SQL_COMMIT), SQL_SUCCESS); }
  // Makes `table` anew with `columns`, filled by `fill` (a query; none when
  // empty), committed.
  void fresh_table(const std::string& table, const std::string& columns, const std::string& fill = "") {
    must("DROP TABLE IF EXISTS " + table);
    must("CREATE TABLE " + table + " (" + columns + ")");
    if (!fill.empty()) must("INSERT INTO " + table + " " + fill);
    commit();
  }

 private:
  std::vector<SQLHDBC> opened_;
};

}  // namespace db2cli_test
