// SQLRSFilter: passes the child's rows for which its condition is true, and
// moves its condition, groupings and projections into the child while
// optimising.
#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

// A filter node is made only for a rest, and a node that is itself a filter leaves none, so this
// does not stack a second filter on it.
SQLRSPtr SQLRSPushInto(SQLRSPtr node, SQLRSSCCondPtr condition) {
  if (!condition) return node;
  SQLRSSCCondPtr rest;
  node = SQLRowSource::PushFilter(std::move(node), std::move(condition), &rest);
  if (rest) node = std::make_unique<SQLRSFilter>(std::move(node), std::move(rest));
  return node;
}

// The condition must not be null, since preparing, fetching and logging use it unchecked.
SQLRSFilter::SQLRSFilter(SQLRSPtr child, SQLRSSCCondPtr condition)
    : SQLRSUnary(std::move(child), std::move(condition)) {}

SQLRSFilter::~SQLRSFilter() = default;

// The ids fit both the condition and the child, because a filter passes columns through unchanged.
// For example, c1 > 5 is unknown when c1 is null, so it can never be true and the answer is True
// at once.
Bool SQLRSFilter::RejectsAllOnNullifiedCols(int level, intList* columns) {
  if (!_condition->PossibleValuesOnNullifiedCols(level, columns).Contains(TV_TRUE)) return True;
  return _child->RejectsAllOnNullifiedCols(level, columns);
}

// The child is optimised first, so the condition is offered to its final form, perhaps a merged
// fetch. If the child absorbs all of it, the child takes this node's place; otherwise the rest
// becomes the condition again, as the old one has been moved away.
SQLRSPtr SQLRSFilter::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  _child = OptimizeTree(std::move(_child), hints);
  SQLRSSCCondPtr rest;
  _child = PushFilter(std::move(_child), std::move(_condition), &rest);
  if (rest) {
    _condition = std::move(rest);
    return self;
  }
  return std::move(_child);
}

// The child is offered the new condition first, and only what it refuses is joined to this
// filter's own. The caller therefore gets no rest.
SQLRSPtr SQLRSFilter::DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  SQLRSSCCondPtr r;
  _child = PushFilter(std::move(_child), std::move(condition), &r);
  if (r) _condition = std::make_unique<SQLRSSCAnd>(std::move(_condition), std::move(r));
  rest->reset();
  return self;
}

// Both the condition and the child are given away, so this node is an empty shell afterwards and
// goes with self.
SQLRSPtr SQLRSFilter::DoPullFilter(SQLRSPtr, SQLRSSCCondPtr* condition) {
  *condition = std::move(_condition);
  return std::move(_child);
}

// A filter offers no nullification and does not search its child; the null columns tell the
// caller's loop to stop.
SQLRSPtr SQLRSFilter::DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) {
  columns->reset();
  condition->reset();
  return self;
}

// Filtering keeps the order of the rows and the column numbers, so the child can sort with the
// same specification.
Bool SQLRSFilter::PushSort(const SQLSortSpecList* specs) { return _child->PushSort(specs); }

