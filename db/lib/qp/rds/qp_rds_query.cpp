// The query processor's kinds of row data store on the shared store: opens,
// value operands, appends, index inserts, sorted, unique and grouped puts
// with upd_group, column comparison, row reads and the byte space.
#include "db/lib/qp/rds/qp_rds_query.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "db/lib/qp/rds/qp_rds_int.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_number.h"

namespace {
// Adds sorted, unique and grouped stores, and a plain byte space, on top of the paged storage. A
// sorted store writes rows in the order of arrival and keeps their order in an index of row
// numbers; replacing an entry rewrites its row in place. Sorted puts only append index entries and
// count them as pending, and settle merges them in before the index is searched, addressed by
// position or inserted into. Group puts search for the row's group and fold the row into it
// through upd_group. Messages go to the report set by rds_set_report, which the whole process
// shares.
RdsReport g_report;
}  // namespace

void rds_set_report(const RdsReport& report) { g_report = report; }

namespace qprds {

// Without a trace function nothing is formatted. Longer text is cut to fit the buffer.
void q_trace(const char* format, ...) {
  if (!g_report.trace) return;
  char text[10240];  // a trace line's limit
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_report.trace(text);
}

// Unlike a trace, an error is still shown when no report is set: it then goes to stderr with a
// newline added.
void q_error(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (g_report.error)
    g_report.error(text);
  else
    fprintf(stderr, "%s\n", text);
}

// The word is read through its pointer at each call, so a change of the trace bits takes effect at
// once.
bool q_traced(int32_t bit) { return g_report.trace_word && (*g_report.trace_word & bit); }

}  // namespace qprds

