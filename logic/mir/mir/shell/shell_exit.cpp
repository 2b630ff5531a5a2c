// Why ntkshell ends: the exit status of each kind of end and the one line
// that names the reason on the caller's standard error. Standard error
// itself goes to the log file for most of a session, so the caller's is
// kept aside at start; the log keeps its own records unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "logic/mir/mir/shell/shell.h"
#include "logic/mir/mir/shell/shell_int.h"
#include "logic/mir/mir/vm/vm_hooks.h"

namespace {

// The caller's standard error (-1 when it had none), the status and reason
// recorded, and whether the line was written.
int caller_stderr = -1;
int status = SHELL_EXIT_NORMAL;
std::string reason;
bool told = false;

}  // namespace

void shell_keep_caller_stderr() {
  if (caller_stderr < 0) caller_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

void shell_fail(int code, const char* format, ...) {
  // A run-time error of a process is the reason only while nothing ended
  // the machine itself: whatever stops it afterwards (a signal, a lost
  // driver) is why the program ends.
  if (status != SHELL_EXIT_NORMAL && (code == SHELL_EXIT_RUN_ERROR || status != SHELL_EXIT_RUN_ERROR)) return;
  va_list args;
  va_start(args, format);
  reason = shell_vtext(format, args);
  va_end(args);
  // One line: the first line of the text, without its trailing blanks.
  reason.resize(std::strcspn(reason.c_str(), "\n"));
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  status = code;
}

void shell_failed_hook(int kind, const char* text) {
  shell_fail(kind == MIR_FAILED_DATABASE ? SHELL_EXIT_DATABASE : SHELL_EXIT_RUN_ERROR, "%s", text);
}

int shell_exit_status() { return status; }

void shell_tell_caller() {
  if (told || status == SHELL_EXIT_NORMAL || caller_stderr < 0) return;
  told = true;
  std::string line = "ntkshell: " + reason;
  // The log holds the details while it is there (an empty one is removed).
  const char* log = get_logfile();
  struct stat st {};
  if (log != nullptr && log[0] != '\0' && stat(log, &st) == 0 && st.st_size > 0) line += std::string(" (log ") + log + ")";
  line += "\n";
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = write(caller_stderr, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}
