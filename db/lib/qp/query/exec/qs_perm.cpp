// Permission conditions of query tables: the conditions of the user's roles
// for a table and its physical and logical company, built into one
// condition list of the query (negated entries by De Morgan), installed in
// the table's permission leaf, rebuilt when the table's companies change,
// and tested on every row (a row read for a reference action is kept with
// its columns masked instead of dropped).
#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qp/query/exec/qs_exec.h"
#include "db/lib/qp/query/exec/qs_exec_int.h"
#include "db/lib/qp/query/qp_query_int.h"

namespace {

// Turns the entries of the user's roles into a test on rows. qp_perm_build walks the roles,
// company_conditions combines one role's entries for one company, and Builder converts their nodes
// into operands and expressions. qp_perm_apply stores the list in operand1 of the table's leaf or
// sets T_NO_ACCESS, and qp_perm_eval reads both. While building, 1 means no access and 2 means
// access, where a null list stands for no restriction; while evaluating, 0 lets the row through
// and 1 rejects it.
constexpr int kMaxEntries = 256;
enum : uint32_t { T_PERM_NEEDED = 0x10000 };

// The table name under which the roles keep its entries.
void role_name(const qs_table* t, char* out) {
  // Callers pass a buffer of 9 bytes: at most 8 characters of the name and the terminator.
  std::snprintf(out, 9, "%s", t->name);
  out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
}

qp_column* named_column(qs_table* t, const char* name) {
  // Names of conditions arrive in lower case.
  const dbs_dd* dd = table_dd(t);
  // The exact name is tried first; the scan below ignores case and so finds columns whose
  // dictionary name has capitals.
  if (dbs_dict_find_column(dd, name)) return qp_column_get(t, name, 0, nullptr);
  for (int i = 0; dd && i < dd->nbase; ++i)
    if (strcasecmp(dd->sorted_columns[i]->name, name) == 0) return qp_column_get(t, nullptr, 0, dd->sorted_columns[i]);
  return nullptr;
}

// Builds query nodes from the condition nodes of one table. A failure is remembered in `failed`,
// which is not reset, so a caller can build several lists and test the flag once at the end.
struct Builder {
  qs_table* table;
  bool failed = false;

