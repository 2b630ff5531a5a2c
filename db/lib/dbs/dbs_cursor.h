// Cursors, session tables and the id table: a table in use by a session
// (`DbsTable`), cursors on it (`DbsCursor`), the one id space of sessions,
// cursors and queries, and the table, row and transaction requests.
#pragma once

#include <cstdint>
#include <string>

#include "db/lib/dbs/dbs.h"

struct dbs_dd;
struct dbs_index;
struct DbsRequest;

struct DbsTable {
  DbsTable* next;          // the session's tables, by name ascending
  DbsTable* next_of_dd;    // the dictionary's open tables
  DbsTable* next_changed;  // the session's changed tables
  DbsSession* session;
  DbsCursor* cursors;
  DbsCursor* free_cursors;
  dbs_dd* dd;
  int32_t pool;
  uint8_t changed;
  int32_t state;  // 1 on the changed list, 2 buffered actions pending
  void* update_store;
  DbsCursor* update_cursor;
  int32_t nstatements;
  void* statements;               // DbsStmt list, most recently used first
  int32_t array_insert_pending;   // the insert statement holds deferred rows
  void* next_update_row;
  int32_t next_update_sequence;
  void* query_cache;
  void* images;  // transaction row images (level bit 0x10)
  int32_t dbms_cached;  // a value a DBMS layer keeps of the table; its data-definition statements reset it to 0
};

// Cursor status bits.
enum : uint8_t {
  DBS_CUR_OPEN_FAILED = 0x01,
  DBS_CUR_USED = 0x02,
  DBS_CUR_ATTACHED = 0x04,
  DBS_CUR_OPENED = 0x08,
  DBS_CUR_PARKED = 0x80,
};

struct DbsCursor {
  DbsCursor* next;
  DbsCursor* next_free;
  DbsTable* table;
  int32_t id;
  dbs_index* index;
  uint8_t status;
  unsigned char* row;
  void* row_cache;
  int32_t cache_expiry;
  void* dbms_private;  // the DBMS layer's state of the cursor
  int32_t snat;        // the client's number of the buffered action being run
};

// Error codes of the table, row and transaction requests.
enum : int32_t {
  DBS_E_NOT_FOUND = 111,
  DBS_E_IN_TRANS = 203,
  DBS_E_READONLY = 204,
  DBS_E_NO_PERMISSION = 208,
  DBS_E_NOT_UPDATED = 213,
  DBS_E_NO_TABLE = 506,
  DBS_E_BAD_CURSOR = 509,
  DBS_E_REFCOUNT = 605,
};

// Table actions, transaction actions and their flag bits.
enum : int32_t {
  DBS_T_CREATE_INDEX = 1,
  DBS_T_DROP_INDEX = 2,
  DBS_T_CHANGE_ORDER = 3,
  DBS_T_CREATE_TABLE = 4,
  DBS_T_CLEAR_TABLE = 5,
  DBS_T_DROP_TABLE = 6,
  DBS_T_LOCK_TABLE = 7,
  DBS_T_NR_ROWS = 8,
  DBS_T_CLR_REF_CNT = 9,
  DBS_D_COMMIT = 1,
  DBS_D_READONLY = 2,
  DBS_D_ABORT = 3,
  DBS_D_PREPARE = 4,
  DBS_D_NOT_ACTIVE = 5,
  DBS_D_START = 6,
  DBS_D_AUDIT_COMMIT = 7,
  DBS_D_AUDIT_ABORT = 8,
  DBS_A_UPDATING = 0x2000,
  DBS_A_NOT_READONLY = 0x4000,
  DBS_A_NOT_IN_TRANS = 0x8000,
  DBS_A_CHECK_PERM = 0x80000,
};

// The id table: 1-based ids in blocks of 128 slots.
int32_t dbs_id_alloc(void* owner);
void* dbs_id_to_ptr(int32_t id);
int dbs_id_release(int32_t id);

int dbs_attach_cursor(int32_t* cursor_id, int32_t session_id, const char* table, int company, int mode);
DbsCursor* dbs_get_cursor(DbsSession* session, const char* table, int company, int mode);
int dbs_detach_cursor(int32_t cursor_id);
// A cursor handed out on a table of a live session (ids are shared with
// sessions and queries).
bool dbs_is_cursor(const void* p);
int detach_cursor(DbsCursor* cursor);
int dbs_cursor_prepare(DbsCursor* cursor, int needs_transaction);
int dbs_start_transaction(DbsSession* session, int updating);
int dbs_end_transaction(DbsSession* session, int32_t action);
void dbs_refresh_table(DbsTable* table);
void dbs_refresh_tables_in_session(const dbs_dd* dd, DbsSession* session);
void dbs_refresh_tables_in_server(const dbs_dd* dd);
void dbs_mark_table_changed(DbsTable* table);
// Frees the tables and cursors of a session that is closed.
void dbs_free_session_tables(DbsSession* session);

// The row read cache of a cursor (tables with a refresh time): created on
// the first cached read, freed with the cursor, emptied by a refresh or a
// change of order. Check answers 1 when the cache holds the answer of this
// action word; answer puts it in place (dbs_errno the kept result); store
// keeps the DBMS's answer.
int dbs_row_cache_create(DbsCursor* cursor);
void dbs_row_cache_free(DbsCursor* cursor);
void dbs_row_cache_empty(DbsCursor* cursor);
int dbs_row_cache_check(DbsCursor* cursor, int32_t action);
void dbs_row_cache_answer(DbsCursor* cursor);
void dbs_row_cache_store(DbsCursor* cursor, int32_t action, int32_t result);