namespace {

// Takes column numbers from 1, negative for descending. Zero is refused, as it ends a key list.
bool column_ok(const rds* store, int column) {
  int n = column < 0 ? -column : column;
  if (n < 1 || n > store->ncolumns) {
    qprds::q_trace("RdsId out of range: %d (nr_cols %d)\n", column, store->ncolumns);
    return false;
  }
  return true;
}

// A byte is unsigned, 0 to 255; short and long are signed. Any other kind is read as a long, so
// callers check the kind first.
int64_t get_int(const RdsColumn& c, const unsigned char* p) {
  switch (c.kind) {
    case RDS_BYTE: return p[0];
    case RDS_SHORT: return qprds::get_i16(p);
    default: return qprds::get_i32(p);
  }
}

// Cuts the value to the column's width without a check. Sums therefore pass int_fits first; a
// minimum or maximum comes from the same column and fits.
void put_int(const RdsColumn& c, unsigned char* p, int64_t v) {
  switch (c.kind) {
    case RDS_BYTE: p[0] = static_cast<unsigned char>(v); break;
    case RDS_SHORT: qprds::put_i16(p, static_cast<int32_t>(v)); break;
    default: qprds::put_i32(p, static_cast<int32_t>(v)); break;
  }
}

bool int_fits(const RdsColumn& c, int64_t v) {
  switch (c.kind) {
    case RDS_BYTE: return v >= 0 && v <= 255;
    case RDS_SHORT: return v >= INT16_MIN && v <= INT16_MAX;
    default: return v >= INT32_MIN && v <= INT32_MAX;
  }
}

double get_real(const RdsColumn& c, const unsigned char* p) { return c.kind == RDS_FLOAT ? float_out(p) : double_out(p); }
void put_real(const RdsColumn& c, unsigned char* p, double v) {
  if (c.kind == RDS_FLOAT)
    float_in(v, p);
  else
    double_in(v, p);
}

// The state vector of a row from the descriptors' state flags.
void states_from_columns(const rds* store, unsigned char* vector) {
  // Cleared first because the codes are or-ed in. Code 3 in the sixth column (index 5) goes to
  // byte 1, shifted by 2, as 0x0C.
  memset(vector, 0, static_cast<size_t>(store->row_length_states - store->row_length));
  for (int i = 0; i < store->ncolumns; ++i)
    vector[i / 4] = static_cast<unsigned char>(vector[i / 4] | (qprds::state_code(store->columns[i].state) << (2 * (i % 4))));
}

// Counts columns from 0, while the key lists count from 1.
int state_of(const unsigned char* states, int column) { return (states[column / 4] >> (2 * (column % 4))) & 3; }

// Writes `row` (and, with states, the descriptors' states) as row number n.
int write_row(rds* store, int32_t n, const unsigned char* row) {
  int32_t length = store->row_length_states;
  // Widened before the multiplication, so that large row numbers do not overflow 32 bits.
  int64_t at = int64_t{n} * length;
  if (qprds::write_at(store, at, row, store->row_length) < 0) return -1;
  // The states written are those of the descriptors at this moment; whatever follows the caller's
  // row bytes is not looked at.
  if (store->mode & RDS_STATES) {
    unsigned char vector[RDS_MAX_ROW / 4 + 8];
    states_from_columns(store, vector);
    if (qprds::write_at(store, at + store->row_length, vector, length - store->row_length) < 0) return -1;
  }
  // Only grows, so rewriting an earlier row leaves it alone.
  if (at + length > store->used) store->used = at + length;
  return 0;
}

// The key columns a search compares: the sort key, else the group key,
// else every column.
const int16_t* search_key(const rds* store) {
  // Null makes compare_by use every column. The group keys play no part here; qp_rds_put_group
  // passes them to search itself.
  if (store->sort_key && store->sort_key[0]) return store->sort_key;
  return nullptr;
}

// Whether column (negative: descending) is a valid byte, short or long.
bool integer_column(const rds* store, int column) {
  int n = column < 0 ? -column : column;
  if (n < 1 || n > store->ncolumns) return false;
  int kind = store->columns[n - 1].kind;
  return kind == RDS_BYTE || kind == RDS_SHORT || kind == RDS_LONG;
}

// The first column that differs decides. Under RDS_STATES both rows must carry their state vector
// directly behind the row bytes.
int compare_by(const rds* store, const int16_t* key, const unsigned char* a, const unsigned char* b) {
  const unsigned char* sa = (store->mode & RDS_STATES) ? a + store->row_length : nullptr;
  const unsigned char* sb = (store->mode & RDS_STATES) ? b + store->row_length : nullptr;
  if (!key) {
    for (int i = 1; i <= store->ncolumns; ++i) {
      int r = rds_compare_col(store, i, a, b, sa, sb);
      if (r) return r;
    }
    return 0;
  }
  for (; *key; ++key) {
    int r = rds_compare_col(store, *key, a, b, sa, sb);
    if (r) return r;
  }
  return 0;
}

// Binary search over the index: 1 found at *position, 0 not found (insert
// position), -1 read failure.
int search(rds* store, const int16_t* key, const unsigned char* row, int32_t* position) {
  // Halving relies on an index in key order, so pending entries are put in place first.
  if (qprds::settle(store) < 0) return -1;
  // the row to find carries the descriptors' states
  unsigned char probe[RDS_MAX_ROW + RDS_MAX_ROW / 4 + 8];
  memcpy(probe, row, static_cast<size_t>(store->row_length));
  if (store->mode & RDS_STATES) states_from_columns(store, probe + store->row_length);
  // Among keys 10, 20, 30 a search for 25 looks at 20, then at 30, and ends with low at 2, the
  // place to insert. An empty index gives position 0.
  int32_t low = 0, high = store->nindex - 1;
  while (low <= high) {
    int32_t middle = low + (high - low) / 2;
    // The work row is overwritten by each probe, so no caller may keep data there across a search.
    if (qprds::read_at(store, int64_t{store->index[middle]} * store->row_length_states, store->work,
                       store->row_length_states) < 0)
      return -1;
    int r = compare_by(store, key, probe, store->work);
    // With several equal rows this may be any of them, not the first.
    if (r == 0) {
      *position = middle;
      return 1;
    }
    if (r < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  *position = low;
  return 0;
}

bool is_count(int function) { return function == RDS_AGG_COUNT || function == RDS_AGG_EXISTS; }

// The first row of a group counts as 1 whatever the caller's row holds there. The write takes four
// bytes, so count columns must be that wide.
void set_counts(rds* store, unsigned char* row) {
  for (int i = 0; i < store->naggregates; ++i) {
    const RdsAggregate& a = store->aggregates[i];
    if (is_count(a.function)) qprds::put_i32(row + store->columns[a.column - 1].offset, 1);
  }
}

}  // namespace

namespace qprds {

int settle(rds* store) {
  if (store->pending <= 0) return 0;
  const int16_t* key = search_key(store);
  int32_t length = store->row_length_states;
  // The index has two parts: entries before first are in key order, the rest are in the order of
  // the puts.
  int32_t first = store->nindex - store->pending;
  int32_t count = store->pending;
  store->pending = 0;
  std::vector<unsigned char> rows(static_cast<size_t>(count) * static_cast<size_t>(length));
  // An index entry names a row of the store; one that does not is a
  // damaged index, refused before its bytes are read. The entries put
  // since the last sort are the second rows of the merge's comparisons.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t row = store->index[first + i];
    if (row < 0 || row >= store->nrows) {
      q_trace("Arg2 (%d) > rds->tot_idx (%d)\n", row, store->nindex);
      return -1;
    }
    if (read_at(store, int64_t{row} * length, rows.data() + size_t(i) * size_t(length), length) < 0) return -1;
  }
  // Holds positions within the pending part, not row numbers; index[first + position] gives the
  // row number.
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  auto row_of = [&](int32_t i) { return rows.data() + size_t(i) * size_t(length); };
  // Stores with states are left out because rds_compare_col compares the state before the value,
  // which the number alone cannot show.
  if (key && !(store->mode & RDS_STATES) && integer_column(store, key[0])) {
    // An integer first key sorts through its value as an unsigned number
    // kept next to the row number: most comparisons end there. Equal values
    // go on to the other key columns, then to the order of the puts, which
    // gives what the stable sort below gives.
    const RdsColumn& c = store->columns[(key[0] < 0 ? -key[0] : key[0]) - 1];
    const bool descending = key[0] < 0;
    struct Keyed {
      uint64_t value;
      int32_t row;
    };
    std::vector<Keyed> keyed(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      // Adding 2 to the 31st keeps signed order in an unsigned number: -5 becomes 2147483643 and 7
      // becomes 2147483655. Descending, they turn into 2147483652 and 2147483640, so 7 comes
      // first.
      uint64_t v = static_cast<uint64_t>(get_int(c, row_of(i) + c.offset) - INT64_C(-2147483648));
      keyed[static_cast<size_t>(i)] = {descending ? UINT64_C(0xFFFFFFFF) - v : v, i};
    }
    const int16_t* rest = key + 1;
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.value != b.value) return a.value < b.value;
      if (*rest) {
        int r = compare_by(store, rest, row_of(a.row), row_of(b.row));
        if (r) return r < 0;
      }
      // std::sort does not keep equal elements in order, so the put order has to be part of the
      // comparison.
      return a.row < b.row;
    });
    for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = keyed[static_cast<size_t>(i)].row;
  } else {
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return compare_by(store, key, row_of(a), row_of(b)) < 0; });
  }
  // merge: on equal keys the rows that were there first stay first
  std::vector<int32_t> merged;
  merged.reserve(static_cast<size_t>(store->nindex));
  std::vector<unsigned char> current(static_cast<size_t>(length));
  int32_t i = 0;
  size_t j = 0;
  bool loaded = false;
  // Say rows 0 and 1 have keys 10 and 30, and pending rows 2 and 3 have 30 and 5. The merge gives
  // 3, 0, 1, 2. The index is not touched until the end, because both parts are still read from it.
  while (i < first || j < order.size()) {
    if (i < first && !loaded) {
      if (store->index[i] < 0 || store->index[i] >= store->nrows) {
        q_trace("Arg1 (%d) > rds->tot_idx (%d)\n", store->index[i], store->nindex);
        return -1;
      }
      if (read_at(store, int64_t{store->index[i]} * length, current.data(), length) < 0) return -1;
      // The settled row stays in memory while several pending rows go in before it, which saves
      // reading it again for each.
      loaded = true;
    }
    if (j == order.size() || (i < first && compare_by(store, key, current.data(), row_of(order[j])) <= 0)) {
      merged.push_back(store->index[i++]);
      loaded = false;
    } else {
      merged.push_back(store->index[first + order[j++]]);
    }
  }
  // The merge moved each entry once, so the result has exactly nindex entries and fits where it
  // was.
  memcpy(store->index, merged.data(), merged.size() * sizeof(int32_t));
  return 0;
}

}  // namespace qprds

