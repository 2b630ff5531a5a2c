// Row actions: the single changes of a buffered update (insert, delete,
// update, reference-counter update, complex delete and update, clearing and
// dropping a table), the lock retry around the DBMS row operation and the
// statements, and the per-table statement cache of SQL drivers. Row-level
// drivers work through the DBMS row operation; SQL drivers through
// prepared statements; an audit-level driver does the plain row operation
// only. The reference work of the changes (parents, counters, run-time
// checks, cascades) is in dbs_refs.cpp.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/dbs/dbs_update.h"
#include "general/lib/al_1/env/al_log.h"

DbsFirstError dbs_first_error;

namespace {

const char kFile[] = "dbs_rowact.cpp";
constexpr int32_t kDuplicate = 100;
constexpr int32_t kLocked = 107;
constexpr int32_t kEndOfFile = 110;
constexpr int32_t kChanged = 201;
constexpr int32_t kBufferedFailed = 520;
constexpr int32_t kAuxiliary = 524;
constexpr int32_t kRefLocked = 601;
constexpr int32_t kRefMissing = 606;
constexpr int kCacheSize = 5;

// Action flags of a buffered change.
enum : uint32_t {
  kFlush = 0x1,
  kIgnoreNotFound = 0x4,
  kIgnoreDuplicate = 0x10,
  kIgnoreChanged = 0x40,
  kOptionalRefs = 0x10000,
  kCheckOnly = 0x20000,
  kNoCompare = 0x40000,
  kCheckPermission = 0x80000,
  kRuntimeRefs = 0x100000,
  kParentRefs = 0x200000,
  kNoCompanyMask = 0x40F001,
};

// The error of a value the DBMS layer cannot take ("Out of range").
constexpr int32_t kOutOfRange = 205;

// Row actions of the DBMS row operation.
enum : int32_t { kFirst = 1, kGreater = 9, kEq = 13, kEqLocked = 14, kDelete = 21, kInsert = 22, kUpdate = 23, kLockRef = 24 };

// Statement flags the handlers use.
enum : int32_t {
  kSelectAll = 320,        // every row, every column, locked
  kSelectKeyLocked = 840,  // by key, one row, locked (0x348)
  kSelectKey = 584,        // by key, one row (0x248)
  kSelectFirst = 648,      // by key, first column, one row (0x288)
  kSelectFirstLocked = 1672,
  kInsertAll = 2,
  kInsertBlock = 2 | DBS_SF_BLOCK,
  kUpdateValues = 9,
  kUpdateIncrement = 13,
  kDeleteKey = 8,
};

// Mode word of a reference.
int delete_mode(uint16_t mode) { return (mode >> 5) & 7; }

bool audit_level() { return (dbs_level_word() & DBS_LEVEL_AUDIT) != 0; }

// Row images for the layer's second phase (level bit 0x10, not audit).
int keep_image(DbsTable* t, const unsigned char* row, int tag) {
  if (!(dbs_level_word() & 0x10) || audit_level()) return 0;
  return dbs_image_save(t, row, tag, t->dd->row_length + 1);
}

int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
void put_be32(unsigned char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(u >> (24 - 8 * k));
}

// ---- lock retry -----------------------------------------------------------

// One schedule per wrapper, read again when the resource changes.
struct Schedule {
  bool parsed = false;
  std::string text;
  int pairs[18] = {};
  int n = 0;
};
Schedule row_schedule, exec_schedule, fetch_schedule;

// Pairs of count and pause (ms) from the decimal numbers of lock_retry, at
// most 16 numbers; empty: 5 after 100 ms, 5 after 500 ms.
void parse_schedule(Schedule* s) {
  const char* text = dbs_server->lock_retry ? dbs_server->lock_retry : "";
  if (s->parsed && s->text == text) return;
  s->parsed = true;
  s->text = text;
  s->n = 0;
  for (const char* p = text; *p && s->n < 16;) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    long v = 0;
    while (*p >= '0' && *p <= '9') {
      if (v < 100000000) v = v * 10 + (*p - '0');
      ++p;
    }
    s->pairs[s->n++] = static_cast<int>(v);
  }
  if (s->n == 0) {
    const int defaults[4] = {5, 100, 5, 500};
    std::copy(defaults, defaults + 4, s->pairs);
    s->n = 4;
  }
  if (s->n % 2) s->pairs[s->n++] = 0;
}

void log_retry(DbsTable* t, int number) {
  const time_t now = time(nullptr);
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm_now.tm_hour, tm_now.tm_min, tm_now.tm_sec);
  dbs_log_printf(DBS_LOG_RETRY, "\n%s %s %s %s(%03d):Retry %d\n", clock, "kelo", t->session->name,
                 t->dd->table_name, t->dd->company, number);
}

// Runs the operation until it does not fail with 107 or the schedule is
// used up; a success stamps the session's first lock when `stamp`.
template <typename Op>
int with_retry(Schedule* s, DbsTable* t, bool stamp, Op op) {
  parse_schedule(s);
  int pair = 0, left = s->pairs[0], retries = 0;
  int result;
  while ((result = op()) < 0 && dbs_errno == kLocked) {
    if (left == 0) {
      pair += 2;
      if (pair >= s->n) break;
      left = s->pairs[pair];
    }
    const int pause = s->pairs[pair + 1];
    if (left == 0 || pause == 0) break;
    dbs_log_printf(DBS_LOG_DEBUG, "\nNo_retry %d, sleep_time %d.", left, pause);
    log_retry(t, ++retries);
    usleep(static_cast<useconds_t>(pause) * 1000);
    --left;
  }
  if (result >= 0 && stamp && (dbs_log_mode() & DBS_LOG_LOCKS)) {
    DbsSession* session = t->session;
    if (!session->lock_stamp_set) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      session->lock_stamp_set = 1 + retries;
      session->lock_stamp = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    }
  }
  return result;
}

bool locking_select(const DbsStmt* stmt) {
  return stmt->kind == DBS_STMT_SELECT && (stmt->stmt_flags & (DBS_SF_LOCK | DBS_SF_LOCK2));
}

}  // namespace

int dbs_retry_exec_row(DbsCursor* c, int32_t action, int32_t argument) {
  return with_retry(&row_schedule, c->table, (action & 0xff) == kEqLocked,
                    [&] { return dbms_exec_row(c, action, argument); });
}

