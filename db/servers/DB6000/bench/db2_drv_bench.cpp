// The DB2 layer's cursor slots against their peers, on a cluster of its own
// (scripts/pgcluster) with one 1M-row table loaded once:
// - 1M rows selected through the framework's statement (array fetch, 100
//   rows per DBMS call) against a raw unixODBC SQLFetchScroll loop (rowset
//   100) and psql's \copy to /dev/null;
// - 20,000 reads by key through one reused statement against pgbench
//   (-M prepared, one client) running the same select by key;
// - a 1M-row array insert (100 rows per call) against psql's \copy from,
//   each with the CPU time the cluster's server took for it (server_cpu_ms).
// The layer runs inside this program as in udb5_drv: the framework's hooks,
// the layer's resources, a session logged on from the users file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/servers/DB6000/db2_drv.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/bench/kse_bench.h"
// after db2cli's header (unixODBC)
#include "db/servers/DB6000/bench/udb5_bench_cluster.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kKeyReads = 20000;
constexpr int kArray = 100;
constexpr int kTextSize = udb5bench::kSlotText;

using udb5bench::sh;

udb5bench::Cluster* g_cluster = nullptr;

// The big-endian stored form of a long.
void put_be32(char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<char>(u >> 24);
  p[1] = static_cast<char>(u >> 16);
  p[2] = static_cast<char>(u >> 8);
  p[3] = static_cast<char>(u);
}

// The benchmark's tables (company 1, k and a string c).
struct Table : udb5bench::SlotTable {
  Table(DbsSession* session, const char* name) : SlotTable(session, name, db2_column_op) {}
};

DbsSession* g_session = nullptr;
Table* g_rows = nullptr;  // kgrp.tbrw001, 1M rows
Table* g_ins = nullptr;   // kgrp.tbri001, the array insert's
int32_t g_pool = 0;

void commit() { db2_exec_session(g_session, DBS_D_COMMIT); }

// The CPU time in ms the cluster's server has used so far: the postmaster's
// own and that of its children that ended, and each running child's (the
// bench's backend, the WAL writer, psql's backend while it runs).
double server_cpu_ms() {
  std::string srv;
  std::getline(std::ifstream(g_cluster->top() + "/pg/server_dir"), srv);
  long postmaster = 0;
  std::ifstream(srv + "/data/postmaster.pid") >> postmaster;
  if (postmaster <= 0) return 0;
  long long ticks = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // after the command: state, ppid, ... utime (field 14), stime, cutime, cstime
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    std::vector<long long> f;
    while (in >> field && f.size() < 15) f.push_back(std::atoll(field.c_str()));
    if (f.size() < 15) continue;
    const long pid = std::atol(name.c_str()), ppid = static_cast<long>(f[1]);
    if (pid == postmaster)
      ticks += f[11] + f[12] + f[13] + f[14];
    else if (ppid == postmaster)
      ticks += f[11] + f[12];
  }
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---- the DB2 layer

void BM_db2_scan(benchmark::State& state) {
  for (auto _ : state) {
    DbsStmt* scan = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_ALL_OUTPUTS, nullptr, 0, nullptr, 0);
    scan->pool = g_pool;
    char row[Table::kRowSize];
    int64_t n = 0;
    if (dbs_stmt_open(&g_rows->table, scan) == 0 && dbs_stmt_exec(scan, nullptr, nullptr, 0) == 0)
      while (dbs_stmt_fetch(scan, row) == 0) ++n;
    dbs_stmt_close(scan);
    dbs_stmt_free(scan);
    commit();
    if (n != kRows) state.SkipWithError("the DB2 layer fetched a wrong number of rows");
  }
}

void BM_db2_key_reads(benchmark::State& state) {
  dbs_column* key = &g_rows->cols[0];
  DbsStmt* sel = dbs_stmt_new(DBS_STMT_SELECT, DBS_SF_KEYS | DBS_SF_ALL_OUTPUTS, &key, 1, nullptr, 0);
  sel->pool = g_pool;
  if (dbs_stmt_open(&g_rows->table, sel) != 0) state.SkipWithError("open failed");
  uint32_t seed = 12345;
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < kKeyReads; ++i) {
      seed = seed * 1103515245u + 12345u;
      char k[4], row[Table::kRowSize];
      put_be32(k, static_cast<int32_t>(seed % kRows) + 1);
      if (dbs_stmt_exec(sel, k, nullptr, 0) == 0 && dbs_stmt_fetch(sel, row) == 0) ++found;
    }
    commit();
    if (found != kKeyReads) state.SkipWithError("a read by key found no row");
  }
  dbs_stmt_close(sel);
  dbs_stmt_free(sel);
}

