// Decimal parsing (held against strtod), rounding with tolerances,
// comparison and the text forms of doubles (held against printf where the
// rules agree).
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

uint64_t bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// ---- kelo_atof -------------------------------------------------------------

TEST(KeloAtof, Forms) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1,5", 1.5},
      {"  -2.5e3  ", -2500},
      {".5", 0.5},
      {"1e", 0},
      {"12abc", 0},
      {"", 0},
      {"   ", 0},
      {"+7", 7},
      {"-,25", -0.25},
      {"1.", 1},
      {"1E+2", 100},
      {"1e-2", 0.01},
      {"1e+", 0},
      {"--1", 0},
      {"1 2", 0},
      {"\t3.5\t", 3.5},
      {"1.2.3", 0},
      {"1,000.5", 0},
      {"0x10", 0},
      {"inf", 0},
      {"nan", 0},
      {"- 1", 0},
      {"e5", 0},
      {"007", 7},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0,000000000000000000000000000001", 1e-30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(kelo_atof(c.text)), bits(c.value)) << '"' << c.text << '"';
  }
  EXPECT_TRUE(std::signbit(kelo_atof("-")));
  EXPECT_TRUE(std::isinf(kelo_atof("1e400")));
  EXPECT_EQ(kelo_atof("1e-400"), 0);
  EXPECT_EQ(kelo_atof(nullptr), 0);
}

// Programs run with the overflow and division-by-zero traps on; a number
// text beyond a double's range must read as its value (an infinity, or 0)
// without raising them. The trap is caught here, so that a fault fails the
// test instead of ending the program.
sigjmp_buf trap_return;
void on_trap(int) { siglongjmp(trap_return, 1); }

// kelo_atof of the text with the floating-point traps on; false when a trap
// fired. The jump target is in a function of its own, whose locals do not
// change after it is set, so the caller's loop state cannot be clobbered.
bool atof_without_trap(const char* text, double* value) {
  if (sigsetjmp(trap_return, 1) != 0) return false;
  enable_FPE_traps();
  *value = kelo_atof(text);
  return true;
}

TEST(KeloAtof, OutOfRangeTextsReadWithoutATrap) {
  struct Case {
    std::string text;
    double value;
  };
  const std::string many_digits(5000, '9');
  const Case cases[] = {
      {"1e400", HUGE_VAL},
      {"-1e400", -HUGE_VAL},
      {"1e5000", HUGE_VAL},
      {"1,7976931348623159e308", HUGE_VAL},  // rounds past the largest double
      {many_digits, HUGE_VAL},
      {"-0." + many_digits + "e5000", -HUGE_VAL},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"1e-320", 1e-320},
      {"1,7976931348623157e308", DBL_MAX},
  };
  struct sigaction catcher {}, previous {};
  catcher.sa_handler = on_trap;
  sigemptyset(&catcher.sa_mask);
  ASSERT_EQ(sigaction(SIGFPE, &catcher, &previous), 0);
  for (const Case& c : cases) {
    double v = 0;
    const bool trapped = !atof_without_trap(c.text.c_str(), &v);
    fedisableexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_FALSE(trapped) << c.text.substr(0, 30);
    if (!trapped) {
      EXPECT_EQ(bits(v), bits(c.value)) << c.text.substr(0, 30);
    }
  }
  // The traps are as they were: an overflow of the program's own still traps.
  volatile bool trapped = false;
  if (sigsetjmp(trap_return, 1) == 0) {
    enable_FPE_traps();
    volatile double big = DBL_MAX;
    volatile double twice = big * 2;
    (void)twice;
  } else {
    trapped = true;
  }
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_TRUE(trapped);
  sigaction(SIGFPE, &previous, nullptr);
}

