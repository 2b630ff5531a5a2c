// What the SQL engine uses of the database client beyond the data
// dictionary (kdb_dd.h) and the base library (kdb_errno, kdberrorstr in
// al_dberr.h; klat_get_state in klat.h) and the company-number maps
// (compnrGetCompnrData, compnrLogicToPhysic of the database client's
// library dbc_compnr, kdb_compnr.h): driver connections and requests,
// driver choice, permissions, time-outs and the database-call tracing. The client defines these functions; until it
// does, and in the engine's own tests, the fixture library sql_dbc_fixture
// (db/lib/sql/test/fixture) stands in.
#pragma once

#include <cstdint>

struct dd_column;

// The client's record of an attached driver connection and of a session on
// it (opaque to the engine).
struct _kdb_server;
struct _kdb_session;

// The serial number of a connection (from 1) and a session's driver id and
// connection.
uint32_t kdb_server_serial(const _kdb_server* server);
uint32_t kdb_session_id(const _kdb_session* session);
_kdb_server* kdb_session_server(const _kdb_session* session);

// Connections and requests: 0 / -1 with kdb_errno set.
int kdb_sql_get_server(const void* driver_spec, uint32_t sql_session_id, _kdb_session** session,
                       _kdb_server** server, int flags);
int kdb_sql_commu_packets(_kdb_server* server, const char* bytes, int32_t length);
int flush_updates(_kdb_session* session);
// records: count 10-byte records {8-byte table name, company number high
// byte first}; company -1: each record's own company number.
int kdb_send_dd_to_server(_kdb_session* session, int count, const unsigned char* records, int company);
// A negative result: the session has no default time-out.
int kdb_get_default_query_timeout(uint32_t session_id, int32_t* seconds);
void kdb_disable_references();

// Driver choice: the tabledef driver entry of a table for a company (shared,
// not freed), or null with kdb_errno 505; 0 when two name the same drivers.
const void* read_driver_for_table(const char* table, int company);
int compare_single_spec(const void* a, const void* b);

// Permissions: the first entry of a role under the key a level forms from
// the table and the company number, or null.
struct dbc_perm_entry {
  const dbc_perm_entry* next;  // next entry of the same key
  uint8_t permission;          // 1 no permission, larger values grant access
  const char* condition;       // levels 5 and 6
};
const dbc_perm_entry* dbc_get_perm_from_role(const void* role, const char* table, int company, int level);

// Domain check of a column's field in a row: non-zero when it holds.
int kdb_dd_check_column(const dd_column* column, const unsigned char* row);

// Tracing of database calls.
void klat_sql_info(uint32_t statement_id, uint32_t session_id, const char* text);
void klat_sql_action_start(uint32_t statement_id, int kind);
void klat_sql_action_end(uint32_t statement_id, int kind);
void klat_sql_netFetchId(uint32_t statement_id);
