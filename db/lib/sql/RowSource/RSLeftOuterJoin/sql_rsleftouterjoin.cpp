// SQLRSLeftOuterJoin: every outer row with its matching inner rows, or with
// one row of nulls when none matches; a nested loop over a parameterised
// inner side, or one fetch when a driver can join both sides.
#include "db/lib/sql/RowSource/RSLeftOuterJoin/sql_rsleftouterjoin.h"

#include <algorithm>
#include <cstdio>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"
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

// Allocates at least one store, also for no columns. A column of depth 2 or more becomes an array
// of that dimension, which lets set_null go through its elements.
std::unique_ptr<SQLValueStore[]> SQLRSMakeOutputs(SQLRowSource* rs, int count) {
  auto outputs = std::make_unique<SQLValueStore[]>(static_cast<size_t>(count > 0 ? count : 1));
  for (int i = 0; i < count; ++i) {
    const SQLColumnDescriptor* d = rs->GetColumnDescriptor(i);
    if (d->GetDepth() < 2) outputs[i].SetNull();
    else outputs[i].SetDimension(d->GetDepth());
  }
  return outputs;
}

SQLRSLeftOuterJoin::SQLRSLeftOuterJoin(SQLRSPtr left, SQLRSPtr right, SQLRSSCCondPtr condition)
    : SQLRSBinary(std::move(left), std::move(right), std::move(condition)) {}

SQLRSLeftOuterJoin::~SQLRSLeftOuterJoin() = default;

// Only the outer side is asked: a condition on the inner side can remove matches, but the outer
// row still comes out with nulls.
Bool SQLRSLeftOuterJoin::RejectsAllOnNullifiedCols(int level, intList* columns) {
  return _left->RejectsAllOnNullifiedCols(level, columns);
}

// First tries to have both sides joined as one fetch, which then replaces this node. Otherwise
// each side is optimized and the join condition moves into the inner side.
SQLRSPtr SQLRSLeftOuterJoin::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  if (SQLRSPtr merged = Combined(&self, hints)) return merged;
  _left = OptimizeTree(std::move(_left), hints);
  _right = OptimizeTree(std::move(_right), hints);
  if (_condition) {
    // The condition's references to outer columns become parameters, which DoFetch binds for each
    // outer row. The condition is then moved away, so _condition is null and an inner row that
    // fails it is simply not returned.
    Parameterise(_condition.get(), _left->GetNumCols(), _left.get(), &_params, true);
    _right = SQLRSPushInto(std::move(_right), std::move(_condition));
  }
  return self;
}

// A conjunct on outer columns only is pushed to the left, where it drops the outer row with all
// its results. One that reads an inner column must also see the rows of nulls, so it goes back in
// *rest. With 3 outer columns, a test of column 1 is pushed and a test of column 4 stays above.
SQLRSPtr SQLRSLeftOuterJoin::DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  int outerCount = _left->GetNumCols();
  SQLRSSCCondList inner, outer;
  for (SQLRSSCCondPtr& c : SQLRSSCConjuncts(std::move(condition)))
    (ReferencesFrom(c.get(), outerCount) ? inner : outer).push_back(std::move(c));
  *rest = SQLRSSCMakeAnd(std::move(inner));
  if (SQLRSSCCondPtr c = SQLRSSCMakeAnd(std::move(outer))) _left = SQLRSPushInto(std::move(_left), std::move(c));
  return self;
}

// Neither pulling a filter nor pulling a nullification is supported on this node; a call is
// reported as an internal error.
SQLRSPtr SQLRSLeftOuterJoin::DoPullFilter(SQLRSPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSLeftOuterJoin::PullFilter");
}

SQLRSPtr SQLRSLeftOuterJoin::DoPullNullify(SQLRSPtr, std::unique_ptr<intList>*, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSLeftOuterJoin::PullNullify");
}

// Besides the requested columns, the sides must keep those that the parameters and a remaining
// condition read. Both are renumbered after ProjectSides, by their place in the column list.
SQLRSPtr SQLRSLeftOuterJoin::DoPushProject(SQLRSPtr self, intList* columns) {
  std::vector<int> needed;
  for (const auto* e = _params.columns.Head(); e; e = e->next) needed.push_back(e->element);
  std::vector<SQLRSSCColumnRef*> refs = SQLRSSCLocalRefs(_condition.get());
  for (SQLRSSCColumnRef* r : refs) needed.push_back(r->GetColumnId());
  ProjectSides(columns, needed, _left->GetNumCols(), &_left, &_right);
  for (SQLRSSCColumnRef* r : refs) r->SetColumnId(SQLRSIndexOf(columns, r->GetColumnId()));
  for (auto* e = const_cast<intList::Element*>(_params.columns.Head()); e; e = e->next)
    e->element = SQLRSIndexOf(columns, e->element);
  return self;
}

