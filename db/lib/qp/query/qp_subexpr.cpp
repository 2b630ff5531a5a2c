// Sub-expression evaluation: arithmetic (32-bit integers wrap, "/" is always
// real), remainder, text concatenation, parentheses, indexing and substrings
// of columns, casts, and the cached result of a constant sub-expression.
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "db/lib/qp/query/qp_query_int.h"

namespace {

// Decides whether an operand can never change between evaluations. A missing operand counts as
// literal, so the unused slots of a unary or binary operator don't prevent caching.
bool is_literal(const _qp_operand* operand) {
  if (!operand) return true;
  switch (operand->kind) {
    case QpString: case QpLong: case QpDouble:
      return true;
    case BindVar:
      // only a literal constant: a parameter's value changes between runs
      return static_cast<const qp_bindvar*>(operand->value.ptr)->param_no == -1;
    case QpSubexpr: {
      auto* sub = static_cast<const qp_subexpr*>(operand->value.ptr);
      return sub->op == QP_PAREN && is_literal(sub->operand1);
    }
    default:
      return false;
  }
}

bool all_literal(const qp_subexpr* sub) {
  if (sub->op == QP_RNG) return false;
  return is_literal(sub->operand1) && is_literal(sub->operand2) && is_literal(sub->operand3) &&
         is_literal(sub->operand4);
}

// Keeps a copy of the result in the query pool.
void cache_result(qp_subexpr* sub, const _qp_operand* result) {
  // qp_eval_subexpr returns early once a result is cached, so finding one here means the state is
  // inconsistent. The old copy is kept because operands handed out earlier may still point to it.
  if (sub->cached) {
    QP_ILLEGAL();
    return;
  }
  auto* copy = static_cast<_qp_operand*>(qp_alloc(sizeof(_qp_operand)));
  if (!copy) return;
  *copy = *result;
  // A text or real result usually points into the caller's scratch, which doesn't outlive the
  // evaluation, so copying the operand alone would leave a dangling pointer. An integer sits in
  // the operand and needs nothing more.
  if (result->kind == QpString) {
    copy->value.ptr = mal_strsave(static_cast<const char*>(result->value.ptr), MAL_ID_POOL, qp_pool());
    if (!copy->value.ptr) return;
  } else if (result->kind == QpDouble) {
    auto* real = static_cast<qp_real*>(qp_alloc(sizeof(qp_real)));
    if (!real) return;
    *real = *static_cast<const qp_real*>(result->value.ptr);
    copy->value.ptr = real;
  }
  // Set last, so a failed allocation above leaves no half-built copy behind. The expression is
  // then simply evaluated again next time.
  sub->cached = copy;
}

// The NULL operand lives in the caller's scratch, so the slot is valid only as long as that
// scratch is.
void set_null(_qp_operand** slot, QpScratch* scratch) {
  scratch->operand = _qp_operand{};
  scratch->operand.kind = QpNullValue;
  *slot = &scratch->operand;
}

// 32-bit results that wrap, computed in unsigned arithmetic.
int32_t wrap_add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t wrap_sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// The product is reduced modulo 2^32: 65536 * 65536 gives 0, where signed arithmetic would be
// undefined.
int32_t wrap_mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// x \ y: 0, or -1 with the query error for a zero divisor (INT_MIN \ -1,
// which overflows in C++, gives 0).
int remainder(int32_t x, int32_t y, int32_t* out) {
  if (y == 0) {
    qp_error("Modulo 0 in expression");
    return -1;
  }
  *out = y == -1 ? 0 : x % y;
  return 0;
}

// Both operands of a binary operator, then the operator on their values; a
// NULL on either side gives NULL.
int binary(qp_subexpr* sub, _qp_operand** slot, QpScratch* scratch,
           int (*apply)(qp_subexpr*, _qp_operand*, _qp_operand*, _qp_operand**, QpScratch*)) {
  // Each operand has its own scratch because both values must exist at once. The two end with this
  // call, so the applied operator has to build its result in the caller's scratch and keep no
  // pointer into a or b.
  QpScratch sa, sb;
  _qp_operand *a, *b;
  if (qp_operand_value(&a, sub->operand1, &sa) != 0) return -1;
  if (qp_operand_value(&b, sub->operand2, &sb) != 0) return -1;
  // Tested before the operator runs, so NULL / 0 is NULL and not a divide error. Both operands
  // have been evaluated by then, so an error in the second fails the expression even when the
  // first is NULL.
  if (a->kind == QpNullValue || b->kind == QpNullValue) {
    set_null(slot, scratch);
    return 0;
  }
  return apply(sub, a, b, slot, scratch);
}

// Only the five arithmetic operators get here, so the default branches below are QP_MOD. The
// result is written to the scratch as a real or as a wrapped 32-bit integer.
int arithmetic(qp_subexpr* sub, _qp_operand* a, _qp_operand* b, _qp_operand** slot, QpScratch* scratch) {
  scratch->operand = _qp_operand{};
  // Division takes the real path even for two integers, so 7 / 2 gives 3.5. The other operators
  // take it when qp_num_result_kind finds that the operand kinds don't give an integer.
  if (sub->op == QP_DIV || qp_num_result_kind(a->kind, b->kind) != QpLong) {
    int da, db;
    double x = get_dbl_value(a, &da);
    double y = get_dbl_value(b, &db);
    double result = 0;
    switch (sub->op) {
      case QP_ADD: result = x + y; break;
      case QP_SUB: result = x - y; break;
      case QP_MUL: result = x * y; break;
      case QP_DIV:
        if (y == 0) {
          qp_error("Divide by 0 in expression");
          return -1;
        }
        result = x / y;
        break;
      default: {  // remainder of the truncated values
        int32_t r;
        if (remainder(qp_double_to_long(x), qp_double_to_long(y), &r) != 0) return -1;
        result = r;
        break;
      }
    }
    scratch->real.value = result;
    scratch->real.rnd = 1;
    // The result keeps the smaller decimal count of the two operands: 2 and 4 give 2.
    scratch->real.digits = static_cast<uint8_t>(da < db ? da : db);
    scratch->operand.kind = QpDouble;
    scratch->operand.value.ptr = &scratch->real;
    *slot = &scratch->operand;
    return 0;
  }
  int32_t x = get_long_value(a), y = get_long_value(b), result = 0;
  switch (sub->op) {
    case QP_ADD: result = wrap_add(x, y); break;
    case QP_SUB: result = wrap_sub(x, y); break;
    case QP_MUL: result = wrap_mul(x, y); break;
    default:
      if (remainder(x, y, &result) != 0) return -1;
      break;
  }
  scratch->operand.kind = QpLong;
  scratch->operand.value.lval = result;
  *slot = &scratch->operand;
  return 0;
}

int concatenate(qp_subexpr*, _qp_operand* a, _qp_operand* b, _qp_operand** slot, QpScratch* scratch) {
  if (a->kind != QpString || b->kind != QpString) {
    fprintf(stderr, "Expected string type\n");
    return -1;
  }
  size_t la = strlen(static_cast<const char*>(a->value.ptr));
  size_t lb = strlen(static_cast<const char*>(b->value.ptr));
  // The limit leaves room for the terminator: the longest accepted text has QP_SCRATCH - 1 bytes.
  if (la + lb >= QP_SCRATCH) {
    qp_error("Concatenation of %zu bytes too long", la + lb);
    return -1;
  }
  memcpy(scratch->text, a->value.ptr, la);
  // The extra byte copies the terminator of b, which ends the joined text. Neither source lies in
  // this scratch, since binary evaluates the operands into its own, so memcpy is allowed.
  memcpy(scratch->text + la, b->value.ptr, lb + 1);
  scratch->operand = _qp_operand{};
  scratch->operand.kind = QpString;
  scratch->operand.value.ptr = scratch->text;
  *slot = &scratch->operand;
  return 0;
}

// An index operand as an integer: 0 with the value, 1 for NULL, -1 error.
int index_value(_qp_operand* operand, int32_t* out) {
  QpScratch s;
  _qp_operand* v;
  if (qp_operand_value(&v, operand, &s) != 0) return -1;
  if (v->kind == QpNullValue) return 1;
  *out = get_long_value(v);
  // The value is stored before this kind check, so the output counts only when 0 is returned. It
  // has to be read out here because the operand may point into the local scratch.
  if (v->kind != QpLong && v->kind != QpDouble) return -1;
  return 0;
}

// The meaning of the indexes depends on the column. For a text column operand2 is the start
// position, operand3 the array element and operand4 the length; for other columns operand2 is the
// element and no more are allowed.
int indexing(qp_subexpr* sub, _qp_operand** slot, QpScratch* scratch) {
  int32_t idx1 = 0, idx2 = 0, size = 0;
  bool has2 = sub->operand3 != nullptr, has_size = sub->operand4 != nullptr;
  for (auto [operand, out] : {std::pair{sub->operand2, &idx1}, std::pair{sub->operand3, &idx2},
                              std::pair{sub->operand4, &size}}) {
    if (!operand) continue;
    int r = index_value(operand, out);
    if (r < 0) return -1;
    // One NULL index makes the whole result NULL, before the column is read.
    if (r == 1) {
      set_null(slot, scratch);
      return 0;
    }
  }
  _qp_operand* target = sub->operand1;
  qp_column* column = nullptr;
  if (target && target->kind == QpColumn) column = static_cast<qp_column*>(target->value.ptr);
  if (target && target->kind == QpIndexCol) {
    // An index column is represented by the first of its columns.
    _qp_operand** cols = static_cast<qp_index_col*>(target->value.ptr)->cols;
    if (cols && cols[0] && cols[0]->kind == QpColumn) column = static_cast<qp_column*>(cols[0]->value.ptr);
  }
  int32_t start = 0;
  if (column) {
    const dbs_column* dd = column->column;
    int type = dd ? qp_dd_type(dd) : rdstype_to_dbstype(column->bind ? column->bind->type : 0);
    bool text = type == 6 || type == 9;
    int32_t element = 0;
    bool has_element = true;
    if (text) {
      start = idx1;
      element = idx2;
      // Element 0 asks for the column without picking an element.
      has_element = element != 0;
    } else {
      if (has2 || has_size) {
        qp_error("Too much indexing parts for %s", dd ? dd->name : (column->name ? column->name : ""));
        return -1;
      }
      element = idx1;
    }
    if (qp_column_value(slot, column, has_element, element, scratch) != 0) return -1;
  } else if (qp_operand_value(slot, target, scratch) != 0) {
    return -1;
  }
  _qp_operand* value = *slot;
  // Start 0 means that no substring is wanted. NULL and numeric values also pass through uncut.
  if (value->kind != QpString || start == 0) return 0;
  const char* text = static_cast<const char*>(value->value.ptr);
  int32_t length = static_cast<int32_t>(strlen(text));
  int32_t take = 0;
  // Positions count from 1. For "abcdef" with start 3 and size 2, 4 bytes remain from the start
  // and the size cuts them to 2, giving "cd". A start past the end, such as 4 in "abc", gives an
  // empty text and no error.
  if (start - 1 < length && start > 0) {
    take = length - (start - 1);
    if (size < take) take = size < 0 ? 0 : size;
  }
  char* out = scratch->text;
  // The column value may already lie in this same scratch text, so source and target can overlap;
  // memcpy would not be allowed here.
  if (take > 0) memmove(out, text + start - 1, static_cast<size_t>(take));
  out[take > 0 ? take : 0] = '\0';
  scratch->operand = _qp_operand{};
  scratch->operand.kind = QpString;
  scratch->operand.value.ptr = out;
  *slot = &scratch->operand;
  return 0;
}

}  // namespace

