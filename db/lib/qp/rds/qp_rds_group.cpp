// Sorted and grouped row data stores: the index of row numbers in key
// order, the binary search over it, and the aggregates that combine the
// rows of one group (counts, minimum and maximum, sums, reference counters).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "db/lib/qp/rds/qp_rds_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Keeps the rows of a sorted store in the order they arrive and holds their key order in an index
// of row numbers. rds_put_group looks a row up with rds_srch: a hit combines the aggregate columns
// into the stored row, a miss appends the row and enters its number at the position the search
// gave. The search leaves the row it found in the work buffer, and the combining starts from
// there. rds_set_group fixes keys and aggregates and does not sort again, so it belongs before the
// first put.
int sign(long long d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Bytes are read as unsigned, 0 to 255, while the 16-bit and 32-bit kinds keep their sign.
int64_t get_int(const RdsColumn& c, const unsigned char* p) {
  switch (c.kind) {
    case RDS_BYTE:
      return p[0];
    case RDS_SHORT:
      return static_cast<int16_t>(qprds::get_u16(p));
    default:
      return static_cast<int32_t>(qprds::get_u32(p));
  }
}

void put_int(const RdsColumn& c, unsigned char* p, int64_t v) {
  // Stored in the column's width; the low bits are kept (wrap-around).
  uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(v));
  // A byte column holding 255 becomes 0 when 1 is added, and 40000 put in a 16-bit column reads
  // back as -25536.
  switch (c.kind) {
    case RDS_BYTE:
      p[0] = static_cast<unsigned char>(u);
      break;
    case RDS_SHORT:
      qprds::put_u16(p, u & 0xFFFF);
      break;
    default:
      qprds::put_u32(p, u);
  }
}

double get_real(const RdsColumn& c, const unsigned char* p) {
  if (c.kind == RDS_FLOAT) {
    float f;
    memcpy(&f, p, 4);
    return f;
  }
  double d;
  memcpy(&d, p, 8);
  return d;
}

void put_real(const RdsColumn& c, unsigned char* p, double v) {
  if (c.kind == RDS_FLOAT) {
    float f = static_cast<float>(v);
    memcpy(p, &f, 4);
  } else {
    memcpy(p, &v, 8);
  }
}

bool is_text(const RdsColumn& c) { return c.kind == RDS_TEXT || c.kind == RDS_LONGTEXT; }
bool is_real(const RdsColumn& c) { return c.kind == RDS_FLOAT || c.kind == RDS_DOUBLE; }

int compare_column(const RdsColumn& c, const unsigned char* a, const unsigned char* b) {
  // Text keys are ordered by plain byte value, not by the character weights that minimum and
  // maximum use.
  if (is_text(c) || c.width <= 0) return sign(memcmp(a, b, static_cast<size_t>(qprds::column_bytes(c))));
  for (int e = 0; e < c.count; ++e, a += c.width, b += c.width) {
    int r;
    if (is_real(c)) {
      double x = get_real(c, a), y = get_real(c, b);
      // A NaN is neither below nor above, so it compares as equal to whatever it meets.
      r = x < y ? -1 : x > y ? 1 : 0;
    } else if (c.kind >= RDS_BYTE && c.kind <= RDS_LONG) {
      // The difference of two 32-bit values is taken in 64 bits, so it cannot overflow and turn
      // the order round.
      r = sign(static_cast<long long>(get_int(c, a) - get_int(c, b)));
    } else {
      r = sign(memcmp(a, b, static_cast<size_t>(c.width)));
    }
    if (r) return r;
  }
  return 0;
}

// A new group's aggregate from the incoming row.
void start_aggregate(const RdsColumn& c, int function, unsigned char* v, int action_bits) {
  if (function == RDS_AGG_COUNT) {
    put_int(c, v, 1);
    return;
  }
  // For minimum, maximum and sums the group starts with the row's value, which rds_put_group has
  // already copied into place.
  if (function != RDS_AGG_REFCNT1 && function != RDS_AGG_REFCNT2) return;  // the row's own value
  // Each counter has its own three bits: action bits 17 (binary 010 001) give code 1 to the first
  // counter and 2 to the second.
  int bits = function == RDS_AGG_REFCNT1 ? action_bits & 7 : action_bits >> 3 & 7;
  int64_t value = get_int(c, v);
  // The counter is kept doubled, with the lowest bit set only by code 3. A row value of 5 starts
  // as 10, -10 or 11 for codes 1, 2 and 3, and as 0 for other codes.
  switch (bits) {
    case 1:
      put_int(c, v, 2 * value);
      break;
    case 2:
      put_int(c, v, -2 * value);
      break;
    case 3:
      put_int(c, v, 2 * value + 1);
      break;
    default:
      put_int(c, v, 0);
  }
}

