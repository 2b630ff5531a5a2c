// Conversions between VSS and the external code page: errors and their
// results, fixed-length fields, continue flags, limits that never let a
// target overflow, cleaning, and the 16-bit external codes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"

namespace {

using mbtest::reported;

class ExtConv : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mbtest::use_locale("CP1252"), 0); }
  void TearDown() override { mbtest::use_locale("CP1252"); }
};

std::string vss_of(uint32_t wc) {
  char b[4];
  return std::string(b, static_cast<size_t>(VSSwc2mbs(b, wc)));
}

TEST_F(ExtConv, LeadByteBeforeTheTerminator) {
  ASSERT_EQ(mbtest::use_locale("SJIS"), 0);
  char out[16];
  EXPECT_EQ(VSSextmbs_n2vssmbs_n(out, "a\x82", VSS_NOLIMIT, sizeof out, 0), -3);
  EXPECT_STREQ(out, "a");
  EXPECT_TRUE(reported("Can't convert EXT character 0x82"));
  mbtest::reports.clear();
  EXPECT_EQ(VSSextmbs_n2vssmbs_n(out,
                                 "a\x82"
                                 "z",
                                 VSS_NOLIMIT, sizeof out, 1),
            2);
  EXPECT_STREQ(out, "az");
  EXPECT_TRUE(reported("Can't convert EXT character 0x827a"));  // the last code tried
  // Cut by the byte count rather than a terminator: the same.
  EXPECT_EQ(VSSextmbs_n2vssmbs_n(out, "a\x82\xA0", 2, sizeof out, 0), -3);
  // Output longer than the target: error 41 and -1, terminated.
  EXPECT_EQ(VSSextmbs_n2vssmbs_n(out, "a\x82\xA0", VSS_NOLIMIT, 4, 0), -1);
  EXPECT_TRUE(reported("Target string (3) not big enough (source 32767)"));
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(VSSextmbs_n2vssmbs_n(out, "a\x82\xA0", VSS_NOLIMIT, 6, 0), 5);
  EXPECT_EQ(std::string(out), "a" + vss_of(VSSextwc2vsswc(0x82A0)));
}

TEST_F(ExtConv, FixedLengthFields) {
  char field[4];
  EXPECT_EQ(VSSextmbs_n2vssmbs_n_nonull(field, "AB   ", 5, 4, 0), 4);
  EXPECT_EQ(std::string(field, 4), "AB  ");
  mbtest::reports.clear();
  EXPECT_EQ(VSSextmbs_n2vssmbs_n_nonull(field, "ABCDE", 5, 4, 0), -1);
  EXPECT_TRUE(reported("Target string (4) not big enough (source 5)"));
  // A blank that does not fit is enough only when only blanks follow.
  EXPECT_EQ(VSSextmbs_n2vssmbs_n_nonull(field, "ABCD x", 6, 4, 0), -1);
  // A 0 byte inside the source is error 47; -3, or skipped with the flag.
  const char with_nul[] = {'A', 0, 'B'};
  mbtest::reports.clear();
  EXPECT_EQ(VSSextmbs_n2vssmbs_n_nonull(field, with_nul, 3, 4, 0), -3);
  EXPECT_TRUE(reported("Unexpected end of string detected during conversion"));
  EXPECT_EQ(VSSextmbs_n2vssmbs_n_nonull(field, with_nul, 3, 4, 1), 4);
  EXPECT_EQ(std::string(field, 4), "AB  ");
  // 0x81 is no CP1252 character.
  EXPECT_EQ(VSSextmbs_n2vssmbs_n_nonull(field,
                                        "A\x81"
                                        "B",
                                        3, 4, 0),
            -3);
  EXPECT_EQ(VSSextmbs_n2vssmbs_n_nonull(field,
                                        "A\x81"
                                        "B",
                                        3, 4, 1),
            4);
  EXPECT_EQ(std::string(field, 4), "AB  ");
  // The fields of CP1252 text with a four-byte VSS character (œ).
  char big[8];
  EXPECT_EQ(VSSextmbs_n2vssmbs_n_nonull(big,
                                        "\x9C"
                                        "A",
                                        2, 8, 0),
            8);
  EXPECT_EQ(std::string(big, 8), vss_of(VSSextwc2vsswc(0x9C)) + "A   ");

  // VSS to an external field.
  std::string text = "A" + vss_of(VSSextwc2vsswc(0x9C)) +
                     "\x8B"
                     "B";
  mbtest::reports.clear();
  EXPECT_EQ(VSSvssmbs_n2extmbs_n_nonull(field, text.c_str(), static_cast<int>(text.size()), 4, 0), 4);
  EXPECT_EQ(std::string(field, 4),
            "A\x9C"
            "B ");
  EXPECT_TRUE(reported("Can't convert VSS character 0x8b"));  // the format code, skipped
  EXPECT_EQ(VSSvssmbs_n2extmbs_n_nonull(field, "ABCDE", 5, 4, 0), -1);
  std::string bad = "A" + vss_of(0x9B7E7E7E) + "B";
  EXPECT_EQ(VSSvssmbs_n2extmbs_n_nonull(field, bad.c_str(), static_cast<int>(bad.size()), 4, 0), -3);
  EXPECT_EQ(VSSvssmbs_n2extmbs_n_nonull(field, bad.c_str(), static_cast<int>(bad.size()), 4, 1), 4);
  EXPECT_EQ(std::string(field, 4), "AB  ");
  EXPECT_EQ(VSSvssmbs_n2extmbs_n_nonull(field, "A\x9B\x41", 3, 4, 1), -2);
}