// Returns 0 with the slot pointing to the result, or -1. The result may lie in the caller's
// scratch, so the scratch must be kept as long as the value is used.
int qp_eval_subexpr(qp_subexpr* sub, _qp_operand** slot, QpScratch* scratch) {
  if (!sub) {
    QP_ILLEGAL();
    return -1;
  }
  // Later calls share this one operand, so callers must not change it.
  if (sub->cached) {
    *slot = sub->cached;
    return 0;
  }
  int r;
  switch (sub->op) {
    case QP_ADD: case QP_SUB: case QP_MUL: case QP_DIV: case QP_MOD:
      r = binary(sub, slot, scratch, arithmetic);
      break;
    case QP_CONCAT:
      r = binary(sub, slot, scratch, concatenate);
      break;
    case QP_PAREN:
      if (!sub->operand1 || sub->operand1->kind != QpSubexpr) {
        QP_ILLEGAL();
        return -1;
      }
      // The inner expression uses the same slot and scratch, so its result is passed on without a
      // copy.
      r = qp_eval_subexpr(static_cast<qp_subexpr*>(sub->operand1->value.ptr), slot, scratch);
      break;
    case QP_INDEX:
      r = indexing(sub, slot, scratch);
      break;
    case QP_CAST_INT: case QP_CAST_STRING: case QP_CAST_DATE: case QP_CAST_TIMESTAMP:
      r = qp_operand_value(slot, sub->operand1, scratch);
      break;
    default:
      qp_trace(0, "Unimplemented operator type %d in subexpr\n", sub->op);
      qp_error("Unimplemented operator type %d in subexpr", sub->op);
      return -1;
  }
  // Only successful results are kept. This call still returns its own operand; the copy serves
  // later calls. In (2 + 3) * x, with x a column, the sum is cached on its first run while the
  // product is computed each time.
  if (r == 0 && all_literal(sub)) cache_result(sub, *slot);
  return r;
}
