// Driver framework: the server side shared by every database driver. A DBMS
// layer fills the operation slots of the one server record; the framework
// answers the client's requests, keeps sessions, logs and takes operator
// commands. Built as a program and as a shared library (cmake: dbs_driver).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "db/lib/dbc/kdb_proto.h"

struct AlStream;
struct DbsServer;
struct DbsSession;
struct DbsTable;
struct DbsCursor;
struct dbs_dd;
struct dbs_column;
struct DbsDdMessage;
struct DbsDdColumnEntry;

// Request types (one byte on the wire): kdb_proto.h, shared with the client.

// Database error codes the framework itself answers.
enum : int32_t {
  DBS_E_BADARG = 102,      // request data too long or too short
  DBS_E_NOMEM = 501,       // out of memory, no id
  DBS_E_SESSION = 505,     // unknown session id
  DBS_E_VERSION = 511,     // client and driver versions differ
  DBS_E_NO_DD = 513,       // dictionary missing
  DBS_E_NO_COMPNR = 519,   // company-number data missing
  DBS_E_NO_SHM = 521,      // audit-mode driver without shared memory
  DBS_E_INTERNAL = 215,    // failure without a code, internal exception
  DBS_E_LOCALE = 700,      // character set cannot be set
};

// Server state bits.
enum : int32_t { DBS_SRV_ATTACHED = 1 };
// Session state bits.
enum : int32_t {
  DBS_SES_ATTACHED = 1,
  DBS_SES_OPEN = 2,
  DBS_SES_TRANS = 4,
  DBS_SES_READONLY = 8,
  DBS_SES_UPDATES = 0x10,
  DBS_SES_LOCKED = 0x20,
};
// Level word bit of an audit-mode driver; driver property bit of SQL drivers.
enum : uint32_t { DBS_LEVEL_AUDIT = 2, DBS_PROP_SQL = 8 };

// Operation slots of the server record. Slots not typed yet (query-layer
// cursors, expression texts) are kept as untyped entries so that the record
// has its full shape.
using DbsServerOp = int (*)(DbsServer* server);
using DbsExecServerOp = int (*)(DbsServer* server, int32_t code, unsigned char** data, int32_t* length);
using DbsSessionOp = int (*)(DbsSession* session);
using DbsExecSessionOp = int (*)(DbsSession* session, int32_t action);
using DbsCursorOp = int (*)(DbsCursor* cursor);
using DbsExecTableOp = int (*)(DbsCursor* cursor, int32_t action, int32_t* argument);
using DbsExecRowOp = int (*)(DbsCursor* cursor, int32_t action, int32_t argument);
using DbsAnySlot = void (*)();
// Dictionary build (slots 35, 24, 22): storage parameters (a record of 67
// words), one DBMS column, the finished dictionary; negative = failure.
using DbsStorageOp = int (*)(DbsSession* session, const DbsDdMessage* message, int32_t* record);
using DbsColumnOp = int (*)(const DbsDdColumnEntry* entry, dbs_column* column);
using DbsDictOp = int (*)(DbsSession* session, dbs_dd* dd, const int32_t* record);
// Completion of a dictionary copied for another company number (the query
// layer's, set by a layer that uses it): 0, or negative with dbs_errno.
using DbsCopyCompleteOp = int (*)(dbs_dd* copy, DbsSession* session);
// Key value conversions (slots 40-49): each returns the bytes written.
using DbsKeyFillOp = int (*)(unsigned char* out, int n, int mode);
using DbsKeyBytesOp = int (*)(unsigned char* out, const unsigned char* in, int n);
using DbsKeyByteOp = int (*)(unsigned char* out, unsigned char in);
using DbsKeyIntOp = int (*)(unsigned char* out, int32_t value);
using DbsKeyNumberOp = int (*)(unsigned char* out, const char* text);

// Query-layer cursors (slots 16-20): open (kind 1 select .. 4 delete, the
// place of the handle, the open record of the kind), close, exec (mode,
// rows processed), fetch (110 at the end of the rows), break.
using DbsOpenCursorOp = int (*)(int32_t kind, void** cursor, void* record);
using DbsCursorHandleOp = int (*)(void* cursor);
using DbsExecCursorOp = int (*)(void* cursor, int32_t mode, int32_t* rows);