  template <typename T>
  T* fresh() {
    auto* p = static_cast<T*>(qp_alloc(sizeof(T), true));
    if (!p) failed = true;
    return p;
  }
  // Wraps a constant as a bind variable: the returned operand points at a qp_bindvar, which points
  // at the value operand. `integer` is used only for QpLong and `value` only for the other kinds.
  _qp_operand* bind(int32_t kind, void* value, int32_t integer) {
    auto* v = fresh<_qp_operand>();
    auto* b = fresh<qp_bindvar>();
    auto* o = fresh<_qp_operand>();
    if (!v || !b || !o) return nullptr;
    v->kind = kind;
    if (kind == QpLong)
      v->value.lval = integer;
    else
      v->value.ptr = value;
    b->value = v;
    b->param_no = -1;
    o->kind = BindVar;
    o->value.ptr = b;
    return o;
  }
  _qp_operand* operand(int32_t kind, const DbsPermNode::Value& v) {
    switch (kind) {
      case 1: return bind(QpLong, nullptr, v.integer);
      case 2: {
        auto* r = fresh<qp_real>();
        if (!r) return nullptr;
        r->digits = 8;
        r->rnd = 1;
        r->value = v.real;
        return bind(QpDouble, r, 0);
      }
      case 4: {
        const size_t n = std::strlen(v.text) + 1;
        auto* text = static_cast<char*>(qp_alloc(static_cast<int32_t>(n)));
        if (!text) break;
        std::memcpy(text, v.text, n);
        return bind(QpString, text, 0);
      }
      case 8: {
        // A name the table does not have fails the build, so the condition is not silently
        // weakened.
        qp_column* c = named_column(table, v.text);
        auto* o = c ? fresh<_qp_operand>() : nullptr;
        if (!o) break;
        o->kind = QpColumn;
        o->value.ptr = c;
        return o;
      }
      case 16: {
        static const int32_t kOps[] = {QP_ADD, QP_SUB, QP_CONCAT, QP_MUL, QP_DIV, QP_MOD};
        const DbsPermNode* n = v.node;
        // Types 319 to 324 index kOps in order, so 321 gives QP_CONCAT; another type here fails
        // the build.
        if (!n || n->type < 319 || n->type > 324) break;
        auto* sub = fresh<qp_subexpr>();
        auto* o = fresh<_qp_operand>();
        if (!sub || !o) return nullptr;
        sub->op = static_cast<uint8_t>(kOps[n->type - 319]);
        sub->operand1 = operand(n->left_kind, n->left);
        sub->operand2 = operand(n->right_kind, n->right);
        if (!sub->operand1 || !sub->operand2) return nullptr;
        qs_bind_types(sub->operand1, sub->operand2);
        qs_bind_types(sub->operand2, sub->operand1);
        o->kind = QpSubexpr;
        o->value.ptr = sub;
        return o;
      }
      default: break;
    }
    failed = true;
    return nullptr;
  }
  // A condition node as a condition list; negated by De Morgan.
  _qp_expr_node* condition(const DbsPermNode* n, bool negate) {
    if (!n) return nullptr;
    if (n->type == 270 || n->type == 289) {
      _qp_expr_node* a = condition(n->left.node, negate);
      _qp_expr_node* b = condition(n->right.node, negate);
      if (!a || !b) {
        failed = true;
        return nullptr;
      }
      // Negation swaps the two connectives: 270 is AND and becomes OR, 289 is OR and becomes AND.
      // The children were already built with the same `negate`, so NOT (a = 1 AND b < 2) becomes a
      // <> 1 OR b >= 2.
      return (n->type == 270) != negate ? qp_tree_and(a, b) : qp_tree_or(a, b);
    }
    static const int32_t kPlain[] = {QP_EQ, QP_NE, QP_LE, QP_GE, QP_LT, QP_GT};
    // Must stay parallel to kPlain, each entry being the opposite comparison: type 315 is QP_LE
    // plainly and QP_GT negated.
    static const int32_t kNegated[] = {QP_NE, QP_EQ, QP_GT, QP_LT, QP_GE, QP_LE};
    int32_t oper = 0;
    if (n->type >= 313 && n->type <= 318)
      oper = (negate ? kNegated : kPlain)[n->type - 313];
    else
      QP_ILLEGAL();
    auto* node = fresh<_qp_expr_node>();
    auto* expr = fresh<qp_expr>();
    if (!node || !expr) return nullptr;
    node->flags = QP_NODE_LEAF;
    node->child = expr;
    expr->oper = oper;
    expr->operand1 = operand(n->left_kind, n->left);
    expr->operand2 = operand(n->right_kind, n->right);
    if (!expr->operand1 || !expr->operand2 || oper == 0) {
      failed = true;
      // The incomplete leaf is still returned, so that it joins the caller's list and is released
      // with it once `failed` is seen.
      return node;
    }
    qs_bind_types(expr->operand1, expr->operand2);
    qs_bind_types(expr->operand2, expr->operand1);
    return node;
  }
};

// Joins the parts of step 3 by kind: `and` entries (negated, deny) or `or`
// entries (allow), appending each condition after the ones before.
_qp_expr_node* join_entries(Builder& b, const DbsPermCondition* e, int n, bool deny) {
  _qp_expr_node* list = nullptr;
  for (int i = 0; i < n; ++i) {
    // Level 1 marks a deny entry. Denied conditions a = 1 and a = 2 become a <> 1 AND a <> 2,
    // while allowed ones become a = 1 OR a = 2.
    if ((e[i].level == 1) != deny) continue;
    if (e[i].unusable || !e[i].condition) {
      b.failed = true;
      continue;
    }
    _qp_expr_node* c = b.condition(e[i].condition, deny);
    list = deny ? qp_tree_and(list, c) : qp_tree_or(list, c);
  }
  return list;
}

// One role, table and company: 1 no access, 2 access (the list restricts
// it when there is one).
int company_conditions(qs_table* t, void* role, int company, _qp_expr_node** out) {
  *out = nullptr;
  char name[9];
  role_name(t, name);
  Builder b{t};
  DbsPermCondition e5[kMaxEntries], e6[kMaxEntries];
  const int n5 = dbs_perm_conditions(role, 5, name, company, e5, kMaxEntries);
  const int n6 = dbs_perm_conditions(role, 6, name, company, e6, kMaxEntries);
  _qp_expr_node* a5 = join_entries(b, e5, n5, false);
  _qp_expr_node* d5 = join_entries(b, e5, n5, true);
  _qp_expr_node* a6 = join_entries(b, e6, n6, false);
  _qp_expr_node* d6 = join_entries(b, e6, n6, true);
  // Tested before any part is combined, while the four lists are still separate and can be freed
  // one by one.
  if (b.failed) {
    // A condition that cannot be built grants nothing.
    for (_qp_expr_node* part : {a5, d5, a6, d6}) qp_tree_free(part);
    qp_error("Permission condition of %s%03d cannot be used", t->name, company);
    return 1;
  }
  const int access = dbs_perm_access_value(role, name, company);
  _qp_expr_node* list;
  if (access == 1) {
    // (A6 AND D5) OR A5; D6 is not used.
    qp_tree_free(d6);
    // Without A6 the product grants nothing, so D5 is dropped and A5 alone decides; if A5 is
    // missing too, the result is no access.
    if (!a6) {
      qp_tree_free(d5);
      list = a5;
    } else {
      list = qp_tree_or(qp_tree_and(a6, d5), a5);
    }
    *out = list;
    return list ? 2 : 1;
  }
  // ((A6 OR D6) AND D5) OR A5: without D6 the first factor is true.
  _qp_expr_node* first = d6 ? qp_tree_or(a6, d6) : (qp_tree_free(a6), nullptr);
  _qp_expr_node* product = qp_tree_and(first, d5);
  // Neither D6 nor D5 exists, so the product is true and A5 can add nothing: access without a
  // list.
  if (!product) {
    qp_tree_free(a5);
    return 2;
  }
  *out = qp_tree_or(product, a5);
  return 2;
}

// A lone node is made a one-member AND list.
_qp_expr_node* as_and_list(_qp_expr_node* list) {
  if (list && !list->next && !(list->flags & (QP_NODE_AND | QP_NODE_OR))) list->flags |= QP_NODE_AND;
  return list;
}

// State 3 is the one accepted as having a value. Columns without a bind are passed over, so a
// table with none bound gives true.
bool columns_have_values(const qs_table* t) {
  for (const qp_column* c = t->used_cols; c; c = c->next)
    if (c->bind && c->bind->state != 3) return false;
  return true;
}

}  // namespace

