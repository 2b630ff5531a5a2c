// SQLRSNullify: the child's rows, with a list of columns shown as null
// whenever a condition is not true for the row; rebuilds outer-join
// semantics above a merged fetch, and moves out of the way while optimising.
#include <cstdio>
#include <algorithm>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

using namespace sqlrs_join;

namespace {
bool references_any(SQLRSSCSearchCond* c, const intList* columns) {
  pSQLRSSCColumnRefList refs;
  c->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &refs);
  for (const auto* e = refs.Head(); e; e = e->next)
    if (SQLRSIndexOf(columns, e->element->GetColumnId()) >= 0) return true;
  return false;
}

SQLRSSCSearchCond* and_of(SQLRSSCSearchCond* a, SQLRSSCSearchCond* b) {
  if (!a) return b;
  if (!b) return a;
  return new SQLRSSCAnd(a, b);
}
}  // namespace

SQLRSNullify::~SQLRSNullify() {
  delete _child;
  delete _columns;
  delete _condition;
  FreePrepared();
}

void SQLRSNullify::FreePrepared() {
  delete[] _outputs;
  delete[] _dimensions;
  delete[] _addresses;
  delete[] _sources;
  _outputs = nullptr;
  _dimensions = nullptr;
  _addresses = _sources = nullptr;
}

void SQLRSNullify::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _child->GetColumnRefs(level, type, out);
  if (_condition) _condition->GetColumnRefs(level, type, out);
}

void SQLRSNullify::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _child->GetVariableStores(level, out);
  if (_condition) _condition->GetVariableStores(level, out);
}

Bool SQLRSNullify::RejectsAllOnNullifiedCols(int level, intList* columns) {
  return _child->RejectsAllOnNullifiedCols(level, columns);
}

void SQLRSNullify::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _child->CRefs2ParameterRefs(level, columns, parameters);
  if (_condition) _condition->CRefs2ParameterRefs(level, columns, parameters);
}

SQLRowSource* SQLRSNullify::OptimizeTree(const SQLHints* hints) {
  _child = _child->OptimizeTree(hints);
  return this;
}

void SQLRSNullify::OptimizeNode() {
  _child->OptimizeNode();
  if (_condition) _condition = _condition->Optimize();
}

SQLRowSource* SQLRSNullify::PushFilter(SQLRSSCSearchCond* condition, SQLRSSCSearchCond** rest) {
  std::vector<SQLRSSCSearchCond*> free, tolerant, rejecting;
  for (SQLRSSCSearchCond* c : Conjuncts(condition)) {
    if (!references_any(c, _columns)) free.push_back(c);
    else if (c->PossibleValuesOnNullifiedCols(0, _columns).Contains(TV_TRUE)) tolerant.push_back(c);
    else rejecting.push_back(c);
  }
  if (rejecting.empty()) {
    SQLRSSCSearchCond* r = nullptr;
    if (SQLRSSCSearchCond* f = Combine(free)) _child = _child->PushFilter(f, &r);
    *rest = and_of(r, Combine(tolerant));
    return this;
  }
  // Every row that passes has its nullified columns set, so the condition
  // held for it: this node changes nothing and goes.
  SQLRSSCSearchCond* all = and_of(and_of(Combine(rejecting), Combine(tolerant)), Combine(free));
  all = and_of(all, _condition);
  _condition = nullptr;
  SQLRowSource* child = PushInto(_child, all);
  _child = nullptr;
  *rest = nullptr;
  delete this;
  return child;
}

SQLRowSource* SQLRSNullify::PullFilter(SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSNullify::PullFilter");
}

SQLRowSource* SQLRSNullify::PullNullify(intList** columns, SQLRSSCSearchCond** condition) {
  *columns = _columns;
  *condition = _condition;
  SQLRowSource* child = _child;
  _columns = nullptr;
  _condition = nullptr;
  _child = nullptr;
  delete this;
  return child;
}

Bool SQLRSNullify::PushSort(SQLSortSpecList* specs) {
  for (const auto* e = specs->Head(); e; e = e->next)
    if (SQLRSIndexOf(_columns, e->element.position) >= 0) return False;
  return _child->PushSort(specs);
}

SQLRowSource* SQLRSNullify::PushGroup(intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) {
  intList used;
  for (const auto* e = specs->Head(); e; e = e->next) {
    if (e->element.kind < 0 || e->element.kind > 2) SQLAbort(__FILE__, __LINE__, "Unexpected type");
    if (e->element.kind != SQLGroupSpec::CountStar) used.Append(e->element.columnId);
  }
  for (const auto* e = groupColumns->Head(); e; e = e->next) used.Append(e->element);
  for (const auto* e = _columns->Head(); e; e = e->next)
    if (SQLRSIndexOf(&used, e->element) >= 0) {
      *pushed = False;
      return this;
    }
  SQLRowSource* child = _child->PushGroup(groupColumns, specs, pushed);
  _child = nullptr;
  delete this;
  return child;
}