TEST_F(ExtConv, WideValuesAndSixteenBitCodes) {
  const uint32_t wide[] = {'A', 0x9B7E7E7E, 'B', 0};
  char out[16];
  mbtest::reports.clear();
  EXPECT_EQ(VSSvsswcs2extmbs_n(out, wide, 3), 2);
  EXPECT_STREQ(out, "AB");
  EXPECT_TRUE(reported("Can't convert VSS character 0x9b7e7e7e"));
  EXPECT_EQ(VSSvsswcs2extmbs_n(out, wide, 1), 1);
  EXPECT_STREQ(out, "A");

  ASSERT_EQ(mbtest::use_locale("SJIS"), 0);
  uint16_t codes[8];
  EXPECT_EQ(VSSextmbs2extwcs(codes, "a\x82\xA0\xB1"), 3);  // a, あ, half-width ア
  EXPECT_EQ(codes[0], 'a');
  EXPECT_EQ(codes[1], 0x82A0);
  EXPECT_EQ(codes[2], 0xB1);
  EXPECT_EQ(codes[3], 0);
  codes[2] = 'z';
  EXPECT_EQ(VSSextmbs2extwcs_n(codes, "a\x82\xA0\xB1", 2), 2);
  EXPECT_EQ(codes[2], 'z');  // the limit was used up: no terminator
  codes[2] = 0xB1;
  char ext[8];
  EXPECT_EQ(VSSextwcs2extmbs(ext, codes), 4);
  EXPECT_STREQ(ext, "a\x82\xA0\xB1");
  const uint16_t with_bad[] = {'a', 0x82, 0x82A0, 0};  // 0x82 alone is no character
  mbtest::reports.clear();
  memset(ext, 'x', sizeof ext);
  EXPECT_EQ(VSSextwcs2extmbs_n(ext, with_bad, 3), 3);
  EXPECT_EQ(std::string(ext, 4), "a\x82\xA0x");  // no room was left for the terminator
  EXPECT_TRUE(reported("Can't convert EXT character 0x82"));
  EXPECT_EQ(VSSextwcs2extmbs_n(ext, with_bad, 2), 1);  // あ does not fit
  EXPECT_EQ(VSSextwc2extmbs(ext, 0x82), -1);
  EXPECT_EQ(VSSextwc2extmbs(ext, 0x82A0), 2);
  uint32_t vals[4];
  std::vector<uint16_t> back(4);
  EXPECT_EQ(VSSextmbs2vsswcs(vals, "a\x82\xA0"), 2);
  EXPECT_EQ(VSSvsswcs2extwcs(back.data(), vals), 2);
  EXPECT_EQ(back[1], 0x82A0);
  EXPECT_EQ(VSSvsswcs2extwcs_n(back.data(), vals, 1), 1);
  EXPECT_EQ(back[1], 0);

  EXPECT_EQ(VSSis_extmbs_leadbyte(0x82), 1);
  EXPECT_EQ(VSSis_extmbs_leadbyte(0xB1), 0);
  EXPECT_EQ(VSSis_extmbs_leadbyte('a'), 0);
  mbtest::use_locale("ISO-8859-1");
  EXPECT_EQ(VSSis_extmbs_leadbyte(0x82), 0);
  EXPECT_EQ(VSSextwc2extmbs(ext, 0x41), 1);
  EXPECT_STREQ(ext, "A");
}

