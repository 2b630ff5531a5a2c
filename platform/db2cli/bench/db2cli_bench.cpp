// The DB2 CLI stand-in against its peers on a cluster of its own: 1M rows
// fetched through db2cli (rowset 100), through a raw unixODBC SQLFetchScroll
// loop and by psql's \copy to /dev/null; a 100,000-row array insert against
// psql's \copy from.
#include "platform/db2cli/db2cli.h"

// unixODBC for the raw peer; its macros have the values of db2cli's names
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test/bench/kse_bench.h"

namespace {

// Set once in main before the benchmarks run. The shell commands take the cluster's env file from
// this folder, and BM_psql_copy_from writes its input file there.
std::string g_dir;
std::string g_password;
constexpr int kRows = 1000000;
constexpr int kInsertRows = 100000;
constexpr int kRowset = 100;

int sh(const std::string& cmd) { return system(cmd.c_str()); }

// The statement stands inside double quotes of a shell command, so the shell still processes
// backslashes in it, while single quotes pass through untouched. Because of the &&, a missing env
// file gives a non-zero status, just as a failing psql does.
std::string psql_cmd(const std::string& sql) {
  return ". " + g_dir + "/env && psql -X -q -U kuser1 -d kgrp -c \"" + sql + "\" >/dev/null";
}

// ---- db2cli

struct Db2 {
  db2cli::SQLHENV env = 0;
  db2cli::SQLHDBC conn = 0;
  Db2() {
    db2cli::SQLAllocEnv(&env);
    db2cli::SQLAllocConnect(env, &conn);
    if (db2cli::SQLConnect(conn, reinterpret_cast<const SQLCHAR*>("kgrp"), SQL_NTS,
                           reinterpret_cast<const SQLCHAR*>("kuser1"), SQL_NTS,
                           reinterpret_cast<const SQLCHAR*>(g_password.c_str()), SQL_NTS) != 0) {
      fprintf(stderr, "db2cli: cannot connect\n");
      exit(1);
    }
    // Option 102 is SQL_AUTOCOMMIT and 0 switches it off, so a unit of work lasts until the
    // SQLTransact at the end of each iteration.
    db2cli::SQLSetConnectOption(conn, 102, 0);
  }
  // The order matters: SQLDisconnect refuses while a unit of work is open, SQLFreeConnect while
  // the connection is open, and SQLFreeEnv while it still has connections. Type 1 is a rollback,
  // which ends whatever a benchmark left uncommitted.
  ~Db2() {
    db2cli::SQLTransact(env, conn, 1);
    db2cli::SQLDisconnect(conn);
    db2cli::SQLFreeConnect(conn);
    db2cli::SQLFreeEnv(env);
  }
};

void BM_db2cli_fetch(benchmark::State& state) {
  Db2 db;
  for (auto _ : state) {
    db2cli::SQLHSTMT s = 0;
    db2cli::SQLAllocStmt(db.conn, &s);
    // Option 9 is SQL_ROWSET_SIZE: one SQLExtendedFetch fills up to 100 elements of each bound
    // array, so the arrays below must hold at least kRowset rows.
    db2cli::SQLSetStmtOption(s, 9, kRowset);
    db2cli::SQLExecDirect(s, reinterpret_cast<const SQLCHAR*>("SELECT k, c FROM kgrp.bench_rows"), SQL_NTS);
    std::vector<int32_t> k(kRowset);
    // Column c is char(20) and comes back without a terminating zero, so row i occupies exactly
    // the 20 bytes from i * 20. The ODBC peer needs 21 bytes a row, because there the driver adds
    // a terminator.
    std::vector<char> c(kRowset * 20);
    std::vector<db2cli::SQLLEN> ind(kRowset), cind(kRowset);
    db2cli::SQLBindCol(s, 1, SQL_C_LONG, k.data(), 4, ind.data());
    db2cli::SQLBindCol(s, 2, SQL_C_CHAR, c.data(), 20, cind.data());
    db2cli::SQLULEN got = 0;
    // A million rows make 10,000 full rowsets, and the fetch after them returns SQL_NO_DATA_FOUND
    // (100), which ends the loop. An error ends it as well, so the total is what tells a complete
    // fetch from a broken one.
    int64_t total = 0;
    while (db2cli::SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &got, nullptr) == 0) total += static_cast<int64_t>(got);
    if (total != kRows) state.SkipWithError("db2cli fetched a wrong number of rows");
    db2cli::SQLFreeStmt(s, SQL_DROP);
    db2cli::SQLTransact(db.env, db.conn, 0);
  }
}

