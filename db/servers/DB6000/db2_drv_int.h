// Private helpers of the DB2 driver layer: its log lines by driver log bit,
// the driver information of the attached server, the statement handle
// record of the session lists, and the untyped slots' function type.
#pragma once

#include <cstdint>

#include "db/servers/DB6000/db2_drv.h"

struct QdbServerInfo;

using db2_slot_any = void (*)();

namespace db2 {
// A log line when the driver log mode has one of `bits`.
void logf(int32_t bits, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The users and groups of the attached server (current user and group).
QdbServerInfo* server_info();
// Whether `text` is an identifier (a letter or '_', then letters, digits,
// '_'; at most `max` bytes) or, with `number`, a decimal number.
bool plain_word(const char* text, size_t length, bool number);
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
  db2_cursor* next = nullptr;
  db2_cursor* prev = nullptr;
};

// Frees the statement handle and the record.
void close_db2_cursor(db2_cursor* handle, Db2Session* session);
// Frees every handle on the break list (session close).
int db2_close_free_cursors(Db2Session* session);

// Forgets the table locks of a session (its transaction ended).
void db2_forget_locks(DbsSession* session);
