// SQLRSNullify: the child's rows, with a list of columns shown as null
// whenever a condition is not true for the row; rebuilds outer-join
// semantics above a merged fetch, and moves out of the way while optimising.
#include "db/lib/sql/RowSource/RSNullify/sql_rsnullify.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/RSCrossJoin/sql_rsjoin.h"
#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

using namespace sqlrs_join;

namespace {
// True when the condition reads at least one of the listed columns. SQLRSIndexOf gives a negative
// index for a column that is not in the list, and a condition without column references gives
// false.
bool references_any(SQLRSSCSearchCond* c, const intList* columns) {
  for (SQLRSSCColumnRef* r : SQLRSSCLocalRefs(c))
    if (SQLRSIndexOf(columns, r->GetColumnId()) >= 0) return true;
  return false;
}
}  // namespace

SQLRSNullify::SQLRSNullify(SQLRSPtr child, std::unique_ptr<intList> columns, SQLRSSCCondPtr condition)
    : SQLRSUnary(std::move(child), std::move(condition)), _columns(std::move(columns)) {}

SQLRSNullify::~SQLRSNullify() = default;

// Drops what DoPrepare built. _addresses points into _outputs and into the child's stores, so
// these arrays are thrown away and rebuilt together.
void SQLRSNullify::FreePrepared() {
  _outputs.reset();
  _dimensions.reset();
  _addresses.reset();
  _sources.reset();
}

SQLRSPtr SQLRSNullify::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  _child = OptimizeTree(std::move(_child), hints);
  return self;
}

// Splits the condition into its AND parts and sorts them by what nulled columns do to them: free
// parts read no nullified column, tolerant parts can still be true when those columns are null,
// rejecting parts cannot. With column 2 nullified, "column 1 = 5" is free, "column 2 is null" is
// tolerant and "column 2 = 5" is rejecting.
SQLRSPtr SQLRSNullify::DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  SQLRSSCCondList free, tolerant, rejecting;
  for (SQLRSSCCondPtr& c : SQLRSSCConjuncts(std::move(condition))) {
    if (!references_any(c.get(), _columns.get())) free.push_back(std::move(c));
    else if (c->PossibleValuesOnNullifiedCols(0, _columns.get()).Contains(TV_TRUE)) tolerant.push_back(std::move(c));
    else rejecting.push_back(std::move(c));
  }
  // Free parts see the same values above and below this node, so they may filter the child early.
  // Tolerant parts have to stay above, since below they would test the value from before the
  // nullifying. What the child does not take comes back in r and joins them in rest.
  if (rejecting.empty()) {
    SQLRSSCCondPtr r;
    if (SQLRSSCCondPtr f = SQLRSSCMakeAnd(std::move(free))) _child = PushFilter(std::move(_child), std::move(f), &r);
    *rest = SQLRSSCAndOf(std::move(r), SQLRSSCMakeAnd(std::move(tolerant)));
    return self;
  }
  // Every row that passes has its nullified columns set, so the condition
  // held for it: this node changes nothing and goes.
  SQLRSSCCondPtr all = SQLRSSCAndOf(
      SQLRSSCAndOf(SQLRSSCMakeAnd(std::move(rejecting)), SQLRSSCMakeAnd(std::move(tolerant))),
      SQLRSSCMakeAnd(std::move(free)));
  // The node's own condition must go down too: with the node gone, a row failing it would
  // otherwise come through with its real values.
  all = SQLRSSCAndOf(std::move(all), std::move(_condition));
  rest->reset();
  return SQLRSPushInto(std::move(_child), std::move(all));
}

SQLRSPtr SQLRSNullify::DoPullFilter(SQLRSPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSNullify::PullFilter");
}

// Gives columns and condition away and returns the child in place of this node, so the caller
// takes over the duty to nullify.
SQLRSPtr SQLRSNullify::DoPullNullify(SQLRSPtr, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) {
  *columns = std::move(_columns);
  *condition = std::move(_condition);
  return std::move(_child);
}

// A sort on a nullified column is refused, because the child would order by the value that is
// later shown as null. Other sorts pass unchanged, as column positions are the same on both sides
// of this node.
Bool SQLRSNullify::PushSort(const SQLSortSpecList* specs) {
  for (const auto* e = specs->Head(); e; e = e->next)
    if (SQLRSIndexOf(_columns.get(), e->element.position) >= 0) return False;
  return _child->PushSort(specs);
}

// Collects the columns the grouping reads, from the aggregates and from the group columns, and
// gives up if one of them is nullified here: grouping below would then work on values that should
// have been null.
SQLRSPtr SQLRSNullify::DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) {
  intList used;
  for (const auto* e = specs->Head(); e; e = e->next) {
    if (e->element.kind < 0 || e->element.kind > 2) SQLAbort(__FILE__, __LINE__, "Unexpected type");
    // COUNT(*) counts rows and reads no column, so its columnId must not block the push.
    if (e->element.kind != SQLGroupSpec::CountStar) used.Append(e->element.columnId);
  }
  for (const auto* e = groupColumns->Head(); e; e = e->next) used.Append(e->element);
  for (const auto* e = _columns->Head(); e; e = e->next)
    if (SQLRSIndexOf(&used, e->element) >= 0) {
      *pushed = False;
      return self;
    }
  // The grouping reads no nullified column: this node changes nothing for
  // it and goes.
  return PushGroup(std::move(_child), groupColumns, specs, pushed);
}

