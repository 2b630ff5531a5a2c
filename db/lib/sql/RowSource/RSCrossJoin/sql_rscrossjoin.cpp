// SQLRSCrossJoin: every outer row with every inner row, as a nested loop
// that re-executes the inner side per outer row with the outer values it
// needs bound as parameters; merged into one fetch when a driver can.
#include <cstdio>
#include <algorithm>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

using namespace sqlrs_join;

SQLRSCrossJoin::~SQLRSCrossJoin() {
  delete _left;
  delete _right;
}

void SQLRSCrossJoin::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _left->GetColumnRefs(level, type, out);
  _right->GetColumnRefs(level, type, out);
}

void SQLRSCrossJoin::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _left->GetVariableStores(level, out);
  _right->GetVariableStores(level, out);
}

Bool SQLRSCrossJoin::RejectsAllOnNullifiedCols(int level, intList* columns) {
  return (_left->RejectsAllOnNullifiedCols(level, columns) || _right->RejectsAllOnNullifiedCols(level, columns)) ? True
                                                                                                                : False;
}

void SQLRSCrossJoin::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _left->CRefs2ParameterRefs(level, columns, parameters);
  _right->CRefs2ParameterRefs(level, columns, parameters);
}

SQLRowSource* SQLRSCrossJoin::OptimizeTree(const SQLHints* hints) {
  if (SQLRowSource* merged = Combined(this, hints)) return merged;
  _left = _left->OptimizeTree(hints);
  _right = _right->OptimizeTree(hints);
  return this;
}

void SQLRSCrossJoin::OptimizeNode() {
  _left->OptimizeNode();
  _right->OptimizeNode();
}

SQLRowSource* SQLRSCrossJoin::PushFilter(SQLRSSCSearchCond* condition, SQLRSSCSearchCond** rest) {
  int outerCount = _left->GetNumCols();
  std::vector<SQLRSSCSearchCond*> inner, outer;
  for (SQLRSSCSearchCond* c : Conjuncts(condition)) (ReferencesFrom(c, outerCount) ? inner : outer).push_back(c);
  if (SQLRSSCSearchCond* c = Combine(inner)) {
    Parameterise(c, outerCount, _left, &_params, false);
    _right = PushInto(_right, c);
  }
  if (SQLRSSCSearchCond* c = Combine(outer)) _left = PushInto(_left, c);
  *rest = nullptr;
  return this;
}

SQLRowSource* SQLRSCrossJoin::PullFilter(SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSCrossJoin::PullFilter");
}

SQLRowSource* SQLRSCrossJoin::PullNullify(intList**, SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSCrossJoin::PullNullify");
}

Bool SQLRSCrossJoin::PushSort(SQLSortSpecList* specs) { return PushSortToOuter(_left, specs); }

SQLRowSource* SQLRSCrossJoin::PushGroup(intList*, SQLGroupSpecList*, Bool* pushed) {
  *pushed = False;
  return this;
}

SQLRowSource* SQLRSCrossJoin::PushProject(intList* columns) {
  std::vector<int> needed;
  for (const auto* e = _params.columns.Head(); e; e = e->next) needed.push_back(e->element);
  ProjectSides(columns, needed, _left->GetNumCols(), &_left, &_right);
  for (auto* e = const_cast<intList::Element*>(_params.columns.Head()); e; e = e->next)
    e->element = SQLRSIndexOf(columns, e->element);
  return this;
}

Bool SQLRSCrossJoin::RowSetIsPrepared() { return False; }

SQLRowSource* SQLRSCrossJoin::CombineJoin(SQLDatabaseInstance** instance, int* tables, Bool* combined) {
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
  delete rightInstance;
  *combined = True;
  *tables = leftTables + rightTables;
  *instance = leftInstance;
  int outerCount = _left->GetNumCols();
  SQLRowSource* left = _left;
  SQLRowSource* right = _right;
  _left = _right = nullptr;
  SQLRowSource* result;
  if (leftInstance->SupportsFiltersInJoins()) {
    // What the fetches do not absorb of their filters goes above the merge.
    SQLRSSCSearchCond *leftRest = nullptr, *rightRest = nullptr;
    left = Unfilter(left, &leftRest);
    right = Unfilter(right, &rightRest);
    Shift(rightRest, outerCount);
    result = right->CreateCrossJoin(left);
    if (leftRest && rightRest) result = new SQLRSFilter(result, new SQLRSSCAnd(leftRest, rightRest));
    else if (leftRest || rightRest) result = new SQLRSFilter(result, leftRest ? leftRest : rightRest);
  } else {
    std::vector<Nullification> recorded;
    intList* columns = nullptr;
    SQLRSSCSearchCond* condition = nullptr;
    for (;;) {
      right = right->PullNullify(&columns, &condition);
      if (!columns) break;
      ShiftList(columns, outerCount);
      Shift(condition, outerCount);
      recorded.push_back({columns, condition});
    }
    for (;;) {
      left = left->PullNullify(&columns, &condition);
      if (!columns) break;
      recorded.push_back({columns, condition});
    }
    SQLRSSCSearchCond *leftCondition = nullptr, *rightCondition = nullptr;
    left = left->PullFilter(&leftCondition);
    right = right->PullFilter(&rightCondition);
    Shift(rightCondition, outerCount);
    result = right->CreateCrossJoin(left);
    if (leftCondition && rightCondition)
      result = new SQLRSFilter(result, new SQLRSSCAnd(leftCondition, rightCondition));
    else if (leftCondition || rightCondition)
      result = new SQLRSFilter(result, leftCondition ? leftCondition : rightCondition);
    result = WrapNullifies(result, recorded);
  }
  delete this;
  return result;
}

void SQLRSCrossJoin::DoPrepare(SQLRSPrepareContext* ctx) {
  _left->Prepare(ctx);
  _right->Prepare(ctx);
  _params.Prepare(_left);
}

int SQLRSCrossJoin::DoGetNumCols() { return _left->GetNumCols() + _right->GetNumCols(); }

const SQLColumnDescriptor* SQLRSCrossJoin::DoGetColumnDescriptor(int column) {
  int n = _left->GetNumCols();
  return column < n ? _left->GetColumnDescriptor(column) : _right->GetColumnDescriptor(column - n);
}

const SQLValueStore* SQLRSCrossJoin::DoGetValueStoreAddr(int column) {
  int n = _left->GetNumCols();
  return column < n ? _left->GetValueStoreAddr(column) : _right->GetValueStoreAddr(column - n);
}

void SQLRSCrossJoin::DoSetMaxRows(int) {}

void SQLRSCrossJoin::DoExec() {
  _left->Exec();
  _joinState = 1;
}

int SQLRSCrossJoin::DoFetch() {
  while (_joinState != 0) {
    if (_joinState == 1) {
      if (!_left->Fetch()) {
        _joinState = 0;
        break;
      }
      _params.Bind();
      _right->Exec();
      _joinState = 2;
    }
    if (_right->Fetch()) return 1;
    _right->Break();
    _joinState = 1;
  }
  return 0;
}

void SQLRSCrossJoin::DoBreak() {
  _left->Break();
  if (_joinState == 2) _right->Break();
  _joinState = 0;
}

void SQLRSCrossJoin::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSCrossJoin(" << endl << incind;
  _left->Log();
  _right->Log();
  log << decind << ")" << endl;
}

void SQLRSCrossJoin::DoAcceptVisit(SQLVisitor& visitor) {
  _left->AcceptVisit(visitor);
  _right->AcceptVisit(visitor);
  visitor.VisitSQLRSCrossJoin(this);
}
