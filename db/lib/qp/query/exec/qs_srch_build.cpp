// Search construction: a column condition costed against the table's
// indexes, the leading conditions of a table turned into the equal, lower
// and upper bound lists of a search's key parts (single columns, column
// lists element-wise or as a whole), full-table-scan searches, one search
// per OR branch, index hints and the MIN/MAX confirmation.
#include <cstring>

#include "db/lib/qp/query/exec/qs_exec_int.h"

namespace {

// Turns the conditions of a table into search operators for the executor. qps_cost_of_column first
// rewrites a column operand into a QpIndexCol that names an index and gives its cost level.
// qs_make_table_searches then applies index hints and picks the first condition that can drive an
// index, or builds one search per OR branch. qs_make_index_srch offers that condition and those
// after it to qs_add_srch_cond, which fills the bound lists of the key parts; what is not fully
// used stays behind the search as a filter. A condition that merely narrows the range must
// therefore report 0, or rows would go unchecked.
_qp_operand* new_operand(int32_t kind, void* value) {
  auto* o = qs_new<_qp_operand>();
  if (!o) return nullptr;
  o->kind = kind;
  o->value.ptr = value;
  return o;
}

// A QpIndexCol wraps its array in a record, while the other list kinds point to the array
// directly. Both end with a null entry, on which the loops over the elements depend.
_qp_operand** list_elements(_qp_operand* o) {
  if (o->kind == QpIndexCol) return static_cast<qp_index_col*>(o->value.ptr)->cols;
  return static_cast<_qp_operand**>(o->value.ptr);
}

bool is_list(const _qp_operand* o) {
  return o && (o->kind == QpCombined || o->kind == QpValueList || o->kind == QpIndexCol);
}

// Gives null for a missing operand or one that is not a plain column, so callers can pass list
// elements without testing them first.
const dbs_column* column_of(const _qp_operand* o) {
  return o && o->kind == QpColumn ? static_cast<qp_column*>(o->value.ptr)->column : nullptr;
}

srch_oper_col* part_on(srch_oper* s, const dbs_column* c) {
  for (int i = 0; i < s->n_cols; ++i)
    if (s->cols[i].column == c) return &s->cols[i];
  return nullptr;
}

int part_index(srch_oper* s, const dbs_column* c) {
  for (int i = 0; i < s->n_cols; ++i)
    if (s->cols[i].column == c) return i;
  return -1;
}

// Puts the element at the front, so a list holds the conditions in reverse order of their arrival.
srch_elem* new_elem(srch_elem** list, int32_t op, _qp_operand* operand) {
  auto* e = qs_new<srch_elem>();
  if (!e) return nullptr;
  e->op = op;
  e->operand = operand;
  e->next = *list;
  *list = e;
  return e;
}

bool is_range(const _qp_operand* o) {
  return o && o->kind == QpSubexpr && static_cast<qp_subexpr*>(o->value.ptr)->op == QP_RNG;
}

// A bound element on a key part, or null when the operand cannot bound it.
srch_elem* make_srch_oper_col(srch_oper_col* part, int32_t op, _qp_operand* operand, srch_elem** target, qs_table* table) {
  // A list is reduced to its first value here; conditions on several columns are taken apart by
  // the caller before this point.
  if (is_list(operand)) operand = list_elements(operand)[0];
  if (!operand) return nullptr;
  // A value that depends on this table's own row is unknown before the read and cannot form a key.
  // The two range operators are exempt here because their two ends are tested separately below.
  if (op != QP_BETWEEN && op != QP_INRANGE && qs_operand_not_constant(operand, table) > 0) return nullptr;
  switch (op) {
    case QP_EQ: case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: {
      srch_elem** list = target ? target : &part->equal;
      // new_elem would put the equality in front, so it is linked in as the second element
      // instead.
      if (op == QP_EQ && *list && (*list)->op != QP_EQ) {
        // a REF element stays first
        auto* e = qs_new<srch_elem>();
        if (!e) return nullptr;
        e->op = op;
        e->operand = operand;
        e->next = (*list)->next;
        (*list)->next = e;
        return e;
      }
      return new_elem(list, op, operand);
    }
    case QP_GT: case QP_GE: case QP_HGT: case QP_HGE:
      return new_elem(target ? target : &part->lower, op, operand);
    case QP_LT: case QP_LE: case QP_HLT: case QP_HLE:
      return new_elem(target ? target : &part->upper, op, operand);
    case QP_BETWEEN: case QP_INRANGE: {
      if (!is_range(operand)) {
        QP_ILLEGAL();
        return nullptr;
      }
      // a BETWEEN 3 AND 7 becomes the lower bound a >= 3 and the upper bound a <= 7. Both ends are
      // tested before either is added, so a range with one unusable end adds nothing.
      auto* range = static_cast<qp_subexpr*>(operand->value.ptr);
      if (qs_operand_not_constant(range->operand1, table) > 0 || qs_operand_not_constant(range->operand2, table) > 0)
        return nullptr;
      const bool between = op == QP_BETWEEN;
      if (!new_elem(&part->lower, between ? QP_GE : QP_HGE, range->operand1)) return nullptr;
      return new_elem(&part->upper, between ? QP_LE : QP_HLE, range->operand2);
    }
    default:
      qp_trace(0, "Operator %d in make_srch_oper_col\n", op);
      return nullptr;
  }
}

// The i-th value of a value list (a single value stands for itself).
_qp_operand* value_at(_qp_operand* values, int i) {
  if (!is_list(values)) return i == 0 ? values : nullptr;
  _qp_operand** e = list_elements(values);
  // Checks each earlier entry for the terminator, so asking for the fourth value of a list of two
  // gives null instead of reading past its end.
  for (int k = 0; k < i; ++k)
    if (!e[k]) return nullptr;
  return e[i];
}

// A condition on several columns of an index at once: 1 used, 0 not.
int make_srch_oper_combined_col(srch_oper* s, qp_expr* expr) {
  auto* rec = static_cast<qp_index_col*>(expr->operand1->value.ptr);
  _qp_operand** cols = rec->cols;
  int n = 0;
  while (cols[n]) ++n;
  qs_table* table = s->table;
  _qp_operand* values = expr->operand2;
  // A single column needs no tuple logic and goes straight to its key part, with the first value
  // of the list.
  if (n == 1) {
    srch_oper_col* part = part_on(s, column_of(cols[0]));
    if (!part) return 0;
    return make_srch_oper_col(part, expr->oper, value_at(values, 0) ? value_at(values, 0) : values, nullptr, table) ? 1
                                                                                                                 : 0;
  }
  const int32_t op = expr->oper;
  // Decides between two meanings of a multi-column comparison. (a, b) > (1, 5) as a tuple also
  // accepts (2, 0), because a already decides; the element-wise form requires a > 1 and b > 5
  // separately. Equality means the same either way and takes the simpler path.
  bool lexicographic;
  switch (op) {
    case QP_EQ: case QP_HGT: case QP_HGE: case QP_HLT: case QP_HLE: case QP_INRANGE: lexicographic = false; break;
    case QP_GT: case QP_GE: case QP_LT: case QP_LE: case QP_BETWEEN: lexicographic = true; break;
    default:
      qp_trace(0, "Operator %d in make_srch_oper_combined_col\n", op);
      return 0;
  }
  _qp_operand* lows = values;
  _qp_operand* highs = values;
  // For a range the two ends are separate value lists; otherwise both names refer to the same
  // list.
  if (is_range(values)) {
    lows = static_cast<qp_subexpr*>(values->value.ptr)->operand1;
    highs = static_cast<qp_subexpr*>(values->value.ptr)->operand2;
  }
  // Each column gets its own bound. If a later column fails, the bounds added so far remain; the
  // condition implies each of them, so they narrow the scan correctly while the condition itself
  // is kept as a filter.
  if (!lexicographic) {
    for (int i = 0; i < n; ++i) {
      srch_oper_col* part = part_on(s, column_of(cols[i]));
      if (!part) return 0;
      if (op == QP_INRANGE) {
        _qp_operand* lo = value_at(lows, i);
        _qp_operand* hi = value_at(highs, i);
        if (!lo || !hi || !make_srch_oper_col(part, QP_HGE, lo, nullptr, table) ||
            !make_srch_oper_col(part, QP_HLE, hi, nullptr, table))
          return 0;
      } else {
        _qp_operand* v = value_at(values, i);
        if (!v || !make_srch_oper_col(part, op, v, nullptr, table)) return 0;
      }
    }
    return 1;
  }
  // The tuple need not begin at the first key part, but its columns must follow the index from
  // there without a gap.
  const int first = part_index(s, column_of(cols[0]));
  if (first < 0) return 0;
  // Builds one tuple bound: the head goes into the list of the first column's part and the other
  // values hang on it through cat. Returns 1 when the bound expresses the whole tuple, 0 when it
  // is partial or impossible, and -1 when memory runs out.
  auto chain = [&](int32_t chain_op, _qp_operand* vals, bool lower) -> int {
    srch_oper_col* part = &s->cols[first];
    _qp_operand* v0 = value_at(vals, 0);
    if (!v0 || qs_operand_not_constant(v0, table) > 0) return 0;
    srch_elem* head = new_elem(lower ? &part->lower : &part->upper, chain_op, v0);
    if (!head) return -1;
    srch_elem* last = head;
    int i = 1;
    // Stops at the first column that is not the next key part, or at a value not known before the
    // read.
    for (; i < n && first + i < s->n_cols && s->cols[first + i].column == column_of(cols[i]); ++i) {
      _qp_operand* v = value_at(vals, i);
      if (!v || qs_operand_not_constant(v, table) > 0) break;
      auto* e = qs_new<srch_elem>();
      if (!e) return -1;
      e->op = chain_op;
      e->operand = v;
      last->cat = e;
      last = e;
    }
    // On index (a, b, c), the condition (a, b, d) > (1, 2, 3) gives the chain (1, 2). Rows with a
    // = 1, b = 2 and d = 4 qualify, so a strict start would lose them; the operator is relaxed to
    // >= and the filter removes the rest.
    if (i < n) {
      // the list goes on beyond the matching key parts: the chain only
      // narrows the range, inclusive, and the condition stays a filter
      for (srch_elem* e = head; e; e = e->cat) {
        if (e->op == QP_GT) e->op = QP_GE;
        if (e->op == QP_LT) e->op = QP_LE;
      }
      return 0;
    }
    return 1;
  };
  int r;
  // Both ends are built even if the first one is partial, since each narrows the scan by itself.
  // The condition counts as used only if both are complete.
  if (op == QP_BETWEEN) {
    const int a = chain(QP_GE, lows, true);
    const int b = chain(QP_LE, highs, false);
    r = a < 0 || b < 0 ? -1 : (a && b);
  } else {
    r = chain(op, values, op == QP_GT || op == QP_GE);
  }
  return r < 0 ? 0 : r;
}

// Offers one condition to a search: 1 used, 0 not used, -1 error.
int qs_add_srch_cond(srch_oper* s, qp_expr* expr) {
  // These operators do not describe one contiguous stretch of the index, so they are left to the
  // filter.
  switch (expr->oper) {
    case QP_NE: case QP_LIKE: case QP_NOT_LIKE: case QP_IN: case QP_NOT_IN: case QP_EXISTS: case QP_NOT_EXISTS:
    case QP_NOT_BETWEEN: case QP_NOT_INRANGE:
      return 0;
    default: break;
  }
  _qp_operand* o1 = expr->operand1;
  if (!o1) return 0;
  if (expr->oper >= QP_REF_SKIP && expr->oper <= QP_REF_CLRUNREF) {
    if (o1->kind != QpIndexCol) {
      QP_ILLEGAL();
      return -1;
    }
    auto* rec = static_cast<qp_index_col*>(o1->value.ptr);
    int n = 0;
    while (rec->cols[n]) ++n;
    // Indexed by the operator's distance from QP_REF_SKIP, so the order of the entries must follow
    // the numbering of the REF operators.
    static const uint8_t modes[] = {3, 6, 4, 5};
    const uint8_t mode = modes[expr->oper - QP_REF_SKIP];
    if (n == 1) {
      // A REF condition on a single column is accepted only for the leading key part; on another
      // part it stays a filter.
      if (s->n_cols == 0 || s->cols[0].column != column_of(rec->cols[0])) return 0;
      if (!make_srch_oper_col(&s->cols[0], expr->oper, expr->operand2, nullptr, s->table)) return -1;
    } else {
      for (int i = 0; i < s->n_cols; ++i) {
        _qp_operand* v = value_at(expr->operand2, i);
        if (!v) return 1;
        if (!make_srch_oper_col(&s->cols[i], expr->oper, v, nullptr, s->table)) {
          qp_exception(__FILE__, __LINE__, "REF bound on key part %d", i);
          return -1;
        }
      }
    }
    // When several REF conditions meet in one search, the lowest mode number wins: a search
    // holding mode 6 that receives mode 3 ends with 3, in either order.
    if (!(s->sflags & SRCH_REF)) {
      s->sflags |= SRCH_REF;
      s->mode = mode;
    } else if (mode < s->mode) {
      s->mode = mode;
    }
    return 1;
  }
  if (o1->kind == QpCombined || o1->kind == QpValueList) {
    QP_ILLEGAL();
    return 0;
  }
  // An operand not rewritten by qps_cost_of_column has no index information and cannot be matched
  // to key parts.
  if (o1->kind != QpIndexCol) return 0;
  auto* rec = static_cast<qp_index_col*>(o1->value.ptr);
  // For one column the first list value is enough, and a column outside this index makes the
  // condition a filter.
  if (rec->cols[0] && !rec->cols[1]) {
    srch_oper_col* part = part_on(s, column_of(rec->cols[0]));
    if (!part) return 0;
    _qp_operand* v = is_list(expr->operand2) ? list_elements(expr->operand2)[0] : expr->operand2;
    return make_srch_oper_col(part, expr->oper, v, nullptr, s->table) ? 1 : 0;
  }
  return make_srch_oper_combined_col(s, expr);
}

// Wraps a search as an ordinary leaf of the condition list, so that it can be linked in like any
// other condition.
_qp_expr_node* search_leaf(srch_oper* s) {
  auto* expr = qs_new<qp_expr>();
  _qp_operand* o = new_operand(QpSrchOper, s);
  _qp_expr_node* node = qp_node_new(qp_pool());
  if (!expr || !o || !node) return nullptr;
  expr->operand1 = o;
  expr->oper = QP_SEARCH;
  node->flags = QP_NODE_LEAF | QP_NODE_AND;
  node->child = expr;
  return node;
}

// MIN/MAX: the select column must be a key part directly after the parts
// fixed by equalities.
void confirm_min_max(_qps_query* block, srch_oper* s, QsView* view) {
  if (!(block->flags & B_MINMAX)) return;
  const bool max = (block->flags & B_MAX) != 0;
  const qp_column* selected = block->n_out == 1 ? block->out_cols[0] : nullptr;
  bool confirmed = false;
  // On index (a, b, c) with a = 1, MIN(b) is confirmed, because the first row in order holds the
  // answer. MIN(c) is not, since b is free and the rows are not ordered by c alone.
  for (int i = 0; selected && i < s->n_cols; ++i) {
    if (s->cols[i].column == selected->column) {
      confirmed = true;
      break;
    }
    if (!s->cols[i].equal) break;
  }
  if (confirmed) {
    if (qp_traced(XQ_PLAN))
      qp_trace(0, "optim min/max; scan index %d in %sscending order\n", s->key ? s->key->number : 0, max ? "de" : "a");
    // srch_prepare looks at these view flags before any other direction, so the wanted extreme is
    // the first row read.
    view->vflags |= max ? VIEW_DESC : VIEW_ASC;
  } else {
    if (qp_traced(XQ_PLAN)) qp_trace(0, "optim min/max not possible!\n");
    block->flags &= ~B_MINMAX;
  }
}

}  // namespace

