// kdbreorg: the stop on a signal, the report's helpers and the result lists.
#include <signal.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "db/kdb_tools/kdb_reorg_int.h"
#include "general/lib/al_1/env/al_log.h"

namespace kdb_reorg {

// The handler only notes the signal: the stop itself (message, log record,
// logoff, exit) runs at the next row or table, outside the handler.
volatile sig_atomic_t g_signal = 0;
Current g_current;
bool g_quiet = false;
bool g_logged_on = false;
Report g_report;
char g_program[64] = "kdbreorg";
Options g_opt;
// Starts at 0 and is set to 1 by failure(); nothing here sets it back.
int g_status = 0;
int g_trans = 0;
int g_active = 0;
bool g_switching = false;
// Both lists stay null until list_line writes their first line.
FILE* g_ok = nullptr;
FILE* g_err = nullptr;
bool g_ok_failed = false, g_err_failed = false;

namespace {
void on_signal(int number) { g_signal = number; }
}  // namespace

// Flushing the dump comes before the logoff, and the exit status is 2, where fatal() ends with 1.
[[noreturn]] void stop_now() {
  const char* name = g_signal == SIGINT ? "SIGINT" : g_signal == SIGTERM ? "SIGTERM" : "Signal";
  if (g_current.active) {
    // The log record is written even in a quiet run; only the messages on standard error are held
    // back.
    log_mesg(kSignal, __LINE__, "kdbreorg", 0, "Stopped during %s%03d (after %ld rows)", g_current.table,
             g_current.company, g_current.rows);
    if (!g_quiet)
      std::fprintf(stderr, "\n%s - process stopped (table %s%03d, after %ld rows)\n", name, g_current.table,
                   g_current.company, g_current.rows);
  } else if (!g_quiet) {
    std::fprintf(stderr, "\n%s - process stopped\n", name);
  }
  std::fflush(stderr);
  // The rows of the dump being written are on disk before the sessions end.
  dump_flush();
  if (g_logged_on) kdb_logoff();
  std::exit(2);
}

void check_stop() {
  if (g_signal) stop_now();
}

void install_stop_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  // The first signal puts the default action back, so a second one of the same kind ends the
  // process at once if no check_stop is reached in between.
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}



[[noreturn]] void fatal(const std::string& text) {
  if (!g_quiet) {
    std::string t = text;
    // Drops one closing newline so that the quote after the text stays on the same line.
    if (!t.empty() && t.back() == '\n') t.pop_back();
    std::fprintf(stderr, "%s: %s: '%s'\n", g_program, "FATAL ERROR", t.c_str());
  }
  if (g_logged_on) kdb_logoff();
  std::exit(1);
}

std::string format(const char* f, ...) {
  // Longer texts are cut to 2047 characters.
  char text[2048];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(text, sizeof text, f, ap);
  va_end(ap);
  return text;
}

void list_line(FILE** file, bool* failed, const std::string& name, const char* table, int company) {
  // An empty name means that no such list is wanted. After a failed open the flag stays set, so
  // the message appears once and the run goes on without the list.
  if (name.empty() || *failed) return;
  if (!*file) {
    *file = std::fopen(name.c_str(), "wt+");
    if (!*file) {
      std::fprintf(stderr, "1Can't open %s (error %d)\n", name.c_str(), errno);
      *failed = true;
      return;
    }
  }
  if (company >= 0)
    std::fprintf(*file, "%s%03d\n", table, company);
  else
    std::fprintf(*file, "%s\n", table);
  // Flushed line by line, so the list is complete up to the last result even if the process is
  // killed.
  std::fflush(*file);
}

void success(const char* table, int company) { list_line(&g_ok, &g_ok_failed, g_opt.ok_file, table, company); }
void failure(const char* table, int company) {
  // Set even when no error list is named.
  g_status = 1;
  list_line(&g_err, &g_err_failed, g_opt.err_file, table, company);
}

}  // namespace kdb_reorg
