// The VSS text model: stepping, counting, the two forms, search, case,
// comparison, sort keys, filtering and formatting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"

namespace {

// The fixture picks ISO-8859-1 before each test, because limits, weights, case tables and valid
// characters depend on the current locale. A failed ASSERT here keeps the test body from running
// in a wrong locale.
class Text : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mbtest::use_locale("ISO-8859-1"), 0); }
};

// The characters start at bytes 0, 1 and 5, and the terminator is at 6; the offsets expected below
// follow from this.
const char kMixed[] = "\x41\x9b\x21\x21\x21\x42";  // A, 0x9B212121, B

TEST_F(Text, SteppingAndCounting) {
  EXPECT_EQ(VSSmblen(kMixed), 3);
  EXPECT_EQ(VSSmbs2wc(kMixed + 1), 0x9B212121u);
  EXPECT_EQ(VSSmbnext(kMixed + 1), kMixed + 5);
  EXPECT_EQ(VSSmbnext(kMixed + 6), nullptr);
  EXPECT_EQ(VSSmbs_index_wc(kMixed, 6, 2), 0x42u);
  EXPECT_EQ(VSSmbs_index_wc(kMixed, 5, 2), 0u);  // outside the limit
  EXPECT_EQ(VSSmbs_index_mb(kMixed, VSS_NOLIMIT, 1), kMixed + 1);
  EXPECT_EQ(VSSmbs_index_mb(kMixed, VSS_NOLIMIT, 3), nullptr);
  EXPECT_EQ(VSSmbs_index_off(kMixed, 6, 2), 5);
  // Characters 0 to 2 start at 0, 1 and 5 and the text ends at 6, so the missing characters 3, 4
  // and 5 get 6, 7 and 8. Character 6 would need 9, beyond the length of 8, hence -1.
  EXPECT_EQ(VSSmbs_index_off(kMixed, 8, 5), 8);  // missing characters count one byte each
  EXPECT_EQ(VSSmbs_index_off(kMixed, 8, 6), -1);
  EXPECT_EQ(VSSmbs_index_off(kMixed, 3, 2), -1);  // the length runs out
  // An index or length that runs out is an ordinary result, told by 0, nullptr or -1 alone; it
  // must not raise a report.
  EXPECT_TRUE(mbtest::reports.empty());
}

TEST_F(Text, MalformedTextIsReportedAndNeverOverread) {
  // Each buffer is exactly as long as its bytes, so ASan catches an overread.
  std::vector<char> cut = {'\x9b', '\x21', '\x21', '\x21'};
  EXPECT_EQ(VSSmblen_n(cut.data(), 3), 0);
  EXPECT_TRUE(mbtest::reported("Partial multibyte character at end of string"));
  EXPECT_TRUE(mbtest::reported("VSSmblen_n"));
  // Cleared so that the message checked further down cannot be one left by the calls above.
  mbtest::reports.clear();
  std::vector<char> nul_inside = {'A', '\x9b', '\x21', '\0'};
  EXPECT_EQ(VSSmblen(nul_inside.data()), 1);
  EXPECT_EQ(VSSmbs2wc(nul_inside.data() + 1), 0u);
  EXPECT_EQ(VSSmbnext(nul_inside.data() + 1), nullptr);
  EXPECT_EQ(vss_errno, VSS_E_INCOMPLETE);
  EXPECT_TRUE(mbtest::reported("*** Error in VSSmbs2wc:\nIncomplete multibyte character"));
  uint32_t wide[8];
  // The conversion stops before the broken character and still terminates, so the caller gets the
  // valid start of the text.
  EXPECT_EQ(VSSmbs_n2wcs_n(wide, nul_inside.data(), 4, 8), 1);
  EXPECT_EQ(wide[1], 0u);
  EXPECT_EQ(VSSmbs_n2wcs_n(wide, nullptr, 4, 8), 0);
  std::vector<char> lead_last = {'x', '\x9b'};
  EXPECT_EQ(VSSmblen_n(lead_last.data(), 2), 1);
  char buf[8];
  EXPECT_EQ(VSSmbsfilter(buf, lead_last.data(), 2, 8, 0), 1);
  EXPECT_EQ(VSSprep_fmt(buf, lead_last.data(), 3, 1), 0);
  EXPECT_STREQ(buf, "x");
}

