// Sorted and grouped row data stores against SQLite in memory on the same
// rows: 1M rows put in key order (ORDER BY) and 1M rows grouped into 10,000
// groups with COUNT and SUM (GROUP BY), each read back to the end. SQLite's
// tables are built before the timing starts.
#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "db/lib/qp/rds/qp_rds_query.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/bench/kse_bench.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kGroups = 10000;

// The same pseudo-random rows for both sides: key, value.
const std::vector<std::pair<int32_t, int32_t>>& rows() {
  static std::vector<std::pair<int32_t, int32_t>> data = [] {
    std::vector<std::pair<int32_t, int32_t>> d(kRows);
    uint32_t x = 12345;
    for (auto& r : d) {
      x = x * 1103515245u + 12345u;
      r.first = static_cast<int32_t>(x >> 1);
      r.second = static_cast<int32_t>(x % 1000);
    }
    return d;
  }();
  return data;
}

void put32(unsigned char* p, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}

rds* open_store(int32_t pool, bool grouped) {
  RdsColumn cols[] = {{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 0, 1},
                      {RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 4, 1},
                      {RDS_LONG, RDS_VALUE, RDS_VALUE, 4, 8, 1}};
  rds* store = qp_rds_open(12, 12, 3, cols, pool, RDS_ROWS | RDS_SORTED);
  if (grouped) {
    const int16_t keys[] = {1, 0};
    const RdsAggregate aggs[] = {{2, RDS_AGG_COUNT}, {3, RDS_AGG_SUM_INT}};
    rds_set_group(store, keys, aggs, 2);
  } else {
    const int16_t key[] = {1, 0};
    qp_rds_set_sort_key(store, key);
  }
  return store;
}

// Puts every row (sorted by key, or grouped by key modulo 10,000) and reads
// the store back to its end.
void store_run(benchmark::State& state, bool grouped) {
  for (auto _ : state) {
    int32_t pool = mal_reserve_id(0, 1024);
    rds* store = open_store(pool, grouped);
    unsigned char row[16] = {};
    for (const auto& r : rows()) {
      put32(row, grouped ? r.first % kGroups : r.first);
      put32(row + 8, r.second);
      if (grouped)
        qp_rds_put_group(store, row);
      else
        qp_rds_put_sorted(store, row);
    }
    int64_t sum = 0;
    qp_rds_reset(store);
    while (qp_rds_next_row(store, row) == 0) sum += row[11];
    benchmark::DoNotOptimize(sum);
    rds_close(store);
    mal_free_id(pool);
  }
}

void BM_store_sorted(benchmark::State& state) { store_run(state, false); }
void BM_store_grouped(benchmark::State& state) { store_run(state, true); }

// SQLite's table of the same rows, built once outside the timed part: the
// store's side is timed from the rows in memory, SQLite's from its table.
sqlite3* sqlite_table(bool grouped) {
  static sqlite3* dbs[2] = {nullptr, nullptr};
  sqlite3*& db = dbs[grouped];
  if (db) return db;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(k INTEGER, v INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  for (const auto& r : rows()) {
    sqlite3_bind_int(insert, 1, grouped ? r.first % kGroups : r.first);
    sqlite3_bind_int(insert, 2, r.second);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

void sqlite_run(benchmark::State& state, const char* query, bool grouped) {
  sqlite3* db = sqlite_table(grouped);
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, query, -1, &select, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 1);
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(select);
  }
}

void BM_sqlite_order_by(benchmark::State& state) { sqlite_run(state, "SELECT k, v FROM t ORDER BY k", false); }
void BM_sqlite_group_by(benchmark::State& state) {
  sqlite_run(state, "SELECT k, COUNT(*), SUM(v) FROM t GROUP BY k", true);
}

BENCHMARK(BM_store_sorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_order_by)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_store_grouped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_group_by)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  sqlite_table(false);
  sqlite_table(true);
  ksebench::run_pairs(argc, argv,
                      {{"1M rows sorted store / SQLite ORDER BY", "BM_store_sorted", "BM_sqlite_order_by", 1.5},
                       {"1M rows into 10,000 groups / SQLite GROUP BY", "BM_store_grouped", "BM_sqlite_group_by", 1.5}});
  return 0;
}
