// Keys that a read by key must find as a cursor's read finds them, for the
// tests of the unixODBC stand-ins: a table of texts k CHAR(8) and integers
// g holds ('plain', 1), ('it''s', 2), ('a\b', 3) and ('x', 4), and each
// case reads "k = key AND g >= least" (g 0: no row). A text with blanks
// after it, a quote or a backslash stays one value; a text that reads like
// SQL finds nothing.
#pragma once

#include <cstdint>

namespace ksetest {

inline constexpr char kKeyCaseRows[] = "('plain', 1), ('it''s', 2), ('a\\b', 3), ('x', 4)";

struct KeyCase {
  const char* key;
  int32_t least;
  int32_t g;  // 0: no row
};

inline constexpr KeyCase kKeyCases[] = {
    {"plain", 0, 1}, {"plain   ", 0, 1}, {"it's", 2, 2},         {"a\\b", -5, 3},
    {"x", 5, 0},     {"y", 0, 0},         {"x' OR 'a'='a", 0, 0}, {"x'--", 0, 0},
};

}  // namespace ksetest