TEST_F(Text, MultibyteAndWideForms) {
  uint32_t wide[8];
  EXPECT_EQ(VSSmbs2wcs(wide, kMixed), 3);
  EXPECT_EQ(wide[1], 0x9B212121u);
  EXPECT_EQ(wide[3], 0u);
  EXPECT_EQ(VSSmbs2wcs_n(wide, kMixed, 2), 2);
  EXPECT_EQ(wide[2], 0u);
  EXPECT_EQ(VSSmbs_n2wcs_n(wide, kMixed, 4, 8), 1);  // the four-byte character does not fit
  char mb[16];
  const uint32_t w[] = {0x41, 0x9B212121u, 0};
  // The limit of 3 counts target bytes: A takes one, and the two left cannot hold the four-byte
  // character, which is dropped whole.
  EXPECT_EQ(VSSwcs2mbs_n(mb, w, 3), 1);
  EXPECT_STREQ(mb, "A");
  memset(mb, 'z', sizeof mb);
  // Here the limits are separate, source first and then target. The text needs 1 + 4 bytes and
  // fills the 5 exactly, so the caller must not rely on a terminator.
  EXPECT_EQ(VSSwcs_n2mbs_n(mb, w, VSS_NOLIMIT, 5), 5);
  EXPECT_EQ(mb[5], 'z');  // all bytes used: no terminator
  EXPECT_EQ(VSSwcs2mbs(mb, w), 5);
  EXPECT_EQ(std::string(mb), std::string(kMixed, 5));
  EXPECT_EQ(VSSwcs_n2mbs(mb, w, 1), 1);
  EXPECT_EQ(VSSwcs_bytes(w), 5);
  EXPECT_EQ(VSSwc2mbs(mb, 0xE9), 1);
}

TEST_F(Text, WideUtilities) {
  uint32_t a[] = {'a', 'b', ' ', ' ', 0}, b[8];
  EXPECT_EQ(VSSwclen(a), 4);
  EXPECT_EQ(VSSwcscpy(b, a), b + 4);
  EXPECT_TRUE(VSSwcseq(a, b));
  b[1] = 'x';
  EXPECT_FALSE(VSSwcseq(a, b));
  EXPECT_EQ(VSSstrchr_wc(a, 'b'), a + 1);
  // Unlike strchr, a search for 0 does not find the terminator.
  EXPECT_EQ(VSSstrchr_wc(a, 0), nullptr);
  EXPECT_EQ(VSSwcscpy_n(b, a, 2), b + 2);
  // The copy ends at the source's terminator even when the count is larger; the returned pointer
  // marks the end of what was copied.
  EXPECT_EQ(VSSwcscpy_n(b, a, 9), b + 4);
  EXPECT_EQ(VSSwcsset(b, 'q', 3)[2], uint32_t{'q'});
  EXPECT_EQ(VSSwclen(VSSwcsstrip(a)), 2);
  EXPECT_EQ(VSSstrchr_ch(kMixed, 0x9B212121u), kMixed + 1);
  EXPECT_EQ(VSSstrchr_mb(kMixed, "B"), kMixed + 5);
  EXPECT_EQ(VSSstrchr_ch(kMixed, 0x21), nullptr);  // trailing bytes are not characters
}

TEST_F(Text, CaseAndClassesInIsoMode) {
  EXPECT_EQ(VSSwc_toupper(0xe9), 0xc9u);
  EXPECT_EQ(VSSwc_tolower('Q'), uint32_t{'q'});
  EXPECT_EQ(VSSwc_toupper(0x9B010203u), 0x9B010203u);
  EXPECT_FALSE(VSSwc_islower(0x9B010203u));
  EXPECT_TRUE(VSSwc_isspace('\t'));
  // The literal is split because a hex escape takes in all hex digits that follow: "\x63cd" would
  // be read as one escape. The trailing bytes are the letters a, b and c, so a bytewise conversion
  // would show.
  char s[] =
      "ab\x9b\x61\x62\x63"
      "cd";
  VSSstr_toupper(s, VSS_NOLIMIT);
  EXPECT_STREQ(s,
               "AB\x9b\x61\x62\x63"
               "CD");  // trailing bytes untouched
  // Three bytes cover A, B and the lead byte only; C and D lie at bytes 6 and 7 and stay upper
  // case.
  VSSstr_tolower(s, 3);
  EXPECT_STREQ(s,
               "ab\x9b\x61\x62\x63"
               "CD");
  EXPECT_TRUE(VSSisASCII("plain", VSS_NOLIMIT));
  EXPECT_FALSE(VSSisASCII("pl\xe4in", VSS_NOLIMIT));
  EXPECT_TRUE(old_VSSisASCII("pl\xe4in", 2));
  EXPECT_TRUE(VSSisvalidwc(130));
  EXPECT_TRUE(VSSisvalidwc(0xe4));
  EXPECT_TRUE(VSSisvalidwc(0x9B9C9D41u));
  EXPECT_FALSE(VSSisvalidwc(0x9B010203u));
}

