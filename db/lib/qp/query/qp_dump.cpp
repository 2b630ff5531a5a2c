// Dumps of condition trees, expressions, operands, sub-expressions, columns
// and hint records to the query trace, as indented lines.
#include <cstdio>

#include "db/lib/qp/query/qp_dbplan.h"
#include "db/lib/qp/query/qp_query_int.h"

namespace {
const char* name_or(const char* name, const char* fallback) { return name ? name : fallback; }

// AND is tested before OR, and a node with neither flag counts as UNION.
const char* connective(uint8_t flags) {
  return (flags & QP_NODE_AND) ? "AND" : (flags & QP_NODE_OR) ? "OR" : "UNION";
}

// A range prints as "AND" because its two operands are the lower and upper bound.
const char* sub_dump_name(int op) {
  switch (op) {
    case QP_ADD: return "+";
    case QP_SUB: return "-";
    case QP_MUL: return "*";
    case QP_DIV: return "/";
    case QP_MOD: return "\\";
    case QP_CONCAT: return "&";
    case QP_RNG: return "AND";
    case QP_PAREN: return "SUBEXPR";
    case QP_INDEX: return "INDEXING";
    case QP_CAST_INT: return "CAST AS INTEGER";
    case QP_CAST_STRING: return "CAST AS STRING";
    case QP_CAST_DATE: return "CAST AS DATE";
    case QP_CAST_TIMESTAMP: return "CAST AS TIMESTAMP";
    default: return "Unknown operator";
  }
}

// The dictionary name comes first, then the record's own. The result can be null, so callers must
// supply a fallback before printing it.
const char* column_name(const qp_column* column) {
  if (column->column) return column->column->name;
  if (column->name) return column->name;
  return nullptr;
}

// The elements form a null-terminated array; a missing or empty one prints NIL. Output at indent 0
// continues a line the caller has begun, which is why each element number is printed without a
// newline.
void dump_list(const _qp_operand* operand, int indent) {
  auto** elements = static_cast<_qp_operand**>(operand->value.ptr);
  if (!elements || !elements[0]) {
    qp_trace(0, "NIL\n");
    return;
  }
  qp_trace(0, "Combined {\n");
  for (int i = 0; elements[i]; ++i) {
    qp_trace(indent + 1, "(%d) ", i + 1);
    qp_dump_node(elements[i], indent + 1);
  }
  qp_trace(indent, "}\n");
}

// Bit 1 of the flags means the variable is bound to a column, bit 2 that it has a type and size of
// its own. The column bit is tested first, and with neither set the specification is reported as
// unknown.
void dump_bindvar(const qp_bindvar* bind, int indent) {
  if (bind->reserved[0]) QP_ILLEGAL();
  if (bind->bind_flags & 1) {
    const char* name = bind->column ? column_name(bind->column) : nullptr;
    qp_trace(0, "Bind (Col %s) Value: ", name_or(name, "??"));
    if (bind->value)
      qp_dump_node(bind->value, indent + 1);
    else
      qp_trace(0, "Unknown\n");
  } else if (bind->bind_flags & 2) {
    qp_trace(0, "Bind (type %d size %d) Value: ", bind->data_type, bind->data_size);
    if (bind->value)
      qp_dump_node(bind->value, indent + 1);
    else
      qp_trace(0, "Unknown\n");
  } else {
    qp_trace(0, "Bind (specs unknown) Value: ");
    if (bind->value)
      qp_dump_node(bind->value, indent + 1);
    else
      qp_trace(0, "Undefined\n");
  }
}
}  // namespace

void qp_dump_column(qp_column* column, int indent) {
  const qs_table* table = column->table;
  const char* name = column_name(column);
  // A column without a name, such as a count of rows, shows as "*" when its table has a dictionary
  // and as nothing otherwise.
  if (!name || !*name) name = table && table->dd.dd ? "*" : "";
  qp_trace(indent, "%s(%s).%s\n", table ? table->name : "", table ? table->alias : "", name);
}

