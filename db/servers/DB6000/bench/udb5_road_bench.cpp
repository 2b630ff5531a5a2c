// The SQL engine's road through udb5_drv against its peers, on a cluster of
// its own (scripts/pgcluster) with the sample installation's order lines
// (obord100, kgrp.tobord100000) loaded once with 1M rows. sqlrun runs the
// statements on two installations that differ only in their link to the
// driver: the driver program on a pipe, and the driver library in sqlrun's
// process (the in-process link). Every peer program is timed as a process.
// The driver fetches 100 rows per DBMS call (db2_array_fetch).
// - 1M rows through sqlrun over the pipe, with the driver's default buffer
//   and with BUFFER 1000 ROWS, against a raw unixODBC SQLFetch loop (one row
//   per call), psql's \copy to /dev/null and psql -At;
// - the same select with BUFFER 1000 ROWS (1,000 rows per Fetch packet) over
//   the in-process link against a raw SQLFetchScroll loop (rowset 100) and
//   psql's \copy;
// - a filtered, grouped query whose grouping goes to the DBMS, over the
//   in-process link, against psql -At running the same SQL.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test/bench/kse_bench.h"

#include <sql.h>
#include <sqlext.h>

namespace {

constexpr int kRows = 1000000;

std::string g_top;       // the benchmark's folder
std::string g_dir;       // the cluster's
std::string g_password;  // of every login
std::string g_env;       // ". <cluster>/env && " before a peer's command

const char kSelect[] = "SELECT orno, pono, cuno, item, qnty, amnt FROM obord100";
const char kPgSelect[] = "SELECT t_orno, t_pono, t_cuno, t_item, t_qnty, t_amnt FROM kgrp.tobord100000";
const char kGrouped[] = "SELECT cuno, COUNT(*), SUM(qnty) FROM obord100 WHERE qnty > 2 GROUP BY cuno ORDER BY cuno";
const char kPgGrouped[] =
    "SELECT t_cuno, COUNT(*), SUM(t_qnty) FROM kgrp.tobord100000 WHERE t_qnty > 2 GROUP BY t_cuno ORDER BY t_cuno";

int sh(const std::string& cmd) {
  const int status = system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string psql_cmd(const std::string& sql, const std::string& options = "-q") {
  return g_env + "psql -X " + options + " -v ON_ERROR_STOP=1 -U kelo -d kgrp -c \"" + sql + "\" >/dev/null";
}

// sqlrun on one of the installations ("pipe" or "inproc") with a statement
// file of the benchmark's folder; its rows go to /dev/null.
std::string sqlrun_cmd(const std::string& installation, const std::string& file) {
  const std::string root = g_top + "/" + installation;
  return g_env + "KSE=" + root + " KSE_TMP=" + root + "/tmp KSE_LOG=" + root + "/log KSE_BIN=" KSE_BINARY_DIR
         "/bin TZ=UTC " KSE_BINARY_DIR "/bin/sqlrun " + g_top + "/" + file + " >/dev/null 2>&1";
}

void write_file(const std::string& name, const std::string& text) { std::ofstream(g_top + "/" + name) << text << "\n"; }

void run_process(benchmark::State& state, const std::string& cmd) {
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError(("failed: " + cmd).c_str());
}

void BM_sqlrun_pipe_default(benchmark::State& state) { run_process(state, sqlrun_cmd("pipe", "select.sql")); }
void BM_sqlrun_pipe_buffer(benchmark::State& state) { run_process(state, sqlrun_cmd("pipe", "select_buffer.sql")); }
void BM_sqlrun_inproc_buffer(benchmark::State& state) {
  run_process(state, sqlrun_cmd("inproc", "select_buffer.sql"));
}
void BM_sqlrun_inproc_grouped(benchmark::State& state) { run_process(state, sqlrun_cmd("inproc", "grouped.sql")); }
void BM_psql_copy_to(benchmark::State& state) {
  run_process(state, psql_cmd("\\\\copy (" + std::string(kPgSelect) + ") TO '/dev/null'"));
}
void BM_psql_at_select(benchmark::State& state) { run_process(state, psql_cmd(kPgSelect, "-At")); }
void BM_psql_at_grouped(benchmark::State& state) { run_process(state, psql_cmd(kPgGrouped, "-At")); }

// The select on the driver's DSN with every column bound in its own C type;
// `rowset` rows per SQLFetchScroll, or SQLFetch row by row when 0.
void odbc_select(benchmark::State& state, int rowset) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("kgrp")), SQL_NTS,
                               reinterpret_cast<SQLCHAR*>(const_cast<char*>("kelo")), SQL_NTS,
                               reinterpret_cast<SQLCHAR*>(g_password.data()), SQL_NTS)))
    state.SkipWithError("ODBC: cannot connect");
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  const size_t n = rowset ? static_cast<size_t>(rowset) : 1;
  std::vector<SQLINTEGER> orno(n), pono(n), qnty(n);
  std::vector<char> cuno(n * 9), item(n * 9);
  std::vector<double> amnt(n);
  std::vector<SQLLEN> ind(n * 6);
  for (auto _ : state) {
    SQLHSTMT s;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    SQLULEN got = 0;
    if (rowset) {
      SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(rowset)), 0);
      SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
    }
    SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kPgSelect)), SQL_NTS);
    SQLBindCol(s, 1, SQL_C_SLONG, orno.data(), 4, &ind[0]);
    SQLBindCol(s, 2, SQL_C_SLONG, pono.data(), 4, &ind[n]);
    SQLBindCol(s, 3, SQL_C_CHAR, cuno.data(), 9, &ind[2 * n]);
    SQLBindCol(s, 4, SQL_C_CHAR, item.data(), 9, &ind[3 * n]);
    SQLBindCol(s, 5, SQL_C_SLONG, qnty.data(), 4, &ind[4 * n]);
    SQLBindCol(s, 6, SQL_C_DOUBLE, amnt.data(), 8, &ind[5 * n]);
    int64_t total = 0;
    if (rowset)
      while (SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) total += static_cast<int64_t>(got);
    else
      while (SQL_SUCCEEDED(SQLFetch(s))) ++total;
    if (total != kRows) state.SkipWithError("ODBC fetched a wrong number of rows");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}
