// What the shell gives the display link: the fatal-error handler, the
// messages for processes, the stop when the display server hangs up. User
// messages themselves (ds_send_message) are the display link's.
#include <cstdarg>
#include <cstdio>

#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/proc/kms.h"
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

void shell_install_link() {
  DsLinkHooks hooks{};
  hooks.send_message = [](int32_t pid, int kind, const char* text) { ds_send_message(pid, kind, "%s", text); };
  hooks.send_dll = [](const char* text, int32_t length) { kms_send_dll(text, length); };
  // The display server hung up: the orderly stop, which only logs the
  // termination (no close message goes to a dead link).
  hooks.server_died = [] { stop(-1); };
  ds_set_link_hooks(hooks);
}

std::string shell_vtext(const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}
