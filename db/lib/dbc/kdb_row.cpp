// Row actions: reads by primary key (EXE_ROW_CNTR on the read driver),
// inserts, updates, deletes and reference-counter changes written as
// update records into the session's buffered-update store and sent with
// EXE_UPDATE at once or at the next flush; the action table with names
// and flag words; the row state of a cursor after each action.
//
// Update record: i32 sequence number, i32 kind (1 insert, 2 delete, 3 old
// image, 4 new image, 5 reference counters, 6 delete cascaded by the
// driver, 7 new image cascaded by the driver), i32 flags, the row.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/dbc/kdb_ddcheck.h"
#include "db/lib/dbc/kdb_int.h"
#include "db/lib/dbc/kdb_perm.h"
#include "db/lib/dbc/kdb_refer.h"
#include "db/lib/dbc/kdb_row_int.h"
#include "db/lib/qp/rds/qp_rds.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

constexpr const char* kSource = "kdb_row";

}  // namespace

namespace {

const char* const kBufferedNames[8] = {"insert(bfrd)",  "delete(bfrd)",      "update(bfrd)",      "refcnt(bfrd)",
                                       "refresh(bfrd)", "complex_del(bfrd)", "complex_upd(bfrd)", "read(bfrd)"};

const kdb_action kTableActions[10] = {{nullptr, 0},           {"create_index", 0xc000}, {"drop_index", 0xc000},
                                      {"change_order", 0},    {"create_table", 0xc000}, {"clear_table", 0x6000},
                                      {"drop_table", 0xc000}, {"lock_table", 0x6000},   {"nr_rows", 0},
                                      {"clr_ref_cnt", 0xe000}};

const kdb_action kDbActions[9] = {{nullptr, 0},
                                  {"commit_trans", 0},
                                  {"set_readonly", 0x8000},
                                  {"abort_trans", 0},
                                  {"ERROR_prepare_commit", 0},
                                  {"trans_not_active", 0x8000},
                                  {"start_transaction", 0},
                                  {"audit_commit_table_action", 0},
                                  {"audit_abort_table_action", 0}};

constexpr int32_t kSendMask = 0x40F001;

int fail(int code) {
  kdb_errno = code;
  return -1;
}

const KdbSqlOps* sql_ops = nullptr;

unsigned char* row_of(kdb_int_cursor* c) { return c->shared->row; }
const char* tname(const kdb_int_cursor* c) { return c->table->name; }
int logical(const kdb_int_cursor* c) { return c->shared->logical; }

bool is_audit(const _kdb_session* s) {
  return s && s->server && s->server->current && (s->server->current->type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_AUDIT;
}

// The first write through a table entry in a transaction lists it as
// modified; every write ends the open selects of the entry's sets.
void register_modified(kdb_int_cursor* c) {
  if (c->entry)
    for (kdb_int_cursor* o = c->entry->cursors; o; o = o->next_on_entry)
      if (o->shared->selects) break_all_sql_handle(o);
  kdb_table_entry* e = c->entry;
  if (!e || (e->row_flags & KDB_ENTRY_MODIFIED)) return;
  KdbTransRows* rows = kdb_trans_rows(c->shared->trans);
  if (!rows) return;
  rows->modified.push_back(e);
  e->row_flags |= KDB_ENTRY_MODIFIED;
}

// The read driver of the table a qualified column name belongs to.
const kdb_spec* read_driver_of_column(const char* column) {
  char table[9] = {};
  const char* dot = std::strchr(column, '.');
  const size_t n = dot ? static_cast<size_t>(dot - column) : std::strlen(column);
  std::memcpy(table, column, n < 8 ? n : 8);
  return table_fixed_driver(table);
}

bool same_spec(const kdb_spec* a, const kdb_spec* b) {
  if (a == b) return true;
  if (!a || !b || std::strcmp(a->name, b->name) != 0) return false;
  return (!a->args && !b->args) || (a->args && b->args && std::strcmp(a->args, b->args) == 0);
}

// True when every table referencing this one with rule 4 in the half at
// `shift` (5 the delete rule, 2 the update rule) reads from the table's
// read driver.
bool rule4_on_same_driver(const dd_table* t, const kdb_spec* mine, int shift) {
  for (int i = 0; i < t->nto; ++i) {
    if (((t->to_refs[i].mode >> shift) & 7) != 4) continue;
    if (!mine || !same_spec(read_driver_of_column(t->to_refs[i].name), mine)) return false;
  }
  return true;
}

// Driver-side reference work, decided once per table entry and never for
// a table with audit servers (they must see every change). With
// references off the driver keeps the counters and runs the checks. With
// them on: the counters when every referenced table reads from this
// table's read driver; the run-time checks of a delete (update) when every
// table referencing this one with rule 4 in its delete (update) rule does,
// the same halves the client's own reference checks use.
void decide_driver_refs(kdb_int_cursor* c) {
  kdb_table_entry* e = c->entry;
  if (!e || (e->row_flags & KDB_ENTRY_REFCNT_KNOWN)) return;
  e->row_flags |= KDB_ENTRY_REFCNT_KNOWN;
  if (c->shared->audit) return;
  if (kdb_state().refs_off) {
    e->row_flags |= KDB_ENTRY_REFCNT_DRIVER | KDB_ENTRY_REFCHK_DEL | KDB_ENTRY_REFCHK_UPD;
    return;
  }
  const dd_table* t = c->table;
  const kdb_int_cursor* reader = c->shared->read_cursor ? c->shared->read_cursor : c;
  const kdb_spec* mine = reader->session && reader->session->server ? reader->session->server->current : nullptr;
  if (t->refcntu || t->refcntd) {
    bool same = mine != nullptr;
    for (int i = 0; same && i < t->nfrom; ++i) same = same_spec(read_driver_of_column(t->from_refs[i].to_name), mine);
    if (same) e->row_flags |= KDB_ENTRY_REFCNT_DRIVER;
  }
  if (rule4_on_same_driver(t, mine, 5)) e->row_flags |= KDB_ENTRY_REFCHK_DEL;
  if (rule4_on_same_driver(t, mine, 2)) e->row_flags |= KDB_ENTRY_REFCHK_UPD;
}

// ---- Cascades the driver carries out ------------------------------------------

// The table part of a qualified column name.
std::string table_of_column(const char* column) {
  const char* dot = std::strchr(column, '.');
  const size_t n = dot ? static_cast<size_t>(dot - column) : std::strlen(column);
  return std::string(column, n < 8 ? n : 8);
}

bool has_audit_server(const char* table, int compnr) {
  kdb_entry_list list;
  if (client_get_tabledef(table, compnr, &list) != 0) return false;
  for (int i = 0; i < list.count; ++i)
    if (list.entries[i].count > 0 && (list.entries[i].chain[0]->type & KDB_SPEC_TYPE_MASK) == KDB_SPEC_AUDIT)
      return true;
  return false;
}

// The walk over the referring tables of one decision: every table reached
// by a reference of rule 2, 3 or 4 in the action's half of the mode word.
struct CascadeWalk {
  const kdb_spec* driver;  // the parent's read driver
  int compnr;
  int shift;  // 5 the delete rule, 2 the update rule
  std::vector<std::pair<std::string, bool>> visited;
  // A row the driver deletes counts in a parent other than the one the
  // cascade comes from: the driver must keep that parent's counters.
  bool other_counts = false;
};

constexpr size_t kMaxWalkedTables = 2000;

int walk_referring(CascadeWalk& w, const dd_table* t);

// Whether the driver can change the rows of a referring table reached with
// `rule` through the referring column `through`: 1, 0, or -1.
int referring_qualifies(CascadeWalk& w, const std::string& name, int rule, const char* through) {
  dd_table* t = ddtable(name.c_str());
  if (!t) return 0;
  if (!same_spec(table_fixed_driver(t->name), w.driver) || has_audit_server(t->name, w.compnr)) return 0;
  for (int i = 0; i < t->nfrom; ++i) {
    const dd_ref_from& f = t->from_refs[i];
    // Parents that count the rows of this half must be the driver's too.
    if (((f.mode >> w.shift) & 7) == 1 && !same_spec(read_driver_of_column(f.to_name), w.driver)) return 0;
    const bool counted = ref_delete_rule(f.mode) == 1 || ref_update_rule(f.mode) == 1;
    if (counted && rule == 2 && w.shift == 5 && std::strcmp(f.from_name, through) != 0) w.other_counts = true;
  }
  return rule == 4 ? 1 : walk_referring(w, t);
}

int walk_referring(CascadeWalk& w, const dd_table* t) {
  for (int i = 0; i < t->nto; ++i) {
    const dd_ref_to& to = t->to_refs[i];
    const int rule = (to.mode >> w.shift) & 7;
    if (rule < 2 || rule > 4) continue;
    const std::string name = table_of_column(to.name);
    bool seen = false;
    for (const auto& [visited, answer] : w.visited) {
      if (visited != name) continue;
      if (!answer) return 0;
      seen = true;
    }
    if (seen) continue;
    if (w.visited.size() >= kMaxWalkedTables) {
      log_mesg(kSource, __LINE__, "Table list", 0, "Used table list exceeded");
      return fail(KDB_E_ILLEGAL_STATE);
    }
    // A table on the way counts as qualified until its answer is known, so
    // that a cycle of references ends.
    w.visited.emplace_back(name, true);
    const size_t at = w.visited.size() - 1;
    const int ok = referring_qualifies(w, name, rule, to.name);
    if (ok < 0) return -1;
    w.visited[at].second = ok == 1;
    if (ok == 0) return 0;
  }
  return 1;
}

}  // namespace

int kdb_driver_cascades(kdb_int_cursor* c, bool deletes) {
  kdb_table_entry* e = c->entry;
  const uint32_t known = deletes ? KDB_ENTRY_CASCADE_DEL_KNOWN : KDB_ENTRY_CASCADE_UPD_KNOWN;
  const uint32_t yes = deletes ? KDB_ENTRY_CASCADE_DEL : KDB_ENTRY_CASCADE_UPD;
  const uint32_t none = deletes ? KDB_ENTRY_CASCADE_DEL_NONE : KDB_ENTRY_CASCADE_UPD_NONE;
  const int shift = deletes ? 5 : 2;
  if (e && (e->row_flags & known))
    return (e->row_flags & none) ? KDB_CASCADE_NONE : (e->row_flags & yes) ? KDB_CASCADE_DRIVER : KDB_CASCADE_CLIENT;
  const dd_table* t = c->table;
  bool cascading = false;
  for (int i = 0; i < t->nto; ++i) {
    const int rule = (t->to_refs[i].mode >> shift) & 7;
    cascading = cascading || rule == 2 || rule == 3;
  }
  int answer = KDB_CASCADE_CLIENT;
  if (kdb_state().refs_off || !cascading) {
    answer = KDB_CASCADE_NONE;
  } else if (!c->shared->audit) {
    const kdb_int_cursor* reader = c->shared->read_cursor ? c->shared->read_cursor : c;
    const kdb_spec* mine = reader->session && reader->session->server ? reader->session->server->current : nullptr;
    if (mine) {
      CascadeWalk w{mine, c->shared->logical, shift, {}, false};
      w.visited.emplace_back(t->name, true);
      const int ok = walk_referring(w, t);
      if (ok < 0) return -1;
      decide_driver_refs(c);
      // The driver keeps the counters of what it deletes only when the
      // records ask it to (the table's counters are the driver's).
      const bool counts = e && (e->row_flags & KDB_ENTRY_REFCNT_DRIVER);
      if (ok == 1 && (!w.other_counts || counts)) answer = KDB_CASCADE_DRIVER;
    }
  }
  if (e) {
    e->row_flags |= known;
    if (answer == KDB_CASCADE_NONE) e->row_flags |= none;
    if (answer == KDB_CASCADE_DRIVER) e->row_flags |= yes;
  }
  return answer;
}

namespace {

// The driver keeps the counters of the table's references itself.
int32_t driver_counts(const kdb_int_cursor* c) {
  return c->entry && (c->entry->row_flags & KDB_ENTRY_REFCNT_DRIVER) ? KDB_DRIVER_REFCOUNTS : 0;
}

int permission(kdb_int_cursor* c, int action, const unsigned char* row) {
  if (kdb_is_super_user()) return 0;
  return check_action_allowed(tname(c), row, action, c->shared->logical, c->shared->physical);
}

int drain_refcounts(kdb_table_entry* e);

// Stores one update record and flushes when asked.
int do_exec_row(kdb_int_cursor* c, int kind, const unsigned char* row, int32_t flags, bool send_now) {
  KdbUpdateStores* stores = c->shared->stores;
  if (!stores || !stores->updates) {
    log_mesg(kSource, __LINE__, "DubInfo", 0, "No update store for %s%03d", tname(c), c->shared->physical);
    return fail(KDB_E_ILLEGAL_STATE);
  }
  // Pending reference-counter sums go first, as kind-5 records.
  if (kind != 5 && stores->refcounts && rds_row_count(stores->refcounts) > 0 && c->entry &&
      drain_refcounts(c->entry) != 0)
    return -1;
  KdbTransRows* rows = kdb_trans_rows(c->shared->trans);
  if (!rows) return fail(KDB_E_MEMORY);
  // One packing buffer for every record (the client runs on one thread).
  static std::vector<unsigned char> packed;
  packed.resize(static_cast<size_t>(rds_row_length(stores->updates)));
  rds_pack_table_row(stores->updates, rows->update_counter++, kind, flags, row, packed.data());
  if (rds_put_seq(stores->updates, packed.data()) < 0) return fail(KDB_E_SQL);
  if ((flags & kSendMask) || send_now) return flush_updates(c->session);
  return 0;
}

// A record sent at once whose detail error `accepted` counts as success
// (*was_accepted tells which success it was).
int send_accepting(kdb_int_cursor* c, int kind, const unsigned char* row, int32_t flags, int accepted,
                   bool* was_accepted = nullptr) {
  if (was_accepted) *was_accepted = false;
  if (do_exec_row(c, kind, row, flags, true) == 0) return 0;
  kdb_trans* t = c->shared->trans;
  if (kdb_errno == KDB_E_BUFFERED_UPDATE && t->detail_code == accepted) {
    t->detail_code = 0;
    kdb_errno = 0;
    if (was_accepted) *was_accepted = true;
    return 0;
  }
  return -1;
}

int insert_path(kdb_int_cursor* c, unsigned char* row, int32_t flags) {
  decide_driver_refs(c);
  if (c->entry && (c->entry->row_flags & KDB_ENTRY_REFCNT_DRIVER)) flags |= KDB_DRIVER_REFCOUNTS;
  if (permission(c, 101, row) != 0) return -1;
  if (kdb_reference_before(c, nullptr, row, KDB_REF_INSERT, flags) != 0) return -1;
  int rc;
  const bool accepting = flags & KDB_ACCEPT_DUPLICATE;
  bool duplicate = false;
  if (accepting) {
    // The writes still buffered go first, on their own: sent with the row,
    // a duplicate among them would pass as the row's, and those behind the
    // row's duplicate (its parents' counts among them) would not be done.
    if (flush_updates(c->session) != 0) return -1;
    rc = send_accepting(c, 1, row, flags & ~KDB_ACCEPT_DUPLICATE, KDB_E_DUPLICATE, &duplicate);
  } else {
    rc = do_exec_row(c, 1, row, flags, false);
  }
  if (rc != 0) return -1;
  register_modified(c);
  // A duplicate passed over leaves the parents' counters; a row that went
  // in counts in them as any other.
  if (!duplicate && kdb_reference_after(c, nullptr, row, KDB_REF_INSERT, flags) != 0) return -1;
  return 0;
}

// The delayed-lock image of the row's id (the update's old image).
unsigned char* image_for(kdb_int_cursor* c, const unsigned char* row) {
  const int32_t id = get_dlock_from_row(c->table, row);
  unsigned char* image = id > 0 ? get_dlock_row(c->entry, id) : nullptr;
  if (!image) {
    log_mesg(kSource, __LINE__, "Delayed lock", 0,
             id <= 0 ? "get dlock_id failed (id = %d, cursor = %p)" : "get dlock failed (id = %d, cursor = %p)", id,
             static_cast<void*>(c));
    kdb_errno = KDB_E_DLOCK;
  }
  return image;
}

int delete_path(kdb_int_cursor* c, unsigned char* row, int32_t flags) {
  unsigned char* image = image_for(c, row);
  if (!image) return -1;
  if (image[8] & 1) flags |= KDB_ROW_UPDATE;
  const unsigned char* old = image + KDB_DLOCK_IMAGE_ROW;
  if (permission(c, 102, old) != 0) return -1;
  decide_driver_refs(c);
  if (c->entry && (c->entry->row_flags & KDB_ENTRY_REFCHK_DEL)) flags |= KDB_DRIVER_REFCHECKS;
  // The record asks the driver for the counters it keeps (the hooks leave
  // them out), so that a delete takes its row out of its parents' counts.
  flags |= driver_counts(c);
  const int cascades = kdb_driver_cascades(c, true);
  if (cascades < 0) return -1;
  // A delete whose referring rows the driver handles is a kind-6 record;
  // the client then leaves the cascades out of its own hooks.
  const int kind = cascades == KDB_CASCADE_DRIVER ? 6 : 2;
  const int32_t hook_flags = flags | (kind == 6 ? KDB_REF_DRIVER_CASCADES : 0);
  std::vector<unsigned char> record(row, row + c->table->int_len);
  std::memcpy(record.data(), old, static_cast<size_t>(c->table->real_len));
  if (kdb_reference_before(c, nullptr, record.data(), KDB_REF_DELETE, hook_flags) != 0) return -1;
  int rc;
  const bool accepting = flags & KDB_ACCEPT_MISSING;
  if (flags & KDB_ACCEPT_MISSING) {
    rc = send_accepting(c, kind, record.data(), flags & ~KDB_ACCEPT_MISSING, KDB_E_NOT_FOUND);
  } else if (flags & KDB_ACCEPT_CHANGED) {
    rc = send_accepting(c, kind, record.data(), flags & ~KDB_ACCEPT_CHANGED, KDB_E_CHANGED);
  } else {
    rc = do_exec_row(c, kind, record.data(), flags, false);
  }
  if (rc != 0) return -1;
  register_modified(c);
  if (!accepting && kdb_reference_after(c, record.data(), row, KDB_REF_DELETE, hook_flags) != 0) return -1;
  return 0;
}

int update_path(kdb_int_cursor* c, unsigned char* row, int32_t flags) {
  unsigned char* image = image_for(c, row);
  if (!image) return -1;
  if (image[8] & 1) flags |= KDB_ROW_UPDATE;
  unsigned char* old = image + KDB_DLOCK_IMAGE_ROW;
  if (!(flags & KDB_COMPARE_ONLY) && std::memcmp(old, row, static_cast<size_t>(c->table->real_len)) == 0) {
    kdb_trace("<-> EXE_ROW_CNTR on cursor %p (%s%03d) - row not modified\n", static_cast<void*>(c), tname(c),
              logical(c));
    return 0;
  }
  if (permission(c, 103, old) != 0 || permission(c, 103, row) != 0) return -1;
  decide_driver_refs(c);
  if (c->entry && (c->entry->row_flags & KDB_ENTRY_REFCHK_UPD)) flags |= KDB_DRIVER_REFCHECKS;
  flags |= driver_counts(c);
  std::vector<unsigned char> before(row, row + c->table->int_len);
  std::memcpy(before.data(), old, static_cast<size_t>(c->table->real_len));
  // A change of the primary key whose referring rows the driver handles:
  // the new image is a kind-7 record, and the hooks leave the cascades out.
  int kind = 4;
  struct key_desc* primary = key_desc(c->table, 1);
  if (!(flags & KDB_COMPARE_ONLY) && primary && kdb_compare_key_in_row(before.data(), row, primary) != 0) {
    const int cascades = kdb_driver_cascades(c, false);
    if (cascades < 0) return -1;
    if (cascades == KDB_CASCADE_DRIVER) kind = 7;
  }
  const int32_t hook_flags = flags | (kind == 7 ? KDB_REF_DRIVER_CASCADES : 0);
  if (!(flags & KDB_COMPARE_ONLY) && kdb_reference_before(c, before.data(), row, KDB_REF_UPDATE, hook_flags) != 0)
    return -1;
  int32_t send = flags;
  int accepted = 0;
  if (flags & KDB_ACCEPT_MISSING) {
    send &= ~KDB_ACCEPT_MISSING;
    accepted = KDB_E_NOT_FOUND;
  } else if (flags & KDB_ACCEPT_CHANGED) {
    send &= ~KDB_ACCEPT_CHANGED;
    accepted = KDB_E_CHANGED;
  }
  if (do_exec_row(c, 3, before.data(), send & ~kSendMask, false) != 0) return -1;
  const int rc = accepted ? send_accepting(c, kind, row, send, accepted) : do_exec_row(c, kind, row, send, false);
  if (rc != 0) return -1;
  if (!(flags & KDB_COMPARE_ONLY) && dlock_update_row(c, image, row) != 0) return -1;
  register_modified(c);
  if (!(flags & KDB_COMPARE_ONLY) && kdb_reference_after(c, before.data(), row, KDB_REF_UPDATE, hook_flags) != 0)
    return -1;
  return 0;
}

int refcount_path(kdb_int_cursor* c, const unsigned char* row, int32_t flags) {
  rds* counts = c->shared->stores ? c->shared->stores->refcounts : nullptr;
  struct key_desc* key = key_desc(c->table, 1);
  if (!counts || !key) {
    log_mesg(kSource, __LINE__, "Key description", 0, "Get key description failed");
    return fail(KDB_E_ILLEGAL_STATE);
  }
  const int bits = (flags >> 8) & 3;
  const int action = ((flags & 0x800) ? bits : 0) | ((flags & 0x400) ? bits * 8 : 0);
  std::vector<unsigned char> group(static_cast<size_t>(rds_row_length(counts)), 0);
  unsigned char* sums = kdb_extract_key(group.data(), row, key);
  // One change on each counter; the store combines them per key.
  sums[3] = 1;
  sums[7] = 1;
  if (rds_put_group(counts, group.data(), action) < 0) return fail(KDB_E_SQL);
  register_modified(c);
  if (flags & kSendMask) return flush_updates(c->session);
  return 0;
}

int read_path(kdb_int_cursor* c, int code, unsigned char* row) {
  const int family = kdb_row_family(code);
  const int mode = kdb_row_mode(code);
  if ((family == DB_EQ && c->shared->index == 1) || family == DB_CURR) {
    // The current row is read again by its primary key.
    const int32_t argument = (type_commu_row_action(code) & KDB_ROW_LOCKS) ? 1 : 0;
    if (kdb_exec_read_eq(c, argument, row) != 0) return -1;
    if (mode != KDB_MODE_PLAIN) {
      const int32_t id = put_dlock_row(c, row);
      if (id < 0) return -1;
      put_dlock_in_row(c->table, row, id);
      c->shared->dlock_id = id;
    } else if (family == DB_EQ) {
      // A plain read by key takes no delayed lock: as after the selects'
      // reads, the id after the row is 0. Left as it was, it named the
      // image of the row read before, and a buffered update or delete of
      // this row would have been sent as a change of that one.
      put_dlock_in_row(c->table, row, 0);
    }
    return 0;
  }
  if (kdb_sql_ops()) return ssts_call(1, row, code, c) == 0 ? 0 : -1;
  log_mesg(kSource, __LINE__, "Positioned read", 0, "%s on '%s' needs the single-table selects",
           kdb_row_action(code), tname(c));
  return fail(KDB_E_ILLEGAL_STATE);
}

// The cursor's row state after an action.
void update_state(kdb_int_cursor* c, int code, int rc) {
  uint32_t& s = c->shared->row_state;
  const int e = rc == 0 ? 0 : kdb_errno;
  auto set_pos = [&] { s |= 0x9; };
  auto clear_pos = [&] { s &= ~uint32_t{0x9}; };
  // Codes inside the action table that name no action leave the state;
  // codes outside it count as reads.
  if (code >= 1 && code <= KDB_ROW_ACTION_MAX && !kdb_is_row_action(code)) return;
  switch (kdb_row_family(code)) {
    case DB_NEXT: case DB_PREV: case DB_CURR:
      if (rc != 0 && e == KDB_E_LOCKED) return;
      if (rc != 0 && e != KDB_E_PERMISSION) clear_pos(); else set_pos();
      return;
    case DB_DELETE:
      if (rc == 0) s &= ~uint32_t{1};
      return;
    case DB_INSERT: case DB_LOCK_REF: case DB_CHECK_ROW_CHANGED:
      return;
    case DB_UPDATE: case DB_REFCNT_BUFFERED:
      if (rc == 0) set_pos();
      return;
    default:
      if (rc != 0 && e != KDB_E_PERMISSION) clear_pos(); else set_pos();
  }
}

int exec_row_1(kdb_int_cursor* c, unsigned char* row, int code, int32_t flags) {
  if (kdb_cursor_check(c) != 0) return -1;
  if (!c->attached && kdb_attach_cursor(c) != 0) return -1;
  if ((type_commu_row_action(code) & KDB_ROW_DOMAINS) && kdb_dd_check_enabled() && kdb_dd_check(c->table, row) != 0)
    return fail(KDB_E_OUT_OF_RANGE);
  // Writes outside the retry mode are sent at once; deletes and updates
  // carry the delayed-lock id of the row they change.
  const int family = kdb_row_family(code);
  if (kdb_row_mode(code) != KDB_MODE_RETRY) {
    switch (family) {
      case DB_DELETE: case DB_UPDATE: case DB_CHECK_ROW_CHANGED:
        put_dlock_in_row(c->table, row, c->shared->dlock_id);
        flags |= KDB_SEND_NOW;
        if (family == DB_CHECK_ROW_CHANGED) flags |= KDB_COMPARE_ONLY;
        break;
      case DB_INSERT: flags |= KDB_SEND_NOW; break;
      default: break;
    }
  }
  switch (family) {
    case DB_DELETE: return delete_path(c, row, flags);
    case DB_INSERT: return insert_path(c, row, flags);
    case DB_UPDATE: case DB_CHECK_ROW_CHANGED: return update_path(c, row, flags);
    case DB_REFCNT_BUFFERED: return refcount_path(c, row, flags);
    default: return read_path(c, code, row);
  }
}

bool accepted_error(int32_t flags) {
  return (kdb_errno == KDB_E_DUPLICATE && (flags & KDB_ACCEPT_DUPLICATE)) ||
         (kdb_errno == KDB_E_NOT_FOUND && (flags & KDB_ACCEPT_MISSING)) ||
         (kdb_errno == KDB_E_CHANGED && (flags & KDB_ACCEPT_CHANGED));
}

}  // namespace

// ---- Action table --------------------------------------------------------------

int32_t kdb_wrong_row_action(int code) {
  std::fprintf(stderr, "Wrong command in %s: %d command %d\n", "type_commu_row_action", code, code);
  return 0;
}
int32_t type_commu_table_action(int code) {
  if (code < 1 || code > 9) {
    std::fprintf(stderr, "Wrong command in %s: %d command %d\n", "type_commu_table_action", code, code);
    return 0;
  }
  return kTableActions[code].flags;
}
int32_t type_commu_db_action(int code) {
  if (code < 1 || code > 8) {
    std::fprintf(stderr, "Wrong command in %s: %d command %d\n", "type_commu_db_action", code, code);
    return 0;
  }
  return kDbActions[code].flags;
}
const char* kdb_row_action(int code) {
  if (kdb_is_row_action(code)) return kdb_row_actions[code].name;
  if (code >= 101 && code <= 108) return kBufferedNames[code - 101];
  return "unknown";
}
const char* kdb_table_action(int code) { return code >= 1 && code <= 9 ? kTableActions[code].name : "unknown"; }
const char* kdb_db_action(int code) { return code >= 1 && code <= 8 ? kDbActions[code].name : "unknown"; }

// ---- Transaction part ----------------------------------------------------------

KdbTransRows* kdb_trans_rows(kdb_trans* trans) {
  if (!trans) return nullptr;
  if (!trans->rows) trans->rows = new (std::nothrow) KdbTransRows{};
  return trans->rows;
}

void kdb_trans_rows_free(kdb_trans* trans) {
  if (!trans || !trans->rows) return;
  kdb_release_ref_cursors(trans);
  if (trans->rows->pool > 0) mal_free_id(trans->rows->pool);
  delete trans->rows;
  trans->rows = nullptr;
}

uint32_t kdb_row_state(const kdb_int_cursor* cursor) { return cursor->shared->row_state; }

void kdb_set_sql_ops(const KdbSqlOps* ops) { sql_ops = ops; }
const KdbSqlOps* kdb_sql_ops() { return sql_ops; }

int kdb_store_table_record(kdb_int_cursor* cursor, int kind, int32_t flags, bool send_now) {
  std::vector<unsigned char> row(static_cast<size_t>(cursor->table->int_len) + 2, 0);
  return do_exec_row(cursor, kind, row.data(), flags, send_now);
}


// ---- Row actions ---------------------------------------------------------------

int kdb_exec_row(kdb_cursor* cursor, int code, int32_t flags, int compnr) {
  reset_kdb_msg();
  if (kdb_start() != 0) return -1;
  if (!cursor) return fail(KDB_E_BAD_CURSOR);
  if (compnr == -1) compnr = cursor->compnr;
  if (compnr < 0 || compnr > 999) {
    log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.", compnr, kdb_row_action(code),
             cursor->table->name);
    return fail(KDB_E_COMPNR);
  }
  kdb_int_cursor* c = nullptr;
  if (kdb_get_internal_cursor(&c, cursor, compnr) != 0) return -1;
  kdb_trans* t = c->shared->trans;
  t->detail_code = 0;
  // The caller's values into the set's row buffer.
  unsigned char* row = row_of(c);
  if (cursor->bind) {
    kdb_bind_to_buf(cursor, row);
    put_dlock_in_row(cursor->table, row, c->shared->dlock_id);
  } else if (cursor->row) {
    // A row buffer carries its own delayed-lock id after the row.
    std::memcpy(row, cursor->row, static_cast<size_t>(cursor->table->int_len));
    c->shared->dlock_id = get_dlock_from_row(cursor->table, row);
  }
  int rc = kdb_exec_row_internal(c, code, flags);
  if (rc != 0) {
    if (kdb_errno == KDB_E_BUFFERED_UPDATE && t->detail_code) kdb_errno = t->detail_code;
    if (kdb_errno == KDB_E_NOT_FOUND && (type_commu_row_action(code) & KDB_ROW_CURRENT)) kdb_errno = KDB_E_NO_CURRENT;
  }
  if (rc == 0 && (type_commu_row_action(code) & KDB_ROW_RETURNS)) {
    if (cursor->bind) kdb_buf_to_bind(cursor, row);
  }
  if (cursor->row && !cursor->bind && rc == 0) std::memcpy(cursor->row, row, static_cast<size_t>(cursor->table->int_len));
  put_compnr_in_bind(cursor, compnr);
  if (cursor->row && !cursor->bind) put_compnr_in_row(cursor->table, cursor->row, compnr);
  return rc;
}

