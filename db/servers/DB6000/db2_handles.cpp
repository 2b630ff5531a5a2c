// Statement handles of a session. A handle whose statement is prepared for
// a live cursor is on the open list; one whose result set was closed (or
// whose cursor ended) is on the break list, keeping its prepared statement
// for its cursor's next execution. At the session's handle limit a handle
// is taken from another cursor, which is then detached and prepares again.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/servers/DB6000/db2_cli_int.h"
#include "db/servers/DB6000/db2_drv_int.h"
#include "general/lib/al_1/mem/al_alloc.h"

using namespace db2cli;

namespace {

// Hands statement handles to cursors and takes them back, within the limits in db2_settings.
// open_db2_cursor reuses a parked handle, breaks the oldest open one or allocates a new one;
// db2_park_handle closes a result set and moves the handle to the tail of the break list, so the
// head is the first to be reused or freed. Both lists run through the same links in db2_cursor,
// and the state bits say which list holds a handle. Owners are reached only through the registered
// callbacks. The two flush functions at the end send buffered rows through a handle that is
// already bound.
constexpr const char* kFile = "db2_handles.cpp";

// Process-wide callbacks into the cursors that own handles. Both pointers are null until
// db2_set_owner_ops runs, so each use tests its pointer first.
Db2OwnerOps g_ops;

unsigned long addr(const void* p) { return reinterpret_cast<unsigned long>(p); }

// Pointers to one list's head, tail and count inside the session, with its membership bit and log
// name. A copy still changes the session itself, so append and remove can take it by value and
// serve both lists.
struct List {
  db2_cursor** head;
  db2_cursor** tail;
  int32_t* count;
  int32_t bit;
  const char* name;
};
List break_list(Db2Session* s) { return {&s->break_head, &s->break_tail, &s->break_count, DB2C_BREAK_LIST, "break"}; }
List open_list(Db2Session* s) { return {&s->open_head, &s->open_tail, &s->open_count, DB2C_OPEN_LIST, "open"}; }

int append(List l, db2_cursor* h) {
  // A handle has one next/prev pair, so it can be on one list at a time. Linking it a second time
  // would overwrite the links of the list it is already on.
  if (!h || (h->state & (DB2C_BREAK_LIST | DB2C_OPEN_LIST))) {
    db2::debug("\nput_cursor_in_%s_list failed [%#lx]", l.name, addr(h));
    return -1;
  }
  h->next = nullptr;
  h->prev = *l.tail;
  if (*l.tail)
    (*l.tail)->next = h;
  else
    *l.head = h;
  *l.tail = h;
  ++*l.count;
  h->state |= l.bit;
  db2::debug("\nL2 Cursor %#lx put in %s list [%d].", addr(h), l.name, *l.count);
  return 0;
}

int remove(List l, db2_cursor* h) {
  // Membership is judged by the state bit alone, without walking the list, so the bit and the
  // links must change together.
  if (!h || !(h->state & l.bit)) {
    db2::debug("\nremove_cursor_from_%s_list failed [%#lx]", l.name, addr(h));
    return -1;
  }
  // A handle without a predecessor must be the head. If it is not, unlinking would replace the
  // head and lose the entries before it, so the call stops with dbs_errno 215 and changes nothing.
  if (!h->prev && *l.head != h) {
    db2::debug("\nList is corrupt: db2_cursor [%d] prev_curs [%d] next_curs [%d]first_curs [%d] last_curs [%d] no of "
               "cursors: %d",
               static_cast<int>(addr(h)), static_cast<int>(addr(h->prev)), static_cast<int>(addr(h->next)),
               static_cast<int>(addr(*l.head)), static_cast<int>(addr(*l.tail)), *l.count);
    db2::set_errno(215);
    dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, "List is corrupt");
    return -1;
  }
  if (h->prev)
    h->prev->next = h->next;
  else
    *l.head = h->next;
  if (h->next)
    h->next->prev = h->prev;
  else
    *l.tail = h->prev;
  h->next = h->prev = nullptr;
  --*l.count;
  h->state &= ~l.bit;
  db2::debug("\nL2 Cursor %#lx removed from %s list [%d].", addr(h), l.name, *l.count);
  return 0;
}

