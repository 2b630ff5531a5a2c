// The dump of a row data store to the query trace: its layout, keys, group
// functions and rows.
#include <cstdio>

#include "db/lib/qp/rds/qp_rds_query.h"
#include "db/lib/qp/rds/qp_rds_int.h"
#include "general/lib/al_1/num/al_number.h"

namespace {
// Prints a store to the query trace for diagnosis. qp_rds_dump writes the layout, keys and
// aggregates, for which function_name turns numbers 1 to 9 into text, and then fetches the rows
// one by one with qp_rds_row_at and hands them to dump_row. Rows of a sorted store come out in key
// order, and fetching them settles its pending index entries. The sequential read position stays
// where it was.
const char* function_name(int function) {
  static const char* const names[] = {"MIN", "MAX", "COUNT", "SUM(long)", "AVG(long)", "SUM(dbl)", "AVG(dbl)",
                                      "REFCNTD", "REFCNTU"};
  return function >= 1 && function <= 9 ? names[function - 1] : "Unknown RDS function";
}

void dump_row(const rds* store, const unsigned char* row) {
  const unsigned char* states = (store->mode & RDS_STATES) ? row + store->row_length : nullptr;
  for (int i = 0; i < store->ncolumns; ++i) {
    // Two bits per column, four columns to a byte: column index 6 is byte 1, shifted right by 4.
    // Without a state vector each column counts as a value.
    int code = states ? (states[i / 4] >> (2 * (i % 4))) & 3 : 0;
    if (code == 1) { qprds::q_trace("<unref> "); continue; }
    if (code == 2) { qprds::q_trace("<clear> "); continue; }
    if (code == 3) { qprds::q_trace("<null> "); continue; }
    const RdsColumn& c = store->columns[i];
    const unsigned char* p = row + c.offset;
    switch (c.kind) {
      case RDS_BYTE: qprds::q_trace("%d ", p[0]); break;
      case RDS_SHORT: qprds::q_trace("%d ", qprds::get_i16(p)); break;
      case RDS_LONG: qprds::q_trace("%d ", qprds::get_i32(p)); break;
      case RDS_FLOAT: qprds::q_trace("%f ", float_out(p)); break;
      case RDS_DOUBLE: qprds::q_trace("%f ", double_out(p)); break;
      // Text in a row has no terminator of its own, so the column's byte length limits what is
      // printed.
      default: qprds::q_trace("%.*s ", qprds::column_bytes(c), reinterpret_cast<const char*>(p)); break;
    }
  }
  qprds::q_trace("\n");
}
}  // namespace

void qp_rds_dump(rds* store) {
  if (!store) return;
  qprds::q_trace("Dump Info on RDS:");
  qprds::q_trace("MalId %d - Size %d %d - Flag %d\n", store->pool, store->row_length, store->row_length_states,
           store->mode);
  if (store->mode & RDS_CHANGES) {
    // How much the change records save: the bytes used against the longest
    // record and against the plain row, each for every row (no rows: 0).
    const double rows = store->nrows;
    // Held as a double so that the ratios below are not cut to whole numbers: 2000 bytes for 100
    // rows with records of up to 50 bytes give 0.40.
    const double used = static_cast<double>(store->used);
    qprds::q_trace("Reduction at entry %d, total used %d (row size %d, reduce size %d)\n", store->nrows,
                   static_cast<int32_t>(store->used), store->row_length, store->encode_size);
    qprds::q_trace("Total unreduced: %2.2f\n", rows > 0 && store->encode_size > 0 ? used / (store->encode_size * rows) : 0.0);
    qprds::q_trace("Without reduction: %2.2f\n", rows > 0 && store->row_length > 0 ? used / (store->row_length * rows) : 0.0);
  }
  for (int i = 0; i < store->ncolumns; ++i) {
    const RdsColumn& c = store->columns[i];
    qprds::q_trace("[%2d] type %3d dept %3d size %3d offset %3d\n", i, c.kind, c.count, c.width, c.offset);
  }
  if (store->sort_key) {
    qprds::q_trace("Index:");
    for (const int16_t* k = store->sort_key; *k; ++k) qprds::q_trace(" %d", *k);
    qprds::q_trace("\n");
  }
  if (store->group_keys) {
    qprds::q_trace("Group Index:");
    for (const int16_t* k = store->group_keys; *k; ++k) qprds::q_trace(" %d", *k);
    qprds::q_trace("\nGroup Func: ");
    for (int i = 0; i < store->naggregates; ++i)
      qprds::q_trace(" %d (%s)", store->aggregates[i].function, function_name(store->aggregates[i].function));
    qprds::q_trace("\n");
  }
  // Change records differ in length and cannot be fetched by position, so such a store shows only
  // its layout.
  if (!(store->mode & RDS_CHANGES)) {
    // Room for the longest row and the state vector that qp_rds_row_at puts behind it.
    unsigned char row[RDS_MAX_ROW + RDS_MAX_ROW / 4 + 8];
    int32_t total = (store->mode & RDS_SORTED) ? store->nindex : store->nrows;
    for (int32_t i = 0; i < total; ++i) {
      // A row that cannot be read ends the listing, but the closing line still follows.
      if (qp_rds_row_at(store, i, row) != 0) break;
      dump_row(store, row);
    }
  }
  qprds::q_trace("End of RDS\n");
}
