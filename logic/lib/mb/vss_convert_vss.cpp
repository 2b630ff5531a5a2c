// VSS text to the external code page: multibyte and wide VSS text to
// external text (terminated, or as a fixed-length blank-padded field), to
// 16-bit external codes, and 16-bit external codes to external text.
// Format codes are dropped; line-drawing characters keep their byte.
#include <cstring>

#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_int.h"

using vssi::curset;
using vssi::take_char;
using vssi::ub;

namespace {

// Without a current set the number is -1, and the conversions that take a set number receive that
// value.
int current_set() { return curset ? curset->number : -1; }

bool is_cf(uint32_t wc) { return wc >= VSS_CF_FIRST && wc <= VSS_CF_LAST; }

// ISO mode: the bytes of the source as they are, without format codes and
// with a blank for a placeholder character, into at most `room` bytes (no
// terminator). *used receives the source bytes taken.
size_t iso_copy(char* dst, const char* src, size_t left, size_t room, size_t* used) {
  // Both bounds are tested before a byte is looked at, so once `room` is used up nothing more is
  // taken, not even a format code. `*used` then points at the first byte left over.
  size_t pos = 0, out = 0;
  while (left > 0 && src[pos] != 0 && out < room) {
    unsigned char c = ub(src)[pos];
    if (is_cf(c)) {
      ++pos;
      --left;
      continue;
    }
    // A placeholder is taken as a unit of four bytes: 9B 9C 9D 41 gives one blank and moves `pos`
    // by 4. The tests run left to right and stop at the first mismatch, so a terminator inside the
    // sequence is not read past. A 0x9B that does not start a placeholder falls through and is
    // copied as an ordinary byte.
    if (c == VSS_LEAD && left >= 4 && ub(src)[pos + 1] == 0x9C && ub(src)[pos + 2] == 0x9D && src[pos + 3] != 0) {
      dst[out++] = ' ';
      pos += 4;
      left -= 4;
      continue;
    }
    dst[out++] = static_cast<char>(c);
    ++pos;
    --left;
  }
  *used = pos;
  return out;
}

// VSS text to external text by `set`, terminated. With `stop_at_cut` a
// four-byte character cut by the byte count ends the conversion without an
// error (the count then tells how far it got); without, it is error 42.
int to_external(const char* name, char* dst, const char* src, int nbytes, int size, int set, bool stop_at_cut,
                size_t* used) {
  size_t left = vssi::limit_of(nbytes), pos = 0, out = 0;
  size_t room = size <= 0 ? 0 : static_cast<size_t>(size) - 1;  // bytes before the terminator
  // Shared by all exits, so even a failed conversion leaves terminated text and a valid `*used`.
  // On failure `pos` still stands at the start of the character that could not be taken, because
  // it moves on after the character has been stored. With a size of 0 or less nothing is written
  // to `dst`.
  auto finish = [&](int result) {
    if (size > 0) dst[out] = 0;
    *used = pos;
    return result;
  };
  for (;;) {
    uint32_t wc;
    int len = take_char(ub(src) + pos, left, &wc);
    if (len == 0) break;
    if (len < 0) {
      // Tells a character cut by the byte count from one broken by a terminator. With "ab" plus a
      // four-byte character and a count of 5, three bytes are left after "ab"; if none of them is
      // 0, the loop ends normally with 2 as result and `*used`. A 0 among them means the text
      // itself ends inside the character, which no further bytes could complete, so it stays an
      // error.
      if (stop_at_cut && left < 4) {
        bool zero = false;
        for (size_t k = 1; k < left; ++k) zero = zero || src[pos + k] == 0;
        if (!zero) break;
      }
      vss_error(name, VSS_WARNING, VSS_E_INCOMPLETE_STR);
      return finish(-2);
    }
    if (is_cf(wc)) {
      pos += static_cast<size_t>(len);
      left -= static_cast<size_t>(len);
      continue;
    }
    char bytes[4];
    int n = VSSvsswc2extmbs_id(bytes, wc, set);
    if (n <= 0) return finish(-3);
    // Characters go over whole: with one byte of room left, a two-byte character is refused with
    // -1 and the bytes stored before it stay.
    if (out + static_cast<size_t>(n) > room) {
      vss_error(name, VSS_WARNING, VSS_E_TOOSMALL, size, nbytes);
      return finish(-1);
    }
    memcpy(dst + out, bytes, static_cast<size_t>(n));
    out += static_cast<size_t>(n);
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
  }
  return finish(static_cast<int>(out));
}

// ISO mode of the two terminated conversions: stops when the target is used
// up (then without terminator).
int iso_terminated(char* dst, const char* src, int nbytes, int size, size_t* used) {
  // The full size is usable here, unlike in to_external, which keeps one byte back. For "hello"
  // and size 5 this stores all five bytes without terminator and returns 5, while to_external
  // stores "hell" with a terminator and returns -1. Callers in ISO mode must go by the returned
  // length.
  size_t room = size < 0 ? 0 : static_cast<size_t>(size);
  size_t out = iso_copy(dst, src, vssi::limit_of(nbytes), room, used);
  if (out < room) dst[out] = 0;
  return static_cast<int>(out);
}

}  // namespace

