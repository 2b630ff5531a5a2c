// Internals of the row data store, shared by its sources and by the query
// processor's own kinds of store built on the same pages and spill file.
//
// Storage: byte position p of a store's data lies in page p / 4096 at
// p % 4096 while p < 65536, else in the spill file at p - 65536.
//
// Change record (RDS_CHANGES; one per row; integers big-endian):
//   OFFSET  SIZE  MEANING
//   0       4     row number + 1 (0 ends the data: "End of RDS")
//   4       2     column number, from 1     } once per changed column,
//   6       1     state flags (RDS_*)       } in column order; the last
//   7       n     value, only for RDS_VALUE } carries RDS_LAST
// A value is width x count raw bytes; a RDS_LONGTEXT value is u16 length and
// the text without trailing blanks. A row without changes is column 1 with
// the state byte 0x30 (RDS_LAST | RDS_NOCHANGE).
//
// Sequential and sorted rows (RDS_ROWS): row n at n x row length with
// states; under RDS_STATES a state vector of (columns + 3) / 4 bytes follows
// the row. Sorted stores keep an index of row numbers in key order.
#pragma once

#include <cstdint>

#include "db/lib/qp/rds/qp_rds.h"

struct RdsPage;
struct dd_column;

struct rds {
  RdsPage* pages[RDS_PAGES];  // the first 65536 bytes; null until written
  RdsColumn* columns;
  int ncolumns;
  int16_t row_length_states;  // row length plus the state vector
  int16_t row_length;
  int32_t nrows;
  int32_t read_position;  // next row (RDS_ROWS, index position when sorted)
  int64_t read_byte;      // next byte of change records
  int64_t used;           // bytes used
  int64_t highest;        // end of the highest byte written
  char* spill_name;       // null until the spill file exists
  int spill_fd;           // -1 without one
  int mode;
  int32_t pool;
  // Grouped stores.
  int16_t* group_keys;           // key column numbers ending in 0
  RdsAggregate* aggregates;      // per aggregate column
  int naggregates;
  // Current row image (row length with states) and a work row.
  unsigned char* current;
  unsigned char* work;
  unsigned char* encode;  // one encoded change record
  int32_t encode_size;
  bool have_previous;     // a change record was written since the reset
  uint8_t* in_record;     // per column: named in the last decoded record
  // Sorted stores.
  int32_t* index;
  int32_t nindex;
  int32_t index_room;
  int16_t* sort_key;  // the query processor's sort key (signed column numbers, 0-terminated)
  // Index entries at the end of the index that sorted puts appended and
  // that are not in key order yet (qprds::settle puts them there).
  int32_t pending;
  // Read cache of the spill file: its first mirror_len bytes as written
  // (up to MIRROR_LIMIT), so that reads in index order do not go to the file.
  unsigned char* mirror;
  int64_t mirror_len;
  int64_t mirror_room;
  // Rewrites of mirrored bytes away from the write buffer stay in the
  // mirror; the stretch they cover goes to the file in one write when the
  // mirror stops or the file itself is read. Empty when dirty_end <= dirty_start.
  int64_t dirty_start;
  int64_t dirty_end;
  // Spill buffers: appends collect in the write buffer, reads come through
  // the read buffer.
  unsigned char* wbuf;
  int64_t wbuf_start;  // spill offset of wbuf[0]
  int32_t wbuf_len;
  unsigned char* rbuf;
  int64_t rbuf_start;
  int32_t rbuf_len;
  rds* next_spilling;  // list of stores with a spill file (removed at exit)
  // Update-actions stores: per column, its offset in the table row (-1 for
  // the header columns).
  int16_t* table_offsets;
};

namespace qprds {

inline constexpr int64_t MEMORY_BYTES = int64_t{RDS_PAGES} * RDS_PAGE_SIZE;
inline constexpr int32_t SPILL_BUFFER = 64 * 1024;
inline constexpr int64_t MIRROR_LIMIT = 64 * 1024 * 1024;

// Bytes at a position: 0, or -1 after a log record (kdb_errno 304 when the
// spill file cannot be made). Reading past the highest byte written fails.
int write_at(rds* store, int64_t position, const void* source, int32_t count);
int read_at(rds* store, int64_t position, void* destination, int32_t count);
// Returns the pages and removes the spill file.
void release_storage(rds* store);

// Pool memory of the store (zero-filled, tracked).
void* alloc(rds* store, int32_t size);

// Big-endian fields.
inline uint32_t get_u32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint16_t get_u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void put_u32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void put_u16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

// Bytes a column takes in a row.
inline int column_bytes(const RdsColumn& c) { return c.width * c.count; }
// Two-bit code of a state, and back.
int state_code(uint8_t state);
uint8_t code_state(int code);

// Change records: encodes `row` against the current row image (and makes it
// the current row); decodes the next record into the current row image.
// decode: 0, 1 at the end, -1 on a read failure or a damaged record.
int put_change_record(rds* store, const unsigned char* row);
int get_change_record(rds* store);

// Puts row number `row` at index position `position`, shifting the later
// entries up by one (the index grows by 256 entries when full).
int insert_index(rds* store, int32_t position, int32_t row);

// Compares the listed columns (0-terminated numbers from 1; all when null)
// of two rows: -1, 0, 1.
int compare_rows(const rds* store, const unsigned char* a, const unsigned char* b, const int16_t* columns);

// The descriptor of a dictionary column placed at `offset`.
int32_t rds_kind_of(const dd_column* c);
void fill_column(RdsColumn* r, const dd_column* c, int offset);

// Orders the pending index entries of sorted puts into the index: 0, -1.
int settle(rds* store);

// The query processor's store operations report through rds_set_report.
void q_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void q_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool q_traced(int32_t bit);
#define RDSQ_ILLEGAL() qprds::q_trace("Illegal condition at %s:%d\n", __FILE__, __LINE__)

// Signed big-endian fields.
inline int32_t get_i32(const unsigned char* p) { return static_cast<int32_t>(get_u32(p)); }
inline int16_t get_i16(const unsigned char* p) { return static_cast<int16_t>(get_u16(p)); }
inline void put_i32(unsigned char* p, int32_t v) { put_u32(p, static_cast<uint32_t>(v)); }
inline void put_i16(unsigned char* p, int32_t v) { put_u16(p, static_cast<uint32_t>(v) & 0xFFFF); }

}  // namespace qprds
