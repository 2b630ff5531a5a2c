// SQLRSCrossJoin: every outer row with every inner row, as a nested loop
// that re-executes the inner side per outer row with the outer values it
// needs bound as parameters; merged into one fetch when a driver can.
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rscrossjoin.h"

#include <algorithm>
#include <cstdio>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

using namespace sqlrs_join;

// The base gets a null join condition, because DoPushFilter moves every predicate into one of the
// sides.
SQLRSCrossJoin::SQLRSCrossJoin(SQLRSPtr left, SQLRSPtr right)
    : SQLRSBinary(std::move(left), std::move(right), nullptr) {}

SQLRSCrossJoin::~SQLRSCrossJoin() = default;

// The merge into one fetch is tried first. Combined hands the join back in self only when it stays
// a join, and only then are the two sides optimised separately; after a merge they have been given
// away and must not be touched.
SQLRSPtr SQLRSCrossJoin::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  if (SQLRSPtr merged = Combined(&self, hints)) return merged;
  _left = OptimizeTree(std::move(_left), hints);
  _right = OptimizeTree(std::move(_right), hints);
  return self;
}

// A conjunct that touches an inner column goes to the right side; the others, including those
// without column references, go to the left. With two outer columns, "c0 = 5 AND c1 = c2" filters
// the left by c0 = 5 and the right by its own column 0 compared with a parameter fed from c1.
SQLRSPtr SQLRSCrossJoin::DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  int outerCount = _left->GetNumCols();
  SQLRSSCCondList inner, outer;
  for (SQLRSSCCondPtr& c : SQLRSSCConjuncts(std::move(condition)))
    (ReferencesFrom(c.get(), outerCount) ? inner : outer).push_back(std::move(c));
  if (SQLRSSCCondPtr c = SQLRSSCMakeAnd(std::move(inner))) {
    // Passing false lets all references to one outer column share a parameter, also across several
    // pushes.
    Parameterise(c.get(), outerCount, _left.get(), &_params, false);
    _right = SQLRSPushInto(std::move(_right), std::move(c));
  }
  if (SQLRSSCCondPtr c = SQLRSSCMakeAnd(std::move(outer))) _left = SQLRSPushInto(std::move(_left), std::move(c));
  // Nothing is left for the caller, since SQLRSPushInto keeps what a side refuses as a filter over
  // that side.
  rest->reset();
  return self;
}

// A pull is not expected here: a join that merged has been replaced by its fetch, and
// DoCombineJoin pulls only from sides that have merged.
SQLRSPtr SQLRSCrossJoin::DoPullFilter(SQLRSPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSCrossJoin::PullFilter");
}

SQLRSPtr SQLRSCrossJoin::DoPullNullify(SQLRSPtr, std::unique_ptr<intList>*, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSCrossJoin::PullNullify");
}

// The outer columns behind the parameters are kept even if the caller did not ask for them,
// because Bind reads their values for each outer row.
SQLRSPtr SQLRSCrossJoin::DoPushProject(SQLRSPtr self, intList* columns) {
  std::vector<int> needed;
  for (const auto* e = _params.columns.Head(); e; e = e->next) needed.push_back(e->element);
  ProjectSides(columns, needed, _left->GetNumCols(), &_left, &_right);
  // The list now holds old ids in their new places, outer columns first, so an index in it is also
  // a column of the projected left side. With three outer columns, a request for 4 and 2 and a
  // parameter on 0, the list becomes 2, 0, 4 and the parameter column becomes 1.
  for (auto* e = const_cast<intList::Element*>(_params.columns.Head()); e; e = e->next)
    e->element = SQLRSIndexOf(columns, e->element);
  return self;
}

