// Timing of DBMS calls: the stack of ten clock samples, request profiling
// (one line per row action whose time reaches the threshold, one block per
// slow statement) and statistics (counts and times per operation, reported
// at an interval and at detach). Both logs are created owner-only and never
// opened through a symbolic link: they name tables and hold SQL texts.
#include "db/lib/dbs/dbs_profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/hal/hal.h"

namespace {

// Measures database calls on a small stack of clock samples and feeds the elapsed microseconds to
// two independent consumers: a profile log and a set of counters. Both keep their state in records
// hung on dbs_server, and a null record means that consumer is off. dbs_measure_begin opens the
// operation and starts a timer; dbs_measure_end stops the timer, hands its time to both consumers
// and closes them. The start calls set the shared timer depth back to 0, so a timer has to be
// started after them.
const char kFile[] = "dbs_profile.cpp";

// ---- timers ----

HalClock timer_start[DBS_TIMERS];
HalClock timer_stop[DBS_TIMERS];
int timer_depth = 0;

// The clock the timers read; dbs_timer_set_clock replaces it, and a null argument there brings
// HAL_getclock back.
static int (*timer_clock)(HalClock*) = HAL_getclock;

void sample(HalClock* clock) {
  if (timer_clock(clock) != 0) log_mesg(kFile, __LINE__, "getclock", 0, "Error %d in getclock().", errno);
}

// ---- files ----

FILE* open_append(const char* path) {
  // Mode 0600 applies only when open creates the file; a log that exists keeps its mode. O_APPEND
  // puts every write at the current end, so processes sharing a log do not overwrite one another,
  // and O_CLOEXEC keeps the descriptor from programs started by exec.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "a");
  // When fdopen fails the descriptor still belongs to this function and would leak; once it
  // succeeds, fclose closes both.
  if (!f) close(fd);
  return f;
}

// "%04d-%02d-%02d[%02d:%02d:%02d]" of the local time now.
void now_text(char* out, size_t size) {
  const struct tm* t = al_getdate();
  // Without a date the caller still gets a terminated string of the same shape.
  if (!t) {
    std::snprintf(out, size, "0000-00-00[00:00:00]");
    return;
  }
  std::snprintf(out, size, "%04d-%02d-%02d[%02d:%02d:%02d]", t->tm_year + 1900, t->tm_mon, t->tm_mday,
                t->tm_hour, t->tm_min, t->tm_sec);
}

// ---- profiling ----

struct Profile {
  // Owned by the record: it stays open between lines and is closed by free_profile.
  FILE* file;
  double threshold;
  // Microseconds, one slot per kind. A slot counts only while its bit is set in recorded, so old
  // values may stay here from an earlier action.
  int32_t value[6];  // kinds 1, 2, 4, 8, 16, 32
  int32_t recorded;
  int16_t line_length;
  char line[106];
  DbsCursor* cursor;
  int action;
};

// Null both without a server and with profiling off, so this one test guards each entry point
// below.
Profile* profile() { return dbs_server ? static_cast<Profile*>(dbs_server->profile_record) : nullptr; }

void free_profile() {
  Profile* p = profile();
  if (!p) return;
  if (p->file) std::fclose(p->file);
  al_free(p);
  // Clearing the pointer is what turns profiling off; left set, the next call would use freed
  // memory.
  dbs_server->profile_record = nullptr;
  dbs_server->profiling_active = 0;
}

// The bit position of a single-bit kind: 8 gives slot 3 and 32 gives slot 5. Zero, a combination
// such as 3, or a larger bit gives -1.
int kind_slot(int kind) {
  for (int i = 0; i < 6; ++i)
    if (kind == 1 << i) return i;
  return -1;
}

// ---- statistics ----

constexpr int kStatWords = 183;
// Word indexes of the counters. Each block is addressed as its base plus an event or action
// number, so its size limits that number: row actions run to 24, and W_ROW_TIME + 24 = 33 is the
// last word before W_TABLE_TIME at 34. A new action beyond a block's range needs every later base
// moved.
enum : int {
  W_INTERVAL = 0,
  W_START = 1,
  W_CURSOR_TIME = 2,   // + event - 1 (events 1..7)
  W_ROW_TIME = 9,      // + row action
  W_TABLE_TIME = 34,   // + table action
  W_DB_TIME = 44,      // + transaction action
  W_CURSOR_COUNT = 53, // + event - 1
  W_FORCED_CLOSE = 60,
  W_ROW_COUNT = 61,
  W_CACHED = 86,
  W_FETCHED = 111,
  W_EXECUTED = 136,
  W_TABLE_COUNT = 161,
  W_DB_COUNT = 171,
  W_LOGON = 180,
  W_LOGOFF = 181,
};

// The words a layer's own report reads are 32-bit and wrap after 71.6
// minutes of time in one word; the default report takes the times from
// 64-bit totals kept beside them.
struct Statistics {
  int32_t word[kStatWords];
  int action;
  // Indexed like word, but only the time entries are ever added to; counts are read from word.
  int64_t total[kStatWords];
};

Statistics* stats() { return dbs_server ? static_cast<Statistics*>(dbs_server->statistics_record) : nullptr; }

// Adds as unsigned because signed overflow is undefined in C++; this way a full word wraps.
void add(int32_t& word, int32_t value) {
  word = static_cast<int32_t>(static_cast<uint32_t>(word) + static_cast<uint32_t>(value));
}

double secs(int64_t microseconds) { return static_cast<double>(microseconds) * 1e-6; }
// An operation that never ran has count 0 and shows 0.0 instead of a division by zero. For
// example, 3000000 microseconds over 4 calls give 0.75 seconds.
double average(int64_t microseconds, int32_t count) { return count ? secs(microseconds) / count : 0.0; }

// The unlocked reads of the report, in its column order; a locked read is
// the action after its unlocked one.
const int kReads[10] = {1, 3, 5, 7, 15, 9, 11, 13, 17, 19};

// Appends one complete report, opening and closing the file each time. A result of -1, from the
// open or from the final flush, makes dbs_stat_end drop the statistics.
int default_report(const Statistics* st) {
  const char* path = dbs_server->statistics_log_name;
  FILE* f = open_append(path);
  if (!f) {
    log_mesg(kFile, __LINE__, "Open Statistics Log", 0, "Error %d opening '%s'.", errno, path);
    dbs_errno = 850;
    return -1;
  }
  const int32_t* w = st->word;
  const int64_t* T = st->total;
  char when[40];
  now_text(when, sizeof when);
  std::fprintf(f, "\n<%d> %s: Statistics [interval = %d]\n", static_cast<int>(getpid()), when, w[W_INTERVAL]);
  // Cursors: opened, closed, parse, bind, define, execute, fetch.
  const int cursor_events[7] = {1, 7, 2, 3, 4, 5, 6};
  std::fprintf(f, "\nC U R S O R S\n         Opened  Closed   Parse    Bind  Define Execute   Fetch\nCount  ");
  for (int e : cursor_events) std::fprintf(f, " %7d", w[W_CURSOR_COUNT + e - 1]);
  std::fprintf(f, "\nTime(s)");
  for (int e : cursor_events) std::fprintf(f, " %7.2f", secs(T[W_CURSOR_TIME + e - 1]));
  std::fprintf(f, "\nAvg    ");
  for (int e : cursor_events) std::fprintf(f, " %7.2f", average(T[W_CURSOR_TIME + e - 1], w[W_CURSOR_COUNT + e - 1]));
  // Reads.
  std::fprintf(f, "\n\nD A T A B A S E\n                First  Last  Next  Prev  Curr Great  Gteq Equal  Less  Eqle Equal*");
  // Prints one line of ten reads from the block at base. With lock 1 it takes the action after
  // each: the locked count of read 13 is word 61 + 13 + 1 = 75.
  auto row = [&](const char* title, int base, int lock, const char* format) {
    std::fprintf(f, "\n%s", title);
    for (int a : kReads) std::fprintf(f, format, w[base + a + lock]);
  };
  auto times = [&](const char* title, int lock, bool avg) {
    std::fprintf(f, "\n%s", title);
    for (int a : kReads)
      std::fprintf(f, " %5.2f", avg ? average(T[W_ROW_TIME + a + lock], w[W_ROW_COUNT + a + lock])
                                    : secs(T[W_ROW_TIME + a + lock]));
  };
  row("Count    Read  ", W_ROW_COUNT, 0, " %5d");
  row("Cached   Read  ", W_CACHED, 0, " %5d");
  // The eleventh column, Equal*, is action 14, the locked form of the equal read; only the Cached
  // and Executed lines fill it.
  std::fprintf(f, " %6d", w[W_CACHED + 14]);
  row("Fetched  Read  ", W_FETCHED, 0, " %5d");
  row("Executed Read  ", W_EXECUTED, 0, " %5d");
  std::fprintf(f, " %6d", w[W_EXECUTED + 14]);
  times("Time(s)  Read  ", 0, false);
  times("Avg      Read  ", 0, true);
  std::fprintf(f, "\n");
  row("Count    Lock  ", W_ROW_COUNT, 1, " %5d");
  times("Time(s)  Lock  ", 1, false);
  times("Avg      Lock  ", 1, true);
  // Updates: insert, delete, update.
  const int32_t* row_count = w + W_ROW_COUNT;
  const int64_t* row_time = T + W_ROW_TIME;
  std::fprintf(f, "\n\n                Insert  Delete  Update");
  // The columns follow the heading, not the action numbers: insert is 22, delete 21 and update 23.
  std::fprintf(f, "\nCount    Exe    %6d  %6d  %6d", row_count[22], row_count[21], row_count[23]);
  std::fprintf(f, "\nTime(s)  Exe    %6.2f  %6.2f  %6.2f", secs(row_time[22]), secs(row_time[21]), secs(row_time[23]));
  std::fprintf(f, "\nAvg      Exe    %6.2f  %6.2f  %6.2f", average(row_time[22], row_count[22]),
               average(row_time[21], row_count[21]), average(row_time[23], row_count[23]));
  // Table actions 1..8.
  std::fprintf(f, "\n\n                CrIdx DrIdx ChOrd CrTbl ClTbl DrTbl LkTbl NrRow\nCount    Exe   ");
  // Table action 9 is counted by dbs_stat_event as well but has no column here.
  for (int t = 1; t <= 8; ++t) std::fprintf(f, " %5d", w[W_TABLE_COUNT + t]);
  std::fprintf(f, "\nTime(s)  Exe   ");
  for (int t = 1; t <= 8; ++t) std::fprintf(f, " %5.2f", secs(T[W_TABLE_TIME + t]));
  std::fprintf(f, "\nAvg      Exe   ");
  for (int t = 1; t <= 8; ++t) std::fprintf(f, " %5.2f", average(T[W_TABLE_TIME + t], w[W_TABLE_COUNT + t]));
  // Transaction actions: commit, abort, read-only, not active.
  const int db_actions[4] = {1, 3, 2, 5};
  std::fprintf(f, "\n\n                Commt Rolbk RdOnl NotAc\nCount    Exe   ");
  for (int c : db_actions) std::fprintf(f, " %5d", w[W_DB_COUNT + c]);
  std::fprintf(f, "\nTime(s)  Exe   ");
  for (int c : db_actions) std::fprintf(f, " %5.2f", secs(T[W_DB_TIME + c]));
  std::fprintf(f, "\nAvg      Exe   ");
  for (int c : db_actions) std::fprintf(f, " %5.2f", average(T[W_DB_TIME + c], w[W_DB_COUNT + c]));
  // Summary.
  struct Sum {
    long count = 0;
    int64_t time = 0;
  };
  // Adds up the counts and times of the listed actions, and with locked set also those of the
  // action after each one.
  auto sum = [&](std::initializer_list<int> actions, bool locked) {
    Sum s;
    for (int a : actions)
      for (int l = 0; l <= (locked ? 1 : 0); ++l) {
        s.count += w[W_ROW_COUNT + a + l];
        s.time += T[W_ROW_TIME + a + l];
      }
    return s;
  };
  // With their locked forms the three groups cover row actions 1 to 20 once each, so their total
  // below counts no read twice.
  const Sum asc = sum({1, 5, 9, 11}, true), desc = sum({3, 7, 17, 19}, true), exact = sum({13, 15}, true);
  Sum all;
  for (const Sum* s : {&asc, &desc, &exact}) {
    all.count += s->count;
    all.time += s->time;
  }
  const Sum upd = sum({21, 22, 23}, false);
  std::fprintf(f, "\n\n                        S U M M A R Y\n                          Count     Time(s)         Avg");
  const struct {
    const char* title;
    const Sum* s;
  } lines[] = {{"Total asc   read (s)", &asc}, {"Total desc  read (s)", &desc}, {"Total exact read (s)", &exact},
               {"Total all   read (s)", &all}, {"Total updates    (s)", &upd}};
  for (const auto& l : lines)
    std::fprintf(f, "\n%s    %7ld     %7.2f     %7.2f", l.title, l.s->count, secs(l.s->time),
                 l.s->count ? secs(l.s->time) / static_cast<double>(l.s->count) : 0.0);
  long cached = 0;
  for (int a = 1; a <= 24; ++a) cached += w[W_CACHED + a];
  // Only the next (5) and previous (7) reads enter this figure, while the cache hits above are
  // summed over all 24 row actions.
  const long fetched = static_cast<long>(w[W_FETCHED + 5]) + w[W_FETCHED + 7];
  // The factor that turns a count into a percentage of all reads: with 200 reads it is 0.5, so 50
  // cache hits print as 25.00. Without reads both percentages print as 0.
  const double share = all.count ? 100.0 / static_cast<double>(all.count) : 0.0;
  std::fprintf(f, "\n\n                          Count        Perc");
  std::fprintf(f, "\nTotal cache hit (%%)     %7d     %7.2f", static_cast<int>(cached), cached * share);
  std::fprintf(f, "\nTotal fetch opt (%%)     %7d     %7.2f", static_cast<int>(fetched), fetched * share);
  std::fprintf(f, "\n\n                          Count\nForced close            %7d", w[W_FORCED_CLOSE]);
  // Cursor events 1 (open) and 7 (close) sit at offsets 0 and 6, so 12 opened and 9 closed leave 3
  // open.
  std::fprintf(f, "\nCurrent open cursors    %7d", w[W_CURSOR_COUNT] - w[W_CURSOR_COUNT + 6]);
  std::fprintf(f, "\nSessions (logon/logoff) %7d / %d\n\n", w[W_LOGON], w[W_LOGOFF]);
  // Output is buffered, so a write error such as a full disk may only show when it is flushed.
  const bool ok = std::fflush(f) == 0;
  std::fclose(f);
  return ok ? 0 : -1;
}

// A layer that supplies its own report function replaces the default one entirely; its result is
// judged the same way, nonzero meaning failure.
int write_report() {
  if (dbs_server->slot.profiling_report) return dbs_server->slot.profiling_report(dbs_server);
  return default_report(stats());
}

void free_stats() {
  al_free(dbs_server->statistics_record);
  dbs_server->statistics_record = nullptr;
  dbs_server->statistics_active = 0;
}

bool configured(const char* name, const char* path) { return name && *name && path && *path; }

}  // namespace

