// A randomised run of the tracked pools against a model of what each caller
// holds: contents survive every allocation, resize, free, reset and freed id;
// the report's used lists match the model, no two live regions overlap, and
// malloc_totals agrees with chunks, bump regions and free blocks as the
// report lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/test/alloc_support.h"

namespace alloc_stress_test {

using namespace alloc_test;

namespace {

enum class Kind { kTracked, kPlain, kString };

// The bytes are not stored, only the seed they derive from. pool stays valid for an item's
// lifetime because renew_pool swaps the id inside its slot and no slot is ever removed.
struct Item {
  char* p;
  int32_t size;   // bytes asked for (strings: with the NUL)
  uint32_t seed;  // the bytes are a function of it
  size_t pool;    // index into Stress::pools
  Kind kind;
};

// Unsigned arithmetic wraps, so the result is the same on each call. The shift applies to the
// whole product, which makes the result its top byte.
uint8_t byte_at(uint32_t seed, int32_t i) {
  uint32_t x = seed * 2654435761u + static_cast<uint32_t>(i) * 40503u;
  x ^= x >> 13;
  return static_cast<uint8_t>(x * 0x9E3779B1u >> 24);
}

// Strings are skipped: mal_strsave has already copied their bytes, and intact() rebuilds them
// through text_for().
void fill(const Item& it) {
  if (it.kind == Kind::kString) return;
  for (int32_t i = 0; i < it.size; ++i) it.p[i] = static_cast<char>(byte_at(it.seed, i));
}

std::string text_for(uint32_t seed, int32_t length) {
  std::string s(static_cast<size_t>(length), ' ');
  // The characters run from '!' (33) to 'z' (33 + 89 = 122), so no NUL can cut the text short.
  for (int32_t i = 0; i < length; ++i) s[i] = static_cast<char>('!' + byte_at(seed, i) % 90);
  return s;
}

// A string is read up to its NUL, so an overwritten terminator shows as a length mismatch. Other
// items are compared over the bytes asked for, without the rounding.
bool intact(const Item& it) {
  if (it.kind == Kind::kString) return std::string(it.p) == text_for(it.seed, it.size - 1);
  for (int32_t i = 0; i < it.size; ++i)
    if (static_cast<uint8_t>(it.p[i]) != byte_at(it.seed, i)) return false;
  return true;
}

int32_t round8(int32_t n) { return (n + 7) & ~7; }

class AllocStress : public ::testing::Test {
 protected:
  struct Pool {
    int32_t id;
  };

  // The default pool's blocks are given back one by one. Items of the other pools, plain blocks
  // and strings among them, go with their id.
  void TearDown() override {
    for (const Item& it : items)
      if (it.pool == 0) al_free(it.p);
    for (size_t i = 1; i < pools.size(); ++i) EXPECT_EQ(mal_free_id(pools[i].id), 0);
  }

  // 70% of sizes are 0 to 64, 26% are 65 to 2,064 and 4% are 2,000 to 21,999. Zero is a valid size
  // for a tracked block.
  int32_t random_size() {
    uint32_t r = rng() % 100;
    if (r < 70) return static_cast<int32_t>(rng() % 65);
    if (r < 96) return static_cast<int32_t>(65 + rng() % 2000);
    return static_cast<int32_t>(2000 + rng() % 20000);
  }

  int32_t reserve() {
    static const int32_t block_sizes[] = {0, 1024, 3000, 20000, 65536};
    int32_t id = mal_reserve_id(0, block_sizes[rng() % std::size(block_sizes)]);
    EXPECT_GT(id, 0);
    return id;
  }

  // Index of a random item of the kind, or -1.
  long pick(Kind kind) {
    // The tries are bounded, so -1 can come back although an item of the kind exists; callers then
    // skip the step.
    for (int tries = 0; tries < 8 && !items.empty(); ++tries) {
      size_t i = rng() % items.size();
      if (items[i].kind == kind) return static_cast<long>(i);
    }
    return -1;
  }

