// Table cursors: kdb_open binds an application's variables to a table's
// columns without contacting a driver; the first action for a company makes
// an internal cursor set (one cursor per driver of the table) through the
// transaction's sessions; closing frees the set, or parks it in its table
// entries while buffered updates of the table are still pending.
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_int.h"
#include "db/lib/dbc/kdb_refer.h"
#include "db/lib/dbc/kdb_row_int.h"
#include "db/lib/qp/rds/qp_rds.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

constexpr const char* kSource = "kdb_cursor";

// The internal cursors alive now: the check of a handle that the caller
// still holds after it was freed must not read freed memory.
std::unordered_set<const kdb_int_cursor*>& live() {
  static std::unordered_set<const kdb_int_cursor*> set;
  return set;
}

// The cursor found alive last: a read loop checks one cursor several times
// a row, so the set is searched once for it (it is forgotten when freed).
const kdb_int_cursor* last_checked = nullptr;

// Bit 128 of KDB_DEBUG turns on the open and close messages of this file.
bool trace_cursors() { return (KDB_DEBUG & 128) != 0; }

unsigned low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The column kind of a bound variable or column from its dictionary type.
int bind_kind(int type) {
  // Groups the types for compatible: 1 to 3 are the integer kinds, 4 and 5 the floating kinds, 6
  // and 14 the text kinds. 0 means that the type cannot be bound.
  switch (type) {
    case DD_TYPE_B:
    case DD_TYPE_E:
      return 1;
    case DD_TYPE_I:
      return 2;
    case DD_TYPE_L:
    case DD_TYPE_T:
    case DD_TYPE_K:
    case DD_TYPE_U:
    case DD_TYPE_V:
    case DD_TYPE_P:
      return 3;
    case DD_TYPE_F:
      return 4;
    case DD_TYPE_D:
      return 5;
    case DD_TYPE_S:
      return 6;
    case DD_TYPE_M:
      return 14;
    default:
      return 0;
  }
}

bool compatible(int column_kind, int variable_kind) {
  // Kind 0 must be refused first, since the test for "at most 3" below would otherwise count it as
  // an integer. Within a group the kinds may differ, so a column of kind 2 can be bound to a
  // variable of kind 3.
  if (column_kind == 0 || variable_kind == 0) return false;
  bool ci = column_kind <= 3, vi = variable_kind <= 3;
  bool cr = column_kind == 4 || column_kind == 5, vr = variable_kind == 4 || variable_kind == 5;
  bool ct = column_kind == 6 || column_kind == 14, vt = variable_kind == 6 || variable_kind == 14;
  return (ci && vi) || (cr && vr) || (ct && vt);
}

void unlink_from_entry(kdb_int_cursor* c) {
  // A null entry means that the cursor is already cut off from its table entry, and nothing is
  // left to do.
  if (!c->entry) return;
  for (kdb_int_cursor** p = &c->entry->cursors; *p; p = &(*p)->next_on_entry)
    if (*p == c) {
      *p = c->next_on_entry;
      break;
    }
  // c->entry is kept on purpose: kdb_close_internal needs it after the unlinking to park the set,
  // and link_to_entry uses it when the set comes back.
  c->next_on_entry = nullptr;
  if (c->entry->open_cursors > 0) --c->entry->open_cursors;
}

void link_to_entry(kdb_int_cursor* c) {
  c->next_on_entry = c->entry->cursors;
  c->entry->cursors = c;
  ++c->entry->open_cursors;
}

// Every cursor of a set: the chain, then the audit cursors.
template <typename F>
void for_each_in_set(kdb_int_cursor* first, F f) {
  // shared is fetched up front and each next pointer before the call, because f may delete the
  // cursor it is given. shared itself must outlive the walk.
  KdbShared* shared = first->shared;
  for (kdb_int_cursor *c = first, *next; c; c = next) {
    next = c->next_of_set;
    f(c);
  }
  for (kdb_int_cursor *c = shared->audit, *next; c; c = next) {
    next = c->next_of_set;
    f(c);
  }
}

