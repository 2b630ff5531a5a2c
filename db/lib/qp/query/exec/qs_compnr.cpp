// Company-number specifications of query tables: the pass that gathers the
// company conditions of each table before planning, and the searches of a
// table that is read one company after the other (one full scan per company,
// or per OR branch).
#include <algorithm>
#include <vector>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/rds/qp_rds_query.h"

namespace {

bool is_leaf(const _qp_expr_node* n) { return (n->flags & QP_NODE_LEAF) != 0; }

// A company condition: Compnr over the company number of a table.
qs_table* compnr_table(const qp_expr* e) {
  if (e->oper != QP_COMPNR || !e->operand1 || e->operand1->kind != QpsCompnrTbl) return nullptr;
  return static_cast<qs_table*>(e->operand1->value.ptr);
}

// The company conditions that are members of AND lists, through AND
// sub-lists, in list order. A company condition inside an OR or UNION list
// names companies of one branch only: it is no specification of its table.
void and_members(_qp_expr_node* list, std::vector<qp_expr*>* out) {
  for (_qp_expr_node* n = list; n; n = n->next) {
    if (!(n->flags & QP_NODE_AND)) continue;
    if (!is_leaf(n)) {
      and_members(static_cast<_qp_expr_node*>(n->child), out);
      continue;
    }
    auto* e = static_cast<qp_expr*>(n->child);
    if (compnr_table(e)) out->push_back(e);
  }
}

bool listed(QpList* list, const void* payload) {
  for (void* p = qp_list_first(list); p; p = qp_list_next(list))
    if (p == payload) return true;
  return false;
}

// Prepends `payload` to the list, made in the query's pool on first use.
int push(QpList** list, void* payload) {
  if (!*list && qp_list_new(list, qp_pool()) != 0) return -1;
  return qp_list_push(*list, payload);
}

// The specification operand of a company condition (null: the table's
// allowed companies).
_qp_operand* spec_operand(const qp_expr* e) {
  if (!e->operand2 || e->operand2->kind != QpCompnrOper) return nullptr;
  return static_cast<qp_compnr_spec*>(e->operand2->value.ptr)->spec;
}

}  // namespace

int qs_prune_compnr(QsQuery* q) {
  // First every list is checked and its conditions gathered, then each
  // table's list is made, so that it iterates in the order of the blocks
  // and of their lists (qp_list iterates in reverse push order).
  std::vector<std::pair<qs_table*, qp_expr*>> found;
  for (_qps_query* b = q->blocks; b; b = b->next)
    for (_qp_expr_node* list : {b->where, b->having}) {
      std::vector<qp_expr*> members;
      and_members(list, &members);
      std::vector<qs_table*> tables;
      for (qp_expr* e : members) {
        qs_table* t = compnr_table(e);
        if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
        found.emplace_back(t, e);
      }
      // a second company condition of a table, or one in an OR list
      // beside its specification, is a query error
      for (qs_table* t : tables)
        if (qs_refers_compnr_cond(list, t) == 3) return -1;
    }
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    qs_table* t = it->first;
    if (t->compnr_spec && listed(t->compnr_spec, it->second)) continue;  // gathered before
    if (push(&t->compnr_spec, it->second) != 0) return -1;
  }
  for (const auto& [t, e] : found) {
    (void)e;
    t->tflags |= T_COMPNR_SPEC;
    if (q->pruned && listed(q->pruned, t)) continue;
    if (push(&q->pruned, t) != 0) return -1;
  }
  return 0;
}

int make_fts_srch_with_compnr(_qp_expr_node** list, qs_table* table) {
  if (qs_refers_compnr_cond(*list, table) == 2) return 0;  // the list reads the companies itself
  std::vector<qp_expr*> entries;
  if (table->compnr_spec)
    for (void* p = qp_list_first(table->compnr_spec); p; p = qp_list_next(table->compnr_spec))
      entries.push_back(static_cast<qp_expr*>(p));
  if (entries.empty()) {
    QP_ILLEGAL();
    return -1;
  }
  auto* spec = qs_new<qp_compnr_spec>();
  auto* table_op = qs_new<_qp_operand>();
  auto* spec_op = qs_new<_qp_operand>();
  auto* expr = qs_new<qp_expr>();
  _qp_expr_node* leaf = qp_node_new(qp_pool());
  if (!spec || !table_op || !spec_op || !expr || !leaf) return -1;
  if (entries.size() > 1) {
    // one set of every entry's companies
    QpList* operands = nullptr;
    if (qp_list_new(&operands, qp_pool()) != 0) return -1;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (qp_list_push(operands, spec_operand(*it)) != 0) return -1;
    spec->set = qp_rds_open_value_set(QpLong, 4, qp_pool());
    const int r = spec->set ? qp_compnr_set(spec->set, operands) : -1;
    qp_list_free(operands);
    if (r != 0) return -1;
    if (qp_traced(XQ_COMPNR)) {
      qp_trace(0, "Evaluated CompnrSet in make_fts_srch_with_compnr() for %s\n", table->name);
      qp_dump_set(spec->set);
    }
  } else {
    spec->spec = spec_operand(entries.front());
  }
  // The new leaf reads the companies; the conditions where they came from
  // test each row's company.
  for (qp_expr* e : entries) e->oper = QP_COMPNR_CHK;
  table_op->kind = QpsCompnrTbl;
  table_op->value.ptr = table;
  spec_op->kind = QpCompnrOper;
  spec_op->value.ptr = spec;
  expr->operand1 = table_op;
  expr->operand2 = spec_op;
  expr->oper = QP_COMPNR;
  leaf->flags = QP_NODE_LEAF | QP_NODE_AND;
  leaf->level = 1;
  leaf->child = expr;
  leaf->next = *list;
  *list = leaf;
  return 0;
}

