// The buffered updates request (EXE_UPDATE): the reader pours each table's
// change records into the store of its update cursor (or holds them back
// while the table's dictionary is missing), the executor applies the
// changes of all tables in the client's sequence order, and the writer
// answers the missing dictionaries (513) or the first failed change (520).
// Single changes run on the row-level path through the DBMS row operation
// with the lock retry; SQL drivers and the reference work answer 215 until
// they are built.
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
#include "db/lib/dbs/dbs_int.h"
#include "db/lib/dbs/dbs_stmt.h"
#include "db/lib/dbs/dbs_update.h"
#include "db/lib/qp/rds/qp_rds_query.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

const char kFile[] = "dbs_update.cpp";
constexpr int32_t kDuplicate = 100;
constexpr int32_t kLocked = 107;
constexpr int32_t kEndOfFile = 110;
constexpr int32_t kChanged = 201;
constexpr int32_t kBufferedFailed = 520;
constexpr int kMissingReplyMax = 256;

// Action flags of a buffered change.
enum : uint32_t {
  kFlush = 0x1,
  kIgnoreNotFound = 0x4,
  kIgnoreDuplicate = 0x10,
  kIgnoreChanged = 0x40,
  kCheckOnly = 0x20000,
  kNoCompare = 0x40000,
  kCheckPermission = 0x80000,
  kReferenceWork = 0x300000,
  kNoCompanyMask = 0x40F001,
};

// A table whose dictionary was missing when its rows came.
struct HeldTable {
  char name[9];
  int16_t company;
  unsigned char* block;  // saved rows, null when the table sent none
};

struct FirstError {
  int32_t error;
  int32_t sequence;
  char table[8];
  int16_t company;
  const char* text;
} first_error;

std::vector<HeldTable>* held_of(DbsSession* s, bool create) {
  auto* held = static_cast<std::vector<HeldTable>*>(s->saved_update_tables);
  if (!held && create) {
    held = new std::vector<HeldTable>;
    s->saved_update_tables = held;
  }
  return held;
}

int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

bool stream_failed(AlStream* s) { return (s->flags & (AL_S_EOF | AL_S_ERROR)) != 0; }

// The table's store in the layout of the client's change records.
rds* update_store(DbsTable* t) {
  if (t->update_store) return static_cast<rds*>(t->update_store);
  const dbs_dd* dd = t->dd;
  std::vector<RdsColumn> columns;
  for (int i = 0; i < 3; ++i) columns.push_back(RdsColumn{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, static_cast<int16_t>(4 * i), 1});
  int at = 12;
  for (int i = 0; i < dd->nupdate_columns; ++i) {
    const int16_t* l = dd->update_layout + 4 * i;
    columns.push_back(RdsColumn{l[0], RDS_VALUE, RDS_VALUE, l[1], static_cast<int16_t>(at), l[2]});
    at += l[1] * l[2];
  }
  rds* store = qp_rds_open(at, at, static_cast<int>(columns.size()), columns.data(), 0, RDS_CHANGES);
  t->update_store = store;
  return store;
}

void add_reference_list(DbsSession* s, dbs_dd* dd) {
  if (!dd->nrefs_in && !dd->nrefs_out) return;
  auto* list = static_cast<std::vector<dbs_dd*>*>(s->reference_list);
  if (!list) {
    list = new std::vector<dbs_dd*>;
    s->reference_list = list;
  }
  if (std::find(list->begin(), list->end(), dd) == list->end()) list->push_back(dd);
}

// Table data that is not kept: read and dropped so the stream stays in step.
void skip_table(AlStream* in) {
  int error = 0;
  unsigned char* block = qp_rds_read_saved(&error, in, 0, 1);
  if (block) mal_free(block);
  if (error) in->flags |= AL_S_ERROR;
}

// ---- lock retry -----------------------------------------------------------

struct Schedule {
  bool parsed = false;
  std::string text;  // the resource value the pairs were read from
  int pairs[16] = {};
  int n = 0;
};

void parse_schedule(Schedule* s) {
  s->parsed = true;
  s->n = 0;
  const char* text = dbs_server->lock_retry;
  s->text = text ? text : "";
  if (text && *text) {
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
  }
  if (s->n == 0) {
    const int defaults[4] = {5, 100, 5, 500};
    std::copy(defaults, defaults + 4, s->pairs);
    s->n = 4;
  }
  if (s->n % 2) s->pairs[s->n++] = 0;
}

