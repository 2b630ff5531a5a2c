// kelo_mktime and kelo_timegm: normalisation, the 32-bit limits, gaps and
// repeated hours, the search messages, and independence of the current
// time that the search starts from (held against glibc's timegm/mktime).
#include <climits>
#include <random>

#include "tz_fixture.h"

namespace tztest {
namespace {

int32_t fixed_clock_value = 0;
int32_t fixed_clock() { return fixed_clock_value; }

struct tm make_tm(int year, int mon, int mday, int hour, int min, int sec, int isdst) {
  struct tm r = {};
  r.tm_year = year - 1900;
  r.tm_mon = mon - 1;
  r.tm_mday = mday;
  r.tm_hour = hour;
  r.tm_min = min;
  r.tm_sec = sec;
  r.tm_isdst = isdst;
  return r;
}

// Current times the search starts from: every month of a leap and a common
// year at the start, middle and end, and the ends of the 32-bit range.
std::vector<int32_t> clocks() {
  std::vector<int32_t> out = {INT32_MIN, INT32_MIN + 86400 * 40, INT32_MAX, INT32_MAX - 86400 * 40, 0};
  for (int year : {2024, 2025})
    for (int mon = 1; mon <= 12; ++mon)
      for (int day : {1, 15, 28})
        out.push_back(static_cast<int32_t>(days_from_civil(year, mon, day) * 86400 + 11 * 3600 + 17 * 60 + 5));
  return out;
}

TEST_F(TzTest, TimegmAgreesWithGlibcOnOutOfRangeFields) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> year(1902, 2037), mon(-30, 40), mday(-400, 400), hour(-100, 100), min(-5000, 5000),
      sec(-100000, 100000);
  GlibcZone utc("UTC0");
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    struct tm in = make_tm(year(rng), 1, 1, 0, 0, 0, 0);
    in.tm_mon = mon(rng);
    in.tm_mday = mday(rng);
    in.tm_hour = hour(rng);
    in.tm_min = min(rng);
    in.tm_sec = sec(rng);
    struct tm want = in;
    const time_t expected = timegm(&want);
    struct tm got = in;
    const int32_t t = kelo_timegm(&got);
    if (expected < INT32_MIN || expected > INT32_MAX) {
      EXPECT_EQ(t, -1);
      continue;
    }
    ++checked;
    ASSERT_EQ(t, expected) << asctime(&want);
    EXPECT_EQ(got.tm_year, want.tm_year);
    EXPECT_EQ(got.tm_mon, want.tm_mon);
    EXPECT_EQ(got.tm_mday, want.tm_mday);
    EXPECT_EQ(got.tm_hour, want.tm_hour);
    EXPECT_EQ(got.tm_min, want.tm_min);
    EXPECT_EQ(got.tm_sec, want.tm_sec);
    EXPECT_EQ(got.tm_wday, want.tm_wday);
    EXPECT_EQ(got.tm_yday, want.tm_yday);
  }
  EXPECT_GT(checked, 2500);
}

TEST_F(TzTest, TimegmLimitsOfTheThirtyTwoBitRange) {
  struct Case {
    struct tm record;
    int32_t want;
  } cases[] = {
      {make_tm(1970, 1, 1, 0, 0, 0, 0), 0},
      {make_tm(2038, 1, 19, 3, 14, 7, 0), INT32_MAX},
      {make_tm(2038, 1, 19, 3, 14, 8, 0), -1},
      {make_tm(1901, 12, 13, 20, 45, 52, 0), INT32_MIN},
      {make_tm(1901, 12, 13, 20, 45, 51, 0), -1},
      {make_tm(1969, 12, 31, 23, 59, 59, 0), -1},  // -1 is also the failure value
      {make_tm(2024, 15, 1, 12, 0, 0, 0), static_cast<int32_t>(days_from_civil(2025, 3, 1) * 86400 + 43200)},
      {make_tm(2024, 3, 0, 0, 0, 0, 1), static_cast<int32_t>(days_from_civil(2024, 2, 29) * 86400)},
  };
  for (Case& c : cases) {
    const int32_t got = kelo_timegm(&c.record);
    EXPECT_EQ(got, c.want) << asctime(&c.record);
    if (c.want != -1) {
      EXPECT_EQ(c.record.tm_isdst, 0);  // forced to UTC
    }
  }
  // A month field of 14 (months count from 0) is March of the next year.
  struct tm r = make_tm(2024, 1, 1, 12, 0, 0, 0);
  r.tm_mon = 14;
  ASSERT_NE(kelo_timegm(&r), -1);
  EXPECT_EQ(r.tm_year, 125);
  EXPECT_EQ(r.tm_mon, 2);
}

