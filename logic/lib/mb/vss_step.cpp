// Stepping through VSS text, counting characters, and conversion between
// the multibyte and the wide form; the wide-string utilities.
#include "logic/lib/mb/vss_error.h"
#include "logic/lib/mb/vss_int.h"
#include "logic/lib/mb/vss_text.h"

using vssi::limit_of;
using vssi::take_char;
using vssi::ub;

// Walks multibyte text one character at a time and converts it to and from 32-bit values. The
// multibyte readers rest on take_char, which gives the length of the next character, 0 at the end,
// or a negative number for an incomplete one; each caller adds that length to its position and
// takes it off the bytes left. Some callers warn about an incomplete character, while others just
// stop there. The wide functions work on arrays ended by a 0 value and do no size checks unless
// they take a count.
uint32_t VSSmbs2wc(const char* p) {
  uint32_t wc;
  if (take_char(ub(p), SIZE_MAX, &wc) < 0) {
    vss_error("VSSmbs2wc", VSS_WARNING, VSS_E_INCOMPLETE);
    return 0;
  }
  return wc;
}

// Null means either the end of the text or an incomplete character; only the second raises a
// warning.
const char* VSSmbnext(const char* p) {
  uint32_t wc;
  int n = take_char(ub(p), SIZE_MAX, &wc);
  if (n == 0) return nullptr;
  if (n < 0) {
    vss_error("VSSmbs2wc", VSS_WARNING, VSS_E_INCOMPLETE);
    return nullptr;
  }
  return p + n;
}

int VSSmblen(const char* s) { return VSSmblen_n(s, VSS_NOLIMIT); }

