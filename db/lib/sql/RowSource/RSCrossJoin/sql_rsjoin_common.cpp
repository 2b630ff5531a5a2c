// Shared steps of the joins (see sql_rsjoin.h) and the parameters that
// carry outer values into the inner side.
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"

#include <algorithm>

#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"
#include "db/lib/sql/RowSource/RSNullify/sql_rsnullify.h"

namespace sqlrs_join {

// One such reference is enough, and a condition without column references gives false.
bool ReferencesFrom(SQLRSSCSearchCond* condition, int first) {
  for (SQLRSSCColumnRef* r : SQLRSSCLocalRefs(condition))
    if (r->GetColumnId() >= first) return true;
  return false;
}

// A null condition is accepted, so callers can pass on a rest that turned out empty.
void Shift(SQLRSSCSearchCond* condition, int delta) {
  if (!condition || delta == 0) return;
  for (SQLRSSCColumnRef* r : SQLRSSCLocalRefs(condition)) r->SetColumnId(r->GetColumnId() + delta);
}

void Parameterise(SQLRSSCSearchCond* condition, int outerCount, SQLRowSource* outer, SQLRSJoinParameters* params,
                  bool parameterPerReference) {
  // Inner references are set aside and renumbered only after the conversion. With three outer
  // columns, inner column 4 becomes 1; done earlier, it could be mistaken for outer column 1 and
  // turned into a parameter.
  std::vector<SQLRSSCColumnRef*> inner;
  for (SQLRSSCColumnRef* r : SQLRSSCLocalRefs(condition)) {
    if (r->GetColumnId() < outerCount)
      params->Add(r->GetColumnId(), outer->GetColumnDescriptor(r->GetColumnId()), parameterPerReference);
    else
      inner.push_back(r);
  }
  // The lists hold all parameters of the join so far, including those from earlier conditions, and
  // correspond entry by entry.
  if (params->columns.NrElements() > 0) condition->CRefs2ParameterRefs(0, &params->columns, &params->parameters);
  for (SQLRSSCColumnRef* r : inner) r->SetColumnId(r->GetColumnId() - outerCount);
}

// Each round removes one filter. With a filter over a filter, the lower one takes in the upper
// condition in the first round and is itself taken off in the second.
SQLRSPtr Unfilter(SQLRSPtr side, SQLRSSCCondPtr* rest) {
  rest->reset();
  while (dynamic_cast<SQLRSFilter*>(side.get())) {
    SQLRSSCCondPtr condition;
    SQLRSPtr child = SQLRowSource::PullFilter(std::move(side), &condition);
    SQLRSSCCondPtr r;
    side = SQLRowSource::PushFilter(std::move(child), std::move(condition), &r);
    *rest = SQLRSSCAndOf(std::move(*rest), std::move(r));
  }
  return side;
}

// Walking backwards restores the nesting: for A recorded before B, B is wrapped first and A ends
// up outside. The list is cleared because its entries have been moved from.
SQLRSPtr WrapNullifies(SQLRSPtr node, std::vector<Nullification>& recorded) {
  for (auto it = recorded.rbegin(); it != recorded.rend(); ++it)
    node = std::make_unique<SQLRSNullify>(std::move(node), std::move(it->columns), std::move(it->condition));
  recorded.clear();
  return node;
}

// An inner filter decides which rows match. Applied above the outer join, it would drop an outer
// row that should come back with nulls. Filters of the outer side use only outer columns and can
// be applied above, so they are skipped to see whether a nullification lies beneath.
bool LiftableIntoOuterJoin(SQLRowSource* outer, SQLRowSource* inner) {
  if (dynamic_cast<SQLRSFilter*>(inner) || dynamic_cast<SQLRSNullify*>(inner)) return false;
  while (auto* f = dynamic_cast<SQLRSFilter*>(outer)) outer = f->GetChild();
  return dynamic_cast<SQLRSNullify*>(outer) == nullptr;
}

SQLRSPtr Combined(SQLRSPtr* self, const SQLHints* hints) {
  // The instance and table count matter only to an enclosing join that weighs a merge, so they are
  // dropped here.
  std::unique_ptr<SQLDatabaseInstance> instance;
  int tables = 0;
  Bool combined = False;
  SQLRSPtr node = SQLRowSource::CombineJoin(std::move(*self), &instance, &tables, &combined);
  if (!combined) {
    *self = std::move(node);
    return nullptr;
  }
  // Optimising the merged tree gives filters placed above the new fetch a chance to move into it.
  return SQLRowSource::OptimizeTree(std::move(node), hints);
}

// With three outer columns, a list of 4, 0 and needed columns 2, 0, the list grows to 4, 0, 2; the
// left side gets 0, 2, the right side gets 1, and the list ends as 0, 2, 4.
void ProjectSides(intList* columns, std::vector<int> needed, int outerCount, SQLRSPtr* left, SQLRSPtr* right) {
  std::vector<int> missing;
  for (int c : needed)
    if (SQLRSIndexOf(columns, c) < 0) missing.push_back(c);
  // Sorting comes first because unique removes only adjacent duplicates.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  for (int c : missing) columns->Append(c);
  intList outer, inner;
  for (const auto* e = columns->Head(); e; e = e->next)
    (e->element < outerCount ? outer : inner).Append(e->element < outerCount ? e->element : e->element - outerCount);
  // A driver's select list needs a column.
  if (outer.NrElements() == 0) outer.Append(0);
  if (inner.NrElements() == 0) inner.Append(0);
  *left = SQLRowSource::PushProject(std::move(*left), &outer);
  *right = SQLRowSource::PushProject(std::move(*right), &inner);
  while (columns->First()) columns->DeleteCurrent();
  // The list is rebuilt from what the sides hand back, since a side may append columns, as a
  // filter does for its condition.
  for (const auto* e = outer.Head(); e; e = e->next) columns->Append(e->element);
  for (const auto* e = inner.Head(); e; e = e->next) columns->Append(e->element + outerCount);
}

void LogJoinCondition(SQLRSSCSearchCond* condition) {
  SQLLogger& log = SQLLogger::Instance();
  log << "Join condition: ";
  if (condition) condition->Log();
  else log << "-- none --" << endl;
}

// Unlike Shift, this needs a list that is not null.
void ShiftList(intList* list, int delta) {
  for (auto* e = const_cast<intList::Element*>(list->Head()); e; e = e->next) e->element += delta;
}

// Range(2, 3) gives 2, 3, 4; a count of zero gives an empty list, not null.
std::unique_ptr<intList> Range(int from, int count) {
  auto list = std::make_unique<intList>();
  for (int i = 0; i < count; ++i) list->Append(from + i);
  return list;
}

}  // namespace sqlrs_join

