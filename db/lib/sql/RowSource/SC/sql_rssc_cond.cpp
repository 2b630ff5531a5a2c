// Row-source search conditions: three-valued evaluation, lexicographic row
// comparisons, LIKE through the expression library's regular expressions,
// cached EXISTS, the truth values possible on nullified columns, costs and
// the cost-ordered optimisation of AND and OR.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/SC/sql_rssc.h"
#include "db/lib/sql/Visitors/sql_visitor.h"
#include "general/lib/yy_1/yy_expr.h"

namespace {

// Evaluates search conditions to TRUE, FALSE or UNKNOWN and supplies the data for planning around
// them. A condition is a tree whose leaves own value expressions or subqueries. Prepare stores the
// addresses where operand results appear; Evaluate runs the operands and compares through these
// addresses, so Prepare must come first. AND and OR combine their operands' results and stop
// early, which is why optimisation puts cheaper operands in front. Column walks carry a nesting
// level that rises by one on entry into a subquery. Subqueries run through Exec, Fetch and Break.
// The methods on nullified columns derive sets of possible results without evaluating operands.
const char* op_name(SQLRSSCCompOperator op) {
  // The operator's numeric value is the index, so the order here must follow the enumerators 0 to
  // 5. Another value gives "?" instead of a read beyond the table, so a trace can still show a
  // condition on which Evaluate would abort.
  static const char* const names[] = {"EQUAL",        "NOT_EQUAL", "LESS_THAN", "GREATER_THAN", "LESS_THAN_OR_EQUAL",
                                      "GREATER_THAN_OR_EQUAL"};
  return op >= 0 && op <= 5 ? names[op] : "?";
}

// The cost of an expression list: weights 1, 0.5, 0.25, 0.0625, ...
void list_cost(const SQLRSSCExprList& list, double* primary, double* secondary) {
  *primary = *secondary = 0;
  // Squaring starts only from 0.5, since 1 squared would stay 1. Three expressions of primary cost
  // 100 give 100 + 50 + 25 = 175. Later elements count for less because a row comparison can end
  // before it reaches them.
  double f = 1;
  bool first = true;
  for (const auto& e : list) {
    double p, s;
    e->Cost(&p, &s);
    *primary += f * p;
    *secondary += f * s;
    f = first ? 0.5 : f * f;
    first = false;
  }
}

// Keeps stores[i] paired with list[i]; the evaluation loops index both with the same i. The
// pointers are borrowed. If an expression in the list is replaced after Prepare, its entry here
// still points at the old result, so replacements belong before Prepare.
void prepare_list(const SQLRSSCExprList& list, std::vector<const SQLValueStore*>* stores, SQLRSPrepareContext* ctx) {
  stores->resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) (*stores)[i] = list[i]->Prepare(ctx);
}

void reset_list(const SQLRSSCExprList& list) {
  for (const auto& e : list) e->Reset();
}

void optimize_list(const SQLRSSCExprList& list) {
  for (const auto& e : list) e->Optimize();
}

void refs_list(const SQLRSSCExprList& list, int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  for (const auto& e : list) e->GetColumnRefs(level, type, out);
}

void stores_list(const SQLRSSCExprList& list, int level, pconstSQLValueStoreList* out) {
  for (const auto& e : list) e->GetVariableStores(level, out);
}

// The list is not const here, unlike in the other helpers, because SQLRSSCReplaceCRefs may put a
// different expression into the element: a column reference can give way to a parameter reference.
void params_list(SQLRSSCExprList& list, int level, intList* columns, pSQLParameterList* parameters) {
  for (auto& e : list) SQLRSSCReplaceCRefs(e, level, columns, parameters);
}

void visit_list(const SQLRSSCExprList& list, SQLVisitor& visitor) {
  for (const auto& e : list) e->AcceptVisit(visitor);
}

void log_list(const SQLRSSCExprList& list) {
  SQLLogger& log = SQLLogger::Instance();
  log << "(" << endl << incind;
  for (const auto& e : list) {
    e->Log();
    log << endl;
  }
  log << decind << ")" << endl;
}

// An index past the end answers false, so a caller can ask for the same position in two lists of
// different length.
bool null_on(const SQLRSSCExprList& list, size_t index, int level, intList* columns) {
  return index < list.size() && list[index]->NullValueOnNullifiedCols(level, columns);
}

SQLRSSCExprList copy_list(const SQLRSSCExprList& list) {
  SQLRSSCExprList copy;
  for (const auto& e : list) copy.push_back(e->Copy());
  return copy;
}