// Maps the match class of an index to a cost level, where lower is better. Class 5 means no usable
// match and gives level 6, which lies just above the limit of 5 for index searches.
int level_of_class(int mclass) {
  switch (mclass) {
    case 1: return 3;
    case 2: return 4;
    case 3: case 4: return 5;
    case 5: return 6;
    default:
      QP_ILLEGAL();
      return 8;
  }
}

// Returns the cost level and, on success, changes the operand in place into a QpIndexCol. The
// later steps depend on that change. Level 6 for a missing dictionary entry leaves the operand as
// it was, and 8 signals an error.
int qps_cost_of_column(_qp_operand* operand) {
  dbs_column* list[DBS_MAX_KEY_COLUMNS + 1];
  int n = 0;
  qs_table* table = nullptr;
  _qp_operand** cols = nullptr;
  if (operand->kind == QpColumn) {
    auto* c = static_cast<qp_column*>(operand->value.ptr);
    table = c->table;
    list[n++] = const_cast<dbs_column*>(c->column);
    // The column list must hold a copy, because the operand itself is overwritten below and would
    // otherwise end up as a member of its own list. The second slot is the null terminator.
    cols = qs_new<_qp_operand*>(2);
    _qp_operand* copy = qs_new<_qp_operand>();
    if (!cols || !copy) return 8;
    *copy = *operand;
    cols[0] = copy;
  } else if (operand->kind == QpCombined) {
    cols = static_cast<_qp_operand**>(operand->value.ptr);
    // Limited to the maximum number of key columns; the array has one slot more for the closing
    // null.
    for (int i = 0; cols && cols[i] && n < DBS_MAX_KEY_COLUMNS; ++i) {
      if (cols[i]->kind != QpColumn) {
        QP_ILLEGAL();
        return 8;
      }
      auto* c = static_cast<qp_column*>(cols[i]->value.ptr);
      table = c->table;
      list[n++] = const_cast<dbs_column*>(c->column);
    }
  } else {
    qp_trace(0, "Unexpected type %d in qps_cost_of_column\n", operand->kind);
    return 0;
  }
  list[n] = nullptr;
  const dbs_dd* dd = table ? table_dd(table) : nullptr;
  if (!dd || n == 0 || !list[0]) return 6;
  // Starts from the class for no match, so a lookup that finds nothing leaves a defined result.
  int klass = 5, matched = 0;
  dbs_index* index = nullptr;
  dbs_dict_best_index(dd, list, &klass, &matched, &index);
  auto* rec = qs_new<qp_index_col>();
  if (!rec) return 8;
  rec->key = index;
  rec->mclass = static_cast<int16_t>(klass);
  rec->mlen = static_cast<int16_t>(matched);
  rec->cols = cols;
  operand->kind = QpIndexCol;
  operand->value.ptr = rec;
  return level_of_class(klass);
}

