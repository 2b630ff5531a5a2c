// The row-source base: the public operations shared by every row source
// (traces, maximum rows, deadline, attach and detach through visitors), the
// optimisation driver, the column-reference scopes, and the visitors.
#include "db/lib/sql/RowSource/sql_rowsource.h"

#include <cstdio>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/Visitors/sql_visitor.h"
#include "general/lib/hal/hal.h"

namespace {

// Logger and trace flag are looked up on each call, so switching the Rs flag while a statement is
// running takes effect at the next test.
SQLLogger& trace() { return SQLLogger::Instance(); }
bool tracing() { return SQLLogger::Instance().LogFlagIsSet(SQLLogger::Eval::Rs); }

// what goes into the message as a plural noun: too_deep("queries") reads "The statement nests
// queries deeper than 10 levels". The limit printed is that of SQLRSColumnRefScope, so
// SQLRowSourceScope, which also reports through here, has to keep the same value.
[[noreturn]] void too_deep(const char* what) {
  char text[128];
  std::snprintf(text, sizeof text, "The statement nests %s deeper than %d levels", what,
                SQLRSColumnRefScope::MaxEntries);
  throw SQLException("54001", 215, SQLString(text));
}

}  // namespace

[[noreturn]] void SQLRSUnexpected(const char* file, int line, const char* message) {
  SQLAbort(file, line, "Unexpected message %s", message);
}

std::unique_ptr<const SQLValueStore*[]> SQLRSStoreMap(SQLRowSource* rs) {
  int n = rs->GetNumCols();
  // A count of zero or below still gets one null slot, which keeps a negative count from being
  // cast to a huge size.
  auto map = std::make_unique<const SQLValueStore*[]>(static_cast<size_t>(n > 0 ? n : 1));
  for (int i = 0; i < n; ++i) map[i] = rs->GetValueStoreAddr(i);
  return map;
}

// The first match wins when a value occurs twice: in the list 5, 7, 7 the value 7 gives 1.
int SQLRSIndexOf(const intList* list, int value) {
  int i = 0;
  for (const auto* e = list->Head(); e; e = e->next, ++i)
    if (e->element == value) return i;
  return -1;
}

// The cast is unchecked. The caller must already know that rs holds a SQLRSFetch; ownership passes
// straight from one pointer to the other.
std::unique_ptr<SQLRSFetch> SQLRSAsFetch(SQLRSPtr rs) {
  return std::unique_ptr<SQLRSFetch>(static_cast<SQLRSFetch*>(rs.release()));
}

// ---- Scopes --------------------------------------------------------------------

SQLRSColumnRefScope::~SQLRSColumnRefScope() {
  while (_topMap >= 0) PopMap();
}

// The depth is tested before anything changes, so a refused push leaves the scope as it was and
// the array dies with the parameter. With _topMap at 8 the tenth map goes into slot 9; the next
// push throws.
void SQLRSColumnRefScope::PushMap(int count, std::unique_ptr<const SQLValueStore*[]> map) {
  if (_topMap + 1 >= MaxEntries) too_deep("queries");
  ++_topMap;
  _maps[_topMap] = std::move(map);
  _counts[_topMap] = count;
}

// Frees only the array of pointers. Stores already obtained through GetValueStoreAddr belong to
// the row sources and outlive the map.
void SQLRSColumnRefScope::PopMap() {
  if (_topMap < 0) SQLAbort(__FILE__, __LINE__, "Column reference scope underflow");
  _maps[_topMap].reset();
  --_topMap;
}

void SQLRSColumnRefScope::PushRowSource(SQLRowSource* rs) {
  if (_topRowSource + 1 >= MaxEntries) too_deep("queries");
  _rowSources[++_topRowSource] = rs;
}

// The scope does not own row sources; clearing the slot merely forgets the pointer.
void SQLRSColumnRefScope::PopRowSource() {
  if (_topRowSource < 0) SQLAbort(__FILE__, __LINE__, "Row source scope underflow");
  _rowSources[_topRowSource--] = nullptr;
}

const SQLValueStore* SQLRSColumnRefScope::GetValueStoreAddr(int level, int column) const {
  // With _topMap at 2, level 0 reads map 2 and level -1 reads map 1, while level -3 gives m = -1
  // and is refused. The test on m has to come before _counts[m] is read.
  int m = _topMap + level;
  if (level > 0 || m < 0 || column < 0 || column >= _counts[m]) {
    char text[128];
    std::snprintf(text, sizeof text, "Column %d of query level %d is outside the scope", column, level);
    throw SQLException("54001", 215, SQLString(text));
  }
  return _maps[m][column];
}

