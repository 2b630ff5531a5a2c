// SQLRSPrepare: a prepared result set. Reads its child's whole result at
// the first Fetch into a spilling row buffer and delivers it in arrival
// order.
#include "db/lib/sql/RowSource/RSPrepare/sql_rsprepare.h"

#include <cstdio>
#include <vector>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

SQLRSPrepare::SQLRSPrepare(SQLRSPtr child) : SQLRSUnary(std::move(child), nullptr) {}

SQLRSPrepare::~SQLRSPrepare() = default;

// If the optimised child already delivers a prepared row set, buffering it again would gain
// nothing and the child takes this node's place.
SQLRSPtr SQLRSPrepare::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  _child = OptimizeTree(std::move(_child), hints);
  if (_child->RowSetIsPrepared()) return std::move(_child);
  return self;
}

// This and the following push, pull and combine methods do no work: a prepared result set is not a
// node that others may optimise through, and a call here is an error in the tree.
SQLRSPtr SQLRSPrepare::DoPushFilter(SQLRSPtr, SQLRSSCCondPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PushFilter");
}
SQLRSPtr SQLRSPrepare::DoPullFilter(SQLRSPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PullFilter");
}
SQLRSPtr SQLRSPrepare::DoPullNullify(SQLRSPtr, std::unique_ptr<intList>*, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PullNullify");
}
Bool SQLRSPrepare::PushSort(const SQLSortSpecList*) { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PushSort"); }
SQLRSPtr SQLRSPrepare::DoPushGroup(SQLRSPtr, intList*, SQLGroupSpecList*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PushGroup");
}
SQLRSPtr SQLRSPrepare::DoPushProject(SQLRSPtr, intList*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::PushProject");
}
// DoOptimizeTree puts this question to its child, so a SQLRSPrepare must not be left standing
// directly below another one.
Bool SQLRSPrepare::RowSetIsPrepared() { SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::RowSetIsPrepared"); }
SQLRSPtr SQLRSPrepare::DoCombineJoin(SQLRSPtr, std::unique_ptr<SQLDatabaseInstance>*, int*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::CombineJoin");
}

// Sets up the stores and the row buffer for the child's columns; no row is read yet. The arrays
// get at least one element even when the child has no columns.
void SQLRSPrepare::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  _count = _child->GetNumCols();
  _outputs.reset();
  _childStores.reset();
  _buffer.reset();
  _outputs = std::make_unique<SQLValueStore[]>(static_cast<size_t>(_count > 0 ? _count : 1));
  _childStores = SQLRSStoreMap(_child.get());
  std::vector<const SQLColumnDescriptor*> descriptors;
  for (int i = 0; i < _count; ++i) descriptors.push_back(_child->GetColumnDescriptor(i));
  _buffer = std::make_unique<SQLVSBuffer>(_count, descriptors.data(), -1);
}

// The address stays the same from one Fetch to the next; DoFetch overwrites the value behind it.
const SQLValueStore* SQLRSPrepare::DoGetValueStoreAddr(int column) { return &_outputs[column]; }
// Rows are delivered one for one, so a row limit holds equally for the child.
void SQLRSPrepare::DoSetMaxRows(int rows) { _child->SetMaxRows(rows); }

// Just marks the result as not yet read. The rows of an earlier execution stay in the buffer until
// the next Fetch replaces them.
void SQLRSPrepare::DoExec() {
  _build = True;
  _child->Exec();
}

// The first call after Exec drains the child and starts at the head of the id list; later calls
// move one id on. With two rows, calls one and two return 1 and the third returns 0. An empty
// result leaves _position null at once, and past the end it stays null, so further calls keep
// returning 0.
int SQLRSPrepare::DoFetch() {
  if (_build) {
    while (_ids.First()) _ids.DeleteCurrent();
    _buffer->Empty();
    while (_child->Fetch()) _ids.Append(_buffer->Write(_childStores.get()));
    _build = False;
    _position = _ids.Head();
  } else if (_position) {
    _position = _position->next;
  }
  if (!_position) return 0;
  const SQLValueStore* row = _buffer->GetForRead(_position->element);
  // The row belongs to the buffer, so its values are copied out before the row is released.
  for (int i = 0; i < _count; ++i) _outputs[i].Copy(&row[i]);
  _buffer->Release(_position->element);
  return 1;
}

void SQLRSPrepare::DoBreak() {
  while (_ids.First()) _ids.DeleteCurrent();
  _ids.First();
  // _position points at an element of _ids and must not outlive the deleted list.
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
