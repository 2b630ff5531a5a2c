// Row, table and transaction actions of the database client: reads by key,
// buffered inserts, updates, deletes and reference-counter changes and
// their flush to the drivers, the delayed locks (images of rows read
// without a database lock), table actions on every driver of a table, and
// commit and abort across every session of a transaction.
#pragma once

#include <cstdint>
#include <string>

#include "db/lib/dbc/kdb_cursor.h"

// ---- Action codes ------------------------------------------------------------

enum : int {
  DB_FIRST = 1, DB_LAST = 3, DB_NEXT = 5, DB_PREV = 7, DB_GT = 9, DB_GE = 11, DB_EQ = 13, DB_CURR = 15,
  DB_LT = 17, DB_LE = 19, DB_DELETE = 21, DB_INSERT = 22, DB_UPDATE = 23, DB_LOCK_REF = 24,
  DB_EQ_DELAYED = 37, DB_CURR_DELAYED = 38, DB_DELETE_DELAYED = 41, DB_UPDATE_DELAYED = 42,
  DB_CHECK_ROW_CHANGED = 43, DB_DELETE_BUFFERED = 61, DB_INSERT_BUFFERED = 62, DB_UPDATE_BUFFERED = 63,
  DB_REFCNT_BUFFERED = 64,
};

// Row flag bits of the action table.
enum : int32_t {
  KDB_ROW_RETURNS = 0x100,
  KDB_ROW_KEYED = 0x200,
  KDB_ROW_CURRENT = 0x400,
  KDB_ROW_READ = 0x800,
  KDB_ROW_LOCKS = 0x1000,
  KDB_ROW_DOMAINS = 0x10000,
  KDB_ROW_INSERT = 0x20000,
  KDB_ROW_UPDATE = 0x40000,
  KDB_ROW_DELETE = 0x80000,
  KDB_ROW_POSITION = 0x100000,
};

// Caller flags of kdb_exec_row.
enum : int32_t {
  KDB_SEND_NOW = 0x1,
  KDB_ACCEPT_MISSING = 0x4,
  KDB_ACCEPT_DUPLICATE = 0x10,
  KDB_ACCEPT_CHANGED = 0x40,
  KDB_COMPARE_ONLY = 0x20000,
  KDB_DRIVER_REFCOUNTS = 0x200000,
  KDB_DRIVER_REFCHECKS = 0x100000,
};

// Table actions and transaction actions.
enum : int {
  TBL_CREATE_INDEX = 1, TBL_DROP_INDEX = 2, TBL_CHANGE_ORDER = 3, TBL_CREATE = 4, TBL_CLEAR = 5, TBL_DROP = 6,
  TBL_LOCK = 7, TBL_NR_ROWS = 8, TBL_CLR_REF_CNT = 9,
};
enum : int {
  TRANS_COMMIT = 1, TRANS_SET_READONLY = 2, TRANS_ABORT = 3, TRANS_ERROR_PREPARE_COMMIT = 4,
  TRANS_NOT_ACTIVE = 5, TRANS_START = 6, TRANS_AUDIT_COMMIT_TABLE = 7, TRANS_AUDIT_ABORT_TABLE = 8,
};

// A row action: its name (null for a code that is none) and flag word.
struct kdb_action {
  const char* name;
  int32_t flags;
};
// The row actions by code, 1 to 64 (element 0 is none).
extern const kdb_action kdb_row_actions[65];
// The flag word of a code that is no row action: 0, with a line on
// standard error.
[[gnu::cold]] int32_t kdb_wrong_row_action(int code);

// Flag words (0 and a line on standard error for an unknown code) and
// names; a row action's flags inline, for the reads and writes that ask
// them several times an action.
inline int32_t type_commu_row_action(int code) {
  if (code >= 1 && code <= 64 && kdb_row_actions[code].name) [[likely]]
    return kdb_row_actions[code].flags;
  return kdb_wrong_row_action(code);
}
int32_t type_commu_table_action(int code);
int32_t type_commu_db_action(int code);
const char* kdb_row_action(int code);
const char* kdb_table_action(int code);
const char* kdb_db_action(int code);

// ---- Row actions -------------------------------------------------------------

