// Key comparisons over several columns: (a1, .., an) op (b1, .., bn) has no
// portable SQL form, so it is written in one of four equivalent plans
// (nested, filter, key start, or one statement per iteration step), chosen
// by the settings, the chosen index's option and the statement's order.
// Also BETWEEN and INRANGE over combined keys, the iteration check of a
// select and the index choice the DBMS layer makes for a select.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_drv.h"
#include "db/lib/qdb/drv/qdb_gen_int.h"
#include "db/lib/qdb/qdb_hooks.h"

namespace {

// Filled by read_settings() on first use and shared by the generators below; g_read tells whether
// it is current.
QdbSettings g_settings;
bool g_read = false;

// Returns 0 for an unknown or disallowed word, so the caller keeps its default. KEYSTART is
// refused for BETWEEN, and ITERATIVE is refused as a fallback because choose_plan() returns the
// fallback exactly when iteration does not apply.
int word_plan(const std::string& word, bool fallback, bool between) {
  if (word == "NESTED") return QDB_PLAN_NESTED;
  if (word == "FILTER") return QDB_PLAN_FILTER;
  if (word == "KEYSTART" && !between) return QDB_PLAN_KEYSTART;
  if (word == "ITERATIVE" && !fallback) return QDB_PLAN_ITERATIVE;
  return 0;
}

// Null gives an empty string, and text past 255 characters is cut. The cast to unsigned char is
// needed because toupper is undefined for negative char values.
std::string upper(const char* text) {
  std::string s(text ? text : "");
  if (s.size() > 255) s.resize(255);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Loads the plans from the text "plan/fallback", where the dialect's own text wins over the
// server's. For example, "iterative/nested" iterates where possible and writes the nested form
// elsewhere; without a slash the whole text is the plan and the fallback stays at filter.
void read_settings() {
  g_settings = {QDB_PLAN_FILTER, QDB_PLAN_FILTER, QDB_PLAN_FILTER, 1};
  const char* concat = qdb_dialect().concat_expr;
  if (!concat && dbs_server) concat = dbs_server->concat_expr;
  const std::string text = upper(concat);
  const size_t slash = text.find('/');
  if (int p = word_plan(text.substr(0, slash), false, false)) g_settings.plan = p;
  if (slash != std::string::npos)
    if (int p = word_plan(text.substr(slash + 1), true, false)) g_settings.fallback = p;
  if (int p = word_plan(upper(std::getenv("BETWEEN_EXPR")), false, true)) g_settings.between = p;
  const char* ignore = std::getenv("HINT_IGNORE_OR");
  // Unset or empty means 1. Text that does not start with a number becomes 0 through atoi, which
  // turns the OR check in collect_conditions() off.
  g_settings.ignore_or = ignore && *ignore ? std::atoi(ignore) : 1;
  g_read = true;
  drvhook::debug("\nConcat expr = [%d][%d][%d] ", g_settings.plan, g_settings.fallback, g_settings.between);
}

const char* plan_name(int plan) {
  switch (plan) {
    case QDB_PLAN_NESTED: return "nested";
    case QDB_PLAN_ITERATIVE: return "iterative";
    case QDB_PLAN_KEYSTART: return "keystart";
    case QDB_PLAN_FILTER: return "filter";
    default: return "???";
  }
}

// The strict and weak forms keep the direction of the operator: >= becomes > or stays >=, and <
// stays < or becomes <=. Operators other than > and >= are taken as downward, so callers must pass
// an ordering operator.
int strict_of(int32_t op) { return op == QP_GT || op == QP_GE ? QP_GT : QP_LT; }
int weak_of(int32_t op) { return op == QP_GT || op == QP_GE ? QP_GE : QP_LE; }
// The logical negation, so > gives <=. QP_LE lands in the default branch.
int complement_of(int32_t op) {
  switch (op) {
    case QP_GT: return QP_LE;
    case QP_GE: return QP_LT;
    case QP_LT: return QP_GE;
    default: return QP_GT;
  }
}

// The dictionary column behind an operand, or null if there is none. A QpIndexCol counts when it
// splits into exactly one part; the test against o itself rejects an operand that is returned as
// its own part.
const dbs_column* column_of(_qp_operand* o) {
  if (!o) return nullptr;
  if (o->kind == QpIndexCol) {
    _qp_operand* first = nullptr;
    if (qdb_parts(o, &first, 1) != 1 || first == o) return nullptr;
    o = first;
  }
  if (o->kind != QpColumn || !o->value.ptr) return nullptr;
  return static_cast<qp_column*>(o->value.ptr)->column;
}

int key_columns(const dbs_index* index, dbs_column** keys) {
  return dbs_dict_key_columns(keys, index->parts, index->nparts);
}

// The left parts' columns are the index's leading key parts in order.
bool key_prefix_match(const dbs_index* index, _qp_operand* const* parts, int n) {
  if (!index) return false;
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
  const int nkeys = key_columns(index, keys);
  // A key may be shorter than the index but not longer. With an index on (a, b, c), the key (a, b)
  // matches, while (b, a) and (a, c) do not, since columns are compared position by position.
  if (n > nkeys) return false;
  for (int i = 0; i < n; ++i)
    if (column_of(parts[i]) != keys[i]) return false;
  return true;
}

bool is_column(const _qp_operand* o) { return o && (o->kind == QpColumn || o->kind == QpIndexCol); }

// 1 a counting candidate, 0 not one, -1 the key does not match (no iteration).
int iter_candidate(QdbSqlGen* gen, qp_expr* e) {
  _qp_operand* pa[QDB_MAX_PARTS];
  _qp_operand* pb[QDB_MAX_PARTS];
  int result = 0;
  const int na = qdb_parts(e->operand1, pa, QDB_MAX_PARTS);
  // The range test relies on the codes of the four ordering operators lying together from QP_GT to
  // QP_LE.
  if (e->oper >= QP_GT && e->oper <= QP_LE) {
    const int nb = qdb_parts(e->operand2, pb, QDB_MAX_PARTS);
    // Iteration concerns a combined key compared with values whose first part is a bind variable;
    // other shapes stay 0 and do not disturb the scan.
    if (na >= 2 && nb >= 2 && is_column(pa[0]) && pb[0]->kind == BindVar) {
      if (!key_prefix_match(gen->index, pa, na)) {
        result = -1;
      } else {
        // The steps must deliver rows in statement order, so > and >= need direction 1 and < and
        // <= need direction 2. A condition against the order yields 0: it is not iterated, but it
        // does not veto another candidate either.
        const bool up = e->oper == QP_GT || e->oper == QP_GE;
        result = (up && gen->direction == 1) || (!up && gen->direction == 2) ? 1 : 0;
      }
    }
  } else if (e->oper == QP_BETWEEN || e->oper == QP_NOT_BETWEEN) {
    // Direction is not tested here, because a range has a bound for both directions. choose_plan()
    // later iterates the bound that fits the order.
    if (na >= 2 && is_column(pa[0])) result = key_prefix_match(gen->index, pa, na) ? 1 : -1;
  }
  drvhook::debug("\nCheck iter expr %p op %d: %d ", static_cast<void*>(e), e->oper, result);
  return result;
}

// false: no iteration (a second candidate, a key mismatch, an OR).
bool iter_scan(QdbSqlGen* gen, _qp_expr_node* list, qp_expr** found) {
  for (_qp_expr_node* n = list; n; n = n->next) {
    // The OR flag matters when another node follows; on the last node of a list there is nothing
    // left to be alternative to.
    if ((n->flags & QP_NODE_OR) && n->next) return false;
    if (n->flags & QP_NODE_LEAF) {
      auto* e = static_cast<qp_expr*>(n->child);
      const int c = iter_candidate(gen, e);
      if (c < 0) return false;
      if (c == 1) {
        if (*found) return false;
        *found = e;
      }
    } else if (!(n->flags & QP_NODE_AND)) {
      if (!iter_scan(gen, static_cast<_qp_expr_node*>(n->child), found)) return false;
    }
  }
  return true;
}

// Settles the plan for one comparison of two or more columns. Index option 4 asks for iteration;
// without it, options 6, 5 and 11 override the settings in that order. A request for iteration
// that cannot be met ends in the fallback plan.
int choose_plan(QdbSqlGen* gen, qp_expr* cond, bool order_matches, bool from_between) {
  const QdbSettings& s = qdb_settings();
  int base = s.plan;
  if (from_between) {
    base = s.between;
    drvhook::debug("\nBetween expr : plan %d", base);
  }
  const int32_t option = gen->index ? gen->index->idxopt : 0;
  if (gen->index && !dbms_idxopt(4, option)) {
    if (dbms_idxopt(6, option)) return QDB_PLAN_NESTED;
    if (dbms_idxopt(5, option)) return QDB_PLAN_FILTER;
    if (dbms_idxopt(11, option)) return QDB_PLAN_KEYSTART;
    if (base != QDB_PLAN_ITERATIVE) return base;
  } else if (!gen->index && base != QDB_PLAN_ITERATIVE) {
    return base;
  }
  // Iteration needs an active step, the matching order and the very condition picked by
  // qdb_iter_check(), compared by address. All other comparisons in the same statement take the
  // fallback, so one condition alone drives the steps.
  if (gen->step != 0 && order_matches && cond == gen->iter_expr) return QDB_PLAN_ITERATIVE;
  drvhook::debug("\nDefault plan taken %d ([%d] [%d] [%d] [%p] [%p])", s.fallback, base, gen->step, order_matches ? 1 : 0,
                 static_cast<const void*>(cond), static_cast<const void*>(gen->iter_expr));
  return s.fallback;
}

int cmp(QdbSqlGen* gen, _qp_operand* a, _qp_operand* b, int32_t op) { return qdb_gen_compare(gen, a, b, op); }

// Recurses over the columns, using the strict operator until the last, which takes op itself. (a,
// b, c) >= (1, 2, 3) becomes a > 1 OR a = 1 AND (b > 2 OR b = 2 AND (c >= 3)). It relies on AND
// binding tighter than OR and on the caller's outer parentheses.
int nested(QdbSqlGen* gen, _qp_operand** a, _qp_operand** b, int n, int32_t op) {
  if (n == 1) return cmp(gen, a[0], b[0], op) ? qdb_fail("\nError in last nested expr (operator %d).", op) : 0;
  if (cmp(gen, a[0], b[0], strict_of(op)) || !qdb_put(gen, " OR ") || cmp(gen, a[0], b[0], QP_EQ) ||
      !qdb_put(gen, " AND (") || nested(gen, a + 1, b + 1, n - 1, op) || !qdb_put(gen, ")"))
    return qdb_fail("\nError in nested expr operator%s '%s'.", "", qp_oper_desc(op));
  return 0;
}

// Bounds the first column weakly, then cuts out the unwanted rows that share its value. (a, b) >
// (1, 2) becomes a >= 1 AND NOT(a = 1 AND (b <= 2)). The inner part is the nested form with the
// complementary operator, so (1, 2) is cut and (1, 3) stays.
int filter(QdbSqlGen* gen, _qp_operand** a, _qp_operand** b, int n, int32_t op) {
  if (n == 1) return cmp(gen, a[0], b[0], op) ? qdb_fail("\nError in single filter expr (operator %d).", op) : 0;
  if (cmp(gen, a[0], b[0], weak_of(op)) || !qdb_put(gen, " AND NOT(") || cmp(gen, a[0], b[0], QP_EQ) ||
      !qdb_put(gen, " AND (") || nested(gen, a + 1, b + 1, n - 1, complement_of(op)) || !qdb_put(gen, "))"))
    return qdb_fail("\nError in filter expr (operator %d).", op);
  return 0;
}

// Starts with a weak bound on the first column and refines it column by column. (a, b, c) >= (1,
// 2, 3) becomes a >= 1 AND (a > 1 OR (b >= 2 AND (b > 2 OR (c >= 3)))).
int keystart(QdbSqlGen* gen, _qp_operand** a, _qp_operand** b, int n, int32_t op) {
  const bool strict = op == QP_GT || op == QP_LT;
  if (n == 1) return cmp(gen, a[0], b[0], op);
  if (cmp(gen, a[0], b[0], strict ? weak_of(op) : op))
    return qdb_fail("\nError in initial keystart expr (operator %d).", op);
  for (int i = 0; i + 1 < n; ++i)
    if (!qdb_put(gen, " AND (") || cmp(gen, a[i], b[i], strict_of(op)) || !qdb_put(gen, " OR (") ||
        cmp(gen, a[i + 1], b[i + 1], weak_of(op)))
      return qdb_fail("\nError in keystart expr operator%s '%s'.", "", qp_oper_desc(op));
  // Each pass above opened two parentheses and closed none, so n = 3 needs four here.
  for (int i = 0; i < 2 * (n - 1); ++i)
    if (!qdb_put(gen, ")")) return -1;
  // The chain uses weak operators down to the last column and therefore admits the row equal to
  // the key. For > and < that row is removed by asking that at least one column differ.
  if (strict) {
    if (!qdb_put(gen, " AND ( ( ")) return -1;
    for (int i = 0; i < n; ++i)
      if ((i && !qdb_put(gen, " OR ")) || cmp(gen, a[i], b[i], QP_NE))
        return qdb_fail("\nError in keystart expr operator%s '%s'.", "s", qp_oper_desc(op));
    if (!qdb_put(gen, " ) )")) return -1;
  }
  return 0;
}

// Writes one statement's share of the comparison. For (a, b, c) >= (1, 2, 3), step 1 gives a = 1
// AND b = 2 AND c >= 3, step 2 gives a = 1 AND b > 2, and step 3 gives a > 1. The steps do not
// overlap, and run in turn they follow the key order.
int iterative(QdbSqlGen* gen, _qp_operand** a, _qp_operand** b, int n, int32_t op) {
  // Reports how many steps the comparison takes; qdb_init_complex_select() set it to 0.
  gen->steps = n;
  const int t = gen->step;
  if (t < 1 || t > n) return qdb_fail("\nError in iterative expr (op %d), expr #%d.", op, t);
  for (int j = 0; j < n - t; ++j)
    if (cmp(gen, a[j], b[j], QP_EQ) || !qdb_put(gen, " AND "))
      return qdb_fail("\nError in iterative expr (op %d), expr #%d.", op, j);
  // Step 1 alone may include equality in the last column. A weak operator in later steps would
  // repeat rows already covered by earlier ones.
  if (cmp(gen, a[n - t], b[n - t], t == 1 ? op : strict_of(op)))
    return qdb_fail("\nError in iterative expr (op %d), expr #%d.", op, n - t);
  return 0;
}

// The equality prefix of a range: leading lower and upper parts that are
// the same bind variable. Returns the pairs written, -1 on error.
int between_eq(QdbSqlGen* gen, _qp_operand** a, int na, _qp_operand** lo, int nl, _qp_operand** hi, int nh) {
  int k = 0;
  // Two parts count as the same when the operand or its bind variable is the same object; equal
  // values in different variables do not. The loop stops at the first difference, since in a
  // combined key a later column is fixed only while all columns before it are.
  while (k < na && k < nl && k < nh && lo[k]->kind == BindVar && hi[k]->kind == BindVar &&
         (lo[k] == hi[k] || lo[k]->value.ptr == hi[k]->value.ptr)) {
    if ((k && !qdb_put(gen, " AND ")) || cmp(gen, a[k], lo[k], QP_EQ) != 0)
      return qdb_fail("\nError in between -> eq expr (operator %d).", QP_EQ);
    ++k;
  }
  return k;
}

// The equality prefix of a range over its value's parts (`na` of them).
int range_prefix(QdbSqlGen* gen, qp_expr* e, _qp_operand* lo, _qp_operand* hi, int* na) {
  _qp_operand* pa[QDB_MAX_PARTS];
  _qp_operand* pl[QDB_MAX_PARTS];
  _qp_operand* ph[QDB_MAX_PARTS];
  *na = qdb_parts(e->operand1, pa, QDB_MAX_PARTS);
  return between_eq(gen, pa, *na, pl, qdb_parts(lo, pl, QDB_MAX_PARTS), ph, qdb_parts(hi, ph, QDB_MAX_PARTS));
}

// Unpacks the QP_RNG subexpression that holds both bounds. On false the outputs may be untouched
// or partly null, so they must not be used.
bool range_operands(qp_expr* e, _qp_operand** lo, _qp_operand** hi) {
  _qp_operand* r = e->operand2;
  if (!r || r->kind != QpSubexpr) return false;
  auto* s = static_cast<qp_subexpr*>(r->value.ptr);
  if (!s || s->op != QP_RNG) return false;
  *lo = s->operand1;
  *hi = s->operand2;
  return *lo && *hi;
}

}  // namespace

// Reads the settings on the first call and after a reset. The reference points to the shared
// object, so a later re-read changes what it shows.
const QdbSettings& qdb_settings() {
  if (!g_read) read_settings();
  return g_settings;
}
// Clears just the flag; the old values stay in place until the next qdb_settings() call.
void qdb_settings_reset() { g_read = false; }

// Loads the settings and logs; no generator state is set up. Any name other than "DELETE" is
// logged as an update.
void qdb_init_complex_dml(const char* what) {
  qdb_settings();
  drvhook::debug("\nInit complex %s done.", std::strcmp(what, "DELETE") == 0 ? "delete" : "update");
}

void qdb_iter_check(qp_db_plan* plan) {
  // A zeroed generator serves as carrier, because the scan reads nothing from it but the index and
  // the direction.
  QdbSqlGen probe{};
  probe.index = static_cast<const dbs_index*>(plan->index);
  probe.direction = static_cast<int32_t>(plan->direction);
  qp_expr* found = nullptr;
  const bool ok = iter_scan(&probe, plan->conditions, &found);
  // Set whatever the outcome, so that qdb_init_complex_select() does not scan the same plan again.
  plan->flags |= QP_PLAN_EXAMINED;
  if (ok && found) {
    plan->flags |= QP_PLAN_ITERATIVE;
    plan->iter_expr = found;
    drvhook::debug("\nIteration applied.");
  } else {
    drvhook::debug("\nNo iteration applied.");
  }
}

// Prepares the iteration state that choose_plan() and iterative() read; a step of 0 means no
// iteration. It has to run before the WHERE text is generated.
void qdb_init_complex_select(QdbSqlGen* gen, qp_db_plan* plan) {
  const QdbSettings& s = qdb_settings();
  drvhook::debug("\nInit complex select.");
  gen->iter_expr = nullptr;
  gen->step = 0;
  // BETWEEN_EXPR is not consulted here. If it alone says ITERATIVE, the step stays 0 and ranges
  // get the fallback plan.
  if (s.plan == QDB_PLAN_ITERATIVE || (gen->index && dbms_idxopt(4, gen->index->idxopt))) {
    if (!(plan->flags & QP_PLAN_EXAMINED)) qdb_iter_check(plan);
    if (plan->flags & QP_PLAN_ITERATIVE) {
      gen->iter_expr = plan->iter_expr;
      // A copied plan brings its own step number, while the first statement starts at step 1.
      gen->step = (plan->flags & QP_PLAN_COPY) ? static_cast<int32_t>(plan->iter_step) : 1;
    }
  }
  gen->steps = 0;
  drvhook::debug("\nInit complex select done.");
}

// Writes the comparison after the first `skip` columns, which the caller has already written as
// equalities. Returns 0 when text was written, 1 when no column is left and nothing was written,
// and -1 on error, so callers must test for < 0.
int qdb_gen_order_compare(QdbSqlGen* gen, qp_expr* cond, _qp_operand* a, _qp_operand* b, int32_t op, int skip,
                          bool from_between) {
  if (op < QP_GT || op > QP_LE) return qdb_internal("ordering operator");
  _qp_operand* pa[QDB_MAX_PARTS];
  _qp_operand* pb[QDB_MAX_PARTS];
  const int na = qdb_parts(a, pa, QDB_MAX_PARTS);
  const int nb = qdb_parts(b, pb, QDB_MAX_PARTS);
  // The shorter side decides, and surplus parts of the longer one are left out. With 3 and 2 parts
  // and skip 1, one column remains.
  const int n = (na < nb ? na : nb) - skip;
  if (n <= 0) {
    drvhook::debug("\nAll (%d) columns in BETWEEN optimized.", skip);
    return 1;
  }
  // The equality prefix already stands in the text, so the joining AND is written here and not by
  // the caller.
  if (skip && !qdb_put(gen, " AND ")) return -1;
  const bool up = op == QP_GT || op == QP_GE;
  // For a BETWEEN in direction 1 this holds for the lower bound and not for the upper one; in
  // direction 2 it is the other way round. At most one of its two bounds is therefore iterated.
  const bool order_matches = (up && gen->direction == 1) || (!up && gen->direction == 2);
  const int plan = n == 1 ? QDB_PLAN_NESTED : choose_plan(gen, cond, order_matches, from_between);
  drvhook::debug("\nFinal plan: %s, equal_optim: %d ", plan_name(plan), skip);
  // With one column all plans would say the same, so neither parentheses nor steps are needed and
  // gen->steps is left alone.
  if (n == 1) return cmp(gen, pa[skip], pb[skip], op) == 0 ? 0 : -1;  // one column: plainly
  // The parentheses keep the ORs of the nested plan from mixing with the conditions around it.
  if (!qdb_put(gen, "(")) return -1;
  int r;
  switch (plan) {
    case QDB_PLAN_NESTED: r = nested(gen, pa + skip, pb + skip, n, op); break;
    case QDB_PLAN_FILTER: r = filter(gen, pa + skip, pb + skip, n, op); break;
    case QDB_PLAN_KEYSTART: r = keystart(gen, pa + skip, pb + skip, n, op); break;
    case QDB_PLAN_ITERATIVE: r = iterative(gen, pa + skip, pb + skip, n, op); break;
    default: return qdb_internal("comparison plan");
  }
  if (r != 0) return -1;
  return qdb_put(gen, ")") ? 0 : -1;
}

// Splits the range into two ordered key comparisons. With a shared first bind variable, (a, b)
// BETWEEN (:x, :p) AND (:x, :q) becomes a = :x AND b >= :p AND b <= :q.
int qdb_gen_between(QdbSqlGen* gen, qp_expr* e) {
  _qp_operand *lo = nullptr, *hi = nullptr;
  if (!range_operands(e, &lo, &hi)) return qdb_internal("range without bounds");
  // The negated form is below the lower bound or above the upper one. No equality prefix is taken
  // out, hence skip 0.
  if (e->oper == QP_NOT_BETWEEN) {
    if (!qdb_put(gen, "(")) return -1;
    if (qdb_gen_order_compare(gen, e, e->operand1, lo, QP_LT, 0, true) < 0)
      return qdb_fail("\nError in %s in %s operand.", qp_oper_desc(e->oper), "lower boundary");
    if (!qdb_put(gen, " OR ")) return -1;
    if (qdb_gen_order_compare(gen, e, e->operand1, hi, QP_GT, 0, true) < 0)
      return qdb_fail("\nError in %s in %s operand.", qp_oper_desc(e->oper), "upper boundary");
    return qdb_put(gen, ")") ? 0 : -1;
  }
  int na = 0;
  const int k = range_prefix(gen, e, lo, hi, &na);
  if (k < 0) return -1;
  const int r = qdb_gen_order_compare(gen, e, e->operand1, lo, QP_GE, k, true);
  if (r < 0) return qdb_fail("\nError in %s in %s operand.", qp_oper_desc(e->oper), "lower boundary");
  // With a prefix, qdb_gen_order_compare() writes its own leading AND, and a second one here would
  // break the SQL. Without a prefix the two bounds have to be joined here.
  if (k == 0 && !qdb_put(gen, " AND ")) return -1;
  if (qdb_gen_order_compare(gen, e, e->operand1, hi, QP_LE, k, true) < 0)
    return qdb_fail("\nError in %s in %s operand.", qp_oper_desc(e->oper), "upper boundary");
  return 0;
}

// Tests the columns one by one against their own bounds, not as a combined key. For bounds (1, 5)
// and (3, 9), the row (2, 1) lies BETWEEN them but is not INRANGE, because 1 < 5.
int qdb_gen_inrange(QdbSqlGen* gen, qp_expr* e) {
  _qp_operand *lo = nullptr, *hi = nullptr;
  if (!range_operands(e, &lo, &hi)) return qdb_internal("range without bounds");
  // One column outside its bounds is enough to be out of range, so the pairs are joined with OR.
  if (e->oper == QP_NOT_INRANGE) {
    if (!qdb_put(gen, "(") || qdb_gen_pairs(gen, e->operand1, lo, QP_LT, " OR ", 0) < 0 || !qdb_put(gen, " OR ") ||
        qdb_gen_pairs(gen, e->operand1, hi, QP_GT, " OR ", 0) < 0 || !qdb_put(gen, ")"))
      return qdb_fail("\nError in %s in %s operand.", qp_oper_desc(e->oper), "lower boundary");
    return 0;
  }
  int na = 0;
  const int k = range_prefix(gen, e, lo, hi, &na);
  if (k < 0) return -1;
  // All columns became equalities, so there is nothing left to bound and no AND may follow.
  if (k >= na) return 0;
  if (!qdb_put(gen, k ? " AND " : "")) return -1;
  if (qdb_gen_pairs(gen, e->operand1, lo, QP_GE, " AND ", k) < 0)
    return qdb_fail("\nError in %s in %s operand.", qp_oper_desc(e->oper), "lower boundary");
  if (!qdb_put(gen, " AND ")) return -1;
  if (qdb_gen_pairs(gen, e->operand1, hi, QP_LE, " AND ", k) < 0)
    return qdb_fail("\nError in %s in %s operand.", qp_oper_desc(e->oper), "upper boundary");
  return 0;
}

// ---------------------------------------------------------------------------
// Index choice.

namespace {

// A set of columns used for membership tests, so duplicates do no harm. Columns beyond
// QDB_MAX_COLLECT are silently dropped, which can lower an index's score but causes no error.
struct Collection {
  const dbs_column* cols[QDB_MAX_COLLECT];
  int n = 0;
  void add(const dbs_column* c) {
    if (c && n < QDB_MAX_COLLECT) cols[n++] = c;
  }
  void add_list(_qp_operand* o) {
    _qp_operand* parts[QDB_MAX_PARTS];
    const int k = qdb_parts(o, parts, QDB_MAX_PARTS);
    // Parts that are not columns come back as null and are ignored by add(), so callers can pass
    // either side of a comparison.
    for (int i = 0; i < k; ++i) add(column_of(parts[i]));
  }
  bool has(const dbs_column* c) const {
    for (int i = 0; i < n; ++i)
      if (cols[i] == c) return true;
    return false;
  }
};

// Scores an index by how many of its leading key columns were collected. With a and c collected,
// an index on (a, b, c) scores 1 and one on (c, a) scores 2. On a tie the earlier index stays, and
// a score of 0 gives null.
const dbs_index* best_index(const Collection& c, const dbs_dd* dd) {
  const dbs_index* best = nullptr;
  int best_count = 0;
  for (int r = 0; dd && r < dd->nindexes; ++r) {
    const dbs_index* x = dd->indexes + r;
    dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
    const int nkeys = key_columns(x, keys);
    int count = 0;
    while (count < nkeys && c.has(keys[count])) ++count;
    if (count > best_count) {
      best_count = count;
      best = x;
    }
  }
  return best;
}

void collect_conditions(_qp_expr_node* list, Collection* c) {
  if (!list) return;
  // The flag of the first node decides for the whole list, including the lists nested below it.
  if (qdb_settings().ignore_or && (list->flags & QP_NODE_OR)) return;
  for (_qp_expr_node* n = list; n; n = n->next) {
    if (!(n->flags & QP_NODE_LEAF)) {
      collect_conditions(static_cast<_qp_expr_node*>(n->child), c);
      continue;
    }
    auto* e = static_cast<qp_expr*>(n->child);
    const int32_t op = e->oper;
    // The range tests depend on the numeric order of the operator codes, so renumbering them
    // changes which conditions count.
    if (op == QP_EQ || (op >= QP_GT && op <= QP_HLE) || (op >= QP_REF_SKIP && op <= QP_REF_CLRUNREF)) {
      c->add_list(e->operand1);
      c->add_list(e->operand2);
    } else if (op == QP_BETWEEN || op == QP_INRANGE) {
      c->add_list(e->operand1);
      _qp_operand *lo = nullptr, *hi = nullptr;
      if (range_operands(e, &lo, &hi)) {
        c->add_list(lo);
        c->add_list(hi);
      }
    }
  }
}

}  // namespace

const dbs_index* qdb_tree_collect(_qp_expr_node* where, const dbs_dd* dd) {
  // Holds over a thousand column pointers, so it is kept on the heap for the length of the call.
  auto* c = new Collection;
  collect_conditions(where, c);
  const dbs_index* x = best_index(*c, dd);
  delete c;
  return x;
}

const dbs_index* qdb_tree_collect_list(const dbs_dd* dd, const QdbBindList* keys) {
  auto* c = new Collection;
  const auto* e = keys ? static_cast<const dbs_in_bind*>(keys->entries) : nullptr;
  // A missing list or missing entries leave the collection empty, and the result is then null.
  for (int i = 0; e && i < keys->count; ++i) c->add(e[i].column);
  const dbs_index* x = best_index(*c, dd);
  delete c;
  return x;
}

// Finds an index that can deliver the requested order. It gives up with null when the order mixes
// directions or tables or uses a function or a non-column; *direction is written on success only.
const dbs_index* qdb_tree_collect_keys(const qp_db_plan* plan, int32_t* direction) {
  if (!plan->order_count || plan->order_count > QDB_MAX_ORDER_COLLECT) return nullptr;
  dbs_column* list[QDB_MAX_ORDER_COLLECT + 1];
  const qs_table* table = nullptr;
  const int desc = plan->order_map[0].desc;
  for (int i = 0; i < plan->order_count; ++i) {
    const int pos = plan->order_map[i].position;
    if (pos < 0 || pos >= plan->column_count || plan->order_map[i].desc != desc) return nullptr;
    const qp_column* c = plan->columns[pos];
    if (!c || !c->column || (c->code & QPC_FUNC_MASK) || (table && c->table != table)) return nullptr;
    table = c->table;
    list[i] = const_cast<dbs_column*>(c->column);
  }
  // Ends the list for the dictionary call; the array has one element more than the largest
  // accepted order_count for this.
  list[plan->order_count] = nullptr;
  // Starts outside the accepted range of 1 to 3, so a call that finds nothing and leaves it alone
  // yields no index.
  int klass = 5, matched = 0;
  dbs_index* index = nullptr;
  dbs_dict_best_index(static_cast<const dbs_dd*>(table->dd.dd), list, &klass, &matched, &index);
  if (klass < 1 || klass > 3 || !index) return nullptr;
  *direction = desc ? 2 : 1;
  return index;
}

// Takes the order from an index hint when the hints name one index in total and that index has a
// single key column. The outputs are written on success only; table may be null, direction may
// not.
const dbs_index* qdb_tree_find_sort_column(qp_attr* hints, const qs_table** table, int32_t* direction) {
  if (!hints || !(hints->present & 0x01) || !hints->index_hints) return nullptr;
  const qp_index_hint* only = nullptr;
  int named = 0;
  for (void* e = qp_list_first(hints->index_hints); e; e = qp_list_next(hints->index_hints)) {
    const auto* hint = static_cast<const qp_index_hint*>(e);
    // Sums the parts over all hints, and hints without parts are passed over. A total of 1 means
    // that `only` is set and its first part is the one index number.
    named += hint->part_count;
    if (hint->part_count) only = hint;
  }
  if (named != 1 || !only->table) return nullptr;
  const dbs_index* index = dbs_dict_index_by_number(static_cast<const dbs_dd*>(only->table->dd.dd), only->parts[0]);
  if (!index) return nullptr;
  dbs_column* keys[DBS_MAX_KEY_COLUMNS + 1];
  if (key_columns(index, keys) != 1) return nullptr;
  if (table) *table = only->table;
  *direction = only->mode == 2 ? 2 : 1;
  return index;
}
