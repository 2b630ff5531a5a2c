// kelo_strftime and kelo_asctime: the conversions of the "C" locale held
// against glibc's strftime and asctime, the texts glibc does not share
// (%c, %+, %Z, unknown conversions), buffer limits and the two-digit-year
// warning.
#include <cstdlib>
#include <cstring>
#include <random>

#include "tz_fixture.h"

namespace tztest {
namespace {

std::string ours(const char* format, const struct tm& r) {
  char buf[512];
  const size_t n = kelo_strftime(buf, sizeof buf, format, &r);
  return std::string(buf, n);
}

std::string glibc(const char* format, const struct tm& r) {
  char buf[512];
  const size_t n = strftime(buf, sizeof buf, format, &r);
  return std::string(buf, n);
}

// Records of random times and of the days around every new year, where the
// ISO week and week-year change.
std::vector<struct tm> records() {
  std::vector<struct tm> out;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 1500; ++i) {
    const int32_t t = any(rng);
    out.push_back(*kelo_gmtime(&t));
  }
  for (int year = 1902; year <= 2037; ++year)
    for (int d = -4; d <= 4; ++d) {
      const int32_t t = static_cast<int32_t>(days_from_civil(year, 1, 1) * 86400 + d * 86400 + 13 * 3600 + 7);
      out.push_back(*kelo_gmtime(&t));
    }
  return out;
}

TEST_F(TzTest, ConversionsAgreeWithGlibc) {
  const char* formats[] = {
      "%a %A %b %h %B %C %d %D %e %H %I %j %k %l %m %M %p %R %r %S %T %u %w %x %X %y %Y %%",
      "%G-W%V-%u %g %U %W",
      "%n%t|%EY %Od %OH %Ey|",
  };
  for (const struct tm& r : records())
    for (const char* f : formats) ASSERT_EQ(ours(f, r), glibc(f, r)) << f << " " << asctime(&r);
}

TEST_F(TzTest, TextsOfTheirOwn) {
  kelo_timezone_set("Europe/Amsterdam");
  const int32_t summer = 1751371200;  // 2025-07-01 12:00 UTC
  const struct tm r = *kelo_localtime(&summer);
  struct Case {
    const char* format;
    std::string want;
  } cases[] = {
      {"%c", "07/01/25 14:00:00"},
      {"%+", "Tue Jul  1 14:00:00 CEST 2025"},
      {"%Z", "CEST"},
      {"%s", "1751371200"},
      {"%F%Q%v%z", "FQvz"},  // not conversions here: the letter itself
      {"50%", "50%"},
      {"%E", "E"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ours(c.format, r), c.want) << c.format;
  char buf[64];
  EXPECT_EQ(kelo_strftime(buf, sizeof buf, nullptr, &r), 17u);
  EXPECT_STREQ(buf, "07/01/25 14:00:00");
  // %Z names the zone's abbreviations; a negative daylight flag gives none.
  struct tm winter = r;
  winter.tm_isdst = 0;
  EXPECT_EQ(ours("%Z", winter), "CET");
  winter.tm_isdst = -1;
  EXPECT_EQ(ours("[%Z]", winter), "[]");
  // Out-of-range fields give "?" names, never a read outside the tables.
  struct tm odd = r;
  odd.tm_wday = 7;
  odd.tm_mon = -1;
  EXPECT_EQ(ours("%a %A %b %B", odd), "? ? ? ?");
  odd.tm_yday = INT32_MIN;
  odd.tm_wday = INT32_MAX;
  odd.tm_year = INT32_MAX;
  ours("%C %G %g %U %V %W %Y %j", odd);  // the sanitizers watch the arithmetic
}

TEST_F(TzTest, BufferLimits) {
  const int32_t t = 0;
  const struct tm r = *kelo_gmtime(&t);
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(kelo_strftime(buf, 11, "%Y-%m-%d", &r), 10u);  // exactly fits with its NUL
  EXPECT_STREQ(buf, "1970-01-01");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(kelo_strftime(buf, 10, "%Y-%m-%d", &r), 0u);
  EXPECT_EQ(buf[10], 'x');
  EXPECT_EQ(kelo_strftime(buf, 0, "%Y", &r), 0u);
  EXPECT_EQ(kelo_strftime(nullptr, 0, "%Y", &r), 0u);
}

TEST_F(TzTest, TwoDigitYearWarning) {
  // A zone of its own, so that the only output is the warning (the fixture
  // has no wall-clock zone "localtime", which is logged).
  kelo_timezone_set("UTC");
  kelo_tzset();
  const int32_t t = 0;
  const struct tm r = *kelo_gmtime(&t);
  struct Case {
    const char* format;
    const char* warning;
  } cases[] = {
      {"%y", "\nstrftime format \"%y\" yields only two digits of years in all locales\n"},
      {"%D", "\nstrftime format \"%D\" yields only two digits of years in all locales\n"},
      {"%g", "\nstrftime format \"%g\" yields only two digits of years in all locales\n"},
      {"%c", "\nstrftime format \"%c\" yields only two digits of years in the current locale\n"},
      {"%x", "\nstrftime format \"%x\" yields only two digits of years in the current locale\n"},
      {nullptr, "\nNULL strftime format yields only two digits of years in the current locale\n"},
      {"%Y %G %C", ""},
  };
  setenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS", "1", 1);
  char buf[64];
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    kelo_strftime(buf, sizeof buf, c.format, &r);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning) << (c.format ? c.format : "NULL");
  }
  unsetenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS");
  ::testing::internal::CaptureStderr();
  kelo_strftime(buf, sizeof buf, "%y", &r);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(TzTest, Asctime) {
  for (const struct tm& r : records()) ASSERT_STREQ(kelo_asctime(&r), asctime(&r));
  const int32_t t = 0;
  struct tm r = *kelo_gmtime(&t);
  EXPECT_STREQ(kelo_asctime(&r), "Thu Jan  1 00:00:00 1970\n");
  r.tm_mon = 12;
  EXPECT_STREQ(kelo_asctime(&r), "Thu ???  1 00:00:00 1970\n");
  r.tm_mon = 0;
  r.tm_wday = -1;
  EXPECT_STREQ(kelo_asctime(&r), "??? Jan  1 00:00:00 1970\n");
  r.tm_year = INT32_MAX;
  r.tm_mday = INT32_MIN;
  EXPECT_STREQ(kelo_asctime(&r), "??? Jan-2147483648 00:00:00 2147485547\n");
  kelo_timezone_set("Asia/Kolkata");
  EXPECT_STREQ(kelo_ctime(&t), "Thu Jan  1 05:30:00 1970\n");
}

}  // namespace
}  // namespace tztest