TEST_F(ExtConv, ExternalTextToVssLimits) {
  ASSERT_EQ(mbtest::use_locale("SJIS"), 0);
  char out[16];
  uint32_t wide[8];
  // At most two characters, written while they fit.
  EXPECT_EQ(VSSextmbs2vssmbs_n(out,
                               "a\x82\xA0"
                               "b",
                               sizeof out, 2),
            5);
  EXPECT_EQ(VSSmblen(out), 2);
  EXPECT_EQ(VSSextmbs2vssmbs_n(out,
                               "a\x82\xA0"
                               "b",
                               4, 3),
            1);
  EXPECT_STREQ(out, "a");
  memset(out, 'x', sizeof out);
  EXPECT_EQ(VSSextmbs2vssmbs_n(out, "ab", 2, 5), 2);
  EXPECT_EQ(out[2], 'x');  // no room for the terminator
  mbtest::reports.clear();
  EXPECT_EQ(VSSextmbs2vsswcs_n(wide, "a\x82z\xA0", 7), 2);  // 0x82 0x7A is no character: skipped
  EXPECT_EQ(wide[1], static_cast<uint32_t>('z'));
  EXPECT_EQ(wide[2], 0u);
  EXPECT_TRUE(reported("Can't convert EXT character"));
  EXPECT_EQ(VSSextmbs2vsswcs_n(wide, "abc", 2), 2);
  EXPECT_EQ(wide[2], 0u);

  // A long text converts whole, without a limit of its own.
  std::string ext;
  for (int k = 0; k < 10000; ++k) ext += "\x82\xA0";
  std::vector<char> vss(ext.size() * 2 + 1);
  EXPECT_EQ(VSSextmbs2vssmbs(vss.data(), ext.c_str()), 40000);
  std::vector<char> again(ext.size() + 1);
  EXPECT_EQ(VSSvssmbs2extmbs(again.data(), vss.data()), 20000);
  EXPECT_TRUE(ext == again.data());
}

