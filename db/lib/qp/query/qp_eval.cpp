// Expression evaluation: condition lists and expressions (0 true, 1 false,
// -1 error), operand resolution into caller scratch, comparisons of texts
// by character weight, integers and rounded reals, sub-expressions with
// 32-bit wrapping arithmetic, concatenation, indexing, casts and caching of
// constant results.
#include <climits>
#include <cstdio>
#include <cstring>

#include "db/lib/qp/query/exec/qs_exec.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/query/qp_query_int.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/lib/mb/vss.h"
#include "logic/lib/mb/vss_text.h"

namespace {

// Consulted by the QP_SEARCH case of qp_eval_expr for QpSrchOper operands only; while null,
// srch_next_row does the step.
QpSearchStep search_step_for_test = nullptr;  // a test's search step (null: none)

// Kinds whose value leads to a NULL-terminated array of operands. A null operand is no list, so
// qp_compare wraps it as a single value and qp_operand_value reports it as missing.
bool is_list(const _qp_operand* operand) {
  return operand && (operand->kind == QpCombined || operand->kind == QpValueList || operand->kind == QpIndexCol);
}

// The NULL-terminated element array of a list operand.
_qp_operand** list_elements(const _qp_operand* operand) {
  // An index operand keeps its array one level down, in cols; the other two list kinds point at
  // the array itself.
  if (operand->kind == QpIndexCol) return static_cast<qp_index_col*>(operand->value.ptr)->cols;
  return static_cast<_qp_operand**>(operand->value.ptr);
}

int list_length(_qp_operand** elements) {
  int n = 0;
  while (elements && elements[n]) ++n;
  return n;
}

// The table of every column of a REF operand 1 loses its row.
void mark_no_row(_qp_operand* operand) {
  // Answers false for whatever is not a column, so that the same test serves a single operand and
  // the elements of a list.
  auto mark = [](_qp_operand* o) {
    if (o && o->kind == QpColumn) {
      static_cast<qp_column*>(o->value.ptr)->table->read_state = 3;
      return true;
    }
    return false;
  };
  if (mark(operand)) return;
  if (is_list(operand)) {
    for (_qp_operand** e = list_elements(operand); e && *e; ++e)
      if (!mark(*e)) QP_ILLEGAL();
    return;
  }
  QP_ILLEGAL();
}

// Each value gets its own scratch because a resolved operand may point into it; with a shared one,
// resolving b would overwrite a. A sub-query's answer 1 (no row) also becomes -1 here.
int resolve_pair(_qp_operand* a, _qp_operand* b, _qp_operand** va, _qp_operand** vb, QpScratch* sa, QpScratch* sb) {
  if (qp_operand_value(va, a, sa) != 0) return -1;
  if (qp_operand_value(vb, b, sb) != 0) return -1;
  return 0;
}

// qp_do_compare with the type check: -2 when the values cannot be compared
// (a query error is set).
int compare_values(const _qp_operand* a, const _qp_operand* b) {
  bool a_num = a->kind == QpLong || a->kind == QpDouble;
  bool b_num = b->kind == QpLong || b->kind == QpDouble;
  // Text goes only with text and number only with number, while integer and real may mix. Any
  // other kind on the left is refused too, which qp_do_compare relies on when it casts both values
  // to texts.
  if ((a->kind == QpString && b->kind != QpString) || (a->kind != QpString && !a_num) ||
      (a_num && !b_num)) {
    fprintf(stderr, "Illegal type in do_compare %d\n", a->kind);
    qp_error("Illegal type in do_compare %d", a->kind);
    return -2;
  }
  return qp_do_compare(a, b);
}

// Turns the sign of a comparison into 1 (the operator holds) or 0. The range operators are mapped
// for one bound at a time: for 5 NOT BETWEEN 7 AND 9 the lower bound gives r = -1, hence 1.
int map_result(int r, int32_t oper) {
  switch (oper) {
    // The REF operators compare as plain equality; what sets them apart happens in qp_eval_expr
    // once the comparison has failed.
    case QP_EQ: case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF:
      return r == 0;
    case QP_NE: return r != 0;
    case QP_GT: case QP_HGT: return r > 0;
    case QP_GE: case QP_HGE: case QP_BETWEEN: case QP_INRANGE: return r >= 0;
    case QP_LT: case QP_HLT: case QP_NOT_BETWEEN: case QP_NOT_INRANGE: return r < 0;
    case QP_LE: case QP_HLE: return r <= 0;
    default:
      QP_ILLEGAL();
      return -1;
  }
}

int eval_like(qp_expr* expr) {
  QpScratch sa, sb;
  _qp_operand *va, *vb;
  if (resolve_pair(expr->operand1, expr->operand2, &va, &vb, &sa, &sb) != 0) return -1;
  // A null on either side makes both LIKE and NOT LIKE false, so the negated form is not simply
  // the opposite answer.
  if (va->kind == QpNullValue || vb->kind == QpNullValue) return 1;
  if (va->kind != QpString || vb->kind != QpString) {
    qp_error("LIKE needs two texts (kinds %d and %d)", va->kind, vb->kind);
    return -1;
  }
  // The pattern is compiled anew at each evaluation, since operand 2 may resolve to another text
  // for the next row. The end pointer passed below bounds the compiled form to this buffer.
  char compiled[1024];
  if (!yy_expr_compile_low_level(static_cast<const char*>(vb->value.ptr), compiled, compiled + sizeof compiled, 0)) {
    qp_trace(0, "Error for compile\n");
    return -1;
  }
  int match = yy_expr_step(static_cast<const char*>(va->value.ptr), compiled);
  return (match != 0) == (expr->oper == QP_LIKE) ? 0 : 1;
}

// The set of an IN operand 2: 0 with the store, 1 for an empty sub-query,
// another answer as it is.
int in_set(_qp_operand* operand, rds** set) {
  // Unwraps one level only: the variable's value must itself be a set or a sub-query.
  if (operand->kind == BindVar) operand = static_cast<qp_bindvar*>(operand->value.ptr)->value;
  if (operand->kind == QpSet) {
    *set = static_cast<rds*>(operand->value.ptr);
    return 0;
  }
  if (operand->kind == QpSubquery) {
    auto* block = static_cast<_qps_query*>(operand->value.ptr);
    // The block has to run before its result is looked at; the store is what this run filled or an
    // earlier one left.
    int r = qp_eval_subquery(block);
    if (r != 0) return r;
    _qp_operand* result = block->view ? block->view->result : nullptr;
    if (result && result->kind == QpSet) {
      *set = static_cast<rds*>(result->value.ptr);
      return 0;
    }
    if (result && result->kind == QpsFixSet) {
      *set = static_cast<qp_fix_set*>(result->value.ptr)->store;
      return 0;
    }
  }
  qp_error("Incorrect operand2 for IN operator (%d)", operand->kind);
  QP_ILLEGAL();
  return -1;
}

int eval_in(qp_expr* expr) {
  bool in = expr->oper == QP_IN;
  rds* set = nullptr;
  int r = in_set(expr->operand2, &set);
  if (r < 0) return -1;
  // An empty sub-query decides before operand 1 is resolved: IN is false and NOT IN true, even for
  // a null value.
  if (r == 1) return in ? 1 : 0;
  if (r != 0) return r;
  QpScratch scratch;
  _qp_operand* value;
  if (qp_operand_value(&value, expr->operand1, &scratch) != 0) return -1;
  // Against a set that was delivered, a null value satisfies neither IN nor NOT IN.
  if (value->kind == QpNullValue) return 1;
  int found = qp_set_contains(set, value);
  if (found < 0) return -1;
  return (found == 1) == in ? 0 : 1;
}

int eval_exists(qp_expr* expr) {
  QpScratch scratch;
  _qp_operand* value;
  if (qp_operand_value(&value, expr->operand2, &scratch) != 0) return -1;
  bool has_row = value->value.lval != 0;
  return (expr->oper == QP_EXISTS) == has_row ? 0 : 1;
}

// Compares operand 1 with each bound in turn. 5 BETWEEN 3 AND 7: the lower bound gives 1 and the
// upper -1, reversed to 1, so both hold. 9 NOT BETWEEN 3 AND 7: the lower bound gives 1, which
// does not hold, then the upper gives 1, reversed to -1, which does. A null value fails both
// forms, as qp_compare answers 0 for it.
int eval_range(qp_expr* expr) {
  _qp_operand* range = expr->operand2;
  if (!range || range->kind != QpSubexpr || static_cast<qp_subexpr*>(range->value.ptr)->op != QP_RNG) {
    qp_trace(0, "Expected Subexpr entry\n");
    return -1;
  }
  auto* bounds = static_cast<qp_subexpr*>(range->value.ptr);
  bool negated = expr->oper == QP_NOT_BETWEEN || expr->oper == QP_NOT_INRANGE;
  // lower bound: BETWEEN and INRANGE need value >= lower; the NOT forms hold
  // at once when value < lower (the operator maps the comparison)
  int r = qp_compare(expr->operand1, bounds->operand1, expr->oper, 0);
  if (r < 0) return -1;
  if (negated && r == 1) return 0;
  if (!negated && r == 0) return 1;
  // upper bound, reversed: value <= upper (NOT forms: value > upper)
  r = qp_compare(expr->operand1, bounds->operand2, expr->oper, 1);
  if (r < 0) return -1;
  return r == 1 ? 0 : 1;
}

// The answer is 0 whether or not the key columns are filled, so this leaf does not reject a row.
// The outcome is left in the state of the check and the read_state of its table.
int eval_fill_check(qp_expr* expr) {
  if (!expr->operand1 || expr->operand1->kind != QpsFillChk) {
    qp_exception(__FILE__, __LINE__, "ChkFilled: operand kind %d", expr->operand1 ? expr->operand1->kind : 0);
    return -1;
  }
  auto* check = static_cast<qp_fill_chk*>(expr->operand1->value.ptr);
  bool filled = qp_key_columns_filled(check->table, check->check) == 0;
  check->state = filled ? 3 : 7;
  check->table->read_state = static_cast<uint8_t>(filled ? 2 : 4);
  return 0;
}

}  // namespace

