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

const char* op_name(SQLRSSCCompOperator op) {
  static const char* const names[] = {"EQUAL",        "NOT_EQUAL", "LESS_THAN", "GREATER_THAN", "LESS_THAN_OR_EQUAL",
                                      "GREATER_THAN_OR_EQUAL"};
  return op >= 0 && op <= 5 ? names[op] : "?";
}

void delete_list(pSQLRSSCValueExprList* list) {
  if (!list) return;
  if (list->First()) do
      delete list->GetCurrent();
    while (list->Next());
  delete list;
}

// The cost of an expression list: weights 1, 0.5, 0.25, 0.0625, ...
void list_cost(pSQLRSSCValueExprList* list, double* primary, double* secondary) {
  *primary = *secondary = 0;
  double f = 1;
  bool first = true;
  if (list->First()) do {
      double p, s;
      list->GetCurrent()->Cost(&p, &s);
      *primary += f * p;
      *secondary += f * s;
      f = first ? 0.5 : f * f;
      first = false;
    } while (list->Next());
}

const SQLValueStore** prepare_list(pSQLRSSCValueExprList* list, const SQLValueStore** stores, SQLRSPrepareContext* ctx) {
  if (!stores) stores = new const SQLValueStore*[static_cast<size_t>(list->NrElements() > 0 ? list->NrElements() : 1)];
  int i = 0;
  if (list->First()) do
      stores[i++] = list->GetCurrent()->Prepare(ctx);
    while (list->Next());
  return stores;
}

void for_list(pSQLRSSCValueExprList* list, void (*f)(SQLRSSCValueExpr*, void*), void* arg) {
  if (list->First()) do
      f(list->GetCurrent(), arg);
    while (list->Next());
}

void refs_list(pSQLRSSCValueExprList* list, int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  if (list->First()) do
      list->GetCurrent()->GetColumnRefs(level, type, out);
    while (list->Next());
}

void stores_list(pSQLRSSCValueExprList* list, int level, pconstSQLValueStoreList* out) {
  if (list->First()) do
      list->GetCurrent()->GetVariableStores(level, out);
    while (list->Next());
}

void params_list(pSQLRSSCValueExprList* list, int level, intList* columns, pSQLParameterList* parameters) {
  if (list->First()) do
      list->SetCurrent(list->GetCurrent()->CRefs2ParameterRefs(level, columns, parameters));
    while (list->Next());
}

void visit_list(pSQLRSSCValueExprList* list, SQLVisitor& visitor) {
  if (list->First()) do
      list->GetCurrent()->AcceptVisit(visitor);
    while (list->Next());
}

void log_list(pSQLRSSCValueExprList* list) {
  SQLLogger& log = SQLLogger::Instance();
  log << "(" << endl << incind;
  if (list->First()) do {
      list->GetCurrent()->Log();
      log << endl;
    } while (list->Next());
  log << decind << ")" << endl;
}

bool null_on(pSQLRSSCValueExprList* list, int index, int level, intList* columns) {
  int i = 0;
  if (list->First()) do {
      if (i++ == index) return list->GetCurrent()->NullValueOnNullifiedCols(level, columns);
    } while (list->Next());
  return false;
}

SQLRSSCValueExpr* element(pSQLRSSCValueExprList* list, int index) {
  int i = 0;
  if (list->First()) do {
      if (i++ == index) return list->GetCurrent();
    } while (list->Next());
  return nullptr;
}

// Lexicographic row comparison of two prepared lists under op (not = or
// <>): pairs are evaluated while equal; the first unequal pair decides.
SQLTruthValue lexicographic(pSQLRSSCValueExprList* left, const SQLValueStore** ls, pSQLRSSCValueExprList* right,
                            const SQLValueStore** rs, int count, SQLCompOperator op) {
  for (int i = 0; i < count; ++i) {
    element(left, i)->Evaluate();
    element(right, i)->Evaluate();
    SQLTruthValue eq = ls[i]->Compare(ls[i], rs[i], SQLCompEQ);
    if (eq != TV_TRUE) return ls[i]->Compare(ls[i], rs[i], op);
  }
  return (op == SQLCompLE || op == SQLCompGE) ? TV_TRUE : TV_FALSE;
}



}  // namespace

// ---- Sets of truth values ----------------------------------------------------