int dbs_retry_exec_stmt(DbsTable* t, DbsStmt* stmt, void* keys, void* values, int32_t mode) {
  return with_retry(&exec_schedule, t, locking_select(stmt), [&] { return dbs_stmt_exec(stmt, keys, values, mode); });
}

int dbs_retry_fetch_stmt(DbsTable* t, DbsStmt* stmt, void* row) {
  return with_retry(&fetch_schedule, t, locking_select(stmt), [&] { return dbs_stmt_fetch(stmt, row); });
}

// ---- the statement cache ----------------------------------------------------

namespace {

bool same_set(dbs_column* const* a, int32_t na, dbs_column* const* b, int32_t nb) {
  if (na != nb) return false;
  for (int32_t i = 0; i < na; ++i)
    if (std::find(b, b + nb, a[i]) == b + nb) return false;
  return true;
}

bool matches(const DbsStmt* s, dbs_column* const* keys, int32_t nkeys, dbs_column* const* values, int32_t nvalues,
             int32_t kind, int32_t flags) {
  if (s->kind != kind || s->stmt_flags != flags) return false;
  switch (kind) {
    case DBS_STMT_SELECT:
      // The keys are bound in their order: a select by other columns (or
      // the same in another order) is another statement.
      return !(flags & DBS_SF_KEYS) || (s->nkeys == nkeys && std::equal(keys, keys + nkeys, s->key_columns));
    case DBS_STMT_UPDATE: return (flags & DBS_SF_INCREMENT) || same_set(s->value_columns, s->nvalues, values, nvalues);
    case DBS_STMT_DELETE: return !(flags & 0x1000) || same_set(s->key_columns, s->nkeys, keys, nkeys);
    default: return true;
  }
}

// The table's statement of `kind` that runs one row at a time (not an
// insert block).
DbsStmt* find_kind(DbsTable* t, int32_t kind) {
  for (auto* s = static_cast<DbsStmt*>(t->statements); s; s = s->next)
    if (s->kind == kind && !(s->stmt_flags & DBS_SF_BLOCK)) return s;
  return nullptr;
}

}  // namespace

int dbs_flush_array_insert(DbsTable* t) {
  if (!t->array_insert_pending) return 0;
  t->array_insert_pending = 0;
  DbsStmt* insert = find_kind(t, DBS_STMT_INSERT);
  if (!insert) return 0;
  return dbs_stmt_exec(insert, nullptr, nullptr, 8);
}

DbsStmt* dbs_stmt_get(DbsTable* t, dbs_column* const* keys, int32_t nkeys, dbs_column* const* values, int32_t nvalues,
                      int32_t kind, int32_t flags) {
  auto** head = reinterpret_cast<DbsStmt**>(&t->statements);
  for (DbsStmt** link = head; *link; link = &(*link)->next) {
    DbsStmt* s = *link;
    if (!matches(s, keys, nkeys, values, nvalues, kind, flags)) continue;
    *link = s->next;
    s->next = *head;
    *head = s;
    return s;
  }
  if (t->nstatements >= kCacheSize) {
    // The least recently used statement goes; deferred inserts first reach
    // the table.
    DbsStmt** link = head;
    while ((*link)->next) link = &(*link)->next;
    DbsStmt* last = *link;
    if (last->kind == DBS_STMT_INSERT && dbs_flush_array_insert(t) != 0) return nullptr;
    if ((last->state & DBS_ST_OPENED) && dbs_stmt_close(last) != 0) return nullptr;
    *link = nullptr;
    dbs_stmt_free(last);
    --t->nstatements;
  }
  DbsStmt* s = dbs_stmt_new(kind, flags, keys, nkeys, values, nvalues);
  if (!s) {
    dbs_errno = DBS_E_NOMEM;
    return nullptr;
  }
  if (dbs_stmt_open(t, s) != 0) {
    dbs_stmt_free(s);
    return nullptr;
  }
  s->next = *head;
  *head = s;
  ++t->nstatements;
  return s;
}

void dbs_stmt_cache_free(DbsTable* t) {
  if (t->array_insert_pending && dbs_flush_array_insert(t) != 0)
    log_mesg(kFile, __LINE__, "SQL statement", 0, "Deferred inserts of %s could not be flushed (e=%d).",
             t->dd->dd_key, dbs_errno);
  while (auto* stmt = static_cast<DbsStmt*>(t->statements)) {
    t->statements = stmt->next;
    if ((stmt->state & DBS_ST_OPENED) && dbs_stmt_close(stmt) != 0)
      log_mesg(kFile, __LINE__, "SQL statement", 0, "A statement of %s could not be closed.", t->dd->dd_key);
    dbs_stmt_free(stmt);
  }
  t->nstatements = 0;
  t->array_insert_pending = 0;
}

// ---- helpers of both paths --------------------------------------------------

// SQL drivers run their changes as statements through the layer's cursor
// operations (slots 16-20); a layer that offers none runs them through its
// row operation like a row-level driver.
bool dbs_statement_path() {
  const DbsSlots& slot = dbs_server->slot;
  return dbs_is_sql_driver() && slot.open_cursor && slot.exec_cursor && slot.fetch_cursor && slot.close_cursor;
}

namespace {

// The key columns of the table's first index.
struct KeyColumns {
  dbs_column* list[DBS_MAX_KEY_COLUMNS + 1];
  int n = 0;
  explicit KeyColumns(const dbs_dd* dd) {
    const dbs_index* x = dbs_dict_index_by_number(dd, 1);
    if (x) n = dbs_dict_key_columns(list, x->parts, x->nparts);
  }
};

// Column values one after another, each as long as its column: the layout
// the binds point into.
std::vector<unsigned char> pack(const unsigned char* row, dbs_column* const* list, int n) {
  size_t length = 0;
  for (int i = 0; i < n; ++i) length += list[i]->size;
  std::vector<unsigned char> out(length ? length : 1);
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    std::memcpy(out.data() + at, row + list[i]->offset, list[i]->size);
    at += list[i]->size;
  }
  return out;
}

void zero_counters(const dbs_dd* dd, unsigned char* row) {
  for (const dbs_column* counter : {dd->refcntd_column, dd->refcntu_column})
    if (counter) std::memset(row + counter->offset, 0, counter->size);
}

int32_t counter_value(const unsigned char* row, const dbs_column* column) {
  return column ? be32(row + column->offset) : 0;
}

