// The time zone every date conversion and every log record of the base
// library goes through: one set of zone functions, installed by the time-zone
// library (general/lib/tz) when a program links it, else the C library's.
#pragma once

#include <cstdint>
#include <ctime>

// localtime and gmtime return one static record; mktime and timegm return
// -1 on failure. client_mode (may be null) tells that the process runs as the
// user-interface client, where local-to-UTC goes through the C library's
// mktime. set_zone names the zone to install next (a zone file, a POSIX rule
// or "" for the user's setting); standard_offset_west installs it and gives
// its standard-time offset in seconds west of UTC. log_localtime and
// log_offset_west are the zone of log stamps, one for every program of an
// installation whatever zone its dates are in: the calendar record of a time
// into *out (returned; null when there is none) and that zone's
// standard-time offset. A null member keeps the C library's function.
struct AlZoneFunctions {
  struct tm* (*localtime)(const int32_t* t);
  struct tm* (*gmtime)(const int32_t* t);
  int32_t (*mktime)(struct tm* tm);
  int32_t (*timegm)(struct tm* tm);
  int (*client_mode)();
  void (*set_zone)(const char* name);
  int32_t (*standard_offset_west)();
  struct tm* (*log_localtime)(const int32_t* t, struct tm* out);
  int32_t (*log_offset_west)();
};
// Installs zone functions; null restores the C library's (the process's TZ).
void al_set_zone_functions(const AlZoneFunctions* functions);
// The zone functions in force (every member set).
const AlZoneFunctions& al_zone();

// The user's zone setting, for the zone functions: the user environment
// registers where it comes from; null (the default source) means no setting.
void al_set_user_zone_source(const char* (*source)());
const char* al_user_zone();
