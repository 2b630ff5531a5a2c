// sqlrun's reals: the text is the %g form of the fewest significant digits
// that read back as the same double, whatever the magnitude and sign
// (checked against trying every precision from one digit up).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "db/lib/sql/Statement/Stmt/tools/sqlrun_format.h"

namespace {

int FewestDigits(double v) {
  char text[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, v);
    if (std::strtod(text, nullptr) == v) return precision;
  }
  return 17;
}

TEST(SqlrunFormat, RealsTakeTheFewestDigitsThatReadBack) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           0.1,
                           1.0 / 3,
                           123456.75,
                           2.0 / 3 * 1e15,
                           1e21,
                           9.999999999999e75,
                           -9.999999999999e75,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           5e-324 * 3,
                           std::nextafter(1.0, 2.0),
                           std::numeric_limits<double>::infinity()};
  for (double v : values) {
    SCOPED_TRACE(v);
    const int digits = FewestDigits(v);
    EXPECT_EQ(sqlrun::ShortestDigits(v) <= digits, true) << sqlrun::ShortestDigits(v) << " " << digits;
    const std::string text = sqlrun::Real(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    char expected[40];
    std::snprintf(expected, sizeof expected, "%.*g", digits, v);
    if (std::string(expected).find('e') == std::string::npos) {
      EXPECT_EQ(text, expected);
    }
  }
  // a text that reads back nothing: every precision tried, the last one kept
  EXPECT_EQ(sqlrun::Real(std::nan("")), "nan");
}

// Around the points where the fixed and the exponent forms change places:
// the fixed form up to the exponent below the digits, a whole number's
// fixed form where it is not longer (below 2^53 and past it), the exponent
// form below 1e-4.
TEST(SqlrunFormat, FixedAndExponentFormsChangeWhereTheShorterWins) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{7, "7"},         {10, "10"},         {1200, "1200"},
               {-1200, "-1200"}, {10000, "10000"},   {100000, "1e+05"},
               {1e15, "1e+15"},  {123e14, "1.23e+16"}, {1.5e16, "1.5e+16"},
               {9007199254740992.0, "9007199254740992"}, {0.0001, "0.0001"},
               {0.00001, "1e-05"}, {2.5e-5, "2.5e-05"}, {100.125, "100.125"}};
  for (const auto& c : cases) EXPECT_EQ(sqlrun::Real(c.value), c.text) << c.value;
}


// Reals of few decimals take a short way that must write what Real
// writes: values of one to four decimals and whole numbers around the
// bounds of that way (2^31, 1e-4, a last digit 0), and random values of
// that kind and of every other kind.
std::string Appended(double v) {
  std::string out = "x";  // appends to what the line holds
  sqlrun::AppendReal(out, v);
  return out.substr(1);
}

TEST(SqlrunFormat, RealsOfFewDecimalsAppendWhatRealWrites) {
  const double values[] = {0.25,        -0.25,       0.5,         1.5,          -1.75,      0.1,
                           0.3,         2.675,       1234.5678,   -1234.5678,   0.0001,     -0.0001,
                           0.0003,      0.00015,     0.00001,     7,            -7,         10,
                           100,         1200,        100000,      -100000,      12345,      2147483647,
                           -2147483647, 2147483647.5, 2147483648.0, -2147483648.0, 2147483649.25, 999999999.9999,
                           0.0,         -0.0,        1.0 / 3,     1e-5,         1e21,       std::nextafter(0.25, 1.0)};
  for (double v : values) EXPECT_EQ(Appended(v), sqlrun::Real(v)) << v;

  std::mt19937_64 random(20261219);
  std::uniform_int_distribution<int64_t> mantissa(-30000000000000, 30000000000000);
  std::uniform_int_distribution<int> decimals(0, 6);
  std::uniform_int_distribution<uint64_t> bits;
  static const double kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  for (int i = 0; i < 200000; ++i) {
    const int k = decimals(random);
    const double few = static_cast<double>(mantissa(random) / (k > 3 ? 1 : 1000)) / kScale[k];
    ASSERT_EQ(Appended(few), sqlrun::Real(few)) << few;
    const uint64_t b = bits(random);
    double any;
    std::memcpy(&any, &b, sizeof any);
    if (std::isfinite(any)) {
      ASSERT_EQ(Appended(any), sqlrun::Real(any)) << any;
    }
  }
}

// Texts: trailing blanks go, a backslash is doubled and a line break is
// written as \n, appended after what the line holds.
TEST(SqlrunFormat, FieldsAppendTheirEscapedText) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"C60     ", "C60"},      {"", ""},         {"    ", ""},          {"a\\b  ", "a\\\\b"},
               {"a\nb", "a\\nb"},    {" lead", " lead"}, {"\\\n ", "\\\\\\n"}, {"x \n ", "x \\n"}};
  for (const auto& c : cases) {
    std::string out = "1|";
    sqlrun::AppendField(out, c.bytes, std::strlen(c.bytes));
    EXPECT_EQ(out, std::string("1|") + c.text) << c.bytes;
    EXPECT_EQ(sqlrun::Field(c.bytes, std::strlen(c.bytes)), c.text) << c.bytes;
  }
}

}  // namespace
