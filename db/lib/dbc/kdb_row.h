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

// The row actions, one row each: the one source of the action codes, the
// table of names and flag words, and the families and lock modes by which
// the client dispatches an action and the db.* built-ins choose one.
//
// X(NAME, code, name, flags, family, mode): DB_<NAME> is `code`; `name` is
// the trace name and `flags` the flag word (KDB_ROW_* below). `family` is
// the plain action the row is a variant of (DB_<family>; a family without a
// plain action is named by its one row), `mode` the lock mode it is that
// family's action in (KDB_MODE_<mode>). The twin of an action in another
// lock mode is the row of the same family in that mode (kdb_row_twin).
// Codes 25 to 30 and 44 to 50 are no action.
#define KDB_ROW_ACTIONS(X)                                                           \
  X(FIRST, 1, "db_first", 0x900, FIRST, PLAIN)                                       \
  X(FIRST_LOCKED, 2, "db_first(locked)", 0x7900, FIRST, LOCKED)                      \
  X(LAST, 3, "db_last", 0x900, LAST, PLAIN)                                          \
  X(LAST_LOCKED, 4, "db_last(locked)", 0x7900, LAST, LOCKED)                         \
  X(NEXT, 5, "db_next", 0x100900, NEXT, PLAIN)                                       \
  X(NEXT_LOCKED, 6, "db_next(locked)", 0x107900, NEXT, LOCKED)                       \
  X(PREV, 7, "db_prev", 0x100900, PREV, PLAIN)                                       \
  X(PREV_LOCKED, 8, "db_prev(locked)", 0x107900, PREV, LOCKED)                       \
  X(GT, 9, "db_gt", 0xb00, GT, PLAIN)                                                \
  X(GT_LOCKED, 10, "db_gt(locked)", 0x7b00, GT, LOCKED)                              \
  X(GE, 11, "db_ge", 0xb00, GE, PLAIN)                                               \
  X(GE_LOCKED, 12, "db_ge(locked)", 0x7b00, GE, LOCKED)                              \
  X(EQ, 13, "db_eq", 0xb00, EQ, PLAIN)                                               \
  X(EQ_LOCKED, 14, "db_eq(locked)", 0x7b00, EQ, LOCKED)                              \
  X(CURR, 15, "db_curr", 0xd00, CURR, PLAIN)                                         \
  X(CURR_LOCKED, 16, "db_curr(locked)", 0x7d00, CURR, LOCKED)                        \
  X(LT, 17, "db_lt", 0xb00, LT, PLAIN)                                               \
  X(LT_LOCKED, 18, "db_lt(locked)", 0x7b00, LT, LOCKED)                              \
  X(LE, 19, "db_le", 0xb00, LE, PLAIN)                                               \
  X(LE_LOCKED, 20, "db_le(locked)", 0x7b00, LE, LOCKED)                              \
  X(DELETE, 21, "db_delete", 0x86400, DELETE, PLAIN)                                 \
  X(INSERT, 22, "db_insert", 0x36200, INSERT, PLAIN)                                 \
  X(UPDATE, 23, "db_update", 0x57e00, UPDATE, PLAIN)                                 \
  X(LOCK_REF, 24, "db_lock_ref", 0x6b00, LOCK_REF, PLAIN)                            \
  X(FIRST_DELAYED, 31, "db_first(delayed)", 0x6900, FIRST, DELAYED)                  \
  X(LAST_DELAYED, 32, "db_last(delayed)", 0x6900, LAST, DELAYED)                     \
  X(NEXT_DELAYED, 33, "db_next(delayed)", 0x106900, NEXT, DELAYED)                   \
  X(PREV_DELAYED, 34, "db_prev(delayed)", 0x106900, PREV, DELAYED)                   \
  X(GT_DELAYED, 35, "db_gt(delayed)", 0x6b00, GT, DELAYED)                           \
  X(GE_DELAYED, 36, "db_ge(delayed)", 0x6b00, GE, DELAYED)                           \
  X(EQ_DELAYED, 37, "db_eq(delayed)", 0x6b00, EQ, DELAYED)                           \
  X(CURR_DELAYED, 38, "db_curr(delayed)", 0x6500, CURR, DELAYED)                     \
  X(LT_DELAYED, 39, "db_lt(delayed)", 0x6b00, LT, DELAYED)                           \
  X(LE_DELAYED, 40, "db_le(delayed)", 0x6b00, LE, DELAYED)                           \
  X(DELETE_DELAYED, 41, "db_delete(delayed)", 0x86400, DELETE, DELAYED)              \
  X(UPDATE_DELAYED, 42, "db_update(delayed)", 0x56e00, UPDATE, DELAYED)              \
  X(CHECK_ROW_CHANGED, 43, "db_check_row_changed", 0x6e00, CHECK_ROW_CHANGED, PLAIN) \
  X(FIRST_RETRY, 51, "db_first(51)", 0x7900, FIRST, RETRY)                           \
  X(LAST_RETRY, 52, "db_last(51)", 0x7900, LAST, RETRY)                              \
  X(NEXT_RETRY, 53, "db_next(51)", 0x107900, NEXT, RETRY)                            \
  X(PREV_RETRY, 54, "db_prev(51)", 0x107900, PREV, RETRY)                            \
  X(GT_RETRY, 55, "db_gt(51)", 0x7b00, GT, RETRY)                                    \
  X(GE_RETRY, 56, "db_ge(51)", 0x7b00, GE, RETRY)                                    \
  X(EQ_RETRY, 57, "db_eq(51)", 0x7b00, EQ, RETRY)                                    \
  X(CURR_RETRY, 58, "db_curr(51)", 0x7500, CURR, RETRY)                              \
  X(LT_RETRY, 59, "db_lt(51)", 0x7b00, LT, RETRY)                                    \
  X(LE_RETRY, 60, "db_le(51)", 0x7b00, LE, RETRY)                                    \
  X(DELETE_BUFFERED, 61, "db_delete(51)", 0x86200, DELETE, RETRY)                    \
  X(INSERT_BUFFERED, 62, "db_insert(51)", 0x36200, INSERT, RETRY)                    \
  X(UPDATE_BUFFERED, 63, "db_update(51)", 0x56200, UPDATE, RETRY)                    \
  X(REFCNT_BUFFERED, 64, "db_refcnt(51)", 0x46200, REFCNT_BUFFERED, RETRY)

