// Event-log stand-in: every event goes to syslog (the datagram socket named
// by KSE_SYSLOG_SOCKET, default /dev/log) and, when KSE_EVENTLOG is set, as
// one line to that file (created owner-only), which tests read back.
//
// Line of the KSE_EVENTLOG file (fields separated by one tab):
//   time (UTC, "%Y-%m-%dT%H:%M:%SZ"), source, type ("Error", "Warning",
//   "Information"), category (decimal), event id (decimal), user (the SID
//   text), process id, text; in the text a backslash, tab, CR and LF are
//   written as "\\", "\t", "\r" and "\n".
// Syslog message (RFC 3164): "<PRI>Mmm dd hh:mm:ss <source>[<pid>]: " then
// "<type> <category>/<event id>: <text>" with the same escapes; facility
// user, priority err, warning or info by the type.
#pragma once

#include <cstdint>
#include <string>

namespace kevlog {

enum : uint16_t {
  EVENTLOG_ERROR_TYPE = 1,
  EVENTLOG_WARNING_TYPE = 2,
  EVENTLOG_INFORMATION_TYPE = 4,
};

// Writes one event; true when it reached syslog or the event file.
bool report(const char* source, uint16_t type, uint16_t category, uint32_t event_id, const char* user_sid,
            const char* text);

// The text with backslash, tab, CR and LF escaped.
std::string escape(const std::string& text);

}  // namespace kevlog
