// The SQL Server ODBC stand-in against its peers on a cluster of its own:
// 1M rows through msqlodbc with autofetch (rowset 100), through a raw
// unixODBC SQLFetchScroll loop bound the same way and by psql's \copy to
// /dev/null; 10,000 texts prepared through the translation against raw
// SQLPrepare of the translated texts. It also prints how much the process
// grew reading 1M rows through a cursor kept over a commit.
#include "platform/msqlodbc/msqlodbc.h"

// unixODBC for the raw peer; its macros have the values of msqlodbc's names
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test/bench/kse_bench.h"

namespace {

// The cluster's folder and password, filled in by main before the first connection is made.
std::string g_dir;
std::string g_password;
constexpr int kRows = 1000000;
// So 1,000,000 rows arrive in 10,000 rowsets.
constexpr int kRowset = 100;
constexpr int kTexts = 10000;
const char* const kSelect = "SELECT k, c FROM bench_rows";

int sh(const std::string& cmd) { return system(cmd.c_str()); }

// The statement stands inside double quotes in a shell command, so the shell still interprets a
// double quote, dollar sign, backquote or backslash in it.
std::string psql_cmd(const std::string& sql) {
  return ". " + g_dir + "/env && psql -X -q -U mgrp -d mgrp -c \"" + sql + "\" >/dev/null";
}

// The number makes each of the 10,000 texts different, and the table hints, the + between strings
// and the OPTION clause give the translation work to do.
std::string text_of(int i) {
  return "SELECT x.k, x.c + 'x' FROM bench_rows x WITH ( UPDLOCK ROWLOCK  FASTFIRSTROW) WHERE x.k = " +
         std::to_string(i) + " OPTION (FAST 1) ";
}

struct Msql {
  msqlodbc::SQLHENV env = 0;
  msqlodbc::SQLHDBC conn = 0;
  Msql() {
    msqlodbc::SQLAllocHandle(SQL_HANDLE_ENV, 0, &env);
    msqlodbc::SQLAllocHandle(SQL_HANDLE_DBC, env, &conn);
    // The braces let the password hold characters such as a semicolon, which would otherwise end
    // the value.
    std::string s = "DSN=kmsql;UID=kuser1;PWD={" + g_password + "}";
    if (msqlodbc::SQLDriverConnect(conn, nullptr, reinterpret_cast<const SQLCHAR*>(s.c_str()), SQL_NTS, nullptr, 0,
                                   nullptr, 0) != 0 ||
        msqlodbc::SQLSetConnectAttr(conn, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>("mgrp"), SQL_NTS) != 0) {
      fprintf(stderr, "msqlodbc: cannot connect\n");
      exit(1);
    }
    msqlodbc::SQLSetConnectAttr(conn, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    // Lets a cursor outlive a commit, which read_all relies on when it is given commit_after.
    msqlodbc::SQLSetConnectAttr(conn, msqlodbc::SQL_COPT_SS_PRESERVE_CURSORS, reinterpret_cast<SQLPOINTER>(1), 0);
  }
  ~Msql() {
    // ODBC refuses to disconnect while a transaction is open, so it is ended first.
    msqlodbc::SQLEndTran(SQL_HANDLE_DBC, conn, SQL_ROLLBACK);
    msqlodbc::SQLDisconnect(conn);
    msqlodbc::SQLFreeHandle(SQL_HANDLE_DBC, conn);
    msqlodbc::SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

// Reads every row with autofetch; with `commit_after` rows read, commits in
// the middle (the cursor is kept over it). The rows read.
int64_t read_all(Msql& db, int64_t commit_after = -1) {
  msqlodbc::SQLHSTMT s = 0;
  msqlodbc::SQLAllocHandle(SQL_HANDLE_STMT, db.conn, &s);
  // Bound below as the rows-fetched counter: the library updates it with each rowset, and the loop
  // reads it after each.
  msqlodbc::SQLULEN got = 0;
  msqlodbc::SQLSetStmtAttr(s, msqlodbc::SQL_SOPT_SS_CURSOR_OPTIONS, reinterpret_cast<SQLPOINTER>(3), 0);
  msqlodbc::SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
  msqlodbc::SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
  msqlodbc::SQLPrepare(s, reinterpret_cast<const SQLCHAR*>(kSelect), SQL_NTS);
  std::vector<int32_t> k(kRowset);
  // 21 bytes a row hold the char(20) column and its terminator; row i starts at byte 21 * i.
  std::vector<char> c(kRowset * 21);
  std::vector<msqlodbc::SQLLEN> ind(kRowset), cind(kRowset);
  msqlodbc::SQLBindCol(s, 1, SQL_C_LONG, k.data(), 4, ind.data());
  msqlodbc::SQLBindCol(s, 2, SQL_C_CHAR, c.data(), 21, cind.data());
  int64_t total = 0;
  if (msqlodbc::SQLExecute(s) == 0) {
    // With autofetch the execute has already delivered the first rowset, so it is counted before
    // the first SQLFetch. Any non-zero return ends the loop, the end of the data and an error
    // alike; the caller's check of the total tells them apart.
    do {
      total += static_cast<int64_t>(got);
      // True for one rowset only. With commit_after 100,000 the total goes from 99,900 to 100,000
      // and the commit runs; at 100,100 the previous total is no longer below the limit. The
      // default of -1 turns it off.
      if (commit_after >= 0 && total >= commit_after && total - static_cast<int64_t>(got) < commit_after)
        msqlodbc::SQLEndTran(SQL_HANDLE_DBC, db.conn, SQL_COMMIT);
    } while (msqlodbc::SQLFetch(s) == 0);
  }
  msqlodbc::SQLFreeHandle(SQL_HANDLE_STMT, s);
  msqlodbc::SQLEndTran(SQL_HANDLE_DBC, db.conn, SQL_COMMIT);
  return total;
}

// The connection is made before the loop, so its cost is not timed.
void BM_msqlodbc_autofetch(benchmark::State& state) {
  Msql db;
  for (auto _ : state)
    if (read_all(db) != kRows) state.SkipWithError("msqlodbc fetched a wrong number of rows");
}

struct Raw {
  SQLHENV env;
  SQLHDBC dbc;
  Raw() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The version must be set before a connection handle is allocated, or the driver manager
    // rejects the allocation.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string s = "DSN=kmsql;Database=mgrp;UID=kuser1;PWD={" + g_password + "}";
    SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(s.data()), SQL_NTS, nullptr, 0, nullptr,
                     SQL_DRIVER_NOPROMPT);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  }
  ~Raw() {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

// Bound as the stand-in binds: the integer as an 8-byte number, the text as it is.
void BM_odbc_fetch(benchmark::State& state) {
  Raw db;
  for (auto _ : state) {
    SQLHSTMT s;
    SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &s);
    SQLULEN got = 0;
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
    SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kSelect)), SQL_NTS);
    // Binding after SQLExecDirect is early enough here, because rows arrive only with
    // SQLFetchScroll.
    std::vector<int64_t> k(kRowset);
    std::vector<char> c(kRowset * 21);
    std::vector<SQLLEN> ind(kRowset), cind(kRowset);
    SQLBindCol(s, 1, SQL_C_SBIGINT, k.data(), 8, ind.data());
    SQLBindCol(s, 2, SQL_C_CHAR, c.data(), 21, cind.data());
    int64_t total = 0;
    while (SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) total += static_cast<int64_t>(got);
    if (total != kRows) state.SkipWithError("ODBC fetched a wrong number of rows");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLEndTran(SQL_HANDLE_DBC, db.dbc, SQL_COMMIT);
  }
}