// ---- timers ----

void dbs_timer_on(int* index) {
  // A full stack hands out index 10 and leaves the depth alone. dbs_timer_off ignores that index,
  // so the two calls stay balanced.
  if (timer_depth >= DBS_TIMERS) {
    *index = DBS_TIMERS;
    return;
  }
  *index = timer_depth;
  sample(&timer_start[timer_depth]);
  ++timer_depth;
}

void dbs_timer_off(int index) {
  if (index < 0 || index >= DBS_TIMERS) return;
  sample(&timer_stop[index]);
  // The depth drops by one whichever index was stopped, so timers have to end in the reverse order
  // of their start. The test is needed because a start of profiling or statistics may have set the
  // depth to 0 while an outer timer was running.
  if (timer_depth > 0) --timer_depth;
}

void dbs_call_timer_on(int* index) {
  if (profile() || stats()) {
    dbs_timer_on(index);
    return;
  }
  *index = timer_depth < DBS_TIMERS ? timer_depth++ : DBS_TIMERS;
}

void dbs_call_timer_off(int index) {
  if (profile() || stats()) {
    dbs_timer_off(index);
    return;
  }
  // Gives the place back without reading the clock, matching the place taken without a sample.
  if (index >= 0 && index < DBS_TIMERS && timer_depth > 0) --timer_depth;
}