Db2Connection* conn_of(Db2Session* s) { return s ? s->conn : nullptr; }

// The session must have a connection here: the result of conn_of is used without a null test.
int stmt_option(Db2Session* s, db2_cursor* h, SQLUSMALLINT option, SQLULEN value) {
  Db2Env* env = db2_env();
  return db2_set_stmt_option(env ? env->henv : 0, conn_of(s)->hdbc, h->hstmt, option, value);
}

// Frees a handle with its record; its owner, if any, is detached first.
void drop_handle(db2_cursor* h, Db2Session* s) {
  // The owner is told before the record is freed, so that it does not keep a pointer to it. The
  // handle must already be off both lists, because close_db2_cursor does not unlink it.
  if (h->owner && g_ops.detach) g_ops.detach(h->owner);
  h->owner = nullptr;
  close_db2_cursor(h, s);
}

db2_cursor* new_handle(Db2Session* s, int32_t options) {
  // The zeroed memory stands in for the member initialisers of db2_cursor, which do not run here:
  // no list bit, no owner, no links.
  auto* h = static_cast<db2_cursor*>(al_calloc(1, sizeof(db2_cursor)));
  if (!h) {
    db2::set_errno(501);
    return nullptr;
  }
  Db2Env* env = db2_env();
  if (!env || !conn_of(s) ||
      db2_alloc_stmt(env->henv, conn_of(s)->hdbc, &h->hstmt, (options & DB2C_HOLD) != 0) != 0) {
    // A nonzero hstmt means the allocation call was reached, so env and the connection are known
    // to be non-null in this branch.
    if (h->hstmt) {
      SQLHSTMT hs = h->hstmt;
      db2_free_stmt(env->henv, conn_of(s)->hdbc, &hs);
    }
    al_free(h);
    return nullptr;
  }
  return h;
}

}  // namespace

void db2_set_owner_ops(const Db2OwnerOps& ops) { g_ops = ops; }

int put_cursor_in_break_list(Db2Session* s, db2_cursor* h) { return append(break_list(s), h); }
int put_cursor_in_open_list(Db2Session* s, db2_cursor* h) { return append(open_list(s), h); }
int remove_cursor_from_break_list(Db2Session* s, db2_cursor* h) { return remove(break_list(s), h); }
int remove_cursor_from_open_list(Db2Session* s, db2_cursor* h) { return remove(open_list(s), h); }

// Puts the handle where open_db2_cursor looks first. That function tests only the head for
// DB2C_FREE, so a free handle further back does not trigger reuse below the limit.
int put_cursor_in_front_of_break_list(Db2Session* s, db2_cursor* h) {
  if (!h || (h->state & (DB2C_BREAK_LIST | DB2C_OPEN_LIST))) {
    db2::debug("\nput_cursor_in_break_list failed [%#lx]", addr(h));
    return -1;
  }
  h->prev = nullptr;
  h->next = s->break_head;
  if (s->break_head)
    s->break_head->prev = h;
  else
    s->break_tail = h;
  s->break_head = h;
  ++s->break_count;
  h->state |= DB2C_BREAK_LIST;
  db2::debug("\nL2 Cursor %#lx put in front of break list [%d].", addr(h), s->break_count);
  return 0;
}

void close_db2_cursor(db2_cursor* handle, Db2Session* session) {
  db2::debug("\nclose_db2_cursor addr %#lx", addr(handle));
  Db2Env* env = db2_env();
  // With the connection closed or absent only the record is freed and no CLI call is made. A
  // failed free of the statement is logged, and the record goes all the same.
  if (handle->hstmt && env && session && session->conn && session->conn->state != DB2_CONN_CLOSED) {
    SQLHSTMT h = handle->hstmt;
    if (db2_free_stmt(env->henv, session->conn->hdbc, &h) != 0)
      db2::debug("\nFailed to free hstmt %d of cursor %#lx", static_cast<int>(handle->hstmt), addr(handle));
  }
  handle->hstmt = 0;
  al_free(handle);
  db2::debug("\nFreed L2 cursor. ");
}