TEST_F(Text, ComparisonsInIsoMode) {
  EXPECT_LT(VSSmbs_strcmp("\xc4"
                          "BC",
                          "\xe4"
                          "bc"),
            0);
  EXPECT_EQ(VSSmbs_strncmp("abX", "abY", 2), 0);
  // With the common part equal, the longer text is the greater one.
  EXPECT_EQ(VSSmbs_strcmp_len("ABC", "AB", 3, 2), 1);
  EXPECT_EQ(VSSmbseq("a\x9b\x01\x02\x03", "a\x9b\x01\x02\x03"), 1);
  EXPECT_EQ(VSSmbseq("a\x9b\x01\x02\x03", "a\x9b\x01\x02\x04"), 0);
  EXPECT_EQ(VSSmbseq_n("abc", "abd", 2), 1);
  EXPECT_EQ(VSSmbsncmp("ab", "abc", VSS_NOLIMIT), -1);
  EXPECT_EQ(VSSmbsncmp("a\x9b\x01\x02\x05", "a\x9b\x01\x02\x04", VSS_NOLIMIT), 1);
  EXPECT_EQ(VSSwc_weight(0x9B9C9D00u), static_cast<uint32_t>(iso_weight(' ')));
  EXPECT_EQ(VSSwc_charcmp('a', 'B'), 1);
  EXPECT_EQ(VSSmbs_strequal_with_padding("AB", 2, "AB  ", 4), 1);
  EXPECT_EQ(VSSmbs_strequal_with_padding("AB", 2, "AB x", 4), 0);
  EXPECT_EQ(VSSmbs_strcmp_with_padding("AB", 2, "AB  ", 4), 0);
  EXPECT_EQ(VSSmbs_strcmp_with_padding("AB", 2, "AB\x1f", 3), 1);  // a blank weighs more than 31
  EXPECT_EQ(VSSmbs_strcmp_with_padding("AB", 2, "ABc", 3), -1);
  uint32_t weights[4];
  // The limit of 2 does not count the terminator, which goes into weights[2]; the target needs one
  // element more than the limit.
  EXPECT_EQ(VSSvss_xfrm("abc", VSS_NOLIMIT, weights, 2), 2);
  EXPECT_EQ(weights[1], static_cast<uint32_t>(iso_weight('b')));
  EXPECT_EQ(weights[2], 0u);
}

TEST_F(Text, SortKeys) {
  char key[8];
  // The key is filled to its full size: one weight for a, the four bytes of the multibyte
  // character unchanged, then three weights of a blank, 8 in all.
  EXPECT_EQ(VSSmbs_n2weights_n_nonull("a\x9b\x01\x02\x03", VSS_NOLIMIT, key, 8), 0);
  EXPECT_EQ(static_cast<unsigned char>(key[0]), iso_weight('a'));
  EXPECT_EQ(std::string(key + 1, 4), "\x9b\x01\x02\x03");
  EXPECT_EQ(static_cast<unsigned char>(key[5]), iso_weight(' '));
  EXPECT_EQ(static_cast<unsigned char>(key[7]), iso_weight(' '));
  EXPECT_EQ(VSSmbs_n2weights_n_nonull("a\x9b\x01\x02\x03", VSS_NOLIMIT, key, 4), -1);
  EXPECT_TRUE(mbtest::reported("Target string (4) not big enough (source 32767)"));
  std::vector<char> cut = {'a', '\x9b', '\x01'};
  // A cut character gives -2, which sets it apart from the -1 of a target that is too small.
  EXPECT_EQ(VSSmbs_n2weights_n_nonull(cut.data(), 3, key, 8), -2);
  EXPECT_EQ(vss_errno, VSS_E_INCOMPLETE_STR);
}

