// Object ids: stable ids per pointer, slot reuse within a bucket, refusal of
// stale, foreign and malformed ids, and a long random run against a model.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "logic/mir/mir/vm/testkit/kvmtest.h"

using kvmtest::Machine;

namespace {

// Addresses that all fall into bucket `b`: 16-byte steps of 128 x 16.
void* in_bucket(int b, int k) {
  alignas(16) static char arena[128 * 16 * 128];
  return arena + (static_cast<size_t>(k) * 128 + static_cast<size_t>(b)) * 16;
}

int bucket_of(void* p) { return static_cast<int>((reinterpret_cast<uintptr_t>(p) >> 4) % 128); }

TEST(ObjectIds, SamePointerSameIdAndBucketChains) {
  Machine m;
  int b = bucket_of(in_bucket(5, 0));
  std::vector<int32_t> ids;
  for (int k = 0; k < 9; ++k) ids.push_back(pointer_to_id(OBJID_TABLE, in_bucket(5, k)));
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(ids[k] >> 24, b);
    EXPECT_EQ(ids[k] & 0x1FFF, k + 1);  // positions 0 to 8; the ninth opens a second block
    EXPECT_EQ(id_to_pointer(OBJID_TABLE, ids[k]), in_bucket(5, k));
  }
  EXPECT_EQ(pointer_to_id(OBJID_TABLE, in_bucket(5, 3)), ids[3]);
  EXPECT_EQ(pointer_to_id(OBJID_TABLE, nullptr), 0);
  EXPECT_EQ(id_to_pointer(OBJID_TABLE, 0), nullptr);
  EXPECT_EQ(free_object_id(OBJID_TABLE, 0), 0);

  // A freed slot is reused first, the first slot of the chain included, and
  // the old id is refused although the slot holds another object now.
  ASSERT_EQ(free_object_id(OBJID_TABLE, ids[0]), 0);
  EXPECT_EQ(id_to_pointer(OBJID_TABLE, ids[0]), nullptr);
  EXPECT_EQ(free_object_id(OBJID_TABLE, ids[0]), 1);
  int32_t reused = pointer_to_id(OBJID_TABLE, in_bucket(5, 20));
  EXPECT_EQ(reused & 0x1FFF, 1);
  EXPECT_NE(reused, ids[0]);
  EXPECT_EQ(id_to_pointer(OBJID_TABLE, ids[0]), nullptr);
  EXPECT_EQ(id_to_pointer(OBJID_TABLE, reused), in_bucket(5, 20));
}

TEST(ObjectIds, ForeignAndMalformedIdsGiveNothing) {
  Machine m;
  int x = 0, y = 0;
  int32_t sql = pointer_to_id(OBJID_SQL, &x);
  int32_t var = pointer_to_id(OBJID_SYMBOL, &y);
  EXPECT_EQ(id_to_pointer(OBJID_TABLE, sql), nullptr);  // type without a table
  // Same bucket and position in two tables: the id of one is no id of the other.
  int32_t other = pointer_to_id(OBJID_SYMBOL, &x);
  EXPECT_EQ(id_to_pointer(OBJID_SQL, other), nullptr);
  EXPECT_EQ(id_to_pointer(OBJID_SYMBOL, sql), nullptr);
  EXPECT_EQ(id_to_pointer(OBJID_SYMBOL, var), &y);
  const int32_t bad[] = {-1, INT32_MIN, 1, 0x7F000001, 0x00FFFFFF, sql + 1, sql + (1 << 13)};
  for (int32_t id : bad) {
    EXPECT_EQ(id_to_pointer(OBJID_SQL, id), nullptr) << std::hex << id;
    EXPECT_EQ(free_object_id(OBJID_SQL, id), 1) << std::hex << id;
  }
  EXPECT_EQ(pointer_to_id(7, &x), 0);
  EXPECT_EQ(id_to_pointer(-1, sql), nullptr);
  EXPECT_EQ(id_to_pointer(OBJID_SQL, sql), &x);
}

TEST(ObjectIds, ASlotFreedTooOftenIsRetired) {
  Machine m;
  void* p = in_bucket(9, 0);
  int32_t first = pointer_to_id(OBJID_EXPRESSION, p);
  int32_t id = first;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(free_object_id(OBJID_EXPRESSION, id), 0);
    id = pointer_to_id(OBJID_EXPRESSION, p);
    ASSERT_NE(id, 0);
    ASSERT_EQ(id_to_pointer(OBJID_EXPRESSION, first), first == id ? p : nullptr) << i;
  }
  EXPECT_GT(id & 0x1FFF, 1);  // the first slot was retired, a later one took over
}

TEST(ObjectIds, RandomRunAgreesWithAModel) {
  Machine m;
  std::mt19937 rng(20261217);
  constexpr int kObjects = 600;
  std::map<int32_t, std::pair<int, void*>> live;  // id -> type, pointer
  std::map<std::pair<int, void*>, int32_t> by_pointer;
  std::vector<int32_t> dead;
  for (int step = 0; step < 100000; ++step) {
    int type = 1 + static_cast<int>(rng() % 4);
    int op = static_cast<int>(rng() % 10);
    if (op < 4) {
      void* p = in_bucket(static_cast<int>(rng() % 7), static_cast<int>(rng() % (kObjects / 7)));
      int32_t id = pointer_to_id(type, p);
      ASSERT_NE(id, 0);
      auto key = std::make_pair(type, p);
      auto it = by_pointer.find(key);
      if (it != by_pointer.end()) {
        ASSERT_EQ(id, it->second) << "step " << step;
      } else {
        ASSERT_EQ(live.count(id), 0u) << "step " << step;
        by_pointer[key] = id;
        live[id] = key;
      }
    } else if (op < 7 && !live.empty()) {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      auto [id, key] = *it;
      ASSERT_EQ(free_object_id(key.first, id), 0) << "step " << step;
      by_pointer.erase(key);
      live.erase(it);
      dead.push_back(id);
    } else if (!dead.empty() && rng() % 2 == 0) {
      int32_t id = dead[rng() % dead.size()];
      if (live.count(id) == 0) {
        ASSERT_EQ(id_to_pointer(type, id), nullptr) << "step " << step;
      }
    } else if (!live.empty()) {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      ASSERT_EQ(id_to_pointer(it->second.first, it->first), it->second.second) << "step " << step;
      int wrong = it->second.first % 4 + 1;
      ASSERT_EQ(id_to_pointer(wrong, it->first), nullptr) << "step " << step;
    }
  }
}

}  // namespace
