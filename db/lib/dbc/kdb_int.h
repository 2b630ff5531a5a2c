// The database client's private state, shared by its sources: the logged-on
// flag, the lists, counters and trace switches, and the helpers the
// request, selection and housekeeping sources call across.
#pragma once

#include <cstdint>
#include <cstdio>

#include "db/lib/dbc/kdb.h"

inline constexpr const char* kKdbSource = "kdb_client";

// The client's sources name the request block as the protocol does.
using dbc::DbsRequest;

struct KdbState {
  int logged_on = 0;
  char client[9] = "";
  uint8_t used_ids[32] = {};  // bits 0..255; ids 1..255 usable
  kdb_trans* transactions = nullptr;
  _kdb_server* servers = nullptr;
  int32_t server_counter = 0;
  int32_t session_counter = 0;
  uint8_t server_idle_limit = 3;
  KdbProfileCallback profile = nullptr;
  IpcTermCallback death = nullptr;
  int refs_off = 0;
  const DbsEncoder* encoders = nullptr;
  const DbsDecoder* decoders = nullptr;
  KdbSqlPacketHandler sql_handler = nullptr;
  KdbSqlSessionEnd sql_session_end = nullptr;
  KdbSqlServerEnd sql_server_end = nullptr;
  KdbSqlStmtSessionUsed sql_session_used = nullptr;
  KdbSqlStmtSessionClose sql_session_close = nullptr;
  KdbSqlStmtLogon sql_logon = nullptr;
};

KdbState& kdb_state();

// Trace bits of KDB_DEBUG.
inline bool kdb_trace_tree() { return (KDB_DEBUG & 1) != 0; }
inline bool kdb_trace_requests() { return (KDB_DEBUG & 2) != 0; }
void kdb_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

void kdb_dump_tree(const char* caption);

// With process tracing on, sends a newly attached driver the trace file and
// settings, and from then on their changes (once installed, the hooks send
// to every attached driver). kdb_klat_forget: the hooks count as not
// installed (tests).
void klat_proc_new_server(_kdb_server* server);
void kdb_klat_forget();
// Ends a session (tables, SQL engine, DET_SESSION, counts) and frees it; the
// caller has unlinked it from its lists.
int kdb_end_session(_kdb_session* session);
// Drops a link whose replies are out of step: closes both streams, no
// further request goes to it.
void kdb_drop_link(_kdb_server* server, const char* why);
// The name of a server's driver for messages.
const char* kdb_server_name(const _kdb_server* server);
// Puts a new session into both lists.
_kdb_session* kdb_new_session(kdb_trans* trans, _kdb_server* server);
