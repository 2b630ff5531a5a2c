// The client's reads through single-table selects (first, then nexts in
// sets of 100 rows, ssts_set_rows) from udb5_drv on a cluster of its own
// (scripts/pgcluster), against a raw unixODBC SQLFetchScroll loop (rowset
// 100) over the same ORDER BY: 100,000 rows of the sample installation's
// order lines (1M rows loaded once). This program is the client: it logs on
// to the sample installation, whose driver program udb5_drv it starts.
// What the platform costs: a raw loop doing what the client's rule makes the
// driver do, the continuation select (prepared once) executed once a set of
// 100 rows from the last key read, with psqlodbc's default rollback of a
// failed statement alone (a savepoint per statement); and the same reads
// with the installation's rds_full at 100 rows a Fetch packet (one exchange
// between client and driver a set; 5 rows a packet by default). Before the
// timing, the client and the raw loops must read the same rows (their count
// and a checksum).
// Reads along an index with duplicates: in this installation index 2 of
// the order lines is the customer alone, with duplicates (100 customers of
// 10,000 lines each); 1,000 rows from a customer at the start, the middle
// and the end of the index (ge and nexts, at the installation's rows per
// set), against 1,000 rows from an order number at the start, the middle
// and the end of the unique index 1.
// Locked actions: 100 items read by key with a lock, each then updated (its
// stock one more) or deleted, and one commit, as an application program's
// db.eq(t, 1) and db.update(t, 3) or db.delete(t, 3) make them, against
// psql running the same SELECT ... FOR UPDATE and UPDATE or DELETE in one
// transaction; the items are made before each run and checked after it,
// outside the timing.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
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
#include "general/lib/al_1/env/al_resource.h"
#include "test/bench/kse_bench.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kReads = 100000;
constexpr int kSetRows = 100;

udb5bench::Cluster* g_cluster = nullptr;
kdb_cursor* g_lines = nullptr;
kdb_cursor* g_by_customer = nullptr;  // the order lines along index 2
constexpr int kRangeReads = 1000;

void BM_ssts_next_reads(benchmark::State& state) {
  for (auto _ : state) {
    int n = 0;
    for (int code = DB_FIRST; n < kReads && kdb_exec_row(g_lines, code, 0, 0) == 0; code = DB_NEXT) ++n;
    if (n != kReads) state.SkipWithError(("reads ended early: kdb_errno " + std::to_string(kdb_errno)).c_str());
  }
}

// The first `kReads` order lines in key order through one select, bound as
// the driver binds them; the loop the benchmark times is the one whose rows
// `same_rows` checks.
int64_t odbc_ordered(const udb5bench::Odbc& db, udb5bench::RowSum* sum = nullptr) {
  return udb5bench::odbc_rows_as_driver(db, "SELECT * FROM kgrp.tobord100000 ORDER BY t_orno, t_pono", kSetRows, kReads,
                                        sum);
}

void BM_odbc_ordered_reads(benchmark::State& state) {
  udb5bench::Odbc db(*g_cluster);
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  for (auto _ : state)
    if (odbc_ordered(db) != kReads) state.SkipWithError("ODBC fetched a wrong number of rows");
}

// The reads with `rds_full` rows a Fetch packet (the client reads the
// setting at every Fetch).
void BM_ssts_next_reads_rds_full_100(benchmark::State& state) {
  char before[32] = "5";
  al_getres_by_name("rds_full", before, sizeof before);
  char now[32] = "";
  // (RDS_FULL in the environment would win over the value set)
  if (al_setres_by_name("rds_full", "100", 1) != 0 || al_getres_by_name("rds_full", now, sizeof now) != 1 ||
      std::strcmp(now, "100") != 0)
    state.SkipWithError("rds_full cannot be set to 100");
  BM_ssts_next_reads(state);
  al_setres_by_name("rds_full", before, 1);
}

