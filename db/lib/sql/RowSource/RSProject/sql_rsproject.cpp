// SQLRSProject: shows chosen columns of its child in a chosen order; while
// optimising it narrows its child and disappears when it is the identity.
#include "db/lib/sql/RowSource/RSProject/sql_rsproject.h"

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

SQLRSProject::SQLRSProject(SQLRSPtr child, std::unique_ptr<intList> columns)
    : SQLRSUnary(std::move(child), nullptr), _columns(std::move(columns)) {}

SQLRSProject::~SQLRSProject() = default;

// Asks the child for the distinct columns and then checks whether anything is left to do here. For
// columns {3,1} the child itself delivers 3 and 1 in that order and replaces this node. For
// {3,1,3} the child gets {3,1}, and the node stays with the columns renumbered to {0,1,0}.
SQLRSPtr SQLRSProject::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  _child = OptimizeTree(std::move(_child), hints);
  intList n;
  for (const auto* e = _columns->Head(); e; e = e->next)
    if (SQLRSIndexOf(&n, e->element) < 0) n.Append(e->element);
  _child = PushProject(std::move(_child), &n);
  // Lengths are compared after the push, because the child may have appended columns it needs
  // itself. Such extra columns, like a repeated one, keep the node in place, so that its parent
  // sees exactly the chosen columns.
  bool identity = n.NrElements() == _columns->NrElements();
  for (const auto *a = n.Head(), *b = _columns->Head(); identity && a && b; a = a->next, b = b->next)
    identity = a->element == b->element;
  if (identity) return std::move(_child);
  auto renumbered = std::make_unique<intList>();
  // From here on the child's columns are numbered by their place in n, no longer by their old ids.
  for (const auto* e = _columns->Head(); e; e = e->next) renumbered->Append(SQLRSIndexOf(&n, e->element));
  _columns = std::move(renumbered);
  return self;
}

// This and the next methods do no work: optimising starts at this node and goes downwards, and a
// call from above is an error in the tree.
SQLRSPtr SQLRSProject::DoPushFilter(SQLRSPtr, SQLRSSCCondPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSProject::PushFilter");
}
SQLRSPtr SQLRSProject::DoPullFilter(SQLRSPtr, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSProject::PullFilter");
}
SQLRSPtr SQLRSProject::DoPullNullify(SQLRSPtr, std::unique_ptr<intList>*, SQLRSSCCondPtr*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSProject::PullNullify");
}
SQLRSPtr SQLRSProject::DoPushGroup(SQLRSPtr, intList*, SQLGroupSpecList*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSProject::PushGroup");
}
SQLRSPtr SQLRSProject::DoPushProject(SQLRSPtr, intList*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSProject::PushProject");
}
SQLRSPtr SQLRSProject::DoCombineJoin(SQLRSPtr, std::unique_ptr<SQLDatabaseInstance>*, int*, Bool*) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSProject::CombineJoin");
}

// Translates the sort positions, which count this node's columns, into the child's column ids and
// leaves the answer to the child.
Bool SQLRSProject::PushSort(const SQLSortSpecList* specs) {
  SQLSortSpecList mapped;
  intList seen;
  for (const auto* e = specs->Head(); e; e = e->next) {
    int i = 0, child = -1;
    for (const auto* c = _columns->Head(); c; c = c->next, ++i)
      if (i == e->element.position) child = c->element;
    // Two positions may show the same child column. With columns {0,1,0}, a sort by positions 0
    // and 2 becomes a sort by child column 0 alone, as the repeat could not decide anything.
    if (child < 0 || SQLRSIndexOf(&seen, child) >= 0) continue;
    seen.Append(child);
    mapped.Append(SQLSortSpec{child, e->element.direction});
  }
  return _child->PushSort(&mapped);
}

// Collects the child's store addresses in the chosen order. The array is allocated once, as the
// number of columns is settled by then, but it is filled anew at each Prepare because the child
// may have built new stores.
void SQLRSProject::DoPrepare(SQLRSPrepareContext* ctx) {
  _child->Prepare(ctx);
  if (!_stores) _stores = std::make_unique<const SQLValueStore*[]>(static_cast<size_t>(_columns->NrElements() > 0 ? _columns->NrElements() : 1));
  int i = 0;
  for (const auto* e = _columns->Head(); e; e = e->next) _stores[i++] = _child->GetValueStoreAddr(e->element);
}

int SQLRSProject::DoGetNumCols() { return _columns->NrElements(); }

// Walks the list to find the child column behind the position; a position outside the list aborts.
const SQLColumnDescriptor* SQLRSProject::DoGetColumnDescriptor(int column) {
  int i = 0;
  for (const auto* e = _columns->Head(); e; e = e->next, ++i)
    if (i == column) return _child->GetColumnDescriptor(e->element);
  SQLAbort(__FILE__, __LINE__, "SQLRSProject::DoGetColumnDescriptor columnd Id %d not found", column);
}

// No value is copied: this is the child's own store, so a Fetch on the child is enough to renew
// the row seen here.
const SQLValueStore* SQLRSProject::DoGetValueStoreAddr(int column) { return _stores[column]; }
void SQLRSProject::DoSetMaxRows(int rows) { _child->SetMaxRows(rows); }
void SQLRSProject::DoExec() { _child->Exec(); }
int SQLRSProject::DoFetch() { return _child->Fetch(); }
void SQLRSProject::DoBreak() { _child->Break(); }

void SQLRSProject::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSProject(" << endl << incind << "Projection list: ";
  for (const auto* e = _columns->Head(); e; e = e->next) {
    log << static_cast<int32_t>(e->element);
    if (e->next) log << ", ";
  }
  log << endl << "Child: ";
  _child->Log();
  log << decind << ")" << endl;
}

void SQLRSProject::DoAcceptVisit(SQLVisitor& visitor) {
  _child->AcceptVisit(visitor);
  visitor.VisitSQLRSProject(this);
}