int dbs_timer_depth() { return timer_depth; }
void dbs_timer_reset() { timer_depth = 0; }

void dbs_timer_set_clock(int (*clock)(HalClock*)) { timer_clock = clock ? clock : HAL_getclock; }

int32_t dbs_timer_elapsed(int index) {
  if (index < 0 || index >= DBS_TIMERS) return 0;
  const HalClock& a = timer_start[index];
  const HalClock& b = timer_stop[index];
  // The nanosecond part may be negative and is made good by the seconds: from 5.9 s to 6.1 s it
  // gives -800000 + 1000000 = 200000 microseconds. The 64-bit operands keep the multiplication
  // from overflowing.
  const int64_t us = (static_cast<int64_t>(b.nanoseconds) - a.nanoseconds) / 1000 +
                     (static_cast<int64_t>(b.seconds) - a.seconds) * 1000000;
  // An int32_t holds at most about 2147 seconds of microseconds, which bounds the interval one
  // timer can report.
  return static_cast<int32_t>(us);
}

// ---- profiling ----

int dbs_profile_open() {
  DbsServer* s = dbs_server;
  // Missing configuration is not an error. A log that cannot be opened also returns 0, with
  // dbs_errno set to 850 and profiling off; only a failed allocation returns -1.
  if (!s || !configured(s->profile_name, s->profile_log_name)) return 0;
  Profile* p = profile();
  char when[40];
  if (s->profile_threshold < 0) {
    if (p && p->file) {
      now_text(when, sizeof when);
      std::fprintf(p->file, "\n%s: Profiling turned off", when);
      std::fflush(p->file);
    }
    free_profile();
    return 0;
  }
  if (p) {
    // A repeated open starts from a cleared record but carries the open log across the memset,
    // which would otherwise lose the handle.
    FILE* keep = p->file;
    std::memset(p, 0, sizeof *p);
    p->file = keep;
  } else {
    p = static_cast<Profile*>(al_calloc(1, sizeof(Profile)));
    if (!p) {
      dbs_errno = DBS_E_NOMEM;
      return -1;
    }
    s->profile_record = p;
  }
  if (!p->file) p->file = open_append(s->profile_log_name);
  if (!p->file) {
    log_mesg(kFile, __LINE__, "Open Profile Log", 0, "Error %d opening '%s'.", errno, s->profile_log_name);
    free_profile();
    dbs_errno = 850;
    return 0;
  }
  p->threshold = s->profile_threshold;
  now_text(when, sizeof when);
  std::fprintf(p->file, "\n%s: Profiling value = %.2f sec", when, p->threshold);
  // The six headings from Cache to Tot stand over the value slots in order; Tot is kind 32, the
  // time dbs_measure_end records.
  if (!dbs_is_sql_driver())
    std::fprintf(p->file, "\n  Pid   User    Table       I Mode      Cache    Exe  Fetch    Exe  Fetch    Tot");
  std::fflush(p->file);
  s->profiling_active = 0;
  return 0;
}

