// The SQL engine's road through udb5_drv against its peers, on a cluster of
// its own (scripts/pgcluster) with the sample installation's order lines
// (obord100, kgrp.tobord100000) loaded once with 1M rows. sqlrun runs the
// statements on two installations that differ only in their link to the
// driver: the driver program on a pipe, and the driver library in sqlrun's
// process (the in-process link). Every peer program is timed as a process.
// The driver fetches 100 rows per DBMS call (db2_array_fetch).
// - 1M rows through sqlrun over the pipe, with sqlrun's default of 1,000
//   rows per Fetch packet (the driver reading the next packet while sqlrun
//   prints, and with SQL_READ_AHEAD=0 only on request), with the client's
//   rds_full (5, sqlrun -r 0) and with BUFFER 1000 ROWS, against a raw
//   unixODBC SQLFetch loop (one row per call), psql's \copy to /dev/null
//   and psql -At;
// - the same select with BUFFER 1000 ROWS (1,000 rows per Fetch packet) over
//   the in-process link against a raw SQLFetchScroll loop (rowset 100) and
//   psql's \copy;
// - a filtered, grouped query whose grouping goes to the DBMS, over the
//   in-process link, against psql -At running the same SQL, and against
//   psql running it as the driver does, through a cursor (the DSN's
//   UseDeclareFetch): PostgreSQL plans a cursor's query without parallel
//   workers, which the plain psql query has;
// - what the platform costs: a raw SQLFetchScroll loop (rowset 100) with
//   the columns bound as the driver binds them, against psql -At, and
//   sqlrun against that loop.
// Before the timing, sqlrun, psql -At and that loop must read the same rows
// (their count and a checksum).
#include <string>

#include "db/servers/DB6000/bench/udb5_bench_cluster.h"
#include "test/bench/kse_bench.h"

