// What the shell gives the display link: the fatal-error handler. User
// messages (ds_send_message), the message system's DLL texts and the stop
// when the display server hangs up (MirHooks::stop) the link reaches
// itself.
#include <cstdarg>
#include <cstdio>

#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/shell/shell.h"
#include "logic/mir/mir/shell/shell_int.h"

namespace {

const char kSource[] = "shell_ds";

}  // namespace

void shell_fatal_display_error(const char* text) {
  log_mesg(kSource, __LINE__, "ds_fatal_error_handler", 0, "%s", text);
  shell_fail(SHELL_EXIT_DISPLAY, "%s", text);
  stop(-1);
}

std::string shell_vtext(const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}