bool is_counter(const dbs_dd* dd, const dbs_column* c) { return c == dd->refcntd_column || c == dd->refcntu_column; }

// The key of the first index differs between two rows.
bool primary_key_differs(const dbs_dd* dd, const unsigned char* a, const unsigned char* b) {
  KeyColumns keys(dd);
  return pack(a, keys.list, keys.n) != pack(b, keys.list, keys.n);
}

// The SQL read by the first index's key (taken from `row`) into `out`:
// execute and fetch with retry, the end of the rows is a missing row.
int sql_read_by_key(DbsCursor* c, const unsigned char* row, unsigned char* out, int32_t flags) {
  DbsTable* t = c->table;
  // the driver log's entry of the row action the statement stands for
  const int32_t action = flags == kSelectKey ? kEq : flags == kSelectKeyLocked ? kEqLocked : kLockRef;
  dbs_log_row_request(c, action, row);
  KeyColumns keys(t->dd);
  DbsStmt* stmt = dbs_stmt_get(t, keys.list, keys.n, nullptr, 0, DBS_STMT_SELECT, flags);
  if (!stmt) return -1;
  std::vector<unsigned char> key = pack(row, keys.list, keys.n);
  if (dbs_retry_exec_stmt(t, stmt, key.data(), nullptr, 0) < 0) return -1;
  if (dbs_retry_fetch_stmt(t, stmt, out) < 0) {
    if (dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
    return -1;
  }
  // (a read of the first column alone has no row to show)
  if (action != kLockRef) dbs_log_row("Output row: ", t->dd, out);
  // One row is all a key read wants: the rest of the result is given up.
  if (dbs_server->slot.break_cursor && dbs_stmt_break(stmt) < 0) return -1;
  return 0;
}

}  // namespace

int dbs_ignore_error(uint32_t flags) {
  if ((dbs_errno == kDuplicate && (flags & kIgnoreDuplicate)) ||
      (dbs_errno == DBS_E_NOT_FOUND && (flags & kIgnoreNotFound)) ||
      (dbs_errno == kChanged && (flags & kIgnoreChanged))) {
    dbs_errno = 0;
    return 0;
  }
  return -1;
}

