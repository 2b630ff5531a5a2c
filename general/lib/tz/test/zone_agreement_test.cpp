// Local time of real zones held against independent readers of the same
// zone files: zdump (every transition and the second before it) and glibc's
// localtime_r (random times over the whole 32-bit range); mktime must give
// each time back.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "tz_fixture.h"

namespace tztest {
namespace {

std::string fields(const struct tm& r) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d wday=%d yday=%d isdst=%d", r.tm_year + 1900,
                r.tm_mon + 1, r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec, r.tm_wday, r.tm_yday, r.tm_isdst);
  return buf;
}

// Seconds east of UTC shown by a record of time t, computed independently.
int64_t shown_offset(const struct tm& r, int32_t t) {
  const int64_t local =
      days_from_civil(r.tm_year + 1900LL, static_cast<unsigned>(r.tm_mon + 1), static_cast<unsigned>(r.tm_mday)) *
          86400 +
      r.tm_hour * 3600 + r.tm_min * 60 + r.tm_sec;
  return local - t;
}

class ZoneAgreement : public TzTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZoneAgreement, EveryTransitionAgreesWithZdump) {
  const std::string zone = GetParam();
  kelo_timezone_set(zone.c_str());
  size_t checked_since_1970 = 0;
  for (auto [from, to] : {std::pair{1970, 2038}, std::pair{1901, 1970}}) {
    for (const ZdumpLine& z : zdump(zone, from, to)) {
      const int32_t t = z.t;
      struct tm* r = kelo_localtime(&t);
      ASSERT_NE(r, nullptr);
      const struct tm got = *r;
      EXPECT_EQ(fields(got).substr(0, 19), fields(z.local).substr(0, 19)) << z.text;
      EXPECT_EQ(got.tm_wday, z.local.tm_wday) << z.text;
      EXPECT_EQ(got.tm_isdst, z.local.tm_isdst) << z.text;
      EXPECT_EQ(got.tm_gmtoff, z.gmtoff) << z.text;
      EXPECT_EQ(shown_offset(got, t), z.gmtoff) << z.text;
      EXPECT_STREQ(got.tm_zone, z.abbr.c_str()) << z.text;
      EXPECT_STREQ(kelo_tzname[got.tm_isdst], z.abbr.c_str()) << z.text;

      // mktime gives the time back, with the daylight flag that says which
      // of two equal wall-clock times is meant.
      struct tm back = got;
      back.tm_wday = back.tm_yday = -1;
      EXPECT_EQ(kelo_mktime(&back), t) << z.text;
      EXPECT_EQ(fields(back), fields(got)) << z.text;
      if (from == 1970) ++checked_since_1970;
    }
  }
  // Kolkata has no transition after 1945; the others change twice a year.
  if (zone != "Asia/Kolkata") {
    EXPECT_GT(checked_since_1970, 60u);
  }
}

TEST_P(ZoneAgreement, RandomTimesAgreeWithGlibc) {
  const std::string zone = GetParam();
  kelo_timezone_set(zone.c_str());
  GlibcZone glibc(std::string(":") + kSystemZoneDir + "/" + zone);
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::vector<int32_t> times = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  for (int i = 0; i < 4000; ++i) times.push_back(any(rng));
  for (int32_t t : times) {
    const time_t tt = t;
    struct tm want;
    ASSERT_NE(localtime_r(&tt, &want), nullptr);
    const struct tm got = *kelo_localtime(&t);
    ASSERT_EQ(fields(got), fields(want)) << "t=" << t;
    EXPECT_EQ(got.tm_gmtoff, want.tm_gmtoff) << "t=" << t;
    EXPECT_STREQ(got.tm_zone, want.tm_zone) << "t=" << t;

    // The same local time with its daylight flag, and with the flag unknown
    // where the wall-clock time occurs only once, gives t again.
    struct tm back = got;
    EXPECT_EQ(kelo_mktime(&back), t) << fields(got);
    bool ambiguous = false;
    for (int32_t d : {-7200, -3600, -1800, 1800, 3600, 7200}) {
      const time_t other = static_cast<time_t>(t) + d;
      struct tm o;
      localtime_r(&other, &o);
      if (fields(o).substr(0, 19) == fields(got).substr(0, 19)) ambiguous = true;
    }
    if (!ambiguous) {
      back = got;
      back.tm_isdst = -1;
      EXPECT_EQ(kelo_mktime(&back), t) << fields(got);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneAgreement,
                         ::testing::Values("Europe/Amsterdam", "America/New_York", "Asia/Kolkata",
                                           "Australia/Lord_Howe"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '/') c = '_';
                           return name;
                         });

// Leap seconds: a zone with leap-second records shows the inserted second
// as :60, as glibc does with the same file.
TEST_F(TzTest, LeapSecondsAgreeWithGlibc) {
  kelo_timezone_set("right/UTC");
  GlibcZone glibc(std::string(":") + kSystemZoneDir + "/right/UTC");
  // 2016-12-31 23:59:60 is 26 leap seconds after 2016-12-31 23:59:59 UTC.
  const int32_t leap = 1483228800 + 26;
  const struct tm* r = kelo_localtime(&leap);
  EXPECT_EQ(fields(*r), "2016-12-31 23:59:60 wday=6 yday=365 isdst=0");
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> since_1972(63072000, INT32_MAX);
  std::vector<int32_t> times;
  for (int i = 0; i < 2000; ++i) times.push_back(since_1972(rng));
  for (int32_t base : {78796800 + 1, 1483228800 + 26, 1435708800 + 25})
    for (int d = -2; d <= 2; ++d) times.push_back(base + d);
  for (int32_t t : times) {
    const time_t tt = t;
    struct tm want;
    localtime_r(&tt, &want);
    EXPECT_EQ(fields(*kelo_localtime(&t)), fields(want)) << "t=" << t;
  }
}

}  // namespace
}  // namespace tztest
