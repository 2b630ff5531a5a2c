// The query processor's kinds of row data store on the same pages, spill
// file and rows: fixed-size rows with a sorted index and column states,
// value sets, value operands, sorted, unique and grouped puts, the paged
// byte space with its limits, and the buffered-update streams of the
// EXE_UPDATE request (a table's packed rows as the client's store holds
// them).
#pragma once

#include <cstdint>

#include "db/lib/qp/rds/qp_rds.h"

struct AlStream;
struct dd_column;
struct dd_table;

// Aggregate function EXISTS, stored like COUNT as a 32-bit integer.
enum : int { RDS_AGG_EXISTS = 10 };

// Opens a store. flags: RDS_CHANGES, RDS_ROWS or RDS_ROWS | RDS_SORTED,
// with RDS_STATES; null above the row limit.
rds* qp_rds_open(int max_packed, int row_size, int ncols, const RdsColumn* columns, int32_t pool, int flags);
// Fixed-size rows with a sorted index, one column per dictionary column
// (in the order given), after a 16-bit column when leading_key is set.
rds* qp_rds_open_fixed(const dd_column* const* columns, int count, int leading_key, int32_t pool);
// The buffered updates of a table's cursor: three 32-bit columns (sequence
// number, action code, action flags), then the table's stored columns.
rds* qp_rds_new_update_buffer(int32_t pool, const dd_table* table);

// Sort key: 1-based column numbers, negative descending, 0-terminated (copied).
int qp_rds_set_sort_key(rds* store, const int16_t* key);
// The store keeps its rows over a reset that is not forced.
void qp_rds_keep(rds* store);

// Where these operations report: trace lines (the query trace) and errors
// (the current query's error); trace_word selects the optional traces (bit
// 0x4000: the numbers and pieces of update streams). Unset: nothing.
struct RdsReport {
  void (*trace)(const char* text) = nullptr;
  void (*error)(const char* text) = nullptr;
  const int32_t* trace_word = nullptr;
};
void rds_set_report(const RdsReport& report);

int qp_rds_put(rds* store, const unsigned char* row);
int qp_rds_insert_at(rds* store, const unsigned char* row, int32_t position, int replace);
int qp_rds_put_sorted(rds* store, const unsigned char* row);
int qp_rds_put_unique(rds* store, const unsigned char* row);
int qp_rds_put_group(rds* store, const unsigned char* row);
// 1 when a row with the same key is stored, 0 when not, -1 on a failure.
int qp_rds_contains_row(rds* store, const unsigned char* row);
// Combines a new row into a stored group row: 1 changed, 0 not, -1 error.
int upd_group(rds* store, unsigned char* stored, const unsigned char* row);

int qp_rds_next_row(rds* store, unsigned char* row);
void qp_rds_reset(rds* store);
int qp_rds_at_end(const rds* store);
// The row at index position `position` (storage order without an index):
// 0, 1 past the last row, -1 on a failure.
int qp_rds_row_at(rds* store, int32_t position, unsigned char* row);

// The byte space: 0, or -1 for an offset beyond the end of the data or an
// empty transfer (traced).
int qp_rds_write(rds* store, int32_t offset, const void* bytes, int32_t length);
int qp_rds_read(rds* store, int32_t offset, void* bytes, int32_t length);

// -1, 0, 1 for one column (negative number: descending); state vectors
// (two bits a column) order first when given.
int rds_compare_col(const rds* store, int column, const unsigned char* row1, const unsigned char* row2,
                    const unsigned char* states1, const unsigned char* states2);

void qp_rds_dump(rds* store);

// Buffered-update streams. A saved block: size and row count (big-endian
// 32-bit) and the data bytes.
int qp_rds_read_stream(rds* store, AlStream* stream);
// Null for a table without data, a skipped one, or (with *error -1) a
// failure.
unsigned char* qp_rds_read_saved(int* error, AlStream* stream, int32_t pool, int skip);
int qp_rds_load_saved(rds* store, const unsigned char* block);
