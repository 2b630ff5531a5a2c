// Comparison and collation of VSS text: character weights (ISO 8859 weights
// in single-byte locales, the byte order of the external code otherwise),
// string comparisons, padded comparisons and fixed-length sort keys.
#include <cstdio>
#include <cstring>

#include "logic/lib/mb/iso8859.h"
#include "logic/lib/mb/vss_error.h"
#include "logic/lib/mb/vss_int.h"

using vssi::limit_of;
using vssi::take_char;
using vssi::take_char_raw;
using vssi::ub;

// The scale of the result depends on the locale: ISO weights, raw values or shifted external
// codes. Weights are therefore comparable only when both were computed under the same locale, and
// stored ones lose their meaning when it changes.
uint32_t VSSwc_weight(uint32_t wc) {
  if (wc == 0) return 0;
  if (vssi::is_iso88591) {
    if (VSSis_placeholder(wc)) return static_cast<uint32_t>(iso_weight(' '));
    if (wc < 256) return static_cast<uint32_t>(iso_weight(static_cast<int>(wc)));
    return wc;
  }
  if (vssi::single_byte()) {
    if (wc < 256) return static_cast<uint32_t>(iso_weight(static_cast<int>(wc)));
    // VSS values from 256 up have no ISO weight of their own, so the one-byte external code is
    // weighed instead.
    return static_cast<uint32_t>(iso_weight(static_cast<int>(VSSvsswc2extwc(wc) & 0xff)));
  }
  // Characters sort in the byte order of their external code.
  uint32_t e = VSSvsswc2extwc(wc);
  // The shift lines up the first bytes of one-byte and two-byte codes. 0xB1 becomes 0xB1000000 and
  // 0x8140 becomes 0x81400000, so 0x8140 sorts first, as its lead byte demands; unshifted it would
  // sort last.
  return e >= 256 ? e << 16 : e << 24;
}

// 0 means equal weight, not the same character: in the ISO locale a placeholder compares equal to
// a blank.
int VSSwc_charcmp(uint32_t a, uint32_t b) {
  uint32_t wa = VSSwc_weight(a), wb = VSSwc_weight(b);
  int r = wa < wb ? -1 : (wa > wb ? 1 : 0);
  if (vssi::trace())
    fprintf(stderr, "VSSwc_charcmp(%08X, %08X) weigths compare: %08X %c %08X\n", a, b, wa,
            r < 0 ? '<' : (r > 0 ? '>' : '='), wb);
  return r;
}

int VSSmbseq(const char* a, const char* b) { return VSSmbseq_n(a, b, INT32_MAX); }

// Compares character codes and not weights, and n counts characters, not bytes. The result is 1
// for equal, the reverse of the comparison functions, and an n of 0 or less gives 1.
int VSSmbseq_n(const char* a, const char* b, int n) {
  size_t pa = 0, pb = 0;
  for (int k = 0; k < n; ++k) {
    uint32_t ca, cb;
    int na = take_char(ub(a) + pa, SIZE_MAX, &ca);
    int nb = take_char(ub(b) + pb, SIZE_MAX, &cb);
    // If only one string has ended they differ; if both have, the codes left by the last reads
    // must match as well.
    if (na <= 0 || nb <= 0) return (na <= 0 && nb <= 0 && ca == cb) ? 1 : 0;
    if (ca != cb) return 0;
    pa += static_cast<size_t>(na);
    pb += static_cast<size_t>(nb);
  }
  return 1;
}

// Here n limits bytes, separately for each string. A cut character is reported and then treated as
// the end of its string. The ends are examined only after the weights tie, and then the string
// that ends first is the lower one.
int VSSmbsncmp(const char* a, const char* b, int n) {
  size_t la = limit_of(n), lb = la, pa = 0, pb = 0;
  for (;;) {
    uint32_t ca, cb;
    int na = take_char(ub(a) + pa, la, &ca);
    int nb = take_char(ub(b) + pb, lb, &cb);
    if (na < 0) vss_error("VSSmbsncmp", VSS_WARNING, VSS_E_INCOMPLETE);
    if (nb < 0) vss_error("VSSmbsncmp", VSS_WARNING, VSS_E_INCOMPLETE);
    uint32_t wa = VSSwc_weight(ca), wb = VSSwc_weight(cb);
    if (wa != wb) return wa < wb ? -1 : 1;
    bool a_end = na <= 0, b_end = nb <= 0;
    if (a_end || b_end) return a_end == b_end ? 0 : (a_end ? -1 : 1);
    pa += static_cast<size_t>(na);
    la -= static_cast<size_t>(na);
    pb += static_cast<size_t>(nb);
    lb -= static_cast<size_t>(nb);
  }
}

