// Tracked pools: allocator ids, block sizes and the bump region, free lists,
// resizing, packed strings, slot tables and the memory report.
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/test/alloc_support.h"

namespace alloc_test {

using namespace alloc_test;

namespace {

int32_t round8(int32_t n) { return (n + 7) & ~7; }

// Whole-text match against a POSIX extended regular expression.
bool matches(const std::string& text, const std::string& pattern) {
  regex_t re;
  if (regcomp(&re, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return ok;
}

// One reserved pool per test, freed at its end.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    id = mal_reserve_id(0, 0);
    ASSERT_GT(id, 0);
  }
  void TearDown() override { EXPECT_EQ(mal_free_id(id), 0); }
  char* tracked(int32_t n, int more = 0) {
    return static_cast<char*>(mal_allocater(n, MAL_ID_POOL | MAL_TRACKED | more, id, nullptr));
  }
  char* plain(int32_t n) { return static_cast<char*>(mal_allocater(n, MAL_ID_POOL, id, nullptr)); }
  int info(const void* p, int32_t* size = nullptr, int32_t* owner = nullptr) {
    int32_t s, o;
    int r = mal_mem_info(p, &s, &o);
    if (size) *size = s;
    if (owner) *owner = o;
    return r;
  }
  int32_t id = 0;
};

// ---- a fresh process: what holds before anything else has run ----

// Runs in a freshly started copy of this program (see the test below);
// returns the number of failed checks and prints each.
int fresh_process_checks() {
  int failures = 0;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      fprintf(stderr, "FAILED: %s\n", what.c_str());
      ++failures;
    }
  };
  auto totals_line = [] {
    for (const std::string& t : ReportLines::run(MHELP_TOTALS))
      if (t.rfind("total ", 0) == 0) return t;
    return std::string();
  };
  auto group_line = [](int id) {
    std::string want = "Details of group " + std::to_string(id) + " (";
    for (const std::string& t : ReportLines::run(0))
      if (t.rfind(want, 0) == 0) return t;
    return std::string();
  };
  check(totals_line() == "total 8K current 8K free 0K\n", "start totals: " + totals_line());

  check(mal_reserve_id(0, 0) == 1, "first assigned id is 1");
  check(mal_reserve_id(0, 0) == 2, "second assigned id is 2");
  check(group_line(1) == "Details of group 1 (4K): ", "block size of id 1: " + group_line(1));
  check(mal_reserve_id(5, 3000) == 5, "wanted id 5");
  check(group_line(5) == "Details of group 5 (3K): ", "block size of id 5: " + group_line(5));
  check(mal_reserve_id(5, 3000) == 0, "id 5 again gives 0");
  check(mal_reserve_id(0, 0) == 3, "assigned ids go on counting");

  // 5,000 bytes do not fit the static chunk: a 32 KB chunk is cut from a
  // 64 KB granule, whose other half goes to the page store. The next block
  // grows the chunk in place into that half, in whole KB.
  char* a = static_cast<char*>(al_malloc(5000));
  check(totals_line() == "total 40K current 40K free 32K\n", "after one chunk: " + totals_line());
  char* b = static_cast<char*>(al_malloc(30000));
  check(b == a + 5016, "the chunk grows in place");
  check(totals_line() == "total 43K current 43K free 29K\n", "after growing: " + totals_line());
  // Freeing both empties the chunk, which goes back to the store and is
  // merged with the rest of the granule.
  al_free(b);
  al_free(a);
  check(totals_line() == "total 43K current 8K free 64K\n", "after release: " + totals_line());
  return failures;
}

