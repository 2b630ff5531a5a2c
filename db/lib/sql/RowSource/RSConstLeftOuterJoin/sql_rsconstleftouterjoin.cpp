// SQLRSConstLeftOuterJoin: the left outer join of one constant row without
// columns: the matching rows of its child, or one row of nulls.
#include "db/lib/sql/RowSource/RSConstLeftOuterJoin/sql_rsconstleftouterjoin.h"

#include <algorithm>
#include <cstdio>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"
#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

using namespace sqlrs_join;

// Joins a constant row to its child, so the output is the child's matching rows or, if there are
// none, a single row of nulls. While the tree is optimized, the node moves its condition into the
// child, keeps outside filters above itself and may merge into the child's database query. To run,
// DoPrepare sets up the output stores, DoExec opens the child, and DoFetch copies one matching row
// at a time, with _joinState telling whether the null row is still owed.
SQLRSConstLeftOuterJoin::SQLRSConstLeftOuterJoin(SQLRSPtr child, SQLRSSCCondPtr condition)
    : SQLRSUnary(std::move(child), std::move(condition)) {}

SQLRSConstLeftOuterJoin::~SQLRSConstLeftOuterJoin() = default;

Bool SQLRSConstLeftOuterJoin::RejectsAllOnNullifiedCols(int, intList*) { return False; }

SQLRSPtr SQLRSConstLeftOuterJoin::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  if (SQLRSPtr merged = Combined(&self, hints)) return merged;
  _child = OptimizeTree(std::move(_child), hints);
  // The condition may go below the join because a child row that fails it is simply no match; if
  // all fail, the null row still comes out.
  _child = SQLRSPushInto(std::move(_child), std::move(_condition));
  return self;
}

SQLRSPtr SQLRSConstLeftOuterJoin::DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  *rest = std::move(condition);
  return self;
}

SQLRSPtr SQLRSConstLeftOuterJoin::DoPullFilter(SQLRSPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSConstLeftOuterJoin::PullFilter");
}

SQLRSPtr SQLRSConstLeftOuterJoin::DoPullNullify(SQLRSPtr, std::unique_ptr<intList>*, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSConstLeftOuterJoin::PullNullify");
}

// The child's order survives, since matching rows pass through in sequence and the null row is
// always alone.
Bool SQLRSConstLeftOuterJoin::PushSort(const SQLSortSpecList* specs) { return _child->PushSort(specs); }

SQLRSPtr SQLRSConstLeftOuterJoin::DoPushGroup(SQLRSPtr self, intList*, SQLGroupSpecList*, Bool* pushed) {
  *pushed = False;
  return self;
}

SQLRSPtr SQLRSConstLeftOuterJoin::DoPushProject(SQLRSPtr self, intList* columns) {
  std::vector<SQLRSSCColumnRef*> refs = SQLRSSCLocalRefs(_condition.get());
  std::vector<int> missing;
  // With columns 2, 5 and a condition on 7, 5, 7, missing becomes 7, 7 and then 7, so the list
  // grows to 2, 5, 7. If PushProject leaves it so, the references 7 and 5 become positions 2 and
  // 1.
  for (SQLRSSCColumnRef* r : refs)
    if (SQLRSIndexOf(columns, r->GetColumnId()) < 0) missing.push_back(r->GetColumnId());
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  for (int c : missing) columns->Append(c);
  _child = PushProject(std::move(_child), columns);
  for (SQLRSSCColumnRef* r : refs) r->SetColumnId(SQLRSIndexOf(columns, r->GetColumnId()));
  return self;
}

