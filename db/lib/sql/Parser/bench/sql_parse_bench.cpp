// Parse and compile of a mix of statements (one table with WHERE, three
// tables joined by REFERS TO, grouped with HAVING, a correlated subquery)
// into validated plans, against sqlite3_prepare_v2 and sqlite3_finalize of
// the equivalent SQL over the same schema, in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "db/lib/sql/Parser/sql_parsestmt.h"
#include "db/lib/sql/test/fixture/sql_bench_fixture.h"
#include "test/bench/kse_bench.h"

namespace {

const char* const kMine[] = {
    "select a, b from tsqlt002 where b > 3 and a = 'x'",
    "select x.a, y.a, z.a from tsqlt002 x, tsqlt001 y, tsqlt001 z where z.b refers to x unref setunref and "
    "y.b refers to z unref setunref",
    "select b, count(*), sum(amt) from tsqlt001 where amt > 0 group by b having count(*) > 1",
    "select a, b from tsqlt002 x where b = (select max(b) from tsqlt002 y where y.a = x.a)",
};
const char* const kTheirs[] = {
    "select a, b from tsqlt002 where b > 3 and a = 'x'",
    "select x.a, y.a, z.a from tsqlt001 y left join tsqlt001 z on y.b = z.b left join tsqlt002 x on z.b = x.b",
    "select b, count(*), sum(amt) from tsqlt001 where amt > 0 group by b having count(*) > 1",
    "select a, b from tsqlt002 x where b = (select max(b) from tsqlt002 y where y.a = x.a)",
};

void Compile(benchmark::State& state) {
  for (auto _ : state)
    for (const char* text : kMine) {
      auto stmt = SQLParse(text, 0);
      stmt->Validate();
      benchmark::DoNotOptimize(stmt.get());
    }
}

void SqlitePrepare(benchmark::State& state) {
  sqlite3* db = sql_bench::FixtureTables();
  for (auto _ : state)
    for (const char* text : kTheirs) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, text, -1, &stmt, nullptr);
      sqlite3_finalize(stmt);
    }
}

BENCHMARK(Compile);
BENCHMARK(SqlitePrepare);

}  // namespace

int main(int argc, char** argv) {
  // A private installation holding the fixture dictionary.
  const std::string dir = sql_bench::MakeInstallation("sql_parse_bench");
  if (dir.empty()) return 1;
  ksebench::run_pairs(
      argc, argv,
      {{"SQLParse + Validate / sqlite3_prepare_v2 + finalize, 4 statements", "Compile", "SqlitePrepare", 2.0}});
  std::filesystem::remove_all(dir);
  return 0;
}
