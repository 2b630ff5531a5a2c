// Views and plan evaluation: a view runs one evaluation program over an
// explicit stack of the nodes in progress (a nested-loop join with
// backtracking); table views read their table through search operations,
// top views stream their rows or collect them first (single value, set,
// existence test, or a row data store for sorting).
#include <algorithm>
#include <cstring>
#include <vector>

#include "general/lib/al_1/num/al_number.h"

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/rds/qp_rds_query.h"

namespace {

// A leaf's child is a qp_expr; in other nodes it is the first node of a sub-list. The flag has to
// be tested before either cast.
bool is_leaf(const _qp_expr_node* n) { return (n->flags & QP_NODE_LEAF) != 0; }
qp_expr* expr_of(const _qp_expr_node* n) { return static_cast<qp_expr*>(n->child); }
// Sub-lists give 0, so a switch over the operator sends them to its default branch.
int32_t oper_of(const _qp_expr_node* n) { return is_leaf(n) ? expr_of(n)->oper : 0; }

// The operand holds the address as a qp_view pointer (see qs_make_table_view), so the cast goes
// back through qp_view before it goes down to QsView.
QsView* leaf_view(const _qp_expr_node* n) {
  qp_expr* e = expr_of(n);
  if (!e->operand1 || e->operand1->kind != TblView) return nullptr;
  return static_cast<QsView*>(static_cast<qp_view*>(e->operand1->value.ptr));
}

srch_oper* leaf_search(const _qp_expr_node* n) {
  qp_expr* e = expr_of(n);
  if (!e->operand1 || e->operand1->kind != QpSrchOper) return nullptr;
  return static_cast<srch_oper*>(e->operand1->value.ptr);
}

// Depth of a program: the length of a list plus the depth of its deepest
// sub-list.
int program_depth(const _qp_expr_node* list) {
  // A list of three nodes, one of which holds a sub-list of two, gives 3 + 2 = 5. The result sizes
  // the first stack of a view.
  int length = 0, deepest = 0;
  for (const _qp_expr_node* n = list; n; n = n->next) {
    ++length;
    if (!is_leaf(n)) {
      const int d = program_depth(static_cast<const _qp_expr_node*>(n->child));
      if (d > deepest) deepest = d;
    }
  }
  return length + deepest;
}

int grow(QsView* v) {
  // The first stack is sized from the program, later ones by a fixed step: a table view of depth 5
  // starts with 7 entries and grows to 39. v->expr has to be set before the first push.
  const int capacity = v->capacity == 0 ? program_depth(v->expr) + ((v->vflags & VIEW_TABLE) ? 2 : 0) : v->capacity + 32;
  auto** stack = static_cast<_qp_expr_node**>(qp_alloc(static_cast<int32_t>(sizeof(void*)) * capacity));
  if (!stack) {
    qp_error("Stack overflow [QueryId = %d]", qp_current_query ? qp_current_query->mem_id : 0);
    return -1;
  }
  // The entries in use move along, so growing in the middle of a run keeps the position of the
  // join.
  if (v->top > 0) std::memcpy(stack, v->base, sizeof(void*) * static_cast<size_t>(v->top));
  v->base = stack;
  v->capacity = capacity;
  return 0;
}

// On failure the stack and its count stay as they were.
int push_entry(QsView* v, _qp_expr_node* n) {
  if (v->top >= v->capacity && grow(v) != 0) return -1;
  v->base[v->top++] = n;
  return 0;
}

_qp_expr_node* top_of(QsView* v) { return v->top > 0 ? v->base[v->top - 1] : nullptr; }

// The company set of a company leaf (null before its first use, or for one
// company).
rds* leaf_company_set(const _qp_expr_node* n) {
  const qp_expr* e = expr_of(n);
  if (!e->operand2 || e->operand2->kind != QpCompnrOper) return nullptr;
  return static_cast<const qp_compnr_spec*>(e->operand2->value.ptr)->set;
}

// Entries that can give another result. A company leaf whose set has no
// more companies is rewound for its next start.
bool can_continue(const _qp_expr_node* n) {
  // A sub-list gives no further result by itself; what can be repeated are the leaves inside it.
  if (!is_leaf(n)) return false;
  switch (oper_of(n)) {
    // The test changes state: a set at its end is rewound while the answer is still false, so a
    // second call could answer true. Callers ask once and pop the entry at once when the answer is
    // false.
    case QP_COMPNR: {
      rds* set = leaf_company_set(n);
      if (!set) return false;
      if (!qp_rds_at_end(set)) return true;
      qp_rds_reset(set);
      return false;
    }
    case QP_DBVIEW: {
      QsView* inner = leaf_view(n);
      // State 3 means that the inner view was started and has not reported its end; after state 4
      // there is nothing left to fetch from it.
      return inner && inner->vstate == 3;
    }
    case QP_SEARCH: {
      if (srch_oper* s = leaf_search(n)) return s->state == 3;
      // a DBMS search while it fetches
      const qp_expr* e = expr_of(n);
      return e->operand1 && e->operand1->kind == DbSrch &&
             static_cast<const qp_db_srch*>(e->operand1->value.ptr)->state == QP_DBS_FETCHING;
    }
    default: return false;
  }
}

// Called when a row is complete: what stays on top is the deepest entry with more to give, and the
// next qs_view_run resumes there. An empty stack means this row was the last one.
void unwind(QsView* v) {
  while (v->top > 0 && !can_continue(top_of(v))) --v->top;
  if (v->top == 0) v->vstate = 4;
}

// 0 go on, 1 a result row is complete, -1 error.
int qs_view_push(QsView* v, _qp_expr_node* n) {
  // A null node is the end of the current list. Top views have to leave through QP_ENDQ instead,
  // so reaching this point in one is an error.
  if (!n) {
    if (v->vflags & VIEW_TOP) {
      QP_ILLEGAL();
      unwind(v);
      return -1;
    }
    // The end of a list in a table view completes a row, unless an enclosing AND list still has
    // entries to evaluate. The loop stops with the search leaf or split node left on the stack, so
    // that the next run evaluates the search again for its next row.
    while (v->top > 0) {
      _qp_expr_node* t = top_of(v);
      if ((is_leaf(t) && oper_of(t) == QP_SEARCH) || (t->flags & QP_NODE_SPLIT)) {
        // A row is recorded here after its conditions have held, so rows that a condition rejected
        // do not pass through this call.
        if (v->table && (v->table->tflags & T_DUPCHECK) && qp_dup_record(v->table) < 0) return -1;
        return 1;
      }
      // The finished sub-list was one member of an AND list: its node is dropped and evaluation
      // goes on with the member after it.
      if (!is_leaf(t) && (t->flags & QP_NODE_AND) && t->next) {
        --v->top;
        return qs_view_push(v, t->next);
      }
      --v->top;
    }
    return 1;
  }
  // The list node is pushed below its first member. Backtracking later finds it there and can move
  // on to its next alternative.
  if (!is_leaf(n)) {
    if (push_entry(v, n) != 0) return -1;
    return qs_view_push(v, static_cast<_qp_expr_node*>(n->child));
  }
  switch (oper_of(n)) {
    case QP_DBVIEW: {
      QsView* inner = leaf_view(n);
      // An inner view that ran to its end for the previous outer row has to start again for the
      // new one; in state 4 qs_view_next would report the end at once. A view in another state is
      // left alone.
      if (inner && inner->vstate == 4) qs_view_reset(inner);
      break;
    }
    case QP_COMPNR: {
      // each start of the leaf reads its companies from the first
      const qp_expr* e = expr_of(n);
      if (!e->operand2 || e->operand2->kind != QpCompnrOper) {
        qp_exception(__FILE__, __LINE__, "Compnr: operand 2 kind %d", e->operand2 ? e->operand2->kind : 0);
        return -1;
      }
      if (rds* set = leaf_company_set(n)) qp_rds_reset(set);
      break;
    }
    case QP_ENDQ:
      // The end marker itself is not pushed. The stack is unwound before the row is reported, so
      // the caller can read the row now and the next run continues from the right entry.
      unwind(v);
      return 1;
    default: break;
  }
  return push_entry(v, n);
}

// After a false leaf: pop to an entry that can give another result, or take
// the next alternative of an OR list.
void backtrack(QsView* v) {
  // The order matters: an entry that can still give results is used up before its alternatives are
  // tried. Entries without results are popped, and the first popped one that is an OR or split
  // member with a successor hands over to that successor.
  while (v->top > 0) {
    _qp_expr_node* t = top_of(v);
    if (can_continue(t)) return;
    --v->top;
    if ((t->flags & (QP_NODE_OR | QP_NODE_SPLIT)) && t->next) {
      if (qs_view_push(v, t->next) < 0) v->top = 0;
      return;
    }
  }
}

// Returns 0 with a row complete, 1 when there are no more, -1 on error. Take a join of views A and
// B: A finds a row and B is pushed above it; each further run asks B again. When B is false it is
// popped, A is evaluated for its next row, and B is pushed and reset once more. When A is false
// too, the stack is empty and the run ends.
int qs_view_run(QsView* v) {
  if (!v->expr) {
    QP_ILLEGAL();
    return -1;
  }
  while (v->top > 0) {
    _qp_expr_node* n = top_of(v);
    // A list node on top has had its members popped or not yet pushed, so its list is entered from
    // the first member.
    if (!is_leaf(n)) {
      const int r = qs_view_push(v, static_cast<_qp_expr_node*>(n->child));
      if (r < 0) return -1;
      if (r == 1) return 0;
      continue;
    }
    // Result 0 means true, 1 false, anything else an error. A true leaf stays on the stack, which
    // is what lets a search or an inner view be asked again later.
    const int r = qp_eval_expr(n);
    if (r == 0) {
      const int p = qs_view_push(v, n->next_eval);
      if (p < 0) return -1;
      if (p == 1) return 0;
    } else if (r == 1) {
      backtrack(v);
    } else {
      return -1;
    }
  }
  // The outer program looks at this state in can_continue. Top views get theirs in qs_view_next or
  // collect.
  if (v->vflags & VIEW_TABLE) v->vstate = 4;
  return 1;
}

// Starts the program.
int start(QsView* v) {
  // Entries of an earlier run are dropped; the array itself is kept and used again.
  v->top = 0;
  const int r = qs_view_push(v, v->expr);
  if (r < 0) return -1;
  v->vstate = 3;
  return 0;
}

// A row of the view's out slots into a store row, one store column per
// slot: a value of state 3 as it stands, widened into a wider column (a
// byte or short to 4 bytes, a float to a double); other states zero.
void row_to_store(QsView* v, unsigned char* row) {
  int ncols = 0;
  const RdsColumn* cols = rds_columns(v->store, &ncols);
  // The two counts can differ: a grouped store may end with an added COUNT column that has no
  // slot. Its bytes stay as the caller set them.
  for (int i = 0; i < v->n_out_cols && i < ncols; ++i) {
    qp_bound_col* b = v->out_cols[i].source;
    unsigned char* to = row + cols[i].offset;
    const int width = cols[i].width * (cols[i].count > 0 ? cols[i].count : 1);
    // Clearing first gives NULL values zero bytes and pads values shorter than their column.
    std::memset(to, 0, static_cast<size_t>(width));
    if (!b || b->state != 3) continue;
    if (width == b->size) {
      std::memcpy(to, b->value, static_cast<size_t>(width));
    } else if (b->type == DBS_T_CHAR && width == 4) {
      // The byte is taken as unsigned: 0x05 becomes 00 00 00 05 in big-endian order.
      qp_put_be32(to, b->value[0]);
    } else if (b->type == DBS_T_SHORT && width == 4) {
      qp_put_be32(to, qp_get_be16(b->value));
    } else if (b->type == DBS_T_FLOAT && width == 8) {
      double_in(float_out(b->value), to);
    } else {
      // Remaining mismatches are copied up to the shorter length: 6 bytes into a column of 10
      // leave 4 zero bytes, 10 bytes into a column of 6 lose the last 4.
      std::memcpy(to, b->value, static_cast<size_t>(std::min(width, static_cast<int>(b->size))));
    }
  }
}

// After the rows of a grouped view: COUNT over no rows still gives one row;
// averages are divided by the group's count.
int finish_group(QsView* v) {
  // Works on the store in place, in three steps: divide the averages, test each group against the
  // having list, then delete the groups that failed.
  int ncols = 0;
  const RdsColumn* cols = rds_columns(v->store, &ncols);
  std::vector<unsigned char> row(30960, 0);
  std::vector<int16_t> averages;
  int count_col = -1;
  for (int i = 0; i < v->n_out_cols; ++i) {
    const int group = v->out_cols[i].group;
    if (group == QPC_AVG) averages.push_back(static_cast<int16_t>(i));
    if (group == QPC_COUNT && count_col < 0) count_col = i;
  }
  // The divisor is the first COUNT of the output columns; if there is none, the last store column
  // supplies it.
  if (count_col < 0 && !averages.empty()) count_col = ncols - 1;  // the added COUNT column
  // The list is passed as a plain array, so -1 marks its end. A size of 1 therefore means that
  // there are no averages.
  averages.push_back(-1);
  // A result of 1 for index 0 means the store is empty. The zero row is added when each output
  // column is a COUNT; a view with COUNT and a plain column stays without rows.
  if (qp_rds_row_at(v->store, 0, row.data()) == 1) {
    bool all_counts = ncols > 0;
    for (int i = 0; i < v->n_out_cols; ++i) all_counts = all_counts && v->out_cols[i].group == QPC_COUNT;
    if (all_counts) {
      std::fill(row.begin(), row.end(), 0);
      if (qp_rds_insert_at(v->store, row.data(), 0, 0) < 0) return -1;
    }
    return 0;
  }
  // Without averages and without a having list the stored groups are already final.
  if (averages.size() == 1 && !v->filter) return 0;
  // The having list reads each group's values through the slots' columns.
  std::vector<qp_bound_col*> saved(static_cast<size_t>(v->n_out_cols));
  // The columns point at the delivered copies while the filter runs. From here on errors go
  // through result instead of an early return, because the old bindings have to be put back below.
  for (int i = 0; i < v->n_out_cols; ++i) {
    saved[static_cast<size_t>(i)] = v->slot_cols[i] ? v->slot_cols[i]->bind : nullptr;
    if (v->slot_cols[i] && v->out_cols[i].bound) v->slot_cols[i]->bind = v->out_cols[i].bound;
  }
  // Failed groups are noted and deleted after the loop; deleting at once would shift the rows
  // behind them under the running index.
  std::vector<int32_t> removed;
  int result = 0;
  for (int32_t at = 0; result == 0 && qp_rds_row_at(v->store, at, row.data()) == 0; ++at) {
    if (averages.size() > 1 && qp_avg_finish(cols, averages.data(), count_col, row.data()) != 0) {
      result = -1;
      break;
    }
    int keep = 0;
    if (v->filter) {
      for (int i = 0; i < v->n_out_cols && i < ncols; ++i)
        if (qp_bound_col* b = v->out_cols[i].bound)
          std::memcpy(b->value, row.data() + cols[i].offset, static_cast<size_t>(b->size));
      // The list gives 0 for a group to keep and 1 for one to drop. Kept rows are written back at
      // their index, since their averages may have changed.
      keep = qp_eval_list(v->filter);
      if (keep < 0) result = -1;
    }
    if (keep == 1)
      removed.push_back(at);
    else if (keep == 0 && qp_rds_insert_at(v->store, row.data(), at, 1) < 0)
      result = -1;
  }
  for (int i = 0; i < v->n_out_cols; ++i)
    if (v->slot_cols[i]) v->slot_cols[i]->bind = saved[static_cast<size_t>(i)];
  // Deletion runs from the highest index down, so the smaller ones stay valid. With rows 1 and 3
  // to remove, deleting 1 first would move row 3 to index 2.
  for (auto it = removed.rbegin(); result == 0 && it != removed.rend(); ++it)
    if (rds_del_idx(v->store, *it) < 0) result = -1;
  return result;
}

// The first out column's value into the result set of a set view (unique).
int add_to_set(QsView* v, const qp_bound_col* first) {
  auto* set = static_cast<rds*>(v->result->value.ptr);
  const qp_bound_col* b = first;
  if (!b || b->state != 3) return 0;  // NULL is no member
  int ncols = 0;
  const RdsColumn* cols = rds_columns(set, &ncols);
  unsigned char row[RDS_MAX_ROW];
  const int width = cols[0].width;
  // Text shorter than the column is padded with blanks: AB in a column of width 4 is stored as AB
  // and two blanks. The numeric cases overwrite the bytes they need.
  std::memset(row, ' ', static_cast<size_t>(width));
  switch (cols[0].kind) {
    case RDS_LONG:
      qp_put_be32(row, b->type == DBS_T_CHAR ? b->value[0] : b->type == DBS_T_SHORT ? qp_get_be16(b->value) : qp_get_be32(b->value));
      break;
    case RDS_DOUBLE: double_in(b->type == DBS_T_FLOAT ? float_out(b->value) : double_out(b->value), row); break;
    default: std::memcpy(row, b->value, static_cast<size_t>(std::min<int>(width, b->size))); break;
  }
  // A value that is already a member is no error; just a negative result is.
  return qp_rds_put_unique(set, row) < 0 ? -1 : 0;
}

// Runs the whole program, or as much as the kind needs, and leaves the view in state 3 with its
// result ready. Returns 0 if something was found, 1 if not, -1 on error.
int collect(QsView* v) {
  if (v->vstate == 1) v->vstate = 2;
  if (start(v) != 0) return -1;
  const int kind = view_kind(v);
  // A grouped sub-query view collects its groups and then takes each
  // finished group as a row of its kind.
  const bool grouped_sub = kind != KIND_COLLECT && (v->vflags & VIEW_GROUP) && v->store;
  // A sub-query can run again for each outer row, so the answer, set or store of the previous run
  // is cleared before the first new row arrives.
  if (kind == KIND_EXISTS && v->result) v->result->value.lval = 0;
  if (kind == KIND_SET && v->result && v->result->kind == QpSet)
    rds_reset(static_cast<rds*>(v->result->value.ptr), 1);
  if ((kind == KIND_COLLECT || grouped_sub) && v->store) rds_reset(v->store, 1);
  bool found = false;
  std::vector<unsigned char> row;
  // One row of a sub-query's kind, its first value from `first`: 0 go on,
  // 1 enough, -1 error.
  auto take = [&](qp_bound_col* first) -> int {
    // One row settles an existence test, so the run stops here and the other rows are not read.
    if (kind == KIND_EXISTS) {
      if (v->result) v->result->value.lval = 1;
      found = true;
      return 1;
    }
    // The run goes on after the first row to make sure there is no second one; a second row is an
    // error, even if it holds the same value.
    if (kind == KIND_SINGLE) {
      if (found) {
        qp_error("Subquery should return just 1 result");
        return -1;
      }
      found = true;
      if (v->result && first) {
        qp_bound_col* b = first;
        auto* value = static_cast<qp_bindvar*>(v->result->value.ptr)->value;
        if (b->state == 3) {
          // The scratch buffer ends with this block, while the operand copied below may still
          // point into it. Strings and doubles therefore get storage of their own before the block
          // is left.
          QpScratch scratch;
          _qp_operand tmp{};
          if (define_operand(&tmp, b->value, b->column ? b->column->type : rdstype_to_dbstype(b->type), b->size,
                             b->column, &scratch) != 0)
            return -1;
          *value = tmp;
          if (tmp.kind == QpString) value->value.ptr = mal_strsave(scratch.text, MAL_ID_POOL, qp_pool());
          if (tmp.kind == QpDouble) {
            auto* real = qs_new<qp_real>();
            if (!real) return -1;
            *real = scratch.real;
            value->value.ptr = real;
          }
        } else {
          // A row whose value is NULL and no row at all both give the null operand; the second
          // case is handled after the loop.
          value->kind = QpNullValue;
        }
      }
      return 0;
    }
    if (kind == KIND_SET && v->result && v->result->kind == QpSet) {
      // A NULL is skipped by add_to_set without an error but still counts as a row found, so a
      // result of NULLs alone gives an empty set and return value 0.
      if (add_to_set(v, first) < 0) return -1;
      found = true;
    }
    return 0;
  };
  for (;;) {
    const int r = qs_view_run(v);
    if (r < 0) return -1;
    if (r == 1) break;
    if (kind == KIND_COLLECT || grouped_sub) {
      // Without a store the rows are still evaluated, but none is kept and found stays false.
      if (!v->store) continue;
      row.assign(30960, 0);
      row_to_store(v, row.data());
      // Grouping goes before ordering: a view with both flags groups here, and its finished groups
      // are sorted later through v->sorted.
      const int put = (v->vflags & VIEW_GROUP)   ? qp_rds_put_group(v->store, row.data())
                      : (v->vflags & VIEW_ORDER) ? qp_rds_put_sorted(v->store, row.data())
                                                 : qp_rds_put(v->store, row.data());
      if (put < 0) return -1;
      found = true;
      continue;
    }
    const int t = take(v->n_out_cols > 0 ? v->out_cols[0].source : nullptr);
    if (t < 0) return -1;
    if (t == 1) break;
  }
  // The run may have left state 4 behind. State 3 tells qs_view_next that the result is there and
  // need not be collected again.
  v->vstate = 3;
  if (grouped_sub) {
    if (finish_group(v) != 0) return -1;
    // The rows seen so far were input to the groups. Whether there is a result depends on the
    // groups left after the having list, which may be none.
    found = false;
    row.assign(static_cast<size_t>(RDS_MAX_ROW), 0);
    int ncols = 0;
    const RdsColumn* cols = rds_columns(v->store, &ncols);
    qp_rds_reset(v->store);
    while (qp_rds_next_row(v->store, row.data()) == 0) {
      for (int i = 0; i < v->n_out_cols && i < ncols; ++i)
        if (qp_bound_col* b = v->out_cols[i].bound) {
          std::memcpy(b->value, row.data() + cols[i].offset,
                      static_cast<size_t>(std::min<int>(b->size, cols[i].width)));
          b->state = 3;
        }
      // The value comes from the delivered copy just filled from the store; the source still holds
      // the last row read from the table.
      const int t = take(v->n_out_cols > 0 ? v->out_cols[0].bound : nullptr);
      if (t < 0) return -1;
      if (t == 1) break;
    }
  }
  if (kind == KIND_COLLECT && (v->vflags & VIEW_GROUP) && v->store) {
    if (finish_group(v) != 0) return -1;
    found = true;
    if (v->sorted) {
      // the finished groups in ORDER BY order
      rds_reset(v->sorted, 1);
      row.assign(static_cast<size_t>(RDS_MAX_ROW), 0);
      qp_rds_reset(v->store);
      while (qp_rds_next_row(v->store, row.data()) == 0)
        if (qp_rds_put_sorted(v->sorted, row.data()) < 0) return -1;
      qp_rds_reset(v->sorted);
    }
  }
  // A single-value sub-query without rows yields NULL. Without this the value of an earlier run
  // would remain.
  if (kind == KIND_SINGLE && !found && v->result)
    static_cast<qp_bindvar*>(v->result->value.ptr)->value->kind = QpNullValue;
  if (kind == KIND_COLLECT && v->store) qp_rds_reset(v->store);
  if (kind == KIND_SET && v->result && v->result->kind == QpSet) qp_rds_reset(static_cast<rds*>(v->result->value.ptr));
  // For collected views qs_view_next looks just at errors; an empty store shows up when the first
  // row is fetched.
  return found ? 0 : 1;
}

// The next stored row into the delivered slots.
int deliver_stored(QsView* v) {
  // A limit of 0 means no limit. With a limit of 10, the eleventh call ends the view without
  // reading the store.
  if (v->max_rows && v->n_rows >= v->max_rows) {
    v->vstate = 4;
    return 1;
  }
  std::vector<unsigned char> row(30960, 0);
  // When a sorted copy of the groups exists, rows are delivered from it.
  rds* from = v->sorted ? v->sorted : v->store;
  const int r = qp_rds_next_row(from, row.data());
  if (r != 0) {
    v->vstate = 4;
    return r < 0 ? -1 : 1;
  }
  ++v->n_rows;
  int ncols = 0;
  const RdsColumn* cols = rds_columns(from, &ncols);
  for (int i = 0; i < v->n_out_cols && i < ncols; ++i) {
    qs_out_slot& s = v->out_cols[i];
    // Row number columns have neither a binding nor an address and are passed over.
    if (!s.bound || !s.address) continue;
    std::memcpy(s.address, row.data() + cols[i].offset, static_cast<size_t>(s.bound->size));
  }
  return 0;
}

}  // namespace

