// Substring positions, splitting texts into items and the compact date-time
// stamp.
#include <cstring>

#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/text/al_intchar.h"
#include "general/lib/al_1/text/al_textutil.h"

namespace al {

int pos(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || *pattern == '\0') return 0;
  const char* p = strstr(text, pattern);
  return p ? static_cast<int>(p - text) + 1 : 0;
}

int rpos(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || *pattern == '\0') return 0;
  int found = 0;
  for (const char* p = strstr(text, pattern); p != nullptr; p = strstr(p + 1, pattern))
    found = static_cast<int>(p - text) + 1;
  return found;
}

}  // namespace al

char* get_item(char* text, char* item, size_t item_size, char separator) {
  if (text == nullptr) return nullptr;
  auto* s = reinterpret_cast<unsigned char*>(text);
  size_t n = 0;
  int backslashes = 0;
  bool full = false;  // the item buffer is full: the rest of the item is skipped
  size_t i = 0;
  while (s[i]) {
    if (al_char_bytes(s + i) == 4) {
      // A 4-byte character goes whole, even when a byte of it equals the
      // separator.
      if (!full && n + 4 < item_size) {
        memcpy(item + n, s + i, 4);
        n += 4;
      } else {
        full = true;
      }
      i += 4;
      backslashes = 0;
      continue;
    }
    if (s[i] == static_cast<unsigned char>(separator) && backslashes % 2 == 0) {
      if (item_size > 0) item[n] = '\0';
      return text + i + 1;
    }
    backslashes = s[i] == '\\' ? backslashes + 1 : 0;
    if (!full && n + 1 < item_size)
      item[n++] = static_cast<char>(s[i]);
    else
      full = true;
    ++i;
  }
  if (item_size > 0) item[n] = '\0';
  return text + i;
}

char* dte(char* buf) {
  struct tm* t = al_getdate();  // month 1-12
  int fields[6] = {t->tm_mon, t->tm_mday, t->tm_year % 100, t->tm_hour, t->tm_min, t->tm_sec};
  for (int i = 0; i < 6; ++i) {
    buf[2 * i] = static_cast<char>('0' + fields[i] / 10 % 10);
    buf[2 * i + 1] = static_cast<char>('0' + fields[i] % 10);
  }
  buf[12] = '\0';
  return buf;
}
