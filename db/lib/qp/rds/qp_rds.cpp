// The row data store: opening, resetting and closing stores, sequential rows
// and change records, the stores of a table's buffered updates, and sending
// a store's data on a stream.
#include <cstdio>
#include <cstring>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/qp/rds/qp_rds_int.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Stores rows in the form the mode picks at open: change records that leave out repeated values,
// fixed-length rows, or fixed-length rows reached through a sorted index. Puts append through
// write_at and raise used and nrows only after the write has worked; gets move forward from
// read_byte or read_position and return 1 at the end. Change records share one row image,
// store->current: a put compares with it and a get decodes onto it, so records are read in order
// from the first, and filling comes before reading. The openers for tables build column lists and
// hand them to rds_open.
int state_vector_bytes(int ncolumns) { return (ncolumns + 3) / 4; }

// The store would pass the size its i32 length field can carry.
bool refuse_size(const rds* store, int64_t more) {
  // The sum is taken in 64 bits, so it cannot wrap before the comparison; a store may end at
  // exactly RDS_MAX_BYTES.
  if (store->used + more <= RDS_MAX_BYTES) return false;
  log_mesg(__FILE__, __LINE__, "rds_size", LOG_FILE | LOG_STDERR,
           "Row data store full: %lld bytes and %lld more pass the limit of %lld bytes",
           static_cast<long long>(store->used), static_cast<long long>(more), static_cast<long long>(RDS_MAX_BYTES));
  return true;
}

void write_states(const rds* store, unsigned char* vector) {
  // The codes are OR-ed in, so the bytes must start at zero. Column index 5 goes to byte 1,
  // shifted by 2 bits: a null there adds 3 << 2 = 12.
  memset(vector, 0, static_cast<size_t>(state_vector_bytes(store->ncolumns)));
  for (int i = 0; i < store->ncolumns; ++i)
    vector[i / 4] = static_cast<unsigned char>(vector[i / 4] | qprds::state_code(store->columns[i].state) << (i % 4 * 2));
}

void read_states(rds* store, const unsigned char* vector) {
  for (int i = 0; i < store->ncolumns; ++i)
    set_rdscol_state(&store->columns[i], qprds::code_state(vector[i / 4] >> (i % 4 * 2) & 3));
}

int32_t rds_kind_of(const dd_column* c) {
  switch (c->type) {
    case DD_TYPE_B:
    case DD_TYPE_E:
      return RDS_BYTE;
    case DD_TYPE_I:
      return RDS_SHORT;
    case DD_TYPE_F:
      return RDS_FLOAT;
    case DD_TYPE_D:
      return RDS_DOUBLE;
    case DD_TYPE_S:
    case DD_TYPE_M:
      // A single text of more than 8 bytes gets the kind whose trailing blanks are trimmed in
      // change records; arrays of texts and short texts keep a fixed length.
      return c->depth <= 1 && c->size > 8 ? RDS_LONGTEXT : RDS_TEXT;
    default:
      return RDS_LONG;
  }
}

void fill_column(RdsColumn* r, const dd_column* c, int offset) {
  r->kind = rds_kind_of(c);
  // Depth 0 counts as one element, which also keeps the division below from dividing by zero. A
  // column of 12 bytes with depth 3 gets count 3 and width 4.
  int depth = c->depth ? c->depth : 1;
  r->count = static_cast<int16_t>(depth);
  r->width = static_cast<int16_t>(c->size / depth);
  r->offset = static_cast<int16_t>(offset);
}

}  // namespace

