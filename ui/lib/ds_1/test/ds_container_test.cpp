// The intrusive hash table and list: the cache, walks over empty buckets,
// removal during a walk, insertion at the ends; the word helpers.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "ui/lib/ds_1/ds_container.h"

namespace {

// key lies at offset 4, behind payload, so the tests pass only when the library works with the
// offsets it is given.
struct Item {
  int32_t payload;
  uint32_t key;
  Item* next;
  Item* prev;
  const char* name;
};

// MAL_ZERO leaves payload and both links zero, so a new item is in no chain. The name pointer is
// stored, not copied, and must outlive the item.
Item* make(uint32_t key, const char* name = "unnamed") {
  auto* i = static_cast<Item*>(mal_allocater(sizeof(Item), MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr));
  i->key = key;
  i->name = name;
  return i;
}

DsHashTable* table(uint32_t buckets) {
  return DsCreateHashTable(buckets, offsetof(Item, key), offsetof(Item, next), offsetof(Item, prev),
                           DsDefDestroyHashElement);
}

TEST(DsContainerTest, HashCacheAndWalks) {
  // With 7 buckets, 2 and 9 share bucket 2 (9 % 7), and 13 falls in bucket 6.
  DsHashTable* t = table(7);
  // Keys in buckets 0, 2, 2, 6 and none in the others.
  for (uint32_t k : {0u, 2u, 9u, 13u}) _DsPutHashElement(t, make(k));
  EXPECT_EQ(t->count, 4);
  Item* nine = static_cast<Item*>(DsGetHashElement(t, 9));
  ASSERT_NE(nine, nullptr);
  // The lookup leaves the found element in the cache, so the removal below has to drop it there
  // too.
  EXPECT_EQ(t->cache, nine);
  _DsRemoveHashElement(t, nine);
  EXPECT_EQ(DsGetHashElement(t, 9), nullptr);  // never the removed cached element
  _DsPutHashElement(t, nine);

  std::vector<uint32_t> forward, backward;
  for (void* e = DsFirstHashElement(t); e; e = _DsNextHashElement(t, e)) forward.push_back(static_cast<Item*>(e)->key);
  for (void* e = DsLastHashElement(t); e; e = _DsPrevHashElement(t, e)) backward.push_back(static_cast<Item*>(e)->key);
  // 9 stands before 2 because a new element goes to the front of its bucket; the backward walk
  // must be the exact mirror.
  EXPECT_EQ(forward, (std::vector<uint32_t>{0, 9, 2, 13}));
  EXPECT_EQ(backward, (std::vector<uint32_t>{13, 2, 9, 0}));

  Item* named = make(20, "zwanzig");
  _DsPutHashElement(t, named);
  // Length 8 takes in the terminating null of "zwanzig", so a longer name with the same start
  // would not match. Key 20 shares bucket 6 with 13.
  EXPECT_EQ(_DsFindHashElementPtr(t, "zwanzig", offsetof(Item, name), 8), named);
  uint32_t key = 13;
  EXPECT_EQ(static_cast<Item*>(_DsFindHashElementValue(t, &key, offsetof(Item, key), 4))->key, 13u);

  // A walk whose function removes every element.
  _DsForHashTable(t, [](void* e, void* data) { _DsDestroyHashElement(static_cast<DsHashTable*>(data), e); }, t);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(DsFirstHashElement(t), nullptr);
  for (uint32_t k : {1u, 8u}) _DsPutHashElement(t, make(k));
  // The result is the number of buckets, not of elements: 1 and 8 are just two, both in bucket 1.
  EXPECT_EQ(DsClearHashTable(t), 7u);
  EXPECT_EQ(t->count, 0);
  DsDestroyHashTable(t);
}

TEST(DsContainerTest, ListInsertionsRemovalsAndWalks) {
  DsLinkedList* l = DsCreateLinkedList(offsetof(Item, next), offsetof(Item, prev), DsDefDestroyListElement);
  Item* a = make(1);
  Item* b = make(2);
  Item* c = make(3);
  Item* d = make(4);
  _DsAppendListElement(l, a);
  _DsInsertAfterListElement(l, b, a);  // after the tail: the new tail
  EXPECT_EQ(l->tail, b);
  _DsInsertBeforeListElement(l, c, nullptr);  // null reference: appended
  EXPECT_EQ(l->tail, c);
  _DsInsertAfterListElement(l, d, nullptr);  // null reference: at the head
  EXPECT_EQ(l->head, d);
  // An insertion makes the new element current.
  EXPECT_EQ(l->current, d);
  std::vector<uint32_t> order;
  for (void* e = l->head; e; e = ds_list_next(l, e)) order.push_back(static_cast<Item*>(e)->key);
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 1, 2, 3}));
  _DsRemoveListElement(l, d);
  // Removing the current element clears current, and the element's own link is reset. Removal only
  // unlinks, so the test frees d itself.
  EXPECT_EQ(l->current, nullptr);
  EXPECT_EQ(d->next, nullptr);
  mal_free(d);
  int visited = 0;
  struct Walk {
    DsLinkedList* list;
    int* visited;
  } walk{l, &visited};
  // A lambda without captures converts to a plain function pointer, so list and counter travel
  // through the data argument. The callback destroys the element it is given, so the walk cannot
  // read that element's links afterwards.
  _DsForReversedListTable(l, [](void* e, void* data) {
    auto* w = static_cast<Walk*>(data);
    ++*w->visited;
    _DsDestroyListElement(w->list, e);
  }, &walk);
  EXPECT_EQ(visited, 3);
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(l->tail, nullptr);
  for (uint32_t k : {5u, 6u}) _DsAppendListElement(l, make(k));
  DsDestroyLinkedList(l);
}

TEST(DsContainerTest, WordHelpers) {
  char word[16];
  const char* rest = str_get_word("  abc  ;more", word, sizeof word, " ", ";");
  EXPECT_STREQ(word, "abc");
  // Blanks around the word and one ";" are consumed. A word ended by a blank alone leaves that
  // blank in the rest, as " tail" shows below.
  EXPECT_STREQ(rest, "more");
  EXPECT_EQ(str_copy_word(";x", word, sizeof word, " ", ";"), nullptr);
  EXPECT_STREQ(word, "");
  EXPECT_EQ(str_start_word("   ", " ", nullptr), nullptr);
  rest = str_get_word("averyveryverylongword tail", word, 8, " ", nullptr);
  // Seven characters and the null fill the 8 bytes, yet the rest starts behind the whole word.
  EXPECT_STREQ(word, "averyve");  // cut to the buffer
  EXPECT_STREQ(rest, " tail");
  char text[] = "value;;  ";
  str_bstrip(text, "; ");
  EXPECT_STREQ(text, "value");
  EXPECT_STREQ(str_first_match("key=value", "=:"), "value");
  EXPECT_EQ(str_first_match("key", "=:"), nullptr);
}

}  // namespace