int VSSvssmbs_n2extmbs_n(char* dst, const char* src, int nbytes, int size) {
  size_t used;
  if (vssi::is_iso88591) return iso_terminated(dst, src, nbytes, size, &used);
  return to_external("VSSvssmbs_n2extmbs_n_id", dst, src, nbytes, size, current_set(), false, &used);
}

// Does not look at the ISO mode: the given set decides, even while the current locale is ISO
// 8859-1.
int VSSvssmbs_n2extmbs_n_id(char* dst, const char* src, int nbytes, int size, int set) {
  size_t used;
  return to_external("VSSvssmbs_n2extmbs_n_id", dst, src, nbytes, size, set, false, &used);
}

// `*nbytes` is the source limit on entry and the number of source bytes taken on return, also
// after an error. A caller can continue at `src + *nbytes`.
int VSSvssmbs_nb2extmbs_nb(char* dst, const char* src, int* nbytes, int size) {
  if (!vssi::is_iso88591) return VSSvssmbs_nb2extmbs_nb_id(dst, src, nbytes, size, current_set());
  size_t used;
  int r = iso_terminated(dst, src, *nbytes, size, &used);
  *nbytes = static_cast<int>(used);
  return r;
}

int VSSvssmbs_nb2extmbs_nb_id(char* dst, const char* src, int* nbytes, int size, int set) {
  size_t used;
  // A four-byte character cut off at the end of the piece is not an error here. Its first bytes
  // are left out of the count, so the caller can put them in front of the next piece.
  int r = to_external("VSSvssmbs_nb2extmbs_nb_id", dst, src, *nbytes, size, set, true, &used);
  *nbytes = static_cast<int>(used);
  return r;
}

int VSSvssmbs2extmbs_n(char* dst, const char* src, int size) {
  return VSSvssmbs_n2extmbs_n(dst, src, VSS_NOLIMIT, size);
}

int VSSvssmbs_n2extmbs_n_nonull(char* dst, const char* src, int nbytes, int field, int cont) {
  size_t room = field < 0 ? 0 : static_cast<size_t>(field), out = 0;
  if (vssi::is_iso88591) {
    size_t used;
    // In ISO mode text longer than the field is cut without a report. The table conversion below
    // returns -1 for it.
    out = iso_copy(dst, src, vssi::limit_of(nbytes), room, &used);
    memset(dst + out, ' ', room - out);
    return static_cast<int>(room);
  }
  const char* name = "VSSvssmbs_n2extmbs_n_nonull";
  size_t left = vssi::limit_of(nbytes), pos = 0;
  for (;;) {
    uint32_t wc;
    int len = take_char(ub(src) + pos, left, &wc);
    if (len == 0) break;
    if (len < 0) {
      vss_error(name, VSS_WARNING, VSS_E_INCOMPLETE_STR);
      return -2;
    }
    // Moved on before the checks, so that each `continue` below skips exactly this character.
    pos += static_cast<size_t>(len);
    left -= static_cast<size_t>(len);
    // Line-drawing characters and format codes are reported and left out whatever `cont` says.
    // to_external drops format codes silently and hands line-drawing characters to the conversion.
    if (vssi::is_ldc_or_cf(wc)) {
      vss_error(name, VSS_WARNING, VSS_E_VSSCONV, wc);
      continue;
    }
    char bytes[4];
    int n = VSSvsswc2extmbs_id(bytes, wc, current_set());
    if (n <= 0) {
      if (!cont) return -3;
      continue;
    }
    // Trailing blanks count like other characters: "ab" and two blanks do not fit a field of 2 and
    // give -1. The error returns leave the rest of the field unpadded.
    if (out + static_cast<size_t>(n) > room) {
      vss_error(name, VSS_WARNING, VSS_E_TOOSMALL, field, nbytes);
      return -1;
    }
    memcpy(dst + out, bytes, static_cast<size_t>(n));
    out += static_cast<size_t>(n);
  }
  memset(dst + out, ' ', room - out);
  return field;
}

