// Shared internals of the query-processor record modules.
#pragma once

#include "db/lib/qdb/qdb_hooks.h"
#include "db/lib/qp/query/qp_query.h"
#include "general/lib/al_1/mem/al_alloc.h"

// Trace bits of XQ_SQL_TRACE.
enum : int32_t {
  XQ_ORDER = 0x02, XQ_BIND = 0x08, XQ_COMPNR = 0x10, XQ_DETAIL = 0x40, XQ_PLAN = 0x800,
  XQ_FTS = 0x2000, XQ_STREAM = 0x4000, XQ_STEPS = 0x8000,
};

inline bool qp_traced(int32_t bit) { return (XQ_SQL_TRACE & bit) != 0; }

// The pool of the current query (0: the default pool).
inline int32_t qp_pool() { return qp_current_query ? qp_current_query->mem_id : 0; }

// Big-endian field access.
inline int32_t qp_get_be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
inline int16_t qp_get_be16(const unsigned char* p) {
  return static_cast<int16_t>((p[0] << 8) | p[1]);
}
inline void qp_put_be32(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}
inline void qp_put_be16(unsigned char* p, int32_t v) {
  p[0] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> 8);
  p[1] = static_cast<unsigned char>(v);
}

#include <cstddef>

#include "db/lib/dbs/dbs_dict.h"

// Driver dictionary column access: type, element count, element size, the
// whole column's size and the decimals of a real.
inline int qp_dd_type(const dbs_column* column) { return column->type; }
inline int qp_dd_depth(const dbs_column* column) {
  return (column->flags & DBS_COL_ARRAY) && column->depth ? column->depth : 1;
}
inline int qp_dd_elem_size(const dbs_column* column) { return dbs_dict_value_size(column); }
inline int qp_dd_size(const dbs_column* column) { return dbs_dict_column_size(column); }
inline int qp_dd_digits(const dbs_column* column) { return column->digits_after; }

// Truncation toward zero; values outside the 32-bit range saturate.
int32_t qp_double_to_long(double value);

// Evaluation pieces shared between the evaluator's modules.
int qp_eval_subquery(_qps_query* block);  // runs (or reuses) a scalar sub-query
int qp_refill_fix_set(_qps_query* block);
int qp_eval_compnr(qp_expr* expr);
int qp_eval_compnr_chk(qp_expr* expr);
inline int qp_index_number(const void* key) { return key ? static_cast<const dbs_index*>(key)->number : 0; }

// Puts the driver's log and exception report in force
// (qs_install_driver_hooks).
void qp_install_hooks(const QpHooks& hooks);

// The driver framework's dictionaries seen from a query table
// (exec/qs_driver.cpp): the entry of a table name for a company (0, -1
// none); the columns of the table's first index (NULL-terminated, in the
// query's pool; null without one); whether the key columns of a fill check
// are filled in the table's row (0) or not (-1).
int qp_table_dd_for_company(int32_t session_id, const char* name, int company, qp_table_dd* out);
const dbs_column* const* qp_first_index(qs_table* table);
int qp_key_columns_filled(qs_table* table, _qp_operand* check);

// The row-level road (exec/) as the evaluator, the dumps and the company
// switch reach it: the next row of a table view and of a search operation,
// a sub-query's run, the detach of a table's framework cursor, and dumps.
struct srch_oper;
int qs_view_next(qp_view* view);
int srch_next_row(srch_oper* search);
int qs_subquery_run(_qps_query* block);
void srch_detach_cursor(qs_table* table);
void qp_dump_srch(srch_oper* search, int indent);
void qs_dump_view(qp_view* view, int indent);  // "Table View on ..."
// A block's view bind and program; 0 when the view has no program (its
// where list is dumped instead).
int qs_dump_block_view(qp_view* view, int indent);
