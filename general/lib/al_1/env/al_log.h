// Log records: every program reports errors, warnings and information
// through log_mesg, in the system's record format, to its log file
// "<log folder>/<program>.log", standard error, standard output and a hook.
// Until log_set_progname opens the log file, records go whole to standard
// error.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

// Destination and option bits of log_mesg and friends.
enum : int {
  LOG_FILE = 0x001,
  LOG_STDERR = 0x002,
  LOG_STDOUT = 0x004,
  LOG_SECOND_FILE = 0x008,
  LOG_FLUSH = 0x010,
  LOG_ERRNO = 0x020,
  LOG_HOOK = 0x040,
  LOG_WARNING = 0x080,
  LOG_INFO = 0x100,
  LOG_OPTION_MASK = 0x1e0,
};

// Set-up: the enabled destinations become flags; the log file is opened
// when flags hold LOG_FILE (force: take a new file name even when one is set).
void log_set_progname(const char* name, int flags);
void log_set_progname_ex(const char* name, int flags, int force);
const char* log_get_progname();
const char* log_get_process_set();

int log_mesg(const char* file, int line, const char* keyword, int flags, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int log_vmesg(const char* file, int line, const char* keyword, int flags, const char* format, va_list args);

// A record in several steps: open, any number of texts, close.
void log_start_mesg(const char* file, int line, const char* keyword, int flags);
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_stop_mesg();

// Replaces the enabled destinations; returns the old ones.
int log_set_dest(int flags);
void log_set_hook(void (*hook)(const char* text));
void log_mesg_set_lock_unlock(void (*lock)(), int (*unlock)());
void set_logwindow_callbacks(int (*is_open)(), void (*open)(const char* title), void (*add_line)(const char* text));
void al_enable_log_mesg();
void al_disable_log_mesg();
// After this, al_disable_log_mesg has no effect (resource enable_all_logs).
void al_enable_all_log_mesg();
void log_no_default_mail();
int log_send_mail(const char* text);
int log_stack_trace();
// Whole-file write lock (lock true) or unlock of the file behind fd.
int lock_handling(int lock, int fd, int warn);
// How long lock_handling waits for a log-file lock another process holds
// before the record is written without it (default 5,000 ms).
void log_set_lock_wait(int milliseconds);

int al_printerr(const char* format, ...) __attribute__((format(printf, 1, 2)));
int al_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DbgMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log file name and its descriptor (-1 when no file is open).
const char* log_get_filename();
int log_get_fd();

// Values of modules built on top of this one (user environment, database
// error texts). A null member keeps the default: user type 'S', language
// '2', user name "kelo", terminal "CON:", kdb_errno 0, no error texts.
struct LogProviders {
  char (*user_type)();
  char (*language)();
  const char* (*user_name)();
  const char* (*tty_name)();
  int (*kdb_errno)();
  const char* (*kdberrorstr)(int code);
};
void log_set_providers(const LogProviders* providers);

// The line prefix for the current time and a record kind letter (E, W, I).
void log_line_prefix(char* buffer, int size, char kind);
// The zone of log stamps, one for every program of an installation whatever
// zone its dates are converted in (al_zone.h: the installation's wall-clock
// zone when the time-zone library is linked): the standard-time offset in
// seconds west of UTC that the line prefix shows, and the local time of a
// time (false when it has none). Other stamped lines (the virtual
// machine's diagnostic lines) take their time from here too.
int32_t log_timezone_west();
bool log_local_time(int32_t t, struct tm* out);
// Closes the log file and returns the module to its initial state (tests).
void log_reset();