// A level outside the stack gives null here instead of the exception GetValueStoreAddr raises, so
// callers have to test the result.
SQLRowSource* SQLRSColumnRefScope::GetRowSource(int level) const {
  int r = _topRowSource + level;
  return (level <= 0 && r >= 0) ? _rowSources[r] : nullptr;
}

void SQLRowSourceScope::PushRowSource(SQLRowSource* rs) {
  if (_count >= MaxEntries) too_deep("row sources");
  _rowSources[_count++] = rs;
}

// Popping an empty scope does nothing, whereas SQLRSColumnRefScope aborts on underflow.
void SQLRowSourceScope::PopRowSource() {
  if (_count > 0) --_count;
}

SQLRowSource* SQLRowSourceScope::GetRowSource(int level) const {
  // _count is one past the top: with three entries, level 0 gives index 2, level -2 gives index 0
  // and level -3 gives null.
  int i = _count + level - 1;
  return (level <= 0 && i >= 0) ? _rowSources[i] : nullptr;
}

SQLRSScopeGuard::SQLRSScopeGuard(SQLRSPrepareContext* ctx, int count, std::unique_ptr<const SQLValueStore*[]> map,
                                 SQLRowSource* rs)
    : _scope(ctx->Scope()) {
  _scope->PushMap(count, std::move(map));
  // A constructor that throws gets no destructor call, so the map pushed just above must be popped
  // here or it would stay on the scope for the rest of the prepare.
  try {
    _scope->PushRowSource(rs);
  } catch (...) {
    _scope->PopMap();
    throw;
  }
  _rs = true;
}

SQLRSScopeGuard::~SQLRSScopeGuard() {
  if (_rs) _scope->PopRowSource();
  _scope->PopMap();
}

// ---- SQLRowSource ------------------------------------------------------------

SQLRowSource::SQLRowSource() {
  if (tracing()) trace() << "SQLRowSource constructor" << endl;
}

SQLRowSource::~SQLRowSource() {
  if (tracing()) trace() << "SQLRowSource destructor" << endl;
}

SQLRSPtr SQLRowSource::OptimizeRS(SQLRSPtr root) {
  // The hints are read before the move because OptimizeTree may replace the root, and the node
  // that set them may then be gone. OptimizeNode goes to whichever root came back.
  const SQLHints* hints = root->_hints;
  root = OptimizeTree(std::move(root), hints);
  root->OptimizeNode();
  return root;
}

// self owns this very node, which is why the downcast holds; ownership travels through OptimizeRS
// and back out as the interface type.
std::unique_ptr<SQLExecTree> SQLRowSource::DoOptimize(std::unique_ptr<SQLExecTree> self) {
  return OptimizeRS(SQLRSPtr(static_cast<SQLRowSource*>(self.release())));
}

void SQLRowSource::AcceptVisit(SQLVisitor& visitor) {
  visitor.VisitSQLRowSource(this);
  DoAcceptVisit(visitor);
}

// The state advances only on success; after an exception it keeps its previous value.
void SQLRowSource::Prepare(SQLRSPrepareContext* ctx) {
  if (tracing()) trace() << "SQLRowSource::Prepare()" << endl;
  try {
    DoPrepare(ctx);
  } catch (...) {
    if (tracing()) trace() << "SQLRowSource::Prepare() failed" << endl;
    throw;
  }
  _state = SQLRSState::Prepared;
}

void SQLRowSource::Attach(unsigned long sessionId) {
  if (tracing()) trace() << "SQLRowSource::Attach( SessionId = " << static_cast<uint32_t>(sessionId) << " )" << endl;
  SQLAttachVisitor attach;
  attach.SetSessionId(sessionId);
  try {
    // The visitor carries the session id through the tree. If a node throws midway, some nodes may
    // be attached already, so the handler sends a detach visitor the same way.
    AcceptVisit(attach);
  } catch (...) {
    // The undo's own failure is dropped, a fatal condition never.
    SQLDetachVisitor detach;
    try {
      AcceptVisit(detach);
    } catch (const SQLFatalCondition&) {
      throw;
    } catch (...) {
    }
    // The inner handlers have ended by now, so this rethrows the original attach error, not the
    // one from the undo. The state has not been changed.
    throw;
  }
  _state = SQLRSState::Attached;
}

