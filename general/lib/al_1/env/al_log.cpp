// Log records in the system's format: START/END lines, header, and a line
// prefix with local date, time, UTC offset, kind and user on every line.
// Records of several processes in one file are kept whole by a whole-file
// open-file-description lock held from START to END.
#include "general/lib/al_1/env/al_log.h"

#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/env/al_arg.h"
#include "general/lib/al_1/env/al_emergency.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_event.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_text.h"
#include "general/lib/al_1/env/al_zone.h"

extern char** environ;

namespace {

constexpr int kTextSize = 16384;
constexpr uint32_t kOptions = LOG_OPTION_MASK;

// The log file: a descriptor with a write buffer that is flushed at the end
// of every line-writer call and at the end of a record. Until the program
// sets its log up, records go whole to standard error.
struct LogFile {
  int fd = STDERR_FILENO;
  bool standard_error = true;  // fd is standard error: not ours to lock, sync or close
  pid_t owner = 0;             // the process that opened fd
  char buffer[8192];
  size_t used = 0;
};

struct LogState {
  char progname[32] = "UNKNOWN";
  uint32_t enabled = LOG_FILE | LOG_STDERR;
  uint32_t effective = LOG_FILE | LOG_STDERR;
  uint32_t kind = 0;
  int disable_state = 0;
  std::string log_name;
  std::string second_name;
  LogFile file;
  bool at_line_start = false;
  int recursion = 0;
  void (*hook)(const char*) = nullptr;
  void (*lock)() = nullptr;
  int (*unlock)() = nullptr;
  // The message window of the user-interface client; stored for that
  // client's mode, which no program of this system enters.
  int (*window_is_open)() = nullptr;
  void (*window_open)(const char*) = nullptr;
  void (*window_add_line)(const char*) = nullptr;
  bool no_default_mail = false;
  bool mail_handler_added = false;
  LogProviders providers{};
  // Event mode: records of the file destination go to the event log
  // instead (USE_EVENTLOG beginning with '1' when the program sets its log
  // up); no log file is opened then.
  bool event_mode = false;
};

// Built on first use, so that logging works from static initialisers.
LogState& log_state() {
  static LogState* s = new LogState();
  return *s;
}

// The second file destination never has a stream of its own.
constexpr bool kSecondStream = false;

bool disabled() { return log_state().disable_state == 1; }

char user_type() { return log_state().providers.user_type ? log_state().providers.user_type() : 'S'; }
char language() { return log_state().providers.language ? log_state().providers.language() : '2'; }
const char* user_name() {
  const char* n = log_state().providers.user_name ? log_state().providers.user_name() : nullptr;
  return n ? n : "kelo";
}
const char* tty_name() {
  const char* n = log_state().providers.tty_name ? log_state().providers.tty_name() : nullptr;
  return n ? n : "CON:";
}
int kdb_errno_value() { return log_state().providers.kdb_errno ? log_state().providers.kdb_errno() : 0; }
const char* kdb_error_text(int code) {
  const char* t = log_state().providers.kdberrorstr ? log_state().providers.kdberrorstr(code) : nullptr;
  return t ? t : "";
}

// Text of a run-time library error number; "Error %d" when there is none.
const char* errno_text(int code) {
  static char buffer[64];
  const char* t = strerrordesc_np(code);
  if (t) return t;
  std::snprintf(buffer, sizeof buffer, "Error %d", code);
  return buffer;
}

uint32_t effective_flags(int flags) {
  uint32_t dest = static_cast<uint32_t>(flags) & ~kOptions;
  dest = dest ? (dest & log_state().enabled) : log_state().enabled;
  return dest | (static_cast<uint32_t>(flags) & kOptions);
}

char kind_letter() {
  if (log_state().kind & LOG_WARNING) return 'W';
  if (log_state().kind & LOG_INFO) return 'I';
  return 'E';
}

const char* kind_word() {
  if (log_state().kind & LOG_WARNING) return "Warning";
  if (log_state().kind & LOG_INFO) return "Information";
  return "Error";
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void file_flush() {
  LogFile& f = log_state().file;
  if (f.fd >= 0 && f.used > 0) write_all(f.fd, f.buffer, f.used);
  f.used = 0;
}

void file_put(const char* p, size_t n) {
  LogFile& f = log_state().file;
  if (f.fd < 0) return;
  while (n > 0) {
    if (f.used == sizeof f.buffer) file_flush();
    size_t room = sizeof f.buffer - f.used;
    size_t k = n < room ? n : room;
    std::memcpy(f.buffer + f.used, p, k);
    f.used += k;
    p += k;
    n -= k;
  }
}

// Writes to the file destinations of the record under way.
void put(const char* p, size_t n) {
  if (log_state().effective & LOG_FILE) file_put(p, n);
  // The second destination has no stream (kSecondStream).
}

void put_prefix() {
  char prefix[256];
  log_line_prefix(prefix, sizeof prefix, kind_letter());
  put(prefix, std::strlen(prefix));
}

// The line writer: every line of a record gets the prefix.
void write_lines(const char* text) {
  if (disabled() || !text) return;
  const char* p = text;
  while (*p) {
    if (log_state().at_line_start) {
      put_prefix();
      log_state().at_line_start = false;
    }
    while (*p == '\n') {
      put("\n", 1);
      put_prefix();
      ++p;
    }
    if (!*p) break;
    const char* nl = std::strchr(p, '\n');
    if (nl) {
      put(p, static_cast<size_t>(nl - p + 1));
      log_state().at_line_start = true;
      p = nl + 1;
    } else {
      put(p, std::strlen(p));
      break;
    }
  }
  if (log_state().effective & (LOG_FILE | LOG_FLUSH)) file_flush();
}

void write_linef(const char* format, ...) __attribute__((format(printf, 1, 2)));
void write_linef(const char* format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  write_lines(text);
}

// Formats in the "C" locale into a buffer of kTextSize bytes.
void format_text(char* text, const char* format, va_list args) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  locale_t saved = c_locale ? uselocale(c_locale) : static_cast<locale_t>(0);
  std::vsnprintf(text, kTextSize, format ? format : "", args);
  if (c_locale) uselocale(saved);
}

int open_log_file(const std::string& path);

// A child made by fork shares its parent's open file description, and with
// it the parent's lock: it opens the file anew before writing.
void reopen_after_fork() {
  LogFile& f = log_state().file;
  if (f.fd < 0 || f.standard_error || f.owner == getpid()) return;
  f.used = 0;  // the parent writes what it buffered
  close(f.fd);
  f.fd = open_log_file(log_state().log_name);
  f.owner = getpid();
}

bool file_destinations_ready(uint32_t flags) {
  reopen_after_fork();
  if ((flags & LOG_FILE) && log_state().file.fd < 0) return false;
  if ((flags & LOG_SECOND_FILE) && !kSecondStream) return false;
  return true;
}

// The error-hook command of the resource log_errorhook ("-" or empty: none).
void run_error_hook(const char* file, int line, const char* keyword, int saved_errno, const char* text) {
  char command[1024];
  if (al_getres_by_name("log_errorhook", command, sizeof command) != 1) return;
  if (!command[0] || std::strcmp(command, "-") == 0) return;
  ArgList words = split_string(command);
  if (!words || !words[0]) {
    destroy_arglist(words);
    return;
  }
  std::string values[11] = {log_state().progname,
                            file ? file : "",
                            std::to_string(line),
                            keyword ? keyword : "",
                            user_name(),
                            "0",
                            std::to_string(getpid()),
                            BaseProcessSetGet(),
                            std::to_string(saved_errno),
                            std::to_string(kdb_errno_value()),
                            text};
  char* argv[64 + 12];
  int n = 0;
  for (; words[n] && n < 64; ++n) argv[n] = words[n];
  for (auto& v : values) argv[n++] = v.data();
  argv[n] = nullptr;
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) == 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  destroy_arglist(words);
}

