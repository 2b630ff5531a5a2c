// The network fetch (see the header). Every push prepends its part, so the
// string always reads in prefix order with the table innermost.
#include "db/lib/sql/NetClient/sql_rsnetfetch.h"

#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/RowSource/sql_rstokens.h"
#include "db/lib/sql/Visitors/sql_visitor.h"
#include "general/lib/klat/klat.h"

namespace {

// Turns a table read, and the operations the optimiser offers above it, into one token string that
// the driver runs as a single statement. Pushes and joins prepend their encoding to _ts and keep
// _descriptors in step with the columns the encoded subtree returns; parameters and outer
// references gather in _params and _fetchParams. DoPrepare then registers the string with the wire
// client and binds one value store per column. After that, DoExec sends the current values and
// DoFetch fills the stores, both through _statementId, which is 0 until DoPrepare has run.
SQLNetAgentClient* client() { return SQLNetAgentClient::Instance(); }

// Linear search by id, made before each append to _params, so a parameter used in several
// conditions is bound once.
bool has_parameter(const pconstSQLParameterList& list, uint32_t id) {
  for (const auto* e = list.Head(); e; e = e->next)
    if (e->element->GetId() == id) return true;
  return false;
}

}  // namespace

SQLRSNetFetch::SQLRSNetFetch(const char* table, int compnr, const SQLIndexHints* indexHints)
    : _instance(std::make_unique<SQLDatabaseInstance>(table, compnr)) {
  // _descriptors holds plain pointers to the schema's columns, so the schema pointer is kept for
  // as long as the fetch lives.
  _schemas.push_back(SQLSchemaMgr::GetSchema(table));
  const SQLSchema& schema = *_schemas.back();
  for (int i = 0; i < schema.GetNumCols(); ++i) _descriptors.push_back(schema.GetColumnDescriptor(i));
  _ts.AppendToken(SQLNWTRSTable);
  _ts.AppendMemory(table, static_cast<int32_t>(std::strlen(table)));
  _ts.AppendBs2(static_cast<int16_t>(compnr));
  if (!indexHints || indexHints->indexes.empty()) {
    _ts.AppendToken(SQLNWTNoIndexHints);
    return;
  }
  // An ordering other than these three aborts here, before it can enter the string.
  if (indexHints->ordering != SQLNWTNull && indexHints->ordering != SQLNWTAscending &&
      indexHints->ordering != SQLNWTDescending)
    SQLAbort(__FILE__, __LINE__, "Unexpected %d", static_cast<int>(indexHints->ordering));
  _ts.AppendToken(SQLNWTIndexHints);
  _ts.AppendBs1(static_cast<int8_t>(indexHints->indexes.size()));
  for (int8_t k : indexHints->indexes) _ts.AppendBs1(k);
  _ts.AppendToken(indexHints->ordering);
}

SQLRSNetFetch::~SQLRSNetFetch() {
  // Id 0 means the fetch was never prepared. Current is used because Instance would create a new
  // client if the fetch outlives DeleteInstance.
  if (_statementId != 0)
    if (SQLNetAgentClient* c = SQLNetAgentClient::Current()) c->Destroy(_statementId);
}

void SQLRSNetFetch::CRefs2ParameterRefs(int, intList*, pSQLParameterList*) {
  SQL_log("SQLRSNetFetch::CRefs2ParameterRefs tbi\n");
}

const SQLValueStore* SQLRSNetFetch::DoGetValueStoreAddr(int column) {
  // The cast turns a negative column into a huge index, so it gives null like one past the end.
  // Before DoPrepare there are no pointers and every column gives null.
  return static_cast<size_t>(column) < _storePointers.size() ? _storePointers[static_cast<size_t>(column)] : nullptr;
}

void SQLRSNetFetch::AddParameters(SQLRSSCSearchCond* condition) {
  SQLGetParametersVisitor visitor;
  condition->AcceptVisit(visitor);
  for (Bool more = visitor.First(); more; more = visitor.Next())
    if (!has_parameter(_params, visitor.GetCurrent()->GetId())) _params.Append(visitor.GetCurrent());
}

// ---- Pushes ------------------------------------------------------------------------

SQLRSPtr SQLRSNetFetch::DoOptimizeTree(SQLRSPtr self, const SQLHints* hints) {
  // The hints are not encoded yet; DoPrepare appends them after the pushes.
  if (hints) SetHints(hints);
  return self;
}

