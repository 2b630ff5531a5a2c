// kelo_asctime: the fixed 26-character text of a calendar record
// ("Thu Jan  1 00:00:00 1970\n"), with "???" for an out-of-range weekday or
// month, in a static buffer.
#include <cstdio>
#include <ctime>

#include "general/lib/tz/kelo_tz.h"
#include "general/lib/tz/tz_int.h"

char* kelo_asctime(const struct tm* record) {
  if (record == nullptr) return nullptr;
  if (kelo_tz::client_mode()) return ::asctime(record);
  // Room for every field at its widest (any int, a 64-bit year).
  static char result[96];
  kelo_tz::record_text(record, result, sizeof result - 1);
  std::size_t n = 0;
  while (result[n] != '\0') ++n;
  result[n] = '\n';
  result[n + 1] = '\0';
  return result;
}
