// Layout of label texts: height and widest line, the cut of one line, the
// weight, with the text layer's widths and escape sequences installed.
#include <gtest/gtest.h>

#include <string>

#include "general/lib/al_1/labels/al_lts.h"
#include "general/lib/al_1/text/al_textutil.h"

namespace {

// A text layer whose 4-byte characters are two columns wide and whose
// escape sequences are ESC and one more byte.
int wide_wc(uint32_t wc) { return wc > 0xFF ? 2 : (wc >= 32 ? 1 : 0); }
int esc_two(int byte, int* state, int*) {
  if (*state == 1) {
    *state = 0;
    return 2;
  }
  if (byte == 27) {
    *state = 1;
    return 1;
  }
  return 0;
}
int width_n(const char* text, int n) {
  int w = 0;
  for (int i = 0; i < n && text[i]; ++i) w += static_cast<unsigned char>(text[i]) >= 32;
  return w;
}

class LabelLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    AlTextFunctions f{nullptr, nullptr, width_n, wide_wc, esc_two};
    al_set_text_functions(&f);
  }
  void TearDown() override { al_set_text_functions(nullptr); }
};

TEST_F(LabelLayout, HeightAndLength) {
  struct Case {
    std::string text;
    int bytes;
    int height, length;
  } cases[] = {
      {"ab  \nc  ", 99, 2, 4},           // trailing spaces count on earlier lines only
      {"ab", 99, 1, 2},                  //
      {"", 99, 1, 0},                    //
      {"abc\n", 99, 2, 3},               // a final line feed starts an empty line
      {"abcdef", 3, 1, 3},               // the byte count ends the walk
      {"a\x1b" "Zb", 99, 1, 2},          // an escape sequence has no width
      {"a \x1b" "Z", 99, 1, 2},          // ... and ends a run of trailing spaces
      {"\x9b\x01\x02\x03x", 99, 1, 3},   // a 4-byte character is one of width 2
      {"ab\x9b\x01\x02", 99, 1, 2},      // a cut one ends the text
      {"a\nbbbb\ncc", 99, 3, 4},
  };
  for (const Case& c : cases) {
    int32_t h = -1, l = -1;
    EXPECT_EQ(ComputeLabelHeightAndLength(c.text.c_str(), c.bytes, &h, &l), 0);
    EXPECT_EQ(h, c.height) << c.text;
    EXPECT_EQ(l, c.length) << c.text;
  }
}

TEST_F(LabelLayout, SelectLine) {
  struct Case {
    std::string text;
    int line, lines, out_width;
    std::string output;
    int width;
  } cases[] = {
      {"one", 2, 1, 6, "      ", 0},          // line 2 of a one-line text
      {"one\ntwo  \nthree", 2, 3, 8, "two     ", 3},
      {"one\ntwo", 3, 3, 4, "    ", 0},       // fewer lines than said
      {"one\ntwo", 2, 1, 4, "    ", 0},       // above the number of lines
      {"abcdefgh", 1, 1, 5, "abcde", 5},      // cut to the output
      {"ab\x9b\x01\x02\x03z", 1, 1, 4, "ab  ", 2},  // a 4-byte character is never split
      {"x\n\x9b\x01\x0a\x03y", 2, 2, 6, "\x9b\x01\x0a\x03y ", 3},  // its bytes are no line feed
  };
  for (const Case& c : cases) {
    std::string out(static_cast<size_t>(c.out_width), '~');
    int32_t width = -1;
    SelectLineFromLabel(c.text.c_str(), static_cast<int32_t>(c.text.size()), c.line, out.data(), c.out_width, c.lines,
                        &width);
    EXPECT_EQ(out, c.output) << c.text;
    EXPECT_EQ(width, c.width) << c.text;
  }
}

TEST_F(LabelLayout, Weight) {
  EXPECT_EQ(ComputeLabelWeight("whatever", 1, 7), 7);
  EXPECT_EQ(ComputeLabelWeight("ab\ncde", 2, 3), 5);  // the text layer's width of the whole text
}

}  // namespace
