// Random and malformed text through the conversions, widths and reversals
// for about a second: sources and targets are heap blocks of exactly their
// size, so that AddressSanitizer catches any read or write past them. The
// UTF-8 decoder's verdict is held against the C library's iconv on every
// input.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "logic/lib/mb/test/mb_fixture.h"
#include "logic/lib/mb/vss.h"

namespace {

using Clock = std::chrono::steady_clock;

// Size 0 still allocates one byte, so get() is a real pointer, while size stays 0 and is what the
// conversions are told. The bytes start out uninitialised.
struct Block {
  std::unique_ptr<char[]> data;
  int size;
  explicit Block(int n) : data(new char[n > 0 ? n : 1]), size(n) {}
  char* get() { return data.get(); }
};

// With terminated set, size counts the added 0 byte too. The memcpy is skipped for empty text
// because data() of an empty vector may be null.
Block copy_of(const std::vector<unsigned char>& bytes, bool terminated) {
  Block b(static_cast<int>(bytes.size()) + (terminated ? 1 : 0));
  if (!bytes.empty()) memcpy(b.get(), bytes.data(), bytes.size());
  if (terminated) b.get()[bytes.size()] = 0;
  return b;
}

class Fuzz {
 public:
  explicit Fuzz(uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1. n must be positive, since the remainder by 0 is undefined.
  int below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // Bytes from a pool that favours the structure of the given kind of text.
  std::vector<unsigned char> text(const std::vector<unsigned char>& pool) {
    // Lengths run from 0 to 16, so empty text is among the inputs.
    std::vector<unsigned char> out(static_cast<size_t>(below(17)));
    // below(4) is nonzero three times out of four: those bytes come from the pool, the rest from
    // the whole range 0 to 255.
    for (unsigned char& c : out)
      c = below(4) ? pool[static_cast<size_t>(below(static_cast<int>(pool.size())))]
                   : static_cast<unsigned char>(below(256));
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Mixes lead bytes, continuation bytes (0x80 to 0xBF) and bytes that no valid UTF-8 holds, such as
// 0xC0, 0xC1, 0xF8 and 0xFF, so that truncated and overlong sequences come up often.
const std::vector<unsigned char> kUtf8Pool = {'a',  0x7F, 0x80, 0xBF, 0xA0, 0x9B, 0xC0, 0xC1, 0xC2, 0xC3, 0xDF,
                                              0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF8, 0xFF, 0x82, 0xAC, 0x00};
// 0x9B stands here twice, which makes it twice as likely as the other pool bytes to start a
// four-byte character.
const std::vector<unsigned char> kVssPool = {0x9B, 0x9B, 0x9C, 0x9D, 0x41, 0x1B, 0x13, 0x14, 0x16, 0x22, 0x8B,
                                             0x88, 0xA4, 0x20, 0x0A, 0xE9, 0x40, 0x21, 0x30, 0x82, 0x00};
const std::vector<unsigned char> kExtPool = {0x82, 0x81, 0xA0, 0xB1, 0x40, 0x7F, 0xFC,
                                             0xE0, 0xE9, 0x9B, 0x20, 0x00, 'A'};

// The C library's verdict on UTF-8 text (without 0 bytes): converted whole
// to UCS-2, and the units.
bool iconv_utf8(iconv_t cd, const std::vector<unsigned char>& in, std::u16string* units) {
  // The descriptor is shared by all rounds. This call puts it back in its initial state, so that
  // an earlier failed input cannot affect this verdict.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // A UTF-8 byte yields at most one two-byte unit, so a failure here is about the text and not
  // about lack of room.
  std::vector<char> src(in.begin(), in.end()), dst(2 * in.size() + 2);
  char* ip = src.data();
  char* op = dst.data();
  size_t il = src.size(), ol = dst.size();
  // iconv returns a count on success, and -1 is its one failure value.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
  units->assign(reinterpret_cast<const char16_t*>(dst.data()), static_cast<size_t>(op - dst.data()) / 2);
  return true;
}

void utf8_round(Fuzz& f, iconv_t cd, int* compared) {
  std::vector<unsigned char> t = f.text(kUtf8Pool);
  Block src = copy_of(t, false);
  int n = src.size;
  // Room for one unit more than there are input bytes, so that the result compared below is not
  // cut short by its target.
  Block units(2 * (n + 1));
  int consumed = -1;
  int r = VSSutf8_n2unicode_n_utf8count(reinterpret_cast<char16_t*>(units.get()), src.get(), units.size, n,
                                        VSS_ORDER_LOW_FIRST, &consumed);
  // A failed ASSERT returns from this helper alone. The test body has to ask HasFatalFailure() to
  // stop.
  ASSERT_GE(consumed, 0);
  ASSERT_LE(consumed, n);
  // Text with a 0 byte, or with the overlong form 0xC0 0x80 of U+0000, is converted but not
  // compared with iconv.
  bool has_nul = false, nul_form = false;
  for (size_t k = 0; k < t.size(); ++k) {
    has_nul = has_nul || t[k] == 0;
    nul_form = nul_form || (t[k] == 0xC0 && k + 1 < t.size() && t[k + 1] == 0x80);
  }
  if (!has_nul && !nul_form) {
    std::u16string expected;
    bool ok = iconv_utf8(cd, t, &expected);
    // Accepting a valid beginning is not enough: the input must also be used up, as iconv_utf8
    // demands.
    bool ours = r >= 0 && consumed == n;
    ASSERT_EQ(ours, ok) << "length " << n;
    if (ok) {
      // r counts bytes: 'a' 0xC2 0x80 gives two units, so r is 4 and r / 2 is 2.
      ASSERT_TRUE(std::u16string(reinterpret_cast<char16_t*>(units.get()), static_cast<size_t>(r / 2)) == expected);
    }
    ++*compared;
  }
  // Sizes run from 0 to 4n + 2, so some targets are too small and others roomy. The result is
  // ignored, as the memory accesses are the test.
  Block vss(f.below(4 * n + 3));
  VSSutf8_n2vssmbs_n(vss.get(), src.get(), vss.size, n, 1);
  char16_t one;
  if (n > 0) VSSutf8_decode_char(src.get(), n, &one, 0);
}

void vss_round(Fuzz& f) {
  std::vector<unsigned char> t = f.text(kVssPool);
  Block src = copy_of(t, false);
  int n = src.size;
  Block utf8(f.below(3 * n + 6));
  VSSvssmbs_n2utf8_n(utf8.get(), src.get(), utf8.size, n, f.below(2));
  Block ucs(2 * f.below(n + 2));
  VSSvssmbs_n2unicode_n(0, reinterpret_cast<char16_t*>(ucs.get()), src.get(), ucs.size, n, f.below(3));
  Block ext(f.below(n + 3));
  VSSvssmbs_n2extmbs_n(ext.get(), src.get(), n, ext.size);
  // The count goes in by address and can come back changed, so n itself is kept for the calls
  // below.
  int count = n;
  VSSvssmbs_nb2extmbs_nb(ext.get(), src.get(), &count, ext.size);
  VSSvssmbs_n2extmbs_n_nonull(ext.get(), src.get(), n, ext.size, f.below(2));
  Block field(f.below(2 * n + 3));
  const char* end = nullptr;
  VSSdisplay(field.get(), src.get(), n, field.size, f.below(n + 2), &end, '*', f.below(256));
  // The reversals are given no target size. They share this block, and each overwrites the result
  // before it.
  Block same(n + 1);
  VSSbidi_reverse_vssmbs(0, same.get(), src.get(), n);
  VSSreverse_vssmbs(same.get(), src.get(), n);
  VSSfield_reverse_vssmbs(same.get(), src.get(), n);
  VSSmbs_width_n(src.get(), n);
  // The position can be n + 1, which lies past the end of the text.
  VSSmbs_strpos(src.get(), n, f.below(n + 2));
  VSSmbs_scrpos(src.get(), n, f.below(n + 2));
  VSSisBIDI(src.get(), n);
  // Cleaning works in place, so it gets its own copy.
  Block dirty = copy_of(t, false);
  VSSvssmbs_clean(dirty.get(), n);
}

void ext_round(Fuzz& f) {
  std::vector<unsigned char> t = f.text(kExtPool);
  Block src = copy_of(t, false);
  int n = src.size;
  Block vss(f.below(4 * n + 3));
  VSSextmbs_n2vssmbs_n(vss.get(), src.get(), n, vss.size, f.below(2));
  VSSextmbs_n2vssmbs_n_nonull(vss.get(), src.get(), n, vss.size, f.below(2));
  Block ucs(2 * f.below(n + 2));
  VSSextmbs_n2unicode_n(reinterpret_cast<char16_t*>(ucs.get()), src.get(), ucs.size, n, f.below(3));
  Block dirty = copy_of(t, false);
  VSSextmbs_clean(dirty.get(), n);
  // These two calls limit the number of characters, not the source bytes, so the source needs a
  // terminator.
  Block terminated = copy_of(t, true);
  std::vector<uint32_t> wide(static_cast<size_t>(n) + 1);
  VSSextmbs2vsswcs_n(wide.data(), terminated.get(), n);
  // The vector starts zeroed and has one spare element. When the limit n is used up no terminator
  // is written, and the spare 0 still ends the codes for the conversion back.
  std::vector<uint16_t> codes(static_cast<size_t>(n) + 1);
  VSSextmbs2extwcs_n(codes.data(), terminated.get(), n);
  Block back(f.below(2 * n + 2));
  VSSextwcs2extmbs_n(back.get(), codes.data(), back.size);
}

TEST(ConvertFuzz, MalformedTextNeverLeavesItsBlocks) {
  // The byte order is named to match VSS_ORDER_LOW_FIRST in utf8_round.
  iconv_t cd = iconv_open("UCS-2LE", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // The fixed seed repeats the same sequence of inputs, though the clock decides how far a run
  // gets in it.
  Fuzz f(20240612);
  int rounds = 0, compared = 0;
  const char* locales[] = {"ISO-8859-1", "CP1252", "SJIS", "HEBREW"};
  for (const char* locale : locales) {
    ASSERT_EQ(mbtest::use_locale(locale), 0);
    // Malformed text raises reports constantly, so this handler drops them. It is set after each
    // change of locale.
    vss_set_error_handler(+[](int, const char*) { return 0; });
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(250);
    while (Clock::now() < until) {
      // The clock is read once per 50 rounds, so every locale gets at least one batch unless a
      // check fails.
      for (int k = 0; k < 50; ++k, ++rounds) {
        utf8_round(f, cd, &compared);
        // This break leaves the batch alone, so the same check after it ends the timed loop.
        if (HasFatalFailure()) break;
        vss_round(f);
        ext_round(f);
      }
      if (HasFatalFailure()) break;
    }
  }
  iconv_close(cd);
  mbtest::use_locale("CP1252");
  // These floors catch a run that did almost nothing. The second is lower because inputs with a 0
  // byte are not compared.
  EXPECT_GT(rounds, 400);
  EXPECT_GT(compared, 200);
}

}  // namespace
