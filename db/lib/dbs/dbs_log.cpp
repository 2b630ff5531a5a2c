// Driver log: the plain-text trace file of a driver, switched on per
// section by the octal resource dbslog. Drivers that name the same file
// share it; an open-file-description lock on the file keeps each entry of
// one driver whole, and the text of an entry (everything written between
// taking and releasing the lock) goes to the file in one write. The file
// holds SQL and values: it is created owner-only and never opened through
// a symbolic link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"

// Formats trace text and gathers it in one buffer that reaches the log file when the outermost
// lock is released. dbs_log_start opens the file and publishes the section mask; until then the
// section tests fail and nothing is logged. The title, row, key and bind functions test their
// section, then build their lines with dbs_printf, which tests no section itself. Buffer, lock
// depth and mask are plain globals, so one thread at a time may log. dbs_log_sql stands apart: it
// writes to its own file and ignores mask and lock.
int32_t log_level = 0;

namespace {

const char kFile[] = "dbs_log.cpp";

// -1 while no log is open; write_formatted then drops text instead of buffering it.
int log_fd = -1;
// Section mask tested by the masked print functions. dbs_log_start and dbs_log_close keep it equal
// to log_level, which the title and row functions test, so a change to one needs the same change
// to the other.
int32_t log_mode = 0;
// Nesting count of dbs_log_lock. The file lock is taken on the step from 0 to 1, and the entry is
// written on the step back to 0.
int lock_depth = 0;
// Tells whether the file lock was really obtained, so that a release after a failed lock does not
// try to unlock.
bool lock_held = false;
// The text of the entry being written under the lock.
std::string entry;

// The index is the bit number in the mask. The three null entries hold bits 12 to 14 open so that
// RETRY stays at bit 15 and LOCKS at bit 16; dbs_log_start skips them.
const char* const kSectionNames[] = {"DICT ", "QUERY", "PLAN ", "ROW  ", "TABLE", "DB   ", "DBMS ",
                                     "ADMIN", "SQL  ", "DEBUG", "QPS  ", "DUB  ", nullptr, nullptr,
                                     nullptr, "RETRY", "LOCKS"};

// Indexed by the low byte of the row action code, so the order is fixed: 13 is R_EQUAL and 22 is
// R_INS. A new name belongs at the position of its code.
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
// Indexed by the range kind of an input bind. Kind 0 is an ordinary value, which
// dbs_log_title_list prints instead of this name.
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

// The table size is deduced from the array, so adding a name needs no change here. A negative or
// too large index gives the outside text, which lets callers pass the result straight to %s.
template <size_t N>
const char* table_name(const char* const (&table)[N], int index, const char* outside) {
  return index >= 0 && static_cast<size_t>(index) < N ? table[index] : outside;
}

// Whole-file write lock on the log through its open file description: it
// serialises the drivers of every process that share the file, and ends
// with the descriptor if a holder dies.
bool file_lock(int type) {
  // The zeroed l_start and l_len cover the file from its start to whatever end it grows to, and
  // l_pid has to be 0 for open-file-description locks.
  struct flock lock {};
  lock.l_type = static_cast<short>(type);
  lock.l_whence = SEEK_SET;
  for (;;) {
    // Waits until the other holder releases the lock. A signal interrupts the wait with EINTR,
    // which is retried; another error is returned as false, and dbs_log_lock then goes on without
    // the lock.
    if (fcntl(log_fd, F_OFD_SETLKW, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// write may accept part of the text, so the loop continues with the rest. On an error the part
// already written stays in the file.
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

// Appends to the entry under the lock (the callers hold it).
int write_formatted(const char* format, va_list args) {
  if (log_fd < 0) return 0;
  char small[2048];
  va_list copy;
  // The first vsnprintf uses up its argument list. The copy leaves args fresh for the second pass
  // that a long text needs.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return -1;
  // n excludes the terminating NUL: a text of 2047 characters fits the small buffer, one of 2048
  // is formatted again directly in the entry.
  if (static_cast<size_t>(n) < sizeof small) {
    entry.append(small, static_cast<size_t>(n));
    return n;
  }
  const size_t at = entry.size();
  // The extra byte takes the NUL that vsnprintf writes; the second resize removes it so that the
  // next text follows without a gap.
  entry.resize(at + static_cast<size_t>(n) + 1);
  std::vsnprintf(entry.data() + at, static_cast<size_t>(n) + 1, format, args);
  entry.resize(at + static_cast<size_t>(n));
  return n;
}

// Falls back to "dbs.log" in the working directory when no name is configured. O_APPEND puts each
// write at the current end of the file, which is needed because other drivers extend the same
// file. log_fd is set on success only.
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

// Code 100 gives "100 DUPL"; a code outside the table gives the number and a trailing space. The
// text lives in a static buffer that the next call overwrites, so copy it to keep it.
const char* dbs_error_name(int32_t code) {
  static char text[64];
  const char* name = "";
  for (const ErrorName& e : kErrorNames)
    if (e.code == code) name = e.name;
  std::snprintf(text, sizeof text, "%d %s", code, name);
  return text;
}

int32_t dbs_log_mode() { return log_mode; }

// Operation 2 takes the lock, another value releases it. Calls nest: dbs_log_row takes it at depth
// 1, each dbs_printf inside goes to 2 and back to 1, and the final release writes the whole row as
// one entry. Every take needs its release, or the text stays in the buffer and other drivers keep
// waiting.
void dbs_log_lock(int operation) {
  if (operation == 2) {
    if (lock_depth++ == 0 && log_fd >= 0) {
      lock_held = file_lock(F_WRLCK);
      if (!lock_held)
        log_mesg(kFile, __LINE__, "dbs_log_file", LOG_ERRNO, "Cannot lock the driver log; writing without the lock");
    }
    return;
  }
  // A release without a matching take is ignored, so the depth cannot become negative.
  if (lock_depth == 0) return;
  if (--lock_depth == 0) {
    // The write comes before the unlock, since another driver could otherwise put its text between
    // the parts of this entry. The buffer is cleared even when the write fails, so lost text does
    // not turn up in the next entry.
    if (log_fd >= 0 && !entry.empty()) write_all(entry.data(), entry.size());
    entry.clear();
    if (lock_held) {
      file_lock(F_UNLCK);
      lock_held = false;
    }
  }
}

// Rereads the mask from the server, so it can be called again to change sections. A mode of 0 or
// less switches logging off but leaves the file open. An open file is reused, so a new file name
// takes effect only after dbs_log_close.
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
  // Holding the lock here joins the start line and the section lines into one entry. They get
  // through although the mask is not set yet, because dbs_printf does not test it.
  dbs_log_lock(2);
  dbs_printf("\n<%d> %04d-%02d-%02d[%02d:%02d:%02d]: Logging started mode 0%o\n", static_cast<int>(getpid()),
             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<unsigned>(mode));
  // Mode 0410 has bits 3 and 8 set and lists ROW and SQL.
  for (size_t bit = 0; bit < sizeof kSectionNames / sizeof kSectionNames[0]; ++bit)
    if (kSectionNames[bit] && (mode & (1 << bit)))
      dbs_printf("\t---- LOG %s INFO [0%06o] ----\n", kSectionNames[bit], 1u << bit);
  dbs_log_lock(0);
  log_mode = mode;
  log_level = mode;
  return 0;
}

// One common bit between mask and mode is enough to print. Returns 0 when the section is off,
// otherwise the length of the formatted text or -1 if formatting failed.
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

// Prints whatever the mask says, so the caller tests the section first. Outside a lock each call
// becomes an entry of its own; inside one it adds to the current entry.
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

// Closing the descriptor also ends its file lock. Text still in the buffer is discarded, and a
// release that comes later finds depth 0 and does nothing.
void dbs_log_close() {
  if (log_fd >= 0) close(log_fd);
  log_fd = -1;
  log_mode = 0;
  log_level = 0;
  lock_depth = 0;
  lock_held = false;
  entry.clear();
}

// An empty KSE_LOG counts as unset. snprintf returns the length it needed, so n >= size means the
// path was cut, and that is reported as -1.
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
  // The 8 bytes held back are for "/log.sql": a folder of at most 503 characters plus 8 and the
  // NUL fills the 512 bytes exactly, which keeps the strcat within bounds.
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
    // Interruptions are retried; another error or a write of 0 bytes ends the loop, so the line
    // may be cut short without the caller being told.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    p += done;
    n -= static_cast<size_t>(done);
  }
  close(fd);
}

// ---- Titles, row and key lines, the dictionary dump ----

namespace {

// Reads a big-endian value from unaligned bytes. Each byte is widened to unsigned before the
// shift, because a top byte of 0x80 or more would overflow a signed int. FF FF FF FE gives -2.
int32_t be32_at(const unsigned char* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments against the format.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the full length even when it cuts the text, so the append is limited to the
  // 127 characters the buffer really holds. A double of 1e200 printed with eight decimals is cut
  // this way.
  if (n > 0) out.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

constexpr int kMostShown = 1024;

// Shows the value in quotes over its full width: a 0 byte appears as \0 and does not end the text.
// Beyond 1024 bytes the rest is left out and the true size follows the closing quote.
void append_text(std::string& out, const unsigned char* p, int size, bool sequences) {
  out += '\'';
  const int shown = std::min(size, kMostShown);
  for (int i = 0; i < shown; ++i) {
    // A multi-byte sequence of a text column: 0x9B and three bytes, shown
    // in hex when one of those is 0 (a broken sequence).
    if (sequences && p[i] == 0x9B && i + 3 < size) {
      // The bounds test uses size, not shown, so a sequence starting on the last shown byte is
      // still printed whole. The bytes 9B 41 00 42 appear as [0x9b410042].
      if (p[i + 1] == 0 || p[i + 2] == 0 || p[i + 3] == 0)
        appendf(out, "[0x%.2x%.2x%.2x%.2x]", p[i], p[i + 1], p[i + 2], p[i + 3]);
      else
        out.append(reinterpret_cast<const char*>(p + i), 4);
      i += 3;
      continue;
    }
    if (p[i] == 0)
      out += "\\0";
    else
      out += static_cast<char>(p[i]);
  }
  out += '\'';
  if (size > kMostShown) appendf(out, " > %d", size);
}

}  // namespace

// Expects the value in row form, with integers stored big-endian. The fixed-width types ignore
// size, so p must have their bytes readable; text and raw values use it as their limit. A type
// without a case gives an empty string.
std::string dbs_log_value_text(int type, const unsigned char* p, int size) {
  std::string out;
  switch (type) {
    case DBS_T_CHAR: appendf(out, "<%d>", static_cast<int>(p[0])); break;
    case DBS_T_LONG:
    case DBS_T_ROWID:
    case DBS_T_SEQ: appendf(out, "<%d>", be32_at(p)); break;
    // The cast to int16_t restores the sign: FF FE gives -2, not 65534.
    case DBS_T_SHORT: appendf(out, "<%d>", static_cast<int16_t>((p[0] << 8) | p[1])); break;
    case DBS_T_FLOAT: appendf(out, "<%.8g>", float_out(p)); break;
    case DBS_T_DOUBLE: appendf(out, "<%.17g>", double_out(p)); break;
    case DBS_T_STRING: append_text(out, p, size, false); break;
    case DBS_T_TSTRING: append_text(out, p, size, true); break;
    case DBS_T_DATE: {
      const int32_t day = be32_at(p);
      appendf(out, "<%ld> : ", static_cast<long>(day));
      int y = 0, m = 0, d = 0;
      // The limits are tested before the conversion, so day 0 shows as "<0> : < MIN_DATE (1)".
      if (day < 1)
        appendf(out, "< MIN_DATE (%d)", 1);
      else if (day > AL_MAX_DAYNR)
        appendf(out, "> MAX_DATE (%d)", static_cast<int>(AL_MAX_DAYNR));
      else if (num_to_date(day, &y, &m, &d) != 0)
        out += "Conversion Error";
      else
        appendf(out, "%d/%d/%d", d, m, y);
      break;
    }
    case DBS_T_RAW: {
      const int shown = std::min(size, kMostShown);
      // A DBMS whose binary values travel as hexadecimal text holds that
      // text in the column.
      if (dbs_server && dbs_server->name_bytes[1] == DBS_BINARY_AS_TEXT) {
        out += "0x";
        // The text ends at its first NUL or after 1024 bytes.
        out.append(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), shown));
        break;
      }
      for (int i = 0; i < shown; ++i) appendf(out, "%03d ", p[i]);
      break;
    }
    case DBS_T_TIME: {
      const int32_t t = be32_at(p);
      appendf(out, "<%d> : ", t);
      int y, mo, d, h, mi, sec;
      // Like the date, the bound is shown (0); a signed 32-bit value never
      // exceeds the upper bound of 2147483647.
      if (t < 0)
        appendf(out, "< MIN_TIME (%d)", 0);
      else if (al_unpack_utc(t, &y, &mo, &d, &h, &mi, &sec) != 0)
        out += "UTC conversion Error";
      else
        appendf(out, "[%.2d:%.2d:%.2d %d/%d/%d]", h, mi, sec, d, mo, y);
      break;
    }
    default: break;
  }
  return out;
}

namespace {

const char* session_user() {
  const char* name = user_name();
  return name ? name : "";
}

// One column's line(s) of a row or key; the value at p.
void log_column(const dbs_column& c, const unsigned char* p) {
  dbs_printf("\nCol  %-10s : %-7s : ", c.name, dbs_type_name(c.type));
  // The elements lie next to each other in the column. An element size or depth of 0 counts as 1.
  if (c.flags & DBS_COL_COMPRESSED) {
    const int size = c.element > 0 ? c.element : 1;
    const int count = c.depth > 0 ? c.depth : 1;
    dbs_printf("compressed array column [no %d type %s size %d]:", count, dbs_type_name(c.element_type), size);
    // The second condition stops at the last element that fits whole: with element size 4, depth
    // 10 and a column of 32 bytes, eight are shown.
    for (int i = 0; i < count && (i + 1) * size <= c.size; ++i)
      dbs_printf("\n   [%d] : %s", i, dbs_log_value_text(c.element_type, p + i * size, size).c_str());
    return;
  }
  dbs_printf("%s", dbs_log_value_text(c.type, p, c.size).c_str());
}

}  // namespace

// The session id comes from the cursor's table when it has a session, otherwise from the argument.
// Without a table the title names DATABASE, so c may be null.
void dbs_log_title(int32_t section, const DbsCursor* c, const char* what, int32_t session_id) {
  if (!(log_level & section)) return;
  const int session = c && c->table && c->table->session ? c->table->session->id : session_id;
  dbs_printf("\n\n<%d> %s [%d]--------- %s on %s ------------\n", static_cast<int>(getpid()), session_user(), session,
             what, c && c->table ? c->table->dd->table_name : "DATABASE");
}

void dbs_log_row_title(const DbsCursor* c, int action) {
  dbs_log_title(DBS_LOG_ROW, c, dbs_row_action_name(action & 0xff));
}

// Unlike dbs_log_title, this needs a cursor with a table whenever the TABLE section is on; only
// the session may be missing, and then shows as 0.
void dbs_log_table_title(const DbsCursor* c, int action, int32_t argument) {
  if (!(log_level & DBS_LOG_TABLE)) return;
  dbs_printf("\n\n<%d> %s [%d]--------- %s %d on %s ------------\n", static_cast<int>(getpid()), session_user(),
             c->table->session ? c->table->session->id : 0, dbs_table_action_name(action & 0xff), argument,
             c->table->dd->table_name);
}

void dbs_log_db_title(const DbsSession* s, int action) {
  if (!(log_level & DBS_LOG_DB)) return;
  dbs_printf("\n\n<%d> %s [%d]--------- %s on session ------------\n", static_cast<int>(getpid()), session_user(),
             s ? s->id : 0, dbs_db_action_name(action & 0xff));
}

// The lock spans the whole loop, so the row reaches the file as one entry even though many prints
// build it.
void dbs_log_row(const char* label, const dbs_dd* dd, const unsigned char* row) {
  if (!(log_level & DBS_LOG_ROW) || !row) return;
  dbs_log_lock(2);
  dbs_printf("\n%s", label);
  for (int i = 0; i < dd->ntotal; ++i) {
    const dbs_column& c = dd->columns[i];
    // The parts after the first of a split column continue its value.
    if (i > 0 && (dd->columns[i - 1].flags & DBS_COL_MORE)) {
      dbs_printf("\nCol  %-10s : %-7s : (Split: non-base) ", c.name, dbs_type_name(c.type));
      dbs_printf("%.*s", static_cast<int>(c.size), reinterpret_cast<const char*>(row + c.offset));
      continue;
    }
    log_column(c, row + c.offset);
  }
  dbs_log_lock(0);
}

// row is the full row, not a packed key, because each part is found at its column's offset in the
// row. Empty parts are skipped.
void dbs_log_key(const dbs_index* x, int32_t idxopt, const unsigned char* row) {
  if (!(log_level & DBS_LOG_ROW) || !x || !row) return;
  dbs_log_lock(2);
  dbs_printf("\nKey values index %d, idxopt %o:", x->number, static_cast<unsigned>(idxopt));
  for (int k = 0; k < x->nparts; ++k)
    if (const dbs_column* c = x->parts[k]) log_column(*c, row + c->offset);
  dbs_log_lock(0);
}

// ---- Bind lists and the DBMS section ----

namespace {

// Copies the bytes out because p may not be aligned for T, and a direct read through a cast
// pointer would then be undefined.
template <typename T>
T native_at(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A value in the host's own form (the query layer's constants and
// parameters): floats with six and eight decimals, dates as day/month/year.
std::string native_value_text(int type, const void* p, int size) {
  std::string out;
  switch (type) {
    case DBS_T_CHAR: appendf(out, "<%d>", static_cast<int>(*static_cast<const unsigned char*>(p))); break;
    case DBS_T_SHORT: appendf(out, "<%d>", native_at<int16_t>(p)); break;
    case DBS_T_FLOAT: appendf(out, "<%8.6f>", static_cast<double>(native_at<float>(p))); break;
    case DBS_T_DOUBLE: appendf(out, "<%17.8f>", native_at<double>(p)); break;
    case DBS_T_DATE: {
      int y = 0, m = 0, d = 0;
      if (num_to_date(native_at<int32_t>(p), &y, &m, &d) != 0)
        out += "Conversion Error";
      else
        appendf(out, "'%d/%d/%d'", d, m, y);
      break;
    }
    case DBS_T_STRING:
    case DBS_T_RAW:
    case DBS_T_TSTRING: {
      const auto* text = static_cast<const char*>(p);
      // size is an upper limit here: the text ends at its first NUL, whereas row values are shown
      // over their full width.
      append_text(out, reinterpret_cast<const unsigned char*>(text), static_cast<int>(strnlen(text, size)),
                  type == DBS_T_TSTRING);
      break;
    }
    // Other types are read as a 32-bit integer, so p must have four readable bytes.
    default: appendf(out, "<%d>", native_at<int32_t>(p)); break;
  }
  return out;
}

}  // namespace

void dbs_log_title_list(const dbs_bind_list* list, const char* title) {
  if (!(log_level & DBS_LOG_ROW) || !list) return;
  dbs_log_lock(2);
  dbs_printf("\n------ %s -------", title);
  const auto* e = static_cast<const dbs_in_bind*>(list->entries);
  for (int i = 0; i < list->count; ++i) {
    const dbs_in_bind& b = e[i];
    // The null test comes first because such a bind may have no value to read.
    if (!b.value || (b.bind_flags & DBS_BIND_NULL)) {
      dbs_printf("\nBind :%-3d : [NULL]", i + 1);
      continue;
    }
    const int type = b.column ? b.column->type : b.word4;
    dbs_printf("\nBind :%-3d : %-7s : ", i + 1, dbs_type_name(type));
    // A bind with a range kind shows the kind's name, such as LOW for 1, in place of its value.
    if (b.range != 0) {
      dbs_printf("%s", dbs_range_name(b.range));
      continue;
    }
    // the address's low 32 bits, as the DBMS layers' value lines show them
    dbs_printf("[%#x] ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(b.value)));
    // A bind with a column holds its value in row form and takes its size from the column. One
    // without holds the host's form, with its type in word4 and its size in word5, so the two need
    // different decoders.
    const std::string text = b.column
                                 ? dbs_log_value_text(type, static_cast<const unsigned char*>(b.value), b.column->size)
                                 : native_value_text(type, b.value, b.word5);
    dbs_printf("%s", text.c_str());
  }
  dbs_log_lock(0);
}

void dbs_log_title_list2(const dbs_bind_list* list, const char* title) {
  if (!(log_level & DBS_LOG_ROW) || !list) return;
  dbs_log_lock(2);
  dbs_printf("\n------ %s -------", title);
  const auto* e = static_cast<const dbs_out_bind*>(list->entries);
  for (int i = 0; i < list->count; ++i) {
    const dbs_out_bind& b = e[i];
    // Binds without a target are left out, but the numbering still counts them, so the numbers
    // shown match positions in the list.
    if (!b.target) continue;
    const int type = b.column ? b.column->type : b.type;
    dbs_printf("\nBind %-3d : %-7s : %-7s : ", i + 1, b.column ? b.column->name : "Special", dbs_type_name(type));
    // The four special states print a marker and do not read the target. ERROR shows the value
    // dbs_errno has at the time of logging, so log the list before another call changes it.
    switch (b.state) {
      case DBS_OUT_NULL: dbs_printf("[NULL]"); break;
      case DBS_OUT_ERROR: dbs_printf("[ERROR %d]", dbs_errno); break;
      case DBS_OUT_CLEAR: dbs_printf("[CLEAR]"); break;
      case DBS_OUT_UNREF: dbs_printf("[UNREF]"); break;
      default:
        dbs_printf("%s", dbs_log_value_text(type, static_cast<const unsigned char*>(b.target),
                                            b.column ? b.column->size : b.size)
                             .c_str());
    }
  }
  dbs_log_lock(0);
}

void dbs_log_dbms_row(const char* title, const char* error, const DbsDbmsValue* values, int count) {
  if (!(log_level & DBS_LOG_DBMS)) return;
  // The array starts at slot 25, so element 8 is slot 33, the DBMS layer's own value-to-text
  // operation. Without a server or with an empty slot, the lines show just column name and type.
  const auto text_of = reinterpret_cast<DbsValueTextOp>(dbs_server ? dbs_server->slot.slots25_34[33 - 25] : nullptr);
  dbs_log_lock(2);
  if (error)
    dbs_printf("\n<%d> %s ERROR %s", static_cast<int>(getpid()), title, error);
  else
    dbs_printf("\n<%d> %s", static_cast<int>(getpid()), title);
  for (int i = 0; i < count; ++i) {
    const dbs_column* c = values[i].column;
    if (!c) continue;
    dbs_printf("\nBind %-10s : %-7s : ", c->name, dbs_type_name(c->type));
    const char* text = text_of && values[i].value ? text_of(values[i].value, c->type, values[i].length) : nullptr;
    if (text) dbs_printf("%s", text);
  }
  dbs_log_lock(0);
}

// Null arguments become empty strings, since passing null for %s is undefined.
void dbs_log_dbms_error(const char* statement, const char* error) {
  dbs_log_printf(DBS_LOG_DBMS, "\n%s ERROR %s", statement ? statement : "", error ? error : "");
}