// Merges both sides into one fetch when they use compatible instances and the tables together stay
// within the limit: 2 and 3 tables need a limit of at least 5. Every early return hands back this
// node with *combined False, and its sides in working order.
SQLRSPtr SQLRSLeftOuterJoin::DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                                           Bool* combined) {
  std::unique_ptr<SQLDatabaseInstance> leftInstance, rightInstance;
  int leftTables = 0, rightTables = 0;
  Bool leftCombined = False, rightCombined = False;
  *combined = False;
  _right = CombineJoin(std::move(_right), &rightInstance, &rightTables, &rightCombined);
  _left = CombineJoin(std::move(_left), &leftInstance, &leftTables, &leftCombined);
  if (!leftCombined || !rightCombined || !leftInstance || !rightInstance ||
      !leftInstance->IsCompatible(rightInstance.get()) || leftInstance->MaxTablesJoined() < leftTables + rightTables)
    return self;
  int outerCount = _left->GetNumCols();
  int innerCount = _right->GetNumCols();
  SQLRSPtr result;
  if (leftInstance->SupportsFiltersInJoins()) {
    SQLRSSCCondPtr leftRest, rightRest;
    _left = Unfilter(std::move(_left), &leftRest);
    _right = Unfilter(std::move(_right), &rightRest);
    if (rightRest) {
      // A condition of the inner side that its fetch cannot take must stay
      // below the outer join: the join is not merged.
      _right = std::make_unique<SQLRSFilter>(std::move(_right), std::move(rightRest));
      if (leftRest) _left = std::make_unique<SQLRSFilter>(std::move(_left), std::move(leftRest));
      return self;
    }
    result = CreateLeftOuterJoin(std::move(_right), std::move(_left), std::move(_condition));
    // An outer-side condition gives the same rows above the join.
    if (leftRest) result = std::make_unique<SQLRSFilter>(std::move(result), std::move(leftRest));
  } else if (!LiftableIntoOuterJoin(_left.get(), _right.get())) {
    // Nullifying above the merged fetch would repeat a null-extended row
    // once per inner row the lifted condition rejects: not merged.
    return self;
  } else {
    std::vector<Nullification> recorded;
    SQLRSSCCondPtr rightCondition;
    _right = PullFilter(std::move(_right), &rightCondition);
    if (rightCondition) {
      // Inner columns follow the outer ones in the joined row: with 3 outer columns, inner column
      // 1 becomes column 4.
      Shift(rightCondition.get(), outerCount);
      recorded.push_back({Range(outerCount, innerCount), std::move(rightCondition)});
    }
    Nullification n;
    _left = PullNullify(std::move(_left), &n.columns, &n.condition);
    if (n.columns) {
      // The condition is copied because the original is moved into the merged fetch further down.
      recorded.push_back({Range(outerCount, innerCount), _condition ? _condition->Copy() : nullptr});
      recorded.push_back(std::move(n));
      // The outer side may carry several nullifications; they are taken off until none is left.
      for (;;) {
        Nullification more;
        _left = PullNullify(std::move(_left), &more.columns, &more.condition);
        if (!more.columns) break;
        recorded.push_back(std::move(more));
      }
    }
    SQLRSSCCondPtr leftCondition;
    // This filter lay below the nullifications just removed, so it is put back on the join before
    // they are wrapped around it.
    _left = PullFilter(std::move(_left), &leftCondition);
    result = CreateLeftOuterJoin(std::move(_right), std::move(_left), std::move(_condition));
    if (leftCondition) result = std::make_unique<SQLRSFilter>(std::move(result), std::move(leftCondition));
    result = WrapNullifies(std::move(result), recorded);
  }
  *combined = True;
  *tables = leftTables + rightTables;
  *instance = std::move(leftInstance);
  return result;
}

