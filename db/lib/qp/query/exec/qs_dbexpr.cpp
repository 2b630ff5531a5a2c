// DBMS expressions of an SQL driver's query: the tables are taken in
// groups that the DBMS reads in one statement; each group becomes a table
// view whose program tests the conditions that need no row of the group
// ("before"), steps through the statement's rows (a Search leaf over a
// DBMS search record and its plan) and checks the permission conditions
// ("after"). Conditions over tables of later groups stay in the block's
// list until their group; ORDER BY goes to the DBMS when the first group
// holds all its columns.
#include <algorithm>
#include <vector>

#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/qp_dbplan.h"

namespace {

enum : uint32_t { T_OWN_EXPR = 0x400 };
enum : uint32_t { VIEW_STREAMED_TABLE = 0x10005 };
enum : int { XQ_DBEXPR = 0x08 };

bool traced() { return (XQ_SQL_TRACE & XQ_DBEXPR) != 0; }

void append(_qp_expr_node** list, _qp_expr_node* node) {
  node->next = nullptr;
  while (*list) list = &(*list)->next;
  *list = node;
}

_qp_expr_node* leaf_of(int32_t oper, int32_t kind, void* value) {
  auto* expr = qs_new<qp_expr>();
  auto* operand = qs_new<_qp_operand>();
  _qp_expr_node* leaf = qp_node_new(qp_pool());
  if (!expr || !operand || !leaf) return nullptr;
  operand->kind = kind;
  operand->value.ptr = value;
  expr->operand1 = operand;
  expr->oper = oper;
  leaf->flags = QP_NODE_LEAF | QP_NODE_AND;
  leaf->child = expr;
  return leaf;
}

// The permission leaf of a table (its conditions come with the roles).
_qp_expr_node* permission_leaf(qs_table* table) {
  auto* data = qs_new<qp_perm_data>();
  auto* data_op = qs_new<_qp_operand>();
  _qp_expr_node* leaf = leaf_of(QP_PERM_OPER, QpsPermCheck, nullptr);
  if (!data || !data_op || !leaf) return nullptr;
  data->table = table;
  data->pcompnr = data->lcompnr = -1;
  data_op->kind = QpPermData;
  data_op->value.ptr = data;
  auto* expr = static_cast<qp_expr*>(leaf->child);
  expr->operand2 = data_op;
  table->perm = expr;
  return leaf;
}

// True when `b` is nested under `block` (its parent chain reaches it).
bool nested_under(const _qps_query* b, const _qps_query* block) {
  for (const _qps_query* p = b ? b->parent : nullptr; p; p = p->parent)
    if (p == block) return true;
  return false;
}

// The next group: tables of the block not yet placed, by `dep` level, at
// most `limit`; a table of its own expression (T_OWN_EXPR) alone. Tables of
// queries nested under the block are passed through the levels as well:
// they never join a group (their sub-queries are written into a
// statement's text or run by the query processor), but one that is read
// company by company (T_COMPNR_SPEC) ends a group, which takes no further
// level after it; met while the group is still empty it is given back in
// `stop` instead of a group. `used` holds the nested tables already passed.
std::vector<qs_table*> next_group(QsQuery* q, _qps_query* block, int limit, std::vector<qs_table*>* used,
                                  qs_table** stop) {
  *stop = nullptr;
  std::vector<qs_table*> order;
  if (q->all_tables && q->n_tables > 0)
    order.assign(q->all_tables, q->all_tables + q->n_tables);
  else
    for (qs_table* t = block->tables; t; t = t->next) order.push_back(t);
  std::vector<qs_table*> eligible;
  for (qs_table* t : order) {
    if (t->tflags & (T_PLACED | T_CURRENT)) continue;
    if (t->block == block || (nested_under(t->block, block) &&
                              std::find(used->begin(), used->end(), t) == used->end()))
      eligible.push_back(t);
  }
  std::vector<qs_table*> group;
  if (eligible.empty()) return group;
  int level = 255;
  for (qs_table* t : eligible) level = std::min(level, static_cast<int>(t->dep));
  for (bool more = true; more && !eligible.empty(); ++level) {
    for (auto it = eligible.begin(); it != eligible.end();) {
      qs_table* t = *it;
      if (t->dep != level) {
        ++it;
        continue;
      }
      if (t->block != block) {
        if (t->tflags & T_COMPNR_SPEC) {
          if (group.empty()) {
            *stop = t;
            return group;
          }
          more = false;
          ++it;
          continue;
        }
        used->push_back(t);
        it = eligible.erase(it);
        continue;
      }
      if (t->tflags & T_OWN_EXPR) {
        if (group.empty()) return {t};
        more = false;
        ++it;
        continue;
      }
      group.push_back(t);
      it = eligible.erase(it);
      if (static_cast<int>(group.size()) >= limit) return group;
    }
  }
  return group;
}

bool in_group(const std::vector<qs_table*>& group, const qs_table* t) {
  return std::find(group.begin(), group.end(), t) != group.end();
}

bool is_compnr(const qp_column* c) { return (c->code & QPC_KIND_MASK) == QPC_KIND_COMPNR; }

// ORDER BY goes to the DBMS when the group holds every ORDER BY column.
bool order_pushable(_qps_query* block, const std::vector<qs_table*>& group) {
  for (int i = 0; i < block->n_order; ++i) {
    const int pos = block->order_by[2 * i] - 1;  // 1-based select positions
    if (pos < 0 || pos >= block->n_out) return false;
    const qp_column* c = block->out_cols[pos];
    if (!c || !in_group(group, c->table) || is_compnr(c)) return false;
  }
  return true;
}

bool has_aggregates(const _qps_query* block) {
  for (int i = 0; i < block->n_out; ++i)
    if (block->out_cols[i] && (block->out_cols[i]->code & QPC_FUNC_MASK)) return true;
  return false;
}

// GROUP BY (or aggregates over all rows) goes to the DBMS when the group
// holds every table of the block, no GROUP BY column is a company number,
// the DBMS takes the HAVING and no permission check filters the rows.
bool group_pushable(_qps_query* block, const std::vector<qs_table*>& group) {
  for (qs_table* t = block->tables; t; t = t->next)
    if (!in_group(group, t)) return false;
  // a HAVING the DBMS cannot take is tested on the groups the query
  // processor makes
  if (!qs_list_dbms_evaluable(block->having)) return false;
  // rows the user's permission conditions keep are tested after the
  // statement: the DBMS would group the others with them
  if (!dbs_perm_superuser())
    for (qs_table* t : group)
      if (qp_perm_check_needed(t) == 0) return false;
  for (int i = 0; i < block->n_group; ++i) {
    const int pos = block->group_by[i] - 1;
    if (pos < 0 || pos >= block->n_out || !block->out_cols[pos] || is_compnr(block->out_cols[pos])) return false;
  }
  return true;
}

// True when the group's statement evaluates every condition of the list:
// none is tested by the query processor before or after its rows or left
// for later (rows the query processor filters cannot be grouped by the
// DBMS).
bool all_in_statement(_qps_query* block, const std::vector<qs_table*>& group, _qp_expr_node* conds) {
  for (qs_table* t : group) t->tflags |= T_CURRENT;
  bool all = true;
  for (_qp_expr_node* n = conds; n && all; n = n->next) {
    const int level = qs_node_level(n, group.front(), block, 0);
    all = level >= 0 && level != 1 && level < 7;
  }
  for (qs_table* t : group) t->tflags &= ~T_CURRENT;
  return all;
}

// The plan position of a select-list item.
int plan_position(qp_column* c, qp_column* const* cols, int count) {
  int pos = qp_column_position(c, cols, count);
  for (int k = 0; k < count && pos < 0; ++k)
    if (cols[k]->table == c->table && cols[k]->column == c->column && cols[k]->code == c->code) pos = k;
  return pos;
}

// A copy of a list's nodes (the expressions are shared): a condition that
// every OR branch tests goes into each branch's program.
_qp_expr_node* copy_nodes(const _qp_expr_node* list) {
  _qp_expr_node* head = nullptr;
  _qp_expr_node** tail = &head;
  for (const _qp_expr_node* n = list; n; n = n->next) {
    _qp_expr_node* c = qp_node_new(qp_pool());
    if (!c) return nullptr;
    c->flags = n->flags;
    c->level = n->level;
    c->child = n->child;
    if (!(n->flags & QP_NODE_LEAF) && n->child) {
      c->child = copy_nodes(static_cast<const _qp_expr_node*>(n->child));
      if (!c->child) return nullptr;
    }
    *tail = c;
    tail = &c->next;
  }
  return head;
}

// The OR list among a group's conditions whose branches each become a
// statement of their own: one whose every branch carries a company-number
// condition of a table of the group (level 1), or, for a first table that
// keeps per-company duplicate keys, one with such a branch. The group's
// tables are current. Null when there is none.
_qp_expr_node* split_or_node(_qp_expr_node* list, const std::vector<qs_table*>& group, _qps_query* block) {
  qs_table* first = group.front();
  for (_qp_expr_node* n = list; n; n = n->next) {
    if (n->flags & QP_NODE_LEAF) continue;
    auto* members = static_cast<_qp_expr_node*>(n->child);
    if (!members || !(members->flags & QP_NODE_OR) || !members->next) continue;
    bool all = true, any = false;
    for (_qp_expr_node* m = members; m; m = m->next) {
      const int level = qs_node_level(m, first, block, 0);
      if (level < 0) return nullptr;
      all = all && level == 1;
      any = any || level == 1;
    }
    qs_node_level(n, first, block, 0);  // the node's own level again
    if (all || (any && (first->tflags & T_DUP_KEYS))) return n;
  }
  return nullptr;
}

// The group's OR list split into statements, or null.
_qp_expr_node* split_of(_qps_query* block, const std::vector<qs_table*>& group, _qp_expr_node* conds) {
  for (qs_table* t : group) t->tflags |= T_CURRENT;
  _qp_expr_node* found = nullptr;
  for (_qp_expr_node* n = conds; n && !found; n = n->next) {
    if (n->flags & QP_NODE_LEAF) continue;
    const int level = qs_node_level(n, group.front(), block, 0);
    if (level < 0 || level >= 8) continue;
    _qp_expr_node* saved = n->next;  // looked at alone
    n->next = nullptr;
    found = split_or_node(n, group, block);
    n->next = saved;
  }
  for (qs_table* t : group) t->tflags &= ~T_CURRENT;
  return found;
}

// The company-number condition of a table of the block that is read
// after the group: the branch that names it switches its company before
// its statement, so that the table is read in that company per row.
qs_table* switched_later(const _qp_expr_node* n, const _qps_query* block) {
  if (!(n->flags & QP_NODE_LEAF)) return nullptr;
  const auto* e = static_cast<const qp_expr*>(n->child);
  if (e->oper != QP_COMPNR || !e->operand1 || e->operand1->kind != QpsCompnrTbl) return nullptr;
  auto* t = static_cast<qs_table*>(e->operand1->value.ptr);
  return t->block == block && !(t->tflags & (T_PLACED | T_CURRENT)) ? t : nullptr;
}

// The tables whose company-number conditions a node names (with the
// nodes after it when `siblings`).
void company_tables(const _qp_expr_node* n, std::vector<qs_table*>* out, bool siblings = true) {
  for (; n; n = siblings ? n->next : nullptr) {
    if (!(n->flags & QP_NODE_LEAF)) {
      company_tables(static_cast<const _qp_expr_node*>(n->child), out);
      continue;
    }
    const auto* e = static_cast<const qp_expr*>(n->child);
    if (e->oper != QP_COMPNR || !e->operand1 || e->operand1->kind != QpsCompnrTbl) continue;
    auto* t = static_cast<qs_table*>(e->operand1->value.ptr);
    if (std::find(out->begin(), out->end(), t) == out->end()) out->push_back(t);
  }
}

// True when every branch of a split OR list names the company of each
// table whose company any branch names: a company one branch switches
// would stay for a branch that does not name it.
bool same_tables_switched(const _qp_expr_node* split) {
  const auto* branches = static_cast<const _qp_expr_node*>(split->child);
  std::vector<qs_table*> all;
  company_tables(branches, &all);
  if (all.size() < 2) return true;
  for (const _qp_expr_node* m = branches; m; m = m->next) {
    std::vector<qs_table*> named;
    company_tables(m, &named, false);
    if (named.size() != all.size()) return false;
  }
  return true;
}

// A NULL-terminated copy of a table list in the query pool (null when empty).
qs_table** table_array(const std::vector<qs_table*>& tables) {
  if (tables.empty()) return nullptr;
  auto* a = qs_new<qs_table*>(static_cast<int>(tables.size()) + 1);
  if (a) std::copy(tables.begin(), tables.end(), a);
  return a;
}

// A table read for a reference action compares by equality in the
// statement (its reference operator stays in the override for the
// masking); read by REF (clrunref) its view first checks that the key it
// refers by is filled: that check's leaf, else null. False when memory ran
// out.
bool reference_check(qs_table* first, _qp_expr_node** fill) {
  *fill = nullptr;
  constexpr uint32_t kRefCheck = 0x800 | 0x10;  // a reference-check table
  if ((first->tflags & kRefCheck) != kRefCheck || !first->ref) return true;
  if (!first->ref_override) first->ref_override = static_cast<uint8_t>(first->ref->oper);
  if (first->ref->oper == QP_REF_CLRUNREF) {
    auto* check = qs_new<qp_fill_chk>();
    if (!check) return false;
    check->table = first;
    check->check = first->ref->operand2;
    check->state = 2;
    *fill = leaf_of(QP_CHKFILLED, QpsFillChk, check);
    if (!*fill) return false;
  }
  first->ref->oper = QP_EQ;
  if (first->ref_exprs)
    for (void* p = qp_list_first(first->ref_exprs); p; p = qp_list_next(first->ref_exprs))
      static_cast<qp_expr*>(p)->oper = QP_EQ;
  return true;
}

// The conditions the group can evaluate (level below 8, the group's tables
// current) go to `mine`; the others stay in `conds` for later groups.
bool take_conditions(_qps_query* block, const std::vector<qs_table*>& group, _qp_expr_node** conds,
                     _qp_expr_node** mine) {
  _qp_expr_node* rest = nullptr;
  for (_qp_expr_node* n = *conds; n;) {
    _qp_expr_node* next = n->next;
    const int level = qs_node_level(n, group.front(), block, 0);
    if (level < 0) return false;
    append(level < 8 ? mine : &rest, n);
    n = next;
  }
  *conds = rest;
  return true;
}

// A branch's own conditions as members of an AND list: an AND list's
// members, or the branch itself (copies; the expressions are shared).
_qp_expr_node* branch_conditions(const _qp_expr_node* m) {
  _qp_expr_node* own = nullptr;
  const auto* sub = static_cast<const _qp_expr_node*>(m->child);
  if (!(m->flags & QP_NODE_LEAF) && sub && (sub->flags & QP_NODE_AND)) {
    own = copy_nodes(sub);
  } else {
    own = qp_node_new(qp_pool());
    if (own) {
      own->flags = m->flags;
      own->child = m->child;
      if (!(m->flags & QP_NODE_LEAF) && m->child && !(own->child = copy_nodes(sub))) return nullptr;
    }
  }
  if (!own) return nullptr;
  for (_qp_expr_node* o = own; o; o = o->next)
    o->flags = static_cast<uint8_t>((o->flags & ~(QP_NODE_OR | QP_NODE_SPLIT)) | QP_NODE_AND);
  return own;
}

// The conditions of each statement of a split OR list: the group's other
// conditions and the branch's own, their levels computed again.
bool branch_lists(_qps_query* block, const std::vector<qs_table*>& group, _qp_expr_node* mine,
                  _qp_expr_node* split, std::vector<_qp_expr_node*>* lists) {
  _qp_expr_node* common = nullptr;
  for (_qp_expr_node* n = mine; n;) {
    _qp_expr_node* next = n->next;
    if (n != split) append(&common, n);
    n = next;
  }
  for (_qp_expr_node* m = static_cast<_qp_expr_node*>(split->child); m; m = m->next) {
    // every member of a split list is an OR branch: a statement each
    if (!(m->flags & QP_NODE_OR)) {
      qp_trace(0, "Expected OrList, found %d\n", m->flags);
      return false;
    }
    // every branch but the last a copy of the common conditions, made
    // before a branch appends its own to them (the last takes the nodes)
    _qp_expr_node* list = m->next ? copy_nodes(common) : common;
    if (common && !list) return false;
    _qp_expr_node* own = branch_conditions(m);
    if (!own) return false;
    for (_qp_expr_node* o = own; o;) {
      _qp_expr_node* next = o->next;
      append(&list, o);
      o = next;
    }
    for (_qp_expr_node* n = list; n; n = n->next)
      if (qs_node_level(n, group.front(), block, 0) < 0) return false;
    lists->push_back(list);
  }
  return true;
}

// One permission check per table of the group, tested after each
// statement's rows.
bool permission_checks(const std::vector<qs_table*>& group, std::vector<qp_expr*>* perms) {
  for (qs_table* t : group) {
    _qp_expr_node* perm = permission_leaf(t);
    if (!perm) return false;
    perms->push_back(static_cast<qp_expr*>(perm->child));
  }
  return true;
}

// The conditions of one statement: those the query processor tests before
// its rows (level 1: company numbers), in its text, and after its rows
// (level 7, and the permission checks).
struct Branch {
  _qp_expr_node *before = nullptr, *in = nullptr, *after = nullptr;
};

void trace_branch(const Branch& br) {
  qp_trace(0, "Before DB_EXPR\n");
  qp_dump_tree(br.before, nullptr, 0, 1);
  qp_trace(0, "In DB_EXPR\n");
  qp_dump_tree(br.in, nullptr, 0, 1);
  qp_trace(0, "After DB_EXPR\n");
  qp_dump_tree(br.after, nullptr, 0, 1);
}

// A statement's conditions by where they are tested; the values of tables
// read before become the statement's bind variables. A branch of a split
// OR list switches the companies of tables read after the group before its
// statement (`switched` gets them).
bool place_branch(_qps_query* block, const std::vector<qs_table*>& group, _qp_expr_node* list, bool split,
                  const std::vector<qp_expr*>& perms, std::vector<qs_table*>* switched, Branch* br) {
  for (_qp_expr_node* n = list; n;) {
    _qp_expr_node* next = n->next;
    n->flags |= QP_NODE_AND;
    _qp_expr_node** to = n->level == 1 ? &br->before : n->level == 7 ? &br->after : &br->in;
    if (split && n->level >= 8) {
      // a branch's company condition on a table read after the group: its
      // company is switched before the branch's statement; any other
      // condition that the statement cannot take (a condition on such a
      // table would have to be tested with its rows, which the rows of
      // the other branches meet as well) is refused
      qs_table* later = switched_later(n, block);
      if (!later) {
        qp_error("An OR branch split by company of %s has a condition of a table read in a later statement "
                 "or one the DBMS cannot evaluate",
                 group.front()->name);
        return false;
      }
      if (std::find(switched->begin(), switched->end(), later) == switched->end()) switched->push_back(later);
      to = &br->before;
    }
    append(to, n);
    n = next;
  }
  void* ctx[3] = {group.front(), block, nullptr};
  qp_walk_list(br->in, WALK_OUTER_TO_BINDVAR, ctx, 0);
  for (qp_expr* perm : perms) {
    _qp_expr_node* leaf = qp_node_new(qp_pool());
    if (!leaf) return false;
    leaf->flags = QP_NODE_LEAF | QP_NODE_AND;
    leaf->child = perm;
    append(&br->after, leaf);
  }
  if (traced()) trace_branch(*br);
  return true;
}

// The columns the statements deliver: for the block (external: the select
// list, or with the grouping pushed the select list as it is, and what the
// later conditions and the HAVING read) and for the group's own tests
// after the rows (internal: those conditions and the permission checks).
void statement_columns(_qps_query* block, const std::vector<qs_table*>& group, _qp_expr_node* rest,
                       const std::vector<Branch>& branches, bool push_group, std::vector<qp_column*>* external,
                       std::vector<qp_column*>* internal) {
  if (push_group)  // the select list as it is: the DBMS aggregates
    for (int i = 0; i < block->n_out; ++i)
      if (block->out_cols[i] && !qp_column_is_rownr(block->out_cols[i])) external->push_back(block->out_cols[i]);
  for (qs_table* t : group) {
    for (int i = 0; i < block->n_out && !push_group; ++i) {
      qp_column* c = block->out_cols[i];
      if (!c || c->table != t || qp_column_is_rownr(c)) continue;
      if ((c->code & QPC_FUNC_MASK) && c->column) c = qp_column_get(t, nullptr, 0, c->column);
      if (c && c->column) external->push_back(c);
    }
    qs_collect_cols(rest, t, external, 0);
    if (!push_group) qs_collect_cols(block->having, t, external, 0);
    for (const Branch& br : branches) qs_collect_cols(br.after, t, internal, 0);
    qp_perm_columns(t, internal);  // the permission conditions read them
  }
}

// A row that several branches deliver is told apart by the first key and
// company of each table of the statement, and the companies of the tables
// read later that the branches switch: the statement delivers the key
// columns (a table with per-company duplicate keys is alone).
void add_first_keys(const std::vector<qs_table*>& group, const std::vector<qp_column*>& internal,
                    std::vector<qp_column*>* compare) {
  for (qs_table* t : group) {
    const dbs_column* const* key = qp_first_index(t);
    for (int i = 0; key && key[i]; ++i)
      if (qp_column* c = qp_column_get(t, nullptr, 0, key[i]);
          c && std::find(internal.begin(), internal.end(), c) == internal.end() &&
          std::find(compare->begin(), compare->end(), c) == compare->end())
        compare->push_back(c);
  }
}

// The columns of a group's statements: external (the block reads them),
// internal (the group's own tests after the rows) and compare (the keys of
// the duplicate check).
void trace_outcols(const QsView* tv, const std::vector<qp_column*>& external, const std::vector<qp_column*>& internal,
                   const std::vector<qp_column*>& compare) {
  const void* at = tv;
  for (const auto& [kind, cols] : {std::pair{"Ext", &external}, std::pair{"Int", &internal}, std::pair{"Cmp", &compare}}) {
    qp_trace(0, "%s Outcols for %p\n", kind, at);
    for (qp_column* c : *cols) qp_dump_column(c, 1);
  }
}

// The duplicate check of a split OR list's rows: the group's other tables
// and the tables whose companies the branches switch.
bool mark_duplicate_check(const std::vector<qs_table*>& group, const std::vector<qs_table*>& switched) {
  qs_table* first = group.front();
  first->tflags |= T_DUPCHECK;
  first->dup_joined = table_array(std::vector<qs_table*>(group.begin() + 1, group.end()));
  first->dup_switched = table_array(switched);
  return !((group.size() > 1 && !first->dup_joined) || (!switched.empty() && !first->dup_switched));
}

// The streamed table view of a group, and the row buffers of its tables.
QsView* table_view(QsQuery* q, const std::vector<qs_table*>& group) {
  QsView* tv = qs_view_new(q);
  if (!tv) return nullptr;
  tv->vflags = VIEW_STREAMED_TABLE;
  tv->kind = KIND_STREAM;
  tv->vstate = 2;
  tv->table = group.front();
  if (group.front()->tflags & T_DUP_KEYS) group.front()->tflags |= T_DUPCHECK;
  for (qs_table* t : group) {
    t->view = tv;
    t->row = static_cast<unsigned char*>(qp_alloc(table_dd(t)->row_length + 1));
    if (!t->row) return nullptr;
  }
  return tv;
}

// What the statements of a group share: their tables, the columns they
// deliver, and whether ORDER BY and GROUP BY go with them.
struct Statements {
  QsQuery* query;
  _qps_query* block;
  qs_table** tables;
  intptr_t table_count;
  qp_column** cols;
  int col_count;
  bool push_order, push_group;
};

// The columns of the plans: the view's bound columns; where the query
// processor aggregates, the plain value of an aggregate's column.
qp_column** plan_columns(const std::vector<qp_column*>& columns, bool push_group) {
  auto* cols = qs_new<qp_column*>(static_cast<int>(columns.size()) + 1);
  if (!cols) return nullptr;
  for (size_t i = 0; i < columns.size(); ++i) {
    cols[i] = columns[i];
    if ((columns[i]->code & QPC_FUNC_MASK) && !push_group) {
      // the query processor aggregates: the statement delivers the value
      auto* plain = qs_new<qp_column>();
      if (!plain) return nullptr;
      *plain = *columns[i];
      plain->code &= ~QPC_FUNC_MASK;
      cols[i] = plain;
    }
  }
  return cols;
}

// ORDER BY in the plan: each position of the select list as a plan column.
bool order_in_plan(const Statements& st, qp_db_plan* plan) {
  const _qps_query* block = st.block;
  plan->order_map = qs_new<qp_db_order>(block->n_order);
  if (!plan->order_map) return false;
  for (int i = 0; i < block->n_order; ++i) {
    qp_column* c = block->out_cols[block->order_by[2 * i] - 1];
    const int pos = plan_position(c, st.cols, st.col_count);
    if (pos < 0) {
      QP_ILLEGAL();
      return false;
    }
    plan->order_map[i] = {static_cast<int16_t>(pos), static_cast<uint8_t>(block->order_by[2 * i + 1] != 0)};
  }
  plan->order_count = block->n_order;
  return true;
}

// GROUP BY in the plan, with the HAVING.
bool grouping_in_plan(const Statements& st, qp_db_plan* plan) {
  const _qps_query* block = st.block;
  plan->having = block->having;
  if (!block->n_group) return true;
  plan->group_map = qs_new<int16_t>(block->n_group);
  if (!plan->group_map) return false;
  for (int i = 0; i < block->n_group; ++i) {
    const int pos = plan_position(block->out_cols[block->group_by[i] - 1], st.cols, st.col_count);
    if (pos < 0) {
      QP_ILLEGAL();
      return false;
    }
    plan->group_map[i] = static_cast<int16_t>(pos);
  }
  plan->group_count = block->n_group;
  return true;
}

void operand_subqueries(const _qp_operand* o, std::vector<_qps_query*>* out);

// The sub-queries a statement's text holds: those of its comparisons
// (either operand), IN, NOT IN, EXISTS and NOT EXISTS (the second).
void statement_subqueries(const _qp_expr_node* n, std::vector<_qps_query*>* out) {
  for (; n; n = n->next) {
    if (!(n->flags & QP_NODE_LEAF)) {
      statement_subqueries(static_cast<const _qp_expr_node*>(n->child), out);
      continue;
    }
    const auto* e = static_cast<const qp_expr*>(n->child);
    if (e->oper >= QP_EQ && e->oper <= QP_HLE) operand_subqueries(e->operand1, out);
    if ((e->oper >= QP_EQ && e->oper <= QP_HLE) || (e->oper >= QP_IN && e->oper <= QP_NOT_EXISTS))
      operand_subqueries(e->operand2, out);
  }
}

// The tables whose physical table a statement reads: the group's, then
// those of the sub-queries written into its text (through their own where
// lists), so that a company switch that changes any of them opens the
// statement again.
bool plan_tables_read(const Statements& st, qp_db_plan* plan) {
  constexpr size_t kMaxTables = 256;
  std::vector<qs_table*> tables(st.tables, st.tables + st.table_count);
  std::vector<_qps_query*> subs;
  statement_subqueries(plan->conditions, &subs);
  statement_subqueries(plan->having, &subs);
  for (size_t i = 0; i < subs.size(); ++i) {
    for (qs_table* t = subs[i]->tables; t; t = t->next)
      if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
    std::vector<_qps_query*> nested;
    statement_subqueries(subs[i]->where, &nested);
    for (_qps_query* b : nested)
      if (std::find(subs.begin(), subs.end(), b) == subs.end()) subs.push_back(b);
  }
  if (tables.size() > kMaxTables) {
    qp_error("A statement of %s reads %zu tables with its sub-queries (at most %zu)", st.tables[0]->name,
             tables.size(), kMaxTables);
    return false;
  }
  plan->subquery_tables = tables.size() == static_cast<size_t>(st.table_count) ? st.tables : table_array(tables);
  return plan->subquery_tables != nullptr;
}

// The Search leaf of one statement: its plan (the shared tables and
// columns, the statement's own conditions) and its DBMS search record,
// listed in the query.
_qp_expr_node* statement_search(const Statements& st, _qp_expr_node* in) {
  QsQuery* q = st.query;
  auto* plan = qs_new<qp_db_plan>();
  auto* search = qs_new<qp_db_srch>();
  if (!plan || !search) return nullptr;
  plan->session = dbs_find_session(q->session_id);
  plan->columns = st.cols;
  plan->column_count = st.col_count;
  plan->tables = st.tables;
  plan->table_count = st.table_count;
  plan->conditions = in;
  plan->flags = QP_PLAN_TREE;
  plan->result_pool = q->mem_id;
  plan->query = q;
  if (st.push_order && st.block->n_order && !order_in_plan(st, plan)) return nullptr;
  if (st.push_group && !grouping_in_plan(st, plan)) return nullptr;
  if (!plan_tables_read(st, plan)) return nullptr;
  search->plan = plan;
  search->state = QP_DBS_NEW;
  search->flags = QP_DBS_SELECT;
  search->next = q->db_srchs;
  q->db_srchs = search;
  return leaf_of(QP_SEARCH, DbSrch, search);
}

// The view's program: the fill check of a reference table, then per
// statement before, the statement's rows, after; several statements are
// the alternatives of a split list, taken one after the other.
_qp_expr_node* view_program(const Statements& st, const std::vector<Branch>& branches, bool split,
                            _qp_expr_node* fill) {
  std::vector<_qp_expr_node*> programs;
  for (const Branch& br : branches) {
    _qp_expr_node* search_leaf = statement_search(st, br.in);
    if (!search_leaf) return nullptr;
    _qp_expr_node* program = br.before;
    append(&program, search_leaf);
    search_leaf->next = br.after;
    programs.push_back(program);
  }
  _qp_expr_node* body = programs.front();
  if (split) {
    _qp_expr_node* alternatives = nullptr;
    for (_qp_expr_node* program : programs) {
      _qp_expr_node* alt = qp_node_new(qp_pool());
      if (!alt) return nullptr;
      alt->flags = QP_NODE_SPLIT;
      alt->child = program;
      append(&alternatives, alt);
      ++st.tables[0]->n_or_srch;  // the group's first table
    }
    body = qp_node_new(qp_pool());
    if (!body) return nullptr;
    body->flags = QP_NODE_AND;
    body->child = alternatives;
  }
  if (fill) {
    fill->next = body;
    body = fill;
  }
  return body;
}

// The group's table view; the block's remaining conditions come back.
_qp_expr_node* group_view(_qps_query* block, const std::vector<qs_table*>& group, _qp_expr_node** conds,
                          bool push_order, bool push_group) {
  QsQuery* q = qp_current_query;
  qs_table* first = group.front();
  _qp_expr_node* fill = nullptr;
  if (!reference_check(first, &fill)) return nullptr;
  for (qs_table* t : group) t->tflags |= T_CURRENT;
  _qp_expr_node* mine = nullptr;
  if (!take_conditions(block, group, conds, &mine)) return nullptr;
  _qp_expr_node* rest = *conds;
  // Each branch of a split OR list is a statement of its own, with the
  // group's other conditions; without one the group has one statement.
  _qp_expr_node* split = split_or_node(mine, group, block);
  if (split && !same_tables_switched(split)) {
    qp_error("The branches of an OR list split by company of %s name the companies of different tables", first->name);
    return nullptr;
  }
  std::vector<_qp_expr_node*> lists;
  if (!split)
    lists.push_back(mine);
  else if (!branch_lists(block, group, mine, split, &lists))
    return nullptr;
  std::vector<qp_expr*> perms;
  if (!permission_checks(group, &perms)) return nullptr;
  std::vector<Branch> branches;
  std::vector<qs_table*> switched;  // tables read later whose company a branch switches
  for (_qp_expr_node* list : lists) {
    Branch br;
    if (!place_branch(block, group, list, split != nullptr, perms, &switched, &br)) return nullptr;
    branches.push_back(br);
  }
  std::vector<qp_column*> external, internal, compare;
  statement_columns(block, group, rest, branches, push_group, &external, &internal);
  if (split || (first->tflags & T_DUP_KEYS)) add_first_keys(group, internal, &compare);
  if (split && !mark_duplicate_check(group, switched)) return nullptr;
  if (external.empty() && internal.empty() && compare.empty()) {
    // a statement delivers at least one column: the one that stands for a
    // row of the first table
    qp_column* row = qp_column_row_ref(first, 0);
    if (!row) return nullptr;
    external.push_back(row);
  }
  QsView* tv = table_view(q, group);
  if (!tv) return nullptr;
  if (traced()) trace_outcols(tv, external, internal, compare);
  internal.insert(internal.end(), compare.begin(), compare.end());
  std::vector<qp_column*> columns;
  if (qs_view_bind(tv, external, internal, &columns) != 0) return nullptr;
  // the plans: the same tables and columns, each branch's conditions
  qs_table** tables = table_array(group);
  qp_column** cols = tables ? plan_columns(columns, push_group) : nullptr;
  if (!cols) return nullptr;
  const Statements st{q, block, tables, static_cast<intptr_t>(group.size()), cols, static_cast<int>(columns.size()),
                      push_order, push_group};
  tv->expr = view_program(st, branches, split != nullptr, fill);
  if (!tv->expr) return nullptr;
  qp_tree_link_eval(tv->expr, nullptr);
  for (qs_table* t : group) {
    t->tflags &= ~T_CURRENT;
    t->tflags |= T_PLACED;
  }
  return leaf_of(QP_DBVIEW, TblView, static_cast<qp_view*>(tv));
}

// The sub-queries of an operand (not those nested inside them).
void operand_subqueries(const _qp_operand* o, std::vector<_qps_query*>* out) {
  if (!o) return;
  if (o->kind == QpSubquery) {
    out->push_back(static_cast<_qps_query*>(o->value.ptr));
    return;
  }
  if (o->kind == QpSubexpr) {
    const auto* s = static_cast<const qp_subexpr*>(o->value.ptr);
    for (const _qp_operand* p : {s->operand1, s->operand2, s->operand3, s->operand4}) operand_subqueries(p, out);
    return;
  }
  if (o->kind == QpCombined || o->kind == QpValueList)
    for (auto* const* p = static_cast<_qp_operand* const*>(o->value.ptr); p && *p; ++p) operand_subqueries(*p, out);
}

// The sub-queries the query processor itself runs: those in a program
// outside the statements (a statement's own sub-queries are part of its
// text).
void program_subqueries(const _qp_expr_node* n, std::vector<_qps_query*>* out) {
  for (; n; n = n->next) {
    if (!(n->flags & QP_NODE_LEAF)) {
      program_subqueries(static_cast<const _qp_expr_node*>(n->child), out);
      continue;
    }
    const auto* e = static_cast<const qp_expr*>(n->child);
    if (e->oper == QP_SEARCH || e->oper == QP_ENDQ || e->oper == QP_PERM_OPER) continue;
    if (e->oper == QP_DBVIEW) {
      const auto* tv = static_cast<const QsView*>(static_cast<qp_view*>(e->operand1->value.ptr));
      program_subqueries(tv->expr, out);
      continue;
    }
    operand_subqueries(e->operand1, out);
    operand_subqueries(e->operand2, out);
  }
}

// A copy of the hints for one plan: the index hints of its own tables and
// every other hint present; none when nothing is left.
qp_attr* plan_hints(const qp_attr* h, const qp_db_plan* plan, int32_t pool) {
  qp_attr* c = qp_attr_new(pool);
  if (!c) return nullptr;
  c->present = h->present & ~0x21u;
  c->buffer_rows = h->buffer_rows;
  c->array_size = h->array_size;
  c->array_fetch = h->array_fetch;
  c->first_rows = h->first_rows;
  if ((h->present & 0x20) && qp_attr_set5(c, h->string_hint, pool) != 0) {
    qp_attr_free(c);
    return nullptr;
  }
  if ((h->present & 0x01) && h->index_hints) {
    for (void* e = qp_list_first(h->index_hints); e; e = qp_list_next(h->index_hints)) {
      const auto* hint = static_cast<const qp_index_hint*>(e);
      bool own = false;
      for (int i = 0; i < plan->table_count; ++i) own = own || plan->tables[i] == hint->table;
      if (own && qp_attr_add_value(c, hint->table, hint->parts, hint->part_count, hint->mode, pool) != 0) {
        qp_attr_free(c);
        return nullptr;
      }
    }
  }
  if (!c->present) {
    qp_attr_free(c);
    return nullptr;
  }
  return c;
}

// The block's hints go to its plans: the record itself to a single plan,
// to several each a copy with its own tables' index hints.
int distribute_hints(_qps_query* block) {
  QsQuery* q = qp_current_query;
  std::vector<qp_db_plan*> plans;
  for (qp_db_srch* s = q->db_srchs; s; s = s->next)
    if (s->plan && s->plan->tables && s->plan->tables[0] && s->plan->tables[0]->block == block)
      plans.push_back(s->plan);
  if (!block->hints || plans.empty()) return 0;
  if (plans.size() == 1) {
    plans[0]->hints = block->hints;
    return 0;
  }
  for (qp_db_plan* p : plans) {
    p->hints = plan_hints(block->hints, p, q->mem_id);
    // no copy: nothing was left for it, or (other hints present) no memory
    if (!p->hints && (block->hints->present & ~0x01u)) return -1;
  }
  return 0;
}

// A table of a nested query read company by company ends the groups
// before it: the condition that holds its query can then be tested. When
// every column it reads is of a table placed before, it moves from the
// block's conditions to the end of the view's program so far, between the
// table views (its sub-query gets DBMS expressions of its own once the
// block is placed); otherwise it waits for the tables it reads.
void nested_by_company(QsView* view, qs_table* nested, _qp_expr_node** conds) {
  _qp_expr_node* node = qp_find_node_of_subquery(nested->block, *conds);
  if (!node || !qp_node_refers_outer(node)) return;
  for (_qp_expr_node** at = conds; *at; at = &(*at)->next)
    if (*at == node) {
      *at = node->next;
      break;
    }
  node->next = nullptr;
  node->flags = static_cast<uint8_t>((node->flags & QP_NODE_LEAF) | QP_NODE_AND);
  append(&view->expr, node);
}

}  // namespace