int db2_close_free_cursors(Db2Session* session) {
  // Each removal moves the head, so the loop reads it afresh until the list is empty.
  while (db2_cursor* h = session->break_head) {
    remove_cursor_from_break_list(session, h);
    drop_handle(h, session);
  }
  // handles of cursors the framework left open go with the session too
  while (db2_cursor* h = session->open_head) {
    remove_cursor_from_open_list(session, h);
    drop_handle(h, session);
  }
  return 0;
}

db2_cursor* open_db2_cursor(Db2Session* s, void* owner, int32_t options, bool array_fetch, int32_t rows_per_fetch) {
  db2_cursor* h = nullptr;
  bool fresh = false;
  // Parked handles count towards the limit too. With max_open_handles 100, 85 open and 15 parked
  // handles reach it, and the next request takes the head of the break list.
  const bool must_take = (s->break_head && (s->break_head->state & DB2C_FREE)) ||
                         s->open_count + s->break_count >= db2_settings.max_open_handles;
  if (must_take) {
    if (s->break_head) {
      h = s->break_head;
      db2::debug("\nStole L2 Cursor [%#lx] from break list", addr(h));
    } else if (s->open_head) {
      db2_cursor* victim = s->open_head;
      db2::debug("\nStole L2 Cursor [%#lx] from open list", addr(victim));
      // Breaking the owner parks its handle on the break list, or frees it
      // when no handle is retained: a freed handle is never touched again.
      const int parked = victim->owner && g_ops.brk ? g_ops.brk(victim->owner) : db2_park_handle(s, victim);
      if (parked < 0) return nullptr;
      // After a result of 0 the victim is on the break list, where the code below expects to find
      // it. After 1 its memory is gone, so h stays null and a new handle is allocated further
      // down.
      h = parked == 0 ? victim : nullptr;
    } else {
      db2::debug("\nFATAL: Reached Max. Open, but cannot find a cursor to break!");
      db2::set_errno(215);
      dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR,
                    "Reached Max. Open, but cannot find a cursor to break");
      return nullptr;
    }
    if (h && array_fetch) {
      // an array fetch sets its row count on the handle: take a new one
      remove_cursor_from_break_list(s, h);
      if (h->state & DB2C_FREE) db2::debug("\nFound a free L2 Cursor [%#lx] to steal", addr(h));
      drop_handle(h, s);
      h = nullptr;
    }
    if (h) {
      bool ok = true;
      // Bindings left by the previous user point to that cursor's buffers, so they are removed
      // before the new owner binds its own.
      if (h->state & DB2C_COLS_BOUND) {
        ok = db2_reset_stmt(db2_env()->henv, conn_of(s)->hdbc, h->hstmt, SQL_UNBIND) == 0;
        if (!ok) db2::debug("\nFATAL: Resetting of output columns failed!");
      }
      if (ok && (h->state & DB2C_PARAMS_BOUND)) {
        ok = db2_reset_stmt(db2_env()->henv, conn_of(s)->hdbc, h->hstmt, SQL_RESET_PARAMS) == 0;
        if (!ok) db2::debug("\nFATAL: Resetting of input parameters failed!");
      }
      h->state &= ~(DB2C_COLS_BOUND | DB2C_PARAMS_BOUND);
      remove_cursor_from_break_list(s, h);
      // Only options that differ from the handle's recorded ones are sent. For example, options
      // 0x280 against recorded bits 0x180 give 0x300: hold and one-row are reset, and the
      // isolation stays as it is.
      const int32_t differs = (options ^ h->state) & (DB2C_REPEATABLE | DB2C_HOLD | DB2C_ONE_ROW);
      if (ok && (differs & DB2C_REPEATABLE)) {
        ok = stmt_option(s, h, SQL_TXN_ISOLATION,
                         (options & DB2C_REPEATABLE) ? SQL_TXN_REPEATABLE_READ : SQL_TXN_READ_UNCOMMITTED) == 0;
        db2::debug("\nHad to reset isolation for L2 Cursor [%#lx]", addr(h));
      }
      if (ok && (differs & DB2C_HOLD)) {
        ok = stmt_option(s, h, SQL_CURSOR_HOLD, (options & DB2C_HOLD) ? 1 : 0) == 0;
        db2::debug("\nHad to reset cursor with hold for L2 Cursor [%#lx]", addr(h));
      }
      if (ok && (differs & DB2C_ONE_ROW)) {
        ok = stmt_option(s, h, SQL_MAX_ROWS,
                         (options & DB2C_ONE_ROW) ? 1 : static_cast<SQLULEN>(db2_settings.max_ret_rows)) == 0;
        h->row_limit = 0;  // MAX_ROWS is the settings' again
        db2::debug("\nHad to reset max_rows for L2 Cursor [%#lx]", addr(h));
      }
      // The handle is already off the break list, so it can be dropped directly; this also
      // detaches a previous owner.
      if (!ok) {
        drop_handle(h, s);
        return nullptr;
      }
      if (h->state & DB2C_FREE) {
        h->state &= ~DB2C_FREE;
        // A free handle has no owner to tell. Otherwise the previous owner is detached below,
        // since its prepared statement is about to be replaced.
        db2::debug("\nFound a free cursor to steal");
      } else if (h->owner && g_ops.detach) {
        g_ops.detach(h->owner);
      }
    }
  }
  if (!h) {
    h = new_handle(s, options);
    if (!h) return nullptr;
    fresh = true;
  }
  h->owner = owner;
  put_cursor_in_open_list(s, h);
  // Records the options now in force on the handle; the comparison at its next reuse relies on
  // these bits.
  h->state = (h->state & ~(DB2C_REPEATABLE | DB2C_HOLD | DB2C_ONE_ROW)) |
             (options & (DB2C_REPEATABLE | DB2C_HOLD | DB2C_ONE_ROW));
  // A new handle needs only the settings that depart from the defaults. Hold is not among them
  // because new_handle passed it to the allocation.
  if (fresh) {
    bool ok = true;
    if (options & DB2C_REPEATABLE) {
      ok = stmt_option(s, h, SQL_STMTTXN_ISOLATION, SQL_TXN_REPEATABLE_READ) == 0;
      db2::debug(" <%s> ", "SQL_TXN_REPEATABLE_READ");
    }
    // One-row wins over the general limit: with max_ret_rows 500 a one-row handle gets 1. With
    // max_ret_rows 0 and no one-row option, MAX_ROWS is not set at all.
    if (ok && db2_settings.max_ret_rows > 0)
      ok = stmt_option(s, h, SQL_MAX_ROWS, (options & DB2C_ONE_ROW) ? 1 : db2_settings.max_ret_rows) == 0;
    else if (ok && (options & DB2C_ONE_ROW))
      ok = stmt_option(s, h, SQL_MAX_ROWS, 1) == 0;
    if (ok && array_fetch && rows_per_fetch > 1)
      ok = stmt_option(s, h, SQL_ROWSET_SIZE, static_cast<SQLULEN>(rows_per_fetch)) == 0;
    if (!ok) {
      remove_cursor_from_open_list(s, h);
      // The owner is cleared without a detach call, as it never received this handle and learns of
      // the failure from the null result.
      h->owner = nullptr;
      close_db2_cursor(h, s);
      return nullptr;
    }
  }
  db2::debug("\n\tdb2_cursor\t= %#lx\n\thstmt\t\t= %#lx\n\t", addr(h), static_cast<unsigned long>(h->hstmt));
  return h;
}

