// POSIX TZ rule strings: local time held against glibc with the same
// strings over 1970-2038, and the limits of the syntax (a string outside
// them is no zone: GMT).
#include <random>

#include "tz_fixture.h"

namespace tztest {
namespace {

class PosixAgreement : public TzTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PosixAgreement, LocalTimeAgreesWithGlibc) {
  const char* rule = GetParam();
  kelo_timezone_set(rule);
  GlibcZone glibc(rule);
  std::mt19937 rng(99);
  // From 1971 to October 2037: the yearly transitions are made from 1970 on
  // (so the southern summer of early 1970 is standard time, see below), and
  // glibc names the time after the last transition of "posixrules" by the
  // abbreviation of that file.
  const int32_t end = static_cast<int32_t>(days_from_civil(2037, 10, 1) * 86400);
  std::uniform_int_distribution<int32_t> years(31536000, end);
  std::vector<int32_t> times = {31536000, end};
  for (int i = 0; i < 3000; ++i) times.push_back(years(rng));
  // Around every transition of a few years, as glibc sees them.
  for (int64_t t = 1735689600; t < 1735689600 + 3LL * 366 * 86400; t += 1800) {
    const time_t a = t, b = t + 1800;
    struct tm ta, tb;
    localtime_r(&a, &ta);
    localtime_r(&b, &tb);
    if (ta.tm_gmtoff != tb.tm_gmtoff)
      for (int64_t s = t; s <= t + 1800; ++s) times.push_back(static_cast<int32_t>(s));
  }
  for (int32_t t : times) {
    const time_t tt = t;
    struct tm want;
    localtime_r(&tt, &want);
    const struct tm got = *kelo_localtime(&t);
    ASSERT_EQ(got.tm_gmtoff, want.tm_gmtoff) << rule << " t=" << t;
    ASSERT_EQ(got.tm_hour, want.tm_hour) << rule << " t=" << t;
    ASSERT_EQ(got.tm_mday, want.tm_mday) << rule << " t=" << t;
    ASSERT_EQ(got.tm_isdst, want.tm_isdst) << rule << " t=" << t;
    ASSERT_STREQ(got.tm_zone, want.tm_zone) << rule << " t=" << t;
    struct tm back = got;
    ASSERT_EQ(kelo_mktime(&back), t) << rule << " t=" << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, PosixAgreement,
                         ::testing::Values("CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                                           "NZST-12NZDT,M9.5.0,M4.1.0/3", "AAA3BBB,J60/1,J300/25",
                                           "ABC+3DEF+1:30,100/2:30:15,280/0", "LHST-10:30LHDT-11,M10.1.0,M4.1.0",
                                           "XYZ-5:30", "QQQ-14", "GMT0BST,M3.5.0/1,M10.5.0"),
                         [](const auto& info) { return "rule" + std::to_string(info.index); });

// Abbreviations in angle brackets, as the zone files of Tehran, Sao Paulo
// or Chatham write their rules today (read as GMT before).
INSTANTIATE_TEST_SUITE_P(Bracketed, PosixAgreement,
                         ::testing::Values("<+0330>-3:30", "<-03>3", "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
                                           "<-0330>3:30<-0230>,M3.2.0,M11.1.0", "<ABC>5<DEF>4,J60/1,J300/25"),
                         [](const auto& info) { return "bracketed" + std::to_string(info.index); });

TEST_F(TzTest, BracketedAbbreviationLimits) {
  struct Case {
    const char* rule;
    const char* name;  // standard-time abbreviation; null: no zone (GMT)
    int32_t timezone;
  } cases[] = {
      {"<+0330>-3:30", "+0330", -12600},
      {"<-03>3", "-03", 10800},
      {"<UTC+5>-5", "UTC+5", -18000},
      {"<+03", nullptr, 0},
      {"<+0>3", nullptr, 0},
      {"<+0330>", nullptr, 0},
      {"<+03:30>-3", nullptr, 0},
      {"<+03 0>-3", nullptr, 0},
      {"<-03>3<-0", nullptr, 0},
      {"<-03>3<-2>,M3.2.0,M11.1.0", nullptr, 0},
  };
  for (const Case& c : cases) {
    kelo_tz::reset_for_test();
    kelo_timezone_set(c.rule);
    kelo_tzset();
    EXPECT_STREQ(kelo_tzname[0], c.name ? c.name : "GMT") << c.rule;
    EXPECT_EQ(kelo_timezone, c.timezone) << c.rule;
  }
}

// A string without rules takes the transitions of "posixrules" (New York)
// at the same wall-clock times: with standard time n hours behind UTC its
// local time at t is New York's at t - (n - 5) hours. glibc's own reading
// of such strings moves the changes, so New York's file is the reference.
TEST_F(TzTest, RulesFromPosixrulesFollowNewYork) {
  GlibcZone glibc(std::string(":") + kSystemZoneDir + "/America/New_York");
  struct Case {
    const char* rule;
    int32_t shift;
    const char* names[2];
  } cases[] = {
      {"XST5XDT", 0, {"XST", "XDT"}},
      {"XST5XDT4", 0, {"XST", "XDT"}},
      {"YST6YDT", 3600, {"YST", "YDT"}},
      {"ZST-1ZDT", -6 * 3600, {"ZST", "ZDT"}},
  };
  std::mt19937 rng(17);
  std::uniform_int_distribution<int32_t> years(86400 * 2, 2145916799 - 86400);
  std::vector<int32_t> times;
  for (int i = 0; i < 3000; ++i) times.push_back(years(rng));
  std::vector<int32_t> changes;  // New York's, from zdump
  for (const ZdumpLine& z : zdump("America/New_York", 1970, 2038)) changes.push_back(z.t);
  ASSERT_GT(changes.size(), 100u);
  for (const Case& c : cases) {
    for (int32_t t : changes)
      for (int32_t d : {-1, 0, 1}) times.push_back(t + c.shift + d);
  }
  for (const Case& c : cases) {
    kelo_tz::reset_for_test();
    kelo_timezone_set(c.rule);
    for (int32_t t : times) {
      const time_t ny = static_cast<time_t>(t) - c.shift;
      struct tm want;
      localtime_r(&ny, &want);
      const struct tm got = *kelo_localtime(&t);
      ASSERT_EQ(got.tm_hour, want.tm_hour) << c.rule << " t=" << t;
      ASSERT_EQ(got.tm_min, want.tm_min) << c.rule << " t=" << t;
      ASSERT_EQ(got.tm_mday, want.tm_mday) << c.rule << " t=" << t;
      ASSERT_EQ(got.tm_isdst, want.tm_isdst) << c.rule << " t=" << t;
      ASSERT_STREQ(got.tm_zone, c.names[got.tm_isdst]) << c.rule << " t=" << t;
    }
  }
}

// With daylight time two hours ahead ("XST5XDT3"), a change back to
// standard time is at 02:00 of that daylight time: an hour before New
// York's, while the changes to daylight time stay at New York's instants.
TEST_F(TzTest, PosixrulesChangesInDaylightTimeMoveByTheDaylightOffset) {
  kelo_timezone_set("XST5XDT3");
  std::vector<ZdumpLine> changes = zdump("America/New_York", 1970, 2038);
  int checked = 0;
  for (size_t i = 1; i < changes.size(); i += 2) {  // pairs: the second before, the change
    const ZdumpLine& at = changes[i];
    const bool to_dst = at.local.tm_isdst == 1;
    const int32_t change = to_dst ? at.t : at.t - 3600;
    for (int32_t d : {-2, -1, 0, 1}) {
      const int32_t t = change + d;
      const struct tm r = *kelo_localtime(&t);
      const bool dst = (d >= 0) == to_dst;
      ASSERT_EQ(r.tm_isdst, dst ? 1 : 0) << at.text << " d=" << d;
      ASSERT_EQ(r.tm_gmtoff, dst ? -10800 : -18000) << at.text << " d=" << d;
      ++checked;
    }
  }
  EXPECT_GT(checked, 400);
}

TEST_F(TzTest, RuleSyntaxLimits) {
  struct Case {
    const char* rule;
    bool valid;
    int32_t timezone;  // seconds west, when valid
  } cases[] = {
      {"EST5", true, 18000},
      {"EST-5", true, -18000},
      {"EST+5", true, 18000},
      {"EST167", true, 601200},
      {"EST168", false, 0},
      {"EST5:59:60", true, 21600},
      {"EST5:60", false, 0},
      {"EST5:59:61", false, 0},
      {"AB5", false, 0},
      {"EST", false, 0},
      {"EST5ED", false, 0},
      {"EST5EDT,J1,J365", true, 18000},
      {"EST5EDT,J0,J365", false, 0},
      {"EST5EDT,J1,J366", false, 0},
      {"EST5EDT,0,365", true, 18000},
      {"EST5EDT,0,366", false, 0},
      {"EST5EDT,M12.5.6,M1.1.0", true, 18000},
      {"EST5EDT,M13.1.0,M11.1.0", false, 0},
      {"EST5EDT,M0.1.0,M11.1.0", false, 0},
      {"EST5EDT,M3.6.0,M11.1.0", false, 0},
      {"EST5EDT,M3.0.0,M11.1.0", false, 0},
      {"EST5EDT,M3.2.7,M11.1.0", false, 0},
      {"EST5EDT,M3.2.0/167,M11.1.0", true, 18000},
      {"EST5EDT,M3.2.0/168,M11.1.0", false, 0},
      {"EST5EDT4;M3.2.0,M11.1.0", true, 18000},
      {"EST5EDT;M3.2.0,M11.1.0", false, 0},  // ";" ends a daylight offset only
      {"EST5EDT,M3.2.0", false, 0},
      {"EST5EDT,M3.2.0,M11.1.0x", false, 0},
      {"EST5EDT4x", false, 0},
      {"EST5EDT,M3.2.0/-1,M11.1.0", false, 0},
      {":EST5", false, 0},
  };
  for (const Case& c : cases) {
    kelo_tz::reset_for_test();
    kelo_timezone_set(c.rule);
    kelo_tzset();
    if (c.valid) {
      EXPECT_EQ(kelo_timezone, c.timezone) << c.rule;
      EXPECT_STREQ(kelo_tzname[0], "EST") << c.rule;
    } else {
      EXPECT_EQ(kelo_timezone, 0) << c.rule;
      EXPECT_STREQ(kelo_tzname[0], "GMT") << c.rule;
    }
  }
}

TEST_F(TzTest, RulesDefaultsAndYears) {
  // Daylight time one hour ahead, changing at 02:00 local time.
  kelo_timezone_set("EST5EDT,M3.2.0,M11.1.0");
  const int32_t change = 1741503600;  // 2025-03-09 07:00 UTC
  int32_t t = change - 1;
  EXPECT_EQ(kelo_localtime(&t)->tm_hour, 1);
  EXPECT_EQ(kelo_localtime(&t)->tm_isdst, 0);
  t = change;
  EXPECT_EQ(kelo_localtime(&t)->tm_hour, 3);
  EXPECT_EQ(kelo_localtime(&t)->tm_gmtoff, -14400);
  EXPECT_STREQ(kelo_tzname[1], "EDT");
  // Transitions are made for 1970 to 2037; before them it is standard time.
  EXPECT_EQ(kelo_tz::local_state()->timecnt, 136);
  t = -15768000;  // 1969-07-02
  EXPECT_EQ(kelo_localtime(&t)->tm_isdst, 0);
  t = INT32_MAX;
  EXPECT_STREQ(kelo_localtime(&t)->tm_zone, "EST");
  kelo_timezone_set("NZST-12NZDT,M9.5.0,M4.1.0/3");
  t = 0;
  EXPECT_STREQ(kelo_localtime(&t)->tm_zone, "NZST");
  t = INT32_MAX;
  EXPECT_STREQ(kelo_localtime(&t)->tm_zone, "NZDT");
  kelo_timezone_set("XST5XDT");
  EXPECT_STREQ(kelo_localtime(&t)->tm_zone, "XST");
}

}  // namespace
}  // namespace tztest
