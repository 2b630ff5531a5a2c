// Cursors, session tables and the id table: cursors are created on first
// need, handed out by id, parked on the session while their transaction
// runs, kept on their table's free list for reuse and freed with the
// session.
#include <cstring>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Gives each session its own table entry per dictionary and lends out cursors on it by numeric id.
// dbs_get_cursor takes a cursor from the parked list, the free list or new memory, and
// dbs_cursor_prepare opens it and ties it to a transaction. dbs_detach_cursor then parks or frees
// it, depending on the status bits those two left behind. The parked and free lists share one link
// field, so a cursor must leave the first before it joins the second.
const char kFile[] = "dbs_cursor.cpp";
constexpr int kSlots = 128;

// A block's place in the chain gives the upper part of an id, so blocks stay linked once added;
// removing or reordering one would change what the ids behind it mean.
struct IdBlock {
  IdBlock* next;
  void* slot[kSlots];
  uint16_t used;
};
IdBlock* id_blocks = nullptr;

// The member pointer chooses the list: next for the table's cursors, next_free for the free and
// parked lists. False means the cursor was not listed.
bool unlink_cursor(DbsCursor** head, DbsCursor* c, DbsCursor* DbsCursor::*link) {
  for (DbsCursor** at = head; *at; at = &((*at)->*link))
    if (*at == c) {
      *at = c->*link;
      c->*link = nullptr;
      return true;
    }
  return false;
}

DbsCursor* new_cursor(DbsTable* t) {
  dbs_dd* dd = t->dd;
  dbs_index* first = dbs_dict_index_by_number(dd, 1);
  if (!first) {
    log_mesg(kFile, __LINE__, "Index", 0, "Index 1 not found table '%s'.", dd->table_name);
    dbs_errno = DBS_E_BAD_DD;
    return nullptr;
  }
  auto* c = static_cast<DbsCursor*>(al_calloc(1, sizeof(DbsCursor)));
  if (!c) {
    dbs_errno = DBS_E_NOMEM;
    return nullptr;
  }
  c->row = static_cast<unsigned char*>(al_calloc(1, dd->row_length + 1u));
  // The id is taken only once the row exists, so neither failure leaves an id to release. The
  // cursor joins the table's list last, when nothing can fail any more.
  c->id = c->row ? dbs_id_alloc(c) : 0;
  if (!c->row || c->id == 0) {
    al_free(c->row);
    al_free(c);
    dbs_errno = DBS_E_NOMEM;
    return nullptr;
  }
  c->table = t;
  c->index = first;
  c->next = t->cursors;
  t->cursors = c;
  return c;
}

void free_cursor(DbsCursor* c) {
  dbs_row_cache_free(c);
  dbs_id_release(c->id);
  al_free(c->row);
  al_free(c);
}

void unlink_table_from_dd(DbsTable* t) {
  for (DbsTable** at = &t->dd->open_tables; *at; at = &(*at)->next_of_dd)
    if (*at == t) {
      *at = t->next_of_dd;
      return;
    }
}

}  // namespace

// Takes the first free slot in the earliest block with room, so a released id is handed out again.
// Slot 1 of block 1, both counted from 0, gives 128 + 1 + 1 = 130. Zero means no memory.
int32_t dbs_id_alloc(void* owner) {
  IdBlock** at = &id_blocks;
  int32_t base = 0;
  for (; *at; at = &(*at)->next, base += kSlots)
    if ((*at)->used < kSlots) break;
  if (!*at) {
    *at = static_cast<IdBlock*>(al_calloc(1, sizeof(IdBlock)));
    if (!*at) {
      dbs_errno = DBS_E_NOMEM;
      return 0;
    }
  }
  IdBlock* b = *at;
  for (int i = 0; i < kSlots; ++i)
    if (!b->slot[i]) {
      b->slot[i] = owner;
      ++b->used;
      return base + i + 1;
    }
  return 0;
}

// Reverses the numbering: id 130 becomes index 129, block 1, slot 1. The pointer carries no type
// and may belong to a session or a query, so a caller needs a check such as dbs_is_cursor before
// using it as a cursor.
void* dbs_id_to_ptr(int32_t id) {
  if (id < 1) return nullptr;
  const int32_t index = id - 1;
  IdBlock* b = id_blocks;
  for (int32_t k = index / kSlots; b && k > 0; --k) b = b->next;
  return b ? b->slot[index % kSlots] : nullptr;
}