TEST_F(TzTest, ExtremeFieldsFailWithoutOverflow) {
  kelo_timezone_set("Europe/Amsterdam");
  const int extremes[] = {INT_MIN, INT_MIN + 1, -1, INT_MAX - 1, INT_MAX};
  for (int a : extremes)
    for (int field = 0; field < 6; ++field) {
      struct tm r = make_tm(2000, 6, 15, 12, 0, 0, -1);
      int* f[] = {&r.tm_year, &r.tm_mon, &r.tm_mday, &r.tm_hour, &r.tm_min, &r.tm_sec};
      *f[field] = a;
      struct tm u = r;
      // No undefined behaviour (the sanitizers watch); far-off values fail.
      const int32_t t = kelo_mktime(&r);
      const int32_t tu = kelo_timegm(&u);
      if ((a == INT_MIN || a == INT_MAX) && field <= 3) {
        EXPECT_EQ(tu, -1) << field << " " << a;
      }
      (void)t;
    }
}

TEST_F(TzTest, MktimeDoesNotDependOnTheCurrentTime) {
  for (const char* zone : {"Europe/Amsterdam", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"}) {
    kelo_tz::reset_for_test();
    kelo_timezone_set(zone);
    kelo_tz::set_clock_for_test(fixed_clock);
    GlibcZone glibc(std::string(":") + kSystemZoneDir + "/" + zone);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> any(INT32_MIN + 86400 * 2, INT32_MAX - 86400 * 2);
    std::vector<int32_t> times;
    for (int i = 0; i < 20; ++i) times.push_back(any(rng));
    for (int32_t clock : clocks()) {
      fixed_clock_value = clock;
      for (int32_t t : times) {
        const time_t tt = t;
        struct tm local;
        localtime_r(&tt, &local);
        struct tm r = local;
        EXPECT_EQ(kelo_mktime(&r), t) << zone << " clock " << clock << " " << asctime(&local);
        // With the other daylight flag, the wall-clock time is read in the
        // other kind of time, as glibc does.
        r = local;
        r.tm_isdst = !local.tm_isdst;
        struct tm w = r;
        const time_t want = mktime(&w);
        if (want >= INT32_MIN && want <= INT32_MAX && w.tm_isdst == !local.tm_isdst) {
          EXPECT_EQ(kelo_mktime(&r), want) << zone << " clock " << clock << " flipped " << asctime(&local);
        }
      }
    }
  }
}

// Moscow's standard offset went from +4 to +3 on 26 October 2014 without a
// change of daylight flag: a guess early in the month has the old offset.
TEST_F(TzTest, MktimeFindsTimesAfterAStandardOffsetChange) {
  copy_zone("Europe/Moscow");
  kelo_timezone_set("Europe/Moscow");
  kelo_tz::set_clock_for_test(fixed_clock);
  const int32_t want = static_cast<int32_t>(days_from_civil(2014, 10, 30) * 86400 + 9 * 3600);
  for (int32_t clock : clocks()) {
    fixed_clock_value = clock;
    for (int isdst : {-1, 0}) {
      struct tm r = make_tm(2014, 10, 30, 12, 0, 0, isdst);
      EXPECT_EQ(kelo_mktime(&r), want) << "clock " << clock << " isdst " << isdst;
      EXPECT_EQ(r.tm_hour, 12);
    }
    struct tm before = make_tm(2014, 10, 20, 12, 0, 0, 0);
    EXPECT_EQ(kelo_mktime(&before), want - 10 * 86400 - 3600) << "clock " << clock;
  }
  remove_zone("Europe/Moscow");
}

// Times in the same month as a change, on the other side of it from where
// the search's guess lands, with the daylight flag given or unknown.
TEST_F(TzTest, TimesNextToAChangeWhateverTheClock) {
  struct Case {
    const char* zone;
    struct tm local;
    int32_t want;
  } cases[] = {
      {"Europe/Amsterdam", make_tm(2025, 3, 31, 12, 0, 0, 1),
       static_cast<int32_t>(days_from_civil(2025, 3, 31) * 86400 + 10 * 3600)},
      {"Europe/Amsterdam", make_tm(2025, 3, 29, 12, 0, 0, 0),
       static_cast<int32_t>(days_from_civil(2025, 3, 29) * 86400 + 11 * 3600)},
      {"America/New_York", make_tm(2025, 11, 3, 12, 0, 0, 0),
       static_cast<int32_t>(days_from_civil(2025, 11, 3) * 86400 + 17 * 3600)},
      {"America/New_York", make_tm(2025, 11, 1, 12, 0, 0, 1),
       static_cast<int32_t>(days_from_civil(2025, 11, 1) * 86400 + 16 * 3600)},
      {"Australia/Lord_Howe", make_tm(2025, 10, 6, 12, 0, 0, 1),
       static_cast<int32_t>(days_from_civil(2025, 10, 6) * 86400 + 1 * 3600)},
  };
  for (const Case& c : cases) {
    kelo_tz::reset_for_test();
    kelo_timezone_set(c.zone);
    kelo_tz::set_clock_for_test(fixed_clock);
    for (int32_t clock : clocks()) {
      fixed_clock_value = clock;
      for (int isdst : {c.local.tm_isdst, -1}) {
        struct tm r = c.local;
        r.tm_isdst = isdst;
        EXPECT_EQ(kelo_mktime(&r), c.want) << c.zone << " " << asctime(&c.local) << "clock " << clock;
        EXPECT_EQ(r.tm_isdst, c.local.tm_isdst);
        EXPECT_EQ(r.tm_hour, 12);
      }
    }
  }
}

TEST_F(TzTest, GapsFailAndRepeatedHoursTakeTheFlag) {
  struct Case {
    const char* zone;
    struct tm gap;       // a wall-clock time that does not exist
    struct tm repeated;  // one that occurs twice
    int32_t first;       // the earlier of the two (daylight time)
  } cases[] = {
      {"Europe/Amsterdam", make_tm(2025, 3, 30, 2, 30, 0, -1), make_tm(2025, 10, 26, 2, 30, 0, 1),
       static_cast<int32_t>(days_from_civil(2025, 10, 26) * 86400 + 30 * 60)},
      {"America/New_York", make_tm(2025, 3, 9, 2, 30, 0, -1), make_tm(2025, 11, 2, 1, 30, 0, 1),
       static_cast<int32_t>(days_from_civil(2025, 11, 2) * 86400 + 5 * 3600 + 30 * 60)},
      {"Australia/Lord_Howe", make_tm(2025, 10, 5, 2, 15, 0, -1), make_tm(2025, 4, 6, 1, 45, 0, 1),
       static_cast<int32_t>(days_from_civil(2025, 4, 5) * 86400 + 14 * 3600 + 45 * 60)},
  };
  for (const Case& c : cases) {
    kelo_tz::reset_for_test();
    kelo_timezone_set(c.zone);
    kelo_tz::set_clock_for_test(fixed_clock);
    for (int32_t clock : clocks()) {
      fixed_clock_value = clock;
      struct tm r = c.gap;
      EXPECT_EQ(kelo_mktime(&r), -1) << c.zone << " clock " << clock;
      r = c.repeated;
      EXPECT_EQ(kelo_mktime(&r), c.first) << c.zone << " clock " << clock;
      r = c.repeated;
      r.tm_isdst = 0;
      const int32_t second = kelo_mktime(&r);
      EXPECT_GT(second, c.first) << c.zone << " clock " << clock;
      EXPECT_LE(second, c.first + 3600) << c.zone << " clock " << clock;
      EXPECT_EQ(r.tm_isdst, 0);
    }
  }
}

TEST_F(TzTest, YearsBeyondTheRangeFailWithAMessage) {
  kelo_timezone_set("Europe/Amsterdam");
  kelo_tz::set_clock_for_test(fixed_clock);
  fixed_clock_value = 1750000000;
  struct tm r = make_tm(2040, 6, 1, 12, 0, 0, -1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(kelo_mktime(&r), -1);
  r = make_tm(2040, 6, 1, 12, 0, 0, 0);
  EXPECT_EQ(kelo_timegm(&r), -1);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Log message called from \\general\\lib\\tz\\localtime: #"), std::string::npos) << log;
  EXPECT_NE(log.find("keyword: utc"), std::string::npos) << log;
  EXPECT_NE(log.find("Log_mesg: year...didn't change anymore, guess=2147483647 g="), std::string::npos) << log;
  // The record is left as it was.
  EXPECT_EQ(r.tm_year, 140);
  EXPECT_EQ(r.tm_hour, 12);
}

// A wall time in a daylight-saving gap with an explicit daylight flag is
// read in the kind of time the flag names, as glibc does (it was -1, since
// the retry shifted only the seconds and the search never carried them);
// each failing call writes at most one log record (it wrote about 24).
TEST_F(TzTest, GapTimesWithAnExplicitFlagAgreeWithGlibc) {
  copy_zone("America/St_Johns");
  copy_zone("Pacific/Chatham");
  struct tm st_johns = make_tm(2020, 3, 8, 2, 30, 0, 0);
  kelo_timezone_set("America/St_Johns");
  EXPECT_EQ(kelo_mktime(&st_johns), 1583647200);
  EXPECT_EQ(st_johns.tm_hour, 3);
  EXPECT_EQ(st_johns.tm_isdst, 1);

  struct Case {
    const char* zone;
    struct tm gap;
  } cases[] = {
      {"America/St_Johns", make_tm(2020, 3, 8, 2, 30, 0, 0)},
      {"America/St_Johns", make_tm(2020, 3, 8, 2, 59, 59, 0)},
      {"Europe/Amsterdam", make_tm(2025, 3, 30, 2, 0, 0, 0)},
      {"Europe/Amsterdam", make_tm(2025, 3, 30, 2, 30, 17, 0)},
      {"America/New_York", make_tm(2025, 3, 9, 2, 30, 0, 0)},
      {"Australia/Lord_Howe", make_tm(2025, 10, 5, 2, 15, 0, 0)},
      {"Pacific/Chatham", make_tm(2025, 9, 28, 3, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    for (int isdst : {0, 1}) {
      kelo_tz::reset_for_test();
      kelo_timezone_set(c.zone);
      GlibcZone glibc(std::string(":") + kSystemZoneDir + "/" + c.zone);
      struct tm want = c.gap;
      want.tm_isdst = isdst;
      const time_t expected = mktime(&want);
      struct tm got = c.gap;
      got.tm_isdst = isdst;
      ::testing::internal::CaptureStderr();
      const int32_t t = kelo_mktime(&got);
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(t, expected) << c.zone << " isdst " << isdst << " " << asctime(&c.gap);
      EXPECT_EQ(got.tm_hour, want.tm_hour) << c.zone;
      EXPECT_EQ(got.tm_min, want.tm_min) << c.zone;
      EXPECT_EQ(got.tm_sec, want.tm_sec) << c.zone;
      EXPECT_EQ(got.tm_isdst, want.tm_isdst) << c.zone;
      EXPECT_EQ(log, "") << c.zone;
    }
  }

  // A call that finds nothing logs once.
  kelo_tz::reset_for_test();
  kelo_timezone_set("Europe/Amsterdam");
  kelo_tz::set_clock_for_test(fixed_clock);
  fixed_clock_value = 1750000000;
  for (int isdst : {0, 1}) {
    struct tm r = make_tm(2040, 6, 1, 12, 0, 0, isdst);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kelo_mktime(&r), -1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t records = 0;
    for (size_t at = log.find("Log message called from"); at != std::string::npos;
         at = log.find("Log message called from", at + 1))
      ++records;
    EXPECT_EQ(records, 1u) << log;
  }
}

}  // namespace
}  // namespace tztest