bool stores_pending(const KdbUpdateStores* stores) {
  // Either store may be missing, so each is tested before its rows are counted.
  if (!stores) return false;
  return (stores->updates && rds_row_count(stores->updates) > 0) ||
         (stores->refcounts && rds_row_count(stores->refcounts) > 0);
}

void release_stores(kdb_trans* trans, KdbUpdateStores* stores) {
  // Sets of the same table and physical company in a transaction share the stores; only the last
  // user gets past this line.
  if (!stores || --stores->uses > 0) return;
  // Table entries keep a plain pointer to the stores. It is cleared throughout the transaction's
  // sessions before the delete, or the next open would pick up freed memory.
  for (_kdb_session* s = trans ? trans->sessions : nullptr; s; s = s->next_in_trans)
    for (kdb_table_entry* e = s->tables; e; e = e->next)
      if (e->stores == stores) e->stores = nullptr;
  if (stores->updates) rds_close(stores->updates);
  if (stores->refcounts) rds_close(stores->refcounts);
  delete stores;
}

void free_shared(KdbShared* shared) {
  // Also used for a set that is only half built; delete[] accepts the buffers that were not
  // allocated.
  kdb_free_ref_state(shared->refs);
  delete[] shared->row;
  delete[] shared->key_buffers;
  delete[] shared->message;
  delete shared;
}

// Frees a set whose cursors are no longer linked anywhere else.
void free_set(kdb_int_cursor* first, kdb_trans* trans) {
  KdbShared* shared = first->shared;
  // Comes first because it is given the first cursor, which the loop below deletes.
  if (shared->selects) kdb_free_selects(first);
  for_each_in_set(first, [](kdb_int_cursor* c) {
    // Detaching works on the stores through shared, so both must still exist here; they are
    // released after the loop.
    if (c->attached) kdb_detach_cursor(c);
    unlink_from_entry(c);
    c->valid = 0;
    // Without this, kdb_cursor_check would take the freed address for a living cursor and read
    // from it.
    if (last_checked == c) last_checked = nullptr;
    live().erase(c);
    delete c;
  });
  release_stores(trans, shared->stores);
  free_shared(shared);
}

kdb_trans* trans_of(const kdb_int_cursor* c) { return c->shared->trans; }

}  // namespace

// ---- Opening -----------------------------------------------------------------

