// The database client's core: logon and logoff, client transactions and
// their sessions, attaching and detaching drivers and sessions, driver
// information, idle housekeeping and the tree dump, and the handler of a
// lost driver connection.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_int.h"
#include "db/lib/dbc/kdb_refer.h"
#include "db/lib/dbc/kdb_perm.h"
#include "db/lib/dbc/kdb_row_int.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_version.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/klat/klat.h"

// Keeps the client's process-wide state and manages three kinds of linked records: transactions,
// servers (driver connections) and sessions, where a session joins one transaction to one server
// and is chained into a list of each. After a successful kdb_logon, kdb_start_session hands out
// transaction ids; kdb_stop_session gives the id back but keeps the record and its sessions for
// reuse. kdb_schedule ends sessions and then servers that stay idle over repeated calls, and
// kdb_logoff ends them all. Driver calls fill the block from kdb_request_block, send it with
// kdb_request and report failures through kdb_errno.
int32_t KDB_DEBUG = 0;

namespace {

// Ids run from 1 to 255. Zero is left out because kdb_start_session returns it for failure.
constexpr int kMaxTrans = 255;
// Sent in the greeting as four bytes, high byte first: 640 is 0x0280 and goes out as 0, 0, 2, 128.
constexpr int32_t kClientVersion = 640;

// One bit per id: id 10 is bit 2 of byte 1. The range test comes first, so an id from a caller
// cannot index outside the map.
bool id_used(int id) {
  return id >= 1 && id <= kMaxTrans && (kdb_state().used_ids[id / 8] & (1u << (id % 8))) != 0;
}
// Does no range test of its own; the callers pass ids that they have just allocated, found in a
// record or tested with id_used.
void set_id(int id, bool on) {
  uint8_t& byte = kdb_state().used_ids[id / 8];
  byte = static_cast<uint8_t>(on ? byte | (1u << (id % 8)) : byte & ~(1u << (id % 8)));
}

// Used when no handler has been set. It ends the whole process with status 1, so nothing after a
// lost connection runs.
void server_death(AlStream*, void*) {
  log_mesg(kKdbSource, __LINE__, "server_death", 0, "Detected server disconnection");
  std::exit(1);
}

// Looks the handler up when the connection is lost, not when it is made. A handler set later thus
// also covers servers already attached.
void trampoline(AlStream* input, void* argument) {
  IpcTermCallback handler = kdb_state().death ? kdb_state().death : server_death;
  handler(input, argument);
}

// Registered by kdb_logon to follow changes of the resource. The flags are published in octal with
// a leading zero, so 8 appears as 010.
int kdb_debug_changed() {
  KDB_DEBUG = dbc_resource_int("kdb_debug");
  char text[32];
  std::snprintf(text, sizeof text, "%#o", static_cast<unsigned>(KDB_DEBUG));
  al_setenv("KDB_DEBUG", text, 1);
  std::fprintf(stderr, "---- KDB_DEBUG set to %#o\n", static_cast<unsigned>(KDB_DEBUG));
  return 0;
}

int sql_trace_changed() { return SQLLoggerInitLogFlags(); }

// Unlinks a session from a singly linked list through the given link.
template <typename Link>
bool unlink_session(_kdb_session** head, _kdb_session* s, Link link) {
  // Walks over the links instead of the sessions, so the first session needs no special case. The
  // member pointer selects the chain, which lets one function serve both the server's and the
  // transaction's list.
  for (_kdb_session** p = head; *p; p = &((*p)->*link)) {
    if (*p == s) {
      *p = s->*link;
      return true;
    }
  }
  return false;
}

// Frees the record and what hangs on it, apart from its sessions. The caller must have taken it
// out of the transaction list and dealt with the sessions before.
void free_trans(kdb_trans* t) {
  while (kdb_audit_entry* e = t->audit_entries) {
    t->audit_entries = e->next;
    delete e;
  }
  delete[] t->detail_extra;
  kdb_trans_rows_free(t);
  delete t;
}

}  // namespace