struct DbsSlots {
  DbsServerOp attach_server;           // 1
  DbsServerOp detach_server;           // 2
  DbsExecServerOp exec_server;         // 3
  DbsSessionOp open_session;           // 4
  DbsSessionOp detach_session_hook;    // 5
  DbsSessionOp attach_session_hook;    // 6
  DbsSessionOp close_session;          // 7
  DbsExecSessionOp exec_session;       // 8
  DbsExecTableOp exec_table;           // 9
  DbsSessionOp create_single_row_table;  // 10
  DbsCursorOp open_table;              // 11
  DbsCursorOp detach_cursor_hook;      // 12
  DbsCursorOp attach_cursor_hook;      // 13
  DbsCursorOp close_table;             // 14
  DbsExecRowOp exec_row;               // 15
  DbsOpenCursorOp open_cursor;         // 16: query-layer cursors
  DbsCursorHandleOp close_cursor;      // 17
  DbsExecCursorOp exec_cursor;         // 18
  DbsCursorHandleOp fetch_cursor;      // 19
  DbsCursorHandleOp break_cursor;      // 20
  DbsAnySlot check_condition;          // 21: the tree walker's hook
  DbsDictOp dict_op;                   // 22: dictionary completion
  DbsAnySlot slot23;
  DbsColumnOp column_op;               // 24: one DBMS column
  DbsAnySlot slots25_34[10];
  DbsStorageOp storage_params;         // 35: storage parameter record
  DbsServerOp profiling_report;       // 36: the layer's statistics report
  DbsAnySlot slots37_39[3];
  DbsKeyFillOp key_fill;               // 40
  DbsKeyBytesOp key_bytes41;           // 41
  DbsKeyByteOp key_byte;               // 42
  DbsKeyIntOp key_date;                // 43
  DbsKeyIntOp key_time;                // 44
  DbsKeyNumberOp key_number;           // 45
  DbsKeyBytesOp key_column_fill;       // 46
  DbsKeyBytesOp key_complement;        // 47
  DbsKeyBytesOp key_bytes48;           // 48
  DbsKeyBytesOp key_bytes49;           // 49
};

enum : unsigned char { DBS_BINARY_AS_TEXT = 2 };
// Slot 33: a value in the DBMS layer's form as log text.
using DbsValueTextOp = const char* (*)(const void* value, int type, int length);

// The one server record of a driver process.
struct DbsServer {
  DbsSession* sessions;       // attached sessions, newest first
  DbsSession* free_sessions;  // the pool
  DbsSlots slot;
  int32_t dbms_properties;  // set by the layer, passed through
  int16_t pseudo_size[2];
  int32_t max_columns;
  int32_t max_column_length;
  int32_t max_raw_length;
  int32_t array_mode;
  // DBMS naming properties; the second, DBS_BINARY_AS_TEXT, makes binary
  // values travel (and show in the driver log) as hexadecimal text.
  unsigned char name_bytes[2];
  char elem_separator, dot_replacement, part_separator;
  unsigned char text_file_byte;
  const char* column_prefix;
  const char* hash_prefix;
  const char* pseudo_name[2];
  const char* concat_operator;
  const char* second_operator;
  const char* text_files[5];  // users, groups, storage, storage parameters, driver parameters
  // The query layer's completion of a company copy; none: the copy shares
  // the index array and options of the dictionary it came from.
  DbsCopyCompleteOp dict_copy_complete;
  int32_t dict_properties;
  uint32_t driver_properties;  // DBS_PROP_SQL
  int16_t query_layer_property;
  const char* profile_name;
  const char* statistics_name;
  unsigned char query_switch[2];
  int16_t query_switch16;
  int32_t query_switch32;
  int32_t tables_joined;  // max_tables_joined in effect
  int32_t layer_word;
  void* dict_cache;
  int32_t server_id;
  const char* server_name;
  int dict_pool;
  int32_t pid;
  int32_t state;  // DBS_SRV_*; layers add their own bits
  int16_t data_format[2];
  int32_t sql_protocol;
  int32_t max_sessions;
  unsigned char session_schedule;
  char client_name[9];
  int32_t profiling_active, statistics_active;
  void* profile_record;
  void* statistics_record;
  // Resource fields.
  char* lock_retry;
  char* locale;
  int32_t kdb_max_session_schedule;
  int32_t kdb_max_sessions;
  int32_t rds_full;
  int32_t xq_sql_trace;
  int32_t dbslog;
  char* dbslog_name;
  char* profile_log_name;
  char* statistics_log_name;
  int32_t dbsinit;
  int32_t enable_refmsg;
  char* concat_expr;
  int32_t use_shm_info;
  int32_t shm_max_dd_cache_size;
  double profile_threshold;
  double statistics_interval;
  int32_t max_tables_joined;
  int32_t cs_owner;
  int32_t dbms_settings[38];
  int32_t audit_mask, kelo_sql_trace, kelo_sql_cacherows;
  char* compnr_env;  // company-number environment, null until known
  char* user_text;
  int32_t references_off;
  int32_t current_session;
  void* missing_dd;
  unsigned char key_fill_byte;  // shifts every key byte that carries a value
  // Set by a layer whose exec operation (slot 17) takes DBS_EXEC_ATOMIC:
  // a deferred array of inserts sent as one unit, every row or none, its
  // failure reported without a message. Only then do plain inserts go in
  // blocks (dbs_update.h).
  bool atomic_insert_blocks;
};

