// sprintf$ against the C library's snprintf: the same directives (a long
// with width, a double with precision, a left-justified text, hexadecimal)
// formatted by the built-in called with its arguments on the symbol stack,
// and by snprintf into a buffer. Prints the ratio of the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/builtins/bi_format.h"
#include "logic/mir/mir/vm/vm.h"
#include "test/bench/kse_bench.h"

namespace {

using namespace symflags;

const char kFormat[] = "order %6d: %10.2f for %-12s (%08x)";

void BuiltinSprintf(benchmark::State& state) {
  int32_t pool = mal_reserve_id(0, 0);
  proces_header proc{};
  proc.pool = pool;
  cpu = CpuRegs{};
  cpu.proc = &proc;
  vm_alloc_stacks(&cpu, S_STACK_MIN, pool);
  char format[sizeof kFormat], name[] = "customer ab";
  std::memcpy(format, kFormat, sizeof kFormat);
  Symbol f{}, n{}, amount{}, who{}, code{};
  f.flags = STRING;
  f.v.p = format;
  f.length = sizeof kFormat - 1;
  who.flags = STRING;
  who.v.p = name;
  who.length = sizeof name - 1;
  n.flags = LONG;
  amount.flags = DOUBLE;
  amount.v.d = 1234.5678;
  code.flags = LONG;
  code.v.l = 0xBEEF;
  SymSlot* first = cpu.sym_base + 1;
  const BuiltinFn sprintf_fn = format_builtins[0].handler;
  int32_t i = 0;
  for (auto _ : state) {
    n.v.l = i++ & 0xFFFF;
    first[0].sym = &f;
    first[1].sym = &n;
    first[2].sym = &amount;
    first[3].sym = &who;
    first[4].sym = &code;
    cpu.sym_sp = first;
    cpu.str_top = cpu.str_base;
    sprintf_fn(5);
    benchmark::DoNotOptimize(first[0].sym->v.p);
  }
  mal_free_id(pool);
}

void CSnprintf(benchmark::State& state) {
  char out[256];
  int32_t i = 0;
  for (auto _ : state) {
    int n = std::snprintf(out, sizeof out, kFormat, i++ & 0xFFFF, 1234.5678, "customer ab", 0xBEEF);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("vm/sprintf$", BuiltinSprintf);
  benchmark::RegisterBenchmark("libc/snprintf", CSnprintf);
  ksebench::run_pairs(argc, argv,
                      {{"sprintf$ / snprintf: four directives of one format", "vm/sprintf$", "libc/snprintf", 2.0}});
  return 0;
}
