// The tree analysis walker: one walk over condition lists, expressions,
// sub-expressions and operands in the modes of QpWalkMode (levels for the
// planner, tables and columns used, sub-query tests, resets, outer columns
// to bind variables, company-number conditions), each layer combining the
// answers of the layer below by the mode's rule.
#include <algorithm>
#include <vector>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/qp_dbplan.h"

namespace {

using TableList = std::vector<qs_table*>;
using ColumnList = std::vector<qp_column*>;

void internal(int line, int mode, int what) {
  qp_exception(__FILE__, line, "walker mode %d, kind or operator %d", mode, what);
}

// The modes that ask whether every part holds (the DBMS takes it, its
// tables are listed, its tables are outer): an absent or constant operand
// answers 1 in them, 0 in the others.
int constant_answer(QpWalkMode mode) {
  return mode == WALK_DBMS_EVALUABLE || mode == WALK_TABLES_LISTED || mode == WALK_REFERS_OUTER ? 1 : 0;
}

// A null table counts as not outer, so callers may pass what first_col_table found without testing
// it first.
bool is_outer(const qs_table* t) { return t && (t->tflags & T_PLACED); }

// The slots of ctx change meaning with the mode. Slot 0 is a table for the level and
// company-number walks but the sought block for WALK_HAS_SUBQUERY; slot 1 is a block, a table list
// or a single table; slot 2 is the column list of WALK_COLLECT_COLUMNS.
qs_table* ctx_table(void** ctx) { return static_cast<qs_table*>(ctx[0]); }

bool sql_driver() { return dbs_server && dbs_is_sql_driver(); }
// The DBMS's condition check (slot 21 of the server record, typed by the
// layer that fills it): 1 or 2 when it cannot evaluate the condition, 0
// when it can or the layer has no check.
int dbms_cannot(qp_expr* expr) {
  using CheckOp = int (*)(int32_t, _qp_operand*, _qp_operand*);
  if (!dbs_server || !dbs_server->slot.check_condition) return 0;
  // The cast must match the signature of the stored function exactly. Answers 1 and 2 differ for
  // the callers: the level walk reacts to 1 only, WALK_DBMS_EVALUABLE refuses both.
  return reinterpret_cast<CheckOp>(dbs_server->slot.check_condition)(expr->oper, expr->operand1, expr->operand2);
}

// True when t keeps a list of reference expressions without expr.
bool outside_ref_exprs(qs_table* t, qp_expr* expr) {
  // Without a list there is nothing to be outside of, so the answer is false and the condition
  // keeps its ordinary level.
  if (!t || !t->ref_exprs) return false;
  for (void* p = qp_list_first(t->ref_exprs); p; p = qp_list_next(t->ref_exprs))
    if (p == expr) return false;
  return true;
}

// Level of a column (or index-column record) of another table than the
// current one (WALK_LEVEL, WALK_SUBQUERY_LEVEL).
int other_table_level(const qs_table* t) {
  // An outer table's row is already there, so its columns count as constants (0). A table marked
  // T_CURRENT gives 3, and one that is still to be read gives 8. The pointer must not be null,
  // since the flags are read next.
  if (is_outer(t)) return 0;
  return (t->tflags & T_CURRENT) ? 3 : 8;
}

// With a null ctx[1] the table alone decides; otherwise it must also belong to that block.
bool is_current(const qs_table* t, void** ctx) {
  return t == ctx_table(ctx) && (!ctx[1] || t->block == static_cast<_qps_query*>(ctx[1]));
}

// The operand array ends with a null pointer. The table is judged by the first entry alone, and a
// missing array, an empty one or a first entry that is no column gives null.
qs_table* first_col_table(_qp_operand** cols) {
  if (!cols || !cols[0] || cols[0]->kind != QpColumn) return nullptr;
  return static_cast<qp_column*>(cols[0]->value.ptr)->table;
}

// With b set, columns of any table are taken; otherwise only those of the table in slot 1. A
// column is added once, so the list keeps the order in which columns were first met.
void add_column(void** ctx, qp_column* c, int b) {
  if (!b && c->table != static_cast<qs_table*>(ctx[1])) return;
  auto* list = static_cast<ColumnList*>(ctx[2]);
  if (std::find(list->begin(), list->end(), c) == list->end()) list->push_back(c);
}

bool listed(void** ctx, const qs_table* t) {
  auto* list = static_cast<TableList*>(ctx[1]);
  return std::find(list->begin(), list->end(), t) != list->end();
}

// While a sub-query's WHERE is walked, its own tables count as outer, so their columns answer like
// constants and only references to tables outside it shape the result. Each call that sets the
// marks needs a matching call that clears them before the walk returns.
void mark_outer(_qps_query* block, bool on) {
  for (qs_table* t = block->tables; t; t = t->next) {
    if (on)
      t->tflags |= T_PLACED | 0x80000000u;  // the high bit remembers the mark is the walker's
    else if (t->tflags & 0x80000000u)
      t->tflags &= ~(T_PLACED | 0x80000000u);
  }
}

int walk_column(qp_column* c, _qp_operand* operand, QpWalkMode mode, void** ctx, int b) {
  qs_table* t = c->table;
  switch (mode) {
    case WALK_LEVEL: case WALK_SUBQUERY_LEVEL:
      // The operand, not the column record, goes to the cost function; its result becomes the
      // level for a column of the current table.
      if (is_current(t, ctx)) return qps_cost_of_column(operand);
      return other_table_level(t);
    case WALK_REFERS_TABLE: return t == ctx_table(ctx) ? 1 : 0;
    case WALK_COLLECT_COLUMNS: add_column(ctx, c, b); return 0;
    case WALK_DBMS_EVALUABLE: return 1;
    case WALK_TABLES_LISTED: return listed(ctx, t) ? 1 : 0;
    case WALK_OUTER_TO_BINDVAR:
      // This rewrites the operand in place, so the condition tree itself is changed by the walk.
      // Columns of tables that are not outer stay as they are.
      if (is_outer(t)) qp_operand_to_bindvar(operand);
      return 0;
    case WALK_REFERS_OUTER: return is_outer(t) ? 1 : 0;
    case WALK_HAS_SUBQUERY: case WALK_PREPARE_SUBQUERIES: case WALK_RESET: case WALK_FIND_COMPNR: return 0;
    default: internal(__LINE__, mode, QpColumn); return 0;
  }
}

int walk_subquery(_qps_query* block, QpWalkMode mode, void** ctx, int b) {
  switch (mode) {
    case WALK_LEVEL: case WALK_SUBQUERY_LEVEL: {
      // A stored block counts as a constant, so its WHERE is not walked and its tables are not
      // marked. The outer-column modes below also stop at this flag.
      if (block->flags & B_STORED) return 0;
      mark_outer(block, true);
      int level = qp_walk_list(block->where, WALK_SUBQUERY_LEVEL, ctx, b);
      // The marks are cleared before the error test, so a failed walk does not leave tables marked
      // as outer.
      mark_outer(block, false);
      if (level < 0) return -1;
      // a sub-query the DBMS cannot take whole is not written into a
      // statement's text: the query processor runs it after the block's
      // statements
      if (sql_driver() && !qp_query_is_dbms_evaluable(block)) return 8;
      // A sub-query that depends on rows being read is no better than 6, whatever its WHERE gave.
      // For example, inner.a = cur.b with cur.b at 2 walks to 0 and 2, gives 2 for the list and
      // becomes 6. Levels 0 and 8 pass unchanged.
      if (level >= 1 && level <= 7) level = 6;
      return level;
    }
    case WALK_REFERS_TABLE: case WALK_COLLECT_COLUMNS: case WALK_FIND_COMPNR:
      return qp_walk_list(block->where, mode, ctx, b);
    case WALK_HAS_SUBQUERY:
      // Blocks are compared by address; when this is not the one sought, the search goes on in its
      // WHERE, so a sub-query nested deeper is found too.
      if (block == static_cast<_qps_query*>(ctx[0])) return 1;
      return qp_walk_list(block->where, WALK_HAS_SUBQUERY, ctx, 0);
    case WALK_DBMS_EVALUABLE:  // its HAVING goes into the text as well
      return (!block->where || qp_walk_list(block->where, WALK_DBMS_EVALUABLE, ctx, b)) &&
             (!block->having || qp_walk_list(block->having, WALK_DBMS_EVALUABLE, ctx, b));
    case WALK_PREPARE_SUBQUERIES: return 0;
    case WALK_TABLES_LISTED: {
      auto* list = static_cast<TableList*>(ctx[1]);
      const size_t before = list->size();
      // The block's own tables join the list only for the walk of its WHERE. With 2 tables listed
      // and 3 in the block, the walk sees 5 and the resize goes back to 2, so nested sub-queries
      // use the list like a stack.
      for (qs_table* t = block->tables; t; t = t->next) list->push_back(t);
      int r = qp_walk_list(block->where, WALK_TABLES_LISTED, ctx, b);
      list->resize(before);
      return r;
    }
    case WALK_RESET:
      if (block->view) {
        auto* v = static_cast<QsView*>(block->view);
        qs_view_reset(v);
        qp_walk_list(v->expr, WALK_RESET, ctx, b);
      }
      qp_walk_list(block->where, WALK_RESET, ctx, b);
      return 0;
    case WALK_OUTER_TO_BINDVAR:
      if (block->flags & B_STORED) return 1;
      return qp_walk_list(block->where, WALK_OUTER_TO_BINDVAR, ctx, b);
    case WALK_REFERS_OUTER: {
      if (block->flags & B_STORED) return 1;
      mark_outer(block, true);
      int r = qp_walk_list(block->where, WALK_REFERS_OUTER, ctx, b);
      mark_outer(block, false);
      return r;
    }
    default: internal(__LINE__, mode, QpSubquery); return 0;
  }
}

}  // namespace