// Replaces the content of the given leaf by a search and puts the unused conditions behind it. The
// leaf stays the same node, so links pointing to it remain valid. Its level must be from 1 to 5.
int qs_make_index_srch(_qps_query* block, _qp_expr_node* leaf) {
  if (!(leaf->flags & QP_NODE_LEAF) || leaf->level < 1 || leaf->level > 5) {
    QP_ILLEGAL();
    return -1;
  }
  auto* head = static_cast<qp_expr*>(leaf->child);
  _qp_operand* o1 = head->operand1;
  auto* view = static_cast<QsView*>(nullptr);
  auto* s = qs_new<srch_oper>();
  if (!s) return -1;
  qs_table* table = nullptr;
  if (o1 && o1->kind == QpIndexCol) {
    auto* rec = static_cast<qp_index_col*>(o1->value.ptr);
    table = static_cast<qp_column*>(rec->cols[0]->value.ptr)->table;
    const auto* key = static_cast<const dbs_index*>(rec->key);
    // Without a chosen index the search runs along index 1, and conditions on its columns can
    // still become bounds.
    if (!key) key = dbs_dict_get_index(table_dd(table), 1);
    dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
    const int n = dbs_dict_key_columns(keys, key->parts, key->nparts);
    s->cols = qs_new<srch_oper_col>(n);
    if (!s->cols) return -1;
    // All key columns of the index become parts, including those without conditions, because part
    // positions must match the key layout.
    for (int i = 0; i < n; ++i) s->cols[i].column = keys[i];
    s->n_cols = static_cast<uint16_t>(n);
    s->key = key;
    // The order comes from the mode of an index hint, and the executor follows it unless the view
    // demands a direction.
    if (rec->order == 1) s->sflags |= SRCH_ASC;
    if (rec->order == 2) s->sflags |= SRCH_DESC;
  } else if (o1 && o1->kind == QpColumn) {
    auto* c = static_cast<qp_column*>(o1->value.ptr);
    table = c->table;
    s->cols = qs_new<srch_oper_col>(1);
    if (!s->cols) return -1;
    s->cols[0].column = c->column;
    s->n_cols = 1;
  } else {
    QP_ILLEGAL();
    return -1;
  }
  s->table = table;
  s->state = 2;
  view = static_cast<QsView*>(table->view);
  // Offer the leaf and the conditions after it; what the search cannot use
  // stays a filter.
  _qp_expr_node* filters = nullptr;
  _qp_expr_node** tail = &filters;
  // The first node offered is the leaf itself. Nodes not used are copied rather than relinked, and
  // for the leaf the copy is essential: its child is overwritten by the search below, and the
  // original condition would be lost.
  for (_qp_expr_node* node = leaf; node; node = node->next) {
    int used = 0;
    if (node->flags & QP_NODE_LEAF) {
      used = qs_add_srch_cond(s, static_cast<qp_expr*>(node->child));
      if (used < 0) return -1;
    }
    if (used == 1) continue;
    _qp_expr_node* copy = qp_node_new(qp_pool());
    if (!copy) return -1;
    copy->flags = node->flags;
    copy->level = node->level;
    copy->child = node->child;
    *tail = copy;
    tail = &copy->next;
  }
  // Records which sides chk_valid_row has to test. An equality limits the part on both sides, so
  // its range conditions need no flags of their own.
  for (int i = 0; i < s->n_cols; ++i) {
    srch_oper_col* part = &s->cols[i];
    if (part->equal) {
      part->bflags |= SRCH_LO_SIDE | SRCH_HI_SIDE;
    } else {
      if (part->lower) part->bflags |= SRCH_LO_SIDE;
      if (part->upper) part->bflags |= SRCH_HI_SIDE;
    }
  }
  // Marks a REF search that carries further conditions: a range bound, or an equality element with
  // an operator other than the three compared here.
  if ((s->sflags & SRCH_REF) && s->mode != 3)
    for (int i = 0; i < s->n_cols; ++i) {
      const srch_oper_col& p = s->cols[i];
      bool plain = p.lower || p.upper;
      for (srch_elem* e = p.equal; e; e = e->next)
        if (e->op != QP_REF_CLEAR && e->op != QP_REF_SETUNREF && e->op != QP_REF_CLRUNREF) plain = true;
      if (plain) s->sflags |= SRCH_REF_COND;
    }
  // The head leaf becomes the search leaf, the filters follow it.
  auto* expr = qs_new<qp_expr>();
  _qp_operand* o = new_operand(QpSrchOper, s);
  if (!expr || !o) return -1;
  expr->operand1 = o;
  expr->oper = QP_SEARCH;
  leaf->child = expr;
  leaf->flags = static_cast<uint8_t>((leaf->flags & ~QP_NODE_HINTED) | QP_NODE_LEAF);
  leaf->next = filters;
  // Must come after the bound lists are filled, because the confirmation looks for parts fixed by
  // equalities.
  if (view) confirm_min_max(block, s, view);
  return 0;
}