int dbs_id_release(int32_t id) {
  if (id < 1) return 1;
  const int32_t index = id - 1;
  IdBlock* b = id_blocks;
  for (int32_t k = index / kSlots; b && k > 0; --k) b = b->next;
  if (!b) return 1;
  if (b->slot[index % kSlots]) {
    b->slot[index % kSlots] = nullptr;
    --b->used;
  }
  return 0;
}

int dbs_attach_cursor(int32_t* cursor_id, int32_t session_id, const char* table, int company, int mode) {
  dbs_debug_printf("\nIn dbs_attach_cursor ");
  DbsSession* s = dbs_find_session(session_id);
  if (!s) {
    log_mesg(kFile, __LINE__, "Illegal session id", 0, "Illegal session id %d mapped to %p.", session_id,
             static_cast<void*>(nullptr));
    dbs_errno = DBS_E_SESSION;
    return -1;
  }
  DbsCursor* c = dbs_get_cursor(s, table, company, mode);
  if (!c) return -1;
  *cursor_id = c->id;
  dbs_debug_printf("\nCursor attached : cursor_id %d.", c->id);
  return 0;
}

DbsCursor* dbs_get_cursor(DbsSession* s, const char* table, int company, int mode) {
  dbs_debug_printf("\nSearch for '%s%03d'", table, company);
  dbs_dd* dd = dbs_dict_get_dd(s, table, company);
  if (!dd) {
    if (dbs_errno == 0) dbs_errno = DBS_E_NO_DD;
    return nullptr;
  }
  dbs_debug_printf("\nFound '%s' phys_compnr %03d, log_compnr %03d.", dd->dd_key, dd->phys_company, dd->company);
  DbsTable* t = dd->open_tables;
  while (t && t->session != s) t = t->next_of_dd;
  DbsCursor* c = nullptr;
  if (t) {
    // Modes 2 and 3 share one update cursor per table, returned as it stands, without the hook or
    // the order reset below.
    if ((mode == 2 || mode == 3) && t->update_cursor) return t->update_cursor;
    for (DbsCursor** at = &s->parked_cursors; *at; at = &(*at)->next_free)
      if ((*at)->table == t) {
        // A parked cursor is still on t->cursors and still attached, so it leaves just the parked
        // list and skips the attach hook.
        c = *at;
        *at = c->next_free;
        c->next_free = nullptr;
        c->status &= static_cast<uint8_t>(~DBS_CUR_PARKED);
        break;
      }
    if (!c && t->free_cursors) {
      c = t->free_cursors;
      t->free_cursors = c->next_free;
      c->next_free = nullptr;
      c->next = t->cursors;
      t->cursors = c;
      // A reused free cursor may have been left on another order; it starts again on index 1.
      c->index = dbs_dict_index_by_number(dd, 1);
    }
    if (!c) c = new_cursor(t);
  } else {
    t = static_cast<DbsTable*>(al_calloc(1, sizeof(DbsTable)));
    if (!t) {
      dbs_errno = DBS_E_NOMEM;
      return nullptr;
    }
    t->session = s;
    t->dd = dd;
    t->pool = s->pool;
    c = new_cursor(t);
    if (!c) {
      al_free(t);
      return nullptr;
    }
    t->next_of_dd = dd->open_tables;
    dd->open_tables = t;
    DbsTable** at = &s->tables;
    while (*at && std::strncmp((*at)->dd->table_name, dd->table_name, 8) < 0) at = &(*at)->next;
    t->next = *at;
    *at = t;
  }
  if (!c) return nullptr;
  if (!(c->status & DBS_CUR_ATTACHED)) {
    DbsServer* server = dbs_server;
    if (server->slot.attach_cursor_hook && server->slot.attach_cursor_hook(c) < 0) return nullptr;
    c->status |= DBS_CUR_ATTACHED;
  }
  // A parked cursor may still follow another index; mode 2 puts it back on index 1 through the
  // table action, not just in c->index.
  if (mode == 2) {
    int32_t argument = 1;
    if (c->index && c->index->number != 1 &&
        dbs_exec_table_cursor(c, DBS_T_CHANGE_ORDER, &argument) < 0)
      return nullptr;
  }
  if (mode == 2 || mode == 3) t->update_cursor = c;
  return c;
}

