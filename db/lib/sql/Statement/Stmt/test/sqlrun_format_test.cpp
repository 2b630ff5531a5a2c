// sqlrun's reals: the text is the %g form of the fewest significant digits
// that read back as the same double, whatever the magnitude and sign
// (checked against trying every precision from one digit up).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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
  } cases[] = {
      {"C60     ", "C60"},
      {"", ""},
      {"    ", ""},
      {"a\\b  ", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {" lead", " lead"},
      {"\\\n ", "\\\\\\n"},
      {"x \n ", "x \\n"},
      // the byte-by-byte way ends at 16 bytes, the longest it can double
      {"\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\   ", "\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\"},
      {"0123456789abcde\n  ", "0123456789abcde\\n"},
      {"0123456789abcdef\\x  ", "0123456789abcdef\\\\x"},
      {"0123456789abcdefgh", "0123456789abcdefgh"}};
  for (const auto& c : cases) {
    std::string out = "1|";
    sqlrun::AppendField(out, c.bytes, std::strlen(c.bytes));
    EXPECT_EQ(out, std::string("1|") + c.text) << c.bytes;
    EXPECT_EQ(sqlrun::Field(c.bytes, std::strlen(c.bytes)), c.text) << c.bytes;
  }
}

// Dates and timestamps at the edges of the calendar and of a day, written
// digit by digit; years past 9999 keep their fifth digit.
TEST(SqlrunFormat, DatesAndTimestampsAtTheEdges) {
  constexpr int64_t kEpoch = sqlrun::kEpochDay;
  const struct {
    int64_t day;
    const char* text;
  } dates[] = {{1, "0001-01-01"},
               {kEpoch, "1970-01-01"},
               {kEpoch - 1, "1969-12-31"},
               {kEpoch + 10956, "1999-12-31"},
               {kEpoch + 11016, "2000-02-29"},
               {kEpoch + 11017, "2000-03-01"},
               {kEpoch + 2932896, "9999-12-31"},
               {kEpoch + 2932897, "10000-01-01"},
               {0, "0000-12-31"},
               {kEpoch + 47540, "2100-02-28"},
               {kEpoch + 47541, "2100-03-01"}};
  for (const auto& c : dates) {
    std::string out = "x|";
    sqlrun::AppendDate(out, c.day);
    EXPECT_EQ(out, std::string("x|") + c.text) << c.day;
    EXPECT_EQ(sqlrun::Date(c.day), c.text) << c.day;
  }
  const struct {
    int64_t seconds;
    const char* text;
  } stamps[] = {{0, "1970-01-01 00:00:00"},
                {-1, "1969-12-31 23:59:59"},
                {86399, "1970-01-01 23:59:59"},
                {86400, "1970-01-02 00:00:00"},
                {951782400 + 45296, "2000-02-29 12:34:56"},
                {2147483647, "2038-01-19 03:14:07"},
                {-62135596800, "0001-01-01 00:00:00"},
                {253402300799, "9999-12-31 23:59:59"},
                {253402300800, "10000-01-01 00:00:00"}};
  for (const auto& c : stamps) {
    std::string out;
    sqlrun::AppendTimestamp(out, c.seconds);
    EXPECT_EQ(out, c.text) << c.seconds;
    EXPECT_EQ(sqlrun::Timestamp(c.seconds), c.text) << c.seconds;
  }
}

// The bytes a line buffer wrote to a file, read back from its start.
std::string Written(int fd) {
  std::string out;
  char block[256];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) out.append(block, static_cast<size_t>(n));
  return out;
}

// A buffer smaller than what goes through it: pieces across a block's end,
// one longer than a block, fills, reserved room and the escaped texts all
// reach the file in order, nothing twice.
TEST(SqlrunFormat, LineBufferWritesEveryByteInOrder) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::string expected;
  {
    sqlrun::LineBuffer out(fileno(file), 8);  // taken as the smallest capacity, 32
    out.append("abcdef", 6);
    out += '|';
    out.append("0123456789012345678901234567890123456789", 40);  // longer than the block
    out.append(41, '-');
    out += std::string("xyz");
    out += "\\N";
    sqlrun::AppendInteger(out, -2147483647 - 1);
    out += '|';
    sqlrun::AppendField(out, "a\\b\nc   ", 8);
    out += '|';
    sqlrun::AppendReal(out, 0.25);
    out += '|';
    sqlrun::AppendDate(out, sqlrun::kEpochDay);
    out += '\n';
    out.Flush();
    out.Flush();  // nothing left: writes nothing
    EXPECT_FALSE(out.Failed());
  }
  expected = "abcdef|0123456789012345678901234567890123456789" + std::string(41, '-') +
             "xyz\\N-2147483648|a\\\\b\\nc|0.25|1970-01-01\n";
  EXPECT_EQ(Written(fileno(file)), expected);
  std::fclose(file);
}

// A reader that went away: the write fails (EPIPE), the buffer says so and
// writes nothing more.
TEST(SqlrunFormat, LineBufferReportsAFailedWrite) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  sqlrun::LineBuffer out(fds[1], 32);
  out.append("1234", 4);
  EXPECT_FALSE(out.Failed());  // still in the buffer
  out.append(std::string(40, 'x').c_str(), 40);
  EXPECT_TRUE(out.Failed());
  EXPECT_EQ(out.Error(), EPIPE);
  out.append("9", 1);
  out.Flush();
  EXPECT_TRUE(out.Failed());
  close(fds[1]);
}

}  // namespace