void BM_db2_array_insert(benchmark::State& state) {
  std::vector<char> rows(static_cast<size_t>(kRows) * Table::kRowSize, ' ');
  for (int i = 0; i < kRows; ++i) {
    char* r = rows.data() + static_cast<size_t>(i) * Table::kRowSize;
    put_be32(r, i + 1);
    std::memcpy(r + 4, "row", 3);
  }
  for (auto _ : state) {
    state.PauseTiming();
    int32_t none = 0;
    db2_exec_table(&g_ins->cursor, DBS_T_CLEAR_TABLE, &none);
    commit();
    state.ResumeTiming();
    const double server_before = server_cpu_ms();
    DbsStmt* ins = dbs_stmt_new(DBS_STMT_INSERT, DBS_SF_ALL_VALUES, nullptr, 0, nullptr, 0);
    ins->pool = g_pool;
    bool ok = dbs_stmt_open(&g_ins->table, ins) == 0;
    for (int i = 0; ok && i < kRows; ++i)
      ok = dbs_stmt_exec(ins, nullptr, rows.data() + static_cast<size_t>(i) * Table::kRowSize, 1) == 0;
    ok = ok && dbs_stmt_exec(ins, nullptr, nullptr, 8) == 0;  // what is left in the buffer
    dbs_stmt_close(ins);
    dbs_stmt_free(ins);
    commit();
    state.counters["server_cpu_ms"] = server_cpu_ms() - server_before;
    if (!ok) state.SkipWithError("the array insert failed");
  }
}

// ---- raw unixODBC and the cluster's programs

void BM_odbc_fetch(benchmark::State& state) {
  udb5bench::Odbc db(*g_cluster);
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  SQLHDBC dbc = db.dbc;
  for (auto _ : state) {
    SQLHSTMT s;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    SQLULEN got = 0;
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kArray), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
    SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT t_k, t_c FROM kgrp.tbrw001")), SQL_NTS);
    std::vector<SQLINTEGER> k(kArray);
    std::vector<char> c(kArray * (kTextSize + 1));
    std::vector<SQLLEN> ind(kArray), cind(kArray);
    SQLBindCol(s, 1, SQL_C_SLONG, k.data(), 4, ind.data());
    SQLBindCol(s, 2, SQL_C_CHAR, c.data(), kTextSize + 1, cind.data());
    int64_t total = 0;
    while (SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) total += static_cast<int64_t>(got);
    if (total != kRows) state.SkipWithError("ODBC fetched a wrong number of rows");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  }
}

// The same reads by key on one prepared unixODBC statement (SQLExecute,
// SQLFetch, SQLCloseCursor), on the layer's DSN.
void BM_odbc_key_reads(benchmark::State& state) {
  udb5bench::Odbc db(*g_cluster);
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  SQLHSTMT s;
  SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &s);
  SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT t_k, t_c FROM kgrp.tbrw001 WHERE t_k = ?")),
             SQL_NTS);
  SQLINTEGER key = 0, k = 0;
  char c[kTextSize + 1];
  SQLLEN ind = 0, cind = 0;
  SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  SQLBindCol(s, 1, SQL_C_SLONG, &k, 4, &ind);
  SQLBindCol(s, 2, SQL_C_CHAR, c, sizeof c, &cind);
  uint32_t seed = 12345;
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < kKeyReads; ++i) {
      seed = seed * 1103515245u + 12345u;
      key = static_cast<SQLINTEGER>(seed % kRows) + 1;
      if (SQL_SUCCEEDED(SQLExecute(s)) && SQL_SUCCEEDED(SQLFetch(s))) ++found;
      SQLCloseCursor(s);
    }
    SQLEndTran(SQL_HANDLE_DBC, db.dbc, SQL_COMMIT);
    if (found != kKeyReads) state.SkipWithError("a read by key found no row");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

void BM_psql_copy_to(benchmark::State& state) {
  for (auto _ : state)
    if (sh(g_cluster->psql("\\\\copy (SELECT t_k, t_c FROM kgrp.tbrw001) TO '/dev/null'")) != 0)
      state.SkipWithError("psql failed");
}

// pgbench's select-only transaction (-S: one read by a random key) on the
// same table, prepared, one client.
void BM_pgbench_key_reads(benchmark::State& state) {
  const std::string cmd = udb5bench::pgbench_key_reads(*g_cluster, "kgrp.tbrw001", kRows, kKeyReads, "kelo", "kgrp");
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError("pgbench failed");
}

void BM_psql_copy_from(benchmark::State& state) {
  const std::string file = udb5bench::slot_rows_file(*g_cluster, kRows);
  for (auto _ : state) {
    state.PauseTiming();
    sh(g_cluster->psql("TRUNCATE kgrp.tbri001"));
    state.ResumeTiming();
    const double server_before = server_cpu_ms();
    if (sh(g_cluster->psql("\\\\copy kgrp.tbri001 FROM '" + file + "'")) != 0) state.SkipWithError("psql failed");
    state.counters["server_cpu_ms"] = server_cpu_ms() - server_before;
  }
}

