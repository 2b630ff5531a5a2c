// Fixed value sets: the rows of a one-column sub-query's store as a set of
// bind values, so that the DBMS gets "IN (:1,:2,...)" instead of the
// sub-query. Filling frees the set's earlier arrays and makes one typed
// bind variable per row pointing at its value.
#include <cstring>
#include <vector>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/rds/qp_rds.h"
#include "db/lib/qp/rds/qp_rds_query.h"
#include "general/lib/al_1/mem/al_alloc.h"

// Turns the first column of a stored result into bind values that an IN list can refer to.
// qs_gen_fix_set hangs a new set on an operand and calls qs_fill_fix_set, which may run again
// later on the same set. The arrays share the row index: elements[i] points at values[i], and for
// a text column values[i] points into texts. The count is written last, so a fill that fails part
// way leaves a set of zero rows.
int qs_fill_fix_set(qp_fix_set* set) {
  if (set->elements) mal_free(set->elements);
  if (set->values) mal_free(set->values);
  if (set->texts) mal_free(set->texts);
  set->elements = nullptr;
  set->values = nullptr;
  set->texts = nullptr;
  set->count = 0;
  int ncols = 0;
  RdsColumn* columns = set->store ? rds_columns(set->store, &ncols) : nullptr;
  if (!columns || ncols < 1) {
    QP_ILLEGAL();
    return -1;
  }
  const RdsColumn& c = columns[0];
  const int32_t n = rds_row_count(set->store);
  const int dbs_type = rdstype_to_dbstype(c.kind);
  const bool text = dbs_type == 6 || dbs_type == 9;
  const int length = c.width * (c.count > 0 ? c.count : 1);
  if (n > 0) {
    set->elements = static_cast<qp_bindvar*>(qp_alloc(static_cast<int32_t>(sizeof(qp_bindvar)) * n, true));
    set->values = static_cast<_qp_operand*>(qp_alloc(static_cast<int32_t>(sizeof(_qp_operand)) * n, true));
    if (text) set->texts = static_cast<char*>(qp_alloc((length + 1) * n, true));
    if (!set->elements || !set->values || (text && !set->texts)) {
      qp_set_errno(501);
      return -1;
    }
  }
  // The extra byte keeps the buffer non-empty even for a row length of zero.
  std::vector<unsigned char> row(static_cast<size_t>(rds_row_length(set->store)) + 1);
  qp_rds_reset(set->store);
  for (int32_t i = 0; i < n; ++i) {
    if (qp_rds_next_row(set->store, row.data()) != 0) {
      QP_ILLEGAL();
      return -1;
    }
    _qp_operand* v = &set->values[i];
    if (text) {
      // Texts lie at a fixed stride that leaves room for the terminator: with length 9 the stride
      // is 10, so row 2 starts at byte 20.
      char* at = set->texts + i * (length + 1);
      std::memcpy(at, row.data() + c.offset, static_cast<size_t>(length));
      at[length] = '\0';
      v->kind = QpString;
      v->value.ptr = at;
    } else if (!qp_rds_value_operand(set->store, row.data(), 1, v)) {
      return -1;
    } else if (v->kind == QpDouble) {
      static_cast<qp_real*>(v->value.ptr)->rnd = 0;
    }
    qp_bindvar& b = set->elements[i];
    b.value = v;
    b.param_no = -1;
    b.bind_flags = 2;
    b.data_type = static_cast<int16_t>(dbs_type);
    b.data_size = static_cast<int16_t>(length);
  }
  set->count = n;
  return 0;
}

// The operand is switched to the set before the fill, so after a failed fill it already points at
// the set, whose count is then zero.
int qs_gen_fix_set(_qp_operand* operand, rds* store) {
  auto* set = static_cast<qp_fix_set*>(qp_alloc(sizeof(qp_fix_set)));
  if (!set) {
    qp_set_errno(501);
    return -1;
  }
  set->store = store;
  operand->kind = QpsFixSet;
  operand->value.ptr = set;
  if (qs_fill_fix_set(set) != 0) return -1;
  qp_trace(0, "Generated fix set:\n");
  qp_dump_node(operand, 1);
  return 0;
}
