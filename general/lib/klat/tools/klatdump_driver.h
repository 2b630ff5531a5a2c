// klatdump: the records that database drivers write: session events
// (category "sess"), transaction ends ("trans"), and the DBMS cursor calls,
// statement texts and cursor summaries ("sql", types 100 and above; the
// client's SQL records have types below 100). Words as stored.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "general/lib/klat/klat.h"

namespace klatdump_driver {

inline int32_t word(const unsigned char* b, int at) {
  int32_t v;
  std::memcpy(&v, b + at, 4);
  return v;
}

// The description of a driver record, or "" when the record is not one;
// statement_text gives the statement text (at offset 18) as shown.
inline std::string describe(int category, uint16_t subtype, const unsigned char* b, int length,
                            const std::function<std::string(int at)>& statement_text) {
  char buf[200];
  if ((category == KLAT_SESS && subtype >= 5 && subtype <= 7 && length >= 16) ||
      (category == KLAT_TRANS && (subtype == 5 || subtype == 6) && length >= 16)) {
    static const char* const kEvents[] = {"session attached", "session named", "session detached"};
    const char* what = category == KLAT_TRANS ? (subtype == 5 ? "commit" : "abort") : kEvents[subtype - 5];
    std::snprintf(buf, sizeof buf, "%s session %d at %d.%09d", what, word(b, 12), word(b, 4), word(b, 8));
    return buf;
  }
  if (category != KLAT_SQL) return "";
  static const char* const kCalls[] = {"open", "exec", "fetch", "break", "close"};
  if (subtype >= 101 && subtype <= 105 && length >= 16) {
    std::snprintf(buf, sizeof buf, "dbms %s cursor %d at %d.%09d", kCalls[subtype - 101], word(b, 12), word(b, 4),
                  word(b, 8));
    return buf;
  }
  if (subtype == 100 && length >= 21) {
    std::snprintf(buf, sizeof buf, "dbms statement cursor %d session %d client statement %d text ", word(b, 8),
                  word(b, 12), word(b, 4));
    return buf + statement_text(18);
  }
  if (subtype == 108 && length >= 64) {
    auto w = [b](int k) { return word(b, 12 + 4 * k); };
    std::snprintf(
        buf, sizeof buf, "dbms summary cursor %d open %d exec %d/%d/%d/%d fetch %d/%d/%d/%d break %d/%d/%d/%d close %d",
        word(b, 4), word(b, 8), w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), w(8), w(9), w(10), w(11), word(b, 60));
    return buf;
  }
  return "";
}

}  // namespace klatdump_driver
