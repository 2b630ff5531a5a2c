// What the shell gives the display link: the fatal-error handler, the
// messages for processes, the stop when the display server hangs up; and
// the display messages of processes (logged).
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

void ds_send_message(int pid, int kind, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = shell_vtext(format, ap);
  va_end(ap);
  // The process goes on the message's own line: a text that ends its line
  // (many run-time errors do) has the process put before that end.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  static const char* const kinds[] = {"", "message", "warning", "error", "fatal error"};
  log_mesg(kSource, __LINE__, kind >= 1 && kind <= 4 ? kinds[kind] : "message", 0, "%s (process %d)", text.c_str(),
           pid);
}
