// The DB2 driver layer on the driver framework (udb5_drv): settings and
// resources, the CLI environment, the session and group connections and the
// transaction actions, the type map and value conversions, the SQL dialect
// pieces, and the table actions with the DB2 names of tables and indexes.
// The CLI calls themselves go through the wrappers of db2_cli.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "db/servers/DB6000/db2_cli.h"

struct DbsServer;
struct DbsSession;
struct DbsCursor;
struct DbsTable;
struct dbs_dd;
struct dbs_column;
struct DbsDdColumnEntry;

// ---- settings (one record per process)

// Bits of the db2_init word.
enum : int32_t {
  DB2_INIT_ARRAY_FETCH = 0x1,
  DB2_INIT_ARRAY_INSERT = 0x2,
  DB2_INIT_EXPLAIN = 0x4,
  DB2_INIT_ALWAYS = 0x10,
  DB2_INIT_MVS = 0x20,
  DB2_INIT_MINMEM = 0x40,
  DB2_INIT_PRINT_ERROR = 0x80,
  DB2_INIT_BIDI = 0x400,
};
// Hint bits.
enum : int32_t { DB2_HINT_OPTIMIZE = 0x1, DB2_HINT_FETCH_FIRST = 0x2 };

struct Db2Settings {
  const char* instance = nullptr;  // DB2INSTANCE; null when unset or empty
  int32_t max_open_handles = 100;
  int32_t max_conn = 0;
  int32_t init = 0x50;
  int32_t opt_rows = 5;
  int32_t max_ret_rows = 0;
  int32_t max_array_size = 1;
  int32_t opt_level = 0;
  int32_t max_sql_buffer = 16000;
  int32_t retained_cursors = 20;
  int32_t hints = 1;
  int32_t oj_help_opt_choose_index = 1;
};
extern Db2Settings db2_settings;

// Reads the resources and environment into db2_settings (each attach) and
// writes the settings block under debug log bit 0x200.
void db2_read_environment();

// The driver information files below the installation root, in the
// framework's order: users, groups, storage, storage parameters, driver
// parameters (the attach and the maintenance tool use the same paths).
inline constexpr int DB2_INFO_FILES = 5;
const std::string* db2_info_file_paths();
// The DB2 resources, registered with the framework once per process.
void db2_register_resources();
void db2_print_settings();

// ---- set-up (slots 1-4, 7, 8, 37)

int db2_driver_init(DbsServer* server);
int db2_attach_server(DbsServer* server);
int db2_detach_server(DbsServer* server);
int db2_exec_server(DbsServer* server, int32_t code, unsigned char** data, int32_t* length);
int db2_open_session(DbsSession* session);
int db2_close_session(DbsSession* session);
int db2_exec_session(DbsSession* session, int32_t action);
const char* db2_environment_text();
// The shared statement-text buffer of the attached server and its size.
char* db2_sql_buffer();
size_t db2_sql_buffer_size();

// Slots 16-20 on the query layer's cursors and the dialect the query layer
// writes the statements in (driver initialisation).
void db2_install_cursor_slots(DbsServer* server);

// ---- environment and connections

// Connection states: 0 closed, 1 open as group connection, 2 open as
// session connection; bit 0x4 uncommitted work.
enum : int32_t { DB2_CONN_CLOSED = 0, DB2_CONN_GROUP = 1, DB2_CONN_SESSION = 2, DB2_CONN_DIRTY = 0x4 };

struct Db2Connection {
  db2cli::SQLHDBC hdbc = 0;
  int32_t state = 0;
};

struct Db2Env {
  db2cli::SQLHENV henv = 0;
  Db2Connection* group = nullptr;  // made at the first group statement
};

struct db2_cursor;
struct Db2Session {
  Db2Connection* conn = nullptr;
  db2_cursor* break_head = nullptr;
  db2_cursor* break_tail = nullptr;
  int32_t break_count = 0;
  db2_cursor* open_head = nullptr;
  db2_cursor* open_tail = nullptr;
  int32_t open_count = 0;
};

// The environment of the attached server (null when detached).
Db2Env* db2_env();
Db2Session* db2_session_of(DbsSession* session);

enum class Db2Which { Session, Group };
int db2_connect_session(DbsSession* session, Db2Which which);
int db2_disconnect_session(DbsSession* session, Db2Which which);
int db2_abort_group_trans(DbsSession* session);
// The holder a statement of `which` runs on (the group holder is made on
// first use); null with dbs_errno 501.
Db2Connection* db2_holder(DbsSession* session, Db2Which which);
// Commit or roll back the group connection.
int db2_group_transact(bool commit);

// ---- type map and conversions

// DB2 SQL type and DBMS length of a dictionary type; -1 for a type without
// a DB2 form (internal exception).
int db2_column_sql_type(int type, int size, int16_t* sql_type, int16_t* length);
// Buffer (C) type of a bind; -999 with dbs_errno 215 for an unknown SQL type.
int db2_c_type(int dd_type, int sql_type);
// Slot 24: one DBMS column of a dictionary.
int db2_column_op(const DbsDdColumnEntry* entry, dbs_column* column);
// Slot 34: padding before a value of `type` at `offset`; -1 for an unknown type.
int db2_type_align(int type, int offset);