// A record in event mode: one event of a header parameter and the text.
void send_event(const char* file, int line, const char* keyword, uint32_t effective, int saved_errno,
                const char* text) {
  const char* env_name = getvar("KSE_NAME");
  int kdb = kdb_errno_value();
  const char* kdb_text = kdb_error_text(kdb);
  std::string errno_part = saved_errno != 0 ? std::string(" (") + errno_text(saved_errno) + ")" : "";
  std::string kdb_part = kdb_text[0] ? std::string(" (") + kdb_text + ")" : "";
  char header[2048];
  std::snprintf(header, sizeof header,
                "Env\t %s (%s)\nProg\t %s file %s # %d\nKeyword\t %s\nUsername\t %s\ttype %c\tlanguage "
                "%c\nProcess\t 0x%x\nProcessSet\t %s\nLasterror\t %d%s\nErrno\t %d%s\nkdberrno\t %d%s\nMessage\t",
                env_name != nullptr && env_name[0] ? env_name : "Kse", get_kse(), log_state().progname,
                file ? file : "", line, keyword ? keyword : "", user_name(), user_type(), language(),
                static_cast<unsigned>(getpid()), BaseProcessSetGet(), 0, "", saved_errno, errno_part.c_str(), kdb,
                kdb_part.c_str());
  int level = (effective & LOG_WARNING) ? 2 : (effective & LOG_INFO) ? 1 : 3;
  EvLogRecord(level, header, text);
}