// Combines the incoming value `in` into the group's value `v`.
void combine_aggregate(const RdsColumn& c, int function, unsigned char* v, const unsigned char* in, int action_bits) {
  if (is_text(c)) {
    if (function != RDS_AGG_MIN && function != RDS_AGG_MAX) {
      fprintf(stderr, "Illegal function for strings\n");
      return;
    }
    int n = qprds::column_bytes(c);
    int r = qp_strcmp_len(reinterpret_cast<const char*>(in), reinterpret_cast<const char*>(v), n);
    // On a tie the stored text stays, so of several texts with equal weight the first one is kept.
    if ((function == RDS_AGG_MIN && r < 0) || (function == RDS_AGG_MAX && r > 0)) memcpy(v, in, static_cast<size_t>(n));
    return;
  }
  switch (function) {
    case RDS_AGG_COUNT:
      put_int(c, v, get_int(c, v) + 1);
      break;
    case RDS_AGG_MIN:
    case RDS_AGG_MAX: {
      int r = compare_column(c, in, v);
      if ((function == RDS_AGG_MIN && r < 0) || (function == RDS_AGG_MAX && r > 0))
        memcpy(v, in, static_cast<size_t>(qprds::column_bytes(c)));
      break;
    }
    case RDS_AGG_SUM_INT:
    case RDS_AGG_SUM_INT2:
      if (get_int(c, in) != 0) put_int(c, v, get_int(c, v) + get_int(c, in));
      break;
    case RDS_AGG_SUM_REAL:
    case RDS_AGG_SUM_REAL2:
      put_real(c, v, get_real(c, v) + get_real(c, in));
      break;
    case RDS_AGG_REFCNT1:
    case RDS_AGG_REFCNT2: {
      int bits = function == RDS_AGG_REFCNT1 ? action_bits & 7 : action_bits >> 3 & 7;
      // The incoming value is not used: codes 1 and 2 move the doubled counter by 2, one unit,
      // which leaves the lowest bit as it was. Code 3 discards the count and starts again at 1, so
      // 11 becomes 1 and then 3 after a code 1.
      if (bits == 1) put_int(c, v, get_int(c, v) + 2);
      else if (bits == 2) put_int(c, v, get_int(c, v) - 2);
      else if (bits == 3) put_int(c, v, 1);
      break;
    }
    default:
      break;
  }
}

}  // namespace

namespace qprds {

int insert_index(rds* store, int32_t position, int32_t row) {
  if (store->nindex == store->index_room) {
    // The index grows by half again (at least 256 entries), so that a
    // long run of puts copies it a few dozen times instead of once per 256.
    int32_t grow = store->index_room / 2 > 256 ? store->index_room / 2 : 256;
    // Caps the entries at INT32_MAX / 4, because the size in bytes, four per entry, is passed as a
    // 32-bit number.
    if (store->index_room > INT32_MAX / 4 - grow) grow = INT32_MAX / 4 - store->index_room;
    if (grow <= 0) return -1;
    int32_t room = store->index_room + grow;
    void* grown = mal_realloc(store->index, static_cast<int32_t>(sizeof(int32_t)) * room);
    if (!grown) return -1;
    // Replaced only once the larger block is there, so a failure leaves index and index_room as
    // they were.
    store->index = static_cast<int32_t*>(grown);
    store->index_room = room;
  }
  // The ranges overlap, hence memmove. Inserting at the end, where position equals nindex, moves
  // nothing.
  memmove(store->index + position + 1, store->index + position,
          sizeof(int32_t) * static_cast<size_t>(store->nindex - position));
  store->index[position] = row;
  ++store->nindex;
  return 0;
}

// Both rows must have the store's layout. The first differing column decides; without a column
// list all columns are compared in their order, and an empty list makes any two rows equal.
int compare_rows(const rds* store, const unsigned char* a, const unsigned char* b, const int16_t* columns) {
  if (!columns) {
    for (int i = 0; i < store->ncolumns; ++i) {
      const RdsColumn& c = store->columns[i];
      int r = compare_column(c, a + c.offset, b + c.offset);
      if (r) return r;
    }
    return 0;
  }
  for (; *columns; ++columns) {
    if (*columns < 1 || *columns > store->ncolumns) continue;
    const RdsColumn& c = store->columns[*columns - 1];
    int r = compare_column(c, a + c.offset, b + c.offset);
    if (r) return r;
  }
  return 0;
}

}  // namespace qprds

