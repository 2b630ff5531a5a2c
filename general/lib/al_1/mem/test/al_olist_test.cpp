// Ordered lists: insertion order, cursor moves, reordering and deletion
// during a walk.
#include <gtest/gtest.h>

#include <vector>

#include "general/lib/al_1/mem/al_olist.h"

namespace {

// Drives an ordered list of pointers to ints through its cursor. before places new elements and
// matches finds them by value, while count_free only counts, since the ints belong to the tests'
// arrays. The add, find, step and destroy calls all move the one cursor, so each check depends on
// where the call before it left the cursor.
int before(const void* a, const void* b) { return *static_cast<const int*>(a) < *static_cast<const int*>(b); }
int matches(const void* key, const void* e) { return *static_cast<const int*>(key) == *static_cast<const int*>(e); }
int freed = 0;
void count_free(void*) { ++freed; }

// Walks with the list's own cursor and so leaves it invalid; a caller that needs a position must
// find it again.
std::vector<int> contents(AlOList* l) {
  std::vector<int> v;
  for (int ok = al_olist_first_element(l); ok; ok = al_olist_next_element(l))
    v.push_back(*static_cast<int*>(al_olist_get_element(l)));
  return v;
}

TEST(OrderedList, KeepsOrderAndEqualElementsInArrivalOrder) {
  int values[] = {5, 1, 9, 5, 3};
  AlOList* l = al_olist_create(before, matches, nullptr);
  int32_t count = 0;
  for (int& v : values) {
    count = al_olist_add_element(l, &v);
    EXPECT_EQ(*static_cast<int*>(al_olist_get_element(l)), v);  // cursor on the new node
  }
  EXPECT_EQ(count, 5);
  // before is false for equal values, so the second 5 goes after the first one.
  EXPECT_EQ(contents(l), (std::vector<int>{1, 3, 5, 5, 9}));
  EXPECT_FALSE(al_olist_element_valid(l));  // walked off the end
  int key = 5;
  ASSERT_TRUE(al_olist_find_element(l, &key));
  EXPECT_EQ(al_olist_get_element(l), &values[0]);  // the first 5 that came
  EXPECT_TRUE(al_olist_previous_element(l));
  EXPECT_EQ(*static_cast<int*>(al_olist_get_element(l)), 3);
  key = 4;
  EXPECT_FALSE(al_olist_find_element(l, &key));
  EXPECT_FALSE(al_olist_element_valid(l));
  al_olist_destroy(l);
}

TEST(OrderedList, ReorderMovesTheCursorsElement) {
  int values[] = {1, 2, 3, 4};
  AlOList* l = al_olist_create(before, matches, nullptr);
  for (int& v : values) al_olist_add_element(l, &v);
  int key = 1;
  ASSERT_TRUE(al_olist_find_element(l, &key));
  // Changing the value in place leaves the list out of order until the reorder call moves the
  // node. The cursor must already be on it, as a search by the old key would no longer match.
  values[0] = 10;
  al_olist_reorder_element(l);
  EXPECT_EQ(al_olist_get_element(l), &values[0]);
  EXPECT_EQ(contents(l), (std::vector<int>{2, 3, 4, 10}));
  al_olist_destroy(l);
}

TEST(OrderedList, DestroyDuringWalkMovesToTheFollowingNode) {
  static int values[] = {1, 2, 3, 4, 5, 6};
  AlOList* l = al_olist_create(before, matches, count_free);
  for (int& v : values) al_olist_add_element(l, &v);
  freed = 0;
  // Drop the even elements while walking.
  al_olist_first_element(l);
  // Destroying already moves the cursor on, so only the other branch steps: removing 2 lands on 3.
  // Stepping after a removal as well would skip an element.
  while (al_olist_element_valid(l)) {
    if (*static_cast<int*>(al_olist_get_element(l)) % 2 == 0)
      al_olist_destroy_element(l);
    else
      al_olist_next_element(l);
  }
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(al_olist_get_n_elements(l), 3);
  EXPECT_EQ(contents(l), (std::vector<int>{1, 3, 5}));
  // The walk inside contents ran off the end, which is what leaves no cursor here.
  EXPECT_EQ(al_olist_destroy_element(l), -1);  // no cursor
  al_olist_destroy(l);
  // The three evens freed in the walk and the three odds freed with the list.
  EXPECT_EQ(freed, 6);
}

}  // namespace