// Lexicographic row comparison of two prepared lists under op (not = or
// <>): pairs are evaluated while equal; the first unequal pair decides.
SQLTruthValue lexicographic(const SQLRSSCExprList& left, const std::vector<const SQLValueStore*>& ls,
                            const SQLRSSCExprList& right, const std::vector<const SQLValueStore*>& rs, int count,
                            SQLCompOperator op) {
  // Both lists and both store vectors must hold at least count entries. Example for >= on (1, 5)
  // and (1, 3): the first pair is equal, the second is not, and 5 >= 3 gives TRUE. An equality of
  // UNKNOWN also ends the loop, and the result of op on that pair is returned.
  for (int i = 0; i < count; ++i) {
    left[static_cast<size_t>(i)]->Evaluate();
    right[static_cast<size_t>(i)]->Evaluate();
    SQLTruthValue eq = ls[static_cast<size_t>(i)]->Compare(ls[static_cast<size_t>(i)], rs[static_cast<size_t>(i)], SQLCompEQ);
    if (eq != TV_TRUE) return ls[static_cast<size_t>(i)]->Compare(ls[static_cast<size_t>(i)], rs[static_cast<size_t>(i)], op);
  }
  // Reached when each pair was equal, or when count is 0. Equal rows satisfy <= and >= but neither
  // < nor >.
  return (op == SQLCompLE || op == SQLCompGE) ? TV_TRUE : TV_FALSE;
}

}  // namespace

// ---- Sets of truth values ----------------------------------------------------

SQLTruthValueSet SQLTruthValueSet::And(const SQLTruthValueSet& other) const {
  // Each truth value is one bit (1, 2 or 4), and each member of one set is combined with each
  // member of the other. {TRUE, UNKNOWN} with {UNKNOWN, FALSE} gives {UNKNOWN, FALSE}. The
  // operands are treated as independent, so the result can hold a value that two related
  // conditions never produce together. An empty operand gives an empty result.
  SQLTruthValueSet r;
  for (int a : {1, 2, 4})
    for (int b : {1, 2, 4})
      if ((_mask & a) && (other._mask & b)) r.Insert(TVAnd(static_cast<SQLTruthValue>(a), static_cast<SQLTruthValue>(b)));
  return r;
}

SQLTruthValueSet SQLTruthValueSet::Or(const SQLTruthValueSet& other) const {
  // Works pair by pair like And: {FALSE, UNKNOWN} with {FALSE} gives {FALSE, UNKNOWN}, and with
  // {TRUE} it gives {TRUE} alone.
  SQLTruthValueSet r;
  for (int a : {1, 2, 4})
    for (int b : {1, 2, 4})
      if ((_mask & a) && (other._mask & b)) r.Insert(TVOr(static_cast<SQLTruthValue>(a), static_cast<SQLTruthValue>(b)));
  return r;
}

SQLTruthValueSet SQLTruthValueSet::Not() const {
  // Negation exchanges TRUE and FALSE and keeps UNKNOWN, so {FALSE, UNKNOWN} becomes {TRUE,
  // UNKNOWN}.
  SQLTruthValueSet r;
  for (int a : {1, 2, 4})
    if (_mask & a) r.Insert(TVNot(static_cast<SQLTruthValue>(a)));
  return r;
}

SQLRSSCCondPtr SQLRSSCSearchCond::Copy() {
  // Reached for a condition type that does not override Copy. As AND copies its operands one by
  // one, a single operand without an override aborts the copy of the whole tree. Nothing is
  // returned after the call, so SQLAbort must not come back.
  SQLAbort(__FILE__, __LINE__, "Non-implemented Copy message received");
}

SQLRSSCCondPtr SQLRSSCMakeAnd(SQLRSSCCondList conjuncts) {
  // Null stands for "no condition", as it does in SQLRSSCAndOf and SQLRSSCConjuncts. A single
  // conjunct is handed back as it is, without an AND node around it.
  if (conjuncts.empty()) return nullptr;
  if (conjuncts.size() == 1) return std::move(conjuncts[0]);
  return std::make_unique<SQLRSSCAnd>(std::move(conjuncts));
}

SQLRSSCCondPtr SQLRSSCAndOf(SQLRSSCCondPtr a, SQLRSSCCondPtr b) {
  if (!a) return b;
  if (!b) return a;
  return std::make_unique<SQLRSSCAnd>(std::move(a), std::move(b));
}

SQLRSSCCondList SQLRSSCConjuncts(SQLRSSCCondPtr condition) {
  SQLRSSCCondList list;
  // Takes over the tree and leaves its top-level conjuncts in the list: for a AND b AND c, three
  // entries. A null condition gives an empty list, which SQLRSSCMakeAnd turns back into null.
  if (condition) SQLRSSCSearchCond::CollapseAnd(std::move(condition), &list);
  return list;
}

std::vector<SQLRSSCColumnRef*> SQLRSSCLocalRefs(SQLRSSCSearchCond* condition) {
  std::vector<SQLRSSCColumnRef*> v;
  if (!condition) return v;
  // Level 0 with the local type selects references whose own level plus the walk's level is 0,
  // including those made from inside a subquery to this level. The returned pointers are borrowed:
  // they hold only while the condition lives and its references are not replaced.
  pSQLRSSCColumnRefList refs;
  condition->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &refs);
  for (const auto* e = refs.Head(); e; e = e->next) v.push_back(e->element);
  return v;
}

// ---- AND, OR -------------------------------------------------------------------

void SQLRSSCBoolean::Prepare(SQLRSPrepareContext* ctx) {
  for (const auto& c : _conditions) c->Prepare(ctx);
}

void SQLRSSCBoolean::Reset() {
  for (const auto& c : _conditions) c->Reset();
}

