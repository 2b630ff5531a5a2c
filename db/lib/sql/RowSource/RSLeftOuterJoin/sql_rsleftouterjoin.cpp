// SQLRSLeftOuterJoin: every outer row with its matching inner rows, or with
// one row of nulls when none matches; a nested loop over a parameterised
// inner side, or one fetch when a driver can join both sides.
#include <cstdio>
#include <algorithm>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

using namespace sqlrs_join;

namespace {
// Sets an output store null; an array element by element.
void set_null(SQLValueStore* v) {
  if (v->GetType() == SQL_ARRAY)
    for (int32_t i = 0; i < v->GetDimension(); ++i) v->GetElement(i)->SetNull();
  else v->SetNull();
}
}  // namespace

void SQLRSNullOutputs(SQLValueStore* outputs, int count) {
  for (int i = 0; i < count; ++i) set_null(&outputs[i]);
}

SQLValueStore* SQLRSMakeOutputs(SQLRowSource* rs, int count) {
  auto* outputs = new SQLValueStore[static_cast<size_t>(count > 0 ? count : 1)];
  for (int i = 0; i < count; ++i) {
    const SQLColumnDescriptor* d = rs->GetColumnDescriptor(i);
    if (d->GetDepth() < 2) outputs[i].SetNull();
    else outputs[i].SetDimension(d->GetDepth());
  }
  return outputs;
}

SQLRSLeftOuterJoin::~SQLRSLeftOuterJoin() {
  delete _left;
  delete _right;
  delete _condition;
  delete[] _outputs;
  delete[] _innerStores;
}

void SQLRSLeftOuterJoin::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _left->GetColumnRefs(level, type, out);
  _right->GetColumnRefs(level, type, out);
  if (_condition) _condition->GetColumnRefs(level, type, out);
}

void SQLRSLeftOuterJoin::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _left->GetVariableStores(level, out);
  _right->GetVariableStores(level, out);
  if (_condition) _condition->GetVariableStores(level, out);
}

Bool SQLRSLeftOuterJoin::RejectsAllOnNullifiedCols(int level, intList* columns) {
  return _left->RejectsAllOnNullifiedCols(level, columns);
}

void SQLRSLeftOuterJoin::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _left->CRefs2ParameterRefs(level, columns, parameters);
  _right->CRefs2ParameterRefs(level, columns, parameters);
  if (_condition) _condition->CRefs2ParameterRefs(level, columns, parameters);
}

SQLRowSource* SQLRSLeftOuterJoin::OptimizeTree(const SQLHints* hints) {
  if (SQLRowSource* merged = Combined(this, hints)) return merged;
  _left = _left->OptimizeTree(hints);
  _right = _right->OptimizeTree(hints);
  if (_condition) {
    SQLRSSCSearchCond* c = _condition;
    _condition = nullptr;
    Parameterise(c, _left->GetNumCols(), _left, &_params, true);
    _right = PushInto(_right, c);
  }
  return this;
}

void SQLRSLeftOuterJoin::OptimizeNode() {
  _left->OptimizeNode();
  _right->OptimizeNode();
  if (_condition) _condition = _condition->Optimize();
}

SQLRowSource* SQLRSLeftOuterJoin::PushFilter(SQLRSSCSearchCond* condition, SQLRSSCSearchCond** rest) {
  int outerCount = _left->GetNumCols();
  std::vector<SQLRSSCSearchCond*> inner, outer;
  for (SQLRSSCSearchCond* c : Conjuncts(condition)) (ReferencesFrom(c, outerCount) ? inner : outer).push_back(c);
  *rest = Combine(inner);
  if (SQLRSSCSearchCond* c = Combine(outer)) _left = PushInto(_left, c);
  return this;
}

SQLRowSource* SQLRSLeftOuterJoin::PullFilter(SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSLeftOuterJoin::PullFilter");
}

SQLRowSource* SQLRSLeftOuterJoin::PullNullify(intList**, SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSLeftOuterJoin::PullNullify");
}