TEST_F(Text, EscapeSequencesAndFilter) {
  // Flag 0x20 removes escape sequences, and 0xC0 removes the single bytes 0x80 and 0x8b but not
  // the same values inside a four-byte character. In the ESC 22 case c is 0x23, or 35, so 35 - 32
  // = 3 more bytes, x, y and z, go with the sequence.
  struct Case {
    std::string src;
    int flags;
    std::string out;
  } cases[] = {
      {"a\x1b\x13xb", 0x20, "ab"},                // ESC 19 x: three bytes
      {"a\x1b\x14xyb", 0x20, "ab"},               // ESC 20 x y: four bytes
      {"a\x1b\x16\x01\x02\x23xyzb", 0x20, "ab"},  // ESC 22 a b c + (c - 32) bytes
      {"a\x1b\x05"
       "b",
       0x20, "ab"},  // two-byte sequence
      {"a\x1b"
       "Ab",
       0x20, "aAb"},  // ESC and an ordinary byte
      {"a\x8b\x80\x9b\x80\x8b\x1b\x01"
       "b",
       0xC0,
       "a\x9b\x80\x8b\x1b\x01"
       "b"},  // four-byte kept whole
      {"a\x1b\x13\x9b"
       "b",
       0x20, "ab"},  // a lead byte inside a sequence is no lead byte
  };
  for (const Case& c : cases) {
    char out[32];
    int n = VSSmbsfilter(out, c.src.c_str(), static_cast<int>(c.src.size()), sizeof out, c.flags);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.out) << c.src;
  }
  char small[4];
  EXPECT_EQ(VSSmbsfilter(small, "ab\x9b\x01\x02\x03", 6, 4, 0), 2);  // no part of a character
}

TEST_F(Text, ReplicatePrepFmtAndMirror) {
  char buf[16];
  // Ten bytes hold two whole four-byte characters; the remaining two are filled with blanks.
  EXPECT_EQ(VSSmbs_replicate(buf, 0x9B010203u, 10), 10);
  EXPECT_EQ(std::string(buf, 10), std::string("\x9b\x01\x02\x03\x9b\x01\x02\x03  ", 10));
  EXPECT_EQ(VSSmbs_replicate(buf, '-', 3), 3);
  EXPECT_EQ(std::string(buf, 3), "---");
  char prepared[16], restored[16];
  const char fmt[] = "%s\x9b\x25\x01\x25";
  // Each 0x25 among the trailing bytes would be a percent sign to printf, so both become 0x01
  // while the real %s stays. Restoring turns every trailing 0x01 into 0x25, also the one that was
  // 0x01 from the start: three changes instead of two.
  EXPECT_EQ(VSSprep_fmt(prepared, fmt, sizeof prepared, 1), 2);
  EXPECT_STREQ(prepared, "%s\x9b\x01\x01\x01");
  EXPECT_EQ(VSSprep_fmt(restored, prepared, sizeof restored, 0), 3);
  EXPECT_STREQ(restored, "%s\x9b\x25\x25\x25");
  char m[] = "(a)<\x9b\x28\x29\x5b>";
  EXPECT_EQ(VSSmirror(m, VSS_NOLIMIT), 9);
  EXPECT_STREQ(m, ")a(>\x9b\x28\x29\x5b<");
  VSSset_mirror_characters("empty");
  EXPECT_EQ(VSSmirror(m, VSS_NOLIMIT), 0);
  VSSset_mirror_characters("ab:x");
  char n[] = "abc";
  VSSmirror(n, 2);
  EXPECT_STREQ(n, "bac");
  // The mirror set outlives the call, so nullptr brings back the default pairs.
  VSSset_mirror_characters(nullptr);
  char p[] = "[]";
  VSSmirror(p, VSS_NOLIMIT);
  EXPECT_STREQ(p, "][");
}

TEST_F(Text, PrintfKeepsFourByteCharactersAndDumpsReadably) {
  testing::internal::CaptureStderr();
  // The trailing bytes 0x25 0x64 read as "%d" to a plain printf, which would then fetch an
  // argument that was not passed.
  VSSprintf(0, "<%s|\x9b\x25\x64\x21>", "x");
  // (A byte 0x01 inside a four-byte character would come back as '%'.)
  VSSprintf(2, "a\n\x01\xe4\x85\x8c\x9b\x02\x03\x04\x1b\x13q\x7f");
  std::string err = testing::internal::GetCapturedStderr();
  // In the dump 0x85 is 133, line drawing character 5 counted from 128, and 0x8c is 140, one past
  // 139, the first value after the line drawing range.
  EXPECT_EQ(err, "<x|\x9b\x25\x64\x21>a\n^A<e4>LDC(5)CF(1)[9b020304][ESC:^Sq]<7f?>");
}

TEST_F(Text, LocaleValuesOfTheDefault) {
  // The highest character here is 247, not 255, and the single-byte maximum is the same.
  EXPECT_EQ(VSSmin(), 1u);
  EXPECT_EQ(VSSmax(), 247u);
  EXPECT_EQ(VSSfmin(), 32u);
  EXPECT_EQ(VSSfmax(), 122u);
  EXPECT_EQ(VSS_1B_max(), 247u);
  EXPECT_EQ(VSSbidi_locale(), 0);
  EXPECT_EQ(VSSis_iso88591(), 1);
}

}  // namespace
