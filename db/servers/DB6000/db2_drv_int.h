// Private helpers of the DB2 driver layer: its log lines by driver log bit,
// the driver information of the attached server, the statement handle
// record of the session lists, and the untyped slots' function type.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/servers/DB6000/db2_drv.h"
#include "general/lib/al_1/num/al_number.h"

struct QdbServerInfo;
struct QdbDialect;

using db2_slot_any = void (*)();

namespace db2 {
// A log line when the driver log mode has one of `bits`.
void logf(int32_t bits, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The users and groups of the attached server (current user and group).
QdbServerInfo* server_info();
// Whether `text` is an identifier (a letter or '_', then letters, digits,
// '_'; at most `max` bytes) or, with `number`, a decimal number.
bool plain_word(const char* text, size_t length, bool number);

// A fetched value of the most common column types (integer, double, text)
// into the stored row form, inline for the per-row path of the cursors;
// false for any other type, which fill_other converts.
inline bool fill_common(void* dest, const void* source, int64_t length, const dbs_column* c) {
  switch (c->type) {
    case DBS_T_LONG: {
      uint32_t v;
      std::memcpy(&v, source, sizeof v);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
      std::memcpy(dest, &v, sizeof v);  // big-endian
      return true;
    }
    case DBS_T_DOUBLE: {
      double d;
      std::memcpy(&d, source, sizeof d);
      if constexpr (std::endian::native == std::endian::little)
        std::memcpy(dest, &d, sizeof d);  // the stored form is little-endian
      else
        double_in(d, static_cast<unsigned char*>(dest));
      return true;
    }
    case DBS_T_STRING: {
      const auto* in = static_cast<const char*>(source);
      int limit = c->dbms_length > 0 && c->dbms_length < c->size ? c->dbms_length : c->size;
      if (length >= 0 && length < limit) limit = static_cast<int>(length);
      // the text ends at its first NUL within the limit (memchr: rows of
      // wide CHAR columns are scanned at every fetched row)
      const void* nul = limit > 0 ? std::memchr(in, 0, static_cast<size_t>(limit)) : nullptr;
      const int n = limit <= 0 ? 0 : nul ? static_cast<int>(static_cast<const char*>(nul) - in) : limit;
      std::memcpy(dest, in, static_cast<size_t>(n));
      std::memset(static_cast<char*>(dest) + n, ' ', static_cast<size_t>(c->size - n));
      return true;
    }
    default:
      return false;
  }
}
// A fetched value of a type fill_common does not take into the stored row
// form; 0, or -1 with dbs_errno.
int fill_other(void* dest, const void* source, int64_t length, const dbs_column* c);
// A fetched DB2 value into the stored row form (fill_DBS_type): the common
// types inline, the others out of line; `length` is the fetched length of a
// text (its indicator). 0, or -1 with dbs_errno.
inline int fill(void* dest, const void* source, int64_t length, const dbs_column* c) {
  return fill_common(dest, source, length, c) ? 0 : fill_other(dest, source, length, c);
}
}  // namespace db2

// One DB2 statement handle of a session (the break and open lists).
enum : int32_t {
  DB2C_BREAK_LIST = 0x1,
  DB2C_OPEN_LIST = 0x2,
  DB2C_RESULT_OPEN = 0x4,
  DB2C_FREE = 0x8,
  DB2C_PARAMS_BOUND = 0x10,
  DB2C_COLS_BOUND = 0x20,
  DB2C_REPEATABLE = 0x80,
  DB2C_HOLD = 0x100,
  DB2C_ONE_ROW = 0x200,
};
struct db2_cursor {
  int32_t state = 0;
  db2cli::SQLHSTMT hstmt = 0;
  void* owner = nullptr;  // the query-layer cursor; null when free
  db2cli::SQLULEN rows_at_most = 0;  // the ROWS_AT_MOST set on the handle
  bool few_rows = false;             // the FEW_ROWS_LIKELY set on the handle
  int32_t row_limit = 0;             // the owner's row limit in its MAX_ROWS (0 none)
  db2_cursor* next = nullptr;
  db2_cursor* prev = nullptr;
};

// Frees the statement handle and the record.
void close_db2_cursor(db2_cursor* handle, Db2Session* session);
// Frees every handle on the break list (session close).
int db2_close_free_cursors(Db2Session* session);

// Forgets the table locks of a session (its transaction ended).
void db2_forget_locks(DbsSession* session);

// What the handles need of the cursors that own them: `brk` breaks an
// owner (its result set is given up and its handle parked with
// db2_park_handle, whose result it returns); `detach` marks an owner whose
// handle was taken away or freed (it prepares again at its next execution).
struct Db2OwnerOps {
  int (*brk)(void* owner) = nullptr;
  void (*detach)(void* owner) = nullptr;
};
void db2_set_owner_ops(const Db2OwnerOps& ops);

int put_cursor_in_break_list(Db2Session* session, db2_cursor* handle);
int put_cursor_in_open_list(Db2Session* session, db2_cursor* handle);
int put_cursor_in_front_of_break_list(Db2Session* session, db2_cursor* handle);
int remove_cursor_from_break_list(Db2Session* session, db2_cursor* handle);
int remove_cursor_from_open_list(Db2Session* session, db2_cursor* handle);
// A handle for a cursor (`options`: DB2C_REPEATABLE, DB2C_HOLD,
// DB2C_ONE_ROW): taken from the break list, stolen from the oldest open
// cursor at the limit, or new; on the open list. Null with dbs_errno.
db2_cursor* open_db2_cursor(Db2Session* session, void* owner, int32_t options, bool array_fetch,
                            int32_t rows_per_fetch);
// The break of a handle: its result set closed, off the open list, onto the
// break list (freeing the oldest at the retained limit), or freed when no
// handle is retained. 0 parked, 1 freed, -1 failed.
int db2_park_handle(Db2Session* session, db2_cursor* handle);

// Frees the handles of the session's cursors that read or write the table
// (before it is dropped); the cursors are detached and prepare again at
// their next execution.
int db2_close_table_cursors(Db2Session* session, const dbs_dd* dd);

// One input value of a row, for the dump of a failed array insert.
struct Db2RowValue {
  int type;           // dictionary type of the value's DB2 buffer form
  const void* value;
  int length;
  bool null;
};
// The values as SQL literals joined by "," ("[NULL]" for a null).
std::string db2_row_literals(const std::vector<Db2RowValue>& values);
// Sends `rows` buffered rows bound on the handle as one array insert; a
// duplicate inside the array is skipped (the others are stored). Another
// failure writes the rows to the dump file. 0, or -1 with dbs_errno.
int db2_flush_buffered_inserts(Db2Session* session, db2_cursor* handle, int rows, const char* table,
                               const char* sql, const std::function<std::vector<Db2RowValue>(int row)>& row_values,
                               int timeout, int timeout_code);
// Sends `rows` buffered rows bound on the handle as one unit, every row or
// none; a failure sets dbs_errno 215 without a message (the framework runs
// the rows again one by one, which report their own errors).
int db2_flush_atomic_inserts(Db2Session* session, db2_cursor* handle, int rows);

struct qp_attr;
// The hint text of a select: `hints` the driver's hint bits, `row_limit`
// the query's (0 none), `attrs` its hint attributes (null: none), `locks`
// whether it locks its rows. `one_row`: the handle gets MAX_ROWS 1.
struct Db2Hints {
  int32_t bits = 0;
  std::string text;
  bool one_row = false;
};
Db2Hints db2_hint_text(int32_t hints, int32_t opt_rows, int32_t row_limit, const qp_attr* attrs, bool locks);
// Seconds left before an absolute deadline (wall clock seconds); 0 for no
// deadline, -1 when it has passed.
int db2_seconds_left(int32_t deadline);
// Executes the handle's prepared statement; with a deadline the seconds
// left go out as the query time-out and a lock wait or cancel ends with
// 313; a passed deadline gives 313 before anything is sent.
int db2_execute_until(Db2Session* session, db2_cursor* handle, int32_t deadline);

// The second property word of the server record and the dialect: 0x08 SQL
// driver, 0x04, 0x20 ANSI outer joins, and 0x40 (reference conditions stay in
// WHERE) with oj_help_opt_choose_index.
uint32_t db2_second_property_word();
// The DB2 dialect of generated statements (marker, casts, MOD, SUBSTR,
// value types, property bits, array sizes from the settings) and its
// operation slots (25, 27, 28, 31, 32) in the server record; the second
// also makes the dialect the query layer's.
void db2_fill_dialect(QdbDialect* dialect);
void db2_set_dialect_slots(DbsServer* server);
