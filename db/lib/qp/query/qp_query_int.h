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
inline int qp_index_number(const void* key) { return key && qp_hooks().index_number ? qp_hooks().index_number(key) : 0; }
