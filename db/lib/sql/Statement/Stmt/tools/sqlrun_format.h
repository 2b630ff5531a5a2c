// The text forms of sqlrun's output and of its bind values: reals in the
// shortest form that reads back as the same double, day numbers (day 1 is
// 0001-01-01) and timestamps (seconds since 1970-01-01 00:00:00 UTC) as
// dates and times, and text fields with backslashes doubled and line
// breaks as \n.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sqlrun {

// The significant digits of the shortest text that reads back as v (the
// first precision of %g worth trying).
inline int ShortestDigits(double v) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
  int digits = 0;
  for (const char* p = text; p < end && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
  return digits < 1 ? 1 : digits;
}

inline std::string Real(double v) {
  char text[40];
  int precision = ShortestDigits(v);
  // Where %g at the shortest precision writes the fixed form (a decimal
  // exponent from -4 to below the precision), that form is the shortest
  // fixed text that reads back, which to_chars writes without a trial.
  if (std::isfinite(v)) {
    char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
    const char* e = static_cast<const char*>(std::memchr(text, 'e', static_cast<size_t>(end - text)));
    const int exponent = e ? std::atoi(e + 1) : 0;
    if (e && exponent >= -4 && exponent < precision) {
      end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed).ptr;
      return std::string(text, end);
    }
    // A whole number below 2^53 with trailing zeros (1200 is 1.2e+03 at
    // its shortest precision): %g gives the fixed form, its exact digits,
    // at the precision one past the exponent, taken where it is not longer.
    if (e && exponent >= precision && exponent <= 16 && std::fabs(v) < 9007199254740992.0) {
      char fixed[40];
      char* fixed_end = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed).ptr;
      if (fixed_end - fixed <= end - text) return std::string(fixed, fixed_end);
      return std::string(text, end);
    }
  }
  for (; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  // %g writes the exponent form once the exponent reaches the precision:
  // 10 at one digit is "1e+01", where "10" is shorter.
  std::string best = text;
  for (++precision; best.find('e') != std::string::npos && precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, v);
    if (std::strchr(text, 'e')) continue;
    if (std::strlen(text) <= best.size() && std::strtod(text, nullptr) == v) best = text;
    break;
  }
  return best;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
inline int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
inline void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// The day number of 1970-01-01.
constexpr int64_t kEpochDay = 719163;

inline std::string Date(int64_t day) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(day - kEpochDay, &y, &m, &d);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return text;
}

inline std::string Timestamp(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  char text[24];
  std::snprintf(text, sizeof text, " %02d:%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return Date(days + kEpochDay) + text;
}

// "YYYY-MM-DD" as a day number; false when it is no valid date.
inline bool ParseDate(const std::string& text, int64_t* day) {
  unsigned y, m, d;
  char tail;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3) return false;
  if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1) return false;
  *day = DaysFromCivil(y, m, d) + kEpochDay;
  int64_t yy;
  unsigned mm, dd;
  CivilFromDays(*day - kEpochDay, &yy, &mm, &dd);
  return yy == y && mm == m && dd == d;
}

inline std::string Field(const char* bytes, size_t n) {
  while (n > 0 && bytes[n - 1] == ' ') --n;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\\') out += "\\\\";
    else if (bytes[i] == '\n') out += "\\n";
    else out += bytes[i];
  }
  return out;
}

}  // namespace sqlrun
