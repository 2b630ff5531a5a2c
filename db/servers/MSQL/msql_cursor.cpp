// Statement handles of the SQL Server layer's cursors: the session's break
// list (doubly linked, head the most recently broken) and free list (a
// stack of recycled handles), taking a handle for a cursor and closing or
// recycling one.
#include "db/servers/MSQL/msql_cursor.h"

#include <new>

#include "db/lib/dbs/dbs.h"
#include "db/lib/qdb/qdb_hooks.h"
#include "db/servers/MSQL/msql_setup.h"

using namespace msqlodbc;

namespace {

// Hands ODBC statement handles to cursors and takes them back, keeping spare ones in two lists
// held by the session. Breaking a cursor parks its handle on the break list with the owner still
// linked, while closing strips the handle's bindings and stacks it, ownerless, on the free list,
// or frees it. open_msql_cursor draws on both lists before it allocates, and may take a parked
// handle away from its owner. A handle is on at most one list at a time, and its state bits must
// agree with the links and the session's counters.
constexpr const char* kFile = "msql_cursor.cpp";

unsigned long addr(const void* p) { return reinterpret_cast<unsigned long>(p); }

// Returns -1 so that a caller can raise the exception and fail in one statement; `what` names the
// place, since __LINE__ here is the same for every caller.
int internal(const char* what) {
  drvhook::set_errno(215);
  dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, what);
  return -1;
}

MsqlSession* session_of(const QdbCursor* c) { return static_cast<MsqlSession*>(c->session->dbms_private); }

// A null cursor counts as not locking, which covers handles that have no owner.
bool locks(const QdbCursor* c) { return c && (c->dbms_options & MSQL_LOCK_FLAG) != 0; }

void flush_if_dbms_error() {
  // msql_map_error builds codes from 1000 up out of native errors it has no code for, so native
  // 102 becomes 1102; lower codes are left pending for the caller.
  if (drvhook::get_errno() >= 1000) drvhook::flush_message(kFile, __LINE__);
}

// The owner loses the handle and prepares again at its next execute.
void detach_owner(msql_cursor* h) {
  if (QdbCursor* o = h->owner) {
    o->state |= QDB_CS_DETACHED;
    o->dbms_cursor = nullptr;
    o->bind_position = 0;
  }
  h->owner = nullptr;
}

int set_options(MsqlSession* s, msql_cursor* h, QdbCursor* c) {
  // reset_hstmt_options below is given the address of this counter, so the record has to outlive
  // the statement's use of it.
  h->fetched = static_cast<SQLULEN>(c->rows_in_buffer);
  h->timeout = 0;  // the options take the query timeout off
  // an earlier owner's array insert leaves its set size and its counter
  // (in that owner's pool) on the handle
  if (set_param_set(s, h, 1, nullptr) != 0) return -1;
  return reset_hstmt_options(msql_server_info()->env, &s->conn, h->hstmt, &h->fetched, c->array_size,
                             (c->plan & QDB_PLAN_ARRAY_FETCH) != 0);
}

// Forgets a handle whose statement could not be set up.
void drop(msql_cursor* h) {
  // The statement goes before the record. No list is touched, so the handle must already be off
  // both.
  if (h->hstmt) msql_free_stmt_quiet(h->hstmt, SQL_DROP);
  delete h;
}

}  // namespace

int set_param_set(MsqlSession* s, msql_cursor* h, SQLULEN rows, SQLULEN* processed, SQLUSMALLINT* status) {
  // The cached values stand for what the handle holds, so a change made past this function would
  // make the shortcut wrong.
  if (h->param_rows == rows && h->processed == processed && h->status == status) return 0;
  if (msql_set_param_set(msql_server_info()->env, &s->conn, h->hstmt, rows, processed, status) != 0) {
    // not known what the handle holds now: set them all again next time
    h->param_rows = 0;
    h->processed = nullptr;
    h->status = nullptr;
    return -1;
  }
  h->param_rows = rows;
  h->processed = processed;
  h->status = status;
  return 0;
}

int put_cursor_in_break_list(MsqlSession* s, msql_cursor* h) {
  if (!h || (h->state & (MSQLC_BREAK_LIST | MSQLC_FREE_LIST))) return internal("break_cursors");
  // With A, B and C broken in that order, the head is C and the tail is A, so A is the first to be
  // taken over.
  h->newer = nullptr;
  h->older = s->break_head;
  if (s->break_head)
    s->break_head->newer = h;
  else
    s->break_tail = h;
  s->break_head = h;
  h->state |= MSQLC_BREAK_LIST;
  ++s->break_count;
  drvhook::debug("\nCursor %#lx put in break list [%d].", addr(h), s->break_count);
  return 0;
}

