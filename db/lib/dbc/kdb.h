// The database client: logon and logoff, client transactions (ids 1..255)
// and their sessions on the drivers, the attached drivers, idle
// housekeeping, the one request round trip to a driver, driver selection by
// "lib/tabledef", the client's resources and the trace printing of rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/lib/dbc/kdb_proto.h"

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_sql.h"
#include "general/lib/nw_1/nw_ipc.h"

struct AlStream;
struct kdb_cursor;
struct _kdb_server;
struct _kdb_session;

// ---- Driver specifications (tabledef) ---------------------------------------

enum : int32_t {
  KDB_SPEC_AUDIT = 8,
  KDB_SPEC_DBMS = 16,
  KDB_SPEC_HOST = 32,  // another host's tabledef
  KDB_SPEC_TYPE_MASK = 0x3f,
  KDB_SPEC_REMOTE = 0x40,   // the driver runs on another host
  KDB_SPEC_READ = 0x200,    // read driver ("+")
  KDB_SPEC_FAILED = 0x400,  // a referenced tabledef could not be read
  KDB_MAX_SERVERS = 10,
};

struct kdb_spec {
  kdb_spec* next;  // global list, newest first
  int32_t type;
  char* name;
  char* args;  // ',' outside quotes stored as byte 1; null for type 32
};

// A chain of alternatives, the first preferred.
struct kdb_entry {
  kdb_spec* chain[KDB_MAX_SERVERS];
  int count;
};

struct kdb_entry_list {
  int16_t count;
  kdb_entry entries[KDB_MAX_SERVERS];
};

// ---- Records -----------------------------------------------------------------

struct kdb_audit_entry {
  kdb_audit_entry* next;
  char table[12];
  int16_t compnr;
  int16_t sequence;
  int32_t offset;
};

struct kdb_trans {
  kdb_trans* next;
  _kdb_session* sessions;
  kdb_cursor* cursors;
  int id;
  char name[16];
  int32_t detail_code;
  char detail_table[9];
  int16_t detail_compnr;
  char* detail_extra;
  int updates_reset;
  int32_t audit[3];
  kdb_audit_entry* audit_entries;
  int32_t query_timeout;
  struct KdbTransRows* rows;  // the row layer's part (kdb_row_int.h), made on first use
};

struct kdb_int_cursor;
struct KdbUpdateStores;

// A table and physical company used through a session (the cursor layer
// keeps its internal cursors, parked sets and update stores here).
struct kdb_table_entry {
  kdb_table_entry* next;
  char table[9];
  int open_cursors;
  int16_t compnrs[8];  // the physical company (one)
  int ncompnrs;
  kdb_int_cursor* cursors;  // open internal cursors
  kdb_int_cursor* parked;   // first cursors of sets closed while updates were pending
  KdbUpdateStores* stores;  // buffered-update stores of this table and company
  struct KdbDlock* dlock;   // images of delayed-locked rows (kdb_row_int.h)
  uint32_t row_flags;       // KDB_ENTRY_* of kdb_row_int.h
};

struct _kdb_server {
  _kdb_server* next;
  _kdb_session* sessions;
  int32_t max_sessions;
  int32_t used_sessions;
  int32_t pid;
  kdb_entry spec;           // the chain of alternatives it was started for
  const kdb_spec* current;  // the alternative in use
  AlStream* input;
  AlStream* output;
  int32_t level;
  uint8_t session_idle_limit;
  uint8_t idle;
  int32_t host_id;
  int32_t number;
  int32_t sql_protocol;
  int dropped;  // the link was dropped after a reply out of step
};

struct _kdb_session {
  _kdb_session* next_in_trans;
  _kdb_session* next_on_server;
  kdb_trans* trans;
  _kdb_server* server;
  kdb_table_entry* tables;
  int32_t id;
  uint8_t flags;  // bit 0: resend mark of buffered updates
  uint8_t idle;
  int32_t number;
};

// ---- State -------------------------------------------------------------------

extern int32_t KDB_DEBUG;
using KdbProfileCallback = void (*)(int);

