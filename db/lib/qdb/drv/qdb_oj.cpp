// Outer joins: the query processor's reference conditions (REF (clear),
// REF (setunref), REF (clrunref); the left operand's table may have no
// matching row) become ANSI left joins built into the FROM clause, or
// comparisons with the "(+)" marker in the WHERE clause; bind values that
// a DBMS cannot outer-join against go through a one-row constant table.
#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/qdb/drv/qdb_gen_int.h"
#include "db/lib/qdb/qdb_hooks.h"

namespace {

bool is_ref(int32_t op) { return op >= QP_REF_CLEAR && op <= QP_REF_CLRUNREF; }

template <class F>
void each_leaf(_qp_expr_node* list, F&& f) {
  for (_qp_expr_node* n = list; n; n = n->next) {
    if (n->flags & QP_NODE_LEAF)
      f(static_cast<qp_expr*>(n->child));
    else
      each_leaf(static_cast<_qp_expr_node*>(n->child), f);
  }
}

// The one table of an operand (its first part's column), or none.
qs_table* operand_table(_qp_operand* o) {
  _qp_operand* parts[QDB_MAX_PARTS];
  const int n = qdb_parts(o, parts, QDB_MAX_PARTS);
  qs_table* table = nullptr;
  for (int i = 0; i < n; ++i) {
    _qp_operand* p = parts[i];
    if (p->kind == QpIndexCol) qdb_parts(p, &p, 1);
    if (p->kind != QpColumn || !p->value.ptr) return nullptr;
    qs_table* t = static_cast<qp_column*>(p->value.ptr)->table;
    if (table && t != table) return nullptr;
    table = t;
  }
  return table;
}

// A join tree: a leaf names a table (none: a constant table), a join node
// has the preserved side first and the side that may be missing second.
struct OjNode {
  qs_table* table = nullptr;
  bool leaf = true;
  OjNode* first = nullptr;
  OjNode* second = nullptr;
  std::vector<qp_expr*> on;
};

struct OjWork {
  std::vector<std::unique_ptr<OjNode>> nodes;  // the work area's pool
  std::vector<qs_table*> written;
  std::string description;
  OjNode* make(qs_table* t) {
    nodes.push_back(std::make_unique<OjNode>());
    nodes.back()->table = t;
    return nodes.back().get();
  }
  void describe(const char* text) {
    // the description is a trace aid of at most 1023 characters
    if (description.size() < 1023) description.append(text, 0, 1023 - description.size());
  }
};

OjNode* find_leaf(OjNode* n, const qs_table* t) {
  if (!n) return nullptr;
  if (n->leaf) return n->table == t && t ? n : nullptr;
  if (OjNode* f = find_leaf(n->first, t)) return f;
  return find_leaf(n->second, t);
}

OjNode* find_join(OjNode* n, const qs_table* left, const qs_table* right) {
  if (!n || n->leaf) return nullptr;
  if (!n->on.empty() && operand_table(n->on[0]->operand1) == left && operand_table(n->on[0]->operand2) == right)
    return n;
  if (OjNode* f = find_join(n->first, left, right)) return f;
  return find_join(n->second, left, right);
}

// 1 merged, 0 waits, -1 error.
int merge(OjWork* w, OjNode** tree, qp_expr* e) {
  qs_table* lt = operand_table(e->operand1);
  qs_table* rt = e->operand2 && e->operand2->kind != BindVar ? operand_table(e->operand2) : nullptr;
  if (OjNode* join = find_join(*tree, lt, rt); join && lt) {
    join->on.push_back(e);
    return 1;
  }
  if (!lt) {
    drvhook::mesg("Can't make tblname from OJ operands");
    qdb_internal("\nInternal Tree transformation failed.");
    return -1;
  }
  if (rt && find_leaf(*tree, rt)) {
    OjNode* join = w->make(nullptr);
    join->leaf = false;
    join->first = *tree;
    join->second = w->make(lt);
    join->on.push_back(e);
    *tree = join;
    return 1;
  }
  if (OjNode* leaf = find_leaf(*tree, lt)) {
    leaf->leaf = false;
    leaf->table = nullptr;
    leaf->first = w->make(rt);
    leaf->second = w->make(lt);
    leaf->on.push_back(e);
    return 1;
  }
  if (!*tree) {
    OjNode* join = w->make(nullptr);
    join->leaf = false;
    join->first = w->make(rt);
    join->second = w->make(lt);
    join->on.push_back(e);
    *tree = join;
    return 1;
  }
  return 0;
}

int write_tree(QdbSqlGen* gen, OjWork* w, OjNode* n) {
  if (n->leaf) {
    if (!n->table) {
      // an outer join against a value needs a table of one row to join from
      if (!gen->single_row) return qdb_internal("no single-row table for an outer join on a value");
      const int number = gen->ctab_counter++;
      w->describe("dual");
      return qdb_put(gen, " %s CTab%d", gen->single_row, number) ? 0 : -1;
    }
    qs_table* t = n->table;
    if (!qdb_put(gen, " %s", qdb_table_name(t))) return -1;
    if (!qdb_put(gen, (qdb_dialect().prop2 & QDB_P2_ALIAS_NO_AS) ? " %s" : " AS %s", t->alias)) return -1;
    if (const char* h = qdb_table_hint(gen, t->index); h && !qdb_put(gen, " %s ", h)) return -1;
    w->written.push_back(t);
    w->describe(t->alias);
    return 0;
  }
  w->describe("(");
  if (!qdb_put(gen, "(") || write_tree(gen, w, n->first) != 0) return -1;
  w->describe(" -> ");
  const char* join = gen->hints && (gen->hints->flags & 0x4) && gen->hints->join_word ? gen->hints->join_word : "";
  if (!qdb_put(gen, " LEFT %s JOIN ", join) || write_tree(gen, w, n->second) != 0 || !qdb_put(gen, " ON ")) return -1;
  w->describe(")");
  if (n->first->leaf && !n->first->table && (qdb_dialect().prop1 & QDB_P1_CTAB_SELF)) {
    const int last = gen->ctab_counter - 1;
    if (!qdb_put(gen, " CTab%d.X = CTab%d.X AND ", last, last)) return -1;
  }
  gen->in_on = true;
  for (size_t i = 0; i < n->on.size(); ++i) {
    if ((i && !qdb_put(gen, " AND ")) || qdb_gen_compare(gen, n->on[i]->operand1, n->on[i]->operand2, n->on[i]->oper) != 0) {
      gen->in_on = false;
      return -1;
    }
  }
  gen->in_on = false;
  return qdb_put(gen, ")") ? 0 : -1;
}

}  // namespace