void SQLRSSCBoolean::Cost(double* primary, double* secondary) {
  *primary = *secondary = 0;
  // Uses the same falling weights as list_cost, so the result depends on the present order.
  // Primary costs 1 and 100 give 1 + 50 = 51 in this order and 100 + 0.5 = 100.5 in the other,
  // which is why the cheap operand should go first.
  double f = 1;
  bool first = true;
  for (const auto& c : _conditions) {
    double p, s;
    c->Cost(&p, &s);
    *primary += f * p;
    *secondary += f * s;
    f = first ? 0.5 : f * f;
    first = false;
  }
}

void SQLRSSCBoolean::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  for (const auto& c : _conditions) c->GetColumnRefs(level, type, out);
}

void SQLRSSCBoolean::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  for (const auto& c : _conditions) c->GetVariableStores(level, out);
}

SQLRSSCCondPtr SQLRSSCBoolean::DoOptimize(SQLRSSCCondPtr self) {
  struct Entry {
    double primary, secondary;
    SQLRSSCCondPtr condition;
  };
  // Costs are kept beside the conditions so that the sort does not compute them again on each
  // comparison. A column compared with a constant costs (0, 2), a LIKE on the same operands (0,
  // 252) and an EXISTS with outer references (100, 1). They are sorted in that order, as the
  // secondary cost matters only between equal primary costs.
  std::vector<Entry> entries;
  for (auto& c : _conditions) {
    // The operand is optimised before it is costed, because optimisation can reorder it or return
    // another node and so change its cost.
    Entry e{0, 0, SQLRSSCSearchCond::Optimize(std::move(c))};
    e.condition->Cost(&e.primary, &e.secondary);
    entries.push_back(std::move(e));
  }
  // std::sort is not stable, so operands with equal costs can end up in either order. Evaluation
  // must not depend on their written order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.primary != b.primary ? a.primary < b.primary : a.secondary < b.secondary;
  });
  _conditions.clear();
  for (Entry& e : entries) _conditions.push_back(std::move(e.condition));
  return self;
}

void SQLRSSCBoolean::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  for (const auto& c : _conditions) c->CRefs2ParameterRefs(level, columns, parameters);
}

void SQLRSSCBoolean::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << Name() << endl << incind;
  for (const auto& c : _conditions) c->Log();
  log << decind << ")" << endl;
}

SQLTruthValueSet SQLRSSCBoolean::Possible(int level, intList* columns,
                                          SQLTruthValueSet (SQLTruthValueSet::*combine)(const SQLTruthValueSet&) const) {
  SQLTruthValueSet r;
  bool first = true;
  for (const auto& c : _conditions) {
    SQLTruthValueSet s = c->PossibleValuesOnNullifiedCols(level, columns);
    // The first operand's set is taken over unchanged. Combining it with the initial empty set
    // would give an empty set, and the result would stay empty for the remaining operands too.
    r = first ? s : (r.*combine)(s);
    first = false;
  }
  return r;
}

void SQLRSSCBoolean::AcceptOperands(SQLVisitor& visitor) {
  for (const auto& c : _conditions) c->AcceptVisit(visitor);
}

SQLRSSCAnd::SQLRSSCAnd(SQLRSSCCondPtr a, SQLRSSCCondPtr b) : SQLRSSCBoolean(SQLRSSCCondList()) {
  // Both sides are flattened, so a AND (b AND c) becomes one node with three operands. DoOptimize
  // can then sort all three together instead of only within each nested pair.
  CollapseAnd(std::move(a), &_conditions);
  CollapseAnd(std::move(b), &_conditions);
}

void SQLRSSCAnd::DoCollapseAnd(SQLRSSCCondPtr, SQLRSSCCondList* list) {
  // The operands change owner, and clear removes the emptied pointers that the loops over
  // _conditions would otherwise follow.
  for (auto& c : _conditions) list->push_back(std::move(c));
  _conditions.clear();
}

SQLTruthValue SQLRSSCAnd::Evaluate() {
  SQLTruthValue r = TV_TRUE;
  // Only FALSE ends the loop. After UNKNOWN it must go on, since UNKNOWN AND FALSE is FALSE.
  // Operands behind the deciding one are not evaluated, so their subqueries do not run and their
  // errors are not raised. Without operands the result is TRUE.
  for (auto it = _conditions.begin(); it != _conditions.end() && r != TV_FALSE; ++it) r = TVAnd(r, (*it)->Evaluate());
  return r;
}

SQLTruthValueSet SQLRSSCAnd::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  return Possible(level, columns, &SQLTruthValueSet::And);
}

void SQLRSSCAnd::AcceptVisit(SQLVisitor& visitor) {
  AcceptOperands(visitor);
  visitor.VisitSQLRSSCAnd(this);
}

SQLRSSCCondPtr SQLRSSCAnd::Copy() {
  SQLRSSCCondList list;
  for (const auto& c : _conditions) list.push_back(c->Copy());
  return std::make_unique<SQLRSSCAnd>(std::move(list));
}

SQLRSSCOr::SQLRSSCOr(SQLRSSCCondPtr a, SQLRSSCCondPtr b) : SQLRSSCBoolean(SQLRSSCCondList()) {
  // Unlike the AND constructor, this one does not flatten: an OR inside an OR stays a single
  // operand with its own combined cost.
  _conditions.push_back(std::move(a));
  _conditions.push_back(std::move(b));
}

