// kelo_strftime: formats a calendar record with the texts of the "C"
// locale, and warns (when asked through the environment) about formats that
// give only two digits of the year.
#include <cinttypes>
#include <cstdio>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/tz/kelo_tz.h"
#include "general/lib/tz/tz_int.h"

namespace {

// Turns a broken-down time into text by walking the format once and appending each piece to a
// bounded buffer. kelo_strftime checks its arguments, loads the zone and hands the buffer to fmt,
// which calls itself for composite conversions and leaves the copying to add and conv. The write
// position is passed in and returned at each step, and a position equal to the limit means the
// text did not fit. A Warn value travels alongside and records how surely the output holds a
// two-digit year.
struct LcTime {
  const char* mon[12];
  const char* month[12];
  const char* wday[7];
  const char* weekday[7];
  // The format fields are fed back through fmt, so none may lead to itself: c_fmt may use %X and
  // %D, but a %c in it would recurse without end.
  const char* X_fmt;
  const char* x_fmt;
  const char* c_fmt;
  const char* am;
  const char* pm;
  const char* date_fmt;
};

const LcTime kC = {
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
     "December"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    "%H:%M:%S",
    "%m/%d/%y",
    "%D %X",
    "AM",
    "PM",
    "%a %b %e %H:%M:%S %Z %Y",
};

// How widely a format gives only two digits of the year.
enum Warn { kInNone, kInSome, kInThis, kInAll };

const char kWarnVariable[] = "CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS";

// 64 bits wide, so that the week sums built on it are not done in int and cannot overflow on
// extreme tm_yday values.
constexpr int64_t kDaysPerWeek = 7;

using kelo_tz::isleap;

// Copies the terminator too when there is room but returns a pointer to it, so the next piece
// overwrites it. If space runs out, the result equals ptlim and later calls write nothing.
char* add(const char* str, char* pt, const char* ptlim) {
  while (pt < ptlim && (*pt = *str++) != '\0') ++pt;
  return pt;
}

// A number as printf's "%0<width>d" (zero) or "%<width>d" (blank).
char* conv(int64_t n, int width, bool zero, char* pt, const char* ptlim) {
  // An int64_t takes at most 20 characters with its sign and the widths used here go up to 4, so
  // this never truncates.
  char buf[32];
  std::snprintf(buf, sizeof buf, zero ? "%0*" PRId64 : "%*" PRId64, width, n);
  return add(buf, pt, ptlim);
}

// Appends the expansion of format at pt and returns the new end, never past ptlim. No terminator
// is guaranteed; kelo_strftime adds it. *warnp is only ever raised.
char* fmt(const char* format, const struct tm* t, char* pt, const char* ptlim, Warn* warnp) {
  const int64_t year = static_cast<int64_t>(kelo_tz::kYearBase) + t->tm_year;
  for (; *format; ++format) {
    if (*format == '%') {
    label:
      switch (*++format) {
        // A lone % at the end: stepping back lets the copy below emit that character, and the loop
        // then meets the terminator instead of running past it.
        case '\0': --format; break;
        case 'A': pt = add(t->tm_wday < 0 || t->tm_wday >= 7 ? "?" : kC.weekday[t->tm_wday], pt, ptlim); continue;
        case 'a': pt = add(t->tm_wday < 0 || t->tm_wday >= 7 ? "?" : kC.wday[t->tm_wday], pt, ptlim); continue;
        case 'B': pt = add(t->tm_mon < 0 || t->tm_mon >= 12 ? "?" : kC.month[t->tm_mon], pt, ptlim); continue;
        case 'b':
        case 'h': pt = add(t->tm_mon < 0 || t->tm_mon >= 12 ? "?" : kC.mon[t->tm_mon], pt, ptlim); continue;
        case 'C': pt = conv(year / 100, 2, true, pt, ptlim); continue;
        case 'c': {
          Warn warn2 = kInSome;
          pt = fmt(kC.c_fmt, t, pt, ptlim, &warn2);
          // Here %c reaches %y through %D, which reports kInAll. That holds only for this locale's
          // c_fmt, so it is lowered to kInThis. The comparison below relies on the order of the
          // Warn values.
          if (warn2 == kInAll) warn2 = kInThis;
          if (warn2 > *warnp) *warnp = warn2;
          continue;
        }
        case 'D': pt = fmt("%m/%d/%y", t, pt, ptlim, warnp); continue;
        case 'd': pt = conv(t->tm_mday, 2, true, pt, ptlim); continue;
        case 'E':
        case 'O':
          // Alternative representations: the "C" locale has none.
          goto label;
        case 'e': pt = conv(t->tm_mday, 2, false, pt, ptlim); continue;
        case 'H': pt = conv(t->tm_hour, 2, true, pt, ptlim); continue;
        // Hours 0 and 12 both leave remainder 0 and show as 12; 13 shows as 01.
        case 'I': pt = conv(t->tm_hour % 12 ? t->tm_hour % 12 : 12, 2, true, pt, ptlim); continue;
        case 'j': pt = conv(static_cast<int64_t>(t->tm_yday) + 1, 3, true, pt, ptlim); continue;
        case 'k': pt = conv(t->tm_hour, 2, false, pt, ptlim); continue;
        case 'l': pt = conv(t->tm_hour % 12 ? t->tm_hour % 12 : 12, 2, false, pt, ptlim); continue;
        case 'M': pt = conv(t->tm_min, 2, true, pt, ptlim); continue;
        case 'm': pt = conv(static_cast<int64_t>(t->tm_mon) + 1, 2, true, pt, ptlim); continue;
        case 'n': pt = add("\n", pt, ptlim); continue;
        case 'p': pt = add(t->tm_hour >= 12 ? kC.pm : kC.am, pt, ptlim); continue;
        case 'R': pt = fmt("%H:%M", t, pt, ptlim, warnp); continue;
        case 'r': pt = fmt("%I:%M:%S %p", t, pt, ptlim, warnp); continue;
        case 'S': pt = conv(t->tm_sec, 2, true, pt, ptlim); continue;
        case 's': {
          // kelo_mktime normalises the record it is given, so it works on a copy.
          struct tm copy = *t;
          pt = conv(kelo_mktime(&copy), 1, false, pt, ptlim);
          continue;
        }
        case 'T': pt = fmt("%H:%M:%S", t, pt, ptlim, warnp); continue;
        case 't': pt = add("\t", pt, ptlim); continue;
        // Weeks start on Sunday, and days before the first one are week 0. With 1 January a
        // Wednesday, (0 + 7 - 3) / 7 is 0; on Sunday the 5th, (4 + 7 - 0) / 7 is 1.
        case 'U': pt = conv((t->tm_yday + kDaysPerWeek - t->tm_wday) / kDaysPerWeek, 2, true, pt, ptlim); continue;
        case 'u': pt = conv(t->tm_wday == 0 ? kDaysPerWeek : t->tm_wday, 1, false, pt, ptlim); continue;
        case 'V':    // ISO 8601 week
        case 'G':    // ISO 8601 year, four digits
        case 'g': {  // ISO 8601 year, two digits
          int64_t y = year;
          int64_t yday = t->tm_yday;
          const int64_t wday = t->tm_wday;
          int64_t w;
          // The calendar repeats every 400 years: a far-off day of the year
          // costs no time.
          if (yday < -146097) {
            // 146097 days are exactly 20871 weeks, so the shift keeps weekdays aligned and leaves
            // less than one cycle to walk back year by year.
            const int64_t cycles = -yday / 146097;
            y -= cycles * 400;
            yday += cycles * 146097;
          }
          for (;;) {
            const int64_t len = isleap(y) ? 366 : 365;
            // Day of the year (-3 .. 3) on which the ISO year begins, and
            // the one on which the next ISO year begins.
            const int64_t bot = ((yday + 11 - wday) % kDaysPerWeek) - 3;
            int64_t top = bot - (len % kDaysPerWeek);
            if (top < -3) top += kDaysPerWeek;
            top += len;
            // Late December can belong to the next ISO year. Tuesday 31 December 2024 has yday
            // 365, bot 0 and top 364, giving week 1 of 2025.
            if (yday >= top) {
              ++y;
              w = 1;
              break;
            }
            if (yday >= bot) {
              w = 1 + (yday - bot) / kDaysPerWeek;
              break;
            }
            // Before bot the day belongs to the previous ISO year, so it is recounted from that
            // year's start. Friday 1 January 2021 has yday 0 and bot 3; as day 366 of 2020, with
            // bot -2, it falls in week 53.
            --y;
            yday += isleap(y) ? 366 : 365;
          }
          if (*format == 'V') {
            pt = conv(w, 2, true, pt, ptlim);
          } else if (*format == 'g') {
            *warnp = kInAll;
            pt = conv(y % 100, 2, true, pt, ptlim);
          } else {
            pt = conv(y, 4, true, pt, ptlim);
          }
          continue;
        }
        case 'W':
          // As %U, but with Monday counted as 0 and Sunday as 6, so weeks start on Monday.
          pt = conv((t->tm_yday + kDaysPerWeek - (t->tm_wday ? t->tm_wday - 1 : kDaysPerWeek - 1)) / kDaysPerWeek, 2,
                    true, pt, ptlim);
          continue;
        case 'w': pt = conv(t->tm_wday, 1, false, pt, ptlim); continue;
        case 'X': pt = fmt(kC.X_fmt, t, pt, ptlim, warnp); continue;
        case 'x': {
          Warn warn2 = kInSome;
          pt = fmt(kC.x_fmt, t, pt, ptlim, &warn2);
          if (warn2 == kInAll) warn2 = kInThis;
          if (warn2 > *warnp) *warnp = warn2;
          continue;
        }
        case 'y':
          *warnp = kInAll;
          pt = conv(year % 100, 2, true, pt, ptlim);
          continue;
        case 'Y': pt = conv(year, 1, false, pt, ptlim); continue;
        case 'Z':
          // A negative flag means daylight time is unknown, and nothing is written.
          if (t->tm_isdst >= 0) pt = add(kelo_tzname[t->tm_isdst != 0], pt, ptlim);
          continue;
        case '+': pt = fmt(kC.date_fmt, t, pt, ptlim, warnp); continue;
        default:
          // "%%" and unknown conversions give the character itself.
          break;
      }
    }
    if (pt == ptlim) break;
    *pt++ = *format;
  }
  return pt;
}

}  // namespace