enum : int {
#define KDB_ROW_ACTION_CODE(NAME, CODE, TEXT, FLAGS, FAMILY, MODE) DB_##NAME = CODE,
  KDB_ROW_ACTIONS(KDB_ROW_ACTION_CODE)
#undef KDB_ROW_ACTION_CODE
};
inline constexpr int KDB_ROW_ACTION_MAX = DB_REFCNT_BUFFERED;  // the highest code

// Lock modes, the numbers the db.* row built-ins take: plain; locked (the
// read locks the row); delayed (the row's image is kept for a later write
// instead); retry (the retry policy's: reads lock, writes are buffered
// until the flush).
enum KdbLockMode : uint8_t { KDB_MODE_PLAIN = 0, KDB_MODE_LOCKED = 1, KDB_MODE_DELAYED = 2, KDB_MODE_RETRY = 3 };
inline constexpr int KDB_LOCK_MODES = 4;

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

// A row action: its name (null for a code that is none), flag word,
// family (its plain action's code, 0 for none) and lock mode.
struct kdb_action {
  const char* name;
  int32_t flags;
  uint8_t family;
  uint8_t mode;
};

namespace kdb_row_detail {

struct ActionTable {
  kdb_action by_code[KDB_ROW_ACTION_MAX + 1];
  // The code of each family's action in each lock mode, 0 for none.
  uint8_t twins[KDB_ROW_ACTION_MAX + 1][KDB_LOCK_MODES];
};

// The table made from the list; a code or a family's lock mode listed
// twice, or a family that is no listed action, stops the build.
consteval ActionTable make_action_table() {
  ActionTable t{};
#define KDB_ROW_ACTION_ROW(NAME, CODE, TEXT, FLAGS, FAMILY, MODE)                         \
  if (t.by_code[CODE].name || t.twins[DB_##FAMILY][KDB_MODE_##MODE]) throw "listed twice"; \
  t.by_code[CODE] = {TEXT, FLAGS, DB_##FAMILY, KDB_MODE_##MODE};                           \
  t.twins[DB_##FAMILY][KDB_MODE_##MODE] = CODE;
  KDB_ROW_ACTIONS(KDB_ROW_ACTION_ROW)
#undef KDB_ROW_ACTION_ROW
  for (const kdb_action& a : t.by_code)
    if (a.name && !t.by_code[a.family].name) throw "family is no action";
  return t;
}
inline constexpr ActionTable kActionTable = make_action_table();

}  // namespace kdb_row_detail

// The row actions by code, 1 to 64 (element 0 and the codes that are no
// action have a null name).
inline constexpr const kdb_action (&kdb_row_actions)[KDB_ROW_ACTION_MAX + 1] = kdb_row_detail::kActionTable.by_code;
// The flag word of a code that is no row action: 0, with a line on
// standard error.
[[gnu::cold]] int32_t kdb_wrong_row_action(int code);

inline constexpr bool kdb_is_row_action(int code) {
  return code >= 1 && code <= KDB_ROW_ACTION_MAX && kdb_row_actions[code].name;
}
// The family of a row action (the code of its plain action, or of its one
// row), 0 for a code that is no action.
inline constexpr int kdb_row_family(int code) { return kdb_is_row_action(code) ? kdb_row_actions[code].family : 0; }
// The lock mode of a row action (plain for a code that is no action).
inline constexpr int kdb_row_mode(int code) { return kdb_is_row_action(code) ? kdb_row_actions[code].mode : 0; }
// The action of code's family in the lock mode, or code itself when the
// family has none in that mode (or the mode is none).
inline constexpr int kdb_row_twin(int code, int mode) {
  if (!kdb_is_row_action(code) || mode < 0 || mode >= KDB_LOCK_MODES) return code;
  const int twin = kdb_row_detail::kActionTable.twins[kdb_row_actions[code].family][mode];
  return twin ? twin : code;
}

// Flag words (0 and a line on standard error for an unknown code) and
// names; a row action's flags inline, for the reads and writes that ask
// them several times an action.
inline int32_t type_commu_row_action(int code) {
  if (kdb_is_row_action(code)) [[likely]]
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
// Sends the writes buffered in the cursor's transaction (the retry mode's,
// DB_INSERT_BUFFERED and the like) to the drivers now, without a commit:
// 0, or -1 with kdb_errno the first failing record's error. A failure
// leaves the records after the failing one unsent; the caller aborts.
int kdb_flush_row_writes(kdb_cursor* cursor, int compnr);
// Sends a counter change record of the referenced row whose key the
// cursor's row buffer holds, at once: each counter column of the buffer
// carries its code (an even 2d adds d, an odd v sets the counter to v / 2).
// No reference handling or permission check runs around it. 0, or -1 with
// kdb_errno the driver's error (606 when the row does not exist). With
// `now` false the record joins the transaction's buffered writes instead,
// sent by kdb_flush_row_writes (its failure is that of the flush).
int kdb_exec_refcnt(kdb_cursor* cursor, int compnr, bool now = true);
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
  // rows a Fetch packet asks for from now on, 0 the client's (rds_full);
  // may be null
  int (*buffer)(void* statement, int rows);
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
