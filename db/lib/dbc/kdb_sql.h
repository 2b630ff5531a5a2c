// The database client as the SQL engine calls it: the driver that reads a
// table, driver sessions and the SQL message request, the dictionaries a
// driver asks for, a transaction's default query time-out and the
// permission entries of a role. These are the only declarations of these
// functions: the client's own headers (kdb.h, kdb_perm.h) include this
// one, the SQL engine includes it, and the stand-in of the engine's tests
// (db/lib/sql/test/fixture) defines the same functions.
#pragma once

#include <cstdint>

struct RplRole;
struct _kdb_server;
struct _kdb_session;
struct kdb_entry;
struct perm_entry;

// ---- Driver choice ("lib/tabledef") -------------------------------------------

// The entry that reads a table for a company: the last entry of its line
// whose preferred driver is a read driver, else the first that is not an
// audit server. The client keeps it as long as the process (equal entries
// give the same pointer; the caller never frees it). Null with kdb_errno
// 505 (and a log record) when none is defined.
kdb_entry* read_driver_for_table(const char* table, int compnr);
// 0 when both chains have the same length and pairwise equal drivers (name,
// arguments, read-driver mark), else 1.
int compare_single_spec(const kdb_entry* a, const kdb_entry* b);

// ---- Driver sessions and requests -----------------------------------------------

// The session of transaction trans_id on a server whose chain equals the
// entry: the transaction's own, else a new session on an attached server
// with room, else a new server. 0, or -1 with kdb_errno.
int kdb_sql_get_server(const kdb_entry* entry, int trans_id, _kdb_session** session, _kdb_server** server);
// One SQL_MESSAGE request with the bytes; the reply goes to the packet
// handler (kdb_set_sql_packet_handler). 0, or -1 with kdb_errno.
int kdb_sql_commu_packets(_kdb_server* server, const unsigned char* buffer, int32_t length);
// The driver's id of a session (sent in the SQL engine's Attach packets),
// the server it runs on, and a server's serial number (unique in the
// process, counting from 1).
int32_t kdb_sql_session_id(const _kdb_session* session);
_kdb_server* kdb_sql_session_server(const _kdb_session* session);
uint32_t kdb_sql_server_serial(const _kdb_server* server);
// The decoder of an SQL_MESSAGE reply: 0, or -1 when the reply is refused
// (the request then fails with 215).
using KdbSqlPacketHandler = int (*)(const unsigned char* data, int32_t length);
void kdb_set_sql_packet_handler(KdbSqlPacketHandler handler);
// Called when a session ends, after its cursors are closed and before
// DET_SESSION, and when a server is detached, before DET_SERVER, so that the
// SQL engine sends what it still has queued for them (its statements'
// Destroy packets). A negative result makes the end report -1 as well.
using KdbSqlSessionEnd = int (*)(_kdb_session* session);
using KdbSqlServerEnd = int (*)(_kdb_server* server);
void kdb_set_sql_end_handlers(KdbSqlSessionEnd session_end, KdbSqlServerEnd server_end);
// The SQL engine's statement calls, registered by the engine's flat
// interface when a program links it: whether the session of a transaction
// has SQL statements (kdb_schedule never counts such a session idle), the
// end of a transaction's session (kdb_stop_session, kdb_logoff: its
// statements are closed), and logon (the engine reads its debug and trace
// settings again: the client makes no other call into the engine at logon).
using KdbSqlStmtSessionUsed = int (*)(unsigned long trans_id);
using KdbSqlStmtSessionClose = void (*)(unsigned long trans_id);
using KdbSqlStmtLogon = void (*)();
void kdb_set_sql_statement_handlers(KdbSqlStmtSessionUsed used, KdbSqlStmtSessionClose close, KdbSqlStmtLogon logon);
// Sends the dictionaries of n 10-byte entries {8-byte table name, company
// high byte first} with DD_INFO_TABLE; compnr -1 takes each entry's own
// company. 0, or -1 with kdb_errno (513 for a name without a dictionary).
int kdb_send_dd_to_server(_kdb_session* session, int n, const unsigned char* list, int compnr);
// The transaction's default query time-out in seconds: 0, or -1 when there
// is no such transaction.
int kdb_get_default_query_timeout(int id, int32_t* seconds);
// 1 while reference checking is off for the process (kdb_set_refs_off),
// else 0.
int kdb_get_refs_off();
// Sends the buffered row updates of the session's whole transaction to
// their drivers (kdb_row.h), so that a statement executed in the driver
// sees them: 0, or -1 with kdb_errno.
int flush_updates(_kdb_session* session);

// ---- Permissions -----------------------------------------------------------------

// The head entry of a role under the key that a level (1..14) forms from a
// table name and a company, or null (and a log record for another level).
perm_entry* dbc_get_perm_from_role(RplRole* role, const char* name, int compnr, int level);
