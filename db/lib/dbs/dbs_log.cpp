// Driver log: the plain-text trace file of a driver, switched on per
// section by the octal resource dbslog. Drivers that name the same file
// share it; an open-file-description lock on the file keeps each entry of
// one driver whole. The file holds SQL and values: it is created owner-only
// and never opened through a symbolic link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"

int32_t log_level = 0;

namespace {

const char kFile[] = "dbs_log.cpp";

int log_fd = -1;
int32_t log_mode = 0;
int lock_depth = 0;
bool lock_held = false;

const char* const kSectionNames[] = {"DICT ", "QUERY", "PLAN ", "ROW  ", "TABLE", "DB   ", "DBMS ",
                                     "ADMIN", "SQL  ", "DEBUG", "QPS  ", "DUB  ", nullptr, nullptr,
                                     nullptr, "RETRY", "LOCKS"};

const char* const kRowActions[] = {"",        "R_FIRST", "R_FIRST*", "R_LAST",  "R_LAST*",  "R_NEXT",  "R_NEXT*",
                                   "R_PREV",  "R_PREV*", "R_GREAT",  "R_GREAT*", "R_GTEQ",  "R_GTEQ*", "R_EQUAL",
                                   "R_EQUAL*", "R_CURR", "R_CURR*",  "R_LESS",  "R_LESS*",  "R_EQLE",  "R_EQLE*",
                                   "R_DEL",   "R_INS",   "R_UPD",    "R_REF*"};
const char* const kTableActions[] = {"",      "T_CRIDX", "T_DRIDX", "T_CHORD",  "T_CRTBL",
                                     "T_CLTBL", "T_DRTBL", "T_LOCK", "T_NRROWS", "T_CLREF"};
const char* const kDbActions[] = {"",
                                  "D_COMMIT",
                                  "D_READONLY",
                                  "D_ABORT",
                                  "D_PREPARE",
                                  "D_NOTACTIVE",
                                  "D_START_TRANS",
                                  "D_AUDIT_COMMIT_TABLE_ACTION",
                                  "D_AUDIT_ABORT_TABLE_ACTION"};
const char* const kTypes[] = {"",       "char", "short", "long",    "float", "double", "string",
                              "date",   "raw",  "Tstring", "rowid", "seq",   "time"};
const char* const kRanges[] = {"RECORD", "LOW", "HIGH", "UNDEF", "INACTIVE"};

struct ErrorName {
  int32_t code;
  const char* name;
};
const ErrorName kErrorNames[] = {
    {100, "DUPL"},        {103, "BADKEY"},     {106, "NOTEXCL"},           {107, "LOCKED"},  {108, "KEXISTS"},
    {110, "ENDFILE"},     {111, "NOREC"},      {112, "NOCURR"},            {113, "FLOCKED"}, {201, "ROW_CHANGED"},
    {203, "TRANSACTION_IS_ON"}, {204, "READ_ONLY"}, {206, "NOT_LOCKED"}, {506, "NO_TABLE"}, {507, "TABLE_EXIST"},
    {509, "BAD_CURSOR"},  {510, "DB_NOT_ON"},
};

template <size_t N>
const char* table_name(const char* const (&table)[N], int index, const char* outside) {
  return index >= 0 && static_cast<size_t>(index) < N ? table[index] : outside;
}

// Whole-file write lock on the log through its open file description: it
// serialises the drivers of every process that share the file, and ends
// with the descriptor if a holder dies.
bool file_lock(int type) {
  struct flock lock {};
  lock.l_type = static_cast<short>(type);
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(log_fd, F_OFD_SETLKW, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int write_all(const char* text, size_t n) {
  while (n > 0) {
    const ssize_t done = write(log_fd, text, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    text += done;
    n -= static_cast<size_t>(done);
  }
  return 0;
}

int write_formatted(const char* format, va_list args) {
  if (log_fd < 0) return 0;
  char small[2048];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) < sizeof small) return write_all(small, static_cast<size_t>(n)) == 0 ? n : -1;
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  return write_all(big.data(), static_cast<size_t>(n)) == 0 ? n : -1;
}

int open_log_file() {
  const char* name = dbs_server && dbs_server->dbslog_name && *dbs_server->dbslog_name ? dbs_server->dbslog_name
                                                                                        : "dbs.log";
  const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_mesg(kFile, __LINE__, "fopen error", 0, "Errno %d while opening logfile %s", errno, name);
    return -1;
  }
  log_fd = fd;
  return 0;
}

}  // namespace

