// Reference restriction checks and transaction notifications.
//
// A check asks whether the current row of a cursor is still referenced
// through a restricting reference ("r" for the action, counted in the
// row's Refcntd/Refcntu) or a referencing row found by a query ("t").
// When every referencing table reads from the table's read driver, the
// driver answers the whole question in one equal-read (argument 3/4, or
// 7/8 for every reference); otherwise the client asks the driver about the
// counters (5/6) and looks into the referencing tables itself. What a
// table and company need is kept in a 10-entry cache, most recently used
// first; the action type is part of the key, since a reference restricts
// one action and not the other.
#include "db/lib/dbc/kdb_chkres.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_int.h"
#include "db/lib/dbc/kdb_refer.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/dbc/kdb_sql.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_version.h"

// Decides whether a delete or update of a cursor's row is held back by rows that refer to it, and
// writes notification rows for a transaction's audit entries. One kdbchkres object carries one
// check: Initialize validates the arguments, resolves the company and lets prepare supply the
// table's reference summary; Execute acts on that summary and refuses an object that was not
// initialized. kdb_get_refcount runs the whole sequence in one call. The cache, its order and the
// message buffer are file-wide, so checks share them. The notification half works from the
// transaction's own list and empties it.
struct kdbchkres {
  bool prepared;
  bool driver_path;
  bool has_trigger;
  bool has_restricting;
  bool first_mode;
  int type;  // 1 delete, 2 update
  const CompnrMapping* map;
  int16_t physical;
  int16_t logical;
  kdb_cursor* cursor;
  kdb_int_cursor* internal;
  const kdb_spec* read_driver;
};

