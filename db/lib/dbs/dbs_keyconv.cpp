// Key value conversions: the default operations of slots 40-49 that write
// the DBMS key form of one value (fill bytes, dates, date-times, sortable
// number texts, complements). Every byte carrying a value is shifted by the
// DBMS layer's key fill byte.
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_date.h"

namespace {

// Turns single values into the bytes of a DBMS key; each conversion writes to out, which the
// caller must size, and returns the number of bytes written. dbs_install_key_conversions hooks
// them into a server's slots. They share one process-wide fill byte, so dbs_data_set_fill has to
// run before the first key is built, and changing it later makes new keys differ from old ones.
// Plain byte copies are not shifted.
const char kFile[] = "dbs_keyconv.cpp";
uint8_t fill_byte = 0;

unsigned char shifted(int value) { return static_cast<unsigned char>((value + fill_byte) & 0xff); }
int digit(char c) { return c - '0'; }

}  // namespace

void dbs_data_set_fill(uint8_t fill) { fill_byte = fill; }

int dbs_key_fill(unsigned char* out, int n, int mode) {
  std::memset(out, mode == 4 ? fill_byte : 0xff, static_cast<size_t>(n));
  return n;
}

int dbs_key_bytes(unsigned char* out, const unsigned char* in, int n) {
  std::memmove(out, in, static_cast<size_t>(n));
  return n;
}

int dbs_key_byte(unsigned char* out, unsigned char in) {
  out[0] = shifted(in);
  return 1;
}

// With fill byte 1, 15 March 2024 becomes 21, 25, 4, 16. A real month is at least 1, so a real
// date does not come out as four fill bytes.
int dbs_key_date(unsigned char* out, int32_t day) {
  int year = 0, month = 0, mday = 0;
  if (day == 0 || num_to_date(day, &year, &month, &mday) != 0) {
    // Day 0, and a day number no calendar date has, give the fill bytes.
    std::memset(out, fill_byte, 4);
    return 4;
  }
  out[0] = shifted(year / 100);
  out[1] = shifted(year % 100);
  out[2] = shifted(month);
  out[3] = shifted(mday);
  return 4;
}

int dbs_key_time(unsigned char* out, int32_t utc) {
  int year, month, day, hour, minute, second;
  if (al_unpack_utc(utc, &year, &month, &day, &hour, &minute, &second) != 0) {
    log_mesg(kFile, __LINE__, "time_to_raw", 0, "Unpacking UTC failed");
    year = 1970;
    month = day = 1;
    hour = minute = second = 0;
  }
  const int parts[7] = {year / 100, year % 100, month, day, hour, minute, second};
  for (int i = 0; i < 7; ++i) out[i] = shifted(parts[i]);
  return 7;
}

// The first character is a marker and the digits follow in pairs. With fill byte 0, ".1234" gives
// 12 + 128 = 140, then 34; without the point the first byte is at most 99. Fewer than two
// characters write nothing and return 0.
int dbs_key_number(unsigned char* out, const char* text) {
  if (!text[0] || !text[1]) return 0;
  int n = 0;
  int first = 10 * digit(text[1]) + (text[2] ? digit(text[2]) : 0);
  if (text[0] == '.') first += 0x80;
  out[n++] = shifted(first);
  if (!text[2]) return n;
  const char* p = text + 3;
  for (; p[0] && p[1]; p += 2) out[n++] = shifted(10 * digit(p[0]) + digit(p[1]));
  if (p[0]) out[n++] = shifted(digit(p[0]));
  return n;
}

int dbs_key_complement(unsigned char* out, const unsigned char* in, int n) {
  for (int i = 0; i < n; ++i) {
    const unsigned char v = static_cast<unsigned char>(0xff - in[i]);
    // An input byte of 0xff complements to 0, which is replaced by the fill byte; other results
    // are stored unshifted.
    out[i] = v == 0 ? fill_byte : v;
  }
  return n;
}

// Overwrites these slots, so a layer's own conversion has to be set after this call.
void dbs_install_key_conversions(DbsServer* s) {
  s->slot.key_fill = dbs_key_fill;
  s->slot.key_bytes41 = dbs_key_bytes;
  s->slot.key_byte = dbs_key_byte;
  s->slot.key_date = dbs_key_date;
  s->slot.key_time = dbs_key_time;
  s->slot.key_number = dbs_key_number;
  s->slot.key_complement = dbs_key_complement;
  s->slot.key_bytes48 = dbs_key_bytes;
  s->slot.key_bytes49 = dbs_key_bytes;
}
