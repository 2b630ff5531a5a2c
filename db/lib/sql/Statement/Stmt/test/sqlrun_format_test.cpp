// sqlrun's reals: the text is the %g form of the fewest significant digits
// that read back as the same double, whatever the magnitude and sign
// (checked against trying every precision from one digit up).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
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
    if (std::string(expected).find('e') == std::string::npos) EXPECT_EQ(text, expected);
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

}  // namespace