int kdb_flush_row_writes(kdb_cursor* cursor, int compnr) {
  reset_kdb_msg();
  if (kdb_start() != 0) return -1;
  if (!cursor) return fail(KDB_E_BAD_CURSOR);
  if (compnr == -1) compnr = cursor->compnr;
  kdb_int_cursor* c = nullptr;
  if (kdb_get_internal_cursor(&c, cursor, compnr) != 0) return -1;
  kdb_trans* t = c->shared->trans;
  t->detail_code = 0;
  if (flush_updates(c->session) == 0) return 0;
  if (kdb_errno == KDB_E_BUFFERED_UPDATE && t->detail_code) kdb_errno = t->detail_code;
  return -1;
}

int kdb_exec_refcnt(kdb_cursor* cursor, int compnr, bool now) {
  reset_kdb_msg();
  if (kdb_start() != 0) return -1;
  if (!cursor || !cursor->row) return fail(KDB_E_BAD_CURSOR);
  if (compnr == -1) compnr = cursor->compnr;
  kdb_int_cursor* c = nullptr;
  if (kdb_get_internal_cursor(&c, cursor, compnr) != 0) return -1;
  kdb_trans* t = c->shared->trans;
  t->detail_code = 0;
  std::vector<unsigned char> record(static_cast<size_t>(cursor->table->int_len) + 2, 0);
  std::memcpy(record.data(), cursor->row, static_cast<size_t>(cursor->table->int_len));
  if (do_exec_row(c, 5, record.data(), 0, now) == 0) return 0;
  if (!now) return -1;
  if (kdb_errno == KDB_E_BUFFERED_UPDATE && t->detail_code) kdb_errno = t->detail_code;
  // a row the key names that is not there: the reference errors' code
  if (kdb_errno == KDB_E_NOT_FOUND) kdb_errno = KDB_E_REFERENCE_MISSING;
  return -1;
}

