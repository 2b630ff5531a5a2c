// Walks over a hash table that remember the bucket of the element they gave:
// the order is the buckets' and their chains', also when the walk removes
// elements, or moves one to another bucket under a new key, on the way.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ui/lib/ds_1/ds_container.h"

namespace ds_walk_test {
namespace {

struct Item {
  uint32_t key;
  Item* next;
  Item* prev;
};

DsHashTable* table(uint32_t buckets) {
  return DsCreateHashTable(buckets, offsetof(Item, key), offsetof(Item, next), offsetof(Item, prev),
                           DsNoDestroyHashElement);
}

// The keys of a walk; `step` may change the table at each element.
template <typename Step>
std::vector<uint32_t> walk(DsHashTable* t, Step step) {
  std::vector<uint32_t> keys;
  for (void* e = DsFirstHashElement(t); e; e = _DsNextHashElement(t, e)) {
    keys.push_back(static_cast<Item*>(e)->key);
    step(static_cast<Item*>(e));
  }
  return keys;
}

TEST(DsWalkTest, OrderWithRemovalsAndMoves) {
  // Four buckets: 5 and 1 in bucket 1 (5 put last, so first), 2, 3.
  Item items[4] = {{1, nullptr, nullptr}, {5, nullptr, nullptr}, {2, nullptr, nullptr}, {3, nullptr, nullptr}};
  DsHashTable* t = table(4);
  for (Item& i : items) _DsPutHashElement(t, &i);
  EXPECT_EQ(walk(t, [](Item*) {}), (std::vector<uint32_t>{5, 1, 2, 3}));

  // 5 moves to bucket 0 under key 4 when the walk reaches it: the walk goes
  // on after bucket 0, so 1 is not skipped.
  EXPECT_EQ(walk(t,
                 [&](Item* e) {
                   if (e->key != 5) return;
                   _DsRemoveHashElement(t, e);
                   e->key = 4;
                   _DsPutHashElement(t, e);
                 }),
            (std::vector<uint32_t>{5, 1, 2, 3}));
  EXPECT_EQ(walk(t, [](Item*) {}), (std::vector<uint32_t>{4, 1, 2, 3}));

  // A walk that takes the next element, then removes the one it was given,
  // sees them all.
  std::vector<uint32_t> seen;
  for (void* e = DsFirstHashElement(t); e;) {
    void* next = _DsNextHashElement(t, e);
    seen.push_back(static_cast<Item*>(e)->key);
    _DsRemoveHashElement(t, e);
    e = next;
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{4, 1, 2, 3}));
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(DsFirstHashElement(t), nullptr);

  // Two walks of one table side by side give the same order.
  for (Item& i : items) _DsPutHashElement(t, &i);
  std::vector<uint32_t> a, b;
  void* x = DsFirstHashElement(t);
  void* y = DsFirstHashElement(t);
  while (x || y) {
    if (x) a.push_back(static_cast<Item*>(x)->key), x = _DsNextHashElement(t, x);
    if (y) b.push_back(static_cast<Item*>(y)->key), y = _DsNextHashElement(t, y);
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 4u);
  DsDestroyHashTable(t);
}

}  // namespace
}  // namespace ds_walk_test