int db2_park_handle(Db2Session* s, db2_cursor* h) {
  // The result set is closed before any list changes, so a failed close leaves the handle on its
  // list with DB2C_RESULT_OPEN still set. On a closed connection only the bit is cleared.
  if (h->state & DB2C_RESULT_OPEN) {
    if (conn_of(s) && conn_of(s)->state != DB2_CONN_CLOSED &&
        db2_close_stmt(db2_env()->henv, conn_of(s)->hdbc, h->hstmt, SQL_CLOSE) != 0) {
      db2::debug("\nBreak cursor failed: dbs_errno %d.", static_cast<int>(db2::get_errno()));
      return -1;
    }
    h->state &= ~DB2C_RESULT_OPEN;
  }
  if ((h->state & DB2C_OPEN_LIST) && remove_cursor_from_open_list(s, h) != 0) {
    db2::debug("\nRemove cursor [%#lx] from open list failed", addr(h));
    return -1;
  }
  if (db2_settings.retained_cursors == 0) {
    drop_handle(h, s);  // the owner is detached: it prepares again
    return 1;
  }
  // Makes room before the handle is added. With 20 retained and 20 parked, the head is freed,
  // leaving 19, and the append below brings the count back to 20.
  if (s->break_count >= db2_settings.retained_cursors) {
    db2_cursor* first = s->break_head;
    db2::debug("\nRetained cursors threshold reached:  free L2 Cursor [%#lx] ", addr(first));
    if (remove_cursor_from_break_list(s, first) != 0) {
      db2::debug("\nFree first cursor from break list [%#lx] failed", addr(first));
      return -1;
    }
    drop_handle(first, s);
  }
  if (put_cursor_in_break_list(s, h) != 0) {
    db2::debug("\nPut cursor [%#lx] in break list failed", addr(h));
    return -1;
  }
  return 0;
}

