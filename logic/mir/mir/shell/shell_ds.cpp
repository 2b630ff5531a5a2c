// The display connection as far as start-up needs it: a server without
// user interface writes to the null device (display-server type 5); every
// user message goes through the display link (ds_send_message). A
// connection to a user interface belongs to the display link.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/shell/shell.h"
#include "logic/mir/mir/shell/shell_int.h"

namespace {

const char kSource[] = "shell_ds";
int null_fd = -1;

}  // namespace

int ds_connect_server(int /*argc*/, char** /*argv*/, int kind, int /*mode*/) {
  if (kind != 5) {
    log_mesg(kSource, __LINE__, "ds_connect_server", 0,
             "Cannot connect to the display server (kind %d): the display link is not built", kind);
    return 0;
  }
  null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) {
    log_mesg(kSource, __LINE__, "ds_connect_server", LOG_ERRNO, "Cannot open the null device");
    return 0;
  }
  ds_server_type = 5;
  return 1;
}

void ds_close_server() {
  if (null_fd >= 0) close(null_fd);
  null_fd = -1;
}

void ds_send_ack(const char* /*text*/) {}

void ds_send_nack(const char* text) { log_mesg(kSource, __LINE__, "kshell", 0, "%s", text); }

void ds_read_ack() {}

std::string shell_vtext(const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}
