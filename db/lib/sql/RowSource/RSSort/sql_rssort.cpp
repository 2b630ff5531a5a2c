// SQLRSSort: ORDER BY on the client. Reads its whole input at the first
// Fetch into sorted runs (spilling beyond the memory share) and delivers the
// merged runs; nulls after every value ascending, before them descending.
#include "db/lib/sql/RowSource/RSSort/sql_rssort.h"

#include <cstdio>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

SQLRSSort::SQLRSSort(SQLRSPtr child, std::unique_ptr<SQLSortSpecList> specs)
    : SQLRSUnary(std::move(child), nullptr), _specs(std::make_unique<SQLSortSpecList>()) {
  // A column named twice sorts by its first mention only: a repeat could
  // decide nothing, and keeping it would lose a column of the row.
  intList kept;
  // Sort specs (2 ascending), (0 descending), (2 descending) leave (2 ascending), (0 descending).
  for (const auto* e = specs->Head(); e; e = e->next)
    if (SQLRSIndexOf(&kept, e->element.position) < 0) {
      kept.Append(e->element.position);
      _specs->Append(e->element);
    }
}

SQLRSSort::~SQLRSSort() = default;

// Drops what DoPrepare built, so that a repeated Prepare starts from nothing; _specs is kept.
void SQLRSSort::FreePrepared() {
  _runs.reset();
  _outputs.reset();
  _rowColumns.reset();
  _rowStores.reset();
}

// Offers the sort to the optimised child first. If the child takes it, its rows already arrive in
// order and this node is replaced by the child.
SQLRSPtr SQLRSSort::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  _child = OptimizeTree(std::move(_child), hints);
  if (_child->PushSort(_specs.get())) return std::move(_child);
  return self;
}

// This and the following push, pull and combine methods do no work; a call on a sort node is an
// error in the tree.
SQLRSPtr SQLRSSort::DoPushFilter(SQLRSPtr, SQLRSSCCondPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PushFilter");
}
SQLRSPtr SQLRSSort::DoPullFilter(SQLRSPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PullFilter");
}
SQLRSPtr SQLRSSort::DoPullNullify(SQLRSPtr, std::unique_ptr<intList>*, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PullNullify");
}
Bool SQLRSSort::PushSort(const SQLSortSpecList*) { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PushSort"); }
SQLRSPtr SQLRSSort::DoPushGroup(SQLRSPtr, intList*, SQLGroupSpecList*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PushGroup");
}
SQLRSPtr SQLRSSort::DoPushProject(SQLRSPtr, intList*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PushProject");
}
SQLRSPtr SQLRSSort::DoCombineJoin(SQLRSPtr, std::unique_ptr<SQLDatabaseInstance>*, int*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::CombineJoin");
}

// Lays the row out with the sort columns first, as the runs are told just how many leading columns
// are keys. With four columns sorted by 2 and then 0, _rowColumns becomes {2,0,1,3} and _keyCount
// is 2.
void SQLRSSort::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  FreePrepared();
  _count = _child->GetNumCols();
  _keyCount = _specs->NrElements();
  _outputs = std::make_unique<SQLValueStore[]>(static_cast<size_t>(_count > 0 ? _count : 1));
  _rowColumns = std::make_unique<int[]>(static_cast<size_t>(_count > 0 ? _count : 1));
  _rowStores = std::make_unique<const SQLValueStore*[]>(static_cast<size_t>(_count > 0 ? _count : 1));
  std::vector<const SQLColumnDescriptor*> descriptors;
  std::vector<SQLSortDir> directions;
  int i = 0;
  for (const auto* e = _specs->Head(); e; e = e->next, ++i) {
    // Checked before the position is used as a column index of the child.
    if (e->element.position < 0 || e->element.position >= _count)
      SQLAbort(__FILE__, __LINE__, "Sort column %d outside the row", e->element.position);
    _rowColumns[i] = e->element.position;
    directions.push_back(e->element.direction);
  }
  intList keys;
  for (const auto* e = _specs->Head(); e; e = e->next) keys.Append(e->element.position);
  // The remaining columns follow in child order. As no sort column occurs twice, this fills
  // _rowColumns to exactly _count entries.
  for (int c = 0; c < _count; ++c)
    if (SQLRSIndexOf(&keys, c) < 0) _rowColumns[i++] = c;
  // Stores and descriptors follow the same changed order, so that they match the columns of the
  // runs.
  for (int j = 0; j < _count; ++j) {
    _rowStores[j] = _child->GetValueStoreAddr(_rowColumns[j]);
    descriptors.push_back(_child->GetColumnDescriptor(_rowColumns[j]));
  }
  _runs = std::make_unique<SQLSortedRuns>(_count, descriptors.data(), _keyCount, directions.data(),
                                          SQLSortedRuns::RunRowsFor(-1));
}

const SQLValueStore* SQLRSSort::DoGetValueStoreAddr(int column) { return &_outputs[column]; }
// The limit is deliberately not passed to the child: the row that sorts first may be the last one
// to arrive, so the whole input has to be read.
void SQLRSSort::DoSetMaxRows(int) {}

// The input is not read here but at the first Fetch, which _build requests.
void SQLRSSort::DoExec() {
  _build = True;
  _child->Exec();
}

// The first call after Exec clears old runs, adds the child's rows and finishes the runs; this has
// to be complete before Next can give the smallest row.
int SQLRSSort::DoFetch() {
  if (_build) {
    _runs->Empty();
    while (_child->Fetch()) _runs->Add(_rowStores.get());
    _runs->Finish();
    _build = False;
  }
  const SQLValueStore* row = _runs->Next();
  if (!row) return 0;
  // Undoes the changed order, so that parents find their columns where the child had them: with
  // {2,0,1,3}, the first value of the run row goes to output column 2.
  for (int j = 0; j < _count; ++j) _outputs[_rowColumns[j]].Copy(&row[j]);
  return 1;
}

// Throws away the sorted rows as well as stopping the child, since the runs may hold the whole
// input.
void SQLRSSort::DoBreak() {
  _runs->Empty();
  _child->Break();
}

void SQLRSSort::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSSort(" << endl << incind;
  for (const auto* e = _specs->Head(); e; e = e->next)
    log << "SortSpec(" << static_cast<int32_t>(e->element.position) << ","
        << (e->element.direction == SQLSortDescending ? "DESCENDING" : "ASCENDING") << ")" << endl;
  log << "Child: ";
  _child->Log();
  log << decind << ")" << endl;
}

void SQLRSSort::DoAcceptVisit(SQLVisitor& visitor) {
  _child->AcceptVisit(visitor);
  visitor.VisitSQLRSSort(this);
}