namespace {

using udb5bench::sh;

constexpr int kRows = 1000000;
udb5bench::Cluster* g_cluster = nullptr;

const char kSelect[] = "SELECT orno, pono, cuno, item, qnty, amnt FROM obord100";
const char kPgSelect[] = "SELECT t_orno, t_pono, t_cuno, t_item, t_qnty, t_amnt FROM kgrp.tobord100000";
const char kGrouped[] = "SELECT cuno, COUNT(*), SUM(qnty) FROM obord100 WHERE qnty > 2 GROUP BY cuno ORDER BY cuno";
const char kPgGrouped[] =
    "SELECT t_cuno, COUNT(*), SUM(t_qnty) FROM kgrp.tobord100000 WHERE t_qnty > 2 GROUP BY t_cuno ORDER BY t_cuno";

// sqlrun on one of the installations ("pipe" or "inproc") with a statement
// file of the benchmark's folder; its rows go to `out`; `env` adds to its
// environment ("NAME=value ").
std::string sqlrun_cmd(const std::string& installation, const std::string& file, const std::string& options = "",
                       const std::string& out = "/dev/null", const std::string& env = "") {
  const std::string root = g_cluster->top() + "/" + installation;
  return g_cluster->with_env(env + "KSE=" + root + " KSE_TMP=" + root + "/tmp KSE_LOG=" + root + "/log KSE_BIN=" KSE_BINARY_DIR
         "/bin TZ=UTC " KSE_BINARY_DIR "/bin/sqlrun " + options + g_cluster->top() + "/" + file + " >" + out + " 2>/dev/null");
}

void write_file(const std::string& name, const std::string& text) {
  std::ofstream(g_cluster->top() + "/" + name) << text << "\n";
}

void run_process(benchmark::State& state, const std::string& cmd) {
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError(("failed: " + cmd).c_str());
}

void BM_sqlrun_pipe_default(benchmark::State& state) { run_process(state, sqlrun_cmd("pipe", "select.sql")); }
// The driver program reading the DBMS only while it serves a Fetch, as
// before sqlrun had it read ahead.
void BM_sqlrun_pipe_on_request(benchmark::State& state) {
  run_process(state, sqlrun_cmd("pipe", "select.sql", "", "/dev/null", "SQL_READ_AHEAD=0 "));
}
void BM_sqlrun_pipe_rds_full(benchmark::State& state) { run_process(state, sqlrun_cmd("pipe", "select.sql", "-r 0 ")); }
void BM_sqlrun_pipe_buffer(benchmark::State& state) { run_process(state, sqlrun_cmd("pipe", "select_buffer.sql")); }
void BM_sqlrun_inproc_buffer(benchmark::State& state) {
  run_process(state, sqlrun_cmd("inproc", "select_buffer.sql"));
}
void BM_sqlrun_inproc_grouped(benchmark::State& state) { run_process(state, sqlrun_cmd("inproc", "grouped.sql")); }
void BM_psql_copy_to(benchmark::State& state) {
  run_process(state, g_cluster->psql("\\\\copy (" + std::string(kPgSelect) + ") TO '/dev/null'"));
}
void BM_psql_at_select(benchmark::State& state) { run_process(state, g_cluster->psql(kPgSelect, "-At")); }
void BM_psql_at_grouped(benchmark::State& state) { run_process(state, g_cluster->psql(kPgGrouped, "-At")); }
void BM_psql_cursor_grouped(benchmark::State& state) {
  run_process(state, g_cluster->psql("BEGIN; DECLARE c CURSOR FOR " + std::string(kPgGrouped) + "; FETCH ALL FROM c; COMMIT",
                                     "-At"));
}

void odbc_select(benchmark::State& state, int rowset) {
  udb5bench::Odbc db(*g_cluster);
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  for (auto _ : state)
    if (udb5bench::odbc_order_lines(db, kPgSelect, rowset) != kRows)
      state.SkipWithError("ODBC fetched a wrong number of rows");
}
void BM_odbc_fetch_rows(benchmark::State& state) { odbc_select(state, 0); }
void BM_odbc_fetch_scroll(benchmark::State& state) { odbc_select(state, 100); }
// What the platform costs the driver: the same rows through psqlodbc with
// the columns bound as the driver's CLI stand-in binds them.
void BM_odbc_driver_bindings(benchmark::State& state) {
  udb5bench::Odbc db(*g_cluster);
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  for (auto _ : state)
    if (udb5bench::odbc_rows_as_driver(db, kPgSelect, 100) != kRows)
      state.SkipWithError("ODBC fetched a wrong number of rows");
}

BENCHMARK(BM_sqlrun_pipe_default)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlrun_pipe_on_request)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlrun_pipe_rds_full)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlrun_pipe_buffer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlrun_inproc_buffer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlrun_inproc_grouped)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_fetch_rows)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_fetch_scroll)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_driver_bindings)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_to)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_at_select)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_at_grouped)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_cursor_grouped)->UseRealTime()->Unit(benchmark::kMillisecond);

// The sample installation twice: "pipe" starts the driver program,
// "inproc" loads the driver library.
bool make_installations() {
  const std::string top = g_cluster->top();
  return udb5bench::make_udb5_installation(*g_cluster, top + "/pipe") && sh("cp -a " + top + "/pipe " + top + "/inproc") == 0 &&
         sh("sed -i 's#^db2drv P .*#db2drv D " KSE_BINARY_DIR "/lib/udb5_drv.so#' " + top + "/inproc/lib/ipc_info") == 0;
}

// Whether sqlrun, psql -At and the raw loop read the same rows (count and
// checksum), before anything is timed.
bool same_rows() {
  const std::string top = g_cluster->top();
  if (sh(sqlrun_cmd("pipe", "select.sql", "", top + "/sqlrun.out")) != 0 ||
      sh(g_cluster->with_env("psql -X -At -U kelo -d kgrp -c \"" + std::string(kPgSelect) + "\" >" + top + "/psql.out")) !=
          0)
    return false;
  const udb5bench::RowSum ours = udb5bench::file_rows(top + "/sqlrun.out", '|');
  const udb5bench::RowSum psql = udb5bench::file_rows(top + "/psql.out", '|');
  udb5bench::RowSum odbc;
  udb5bench::Odbc db(*g_cluster);
  udb5bench::odbc_rows_as_driver(db, kPgSelect, 100, 0, &odbc);
  sh("rm -f " + top + "/sqlrun.out " + top + "/psql.out");
  printf("rows read: sqlrun %s; psql -At %s; raw ODBC %s\n", ours.str().c_str(), psql.str().c_str(), odbc.str().c_str());
  return ours.rows == kRows && ours == psql && ours == odbc;
}

}  // namespace