std::string db2_row_literals(const std::vector<Db2RowValue>& values) {
  std::string row;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) row += ",";
    const Db2RowValue& v = values[i];
    // The null flag is tested first, so the value pointer and length of a null entry are not read.
    row += v.null ? std::string("[NULL]") : db2_value_literal(v.value, v.type, v.length);
  }
  return row;
}

int db2_flush_buffered_inserts(Db2Session* s, db2_cursor* h, int rows, const char* table, const char* sql,
                               const std::function<std::vector<Db2RowValue>(int row)>& row_values, int timeout,
                               int timeout_code) {
  db2::debug("\n>>db2_flush_buffered_inserts ");
  Db2Env* env = db2_env();
  SQLULEN done = 0;
  // The row count has to be on the handle before the execute, which then sends all rows in one
  // call.
  if (db2_param_options(env->henv, conn_of(s)->hdbc, h->hstmt, static_cast<SQLULEN>(rows), &done) != 0) {
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nError during execute insert while setting ParamOption to %d rows.", rows);
    dbms_end_error(kFile, __LINE__);
    return -1;
  }
  db2_execute(env->henv, conn_of(s)->hdbc, h->hstmt, timeout, timeout_code);
  // The outcome is read from dbs_errno, not from the return value. It is kept in a local because
  // the message and dump calls below may change dbs_errno; it is put back before the return.
  int32_t code = db2::get_errno();
  // For SQLCODE -1339, db2_check_result gives 100 only when the failed rows are all duplicate
  // keys. A mix with other failures gives 1339 + 1000 = 2339 and is handled as an error below.
  if (code == 100) {  // duplicates inside the array are skipped
    db2::set_errno(0);
    dbms_end_error(kFile, __LINE__);
    return 0;
  }
  if (code == 0) return 0;
  // Other codes, such as 107 for a deadlock, get no message here, but their rows are still written
  // to the dump.
  if (code == 850 || code >= 1000) {
    dbms_begin_error(kFile, __LINE__, "DB2 Error");
    db2::mesg("\nError during execute insert (%s).", table ? table : "");
    dbms_end_error(kFile, __LINE__);
    db2::debug("\nExecute failed: error %d.", static_cast<int>(code));
  }
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(rows));
  // The rows are turned into text only after a failure, so a successful flush does not pay for it.
  for (int i = 0; i < rows; ++i) texts.push_back(db2_row_literals(row_values(i)));
  dbms_log_exception_rows(sql, texts);
  db2::set_errno(code);
  return -1;
}

int db2_flush_atomic_inserts(Db2Session* s, db2_cursor* h, int rows) {
  constexpr int32_t kBlockRefused = 215;  // never reported: the rows run again alone
  // Unlike the buffered flush, this skips no duplicates, writes no dump and passes no time-out.
  // Whatever code the call left is replaced by the one above.
  if (db2_execute_atomic_array(conn_of(s)->hdbc, h->hstmt, static_cast<SQLULEN>(rows)) == 0) return 0;
  db2::set_errno(kBlockRefused);
  return -1;
}