namespace {

constexpr const char* kSource = "kdb_chkres";

// Summary of one table for one physical company and one action. The name field holds eight
// characters and the NUL.
struct CacheEntry {
  char table[9];
  int16_t physical;
  int type;
  const kdb_spec* read_driver;
  bool driver_path, has_trigger, has_restricting;
};

constexpr int kCacheSize = 10;
CacheEntry cache[kCacheSize];
int used = 0;                                            // entries filled
// Holds slot numbers, so a reorder moves integers and leaves the entries where they are. The
// filled slots occupy the first positions, which lets lookup stop at the first unfilled one.
int order[kCacheSize] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // most recently used first
int computations = 0;

// Moves one slot to the front and the slots before it one place back: order 0 1 2 with at 2
// becomes 2 0 1. The loop runs downwards so that no number is overwritten before it is copied.
void to_front(int at) {
  const int slot = order[at];
  for (int i = at; i > 0; --i) order[i] = order[i - 1];
  order[0] = slot;
}

// A hit becomes the most recently used entry. The pointer leads into the cache itself, and a later
// store may overwrite that slot, so prepare copies the fields at once.
CacheEntry* lookup(const char* table, int16_t physical, int type) {
  for (int i = 0; i < kCacheSize && order[i] < used; ++i) {
    CacheEntry& e = cache[order[i]];
    if (e.physical == physical && e.type == type && std::strcmp(e.table, table) == 0) {
      to_front(i);
      return &cache[order[0]];
    }
  }
  return nullptr;
}

void store(const CacheEntry& entry) {
  // A free slot while there is one, else the least recently used.
  int at = kCacheSize - 1;
  if (used < kCacheSize) {
    // Slots are filled in number order, so the next free one has the number used: with three
    // entries stored it is slot 3. With a full cache this search is skipped and the last position,
    // 9, is replaced.
    for (int i = 0; i < kCacheSize; ++i)
      if (order[i] == used) at = i;
    ++used;
  }
  cache[order[at]] = entry;
  to_front(at);
}

// Cuts a qualified name at its first dot: "abc.def" gives "abc", and a name without a dot is
// returned whole.
std::string table_part(const char* qualified) {
  const char* dot = std::strchr(qualified, '.');
  return dot ? std::string(qualified, static_cast<size_t>(dot - qualified)) : std::string(qualified);
}

// Takes the first spec of the entry's chain; null when there is no entry or its chain is empty.
const kdb_spec* read_driver(const char* table, int compnr) {
  kdb_entry* e = read_driver_for_table(table, compnr);
  return e && e->count > 0 ? e->chain[0] : nullptr;
}

// Separate spec objects may describe the same driver, so name and arguments decide when the
// pointers differ. Two missing argument strings match; one missing and one present do not.
bool same_spec(const kdb_spec* a, const kdb_spec* b) {
  if (a == b) return true;
  if (!a || !b || std::strcmp(a->name, b->name) != 0) return false;
  return (!a->args && !b->args) || (a->args && b->args && std::strcmp(a->args, b->args) == 0);
}

int rule_of(uint16_t mode, int type) { return type == 1 ? ref_delete_rule(mode) : ref_update_rule(mode); }

// Whether a reference takes part: not one handled only on request, not
// one in the referenced table's physical company whose referencing table
// maps the company elsewhere.
bool considered(const kdbchkres* k, const dd_ref_to& to) {
  if (to.mode & 0x100) return false;
  if (to.mode & 0x1000) {
    const int physical = kdb_get_physical_compnr(table_part(to.name).c_str(), k->logical);
    // A negative company means that the mapping failed, for instance because the name is not eight
    // characters long. The reference then still takes part.
    if (physical >= 0 && physical != k->physical) return false;
  }
  return true;
}

// Fills the check's summary from the cache, or computes it by a walk over the references to the
// table and stores it. The rules depend on the action, which is why the action belongs to the
// lookup.
int prepare(kdbchkres* k) {
  const dd_table* t = k->cursor->table;
  if (CacheEntry* e = lookup(t->name, k->physical, k->type)) {
    k->read_driver = e->read_driver;
    k->driver_path = e->driver_path;
    k->has_trigger = e->has_trigger;
    k->has_restricting = e->has_restricting;
    return 0;
  }
  ++computations;
  CacheEntry e{};
  std::snprintf(e.table, sizeof e.table, "%s", t->name);
  e.physical = k->physical;
  e.type = k->type;
  e.read_driver = read_driver(t->name, k->physical);
  // Holds until a considered reference turns out to have another read driver. A table without
  // considered references therefore keeps the driver path.
  e.driver_path = true;
  for (int i = 0; i < t->nto; ++i) {
    const dd_ref_to& to = t->to_refs[i];
    if (!considered(k, to)) continue;
    const int rule = rule_of(to.mode, k->type);
    // Rule 1 leads Execute to the counter question, rule 4 to the queries on the referencing
    // tables.
    if (rule == 1) e.has_restricting = true;
    if (rule == 4) e.has_trigger = true;
    const std::string referencing = table_part(to.name);
    if (!same_spec(read_driver(referencing.c_str(), k->logical), e.read_driver)) e.driver_path = false;
  }
  // The lookups above may leave an error code behind, as kdb_get_physical_compnr does for a
  // refused name. That is no failure of the check.
  kdb_errno = 0;
  store(e);
  k->read_driver = e.read_driver;
  k->driver_path = e.driver_path;
  k->has_trigger = e.has_trigger;
  k->has_restricting = e.has_restricting;
  return 0;
}

// Shared by all checks: a text handed out for a restricted row points here and lasts until the
// next restricted result. Messages are cut to 15 characters.
char restriction_text[16];

// An equal read with the argument: 0 none, 1 restricted, -1 error.
int ask_driver(kdbchkres* k, int32_t argument, const char** text) {
  // Starts as zeros, so a cursor with neither bound columns nor a current row sends a zero row.
  std::vector<unsigned char> row(static_cast<size_t>(k->cursor->table->int_len) + 2, 0);
  if (k->cursor->bind) {
    kdb_bind_to_buf(k->cursor, row.data());
  } else if (k->cursor->row) {
    std::memcpy(row.data(), k->cursor->row, static_cast<size_t>(k->cursor->table->int_len));
  }
  if (kdb_exec_read_eq(k->internal, argument, row.data()) == 0) return 0;
  // This error code is the driver's way of saying yes; other codes are real failures and stay in
  // kdb_errno.
  if (kdb_errno != KDB_E_REFERENCE_EXISTS) return -1;
  const dd_table* t = k->cursor->table;
  std::snprintf(restriction_text, sizeof restriction_text, "%s",
                k->type == 1 ? t->delete_restriction : t->update_restriction);
  *text = restriction_text;
  // Restricted is a result and not an error, so the code is cleared before the return.
  kdb_errno = 0;
  return 1;
}

}  // namespace

// The braces zero the object, so prepared starts false and Execute rejects it until Initialize has
// succeeded.
kdbchkres* kdbchkres_Construct() { return new (std::nothrow) kdbchkres{}; }

// Frees the check alone; the cursor and the internal cursor it points to are left as they are.
void kdbchkres_Destruct(kdbchkres* check) { delete check; }

int kdbchkres_computations() { return computations; }

void kdbchkres_forget() {
  used = 0;
  // Must go together with the reset of used: new entries are looked for by slot number, and filled
  // slots have to come first again.
  for (int i = 0; i < kCacheSize; ++i) order[i] = i;
  computations = 0;
}