// Grouping may move below the filter only if every column of the condition is a grouping column,
// because then the condition has one value for a whole group. Grouping columns the condition needs
// but the output lacks are appended to specs, and taken off again if the push fails.
SQLRSPtr SQLRSFilter::DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) {
  std::vector<SQLRSSCColumnRef*> refs = SQLRSSCLocalRefs(_condition.get());
  int n = _child->GetNumCols();
  int k = specs->NrElements();
  // For each child column: -1 means it is not grouped on, -2 that it is grouped on but missing
  // from specs, and zero or more is its position in specs.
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
  // With grouping on columns 2 and 5 and specs holding column 2 and a minimum of column 3, a
  // condition on column 5 appends it at position 2. A condition on column 3 rules the push out.
  for (SQLRSSCColumnRef* r : refs) {
    int c = r->GetColumnId();
    if (c < 0 || c >= n || mark[static_cast<size_t>(c)] == -1) {
      possible = false;
      break;
    }
    if (mark[static_cast<size_t>(c)] == -2) {
      specs->Append(SQLGroupSpec{c, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
      // Recording the position keeps a second reference to the same column from appending it
      // again.
      mark[static_cast<size_t>(c)] = specs->NrElements() - 1;
    }
  }
  *pushed = False;
  if (possible) {
    _child = PushGroup(std::move(_child), groupColumns, specs, pushed);
    if (*pushed) {
      // The condition now reads grouped rows, whose columns follow specs. The appended columns
      // stay, so the output may be wider than the caller asked for.
      for (SQLRSSCColumnRef* r : refs) r->SetColumnId(mark[static_cast<size_t>(r->GetColumnId())]);
      return self;
    }
  }
  // Remove the grouping columns added above.
  while (specs->NrElements() > k) {
    // Deletion works at the list's cursor, so each round walks to the last entry; the caller's own
    // first k entries stay.
    specs->First();
    for (int i = 0; i < specs->NrElements() - 1; ++i) specs->Next();
    specs->DeleteCurrent();
  }
  specs->First();
  return self;
}

// Columns the condition needs are appended, so the output can be wider than requested.
SQLRSPtr SQLRSFilter::DoPushProject(SQLRSPtr self, intList* columns) {
  std::vector<SQLRSSCColumnRef*> refs = SQLRSSCLocalRefs(_condition.get());
  std::vector<int> missing;
  for (SQLRSSCColumnRef* r : refs)
    if (SQLRSIndexOf(columns, r->GetColumnId()) < 0) missing.push_back(r->GetColumnId());
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  for (int c : missing) columns->Append(c);
  _child = PushProject(std::move(_child), columns);
  // Looked up only after the push, since the child may reorder or extend the list. If it ends as
  // 3, 1, a reference to column 1 stays 1 and one to column 3 becomes 0.
  for (SQLRSSCColumnRef* r : refs) r->SetColumnId(SQLRSIndexOf(columns, r->GetColumnId()));
  return self;
}

// The filter stays above a combined child; the enclosing join takes it off when it merges.
SQLRSPtr SQLRSFilter::DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                                    Bool* combined) {
  _child = CombineJoin(std::move(_child), instance, tables, combined);
  return self;
}

SQLRSPtr SQLRSFilter::Dissolve() {
  // The joins take the filters of their sides apart before they merge (see
  // the joins' CombineJoin), so a filter reaching here has its condition
  // absorbed completely; a rest would be lost, which is a fatal state.
  SQLRSSCCondPtr rest;
  SQLRSPtr child = PushFilter(std::move(_child), std::move(_condition), &rest);
  if (rest) SQLAbort(__FILE__, __LINE__, "A filter to be merged into a join left a condition");
  return child;
}

// This and the other create calls dissolve the filter and repeat the call on its child. The
// condition goes in before the merge, while its column numbers are still those of the child.
std::unique_ptr<SQLRSFetch> SQLRSFilter::DoCreateCrossJoin(SQLRSPtr, std::unique_ptr<SQLRSFetch> inner) {
  return CreateCrossJoin(Dissolve(), std::move(inner));
}
std::unique_ptr<SQLRSFetch> SQLRSFilter::DoCreateCrossJoin(SQLRSPtr, SQLRSPtr outer) {
  return CreateCrossJoin(Dissolve(), std::move(outer));
}
std::unique_ptr<SQLRSFetch> SQLRSFilter::DoCreateLeftOuterJoin(SQLRSPtr, std::unique_ptr<SQLRSFetch> inner,
                                                              SQLRSSCCondPtr joinCondition) {
  return CreateLeftOuterJoin(Dissolve(), std::move(inner), std::move(joinCondition));
}
std::unique_ptr<SQLRSFetch> SQLRSFilter::DoCreateLeftOuterJoin(SQLRSPtr, SQLRSPtr outer, SQLRSSCCondPtr joinCondition) {
  return CreateLeftOuterJoin(Dissolve(), std::move(outer), std::move(joinCondition));
}
std::unique_ptr<SQLRSFetch> SQLRSFilter::DoCreateConstLeftOuterJoin(SQLRSPtr, SQLRSSCCondPtr joinCondition) {
  return CreateConstLeftOuterJoin(Dissolve(), std::move(joinCondition));
}

void SQLRSFilter::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  // The condition's columns are resolved against the child's value stores, so the child is
  // prepared first and the scope stays open until the condition is prepared.
  SQLRSScopeGuard guard(ctx, _child->GetNumCols(), SQLRSStoreMap(_child.get()), _child.get());
  _condition->Prepare(ctx);
}

// The limit stays here: a child capped at ten rows could lose some to the condition while later
// rows would have passed.
void SQLRSFilter::DoSetMaxRows(int) {}
void SQLRSFilter::DoExec() { _child->Exec(); }

int SQLRSFilter::DoFetch() {
  for (;;) {
    if (!_child->Fetch()) return 0;
    // Unknown counts as a rejection, so c1 > 5 drops a row whose c1 is null.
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
  // Two levels are still open here, the child's and the node's; each incind needs its decind, or
  // later trace lines stay indented.
  log << decind << decind << ")" << endl;
}

// The visitor sees the child and the condition before the filter itself.
void SQLRSFilter::DoAcceptVisit(SQLVisitor& visitor) {
  _child->AcceptVisit(visitor);
  _condition->AcceptVisit(visitor);
  visitor.VisitSQLRSFilter(this);
}
