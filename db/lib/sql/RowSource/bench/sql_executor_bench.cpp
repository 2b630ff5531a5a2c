// The client executor against SQLite in memory on the same 1M rows, in the
// same run: ORDER BY, GROUP BY with COUNT and SUM, and a three-conjunct
// filter counted; the sort and grouping again with a small row cache
// (forced spilling) against SQLite with a small page cache and temp_store
// FILE.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/bench/kse_bench.h"

using namespace sqlrs_test;

namespace {

constexpr int kRows = 1'000'000;

std::shared_ptr<Table>& Data() {
  static std::shared_ptr<Table> t = [] {
    auto table = std::make_shared<Table>(
        "t", std::vector<Column>{{"k", SQL_INTEGER}, {"g", SQL_INTEGER}, {"v", SQL_INTEGER}, {"s", SQL_STRING, 8}});
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> key(0, 1 << 30), group(0, 999), value(0, 1000);
    table->rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
      table->rows.push_back({Int(key(rng)), Int(group(rng)), Int(value(rng)), Str("s" + std::to_string(i % 977))});
    return table;
  }();
  return t;
}

SQLite& Lite(bool small) {
  static SQLite memory, file;
  static bool loaded[2] = {false, false};
  SQLite& db = small ? file : memory;
  if (!loaded[small]) {
    if (small) db.Exec("PRAGMA cache_size = 100; PRAGMA temp_store = FILE");
    db.Load(*Data());
    loaded[small] = true;
  }
  return db;
}

void Drain(SQLRowSource* rs) {
  rs->Exec();
  int64_t n = 0;
  while (rs->Fetch()) n += rs->GetValueStoreAddr(0)->GetInteger();
  rs->Break();
  benchmark::DoNotOptimize(n);
}

void Query(SQLite& db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.db, sql, -1, &stmt, nullptr);
  int64_t n = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) n += sqlite3_column_int64(stmt, i);
  sqlite3_finalize(stmt);
  benchmark::DoNotOptimize(n);
}

void SetCache(const char* rows) {
  sql_dbc_fixture::reset();
  if (rows) sql_dbc_fixture::set_resource("kelo_sql_cacherows", rows);
}

SQLRSPtr SortTree() {
  auto specs = std::make_unique<SQLSortSpecList>();
  specs->Append(SQLSortSpec{0, SQLSortAscending});
  return std::make_unique<SQLRSSort>(Leaf(Data()), std::move(specs));
}

SQLRSPtr GroupTree() {
  auto specs = std::make_unique<SQLGroupSpecList>();
  specs->Append(SQLGroupSpec{1, 0, SQLSetFuncMin});
  specs->Append(SQLGroupSpec{0, 2, SQLSetFuncCount});
  specs->Append(SQLGroupSpec{2, 1, SQLSetFuncSum});
  return std::make_unique<SQLRSGroup>(Leaf(Data()), Ints({1}), std::move(specs));
}

SQLRSPtr FilterTree() {
  const Table& t = *Data();
  auto cmp = [&](int c, SQLRSSCCompOperator op, int v) -> SQLRSSCCondPtr {
    return std::make_unique<SQLRSSCComparison>(Ref(c, t.Descriptor(c)), op, std::make_unique<SQLRSSCIntegerConst>(v));
  };
  auto where = std::make_unique<SQLRSSCAnd>(
      cmp(1, SQLRSSC_GREATER_THAN, 100),
      std::make_unique<SQLRSSCAnd>(cmp(2, SQLRSSC_LESS_THAN, 900), cmp(1, SQLRSSC_NOT_EQUAL, 500)));
  auto specs = std::make_unique<SQLGroupSpecList>();
  specs->Append(SQLGroupSpec{0, 2, SQLSetFuncCount});
  return std::make_unique<SQLRSGroup>(std::make_unique<SQLRSFilter>(Leaf(Data()), std::move(where)), Ints({}),
                                      std::move(specs));
}

void Ours(benchmark::State& state, SQLRSPtr (*make)(), const char* cache) {
  SetCache(cache);
  SQLRSPtr tree = SQLRowSource::OptimizeRS(make());
  SQLRSPrepareContext ctx;
  tree->Prepare(&ctx);
  for (auto _ : state) Drain(tree.get());
}

void Sort(benchmark::State& s) { Ours(s, SortTree, nullptr); }
void Group(benchmark::State& s) { Ours(s, GroupTree, nullptr); }
void Filter(benchmark::State& s) { Ours(s, FilterTree, nullptr); }
void SortSpill(benchmark::State& s) { Ours(s, SortTree, "1000"); }
void GroupSpill(benchmark::State& s) { Ours(s, GroupTree, "100"); }

void LiteSort(benchmark::State& s) {
  for (auto _ : s) Query(Lite(false), "SELECT k, g, v, s FROM t ORDER BY k");
}
void LiteGroup(benchmark::State& s) {
  for (auto _ : s) Query(Lite(false), "SELECT g, count(*), sum(v) FROM t GROUP BY g");
}
void LiteFilter(benchmark::State& s) {
  for (auto _ : s) Query(Lite(false), "SELECT count(*) FROM t WHERE g > 100 AND v < 900 AND g <> 500");
}
void LiteSortFile(benchmark::State& s) {
  for (auto _ : s) Query(Lite(true), "SELECT k, g, v, s FROM t ORDER BY k");
}
void LiteGroupFile(benchmark::State& s) {
  for (auto _ : s) Query(Lite(true), "SELECT g, count(*), sum(v) FROM t GROUP BY g");
}

BENCHMARK(Sort)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteSort)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Group)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteGroup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Filter)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteFilter)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SortSpill)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteSortFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(GroupSpill)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LiteGroupFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Spill files go to a private folder, removed at the end.
  char dir[] = "/tmp/sqlexec_benchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("KSE_TMP", dir, 1);
  al_env_forget();
  Data();
  Lite(false);
  Lite(true);
  ksebench::run_pairs(argc, argv,
                      {{"client sort of 1M rows / SQLite ORDER BY", "Sort/iterations:1", "LiteSort/iterations:1", 1.5},
                       {"client GROUP BY (COUNT, SUM) / SQLite", "Group/iterations:1", "LiteGroup/iterations:1", 1.5},
                       {"client 3-conjunct filter / SQLite count(*)", "Filter/iterations:1", "LiteFilter/iterations:1", 1.5},
                       {"spilling sort (1,000 cache rows) / SQLite temp_store FILE", "SortSpill/iterations:1",
                        "LiteSortFile/iterations:1", 3},
                       {"spilling GROUP BY (100 cache rows) / SQLite temp_store FILE", "GroupSpill/iterations:1",
                        "LiteGroupFile/iterations:1", 3}});
  std::filesystem::remove_all(dir);
  return 0;
}