// The new view becomes the head of the query's chain of views. It starts in state 1, which
// qs_view_next and collect turn into 2 before the program starts.
QsView* qs_view_new(QsQuery* query) {
  auto* v = qs_new<QsView>();
  if (!v) return nullptr;
  v->impl = v;
  v->vstate = 1;
  v->next_view = static_cast<QsView*>(query->views);
  query->views = v;
  return v;
}

// Returns 0 for a row or a finished result, 1 for the end, -1 on error. Streaming views advance by
// one row per call; the other kinds are collected on the first call. State 4 lasts until the view
// is reset.
int qs_view_next(qp_view* view) {
  auto* v = static_cast<QsView*>(view);
  if (v->vstate == 4) return 1;
  const int kind = view_kind(v);
  if (kind == KIND_STREAM) {
    if (v->vstate == 1) v->vstate = 2;
    // The program starts in state 2. In state 3 the stack of the previous call is still in place
    // and qs_view_run continues from it.
    if (v->vstate == 2 && start(v) != 0) return -1;
    // The count goes up before the row is fetched. With a limit of 1 the first call runs the
    // program and the second sets state 4, so the outer program does not ask this view again until
    // a reset.
    if (v->max_rows) {
      if (v->n_rows >= v->max_rows) {
        v->vstate = 4;
        return 1;
      }
      ++v->n_rows;
    }
    const int r = qs_view_run(v);
    if (r == 1 && (v->vflags & VIEW_TOP)) v->vstate = 4;
    return r;
  }
  // An existence test gives its answer once. The next call reports the end and puts the view back
  // to state 2, ready for a new evaluation.
  if (kind == KIND_EXISTS && v->vstate == 3) {
    v->top = 0;
    v->vstate = 2;
    return 1;
  }
  if (v->vstate != 3) {
    const int r = collect(v);
    if (r < 0) return -1;
    // A set view reports with 1 that no row was found. Single values and existence tests return 0
    // either way, because their result operand already says NULL or 0.
    if (kind != KIND_COLLECT) return kind == KIND_SET ? r : 0;
  }
  switch (kind) {
    case KIND_SINGLE: case KIND_EXISTS: return 0;
    case KIND_SET: return 0;
    case KIND_COLLECT: return v->store ? deliver_stored(v) : 1;
    default:
      QP_ILLEGAL();
      return 1;
  }
}