// The continuation select of the order lines: after the key (orno, pono),
// at most one set.
int64_t odbc_continuation(const udb5bench::Odbc& db, int sets, udb5bench::RowSum* sum = nullptr) {
  return udb5bench::odbc_continuation(db, "kgrp.tobord100000", {{"t_orno", false}, {"t_pono", false}}, "*", kSetRows,
                                      sets, sum);
}

void BM_odbc_continuation(benchmark::State& state) {
  udb5bench::Odbc db(*g_cluster);
  if (!db.ok) state.SkipWithError("ODBC: cannot connect");
  for (auto _ : state)
    if (odbc_continuation(db, kReads / kSetRows) != kReads) state.SkipWithError("ODBC fetched a wrong number of rows");
}

// A ge with the key's first column at `at` (a customer or an order
// number), then nexts: `kRangeReads` rows, with the installation's rows
// per set.
void range_reads(benchmark::State& state, kdb_cursor* h, const char* column, const std::string& at) {
  const int before = ssts_set_rows(-1);
  const dd_column* c = ddcolumn_by_ddtable(h->table, column);
  for (auto _ : state) {
    if (c->type == DD_TYPE_S) {
      std::memset(h->row + c->offset, ' ', static_cast<size_t>(c->size));
      std::memcpy(h->row + c->offset, at.data(), std::min(at.size(), static_cast<size_t>(c->size)));
    } else {
      const auto v = static_cast<uint32_t>(std::stoi(at));
      for (int i = 0; i < 4; ++i) h->row[c->offset + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
    int n = 0;
    for (int code = DB_GE; n < kRangeReads && kdb_exec_row(h, code, 0, 0) == 0; code = DB_NEXT) ++n;
    if (n != kRangeReads) state.SkipWithError(("reads ended early: kdb_errno " + std::to_string(kdb_errno)).c_str());
  }
  ssts_set_rows(before);
}

void BM_duplicates_start(benchmark::State& state) { range_reads(state, g_by_customer, "cuno", "C0"); }
void BM_duplicates_middle(benchmark::State& state) { range_reads(state, g_by_customer, "cuno", "C5"); }
void BM_duplicates_end(benchmark::State& state) { range_reads(state, g_by_customer, "cuno", "C99"); }
void BM_unique_start(benchmark::State& state) { range_reads(state, g_lines, "orno", "0"); }
void BM_unique_middle(benchmark::State& state) { range_reads(state, g_lines, "orno", "50000"); }
void BM_unique_end(benchmark::State& state) { range_reads(state, g_lines, "orno", "99800"); }

kdb_cursor* g_items = nullptr;
int g_session = 0;

// The items made before a run and the table checked after it, outside the
// timing.
void locked_run(benchmark::State& state, bool updated, void (*run)(benchmark::State&, bool)) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!udb5bench::fresh_locked_items(*g_cluster)) state.SkipWithError("the items were not made");
    state.ResumeTiming();
    run(state, updated);
    state.PauseTiming();
    if (!udb5bench::locked_items_done(*g_cluster, updated))
      state.SkipWithError("the items are not as the run must leave them");
    state.ResumeTiming();
  }
}

void client_locked(benchmark::State& state, bool update) {
  const dd_column* item = ddcolumn_by_ddtable(g_items->table, "item");
  const dd_column* stck = ddcolumn_by_ddtable(g_items->table, "stck");
  unsigned char* row = g_items->row;
  int bad = 0;
  for (int i = 1; i <= udb5bench::kLockedItems; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "I%07d", i);
    std::memset(row + item->offset, ' ', static_cast<size_t>(item->size));
    std::memcpy(row + item->offset, key, std::min(std::strlen(key), static_cast<size_t>(item->size)));
    if (kdb_exec_row(g_items, kdb_row_twin(DB_EQ, KDB_MODE_LOCKED), 0, 0) != 0) {
      ++bad;
      continue;
    }
    if (update) {
      unsigned char* p = row + stck->offset;
      const uint32_t v = ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]) + 1;
      for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(v >> (24 - 8 * b));
    }
    if (kdb_exec_row(g_items, kdb_row_twin(update ? DB_UPDATE : DB_DELETE, KDB_MODE_RETRY), 0, 0) != 0) ++bad;
  }
  if (kdb_exec_db(TRANS_COMMIT, g_session) != 0 || bad != 0)
    state.SkipWithError(("a locked action or the commit failed: kdb_errno " + std::to_string(kdb_errno)).c_str());
}

