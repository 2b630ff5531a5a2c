// Referential integrity on the client. A set of internal cursors keeps its
// reference state (from- and to-reference entries, built on first use);
// referenced rows are checked and counted with row action 64 on a
// reference cursor (one per referenced table and company in the
// transaction, reference handling off); the referencing side is looked at
// through refer_func's statement on the referencing table.
#include "db/lib/dbc/kdb_refer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_cursor_int.h"
#include "db/lib/dbc/kdb_int.h"
#include "db/lib/dbc/kdb_row_int.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"

// A from-reference of the cursor's table together with the company in which its referenced row is
// looked up. The pointer goes into the dictionary's from_refs and is not owned here.
struct KdbRefFrom {
  const dd_ref_from* ref;
  int16_t compnr;
};

// A reference that points at the cursor's table, seen from the referenced side. An ignored entry
// stays in the list so that it is not built again, and the loops of the hooks pass it over.
struct KdbRefTo {
  const dd_ref_from* ref;  // the referencing table's from-reference
  int16_t compnr;
  bool ignored;
};

// Hangs on the cursor's shared part and is created by state_of on first need. init is a bit mask:
// 3 means that both lists are built.
struct KdbRefState {
  int init = 0;  // 1 from-entries built, 2 to-entries built
  std::vector<KdbRefFrom> from;
  std::vector<KdbRefTo> to;
  const dd_ref_from* working = nullptr;  // the reference a cascade runs through
  // While set, the hooks return 0 before they build or look at an entry. kdb_reference_after also
  // raises it for a moment around its own counter update.
  bool off = false;
  // Text of the last ref_error on this cursor; a later success does not clear it.
  std::string error;
};

// Entry of the transaction's ref_cursors list, which owns both the entry and its cursor until
// kdb_release_ref_cursors. The count of uses is read for the trace output and does not decide when
// the cursor closes.
struct KdbRefCursor {
  std::string table;
  int compnr;
  kdb_int_cursor* cursor;
  int uses;
};