SQLTruthValue SQLRSSCOr::Evaluate() {
  SQLTruthValue r = TV_FALSE;
  // The mirror of AND: only TRUE ends the loop, because UNKNOWN OR TRUE is TRUE. Without operands
  // the result is FALSE.
  for (auto it = _conditions.begin(); it != _conditions.end() && r != TV_TRUE; ++it) r = TVOr(r, (*it)->Evaluate());
  return r;
}

SQLTruthValueSet SQLRSSCOr::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  return Possible(level, columns, &SQLTruthValueSet::Or);
}

void SQLRSSCOr::AcceptVisit(SQLVisitor& visitor) {
  AcceptOperands(visitor);
  visitor.VisitSQLRSSCOr(this);
}

// ---- NOT -----------------------------------------------------------------------

void SQLRSSCNot::Cost(double* primary, double* secondary) {
  _condition->Cost(primary, secondary);
  *secondary += 1;
}

void SQLRSSCNot::AcceptVisit(SQLVisitor& visitor) {
  _condition->AcceptVisit(visitor);
  visitor.VisitSQLRSSCNot(this);
}

void SQLRSSCNot::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _condition->GetColumnRefs(level, type, out);
}

void SQLRSSCNot::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _condition->GetVariableStores(level, out);
}

SQLTruthValueSet SQLRSSCNot::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  return _condition->PossibleValuesOnNullifiedCols(level, columns).Not();
}

SQLRSSCCondPtr SQLRSSCNot::DoOptimize(SQLRSSCCondPtr self) {
  // Optimize consumes the pointer and may return a different node, so its result must be stored
  // back.
  _condition = Optimize(std::move(_condition));
  return self;
}

void SQLRSSCNot::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _condition->CRefs2ParameterRefs(level, columns, parameters);
}

void SQLRSSCNot::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "Not(" << endl << incind;
  _condition->Log();
  log << decind << ")" << endl;
}

// ---- Comparison -----------------------------------------------------------------

SQLRSSCComparison::SQLRSSCComparison(SQLRSSCExprList left, SQLRSSCCompOperator op, SQLRSSCExprList right)
    : _left(std::move(left)), _right(std::move(right)), _op(op) {}

SQLRSSCComparison::SQLRSSCComparison(SQLRSSCExprPtr left, SQLRSSCCompOperator op, SQLRSSCExprPtr right) : _op(op) {
  _left.push_back(std::move(left));
  _right.push_back(std::move(right));
}

void SQLRSSCComparison::Prepare(SQLRSPrepareContext* ctx) {
  prepare_list(_left, &_leftStores, ctx);
  prepare_list(_right, &_rightStores, ctx);
}

SQLTruthValue SQLRSSCComparison::Evaluate() {
  // The ordering branch casts _op to the value stores' operator type, so a value outside 0 to 5
  // has to stop here.
  if (_op < 0 || _op > 5) SQLAbort(__FILE__, __LINE__, "Unexpected operator %d", static_cast<int>(_op));
  size_t n = std::min(_left.size(), _right.size());
  if (_op == SQLRSSC_EQUAL || _op == SQLRSSC_NOT_EQUAL) {
    // Equality of rows is the AND of the pairs. A FALSE pair settles it, while UNKNOWN is only
    // remembered, because a later pair can still be FALSE: UNKNOWN then FALSE gives FALSE, UNKNOWN
    // then TRUE gives UNKNOWN.
    SQLTruthValue r = TV_TRUE;
    for (size_t i = 0; i < n; ++i) {
      _left[i]->Evaluate();
      _right[i]->Evaluate();
      SQLTruthValue eq = _leftStores[i]->Compare(_leftStores[i], _rightStores[i], SQLCompEQ);
      if (eq == TV_FALSE) {
        r = TV_FALSE;
        break;
      }
      if (eq == TV_UNKNOWN) r = TV_UNKNOWN;
    }
    // Inequality is the negation of the row equality, not a test of each pair: (1, 2) <> (1, 3)
    // has equality FALSE and so gives TRUE. UNKNOWN stays UNKNOWN.
    return _op == SQLRSSC_NOT_EQUAL ? TVNot(r) : r;
  }
  for (size_t i = 0; i < n; ++i) {
    _left[i]->Evaluate();
    _right[i]->Evaluate();
    SQLTruthValue eq = _leftStores[i]->Compare(_leftStores[i], _rightStores[i], SQLCompEQ);
    // The cast relies on both enumerations numbering the operators alike. Only the deciding pair
    // is compared with the operator itself: for (1, 9) < (2, 0) the first pair gives TRUE, and 9
    // and 0 are not evaluated.
    if (eq != TV_TRUE) return _leftStores[i]->Compare(_leftStores[i], _rightStores[i], static_cast<SQLCompOperator>(_op));
  }
  return (_op == SQLRSSC_LESS_THAN_OR_EQUAL || _op == SQLRSSC_GREATER_THAN_OR_EQUAL) ? TV_TRUE : TV_FALSE;
}

void SQLRSSCComparison::Reset() {
  reset_list(_left);
  reset_list(_right);
}

