// SQLRSConstLeftOuterJoin: the left outer join of one constant row without
// columns: the matching rows of its child, or one row of nulls.
#include <cstdio>
#include <algorithm>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

using namespace sqlrs_join;

SQLRSConstLeftOuterJoin::~SQLRSConstLeftOuterJoin() {
  delete _child;
  delete _condition;
  delete[] _outputs;
  delete[] _childStores;
}

void SQLRSConstLeftOuterJoin::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _child->GetColumnRefs(level, type, out);
  if (_condition) _condition->GetColumnRefs(level, type, out);
}

void SQLRSConstLeftOuterJoin::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _child->GetVariableStores(level, out);
  if (_condition) _condition->GetVariableStores(level, out);
}

Bool SQLRSConstLeftOuterJoin::RejectsAllOnNullifiedCols(int, intList*) { return False; }

void SQLRSConstLeftOuterJoin::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _child->CRefs2ParameterRefs(level, columns, parameters);
  if (_condition) _condition->CRefs2ParameterRefs(level, columns, parameters);
}

SQLRowSource* SQLRSConstLeftOuterJoin::OptimizeTree(const SQLHints* hints) {
  if (SQLRowSource* merged = Combined(this, hints)) return merged;
  _child = _child->OptimizeTree(hints);
  SQLRSSCSearchCond* c = _condition;
  _condition = nullptr;
  _child = PushInto(_child, c);
  return this;
}

void SQLRSConstLeftOuterJoin::OptimizeNode() {
  _child->OptimizeNode();
  if (_condition) _condition = _condition->Optimize();
}

SQLRowSource* SQLRSConstLeftOuterJoin::PushFilter(SQLRSSCSearchCond* condition, SQLRSSCSearchCond** rest) {
  *rest = condition;
  return this;
}

SQLRowSource* SQLRSConstLeftOuterJoin::PullFilter(SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSConstLeftOuterJoin::PullFilter");
}

SQLRowSource* SQLRSConstLeftOuterJoin::PullNullify(intList**, SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSConstLeftOuterJoin::PullNullify");
}

Bool SQLRSConstLeftOuterJoin::PushSort(SQLSortSpecList* specs) { return _child->PushSort(specs); }

SQLRowSource* SQLRSConstLeftOuterJoin::PushGroup(intList*, SQLGroupSpecList*, Bool* pushed) {
  *pushed = False;
  return this;
}

SQLRowSource* SQLRSConstLeftOuterJoin::PushProject(intList* columns) {
  if (!_condition) {
    _child = _child->PushProject(columns);
    return this;
  }
  pSQLRSSCColumnRefList refs;
  _condition->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &refs);
  std::vector<int> missing;
  for (const auto* e = refs.Head(); e; e = e->next)
    if (SQLRSIndexOf(columns, e->element->GetColumnId()) < 0) missing.push_back(e->element->GetColumnId());
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  for (int c : missing) columns->Append(c);
  _child = _child->PushProject(columns);
  for (const auto* e = refs.Head(); e; e = e->next) e->element->SetColumnId(SQLRSIndexOf(columns, e->element->GetColumnId()));
  return this;
}

Bool SQLRSConstLeftOuterJoin::RowSetIsPrepared() { return _child->RowSetIsPrepared(); }

SQLRowSource* SQLRSConstLeftOuterJoin::CombineJoin(SQLDatabaseInstance** instance, int* tables, Bool* combined) {
  _child = _child->CombineJoin(instance, tables, combined);
  if (!*combined || !*instance || (*instance)->MaxTablesJoined() < *tables + 1) {
    delete *instance;
    *instance = nullptr;
    *combined = False;
    return this;
  }
  SQLRowSource* result;
  if ((*instance)->SupportsFiltersInJoins()) {
    SQLRSSCSearchCond* rest = nullptr;
    _child = Unfilter(_child, &rest);
    if (rest) {
      // The child's own condition must stay below the join: not merged.
      _child = new SQLRSFilter(_child, rest);
      delete *instance;
      *instance = nullptr;
      *combined = False;
      return this;
    }
    result = _child->CreateConstLeftOuterJoin(_condition);
  } else if (!LiftableIntoOuterJoin(nullptr, _child)) {
    // A nullified row per rejected child row is not the one row of nulls.
    delete *instance;
    *instance = nullptr;
    *combined = False;
    return this;
  } else {
    std::vector<Nullification> recorded;
    int count = _child->GetNumCols();
    SQLRSSCSearchCond* childCondition = nullptr;
    _child = _child->PullFilter(&childCondition);
    if (childCondition) recorded.push_back({Range(0, count), childCondition});
    result = _child->CreateConstLeftOuterJoin(_condition);
    result = WrapNullifies(result, recorded);
  }
  *tables += 1;
  _child = nullptr;
  _condition = nullptr;
  delete this;
  return result;
}

void SQLRSConstLeftOuterJoin::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  _count = _child->GetNumCols();
  if (_condition) {
    SQLRSScopeGuard guard(ctx, _count, SQLRSStoreMap(_child), this);
    _condition->Prepare(ctx);
  }
  delete[] _outputs;
  _outputs = nullptr;
  delete[] _childStores;
  _childStores = nullptr;
  _outputs = SQLRSMakeOutputs(_child, _count);
  _childStores = SQLRSStoreMap(_child);
}

int SQLRSConstLeftOuterJoin::DoGetNumCols() { return _child->GetNumCols(); }
const SQLColumnDescriptor* SQLRSConstLeftOuterJoin::DoGetColumnDescriptor(int column) {
  return _child->GetColumnDescriptor(column);
}
const SQLValueStore* SQLRSConstLeftOuterJoin::DoGetValueStoreAddr(int column) { return &_outputs[column]; }
void SQLRSConstLeftOuterJoin::DoSetMaxRows(int) {}

void SQLRSConstLeftOuterJoin::DoExec() {
  _child->Exec();
  _joinState = 1;
}

int SQLRSConstLeftOuterJoin::DoFetch() {
  if (_joinState == 0) return 0;
  while (_child->Fetch()) {
    if (_condition && _condition->Evaluate() != TV_TRUE) continue;
    for (int i = 0; i < _count; ++i) _outputs[i].Copy(_childStores[i]);
    _joinState = 2;
    return 1;
  }
  _child->Break();
  bool none = _joinState == 1;
  _joinState = 0;
  if (none) {
    SQLRSNullOutputs(_outputs, _count);
    return 1;
  }
  return 0;
}

void SQLRSConstLeftOuterJoin::DoBreak() {
  if (_joinState == 1 || _joinState == 2) _child->Break();
  if (_condition) _condition->Reset();
  _joinState = 0;
}

void SQLRSConstLeftOuterJoin::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSConstLeftOuterJoin(" << endl << incind << "ChildRS: ";
  _child->Log();
  LogJoinCondition(_condition);
  log << decind << ")" << endl;
}

void SQLRSConstLeftOuterJoin::DoAcceptVisit(SQLVisitor& visitor) {
  _child->AcceptVisit(visitor);
  visitor.VisitSQLRSConstLeftOuterJoin(this);
  if (_condition) _condition->AcceptVisit(visitor);
}
