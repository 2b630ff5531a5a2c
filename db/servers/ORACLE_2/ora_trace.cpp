/*
 * Writes debug traces to standard output and masks the value after IDENTIFIED BY in statement
 * text. ora_trace tests the log mask itself; callers test ora_tracing first only to spare the work
 * of masking.
 */
#include "db/servers/ORACLE_2/ora_trace.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/lib/dbs/dbs.h"

// A negative mask counts as off, although its debug bit may be set.
bool ora_tracing() { return static_server.dbslog > 0 && (static_server.dbslog & DBS_LOG_DEBUG); }

void ora_trace(const char* format, ...) {
  if (!ora_tracing()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

std::string ora_mask_secrets(const char* text) {
  std::string out;
  if (!text) return out;
  static const char kKey[] = "IDENTIFIED";
  const size_t n = std::strlen(text);
  size_t i = 0;
  while (i < n) {
    if (strncasecmp(text + i, kKey, sizeof kKey - 1) == 0) {
      size_t j = i + sizeof kKey - 1;
      size_t k = j;
      while (k < n && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
      // BY must stand as a word of its own. For example, "identified by abc" keeps its first 14
      // characters and becomes "identified by *****".
      if (k > j && strncasecmp(text + k, "BY", 2) == 0 && k + 2 < n &&
          std::isspace(static_cast<unsigned char>(text[k + 2]))) {
        k += 2;
        while (k < n && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
        out.append(text + i, k - i);
        // The value: a quoted identifier (to its closing quote) or a word.
        if (k < n && text[k] == '"') {
          const char* close = std::strchr(text + k + 1, '"');
          // Without a closing quote the rest of the text is masked.
          k = close ? static_cast<size_t>(close - text) + 1 : n;
        } else {
          while (k < n && !std::isspace(static_cast<unsigned char>(text[k]))) ++k;
        }
        out += "*****";
        i = k;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}