void dbs_profile_close() { free_profile(); }

void dbs_profile_start(DbsCursor* cursor, int action) {
  Profile* p = profile();
  if (!p) return;
  // Only one action is profiled at a time: a nested start is logged and leaves the outer action's
  // cursor and values in place.
  if (dbs_server->profiling_active) {
    dbs_log_printf(0x200, "Warning : profiling already active : %d", action);
    return;
  }
  p->cursor = cursor;
  p->action = action;
  timer_depth = 0;
  p->line_length = 0;
  // Enough to forget the values of the previous action, as slots without their bit are not read.
  p->recorded = 0;
  dbs_server->profiling_active = 1;
}

void dbs_profile_value(int kind, int timer) {
  Profile* p = profile();
  const int slot = kind_slot(kind);
  if (!p || !dbs_server->profiling_active || slot < 0) return;
  // A second value of the same kind replaces the first; values are not summed.
  p->value[slot] = dbs_timer_elapsed(timer);
  p->recorded |= kind;
}

void dbs_profile_stop() {
  Profile* p = profile();
  if (!p || !dbs_server->profiling_active) return;
  dbs_server->profiling_active = 0;
  bool reached = false;
  // One recorded value at or above the threshold is enough to write the whole line. With a
  // threshold of 0.5, values of 0.2 and 0.5 seconds print both.
  for (int i = 0; i < 6; ++i)
    if ((p->recorded & (1 << i)) && p->threshold <= secs(p->value[i])) reached = true;
  if (!reached) return;
  const dbs_dd* dd = p->cursor && p->cursor->table ? p->cursor->table->dd : nullptr;
  const char* action = dbs_row_action_name(p->action & 0xff);
  if (std::strlen(action) > 2) action += 2;
  int n = std::snprintf(p->line, sizeof p->line, "\n<%5d> %-7s %s%03d %d %-7s:", static_cast<int>(getpid()),
                        user_name(), dd ? dd->table_name : "", dd ? dd->company : 0,
                        p->cursor && p->cursor->index ? p->cursor->index->number : 0, action);
  for (int i = 0; i < 6 && n >= 0 && n < static_cast<int>(sizeof p->line); ++i) {
    const int left = static_cast<int>(sizeof p->line) - n;
    // A kind that was not recorded prints a dash in the same width of seven, which keeps the
    // columns aligned.
    const int m = (p->recorded & (1 << i)) ? std::snprintf(p->line + n, static_cast<size_t>(left), "%7.3f", secs(p->value[i]))
                                           : std::snprintf(p->line + n, static_cast<size_t>(left), "      -");
    // snprintf returns the length it wanted, not what it wrote. At n = 100 a value of 7 characters
    // would give 107, so n stops at 105, the place of the terminator.
    n = m < 0 ? n : (n + m < static_cast<int>(sizeof p->line) ? n + m : static_cast<int>(sizeof p->line) - 1);
  }
  while (n > 0 && p->line[n - 1] == ' ') --n;
  p->line_length = static_cast<int16_t>(n);
  std::fwrite(p->line, 1, static_cast<size_t>(n), p->file);
  std::fflush(p->file);
}

