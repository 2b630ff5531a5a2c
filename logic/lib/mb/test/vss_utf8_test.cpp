// UTF-8 and UCS-2 of the text layer: the whole UCS-2 range against iconv,
// malformed UTF-8 refused without reading past its end, the 0xC0 0x80 form
// of NUL, byte orders, target limits, and the fixed Unicode meanings of VSS
// in ISO mode and in other locales.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"

namespace {

using mbtest::reported;

class Utf8 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mbtest::use_locale("CP1252"), 0); }
  void TearDown() override { mbtest::use_locale("CP1252"); }
};

// A copy of `text` in a heap block of exactly its size (no terminator), so
// that AddressSanitizer catches a read past it.
std::unique_ptr<char[]> exact(const std::string& text) {
  std::unique_ptr<char[]> p(new char[text.size() ? text.size() : 1]);
  memcpy(p.get(), text.data(), text.size());
  return p;
}

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

TEST_F(Utf8, EveryUcs2CharacterAgreesWithIconvBothWays) {
  std::u16string all;
  for (uint32_t u = 1; u <= 0xFFFF; ++u)
    if (u < 0xD800 || u > 0xDFFF) all += static_cast<char16_t>(u);
  std::string le(reinterpret_cast<const char*>(all.data()), 2 * all.size());
  std::string expected = mbtest::run("iconv -f UCS-2LE -t UTF-8", le);
  ASSERT_GT(expected.size(), 150000u);

  std::vector<char> utf8(3 * all.size() + 1);
  int n = VSSunicode_n2utf8_n(utf8.data(), all.data(), static_cast<int>(utf8.size()), static_cast<int>(2 * all.size()),
                              0, VSS_ORDER_NATIVE);
  ASSERT_EQ(n, static_cast<int>(expected.size()));
  EXPECT_EQ(memcmp(utf8.data(), expected.data(), expected.size()), 0);

  std::vector<char16_t> back(all.size() + 1);
  int consumed = 0;
  int b = VSSutf8_n2unicode_n_utf8count(back.data(), expected.data(), static_cast<int>(2 * back.size()),
                                        static_cast<int>(expected.size()), VSS_ORDER_NATIVE, &consumed);
  ASSERT_EQ(b, static_cast<int>(2 * all.size()));
  EXPECT_EQ(consumed, static_cast<int>(expected.size()));
  EXPECT_EQ(back[all.size()], 0);  // terminated: room was left
  EXPECT_TRUE(std::u16string(back.data(), all.size()) == all);
}

struct Malformed {
  const char* name;
  std::string bytes;  // after a valid "a"
};

void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

class MalformedUtf8 : public ::testing::TestWithParam<Malformed> {
 protected:
  void SetUp() override { ASSERT_EQ(mbtest::use_locale("CP1252"), 0); }
};

