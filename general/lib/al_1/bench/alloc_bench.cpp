// Allocate/free pairs of the tracked allocator against the C library's
// malloc/free, for a few block sizes and for a mixed pattern of sizes and
// lifetimes at several numbers of live blocks; prints the median ratios.
// Pairs run in a stated state of the allocator: after the mixed pattern
// left its pool fragmented (the harder case, which the aim is set on), and
// on a pool that was never used.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "test/bench/kse_bench.h"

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
int32_t clean_pool = 0;
// A tracked, zero-filled block of a pool nothing else uses: al_malloc's
// path on another pool.
void* with_clean_pool(size_t n) {
  return mal_allocater(static_cast<int32_t>(n), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, clean_pool, nullptr);
}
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

void Mixed(benchmark::State& state, const Peer* peer);
void mixed_steps(const Peer* peer, size_t live_count, size_t steps, benchmark::State* state);

void pairs(benchmark::State& state, void* (*allocate)(size_t), void (*release)(void*)) {
  size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = allocate(n);
    benchmark::DoNotOptimize(p);
    static_cast<char*>(p)[0] = 1;
    benchmark::ClobberMemory();
    release(p);
  }
}

// Pairs after the mixed pattern at 4,096 live blocks ran and freed all its
// blocks: the free list is long, and pairs split and merge its blocks.
// What ran before in the process stays as well: once the mixed pattern at
// 100,000 live blocks ran, the default pool's free list holds dozens of
// blocks of about 64 KB, and a 4 KiB pair splits the smallest of them and
// merges it back (alloc_one pair 4096 STEPS bench runs the pairs in that
// state).
void Pair(benchmark::State& state, const Peer* peer) {
  mixed_steps(peer, 4096, 1 << 16, nullptr);
  pairs(state, peer->allocate, peer->release);
}

// Pairs of the C library in whatever state it is.
void PairPlain(benchmark::State& state, const Peer* peer) { pairs(state, peer->allocate, peer->release); }

// Pairs of zero-filled tracked blocks in a pool of their own that nothing
// else used (the calls of al_malloc on another pool).
void PairClean(benchmark::State& state) {
  clean_pool = mal_reserve_id(0, 65536);
  mal_allocater(8, MAL_ID_POOL | MAL_TRACKED, clean_pool, nullptr);
  pairs(state, with_clean_pool, mal_free);
  mal_free_id(clean_pool);
}

// A ring of live blocks: each step frees one and allocates another of a
// random size (mostly small, some up to 4 KB), the same sequence for every
// peer. The argument is the number of live blocks.
void Mixed(benchmark::State& state, const Peer* peer) {
  mixed_steps(peer, static_cast<size_t>(state.range(0)), 0, &state);
}

// The mixed pattern: timed by state when given, else for steps steps.
void mixed_steps(const Peer* peer, size_t live_count, size_t steps, benchmark::State* state) {
  constexpr size_t kSteps = 1 << 16;
  static std::vector<uint32_t> sizes, picks;
  if (sizes.empty()) {
    std::mt19937 rng(42);
    for (size_t i = 0; i < kSteps; ++i) {
      uint32_t r = rng() % 100;
      sizes.push_back(r < 80 ? 1 + rng() % 64 : r < 97 ? 65 + rng() % 500 : 566 + rng() % 3500);
      picks.push_back(static_cast<uint32_t>(rng()));
    }
  }
  std::vector<void*> live(live_count);
  for (size_t i = 0; i < live_count; ++i) live[i] = peer->allocate(sizes[i % kSteps]);
  size_t step = 0;
  auto one = [&] {
    size_t slot = picks[step] % live_count;
    peer->release(live[slot]);
    live[slot] = peer->allocate(sizes[step]);
    benchmark::DoNotOptimize(live[slot]);
    step = (step + 1) % kSteps;
  };
  if (state) {
    for (auto _ : *state) one();
  } else {
    for (size_t i = 0; i < steps; ++i) one();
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
  const std::vector<int64_t> lives = {1000, 4096, 100000};
  for (int64_t n : sizes) benchmark::RegisterBenchmark("pool_zeroed/pair_clean", PairClean)->Arg(n);
  for (const Peer& peer : kPeers) {
    for (int64_t n : sizes) {
      benchmark::RegisterBenchmark((std::string(peer.name) + "/pair").c_str(), Pair, &peer)->Arg(n);
      if (&peer - kPeers >= 2)  // the C library's
        benchmark::RegisterBenchmark((std::string(peer.name) + "/pair_plain").c_str(), PairPlain, &peer)->Arg(n);
    }
    for (int64_t n : lives)
      benchmark::RegisterBenchmark((std::string(peer.name) + "/mixed").c_str(), Mixed, &peer)->Arg(n);
  }

  std::vector<ksebench::Pair> pairs;
  for (int64_t n : sizes) {
    const std::string arg = "/pair/" + std::to_string(n);
    pairs.push_back({"pair " + std::to_string(n) + " al_malloc / malloc", "al_malloc" + arg, "malloc" + arg});
    pairs.push_back(
        {"pair " + std::to_string(n) + " al_malloc / calloc", "al_malloc" + arg, "calloc" + arg, n == 4096 ? 1.5 : 0});
    pairs.push_back({"pair " + std::to_string(n) + " pool_tracked / malloc", "pool_tracked" + arg, "malloc" + arg});
    // The same pairs on a pool never used, against the C library as it is.
    const std::string plain = "/pair_plain/" + std::to_string(n);
    pairs.push_back({"pair " + std::to_string(n) + " clean pool zeroed / malloc", "pool_zeroed/pair_clean/" + std::to_string(n),
                     "malloc" + plain});
    pairs.push_back({"pair " + std::to_string(n) + " clean pool zeroed / calloc", "pool_zeroed/pair_clean/" + std::to_string(n),
                     "calloc" + plain, n == 4096 ? 1.5 : 0});
  }
  for (int64_t n : lives) {
    const std::string arg = "/mixed/" + std::to_string(n);
    pairs.push_back(
        {"mixed " + std::to_string(n) + " al_malloc / malloc", "al_malloc" + arg, "malloc" + arg, n == 4096 ? 2.0 : 0});
    pairs.push_back({"mixed " + std::to_string(n) + " al_malloc / calloc", "al_malloc" + arg, "calloc" + arg});
    pairs.push_back({"mixed " + std::to_string(n) + " pool_tracked / malloc", "pool_tracked" + arg, "malloc" + arg});
  }
  std::vector<ksebench::Ratio> ratios = ksebench::run_pairs(argc, argv, pairs);

  // How the mixed pattern scales: the ratio at 100,000 live blocks over the
  // ratio at 1,000 (aim: at most 1.5).
  auto median = [&](const std::string& label) {
    for (const ksebench::Ratio& r : ratios)
      if (r.label == label && r.rounds) return r.median;
    return 0.0;
  };
  for (const char* who : {"al_malloc / malloc", "pool_tracked / malloc"}) {
    double small = median(std::string("mixed 1000 ") + who), large = median(std::string("mixed 100000 ") + who);
    if (small > 0 && large > 0)
      printf("scaling mixed 100000 / mixed 1000, %-22s %5.2f  aim <= 1.50\n", who, large / small);
  }
  return 0;
}