// The "threadsafe" style runs the check in a newly started copy of this
// program, where the allocator has not been used yet.
TEST(AllocFreshProcess, StaticChunksIdsAndGrowthInPlace) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(fresh_process_checks() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// ---- ids ----

TEST(AllocIds, UnknownAndZeroIds) {
  const int32_t unknown = 2000000000;
  EXPECT_EQ(mal_free_id(unknown), -1);
  EXPECT_EQ(mal_free_id(0), -1);
  EXPECT_EQ(mal_reset_id(unknown), -1);
  EXPECT_EQ(mal_reset_id(0), -1);
  EXPECT_EQ(malloc_totals(unknown), -1);
  EXPECT_EQ(mal_inherit_id(unknown, 0), -1);
  EXPECT_EQ(mal_change_block_size_of_id(unknown, 4096), -1);
  EXPECT_EQ(mal_allocater(8, MAL_ID_POOL, unknown, nullptr), nullptr);
  EXPECT_EQ(mal_allocater(8, MAL_ID_POOL | MAL_TRACKED, unknown, nullptr), nullptr);
  EXPECT_EQ(mal_strsave("x", MAL_ID_POOL, unknown), nullptr);
  EXPECT_EQ(mal_create_entry(4, 8, unknown), nullptr);
  EXPECT_EQ(mal_reserve_id(-3, 0), -1);

  int32_t id = mal_reserve_id(0, 0);
  ASSERT_GT(id, 0);
  EXPECT_EQ(mal_reserve_id(id, 0), 0);
  EXPECT_EQ(mal_inherit_id(id, 0), 0);
  EXPECT_EQ(mal_free_id(id), 0);
  EXPECT_EQ(mal_free_id(id), -1);
  EXPECT_EQ(malloc_totals(id), -1);
  EXPECT_EQ(mal_allocater(8, MAL_ID_POOL, id, nullptr), nullptr);
}

// ---- block sizes, mal_mem_info, the bump region ----

TEST_F(PoolTest, TrackedBlockSizesAndMemInfo) {
  // Consecutive blocks from the bump region lie back to back, so the
  // distance between them is the block size: data rounded to 8, plus 16.
  const int32_t sizes[] = {0, 1, 7, 8, 9, 100, 2000};
  std::vector<char*> blocks;
  for (int32_t n : sizes) blocks.push_back(tracked(n));
  blocks.push_back(tracked(8));
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    ASSERT_NE(blocks[i], nullptr);
    EXPECT_EQ(blocks[i + 1] - blocks[i], round8(sizes[i]) + 16);
    int32_t size = -1, owner = -1;
    EXPECT_EQ(info(blocks[i], &size, &owner), 1);
    EXPECT_EQ(size, round8(sizes[i]));
    EXPECT_EQ(owner, id);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 8, 0u);
  }
  // A 100-byte block: size 120, mal_mem_info 104; inside it: 2.
  EXPECT_EQ(blocks[6] - blocks[5], 120);
  int32_t size = -1, owner = -1;
  EXPECT_EQ(info(blocks[5] + 8, &size, &owner), 2);
  EXPECT_EQ(owner, id);

  char* p = plain(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(info(p, nullptr, &owner), 2);
  EXPECT_EQ(owner, id);
  EXPECT_EQ(info(p + 16), 3);  // the bump region behind the plain block

  mal_free(blocks[5]);  // not at the bump end: goes to the free list
  EXPECT_EQ(info(blocks[5]), 3);
  EXPECT_EQ(info(blocks[5] + 40), 3);

  int on_stack = 0;
  EXPECT_EQ(info(&on_stack), 3);
  EXPECT_EQ(info(nullptr), 3);
}