namespace qprds {

// Tested from null down to unref, so a state with several bits set gives the first match; a state
// with none of the three bits counts as a value.
int state_code(uint8_t state) {
  if (state & RDS_NULL) return RDS_CODE_NULL;
  if (state & RDS_CLEAR) return RDS_CODE_CLEAR;
  if (state & RDS_UNREF) return RDS_CODE_UNREF;
  return RDS_CODE_VALUE;
}

uint8_t code_state(int code) {
  // Indexed by the RDS_CODE numbers, so the order here must follow that enum: state_code turns
  // RDS_CLEAR into 2, and entry 2 gives RDS_CLEAR back.
  static const uint8_t states[4] = {RDS_VALUE, RDS_UNREF, RDS_CLEAR, RDS_NULL};
  return states[code & 3];
}

// Builds the whole record in store->encode and writes it in one piece: the row number, then for
// each column that must be sent a 16-bit column number, a state byte and, for a value, its bytes.
// The states come from store->columns, so the caller sets them before the put.
int put_change_record(rds* store, const unsigned char* row) {
  unsigned char* out = store->encode;
  // Row numbers start at 1 because get_change_record takes a leading 0 as the end of the data.
  put_u32(out, static_cast<uint32_t>(store->nrows) + 1);
  unsigned char* p = out + 4;
  unsigned char* last = nullptr;
  for (int i = 0; i < store->ncolumns; ++i) {
    RdsColumn& c = store->columns[i];
    uint8_t s = c.state & RDS_STATE_BITS;
    int n = column_bytes(c);
    const unsigned char* v = row + c.offset;
    // A column is left out only if it held a value in both rows and the bytes agree. After a null
    // or cleared column it is sent even with equal bytes, because the previous record carried no
    // bytes for it and the reader's image may differ.
    bool same = store->have_previous && s == RDS_VALUE && (c.prev_state & RDS_STATE_BITS) == RDS_VALUE &&
                memcmp(v, store->current + c.offset, static_cast<size_t>(n)) == 0;
    c.prev_state = s;
    if (same) continue;
    put_u16(p, static_cast<uint32_t>(i + 1));
    last = p + 2;
    *last = s;
    p += 3;
    if (!(s & RDS_VALUE)) continue;
    if (c.kind == RDS_LONGTEXT) {
      // Trailing blanks are dropped and the length goes in front: "AB" in a 12-byte column takes 3
      // bytes of entry head, 2 of length and 2 of text. An all-blank text has length 0.
      int len = n;
      while (len > 0 && v[len - 1] == ' ') --len;
      put_u16(p, static_cast<uint32_t>(len));
      memcpy(p + 2, v, static_cast<size_t>(len));
      p += 2 + len;
    } else {
      memcpy(p, v, static_cast<size_t>(n));
      p += n;
    }
  }
  // The reader stops at the RDS_LAST mark, and which entry is the last is known only after the
  // loop, so the mark is added to its state byte afterwards.
  if (last) {
    *last |= RDS_LAST;
  } else {
    // A row equal to the one before still needs an entry to carry RDS_LAST, so column 1 is named
    // with RDS_NOCHANGE and no value follows.
    put_u16(p, 1);
    p[2] = RDS_LAST | RDS_NOCHANGE;
    p += 3;
  }
  int32_t length = static_cast<int32_t>(p - out);
  if (refuse_size(store, length)) return -1;
  if (write_at(store, store->used, out, length) < 0) return -1;
  store->used += length;
  ++store->nrows;
  // This row becomes the base for the next comparison; it is copied only after the write has
  // worked, so that a row that was not stored is never compared against.
  memcpy(store->current, row, static_cast<size_t>(store->row_length));
  store->have_previous = true;
  return 0;
}

// Decodes the record at read_byte onto store->current. Columns the record does not name keep the
// bytes and state of the previous row. Returns 0 for a row, 1 at the end and -1, with a log
// record, for damaged data.
int get_change_record(rds* store) {
  if (store->read_byte >= store->used) return 1;
  auto damaged = [store](const char* what, long long value) {
    log_mesg(__FILE__, __LINE__, "rds_get_seq", LOG_FILE | LOG_STDERR,
             "Damaged change record at byte %lld of %lld in the row data store: %s %lld", static_cast<long long>(store->read_byte),
             static_cast<long long>(store->used), what, value);
    return -1;
  };
  auto take = [store](void* destination, int32_t n) {
    // Each read is checked against used first, so a cut record ends as damaged, and the entry loop
    // cannot run past the data if RDS_LAST never comes.
    if (store->read_byte + n > store->used) return -1;
    if (read_at(store, store->read_byte, destination, n) < 0) return -1;
    store->read_byte += n;
    return 0;
  };
  unsigned char head[4];
  if (take(head, 4) < 0) return damaged("record past the data at", store->used);
  if (get_u32(head) == 0) {
    store->read_byte = store->used;  // "End of RDS"
    return 1;
  }
  memset(store->in_record, 0, static_cast<size_t>(store->ncolumns));
  for (;;) {
    unsigned char entry[3];
    if (take(entry, 3) < 0) return damaged("column entry past the data at", store->used);
    int number = get_u16(entry);
    uint8_t s = entry[2];
    // The number indexes columns and in_record, so it must be checked before either is touched.
    if (number < 1 || number > store->ncolumns) return damaged("column number", number);
    if (s & RDS_NOCHANGE) {
      if (s & RDS_LAST) break;
      continue;
    }
    RdsColumn& c = store->columns[number - 1];
    store->in_record[number - 1] = 1;
    // Only the state bits are replaced; RDS_LAST and RDS_NOCHANGE belong to the record and do not
    // enter the column, while the column's own marks stay.
    c.state = static_cast<uint8_t>((c.state & ~RDS_STATE_BITS) | (s & RDS_STATE_BITS));
    unsigned char* v = store->current + c.offset;
    int n = column_bytes(c);
    if (s & RDS_VALUE) {
      if (c.kind == RDS_LONGTEXT) {
        unsigned char len_field[2];
        if (take(len_field, 2) < 0) return damaged("text length past the data at", store->used);
        int len = get_u16(len_field);
        // The length comes from the data and may not pass the column's size, or the text would run
        // over the next columns in store->current.
        if (len > n) return damaged("text length", len);
        if (take(v, len) < 0) return damaged("text past the data, length", len);
        // Puts back the blanks that put_change_record dropped: a text of length 2 in a 12-byte
        // column gets 10 blanks.
        memset(v + len, ' ', static_cast<size_t>(n - len));
      } else if (take(v, n) < 0) {
        return damaged("value past the data, length", n);
      }
    }
    if (s & RDS_LAST) break;
  }
  return 0;
}

}  // namespace qprds

