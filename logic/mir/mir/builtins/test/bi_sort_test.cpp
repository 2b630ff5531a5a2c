// Record sort and search and the bit built-ins, called as the instruction
// loop calls them; the sort order is checked against the sort program.
#include "logic/mir/mir/builtins/bi_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

class BiSort : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : sort_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  int32_t* longs(Symbol* s) { return reinterpret_cast<int32_t*>(s->v.p); }
  // A key description of the given rows (four longs each).
  Symbol* keys(std::vector<std::vector<int32_t>> rows) {
    Symbol* k = m.long_array("", {static_cast<int32_t>(rows.size()), 4});
    for (size_t i = 0; i < rows.size(); ++i)
      for (size_t j = 0; j < 4; ++j) longs(k)[i * 4 + j] = rows[i][j];
    return k;
  }
  kvmtest::Machine m;
};

TEST_F(BiSort, BitBuiltins) {
  struct Case {
    const char* name;
    int32_t a, b, want;
  } cases[] = {
      {"bit.and", 0x0F0F, 0x00FF, 0x000F},
      {"bit.or", 0x0F00, 0x00F0, 0x0FF0},
      {"bit.exor", -1, 0x0F, -16},
      {"bit.in", 0, 12345, 1},
      {"bit.in", 6, 7, 1},
      {"bit.in", 9, 7, 0},
      {"bit.in", INT32_MIN, -1, 1},
      {"bit.shiftl", 1, 33, 2},
      {"bit.shiftl", 1, 31, INT32_MIN},
      {"bit.shiftl", 3, -1, INT32_MIN},  // -1 mod 32 is 31
      {"bit.shiftr", -8, 1, -4},
      {"bit.shiftr", INT32_MIN, 31, -1},
      {"bit.shiftr", 0x40000000, 62, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(m.lval(m.call(c.name, {c.a, c.b})), c.want) << c.name << " " << c.a << " " << c.b;
  EXPECT_EQ(m.lval(m.call("bit.inv", {0})), -1);
  EXPECT_EQ(m.lval(m.call("bit.inv", {INT32_MAX})), INT32_MIN);
}

// Rows of a long array ordered by their second column, descending; every
// row stays whole.
TEST_F(BiSort, SortsLongRowsByAColumn) {
  Symbol* a = m.long_array("a", {10, 3});
  std::vector<std::vector<int32_t>> rows;
  for (int i = 0; i < 10; ++i) {
    rows.push_back({i, (i * 7) % 10 - 5, 100 + i});
    for (int j = 0; j < 3; ++j) longs(a)[i * 3 + j] = rows.back()[j];
  }
  EXPECT_EQ(m.lval(m.call("qss.sort", {a, keys({{2, 1, 0, 0}})})), 0);
  std::sort(rows.begin(), rows.end(), [](auto& x, auto& y) { return x[1] > y[1]; });
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(longs(a)[i * 3 + j], rows[i][j]) << i << "," << j;
  // A count sorts only the first records.
  Symbol* d = m.double_array("d", {5});
  const double values[] = {5, 4, 3, 2, 1};
  std::memcpy(d->v.p, values, sizeof values);
  EXPECT_EQ(m.lval(m.call("qss.sort", {d, keys({{1, 0, 0, 0}}), 3})), 0);
  const double want[] = {3, 4, 5, 2, 1};
  EXPECT_EQ(std::memcmp(d->v.p, want, sizeof want), 0);
  EXPECT_TRUE(m.errors.empty());
}

// Packed text records sorted by a text key ascending and a second text key
// descending agree with `sort` on the same keys (equal keys in any order).
TEST_F(BiSort, StringRecordsAgreeWithSortProgram) {
  const int n = 100000, len = 8;
  std::mt19937 rng(27);
  std::string input;
  Symbol* s = m.string_array("s", {n, len});
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < len; ++j) s->v.p[i * len + j] = static_cast<char>("abcXYZ"[rng() % (j < 3 ? 3 : 6)]);
    input.append(s->v.p + i * len, len).push_back('\n');
  }
  ASSERT_EQ(m.lval(m.call("qss.sort", {s, keys({{1, 0, 6, 3}, {4, 1, 14, 5}})})), 0);
  ksetest::RunOptions options;
  options.input = input;
  options.env = {"LC_ALL=C"};
  ksetest::RunResult r = ksetest::run_program({"sort", "-k1.1,1.3", "-k1.4,1.8r"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string got;
  for (int i = 0; i < n; ++i) got.append(s->v.p + i * len, len).push_back('\n');
  EXPECT_TRUE(got == r.out);  // the whole record is the key, so the order is total
}

TEST_F(BiSort, BinaryKeyTypes) {
  // Records of 7 bytes: a big-endian short at 1, a big-endian long at 3, a byte at 7.
  Symbol* s = m.string_array("s", {4, 7});
  const uint8_t recs[4][7] = {{0xFF, 0xFF, 0, 0, 0, 1, 9},
                              {0x00, 0x01, 0x80, 0, 0, 0, 8},
                              {0xFF, 0xFF, 0x7F, 0, 0, 0, 7},
                              {0x00, 0x01, 0, 0, 0, 2, 200}};
  std::memcpy(s->v.p, recs, sizeof recs);
  ASSERT_EQ(m.lval(m.call("qss.sort", {s, keys({{1, 0, 2, 0}, {3, 1, 3, 0}})})), 0);
  // -1 before 1; within each, the long descending (0x80000000 is the smallest).
  const uint8_t want[4][7] = {{0xFF, 0xFF, 0x7F, 0, 0, 0, 7},
                              {0xFF, 0xFF, 0, 0, 0, 1, 9},
                              {0x00, 0x01, 0, 0, 0, 2, 200},
                              {0x00, 0x01, 0x80, 0, 0, 0, 8}};
  EXPECT_EQ(std::memcmp(s->v.p, want, sizeof want), 0);
  ASSERT_EQ(m.lval(m.call("qss.sort", {s, keys({{7, 0, 1, 0}})})), 0);
  EXPECT_EQ(static_cast<uint8_t>(s->v.p[3 * 7 + 6]), 200);  // unsigned byte
}

TEST_F(BiSort, PreparationCodes) {
  Symbol* s = m.string_array("s", {4, 8});
  Symbol* s1 = m.string_var("s1", 8);
  Symbol* one_d = m.make("sd", symflags::ARRAY | symflags::STRING, 8, {8});
  Symbol* l = m.long_array("l", {4, 2});
  Symbol* wide = m.long_array("w", {2, 5});
  Symbol* d = m.double_array("d", {3});
  struct Case {
    Symbol* data;
    Symbol* keys;
    int32_t count;
    int32_t want;
  } cases[] = {
      {s, keys({{1, 0, 13, 1}}), -1, -16},
      {s, keys({{1, 0, 15, 1}}), -1, -16},
      {s, keys({{1, 0, 0, 1}}), -1, -16},
      {s, keys({{5, 0, 5, 0}}), -1, -15},  // double of 8 bytes at byte 5 of 8
      {s, keys({{1, 0, 6, 9}}), -1, -15},  // text longer than the record
      {s, keys({{-1, 0, 1, 0}}), -1, -15},
      {l, keys({{3, 0, 0, 0}}), -1, -15},  // third long of a two-long record
      {d, keys({{2, 0, 0, 0}}), -1, -15},
      {s1, keys({{1, 0, 1, 0}}), -1, -11},
      {s, wide, -1, -14},  // five columns, not four
      {s, l, -1, -14},     // two columns
      {s, d, -1, -11},     // keys not a long array
      {one_d, keys({{1, 0, 1, 0}}), -1, -12},
      {s, keys({{1, 0, 1, 0}}), -2, -13},
      {s, keys({{1, 0, 1, 0}}), 5, -14},
      {s, keys({{0, 0, 1, 0}}), -1, -18},
      {s, keys({{1, 0, 1, 0}}), 0, 0},
      {s, keys({{1, 0, 1, 0}}), -1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(m.lval(m.call("qss.sort", {c.data, c.keys, c.count})), c.want) << c.want;
  std::vector<std::vector<int32_t>> many(33, {1, 0, 1, 0});
  EXPECT_EQ(m.lval(m.call("qss.sort", {s, keys(many)})), -14);
  many.pop_back();
  EXPECT_EQ(m.lval(m.call("qss.sort", {s, keys(many)})), 0);
}

// Search kinds over a sorted long array 10 20 20 20 30, linear and halving.
TEST_F(BiSort, SearchKinds) {
  Symbol* a = m.long_array("a", {5});
  const int32_t values[] = {10, 20, 20, 20, 30};
  std::memcpy(a->v.p, values, sizeof values);
  Symbol* k = keys({{1, 0, 0, 0}});
  struct Case {
    int32_t mode, value, want;
  } cases[] = {
      {1, 99, 1},     {2, 0, 5},      {5, 20, 5},     {5, 5, 1},     {5, 30, -1},     {6, 20, 2},
      {6, 25, 5},     {7, 20, 2},     {7, 25, -1},    {8, 20, 1},    {8, 10, -1},     {9, 25, 2},
      {9, 20, 2},     {10, 10, 2},    {3, 20, -1},    {4, 20, -1},   {0x41, 99, 1},   {0x42, 0, 5},
      {0x47, 20, 3},  {0x147, 20, 2}, {0x47, 25, -1}, {0x46, 25, 5}, {0x49, 25, 4},   {0x145, 20, 5},
      {0x148, 20, 1}, {0x45, 30, -1}, {0x48, 10, -1}, {0x4A, 10, 2}, {0x145, 30, -1}, {0x149, 20, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(m.lval(m.call("qss.search", {c.mode, c.value, a, k})), c.want)
        << std::hex << c.mode << std::dec << " " << c.value;
  // Unsorted data: halving may miss a record the scan finds.
  const int32_t unsorted[] = {30, 10, 20, 5, 1};
  std::memcpy(a->v.p, unsorted, sizeof unsorted);
  EXPECT_EQ(m.lval(m.call("qss.search", {7, 1, a, k})), 5);
  EXPECT_EQ(m.lval(m.call("qss.search", {0x47, 1, a, k})), -1);
  EXPECT_EQ(m.lval(m.call("qss.search", {1, 0, a, k})), 5);
  EXPECT_EQ(m.lval(m.call("qss.search", {2, 0, a, k})), 1);
  EXPECT_EQ(m.lval(m.call("qss.search", {7, 20, a, k, 2})), -1);  // count limits the records
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiSort, SearchValuesOfStringRecords) {
  Symbol* s = m.string_array("s", {3, 6});
  std::memcpy(s->v.p, "aa\0\0\0\1bb\0\0\0\2bb\0\0\0\3", 18);
  Symbol* k = keys({{1, 0, 6, 2}, {3, 0, 3, 0}});
  Symbol* v = m.string_var("v", 6);
  std::memcpy(v->v.p, "bb\0\0\0\2", 6);
  EXPECT_EQ(m.lval(m.call("qss.search", {7, v, s, k})), 2);
  EXPECT_EQ(m.lval(m.call("qss.search", {0x87, v, s, k})), 2);  // the value is a record image
  Symbol* shortv = m.string_var("sv", 4);
  std::memcpy(shortv->v.p, "bb\0\0", 4);
  EXPECT_EQ(m.lval(m.call("qss.search", {7, shortv, s, k})), -22);
  EXPECT_EQ(m.lval(m.call("qss.search", {0x87, shortv, s, k})), -22);
  EXPECT_EQ(m.lval(m.call("qss.search", {7, 5, s, k})), -23);
  EXPECT_EQ(m.lval(m.call("qss.search", {0x87, 5, s, k})), -21);
  EXPECT_EQ(m.lval(m.call("qss.search", {7, v, s, keys({{1, 0, 13, 0}})})), -16);
}

}  // namespace