void write_console(FILE* stream, const char* text, bool with_errno, int saved_errno) {
  std::string line = std::string(log_state().progname) + ": " + text;
  if (with_errno && saved_errno != 0) {
    line += " - error " + std::to_string(saved_errno) + " (" + errno_text(saved_errno) + ")\n";
  } else {
    line += "\n";
  }
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// The folder may be shared (world-writable, like a temporary folder): then a
// planted symbolic link or another user's file is never written through.
int open_log_file(const std::string& path) {
  std::string dir = path.substr(0, path.rfind('/'));
  std::string base = path.substr(path.rfind('/') + 1);
  if (dir.empty()) dir = '/';
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(dir.c_str(), 0755) != 0 || lstat(dir.c_str(), &st) != 0) return -1;
  }
  uid_t me = geteuid();
  if (S_ISLNK(st.st_mode) && st.st_uid != me && st.st_uid != 0) return -1;
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  if (fstat(dfd, &st) != 0 || ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))) {
    // Anyone could replace files in a world-writable folder without the
    // sticky bit.
    close(dfd);
    return -1;
  }
  bool shared = (st.st_mode & (S_IWOTH | S_IWGRP)) != 0 || (st.st_uid != me && st.st_uid != 0);
  int fd = openat(dfd, base.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  close(dfd);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (shared && (st.st_uid != me || st.st_nlink != 1))) {
    close(fd);
    return -1;
  }
  return fd;
}

void close_log_file() {
  file_flush();
  LogFile& f = log_state().file;
  if (f.fd >= 0 && !f.standard_error) close(f.fd);
  f.fd = -1;
  f.standard_error = false;
}

bool lockable() { return log_state().file.fd >= 0 && !log_state().file.standard_error; }

std::string log_folder() {
  const char* v = getvar("KSE_LOG");
  if (v && *v) return v;
  return std::string(get_kse()) + "/log";
}

void default_mail_handler(int) {
  log_stack_trace();
  if (!log_state().no_default_mail) log_send_mail("(default mail message)");
}

}  // namespace

int32_t log_timezone_west() {
  // The zone of log stamps, one for every program of the installation.
  return al_zone().log_offset_west();
}

bool log_local_time(int32_t t, struct tm* out) { return al_zone().log_localtime(&t, out) != nullptr; }