// Each sequence is refused by every decoder with -1 and a report; the "a"
// before it is converted, and the target stays terminated.
TEST_P(MalformedUtf8, IsRefused) {
  const std::string text = "a" + GetParam().bytes;
  auto src = exact(text);
  const int n = static_cast<int>(text.size());
  char16_t ucs[16];
  int consumed = -1;
  mbtest::reports.clear();
  EXPECT_EQ(VSSutf8_n2unicode_n_utf8count(ucs, src.get(), sizeof ucs, n, 0, &consumed), -1) << hex(text);
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(ucs[0], u'a');
  EXPECT_EQ(ucs[1], 0);
  EXPECT_TRUE(reported("Can't convert EXT character"));
  char vss[32];
  EXPECT_EQ(VSSutf8_n2vssmbs_n(vss, src.get(), sizeof vss, n, 0), -1);
  EXPECT_STREQ(vss, "a");
  char16_t one;
  EXPECT_EQ(VSSutf8_decode_char(src.get() + 1, n - 1, &one, 0), -1);
  // iconv refuses it too.
  EXPECT_EQ(mbtest::run("iconv -f UTF-8 -t UCS-2LE", text + "\n").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MalformedUtf8,
    ::testing::Values(Malformed{"LoneContinuation", "\x80"}, Malformed{"TwoByteCut", "\xC3"},
                      Malformed{"ThreeByteCutAfterTwo", "\xE2\x82"}, Malformed{"BadSecondByte", "\xC3\x28"},
                      Malformed{"BadThirdByte", "\xE2\x82\x28"}, Malformed{"OverlongSlash", "\xC0\xAF"},
                      Malformed{"OverlongTwoByte", "\xC1\xBF"}, Malformed{"OverlongThreeByte", "\xE0\x80\xAF"},
                      Malformed{"OverlongThreeByteNul", "\xE0\x80\x80"}, Malformed{"HighSurrogate", "\xED\xA0\x80"},
                      Malformed{"LowSurrogate", "\xED\xBF\xBF"}, Malformed{"BeyondUcs2", "\xF0\x9F\x98\x80"},
                      Malformed{"FiveByteLead", "\xF8\x88\x80\x80\x80"}, Malformed{"ByteFF", "\xFF"},
                      Malformed{"LeadThenAscii", "\xE2z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Utf8, CutByNulOrLimitNeverReadsFurther) {
  char16_t ucs[4];
  // A 0 byte inside a sequence ends it: nothing after the 0 is looked at.
  const char with_nul[] = {'\xE2', '\x82', 0, '\xAC'};
  EXPECT_EQ(VSSutf8_n2unicode_n(ucs, with_nul, sizeof ucs, 4, 0), -1);
  // The limit cuts a valid euro sign.
  auto euro = exact("\xE2\x82\xAC");
  EXPECT_EQ(VSSutf8_n2unicode_n(ucs, euro.get(), sizeof ucs, 2, 0), -1);
  EXPECT_EQ(VSSutf8_n2unicode_n(ucs, euro.get(), sizeof ucs, 3, 0), 2);
  EXPECT_EQ(ucs[0], 0x20AC);
}

TEST_F(Utf8, NulFormAndByteOrders) {
  char buf[4];
  EXPECT_EQ(VSSutf8_encode_char(buf, 0, 1, 0), 2);
  EXPECT_EQ(std::string(buf, 2), "\xC0\x80");
  EXPECT_EQ(VSSutf8_encode_char(buf, 0, 0, 0), 1);
  EXPECT_EQ(buf[0], 0);
  char16_t u = 0xFFFF;
  EXPECT_EQ(VSSutf8_decode_char("\xC0\x80", 2, &u, 0), 2);
  EXPECT_EQ(u, 0);
  // 0xC0 0x80 inside a text decodes to a 0 unit and the text goes on.
  char16_t ucs[8];
  EXPECT_EQ(VSSutf8_n2unicode_n(ucs,
                                "a\xC0\x80"
                                "b",
                                sizeof ucs, 4, 0),
            6);
  EXPECT_EQ(ucs[1], 0);
  EXPECT_EQ(ucs[2], u'b');
  // A unit stored high byte first (order 1) or low byte first (order 2):
  // swapped on this little-endian machine only for order 1.
  EXPECT_EQ(VSSutf8_encode_char(buf, 0xAC20, 0, VSS_ORDER_HIGH_FIRST), 3);
  EXPECT_EQ(std::string(buf, 3), "\xE2\x82\xAC");
  EXPECT_EQ(VSSutf8_encode_char(buf, 0x20AC, 0, VSS_ORDER_LOW_FIRST), 3);
  EXPECT_EQ(std::string(buf, 3), "\xE2\x82\xAC");
  EXPECT_EQ(VSSutf8_decode_char("\xE2\x82\xAC", 3, &u, VSS_ORDER_HIGH_FIRST), 3);
  EXPECT_EQ(u, 0xAC20);
  char16_t high_first[] = {0x4100, 0xAC20, 0};
  char out[8];
  EXPECT_EQ(VSSunicode2utf8_n(out, high_first, sizeof out, 0, VSS_ORDER_HIGH_FIRST), 4);
  EXPECT_STREQ(out, "A\xE2\x82\xAC");
}

TEST_F(Utf8, TargetLimits) {
  char out[8];
  memset(out, 'x', sizeof out);
  // VSS to UTF-8 converts only while more than three bytes are left.
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "abc", 3, VSS_NOLIMIT, 0), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "abc", 5, VSS_NOLIMIT, 0), 2);
  EXPECT_STREQ(out, "ab");
  // UCS-2 to UTF-8 while at least three: a full target has no terminator.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(VSSunicode_n2utf8_n(out, u"\u20ac\u20ac", 3, 4, 0, 0), 3);
  EXPECT_EQ(std::string(out, 4), "\xE2\x82\xACx");
  // UTF-8 to VSS: a single byte stops at a full target (no terminator), a
  // four-byte character that does not fit is an error.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(VSSutf8_n2vssmbs_n(out, "abcdef", 3, VSS_NOLIMIT, 0), 3);
  EXPECT_EQ(std::string(out, 4), "abcx");
  mbtest::reports.clear();
  EXPECT_EQ(VSSutf8_n2vssmbs_n(out, "a\xC5\x93", 4, VSS_NOLIMIT, 0), -1);  // U+0153 is four bytes of VSS
  EXPECT_TRUE(reported("Target string (4) not big enough"));
  EXPECT_STREQ(out, "a");
  // UTF-8 to UCS-2: the target in bytes, a terminator when room is left.
  char16_t ucs[3] = {9, 9, 9};
  EXPECT_EQ(VSSutf8_n2unicode_n(ucs, "abc", 4, VSS_NOLIMIT, 0), 4);
  EXPECT_EQ(ucs[2], 9);
  int consumed = 0;
  EXPECT_EQ(VSSutf8_n2unicode_n_utf8count(ucs, "\xC3\xA9z", 2, 3, 0, &consumed), 2);
  EXPECT_EQ(consumed, 2);
  // Sizes of 0.
  EXPECT_EQ(VSSextmbs_n2unicode_n(ucs, "a", 0, 1, 0), 0);
  EXPECT_EQ(VSSunicode_n2extmbs_n(out, u"a", 2, 0, 0), 0);
}

