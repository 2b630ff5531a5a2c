// The four-byte internal character rule, and the text routines that follow
// it on broken characters: a lead byte cut by the terminator or by the end
// of a field is one byte, and nothing is read past the text (ASan checks the
// exact-size heap copies).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "general/lib/al_1/text/al_intchar.h"
#include "general/lib/al_1/text/al_textutil.h"

namespace {

// A heap copy of exactly the text and its terminator.
std::unique_ptr<char[]> exact(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

TEST(InternalChar, Rule) {
  struct Case {
    std::string bytes;
    size_t left;
    int expected;
  } cases[] = {
      {"\x9B\x41\x42\x43", 4, 4},                // a whole character
      {"\x9B\x41\x42\x43", SIZE_MAX, 4},         // in a terminated text
      {"\x9B\x41\x42\x43", 3, 1},                // cut by the end of a field
      {std::string("\x9B\x41\0\x43", 4), 4, 1},  // a 0 byte breaks it
      {std::string("\x9B\0", 2), SIZE_MAX, 1},   // cut by the terminator
      {"A\x9B\x41\x42", 4, 1},                   // an ordinary byte
      {"\x9C\x41\x42\x43", 4, 1},                // not the lead byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(al_char_bytes(c.bytes.data(), c.left), c.expected) << testing::PrintToString(c.bytes) << " " << c.left;
}

TEST(InternalChar, BrokenCharactersAtTheEndAreSingleBytes) {
  // Case changes skip whole characters and change the bytes after a broken one.
  auto text = exact("ab\x9B");
  EXPECT_STREQ(str_toupper(text.get()), "AB\x9B");
  text = exact("x\x9B\x61");
  EXPECT_STREQ(str_toupper(text.get()), "X\x9B\x41");
  text = exact("\x9B\x61\x62\x63q");
  EXPECT_STREQ(str_toupper(text.get()), "\x9B\x61\x62\x63Q");
  // Items keep a whole character even when a byte of it is the separator,
  // and split after a broken one.
  char item[16];
  auto whole = exact("\x9B,,,x,y");
  char* rest = get_item(whole.get(), item, sizeof item, ',');
  EXPECT_STREQ(item, "\x9B,,,x");
  EXPECT_STREQ(rest, "y");
  auto broken = exact("a\x9B,b");
  rest = get_item(broken.get(), item, sizeof item, ',');
  EXPECT_STREQ(item, "a\x9B");
  EXPECT_STREQ(rest, "b");
}

}  // namespace
