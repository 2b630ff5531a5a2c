// The dump of a row data store to the query trace: its layout, keys, group
// functions and rows.
#include <cstdio>

#include "db/lib/qp/query/qp_query_int.h"
#include "db/lib/qp/query/store/qp_store.h"
#include "db/lib/qp/rds/qp_rds_int.h"
#include "general/lib/al_1/num/al_number.h"

namespace {
// Writes a row data store to the query trace in many short qp_trace calls, so one printed line is
// often several log writes. qp_rds_dump goes from the layout to the keys and group functions and
// then to the rows, fetching each into a local buffer with qp_rds_row_at and handing it to
// dump_row. Function codes count from 1, and a code outside 1 to 9 gets a fixed text instead of a
// read past the name table.
const char* function_name(int function) {
  static const char* const names[] = {"MIN", "MAX", "COUNT", "SUM(long)", "AVG(long)", "SUM(dbl)", "AVG(dbl)",
                                      "REFCNTD", "REFCNTU"};
  return function >= 1 && function <= 9 ? names[function - 1] : "Unknown RDS function";
}

void dump_row(const rds* store, const unsigned char* row) {
  const unsigned char* states = (store->mode & RDS_STATES) ? row + store->row_length : nullptr;
  for (int i = 0; i < store->ncolumns; ++i) {
    // Four columns share a state byte, lowest bits first: with a first byte of 0x34, column 1 has
    // code 1, column 2 has code 3, and columns 0 and 3 have code 0 and print their values.
    int code = states ? (states[i / 4] >> (2 * (i % 4))) & 3 : 0;
    if (code == 1) { qp_trace(0, "<unref> "); continue; }
    if (code == 2) { qp_trace(0, "<clear> "); continue; }
    if (code == 3) { qp_trace(0, "<null> "); continue; }
    const RdsColumn& c = store->columns[i];
    const unsigned char* p = row + c.offset;
    switch (c.kind) {
      case RDS_BYTE: qp_trace(0, "%d ", p[0]); break;
      case RDS_SHORT: qp_trace(0, "%d ", qp_get_be16(p)); break;
      case RDS_LONG: qp_trace(0, "%d ", qp_get_be32(p)); break;
      case RDS_FLOAT: qp_trace(0, "%f ", float_out(p)); break;
      case RDS_DOUBLE: qp_trace(0, "%f ", double_out(p)); break;
      // The precision limits the output to the column's bytes, so the text needs no terminator in
      // the row.
      default: qp_trace(0, "%.*s ", qprds::column_bytes(c), reinterpret_cast<const char*>(p)); break;
    }
  }
  qp_trace(0, "\n");
}
}  // namespace

void qp_rds_dump(rds* store) {
  if (!store) return;
  qp_trace(0, "Dump Info on RDS:");
  qp_trace(0, "MalId %d - Size %d %d - Flag %d\n", store->pool, store->row_length, store->row_length_states,
           store->mode);
  for (int i = 0; i < store->ncolumns; ++i) {
    const RdsColumn& c = store->columns[i];
    qp_trace(0, "[%2d] type %3d dept %3d size %3d offset %3d\n", i, c.kind, c.count, c.width, c.offset);
  }
  if (store->sort_key) {
    qp_trace(0, "Index:");
    // Key lists end at the first 0, so 0 cannot be a key entry.
    for (const int16_t* k = store->sort_key; *k; ++k) qp_trace(0, " %d", *k);
    qp_trace(0, "\n");
  }
  if (store->group_keys) {
    qp_trace(0, "Group Index:");
    for (const int16_t* k = store->group_keys; *k; ++k) qp_trace(0, " %d", *k);
    qp_trace(0, "\nGroup Func: ");
    for (int i = 0; i < store->naggregates; ++i)
      qp_trace(0, " %d (%s)", store->aggregates[i].function, function_name(store->aggregates[i].function));
    qp_trace(0, "\n");
  }
  // For a store of change records just the used byte count is shown; its rows are not decoded.
  if (store->mode & RDS_CHANGES) {
    qp_trace(0, "Total used %d\n", static_cast<int32_t>(store->used));
  } else {
    // Holds a row and its states. At two bits a column, and with at least one byte of data a
    // column, the states add no more than a quarter of the row.
    unsigned char row[RDS_MAX_ROW + RDS_MAX_ROW / 4 + 8];
    int32_t total = (store->mode & RDS_SORTED) ? store->nindex : store->nrows;
    for (int32_t i = 0; i < total; ++i) {
      // A row that cannot be fetched ends the listing early, but the closing line is still
      // written.
      if (qp_rds_row_at(store, i, row) != 0) break;
      dump_row(store, row);
    }
  }
  qp_trace(0, "End of RDS\n");
}
