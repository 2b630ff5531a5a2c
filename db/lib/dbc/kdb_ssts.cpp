// Positioned and key-range reads as single-table selects. A set of internal
// cursors keeps eight select slots, one per read direction; a run of next
// (or previous) reads fetches from the open select while its current set
// of rows lasts, and starts a new select from the current key after that.
// A run that uses up set after set doubles its set each time, up to
// kMaxRunRows rows, and asks for a grown set in one Fetch packet; the first
// set of a run, and keyed and single reads, have the rows per set. A grown
// set's text takes its size as a parameter (AS SET WITH :n ROWS), so that
// one parsed statement serves every size the run grows through.
//
//   reads                      slot                  operator  order
//   first, ge                  5                     >=        ASC
//   last, le                   3                     <=        DESC
//   next                       6 (duplicates) or 2   >         ASC
//   gt                         2                     >         ASC
//   prev                       7 (duplicates) or 4   <         DESC
//   lt                         4                     <         DESC
//   eq                         1                     =         ASC with duplicates
//   curr                       0                     =         as eq
#include <cfloat>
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

namespace {

constexpr const char* kSource = "kdb_ssts";

enum : int { kParsed = 1, kBound = 2, kExecuted = 4, kFetched = 8, kBroken = 0x10, kClosed = 0x20 };
enum : int { kEqual = 1, kForward = 2, kBackward = 4, kCurrent = 9, kNext = 10, kPrevious = 12, kContinued = 0x20 };

struct Slot {
  int error = 0;
  int mode = 0;
  int flags = 0;
  void* statement = nullptr;
  int index = 0;
  int rows_left = 0;
  int set = 0;  // rows of the current set (AS SET WITH)
  bool sized = false;  // the text takes the set's size as its last parameter
};

// The largest set of a run of next or previous reads: the rows a grown set
// keeps in the client's and the driver's buffers at once.
constexpr int kMaxRunRows = 1000;

struct Selects {
  Slot slots[8];
  int lock_kind = 0;
  int slot = -1;
  int mode = 0;
  std::vector<unsigned char> key;      // current key of the index in use
  std::vector<unsigned char> primary;  // current primary key (index with duplicates)
  int key_size = -1;                   // the table's longest key, once known
};

int rows_per_set = -1;

int fail(int code) {
  kdb_errno = code;
  return -1;
}

Selects* selects_of(kdb_int_cursor* c) {
  if (!c->shared->selects) c->shared->selects = new (std::nothrow) Selects{};
  return static_cast<Selects*>(c->shared->selects);
}

// Rows per set: the value given to ssts_set_rows, else the resource
// ssts_set_rows; not above 0 means 3.
int set_rows() {
  if (rows_per_set > 0) return rows_per_set;
  const int32_t resource = dbc_resource_int("ssts_set_rows");
  return resource > 0 ? resource : 3;
}

// Read kinds by code.
struct Read {
  int slot;  // -1: not a positioned read
  const char* op;
  const char* order;  // null: none
  int mode;
  int key;  // 0 the row's values, 2 current key, 3 lowest, 4 highest
};

// Every lock mode of a read family reads the same way.
Read read_of(int code, bool duplicates) {
  switch (kdb_row_family(code)) {
    case DB_FIRST: return {5, ">=", "ASC", kForward, 3};
    case DB_GE: return {5, ">=", "ASC", kForward, 0};
    case DB_LAST: return {3, "<=", "DESC", kBackward, 4};
    case DB_LE: return {3, "<=", "DESC", kBackward, 0};
    case DB_NEXT: return {duplicates ? 6 : 2, ">", "ASC", kNext, 2};
    case DB_GT: return {2, ">", "ASC", kForward, 0};
    case DB_PREV: return {duplicates ? 7 : 4, "<", "DESC", kPrevious, 2};
    case DB_LT: return {4, "<", "DESC", kBackward, 0};
    case DB_EQ: return {1, "=", duplicates ? "ASC" : nullptr, kEqual, 0};
    case DB_CURR: return {0, "=", duplicates ? "ASC" : nullptr, kCurrent, 2};
    default: return {-1, nullptr, nullptr, 0, 0};
  }
}

bool forward(int mode) { return (mode & ~kContinued) == kForward || (mode & ~kContinued) == kNext; }
bool backward(int mode) { return (mode & ~kContinued) == kBackward || (mode & ~kContinued) == kPrevious; }

int count_parts(dd_column* const* parts) {
  int n = 0;
  while (parts && parts[n]) ++n;
  return n;
}

void variables(std::string& s, int first, int n) {
  for (int i = 0; i < n; ++i) {
    char v[16];
    std::snprintf(v, sizeof v, ":%d, ", first + i);
    s += v;
  }
  if (n > 0) s.resize(s.size() - 2);
}

void order_items(std::string& s, dd_column* const* parts, const char* order) {
  for (int i = 0; parts && parts[i]; ++i) s += std::string(" ") + parts[i]->name + " " + order + ", ";
  if (parts && parts[0]) s.resize(s.size() - 2);
}

// The text of a read; set 0: the set's size is the parameter after the
// keys' variables.
std::string text_of(const dd_table* t, int index, bool duplicates, int code, const Read& r, int set) {
  struct key_desc* key = key_desc(t, index);
  struct key_desc* primary = key_desc(t, 1);
  if (!key || !primary) return "";
  const int n = count_parts(key->parts), np = count_parts(primary->parts);
  char buf[256];
  std::string s;
  std::snprintf(buf, sizeof buf, "SELECT %s.* FROM %s ", t->name, t->name);
  s += buf;
  const bool next_prev = r.mode == kNext || r.mode == kPrevious;
  if (duplicates && next_prev) {
    // After the current row on an index with duplicates: the rows of a
    // later index value, or of the same value after the current primary
    // key. Written as a bounded range (from the current index value on)
    // and the choice within it, so that the DBMS reads the index from the
    // current value instead of from its start with a filter.
    const char* weak = r.mode == kNext ? ">=" : "<=";
    std::snprintf(buf, sizeof buf, "WHERE %s._index%d %s { ", t->name, index, weak);
    s += buf;
    variables(s, 1, n);
    std::snprintf(buf, sizeof buf, " } AND ( %s._index%d %s { ", t->name, index, r.op);
    s += buf;
    variables(s, 1, n);
    std::snprintf(buf, sizeof buf, " } OR %s._index1 %s { ", t->name, r.op);
    s += buf;
    variables(s, n + 1, np);
    s += " } ) ";
  } else {
    std::snprintf(buf, sizeof buf, "WHERE %s._index%d %s { ", t->name, index, r.op);
    s += buf;
    variables(s, 1, n);
    s += " } ";
  }
  if (duplicates && kdb_row_family(code) == DB_CURR) {
    std::snprintf(buf, sizeof buf, "AND %s._index1 %c { ", t->name, '=');
    s += buf;
    variables(s, n + 1, np);
    s += " } ";
  }
  if (r.order) {
    s += "ORDER BY ";
    order_items(s, key->parts, r.order);
    if (duplicates) {
      s += ", ";
      order_items(s, primary->parts, r.order);
    }
  }
  if (set > 0) {
    std::snprintf(buf, sizeof buf, " AS SET WITH %d ROWS", set);
  } else {
    const bool primary_too = duplicates && (next_prev || kdb_row_family(code) == DB_CURR);
    std::snprintf(buf, sizeof buf, " AS SET WITH :%d ROWS", n + (primary_too ? np : 0) + 1);
  }
  s += buf;
  return s;
}

// Lowest (kind 3) or highest (kind 4) values into the key columns.
void extreme(dd_column* const* parts, unsigned char* row, bool highest) {
  for (; parts && *parts; ++parts) {
    const dd_column* c = *parts;
    unsigned char* p = row + c->offset;
    switch (c->type) {
      case DD_TYPE_C: extreme(c->children, row, highest); break;
      case DD_TYPE_S: case DD_TYPE_M: std::memset(p, highest ? 0xff : 0x00, c->size); break;
      case DD_TYPE_B: case DD_TYPE_E: std::memset(p, highest ? 0xff : 0x00, c->size); break;
      case DD_TYPE_F: {
        const float v = highest ? FLT_MAX : -FLT_MAX;
        for (int i = 0; i < c->size / 4; ++i) std::memcpy(p + 4 * i, &v, 4);
        break;
      }
      case DD_TYPE_D: {
        const double v = highest ? DBL_MAX : -DBL_MAX;
        for (int i = 0; i < c->size / 8; ++i) std::memcpy(p + 8 * i, &v, 8);
        break;
      }
      default: {
        // Big-endian signed integers of 2 or 4 bytes.
        const int width = c->type == DD_TYPE_I ? 2 : 4;
        for (int e = 0; e + width <= c->size; e += width) {
          p[e] = highest ? 0x7f : 0x80;
          std::memset(p + e + 1, highest ? 0xff : 0x00, static_cast<size_t>(width - 1));
        }
      }
    }
  }
}

int bind_parts(const KdbSqlOps* ops, void* h, dd_column* const* parts, const unsigned char* row, int* number) {
  for (; parts && *parts; ++parts) {
    const dd_column* c = *parts;
    const unsigned char* p = row + c->offset;
    int rc;
    switch (c->type) {
      case DD_TYPE_C:
        log_mesg(kSource, __LINE__, "Illegal type", 0, "Unimplemented type %d in ssts_bind", c->type);
        return fail(KDB_E_ILLEGAL_STATE);
      case DD_TYPE_S: case DD_TYPE_M:
        rc = ops->bind(h, (*number)++, 6, 0, 0, reinterpret_cast<const char*>(p), c->size);
        break;
      case DD_TYPE_B: case DD_TYPE_E: rc = ops->bind(h, (*number)++, 3, p[0], 0, nullptr, 0); break;
      case DD_TYPE_I: rc = ops->bind(h, (*number)++, 3, static_cast<int16_t>((p[0] << 8) | p[1]), 0, nullptr, 0); break;
      case DD_TYPE_F: {
        float f;
        std::memcpy(&f, p, 4);
        rc = ops->bind(h, (*number)++, 5, 0, f, nullptr, 0);
        break;
      }
      case DD_TYPE_D: {
        double d;
        std::memcpy(&d, p, 8);
        rc = ops->bind(h, (*number)++, 5, 0, d, nullptr, 0);
        break;
      }
      default: {
        const auto v = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
        rc = ops->bind(h, (*number)++, 3, v, 0, nullptr, 0);
      }
    }
    if (rc != 0) return -1;
  }
  return 0;
}

void restart(const KdbSqlOps* ops, Slot& s, int index) {
  if ((s.flags & kExecuted) && s.statement) ops->brk(s.statement);
  s.flags &= ~(kExecuted | kFetched | kBound);
  s.flags |= kBroken;
  s.error = 0;
  if (s.index != index) {
    if ((s.flags & kParsed) && s.statement) ops->close(s.statement);
    s.statement = nullptr;
    s.flags = 0;
    s.index = index;
  }
}

// Stores the current keys from the row (kind 1) or puts them back (kind 2);
// `key` is the key of the cursor's index (null: its look-up failed).
int current_keys(kdb_int_cursor* c, Selects* st, unsigned char* row, int kind, struct key_desc* key) {
  struct key_desc* primary = key && key->number == 1 ? key : key_desc(c->table, 1);
  if (!key || !primary) {
    log_mesg(kSource, __LINE__, "Key desc", 0, "Get key desription failed");
    return fail(KDB_E_ILLEGAL_STATE);
  }
  const bool duplicates = key->duplicates;
  if (kind == 1) {
    // the longest key of the table, found once: every row of a set saves it
    if (st->key_size < 0) st->key_size = kdb_max_key_size_of_table(c->table);
    st->key.assign(static_cast<size_t>(st->key_size) + 1, 0);
    kdb_extract_key(st->key.data(), row, key);
    st->primary.clear();
    if (duplicates) {
      st->primary.assign(st->key.size(), 0);
      kdb_extract_key(st->primary.data(), row, primary);
    }
    return 0;
  }
  if (st->key.empty()) return fail(KDB_E_NO_CURRENT);
  kdb_fill_key(row, st->key.data(), key);
  if (duplicates && !st->primary.empty()) kdb_fill_key(row, st->primary.data(), primary);
  return 0;
}

int fetch(kdb_int_cursor* c, const KdbSqlOps* ops, Slot& s, bool locked) {
  if (s.error) return fail(s.error);
  for (;;) {
    if (ops->fetch(s.statement) != 0) {
      s.error = kdb_errno == KDB_E_END_OF_FILE ? KDB_E_NOT_FOUND : kdb_errno;
      return fail(s.error);
    }
    s.flags |= kFetched;
    if (s.rows_left > 0) --s.rows_left;
    if (!locked || (c->entry && (c->entry->row_flags & KDB_ENTRY_LOCKED))) return 0;
    std::vector<unsigned char> copy(c->shared->row, c->shared->row + c->table->int_len + 2);
    if (place_physic_lock(c, copy.data()) == 0) {
      std::memcpy(c->shared->row, copy.data(), static_cast<size_t>(c->table->real_len));
      return 0;
    }
    if (kdb_errno == KDB_E_NOT_FOUND) continue;  // gone since the select saw it
    const int e = kdb_errno;
    ops->brk(s.statement);
    s.flags &= ~kExecuted;
    return fail(e);
  }
}

int ssts_read(kdb_int_cursor* c, const KdbSqlOps* ops, unsigned char* row, int code) {
  Selects* st = selects_of(c);
  if (!st) return fail(KDB_E_MEMORY);
  const int index = c->shared->index;
  struct key_desc* key = key_desc(c->table, index);
  if (!key) {
    log_mesg(kSource, __LINE__, "Key desc", 0, "Get key desription failed");
    return fail(KDB_E_ILLEGAL_STATE);
  }
  const bool duplicates = key->duplicates;
  const Read r = read_of(code, duplicates);
  if (r.slot < 0) {
    log_mesg(kSource, __LINE__, "Illegal q_type", 0, "Error : q_type %o\n", code);
    return fail(KDB_E_ILLEGAL_STATE);
  }
  const int32_t action = type_commu_row_action(code);
  const bool locked = (action & KDB_ROW_LOCKS) != 0;
  const bool delayed = kdb_row_mode(code) == KDB_MODE_DELAYED;
  st->lock_kind = locked ? 4 : delayed ? 2 : 1;
  const bool next_prev = r.mode == kNext || r.mode == kPrevious;
  int grown = 0;  // the rows of a grown set, 0 none
  // Next and previous go on with the open select while its set lasts; a
  // set used up by the run makes the next one twice as large.
  if (next_prev && st->slot >= 0) {
    Slot& open = st->slots[st->slot];
    const bool same_way = r.mode == kNext ? forward(st->mode) : backward(st->mode);
    if (same_way && open.index == index && (open.flags & kExecuted) && open.error != KDB_E_LOCKED) {
      if (open.rows_left > 0) {
        if (fetch(c, ops, open, locked) != 0) return -1;
        st->mode = r.mode | kContinued;
        goto found;
      }
      if (open.error == 0) grown = open.set >= kMaxRunRows / 2 ? kMaxRunRows : 2 * open.set;
    }
  }
  {
    const int base = set_rows();
    const int set = grown > base && base < kMaxRunRows ? grown : base;
    const bool sized = set > base;  // a grown set: its size is bound
    Slot& s = st->slots[r.slot];
    restart(ops, s, index);
    if (r.key == 3 || r.key == 4) extreme(key->parts, row, r.key == 4);
    if (r.key == 2 && current_keys(c, st, row, 2, key) != 0) return -1;
    if ((s.flags & kParsed) && (s.sized != sized || (!sized && s.set != set))) {
      // the set's size is part of the text, or a parameter of it
      if (s.statement) ops->close(s.statement);
      s.statement = nullptr;
      s.flags = 0;
    }
    if (!(s.flags & kParsed)) {
      const std::string text = text_of(c->table, index, duplicates, code, r, sized ? 0 : set);
      s.statement = ops->parse(text.c_str(), c->shared->trans->id, c);
      if (!s.statement) return -1;
      s.flags |= kParsed;
      s.sized = sized;
    }
    s.set = set;
    int number = 1;
    if (bind_parts(ops, s.statement, key->parts, row, &number) != 0) return -1;
    if (duplicates && (next_prev || r.mode == kCurrent)) {
      struct key_desc* primary = key_desc(c->table, 1);
      if (!primary || bind_parts(ops, s.statement, primary->parts, row, &number) != 0) return -1;
    }
    if (sized && ops->bind(s.statement, number, 3, set, 0, nullptr, 0) != 0) return -1;
    s.flags |= kBound;
    // A grown set comes in one Fetch packet; any other asks the client's
    // rows a packet (rds_full).
    if (next_prev && ops->buffer) ops->buffer(s.statement, set > base ? set : 0);
    if (ops->exec(s.statement, c->shared->logical) != 0) {
      s.error = kdb_errno == KDB_E_END_OF_FILE ? KDB_E_NOT_FOUND : kdb_errno;
      return fail(s.error);
    }
    s.flags |= kExecuted;
    s.flags &= ~kBroken;
    s.rows_left = set;
    st->slot = r.slot;
    st->mode = r.mode;
    if (fetch(c, ops, s, locked) != 0) return -1;
  }
found:
  if (row != c->shared->row) std::memcpy(row, c->shared->row, static_cast<size_t>(c->table->real_len));
  if (locked || delayed) {
    const int32_t id = put_dlock_row(c, row);
    if (id < 0) {
      std::fprintf(stderr, "put dlock failed (id %d)\n", id);
      return -1;
    }
    put_dlock_in_row(c->table, row, id);
    c->shared->dlock_id = id;
  } else {
    put_dlock_in_row(c->table, row, 0);
  }
  return current_keys(c, st, row, 1, key);
}

}  // namespace

