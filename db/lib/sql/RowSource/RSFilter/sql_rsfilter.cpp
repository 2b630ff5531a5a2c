// SQLRSFilter: passes the child's rows for which its condition is true, and
// moves its condition, groupings and projections into the child while
// optimising.
#include <cstdio>
#include <algorithm>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

namespace {
std::vector<SQLRSSCColumnRef*> refs_of(SQLRSSCSearchCond* c) {
  std::vector<SQLRSSCColumnRef*> v;
  pSQLRSSCColumnRefList refs;
  c->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &refs);
  for (const auto* e = refs.Head(); e; e = e->next) v.push_back(e->element);
  return v;
}
}  // namespace

SQLRSFilter::~SQLRSFilter() {
  delete _child;
  delete _condition;
}

void SQLRSFilter::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _child->GetColumnRefs(level, type, out);
  _condition->GetColumnRefs(level, type, out);
}

void SQLRSFilter::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _child->GetVariableStores(level, out);
  _condition->GetVariableStores(level, out);
}

Bool SQLRSFilter::RejectsAllOnNullifiedCols(int level, intList* columns) {
  if (!_condition->PossibleValuesOnNullifiedCols(level, columns).Contains(TV_TRUE)) return True;
  return _child->RejectsAllOnNullifiedCols(level, columns);
}

void SQLRSFilter::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _child->CRefs2ParameterRefs(level, columns, parameters);
  _condition->CRefs2ParameterRefs(level, columns, parameters);
}

SQLRowSource* SQLRSFilter::OptimizeTree(const SQLHints* hints) {
  _child = _child->OptimizeTree(hints);
  SQLRSSCSearchCond* rest = nullptr;
  SQLRSSCSearchCond* c = _condition;
  _condition = nullptr;
  _child = _child->PushFilter(c, &rest);
  if (rest) {
    _condition = rest;
    return this;
  }
  SQLRowSource* child = _child;
  _child = nullptr;
  delete this;
  return child;
}

void SQLRSFilter::OptimizeNode() {
  _child->OptimizeNode();
  _condition = _condition->Optimize();
}

SQLRowSource* SQLRSFilter::PushFilter(SQLRSSCSearchCond* condition, SQLRSSCSearchCond** rest) {
  SQLRSSCSearchCond* r = nullptr;
  _child = _child->PushFilter(condition, &r);
  if (r) _condition = new SQLRSSCAnd(_condition, r);
  *rest = nullptr;
  return this;
}

SQLRowSource* SQLRSFilter::PullFilter(SQLRSSCSearchCond** condition) {
  *condition = _condition;
  SQLRowSource* child = _child;
  _condition = nullptr;
  _child = nullptr;
  delete this;
  return child;
}

SQLRowSource* SQLRSFilter::PullNullify(intList** columns, SQLRSSCSearchCond** condition) {
  *columns = nullptr;
  *condition = nullptr;
  return this;
}

Bool SQLRSFilter::PushSort(SQLSortSpecList* specs) { return _child->PushSort(specs); }

