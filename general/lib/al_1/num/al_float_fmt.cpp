// Text forms of doubles: the shortest text of a value (f_format) and the
// fixed, exponent and general conversions of formatted printing (prt_f,
// prt_e, prt_g). The digits are those of the C library's fixed and exponent
// conversions, which round the exact binary value to the nearest, an exact
// half to the even digit: std::to_chars with a precision gives exactly what
// printf gives in the C locale, without printf's arbitrary-precision
// arithmetic for every number. The rules of this file choose how many
// digits and how they are laid out.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/num/al_number_int.h"

namespace {

using al_number::precision_digits;

// Most digits asked of the C library: the exponent form's significant
// digits, and the fixed form's decimals (no more than a double holds).
constexpr int kMaxDigits = 400;

// Decimal digits of |x|: the value is 0.d1d2d3... x 10^decpt. No leading
// or trailing zeros; len == 0 means zero.
struct Digits {
  // At most 309 integer digits and the decimals, or kMaxDigits.
  char d[kMaxDigits + 320];
  int len = 0;
  int decpt = 0;
};

// The digits of a text of the C library's fixed form ("123.450", "0.001").
void parse_fixed(const char* text, Digits* out) {
  int n = 0;
  int decpt = -1;
  for (const char* p = text; *p; ++p) {
    if (*p == '.') {
      decpt = n;
      continue;
    }
    out->d[n++] = *p;
  }
  if (decpt < 0) decpt = n;
  int lead = 0;
  while (lead < n && out->d[lead] == '0') ++lead;
  memmove(out->d, out->d + lead, n - lead);
  out->len = n - lead;
  out->decpt = decpt - lead;
  while (out->len > 0 && out->d[out->len - 1] == '0') --out->len;
  if (out->len == 0) out->decpt = 0;
}

// The fixed form of a non-negative value with at most 9 decimals whose
// scaled value stays below 2^40, in buf; false for any other value and for
// one whose scaled value lies so near a half that the product's rounding
// could decide the digit (the exact conversion decides those). The product
// is within 2^-13 of the exact scaled value, so a value farther than 2^-11
// from a half rounds as the exact one does.
bool small_fixed(double a, int decimals, char* buf) {
  static const double kScale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static const uint64_t kPower[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  if (decimals > 9) return false;
  const double y = a * kScale[decimals];
  if (!(y >= 0 && y < 1099511627776.0)) return false;
  const double whole = std::floor(y);
  const double frac = y - whole;  // exact below 2^52
  if (std::fabs(frac - 0.5) < 1.0 / 2048) return false;
  const uint64_t r = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
  uint64_t integer = r / kPower[decimals], fraction = r % kPower[decimals];
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + integer % 10);
    integer /= 10;
  } while (integer != 0);
  char* p = buf;
  while (n > 0) *p++ = digits[--n];
  if (decimals > 0) {
    *p++ = '.';
    for (int k = decimals - 1; k >= 0; --k) {
      p[k] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    p += decimals;
  }
  *p = '\0';
  return true;
}

// Digits of x rounded to `decimals` places (the fixed conversion, fcvt's
// digits).
void fixed_digits(double x, int decimals, Digits* g) {
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDigits) decimals = kMaxDigits;
  char buf[sizeof g->d + 8];
  if (small_fixed(std::fabs(x), decimals, buf)) {
    parse_fixed(buf, g);
    return;
  }
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf - 1, std::fabs(x), std::chars_format::fixed, decimals);
  *r.ptr = '\0';  // the buffer holds the largest double with kMaxDigits decimals
  parse_fixed(buf, g);
}

// Digits of x rounded to `count` significant digits (the exponent
// conversion, ecvt's digits), without trailing zeros.
void significant_digits(double x, int count, Digits* g) {
  if (count < 1) count = 1;
  if (count > kMaxDigits) count = kMaxDigits;
  char buf[kMaxDigits + 16];
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf - 1, std::fabs(x), std::chars_format::scientific, count - 1);
  *r.ptr = '\0';
  char* e = std::strchr(buf, 'e');
  int exponent = e ? std::atoi(e + 1) : 0;
  if (e) *e = '\0';
  parse_fixed(buf, g);  // "d.ddd": the point after the first digit
  if (g->len > 0) g->decpt = exponent + 1;
}