namespace {

// Converts up to `n` source bytes into the external code (at most 3072
// bytes with the terminator); the converted length.
int to_external(const char* s, int n, char* out) {
  enum { kMax = 3072 };
  int r = VSSvssmbs_n2extmbs_n(out, s, n, kMax);
  // The cap of 3071 keeps the terminator written next inside the buffer.
  if (r < 0) r = static_cast<int>(strnlen(out, kMax - 1));
  out[r] = 0;
  return r;
}

// Unlike VSSmbsncmp, this tests for the ends before weighing anything, so a string that is a
// prefix of the other is always the lower one, and nothing is reported for a cut character.
int weight_cmp_len(const char* a, const char* b, size_t la, size_t lb, bool stop_at_nul) {
  size_t pa = 0, pb = 0;
  for (;;) {
    uint32_t ca, cb;
    int na = stop_at_nul ? take_char(ub(a) + pa, la - pa, &ca) : take_char_raw(ub(a) + pa, la - pa, &ca);
    int nb = stop_at_nul ? take_char(ub(b) + pb, lb - pb, &cb) : take_char_raw(ub(b) + pb, lb - pb, &cb);
    // A four-byte character cut by the length counts as the end of its string.
    bool a_end = na <= 0, b_end = nb <= 0;
    if (a_end && b_end) return 0;
    if (a_end) return -1;
    if (b_end) return 1;
    uint32_t wa = VSSwc_weight(ca), wb = VSSwc_weight(cb);
    if (wa != wb) return wa < wb ? -1 : 1;
    pa += static_cast<size_t>(na);
    pb += static_cast<size_t>(nb);
  }
}

}  // namespace

// The ISO locale compares the bytes directly. Other single-byte locales convert to external code
// first, because the ISO weights apply to that code and not to VSS bytes. Multibyte locales weigh
// character by character.
int VSSmbs_strcmp(const char* a, const char* b) {
  if (vssi::is_iso88591) return iso_strcmp(a, b);
  if (vssi::single_byte()) {
    char ea[3072], eb[3072];
    to_external(a, VSS_NOLIMIT, ea);
    to_external(b, VSS_NOLIMIT, eb);
    return iso_strcmp(ea, eb);
  }
  return VSSmbsncmp(a, b, VSS_NOLIMIT);
}

int VSSmbs_strncmp(const char* a, const char* b, int n) {
  if (vssi::is_iso88591) return iso_strncmp(a, b, n);
  if (vssi::single_byte()) {
    char ea[3072], eb[3072];
    // The length limit is spent here on the source bytes. Conversion can change the byte count, so
    // the converted strings are compared whole and not cut by n again.
    to_external(a, n, ea);
    to_external(b, n, eb);
    return iso_strcmp(ea, eb);
  }
  return VSSmbsncmp(a, b, n);
}

int VSSmbs_Strcmp(const char* a, const char* b, int la, int lb) {
  if (vssi::is_iso88591) return iso_Strcmp(a, b, la, lb);
  if (vssi::single_byte()) {
    char ea[3072], eb[3072];
    // The converted lengths must be passed on, since la and lb count VSS bytes and no longer fit
    // the converted text.
    int na = to_external(a, la, ea), nb = to_external(b, lb, eb);
    return iso_Strcmp(ea, eb, na, nb);
  }
  return weight_cmp_len(a, b, limit_of(la), limit_of(lb), true);
}

int VSSmbs_strcmp_len(const char* a, const char* b, int la, int lb) {
  if (vssi::is_iso88591) return iso_strcmp_len(a, b, la, lb);
  if (vssi::single_byte()) {
    char ea[3072], eb[3072];
    int na = to_external(a, la, ea), nb = to_external(b, lb, eb);
    return iso_strcmp_len(ea, eb, na, nb);
  }
  // A negative length means an empty string here, whereas VSSmbs_Strcmp passes its lengths through
  // limit_of.
  return weight_cmp_len(a, b, la < 0 ? 0 : static_cast<size_t>(la), lb < 0 ? 0 : static_cast<size_t>(lb), false);
}

// The shorter string is read as if blanks followed it, so "ab" equals "ab  ", and "ab" against
// "abc" is decided by blank against c.
int VSSmbs_strcmp_with_padding(const char* a, int la, const char* b, int lb) {
  size_t na = la < 0 ? 0 : static_cast<size_t>(la), nb = lb < 0 ? 0 : static_cast<size_t>(lb);
  size_t pa = 0, pb = 0;
  for (;;) {
    uint32_t ca = ' ', cb = ' ';
    int ka = 0, kb = 0;
    if (pa < na) {
      ka = take_char_raw(ub(a) + pa, na - pa, &ca);
      if (ka < 0) ka = static_cast<int>(na - pa);  // a cut character ends the string
    }
    if (pb < nb) {
      kb = take_char_raw(ub(b) + pb, nb - pb, &cb);
      if (kb < 0) kb = static_cast<int>(nb - pb);
    }
    if (ka == 0 && kb == 0) return 0;
    // The read may have stored something else before returning 0, so the blank is put back.
    if (ka == 0) ca = ' ';
    if (kb == 0) cb = ' ';
    // Equal codes have equal weights, so the weight lookup is skipped for them.
    if (ca != cb) {
      uint32_t wa = VSSwc_weight(ca), wb = VSSwc_weight(cb);
      if (wa != wb) return wa < wb ? -1 : 1;
    }
    pa += static_cast<size_t>(ka);
    pb += static_cast<size_t>(kb);
  }
}