// The result is inverted: 0 means the check is needed, 1 that it is not. A table with a reference
// other than QP_REF_SKIP is checked even without T_PERM_NEEDED.
int qp_perm_check_needed(const qs_table* t) {
  if (t->ref && t->ref->oper != QP_REF_SKIP) return 0;
  return (t->tflags & T_PERM_NEEDED) ? 0 : 1;
}

// Roles add to each other, so their lists are joined by OR; within one role the physical and the
// logical company must both allow the row, so those two are joined by AND. The caller owns the
// list in `out`.
int qp_perm_build(qs_table* t, int pcompnr, int lcompnr, _qp_expr_node** out) {
  *out = nullptr;
  _qp_expr_node* total = nullptr;
  int result = 1;
  for (void* role = dbs_perm_role(true); role; role = dbs_perm_role(false)) {
    _qp_expr_node* list = nullptr;
    int r = company_conditions(t, role, pcompnr, &list);
    if (r != 1 && pcompnr != lcompnr) {
      _qp_expr_node* logical = nullptr;
      const int r2 = company_conditions(t, role, lcompnr, &logical);
      // Access to the physical company alone is not enough: the role then contributes nothing.
      if (r2 == 1) {
        qp_tree_free(list);
        list = nullptr;
        r = 1;
      } else {
        list = qp_tree_and(list, logical);
      }
    }
    if (r == 1) continue;
    // One unrestricted role outweighs the others, so the lists gathered so far are freed and the
    // remaining roles need not be read.
    if (!list) {
      // Unrestricted by this role: unrestricted.
      qp_tree_free(total);
      total = nullptr;
      result = 2;
      break;
    }
    total = qp_tree_or(total, list);
    result = 2;
  }
  *out = as_and_list(total);
  return result;
}

int qp_perm_apply(qs_table* t) {
  if (dbs_perm_superuser() || qp_perm_check_needed(t) != 0 || !t->perm || !t->perm->operand1) return 0;
  _qp_operand* check = t->perm->operand1;
  qp_tree_free(static_cast<_qp_expr_node*>(check->value.ptr));
  // Cleared together with the flag below, so that a return without access leaves neither a freed
  // list nor an old T_NO_ACCESS behind.
  check->value.ptr = nullptr;
  t->tflags &= ~static_cast<uint32_t>(T_NO_ACCESS);
  _qp_expr_node* list = nullptr;
  if (qp_perm_build(t, t->dd.pcompnr, t->dd.lcompnr, &list) == 1) {
    t->tflags |= T_NO_ACCESS;
    return 0;
  }
  qp_tree_link_eval(list, nullptr);
  check->value.ptr = list;
  return 0;
}