void SQLRowSource::SetMaxRows(int rows) {
  if (tracing()) trace() << "SQLRowSource::SetMaxRows(" << static_cast<int32_t>(rows) << ")" << endl;
  // A negative limit means no limit, and 0 makes Fetch return no row without calling DoFetch.
  // Fetch enforces the value on this node; DoSetMaxRows lets the operator act on it too.
  _maxRows = rows;
  DoSetMaxRows(rows);
}

void SQLRowSource::SetTimeOut(int32_t deadline) {
  if (tracing()) trace() << "SQLRowSource::SetTimeOut(" << deadline << ")" << endl;
  SQLSetTimeOutVisitor visitor(deadline);
  AcceptVisit(visitor);
}

void SQLRowSource::SetBufferSize(int rows) {
  SQLRSSetBufferSizeVisitor visitor(rows);
  AcceptVisit(visitor);
}

int SQLRowSource::Exec() {
  if (tracing()) trace() << "SQLRowSource::Exec()" << endl;
  try {
    DoExec();
  } catch (...) {
    if (tracing()) trace() << "SQLRowSource::Exec() failed" << endl;
    throw;
  }
  if (tracing()) trace() << "SQLRowSource::Exec() succeeded" << endl;
  // Counter and state change only after DoExec succeeds, so each new execution gets the full row
  // limit again. Failure is reported by exception; the return value is 0 on every normal return.
  _rowsFetched = 0;
  _state = SQLRSState::Executing;
  return 0;
}

void SQLCheckDeadline(int32_t deadline) {
  // 0 means no deadline and returns before the clock is read.
  if (deadline == 0) return;
  HalClock now;
  if (HAL_getclock(&now) == 0 && now.seconds > deadline) throw SQLExKDBError(313, SQLString("Query time out error"));
}

// Returns nonzero when a row is ready in the column stores and 0 when there is none. The deadline
// is tested before the row limit, so an expired deadline throws even if the limit has been
// reached.
int SQLRowSource::Fetch() {
  bool t = tracing();
  if (t) trace() << "SQLRowSource::Fetch()" << endl;
  if (_deadline != 0) {
    // This clock reading serves the trace only; SQLCheckDeadline reads the clock itself and does
    // the throwing.
    if (t) {
      HalClock now;
      if (HAL_getclock(&now) == 0 && now.seconds > _deadline) trace() << "Reached TimeOut value" << ": no row" << endl;
    }
    SQLCheckDeadline(_deadline);
  }
  // _rowsFetched counts calls that reached DoFetch, including one that failed or found no row.
  // With a limit of 2, two calls get through and the third returns 0 here.
  if (_maxRows >= 0 && _rowsFetched >= _maxRows) {
    if (t) trace() << "Reached MaxRows value " << _maxRows << ": no row" << endl;
    return 0;
  }
  int r;
  try {
    r = DoFetch();
  } catch (...) {
    ++_rowsFetched;
    if (t) trace() << "SQLRowSource::Fetch() failed" << endl;
    throw;
  }
  ++_rowsFetched;
  if (t) {
    if (r) {
      trace() << "Row: " << endl << incind;
      int n = GetNumCols();
      for (int i = 0; i < n; ++i) {
        trace() << static_cast<int32_t>(i) << ":";
        GetValueStoreAddr(i)->Log();
        trace() << endl;
      }
      trace() << decind;
    } else {
      trace() << "No rows" << endl;
    }
  }
  return r;
}

// After a break the node counts as attached, ready for another Exec. If DoBreak throws, the state
// stays as it was.
void SQLRowSource::Break() {
  if (tracing()) trace() << "SQLRowSource::Break()" << endl;
  DoBreak();
  _state = SQLRSState::Attached;
}

// Ordinary detach errors are swallowed, so the node ends up Prepared either way; only a fatal
// condition gets out, and then the state is left unchanged.
void SQLRowSource::Close() {
  if (tracing()) trace() << "SQLRowSource::Close()" << endl;
  SQLDetachVisitor detach;
  try {
    AcceptVisit(detach);
  } catch (const SQLFatalCondition&) {
    throw;  // the statement entry fails the session
  } catch (...) {
    if (tracing()) trace() << "SQLRowSource::Close() failed" << endl;
  }
  _state = SQLRSState::Prepared;
}

