// The row data store: rows collected in memory pages (the first 64 KB) and a
// spill file (the rest), as change records (the buffered updates a client
// sends a driver), sequential rows, or rows grouped and sorted by a key.
// One implementation serves the database client and the query processor.
#pragma once

#include <cstdint>

struct AlStream;
struct dd_table;

// Column kinds.
enum : int32_t {
  RDS_BYTE = 1,
  RDS_SHORT = 2,     // 16-bit integer, big-endian
  RDS_LONG = 3,      // 32-bit integer, big-endian
  RDS_FLOAT = 4,     // single real (row byte order)
  RDS_DOUBLE = 5,    // double real (row byte order)
  RDS_TEXT = 6,      // text of width x count bytes
  RDS_LONGTEXT = 7,  // one text of more than 8 bytes; trailing blanks dropped in change records
};

// Column state flags. RDS_NOCHANGE with RDS_LAST on column 1 marks a change
// record without changes.
enum : uint8_t {
  RDS_VALUE = 0x01,
  RDS_CLEAR = 0x02,
  RDS_NULL = 0x04,
  RDS_LAST = 0x10,
  RDS_NOCHANGE = 0x20,
  RDS_UNREF = 0x40,
  RDS_STATE_BITS = RDS_VALUE | RDS_CLEAR | RDS_NULL | RDS_UNREF,
};

// Two-bit state codes of a row's state vector (flag RDS_STATES; 4 columns a
// byte, the first column in the low bits).
enum : int { RDS_CODE_VALUE = 0, RDS_CODE_UNREF = 1, RDS_CODE_CLEAR = 2, RDS_CODE_NULL = 3 };

// Mode flags.
enum : int {
  RDS_CHANGES = 0x02,  // sequential change records
  RDS_ROWS = 0x04,     // sequential rows
  RDS_SORTED = 0x08,   // with RDS_ROWS: sorted through an index
  RDS_KEEP = 0x10,     // kept on reset unless forced
  RDS_OWN_POOL = 0x20, // the store made its own memory pool
  RDS_STATES = 0x40,   // each row carries a state vector after it
};

// Aggregate functions of a grouped store.
enum : int {
  RDS_AGG_MIN = 1,
  RDS_AGG_MAX = 2,
  RDS_AGG_COUNT = 3,
  RDS_AGG_SUM_INT = 4,  // 4 and 5: integer sums
  RDS_AGG_SUM_INT2 = 5,
  RDS_AGG_SUM_REAL = 6,  // 6 and 7: real sums
  RDS_AGG_SUM_REAL2 = 7,
  RDS_AGG_REFCNT1 = 8,  // reference counter by action bits 0-2
  RDS_AGG_REFCNT2 = 9,  // reference counter by action bits 3-5
};

inline constexpr int RDS_MAX_ROW = 30960;       // largest row length
inline constexpr int RDS_PAGE_SIZE = 4096;
inline constexpr int RDS_PAGES = 16;            // in-memory part: 65536 bytes
inline constexpr int RDS_SEND_CHUNK = 3096;     // rds_write_to_sp writes in these
inline constexpr int64_t RDS_MAX_BYTES = INT32_MAX;  // a store's size travels as an i32

struct RdsColumn {
  int32_t kind;        // RDS_BYTE .. RDS_LONGTEXT
  uint8_t state;       // RDS_VALUE, RDS_CLEAR, RDS_NULL, RDS_UNREF (+ marks)
  uint8_t prev_state;  // state in the previous row
  int16_t width;       // bytes of one element
  int16_t offset;      // in the row
  int16_t count;       // elements
};

// One aggregate column of a grouped store: column number (from 1) and function.
struct RdsAggregate {
  int16_t column;
  int16_t function;
};

struct rds;  // a store (qp_rds_int.h)

// Opens a store of `count` columns (copied) and rows of `row_length` bytes.
// pool: a tracked allocator id, 0 for a pool of the store's own. Null (with
// a log record) when a row length passes RDS_MAX_ROW.
rds* rds_open(int32_t pool, int mode, const RdsColumn* columns, int count, int row_length);
// Change-record store of a table's buffered updates: three i32 header
// columns at 0, 4, 8, then the table's stored columns in offset order packed
// from 12. The store's column descriptors come back through columns/count.
rds* rds_open_update_actions(int32_t pool, const dd_table* table, RdsColumn** columns, int* count);
// Grouped store of reference-counter changes: the columns of key 1 packed
// from 0, then two i32 counters summed with RDS_AGG_REFCNT1 and 2.
rds* rds_open_refcount_actions(int32_t pool, const dd_table* table);
// Makes a sorted store grouped: key column numbers ending in 0, aggregates.
int rds_set_group(rds* store, const int16_t* key_columns, const RdsAggregate* aggregates, int count);

int rds_reset(rds* store, int force);
int rds_close(rds* store);

int rds_put_seq(rds* store, const unsigned char* row);
int rds_put_group(rds* store, const unsigned char* row, int action_bits);
int rds_srch(rds* store, const unsigned char* key_row, int32_t* position, unsigned char* work,
             const int16_t* columns);
int rds_del_idx(rds* store, int32_t position);
int rds_get_seq(rds* store, unsigned char* destination);
// Starts reading from the first row again.
void rds_rewind(rds* store);
int rds_get_expand_row(rds* store, unsigned char* destination);
int rds_write_to_sp(rds* store, AlStream* stream);

// Accessors.
RdsColumn* rds_columns(rds* store, int* count);
int32_t rds_row_count(const rds* store);
int64_t rds_total_bytes(const rds* store);
int rds_row_length(const rds* store);
int rds_mode(const rds* store);
// The spill file's name, or null while the store has none.
const char* rds_spill_name(const rds* store);
// Stores a row of the update-actions store from a table row: the three
// header values, then each stored column's bytes.
void rds_pack_table_row(const rds* store, int32_t h0, int32_t h1, int32_t h2, const unsigned char* table_row,
                        unsigned char* packed);
// The reverse: the table row's stored columns from a packed row.
void rds_unpack_table_row(const rds* store, const unsigned char* packed, unsigned char* table_row);

// Sets one state bit, keeping the marks 0x08, 0x10, 0x20 and 0x80.
void set_rdscol_state(RdsColumn* column, int state);

int qp_strcmp_len(const char* a, const char* b, int length);

void dump_rds_rows(rds* store);
void dump_rds_row(rds* store, const unsigned char* row);
void dump_rds_row_reduced(rds* store, const unsigned char* row, int32_t row_number, int reduced);
void qpdump(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
