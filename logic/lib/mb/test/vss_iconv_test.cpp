// The generated character sets held against the system's iconv program:
// every byte of each single-byte set goes external -> VSS -> UCS-2 as iconv
// converts it (except where VSS fixes the value: 128-138 line drawing, 164
// the euro sign), and every character of the double-byte sets goes there and
// back again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"

namespace {

struct SingleByteSet {
  const char* locale;
  const char* iconv_name;
};

void PrintTo(const SingleByteSet& s, std::ostream* os) { *os << s.locale; }

class SingleByte : public ::testing::TestWithParam<SingleByteSet> {};

// iconv's UCS-2 value of each byte 1..255 (0xFFFF: not a character), from one
// run of the program over all bytes, each followed by a line feed.
std::vector<uint32_t> iconv_bytes(const char* charset) {
  std::string input;
  for (int c = 1; c < 256; ++c) {
    if (c == '\n') continue;
    input += static_cast<char>(c);
    input += '\n';
  }
  std::string out = mbtest::run(std::string("iconv -c -f ") + charset + " -t UCS-2BE", input);
  std::vector<uint32_t> result(256, 0xFFFF);
  result['\n'] = '\n';
  std::vector<uint32_t> lines(1);
  std::vector<std::vector<uint32_t>> units(1);
  for (size_t k = 0; k + 1 < out.size(); k += 2) {
    uint32_t u = (static_cast<unsigned char>(out[k]) << 8) | static_cast<unsigned char>(out[k + 1]);
    if (u == '\n')
      units.emplace_back();
    else
      units.back().push_back(u);
  }
  size_t line = 0;
  for (int c = 1; c < 256; ++c) {
    if (c == '\n') continue;
    if (line < units.size() && units[line].size() == 1) result[static_cast<size_t>(c)] = units[line][0];
    ++line;
  }
  return result;
}

TEST_P(SingleByte, ExternalToVssToUcs2AgreesWithIconv) {
  const SingleByteSet& set = GetParam();
  std::vector<uint32_t> expected = iconv_bytes(set.iconv_name);
  ASSERT_EQ(expected['A'], uint32_t{'A'}) << "iconv did not run";
  ASSERT_EQ(mbtest::use_locale(set.locale), 0);
  bool identity = std::string(set.iconv_name) == "ISO-8859-1";
  int fixed = 0, euros = 0;
  for (uint32_t c = 1; c < 256; ++c) {
    mbtest::reports.clear();
    uint32_t vss = VSSextwc2vsswc(c);
    euros += expected[c] == 0x20AC;
    if (c == VSS_LEAD && identity && !VSSis_iso88591()) {
      // Outside ISO mode the identity set would make a lone lead byte of
      // 155: refused rather than written into VSS text.
      EXPECT_EQ(vss, 0u);
      continue;
    }
    if (expected[c] == 0xFFFF) {
      EXPECT_EQ(vss, 0u) << set.locale << " byte " << c << " is no character for iconv";
      continue;
    }
    ASSERT_NE(vss, 0u) << set.locale << " byte " << c;
    EXPECT_TRUE(VSSisvalidwc(vss));
    EXPECT_EQ(VSSvsswc2extwc(vss), c) << set.locale << " byte " << c;
    uint32_t ucs = VSSvsswc2ucs2(vss);
    if ((vss >= 128 && vss <= 138) || vss == 164) {
      uint32_t box[] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524, 0x251C, 0x2534, 0x2500, 0x2502, 0x253C};
      EXPECT_EQ(ucs, vss == 164 ? 0x20ACu : box[vss - 128]) << set.locale << " byte " << c;
      ++fixed;
      continue;
    }
    EXPECT_EQ(ucs, expected[c]) << set.locale << " byte " << c << " VSS " << std::hex << vss;
    EXPECT_EQ(VSSucs22vsswc(static_cast<uint16_t>(ucs)), ucs == 0x7F ? VSS_1B_max() : vss)
        << set.locale << " byte " << c;
  }
  // Only the ISO 8859-1 set keeps its bytes 128-138 and 164 as the VSS
  // values; the other sets meet the fixed values only in their euro sign.
  EXPECT_EQ(fixed, identity ? 12 : euros);
}

INSTANTIATE_TEST_SUITE_P(Sets, SingleByte,
                         ::testing::Values(SingleByteSet{"ISO-8859-1", "ISO-8859-1"},
                                           SingleByteSet{"LATIN1", "ISO-8859-1"}, SingleByteSet{"CP1252", "CP1252"},
                                           SingleByteSet{"CP1250", "CP1250"}, SingleByteSet{"CP1251", "CP1251"},
                                           SingleByteSet{"GREEK", "ISO-8859-7"}, SingleByteSet{"HEBREW", "ISO-8859-8"}),
                         [](const auto& info) {
                           std::string n = info.param.locale;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

struct DoubleByteSet {
  const char* locale;
  const char* iconv_name;
  int set;
};

void PrintTo(const DoubleByteSet& s, std::ostream* os) { *os << s.locale; }

class DoubleByte : public ::testing::TestWithParam<DoubleByteSet> {};

TEST_P(DoubleByte, EveryCharacterRoundTripsAndAgreesWithIconv) {
  const DoubleByteSet& set = GetParam();
  ASSERT_EQ(mbtest::use_locale(set.locale), 0);
  std::string all;
  std::vector<uint32_t> ucs;
  int count = 0;
  for (uint32_t code = 1; code < 0xFFFF; ++code) {
    if (code < 256 && VSSnat2uni(code) == 0xFFFF) continue;  // a lead byte
    if (!vss_find_in_range(code)) continue;
    uint32_t vss = VSSextwc2vsswc(code);
    ASSERT_NE(vss, 0u) << std::hex << code;
    ASSERT_EQ(VSSvsswc2extwc(vss), code) << std::hex << code;
    char ext[4];
    int n = VSSvsswc2extmbs(ext, vss);
    ASSERT_EQ(n, code < 256 ? 1 : 2);
    uint32_t decoded = 0;
    ASSERT_EQ(VSSdecode_extmb(set.set, ext, n, &decoded), n);
    ASSERT_EQ(decoded, code);
    uint16_t u = VSSvsswc2ucs2(vss);
    if (vss == 164) {
      EXPECT_EQ(u, 0x20AC);
      continue;
    }
    ASSERT_NE(u, 0xFFFF) << std::hex << code;
    if (code == '\n') continue;
    all.append(ext, static_cast<size_t>(n));
    ucs.push_back(u);
    ++count;
  }
  EXPECT_GT(count, 7000);
  std::string out = mbtest::run(std::string("iconv -f ") + set.iconv_name + " -t UCS-2BE", all);
  ASSERT_EQ(out.size(), 2 * ucs.size());
  size_t differ = 0;
  for (size_t k = 0; k < ucs.size(); ++k) {
    uint32_t u = (static_cast<unsigned char>(out[2 * k]) << 8) | static_cast<unsigned char>(out[2 * k + 1]);
    if (u != ucs[k] && ++differ < 5)
      ADD_FAILURE() << "character " << k << ": iconv " << std::hex << u << ", VSS " << ucs[k];
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_TRUE(mbtest::reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Sets, DoubleByte,
                         ::testing::Values(DoubleByteSet{"SJIS", "CP932", 5}, DoubleByteSet{"GBK", "CP936", 6}),
                         [](const auto& info) { return std::string(info.param.locale); });

}  // namespace
