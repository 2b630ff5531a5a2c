// Diagnostic lines of the virtual machine on standard error, the built-in
// "kvs.mesg$", the fatal-error exit and the signal handlers.
#include "logic/mir/mir/exec/exec_diag.h"

#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "general/lib/al_1/env/al_log.h"
#include "logic/mir/mir/exec/exec_int.h"
#include "logic/mir/mir/exec/exec_messages.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

// Longer text is cut to 8191 characters. The echo buffer adds 128 bytes for the prefix.
constexpr int kLineSize = 8192;

// Counts the lines written to standard error, of every kind; the echoed copy carries no number.
int32_t g_line = 0;
char g_tag[64] = "";
int g_logtime = 0;
void (*g_echo)(const char*) = nullptr;
void (*g_lock)() = nullptr;
void (*g_unlock)() = nullptr;
// Set while the echo function runs, so that a line written from inside it still reaches standard
// error but is not echoed again, which would recurse without end.
bool g_echoing = false;

int process_id() { return cpu.proc != nullptr ? cpu.proc->pid : -1; }

// Leaves an empty string when stamps are off or the time cannot be had, so the prefix simply lacks
// the stamp.
void stamp(char* out, size_t size) {
  out[0] = '\0';
  if (!g_logtime) return;
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return;
  // The zone of every log stamp of the installation.
  struct tm t;
  if (!log_local_time(static_cast<int32_t>(tv.tv_sec), &t)) return;
  // tm counts years from 1900 and months from 0, and microseconds are cut to milliseconds: 123456
  // becomes 123.
  std::snprintf(out, size, "%04d-%02d-%02d[%02d:%02d:%02d.%03d]:", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

// Returns the length of the full formatted text, even when the line was cut: 9000 for a text of
// 9000 characters.
int vline(const char* kind, const char* format, va_list args) {
  char text[kLineSize];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  kvs_mesg_to_stderr(kind, g_tag, text);
  return n;
}

// "word N" in text: true with the number.
bool command(const char* text, const char* word, long* value) {
  const char* at = std::strstr(text, word);
  if (at == nullptr) return false;
  char* end;
  *value = std::strtol(at + std::strlen(word), &end, 10);
  // False when no digits follow the word, as in "tracelevel x"; *value is then 0 and must not be
  // used.
  return end != at + std::strlen(word);
}

void on_stop_signal(int signal) {
  if (mir_hooks().stop != nullptr) mir_hooks().stop(signal);
}

}  // namespace

// Adds no newline, so the text has to bring its own.
void kvs_mesg_to_stderr(const char* kind, const char* tag, const char* text) {
  // Restored at the end, so that adding a trace line between a failing call and its check does not
  // change the errno seen there.
  const int saved = errno;
  const bool java = std::strcmp(kind, "J") == 0;
  char when[64], os_pid[16] = "";
  stamp(when, sizeof when);
  if (tag == nullptr) tag = "";
  if (tag[0] != '\0') std::snprintf(os_pid, sizeof os_pid, "%05d", static_cast<int>(getpid()));
  // The callback lock is taken outside the lock on standard error, and both are released in
  // reverse order.
  if (g_lock != nullptr) g_lock();
  if (!java) lock_handling(1, 2, 0);
  std::fprintf(stderr, "%s:%07d:%s%s:%s:(%05d):%s", kind, static_cast<int>(g_line++), when, tag, os_pid, process_id(),
               text);
  // Flushed while still locked, so that the whole line is out before another writer gets its turn.
  std::fflush(stderr);
  if (!java) lock_handling(0, 2, 0);
  if (g_unlock != nullptr) g_unlock();
  // Runs after both locks are released, so the echo function may itself write lines without
  // waiting for them.
  if (!java && g_echo != nullptr && !g_echoing) {
    g_echoing = true;
    char message[kLineSize + 128];
    std::snprintf(message, sizeof message, "%s:%s%s:%s:(%05d):%s", kind, when, tag, os_pid, process_id(), text);
    g_echo(message);
    g_echoing = false;
  }
  errno = saved;
}

int kvs_mesg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vline("B", format, args);
  va_end(args);
  return n;
}

// The context is ignored here and in the two variants below.
int kvs_mesg_ctx(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vline("B", format, args);
  va_end(args);
  return n;
}

int kvs_mesg_rpl(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vline("A", format, args);
  va_end(args);
  return n;
}

