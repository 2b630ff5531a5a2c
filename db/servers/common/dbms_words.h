// What the DBMS layers accept of a configured word that reaches a
// statement's text: a plain name (a letter or "_", then letters, digits and
// "_") or a plain number (digits only); anything else could change what
// the statement does.
#pragma once

#include <cstddef>

inline bool dbms_plain_word(const char* text, size_t length, bool number) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (number ? !digit : !(alpha || (i > 0 && digit))) return false;
  }
  return true;
}