TEST_F(PoolTest, BadSizes) {
  EXPECT_EQ(plain(0), nullptr);
  EXPECT_EQ(plain(-8), nullptr);
  EXPECT_EQ(tracked(-1), nullptr);
  EXPECT_EQ(tracked(INT32_MAX), nullptr);
  EXPECT_EQ(mal_allocater(8, 0, id, nullptr), nullptr);  // no pool named
  EXPECT_EQ(al_malloc(SIZE_MAX), nullptr);
  EXPECT_EQ(al_calloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(mal_memsave("abc", 0, MAL_ID_POOL, id), nullptr);
  char* zero = tracked(0);
  ASSERT_NE(zero, nullptr);
  mal_free(zero);
}

TEST_F(PoolTest, FreeingTheNewestBlockGivesItBackToTheBumpRegion) {
  char* first = tracked(64);
  char* p = tracked(200);
  mal_free(p);
  EXPECT_EQ(tracked(200), p);
  EXPECT_EQ(tracked(24), p + 216);
  mal_free(first);
}

TEST_F(PoolTest, ZeroFillClearsReusedMemory) {
  char* p = tracked(100);
  char* guard = tracked(8);
  memset(p, 0xAB, 104);
  mal_free(p);
  char* again = tracked(100, MAL_ZERO);
  ASSERT_EQ(again, p);
  EXPECT_TRUE(std::all_of(again, again + 104, [](char c) { return c == 0; }));
  char* z = static_cast<char*>(al_calloc(10, 10));
  EXPECT_TRUE(std::all_of(z, z + 100, [](char c) { return c == 0; }));
  al_free(z);
  mal_free(guard);
}

TEST_F(PoolTest, TotalsFollowChunksBumpAndFreeBlocks) {
  EXPECT_EQ(malloc_totals(id), 0);  // no chunk yet
  char* t = tracked(100);
  EXPECT_EQ(malloc_totals(id), 8 + 120);
  plain(10);
  EXPECT_EQ(malloc_totals(id), 8 + 120 + 16);
  mal_free(t);  // onto the free list
  EXPECT_EQ(malloc_totals(id), 8 + 16);
  EXPECT_EQ(tracked(100), t);
  EXPECT_EQ(malloc_totals(id), 8 + 120 + 16);
}

// ---- free lists ----

TEST_F(PoolTest, BestFitStopsEarlyAndSplitsOnlyLargeRests) {
  char* a = tracked(100);
  tracked(8);
  char* b = tracked(60);
  tracked(8);
  char* c = tracked(100);
  tracked(8);
  mal_free(a);
  mal_free(b);
  mal_free(c);                 // free list: c, b, a
  EXPECT_EQ(tracked(100), c);  // first block at most 16 bytes too big
  EXPECT_EQ(tracked(100), a);
  // 40 bytes need 56: b (80) is the only fit; 24 spare bytes stay with it.
  EXPECT_EQ(tracked(40), b);
  int32_t size = 0;
  EXPECT_EQ(info(b, &size), 1);
  EXPECT_EQ(size, 64);

  char* x = tracked(200);
  tracked(8);
  mal_free(x);
  EXPECT_EQ(tracked(8), x);  // 216 - 24 > 32: split, the front is used
  EXPECT_EQ(info(x, &size), 1);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(tracked(100), x + 24);  // the rest, split again
}

TEST_F(PoolTest, FreedNeighboursMergeWithTheListHead) {
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse);
    char* a = tracked(64);
    char* b = tracked(64);
    tracked(8);
    mal_free(reverse ? b : a);
    mal_free(reverse ? a : b);
    EXPECT_EQ(tracked(144), a);  // one block of 160 bytes
  }
}

TEST(AllocCompaction, SortsAndMergesTheFreeListWhenItHoldsEnough) {
  int32_t id = mal_reserve_id(0, 4096);
  std::vector<char*> blocks;
  for (int i = 0; i < 5000; ++i) blocks.push_back(static_cast<char*>(mal_allocater(24, 0x14, id, nullptr)));
  mal_allocater(8, 0x14, id, nullptr);  // keeps the freed blocks off the bump region
  std::vector<char*> order = blocks;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (char* p : order) mal_free(p);
  // No single free block holds 2,000 bytes, but together they hold more
  // than the block size plus that: the list is compacted and then serves it.
  // It holds more blocks than are sorted on the stack.
  Report before = Report::take(MHELP_FREE_LIST);
  ASSERT_GT(before.pool(id)->free_blocks.size(), 2048u);
  char* big = static_cast<char*>(mal_allocater(2000, 0x14, id, nullptr));
  // The merged run starts at the header of one of the freed blocks.
  EXPECT_NE(std::find(blocks.begin(), blocks.end(), big), blocks.end());
  Report after = Report::take(MHELP_FREE_LIST);
  std::vector<BlockLine> free_blocks = after.pool(id)->free_blocks;
  EXPECT_LT(free_blocks.size(), 10u);
  std::sort(free_blocks.begin(), free_blocks.end(),
            [](const BlockLine& x, const BlockLine& y) { return x.range.start < y.range.start; });
  for (size_t i = 1; i < free_blocks.size(); ++i)
    EXPECT_LT(free_blocks[i - 1].range.end, free_blocks[i].range.start) << "no two free blocks adjacent";
  EXPECT_EQ(mal_free_id(id), 0);
}

