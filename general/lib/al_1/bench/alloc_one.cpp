// One case of the allocator benchmark, run alone, for an instruction
// profiler (callgrind counts are steady where timings on a shared machine
// are not): the mixed pattern of alloc_bench at some number of live blocks,
// or allocate/free pairs of one size, on a clean default pool or after the
// mixed pattern at 4,096 live blocks left it fragmented. Only the measured steps are collected
// (--collect-atstart=no); without the profiler it prints nanoseconds per step.
//
//   alloc_one mixed LIVE [STEPS] [malloc|calloc]
//   alloc_one pair SIZE [STEPS] [malloc|calloc] [clean]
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

void pairs(size_t n, size_t steps) {
  auto t0 = std::chrono::steady_clock::now();
  CALLGRIND_START_INSTRUMENTATION;
  for (size_t i = 0; i < steps; ++i) {
    void* p = allocate(n);
    asm volatile("" : : "r"(p) : "memory");
    static_cast<char*>(p)[0] = 1;
    release(p);
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  auto t1 = std::chrono::steady_clock::now();
  printf("pair %zu: %.2f ns/step\n", n, std::chrono::duration<double, std::nano>(t1 - t0).count() / double(steps));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: alloc_one mixed|pair N [STEPS] [malloc|calloc] [clean]\n");
    return 2;
  }
  size_t n = strtoul(argv[2], nullptr, 10);
  size_t steps = argc > 3 ? strtoul(argv[3], nullptr, 10) : 100000;
  bool clean = false;
  for (int i = 4; i < argc; ++i) {
    if (!strcmp(argv[i], "malloc")) allocate = malloc, release = free;
    if (!strcmp(argv[i], "calloc")) allocate = with_calloc, release = free;
    if (!strcmp(argv[i], "clean")) clean = true;
  }
  make_sequence();
  if (!strcmp(argv[1], "mixed")) {
    mixed(n, steps / 4, false);  // warm up: the pool as a longer run leaves it
    mixed(n, steps, true);
  } else {
    if (!clean) mixed(4096, kSteps, false);  // as alloc_bench's pairs start
    pairs(n, steps);
  }
  return 0;
}