// Prints an indexing expression with its own layout and any other as operand, operator, operand.
// The caller has already begun the line.
void qp_dump_subexpr(qp_subexpr* sub, int indent) {
  if (!sub) {
    qp_trace(0, "NIL\n");
    return;
  }
  qp_trace(0, "Sub expr: (type %d)\n", sub->type);
  qp_trace(indent, " Operand1: ");
  qp_dump_node(sub->operand1, indent + 1);
  // Indexing uses up to three more operands, two indexes and a size. Each may be absent, so only
  // those present are printed.
  if (sub->op == QP_INDEX) {
    qp_trace(indent, "Indexing\n");
    if (sub->operand2) {
      qp_trace(indent, "index1: ");
      qp_dump_node(sub->operand2, indent + 1);
    }
    if (sub->operand3) {
      qp_trace(indent, "index2: ");
      qp_dump_node(sub->operand3, indent + 1);
    }
    if (sub->operand4) {
      qp_trace(indent, "size: ");
      qp_dump_node(sub->operand4, indent + 1);
    }
    return;
  }
  qp_trace(indent, " Operator: %s\n", sub_dump_name(sub->op));
  qp_trace(indent, " Operand2: ");
  // An operator with a single operand leaves this one null, and qp_dump_node then prints " --".
  qp_dump_node(sub->operand2, indent + 1);
}

// Prints one operand by its kind and recurses into nested ones. The caller has usually begun the
// line, so most kinds start at indent 0 and use the given indent only for the lines that follow.
void qp_dump_node(_qp_operand* operand, int indent) {
  if (!operand) {
    qp_trace(0, " --\n");
    return;
  }
  switch (operand->kind) {
    case QpString: qp_trace(0, "'%s'\n", static_cast<const char*>(operand->value.ptr)); break;
    case QpLong: qp_trace(0, "'%d'\n", operand->value.lval); break;
    case QpDouble: {
      auto* real = static_cast<const qp_real*>(operand->value.ptr);
      qp_trace(0, "'%f' (diga %d rnd %d)\n", real->value, real->digits, real->rnd);
      break;
    }
    case QpSet: qp_dump_set(static_cast<rds*>(operand->value.ptr)); break;
    case QpSubexpr: qp_dump_subexpr(static_cast<qp_subexpr*>(operand->value.ptr), indent); break;
    case QpNullValue: qp_trace(0, "NULL (unref)"); break;
    case QpCompnrOper: {
      auto* spec = static_cast<qp_compnr_spec*>(operand->value.ptr);
      qp_trace(0, "CompnrSpec:");
      if (spec->spec) {
        // The empty string only writes the indentation, so that the nested dump, which starts at
        // indent 0, lines up beneath its heading.
        qp_trace(indent + 1, "%s", "");
        qp_dump_node(spec->spec, indent + 1);
      } else {
        qp_trace(0, "\n");
      }
      if (spec->set) qp_dump_set(spec->set);
      break;
    }
    // Nothing is printed for the data itself, but the flags line after the switch still applies.
    case QpPermData: break;
    case QpColumn: qp_dump_column(static_cast<qp_column*>(operand->value.ptr), 0); break;
    case QpInBind: {
      auto* bind = static_cast<qp_in_bind*>(operand->value.ptr);
      qp_trace(indent, "%s\n", bind->column ? bind->column->name : "??");
      break;
    }
    case QpSubquery: {
      auto* block = static_cast<_qps_query*>(operand->value.ptr);
      // A sub-query marked 0x4000 with a stored result shows that value. Otherwise only the
      // block's address is printed, which can be matched with the "Query" line of qp_dump_block.
      if ((block->flags & 0x4000) && block->view && block->view->result) {
        qp_trace(0, "SubQuery Already Evaluated: ");
        qp_dump_node(block->view->result, indent + 1);
      } else {
        qp_trace(0, "Sub Query: %p\n", static_cast<void*>(block));
      }
      break;
    }
    case QpCombined: case QpValueList: dump_list(operand, indent); break;
    case TblView: qs_dump_view(static_cast<qp_view*>(operand->value.ptr), indent); break;
    case QpIndexCol: {
      auto* index = static_cast<qp_index_col*>(operand->value.ptr);
      qp_trace(0, "Index Col key %d mode %d equal %d order %d\n", qp_index_number(index->key), index->mclass,
               index->mlen, index->order);
      // The column array ends with a null entry, and the array pointer itself may be null.
      for (_qp_operand** e = index->cols; e && *e; ++e) {
        qp_trace(indent + 1, "%s", "");
        qp_dump_node(*e, indent + 1);
      }
      break;
    }
    // A DBMS search record belongs under a QP_SEARCH expression, where qp_dump_expr handles it, so
    // meeting one as a plain operand is an illegal state.
    case DbSrch: QP_ILLEGAL(); break;
    case BindVar: dump_bindvar(static_cast<qp_bindvar*>(operand->value.ptr), indent); break;
    case QpsCompnrTbl: qp_trace(0, "Compnr of %s\n", static_cast<qs_table*>(operand->value.ptr)->name); break;
    case QpsSubqView: qp_trace(0, "Sub QueryExpr: %p\n", operand->value.ptr); break;
    case QpsFillChk: {
      auto* check = static_cast<qp_fill_chk*>(operand->value.ptr);
      qp_trace(0, "FillChk: %s(%s)\n", check->table->name, check->table->alias);
      qp_trace(indent + 1, "ChkValue: ");
      qp_dump_node(check->check, indent + 1);
      break;
    }
    case QpsFixSet: {
      auto* set = static_cast<qp_fix_set*>(operand->value.ptr);
      qp_trace(0, "FixSet: %d elts\n", set->count);
      // The count can be set while the value array is still absent, so both are tested.
      for (int i = 0; i < set->count && set->values; ++i) {
        qp_trace(indent + 1, "[%2d] ", i);
        qp_dump_node(&set->values[i], indent + 1);
      }
      if (set->store) qp_dump_set(set->store);
      break;
    }
    case QpsPermCheck:
      if (operand->value.ptr)
        qp_dump_tree(static_cast<_qp_expr_node*>(operand->value.ptr), nullptr, 0, indent + 1);
      else
        qp_trace(0, "No Expression\n");
      break;
    // An unknown kind is reported on stderr, not in the trace, and the dump goes on.
    default:
      fprintf(stderr, "Undefined operand type %d\n", operand->kind);
      break;
  }
  if (operand->flags) qp_trace(indent, "Flag: 0%o\n", operand->flags);
}