int kdb_exec_row_internal(kdb_int_cursor* c, int code, int32_t flags) {
  if (kdb_start() != 0 || kdb_cursor_check(c) != 0) return -1;
  const int32_t action = type_commu_row_action(code);
  uint32_t& state = c->shared->row_state;
  if ((action & KDB_ROW_CURRENT) && !(state & 1)) return fail(KDB_E_NO_CURRENT);
  if ((action & KDB_ROW_POSITION) && !(state & 8)) return fail(KDB_E_NO_CURRENT);
  unsigned char* row = row_of(c);
  const bool table_locked = c->entry && (c->entry->row_flags & KDB_ENTRY_LOCKED);
  const bool plain = kdb_row_mode(code) == KDB_MODE_PLAIN;
  if ((action & (KDB_ROW_UPDATE | KDB_ROW_DELETE)) && plain && !(state & 2)) {
    if (!table_locked) {
      kdb_trace("<-> EXE_ROW_CNTR on cursor %p (%s%03d) action %s - error %d\n", static_cast<void*>(c), tname(c),
                logical(c), kdb_row_action(code), KDB_E_NOT_LOCKED);
      return fail(KDB_E_NOT_LOCKED);
    }
    // The row's image is kept first; the new row goes back afterwards.
    std::vector<unsigned char> kept(row, row + c->table->int_len);
    if (exec_row_1(c, row, DB_CURR_DELAYED, 0) != 0) return -1;
    const int32_t id = c->shared->dlock_id;
    if (action & KDB_ROW_UPDATE) std::memcpy(row, kept.data(), kept.size());
    put_dlock_in_row(c->table, row, id);
  }
  // A read without a lock on a table locked in this session keeps the
  // row's image: it becomes its delayed twin.
  if ((action & KDB_ROW_RETURNS) && !(action & KDB_ROW_LOCKS) && plain && table_locked)
    code = kdb_row_twin(code, KDB_MODE_DELAYED);
  delete[] c->shared->message;
  c->shared->message = nullptr;
  int rc = exec_row_1(c, row, code, flags);
  if (rc != 0 && accepted_error(flags)) {
    kdb_errno = 0;
    rc = 0;
  }
  update_state(c, code, rc);
  if (rc == 0) {
    if (type_commu_row_action(code) & KDB_ROW_LOCKS) {
      state |= 2;
    } else if (code != DB_INSERT && code != DB_CHECK_ROW_CHANGED) {
      state &= ~uint32_t{2};
    }
  }
  return rc;
}