// ---- resizing ----

TEST_F(PoolTest, Realloc) {
  char* fresh = static_cast<char*>(mal_realloc(nullptr, 10));
  int32_t size = 0, owner = -1;
  ASSERT_EQ(mal_mem_info(fresh, &size, &owner), 1);
  EXPECT_EQ(owner, 0);
  EXPECT_TRUE(std::all_of(fresh, fresh + 16, [](char c) { return c == 0; }));
  mal_free(fresh);

  char* p = tracked(1000);
  for (int i = 0; i < 1000; ++i) p[i] = static_cast<char>(i * 7);
  EXPECT_EQ(mal_realloc(p, 990), p);  // 8 bytes to spare: kept whole
  EXPECT_EQ(info(p, &size), 1);
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(mal_realloc(p, 100), p);  // the tail is split off
  EXPECT_EQ(info(p, &size), 1);
  EXPECT_EQ(size, 104);
  EXPECT_EQ(info(p + 120), 3);
  char* grown = static_cast<char*>(mal_realloc(p, 5000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(info(grown, &size, &owner), 1);
  EXPECT_EQ(owner, id);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(grown[i], static_cast<char>(i * 7)) << i;
  EXPECT_TRUE(std::all_of(grown + 104, grown + 5000, [](char c) { return c == 0; }));
  EXPECT_NE(info(p), 1);
  EXPECT_EQ(mal_realloc(grown, -1), nullptr);
  mal_free(grown);
}

// ---- strings ----

TEST_F(PoolTest, EmptyStrings) {
  char* shared = mal_strsave("", MAL_DEFAULT_POOL, 0);
  EXPECT_EQ(*shared, '\0');
  EXPECT_EQ(mal_strsave("", MAL_ID_POOL, id), shared);
  EXPECT_EQ(mal_strsave("", MAL_SYSTEM_POOL | MAL_TRACKED, 0), shared);
  char* own = mal_strsave("", MAL_DEFAULT_POOL | MAL_TRACKED, 0);
  ASSERT_NE(own, shared);
  int32_t size = 0;
  EXPECT_EQ(mal_mem_info(own, &size, nullptr), 1);
  EXPECT_GE(size, 8);
  EXPECT_LE(size, 40);
  EXPECT_EQ(*own, '\0');
  mal_free(own);
  char* made = new_char_string("");
  EXPECT_NE(made, shared);
  mal_free(made);
}

TEST_F(PoolTest, PackedStringsLieBackToBackAndSurvive) {
  char* a = mal_strsave("abc", MAL_ID_POOL, id);
  char* b = mal_strsave("defg", MAL_ID_POOL, id);
  EXPECT_EQ(b, a + 4);
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "defg");
  EXPECT_EQ(info(a), 2);

  std::mt19937 rng(3);
  std::vector<std::pair<char*, std::string>> kept;
  for (int i = 0; i < 400; ++i) {
    size_t n = rng() % 700;
    if (i == 200) n = 70000;  // too long for a string area
    std::string s(n, ' ');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    if (i % 3 == 0) tracked(static_cast<int32_t>(rng() % 100));  // interleave other blocks
    char* p = mal_strsave(s.c_str(), MAL_ID_POOL, id);
    ASSERT_NE(p, nullptr);
    kept.emplace_back(p, s);
  }
  for (const auto& [p, s] : kept) ASSERT_EQ(std::string(p), s);

  char* t = new_char_string("hello");
  int32_t size = 0, owner = -1;
  EXPECT_EQ(mal_mem_info(t, &size, &owner), 1);
  EXPECT_EQ(owner, 0);
  EXPECT_STREQ(t, "hello");
  mal_free(t);
  unsigned char text[] = "bytes";
  unsigned char* u = new_uchar_string(text);
  EXPECT_EQ(memcmp(u, text, sizeof text), 0);
  mal_free(u);
  char* m = static_cast<char*>(mal_memsave("a\0b", 3, MAL_ID_POOL | MAL_TRACKED, id));
  EXPECT_EQ(memcmp(m, "a\0b", 3), 0);
  mal_free(m);
}

// ---- the used list ----

// Blocks in use while many more come and go: the used slots fill up again
// and again, grow and have their freed slots squeezed out, first as small
// arrays (squeezed when seven eighths are freed), then past 65,536 slots
// (squeezed at three quarters). The used list keeps every block in use,
// newest first, and each of them can be freed.
TEST_F(PoolTest, UsedListKeepsItsOrderThroughGrowthAndSqueezes) {
  std::mt19937 rng(7);
  std::vector<char*> live;  // oldest first
  auto check_list = [&] {
    Report r = Report::take(MHELP_USED_LIST);
    std::vector<uintptr_t> listed, expected;
    for (const BlockLine& b : r.pool(id)->used_blocks) listed.push_back(b.data);
    for (auto it = live.rbegin(); it != live.rend(); ++it) expected.push_back(uintptr_t(*it));
    EXPECT_EQ(listed, expected);
  };
  auto churn = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      size_t k = rng() % live.size();
      mal_free(live[k]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
      live.push_back(tracked(8 + 8 * static_cast<int32_t>(rng() % 4)));
    }
  };
  // 1,000 in use: the slots grow to 8,192 and are squeezed every few
  // thousand steps.
  for (int i = 0; i < 1000; ++i) live.push_back(tracked(8));
  churn(30000);
  check_list();
  // 9,000 in use: 50,000 steps each round; the slots reach 131,072, where
  // the first squeeze of an array that large comes.
  while (live.size() < 9000) live.push_back(tracked(8));
  for (int round = 0; round < 3; ++round) {
    churn(50000);
    check_list();
  }
  // Most go, from the middle of the list, then the oldest go first.
  while (live.size() > 100) {
    size_t k = rng() % live.size();
    mal_free(live[k]);
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
  }
  for (int i = 0; i < 5000; ++i) {
    mal_free(live.front());
    live.erase(live.begin());
    live.push_back(tracked(16));
  }
  check_list();
  std::shuffle(live.begin(), live.end(), rng);
  for (char* p : live) mal_free(p);
  EXPECT_TRUE(Report::take(MHELP_USED_LIST).pool(id)->used_blocks.empty());
}

