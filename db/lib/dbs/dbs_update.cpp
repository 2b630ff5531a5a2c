// The buffered updates request (EXE_UPDATE): the reader pours each table's
// change records into the store of its update cursor (or holds them back
// while the table's dictionary is missing), the executor applies the
// changes of all tables in the client's sequence order, and the writer
// answers the missing dictionaries (513) or the first failed change (520).
// Each single change is a row action (dbs_rowact.cpp).
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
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
constexpr int32_t kBufferedFailed = 520;
constexpr int kMissingReplyMax = 256;

// Set while the executor applies changes: a clear or drop that commits in
// their midst ends the transaction but not the request's remaining changes.
bool executing = false;

// A table whose dictionary was missing when its rows came.
struct HeldTable {
  char name[9];
  int16_t company;
  unsigned char* block;  // saved rows, null when the table sent none
};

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

// The query processor's protocol trace of the request's items (trace word
// bit 0x4000), in the query trace's section of the driver log.
bool stream_traced() { return (dbs_server->xq_sql_trace & 0x4000) != 0; }
void stream_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void stream_trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  dbs_log_vprintf(DBS_LOG_SQL, format, args);
  va_end(args);
}

// The table's store in the layout of the client's change records.
rds* update_store(DbsTable* t) {
  if (t->update_store) {
    dbs_debug_printf("\nDUB already present\n");
    return static_cast<rds*>(t->update_store);
  }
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

}  // namespace

void dbs_read_update_tables(DbsRequest* r, AlStream* in) {
  r->session_id = r_long(in);
  dbs_server->current_session = r->session_id;
  DbsSession* s = dbs_find_session(r->session_id);
  if (!s)
    log_mesg(kFile, __LINE__, "Invalid session id", 0, "Illegal session id %d mapped to %p.", r->session_id,
             static_cast<void*>(nullptr));
  const int tables = static_cast<int16_t>(r_short(in));
  const bool traced = stream_traced();
  if (traced) stream_trace("(Bu2)%d ", tables);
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
    if (traced) stream_trace("(M%d)%.*s (Bu2)%d ", 8, 8, name, company);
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
  std::vector<unsigned char> block_rows;  // the change records of an insert block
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
    DbsCursor* c = next->table->update_cursor;
    for (;;) {
      const int32_t sequence = next->sequence;
      // A plain insert opens a block with the plain inserts right after it
      // (the block makes its transaction and statement ready itself, and a
      // block that fails runs its rows alone); any other change runs alone.
      const bool block = dbs_insert_block_fits(s, c, next->record.data());
      int32_t last = sequence - 1;
      if (!block) {
        c->snat = sequence;
        if (dbs_exec_buffered_action(s, c, next->record.data(), sequence) != 0) return -1;
        if (take_next(next) < 0) {
          dbs_errno = DBS_E_INTERNAL;
          return -1;
        }
        last = sequence;
      }
      const int32_t most = block ? dbs_insert_block_max(next->table) : 0;
      for (int32_t n = most; most > 0 && n == most && next->sequence == last + 1;) {
        block_rows.clear();
        for (n = 0; n < most && next->sequence == last + 1 && dbs_insert_block_fits(s, c, next->record.data()); ++n) {
          block_rows.insert(block_rows.end(), next->record.begin(), next->record.end());
          last = next->sequence;
          if (take_next(next) < 0) {
            dbs_errno = DBS_E_INTERNAL;
            return -1;
          }
        }
        if (n > 0 && dbs_exec_insert_block(s, c, block_rows.data(), n) != 0) return -1;
      }
      if (next->sequence != last + 1) break;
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
  dbs_first_error = DbsFirstError{};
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
  executing = true;
  int result = merge(s);
  executing = false;
  int32_t code = dbs_errno;
  reset_stores(s);
  // Deferred inserts reach the table at the end of the request; a failure
  // there is the request's first failure when no change failed before.
  for (DbsTable* t = s->tables; t; t = t->next) {
    if (dbs_flush_array_insert(t) == 0 || result < 0) continue;
    DbsFirstError& e = dbs_first_error;
    e.error = dbs_errno ? dbs_errno : DBS_E_INTERNAL;
    e.sequence = 0;
    std::memset(e.table, 0, sizeof e.table);
    std::memcpy(e.table, t->dd->table_name, strnlen(t->dd->table_name, sizeof e.table));
    e.company = t->dd->company;
    code = kBufferedFailed;
    result = -1;
  }
  dbs_errno = code;
  return result;
}

void dbs_write_update_reply(DbsRequest* r, AlStream* out) {
  const bool traced = stream_traced();
  w_long(out, r->retval);
  if (traced) stream_trace("(bu4)%d ", r->retval);
  if (r->retval == DBS_E_NO_DD) {
    // At most 256 entries a reply; the tables left out are still missing and
    // are named in the next round.
    const int32_t n = std::min<int32_t>(dbs_missing_count, kMissingReplyMax);
    w_long(out, n);
    swrite_blok(dbs_missing_list, n * 10, out);
    if (traced) {
      stream_trace("(bu4)%d ", n);
      // each entry: the 8-byte name and the 16-bit company, big-endian
      for (int32_t i = 0; i < n; ++i) {
        const unsigned char* e = dbs_missing_list + 10 * i;
        stream_trace("(m%d)%.*s (bu2)%d ", 8, 8, reinterpret_cast<const char*>(e),
                     static_cast<int16_t>((e[8] << 8) | e[9]));
      }
    }
    dbs_missing_count = 0;
  } else if (r->retval == kBufferedFailed) {
    w_long(out, dbs_first_error.error);
    swrite_blok(dbs_first_error.table, 8, out);
    w_short(out, dbs_first_error.company);
    const char* text = dbs_first_error.text;
    const int32_t length = text ? static_cast<int32_t>(std::strlen(text)) : 0;
    w_long(out, length);
    if (length) swrite_blok(text, length, out);
    if (traced) {
      stream_trace("(bu4)%d (m%d)%.*s (bu2)%d (bu4)%d ", dbs_first_error.error, 8, 8, dbs_first_error.table,
                   dbs_first_error.company, length);
      if (length) stream_trace("(m%d)%.*s ", length, length, text);
    }
    dbs_first_error.text = nullptr;
  }
}

void dbs_update_discard(DbsSession* s) {
  if (executing) return;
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
    // The table's statements are flushed, closed and freed with it.
    dbs_stmt_cache_free(t);
  }
}
