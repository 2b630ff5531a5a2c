// The SQL Server layer's cursor slots against their peers, on a cluster of
// its own (scripts/pgcluster) with one 1M-row table of the group's database
// "mgrp", made by the layer's table action and loaded once:
// - 1M rows selected through the framework's statement (autofetch, array
//   fetch of 100 rows per fetch) against a raw unixODBC SQLFetchScroll loop
//   (rowset 100) and psql's \copy to /dev/null;
// - 20,000 reads by key through one statement whose handle waits on the
//   break list between its executions, against pgbench (-M prepared, one
//   client) running the same select by key;
// - a 100,000-row array insert (100 rows a parameter set) against psql's
//   \copy from.
// The layer runs inside this program as in sqs7_drv: the framework's hooks,
// the layer's resources, a session logged on from the users file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_setup.h"
#include "db/servers/MSQL/msql_table.h"
#include "db/servers/common/dbms_values.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/bench/kse_bench.h"
// after the layer's ODBC header (unixODBC)
#include "db/servers/DB6000/bench/udb5_bench_cluster.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kInsertRows = 100000;
constexpr int kKeyReads = 20000;
constexpr int kArray = 100;
constexpr int kTextSize = udb5bench::kSlotText;

using udb5bench::sh;

udb5bench::Cluster* g_cluster = nullptr;

// The benchmark's tables (company 1, k and a string c).
struct Table : udb5bench::SlotTable {
  Table(DbsSession* session, const char* name) : SlotTable(session, name, msql_column_db_type) {}
};

DbsSession* g_session = nullptr;
Table* g_rows = nullptr;  // dbo.tbrw001, 1M rows
Table* g_ins = nullptr;   // dbo.tbri001, the array insert's

void commit() { msql_exec_session(g_session, 1); }

// ---- the SQL Server layer

void BM_msql_scan(benchmark::State& state) {
  for (auto _ : state) {
    DbsStmt* scan = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_ALL_OUTPUTS, nullptr, 0, nullptr, 0);
    char row[Table::kRowSize];
    int64_t n = 0;
    if (dbs_stmt_open(&g_rows->table, scan) == 0 && dbs_stmt_exec(scan, nullptr, nullptr, 0) == 0)
      while (dbs_stmt_fetch(scan, row) == 0) ++n;
    dbs_stmt_close(scan);
    dbs_stmt_free(scan);
    commit();
    if (n != kRows) state.SkipWithError("the SQL Server layer fetched a wrong number of rows");
  }
}

// Reads by key as the framework makes them: each read executes, fetches
// its row and breaks the cursor, whose prepared handle waits on the break
// list for the next execute.
void BM_msql_key_reads(benchmark::State& state) {
  dbs_column* key = &g_rows->cols[0];
  DbsStmt* sel = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_KEYS | DBS_SF_ALL_OUTPUTS, &key, 1, nullptr, 0);
  if (dbs_stmt_open(&g_rows->table, sel) != 0) state.SkipWithError("open failed");
  uint32_t seed = 12345;
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < kKeyReads; ++i) {
      seed = seed * 1103515245u + 12345u;
      char k[4], row[Table::kRowSize];
      dbms_put_be32(k, static_cast<int32_t>(seed % kRows) + 1);
      if (dbs_stmt_exec(sel, k, nullptr, 0) == 0 && dbs_stmt_fetch(sel, row) == 0) ++found;
      dbs_stmt_break(sel);
    }
    commit();
    if (found != kKeyReads) state.SkipWithError("a read by key found no row");
  }
  dbs_stmt_close(sel);
  dbs_stmt_free(sel);
}

void BM_msql_array_insert(benchmark::State& state) {
  std::vector<char> rows(static_cast<size_t>(kInsertRows) * Table::kRowSize, ' ');
  for (int i = 0; i < kInsertRows; ++i) {
    char* r = rows.data() + static_cast<size_t>(i) * Table::kRowSize;
    dbms_put_be32(r, i + 1);
    std::memcpy(r + 4, "row", 3);
  }
  for (auto _ : state) {
    state.PauseTiming();
    int32_t none = 0;
    msql_exec_table(&g_ins->cursor, DBS_T_CLEAR_TABLE, &none);
    commit();
    state.ResumeTiming();
    DbsStmt* ins = dbs_stmt_new(DBS_STMT_INSERT, DBS_SF_ALL_VALUES, nullptr, 0, nullptr, 0);
    bool ok = dbs_stmt_open(&g_ins->table, ins) == 0;
    for (int i = 0; ok && i < kInsertRows; ++i)
      ok = dbs_stmt_exec(ins, nullptr, rows.data() + static_cast<size_t>(i) * Table::kRowSize, DBS_EXEC_DEFER) == 0;
    ok = ok && dbs_stmt_exec(ins, nullptr, nullptr, DBS_EXEC_FLUSH_ONLY) == 0;  // what is left in the buffer
    dbs_stmt_close(ins);
    dbs_stmt_free(ins);
    commit();
    if (!ok) state.SkipWithError("the array insert failed");
  }
}

// ---- raw unixODBC and the cluster's programs

void BM_odbc_fetch(benchmark::State& state) {
  udb5bench::Odbc db(*g_cluster, "mgrp");
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  for (auto _ : state)
    if (udb5bench::odbc_rows_as_driver(db, "SELECT t_k, t_c FROM dbo.tbrw001", kArray) != kRows)
      state.SkipWithError("ODBC fetched a wrong number of rows");
}