// Requests.
int dbs_exec_table(DbsRequest* request);
int dbs_exec_table_id(int32_t cursor_id, int32_t action, int32_t* argument);
int dbs_exec_table_cursor(DbsCursor* cursor, int32_t action, int32_t* argument);
int dbs_exec_read_eq(DbsRequest* request);
// A row action on a cursor by id with the caller's row buffer (copied in,
// and back after the action): the query processor's reads.
int dbs_exec_row_id(int32_t cursor_id, int32_t action, unsigned char* row, int length);
int dbs_exec_db(DbsRequest* request);
// Wrappers of slots 15, 9 and 8.
int dbms_exec_row(DbsCursor* cursor, int32_t action, int32_t argument);
int dbms_exec_table(DbsCursor* cursor, int32_t action, int32_t* argument);
int dbms_exec_db(DbsSession* session, int32_t action);
int Dbs_on_transaction_commit(DbsSession* session);
int Dbs_on_transaction_rollback(DbsSession* session);

// Roles and permissions.
enum : int {
  DBS_PERM_CREATE_TABLE = 4,
  DBS_PERM_CLEAR_TABLE = 5,
  DBS_PERM_DROP_TABLE = 6,
  DBS_PERM_LOCK_TABLE = 7,
  DBS_PERM_DELETE = 21,
  DBS_PERM_INSERT = 22,
  DBS_PERM_UPDATE = 23,
  DBS_PERM_READ = 25,
};
int dbs_read_roles(AlStream* input);
int dbs_check_permission(DbsCursor* cursor, int code, const unsigned char* row);
int dbs_action_allowed(const char* table, const unsigned char* row, int code, int logical, int physical);
// Tests: the user type of the permission check ('S' passes everything).
void dbs_set_user_type(char type);

// Permission conditions as the query processor builds them into its
// condition trees: a compiled condition as a tree of nodes (token codes:
// 270 AND, 289 OR, 313-318 comparisons, 319-324 arithmetic; operand kinds:
// 1 integer, 2 real, 4 text, 8 column name, 16 a sub-node).
struct DbsPermNode {
  int32_t type;
  int32_t left_kind, right_kind;
  struct Value {
    int32_t integer;
    double real;
    const char* text;  // texts and column names
    const DbsPermNode* node;
  } left, right;
};
// One entry of a role for a table key: its permission level and its
// condition (null: none; `unusable` when the condition has a form the
// query processor cannot take).
struct DbsPermCondition {
  int level;
  const DbsPermNode* condition;
  bool unusable;
};
// 1 when the user is a superuser (no permission applies).
int dbs_perm_superuser();
// The roles in turn (first: the first role; null ends).
void* dbs_perm_role(bool first);
// The entries of a role at level 5 or 6 (conditions) for a table and
// company, in their order; the access value: the permission level of the
// first entry at levels 7 to 14 (1 when there is none).
int dbs_perm_conditions(void* role, int level, const char* table, int company, DbsPermCondition* out, int max);
int dbs_perm_access_value(void* role, const char* table, int company);

// Entries of the driver log's ROW, TABLE and DB sections (each written
// only when its section is on). The general title names the cursor's table,
// or "DATABASE" without a cursor (then with the session id given).
void dbs_log_title(int32_t section, const DbsCursor* c, const char* what, int32_t session_id = 0);
void dbs_log_row_title(const DbsCursor* c, int action);
void dbs_log_table_title(const DbsCursor* c, int action, int32_t argument);
void dbs_log_db_title(const DbsSession* s, int action);
// The ROW section's entry of a row action on `row` (the cursor's row, or
// the row an SQL driver's statement works on): its title, the key values
// of a keyed read (or when the action asks for them, flag 0x200) and the
// row of the actions that carry one (flags 0xe0000, or a write).
void dbs_log_row_request(const DbsCursor* c, int32_t action, const unsigned char* row);
// A label line and one line per column of a row in its stored form.
void dbs_log_row(const char* label, const dbs_dd* dd, const unsigned char* row);
// The key columns of an index, taken from a row.
void dbs_log_key(const dbs_index* x, int32_t idxopt, const unsigned char* row);
// A stored value (big-endian) as the log shows it: "<%d>", quoted text cut
// at 1024 characters, dates and times with their bounds, bytes "%03d ".
std::string dbs_log_value_text(int type, const unsigned char* value, int size);
// The DBMS section's entry of a row the DBMS layer works on: "\n<pid>
// <title>", with " ERROR <error>" when it failed, then per value (all
// columns, or the key columns the layer's index options name) its column,
// type and the layer's text of the value (slot 33; none without the slot).
struct DbsDbmsValue {
  const dbs_column* column;
  const void* value;  // in the DBMS layer's form
  int length;
};
void dbs_log_dbms_row(const char* title, const char* error, const DbsDbmsValue* values, int count);
// A statement that failed, in the DBMS section.
void dbs_log_dbms_error(const char* statement, const char* error);
