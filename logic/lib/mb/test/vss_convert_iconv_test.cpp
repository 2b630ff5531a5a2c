// The string conversions held against the system's iconv program on every
// character of each generated set: external text -> VSS -> UTF-8 and UCS-2
// (both byte orders) must give what iconv gives from the external text, and
// iconv's UTF-8 and UCS-2 must come back through VSS as the external text
// that iconv makes of them. External text <-> UCS-2 directly as well.
//
// Left out: byte 0x7F (U+007F stands for the locale's highest single-byte
// character) and, in the ISO 8859-1 locale, the bytes whose VSS meaning is
// fixed (128-138 line drawing, 139-154 format codes that no external text
// keeps, 164 the euro sign) and 0x9B (a VSS lead byte).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"

namespace {

struct SetCase {
  const char* locale;
  const char* iconv_name;
};

void PrintTo(const SetCase& s, std::ostream* os) { *os << s.locale; }

class AllCharacters : public ::testing::TestWithParam<SetCase> {
 protected:
  void SetUp() override { ASSERT_EQ(mbtest::use_locale(GetParam().locale), 0); }
  void TearDown() override { mbtest::use_locale("CP1252"); }

  // Every character of the current set, in external code order.
  static std::string all_external() {
    std::string out;
    bool iso = VSSis_iso88591();
    int set = vss_find_set(VSSget_locale()->set_name);
    uint32_t end = VSSget_setinfo(set)->max_ext_bytes > 1 ? 0xFFFF : 256;
    for (uint32_t code = 1; code < end; ++code) {
      if (code == 0x7F) continue;
      if (iso && code >= 128 && code <= 164 && (code <= 155 || code == 164)) continue;
      uint32_t decoded = 0;
      char bytes[2] = {static_cast<char>(code > 255 ? code >> 8 : code), static_cast<char>(code & 0xff)};
      int n = code > 255 ? 2 : 1;
      if (VSSdecode_extmb(set, bytes, n, &decoded) != n || decoded != code) continue;
      out.append(bytes, static_cast<size_t>(n));
    }
    return out;
  }
};

std::u16string as_units(const std::string& bytes, bool high_first) {
  std::u16string out;
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    unsigned a = static_cast<unsigned char>(bytes[k]), b = static_cast<unsigned char>(bytes[k + 1]);
    out += static_cast<char16_t>(high_first ? (a << 8 | b) : (b << 8 | a));
  }
  return out;
}

// Index of the first difference, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  char buf[96];
  snprintf(buf, sizeof buf, "sizes %zu/%zu, first difference at byte %zu:", a.size(), b.size(), k);
  std::string out = buf;
  for (const std::string* s : {&a, &b}) {
    out += " [";
    for (size_t i = k; i < k + 6 && i < s->size(); ++i) {
      snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>((*s)[i]));
      out += buf;
    }
    out += " ]";
  }
  return out;
}