// Splits the condition into its AND parts and takes those the visitor accepts for this instance.
// For a AND b AND c with b on another instance, the prefix becomes filter, AND, 2, a, c and *rest
// receives b.
SQLRSPtr SQLRSNetFetch::DoPushFilter(SQLRSPtr self, SQLRSSCCondPtr condition, SQLRSSCCondPtr* rest) {
  SQLRSSCCondList pushed, kept;
  for (SQLRSSCCondPtr& c : SQLRSSCConjuncts(std::move(condition))) {
    SQLOperatesOnThisDBInstanceVisitor visitor(_instance.get());
    c->AcceptVisit(visitor);
    (visitor.GetResult() ? pushed : kept).push_back(std::move(c));
  }
  if (!pushed.empty()) {
    SQLTokenString prefix(20);
    prefix.AppendToken(SQLNWTRSFilter);
    // A single condition is written bare; the AND token and its count come with two or more.
    if (pushed.size() >= 2) {
      prefix.AppendToken(SQLNWTSCAnd);
      prefix.AppendBs2(static_cast<int16_t>(pushed.size()));
    }
    for (SQLRSSCCondPtr& c : pushed) {
      // The condition list is local to this call, so the host variables that DoExec binds are
      // collected now.
      AddParameters(c.get());
      c->createTokenString(&prefix, 0, &_fetchParams);
    }
    _ts.PrependTokenString(prefix);
  }
  *rest = SQLRSSCMakeAnd(std::move(kept));
  return self;
}

SQLRSPtr SQLRSNetFetch::DoPullFilter(SQLRSPtr self, SQLRSSCCondPtr* condition) {
  // A pushed filter exists here as encoded bytes, so there is no condition to give back and the
  // caller gets null.
  condition->reset();
  return self;
}

SQLRSPtr SQLRSNetFetch::DoPullNullify(SQLRSPtr self, std::unique_ptr<intList>* columns, SQLRSSCCondPtr* condition) {
  columns->reset();
  condition->reset();
  return self;
}

Bool SQLRSNetFetch::PushSort(const SQLSortSpecList* specs) {
  SQLTokenString prefix(20);
  SQLRSEncodeSort(&prefix, specs);
  // Sorting changes the order of the rows and not their columns, so _descriptors stays as it is.
  _ts.PrependTokenString(prefix);
  return True;
}

Bool SQLRSNetFetch::RowSetIsPrepared() {
  SQLTokenString prefix(20);
  prefix.AppendToken(SQLNWTRSPrepare);
  _ts.PrependTokenString(prefix);
  return True;
}

// Rebuilds the column list with one result per spec, in spec order. Specs of column 2, COUNT(*),
// AVG of column 5 and MAX of column 5 give column 2's descriptor, an integer, a real and a
// descriptor with column 5's type.
SQLRSPtr SQLRSNetFetch::DoPushGroup(SQLRSPtr self, intList* groupColumns, SQLGroupSpecList* specs, Bool* pushed) {
  SQLTokenString prefix(20);
  SQLRSEncodeGroup(&prefix, groupColumns, specs);
  std::vector<const SQLColumnDescriptor*> results;
  for (const auto* e = specs->Head(); e; e = e->next) {
    const SQLGroupSpec& g = e->element;
    if (g.kind == SQLGroupSpec::GroupColumn) {
      results.push_back(_descriptors[static_cast<size_t>(g.columnId)]);
      continue;
    }
    std::unique_ptr<SQLColumnDescriptor> d;
    // Counts get their integer type without looking at columnId.
    if (g.kind == SQLGroupSpec::CountStar || g.setFunc == SQLSetFuncCount) {
      d = std::make_unique<SQLColumnDescriptor>("", SQL_INTEGER, 0, 1);
    } else if (g.setFunc == SQLSetFuncAvg) {
      d = std::make_unique<SQLColumnDescriptor>("", SQL_REAL, 0, 1);
    } else {
      const SQLColumnDescriptor* c = _descriptors[static_cast<size_t>(g.columnId)];
      d = std::make_unique<SQLColumnDescriptor>("", c->GetType(), c->GetLength(), c->GetDepth());
    }
    // The plain pointer is taken before the move empties d; the descriptor itself stays at the
    // same address in _ownDescriptors.
    results.push_back(d.get());
    _ownDescriptors.push_back(std::move(d));
  }
  // Replaced after the loop, because the column ids in the specs index the columns from before the
  // grouping.
  _descriptors = std::move(results);
  _ts.PrependTokenString(prefix);
  *pushed = True;
  return self;
}