// ---- reset ----

TEST_F(PoolTest, ResetKeepsTheOldestChunkAsOneBumpRegion) {
  char* first = tracked(8);
  for (int i = 0; i < 200; ++i) tracked(500);
  mal_strsave("some text", MAL_ID_POOL, id);
  ASSERT_GT(malloc_totals(id), 100000);
  EXPECT_EQ(mal_reset_id(id), 0);
  EXPECT_EQ(malloc_totals(id), 8);  // the chunk header alone
  EXPECT_EQ(tracked(8), first);
  EXPECT_EQ(Report::take(MHELP_USED_LIST | MHELP_FREE_LIST).pool(id)->used_blocks.size(), 1u);
}

TEST(AllocFreeId, ChunksGoBackToThePageStore) {
  int32_t id = mal_reserve_id(0, 65536);
  char* p = static_cast<char*>(mal_allocater(100000, MAL_ID_POOL, id, nullptr));
  ASSERT_EQ(mal_mem_info(p, nullptr, nullptr), 2);
  Report before = Report::take(MHELP_CHUNKS);
  EXPECT_EQ(mal_free_id(id), 0);
  EXPECT_EQ(mal_mem_info(p, nullptr, nullptr), 3);
  Report after = Report::take(MHELP_CHUNKS);
  bool in_store = false;
  for (const Range& r : after.store) in_store |= r.start <= uintptr_t(p) && uintptr_t(p) < r.end;
  EXPECT_TRUE(in_store);
  EXPECT_TRUE(after.chunks_of(id).empty());
  EXPECT_FALSE(before.chunks_of(id).empty());
}

