// Start-up of the base library and the fatal-error path.
#include "general/lib/al_1/al_init.h"

#include <cstdarg>
#include <cstdio>

#include "general/lib/al_1/al_log.h"

namespace {
// A fatal error is formatted once, to at most 1023 bytes, and goes to the log before the handler.
FatalCallback fatal_callback = nullptr;
}

void FatalHandlerSet(FatalCallback callback) { fatal_callback = callback; }

void Fatal(const char* file, int line, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed through "%s" because the text may hold percent signs.
  log_mesg(file, line, "Fatal", 0, "%s", text);
  if (fatal_callback) fatal_callback(file, line, text);
}