Bool SQLRSLeftOuterJoin::PushSort(SQLSortSpecList* specs) { return PushSortToOuter(_left, specs); }

SQLRowSource* SQLRSLeftOuterJoin::PushGroup(intList*, SQLGroupSpecList*, Bool* pushed) {
  *pushed = False;
  return this;
}

SQLRowSource* SQLRSLeftOuterJoin::PushProject(intList* columns) {
  std::vector<int> needed;
  for (const auto* e = _params.columns.Head(); e; e = e->next) needed.push_back(e->element);
  std::vector<SQLRSSCColumnRef*> refs;
  if (_condition) {
    pSQLRSSCColumnRefList list;
    _condition->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &list);
    for (const auto* e = list.Head(); e; e = e->next) {
      refs.push_back(e->element);
      needed.push_back(e->element->GetColumnId());
    }
  }
  ProjectSides(columns, needed, _left->GetNumCols(), &_left, &_right);
  for (SQLRSSCColumnRef* r : refs) r->SetColumnId(SQLRSIndexOf(columns, r->GetColumnId()));
  for (auto* e = const_cast<intList::Element*>(_params.columns.Head()); e; e = e->next)
    e->element = SQLRSIndexOf(columns, e->element);
  return this;
}

Bool SQLRSLeftOuterJoin::RowSetIsPrepared() { return False; }

SQLRowSource* SQLRSLeftOuterJoin::CombineJoin(SQLDatabaseInstance** instance, int* tables, Bool* combined) {
  SQLDatabaseInstance *leftInstance = nullptr, *rightInstance = nullptr;
  int leftTables = 0, rightTables = 0;
  Bool leftCombined = False, rightCombined = False;
  *combined = False;
  _right = _right->CombineJoin(&rightInstance, &rightTables, &rightCombined);
  _left = _left->CombineJoin(&leftInstance, &leftTables, &leftCombined);
  if (!leftCombined || !rightCombined || !leftInstance || !rightInstance ||
      !leftInstance->IsCompatible(rightInstance) || leftInstance->MaxTablesJoined() < leftTables + rightTables) {
    delete leftInstance;
    delete rightInstance;
    return this;
  }
  int outerCount = _left->GetNumCols();
  int innerCount = _right->GetNumCols();
  SQLRowSource* result;
  if (leftInstance->SupportsFiltersInJoins()) {
    SQLRSSCSearchCond *leftRest = nullptr, *rightRest = nullptr;
    _left = Unfilter(_left, &leftRest);
    _right = Unfilter(_right, &rightRest);
    if (rightRest) {
      // A condition of the inner side that its fetch cannot take must stay
      // below the outer join: the join is not merged.
      _right = new SQLRSFilter(_right, rightRest);
      if (leftRest) _left = new SQLRSFilter(_left, leftRest);
      delete leftInstance;
      delete rightInstance;
      return this;
    }
    result = _right->CreateLeftOuterJoin(_left, _condition);
    // An outer-side condition gives the same rows above the join.
    if (leftRest) result = new SQLRSFilter(result, leftRest);
  } else if (!LiftableIntoOuterJoin(_left, _right)) {
    // Nullifying above the merged fetch would repeat a null-extended row
    // once per inner row the lifted condition rejects: not merged.
    delete leftInstance;
    delete rightInstance;
    return this;
  } else {
    std::vector<Nullification> recorded;
    SQLRSSCSearchCond* rightCondition = nullptr;
    _right = _right->PullFilter(&rightCondition);
    if (rightCondition) {
      Shift(rightCondition, outerCount);
      recorded.push_back({Range(outerCount, innerCount), rightCondition});
    }
    intList* columns = nullptr;
    SQLRSSCSearchCond* condition = nullptr;
    _left = _left->PullNullify(&columns, &condition);
    if (columns) {
      recorded.push_back({Range(outerCount, innerCount), _condition ? _condition->Copy() : nullptr});
      recorded.push_back({columns, condition});
      for (;;) {
        _left = _left->PullNullify(&columns, &condition);
        if (!columns) break;
        recorded.push_back({columns, condition});
      }
    }
    SQLRSSCSearchCond* leftCondition = nullptr;
    _left = _left->PullFilter(&leftCondition);
    result = _right->CreateLeftOuterJoin(_left, _condition);
    if (leftCondition) result = new SQLRSFilter(result, leftCondition);
    result = WrapNullifies(result, recorded);
  }
  delete rightInstance;
  *combined = True;
  *tables = leftTables + rightTables;
  *instance = leftInstance;
  _left = _right = nullptr;
  _condition = nullptr;
  delete this;
  return result;
}

