// The bulk-data operations against psql on a cluster of their own: the
// export of a database of one 1M-row table into native files against
// psql's \copy to a binary file, and its load against psql's \copy from
// that file (the table emptied outside the timing on both sides).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/servers/MSQL/adm/sqs7adm.h"
#include "db/servers/MSQL/adm/sqs7adm_bulk.h"
#include "test/bench/kse_bench.h"

namespace {

// Directory of the whole run, set by main before any benchmark starts. The cluster, its env file
// and psql.dat all live below it, so removing it cleans up everything.
std::string g_dir;
// BM_export writes its files here and BM_import reads them back, so the export has to run first;
// psql.dat ties the two psql benchmarks together in the same way.
std::string g_data;
constexpr int kRows = 1000000;
constexpr char kDatabase[] = "bulkbench";

int sh(const std::string& cmd) { return system(cmd.c_str()); }

// Each command gets a new shell, so env is sourced every time. The SQL stands in double quotes and
// must contain none itself.
std::string psql_cmd(const std::string& sql) {
  return ". " + g_dir + "/env && psql -X -q -U postgres -d " + kDatabase + " -c \"" + sql + "\" >/dev/null";
}

void empty_table(benchmark::State& state) {
  // \copy appends, so without this each round would load into a table a million rows larger.
  state.PauseTiming();
  if (sh(psql_cmd("TRUNCATE dbo.bench_rows")) != 0) state.SkipWithError("psql failed");
  state.ResumeTiming();
}

void BM_export(benchmark::State& state) {
  for (auto _ : state)
    if (ExportDatabaseTables(kDatabase, g_data.c_str()) != 0) state.SkipWithError("the export failed");
}

void BM_psql_copy_to(benchmark::State& state) {
  // Four backslashes in the source are two in the string, and the shell's double quotes reduce
  // them to the one that psql needs.
  for (auto _ : state)
    if (sh(psql_cmd("\\\\copy dbo.bench_rows TO '" + g_dir + "/psql.dat' (FORMAT binary)")) != 0)
      state.SkipWithError("psql failed");
}

void BM_import(benchmark::State& state) {
  for (auto _ : state) {
    empty_table(state);
    if (ImportDatabaseTables(kDatabase, g_data.c_str()) != 0) state.SkipWithError("the load failed");
  }
}

void BM_psql_copy_from(benchmark::State& state) {
  for (auto _ : state) {
    empty_table(state);
    if (sh(psql_cmd("\\\\copy dbo.bench_rows FROM '" + g_dir + "/psql.dat' (FORMAT binary)")) != 0)
      state.SkipWithError("psql failed");
  }
}

// Most of the work happens in other processes, which this process's CPU time would miss.
// UseRealTime also adds the "/real_time" that main's pairs look up.
BENCHMARK(BM_export)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_to)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_from)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/kse-sqs7adm-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  g_data = g_dir + "/data";
  std::string script = std::string(KSE_SOURCE_DIR) + "/scripts/pgcluster";
  if (sh(script + " start " + g_dir + " >/dev/null") != 0 || sh("mkdir -p " + g_data) != 0) {
    fprintf(stderr, "sqs7adm_bulk_bench: the cluster did not start\n");
    return 1;
  }
  FILE* pw = fopen((g_dir + "/password").c_str(), "r");
  char buf[128] = {0};
  if (!pw || !fgets(buf, sizeof buf, pw)) return 1;
  fclose(pw);
  std::string password = buf;
  while (!password.empty() && password.back() == '\n') password.pop_back();
  // Set before ConnectServer, so that the driver manager reads this cluster's odbc.ini.
  setenv("ODBCSYSINI", g_dir.c_str(), 1);
  setenv("ODBCINI", (g_dir + "/odbc.ini").c_str(), 1);
  // Goes through the postgres database, because psql_cmd connects to the one being created here.
  sh(". " + g_dir + "/env && psql -X -q -U postgres -d postgres -c 'CREATE DATABASE " + kDatabase + "' >/dev/null");
  // Row 7, for example, holds 7, 'row 7', 1.0 and a time seven seconds after the start.
  sh(psql_cmd("CREATE SCHEMA dbo; CREATE TABLE dbo.bench_rows AS SELECT g AS k, CAST('row ' || g AS varchar(20)) AS "
              "v, g / 7.0::float8 AS f, timestamp '2024-01-01' + g * interval '1 second' AS t FROM generate_series(1, " +
              std::to_string(kRows) + ") g"));
  // From here on a failure sets rc instead of returning, so the cluster is still dropped and its
  // directory removed.
  int rc = 0;
  if (SetAdmDataRoot(g_dir.c_str()) != 0 || ConnectServer("(local)", "sa", password.c_str()) != 0) {
    fprintf(stderr, "sqs7adm_bulk_bench: no connection\n");
    rc = 1;
  } else {
    ksebench::run_pairs(argc, argv,
                        {{"sqs7adm export of 1M rows / psql \\copy to a binary file", "BM_export/real_time",
                          "BM_psql_copy_to/real_time", 2.0},
                         {"sqs7adm load of 1M rows / psql \\copy from a binary file", "BM_import/real_time",
                          "BM_psql_copy_from/real_time", 2.0}});
    DisconnectServer();
  }
  sh(script + " drop " + g_dir + " >/dev/null");
  sh("rm -rf " + g_dir);
  return rc;
}