// Returns the length without the terminator, or 0 if the text and terminator do not fit. An empty
// result also gives 0, so callers cannot tell the two apart.
size_t kelo_strftime(char* buffer, size_t size, const char* format, const struct tm* record) {
  if (record == nullptr || (buffer == nullptr && size != 0)) return 0;
  if (kelo_tz::client_mode()) return ::strftime(buffer, size, format ? format : "%c", record);
  // Must come before fmt, which reads kelo_tzname for %Z.
  kelo_tzset();
  Warn warn = kInNone;
  char* end = buffer + size;
  char* p = fmt(format == nullptr ? "%c" : format, record, buffer, end, &warn);
  if (warn != kInNone && getvar(kWarnVariable) != nullptr) {
    std::fprintf(stderr, "\n");
    if (format == nullptr)
      std::fprintf(stderr, "NULL strftime format ");
    else
      std::fprintf(stderr, "strftime format \"%s\" ", format);
    std::fprintf(stderr, "yields only two digits of years in ");
    if (warn == kInSome)
      std::fprintf(stderr, "some locales");
    else if (warn == kInThis)
      std::fprintf(stderr, "the current locale");
    else
      std::fprintf(stderr, "all locales");
    std::fprintf(stderr, "\n");
  }
  // A full buffer has no byte left for the terminator: "%H:%M" needs a size of 6, and with 5 the
  // call fails.
  if (p == end) return 0;
  *p = '\0';
  return static_cast<size_t>(p - buffer);
}