namespace {

constexpr const char* kSource = "kdb_refer";

// Flags of a row action that steer the hooks.
enum : int32_t {
  kOnlyWithFlag = 0x10000,  // references with mode bit 0x100 are handled only then
  kDeleteCounter = 0x800,
  kUpdateCounter = 0x400,
  kAdd = 0x100,
  kSubtract = 0x200,
  // Has the same value as kUpdateCounter without a clash: this one is tested in the flags of a
  // table operation, the other is set for row actions.
  kTableOperDone = 0x400,
  kDriverTableOper = 0x380000,
};

// Nesting of cascades (a row referring to itself would cascade for ever).
int cascade_depth = 0;

bool trace_refs() { return (KDB_DEBUG & 8) != 0; }

// Creates the state on the first call for a cursor. The result is null when memory runs out, so
// callers have to test it.
KdbRefState* state_of(kdb_int_cursor* c) {
  KdbShared* s = c->shared;
  if (!s->refs) s->refs = new (std::nothrow) KdbRefState{};
  return s->refs;
}

// "orders.customer" gives "orders"; a name without a dot comes back whole.
std::string table_part(const char* qualified) {
  const char* dot = std::strchr(qualified, '.');
  return dot ? std::string(qualified, static_cast<size_t>(dot - qualified)) : std::string(qualified);
}

// The value of a column as Part of a message.
std::string value_text(const dd_column* column, const unsigned char* row) {
  char text[512] = "";
  char* at = text;
  const unsigned char* p = row + column->offset;
  print_one_col(column, &p, &at, text + sizeof text - 1);
  // Text columns are padded with blanks to their full size; these are cut so that the message
  // shows the bare value between its brackets.
  std::string s = text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A reference marked 0x100 is handled only when the action asks for it.
bool held_back(const dd_ref_from* ref, int32_t flags) { return (ref->mode & 0x100) && !(flags & kOnlyWithFlag); }

// From-references: besides, no existence check with check code 3.
bool skipped(const dd_ref_from* ref, int32_t flags) { return held_back(ref, flags) || ref_check_code(ref->mode) == 3; }

// The reference a cascade runs through is the caller's business: its own
// loops leave it out (the referenced side counts and checks it).
bool working(const KdbRefState* st, const dd_ref_from* ref) { return st->working == ref; }

// Compares the stored bytes over the whole column size, so combined columns are covered in one go
// and a different padding counts as a change.
bool column_changed(const dd_column* column, const unsigned char* a, const unsigned char* b) {
  return std::memcmp(a + column->offset, b + column->offset, column->size) != 0;
}

// Bit 1 of init is set after the last check has passed, so a table with an undefined reference
// fails again on the next action instead of running without that reference.
int build_from(kdb_int_cursor* c, KdbRefState* st) {
  if (st->init & 1) return 0;
  const dd_table* t = c->table;
  for (int i = 0; i < t->nfrom; ++i) {
    const dd_ref_from* ref = &t->from_refs[i];
    if (!ref->column || !(ref->column->flags & 0x08)) continue;
    // Mode bit 0x1000 ties the reference to the physical company of the cursor; without it the
    // logical company is kept and is mapped when the reference cursor is opened.
    const int16_t compnr = (ref->mode & 0x1000) ? c->shared->physical : c->shared->logical;
    st->from.push_back(KdbRefFrom{ref, compnr});
  }
  // The reverse check: a column flagged 0x08 claims to have a reference, so one without an entry
  // is an error in the dictionary and stops the action.
  for (int i = 0; i < t->ncolumns; ++i) {
    const dd_column* col = &t->columns[i];
    if (!(col->flags & 0x08)) continue;
    bool found = false;
    for (const KdbRefFrom& f : st->from) found = found || f.ref->column == col;
    if (!found) return ref_error(c, KDB_E_REFERENCE_UNDEFINED, "%s", col->name);
  }
  st->init |= 1;
  return 0;
}

int build_to(kdb_int_cursor* c, KdbRefState* st) {
  if (st->init & 2) return 0;
  int n = 0;
  dd_ref_from** slots = ddto_ref_list(c->table->name, &n);
  for (int i = 0; i < n; ++i) {
    const dd_ref_from* ref = slots ? slots[i] : nullptr;
    // An empty slot means the referencing table is not loaded yet; ddfrom_ref tries to fetch it.
    // If that gives nothing either, the reference is passed over and not reported.
    if (!ref) ref = ddfrom_ref(&c->table->to_refs[i]);
    if (!ref) continue;
    const std::string referencing = table_part(ref->from_name);
    const int physical = kdb_get_physical_compnr(referencing.c_str(), c->shared->logical);
    // A reference in the referenced table's physical company does not
    // reach a referencing table whose company maps elsewhere.
    const bool ignored = (ref->mode & 0x1000) && physical >= 0 && physical != c->shared->physical;
    // A reference listed twice would otherwise be checked and cascaded twice for one row.
    bool duplicate = false;
    for (const KdbRefTo& e : st->to) duplicate = duplicate || (e.ref == ref && e.compnr == c->shared->logical);
    if (!duplicate) st->to.push_back(KdbRefTo{ref, c->shared->logical, ignored});
  }
  // A lookup that failed above may have left an error number behind, although the entry was merely
  // passed over; the caller must not take it for a failure of the action.
  kdb_errno = 0;
  st->init |= 2;
  return 0;
}

// The reference cursor of the referenced table of a from-reference.
kdb_int_cursor* ref_cursor(kdb_int_cursor* c, const KdbRefFrom& f) {
  KdbTransRows* rows = kdb_trans_rows(c->shared->trans);
  const std::string name = table_part(f.ref->to_name);
  if (!rows) {
    ref_error(c, KDB_E_MEMORY, "Not enough memory for references");
    return nullptr;
  }
  // References to the same table and company share one cursor, and with it one row buffer. The
  // content of that buffer therefore holds just until the next use, which fills in its own key
  // first.
  for (KdbRefCursor* r : rows->ref_cursors) {
    if (r->table == name && r->compnr == f.compnr) {
      ++r->uses;
      if (trace_refs()) std::fprintf(stderr, "RefCursor found for %s (total %d)\n", name.c_str(), r->uses);
      return r->cursor;
    }
  }
  if (trace_refs()) std::fprintf(stderr, "No RefCursor found for %s\n", name.c_str());
  dd_table* t = ddtable(name.c_str());
  if (!t) {
    ref_error(c, KDB_E_REFERENCE_TABLE_MISSING, "%s->%s", f.ref->from_name, f.ref->to_name);
    return nullptr;
  }
  kdb_int_cursor* opened = nullptr;
  if (kdb_open_internal(&opened, t, f.compnr, nullptr, 0, c->shared->trans) != 0) return nullptr;
  // Without this, a row action on the referenced row would start the hooks of that table too and
  // wander on through its own references.
  disable_all_references(opened);
  auto* r = new (std::nothrow) KdbRefCursor{name, f.compnr, opened, 1};
  if (!r) {
    // The cursor is not in the transaction's list yet, so nobody else would close it.
    kdb_close_internal(opened);
    ref_error(c, KDB_E_MEMORY, "Not enough memory for references");
    return nullptr;
  }
  rows->ref_cursors.push_back(r);
  return opened;
}

// Row action 64 on the referenced row the value of `row` names: a check
// (no counter bits) or a counter change. The driver's 111 becomes 606.
int referenced_row_action(kdb_int_cursor* c, const KdbRefFrom& f, const unsigned char* row, int32_t flags,
                          bool ignore_missing) {
  kdb_int_cursor* rc = ref_cursor(c, f);
  if (!rc) return -1;
  const dd_column* to = ddcolumn(f.ref->to_name);
  if (!to) return ref_error(c, KDB_E_REFERENCE_TABLE_MISSING, "%s->%s", f.ref->from_name, f.ref->to_name);
  // The row buffer of the shared reference cursor is the input of the action: it gets the key to
  // look for and, below, the counter values.
  unsigned char* buffer = rc->shared->row;
  const dd_column* from = f.ref->column;
  // The parent's key as its driver would find it: a shorter text filled
  // with blanks (a row left over in the buffer would fill it otherwise).
  kdb_ref_move_value(from, row, to, buffer);
  // Both counter columns are set to 1, whatever an earlier use left in the buffer. The direction
  // comes from kAdd or kSubtract in the flags.
  if (rc->table->refcntu) kdb_put_counter(buffer + rc->table->refcntu->offset, 1);
  if (rc->table->refcntd) kdb_put_counter(buffer + rc->table->refcntd->offset, 1);
  if (kdb_exec_row_internal(rc, DB_REFCNT_BUFFERED, flags) == 0) return 0;
  int code = kdb_errno;
  // A failed buffered update is a general code; the transaction's detail code holds the real
  // cause, and the tests below depend on it.
  if (code == KDB_E_BUFFERED_UPDATE && c->shared->trans->detail_code) code = c->shared->trans->detail_code;
  // Used when a counter is taken down for an old value: if the referenced row or its table is
  // gone, there is no counter left to correct.
  if (ignore_missing && (code == KDB_E_NOT_FOUND || code == KDB_E_NO_TABLE)) {
    kdb_errno = 0;
    return 0;
  }
  // For the user of the referencing table a row not found means a missing reference. The message
  // then reads like "from->to [value]".
  if (code == KDB_E_NOT_FOUND) code = KDB_E_REFERENCE_MISSING;
  return ref_error(c, code, "%s->%s [%s]", f.ref->from_name, f.ref->to_name, value_text(from, row).c_str());
}

// Rule 1 is the one kept by a counter. A reference with delete rule 1 and update rule 1 gives
// 0xC00, one with neither gives 0 and needs no counting.
int32_t counter_flags(const dd_ref_from* ref) {
  int32_t f = 0;
  if (ref_delete_rule(ref->mode) == 1) f |= kDeleteCounter;
  if (ref_update_rule(ref->mode) == 1) f |= kUpdateCounter;
  return f;
}

// The referencing side: a check, or the cascade of a delete or update.
int refer_side(kdb_int_cursor* c, const KdbRefTo& e, int kind, const unsigned char* old_row,
               const unsigned char* new_row, int32_t flags) {
  dd_table* referencing = ddtable(table_part(e.ref->from_name).c_str());
  if (!referencing) {
    log_mesg(kSource, __LINE__, "ref_to_before", 0, "DD of %s not found\n", table_part(e.ref->from_name).c_str());
    // A delete check (kind 1 without a new row) gets KDB_E_ILLEGAL_STATE for a missing dictionary;
    // an update check or a cascade gets KDB_E_NO_DD.
    kdb_errno = kind == 1 && !new_row ? KDB_E_ILLEGAL_STATE : KDB_E_NO_DD;
    return -1;
  }
  // The referencing rows are found by the values of key 1 of the referenced table, so without that
  // key neither check nor cascade is possible.
  struct key_desc* key = key_desc(c->table, 1);
  if (!key) {
    log_mesg(kSource, __LINE__, "Keydesc", 0, "Key description failed");
    kdb_errno = KDB_E_ILLEGAL_STATE;
    return -1;
  }
  KdbReferCall call{};
  call.reference = e.ref;
  call.referencing = referencing;
  call.compnr = e.compnr;
  call.kind = kind;
  call.flags = flags;
  call.trans = c->shared->trans;
  // The call holds plain pointers into these two buffers, so they have to live until refer_func
  // returns. new_key stays null in the call when there is no new row.
  std::vector<unsigned char> old_key(static_cast<size_t>(kdb_max_key_size_of_table(c->table)) + 1);
  std::vector<unsigned char> new_key(old_key.size());
  kdb_extract_key(old_key.data(), old_row, key);
  call.old_key = old_key.data();
  if (new_row) {
    kdb_extract_key(new_key.data(), new_row, key);
    call.new_key = new_key.data();
  }
  return refer_func(call);
}

// Rule 4 of the half that belongs to the action: a referencing row refuses.
int ref_to_before(kdb_int_cursor* c, KdbRefState* st, const unsigned char* previous, const unsigned char* row,
                  int action, int32_t flags) {
  // The driver does these checks itself when this flag is set; doing them here too would search
  // the referencing tables twice.
  if (flags & KDB_DRIVER_REFCHECKS) return 0;
  // Before a delete the row to go is passed as row, and previous is not looked at. In
  // kdb_reference_after it is the other way round.
  const unsigned char* old_row = action == KDB_REF_DELETE ? row : previous;
  if (action == KDB_REF_UPDATE) {
    struct key_desc* key = key_desc(c->table, 1);
    // References hang on key 1, so an update that leaves it alone cannot orphan a referencing row.
    if (key && kdb_compare_key_in_row(previous, row, key) == 0) return 0;
  }
  bool locked = false;
  for (const KdbRefTo& e : st->to) {
    if (e.ignored || held_back(e.ref, flags) || working(st, e.ref)) continue;
    const int rule = action == KDB_REF_DELETE ? ref_delete_rule(e.ref->mode) : ref_update_rule(e.ref->mode);
    if (rule != 4) continue;
    // The lock is placed once, and not before a reference with rule 4 turns up, so tables without
    // such a rule do not pay for it. It has to come before the search, or a referencing row could
    // be added between check and action. A copy is handed over so that old_row keeps its bytes.
    if (!locked) {
      std::vector<unsigned char> copy(old_row, old_row + c->table->int_len);
      if (place_physic_lock(c, copy.data()) != 0) return -1;
      locked = true;
    }
    if (refer_side(c, e, 1, old_row, action == KDB_REF_DELETE ? nullptr : row, flags) == 0) continue;
    // A referencing table that does not exist holds no rows that could refuse.
    if (kdb_errno == KDB_E_NO_TABLE) continue;
    if (kdb_errno == KDB_E_REFERENCE_EXISTS) return ref_error(c, KDB_E_REFERENCE_EXISTS, "%s", e.ref->from_name);
    return ref_error(c, kdb_errno, "%s->%s", e.ref->from_name, e.ref->to_name);
  }
  return 0;
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------

int ref_error(kdb_int_cursor* c, int code, const char* format, ...) {
  char inner[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(inner, sizeof inner, format, ap);
  va_end(ap);
  const char* wrap = nullptr;
  switch (code) {
    case KDB_E_REFERENCE: wrap = "Unmappable error for reference %s"; break;
    case KDB_E_REFERENCE_UNDEFINED: wrap = "Undefined reference for column %s"; break;
    case KDB_E_REFERENCE_EXISTS: wrap = "There are still references for this table (%s)"; break;
    case KDB_E_REFERENCE_MISSING: wrap = "Reference does not exist: %s"; break;
    case KDB_E_REFERENCE_TABLE_MISSING: wrap = "Parent table not found for reference %s"; break;
    case KDB_E_NO_REFERENCE_COUNTER: wrap = "No reference counter(s) in table %s"; break;
    case KDB_E_REFERENCE_COUNTER: wrap = "Error in update reference counter %s"; break;
    // A lock met while handling a reference concerns the other table, so it gets a code of its
    // own. Codes without a wrap text keep the caller's text as it is.
    case KDB_E_LOCKED: code = KDB_E_REFERENCE_TABLE_LOCKED; break;
    default: break;
  }
  char text[1200];
  if (wrap) {
    std::snprintf(text, sizeof text, wrap, inner);
  } else {
    std::snprintf(text, sizeof text, "%s", inner);
  }
  KdbRefState* st = c ? state_of(c) : nullptr;
  // Without memory for the state the original code gives way to the memory error.
  if (c && !st) code = KDB_E_MEMORY;
  if (st) st->error = text;
  set_kdb_msg("%s", text);
  kdb_errno = code;
  if (trace_refs()) std::fprintf(stderr, "Cursor %s (error %d): >>%s<<\n", c ? c->table->name : "", code, text);
  return -1;
}

// Gives an empty text for a null cursor or one without state. The pointer goes into the state, so
// it is good until the next ref_error on this cursor or until the state is freed.
const char* kdb_get_ref_error(kdb_int_cursor* cursor) {
  if (!cursor || !cursor->shared->refs) return "";
  return cursor->shared->refs->error.c_str();
}

// Creates the state if needed, so it can be called before the first hook. Null ends the exception
// for the reference.
void kdb_ref_set_working(kdb_int_cursor* cursor, const dd_ref_from* reference) {
  if (KdbRefState* st = state_of(cursor)) st->working = reference;
}

void disable_all_references(kdb_int_cursor* cursor) {
  if (KdbRefState* st = state_of(cursor)) st->off = true;
}

void kdb_disable_references() { kdb_set_refs_off(1); }

void kdb_free_ref_state(KdbRefState* state) { delete state; }

void kdb_release_ref_cursors(kdb_trans* trans) {
  if (!trans || !trans->rows) return;
  std::vector<KdbRefCursor*> cursors;
  // The list is emptied before the first cursor is closed, so code reached from the close cannot
  // find an entry that is already deleted.
  cursors.swap(trans->rows->ref_cursors);
  for (KdbRefCursor* r : cursors) {
    kdb_close_internal(r->cursor);
    delete r;
  }
}

// ---- Key values ----------------------------------------------------------------------

namespace {

// Walks the parts (children of combined parts first): f(column, value)
// gives false to stop. Returns the end of the value, or null for an
// unknown type (after the log line named by `who`).
template <typename F>
const unsigned char* walk_parts(dd_column* const* parts, const unsigned char* value, const char* who, F f) {
  // The value is read as packed: each part starts where the one before ended, by its size, and the
  // column offsets play no role. Callers therefore pass the start of the key, not of the row.
  for (; parts && *parts; ++parts) {
    const dd_column* col = *parts;
    if (col->type == DD_TYPE_C) {
      value = walk_parts(col->children, value, who, f);
      if (!value) return nullptr;
      continue;
    }
    switch (col->type) {
      case DD_TYPE_B: case DD_TYPE_I: case DD_TYPE_L: case DD_TYPE_F: case DD_TYPE_D: case DD_TYPE_S:
      case DD_TYPE_T: case DD_TYPE_K: case DD_TYPE_U: case DD_TYPE_V: case DD_TYPE_E: case DD_TYPE_P:
      case DD_TYPE_M: break;
      default:
        log_mesg(kSource, __LINE__, "Keydesc", 0, "unknown type in %s 0%o\n", who, col->type);
        kdb_errno = KDB_E_ILLEGAL_STATE;
        return nullptr;
    }
    // A stop still returns a pointer that is not null, so the callback must note by itself why it
    // stopped; null is kept for an unknown type.
    if (!f(col, value)) return value;
    value += col->size;
  }
  return value;
}

bool text_type(const dd_column* c) { return c->type == DD_TYPE_S || c->type == DD_TYPE_M; }

}  // namespace

// Flattens a combined column in order: one made of a and a combined (b, c) gives a, b, c. A plain
// column gives itself.
std::vector<const dd_column*> kdb_ref_parts(const dd_column* column) {
  std::vector<const dd_column*> out;
  if (column->type != DD_TYPE_C) {
    out.push_back(column);
    return out;
  }
  for (dd_column* const* p = column->children; p && *p; ++p) {
    const std::vector<const dd_column*> inner = kdb_ref_parts(*p);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

int kdb_ref_move_value(const dd_column* from, const unsigned char* row, const dd_column* to, unsigned char* parent) {
  const std::vector<const dd_column*> mine = kdb_ref_parts(from), theirs = kdb_ref_parts(to);
  // With a different number of parts they cannot be paired, so the common length is copied as raw
  // bytes and -1 tells of it.
  if (mine.size() != theirs.size()) {
    std::memcpy(parent + to->offset, row + from->offset, from->size < to->size ? from->size : to->size);
    return -1;
  }
  for (size_t i = 0; i < mine.size(); ++i) {
    const dd_column* s = mine[i];
    const dd_column* t = theirs[i];
    const size_t n = s->size < t->size ? s->size : t->size;
    std::memcpy(parent + t->offset, row + s->offset, n);
    // A value of 3 bytes for a text column of 6 gets 3 blanks, other types get zero bytes. A
    // source that is longer than its target is cut to the target's size.
    if (t->size > n) std::memset(parent + t->offset + n, text_type(t) ? ' ' : 0, t->size - n);
  }
  return 0;
}

// Gives 1 when the parts are filled, 0 as soon as one of them is empty, -1 for an unknown type. A
// text is empty when it holds nothing but blanks and zero bytes; other types are empty when their
// bytes are zero, so a number 0 counts as empty.
int dbc_chk_key_filled(dd_column* const* parts, const unsigned char* value) {
  bool filled = true;
  const unsigned char* end = walk_parts(parts, value, "dbc_chk_key_filled", [&](const dd_column* c, const unsigned char* v) {
    bool any = false;
    for (int i = 0; i < c->size; ++i) any = any || (text_type(c) ? v[i] != ' ' && v[i] != 0 : v[i] != 0);
    if (!any) filled = false;
    return filled;
  });
  if (!end) return -1;
  return filled ? 1 : 0;
}

// Writes what dbc_chk_key_filled takes for empty: blanks for text, zero bytes for the rest.
// Returns the end of the key, or null for an unknown type, by which time the parts before it are
// already overwritten.
unsigned char* nullify_key(dd_column* const* parts, unsigned char* buffer) {
  const unsigned char* end = walk_parts(parts, buffer, "nullify_key", [](const dd_column* c, const unsigned char* v) {
    std::memset(const_cast<unsigned char*>(v), text_type(c) ? ' ' : 0, c->size);
    return true;
  });
  return const_cast<unsigned char*>(end);
}

// Finds the key that serves a search on these columns best. Kind 1 is a unique key of exactly
// these columns, 2 the same with duplicates, 3 a longer key that begins with them, 4 a key that
// shares just its leading parts, 5 none.
int key_for_cols(const dd_table* table, dd_column* const* columns, int* kind, int* count, struct key_desc** key) {
  *kind = 5;
  *count = 0;
  *key = nullptr;
  int n = 0;
  while (columns && columns[n]) ++n;
  if (n == 0) return -1;
  int best_match = 0;
  for (int k = 1; k <= table->nkeys; ++k) {
    struct key_desc* kd = key_desc(table, k);
    if (!kd || !kd->parts) continue;
    int nparts = 0;
    while (kd->parts[nparts]) ++nparts;
    // Columns are compared by address, so both lists have to come from the same loaded dictionary,
    // and the order of the columns counts.
    int match = 0;
    while (match < n && match < nparts && kd->parts[match] == columns[match]) ++match;
    if (match == 0) continue;
    int this_kind;
    if (match == n && nparts == n) {
      this_kind = kd->duplicates ? 2 : 1;
    } else if (match == n) {
      this_kind = 3;
    } else {
      this_kind = 4;
    }
    // The lower kind wins, then the longer match. For columns a, b a key (a) matches 1 part and is
    // kind 4; a key (a, b, c) matches 2 and is kind 3, so it replaces the first with a count of 2.
    if (this_kind < *kind || (this_kind == *kind && match > best_match)) {
      *kind = this_kind;
      *count = match;
      *key = kd;
      best_match = match;
    }
  }
  return 0;
}

// Tells beforehand whether a delete or update would have to search a referencing table without a
// fitting key: 1 yes, 0 no, -1 for another action or an unknown table.
int kdb_reference_duration(const char* table, int action) {
  if (action != DB_DELETE && action != DB_UPDATE) return -1;
  dd_table* t = table != nullptr ? ddtable(table) : nullptr;
  if (t == nullptr) return -1;
  int n = 0;
  dd_ref_from** slots = ddto_ref_list(t->name, &n);
  for (int i = 0; i < n && i < t->nto; ++i) {
    const dd_ref_from* ref = slots ? slots[i] : nullptr;
    if (ref == nullptr) {
      // The referencing table is loaded on demand; one whose dictionary is
      // missing cannot make the action slow and is passed over.
      if (ddtable(table_part(t->to_refs[i].name).c_str()) == nullptr) {
        kdb_errno = 0;
        continue;
      }
      ref = ddfrom_ref(&t->to_refs[i]);
    }
    if (ref == nullptr || ref->column == nullptr || ref->table == nullptr) continue;
    const int rule = action == DB_DELETE ? ref_delete_rule(ref->mode) : ref_update_rule(ref->mode);
    // Rules 2 to 4 cascade, empty or refuse and so search the referencing table. The counter rule
    // works on the referenced row and costs no search.
    if (rule < 2 || rule > 4) continue;
    dd_column* const columns[2] = {ref->column, nullptr};
    int kind = 5, count = 0;
    struct key_desc* key = nullptr;
    if (key_for_cols(ref->table, columns, &kind, &count, &key) != 0) continue;
    // A combined referencing column may be covered by a key over its parts.
    if (kind == 5 && ref->column->children != nullptr && ref->column->children[0] != nullptr)
      key_for_cols(ref->table, ref->column->children, &kind, &count, &key);
    // One reference without a usable key is enough to make the whole action slow.
    if (kind == 5) return 1;
  }
  return 0;
}

// ---- Statements on the referencing side ---------------------------------------------------

std::string refer_statement_text(const dd_table* referencing, dd_column* const* columns, int kind) {
  std::string s;
  if (kind == 1) {
    dd_column** parts = search_key_parts(referencing, 1);
    s = "SELECT ";
    s += parts && parts[0] ? parts[0]->name : referencing->name;
  } else {
    // A cascade changes or deletes the rows it finds, so they are read whole and locked for it; a
    // check just asks whether one exists.
    s = "SELECT FOR UPDATE ";
    s += referencing->name;
    s += ".*";
  }
  s += " FROM ";
  s += referencing->name;
  s += " ";
  s += " WHERE ";
  int n = 0;
  for (; columns && columns[n]; ++n) {
    s += n == 0 ? "{ " : " ,";
    s += columns[n]->name;
  }
  s += " }";
  s += " = {";
  for (int i = 1; i <= n; ++i) {
    char p[16];
    std::snprintf(p, sizeof p, i == 1 ? " :%d" : " ,:%d", i);
    s += p;
  }
  s += " }";
  if (kind == 1) s += " AS SET WITH 1 ROWS ";
  return s;
}

namespace {
KdbReferRunner refer_runner = nullptr;
}

// Hands back the runner that was set before, so that a caller can restore it.
KdbReferRunner kdb_set_refer_runner(KdbReferRunner runner) {
  KdbReferRunner old = refer_runner;
  refer_runner = runner;
  return old;
}

int refer_func(const KdbReferCall& call) {
  if (!refer_runner) {
    log_mesg(kSource, __LINE__, "refer_func", 0, "No SQL statement interface for the references of %s",
             call.reference->from_name);
    kdb_errno = KDB_E_ILLEGAL_STATE;
    return -1;
  }
  // Tested before the count goes up, so at most KDB_REF_MAX_DEPTH cascades are nested at one time.
  if (cascade_depth >= KDB_REF_MAX_DEPTH) {
    log_mesg(kSource, __LINE__, "refer_func", 0, "Cascade through %s nests deeper than %d references",
             call.referencing->name, KDB_REF_MAX_DEPTH);
    kdb_errno = KDB_E_ILLEGAL_STATE;
    return -1;
  }
  ++cascade_depth;
  // The runner may delete or update rows whose own hooks come back here. Its result is passed on
  // unchanged: negative for a failure, and for a cascade the number that kdb_reference_after adds
  // up.
  const int rc = refer_runner(call);
  --cascade_depth;
  return rc;
}

// ---- The hooks -----------------------------------------------------------------------------

namespace {

// The cursor's reference state with its entries built: 1, or 0 when
// references are not handled here (off, or another action), -1 on failure.
int hook_state(kdb_int_cursor* c, int action, KdbRefState** out) {
  // The range test relies on insert, delete and update having neighbouring values, with insert the
  // lowest and update the highest.
  if (action < KDB_REF_INSERT || action > KDB_REF_UPDATE || kdb_state().refs_off) return 0;
  KdbRefState* st = state_of(c);
  if (!st) return ref_error(c, KDB_E_MEMORY, "Not enough memory for references");
  // Tested before the lists are built, so a reference cursor does not load the dictionaries around
  // its table.
  if (st->off) return 0;
  if (build_from(c, st) != 0 || build_to(c, st) != 0) return -1;
  *out = st;
  return 1;
}

}  // namespace

// Runs before the row action and can still refuse it: first the new row's references must exist,
// then no referencing row with rule 4 may stand in the way. Nothing is counted or cascaded yet.
int kdb_reference_before(kdb_int_cursor* c, const unsigned char* previous, const unsigned char* row, int action,
                         int32_t flags) {
  KdbRefState* st = nullptr;
  if (const int rc = hook_state(c, action, &st); rc <= 0) return rc;
  if (action != KDB_REF_DELETE && !(flags & KDB_DRIVER_REFCOUNTS)) {
    for (const KdbRefFrom& f : st->from) {
      if (skipped(f.ref, flags) || working(st, f.ref)) continue;
      // An unchanged value was checked when it was stored.
      if (action == KDB_REF_UPDATE && !column_changed(f.ref->column, previous, row)) continue;
      if (ref_check_code(f.ref->mode) == 2) {
        dd_column* parts[2] = {f.ref->column, nullptr};
        const int filled = dbc_chk_key_filled(parts, row + f.ref->column->offset);
        if (filled < 0) return -1;
        // With check code 2 an empty value means "no reference" and is allowed; a combined column
        // counts as empty if one of its parts is.
        if (filled == 0) continue;
      }
      // Taking the counter and direction bits out makes row action 64 a mere check of existence.
      if (referenced_row_action(c, f, row, flags & ~(kDeleteCounter | kUpdateCounter | kAdd | kSubtract), false) !=
          0)
        return -1;
    }
  }
  if (action == KDB_REF_INSERT) return 0;
  return ref_to_before(c, st, previous, row, action, flags);
}

// Runs after the row action: first moves the counters in the referenced rows, then cascades or
// empties the referencing rows. The old row is expected in previous, for a delete too.
int kdb_reference_after(kdb_int_cursor* c, const unsigned char* previous, const unsigned char* row, int action,
                        int32_t flags) {
  KdbRefState* st = nullptr;
  if (const int rc = hook_state(c, action, &st); rc <= 0) return rc;
  // The incoming counter bits are dropped because each reference adds those of its own rules
  // below.
  const int32_t base = flags & ~(kDeleteCounter | kUpdateCounter | kAdd | kSubtract | KDB_REF_DRIVER_CASCADES);
  if (!(flags & KDB_DRIVER_REFCOUNTS)) {
    for (const KdbRefFrom& f : st->from) {
      const int32_t counters = counter_flags(f.ref);
      if (!counters || skipped(f.ref, flags) || working(st, f.ref)) continue;
      // With check code 2 an empty value refers to no row: it is neither
      // checked before the action nor counted after it, on either side of
      // an update.
      dd_column* parts[2] = {const_cast<dd_column*>(f.ref->column), nullptr};
      auto counted = [&](const unsigned char* r) {
        if (ref_check_code(f.ref->mode) != 2) return 1;
        return dbc_chk_key_filled(parts, r + f.ref->column->offset);
      };
      const int added = action == KDB_REF_DELETE ? 0 : counted(row);
      const int removed = action == KDB_REF_INSERT ? 0 : counted(previous);
      if (added < 0 || removed < 0) return -1;
      if (action == KDB_REF_UPDATE && !column_changed(f.ref->column, previous, row)) continue;
      // A change from A to B takes 1 from the counters of A and adds 1 to those of B. A missing A
      // is tolerated, a missing B is an error. Insert does the second step alone, delete the
      // first.
      if (removed && referenced_row_action(c, f, previous, base | counters | kSubtract, true) != 0) return -1;
      if (added && referenced_row_action(c, f, row, base | counters | kAdd, false) != 0) return -1;
    }
  }
  if (action == KDB_REF_INSERT || (flags & KDB_REF_DRIVER_CASCADES)) return 0;
  if (action == KDB_REF_UPDATE) {
    struct key_desc* key = key_desc(c->table, 1);
    if (key && kdb_compare_key_in_row(previous, row, key) == 0) return 0;
  }
  int nullified_counted = 0;
  for (const KdbRefTo& e : st->to) {
    if (e.ignored || held_back(e.ref, flags) || working(st, e.ref)) continue;
    const int rule = action == KDB_REF_DELETE ? ref_delete_rule(e.ref->mode) : ref_update_rule(e.ref->mode);
    // Rule 2 passes the delete or the new key on to the referencing rows, rule 3 empties their
    // reference. Rule 4 was dealt with before the action, and rule 1 lives in the counters.
    if (rule != 2 && rule != 3) continue;
    const unsigned char* old_row = previous;
    std::vector<unsigned char> empty;
    const unsigned char* new_row = nullptr;
    int kind = 3;
    if (rule == 2) {
      kind = action == KDB_REF_DELETE ? 2 : 3;
      new_row = action == KDB_REF_DELETE ? nullptr : row;
    } else {
      // The new row for rule 3 is the old one with the parts of key 1 emptied, so that emptying
      // runs as an ordinary update (kind 3) to an empty key, for a delete as well as an update.
      empty.assign(old_row, old_row + c->table->int_len);
      struct key_desc* key = key_desc(c->table, 1);
      if (key)
        for (dd_column* const* p = key->parts; *p; ++p) {
          dd_column* one[2] = {*p, nullptr};
          nullify_key(one, empty.data() + (*p)->offset);
        }
      new_row = empty.data();
    }
    const int rc = refer_side(c, e, kind, old_row, new_row, base);
    if (rc < 0)
      return ref_error(c, kdb_errno ? kdb_errno : KDB_E_REFERENCE, "%s->%s", e.ref->from_name, e.ref->to_name);
    // Rows emptied by an update no longer refer to this row, but its delete counter still includes
    // them. Their number is collected here and taken off once after the loop.
    if (rule == 3 && action == KDB_REF_UPDATE && ref_delete_rule(e.ref->mode) == 1) nullified_counted += rc;
  }
  if (nullified_counted > 0 && c->table->refcntd) {
    if (trace_refs())
      std::fprintf(stderr, "Update refcnt '%s' because of %d nullify's\n", c->table->name, nullified_counted);
    unsigned char* own = c->shared->row;
    const dd_column* d = c->table->refcntd;
    int32_t v = 0;
    // The counter is stored with its high byte first: bytes 0, 0, 1, 2 give 258. A counter of 5
    // with 2 emptied rows is written back as 3.
    for (int i = 0; i < 4; ++i) v = static_cast<int32_t>((static_cast<uint32_t>(v) << 8) | own[d->offset + i]);
    kdb_put_counter(own + d->offset, v - nullified_counted);
    // The row is updated a second time through the normal path; with references on, that update
    // would enter these hooks again.
    st->off = true;
    const int rc = kdb_exec_row_internal(c, DB_UPDATE_BUFFERED, base);
    st->off = false;
    if (rc != 0) return ref_error(c, KDB_E_REFERENCE_COUNTER, "%s (error %d)", c->table->name, kdb_errno);
  }
  return 0;
}

// ---- Table operations ----------------------------------------------------------------------

namespace {

// Deletes the rows one by one through the hooks: first locked row, then
// delete and next locked row until the end; drop_table, and clear_table
// with bit 1, commit after every 51 deletions and at the end (abort on
// failure). 1 for a clear, done; 0 for a drop, which the drivers then
// carry out; -1.
int clear_row_by_row(kdb_int_cursor* c, int action, int32_t flags) {
  // Action 6 is the drop. A clear without bit 1 leaves the commit to the caller's transaction, so
  // nothing is committed or aborted here.
  const bool commits = action == 6 || (flags & 1);
  const int trans_id = c->shared->trans->id;
  int deleted = 0;
  int rc = kdb_exec_row_internal(c, DB_FIRST_LOCKED, 0);
  while (rc == 0) {
    rc = kdb_exec_row_internal(c, DB_DELETE_BUFFERED, 0);
    // Committing in portions keeps the number of locked rows small. After a failure, the portions
    // already committed stay deleted.
    if (rc == 0 && commits && ++deleted % 51 == 0) rc = kdb_exec_db(TRANS_COMMIT, trans_id);
    if (rc == 0) rc = kdb_exec_row_internal(c, DB_NEXT_LOCKED, 0);
  }
  // The loop ends by a failing read, and running out of rows is its normal end; an empty table
  // comes here straight from the first read.
  if (kdb_errno == KDB_E_END_OF_FILE || kdb_errno == KDB_E_NOT_FOUND) {
    kdb_errno = 0;
    rc = commits ? kdb_exec_db(TRANS_COMMIT, trans_id) : 0;
  }
  // Emptied, a table to drop still goes to its drivers to be dropped.
  if (rc == 0) return action == 6 ? 0 : 1;
  // Saved because the log line and the abort may set kdb_errno themselves.
  const int error = kdb_errno;
  log_mesg(kSource, __LINE__, "clear failed", 0,
           "Clearance of table for clear table failed because of problem during reference counter update "
           "(table: %s%03d)",
           c->table->name, c->shared->physical);
  if (commits) kdb_exec_db(TRANS_ABORT, trans_id);
  kdb_errno = error;
  return -1;
}

}  // namespace

// Decides how a table is cleared or dropped. 0 lets the drivers go on as usual, 1 means the work
// is done or recorded here, -1 is a failure.
int reference_for_table_oper(_kdb_session*, kdb_int_cursor* c, int action, int32_t* flags) {
  if ((*flags & kTableOperDone) || kdb_state().refs_off) return 0;
  KdbRefState* st = state_of(c);
  if (!st) return ref_error(c, KDB_E_MEMORY, "Not enough memory for references");
  if (st->off) return 0;
  if (build_from(c, st) != 0 || build_to(c, st) != 0) return -1;
  // Clearing a table as a whole is possible when no row of it is counted elsewhere and no
  // referencing table reacts to a delete. One counter rule or one active delete rule of 1 to 4 is
  // enough to need more.
  bool work = false;
  for (const KdbRefFrom& f : st->from) work = work || counter_flags(f.ref) != 0;
  for (const KdbRefTo& e : st->to) {
    const int rule = ref_delete_rule(e.ref->mode);
    work = work || (!e.ignored && rule >= 1 && rule <= 4);
  }
  if (!work) return 0;
  // The driver counts, checks and cascades: one record deletes the table.
  kdb_table_entry* entry = c->entry;
  // The driver must both keep the counters and check deletes, and then also be able to cascade; if
  // one of these is lacking, the client deletes row by row.
  bool driver = entry && (entry->row_flags & KDB_ENTRY_REFCNT_DRIVER) && (entry->row_flags & KDB_ENTRY_REFCHK_DEL);
  if (driver) {
    const int cascades = kdb_driver_cascades(c, true);
    if (cascades < 0) return -1;
    driver = cascades != KDB_CASCADE_CLIENT;
  }
  if (!driver) return clear_row_by_row(c, action, *flags);
  *flags |= kDriverTableOper;
  const bool now = action == 6 || (*flags & 1);
  // Record 10 stands for the drop and 9 for the clear. The added driver bits stay in the caller's
  // flags after the return.
  if (kdb_store_table_record(c, action == 6 ? 10 : 9, *flags, now) != 0) return -1;
  return 1;
}