int kdb_exec_read_eq(kdb_int_cursor* c, int32_t argument, unsigned char* row) {
  if (flush_updates(c->session) != 0) return -1;
  struct key_desc* key = key_desc(c->table, 1);
  if (!key) {
    log_mesg(kSource, __LINE__, "Key description", 0, "Get key description failed");
    return fail(KDB_E_ILLEGAL_STATE);
  }
  std::vector<unsigned char> packed(static_cast<size_t>(kdb_max_key_size_of_table(c->table)) + 1);
  const int length = static_cast<int>(kdb_extract_key(packed.data(), row, key) - packed.data());
  kdb_int_cursor* reader = c->shared->read_cursor ? c->shared->read_cursor : c;
  _kdb_session* s = reader->session;
  if (!s) return fail(KDB_E_BAD_CURSOR);
  kdb_trace("-> EXE_ROW_CNTR on cursor %p (%s%03d) arg : %d\n", static_cast<void*>(c), tname(c), logical(c), argument);
  if (kdb_trace_requests()) print_row_from_table(c->table, row, "Send row : ");
  DbsRequest* r = kdb_request_block();
  r->type = EXE_ROW_CNTR;
  r->session = s;
  std::snprintf(r->table, sizeof r->table, "%s", tname(c));
  r->compnr = static_cast<int16_t>(logical(c));
  r->argument = argument;
  r->data = packed.data();
  r->length = length;
  // The reply lands in a copy: the caller's row changes only on success.
  // A driver whose dictionary stores the delayed-lock word and the company
  // number (the SQL drivers) sends them too: the row may be int_len long.
  std::vector<unsigned char> reply(row, row + c->table->int_len);
  r->row = reply.data();
  r->row_size = c->table->int_len;
  r->row_length = 0;
  const int rc = kdb_request_with_dd(s->server);
  if (rc != 0) return -1;
  if (r->row_length <= 0) {
    // The reference-counter questions (arguments 3 to 8) are answered by
    // the return value alone: the driver sends no row.
    if (argument >= 3 && argument <= 8) return 0;
    kdb_trace("No row\n");
    return fail(KDB_E_NOT_FOUND);
  }
  std::memcpy(row, reply.data(), static_cast<size_t>(std::min<int>(r->row_length, c->table->real_len)));
  if (kdb_trace_requests()) print_row_from_table(c->table, row, "Rcvd row : ");
  return 0;
}

