// The debugger's escaped text in every mode, the type words and the title
// line.
#include <gtest/gtest.h>

#include <string>

#include "logic/mir/mir/debugger/dbg_interp.h"
#include "logic/mir/mir/debugger/dbg_value.h"
#include "logic/mir/mir/exec/exec_trace.h"

using namespace symflags;

namespace {

// The buffer starts full of 'Z', so a result left without its NUL makes strlen disagree with the
// returned count. The explicit length lets text with a NUL inside go through whole.
std::string converted(const std::string& text, int mode, int size = 256) {
  std::string buf(static_cast<size_t>(size), 'Z');
  const int n = strconvert(text.data(), buf.data(), size, mode, static_cast<int>(text.size()));
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf.c_str()));
  return buf.c_str();
}

TEST(Strconvert, EveryModeBit) {
  struct Case {
    std::string text;
    int mode;
    const char* want;
  };
  // The literal is split because a hex escape would take a, b and c as further digits.
  const std::string mb = std::string("\x9b") + "abc";
  // Modes are sums of bits: 72 is 64 + 8, every byte in octal, and 80 is 64 + 16, every byte in
  // hex.
  for (const Case& c : {
           Case{"a\rb", 16, "a\\rb"},
           Case{"\b\n\v\f\r\x1b", 16, "\\b\\n\\v\\f\\r\\e"},
           Case{"a\\b^c", 16, "a\\\\b\\^c"},
           Case{"\x01\x1f", 16, "^A^_"},
           Case{"\x7f\x8b\x9f", 16, "\\0x7f\\0x8b\\0x9f"},
           Case{"\x7f", 8, "\\0177"},
           Case{"\x7f", 10, "\\127"},
           Case{"\x80\x8a\xa0\xff~ ", 16, "\x80\x8a\xa0\xff~ "},
           Case{mb, 16, "\x9b" "abc"},
           Case{std::string("\x9b" "a\0c", 4), 16, "\\0x9ba^@c"},
           Case{"\r", 48, "\\0x0d"},
           Case{"\x01x", 48, "\\0x01x"},
           Case{"\rA", 80, "\\0xd\\0x41"},
           Case{"ab", 72, "\\0141\\0142"},
           Case{"\rA", 72 | 0x20, "\\0x0dA"},  // controls win over every-byte
       })
    EXPECT_EQ(converted(c.text, c.mode), c.want) << c.mode << " " << c.text;
  // Length 0 reads up to the NUL.
  char buf[32];
  // The count leaves out the NUL: four bytes in, with the carriage return doubled, give 5.
  EXPECT_EQ(strconvert("ab\rc", buf, sizeof buf, 16, 0), 5);
  EXPECT_STREQ(buf, "ab\\rc");
}

// With 20 bytes no new character starts at 8 or beyond. In mode 72 each x takes five bytes, so the
// second starts at 5 and ends at 10.
TEST(Strconvert, StopsTwelveBytesBeforeTheEnd) {
  const std::string text(100, 'x');
  EXPECT_EQ(converted(text, 16, 20).size(), 8u);
  EXPECT_EQ(converted(text, 72, 20).size(), 10u);  // the escape that started at 5 is written whole
  EXPECT_EQ(converted(text, 16, 12), "");
}

TEST(TypeWords, ByFlags) {
  struct Case {
    uint32_t flags;
    const char* want;
  };
  for (const Case& c : {Case{LONG, "LONG"}, Case{DOUBLE, "DOUBLE"}, Case{STRING | FIXED | BASED, "FXD-BSD"},
                        Case{STRING | BASED, "BASED"}, Case{STRING | FIXED, "FIXED"}, Case{STRING, "STRING"},
                        Case{LONG | ARRAY, "LONG"}}) {
    // All other fields stay zero, so the word can come from the flags alone.
    Symbol s{};
    s.flags = c.flags;
    EXPECT_STREQ(get_type(&s), c.want) << c.flags;
  }
}

TEST(TitleLine, BaseNamesLineAndHistory) {
  EXPECT_EQ(header_line("/a/b/run.kic", 12, "/c/show.kic", false, 60), " Executing:run.kic:00012 - Source:show.kic");
  const std::string browsing = header_line("/a/b/run.kic", 12, "/c/show.kic", true, 60);
  EXPECT_EQ(browsing.size(), 60u);
  // "history" is right-aligned: its 7 letters start at 60 - 7 = 53.
  EXPECT_EQ(browsing.substr(53), "history");
  // Searching back from position 0 matches only a prefix.
  EXPECT_EQ(browsing.rfind(" Executing:run.kic:00012 - Source:show.kic ", 0), 0u);
}

}  // namespace
