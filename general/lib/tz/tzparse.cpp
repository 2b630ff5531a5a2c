// POSIX TZ rule strings ("CET-1CEST,M3.5.0,M10.5.0/3", "<+0330>-3:30")
// turned into a zone state with the transitions of the years 1970 to 2037;
// a string without rules borrows the transitions of the zone file
// "posixrules".
#include <cstring>

#include "general/lib/tz/tz_int.h"

namespace kelo_tz {
namespace {

constexpr int32_t kSecsPerHour = 3600;
constexpr int32_t kSecsPerMin = 60;
constexpr int kMinsPerHour = 60;
constexpr int kHoursPerDay = 24;
constexpr int kDaysPerWeek = 7;
constexpr int kDaysPerNYear = 365;
constexpr int kDaysPerLYear = 366;
constexpr int kMonsPerYear = 12;
constexpr int kLastRuleYear = 2037;
const char kDefaultRules[] = "posixrules";

enum class RuleType { kJulianDay, kDayOfYear, kMonthNthDayOfWeek };

struct Rule {
  RuleType type;
  int day;       // Jn: 1..365, n: 0..365, Mm.w.d: weekday 0..6
  int week;      // Mm.w.d: 1..5 (5 = last)
  int mon;       // Mm.w.d: 1..12
  int32_t time;  // seconds after local midnight
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// End of a zone abbreviation: the first digit, ",", "-" or "+".
const char* getzname(const char* p) {
  char c;
  while ((c = *p) != '\0' && !is_digit(c) && c != ',' && c != '-' && c != '+') ++p;
  return p;
}

// A zone abbreviation at p, plain ("EST") or in angle brackets ("<+0330>",
// which may hold digits and signs): its first character and length, and
// the place behind it; null when the form is broken.
const char* getabbr(const char* p, const char** name, size_t* length) {
  if (*p != '<') {
    *name = p;
    p = getzname(p);
    *length = static_cast<size_t>(p - *name);
    return p;
  }
  *name = ++p;
  while (*p == '+' || *p == '-' || is_digit(*p) || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p;
  if (*p != '>') return nullptr;
  *length = static_cast<size_t>(p - *name);
  return p + 1;
}

const char* getnum(const char* p, int* value, int min, int max) {
  if (p == nullptr || !is_digit(*p)) return nullptr;
  int n = 0;
  do {
    n = n * 10 + (*p - '0');  // n <= max < 1000 before this step
    if (n > max) return nullptr;
  } while (is_digit(*++p));
  if (n < min) return nullptr;
  *value = n;
  return p;
}

// hh[:mm[:ss]]; hours up to 167 allow rules such as "M10.4.6/26".
const char* getsecs(const char* p, int32_t* secs) {
  int n;
  p = getnum(p, &n, 0, kHoursPerDay * kDaysPerWeek - 1);
  if (p == nullptr) return nullptr;
  *secs = n * kSecsPerHour;
  if (*p == ':') {
    p = getnum(p + 1, &n, 0, kMinsPerHour - 1);
    if (p == nullptr) return nullptr;
    *secs += n * kSecsPerMin;
    if (*p == ':') {
      p = getnum(p + 1, &n, 0, kSecsPerMin);  // 60 allows a leap second
      if (p == nullptr) return nullptr;
      *secs += n;
    }
  }
  return p;
}

const char* getoffset(const char* p, int32_t* offset) {
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  p = getsecs(p, offset);
  if (p == nullptr) return nullptr;
  if (neg) *offset = -*offset;
  return p;
}

const char* getrule(const char* p, Rule* rule) {
  if (*p == 'J') {
    rule->type = RuleType::kJulianDay;
    p = getnum(p + 1, &rule->day, 1, kDaysPerNYear);
  } else if (*p == 'M') {
    rule->type = RuleType::kMonthNthDayOfWeek;
    p = getnum(p + 1, &rule->mon, 1, kMonsPerYear);
    if (p == nullptr || *p++ != '.') return nullptr;
    p = getnum(p, &rule->week, 1, 5);
    if (p == nullptr || *p++ != '.') return nullptr;
    p = getnum(p, &rule->day, 0, kDaysPerWeek - 1);
  } else if (is_digit(*p)) {
    rule->type = RuleType::kDayOfYear;
    p = getnum(p, &rule->day, 0, kDaysPerLYear - 1);
  } else {
    return nullptr;
  }
  if (p == nullptr) return nullptr;
  if (*p == '/') return getsecs(p + 1, &rule->time);
  rule->time = 2 * kSecsPerHour;
  return p;
}

// UTC time of a rule in a year that starts (UTC midnight) at janfirst,
// with the offset west of UTC in force before the transition.
int64_t transtime(int64_t janfirst, int year, const Rule& rule, int32_t offset) {
  const int leapyear = isleap(year);
  int64_t value = janfirst;
  switch (rule.type) {
    case RuleType::kJulianDay:
      // Jn: 1 is 1 January, 60 is 1 March even in leap years.
      value += static_cast<int64_t>(rule.day - 1) * kSecsPerDay;
      if (leapyear && rule.day >= 60) value += kSecsPerDay;
      break;
    case RuleType::kDayOfYear: value += static_cast<int64_t>(rule.day) * kSecsPerDay; break;
    case RuleType::kMonthNthDayOfWeek: {
      for (int i = 0; i < rule.mon - 1; ++i) value += static_cast<int64_t>(kMonLengths[leapyear][i]) * kSecsPerDay;
      // Zeller's congruence: weekday of the first day of the month.
      const int m1 = (rule.mon + 9) % 12 + 1;
      const int yy0 = rule.mon <= 2 ? year - 1 : year;
      const int yy1 = yy0 / 100;
      const int yy2 = yy0 % 100;
      int dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
      if (dow < 0) dow += kDaysPerWeek;
      // Day of the month (from 0) of the first wanted weekday, then the
      // wanted week, or the last one of the month.
      int d = rule.day - dow;
      if (d < 0) d += kDaysPerWeek;
      for (int i = 1; i < rule.week; ++i) {
        if (d + kDaysPerWeek >= kMonLengths[leapyear][rule.mon - 1]) break;
        d += kDaysPerWeek;
      }
      value += static_cast<int64_t>(d) * kSecsPerDay;
      break;
    }
  }
  return value + rule.time + offset;
}

int32_t saturate(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void set_type(TtInfo* tt, int32_t gmtoff, int isdst, int abbrind) {
  tt->gmtoff = gmtoff;
  tt->isdst = isdst;
  tt->abbrind = abbrind;
  tt->ttisstd = 0;
  tt->ttisgmt = 0;
}

}  // namespace

int parse_posix(const char* name, State* sp, bool lastditch) {
  const char* stdname = name;
  const char* dstname = nullptr;
  size_t stdlen;
  size_t dstlen = 0;
  int32_t stdoffset;  // seconds west of UTC
  int32_t dstoffset;

  if (lastditch) {
    stdlen = std::strlen(name);
    name += stdlen;
    if (stdlen >= sizeof sp->chars) stdlen = sizeof sp->chars - 1;
    stdoffset = 0;
  } else {
    name = getabbr(name, &stdname, &stdlen);
    if (name == nullptr || stdlen < 3) return -1;
    if (*name == '\0') return -1;
    name = getoffset(name, &stdoffset);
    if (name == nullptr) return -1;
  }
  const int load_result = load(kDefaultRules, sp);
  if (load_result != 0) sp->leapcnt = 0;  // leap seconds unknown: off a little
  if (*name != '\0') {
    name = getabbr(name, &dstname, &dstlen);
    if (name == nullptr || dstlen < 3) return -1;
    if (*name != '\0' && *name != ',' && *name != ';') {
      name = getoffset(name, &dstoffset);
      if (name == nullptr) return -1;
    } else {
      dstoffset = stdoffset - kSecsPerHour;
    }
    if (*name == ',' || *name == ';') {
      Rule start;
      Rule end;
      name = getrule(name + 1, &start);
      if (name == nullptr || *name++ != ',') return -1;
      name = getrule(name, &end);
      if (name == nullptr || *name != '\0') return -1;
      sp->typecnt = 2;
      sp->timecnt = 2 * (kLastRuleYear - kEpochYear + 1);
      static_assert(2 * (kLastRuleYear - kEpochYear + 1) <= kMaxTimes);
      set_type(&sp->ttis[0], -dstoffset, 1, static_cast<int>(stdlen + 1));
      set_type(&sp->ttis[1], -stdoffset, 0, 0);
      int n = 0;
      int64_t janfirst = 0;
      for (int year = kEpochYear; year <= kLastRuleYear; ++year) {
        // Every value lies within 1970 - 1 week .. 2038-01-19: the rule
        // times and offsets are below 168 hours.
        const int32_t starttime = saturate(transtime(janfirst, year, start, stdoffset));
        const int32_t endtime = saturate(transtime(janfirst, year, end, dstoffset));
        if (starttime > endtime) {
          sp->ats[n] = endtime;
          sp->types[n++] = 1;  // daylight time ends
          sp->ats[n] = starttime;
          sp->types[n++] = 0;  // daylight time begins
        } else {
          sp->ats[n] = starttime;
          sp->types[n++] = 0;
          sp->ats[n] = endtime;
          sp->types[n++] = 1;
        }
        janfirst += static_cast<int64_t>(isleap(year) ? kDaysPerLYear : kDaysPerNYear) * kSecsPerDay;
      }
    } else {
      if (*name != '\0') return -1;
      if (load_result != 0) return -1;
      // Move the transitions of the rules file to the offsets of this string.
      // Their offsets start as the first standard and daylight offsets that
      // the rules file changes to, and follow it from there.
      int64_t theirstdoffset = 0;
      for (int i = 0; i < sp->timecnt; ++i) {
        const int j = sp->types[i];
        if (!sp->ttis[j].isdst) {
          theirstdoffset = -static_cast<int64_t>(sp->ttis[j].gmtoff);
          break;
        }
      }
      int64_t theirdstoffset = 0;
      for (int i = 0; i < sp->timecnt; ++i) {
        const int j = sp->types[i];
        if (sp->ttis[j].isdst) {
          theirdstoffset = -static_cast<int64_t>(sp->ttis[j].gmtoff);
          break;
        }
      }
      bool isdst = false;  // standard time before the first transition
      for (int i = 0; i < sp->timecnt; ++i) {
        const int j = sp->types[i];
        sp->types[i] = static_cast<unsigned char>(sp->ttis[j].isdst);
        if (!sp->ttis[j].ttisgmt) {
          // A wall-clock transition in daylight time moves by the difference
          // of the daylight offsets, any other by that of the standard ones.
          // Changes between two daylight offsets vanish: POSIX has only one.
          if (isdst && !sp->ttis[j].ttisstd)
            sp->ats[i] = saturate(sp->ats[i] + dstoffset - theirdstoffset);
          else
            sp->ats[i] = saturate(sp->ats[i] + stdoffset - theirstdoffset);
        }
        const int64_t theiroffset = -static_cast<int64_t>(sp->ttis[j].gmtoff);
        if (sp->ttis[j].isdst)
          theirdstoffset = theiroffset;
        else
          theirstdoffset = theiroffset;
        isdst = sp->ttis[j].isdst != 0;
      }
      set_type(&sp->ttis[0], -stdoffset, 0, 0);
      set_type(&sp->ttis[1], -dstoffset, 1, static_cast<int>(stdlen + 1));
      sp->typecnt = 2;
    }
  } else {
    sp->typecnt = 1;  // standard time only
    sp->timecnt = 0;
    set_type(&sp->ttis[0], -stdoffset, 0, 0);
  }
  size_t charcnt = stdlen + 1;
  if (dstlen != 0) charcnt += dstlen + 1;
  if (charcnt > sizeof sp->chars) return -1;
  sp->charcnt = static_cast<int>(charcnt);
  char* cp = sp->chars;
  std::memcpy(cp, stdname, stdlen);
  cp += stdlen;
  *cp++ = '\0';
  if (dstlen != 0) {
    std::memcpy(cp, dstname, dstlen);
    cp[dstlen] = '\0';
  }
  note_order(sp);
  return 0;
}

void gmt_load(State* sp) {
  if (load("GMT", sp) != 0) parse_posix("GMT", sp, true);
}

}  // namespace kelo_tz