SQLRowSource* SQLRSFilter::PushGroup(intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) {
  std::vector<SQLRSSCColumnRef*> refs = refs_of(_condition);
  int n = _child->GetNumCols();
  int k = specs->NrElements();
  std::vector<int> mark(static_cast<size_t>(n > 0 ? n : 1), -1);
  int pos = 0;
  for (const auto* e = specs->Head(); e; e = e->next, ++pos)
    if (e->element.kind == SQLGroupSpec::GroupColumn && e->element.columnId >= 0 && e->element.columnId < n &&
        mark[static_cast<size_t>(e->element.columnId)] == -1)
      mark[static_cast<size_t>(e->element.columnId)] = pos;
  for (const auto* e = groupColumns->Head(); e; e = e->next)
    if (e->element >= 0 && e->element < n && mark[static_cast<size_t>(e->element)] == -1)
      mark[static_cast<size_t>(e->element)] = -2;
  bool possible = true;
  for (SQLRSSCColumnRef* r : refs) {
    int c = r->GetColumnId();
    if (c < 0 || c >= n || mark[static_cast<size_t>(c)] == -1) {
      possible = false;
      break;
    }
    if (mark[static_cast<size_t>(c)] == -2) {
      specs->Append(SQLGroupSpec{c, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
      mark[static_cast<size_t>(c)] = specs->NrElements() - 1;
    }
  }
  *pushed = False;
  if (possible) {
    _child = _child->PushGroup(groupColumns, specs, pushed);
    if (*pushed) {
      for (SQLRSSCColumnRef* r : refs) r->SetColumnId(mark[static_cast<size_t>(r->GetColumnId())]);
      return this;
    }
  }
  // Remove the grouping columns added above.
  while (specs->NrElements() > k) {
    specs->First();
    for (int i = 0; i < specs->NrElements() - 1; ++i) specs->Next();
    specs->DeleteCurrent();
  }
  specs->First();
  return this;
}

SQLRowSource* SQLRSFilter::PushProject(intList* columns) {
  std::vector<SQLRSSCColumnRef*> refs = refs_of(_condition);
  std::vector<int> missing;
  for (SQLRSSCColumnRef* r : refs)
    if (SQLRSIndexOf(columns, r->GetColumnId()) < 0) missing.push_back(r->GetColumnId());
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  for (int c : missing) columns->Append(c);
  _child = _child->PushProject(columns);
  for (SQLRSSCColumnRef* r : refs) r->SetColumnId(SQLRSIndexOf(columns, r->GetColumnId()));
  return this;
}

Bool SQLRSFilter::RowSetIsPrepared() { return _child->RowSetIsPrepared(); }

SQLRowSource* SQLRSFilter::CombineJoin(SQLDatabaseInstance** instance, int* tables, Bool* combined) {
  _child = _child->CombineJoin(instance, tables, combined);
  return this;
}

SQLRowSource* SQLRSFilter::Dissolve(SQLRSSCSearchCond** rest) {
  SQLRSSCSearchCond* c = _condition;
  _condition = nullptr;
  SQLRowSource* child = _child->PushFilter(c, rest);
  _child = nullptr;
  delete this;
  return child;
}

// The joins take the filters of their sides apart before they merge (see
// the joins' CombineJoin), so a filter reaching here has its condition
// absorbed completely; a rest would be lost, which is a fatal state.
#define SQLRS_FILTER_FORWARD(call)                                                              \
  SQLRSSCSearchCond* rest = nullptr;                                                            \
  SQLRowSource* child = Dissolve(&rest);                                                        \
  if (rest) SQLAbort(__FILE__, __LINE__, "A filter to be merged into a join left a condition"); \
  return child->call;

SQLRSFetch* SQLRSFilter::CreateCrossJoin(SQLRSFetch* inner) { SQLRS_FILTER_FORWARD(CreateCrossJoin(inner)) }
SQLRSFetch* SQLRSFilter::CreateCrossJoin(SQLRowSource* outer) { SQLRS_FILTER_FORWARD(CreateCrossJoin(outer)) }
SQLRSFetch* SQLRSFilter::CreateLeftOuterJoin(SQLRSFetch* inner, SQLRSSCSearchCond* joinCondition) {
  SQLRS_FILTER_FORWARD(CreateLeftOuterJoin(inner, joinCondition))
}
SQLRSFetch* SQLRSFilter::CreateLeftOuterJoin(SQLRowSource* outer, SQLRSSCSearchCond* joinCondition) {
  SQLRS_FILTER_FORWARD(CreateLeftOuterJoin(outer, joinCondition))
}
SQLRSFetch* SQLRSFilter::CreateConstLeftOuterJoin(SQLRSSCSearchCond* joinCondition) {
  SQLRS_FILTER_FORWARD(CreateConstLeftOuterJoin(joinCondition))
}
#undef SQLRS_FILTER_FORWARD

void SQLRSFilter::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  SQLRSScopeGuard guard(ctx, _child->GetNumCols(), SQLRSStoreMap(_child), _child);
  _condition->Prepare(ctx);
}

int SQLRSFilter::DoGetNumCols() { return _child->GetNumCols(); }
const SQLColumnDescriptor* SQLRSFilter::DoGetColumnDescriptor(int column) { return _child->GetColumnDescriptor(column); }
const SQLValueStore* SQLRSFilter::DoGetValueStoreAddr(int column) { return _child->GetValueStoreAddr(column); }
void SQLRSFilter::DoSetMaxRows(int) {}
void SQLRSFilter::DoExec() { _child->Exec(); }

int SQLRSFilter::DoFetch() {
  for (;;) {
    if (!_child->Fetch()) return 0;
    if (_condition->Evaluate() == TV_TRUE) return 1;
    if (SQLLogger::Instance().LogFlagIsSet(SQLLogger::Eval::Rs)) SQLLogger::Instance() << "Row rejected" << endl;
  }
}

void SQLRSFilter::DoBreak() {
  _child->Break();
  _condition->Reset();
}

void SQLRSFilter::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSFilter(" << endl << incind << "Filter:" << endl << incind;
  _condition->Log();
  log << decind << "Child:" << endl << incind;
  _child->Log();
  log << decind << decind << ")" << endl;
}

void SQLRSFilter::DoAcceptVisit(SQLVisitor& visitor) {
  _child->AcceptVisit(visitor);
  _condition->AcceptVisit(visitor);
  visitor.VisitSQLRSFilter(this);
}
