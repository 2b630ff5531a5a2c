// The order an argument list keeps for its requests against a walk over
// its hash table: random lists of every kind of entry, changed between
// requests (added, removed, added again), past 32 attributes and with an
// entry of a type that cannot be sent, must give the same bytes and the
// same result both ways, in byte and in UTF-8 mode.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "logic/mir/ds_link/ds_arglist.h"
#include "logic/mir/ds_link/test/ds_world.h"
#include "ui/lib/ds_1/bench/ds_bench_bytes.h"
#include "ui/lib/ds_1/ds.h"

namespace ds_arglist_order_test {

using dltest::World;

struct Sent {
  std::string bytes;
  bool ok;
  int32_t text_count;
};

Sent send(int32_t pid, AttributeArgList* list, bool placeholders, bool walked) {
  DsRequestKeep keep;
  bool ok = false;
  std::string bytes = ds_bench_encoded([&] {
    DsSetRequest(placeholders ? GetObject : ChangeObject, pid, 40);
    ok = walked ? ds_arglist_to_request_walked(list, placeholders, &keep)
                : ds_arglist_to_request(list, placeholders, &keep);
    DsSendRequest();
  });
  return {std::move(bytes), ok, keep.text_count};
}

// Attribute ids of the vocabulary by data type.
std::map<int, std::vector<int>> ids_by_type() {
  std::map<int, std::vector<int>> ids;
  for (int id = 1; id < DS_NUM_ATTRIBUTES; ++id) ids[ds_attribute_type(id)].push_back(id);
  return ids;
}

TEST(DsArglistOrder, KeptOrderSendsTheBytesOfTheTableWalk) {
  World w;  // the machine, its init process and the display link
  const int32_t pid = proc_init_process()->pid;
  const std::map<int, std::vector<int>> ids = ids_by_type();
  ASSERT_FALSE(ids.at(DS_TYPE_ARGLIST).empty());
  const int kinds[] = {DS_ARG_LONG, DS_ARG_DOUBLE, DS_ARG_STRING, DS_ARG_ARRAY, DS_ARG_POINTER};
  std::vector<int> types;  // the sendable types the vocabulary has ids of
  for (const int t : {DS_TYPE_INT, DS_TYPE_LONG, DS_TYPE_STRING, DS_TYPE_BLOCK, DS_TYPE_SHORTS, DS_TYPE_LONGS,
                      DS_TYPE_POINTS, DS_TYPE_UNDEFINED})
    if (ids.count(t)) types.push_back(t);
  ASSERT_GE(types.size(), 5u);
  int32_t addressed = 77;
  int rounds_past_32 = 0, failed = 0, texts_capped = 0;
  for (const bool utf8 : {false, true}) {
    DsSetUTF8Mode(utf8);
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      std::mt19937 rng(seed);
      auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
      std::deque<AttributeArgEntry> storage;  // entries outlive their removal
      AttributeArgList list{
          1, DsCreateHashTable(23, offsetof(AttributeArgEntry, attribute), offsetof(AttributeArgEntry, next),
                               offsetof(AttributeArgEntry, prev), DsNoDestroyHashElement)};
      auto add_one = [&] {
        // Mostly the known types; now and then an argument-list attribute,
        // whose value no request can carry.
        const bool unsendable = seed % 2 == 0 && pick(40) == 0;
        const int type = unsendable ? DS_TYPE_ARGLIST : types[pick(types.size())];
        const std::vector<int>& pool = ids.at(type);
        const int id = pool[pick(pool.size())];
        if (DsGetHashElement(list.entries, static_cast<uint32_t>(id))) return;
        AttributeArgEntry& e = storage.emplace_back();
        e.attribute = id;
        // Mostly the kind that fits the type, else any.
        const int fits = type == DS_TYPE_STRING || type == DS_TYPE_BLOCK       ? DS_ARG_STRING
                         : type >= DS_TYPE_SHORTS && type != DS_TYPE_UNDEFINED ? DS_ARG_ARRAY
                                                                               : DS_ARG_LONG;
        e.kind = pick(4) ? fits : kinds[pick(std::size(kinds))];
        if (pick(8) == 0) {
          e.reference = 2, e.size = 4, e.value.address = &addressed;
        } else if (e.kind & (DS_ARG_STRING | DS_ARG_ARRAY)) {
          const int32_t size = static_cast<int32_t>(pick(DS_ARG_INLINE));
          e.size = e.kind & DS_ARG_ARRAY ? size & ~3 : size;
          for (int32_t k = 0; k < e.size; ++k) e.value.bytes[k] = static_cast<char>("ab\xE4z19"[pick(6)]);
          e.value.bytes[e.size] = 0;
        } else {
          e.size = 4, e.value.number = static_cast<int32_t>(rng());
        }
        _DsPutHashElement(list.entries, &e);
      };
      // Removes one, at times to add the same attribute again later.
      auto remove_one = [&] {
        if (list.entries->count == 0) return;
        auto* e = static_cast<AttributeArgEntry*>(DsFirstHashElement(list.entries));
        for (size_t k = pick(static_cast<size_t>(list.entries->count)); k > 0; --k)
          e = static_cast<AttributeArgEntry*>(_DsNextHashElement(list.entries, e));
        _DsRemoveHashElement(list.entries, e);
      };
      for (int round = 0; round < 120; ++round) {
        const size_t action = pick(10);
        if (action < 7 || list.entries->count == 0) {
          add_one();
        } else if (action < 8) {
          remove_one();
        } else if (action < 9) {
          // One out and another in: the count stays, the order does not.
          remove_one();
          add_one();
        } else {
          ++addressed;  // an address entry sends the value of the time
        }
        for (const bool placeholders : {false, true}) {
          const Sent kept = send(pid, &list, placeholders, false);
          const Sent again = send(pid, &list, placeholders, false);
          const Sent walked = send(pid, &list, placeholders, true);
          ASSERT_EQ(kept.bytes, walked.bytes) << "seed " << seed << " round " << round << " utf8 " << utf8;
          ASSERT_EQ(again.bytes, walked.bytes) << "seed " << seed << " round " << round;
          ASSERT_EQ(kept.ok, walked.ok);
          ASSERT_EQ(kept.text_count, walked.text_count);
          failed += !kept.ok;
          texts_capped += kept.text_count == 10;
        }
        rounds_past_32 += list.entries->count > DS_MAX_ATTRIBUTES;
      }
      DsDestroyHashTable(list.entries);
    }
  }
  DsSetUTF8Mode(false);
  // The random lists reached what they are for.
  EXPECT_GT(rounds_past_32, 0);
  EXPECT_GT(failed, 0);
  EXPECT_GT(texts_capped, 0);
}