SQLTruthValueSet SQLTruthValueSet::And(const SQLTruthValueSet& other) const {
  SQLTruthValueSet r;
  for (int a : {1, 2, 4})
    for (int b : {1, 2, 4})
      if ((_mask & a) && (other._mask & b)) r.Insert(TVAnd(static_cast<SQLTruthValue>(a), static_cast<SQLTruthValue>(b)));
  return r;
}

SQLTruthValueSet SQLTruthValueSet::Or(const SQLTruthValueSet& other) const {
  SQLTruthValueSet r;
  for (int a : {1, 2, 4})
    for (int b : {1, 2, 4})
      if ((_mask & a) && (other._mask & b)) r.Insert(TVOr(static_cast<SQLTruthValue>(a), static_cast<SQLTruthValue>(b)));
  return r;
}

SQLTruthValueSet SQLTruthValueSet::Not() const {
  SQLTruthValueSet r;
  for (int a : {1, 2, 4})
    if (_mask & a) r.Insert(TVNot(static_cast<SQLTruthValue>(a)));
  return r;
}

SQLRSSCSearchCond* SQLRSSCSearchCond::Copy() {
  SQLAbort(__FILE__, __LINE__, "Non-implemented Copy message received");
}

SQLRSSCSearchCond* SQLRSSCMakeAnd(pSQLRSSCSearchCondList* list) {
  if (list->NrElements() == 0) {
    delete list;
    return nullptr;
  }
  if (list->NrElements() == 1) {
    list->First();
    SQLRSSCSearchCond* c = list->GetCurrent();
    delete list;
    return c;
  }
  return new SQLRSSCAnd(list);
}

pSQLRSSCColumnRefList* SQLRSSCLocalRefs(SQLRSSCSearchCond* condition) {
  auto* refs = new pSQLRSSCColumnRefList;
  if (condition) condition->GetColumnRefs(0, SQLRSSCLocalColumnRefs, refs);
  return refs;
}

// ---- AND, OR -------------------------------------------------------------------

SQLRSSCBoolean::~SQLRSSCBoolean() {
  if (!_conditions) return;
  if (_conditions->First()) do
      delete _conditions->GetCurrent();
    while (_conditions->Next());
  delete _conditions;
}

void SQLRSSCBoolean::Prepare(SQLRSPrepareContext* ctx) {
  if (_conditions->First()) do
      _conditions->GetCurrent()->Prepare(ctx);
    while (_conditions->Next());
}

void SQLRSSCBoolean::Reset() {
  if (_conditions->First()) do
      _conditions->GetCurrent()->Reset();
    while (_conditions->Next());
}

void SQLRSSCBoolean::Cost(double* primary, double* secondary) {
  *primary = *secondary = 0;
  double f = 1;
  bool first = true;
  if (_conditions->First()) do {
      double p, s;
      _conditions->GetCurrent()->Cost(&p, &s);
      *primary += f * p;
      *secondary += f * s;
      f = first ? 0.5 : f * f;
      first = false;
    } while (_conditions->Next());
}

void SQLRSSCBoolean::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  if (_conditions->First()) do
      _conditions->GetCurrent()->GetColumnRefs(level, type, out);
    while (_conditions->Next());
}

void SQLRSSCBoolean::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  if (_conditions->First()) do
      _conditions->GetCurrent()->GetVariableStores(level, out);
    while (_conditions->Next());
}

SQLRSSCSearchCond* SQLRSSCBoolean::Optimize() {
  struct Entry {
    double primary, secondary;
    SQLRSSCSearchCond* condition;
  };
  std::vector<Entry> entries;
  if (_conditions->First()) do {
      SQLRSSCSearchCond* c = _conditions->GetCurrent()->Optimize();
      Entry e{0, 0, c};
      c->Cost(&e.primary, &e.secondary);
      entries.push_back(e);
    } while (_conditions->Next());
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.primary != b.primary ? a.primary < b.primary : a.secondary < b.secondary;
  });
  auto* list = new pSQLRSSCSearchCondList;
  for (const Entry& e : entries) list->Append(e.condition);
  delete _conditions;
  _conditions = list;
  return this;
}

void SQLRSSCBoolean::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  std::vector<SQLRSSCSearchCond*> v;
  if (_conditions->First()) do
      v.push_back(_conditions->GetCurrent());
    while (_conditions->Next());
  for (auto* c : v) c->CRefs2ParameterRefs(level, columns, parameters);
}

void SQLRSSCBoolean::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << Name() << endl << incind;
  if (_conditions->First()) do
      _conditions->GetCurrent()->Log();
    while (_conditions->Next());
  log << decind << ")" << endl;
}

