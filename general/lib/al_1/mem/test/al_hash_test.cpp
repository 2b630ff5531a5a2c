// Hash tables: key hashing, chain order, equal keys, pointer keys, key
// functions, iteration and deletion while walking.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/mem/al_hash.h"

namespace {

// Exercises hash tables that chain the caller's own records through a link field inside them. A
// sample record tells the table where link and key lie; inline_table builds most of the tables and
// make the heap records, with a single bucket where the chain order must be seen. hash_destroy
// also disposes of the records still linked, while clean_hash is used where the table is empty or
// its records live on the stack.
struct Rec {
  Rec* next;
  char key[16];
  int id;
};

// The key lies outside the record and the link is not the first member, so the table must go by
// the places the sample gives.
struct PRec {
  const char* key;
  PRec* link;
};

// The record is tracked because mal_free releases it later, directly or through hash_destroy. The
// copy is not bounded: a key may have at most 15 characters.
Rec* make(const char* key, int id) {
  auto* r = static_cast<Rec*>(mal_allocater(sizeof(Rec), MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr));
  std::strcpy(r->key, key);
  r->id = id;
  return r;
}

HashTable* inline_table(int32_t buckets, uint32_t flags = 0) {
  // Only the distances from the sample to its link and key matter; the sample itself is gone once
  // this function returns.
  Rec sample{};
  return creat_hash_tbl(nullptr, &sample, &sample.next, static_cast<const void*>(sample.key), buckets,
                        HASH_KEY_INLINE | flags, nullptr);
}

TEST(HashTable, KeyHashFollowsPairs) {
  // With a million buckets the small hashes below come out unreduced, so the bucket number shows
  // the hash itself.
  HashTable* t = inline_table(1000000);
  ASSERT_NE(t, nullptr);
  // h = c0, then + c0, x c1, + c2, x c3 ... in unsigned 32-bit arithmetic.
  struct Case {
    const char* key;
    uint32_t hash;
  } cases[] = {
      {"ab", 19012u},  // (97 + 97) x 98
      {"a", 194u},     // a last byte is only added
      {"abc", 19012u + 99u},
      {"", 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_key_bucket(t, c.key, false), c.hash % 1000000u) << c.key;
  // A long key wraps without trouble; compare with a reference computation.
  std::string long_key(200, 'z');
  // The first byte counts twice: once here as the start value and once more in the first round.
  // The length is even, so each round takes a whole pair.
  uint32_t h = 'z';
  for (size_t i = 0; i < long_key.size(); i += 2) {
    h += 'z';
    h *= 'z';
  }
  EXPECT_EQ(hash_key_bucket(t, long_key.c_str(), false), h % 1000000u);
  clean_hash(t);
}

TEST(HashTable, FirstByteTableUses128Buckets) {
  HashTable* t = inline_table(7, HASH_FIRST_BYTE);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->bucket_count, 128);
  // The bucket is the first byte itself, 97 for 'a', whatever follows it.
  for (const char* key : {"a", "apple", "azure"}) EXPECT_EQ(hash_key_bucket(t, key, false), 97u);
  EXPECT_EQ(hash_key_bucket(t, "ab", true), 19012u % 128u);  // hash_asearch hashes the whole key
  clean_hash(t);
}

TEST(HashTable, EqualKeysNewestFirstThenChainEnds) {
  HashTable* t = inline_table(1);  // one chain: order is visible
  Rec* first = make("abc", 1);
  Rec* second = make("abc", 2);
  Rec* other = make("abd", 3);
  Rec* small = make("ab", 4);
  hash_link(t, first);
  hash_link(t, other);
  hash_link(t, second);
  hash_link(t, small);
  EXPECT_EQ(hash_search(t, "abc"), second);
  EXPECT_EQ(hash_next(t, second), first);
  EXPECT_EQ(hash_next(t, first), nullptr);
  // "abb" passes "ab" and stops at "abc"; "zzz" is above every key and runs to the end of the
  // chain.
  EXPECT_EQ(hash_search(t, "abb"), nullptr);  // a greater key ends the search
  EXPECT_EQ(hash_search(t, "zzz"), nullptr);
  // The chain is in ascending unsigned byte order.
  std::vector<int> ids;
  int32_t bucket = 0;
  for (void* r = hash_seq(t, nullptr, &bucket); r; r = hash_seq(t, r, &bucket)) ids.push_back(static_cast<Rec*>(r)->id);
  // "ab" comes first, then the two "abc" records with the newer one in front, then "abd".
  EXPECT_EQ(ids, (std::vector<int>{4, 2, 1, 3}));
  hash_unlink(t, second);
  EXPECT_EQ(hash_search(t, "abc"), first);
  hash_unlink(t, second);  // absent: nothing happens
  // Unlinking does not free the record, and hash_destroy no longer reaches it.
  mal_free(second);
  hash_destroy(t, nullptr);
}

TEST(HashTable, BytesAbove127SortAsUnsigned) {
  HashTable* t = inline_table(1);
  // As an unsigned byte this is 233, after 'z' at 122; as a signed char it would be -23 and sort
  // before it.
  Rec* high = make("\xe9", 1);
  Rec* low = make("z", 2);
  hash_link(t, high);
  hash_link(t, low);
  int32_t bucket = 0;
  EXPECT_EQ(hash_seq(t, nullptr, &bucket), low);
  EXPECT_EQ(hash_search(t, "\xe9"), high);
  hash_destroy(t, nullptr);
}

TEST(HashTable, EmptyTableIteratesNothing) {
  HashTable* t = inline_table(17);
  int32_t bucket = 5;
  EXPECT_EQ(hash_seq(t, nullptr, &bucket), nullptr);
  // 1 means that the walk was not stopped. With no records there is nothing to call the null
  // function for.
  EXPECT_EQ(loop_hash_ext(t, nullptr, nullptr), 1);
  EXPECT_EQ(loop_hash(t, nullptr), 0);
  clean_hash(t);
}

TEST(HashTable, NoKeyKindIsRefused) {
  Rec sample{};
  EXPECT_EQ(creat_hash_tbl(nullptr, &sample, &sample.next, static_cast<const void*>(sample.key), 10, 0, nullptr),
            nullptr);
  EXPECT_EQ(inline_table(0), nullptr);
}

TEST(HashTable, PointerKeysAndPsearch) {
  PRec sample{};
  HashTable* t = creat_hash_tbl(nullptr, &sample, &sample.link, static_cast<const void*>(&sample.key), 13,
                                HASH_KEY_POINTER, nullptr);
  ASSERT_NE(t, nullptr);
  PRec a{"alpha", nullptr}, b{"beta", nullptr}, b2{"beta", nullptr};
  hash_link(t, &a);
  hash_link(t, &b);
  hash_link(t, &b2);
  EXPECT_EQ(hash_search(t, "alpha"), &a);
  EXPECT_EQ(hash_psearch(t, "beta"), &b2);
  EXPECT_EQ(hash_pnext(t, &b2), &b);
  EXPECT_EQ(hash_pnext(t, &b), nullptr);
  // The records are local variables, so hash_destroy with a null function, which frees records,
  // must not be used here.
  clean_hash(t);
}

const char* key_of_rec(const void* r) { return static_cast<const Rec*>(r)->key; }

TEST(HashTable, KeyFunctionAndCallerAllocation) {
  static char arena[4096];
  static int calls = 0;
  // The lambda has to convert to a plain function pointer, so it captures nothing; it can use
  // arena and calls because they are static.
  auto alloc = [](int32_t size, void* arg) -> void* {
    ++calls;
    EXPECT_EQ(arg, arena);
    return size <= static_cast<int32_t>(sizeof arena) ? arena : nullptr;
  };
  Rec sample{};
  HashTable* t = creat_hash_tbl(arena, &sample, &sample.next, key_of_rec, 31, HASH_CALLER_ALLOC, alloc);
  ASSERT_EQ(static_cast<void*>(t), static_cast<void*>(arena));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t->flags & HASH_CALLER_ALLOC, 0u);
  Rec* r = make("key", 1);
  hash_link(t, r);
  EXPECT_EQ(hash_search(t, "key"), r);
  hash_destroy(t, nullptr);  // frees the record; the caller's block stays the caller's
}