int remove_cursor_from_break_list(MsqlSession* s, msql_cursor* h) {
  if (!h || !(h->state & MSQLC_BREAK_LIST)) return internal("break_cursors");
  // A missing neighbour means the handle is at that end, so the session's head or tail moves
  // instead; for a sole handle both become null.
  if (h->newer)
    h->newer->older = h->older;
  else
    s->break_head = h->older;
  if (h->older)
    h->older->newer = h->newer;
  else
    s->break_tail = h->newer;
  h->newer = h->older = nullptr;
  h->state &= ~MSQLC_BREAK_LIST;
  --s->break_count;
  drvhook::debug("\nCursor %#lx removed from break list [%d].", addr(h), s->break_count);
  return 0;
}

int put_cursor_in_free_list(MsqlSession* s, msql_cursor* h) {
  if (!h || (h->state & (MSQLC_BREAK_LIST | MSQLC_FREE_LIST))) return internal("free_cursors");
  h->next_free = s->free_head;
  s->free_head = h;
  h->state |= MSQLC_FREE_LIST;
  ++s->free_count;
  drvhook::debug("\nCursor %#lx put in free list [%d].", addr(h), s->free_count);
  return 0;
}

int remove_cursor_from_free_list(MsqlSession* s, msql_cursor* h) {
  if (!h || !(h->state & MSQLC_FREE_LIST)) return internal("free_cursors");
  // `link` is the address of the pointer that leads to the handle, so the head needs no case of
  // its own. Taking B from A, B, C stops at A's next_free and stores C there.
  msql_cursor** link = &s->free_head;
  while (*link && *link != h) link = &(*link)->next_free;
  // The flag was on but this session's list doesn't hold the handle; nothing has been changed yet.
  if (!*link) return internal("free_cursors");
  *link = h->next_free;
  h->next_free = nullptr;
  h->state &= ~MSQLC_FREE_LIST;
  --s->free_count;
  drvhook::debug("\nCursor %#lx removed from free list [%d].", addr(h), s->free_count);
  return 0;
}

// Sets only the handle's link to the cursor; the cursor's dbms_cursor is left to the caller. No
// statement text is prepared here either.
msql_cursor* open_msql_cursor(MsqlSession* s, QdbCursor* c) {
  drvhook::debug("\nopen_msql_cursor: %#lx", addr(c));
  MsqlEnv* env = msql_server_info()->env;
  if (s->free_head && !locks(c)) {
    msql_cursor* h = s->free_head;
    if (remove_cursor_from_free_list(s, h) != 0) return nullptr;
    if (set_options(s, h, c) != 0) {
      drop(h);
      drvhook::debug("\n reset_hstmt_options FAILED*** after remove_cursor_from_free_list");
      return nullptr;
    }
    h->owner = c;
    return h;
  }
  // With msql_retained_cursors at 2, a third waiting handle makes the oldest available, while two
  // are left alone and a new one is allocated.
  if (s->break_count > msql_settings().msql_retained_cursors && s->break_tail) {
    msql_cursor* h = s->break_tail;
    if (remove_cursor_from_break_list(s, h) != 0) return nullptr;
    if (locks(h->owner) == locks(c)) {
      // Must precede the new owner's assignment, because it marks whichever cursor the handle
      // points to at that moment.
      detach_owner(h);
      h->owner = c;
      // The parameters and columns are still bound for the former owner, so both sets are cleared
      // before the new cursor binds its own.
      if (msql_free_stmt(env, &s->conn, h->hstmt, SQL_RESET_PARAMS) != 0 ||
          msql_free_stmt(env, &s->conn, h->hstmt, SQL_UNBIND) != 0) {
        flush_if_dbms_error();
        drop(h);
        return nullptr;
      }
      if (set_options(s, h, c) != 0) {
        drvhook::debug("\n reset_hstmt_options FAILED***");
        flush_if_dbms_error();
        drop(h);
        return nullptr;
      }
      return h;
    }
    // The lock flags differ, so the handle can't pass to this cursor. It is closed to shrink the
    // break list, and a new one is allocated below.
    if (close_msql_cursor(h, s, false) != 0) return nullptr;
  }
  drvhook::debug("\ngoing to allocate and open.");
  auto* h = new (std::nothrow) msql_cursor;
  if (!h) {
    drvhook::set_errno(501);
    return nullptr;
  }
  if (msql_alloc_stmt(env, &s->conn, &h->hstmt) != 0 ||
      msql_init_stmt_options(env, &s->conn, h->hstmt, &h->fetched, c->array_size,
                             (c->plan & QDB_PLAN_ARRAY_FETCH) != 0) != 0) {
    flush_if_dbms_error();
    drop(h);
    return nullptr;
  }
  h->owner = c;
  return h;
}