SQLRSPtr SQLRSConstLeftOuterJoin::DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance,
                                                int* tables, Bool* combined) {
  _child = CombineJoin(std::move(_child), instance, tables, combined);
  // Gives up the merge: the instance is dropped and this node stays above its child, which must
  // have been put back into _child by then.
  auto unmerged = [&] {
    instance->reset();
    *combined = False;
    return std::move(self);
  };
  // The constant row counts as one more table: with 3 tables already joined and a limit of 3, 4
  // exceeds it and nothing is merged.
  if (!*combined || !*instance || (*instance)->MaxTablesJoined() < *tables + 1) return unmerged();
  SQLRSPtr result;
  if ((*instance)->SupportsFiltersInJoins()) {
    SQLRSSCCondPtr rest;
    _child = Unfilter(std::move(_child), &rest);
    if (rest) {
      // The child's own condition must stay below the join: not merged.
      _child = std::make_unique<SQLRSFilter>(std::move(_child), std::move(rest));
      return unmerged();
    }
    result = CreateConstLeftOuterJoin(std::move(_child), std::move(_condition));
  } else if (!LiftableIntoOuterJoin(nullptr, _child.get())) {
    // A nullified row per rejected child row is not the one row of nulls.
    return unmerged();
  } else {
    std::vector<Nullification> recorded;
    int count = _child->GetNumCols();
    SQLRSSCCondPtr childCondition;
    _child = PullFilter(std::move(_child), &childCondition);
    // The child's filter comes back above the join as a nullification of all the child's columns,
    // so a rejected row turns into nulls instead of vanishing.
    if (childCondition) recorded.push_back({Range(0, count), std::move(childCondition)});
    result = CreateConstLeftOuterJoin(std::move(_child), std::move(_condition));
    result = WrapNullifies(std::move(result), recorded);
  }
  *tables += 1;
  return result;
}

void SQLRSConstLeftOuterJoin::DoPrepare(SQLRSPrepareContext* ctx) {
  // The child goes first, because the column count and the store map used below are taken from it.
  _child->Prepare(ctx);
  _count = _child->GetNumCols();
  if (_condition) {
    SQLRSScopeGuard guard(ctx, _count, SQLRSStoreMap(_child.get()), this);
    _condition->Prepare(ctx);
  }
  _outputs.reset();
  _childStores.reset();
  _outputs = SQLRSMakeOutputs(_child.get(), _count);
  _childStores = SQLRSStoreMap(_child.get());
}

// The address points into _outputs, which DoPrepare replaces, so it must be fetched again after
// each prepare.
const SQLValueStore* SQLRSConstLeftOuterJoin::DoGetValueStoreAddr(int column) { return &_outputs[column]; }
void SQLRSConstLeftOuterJoin::DoSetMaxRows(int) {}

void SQLRSConstLeftOuterJoin::DoExec() {
  _child->Exec();
  _joinState = SQLRSJoinState::InnerOpen;
}

int SQLRSConstLeftOuterJoin::DoFetch() {
  if (_joinState == SQLRSJoinState::Done) return 0;
  while (_child->Fetch()) {
    // Unknown counts as no match, just like false.
    if (_condition && _condition->Evaluate() != TV_TRUE) continue;
    for (int i = 0; i < _count; ++i) _outputs[i].Copy(_childStores[i]);
    _joinState = SQLRSJoinState::InnerMatched;
    return 1;
  }
  _child->Break();
  // Read before the state is overwritten: InnerOpen here means that no row matched. A child with
  // two rejected rows thus gives one null row, then 0 at the next call.
  bool none = _joinState == SQLRSJoinState::InnerOpen;
  _joinState = SQLRSJoinState::Done;
  if (none) {
    SQLRSNullOutputs(_outputs.get(), _count);
    return 1;
  }
  return 0;
}

void SQLRSConstLeftOuterJoin::DoBreak() {
  // In state Done, DoFetch has already broken off the child, so it is not done twice.
  if (_joinState == SQLRSJoinState::InnerOpen || _joinState == SQLRSJoinState::InnerMatched) _child->Break();
  if (_condition) _condition->Reset();
  _joinState = SQLRSJoinState::Done;
}

void SQLRSConstLeftOuterJoin::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSConstLeftOuterJoin(" << endl << incind << "ChildRS: ";
  _child->Log();
  LogJoinCondition(_condition.get());
  log << decind << ")" << endl;
}

void SQLRSConstLeftOuterJoin::DoAcceptVisit(SQLVisitor& visitor) {
  _child->AcceptVisit(visitor);
  visitor.VisitSQLRSConstLeftOuterJoin(this);
  if (_condition) _condition->AcceptVisit(visitor);
}