// max_packed is only checked against the limit; the store is opened with row_size.
rds* qp_rds_open(int max_packed, int row_size, int ncols, const RdsColumn* columns, int32_t pool, int flags) {
  if (row_size > RDS_MAX_ROW || max_packed > RDS_MAX_ROW) {
    qprds::q_trace("Rds size (%d,%d) exceeds internal limit (%d)\n", row_size, max_packed, RDS_MAX_ROW);
    return nullptr;
  }
  return rds_open(pool, flags, columns, ncols, row_size);
}

rds* qp_rds_open_fixed(const dd_column* const* columns, int count, int leading_key, int32_t pool) {
  // One place of the 512 is kept for the leading key, so at most 511 columns are taken, even
  // without that key.
  if (count < 0 || count + 1 > 512) {
    qprds::q_error("Store of %d columns refused", count);
    return nullptr;
  }
  std::vector<RdsColumn> layout;
  int at = 0;
  if (leading_key) {
    // The leading key is a two-byte short at offset 0, so the first dictionary column starts at 2.
    layout.push_back(RdsColumn{RDS_SHORT, RDS_VALUE, RDS_VALUE, 2, 0, 1});
    at = 2;
  }
  for (int i = 0; i < count; ++i) {
    RdsColumn c{};
    qprds::fill_column(&c, columns[i], at);
    layout.push_back(c);
    at += qprds::column_bytes(c);
    // The layout is already too long; qp_rds_open refuses it below and the caller gets null.
    if (at > RDS_MAX_ROW) break;
  }
  return qp_rds_open(at, at, static_cast<int>(layout.size()), layout.data(), pool, RDS_ROWS | RDS_SORTED);
}

