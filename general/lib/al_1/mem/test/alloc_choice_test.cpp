// Which free block a tracked allocation gets, checked against a slow model
// of the free list that walks it the plain way: list order, the smallest
// block that fits, stopping at the first block at most 16 bytes too big,
// compaction and a second search when the walk found no such block. The
// model also predicts the free list and the bump region the memory report
// shows. And zero-filled blocks are zero after every kind of reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/test/alloc_support.h"

using namespace alloc_test;

namespace {

uint32_t round8(int32_t n) { return (static_cast<uint32_t>(n) + 7) & ~7u; }

struct Block {
  uintptr_t at;   // header address
  uint32_t size;  // header included
  uintptr_t end() const { return at + size; }
};

// The free list and bump region of one pool, kept the plain way.
struct Model {
  std::vector<Block> list;  // list order, head first
  uintptr_t free_base = 0;
  uint32_t free_base_size = 0;
  int free_count = 0;
  uint32_t block_size = 0;

  void push(Block b) {
    list.insert(list.begin(), b);
    ++free_count;
  }

  bool compact() {
    if (free_count <= 5) return false;
    free_count = 0;
    std::vector<Block> sorted = list;
    std::sort(sorted.begin(), sorted.end(), [](const Block& a, const Block& b) { return a.at < b.at; });
    std::vector<Block> out;  // built from the top down, head first
    for (size_t i = sorted.size(); i-- > 0;) {
      Block b = sorted[i];
      if (b.end() == free_base) {
        free_base = b.at;
        free_base_size += b.size;
        continue;
      }
      if (!out.empty() && b.end() == out.front().at) {
        b.size += out.front().size;
        out.erase(out.begin());
      }
      out.insert(out.begin(), b);
    }
    list = out;
    return true;
  }

  // The block the allocator must return for need bytes (a free block at
  // most 32 bytes too big is not split).
  Block allocate(uint32_t need) {
    bool compacted = false;
    long best;
    for (;;) {
      best = -1;
      uint64_t sum = 0;
      bool early = false;
      for (size_t i = 0; i < list.size(); ++i) {
        sum += list[i].size;
        if (list[i].size >= need) {
          if (best < 0 || list[i].size < list[size_t(best)].size) best = long(i);
          if (list[i].size <= need + 16) {
            early = true;
            break;
          }
        }
      }
      if (early || compacted || sum <= uint64_t{block_size} + need) break;
      compacted = true;
      if (!compact()) break;
    }
    if (best >= 0) {
      Block b = list[size_t(best)];
      list.erase(list.begin() + best);
      if (b.size - need > 32) {
        push({b.at + need, b.size - need});
        b.size = need;
      }
      return b;
    }
    EXPECT_GE(free_base_size, need) << "the test's pool ran out of its one chunk";
    Block b = {free_base, need};
    free_base += need;
    free_base_size -= need;
    return b;
  }

  void release(Block b) {
    if (b.end() == free_base) {
      free_base = b.at;
      free_base_size += b.size;
      return;
    }
    ++free_count;
    if (!list.empty() && b.end() == list.front().at) {
      b.size += list.front().size;
      list.erase(list.begin());
    } else if (!list.empty() && list.front().end() == b.at) {
      list.front().size += b.size;
      return;
    }
    list.insert(list.begin(), b);
  }

  // Shrinking in place: a tail of more than 32 bytes goes to the list.
  void shrink(Block& b, uint32_t need) {
    if (b.size - need > 32) {
      push({b.at + need, b.size - need});
      b.size = need;
    }
  }
};

class AllocChoice : public ::testing::TestWithParam<uint32_t> {
 protected:
  // One chunk big enough for the whole run; a small block size afterwards,
  // so that compaction runs as soon as the list holds a few KB.
  void SetUp() override {
    id = mal_reserve_id(0, 32 << 20);
    ASSERT_GT(id, 0);
    keep = tracked(8);
    ASSERT_EQ(mal_change_block_size_of_id(id, 2048), 0);
    model.block_size = 2048;
    Report report = Report::take(MHELP_FREE_LIST);
    const PoolReport* p = report.pool(id);
    ASSERT_NE(p, nullptr);
    model.free_base = p->free_base;
    model.free_base_size = p->free_base_size;
  }
  void TearDown() override { EXPECT_EQ(mal_free_id(id), 0); }