// ---- slot tables ----

TEST_F(PoolTest, SlotTableHandsOutSlotsThenOverflowBlocks) {
  MalEntryTable* t = mal_create_entry(3, 16, id);
  ASSERT_NE(t, nullptr);
  char* e1 = static_cast<char*>(mal_new_entry(t));
  char* e2 = static_cast<char*>(mal_new_entry(t));
  char* e3 = static_cast<char*>(mal_new_entry(t));
  EXPECT_EQ(e2, e1 + 16);
  EXPECT_EQ(e3, e2 + 16);
  EXPECT_EQ(info(e1), 2);  // inside the table's block
  char* e4 = static_cast<char*>(mal_new_entry(t));
  int32_t size = 0, owner = -1;
  EXPECT_EQ(info(e4, &size, &owner), 1);  // a block of the table's pool
  EXPECT_EQ(size, 16);
  EXPECT_EQ(owner, id);
  memset(e2, 0x5A, 16);
  EXPECT_EQ(mal_free_entry(t, e2), 0);
  EXPECT_EQ(mal_new_entry(t), e2);
  EXPECT_TRUE(std::all_of(e2, e2 + 16, [](char c) { return c == 0; }));
  EXPECT_EQ(mal_free_entry(t, e4), 0);
  EXPECT_EQ(info(e4), 3);
  EXPECT_EQ(mal_free_entry(t, nullptr), 0);
  mal_free(t);
}

TEST_F(PoolTest, SlotChainNumbersAreTwoBytesMostSignificantFirst) {
  MalEntryTable* t = mal_create_entry(300, 2, id);
  std::vector<unsigned char*> slots;
  for (int i = 0; i < 300; ++i) slots.push_back(static_cast<unsigned char*>(mal_new_entry(t)));
  for (int i = 1; i < 300; ++i) ASSERT_EQ(slots[i], slots[i - 1] + 2);
  mal_free_entry(t, slots[9]);    // chain: 10 -> 0
  mal_free_entry(t, slots[19]);   // 20 -> 10
  mal_free_entry(t, slots[298]);  // 299 -> 20
  mal_free_entry(t, slots[0]);    // 1 -> 299
  EXPECT_EQ(slots[9][0] << 8 | slots[9][1], 0);
  EXPECT_EQ(slots[19][0] << 8 | slots[19][1], 10);
  EXPECT_EQ(slots[298][0] << 8 | slots[298][1], 20);
  EXPECT_EQ(slots[0][0], 0x01);
  EXPECT_EQ(slots[0][1], 0x2B);
  for (int i : {0, 298, 19, 9}) EXPECT_EQ(mal_new_entry(t), slots[i]);
  void* overflow = mal_new_entry(t);
  EXPECT_EQ(mal_mem_info(overflow, nullptr, nullptr), 1);
  mal_free_entry(t, overflow);

  // 255 one-byte slots still fit one-byte numbers.
  MalEntryTable* small = mal_create_entry(255, 1, id);
  std::vector<void*> got;
  for (int i = 0; i < 255; ++i) got.push_back(mal_new_entry(small));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
}