// Builds a scan without bounds and links it in behind the given node, or at the head of the view's
// list when there is none. Conditions already in the list are left unchanged.
int qs_make_fts_srch(_qps_query* block, _qp_expr_node* after, QsView* view) {
  qs_table* table = view->table;
  auto* s = qs_new<srch_oper>();
  if (!s) return -1;
  s->table = table;
  s->mode = SRCH_FTS;
  s->state = 2;
  // For MIN or MAX of a single column, a scan along an index on that column finds the value first.
  // Without such an index the flag is removed from the block, so that nobody relies on the order.
  if (block->flags & B_MINMAX) {
    const qp_column* selected = block->n_out == 1 ? block->out_cols[0] : nullptr;
    dbs_column* list[2] = {selected ? const_cast<dbs_column*>(selected->column) : nullptr, nullptr};
    int klass = 5, matched = 0;
    dbs_index* index = nullptr;
    if (list[0]) dbs_dict_best_index(table_dd(table), list, &klass, &matched, &index);
    if (klass == 5 || !index) {
      if (qp_traced(XQ_PLAN)) qp_trace(0, "optim min/max not possible; no index available.\n");
      block->flags &= ~B_MINMAX;
    } else {
      if (qp_traced(XQ_PLAN)) qp_trace(0, "optim min/max for fts: index %d chosen.\n", index->number);
      table->index = index->number;
      s->key = index;
      view->vflags |= (block->flags & B_MAX) ? VIEW_DESC : VIEW_ASC;
    }
  }
  _qp_expr_node* node = search_leaf(s);
  if (!node) return -1;
  if (after) {
    node->next = after->next;
    after->next = node;
  } else {
    node->next = view->expr;
    view->expr = node;
  }
  return 0;
}

