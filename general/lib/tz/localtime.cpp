// The installed zone: the zone name set by the program, installing it
// (zone file, POSIX rule string or GMT), and converting times to calendar
// records in the local zone and in UTC, leap seconds included.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_zone.h"
#include "general/lib/hal/hal.h"
#include "general/lib/tz/kelo_tz.h"
#include "general/lib/tz/tz_int.h"

// Set by the user-interface client that links the base library; weak so
// that the time zones work, outside that client mode, without it.
int BaseIsKW() __attribute__((weak));

namespace {

using kelo_tz::isleap;
using kelo_tz::kMonLengths;
using kelo_tz::State;

const char kSource[] = "\\general\\lib\\tz\\localtime";
const char kKeyword[] = "utc";

char wildabbr[] = "WILDABBR";

State lclmem;
State gmtmem;
// -1 after the wall-clock zone was loaded, 1 after a named zone whose name
// fitted lcl_tzname, 0 otherwise.
int lcl_is_set = 0;
char lcl_tzname[kelo_tz::kZoneNameMax + 1];
bool gmt_is_set = false;
// The name set by kelo_timezone_set.
char zone_name[kelo_tz::kZoneNameMax + 1];
int client_mode_override = -1;
int32_t (*test_clock)() = nullptr;

// The record of kelo_localtime and kelo_gmtime.
struct tm tm_result;

const int kYearLengths[2] = {365, 366};
constexpr int kEpochWday = 4;  // 1 January 1970 was a Thursday

int64_t leaps_thru_end_of(int64_t y) { return y / 4 - y / 100 + y / 400; }

int32_t negate(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// The standard-time offset of a zone, seconds west of UTC: the last
// standard-time type's (the first type's when it has none).
int32_t standard_west(const State* sp) {
  int32_t west = 0;
  for (int i = 0; i < sp->typecnt; ++i)
    if (i == 0 || !sp->ttis[i].isdst) west = negate(sp->ttis[i].gmtoff);
  return west;
}

void settzname() {
  const State* sp = &lclmem;
  kelo_tzname[0] = wildabbr;
  kelo_tzname[1] = wildabbr;
  kelo_daylight = 0;
  for (int i = 0; i < sp->typecnt; ++i) {
    const kelo_tz::TtInfo& tt = sp->ttis[i];
    kelo_tzname[tt.isdst] = &lclmem.chars[tt.abbrind];
    if (tt.isdst) kelo_daylight = 1;
  }
  kelo_timezone = standard_west(sp);
  // The abbreviations in force last win.
  for (int i = 0; i < sp->timecnt; ++i) {
    const kelo_tz::TtInfo& tt = sp->ttis[sp->types[i]];
    kelo_tzname[tt.isdst] = &lclmem.chars[tt.abbrind];
  }
}

// Zones that fell back to GMT and were reported: each once per process.
std::set<std::string> reported_zones;

// A zone that could not be installed runs in GMT; one log record names the
// zone file that was missing or unusable, so that the installation can be
// put right. Called once the GMT state is in place (the log record's time
// stamp converts a time itself).
void report_gmt_instead_of(const char* name) {
  if (!reported_zones.insert(name).second) return;
  const std::string path = kelo_tz::zone_path(name);
  if (path.empty())
    log_mesg(kSource, __LINE__, kKeyword, 0,
             "Time zone '%s': no installation root to find its zone file in, GMT is used", name);
  else
    log_mesg(kSource, __LINE__, kKeyword, 0, "Time zone '%s': zone file '%s' missing or unusable, GMT is used", name,
             path.c_str());
}

// The wall-clock zone: the zone file "localtime", else GMT; loaded once.
void tzsetwall() {
  if (lcl_is_set < 0) return;
  lcl_is_set = -1;
  const bool missing = kelo_tz::load("localtime", &lclmem) != 0;
  if (missing) kelo_tz::gmt_load(&lclmem);
  settzname();
  if (missing) report_gmt_instead_of("localtime");
}

// The zone of log stamps: the installation's wall-clock zone (its zone file
// "localtime"), kept apart from the zone that dates are converted in, so
// that every program of an installation stamps its records alike whatever
// zone its user or its processes run in. Loaded again when the installation
// root names another file; GMT without one. A missing file is not reported
// here: the record it would go into is being stamped.
State wallmem;
std::string wall_path;
bool wall_loaded = false;

const State* wall_state() {
  std::string path = kelo_tz::zone_path("localtime");
  if (!wall_loaded || path != wall_path) {
    wall_loaded = true;
    wall_path = std::move(path);
    if (kelo_tz::load("localtime", &wallmem) != 0) kelo_tz::gmt_load(&wallmem);
  }
  return &wallmem;
}

// Index of the local-time type in force at t.
int type_at(const State* sp, int32_t t) {
  if (sp->timecnt == 0 || t < sp->ats[0]) {
    // Before the first transition: the first standard-time type.
    int i = 0;
    while (sp->ttis[i].isdst)
      if (++i >= sp->typecnt) {
        i = 0;
        break;
      }
    return i;
  }
  int last;  // the last transition at or before t
  if (sp->ascending) {
    last = static_cast<int>(std::upper_bound(sp->ats, sp->ats + sp->timecnt, t) - sp->ats) - 1;
  } else {
    int i = 1;
    while (i < sp->timecnt && t >= sp->ats[i]) ++i;
    last = i - 1;
  }
  return sp->types[last];
}

}  // namespace

char* kelo_tzname[2] = {wildabbr, wildabbr};
int32_t kelo_timezone = 0;
int kelo_daylight = 0;

void kelo_timezone_set(const char* name) {
  if (name == nullptr) name = "";
  std::size_t n = std::strlen(name);
  if (n > static_cast<std::size_t>(kelo_tz::kZoneNameMax)) n = kelo_tz::kZoneNameMax;
  std::memcpy(zone_name, name, n);
  zone_name[n] = '\0';
}

void kelo_tzset() {
  if (kelo_tz::client_mode()) {
    ::tzset();
    return;
  }
  if (zone_name[0] == '\0') {
    const char* user = al_user_zone();
    if (user == nullptr || user[0] == '\0') {
      tzsetwall();
      return;
    }
    kelo_timezone_set(user);
  }
  const char* name = zone_name;
  if (lcl_is_set > 0 && std::strcmp(lcl_tzname, name) == 0) return;
  lcl_is_set = std::strlen(name) < sizeof lcl_tzname;
  if (lcl_is_set) std::strcpy(lcl_tzname, name);
  const bool missing = kelo_tz::load(name, &lclmem) != 0 &&
                       (name[0] == ':' || kelo_tz::parse_posix(name, &lclmem, false) != 0);
  if (missing) kelo_tz::gmt_load(&lclmem);
  settzname();
  if (missing) report_gmt_instead_of(name);
}

struct tm* kelo_localtime(const int32_t* time) {
  if (time == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (kelo_tz::client_mode()) {
    const time_t t = *time;
    return ::localtime(&t);
  }
  kelo_tzset();
  kelo_tz::localsub(*time, 0, &tm_result);
  return &tm_result;
}

struct tm* kelo_gmtime(const int32_t* time) {
  if (time == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (kelo_tz::client_mode()) {
    const time_t t = *time;
    return ::gmtime(&t);
  }
  kelo_tz::gmtsub(*time, 0, &tm_result);
  return &tm_result;
}

struct tm* kelo_wall_localtime(const int32_t* time, struct tm* record) {
  if (time == nullptr || record == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (kelo_tz::client_mode()) {
    const time_t t = *time;
    return ::localtime_r(&t, record);
  }
  const State* sp = wall_state();
  const kelo_tz::TtInfo* tt = &sp->ttis[type_at(sp, *time)];
  kelo_tz::timesub(*time, tt->gmtoff, sp, record);
  record->tm_isdst = tt->isdst;
  record->tm_zone = &sp->chars[tt->abbrind];
  return record;
}

int32_t kelo_wall_timezone() {
  if (kelo_tz::client_mode()) {
    ::tzset();
    return static_cast<int32_t>(::timezone);
  }
  return standard_west(wall_state());
}

char* kelo_ctime(const int32_t* time) {
  struct tm* record = kelo_localtime(time);
  return record ? kelo_asctime(record) : nullptr;
}

namespace kelo_tz {

void timesub(int32_t t, int32_t offset, const State* sp, struct tm* tmp) {
  // Leap-second correction in force at t; "hit" counts the inserted
  // seconds that t is (shown as :60, :61).
  int32_t corr = 0;
  int hit = 0;
  int i = sp == nullptr ? 0 : sp->leapcnt;
  while (--i >= 0) {
    const LsInfo* lp = &sp->lsis[i];
    if (t >= lp->trans) {
      if (t == lp->trans) {
        hit = i == 0 ? lp->corr > 0 : lp->corr > sp->lsis[i - 1].corr;
        if (hit)
          while (i > 0 && static_cast<int64_t>(sp->lsis[i].trans) == static_cast<int64_t>(sp->lsis[i - 1].trans) + 1 &&
                 static_cast<int64_t>(sp->lsis[i].corr) == static_cast<int64_t>(sp->lsis[i - 1].corr) + 1) {
            ++hit;
            --i;
          }
      }
      corr = lp->corr;
      break;
    }
  }
  // Seconds of the local day, floored; 64-bit so that no offset overflows.
  const int64_t local = static_cast<int64_t>(t) + offset - corr;
  int64_t days = local / kSecsPerDay;
  int64_t rem = local % kSecsPerDay;
  if (rem < 0) {
    rem += kSecsPerDay;
    --days;
  }
  tmp->tm_hour = static_cast<int>(rem / 3600);
  rem %= 3600;
  tmp->tm_min = static_cast<int>(rem / 60);
  tmp->tm_sec = static_cast<int>(rem % 60) + hit;
  int64_t wday = (kEpochWday + days) % 7;
  if (wday < 0) wday += 7;
  tmp->tm_wday = static_cast<int>(wday);
  int64_t y = kEpochYear;
  int yleap;
  while (days < 0 || days >= kYearLengths[yleap = isleap(y)]) {
    int64_t newy = y + days / 365;
    if (days < 0) --newy;
    days -= (newy - y) * 365 + leaps_thru_end_of(newy - 1) - leaps_thru_end_of(y - 1);
    y = newy;
  }
  tmp->tm_year = static_cast<int>(y - kYearBase);
  tmp->tm_yday = static_cast<int>(days);
  const int* ip = kMonLengths[yleap];
  for (tmp->tm_mon = 0; days >= ip[tmp->tm_mon]; ++tmp->tm_mon) days -= ip[tmp->tm_mon];
  tmp->tm_mday = static_cast<int>(days + 1);
  tmp->tm_isdst = 0;
  tmp->tm_gmtoff = offset;
}

void localsub(int32_t t, int32_t /*offset*/, struct tm* tmp) {
  const State* sp = &lclmem;
  const TtInfo* tt = &sp->ttis[type_at(sp, t)];
  timesub(t, tt->gmtoff, sp, tmp);
  tmp->tm_isdst = tt->isdst;
  kelo_tzname[tmp->tm_isdst] = &lclmem.chars[tt->abbrind];
  tmp->tm_zone = &lclmem.chars[tt->abbrind];
}

void gmtsub(int32_t t, int32_t offset, struct tm* tmp) {
  const State* sp = gmt_state();
  timesub(t, offset, sp, tmp);
  tmp->tm_zone = offset != 0 ? wildabbr : gmtmem.chars;
}

const State* local_state() { return &lclmem; }

const State* gmt_state() {
  if (!gmt_is_set) {
    gmt_is_set = true;
    gmt_load(&gmtmem);
  }
  return &gmtmem;
}

bool client_mode() {
  if (client_mode_override >= 0) return client_mode_override != 0;
  return BaseIsKW != nullptr && BaseIsKW() != 0;
}

int32_t now() {
  if (test_clock != nullptr) return test_clock();
  HalClock clock;
  if (HAL_getclock(&clock) != 0) return 0;
  return clock.seconds;
}

void record_text(const struct tm* record, char* buffer, size_t size) {
  static const char kWday[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMon[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* wn = record->tm_wday < 0 || record->tm_wday >= 7 ? "???" : kWday[record->tm_wday];
  const char* mn = record->tm_mon < 0 || record->tm_mon >= 12 ? "???" : kMon[record->tm_mon];
  std::snprintf(buffer, size, "%.3s %.3s%3d %02d:%02d:%02d %lld", wn, mn, record->tm_mday, record->tm_hour,
                record->tm_min, record->tm_sec, static_cast<long long>(kYearBase) + record->tm_year);
}

void reset_for_test() {
  reset_file_cache_for_test();
  lcl_is_set = 0;
  lcl_tzname[0] = '\0';
  gmt_is_set = false;
  zone_name[0] = '\0';
  al_set_user_zone_source(nullptr);
  client_mode_override = -1;
  test_clock = nullptr;
  lclmem = State{};
  gmtmem = State{};
  wallmem = State{};
  wall_path.clear();
  wall_loaded = false;
  kelo_tzname[0] = wildabbr;
  kelo_tzname[1] = wildabbr;
  kelo_timezone = 0;
  kelo_daylight = 0;
  reported_zones.clear();
}

void set_client_mode_for_test(int mode) { client_mode_override = mode; }
void set_clock_for_test(int32_t (*clock)()) { test_clock = clock; }

}  // namespace kelo_tz