BENCHMARK(BM_db2_scan)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_fetch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_to)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_db2_key_reads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_key_reads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pgbench_key_reads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_db2_array_insert)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_copy_from)->UseRealTime()->Unit(benchmark::kMillisecond);

// An installation below the cluster's folder with the DB2 users and groups
// files: every login with the stored empty password, so that the client
// library takes the cluster's password from its pgpass file.
bool make_installation(const std::string& root) {
  if (sh("mkdir -p " + root + "/lib/db2 " + root + "/log " + root + "/tmp") != 0) return false;
  char pw[40] = {0};
  if (kelo_encrypt_seeded("", pw, 5) != 0) return false;
  {
    std::ofstream users(root + "/lib/db2/db2_users");
    users << "kelo:kelo:" << pw << ":kgrp\n";
    std::ofstream groups(root + "/lib/db2/db2_groups");
    groups << "kgrp:" << pw << "\n";
    std::ofstream(root + "/lib/db2/db2_storage_param");
    std::ofstream(root + "/lib/db2/db2_driver_param");
  }
  sh("chmod 600 " + root + "/lib/db2/db2_users " + root + "/lib/db2/db2_groups");
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  set_kse(root.c_str());
  return true;
}

// The layer started as the driver program starts it, attached, with one
// session and the two tables (created by the layer).
bool start_layer() {
  dbs_server = &static_server;
  dbs_register_resources();
  static_server.max_sessions = 0;
  dbs_layer_init(&static_server);
  for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
           {"db2_array_fetch", "1"}, {"db2_array_insert", "1"}, {"db2_max_array_size", std::to_string(kArray)}})
    if (al_setres_by_name(name, value.c_str(), 1) != 0) return false;
  if (db2_attach_server(&static_server) != 0) return false;
  g_session = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
  g_session->server = &static_server;
  g_session->id = 1;
  std::snprintf(g_session->name, sizeof g_session->name, "bench");
  if (db2_open_session(g_session) != 0) return false;
  g_rows = new Table(g_session, "brw");
  g_ins = new Table(g_session, "bri");
  for (Table* t : {g_rows, g_ins}) {
    int32_t none = 0;
    if (db2_handle_ddinfo(g_session, &t->dd, nullptr) != 0 ||
        db2_exec_table(&t->cursor, DBS_T_CREATE_TABLE, &none) != 0)
      return false;
  }
  commit();
  g_pool = mal_reserve_id(0, 1024);
  return g_pool > 0;
}

}  // namespace

int main(int argc, char** argv) {
  ksebench::answer_help(argc, argv);
  udb5bench::Cluster cluster("db2drv-bench");
  g_cluster = &cluster;
  int status = 1;
  if (!cluster.ok() || !make_installation(cluster.top() + "/kse")) {
    fprintf(stderr, "db2_drv_bench: no cluster or installation\n");
  } else if (!start_layer()) {
    fprintf(stderr, "db2_drv_bench: the DB2 layer did not start (error %d)\n", dbs_errno);
  } else if (sh(cluster.psql("INSERT INTO kgrp.tbrw001 SELECT g, 'row ' || g FROM generate_series(1, " +
                             std::to_string(kRows) + ") g; ANALYZE kgrp.tbrw001")) != 0) {
    fprintf(stderr, "db2_drv_bench: the table was not loaded\n");
  } else {
    ksebench::run_pairs(
        argc, argv,
        {{"db2 cursor slots fetch 1M rows (array 100) / raw ODBC SQLFetchScroll (rowset 100)", "BM_db2_scan/real_time",
          "BM_odbc_fetch/real_time", 2.0},
         {"db2 cursor slots fetch 1M rows / psql \\copy to /dev/null", "BM_db2_scan/real_time",
          "BM_psql_copy_to/real_time", 0},
         {"db2 20k reads by key (reused cursor) / pgbench -M prepared, 1 client", "BM_db2_key_reads/real_time",
          "BM_pgbench_key_reads/real_time", 2.0},
         {"db2 20k reads by key / raw ODBC prepared SQLExecute+SQLFetch", "BM_db2_key_reads/real_time",
          "BM_odbc_key_reads/real_time", 0},
         {"db2 array insert 1M rows (array 100) / psql \\copy from", "BM_db2_array_insert/real_time",
          "BM_psql_copy_from/real_time", 0}});
    status = 0;
  }
  if (g_session) {
    db2_close_session(g_session);
    db2_detach_server(&static_server);
  }
  return status;
}