void set_rdscol_state(RdsColumn* column, int state) {
  // The mask drops the bits 0x01, 0x02, 0x04 and 0x40, so the new state replaces the old one
  // instead of joining it: 0x11 set to RDS_NULL becomes 0x14.
  column->state = static_cast<uint8_t>((column->state & (0x08 | 0x10 | 0x20 | 0x80)) | state);
}

rds* rds_open(int32_t pool, int mode, const RdsColumn* columns, int count, int row_length) {
  int kind = mode & (RDS_CHANGES | RDS_ROWS | RDS_SORTED);
  if (kind != RDS_CHANGES && kind != RDS_ROWS && kind != (RDS_ROWS | RDS_SORTED))
    fprintf(stderr, "Illegal flag for RDS: %o (%o)\n", kind, mode);
  // With RDS_STATES each stored row grows by the state vector: 10 columns add 3 bytes. The limit
  // below also keeps both lengths within the int16_t fields they are stored in.
  int with_states = row_length + ((mode & RDS_STATES) ? state_vector_bytes(count) : 0);
  if (with_states > RDS_MAX_ROW || row_length > RDS_MAX_ROW) {
    log_mesg(__FILE__, __LINE__, "rds_open", LOG_FILE | LOG_STDERR, "Rds size (%d,%d) exceeds internal limit (%d)\n",
             row_length, with_states, RDS_MAX_ROW);
    return nullptr;
  }
  if (count < 0 || row_length < 0 || (count > 0 && !columns)) return nullptr;
  for (int i = 0; i < count; ++i) {
    const RdsColumn& c = columns[i];
    // Later copies and compares use these offsets without checking, so each column must lie wholly
    // inside the row.
    if (c.offset < 0 || c.width < 0 || c.count < 0 || c.offset + qprds::column_bytes(c) > row_length) {
      log_mesg(__FILE__, __LINE__, "rds_open", LOG_FILE | LOG_STDERR,
               "Rds column %d (offset %d, %d x %d bytes) lies outside the row of %d bytes", i + 1, c.offset, c.count,
               c.width, row_length);
      return nullptr;
    }
  }
  if (pool == 0) {
    pool = mal_reserve_id(0, 1024);
    if (pool <= 0) return nullptr;
    // The flag makes rds_close free the pool as a whole; without it the pool belongs to the caller
    // and outlives the store.
    mode |= RDS_OWN_POOL;
  }
  rds* s = static_cast<rds*>(mal_allocater(sizeof(rds), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, pool, nullptr));
  if (!s) return nullptr;
  s->pool = pool;
  s->mode = mode;
  // Set apart from the zeroed rest because 0 is a valid file descriptor.
  s->spill_fd = -1;
  s->ncolumns = count;
  s->row_length = static_cast<int16_t>(row_length);
  s->row_length_states = static_cast<int16_t>(with_states);
  s->columns = static_cast<RdsColumn*>(qprds::alloc(s, static_cast<int32_t>(sizeof(RdsColumn)) * (count + 1)));
  s->in_record = static_cast<uint8_t*>(qprds::alloc(s, count + 1));
  s->current = static_cast<unsigned char*>(qprds::alloc(s, with_states + 1));
  s->work = static_cast<unsigned char*>(qprds::alloc(s, with_states + 1));
  // Longest change record: row number, an entry per column, the values.
  s->encode_size = 4 + 5 * (count + 1) + row_length;
  s->encode = static_cast<unsigned char*>(qprds::alloc(s, s->encode_size));
  if (mode & RDS_SORTED) {
    s->index_room = 256;
    s->index = static_cast<int32_t*>(qprds::alloc(s, static_cast<int32_t>(sizeof(int32_t)) * s->index_room));
  }
  if (!s->columns || !s->in_record || !s->current || !s->work || !s->encode || ((mode & RDS_SORTED) && !s->index)) {
    // The store was allocated zeroed, so blocks that were not obtained are null and rds_close
    // passes over them.
    rds_close(s);
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    s->columns[i] = columns[i];
    // The caller's states are not taken over; each column starts as a plain value.
    s->columns[i].state = RDS_VALUE;
    s->columns[i].prev_state = RDS_VALUE;
  }
  return s;
}

