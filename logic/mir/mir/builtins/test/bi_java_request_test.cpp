// The request bucket of java.execute.static.method*, byte for byte, from
// the layout table: the result part, the names without trailing blanks,
// and each argument kind (integers 4 bytes little-endian, as this machine
// stores them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logic/mir/mir/builtins/bi_java_int.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace bi_java_request_test {

namespace {

std::string g_bucket;
bool g_built = false;
bool g_wanted = true;

int capture(int argc) {
  g_bucket.clear();
  g_built = java_request_bucket(argc, g_wanted, true, &g_bucket);
  return 5;
}

std::string le32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  return b;
}

std::string text(const std::string& s) { return le32(static_cast<uint32_t>(s.size())) + s; }

TEST(JavaRequestBucket, FollowsTheLayoutByteForByte) {
  kvmtest::Machine m;
  m.proc()->pid = 11;
  Symbol* longs = m.long_array("longs", {2});
  const int32_t values[2] = {1, -2};
  std::memcpy(longs->v.p, values, sizeof values);
  Symbol* strings = m.string_array("strings", {2, 3});
  std::memcpy(strings->v.p, "ab\0cde", 6);
  Symbol* matrix = m.double_array("matrix", {1, 2});
  const double cells[2] = {0.5, -4.0};
  std::memcpy(matrix->v.p, cells, sizeof cells);
  const std::string two_and_a_half("\0\0\0\0\0\0\x04\x40", 8), half("\0\0\0\0\0\0\xe0\x3f", 8),
      minus_four("\0\0\0\0\0\0\x10\xc0", 8);

  const std::string names = text("kjvmitest.Calls") + text("add");
  const std::string arguments = std::string("\x06", 1) +                                    // six arguments
                                std::string("l\0", 2) + le32(7) +                          // plain long
                                std::string("d\0", 2) + two_and_a_half +                   // plain double
                                std::string("s\x01", 2) + text("abc") +                    // plain string
                                std::string("l\x01", 2) + le32(2) + le32(1) + le32(0xfffffffe) +
                                std::string("s\x02", 2) + le32(2) + le32(3) + std::string("ab\0cde", 6) +
                                std::string("d\x02", 2) + le32(1) + le32(2) + half + minus_four;
  struct Case {
    bool wanted;
    std::string head;
  };
  const Case cases[] = {
      // 2, return queue id (none here), 0, pid 11, synchronous 1
      {true, std::string("\x02", 1) + le32(0) + le32(0) + le32(11) + std::string("\x01", 1)},
      {false, std::string("\x01", 1)},
  };
  for (const Case& c : cases) {
    g_wanted = c.wanted;
    m.call(capture, {"kjvmitest.Calls  ", "add  ", 7, 2.5, "abc  ", longs, strings, matrix});
    ASSERT_TRUE(g_built);
    EXPECT_EQ(g_bucket, c.head + names + arguments) << c.wanted;
  }
  // A class name of more than 1023 bytes travels as its first 1023.
  g_wanted = false;
  m.call(capture, {std::string(1030, 'c'), "m"});
  ASSERT_TRUE(g_built);
  EXPECT_EQ(g_bucket, std::string("\x01", 1) + text(std::string(1023, 'c')) + text("m") + std::string("\0", 1));
  // Without a method name nothing is built.
  m.call(capture, {"kjvmitest.Calls"});
  EXPECT_FALSE(g_built);
}

}  // namespace

}  // namespace bi_java_request_test
