// Tagged data buffers: writing, finding and walking records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/mem/al_data.h"

namespace {

// Checks the exact bytes of tagged records, stored as name, length and data, and the two ways to
// read them back. The writers return the place after their record, so calls chain through p until
// a null name closes the buffer. get_data looks up one name, while set_data_buf starts a walk that
// get_next carries on until it returns null.
TEST(TaggedData, BuildFindAndWalk) {
  char buffer[128];
  char* p = add_string("A", "x", buffer);
  p = add_data("B", "\x01\x00\x02", p, 3);
  p = add_string("E", nullptr, p);
  p = add_data(nullptr, nullptr, p, 0);
  // 6 + 7 + 5 + 6 bytes make 24. The explicit length keeps the zero bytes, and the literal is
  // split because E would be read as another hex digit of \x02.
  EXPECT_EQ(std::string(buffer, p - buffer), std::string("A,2,x\0B,3,\x01\x00\x02"
                                                         "E,1,\0<END>,",
                                                         24));

  char out[8] = {};
  int32_t length = -1;
  char* bytes = get_data("B", buffer, out, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(out, "\x01\x00\x02", 3), 0);
  // Record A takes 6 bytes and "B,3," 4 more, so B's data starts at 10.
  EXPECT_EQ(bytes, buffer + 10);
  EXPECT_EQ(get_data("C", buffer, out, &length), nullptr);
  EXPECT_EQ(length, 0);

  set_data_buf(buffer);
  char name[8];
  const char* names[] = {"A", "B", "E"};
  for (const char* n : names) {
    ASSERT_NE(get_next(name, sizeof name, out, &length), nullptr);
    EXPECT_STREQ(name, n);
  }
  EXPECT_EQ(get_next(name, sizeof name, out, &length), nullptr);
  get_string();
  EXPECT_EQ(get_next(name, sizeof name, out, &length), nullptr);
}

TEST(TaggedData, EmptyRecordAndMalformedBuffers) {
  char buffer[64];
  char* p = add_data("Z", "", buffer, 0);
  add_data(nullptr, nullptr, p, 0);
  int32_t length = 5;
  EXPECT_EQ(get_data("Z", buffer, nullptr, &length), nullptr);  // length 0 gives null
  EXPECT_EQ(length, 0);
  // A length that is no number, one beyond 32 bits, a name with no comma after it, and an empty
  // buffer.
  for (const char* bad : {"A,x,", "A,99999999999,", "A3,", ""}) {
    EXPECT_EQ(get_data("A", bad, nullptr, &length), nullptr) << bad;
    set_data_buf(bad);
    EXPECT_EQ(get_next(nullptr, 0, nullptr, &length), nullptr) << bad;
  }
  // A long name is cut to the caller's buffer.
  char long_buffer[64];
  p = add_string("ABCDEFGHIJ", "v", long_buffer);
  add_data(nullptr, nullptr, p, 0);
  set_data_buf(long_buffer);
  char name[4];
  ASSERT_NE(get_next(name, sizeof name, nullptr, &length), nullptr);
  EXPECT_STREQ(name, "ABC");
}

}  // namespace