void BM_psql_copy_to(benchmark::State& state) {
  // The four backslashes are two in the string, and the shell's double quotes reduce these to the
  // one that psql needs.
  for (auto _ : state)
    if (sh(psql_cmd(std::string("\\\\copy (") + kSelect + ") TO '/dev/null'")) != 0) state.SkipWithError("psql failed");
}

void BM_msqlodbc_prepare(benchmark::State& state) {
  Msql db;
  msqlodbc::SQLHSTMT s = 0;
  msqlodbc::SQLAllocHandle(SQL_HANDLE_STMT, db.conn, &s);
  for (auto _ : state)
    for (int i = 0; i < kTexts; ++i) {
      std::string t = text_of(i);
      if (msqlodbc::SQLPrepare(s, reinterpret_cast<const SQLCHAR*>(t.c_str()), SQL_NTS) != 0)
        state.SkipWithError("prepare failed");
    }
  msqlodbc::SQLFreeHandle(SQL_HANDLE_STMT, s);
}

void BM_odbc_prepare(benchmark::State& state) {
  Raw db;
  std::vector<std::string> texts;
  // Translated before the timed loop, so this side measures SQLPrepare alone, while
  // BM_msqlodbc_prepare pays for the translation in each call.
  for (int i = 0; i < kTexts; ++i) texts.push_back(msqlodbc::translate_sql(text_of(i)));
  SQLHSTMT s;
  SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &s);
  for (auto _ : state)
    for (std::string& t : texts)
      if (!SQL_SUCCEEDED(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS))) state.SkipWithError("prepare failed");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Wall time is used because much of the work is done in other processes, the server and psql.