const char* dbs_row_action_name(int action) { return table_name(kRowActions, action, ""); }
const char* dbs_table_action_name(int action) { return table_name(kTableActions, action, ""); }
const char* dbs_db_action_name(int action) { return table_name(kDbActions, action, ""); }
const char* dbs_type_name(int type) { return table_name(kTypes, type, ""); }
const char* dbs_range_name(int kind) { return table_name(kRanges, kind, "?"); }

const char* dbs_error_name(int32_t code) {
  static char text[64];
  const char* name = "";
  for (const ErrorName& e : kErrorNames)
    if (e.code == code) name = e.name;
  std::snprintf(text, sizeof text, "%d %s", code, name);
  return text;
}

int32_t dbs_log_mode() { return log_mode; }

void dbs_log_lock(int operation) {
  if (operation == 2) {
    if (lock_depth++ == 0 && log_fd >= 0) {
      lock_held = file_lock(F_WRLCK);
      if (!lock_held)
        log_mesg(kFile, __LINE__, "dbs_log_file", LOG_ERRNO, "Cannot lock the driver log; writing without the lock");
    }
    return;
  }
  if (lock_depth == 0) return;
  if (--lock_depth == 0 && lock_held) {
    file_lock(F_UNLCK);
    lock_held = false;
  }
}

int dbs_log_start() {
  const int32_t mode = dbs_server ? dbs_server->dbslog : 0;
  if (mode <= 0) {
    log_mode = 0;
    log_level = 0;
    return 0;
  }
  if (log_fd < 0 && open_log_file() != 0) {
    log_mode = 0;
    log_level = 0;
    return -1;
  }
  const time_t now = std::time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  dbs_log_lock(2);
  dbs_printf("\n<%d> %04d-%02d-%02d[%02d:%02d:%02d]: Logging started mode 0%o\n", static_cast<int>(getpid()),
             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<unsigned>(mode));
  for (size_t bit = 0; bit < sizeof kSectionNames / sizeof kSectionNames[0]; ++bit)
    if (kSectionNames[bit] && (mode & (1 << bit)))
      dbs_printf("\t---- LOG %s INFO [0%06o] ----\n", kSectionNames[bit], 1u << bit);
  dbs_log_lock(0);
  log_mode = mode;
  log_level = mode;
  return 0;
}

int dbs_log_vprintf(int32_t mask, const char* format, va_list args) {
  if (!(log_mode & mask)) return 0;
  dbs_log_lock(2);
  const int n = write_formatted(format, args);
  dbs_log_lock(0);
  return n;
}

int dbs_log_printf(int32_t mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = dbs_log_vprintf(mask, format, args);
  va_end(args);
  return n;
}

int dbs_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  dbs_log_lock(2);
  const int n = write_formatted(format, args);
  dbs_log_lock(0);
  va_end(args);
  return n;
}

int dbs_debug_printf(const char* format, ...) {
  if (!(log_mode & DBS_LOG_DEBUG)) return 0;
  va_list args;
  va_start(args, format);
  const int n = dbs_log_vprintf(DBS_LOG_DEBUG, format, args);
  va_end(args);
  return n;
}

void dbs_log_error(int32_t section, const char* text) { dbs_log_printf(section, "\nError %s.", text); }

void dbs_log_close() {
  if (log_fd >= 0) close(log_fd);
  log_fd = -1;
  log_mode = 0;
  log_level = 0;
  lock_depth = 0;
  lock_held = false;
}

int dbs_log_folder(char* out, int size) {
  const char* folder = getvar("KSE_LOG");
  const int n = folder && *folder ? std::snprintf(out, static_cast<size_t>(size), "%s", folder)
                                  : std::snprintf(out, static_cast<size_t>(size), "%s/log", get_kse());
  return n >= 0 && n < size ? 0 : -1;
}

// SQL texts go to "log.sql" in the log folder (not the working directory),
// owner-only, one line per text, the file opened and closed per line.
void dbs_log_sql(const char* text) {
  char path[512];
  if (dbs_log_folder(path, sizeof path - 8) != 0) return;
  std::strcat(path, "/log.sql");
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_mesg(kFile, __LINE__, "fopen error", 0, "Errno %d while opening logfile %s", errno, path);
    return;
  }
  std::string line = std::string("SQL> ") + text + "\n";
  const char* p = line.data();
  size_t n = line.size();
  while (n > 0) {
    const ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    p += done;
    n -= static_cast<size_t>(done);
  }
  close(fd);
}