  // The last item moves into the gap, which is quick but changes the order: an index or reference
  // to the last item is stale afterwards.
  void drop(size_t i) {
    items[i] = items.back();
    items.pop_back();
  }

  void allocate() {
    size_t pool = rng() % pools.size();
    int32_t size = random_size();
    // al_malloc takes no flag and its memory is expected to be zero, so the default pool is
    // checked each time.
    bool zero = pool == 0 || rng() % 2;
    char* p = pool == 0 ? static_cast<char*>(al_malloc(static_cast<size_t>(size)))
                        : static_cast<char*>(mal_allocater(size, MAL_ID_POOL | MAL_TRACKED | (zero ? MAL_ZERO : 0),
                                                           pools[pool].id, nullptr));
    ASSERT_NE(p, nullptr);
    if (zero) {
      // The rounded size must be clear, not just the bytes asked for: a 9-byte request is checked
      // over 16 bytes.
      ASSERT_TRUE(std::all_of(p, p + round8(size), [](char c) { return c == 0; }));
    }
    check_info(p, size, pools[pool].id);
    items.push_back({p, size, static_cast<uint32_t>(rng()), pool, Kind::kTracked});
    fill(items.back());
  }

  void check_info(const char* p, int32_t size, int32_t id) {
    // Neither start value can pass the checks below, so a result that was not written is noticed.
    int32_t got_size = -1, got_id = -2;
    ASSERT_EQ(mal_mem_info(p, &got_size, &got_id), 1);
    EXPECT_EQ(got_id, id);
    EXPECT_GE(got_size, round8(size));
    // A reused free block keeps a rest of up to 32 bytes that is too small to split off. A 40-byte
    // request served from an 80-byte block reports 64, within the allowed 40 to 72.
    EXPECT_LE(got_size, round8(size) + 32);
  }

  void release() {
    long i = pick(Kind::kTracked);
    if (i < 0) return;
    Item& it = items[size_t(i)];
    ASSERT_TRUE(intact(it));
    if (it.pool == 0)
      al_free(it.p);
    else
      mal_free(it.p);
    drop(size_t(i));
  }

  void resize() {
    long i = pick(Kind::kTracked);
    if (i < 0) return;
    Item& it = items[size_t(i)];
    ASSERT_TRUE(intact(it));
    int32_t size = random_size();
    char* q = static_cast<char*>(mal_realloc(it.p, size));
    ASSERT_NE(q, nullptr);
    // The copy keeps the old seed with the new address and the smaller size, so just the bytes
    // that must survive are compared. Going from 100 to 40 bytes checks 40.
    Item kept = it;
    kept.p = q;
    kept.size = std::min(it.size, size);
    ASSERT_TRUE(intact(kept)) << "realloc lost data";
    check_info(q, size, pools[it.pool].id);
    it.p = q;
    it.size = size;
    // A fresh pattern covers the whole new size, since bytes gained by growing do not follow the
    // old seed.
    it.seed = static_cast<uint32_t>(rng());
    fill(it);
  }

  void plain_or_string() {
    if (pools.size() < 2) return;
    // Index 0 is left out: these items are never freed singly, only by a reset or a freed id,
    // which the default pool does not get here.
    size_t pool = 1 + rng() % (pools.size() - 1);
    if (rng() % 2) {
      // One is added because an untracked request for 0 bytes gives null.
      int32_t size = 1 + random_size();
      char* p = static_cast<char*>(mal_allocater(size, MAL_ID_POOL, pools[pool].id, nullptr));
      ASSERT_NE(p, nullptr);
      // Right behind a zero-size tracked block the address is also that
      // block's data pointer.
      int32_t got_size = -1, got_id = -2;
      int kind = mal_mem_info(p, &got_size, &got_id);
      EXPECT_TRUE(kind == 2 || (kind == 1 && got_size == 0)) << kind;
      EXPECT_EQ(got_id, pools[pool].id);
      items.push_back({p, size, static_cast<uint32_t>(rng()), pool, Kind::kPlain});
      fill(items.back());
    } else {
      uint32_t seed = static_cast<uint32_t>(rng());
      int32_t length = static_cast<int32_t>(1 + rng() % 300);
      char* p = mal_strsave(text_for(seed, length).c_str(), MAL_ID_POOL, pools[pool].id);
      ASSERT_NE(p, nullptr);
      items.push_back({p, length + 1, seed, pool, Kind::kString});
    }
  }