SQLRowSource* SQLRSNullify::PushProject(intList* columns) {
  auto* kept = new intList;
  for (const auto* e = _columns->Head(); e; e = e->next)
    if (SQLRSIndexOf(columns, e->element) >= 0) kept->Append(e->element);
  delete _columns;
  _columns = kept;
  std::vector<SQLRSSCColumnRef*> refs;
  if (_columns->NrElements() > 0 && _condition) {
    pSQLRSSCColumnRefList list;
    _condition->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &list);
    std::vector<int> missing;
    for (const auto* e = list.Head(); e; e = e->next) {
      refs.push_back(e->element);
      if (SQLRSIndexOf(columns, e->element->GetColumnId()) < 0) missing.push_back(e->element->GetColumnId());
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    for (int c : missing) columns->Append(c);
  }
  _child = _child->PushProject(columns);
  if (_columns->NrElements() == 0) {
    SQLRowSource* child = _child;
    _child = nullptr;
    delete this;
    return child;
  }
  for (SQLRSSCColumnRef* r : refs) r->SetColumnId(SQLRSIndexOf(columns, r->GetColumnId()));
  for (auto* e = const_cast<intList::Element*>(_columns->Head()); e; e = e->next)
    e->element = SQLRSIndexOf(columns, e->element);
  return this;
}

Bool SQLRSNullify::RowSetIsPrepared() { return _child->RowSetIsPrepared(); }

SQLRowSource* SQLRSNullify::CombineJoin(SQLDatabaseInstance**, int*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSNullify::CombineJoin");
}

void SQLRSNullify::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  int n = _child->GetNumCols();
  if (_condition) {
    SQLRSScopeGuard guard(ctx, n, SQLRSStoreMap(_child), this);
    _condition->Prepare(ctx);
  }
  FreePrepared();
  _nullified = _columns->NrElements();
  _outputs = new SQLValueStore[static_cast<size_t>(_nullified > 0 ? _nullified : 1)];
  _dimensions = new int32_t[static_cast<size_t>(_nullified > 0 ? _nullified : 1)]();
  _sources = new const SQLValueStore*[static_cast<size_t>(_nullified > 0 ? _nullified : 1)];
  _addresses = SQLRSStoreMap(_child);
  int i = 0;
  for (const auto* e = _columns->Head(); e; e = e->next, ++i) {
    _sources[i] = _child->GetValueStoreAddr(e->element);
    _addresses[e->element] = &_outputs[i];
  }
}

int SQLRSNullify::DoGetNumCols() { return _child->GetNumCols(); }
const SQLColumnDescriptor* SQLRSNullify::DoGetColumnDescriptor(int column) { return _child->GetColumnDescriptor(column); }
const SQLValueStore* SQLRSNullify::DoGetValueStoreAddr(int column) { return _addresses[column]; }
void SQLRSNullify::DoSetMaxRows(int rows) { _child->SetMaxRows(rows); }

void SQLRSNullify::DoExec() {
  _child->Exec();
  _firstRow = True;
}

int SQLRSNullify::DoFetch() {
  if (!_child->Fetch()) return 0;
  if (_firstRow) {
    for (int i = 0; i < _nullified; ++i) {
      _dimensions[i] = _sources[i]->GetType() == SQL_ARRAY ? _sources[i]->GetDimension() : 0;
      if (_dimensions[i] > 0) _outputs[i].SetDimension(_dimensions[i]);
    }
    _firstRow = False;
  }
  // Without a condition nothing is nullified.
  bool keep = !_condition || _condition->Evaluate() == TV_TRUE;
  for (int i = 0; i < _nullified; ++i) {
    if (keep) {
      _outputs[i].Copy(_sources[i]);
    } else if (_dimensions[i] > 0) {
      _outputs[i].SetDimension(_dimensions[i]);
      for (int32_t j = 0; j < _dimensions[i]; ++j) _outputs[i].GetElement(j)->SetNull();
    } else {
      _outputs[i].SetNull();
    }
  }
  return 1;
}

void SQLRSNullify::DoBreak() {
  _child->Break();
  if (_condition) _condition->Reset();
}

void SQLRSNullify::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSNullify(" << endl << incind << "Condition:" << endl << incind;
  if (_condition) _condition->Log();
  log << decind << "Nullify column ids:";
  for (const auto* e = _columns->Head(); e; e = e->next) log << static_cast<int32_t>(e->element) << " ";
  log << endl << "Child:" << endl << incind;
  _child->Log();
  log << decind << decind << ")" << endl;
}

void SQLRSNullify::DoAcceptVisit(SQLVisitor& visitor) {
  _child->AcceptVisit(visitor);
  if (_condition) _condition->AcceptVisit(visitor);
  visitor.VisitSQLRSNullify(this);
}