struct WalkState {
  HashTable* table;
  int seen;
  int stop_after;
};

// Removes the very record the walk stands on, so the walk must have fetched the next one before
// this call. A nonzero result goes on and 0 stops: with stop_after 40 the 40th call returns 0.
int unlink_and_free(void* record, void* argument) {
  auto* w = static_cast<WalkState*>(argument);
  hash_unlink(w->table, record);
  mal_free(record);
  return ++w->seen != w->stop_after;
}

TEST(HashTable, RecordsMayBeFreedDuringTheWalk) {
  HashTable* t = inline_table(7);
  // 100 records share 37 keys and 7 buckets, so the chains are long and hold equal keys.
  for (int i = 0; i < 100; ++i) hash_link(t, make(("k" + std::to_string(i % 37)).c_str(), i));
  WalkState w{t, 0, 40};
  EXPECT_EQ(loop_hash_ext(t, unlink_and_free, &w), 0);  // stopped at the 40th
  EXPECT_EQ(w.seen, 40);
  // The count only rises from 40, so it never equals -1 and the second walk takes the remaining 60
  // records.
  w.stop_after = -1;
  EXPECT_EQ(loop_hash_ext(t, unlink_and_free, &w), 1);
  EXPECT_EQ(w.seen, 100);
  int32_t bucket = 0;
  EXPECT_EQ(hash_seq(t, nullptr, &bucket), nullptr);
  clean_hash(t);
}

// The callback gets nothing but the record, so the count has to live outside the test.
int destroyed = 0;
void count_destroy(void*) { ++destroyed; }

TEST(HashTable, DestroyCallsTheFunctionForEveryRecord) {
  HashTable* t = inline_table(3);
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    hash_link(t, make(std::to_string(i).c_str(), i));
    keys.insert(std::to_string(i));
  }
  int n = 0;
  int32_t bucket = 0;
  for (void* r = hash_seq(t, nullptr, &bucket); r; r = hash_seq(t, r, &bucket)) {
    EXPECT_EQ(keys.count(static_cast<Rec*>(r)->key), 1u);
    ++n;
  }
  EXPECT_EQ(n, 20);
  destroyed = 0;
  hash_destroy(t, count_destroy);
  EXPECT_EQ(destroyed, 20);
}

}  // namespace