// Works in place and keeps the length, since a bad character is overwritten by as many blanks as
// it had bytes. Returns the place of the first replaced byte counted from 1, so that 0 can mean
// that nothing was changed: a bad character at offset 3 gives 4.
int VSSvssmbs_clean(char* text, int len) {
  size_t left = len < 0 ? 0 : static_cast<size_t>(len), pos = 0;
  int first = 0;
  auto blank = [&](size_t from, size_t n) {
    if (first == 0) first = static_cast<int>(from) + 1;
    memset(text + from, ' ', n);
  };
  while (left > 0 && text[pos] != 0) {
    uint32_t wc;
    int n = take_char(ub(text) + pos, left, &wc);
    if (n < 0) {
      // An incomplete character gives no length to step over, so all bytes up to the terminator or
      // the end of the count become blanks and the cleaning stops.
      size_t k = 0;
      while (k < left && text[pos + k] != 0) ++k;
      blank(pos, k);
      break;
    }
    bool ok = vssi::is_ldc_or_cf(wc) || VSSis_placeholder(wc) || vssi::range_of_vss(curset, wc) != nullptr;
    if (!ok) blank(pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    left -= static_cast<size_t>(n);
  }
  return first;
}

// Takes no target size: the caller must provide room for the converted text and its terminator.
// Values that cannot be converted are left out without a gap.
int VSSvsswcs2extmbs(char* dst, const uint32_t* src) {
  size_t out = 0;
  for (; *src; ++src) {
    // The placeholder test has to come before the mask, which would otherwise store the low byte
    // of the four-byte value instead of a blank.
    if (vssi::is_iso88591) {
      dst[out++] = static_cast<char>(VSSis_placeholder(*src) ? ' ' : (*src & 0xff));
      continue;
    }
    char bytes[4];
    int n = VSSvsswc2extmbs_id(bytes, *src, current_set());
    if (n <= 0) continue;
    memcpy(dst + out, bytes, static_cast<size_t>(n));
    out += static_cast<size_t>(n);
  }
  dst[out] = 0;
  return static_cast<int>(out);
}

int VSSvsswcs2extmbs_n(char* dst, const uint32_t* src, int n) {
  // `n` limits the wide values read, not the bytes written, and values that are left out count
  // too. One value can give several bytes, and the terminator comes on top.
  size_t limit = vssi::limit_of(n), out = 0;
  for (size_t k = 0; k < limit && src[k]; ++k) {
    char bytes[5];
    int len = VSSvsswc2extmbs(bytes, src[k]);
    if (len <= 0) continue;
    memcpy(dst + out, bytes, static_cast<size_t>(len));
    out += static_cast<size_t>(len);
  }
  dst[out] = 0;
  return static_cast<int>(out);
}

// The whole text, character by character as VSSvsswcs2extmbs converts
// wide text (no intermediate wide buffer, so no length limit of its own).
int VSSvssmbs2extmbs(char* dst, const char* src) {
  size_t pos = 0, out = 0;
  for (;;) {
    uint32_t wc;
    // Without a byte limit the terminator alone ends the text. An incomplete character before it
    // is reported, and what was converted so far is still terminated and returned as a normal
    // length.
    int len = take_char(ub(src) + pos, SIZE_MAX, &wc);
    if (len == 0) break;
    if (len < 0) {
      vss_error("VSSvssmbs2extmbs", VSS_WARNING, VSS_E_INCOMPLETE_STR);
      break;
    }
    pos += static_cast<size_t>(len);
    char bytes[5];
    int n = VSSvsswc2extmbs(bytes, wc);
    if (n <= 0) continue;
    memcpy(dst + out, bytes, static_cast<size_t>(n));
    out += static_cast<size_t>(n);
  }
  dst[out] = 0;
  return static_cast<int>(out);
}

int VSSvsswcs2extwcs_n(uint16_t* dst, const uint32_t* src, int n) {
  size_t limit = vssi::limit_of(n), out = 0;
  for (size_t k = 0; k < limit && src[k]; ++k) {
    uint32_t e = VSSvsswc2extwc(src[k]);
    // A stored 0 would end the 16-bit text early, so values without an external code are skipped.
    // The target needs up to `n` + 1 elements.
    if (e == 0) continue;
    dst[out++] = static_cast<uint16_t>(e);
  }
  dst[out] = 0;
  return static_cast<int>(out);
}

int VSSvsswcs2extwcs(uint16_t* dst, const uint32_t* src) { return VSSvsswcs2extwcs_n(dst, src, VSS_NOLIMIT); }

namespace {

// One 16-bit external code as external bytes: their number, -1 without a
// range (error 29), 0 for a range of a bad byte count (error 38).
int extwc_bytes(char* buffer, uint16_t code) {
  const VssRange* r = vssi::range_of_ext(curset, code);
  if (!r) {
    vss_error("VSSextwc2extmbs", VSS_WARNING, VSS_E_EXTCONV, code);
    return -1;
  }
  unsigned char hi = static_cast<unsigned char>(code >> 8), lo = static_cast<unsigned char>(code);
  // The range that holds the code decides how many bytes it has. A two-byte code 0x8260 becomes 82
  // 60. Sixteen bits hold the last two bytes of a longer character, so for 3 and 4 bytes the
  // leading ones are written as 0.
  switch (r->ext_bytes) {
    case 1: buffer[0] = static_cast<char>(lo); return 1;
    case 2:
      buffer[0] = static_cast<char>(hi);
      buffer[1] = static_cast<char>(lo);
      return 2;
    case 3:
      buffer[0] = 0;
      buffer[1] = static_cast<char>(hi);
      buffer[2] = static_cast<char>(lo);
      return 3;
    case 4:
      buffer[0] = buffer[1] = 0;
      buffer[2] = static_cast<char>(hi);
      buffer[3] = static_cast<char>(lo);
      return 4;
    default: vss_error("VSSextwc2extmbs", VSS_WARNING, VSS_E_SWITCH, r->ext_bytes); return 0;
  }
}

}  // namespace

// ISO mode adds a terminator and so needs two bytes of buffer. Otherwise up to four bytes are
// written without one, and the caller must use the returned count.
int VSSextwc2extmbs(char* buffer, uint16_t code) {
  if (vssi::is_iso88591) {
    buffer[0] = static_cast<char>(code & 0xff);
    buffer[1] = 0;
    return 1;
  }
  return extwc_bytes(buffer, code);
}

int VSSextwcs2extmbs_n(char* dst, const uint16_t* src, int size) {
  size_t room = size < 0 ? 0 : static_cast<size_t>(size), out = 0;
  for (; *src; ++src) {
    char bytes[4];
    int n = 1;
    if (vssi::is_iso88591)
      bytes[0] = static_cast<char>(*src & 0xff);
    else
      n = extwc_bytes(bytes, *src);
    if (n <= 0) continue;
    // Stops before a character that does not fit whole. Two two-byte codes with size 3 give 2
    // bytes and a terminator; with size 4 both are stored and no room is left for one.
    if (out + static_cast<size_t>(n) > room) break;
    memcpy(dst + out, bytes, static_cast<size_t>(n));
    out += static_cast<size_t>(n);
  }
  if (out < room) dst[out] = 0;
  return static_cast<int>(out);
}

// Same conversion as VSSextwcs2extmbs_n without a size: the target must hold up to four bytes per
// code plus the terminator.
int VSSextwcs2extmbs(char* dst, const uint16_t* src) {
  size_t out = 0;
  for (; *src; ++src) {
    char bytes[4];
    int n = 1;
    if (vssi::is_iso88591)
      bytes[0] = static_cast<char>(*src & 0xff);
    else
      n = extwc_bytes(bytes, *src);
    if (n <= 0) continue;
    memcpy(dst + out, bytes, static_cast<size_t>(n));
    out += static_cast<size_t>(n);
  }
  dst[out] = 0;
  return static_cast<int>(out);
}
