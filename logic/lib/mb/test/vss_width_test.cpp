// Display widths, screen positions and the display copy of a line: the
// width table, fonts of double width, escape sequences of no width, the
// right-to-left positions of a bidirectional locale, and VSSdisplay's
// fitting, filling, filtering and reordering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/lib/al_1/env/al_resource.h"
#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_int.h"

namespace {

using mbtest::reported;

std::string mb(uint32_t wc) {
  char b[4];
  return std::string(b, static_cast<size_t>(VSSwc2mbs(b, wc)));
}

std::vector<uint32_t> wide(const std::string& s) {
  std::vector<uint32_t> w(s.size() + 1);
  w.resize(static_cast<size_t>(VSSmbs2wcs(w.data(), s.c_str())) + 1);
  return w;
}

class Width : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mbtest::use_locale("SJIS"), 0);
    a_ = mb(VSSextwc2vsswc(0x82A0));
    ka_ = mb(VSSextwc2vsswc(0xB6));
  }
  void TearDown() override {
    vssi::set_kw_mode(false);
    VSSbidi_ignore_off();
    VSSset_unicode_l2d(-1);
    mbtest::use_locale("CP1252");
  }
  std::string a_;   // あ, width 2
  std::string ka_;  // half-width カ, width 1
};

TEST_F(Width, Characters) {
  struct {
    uint32_t wc;
    int width;
  } table[] = {{0, 0},   {27, 0},  {31, 0},  {32, 1},  {'A', 1}, {126, 1}, {127, 0}, {128, 1},
               {138, 1}, {139, 0}, {154, 0}, {155, 0}, {159, 0}, {160, 1}, {164, 1}, {255, 1}};
  for (const auto& row : table) EXPECT_EQ(VSSwc_width(row.wc), row.width) << row.wc;
  EXPECT_EQ(VSSmb_width(a_.c_str()), 2);
  EXPECT_EQ(VSSmb_width(ka_.c_str()), 1);
  EXPECT_EQ(VSSwc_width(0x9B9C9D41), 1);  // placeholder
  mbtest::reports.clear();
  EXPECT_EQ(VSSwc_width(0x9B7E7E7E), 0);
  EXPECT_TRUE(reported("Can't convert VSS character 0x9b7e7e7e"));
}

TEST_F(Width, FontListAndClientMode) {
  mbtest::KeepFile keep("lib/locale/SJIS");
  std::string fonts = mbtest::read_file(mbtest::path("lib/locale/SJIS"));
  mbtest::write_file(mbtest::path("lib/locale/SJIS"), fonts.substr(0, fonts.rfind(" 2\n")) + " 3\n");
  ASSERT_EQ(mbtest::use_locale("SJIS"), 0);
  EXPECT_EQ(VSSmb_width(a_.c_str()), 3);
  // A client takes the external byte count whatever the font list says.
  vssi::set_kw_mode(true);
  EXPECT_EQ(VSSmb_width(a_.c_str()), 2);
  EXPECT_EQ(VSSmb_width(ka_.c_str()), 1);
}

TEST_F(Width, SumsSkipEscapeSequences) {
  std::string text = "a" + a_ +
                     "\x1b\x13"
                     "\xE0" +
                     ka_ +
                     "\x1b\x16"
                     "ab\x22"
                     "xy"
                     "z\x8b";
  EXPECT_EQ(VSSmbs_width(text.c_str()), 5);
  EXPECT_EQ(VSSmbs_width_n(text.c_str(), 5), 3);
  EXPECT_EQ(VSSwcs_width(wide(text).data()), 5);
  // ISO mode counts every character but the zero-width bytes as 1.
  ASSERT_EQ(mbtest::use_locale("ISO-8859-1"), 0);
  mbtest::reports.clear();
  EXPECT_EQ(VSSwcs_width(wide("a" + a_ + "\x01").data()), 2);
  EXPECT_EQ(VSSmbs_width(("a" + a_ + "\x01").c_str()), 2);
  EXPECT_TRUE(mbtest::reports.empty());
}

