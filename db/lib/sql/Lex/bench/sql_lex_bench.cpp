// Scanning 10 MB of statement texts (keywords, names, literals, host
// variables, comments) with sql_yylex against sqlite3_complete over the
// same texts, which runs SQLite's tokenizer, in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "db/lib/sql/Lex/sql_lex.h"
#include "test/bench/kse_bench.h"

namespace {

// The text is built on the first call and kept, so both benchmarks read the same bytes.
const std::string& Texts() {
  static const std::string text = [] {
    const char* pieces[] = {
        "select a.t_item, a.t_dsca, sum(b.t_qty) from tdsls400 a, tdsls401 b\n",
        "where a.t_orno = b.t_orno and a.t_date >= :1 and b.t_cprj = :prj.code$ | the project\n",
        "and a.t_dsca like 'Order ''A''%' and b.t_amnt between 10.5 and 1.e5\n",
        "group by a.t_item, a.t_dsca order by 3 desc, a.t_item;\n",
        "update tcmcs010 set t_desc = \"renamed\", t_seqn = t_seqn + 1 where t_ccty <> 'NL';\n",
    };
    std::string t;
    t.reserve(10u << 20);
    // Pieces are added whole, so the text ends at a line end and passes 10,485,760 bytes by less
    // than one piece. The 5 must stay equal to the number of pieces.
    for (int i = 0; t.size() < (10u << 20); ++i) t += pieces[i % 5];
    return t;
  }();
  return text;
}

void SqlLex(benchmark::State& state) {
  const std::string& text = Texts();
  for (auto _ : state) {
    // The last pass ran to the end, so the text is set again each time; its copy into the
    // scanner's buffer counts in the measured time.
    sql_yySetLexBuffer(text.c_str());
    int64_t n = 0;
    while (sql_yylex() != 0) ++n;
    benchmark::DoNotOptimize(n);
  }
}

void SqliteComplete(benchmark::State& state) {
  const std::string& text = Texts();
  for (auto _ : state) benchmark::DoNotOptimize(sqlite3_complete(text.c_str()));
}

BENCHMARK(SqlLex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SqliteComplete)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The names carry the "/iterations:3" that Iterations(3) adds, so a new count must be changed
  // here too.
  ksebench::run_pairs(argc, argv, {{"sql_yylex / sqlite3_complete, 10 MB", "SqlLex/iterations:3",
                                    "SqliteComplete/iterations:3", 1.5}});
  return 0;
}