// Search, permission and end-of-query expressions have layouts of their own and return early; the
// rest print as two operands around an operator.
void qp_dump_expr(qp_expr* expr, int indent) {
  switch (expr->oper) {
    case QP_SEARCH:
      // The kind of the first operand tells a framework search from a DBMS search. The value
      // pointer is cast accordingly, so the kind must be checked first.
      if (expr->operand1 && expr->operand1->kind == QpSrchOper)
        qp_dump_srch(static_cast<srch_oper*>(expr->operand1->value.ptr), indent);
      else if (expr->operand1 && expr->operand1->kind == DbSrch)
        qp_dump_db_srch(static_cast<qp_db_srch*>(expr->operand1->value.ptr), indent);
      else
        QP_ILLEGAL();
      return;
    case QP_PERM_OPER: {
      qp_trace(indent, "Operand1: QpsPermCheck\n");
      if (expr->operand1) qp_dump_node(expr->operand1, indent);
      qp_trace(indent, "Operator: %s\n", name_or(qp_oper_desc(expr->oper), ""));
      qp_trace(indent, "Operand2: QpsPermData\n");
      if (expr->operand2 && expr->operand2->value.ptr) {
        auto* perm = static_cast<qp_perm_data*>(expr->operand2->value.ptr);
        if (perm->table) qp_trace(indent, "table  : %s (%s)\n", perm->table->name, perm->table->alias);
        qp_trace(indent, "pcompnr: %d, lcompnr: %d\n", perm->pcompnr, perm->lcompnr);
      }
      return;
    }
    // The end marker has no operands to print; the number in brackets is the indent.
    case QP_ENDQ: qp_trace(indent, "[%d] End of Query\n", indent); return;
    default:
      qp_trace(indent, "Operand1: ");
      qp_dump_node(expr->operand1, indent);
      qp_trace(indent, "Operator: %s\n", name_or(qp_oper_desc(expr->oper), ""));
      qp_trace(indent, "Operand2: ");
      qp_dump_node(expr->operand2, indent);
      return;
  }
}

