// Random and malformed VSS text through every walking function: under
// AddressSanitizer no function may read past the end of its text or write
// past its target, whatever the bytes are.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"

namespace {

// text must hold len + 1 bytes ending in 0, because some of these functions stop at the terminator
// and others at len.
void walk_everything(const std::vector<char>& text, int len) {
  const char* s = text.data();
  std::vector<char> out(static_cast<size_t>(len) + 1);
  std::vector<uint32_t> wide(static_cast<size_t>(len) + 1);
  VSSmblen(s);
  VSSmblen_n(s, len);
  VSSmbs_index_wc(s, len, len / 2);
  VSSmbs_index_off(s, len, len / 2);
  // The limit len + 1 is exactly the number of elements in wide.
  VSSmbs_n2wcs_n(wide.data(), s, len, len + 1);
  VSSmbs2wcs(wide.data(), s);
  // The step can yield null as well as reach the terminator, so both end the loop.
  for (const char* p = s; p && *p;) p = VSSmbnext(p);
  VSSstrchr_ch(s, 0x9B414243u);
  VSSmbsncmp(s, "abc", len);
  VSSmbs_strcmp(s, s);
  VSSmbs_Strcmp(s, "abc", len, 3);
  VSSmbs_strcmp_len(s, "abc", len, 3);
  VSSmbs_strcmp_with_padding(s, len, "abc", 3);
  VSSmbseq(s, "abc");
  VSSvss_xfrm(s, len, wide.data(), len);
  VSSmbs_n2weights_n_nonull(s, len, out.data(), len);
  VSSmbsfilter(out.data(), s, len, len, 0xE0);
  VSSprep_fmt(out.data(), s, len + 1, 1);
  // The next two calls change the text in place, so they work on a copy and leave s as it was.
  std::vector<char> copy(text);
  VSSstr_toupper(copy.data(), len);
  VSSmirror(copy.data(), len);
  VSSisASCII(s, len);
}

TEST(VssFuzz, RandomTextInEveryLocaleKind) {
  std::mt19937 rng(20240611);
  const char* locales[] = {"ISO-8859-1", "CP1251", "SJIS"};
  // The 0 byte lets a text end before len, so that the two ways of finding the end disagree.
  const unsigned char pool[] = {0x9b, 0x9b, 0x00, 0x1b, 0x13, 0x16, 0x25, 0x01,
                                0x41, 0x82, 0xa0, 0x8b, 0x85, 0x20, 0xff};
  for (const char* locale : locales) {
    ASSERT_EQ(mbtest::use_locale(locale), 0);
    vss_set_error_handler(+[](int, const char*) { return 0; });
    for (int round = 0; round < 300; ++round) {
      // Lengths run from 0 to 11. At 0, just the terminator is walked.
      int len = static_cast<int>(rng() % 12);
      std::vector<char> text(static_cast<size_t>(len) + 1, '\0');
      // Two bytes in three come from the pool on average, the others from the full range.
      for (int k = 0; k < len; ++k)
        text[static_cast<size_t>(k)] = static_cast<char>(rng() % 3 ? pool[rng() % sizeof pool] : rng() % 256);
      walk_everything(text, len);
    }
  }
}

}  // namespace