bool qdb_has_outer_joins(_qp_expr_node* list) {
  bool found = false;
  each_leaf(list, [&](qp_expr* e) { found = found || is_ref(e->oper); });
  return found;
}

void qdb_collect_ctab(QdbSqlGen* gen, _qp_expr_node* list) {
  each_leaf(list, [&](qp_expr* e) {
    if (e->oper != QP_REF_CLEAR) return;
    _qp_operand* parts[QDB_MAX_PARTS];
    const int n = qdb_parts(e->operand2, parts, QDB_MAX_PARTS);
    for (int i = 0; i < n; ++i) {
      if (parts[i]->kind != BindVar) continue;
      bool known = false;
      for (int k = 0; k < gen->n_ctab && !known; ++k) known = gen->ctab[k] == parts[i];
      if (!known && gen->n_ctab < static_cast<int>(sizeof gen->ctab / sizeof gen->ctab[0]))
        gen->ctab[gen->n_ctab++] = parts[i];
    }
  });
}

int qdb_gen_ctab(QdbSqlGen* gen) {
  if (!qdb_put(gen, ",( select ")) return -1;
  const int n = gen->n_ctab;
  gen->n_ctab = 0;  // the values themselves here, not their columns
  int r = 0;
  for (int i = 0; i < n && r == 0; ++i) {
    if ((i && !qdb_put(gen, ",")) || qdb_tree_gen_sql(gen, gen->ctab[i]) != 0 || !qdb_put(gen, " c%d", i)) r = -1;
  }
  gen->n_ctab = n;
  if (r != 0) return -1;
  return qdb_put(gen, " from dual ) CTab ") ? 0 : -1;
}

