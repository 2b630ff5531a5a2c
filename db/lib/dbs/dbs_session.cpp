// Sessions and the session pool: ATT_SESSION creates or reuses a session,
// DET_SESSION gives it back (to the pool, and closes it for good with flag
// 2), EXE_SESSION renames it. Pooled sessions keep their DBMS connection.
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/dbs/dbs_update.h"
#include "db/lib/dbs/dbs_profile.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

const char kFile[] = "dbs_session.cpp";

void free_session(DbsSession* s) {
  dbs_audit_entries_free(s);
  if (s->id > 0) dbs_id_release(s->id);
  al_free(s);
}

// Unlinks a session from a list through the given link; false when absent.
bool unlink_from(DbsSession** head, DbsSession* s, DbsSession* DbsSession::*link) {
  for (DbsSession** at = head; *at; at = &((*at)->*link))
    if (*at == s) {
      *at = s->*link;
      s->*link = nullptr;
      return true;
    }
  return false;
}

// The attached session of a request; null with 505 and a log record when
// the id names none (a pooled session is no longer attached).
DbsSession* attached_session(int32_t id) {
  DbsSession* s = dbs_find_session(id);
  if (!s) {
    log_mesg(kFile, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", id);
    dbs_errno = DBS_E_SESSION;
  }
  return s;
}

}  // namespace

DbsSession* dbs_find_session(int32_t id) {
  if (!dbs_server) return nullptr;
  for (DbsSession* s = dbs_server->sessions; s; s = s->next)
    if (s->id == id) return s;
  return nullptr;
}

int dbs_attach_session(DbsRequest* r) {
  DbsServer* server = dbs_server;
  DbsSession* s = server->free_sessions;
  if (s) {
    server->free_sessions = s->next_free;
    s->next_free = nullptr;
  } else {
    s = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    if (!s) {
      dbs_errno = DBS_E_NOMEM;
      return -1;
    }
    s->server = server;
    s->image_file = -1;
    s->id = dbs_id_alloc(s);
    if (s->id == 0) {
      log_mesg(kFile, __LINE__, "Session ID", 0, "Couldn't get id for session %p.", static_cast<void*>(s));
      al_free(s);
      dbs_errno = DBS_E_NOMEM;
      return -1;
    }
  }
  std::memcpy(s->name, r->session_name, DBS_SESSION_NAME);
  s->name[DBS_SESSION_NAME] = '\0';
  if (server->slot.attach_session_hook && server->slot.attach_session_hook(s) < 0) {
    free_session(s);
    return -1;
  }
  s->state |= DBS_SES_ATTACHED;
  if (!(s->state & DBS_SES_OPEN)) {
    if (server->slot.open_session) {
      const int timer = dbs_measure_begin(nullptr, 0, false);
      const int opened = server->slot.open_session(s);
      dbs_measure_end(timer, 0, false);
      if (opened < 0) {
        free_session(s);
        return -1;
      }
    }
    s->state |= DBS_SES_OPEN;
  }
  s->next = server->sessions;
  server->sessions = s;
  r->session_id = s->id;
  dbs_trace_session_attach(s->id);
  if (server->slot.create_single_row_table && server->slot.create_single_row_table(s) < 0) {
    log_mesg(kFile, __LINE__, "Single row table", 0, "create_single_row_table failed (dbs_errno %d)", dbs_errno);
    dbs_errno = 0;
  }
  if (!server->compnr_env) {
    dbs_errno = DBS_E_NO_COMPNR;
    return -1;
  }
  return 0;
}

int dbs_detach_session(DbsRequest* r) {
  // A session given back already sits in the pool, not in the session list:
  // giving it back again fails with 215; an id that names no session, 505.
  for (DbsSession* p = dbs_server ? dbs_server->free_sessions : nullptr; p; p = p->next_free)
    if (p->id == r->session_id && !dbs_find_session(r->session_id)) {
      dbs_errno = DBS_E_INTERNAL;
      return -1;
    }
  DbsSession* s = attached_session(r->session_id);
  if (!s) return -1;
  dbs_trace_session_detach(s->id);
  if (dbs_session_to_pool(s) != 0) return -1;
  if ((s->state & DBS_SES_OPEN) && r->close_flag == 2) return close_session(s);
  return 0;
}

int dbs_session_to_pool(DbsSession* s) {
  DbsServer* server = s->server;
  if ((s->state & DBS_SES_OPEN) && (s->state & DBS_SES_TRANS)) {
    // The transaction is aborted first.
    if (server->slot.exec_session && server->slot.exec_session(s, 3) < 0) return -1;
    s->state &= ~(DBS_SES_TRANS | DBS_SES_READONLY | DBS_SES_UPDATES | DBS_SES_LOCKED);
  }
  if ((s->state & DBS_SES_ATTACHED) && server->slot.detach_session_hook && server->slot.detach_session_hook(s) < 0)
    return -1;
  s->state &= ~DBS_SES_ATTACHED;
  if (!unlink_from(&server->sessions, s, &DbsSession::next)) return -1;
  s->next_free = server->free_sessions;
  server->free_sessions = s;
  return 0;
}

int close_session(DbsSession* s) {
  DbsServer* server = s->server;
  dbs_debug_printf("\nIn close_session ");
  dbs_update_session_free(s);
  dbs_image_close(s);
  dbs_free_session_tables(s);
  dbs_reference_list_free(s);
  if (server->slot.close_session) {
    const int timer = dbs_measure_begin(nullptr, 0, false);
    const int closed = server->slot.close_session(s);
    dbs_measure_end(timer, 0, false);
    if (closed < 0) return -1;
  }
  if (!unlink_from(&server->free_sessions, s, &DbsSession::next_free)) return -1;
  free_session(s);
  return 0;
}

int dbs_exec_session(DbsRequest* r) {
  DbsSession* s = attached_session(r->session_id);
  if (!s) return -1;
  if (r->code != 2) {
    log_mesg(kFile, __LINE__, "Illegal com_code", 0, "Illegal com_code %d for exec_session id %d.", r->code,
             r->session_id);
    r->length = 0;
    return -1;
  }
  // Rename: at most 15 bytes become the name; the reply carries them.
  if (r->length > DBS_SESSION_NAME) r->length = DBS_SESSION_NAME;
  std::memcpy(s->name, r->data, static_cast<size_t>(r->length));
  s->name[r->length] = '\0';
  dbs_trace_session_rename(s->id);
  return 0;
}

int dbs_audit_entry_add(DbsSession* s, const char* table, int company, int seqnr, int32_t offset) {
  auto* e = static_cast<DbsAuditEntry*>(al_calloc(1, sizeof(DbsAuditEntry)));
  if (!e) {
    dbs_errno = DBS_E_NOMEM;
    return -1;
  }
  std::strncpy(e->table, table, sizeof e->table - 1);
  e->company = static_cast<int16_t>(company);
  e->seqnr = static_cast<int16_t>(seqnr);
  e->offset = offset;
  DbsAuditEntry** at = &s->audited_tables;
  while (*at) at = &(*at)->next;
  *at = e;
  return 0;
}

void dbs_audit_entries_free(DbsSession* s) {
  while (DbsAuditEntry* e = s->audited_tables) {
    s->audited_tables = e->next;
    al_free(e);
  }
}