void SQLRSSCComparison::Cost(double* primary, double* secondary) {
  double lp, ls, rp, rs;
  list_cost(_left, &lp, &ls);
  list_cost(_right, &rp, &rs);
  *primary = lp + rp;
  *secondary = ls + rs;
}

void SQLRSSCComparison::AcceptVisit(SQLVisitor& visitor) {
  visit_list(_left, visitor);
  visit_list(_right, visitor);
  visitor.VisitSQLRSSCComparison(this);
}

void SQLRSSCComparison::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  refs_list(_left, level, type, out);
  refs_list(_right, level, type, out);
}

void SQLRSSCComparison::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  stores_list(_left, level, out);
  stores_list(_right, level, out);
}

SQLTruthValueSet SQLRSSCComparison::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  SQLTruthValueSet r;
  if (_op < 0 || _op > 5) SQLAbort(__FILE__, __LINE__, "Unexpected operator %d", static_cast<int>(_op));
  size_t n = _left.size();
  if (_op == SQLRSSC_EQUAL || _op == SQLRSSC_NOT_EQUAL) {
    // A pair with a null side cannot compare TRUE, but another pair can still make the row FALSE.
    // If only a is nullified in (a, b) = (1, 2), the outcome is FALSE or UNKNOWN. If each pair has
    // a null side, only UNKNOWN remains.
    size_t nullPairs = 0;
    for (size_t i = 0; i < n; ++i)
      if (null_on(_left, i, level, columns) || null_on(_right, i, level, columns)) ++nullPairs;
    if (nullPairs == n) {
      r.Insert(TV_UNKNOWN);
    } else {
      r.Insert(TV_FALSE, nullPairs > 0 ? TV_UNKNOWN : TV_TRUE);
    }
    // Evaluate negates the equality for <>, so the set is negated in the same way: {FALSE,
    // UNKNOWN} becomes {TRUE, UNKNOWN}.
    return _op == SQLRSSC_NOT_EQUAL ? r.Not() : r;
  }
  // In an ordering the first pair that is not equal decides. A null in the first pair therefore
  // settles the result as UNKNOWN, and later pairs need no look.
  if (n == 0 || null_on(_left, 0, level, columns) || null_on(_right, 0, level, columns)) r.Insert(TV_UNKNOWN);
  else r.Insert(TV_TRUE, TV_FALSE, TV_UNKNOWN);
  return r;
}

SQLRSSCCondPtr SQLRSSCComparison::DoOptimize(SQLRSSCCondPtr self) {
  optimize_list(_left);
  optimize_list(_right);
  return self;
}

void SQLRSSCComparison::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  params_list(_left, level, columns, parameters);
  params_list(_right, level, columns, parameters);
}

void SQLRSSCComparison::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "Comparison";
  log_list(_left);
  log << op_name(_op);
  log_list(_right);
}

SQLRSSCCondPtr SQLRSSCComparison::Copy() {
  // The copy owns new expressions but has no result addresses yet, so it needs its own Prepare
  // before Evaluate.
  return std::make_unique<SQLRSSCComparison>(copy_list(_left), _op, copy_list(_right));
}

// ---- BETWEEN -------------------------------------------------------------------

SQLRSSCBetween::SQLRSSCBetween(SQLRSSCExprList value, SQLRSSCExprList low, SQLRSSCExprList high)
    : _lists{std::move(value), std::move(low), std::move(high)} {}

void SQLRSSCBetween::Prepare(SQLRSPrepareContext* ctx) {
  // The length of the value row sets the number of pairs. The low and high rows are indexed up to
  // the same count and must not be shorter.
  _count = static_cast<int>(_lists[0].size());
  for (int i = 0; i < 3; ++i) prepare_list(_lists[i], &_stores[i], ctx);
}

SQLTruthValue SQLRSSCBetween::Evaluate() {
  // Only a FALSE lower bound ends the test early. With UNKNOWN the upper bound still matters: if
  // it is FALSE, the whole is FALSE. When both bounds are tested, the value row is evaluated a
  // second time.
  SQLTruthValue lower = lexicographic(_lists[0], _stores[0], _lists[1], _stores[1], _count, SQLCompGE);
  if (lower == TV_FALSE) return TV_FALSE;
  SQLTruthValue upper = lexicographic(_lists[0], _stores[0], _lists[2], _stores[2], _count, SQLCompLE);
  return TVAnd(lower, upper);
}

void SQLRSSCBetween::Reset() {
  for (const auto& l : _lists) reset_list(l);
}

void SQLRSSCBetween::Cost(double* primary, double* secondary) {
  *primary = *secondary = 0;
  // The weights start again at 1 for each of the three rows, so value, low and high count alike.
  // Three single constants give a secondary cost of 3.
  for (const auto& l : _lists) {
    double p, s;
    list_cost(l, &p, &s);
    *primary += p;
    *secondary += s;
  }
}

void SQLRSSCBetween::AcceptVisit(SQLVisitor& visitor) {
  for (const auto& l : _lists) visit_list(l, visitor);
  visitor.VisitSQLRSSCBetween(this);
}

void SQLRSSCBetween::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  for (const auto& l : _lists) refs_list(l, level, type, out);
}

void SQLRSSCBetween::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  for (const auto& l : _lists) stores_list(l, level, out);
}

