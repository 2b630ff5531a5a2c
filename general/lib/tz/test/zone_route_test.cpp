// The base library's dates and its log records take the installation's
// zones once this library is linked, not the host's TZ: with no zone named,
// a log line prefix and a date conversion of the same instant show the same
// UTC offset, the wall-clock zone's, which Python's zoneinfo confirms; a
// zone named for dates (the user's, a process's) leaves the log stamps in
// the wall-clock zone.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_zone.h"
#include "general/lib/al_1/num/al_date.h"
#include "tz_fixture.h"

namespace tztest {
namespace {

// Seconds east of UTC that Python's zoneinfo gives for each (zone, time).
std::vector<int> python_offsets(const std::vector<std::pair<std::string, int32_t>>& cases) {
  std::string list;
  for (const auto& [zone, t] : cases) list += "(\"" + zone + "\"," + std::to_string(t) + "),";
  std::string out = run("/usr/bin/python3 -c 'import datetime, zoneinfo\nfor z, t in [" + list +
                        "]: print(int(datetime.datetime.fromtimestamp(t, zoneinfo.ZoneInfo(z)).utcoffset()"
                        ".total_seconds()))'");
  std::vector<int> offsets;
  std::istringstream in(out);
  for (int v; in >> v;) offsets.push_back(v);
  return offsets;
}

class ZoneRoute : public TzTest {
 protected:
  void SetUp() override {
    TzTest::SetUp();
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "Pacific/Honolulu", 1);  // the host's zone: UTC-10, no daylight time
    tzset();
  }
  void TearDown() override {
    remove_zone("localtime");
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    al_zone().set_zone("");
    TzTest::TearDown();
  }
  bool had_tz_ = false;
  std::string saved_tz_;
};

// The log line prefix of the time *t: its local time as seconds east of UTC
// and its offset field as seconds west (false when the second turned while
// it was taken, or the prefix has not its form).
bool log_offset_at(int32_t* t, int* east, int* field_west) {
  char prefix[128];
  *t = static_cast<int32_t>(std::time(nullptr));
  log_line_prefix(prefix, sizeof prefix, 'I');
  if (static_cast<int32_t>(std::time(nullptr)) != *t) return false;
  int y, mo, d, h, mi, s, oh, om;
  char sign;
  if (std::sscanf(prefix, "%4d-%2d-%2d[%2d:%2d:%2d(UTC%c%2d:%2d)]", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om) != 9)
    return false;
  *east = static_cast<int>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                           h * 3600 + mi * 60 + s - *t);
  *field_west = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  return true;
}

TEST_F(ZoneRoute, LogRecordAndDateAgreeOnTheInstallationZone) {
  std::vector<std::pair<std::string, int32_t>> instants;
  std::vector<int> date_offsets;
  for (const char* zone : {"Asia/Kolkata", "Australia/Lord_Howe", "America/New_York", "Europe/Amsterdam"}) {
    SCOPED_TRACE(zone);
    // The installation's wall-clock zone, and no zone named for dates.
    copy_zone(zone, "localtime");
    kelo_tz::reset_for_test();
    al_zone().set_zone("");

    // The log line prefix of one instant (taken again when the second turned).
    int32_t t = 0;
    int log_east = 0, field_west = 0;
    bool taken = false;
    for (int tries = 0; tries < 5 && !taken; ++tries) taken = log_offset_at(&t, &log_east, &field_west);
    ASSERT_TRUE(taken);

    // The date code's conversion of the same instant.
    int32_t day, secs;
    ASSERT_EQ(al_utc_to_local(&day, &secs, AL_DAYNR_1970 + t / 86400, t % 86400), 0);
    const int date_east = (day - AL_DAYNR_1970) * 86400 + secs - t;

    EXPECT_EQ(log_east, date_east);
    instants.emplace_back(zone, t);
    date_offsets.push_back(date_east);
    EXPECT_NE(date_east, -36000) << "the host's zone answered";

    // The offset field of the prefix is the zone's standard offset, seconds
    // west of UTC, printed with its sign.
    EXPECT_EQ(field_west, log_timezone_west());
    EXPECT_EQ(field_west, kelo_timezone);
  }
  // Python's zoneinfo agrees on every offset.
  EXPECT_EQ(python_offsets(instants), date_offsets);
}

// The zone a program names for its dates (the user's setting, a process's
// zone) moves the dates, never the log stamps: every program of the
// installation stamps its records in its wall-clock zone.
TEST_F(ZoneRoute, LogStampsStayInTheWallClockZoneWhateverZoneDatesUse) {
  copy_zone("America/New_York", "localtime");
  kelo_tz::reset_for_test();
  for (const char* dates : {"Asia/Kolkata", "Europe/Amsterdam", ""}) {
    SCOPED_TRACE(dates);
    al_zone().set_zone(dates);
    int32_t t = 0;
    int log_east = 0, field_west = 0;
    bool taken = false;
    for (int tries = 0; tries < 5 && !taken; ++tries) taken = log_offset_at(&t, &log_east, &field_west);
    ASSERT_TRUE(taken);
    EXPECT_EQ(field_west, 5 * 3600);  // New York's standard time, whatever the season
    EXPECT_EQ(log_timezone_west(), 5 * 3600);
    EXPECT_EQ(std::vector<int>{log_east}, python_offsets({{"America/New_York", t}}));
    int32_t day, secs;
    ASSERT_EQ(al_utc_to_local(&day, &secs, AL_DAYNR_1970 + t / 86400, t % 86400), 0);
    const int date_east = (day - AL_DAYNR_1970) * 86400 + secs - t;
    EXPECT_EQ(std::vector<int>{date_east}, python_offsets({{dates[0] != '\0' ? dates : "America/New_York", t}}));
  }
}

// Local time to UTC goes through the installation's zone as well.
TEST_F(ZoneRoute, LocalToUtcUsesTheInstallationZone) {
  al_zone().set_zone("Asia/Kolkata");
  int32_t day, secs;
  ASSERT_EQ(al_local_to_utc(&day, &secs, date_to_num(2024, 3, 1), 5 * 3600 + 1800), 0);
  EXPECT_EQ(day, date_to_num(2024, 3, 1));
  EXPECT_EQ(secs, 0);
}

}  // namespace
}  // namespace tztest