// Makes the view start from its first row again: stack, row count, stored rows and search cursor
// all go back together.
void qs_view_reset(QsView* v) {
  v->vstate = (v->vflags & VIEW_TOP) ? 1 : 2;
  v->top = 0;
  if (v->max_rows) v->n_rows = 0;
  if (v->store) rds_reset(v->store, 1);
  if (v->table) {
    srch_detach_cursor(v->table);
    // The record of rows already seen has to go too, since a new start may rightly return the same
    // rows again.
    qp_dup_reset(v->table);
  }
}

// Walks the top level of the program and resets the list of each inner table view before the view
// itself, so the next run reads the tables from their start.
void qs_view_reinit(QsView* v) {
  v->vstate = 2;
  v->top = 0;
  for (_qp_expr_node* n = v->expr; n; n = n->next)
    if (is_leaf(n) && oper_of(n) == QP_DBVIEW)
      if (QsView* inner = leaf_view(n)) {
        qs_reset_list(inner->expr);
        qs_view_reset(inner);
      }
}

// The answer is left in the view's result operand, so a run that finds no row is a success as
// well; just errors give -1.
int qs_subquery_run(_qps_query* block) {
  auto* v = static_cast<QsView*>(block->view);
  if (!v) {
    QP_ILLEGAL();
    return -1;
  }
  // A block marked to run once keeps its first result and skips the run when it has been
  // evaluated.
  if ((block->flags & B_ONCE) && (block->flags & B_EVALUATED)) return 0;
  qs_view_reinit(v);
  v->vstate = 2;
  const int r = qs_view_next(v);
  return r < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Building.

namespace {

// Each column has one binding, made on first use and shared afterwards, so a value fetched by a
// search is seen by each expression that uses the column. The value pointer is set later, in
// qs_view_bind.
qp_bound_col* bind_column(qp_column* c) {
  if (c->bind) return c->bind;
  auto* b = qs_new<qp_bound_col>();
  if (!b) return nullptr;
  b->column = c->column;
  // A column without a dictionary entry is bound with type 3 and 4 bytes.
  b->type = static_cast<int16_t>(c->column ? c->column->type : 3);
  b->size = static_cast<int16_t>(c->column ? dbs_dict_column_size(c->column) : 4);
  b->flags = c->code;
  b->state = 1;
  c->bind = b;
  return b;
}

// The list of taken columns is shared between calls: a column already placed in the external array
// is skipped when the internal one is filled.
int fill_array(qs_bound_array* a, const std::vector<qp_column*>& cols, std::vector<qp_column*>* taken) {
  // The extra element keeps the request above zero for an empty list.
  a->cols = qs_new<qp_bound_col*>(static_cast<int>(cols.size()) + 1);
  if (!a->cols) return -1;
  for (qp_column* c : cols) {
    bool seen = false;
    for (qp_column* t : *taken) seen = seen || t == c;
    if (seen) continue;
    taken->push_back(c);
    qp_bound_col* b = bind_column(c);
    if (!b) return -1;
    a->cols[a->count++] = b;
  }
  return 0;
}

_qp_expr_node* last_of(_qp_expr_node* list) {
  while (list && list->next) list = list->next;
  return list;
}

}  // namespace

// Sizes are added up first, then addresses are given out of one buffer. Sizes 4, 2 and 8 need 14
// bytes and get the offsets 0, 4 and 6. Nothing is aligned, so values have to be read bytewise or
// copied, not through typed pointers.
int qs_view_bind(QsView* v, const std::vector<qp_column*>& external_cols, const std::vector<qp_column*>& internal_cols,
                 std::vector<qp_column*>* order) {
  std::vector<qp_column*> taken;
  if (fill_array(&v->ext_cols, external_cols, &taken) != 0 || fill_array(&v->int_cols, internal_cols, &taken) != 0)
    return -1;
  // Lay the values out one after another.
  int total = 0;
  for (qs_bound_array* a : {&v->ext_cols, &v->int_cols, &v->extra_cols})
    for (int i = 0; i < a->count; ++i) total += a->cols[i]->size;
  v->rowbuf = static_cast<unsigned char*>(qp_alloc(total + 1));
  if (!v->rowbuf) return -1;
  int at = 0;
  for (qs_bound_array* a : {&v->ext_cols, &v->int_cols, &v->extra_cols})
    for (int i = 0; i < a->count; ++i) {
      a->cols[i]->value = v->rowbuf + at;
      at += a->cols[i]->size;
    }
  if (qp_traced(XQ_BIND)) {
    qp_trace(0, "Bind out:\n");
    for (qs_bound_array* a : {&v->ext_cols, &v->int_cols, &v->extra_cols})
      for (int i = 0; i < a->count; ++i) {
        const qp_bound_col* b = a->cols[i];
        qp_trace(1, "%s : type %d size %d flag %d\n", b->column ? b->column->name : "Func", b->type, b->size, b->flags);
      }
  }
  // The caller gets the columns in the order of the buffer: external ones first, then the internal
  // ones not already among them.
  if (order) *order = taken;
  return 0;
}

qp_bound_col* qp_view_bind_for_column(const qp_column* column) {
  if (!column || !column->table || !column->table->view) return nullptr;
  auto* v = static_cast<QsView*>(column->table->view);
  // value kind and function group
  constexpr int32_t kCodeBits = 0x1F8;
  for (const qs_bound_array* a : {&v->ext_cols, &v->int_cols, &v->extra_cols})
    for (int i = 0; i < a->count; ++i) {
      qp_bound_col* b = a->cols[i];
      // One dictionary column can have several bindings, such as the plain value and a function of
      // it, so the code bits 3 to 8 have to agree too. Differences in the lowest three bits do not
      // matter.
      if (b && b->column == column->column && (b->flags & kCodeBits) == (column->code & kCodeBits)) return b;
    }
  return nullptr;
}

// Builds the program of one table and returns the leaf that stands for it in the outer program, or
// null on failure. The conditions in conds are evaluated inside the view; rest is searched for
// columns the view has to hand out.
_qp_expr_node* qs_make_table_view(_qps_query* block, qs_table* table, _qp_expr_node* conds, _qp_expr_node* rest) {
  QsQuery* q = qp_current_query;
  QsView* v = qs_view_new(q);
  auto* expr = qs_new<qp_expr>();
  auto* operand = qs_new<_qp_operand>();
  _qp_expr_node* leaf = qp_node_new(qp_pool());
  if (!v || !expr || !operand || !leaf) return nullptr;
  operand->kind = TblView;
  operand->value.ptr = static_cast<qp_view*>(v);
  expr->operand1 = operand;
  expr->oper = QP_DBVIEW;
  leaf->flags = QP_NODE_LEAF;
  leaf->child = expr;
  v->vflags = VIEW_TABLE;
  v->vstate = 2;
  v->table = table;
  table->view = v;
  // Company conditions in the branches of an OR list: each branch reads
  // the physical table of its companies by a full scan of its own.
  const int or_companies = qs_or_branch_companies(&conds, table);
  if (or_companies < 0) return nullptr;
  // A table without conditions has nothing an index search could use, so it is scanned as well.
  const bool fts = (table->tflags & T_FTS) || !conds || or_companies;
  table->n_or_srch = 0;
  // Taken over after the call above, which receives the address of conds and may replace the list.
  v->expr = conds;
  std::vector<qp_column*> internal_cols;
  // Columns are collected before the searches are built, from the conditions alone.
  qs_collect_cols(conds, table, &internal_cols, 0);
  // A table with a company-number specification is read company by
  // company: a company leaf heads its program.
  const bool by_company = (table->tflags & T_COMPNR_SPEC) != 0;
  if (fts) {
    if (qp_traced(XQ_FTS)) qp_trace(0, "FullTableScan for table %s (QID : %d)\n", table->name, q->qid);
    v->vflags |= VIEW_FTS;
    if (by_company && make_fts_srch_with_compnr(&v->expr, table) != 0) return nullptr;
    qs_mark_compnr_chk(v->expr);
    if ((by_company || or_companies) ? qs_make_or_fts_srchs(block, v, v->expr) != 0
                                     : qs_make_fts_srch(block, nullptr, v) != 0)
      return nullptr;
    // With two or more searches the same row can be found more than once, so completed rows are
    // recorded in qs_view_push.
    if (table->n_or_srch >= 2) {
      if (qp_traced(XQ_COMPNR)) qp_trace(0, "Check fts dups for %s (%d)\n", table->name, table->n_or_srch);
      table->tflags |= T_DUPCHECK;
      // the branches read several companies: a key is a duplicate within
      // its company only
      if (by_company || or_companies) table->tflags |= T_DUP_KEYS;
    }
  } else {
    v->vflags |= VIEW_INDEX;
    if (by_company && make_fts_srch_with_compnr(&v->expr, table) != 0) return nullptr;
    qs_mark_compnr_chk(v->expr);
    if (qs_make_table_searches(block, v) != 0) return nullptr;
    if (table->n_or_srch >= 2) {
      if (qp_traced(XQ_DETAIL)) qp_trace(0, "Check dups for %s (%d)\n", table->name, table->n_or_srch);
      table->tflags |= T_DUPCHECK;
    }
  }
  // One row per start is enough for such a block; qs_view_next then ends the view on the second
  // call.
  if (block->flags & B_MINMAX) v->max_rows = 1;
  // The permission check closes the program.
  auto* perm_expr = qs_new<qp_expr>();
  auto* perm_tree = qs_new<_qp_operand>();
  auto* perm_data_op = qs_new<_qp_operand>();
  auto* perm_data = qs_new<qp_perm_data>();
  _qp_expr_node* perm = qp_node_new(qp_pool());
  if (!perm_expr || !perm_tree || !perm_data_op || !perm_data || !perm) return nullptr;
  perm_tree->kind = QpsPermCheck;
  perm_data->table = table;
  perm_data->pcompnr = perm_data->lcompnr = -1;
  perm_data_op->kind = QpPermData;
  perm_data_op->value.ptr = perm_data;
  perm_expr->operand1 = perm_tree;
  perm_expr->operand2 = perm_data_op;
  perm_expr->oper = QP_PERM_OPER;
  perm->flags = QP_NODE_LEAF | QP_NODE_AND;
  perm->child = perm_expr;
  table->perm = perm_expr;
  // A head without the AND flag belongs to a list of alternatives. It is moved one level down,
  // because the permission check appended to such a list would become one more alternative instead
  // of a condition for each row.
  if (v->expr && !(v->expr->flags & QP_NODE_AND)) {
    _qp_expr_node* down = qp_node_push_down(v->expr, 0);
    if (!down) return nullptr;
    v->expr = down;
  }
  if (_qp_expr_node* last = last_of(v->expr))
    last->next = perm;
  else
    v->expr = perm;
  for (_qp_expr_node* n = v->expr; n; n = n->next) n->flags |= QP_NODE_AND;
  // The links that qs_view_run follows after a true leaf are set here, once the list has its final
  // shape. Nodes added later would not be reached through them.
  qp_tree_link_eval(v->expr, nullptr);
  // Bound columns: used outside the view, used inside it.
  std::vector<qp_column*> external_cols;
  // Columns needed after the view has delivered a row: those in the remaining conditions, in the
  // having list and in the select list.
  qs_collect_cols(rest, table, &external_cols, 0);
  qs_collect_cols(block->having, table, &external_cols, 0);
  for (int i = 0; i < block->n_out; ++i) {
    qp_column* c = block->out_cols[i];
    if (!c || c->table != table || qp_column_is_rownr(c)) continue;
    // For a function such as COUNT or AVG the table supplies the plain column as input, so that
    // one is bound in place of the function.
    if ((c->code & QPC_FUNC_MASK) && c->column) c = qp_column_get(table, nullptr, 0, c->column);
    if (c && c->column) external_cols.push_back(c);
  }
  // The permission check runs inside the view, so its columns join the internal ones before
  // anything is bound.
  qp_perm_columns(table, &internal_cols);
  if (qp_traced(XQ_BIND)) {
    // each column once, an internal one only when it is not external
    std::vector<qp_column*> seen;
    for (const auto& [kind, cols] : {std::pair{"Ext", &external_cols}, std::pair{"Int", &internal_cols}}) {
      qp_trace(0, "%s Outcols for %s\n", kind, table->name);
      for (qp_column* c : *cols) {
        if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
        seen.push_back(c);
        qp_trace(1, "%s\n", c->column ? c->column->name : "Func");
      }
    }
  }
  if (qs_view_bind(v, external_cols, internal_cols, nullptr) != 0) return nullptr;
  const dbs_dd* dd = table_dd(table);
  table->row = static_cast<unsigned char*>(qp_alloc(dd->row_length + 1));
  if (!table->row) return nullptr;
  if (qp_traced(XQ_BIND)) {
    qp_trace(0, "Final Table View\n");
    qp_dump_tree(leaf, nullptr, 2, 0);
  }
  view_set_kind(v, KIND_STREAM);
  return leaf;
}

// Gives each output column a slot with a source to read from and an address to deliver to. The
// view kind and the group flag have to be set before the call, as they decide whether slots get
// copies of their own.
int qs_out_layout(QsView* v, _qps_query* block) {
  // the select list, and in a grouped view the having columns not in it
  std::vector<qp_column*> columns(block->out_cols, block->out_cols + block->n_out);
  if ((v->vflags & VIEW_GROUP) && block->having_cols)
    for (void* p = qp_list_first(block->having_cols); p; p = qp_list_next(block->having_cols))
      if (std::find(columns.begin(), columns.end(), p) == columns.end()) columns.push_back(static_cast<qp_column*>(p));
  const int n = static_cast<int>(columns.size());
  v->out_cols = qs_new<qs_out_slot>(n + 1);
  v->slot_cols = qs_new<qp_column*>(n + 1);
  if (!v->out_cols || !v->slot_cols) return -1;
  v->n_out_cols = n;
  QsQuery* q = qp_current_query;
  const bool main = block == q->main_block;
  // a grouped view delivers the values of its groups
  const bool collected = view_kind(v) == KIND_COLLECT || (v->vflags & VIEW_GROUP);
  int total = 0;
  for (int i = 0; i < n; ++i) {
    qp_column* c = columns[static_cast<size_t>(i)];
    v->slot_cols[i] = c;
    qs_out_slot& s = v->out_cols[i];
    // The slot of a row number column stays empty; code that walks the slots has to expect a null
    // source and binding.
    if (!c || qp_column_is_rownr(c)) continue;
    // The binding is looked up in steps: the column's own, then one in its table view with the
    // same code bits, then that of the plain column, which is the input of a function.
    qp_bound_col* b = c->bind;
    if (!b) b = qp_view_bind_for_column(c);
    if (!b && c->column) {
      qp_column* plain = qp_column_get(c->table, nullptr, 0, c->column);
      b = plain ? plain->bind : nullptr;
    }
    if (!b && (c->code & QPC_FUNC_MASK) == QPC_COUNT && (v->vflags & VIEW_GROUP)) {
      // COUNT(*): a counter of its own
      b = qs_new<qp_bound_col>();
      if (!b) return -1;
      b->type = 3;
      b->size = 4;
      b->flags = c->code;
      b->state = 3;
      b->value = static_cast<unsigned char*>(qp_alloc(4));
    }
    if (!b) {
      qp_exception(__FILE__, __LINE__, "no binding for output column %d (code %d)", i, c->code);
      return -1;
    }
    s.bound = s.source = b;
    s.group = c->code & QPC_FUNC_MASK;
    int size = b->size;
    // The requested output type counts for the size when it is given: size 2 with count 10
    // reserves 20 bytes. Having columns lie beyond n_out and have no such type.
    if (main && i < block->n_out && q->out_types && q->out_types[i].size > 0)
      size = q->out_types[i].size * (q->out_types[i].count > 0 ? q->out_types[i].count : 1);
    total += size;
  }
  v->rowbuf = static_cast<unsigned char*>(qp_alloc(total + 1));
  if (!v->rowbuf) return -1;
  int at = 0;
  for (int i = 0; i < n; ++i) {
    qs_out_slot& s = v->out_cols[i];
    if (!s.bound) continue;
    s.address = v->rowbuf + at;
    if (collected) {
      // rows come back from the store: the slot delivers its own copy
      // (a store column may be wider than its source: a value of its own)
      auto* own = qs_new<qp_bound_col>();
      if (!own) return -1;
      *own = *s.bound;
      // The copy gets its own memory of at least 8 bytes. The source keeps the original binding,
      // so delivering a stored row does not overwrite the value that the running program reads.
      own->value = static_cast<unsigned char*>(qp_alloc(std::max<int>(own->size, 8)));
      if (!own->value) return -1;
      own->state = 3;
      s.address = own->value;
      s.bound = own;
    } else {
      at += s.bound->size;
    }
  }
  return 0;
}