namespace {

// 1 when a node matches an index hint of its table (and takes the hinted
// index), 0 when not.
int hint_match(_qp_expr_node* node, qp_attr* hints, qs_table* table) {
  if (node->flags & QP_NODE_LEAF) {
    auto* expr = static_cast<qp_expr*>(node->child);
    _qp_operand* o1 = expr->operand1;
    bool matched = false;
    if (o1 && o1->kind == QpIndexCol) {
      auto* rec = static_cast<qp_index_col*>(o1->value.ptr);
      dbs_column* list[DBS_MAX_KEY_COLUMNS + 1];
      int n = 0;
      for (; rec->cols[n] && n < DBS_MAX_KEY_COLUMNS; ++n) list[n] = const_cast<dbs_column*>(column_of(rec->cols[n]));
      list[n] = nullptr;
      const dbs_index* best = nullptr;
      // Starting at class 5 with a strict comparison means an index without a match is not taken,
      // and of two equally good hints the earlier one wins.
      int best_class = 5, mode = 0;
      for (void* p = qp_list_first(hints->index_hints); p; p = qp_list_next(hints->index_hints)) {
        auto* hint = static_cast<qp_index_hint*>(p);
        if (hint->table != table) continue;
        // The parts of a hint are index numbers; a number the table does not have is skipped.
        for (int i = 0; i < hint->part_count; ++i) {
          const dbs_index* index = dbs_dict_index_by_number(table_dd(table), hint->parts[i]);
          if (!index) continue;
          // The class for the index already chosen is known from costing and need not be worked
          // out again.
          const int klass = index == rec->key ? rec->mclass : dbs_dict_index_match(index, list, n);
          if (klass < best_class) {
            best_class = klass;
            best = index;
            mode = hint->mode;
          }
        }
      }
      if (best) {
        // The hinted index replaces the one found by costing, and with it go the hint's scan order
        // and the best possible class.
        rec->key = const_cast<dbs_index*>(best);
        rec->order = mode;
        rec->mclass = 0;
        rec->mlen = 0;
        matched = true;
        if (qp_traced(XQ_DETAIL)) {
          qp_trace(0, "Hints: found index hint match\n");
          qp_dump_tree(node, nullptr, 2, 1);
        }
      }
    }
    node->flags |= matched ? QP_NODE_HINTED : QP_NODE_TESTED;
    return matched ? 1 : 0;
  }
  auto* sub = static_cast<_qp_expr_node*>(node->child);
  const bool and_list = sub && (sub->flags & QP_NODE_AND);
  int any = 0, all = 1;
  // Visits all members even when the result is already certain, because each matching leaf takes
  // over its hinted index during the visit.
  for (_qp_expr_node* m = sub; m; m = m->next) {
    const int r = hint_match(m, hints, table);
    any |= r;
    all &= r;
  }
  // One hinted member is enough in an AND list, since a single condition can drive the search. OR
  // branches each need their own search, so all of them must match.
  const int matched = and_list ? any : all;
  node->flags |= matched ? QP_NODE_HINTED : QP_NODE_TESTED;
  return matched;
}

}  // namespace

