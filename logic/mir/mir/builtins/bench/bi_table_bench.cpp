// init_fhash, the built-in table's build at start-up (handlers of 879 names,
// the second table of other registered names, the hash index and the loop's
// registry), against the plain floor of the same work: an unordered map of
// every name to its handler and a second map of the registry's names.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "logic/mir/mir/builtins/bi_table.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "test/bench/kse_bench.h"

namespace {

std::vector<std::string> names;

void InitFhash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(init_fhash());
}

void UnorderedMap(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string, BuiltinFn> index;
    index.reserve(names.size());
    for (const std::string& n : names) index.emplace(n, exec_find_builtin(n.c_str()));
    std::unordered_map<std::string, BuiltinFn> registry;
    for (const std::string& n : names) registry[n] = index.find(n)->second;
    benchmark::DoNotOptimize(registry.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (init_fhash() != 0) return 1;
  for (const BiTableRow* r = bi_table_rows(); r->name != nullptr; ++r) names.emplace_back(r->name);
  int extra = 0;
  const BiTableRow* rows = bi_extra_rows(&extra);
  for (int i = 0; i < extra; ++i) names.emplace_back(rows[i].name);
  benchmark::RegisterBenchmark("vm/init_fhash", InitFhash)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("std/unordered_map build", UnorderedMap)->Unit(benchmark::kMicrosecond);
  ksebench::run_pairs(argc, argv,
                      {{"init_fhash / unordered_map of the same names and the registry", "vm/init_fhash",
                        "std/unordered_map build", 3.0}});
  return 0;
}