rds* rds_open_update_actions(int32_t pool, const dd_table* table, RdsColumn** columns, int* count) {
  if (!table) return nullptr;
  dd_column* list[DD_MAX_COLUMN_LIST];
  // The extra place is for the null pointer that ends the list, which the counting loop below
  // relies on.
  if (table->ncolumns + 1 > DD_MAX_COLUMN_LIST) return nullptr;
  sort_columns_by_offset(nullptr, table, list);
  int n = 0;
  while (list[n]) ++n;
  RdsColumn cols[DD_MAX_COLUMN_LIST + 3] = {};
  int16_t offsets[DD_MAX_COLUMN_LIST + 3];
  for (int i = 0; i < 3; ++i) {
    cols[i] = RdsColumn{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, static_cast<int16_t>(4 * i), 1};
    // The three header columns have no place in the table row; the pack and unpack functions start
    // at column index 3 and do not read these entries.
    offsets[i] = -1;
  }
  int at = 12;
  for (int i = 0; i < n; ++i) {
    fill_column(&cols[3 + i], list[i], at);
    offsets[3 + i] = static_cast<int16_t>(list[i]->offset);
    at += list[i]->size;
    // Stops before an offset could outgrow int16_t. rds_open then gets a row length above
    // RDS_MAX_ROW and refuses the store before it looks at the columns.
    if (at > RDS_MAX_ROW) break;
  }
  rds* s = rds_open(pool, RDS_CHANGES, cols, n + 3, at);
  if (!s) return nullptr;
  s->table_offsets = static_cast<int16_t*>(qprds::alloc(s, static_cast<int32_t>(sizeof(int16_t)) * (n + 3)));
  if (!s->table_offsets) {
    rds_close(s);
    return nullptr;
  }
  memcpy(s->table_offsets, offsets, sizeof(int16_t) * static_cast<size_t>(n + 3));
  // Hands out the store's own array, not a copy: states set through it are what the next put
  // writes, and it is gone once the store is closed.
  if (columns) *columns = s->columns;
  if (count) *count = s->ncolumns;
  return s;
}

