// Number edit formats: pictures in which digit, sign and separator positions
// stand where the characters of an amount are to appear.
//
//   *      (first character only) fill with "*" instead of blanks; no output
//   9      digit, always printed          Z   digit, blank where none
//   + -    sign positions ("+" shows a positive sign, "-" a blank)
//   ( )    a negative number is shown between parentheses
//   V      implied decimal point; no output
//   . ,    separators, printed as they stand   D T  the user's decimal and
//          thousands separators               other  literal
#pragma once

#include <cstddef>

// Places a number given as decimal text ("-1234.5", "12,30") into a picture.
// out needs strlen(picture) + 1 bytes. Returns out, or null when the number
// does not fit or has no visible sign (out then holds the overflow character
// in every position) or is not a number (out holds one overflow character).
char* str_edit(const char* number, const char* picture, char* out);

// Digit positions of a picture (surrounding white space ignored): those
// before the V into *int_digits, after it into *frac_digits, one taken off
// for a leading or trailing sign. Returns the total.
int count_digits_edit_fmt(const char* picture, int* int_digits, int* frac_digits);

// Length of the text str_edit makes of a picture.
int len_edit_str(const char* picture);

// The picture of a user's amount output format into picture (size bytes)
// and its digit counts: "%...A<code>[,<currency>]" names a currency format of
// the user's tables, "%...@<picture>@" gives the picture inline, any other
// format is the picture itself. Returns the total digit positions, 0 when the
// format cannot be resolved.
int cnv_output_to_input_format(const char* format, int* int_digits, int* frac_digits, int lang, char* picture,
                               size_t size);
