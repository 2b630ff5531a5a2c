// Table, row and transaction requests: the executors of EXE_TBL_CNTR,
// EXE_ROW_CNTR and EXE_DB_CNTR, and the wrappers through which every row,
// table and transaction action reaches the DBMS layer (keeping the
// session's transaction bits and the changed-table lists right).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/dbs/dbs_update.h"
#include "db/lib/dbs/dbs_profile.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/num/al_number.h"

namespace {

// Turns requests into cursor or session actions, checks them against the session's transaction
// state and passes them to the driver's slot functions. Table and row requests find their session,
// close its reference list and attach a cursor, then go down through dbms_exec_table or
// dbms_exec_row; transaction requests go through dbms_exec_db. Successful changes mark their
// table, and the commit hook walks the session's changed list to refresh other sessions before
// emptying it. Errors travel in dbs_errno beside a negative result, so it is saved around cleanup
// calls that could overwrite it.
const char kFile[] = "dbs_table.cpp";

// Holds the row a read request answers with. The request's data pointer is left pointing into it
// after the call, so it must outlive the cursor; the next successful read overwrites it.
std::vector<unsigned char>& reply_row() {
  static std::vector<unsigned char> row;
  return row;
}

// Takes every table off the session's changed list.
void clear_changed(DbsSession* s) {
  // The head moves on before next_changed is cleared; the other way round the rest of the list
  // would be lost.
  while (DbsTable* t = s->changed_tables) {
    s->changed_tables = t->next_changed;
    t->next_changed = nullptr;
    t->state &= ~1;
    t->changed = 0;
  }
}

// The lock duration of a transaction that ends: the time since its first
// locked row, logged when it reaches DBSLOG_LOCK_PROF seconds (read once;
// unset: every one).
void log_lock_duration(DbsSession* s, int code) {
  if (!s->lock_stamp_set) return;
  // Cleared before the log mode is tested, so a stamp never carries over into the next transaction
  // when lock logging is off.
  s->lock_stamp_set = 0;
  if (!(dbs_log_mode() & DBS_LOG_LOCKS)) return;
  static const int64_t threshold_ms = [] {
    // Given in seconds and kept in milliseconds: "1.5" becomes 1500. A text that is no number
    // parses as 0 and so logs every duration.
    const char* text = std::getenv("DBSLOG_LOCK_PROF");
    return text ? static_cast<int64_t>(std::llround(std::strtod(text, nullptr) * 1000)) : int64_t{0};
  }();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // lock_stamp must be nanoseconds of the same monotonic clock. The wall clock below serves only
  // the printed time of day, so setting the system time does not distort the duration.
  const int64_t held_ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec - s->lock_stamp;
  if (held_ns / 1000000 < threshold_ms) return;
  const time_t wall = time(nullptr);
  struct tm t;
  localtime_r(&wall, &t);
  dbs_log_printf(DBS_LOG_LOCKS, "%02d:%02d:%02d %s %s:Lock duration %.3f sec:%s\n", t.tm_hour, t.tm_min, t.tm_sec,
                 user_name(), s->name, static_cast<double>(held_ns) / 1e9,
                 code == DBS_D_COMMIT ? "Committed" : "Aborted");
}

// The row actions that change data: dbms_exec_row logs their row beforehand and marks the table
// changed once they succeed.
bool is_write(int code) { return code == 21 || code == 22 || code == 23; }

DbsSession* request_session(int32_t id) {
  DbsSession* s = dbs_find_session(id);
  if (!s) {
    log_mesg(kFile, __LINE__, "Illegal session id", 0, "Illegal session id %d mapped to %p.", id,
             static_cast<void*>(nullptr));
    dbs_errno = DBS_E_SESSION;
  }
  return s;
}

// The cursor of a request; on failure the missing-dictionary list or the
// log names the table, and the driver log's section of the request has its
// entry without a cursor (the general title, and the error).
int attach_for_request(DbsRequest* r, int mode, const char* keyword, int32_t* id, int32_t section, const char* what) {
  if (dbs_attach_cursor(id, r->session_id, r->table, r->compnr, mode) == 0) return 0;
  if (log_level & section) {
    dbs_log_lock(2);
    dbs_log_title(section, nullptr, what, r->session_id);
    dbs_printf("\nError %s.", dbs_error_name(dbs_errno));
    dbs_log_lock(0);
  }
  // A missing dictionary goes to the missing list instead of the log, and a missing table is left
  // to the caller without a message. An attach that failed without setting an error gets
  // DBS_E_BAD_CURSOR, so the caller never sees a failure with dbs_errno 0.
  if (dbs_errno == DBS_E_NO_DD) {
    dbs_missing_add_entry(r->table, r->compnr);
  } else if (dbs_errno == 0) {
    log_mesg(kFile, __LINE__, keyword, 0, "E_KDB_BAD_CURSOR set on %s%03d", r->table, r->compnr);
    dbs_errno = DBS_E_BAD_CURSOR;
  } else if (dbs_errno != DBS_E_NO_TABLE) {
    log_mesg(kFile, __LINE__, "Attach cursor", 0, "Attach cursor for %s%03d failed s_id %d (e=%d)", r->table,
             r->compnr, r->session_id, dbs_errno);
  }
  return -1;
}

// Converts the float columns of a row between the client's format and the
// stored one (format 2).
void convert_floats(const dbs_dd* dd, unsigned char* row, int from, int to) {
  for (const int16_t* list : {dd->float_key_positions, dd->float_positions}) {
    // A position list may be null and ends at the first negative entry.
    for (const int16_t* p = list; p && *p >= 0; ++p) {
      const dbs_column* c = dd->columns + *p;
      const int type = (c->flags & DBS_COL_COMPRESSED) ? c->element_type : c->type;
      const int size = type == DBS_T_FLOAT ? 4 : 8;
      // A column can hold several elements, each converted in place: a 24-byte column of doubles
      // is converted at 0, 8 and 16. The bound keeps a conversion from running past the column's
      // end.
      for (int at = 0; at + size <= c->size; at += size) {
        unsigned char* v = row + c->offset + at;
        if (type == DBS_T_FLOAT)
          al_convert_float(v, from, to);
        else
          al_convert_double(v, from, to);
      }
    }
  }
}

// The reference-counter question of arguments 3 to 8 (odd: a delete, even:
// an update): the row's counter of deleting (updating) references must be
// 0; then, except for 5 and 6, no row may refer to it through a reference
// checked at run time (7 and 8: through any reference).
int reference_counter_question(DbsCursor* c, int32_t argument) {
  dbs_dd* dd = c->table->dd;
  // Expects the key in c->row already, in the stored format; the read replaces the row with the
  // stored one, whose counter is tested below.
  if (dbs_read_row_by_key(c, 13) < 0) return -1;
  const bool deleting = argument % 2 == 1;
  const dbs_column* counter = deleting ? dd->refcntd_column : dd->refcntu_column;
  // Table flag 0x02 counts deleting references, 0x01 updating ones.
  if (!counter || !(dd->ref_mode & (deleting ? 2 : 1))) return 0;
  const unsigned char* p = c->row + counter->offset;
  // The counter is stored with its high byte first, whatever the host's byte order: bytes 0, 0, 1,
  // 2 give 258.
  const int32_t value = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
  if (value == 0) return 0;
  // The setting decides only whether a message is logged; the request fails with DBS_E_REFCOUNT
  // either way.
  if (dbs_server->enable_refmsg)
    log_mesg(kFile, __LINE__, deleting ? "refdel" : "refupd", 0,
             deleting ? "Refcntd = %d for %s ( key `%s` ) => can't delete"
                      : "Refcntu = %d for %s ( key `%s` ) => can't update",
             value, dd->dd_key, dbs_key_text(dd, c->row).c_str());
  dbs_errno = DBS_E_REFCOUNT;
  return -1;
}

// Puts the request's key into the cursor's row, then either reads the row for the reply or answers
// a reference question. The caller attached the cursor and detaches it whatever the result is.
int exec_row_request(int32_t id, DbsRequest* r) {
  auto* c = static_cast<DbsCursor*>(dbs_id_to_ptr(id));
  if (!c) {
    log_mesg(kFile, __LINE__, "Illegal cursor id", 0, "Illegal cursor id %d to ptr %p.", id, static_cast<void*>(c));
    dbs_errno = DBS_E_INTERNAL;
    return -1;
  }
  dbs_dd* dd = c->table->dd;
  // The request's key is laid out for index 1, so the cursor must be in that order before anything
  // is read. DBS_E_NO_TABLE does not stop the request at this point.
  if (!c->index || c->index->number != 1) {
    int32_t one = 1;
    if (dbs_exec_table_cursor(c, DBS_T_CHANGE_ORDER, &one) < 0 && dbs_errno != DBS_E_NO_TABLE) {
      log_mesg(kFile, __LINE__, "ChangeOrder", 0, "ChangeOrder to PrimKey for %s%03d failed (e=%d)", r->table,
               r->compnr, dbs_errno);
      return -1;
    }
  }
  if (dbs_cursor_prepare(c, 1) < 0) return -1;
  int action;
  // Arguments 0 and 1 become the keyed reads 13 and 14. Action 0 stands for the reference
  // questions, which return no row.
  switch (r->argument) {
    case 0: action = 13; break;
    case 1: action = 14; break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: action = 0; break;
    default:
      return dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 2, DBS_ARG_STR, "EXE_ROW_CNTR argument",
                           DBS_ARG_DEC, r->argument);
  }
  const dbs_index* key = dbs_dict_index_by_number(dd, 1);
  // Checked before the key is copied, because dbs_dict_put_key takes the full key from the
  // request's data and a shorter buffer would be read past its end.
  if (r->length < dbs_dict_key_length(key)) {
    log_mesg(kFile, __LINE__, "Exec row", 0, "Key of %d bytes for %s%03d needs %d.", r->length, r->table, r->compnr,
             dbs_dict_key_length(key));
    dbs_errno = DBS_E_BADARG;
    return -1;
  }
  // The buffer can still hold an earlier row of this cursor; only the key may be set when the read
  // starts.
  std::memset(c->row, 0, dd->row_length);
  dbs_dict_put_key(c->row, r->data, key);
  const bool convert = dbs_server->data_format[0] != 2 && dd->float_key_positions;
  // The key arrives in the client's float format and has to match stored values, so it is
  // converted before the read. The reply is converted the other way after it.
  if (convert) convert_floats(dd, c->row, dbs_server->data_format[0], 2);
  if (action == 0) {
    r->length = 0;
    if (reference_counter_question(c, r->argument) < 0) return -1;
    if (r->argument == 5 || r->argument == 6) return 0;
    // The odd and even arguments select the delete and update form: 7 asks with 3 and the last
    // argument true, 4 asks with 4 and false. Arguments 5 and 6 have already returned after the
    // counter test.
    return check_runtime_references(c, c->row, r->argument % 2 == 1 ? 3 : 4, 0, r->argument >= 7);
  }
  if (dbs_read_row_by_key(c, action) < 0) return -1;
  // A row the user may not read is answered with DBS_E_NOT_FOUND, so the reply does not tell that
  // it exists. The test comes before the float conversion and sees the row in stored form.
  if (dbs_check_permission(c, DBS_PERM_READ, c->row) < 0) {
    dbs_errno = DBS_E_NOT_FOUND;
    return -1;
  }
  // The reply shows both reference counters as zero whatever is stored. A dictionary without such
  // a column has a null pointer here.
  for (const dbs_column* counter : {dd->refcntd_column, dd->refcntu_column})
    if (counter) std::memset(c->row + counter->offset, 0, counter->size);
  if (convert) convert_floats(dd, c->row, 2, dbs_server->data_format[0]);
  std::vector<unsigned char>& out = reply_row();
  // Copied out because the caller detaches the cursor before the reply is used, so the request
  // must not point into c->row.
  out.assign(c->row, c->row + dd->row_length);
  r->data = out.data();
  r->length = dd->row_length;
  return 0;
}

}  // namespace