// Compares addresses without touching p, so null or another owner's pointer gives false. Cursors
// on a free list do not count.
bool dbs_is_cursor(const void* p) {
  // Ids are shared with sessions and queries: only a cursor of a live table counts.
  for (DbsSession* s = dbs_server ? dbs_server->sessions : nullptr; s && p; s = s->next)
    for (DbsTable* t = s->tables; t; t = t->next)
      for (DbsCursor* x = t->cursors; x; x = x->next)
        if (x == p) return true;
  return false;
}

int dbs_detach_cursor(int32_t id) {
  auto* c = static_cast<DbsCursor*>(dbs_id_to_ptr(id));
  if (!dbs_is_cursor(c)) {
    log_mesg(kFile, __LINE__, "Detach id", 0, "Detach cursor id %d not found.", id);
    return -1;
  }
  dbs_debug_printf("\nIn dbs_detach_cursor id %d, table %s.", id, c->table->dd->table_name);
  // These stay as they are: a cursor that is not attached, one already parked, and the table's
  // update cursor, which remains for the next mode 2 or 3 request.
  if (!(c->status & DBS_CUR_ATTACHED) || (c->status & DBS_CUR_PARKED) || c->table->update_cursor == c) return 0;
  // A cursor used in a transaction keeps its attachment and its place on t->cursors; it is just
  // added to the parked list, where dbs_get_cursor can pick it up.
  if (c->status & DBS_CUR_USED) {
    c->status |= DBS_CUR_PARKED;
    DbsSession* s = c->table->session;
    c->next_free = s->parked_cursors;
    s->parked_cursors = c;
    return 0;
  }
  return detach_cursor(c);
}

int detach_cursor(DbsCursor* c) {
  dbs_debug_printf("\nIn detach_cursor cursor_id %d.", c->id);
  DbsTable* t = c->table;
  // Parked and free lists both link through next_free, so the cursor must leave the first before
  // that field is overwritten below.
  if (c->status & DBS_CUR_PARKED) unlink_cursor(&t->session->parked_cursors, c, &DbsCursor::next_free);
  if (!unlink_cursor(&t->cursors, c, &DbsCursor::next)) return -1;
  c->next_free = t->free_cursors;
  t->free_cursors = c;
  int result = 0;
  if ((c->status & DBS_CUR_ATTACHED) && dbs_server->slot.detach_cursor_hook &&
      dbs_server->slot.detach_cursor_hook(c) < 0)
    result = -1;
  if (t->update_cursor == c) t->update_cursor = nullptr;
  c->status &= static_cast<uint8_t>(~(DBS_CUR_ATTACHED | DBS_CUR_PARKED));
  return result;
}

int dbs_start_transaction(DbsSession* s, int updating) {
  if (!(s->state & DBS_SES_TRANS)) {
    if (dbms_exec_db(s, DBS_D_START) < 0) return -1;
    s->state |= DBS_SES_TRANS;
  }
  if (updating) s->state |= DBS_SES_UPDATES;
  return 0;
}

int dbs_end_transaction(DbsSession* s, int32_t action) {
  if (!(s->state & (DBS_SES_TRANS | DBS_SES_LOCKED))) return 0;
  // The state bits go only after the action succeeded; a failure leaves the session marked as in
  // its transaction.
  if (dbms_exec_db(s, action) < 0) return -1;
  s->state &= ~(DBS_SES_TRANS | DBS_SES_READONLY | DBS_SES_UPDATES | DBS_SES_LOCKED);
  return 0;
}