rds* qp_rds_new_update_buffer(int32_t pool, const dd_table* table) {
  return rds_open_update_actions(pool, table, nullptr, nullptr);
}

void qp_rds_keep(rds* store) { store->mode |= RDS_KEEP; }

// The whole key is checked and copied before the old one is freed, so a failure leaves the old key
// in force. Existing index entries are not reordered, so the key belongs before the first sorted
// put. The caller keeps its own array.
int qp_rds_set_sort_key(rds* store, const int16_t* key) {
  int n = 0;
  while (key[n]) {
    if (!column_ok(store, key[n])) return -1;
    ++n;
  }
  auto* copy = static_cast<int16_t*>(qprds::alloc(store, static_cast<int32_t>(sizeof(int16_t)) * (n + 1)));
  if (!copy) return -1;
  memcpy(copy, key, sizeof(int16_t) * static_cast<size_t>(n + 1));
  if (store->sort_key) mal_free(store->sort_key);
  store->sort_key = copy;
  return 0;
}

int qp_rds_put(rds* store, const unsigned char* row) {
  if (store->mode & RDS_SORTED) {
    RDSQ_ILLEGAL();
    return -1;
  }
  return rds_put_seq(store, row);
}

// The caller chooses the position and answers for the key order; it is not checked here. Position
// nindex appends, except for a replacement, which needs an existing entry.
int qp_rds_insert_at(rds* store, const unsigned char* row, int32_t position, int replace) {
  if (!(store->mode & RDS_SORTED)) {
    RDSQ_ILLEGAL();
    return -1;
  }
  if (position < 0 || position > store->nindex || (replace && position == store->nindex)) {
    qprds::q_trace("InsIdx too large (rds->tot_entry %d ins_idx %d)\n", store->nindex, position);
    return -1;
  }
  // Pending entries would move later, and with them the meaning of the position.
  if (qprds::settle(store) < 0) return -1;
  // Only the row's bytes change, not its place in the index, so the new row has to sort where the
  // old one did.
  if (replace) return write_row(store, store->index[position], row);
  if (int64_t{store->nrows + 1} * store->row_length_states > RDS_MAX_BYTES) {
    qprds::q_error("Row data store full at %d rows", store->nrows);
    return -1;
  }
  // The row is written before the index names it, and nrows is raised last. After a failure the
  // same row number is used again by the next put.
  if (write_row(store, store->nrows, row) < 0) return -1;
  if (qprds::insert_index(store, position, store->nrows) < 0) return -1;
  ++store->nrows;
  return 0;
}