int kdb_exec_row(kdb_cursor* cursor, int code, int32_t flags, int compnr);
int kdb_exec_row_internal(kdb_int_cursor* cursor, int code, int32_t flags);
int kdb_exec_read_eq(kdb_int_cursor* cursor, int32_t argument, unsigned char* row);
int place_physic_lock(kdb_int_cursor* cursor, unsigned char* row);
// Sends the buffered updates of the session's whole transaction: 0 or -1.
int flush_updates(_kdb_session* session);
// The detail error of the last buffered update (0 when none): table name,
// company and extra text (null, -1 and null without one).
int kdb_get_detail_error(const char** table, int* compnr, const char** extra, int trans_id);
int kdb_get_detail_error_by_trans(kdb_trans* trans, const char** table, int* compnr, const char** extra);
// The internal cursor's row state: bit 0 current row, 1 locked, 3 positioned.
uint32_t kdb_row_state(const kdb_int_cursor* cursor);

// Positioned and key-range reads run as single-table selects (kdb_ssts.cpp)
// through the SQL engine's flat interface, which a program that links the
// engine installs (library dbc_sqlref). A statement is parsed for the
// transaction with a target cursor: each fetched row lands in that
// cursor's row buffer. bind: number from 1, type 3 integer, 5 real, 6 text
// (text, length). All give 0 or -1 with kdb_errno; parse gives null on
// failure. Without them those reads fail with 215.
struct KdbSqlOps {
  void* (*parse)(const char* text, int trans_id, kdb_int_cursor* target);
  int (*bind)(void* statement, int number, int type, long integer, double real, const char* text, int length);
  int (*exec)(void* statement, int compnr);
  int (*fetch)(void* statement);
  int (*brk)(void* statement);
  int (*close)(void* statement);
};
void kdb_set_sql_ops(const KdbSqlOps* ops);

// The single-table selects of a set: ssts_call kind 1 reads (code of a
// positioned or key-range read), kind 2 is told of a write (the open
// selects start again); 0 or 1 (kdb_errno). The rows per set (-1: 3); the
// previous value.
int ssts_call(int kind, unsigned char* row, int code, kdb_int_cursor* cursor);
int ssts_set_rows(int rows);
void break_all_sql_handle(kdb_int_cursor* cursor);
void close_all_sql_handle(kdb_int_cursor* cursor);
// The statement text of a read code on the cursor's index (for tests).
std::string ssts_statement_text(kdb_int_cursor* cursor, int code);

// ---- Table, transaction and server actions ----------------------------------

int kdb_exec_table(kdb_cursor* cursor, int code, int32_t* argument, int compnr);
int kdb_exec_table_internal(kdb_int_cursor* cursor, int code, int32_t* argument);
int kdb_exec_db(int action, int trans_id);
int kdb_do_exec_db(_kdb_session* session, int32_t action_word);
int kdb_do_exec_session(_kdb_session* session, int code, const unsigned char** data, int* length);
int kdb_exec_transaction_id(int code, const char* data, int length, int trans_id);
int kdb_exec_server(int code, const char* data, int length, int trans_id);
int kdb_exec_server_reply(int code, const char** data, int* length, int trans_id);

// ---- Delayed locks -----------------------------------------------------------

int32_t put_dlock_row(kdb_int_cursor* cursor, const unsigned char* row);
int32_t put_dlock_row_fixed(kdb_int_cursor* cursor, const unsigned char* row, int32_t id);
int32_t put_commit_resistant_dlock_row(kdb_int_cursor* cursor, const unsigned char* row);
// The image of an id: {id i32, hash i32, flags byte, 3 spare, row}, or null (206).
unsigned char* get_dlock_row(kdb_table_entry* entry, int32_t id);
int dlock_update_row(kdb_int_cursor* cursor, unsigned char* image, const unsigned char* row);
int32_t isRowDelayedLocked(kdb_int_cursor* cursor, const unsigned char* row);
int32_t kdb_check_row_dlocked(kdb_cursor* cursor, const unsigned char* row, int compnr);
int kdb_retrieve_dlock_row(kdb_cursor* cursor, const unsigned char* row, unsigned char** image);
int kdb_determine_row_cursor(kdb_int_cursor** out, kdb_cursor* cursor);
int init_dlock_offset(kdb_int_cursor* cursor, int32_t first_id);
void release_dlock(kdb_table_entry* entry);
void rm_dlock(kdb_table_entry* entry);
void dlock_on_transaction_end(kdb_trans* trans, int action);
// The key hash of a row: CRC-32 over the primary-key columns in key order.
uint32_t kdb_dlock_hash(const dd_table* table, const unsigned char* row);
inline constexpr int KDB_DLOCK_IMAGE_ROW = 12;  // the row's offset in an image