int place_physic_lock(kdb_int_cursor* cursor, unsigned char* row) { return kdb_exec_read_eq(cursor, 1, row); }

int kdb_get_detail_error_by_trans(kdb_trans* t, const char** table, int* compnr, const char** extra) {
  if (table) *table = nullptr;
  if (compnr) *compnr = -1;
  if (extra) *extra = nullptr;
  if (!t || !t->detail_code) return 0;
  if (table) *table = t->detail_table;
  if (compnr) *compnr = t->detail_compnr;
  if (extra) *extra = t->detail_extra;
  return t->detail_code;
}

int kdb_get_detail_error(const char** table, int* compnr, const char** extra, int trans_id) {
  kdb_trans* t = nullptr;
  kdb_get_trans(trans_id, &t);
  return kdb_get_detail_error_by_trans(t, table, compnr, extra);
}

// ---- Flush -------------------------------------------------------------------------

namespace {

// Every internal cursor of an entry, open or parked (first cursors).
template <typename F>
void for_entry_sets(kdb_table_entry* e, F f) {
  for (kdb_int_cursor* c = e->cursors; c; c = c->next_on_entry) f(c);
  for (kdb_int_cursor* c = e->parked; c; c = c->next_parked) f(c);
}

int logical_of_entry(kdb_table_entry* e) {
  int compnr = e->compnrs[0];
  for_entry_sets(e, [&](kdb_int_cursor* c) { compnr = c->shared->logical; });
  return compnr;
}

// Moves every reference-count group of the entry's store into kind-5 records.
int drain_refcounts(kdb_table_entry* e) {
  KdbUpdateStores* stores = e->stores;
  if (!stores || !stores->refcounts || rds_row_count(stores->refcounts) == 0) return 0;
  kdb_int_cursor* c = e->cursors ? e->cursors : e->parked;
  if (!c) return 0;
  const dd_table* t = stores->table;
  struct key_desc* key = key_desc(t, 1);
  if (!key) {
    rds_reset(stores->refcounts, 0);
    return 0;
  }
  std::vector<unsigned char> group(static_cast<size_t>(rds_row_length(stores->refcounts)));
  std::vector<std::vector<unsigned char>> images;
  rds_rewind(stores->refcounts);
  while (rds_get_seq(stores->refcounts, group.data()) == 0) {
    std::vector<unsigned char> image(static_cast<size_t>(t->int_len) + 2, 0);
    const unsigned char* rest = kdb_fill_key(image.data(), group.data(), key);
    // The first sum counts deletes (flag 0x800), the second updates
    // (0x400). A table without counters still gets the record: it asks
    // the driver whether the row exists.
    if (t->refcntd) std::memcpy(image.data() + t->refcntd->offset, rest, 4);
    if (t->refcntu) std::memcpy(image.data() + t->refcntu->offset, rest + 4, 4);
    images.push_back(std::move(image));
  }
  rds_reset(stores->refcounts, 0);
  for (auto& image : images)
    if (do_exec_row(c, 5, image.data(), 0, false) != 0) return -1;
  return 0;
}

int send_session(_kdb_session* s) {
  std::vector<DbsUpdateTable> tables;
  for (kdb_table_entry* e = s->tables; e; e = e->next) {
    if (!(e->row_flags & KDB_ENTRY_SEND) || !e->stores) continue;
    DbsUpdateTable t{};
    std::snprintf(t.table, sizeof t.table, "%s", e->table);
    t.compnr = static_cast<int16_t>(logical_of_entry(e));
    t.store = e->stores->updates;
    tables.push_back(t);
  }
  if (tables.empty()) return 0;
  kdb_trace("-> EXE_UPDATE: session %p t_id %d name %s from server %p\n", static_cast<void*>(s), s->trans->id,
            s->trans->name, static_cast<void*>(s->server));
  if (kdb_trace_requests()) {
    for (const DbsUpdateTable& t : tables) {
      kdb_trace("Update actions on %s%03d\n", t.table, t.compnr);
      dump_rds_rows(t.store);
    }
  }
  DbsRequest* r = kdb_request_block();
  r->type = EXE_UPDATE;
  r->session = s;
  r->updates = tables.data();
  r->ntables = static_cast<int>(tables.size());
  const int rc = kdb_request_with_dd(s->server);
  if (rc != 0 && r->retval != 513 && r->retval != 520) kdb_trace("<- EXE_UPDATE: returns %d\n", r->retval);
  return rc;
}

}  // namespace