int qp_rds_put_sorted(rds* store, const unsigned char* row) {
  if (!(store->mode & RDS_SORTED)) {
    RDSQ_ILLEGAL();
    return -1;
  }
  // Without a sort key the call is traced as illegal, but the row is still kept, at the end of the
  // index.
  if (!search_key(store)) {
    RDSQ_ILLEGAL();
    return qp_rds_insert_at(store, row, store->nindex, 0);
  }
  // The row goes behind the rows of equal key. Its index entry waits at the
  // end until the index is next read (qprds::settle), so that a run of puts
  // costs one sort instead of a shift of the index per row; the positions
  // come out the same.
  if (int64_t{store->nrows + 1} * store->row_length_states > RDS_MAX_BYTES) {
    qprds::q_error("Row data store full at %d rows", store->nrows);
    return -1;
  }
  if (write_row(store, store->nrows, row) < 0) return -1;
  // The entry goes to the end, so nothing is shifted; counting it as pending is what makes settle
  // order it later.
  if (qprds::insert_index(store, store->nindex, store->nrows) < 0) return -1;
  ++store->nrows;
  ++store->pending;
  return 0;
}

int qp_rds_put_unique(rds* store, const unsigned char* row) {
  int32_t position = 0;
  int found = search(store, search_key(store), row, &position);
  if (found < 0) return -1;
  // A duplicate returns 0 just like a stored row. Only the sort key is compared, so rows that
  // differ in other columns alone count as duplicates.
  if (found) return 0;
  return qp_rds_insert_at(store, row, position, 0);
}

int qp_rds_contains_row(rds* store, const unsigned char* row) {
  int32_t position = 0;
  // Returns 1 when a row with the same sort key exists, 0 when not, -1 on a read failure.
  return search(store, search_key(store), row, &position);
}

int qp_rds_put_group(rds* store, const unsigned char* row) {
  if (!(store->mode & RDS_SORTED)) {
    RDSQ_ILLEGAL();
    return -1;
  }
  unsigned char fresh[RDS_MAX_ROW + 8];
  // Without group keys the whole store is one group, held in a single row at index position 0.
  bool keyed = store->group_keys && store->group_keys[0];
  int32_t position = 0;
  int found;
  if (keyed) {
    // This works because new groups are inserted where the search ended, which keeps the index in
    // group key order. Rows placed by another order would break the search.
    found = search(store, store->group_keys, row, &position);
    if (found < 0) return -1;
  } else {
    found = store->nindex > 0;
  }
  if (found) {
    unsigned char stored[RDS_MAX_ROW + RDS_MAX_ROW / 4 + 8];
    int32_t n = store->index[position];
    if (qprds::read_at(store, int64_t{n} * store->row_length_states, stored, store->row_length_states) < 0) return -1;
    int changed = upd_group(store, stored, row);
    if (changed < 0) return -1;
    // Only the row bytes go back; the state vector behind them stays as it was. An unchanged group
    // costs no write.
    if (changed) return qprds::write_at(store, int64_t{n} * store->row_length_states, stored, store->row_length);
    return 0;
  }
  // Copied because the counts are set in it and the caller's row is constant. Other aggregates
  // start with the row's own values: 5 then 7 gives a sum of 5, then 12, and a count of 1, then 2.
  memcpy(fresh, row, static_cast<size_t>(store->row_length));
  set_counts(store, fresh);
  return qp_rds_insert_at(store, fresh, position, 0);
}

