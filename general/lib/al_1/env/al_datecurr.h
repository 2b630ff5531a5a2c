// The user's date, time, UTC and currency formats from "lib/datecurr": text
// lines of a tag letter, '|', a key and '|'-separated fields. Tags: A
// defaults (key "%03d", fields 0..3 the default currency, date, time and UTC
// format codes), C currency formats, D date formats, T time formats, U UTC
// formats. The lines of one tag stand together.
#pragma once

#include <cstddef>

// Reads "lib/datecurr" below the root into the format cache (replacing what
// was there). 0, or -1 when the file cannot be read (the cache stays empty).
int al_read_datecurr();
// Empties the format cache.
void al_clear_datecurr();

// Field `index` (0 after the key) of the line of a tag ('A', 'C', 'D', 'T',
// 'U') and key into out (size bytes). 0, or 1 when the tag has no lines, no
// line has the key, the field is missing or empty, or it does not fit;
// failures are logged.
int al_format_entry(char tag, int index, const char* key, char* out, size_t size);

// The default format code of a number (the A line "%03d" of number): field
// 0 currency, 1 date, 2 time, 3 UTC. code (size bytes) receives the key and
// then the code. 0, or 1 when nothing was found.
int get_default_currency_code(char* code, size_t size, int number);
int get_default_date_code(char* code, size_t size, int number);
int get_default_time_code(char* code, size_t size, int number);
int get_default_utc_code(char* code, size_t size, int number);

// Field `index` of the C, D, T or U line of a code; a null or empty code
// takes the default code of default_number first. 0, or 1 when nothing was
// found.
int get_currency_format(const char* code, int default_number, char* out, size_t size, int index);
int get_date_format(const char* code, int default_number, char* out, size_t size, int index);
int get_time_format(const char* code, int default_number, char* out, size_t size, int index);
int get_utc_format(const char* code, int default_number, char* out, size_t size, int index);