Schedule row_schedule;

void log_retry(DbsCursor* c, int number) {
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  dbs_log_printf(DBS_LOG_RETRY, "\n%s %s %s %s(%03d):Retry %d\n", clock, "kelo", c->table->session->name,
                 c->table->dd->table_name, c->table->dd->company, number);
}

}  // namespace


int dbs_retry_exec_row(DbsCursor* c, int32_t action, int32_t argument) {
  // Read again when the resource changed.
  if (!row_schedule.parsed || row_schedule.text != (dbs_server->lock_retry ? dbs_server->lock_retry : ""))
    parse_schedule(&row_schedule);
  int pair = 0, left = row_schedule.pairs[0], retries = 0;
  int result;
  while ((result = dbms_exec_row(c, action, argument)) < 0 && dbs_errno == kLocked) {
    if (left == 0) {
      pair += 2;
      if (pair >= row_schedule.n) break;
      left = row_schedule.pairs[pair];
    }
    const int pause = row_schedule.pairs[pair + 1];
    if (left == 0 || pause == 0) break;
    dbs_log_printf(DBS_LOG_DEBUG, "\nNo_retry %d, sleep_time %d.", left, pause);
    log_retry(c, ++retries);
    usleep(static_cast<useconds_t>(pause) * 1000);
    --left;
  }
  if (result == 0 && (action & 0xff) == 14 && (dbs_server->dbslog & DBS_LOG_LOCKS)) {
    DbsSession* s = c->table->session;
    if (!s->lock_stamp_set) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      s->lock_stamp_set = 1 + retries;
      s->lock_stamp = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    }
  }
  return result;
}