// ---- Client core -------------------------------------------------------------

int kdb_logon(const char* name);
int kdb_logoff();
int kdb_start();
void kdb_error(int code);
int kdb_start_session(const char* name);
int kdb_stop_session(int id);
int kdb_get_trans(int id, kdb_trans** out);
kdb_trans* kdb_get_trans_by_id(int id);
int kdb_set_default_query_timeout(int id, int32_t seconds);
int kdb_get_physical_compnr(const char* table, int compnr);
void kdb_set_profile_callback(KdbProfileCallback callback);
void kdb_set_server_death_handler(IpcTermCallback handler);
void kdb_init_commu();
int kdb_attach_server(_kdb_server* server);
int kdb_detach_server(_kdb_server* server);
int kdb_attach_session(_kdb_session* session);
int kdb_detach_session(_kdb_session* session);
int kdb_do_exec_server(_kdb_server* server, int code, const char** data, int* length);
int kdb_get_nr_drivers();
// Copies at most size - 1 bytes and a NUL (never past size).
int kdb_get_db_system_info(int n, int code, char* buffer, int size);
int kdb_schedule();
// The server list, newest first (tests, trace hooks).
_kdb_server* kdb_server_list();
// Sends a session message (code, text) to every session of a transaction.
int kdb_exec_transaction(kdb_trans* trans, int code, const char* text, int length);

// Start-up of a tool program: the base library under the program name
// (unless the program started it), the user environment, the shared area
// with KDB_TOOL_SHARED_MEMORY, the local dictionary and the character set
// "ISO-8859-1". 0, or -1 with a log record.
enum : int { KDB_TOOL_SHARED_MEMORY = 0x1 };
int kdb_init_tool(const char* program, int flags);

// ---- Request protocol -----------------------------------------------------------

// The request types are in kdb_proto.h, shared with the driver framework.

// One table of a buffered update.
struct DbsUpdateTable {
  char table[9];
  int16_t compnr;
  int32_t nrecords;
  const unsigned char* data;
  int32_t size;
  struct rds* store;  // when set, the records come from this store (size, count and data)
};

// The request in flight and its reply. The driver framework has a request
// block of the same name (db/lib/dbs/dbs_int.h) with another layout; both
// can live in one process (a driver built into the client), so the
// client's is in a namespace of its own.
namespace dbc {
struct DbsRequest {
  uint8_t type;
  int32_t retval;
  _kdb_server* server;
  _kdb_session* session;
  // request fields
  int32_t code;      // EXE_SYSTEM / EXE_SESSION code; action word of 4 and 5
  int32_t argument;  // EXE_TBL_CNTR argument (in and out); EXE_ROW_CNTR read argument
  int32_t seqnr;
  int16_t compnr;
  char table[16];
  const unsigned char* data;  // EXE_SYSTEM / EXE_SESSION text, key, SQL packet
  int32_t length;
  const dd_table* dd;  // DD_INFO_TABLE
  const DbsUpdateTable* updates;
  int ntables;
  // replies
  const unsigned char* answer;  // EXE_SYSTEM / EXE_SESSION / SQL reply (client buffer)
  int32_t answer_length;
  unsigned char* row;  // EXE_ROW_CNTR: the caller's row buffer
  int32_t row_size;
  int32_t row_length;
  int32_t nr_dd;  // 513: entries of 10 bytes in dd_list
  const unsigned char* dd_list;
  int32_t max_sessions, pid, level, sql_protocol;
  uint8_t session_idle_limit;
  int32_t session_id;
};
}  // namespace dbc

using DbsEncoder = int (*)(dbc::DbsRequest* request, AlStream* output);
using DbsDecoder = int (*)(dbc::DbsRequest* request, AlStream* input);