SQLTruthValueSet SQLRSSCBoolean::Possible(int level, intList* columns,
                                          SQLTruthValueSet (SQLTruthValueSet::*combine)(const SQLTruthValueSet&) const) {
  SQLTruthValueSet r;
  bool first = true;
  for (const auto* e = _conditions->Head(); e; e = e->next) {
    SQLTruthValueSet s = e->element->PossibleValuesOnNullifiedCols(level, columns);
    r = first ? s : (r.*combine)(s);
    first = false;
  }
  return r;
}

void SQLRSSCBoolean::AcceptOperands(SQLVisitor& visitor) {
  std::vector<SQLRSSCSearchCond*> v;
  if (_conditions->First()) do
      v.push_back(_conditions->GetCurrent());
    while (_conditions->Next());
  for (auto* c : v) c->AcceptVisit(visitor);
}

SQLRSSCAnd::SQLRSSCAnd(SQLRSSCSearchCond* a, SQLRSSCSearchCond* b) : SQLRSSCBoolean(new pSQLRSSCSearchCondList) {
  a->CollapseAnd(_conditions);
  b->CollapseAnd(_conditions);
}

void SQLRSSCAnd::CollapseAnd(pSQLRSSCSearchCondList* list) {
  if (_conditions->First()) do
      list->Append(_conditions->GetCurrent());
    while (_conditions->Next());
  delete _conditions;
  _conditions = nullptr;
  delete this;
}

SQLTruthValue SQLRSSCAnd::Evaluate() {
  SQLTruthValue r = TV_TRUE;
  for (const auto* e = _conditions->Head(); e && r != TV_FALSE; e = e->next) r = TVAnd(r, e->element->Evaluate());
  return r;
}

SQLTruthValueSet SQLRSSCAnd::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  return Possible(level, columns, &SQLTruthValueSet::And);
}

void SQLRSSCAnd::AcceptVisit(SQLVisitor& visitor) {
  AcceptOperands(visitor);
  visitor.VisitSQLRSSCAnd(this);
}

SQLRSSCSearchCond* SQLRSSCAnd::Copy() {
  auto* list = new pSQLRSSCSearchCondList;
  try {
    for (const auto* e = _conditions->Head(); e; e = e->next) list->Append(e->element->Copy());
  } catch (...) {
    for (const auto* e = list->Head(); e; e = e->next) delete e->element;
    delete list;
    throw;
  }
  return new SQLRSSCAnd(list);
}

SQLRSSCOr::SQLRSSCOr(SQLRSSCSearchCond* a, SQLRSSCSearchCond* b) : SQLRSSCBoolean(new pSQLRSSCSearchCondList) {
  _conditions->Append(a);
  _conditions->Append(b);
}

