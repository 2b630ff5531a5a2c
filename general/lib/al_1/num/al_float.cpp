// Decimal parsing, rounding with tolerances and comparison of doubles: the
// arithmetic the virtual machine, the built-ins and the database layer share.
#include <cctype>
#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "general/lib/al_1/num/al_number.h"
#include "general/lib/al_1/num/al_number_int.h"

namespace al_number {

int precision_digits(double x) {
  if (!std::isfinite(x)) return INT_MIN / 2;
  if (x > -1.0 && x < 1.0) return 14;
  double l = std::log10(std::fabs(x));
  if (l <= 0) l = 0;
  return static_cast<int>(std::floor(14.45 - l));
}

}  // namespace al_number

namespace {

using al_number::precision_digits;

// Rounding tolerances by the room R (decimal places left beyond the ones
// asked for): 0..10 for doubles, 0..6 for floats.
struct Tolerance {
  double truncate;  // mode 0: a remainder above this rounds away from zero
  double half;      // mode 1: a remainder of at least this rounds away
  double up;        // mode 2: a remainder above this rounds away
};

const Tolerance kDoubleTol[11] = {
    {0.9, 0.49, 0.01},
    {0.99, 0.49, 0.01},
    {0.999, 0.499, 0.001},
    {0.9999, 0.499, 0.0001},
    {0.99999, 0.4999, 0.00001},
    {0.999999, 0.49999, 0.000001},
    {0.9999999, 0.499999, 0.0000001},
    {0.99999999, 0.4999999, 0.00000001},
    {0.999999999, 0.49999999, 1e-9},
    {0.9999999999, 0.499999999, 1e-10},
    {0.99999999999, 0.4999999999, 1e-11},
};

const Tolerance kFloatTol[7] = {
    {0.9, 0.49, 0.01},
    {0.99, 0.49, 0.01},
    {0.999, 0.499, 0.001},
    {0.9999, 0.499, 0.0001},
    {0.99999, 0.4999, 0.00001},
    {0.999999, 0.49999, 0.000001},
    {0.9999999, 0.499999, 0.000001},
};

const double kPow10[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

bool round_up(double remainder, const Tolerance& t, int mode) {
  switch (mode) {
    case 0: return remainder > t.truncate;
    case 1: return remainder >= t.half;
    case 2: return remainder > t.up;
    default: return false;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

}  // namespace

double kelo_atof(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (is_blank(*p)) ++p;
  // The text is checked here and handed to the C library's conversion in its
  // own notation ("." as separator), which rounds correctly.
  std::string s;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    s += *p++;
  }
  size_t digits = 0;
  s += '0';  // a text that starts with the separator reads as 0.x
  while (is_digit(*p)) {
    s += *p++;
    ++digits;
  }
  if (*p == '.' || *p == ',') {
    s += '.';
    ++p;
    while (is_digit(*p)) {
      s += *p++;
      ++digits;
    }
  }
  if (*p == 'e' || *p == 'E') {
    s += 'e';
    ++p;
    if (*p == '-' || *p == '+') s += *p++;
    if (!is_digit(*p)) return 0;
    while (is_digit(*p)) s += *p++;
  }
  while (is_blank(*p)) ++p;
  if (*p != '\0') return 0;
  if (digits == 0) return negative ? -0.0 : 0.0;
  // A text beyond the range of a double reads as an infinity (or a zero)
  // without raising the overflow trap that programs enable: the reader
  // never fails, whatever text it is given.
  int saved = errno;
  std::fenv_t env;
  std::feholdexcept(&env);
  double v = strtod_l(s.c_str(), nullptr, c_locale());
  std::fesetenv(&env);
  errno = saved;
  return v;
}

int d_p_round(double* out, double x, int d, int mode) {
  if (out == nullptr || d < 0) return -1;
  int room = precision_digits(x) - d;
  if (room < 0) return -1;
  if (room > 10) room = 10;
  const Tolerance& t = kDoubleTol[room];
  int steps = d > 9 ? (d - 1) / 9 : 0;
  int rest = d - 9 * steps;
  double s = x;
  for (int i = 0; i < steps; ++i) s *= 1e9;
  s *= kPow10[rest];
  double r;
  if (x >= 0) {
    r = std::floor(s);
    if (round_up(s - r, t, mode)) r += 1;
  } else {
    r = std::ceil(s);
    if (round_up(r - s, t, mode)) r -= 1;
  }
  r /= kPow10[rest];
  for (int i = 0; i < steps; ++i) r /= 1e9;
  *out = r;
  return 0;
}

double b_round(double x, int d, int mode) {
  double r;
  return d_p_round(&r, x, d, mode) == 0 ? r : x;
}

double halfadj(double x, int d) { return b_round(x, d, 1); }

int f_p_round(double* out, double x, int d, int mode) {
  if (out == nullptr || d < 0 || !std::isfinite(x) || std::fabs(x) > FLT_MAX) return -1;
  int room;
  if (x > -1.0 && x < 1.0) {
    room = 6 - d;
  } else {
    double l = std::ceil(std::log10(std::fabs(x)));
    room = 6 - (l > 0 ? static_cast<int>(l) : 0) - d;
  }
  if (room < 0) return -1;
  if (room > 6) room = 6;
  const Tolerance& t = kFloatTol[room];
  float scale = static_cast<float>(kPow10[d]);  // d <= 6 whenever room >= 0
  float s = static_cast<float>(x) * scale;
  float r;
  if (x >= 0) {
    r = std::floor(s);
    if (round_up(s - r, t, mode)) r += 1;
  } else {
    r = std::ceil(s);
    if (round_up(r - s, t, mode)) r -= 1;
  }
  *out = r / scale;
  return 0;
}

double f_round(double x, int d, int mode) {
  double r;
  return f_p_round(&r, x, d, mode) == 0 ? r : x;
}

int double_cmp(double a, double b, double tolerance) {
  // With a tolerance of 0 (or below) equal values count as greater.
  double t = 0.9999 * tolerance;
  if (a < b && b - a >= t) return -1;
  if (a >= b && a - b >= t) return 1;
  return 0;
}

int al_double_cmp(double a, double b) {
  if (a == b) return 0;
  int pa = precision_digits(a);
  int pb = precision_digits(b);
  if (pa != pb && std::fabs(a - b) > 1) return a < b ? -1 : 1;
  int n = pa < pb ? pa : pb;
  if (n > 7 || n < 0) n = 7;
  if (std::fabs(a - b) < kDoubleTol[n].up) return 0;
  return a < b ? -1 : 1;
}

int32_t lpow(int32_t base, int32_t exp) {
  if (exp < 0) return -1;
  uint32_t result = 1;
  uint32_t b = static_cast<uint32_t>(base);
  uint32_t e = static_cast<uint32_t>(exp);
  while (e != 0) {
    if (e & 1) result *= b;
    b *= b;
    e >>= 1;
  }
  return static_cast<int32_t>(result);
}