// A local static is built on the first call, so the state can be used whatever the order in which
// other files initialize their globals.
KdbState& kdb_state() {
  static KdbState s;
  return s;
}

_kdb_server* kdb_server_list() { return kdb_state().servers; }

const char* kdb_server_name(const _kdb_server* server) {
  return server && server->current ? server->current->name : "?";
}

// Closes the connection without a request to the driver. The mark is set first and makes a second
// call do nothing; it also makes kdb_detach_server and kdb_detach_session skip their requests. The
// server record stays in its list and belongs to the caller.
void kdb_drop_link(_kdb_server* server, const char*) {
  if (server->dropped) return;
  server->dropped = 1;
  // The connection ends here: no death handler for our own close.
  if (server->output) {
    ipc_control(server->output, 1, nullptr);
    ipc_control(server->input, 1, nullptr);
    sclose(server->output);
  }
  if (server->input) sclose(server->input);
  server->output = server->input = nullptr;
}

void kdb_error(int code) { kdb_errno = code; }

// Gate for calls that need a logon. On success it also clears the error code left by earlier
// calls.
int kdb_start() {
  if (!kdb_state().logged_on) {
    kdb_errno = KDB_E_NOT_LOGGED_ON;
    return -1;
  }
  kdb_errno = 0;
  return 0;
}

// Runs the setup steps in order and stops at the first that fails. The logon mark is set near the
// end, so a failed attempt does not count as a logon and can be repeated.
int kdb_logon(const char* name) {
  KdbState& s = kdb_state();
  if (s.logged_on) {
    kdb_errno = KDB_E_LOGGED_ON;
    return -1;
  }
  // The client name is cut to eight characters; a null name becomes an empty one.
  std::snprintf(s.client, sizeof s.client, "%.8s", name ? name : "");
  std::memset(s.used_ids, 0, sizeof s.used_ids);
  // The tools level decides, later, whether transaction notifications are
  // written; an installation whose level cannot be told gets no logon.
  if (!determine_DT_version()) {
    log_mesg(kKdbSource, __LINE__, "kdb_logon", 0, "Could not determine development tools version");
    return -1;
  }
  kdb_init_commu();
  if (dbc_set_resources() != 0) return -1;
  if (kdb_load_roles() != 0) return -1;
  dbc_set_resource_mutfun("kdb_debug", kdb_debug_changed);
  dbc_set_resource_mutfun("kelo_sql_trace", sql_trace_changed);
  const char* driver = dbc_resource_text("kdb_driver");
  if (driver && *driver) specify_server(driver);
  // A resource of zero does not switch off flags that were set before the logon.
  if (dbc_resource_int("kdb_debug") > 0) KDB_DEBUG = dbc_resource_int("kdb_debug");
  const int32_t idle = dbc_resource_int("kdb_max_server_schedule");
  // Number of kdb_schedule passes after which a server without sessions is given up. A negative
  // resource means 3; the value has to fit in one byte, as just the low eight bits are kept.
  s.server_idle_limit = idle < 0 ? 3 : static_cast<uint8_t>(idle & 0xff);
  // The SQL engine's debug and trace flags as the resources now say, by
  // the call the engine registered (none when no engine is linked).
  if (s.sql_logon) s.sql_logon();
  s.logged_on = 1;
  s.profile = nullptr;
  return 0;
}

// Ends a session on both sides and deletes it, so the caller must take it out of the lists it will
// still walk. A step that fails turns the result into -1 but does not stop the others, and the
// memory is released in any case.
int kdb_end_session(_kdb_session* session) {
  while (kdb_table_entry* e = session->tables) {
    session->tables = e->next;
    // Cursors and delayed-lock images hang on the table entry and have to go before it is deleted.
    kdb_release_entry_cursors(e);
    rm_dlock(e);
    delete e;
  }
  // The SQL engine's statements of the session go before the session does.
  int rc = 0;
  if (KdbSqlSessionEnd end = kdb_state().sql_session_end; end && end(session) < 0) rc = -1;
  // Comes after the table entries and SQL statements, because their cleanup may still need the
  // session at the driver.
  if (kdb_detach_session(session) != 0) rc = -1;
  if (session->server->used_sessions > 0) --session->server->used_sessions;
  delete session;
  return rc;
}