// The flag of the first node decides for its whole list whether it is AND or OR; a node that is no
// leaf holds a nested list with a flag of its own. An empty list is true.
int qp_eval_list(_qp_expr_node* first) {
  if (!first) return 0;
  bool and_list = (first->flags & QP_NODE_AND) != 0;
  for (_qp_expr_node* node = first; node; node = node->next) {
    int r = (node->flags & QP_NODE_LEAF) ? qp_eval_expr(node) : qp_eval_list(static_cast<_qp_expr_node*>(node->child));
    // AND goes on only after 0 and OR only after 1, so an error (-1) ends either kind at once and
    // is passed up. An OR list answering 1, 0 stops at the second node and leaves the rest
    // unevaluated.
    if (and_list ? r != 0 : r != 1) return r;
  }
  return and_list ? 0 : 1;
}

int qp_eval_expr(_qp_expr_node* leaf) {
  auto* expr = static_cast<qp_expr*>(leaf->child);
  if (qp_traced(0x10)) qp_dump_expr(expr, 0);
  switch (expr->oper) {
    case QP_EQ: case QP_NE: case QP_GT: case QP_GE: case QP_LT: case QP_LE:
    case QP_HGT: case QP_HGE: case QP_HLT: case QP_HLE:
    case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: {
      int r = qp_compare(expr->operand1, expr->operand2, expr->oper, 0);
      // qp_compare answers 1 for a condition that holds, the reverse of the 0 for true used here,
      // so its result must not be returned directly.
      if (r < 0) return -1;
      if (r == 1) return 0;
      // For these operators a failed comparison, one with a null included, keeps the row: the
      // tables of operand 1 are marked as having no row and the condition counts as true. The
      // range test depends on the numeric order of the operators.
      if (expr->oper >= QP_REF_CLEAR && expr->oper <= QP_REF_CLRUNREF) {
        mark_no_row(expr->operand1);
        return 0;
      }
      return 1;
    }
    case QP_LIKE: case QP_NOT_LIKE: return eval_like(expr);
    case QP_IN: case QP_NOT_IN: return eval_in(expr);
    case QP_EXISTS: case QP_NOT_EXISTS: return eval_exists(expr);
    case QP_BETWEEN: case QP_NOT_BETWEEN: case QP_INRANGE: case QP_NOT_INRANGE: return eval_range(expr);
    case QP_CHKFILLED: return eval_fill_check(expr);
    case QP_DBVIEW:
      if (!expr->operand1 || expr->operand1->kind != TblView) {
        QP_ILLEGAL();
        qp_exception(__FILE__, __LINE__, "DBView: operand kind %d", expr->operand1 ? expr->operand1->kind : 0);
        return -1;
      }
      return qs_view_next(static_cast<qp_view*>(expr->operand1->value.ptr));
    case QP_COMPNR: return qp_eval_compnr(expr);
    case QP_COMPNR_CHK: return qp_eval_compnr_chk(expr);
    case QP_SEARCH:
      if (expr->operand1 && expr->operand1->kind == QpSrchOper) {
        void* search = expr->operand1->value.ptr;
        return search_step_for_test ? search_step_for_test(search) : srch_next_row(static_cast<srch_oper*>(search));
      }
      if (expr->operand1 && expr->operand1->kind == DbSrch)
        return qp_db_search_step(static_cast<qp_db_srch*>(expr->operand1->value.ptr));
      qp_exception(__FILE__, __LINE__, "Search: operand kind %d", expr->operand1 ? expr->operand1->kind : 0);
      return -1;
    case QP_QPS_SUBQUERY_EXPR: {
      QpScratch scratch;
      _qp_operand* value;
      if (qp_operand_value(&value, expr->operand1, &scratch) != 0) return -1;
      // True as soon as the sub-query's value is not null; the value itself does not matter.
      return value->kind == QpNullValue ? 1 : 0;
    }
    case QP_PERM_OPER:
      return qp_perm_eval(expr);
    default:
      qp_trace(0, "Unimplemented operator %d in eval_expression\n", expr->oper);
      fprintf(stderr, "Should not come here %s:%d operator %d\n", __FILE__, __LINE__, expr->oper);
      return -1;
  }
}

