// SQLRSPrepare: a prepared result set. Reads its child's whole result at
// the first Fetch into a spilling row buffer and delivers it in arrival
// order.
#include <cstdio>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

SQLRSPrepare::~SQLRSPrepare() {
  delete _child;
  delete _buffer;
  delete[] _outputs;
  delete[] _childStores;
}

void SQLRSPrepare::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _child->GetColumnRefs(level, type, out);
}
void SQLRSPrepare::GetVariableStores(int level, pconstSQLValueStoreList* out) { _child->GetVariableStores(level, out); }
Bool SQLRSPrepare::RejectsAllOnNullifiedCols(int level, intList* columns) {
  return _child->RejectsAllOnNullifiedCols(level, columns);
}
void SQLRSPrepare::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _child->CRefs2ParameterRefs(level, columns, parameters);
}

SQLRowSource* SQLRSPrepare::OptimizeTree(const SQLHints* hints) {
  _child = _child->OptimizeTree(hints);
  if (_child->RowSetIsPrepared()) {
    SQLRowSource* child = _child;
    _child = nullptr;
    delete this;
    return child;
  }
  return this;
}

void SQLRSPrepare::OptimizeNode() { _child->OptimizeNode(); }

SQLRowSource* SQLRSPrepare::PushFilter(SQLRSSCSearchCond*, SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PushFilter");
}
SQLRowSource* SQLRSPrepare::PullFilter(SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PullFilter");
}
SQLRowSource* SQLRSPrepare::PullNullify(intList**, SQLRSSCSearchCond**) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PullNullify");
}
Bool SQLRSPrepare::PushSort(SQLSortSpecList*) { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PushSort"); }
SQLRowSource* SQLRSPrepare::PushGroup(intList*, SQLGroupSpecList*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PushGroup");
}
SQLRowSource* SQLRSPrepare::PushProject(intList*) { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PushProject"); }
Bool SQLRSPrepare::RowSetIsPrepared() { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::RowSetIsPrepared"); }
SQLRowSource* SQLRSPrepare::CombineJoin(SQLDatabaseInstance**, int*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::CombineJoin");
}

void SQLRSPrepare::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  _count = _child->GetNumCols();
  delete[] _outputs;
  _outputs = nullptr;
  delete[] _childStores;
  _childStores = nullptr;
  delete _buffer;
  _buffer = nullptr;
  _outputs = new SQLValueStore[static_cast<size_t>(_count > 0 ? _count : 1)];
  _childStores = SQLRSStoreMap(_child);
  std::vector<const SQLColumnDescriptor*> descriptors;
  for (int i = 0; i < _count; ++i) descriptors.push_back(_child->GetColumnDescriptor(i));
  _buffer = new SQLVSBuffer(_count, descriptors.data(), -1);
}

int SQLRSPrepare::DoGetNumCols() { return _child->GetNumCols(); }
const SQLColumnDescriptor* SQLRSPrepare::DoGetColumnDescriptor(int column) { return _child->GetColumnDescriptor(column); }
const SQLValueStore* SQLRSPrepare::DoGetValueStoreAddr(int column) { return &_outputs[column]; }
void SQLRSPrepare::DoSetMaxRows(int rows) { _child->SetMaxRows(rows); }

void SQLRSPrepare::DoExec() {
  _build = True;
  _child->Exec();
}

int SQLRSPrepare::DoFetch() {
  if (_build) {
    while (_ids.First()) _ids.DeleteCurrent();
    _buffer->Empty();
    while (_child->Fetch()) _ids.Append(_buffer->Write(_childStores));
    _build = False;
    _position = _ids.Head();
  } else if (_position) {
    _position = _position->next;
  }
  if (!_position) return 0;
  const SQLValueStore* row = _buffer->GetForRead(_position->element);
  for (int i = 0; i < _count; ++i) _outputs[i].Copy(&row[i]);
  _buffer->Release(_position->element);
  return 1;
}

void SQLRSPrepare::DoBreak() {
  while (_ids.First()) _ids.DeleteCurrent();
  _ids.First();
  _position = nullptr;
  _buffer->Empty();
  _child->Break();
}

void SQLRSPrepare::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSPrepare(" << endl << incind << "Child: ";
  _child->Log();
  log << decind << ")" << endl;
}

void SQLRSPrepare::DoAcceptVisit(SQLVisitor& visitor) {
  _child->AcceptVisit(visitor);
  visitor.VisitSQLRSPrepare(this);
}