int ssts_set_rows(int rows) {
  const int old = rows_per_set;
  rows_per_set = rows;
  return old;
}

int ssts_call(int kind, unsigned char* row, int code, kdb_int_cursor* c) {
  const KdbSqlOps* ops = kdb_sql_ops();
  if (kind == 2) {
    if (c->shared->selects) {
      break_all_sql_handle(c);
      if (row && kdb_row_family(code) == DB_UPDATE)
        current_keys(c, selects_of(c), row, 1, key_desc(c->table, c->shared->index));
    }
    return 0;
  }
  if (!ops) {
    fail(KDB_E_ILLEGAL_STATE);
    return 1;
  }
  if (ssts_read(c, ops, row, code) == 0) return 0;
  const int family = kdb_row_family(code);
  const bool positional = family == DB_FIRST || family == DB_LAST || family == DB_NEXT || family == DB_PREV;
  const bool current = family == DB_CURR;
  if (kdb_errno == KDB_E_NOT_FOUND && positional) kdb_errno = KDB_E_END_OF_FILE;
  if ((kdb_errno == KDB_E_NOT_FOUND || kdb_errno == KDB_E_END_OF_FILE) && current) kdb_errno = KDB_E_NO_CURRENT;
  return 1;
}

void break_all_sql_handle(kdb_int_cursor* c) {
  auto* st = static_cast<Selects*>(c->shared->selects);
  const KdbSqlOps* ops = kdb_sql_ops();
  if (!st || !ops) return;
  for (Slot& s : st->slots) {
    if ((s.flags & kExecuted) && s.statement) ops->brk(s.statement);
    s.flags &= ~(kExecuted | kFetched);
    s.flags |= (s.flags & kParsed) ? kBroken : 0;
    s.rows_left = 0;
    s.error = 0;
  }
}

void close_all_sql_handle(kdb_int_cursor* c) {
  auto* st = static_cast<Selects*>(c->shared->selects);
  const KdbSqlOps* ops = kdb_sql_ops();
  if (!st) return;
  for (Slot& s : st->slots) {
    if ((s.flags & kParsed) && s.statement && ops) ops->close(s.statement);
    s = Slot{};
  }
  st->slot = -1;
  st->mode = 0;
}

void kdb_free_selects(kdb_int_cursor* c) {
  close_all_sql_handle(c);
  delete static_cast<Selects*>(c->shared->selects);
  c->shared->selects = nullptr;
}

std::string ssts_statement_text(kdb_int_cursor* c, int code) {
  struct key_desc* key = key_desc(c->table, c->shared->index);
  if (!key) return "";
  const Read r = read_of(code, key->duplicates);
  if (r.slot < 0) return "";
  return text_of(c->table, c->shared->index, key->duplicates, code, r, set_rows());
}