void psql_locked(benchmark::State& state, bool update) {
  static const std::string updates = udb5bench::psql_locked_actions(*g_cluster, "psql_updates", true);
  static const std::string deletes = udb5bench::psql_locked_actions(*g_cluster, "psql_deletes", false);
  if (udb5bench::sh(update ? updates : deletes) != 0) state.SkipWithError("psql failed");
}

void BM_client_locked_updates(benchmark::State& state) { locked_run(state, true, client_locked); }
void BM_client_locked_deletes(benchmark::State& state) { locked_run(state, false, client_locked); }
void BM_psql_locked_updates(benchmark::State& state) { locked_run(state, true, psql_locked); }
void BM_psql_locked_deletes(benchmark::State& state) { locked_run(state, false, psql_locked); }

BENCHMARK(BM_ssts_next_reads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_ordered_reads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ssts_next_reads_rds_full_100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_odbc_continuation)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_duplicates_start)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_duplicates_middle)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_duplicates_end)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unique_start)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unique_middle)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unique_end)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_client_locked_updates)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_locked_updates)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_client_locked_deletes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psql_locked_deletes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The fields of the client's row of the order lines into `sum`, in the
// table's column order.
void add_client_row(udb5bench::RowSum* sum) {
  for (const char* name : {"orno", "pono", "cuno", "item", "qnty", "amnt"}) {
    const dd_column* c = ddcolumn_by_ddtable(g_lines->table, name);
    const unsigned char* p = g_lines->row + c->offset;
    char text[32];
    switch (c->type) {
      case DD_TYPE_S:
      case DD_TYPE_M: sum->field(std::string_view(reinterpret_cast<const char*>(p), c->size)); continue;
      case DD_TYPE_D: {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
        double d;
        std::memcpy(&d, &bits, 8);
        std::snprintf(text, sizeof text, "%.17g", d);
        break;
      }
      default: {
        const int32_t v = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
        std::snprintf(text, sizeof text, "%d", v);
        break;
      }
    }
    sum->field(text);
  }
  sum->end_row();
}

// Whether the client's reads and both raw loops read the same rows.
bool same_rows() {
  udb5bench::RowSum ours, ordered, continuation;
  for (int code = DB_FIRST; ours.rows < kReads && kdb_exec_row(g_lines, code, 0, 0) == 0; code = DB_NEXT)
    add_client_row(&ours);
  udb5bench::Odbc db(*g_cluster);
  odbc_ordered(db, &ordered);
  odbc_continuation(db, kReads / kSetRows, &continuation);
  printf("rows read: client %s; raw ODBC, one select %s; raw ODBC, continuation selects %s\n", ours.str().c_str(),
         ordered.str().c_str(), continuation.str().c_str());
  return ours.rows == kReads && ours == ordered && ours == continuation;
}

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
  if (kdb_open_row(&g_lines, "obord100", 0, row->data(), session) != 0) return false;
  static std::vector<unsigned char> by_customer;
  by_customer = *row;
  int32_t index = 2;
  if (kdb_open_row(&g_by_customer, "obord100", 0, by_customer.data(), session) != 0 ||
      kdb_exec_table(g_by_customer, TBL_CHANGE_ORDER, &index, 0) != 0)
    return false;
  // the items of the locked actions, in a table the driver makes
  dd_table* items = ddtable("obitm100");
  if (!items) return false;
  static std::vector<unsigned char> item_row;
  item_row.assign(static_cast<size_t>(items->int_len) + 2, 0);
  std::memcpy(item_row.data(), items->default_row, static_cast<size_t>(items->int_len));
  g_session = session;
  return kdb_open_row(&g_items, "obitm100", 0, item_row.data(), session) == 0 &&
         kdb_exec_table(g_items, TBL_CREATE, nullptr, 0) == 0 && kdb_exec_db(TRANS_COMMIT, session) == 0;
}