// Answers 0 with a result, -1 on error, or passes on another answer of qs_subquery_run, such as 1
// for no row.
int qp_eval_subquery(_qps_query* block) {
  // A block with bit 0x80 runs once: bit 0x200 records that run, and later calls only refill the
  // fixed set from the result kept.
  if ((block->flags & 0x80) && (block->flags & 0x200)) return qp_refill_fix_set(block);
  int r = qs_subquery_run(block);
  if (block->flags & 0x80) block->flags |= 0x200;
  if (r != 0) return r;
  return qp_refill_fix_set(block);
}

// Does nothing and answers 0 when the block's result is no fixed set, so callers need not test the
// kind first.
int qp_refill_fix_set(_qps_query* block) {
  _qp_operand* result = block->view ? block->view->result : nullptr;
  if (!result || result->kind != QpsFixSet) return 0;
  return qs_fill_fix_set(static_cast<qp_fix_set*>(result->value.ptr)) == 0 ? 0 : -1;
}

// On 0 the slot points into the scratch, at the operand itself or at a sub-query's result, so the
// scratch must outlive every use of the value. Besides -1, a sub-query's answer 1 can come back
// with the slot not set.
int qp_operand_value(_qp_operand** slot, _qp_operand* operand, QpScratch* scratch) {
  if (!operand) {
    QP_ILLEGAL();
    qp_error("Missing operand");
    return -1;
  }
  switch (operand->kind) {
    case QpString: case QpLong: case QpDouble: case QpSet: case QpNullValue: case QpsFixSet:
      // Only the operand is copied: a text or set still belongs to the original and is reached
      // through the same pointer.
      scratch->operand = *operand;
      *slot = &scratch->operand;
      return 0;
    case QpSubexpr:
      return qp_eval_subexpr(static_cast<qp_subexpr*>(operand->value.ptr), slot, scratch);
    case QpColumn:
      return qp_column_value(slot, static_cast<qp_column*>(operand->value.ptr), false, 0, scratch);
    case QpInBind: {
      auto* bind = static_cast<qp_in_bind*>(operand->value.ptr);
      const dbs_column* column = nullptr;
      int32_t code = bind->bound->flags;
      int32_t group = code & QPC_FUNC_MASK;
      // The column's description is passed on only where the value is still one of the column's,
      // as for MIN and MAX. A sum, average or count goes without it, so a real result keeps all
      // its digits in define_operand.
      if (group == 0 || group == QPC_MIN || group == QPC_MAX ||
          ((code & QPC_NAMED) && group != QPC_SUM && group != QPC_AVG && group != QPC_COUNT))
        column = bind->column;
      // define_operand would read type 7 as a 32-bit integer, so a bound value of that type is
      // passed as 6 to be taken as text.
      int type = bind->bound->type == 7 ? 6 : bind->bound->type;
      if (define_operand(&scratch->operand, bind->value->bytes, type, bind->bound->size, column, scratch) != 0)
        return -1;
      *slot = &scratch->operand;
      return 0;
    }
    case QpSubquery: {
      auto* block = static_cast<_qps_query*>(operand->value.ptr);
      int r = qp_eval_subquery(block);
      if (r != 0) return r;
      qp_view* view = block->view;
      int kind = view ? view->kind : 0;
      // Views of kind 1 and 3 give a value, which is resolved further; kind 2 hands out its result
      // operand as it is.
      if (kind == 1 || kind == 3) return qp_operand_value(slot, view->result, scratch);
      if (kind == 2) {
        if (qp_current_query && (qp_current_query->query_flags & 0x10)) {
          if (!view->result || view->result->kind != QpsFixSet) {
            QP_ILLEGAL();
            return -1;
          }
          if (qp_refill_fix_set(block) != 0) return -1;
        }
        *slot = view->result;
        return 0;
      }
      QP_ILLEGAL();
      return -1;
    }
    case QpCombined: case QpValueList: case QpIndexCol: {
      _qp_operand** elements = list_elements(operand);
      // A list of one element stands for that element, so it can be used where a single value is
      // needed. A longer or empty list is handed out whole, its elements unresolved.
      if (list_length(elements) == 1) return qp_operand_value(slot, elements[0], scratch);
      *slot = operand;
      return 0;
    }
    case BindVar:
      return qp_operand_value(slot, static_cast<qp_bindvar*>(operand->value.ptr)->value, scratch);
    case QpsCompnrTbl:
      scratch->operand.kind = QpLong;
      // Read from the table at each evaluation, so the value follows a change of the table's
      // company.
      scratch->operand.value.lval = static_cast<qs_table*>(operand->value.ptr)->dd.lcompnr;
      scratch->operand.flags = 0;
      *slot = &scratch->operand;
      return 0;
    case QpsSubqView: {
      auto* block = static_cast<_qps_query*>(operand->value.ptr);
      int r = qp_eval_subquery(block);
      if (r != 0) return r;
      _qp_operand* result = block->view ? block->view->result : nullptr;
      if (!result) {
        QP_ILLEGAL();
        return -1;
      }
      // Of a list result only the first element is handed out, and without being resolved.
      if (is_list(result) && list_length(list_elements(result)) > 0)
        *slot = list_elements(result)[0];
      else
        *slot = result;
      return 0;
    }
    default:
      qp_error("Old->type %d not yet implemented\n", operand->kind);
      return -1;
  }
}

