// Checkpoint log: timing measurements (wall clock, user and system time)
// written as text lines to "<root>/log/chkpnt<pid>.log" or CHKPNT_FILE when
// the variable CHKPNT begins with '1'. One write per line, synced at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/al_1/env/al_zone.h"
#include "general/lib/hal/hal.h"

namespace {

// Measures the time between a start and a stop call and appends each result as one line to a log
// file. The first ChkpntStart runs decide, which settles whether logging is on and opens the file;
// ChkpntStop never does so and writes nothing until then. The caller's record holds the starting
// values, while the descriptor, the on/off state and the nesting level are shared by the whole
// process. chkpnt_reset returns that state to undecided.
constexpr const char* kSource = "al_chkpnt.cpp";
constexpr const char* kHeader =
    "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message\n";

int g_enabled = -1;  // -1 not yet decided, 0 off, 1 on
int g_fd = -1;
int32_t g_level = 0;

// Stores the level as it is before ChkpntStart raises it, which is the value ChkpntStop later
// restores.
void take(ChkpntRecord* record) {
  HalClock clock{};
  HAL_getclock(&clock);
  UnTimes times{};
  un_times(&times);
  record->seconds = clock.seconds;
  record->nanoseconds = clock.nanoseconds;
  record->user_ms = times.user;
  record->system_ms = times.system;
  record->level = g_level;
}

void write_line(const ChkpntRecord* start, const char* tag, const char* format, va_list args) {
  ChkpntRecord now{};
  take(&now);
  int32_t when = now.seconds;
  struct tm local {};
  if (const struct tm* t = al_zone().localtime(&when)) local = *t;
  // Seconds and nanoseconds are subtracted separately and then added: from 10 s 200000000 ns to 12
  // s 700000000 ns is 2 + 0.5, printed as 0002.500.
  double wall = static_cast<double>(now.seconds - start->seconds) +
                static_cast<double>(now.nanoseconds - start->nanoseconds) / 1e9;
  char line[2048];
  int n = snprintf(line, sizeof line, "%02d%02d%02d:%02d%02d%02d.%03d:%03d:%08.3f:%08.3f:%08.3f:%08.3f:%08.3f:%s:",
                   local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<int>(now.nanoseconds / 1000000), static_cast<int>(start->level + 1), wall,
                   static_cast<double>(now.user_ms - start->user_ms) / 1000.0,
                   static_cast<double>(now.system_ms - start->system_ms) / 1000.0, now.user_ms / 1000.0,
                   now.system_ms / 1000.0, tag != nullptr ? tag : "");
  if (n < 0) return;
  // snprintf returns the untruncated length, so it is capped at 2046 of the 2048 bytes, which
  // leaves room for the line end added below.
  size_t used = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
  if (format != nullptr) {
    int m = vsnprintf(line + used, sizeof line - used - 1, format, args);
    if (m > 0) used += static_cast<size_t>(m) < sizeof line - used - 1 ? static_cast<size_t>(m) : sizeof line - used - 2;
  }
  while (used > 0 && line[used - 1] == '\n') --used;
  // Line ends in the caller's message were stripped first, so each record ends in exactly one. The
  // buffer is written by length and needs no NUL.
  line[used++] = '\n';
  if (write(g_fd, line, used) < 0) return;
  fdatasync(g_fd);
}

// Wraps its arguments in the va_list that write_line expects, so decide can log a line of its own.
void start_line(const ChkpntRecord* start, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_line(start, tag, format, args);
  va_end(args);
}

// Decides once whether checkpoints are on and opens the file.
void decide() {
  const char* flag = getvar("CHKPNT");
  // Set before the checks, so every early return up to a failed open leaves logging off and later
  // starts skip the decision.
  g_enabled = 0;
  if (flag == nullptr || flag[0] != '1') return;
  char name[1024];
  const char* file = getvar("CHKPNT_FILE");
  if (file != nullptr && file[0] != '\0') {
    snprintf(name, sizeof name, "%s", file);
  } else {
    snprintf(name, sizeof name, "%s/log/chkpnt%d.log", get_kse(), static_cast<int>(getpid()));
  }
  // Owner-only: the lines tell what the process did and when.
  g_fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (g_fd < 0) {
    log_mesg(kSource, __LINE__, "Chkpnt", LOG_WARNING, "Failed to open file '%s'", name);
    return;
  }
  g_enabled = 1;
  if (write(g_fd, kHeader, strlen(kHeader)) < 0) return;
  ChkpntRecord first{};
  take(&first);
  const char* prog = log_get_progname();
  // Measured against a record taken just before, so the deltas are close to zero and the totals
  // show the time used so far.
  start_line(&first, "Start", "progname=%s, pid=%d", prog != nullptr && prog[0] != '\0' ? prog : program_invocation_short_name,
             static_cast<int>(getpid()));
}

}  // namespace

void ChkpntStart(ChkpntRecord* record) {
  if (g_enabled < 0) decide();
  // A null record still triggers the decision above, but measures nothing and leaves the level
  // alone.
  if (g_enabled != 1 || record == nullptr) return;
  take(record);
  ++g_level;
}

void ChkpntStop(const ChkpntRecord* record, const char* tag, const char* format, ...) {
  if (g_enabled != 1 || record == nullptr) return;
  va_list args;
  va_start(args, format);
  write_line(record, tag, format, args);
  va_end(args);
  // Restoring the record's level instead of counting down also corrects for inner measurements
  // that were never stopped.
  g_level = record->level;
}

// The next ChkpntStart reads the variables again and builds the default file name from the process
// id of that moment.
void chkpnt_reset() {
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_enabled = -1;
  g_level = 0;
}