TEST_F(Width, PositionsAndColumns) {
  std::vector<uint32_t> abc = wide("abc");
  EXPECT_EQ(VSSwcs_scrpos(abc.data(), 1, nullptr, 0), 1);
  EXPECT_EQ(VSSwcs_scrpos(abc.data(), 5, nullptr, 0), -1);
  EXPECT_EQ(VSSwcs_scrpos(abc.data(), 5, nullptr, VSS_SCRPOS_PAST), 5);
  EXPECT_EQ(VSSwcs_scrpos(abc.data(), -1, nullptr, VSS_SCRPOS_PAST), -1);
  std::string text = "a" + a_ +
                     "\x1b\x13q"
                     "b";  // columns: a 0, あ 1-2, b 3
  std::vector<uint32_t> w = wide(text);
  uint16_t widths[8] = {};
  EXPECT_EQ(VSSwcs_scrpos(w.data(), 5, widths, 0), 3);
  EXPECT_EQ(widths[1], 2);
  EXPECT_EQ(widths[2], 0);  // ESC
  const int strpos[] = {0, 1, 1, 5, -1};
  for (int col = 0; col < 5; ++col) EXPECT_EQ(VSSwcs_strpos(w.data(), col), strpos[col]) << col;
  EXPECT_EQ(VSSmbs_scrpos(text.c_str(), VSS_NOLIMIT, 5), 3);
  EXPECT_EQ(VSSmbs_strpos(text.c_str(), VSS_NOLIMIT, 2), 1);
  // Within a field of 8 bytes the 2 bytes of "ab" leave 6 more positions.
  char field[8] = {'a', 'b'};
  EXPECT_EQ(VSSmbs_strpos(field, 8, 1), 1);
  EXPECT_EQ(VSSmbs_strpos(field, 8, 4), 4);
  EXPECT_EQ(VSSmbs_strpos(field, 8, 7), 7);
  EXPECT_EQ(VSSmbs_strpos(field, 8, 8), -1);
  EXPECT_EQ(VSSmbs_strpos("ab", VSS_NOLIMIT, 3), -1);
}

TEST_F(Width, RightToLeftPositions) {
  ASSERT_EQ(mbtest::use_locale("HEBREW"), 0);
  std::string alef = mb(VSSextwc2vsswc(0xE0)), bet = mb(VSSextwc2vsswc(0xE1));
  // Logical "alef bet blank c d" shows as "c d blank bet alef".
  std::vector<uint32_t> w = wide(alef + bet + " cd");
  const int column_of[] = {4, 3, 2, 0, 1};
  for (int pos = 0; pos < 5; ++pos) {
    EXPECT_EQ(VSSwcs_scrpos(w.data(), pos, nullptr, 0), column_of[pos]) << pos;
    EXPECT_EQ(VSSwcs_strpos(w.data(), column_of[pos]), pos) << pos;
  }
  EXPECT_EQ(VSSwcs_scrpos(w.data(), 5, nullptr, 0), -1);
  EXPECT_EQ(VSSwcs_strpos(w.data(), 5), -1);
  // While bidi is ignored everything runs left to right.
  VSSbidi_ignore_on();
  EXPECT_EQ(VSSwcs_scrpos(w.data(), 0, nullptr, 0), 0);
  EXPECT_EQ(VSSmbs_strpos((alef + bet + " cd").c_str(), VSS_NOLIMIT, 3), 3);
  VSSbidi_ignore_off();
  // Flag 1 asks for the right-to-left computation of any text: a field
  // reversed twice is the text itself.
  ASSERT_EQ(mbtest::use_locale("CP1252"), 0);
  std::vector<uint32_t> abc = wide("abc");
  EXPECT_EQ(VSSwcs_scrpos(abc.data(), 0, nullptr, VSS_SCRPOS_RTL), 0);
  EXPECT_EQ(VSSwcs_scrpos(abc.data(), 2, nullptr, VSS_SCRPOS_RTL), 2);
}

TEST_F(Width, DisplayFitsTheColumns) {
  char out[32];
  const char* end = nullptr;
  std::string text = "a" + a_ + "b";
  EXPECT_EQ(VSSdisplay(out, text.c_str(), VSS_NOLIMIT, sizeof out, 3, &end, '*', 0), 2);
  EXPECT_EQ(std::string(out), "a" + a_);
  EXPECT_EQ(end, text.c_str() + 5);
  // あ does not fit into the one column left: the fill character instead.
  EXPECT_EQ(VSSdisplay(out, text.c_str(), VSS_NOLIMIT, sizeof out, 2, &end, '*', 0), 1);
  EXPECT_STREQ(out, "a*");
  // A newline ends the copy and is not copied.
  EXPECT_EQ(VSSdisplay(out, "ab\ncd", VSS_NOLIMIT, sizeof out, 10, &end, '*', 0), 2);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(*end, '\n');
  // Padding to the width, within the target size.
  EXPECT_EQ(VSSdisplay(out, "ab", VSS_NOLIMIT, sizeof out, 5, nullptr, '*', VSS_DISPLAY_PAD), 2);
  EXPECT_STREQ(out, "ab   ");
  EXPECT_EQ(VSSdisplay(out, "ab", VSS_NOLIMIT, 4, 5, nullptr, '*', VSS_DISPLAY_PAD), 2);
  EXPECT_STREQ(out, "ab ");
  EXPECT_EQ(VSSdisplay(out, "abcdef", VSS_NOLIMIT, 3, 10, nullptr, '*', 0), 2);
  EXPECT_STREQ(out, "ab");
  // Escape sequences take bytes but no columns; characters of no width
  // still fit once the columns are used up.
  EXPECT_EQ(VSSdisplay(out,
                       "a\x1b\x13q"
                       "b\x8b"
                       "c",
                       VSS_NOLIMIT, sizeof out, 2, nullptr, '*', 0),
            3);
  EXPECT_STREQ(out,
               "a\x1b\x13q"
               "b\x8b");
  EXPECT_EQ(VSSdisplay(out,
                       "a\x1b\x13q"
                       "b",
                       VSS_NOLIMIT, 4, 2, nullptr, '*', 0),
            1);
  EXPECT_STREQ(out, "a");  // the whole sequence did not fit
  // Filters.
  EXPECT_EQ(VSSdisplay(out,
                       "a\x1b\x13q\x8b\x88"
                       "b",
                       VSS_NOLIMIT, sizeof out, 9, nullptr, '*', 0xE0),
            2);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(VSSdisplay(out,
                       "a\x1b\x13q\x8b\x88"
                       "b",
                       VSS_NOLIMIT, sizeof out, 9, nullptr, '*', 0x40),
            3);
  EXPECT_STREQ(out,
               "a\x1b\x13q\x88"
               "b");
}