// Narrows the node to the wanted columns. The list belongs to the caller and may grow here, so a
// caller has to be ready for more columns than it asked for. Example: wanted {5,2}, nullified
// {2,7}, condition on column 4. Column 7 is dropped, the list becomes {5,2,4}, and afterwards the
// nullified column is 1 and the condition reads column 2.
SQLRSPtr SQLRSNullify::DoPushProject(SQLRSPtr self, intList* columns) {
  auto kept = std::make_unique<intList>();
  for (const auto* e = _columns->Head(); e; e = e->next)
    if (SQLRSIndexOf(columns, e->element) >= 0) kept->Append(e->element);
  _columns = std::move(kept);
  std::vector<SQLRSSCColumnRef*> refs;
  // The condition still has to be evaluated here, so the columns it reads must survive the
  // projection below. They are appended at the end, which leaves the positions of the wanted
  // columns alone.
  if (_columns->NrElements() > 0 && _condition) {
    refs = SQLRSSCLocalRefs(_condition.get());
    std::vector<int> missing;
    for (SQLRSSCColumnRef* r : refs)
      if (SQLRSIndexOf(columns, r->GetColumnId()) < 0) missing.push_back(r->GetColumnId());
    // Sorted and made unique, so that a column the condition reads twice is added once.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    for (int c : missing) columns->Append(c);
  }
  _child = PushProject(std::move(_child), columns);
  // None of the wanted columns is nullified, so the node has no effect left and is replaced by its
  // child.
  if (_columns->NrElements() == 0) return std::move(_child);
  // The child now numbers its columns by their place in the list, so the old ids are turned into
  // positions. This has to follow PushProject, which may itself extend the list.
  for (SQLRSSCColumnRef* r : refs) r->SetColumnId(SQLRSIndexOf(columns, r->GetColumnId()));
  for (auto* e = const_cast<intList::Element*>(_columns->Head()); e; e = e->next)
    e->element = SQLRSIndexOf(columns, e->element);
  return self;
}

SQLRSPtr SQLRSNullify::DoCombineJoin(SQLRSPtr, std::unique_ptr<SQLDatabaseInstance>*, int*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSNullify::CombineJoin");
}

void SQLRSNullify::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  int n = _child->GetNumCols();
  if (_condition) {
    // The condition is bound to the child's own stores, not to _outputs, so it tests the real
    // values even of columns that are shown as null. The guard's scope ends with this block.
    SQLRSScopeGuard guard(ctx, n, SQLRSStoreMap(_child.get()), this);
    _condition->Prepare(ctx);
  }
  FreePrepared();
  _nullified = _columns->NrElements();
  _outputs = std::make_unique<SQLValueStore[]>(static_cast<size_t>(_nullified > 0 ? _nullified : 1));
  _dimensions = std::make_unique<int32_t[]>(static_cast<size_t>(_nullified > 0 ? _nullified : 1));
  _sources = std::make_unique<const SQLValueStore*[]>(static_cast<size_t>(_nullified > 0 ? _nullified : 1));
  // Starts as the child's address map; the nullified columns are then redirected to _outputs. With
  // three columns and column 1 nullified, columns 0 and 2 are read straight from the child and
  // column 1 from _outputs[0].
  _addresses = SQLRSStoreMap(_child.get());
  int i = 0;
  for (const auto* e = _columns->Head(); e; e = e->next, ++i) {
    _sources[i] = _child->GetValueStoreAddr(e->element);
    _addresses[e->element] = &_outputs[i];
  }
}

const SQLValueStore* SQLRSNullify::DoGetValueStoreAddr(int column) { return _addresses[column]; }
void SQLRSNullify::DoSetMaxRows(int rows) { _child->SetMaxRows(rows); }

void SQLRSNullify::DoExec() {
  _child->Exec();
  _firstRow = True;
}

// Passes on one child row per call, so the row count never changes; just the nullified columns are
// copied or set to null.
int SQLRSNullify::DoFetch() {
  if (!_child->Fetch()) return 0;
  // Array dimensions are taken from the sources once per execution, after the first child row is
  // there. Zero marks a column that is handled as a plain value.
  if (_firstRow) {
    for (int i = 0; i < _nullified; ++i) {
      _dimensions[i] = _sources[i]->GetType() == SQL_ARRAY ? _sources[i]->GetDimension() : 0;
      if (_dimensions[i] > 0) _outputs[i].SetDimension(_dimensions[i]);
    }
    _firstRow = False;
  }
  // Without a condition nothing is nullified.
  bool keep = !_condition || _condition->Evaluate() == TV_TRUE;
  // An unknown condition counts as not true and nullifies as well. An array column keeps its
  // dimension and gets null elements instead of becoming one single null.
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

// The condition is reset along with the child, so that nothing it holds from the broken execution
// is carried on.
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