// Answers 1 when the operator holds, 0 when it does not or a value is null, and -1 on error. Lists
// are compared pair by pair up to the end of the shorter one; a single value facing a list counts
// as a list of one.
int qp_compare(_qp_operand* a, _qp_operand* b, int32_t oper, int reverse) {
  int r = 0;
  if (is_list(a) || is_list(b)) {
    _qp_operand* single_a[2] = {a, nullptr};
    _qp_operand* single_b[2] = {b, nullptr};
    _qp_operand** la = is_list(a) ? list_elements(a) : single_a;
    _qp_operand** lb = is_list(b) ? list_elements(b) : single_b;
    // Ordinary operators stop at the first pair that differs, as in a sort order; these stop only
    // at a negative one. For (3,1) against (2,4), QP_GT ends at the first pair with 1 and holds,
    // while QP_HGT goes on to the second, gets -1 and fails.
    bool stop_negative = (oper >= QP_HGT && oper <= QP_HLE) || oper == QP_INRANGE || oper == QP_NOT_INRANGE;
    for (int i = 0; la && lb && la[i] && lb[i]; ++i) {
      QpScratch sa, sb;
      _qp_operand *va, *vb;
      if (resolve_pair(la[i], lb[i], &va, &vb, &sa, &sb) != 0) return -1;
      // Even QP_NE fails on a null, but only if the pair is reached: (1, null) against (2, 5) is
      // decided by its first pair under QP_EQ.
      if (va->kind == QpNullValue || vb->kind == QpNullValue) return 0;
      r = compare_values(va, vb);
      if (r == -2) return -1;
      // Must come before the stop test, which looks at the sign as seen from the swapped sides.
      if (reverse) r = -r;
      if (stop_negative ? r < 0 : r != 0) break;
    }
  } else {
    QpScratch sa, sb;
    _qp_operand *va, *vb;
    if (resolve_pair(a, b, &va, &vb, &sa, &sb) != 0) return -1;
    if (va->kind == QpNullValue || vb->kind == QpNullValue) return 0;
    r = compare_values(va, vb);
    if (r == -2) return -1;
    if (reverse) r = -r;
  }
  return map_result(r, oper);
}

