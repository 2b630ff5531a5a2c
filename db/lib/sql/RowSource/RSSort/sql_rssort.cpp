// SQLRSSort: ORDER BY on the client. Reads its whole input at the first
// Fetch into sorted runs (spilling beyond the memory share) and delivers the
// merged runs; nulls after every value ascending, before them descending.
#include <cstdio>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

SQLRSSort::SQLRSSort(SQLRowSource* child, SQLSortSpecList* specs) : _child(child), _specs(specs) {
  // A column named twice sorts by its first mention only: a repeat could
  // decide nothing, and keeping it would lose a column of the row.
  auto* unique = new SQLSortSpecList;
  intList kept;
  for (const auto* e = _specs->Head(); e; e = e->next)
    if (SQLRSIndexOf(&kept, e->element.position) < 0) {
      kept.Append(e->element.position);
      unique->Append(e->element);
    }
  delete _specs;
  _specs = unique;
}

SQLRSSort::~SQLRSSort() {
  delete _child;
  delete _specs;
  FreePrepared();
}

void SQLRSSort::FreePrepared() {
  delete _runs;
  _runs = nullptr;
  delete[] _outputs;
  _outputs = nullptr;
  delete[] _rowColumns;
  _rowColumns = nullptr;
  delete[] _rowStores;
  _rowStores = nullptr;
}

void SQLRSSort::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _child->GetColumnRefs(level, type, out);
}
void SQLRSSort::GetVariableStores(int level, pconstSQLValueStoreList* out) { _child->GetVariableStores(level, out); }
Bool SQLRSSort::RejectsAllOnNullifiedCols(int level, intList* columns) {
  return _child->RejectsAllOnNullifiedCols(level, columns);
}
void SQLRSSort::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _child->CRefs2ParameterRefs(level, columns, parameters);
}

SQLRowSource* SQLRSSort::OptimizeTree(const SQLHints* hints) {
  _child = _child->OptimizeTree(hints);
  if (_child->PushSort(_specs)) {
    _specs = nullptr;
    SQLRowSource* child = _child;
    _child = nullptr;
    delete this;
    return child;
  }
  return this;
}

void SQLRSSort::OptimizeNode() { _child->OptimizeNode(); }

SQLRowSource* SQLRSSort::PushFilter(SQLRSSCSearchCond*, SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PushFilter");
}
SQLRowSource* SQLRSSort::PullFilter(SQLRSSCSearchCond**) { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PullFilter"); }
SQLRowSource* SQLRSSort::PullNullify(intList**, SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PullNullify");
}
Bool SQLRSSort::PushSort(SQLSortSpecList*) { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PushSort"); }
SQLRowSource* SQLRSSort::PushGroup(intList*, SQLGroupSpecList*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PushGroup");
}
SQLRowSource* SQLRSSort::PushProject(intList*) { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::PushProject"); }
SQLRowSource* SQLRSSort::CombineJoin(SQLDatabaseInstance**, int*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::CombineJoin");
}
Bool SQLRSSort::RowSetIsPrepared() { return True; }

void SQLRSSort::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  FreePrepared();
  _count = _child->GetNumCols();
  _keyCount = _specs->NrElements();
  _outputs = new SQLValueStore[static_cast<size_t>(_count > 0 ? _count : 1)];
  _rowColumns = new int[static_cast<size_t>(_count > 0 ? _count : 1)];
  _rowStores = new const SQLValueStore*[static_cast<size_t>(_count > 0 ? _count : 1)];
  std::vector<const SQLColumnDescriptor*> descriptors;
  std::vector<SQLSortDir> directions;
  int i = 0;
  for (const auto* e = _specs->Head(); e; e = e->next, ++i) {
    if (e->element.position < 0 || e->element.position >= _count)
      SQLAbort(__FILE__, __LINE__, "Sort column %d outside the row", e->element.position);
    _rowColumns[i] = e->element.position;
    directions.push_back(e->element.direction);
  }
  intList keys;
  for (const auto* e = _specs->Head(); e; e = e->next) keys.Append(e->element.position);
  for (int c = 0; c < _count; ++c)
    if (SQLRSIndexOf(&keys, c) < 0) _rowColumns[i++] = c;
  for (int j = 0; j < _count; ++j) {
    _rowStores[j] = _child->GetValueStoreAddr(_rowColumns[j]);
    descriptors.push_back(_child->GetColumnDescriptor(_rowColumns[j]));
  }
  _runs = new SQLSortedRuns(_count, descriptors.data(), _keyCount, directions.data(), SQLSortedRuns::RunRowsFor(-1));
}

int SQLRSSort::DoGetNumCols() { return _child->GetNumCols(); }
const SQLColumnDescriptor* SQLRSSort::DoGetColumnDescriptor(int column) { return _child->GetColumnDescriptor(column); }
const SQLValueStore* SQLRSSort::DoGetValueStoreAddr(int column) { return &_outputs[column]; }
void SQLRSSort::DoSetMaxRows(int) {}

void SQLRSSort::DoExec() {
  _build = True;
  _child->Exec();
}

int SQLRSSort::DoFetch() {
  if (_build) {
    _runs->Empty();
    while (_child->Fetch()) _runs->Add(_rowStores);
    _runs->Finish();
    _build = False;
  }
  const SQLValueStore* row = _runs->Next();
  if (!row) return 0;
  for (int j = 0; j < _count; ++j) _outputs[_rowColumns[j]].Copy(&row[j]);
  return 1;
}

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