// Turns 5 > a into a < 5. Operators outside the switch keep their code and only have their
// operands exchanged; calling it twice restores the expression.
void qp_oper_mirror(qp_expr* expr) {
  std::swap(expr->operand1, expr->operand2);
  switch (expr->oper) {
    case QP_GT: expr->oper = QP_LT; break;
    case QP_LT: expr->oper = QP_GT; break;
    case QP_GE: expr->oper = QP_LE; break;
    case QP_LE: expr->oper = QP_GE; break;
    case QP_HGT: expr->oper = QP_HLT; break;
    case QP_HLT: expr->oper = QP_HGT; break;
    case QP_HGE: expr->oper = QP_HLE; break;
    case QP_HLE: expr->oper = QP_HGE; break;
    default: break;
  }
}

// A node's child is an expression when QP_NODE_LEAF is set and another list otherwise, so nested
// AND and OR groups recurse here. The meaning of b depends on the mode: in the level modes it lets
// comparisons be mirrored, in WALK_COLLECT_COLUMNS it takes columns of all tables.
int qp_walk_list(_qp_expr_node* first, QpWalkMode mode, void** ctx, int b) {
  if (mode < WALK_FIRST_MODE || mode > WALK_LAST_MODE) {
    internal(__LINE__, mode, 0);
    return 0;
  }
  // For the level modes the first node's flag decides for the whole list. An empty list is treated
  // as no AND list, which gives level 0.
  const bool and_list = first && (first->flags & QP_NODE_AND);
  int running = 0;
  bool constant_member = false;
  switch (mode) {
    case WALK_LEVEL: running = and_list ? 8 : 0; break;
    case WALK_DBMS_EVALUABLE: case WALK_TABLES_LISTED: case WALK_REFERS_OUTER: running = 1; break;
    case WALK_FIND_COMPNR: running = 1; break;
    default: running = 0; break;
  }
  int compnr_hits = 0;
  for (_qp_expr_node* node = first; node; node = node->next) {
    const int r = (node->flags & QP_NODE_LEAF) ? qp_walk_expr(static_cast<qp_expr*>(node->child), mode, ctx, b)
                                               : qp_walk_list(static_cast<_qp_expr_node*>(node->child), mode, ctx, b);
    switch (mode) {
      case WALK_LEVEL:
        if (r < 0) return -1;
        // An AND list takes its lowest level other than 0, since one good member is enough to
        // restrict the read: members 0, 6 and 2 give 2.
        if (and_list) {
          if (r != 0 && r < running) running = r;
        } else if (r == 0) {
          constant_member = true;
        } else {
          // An OR list with a non-constant member is never below 6: members 2 and 3 give 6,
          // members 2 and 7 give 7.
          running = std::max(std::max(running, 6), r);
        }
        break;
      case WALK_SUBQUERY_LEVEL:
        if (r < 0) return -1;
        if (and_list) {
          // Unlike WALK_LEVEL, a member at 7 or 8 wins here, because the sub-query as a whole must
          // wait for it. Below 7 the lowest level other than 0 is kept: 0, 4, 2 gives 2, and a
          // further 8 makes it 8.
          if (running == 0)
            running = r;
          else if (std::max(running, r) >= 7)
            running = std::max(running, r);
          else if (r > 0 && r <= running)
            running = r;
        } else if (r == 0) {
          constant_member = true;
        } else if (r >= running) {
          running = r;
        }
        break;
      case WALK_REFERS_TABLE: case WALK_HAS_SUBQUERY:
        if (r != 0) return 1;
        break;
      case WALK_DBMS_EVALUABLE: case WALK_TABLES_LISTED: case WALK_REFERS_OUTER:
        // One failing member settles the answer for AND and OR lists alike, as these modes ask
        // about every part and not about the truth of the condition.
        if (r == 0) return 0;
        break;
      case WALK_FIND_COMPNR:
        // In this mode 2 means a company-number condition on the table was found and 3 means an
        // error has been reported, so a 3 goes straight up and is not reported again.
        if (r == 3) return 3;
        if (node->flags & QP_NODE_AND) {
          if (r == 2) {
            // The count belongs to this list alone; a nested list that found one condition adds a
            // single hit. The second hit is refused.
            if (++compnr_hits > 1) {
              qp_error("Multiple AND's for %s.%s not allowed", ctx_table(ctx)->name, "_compnr");
              return 3;
            }
            running = 2;
          }
        } else {
          if (r == 2) {
            qp_error("Companynr specification not allowed in OR condition");
            return 3;
          }
          running = r;
        }
        break;
      // The remaining modes work by side effects, so their answers are ignored and the walk goes
      // on to the last node.
      default: break;
    }
  }
  switch (mode) {
    case WALK_LEVEL:
      // The combined level is kept on the first node, which stands for the whole list. An empty
      // list has no node to hold it.
      if (first) first->level = static_cast<uint8_t>(running);
      return running;
    case WALK_SUBQUERY_LEVEL:
      // A constant beside a column in an OR raises the result to 6: members 0 and 2 leave 2 in the
      // loop and 6 here. Levels 0, 7 and 8 stay.
      if (!and_list && constant_member && running >= 1 && running <= 6) running = 6;
      if (first) first->level = static_cast<uint8_t>(running);
      return running;
    case WALK_REFERS_TABLE: case WALK_HAS_SUBQUERY: return 0;
    case WALK_DBMS_EVALUABLE: case WALK_TABLES_LISTED: case WALK_REFERS_OUTER: return 1;
    case WALK_FIND_COMPNR: return running;
    default: return 0;
  }
}