int kvs_mesg_xml(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vline("X", format, args);
  va_end(args);
  return n;
}

void kvs_m_help(const char* text) { kvs_mesg_to_stderr("M", g_tag, text); }

int kvs_mesg_3gl(int argc) {
  char text[8192];
  // The limit is one below the buffer size, leaving room for the newline added later. Without an
  // argument, or when the conversion fails, nothing is written, yet the result is still 5.
  if (argc < 1 || _get_sval(vm_arg(0), text, 8191, SVAL_NOWARN) < 0) return 5;
  long value;
  // A negative number selects the highest level: "tracelevel -1" sets INT32_MAX.
  if (command(text, "tracelevel ", &value)) tracelevel = static_cast<int32_t>(value < 0 ? INT32_MAX : value);
  if (command(text, "symdebug ", &value)) {
    if (value != 0)
      DEBUG_LEVEL |= 0x200000;
    else
      DEBUG_LEVEL &= ~0x200000u;
  }
  const size_t n = std::strlen(text);
  text[n] = '\n';
  text[n + 1] = '\0';
  kvs_mesg_to_stderr("S", g_tag, text);
  // Raised last, so the line with the request is already written if the signal ends the program.
  // Signal 0 is ignored.
  if (command(text, "kill ", &value) && value != 0) std::raise(static_cast<int>(value));
  return 5;
}

// Keeps at most 63 characters. Null empties the tag, which also removes the OS process id from the
// lines.
void kvs_set_tagname(const char* tag) { std::snprintf(g_tag, sizeof g_tag, "%s", tag != nullptr ? tag : ""); }
void kvs_set_logtime(int on) { g_logtime = on; }
void kvs_set_ds_echo(void (*echo)(const char*)) { g_echo = echo; }
void kvs_mesg_set_lock_unlock(void (*lock)(), void (*unlock)()) {
  g_lock = lock;
  g_unlock = unlock;
}
int32_t kvs_line_number() { return g_line; }

// The stop hook comes last, after the logging and the failed hook, since it may not return. If it
// does, or none is set, control goes back to the caller.
void kvs_error(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const char* keyword = cpu.proc != nullptr ? cpu.proc->obj_name : "kvs_error";
  // Without an interpreter stack the line register tells where it happened.
  if (cpu.sym_base == nullptr) {
    log_mesg("\\logic\\mir\\mir\\kvs_mesg", 1, keyword, 0, "kvs_error %s pc %05d", text, static_cast<int>(cpu.line));
    vm_display(3, "%s pc %05d", text, static_cast<int>(cpu.line));
  } else {
    log_mesg("\\logic\\mir\\mir\\kvs_mesg", 1, keyword, 0, "kvs_error %s", text);
    vm_display(3, "%s", text);
  }
  log_all_processes();
  if (mir_hooks().failed != nullptr) mir_hooks().failed(MIR_FAILED_MACHINE, text);
  if (mir_hooks().stop != nullptr) mir_hooks().stop(-1);
}

void delay_ready() {
  std::fputs("delay ready\n", stderr);
  std::fflush(stderr);
}

void on_sigfpe(int signal) {
  // Ignored while the handler works, so that a further floating-point signal does not enter it
  // again.
  std::signal(SIGFPE, SIG_IGN);
  std::feclearexcept(FE_ALL_EXCEPT);
  // The jump needs a loop that has set kelo_env; jumping without one would be undefined.
  if (cpu.proc != nullptr && kelo_env_set) {
    exi::float_exception();
    // Must be installed again before the jump, because siglongjmp does not come back here and
    // SIGFPE would stay ignored.
    std::signal(SIGFPE, on_sigfpe);
    siglongjmp(kelo_env, 1);
  }
  log_mesg("\\logic\\mir\\mir\\kvs_mesg", 1, "kvs_error", 0, "%s", MR_FLT_ECXP);
  vm_display(3, "%s", MR_FLT_ECXP);
  log_all_processes();
  if (mir_hooks().stop != nullptr) mir_hooks().stop(signal);
  // Reached when the stop hook is missing or returns. Returning from the handler would go back to
  // the faulting operation, so the process ends here, without running exit handlers.
  std::_Exit(1);
}

void set_signalhandlers() {
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  std::signal(SIGFPE, on_sigfpe);
}

// Ignored is not the default action: after this, an interrupt or a termination request no longer
// ends the program.
void unset_signalhandlers() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGFPE, SIG_IGN);
}
