// Stored forms of floats and doubles and the conversion between the IEEE,
// NSK and OS/390 floating formats. The NSK and OS/390 bytes are decoded here
// straight from their bit layouts, independently of the converter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "general/lib/al_1/num/al_number.h"

namespace {

std::string hex(const unsigned char* p, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

uint64_t be64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

uint32_t be32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | p[i];
  return v;
}

// OS/390: sign, 7-bit exponent (excess 64, base 16), fraction 0.h1h2...
long double os390_value(uint64_t v, int fraction_bits) {
  int total = fraction_bits + 8;
  bool neg = (v >> (total - 1)) & 1;
  int x = static_cast<int>((v >> fraction_bits) & 0x7F);
  uint64_t f = v & ((1ull << fraction_bits) - 1);
  long double r = std::ldexp(static_cast<long double>(f), 4 * (x - 64) - fraction_bits);
  return neg ? -r : r;
}

// NSK double: sign, 54-bit fraction with implied leading 1, 9-bit exponent
// (excess 256) in the lowest bits.
long double nsk_double_value(uint64_t v) {
  bool neg = v >> 63;
  int x = static_cast<int>(v & 0x1FF);
  uint64_t f = (v >> 9) & ((1ull << 54) - 1);
  long double r = std::ldexp(1.0L + std::ldexp(static_cast<long double>(f), -54), x - 256);
  return neg ? -r : r;
}

long double nsk_float_value(uint32_t v) {
  bool neg = v >> 31;
  int x = static_cast<int>(v & 0x1FF);
  uint32_t f = (v >> 9) & ((1u << 22) - 1);
  long double r = std::ldexp(1.0L + std::ldexp(static_cast<long double>(f), -22), x - 256);
  return neg ? -r : r;
}

TEST(PortableForm, DoubleAndFloatAreLittleEndianIeee) {
  unsigned char b[8];
  double_in(1.0, b);
  EXPECT_EQ(hex(b, 8), "000000000000F03F");
  double_in(-2.5, b);
  EXPECT_EQ(hex(b, 8), "00000000000004C0");
  EXPECT_EQ(double_out(b), -2.5);
  unsigned char f[4];
  float_in(1.0, f);
  EXPECT_EQ(hex(f, 4), "0000803F");
  float_in(0.1, f);  // rounded to single precision
  EXPECT_EQ(hex(f, 4), "CDCCCC3D");
  EXPECT_EQ(float_out(f), 0.1f);
  float_in(1e300, f);  // beyond the float range
  EXPECT_TRUE(std::isinf(float_out(f)));
}

TEST(PortableForm, ReadsUnalignedBytes) {
  unsigned char raw[9] = {0xAA};
  double_in(3.25, raw + 1);
  EXPECT_EQ(double_out(raw + 1), 3.25);
}

TEST(ConvertDouble, IeeeByteOrders) {
  unsigned char b[8];
  double_in(1.0, b);
  ASSERT_EQ(al_convert_double(b, AL_FLT_IEEE_LE, AL_FLT_IEEE_LE), 0);
  EXPECT_EQ(hex(b, 8), "000000000000F03F");
  ASSERT_EQ(al_convert_double(b, AL_FLT_IEEE_LE, AL_FLT_IEEE_BE), 0);
  EXPECT_EQ(hex(b, 8), "3FF0000000000000");
  ASSERT_EQ(al_convert_double(b, AL_FLT_IEEE_BE, AL_FLT_IEEE_LE), 0);
  EXPECT_EQ(double_out(b), 1.0);
  unsigned char f[4];
  float_in(1.0, f);
  ASSERT_EQ(al_convert_float(f, AL_FLT_IEEE_LE, AL_FLT_IEEE_BE), 0);
  EXPECT_EQ(hex(f, 4), "3F800000");
}

TEST(ConvertDouble, UnknownCodeIsRefused) {
  unsigned char b[8];
  double_in(1.0, b);
  errno = 0;
  EXPECT_EQ(al_convert_double(b, 2, 5), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(al_convert_double(b, 0, 2), -1);
  EXPECT_EQ(double_out(b), 1.0);
}

// Known OS/390 encodings (the classic -118.625 example and friends).
TEST(ConvertDouble, Os390KnownValues) {
  struct Case {
    double value;
    const char* os390;
  } cases[] = {
      {1.0, "4110000000000000"},
      {0.5, "4080000000000000"},
      {-118.625, "C276A00000000000"},
      {0.1, "401999999999999A"},
      {0.0, "0000000000000000"},
      {-0.0, "8000000000000000"},
      {9.999999999999e75, "7FFFFFFFFFFFFFFF"},
      {-9.999999999999e75, "FFFFFFFFFFFFFFFF"},
      {1e-300, "0000000000000000"},
      {-1e-300, "8000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    unsigned char b[8];
    double_in(c.value, b);
    ASSERT_EQ(al_convert_double(b, AL_FLT_IEEE_LE, AL_FLT_OS390), 0);
    EXPECT_EQ(hex(b, 8), c.os390);
  }
  // The largest magnitude comes back as the same double.
  unsigned char b[8];
  double_in(-9.999999999999e75, b);
  ASSERT_EQ(al_convert_double(b, AL_FLT_IEEE_LE, AL_FLT_OS390), 0);
  ASSERT_EQ(al_convert_double(b, AL_FLT_OS390, AL_FLT_IEEE_LE), 0);
  EXPECT_EQ(double_out(b), -9.999999999999e75);
}

TEST(ConvertFloat, Os390KnownValues) {
  struct Case {
    float value;
    const char* os390;
  } cases[] = {{1.0f, "41100000"}, {-118.625f, "C276A000"}, {0.15625f, "40280000"}, {-0.0f, "80000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    unsigned char b[4];
    float_in(c.value, b);
    ASSERT_EQ(al_convert_float(b, AL_FLT_IEEE_LE, AL_FLT_OS390), 0);
    EXPECT_EQ(hex(b, 4), c.os390);
    ASSERT_EQ(al_convert_float(b, AL_FLT_OS390, AL_FLT_IEEE_LE), 0);
    EXPECT_EQ(float_out(b), c.value);
  }
}

// Random doubles over the whole OS/390 range: the hex form holds the exact
// value (56 fraction bits cover 53 IEEE bits at any hex alignment), and both
// directions and both IEEE byte orders round-trip.
TEST(ConvertDouble, Os390RoundTripsExactly) {
  std::mt19937_64 rng(140);
  std::uniform_real_distribution<double> exponent(-250, 250);
  std::uniform_real_distribution<double> mantissa(1, 2);
  for (int i = 0; i < 20000; ++i) {
    double v = std::ldexp(mantissa(rng), static_cast<int>(exponent(rng))) * (i % 2 ? -1 : 1);
    unsigned char b[8];
    double_in(v, b);
    int from = i % 3 == 0 ? AL_FLT_IEEE_BE : AL_FLT_IEEE_LE;
    if (from == AL_FLT_IEEE_BE) {
      ASSERT_EQ(al_convert_double(b, AL_FLT_IEEE_LE, AL_FLT_IEEE_BE), 0);
    }
    ASSERT_EQ(al_convert_double(b, from, AL_FLT_OS390), 0) << v;
    ASSERT_EQ(os390_value(be64(b), 56), static_cast<long double>(v)) << v;
    EXPECT_NE(b[1] >> 4, 0) << "fraction not normalised for " << v;
    ASSERT_EQ(al_convert_double(b, AL_FLT_OS390, AL_FLT_IEEE_LE), 0);
    ASSERT_EQ(double_out(b), v);
  }
}

TEST(ConvertDouble, NskRoundTripsExactly) {
  std::mt19937_64 rng(141);
  std::uniform_int_distribution<int> exponent(-255, 251);  // within the OS/390 range too
  std::uniform_real_distribution<double> mantissa(1, 2);
  for (int i = 0; i < 20000; ++i) {
    double v = std::ldexp(mantissa(rng), exponent(rng)) * (i % 2 ? -1 : 1);
    unsigned char b[8];
    double_in(v, b);
    ASSERT_EQ(al_convert_double(b, AL_FLT_IEEE_LE, AL_FLT_NSK), 0) << v;
    ASSERT_EQ(nsk_double_value(be64(b)), static_cast<long double>(v));
    // Through OS/390 and back by way of IEEE.
    ASSERT_EQ(al_convert_double(b, AL_FLT_NSK, AL_FLT_OS390), 0);
    ASSERT_EQ(os390_value(be64(b), 56), static_cast<long double>(v));
    ASSERT_EQ(al_convert_double(b, AL_FLT_OS390, AL_FLT_NSK), 0);
    ASSERT_EQ(al_convert_double(b, AL_FLT_NSK, AL_FLT_IEEE_BE), 0);
    ASSERT_EQ(al_convert_double(b, AL_FLT_IEEE_BE, AL_FLT_IEEE_LE), 0);
    ASSERT_EQ(double_out(b), v);
  }
}

// Floats: NSK keeps 22 fraction bits and OS/390 single precision as few as
// 21, so IEEE -> X truncates; X -> IEEE -> X is exact.
TEST(ConvertFloat, RoundTripsThroughIeee) {
  std::mt19937 rng(142);
  std::uniform_int_distribution<int> exponent(-120, 120);
  std::uniform_real_distribution<float> mantissa(1, 2);
  for (int i = 0; i < 20000; ++i) {
    float v = std::ldexp(mantissa(rng), exponent(rng)) * (i % 2 ? -1.0f : 1.0f);
    unsigned char b[4];
    float_in(v, b);
    ASSERT_EQ(al_convert_float(b, AL_FLT_IEEE_LE, AL_FLT_NSK), 0);
    long double nsk = nsk_float_value(be32(b));
    // Truncated: same sign, smaller magnitude by less than one unit of the
    // 22-bit fraction.
    ASSERT_LE(std::fabs(nsk), std::fabs(static_cast<long double>(v)));
    ASSERT_LT(std::fabs(v - nsk), std::ldexp(std::fabs(static_cast<long double>(v)), -21));
    unsigned char nb[4];
    memcpy(nb, b, 4);
    ASSERT_EQ(al_convert_float(b, AL_FLT_NSK, AL_FLT_IEEE_LE), 0);
    ASSERT_EQ(static_cast<long double>(float_out(b)), nsk);
    ASSERT_EQ(al_convert_float(b, AL_FLT_IEEE_LE, AL_FLT_NSK), 0);
    ASSERT_EQ(hex(b, 4), hex(nb, 4));

    float_in(v, b);
    ASSERT_EQ(al_convert_float(b, AL_FLT_IEEE_LE, AL_FLT_OS390), 0);
    long double os = os390_value(be32(b), 24);
    ASSERT_LE(std::fabs(os), std::fabs(static_cast<long double>(v)));
    ASSERT_LT(std::fabs(v - os), std::ldexp(std::fabs(static_cast<long double>(v)), -20));
    unsigned char ob[4];
    memcpy(ob, b, 4);
    ASSERT_EQ(al_convert_float(b, AL_FLT_OS390, AL_FLT_IEEE_LE), 0);
    ASSERT_EQ(static_cast<long double>(float_out(b)), os);
    ASSERT_EQ(al_convert_float(b, AL_FLT_IEEE_LE, AL_FLT_OS390), 0);
    ASSERT_EQ(hex(b, 4), hex(ob, 4));
  }
}

// Unnormalised OS/390 values (leading hex digits zero) are normalised over
// the whole fraction.
TEST(ConvertDouble, Os390UnnormalisedFraction) {
  // 0x41 exponent, fraction 0x00000000000001: 16 * 2^-56.
  unsigned char b[8] = {0x41, 0, 0, 0, 0, 0, 0, 0x01};
  ASSERT_EQ(al_convert_double(b, AL_FLT_OS390, AL_FLT_IEEE_LE), 0);
  EXPECT_EQ(double_out(b), std::ldexp(1.0, -52));
}

struct Refusal {
  const char* name;
  double value;
  int to;
  const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ConvertRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ConvertRefusal, LogsAndLeavesTheBuffer) {
  const Refusal& r = GetParam();
  unsigned char b[8];
  double_in(r.value, b);
  unsigned char before[8];
  memcpy(before, b, 8);
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(al_convert_double(b, AL_FLT_IEEE_LE, r.to), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(memcmp(b, before, 8), 0);
  EXPECT_NE(log.find(r.message), std::string::npos) << log;
  EXPECT_NE(log.find("keyword: FPE"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Doubles, ConvertRefusal,
    testing::Values(
        Refusal{"inf_os390", INFINITY, AL_FLT_OS390, "infinite in d_ieee_to_os390, generating SIGFPE"},
        Refusal{"nan_os390", NAN, AL_FLT_OS390, "NaN in d_ieee_to_os390, generating SIGFPE"},
        Refusal{"big_os390", 1e300, AL_FLT_OS390,
                "MAX Exponent overflow (314) in conversion of double from IEEE 0x9C7500883CE4377E to OS390"},
        Refusal{"inf_nsk", -INFINITY, AL_FLT_NSK, "Exponent overflow in conversion of double  format IEEE to NSK"},
        Refusal{"nan_nsk", NAN, AL_FLT_NSK, "Exponent overflow in conversion of double  format IEEE to NSK"},
        Refusal{"big_nsk", 1e80, AL_FLT_NSK, "Exponent overflow in conversion of double  format IEEE to NSK"},
        Refusal{"small_nsk", 1e-80, AL_FLT_NSK, "Exponent overflow in conversion of double  format IEEE to NSK"}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(ConvertFloat, InfinityAndNanAreRefused) {
  for (float v : {INFINITY, -INFINITY, NAN}) {
    for (int to : {AL_FLT_NSK, AL_FLT_OS390}) {
      unsigned char b[4];
      float_in(v, b);
      testing::internal::CaptureStderr();
      EXPECT_EQ(al_convert_float(b, AL_FLT_IEEE_LE, to), -1);
      std::string log = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(log.empty());
    }
  }
  // An OS/390 float beyond the IEEE single range.
  unsigned char b[4] = {0x7F, 0x10, 0, 0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_convert_float(b, AL_FLT_OS390, AL_FLT_IEEE_LE), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("MAX Exponent overflow (375) in conversion of float from OS390 0x7F100000 to IEEE"),
            std::string::npos)
      << log;
  // An NSK float whose exponent lands on the IEEE infinity exponent.
  unsigned char n[4] = {0x00, 0x00, 0x01, 0x80};  // exponent 384
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_convert_float(n, AL_FLT_NSK, AL_FLT_IEEE_LE), -1);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Exponent overflow in conversion of float  format NSK to IEEE"), std::string::npos);
}

TEST(ConvertDouble, Os390TooLargeForIeee) {
  // 16^63 * 0.1 (hex) = 2^248: fits. 0x7F with fraction 0x80... would be
  // 2^251: also fits; IEEE doubles cover all OS/390 doubles, so the overflow
  // branch is only reachable from floats. Check the top value instead.
  unsigned char b[8] = {0x7F, 0x80, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(al_convert_double(b, AL_FLT_OS390, AL_FLT_IEEE_LE), 0);
  EXPECT_EQ(double_out(b), std::ldexp(1.0, 251));
}

}  // namespace