void log_line_prefix(char* buffer, int size, char kind) {
  int32_t west = log_timezone_west();
  struct tm t {};
  log_local_time(static_cast<int32_t>(time(nullptr)), &t);
  int hours = west / 3600;
  int minutes = (west % 3600) / 60;
  if (minutes < 0) minutes = -minutes;
  std::snprintf(buffer, static_cast<size_t>(size),
                "%04d-%02d-%02d[%02d:%02d:%02d(UTC%+03d:%02d)]:%c:%s: ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, hours, minutes, kind, user_name());
}

void log_set_progname(const char* name, int flags) { log_set_progname_ex(name, flags, 0); }

void log_set_progname_ex(const char* name, int flags, int force) {
  log_state().enabled = static_cast<uint32_t>(flags);
  BaseInit(name);
  const char* prog = BasePrognameGet();
  if (prog && *prog) std::snprintf(log_state().progname, sizeof log_state().progname, "%s", prog);
  init_default_al_text();
  if (!log_state().mail_handler_added) {
    add_emergency(default_mail_handler, 0);
    log_state().mail_handler_added = true;
  }
  const char* use_events = getvar("USE_EVENTLOG");
  log_state().event_mode = use_events != nullptr && use_events[0] == '1';
  if (log_state().event_mode) {
    EvInitDefaults(log_state().progname, flags & 3);
    EvInitFinal();
    log_state().effective = log_state().enabled;
    return;
  }
  std::string dir = log_folder();
  if (log_state().log_name.empty() || force) {
    log_state().log_name = dir + "/" + log_state().progname + ".log";
    log_state().second_name = dir + "/" + log_state().progname + ".olg";
  }
  if (flags & LOG_FILE) {
    close_log_file();
    log_state().file.fd = open_log_file(log_state().log_name);
    log_state().file.owner = getpid();
    if (log_state().file.fd < 0) log_state().enabled &= ~static_cast<uint32_t>(LOG_FILE);
  }
  log_state().enabled &= ~static_cast<uint32_t>(LOG_SECOND_FILE);
  log_state().effective = log_state().enabled;
}

const char* log_get_progname() { return log_state().progname; }
const char* log_get_process_set() { return BaseProcessSetGet(); }
const char* log_get_filename() { return log_state().log_name.c_str(); }
int log_get_fd() { return log_state().file.fd; }

int log_vmesg(const char* file, int line, const char* keyword, int flags, const char* format, va_list args) {
  if (log_state().recursion != 0 || disabled()) return 0;
  if (log_state().lock) log_state().lock();
  ++log_state().recursion;
  int saved_errno = errno;
  uint32_t effective = effective_flags(flags);
  static char text[kTextSize];
  format_text(text, format, args);
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  if (std::strncmp(text, "{nolog}", 7) != 0) {
    run_error_hook(file, line, keyword, saved_errno, text);
    if ((effective & LOG_HOOK) && log_state().hook) log_state().hook(text);
    // Before set-up the record itself goes to standard error.
    bool record_on_stderr = (effective & LOG_FILE) && log_state().file.standard_error;
    if ((effective & LOG_STDERR) && !record_on_stderr) write_console(stderr, text, effective & LOG_ERRNO, saved_errno);
    if (effective & LOG_STDOUT) write_console(stdout, text, effective & LOG_ERRNO, saved_errno);
    if ((effective & LOG_FILE) && log_state().event_mode) {
      errno = saved_errno;
      send_event(file, line, keyword, effective, saved_errno, text);
    } else if ((effective & (LOG_FILE | LOG_SECOND_FILE)) && file_destinations_ready(effective)) {
      errno = saved_errno;
      log_start_mesg(file, line, keyword, flags);
      write_lines("Log_mesg: ");
      write_lines(text);
      log_stop_mesg();
    }
  }
  errno = saved_errno;
  log_state().recursion = 0;
  int result = log_state().unlock ? log_state().unlock() : 0;
  errno = saved_errno;
  return result;
}

int log_mesg(const char* file, int line, const char* keyword, int flags, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = log_vmesg(file, line, keyword, flags, format, args);
  va_end(args);
  return r;
}

void log_start_mesg(const char* file, int line, const char* keyword, int flags) {
  int saved_errno = errno;
  if (disabled()) return;
  log_state().kind = static_cast<uint32_t>(flags);
  log_state().effective = effective_flags(flags);
  if (!file_destinations_ready(log_state().effective)) return;
  if ((log_state().effective & LOG_FILE) && lockable()) lock_handling(1, log_state().file.fd, 1);
  if (log_state().effective & (LOG_FILE | LOG_SECOND_FILE)) {
    write_linef("\n******* S T A R T of %s message *******\n", kind_word());
    write_linef("Log message called from %s: #%d keyword: %s\n", file ? file : "", line, keyword ? keyword : "");
    write_linef("Pid %d Pset %s\n", static_cast<int>(getpid()), log_get_process_set());
    write_linef("user_type %c language %c user_name %s tty %ss\n", user_type(), language(), user_name(), tty_name());
    int kdb = kdb_errno_value();
    const char* kdb_text = kdb_error_text(kdb);
    std::string kdb_part = kdb_text[0] ? std::string(" (") + kdb_text + ")" : "";
    if (saved_errno != 0)
      write_linef("Errno %d%s%s%s kdb_errno %d%s\n", saved_errno, " (", errno_text(saved_errno), ")", kdb,
                  kdb_part.c_str());
    else
      write_linef("Errno %d%s%s%s kdb_errno %d%s\n", saved_errno, "", "", "", kdb, kdb_part.c_str());
    // There is no system last-error code besides errno on this platform.
    write_linef("Windows error %d (%s)\n", 0, "");
  }
  errno = saved_errno;
}

int log_printf(const char* format, ...) {
  if (disabled()) return 0;
  int saved_errno = errno;
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  format_text(text, format, args);
  va_end(args);
  if (log_state().effective & LOG_STDERR) std::fputs(text, stderr);
  if (log_state().effective & LOG_STDOUT) std::fputs(text, stdout);
  if ((log_state().effective & (LOG_FILE | LOG_SECOND_FILE)) && file_destinations_ready(log_state().effective))
    write_lines(text);
  errno = saved_errno;
  return static_cast<int>(std::strlen(text));
}

void log_stop_mesg() {
  int saved_errno = errno;
  if (disabled()) return;
  if (file_destinations_ready(log_state().effective) && (log_state().effective & (LOG_FILE | LOG_SECOND_FILE))) {
    write_linef("\n******* E N D of %s message *******\n", kind_word());
    if (log_state().effective & LOG_FILE) {
      file_flush();
      if (lockable()) {
        // On disk before the lock goes, so the next writer appends behind it.
        fdatasync(log_state().file.fd);
        lock_handling(0, log_state().file.fd, 1);
      }
    }
  }
  log_state().effective = log_state().enabled;
  errno = saved_errno;
}

int log_set_dest(int flags) {
  int old = static_cast<int>(log_state().enabled);
  log_state().enabled = static_cast<uint32_t>(flags);
  log_state().effective = log_state().enabled;
  return old;
}

void log_set_hook(void (*hook)(const char*)) { log_state().hook = hook; }

void log_mesg_set_lock_unlock(void (*lock)(), int (*unlock)()) {
  log_state().lock = lock;
  log_state().unlock = unlock;
}

void set_logwindow_callbacks(int (*is_open)(), void (*open)(const char*), void (*add_line)(const char*)) {
  log_state().window_is_open = is_open;
  log_state().window_open = open;
  log_state().window_add_line = add_line;
}

void al_enable_log_mesg() {
  if (log_state().disable_state != -1) log_state().disable_state = 0;
}

void al_disable_log_mesg() {
  if (log_state().disable_state != -1) log_state().disable_state = 1;
}

void al_enable_all_log_mesg() { log_state().disable_state = -1; }

void log_no_default_mail() { log_state().no_default_mail = true; }
int log_send_mail(const char*) { return 0; }
int log_stack_trace() { return 0; }

namespace {
int lock_wait_ms = 5000;
}

void log_set_lock_wait(int milliseconds) { lock_wait_ms = milliseconds; }

int lock_handling(int lock, int fd, int warn) {
  struct flock fl {};
  fl.l_type = static_cast<short>(lock ? F_WRLCK : F_UNLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  // A lock held by another process is waited for, polling, for up to five
  // seconds; then the record is written without it, so that a writer that
  // is stopped while holding the lock never stops the logging of others.
  const int kPollMs = 5;
  for (int waited = 0;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno == EINTR) continue;
    if (!lock || (errno != EAGAIN && errno != EACCES)) break;
    if (waited >= lock_wait_ms) return 0;
    struct timespec pause {
      0, kPollMs * 1000000L
    };
    nanosleep(&pause, nullptr);
    waited += kPollMs;
  }
  int e = errno;
  char text[128];
  std::snprintf(text, sizeof text, "\a\rlock problem; lock type %d errno %d: ", lock ? 2 : 0, e);
  std::fputs(text, stderr);
  errno = e;
  std::perror("lock_handling");
  if (warn) std::fputs("WARNING: log file may be in disarray\n", stderr);
  errno = e;
  return -1;
}

int al_printerr(const char* format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return std::fprintf(stderr, "%s", text);
}

int al_print(const char* format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return std::fprintf(stdout, "%s", text);
}

void DbgMsg(const char* format, ...) {
  // The debugger output of this platform is standard error.
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fputs(text, stderr);
}

void log_set_providers(const LogProviders* providers) {
  log_state().providers = providers ? *providers : LogProviders{};
}

void log_reset() {
  close_log_file();
  LogState& s = log_state();
  bool added = s.mail_handler_added;
  s = LogState();
  s.mail_handler_added = added;
}