TEST_F(Utf8, Ucs2SurrogatesAreNotCarried) {
  char out[16];
  const char16_t pair[] = {u'a', 0xD83D, 0xDE00, 0};
  mbtest::reports.clear();
  EXPECT_EQ(VSSunicode2utf8(out, pair, 0, 0), -1);
  EXPECT_STREQ(out, "a");
  EXPECT_TRUE(reported("0xd83d"));
}

TEST(Utf8Iso, FixedMeaningsInIsoMode) {
  ASSERT_EQ(mbtest::use_locale("ISO-8859-1"), 0);
  ASSERT_EQ(VSSis_iso88591(), 1);
  char out[32];
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "\xA4", sizeof out, VSS_NOLIMIT, 0), 3);
  EXPECT_STREQ(out, "\xE2\x82\xAC");
  char vss[8];
  EXPECT_EQ(VSSutf82vssmbs(vss, "\xE2\x82\xAC", 0), 1);
  EXPECT_STREQ(vss, "\xA4");
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "\x80\x8A\x8B\xFF", sizeof out, VSS_NOLIMIT, 0), 10);
  EXPECT_STREQ(out, "\xE2\x94\x8C\xE2\x94\xBC\xC2\x8B\xC3\xBF");  // U+250C, U+253C, U+008B, U+00FF
  EXPECT_EQ(VSSutf82vssmbs(vss, "\xE2\x94\x8C\xC3\xBF", 0), 2);
  EXPECT_STREQ(vss, "\x80\xFF");
  // U+007F and U+FFFD stand for the highest characters.
  EXPECT_EQ(VSSutf82vssmbs(vss, "\x7F\xEF\xBF\xBD", 0), 2);
  EXPECT_EQ(static_cast<unsigned char>(vss[0]), VSS_1B_max());
  EXPECT_EQ(static_cast<unsigned char>(vss[1]), VSSmax());
  // Placeholders become blanks, other four-byte characters cannot be said.
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "a\x9B\x9C\x9D\x41", sizeof out, VSS_NOLIMIT, 0), 2);
  EXPECT_STREQ(out, "a ");
  mbtest::reports.clear();
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "a\x9B\x41\x42\x43", sizeof out, VSS_NOLIMIT, 0), -1);
  EXPECT_TRUE(reported("Can't convert VSS character 0x9b414243"));
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "a\x9B\x41", sizeof out, VSS_NOLIMIT, 0), -2);
  EXPECT_TRUE(reported("Incomplete multibyte string detected"));
  // U+009B would be a lone lead byte; U+0100 has no ISO value.
  EXPECT_EQ(VSSutf82vssmbs(vss, "a\xC2\x9B", 0), -1);
  EXPECT_STREQ(vss, "a");
  EXPECT_EQ(VSSutf82vssmbs(vss, "\xC4\x80", 0), -1);
  mbtest::use_locale("CP1252");
}