// In the level modes the result is -1 for an error, 0 for a constant condition, 1 to 6 for one
// that depends on rows being read, 7 for one tested after its rows and 8 for one that needs a
// table not yet read.
int qp_walk_expr(qp_expr* expr, QpWalkMode mode, void** ctx, int b) {
  const int32_t op = expr->oper;
  if (mode == WALK_LEVEL || mode == WALK_SUBQUERY_LEVEL) {
    int l1 = 0, l2 = 0;
    bool swap_allowed = true;
    // Used for operators that do not keep a column's own level: a column at 2 under QP_LIKE counts
    // as 6. The values -1, 0, 7 and 8 pass through.
    auto raise = [](int l) { return l >= 1 && l <= 6 ? 6 : l; };
    switch (op) {
      case QP_EQ: case QP_GT: case QP_GE: case QP_LT: case QP_LE:
      case QP_HGT: case QP_HGE: case QP_HLT: case QP_HLE: case QP_BETWEEN: case QP_INRANGE:
        l1 = qp_walk_operand(expr->operand1, mode, ctx, b);
        l2 = qp_walk_operand(expr->operand2, mode, ctx, b);
        break;
      case QP_NE: case QP_LIKE: case QP_NOT_LIKE: case QP_IN: case QP_NOT_IN: case QP_NOT_BETWEEN:
      case QP_NOT_INRANGE:
        l1 = raise(qp_walk_operand(expr->operand1, mode, ctx, b));
        l2 = raise(qp_walk_operand(expr->operand2, mode, ctx, b));
        break;
      case QP_EXISTS: case QP_NOT_EXISTS:
        // Only the second operand is walked; l1 stays 0, and the exchange is switched off because
        // the operand's position carries the meaning.
        l2 = raise(qp_walk_operand(expr->operand2, mode, ctx, b));
        swap_allowed = false;
        break;
      case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF:
        l1 = qp_walk_operand(expr->operand1, mode, ctx, b);
        l2 = qp_walk_operand(expr->operand2, mode, ctx, b);
        // A left level from 1 to 5 must be 3, which is what a column of another T_CURRENT table
        // gives. Lowering it to 2 also keeps this operand out of the 3 to 6 test for reference
        // expressions further down.
        if (l1 >= 1 && l1 <= 5) {
          if (l1 != 3) QP_ILLEGAL();
          l1 = 2;
        }
        swap_allowed = false;
        break;
      case QP_COMPNR: case QP_COMPNR_CHK:
        l1 = qp_walk_operand(expr->operand1, mode, ctx, 0);
        l2 = qp_walk_operand(expr->operand2, mode, ctx, 0);
        // The left side at 1 is the company number of a table being read, which is switched before
        // the read. Its value therefore can't come from rows of the same read: a constant (0)
        // passes, levels 1 to 7 are refused.
        if (l1 == 1 && l2 >= 1 && l2 <= 7) {
          qp_error("Illegal usage of companynr specification");
          return -1;
        }
        break;
      default:
        qp_exception(__FILE__, 1130, "walker: operator %d", op);
        break;
    }
    if (l1 < 0 || l2 < 0) return -1;
    // Brings the column to the left when the other side is constant or not yet available. l1 and
    // l2 are not exchanged with the operands, which is harmless because the tests below treat both
    // alike. For 5 > t.a with levels 0 and 2, the expression becomes t.a < 5 and the result is
    // still 2.
    if (swap_allowed && b && l2 >= 1 && l2 <= 5 && (l1 == 0 || l1 >= 8)) qp_oper_mirror(expr);
    // Waiting for another table outranks everything below, so this comes before the DBMS check
    // that could answer 7.
    if (l1 >= 8 || l2 >= 8) return 8;
    if (l1 == 0 && l2 == 0) return 0;
    // a condition the DBMS cannot evaluate is tested after its rows; so is
    // a condition on a table read for a reference action that is not one
    // of the reference's own expressions
    if (sql_driver() && dbms_cannot(expr) == 1) return 7;
    if (sql_driver() && ((l1 >= 3 && l1 <= 6) || (l2 >= 3 && l2 <= 6)) && outside_ref_exprs(ctx_table(ctx), expr))
      return 7;
    // With one constant side the other side's level is the answer, so levels 2 and 0 give 2. When
    // both sides depend on rows the result is 6, even for 2 and 2.
    if (l1 <= 0) return l2;
    if (l2 <= 0) return l1;
    return 6;
  }
  switch (mode) {
    case WALK_REFERS_TABLE: case WALK_HAS_SUBQUERY:
      return (qp_walk_operand(expr->operand1, mode, ctx, b) || qp_walk_operand(expr->operand2, mode, ctx, b)) ? 1 : 0;
    case WALK_TABLES_LISTED: case WALK_REFERS_OUTER: {
      const int a1 = qp_walk_operand(expr->operand1, mode, ctx, b);
      const int a2 = qp_walk_operand(expr->operand2, mode, ctx, b);
      return a1 && a2 ? 1 : 0;
    }
    case WALK_COLLECT_COLUMNS: case WALK_RESET: case WALK_OUTER_TO_BINDVAR:
      qp_walk_operand(expr->operand1, mode, ctx, b);
      qp_walk_operand(expr->operand2, mode, ctx, b);
      return 0;
    case WALK_DBMS_EVALUABLE:
      // A QP_COMPNR condition is never handed to the DBMS, whatever its operands are.
      if (op == QP_COMPNR) return 0;
      if (const int c = dbms_cannot(expr); c == 1 || c == 2) return 0;
      // Only an operand that is itself a sub-query is walked, since its conditions would go into
      // the text too; other kinds are left to the check above.
      for (_qp_operand* o : {expr->operand1, expr->operand2})
        if (o && o->kind == QpSubquery && !qp_walk_operand(o, WALK_DBMS_EVALUABLE, ctx, b)) return 0;
      return 1;
    case WALK_PREPARE_SUBQUERIES: return 0;
    case WALK_FIND_COMPNR: {
      const int a1 = qp_walk_operand(expr->operand1, mode, ctx, b);
      const int a2 = qp_walk_operand(expr->operand2, mode, ctx, b);
      // An error outranks a found condition, and a found condition outranks none.
      if (a1 == 3 || a2 == 3) return 3;
      if (a1 == 2 || a2 == 2) return 2;
      return 1;
    }
    default:
      internal(__LINE__, mode, op);
      return 0;
  }
}

