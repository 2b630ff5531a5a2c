// The base library's label layout with this text layer installed: widths
// of 4-byte characters and escape sequences come from the layer.
#include <gtest/gtest.h>

#include <string>

#include "general/lib/al_1/labels/al_lts.h"
#include "logic/lib/mb/test/mb_fixture.h"

namespace {

TEST(LabelLayoutWithTextLayer, HeightLengthAndLines) {
  ASSERT_EQ(mbtest::use_locale("ISO-8859-1"), 0);
  struct Case {
    std::string text;
    int height, length;
  } cases[] = {
      {"ab  \nc  ", 2, 4},
      {"ab", 1, 2},
      {"a\x1b" "0b", 1, 2},               // an escape sequence has no width
      {"\x9b\x9c\x9d\x41xy", 1, 3},       // a placeholder character is one column
      {"x\x1b\x14" "ABy\n", 2, 2},        // ESC 20 takes two more bytes
  };
  for (const Case& c : cases) {
    int32_t h = -1, l = -1;
    ComputeLabelHeightAndLength(c.text.c_str(), static_cast<int32_t>(c.text.size()), &h, &l);
    EXPECT_EQ(h, c.height) << c.text;
    EXPECT_EQ(l, c.length) << c.text;
  }
  std::string out(6, '~');
  int32_t width = -1;
  SelectLineFromLabel("one", 3, 2, out.data(), 6, 1, &width);
  EXPECT_EQ(out, "      ");
  EXPECT_EQ(width, 0);
  SelectLineFromLabel("a\n\x9b\x9c\x9d\x41z  ", 9, 2, out.data(), 6, 2, &width);
  EXPECT_EQ(out, "\x9b\x9c\x9d\x41z ");
  EXPECT_EQ(width, 2);
}

}  // namespace