void SQLRowSource::Log() {
  SQLLogger& log = trace();
  // Any log flag brings out this heading, not just Rs, and DoLog is called even when no flag is
  // set.
  if (log.LogFlags() != 0) log << "RowSource (id=" << static_cast<const void*>(this) << "):";
  DoLog();
}

// The rewriting messages: each sends itself to the node it takes.
SQLRSPtr SQLRowSource::OptimizeTree(SQLRSPtr node, const SQLHints* hints) {
  // The raw pointer is taken first because the call moves node away. The receiver then owns itself
  // through self and can return itself, or hand on a child and die when the message ends. The
  // messages below follow the same pattern.
  SQLRowSource* n = node.get();
  return n->DoOptimizeTree(std::move(node), hints);
}

SQLRSPtr SQLRowSource::PushFilter(SQLRSPtr node, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  SQLRowSource* n = node.get();
  return n->DoPushFilter(std::move(node), std::move(condition), rest);
}

SQLRSPtr SQLRowSource::PullFilter(SQLRSPtr node, SQLRSSCCondPtr* condition) {
  SQLRowSource* n = node.get();
  return n->DoPullFilter(std::move(node), condition);
}

SQLRSPtr SQLRowSource::PullNullify(SQLRSPtr node, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) {
  SQLRowSource* n = node.get();
  return n->DoPullNullify(std::move(node), columns, condition);
}

SQLRSPtr SQLRowSource::PushGroup(SQLRSPtr node, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) {
  SQLRowSource* n = node.get();
  return n->DoPushGroup(std::move(node), groupColumns, specs, pushed);
}

SQLRSPtr SQLRowSource::PushProject(SQLRSPtr node, intList* columns) {
  SQLRowSource* n = node.get();
  return n->DoPushProject(std::move(node), columns);
}

SQLRSPtr SQLRowSource::CombineJoin(SQLRSPtr node, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                                   Bool* combined) {
  SQLRowSource* n = node.get();
  return n->DoCombineJoin(std::move(node), instance, tables, combined);
}

// The type of the second argument selects the overload and with it the meaning of the first: a
// SQLRSFetch owner means the receiver is the outer side, a plain SQLRSPtr means it is the inner
// side. A fetch passed as SQLRSPtr would therefore reach the other form with the sides exchanged.
std::unique_ptr<SQLRSFetch> SQLRowSource::CreateCrossJoin(SQLRSPtr outer, std::unique_ptr<SQLRSFetch> inner) {
  SQLRowSource* n = outer.get();
  return n->DoCreateCrossJoin(std::move(outer), std::move(inner));
}
std::unique_ptr<SQLRSFetch> SQLRowSource::CreateCrossJoin(SQLRSPtr inner, SQLRSPtr outer) {
  SQLRowSource* n = inner.get();
  return n->DoCreateCrossJoin(std::move(inner), std::move(outer));
}
std::unique_ptr<SQLRSFetch> SQLRowSource::CreateLeftOuterJoin(SQLRSPtr outer, std::unique_ptr<SQLRSFetch> inner,
                                                              SQLRSSCCondPtr joinCondition) {
  SQLRowSource* n = outer.get();
  return n->DoCreateLeftOuterJoin(std::move(outer), std::move(inner), std::move(joinCondition));
}
std::unique_ptr<SQLRSFetch> SQLRowSource::CreateLeftOuterJoin(SQLRSPtr inner, SQLRSPtr outer,
                                                              SQLRSSCCondPtr joinCondition) {
  SQLRowSource* n = inner.get();
  return n->DoCreateLeftOuterJoin(std::move(inner), std::move(outer), std::move(joinCondition));
}
std::unique_ptr<SQLRSFetch> SQLRowSource::CreateConstLeftOuterJoin(SQLRSPtr node, SQLRSSCCondPtr joinCondition) {
  SQLRowSource* n = node.get();
  return n->DoCreateConstLeftOuterJoin(std::move(node), std::move(joinCondition));
}