void qs_mark_compnr_chk(_qp_expr_node* list) {
  QsQuery* q = qp_current_query;
  if (!q || !q->pruned) return;
  for (void* p = qp_list_first(q->pruned); p; p = qp_list_next(q->pruned)) {
    auto* t = static_cast<qs_table*>(p);
    if (!(t->tflags & T_PLACED) || !t->compnr_spec || qs_refers_compnr_cond(list, t) != 2) continue;
    for (void* e = qp_list_first(t->compnr_spec); e; e = qp_list_next(t->compnr_spec))
      static_cast<qp_expr*>(e)->oper = QP_COMPNR_CHK;
  }
}

namespace {

// The company conditions of `table` a node holds, at any depth.
int companies_held(const _qp_expr_node* n, const qs_table* table) {
  if (is_leaf(n)) return compnr_table(static_cast<const qp_expr*>(n->child)) == table ? 1 : 0;
  int count = 0;
  for (const _qp_expr_node* m = static_cast<const _qp_expr_node*>(n->child); m; m = m->next)
    count += companies_held(m, table);
  return count;
}
bool holds_company(const _qp_expr_node* n, const qs_table* table) { return companies_held(n, table) > 0; }

// True when an OR branch names the companies of `table` once, among its
// own members: the branch itself, or a leaf of its AND list.
bool heads_company(const _qp_expr_node* branch, const qs_table* table) {
  if (companies_held(branch, table) != 1) return false;
  if (is_leaf(branch)) return true;
  const auto* sub = static_cast<const _qp_expr_node*>(branch->child);
  if (!sub || !(sub->flags & QP_NODE_AND)) return false;
  for (const _qp_expr_node* m = sub; m; m = m->next)
    if (is_leaf(m) && compnr_table(static_cast<const qp_expr*>(m->child)) == table) return true;
  return false;
}

}  // namespace

int qs_or_branch_companies(_qp_expr_node** list, qs_table* table) {
  if (table->tflags & T_COMPNR_SPEC) return 0;  // read company by company already
  _qp_expr_node** found = nullptr;
  bool refused = false;
  for (_qp_expr_node** at = list; *at && !refused; at = &(*at)->next) {
    _qp_expr_node* n = *at;
    if (is_leaf(n) || !holds_company(n, table)) continue;
    const auto* branches = static_cast<const _qp_expr_node*>(n->child);
    // each branch reads the companies it names; a branch without them
    // would read whatever company the branch before it left
    bool every = branches && (branches->flags & QP_NODE_OR) && !found;
    for (const _qp_expr_node* b = branches; b && every; b = b->next) every = heads_company(b, table);
    if (every)
      found = at;
    else
      refused = true;
  }
  if (refused) {
    qp_error("Companynr specification of %s.%s not allowed in OR condition unless every branch of one OR list "
             "names it",
             table->name, "_compnr");
    return -1;
  }
  if (!found) return 0;
  // the branches' scans come first: the other conditions test their rows
  _qp_expr_node* n = *found;
  *found = n->next;
  n->next = *list;
  *list = n;
  return 1;
}

int qs_make_or_fts_srchs(_qps_query* block, QsView* view, _qp_expr_node* list) {
  for (_qp_expr_node* n = list; n; n = n->next) {
    if (is_leaf(n)) {
      if (n->level == 1) return qs_make_fts_srch(block, n, view);
      continue;
    }
    auto* sub = static_cast<_qp_expr_node*>(n->child);
    if (!sub) continue;
    if (sub->flags & QP_NODE_AND) return qs_make_or_fts_srchs(block, view, sub);
    if (!(sub->flags & QP_NODE_OR)) {
      qp_trace(0, "Expected OrList, found %d\n", sub->flags);
      return -1;
    }
    if (qp_traced(XQ_PLAN)) qp_trace(0, "Multiple srch opers; min/max optimisation cancelled\n");
    block->flags &= ~B_MINMAX;
    for (_qp_expr_node* branch = sub; branch; branch = branch->next) {
      branch->flags = static_cast<uint8_t>((branch->flags & ~QP_NODE_OR) | QP_NODE_SPLIT);
      ++view->table->n_or_srch;
      if (is_leaf(branch) && !qp_node_push_down(branch, 1)) return -1;
      // the branch's company condition heads its list; its scan follows it
      _qp_expr_node* company = static_cast<_qp_expr_node*>(branch->child);
      while (company && company->level == 0) company = company->next;
      if (!company || company->level != 1 || !is_leaf(company)) {
        QP_ILLEGAL();
        return -1;
      }
      if (qs_make_fts_srch(block, company, view) != 0) return -1;
    }
    return 0;
  }
  return qs_make_fts_srch(block, nullptr, view);
}