// A corpus of decimal texts in every shape the parser accepts, compared bit
// for bit with the C library's strtod on the same text with "." as separator.
TEST(KeloAtof, AgreesWithStrtodToTheLastBit) {
  std::mt19937_64 rng(141);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    if (rng() % 3 == 0) text += rng() % 2 ? '-' : '+';
    int int_digits = static_cast<int>(rng() % 25);
    int frac_digits = static_cast<int>(rng() % 25);
    text += digits(int_digits);
    bool comma = rng() % 2;
    if (frac_digits > 0 || int_digits == 0) {
      text += comma ? ',' : '.';
      text += digits(frac_digits == 0 ? 1 : frac_digits);
    }
    if (rng() % 2) {
      text += rng() % 2 ? 'e' : 'E';
      int r = static_cast<int>(rng() % 3);
      if (r == 1) text += '-';
      if (r == 2) text += '+';
      text += std::to_string(rng() % 330);
    }
    std::string c_text = text;
    for (char& ch : c_text)
      if (ch == ',') ch = '.';
    double expect = strtod(c_text.c_str(), nullptr);
    ASSERT_EQ(bits(kelo_atof(text.c_str())), bits(expect)) << text;
  }
  // Shortest round-trip texts of random doubles read back to the same bits.
  for (int i = 0; i < 20000; ++i) {
    double v;
    uint64_t b = rng();
    memcpy(&v, &b, sizeof v);
    if (!std::isfinite(v)) continue;
    char text[64];
    snprintf(text, sizeof text, "%.17g", v);
    ASSERT_EQ(bits(kelo_atof(text)), bits(v)) << text;
  }
}

// ---- rounding --------------------------------------------------------------

struct RoundCase {
  double x;
  int d;
  int mode;
  double expect;
};

TEST(Rounding, Table) {
  const RoundCase cases[] = {
      // 2.675 lies below 2.675 in binary; the half threshold absorbs that.
      {2.675, 2, 1, 2.68},
      {2.675, 2, 0, 2.67},
      {2.671, 2, 2, 2.68},
      {-2.675, 2, 1, -2.68},
      {-2.671, 2, 2, -2.68},
      {-2.679, 2, 0, -2.67},
      {2.5, 0, 1, 3},
      {2.4999, 0, 1, 2},
      {1.005, 2, 1, 1.01},
      {0.125, 2, 1, 0.13},
      {2.66999999999999, 2, 0, 2.67},  // within the truncate tolerance
      {2.6699999999, 2, 0, 2.66},
      {2.67000000000001, 2, 2, 2.67},  // within the up tolerance
      {2.670001, 2, 2, 2.68},
      {123456.785, 2, 1, 123456.79},
      {0.1 + 0.2, 1, 0, 0.3},
      {1e-20, 14, 1, 0},
      {1234567.891, 12, 1, 1234567.891},  // 8 places of room: 12 fail
      {1234567.891, 8, 1, 1234567.891},
      {1234567.891, 1, 1, 1234567.9},
      {5.5, 0, 7, 5},    // unknown mode: floor
      {-5.5, 0, 7, -5},  // unknown mode: ceiling
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(b_round(c.x, c.d, c.mode), c.expect) << c.x << " d=" << c.d << " mode=" << c.mode;
  }
  EXPECT_EQ(halfadj(2.675, 2), 2.68);
}

TEST(Rounding, FailsWithoutRoom) {
  double out = 42;
  EXPECT_EQ(d_p_round(nullptr, 1.0, 2, 1), -1);
  EXPECT_EQ(d_p_round(&out, 999999999999999.0, 2, 1), -1);  // near 10^15: no room
  EXPECT_EQ(out, 42);
  EXPECT_EQ(b_round(999999999999999.25, 2, 1), 999999999999999.25);
  EXPECT_EQ(d_p_round(&out, 1.5, -1, 1), -1);
  EXPECT_EQ(d_p_round(&out, NAN, 2, 1), -1);
  EXPECT_EQ(d_p_round(&out, INFINITY, 0, 1), -1);
  EXPECT_EQ(d_p_round(&out, 1.0, 15, 1), -1);
  EXPECT_EQ(d_p_round(&out, 0.5, 14, 1), 0);
}

TEST(Rounding, SinglePrecision) {
  const RoundCase cases[] = {
      {2.675, 2, 1, 2.68f}, {2.675, 2, 0, 2.67f},      {2.671, 2, 2, 2.68f},
      {-1.25, 1, 1, -1.3f}, {0.3333333, 3, 1, 0.333f}, {1234.5, 0, 1, 1235},
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(f_round(c.x, c.d, c.mode), c.expect) << c.x << " d=" << c.d << " mode=" << c.mode;
  }
  double out;
  EXPECT_EQ(f_p_round(&out, 1234.5, 3, 1), -1);  // 4 integer digits + 3 > 6
  EXPECT_EQ(f_round(1234.5, 3, 1), 1234.5);
  EXPECT_EQ(f_p_round(&out, 1e39, 0, 1), -1);
}