// Index 2 of the order lines, in this installation's dictionary, made the
// customer alone with duplicates, and its index in PostgreSQL (the
// customer, then the primary key, as the driver orders the rows).
bool customer_index(const std::string& root) {
  const std::string path = root + "/dict/dobord/dobord100";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string dict = text.str();
  const std::string from = ":INUM 2\n:ACTV 1\n:DUPL 0\n:KEYF obord100.cuno    obord100.orno    obord100.pono";
  const size_t at = dict.find(from);
  if (at == std::string::npos) return false;
  dict.replace(at, from.size(), ":INUM 2\n:ACTV 1\n:DUPL 1\n:KEYF obord100.cuno");
  std::ofstream(path, std::ios::trunc) << dict;
  return udb5bench::sh(g_cluster->psql("CREATE INDEX iobord100000_2a ON kgrp.tobord100000 (t_cuno, t_orno, t_pono); "
                                       "ANALYZE kgrp.tobord100000")) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  ksebench::answer_help(argc, argv);
  udb5bench::Cluster cluster("udb5-reads-bench");
  g_cluster = &cluster;
  const std::string root = cluster.top() + "/kse";
  std::vector<unsigned char> row;
  if (!cluster.ok() || !udb5bench::make_udb5_installation(cluster, root) ||
      !udb5bench::load_order_lines(cluster, kRows) || !customer_index(root)) {
    fprintf(stderr, "udb5_reads_bench: no cluster, installation or table\n");
    return 1;
  }
  if (!start_client(root, &row)) {
    fprintf(stderr, "udb5_reads_bench: the client did not start (kdb_errno %d)\n", kdb_errno);
    return 1;
  }
  if (!same_rows()) {
    fprintf(stderr, "udb5_reads_bench: the client and the raw loops did not read the same rows\n");
    return 1;
  }
  ksebench::run_pairs(
      argc, argv,
      {{"100k next reads through single-table selects (sets of 100) / raw ODBC SQLFetchScroll "
        "(rowset 100), same ORDER BY",
        "BM_ssts_next_reads/real_time", "BM_odbc_ordered_reads/real_time", 2.0},
       {"100k next reads (sets of 100) / raw ODBC continuation select a set (prepared once, 1,000 executions)",
        "BM_ssts_next_reads/real_time", "BM_odbc_continuation/real_time", 0},
       {"100k next reads, rds_full 100 / raw ODBC SQLFetchScroll (rowset 100), same ORDER BY",
        "BM_ssts_next_reads_rds_full_100/real_time", "BM_odbc_ordered_reads/real_time", 0},
       {"100k next reads, rds_full 100 / raw ODBC continuation select a set",
        "BM_ssts_next_reads_rds_full_100/real_time", "BM_odbc_continuation/real_time", 0},
       {"1,000 reads along an index with duplicates, start / the same on the unique index",
        "BM_duplicates_start/real_time", "BM_unique_start/real_time", 2.0},
       {"1,000 reads along an index with duplicates, middle / the same on the unique index",
        "BM_duplicates_middle/real_time", "BM_unique_middle/real_time", 2.0},
       {"1,000 reads along an index with duplicates, end / the same on the unique index",
        "BM_duplicates_end/real_time", "BM_unique_end/real_time", 2.0},
       {"1,000 reads along an index with duplicates, end / the same at its start", "BM_duplicates_end/real_time",
        "BM_duplicates_start/real_time", 1.5},
       {"100 locked reads by key and updates + commit / psql, the same SELECT FOR UPDATE and UPDATE in one "
        "transaction",
        "BM_client_locked_updates/real_time", "BM_psql_locked_updates/real_time", 0},
       {"100 locked reads by key and deletes + commit / psql, the same SELECT FOR UPDATE and DELETE in one "
        "transaction",
        "BM_client_locked_deletes/real_time", "BM_psql_locked_deletes/real_time", 0}});
  kdb_close(g_lines);
  kdb_logoff();
  return 0;
}
