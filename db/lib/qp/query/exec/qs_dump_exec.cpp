// Dumps of the row-level road's records into the query trace: search
// operations with their key parts and bounds, table views, and a block's
// view bind and program.
#include "db/lib/qp/query/exec/qs_exec_int.h"

namespace {

void dump_elements(const char* name, srch_elem* list, int indent) {
  for (srch_elem* e = list; e; e = e->next) {
    qp_trace(indent, "%s: [%s] ", name, qp_oper_desc(e->op));
    qp_dump_node(e->operand, 0);
    for (srch_elem* c = e->cat; c; c = c->cat) {
      qp_trace(indent + 1, "Cat: [%s] ", qp_oper_desc(c->op));
      qp_dump_node(c->operand, 0);
    }
  }
}

const char* bound_column_name(const qp_bound_col* b) {
  if (!b->column) return (b->flags & 0x38) == 0x08 ? "Null" : "Func";
  return b->column->name;
}

}  // namespace

void qp_dump_srch(srch_oper* s, int indent) {
  const qs_table* t = s->table;
  const int logic = t ? t->dd.lcompnr : 0;
  const int physic = t ? t->dd.pcompnr : 0;
  if (s->mode == SRCH_FTS) {
    qp_trace(indent, "SrchOper for FTS on %s compnr logic:%03d physic:%03d, index ", t ? t->name : "", logic, physic);
    if (s->key)
      qp_trace(0, "%d\n", s->key->number);
    else
      qp_trace(0, "unknown\n");
    return;
  }
  qp_trace(indent, "SrchOper for %s compnr logic:%03d physic:%03d, index %d (mode %d)\n", t ? t->name : "", logic,
           physic, s->key ? s->key->number : 0, s->mode);
  for (int i = 0; i < s->n_cols; ++i) {
    const srch_oper_col& p = s->cols[i];
    qp_trace(indent, "Field %s:\n", p.column ? p.column->name : "");
    dump_elements("Equal", p.equal, indent + 1);
    dump_elements("Lower", p.lower, indent + 1);
    dump_elements("Upper", p.upper, indent + 1);
    if (p.lo_bound) {
      qp_trace(indent + 1, "Minimum value: [%s] ", qp_oper_desc(p.lo_bound->op));
      qp_dump_node(p.lo_bound->operand, 0);
    }
    if (p.hi_bound) {
      qp_trace(indent + 1, "Maximum value: [%s] ", qp_oper_desc(p.hi_bound->op));
      qp_dump_node(p.hi_bound->operand, 0);
    }
  }
}

void qs_dump_view(qp_view* view, int indent) {
  const auto* v = static_cast<QsView*>(view);
  if (v->table)
    qp_trace(indent, "Table View on '%s'\n", v->table->name);
  else
    qp_trace(indent, "Table(s) View\n");
  if (v->max_rows) qp_trace(indent + 1, "View returns at most %d rows\n", v->max_rows);
  qp_trace(indent + 1, "Expression:\n");
  qp_dump_tree(v->expr, nullptr, 1, indent + 2);
}

void qs_dump_view_bind(QsView* v, int indent) {
  if (!v->out_cols || v->n_out_cols == 0) return;
  qp_trace(indent, "View bind\n");
  for (int i = 0; i < v->n_out_cols; ++i) {
    const qp_bound_col* b = v->out_cols[i].bound;
    if (!b) {
      qp_trace(indent + 1, "No Col (RowNr)\n");
      continue;
    }
    qp_trace(indent + 1, "%s : type %d size %d flag %d\n", bound_column_name(b), b->type, b->size, b->flags);
  }
}

int qs_dump_block_view(qp_view* view, int indent) {
  auto* v = static_cast<QsView*>(view);
  qs_dump_view_bind(v, indent);
  if (!v->expr) return 0;
  qp_trace(indent, "View expression\n");
  qp_dump_tree(v->expr, nullptr, 1, indent + 1);
  if (v->vflags & VIEW_GROUP) qp_trace(indent, "GROUP BY handled at top level view.\n");
  if (v->vflags & VIEW_ORDER) qp_trace(indent, "ORDER BY handled at top level view.\n");
  return 1;
}