  char* tracked(int32_t n) { return static_cast<char*>(mal_allocater(n, MAL_ID_POOL | MAL_TRACKED, id, nullptr)); }

  int32_t random_size() {
    if (large_sizes) {
      // Half of them beyond the bins of small blocks, most of a few sizes:
      // the larger blocks tie on size, and merges join blocks of
      // different bins and of both kinds.
      uint32_t r = rng() % 100;
      if (r < 40) return 8200 + 8 * static_cast<int32_t>(rng() % 8);
      if (r < 50) return 8300 + static_cast<int32_t>(rng() % 20000);
      return static_cast<int32_t>(rng() % 300);
    }
    if (few_sizes) {
      // A fit within 16 bytes is nearly always free; now and then a size
      // beyond the bins of small blocks.
      if (rng() % 16 == 0) return 9000 + 16 * static_cast<int32_t>(rng() % 2);
      return 8 + 16 * static_cast<int32_t>(rng() % 6);
    }
    uint32_t r = rng() % 100;
    if (r < 55) return static_cast<int32_t>(rng() % 97);  // many blocks of equal size
    if (r < 90) return static_cast<int32_t>(97 + rng() % 600);
    return static_cast<int32_t>(700 + rng() % 6000);  // beyond the small bins too
  }

  void allocate() { allocate(random_size()); }
  void allocate(int32_t n) {
    uint32_t need = round8(n) + 16;
    Block want = model.allocate(need);
    char* got = tracked(n);
    ASSERT_EQ(uintptr_t(got) - 16, want.at) << "allocation of " << n << " bytes";
    live.push_back(want);
  }

  // Frees live block i and leaves its entry in place.
  void release_at(size_t i) {
    model.release(live[i]);
    mal_free(reinterpret_cast<char*>(live[i].at) + 16);
  }

  void release() {
    if (live.empty()) return;
    size_t i = rng() % live.size();
    release_at(i);
    live[i] = live.back();
    live.pop_back();
  }

  void resize() {
    if (live.empty()) return;
    size_t i = rng() % live.size();
    Block& b = live[i];
    int32_t n = random_size();
    uint32_t need = round8(n) + 16;
    char* got = static_cast<char*>(mal_realloc(reinterpret_cast<char*>(b.at) + 16, n));
    if (b.size >= need) {
      model.shrink(b, need);
      ASSERT_EQ(uintptr_t(got) - 16, b.at);
      return;
    }
    Block want = model.allocate(need);
    model.release(b);
    ASSERT_EQ(uintptr_t(got) - 16, want.at) << "reallocation to " << n << " bytes";
    b = want;
  }

  // The report lists the model's free list in its order, and its bump region.
  void compare_report() {
    Report report = Report::take(MHELP_FREE_LIST);
    const PoolReport* p = report.pool(id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->free_base, model.free_base);
    EXPECT_EQ(p->free_base_size, model.free_base_size);
    ASSERT_EQ(p->free_blocks.size(), model.list.size());
    for (size_t i = 0; i < model.list.size(); ++i) {
      ASSERT_EQ(p->free_blocks[i].range.start, model.list[i].at) << "free list entry " << i;
      ASSERT_EQ(p->free_blocks[i].range.end, model.list[i].end()) << "free list entry " << i;
    }
  }

  struct Phase {
    int steps, allocate, release;  // per mille; the rest resizes
  };
  // Runs the phases one after the other, comparing the report with the
  // model every report_every steps and at the end; then frees what is left.
  void run(std::initializer_list<Phase> phases, int report_every) {
    int step = 0;
    for (const Phase& phase : phases) {
      for (int i = 0; i < phase.steps; ++i, ++step) {
        int op = static_cast<int>(rng() % 1000);
        if (op < phase.allocate)
          allocate();
        else if (op < phase.allocate + phase.release)
          release();
        else
          resize();
        if (HasFatalFailure()) return;
        if (step % report_every == 0) {
          SCOPED_TRACE(step);
          compare_report();
          if (HasFatalFailure()) return;
        }
      }
    }
    compare_report();
    while (!live.empty()) release();
  }