int qp_perm_refresh(qs_table* t) {
  if (!t->perm || !t->perm->operand2 || t->perm->operand2->kind != QpPermData) return 0;
  auto* data = static_cast<qp_perm_data*>(t->perm->operand2->value.ptr);
  if (!data || (data->pcompnr == t->dd.pcompnr && data->lcompnr == t->dd.lcompnr)) return 0;
  // The new pair is recorded first, so the next call with the same companies returns early; the
  // rebuild itself reads the companies from t->dd.
  data->pcompnr = t->dd.pcompnr;
  data->lcompnr = t->dd.lcompnr;
  qp_perm_apply(t);
  if (qp_traced(XQ_BIND)) {
    qp_trace(0, "Added Permission Expression (pcompnr: %d, lcompnr: %d):\n", data->pcompnr, data->lcompnr);
    // A null list is traced alike for an unrestricted table and for one without access;
    // T_NO_ACCESS tells them apart.
    if (t->perm->operand1 && t->perm->operand1->value.ptr)
      qp_dump_tree(static_cast<_qp_expr_node*>(t->perm->operand1->value.ptr), nullptr, 1, 0);
    else
      qp_trace(1, "No Expression\n");
  }
  return 0;
}

int qp_perm_eval(qp_expr* expr) {
  if (!expr->operand2 || expr->operand2->kind != QpPermData) return 0;
  qs_table* t = static_cast<qp_perm_data*>(expr->operand2->value.ptr)->table;
  if (!t) return 0;
  bool masked = false;
  if (t->ref) {
    const qs_table* referred = qs_operand_table(t->ref->operand2);
    // Masking sets column states other than 3, so a masked referred table makes this one masked
    // too, without testing its own list, and the effect passes down a chain of references.
    if (referred && !columns_have_values(referred)) masked = true;
  }
  if (!masked && !(t->tflags & T_NO_ACCESS)) {
    auto* list = expr->operand1 ? static_cast<_qp_expr_node*>(expr->operand1->value.ptr) : nullptr;
    // Without a list there is no restriction, and with a column not yet holding a value the
    // conditions cannot be judged, so the row passes.
    if (!list || !columns_have_values(t)) return 0;
    const int r = qp_eval_list(list);
    // Results other than 1 are handed on as they are; 1 goes on to the reference handling below.
    if (r != 1) return r;
  }
  if (!t->ref) return 1;
  // A nonzero override takes precedence over the operator of the reference itself.
  const int32_t op = t->ref_override ? t->ref_override : t->ref->oper;
  int32_t state;
  switch (op) {
    case QP_REF_SKIP: return 1;
    case QP_REF_CLEAR: state = 4; break;
    case QP_REF_SETUNREF: state = 5; break;
    // State 5 when qp_key_columns_filled returns 0, otherwise 4, the state QP_REF_CLEAR gives.
    case QP_REF_CLRUNREF: state = qp_key_columns_filled(t, t->ref->operand2) == 0 ? 5 : 4; break;
    default: qp_exception(__FILE__, __LINE__, "Unknown reference operator %d", op); return 1;
  }
  // The row is kept, but its bound columns no longer have state 3, which is what marks them as
  // masked for tables that refer to this one.
  for (qp_column* c = t->used_cols; c; c = c->next)
    if (c->bind) c->bind->state = state;
  return 0;
}

// Appends to `columns` without emptying it and skips columns already there, which also absorbs the
// repeats when both companies are the same.
void qp_perm_columns(qs_table* t, std::vector<qp_column*>* columns) {
  if (dbs_perm_superuser() || qp_perm_check_needed(t) != 0) return;
  char name[9];
  role_name(t, name);
  // Every column named in a condition of the table, in any company.
  std::vector<const DbsPermNode*> pending;
  DbsPermCondition e[kMaxEntries];
  for (void* role = dbs_perm_role(true); role; role = dbs_perm_role(false))
    for (int level : {5, 6})
      for (int company : {t->dd.pcompnr, t->dd.lcompnr}) {
        const int n = dbs_perm_conditions(role, level, name, company, e, kMaxEntries);
        for (int i = 0; i < n; ++i)
          if (e[i].condition) pending.push_back(e[i].condition);
      }
  auto add = [&](int32_t kind, const DbsPermNode::Value& v) {
    if (kind == 16 && v.node) pending.push_back(v.node);
    if (kind != 8) return;
    // A name that is not found is passed over here, whereas Builder fails on it.
    if (qp_column* c = named_column(t, v.text))
      if (std::find(columns->begin(), columns->end(), c) == columns->end()) columns->push_back(c);
  };
  // Walks the condition trees with an explicit stack: `add` pushes child nodes of kind 16 and
  // collects columns of kind 8, until no node is left.
  while (!pending.empty()) {
    const DbsPermNode* n = pending.back();
    pending.pop_back();
    add(n->left_kind, n->left);
    add(n->right_kind, n->right);
  }
}