// Expects kinds already checked by compare_values: when a is a text, b is read as one without a
// test.
int qp_do_compare(const _qp_operand* a, const _qp_operand* b) {
  if (a->kind == QpString) {
    int r = qp_strcmp(static_cast<const char*>(a->value.ptr), static_cast<const char*>(b->value.ptr));
    if (qp_traced(XQ_DETAIL))
      qp_trace(0, "CmpStr '%s' and '%s' ret %d\n", static_cast<const char*>(a->value.ptr),
               static_cast<const char*>(b->value.ptr), r);
    return r;
  }
  if (a->kind == QpLong && b->kind == QpLong) {
    int r = a->value.lval < b->value.lval ? -1 : a->value.lval > b->value.lval ? 1 : 0;
    if (qp_traced(XQ_DETAIL)) qp_trace(0, "CmpLng %d and %d ret %d\n", a->value.lval, b->value.lval, r);
    return r;
  }
  int da, db;
  double x = get_dbl_value(a, &da);
  double y = get_dbl_value(b, &db);
  // The less precise side decides: values with 2 and 4 digits are compared at 2.
  int digits = da < db ? da : db;
  int r = qp_cmp_real(digits, x, y);
  if (qp_traced(XQ_DETAIL)) qp_trace(0, "CmpDbl %f and %f diga %d ret %d\n", x, y, digits, r);
  return r;
}