// ---- comparison ------------------------------------------------------------

TEST(Compare, WithTolerance) {
  EXPECT_EQ(double_cmp(1.0, 1.05, 0.1), 0);
  EXPECT_EQ(double_cmp(1.0, 1.1, 0.1), -1);
  EXPECT_EQ(double_cmp(1.1, 1.0, 0.1), 1);
  EXPECT_EQ(double_cmp(1.0, 1.099995, 0.1), -1);  // 0.9999 of the tolerance counts
  EXPECT_EQ(double_cmp(1.0, 1.0999, 0.1), 0);
  // A tolerance of 0 (or below) counts equal values as greater.
  EXPECT_EQ(double_cmp(2.0, 2.0, 0), 1);
  EXPECT_EQ(double_cmp(1.5, 1.5, 0.0), 1);
  EXPECT_EQ(double_cmp(1.5, 1.5, -1), 1);
  EXPECT_EQ(double_cmp(1.5, 1.5, 1e-7), 0);
  EXPECT_EQ(double_cmp(2.0, 2.5, 0), -1);
  EXPECT_EQ(double_cmp(2.5, 2.0, 0), 1);
}

TEST(Compare, ByPrecision) {
  EXPECT_EQ(al_double_cmp(0.1 + 0.2, 0.3), 0);
  EXPECT_EQ(al_double_cmp(0.3, 0.1 + 0.2), 0);
  EXPECT_EQ(al_double_cmp(1.0, 1.00000002), -1);
  EXPECT_EQ(al_double_cmp(1.0, 1.000000009), 0);
  EXPECT_EQ(al_double_cmp(2.0, 1.0), 1);
  EXPECT_EQ(al_double_cmp(1e20, 1e20 + 65536), -1);
  EXPECT_EQ(al_double_cmp(2.0, 3.5), -1);  // different precision, far apart
  EXPECT_EQ(al_double_cmp(3.5, 2.0), 1);
  EXPECT_EQ(al_double_cmp(-5.0, -5.000000001), 0);
  EXPECT_EQ(al_double_cmp(INFINITY, INFINITY), 0);
}

TEST(Compare, Lpow) {
  EXPECT_EQ(lpow(2, 10), 1024);
  EXPECT_EQ(lpow(-3, 3), -27);
  EXPECT_EQ(lpow(7, 0), 1);
  EXPECT_EQ(lpow(0, 0), 1);
  EXPECT_EQ(lpow(2, -1), -1);
  EXPECT_EQ(lpow(2, 31), INT32_MIN);  // wraps
  EXPECT_EQ(lpow(2, 32), 0);
  EXPECT_EQ(lpow(10, 10), 1410065408);
}

// ---- text forms ------------------------------------------------------------

std::string ff(double x, int d = -1) {
  char b[AL_NUMTEXT_SIZE];
  int n = f_format(x, b, sizeof b, d);
  EXPECT_EQ(n, static_cast<int>(strlen(b)));
  return b;
}

TEST(Format, Shortest) {
  struct Case {
    double x;
    int d;
    const char* text;
  } cases[] = {
      {1.0, -1, "1"},
      {0.5, -1, "0.5"},
      {0.0000001, -1, "0"},
      {-0.0, -1, "0"},
      {0, 2, "0"},
      {-1.5, -1, "-1.5"},
      {2.675, 2, "2.68"},
      {-2.675, 2, "-2.68"},
      {1234.5, 0, "1235"},
      {0.000001, -1, "0.000001"},
      {0.0000004, -1, "0"},
      {0.0000005, -1, "0.000001"},
      {123.456, 1, "123.5"},
      {100, -1, "100"},
      {1e15, -1, "1000000000000000"},
      {1234567890.123456, -1, "1234567890.12346"},
      {0.1 + 0.2, -1, "0.3"},
      {1.0 / 3, 10, "0.3333333333"},
      {1.0 / 3, 20, "0.33333333333333"},
      {0.00000012345, 10, "0"},  // first digit more than 6 places behind the point
      {-0.0000001, -1, "0"},
      {999.9999999, 6, "1000"},
      {12345678901234567.0, -1, "12345678901234568"},
  };
  for (const auto& c : cases) EXPECT_EQ(ff(c.x, c.d), c.text) << c.x << " d=" << c.d;
}