// Returns 1 when stored was changed, 0 when not, -1 on an error. An error may come after earlier
// aggregates were already updated, so stored must then be dropped, as qp_rds_put_group does.
int upd_group(rds* store, unsigned char* stored, const unsigned char* row) {
  int changed = 0;
  for (int i = 0; i < store->naggregates; ++i) {
    const RdsAggregate& a = store->aggregates[i];
    const RdsColumn& c = store->columns[a.column - 1];
    unsigned char* s = stored + c.offset;
    const unsigned char* v = row + c.offset;
    if (is_count(a.function)) {
      // Each row adds one, whatever its value in this column. The addition is done in 64 bits so
      // that the limit can be tested.
      int64_t n = int64_t{qprds::get_i32(s)} + 1;
      if (n > INT32_MAX) {
        qprds::q_error("Count of group column %d out of range", a.column);
        return -1;
      }
      qprds::put_i32(s, static_cast<int32_t>(n));
      changed = 1;
      continue;
    }
    switch (c.kind) {
      case RDS_BYTE: case RDS_SHORT: case RDS_LONG: {
        int64_t old = get_int(c, s), add = get_int(c, v);
        if (a.function == RDS_AGG_MIN || a.function == RDS_AGG_MAX) {
          // Strict comparisons, so an equal value does not cause the row to be written again.
          if (a.function == RDS_AGG_MIN ? add < old : add > old) {
            put_int(c, s, add);
            changed = 1;
          }
        } else if (a.function == RDS_AGG_SUM_INT || a.function == RDS_AGG_SUM_INT2) {
          if (add == 0) break;
          // In a byte column 250 + 10 is 260, above 255, and the put fails with the stored row on
          // disk or page unchanged.
          if (!int_fits(c, old + add)) {
            // a sum that leaves its type is an error, never a wrapped total
            qprds::q_error("Sum of group column %d out of range", a.column);
            return -1;
          }
          put_int(c, s, old + add);
          changed = 1;
        } else {
          qprds::q_trace("Illegal function in upd_group (%d)", a.function);
          return -1;
        }
        break;
      }
      case RDS_FLOAT: case RDS_DOUBLE: {
        double old = get_real(c, s), add = get_real(c, v);
        if (a.function == RDS_AGG_MIN || a.function == RDS_AGG_MAX) {
          if (a.function == RDS_AGG_MIN ? add < old : add > old) {
            put_real(c, s, add);
            changed = 1;
          }
        } else if (a.function >= RDS_AGG_SUM_INT && a.function <= RDS_AGG_SUM_REAL2) {
          // Whichever function of the range is named, only a running total is kept; nothing is
          // divided here.
          if (add == 0) break;
          put_real(c, s, old + add);
          changed = 1;
        } else {
          qprds::q_trace("Illegal function in upd_group (%d)", a.function);
          return -1;
        }
        break;
      }
      case RDS_TEXT: case RDS_LONGTEXT: {
        // A text column with function 0 keeps the text of the group's first row.
        if (a.function == 0) break;
        if (a.function != RDS_AGG_MIN && a.function != RDS_AGG_MAX) {
          qprds::q_trace("Illegal function for strings\n");
          return -1;
        }
        int n = qprds::column_bytes(c);
        int r = qp_strcmp_len(reinterpret_cast<const char*>(v), reinterpret_cast<const char*>(s), n);
        if (a.function == RDS_AGG_MIN ? r < 0 : r > 0) {
          memcpy(s, v, static_cast<size_t>(n));
          changed = 1;
        }
        break;
      }
      default:
        qprds::q_trace("Illegal type in upd_group (%d)", c.kind);
        return -1;
    }
  }
  return changed;
}

int rds_compare_col(const rds* store, int column, const unsigned char* row1, const unsigned char* row2,
                    const unsigned char* states1, const unsigned char* states2) {
  // A bad column number is traced and counts as equal, so a sort goes on with the next key column.
  if (!column_ok(store, column)) return 0;
  int n = column < 0 ? -column : column;
  int sign = column < 0 ? -1 : 1;
  if (states1 && states2) {
    int s1 = state_of(states1, n - 1), s2 = state_of(states2, n - 1);
    // State codes rank before values: a value (0) against a null (3) gives -1, so nulls come last
    // ascending and first descending.
    if (s1 != s2) return sign * (s1 < s2 ? -1 : 1);
    // Equal states other than a value make the columns equal; their bytes are not compared.
    if (s1 != 0) return 0;
  }
  const RdsColumn& c = store->columns[n - 1];
  const unsigned char* a = row1 + c.offset;
  const unsigned char* b = row2 + c.offset;
  int r = 0;
  switch (c.kind) {
    case RDS_BYTE: case RDS_SHORT: case RDS_LONG: {
      int64_t x = get_int(c, a), y = get_int(c, b);
      // Compared, not subtracted, so the result is exactly -1, 0 or 1.
      r = x < y ? -1 : x > y ? 1 : 0;
      break;
    }
    case RDS_FLOAT: case RDS_DOUBLE: {
      double x = get_real(c, a), y = get_real(c, b);
      // A NaN on either side makes both tests false and counts as equal.
      r = x < y ? -1 : x > y ? 1 : 0;
      break;
    }
    case RDS_TEXT: case RDS_LONGTEXT:
      r = qp_strcmp_len(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), qprds::column_bytes(c));
      break;
    default:
      qprds::q_trace("Unknown type %d in rds_compare_col", c.kind);
      return 0;
  }
  return sign * r;
}

