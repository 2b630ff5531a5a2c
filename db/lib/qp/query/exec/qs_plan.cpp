// The optimiser: each block of a query becomes an evaluation plan held in
// views: the order in which its tables are read, which conditions are
// evaluated before the first table, with each table or after all tables,
// index searches or full table scans, ORDER BY met by reading in index
// order or by sorting, a single MIN or MAX read as one row, and how the
// block's result is delivered.
#include <algorithm>
#include <vector>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/rds/qp_rds_query.h"

namespace {

bool is_leaf(const _qp_expr_node* n) { return (n->flags & QP_NODE_LEAF) != 0; }

bool contains_or(const _qp_expr_node* list) {
  for (const _qp_expr_node* n = list; n; n = n->next) {
    if (n->flags & (QP_NODE_OR | QP_NODE_SPLIT)) return true;
    if (!is_leaf(n) && contains_or(static_cast<const _qp_expr_node*>(n->child))) return true;
  }
  return false;
}

// Levels of every node of a list for the current table, then the list in
// level order (leaves before inner nodes of the same level): the new head.
_qp_expr_node* sort_by_level(_qp_expr_node* list, qs_table* table, _qps_query* block, int* error) {
  std::vector<_qp_expr_node*> nodes;
  for (_qp_expr_node* n = list; n; n = n->next) nodes.push_back(n);
  for (_qp_expr_node* n : nodes) {
    if (is_leaf(n)) {
      if (qs_node_level(n, table, block, 1) < 0) *error = 1;
      continue;
    }
    auto* sub = static_cast<_qp_expr_node*>(n->child);
    const bool or_list = sub && (sub->flags & QP_NODE_OR);
    sub = sort_by_level(sub, table, block, error);
    n->child = sub;
    std::vector<int> levels;
    for (_qp_expr_node* m = sub; m; m = m->next) levels.push_back(m->level);
    if (levels.empty()) {
      n->level = 0;
    } else if (or_list) {
      int level = levels.back();
      if (levels.front() == 0 && level >= 1 && level <= 5) level = 6;
      n->level = static_cast<uint8_t>(level);
    } else {
      int level = 0;
      if (std::find(levels.begin(), levels.end(), 8) != levels.end()) {
        level = 8;
      } else {
        for (int l : levels)
          if (l >= 2) {
            level = l;
            break;
          }
      }
      n->level = static_cast<uint8_t>(level);
    }
  }
  std::stable_sort(nodes.begin(), nodes.end(), [](const _qp_expr_node* a, const _qp_expr_node* b) {
    if (a->level != b->level) return a->level < b->level;
    return is_leaf(a) && !is_leaf(b);
  });
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
  return nodes.empty() ? nullptr : nodes.front();
}

void append(_qp_expr_node** list, _qp_expr_node* node) {
  while (*list) list = &(*list)->next;
  *list = node;
}

// Moves the leading constant conditions to the view's program.
void take_constants(_qp_expr_node** remaining, QsView* view, _qps_query* block) {
  while (*remaining && (*remaining)->level == 0) {
    _qp_expr_node* n = *remaining;
    *remaining = n->next;
    n->next = nullptr;
    n->flags |= QP_NODE_AND;
    if ((block->flags & B_MINMAX) && (!is_leaf(n) ? contains_or(static_cast<_qp_expr_node*>(n->child)) : false)) {
      if (qp_traced(XQ_PLAN))
        qp_trace(0, "table preceeded by a search condition containing an OR; min/max optimisation cancelled\n");
      block->flags &= ~B_MINMAX;
    }
    append(&view->expr, n);
  }
}

// The table of an ORDER BY item (a 1-based select-list position).
qs_table* order_table(_qps_query* block, int i) {
  const int position = block->order_by[2 * i];
  if (position < 1 || position > block->n_out || !block->out_cols[position - 1]) return nullptr;
  return block->out_cols[position - 1]->table;
}

qs_table* order_by_candidate(_qps_query* block, QsView* view) {
  if (!block->n_order || !block->order_by) return nullptr;
  if (qp_traced(XQ_STEPS)) qp_trace(0, "Try to eliminatie order by(1):\n");
  if (block->n_group) {
    if (qp_traced(XQ_STEPS)) qp_trace(0, "Fails: combined groupby/orderby\n");
    view->vflags |= VIEW_ORDER;
    return nullptr;
  }
  qs_table* table = order_table(block, 0);
  for (int i = 1; i < block->n_order; ++i) {
    qs_table* other = order_table(block, i);
    if (other != table) {
      if (qp_traced(XQ_STEPS))
        qp_trace(0, " Fails: OrderBy for different tables (at least %s and %s)\n", table ? table->name : "?",
                 other ? other->name : "?");
      view->vflags |= VIEW_ORDER;
      return nullptr;
    }
  }
  if (table && qp_traced(XQ_STEPS)) qp_trace(0, "-> Probably optimization for %s\n", table->name);
  if (!table) view->vflags |= VIEW_ORDER;
  return table;
}

// The first search leaf of a table view's program (company leaves skipped).
srch_oper* first_search(QsView* tv) {
  for (_qp_expr_node* n = tv->expr; n; n = n->next) {
    if (!is_leaf(n)) continue;
    auto* e = static_cast<qp_expr*>(n->child);
    if (e->oper == QP_COMPNR || e->oper == QP_COMPNR_CHK) continue;
    if (e->oper == QP_SEARCH && e->operand1 && e->operand1->kind == QpSrchOper)
      return static_cast<srch_oper*>(e->operand1->value.ptr);
    return nullptr;
  }
  return nullptr;
}

// Sorting store of a top view that handles ORDER BY: one column per slot.
int make_sort_store(QsView* view, _qps_query* block) {
  std::vector<RdsColumn> columns;
  int at = 0;
  for (int i = 0; i < view->n_out_cols; ++i) {
    qp_bound_col* b = view->out_cols[i].source;
    const int size = b ? b->size : 0;
    RdsColumn c{};
    const int type = b ? b->type : 3;
    switch (type) {
      case DBS_T_CHAR: c.kind = RDS_BYTE; break;
      case DBS_T_SHORT: c.kind = RDS_SHORT; break;
      case DBS_T_FLOAT: c.kind = RDS_FLOAT; break;
      case DBS_T_DOUBLE: c.kind = RDS_DOUBLE; break;
      case DBS_T_STRING: case DBS_T_TSTRING: case DBS_T_RAW: c.kind = RDS_TEXT; break;
      default: c.kind = RDS_LONG; break;
    }
    c.state = RDS_VALUE;
    c.prev_state = RDS_VALUE;
    c.width = static_cast<int16_t>(size);
    c.offset = static_cast<int16_t>(at);
    c.count = 1;
    columns.push_back(c);
    at += size;
  }
  view->store = qp_rds_open(at > 0 ? at : 1, at > 0 ? at : 1, static_cast<int>(columns.size()), columns.data(),
                            qp_pool(), RDS_ROWS | RDS_SORTED);
  if (!view->store) return -1;
  std::vector<int16_t> key;
  for (int i = 0; i < block->n_order; ++i) {
    const int position = block->order_by[2 * i];
    key.push_back(static_cast<int16_t>(block->order_by[2 * i + 1] ? -position : position));
  }
  key.push_back(0);
  return qp_rds_set_sort_key(view->store, key.data());
}

// Grouping store of a grouped top view: one column per slot (SUM and AVG of
// integers 4 bytes, of reals a double; COUNT 4 bytes), grouped by the
// plain columns, and a COUNT column for the averages when none is selected.
int make_group_store(QsView* view) {
  std::vector<RdsColumn> columns;
  std::vector<RdsAggregate> aggregates;
  std::vector<int16_t> keys;
  int at = 0;
  bool average = false, count = false;
  auto add = [&](int kind, int width) {
    RdsColumn c{};
    c.kind = kind;
    c.state = c.prev_state = RDS_VALUE;
    c.width = static_cast<int16_t>(width);
    c.offset = static_cast<int16_t>(at);
    c.count = 1;
    columns.push_back(c);
    at += width;
  };
  for (int i = 0; i < view->n_out_cols; ++i) {
    qs_out_slot& slot = view->out_cols[i];
    const int group = slot.group;
    const int type = slot.source ? slot.source->type : 3;
    const bool real = type == DBS_T_FLOAT || type == DBS_T_DOUBLE;
    int kind = RDS_LONG, width = 4;
    if (group == QPC_SUM || group == QPC_AVG) {
      kind = real ? RDS_DOUBLE : RDS_LONG;
      width = real ? 8 : 4;
    } else if (group != QPC_COUNT && group != QPC_EXISTS && slot.source) {
      switch (type) {
        case DBS_T_CHAR: kind = RDS_BYTE; break;
        case DBS_T_SHORT: kind = RDS_SHORT; break;
        case DBS_T_FLOAT: kind = RDS_FLOAT; break;
        case DBS_T_DOUBLE: kind = RDS_DOUBLE; break;
        case DBS_T_STRING: case DBS_T_TSTRING: case DBS_T_RAW: kind = RDS_TEXT; break;
        default: kind = RDS_LONG; break;
      }
      width = slot.source->size;
    }
    add(kind, width);
    if (group) {
      aggregates.push_back(RdsAggregate{static_cast<int16_t>(i + 1), static_cast<int16_t>(qp_rds_group_function(group, kind))});
      average = average || group == QPC_AVG;
      count = count || group == QPC_COUNT;
    } else {
      keys.push_back(static_cast<int16_t>(i + 1));
    }
    if (slot.bound && slot.bound != slot.source) {
      slot.bound->size = static_cast<int16_t>(width);
      slot.bound->type = static_cast<int16_t>(rdstype_to_dbstype(kind));
    }
  }
  if (average && !count) {
    add(RDS_LONG, 4);
    aggregates.push_back(RdsAggregate{static_cast<int16_t>(columns.size()), RDS_AGG_COUNT});
  }
  keys.push_back(0);
  view->store = qp_rds_open(at > 0 ? at : 1, at > 0 ? at : 1, static_cast<int>(columns.size()), columns.data(),
                            qp_pool(), RDS_ROWS | RDS_SORTED);
  if (!view->store) return -1;
  return rds_set_group(view->store, keys.data(), aggregates.data(), static_cast<int>(aggregates.size())) < 0 ? -1 : 0;
}

// The groups of a grouped view in ORDER BY order: a sorted store of the
// grouping store's columns (one per select item, so the ORDER BY
// positions are its column numbers).
int make_group_order(QsView* view, _qps_query* block) {
  int ncols = 0;
  const RdsColumn* columns = rds_columns(view->store, &ncols);
  const int length = rds_row_length(view->store);
  view->sorted = qp_rds_open(length, length, ncols, columns, qp_pool(), RDS_ROWS | RDS_SORTED);
  if (!view->sorted) return -1;
  std::vector<int16_t> key;
  for (int i = 0; i < block->n_order; ++i) {
    const int position = block->order_by[2 * i];
    key.push_back(static_cast<int16_t>(block->order_by[2 * i + 1] ? -position : position));
  }
  key.push_back(0);
  return qp_rds_set_sort_key(view->sorted, key.data());
}

// ORDER BY after planning: streamed in index order, or sorted by the top view.
void order_by_elimination(_qps_query* block, QsView* view, qs_table* candidate) {
  if (qp_traced(XQ_STEPS)) qp_trace(0, "Try to eliminatie order by(2):\n");
  auto fail = [&](QsView* tv) {
    view->vflags |= VIEW_ORDER;
    if (tv) tv->vflags |= VIEW_ORDER;
    for (int i = 0; i < block->n_order; ++i) {
      const qp_column* c = block->out_cols[block->order_by[2 * i] - 1];
      if (c && c->table && (c->code & QPC_KIND_MASK) == QPC_KIND_COMPNR) c->table->tflags |= T_ORDER_COMPNR;
    }
    if (qp_traced(XQ_STEPS)) qp_trace(0, "Order by can not be optimized for %s\n", candidate->name);
  };
  if (block->tables != candidate) {
    if (qp_traced(XQ_STEPS)) qp_trace(0, "Fails because not first evaluated table\n");
    fail(nullptr);
    return;
  }
  auto* tv = static_cast<QsView*>(candidate->view);
  if (candidate->n_or_srch > 1) {
    if (qp_traced(XQ_STEPS)) qp_trace(0, " Fails: %d union parts (table %s)\n", candidate->n_or_srch, candidate->name);
    fail(tv);
    return;
  }
  // Read company by company, the index order holds within each company only.
  if (candidate->tflags & T_COMPNR_SPEC) {
    if (qp_traced(XQ_STEPS)) qp_trace(0, " Fails: possibly more than 1 company (table %s)\n", candidate->name);
    fail(tv);
    return;
  }
  std::vector<dbs_column*> cols;
  int direction = -1;
  for (int i = 0; i < block->n_order; ++i) {
    const int d = block->order_by[2 * i + 1] ? 1 : 0;
    if (direction >= 0 && d != direction) {
      if (qp_traced(XQ_STEPS)) qp_trace(0, " Fails: mixed ASC and DESC parts\n");
      fail(tv);
      return;
    }
    direction = d;
    cols.push_back(const_cast<dbs_column*>(block->out_cols[block->order_by[2 * i] - 1]->column));
  }
  cols.push_back(nullptr);
  const bool descending = direction == 1;
  if (tv->vflags & VIEW_FTS) {
    int klass = 5, matched = 0;
    dbs_index* index = nullptr;
    dbs_dict_best_index(table_dd(candidate), cols.data(), &klass, &matched, &index);
    if (klass > 3 || !index) {
      if (qp_traced(XQ_STEPS)) qp_trace(0, " Fails: No key available for FTS on %s\n", candidate->name);
      fail(tv);
      return;
    }
    candidate->index = index->number;
    if (srch_oper* s = first_search(tv)) s->key = index;
    if (qp_traced(XQ_ORDER))
      qp_trace(0, " Key %d is used for FTS on %s for OrderBy (mode %d)\n", index->number, candidate->name, klass);
  } else {
    srch_oper* s = first_search(tv);
    bool prefix = s != nullptr;
    for (size_t i = 0; prefix && i + 1 < cols.size(); ++i)
      prefix = i < s->n_cols && s->cols[i].column == cols[i];
    if (!prefix || (!descending && (s->sflags & SRCH_DESC)) || (descending && (s->sflags & SRCH_ASC))) {
      if (qp_traced(XQ_ORDER)) qp_trace(0, " Fails: No key available for RAN on %s\n", candidate->name);
      fail(tv);
      return;
    }
  }
  tv->vflags |= VIEW_ORDER | (descending ? VIEW_DESC : VIEW_ASC);
  view_set_kind(tv, KIND_STREAM);
  if (qp_traced(XQ_STEPS)) {
    qp_trace(0, "Order by defined for table %s\nCols: ", candidate->name);
    for (size_t i = 0; i + 1 < cols.size(); ++i) qp_trace(0, "%s ", cols[i]->name);
  }
}

void min_max_candidate(_qps_query* block) {
  if (block->n_out != 1) {
    bool any = false;
    for (int i = 0; i < block->n_out; ++i) {
      const int f = block->out_cols[i] ? block->out_cols[i]->code & QPC_FUNC_MASK : 0;
      any = any || f == QPC_MIN || f == QPC_MAX;
    }
    if (any && qp_traced(XQ_PLAN)) qp_trace(0, "no min/max optimisation: more than 1 column in select\n");
    return;
  }
  const int f = block->out_cols[0] ? block->out_cols[0]->code & QPC_FUNC_MASK : 0;
  if (f != QPC_MIN && f != QPC_MAX) return;
  if (block->tables && block->tables->next) {
    if (qp_traced(XQ_PLAN)) qp_trace(0, "no min/max optimisation: more than 1 table in query\n");
    return;
  }
  for (_qp_expr_node* n = block->where; n; n = n->next) {
    if (!is_leaf(n)) continue;
    auto* e = static_cast<qp_expr*>(n->child);
    if (e->oper != QP_COMPNR) continue;
    // the companies the condition names: one bound integer reads one company
    _qp_operand* o = e->operand2 && e->operand2->kind == QpCompnrOper
                         ? static_cast<qp_compnr_spec*>(e->operand2->value.ptr)->spec
                         : nullptr;
    bool single = o && o->kind == BindVar && static_cast<qp_bindvar*>(o->value.ptr)->value &&
                  static_cast<qp_bindvar*>(o->value.ptr)->value->kind == QpLong;
    if (!single) {
      if (qp_traced(XQ_PLAN)) qp_trace(0, "no min/max optimisation: possibly selected from more than 1 company\n");
      return;
    }
  }
  if (f == QPC_MAX) {
    block->flags |= B_MAX;
    if (qp_traced(XQ_PLAN)) qp_trace(0, "candidate max optimisation\n");
  } else {
    block->flags |= B_MIN;
    if (qp_traced(XQ_PLAN)) qp_trace(0, "candidate min optimisation\n");
  }
}

// The result of a block: kind, output layout, sub-query result operand.
int result_setup(_qps_query* block) {
  auto* v = static_cast<QsView*>(block->view);
  QsQuery* q = qp_current_query;
  if (v->vflags & VIEW_NO_SETUP) return 0;
  v->vflags |= VIEW_TOP;
  const bool sub = (block->flags & (B_SUBQUERY | B_EXISTS)) != 0;
  if ((q->query_flags & 0x08) && !sub) v->vflags |= VIEW_COLLECT;
  if (!sub) v->max_rows = q->max_rows;
  if ((block->flags & B_GROUPED) && block->n_order) v->vflags |= VIEW_ORDER;  // the groups sorted
  if (block->flags & B_GROUPED) v->filter = block->having;
  if (block->flags & B_EXISTS) {
    view_set_kind(v, KIND_EXISTS);
  } else if (block->flags & B_SET) {
    view_set_kind(v, KIND_SET);
  } else if (block->flags & B_SCALAR) {
    view_set_kind(v, KIND_SINGLE);
  } else if (sub) {
    QP_ILLEGAL();
    return -1;
  } else if (v->vflags & (VIEW_ORDER | VIEW_COLLECT | VIEW_GROUP)) {
    view_set_kind(v, KIND_COLLECT);
  } else {
    view_set_kind(v, KIND_STREAM);
  }
  if (qs_out_layout(v, block) != 0) return -1;
  if (sub) {
    auto* result = qs_new<_qp_operand>();
    if (!result) return -1;
    if (block->flags & B_EXISTS) {
      result->kind = QpLong;
    } else if (block->flags & B_SET) {
      // the values collected into a sorted set of the first column's kind
      const qp_bound_col* b = v->n_out_cols > 0 ? v->out_cols[0].source : nullptr;
      const int type = b ? b->type : 3;
      const int32_t kind = type == DBS_T_FLOAT || type == DBS_T_DOUBLE                          ? QpDouble
                           : type == DBS_T_STRING || type == DBS_T_TSTRING || type == DBS_T_RAW ? QpString
                                                                                                : QpLong;
      rds* set = qp_rds_open_value_set(kind, b ? b->size : 4, qp_pool());
      if (!set) return -1;
      result->kind = QpSet;
      result->value.ptr = set;
    } else {
      auto* bind = qs_new<qp_bindvar>();
      auto* value = qs_new<_qp_operand>();
      if (!bind || !value) return -1;
      value->kind = QpNullValue;
      bind->value = value;
      bind->param_no = -1;
      result->kind = BindVar;
      result->value.ptr = bind;
    }
    v->result = result;
  }
  // A grouped sub-query collects its groups first and takes its result
  // from them.
  if ((view_kind(v) == KIND_COLLECT || sub) && (v->vflags & VIEW_GROUP)) {
    if (make_group_store(v) != 0) return -1;
    return (v->vflags & VIEW_ORDER) ? make_group_order(v, block) : 0;
  }
  if (view_kind(v) == KIND_COLLECT && (v->vflags & VIEW_ORDER)) return make_sort_store(v, block);
  return 0;
}

}  // namespace