  void forget_pool(size_t pool) {
    // Going backwards is needed with drop(): the item moved into slot i comes from the end and has
    // already been looked at.
    for (size_t i = items.size(); i-- > 0;)
      if (items[i].pool == pool) drop(i);
  }

  void reset_pool() {
    if (pools.size() < 2) return;
    size_t pool = 1 + rng() % (pools.size() - 1);
    forget_pool(pool);
    ASSERT_EQ(mal_reset_id(pools[pool].id), 0);
    int32_t left = malloc_totals(pools[pool].id);
    EXPECT_TRUE(left == 0 || left == 8) << left;  // no chunk, or one chunk's header
  }

  // The old id must be unknown once freed, which is asked before reserve() puts a new pool into
  // the same slot.
  void renew_pool() {
    if (pools.size() < 2) return;
    size_t pool = 1 + rng() % (pools.size() - 1);
    forget_pool(pool);
    int32_t old = pools[pool].id;
    ASSERT_EQ(mal_free_id(old), 0);
    EXPECT_EQ(malloc_totals(old), -1);
    pools[pool].id = reserve();
  }

  void check_everything() {
    for (const Item& it : items) ASSERT_TRUE(intact(it)) << "contents of a live block changed";
    Report r = Report::take(MHELP_TOTALS | MHELP_FREE_LIST | MHELP_USED_LIST | MHELP_CHUNKS);

    // The bytes in chunks and in the store, as the report counts them.
    int64_t chunk_bytes = 0, store_bytes = 0;
    std::vector<Range> all_chunks;
    for (const auto& [id, c] : r.chunks) {
      chunk_bytes += int64_t(c.end - c.start);
      all_chunks.push_back(c);
    }
    for (const Range& s : r.store) store_bytes += int64_t(s.end - s.start);
    EXPECT_EQ(r.current_kb, chunk_bytes / 1024);
    EXPECT_EQ(r.free_kb, store_bytes / 1024);
    EXPECT_GE(r.total_kb, r.current_kb);
    std::vector<Range> spans = all_chunks;
    spans.insert(spans.end(), r.store.begin(), r.store.end());
    expect_disjoint(spans, "chunks and store regions");

    // Pool 0 gets only the weaker check below, as it may hold blocks the model does not know.
    for (size_t pool = 1; pool < pools.size(); ++pool) check_pool(r, pool);

    // Blocks of the default pool: every one the model holds is in its used list.
    std::set<uintptr_t> listed;
    for (const BlockLine& b : r.default_pool()->used_blocks) listed.insert(b.data);
    for (const Item& it : items)
      if (it.pool == 0) {
        EXPECT_TRUE(listed.count(uintptr_t(it.p)));
      }
  }

