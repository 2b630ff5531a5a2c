// Statements: single-table selects, inserts, updates and deletes that the
// framework itself runs on an SQL driver through the layer's query-layer
// cursors (slots 16-20). A statement names its kind, its statement flags
// and up to three column lists; the layer turns them into bind lists, opens
// a DBMS cursor for them and then executes, fetches, breaks and closes it,
// each time pointing the binds at the caller's buffers. The SQL text is the
// query layer's, made from the open record and the bind lists.
#pragma once

#include <cstdint>

struct DbsSession;
struct DbsTable;
struct dbs_column;
struct dbs_dd;

// Statement kinds.
enum : int32_t { DBS_STMT_SELECT = 1, DBS_STMT_INSERT = 2, DBS_STMT_UPDATE = 3, DBS_STMT_DELETE = 4 };

// Statement flags.
enum : int32_t {
  DBS_SF_VALUES = 0x0001,       // value columns are the value list
  DBS_SF_ALL_VALUES = 0x0002,   // value columns are all columns
  DBS_SF_INCREMENT = 0x0004,    // values are added to the stored ones
  DBS_SF_KEYS = 0x0008,         // key columns are the key list
  DBS_SF_ALL_KEYS = 0x0010,     // key columns are all columns
  DBS_SF_OUTPUTS = 0x0020,      // output columns are the output list
  DBS_SF_ALL_OUTPUTS = 0x0040,  // output columns are all columns
  DBS_SF_FIRST_OUTPUT = 0x0080, // the output is the first column only
  DBS_SF_LOCK = 0x0100,         // the select locks its rows
  DBS_SF_ONE_ROW = 0x0200,      // one row per fetch
  DBS_SF_LOCK2 = 0x0400,
  // An insert whose value binds hold a block of rows (array size
  // dbs_insert_block_rows), executed with DBS_EXEC_ATOMIC: read by this
  // layer and the statement cache alone.
  DBS_SF_BLOCK = 0x2000,
};

// Execution modes of dbs_stmt_exec (the layer's exec operation). An insert
// may be deferred into the layer's array (1) and the array sent after the
// row (4) or alone (8). With DBS_EXEC_ATOMIC the array goes in as one
// unit, every row or none, and a failure is reported without a message:
// the caller runs its rows again one by one, which report their own.
enum : int32_t { DBS_EXEC_DEFER = 0x1, DBS_EXEC_FLUSH = 0x4, DBS_EXEC_FLUSH_ONLY = 0x8, DBS_EXEC_ATOMIC = 0x10 };

// The rows of an insert block of a table of `ncolumns` columns: at most
// 200, and at most 30,000 values a statement.
int32_t dbs_insert_block_rows(int32_t ncolumns);

// Statement state bits.
enum : int32_t { DBS_ST_OPENED = 0x1, DBS_ST_EXECUTED = 0x2, DBS_ST_FETCHED = 0x4, DBS_ST_BROKEN = 0x8 };

// Bind flags of an input bind (the query layer adds its own; DBS_BIND_NULL
// is the query layer's mark of a null current value, which the log reads).
enum : uint16_t { DBS_BIND_COLUMN = 0x01, DBS_BIND_INCREMENT = 0x10, DBS_BIND_NULL = 0x400 };

// One input bind: five 32-bit words on the layer's side.
struct dbs_in_bind {
  uint8_t range;  // 0: a plain value
  uint16_t bind_flags;
  dbs_column* column;
  void* value;  // set at each execution
  int32_t word4, word5;
};

// One output bind.
struct dbs_out_bind {
  dbs_column* column;
  void* target;  // set at each fetch
  int32_t layer1, layer2;
  int16_t type, size;  // entries without a column
  int32_t layer3;
  int32_t kind;   // 9: a column target typed by its column
  int32_t state;  // written by the layer per fetch: DBS_OUT_NULL ... DBS_OUT_UNREF, else a value
};
enum : int32_t { DBS_OUT_NULL = 1, DBS_OUT_ERROR = 2, DBS_OUT_CLEAR = 4, DBS_OUT_UNREF = 5 };

struct dbs_bind_list {
  void* entries;  // dbs_in_bind or dbs_out_bind
  int32_t count;
  int16_t array_size;  // rows per DBMS call; 0: the layer's default
};

// Bind lists in the driver log's ROW section, headed "------ <title> -------".
// An input list: per entry its type and the value in the stored form (the
// native form for an entry without a column, typed by word4 and word5), the
// key-range name of a range bound, or "[NULL]". An output row: per entry its
// column (or "Special"), type and the value at its target, or the state
// the layer gave it ("[NULL]", "[ERROR <dbs_errno>]", "[CLEAR]", "[UNREF]");
// entries without a target are left out.
void dbs_log_title_list(const dbs_bind_list* list, const char* title);
void dbs_log_title_list2(const dbs_bind_list* list, const char* title);