void BM_psql_copy_to(benchmark::State& state) {
  for (auto _ : state)
    if (sh(g_cluster->psql("\\\\copy (SELECT t_k, t_c FROM dbo.tbrw001) TO '/dev/null'", "-q", "mgrp")) != 0)
      state.SkipWithError("psql failed");
}

// pgbench's select-only transaction (-S: one read by a random key) on the
// same table, prepared, one client.
void BM_pgbench_key_reads(benchmark::State& state) {
  const std::string cmd = udb5bench::pgbench_key_reads(*g_cluster, "dbo.tbrw001", kRows, kKeyReads, "mgrp", "mgrp");
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError("pgbench failed");
}

void BM_psql_copy_from(benchmark::State& state) {
  const std::string file = udb5bench::slot_rows_file(*g_cluster, kInsertRows);
  for (auto _ : state) {
    state.PauseTiming();
    sh(g_cluster->psql("TRUNCATE dbo.tbri001", "-q", "mgrp"));
    state.ResumeTiming();
    if (sh(g_cluster->psql("\\\\copy dbo.tbri001 FROM '" + file + "'", "-q", "mgrp")) != 0)
      state.SkipWithError("psql failed");
  }
}

BENCHMARK(BM_msql_scan)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_fetch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_to)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_msql_key_reads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pgbench_key_reads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_msql_array_insert)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_from)->UseRealTime()->Unit(benchmark::kMillisecond);

// An installation below the cluster's folder with the layer's users and
// groups files (the stored empty password: the logins take the cluster's
// password from its pgpass file) and the DSN.
bool make_installation(const std::string& root) {
  if (sh("mkdir -p " + root + "/lib/msql " + root + "/lib/defaults " + root + "/log " + root + "/tmp") != 0) return false;
  char pw[40] = {0};
  if (kelo_encrypt_seeded("", pw, 5) != 0) return false;
  {
    std::ofstream users(root + "/lib/msql/msql_users");
    users << "kelo:kuser1:" << pw << ":mgrp\n";
    std::ofstream groups(root + "/lib/msql/msql_groups");
    groups << "mgrp:" << pw << "\n";
    std::ofstream(root + "/lib/msql/msql_storage_param");
    std::ofstream(root + "/lib/msql/msql_driver_param");
  }
  sh("chmod 600 " + root + "/lib/msql/msql_users " + root + "/lib/msql/msql_groups");
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  setenv("MSQL_ARRAY_FETCH", "1", 1);
  setenv("MSQL_ARRAY_INSERT", "1", 1);
  set_kse(root.c_str());
  return true;
}

// The layer started as the driver program starts it, attached, with one
// session and the two tables (made by the layer's table action).
bool start_layer() {
  dbs_server = &static_server;
  dbs_register_resources();
  static_server.max_sessions = 0;
  dbs_layer_init(&static_server);
  for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
           {"msql_dsn", "kmsql"}, {"msql_max_arrsz", std::to_string(kArray)}})
    if (al_setres_by_name(name, value.c_str(), 1) != 0) return false;
  if (msql_attach_server(&static_server) != 0) return false;
  g_session = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
  g_session->server = &static_server;
  g_session->id = 1;
  std::snprintf(g_session->name, sizeof g_session->name, "bench");
  if (msql_open_session(g_session) != 0) return false;
  g_rows = new Table(g_session, "brw");
  g_ins = new Table(g_session, "bri");
  for (Table* t : {g_rows, g_ins}) {
    int32_t none = 0;
    if (msql_handle_ddinfo(g_session, &t->dd, nullptr) != 0 ||
        msql_exec_table(&t->cursor, DBS_T_CREATE_TABLE, &none) != 0)
      return false;
  }
  commit();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ksebench::answer_help(argc, argv);
  udb5bench::Cluster cluster("msqldrv-bench");
  g_cluster = &cluster;
  int status = 1;
  if (!cluster.ok() || !make_installation(cluster.top() + "/kse")) {
    fprintf(stderr, "msql_drv_bench: no cluster or installation\n");
  } else if (!start_layer()) {
    fprintf(stderr, "msql_drv_bench: the SQL Server layer did not start (error %d)\n", dbs_errno);
  } else if (sh(cluster.psql("INSERT INTO dbo.tbrw001 SELECT g, 'row ' || g FROM generate_series(1, " +
                                 std::to_string(kRows) + ") g; ANALYZE dbo.tbrw001",
                             "-q", "mgrp")) != 0) {
    fprintf(stderr, "msql_drv_bench: the table was not loaded\n");
  } else {
    ksebench::run_pairs(
        argc, argv,
        {{"msql cursor slots fetch 1M rows (array 100) / raw ODBC SQLFetchScroll (rowset 100)",
          "BM_msql_scan/real_time", "BM_odbc_fetch/real_time", 2.0},
         {"msql cursor slots fetch 1M rows / psql \\copy to /dev/null", "BM_msql_scan/real_time",
          "BM_psql_copy_to/real_time", 0},
         {"msql 20k reads by key (break-list cursor) / pgbench -M prepared, 1 client", "BM_msql_key_reads/real_time",
          "BM_pgbench_key_reads/real_time", 2.0},
         {"msql array insert 100k rows (array 100) / psql \\copy from", "BM_msql_array_insert/real_time",
          "BM_psql_copy_from/real_time", 0}});
    status = 0;
  }
  if (g_session) {
    msql_close_session(g_session);
    msql_detach_server(&static_server);
  }
  return status;
}
