// Dates as day numbers: calendar conversion, week numbers, the digit-only
// date texts of the application language, today's date, local time and UTC.
//
// Day number: signed 32-bit count of days of the proleptic Gregorian
// calendar; day 1 is 1 January of year 1 (a Monday), 3,652,059 is
// 31 December 9999, the largest valid day. Packed UTC value: signed 32-bit
// seconds since 1 January 1970 00:00:00 UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "general/lib/al_1/env/al_zone.h"  // the zone functions the conversions go through

enum : int32_t {
  AL_MAX_DAYNR = 3652059,
  AL_DAYNR_1970 = 719163,
};

// Calendar.
int32_t date_to_num(int year, int month, int day);            // -1 for an invalid date
int num_to_date(int32_t n, int* year, int* month, int* day);  // 0 or -1

// Weeks. Weekday numbers run 1..7 from the day set with
// set_first_day_of_week (initially Sunday); numbered weeks begin on the day
// after it (initially Monday, numbered by the ISO 8601 rule).
// num_to_week: buf (7 bytes, or null) receives "DDMMYY" of the Sunday that
// ends ISO week 1; with wyear the week is corrected into its week-year,
// without it the raw week (0 or 53 possible) comes back. 0 or -1.
int num_to_week(int32_t n, char* buf, int* weekday, int* yday, int* week, int* wyear);
int32_t week_to_num(int week, int year, int weekday);  // capped at AL_MAX_DAYNR, or -1
void set_first_day_of_week(int w);                     // w: 0 Monday .. 6 Sunday

// Two-digit date texts "DDMMYY" (years 80-99 are 19yy, 00-79 20yy). buf of
// 7 bytes. On an invalid date weekday, yday and week are 0 and buf is left.
void gregdate(const char* text, char* buf, int* weekday, int* yday, int* week);
int w_to_dat(int week, int year, int weekday, char* buf);

// Date texts by a format of the letters D, M, Y (DD, MM, YY or YYYY) and
// literal characters. format_date writes exactly strlen(fmt) characters and
// a terminator (fields of an invalid day number stay blank) and returns the
// count. str_to_date reads a digit text: 0 for an empty text or "0", -1 for a
// text that is not digits or does not make a date; a field for which the
// text has run out takes today's value.
int format_date(int32_t n, const char* fmt, char* buf);
int32_t str_to_date(const char* text, const char* fmt);

// Today.
int32_t date_num();      // local time
int32_t date_num_utc();  // UTC
// The current time as the zone functions' static calendar record, with the
// month 1..12 (not 0..11). Overwritten by the next call of either, or of the
// zone functions.
struct tm* al_getdate();
struct tm* al_getdate_utc();

// (day number, seconds of day) between local time and UTC: 0, or 1 on
// failure.
int al_local_to_utc(int32_t* day, int32_t* secs, int32_t local_day, int32_t local_secs);
int al_utc_to_local(int32_t* day, int32_t* secs, int32_t utc_day, int32_t utc_secs);
// Packed UTC values: years 1970..2038, seconds 0..61. 0 or -1.
int al_pack_utc(int year, int month, int day, int hour, int minute, int second, int32_t* value);
int al_unpack_utc(int32_t value, int* year, int* month, int* day, int* hour, int* minute, int* second);

// Input forms of the user's date formats. An output format that begins with
// "%" names a date-format code after its first D ("%D123" or "%D123,c"); the
// user's format table gives the input format (entry 0: three letters of D, M,
// Y, or D, W, Y for week formats) and a second entry. Other formats are their
// own input format. The language is passed through for the callers' sake.
char* cnv_date_output_to_input_format(const char* fmt, char* buf, size_t size, int lang, char* second,
                                      size_t second_size);
// A digit text ("+n" and "-n" count from today) to a day number: 0 for no
// date, -1 for a text that does not fit the format.
int32_t input_str_to_daynr(const char* text, const char* fmt, int lang);
// The digit text of a day number in the input form of fmt; buf of at least
// 13 bytes. Characters written, or -1 when the format cannot be converted.
int daynr_to_input_str(int32_t n, const char* fmt, char* buf, int width, int lang);