int close_msql_cursor(msql_cursor* h, MsqlSession* s, bool from_free_list) {
  drvhook::debug("\nclose_msql_cursor cursor %#lx : ", addr(h));
  if ((h->state & MSQLC_BREAK_LIST) && remove_cursor_from_break_list(s, h) != 0) return -1;
  // Read before detach_owner, which clears the owner and would make every handle look non-locking.
  const bool owner_locks = locks(h->owner);
  detach_owner(h);
  MsqlEnv* env = msql_server_info()->env;
  if (from_free_list) {
    if (h->state & MSQLC_FREE_LIST) drvhook::debug("\nERROR: cursor should already be off free list");
  } else if (!(h->state & MSQLC_FREE_LIST) && !owner_locks && h->hstmt &&
             s->free_count < msql_settings().msql_max_free_cursors) {
    // Resetting the parameter set drops the pointer to the old owner's counter, and set_options
    // then finds 1 and none already in place at the next reuse. If any of the three calls fails,
    // the handle is freed below instead.
    if (msql_free_stmt(env, &s->conn, h->hstmt, SQL_RESET_PARAMS) == 0 &&
        msql_free_stmt(env, &s->conn, h->hstmt, SQL_UNBIND) == 0 && set_param_set(s, h, 1, nullptr) == 0) {
      h->state &= ~MSQLC_RESULT_OPEN;
      return put_cursor_in_free_list(s, h);
    }
    flush_if_dbms_error();
  }
  int result = 0;
  if (h->hstmt) {
    if (msql_free_stmt_handle(env, &s->conn, &h->hstmt) != 0) {
      flush_if_dbms_error();
      result = -1;
    } else {
      drvhook::debug("\n msql_close_native_cursor done ..");
    }
  }
  // the record goes on every path: nothing refers to it any more
  delete h;
  if (result == 0) drvhook::debug("\nclosed and freed.");
  return result;
}

int msql_break_cursor(QdbCursor* c) {
  drvhook::debug("\nmsql_break_cursor %#lx", addr(c));
  if (!(c->state & QDB_CS_OPENED)) {
    drvhook::debug("\nCursor not opened before break.");
    return internal("msql_break_cursor");
  }
  // Without this return a second break would try to park a handle that is already on the break
  // list, which is an internal exception.
  if (c->state & QDB_CS_BROKEN) {
    drvhook::debug("\nCursor already in break status.");
    return 0;
  }
  auto* h = static_cast<msql_cursor*>(c->dbms_cursor);
  if (c->kind == 2 && c->bind_position > 0 && h) {
    // rows waiting for an array insert go before the handle may be given
    // up or taken over; their failure is this break's
    drvhook::debug("\nFlushing %d buffered rows before the break.", c->bind_position);
    if (msql_exec_cursor(c, 0x8, nullptr) != 0) return -1;
  }
  if (c->child && msql_break_cursor(c->child) != 0) return -1;
  if (qdb_break_iter_cursors(c) != 0) return -1;
  MsqlSession* s = session_of(c);
  if (h) {
    if (h->state & MSQLC_RESULT_OPEN) {
      h->state &= ~MSQLC_RESULT_OPEN;
      if (msql_free_stmt(msql_server_info()->env, &s->conn, h->hstmt, SQL_CLOSE) != 0) return -1;
    }
    if (msql_settings().msql_retained_cursors > 0) {
      // The owner link stays, so the cursor keeps its prepared handle until open_msql_cursor takes
      // it over or closes it.
      if (put_cursor_in_break_list(s, h) != 0) return -1;
    } else if (close_msql_cursor(h, s, false) != 0) {
      return -1;
    }
  }
  c->state &= ~(QDB_CS_EXECUTED | QDB_CS_BREAK | QDB_CS_EXHAUSTED);
  // Set last, so a break that failed above leaves the cursor not marked as broken.
  c->state |= QDB_CS_BROKEN;
  return 0;
}

int msql_close_cursor(QdbCursor* c) {
  drvhook::debug("\nmsql_close_cursor id %#lx", addr(c));
  if (!(c->state & QDB_CS_OPENED)) {
    drvhook::debug("\nCursor not opened before close.");
    return internal("msql_close_cursor");
  }
  if (c->child) {
    if (msql_close_cursor(c->child) != 0) return -1;
    // Cleared at once, so that a repeated close after a later failure doesn't reach the child
    // again.
    c->child = nullptr;
  }
  if (qdb_close_iter_cursors(c) != 0) return -1;
  auto* h = static_cast<msql_cursor*>(c->dbms_cursor);
  // detach_owner has already cut the link, and the handle may by now serve another cursor or be
  // gone.
  if ((c->state & QDB_CS_DETACHED) || !h) {
    drvhook::debug("\nCursor is detached; don't close.");
    return 0;
  }
  drvhook::debug("\nClosing msql_cursor %#lx ", addr(h));
  return close_msql_cursor(h, session_of(c), false);
}

int msql_close_free_list(MsqlSession* s) {
  int result = 0;
  while (msql_cursor* h = s->free_head) {
    // A failed removal ends the loop, since the same head would come up again; a failed close is
    // only remembered, and the remaining handles are still closed.
    if (remove_cursor_from_free_list(s, h) != 0) return -1;
    // The true flag keeps close_msql_cursor from stacking the handle again, which would keep this
    // loop from ending.
    if (close_msql_cursor(h, s, true) != 0) result = -1;
  }
  return result;
}