// A value request takes a list's cached attributes when it can, else the
// entries one by one: random lists that hold their values, sent after
// attributes of the request's own (some the list's too), after texts of
// pairs, in both text modes and after an entry's value was copied from an
// event, must give the bytes and the reports of the walk; and the cache
// must have served most of them.
TEST(DsArglistOrder, CachedAttributesSendTheBytesOfTheWalk) {
  World w;
  const int32_t pid = proc_init_process()->pid;
  const std::map<int, std::vector<int>> ids = ids_by_type();
  const int types[] = {DS_TYPE_INT, DS_TYPE_LONG, DS_TYPE_STRING, DS_TYPE_BLOCK, DS_TYPE_SHORTS, DS_TYPE_LONGS};
  int served = 0, requests = 0, copied = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const bool utf8 = seed % 4 == 0;
    DsSetUTF8Mode(utf8);
    std::deque<AttributeArgEntry> storage;
    AttributeArgList list{
        1, DsCreateHashTable(23, offsetof(AttributeArgEntry, attribute), offsetof(AttributeArgEntry, next),
                             offsetof(AttributeArgEntry, prev), DsNoDestroyHashElement)};
    const size_t entries = 1 + pick(seed % 5 == 0 ? 40 : 8);
    for (size_t k = 0; k < entries; ++k) {
      const int type = types[pick(std::size(types))];
      const std::vector<int>& pool = ids.at(type);
      const int id = pool[pick(pool.size())];
      if (DsGetHashElement(list.entries, static_cast<uint32_t>(id))) continue;
      AttributeArgEntry& e = storage.emplace_back();
      e.attribute = id;
      if (type == DS_TYPE_INT || type == DS_TYPE_LONG) {
        e.kind = DS_ARG_LONG, e.size = 4, e.value.number = static_cast<int32_t>(rng());
      } else {
        e.kind = type == DS_TYPE_STRING || type == DS_TYPE_BLOCK ? DS_ARG_STRING : DS_ARG_ARRAY;
        e.size = static_cast<int32_t>(pick(DS_ARG_INLINE)) & ~3;
        for (int32_t b = 0; b < e.size; ++b) e.value.bytes[b] = static_cast<char>("ab\xE4z19"[pick(6)]);
        e.value.bytes[e.size] = 0;
      }
      _DsPutHashElement(list.entries, &e);
    }
    for (int round = 0; round < 12; ++round) {
      // The request's own attributes first: none, a few ids of the list's
      // types (duplicates of its entries now and then), texts of pairs.
      std::vector<int> own;
      for (size_t k = pick(3) ? 0 : 1 + pick(3); k > 0; --k) {
        // An id of the list's or another.
        const auto* e = static_cast<const AttributeArgEntry*>(DsFirstHashElement(list.entries));
        if (pick(2) && ds_attribute_type(e->attribute) == DS_TYPE_LONG)
          own.push_back(e->attribute);
        else
          own.push_back(ids.at(DS_TYPE_LONG)[pick(3)]);
      }
      const int32_t texts_before = pick(3) ? 0 : static_cast<int32_t>(pick(12));
      if (round == 6) {
        // An entry's value copied from an event's attributes.
        auto* e = static_cast<AttributeArgEntry*>(DsFirstHashElement(list.entries));
        DsEventAttributes block{};
        block.count = 1;
        block.slots[0] = DsTdata{e->attribute, 0, 4, 4711, nullptr};
        if (ds_attribute_type(e->attribute) == DS_TYPE_LONG || ds_attribute_type(e->attribute) == DS_TYPE_INT)
          copied += ds_copy_attribute_to_entry({pid, &block}, e) == 4;
      }
      Sent result[2];
      std::string reported[2];
      for (const bool walked : {false, true}) {
        DsRequestKeep keep;
        keep.text_count = texts_before;
        w.reports.clear();
        bool ok = false;
        result[walked].bytes = ds_bench_encoded([&] {
          DsSetRequest(ChangeObject, pid, 40);
          for (const int id : own) DsSetAttribute(id, 5);
          ok = walked ? ds_arglist_to_request_walked(&list, false, &keep) : ds_arglist_to_request(&list, false, &keep);
          DsSendRequest();
        });
        result[walked].ok = ok;
        result[walked].text_count = keep.text_count;
        for (const std::string& r : w.reports) reported[walked] += r + "\n";
      }
      ASSERT_EQ(result[0].bytes, result[1].bytes) << "seed " << seed << " round " << round << " utf8 " << utf8;
      ASSERT_EQ(result[0].ok, result[1].ok);
      ASSERT_EQ(result[0].text_count, result[1].text_count);
      ASSERT_EQ(reported[0], reported[1]);
      ++requests;
      served += list.cached.usable && own.empty() && texts_before == 0;  // surely taken from the cache
    }
    DsDestroyHashTable(list.entries);
  }
  DsSetUTF8Mode(false);
  EXPECT_GT(copied, 0);
  EXPECT_GT(served, requests / 10);
}

