// Log records: every program reports errors, warnings and information
// through log_mesg, in the system's record format.
#pragma once

#include <cstdarg>

// Destination and option bits of log_mesg and friends.
enum : int {
  LOG_FILE = 0x001,
  LOG_STDERR = 0x002,
  LOG_STDOUT = 0x004,
  LOG_SECOND_FILE = 0x008,
  LOG_FLUSH = 0x010,
  LOG_ERRNO = 0x020,
  LOG_HOOK = 0x040,
  LOG_WARNING = 0x080,
  LOG_INFO = 0x100,
};

int log_mesg(const char* file, int line, const char* keyword, int flags, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int log_vmesg(const char* file, int line, const char* keyword, int flags, const char* format,
              va_list args);