// Writes into a caller's buffer like snprintf: counts everything, stores what
// fits, always terminates (when size > 0).
struct Out {
  char* buf;
  size_t size;
  size_t n = 0;
  void put(char c) {
    if (n + 1 < size) buf[n] = c;
    ++n;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  void repeat(char c, int count) {
    for (int i = 0; i < count; ++i) put(c);
  }
  int finish() {
    if (size > 0) buf[n < size ? n : size - 1] = '\0';
    return static_cast<int>(n);
  }
};

// Decimals to show: at most d, and no more than the double still holds. The
// same rule serves f_format (on the moved value) and prt_f.
int shown_decimals(double x, int d) {
  int dec = d;
  if (d > 6) {
    int p = precision_digits(x);
    if (p < dec) dec = p;
  } else if (x < -1e9 || x > 1e9) {
    int p = static_cast<int>(std::floor(14.45 - std::log10(std::fabs(x))));
    if (p < dec) dec = p;
  }
  return dec < 0 ? 0 : dec;
}

// Integer digits, then "." and the fraction when fraction digits are given:
// the fixed form of prt_f and prt_g. `decimals` fraction digits are written
// (with zeros where the digits have run out); -1 writes exactly the digits
// there are.
void put_fixed(Out* o, const Digits& g, int decimals) {
  if (g.decpt <= 0 || g.len == 0) {
    o->put('0');
  } else {
    for (int i = 0; i < g.decpt; ++i) o->put(i < g.len ? g.d[i] : '0');
  }
  int frac_digits = decimals;
  if (frac_digits < 0) frac_digits = g.len > g.decpt ? g.len - g.decpt : 0;
  if (frac_digits == 0) return;
  o->put('.');
  for (int i = 0; i < frac_digits; ++i) {
    int idx = g.decpt + i;  // index of the digit at fraction place i + 1
    o->put(idx >= 0 && idx < g.len ? g.d[idx] : '0');
  }
}

void put_exponent(Out* o, const Digits& g, int count, char letter, bool zero) {
  o->put(count >= 1 && g.len > 0 ? g.d[0] : '0');
  if (count > 1) {
    o->put('.');
    for (int i = 1; i < count; ++i) o->put(i < g.len ? g.d[i] : '0');
  }
  int exponent = zero ? 0 : g.decpt - 1;
  o->put(letter);
  o->put(exponent < 0 ? '-' : '+');
  char num[16];
  snprintf(num, sizeof num, "%02d", exponent < 0 ? -exponent : exponent);
  o->put(num);
}

}  // namespace

int f_format(double x, char* buf, size_t size, int decimals) {
  Out o{buf, size};
  if (!std::isfinite(x)) {
    o.put(std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf");
    return o.finish();
  }
  int d = decimals == -1 ? 6 : decimals;
  if (d < 0) d = 0;
  double v = x;
  int dec;
  if (d > 6) {
    dec = shown_decimals(v, d);
  } else {
    // A nudge away from zero, so that a value just below a half in binary
    // (2.675) rounds as its decimal text reads.
    v = x < 0 ? x - 1e-9 : x + 1e-9;
    dec = shown_decimals(v, d);
  }
  Digits g;
  fixed_digits(v, dec, &g);
  // Nothing left, or the first digit more than 6 places behind the point.
  if (g.len == 0 || g.decpt < -5) {
    o.put('0');
    return o.finish();
  }
  if (v < 0) o.put('-');
  if (g.decpt > 0) {
    for (int i = 0; i < g.decpt; ++i) o.put(i < g.len ? g.d[i] : '0');
  }
  if (g.len > g.decpt) {
    if (g.decpt <= 0) o.put('0');
    o.put('.');
    if (g.decpt < 0) o.repeat('0', -g.decpt);
    for (int i = g.decpt > 0 ? g.decpt : 0; i < g.len; ++i) o.put(g.d[i]);
  }
  return o.finish();
}

// The print forms give an infinity or NaN without its sign, which goes to
// *sign as for numbers.
static int put_non_finite(Out* o, double x, int* sign) {
  if (sign) *sign = x < 0;
  o->put(std::isnan(x) ? "nan" : "inf");
  return o->finish();
}

int prt_f(double x, char* buf, size_t size, int decimals, int* sign) {
  Out o{buf, size};
  if (sign) *sign = 0;
  if (!std::isfinite(x)) return put_non_finite(&o, x, sign);
  int d = decimals == -1 ? 6 : decimals;
  if (d < 0) d = 0;
  int dec = shown_decimals(x, d);
  Digits g;
  fixed_digits(x, dec, &g);
  if (sign) *sign = g.len > 0 && x < 0;
  put_fixed(&o, g, dec);
  return o.finish();
}

int prt_e(double x, char* buf, size_t size, int decimals, char letter, int* sign) {
  Out o{buf, size};
  if (sign) *sign = 0;
  if (!std::isfinite(x)) return put_non_finite(&o, x, sign);
  int count = (decimals == -1 ? 6 : decimals) + 1;
  if (count < 1) count = 1;
  if (count > kMaxDigits) count = kMaxDigits;
  Digits g;
  significant_digits(x, count, &g);
  if (sign) *sign = g.len > 0 && x < 0;
  put_exponent(&o, g, count, letter, g.len == 0);
  return o.finish();
}

int prt_g(double x, char* buf, size_t size, int digits, char letter, int* sign) {
  Out o{buf, size};
  if (sign) *sign = 0;
  if (!std::isfinite(x)) return put_non_finite(&o, x, sign);
  int p = digits == -1 ? 6 : digits;
  if (p < 1) p = 1;
  if (p > kMaxDigits) p = kMaxDigits;
  Digits g;
  significant_digits(x, p, &g);
  if (sign) *sign = g.len > 0 && x < 0;
  int exponent = g.len == 0 ? 0 : g.decpt - 1;
  if (exponent >= -5 && exponent < p) {
    put_fixed(&o, g, -1);
  } else {
    put_exponent(&o, g, g.len, letter, false);
  }
  return o.finish();
}