namespace {

// ---- row-level handlers -----------------------------------------------------

int not_built(const char* what, int value) {
  return dbs_exception(kFile, __LINE__, DBS_EXC_NOT_IMPL | DBS_EXC_FLUSH, 2, DBS_ARG_STR, what, DBS_ARG_DEC, value);
}

void zero_counters(const dbs_dd* dd, unsigned char* row) {
  for (const dbs_column* counter : {dd->refcntd_column, dd->refcntu_column})
    if (counter) std::memset(row + counter->offset, 0, counter->size);
}

int ignore_error(uint32_t flags) {
  if ((dbs_errno == kDuplicate && (flags & kIgnoreDuplicate)) || (dbs_errno == DBS_E_NOT_FOUND && (flags & kIgnoreNotFound)) ||
      (dbs_errno == kChanged && (flags & kIgnoreChanged))) {
    dbs_errno = 0;
    return 0;
  }
  return -1;
}

// The row locked by key (row action 14, with retry); the end of the rows
// is a missing row.
int read_locked(DbsCursor* c, const unsigned char* row) {
  std::memcpy(c->row, row, c->table->dd->row_length);
  if (dbs_retry_exec_row(c, 14, 0) < 0) {
    if (dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
    return -1;
  }
  return 0;
}

int32_t counter_value(const unsigned char* row, const dbs_column* column) {
  return column ? be32(row + column->offset) : 0;
}

// 201 for a column another user changed, unless the flags ignore it.
int changed_by_other_user(const dbs_dd* dd, const dbs_column* col, uint32_t flags) {
  dbs_log_printf(DBS_LOG_DEBUG, "\nRow changed by other user (error 201)");
  dbs_log_printf(DBS_LOG_DEBUG, "\nColumn %s%03d.%s changed:", dd->table_name, dd->company, col->name);
  dbs_errno = kChanged;
  return ignore_error(flags);
}

// The client's row against the database row (column by column); 201 when
// another user changed a column.
int delete_check(DbsCursor* c, const unsigned char* row, unsigned char* db_row, uint32_t flags) {
  const dbs_dd* dd = c->table->dd;
  if ((dd->ref_mode & 0x02) && counter_value(db_row, dd->refcntd_column) != 0) {
    if (dbs_server->enable_refmsg)
      log_mesg(kFile, __LINE__, "refdel", 0, "Refcntd = %d for %s ( key `%s` ) => can't delete",
               counter_value(db_row, dd->refcntd_column), dd->dd_key, "");
    dbs_errno = DBS_E_REFCOUNT;
    return -1;
  }
  if (flags & kNoCompare) return 0;
  for (int i = 0; i < dd->nreal; ++i) {
    const dbs_column* col = dd->columns + i;
    if (col == dd->refcntd_column || col == dd->refcntu_column) continue;
    if (std::memcmp(row + col->offset, db_row + col->offset, col->size) != 0)
      return changed_by_other_user(dd, col, flags);
  }
  return 0;
}

int act_insert(DbsCursor* c, const unsigned char* row, uint32_t flags) {
  const dbs_dd* dd = c->table->dd;
  if (flags & kCheckPermission && dbs_check_permission(c, DBS_PERM_INSERT, row) < 0) return -1;
  std::memcpy(c->row, row, dd->row_length);
  zero_counters(dd, c->row);
  const int mode = ((flags & kIgnoreDuplicate) ? 1 : 0) | ((flags & kFlush) ? 4 : 0);
  if (dbs_retry_exec_row(c, 22, mode) < 0) {
    if (dbs_errno == kDuplicate && (flags & kIgnoreDuplicate)) {
      dbs_errno = 0;
      return 0;
    }
    return -1;
  }
  return 0;
}

int act_delete(DbsCursor* c, const unsigned char* row, uint32_t flags) {
  const dbs_dd* dd = c->table->dd;
  if (flags & kCheckPermission && dbs_check_permission(c, DBS_PERM_DELETE, row) < 0) return -1;
  if (read_locked(c, row) < 0) return -1;
  if (delete_check(c, row, c->row, flags) < 0) return -1;
  std::memcpy(c->row, row, dd->row_length);
  if (dbms_exec_row(c, 21, 0) < 0) {
    if (dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
    if (dbs_errno == DBS_E_NOT_FOUND && (flags & kIgnoreNotFound)) {
      dbs_errno = 0;
      return 0;
    }
    return -1;
  }
  return 0;
}

// Before image, database row and after image: a column the client did not
// change but another user did gives 201; unchanged columns take the
// database value.
int check_update(const dbs_dd* dd, const unsigned char* before, const unsigned char* db_row, unsigned char* after,
                 uint32_t flags) {
  if ((dd->ref_mode & 0x01) && !(flags & kCheckOnly) && counter_value(db_row, dd->refcntu_column) != 0) {
    // A counted row may change, but not its primary key.
    const dbs_index* key = dbs_dict_index_by_number(dd, 1);
    const size_t n = key ? static_cast<size_t>(dbs_dict_key_length(key)) : 0;
    std::vector<unsigned char> stored(n), wanted(n);
    if (key) {
      dbs_dict_get_key(stored.data(), db_row, key);
      dbs_dict_get_key(wanted.data(), after, key);
    }
    if (stored != wanted) {
      if (dbs_server->enable_refmsg)
        log_mesg(kFile, __LINE__, "refupd", 0, "Refcntu = %d for %s => can't update",
                 counter_value(db_row, dd->refcntu_column), dd->dd_key);
      dbs_errno = DBS_E_REFCOUNT;
      return -1;
    }
  }
  if (flags & kNoCompare) return 0;
  for (int i = 0; i < dd->nreal; ++i) {
    const dbs_column* col = dd->columns + i;
    if (col == dd->refcntd_column || col == dd->refcntu_column) continue;
    const size_t at = col->offset, n = col->size;
    if (std::memcmp(before + at, after + at, n) != 0) continue;
    if (std::memcmp(before + at, db_row + at, n) != 0) return changed_by_other_user(dd, col, flags);
    std::memcpy(after + at, db_row + at, n);
  }
  return 0;
}

int act_update(DbsCursor* c, const unsigned char* before, const unsigned char* row, uint32_t flags) {
  const dbs_dd* dd = c->table->dd;
  if (dd->nrelations > 0) return not_built("update of a table with relations", dd->nrelations);
  if (flags & kCheckPermission &&
      (dbs_check_permission(c, DBS_PERM_UPDATE, before) < 0 || dbs_check_permission(c, DBS_PERM_UPDATE, row) < 0))
    return -1;
  std::vector<unsigned char> after(row, row + dd->row_length), db_row(dd->row_length);
  std::memcpy(c->row, before, dd->row_length);
  int read;
  if (flags & kCheckOnly) {
    read = dbms_exec_row(c, 13, 0);
    if (read < 0 && dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
  } else {
    read = read_locked(c, before);
  }
  if (read < 0) return ignore_error(flags);
  std::memcpy(db_row.data(), c->row, dd->row_length);
  if (check_update(dd, before, db_row.data(), after.data(), flags) < 0) return -1;
  if (flags & kCheckOnly) return 0;
  // The counters stay as the database holds them.
  for (const dbs_column* counter : {dd->refcntd_column, dd->refcntu_column})
    if (counter) std::memcpy(after.data() + counter->offset, db_row.data() + counter->offset, counter->size);
  std::memcpy(c->row, after.data(), dd->row_length);
  if (dbms_exec_row(c, 23, 0) < 0) {
    if (dbs_errno == kEndOfFile) dbs_errno = DBS_E_NOT_FOUND;
    return ignore_error(flags);
  }
  return 0;
}

// ---- the executor -----------------------------------------------------------

// The change record under way for each table: header and the table row.
struct Pending {
  DbsTable* table;
  std::vector<unsigned char> packed, record;
  int32_t sequence;  // -1 when the store is exhausted
};

// The next record of the table's store in the table's row layout; 0, or -1.
int take_next(Pending* p) {
  rds* store = static_cast<rds*>(p->table->update_store);
  const dbs_dd* dd = p->table->dd;
  const int r = qp_rds_next_row(store, p->packed.data());
  if (r != 0) {
    p->sequence = -1;
    return r < 0 ? -1 : 0;
  }
  std::memcpy(p->record.data(), p->packed.data(), 12);
  int at = 12;
  for (int i = 0; i < dd->nupdate_columns; ++i) {
    const int16_t* l = dd->update_layout + 4 * i;
    const int n = l[1] * l[2];
    if (l[3] + n <= dd->row_length) std::memcpy(p->record.data() + 12 + l[3], p->packed.data() + at, n);
    at += n;
  }
  p->sequence = be32(p->record.data());
  return 0;
}

// SQL drivers run their changes as statements through the layer's cursor
// operations (slots 16-20); a layer that offers none runs them through its
// row operation like a row-level driver.
bool statement_path() {
  const DbsSlots& slot = dbs_server->slot;
  return dbs_is_sql_driver() && (slot.open_cursor || slot.exec_cursor || slot.fetch_cursor || slot.close_cursor);
}

void record_failure(DbsCursor* c, int32_t sequence, uint32_t flags) {
  if (first_error.error == 0 && !(flags & kNoCompanyMask)) {
    first_error.error = dbs_errno;
    first_error.sequence = sequence;
    std::memset(first_error.table, 0, 8);
    std::memcpy(first_error.table, c->table->dd->table_name, strnlen(c->table->dd->table_name, 8));
    first_error.company = c->table->dd->company;
  }
  dbs_errno = kBufferedFailed;
}

}  // namespace

int dbs_exec_buffered_action(DbsSession* s, DbsCursor* c, const unsigned char* record, int32_t sequence) {
  if (s->state & DBS_SES_READONLY) {
    dbs_errno = DBS_E_READONLY;
    return -1;
  }
  const int32_t action = be32(record + 4);
  const uint32_t flags = static_cast<uint32_t>(be32(record + 8));
  const unsigned char* row = record + 12;
  if (dbs_cursor_prepare(c, 1) < 0) return -1;
  s->state |= DBS_SES_UPDATES;
  dbs_debug_printf("\n[%d] Exec Update Dub %d.", action, sequence);
  int result;
  bool known = true;
  if (statement_path() && action != 3 && action != 8) {
    result = not_built("buffered action of an SQL driver", action);
  } else if ((flags & kReferenceWork) && action != 3 && action != 8) {
    result = not_built("reference work of a buffered action", static_cast<int>(flags & kReferenceWork));
  } else {
    switch (action) {
      case 1: result = act_insert(c, row, flags); break;
      case 2: result = act_delete(c, row, flags); break;
      case 3:
        std::memcpy(c->row, row, c->table->dd->row_length);
        result = 0;
        break;
      case 4: {
        std::vector<unsigned char> before(c->row, c->row + c->table->dd->row_length);
        result = act_update(c, before.data(), row, flags);
        break;
      }
      case 8:
        // The refresh cannot fail: it answers success like code 3.
        dbs_refresh_tables_in_server(c->table->dd);
        result = 0;
        break;
      case 5: case 6: case 7: case 9: case 10:
        result = not_built("buffered action", action);
        break;
      default:
        log_mesg(kFile, __LINE__, "Buffered action", 0, "Unknown buffered action %d on %s.", action,
                 c->table->dd->dd_key);
        dbs_errno = DBS_E_INTERNAL;
        result = -1;
        known = false;
        break;
    }
  }
  s->state &= ~DBS_SES_LOCKED;
  if (result == 0) return 0;
  if (known && ignore_error(flags) == 0) return 0;
  record_failure(c, sequence, flags);
  return -1;
}

void dbs_read_update_tables(DbsRequest* r, AlStream* in) {
  r->session_id = r_long(in);
  dbs_server->current_session = r->session_id;
  DbsSession* s = dbs_find_session(r->session_id);
  if (!s)
    log_mesg(kFile, __LINE__, "Invalid session id", 0, "Illegal session id %d mapped to %p.", r->session_id,
             static_cast<void*>(nullptr));
  const int tables = static_cast<int16_t>(r_short(in));
  if (tables < 0) {
    in->flags |= AL_S_ERROR;
    return;
  }
  int32_t failed = s ? 0 : DBS_E_SESSION;
  for (int i = 0; i < tables && !stream_failed(in); ++i) {
    char name[9] = {};
    sread_blok(name, 8, in);
    for (int k = 7; k >= 0 && (name[k] == ' ' || name[k] == '\0'); --k) name[k] = '\0';
    const int16_t company = static_cast<int16_t>(r_short(in));
    if (stream_failed(in)) break;
    if (failed) {
      skip_table(in);
      continue;
    }
    dbs_errno = 0;
    DbsCursor* c = dbs_get_cursor(s, name, company, 2);
    if (!c) {
      if (dbs_errno != DBS_E_NO_DD) {
        failed = dbs_errno ? dbs_errno : DBS_E_INTERNAL;
        skip_table(in);
        continue;
      }
      int error = 0;
      unsigned char* block = qp_rds_read_saved(&error, in, 0, 0);
      if (error) {
        in->flags |= AL_S_ERROR;
        break;
      }
      HeldTable held{};
      std::memcpy(held.name, name, sizeof held.name);
      held.company = company;
      held.block = block;
      held_of(s, true)->push_back(held);
      continue;
    }
    add_reference_list(s, c->table->dd);
    rds* store = update_store(c->table);
    if (!store) {
      failed = DBS_E_NOMEM;
      skip_table(in);
      continue;
    }
    if (qp_rds_read_stream(store, in) != 0) {
      // The data could not be kept: drop the table's rows; input that ended
      // early is a cut request.
      rds_reset(store, 1);
      if (!stream_failed(in)) failed = DBS_E_BADARG;
    }
  }
  dbs_errno = failed;
}

namespace {

void reset_stores(DbsSession* s) {
  for (DbsTable* t = s->tables; t; t = t->next)
    if (t->update_store) rds_reset(static_cast<rds*>(t->update_store), 1);
}

// Held-back tables whose dictionary came move their rows into the store;
// 1 when some are still missing, 0, or -1 on another failure.
int load_held(DbsSession* s) {
  auto* held = held_of(s, false);
  if (!held) return 0;
  int missing = 0;
  for (size_t i = 0; i < held->size();) {
    HeldTable& h = (*held)[i];
    dbs_errno = 0;
    DbsCursor* c = dbs_get_cursor(s, h.name, h.company, 2);
    if (!c) {
      if (dbs_errno != DBS_E_NO_DD) return -1;
      dbs_errno = 0;
      missing = 1;
      ++i;
      continue;
    }
    rds* store = update_store(c->table);
    if (!store) {
      dbs_errno = DBS_E_NOMEM;
      return -1;
    }
    if (h.block && qp_rds_load_saved(store, h.block) != 0) {
      dbs_errno = DBS_E_NOMEM;
      return -1;
    }
    if (h.block) mal_free(h.block);
    add_reference_list(s, c->table->dd);
    held->erase(held->begin() + static_cast<long>(i));
  }
  return missing;
}

int merge(DbsSession* s) {
  std::vector<Pending> pending;
  for (DbsTable* t = s->tables; t; t = t->next) {
    if (!t->update_store || !t->update_cursor) continue;
    Pending p;
    p.table = t;
    p.packed.resize(12 + static_cast<size_t>(t->dd->row_length) + 4);
    int at = 12;
    for (int i = 0; i < t->dd->nupdate_columns; ++i) at += t->dd->update_layout[4 * i + 1] * t->dd->update_layout[4 * i + 2];
    if (static_cast<size_t>(at) > p.packed.size()) p.packed.resize(static_cast<size_t>(at));
    p.record.assign(12 + static_cast<size_t>(t->dd->row_length), 0);
    if (take_next(&p) < 0) {
      dbs_errno = DBS_E_NOMEM;
      return -1;
    }
    pending.push_back(std::move(p));
  }
  for (;;) {
    Pending* next = nullptr;
    for (Pending& p : pending)
      if (p.sequence > 0 && (!next || p.sequence < next->sequence)) next = &p;
    if (!next) return 0;
    for (;;) {
      const int32_t sequence = next->sequence;
      if (dbs_exec_buffered_action(s, next->table->update_cursor, next->record.data(), sequence) != 0) return -1;
      if (take_next(next) < 0) {
        dbs_errno = DBS_E_INTERNAL;
        return -1;
      }
      if (next->sequence != sequence + 1) break;
    }
  }
}

}  // namespace

int dbs_exec_update(DbsRequest* r) {
  dbs_errno = 0;
  DbsSession* s = dbs_find_session(r->session_id);
  if (!s) {
    dbs_errno = DBS_E_SESSION;
    return -1;
  }
  first_error = FirstError{};
  // Every dictionary must be there before anything runs: the held-back
  // tables and those their references reach. Rows of tables already held
  // stay in their stores until then, so the order of the changes holds.
  const int missing = load_held(s);
  if (missing < 0) return -1;
  if (dbs_reference_closure(s) != 0) return -1;
  if (missing) {
    for (const HeldTable& h : *held_of(s, false)) dbs_missing_add_entry(h.name, h.company);
    dbs_errno = DBS_E_NO_DD;
    return -1;
  }
  const int result = merge(s);
  const int32_t code = dbs_errno;
  reset_stores(s);
  dbs_errno = code;
  return result;
}

void dbs_write_update_reply(DbsRequest* r, AlStream* out) {
  w_long(out, r->retval);
  if (r->retval == DBS_E_NO_DD) {
    // At most 256 entries a reply; the tables left out are still missing and
    // are named in the next round.
    const int32_t n = std::min<int32_t>(dbs_missing_count, kMissingReplyMax);
    w_long(out, n);
    swrite_blok(dbs_missing_list, n * 10, out);
    dbs_missing_count = 0;
  } else if (r->retval == kBufferedFailed) {
    w_long(out, first_error.error);
    swrite_blok(first_error.table, 8, out);
    w_short(out, first_error.company);
    w_long(out, 0);
  }
}

void dbs_update_discard(DbsSession* s) {
  if (auto* held = held_of(s, false)) {
    for (HeldTable& h : *held)
      if (h.block) mal_free(h.block);
    held->clear();
  }
  reset_stores(s);
}

void dbs_update_session_free(DbsSession* s) {
  if (auto* held = held_of(s, false)) {
    for (HeldTable& h : *held)
      if (h.block) mal_free(h.block);
    delete held;
    s->saved_update_tables = nullptr;
  }
  for (DbsTable* t = s->tables; t; t = t->next) {
    if (t->update_store) {
      rds_close(static_cast<rds*>(t->update_store));
      t->update_store = nullptr;
    }
    // The table's statements are closed and freed with it.
    while (auto* stmt = static_cast<DbsStmt*>(t->statements)) {
      t->statements = stmt->next;
      if ((stmt->state & DBS_ST_OPENED) && dbs_stmt_close(stmt) != 0)
        log_mesg(kFile, __LINE__, "SQL statement", 0, "A statement of %s could not be closed.", t->dd->dd_key);
      dbs_stmt_free(stmt);
    }
    t->nstatements = 0;
  }
}