// A request that took a list's cached attributes and then goes on from its
// slots (an attribute too long for the encoded room, a text-mode switch,
// the trace) makes the slots of the list's longs and texts from the bytes
// and keeps those of its blocks and arrays: the bytes of the walk.
TEST(DsArglistOrder, CachedAttributesWrittenFromSlotsSendTheBytesOfTheWalk) {
  World w;
  const int32_t pid = proc_init_process()->pid;
  const std::map<int, std::vector<int>> ids = ids_by_type();
  AttributeArgEntry entries[5] = {};
  const int types[5] = {DS_TYPE_LONG, DS_TYPE_STRING, DS_TYPE_BLOCK, DS_TYPE_LONGS, DS_TYPE_INT};
  AttributeArgList list{1,
                        DsCreateHashTable(23, offsetof(AttributeArgEntry, attribute), offsetof(AttributeArgEntry, next),
                                          offsetof(AttributeArgEntry, prev), DsNoDestroyHashElement)};
  for (int k = 0; k < 5; ++k) {
    AttributeArgEntry& e = entries[k];
    e.attribute = ids.at(types[k]).at(0);
    if (types[k] == DS_TYPE_LONG || types[k] == DS_TYPE_INT) {
      e.kind = DS_ARG_LONG, e.size = 4, e.value.number = 1000 * (k + 1) + 7;
    } else {
      e.kind = types[k] == DS_TYPE_LONGS ? DS_ARG_ARRAY : DS_ARG_STRING;
      e.size = 12;
      std::memcpy(e.value.bytes, "Order total!", 13);
    }
    _DsPutHashElement(list.entries, &e);
  }
  const int block = ids.at(DS_TYPE_BLOCK).at(1);
  const std::string long_block(DS_REQUEST_BYTES, 'q');
  enum Then { TOO_LONG, TEXT_MODE, TRACE };
  for (const Then then : {TOO_LONG, TEXT_MODE, TRACE}) {
    std::string bytes[2];
    for (const bool walked : {false, true}) {
      DsRequestKeep keep;
      bytes[walked] = ds_bench_encoded([&] {
        DsSetRequest(ChangeObject, pid, 40);
        ASSERT_TRUE(walked ? ds_arglist_to_request_walked(&list, false, &keep)
                           : ds_arglist_to_request(&list, false, &keep));
        if (then == TOO_LONG) DsSetAttribute(block, long_block.data(), static_cast<int32_t>(long_block.size()));
        if (then == TEXT_MODE) DsSetUTF8Mode(true);
        if (then == TRACE) ds_print_message = 1;
        DsSendRequest();
        ds_print_message = 0;
        DsSetUTF8Mode(false);
      });
    }
    EXPECT_EQ(bytes[0], bytes[1]) << "case " << then;
    EXPECT_TRUE(list.cached.usable) << "case " << then;
    EXPECT_NE(bytes[0].find("Order total!"), std::string::npos) << "case " << then;
  }
  DsDestroyHashTable(list.entries);
}