SQLRSPtr SQLRSNetFetch::DoPushProject(SQLRSPtr self, intList* columns) {
  SQLTokenString prefix(20);
  SQLRSEncodeProject(&prefix, columns);
  std::vector<const SQLColumnDescriptor*> kept;
  // The list holds positions in the current columns, so columns A, B, C projected on 2, 0 become
  // C, A. This order has to match the encoded projection, as stores are bound by position.
  for (const auto* e = columns->Head(); e; e = e->next) kept.push_back(_descriptors[static_cast<size_t>(e->element)]);
  _descriptors = std::move(kept);
  _ts.PrependTokenString(prefix);
  return self;
}

// ---- Joins ---------------------------------------------------------------------------

SQLRSPtr SQLRSNetFetch::DoCombineJoin(SQLRSPtr self, std::unique_ptr<SQLDatabaseInstance>* instance, int* tables,
                                      Bool* combined) {
  // The caller owns this copy, so it does not depend on the fetch staying alive.
  instance->reset(_instance->Copy());
  *tables = 1;
  *combined = True;
  return self;
}

// Puts the inner string after the outer one, giving join prefix, outer, inner. Columns follow the
// same order: with 3 outer columns, inner column 0 becomes column 3.
void SQLRSNetFetch::Absorb(SQLRSNetFetch* inner) {
  _ts.AppendTokenString(inner->_ts);
  for (const SQLColumnDescriptor* d : inner->_descriptors) _descriptors.push_back(d);
  // The inner fetch is destroyed when the join method returns, so ownership of its computed
  // descriptors moves here; the pointers copied above would dangle otherwise.
  for (auto& d : inner->_ownDescriptors) _ownDescriptors.push_back(std::move(d));
  for (const SQLSchemaPtr& s : inner->_schemas) _schemas.push_back(s);
  for (const auto* e = inner->_params.Head(); e; e = e->next)
    if (!has_parameter(_params, e->element->GetId())) _params.Append(e->element);
  // The inner side's outer references are bound by this fetch now.
  _fetchParams.TakeFrom(&inner->_fetchParams);
}

std::unique_ptr<SQLRSFetch> SQLRSNetFetch::DoCreateCrossJoin(SQLRSPtr self, SQLRSPtr outer) {
  // In this overload self is the inner side, so it is passed on as the second operand, behind
  // outer.
  return CreateCrossJoin(std::move(outer), SQLRSAsFetch(std::move(self)));
}

std::unique_ptr<SQLRSFetch> SQLRSNetFetch::DoCreateCrossJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner) {
  SQLTokenString prefix(20);
  prefix.AppendToken(SQLNWTRSCrossJoin);
  _ts.PrependTokenString(prefix);
  // The cast is unchecked: inner has to be an SQLRSNetFetch.
  Absorb(static_cast<SQLRSNetFetch*>(inner.get()));
  return SQLRSAsFetch(std::move(self));
}

std::unique_ptr<SQLRSFetch> SQLRSNetFetch::DoCreateLeftOuterJoin(SQLRSPtr self, SQLRSPtr outer,
                                                                SQLRSSCCondPtr joinCondition) {
  return CreateLeftOuterJoin(std::move(outer), SQLRSAsFetch(std::move(self)), std::move(joinCondition));
}

std::unique_ptr<SQLRSFetch> SQLRSNetFetch::DoCreateLeftOuterJoin(SQLRSPtr self, std::unique_ptr<SQLRSFetch> inner,
                                                                SQLRSSCCondPtr joinCondition) {
  SQLTokenString prefix(20);
  prefix.AppendToken(SQLNWTRSLeftOuterJoin);
  // The condition sits between the join token and the outer encoding. It may be null, which is why
  // the parameter collection below is guarded.
  SQLRSEncodeCondition(&prefix, joinCondition.get(), 0, &_fetchParams);
  // The join condition's host variables are bound with the fetch like a
  // filter's.
  if (joinCondition) AddParameters(joinCondition.get());
  _ts.PrependTokenString(prefix);
  Absorb(static_cast<SQLRSNetFetch*>(inner.get()));
  return SQLRSAsFetch(std::move(self));
}

