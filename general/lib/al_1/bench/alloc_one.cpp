// One case of the allocator benchmark, run alone, for an instruction
// profiler (callgrind counts are steady where timings on a shared machine
// are not): the mixed pattern of alloc_bench at some number of live blocks,
// or allocate/free pairs of one size, on a clean default pool or after the
// mixed pattern at 4,096 live blocks left it fragmented, or in the state
// alloc_bench leaves the pool in when its pairs of that size start. Only
// the measured steps are collected (--instr-atstart=no); without the
// profiler it prints nanoseconds per step.
//
//   alloc_one mixed LIVE [STEPS] [malloc|calloc]
//   alloc_one pair SIZE [STEPS] [malloc|calloc] [clean|bench[=ROUNDS]] [trace]
//
// bench: first the runs of alloc_bench that use the default pool, in its
// order, before its pairs of SIZE in round ROUNDS + 1 (default 1, so the
// three mixed runs of round 1 come first); every run of a pair benchmark
// starts with the mixed pattern at 4,096 live blocks, as alloc_bench's do.
// trace: prints how often the pair's block changed its address.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"

namespace {

void* (*allocate)(size_t) = al_malloc;
void (*release)(void*) = al_free;

void* with_calloc(size_t n) { return calloc(1, n); }

std::vector<uint32_t> sizes, picks;
constexpr size_t kSteps = 1 << 16;

void make_sequence() {
  std::mt19937 rng(42);
  for (size_t i = 0; i < kSteps; ++i) {
    uint32_t r = rng() % 100;
    sizes.push_back(r < 80 ? 1 + rng() % 64 : r < 97 ? 65 + rng() % 500 : 566 + rng() % 3500);
    picks.push_back(static_cast<uint32_t>(rng()));
  }
}

// The mixed pattern of alloc_bench: a ring of live blocks, each step frees
// one and allocates another.
void mixed(size_t live_count, size_t steps, bool measure) {
  std::vector<void*> live(live_count);
  for (size_t i = 0; i < live_count; ++i) live[i] = allocate(sizes[i % kSteps]);
  size_t step = 0;
  auto t0 = std::chrono::steady_clock::now();
  if (measure) CALLGRIND_START_INSTRUMENTATION;
  for (size_t i = 0; i < steps; ++i) {
    size_t slot = picks[step] % live_count;
    release(live[slot]);
    live[slot] = allocate(sizes[step]);
    asm volatile("" : : "r"(live[slot]) : "memory");
    step = (step + 1) % kSteps;
  }
  if (measure) CALLGRIND_STOP_INSTRUMENTATION;
  auto t1 = std::chrono::steady_clock::now();
  if (measure) printf("mixed %zu: %.2f ns/step\n", live_count, std::chrono::duration<double, std::nano>(t1 - t0).count() / double(steps));
  for (void* p : live) release(p);
}

// Pairs of n bytes; measured ones are timed and counted. With trace, how
// many pairs took a block at another address than the pair before.
void pairs(size_t n, size_t steps, bool measure, bool trace = false) {
  auto t0 = std::chrono::steady_clock::now();
  if (measure) CALLGRIND_START_INSTRUMENTATION;
  void* last = nullptr;
  size_t moved = 0;
  for (size_t i = 0; i < steps; ++i) {
    void* p = allocate(n);
    asm volatile("" : : "r"(p) : "memory");
    static_cast<char*>(p)[0] = 1;
    if (trace && p != last) ++moved, last = p;
    release(p);
  }
  if (measure) CALLGRIND_STOP_INSTRUMENTATION;
  auto t1 = std::chrono::steady_clock::now();
  if (!measure) return;
  printf("pair %zu: %.2f ns/step\n", n, std::chrono::duration<double, std::nano>(t1 - t0).count() / double(steps));
  if (trace) printf("pair %zu: the block moved in %zu of %zu pairs\n", n, moved, steps);
}

// The runs of alloc_bench on the default pool before its pairs of size n
// in round rounds + 1. Each benchmark runs several times with growing
// iteration counts (1, 10, 100, ... here); each run of a pair benchmark
// starts with the mixed pattern, and every run of the clean pool frees
// a reserved pool, which compacts the default pool.
void bench_state(size_t n, int rounds) {
  const size_t kSizes[] = {16, 64, 256, 1024, 4096};
  auto pair_runs = [](size_t size) {
    for (size_t iterations = 1; iterations <= 100000; iterations *= 10) {
      mixed(4096, kSteps, false);
      pairs(size, iterations, false);
    }
  };
  auto clean_pool = [] {
    int32_t id = mal_reserve_id(0, 65536);
    mal_allocater(8, MAL_ID_POOL | MAL_TRACKED, id, nullptr);
    mal_free_id(id);
  };
  for (int round = 0; round <= rounds; ++round) {
    for (size_t size : kSizes) {
      if (round == rounds && size == n) return;
      pair_runs(size);
      clean_pool();
    }
    for (size_t live : {1000, 4096, 100000}) mixed(live, kSteps, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: alloc_one mixed|pair N [STEPS] [malloc|calloc] [clean|bench[=ROUNDS]] [trace]\n");
    return 2;
  }
  size_t n = strtoul(argv[2], nullptr, 10);
  size_t steps = argc > 3 ? strtoul(argv[3], nullptr, 10) : 100000;
  bool clean = false, trace = false;
  int bench_rounds = -1;
  for (int i = 4; i < argc; ++i) {
    if (!strcmp(argv[i], "malloc")) allocate = malloc, release = free;
    if (!strcmp(argv[i], "calloc")) allocate = with_calloc, release = free;
    if (!strcmp(argv[i], "clean")) clean = true;
    if (!strcmp(argv[i], "trace")) trace = true;
    if (!strncmp(argv[i], "bench", 5)) bench_rounds = argv[i][5] == '=' ? atoi(argv[i] + 6) : 1;
  }
  make_sequence();
  if (!strcmp(argv[1], "mixed")) {
    mixed(n, steps / 4, false);  // warm up: the pool as a longer run leaves it
    mixed(n, steps, true);
  } else {
    if (bench_rounds >= 0) {
      bench_state(n, bench_rounds);
      // The earlier runs of the pair benchmark itself, then the measured one.
      for (size_t iterations = 1; iterations <= 100000; iterations *= 10) {
        mixed(4096, kSteps, false);
        pairs(n, iterations, false);
      }
    }
    if (!clean) mixed(4096, kSteps, false);  // as alloc_bench's pairs start
    pairs(n, steps, true, trace);
  }
  return 0;
}