// The prepared attributes of a list's cache point into the cache they were
// made in: a list copied (or assigned) from one whose cache is in use sends
// the bytes of the walk after the original is gone, its cache built anew.
TEST(DsArglistOrder, CopiedListsBuildTheirCacheAnew) {
  World w;
  const int32_t pid = proc_init_process()->pid;
  const std::map<int, std::vector<int>> ids = ids_by_type();
  AttributeArgEntry entries[3] = {};
  entries[0].attribute = ids.at(DS_TYPE_LONG).at(0), entries[0].kind = DS_ARG_LONG, entries[0].size = 4;
  entries[0].value.number = 4711;
  entries[1].attribute = ids.at(DS_TYPE_STRING).at(0), entries[1].kind = DS_ARG_STRING, entries[1].size = 11;
  std::memcpy(entries[1].value.bytes, "Order total", 12);
  entries[2].attribute = ids.at(DS_TYPE_LONGS).at(0), entries[2].kind = DS_ARG_ARRAY, entries[2].size = 8;
  const int32_t values[2] = {-1, 65536};
  std::memcpy(entries[2].value.bytes, values, sizeof values);
  DsHashTable* table = DsCreateHashTable(23, offsetof(AttributeArgEntry, attribute), offsetof(AttributeArgEntry, next),
                                         offsetof(AttributeArgEntry, prev), DsNoDestroyHashElement);
  for (AttributeArgEntry& e : entries) _DsPutHashElement(table, &e);
  auto original = std::make_unique<AttributeArgList>(AttributeArgList{1, table});
  const Sent walked = send(pid, original.get(), false, true);
  ASSERT_TRUE(walked.ok);
  ASSERT_EQ(send(pid, original.get(), false, false).bytes, walked.bytes);
  ASSERT_TRUE(original->cached.usable);
  AttributeArgList copied = *original;
  AttributeArgList assigned{2, table};
  ASSERT_EQ(send(pid, &assigned, false, false).bytes, walked.bytes);
  assigned = *original;
  EXPECT_FALSE(copied.cached.usable);
  EXPECT_FALSE(assigned.cached.usable);
  original.reset();
  for (AttributeArgList* list : {&copied, &assigned}) {
    for (int round = 0; round < 2; ++round) {
      const Sent sent = send(pid, list, false, false);
      EXPECT_TRUE(sent.ok);
      EXPECT_EQ(sent.bytes, walked.bytes) << "list " << list->number << " round " << round;
    }
    EXPECT_TRUE(list->cached.usable);
  }
  DsDestroyHashTable(table);
}

}  // namespace ds_arglist_order_test