// Mode 0 follows the list as written through next, mode 1 follows evaluation order through
// next_eval, and mode 2 prints a single node without its siblings. The walk ends at a null link or
// at the stop node, which is itself not printed.
void qp_dump_tree(_qp_expr_node* node, _qp_expr_node* stop, int mode, int indent) {
  while (node && node != stop) {
    // Ids of the linked nodes are printed so the evaluation order can be followed by hand; -1
    // stands for no link.
    qp_trace(indent, "[%d] %s flag 0%o cost %o next_eval %d next %d\n", node->id,
             (node->flags & QP_NODE_HINTED) ? "(hinted)" : "", node->flags, node->level,
             node->next_eval ? node->next_eval->id : -1, node->next ? node->next->id : -1);
    if (node->flags & QP_NODE_LEAF) {
      auto* expr = static_cast<qp_expr*>(node->child);
      // A view leaf prints its view, then everything that is evaluated after it, in mode 1 and at
      // the same indent.
      if (expr->oper == QP_DBVIEW && expr->operand1 && expr->operand1->kind == TblView) {
        qs_dump_view(static_cast<qp_view*>(expr->operand1->value.ptr), indent + 1);
        if (node->next_eval) {
          qp_trace(indent, "AND (0%o)\n", node->next_eval->flags);
          qp_dump_tree(node->next_eval, stop, 1, indent);
        }
        // The recursion has already printed the rest of an AND chain, so going on would print it
        // twice.
        if (node->flags & QP_NODE_AND) return;
      } else {
        qp_dump_expr(expr, indent + 1);
      }
    } else {
      // Mode 2 limits the dump to one node of the outer list, not to one of its children, so it
      // becomes 0 here. An alternative that is a list of three conditions thus shows all three.
      // The stop node is dropped because the child list has its own end.
      qp_dump_tree(static_cast<_qp_expr_node*>(node->child), nullptr, mode == 2 ? 0 : mode, indent + 1);
    }
    // The siblings are left to the caller's loop over the alternatives.
    if (mode == 2) return;
    _qp_expr_node* next = mode == 1 ? node->next_eval : node->next;
    // In evaluation order the next link of an OR node can lead to alternatives that next_eval
    // doesn't reach. For a, b and c joined by OR, where a's next_eval is null, b and c are printed
    // here in mode 2. When both links are equal, the main loop reaches the alternative itself.
    if (mode == 1 && (node->flags & QP_NODE_OR) && node->next && node->next_eval != node->next) {
      for (_qp_expr_node* alt = node->next; alt && alt != stop; alt = alt->next) {
        qp_trace(indent + 1, "OR (0%o)\n", alt->flags);
        qp_dump_tree(alt, stop, 2, indent + 1);
      }
    }
    if (!next || next == stop) return;
    // The connective is taken from the node about to be printed, not from the one just finished.
    qp_trace(indent, "%s (0%o)\n", connective(next->flags), next->flags);
    node = next;
  }
}

// Each bit of the present word says whether the matching hint was given, and fields without their
// bit are ignored. With present 0x06, only the buffer size and the array fetch setting are
// printed.
void qp_dump_hints(qp_attr* attr, int indent) {
  if (!attr) return;
  qp_trace(indent, "Hints:\n");
  int in = indent + 1;
  if ((attr->present & 0x01) && attr->index_hints) {
    for (void* p = qp_list_first(attr->index_hints); p; p = qp_list_next(attr->index_hints)) {
      auto* hint = static_cast<qp_index_hint*>(p);
      qp_trace(in, "Index: ");
      for (int i = 0; i < hint->part_count; ++i) qp_trace(0, "%d ", hint->parts[i]);
      qp_trace(0, "Table: %s ", hint->table ? hint->table->name : "");
      // Mode 1 is ascending and 2 descending; other values print as default.
      qp_trace(0, hint->mode == 1 ? "Mode: ascending\n" : hint->mode == 2 ? "Mode: descending\n" : "Mode: default\n");
    }
  }
  if (attr->present & 0x02) qp_trace(in, "buffer %d rows\n", attr->buffer_rows);
  if (attr->present & 0x04) qp_trace(in, attr->array_fetch ? "enable array fetching\n" : "disable array fetching\n");
  if (attr->present & 0x08) qp_trace(in, "array size %d\n", attr->array_size);
  if (attr->present & 0x10) qp_trace(in, attr->first_rows == 1 ? "first rows\n" : "all rows\n");
  if (attr->present & 0x20) qp_trace(in, "string hint: %s\n", attr->string_hint);
  if (attr->present & 0x40) qp_trace(in, "ordered\n");
  if (attr->present & 0x80) qp_trace(in, "hint: no hints\n");
}