int dbs_cursor_prepare(DbsCursor* c, int needs_transaction) {
  if (!(c->status & DBS_CUR_OPENED)) {
    if (dbs_server->slot.open_table && dbs_server->slot.open_table(c) < 0) {
      // The failed mark makes dbs_free_session_tables call close_table for this cursor too; a
      // later successful open clears it.
      c->status |= DBS_CUR_OPEN_FAILED;
      return -1;
    }
    c->status = static_cast<uint8_t>((c->status & ~DBS_CUR_OPEN_FAILED) | DBS_CUR_OPENED);
  }
  if (needs_transaction) {
    if (dbs_start_transaction(c->table->session, 0) < 0) return -1;
    // This bit makes dbs_detach_cursor park the cursor instead of detaching it.
    c->status |= DBS_CUR_USED;
  }
  return 0;
}

void dbs_refresh_table(DbsTable* t) {
  dbs_debug_printf("\ndbs_refresh_table %p (%s), s_id %d ", static_cast<void*>(t), t->dd->table_name,
                   t->session->id);
  if (t->dd->refresh_time == 0) {
    dbs_debug_printf("refresh 0");
    return;
  }
  for (DbsCursor* c = t->cursors; c; c = c->next) dbs_row_cache_empty(c);
  // Free cursors keep their row cache for reuse, so a refresh has to empty those as well.
  for (DbsCursor* c = t->free_cursors; c; c = c->next_free) dbs_row_cache_empty(c);
  for (DbsCursor* c = t->session->parked_cursors; c; c = c->next_free)
    if (c->table == t) dbs_row_cache_empty(c);
  dbs_debug_printf("Done.");
}

void dbs_refresh_tables_in_session(const dbs_dd* dd, DbsSession* s) {
  dbs_debug_printf("\ndbs_refresh_tables_in_session ");
  // Matches by name and company, not by address, so a table opened under another dbs_dd of the
  // same name and company is refreshed too.
  for (DbsTable* t = s->tables; t; t = t->next)
    if (std::strncmp(t->dd->table_name, dd->table_name, 8) == 0 && t->dd->company == dd->company) dbs_refresh_table(t);
}

void dbs_refresh_tables_in_server(const dbs_dd* dd) {
  dbs_debug_printf("\ndbs_refresh_tables_in_server ");
  for (DbsSession* s = dbs_server->sessions; s; s = s->next) dbs_refresh_tables_in_session(dd, s);
}

void dbs_mark_table_changed(DbsTable* t) {
  // Bit 1 shows that the table is already listed; linking it a second time would bend next_changed
  // into a loop.
  if (t->state & 1) return;
  t->state |= 1;
  t->changed = 1;
  t->next_changed = t->session->changed_tables;
  t->session->changed_tables = t;
}

void dbs_free_session_tables(DbsSession* s) {
  while (DbsTable* t = s->tables) {
    s->tables = t->next;
    // The table's cached queries go first: they hold cursors of the table
    // (only the query processor makes them).
    const auto close_queries = dbs_query_entries().close_table_queries;
    if (close_queries && close_queries(t) != 0)
      log_mesg(kFile, __LINE__, "Close query", 0, "A cached query of table %s could not be closed.",
               t->dd ? t->dd->table_name : "");
    // Every cursor handed out goes back to the free list (its DBMS hold
    // ends there); then each free cursor closes its table when it was
    // opened or its open failed, and gives its id back.
    while (DbsCursor* c = t->cursors) {
      dbs_debug_printf("\nBefore detach_cursor: %d", c->id);
      if (detach_cursor(c) != 0 && t->cursors == c) {
        // The hook failed after the move, or the cursor was not listed:
        // take it off the list all the same so the session can go.
        t->cursors = c->next;
        c->next_free = t->free_cursors;
        t->free_cursors = c;
      }
    }
    while (DbsCursor* c = t->free_cursors) {
      t->free_cursors = c->next_free;
      dbs_debug_printf("\nBefore close_cursor %d. (status: 0%o)", c->id, c->status);
      if ((c->status & (DBS_CUR_OPENED | DBS_CUR_OPEN_FAILED)) && dbs_server->slot.close_table)
        dbs_server->slot.close_table(c);
      free_cursor(c);
    }
    unlink_table_from_dd(t);
    al_free(t);
  }
  // The parked cursors were freed with their tables above, so both list heads would now point into
  // released memory.
  s->parked_cursors = nullptr;
  s->changed_tables = nullptr;
  dbs_dict_pending_free(s);
}