int kdbchkres_Initialize(kdbchkres* k, kdb_cursor* cursor, int action, int compnr, int mode) {
  // Bad arguments give the positive error code as the return value and leave kdb_errno alone;
  // kdb_get_refcount sets it for its callers.
  if (!k || !cursor || (action != 1 && action != 2) || (mode != 1 && mode != 2)) return KDB_E_ILLEGAL_ARGUMENT;
  if (compnr == -1) compnr = cursor->compnr;
  if (compnr < 0 || compnr > 999) {
    log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.", compnr, "check_restricted",
             cursor->table->name);
    kdb_errno = KDB_E_COMPNR;
    return -1;
  }
  k->cursor = cursor;
  k->type = action;
  k->logical = static_cast<int16_t>(compnr);
  k->map = compnrGetCompnrData(cursor->table->name);
  const int physical = k->map ? compnrLogicToPhysic(k->map, compnr) : compnr;
  // Without a company map, or when the mapping fails, the logical company serves as the physical
  // one.
  k->physical = static_cast<int16_t>(physical >= 0 ? physical : compnr);
  k->first_mode = mode == 1;
  if (kdb_get_internal_cursor(&k->internal, cursor, compnr) != 0) return -1;
  if (prepare(k) != 0) return -1;
  k->prepared = true;
  return 0;
}

int kdbchkres_Execute(kdbchkres* k, const char** text) {
  static const char empty[] = "";
  *text = empty;
  if (!k || !k->prepared) {
    kdb_errno = KDB_E_ILLEGAL_ARGUMENT;
    return -1;
  }
  if (k->driver_path) {
    // An update in mode 1 sends 8, a delete in mode 2 sends 3.
    const int32_t argument = k->first_mode ? (k->type == 1 ? 7 : 8) : (k->type == 1 ? 3 : 4);
    return ask_driver(k, argument, text);
  }
  if (k->has_restricting) {
    const int rc = ask_driver(k, k->type == 1 ? 5 : 6, text);
    // Restricted or failed, a nonzero answer settles the check and spares the queries below.
    if (rc != 0) return rc;
  }
  // In mode 2 the counters have covered rule 1, so queries are needed for rule 4 alone. Mode 1
  // goes on regardless and looks at each considered reference.
  if (!k->has_trigger && !k->first_mode) return 0;
  // Rows of the referencing tables found by a query.
  const dd_table* t = k->cursor->table;
  struct key_desc* key = key_desc(t, 1);
  if (!key) {
    kdb_errno = KDB_E_ILLEGAL_STATE;
    return -1;
  }
  std::vector<unsigned char> row(static_cast<size_t>(t->int_len) + 2, 0);
  if (k->cursor->bind) {
    kdb_bind_to_buf(k->cursor, row.data());
  } else if (k->cursor->row) {
    std::memcpy(row.data(), k->cursor->row, static_cast<size_t>(t->int_len));
  }
  std::vector<unsigned char> packed(static_cast<size_t>(kdb_max_key_size_of_table(t)) + 1);
  // The queries look for rows that refer to this key value, taken from the current row by the
  // table's key 1.
  kdb_extract_key(packed.data(), row.data(), key);
  for (int i = 0; i < t->nto; ++i) {
    const dd_ref_to& to = t->to_refs[i];
    if (!considered(k, to) || (!k->first_mode && rule_of(to.mode, k->type) != 4)) continue;
    const std::string name = table_part(to.name);
    dd_table* referencing = ddtable(name.c_str());
    if (!referencing) {
      log_mesg(kSource, __LINE__, "DD_TABLE", 0, "DD of %s not found\n", name.c_str());
      kdb_errno = KDB_E_ILLEGAL_STATE;
      return -1;
    }
    dd_ref_from* ref = ddfrom_ref(&to);
    if (!ref) {
      kdb_errno = KDB_E_ILLEGAL_STATE;
      return -1;
    }
    KdbReferCall call{};
    call.reference = ref;
    call.referencing = referencing;
    call.compnr = k->logical;
    call.kind = 1;
    call.trans = k->cursor->trans;
    call.old_key = packed.data();
    // A result of zero or more lets the walk go on to the next reference; the first restricting
    // one ends it.
    if (refer_func(call) >= 0) continue;
    // A referencing table that does not exist has no rows that could refer to this one.
    if (kdb_errno == KDB_E_NO_TABLE) continue;
    if (kdb_errno != KDB_E_REFERENCE_EXISTS) return -1;
    std::snprintf(restriction_text, sizeof restriction_text, "%s",
                  k->type == 1 ? t->delete_restriction : t->update_restriction);
    *text = restriction_text;
    kdb_errno = 0;
    return 1;
  }
  return 0;
}