// Prints a query block in the order tables, output columns, conditions, grouping, having, ordering
// and hints. Parts that are absent are left out, except that a block without tables is an illegal
// state.
void qp_dump_block(_qps_query* block, int indent) {
  qp_trace(indent, "Query %p flag 0%o\n", static_cast<void*>(block), block->flags);
  qp_trace(indent, "Tables\n");
  if (!block->tables) QP_ILLEGAL();
  for (qs_table* t = block->tables; t; t = t->next) {
    qp_trace(indent + 1, "%s (%s) dep %d flag 0%o\n", t->name, t->alias, t->dep, t->tflags);
    if (t->used_cols) {
      qp_trace(indent + 1, "Used columns\n");
      for (qp_column* c = t->used_cols; c; c = c->next) qp_dump_column(c, indent + 2);
    }
  }
  qp_trace(indent, "Output Columns (total %d)\n", block->n_out);
  for (int i = 0; i < block->n_out && block->out_cols; ++i) qp_dump_column(block->out_cols[i], indent);
  if (block->having_cols) {
    qp_trace(indent, "Having Columns\n");
    for (void* c = qp_list_first(block->having_cols); c; c = qp_list_next(block->having_cols))
      qp_dump_column(static_cast<qp_column*>(c), indent);
  }
  // When the block has a view and its dump reports success, that output replaces the WHERE tree.
  // Without a view, or when the dump returns 0, the tree is printed as written.
  const bool program = block->view && qs_dump_block_view(block->view, indent);
  if (!program && block->where) {
    qp_trace(indent, "Where expression\n");
    qp_dump_tree(block->where, nullptr, 0, indent + 1);
  }
  if (block->n_group && block->group_by) {
    qp_trace(indent, "Group By Ids:");
    for (int i = 0; i < block->n_group; ++i) qp_trace(0, " %d", block->group_by[i]);
    qp_trace(0, "\n");
  }
  if (block->having) {
    qp_trace(indent, "Having expression\n");
    qp_dump_tree(block->having, nullptr, 0, indent + 1);
  }
  if (block->n_order && block->order_by) {
    qp_trace(indent, "Order By Ids:");
    for (int i = 0; i < block->n_order; ++i)
      qp_trace(0, " %d(%c)", block->order_by[2 * i], block->order_by[2 * i + 1] ? 'D' : 'A');
    qp_trace(0, "\n");
  }
  if (block->hints) qp_dump_hints(block->hints, indent);
}

// Prints the query's own data first and its main block last. Most sections need both a count and
// an array, so a partly built query can be dumped too.
void qp_dump_query(QsQuery* query) {
  qp_trace(0, "Sql id %d company %03d sid %d flag %d (QID : %d)\n", query->mem_id, query->compnr, query->session_id,
           query->query_flags, query->qid);
  if (query->n_in && query->in_cols) {
    qp_trace(0, "Input Columns (total %d)\n", query->n_in);
    for (int i = 0; i < query->n_in; ++i) {
      const qs_in_col& c = query->in_cols[i];
      qp_trace(1, "[%2d] idx %2d type %2d size %2d depth %2d\n", i, c.index, c.type, c.size, c.depth);
    }
  }
  if (query->rds_in) {
    qp_trace(0, "Rds In:\n");
    qp_dump_set(query->rds_in);
  }
  _qps_query* main = query->main_block;
  // A query without a main block or output columns is flagged as illegal, but the dump continues
  // with the other sections.
  if (main && main->out_cols) {
    qp_trace(0, "Output Columns (total %d)\n", main->n_out);
    for (int i = 0; i < main->n_out; ++i) {
      qp_column* c = main->out_cols[i];
      const char* name = c ? (c->column ? c->column->name : c->name) : nullptr;
      qp_trace(1, "[%2d] %s\n", i, name && *name ? name : "??");
    }
  } else {
    QP_ILLEGAL();
  }
  // Flag 0x20 suppresses the output store even when one is attached.
  if (!(query->query_flags & 0x20) && query->rds_out) {
    qp_trace(0, "Rds Out:\n");
    qp_dump_set(query->rds_out);
  }
  qp_trace(0, "Rds Full: %d\n", query->rds_full);
  if (query->n_io && query->io_map) {
    qp_trace(0, "IO Map (total %d)\n", query->n_io);
    // The map holds pairs of an input and an output position: 0, 2, 1, 0 prints in 0 out 2, then
    // in 1 out 0.
    for (int i = 0; i < query->n_io; ++i)
      qp_trace(1, "[%2d] in %d out %d\n", i, query->io_map[2 * i], query->io_map[2 * i + 1]);
  }
  if (query->n_tables && query->all_tables) {
    qp_trace(0, "All tables\n");
    for (int i = 0; i < query->n_tables; ++i)
      qp_trace(1, "%s flag %o\n", query->all_tables[i]->name, query->all_tables[i]->tflags);
  }
  if (query->pruned) {
    qp_trace(0, "Pruned company number expressions\n");
    for (void* t = qp_list_first(query->pruned); t; t = qp_list_next(query->pruned))
      qp_trace(1, "Table = %s (alias %s)\n", static_cast<qs_table*>(t)->name, static_cast<qs_table*>(t)->alias);
  }
  if (main) qp_dump_block(main, 0);
}