  std::mt19937 rng{GetParam()};
  bool few_sizes = false;
  bool large_sizes = false;
  int32_t id = 0;
  char* keep = nullptr;
  Model model;
  std::vector<Block> live;
};

TEST_P(AllocChoice, SameBlockAsTheListWalk) {
  // The pool fills to about 1,500 live blocks, churns, then drains.
  run({{3000, 650, 250}, {6000, 450, 450}, {3000, 200, 700}}, 1500);
}

// Thousands of blocks freed and taken between two compactions, most
// taken from the middle of the list: the bookkeeping of the blocks freed
// since the last compaction is squeezed and renumbered many times over, and
// the list order must come through unchanged.
TEST_P(AllocChoice, SameBlockOverLongRunsWithoutCompaction) {
  few_sizes = true;
  run({{3000, 1000, 0}, {2000, 0, 1000}, {20000, 500, 500}}, 2500);
}

// Many blocks beyond the small bins among small ones: compactions merge
// blocks across bins and between both kinds, and frees merge with the
// lowest ordered block when no recent one is left.
TEST_P(AllocChoice, SameBlockWithManyLargerBlocks) {
  large_sizes = true;
  run({{1200, 700, 200}, {3000, 450, 450}, {1500, 150, 850}}, 400);
}

// Hundreds of free blocks beyond the small bins at once, filed and taken
// both while they are many and after they became few again.
TEST_P(AllocChoice, SameBlockWithHundredsOfLargerFreeBlocks) {
  large_sizes = true;
  run({{1400, 1000, 0}, {1000, 0, 1000}, {3000, 450, 500}}, 500);
}

// A handful of live blocks: the free blocks are few, a freed block often
// lies next to the lowest of them, and compactions come often.
TEST_P(AllocChoice, SameBlockWithFewLiveBlocks) {
  run({{40, 1000, 0}, {6000, 480, 500}}, 50);
  large_sizes = true;
  run({{40, 1000, 0}, {6000, 480, 500}}, 50);
}

// Tens of thousands of blocks in use: the common take chooses among its
// bins by branches once the blocks in use are many, and by conditional
// moves while they are few; the pool passes from one to the other and back.
TEST_P(AllocChoice, SameBlockWithManyBlocksInUse) {
  few_sizes = true;
  run({{20000, 1000, 0}, {6000, 450, 450}, {12000, 200, 800}, {3000, 450, 450}}, 5000);
}

// Some ten thousand blocks in use, of many sizes, just below where the
// take turns to branches: most bins hold a few blocks, so recent and
// ordered blocks are taken from them one after the other.
TEST_P(AllocChoice, SameBlockWithThousandsInUseOfManySizes) {
  run({{11000, 1000, 0}, {8000, 450, 450}, {4000, 300, 700}}, 4000);
}

// A free next to the lowest free block, when no block was freed since the
// compaction that filed it, merges with it: the head of the list.
TEST_P(AllocChoice, FreeNextToTheLowestBlockAfterCompaction) {
  for (int i = 0; i < 10; ++i) allocate(504);  // blocks of 520 bytes, live[0..9]
  allocate(8);
  // Six single free blocks (0 and 1 adjacent but not merged: 1 is not the
  // head when 0 is freed); then a need of 1,040 that only their merge gives.
  for (size_t i : {1, 3, 5, 7, 9, 0}) release_at(i);
  allocate(1024);
  compare_report();
  // Block 4 lies between the free blocks 3 and 5.
  release_at(4);
  compare_report();
  live.clear();
}

// Blocks of four sizes freed one after another, then taken out of order:
// the newest is taken last, and the head of the list is then the oldest,
// past the places of the two taken before it; a free next to the head
// merges with it.
TEST_P(AllocChoice, HeadAfterTheNewestIsTakenIsTheNewestLeft) {
  for (int32_t n : {40, 200, 360, 520}) {  // one bin each: live[0, 2, 4, 6]
    allocate(n);
    allocate(8);  // a neighbour that stays: live[1, 3, 5, 7]
  }
  for (size_t i : {0, 2, 4, 6}) release_at(i);
  for (int32_t n : {200, 360, 520}) allocate(n);
  compare_report();
  release_at(1);  // next to block 0
  compare_report();
  live.clear();
}

// Hundreds of larger blocks filed by one compaction; then, over and over,
// the lowest of them is taken and a block next to another one is freed
// while no recent block is left, so that the lowest ordered block must be
// found again each time; now and then the block freed lies next to that
// lowest block, the head of the list, and merges with it.
TEST_P(AllocChoice, LowestLargerBlockTakenOverAndOver) {
  constexpr int kCount = 300;
  for (int i = 0; i < 2 * kCount; ++i) allocate(8200);  // even: freed below, odd: kept
  allocate(40);
  for (int i = 0; i < 2 * kCount; i += 2) release_at(static_cast<size_t>(i));
  allocate(3 * 8200);  // nothing fits: the compaction files them all
  compare_report();
  for (int k = 2 * kCount - 1, i = 0; i < kCount / 2 && !HasFatalFailure(); ++i, k -= 2) {
    allocate(8200);                    // the lowest ordered block
    release_at(static_cast<size_t>(k));  // next to an ordered block, no recent one
    allocate(8200);                    // the block just freed
    if (i % 5 == 0) {
      release_at(static_cast<size_t>(2 * i + 1));  // above the block just taken
      allocate(2 * 8200 + 16);                     // the merged block, if it merged
    }
    if (i % 25 == 0) compare_report();
  }
  compare_report();
  live.clear();
}

// More blocks of one size than a bin keeps in a plain array, filed by one
// compaction in random order (seed 1), from the lowest up (seed 2) or from
// the highest down (seed 3, all at the array's end);
// then taken from the bottom, merged with freed neighbours (so that they
// leave from the middle of their bin) and filed again, over and over.
TEST_P(AllocChoice, ManyOrderedBlocksOfOneSize) {
  constexpr size_t kCount = 700;
  for (size_t i = 0; i < 2 * kCount; ++i) allocate(8);  // 24-byte blocks: even ones freed now, odd ones later
  allocate(40);
  std::vector<size_t> even, odd;
  for (size_t i = 0; i < 2 * kCount; i += 2) even.push_back(i), odd.push_back(i + 1);
  if (GetParam() == 1) std::shuffle(even.begin(), even.end(), rng);
  if (GetParam() == 3) std::reverse(even.begin(), even.end());
  std::shuffle(odd.begin(), odd.end(), rng);
  for (size_t i : even) release_at(i);
  allocate(4000);  // nothing fits: the compaction files them all
  compare_report();
  for (int round = 0; round < 400 && !HasFatalFailure(); ++round) {
    allocate(8);
    release_at(odd.back());  // next to free blocks, merged by the next compaction
    odd.pop_back();
    if (round % 7 == 0) allocate(4000);
    if (round % 40 == 0) compare_report();
  }
  compare_report();
  live.clear();
}

// A larger block taken whole while it was the lowest ordered one, its
// address dropped from the search for the lowest when a free next to a
// smaller block needed it, then freed and filed again at the same address
// by a compaction: a free next to it, with no recent block left, must still
// find it as the head of the list and merge with it.
TEST_P(AllocChoice, LargerBlockFiledAgainWhereItWasIsTheLowest) {
  allocate(504);    // 0: a small block below the larger one
  allocate(8);      // 1
  allocate(10000);  // 2: the larger block
  allocate(8);      // 3: freed last, next to it
  allocate(8);      // 4
  allocate(200);    // 5: a small block
  allocate(200);    // 6: freed next to it
  allocate(8);      // 7
  for (int i = 0; i < 4; ++i) allocate(2000), allocate(8);  // 8, 10, 12, 14: fillers
  for (int i = 0; i < 3; ++i) allocate(104), allocate(8);   // 16, 18, 20: fillers
  for (size_t i : {2, 5, 8, 10, 12, 14}) release_at(i);
  allocate(12000);  // 22: nothing fits; the compaction files them, the larger one lowest
  allocate(10000);  // 23: the larger block, whole
  release_at(6);    // next to block 5, now the lowest ordered block
  compare_report();
  if (HasFatalFailure()) return;
  for (size_t i : {0, 23, 16, 18, 20}) release_at(i);
  allocate(12000);  // 24: the compaction files the larger block where it was
  allocate(504);    // 25: block 0, the lowest, taken whole
  release_at(3);    // next to the larger block, the lowest ordered one now
  compare_report();
  live.clear();
}

// Pairs that split one larger free block and merge it back leave it the
// only block freed between two compactions. The compaction that files it
// must still merge it with an ordered block just below it, and it becomes
// the lowest ordered block when it lies lower than the one that was.
class AllocChoiceLone : public AllocChoice {
 protected:
  // Allocate/free pairs of 4,096 bytes: each splits the recent larger
  // block and merges it back.
  void pairs(int count) {
    for (int i = 0; i < count && !HasFatalFailure(); ++i) {
      allocate(4096);
      Block b = live.back();
      live.pop_back();
      model.release(b);
      mal_free(reinterpret_cast<char*>(b.at) + 16);
    }
  }
};

TEST_P(AllocChoiceLone, MergesWithTheOrderedBlockBelow) {
  allocate(504);    // 0: the lowest free block, so that 2 is not the head
  allocate(8);      // 1
  allocate(10000);  // 2
  allocate(10000);  // 3: freed alone, next to 2
  allocate(8);      // 4
  for (int i = 0; i < 5; ++i) allocate(2000), allocate(8);  // 5, 7, ... 13: fillers
  for (size_t i : {0, 2, 5, 7, 9, 11, 13}) release_at(i);
  allocate(12000);  // 15: nothing fits; the compaction files them
  release_at(3);    // the only recent block, not merged: 0 is the head
  pairs(3);
  compare_report();
  if (HasFatalFailure()) return;
  pairs(1);  // the compaction merges 2 and 3; the pair splits the merged block
  compare_report();
  live.clear();
}

TEST_P(AllocChoiceLone, BecomesTheLowestOrderedBlock) {
  allocate(10000);  // 0: below every other free block
  allocate(8);      // 1
  allocate(200);    // 2
  allocate(200);    // 3: freed last, next to 2
  allocate(8);      // 4
  for (int i = 0; i < 5; ++i) allocate(3000), allocate(8);  // 5, 7, ... 13: fillers
  for (size_t i : {2, 5, 7, 9, 11, 13}) release_at(i);
  allocate(12000);  // 15: nothing fits; the compaction files them, 2 the lowest
  release_at(0);
  pairs(3);
  allocate(12000);  // 16: nothing fits; the compaction files block 0 alone
  release_at(3);    // next to 2, but block 0 heads the list now: no merge
  compare_report();
  live.clear();
}

INSTANTIATE_TEST_SUITE_P(Seeds, AllocChoiceLone, ::testing::Values(1u));

// Hundreds of larger free blocks, then allocate/free pairs of sizes that
// split a larger block whose rest is larger too, and merge back at once
// with the head of the list; other blocks freed and allocated now and then,
// so that compactions fall between the pairs and the head is sometimes a
// block of another size or an ordered one.
TEST_P(AllocChoice, SameBlockForPairsAmongLargerBlocks) {
  large_sizes = true;
  run({{1400, 1000, 0}, {700, 0, 1000}}, 700);
  if (HasFatalFailure()) return;
  for (int i = 0; i < 1500; ++i) {
    uint32_t r = rng() % 100;
    if (r < 8) {
      allocate();
    } else if (r < 16) {
      release();
    } else {
      static constexpr int32_t kPairSizes[] = {4096, 100, 8300, 12000, 20000};
      allocate(kPairSizes[rng() % 5] + 8 * static_cast<int32_t>(rng() % 4));
      if (rng() % 4 == 0) allocate();  // in between, now and then
      if (HasFatalFailure()) return;
      Block b = live.back();
      live.pop_back();
      if (!live.empty() && rng() % 2) std::swap(b, live.back());  // the pair's block or the one in between goes first
      model.release(b);
      mal_free(reinterpret_cast<char*>(b.at) + 16);
    }
    if (HasFatalFailure()) return;
    if (i % 100 == 0) {
      SCOPED_TRACE(i);
      compare_report();
      if (HasFatalFailure()) return;
    }
  }
  compare_report();
  while (!live.empty()) release();
}

// A larger block split so that its rest is smaller than another larger
// block freed since the last compaction, then that rest grown past it
// again by merges: the blocks of the same kind change order by size.
TEST_P(AllocChoice, LargerBlocksChangeOrderWhenSplitAndMerged) {
  allocate(19984);  // live[0]: 20,000 bytes
  allocate(8);
  allocate(29984);  // live[2]: 30,000 bytes
  allocate(8);
  release_at(0);
  release_at(2);
  allocate(20000);  // live[4]: the front of the 30,000, its rest of 9,984 now below 20,000
  allocate(9000);   // live[5]: the rest, not the 20,000 block
  compare_report();
  if (HasFatalFailure()) return;
  release_at(5);  // merges with the small rest of the rest: 9,984 again
  release_at(4);  // merges with it: 30,000 again, above 20,000
  compare_report();
  if (HasFatalFailure()) return;
  allocate(19000);  // the 20,000 block
  allocate(25000);  // the 30,000 block
  compare_report();
  live.clear();
}

INSTANTIATE_TEST_SUITE_P(Seeds, AllocChoice, ::testing::Values(1u, 2u, 3u));

// Zero-filled blocks come out zero whichever way their memory was used
// before: a free block, the end of the bump region given back, a reset
// pool, or a chunk another pool gave back to the page store.
TEST(AllocZeroFill, ReusedMemoryIsCleared) {
  struct Case {
    const char* name;
    // Leaves dirty memory where the next block of `bytes` in `id` will be.
    void (*dirty)(int32_t id, int32_t bytes);
  };
  auto tracked = [](int32_t id, int32_t n) {
    return static_cast<char*>(mal_allocater(n, MAL_ID_POOL | MAL_TRACKED, id, nullptr));
  };
  static auto scribble = [](char* p, int32_t n) { memset(p, 0xA5, static_cast<size_t>(n)); };
  const Case cases[] = {
      {"free block",
       [](int32_t id, int32_t n) {
         char* p = static_cast<char*>(mal_allocater(n, MAL_ID_POOL | MAL_TRACKED, id, nullptr));
         mal_allocater(8, MAL_ID_POOL | MAL_TRACKED, id, nullptr);
         scribble(p, n);
         mal_free(p);
       }},
      {"bump region given back",
       [](int32_t id, int32_t n) {
         char* p = static_cast<char*>(mal_allocater(n, MAL_ID_POOL | MAL_TRACKED, id, nullptr));
         scribble(p, n);
         mal_free(p);
       }},
      {"plain block after reset",
       [](int32_t id, int32_t n) {
         char* p = static_cast<char*>(mal_allocater(n, MAL_ID_POOL, id, nullptr));
         scribble(p, n);
         mal_reset_id(id);
       }},
      {"chunk of a freed pool",
       [](int32_t, int32_t n) {
         int32_t other = mal_reserve_id(0, 1 << 20);
         char* p = static_cast<char*>(mal_allocater(n, MAL_ID_POOL, other, nullptr));
         scribble(p, n);
         mal_free_id(other);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t bytes = 3000;
    int32_t id = mal_reserve_id(0, 1 << 20);
    if (std::string(c.name) != "chunk of a freed pool") tracked(id, 8);  // the pool has its chunk
    c.dirty(id, bytes);
    char* tracked_zero = static_cast<char*>(mal_allocater(bytes, MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, id, nullptr));
    char* plain_zero = static_cast<char*>(mal_allocater(bytes, MAL_ID_POOL | MAL_ZERO, id, nullptr));
    EXPECT_TRUE(std::all_of(tracked_zero, tracked_zero + bytes, [](char x) { return x == 0; }));
    EXPECT_TRUE(std::all_of(plain_zero, plain_zero + bytes, [](char x) { return x == 0; }));
    EXPECT_EQ(mal_free_id(id), 0);
  }
}

// A reused block is cleared over all of its data, the bytes it is bigger
// than asked for included (up to 32, kept unsplit), and not one byte
// further: for every data size of the small blocks, each cleared its own
// way, and a few larger ones.
TEST(AllocZeroFill, ReusedBlockIsClearedToItsEndAndNoFurther) {
  std::vector<int32_t> sizes;
  for (int32_t n = 0; n <= 136; n += 8) sizes.push_back(n);
  for (int32_t n : {200, 1000, 4096}) sizes.push_back(n);
  for (int32_t asked : sizes) {
    for (int32_t spare = 0; spare <= 32; spare += 8) {
      SCOPED_TRACE(std::to_string(asked) + " bytes asked, " + std::to_string(spare) + " more in the block");
      int32_t id = mal_reserve_id(0, 0);
      const int32_t held = asked + spare;
      char* p = static_cast<char*>(mal_allocater(held, MAL_ID_POOL | MAL_TRACKED, id, nullptr));
      char* guard = static_cast<char*>(mal_allocater(8, MAL_ID_POOL | MAL_TRACKED, id, nullptr));
      ASSERT_EQ(guard, p + held + 16);
      memset(p, 0xA5, static_cast<size_t>(held));
      memset(guard, 0x5A, 8);
      mal_free(p);
      char* again = static_cast<char*>(mal_allocater(asked, MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, id, nullptr));
      ASSERT_EQ(again, p);
      int32_t size = -1, owner = -1;
      ASSERT_EQ(mal_mem_info(again, &size, &owner), 1);
      EXPECT_EQ(size, held);
      EXPECT_TRUE(std::all_of(again, again + held, [](char c) { return c == 0; }));
      EXPECT_TRUE(std::all_of(guard, guard + 8, [](char c) { return c == 0x5A; }));
      EXPECT_EQ(mal_mem_info(guard, &size, &owner), 1);  // its header is whole
      EXPECT_EQ(size, 8);
      EXPECT_EQ(mal_free_id(id), 0);
    }
  }
}

}  // namespace

// The search for a pool's lowest larger ordered block meets, where one of
// its blocks was, a larger ordered block of another pool that got the
// chunk since: it must not take it for its own head of the list, and a
// free next to its real lowest ordered block must merge with it. The
// chunks must lie as planned, so the case runs in a fresh process, on a
// page store nothing else used; it ends with 0 when v merged, else with
// the step that went otherwise.
namespace {
[[noreturn]] void lowest_block_of_another_pool() {
  auto at_id = [](int32_t id, int32_t n) {
    return static_cast<char*>(mal_allocater(n, MAL_ID_POOL | MAL_TRACKED, id, nullptr));
  };
  auto check = [](bool ok, const char* step) {
    if (ok) return;
    fprintf(stderr, "%s\n", step);
    exit(1);
  };
  int32_t q = mal_reserve_id(0, 32768);
  at_id(q, 8);  // chunk A
  int32_t p1 = mal_reserve_id(0, 32768);
  at_id(p1, 100);
  char* t = at_id(p1, 9000);
  at_id(p1, 8);
  char* v = at_id(p1, 100);
  char* t2 = at_id(p1, 9500);
  at_id(p1, 8);
  char* e[6];
  for (char*& x : e) x = at_id(p1, 8), at_id(p1, 8);
  check(mal_free_id(q) == 0, "free q");  // A to the page store
  char* big = at_id(p1, 16000);           // p1's new chunk is A, below t
  char* s2 = at_id(p1, 14000);
  check(big < t && s2 < t, "layout of p1");
  mal_free(big);
  mal_free(t);
  mal_free(t2);
  for (char* x : e) mal_free(x);
  mal_change_block_size_of_id(p1, 1024);
  char* front = at_id(p1, 14500);  // the compaction files big, then it is taken
  check(front == big, "big taken");
  mal_free(s2);
  mal_free(front);
  for (char* x : e) mal_free(x + 24);
  char* c = at_id(p1, 20000);  // the compaction gives A's blocks to the bump region; carved there
  check(c == big, "carved in A");
  mal_free(c);  // chunk A back to the page store; p1 still knows big's offset
  int32_t p2 = mal_reserve_id(0, 32768);
  char* g1 = at_id(p2, 9000);
  check(g1 == big, "p2 gets A");
  at_id(p2, 8);
  char* g2 = at_id(p2, 9000);
  at_id(p2, 8);
  char* e2[6];
  for (char*& x : e2) x = at_id(p2, 8), at_id(p2, 8);
  mal_free(g1);
  mal_free(g2);
  for (char* x : e2) mal_free(x);
  mal_change_block_size_of_id(p2, 1024);
  at_id(p2, 10000);                              // the compaction files g1, p2's, where big was
  check(at_id(p1, 9000) == t, "t taken");        // p1's lowest ordered block taken
  mal_free(v);                                   // next to t2, now p1's lowest ordered block and head of its list
  check(at_id(p1, 9500 + 120) == v, "v merged with t2");
  exit(0);
}
}  // namespace

TEST(AllocChoicePools, LowestBlockIsNeverAnotherPools) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, not a copy of this one
  EXPECT_EXIT(lowest_block_of_another_pool(), ::testing::ExitedWithCode(0), "");
}