rds* rds_open_refcount_actions(int32_t pool, const dd_table* table) {
  if (!table) return nullptr;
  dd_column* list[DD_MAX_COLUMN_LIST];
  // Without key parts or columns for index 1 there is nothing to group by, so no store is opened.
  if (!search_key_parts(table, 1) || !list_index_columns(table, 1, list)) return nullptr;
  int n = 0;
  while (list[n]) ++n;
  RdsColumn cols[DD_MAX_COLUMN_LIST + 2] = {};
  int16_t keys[DD_MAX_COLUMN_LIST + 1];
  int at = 0;
  for (int i = 0; i < n; ++i) {
    fill_column(&cols[i], list[i], at);
    at += list[i]->size;
    keys[i] = static_cast<int16_t>(i + 1);
  }
  keys[n] = 0;
  // Two key columns of 4 and 8 bytes put the counters at 12 and 16 in a row of 20 bytes; as
  // columns they are numbers 3 and 4.
  cols[n] = RdsColumn{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, static_cast<int16_t>(at), 1};
  cols[n + 1] = RdsColumn{RDS_LONG, RDS_VALUE, RDS_VALUE, 4, static_cast<int16_t>(at + 4), 1};
  rds* s = rds_open(pool, RDS_ROWS | RDS_SORTED, cols, n + 2, at + 8);
  if (!s) return nullptr;
  RdsAggregate aggregates[2] = {{static_cast<int16_t>(n + 1), RDS_AGG_REFCNT1},
                                {static_cast<int16_t>(n + 2), RDS_AGG_REFCNT2}};
  if (rds_set_group(s, keys, aggregates, 2) < 0) {
    rds_close(s);
    return nullptr;
  }
  return s;
}

void rds_pack_table_row(const rds* store, int32_t h0, int32_t h1, int32_t h2, const unsigned char* table_row,
                        unsigned char* packed) {
  qprds::put_u32(packed, static_cast<uint32_t>(h0));
  qprds::put_u32(packed + 4, static_cast<uint32_t>(h1));
  qprds::put_u32(packed + 8, static_cast<uint32_t>(h2));
  // A store not opened by rds_open_update_actions has no table offsets, so only the 12 header
  // bytes are written.
  if (!store->table_offsets) return;
  for (int i = 3; i < store->ncolumns; ++i) {
    const RdsColumn& c = store->columns[i];
    memcpy(packed + c.offset, table_row + store->table_offsets[i], static_cast<size_t>(qprds::column_bytes(c)));
  }
}

void rds_unpack_table_row(const rds* store, const unsigned char* packed, unsigned char* table_row) {
  if (!store->table_offsets) return;
  for (int i = 3; i < store->ncolumns; ++i) {
    const RdsColumn& c = store->columns[i];
    memcpy(table_row + store->table_offsets[i], packed + c.offset, static_cast<size_t>(qprds::column_bytes(c)));
  }
}

// Empties the store for reuse; columns, grouping and buffers stay. With RDS_KEEP and no force it
// does nothing and still returns 0.
int rds_reset(rds* store, int force) {
  if (!store) return -1;
  if ((store->mode & RDS_KEEP) && !force) return 0;
  qprds::release_storage(store);
  store->nrows = 0;
  store->read_position = 0;
  store->read_byte = 0;
  store->used = 0;
  store->nindex = 0;
  // Makes the first record after the reset carry all values, since a reader starting there has no
  // earlier row to build on.
  store->have_previous = false;
  for (int i = 0; i < store->ncolumns; ++i) store->columns[i].state = store->columns[i].prev_state = RDS_VALUE;
  return 0;
}

int rds_close(rds* store) {
  if (!store) return -1;
  qprds::release_storage(store);
  // The store itself lies in this pool, so nothing in it may be used after the call. In a caller's
  // pool the blocks are freed one by one instead, the store last.
  if (store->mode & RDS_OWN_POOL) return mal_free_id(store->pool) < 0 ? -1 : 0;
  void* blocks[] = {store->columns,    store->in_record,  store->current, store->work,         store->encode,
                    store->index,      store->group_keys, store->aggregates, store->table_offsets};
  for (void* b : blocks)
    if (b) mal_free(b);
  mal_free(store);
  return 0;
}

