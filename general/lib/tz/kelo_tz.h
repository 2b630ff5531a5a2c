// Time zones: local time and UTC with the zone rules of the installation
// (TZif zone files below $KSE/lib/zoneinfo, or POSIX TZ rule strings) rather
// than those of the operating system. Times are 32-bit seconds since
// 1 January 1970 UTC. Not reentrant: the zone, the calendar record and the
// asctime text are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Abbreviations of standard and daylight time of the installed zone (both
// "WILDABBR" until a zone is installed), the standard offset in seconds west
// of UTC, and 1 when the zone has daylight time.
extern char* kelo_tzname[2];
extern int32_t kelo_timezone;
extern int kelo_daylight;

// Sets the zone name (at most 50 characters are kept); it takes effect at the
// next kelo_tzset. A name is a zone file below $KSE/lib/zoneinfo, an absolute
// path, ":" and either of these, or a POSIX TZ rule string.
void kelo_timezone_set(const char* name);
// Installs the zone named by kelo_timezone_set; without a name the user's
// zone setting (al_user_zone), else the wall-clock zone (zone file
// "localtime"). A zone that cannot be loaded falls back to GMT.
void kelo_tzset();

// Calendar records of a time in the local zone and in UTC. Both return the
// same static record (null for a null time).
struct tm* kelo_localtime(const int32_t* time);
struct tm* kelo_gmtime(const int32_t* time);
// The time of a local (mktime) or UTC (timegm) calendar record, which is
// normalised; -1 when there is none in the 32-bit range.
int32_t kelo_mktime(struct tm* record);
int32_t kelo_timegm(struct tm* record);
// The zone of log stamps, the same in every program of an installation:
// its wall-clock zone (the zone file "localtime"; GMT without one), whatever
// zone kelo_timezone_set or the user's setting installed for dates. The
// calendar record of a time in it (into *record, which is returned; null
// for a null time), and its standard-time offset in seconds west of UTC.
struct tm* kelo_wall_localtime(const int32_t* time, struct tm* record);
int32_t kelo_wall_timezone();
// "Thu Jan  1 00:00:00 1970\n" of a time or of a record, in a static buffer.
char* kelo_ctime(const int32_t* time);
char* kelo_asctime(const struct tm* record);
// strftime with the texts of the "C" locale; a null format means "%c".
// The number of characters, or 0 when the buffer is too small.
size_t kelo_strftime(char* buffer, size_t size, const char* format, const struct tm* record);

// Installs the functions above as the base library's zone functions
// (al_zone.h), so that its dates and log records use the installation's zone.
// Done before main in every program that links this library; idempotent.
void kelo_tz_install();