// A character cut off by the limit is not counted: one letter followed by a four-byte character,
// with n = 3, gives 1 and a warning.
int VSSmblen_n(const char* s, int n) {
  size_t left = limit_of(n), pos = 0;
  int count = 0;
  for (;;) {
    uint32_t wc;
    int len = take_char(ub(s) + pos, left, &wc);
    if (len == 0) return count;
    if (len < 0) {
      vss_error("VSSmblen_n", VSS_WARNING, VSS_E_PARTIAL);
      return count;
    }
    ++count;
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
}

uint32_t VSSmbs_index_wc(const char* s, int limit, int i) {
  const char* p = VSSmbs_index_mb(s, limit, i);
  if (!p) return 0;
  uint32_t wc;
  // The limit counts from s, so the bytes before p are taken off.
  size_t left = limit_of(limit) - static_cast<size_t>(p - s);
  return take_char(ub(p), left, &wc) > 0 ? wc : 0;
}

// The terminator has no index, so i equal to the number of characters gives null, as does any
// index into an empty text.
const char* VSSmbs_index_mb(const char* s, int limit, int i) {
  if (!s || i < 0) return nullptr;
  size_t left = limit_of(limit), pos = 0;
  for (int k = 0;; ++k) {
    uint32_t wc;
    int len = take_char(ub(s) + pos, left, &wc);
    if (len <= 0) return nullptr;
    if (k == i) return s + pos;
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
}

int VSSmbs_index_off(const char* s, int length, int i) {
  if (!s || i < 0 || length < 0) return -1;
  size_t len = static_cast<size_t>(length), pos = 0;
  for (int k = 0; k < i; ++k) {
    if (pos >= len) return -1;
    if (s[pos] == 0) {
      // Behind a terminator each further index counts as one byte. For "AB" in a field of 10
      // bytes, index 5 stops at offset 2 with 3 to go and gives 5.
      size_t off = pos + static_cast<size_t>(i - k);
      return off > len ? -1 : static_cast<int>(off);
    }
    uint32_t wc;
    int n = take_char(ub(s) + pos, len - pos, &wc);
    if (n < 0) return -1;
    pos += static_cast<size_t>(n);
  }
  // An offset equal to length is valid and means the place just behind the field.
  return pos > len ? -1 : static_cast<int>(pos);
}

int VSSmbs2wcs(uint32_t* dst, const char* src) { return VSSmbs_n2wcs_n(dst, src, VSS_NOLIMIT, INT32_MAX); }

int VSSmbs2wcs_n(uint32_t* dst, const char* src, int n) {
  // The added one is for the terminator, so dst needs n + 1 values. The largest int is passed as
  // it is to avoid overflow, and a negative n writes just the terminator.
  return VSSmbs_n2wcs_n(dst, src, VSS_NOLIMIT, n < 0 ? 1 : (n == INT32_MAX ? n : n + 1));
}

// nvalues includes the terminator, and with 0 or less nothing is written. An incomplete character
// ends the conversion without a warning.
int VSSmbs_n2wcs_n(uint32_t* dst, const char* src, int nbytes, int nvalues) {
  if (nvalues <= 0) return 0;
  if (!src) {
    dst[0] = 0;
    return 0;
  }
  size_t left = limit_of(nbytes), pos = 0;
  int count = 0;
  while (count < nvalues - 1) {
    uint32_t wc;
    int len = take_char(ub(src) + pos, left, &wc);
    if (len <= 0) break;
    dst[count++] = wc;
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  dst[count] = 0;
  return count;
}

// Values from 256 up are written high byte first, so 0x9B9C9D41 becomes 9B 9C 9D 41. No terminator
// is added.
int VSSwc2mbs(char* buffer, uint32_t wc) {
  if (wc < 256) {
    buffer[0] = static_cast<char>(wc);
    return 1;
  }
  buffer[0] = static_cast<char>(wc >> 24);
  buffer[1] = static_cast<char>(wc >> 16);
  buffer[2] = static_cast<char>(wc >> 8);
  buffer[3] = static_cast<char>(wc);
  return 4;
}

int VSSwcs2mbs(char* dst, const uint32_t* wcs) { return VSSwcs_n2mbs_n(dst, wcs, VSS_NOLIMIT, VSS_NOLIMIT); }
int VSSwcs_n2mbs(char* dst, const uint32_t* wcs, int n) { return VSSwcs_n2mbs_n(dst, wcs, n, VSS_NOLIMIT); }
int VSSwcs2mbs_n(char* dst, const uint32_t* wcs, int nbytes) { return VSSwcs_n2mbs_n(dst, wcs, VSS_NOLIMIT, nbytes); }

int VSSwcs_n2mbs_n(char* dst, const uint32_t* wcs, int n, int nbytes) {
  size_t chars = limit_of(n), room = limit_of(nbytes), used = 0;
  for (size_t k = 0; k < chars && wcs[k]; ++k) {
    size_t need = wcs[k] < 256 ? 1 : 4;
    // A character is written whole or not at all: with 4 bytes of room, a letter and a four-byte
    // character give just the letter.
    if (used + need > room) break;
    used += static_cast<size_t>(VSSwc2mbs(dst + used, wcs[k]));
  }
  // A result that fills the room exactly has no terminator, so callers must go by the returned
  // length.
  if (used < room) dst[used] = 0;
  return static_cast<int>(used);
}

// Leaves out the terminator; a buffer for VSSwcs2mbs needs one byte more.
int VSSwcs_bytes(const uint32_t* wcs) {
  int n = 0;
  for (; *wcs; ++wcs) n += *wcs < 256 ? 1 : 4;
  return n;
}

int VSSwclen(const uint32_t* wcs) {
  int n = 0;
  while (wcs[n]) ++n;
  return n;
}

int VSSwcseq(const uint32_t* a, const uint32_t* b) {
  for (;; ++a, ++b) {
    // Tested before the end check, so the loop stops at the shorter string's terminator and reads
    // no further.
    if (*a != *b) return 0;
    if (!*a) return 1;
  }
}

// Unlike strchr, a search for 0 gives null, not the terminator.
const uint32_t* VSSstrchr_wc(const uint32_t* wcs, uint32_t wc) {
  for (; *wcs; ++wcs)
    if (*wcs == wc) return wcs;
  return nullptr;
}

// Moves by whole characters, so a byte inside a four-byte character cannot match by accident.
const char* VSSstrchr_ch(const char* mbs, uint32_t wc) {
  size_t pos = 0;
  for (;;) {
    uint32_t c;
    int len = take_char(ub(mbs) + pos, SIZE_MAX, &c);
    if (len <= 0) return nullptr;
    if (c == wc) return mbs + pos;
    pos += static_cast<size_t>(len);
  }
}

const char* VSSstrchr_mb(const char* mbs, const char* character) {
  uint32_t wc;
  if (take_char(ub(character), SIZE_MAX, &wc) <= 0) return nullptr;
  return VSSstrchr_ch(mbs, wc);
}

// Returns the place of the copied terminator, where a further copy can continue.
uint32_t* VSSwcscpy(uint32_t* dst, const uint32_t* src) {
  while ((*dst = *src) != 0) {
    ++dst;
    ++src;
  }
  return dst;
}

// Copies at most n values; returns the copied terminator, or the place
// behind the last value copied when no terminator came within n.
uint32_t* VSSwcscpy_n(uint32_t* dst, const uint32_t* src, int n) {
  for (int k = 0; k < n; ++k) {
    dst[k] = src[k];
    if (!src[k]) return dst + k;
  }
  return dst + (n > 0 ? n : 0);
}

uint32_t* VSSwcsset(uint32_t* p, uint32_t wc, int n) {
  for (int k = 0; k < n; ++k) p[k] = wc;
  return p;
}

uint32_t* VSSwcsstrip(uint32_t* p) {
  // Stays -1 when the string is empty or all spaces, so the terminator then goes to index 0.
  int last = -1;
  for (int k = 0; p[k]; ++k)
    if (!VSSwc_isspace(p[k])) last = k;
  p[last + 1] = 0;
  return p;
}