// The open records handed to the layer's open operation (slot 16), one per
// kind; built on the stack for the call. They are also the query layer's
// row requests (QdbInsertRequest, ...): options word bit 0 says that `keys`
// is a condition tree instead of a bind list (the server-side SQL's
// updates and deletes; never the statements here), and `hint` is the
// DBMS's hint record. A select's options word is 2 when it locks the rows
// it reads.
struct DbsSelectRecord {
  // 0 and 3 the session, 1 the output binds, 2 the table's dbs_dd, 4 the key
  // binds (or none), 14 the options word, 20 the statement's pool.
  void* words[21];
};
enum : int { DBS_SEL_SESSION = 0, DBS_SEL_OUTPUTS = 1, DBS_SEL_DD = 2, DBS_SEL_KEYS = 4, DBS_SEL_OPTIONS = 14 };
struct DbsInsertRecord {
  DbsTable* table;
  dbs_bind_list* values;
  void* hint;
  intptr_t pool;
};
struct DbsUpdateRecord {
  dbs_dd* dd;
  DbsSession* session;
  DbsTable* table;
  dbs_bind_list* values;
  dbs_bind_list* keys;
  intptr_t options;
  void* hint;
  intptr_t pool;
};
struct DbsDeleteRecord {
  dbs_dd* dd;
  DbsSession* session;
  DbsTable* table;
  dbs_bind_list* keys;
  intptr_t options;
  void* hint;
  intptr_t pool;
};

struct DbsStmt {
  DbsStmt* next;
  dbs_column** key_columns;
  dbs_column** value_columns;
  dbs_column** output_columns;
  int32_t kind;
  int32_t nkeys, nvalues, noutputs;
  int32_t stmt_flags;
  void* cursor;  // the layer's handle
  int32_t state;
  dbs_bind_list* output_binds;
  dbs_bind_list* key_binds;
  dbs_bind_list* value_binds;
  int32_t pool;
  DbsSession* session;  // the table's, set by the open
};

// All return 0, or -1 with dbs_errno.
int dbs_stmt_open(DbsTable* table, DbsStmt* stmt);
int dbs_stmt_exec(DbsStmt* stmt, void* keys, void* values, int32_t mode);
int dbs_stmt_fetch(DbsStmt* stmt, void* row);
int dbs_stmt_break(DbsStmt* stmt);
int dbs_stmt_close(DbsStmt* stmt);
int dbs_stmt_bind_inputs(DbsTable* table, dbs_column** list, int32_t count, int32_t mode, dbs_bind_list** result);
int dbs_stmt_bind_outputs(DbsTable* table, dbs_column** list, int32_t count, int32_t mode, dbs_bind_list** result);
void dbs_stmt_point_inputs(dbs_bind_list* list, void* buffer);
void dbs_stmt_point_outputs(dbs_bind_list* list, void* buffer);
void dbs_stmt_free_binds(dbs_bind_list* list);
// A statement made by dbs_stmt_new (column lists copied), and its release
// (bind lists and memory; the statement must be closed).
DbsStmt* dbs_stmt_new(int32_t kind, int32_t flags, dbs_column* const* keys, int32_t nkeys, dbs_column* const* values,
                      int32_t nvalues);
void dbs_stmt_free(DbsStmt* stmt);

// Wrappers of slots 16-20: the open of an insert, update or delete in a
// read-only transaction fails with 204; the transaction is started first
// (an update or delete marks it updated at execution). Empty slots: -1.
int dbms_open_cursor(int32_t kind, void** cursor, void* record);
int dbms_exec_cursor(void* cursor, int32_t kind, DbsSession* session, int32_t mode, int32_t* rows);
int dbms_fetch_cursor(void* cursor);
int dbms_break_cursor(void* cursor);
int dbms_close_cursor(void* cursor);

// Tracing (dbs_trace.cpp). dbs_sql_trace_switch puts the call wrappers in
// the place of slots 16-20 while trace category "sql" is on and the saved
// operations back when it is off; dbs_sql_trace_attach also makes it the
// trace settings' change callback. The client statement id is the one the
// server-side SQL layer sets (dbs_trace_set_statement, dbs.h); the statement text
// of a cursor comes from the layer's text function (none: empty texts).
struct HalClock;
void dbs_sql_trace_switch();
void dbs_sql_trace_attach();
// Whether the call wrappers of category "sql" are in place.
bool dbs_sql_trace_on();
void dbs_trace_set_statement_text(const char* (*text)(void* cursor));
// Session events 5 attached, 6 renamed, 7 detached (category "sess").
void dbs_trace_session_attach(int32_t session);
void dbs_trace_session_rename(int32_t session);
void dbs_trace_session_detach(int32_t session);
// Transaction events 5 commit and 6 abort (category "trans"), before the
// DBMS action; dbs_trace_trans_done after it writes the record of a
// succeeded action (with a threshold: only when it took that long).
void dbs_trace_commit(int32_t session);
void dbs_trace_abort(int32_t session);
void dbs_trace_trans_done(int event, bool succeeded);
// Tests: the clock of the durations, and a fresh start (entries dropped,
// hooks unbound).
void dbs_trace_set_clock(int (*clock)(HalClock*));
void dbs_trace_forget();