namespace {

// A sub-query whose conditions read only its own tables gives the same
// result every time: it is evaluated once per execution.
void test_once(_qps_query* block) {
  if (!(block->flags & B_SUBQUERY) || (block->flags & B_ONCE_TESTED)) return;
  const bool fixed = qs_block_is_fixed(block) != 0;
  if (fixed) block->flags |= B_ONCE;
  block->flags |= B_ONCE_TESTED;
  if (qp_traced(XQ_STEPS)) qp_trace(0, "Query %p is%s fixed\n", static_cast<void*>(block), fixed ? "" : " not");
}

}  // namespace

int complete_tree(_qps_query* block) {
  QsQuery* q = qp_current_query;
  QsView* view = qs_view_new(q);
  if (!view) return -1;
  view->block = block;
  block->view = view;
  test_once(block);
  std::vector<qs_table*> remaining;
  for (qs_table* t = block->tables; t; t = t->next) remaining.push_back(t);
  if (block->flags & B_SUBQUERY)
    std::stable_sort(remaining.begin(), remaining.end(), [](const qs_table* a, const qs_table* b) { return a->dep < b->dep; });
  if (qp_traced(XQ_STEPS)) {
    qp_trace(0, "Initial status complete_tree:\n");
    qp_dump_tree(block->where, nullptr, 0, 1);
  }
  _qp_expr_node* conds = block->where;
  if (conds && (conds->flags & QP_NODE_OR)) {
    conds = qp_node_push_down(conds, 0);
    if (!conds) return -1;
  }
  qs_table* candidate = order_by_candidate(block, view);
  min_max_candidate(block);
  std::vector<qs_table*> order;
  bool exchanged = false;  // the table now first was put before another: no second exchange
  while (!remaining.empty()) {
    qs_table* table = remaining.front();
    if (conds) {
      table->tflags |= T_CURRENT;
      int error = 0;
      conds = sort_by_level(conds, table, block, &error);
      if (error) return -1;
      take_constants(&conds, view, block);
    }
    if (conds && !(table->tflags & T_FTS) && (table->tflags & T_COMPNR_SPEC)) {
      // read company by company: a full scan unless a condition above the
      // company level drives an index
      const _qp_expr_node* first = conds;
      while (first && first->level <= 1) first = first->next;
      if (!first || first->level >= 6) table->tflags |= T_FTS;
      take_constants(&conds, view, block);
    } else if (conds && !(table->tflags & T_FTS)) {
      const int best = conds->level;
      if (best == 8 && !exchanged && remaining.size() > 1 && remaining[1]->dep == table->dep) {
        if (qp_traced(XQ_STEPS)) qp_trace(0, "Try table %s before %s\n", remaining[1]->name, table->name);
        table->tflags &= ~T_CURRENT;
        std::swap(remaining[0], remaining[1]);
        exchanged = true;
        continue;
      }
      if (best >= 6) table->tflags |= T_FTS;
      take_constants(&conds, view, block);
    }
    // The leading conditions of level 6 or less belong to this table.
    _qp_expr_node* mine = nullptr;
    _qp_expr_node** tail = &mine;
    while (conds && conds->level <= 6) {
      _qp_expr_node* n = conds;
      conds = n->next;
      n->next = nullptr;
      *tail = n;
      tail = &n->next;
    }
    if (conds && (block->flags & B_MINMAX)) {
      if (qp_traced(XQ_PLAN)) qp_trace(0, "Filter after table view; min/max optim cancelled.\n");
      block->flags &= ~B_MINMAX;
    }
    _qp_expr_node* node = qs_make_table_view(block, table, mine, conds);
    if (!node) return -1;
    node->flags |= QP_NODE_AND;
    append(&view->expr, node);
    remaining.erase(remaining.begin());
    exchanged = false;
    order.push_back(table);
    table->tflags &= ~T_CURRENT;
    table->tflags |= T_PLACED;
  }
  // the evaluation order becomes the block's table list
  for (size_t i = 0; i < order.size(); ++i) order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
  if (!order.empty()) block->tables = order.front();
  while (conds) {
    _qp_expr_node* n = conds;
    conds = n->next;
    n->next = nullptr;
    n->flags |= QP_NODE_AND;
    append(&view->expr, n);
  }
  if (qp_traced(XQ_STEPS)) {
    qp_trace(0, "Status of view_expr after total reduction\n");
    qp_dump_tree(view->expr, nullptr, 0, 1);
  }
  if (candidate) order_by_elimination(block, view, candidate);
  if (block->flags & B_GROUPED) view->vflags |= VIEW_GROUP;
  _qp_expr_node* end = qp_node_end_query();
  if (!end) return -1;
  append(&view->expr, end);
  qp_tree_link_eval(view->expr, end);
  if (qp_traced(XQ_STEPS)) {
    qp_trace(0, "Status of view_expr after completion:\n");
    qp_dump_tree(view->expr, nullptr, 1, 1);
  }
  return 0;
}