int kdb_open(kdb_cursor** out, const char* table_name, int compnr, const KdbBindColumn* columns, int count,
             int trans_id) {
  if (out) *out = nullptr;
  if (!table_name || !*table_name) {
    kdb_errno = KDB_E_ILLEGAL_STATE;
    log_mesg(kSource, __LINE__, "No table-name", 0, "No table-name specified");
    return -1;
  }
  dd_table* table = ddtable(table_name);
  if (!table) {
    kdb_errno = KDB_E_NO_DD;
    log_mesg(kSource, __LINE__, "No DD", 0, "No DD found for %s", table_name);
    return -1;
  }
  kdb_trans* trans = kdb_get_trans_by_id(trans_id);
  if (!trans) return -1;
  auto* cursor = new (std::nothrow) kdb_cursor{};
  if (!cursor) {
    kdb_errno = KDB_E_MEMORY;
    return -1;
  }
  cursor->table = table;
  cursor->trans = trans;
  // A company outside 0 to 999 is no error here: the handle is opened with -1, and
  // kdb_set_default_compnr can supply a company later.
  cursor->compnr = static_cast<int16_t>(compnr < 0 || compnr > 999 ? -1 : compnr);
  if (count > 0 && columns) {
    cursor->bind = new (std::nothrow) BindEntry[static_cast<size_t>(count)]{};
    if (!cursor->bind) {
      delete cursor;
      kdb_errno = KDB_E_MEMORY;
      return -1;
    }
    for (int i = 0; i < count; ++i) {
      const KdbBindColumn& k = columns[i];
      BindEntry& b = cursor->bind[i];
      // Releases everything made so far. The handle is linked to the transaction only after all
      // columns are accepted, so nothing has to be unlinked.
      auto fail = [&](int code) {
        delete[] cursor->bind;
        delete cursor;
        kdb_errno = code;
        return -1;
      };
      if (!k.address) return fail(KDB_E_ILLEGAL_ADDRESS);
      dd_column* column = k.column ? ddcolumn(k.column) : nullptr;
      // A column that exists but belongs to another table is refused as well, since its offset
      // would mean nothing in this table's row.
      if (!column || ddtable_from_columnname(k.column) != table) {
        log_mesg(kSource, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", k.column ? k.column : "");
        return fail(KDB_E_UNDEFINED_COLUMN);
      }
      // Kind 0 for DD_TYPE_C makes compatible refuse the column whatever the variable is.
      int ck = column->type == DD_TYPE_C ? 0 : bind_kind(column->type);
      int vk = bind_kind(k.type);
      if (!compatible(ck, vk)) {
        log_mesg(kSource, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", k.column);
        return fail(KDB_E_UNDEFINED_COLUMN);
      }
      // A depth of 0 counts as one element. With size 12 and depth 3, each element takes 4 bytes.
      int depth = column->depth ? column->depth : 1;
      int element = column->size / depth;
      b.address = k.address;
      b.offset = column->offset;
      b.kind = static_cast<uint8_t>(ck);
      b.var_type = static_cast<uint8_t>(vk);
      // A smaller count binds only the first elements; 0 or a count above the depth binds all of
      // them.
      b.count = static_cast<uint8_t>(k.count > 0 && k.count < depth ? k.count : depth);
      b.column_step = static_cast<uint16_t>(element);
      if (ck == 6 || ck == 14) {
        // The text length is cut to the column's element, but the step between variables keeps the
        // caller's own length. With an element of 30 and a length of 40, 30 characters are used
        // and the next variable lies 40 further on.
        b.text_length = static_cast<uint16_t>(k.length > 0 && k.length < element ? k.length : element);
        b.variable_step = static_cast<uint16_t>(k.length > 0 ? k.length : element);
      } else {
        b.variable_step = static_cast<uint16_t>(bind_kind_width(vk));
      }
      if (column->domain) b.round_decimals = column->domain->diga;
      b.round_mode = 1;
      if (column->offset == table->real_len + 4) cursor->compnr_bind = &b;
    }
    cursor->nbind = count;
  }
  // From here on the transaction's list holds the handle; kdb_close takes it out again.
  cursor->next = trans->cursors;
  trans->cursors = cursor;
  if (trace_cursors()) {
    fprintf(stderr, "kdb_open       on %8s company %03d (cursor %08x)\n", table->name, compnr, low32(cursor));
    fprintf(stderr, "kdb_open on %s company %03d\n", table->name, compnr);
  }
  if (out) *out = cursor;
  return 0;
}

int kdb_open_row(kdb_cursor** out, const char* table, int compnr, unsigned char* row, int trans_id) {
  // out must not be null here, although kdb_open allows it, because the row is stored through it.
  // Without bound columns the handle works on the caller's row, which is not copied.
  if (kdb_open(out, table, compnr, nullptr, 0, trans_id) != 0) return -1;
  (*out)->row = row;
  return 0;
}

int kdb_set_default_compnr(kdb_cursor* cursor, int compnr) {
  // Stricter than kdb_open: a company out of range is refused and the old value stays.
  if (!cursor || compnr < 0 || compnr > 999) return -1;
  cursor->compnr = static_cast<int16_t>(compnr);
  return 0;
}

int kdb_get_internal_cursor(kdb_int_cursor** out, kdb_cursor* cursor, int compnr) {
  *out = nullptr;
  if (!cursor) {
    kdb_errno = KDB_E_BAD_CURSOR;
    return -1;
  }
  // A handle keeps one set for each logical company it was used with, linked through the set's
  // first cursor, so repeated actions for a company reuse the sessions and buffers.
  for (kdb_int_cursor* c = cursor->internal; c; c = c->next_of_handle)
    if (c->shared->logical == compnr) {
      *out = c;
      return 0;
    }
  kdb_int_cursor* c = nullptr;
  if (kdb_open_internal(&c, cursor->table, compnr, cursor->bind, cursor->nbind, cursor->trans) != 0) return -1;
  c->next_of_handle = cursor->internal;
  cursor->internal = c;
  *out = c;
  return 0;
}

int kdb_open_internal(kdb_int_cursor** out, dd_table* table, int compnr, BindEntry*, int, kdb_trans* trans) {
  *out = nullptr;
  if (kdb_start() != 0) return -1;
  if (!table || !trans) {
    kdb_errno = KDB_E_ILLEGAL_STATE;
    return -1;
  }
  // From here on, table definitions, entries and stores go by the physical company, while the set
  // itself is known by the logical one.
  int physical = kdb_get_physical_compnr(table->name, compnr);
  if (physical < 0) return -1;
  if (physical != compnr && kdb_trace_tree())
    fprintf(stderr, "Warning: compnr %03d mapped to %03d for %s\n", compnr, physical, table->name);
  kdb_entry_list list{};
  if (client_get_tabledef(table->name, physical, &list) != 0) {
    kdb_errno = KDB_E_NO_SERVER;
    return -1;
  }
  if (list.count <= 0) {
    kdb_errno = KDB_E_NO_SERVER;
    log_mesg(kSource, __LINE__, "No server", 0, "No server, server_nr: %d, tabledef.nr_server: %d", 0, list.count);
    return -1;
  }
  // The sessions and table entries of every driver of the table.
  _kdb_session* sessions[KDB_MAX_SERVERS] = {};
  kdb_table_entry* entries[KDB_MAX_SERVERS] = {};
  for (int i = list.count - 1; i >= 0; --i) {
    _kdb_server* server = nullptr;
    // Cleared so that an error left by the call can be told from none at all; in the latter case
    // KDB_E_NO_SERVER is filled in.
    kdb_errno = 0;
    if (kdb_sql_get_server(&list.entries[i], trans->id, &sessions[i], &server) != 0) {
      if (!kdb_errno) kdb_errno = KDB_E_NO_SERVER;
      return -1;
    }
    // Sets for logical companies that map to the same physical one meet in the same table entry.
    entries[i] = kdb_table_entry_for(sessions[i], table->name, physical);
    if (!entries[i]) {
      kdb_errno = KDB_E_MEMORY;
      return -1;
    }
  }
  // A set parked while its updates were pending comes back whole.
  for (int i = list.count - 1; i >= 0; --i) {
    for (kdb_int_cursor* p = entries[i]->parked; p; p = p->next_parked) {
      // If 100 and 200 both map to 300, their parked sets can hang on one entry, so the logical
      // number decides which set comes back.
      if (p->shared->logical != compnr) continue;
      // Unlink it from the parked list and put its cursors back.
      for (kdb_int_cursor** q = &entries[i]->parked; *q; q = &(*q)->next_parked)
        if (*q == p) {
          *q = p->next_parked;
          break;
        }
      // The cursors were unlinked from their entries when the set was parked; linking them again
      // also restores the open_cursors counts.
      p->next_parked = nullptr;
      for_each_in_set(p, [](kdb_int_cursor* c) { link_to_entry(c); });
      *out = p;
      return 0;
    }
  }
  auto* shared = new (std::nothrow) KdbShared{};
  if (!shared) {
    kdb_errno = KDB_E_MEMORY;
    return -1;
  }
  shared->row = new (std::nothrow) unsigned char[static_cast<size_t>(table->int_len) + 2]{};
  shared->key_buffers =
      new (std::nothrow) unsigned char[static_cast<size_t>(244 + 2 * kdb_max_key_size_of_table(table))]{};
  if (!shared->row || !shared->key_buffers) {
    free_shared(shared);
    kdb_errno = KDB_E_MEMORY;
    return -1;
  }
  shared->trans = trans;
  shared->logical = static_cast<int16_t>(compnr);
  shared->physical = static_cast<int16_t>(physical);
  shared->index = 1;
  if (struct key_desc* k = key_desc(table, 1)) shared->index_duplicates = k->duplicates;
  // The buffered-update stores of this table and company in the transaction.
  for (int i = 0; i < list.count && !shared->stores; ++i) shared->stores = entries[i]->stores;
  if (!shared->stores) {
    auto* stores = new (std::nothrow) KdbUpdateStores{};
    if (!stores) {
      free_shared(shared);
      kdb_errno = KDB_E_MEMORY;
      return -1;
    }
    stores->table = table;
    stores->compnr = static_cast<int16_t>(physical);
    stores->updates = rds_open_update_actions(0, table, nullptr, nullptr);
    // The second store is opened only when search_key_parts reports something for the table; other
    // code must expect it to be null.
    stores->refcounts = search_key_parts(table, 1) ? rds_open_refcount_actions(0, table) : nullptr;
    if (!stores->updates) log_mesg(kSource, __LINE__, "DubInfo", 0, "Warning: No dub-info table %s%03d", table->name, physical);
    shared->stores = stores;
  }
  // Counted before the first cursor is made, so that release_stores on a failure below takes back
  // exactly this use.
  ++shared->stores->uses;
  kdb_int_cursor* first = nullptr;
  kdb_int_cursor* lowest = nullptr;
  // Each cursor is put at the head of its chain, so going from the last driver to the first leaves
  // the chain in the order of the list.
  for (int i = list.count - 1; i >= 0; --i) {
    auto* c = new (std::nothrow) kdb_int_cursor{};
    if (!c) {
      kdb_errno = KDB_E_MEMORY;
      if (first) {
        free_set(first, trans);
      } else {
        release_stores(trans, shared->stores);
        free_shared(shared);
      }
      return -1;
    }
    // Lets the next set opened for this table and physical company find the stores through any of
    // the drivers' entries.
    entries[i]->stores = shared->stores;
    c->entry = entries[i];
    c->session = sessions[i];
    c->shared = shared;
    c->table = table;
    c->driver_type = list.entries[i].chain[0]->type;
    c->audit = (c->driver_type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_AUDIT;
    c->valid = 0xFF;
    live().insert(c);
    link_to_entry(c);
    // Audit cursors go on a list of their own and skip the choice of the reading cursor below.
    if (c->audit) {
      c->next_of_set = shared->audit;
      shared->audit = c;
      continue;
    }
    c->next_of_set = first;
    first = c;
    // The loop runs downwards, so if drivers 0 and 2 both carry the flag, driver 0 is set last and
    // does the reading.
    if (c->driver_type & KDB_SPEC_READ) shared->read_cursor = c;
    if (!lowest || (c->driver_type & KDB_SPEC_TYPE_MASK) < (lowest->driver_type & KDB_SPEC_TYPE_MASK)) lowest = c;
  }
  // The list held at least one driver, so without a first cursor the audit list cannot be empty.
  if (!first) {
    // Only audit servers: the first of them reads.
    first = shared->audit;
    shared->audit = first->next_of_set;
    first->next_of_set = nullptr;
    lowest = first;
  }
  // With no driver marked for reading, the one with the lowest type value reads.
  if (!shared->read_cursor) shared->read_cursor = lowest;
  *out = first;
  return 0;
}

// ---- Closing -------------------------------------------------------------------

int kdb_close(kdb_cursor* cursor) {
  if (!cursor) {
    kdb_errno = KDB_E_BAD_CURSOR;
    return -1;
  }
  if (trace_cursors())
    fprintf(stderr, "kdb_close      on %8s             (cursor %08x)\n", cursor->table->name, low32(cursor));
  int rc = 0;
  while (kdb_int_cursor* c = cursor->internal) {
    // The chain is moved on before the close, because closing may free c.
    cursor->internal = c->next_of_handle;
    c->next_of_handle = nullptr;
    if (rc == 0 && kdb_close_internal(c) != 0) rc = -1;
  }
  for (kdb_cursor** p = &cursor->trans->cursors; *p; p = &(*p)->next)
    if (*p == cursor) {
      *p = cursor->next;
      break;
    }
  // Frees the bindings only; the variables they point to belong to the application.
  delete[] cursor->bind;
  delete cursor;
  return rc;
}

int kdb_close_internal(kdb_int_cursor* cursor) {
  if (kdb_start() != 0) return -1;
  // The set is walked from this cursor on, so callers pass the first cursor of a set, as
  // kdb_get_internal_cursor returns it.
  if (kdb_cursor_check(cursor) != 0) return -1;
  if (trace_cursors())
    fprintf(stderr, "kdb_close(int) on %8s company %03d (cursor %08x)\n", cursor->table->name, cursor->shared->logical,
            low32(cursor));
  if (stores_pending(cursor->shared->stores)) {
    // Parked until the flush of the buffered updates closes it.
    for_each_in_set(cursor, [](kdb_int_cursor* c) { unlink_from_entry(c); });
    // A set is parked on the entry of its first cursor alone, which is why kdb_open_internal
    // searches the entries of all drivers. The cursors stay in live() and keep their valid mark.
    cursor->next_parked = cursor->entry->parked;
    cursor->entry->parked = cursor;
    return 0;
  }
  free_set(cursor, trans_of(cursor));
  return 0;
}

int kdb_close_parked_cursors(kdb_table_entry* entry) {
  int rc = 0;
  while (kdb_int_cursor* c = entry->parked) {
    entry->parked = c->next_parked;
    c->next_parked = nullptr;
    // Rows still in the stores are not waited for: the stores are reset and the set is freed. A
    // failed reset shows in the result but does not stop the loop.
    if (stores_pending(c->shared->stores)) {
      if (rds_reset(c->shared->stores->updates, 0) < 0) rc = -1;
      if (c->shared->stores->refcounts && rds_reset(c->shared->stores->refcounts, 0) < 0) rc = -1;
    }
    // Parked cursors are linked to no entry any more.
    for_each_in_set(c, [](kdb_int_cursor* x) { x->entry = nullptr; });
    free_set(c, trans_of(c));
  }
  return rc;
}

void kdb_release_entry_cursors(kdb_table_entry* entry) {
  // Parked sets belong to no handle any more: they go with their entry.
  kdb_close_parked_cursors(entry);
  // Open cursors stay with their handles, no longer linked to the entry.
  for (kdb_int_cursor *c = entry->cursors, *next; c; c = next) {
    next = c->next_on_entry;
    c->next_on_entry = nullptr;
    // With a null entry, the later close of such a cursor no longer touches this table entry.
    c->entry = nullptr;
    c->session = nullptr;
  }
  entry->cursors = nullptr;
  entry->open_cursors = 0;
}

int kdb_cursor_check(const kdb_int_cursor* cursor) {
  // The order matters: valid is read only after the address is known to be alive, either from
  // last_checked or from the set. An unknown pointer is refused without being followed.
  if (!cursor || (cursor != last_checked && !live().count(cursor)) || cursor->valid != 0xFF) {
    kdb_errno = KDB_E_BAD_CURSOR;
    return -1;
  }
  last_checked = cursor;
  return 0;
}

int kdb_attach_cursor(kdb_int_cursor* cursor) {
  if (kdb_cursor_check(cursor) != 0) return -1;
  int compnr = cursor->shared->logical;
  if (compnr < 0 || compnr > 999) {
    kdb_errno = KDB_E_COMPNR;
    kdb_trace("<-> ATT_CURSOR failed, error %d\n", 519);
    log_mesg(kSource, __LINE__, "Wrong Compnr", 0, "Wrong compnr %d for '%s'.", compnr, cursor->table->name);
    return -1;
  }
  // free_set looks at this mark to decide whether a cursor has to be detached before it is
  // deleted.
  cursor->attached = 1;
  return 0;
}

int kdb_detach_cursor(kdb_int_cursor* cursor) {
  KdbUpdateStores* stores = cursor->shared ? cursor->shared->stores : nullptr;
  if (stores) {
    // The stores hang on shared, so they serve the whole set and not this cursor alone; either one
    // may be missing.
    if (stores->refcounts) rds_reset(stores->refcounts, 0);
    if (stores->updates) rds_reset(stores->updates, 0);
  }
  cursor->attached = 0;
  return 0;
}

unsigned char* kdb_int_cursor_row(kdb_int_cursor* cursor) { return cursor->shared->row; }
const dd_table* kdb_int_cursor_table(const kdb_int_cursor* cursor) { return cursor->table; }

int kdb_compnr_from_cursor(const kdb_cursor* cursor) { return cursor ? cursor->compnr : -1; }

int kdb_get_phys_compnr(kdb_cursor* cursor, int compnr) {
  kdb_int_cursor* c = nullptr;
  // Opens the set for this company if the handle has none yet, so the question can lead to new
  // sessions and can fail like an open.
  if (kdb_get_internal_cursor(&c, cursor, compnr) != 0) return -1;
  return c->shared->physical;
}

int kdb_send_cursor_dd(kdb_cursor* cursor, int compnr) {
  kdb_int_cursor* c = nullptr;
  if (kdb_get_internal_cursor(&c, cursor, compnr) != 0) return -1;
  // Each cursor of the chain has its own session, so the table definition goes to one driver after
  // the other; the first failure ends the loop.
  for (; c; c = c->next_of_set)
    if (kdb_exec_map_dd(c->session, cursor->table, compnr) != 0) return -1;
  return 0;
}

const char* get_table_name_from_maincursor(const kdb_cursor* cursor) {
  return cursor ? cursor->table->name : "<Unknown table name>";
}

rds* kdb_cursor_update_store(const kdb_int_cursor* c) {
  // Null when the cursor is null, has no stores, or the store could not be opened.
  return c && c->shared->stores ? c->shared->stores->updates : nullptr;
}
rds* kdb_cursor_refcount_store(const kdb_int_cursor* c) {
  return c && c->shared->stores ? c->shared->stores->refcounts : nullptr;
}
int kdb_cursor_logical_compnr(const kdb_int_cursor* c) { return c->shared->logical; }
int kdb_cursor_physical_compnr(const kdb_int_cursor* c) { return c->shared->physical; }

int release_session_locks(_kdb_session* session, int release) {
  if (!session) return 0;
  // Walks the cursors linked to the session's table entries; parked sets are unlinked and
  // therefore not reached.
  for (kdb_table_entry* e = session->tables; e; e = e->next) {
    for (kdb_int_cursor* c = e->cursors; c; c = c->next_on_entry) {
      if (kdb_cursor_check(c) != 0) {
        fprintf(stderr, "Cursor check in session %p fails (cursor %p)\n", static_cast<void*>(session),
                static_cast<void*>(c));
        return -1;
      }
      c->shared->dlock_rows = 0;
      // Clears bits 1 and 2 and leaves the others: 0x7 becomes 0x1. Cursors of one set share this
      // state, and clearing it again for the next one changes nothing.
      c->shared->row_state &= ~uint32_t{0x6};
    }
    // Done once for an entry after its cursors are reset; with release 0 only the cursors' own
    // record of the locks is cleared.
    if (release) release_dlock(e);
  }
  return 0;
}