// Both sides come first, because the parameters and the condition's map take the addresses of
// their stores.
void SQLRSLeftOuterJoin::DoPrepare(SQLRSPrepareContext* ctx) {
  _left->Prepare(ctx);
  _right->Prepare(ctx);
  _params.Prepare(_left.get());
  int outerCount = _left->GetNumCols();
  _innerCount = _right->GetNumCols();
  if (_condition) {
    int n = outerCount + _innerCount;
    // The condition reads the inner side's own stores, not _outputs: it is evaluated before a row
    // is copied there.
    auto map = std::make_unique<const SQLValueStore*[]>(static_cast<size_t>(n > 0 ? n : 1));
    for (int i = 0; i < outerCount; ++i) map[i] = _left->GetValueStoreAddr(i);
    for (int i = 0; i < _innerCount; ++i) map[outerCount + i] = _right->GetValueStoreAddr(i);
    SQLRSScopeGuard guard(ctx, n, std::move(map), this);
    _condition->Prepare(ctx);
  }
  _outputs.reset();
  _innerStores.reset();
  // The inner columns get stores of their own, so that a row of nulls can be shown without writing
  // to the inner side's stores.
  _outputs = SQLRSMakeOutputs(_right.get(), _innerCount);
  _innerStores = SQLRSStoreMap(_right.get());
}

const SQLValueStore* SQLRSLeftOuterJoin::DoGetValueStoreAddr(int column) {
  int n = _left->GetNumCols();
  // Outer columns are read directly from the left side. With 3 of them, column 4 is _outputs[1].
  return column < n ? _left->GetValueStoreAddr(column) : &_outputs[column - n];
}

// Each outer row gives at least one result row, so the limit holds for the outer side. The inner
// side gets none, as its rows may still fail the condition.
void SQLRSLeftOuterJoin::DoSetMaxRows(int rows) { _left->SetMaxRows(rows); }

// Only the outer side starts here; the inner side is executed anew for each outer row.
void SQLRSLeftOuterJoin::DoExec() {
  _left->Exec();
  _joinState = SQLRSJoinState::NextOuter;
}

// Returns one joined row per call and keeps its place in _joinState. If the first outer row has
// two matches and the second none, three rows come out: two matches, then the second outer row
// with nulls.
int SQLRSLeftOuterJoin::DoFetch() {
  for (;;) {
    if (_joinState == SQLRSJoinState::Done) return 0;
    if (_joinState == SQLRSJoinState::NextOuter) {
      if (!_left->Fetch()) {
        _joinState = SQLRSJoinState::Done;
        return 0;
      }
      // The parameters must hold the new outer row's values before the inner side is executed with
      // them.
      _params.Bind();
      _right->Exec();
      _joinState = SQLRSJoinState::InnerOpen;
    }
    // A call after a match resumes here, with the same outer row and the next inner one.
    while (_right->Fetch()) {
      // False and unknown both count as no match.
      if (_condition && _condition->Evaluate() != TV_TRUE) continue;
      for (int i = 0; i < _innerCount; ++i) _outputs[i].Copy(_innerStores[i]);
      _joinState = SQLRSJoinState::InnerMatched;
      return 1;
    }
    _right->Break();
    // Still InnerOpen means that no inner row matched; InnerMatched means that the outer row has
    // already been returned.
    bool unmatched = _joinState == SQLRSJoinState::InnerOpen;
    if (unmatched) SQLRSNullOutputs(_outputs.get(), _innerCount);
    _joinState = SQLRSJoinState::NextOuter;
    if (unmatched) return 1;
  }
}

void SQLRSLeftOuterJoin::DoBreak() {
  _left->Break();
  // The inner side is open only in these two states; in the others it has been closed already or
  // never started.
  if (_joinState == SQLRSJoinState::InnerOpen || _joinState == SQLRSJoinState::InnerMatched) _right->Break();
  if (_condition) _condition->Reset();
  // Further fetches return 0 until the next Exec.
  _joinState = SQLRSJoinState::Done;
}

void SQLRSLeftOuterJoin::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSLeftOuterJoin(" << endl << incind << "LeftRS: ";
  _left->Log();
  log << "RightRS: ";
  _right->Log();
  LogJoinCondition(_condition.get());
  log << decind << ")" << endl;
}

void SQLRSLeftOuterJoin::DoAcceptVisit(SQLVisitor& visitor) {
  _left->AcceptVisit(visitor);
  _right->AcceptVisit(visitor);
  visitor.VisitSQLRSLeftOuterJoin(this);
  if (_condition) _condition->AcceptVisit(visitor);
}
