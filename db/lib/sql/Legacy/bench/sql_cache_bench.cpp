// Statement-cache hits: sql_parse and sql_close of 20 statement texts seen
// before (each hit takes the compiled statement out of the cache and puts
// it back) against sqlite3_prepare_v2 and sqlite3_finalize of the same
// statements, in the same run. Aim: a hit costs at most a fifth of a
// prepare.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/lib/sql/Legacy/sql_flat.h"
#include "db/lib/sql/test/fixture/sql_bench_fixture.h"
#include "test/bench/kse_bench.h"

namespace {

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int n = 0; n < 10; ++n) t.push_back("select a, b from tsqlt002 where b > " + std::to_string(n) + " and a <> 'x'");
    for (int n = 0; n < 10; ++n)
      t.push_back("select a, amt from tsqlt001 where b = " + std::to_string(n) + " and amt > 1.5 order by a");
    return t;
  }();
  return texts;
}

void CacheHit(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& text : Texts()) {
      QPCStatement* h = sql_parse(text.c_str(), 1, SQL_PARSE_NO_ERROR_CALLBACK);
      benchmark::DoNotOptimize(h);
      sql_close(h);
    }
}

void SqlitePrepare(benchmark::State& state) {
  sqlite3* db = sql_bench::FixtureTables();
  for (auto _ : state)
    for (const std::string& text : Texts()) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr);
      sqlite3_finalize(stmt);
    }
}

BENCHMARK(CacheHit);
BENCHMARK(SqlitePrepare);

}  // namespace

int main(int argc, char** argv) {
  // A private installation holding the fixture dictionary.
  const std::string dir = sql_bench::MakeInstallation("sql_cache_bench");
  if (dir.empty()) return 1;
  // Every text once, so that the runs only hit the cache.
  for (const std::string& text : Texts()) {
    QPCStatement* h = sql_parse(text.c_str(), 1, 0);
    if (!h) return 1;
    sql_close(h);
  }
  ksebench::run_pairs(argc, argv,
                      {{"sql_parse + sql_close (cache hit) / sqlite3_prepare_v2 + finalize, 20 statements", "CacheHit",
                        "SqlitePrepare", 0.2}});
  std::filesystem::remove_all(dir);
  return 0;
}