int qp_walk_subexpr(qp_subexpr* sub, QpWalkMode mode, void** ctx, int b) {
  if (sub->op < QP_ADD || sub->op > QP_CAST_TIMESTAMP) {
    QP_ILLEGAL();
    return -1;
  }
  // Parentheses around another sub-expression are skipped, so the inner operator decides how many
  // operands are walked.
  if (sub->op == QP_PAREN && sub->operand1 && sub->operand1->kind == QpSubexpr)
    return qp_walk_subexpr(static_cast<qp_subexpr*>(sub->operand1->value.ptr), mode, ctx, b);
  std::vector<_qp_operand*> parts;
  // This relies on the order of the operator codes: those up to QP_RNG take two operands, QP_INDEX
  // takes four and the rest take one. A new operator must be placed to match.
  if (sub->op <= QP_RNG)
    parts = {sub->operand1, sub->operand2};
  else if (sub->op == QP_INDEX)
    parts = {sub->operand1, sub->operand2, sub->operand3, sub->operand4};
  else
    parts = {sub->operand1};
  std::vector<int> answers;
  // All operands are walked before the answers are combined, so modes with side effects reach each
  // of them. A missing operand answers like a constant.
  for (_qp_operand* p : parts) answers.push_back(p ? qp_walk_operand(p, mode, ctx, b) : constant_answer(mode));
  switch (mode) {
    case WALK_LEVEL: case WALK_SUBQUERY_LEVEL:
      for (int a : answers) {
        if (a < 0) return -1;
        if (a >= 8) return 8;
      }
      // A column inside a calculation loses its own level: t.a + 1 with t.a at 2 gives 6. Only a
      // calculation made of constants stays 0.
      for (int a : answers)
        if (a != 0) return 6;
      return 0;
    case WALK_REFERS_TABLE: case WALK_HAS_SUBQUERY: case WALK_FIND_COMPNR:
      for (int a : answers)
        if (a) return 1;
      return 0;
    case WALK_DBMS_EVALUABLE: case WALK_TABLES_LISTED: case WALK_REFERS_OUTER:
      for (int a : answers)
        if (!a) return 0;
      return 1;
    default:
      for (int a : answers)
        if (a < 0) return -1;
      return 0;
  }
}