// Moves the first condition that matches a hint to the front, where qs_make_table_searches will
// meet it first. Nothing is moved if the leading condition already has level 2 or less, as it is
// better than what a hint could offer.
void qs_apply_index_hints(_qp_expr_node** list, qp_attr* hints, qs_table* table) {
  if (!hints || !(hints->present & 0x01) || !hints->index_hints || !*list || (*list)->level <= 2) return;
  _qp_expr_node** at = list;
  for (_qp_expr_node* node = *list; node && node->level < 6; at = &node->next, node = node->next) {
    if (!hint_match(node, hints, table)) continue;
    // The variable at holds the link that leads to the node, so it can be unhooked without a
    // second walk: A, B, C with C hinted becomes C, A, B.
    if (node != *list) {
      *at = node->next;
      node->next = *list;
      *list = node;
    }
    if (qp_traced(XQ_DETAIL)) {
      qp_trace(0, "Hints: found hinted node\n");
      qp_dump_tree(node, nullptr, 2, 1);
    }
    return;
  }
}

// The index searches of a table view over its condition list: one search
// for the leading index-driven condition, or one per OR branch.
int qs_make_table_searches(_qps_query* block, QsView* view) {
  // Has to precede the loop, which settles on the first suitable condition and would otherwise
  // miss the hinted one.
  qs_apply_index_hints(&view->expr, block->hints, view->table);
  for (_qp_expr_node* node = view->expr; node; node = node->next) {
    if (node->flags & QP_NODE_LEAF) {
      if (node->level > 5) {
        QP_ILLEGAL();
        return -1;
      }
      // Leaves of level 1 or below are passed over. The first one above that drives the only
      // search, and conditions after it are offered to the same search.
      if (node->level > 1) return qs_make_index_srch(block, node);
      continue;
    }
    auto* sub = static_cast<_qp_expr_node*>(node->child);
    if (sub && (sub->flags & QP_NODE_OR)) {
      if (qp_traced(XQ_PLAN)) qp_trace(0, "Multiple srch opers; min/max optimisation cancelled\n");
      // With several searches the extreme value may lie in any branch, so the first row of one
      // scan does not answer the query.
      block->flags &= ~B_MINMAX;
      for (_qp_expr_node* branch = sub; branch; branch = branch->next) {
        // every member of the list is an OR branch: one search each
        if (!(branch->flags & QP_NODE_OR)) {
          qp_trace(0, "Expected OrList, found %d\n", branch->flags);
          return -1;
        }
        branch->flags = static_cast<uint8_t>((branch->flags & ~QP_NODE_OR) | QP_NODE_SPLIT);
        ++view->table->n_or_srch;
        if (branch->flags & QP_NODE_LEAF) {
          if (branch->level > 1) {
            // The branch node must remain as a member of the OR list, so its condition is moved
            // one level down and the search replaces the inner leaf. The level is copied because
            // qs_make_index_srch refuses a node below level 1.
            _qp_expr_node* down = qp_node_push_down(branch, 1);
            if (!down) return -1;
            auto* inner = static_cast<_qp_expr_node*>(down->child);
            inner->level = branch->level;
            if (qs_make_index_srch(block, inner) != 0) return -1;
          }
        } else {
          auto* inner = static_cast<_qp_expr_node*>(branch->child);
          if (inner && (inner->flags & QP_NODE_LEAF) && inner->level > 1) {
            if (qs_make_index_srch(block, inner) != 0) return -1;
          } else {
            // Works on a copy of the view so that the scan is inserted at the head of this
            // branch's list and not into the view's own conditions. The new head is then handed
            // back to the branch.
            QsView probe = *view;
            probe.expr = inner;
            if (qs_make_fts_srch(block, nullptr, &probe) != 0) return -1;
            branch->child = probe.expr;
          }
        }
      }
      return 0;
    }
    if (sub && sub->level > 5) {
      QP_ILLEGAL();
      return -1;
    }
  }
  // No condition could drive a search. The result is 0 as after success, and the condition list
  // holds no new search leaf.
  return 0;
}
