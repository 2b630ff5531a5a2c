// Stored forms of floats and doubles: the portable little-endian IEEE form of
// files, rows and messages, and the conversion of SQL token strings between
// IEEE (either byte order), NSK and OS/390 floating formats.
//
// Bit layouts (bit 63 or 31 first; codes 3 and 4 are stored big-endian):
//   IEEE double  sign 1 | exponent 11 (excess 1023) | fraction 52, leading 1 implied
//   IEEE float   sign 1 | exponent 8 (excess 127)   | fraction 23, leading 1 implied
//   NSK double   sign 1 | fraction 54 | exponent 9 (excess 256), leading 1 implied
//   NSK float    sign 1 | fraction 22 | exponent 9 (excess 256), leading 1 implied
//   OS/390 double sign 1 | exponent 7 (excess 64, base 16) | fraction 56 = 0.h1..h14
//   OS/390 float  sign 1 | exponent 7 (excess 64, base 16) | fraction 24 = 0.h1..h6
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_ISUTL";

uint64_t load_le(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t load_be(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void store_le(unsigned char* p, int n, uint64_t v) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void store_be(unsigned char* p, int n, uint64_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

uint64_t double_bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

double bits_double(uint64_t b) {
  double v;
  memcpy(&v, &b, sizeof v);
  return v;
}

// Single precision with IEEE round-to-nearest, also for finite doubles beyond
// the float range (which become infinities, as the hardware conversion does).
float to_float(double v) {
  const double halfway = 0x1.ffffffp127;  // FLT_MAX plus half its last place
  if (std::isfinite(v) && std::fabs(v) >= halfway) return std::signbit(v) ? -INFINITY : INFINITY;
  return static_cast<float>(v);
}

// The conversions below work on the bits of a value as an unsigned integer
// (64 bits for doubles, 32 for floats); `ok` is cleared on a failure, after the
// message has been logged.

constexpr uint64_t kDblSign = 1ull << 63;
constexpr uint32_t kFltSign = 1u << 31;

// IEEE double to NSK double. The NSK exponent is the IEEE exponent - 767;
// infinities and NaN (IEEE exponent 2047) fall outside the NSK range.
uint64_t d_ieee_to_nsk(uint64_t v, bool* ok) {
  if (v == 0) return 0;
  int e = static_cast<int>((v >> 52) & 0x7FF);
  uint64_t frac = v & ((1ull << 52) - 1);
  int x = e == 0 ? 0 : e - 767;
  if (x < 0 || x > 511) {
    log_mesg(kSource, __LINE__, "FPE", 0, "Exponent overflow in conversion of double  format IEEE to NSK");
    *ok = false;
    return v;
  }
  return (v & kDblSign) | (frac << 11) | static_cast<uint64_t>(x);
}

uint64_t d_nsk_to_ieee(uint64_t v, bool*) {
  if (v == 0) return 0;
  int x = static_cast<int>(v & 0x1FF);
  uint64_t frac = (v >> 11) & ((1ull << 52) - 1);  // top 52 of the 54 fraction bits
  uint64_t e = x == 0 ? 0 : static_cast<uint64_t>(x + 767);
  return (v & kDblSign) | (e << 52) | frac;
}

uint32_t f_ieee_to_nsk(uint32_t v, bool* ok) {
  if (v == 0) return 0;
  int e = static_cast<int>((v >> 23) & 0xFF);
  if (e == 0xFF) {
    // Exponent 255 would fit the NSK range, but it holds no number.
    log_mesg(kSource, __LINE__, "FPE", 0, "Infinite or NaN in conversion of float  format IEEE to NSK");
    *ok = false;
    return v;
  }
  uint32_t frac = (v & ((1u << 23) - 1)) >> 1;  // 22 bits kept
  uint32_t x = e == 0 ? 0 : static_cast<uint32_t>(e + 129);
  return (v & kFltSign) | (frac << 9) | x;
}

uint32_t f_nsk_to_ieee(uint32_t v, bool* ok) {
  if (v == 0) return 0;
  int x = static_cast<int>(v & 0x1FF);
  int e = x == 0 ? 0 : x - 129;
  // 255 is the IEEE exponent of infinities and NaN: out of range as well.
  if (e < 0 || e > 254) {
    log_mesg(kSource, __LINE__, "FPE", 0, "Exponent overflow in conversion of float  format NSK to IEEE");
    *ok = false;
    return v;
  }
  uint32_t frac = ((v >> 9) & ((1u << 22) - 1)) << 1;
  return (v & kFltSign) | (static_cast<uint32_t>(e) << 23) | frac;
}

// Largest OS/390 magnitude, and the IEEE double that stands for it.
constexpr uint64_t kOsMax = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kIeeeOsMax = 0x4FB61BCCA71196A7ull;  // 9.999999999999e75

// IEEE (exponent e with `bias`, mantissa `mant` holding the leading 1 at bit
// `top`) to an OS/390 exponent and a fraction of `fbits` bits. Shifts drop
// bits (truncation). Returns the biased base-16 exponent (may be outside
// 0..127: the caller decides).
int ieee_to_hex(int unbiased, uint64_t mant, int top, int fbits, uint64_t* fraction) {
  // Leading 1 at bit `fbits`: one place above the fraction field.
  uint64_t m = mant << (fbits - top);
  int q;
  if (unbiased >= 0) {
    m <<= unbiased % 4;
    q = unbiased / 4;
  } else {
    m >>= (-unbiased) % 4;
    q = -((-unbiased) / 4);
  }
  if (m >> fbits) {  // the top hexadecimal digit overflowed
    m >>= 4;
    q += 1;
  }
  *fraction = m;
  return q + 64;
}

uint64_t d_ieee_to_os390(uint64_t v, const unsigned char* stored, bool* ok) {
  uint64_t sign = v & kDblSign;
  uint64_t mag = v & ~kDblSign;
  if (mag == kIeeeOsMax) return sign | kOsMax;
  int e = static_cast<int>(mag >> 52);
  uint64_t frac = mag & ((1ull << 52) - 1);
  if (mag == 0) return sign;  // signed zero
  if (e == 0) return 0;       // a denormal becomes 8 zero bytes
  if (e == 0x7FF) {
    log_mesg(
        kSource, __LINE__, "FPE", 0,
        frac == 0 ? "infinite in d_ieee_to_os390, generating SIGFPE" : "NaN in d_ieee_to_os390, generating SIGFPE");
    *ok = false;
    return v;
  }
  uint64_t fraction;
  int x = ieee_to_hex(e - 1023, frac | (1ull << 52), 52, 56, &fraction);
  if (x > 127) {
    log_mesg(kSource, __LINE__, "FPE", 0,
             "MAX Exponent overflow (%d) in conversion of double from IEEE 0x%02X%02X%02X%02X%02X%02X%02X%02X to OS390",
             x, stored[0], stored[1], stored[2], stored[3], stored[4], stored[5], stored[6], stored[7]);
    *ok = false;
    return v;
  }
  if (x < 0) return sign;
  return sign | (static_cast<uint64_t>(x) << 56) | fraction;
}

uint32_t f_ieee_to_os390(uint32_t v, const unsigned char* stored, bool* ok) {
  uint32_t sign = v & kFltSign;
  uint32_t mag = v & ~kFltSign;
  int e = static_cast<int>(mag >> 23);
  uint32_t frac = mag & ((1u << 23) - 1);
  if (mag == 0) return sign;
  if (e == 0) return 0;
  if (e == 0xFF) {
    log_mesg(
        kSource, __LINE__, "FPE", 0,
        frac == 0 ? "infinite in f_ieee_to_os390, generating SIGFPE" : "NaN in f_ieee_to_os390, generating SIGFPE");
    *ok = false;
    return v;
  }
  uint64_t fraction;
  // An IEEE float's exponent always fits the OS/390 range.
  int x = ieee_to_hex(e - 127, frac | (1u << 23), 23, 24, &fraction);
  (void)stored;
  return sign | (static_cast<uint32_t>(x) << 24) | static_cast<uint32_t>(fraction);
}

// OS/390 fraction (fbits wide, any leading zero digits) and exponent to an
// IEEE exponent (biased by `bias`) and a fraction of `ibits` bits without the
// leading 1. Low bits beyond the IEEE fraction are dropped.
int hex_to_ieee(uint64_t fraction, int x, int fbits, int bias, int ibits, uint64_t* out) {
  int p = 63 - __builtin_clzll(fraction);  // position of the leading 1
  int e = 4 * (x - 64) + (p - fbits) + bias;
  uint64_t m = fraction & ~(1ull << p);
  m = p > ibits ? m >> (p - ibits) : m << (ibits - p);
  *out = m;
  return e;
}

uint64_t d_os390_to_ieee(uint64_t v, const unsigned char* stored, bool* ok) {
  uint64_t sign = v & kDblSign;
  if ((v & ~kDblSign) == kOsMax) return sign | kIeeeOsMax;
  uint64_t fraction = v & ((1ull << 56) - 1);
  int x = static_cast<int>((v >> 56) & 0x7F);
  if (fraction == 0) return sign;
  uint64_t m;
  int e = hex_to_ieee(fraction, x, 56, 1023, 52, &m);
  if (e >= 2047) {
    log_mesg(kSource, __LINE__, "FPE", 0,
             "MAX Exponent overflow (%d) in conversion of double from OS390 0x%02X%02X%02X%02X%02X%02X%02X%02X to IEEE",
             e, stored[0], stored[1], stored[2], stored[3], stored[4], stored[5], stored[6], stored[7]);
    *ok = false;
    return v;
  }
  if (e <= 0) return sign;
  return sign | (static_cast<uint64_t>(e) << 52) | m;
}

uint32_t f_os390_to_ieee(uint32_t v, const unsigned char* stored, bool* ok) {
  uint32_t sign = v & kFltSign;
  uint32_t fraction = v & ((1u << 24) - 1);
  int x = static_cast<int>((v >> 24) & 0x7F);
  if (fraction == 0) return sign;
  uint64_t m;
  int e = hex_to_ieee(fraction, x, 24, 127, 23, &m);
  if (e >= 255) {
    log_mesg(kSource, __LINE__, "FPE", 0,
             "MAX Exponent overflow (%d) in conversion of float from OS390 0x%02X%02X%02X%02X to IEEE", e, stored[0],
             stored[1], stored[2], stored[3]);
    *ok = false;
    return v;
  }
  if (e <= 0) return sign;
  return sign | (static_cast<uint32_t>(e) << 23) | static_cast<uint32_t>(m);
}

// Reads a stored value of `n` bytes in format `code` as IEEE bits (into
// *ieee), converting NSK and OS/390 values on the way.
bool read_as_ieee(const unsigned char* buf, int n, int code, uint64_t* ieee) {
  bool ok = true;
  switch (code) {
    case AL_FLT_IEEE_BE: *ieee = load_be(buf, n); break;
    case AL_FLT_IEEE_LE: *ieee = load_le(buf, n); break;
    case AL_FLT_NSK:
      *ieee = n == 8 ? d_nsk_to_ieee(load_be(buf, 8), &ok) : f_nsk_to_ieee(static_cast<uint32_t>(load_be(buf, 4)), &ok);
      break;
    case AL_FLT_OS390:
      *ieee = n == 8 ? d_os390_to_ieee(load_be(buf, 8), buf, &ok)
                     : f_os390_to_ieee(static_cast<uint32_t>(load_be(buf, 4)), buf, &ok);
      break;
  }
  return ok;
}

// Writes IEEE bits in format `code`. `stored` is the caller's original input
// (for messages).
bool write_from_ieee(unsigned char* out, int n, int code, uint64_t ieee, const unsigned char* stored) {
  bool ok = true;
  uint64_t v = ieee;
  switch (code) {
    case AL_FLT_IEEE_BE: store_be(out, n, v); return true;
    case AL_FLT_IEEE_LE: store_le(out, n, v); return true;
    case AL_FLT_NSK: v = n == 8 ? d_ieee_to_nsk(v, &ok) : f_ieee_to_nsk(static_cast<uint32_t>(v), &ok); break;
    case AL_FLT_OS390:
      v = n == 8 ? d_ieee_to_os390(v, stored, &ok) : f_ieee_to_os390(static_cast<uint32_t>(v), stored, &ok);
      break;
  }
  if (ok) store_be(out, n, v);
  return ok;
}

int convert(unsigned char* buf, int n, int from, int to) {
  if (from < AL_FLT_IEEE_BE || from > AL_FLT_OS390 || to < AL_FLT_IEEE_BE || to > AL_FLT_OS390) {
    errno = EINVAL;
    return -1;
  }
  if (from == to) return 0;
  // Every conversion passes through IEEE bits; the messages of a conversion
  // into NSK or OS/390 show the IEEE input in its stored byte order, which is
  // the little-endian form when the source is not IEEE itself.
  uint64_t ieee;
  if (!read_as_ieee(buf, n, from, &ieee)) {
    errno = ERANGE;
    return -1;
  }
  unsigned char shown[8];
  if (from == AL_FLT_IEEE_BE || from == AL_FLT_IEEE_LE)
    memcpy(shown, buf, n);
  else
    store_le(shown, n, ieee);
  unsigned char out[8];
  if (!write_from_ieee(out, n, to, ieee, shown)) {
    errno = ERANGE;
    return -1;
  }
  memcpy(buf, out, n);
  return 0;
}

}  // namespace

void float_in(double value, unsigned char out[4]) {
  float f = to_float(value);
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  store_le(out, 4, b);
}

double float_out(const unsigned char in[4]) {
  uint32_t b = static_cast<uint32_t>(load_le(in, 4));
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

void double_in(double value, unsigned char out[8]) { store_le(out, 8, double_bits(value)); }

double double_out(const unsigned char in[8]) { return bits_double(load_le(in, 8)); }

int al_convert_double(unsigned char buf[8], int from, int to) { return convert(buf, 8, from, to); }

int al_convert_float(unsigned char buf[4], int from, int to) { return convert(buf, 4, from, to); }
