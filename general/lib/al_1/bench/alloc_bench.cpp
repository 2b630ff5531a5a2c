// Allocate/free pairs of the tracked allocator against the C library's
// malloc/free, for a few block sizes and for a mixed pattern of sizes and
// lifetimes; prints the ratio of the medians at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/al_alloc.h"
#include "test/support/kse_bench.h"

namespace {

// al_malloc hands out zero-filled blocks, so calloc is shown as well.
struct Peer {
  const char* name;
  void* (*allocate)(size_t);
  void (*release)(void*);
};

int32_t bench_pool = 0;

void* with_malloc(size_t n) { return malloc(n); }
void* with_calloc(size_t n) { return calloc(1, n); }
// A tracked block of a reserved pool without zero fill.
void* with_pool(size_t n) {
  return mal_allocater(static_cast<int32_t>(n), MAL_ID_POOL | MAL_TRACKED, bench_pool, nullptr);
}

const Peer kPeers[] = {
    {"al_malloc", al_malloc, al_free},
    {"pool_tracked", with_pool, mal_free},
    {"malloc", with_malloc, free},
    {"calloc", with_calloc, free},
};

void Pair(benchmark::State& state, const Peer* peer) {
  size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = peer->allocate(n);
    benchmark::DoNotOptimize(p);
    static_cast<char*>(p)[0] = 1;
    benchmark::ClobberMemory();
    peer->release(p);
  }
}

// A ring of live blocks: each step frees one and allocates another of a
// random size (mostly small, some up to 4 KB), the same sequence for every
// peer.
void Mixed(benchmark::State& state, const Peer* peer) {
  constexpr size_t kLive = 4096, kSteps = 1 << 16;
  static std::vector<uint32_t> sizes, slots;
  if (sizes.empty()) {
    std::mt19937 rng(42);
    for (size_t i = 0; i < kSteps; ++i) {
      uint32_t r = rng() % 100;
      sizes.push_back(r < 80 ? 1 + rng() % 64 : r < 97 ? 65 + rng() % 500 : 566 + rng() % 3500);
      slots.push_back(rng() % kLive);
    }
  }
  std::vector<void*> live(kLive);
  for (size_t i = 0; i < kLive; ++i) live[i] = peer->allocate(sizes[i]);
  size_t step = 0;
  for (auto _ : state) {
    uint32_t slot = slots[step];
    peer->release(live[slot]);
    live[slot] = peer->allocate(sizes[step]);
    benchmark::DoNotOptimize(live[slot]);
    step = (step + 1) % kSteps;
  }
  for (void* p : live) peer->release(p);
}

}  // namespace

int main(int argc, char** argv) {
  // A block that stays keeps the pool's chunk from being given back to the
  // page store whenever a pair leaves it empty.
  bench_pool = mal_reserve_id(0, 65536);
  with_pool(8);
  const std::vector<int64_t> sizes = {16, 64, 256, 1024, 4096};
  for (const Peer& peer : kPeers) {
    for (int64_t n : sizes) benchmark::RegisterBenchmark((std::string(peer.name) + "/pair").c_str(), Pair, &peer)->Arg(n);
    benchmark::RegisterBenchmark((std::string(peer.name) + "/mixed").c_str(), Mixed, &peer);
  }

  ksebench::RatioReporter reporter;
  ksebench::run(argc, argv, reporter);

  auto ratio = [&](const std::string& ours, const std::string& theirs, const std::string& what) {
    auto a = reporter.median.find(ours), b = reporter.median.find(theirs);
    if (a == reporter.median.end() || b == reporter.median.end() || b->second <= 0) return;
    printf("ratio %-14s %-22s %5.2f\n", what.c_str(), (ours.substr(0, ours.find('/')) + " / " + theirs.substr(0, theirs.find('/'))).c_str(),
           a->second / b->second);
  };
  printf("\nAllocate/free, median time against the C library (aim: at most 2.00)\n");
  for (int64_t n : sizes) {
    std::string arg = "/pair/" + std::to_string(n);
    ratio("al_malloc" + arg, "malloc" + arg, "pair " + std::to_string(n));
    ratio("al_malloc" + arg, "calloc" + arg, "pair " + std::to_string(n));
    ratio("pool_tracked" + arg, "malloc" + arg, "pair " + std::to_string(n));
  }
  ratio("al_malloc/mixed", "malloc/mixed", "mixed");
  ratio("al_malloc/mixed", "calloc/mixed", "mixed");
  ratio("pool_tracked/mixed", "malloc/mixed", "mixed");
  return 0;
}