dbc::DbsRequest* kdb_request_block();
// One round trip of the request block on a server: 0, or -1 (kdb_errno the
// reply's value; unchanged when the encoder or decoder failed).
int kdb_request(_kdb_server* server);
// kdb_request for EXE_TBL_CNTR, EXE_ROW_CNTR and EXE_UPDATE with the
// dictionary exchange: while the reply is 513 the listed dictionaries are
// sent and the same request again.
int kdb_request_with_dd(_kdb_server* server);
const DbsDecoder* client_get_commu_funcs();
const DbsEncoder* client_send_commu_funcs();
int kdb_exec_map_dd(_kdb_session* session, const dd_table* table, int compnr);
// Reference checks switched off for the process ("NO REFS").
void kdb_set_refs_off(int off);
// The same, one way (the -norefs option): drivers attached from now on get
// "NO REFS".
void kdb_disable_references();
// Reply limits: buffers grow up to these.
inline constexpr int32_t KDB_ANSWER_BUFFER = 1004;
inline constexpr int32_t KDB_UPDATE_DD_BUFFER = 2572;
inline constexpr int32_t KDB_DD_LIST_CAP = 4096;  // entries
inline constexpr int32_t KDB_SQL_REPLY_CAP = 16 * 1024 * 1024;

// ---- Driver selection ----------------------------------------------------------

// read_driver_for_table, compare_single_spec and kdb_sql_get_server, which
// the SQL engine calls as well, are declared in kdb_sql.h, with
// kdb_sql_commu_packets, kdb_send_dd_to_server and
// kdb_get_default_query_timeout.
int client_get_tabledef(const char* table, int compnr, kdb_entry_list* out);
int table_in_driver(const char* table, const kdb_spec* spec);
// The read driver that every line for the table agrees on
// (the forced driver's when one is set), else null.
const kdb_spec* table_fixed_driver(const char* table);
// The hosts of the table's audit servers for the company, separated by ","
// ("localhost" for a local one) into buffer (size bytes with the NUL): 0, or
// -1 when the lookup fails (505) or the text does not fit (215).
int get_audit_hosts(const char* table, int compnr, char* buffer, size_t size);
int specify_server(const char* text);
void kdb_disable_audit();
int32_t server_kdb_type(const kdb_spec* spec);
int kdb_start_drivers_for_table(const dd_table* table, int compnr, int trans_id);
// The transaction's session for a table's entry (after
// kdb_start_drivers_for_table), or null.
_kdb_session* kdb_session_for(int trans_id, const kdb_entry* entry);
// Forgets the parsed files and specifications (tests).
void kdb_tabledef_forget();

// ---- Resources and row printing -------------------------------------------------

int dbc_set_resources();
// Makes the next dbc_set_resources read every resource anew, from its
// default on (tests).
void dbc_forget_resources();
int dbc_update_resources(const char* command);
int dbc_set_resource_mutfun(const char* key, int (*function)());
int32_t dbc_resource_int(const char* key);
const char* dbc_resource_text(const char* key);
// Trace lines of rows on standard error: "<label> <values>\n". A value is
// followed by one blank: bytes and 16/32-bit big-endian integers as numbers,
// reals from their portable forms as "%f", texts quoted with their domain
// length, dates as MMDDYYYY; combined columns print their parts, arrays
// every element.
void print_row_from_table(const dd_table* table, const unsigned char* row, const char* label);
void print_row_from_column(dd_column* const* columns, const unsigned char* row, const char* label);
// Formats the stored columns of a table's row (offset order, combined
// columns left out), or the null-terminated column list's values, into text
// (size bytes, always terminated). The whole text's length, or -1 when
// size < 1.
int row_to_text(const dd_table* table, const unsigned char* row, char* text, int size);
int row_from_column(dd_column* const* columns, const unsigned char* row, char* text, int size);
// Appends one column's values at *text (never past end, always terminated)
// and moves *text to the end of what was written and *row past the column.
void print_one_col(const dd_column* column, const unsigned char** row, char** text, char* end);
// Appends element index (0-based) of an array column whose values start at
// row; a combined column gives "Combined & Array not allowed\n".
void print_one_col_index(const dd_column* column, int index, const unsigned char* row, char** text, char* end);

// Forgets every record and setting of the client (tests).
void kdb_forget();