// A table an audit-mode layer wrote at a commit, as the commit reply lists
// it: the sequence and the offset of its transaction in the audit files.
struct DbsAuditEntry {
  char table[12];
  int16_t company;
  int16_t seqnr;
  int32_t offset;
  DbsAuditEntry* next;
};

// One session (a client transaction's hold on the driver).
struct DbsSession {
  DbsSession* next;
  DbsSession* next_free;
  DbsServer* server;
  DbsTable* changed_tables;
  DbsTable* tables;
  DbsCursor* parked_cursors;
  int32_t id;
  int32_t state;  // DBS_SES_*
  int pool;
  int32_t image_file;
  // 14 characters and a NUL; one byte more because a rename stores up to
  // 15 characters and its NUL.
  char name[16];
  void* saved_update_tables;
  void* reference_list;  // dictionaries whose references must be complete
  void* pending_dds;     // dictionaries whose reference links still wait
  int32_t kept_value;
  int32_t audit_info[3];
  DbsAuditEntry* audited_tables;  // sent and freed by the commit reply
  int32_t lock_stamp_set;
  int64_t lock_stamp;
  void* dbms_private;  // the DBMS layer's session record
  void* images;        // the overflow file of the transaction row images
};

// Process-wide state.
extern DbsServer static_server;
extern DbsServer* dbs_server;
extern int32_t dbs_errno;
extern int32_t log_level;
uint32_t dbs_level_word();
// Tests: the level word, as a layer's initialisation would return it.
void dbs_set_level_word(uint32_t level);

// The DBMS layer's initialisation, defined by the layer that a driver is
// built with: fills the fixed slots and properties; returns the level word.
extern "C" uint32_t dbs_layer_init(DbsServer* server);

// The query processor, which stands on the framework and is linked with it
// by the driver entry (program and shared library): the entry names its
// entry points before driver_init, and the framework reaches it only
// through them. An attach without them fails (215, a log record).
struct DbsQueryEntries {
  void (*start)() = nullptr;                        // attach step 14
  int (*trace_changed)() = nullptr;                 // change callback of the resource xq_sql_trace
  int (*close_table_queries)(DbsTable*) = nullptr;  // a table's cached queries, at session close (0 / -1)
};
void dbs_set_query_entries(const DbsQueryEntries& entries);
const DbsQueryEntries& dbs_query_entries();

// Entry and stop.
int dbs_main(int argc, char** argv, char** envp);
int dbs_start_log(int argc, char** argv);
extern "C" int driver_init(int argc, char** argv, void* environment, void* register_input);
extern "C" void driver_main_loop();
// The orderly stop: detaches the server and ends the program. In the
// library build it only stops the driver (the client process goes on).
void dbs_shutdown(int signal_number);
// The error file of the program build ("" in the library build).
const char* dbs_error_file();
AlStream* dbs_request_stream();
AlStream* dbs_reply_stream();

// Request loop.
void dbs_handle_request(AlStream* input, void* reply_stream);
// A dictionary fetched from the client in the middle of a request (program
// build only); null when none came.
dbs_dd* dbs_dd_get_immediate(DbsSession* session, const char* table, int compnr);
// The server-side SQL handler of SQL_MESSAGE: replaces the message bytes
// by the reply (*data may be reallocated with al_realloc); 0 or -1.
using DbsSqlHandler = int (*)(unsigned char** data, int32_t* length, int32_t* capacity);
void dbs_set_sql_handler(DbsSqlHandler handler);
// Work done ahead between requests: the program build calls it after a
// reply has gone out when no other request waits, before it waits for the
// next one (the SQL engine reads the next rows of a cursor there while the
// client takes the last ones). None by default.
using DbsIdleHandler = void (*)();
void dbs_set_idle_handler(DbsIdleHandler handler);
void dbs_run_idle_handler();