// Range kinds of a bound value.
enum : int { DB2_RECORD = 0, DB2_LOW = 1, DB2_HIGH = 2 };
// Bind flags read by the conversion.
enum : int32_t {
  DB2_BF_LIKE = 0x8,
  DB2_BF_CLAMP = 0x80,
  DB2_BF_HOST_INT_REAL = 0x100,  // a host integer for a real column
  DB2_BF_HOST_DOUBLE = 0x200,    // a host double rounded to an integer
  DB2_BF_HOST = 0x1000,          // the value is in the host form
};

// One value into its DB2 buffer form (`dest` holds the DBMS length of the
// column; texts are not zero-terminated). 0, or -1 with dbs_errno 205/215
// and a pending message.
int db2_fill_column(const dbs_column* column, void* dest, const void* source, int range, int32_t bind_flags,
                    bool where);
// A Vstring value that the framework stores over several DBMS columns (a
// head column and its continuations, consecutive in the dictionary) goes
// part by part in whole characters: a part takes the bytes from where the
// one before it ended to its own end in the stored row, and on to the end
// of a four-byte character (lead byte 0x9B) that its end cuts (its DBMS
// column has room for those three bytes); the last part ends with the
// value. So every part is a text of whole characters, and the bytes a part
// took are found again from its text alone.
//
// The bytes of a part that starts at `value` (a character's start, with
// `remaining` bytes of the value from there) and whose own end lies
// `part_size` bytes on.
int db2_vss_part_length(const unsigned char* value, int remaining, int part_size);
// Whether the stored value ends in a cut 4-byte character (a lead byte with
// fewer than three bytes after it).
bool db2_vss_cut(const unsigned char* value, int size);
// The whole stored value of `count` parts (`parts` the head's column, the
// continuations behind it) into the parts' DB2 buffers (`buffers[k]`, each
// of its part's DBMS length). A value whose last character is cut is
// refused: 205 with the log record "db2_fill_input_bind (incomplete VSS
// character)" naming `bind_no`. 0, or -1 with dbs_errno and a pending
// message.
int db2_fill_vstring_parts(const dbs_column* parts, int count, const unsigned char* value, char* const* buffers,
                           int bind_no);
// The fetched texts of the parts (`texts[k]`, `lengths[k]` their
// indicators) back into the whole stored value. 0, or -1 with dbs_errno 205
// and a pending message.
int db2_fetch_vstring_parts(const dbs_column* parts, int count, const char* const* texts, const int64_t* lengths,
                            unsigned char* value);
// A fetched DB2 value into the stored row form; `length` is the fetched
// length of a text (its indicator). 0, or -1 with dbs_errno.
int fill_DBS_type(void* dest, const void* source, int64_t length, const dbs_column* column);
// Slot 33: a value in its DB2 buffer form as a trace text (static buffer).
const char* db2_value_text(const void* value, int type, int length);
// A value in its DB2 buffer form as an SQL literal (dump file).
std::string db2_value_literal(const void* value, int type, int length);

// ---- dialect

// Slot 26: the query language's LIKE pattern as a DB2 pattern, padded to
// `dest_length` bytes. 0, or -1 with a pending message.
int db2_map_like_expr(const char* pattern, char* dest, size_t dest_length);
// The type word of a host-parameter cast ("" for none).
const char* db2_cast_type_word(int type);

// ---- table actions and names

// Slot 9: table actions by the low byte of the action word.
int db2_exec_table(DbsCursor* cursor, int32_t action, int32_t* argument);
// Slot 22: the DB2 names of a new dictionary.
int db2_handle_ddinfo(DbsSession* session, dbs_dd* dd, const int32_t* record);
// Slot 23: the single-row table's name into `buffer`; its length.
int db2_single_row_table_name(char* buffer, size_t size);
// Slot 10 (MVS syntax only).
int db2_create_single_row_table(DbsSession* session);
// The statement of kind `kind` (low nine bits; 0x200 ascending index, 0x400
// descending) for a table into the shared buffer. 0, or -1.
int make_table_sql(DbsTable* table, int32_t kind, int32_t argument);
int owner_execute(DbsTable* table, Db2Which which, int32_t kind, int32_t argument);
int db2_update_statistics(DbsSession* session, const char* table);
// Index name of index `number` of a DB2 table name ("%s.%s" with MVS syntax).
int db2_index_name(const char* table, int number, bool descending, char* out, size_t size);
// The host-parameter cast of a bind of `type` ("CAST(? AS INTEGER) ").
std::string db2_host_param_cast(int type, int dbms_length);

struct _qp_operand;
// Slot 21: 0 when DB2 evaluates the condition, 1 or 2 when the query
// processor must, below 0 on an error.
int db2_check_condition(int32_t oper, _qp_operand* left, _qp_operand* right);