void qp_db_subqueries_outside(_qps_query* block, std::vector<_qps_query*>* out) {
  if (!block->view) return;
  const auto* view = static_cast<QsView*>(block->view);
  program_subqueries(view->expr, out);
  if (view->vflags & VIEW_GROUP) program_subqueries(block->having, out);  // the query processor groups
}

int qp_build_db_exprs(_qps_query* block) {
  QsQuery* q = qp_current_query;
  for (qs_table* t = block->tables; t; t = t->next)
    if (t->tflags & T_DUP_KEYS) t->tflags |= T_OWN_EXPR;
  _qp_expr_node* conds = block->where;
  if (conds && (conds->flags & QP_NODE_OR)) {
    conds = qp_node_push_down(conds, 0);
    if (!conds) return -1;
  }
  // A statement of several tables reads one physical table of each: a
  // table whose OR list is split by its own companies alone is read alone,
  // its branches statements of their own, and the other tables per row of
  // it. Branches that name companies of other tables too are statements of
  // the group that holds them.
  if (block->tables && block->tables->next)
    for (qs_table* t = block->tables; t; t = t->next) {
      if (t->tflags & T_OWN_EXPR) continue;
      _qp_expr_node* split = split_of(block, {t}, conds);
      if (!split) continue;
      std::vector<qs_table*> named;
      company_tables(static_cast<_qp_expr_node*>(split->child), &named);
      if (named.size() == 1 && named.front() == t) t->tflags |= T_OWN_EXPR;
    }
  QsView* view = qs_view_new(q);
  if (!view) return -1;
  view->block = block;
  block->view = view;
  const int limit = dbs_server && dbs_server->tables_joined > 0 ? dbs_server->tables_joined : 999;
  bool first = true;
  std::vector<qs_table*> used;  // tables of nested queries passed
  for (;;) {
    qs_table* stop = nullptr;
    std::vector<qs_table*> group = next_group(q, block, limit, &used, &stop);
    if (stop) {
      used.push_back(stop);
      nested_by_company(view, stop, &conds);
      continue;
    }
    if (group.empty()) break;
    bool push_order = false, push_group = false;
    if (first) {
      const bool grouped = (block->flags & B_GROUPED) || has_aggregates(block);
      // rows of several statements are sorted and grouped here
      const bool split = split_of(block, group, conds) != nullptr;
      push_group = grouped && !split && group_pushable(block, group) && all_in_statement(block, group, conds);
      if (push_group) block->flags &= ~B_GROUPED;  // the rows come grouped
      push_order = block->n_order && !split && (push_group || !grouped) && order_pushable(block, group);
      if (block->n_order && !push_order) view->vflags |= VIEW_ORDER;
      if (grouped && !push_group) view->vflags |= VIEW_GROUP;  // the query processor aggregates
      first = false;
    }
    _qp_expr_node* node = group_view(block, group, &conds, push_order, push_group);
    if (!node) return -1;
    append(&view->expr, node);
  }
  while (conds) {
    _qp_expr_node* n = conds;
    conds = n->next;
    n->flags |= QP_NODE_AND;
    append(&view->expr, n);
  }
  _qp_expr_node* end = qp_node_end_query();
  if (!end) return -1;
  append(&view->expr, end);
  qp_tree_link_eval(view->expr, end);
  if (distribute_hints(block) != 0) return -1;
  if (traced()) {
    if (view->vflags & VIEW_GROUP) qp_trace(0, "GROUP BY handled at top level view.\n");
    if (view->vflags & VIEW_ORDER) qp_trace(0, "ORDER BY handled at top level view.\n");
  }
  return 0;
}
