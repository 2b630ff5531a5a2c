// The client's reads through single-table selects (first, then nexts in
// sets of 100 rows, ssts_set_rows) from udb5_drv on a cluster of its own
// (scripts/pgcluster), against a raw unixODBC SQLFetchScroll loop (rowset
// 100) over the same ORDER BY: 100,000 rows of the sample installation's
// order lines (1M rows loaded once). This program is the client: it logs on
// to the sample installation, whose driver program udb5_drv it starts.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/dbc/sqlref/kdb_refer_sql.h"
#include "db/servers/DB6000/bench/udb5_bench_cluster.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_init.h"
#include "test/bench/kse_bench.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kReads = 100000;
constexpr int kSetRows = 100;

udb5bench::Cluster* g_cluster = nullptr;
kdb_cursor* g_lines = nullptr;

void BM_ssts_next_reads(benchmark::State& state) {
  for (auto _ : state) {
    int n = 0;
    for (int code = DB_FIRST; n < kReads && kdb_exec_row(g_lines, code, 0, 0) == 0; code = DB_NEXT) ++n;
    if (n != kReads) state.SkipWithError(("reads ended early: kdb_errno " + std::to_string(kdb_errno)).c_str());
  }
}

void BM_odbc_ordered_reads(benchmark::State& state) {
  udb5bench::Odbc db(*g_cluster);
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  for (auto _ : state)
    if (udb5bench::odbc_order_lines(db,
                                    "SELECT t_orno, t_pono, t_cuno, t_item, t_qnty, t_amnt FROM kgrp.tobord100000 "
                                    "ORDER BY t_orno, t_pono",
                                    kSetRows, kReads) != kReads)
      state.SkipWithError("ODBC fetched a wrong number of rows");
}

BENCHMARK(BM_ssts_next_reads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_ordered_reads)->UseRealTime()->Unit(benchmark::kMillisecond);

// Logs on to the installation, starts a session and opens the order lines
// with the reads going through single-table selects.
bool start_client(const std::string& root, std::vector<unsigned char>* row) {
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  setenv("KSE_BIN", KSE_BINARY_DIR "/bin", 1);
  setenv("TZ", "UTC", 1);
  BaseInit("udb5_reads_bench");
  init_local_dd();
  if (kdb_logon("bench") != 0) return false;
  const int session = kdb_start_session("bench");
  if (session <= 0) return false;
  kdb_sql_reads_install();
  ssts_set_rows(kSetRows);
  dd_table* t = ddtable("obord100");
  if (!t) return false;
  row->assign(static_cast<size_t>(t->int_len) + 2, 0);
  std::memcpy(row->data(), t->default_row, static_cast<size_t>(t->int_len));
  return kdb_open_row(&g_lines, "obord100", 0, row->data(), session) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  udb5bench::Cluster cluster("udb5-reads-bench");
  g_cluster = &cluster;
  const std::string root = cluster.top() + "/kse";
  std::vector<unsigned char> row;
  if (!cluster.ok() || !udb5bench::make_udb5_installation(cluster, root) ||
      !udb5bench::load_order_lines(cluster, kRows)) {
    fprintf(stderr, "udb5_reads_bench: no cluster, installation or table\n");
    return 1;
  }
  if (!start_client(root, &row)) {
    fprintf(stderr, "udb5_reads_bench: the client did not start (kdb_errno %d)\n", kdb_errno);
    return 1;
  }
  ksebench::run_pairs(argc, argv,
                      {{"100k next reads through single-table selects (sets of 100) / raw ODBC SQLFetchScroll "
                        "(rowset 100), same ORDER BY",
                        "BM_ssts_next_reads/real_time", "BM_odbc_ordered_reads/real_time", 2.0}});
  kdb_close(g_lines);
  kdb_logoff();
  return 0;
}