SQLTruthValue SQLRSSCOr::Evaluate() {
  SQLTruthValue r = TV_FALSE;
  for (const auto* e = _conditions->Head(); e && r != TV_TRUE; e = e->next) r = TVOr(r, e->element->Evaluate());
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

SQLRSSCSearchCond* SQLRSSCNot::Optimize() {
  _condition = _condition->Optimize();
  return this;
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

SQLRSSCComparison::SQLRSSCComparison(pSQLRSSCValueExprList* left, SQLRSSCCompOperator op, pSQLRSSCValueExprList* right)
    : _left(left), _right(right), _op(op) {}

SQLRSSCComparison::SQLRSSCComparison(SQLRSSCValueExpr* left, SQLRSSCCompOperator op, SQLRSSCValueExpr* right)
    : _left(new pSQLRSSCValueExprList), _right(new pSQLRSSCValueExprList), _op(op) {
  _left->Append(left);
  _right->Append(right);
}

SQLRSSCComparison::~SQLRSSCComparison() {
  delete_list(_left);
  delete_list(_right);
  delete[] _leftStores;
  delete[] _rightStores;
}

void SQLRSSCComparison::Prepare(SQLRSPrepareContext* ctx) {
  _count = _left->NrElements();
  _leftStores = prepare_list(_left, _leftStores, ctx);
  _rightStores = prepare_list(_right, _rightStores, ctx);
}

SQLTruthValue SQLRSSCComparison::Evaluate() {
  if (_op < 0 || _op > 5) SQLAbort(__FILE__, __LINE__, "Unexpected operator %d", static_cast<int>(_op));
  if (_op == SQLRSSC_EQUAL || _op == SQLRSSC_NOT_EQUAL) {
    SQLTruthValue r = TV_TRUE;
    const auto* l = _left->Head();
    const auto* rr = _right->Head();
    for (int i = 0; l && rr; ++i, l = l->next, rr = rr->next) {
      l->element->Evaluate();
      rr->element->Evaluate();
      SQLTruthValue eq = _leftStores[i]->Compare(_leftStores[i], _rightStores[i], SQLCompEQ);
      if (eq == TV_FALSE) {
        r = TV_FALSE;
        break;
      }
      if (eq == TV_UNKNOWN) r = TV_UNKNOWN;
    }
    return _op == SQLRSSC_NOT_EQUAL ? TVNot(r) : r;
  }
  const auto* l = _left->Head();
  const auto* rr = _right->Head();
  for (int i = 0; l && rr; ++i, l = l->next, rr = rr->next) {
    l->element->Evaluate();
    rr->element->Evaluate();
    SQLTruthValue eq = _leftStores[i]->Compare(_leftStores[i], _rightStores[i], SQLCompEQ);
    if (eq != TV_TRUE) return _leftStores[i]->Compare(_leftStores[i], _rightStores[i], static_cast<SQLCompOperator>(_op));
  }
  return (_op == SQLRSSC_LESS_THAN_OR_EQUAL || _op == SQLRSSC_GREATER_THAN_OR_EQUAL) ? TV_TRUE : TV_FALSE;
}

void SQLRSSCComparison::Reset() {
  for_list(_left, [](SQLRSSCValueExpr* e, void*) { e->Reset(); }, nullptr);
  for_list(_right, [](SQLRSSCValueExpr* e, void*) { e->Reset(); }, nullptr);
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
  int n = _left->NrElements();
  if (_op == SQLRSSC_EQUAL || _op == SQLRSSC_NOT_EQUAL) {
    int nullPairs = 0;
    for (int i = 0; i < n; ++i)
      if (null_on(_left, i, level, columns) || null_on(_right, i, level, columns)) ++nullPairs;
    if (nullPairs == n) {
      r.Insert(TV_UNKNOWN);
    } else {
      r.Insert(TV_FALSE, nullPairs > 0 ? TV_UNKNOWN : TV_TRUE);
    }
    return _op == SQLRSSC_NOT_EQUAL ? r.Not() : r;
  }
  if (n == 0 || null_on(_left, 0, level, columns) || null_on(_right, 0, level, columns)) r.Insert(TV_UNKNOWN);
  else r.Insert(TV_TRUE, TV_FALSE, TV_UNKNOWN);
  return r;
}

SQLRSSCSearchCond* SQLRSSCComparison::Optimize() {
  for_list(_left, [](SQLRSSCValueExpr* e, void*) { e->Optimize(); }, nullptr);
  for_list(_right, [](SQLRSSCValueExpr* e, void*) { e->Optimize(); }, nullptr);
  return this;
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

SQLRSSCSearchCond* SQLRSSCComparison::Copy() {
  auto* left = new pSQLRSSCValueExprList;
  auto* right = new pSQLRSSCValueExprList;
  try {
    for (const auto* e = _left->Head(); e; e = e->next) left->Append(e->element->Copy());
    for (const auto* e = _right->Head(); e; e = e->next) right->Append(e->element->Copy());
  } catch (...) {
    delete_list(left);
    delete_list(right);
    throw;
  }
  return new SQLRSSCComparison(left, _op, right);
}

// ---- BETWEEN -------------------------------------------------------------------

SQLRSSCBetween::SQLRSSCBetween(pSQLRSSCValueExprList* value, pSQLRSSCValueExprList* low, pSQLRSSCValueExprList* high)
    : _lists{value, low, high} {}

SQLRSSCBetween::~SQLRSSCBetween() {
  for (int i = 0; i < 3; ++i) {
    delete_list(_lists[i]);
    delete[] _stores[i];
  }
}

void SQLRSSCBetween::Prepare(SQLRSPrepareContext* ctx) {
  _count = _lists[0]->NrElements();
  for (int i = 0; i < 3; ++i) _stores[i] = prepare_list(_lists[i], _stores[i], ctx);
}

SQLTruthValue SQLRSSCBetween::Evaluate() {
  SQLTruthValue lower = lexicographic(_lists[0], _stores[0], _lists[1], _stores[1], _count, SQLCompGE);
  if (lower == TV_FALSE) return TV_FALSE;
  SQLTruthValue upper = lexicographic(_lists[0], _stores[0], _lists[2], _stores[2], _count, SQLCompLE);
  return TVAnd(lower, upper);
}

void SQLRSSCBetween::Reset() {
  for (auto* l : _lists) for_list(l, [](SQLRSSCValueExpr* e, void*) { e->Reset(); }, nullptr);
}

void SQLRSSCBetween::Cost(double* primary, double* secondary) {
  *primary = *secondary = 0;
  for (auto* l : _lists) {
    double p, s;
    list_cost(l, &p, &s);
    *primary += p;
    *secondary += s;
  }
}

void SQLRSSCBetween::AcceptVisit(SQLVisitor& visitor) {
  for (auto* l : _lists) visit_list(l, visitor);
  visitor.VisitSQLRSSCBetween(this);
}

void SQLRSSCBetween::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  for (auto* l : _lists) refs_list(l, level, type, out);
}

void SQLRSSCBetween::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  for (auto* l : _lists) stores_list(l, level, out);
}

SQLTruthValueSet SQLRSSCBetween::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  SQLTruthValueSet r;
  bool null = false;
  for (auto* l : _lists) null = null || null_on(l, 0, level, columns);
  if (null) r.Insert(TV_UNKNOWN);
  else r.Insert(TV_TRUE, TV_FALSE, TV_UNKNOWN);
  return r;
}

