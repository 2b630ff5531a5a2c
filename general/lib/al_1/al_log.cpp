// Log records. Until the log file layer exists, records go to standard
// error in the record's line order.
#include "general/lib/al_1/al_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Formats a message and writes it to standard error between a start and an end line; log_mesg only
// packs its arguments for log_vmesg. The flags merely pick the record's kind here.
int log_vmesg(const char* file, int line, const char* keyword, int flags, const char* format,
              va_list args) {
  int saved_errno = errno;
  // Warning wins when both bits are set.
  const char* kind = (flags & LOG_WARNING) ? "Warning" : (flags & LOG_INFO) ? "Information" : "Error";
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  size_t n = strlen(text);
  // One trailing newline is dropped, as the record adds its own.
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
  fprintf(stderr, "\n******* S T A R T of %s message *******\n", kind);
  fprintf(stderr, "Log message called from %s: #%d keyword: %s\n", file, line, keyword);
  fprintf(stderr, "Log_mesg: %s\n", text);
  fprintf(stderr, "\n******* E N D of %s message *******\n", kind);
  // The output calls may change errno.
  errno = saved_errno;
  return 0;
}

int log_mesg(const char* file, int line, const char* keyword, int flags, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = log_vmesg(file, line, keyword, flags, format, args);
  va_end(args);
  return r;
}