int qdb_gen_ref_compare(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b) {
  if (gen->ansi) {
    if (gen->in_on || !qdb_in_where()) {
      if (qdb_tree_gen_sql(gen, a) != 0 || !qdb_put(gen, " = ") || qdb_tree_gen_sql(gen, b) != 0) return -1;
      return 0;
    }
    // the relaxed form: the join's own row or no row at all
    if (!qdb_put(gen, "(") || qdb_tree_gen_sql(gen, a) != 0 || !qdb_put(gen, " = ") || qdb_tree_gen_sql(gen, b) != 0 ||
        !qdb_put(gen, " OR ") || qdb_tree_gen_sql(gen, a) != 0 || !qdb_put(gen, " IS NULL OR "))
      return -1;
    // a value alone before IS NULL has nothing to take its type from: its
    // marker is written typed (the DBMS's host-parameter cast)
    auto* bv = b && b->kind == BindVar ? static_cast<qp_bindvar*>(b->value.ptr) : nullptr;
    const uint16_t flags = bv ? bv->bind_flags : 0;
    if (bv) bv->bind_flags |= QDB_BV_HOST_CAST;
    const int r = qdb_tree_gen_sql(gen, b);
    if (bv) bv->bind_flags = flags;
    return r == 0 && qdb_put(gen, " IS NULL)") ? 0 : -1;
  }
  if (qdb_tree_gen_sql(gen, a) != 0 || !qdb_put(gen, " (+) = ")) return -1;
  for (int i = 0; i < gen->n_ctab; ++i)
    if (gen->ctab[i] == b) return qdb_put(gen, "CTab.c%d", i) ? 0 : -1;
  return qdb_tree_gen_sql(gen, b);
}

int qdb_gen_ansi_from(QdbSqlGen* gen, qs_table* const* tables, int count) {
  return qdb_gen_ansi_from_of(gen, gen->plan ? gen->plan->conditions : nullptr, tables, count);
}

int qdb_gen_ansi_from_of(QdbSqlGen* gen, _qp_expr_node* where, qs_table* const* tables, int count) {
  drvhook::debug("\nAOJ: DBMS Supports ANSI OJ\n");
  OjWork work;
  std::vector<qp_expr*> pending;
  each_leaf(where, [&](qp_expr* e) {
    if (!is_ref(e->oper)) return;
    pending.insert(pending.begin(), e);  // newest first, as collected
    drvhook::debug("AOJ: add_to_oj_list() Expr %p added.\n", static_cast<void*>(e));
  });
  // the list is kept newest first; the trees take the conditions in order
  std::vector<qp_expr*> list(pending.rbegin(), pending.rend());
  drvhook::debug("AOJ: OJ List ready\n");
  std::vector<OjNode*> forest;
  while (!list.empty()) {
    OjNode* tree = nullptr;
    drvhook::debug("Tree #%d\n", static_cast<int>(forest.size()) + 1);
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t i = 0; i < list.size();) {
        const int r = merge(&work, &tree, list[i]);
        if (r < 0) return -1;
        if (r == 1) {
          list.erase(list.begin() + static_cast<long>(i));
          merged = true;
        } else {
          ++i;
        }
      }
    }
    if (!tree) return qdb_internal("outer join tree");
    forest.push_back(tree);
  }
  drvhook::debug("AOJ: OJ tree ready\n");
  if (!qdb_put(gen, " FROM ")) return -1;
  for (size_t i = 0; i < forest.size(); ++i) {
    if (i) {
      if (!qdb_put(gen, ",")) return -1;
      work.describe(", ");
    }
    if (write_tree(gen, &work, forest[i]) != 0) return -1;
  }
  bool first = true;
  for (int i = 0; i < count; ++i) {
    bool done = false;
    for (qs_table* t : work.written) done = done || t == tables[i];
    if (done) continue;
    if (first && !forest.empty() && !qdb_put(gen, ",")) return -1;
    if (first && forest.empty() && !qdb_put(gen, " ")) return -1;
    first = false;
    const char* h = qdb_table_hint(gen, tables[i]->index);
    if (!qdb_put(gen, "%s %s %s,", qdb_table_name(tables[i]), tables[i]->alias, h ? h : "")) return -1;
  }
  if (!first) qdb_back_to(gen, gen->out - 1);
  drvhook::debug("AOJ: List of OJs = %s\n", work.description.empty() ? "None" : work.description.c_str());
  drvhook::debug("AOJ: ANSI Clause made\n");
  drvhook::debug("AOJ: Freeing OJ resources\n");
  return 0;
}