TEST(Format, ShortBufferIsCutAndTerminated) {
  char b[4];
  EXPECT_EQ(f_format(-123.25, b, sizeof b, -1), 7);
  EXPECT_STREQ(b, "-12");
}

std::string pf(double x, int d, int* sign = nullptr) {
  char b[AL_NUMTEXT_SIZE];
  int s;
  int n = prt_f(x, b, sizeof b, d, &s);
  EXPECT_EQ(n, static_cast<int>(strlen(b)));
  if (sign) *sign = s;
  return b;
}

std::string pe(double x, int d, int* sign = nullptr) {
  char b[512];
  int s;
  prt_e(x, b, sizeof b, d, 'e', &s);
  if (sign) *sign = s;
  return b;
}

std::string pg(double x, int p, char letter = 'e', int* sign = nullptr) {
  char b[512];
  int s;
  prt_g(x, b, sizeof b, p, letter, &s);
  if (sign) *sign = s;
  return b;
}

TEST(Format, PrintConversions) {
  int sign;
  EXPECT_EQ(pf(3.14159, 2, &sign), "3.14");
  EXPECT_EQ(sign, 0);
  EXPECT_EQ(pf(-3.14159, -1, &sign), "3.141590");
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(pf(0.05, 2), "0.05");
  EXPECT_EQ(pf(5, 2), "5.00");
  EXPECT_EQ(pf(-0.001, 2, &sign), "0.00");
  EXPECT_EQ(sign, 0);          // zero digits: no minus sign
  EXPECT_EQ(pf(2.5, 0), "2");  // an exact half goes to the even digit
  EXPECT_EQ(pf(0.125, 2), "0.12");
  EXPECT_EQ(pf(1e20, 2), "100000000000000000000");  // no room for decimals
  EXPECT_EQ(pf(1.0 / 3, 20), "0.33333333333333");

  EXPECT_EQ(pe(1234.5678, 2), "1.23e+03");
  EXPECT_EQ(pe(1234.5678, -1), "1.234568e+03");
  EXPECT_EQ(pe(-0.00012, 0, &sign), "1e-04");
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(pe(0, 3, &sign), "0.000e+00");
  EXPECT_EQ(sign, 0);
  EXPECT_EQ(pe(1e123, 1), "1.0e+123");
  EXPECT_EQ(pe(9.96, 1), "1.0e+01");
  EXPECT_EQ(pe(2.5, 0), "2e+00");

  EXPECT_EQ(pg(0.00001234, 6), "0.00001234");
  EXPECT_EQ(pg(1234567, 6), "1.23457e+06");
  EXPECT_EQ(pg(1234567, 6, 'E'), "1.23457E+06");
  EXPECT_EQ(pg(123456, -1), "123456");
  EXPECT_EQ(pg(100, 6), "100");
  EXPECT_EQ(pg(0.000001234, 6), "1.234e-06");
  EXPECT_EQ(pg(0, 6), "0");
  EXPECT_EQ(pg(-2.5, 6, 'e', &sign), "2.5");
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(pg(999999.5, 6), "1e+06");
  EXPECT_EQ(pg(1e100, 3), "1e+100");
}