  // Tracked blocks must equal the used list exactly. Plain blocks and strings are in no list, so
  // their regions come from the model.
  void check_pool(const Report& r, size_t pool) {
    int32_t id = pools[pool].id;
    const PoolReport* pr = r.pool(id);
    ASSERT_NE(pr, nullptr) << id;
    std::vector<Range> chunks = r.chunks_of(id);

    std::set<uintptr_t> model, listed;
    for (const Item& it : items)
      if (it.pool == pool && it.kind == Kind::kTracked) model.insert(uintptr_t(it.p));
    for (const BlockLine& b : pr->used_blocks) listed.insert(b.data);
    EXPECT_EQ(model, listed) << "used list of pool " << id;

    std::vector<Range> regions;
    int64_t free_bytes = 0;
    for (const BlockLine& b : pr->used_blocks) regions.push_back(b.range);
    for (const BlockLine& b : pr->free_blocks) {
      regions.push_back(b.range);
      free_bytes += int64_t(b.range.end - b.range.start);
    }
    if (pr->free_base_size) regions.push_back({pr->free_base, pr->free_base + pr->free_base_size});
    for (const Item& it : items) {
      if (it.pool != pool || it.kind == Kind::kTracked) continue;
      // Strings are packed without rounding: "abc" takes 4 bytes and the next may start right
      // behind it. Rounding here would report false overlaps.
      int32_t bytes = it.kind == Kind::kPlain ? round8(it.size) : it.size;
      regions.push_back({uintptr_t(it.p), uintptr_t(it.p) + uintptr_t(bytes)});
    }
    expect_disjoint(regions, "regions of pool " + std::to_string(id));
    for (const Range& x : regions) {
      // The first 8 bytes of a chunk are its header, so no region may start before them.
      bool inside = std::any_of(chunks.begin(), chunks.end(),
                                [&](const Range& c) { return c.start + 8 <= x.start && x.end <= c.end; });
      EXPECT_TRUE(inside) << "region outside the chunks of pool " << id;
    }
    int64_t chunk_bytes = 0;
    for (const Range& c : chunks) chunk_bytes += int64_t(c.end - c.start);
    // For example, a 4,096-byte chunk with one 120-byte block and 3,968 bytes of bump region
    // totals 128: the block and the chunk header.
    EXPECT_EQ(malloc_totals(id), chunk_bytes - pr->free_base_size - free_bytes) << "pool " << id;
  }

  // After sorting by start, comparing neighbours is enough to find an overlap. Regions may touch,
  // and the first overlap ends the search to keep the output short.
  static void expect_disjoint(std::vector<Range> v, const std::string& what) {
    std::sort(v.begin(), v.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    for (size_t i = 1; i < v.size(); ++i) {
      EXPECT_LE(v[i - 1].end, v[i].start) << what << " overlap";
      if (v[i - 1].end > v[i].start) return;
    }
  }

  // The fixed seed makes runs repeatable; adding or removing one draw changes every later step.
  std::mt19937 rng{20240611};
  std::vector<Pool> pools;
  std::vector<Item> items;
};

TEST_F(AllocStress, RandomOperationsAgainstAModel) {
  // The default pool must come first, because index 0 is what the helpers treat specially.
  pools.push_back({0});
  for (int i = 0; i < 3; ++i) pools.push_back({reserve()});
  // Three phases: the pools fill up to thousands of blocks, churn, then
  // drain. Per mille: allocate, free, resize; the rest plain blocks and
  // strings, with a rare reset or freed id.
  struct Phase {
    int steps, allocate, release, resize;
  };
  const Phase phases[] = {{8000, 560, 140, 150}, {8000, 330, 350, 150}, {8000, 120, 600, 150}};
  int step = 0;
  for (const Phase& phase : phases) {
    for (int i = 0; i < phase.steps; ++i) {
      int op = static_cast<int>(rng() % 1000);
      // Each subtraction moves op to the next band: in the first phase 600 becomes 40, then -100,
      // so it releases. What is left at the end is 0 or 1 in 2 of 1,000 steps, for a reset or a
      // renewed pool.
      if ((op -= phase.allocate) < 0)
        allocate();
      else if ((op -= phase.release) < 0)
        release();
      else if ((op -= phase.resize) < 0)
        resize();
      else if (op >= 2)
        plain_or_string();
      else if (rng() % 2)
        reset_pool();
      else
        renew_pool();
      // A failed ASSERT leaves only the helper it is in, so the loop has to stop itself before it
      // works on with a broken model.
      if (HasFatalFailure()) return;
      if (++step % 2000 == 0) {
        SCOPED_TRACE(step);
        check_everything();
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace

}  // namespace alloc_stress_test