int qs_plan(QsQuery* q) {
  if (q->views) {
    // executed again: the plan stands, only the views start over
    for (auto* v = static_cast<QsView*>(q->views); v; v = v->next_view) {
      v->top = 0;
      if (v->vflags & VIEW_TOP)
        v->vstate = 1;
      else if (v->vstate != 1)
        v->vstate = 2;
    }
    return 0;
  }
  const bool dbms = (q->query_flags & 0x04) != 0;
  auto failed = [q] {
    qp_add_errmsg("Complete sql failed");
    if (q->q_errno == 0) qp_set_errno(DBS_E_INTERNAL);
    return -1;
  };
  if (qs_prune_compnr(q) != 0) return failed();
  if (!dbms) {
    for (_qps_query* b = q->blocks; b; b = b->next)
      if (complete_tree(b) != 0 || result_setup(b) != 0) return failed();
  } else {
    // An SQL driver's sub-queries are part of the statements' texts, except
    // those the query processor tests itself (before or after a
    // statement's rows): each of these gets DBMS expressions of its own,
    // built when the blocks around it are placed, so that their columns
    // are bound values of its statements.
    std::vector<_qps_query*> pending = {q->main_block};
    while (!pending.empty()) {
      _qps_query* b = pending.front();
      pending.erase(pending.begin());
      if (b->view) continue;
      if (b != q->main_block) test_once(b);
      if (qp_build_db_exprs(b) != 0 || result_setup(b) != 0) return failed();
      qp_db_subqueries_outside(b, &pending);
    }
  }
  _qps_query* main = q->main_block;
  auto* top = static_cast<QsView*>(main->view);
  q->n_out = main->n_out;
  q->out_slots = top->out_cols;
  if (top->n_out_cols != q->n_out) QP_ILLEGAL();
  q->query_flags &= static_cast<uint8_t>(~0x20);
  if (qp_traced(XQ_PLAN)) {
    qp_trace(0, "Generated Query Execution Tree:\n");
    qp_dump_query(q);
  }
  return 0;
}