SQLRSSCSearchCond* SQLRSSCBetween::Optimize() {
  if (_lists[1]->NrElements() > 0)
    for (auto* l : _lists) for_list(l, [](SQLRSSCValueExpr* e, void*) { e->Optimize(); }, nullptr);
  return this;
}

void SQLRSSCBetween::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  for (auto* l : _lists) params_list(l, level, columns, parameters);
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

SQLRSSCInSet::~SQLRSSCInSet() {
  delete _value;
  delete_list(_set);
  delete[] _setStores;
}

void SQLRSSCInSet::Prepare(SQLRSPrepareContext* ctx) {
  _valueStore = _value->Prepare(ctx);
  _setStores = prepare_list(_set, _setStores, ctx);
}

SQLTruthValue SQLRSSCInSet::Evaluate() {
  _value->Evaluate();
  SQLTruthValue r = TV_FALSE;
  int i = 0;
  for (const auto* e = _set->Head(); e && r != TV_TRUE; e = e->next, ++i) {
    e->element->Evaluate();
    r = TVOr(r, _valueStore->Compare(_valueStore, _setStores[i], SQLCompEQ));
  }
  return r;
}

void SQLRSSCInSet::Reset() {
  _value->Reset();
  for_list(_set, [](SQLRSSCValueExpr* e, void*) { e->Reset(); }, nullptr);
}

void SQLRSSCInSet::Cost(double* primary, double* secondary) {
  _value->Cost(primary, secondary);
  for (const auto* e = _set->Head(); e; e = e->next) {
    double p, s;
    e->element->Cost(&p, &s);
    *primary += p;
    *secondary += s;
  }
  *secondary += _set->NrElements();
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
  if (_set->NrElements() == 0) {
    r.Insert(TV_FALSE);
    return r;
  }
  if (_value->NullValueOnNullifiedCols(level, columns)) {
    r.Insert(TV_UNKNOWN);
    return r;
  }
  int nulls = 0;
  for (const auto* e = _set->Head(); e; e = e->next)
    if (e->element->NullValueOnNullifiedCols(level, columns)) ++nulls;
  if (nulls == _set->NrElements()) r.Insert(TV_UNKNOWN);
  else r.Insert(TV_TRUE, nulls > 0 ? TV_UNKNOWN : TV_FALSE);
  return r;
}

SQLRSSCSearchCond* SQLRSSCInSet::Optimize() {
  _value->Optimize();
  for_list(_set, [](SQLRSSCValueExpr* e, void*) { e->Optimize(); }, nullptr);
  return this;
}

void SQLRSSCInSet::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _value = _value->CRefs2ParameterRefs(level, columns, parameters);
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

SQLRSSCLike::~SQLRSSCLike() {
  delete _value;
  delete _pattern;
  delete[] _compiledFor;
  delete[] _code;
}

void SQLRSSCLike::Prepare(SQLRSPrepareContext* ctx) {
  _valueStore = _value->Prepare(ctx);
  _patternStore = _pattern->Prepare(ctx);
}