int rds_put_seq(rds* store, const unsigned char* row) {
  if (!store || !row) return -1;
  // A sorted store takes rows through rds_put_group, which also enters them in the index; a row
  // appended here would never be found.
  if (store->mode & RDS_SORTED) return -1;
  if (store->mode & RDS_CHANGES) return qprds::put_change_record(store, row);
  int32_t length = store->row_length_states;
  if (refuse_size(store, length)) return -1;
  int64_t at = int64_t{store->nrows} * length;
  if (qprds::write_at(store, at, row, store->row_length) < 0) return -1;
  if (store->mode & RDS_STATES) {
    unsigned char vector[RDS_MAX_ROW / 4 + 8];
    write_states(store, vector);
    if (qprds::write_at(store, at + store->row_length, vector, length - store->row_length) < 0) return -1;
  }
  // Raised only after the row and its state vector are written, so after a failed write the next
  // put uses the same place again.
  store->used = at + length;
  ++store->nrows;
  return 0;
}

void rds_rewind(rds* store) {
  store->read_position = 0;
  store->read_byte = 0;
}

int rds_get_seq(rds* store, unsigned char* destination) {
  if (!store) return -1;
  if (store->mode & RDS_CHANGES) {
    int r = qprds::get_change_record(store);
    if (r == 0 && destination) memcpy(destination, store->current, static_cast<size_t>(store->row_length));
    return r;
  }
  int32_t row;
  if (store->mode & RDS_SORTED) {
    if (store->read_position >= store->nindex) return 1;
    // read_position counts in key order here, and the index turns it into the number of the stored
    // row.
    row = store->index[store->read_position];
  } else {
    if (store->read_position >= store->nrows) return 1;
    row = store->read_position;
  }
  int32_t length = store->row_length_states;
  if (qprds::read_at(store, int64_t{row} * length, store->current, length) < 0) return -1;
  ++store->read_position;
  if (store->mode & RDS_STATES) read_states(store, store->current + store->row_length);
  // The state vector is copied along, so with RDS_STATES the destination needs row_length plus the
  // vector's bytes. A change store copies row_length only.
  if (destination) memcpy(destination, store->current, static_cast<size_t>(length));
  return 0;
}

int rds_get_expand_row(rds* store, unsigned char* destination) {
  // An empty store gives a zeroed row and returns 0, which tells it from the row length returned
  // otherwise.
  if (store->nrows == 0) {
    memset(destination, 0, static_cast<size_t>(store->row_length));
    return 0;
  }
  memcpy(destination, store->current, static_cast<size_t>(store->row_length));
  return store->row_length;
}

int rds_write_to_sp(rds* store, AlStream* stream) {
  if (!store || !stream) return -1;
  if (store->used > RDS_MAX_BYTES) {
    log_mesg(__FILE__, __LINE__, "rds_write_to_sp", LOG_FILE | LOG_STDERR,
             "Row data store of %lld bytes is too large to send", static_cast<long long>(store->used));
    return -1;
  }
  w_long(stream, static_cast<int32_t>(store->used));
  // An empty store sends its size 0 and nothing more; the row count and data follow only a size
  // above 0.
  if (store->used == 0) return (stream->flags & AL_S_ERROR) ? -1 : 0;
  w_long(stream, store->nrows);
  unsigned char chunk[RDS_SEND_CHUNK];
  // The bytes go out in storage order, not index order. 5000 bytes leave as chunks of 3096 and
  // 1904.
  for (int64_t at = 0; at < store->used; at += RDS_SEND_CHUNK) {
    int32_t n = static_cast<int32_t>(store->used - at < RDS_SEND_CHUNK ? store->used - at : RDS_SEND_CHUNK);
    if (qprds::read_at(store, at, chunk, n) < 0) return -1;
    if (swrite_blok(chunk, n, stream) != n) return -1;
  }
  return (stream->flags & AL_S_ERROR) ? -1 : 0;
}

RdsColumn* rds_columns(rds* store, int* count) {
  if (count) *count = store->ncolumns;
  return store->columns;
}
// In a sorted store this counts the groups stored; rds_del_idx does not lower it.
int32_t rds_row_count(const rds* store) { return store->nrows; }
int64_t rds_total_bytes(const rds* store) { return store->used; }
int rds_row_length(const rds* store) { return store->row_length; }
int rds_mode(const rds* store) { return store->mode; }
const char* rds_spill_name(const rds* store) { return store->spill_name; }