TEST_F(Width, DisplayInVisualOrder) {
  ASSERT_EQ(mbtest::use_locale("HEBREW"), 0);
  std::string alef = mb(VSSextwc2vsswc(0xE0)), bet = mb(VSSextwc2vsswc(0xE1));
  std::string text = alef + bet + " cd";
  std::string shown = "cd " + bet + alef;
  char out[32];
  EXPECT_EQ(VSSdisplay(out, text.c_str(), VSS_NOLIMIT, sizeof out, 10, nullptr, ' ', VSS_DISPLAY_BIDI), 5);
  EXPECT_EQ(std::string(out), shown);
  // The resource unicode_l2d selects the bidirectional algorithm.
  int32_t l2d = 0;
  AlResource table[] = {{"unicode_l2d", &l2d, AL_RES_INT, 0, "0", nullptr, "", nullptr}, {}};
  al_add_resources(table);
  EXPECT_EQ(VSSunicode_l2d(), 0);
  ASSERT_GE(al_setres_by_name("unicode_l2d", "1", 0), 0);
  EXPECT_EQ(VSSunicode_l2d(), 1);
  EXPECT_EQ(VSSdisplay(out, text.c_str(), VSS_NOLIMIT, sizeof out, 10, nullptr, ' ', VSS_DISPLAY_BIDI), 5);
  EXPECT_EQ(std::string(out), shown);
  VSSset_unicode_l2d(0);  // fixed by the program, whatever the resource says
  EXPECT_EQ(VSSunicode_l2d(), 0);
  al_res_reset();
  // Flag 8 reverses the whole field.
  EXPECT_EQ(
      VSSdisplay(out, text.c_str(), VSS_NOLIMIT, sizeof out, 10, nullptr, ' ', VSS_DISPLAY_RTL | VSS_DISPLAY_REVERSE),
      5);
  EXPECT_EQ(std::string(out), "dc " + bet + alef);
  // Padding then counts as part of the field: it ends up in front.
  EXPECT_EQ(VSSdisplay(out, text.c_str(), VSS_NOLIMIT, sizeof out, 7, nullptr, ' ', VSS_DISPLAY_BIDI | VSS_DISPLAY_PAD),
            5);
  EXPECT_EQ(std::string(out), "  " + shown);
  // ASCII text is left as it is; in a locale that is not bidirectional only
  // flag 4 reorders.
  EXPECT_EQ(VSSdisplay(out, "ab cd", VSS_NOLIMIT, sizeof out, 10, nullptr, ' ', VSS_DISPLAY_RTL), 5);
  EXPECT_STREQ(out, "ab cd");
  ASSERT_EQ(mbtest::use_locale("CP1252"), 0);
  EXPECT_EQ(VSSdisplay(out, "\xE9t\xE9", VSS_NOLIMIT, sizeof out, 10, nullptr, ' ', VSS_DISPLAY_BIDI), 3);
  EXPECT_STREQ(out, "\xE9t\xE9");
  EXPECT_EQ(
      VSSdisplay(out, "\xE9tat", VSS_NOLIMIT, sizeof out, 10, nullptr, ' ', VSS_DISPLAY_RTL | VSS_DISPLAY_REVERSE), 4);
  EXPECT_STREQ(out, "tat\xE9");
}

}  // namespace
