// Today's date, local time against UTC and packed UTC values, through the
// installed zone functions (al_zone.h).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_date.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\AL_GTDAT";

// Values that don't fit 32 bits become -1, the same mark the callers here take as a failed
// conversion.
int32_t fit32(time_t t) { return t < INT32_MIN || t > INT32_MAX ? -1 : static_cast<int32_t>(t); }

// The current time as a 32-bit value; a clock that cannot be read ends the
// program.
int32_t now32() {
  time_t t = time(nullptr);
  if (t == static_cast<time_t>(-1)) {
    log_mesg(kSource, __LINE__, "al_getdate", 0, "Fatal error getting current time (error %d)", errno);
    exit(1);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(t));
}

// Shifts the month in place, in the record the zone function returned, so tm_mon runs 1..12 while
// tm_year still counts from 1900. A null record ends the program, so callers needn't test the
// result.
struct tm* month_from_one(struct tm* tm) {
  if (tm == nullptr) {
    log_mesg(kSource, __LINE__, "al_getdate", 0, "Fatal error getting current time (error %d)", errno);
    exit(1);
  }
  tm->tm_mon += 1;
  return tm;
}

// Calendar record of a (day number, seconds) pair; false for an invalid day.
bool record_of(int32_t day, int32_t secs, struct tm* r) {
  int y, m, d;
  if (num_to_date(day, &y, &m, &d) != 0) return false;
  *r = {};
  r->tm_year = y - 1900;
  r->tm_mon = m - 1;
  r->tm_mday = d;
  // The seconds of the day are split into clock fields: 45296 gives 12:34:56.
  r->tm_hour = secs / 3600;
  r->tm_min = secs % 3600 / 60;
  r->tm_sec = secs % 60;
  // A negative flag leaves it to mktime to work out whether daylight saving time applies.
  r->tm_isdst = -1;
  return true;
}

// Takes a record with the usual zero-based month, not one from al_getdate. On a null record or an
// invalid date it returns false and leaves both outputs untouched.
bool pair_of(const struct tm* r, int32_t* day, int32_t* secs) {
  if (r == nullptr) return false;
  int32_t n = date_to_num(r->tm_year + 1900, r->tm_mon + 1, r->tm_mday);
  if (n < 0) return false;
  *day = n;
  *secs = r->tm_hour * 3600 + r->tm_min * 60 + r->tm_sec;
  return true;
}

}  // namespace

struct tm* al_getdate() {
  int32_t t = now32();
  return month_from_one(al_zone().localtime(&t));
}

struct tm* al_getdate_utc() {
  int32_t t = now32();
  return month_from_one(al_zone().gmtime(&t));
}

int32_t date_num() {
  struct tm* tm = al_getdate();
  // The month goes in without adding 1 because al_getdate has already made it 1-based.
  return date_to_num(tm->tm_year + 1900, tm->tm_mon, tm->tm_mday);
}

int32_t date_num_utc() {
  struct tm* tm = al_getdate_utc();
  return date_to_num(tm->tm_year + 1900, tm->tm_mon, tm->tm_mday);
}

// Returns 0, or 1 with the outputs unchanged when the day is invalid or a zone function fails.
int al_local_to_utc(int32_t* day, int32_t* secs, int32_t local_day, int32_t local_secs) {
  struct tm r;
  if (!record_of(local_day, local_secs, &r)) return 1;
  int32_t t = al_zone().mktime(&r);
  if (t == -1) return 1;
  return pair_of(al_zone().gmtime(&t), day, secs) ? 0 : 1;
}

int al_utc_to_local(int32_t* day, int32_t* secs, int32_t utc_day, int32_t utc_secs) {
  struct tm r;
  if (!record_of(utc_day, utc_secs, &r)) return 1;
  int32_t t;
  if (al_zone().client_mode != nullptr && al_zone().client_mode()) {
    // As the user-interface client the zone is the C library's: read the UTC
    // fields as local time and take the library's offset back off.
    tzset();
    // Besides the time, this call sets r.tm_isdst, which the offset correction below reads.
    time_t local = mktime(&r);
    if (local == static_cast<time_t>(-1)) return 1;
    // The library's timezone is seconds west of UTC, without daylight saving. One hour east it is
    // -3600: 12:00 read as local is the instant 11:00 UTC, and subtracting -3600 restores 12:00
    // UTC. In summer the offset becomes -7200.
    long offset = timezone;
    if (r.tm_isdst < 0) {
      log_mesg(kSource, __LINE__, "time", 0, "Daylight Saving Time unknown");
    } else if (r.tm_isdst > 0) {
      offset -= 3600;
    }
    t = fit32(local - offset);
  } else {
    t = al_zone().timegm(&r);
  }
  if (t == -1) return 1;
  return pair_of(al_zone().localtime(&t), day, secs) ? 0 : 1;
}

int al_pack_utc(int year, int month, int day, int hour, int minute, int second, int32_t* value) {
  // Seconds up to 61 leave room for leap seconds, and 2038 is admitted because signed 32-bit time
  // ends in January of that year.
  if (year < 1970 || year > 2038 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 61)
    return -1;
  struct tm r = {};
  r.tm_year = year - 1900;
  r.tm_mon = month - 1;
  r.tm_mday = day;
  r.tm_hour = hour;
  r.tm_min = minute;
  r.tm_sec = second;
  r.tm_isdst = 0;
  int32_t t = al_zone().timegm(&r);
  if (t == -1) return -1;
  if (value) *value = t;
  return 0;
}

// Each output pointer may be null to skip that field; negative values, before 1970, are refused.
int al_unpack_utc(int32_t value, int* year, int* month, int* day, int* hour, int* minute, int* second) {
  if (value < 0) return -1;
  struct tm* r = al_zone().gmtime(&value);
  if (r == nullptr) return -1;
  if (year) *year = r->tm_year + 1900;
  if (month) *month = r->tm_mon + 1;
  if (day) *day = r->tm_mday;
  if (hour) *hour = r->tm_hour;
  if (minute) *minute = r->tm_min;
  if (second) *second = r->tm_sec;
  return 0;
}