// Adds a 10-byte entry: up to 8 name bytes padded with zeros and without a terminator when full,
// then the company number, high byte first. Company 300 is stored as 1 and 44. Once
// DBS_MISSING_MAX entries are held, further ones are dropped silently.
void dbs_missing_add_entry(const char* table, int company) {
  if (dbs_missing_count >= DBS_MISSING_MAX) return;
  unsigned char* e = dbs_missing_list + 10 * dbs_missing_count;
  for (int i = 0; i < dbs_missing_count; ++i)
    if (std::memcmp(dbs_missing_list + 10 * i, table, strnlen(table, 8)) == 0 &&
        dbs_missing_list[10 * i + 8] == ((company >> 8) & 0xff) && dbs_missing_list[10 * i + 9] == (company & 0xff))
      return;
  std::memset(e, 0, 10);
  std::memcpy(e, table, strnlen(table, 8));
  e[8] = static_cast<unsigned char>((company >> 8) & 0xff);
  e[9] = static_cast<unsigned char>(company & 0xff);
  ++dbs_missing_count;
}

int dbs_exec_table(DbsRequest* r) {
  dbs_errno = 0;
  DbsSession* s = request_session(r->session_id);
  if (!s) return -1;
  if (dbs_reference_closure(s) != 0) return -1;
  // The low byte is the operation and the higher bits are flags about it; the same split holds for
  // row and transaction actions.
  const int code = r->action & 0xff;
  int mode = 1;
  // Argument 1 of create, drop and lock selects attach mode 3 and takes precedence over the
  // updating flag, which would give 2.
  if ((code == DBS_T_CREATE_TABLE || code == DBS_T_DROP_TABLE || code == DBS_T_LOCK_TABLE) && r->argument == 1)
    mode = 3;
  else if (r->action & DBS_A_UPDATING)
    mode = 2;
  int32_t id = 0;
  if (attach_for_request(r, mode, "dbs_exec_table", &id, DBS_LOG_TABLE, dbs_table_action_name(code)) != 0) {
    if (dbs_errno == DBS_E_NO_DD) r->argument = 0;
    return -1;
  }
  // Set only after the attach succeeded and before the action runs, so the session carries this
  // request's value during it.
  s->kept_value = r->kept_value;
  return dbs_exec_table_id(id, r->action, &r->argument);
}

