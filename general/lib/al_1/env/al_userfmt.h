// The user settings that date input formats and number edit formats read:
// separator and overflow characters and the format tables of "lib/datecurr".
// The user environment fills them in at start-up; until it does they hold the
// settings' defaults and every table lookup fails, as it does when no
// "lib/datecurr" exists.
#pragma once

#include <cstddef>

struct AlUserFormats {
  char radixchar = ',';    // decimal separator, D of a picture
  char thousep = '.';      // thousands separator, T of a picture
  char overflow_ch = '!';  // fills an edited number that does not fit ('\0': "!")
  char date_option = '2';  // option of a "%D" date-format code given without ",c"

  // Table lookups; each returns 0 and the field (terminated, at most size - 1
  // characters) or 1 when nothing is found. A null hook finds nothing.
  // Field `index` of the date-format line of a key: three-character code and
  // the option character.
  int (*get_date_format)(const char* key, int index, char* out, size_t size) = nullptr;
  // Field `index` of the currency-format line of an amount-format code and a
  // currency code (each up to three characters).
  int (*get_currency_format)(const char* format_code, const char* currency_code, int index, char* out,
                             size_t size) = nullptr;
  // The user's default currency code.
  int (*get_default_currency_code)(char* out, size_t size) = nullptr;
};

// The process-wide settings (single-threaded use, like the rest of the user
// environment).
AlUserFormats& al_user_formats();