int flush_updates(_kdb_session* session) {
  if (!session || !session->trans) return 0;
  kdb_trans* trans = session->trans;
  bool any = false;
  for (_kdb_session* s = trans->sessions; s; s = s->next_in_trans) {
    s->flags &= static_cast<uint8_t>(~1);
    for (kdb_table_entry* e = s->tables; e; e = e->next) {
      if (drain_refcounts(e) != 0) return -1;
      if (e->stores && e->stores->updates && rds_row_count(e->stores->updates) > 0) {
        e->row_flags |= KDB_ENTRY_SEND;
        any = true;
      }
    }
  }
  if (!any) return 0;
  KdbProfileCallback profile = kdb_state().profile;
  bool profiled = false;
  int saved = 0;
  bool failed = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (_kdb_session* s = trans->sessions; s; s = s->next_in_trans) {
      if (is_audit(s) != (pass == 1)) continue;
      if (failed) break;
      if (profile && !profiled) {
        profile(1);
        profiled = true;
      }
      if (send_session(s) != 0) {
        failed = true;
        saved = kdb_errno;
      }
    }
  }
  for (_kdb_session* s = trans->sessions; s; s = s->next_in_trans) {
    for (kdb_table_entry* e = s->tables; e; e = e->next) {
      if (!(e->row_flags & KDB_ENTRY_SEND)) continue;
      if (e->stores && e->stores->updates) rds_reset(e->stores->updates, 0);
      kdb_close_parked_cursors(e);
      e->row_flags &= ~KDB_ENTRY_SEND;
    }
  }
  if (profiled) profile(0);
  if (failed) {
    kdb_errno = saved;
    return -1;
  }
  return 0;
}

// Drops every buffered update of the transaction (abort).
void kdb_discard_updates(kdb_trans* trans) {
  for (_kdb_session* s = trans->sessions; s; s = s->next_in_trans) {
    for (kdb_table_entry* e = s->tables; e; e = e->next) {
      if (e->stores) {
        if (e->stores->updates) rds_reset(e->stores->updates, 0);
        if (e->stores->refcounts) rds_reset(e->stores->refcounts, 0);
      }
      kdb_close_parked_cursors(e);
    }
  }
}

bool kdb_updates_pending(kdb_trans* trans) {
  for (_kdb_session* s = trans->sessions; s; s = s->next_in_trans)
    for (kdb_table_entry* e = s->tables; e; e = e->next)
      if (e->stores && ((e->stores->updates && rds_row_count(e->stores->updates) > 0) ||
                        (e->stores->refcounts && rds_row_count(e->stores->refcounts) > 0)))
        return true;
  return false;
}