int dbs_exec_table_id(int32_t id, int32_t action, int32_t* argument) {
  dbs_errno = 0;
  auto* c = static_cast<DbsCursor*>(dbs_id_to_ptr(id));
  if (!c) {
    log_mesg(kFile, __LINE__, "Illegal cursor id", 0, "Illegal cursor id %d to ptr %p.", id, static_cast<void*>(c));
    return -1;
  }
  return dbs_exec_table_cursor(c, action, argument);
}

// Runs one table action in a fixed order: permission, read-only and transaction tests, opening the
// table, starting a transaction if needed, the action, and then the session and cursor state that
// follows from it. The argument is changed in place when it carries the permission flag.
int dbs_exec_table_cursor(DbsCursor* c, int32_t action, int32_t* argument) {
  DbsTable* t = c->table;
  DbsSession* s = t->session;
  const int code = action & 0xff;
  // Done ahead of every test, so the shared dictionary entry is invalidated even when the action
  // is refused afterwards.
  if (code == DBS_T_CREATE_INDEX || code == DBS_T_DROP_INDEX || code == DBS_T_CREATE_TABLE || code == DBS_T_DROP_TABLE)
    dbs_shm_dd_invalidate(0, t->dd->table_name);
  // The flag shares the argument with its value and must come off first; otherwise comparisons
  // such as *argument == 1 below would fail and the layer would receive the flag.
  if (*argument & DBS_A_CHECK_PERM) {
    *argument &= ~DBS_A_CHECK_PERM;
    // Other actions pass without a test even when the flag is set, and so does everything at audit
    // level.
    const bool checked = code == DBS_T_CLEAR_TABLE || code == DBS_T_DROP_TABLE || code == DBS_T_LOCK_TABLE ||
                         code == DBS_T_CREATE_TABLE;
    if (checked && !(dbs_level_word() & DBS_LEVEL_AUDIT) && dbs_check_permission(c, code, nullptr) < 0) {
      log_mesg(kFile, __LINE__, "Check perm", 0, "No permission for table");
      return -1;
    }
  }
  // Without the updating flag this form of the lock starts no transaction below and does not mark
  // the session as updating.
  if (code == DBS_T_LOCK_TABLE && *argument == 1) action &= ~DBS_A_UPDATING;
  if ((action & DBS_A_NOT_READONLY) && (s->state & DBS_SES_READONLY)) {
    dbs_errno = DBS_E_READONLY;
    return -1;
  }
  if (s->state & DBS_SES_TRANS) {
    // Besides the actions flagged for it, an active transaction refuses a lock with argument 0,
    // unless the session already holds a lock, and a clear with argument 1.
    if ((action & DBS_A_NOT_IN_TRANS) || (code == DBS_T_LOCK_TABLE && *argument == 0 && !(s->state & DBS_SES_LOCKED)) ||
        (code == DBS_T_CLEAR_TABLE && *argument == 1)) {
      dbs_errno = DBS_E_IN_TRANS;
      return -1;
    }
  }
  // A drop does not try again to open a table whose open failed before; it goes straight to the
  // action.
  const bool skip_open = code == DBS_T_DROP_TABLE && (c->status & DBS_CUR_OPEN_FAILED);
  if (!(c->status & DBS_CUR_OPENED) && !skip_open) {
    // A driver without an open operation has nothing to do here, so the cursor counts as open at
    // once.
    if (!dbs_server->slot.open_table) {
      c->status |= DBS_CUR_OPENED;
    } else if (dbs_server->slot.open_table(c) < 0) {
      c->status |= DBS_CUR_OPEN_FAILED;
      // A failed open ends the action except in three cases: create when the table does not exist,
      // and drop or lock with argument 1 when the dictionary does not match. Create clears the
      // error, the other two keep it.
      bool goes_on = false;
      if (code == DBS_T_CREATE_TABLE && dbs_errno == DBS_E_NO_TABLE) {
        goes_on = true;
        dbs_errno = 0;
      }
      if (code == DBS_T_DROP_TABLE && dbs_errno == DBS_E_BAD_DD) goes_on = true;
      if (code == DBS_T_LOCK_TABLE && *argument == 1 && dbs_errno == DBS_E_BAD_DD) goes_on = true;
      if (!goes_on) return -1;
    } else {
      c->status = static_cast<uint8_t>((c->status & ~DBS_CUR_OPEN_FAILED) | DBS_CUR_OPENED);
      if (code < 1 || code > 9) log_mesg(kFile, __LINE__, "illegal opr", 0, "Illegal table operation %d\n", code);
    }
  }
  // Placed after the open, so the cursor is open even when the order needs no change.
  if (code == DBS_T_CHANGE_ORDER && c->index && c->index->number == *argument) return 0;
  bool started = false;
  // Counting rows also needs a transaction, but only an updating action marks the session as
  // having updates. started records that this call owns the transaction and must end it on
  // failure.
  if (((action & DBS_A_UPDATING) || code == DBS_T_NR_ROWS) && !(s->state & DBS_SES_TRANS)) {
    if (dbms_exec_db(s, DBS_D_START) < 0) return -1;
    s->state |= DBS_SES_TRANS;
    if (action & DBS_A_UPDATING) s->state |= DBS_SES_UPDATES;
    started = true;
  } else if (action & DBS_A_UPDATING) {
    s->state |= DBS_SES_UPDATES;
  }
  // For drop and lock with argument 1 the error of a failed open stays in dbs_errno, where the
  // layer's table operation can still see it.
  if (!(code == DBS_T_DROP_TABLE || (code == DBS_T_LOCK_TABLE && *argument == 1))) dbs_errno = 0;
  c->status |= DBS_CUR_USED;
  int result = dbms_exec_table(c, action, argument);
  if (result >= 0) {
    switch (code) {
      case DBS_T_CHANGE_ORDER: {
        // The cursor's index is switched only after the layer has accepted the order. A number the
        // dictionary does not know turns the result into a failure and leaves the old index in
        // place.
        dbs_index* x = dbs_dict_index_by_number(t->dd, *argument);
        if (!x) {
          log_mesg(kFile, __LINE__, "Index", 0, "Index %d not found table '%s'.", *argument, t->dd->table_name);
          dbs_errno = DBS_E_BAD_DD;
          result = -1;
        } else {
          c->index = x;
        }
        break;
      }
      case DBS_T_CLEAR_TABLE: s->state &= ~DBS_SES_LOCKED; break;
      case DBS_T_DROP_TABLE: c->status &= static_cast<uint8_t>(~DBS_CUR_OPENED); break;
      case DBS_T_LOCK_TABLE: s->state |= DBS_SES_LOCKED; break;
      default: break;
    }
  } else if (code == DBS_T_DROP_TABLE && dbs_errno == DBS_E_NO_TABLE) {
    // The drop still fails when the table is already gone, but the cursor no longer counts as
    // open, so the next action opens it again.
    c->status &= static_cast<uint8_t>(~DBS_CUR_OPENED);
  }
  // A transaction begun here must not outlive its failed action, or the next request would find
  // the session inside one; a transaction that was already active is left to the caller. The
  // action's error is restored because the abort may change dbs_errno.
  if (result < 0 && started) {
    const int32_t kept = dbs_errno;
    if (dbs_server->slot.exec_session) dbs_server->slot.exec_session(s, DBS_D_ABORT);
    s->state &= ~(DBS_SES_TRANS | DBS_SES_READONLY | DBS_SES_UPDATES | DBS_SES_LOCKED);
    dbs_errno = kept;
  }
  return result < 0 ? -1 : 0;
}