namespace {
// Next character of an internal-code text: its code, 0 at the end.
uint32_t next_char(const unsigned char*& p) {
  // The pointer stays on the terminator, so reading again at the end is harmless.
  if (*p == 0) return 0;
  if (*p != VSS_LEAD) return *p++;
  // A character with a lead byte takes four bytes. The tests run left to right and stop at a
  // terminator, so a cut-off character is not read past the end of the text; it is reported and
  // treated as the end.
  if (!p[1] || !p[2] || !p[3]) {
    vss_error("qp_strcmp", 2, 40);
    while (*p) ++p;
    return 0;
  }
  // The lead byte stays in the top bits, so such a code cannot coincide with that of a one-byte
  // character.
  uint32_t code = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  p += 4;
  return code;
}

bool only_blanks(const unsigned char* p) {
  while (*p == ' ') ++p;
  return *p == 0;
}
}  // namespace

// Trailing blanks do not count: "ab" equals "ab  ", but is less than "ab c". Characters are
// compared by weight, so two different ones of equal weight pass as the same.
int qp_strcmp(const char* a, const char* b) {
  auto* pa = reinterpret_cast<const unsigned char*>(a);
  auto* pb = reinterpret_cast<const unsigned char*>(b);
  for (;;) {
    // Kept because next_char moves on: when the other text ends, the blank test must include the
    // character just read. Starting after it, "ab" and "abc" would come out equal.
    const unsigned char* at_a = pa;
    const unsigned char* at_b = pb;
    uint32_t ca = next_char(pa);
    uint32_t cb = next_char(pb);
    if (ca == 0 && cb == 0) return 0;
    if (ca == 0) return only_blanks(at_b) ? 0 : -1;
    if (cb == 0) return only_blanks(at_a) ? 0 : 1;
    uint32_t wa = VSSwc_weight(ca);
    uint32_t wb = VSSwc_weight(cb);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
}

// Builds an operand from a stored value. Reals and texts are placed in the scratch and the operand
// points there, so it is valid only as long as the scratch is unchanged. The length matters for
// texts alone.
int define_operand(_qp_operand* operand, const unsigned char* raw, int type, int length, const dbs_column* column,
                   QpScratch* scratch) {
  operand->flags = 0;
  switch (type) {
    case 1:
      operand->kind = QpLong;
      operand->value.lval = raw[0];
      return 0;
    case 2:
      operand->kind = QpLong;
      operand->value.lval = qp_get_be16(raw);
      return 0;
    case 3: case 7: case 12:
      operand->kind = QpLong;
      operand->value.lval = qp_get_be32(raw);
      return 0;
    case 4: case 5:
      scratch->real.value = type == 4 ? float_out(raw) : double_out(raw);
      // without a description every digit counts
      scratch->real.digits = static_cast<uint8_t>(column ? qp_dd_digits(column) : 255);
      scratch->real.rnd = column ? 1 : 0;
      operand->kind = QpDouble;
      operand->value.ptr = &scratch->real;
      return 0;
    case 6: case 9:
      // The length must stay below QP_SCRATCH to leave room for the terminator added after the
      // copy.
      if (length < 0 || length >= QP_SCRATCH) {
        qp_error("Text of %d bytes too long for evaluation", length);
        return -1;
      }
      memcpy(scratch->text, raw, static_cast<size_t>(length));
      scratch->text[length] = '\0';
      operand->kind = QpString;
      operand->value.ptr = scratch->text;
      return 0;
    default:
      qp_trace(0, "Undefined type %d in define_operand\n", type);
      return -1;
  }
}

int qp_column_value(_qp_operand** slot, qp_column* column, bool has_index, int32_t index, QpScratch* scratch) {
  const dbs_column* dd = column->column;
  const char* name = dd ? dd->name : (column->name ? column->name : "");
  // Without a dictionary description a column counts as a single value, so indexing it is refused
  // below.
  int depth = dd ? qp_dd_depth(dd) : 1;
  int32_t offset = 0;
  int length = dd ? qp_dd_size(dd) : (column->bind ? column->bind->size : 0);
  if (has_index) {
    if (index <= 0) {
      qp_error("Indexing only > 0 (= %d)\n", index);
      return -1;
    }
    if (depth <= 1) {
      qp_error("Indexing not allowed for '%s' (arrays only)\n", name);
      return -1;
    }
    if (index > depth) {
      qp_error("Error in indexing: col %s index %d\n", name, index);
      return -1;
    }
    length = qp_dd_elem_size(dd);
    // Indexes start at 1: element 3 of an array with 4-byte elements lies at offset 8.
    offset = (index - 1) * length;
  } else if (depth > 1) {
    qp_error("Wrong operation on array field '%s'\n", name);
    return -1;
  }
  qp_bound_col* bound = column->bind;
  scratch->operand.flags = 0;
  // A column that is unbound, not in state 3 or without a value buffer yields null rather than an
  // error. The index checks above come first, so a wrong index is an error even then.
  if (!bound || bound->state != 3 || !bound->value) {
    scratch->operand.kind = QpNullValue;
    scratch->operand.value.ptr = nullptr;
    *slot = &scratch->operand;
    return 0;
  }
  int type = dd ? qp_dd_type(dd) : rdstype_to_dbstype(bound->type);
  if (define_operand(&scratch->operand, bound->value + offset, type, length, dd, scratch) != 0) return -1;
  *slot = &scratch->operand;
  return 0;
}

// Returns the step that was set before, so that a test can put it back; passing null restores
// srch_next_row.
QpSearchStep qp_replace_search_step_for_test(QpSearchStep step) {
  const QpSearchStep before = search_step_for_test;
  search_step_for_test = step;
  return before;
}