TEST_F(ExtConv, IsoModeCopiesWithinTheTargetAndRefusesALoneLeadByte) {
  ASSERT_EQ(mbtest::use_locale("ISO-8859-1"), 0);
  // The target holds its size with the terminator: exactly sized on the
  // heap, so that a byte past it would be caught.
  std::unique_ptr<char[]> out(new char[4]);
  EXPECT_EQ(VSSextmbs_n2vssmbs_n(out.get(), "abcdef", 6, 4, 0), 3);
  EXPECT_STREQ(out.get(), "abc");
  mbtest::reports.clear();
  char buf[16];
  EXPECT_EQ(VSSextmbs_n2vssmbs_n(buf,
                                 "a\x9B"
                                 "bcd",
                                 5, sizeof buf, 0),
            -3);
  EXPECT_TRUE(reported("Can't convert EXT character 0x9b"));
  EXPECT_EQ(VSSextmbs_n2vssmbs_n(buf,
                                 "a\x9B"
                                 "bcd",
                                 5, sizeof buf, 1),
            4);
  EXPECT_STREQ(buf, "abcd");
  uint32_t wide[8];
  EXPECT_EQ(VSSextmbs2vsswcs(wide,
                             "\xE9\x9B"
                             "b"),
            2);
  EXPECT_EQ(wide[0], 0xE9u);
  EXPECT_EQ(VSSextmbs_n2vssmbs_n_nonull(buf,
                                        "\xE9\x9B"
                                        "b",
                                        3, 8, 1),
            2);
  // VSS to ISO 8859-1: format codes go, placeholders become blanks.
  EXPECT_EQ(VSSvssmbs_n2extmbs_n(buf,
                                 "a\x8B"
                                 "b\x9B\x9C\x9D\x41",
                                 VSS_NOLIMIT, sizeof buf),
            3);
  EXPECT_STREQ(buf, "ab ");
  char field[5];
  EXPECT_EQ(VSSvssmbs_n2extmbs_n_nonull(field,
                                        "a\x8B"
                                        "b",
                                        3, 5, 0),
            5);
  EXPECT_EQ(std::string(field, 5), "ab   ");
  int count = 4;
  EXPECT_EQ(VSSvssmbs_nb2extmbs_nb(buf, "abcdef", &count, sizeof buf), 4);
  EXPECT_EQ(count, 4);
}

TEST_F(ExtConv, ByteCountsOfTheNbForm) {
  std::string oe = vss_of(VSSextwc2vsswc(0x9C));
  std::string text = "a" + oe + "b";
  char out[16];
  int count = 3;  // cuts œ
  EXPECT_EQ(VSSvssmbs_nb2extmbs_nb(out, text.c_str(), &count, sizeof out), 1);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(out, "a");
  count = 5;
  EXPECT_EQ(VSSvssmbs_nb2extmbs_nb(out, text.c_str(), &count, sizeof out), 2);
  EXPECT_EQ(count, 5);
  EXPECT_STREQ(out, "a\x9C");
  // A four-byte character cut by a 0 byte is still an error.
  count = 6;
  EXPECT_EQ(VSSvssmbs_nb2extmbs_nb(out, "a\x9B\x41", &count, sizeof out), -2);
  EXPECT_EQ(VSSvssmbs_n2extmbs_n(out, text.c_str(), 3, sizeof out), -2);
  EXPECT_EQ(VSSvssmbs2extmbs_n(out, text.c_str(), 3), -1);
  EXPECT_STREQ(out, "a\x9C");
}

TEST_F(ExtConv, Cleaning) {
  std::string text = "a" + vss_of(0x9B7E7E7E) + "b" + vss_of(0x9B9C9D41) +
                     "\x88"
                     "c\x9B\x41";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  EXPECT_EQ(VSSvssmbs_clean(buf.data(), static_cast<int>(text.size())), 2);
  EXPECT_EQ(std::string(buf.data()), "a    b" + vss_of(0x9B9C9D41) +
                                         "\x88"
                                         "c  ");
  char clean[] = "abc";
  EXPECT_EQ(VSSvssmbs_clean(clean, 3), 0);
  char ext[] =
      "a\x81"
      "b\x9C";  // 0x81 is no CP1252 character
  EXPECT_EQ(VSSextmbs_clean(ext, 4), 2);
  EXPECT_STREQ(ext, "a b\x9C");
  ASSERT_EQ(mbtest::use_locale("SJIS"), 0);
  char sjis[] = "a\x82\xA0\x82";
  EXPECT_EQ(VSSextmbs_clean(sjis, 4), 4);
  EXPECT_STREQ(sjis, "a\x82\xA0 ");
  char sjis2[] = "\x82z\x82\xA0";  // a lead byte before an ASCII letter
  EXPECT_EQ(VSSextmbs_clean(sjis2, 4), 1);
  EXPECT_STREQ(sjis2, " z\x82\xA0");
}

}  // namespace