int main(int argc, char** argv) {
  ksebench::answer_help(argc, argv);
  udb5bench::Cluster cluster("udb5-road-bench");
  g_cluster = &cluster;
  if (!cluster.ok() || !make_installations() || !udb5bench::load_order_lines(cluster, kRows)) {
    fprintf(stderr, "udb5_road_bench: no cluster, installation or table\n");
    return 1;
  }
  write_file("select.sql", kSelect);
  write_file("select_buffer.sql", std::string(kSelect) + " HINT BUFFER 1000 ROWS");
  write_file("grouped.sql", kGrouped);
  if (!same_rows()) {
    fprintf(stderr, "udb5_road_bench: the programs did not read the same rows\n");
    return 1;
  }
  ksebench::run_pairs(
      argc, argv,
      {{"sqlrun 1M rows, pipe, default 1000 rows per Fetch / raw ODBC SQLFetch", "BM_sqlrun_pipe_default/real_time",
        "BM_odbc_fetch_rows/real_time", 0},
       {"sqlrun 1M rows, pipe, BUFFER 1000 ROWS / raw ODBC SQLFetch", "BM_sqlrun_pipe_buffer/real_time",
        "BM_odbc_fetch_rows/real_time", 2.0},
       {"sqlrun 1M rows, pipe, default 1000 rows per Fetch / psql \\copy to /dev/null", "BM_sqlrun_pipe_default/real_time",
        "BM_psql_copy_to/real_time", 0},
       {"sqlrun 1M rows, pipe, BUFFER 1000 ROWS / psql \\copy to /dev/null", "BM_sqlrun_pipe_buffer/real_time",
        "BM_psql_copy_to/real_time", 0},
       {"sqlrun 1M rows, pipe, default 1000 rows per Fetch / psql -At", "BM_sqlrun_pipe_default/real_time",
        "BM_psql_at_select/real_time", 1.5},
       {"sqlrun 1M rows, pipe, the driver reading only on request (SQL_READ_AHEAD=0) / psql -At",
        "BM_sqlrun_pipe_on_request/real_time", "BM_psql_at_select/real_time", 0},
       {"sqlrun 1M rows, pipe, default / the same, the driver reading only on request", "BM_sqlrun_pipe_default/real_time",
        "BM_sqlrun_pipe_on_request/real_time", 0},
       {"raw ODBC SQLFetchScroll (rowset 100, the driver's bindings) / psql -At", "BM_odbc_driver_bindings/real_time",
        "BM_psql_at_select/real_time", 0},
       {"sqlrun 1M rows, pipe, default 1000 rows per Fetch / raw ODBC SQLFetchScroll (rowset 100, the driver's bindings)",
        "BM_sqlrun_pipe_default/real_time", "BM_odbc_driver_bindings/real_time", 0},
       {"sqlrun 1M rows, pipe, -r 0 (rds_full, 5 rows per Fetch) / psql -At", "BM_sqlrun_pipe_rds_full/real_time",
        "BM_psql_at_select/real_time", 0},
       {"sqlrun 1M rows, in-process, 1000 rows per Fetch / raw ODBC SQLFetchScroll (rowset 100)",
        "BM_sqlrun_inproc_buffer/real_time", "BM_odbc_fetch_scroll/real_time", 2.0},
       {"sqlrun 1M rows, in-process, 1000 rows per Fetch / psql \\copy to /dev/null",
        "BM_sqlrun_inproc_buffer/real_time", "BM_psql_copy_to/real_time", 0},
       {"sqlrun grouped query pushed down, in-process / psql -At", "BM_sqlrun_inproc_grouped/real_time",
        "BM_psql_at_grouped/real_time", 1.25},
       {"sqlrun grouped query pushed down, in-process / psql -At through a cursor", "BM_sqlrun_inproc_grouped/real_time",
        "BM_psql_cursor_grouped/real_time", 1.25}});
  return 0;
}