// Compares bytes and not weights, so it can report a difference where VSSmbs_strcmp_with_padding
// returns 0. Only the tail of the longer string is checked for blanks; with equal lengths the loop
// does not run.
int VSSmbs_strequal_with_padding(const char* a, int la, const char* b, int lb) {
  if (la < 0) la = 0;
  if (lb < 0) lb = 0;
  int common = la < lb ? la : lb;
  if (memcmp(a, b, static_cast<size_t>(common)) != 0) return 0;
  const char* rest = la > lb ? a : b;
  int longer = la > lb ? la : lb;
  for (int k = common; k < longer; ++k)
    if (rest[k] != ' ') return 0;
  return 1;
}

// out needs max + 1 entries, because the closing 0 follows up to max weights. A negative max
// writes nothing and returns 0. A cut character ends the list without a report.
int VSSvss_xfrm(const char* s, int n, uint32_t* out, int max) {
  size_t left = limit_of(n), pos = 0;
  int count = 0;
  while (count < max) {
    uint32_t wc;
    int len = take_char(ub(s) + pos, left, &wc);
    if (len <= 0) break;
    out[count++] = VSSwc_weight(wc);
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  if (max >= 0) out[count] = 0;
  return count;
}

// Fills exactly klen bytes with no terminator, so keys of one length made under the same locale
// can be compared with memcmp. Returns 0, -1 when the key is too small, or -2 when the source ends
// inside a character.
int VSSmbs_n2weights_n_nonull(const char* s, int slen, char* key, int klen) {
  bool iso = vssi::is_iso88591, single = !iso && vssi::single_byte();
  unsigned char blank;
  if (iso || single)
    blank = static_cast<unsigned char>(iso_weight(' '));
  else
    blank = static_cast<unsigned char>(VSSvsswc2extwc(' '));
  size_t left = limit_of(slen), pos = 0;
  int used = 0;
  for (;;) {
    uint32_t wc;
    int len = take_char(ub(s) + pos, left, &wc);
    if (len == 0) break;
    if (len < 0) {
      vss_error("VSSmbs_n2weights_n_nonull", VSS_WARNING, VSS_E_INCOMPLETE_STR);
      return -2;
    }
    unsigned char bytes[4];
    // Stays 0 in a multibyte locale for characters that is_ldc_or_cf accepts, so they leave no
    // trace in the key.
    int nb = 0;
    if (iso) {
      if (VSSis_placeholder(wc)) {
        bytes[nb++] = blank;
      } else if (wc < 256) {
        bytes[nb++] = static_cast<unsigned char>(iso_weight(static_cast<int>(wc)));
      } else {
        // High byte first, so that a byte comparison follows the numeric order: 0x1234 is stored
        // as 00 00 12 34.
        for (int k = 3; k >= 0; --k) bytes[nb++] = static_cast<unsigned char>(wc >> (8 * k));
      }
    } else if (single) {
      uint32_t c = wc < 256 ? wc : (VSSvsswc2extwc(wc) & 0xff);
      bytes[nb++] = static_cast<unsigned char>(iso_weight(static_cast<int>(c)));
    } else if (!vssi::is_ldc_or_cf(wc)) {
      uint32_t e = VSSvsswc2extwc(wc);
      // The lead byte goes first: 0x8140 gives 81 40, while 0x41 gives the single byte 41.
      if (e >= 256) bytes[nb++] = static_cast<unsigned char>(e >> 8);
      bytes[nb++] = static_cast<unsigned char>(e);
    }
    // Checked before copying, so a character is never split. On this return the key holds the
    // earlier characters and has not been padded.
    if (used + nb > klen) {
      vss_error("VSSmbs_n2weights_n_nonull", VSS_WARNING, VSS_E_TOOSMALL, klen, slen);
      return -1;
    }
    memcpy(key + used, bytes, static_cast<size_t>(nb));
    used += nb;
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  // Padding with the blank's own byte gives "ab" and "ab " the same key.
  if (used < klen) memset(key + used, blank, static_cast<size_t>(klen - used));
  return 0;
}