void BM_odbc_fetch_rows(benchmark::State& state) { odbc_select(state, 0); }
void BM_odbc_fetch_scroll(benchmark::State& state) { odbc_select(state, 100); }

BENCHMARK(BM_sqlrun_pipe_default)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlrun_pipe_buffer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlrun_inproc_buffer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlrun_inproc_grouped)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_fetch_rows)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_fetch_scroll)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_to)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_at_select)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_at_grouped)->UseRealTime()->Unit(benchmark::kMillisecond);

// The cluster's client variables ("export NAME=value" lines of <dir>/env)
// into this process's environment, for the ODBC peer.
bool load_cluster_env() {
  std::ifstream in(g_dir + "/env");
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "export ") != 0) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
    any = true;
  }
  std::ifstream pw(g_dir + "/password");
  std::getline(pw, g_password);
  return any && !g_password.empty();
}

// The sample installation with its tables in udb5_drv, twice: "pipe" starts
// the driver program, "inproc" loads the driver library.
bool make_installations() {
  const std::string maker = "KSE_BUILD_DIR=" KSE_BINARY_DIR " " KSE_SOURCE_DIR "/scripts/sample-installation ";
  if (sh(g_env + maker + g_top + "/pipe udb5 >/dev/null") != 0) return false;
  // the layer's array fetch, 100 rows per DBMS call (the rowset of the
  // raw SQLFetchScroll peer)
  std::ofstream(g_top + "/pipe/lib/defaults/db_resource") << "db2_array_fetch:1\ndb2_max_array_size:100\n";
  if (sh("cp -a " + g_top + "/pipe " + g_top + "/inproc") != 0) return false;
  return sh("sed -i 's#^db2drv P .*#db2drv D " KSE_BINARY_DIR "/lib/udb5_drv.so#' " + g_top + "/inproc/lib/ipc_info") == 0;
}

