// The installed zone functions and their C-library fallback, and the source
// of the user's zone setting.
#include "general/lib/al_1/env/al_zone.h"

#include <climits>

namespace {

// The C library's functions on 32-bit times, with one static record like the
// time-zone library's.
struct tm c_record;

int32_t fit32(time_t t) { return t < INT32_MIN || t > INT32_MAX ? -1 : static_cast<int32_t>(t); }

struct tm* c_localtime(const int32_t* t) {
  time_t tt = *t;
  return localtime_r(&tt, &c_record);
}

struct tm* c_gmtime(const int32_t* t) {
  time_t tt = *t;
  return gmtime_r(&tt, &c_record);
}

int32_t c_mktime(struct tm* tm) {
  time_t t = mktime(tm);
  return t == static_cast<time_t>(-1) ? -1 : fit32(t);
}

int32_t c_timegm(struct tm* tm) {
  tm->tm_isdst = 0;
  time_t t = timegm(tm);
  return t == static_cast<time_t>(-1) ? -1 : fit32(t);
}

// The C library follows TZ only: a zone name has nothing to set.
void c_set_zone(const char*) {}

int32_t c_standard_offset_west() {
  tzset();
  return static_cast<int32_t>(timezone);
}

struct tm* c_log_localtime(const int32_t* t, struct tm* out) {
  time_t tt = *t;
  return localtime_r(&tt, out);
}

constexpr AlZoneFunctions kCLibrary = {
    .localtime = c_localtime,
    .gmtime = c_gmtime,
    .mktime = c_mktime,
    .timegm = c_timegm,
    .client_mode = nullptr,
    .set_zone = c_set_zone,
    .standard_offset_west = c_standard_offset_west,
    .log_localtime = c_log_localtime,
    .log_offset_west = c_standard_offset_west,
};

// Constant-initialised, so that a library installing its functions from a
// static initialiser cannot be overwritten by this module's own start-up.
constinit AlZoneFunctions zone = kCLibrary;
using ZoneSource = const char* (*)();
constinit ZoneSource user_zone_source = nullptr;

}  // namespace

void al_set_zone_functions(const AlZoneFunctions* functions) {
  zone = functions ? *functions : kCLibrary;
  if (zone.localtime == nullptr) zone.localtime = kCLibrary.localtime;
  if (zone.gmtime == nullptr) zone.gmtime = kCLibrary.gmtime;
  if (zone.mktime == nullptr) zone.mktime = kCLibrary.mktime;
  if (zone.timegm == nullptr) zone.timegm = kCLibrary.timegm;
  if (zone.set_zone == nullptr) zone.set_zone = kCLibrary.set_zone;
  if (zone.standard_offset_west == nullptr) zone.standard_offset_west = kCLibrary.standard_offset_west;
  if (zone.log_localtime == nullptr) zone.log_localtime = kCLibrary.log_localtime;
  if (zone.log_offset_west == nullptr) zone.log_offset_west = kCLibrary.log_offset_west;
}

const AlZoneFunctions& al_zone() { return zone; }

void al_set_user_zone_source(const char* (*source)()) { user_zone_source = source; }

const char* al_user_zone() { return user_zone_source ? user_zone_source() : nullptr; }