// There is no inner fetch to absorb, so the string gains a prefix and the columns stay unchanged.
std::unique_ptr<SQLRSFetch> SQLRSNetFetch::DoCreateConstLeftOuterJoin(SQLRSPtr self, SQLRSSCCondPtr joinCondition) {
  SQLTokenString prefix(20);
  prefix.AppendToken(SQLNWTRSConstLeftOuterJoin);
  SQLRSEncodeCondition(&prefix, joinCondition.get(), 0, &_fetchParams);
  if (joinCondition) AddParameters(joinCondition.get());
  _ts.PrependTokenString(prefix);
  return SQLRSAsFetch(std::move(self));
}

void SQLRSNetFetch::createTokenString(SQLTokenString* ts, int, SQLRSNetFetchParams*) { ts->AppendTokenString(_ts); }

// ---- Execution ---------------------------------------------------------------------

void SQLRSNetFetch::DoPrepare(SQLRSPrepareContext* ctx) {
  // Hints and registration happen once. A repeated prepare keeps the statement and renews the
  // stores and bindings, so pushes must be finished before the first one.
  if (_statementId == 0) {
    createHintsTokenString(&_ts);
    _statementId = client()->Prepare(_ts);
  }
  {
    // The braces end the guard's life as soon as the outer references are prepared.
    SQLRSScopeGuard guard(ctx, 0, std::make_unique<const SQLValueStore*[]>(1), this);
    _fetchParams.Prepare(ctx);
  }
  const size_t n = _descriptors.size();
  // Replacing the array frees the stores of an earlier prepare, so BindOutput below must hand over
  // the new addresses before the next fetch.
  _stores = std::make_unique<SQLValueStore[]>(n > 0 ? n : 1);
  _storePointers.assign(n, nullptr);
  for (size_t i = 0; i < n; ++i) _storePointers[i] = &_stores[i];
  client()->BindOutput(_statementId, static_cast<int>(n), _storePointers.data(), _descriptors.data());
  uint32_t rows = 0;
  if (GetHints() && GetHints()->GetBufferSize(&rows)) client()->SetBufferSize(_statementId, rows);
}

void SQLRSNetFetch::AttachToSession(unsigned long sessionId) {
  client()->Attach(_statementId, sessionId, _instance.get());
  // The SQL trace names the driver's statement of the current statement.
  klat_sql_netFetchId(nullptr, static_cast<int32_t>(_statementId));
}

void SQLRSNetFetch::DetachFromSession() {
  // Detaching before any prepare is allowed and does nothing. The statement keeps its id after
  // Close; the destructor destroys it.
  if (_statementId != 0) client()->Close(_statementId);
}

// These three setters pass the id on unchecked, so they belong after DoPrepare.
void SQLRSNetFetch::SetCursorTimeOut(int32_t deadline) { client()->SetTimeOut(_statementId, deadline); }
void SQLRSNetFetch::SetFetchBufferSize(int rows) { client()->SetBufferSize(_statementId, static_cast<uint32_t>(rows)); }
void SQLRSNetFetch::DoSetMaxRows(int rows) { client()->SetMaxRows(_statementId, rows); }

Bool SQLRSNetFetch::OperatesOnThisDBInstance(const SQLDatabaseInstance* instance) {
  return _instance->IsCompatible(instance);
}

// Runs again for each new set of outer values. Bind must precede the loop, which hands over the
// parameters it has filled, and Exec comes last so that it uses all of them.
void SQLRSNetFetch::DoExec() {
  SQLNetAgentClient* c = client();
  c->BindParams(_statementId, &_params);
  // The outer values current now.
  _fetchParams.Bind(_statementId);
  for (const auto& e : _fetchParams.Entries()) c->BindParam(_statementId, e->GetParam());
  c->Exec(_statementId);
}

// Each row overwrites the same stores. A column may be sent as unchanged since the previous row,
// so nothing else may alter the stores between fetches.
int SQLRSNetFetch::DoFetch() { return client()->Fetch(_statementId); }
void SQLRSNetFetch::DoBreak() { client()->Break(_statementId); }

void SQLRSNetFetch::DoLog() {
  SQLLogger& log = SQLLogger::Instance();
  log << "SQLRSNetFetch(" << endl << "Column Descriptors: ";
  for (const SQLColumnDescriptor* d : _descriptors) {
    d->Log();
    log << endl;
  }
  log << "TokenString: \"";
  _ts.Log();
  log << "\")";
}

// Visitors see this as a general SQLRSFetch, not as a network fetch.
void SQLRSNetFetch::DoAcceptVisit(SQLVisitor& visitor) { visitor.VisitSQLRSFetch(this); }