int qp_rds_next_row(rds* store, unsigned char* row) {
  // Returns 1 at the end of stores that count rows. For change records the end shows only when the
  // next one is read, so that is left to rds_get_seq.
  if (!(store->mode & RDS_CHANGES) && store->read_position >= store->nrows) return 1;
  return rds_get_seq(store, row);
}

void qp_rds_reset(rds* store) { rds_rewind(store); }

int qp_rds_at_end(const rds* store) {
  int32_t total = (store->mode & RDS_SORTED) ? store->nindex : store->nrows;
  // Change records have no fixed length, so progress is measured in bytes instead of rows.
  if (store->mode & RDS_CHANGES) return store->read_byte >= store->used;
  return store->read_position >= total;
}

int qp_rds_row_at(rds* store, int32_t position, unsigned char* row) {
  // Settling may move rows to other positions, so it comes before the index is used.
  if ((store->mode & RDS_SORTED) && qprds::settle(store) < 0) return -1;
  int32_t total = (store->mode & RDS_SORTED) ? store->nindex : store->nrows;
  // Returns -1 for a bad position or a store of change records, 1 past the last row, 0 with a row.
  // The caller's buffer needs room for the state vector too.
  if (position < 0 || (store->mode & RDS_CHANGES)) return -1;
  if (position >= total) return 1;
  // In a sorted store the position is a place in key order; otherwise it is the row number itself.
  int32_t n = (store->mode & RDS_SORTED) ? store->index[position] : position;
  return qprds::read_at(store, int64_t{n} * store->row_length_states, row, store->row_length_states) < 0 ? -1 : 0;
}

int qp_rds_write(rds* store, int32_t offset, const void* bytes, int32_t length) {
  // Writing may start at the end but not behind it, so the byte space has no gaps. With 100 bytes
  // used, 20 bytes at 100 raise used to 120, and 5 bytes at 90 leave it at 100.
  if (offset < 0 || offset > store->used) {
    RDSQ_ILLEGAL();
    qprds::q_trace("W: Part of overflow skipped (tot %d offset %d)\n", static_cast<int32_t>(store->used), offset);
    return -1;
  }
  if (length <= 0) {
    RDSQ_ILLEGAL();
    return -1;
  }
  if (int64_t{offset} + length > RDS_MAX_BYTES) {
    qprds::q_error("Row data store full: %d bytes at %d", length, offset);
    return -1;
  }
  if (qprds::write_at(store, offset, bytes, length) < 0) return -1;
  if (int64_t{offset} + length > store->used) store->used = int64_t{offset} + length;
  return 0;
}

int qp_rds_read(rds* store, int32_t offset, void* bytes, int32_t length) {
  if (offset < 0 || offset > store->used) {
    qprds::q_trace("R: Part of overflow skipped (tot %d offset %d)\n", static_cast<int32_t>(store->used), offset);
    return -1;
  }
  // A read across the end is shortened without notice: with 100 bytes used, 20 bytes from 90 fill
  // only 10, and the rest of the caller's buffer is untouched. A read that starts exactly at the
  // end has nothing left and fails below.
  if (int64_t{offset} + length > store->used) length = static_cast<int32_t>(store->used - offset);
  if (length <= 0) {
    RDSQ_ILLEGAL();
    return -1;
  }
  return qprds::read_at(store, offset, bytes, length) < 0 ? -1 : 0;
}