int qp_walk_operand(_qp_operand* o, QpWalkMode mode, void** ctx, int b) {
  if (!o) return constant_answer(mode);
  switch (o->kind) {
    case QpString: case QpLong: case QpDouble: case QpSet: case BindVar: case QpsFixSet: case QpNullValue:
      return constant_answer(mode);
    case QpSubexpr: return qp_walk_subexpr(static_cast<qp_subexpr*>(o->value.ptr), mode, ctx, b);
    case QpCompnrOper: return qp_walk_operand(static_cast<qp_compnr_spec*>(o->value.ptr)->spec, mode, ctx, b);
    // These answer 0 in every mode. Unlike a constant, they therefore make the tables-listed and
    // refers-outer tests fail.
    case QpPermData: case QpsPermCheck: return 0;
    case QpColumn: return walk_column(static_cast<qp_column*>(o->value.ptr), o, mode, ctx, b);
    case QpSubquery: return walk_subquery(static_cast<_qps_query*>(o->value.ptr), mode, ctx, b);
    case QpCombined: {
      auto** e = static_cast<_qp_operand**>(o->value.ptr);
      qs_table* t = first_col_table(e);
      switch (mode) {
        case WALK_LEVEL: case WALK_SUBQUERY_LEVEL:
          if (t && is_current(t, ctx)) return qps_cost_of_column(o);
          return t ? other_table_level(t) : 0;
        case WALK_REFERS_TABLE: return t == ctx_table(ctx) ? 1 : 0;
        case WALK_COLLECT_COLUMNS:
          for (int i = 0; e && e[i]; ++i)
            if (e[i]->kind == QpColumn) add_column(ctx, static_cast<qp_column*>(e[i]->value.ptr), b);
          return 0;
        case WALK_HAS_SUBQUERY: case WALK_RESET: return 0;
        case WALK_DBMS_EVALUABLE: return 1;
        // The first element answers for the whole group, in line with first_col_table; an empty
        // group passes.
        case WALK_TABLES_LISTED: return e && e[0] ? qp_walk_operand(e[0], mode, ctx, b) : 1;
        case WALK_OUTER_TO_BINDVAR:
          for (int i = 0; e && e[i]; ++i) qp_walk_operand(e[i], mode, ctx, b);
          return 0;
        case WALK_FIND_COMPNR: return t == ctx_table(ctx) ? 2 : 1;
        case WALK_REFERS_OUTER: return is_outer(t) ? 1 : 0;
        default: internal(__LINE__, mode, o->kind); return 0;
      }
    }
    case QpValueList: {
      auto** e = static_cast<_qp_operand**>(o->value.ptr);
      int result = (mode == WALK_TABLES_LISTED || mode == WALK_REFERS_OUTER) ? 1 : 0;
      bool positive = false;
      for (int i = 0; e && e[i]; ++i) {
        const int r = qp_walk_operand(e[i], mode, ctx, b);
        switch (mode) {
          case WALK_LEVEL: case WALK_SUBQUERY_LEVEL:
            if (r < 0) return -1;
            if (r >= 8) return 8;
            if (r > 0) positive = true;
            break;
          case WALK_REFERS_TABLE: if (r) return 1; break;
          case WALK_TABLES_LISTED: case WALK_REFERS_OUTER: if (!r) return 0; break;
          case WALK_FIND_COMPNR: if (r != 1) return r; break;
          default: break;
        }
      }
      // One element that is not constant makes the whole list 6, so (1, t.a) gives 6 and (1, 2)
      // gives 0.
      if (mode == WALK_LEVEL || mode == WALK_SUBQUERY_LEVEL) return positive ? 6 : 0;
      if (mode == WALK_DBMS_EVALUABLE) return 1;
      return result;
    }
    case TblView:
      if (mode == WALK_RESET) {
        // The stored pointer is a qp_view, so it is cast to that type first and then down to
        // QsView. The view's expression is reset after the view itself.
        auto* v = static_cast<QsView*>(static_cast<qp_view*>(o->value.ptr));
        qs_view_reset(v);
        qp_walk_list(v->expr, WALK_RESET, ctx, b);
        return 0;
      }
      internal(__LINE__, mode, o->kind);
      return 0;
    case QpIndexCol: {
      auto* rec = static_cast<qp_index_col*>(o->value.ptr);
      qs_table* t = first_col_table(rec->cols);
      switch (mode) {
        case WALK_LEVEL: case WALK_SUBQUERY_LEVEL:
          // The level comes from the record's class here, not from the cost function used for
          // plain and combined columns.
          if (t && is_current(t, ctx)) return level_of_class(rec->mclass);
          return t ? other_table_level(t) : 0;
        case WALK_HAS_SUBQUERY: case WALK_FIND_COMPNR: return 0;
        case WALK_DBMS_EVALUABLE: return 1;
        case WALK_TABLES_LISTED: return rec->cols && rec->cols[0] ? qp_walk_operand(rec->cols[0], mode, ctx, b) : 1;
        case WALK_REFERS_OUTER: return is_outer(t) ? 1 : 0;
        case WALK_REFERS_TABLE: return t == ctx_table(ctx) ? 1 : 0;
        default:
          for (int i = 0; rec->cols && rec->cols[i]; ++i) qp_walk_operand(rec->cols[i], mode, ctx, b);
          return 0;
      }
    }
    case QpsCompnrTbl: {
      auto* t = static_cast<qs_table*>(o->value.ptr);
      switch (mode) {
        // the company of a table read in the same statement is switched
        // before it as well
        case WALK_LEVEL: case WALK_SUBQUERY_LEVEL:
          // The 1 given here is what the QP_COMPNR case of qp_walk_expr tests for on its left
          // side.
          return is_outer(t) ? 0 : (t == ctx_table(ctx) || (t->tflags & T_CURRENT)) ? 1 : 8;
        case WALK_REFERS_TABLE: case WALK_COLLECT_COLUMNS: return t == ctx_table(ctx) ? 1 : 0;
        case WALK_DBMS_EVALUABLE: return 1;
        case WALK_TABLES_LISTED: return listed(ctx, t) ? 1 : 0;
        // Besides a combined column group, this is where the 2 of the company-number search
        // starts; the list walk then counts these hits.
        case WALK_FIND_COMPNR: return t == ctx_table(ctx) ? 2 : 1;
        case WALK_REFERS_OUTER: return is_outer(t) ? 1 : 0;
        case WALK_HAS_SUBQUERY: case WALK_PREPARE_SUBQUERIES: case WALK_RESET: return 0;
        default: internal(__LINE__, mode, o->kind); return 0;
      }
    }
    case QpsSubqView:
      if (mode == WALK_RESET) return walk_subquery(static_cast<_qps_query*>(o->value.ptr), WALK_RESET, ctx, b);
      internal(__LINE__, mode, o->kind);
      return 0;
    case QpsFillChk: {
      auto* check = static_cast<qp_fill_chk*>(o->value.ptr);
      switch (mode) {
        case WALK_LEVEL: case WALK_COLLECT_COLUMNS: case WALK_SUBQUERY_LEVEL:
          // The check belongs to one table: it gives 2 while that table is the current one and
          // counts as constant for others.
          return check->table == ctx_table(ctx) ? 2 : 0;
        case WALK_REFERS_TABLE: return check->table == ctx_table(ctx) ? 1 : 0;
        case WALK_HAS_SUBQUERY: case WALK_FIND_COMPNR: return 0;
        case WALK_DBMS_EVALUABLE: case WALK_TABLES_LISTED: return 1;
        case WALK_RESET: check->state = 2; return 0;
        default: internal(__LINE__, mode, o->kind); return 0;
      }
    }
    case QpSrchOper:
      if (mode == WALK_RESET) {
        srch_reset(static_cast<srch_oper*>(o->value.ptr));
        return 0;
      }
      if (mode == WALK_COLLECT_COLUMNS) return 0;
      internal(__LINE__, mode, o->kind);
      return 0;
    case DbSrch:
      if (mode == WALK_RESET) return qp_db_search_reset(static_cast<qp_db_srch*>(o->value.ptr)) == 0 ? 0 : -1;
      if (mode == WALK_COLLECT_COLUMNS) return 0;
      internal(__LINE__, mode, o->kind);
      return 0;
    default:
      // The trace is written before QP_ILLEGAL, so the kind and mode are on record even if that
      // call does not return.
      qp_trace(0, "Unexpected type %d in do_on_operand in %s, fmode %d \n", o->kind, "Server", mode);
      QP_ILLEGAL();
      internal(__LINE__, mode, o->kind);
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Wrappers.

int qs_node_level(_qp_expr_node* node, qs_table* table, _qps_query* block, int b) {
  void* ctx[3] = {table, block, nullptr};
  // Only this node's child is walked, so its neighbours in the list do not affect the level.
  int level = (node->flags & QP_NODE_LEAF) ? qp_walk_expr(static_cast<qp_expr*>(node->child), WALK_LEVEL, ctx, b)
                                           : qp_walk_list(static_cast<_qp_expr_node*>(node->child), WALK_LEVEL, ctx, b);
  // On an error the node keeps the level it had before.
  if (level < 0) return -1;
  node->level = static_cast<uint8_t>(level);
  return level;
}

int qs_list_dbms_evaluable(_qp_expr_node* list) {
  // No condition at all counts as one the DBMS can evaluate.
  if (!list) return 1;
  void* ctx[3] = {nullptr, nullptr, nullptr};
  return qp_walk_list(list, WALK_DBMS_EVALUABLE, ctx, 0);
}

int qp_query_is_dbms_evaluable(_qps_query* block) {
  // walk_subquery calls this for blocks inside conditions, and this walks those blocks' conditions
  // in turn, so one nested sub-query that can't be evaluated makes the outer block fail too.
  return qs_list_dbms_evaluable(block->where) && qs_list_dbms_evaluable(block->having) ? 1 : 0;
}

// Returns a level rather than a yes or no: 0 for a constant, a positive level otherwise and -1 on
// an error, so callers must not take every nonzero answer for success.
int qs_operand_not_constant(_qp_operand* operand, qs_table* table) {
  void* ctx[3] = {table, table ? table->block : nullptr, nullptr};
  return qp_walk_operand(operand, WALK_SUBQUERY_LEVEL, ctx, 0);
}

int qs_refers_compnr_cond(_qp_expr_node* list, qs_table* table) {
  void* ctx[3] = {table, nullptr, nullptr};
  return qp_walk_list(list, WALK_FIND_COMPNR, ctx, 0);
}

// Answers 1 when each part of the WHERE is constant or uses only tables of this block, or of the
// sub-query it stands in. One column of an enclosing block gives 0, and an empty WHERE gives 1.
int qs_block_is_fixed(_qps_query* block) {
  TableList tables;
  for (qs_table* t = block->tables; t; t = t->next) tables.push_back(t);
  int count = 0;
  void* ctx[3] = {&count, &tables, nullptr};
  return qp_walk_list(block->where, WALK_TABLES_LISTED, ctx, 0);
}

namespace {
int walk_node(_qp_expr_node* node, QpWalkMode mode, void** ctx) {
  return (node->flags & QP_NODE_LEAF) ? qp_walk_expr(static_cast<qp_expr*>(node->child), mode, ctx, 0)
                                      : qp_walk_list(static_cast<_qp_expr_node*>(node->child), mode, ctx, 0);
}
}  // namespace

// Returns the node of this list whose condition holds the sub-query at some depth, not the inner
// node nearest to it, and null when none does.
_qp_expr_node* qp_find_node_of_subquery(_qps_query* subquery, _qp_expr_node* list) {
  void* ctx[3] = {subquery, nullptr, nullptr};
  for (_qp_expr_node* n = list; n; n = n->next)
    if (walk_node(n, WALK_HAS_SUBQUERY, ctx) != 0) return n;
  return nullptr;
}

// Answers 1 only if all operands are outer or constant: outer.a = 5 gives 1, while outer.a =
// inner.b gives 0.
int qp_node_refers_outer(_qp_expr_node* node) {
  void* ctx[3] = {nullptr, nullptr, nullptr};
  return walk_node(node, WALK_REFERS_OUTER, ctx);
}

void qs_reset_list(_qp_expr_node* list) {
  void* ctx[3] = {nullptr, nullptr, nullptr};
  qp_walk_list(list, WALK_RESET, ctx, 0);
}

// Columns used by a list (of `table`, or of every table with b set).
void qs_collect_cols(_qp_expr_node* list, qs_table* table, std::vector<qp_column*>* out, int b) {
  int count = 0;
  // Columns are appended to what out already holds, and one already in it is not added again, so
  // several lists can be gathered into the same vector.
  void* ctx[3] = {&count, table, out};
  qp_walk_list(list, WALK_COLLECT_COLUMNS, ctx, b);
}