int rds_set_group(rds* store, const int16_t* key_columns, const RdsAggregate* aggregates, int count) {
  if (!store || !key_columns || !(store->mode & RDS_SORTED) || count < 0) return -1;
  int n = 0;
  while (key_columns[n]) {
    // Keys and aggregates are checked in full before the old ones are freed, so a refused number
    // leaves the earlier grouping in force.
    if (key_columns[n] < 1 || key_columns[n] > store->ncolumns) return -1;
    ++n;
  }
  for (int i = 0; i < count; ++i)
    if (aggregates[i].column < 1 || aggregates[i].column > store->ncolumns) return -1;
  if (store->group_keys) mal_free(store->group_keys);
  if (store->aggregates) mal_free(store->aggregates);
  store->group_keys = static_cast<int16_t*>(qprds::alloc(store, static_cast<int32_t>(sizeof(int16_t)) * (n + 1)));
  store->aggregates =
      static_cast<RdsAggregate*>(qprds::alloc(store, static_cast<int32_t>(sizeof(RdsAggregate)) * (count + 1)));
  if (!store->group_keys || !store->aggregates) return -1;
  // The closing 0 is copied too, as compare_rows stops at it.
  memcpy(store->group_keys, key_columns, sizeof(int16_t) * static_cast<size_t>(n + 1));
  if (count) memcpy(store->aggregates, aggregates, sizeof(RdsAggregate) * static_cast<size_t>(count));
  store->naggregates = count;
  return 0;
}

// Returns 1 with the index position of a match, 0 with the position where the key would be
// inserted, or -1. The columns must agree with the order the index was built in, or the halving
// goes astray.
int rds_srch(rds* store, const unsigned char* key_row, int32_t* position, unsigned char* work, const int16_t* columns) {
  if (!store || !key_row || !(store->mode & RDS_SORTED)) return -1;
  if (qprds::settle(store) < 0) return -1;
  if (!work) work = store->work;
  int32_t low = 0, high = store->nindex - 1;
  while (low <= high) {
    int32_t middle = low + (high - low) / 2;
    if (qprds::read_at(store, int64_t{store->index[middle]} * store->row_length_states, work, store->row_length) < 0)
      return -1;
    int r = qprds::compare_rows(store, key_row, work, columns);
    // On a match, work holds the row found, which rds_put_group depends on. If several rows match
    // a partial key, this may be any one of them.
    if (r == 0) {
      if (position) *position = middle;
      return 1;
    }
    if (r < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  // Low ends at the first row above the key. With keys 10, 20, 30 and a search for 25, low goes
  // from 0 to 2 and stays there, so 25 belongs at position 2.
  if (position) *position = low;
  return 0;
}

int rds_del_idx(rds* store, int32_t position) {
  if (!store || !(store->mode & RDS_SORTED) || position < 0 || position >= store->nindex) return -1;
  if (qprds::settle(store) < 0) return -1;
  // Only the index entry goes; the row's bytes, nrows and used stay, so the numbers of the other
  // rows remain valid.
  memmove(store->index + position, store->index + position + 1,
          sizeof(int32_t) * static_cast<size_t>(store->nindex - position - 1));
  --store->nindex;
  // The rows behind moved down by one. With read_position 3, deleting entry 1 makes it 2, and the
  // next read gets the row it would have got before.
  if (store->read_position > position) --store->read_position;
  return 0;
}

int rds_put_group(rds* store, const unsigned char* row, int action_bits) {
  if (!store || !row || !(store->mode & RDS_SORTED)) return -1;
  int32_t position = 0;
  // If no grouping was set the key list is null and all columns are compared, so an identical row
  // is found and not stored twice.
  int found = rds_srch(store, row, &position, store->work, store->group_keys);
  if (found < 0) return -1;
  int32_t length = store->row_length_states;
  if (found) {
    int64_t at = int64_t{store->index[position]} * length;
    for (int i = 0; i < store->naggregates; ++i) {
      const RdsAggregate& a = store->aggregates[i];
      const RdsColumn& c = store->columns[a.column - 1];
      combine_aggregate(c, a.function, store->work + c.offset, row + c.offset, action_bits);
    }
    // The group is written over its old place, so the store does not grow; columns that are
    // neither key nor aggregate keep the values of the group's first row.
    return qprds::write_at(store, at, store->work, store->row_length);
  }
  if (store->used + length > RDS_MAX_BYTES) {
    log_mesg(__FILE__, __LINE__, "rds_size", LOG_FILE | LOG_STDERR,
             "Row data store full: %lld bytes and %d more pass the limit of %lld bytes",
             static_cast<long long>(store->used), length, static_cast<long long>(RDS_MAX_BYTES));
    return -1;
  }
  memcpy(store->work, row, static_cast<size_t>(store->row_length));
  // A zeroed state vector marks each column as a value, since RDS_CODE_VALUE is 0.
  memset(store->work + store->row_length, 0, static_cast<size_t>(length - store->row_length));
  for (int i = 0; i < store->naggregates; ++i) {
    const RdsAggregate& a = store->aggregates[i];
    const RdsColumn& c = store->columns[a.column - 1];
    start_aggregate(c, a.function, store->work + c.offset, action_bits);
  }
  int64_t at = int64_t{store->nrows} * length;
  if (qprds::write_at(store, at, store->work, length) < 0) return -1;
  // Uses nrows as the new row's number, so it has to come before the increment. The row is written
  // first, so the index never names a row without data.
  if (qprds::insert_index(store, position, store->nrows) < 0) return -1;
  store->used = at + length;
  ++store->nrows;
  memcpy(store->current, store->work, static_cast<size_t>(length));
  return 0;
}
