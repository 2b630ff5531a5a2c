// Memory and array built-ins called as the instruction loop calls them:
// copies, fills and compares stay inside both variables' storage.
#include "logic/mir/mir/builtins/bi_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace {

class BiMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const MemoryBuiltin& b : memory_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  int32_t* longs(Symbol* s) { return reinterpret_cast<int32_t*>(s->v.p); }
  std::string bytes(Symbol* s, int n) { return std::string(s->v.p, static_cast<size_t>(n)); }
  kvmtest::Machine m;
};

TEST_F(BiMemory, CopyMem) {
  Symbol* a = m.string_var("a", 6, "abcdef");
  Symbol* b = m.string_var("b", 4, "wxyz");
  EXPECT_EQ(m.lval(m.call("copy.mem", {a, b})), 0);  // as much as fits: 4 bytes
  EXPECT_EQ(bytes(a, 6), "wxyzef");
  EXPECT_EQ(m.lval(m.call("copy.mem", {b, a, 2})), 0);
  EXPECT_EQ(bytes(b, 4), "wxyz");
  m.call("copy.mem", {a, m.string_var("c", 3, "123"), 2});
  EXPECT_EQ(bytes(a, 6), "12yzef");
  // Long arrays: the count is in elements; never past the smaller array.
  Symbol* la = m.long_array("la", {3});
  Symbol* lb = m.long_array("lb", {5});
  for (int i = 0; i < 5; ++i) longs(lb)[i] = i + 1;
  EXPECT_EQ(m.lval(m.call("copy.mem", {la, lb})), 0);
  EXPECT_EQ(longs(la)[2], 3);
  EXPECT_EQ(m.lval(m.call("copy.mem", {lb, la, 1})), 0);
  // Plain longs take the value.
  Symbol* x = m.long_var("x", 1);
  EXPECT_EQ(m.lval(m.call("copy.mem", {x, m.long_var("y", 42)})), 0);
  EXPECT_EQ(m.lval(x), 42);
  EXPECT_TRUE(m.errors.empty());
  // Mismatched types: the error and -1, nothing copied.
  Symbol* d = m.double_array("d", {3});
  EXPECT_EQ(m.lval(m.call("copy.mem", {la, d})), -1);
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "copy.mem type mismatch - src 02 != dst 01");
  m.clear_reports();
  EXPECT_EQ(m.lval(m.call("copy.mem", {a, b, -1})), -1);
  EXPECT_FALSE(m.errors.empty());
}

TEST_F(BiMemory, CopyMemOverlapping) {
  Symbol* a = m.string_var("a", 8, "abcdefgh");
  Symbol* p = m.make("", symflags::STRING, 0);
  const int32_t at[] = {3, 6};  // position 3, six characters
  ASSERT_EQ(set_point(p, a, at), 0);
  EXPECT_EQ(m.lval(m.call("copy.mem", {p, a, 4})), 0);
  EXPECT_EQ(bytes(a, 8), "ababcdgh");
}

TEST_F(BiMemory, SetMem) {
  Symbol* s = m.string_var("s", 7, "abcdefg");
  EXPECT_EQ(m.lval(m.call("set.mem", {s, "xy"})), 0);
  EXPECT_EQ(bytes(s, 7), "xyxyxyg");  // whole copies only
  EXPECT_EQ(m.lval(m.call("set.mem", {s, "-", 2})), 0);
  EXPECT_EQ(bytes(s, 7), "--xyxyg");
  EXPECT_EQ(m.lval(m.call("set.mem", {s, "*", 0})), 0);
  EXPECT_EQ(bytes(s, 7), "--xyxyg");
  EXPECT_EQ(m.lval(m.call("set.mem", {s, ""})), 0);
  EXPECT_EQ(bytes(s, 7), std::string(7, '\0'));
  Symbol* l = m.long_array("l", {4});
  EXPECT_EQ(m.lval(m.call("set.mem", {l, 7, 3})), 0);
  EXPECT_EQ(longs(l)[2], 7);
  EXPECT_EQ(longs(l)[3], 0);
  EXPECT_EQ(m.lval(m.call("set.mem", {l, 9, 100})), 0);  // at most the elements held
  EXPECT_EQ(longs(l)[3], 9);
  Symbol* d = m.double_array("d", {2});
  EXPECT_EQ(m.lval(m.call("set.mem", {d, 2.5})), 0);
  EXPECT_EQ(reinterpret_cast<double*>(d->v.p)[1], 2.5);
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiMemory, CmpMem) {
  struct Case {
    const char *a, *b;
    int32_t count, want;
  } cases[] = {
      {"abc", "abc", -1, 0}, {"abc", "abd", -1, -1},      {"abd", "abc", -1, 1},
      {"abc", "abd", 2, 0},  {"ab\xff", "ab\x01", -1, 1}, {"abcd", "ab", -1, 0},
  };
  for (const Case& c : cases) {
    Symbol* a = m.string_var("", static_cast<int32_t>(std::strlen(c.a)), c.a);
    Symbol* b = m.string_var("", static_cast<int32_t>(std::strlen(c.b)), c.b);
    Symbol* r = c.count < 0 ? m.call("cmp.mem", {a, b}) : m.call("cmp.mem", {a, b, c.count});
    EXPECT_EQ(m.lval(r), c.want) << c.a << " " << c.b;
  }
  EXPECT_EQ(m.lval(m.call("cmp.mem", {m.long_var("x", 5), m.long_var("y", 7)})), 1);
  EXPECT_EQ(m.lval(m.call("cmp.mem", {m.long_var("x", 7), m.long_var("y", 7)})), 0);
  EXPECT_EQ(m.lval(m.call("cmp.mem", {m.long_array("la", {2}), m.string_var("s", 8)})), 1);
}

TEST_F(BiMemory, ArrayInfoAndSize) {
  Symbol* out = m.long_array("out", {4});
  Symbol* n = m.long_var("n");
  m.call("array.info", {m.string_array("sa", {3, 5, 12}), n, out});
  EXPECT_EQ(m.lval(n), 3);
  EXPECT_EQ(std::vector<int32_t>(longs(out), longs(out) + 4), (std::vector<int32_t>{12, 3, 5, 0}));
  m.call("array.info", {m.long_array("la", {2, 7}), n, out});
  EXPECT_EQ(std::vector<int32_t>(longs(out), longs(out) + 4), (std::vector<int32_t>{2, 7, 0, 0}));
  Symbol* small = m.long_array("small", {2});
  longs(small)[1] = 99;
  m.call("array.info", {m.long_array("l3", {4, 5, 6}), n, small});  // only what the array holds
  EXPECT_EQ(longs(small)[1], 5);
  EXPECT_TRUE(m.errors.empty());
  m.call("array.info", {out, n, m.long_var("x")});
  ASSERT_FALSE(m.errors.empty());
  EXPECT_EQ(m.errors.front(), "array.info() variable 'x' must be a long array");
  EXPECT_EQ(m.lval(m.call("array.get.size.in.bytes", {m.double_array("d", {3, 2})})), 48);
  EXPECT_EQ(m.lval(m.call("array.get.size.in.bytes", {m.string_array("s", {3, 5})})), 15);
}

TEST_F(BiMemory, NullifyAndNotFixed) {
  Symbol* x = m.long_var("x", 5);
  m.call("nullify.symbol", {x});
  EXPECT_EQ(m.lval(x), 0);
  Symbol* s = m.string_var("s", 4, "abcd");
  m.call("not.fixed", {s});
  EXPECT_TRUE(s->flags & symflags::NOT_FIXED);
}

}  // namespace