// ---- Join parameters --------------------------------------------------------------

void SQLRSJoinParameters::Add(int column, const SQLColumnDescriptor* descriptor, bool always) {
  if (!always && SQLRSIndexOf(&columns, column) >= 0) return;
  auto p = std::make_unique<SQLParameter>();
  // Columns of depth two or more are passed as arrays, the others with their own type and length.
  if (descriptor->GetDepth() < 2) p->SetType(descriptor->GetType(), descriptor->GetLength());
  else p->SetType(SQL_ARRAY, 0);
  // The list holds a plain pointer that stays valid through owned. Parameter and column are
  // appended together, so equal positions belong together.
  parameters.Append(p.get());
  owned.push_back(std::move(p));
  columns.Append(column);
}

// Must run after the last Add, or Bind would read past the stores. Without parameters no array is
// made, and Bind then does not touch it.
void SQLRSJoinParameters::Prepare(SQLRowSource* outer) {
  if (columns.NrElements() == 0) return;
  stores = std::make_unique<const SQLValueStore*[]>(static_cast<size_t>(columns.NrElements()));
  int i = 0;
  for (const auto* e = columns.Head(); e; e = e->next) stores[i++] = outer->GetValueStoreAddr(e->element);
}

// Call it after each fetch of the outer side; stores was filled in column order, which is also
// parameter order.
void SQLRSJoinParameters::Bind() {
  int i = 0;
  for (const auto* e = parameters.Head(); e; e = e->next) e->element->BindVS(stores[i++]);
}