// UseRealTime also adds "/real_time" to the names, and the pairs in main must spell them that way.
BENCHMARK(BM_msqlodbc_autofetch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_fetch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_to)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_msqlodbc_prepare)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_prepare)->UseRealTime()->Unit(benchmark::kMillisecond);

// The process's peak resident size in kB (VmHWM).
long peak_kb() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  // For "VmHWM:   5120 kB" strtol skips the blanks and stops before the unit, giving 5120. The
  // result stays -1 when there is no such line.
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, nullptr, 10);
  fclose(f);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/kse-msqlodbc-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  std::string script = std::string(KSE_SOURCE_DIR) + "/scripts/pgcluster";
  if (sh(script + " start " + g_dir + " >/dev/null") != 0) {
    fprintf(stderr, "msqlodbc_bench: the cluster did not start\n");
    return 1;
  }
  FILE* pw = fopen((g_dir + "/password").c_str(), "r");
  char buf[128] = {0};
  if (!pw || !fgets(buf, sizeof buf, pw)) return 1;
  fclose(pw);
  // The line end is then stripped, as it would otherwise become part of the password in the
  // connection strings.
  g_password = buf;
  while (!g_password.empty() && g_password.back() == '\n') g_password.pop_back();
  // unixODBC finds its driver and DSN files through these two variables, so they are set before
  // the first connection.
  setenv("ODBCSYSINI", g_dir.c_str(), 1);
  setenv("ODBCINI", (g_dir + "/odbc.ini").c_str(), 1);
  // The cast to char(20) pads each text with blanks to its full width, so all rows have equal
  // length.
  sh(psql_cmd("CREATE TABLE dbo.bench_rows AS SELECT g AS k, CAST('row ' || g AS char(20)) AS c FROM "
              "generate_series(1, " + std::to_string(kRows) + ") g"));
  {
    // a cursor kept over a commit: the stand-in holds one rowset, never the result
    Msql db;
    // The peak never falls, so this runs before the benchmarks; memory they had used would hide
    // any growth here.
    long before = peak_kb();
    int64_t rows = read_all(db, kRows / 10);
    long after = peak_kb();
    printf("1M rows through a cursor kept over a commit: %lld rows, peak resident size grew %ld kB\n",
           static_cast<long long>(rows), after - before);
  }
  ksebench::run_pairs(argc, argv,
                      {{"msqlodbc autofetch 1M rows (rowset 100) / raw ODBC SQLFetchScroll",
                        "BM_msqlodbc_autofetch/real_time", "BM_odbc_fetch/real_time", 1.0 / 0.9},
                       {"msqlodbc autofetch 1M rows / psql \\copy to /dev/null", "BM_msqlodbc_autofetch/real_time",
                        "BM_psql_copy_to/real_time", 0},
                       {"msqlodbc 10,000 prepares through the translation / raw SQLPrepare of the translated texts",
                        "BM_msqlodbc_prepare/real_time", "BM_odbc_prepare/real_time", 0}});
  // The cluster is dropped while its folder still exists, since the script is given that folder.
  sh(script + " drop " + g_dir + " >/dev/null");
  sh("rm -rf " + g_dir);
  return 0;
}