SQLTruthValueSet SQLRSSCBetween::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  SQLTruthValueSet r;
  bool null = false;
  for (const auto& l : _lists) null = null || null_on(l, 0, level, columns);
  if (null) r.Insert(TV_UNKNOWN);
  else r.Insert(TV_TRUE, TV_FALSE, TV_UNKNOWN);
  return r;
}

SQLRSSCCondPtr SQLRSSCBetween::DoOptimize(SQLRSSCCondPtr self) {
  if (!_lists[1].empty())
    for (const auto& l : _lists) optimize_list(l);
  return self;
}

void SQLRSSCBetween::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  for (auto& l : _lists) params_list(l, level, columns, parameters);
}

void SQLRSSCBetween::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "Between(" << endl << incind;
  log_list(_lists[0]);
  log << "BETWEEN" << endl;
  log_list(_lists[1]);
  log << "AND" << endl;
  log_list(_lists[2]);
  log << decind << ")" << endl;
}

// ---- IN (set) ---------------------------------------------------------------------

void SQLRSSCInSet::Prepare(SQLRSPrepareContext* ctx) {
  _valueStore = _value->Prepare(ctx);
  prepare_list(_set, &_setStores, ctx);
}

SQLTruthValue SQLRSSCInSet::Evaluate() {
  _value->Evaluate();
  // The value is evaluated once and compared with one element after another. Results of UNKNOWN,
  // then FALSE, give UNKNOWN; UNKNOWN, then TRUE, give TRUE and end the loop, so the elements
  // behind are not evaluated. An empty set gives FALSE.
  SQLTruthValue r = TV_FALSE;
  for (size_t i = 0; i < _set.size() && r != TV_TRUE; ++i) {
    _set[i]->Evaluate();
    r = TVOr(r, _valueStore->Compare(_valueStore, _setStores[i], SQLCompEQ));
  }
  return r;
}

void SQLRSSCInSet::Reset() {
  _value->Reset();
  reset_list(_set);
}

void SQLRSSCInSet::Cost(double* primary, double* secondary) {
  // Elements count in full, without falling weights, and each adds 1 for its comparison. A column
  // against three constants has the secondary cost 1 + 3 + 3 = 7.
  _value->Cost(primary, secondary);
  for (const auto& e : _set) {
    double p, s;
    e->Cost(&p, &s);
    *primary += p;
    *secondary += s;
  }
  *secondary += static_cast<double>(_set.size());
}

void SQLRSSCInSet::AcceptVisit(SQLVisitor& visitor) {
  _value->AcceptVisit(visitor);
  visit_list(_set, visitor);
  visitor.VisitSQLRSSCInSet(this);
}

void SQLRSSCInSet::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _value->GetColumnRefs(level, type, out);
  refs_list(_set, level, type, out);
}

void SQLRSSCInSet::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _value->GetVariableStores(level, out);
  stores_list(_set, level, out);
}

SQLTruthValueSet SQLRSSCInSet::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  SQLTruthValueSet r;
  // This test goes first because an empty set gives FALSE in Evaluate even when the value is null.
  if (_set.empty()) {
    r.Insert(TV_FALSE);
    return r;
  }
  if (_value->NullValueOnNullifiedCols(level, columns)) {
    r.Insert(TV_UNKNOWN);
    return r;
  }
  size_t nulls = 0;
  for (const auto& e : _set)
    if (e->NullValueOnNullifiedCols(level, columns)) ++nulls;
  if (nulls == _set.size()) r.Insert(TV_UNKNOWN);
  else r.Insert(TV_TRUE, nulls > 0 ? TV_UNKNOWN : TV_FALSE);
  return r;
}

SQLRSSCCondPtr SQLRSSCInSet::DoOptimize(SQLRSSCCondPtr self) {
  _value->Optimize();
  optimize_list(_set);
  return self;
}

void SQLRSSCInSet::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  SQLRSSCReplaceCRefs(_value, level, columns, parameters);
  params_list(_set, level, columns, parameters);
}

void SQLRSSCInSet::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "InSet(" << endl << incind << "expr:";
  _value->Log();
  log << endl << "set:";
  log_list(_set);
  log << decind << ")" << endl;
}

// ---- LIKE -----------------------------------------------------------------------------

void SQLRSSCLike::Prepare(SQLRSPrepareContext* ctx) {
  _valueStore = _value->Prepare(ctx);
  _patternStore = _pattern->Prepare(ctx);
}

