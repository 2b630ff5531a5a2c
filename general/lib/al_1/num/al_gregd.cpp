// Calendar of day numbers: proleptic Gregorian dates, week numbers by the
// ISO 8601 rule or from another week-start day, and the fixed-order date
// texts of formats made of D, M and Y fields.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_date_int.h"

namespace {

// Days before each month, for common and leap years; entry m is the number of
// days in months 1..m.
const int16_t kCumDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

const int8_t kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Week settings: W, the Monday-first index (0..6) of the day that is weekday
// number 1; S, the Monday-first index (1..7) of the day a numbered week
// begins on. The initial pair (Sunday, Monday) is not one the setter makes.
int week_offset = 6;
int week_start = 1;

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days in years 1..y (of |y|).
int64_t days_before_year_end(int64_t y) {
  if (y < 0) y = -y;
  return 365 * y + y / 4 - y / 100 + y / 400;
}

// Day of January of the Sunday that ends ISO week 1 of year y (4..10), or -1.
int year_anchor(int y) {
  if (y <= 0) return -1;
  int a = static_cast<int>(days_before_year_end(y - 1) % 7);  // weekday of 1 January, 0 Monday
  return a <= 3 ? 7 - a : 14 - a;
}

// ISO weeks in year y: 52 or 53.
int weeks_in_year(int y) {
  int b = 365 + (is_leap(y) ? 1 : 0) - year_anchor(y);
  return b % 7 < 4 ? b / 7 + 1 : b / 7 + 2;
}

// Weekday number (1..7 from the weekday offset) of an ISO weekday (1..7).
int weekday_number(int iso) {
  int w = iso - week_offset;
  if (w < 1) w += 7;
  if (w > 7) w -= 7;
  return w;
}

void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

int32_t date_to_num(int year, int month, int day) {
  // Years before 1 would come out as valid-looking day numbers of other
  // years; they are refused like any other invalid date.
  if (year < 1 || month < 1 || month > 12 || day < 1) return -1;
  int leap = is_leap(year) ? 1 : 0;
  if (day > kMonthDays[leap][month - 1]) return -1;
  int64_t n = day + days_before_year_end(year - 1) + kCumDays[leap][month - 1];
  return n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

int num_to_date(int32_t n, int* year, int* month, int* day) {
  if (n < 1 || n > AL_MAX_DAYNR) return -1;
  // 400 years hold 146,097 days: the estimate is at most one year off.
  int y = static_cast<int>(static_cast<int64_t>(n - 1) * 400 / 146097);
  while (y > 0 && days_before_year_end(y) >= n) --y;
  while (days_before_year_end(y + 1) < n) ++y;
  int yday = n - static_cast<int>(days_before_year_end(y));
  y += 1;
  const int16_t* cum = kCumDays[is_leap(y) ? 1 : 0];
  int m = yday / 31;
  while (cum[m] < yday) ++m;
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = yday - cum[m - 1];
  return 0;
}

int num_to_week(int32_t n, char* buf, int* weekday, int* yday, int* week, int* wyear) {
  int y, m, d;
  if (num_to_date(n, &y, &m, &d) != 0) return -1;
  int j = year_anchor(y);
  int yd = d + kCumDays[is_leap(y) ? 1 : 0][m - 1];
  if (yday) *yday = yd;
  int t = yd - j + 13;
  int iso = t % 7 + 1;  // 1 Monday .. 7 Sunday
  if (weekday) *weekday = weekday_number(iso);
  if (buf) {
    put2(buf, j);
    buf[2] = '0';
    buf[3] = '1';
    put2(buf + 4, y % 100);
    buf[6] = '\0';
  }
  int k = iso < week_start ? 1 : 8;
  if (wyear == nullptr) {
    if (week) *week = week_start == 1 ? t / 7 : (t + k - iso) / 7;
    return 0;
  }
  int w;
  if (week_start == 1) {
    w = t / 7;
  } else {
    // The Monday of the week that began on the week-start day: its ISO week
    // and year are the week's.
    int32_t monday = n + k - iso;
    int y2, m2, d2;
    if (num_to_date(monday, &y2, &m2, &d2) != 0) return -1;
    w = (kCumDays[is_leap(y2) ? 1 : 0][m2 - 1] + d2 - year_anchor(y2) + 13) / 7;
    y = y2;
  }
  if (w == 53) {
    // Week 53 is week 1 of the next year when 31 December is a Monday,
    // Tuesday or Wednesday.
    int dec31 = (kCumDays[is_leap(y) ? 1 : 0][11] + 31 - year_anchor(y) + 13) % 7 + 1;
    if (dec31 < 4) {
      w = 1;
      ++y;
    }
  } else if (w == 0) {
    --y;
    w = weeks_in_year(y);
  }
  if (week) *week = w;
  *wyear = y;
  return 0;
}

int32_t week_to_num(int week, int year, int weekday) {
  if (week <= 0 || year <= 0 || weekday < 1 || weekday > 7) return -1;
  int c = weekday + week_offset;  // ISO weekday
  if (c > 7) c -= 7;
  int e = week_start != 1 && c >= week_start ? 1 : 0;
  int64_t n = days_before_year_end(year - 1) + year_anchor(year) + c + 7 * (static_cast<int64_t>(week) - e) - 14;
  if (n > AL_MAX_DAYNR) n = AL_MAX_DAYNR;
  return n < 1 ? -1 : static_cast<int32_t>(n);
}

void set_first_day_of_week(int w) {
  if (w < 0 || w > 6) return;
  week_offset = w;
  week_start = w + 1 > 7 ? 1 : w + 1;
}

void al_reset_week_settings() {
  week_offset = 6;
  week_start = 1;
}

void gregdate(const char* text, char* buf, int* weekday, int* yday, int* week) {
  int dd = 0, mm = 0, yy = 0;
  bool ok = text != nullptr && sscanf(text, "%2d%2d%2d", &dd, &mm, &yy) == 3 && mm >= 1 && mm <= 12 && yy >= 0 &&
            yy <= 99 && dd >= 1;
  // The day is checked by the two-digit year, whose year 00 is a leap year
  // (and is 2000).
  if (ok) ok = dd <= kMonthDays[yy % 4 == 0 ? 1 : 0][mm - 1];
  if (!ok) {
    if (weekday) *weekday = 0;
    if (yday) *yday = 0;
    if (week) *week = 0;
    return;
  }
  int year = yy < 80 ? 2000 + yy : 1900 + yy;
  int j = year_anchor(year);
  int yd = dd + kCumDays[is_leap(year) ? 1 : 0][mm - 1];
  if (buf) {
    put2(buf, j);
    buf[2] = '0';
    buf[3] = '1';
    put2(buf + 4, year % 100);
    buf[6] = '\0';
  }
  int t = yd - j + 13;
  if (yday) *yday = yd;
  if (week) *week = t / 7;
  if (weekday) *weekday = weekday_number(t % 7 + 1);
}

int w_to_dat(int week, int year, int weekday, char* buf) {
  return format_date(week_to_num(week, year, weekday), "DDMMYY", buf);
}

int format_date(int32_t n, const char* fmt, char* buf) {
  int len = static_cast<int>(strlen(fmt));
  memset(buf, ' ', len);
  buf[len] = '\0';
  int y = 0, m = 0, d = 0;
  bool valid = num_to_date(n, &y, &m, &d) == 0;
  char field[8];
  for (int i = 0; i < len;) {
    int width = 0;
    switch (fmt[i]) {
      case 'D':
        snprintf(field, sizeof field, "%02d", d);
        width = 2;
        break;
      case 'M':
        snprintf(field, sizeof field, "%02d", m);
        width = 2;
        break;
      case 'Y':
        if (i + 2 < len && fmt[i + 2] == 'Y') {
          snprintf(field, sizeof field, "%04d", y);
          width = 4;
        } else {
          snprintf(field, sizeof field, "%02d", y % 100);
          width = 2;
        }
        break;
      default:
        buf[i] = fmt[i];
        ++i;
        continue;
    }
    // A field at the end of the format is cut there: the text is never
    // longer than the format.
    for (int k = 0; k < width && i + k < len; ++k) buf[i + k] = valid ? field[k] : ' ';
    i += width;
  }
  return len;
}

int32_t str_to_date(const char* text, const char* fmt) {
  if (text == nullptr || text[0] == '\0' || strcmp(text, "0") == 0) return 0;
  int len = static_cast<int>(strlen(text));
  for (int i = 0; i < len; ++i)
    if (text[i] < '0' || text[i] > '9') return -1;
  struct tm* today = nullptr;
  auto now = [&]() {
    if (today == nullptr) today = al_getdate();
    return today;
  };
  bool have_d = false, have_m = false, have_y = false;
  int year = 0, month = 0, day = 0;
  int pos = 0;
  auto two = [&](int at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  int flen = fmt ? static_cast<int>(strlen(fmt)) : 0;
  for (int i = 0; i < flen;) {
    char c = fmt[i];
    if (c != 'D' && c != 'M' && c != 'Y') {
      ++i;  // separators appear in the format only
      continue;
    }
    int field_width = c == 'Y' && i + 2 < flen && fmt[i + 2] == 'Y' ? 4 : 2;
    i += field_width;
    if ((c == 'D' && have_d) || (c == 'M' && have_m) || (c == 'Y' && have_y)) continue;
    int left = len - pos;
    switch (c) {
      case 'D':
        day = left >= 2 ? two(pos) : now()->tm_mday;
        have_d = true;
        break;
      case 'M':
        month = left >= 2 ? two(pos) : now()->tm_mon;  // al_getdate's month is 1-based
        have_m = true;
        break;
      case 'Y':
        if (left < 2) {
          year = now()->tm_year + 1900;
        } else if (len == 6) {
          year = 1900 + two(pos);
        } else if (left >= 4) {
          year = two(pos) * 100 + two(pos + 2);
          pos += 2;
        } else {
          return -1;  // half a four-digit year
        }
        have_y = true;
        break;
    }
    if (left >= 2) pos += 2;
  }
  // A format without one of the fields takes today's value for it.
  if (!have_d) day = now()->tm_mday;
  if (!have_m) month = now()->tm_mon;
  if (!have_y) year = now()->tm_year + 1900;
  return date_to_num(year, month, day);
}