// Exact halves: the digits are the C library's, which round the binary
// value to the nearest and an exact half to the even digit (they rounded
// halves away from zero).
TEST(Format, HalvesRoundAsTheCLibraryDoes) {
  struct Case {
    double x;
    int digits;  // decimals (f, e) or significant digits (g)
  };
  const Case cases[] = {
      {0.125, 2},   {0.375, 2},      {0.5, 0},      {1.5, 0},      {2.5, 0},       {-2.5, 0},    {3.5, 0},
      {1.25, 1},    {1.0625, 3},     {2.125, 2},    {1e22 + 0.0, 0}, {143356.5, 5}, {0.0625, 3},  {1024.5, 0},
      {-0.125, 2},  {4503599627370495.5, 0},        {9.5, 0},      {99.5, 0},     {0.5, 1},      {7.25, 1},
      {143356.5, 6}, {2.5, 1},        {1.5, 1},      {12.5, 2},     {-1.0625, 3},   {1.0 / 1024, 9},
  };
  for (const Case& c : cases) {
    char expect[512];
    snprintf(expect, sizeof expect, "%.*f", c.digits, std::fabs(c.x));
    if (std::fabs(c.x) < 1e9 && c.digits <= 6) {
      EXPECT_EQ(pf(c.x, c.digits), expect) << c.x << " %." << c.digits << "f";
    }
    snprintf(expect, sizeof expect, "%.*e", c.digits, std::fabs(c.x));
    EXPECT_EQ(pe(c.x, c.digits), expect) << c.x << " %." << c.digits << "e";
    const int p = c.digits < 1 ? 1 : c.digits;
    snprintf(expect, sizeof expect, "%.*g", p, std::fabs(c.x));
    EXPECT_EQ(pg(c.x, p), expect) << c.x << " %." << p << "g";
  }
  // The examples that were wrong.
  EXPECT_EQ(pf(0.125, 2), "0.12");
  EXPECT_EQ(pf(2.5, 0), "2");
  EXPECT_EQ(pg(143356.5, 6), "143356");
  // The shortest text takes the same digits where its nudge of 1e-9 is
  // lost in a large value.
  EXPECT_EQ(ff(4503599627370495.5, 0), "4503599627370496");
  EXPECT_EQ(ff(4503599627370494.5, 0), "4503599627370494");
}

// The conversions print what C's printf prints, exact halves included (%g
// switches to exponent form below 1e-4, these rules below 1e-5).
TEST(Format, AgreesWithPrintf) {
  std::mt19937_64 rng(1411);
  std::uniform_real_distribution<double> exponent(-12, 30);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  for (int i = 0; i < 20000; ++i) {
    double x = mantissa(rng) * std::pow(10.0, std::floor(exponent(rng)));
    int d = static_cast<int>(rng() % 12);
    char expect[512];
    snprintf(expect, sizeof expect, "%.*e", d, std::fabs(x));
    ASSERT_EQ(pe(x, d), expect) << x << " d=" << d;
    int p = d + 1;
    snprintf(expect, sizeof expect, "%.*g", p, std::fabs(x));
    if (std::fabs(x) >= 1e-4 || std::string(expect).find('e') == std::string::npos) {
      ASSERT_EQ(pg(x, p), expect) << x << " p=" << p;
    }
    if (std::fabs(x) < 1e9 && d <= 6) {
      snprintf(expect, sizeof expect, "%.*f", d, std::fabs(x));
      std::string got = pf(x, d);
      ASSERT_EQ(got, expect) << x << " d=" << d;
    }
  }
}

// Doubles of every exponent (random bit patterns: subnormals, the largest
// values, long fractions) and the most digits asked: the exponent
// conversion's digits are printf's to the last one, the fixed conversion's
// where the decimals are not cut.
TEST(Format, AgreesWithPrintfOverTheWholeRange) {
  std::mt19937_64 rng(58);
  const int counts[] = {0, 1, 2, 5, 9, 16, 17, 25, 40, 120, 399};
  for (int i = 0; i < 6000; ++i) {
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x)) continue;
    const int d = counts[i % (sizeof counts / sizeof counts[0])];
    char expect[1024];
    snprintf(expect, sizeof expect, "%.*e", d, std::fabs(x));
    ASSERT_EQ(pe(x, d), expect) << bits << " d=" << d;
    // The same bits brought below 1e9 (fmod is exact) for the fixed form.
    const double y = std::fmod(x, 1e9);
    const int f = d % 7;
    snprintf(expect, sizeof expect, "%.*f", f, std::fabs(y));
    ASSERT_EQ(pf(y, f), expect) << bits << " f=" << f;
  }
  // Values at and beside the halves of the last decimal shown, where the
  // digit depends on bits below what the scaled value keeps, and amounts as
  // reports print them.
  for (int d = 0; d <= 6; ++d) {
    for (int k = 0; k < 3000; ++k) {
      const double half = (k * 7919 % 100000 + 0.5) / std::pow(10.0, d);
      for (double x : {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300), k * 1.25 + (k % 7) * 0.01}) {
        char expect[64];
        snprintf(expect, sizeof expect, "%.*f", d, x);
        ASSERT_EQ(pf(x, d), expect) << x << " d=" << d;
      }
    }
  }
}

}  // namespace