// Server record helpers.
int dbs_is_sql_driver();
int dbs_client_format_differs();
const char* user_name();

// Attach, detach, system requests.
int dbs_detach_server(DbsServer* server);
int dbs_exec_server_common(DbsServer* server, int32_t code, unsigned char** data, int32_t* length);

// Sessions.
DbsSession* dbs_find_session(int32_t id);
int dbs_session_to_pool(DbsSession* session);
int close_session(DbsSession* session);
// The audited-table list of the commit reply: appended by an audit-mode
// layer, freed after the reply is written (and at an abort).
int dbs_audit_entry_add(DbsSession* session, const char* table, int company, int seqnr, int32_t offset);
void dbs_audit_entries_free(DbsSession* session);

// Driver log sections (octal bits of the dbslog resource).
enum : int32_t {
  DBS_LOG_DICT = 01,
  DBS_LOG_QUERY = 02,
  DBS_LOG_PLAN = 04,
  DBS_LOG_ROW = 010,
  DBS_LOG_TABLE = 020,
  DBS_LOG_DB = 040,
  DBS_LOG_DBMS = 0100,
  DBS_LOG_ADMIN = 0200,
  DBS_LOG_SQL = 0400,
  DBS_LOG_DEBUG = 01000,
  DBS_LOG_QPS = 02000,
  DBS_LOG_DUB = 04000,
  DBS_LOG_RETRY = 0100000,
  DBS_LOG_LOCKS = 0200000,
};
int dbs_log_start();
void dbs_log_lock(int operation);  // 2 takes, 0 releases
int dbs_log_printf(int32_t mask, const char* format, ...) __attribute__((format(printf, 2, 3)));
int dbs_log_vprintf(int32_t mask, const char* format, va_list args);
// The client statement whose SQL packet is being handled, shown in trace
// records while SQL tracing is on; 0 none.
void dbs_trace_set_statement(int32_t id);
void dbs_trace_clear_statement();
int32_t dbs_trace_statement();
int dbs_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dbs_debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int32_t dbs_log_mode();
void dbs_log_close();
void dbs_log_sql(const char* text);
// Name tables of the log ("" for entry 0 and out of range, "?" for ranges).
const char* dbs_row_action_name(int action);
const char* dbs_table_action_name(int action);
const char* dbs_db_action_name(int action);
const char* dbs_type_name(int type);
const char* dbs_range_name(int kind);
// "%d " and the error's name (static buffer).
const char* dbs_error_name(int32_t code);
void dbs_log_error(int32_t section, const char* text);

// Messages and internal exceptions.
enum : int {
  DBS_ARG_OCT = 0,
  DBS_ARG_DEC = 1,
  DBS_ARG_HEX = 2,
  DBS_ARG_STR = 3,
  DBS_ARG_FLOAT = 4,
  DBS_ARG_PTR = 5,
  DBS_ARG_CHAR = 6,
};
enum : int { DBS_EXC_ILLEGAL = 0, DBS_EXC_UNEXPECTED = 1, DBS_EXC_NOT_IMPL = 2, DBS_EXC_FLUSH = 0x40 };
void dbs_new_message(const char* file, int line, const char* keyword);
void dbs_mesg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether a message is being built (opened and not yet flushed).
bool dbs_message_open();
int dbs_flush_message(const char* file, int line);
int dbs_exception(const char* file, int line, int kind, int count, ...);

// Resources. The table is registered once by driver_init (and by tests
// that run a layer without it) before the layer adds its own.
void dbs_register_resources();
int dbs_set_resources();
int dbs_add_resource(const char* name, void* storage, uint32_t flags, const char* default_text, int (*on_change)());
int dbs_set_resource_mutfun(const char* name, int (*on_change)());
int dbs_update_resources(const char* text);
void dbs_log_resources();

// Operator commands: the 340-byte command record.
//
//   OFFSET SIZE MEANING (32-bit words little-endian, as the senders lay them)
//   0      4    version (10)
//   4      4    status: cleared when the command is handled
//   8      68   user who issued the command, NUL-terminated
//   76     4    command number
//   80     256  argument text, replaced by the answer
//   336    4    result: 1 done, 0 failed
enum : int { DBS_CMD_RECORD = 340, DBS_CMD_USER = 8, DBS_CMD_NUMBER = 76, DBS_CMD_ARG = 80, DBS_CMD_RESULT = 336 };
using DbsReplyLine = void (*)(int32_t sender, const char* text);
int dbs_operator_command(unsigned char* record, DbsReplyLine reply, int32_t sender);