// The order lines as the driver creates them (its column types, the unique
// index 1 on the key), 1M rows.
bool load_table() {
  return sh(psql_cmd("CREATE TABLE kgrp.tobord100000 (t_orno INTEGER NOT NULL, t_pono INTEGER NOT NULL, "
                     "t_cuno CHAR(8) NOT NULL, t_item CHAR(8) NOT NULL, t_qnty INTEGER NOT NULL, "
                     "t_amnt DOUBLE PRECISION NOT NULL); "
                     "INSERT INTO kgrp.tobord100000 SELECT g / 10, g % 10, 'C' || (g % 100), 'I' || (g % 37), g % 7, "
                     "g * 0.25 FROM generate_series(0, " +
                     std::to_string(kRows - 1) +
                     ") g; CREATE UNIQUE INDEX iobord100000_1a ON kgrp.tobord100000 (t_orno, t_pono); "
                     "ANALYZE kgrp.tobord100000")) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/kse-udb5-road-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_top = tmpl;
  g_dir = g_top + "/pg";
  g_env = ". " + g_dir + "/env && ";
  const std::string script = KSE_SOURCE_DIR "/scripts/pgcluster";
  int status = 1;
  if (sh(script + " start " + g_dir + " >/dev/null") != 0) {
    fprintf(stderr, "udb5_road_bench: the cluster did not start\n");
  } else if (!load_cluster_env() || !make_installations() || !load_table()) {
    fprintf(stderr, "udb5_road_bench: no cluster environment, installation or table\n");
  } else {
    write_file("select.sql", kSelect);
    write_file("select_buffer.sql", std::string(kSelect) + " HINT BUFFER 1000 ROWS");
    write_file("grouped.sql", kGrouped);
    ksebench::run_pairs(
        argc, argv,
        {{"sqlrun 1M rows, pipe, default buffer / raw ODBC SQLFetch", "BM_sqlrun_pipe_default/real_time",
          "BM_odbc_fetch_rows/real_time", 0},
         {"sqlrun 1M rows, pipe, BUFFER 1000 ROWS / raw ODBC SQLFetch", "BM_sqlrun_pipe_buffer/real_time",
          "BM_odbc_fetch_rows/real_time", 2.0},
         {"sqlrun 1M rows, pipe, default buffer / psql \\copy to /dev/null", "BM_sqlrun_pipe_default/real_time",
          "BM_psql_copy_to/real_time", 0},
         {"sqlrun 1M rows, pipe, BUFFER 1000 ROWS / psql \\copy to /dev/null", "BM_sqlrun_pipe_buffer/real_time",
          "BM_psql_copy_to/real_time", 0},
         {"sqlrun 1M rows, pipe, default buffer / psql -At", "BM_sqlrun_pipe_default/real_time",
          "BM_psql_at_select/real_time", 1.5},
         {"sqlrun 1M rows, in-process, 1000 rows per Fetch / raw ODBC SQLFetchScroll (rowset 100)",
          "BM_sqlrun_inproc_buffer/real_time", "BM_odbc_fetch_scroll/real_time", 2.0},
         {"sqlrun 1M rows, in-process, 1000 rows per Fetch / psql \\copy to /dev/null",
          "BM_sqlrun_inproc_buffer/real_time", "BM_psql_copy_to/real_time", 0},
         {"sqlrun grouped query pushed down, in-process / psql -At", "BM_sqlrun_inproc_grouped/real_time",
          "BM_psql_at_grouped/real_time", 1.25}});
    status = 0;
  }
  sh(script + " stop " + g_dir + " >/dev/null");
  sh("rm -rf " + g_top);
  return status;
}
