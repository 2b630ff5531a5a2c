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

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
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

sqlite3* Db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d,
                 "create table tsqlt001 (a text, b integer, amt real, dat integer, ts integer, mode integer);"
                 "create table tsqlt002 (a text, b integer);",
                 nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void SqlitePrepare(benchmark::State& state) {
  sqlite3* db = Db();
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
  char dir[] = "/tmp/sql_cache_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  for (const char* sub : {"lib", "log", "tmp"}) std::filesystem::create_directories(std::string(dir) + "/" + sub);
  setenv("KSE", dir, 1);
  setenv("KSE_TMP", (std::string(dir) + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (std::string(dir) + "/log").c_str(), 1);
  if (!sql_dbc_fixture::install_dictionary(dir)) return 1;
  init_local_dd();
  sql_dbc_fixture::reset();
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
