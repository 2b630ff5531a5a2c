// SQLAbort: formats the message (cut at 1,024 bytes), writes one log record
// and the stop text on standard error, then takes the last act the build
// chose (SQLAbortLastAct).
#include "db/lib/sql/Abort/sql_abort.h"

#include <cstdarg>
#include <cstdio>

#include "general/lib/al_1/env/al_log.h"

void SQLAbort(const char* file, int line, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  log_start_mesg(file, line, "SQL", 0);
  log_printf("%s\n", "SQL processor stopped. Internal error:");
  log_printf("%s\n", message);
  log_stop_mesg();
  std::fprintf(stderr, "SQL processor stopped in file %s, line %d.\nInternal error:\n%s\n", file, line, message);
  std::fflush(stderr);
  SQLAbortLastAct(file, line, message);
}