TEST_F(Utf8, OtherLocalesGoThroughTheUnicodeTables) {
  char out[32], vss[32];
  // CP1252: the euro sign is the set's own character (VSS 164), the box
  // drawing comes from the fixed table, format codes are left out.
  EXPECT_EQ(VSSutf82vssmbs(vss, "\xE2\x82\xAC\xE2\x94\x80", 0), 2);
  EXPECT_STREQ(vss, "\xA4\x88");
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "\xA4\x8B\x88", sizeof out, VSS_NOLIMIT, 0), 6);
  EXPECT_STREQ(out, "\xE2\x82\xAC\xE2\x94\x80");
  // A character of no external code: -3; a VSS value of no set: -1.
  mbtest::reports.clear();
  EXPECT_EQ(VSSutf82vssmbs(vss, "ok\xE4\xB8\x80", 0), -3);  // U+4E00
  EXPECT_STREQ(vss, "ok");
  EXPECT_TRUE(reported("Can't convert EXT character 0x4e00"));
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "\x9B\x7E\x7E\x7E", sizeof out, VSS_NOLIMIT, 0), -1);
  EXPECT_TRUE(reported("Can't convert VSS character 0x9b7e7e7e"));
  // UCS-2 to external: U+007F and U+FFFD as the highest characters, a
  // two-byte code only when both bytes fit.
  char ext[4];
  EXPECT_EQ(VSSunicode_n2extmbs_n(ext, u"\x7f\xfffd", 4, 4, 0), 2);
  EXPECT_EQ(static_cast<unsigned char>(ext[0]), VSSget_locale()->ext_limits[VSS_LIM_1B + VSS_LIM_DBMAX]);
  EXPECT_EQ(static_cast<unsigned char>(ext[1]), VSSget_locale()->ext_limits[VSS_LIM_DBMAX]);
  ASSERT_EQ(mbtest::use_locale("SJIS"), 0);
  EXPECT_EQ(VSSunicode_n2extmbs_n(ext, u"a\u3042", 2, 4, 0), 1);
  EXPECT_EQ(VSSunicode_n2extmbs_n(ext, u"a\u3042", 3, 4, 0), 3);
  EXPECT_EQ(std::string(ext, 3), "a\x82\xA0");
  // External text that ends in a lead byte is an error, not a read beyond.
  auto lead = exact("a\x82");
  char16_t ucs[4];
  EXPECT_EQ(VSSextmbs_n2unicode_n(ucs, lead.get(), sizeof ucs, 2, 0), -1);
  EXPECT_TRUE(reported("Unexpected end of string"));
  // A line-drawing character goes out as the set's box drawing, not as a
  // lone lead byte.
  char sjis[8];
  EXPECT_EQ(VSSvssmbs_n2extmbs_n(sjis, "a\x88", VSS_NOLIMIT, sizeof sjis), 3);
  EXPECT_STREQ(sjis, "a\x84\x9F");
}

TEST_F(Utf8, WithoutUnicodeTables) {
  mbtest::KeepFile u2n("lib/unicode/CP1250.U2N"), n2u("lib/unicode/CP1250.N2U");
  remove(mbtest::path("lib/unicode/CP1250.U2N").c_str());
  remove(mbtest::path("lib/unicode/CP1250.N2U").c_str());
  ASSERT_EQ(VSSsetlocale("CP1250", mbtest::record), 0);
  char out[16];
  char16_t ucs[8];
  mbtest::reports.clear();
  EXPECT_EQ(VSSvssmbs_n2utf8_n(out, "abc", sizeof out, VSS_NOLIMIT, 0), -1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(VSSutf82vssmbs_n(out, "abc", sizeof out, 0), -1);
  EXPECT_TRUE(reported("CP1250.U2N"));
  EXPECT_EQ(VSSextmbs_n2unicode_n(ucs, "abc", sizeof ucs, 3, 0), -1);
  EXPECT_EQ(VSSunicode_n2extmbs_n(out, u"abc", sizeof out, 6, 0), -1);
}

TEST_F(Utf8, LongTextsGoThroughAPoolBuffer) {
  ASSERT_EQ(mbtest::use_locale("SJIS"), 0);
  std::string ext;
  for (int k = 0; k < 3000; ++k) ext += "\x82\xA0z";  // あz
  std::vector<char> vss(ext.size() * 4);
  int vn = VSSextmbs_n2vssmbs_n(vss.data(), ext.data(), static_cast<int>(ext.size()), static_cast<int>(vss.size()), 0);
  ASSERT_EQ(vn, 3000 * 5);
  std::vector<char16_t> ucs(6001);
  int32_t pool = mal_reserve_id(0, 4096);
  ASSERT_GT(pool, 0);
  EXPECT_EQ(VSSvssmbs_n2unicode_n(pool, ucs.data(), vss.data(), 12002, vn, 0), 12000);
  EXPECT_EQ(ucs[0], 0x3042);
  EXPECT_EQ(ucs[5999], u'z');
  EXPECT_EQ(ucs[6000], 0);
  std::vector<char> again(vss.size());
  EXPECT_EQ(VSSunicode_n2vssmbs_n(pool, again.data(), ucs.data(), static_cast<int>(again.size()), VSS_NOLIMIT, 0), vn);
  EXPECT_EQ(memcmp(again.data(), vss.data(), static_cast<size_t>(vn)), 0);
  // A target of three units holds three characters.
  EXPECT_EQ(VSSvssmbs_n2unicode_n(pool, ucs.data(), vss.data(), 6, vn, 0), 6);
  EXPECT_EQ(ucs[2], 0x3042);
  EXPECT_EQ(mal_free_id(pool), 0);
}

}  // namespace