int dbs_exec_row_id(int32_t id, int32_t action, unsigned char* row, int length) {
  dbs_errno = 0;
  auto* c = static_cast<DbsCursor*>(dbs_id_to_ptr(id));
  if (!c || !dbs_is_cursor(c)) {
    log_mesg(kFile, __LINE__, "Exec row", 0, "Exec_row cursor id %d not found.", id);
    return -1;
  }
  if (dbs_cursor_prepare(c, 1) < 0) return -1;
  dbs_debug_printf("\nBefore exec_row id: %d status 0%o\n", id, c->status);
  // Bounds both copies by the shorter of the two rows: with length 40 and a row of 100 bytes, 40
  // are exchanged and the other 60 stay as they are in the cursor's row. A null row works on the
  // cursor's row alone.
  const int n = std::min<int>(length, c->table->dd->row_length);
  if (row && n > 0) std::memcpy(c->row, row, static_cast<size_t>(n));
  const int result = dbms_exec_row(c, action, 0);
  // Copied back after a failure too, so the caller gets whatever the cursor's row then holds.
  if (row && n > 0) std::memcpy(row, c->row, static_cast<size_t>(n));
  return result;
}

int dbs_exec_read_eq(DbsRequest* r) {
  dbs_errno = 0;
  if (!request_session(r->session_id)) return -1;
  if (dbs_reference_closure(dbs_find_session(r->session_id)) != 0) return -1;
  int32_t id = 0;
  // the read of arguments 0 and 1, which the reference questions share
  const char* what = dbs_row_action_name(r->argument == 1 ? 14 : 13);
  if (attach_for_request(r, 0, "dbs_exec_read_eq", &id, DBS_LOG_ROW, what) != 0) return -1;
  const int result = exec_row_request(id, r);
  // Detaching may change dbs_errno, so the read's error is put back afterwards. A failed detach
  // takes precedence and fails the request even if the read succeeded.
  const int32_t kept = dbs_errno;
  if (dbs_detach_cursor(id) < 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
    return -1;
  }
  dbs_errno = kept;
  return result;
}