TEST(AllocSlotTable, SystemTableOverflowCanBeGivenBack) {
  MalEntryTable* t = mal_create_entry(2, 8, -1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(mal_mem_info(t, nullptr, nullptr), 2);  // a plain block of the system pool
  void* a = mal_new_entry(t);
  void* b = mal_new_entry(t);
  void* c = mal_new_entry(t);
  EXPECT_NE(a, b);
  int32_t owner = -1;
  EXPECT_EQ(mal_mem_info(c, nullptr, &owner), 1);
  EXPECT_EQ(owner, 0);
  EXPECT_EQ(mal_free_entry(t, c), 0);
  EXPECT_EQ(mal_free_entry(t, a), 0);
  EXPECT_EQ(mal_new_entry(t), a);
}

// ---- the memory report ----

TEST(AllocReport, FileHookAndLineForms) {
  const std::string path = report_path();
  unlink(path.c_str());
  mode_t old_mask = umask(0);
  int32_t id = mal_reserve_id(0, 8192);
  char* block = static_cast<char*>(mal_allocater(40, MAL_ID_POOL | MAL_TRACKED, id, nullptr));
  char* freed = static_cast<char*>(mal_allocater(40, MAL_ID_POOL | MAL_TRACKED, id, nullptr));
  mal_allocater(8, MAL_ID_POOL | MAL_TRACKED, id, nullptr);
  mal_free(freed);
  std::vector<std::string> lines = ReportLines::run(15);
  umask(old_mask);

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string joined = std::accumulate(lines.begin(), lines.end(), std::string());
  EXPECT_EQ(read_file(path), joined);

  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(
      matches(lines[0], "al_1_test [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}:\n"))
      << lines[0];
  EXPECT_EQ(lines[1], "*** m_help called from 'al_1_test' with flags 017\n");
  EXPECT_TRUE(matches(lines[2], "total [0-9]+K current [0-9]+K free [0-9]+K\n")) << lines[2];
  EXPECT_EQ(lines[3], "free blocks:\n");
  const std::string hex = "0x[0-9A-F]{16}";
  const std::string store_line = "     \\(" + hex + "-" + hex + ":[0-9]+K\\) next \\(" + hex + "\\) sum [0-9]+K\n";
  const std::string chunk_line =
      "[ 0-9]{5}[0-9] \\(" + hex + "-" + hex + ":[0-9]+K\\) next \\(" + hex + "\\) sum [0-9]+K tot [0-9]+K\n";
  size_t i = 4;
  for (; i < lines.size() && lines[i] != "used blocks:\n"; ++i) EXPECT_TRUE(matches(lines[i], store_line)) << lines[i];
  ASSERT_LT(i, lines.size());
  for (++i; i < lines.size() && lines[i].rfind("Details", 0) != 0; ++i)
    EXPECT_TRUE(matches(lines[i], chunk_line)) << lines[i];
  ASSERT_LT(i, lines.size());
  EXPECT_EQ(lines[i], "Details of group 0 (32K): ");  // the system pool first

  char expect[200];
  snprintf(expect, sizeof expect, "(0x%016" PRIXPTR "-0x%016" PRIXPTR ":56:0K) adrs (0x%016" PRIXPTR ") next (0x",
           uintptr_t(block - 16), uintptr_t(block + 40), uintptr_t(block));
  bool used_seen = false, free_seen = false;
  for (size_t k = 1; k < lines.size(); ++k) {
    used_seen |= lines[k - 1] == "used " && lines[k].rfind(expect, 0) == 0;
    free_seen |= lines[k].find("free (0x") == 0 && lines[k].find(":56:0K) adrs (0x") != std::string::npos;
  }
  EXPECT_TRUE(used_seen);
  EXPECT_TRUE(free_seen);
  EXPECT_EQ(mal_free_id(id), 0);

  // When the file cannot be opened nothing is written and the hook gets nothing.
  unlink(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  EXPECT_TRUE(ReportLines::run(15).empty());
  rmdir(path.c_str());
}

TEST(AllocMisc, FlagsAndHooks) {
  EXPECT_EQ(set_alloc_error_hook(nullptr), 0);
  put_cntr_overleap_on();
  cntr_overleap();
  put_cntr_overleap_off();
  EXPECT_EQ(is_cntr_overleap_off(), 1);
  int32_t id = overleap_mal_reserve_id(__FILE__, __LINE__, 0, 0);
  char* p = static_cast<char*>(overleap_mal_allocater(__FILE__, __LINE__, 8, 0x14, id, nullptr));
  p = static_cast<char*>(overleap_mal_realloc(__FILE__, __LINE__, p, 16));
  overleap_mal_free(__FILE__, __LINE__, p);
  EXPECT_STREQ(overleap_mal_strsave(__FILE__, __LINE__, "x", MAL_ID_POOL, id), "x");
  EXPECT_EQ(overleap_mal_reset_id(__FILE__, __LINE__, id), 0);
  EXPECT_EQ(overleap_mal_free_id(__FILE__, __LINE__, id), 0);
}

}  // namespace

}  // namespace alloc_test
