// The time of a calendar record (kelo_mktime local, kelo_timegm UTC): the
// record is normalised, then found by a search from the current time in steps
// of years and months, corrected for changes between standard and daylight time.
#include <climits>
#include <cstdarg>
#include <cstdio>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/tz/kelo_tz.h"
#include "general/lib/tz/tz_int.h"

namespace kelo_tz {
namespace {

const char kSource[] = "\\general\\lib\\tz\\localtime";
const char kKeyword[] = "utc";

constexpr int kMaxSteps = 500;           // adjustments per search loop
constexpr int32_t kYearStep = 31536000;  // 365 days
constexpr int32_t kMonthStep = 2419200;  // 28 days
constexpr int kSecsPerMin = 60;
constexpr int kMinsPerHour = 60;
constexpr int kHoursPerDay = 24;
constexpr int kMonsPerYear = 12;
constexpr int kDaysPerLYear = 366;
constexpr int kDaysPer400Years = 146097;

int year_length(int y) { return isleap(y) ? 366 : 365; }

// *number += delta; true on overflow (the number is then unchanged).
bool increment_overflow(int* number, int delta) {
  int sum;
  if (__builtin_add_overflow(*number, delta, &sum)) return true;
  *number = sum;
  return false;
}

// Carries whole multiples of base from *units into *tens (floor division).
bool normalize_overflow(int* tens, int* units, int base) {
  const int tensdelta = *units >= 0 ? *units / base : -1 - (-1 - *units) / base;
  *units = static_cast<int>(*units - static_cast<int64_t>(tensdelta) * base);
  return increment_overflow(tens, tensdelta);
}

int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Year, month, day, hour, minute, second: 0 when all agree.
int tmcomp(const struct tm& a, const struct tm& b) {
  if (a.tm_year != b.tm_year) return a.tm_year < b.tm_year ? -1 : 1;
  if (a.tm_mon != b.tm_mon) return a.tm_mon < b.tm_mon ? -1 : 1;
  if (a.tm_mday != b.tm_mday) return a.tm_mday < b.tm_mday ? -1 : 1;
  if (a.tm_hour != b.tm_hour) return a.tm_hour < b.tm_hour ? -1 : 1;
  if (a.tm_min != b.tm_min) return a.tm_min < b.tm_min ? -1 : 1;
  if (a.tm_sec != b.tm_sec) return a.tm_sec < b.tm_sec ? -1 : 1;
  return 0;
}

bool same_record(const struct tm& a, const struct tm& b) {
  return tmcomp(a, b) == 0 && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

// Seconds from 1970-01-01 00:00 to the (normalised) wall-clock fields.
int64_t field_seconds(const struct tm& r) {
  int64_t y = static_cast<int64_t>(r.tm_year) + kYearBase;
  const int64_t m = r.tm_mon + 1;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + r.tm_mday - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * kDaysPer400Years + doe - 719468;
  return ((days * kHoursPerDay + r.tm_hour) * kMinsPerHour + r.tm_min) * kSecsPerMin + r.tm_sec;
}

// One more step by the wall-clock difference still left between the
// conversion of t and the target: finds the time when the offset in force
// differs from the guess's without a change of daylight flag (a zone whose
// standard offset changed in the target month). True when it matches.
bool correct_once(int32_t* t, const struct tm& mytm, const struct tm& yourtm, bool anytype, ConvertFn funcp,
                  int32_t offset) {
  const int64_t candidate = *t + (field_seconds(yourtm) - field_seconds(mytm));
  if (candidate < INT32_MIN || candidate > INT32_MAX) return false;
  struct tm r;
  funcp(static_cast<int32_t>(candidate), offset, &r);
  if (tmcomp(r, yourtm) != 0) return false;
  if (!anytype && yourtm.tm_isdst >= 0 && r.tm_isdst != yourtm.tm_isdst) return false;
  *t = static_cast<int32_t>(candidate);
  return true;
}

// A call tries several searches (each daylight-flag pair, seconds carried
// or not) before it gives up: the first failure of a call is held here and
// written only when the call fails as a whole, so that a call writes at
// most one log record.
struct HeldFailure {
  bool held = false;
  int line = 0;
  char text[256] = {};
};
HeldFailure held_failure;

[[gnu::format(printf, 2, 3)]] void note_failure(int line, const char* format, ...) {
  if (held_failure.held) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(held_failure.text, sizeof held_failure.text, format, args);
  va_end(args);
  held_failure.line = line;
  held_failure.held = true;
}

void log_guess(int line, const char* format, int32_t guess, const struct tm& g) {
  char text[64];
  record_text(&g, text, sizeof text);
  note_failure(line, format, guess, text);
}

void log_target(int line, const char* format, const struct tm& target) {
  char text[64];
  record_text(&target, text, sizeof text);
  note_failure(line, format, text);
}

// Normalises a record in place: minutes into hours, hours into days, months
// into years, the day into its month (the seconds stay). False on overflow.
bool normalize(struct tm* yourtm) {
  if (normalize_overflow(&yourtm->tm_hour, &yourtm->tm_min, kMinsPerHour)) return false;
  if (normalize_overflow(&yourtm->tm_mday, &yourtm->tm_hour, kHoursPerDay)) return false;
  if (normalize_overflow(&yourtm->tm_year, &yourtm->tm_mon, kMonsPerYear)) return false;
  if (increment_overflow(&yourtm->tm_year, kYearBase)) return false;
  // Whole 400-year cycles first, so that an extreme day count costs no time.
  while (yourtm->tm_mday <= -kDaysPer400Years) {
    if (increment_overflow(&yourtm->tm_year, -400)) return false;
    yourtm->tm_mday += kDaysPer400Years;
  }
  while (yourtm->tm_mday <= 0) {
    if (increment_overflow(&yourtm->tm_year, -1)) return false;
    yourtm->tm_mday += year_length(yourtm->tm_year + (1 < yourtm->tm_mon));
  }
  while (yourtm->tm_mday > kDaysPer400Years) {
    if (increment_overflow(&yourtm->tm_year, 400)) return false;
    yourtm->tm_mday -= kDaysPer400Years;
  }
  while (yourtm->tm_mday > kDaysPerLYear) {
    yourtm->tm_mday -= year_length(yourtm->tm_year + (1 < yourtm->tm_mon));
    if (increment_overflow(&yourtm->tm_year, 1)) return false;
  }
  for (;;) {
    const int i = kMonLengths[isleap(yourtm->tm_year)][yourtm->tm_mon];
    if (yourtm->tm_mday <= i) break;
    yourtm->tm_mday -= i;
    if (++yourtm->tm_mon >= kMonsPerYear) {
      yourtm->tm_mon = 0;
      if (increment_overflow(&yourtm->tm_year, 1)) return false;
    }
  }
  return !increment_overflow(&yourtm->tm_year, -kYearBase);
}

// The guess: from the current time, steps of 365 days until the year is
// the target's, then of 28 days until the month is; a guess that leaves the
// 32-bit range is held at its end. Returns false (after logging) when a step
// changes nothing or too many steps are needed.
bool find_guess(const struct tm& yourtm, ConvertFn funcp, int32_t offset, int32_t* guess_out, struct tm* g) {
  int32_t guess = now();
  funcp(guess, offset, g);
  bool adjusted = false;
  for (int steps = 0; g->tm_year != yourtm.tm_year; ++steps) {
    if (steps >= kMaxSteps) {
      log_target(__LINE__, "Bad or out-of-range,tmp=%s", yourtm);
      return false;
    }
    guess = clamp32(static_cast<int64_t>(guess) + (static_cast<int64_t>(yourtm.tm_year) - g->tm_year) * kYearStep);
    const struct tm previous = *g;
    funcp(guess, offset, g);
    if (same_record(previous, *g)) {
      log_guess(__LINE__, "year...didn't change anymore, guess=%d g=%s\n", guess, *g);
      return false;
    }
    adjusted = true;
  }
  for (int steps = 0; g->tm_mon != yourtm.tm_mon; ++steps) {
    if (steps >= kMaxSteps) {
      log_target(__LINE__, "Bad or out-of-range, tmp=%s", yourtm);
      return false;
    }
    guess = clamp32(static_cast<int64_t>(guess) + (static_cast<int64_t>(yourtm.tm_mon) - g->tm_mon) * kMonthStep);
    const struct tm previous = *g;
    funcp(guess, offset, g);
    if (same_record(previous, *g)) {
      log_guess(__LINE__, "month..Didn't change anything, guess=%d g=%s\n", guess, *g);
      return false;
    }
    adjusted = true;
  }
  if (!adjusted) funcp(guess, offset, g);
  *guess_out = guess;
  return true;
}

// Adds the seconds kept out of the search and converts into the caller's record.
int32_t finish(struct tm* tmp, int32_t t, int saved_seconds, ConvertFn funcp, int32_t offset, bool* okay) {
  const int64_t result = static_cast<int64_t>(t) + saved_seconds;
  if (result < INT32_MIN || result > INT32_MAX) return -1;
  t = static_cast<int32_t>(result);
  funcp(t, offset, tmp);
  *okay = true;
  return t;
}

// The search for one record; *okay tells whether a time was found. With
// norm_secs, seconds outside 0..59 are first carried into the minutes.
int32_t time2sub(struct tm* tmp, ConvertFn funcp, int32_t offset, bool* okay, bool norm_secs) {
  *okay = false;
  struct tm yourtm = *tmp;
  if (norm_secs && normalize_overflow(&yourtm.tm_min, &yourtm.tm_sec, kSecsPerMin)) return -1;
  if (!normalize(&yourtm)) return -1;
  // Seconds outside 0..59 are kept out of the search and added back at the
  // end: the search then runs at second 59 before 1970 (so as not to step
  // below the smallest time), at second 0 otherwise. Seconds within the
  // minute take part, or a time in the first minute after a change that is
  // not on a whole minute (zones with seconds in their offsets) is missed.
  int saved_seconds;
  if (yourtm.tm_sec >= 0 && yourtm.tm_sec < kSecsPerMin) {
    saved_seconds = 0;
  } else if (yourtm.tm_year + kYearBase < kEpochYear) {
    if (increment_overflow(&yourtm.tm_sec, 1 - kSecsPerMin)) return -1;
    saved_seconds = yourtm.tm_sec;
    yourtm.tm_sec = kSecsPerMin - 1;
  } else {
    saved_seconds = yourtm.tm_sec;
    yourtm.tm_sec = 0;
  }

  int32_t guess;
  struct tm g;
  if (!find_guess(yourtm, funcp, offset, &guess, &g)) return -1;
  // Whether the guess lies in the other kind of time than the target asks.
  const bool dst_differs = yourtm.tm_isdst >= 0 && g.tm_isdst != yourtm.tm_isdst;
  const int64_t delta =
      ((((static_cast<int64_t>(yourtm.tm_mday) - g.tm_mday) * kHoursPerDay + (yourtm.tm_hour - g.tm_hour)) *
            kMinsPerHour +
        (yourtm.tm_min - g.tm_min)) *
           kSecsPerMin +
       (yourtm.tm_sec - g.tm_sec));
  const int64_t t64 = guess + delta;
  if (t64 < INT32_MIN || t64 > INT32_MAX) return -1;
  int32_t t = static_cast<int32_t>(t64);

  struct tm mytm;
  funcp(t, offset, &mytm);
  bool anytype = false;
  const bool differ = tmcomp(mytm, yourtm) != 0;
  if (differ) {
    if (yourtm.tm_isdst < 0) {
      yourtm.tm_isdst = !mytm.tm_isdst;
      anytype = true;
    } else if (!dst_differs) {
      if (correct_once(&t, mytm, yourtm, false, funcp, offset))
        return finish(tmp, t, saved_seconds, funcp, offset, okay);
      char text[64];
      record_text(&yourtm, text, sizeof text);
      note_failure(__LINE__, "successive algorithm failed, offset=%d, t=%d, yourtm=%s", offset, t, text);
      return -1;
    }
  }
  if (yourtm.tm_isdst >= 0 && (differ || mytm.tm_isdst != yourtm.tm_isdst)) {
    // The guess's offset was that of the other kind of time: try the
    // difference of every standard/daylight pair of types.
    const State* sp = funcp == localsub ? local_state() : gmt_state();
    bool found = false;
    for (int i = sp->typecnt - 1; i >= 0 && !found; --i) {
      for (int j = sp->typecnt - 1; j >= 0; --j) {
        if (sp->ttis[j].isdst == sp->ttis[i].isdst) continue;
        const int64_t candidate = static_cast<int64_t>(t) + sp->ttis[j].gmtoff - sp->ttis[i].gmtoff;
        if (candidate < INT32_MIN || candidate > INT32_MAX) continue;
        funcp(static_cast<int32_t>(candidate), offset, &mytm);
        if (tmcomp(mytm, yourtm) != 0) continue;
        if (!anytype && mytm.tm_isdst != yourtm.tm_isdst) continue;
        t = static_cast<int32_t>(candidate);
        found = true;
        break;
      }
    }
    if (!found) {
      // The pair search overwrote mytm: convert t again.
      funcp(t, offset, &mytm);
      if (!correct_once(&t, mytm, yourtm, anytype, funcp, offset)) return -1;
    }
  }
  return finish(tmp, t, saved_seconds, funcp, offset, okay);
}

// First with the seconds as they are (a second 60 may be a leap second),
// then with the seconds carried into the minutes: a record shifted by an
// offset difference in its seconds (see time1) is found only so.
int32_t time2(struct tm* tmp, ConvertFn funcp, int32_t offset, bool* okay) {
  const int32_t t = time2sub(tmp, funcp, offset, okay, false);
  return *okay ? t : time2sub(tmp, funcp, offset, okay, true);
}

// When no exact match exists for the caller's daylight flag, assume the
// record came from arithmetic on a time of the other kind and retry it
// shifted by the offset difference of each standard/daylight pair.
int32_t time1(struct tm* tmp, ConvertFn funcp, int32_t offset, bool* okay) {
  if (tmp->tm_isdst > 1) tmp->tm_isdst = 1;
  int32_t t = time2(tmp, funcp, offset, okay);
  if (*okay) return t;
  if (tmp->tm_isdst < 0) return -1;
  const State* sp = funcp == localsub ? local_state() : gmt_state();
  for (int samei = sp->typecnt - 1; samei >= 0; --samei) {
    if (sp->ttis[samei].isdst != tmp->tm_isdst) continue;
    for (int otheri = sp->typecnt - 1; otheri >= 0; --otheri) {
      if (sp->ttis[otheri].isdst == tmp->tm_isdst) continue;
      const int64_t shift = static_cast<int64_t>(sp->ttis[otheri].gmtoff) - sp->ttis[samei].gmtoff;
      if (shift < INT_MIN || shift > INT_MAX) continue;
      const int saved_sec = tmp->tm_sec;
      const int saved_isdst = tmp->tm_isdst;
      if (increment_overflow(&tmp->tm_sec, static_cast<int>(shift))) continue;
      tmp->tm_isdst = !tmp->tm_isdst;
      t = time2(tmp, funcp, offset, okay);
      if (*okay) return t;
      tmp->tm_sec = saved_sec;
      tmp->tm_isdst = saved_isdst;
    }
  }
  return -1;
}

// One conversion: time1, and the log record of its first failure when it
// found no time.
int32_t convert_record(struct tm* tmp, ConvertFn funcp) {
  held_failure.held = false;
  bool okay = false;
  const int32_t t = time1(tmp, funcp, 0, &okay);
  if (!okay && held_failure.held) log_mesg(kSource, held_failure.line, kKeyword, 0, "%s", held_failure.text);
  held_failure.held = false;
  return okay ? t : -1;
}

}  // namespace
}  // namespace kelo_tz

int32_t kelo_mktime(struct tm* record) {
  if (record == nullptr) return -1;
  if (kelo_tz::client_mode()) {
    const time_t t = ::mktime(record);
    return t < INT32_MIN || t > INT32_MAX ? -1 : static_cast<int32_t>(t);
  }
  kelo_tzset();
  return kelo_tz::convert_record(record, kelo_tz::localsub);
}

int32_t kelo_timegm(struct tm* record) {
  if (record == nullptr) return -1;
  record->tm_isdst = 0;
  return kelo_tz::convert_record(record, kelo_tz::gmtsub);
}