void BM_odbc_fetch(benchmark::State& state) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The version has to be declared before a connection handle can be allocated from the
  // environment.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("kgrp")), SQL_NTS,
             reinterpret_cast<SQLCHAR*>(const_cast<char*>("kuser1")), SQL_NTS,
             reinterpret_cast<SQLCHAR*>(g_password.data()), SQL_NTS);
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  for (auto _ : state) {
    SQLHSTMT s;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    SQLULEN got = 0;
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
    // The driver writes the row count of each fetch through this pointer, so got must outlive the
    // fetch loop.
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
    SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT k, c FROM kgrp.bench_rows")), SQL_NTS);
    std::vector<SQLINTEGER> k(kRowset);
    std::vector<char> c(kRowset * 21);
    std::vector<SQLLEN> ind(kRowset), cind(kRowset);
    SQLBindCol(s, 1, SQL_C_SLONG, k.data(), 4, ind.data());
    SQLBindCol(s, 2, SQL_C_CHAR, c.data(), 21, cind.data());
    int64_t total = 0;
    while (SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) total += static_cast<int64_t>(got);
    if (total != kRows) state.SkipWithError("ODBC fetched a wrong number of rows");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Ends the transaction that the select opened with autocommit off. ODBC refuses to disconnect
    // while one is still active.
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void BM_psql_copy_to(benchmark::State& state) {
  // Four backslashes in the source are two in the string, and the shell's double quotes reduce
  // them to the single one psql expects. Starting the shell and psql and connecting are part of
  // the measured time.
  for (auto _ : state)
    if (sh(psql_cmd("\\\\copy (SELECT k, c FROM kgrp.bench_rows) TO '/dev/null'")) != 0) state.SkipWithError("psql failed");
}

void BM_db2cli_array_insert(benchmark::State& state) {
  Db2 db;
  std::vector<int32_t> k(kInsertRows);
  // Each value is exactly 20 bytes of 'v' with no terminator between rows; the 20 in cind gives
  // the length of each.
  std::vector<char> c(kInsertRows * 20, 'v');
  std::vector<db2cli::SQLLEN> cind(kInsertRows, 20);
  for (int i = 0; i < kInsertRows; ++i) k[i] = i;
  for (auto _ : state) {
    state.PauseTiming();
    // psql truncates in a session of its own and needs an exclusive lock on the table. The
    // previous iteration must therefore have committed its insert, or this command would wait on a
    // lock that this very process holds.
    sh(psql_cmd("TRUNCATE kgrp.bench_ins"));
    state.ResumeTiming();
    db2cli::SQLHSTMT s = 0;
    db2cli::SQLAllocStmt(db.conn, &s);
    db2cli::SQLPrepare(s, reinterpret_cast<const SQLCHAR*>("INSERT INTO kgrp.bench_ins VALUES (?, ?)"), SQL_NTS);
    db2cli::SQLULEN counter = 0;
    // A single SQLExecute then covers all 100,000 rows, stepping 4 bytes through k and 20 through
    // c: row 3 reads k[3] and the bytes from c[60].
    db2cli::SQLParamOptions(s, kInsertRows, &counter);
    db2cli::SQLBindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 4, 0, k.data(), 4, nullptr);
    db2cli::SQLBindParameter(s, 2, 1, SQL_C_CHAR, SQL_CHAR, 20, 0, c.data(), 20, cind.data());
    if (db2cli::SQLExecute(s) != 0) state.SkipWithError("array insert failed");
    db2cli::SQLFreeStmt(s, SQL_DROP);
    db2cli::SQLTransact(db.env, db.conn, 0);
  }
}

void BM_psql_copy_from(benchmark::State& state) {
  // The file is written once, outside the timed loop, in COPY's default text format: a tab between
  // columns and one row a line.
  std::string file = g_dir + "/bench_ins.txt";
  FILE* f = fopen(file.c_str(), "w");
  for (int i = 0; i < kInsertRows; ++i) fprintf(f, "%d\t%s\n", i, std::string(20, 'v').c_str());
  fclose(f);
  for (auto _ : state) {
    state.PauseTiming();
    sh(psql_cmd("TRUNCATE kgrp.bench_ins"));
    state.ResumeTiming();
    if (sh(psql_cmd("\\\\copy kgrp.bench_ins FROM '" + file + "'")) != 0) state.SkipWithError("psql failed");
  }
}

// Much of the work happens in the server or in child processes, which this process's CPU time
// would miss, so wall time is measured. It also adds the "/real_time" suffix to the benchmark
// names, which the pairs in main must spell out.
BENCHMARK(BM_db2cli_fetch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_fetch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_to)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_db2cli_array_insert)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_from)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/kse-db2cli-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  std::string script = std::string(KSE_SOURCE_DIR) + "/scripts/pgcluster";
  if (sh(script + " start " + g_dir + " >/dev/null") != 0) {
    fprintf(stderr, "db2cli_bench: the cluster did not start\n");
    return 1;
  }
  FILE* pw = fopen((g_dir + "/password").c_str(), "r");
  char buf[128] = {0};
  if (!pw || !fgets(buf, sizeof buf, pw)) return 1;
  fclose(pw);
  // fgets keeps the line end, which would otherwise be sent as part of the password.
  g_password = buf;
  while (!g_password.empty() && g_password.back() == '\n') g_password.pop_back();
  // unixODBC looks up the data source kgrp through these variables, so they must be set before the
  // first connect, by either ODBC path.
  setenv("ODBCSYSINI", g_dir.c_str(), 1);
  setenv("ODBCINI", (g_dir + "/odbc.ini").c_str(), 1);
  // k runs from 1 to 1,000,000 and c is blank-padded to 20 characters. bench_ins starts empty and
  // is truncated before each insert run.
  sh(psql_cmd("CREATE TABLE kgrp.bench_rows AS SELECT g AS k, CAST('row ' || g AS char(20)) AS c FROM generate_series(1, " +
              std::to_string(kRows) + ") g; CREATE TABLE kgrp.bench_ins (k int, c char(20))"));
  ksebench::run_pairs(argc, argv,
                              {{"db2cli fetch 1M rows (rowset 100) / raw ODBC SQLFetchScroll", "BM_db2cli_fetch/real_time",
                                "BM_odbc_fetch/real_time", 1.0 / 0.9},
                               {"db2cli fetch 1M rows / psql \\copy to /dev/null", "BM_db2cli_fetch/real_time",
                                "BM_psql_copy_to/real_time", 0},
                               {"db2cli array insert 100k rows / psql \\copy from", "BM_db2cli_array_insert/real_time",
                                "BM_psql_copy_from/real_time", 0}});
  sh(script + " drop " + g_dir + " >/dev/null");
  sh("rm -rf " + g_dir);
  return 0;
}