int dbs_read_row_by_key(DbsCursor* c, int32_t action) {
  if (!dbs_statement_path()) {
    if (dbs_retry_exec_row(c, action, 0) < 0) {
      if (dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
      return -1;
    }
    return 0;
  }
  int32_t flags;
  switch (action & 0xff) {
    case kEq: flags = kSelectKey; break;
    case kEqLocked: flags = kSelectKeyLocked; break;
    case kLockRef: flags = (dbs_server->dbsinit & 1) ? kSelectFirst : kSelectFirstLocked; break;
    default:
      return dbs_exception(kFile, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_DEC, action & 0xff);
  }
  if (flags == kSelectFirst || flags == kSelectFirstLocked) {
    // Only the first column comes back: the row keeps its key.
    std::vector<unsigned char> first(c->table->dd->row_length + 1);
    return sql_read_by_key(c, c->row, first.data(), flags);
  }
  return sql_read_by_key(c, c->row, c->row, flags);
}

int dbs_read_by_primary_key(DbsCursor* c, int32_t action, const unsigned char* key) {
  if (!c->index || c->index->number != 1) {
    int32_t one = 1;
    if (dbs_exec_table_cursor(c, DBS_T_CHANGE_ORDER, &one) < 0) return -1;
  }
  if (dbs_cursor_prepare(c, 1) < 0) return -1;
  const dbs_index* x = dbs_dict_index_by_number(c->table->dd, 1);
  if (!x) {
    dbs_errno = DBS_E_BAD_DD;
    return -1;
  }
  dbs_dict_put_key(c->row, key, x);
  return dbs_read_row_by_key(c, action);
}

// ---- handlers ---------------------------------------------------------------

namespace {

// 201 for a column another user changed, unless the flags ignore it.
int changed_by_other_user(const dbs_dd* dd, const dbs_column* col, const unsigned char* client,
                          const unsigned char* stored, uint32_t flags) {
  dbs_log_printf(DBS_LOG_DEBUG, "\nRow changed by other user (error 201)");
  dbs_log_printf(DBS_LOG_DEBUG, "\nColumn %s%03d.%s changed:", dd->table_name, dd->company, col->name);
  dbs_log_printf(DBS_LOG_DEBUG, "\nDelayed lock value:");
  dbs_log_printf(DBS_LOG_DEBUG, "%.*s", static_cast<int>(col->size), reinterpret_cast<const char*>(client + col->offset));
  dbs_log_printf(DBS_LOG_DEBUG, "\nDatabase value:");
  dbs_log_printf(DBS_LOG_DEBUG, "%.*s", static_cast<int>(col->size), reinterpret_cast<const char*>(stored + col->offset));
  dbs_errno = kChanged;
  return dbs_ignore_error(flags);
}

// The database row against the row the client holds: a counted row cannot
// go (605); a column another user changed gives 201.
int delete_check(const dbs_dd* dd, const unsigned char* row, const unsigned char* db_row, uint32_t flags) {
  if ((dd->ref_mode & 0x02) && counter_value(db_row, dd->refcntd_column) != 0) {
    if (dbs_server->enable_refmsg)
      log_mesg(kFile, __LINE__, "refdel", 0, "Refcntd = %d for %s ( key `%s` ) => can't delete",
               counter_value(db_row, dd->refcntd_column), dd->dd_key, dbs_key_text(dd, db_row).c_str());
    dbs_errno = DBS_E_REFCOUNT;
    return -1;
  }
  if (flags & kNoCompare) return 0;
  for (int i = 0; i < dd->nreal; ++i) {
    const dbs_column* col = dd->columns + i;
    if (is_counter(dd, col) || dbs_dict_client_word(col)) continue;
    if (std::memcmp(row + col->offset, db_row + col->offset, col->size) != 0)
      return changed_by_other_user(dd, col, row, db_row, flags);
  }
  return 0;
}

bool differs(const dbs_column* col, const unsigned char* a, const unsigned char* b) {
  return std::memcmp(a + col->offset, b + col->offset, col->size) != 0;
}

// Before image, database row and after image. A table with relations
// compares whole relations: one the client changed and another user
// changed too gives 201; the others take the database values. Columns
// outside relations (and every column of a table without them) compare one
// by one: a column the client did not change but another user did gives
// 201; unchanged columns take the database value.
int check_update(const dbs_dd* dd, const unsigned char* before, const unsigned char* db_row, unsigned char* after,
                 uint32_t flags) {
  if ((dd->ref_mode & 0x01) && !(flags & kCheckOnly) && counter_value(db_row, dd->refcntu_column) != 0 &&
      primary_key_differs(dd, db_row, after)) {
    if (dbs_server->enable_refmsg)
      log_mesg(kFile, __LINE__, "refupd", 0, "Refcntu = %d for %s => can't update",
               counter_value(db_row, dd->refcntu_column), dd->dd_key);
    dbs_errno = DBS_E_REFCOUNT;
    return -1;
  }
  if (flags & kNoCompare) return 0;
  std::vector<bool> in_relation(dd->ntotal, false);
  for (int r = 0; r < dd->nrelations; ++r) {
    const dbs_relation& rel = dd->relations[r];
    bool by_client = false, by_other = false;
    const dbs_column* other = nullptr;
    for (int k = 0; k < rel.count; ++k) {
      const dbs_column* col = rel.columns[k];
      in_relation[static_cast<size_t>(col - dd->columns)] = true;
      if (col->dd_type == 'R') continue;
      if (differs(col, before, after)) by_client = true;
      if (differs(col, before, db_row)) {
        by_other = true;
        if (!other) other = col;
      }
    }
    if (by_client && by_other) {
      dbs_log_printf(DBS_LOG_DEBUG, "\nRelation containing column %s%03d.%s changed.", dd->table_name, dd->company,
                     other->name);
      dbs_errno = kChanged;
      if (dbs_ignore_error(flags) < 0) return -1;
    } else if (!by_client) {
      for (int k = 0; k < rel.count; ++k) dbs_dict_copy_column(after, db_row, rel.columns[k]);
    }
  }
  for (int i = 0; i < dd->nreal; ++i) {
    const dbs_column* col = dd->columns + i;
    if (is_counter(dd, col) || dbs_dict_client_word(col) || in_relation[static_cast<size_t>(i)]) continue;
    if (differs(col, before, after)) continue;
    if (differs(col, before, db_row) && changed_by_other_user(dd, col, before, db_row, flags) < 0) return -1;
    std::memcpy(after + col->offset, db_row + col->offset, col->size);
  }
  return 0;
}

int act_insert(DbsCursor* c, const unsigned char* row, uint32_t flags) {
  DbsTable* t = c->table;
  const dbs_dd* dd = t->dd;
  if (audit_level()) {
    std::memcpy(c->row, row, dd->row_length);
    return dbms_exec_row(c, kInsert, 0);
  }
  if (flags & kCheckPermission && dbs_check_permission(c, DBS_PERM_INSERT, row) < 0) return -1;
  if ((flags & kParentRefs) && check_and_update_reference(c, nullptr, row, 1, flags) < 0) return -1;
  // A row that did not go in (also a duplicate passed over) gives its
  // parents' counts back.
  auto not_inserted = [&](int result) {
    if (flags & kParentRefs) {
      const int32_t kept = dbs_errno;
      if (update_p_refcnt(c, row, nullptr, flags) < 0 && result == 0) return -1;
      dbs_errno = kept;
    }
    return result;
  };
  if (dbs_statement_path()) {
    std::vector<unsigned char> values(row, row + dd->row_length);
    zero_counters(dd, values.data());
    dbs_log_row_request(c, kInsert, values.data());
    DbsStmt* stmt = dbs_stmt_get(t, nullptr, 0, nullptr, 0, DBS_STMT_INSERT, kInsertAll);
    if (!stmt) return -1;
    int32_t mode = 0;
    if ((flags & kIgnoreDuplicate) && dd->nrefs_out == 0) {
      t->array_insert_pending = 1;
      mode = 1;
    }
    if (flags & kFlush) {
      t->array_insert_pending = 0;
      mode |= 4;
    }
    if (dbs_retry_exec_stmt(t, stmt, nullptr, values.data(), mode) < 0) {
      if (dbs_errno == kDuplicate && (flags & kIgnoreDuplicate)) {
        dbs_errno = 0;
        return not_inserted(0);
      }
      return not_inserted(-1);
    }
    return 0;
  }
  std::memcpy(c->row, row, dd->row_length);
  zero_counters(dd, c->row);
  const int mode = ((flags & kIgnoreDuplicate) ? 1 : 0) | ((flags & kFlush) ? 4 : 0);
  if (dbs_retry_exec_row(c, kInsert, mode) < 0) {
    if (dbs_errno == kDuplicate && (flags & kIgnoreDuplicate)) {
      dbs_errno = 0;
      return not_inserted(0);
    }
    return not_inserted(-1);
  }
  return keep_image(t, c->row, 'I');
}

int act_delete(DbsCursor* c, const unsigned char* row, uint32_t flags, int self_cascades) {
  DbsTable* t = c->table;
  const dbs_dd* dd = t->dd;
  if (audit_level()) {
    std::memcpy(c->row, row, dd->row_length);
    return dbms_exec_row(c, kDelete, 0);
  }
  if (flags & kCheckPermission && dbs_check_permission(c, DBS_PERM_DELETE, row) < 0) return -1;
  std::vector<unsigned char> db_row(dd->row_length);
  const bool sql = dbs_statement_path();
  auto read = [&]() {
    if (sql) return sql_read_by_key(c, row, db_row.data(), kSelectKeyLocked);
    std::memcpy(c->row, row, dd->row_length);
    if (dbs_read_row_by_key(c, kEqLocked) < 0) return -1;
    std::memcpy(db_row.data(), c->row, dd->row_length);
    return 0;
  };
  if (sql && dbs_flush_array_insert(t) < 0) return -1;
  if (read() < 0) return -1;
  if ((flags & kRuntimeRefs) && check_runtime_references(c, db_row.data(), 3, flags, 0) < 0) return -1;
  if (delete_check(dd, row, db_row.data(), flags) < 0) {
    if (dbs_errno != DBS_E_REFCOUNT || self_cascades == 0) return -1;
    // Rows of this table that count this row go first; then the row is
    // read and checked again.
    dbs_errno = 0;
    if (complex_internal(c, db_row.data(), nullptr, flags, 5, self_cascades) < 0 || read() < 0 ||
        delete_check(dd, row, db_row.data(), flags) < 0)
      return -1;
  }
  if (sql) {
    KeyColumns keys(dd);
    dbs_log_row_request(c, kDelete, row);
    DbsStmt* stmt = dbs_stmt_get(t, keys.list, keys.n, nullptr, 0, DBS_STMT_DELETE, kDeleteKey);
    if (!stmt) return -1;
    std::vector<unsigned char> key = pack(row, keys.list, keys.n);
    if (dbs_retry_exec_stmt(t, stmt, key.data(), nullptr, 0) < 0) {
      if (dbs_errno == DBS_E_NOT_FOUND && (flags & kIgnoreNotFound)) {
        dbs_errno = 0;
        return 0;
      }
      return -1;
    }
  } else {
    std::memcpy(c->row, row, dd->row_length);
    if (dbms_exec_row(c, kDelete, 0) < 0) {
      if (dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
      if (dbs_errno == DBS_E_NOT_FOUND && (flags & kIgnoreNotFound)) {
        dbs_errno = 0;
        return 0;
      }
      return -1;
    }
    if (keep_image(t, db_row.data(), 'D') < 0) return -1;
  }
  if (flags & kParentRefs) {
    if (update_p_refcnt(c, db_row.data(), nullptr, flags) < 0) {
      if (dbs_errno != DBS_E_NO_TABLE && dbs_errno != kRefMissing) return -1;
      dbs_errno = 0;
    }
  }
  return 0;
}

// The columns whose bytes differ between the images, in column order; the
// counters stay the database's. A multibyte text split into parts is
// written whole: a part boundary may cut a character, so one changed part
// brings every part of its group.
std::vector<dbs_column*> changed_columns(const dbs_dd* dd, const unsigned char* before, const unsigned char* after) {
  std::vector<bool> take(dd->nreal, false);
  for (int i = 0; i < dd->nreal; ++i) {
    const dbs_column* col = dd->columns + i;
    if (is_counter(dd, col) || !differs(col, before, after)) continue;
    take[static_cast<size_t>(i)] = true;
    if (col->type != DBS_T_TSTRING || !(col->flags & DBS_COL_SPLIT)) continue;
    int head = i, last = i;
    while (head > 0 && !(dd->columns[head].flags & DBS_COL_HEAD)) --head;
    while (last + 1 < dd->nreal && (dd->columns[last].flags & DBS_COL_MORE)) ++last;
    for (int k = head; k <= last; ++k) take[static_cast<size_t>(k)] = true;
  }
  std::vector<dbs_column*> out;
  for (int i = 0; i < dd->nreal; ++i)
    if (take[static_cast<size_t>(i)]) out.push_back(dd->columns + i);
  return out;
}

int act_update(DbsCursor* c, const unsigned char* before, const unsigned char* row, uint32_t flags) {
  DbsTable* t = c->table;
  const dbs_dd* dd = t->dd;
  if (audit_level()) {
    // The row operation takes the before image followed by the after image.
    std::vector<unsigned char> scratch(2 * static_cast<size_t>(dd->row_length));
    std::memcpy(scratch.data(), before, dd->row_length);
    std::memcpy(scratch.data() + dd->row_length, row, dd->row_length);
    unsigned char* own = c->row;
    c->row = scratch.data();
    const int result = dbms_exec_row(c, kUpdate, 0);
    c->row = own;
    return result;
  }
  if (flags & kCheckPermission &&
      (dbs_check_permission(c, DBS_PERM_UPDATE, before) < 0 || dbs_check_permission(c, DBS_PERM_UPDATE, row) < 0))
    return -1;
  if (!(flags & kCheckOnly)) {
    if ((flags & kParentRefs) && check_and_update_reference(c, before, row, 4, flags) < 0) return -1;
    if ((flags & kRuntimeRefs) && primary_key_differs(dd, before, row) &&
        check_runtime_references(c, before, 4, flags, 0) < 0)
      return -1;
  }
  std::vector<unsigned char> after(row, row + dd->row_length), db_row(dd->row_length);
  const bool sql = dbs_statement_path();
  if (sql) {
    if (dbs_flush_array_insert(t) < 0) return -1;
    if (sql_read_by_key(c, before, db_row.data(), (flags & kCheckOnly) ? kSelectKey : kSelectKeyLocked) < 0)
      return -1;
  } else {
    std::memcpy(c->row, before, dd->row_length);
    int read;
    if (flags & kCheckOnly) {
      read = dbms_exec_row(c, kEq, 0);
      if (read < 0 && dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
    } else {
      read = dbs_read_row_by_key(c, kEqLocked);
    }
    if (read < 0) return dbs_ignore_error(flags);
    std::memcpy(db_row.data(), c->row, dd->row_length);
  }
  if (check_update(dd, before, db_row.data(), after.data(), flags) < 0) return -1;
  if (flags & kCheckOnly) return 0;
  // The counters stay as the database holds them.
  for (const dbs_column* counter : {dd->refcntd_column, dd->refcntu_column})
    if (counter) std::memcpy(after.data() + counter->offset, db_row.data() + counter->offset, counter->size);
  if (sql) {
    std::vector<dbs_column*> changed = changed_columns(dd, db_row.data(), after.data());
    if (changed.empty()) return 0;
    dbs_log_row_request(c, kUpdate, after.data());
    KeyColumns keys(dd);
    DbsStmt* stmt = dbs_stmt_get(t, keys.list, keys.n, changed.data(), static_cast<int32_t>(changed.size()),
                                 DBS_STMT_UPDATE, kUpdateValues);
    if (!stmt) return -1;
    std::vector<unsigned char> key = pack(before, keys.list, keys.n);
    std::vector<unsigned char> values = pack(after.data(), changed.data(), static_cast<int>(changed.size()));
    if (dbs_retry_exec_stmt(t, stmt, key.data(), values.data(), 0) < 0) return dbs_ignore_error(flags);
    return 0;
  }
  std::memcpy(c->row, after.data(), dd->row_length);
  if (dbms_exec_row(c, kUpdate, 0) < 0) {
    if (dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
    return dbs_ignore_error(flags);
  }
  if (keep_image(t, db_row.data(), 'd') < 0 || keep_image(t, after.data(), 'i') < 0) return -1;
  return 0;
}

// Counter codes: an even value 2d adds d, an odd value v sets v / 2; a
// negative result becomes 0.
int32_t apply_code(int32_t old, int32_t code) {
  const int64_t value = (code & 1) ? code / 2 : int64_t{old} + code / 2;
  return value < 0 ? 0 : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

int refcnt_failure(const dbs_dd* dd, const unsigned char* row, bool decrement_only) {
  if (dbs_errno == kLocked) {
    log_mesg(kFile, __LINE__, "Reference", 0, "Reference in %s%03d locked, key `%s`", dd->table_name, dd->company,
             dbs_key_text(dd, row).c_str());
    dbs_errno = kRefLocked;
  } else if (dbs_errno == kEndOfFile || dbs_errno == DBS_E_NOT_FOUND || dbs_errno == DBS_E_NO_TABLE) {
    if (decrement_only) {
      dbs_errno = 0;
      return 0;
    }
    log_mesg(kFile, __LINE__, "Reference", 0, "Reference in %s%03d does not exist, key `%s`", dd->table_name,
             dd->company, dbs_key_text(dd, row).c_str());
    dbs_errno = kRefMissing;
  }
  return -1;
}

}  // namespace

// The reference counters of the row whose key the record holds: the codes
// in the counter columns say by how much each changes.
int do_act_refcnt(DbsCursor* c, const unsigned char* row, uint32_t) {
  DbsTable* t = c->table;
  const dbs_dd* dd = t->dd;
  const dbs_column* counters[2] = {dd->refcntd_column, dd->refcntu_column};
  int32_t codes[2] = {counter_value(row, counters[0]), counter_value(row, counters[1])};
  const bool any = codes[0] != 0 || codes[1] != 0;
  const bool decrement_only = any && codes[0] <= 0 && codes[1] <= 0 && !(codes[0] & 1) && !(codes[1] & 1);
  if (dbs_statement_path() && !audit_level()) {
    KeyColumns keys(dd);
    std::vector<unsigned char> key = pack(row, keys.list, keys.n);
    if (!any) {
      // Only the lock of the row.
      std::vector<unsigned char> first(dd->row_length + 1);
      const int32_t flags = (dbs_server->dbsinit & 1) ? kSelectFirst : kSelectFirstLocked;
      if (dbs_flush_array_insert(t) < 0) return -1;
      if (sql_read_by_key(c, row, first.data(), flags) < 0) return refcnt_failure(dd, row, false);
      return 0;
    }
    std::vector<dbs_column*> columns;
    std::vector<unsigned char> values;
    // Increments only add. Codes that set every counter the table has
    // give the new values by themselves (a recount sets them row by row);
    // a code that may take a counter below 0 (a counter never goes
    // negative), or one that adds beside one that sets (one statement
    // either adds to every counter or sets every counter), needs the
    // stored values. Without the read, a row that is not there is told by
    // the update finding none.
    const bool increments = !(codes[0] & 1) && !(codes[1] & 1) && codes[0] >= 0 && codes[1] >= 0;
    const bool sets = (!counters[0] || (codes[0] & 1)) && (!counters[1] || (codes[1] & 1));
    std::vector<unsigned char> db_row(dd->row_length);
    if (!increments && !sets && sql_read_by_key(c, row, db_row.data(), kSelectKeyLocked) < 0)
      return refcnt_failure(dd, row, decrement_only);
    // An increment statement names every counter the table has, an
    // unchanged one with 0: the statement cache reuses one increment
    // statement of a table for any pair of codes, so one made for a
    // single counter would drop the other's change.
    for (int i = 0; i < 2; ++i) {
      if (!counters[i]) continue;
      unsigned char v[4];
      put_be32(v, increments ? codes[i] / 2 : apply_code(counter_value(db_row.data(), counters[i]), codes[i]));
      columns.push_back(const_cast<dbs_column*>(counters[i]));
      values.insert(values.end(), v, v + 4);
    }
    if (columns.empty()) return 0;
    DbsStmt* stmt = dbs_stmt_get(t, keys.list, keys.n, columns.data(), static_cast<int32_t>(columns.size()),
                                 DBS_STMT_UPDATE, increments ? kUpdateIncrement : kUpdateValues);
    if (!stmt) return -1;
    if (dbs_retry_exec_stmt(t, stmt, key.data(), values.data(), 0) < 0)
      return refcnt_failure(dd, row, decrement_only);
    return 0;
  }
  std::memcpy(c->row, row, dd->row_length);
  if (dbs_retry_exec_row(c, any ? kEqLocked : kLockRef, 0) < 0) {
    if (dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
    return refcnt_failure(dd, row, false);
  }
  if (!any) return 0;
  std::vector<unsigned char> old_row(c->row, c->row + dd->row_length);
  bool changed = false;
  for (int i = 0; i < 2; ++i) {
    if (!counters[i]) continue;
    const int32_t old = counter_value(c->row, counters[i]);
    const int32_t value = apply_code(old, codes[i]);
    if (value != old) {
      put_be32(c->row + counters[i]->offset, value);
      changed = true;
    }
  }
  if (!changed) return 0;
  if (dbms_exec_row(c, kUpdate, 0) < 0) return -1;
  if (keep_image(t, old_row.data(), 'd') < 0 || keep_image(t, c->row, 'i') < 0) return -1;
  return 0;
}

int do_act_complex_delete(DbsCursor* c, const unsigned char* row, uint32_t flags, int self_cascades) {
  if (dbs_statement_path() && dbs_flush_array_insert(c->table) < 0) return -1;
  if (!audit_level() && complex_internal(c, row, nullptr, flags | 0x180000, 0, self_cascades) < 0) return -1;
  if (act_delete(c, row, flags, self_cascades) < 0) {
    if (dbs_errno != DBS_E_NOT_FOUND || !(flags & kIgnoreNotFound)) return -1;
    dbs_errno = 0;
  }
  return 0;
}

int do_act_complex_update(DbsCursor* c, const unsigned char* before, const unsigned char* row, uint32_t flags, int) {
  dbs_log_printf(DBS_LOG_DEBUG, "function : do_act_complex_update\n");
  if (dbs_statement_path() && dbs_flush_array_insert(c->table) < 0) return -1;
  if (act_update(c, before, row, flags) < 0) {
    if (dbs_errno != DBS_E_NOT_FOUND || !(flags & kIgnoreNotFound)) return -1;
    dbs_errno = 0;
  }
  if (!audit_level() && complex_internal(c, before, row, flags | 0x180000, 1, 0) < 0) return -1;
  return 0;
}

namespace {

// Deletes every row of the table (clear, 5) and drops it afterwards (drop,
// 6), row by row so that the checks of each delete run.
int exec_set_action(DbsCursor* c, uint32_t flags, int32_t action) {
  DbsTable* t = c->table;
  dbs_dd* dd = t->dd;
  int32_t argument = 0;
  if (audit_level()) return dbs_exec_table_cursor(c, action, &argument);
  // References of the table to itself: run-time checked ones are left
  // alone while it clears itself; counted ones are the self-cascade count.
  int self_cascades = 0;
  std::vector<dbs_ref*> marked;
  for (int k = 0; k < dd->nrefs_in; ++k) {
    dbs_ref& ref = dd->refs_in[k];
    if (ref.other_dd != dd) continue;
    if (delete_mode(ref.ref_flags) == 4 && !(ref.ref_flags & 0x100)) {
      ref.ref_flags |= 0x100;
      marked.push_back(&ref);
    }
    if (delete_mode(ref.ref_flags) == 1) ++self_cascades;
  }
  std::vector<unsigned char> row(dd->row_length + 1);
  int result = 0;
  if (dbs_statement_path()) {
    DbsStmt* all = nullptr;
    if (dbs_flush_array_insert(t) < 0 ||
        !(all = dbs_stmt_get(t, nullptr, 0, nullptr, 0, DBS_STMT_SELECT, kSelectAll)) ||
        dbs_retry_exec_stmt(t, all, nullptr, nullptr, 0) < 0) {
      result = -1;
    } else {
      for (;;) {
        if (dbs_retry_fetch_stmt(t, all, row.data()) < 0) {
          if (dbs_errno != kEndOfFile && dbs_errno != DBS_E_NOT_FOUND) result = -1;
          break;
        }
        // The select's rows are those of its start: a row that the cascade
        // or counter of an earlier delete took away is gone by now (the
        // DBMS may still deliver it) and is skipped; one it changed is
        // deleted as it is now, read again with its lock.
        std::memcpy(c->row, row.data(), dd->row_length);
        if (dbs_read_row_by_key(c, kEqLocked) < 0) {
          if (dbs_errno == DBS_E_NOT_FOUND) {
            dbs_errno = 0;
            continue;
          }
          result = -1;
          break;
        }
        std::memcpy(row.data(), c->row, dd->row_length);
        // The deletes below take their own statements: this one stays first.
        if (do_act_complex_delete(c, row.data(), flags, self_cascades) < 0) {
          result = -1;
          break;
        }
      }
    }
  } else {
    // Along the first index: the first row, then each time the row after
    // the key just deleted, read again with its lock.
    const dbs_index* primary = dbs_dict_index_by_number(dd, 1);
    int32_t one = 1;
    if (!primary || (c->index != primary && dbs_exec_table_cursor(c, DBS_T_CHANGE_ORDER, &one) < 0)) {
      if (!primary) dbs_errno = DBS_E_BAD_DD;
      result = -1;
    }
    std::vector<unsigned char> key(primary ? static_cast<size_t>(dbs_dict_key_length(primary)) + 1 : 1), previous;
    for (int32_t step = kFirst; result == 0; step = kGreater) {
      if (step == kGreater) {
        std::memset(c->row, 0, dd->row_length);
        dbs_dict_put_key(c->row, key.data(), primary);
      }
      if (dbms_exec_row(c, step, 0) < 0) {
        if (dbs_errno != kEndOfFile && dbs_errno != DBS_E_NOT_FOUND) result = -1;
        break;
      }
      dbs_dict_get_key(key.data(), c->row, primary);
      // The row just deleted came back: the layer's row operation reads
      // nothing, and the walk would never end.
      if (step == kGreater && key == previous) {
        log_mesg(kFile, __LINE__, "Clear table", 0, "The walk of %s does not move past key [%s].", dd->dd_key,
                 dbs_key_text(dd, c->row).c_str());
        dbs_errno = DBS_E_INTERNAL;
        result = -1;
        break;
      }
      previous = key;
      if (dbs_read_row_by_key(c, kEqLocked) < 0) {
        result = -1;
        break;
      }
      std::memcpy(row.data(), c->row, dd->row_length);
      if (do_act_complex_delete(c, row.data(), flags, self_cascades) < 0) result = -1;
    }
  }
  for (dbs_ref* ref : marked) ref->ref_flags &= static_cast<uint16_t>(~0x100);
  if (result < 0) return -1;
  dbs_errno = 0;
  if (action == DBS_T_CLEAR_TABLE) return 0;
  if (dbs_end_transaction(t->session, DBS_D_COMMIT) < 0) return -1;
  // The statements prepared on the table go with it.
  dbs_stmt_cache_free(t);
  return dbs_exec_table_cursor(c, action, &argument);
}

// The request's first failure, which its reply carries with 520. An action
// sent at once (flush, or a flag the client wants returned) is recorded
// too, with company -1: its own error is the one the client reports.
void record_failure(DbsCursor* c, int32_t sequence, uint32_t flags) {
  const dbs_dd* dd = c->table->dd;
  DbsFirstError& e = dbs_first_error;
  if (dbs_errno == kAuxiliary) {
    e.error = kAuxiliary;
    e.sequence = -1;
  } else if (e.error != 0) {
    dbs_errno = kBufferedFailed;
    return;
  } else {
    e.error = dbs_errno;
    e.sequence = sequence;
  }
  std::memset(e.table, 0, sizeof e.table);
  std::memcpy(e.table, dd->table_name, strnlen(dd->table_name, sizeof e.table));
  e.company = (flags & kNoCompanyMask) ? -1 : dd->company;
  dbs_errno = kBufferedFailed;
}

// The end of one change: the session's lock mark cleared, a failure put
// through the ignore rules and recorded as the request's first failure.
int finish_action(DbsSession* s, DbsCursor* c, int result, bool known, uint32_t flags, int32_t sequence) {
  s->state &= ~DBS_SES_LOCKED;
  if (result == 0) return 0;
  if (dbs_errno == 0) dbs_errno = DBS_E_INTERNAL;
  if (known && dbs_ignore_error(flags) == 0) return 0;
  record_failure(c, sequence, flags);
  return -1;
}

}  // namespace

int dbs_exec_buffered_action(DbsSession* s, DbsCursor* c, const unsigned char* record, int32_t sequence) {
  if (s->state & DBS_SES_READONLY) {
    dbs_errno = DBS_E_READONLY;
    return -1;
  }
  const int32_t action = be32(record + 4);
  uint32_t flags = static_cast<uint32_t>(be32(record + 8));
  const unsigned char* row = record + 12;
  DbsTable* t = c->table;
  const int32_t length = t->dd->row_length;
  if (dbs_cursor_prepare(c, !(action == 10 && audit_level())) < 0) return -1;
  s->state |= DBS_SES_UPDATES;
  dbs_debug_printf("\n[%d] Exec Update Dub %d.", action, sequence);
  int result;
  bool known = true;
  switch (action) {
    case 1: result = act_insert(c, row, flags); break;
    case 2: result = act_delete(c, row, flags, 0); break;
    case 3:
      std::memcpy(c->row, row, length);
      result = 0;
      break;
    case 4: {
      std::vector<unsigned char> before(c->row, c->row + length);
      result = act_update(c, before.data(), row, flags);
      break;
    }
    case 5: result = do_act_refcnt(c, row, flags); break;
    case 6: result = do_act_complex_delete(c, row, flags, 0); break;
    case 7: {
      std::vector<unsigned char> before(c->row, c->row + length);
      result = do_act_complex_update(c, before.data(), row, flags, 1);
      break;
    }
    case 8:
      // The refresh cannot fail: it answers success like code 3.
      dbs_refresh_tables_in_server(t->dd);
      result = 0;
      break;
    case 9:
    case 10: {
      result = exec_set_action(c, flags, action == 9 ? DBS_T_CLEAR_TABLE : DBS_T_DROP_TABLE);
      if ((flags & kFlush) && (action == 10 ? result < 0 : true)) {
        const int32_t kept = dbs_errno;
        if (result == 0) {
          result = dbs_end_transaction(s, DBS_D_COMMIT);
        } else {
          dbs_end_transaction(s, DBS_D_ABORT);
          dbs_errno = kept;
        }
      }
      flags &= ~kFlush;
      break;
    }
    default:
      log_mesg(kFile, __LINE__, "Buffered action", 0, "Unknown buffered action %d on %s.", action, t->dd->dd_key);
      dbs_errno = DBS_E_INTERNAL;
      result = -1;
      known = false;
      break;
  }
  return finish_action(s, c, result, known, flags, sequence);
}

// ---- blocks of inserts --------------------------------------------------------

bool dbs_insert_block_fits(DbsSession* s, DbsCursor* c, const unsigned char* record) {
  // Flags that give a row work of its own (permission, parents, deferral,
  // flush) keep it on its own; so does everything that writes per-row lines
  // (the debug log, the row log, the SQL trace). The parents' checks and
  // counters are work of a row's own only where its table refers to any.
  const uint32_t flags = static_cast<uint32_t>(be32(record + 8));
  const uint32_t parents = c->table->dd->nrefs_out > 0 ? uint32_t{kParentRefs} : 0u;
  const uint32_t own = kFlush | kIgnoreDuplicate | kCheckPermission | parents;
  return be32(record + 4) == 1 && !(flags & own) &&
         dbs_server->atomic_insert_blocks && !(s->state & DBS_SES_READONLY) && !c->table->array_insert_pending &&
         !audit_level() &&
         dbs_statement_path() && !(dbs_log_mode() & (DBS_LOG_DEBUG | DBS_LOG_ROW)) && !dbs_sql_trace_on();
}

int32_t dbs_insert_block_max(const DbsTable* t) { return dbs_insert_block_rows(t->dd->ntotal); }

int dbs_exec_insert_block(DbsSession* s, DbsCursor* c, const unsigned char* records, int n) {
  DbsTable* t = c->table;
  const dbs_dd* dd = t->dd;
  const size_t stride = 12 + static_cast<size_t>(dd->row_length);
  auto one_by_one = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const unsigned char* r = records + static_cast<size_t>(i) * stride;
      c->snat = be32(r);
      if (dbs_exec_buffered_action(s, c, r, be32(r)) != 0) return -1;
    }
    return 0;
  };
  if (n < 2) return one_by_one(0, n);
  // What every row of the block would do first (the transaction, the
  // session's mark).
  if (dbs_cursor_prepare(c, true) < 0) return -1;
  s->state |= DBS_SES_UPDATES;
  DbsStmt* stmt = dbs_stmt_get(t, nullptr, 0, nullptr, 0, DBS_STMT_INSERT, kInsertBlock);
  if (!stmt) {
    dbs_errno = 0;
    return one_by_one(0, n);
  }
  std::vector<unsigned char> values(static_cast<size_t>(dd->row_length));
  for (int i = 0; i < n; ++i) {
    const unsigned char* record = records + static_cast<size_t>(i) * stride;
    std::memcpy(values.data(), record + 12, values.size());
    zero_counters(dd, values.data());
    const int32_t mode = DBS_EXEC_DEFER | DBS_EXEC_ATOMIC | (i == n - 1 ? DBS_EXEC_FLUSH : 0);
    if (dbs_stmt_exec(stmt, nullptr, values.data(), mode) == 0) continue;
    const int32_t code = dbs_errno;
    dbs_errno = 0;
    if (i == n - 1 || (i == 0 && code != kOutOfRange)) {
      // The block did not go in and left nothing (or, at its first row,
      // its statement could not be made ready again): its rows run one by
      // one, so that the first failing row, its error and the rows before
      // it are those of the rows run alone.
      s->state &= ~DBS_SES_LOCKED;
      return one_by_one(0, n);
    }
    // Row i was refused before anything was sent (one of its values: out
    // of range, or any failure once the statement took rows), as alone,
    // its message written once; the layer dropped the rows taken before
    // it: they go in one by one, then row i's failure stands (or is
    // ignored, and the rows after it run).
    if (one_by_one(0, i) != 0) return -1;
    dbs_errno = code;
    if (finish_action(s, c, -1, true, static_cast<uint32_t>(be32(record + 8)), be32(record)) != 0) return -1;
    return one_by_one(i + 1, n);
  }
  s->state &= ~DBS_SES_LOCKED;
  return 0;
}