// The base's answers: fatal.
std::unique_ptr<SQLRSFetch> SQLRowSource::DoCreateCrossJoin(SQLRSPtr, std::unique_ptr<SQLRSFetch>) {
  // The text names the argument type, so the abort message shows which of the two forms was
  // refused.
  SQLRSUnexpected(__FILE__, __LINE__, "CreateCrossJoin(SQLRSFetch*)");
}
std::unique_ptr<SQLRSFetch> SQLRowSource::DoCreateCrossJoin(SQLRSPtr, SQLRSPtr) {
  SQLRSUnexpected(__FILE__, __LINE__, "CreateCrossJoin(SQLRowSource*)");
}
std::unique_ptr<SQLRSFetch> SQLRowSource::DoCreateLeftOuterJoin(SQLRSPtr, std::unique_ptr<SQLRSFetch>, SQLRSSCCondPtr) {
  SQLRSUnexpected(__FILE__, __LINE__, "CreateLeftOuterJoin(SQLRSFetch*)");
}
std::unique_ptr<SQLRSFetch> SQLRowSource::DoCreateLeftOuterJoin(SQLRSPtr, SQLRSPtr, SQLRSSCCondPtr) {
  SQLRSUnexpected(__FILE__, __LINE__, "CreateLeftOuterJoin(SQLRowSource*)");
}
std::unique_ptr<SQLRSFetch> SQLRowSource::DoCreateConstLeftOuterJoin(SQLRSPtr, SQLRSSCCondPtr) {
  SQLRSUnexpected(__FILE__, __LINE__, "CreateConstLeftOuterJoin()");
}

// ---- Visitors ----------------------------------------------------------------

void SQLGetParametersVisitor::VisitSQLRSSCParameterRef(SQLRSSCParameterRef* ref) {
  // Nothing is filtered: a parameter referenced twice is appended twice.
  _parameters.Append(ref->GetParameter());
}

void SQLOperatesOnThisDBInstanceVisitor::VisitSQLRSFetch(SQLRSFetch* fetch) {
  // The result is only ever lowered, so a single fetch that does not match decides for the whole
  // tree.
  if (!fetch->OperatesOnThisDBInstance(_instance)) _result = False;
}

// Works like a postfix evaluation: a node removes the entries of its children and takes their
// place. For a filter over a cross join of two fetches the count goes 1, 2, then 1 for the join
// and 1 for the filter. popped must equal the number of child row sources, or a parent further up
// would remove the wrong entries.
void SQLRowSourceScopeVisitor::Replace(int popped, SQLRowSource* rs) {
  for (int i = 0; i < popped; ++i) _scope.PopRowSource();
  _scope.PushRowSource(rs);
}

// A fetch is a leaf, so it pushes without popping.
void SQLRowSourceScopeVisitor::VisitSQLRSFetch(SQLRSFetch* fetch) { _scope.PushRowSource(fetch); }
void SQLRowSourceScopeVisitor::VisitSQLRSFilter(SQLRSFilter* rs) { Replace(1, static_cast<SQLRowSource*>(rs)); }
void SQLRowSourceScopeVisitor::VisitSQLRSNullify(SQLRSNullify* rs) { Replace(1, static_cast<SQLRowSource*>(rs)); }
void SQLRowSourceScopeVisitor::VisitSQLRSSort(SQLRSSort* rs) { Replace(1, static_cast<SQLRowSource*>(rs)); }
void SQLRowSourceScopeVisitor::VisitSQLRSGroup(SQLRSGroup* rs) { Replace(1, static_cast<SQLRowSource*>(rs)); }
void SQLRowSourceScopeVisitor::VisitSQLRSProject(SQLRSProject* rs) { Replace(1, static_cast<SQLRowSource*>(rs)); }
void SQLRowSourceScopeVisitor::VisitSQLRSPrepare(SQLRSPrepare* rs) { Replace(1, static_cast<SQLRowSource*>(rs)); }
// Although a join, this node pops a single entry, as the one-child nodes do; the two joins below
// pop two.
void SQLRowSourceScopeVisitor::VisitSQLRSConstLeftOuterJoin(SQLRSConstLeftOuterJoin* rs) {
  Replace(1, static_cast<SQLRowSource*>(rs));
}
void SQLRowSourceScopeVisitor::VisitSQLRSCrossJoin(SQLRSCrossJoin* rs) { Replace(2, static_cast<SQLRowSource*>(rs)); }
void SQLRowSourceScopeVisitor::VisitSQLRSLeftOuterJoin(SQLRSLeftOuterJoin* rs) {
  Replace(2, static_cast<SQLRowSource*>(rs));
}
