// Shared steps of the joins (see sql_rsjoin.h) and the parameters that
// carry outer values into the inner side.
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"

#include <algorithm>

#include "db/lib/sql/Logger/sql_logger.h"

namespace sqlrs_join {

std::vector<SQLRSSCSearchCond*> Conjuncts(SQLRSSCSearchCond* condition) {
  std::vector<SQLRSSCSearchCond*> v;
  if (!condition) return v;
  pSQLRSSCSearchCondList list;
  condition->CollapseAnd(&list);
  for (const auto* e = list.Head(); e; e = e->next) v.push_back(e->element);
  return v;
}

SQLRSSCSearchCond* Combine(const std::vector<SQLRSSCSearchCond*>& conditions) {
  if (conditions.empty()) return nullptr;
  if (conditions.size() == 1) return conditions[0];
  auto* list = new pSQLRSSCSearchCondList;
  for (auto* c : conditions) list->Append(c);
  return new SQLRSSCAnd(list);
}

bool ReferencesFrom(SQLRSSCSearchCond* condition, int first) {
  pSQLRSSCColumnRefList refs;
  condition->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &refs);
  for (const auto* e = refs.Head(); e; e = e->next)
    if (e->element->GetColumnId() >= first) return true;
  return false;
}

void Shift(SQLRSSCSearchCond* condition, int delta) {
  if (!condition || delta == 0) return;
  pSQLRSSCColumnRefList refs;
  condition->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &refs);
  for (const auto* e = refs.Head(); e; e = e->next) e->element->SetColumnId(e->element->GetColumnId() + delta);
}

SQLRowSource* PushInto(SQLRowSource* side, SQLRSSCSearchCond* condition) {
  if (!condition) return side;
  SQLRSSCSearchCond* rest = nullptr;
  side = side->PushFilter(condition, &rest);
  if (rest) side = new SQLRSFilter(side, rest);
  return side;
}

void Parameterise(SQLRSSCSearchCond* condition, int outerCount, SQLRowSource* outer, SQLRSJoinParameters* params,
                  bool parameterPerReference) {
  std::vector<SQLRSSCColumnRef*> inner;
  {
    pSQLRSSCColumnRefList refs;
    condition->GetColumnRefs(0, SQLRSSCLocalColumnRefs, &refs);
    for (const auto* e = refs.Head(); e; e = e->next) {
      SQLRSSCColumnRef* r = e->element;
      if (r->GetColumnId() < outerCount)
        params->Add(r->GetColumnId(), outer->GetColumnDescriptor(r->GetColumnId()), parameterPerReference);
      else
        inner.push_back(r);
    }
  }
  if (params->columns.NrElements() > 0) condition->CRefs2ParameterRefs(0, &params->columns, &params->parameters);
  for (SQLRSSCColumnRef* r : inner) r->SetColumnId(r->GetColumnId() - outerCount);
}

SQLRowSource* Unfilter(SQLRowSource* side, SQLRSSCSearchCond** rest) {
  *rest = nullptr;
  while (auto* filter = dynamic_cast<SQLRSFilter*>(side)) {
    SQLRSSCSearchCond* condition = nullptr;
    SQLRowSource* child = filter->PullFilter(&condition);
    SQLRSSCSearchCond* r = nullptr;
    side = child->PushFilter(condition, &r);
    if (r) *rest = *rest ? new SQLRSSCAnd(*rest, r) : r;
  }
  return side;
}

SQLRowSource* WrapNullifies(SQLRowSource* node, std::vector<Nullification>& recorded) {
  for (auto it = recorded.rbegin(); it != recorded.rend(); ++it) node = new SQLRSNullify(node, it->columns, it->condition);
  recorded.clear();
  return node;
}

bool LiftableIntoOuterJoin(SQLRowSource* outer, SQLRowSource* inner) {
  if (dynamic_cast<SQLRSFilter*>(inner) || dynamic_cast<SQLRSNullify*>(inner)) return false;
  while (auto* f = dynamic_cast<SQLRSFilter*>(outer)) outer = f->GetChild();
  return dynamic_cast<SQLRSNullify*>(outer) == nullptr;
}

SQLRowSource* Combined(SQLRowSource* join, const SQLHints* hints) {
  SQLDatabaseInstance* instance = nullptr;
  int tables = 0;
  Bool combined = False;
  SQLRowSource* node = join->CombineJoin(&instance, &tables, &combined);
  if (!combined) return nullptr;
  delete instance;
  return node->OptimizeTree(hints);
}

void ProjectSides(intList* columns, std::vector<int> needed, int outerCount, SQLRowSource** left,
                  SQLRowSource** right) {
  std::vector<int> missing;
  for (int c : needed)
    if (SQLRSIndexOf(columns, c) < 0) missing.push_back(c);
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  for (int c : missing) columns->Append(c);
  auto* outer = new intList;
  auto* inner = new intList;
  for (const auto* e = columns->Head(); e; e = e->next)
    (e->element < outerCount ? outer : inner)->Append(e->element < outerCount ? e->element : e->element - outerCount);
  // A driver's select list needs a column.
  if (outer->NrElements() == 0) outer->Append(0);
  if (inner->NrElements() == 0) inner->Append(0);
  *left = (*left)->PushProject(outer);
  *right = (*right)->PushProject(inner);
  while (columns->First()) columns->DeleteCurrent();
  for (const auto* e = outer->Head(); e; e = e->next) columns->Append(e->element);
  for (const auto* e = inner->Head(); e; e = e->next) columns->Append(e->element + outerCount);
  delete outer;
  delete inner;
}

Bool PushSortToOuter(SQLRowSource* outer, SQLSortSpecList* specs) {
  int outerCount = outer->GetNumCols();
  for (const auto* e = specs->Head(); e; e = e->next)
    if (e->element.position >= outerCount) return False;
  return outer->PushSort(specs);
}

void LogJoinCondition(SQLRSSCSearchCond* condition) {
  SQLLogger& log = SQLLogger::Instance();
  log << "Join condition: ";
  if (condition) condition->Log();
  else log << "-- none --" << endl;
}

void ShiftList(intList* list, int delta) {
  for (auto* e = const_cast<intList::Element*>(list->Head()); e; e = e->next) e->element += delta;
}

intList* Range(int from, int count) {
  auto* list = new intList;
  for (int i = 0; i < count; ++i) list->Append(from + i);
  return list;
}

}  // namespace sqlrs_join

// ---- Join parameters --------------------------------------------------------------

SQLRSJoinParameters::~SQLRSJoinParameters() {
  for (const auto* e = parameters.Head(); e; e = e->next) delete e->element;
  delete[] stores;
}

void SQLRSJoinParameters::Add(int column, const SQLColumnDescriptor* descriptor, bool always) {
  if (!always && SQLRSIndexOf(&columns, column) >= 0) return;
  auto* p = new SQLParameter;
  if (descriptor->GetDepth() < 2) p->SetType(descriptor->GetType(), descriptor->GetLength());
  else p->SetType(SQL_ARRAY, 0);
  parameters.Append(p);
  columns.Append(column);
}

void SQLRSJoinParameters::Prepare(SQLRowSource* outer) {
  if (columns.NrElements() == 0) return;
  delete[] stores;
  stores = new const SQLValueStore*[static_cast<size_t>(columns.NrElements())];
  int i = 0;
  for (const auto* e = columns.Head(); e; e = e->next) stores[i++] = outer->GetValueStoreAddr(e->element);
}

void SQLRSJoinParameters::Bind() {
  int i = 0;
  for (const auto* e = parameters.Head(); e; e = e->next) e->element->BindVS(stores[i++]);
}