int dbs_exec_db(DbsRequest* r) {
  dbs_errno = 0;
  DbsSession* s = dbs_find_session(r->session_id);
  if (!s) {
    log_mesg(kFile, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", r->session_id);
    dbs_errno = DBS_E_SESSION;
    return -1;
  }
  int32_t action = r->action;
  int code = action & 0xff;
  int result = 0;
  if (action & DBS_A_NOT_IN_TRANS) {
    // A pure question that never reaches the DBMS: DBS_E_IN_TRANS for a transaction with updates,
    // DBS_E_NOT_UPDATED for one without, and success when none is active.
    if (code == DBS_D_NOT_ACTIVE) {
      if (s->state & DBS_SES_UPDATES) dbs_errno = DBS_E_IN_TRANS;
      else if (s->state & DBS_SES_TRANS) dbs_errno = DBS_E_NOT_UPDATED;
      return dbs_errno ? -1 : 0;
    }
    if (s->state & DBS_SES_TRANS) {
      dbs_errno = DBS_E_IN_TRANS;
      return -1;
    }
  }
  // The commit or abort that follows a table action of a table with audit
  // servers runs whether or not a transaction is active: an audit server
  // writes the table action it holds as a transaction of its own, or drops
  // it when the table action failed.
  const bool table_action_end = code == DBS_D_AUDIT_COMMIT || code == DBS_D_AUDIT_ABORT;
  // Becomes an ordinary abort with its flag bits kept; table_action_end is taken beforehand
  // because the code no longer shows the origin.
  if (code == DBS_D_AUDIT_ABORT) {
    action = (action & ~0xff) | DBS_D_ABORT;
    code = DBS_D_ABORT;
  }
  if (code == DBS_D_READONLY) {
    result = dbms_exec_db(s, action);
    // The updates bit is set as well, so a DBS_D_NOT_ACTIVE question answers DBS_E_IN_TRANS during
    // a read-only transaction.
    if (result >= 0) s->state |= DBS_SES_TRANS | DBS_SES_READONLY | DBS_SES_UPDATES;
  } else if (code == DBS_D_COMMIT || code == DBS_D_ABORT || code == DBS_D_AUDIT_COMMIT) {
    if (code == DBS_D_AUDIT_COMMIT) action = (action & ~0xff) | DBS_D_COMMIT;
    // A commit or abort with neither a transaction nor a lock succeeds without a DBMS call.
    if (table_action_end || (s->state & (DBS_SES_TRANS | DBS_SES_LOCKED))) {
      // The audit information reaches the layer through the session, and what the layer leaves
      // there goes back in the reply, after a failure as well.
      std::memcpy(s->audit_info, r->audit_info, sizeof s->audit_info);
      result = dbms_exec_db(s, action);
      std::memcpy(r->audit_info, s->audit_info, sizeof s->audit_info);
      // The bits are cleared whatever the result, so the session counts as outside a transaction
      // from here on. Cursors kept for the transaction are then detached and the used marks
      // removed from active and free ones, which are linked through different fields.
      s->state &= ~(DBS_SES_TRANS | DBS_SES_READONLY | DBS_SES_UPDATES | DBS_SES_LOCKED);
      while (DbsCursor* c = s->parked_cursors) detach_cursor(c);
      for (DbsTable* t = s->tables; t; t = t->next) {
        if (t->update_cursor) detach_cursor(t->update_cursor);
        for (DbsCursor* c = t->cursors; c; c = c->next) c->status &= static_cast<uint8_t>(~DBS_CUR_USED);
        for (DbsCursor* c = t->free_cursors; c; c = c->next_free) c->status &= static_cast<uint8_t>(~DBS_CUR_USED);
      }
    }
  } else {
    result = dbms_exec_db(s, action);
  }
  return result < 0 ? -1 : 0;
}

namespace {

// Reads that position by a key value: greater, greater-equal, equal, less,
// less-equal (each also with its '*' form).
bool keyed_read(int code) { return (code >= 9 && code <= 14) || (code >= 17 && code <= 20); }

}  // namespace

// Runs before the action, so it shows the input: the key for reads that position by value, the row
// for writes. Bits of the action can ask for either as well.
void dbs_log_row_request(const DbsCursor* c, int32_t action, const unsigned char* row) {
  if (!(log_level & DBS_LOG_ROW)) return;
  const int code = action & 0xff;
  dbs_log_lock(2);
  dbs_log_row_title(c, action);
  if (((action & 0x200) || keyed_read(code)) && c->index) dbs_log_key(c->index, c->index->idxopt, row);
  if ((action & 0xe0000) || is_write(code)) dbs_log_row("Row : ", c->table->dd, row);
  dbs_log_lock(0);
}

int dbms_exec_row(DbsCursor* c, int32_t action, int32_t argument) {
  dbs_errno = 0;
  dbs_debug_printf("\ndbms_exec_row : cursor %p", static_cast<void*>(c));
  dbs_log_row_request(c, action, c->row);
  if (!dbs_server->slot.exec_row) return 0;
  // A read of a table with a refresh time may be answered by the cursor's
  // row cache.
  const bool cached = (action & 0x100) && c->table->dd->refresh_time != 0 && dbs_row_cache_create(c) == 0;
  if (cached && dbs_row_cache_check(c, action)) {
    const int timer = dbs_measure_begin(c, action & 0xff, true);
    dbs_row_cache_answer(c);
    dbs_log_printf(DBS_LOG_DEBUG, "\nCopied from cache.");
    if (dbs_errno == 0) dbs_log_row("From cache: ", c->table->dd, c->row);
    if (timer >= 0) dbs_profile_value(1, timer);
    dbs_measure_end(timer, 9, true);
    // A remembered answer may be a failed read, whose error then comes back in dbs_errno.
    return dbs_errno ? -1 : 0;
  }
  // Drops an error left by setting up or checking the cache, so that only the layer's own counts.
  dbs_errno = 0;
  const int timer = dbs_measure_begin(c, action & 0xff, true);
  const int result = dbs_server->slot.exec_row(c, action, argument);
  dbs_measure_end(timer, 12, true);
  // Must come before the store: a failure kept with error 0 would look like a successful read when
  // answered from the cache.
  if (result < 0 && dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
  if (cached) {
    dbs_row_cache_store(c, action, result < 0 ? dbs_errno : 0);
    // Counted from the time of the read: stored at 1000 with a refresh time of 30, the entry
    // expires at 1030. Failed reads get the same lifetime.
    c->cache_expiry = al_time(nullptr) + c->table->dd->refresh_time;
  }
  if (result < 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
    if (is_write(action & 0xff)) dbs_log_printf(DBS_LOG_ROW, "\nError %s.", dbs_error_name(dbs_errno));
    return -1;
  }
  if (!is_write(action & 0xff)) dbs_log_row("Output row: ", c->table->dd, c->row);
  if (is_write(action & 0xff)) {
    // The session's own view is refreshed at once; other sessions follow only when the transaction
    // commits.
    dbs_mark_table_changed(c->table);
    dbs_refresh_tables_in_session(c->table->dd, c->table->session);
  }
  return result;
}

int dbms_exec_table(DbsCursor* c, int32_t action, int32_t* argument) {
  dbs_debug_printf("\ndbms_exec_table : cursor %p", static_cast<void*>(c));
  dbs_log_table_title(c, action, argument ? *argument : 0);
  if (!dbs_server->slot.exec_table) return 0;
  const int timer = dbs_measure_begin(c, action & 0xff, false);
  const int result = dbs_server->slot.exec_table(c, action, argument);
  dbs_measure_end(timer, 13, false);
  if (result < 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
    dbs_log_printf(DBS_LOG_TABLE, "\nError %s.", dbs_error_name(dbs_errno));
    return -1;
  }
  // Follow-up work for succeeded actions only. A new order makes the cached rows useless. Clear
  // and lock also mark the table changed, which lets the commit refresh it in other sessions.
  switch (action & 0xff) {
    case DBS_T_CHANGE_ORDER: dbs_row_cache_empty(c); break;
    case DBS_T_CREATE_TABLE:
    case DBS_T_DROP_TABLE:
    case DBS_T_CLR_REF_CNT: dbs_refresh_tables_in_session(c->table->dd, c->table->session); break;
    case DBS_T_CLEAR_TABLE:
      dbs_refresh_tables_in_session(c->table->dd, c->table->session);
      dbs_mark_table_changed(c->table);
      break;
    case DBS_T_LOCK_TABLE: dbs_mark_table_changed(c->table); break;
    default: break;
  }
  return result;
}

int dbms_exec_db(DbsSession* s, int32_t action) {
  dbs_log_db_title(s, action);
  if (!dbs_server->slot.exec_session) return 0;
  // Only commit and abort have a trace event; with 0 all three trace calls are skipped.
  const int event = (action & 0xff) == DBS_D_COMMIT ? 5 : (action & 0xff) == DBS_D_ABORT ? 6 : 0;
  if (event == 5) dbs_trace_commit(s->id);
  if (event == 6) dbs_trace_abort(s->id);
  const int timer = dbs_measure_begin(nullptr, action & 0xff, false);
  const int result = dbs_server->slot.exec_session(s, action);
  dbs_measure_end(timer, 14, false);
  if (event) dbs_trace_trans_done(event, result >= 0);
  // Returning here keeps the lock log and the commit and rollback hooks for actions the DBMS has
  // accepted.
  if (result < 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
    dbs_log_printf(DBS_LOG_DB, "\nError %s.", dbs_error_name(dbs_errno));
    return -1;
  }
  const int code = action & 0xff;
  if (code == DBS_D_COMMIT || code == DBS_D_ABORT) log_lock_duration(s, code);
  if (code == DBS_D_COMMIT) Dbs_on_transaction_commit(s);
  if (code == DBS_D_ABORT) Dbs_on_transaction_rollback(s);
  // The layer had the transaction's row images; the next one starts empty.
  if ((code == DBS_D_COMMIT || code == DBS_D_ABORT) && dbs_image_reset(s) < 0) return -1;
  return result;
}

int Dbs_on_transaction_commit(DbsSession* s) {
  dbs_debug_printf("\nDbs_on_transaction_commit s_id %d ", s->id);
  if (s->changed_tables) dbs_debug_printf("\nRefresh other sessions.");
  for (DbsTable* t = s->changed_tables; t; t = t->next_changed)
    for (DbsSession* other = dbs_server->sessions; other; other = other->next)
      if (other != s) dbs_refresh_tables_in_session(t->dd, other);
  // Every table of this session is refreshed, not just the changed ones. The changed list may be
  // emptied only after the loop above has used it.
  for (DbsTable* t = s->tables; t; t = t->next) dbs_refresh_table(t);
  clear_changed(s);
  dbs_update_discard(s);
  dbs_debug_printf("done.");
  return 0;
}

// Leaves other sessions alone, unlike the commit: the undone changes were refreshed in this
// session only.
int Dbs_on_transaction_rollback(DbsSession* s) {
  dbs_debug_printf("\nDbs_on_transaction_rollback s_id %d ", s->id);
  for (DbsTable* t = s->tables; t; t = t->next) dbs_refresh_table(t);
  clear_changed(s);
  dbs_update_discard(s);
  dbs_debug_printf("done.");
  return 0;
}

// The reference closure of a session: every dictionary on its reference
// list must reach the dictionaries it references and that reference it;
// the missing ones go to the missing-dictionary list of the reply.
int dbs_reference_closure(DbsSession* s) {
  auto* list = static_cast<std::vector<dbs_dd*>*>(s->reference_list);
  if (!list || list->empty()) return 0;
  if (dbs_level_word() & DBS_LEVEL_AUDIT) {
    list->clear();
    return 0;
  }
  bool missing = false;
  // Walked by index with the size read anew each time, because the loop appends to the list and
  // growing it would invalidate iterators.
  for (size_t i = 0; i < list->size(); ++i) {
    dbs_dd* dd = (*list)[i];
    if (dbs_dict_resolve_references(s, dd) != 0) return -1;
    // Pass 0 checks the references coming in, pass 1 those going out.
    for (int pass = 0; pass < 2; ++pass) {
      const dbs_ref* links = pass ? dd->refs_out : dd->refs_in;
      const int n = pass ? dd->nrefs_out : dd->nrefs_in;
      for (int k = 0; k < n; ++k) {
        if (dbs_dd* other = links[k].other_dd) {
          // A reached dictionary with references of its own that are not
          // all linked yet is resolved too (the list is walked to its end).
          bool open = false;
          for (int side = 0; side < 2 && !open; ++side) {
            const dbs_ref* o = side ? other->refs_out : other->refs_in;
            for (int x = 0; x < (side ? other->nrefs_out : other->nrefs_in); ++x)
              if (!o[x].other_dd) open = true;
          }
          // Adding a dictionary only once makes the walk end when two dictionaries refer to each
          // other.
          if (open && std::find(list->begin(), list->end(), other) == list->end()) list->push_back(other);
          continue;
        }
        const char* text = pass ? links[k].referenced.text : links[k].referencing.text;
        char table[9] = {};
        // The table name is the part before the dot, at most 8 characters: "abc001.item" gives
        // "abc001". The ninth, zeroed byte terminates it.
        for (int x = 0; x < 8 && text[x] && text[x] != '.'; ++x) table[x] = text[x];
        // The missing table has no dictionary to take a company from, so the entry uses that of
        // the dictionary naming it.
        dbs_missing_add_entry(table, dd->company);
        missing = true;
      }
    }
  }
  // The list is emptied only when complete. With something missing it is kept, so the session's
  // next request checks the same dictionaries again.
  if (!missing) {
    list->clear();
    return 0;
  }
  dbs_errno = DBS_E_NO_DD;
  return -1;
}

void dbs_reference_list_free(DbsSession* s) {
  // The session holds the list as an untyped pointer, so it must be cast back for its destructor
  // to run. Clearing the pointer makes a second call harmless and lets the closure treat the
  // session as having no list.
  delete static_cast<std::vector<dbs_dd*>*>(s->reference_list);
  s->reference_list = nullptr;
}