SQLTruthValue SQLRSSCLike::Evaluate() {
  _value->Evaluate();
  if (_valueStore->IsNull()) return TV_UNKNOWN;
  _pattern->Evaluate();
  if (_patternStore->IsNull()) return TV_UNKNOWN;
  int32_t n = _patternStore->GetLength();
  const char* p = _patternStore->GetString();
  if (n != _compiledLength || std::memcmp(p, _compiledFor, static_cast<size_t>(n)) != 0) {
    if (n > MaxPattern) {
      char text[96];
      std::snprintf(text, sizeof text, "A LIKE pattern of %d bytes is longer than %d", n, MaxPattern);
      throw SQLExKDBError(215, SQLString(text));
    }
    // "^", the pattern, "$" and the end character.
    char anchored[MaxPattern + 3];
    anchored[0] = '^';
    std::memcpy(anchored + 1, p, static_cast<size_t>(n));
    anchored[n + 1] = '$';
    anchored[n + 2] = '\0';
    if (!_code) _code = new char[8192];
    _compiledLength = -1;
    ++_compilations;
    if (!yy_expr_compile_low_level(anchored, _code, _code + 8192, '\0')) {
      char text[96];
      std::snprintf(text, sizeof text, "Invalid LIKE pattern (regular expression error %d)", yy_regex_error);
      throw SQLExKDBError(215, SQLString(text));
    }
    delete[] _compiledFor;
    _compiledFor = new char[static_cast<size_t>(n) + 1];
    std::memcpy(_compiledFor, p, static_cast<size_t>(n));
    _compiledLength = n;
  }
  return yy_expr_step(_valueStore->GetString(), _code) ? TV_TRUE : TV_FALSE;
}

void SQLRSSCLike::Reset() {
  _value->Reset();
  _pattern->Reset();
}

void SQLRSSCLike::Cost(double* primary, double* secondary) {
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

SQLRSSCSearchCond* SQLRSSCLike::Optimize() {
  _value->Optimize();
  _pattern->Optimize();
  return this;
}

void SQLRSSCLike::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _value = _value->CRefs2ParameterRefs(level, columns, parameters);
  _pattern = _pattern->CRefs2ParameterRefs(level, columns, parameters);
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

void SQLRSSCExists::Prepare(SQLRSPrepareContext* ctx) {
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
    _value = _subquery->Fetch() ? TV_TRUE : TV_FALSE;
  } catch (...) {
    _subquery->Break();
    throw;
  }
  if (_cacheable) _cached = True;
  _subquery->Break();
  return _value;
}

void SQLRSSCExists::Cost(double* primary, double* secondary) {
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
  _subquery->GetColumnRefs(level + 1, type, out);
}

void SQLRSSCExists::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _subquery->GetVariableStores(level + 1, out);
}

SQLTruthValueSet SQLRSSCExists::PossibleValuesOnNullifiedCols(int level, intList* columns) {
  SQLTruthValueSet r;
  if (_subquery->RejectsAllOnNullifiedCols(level + 1, columns)) r.Insert(TV_FALSE);
  else r.Insert(TV_TRUE, TV_FALSE);
  return r;
}

SQLRSSCSearchCond* SQLRSSCExists::Optimize() {
  _subquery = _subquery->OptimizeRS();
  return this;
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

SQLRSSCInSubquery::~SQLRSSCInSubquery() {
  delete _value;
  delete _subquery;
}

void SQLRSSCInSubquery::Prepare(SQLRSPrepareContext* ctx) {
  _valueStore = _value->Prepare(ctx);
  _subquery->Prepare(ctx);
  _columnStore = _subquery->GetValueStoreAddr(0);
}

SQLTruthValue SQLRSSCInSubquery::Evaluate() {
  SQLTruthValue r = TV_FALSE;
  _value->Evaluate();
  try {
    _subquery->Exec();
    if (!_subquery->Fetch()) {
      r = TV_FALSE;
    } else if (_valueStore->IsNull()) {
      r = TV_UNKNOWN;
    } else {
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
  if (_subquery->RejectsAllOnNullifiedCols(level + 1, columns)) r.Insert(TV_FALSE);
  else if (_value->NullValueOnNullifiedCols(level, columns)) r.Insert(TV_UNKNOWN);
  else r.Insert(TV_TRUE, TV_FALSE, TV_UNKNOWN);
  return r;
}

SQLRSSCSearchCond* SQLRSSCInSubquery::Optimize() {
  _value->Optimize();
  _subquery = _subquery->OptimizeRS();
  return this;
}

void SQLRSSCInSubquery::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _value = _value->CRefs2ParameterRefs(level, columns, parameters);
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