void SQLRSLeftOuterJoin::DoPrepare(SQLRSPrepareContext* ctx) {
  _left->Prepare(ctx);
  _right->Prepare(ctx);
  _params.Prepare(_left);
  int outerCount = _left->GetNumCols();
  _innerCount = _right->GetNumCols();
  if (_condition) {
    int n = outerCount + _innerCount;
    auto** map = new const SQLValueStore*[static_cast<size_t>(n > 0 ? n : 1)];
    for (int i = 0; i < outerCount; ++i) map[i] = _left->GetValueStoreAddr(i);
    for (int i = 0; i < _innerCount; ++i) map[outerCount + i] = _right->GetValueStoreAddr(i);
    SQLRSScopeGuard guard(ctx, n, map, this);
    _condition->Prepare(ctx);
  }
  delete[] _outputs;
  _outputs = nullptr;
  delete[] _innerStores;
  _innerStores = nullptr;
  _outputs = SQLRSMakeOutputs(_right, _innerCount);
  _innerStores = SQLRSStoreMap(_right);
}

int SQLRSLeftOuterJoin::DoGetNumCols() { return _left->GetNumCols() + _right->GetNumCols(); }

const SQLColumnDescriptor* SQLRSLeftOuterJoin::DoGetColumnDescriptor(int column) {
  int n = _left->GetNumCols();
  return column < n ? _left->GetColumnDescriptor(column) : _right->GetColumnDescriptor(column - n);
}

const SQLValueStore* SQLRSLeftOuterJoin::DoGetValueStoreAddr(int column) {
  int n = _left->GetNumCols();
  return column < n ? _left->GetValueStoreAddr(column) : &_outputs[column - n];
}

void SQLRSLeftOuterJoin::DoSetMaxRows(int rows) { _left->SetMaxRows(rows); }

void SQLRSLeftOuterJoin::DoExec() {
  _left->Exec();
  _joinState = 1;
}

int SQLRSLeftOuterJoin::DoFetch() {
  for (;;) {
    if (_joinState == 0) return 0;
    if (_joinState == 1) {
      if (!_left->Fetch()) {
        _joinState = 0;
        return 0;
      }
      _params.Bind();
      _right->Exec();
      _joinState = 2;
    }
    while (_right->Fetch()) {
      if (_condition && _condition->Evaluate() != TV_TRUE) continue;
      for (int i = 0; i < _innerCount; ++i) _outputs[i].Copy(_innerStores[i]);
      _joinState = 3;
      return 1;
    }
    _right->Break();
    bool unmatched = _joinState == 2;
    if (unmatched) SQLRSNullOutputs(_outputs, _innerCount);
    _joinState = 1;
    if (unmatched) return 1;
  }
}

void SQLRSLeftOuterJoin::DoBreak() {
  _left->Break();
  if (_joinState == 2 || _joinState == 3) _right->Break();
  if (_condition) _condition->Reset();
  _joinState = 0;
}

void SQLRSLeftOuterJoin::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSLeftOuterJoin(" << endl << incind << "LeftRS: ";
  _left->Log();
  log << "RightRS: ";
  _right->Log();
  LogJoinCondition(_condition);
  log << decind << ")" << endl;
}

void SQLRSLeftOuterJoin::DoAcceptVisit(SQLVisitor& visitor) {
  _left->AcceptVisit(visitor);
  _right->AcceptVisit(visitor);
  visitor.VisitSQLRSLeftOuterJoin(this);
  if (_condition) _condition->AcceptVisit(visitor);
}
