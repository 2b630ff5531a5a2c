// Growing buffers: the growth steps and line reading from a stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "general/lib/al_1/mem/al_dynbuf.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "test/support/kse_test.h"

namespace {

// Pins down how a DynBuf grows and how dynbuf_sgets cuts a stream into lines. The growth test adds
// one value at a time and watches the capacity; the others read lines from memory and from a file
// through the same calls. The buffer is reset between reads, so a line starts at its beginning.
TEST(DynBuf, GrowthSteps) {
  EXPECT_EQ(dynbuf_create(0), nullptr);
  DynBuf* b = dynbuf_create(1);
  ASSERT_NE(b, nullptr);
  // Capacity seen after each add: 1 -> 14 at the 2nd, 54 at the 15th, 105 at the 55th.
  for (int i = 1; i <= 55; ++i) {
    ASSERT_EQ(dynbuf_add(b, i), 0);
    // The buffer grows only when it is full: the 2nd add finds capacity 1 used up, the 15th finds
    // 14 and the 55th finds 54.
    int expected = i == 1 ? 1 : i <= 14 ? 14 : i <= 54 ? 54 : 105;
    EXPECT_EQ(b->capacity, expected) << "after add " << i;
  }
  EXPECT_EQ(dynbuf_get_size(b), 55);
  for (int i = 0; i < 55; ++i) EXPECT_EQ(dynbuf_get_buf(b)[i], i + 1);
  dynbuf_reset(b);
  EXPECT_EQ(dynbuf_get_size(b), 0);
  dynbuf_destroy(b);
  EXPECT_EQ(dynbuf_next_capacity(10), 48);  // factor about 4.8
  EXPECT_EQ(dynbuf_next_capacity(1000), 1334);
  EXPECT_EQ(dynbuf_next_capacity(INT32_MAX - 1), -1);  // cannot grow further
}

TEST(DynBuf, SgetsSplitsLines) {
  std::string input = "one\r\ntwo\rthree\r\rx\nlast";
  AlStream* s = sopenFixedByteArray(input.data(), static_cast<int32_t>(input.size()), "r");
  ASSERT_NE(s, nullptr);
  DynBuf* b = dynbuf_create(4);
  // A carriage return is dropped only right before the newline: "one\r\n" gives "one", while those
  // inside the second line stay. The last line ends with the stream and still succeeds.
  const char* expected[] = {"one", "two\rthree\r\rx", "last"};
  for (const char* line : expected) {
    dynbuf_reset(b);
    ASSERT_EQ(dynbuf_sgets(b, s), 0) << line;
    EXPECT_STREQ(reinterpret_cast<char*>(dynbuf_get_buf(b)), line);
  }
  dynbuf_reset(b);
  EXPECT_EQ(dynbuf_sgets(b, s), -1);  // end flag set before the call
  dynbuf_destroy(b);
  sclose(s);
}

TEST(DynBuf, SgetsAtEndWithNothingReadFails) {
  std::string input = "x\n";
  AlStream* s = sopenFixedByteArray(input.data(), static_cast<int32_t>(input.size()), "r");
  DynBuf* b = dynbuf_create(1);
  // The newline ends this read before the end of the stream is met, so it is the next call that
  // runs into the end.
  EXPECT_EQ(dynbuf_sgets(b, s), 0);
  dynbuf_reset(b);
  EXPECT_EQ(dynbuf_sgets(b, s), -1);  // reads the end: an empty buffer fails
  dynbuf_destroy(b);
  sclose(s);
}

TEST(DynBuf, SgetsOnAFileStream) {
  ksetest::TempDir dir("al_dynbuf");
  std::string path = dir.file("lines");
  // The 5000-byte line makes a buffer of capacity 1 grow several times. The closing "end\r" keeps
  // its carriage return because no newline follows.
  std::string text = "a\rb\r\n" + std::string(5000, 'z') + "\nend\r";
  ASSERT_TRUE(ksetest::write_file(path, text));
  AlStream* s = kelo_sopen(path.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  DynBuf* b = dynbuf_create(1);
  const std::string expected[] = {"a\rb", std::string(5000, 'z'), "end\r"};
  for (const std::string& line : expected) {
    dynbuf_reset(b);
    ASSERT_EQ(dynbuf_sgets(b, s), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dynbuf_get_buf(b))), line);
  }
  dynbuf_reset(b);
  EXPECT_EQ(dynbuf_sgets(b, s), -1);
  dynbuf_destroy(b);
  sclose(s);
  std::remove(path.c_str());
}

}  // namespace