// Ends transactions first, each with its cursors and sessions, then the servers with whatever
// sessions they still list. Failures are collected in the result while the work goes on.
int kdb_logoff() {
  KdbState& s = kdb_state();
  if (!s.logged_on) {
    kdb_errno = KDB_E_NOT_LOGGED_ON;
    return -1;
  }
  int rc = 0;
  while (kdb_trans* t = s.transactions) {
    // The SQL statements of the transaction's session close first.
    if (s.sql_session_close) s.sql_session_close(static_cast<unsigned long>(t->id));
    // Open table handles go first, while their sessions still exist.
    while (t->cursors)
      if (kdb_close(t->cursors) != 0) rc = -1;
    while (_kdb_session* session = t->sessions) {
      // The head of the transaction's list moves on before kdb_end_session deletes the session;
      // the server's list is handled by the search that follows.
      t->sessions = session->next_in_trans;
      if (!unlink_session(&session->server->sessions, session, &_kdb_session::next_on_server)) {
        log_mesg(kKdbSource, __LINE__, "Remove session", 0, "Warning: Session not in server's list.");
        kdb_errno = KDB_E_ILLEGAL_STATE;
        rc = -1;
        continue;
      }
      if (kdb_end_session(session) != 0) rc = -1;
    }
    s.transactions = t->next;
    free_trans(t);
  }
  while (_kdb_server* server = s.servers) {
    while (_kdb_session* session = server->sessions) {
      server->sessions = session->next_on_server;
      if (kdb_end_session(session) != 0) rc = -1;
    }
    // The detach needs the connection data in the record, so it comes before the delete.
    if (kdb_detach_server(server) != 0) rc = -1;
    s.servers = server->next;
    delete server;
  }
  std::memset(s.used_ids, 0, sizeof s.used_ids);
  return rc;
}

// Returns an id from 1 to 255, or 0 on failure. A stopped transaction of the same name is
// preferred, since its sessions may still be attached. Otherwise the lowest free id is taken: with
// ids 1 and 2 in use and 1 stopped, a new name gets id 1 and takes over that record.
int kdb_start_session(const char* name) {
  KdbState& s = kdb_state();
  if (kdb_start() != 0) return 0;
  if (!name) name = "";
  kdb_trans* record = nullptr;
  for (kdb_trans* t = s.transactions; t; t = t->next) {
    // The id must be free as well: two running transactions may have the same name but must not
    // share a record.
    if (std::strcmp(t->name, name) == 0 && !id_used(t->id)) {
      record = t;
      kdb_trace("START_SESSION trans_id %d  matching reuse for %s\n", t->id, name);
      break;
    }
  }
  if (!record) {
    int id = 1;
    while (id <= kMaxTrans && id_used(id)) ++id;
    if (id > kMaxTrans) {
      kdb_errno = KDB_E_NO_RESOURCE;
      log_mesg(kKdbSource, __LINE__, "kdb_start_session", 0, "Maximum number of KDB sessions (%d) reached",
               kMaxTrans);
      return 0;
    }
    for (kdb_trans* t = s.transactions; t; t = t->next) {
      // A stopped transaction leaves its record behind. Taking it over keeps one record per id, on
      // which the lookups by id rely.
      if (t->id == id) record = t;
    }
    if (!record) {
      record = new (std::nothrow) kdb_trans{};
      if (!record) {
        kdb_errno = KDB_E_MEMORY;
        return 0;
      }
      record->id = id;
      record->next = s.transactions;
      s.transactions = record;
    }
  }
  set_id(record->id, true);
  // Sessions taken over start their idle count afresh, so kdb_schedule does not end them right
  // after the reuse.
  for (_kdb_session* session = record->sessions; session; session = session->next_in_trans) session->idle = 0;
  // An empty name marks a record that has not carried a named session before; any other is
  // reported as a rename.
  if (record->name[0])
    klat_sess_rename(name, record->id);
  else
    klat_sess_start(name, record->id);
  if (std::strcmp(record->name, name) != 0) {
    std::snprintf(record->name, sizeof record->name, "%.15s", name);
    // Tells the drivers of the sessions taken over about the new name. A record just created has
    // no sessions, so nothing is sent.
    kdb_exec_transaction(record, 2, record->name, static_cast<int>(std::strlen(record->name)));
  }
  record->updates_reset = 1;
  // A reused record must not pass on the query timeout of its former user.
  record->query_timeout = 0;
  return record->id;
}