void dbs_profile_report(int timer, const char* sql, const char* name) {
  Profile* p = profile();
  // Statements are reported only inside a profiled action, between dbs_profile_start and
  // dbs_profile_stop.
  if (!p || !dbs_server->profiling_active || timer < 0 || timer >= DBS_TIMERS) return;
  const int32_t us = dbs_timer_elapsed(timer);
  const double s = secs(us);
  dbs_log_printf(0x200, "Prof timer %d, start %d, stop %d, diff %d, sec %f", timer, timer_start[timer].nanoseconds,
                 timer_stop[timer].nanoseconds, us, s);
  const DbsSession* session = dbs_find_session(dbs_server->current_session);
  // An unknown session is logged, but the report goes on with an empty session name.
  if (!session)
    log_mesg(kFile, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", dbs_server->current_session);
  if (s < p->threshold) return;
  // Stays empty if the start time cannot be converted, and the block is then written without a
  // time.
  char when[48] = "";
  const time_t seconds = timer_start[timer].seconds;
  struct tm t;
  if (localtime_r(&seconds, &t))
    std::snprintf(when, sizeof when, "%04d-%02d-%02d[%02d:%02d:%02d.%03d]", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, timer_start[timer].nanoseconds / 1000000);
  std::fprintf(p->file, "\n------ Profiling value exceeded -----\n<%s><%s>:%s: \nTime (%s) : %f seconds\nSQL statement:\n%s"
               "\n-------------------------------------",
               user_name(), session ? session->name : "", when, name ? name : "", s, sql ? sql : "");
  // Flushed at once, so the block is not lost in the buffer if the process ends abnormally.
  std::fflush(p->file);
}

// ---- statistics ----

int dbs_stat_open() {
  DbsServer* s = dbs_server;
  if (!s || !configured(s->statistics_name, s->statistics_log_name)) return 0;
  // Turning statistics off goes through dbs_stat_close, so counts gathered so far are still
  // reported.
  if (s->statistics_interval < 0) {
    dbs_stat_close();
    return 0;
  }
  Statistics* st = stats();
  if (!st) {
    st = static_cast<Statistics*>(al_calloc(1, sizeof(Statistics)));
    if (!st) {
      dbs_errno = DBS_E_NOMEM;
      return -1;
    }
    s->statistics_record = st;
  }
  // Also clears a record kept from an earlier open, so counting starts again from zero.
  std::memset(st, 0, sizeof *st);
  st->word[W_INTERVAL] = static_cast<int32_t>(s->statistics_interval);
  s->statistics_active = 0;
  return 0;
}

// Writes a last report and frees the record whether or not the report succeeded.
void dbs_stat_close() {
  if (!stats()) return;
  write_report();
  free_stats();
}

void dbs_stat_start(int action) {
  Statistics* st = stats();
  // A nested action does not replace the outer one: its events are counted under the action
  // already open.
  if (!st || dbs_server->statistics_active) return;
  timer_depth = 0;
  st->action = action & 0xff;
  // The interval starts with the first action after an open or a report, so idle time before it
  // does not count.
  if (st->word[W_START] == 0) st->word[W_START] = al_time(nullptr);
  dbs_server->statistics_active = 1;
}

void dbs_stat_end() {
  Statistics* st = stats();
  if (!st || !dbs_server->statistics_active) return;
  dbs_server->statistics_active = 0;
  const int32_t interval = st->word[W_INTERVAL];
  // Checked only when an action ends, so an idle process writes nothing. With interval 300 and a
  // start at 1000, the first action ending at 1300 or later reports. Interval 0 leaves only the
  // report at close.
  if (interval != 0 && al_time(nullptr) - st->word[W_START] >= interval) {
    // A failed report turns statistics off rather than failing again at each interval. After a
    // good one only the start time is cleared here, so the counts keep growing from report to
    // report.
    if (write_report() != 0)
      free_stats();
    else
      st->word[W_START] = 0;
  }
}

void dbs_stat_event(int event, int timer) {
  Statistics* st = stats();
  if (!st || !dbs_server->statistics_active) return;
  int32_t* w = st->word;
  const int a = st->action;
  const int32_t e = dbs_timer_elapsed(timer);
  // Adds the time to both the wrapping word and the 64-bit total; updating only one would make a
  // layer's report and the default report disagree.
  auto timed = [&](int time_word, int count_word) {
    add(w[time_word], e);
    st->total[time_word] += e;
    add(w[count_word], 1);
  };
  // Cursor events do not depend on the action: event 5 adds its time to word 2 + 4 = 6 and its
  // count to word 53 + 4 = 57.
  if (event >= 1 && event <= 7) {
    timed(W_CURSOR_TIME + event - 1, W_CURSOR_COUNT + event - 1);
    return;
  }
  // The action ranges keep each count inside its block: an unchecked action 30 under event 9 would
  // land on word 116, which is the fetched count of action 5.
  switch (event) {
    case 8: add(w[W_FORCED_CLOSE], 1); break;
    case 9: if (a >= 1 && a <= 24) add(w[W_CACHED + a], 1); break;
    case 10: if (a >= 1 && a <= 24) add(w[W_FETCHED + a], 1); break;
    case 11: if (a >= 1 && a <= 24) add(w[W_EXECUTED + a], 1); break;
    case 12: if (a >= 1 && a <= 24) timed(W_ROW_TIME + a, W_ROW_COUNT + a); break;
    case 13: if (a >= 1 && a <= 9) timed(W_TABLE_TIME + a, W_TABLE_COUNT + a); break;
    case 14: if (a >= 1 && a <= 8) timed(W_DB_TIME + a, W_DB_COUNT + a); break;
    case 15: add(w[W_LOGON], 1); break;
    case 16: add(w[W_LOGOFF], 1); break;
    default: break;
  }
}

int dbs_measure_begin(DbsCursor* cursor, int action, bool row) {
  // The -1 tells dbs_measure_end that nothing was opened. Profiling alone does not measure table
  // or transaction actions, since it handles only rows.
  if (!stats() && !(row && profile())) return -1;
  dbs_stat_start(action);
  if (row) dbs_profile_start(cursor, action & 0xff);
  int timer = DBS_TIMERS;
  dbs_timer_on(&timer);
  return timer;
}

void dbs_measure_end(int timer, int event, bool row) {
  if (timer < 0) return;
  // The timer is stopped before anything reads it, since both the event and the profile value take
  // their time from its stop sample.
  dbs_timer_off(timer);
  if (event) dbs_stat_event(event, timer);
  if (row) {
    dbs_profile_value(32, timer);
    dbs_profile_stop();
  }
  // Comes last because dbs_stat_event counts only while the operation is active, and because a
  // report written here then falls outside the measured time.
  dbs_stat_end();
}

// An index outside the table reads as 0, just as when statistics are off.
int32_t dbs_stat_word(int word) {
  const Statistics* st = stats();
  return st && word >= 0 && word < kStatWords ? st->word[word] : 0;
}