SQLRSPtr SQLRSCrossJoin::DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                                       Bool* combined) {
  std::unique_ptr<SQLDatabaseInstance> leftInstance, rightInstance;
  int leftTables = 0, rightTables = 0;
  Bool leftCombined = False, rightCombined = False;
  *combined = False;
  // Each side is stored back whether or not it combined, so a refusal below still returns a
  // complete join. Sides of three and two tables stay a nested loop if the driver joins at most
  // four.
  _right = CombineJoin(std::move(_right), &rightInstance, &rightTables, &rightCombined);
  _left = CombineJoin(std::move(_left), &leftInstance, &leftTables, &leftCombined);
  if (!leftCombined || !rightCombined || !leftInstance || !rightInstance ||
      !leftInstance->IsCompatible(rightInstance.get()) || leftInstance->MaxTablesJoined() < leftTables + rightTables)
    return self;
  *combined = True;
  *tables = leftTables + rightTables;
  // This must be read before the instance is moved out to the caller.
  bool filtersInJoins = leftInstance->SupportsFiltersInJoins();
  *instance = std::move(leftInstance);
  int outerCount = _left->GetNumCols();
  SQLRSPtr left = std::move(_left);
  SQLRSPtr right = std::move(_right);
  SQLRSPtr result;
  if (filtersInJoins) {
    // What the fetches do not absorb of their filters goes above the merge.
    SQLRSSCCondPtr leftRest, rightRest;
    left = Unfilter(std::move(left), &leftRest);
    right = Unfilter(std::move(right), &rightRest);
    // Right-hand conditions count from the right side's first column, while the merged row puts
    // the outer columns first: with three outer columns, column 1 becomes 4.
    Shift(rightRest.get(), outerCount);
    result = CreateCrossJoin(std::move(right), std::move(left));
    if (SQLRSSCCondPtr rest = SQLRSSCAndOf(std::move(leftRest), std::move(rightRest)))
      result = std::make_unique<SQLRSFilter>(std::move(result), std::move(rest));
  } else {
    // Without filters in joins the driver gets the bare sides, and both nullifications and filters
    // are rebuilt above the merged fetch. Each side's nullifications are recorded from the top
    // down, which is the order WrapNullifies relies on.
    std::vector<Nullification> recorded;
    for (;;) {
      Nullification n;
      right = PullNullify(std::move(right), &n.columns, &n.condition);
      if (!n.columns) break;
      ShiftList(n.columns.get(), outerCount);
      Shift(n.condition.get(), outerCount);
      recorded.push_back(std::move(n));
    }
    for (;;) {
      Nullification n;
      // Left-hand ids need no shift, as the outer columns keep their numbers in the merged row.
      left = PullNullify(std::move(left), &n.columns, &n.condition);
      if (!n.columns) break;
      recorded.push_back(std::move(n));
    }
    SQLRSSCCondPtr leftCondition, rightCondition;
    left = PullFilter(std::move(left), &leftCondition);
    right = PullFilter(std::move(right), &rightCondition);
    Shift(rightCondition.get(), outerCount);
    result = CreateCrossJoin(std::move(right), std::move(left));
    if (SQLRSSCCondPtr condition = SQLRSSCAndOf(std::move(leftCondition), std::move(rightCondition)))
      result = std::make_unique<SQLRSFilter>(std::move(result), std::move(condition));
    result = WrapNullifies(std::move(result), recorded);
  }
  return result;
}

// The left side is prepared before the parameters take the addresses of its value stores.
void SQLRSCrossJoin::DoPrepare(SQLRSPrepareContext* ctx) {
  _left->Prepare(ctx);
  _right->Prepare(ctx);
  _params.Prepare(_left.get());
}

// The limit is not passed on: an outer row may find no inner rows, so capping the left side could
// lose result rows.
void SQLRSCrossJoin::DoSetMaxRows(int) {}

// Only the outer side starts here; the inner side needs a bound outer row and is executed in
// DoFetch.
void SQLRSCrossJoin::DoExec() {
  _left->Exec();
  _joinState = SQLRSJoinState::NextOuter;
}

// The state survives between calls, so each call resumes the inner side where the last one
// stopped. Two outer rows with three inner rows each give six calls returning 1 and then 0, with
// the right side executed twice.
int SQLRSCrossJoin::DoFetch() {
  while (_joinState != SQLRSJoinState::Done) {
    if (_joinState == SQLRSJoinState::NextOuter) {
      if (!_left->Fetch()) {
        _joinState = SQLRSJoinState::Done;
        break;
      }
      // The new outer values must be bound before the inner side executes with them.
      _params.Bind();
      _right->Exec();
      _joinState = SQLRSJoinState::InnerOpen;
    }
    if (_right->Fetch()) return 1;
    _right->Break();
    _joinState = SQLRSJoinState::NextOuter;
  }
  return 0;
}

void SQLRSCrossJoin::DoBreak() {
  _left->Break();
  // In the other states the inner side is either not started or already broken by DoFetch.
  if (_joinState == SQLRSJoinState::InnerOpen) _right->Break();
  _joinState = SQLRSJoinState::Done;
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