SQLTruthValue SQLRSSCLike::Evaluate() {
  _value->Evaluate();
  // A null value settles the result, so the pattern is not evaluated.
  if (_valueStore->IsNull()) return TV_UNKNOWN;
  _pattern->Evaluate();
  if (_patternStore->IsNull()) return TV_UNKNOWN;
  int32_t n = _patternStore->GetLength();
  const char* p = _patternStore->GetString();
  // The compiled expression is kept from row to row and rebuilt only when the pattern's length or
  // bytes change. The length is compared first, so memcmp reads the saved pattern only when it has
  // the same length.
  if (n != _compiledLength || std::memcmp(p, _compiledFor.get(), static_cast<size_t>(n)) != 0) {
    // Must stay ahead of the copy below: at n = MaxPattern the end character goes to index
    // MaxPattern + 2, the last element of the buffer.
    if (n > MaxPattern) {
      char text[96];
      std::snprintf(text, sizeof text, "A LIKE pattern of %d bytes is longer than %d", n, MaxPattern);
      throw SQLExKDBError(215, SQLString(text));
    }
    // "^", the pattern, "$" and the end character.
    char anchored[MaxPattern + 3];
    // The anchors make the pattern cover the whole value: ab is compiled as ^ab$, which does not
    // match cab. The pattern's own bytes go in unchanged.
    anchored[0] = '^';
    std::memcpy(anchored + 1, p, static_cast<size_t>(n));
    anchored[n + 1] = '$';
    anchored[n + 2] = '\0';
    if (!_code) _code = std::make_unique<char[]>(CodeSize);
    // Compilation overwrites _code, so the saved pattern stops being valid here. If compilation
    // fails and throws, -1 remains and the next Evaluate compiles again instead of using a
    // half-written program.
    _compiledLength = -1;
    ++_compilations;
    if (!yy_expr_compile_low_level(anchored, _code.get(), _code.get() + CodeSize, '\0')) {
      char text[96];
      std::snprintf(text, sizeof text, "Invalid LIKE pattern (regular expression error %d)", yy_regex_error);
      throw SQLExKDBError(215, SQLString(text));
    }
    _compiledFor = std::make_unique<char[]>(static_cast<size_t>(n) + 1);
    std::memcpy(_compiledFor.get(), p, static_cast<size_t>(n));
    _compiledLength = n;
  }
  return yy_expr_step(_valueStore->GetString(), _code.get()) ? TV_TRUE : TV_FALSE;
}

void SQLRSSCLike::Reset() {
  _value->Reset();
  _pattern->Reset();
}

void SQLRSSCLike::Cost(double* primary, double* secondary) {
  // The fixed 250 puts a LIKE behind plain comparisons of equal primary cost when AND and OR sort
  // their operands.
  double vp, vs, pp, ps;
  _value->Cost(&vp, &vs);
  _pattern->Cost(&pp, &ps);
  *primary = vp + pp;
  *secondary = vs + ps + 250;
}

void SQLRSSCLike::AcceptVisit(SQLVisitor& visitor) {
  _value->AcceptVisit(visitor);
  _pattern->AcceptVisit(visitor);
  visitor.VisitSQLRSSCLike(this);
}

void SQLRSSCLike::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _value->GetColumnRefs(level, type, out);
  _pattern->GetColumnRefs(level, type, out);
}

void SQLRSSCLike::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _value->GetVariableStores(level, out);
  _pattern->GetVariableStores(level, out);
}

SQLTruthValueSet SQLRSSCLike::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  SQLTruthValueSet r;
  if (_value->NullValueOnNullifiedCols(level, columns) || _pattern->NullValueOnNullifiedCols(level, columns))
    r.Insert(TV_UNKNOWN);
  else r.Insert(TV_TRUE, TV_FALSE);
  return r;
}

SQLRSSCCondPtr SQLRSSCLike::DoOptimize(SQLRSSCCondPtr self) {
  _value->Optimize();
  _pattern->Optimize();
  return self;
}

void SQLRSSCLike::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  SQLRSSCReplaceCRefs(_value, level, columns, parameters);
  SQLRSSCReplaceCRefs(_pattern, level, columns, parameters);
}

void SQLRSSCLike::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "Like:";
  _value->Log();
  log << " ";
  _pattern->Log();
  log << endl;
}

// ---- EXISTS -------------------------------------------------------------------------

SQLRSSCExists::SQLRSSCExists(SQLRSPtr subquery) : _subquery(std::move(subquery)) {}
SQLRSSCExists::~SQLRSSCExists() = default;

void SQLRSSCExists::Prepare(SQLRSPrepareContext* ctx) {
  // The subquery is prepared before its variable stores are collected, because a column reference
  // reports its store only after Prepare has set it. Without such stores the subquery reads no
  // outer column, and one result serves all later calls.
  _subquery->Prepare(ctx);
  pconstSQLValueStoreList stores;
  _subquery->GetVariableStores(0, &stores);
  _cacheable = stores.NrElements() == 0 ? True : False;
  _cached = False;
}

SQLTruthValue SQLRSSCExists::Evaluate() {
  if (_cacheable && _cached) return _value;
  try {
    _subquery->Exec();
    // One row is enough, so there is a single Fetch and no column value is read.
    _value = _subquery->Fetch() ? TV_TRUE : TV_FALSE;
  } catch (...) {
    _subquery->Break();
    throw;
  }
  // Set only after a run without an exception; a failed run is tried again at the next call.
  if (_cacheable) _cached = True;
  _subquery->Break();
  return _value;
}

void SQLRSSCExists::Cost(double* primary, double* secondary) {
  // Looks for outer column references rather than variable stores, so this cost does not depend on
  // an earlier Prepare.
  pSQLRSSCColumnRefList refs;
  _subquery->GetColumnRefs(0, SQLRSSCOuterColumnRefs, &refs);
  *primary = refs.NrElements() > 0 ? 100 : 1;
  *secondary = 1;
}