TEST_P(AllCharacters, ThroughVssAgreeWithIconv) {
  const std::string name = GetParam().iconv_name;
  const std::string ext = all_external();
  ASSERT_GT(ext.size(), 90u);
  const std::string utf8 = mbtest::run("iconv -f " + name + " -t UTF-8", ext);
  const std::string ucs_le = mbtest::run("iconv -f " + name + " -t UCS-2LE", ext);
  const std::string ucs_be = mbtest::run("iconv -f " + name + " -t UCS-2BE", ext);
  const std::string ext_again = mbtest::run("iconv -f UTF-8 -t " + name, utf8);
  ASSERT_FALSE(utf8.empty());
  ASSERT_EQ(ucs_le.size(), ucs_be.size());
  const int n = static_cast<int>(ext.size());

  // External -> VSS.
  std::vector<char> vss(ext.size() * 4 + 1);
  int vn = VSSextmbs_n2vssmbs_n(vss.data(), ext.data(), n, static_cast<int>(vss.size()), 0);
  ASSERT_GT(vn, 0);
  EXPECT_EQ(VSSmblen_n(vss.data(), vn), static_cast<int>(ucs_le.size() / 2));

  // VSS -> UTF-8.
  std::vector<char> u8(ext.size() * 3 + 4);
  int un = VSSvssmbs_n2utf8_n(u8.data(), vss.data(), static_cast<int>(u8.size()), vn, 0);
  ASSERT_GT(un, 0);
  std::string ours(u8.data(), static_cast<size_t>(un));
  EXPECT_TRUE(ours == utf8) << first_difference(ours, utf8);

  // VSS -> UCS-2 in both byte orders.
  const std::u16string le_units = as_units(ucs_le, false);
  std::vector<char16_t> units(le_units.size() + 1);
  for (int order : {VSS_ORDER_LOW_FIRST, VSS_ORDER_HIGH_FIRST}) {
    int bytes = VSSvssmbs_n2unicode_n(0, units.data(), vss.data(), static_cast<int>(2 * le_units.size()), vn, order);
    ASSERT_EQ(bytes, static_cast<int>(2 * le_units.size())) << "order " << order;
    // The units as they lie in memory, read in the order asked for.
    std::string mem(reinterpret_cast<const char*>(units.data()), static_cast<size_t>(bytes));
    const std::string& expected = order == VSS_ORDER_LOW_FIRST ? ucs_le : ucs_be;
    EXPECT_TRUE(mem == expected) << "order " << order << ": " << first_difference(mem, expected);
  }

  // iconv's UTF-8 -> VSS -> external, and iconv's UCS-2 -> VSS.
  std::vector<char> back(vss.size());
  int bn =
      VSSutf8_n2vssmbs_n(back.data(), utf8.data(), static_cast<int>(back.size()), static_cast<int>(utf8.size()), 0);
  ASSERT_GT(bn, 0) << (mbtest::reports.empty() ? "" : mbtest::reports.front().text);
  std::vector<char> ext_out(ext.size() + 1);
  int en = VSSvssmbs_n2extmbs_n(ext_out.data(), back.data(), bn, static_cast<int>(ext_out.size()));
  ASSERT_GT(en, 0);
  std::string ext_ours(ext_out.data(), static_cast<size_t>(en));
  EXPECT_TRUE(ext_ours == ext_again) << first_difference(ext_ours, ext_again);

  std::vector<char> from_ucs(vss.size());
  int fn = VSSunicode_n2vssmbs_n(0, from_ucs.data(), le_units.data(), static_cast<int>(from_ucs.size()),
                                 static_cast<int>(2 * le_units.size()), VSS_ORDER_NATIVE);
  ASSERT_EQ(fn, bn);
  EXPECT_EQ(memcmp(from_ucs.data(), back.data(), static_cast<size_t>(bn)), 0);

  // External <-> UCS-2 through the Unicode tables alone.
  std::vector<char16_t> direct(le_units.size() + 1);
  int dn =
      VSSextmbs_n2unicode_n(direct.data(), ext.data(), static_cast<int>(2 * direct.size()), n, VSS_ORDER_HIGH_FIRST);
  ASSERT_EQ(dn, static_cast<int>(ucs_be.size()));
  std::string direct_mem(reinterpret_cast<const char*>(direct.data()), static_cast<size_t>(dn));
  EXPECT_TRUE(direct_mem == ucs_be) << first_difference(direct_mem, ucs_be);
  std::vector<char> ext_direct(ext.size() + 1);
  int xn = VSSunicode_n2extmbs_n(ext_direct.data(), le_units.data(), static_cast<int>(ext_direct.size()),
                                 static_cast<int>(2 * le_units.size()), VSS_ORDER_NATIVE);
  std::string xd(ext_direct.data(), xn > 0 ? static_cast<size_t>(xn) : 0);
  EXPECT_TRUE(xd == ext_again) << first_difference(xd, ext_again);

  EXPECT_TRUE(mbtest::reports.empty()) << mbtest::reports.front().text;
}

INSTANTIATE_TEST_SUITE_P(Sets, AllCharacters,
                         ::testing::Values(SetCase{"ISO-8859-1", "ISO-8859-1"}, SetCase{"CP1252", "CP1252"},
                                           SetCase{"CP1250", "CP1250"}, SetCase{"CP1251", "CP1251"},
                                           SetCase{"GREEK", "ISO-8859-7"}, SetCase{"HEBREW", "ISO-8859-8"},
                                           SetCase{"SJIS", "CP932"}, SetCase{"GBK", "CP936"}),
                         [](const auto& info) {
                           std::string n = info.param.locale;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