// Runs one check in mode 2 and frees it on each path. The text stays usable after that, since it
// lies in static storage.
int kdb_get_refcount(kdb_cursor* cursor, int action, const char** text, int compnr) {
  static const char empty[] = "";
  *text = empty;
  kdbchkres* k = kdbchkres_Construct();
  if (!k) {
    kdb_errno = KDB_E_MEMORY;
    return -1;
  }
  int rc = kdbchkres_Initialize(k, cursor, action, compnr, 2);
  if (rc == 0) {
    rc = kdbchkres_Execute(k, text);
  } else {
    if (rc == KDB_E_ILLEGAL_ARGUMENT) kdb_errno = KDB_E_ILLEGAL_ARGUMENT;
    rc = -1;
  }
  kdbchkres_Destruct(k);
  return rc;
}

// ---- Transaction notifications ----------------------------------------------------

namespace {

int tnr_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
int tnr_fail(const char* format, ...) {
  char text[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  log_mesg(kSource, __LINE__, "audit_write_tnr", 0, "%s", text);
  // Set after the logging, and in place of whatever code the failed call left, so callers see one
  // code for every notification failure.
  kdb_errno = KDB_E_AUDIT_COMMIT;
  return -1;
}

int write_tnr_rows(kdb_trans* t) {
  if (KDB_DEBUG & 2) std::fprintf(stderr, "write transaction-notifications\n");
  if (!ddtable("xqaud110"))
    return tnr_fail("DD of xqaud110 not found;\nCan't create transaction notification; ABORT");
  char trid[21], sess[14], user[9], tabl[9];
  int16_t tsnr = 0, comp = 0, seqn = 0, compnr = 0;
  int32_t comt = t->audit[2], trof = 0;
  // Two numbers of ten places, the first padded with blanks and the second with zeros: 12 and 345
  // give eight blanks, "12" and "0000000345", 20 characters in all.
  std::snprintf(trid, sizeof trid, "%10d%010d", t->audit[0], t->audit[1]);
  std::snprintf(sess, sizeof sess, "%-*.*s", 13, 13, t->name);
  std::snprintf(user, sizeof user, "%-8s", "kelo");
  // The columns hold addresses of the local variables. The loop below changes the variables, and
  // each insert picks up the new values without binding again.
  std::vector<KdbBindColumn> columns = {
      {trid, 20, 1, "xqaud110.trid", DD_TYPE_S}, {&tsnr, 2, 1, "xqaud110.tsnr", DD_TYPE_I},
      {sess, 13, 1, "xqaud110.sess", DD_TYPE_S}, {user, 8, 1, "xqaud110.user", DD_TYPE_S},
      {&comt, 4, 1, "xqaud110.comt", DD_TYPE_K}, {tabl, 8, 1, "xqaud110.tabl", DD_TYPE_S},
      {&comp, 2, 1, "xqaud110.comp", DD_TYPE_I}, {&seqn, 2, 1, "xqaud110.seqn", DD_TYPE_I},
      {&trof, 4, 1, "xqaud110.trof", DD_TYPE_L},
  };
  // Bound only when the data dictionary knows the column.
  if (ddcolumn("xqaud110._compnr")) columns.push_back({&compnr, 2, 1, "xqaud110._compnr", DD_TYPE_I});
  kdb_cursor* h = nullptr;
  if (kdb_open(&h, "xqaud110", -1, columns.data(), static_cast<int>(columns.size()), t->id) != 0)
    return tnr_fail("Open xqaud110 failed\nCan't create transaction notification; ABORT");
  const bool per_company = dbc_resource_int("audit_per_compnr") != 0;
  for (const kdb_audit_entry* e = t->audit_entries; e; e = e->next) {
    ++tsnr;
    comp = e->compnr;
    seqn = e->sequence;
    trof = e->offset;
    std::snprintf(tabl, sizeof tabl, "%-8.8s", e->table);
    tabl[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(tabl[0])));
    // The row goes to the entry's own company or to company 0, depending on the resource; comp
    // records the entry's company in both cases.
    compnr = static_cast<int16_t>(per_company ? e->compnr : 0);
    if (kdb_exec_row(h, DB_INSERT, 1, compnr) != 0) {
      kdb_close(h);
      return tnr_fail("Insert into xqaud110 compnr %03d failed\nCan't create transaction notification; ABORT", compnr);
    }
  }
  kdb_close(h);
  return 1;
}

}  // namespace

int audit_write_tnr(kdb_trans* t) {
  if (!t || !t->audit_entries) return 0;
  const int rc = is_GTEQ_release() ? write_tnr_rows(t) : 1;
  // The list is emptied even when writing failed, so the entries cannot be written a second time
  // with a later commit.
  while (kdb_audit_entry* e = t->audit_entries) {
    t->audit_entries = e->next;
    delete e;
  }
  return rc;
}
