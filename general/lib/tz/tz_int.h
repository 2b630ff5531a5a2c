// Time zones, private: the zone state record with the limits of the zone
// file reader, and what the sources of this folder share with each other
// and with the tests (test hooks at the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace kelo_tz {

// Limits of a zone state; a zone file whose counts exceed them is refused.
constexpr int kMaxTimes = 370;  // transitions
constexpr int kMaxTypes = 256;  // local-time types
constexpr int kMaxChars = 50;   // abbreviation characters (without the final NUL)
constexpr int kMaxLeaps = 50;   // leap-second records
// At most this many bytes of a zone file are read: the 44-byte header plus
// the size the state record had in the original 32-bit layout (7,440).
constexpr size_t kFileReadLimit = 7484;
// Zone names: the buffer of kelo_timezone_set and the remembered name.
constexpr int kZoneNameMax = 50;
// Full path of a zone file, terminator included.
constexpr size_t kPathMax = 1024;

constexpr int32_t kSecsPerDay = 86400;

// The Gregorian calendar: 1 for a leap year, and the days of each month of a
// common (0) and a leap (1) year.
inline int isleap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
inline constexpr int kMonLengths[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                           {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
constexpr int kEpochYear = 1970;
constexpr int kYearBase = 1900;  // tm_year counts from here

struct TtInfo {
  int32_t gmtoff;  // seconds east of UTC
  int isdst;       // 0 or 1
  int abbrind;     // index into State::chars, at most charcnt
  int ttisstd;     // transition times of this type are standard time
  int ttisgmt;     // transition times of this type are UTC
};

struct LsInfo {
  int32_t trans;  // time at which the leap second occurs
  int32_t corr;   // total correction in force after it
};

struct State {
  int leapcnt;                     // 0..kMaxLeaps
  int timecnt;                     // 0..kMaxTimes
  int typecnt;                     // 1..kMaxTypes once loaded
  int charcnt;                     // 0..kMaxChars
  bool ascending;                  // ats never decreases: a binary search finds the same index as the scan
  int32_t ats[kMaxTimes];          // transition times
  unsigned char types[kMaxTimes];  // local-time type from each transition on, < typecnt
  TtInfo ttis[kMaxTypes];
  char chars[kMaxChars + 1];  // abbreviations, chars[charcnt] is always NUL
  LsInfo lsis[kMaxLeaps];
};

// One conversion of a time to a calendar record, local (localsub) or UTC
// (gmtsub); the offset is added by gmtsub only, as in the reference code.
using ConvertFn = void (*)(int32_t t, int32_t offset, struct tm* record);

// --- zone files (tzfile.cpp) ---
// Version 1 data of the TZif bytes into *sp: 0, or -1 when any count is out
// of the limits or the data is shorter than the counts say.
int parse_tzif(const unsigned char* data, size_t length, State* sp);
// Loads a zone by name (":" prefix dropped; "/..." absolute; else below the
// installation root in lib/zoneinfo). Parsed files are kept in a cache so
// that switching zones does not read them again. 0, or -1: no such zone.
int load(const char* name, State* sp);
// The path of a zone's file as load opens it; "" without an installation
// root.
std::string zone_path(const char* name);
// Marks whether sp->ats ascends (call after filling a state).
void note_order(State* sp);

// --- POSIX TZ strings (tzparse.cpp) ---
// 0, or -1 when the text is not a rule string. lastditch: the whole text is
// the name of standard time with offset 0 (used for "GMT").
int parse_posix(const char* name, State* sp, bool lastditch);
// The zone file "GMT", else the rule "GMT".
void gmt_load(State* sp);

// --- conversions (localtime.cpp) ---
void timesub(int32_t t, int32_t offset, const State* sp, struct tm* record);
void localsub(int32_t t, int32_t offset, struct tm* record);
void gmtsub(int32_t t, int32_t offset, struct tm* record);
const State* local_state();
const State* gmt_state();  // loads the GMT state on first use
// True when the program runs as the user-interface client: the entry points
// then pass through to the run-time library.
bool client_mode();
// The current time (the start of the mktime search).
int32_t now();
// Value of a calendar record as text for messages ("Thu Jan  1 00:00:00 1970").
void record_text(const struct tm* record, char* buffer, size_t size);

// --- test hooks ---
// Forgets every installed zone, the zone name, the cache, the user's zone
// source (al_set_user_zone_source) and the hooks below.
void reset_for_test();
// Empties the cache of parsed zone files and the read counter.
void reset_file_cache_for_test();
// Number of zone files read from disk since the start (or the last reset).
int file_reads_for_test();
// -1: follow BaseIsKW; 0 or 1: force the user-interface-client mode.
void set_client_mode_for_test(int mode);
// Clock used by now(); null restores the system clock.
void set_clock_for_test(int32_t (*clock)());

}  // namespace kelo_tz