void SQLRSSCExists::AcceptVisit(SQLVisitor& visitor) {
  _subquery->AcceptVisit(visitor);
  visitor.VisitSQLRSSCExists(this);
}

void SQLRSSCExists::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  // The level rises by one because references inside count from the subquery. A reference of level
  // -1 in there points at the enclosing row source: walked at level 1, the sum is 0 and it counts
  // as local.
  _subquery->GetColumnRefs(level + 1, type, out);
}

void SQLRSSCExists::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _subquery->GetVariableStores(level + 1, out);
}

SQLTruthValueSet SQLRSSCExists::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  SQLTruthValueSet r;
  // If the subquery rejects all rows it is empty, and EXISTS is FALSE. UNKNOWN is never inserted,
  // as Evaluate gives only TRUE or FALSE.
  if (_subquery->RejectsAllOnNullifiedCols(level + 1, columns)) r.Insert(TV_FALSE);
  else r.Insert(TV_TRUE, TV_FALSE);
  return r;
}

SQLRSSCCondPtr SQLRSSCExists::DoOptimize(SQLRSSCCondPtr self) {
  _subquery = SQLRowSource::OptimizeRS(std::move(_subquery));
  return self;
}

void SQLRSSCExists::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _subquery->CRefs2ParameterRefs(level + 1, columns, parameters);
}

void SQLRSSCExists::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "Exists(" << endl << incind;
  _subquery->Log();
  log << decind << ")" << endl;
}

// ---- IN (subquery) ------------------------------------------------------------------

SQLRSSCInSubquery::SQLRSSCInSubquery(SQLRSSCExprPtr value, SQLRSPtr subquery)
    : _value(std::move(value)), _subquery(std::move(subquery)) {}
SQLRSSCInSubquery::~SQLRSSCInSubquery() = default;

void SQLRSSCInSubquery::Prepare(SQLRSPrepareContext* ctx) {
  _valueStore = _value->Prepare(ctx);
  _subquery->Prepare(ctx);
  // The address is taken once and read after each Fetch, so the subquery must deliver its first
  // column in the same store for each row.
  _columnStore = _subquery->GetValueStoreAddr(0);
}

SQLTruthValue SQLRSSCInSubquery::Evaluate() {
  SQLTruthValue r = TV_FALSE;
  _value->Evaluate();
  try {
    _subquery->Exec();
    // The first row is fetched before the value is tested for null, since a null value gives FALSE
    // against an empty subquery and UNKNOWN against one with rows.
    if (!_subquery->Fetch()) {
      r = TV_FALSE;
    } else if (_valueStore->IsNull()) {
      r = TV_UNKNOWN;
    } else {
      // The first row is already there, so the loop compares before it fetches. Rows comparing
      // FALSE, UNKNOWN, TRUE give TRUE at the third; without the third the result is UNKNOWN.
      do
        r = TVOr(r, _valueStore->Compare(_valueStore, _columnStore, SQLCompEQ));
      while (r != TV_TRUE && _subquery->Fetch());
    }
  } catch (...) {
    _subquery->Break();
    throw;
  }
  _subquery->Break();
  return r;
}

void SQLRSSCInSubquery::Cost(double* primary, double* secondary) {
  double vp, vs;
  _value->Cost(&vp, &vs);
  pconstSQLValueStoreList stores;
  _subquery->GetVariableStores(0, &stores);
  *primary = vp + (stores.NrElements() > 0 ? 100 : 1);
  *secondary = vs + 1000;
}

void SQLRSSCInSubquery::AcceptVisit(SQLVisitor& visitor) {
  _value->AcceptVisit(visitor);
  _subquery->AcceptVisit(visitor);
  visitor.VisitSQLRSSCInSubquery(this);
}

void SQLRSSCInSubquery::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _value->GetColumnRefs(level, type, out);
  _subquery->GetColumnRefs(level + 1, type, out);
}

void SQLRSSCInSubquery::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _value->GetVariableStores(level, out);
  _subquery->GetVariableStores(level + 1, out);
}

SQLTruthValueSet SQLRSSCInSubquery::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  SQLTruthValueSet r;
  // Tested before the value, in the order of Evaluate: without rows the result is FALSE even if
  // the value is null.
  if (_subquery->RejectsAllOnNullifiedCols(level + 1, columns)) r.Insert(TV_FALSE);
  else if (_value->NullValueOnNullifiedCols(level, columns)) r.Insert(TV_UNKNOWN);
  else r.Insert(TV_TRUE, TV_FALSE, TV_UNKNOWN);
  return r;
}

SQLRSSCCondPtr SQLRSSCInSubquery::DoOptimize(SQLRSSCCondPtr self) {
  _value->Optimize();
  _subquery = SQLRowSource::OptimizeRS(std::move(_subquery));
  return self;
}

void SQLRSSCInSubquery::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  // The value belongs to the enclosing level and keeps it, while the subquery is entered one level
  // deeper. Using one level for both would replace the wrong references.
  SQLRSSCReplaceCRefs(_value, level, columns, parameters);
  _subquery->CRefs2ParameterRefs(level + 1, columns, parameters);
}

void SQLRSSCInSubquery::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "InSubquery(" << endl << incind;
  _value->Log();
  log << endl;
  _subquery->Log();
  log << decind << ")" << endl;
}
