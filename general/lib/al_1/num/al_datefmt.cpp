// Input forms of the user's date formats: the digit texts a user types into a
// date field ("150203", "0702", "+3"), read and written by the order of the
// day, month, week and year fields of the user's date-format code.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_userfmt.h"
#include "general/lib/al_1/num/al_date.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Callers must have checked that p holds n digits; the fields cut here have at most four, so the
// sum cannot overflow.
int digits_value(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// Cuts src to fit and always terminates dst. size must be at least 1, since size - 1 would wrap at
// 0.
void copy_text(char* dst, size_t size, const char* src) {
  size_t n = strlen(src);
  if (n >= size) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// A format without "%" is copied as it stands and leaves second untouched. Null means no input
// form could be found, and buf is then not always written.
char* cnv_date_output_to_input_format(const char* fmt, char* buf, size_t size, int lang, char* second,
                                      size_t second_size) {
  (void)lang;
  if (fmt == nullptr || buf == nullptr || size == 0) return nullptr;
  if (fmt[0] != '%') {
    copy_text(buf, size, fmt);
    return buf;
  }
  const char* d = strchr(fmt + 1, 'D');
  if (d == nullptr) return nullptr;
  const AlUserFormats& uf = al_user_formats();
  char key[5];
  const char* p = d + 1;
  for (int i = 0; i < 3; ++i) {
    if (p[i] == '\0' || p[i] == ',') return nullptr;  // a code has three characters
    key[i] = p[i];
  }
  p += 3;
  // The key is the three code characters plus an option: "%D123,c" gives "123c", while "%D123"
  // takes the user's own date_option as its fourth character.
  key[3] = p[0] == ',' && p[1] != '\0' ? p[1] : uf.date_option;
  key[4] = '\0';
  if (uf.get_date_format == nullptr || uf.get_date_format(key, 0, buf, size) != 0) {
    buf[0] = '\0';
    return nullptr;
  }
  // A failing second entry only empties second; the input form already in buf still counts.
  if (second != nullptr && second_size > 0 && uf.get_date_format(key, 1, second, second_size) != 0) second[0] = '\0';
  return buf;
}

// Signed day counts are settled before fmt is looked at, so they work with any format. Otherwise
// the text length decides which fields are present, and the format's letters give their order.
int32_t input_str_to_daynr(const char* text, const char* fmt, int lang) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '+' || *p == '-') {
    // Days from today.
    bool minus = *p == '-';
    const char* q = p + 1;
    // 64 bits, and a loop that stops once n passes AL_MAX_DAYNR, keep long digit strings from
    // overflowing; digits left unread then fail the end check.
    int64_t n = 0;
    if (!is_digit(*q)) return -1;
    while (is_digit(*q) && n <= AL_MAX_DAYNR) n = n * 10 + (*q++ - '0');
    while (*q == ' ') ++q;
    if (*q != '\0') return -1;
    int64_t day = date_num() + (minus ? -n : n);
    return day < 1 || day > AL_MAX_DAYNR ? -1 : static_cast<int32_t>(day);
  }
  char in[16];
  if (cnv_date_output_to_input_format(fmt, in, sizeof in, lang, nullptr, 0) == nullptr) return 0;
  if (*p == '\0' || strcmp(p, "0") == 0 || strlen(in) != 3) return 0;
  int len = static_cast<int>(strlen(p));
  for (int i = 0; i < len; ++i) {
    if (p[i] == '+' || p[i] == '-') return -1;
    if (!is_digit(p[i])) return -1;  // input texts are digits only
  }
  bool week_format = strchr(in, 'W') != nullptr;
  // Digits per field by the text length; 0 takes today's value.
  int day_digits, month_digits = 0, week_digits = 0, year_digits;
  if (week_format) {
    if (len < 1 || len > 7) return -1;
    // An odd length means a weekday digit is present: 3 digits are week and weekday, 5 add a
    // two-digit year, 7 a four-digit one.
    day_digits = len % 2;
    week_digits = len >= 2 ? 2 : 0;
    year_digits = len >= 6 ? 4 : len >= 4 ? 2 : 0;
  } else {
    if (len != 2 && len != 4 && len != 6 && len != 8) return -1;
    day_digits = 2;
    month_digits = len >= 4 ? 2 : 0;
    year_digits = len == 8 ? 4 : len == 6 ? 2 : 0;
  }
  // The record is static and later date calls may overwrite it, so its fields are copied out at
  // once.
  struct tm* today = al_getdate();
  int day = today->tm_mday;
  int month = today->tm_mon;  // 1-based from al_getdate
  int year = today->tm_year + 1900;
  int week = 0;
  if (week_format) {
    // Week formats default to today's weekday, week and week-year, which near New Year can differ
    // from the calendar year.
    if (num_to_week(date_num(), nullptr, &day, nullptr, &week, &year) != 0) return -1;
  }
  int pos = 0;
  for (int i = 0; i < 3; ++i) {
    int n = 0;
    switch (in[i]) {
      case 'D': n = day_digits; break;
      case 'M': n = month_digits; break;
      case 'W': n = week_digits; break;
      case 'Y': n = year_digits; break;
      default: continue;
    }
    // An absent field keeps today's value and uses up no text: "0702" under "YMD" is month 7, day
    // 2 of this year.
    if (n == 0) continue;
    // A format that names a field twice wants more digits than there are.
    if (pos + n > len) return -1;
    int v = digits_value(p + pos, n);
    pos += n;
    switch (in[i]) {
      case 'D': day = v; break;
      case 'M': month = v; break;
      case 'W': week = v; break;
      // Two-digit years pivot at 50: 49 becomes 2049, 50 becomes 1950.
      case 'Y': year = n == 2 ? (v < 50 ? 2000 + v : 1900 + v) : v; break;
    }
  }
  return week_format ? week_to_num(week, year, day) : date_to_num(year, month, day);
}

int daynr_to_input_str(int32_t n, const char* fmt, char* buf, int width, int lang) {
  char in[16];
  if (cnv_date_output_to_input_format(fmt, in, sizeof in, lang, nullptr, 0) == nullptr) return -1;
  buf[0] = '\0';
  bool week_format = strchr(in, 'W') != nullptr;
  int year, month, day, weekday = 0, week = 0;
  bool ok = num_to_date(n, &year, &month, &day) == 0;
  // Replaces the calendar year with the week-year, so that week and year belong together in the
  // text.
  if (ok && week_format) ok = num_to_week(n, nullptr, &weekday, nullptr, &week, &year) == 0;
  if (!ok || strlen(in) != 3) return 0;
  // Four-digit years are used only when width has room for the whole text: 7 characters for week
  // formats, 8 for dates.
  bool long_year = width > (week_format ? 6 : 7);
  int len = 0;
  for (int i = 0; i < 3; ++i) {
    switch (in[i]) {
      case 'D':
        len += week_format ? snprintf(buf + len, 2, "%1d", weekday) : snprintf(buf + len, 3, "%02d", day);
        break;
      case 'M': len += snprintf(buf + len, 3, "%02d", month); break;
      case 'W': len += snprintf(buf + len, 3, "%02d", week); break;
      case 'Y':
        // Each field overwrites the terminator of the one before. Three four-digit years are the
        // longest case, 12 characters and a terminator.
        len += long_year ? snprintf(buf + len, 5, "%04d", year) : snprintf(buf + len, 3, "%02d", year % 100);
        break;
    }
  }
  return len;
}