int kdb_exec_transaction(kdb_trans* trans, int code, const char* text, int length) {
  // Every session in list order, up to the first failure.
  for (_kdb_session* session = trans->sessions; session; session = session->next_in_trans) {
    // Fresh copies for each session, because the call gets their addresses and may replace them
    // with an answer.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text);
    int n = length;
    if (kdb_do_exec_session(session, code, &data, &n) != 0) return -1;
  }
  return 0;
}

// Gives the id back but keeps the record, its name and its sessions. A later start can take them
// over, and until then kdb_schedule lets the sessions run out.
int kdb_stop_session(int id) {
  if (!id_used(id)) {
    log_mesg(kKdbSource, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", id);
    kdb_errno = KDB_E_SESSION_CODE;
    return -1;
  }
  // The transaction's delayed-lock images end with it.
  for (kdb_trans* t = kdb_state().transactions; t; t = t->next) {
    if (t->id != id) continue;
    dlock_on_transaction_end(t, 3);
    kdb_release_ref_cursors(t);
  }
  set_id(id, false);
  if (KdbSqlStmtSessionClose close = kdb_state().sql_session_close) close(static_cast<unsigned long>(id));
  klat_sess_stop(id);
  return 0;
}

// Gives 0 with the record, 1 for an id not in use and 2 for an id in use without a record. It sets
// no error code; kdb_get_trans_by_id turns 1 into an error and 2 into a new record.
int kdb_get_trans(int id, kdb_trans** out) {
  *out = nullptr;
  if (!id_used(id)) return 1;
  for (kdb_trans* t = kdb_state().transactions; t; t = t->next) {
    if (t->id == id) {
      *out = t;
      return 0;
    }
  }
  return 2;
}

kdb_trans* kdb_get_trans_by_id(int id) {
  kdb_trans* t = nullptr;
  const int rc = kdb_get_trans(id, &t);
  if (rc == 1) {
    log_mesg(kKdbSource, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", id);
    kdb_errno = KDB_E_SESSION_CODE;
    return nullptr;
  }
  if (rc == 2) {
    t = new (std::nothrow) kdb_trans{};
    if (!t) {
      kdb_errno = KDB_E_MEMORY;
      return nullptr;
    }
    // The id is already marked as used, so the new record needs nothing but the id and its place
    // in the list.
    t->id = id;
    t->next = kdb_state().transactions;
    kdb_state().transactions = t;
  }
  return t;
}

// Applies to the transaction until kdb_start_session next hands out its record, which sets the
// timeout back to 0.
int kdb_set_default_query_timeout(int id, int32_t seconds) {
  kdb_trans* t = kdb_get_trans_by_id(id);
  if (!t) return -1;
  t->query_timeout = seconds;
  return 0;
}

int kdb_get_default_query_timeout(int id, int32_t* seconds) {
  kdb_trans* t = kdb_get_trans_by_id(id);
  if (!t) return -1;
  *seconds = t->query_timeout;
  return 0;
}

// Maps a logical company to the one that holds the table's data. The name must have exactly eight
// characters and the company lie between 0 and 999; otherwise the result is -1 with kdb_errno set.
int kdb_get_physical_compnr(const char* table, int compnr) {
  if (!table || std::strlen(table) != 8) {
    kdb_errno = KDB_E_ILLEGAL_ARGUMENT;
    return -1;
  }
  if (compnr < 0 || compnr > 999) {
    kdb_errno = KDB_E_COMPNR;
    return -1;
  }
  const CompnrMapping* m = compnrGetCompnrData(table);
  if (!m) return -1;  // 401: the company file was refused
  return compnrLogicToPhysic(m, compnr);
}

void kdb_set_profile_callback(KdbProfileCallback callback) { kdb_state().profile = callback; }
void kdb_set_server_death_handler(IpcTermCallback handler) { kdb_state().death = handler; }

// ---- Servers and sessions -----------------------------------------------------

int kdb_attach_server(_kdb_server* server) {
  // Starts the driver process and brings it to a usable state in a fixed order: version,
  // environment, attach, permissions and, if asked for, the company map. The caller owns the
  // server record, also after a failure.
  const kdb_spec* spec = server->current;
  AlStream* streams[2] = {nullptr, nullptr};
  if (attach_process(spec->name, streams, 1, 0, nullptr) != 0) {
    kdb_trace("Client %s failed to connect %d\n", spec->name, errno);
    return -1;
  }
  server->input = streams[0];
  server->output = streams[1];
  server->dropped = 0;
  // Both directions get the handler, so a loss is noticed on whichever stream it shows first.
  ipc_control(server->input, 1, reinterpret_cast<void*>(trampoline));
  ipc_control(server->output, 1, reinterpret_cast<void*>(trampoline));
  DbsRequest* r = kdb_request_block();
  // Greeting: the client's version, then the driver's environment.
  unsigned char version[4] = {0, 0, static_cast<unsigned char>(kClientVersion >> 8),
                              static_cast<unsigned char>(kClientVersion & 0xff)};
  r->type = EXE_SYSTEM;
  r->code = 5;
  r->data = version;
  r->length = 4;
  if (kdb_request(server) != 0) {
    // The detach sends a request of its own and may change kdb_errno, so the first error is saved
    // and put back.
    const int32_t keep = kdb_errno;
    kdb_detach_server(server);
    kdb_errno = keep;
    return -1;
  }
  std::string environment;
  // A length byte separates the name from the arguments: name "abc" with arguments "x" becomes the
  // byte 3 followed by "abcx".
  environment += static_cast<char>(std::strlen(spec->name));
  environment += spec->name;
  if (spec->args) environment += spec->args;
  r->type = EXE_SYSTEM;
  r->code = 6;
  r->data = reinterpret_cast<const unsigned char*>(environment.data());
  r->length = static_cast<int32_t>(environment.size());
  (void)kdb_request(server);

  kdb_trace("-> ATT_SERVER: server_id %d name '%s' type %d fformat %d SQL protocol %d\n", server->number,
            kdb_state().client, spec->type & KDB_SPEC_TYPE_MASK, 2, 3);
  r->type = ATT_SERVER;
  const int rc = kdb_request(server);
  // Saved here because the block is used again for the permission request before this reply is
  // examined.
  const int32_t reply = r->retval;
  // KDB_E_COMPNR is not a refusal: the driver is attached but lacks the company map, which is sent
  // at the end.
  if (rc != 0 && reply != KDB_E_COMPNR) {
    const int32_t keep = kdb_errno;
    kdb_trace("<- ATT_SERVER failed error %d => do detach\n", keep);
    if (!server->dropped) kdb_detach_server(server);
    kdb_errno = keep;
    return -1;
  }
  char host[128] = "";
  ipc_control(server->input, 16, host);
  server->host_id = static_cast<int32_t>(klat_get_hid_host(host));
  server->pid = r->pid;
  server->max_sessions = r->max_sessions;
  server->level = r->level;
  server->session_idle_limit = r->session_idle_limit;
  server->sql_protocol = r->sql_protocol;
  // Client and driver must agree on protocol 3. The error code is set after the detach, whose
  // request could otherwise replace it.
  if (server->sql_protocol != 3) {
    kdb_trace("<- ATT_SERVER failed; incompatible SQL protocol => do detach\n");
    kdb_detach_server(server);
    kdb_errno = KDB_E_VERSION;
    return -1;
  }
  kdb_trace("<- ATT_SERVER ok: id %p pid %d sessions %d level %#o SQL protocol %d\n", static_cast<void*>(server),
            server->pid, server->max_sessions, static_cast<unsigned>(server->level), server->sql_protocol);
  if (kdb_trace_tree()) kdb_dump_tree("attach server");
  r->type = PERMISSION;
  (void)kdb_request(server);
  if (reply == KDB_E_COMPNR) {
    kdb_trace("compnr map information missing\n");
    r->type = SEND_COMPNR;
    // The attach now stands or falls with the sending of the map.
    return kdb_request(server);
  }
  // The result of the permission request is not examined, so an error code it left is cleared
  // here.
  kdb_errno = 0;
  return 0;
}

int kdb_detach_server(_kdb_server* server) {
  // The SQL engine's Destroy packets of the server's statements go first;
  // on a dropped link the engine only forgets what it queued for it.
  int rc = 0;
  if (KdbSqlServerEnd end = kdb_state().sql_server_end; end && end(server) < 0) rc = -1;
  // Without a connection there is nobody to tell, and that counts as success.
  if (server->dropped || !server->output) return 0;
  kdb_trace("-> DET_SERVER %p\n", static_cast<void*>(server));
  DbsRequest* r = kdb_request_block();
  r->type = DET_SERVER;
  if (kdb_request(server) != 0) return -1;
  // The handlers come off before the streams close, so that this intended end is not taken for a
  // lost connection.
  ipc_control(server->output, 1, nullptr);
  ipc_control(server->input, 1, nullptr);
  sclose(server->output);
  sclose(server->input);
  server->output = server->input = nullptr;
  return rc;
}

// Opens the session at the driver and takes over the id the driver assigns. As with a server, a
// missing company map does not fail the attach but is answered by sending the map.
int kdb_attach_session(_kdb_session* session) {
  _kdb_server* server = session->server;
  kdb_trace("-> ATT_SESSION trans_id %d name '%s' on server %p\n", session->trans->id, session->trans->name,
            static_cast<void*>(server));
  DbsRequest* r = kdb_request_block();
  r->type = ATT_SESSION;
  r->session = session;
  const int rc = kdb_request(server);
  const int32_t reply = r->retval;
  if (rc != 0 && reply != KDB_E_COMPNR) {
    kdb_trace("<- ATT_SESSION on server %p failed, error %d\n", static_cast<void*>(server), kdb_errno);
    return -1;
  }
  session->id = r->session_id;
  klat_sess_kdb_start(session->trans->id, static_cast<uint32_t>(server->host_id), server->pid, session->id);
  kdb_trace("<- ATT_SESSION ok s_id %d on server %p\n", session->id, static_cast<void*>(server));
  if (reply == KDB_E_COMPNR) {
    r->type = SEND_COMPNR;
    return kdb_request(server);
  }
  kdb_errno = 0;
  return 0;
}

// Ends the session at the driver; the local record remains for the caller to delete. On a dropped
// connection there is nothing to send and the result is 0.
int kdb_detach_session(_kdb_session* session) {
  _kdb_server* server = session->server;
  if (server->dropped) return 0;
  kdb_trace("-> DET_SESSION t_id %d s_id %d server %p\n", session->trans->id, session->id,
            static_cast<void*>(server));
  DbsRequest* r = kdb_request_block();
  r->type = DET_SESSION;
  r->session = session;
  if (kdb_request(server) != 0) return -1;
  klat_sess_kdb_stop(session->trans->id, static_cast<uint32_t>(server->host_id), server->pid, session->id);
  kdb_trace("<- DET_SESSION s_id %d ok on server %p\n", session->id, static_cast<void*>(server));
  return 0;
}

// Gives a session its owner records and a running number. It is not yet attached or part of any
// list; that and the later delete are up to the caller.
_kdb_session* kdb_new_session(kdb_trans* trans, _kdb_server* server) {
  auto* s = new (std::nothrow) _kdb_session{};
  if (!s) {
    kdb_errno = KDB_E_MEMORY;
    return nullptr;
  }
  s->trans = trans;
  s->server = server;
  s->number = ++kdb_state().session_counter;
  return s;
}

// Data and length serve for input and output. If the driver answers, they are redirected to the
// answer in the request block, which the caller should copy before another request; without an
// answer they stay as they were.
int kdb_do_exec_server(_kdb_server* server, int code, const char** data, int* length) {
  kdb_trace("-> EXE_SYSTEM on server %p code %d msglen %d (%.*s)\n", static_cast<void*>(server), code, *length,
            *length, *data ? *data : "");
  DbsRequest* r = kdb_request_block();
  r->type = EXE_SYSTEM;
  r->code = code;
  r->data = reinterpret_cast<const unsigned char*>(*data);
  r->length = *length;
  if (kdb_request(server) != 0) {
    kdb_trace("<- EXE_SYSTEM error %d\n", kdb_errno);
    return -1;
  }
  if (r->answer_length != 0) {
    *data = reinterpret_cast<const char*>(r->answer);
    *length = r->answer_length;
    kdb_trace("<- EXE_SYSTEM answer len %d (%.*s)\n", *length, *length, *data);
  }
  return 0;
}

int kdb_get_nr_drivers() {
  int n = 0;
  for (_kdb_server* s = kdb_state().servers; s; s = s->next) ++n;
  return n;
}

// Servers count from 1 in list order. Codes 103 and 104 are answered from the local spec, others
// by the driver. The server number is tested before the buffer, so a null buffer can serve to ask
// whether a server exists.
int kdb_get_db_system_info(int n, int code, char* buffer, int size) {
  _kdb_server* server = kdb_state().servers;
  for (int i = 1; server && i < n; ++i) server = server->next;
  if (n < 1 || !server) {
    kdb_errno = KDB_E_NO_SERVER;
    return -1;
  }
  if (!buffer || size < 1) return 0;
  const kdb_spec* spec = server->current;
  std::string text;
  if (code == 103) {
    text = spec->name;
  } else if (code == 104) {
    text = spec->args ? spec->args : "";
    for (char& c : text) {
      // The arguments are kept apart by the byte 1; commas make them readable.
      if (c == 1) c = ',';
    }
  } else {
    // The code travels as four bytes, high byte first: 258 becomes 0, 0, 1, 2.
    unsigned char bytes[4] = {static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
                              static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    const char* data = reinterpret_cast<const char*>(bytes);
    int length = 4;
    if (kdb_do_exec_server(server, 9, &data, &length) != 0) return -1;
    // Copied at once, with an explicit length, since the answer lies in the request block and need
    // not end in a NUL.
    text.assign(data, static_cast<size_t>(length));
  }
  // The copy always leaves room for its NUL.
  const size_t copied = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return 0;
}

// ---- Housekeeping --------------------------------------------------------------

void kdb_dump_tree(const char* caption) {
  std::fprintf(stderr, "***************** %s %d **************\n", caption, 0);
  for (_kdb_server* s = kdb_state().servers; s; s = s->next) {
    std::fprintf(stderr, "--- server %p, type %d, sessions %d ---\n", static_cast<void*>(s),
                 s->current ? s->current->type : 0, s->used_sessions);
    // Prints one line per session with the transaction id and the tables with their companies,
    // such as {[3] abc(000,812) }.
    for (_kdb_session* session = s->sessions; session; session = session->next_on_server) {
      std::fprintf(stderr, "{[%d] ", session->trans->id);
      for (kdb_table_entry* e = session->tables; e; e = e->next) {
        std::fprintf(stderr, "%s(", e->table);
        for (int i = 0; i < e->ncompnrs; ++i) std::fprintf(stderr, "%03d%s", e->compnrs[i], i + 1 < e->ncompnrs ? "," : "");
        std::fprintf(stderr, ") ");
      }
      std::fprintf(stderr, "}\n");
    }
  }
  std::fprintf(stderr, "*******************************************\n");
}

// One housekeeping pass. Idle time is counted in passes, not in seconds, so the effect of the
// limits depends on how often this is called. Ending a session can leave its server empty, and
// that server's idle count then starts in the same pass.
int kdb_schedule() {
  KdbState& st = kdb_state();
  if (kdb_trace_tree()) kdb_dump_tree("before schedule");
  int rc = 0;
  // The link moves on when a server is kept. When one is removed, the same link already leads to
  // the next server. The session loop below works in the same way.
  for (_kdb_server** link = &st.servers; *link;) {
    _kdb_server* server = *link;
    for (_kdb_session** sp = &server->sessions; *sp;) {
      _kdb_session* session = *sp;
      bool busy = false;
      // A session holding changes of its transaction stays: parked sets
      // with buffered updates, tables written or locked since the last
      // commit (the driver keeps those changes in the session), or
      // delayed-lock images of the transaction.
      for (kdb_table_entry* e = session->tables; e; e = e->next) {
        if (e->open_cursors > 0 || e->parked || (e->row_flags & (KDB_ENTRY_MODIFIED | KDB_ENTRY_LOCKED)) ||
            (e->dlock && !e->dlock->released && e->dlock->count > 0))
          busy = true;
      }
      // So does a session whose transaction has SQL statements.
      if (st.sql_session_used && session->trans && st.sql_session_used(static_cast<unsigned long>(session->trans->id)))
        busy = true;
      if (busy) {
        // Any sign of use starts the count again, so a session must be unused for consecutive
        // passes before it ends.
        session->idle = 0;
        sp = &session->next_on_server;
        continue;
      }
      // With a limit of 3 the session survives the first and second idle pass and ends in the
      // third.
      if (++session->idle < server->session_idle_limit) {
        sp = &session->next_on_server;
        continue;
      }
      *sp = session->next_on_server;
      // The session has just left the server's list and must leave the transaction's as well
      // before it is deleted, or that list would lead to freed memory.
      if (!unlink_session(&session->trans->sessions, session, &_kdb_session::next_in_trans)) {
        log_mesg(kKdbSource, __LINE__, "Remove session", 0, "Warning: Session not in trans's list");
        kdb_errno = KDB_E_ILLEGAL_STATE;
        return -1;
      }
      if (kdb_end_session(session) != 0) rc = -1;
    }
    if (server->sessions) {
      server->idle = 0;
      link = &server->next;
      continue;
    }
    // Counts passes without sessions in the way described for sessions, but against the limit set
    // at logon.
    if (++server->idle < st.server_idle_limit) {
      link = &server->next;
      continue;
    }
    *link = server->next;
    // The record is already out of the list and is deleted even if the driver could not be told;
    // the failure shows in the result.
    if (kdb_detach_server(server) != 0) rc = -1;
    delete server;
  }
  if (kdb_trace_tree()) kdb_dump_tree("after schedule");
  return rc;
}

// Throws the client's state away without the detach requests that kdb_logoff sends; the
// connections are simply closed.
void kdb_forget() {
  KdbState& s = kdb_state();
  while (kdb_trans* t = s.transactions) {
    s.transactions = t->next;
    while (_kdb_session* session = t->sessions) {
      t->sessions = session->next_in_trans;
      // The server's own list still points to the session after this. The loop below must
      // therefore not walk that list, and kdb_drop_link does not.
      delete session;
    }
    free_trans(t);
  }
  while (_kdb_server* server = s.servers) {
    s.servers = server->next;
    kdb_drop_link(server, "forget");
    delete server;
  }
  // Puts every field back to its initial value, the logon mark and the registered callbacks
  // included, so handlers have to be set again before the next logon.
  s = KdbState{};
  KDB_DEBUG = 0;
  // The caches kept elsewhere are emptied too, so that nothing from the old state is found after a
  // new logon.
  kdb_tabledef_forget();
  dbc_forget_resources();
  kdb_forget_roles();
  kdb_klat_forget();
}
