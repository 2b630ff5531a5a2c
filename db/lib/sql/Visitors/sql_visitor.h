// Visitors over row-source trees and their conditions and expressions: the
// base with one do-nothing operation per node class, and the visitors that
// set deadlines, buffer sizes and sessions, collect parameters, check the
// driver a condition needs and keep a row-source scope. Built with the row
// sources (db/lib/sql/RowSource, library sql_rowsource).
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/sql_rowsource.h"

// Double dispatch for work on row-source trees: a node is handed to the operation of its own
// class, and a visitor overrides just the operations it cares about. The operations with bodies
// here act on the one node they get and do not descend to its children, so the order of visits is
// up to the caller. Inputs such as a deadline, row count or session id are put in the visitor
// before the walk, and results such as parameters, the driver check or the scope gather in its
// fields and are read afterwards. The forward declarations suffice for classes that are only
// passed as pointers.
class SQLRSFilter;
class SQLRSNullify;
class SQLRSSort;
class SQLRSGroup;
class SQLRSProject;
class SQLRSPrepare;
class SQLRSCrossJoin;
class SQLRSLeftOuterJoin;
class SQLRSConstLeftOuterJoin;
class SQLRSSCSearchCond;
class SQLRSSCAnd;
class SQLRSSCOr;
class SQLRSSCNot;
class SQLRSSCComparison;
class SQLRSSCBetween;
class SQLRSSCInSet;
class SQLRSSCLike;
class SQLRSSCExists;
class SQLRSSCInSubquery;
class SQLRSSCValueExpr;
class SQLRSSCAdd;
class SQLRSSCSubtract;
class SQLRSSCMultiply;
class SQLRSSCDivide;
class SQLRSSCModulo;
class SQLRSSCConcatenate;
class SQLRSSCIndexing;
class SQLRSSCSubstr;
class SQLRSSCReinterpretCast;
class SQLRSSCStringConst;
class SQLRSSCIntegerConst;
class SQLRSSCRealConst;
class SQLRSSCDateConst;
class SQLRSSCColumnRef;
class SQLRSSCParameterRef;
class SQLRSSCScalarSubquery;

// The bodies are empty rather than pure, so a visitor compiles without handling a node class; a
// class it forgets is passed over silently. A new node class needs its operation here before a
// visitor can override it.
class SQLVisitor {
 public:
  virtual void VisitSQLRowSource(SQLRowSource*) {}
  virtual void VisitSQLRSFetch(SQLRSFetch*) {}
  virtual void VisitSQLRSFilter(SQLRSFilter*) {}
  virtual void VisitSQLRSNullify(SQLRSNullify*) {}
  virtual void VisitSQLRSSort(SQLRSSort*) {}
  virtual void VisitSQLRSGroup(SQLRSGroup*) {}
  virtual void VisitSQLRSProject(SQLRSProject*) {}
  virtual void VisitSQLRSPrepare(SQLRSPrepare*) {}
  virtual void VisitSQLRSCrossJoin(SQLRSCrossJoin*) {}
  virtual void VisitSQLRSLeftOuterJoin(SQLRSLeftOuterJoin*) {}
  virtual void VisitSQLRSConstLeftOuterJoin(SQLRSConstLeftOuterJoin*) {}
  virtual void VisitSQLRSSCSearchCond(SQLRSSCSearchCond*) {}
  virtual void VisitSQLRSSCAnd(SQLRSSCAnd*) {}
  virtual void VisitSQLRSSCOr(SQLRSSCOr*) {}
  virtual void VisitSQLRSSCNot(SQLRSSCNot*) {}
  virtual void VisitSQLRSSCComparison(SQLRSSCComparison*) {}
  virtual void VisitSQLRSSCBetween(SQLRSSCBetween*) {}
  virtual void VisitSQLRSSCInSet(SQLRSSCInSet*) {}
  virtual void VisitSQLRSSCLike(SQLRSSCLike*) {}
  virtual void VisitSQLRSSCExists(SQLRSSCExists*) {}
  virtual void VisitSQLRSSCInSubquery(SQLRSSCInSubquery*) {}
  virtual void VisitSQLRSSCValueExpr(SQLRSSCValueExpr*) {}
  virtual void VisitSQLRSSCAdd(SQLRSSCAdd*) {}
  virtual void VisitSQLRSSCSubtract(SQLRSSCSubtract*) {}
  virtual void VisitSQLRSSCMultiply(SQLRSSCMultiply*) {}
  virtual void VisitSQLRSSCDivide(SQLRSSCDivide*) {}
  virtual void VisitSQLRSSCModulo(SQLRSSCModulo*) {}
  virtual void VisitSQLRSSCConcatenate(SQLRSSCConcatenate*) {}
  virtual void VisitSQLRSSCIndexing(SQLRSSCIndexing*) {}
  virtual void VisitSQLRSSCSubstr(SQLRSSCSubstr*) {}
  virtual void VisitSQLRSSCReinterpretCast(SQLRSSCReinterpretCast*) {}
  virtual void VisitSQLRSSCStringConst(SQLRSSCStringConst*) {}
  virtual void VisitSQLRSSCIntegerConst(SQLRSSCIntegerConst*) {}
  virtual void VisitSQLRSSCRealConst(SQLRSSCRealConst*) {}
  virtual void VisitSQLRSSCDateConst(SQLRSSCDateConst*) {}
  virtual void VisitSQLRSSCColumnRef(SQLRSSCColumnRef*) {}
  virtual void VisitSQLRSSCParameterRef(SQLRSSCParameterRef*) {}
  virtual void VisitSQLRSSCScalarSubquery(SQLRSSCScalarSubquery*) {}

 protected:
  // Protected and not virtual: code outside the hierarchy cannot delete a visitor through a base
  // pointer, which would skip the derived destructor and, for instance, its parameter list.
  ~SQLVisitor() = default;
};

// First, Next and GetCurrent share the one position kept inside the list, so two loops over the
// same visitor would disturb each other.
class SQLGetParametersVisitor : public SQLVisitor {
 public:
  void VisitSQLRSSCParameterRef(SQLRSSCParameterRef* ref) override;
  Bool First() { return _parameters.First(); }
  Bool Next() { return _parameters.Next(); }
  const SQLParameter* GetCurrent() const { return _parameters.GetCurrent(); }
  int Count() const { return _parameters.NrElements(); }

 private:
  pconstSQLParameterList _parameters;
};

class SQLOperatesOnThisDBInstanceVisitor : public SQLVisitor {
 public:
  // Keeps the pointer and makes no copy, so the instance has to outlive the visitor's use of it.
  explicit SQLOperatesOnThisDBInstanceVisitor(const SQLDatabaseInstance* instance) : _instance(instance) {}
  void VisitSQLRSFetch(SQLRSFetch* fetch) override;
  Bool GetResult() const { return _result; }

 private:
  const SQLDatabaseInstance* _instance;
  // Starts as True, so a tree in which no fetch is visited counts as matching.
  Bool _result = True;
};

// The two operations do not call each other: a node gets both settings only if both are called for
// it. The same number goes to both unconverted, so with 30 SetDeadline and SetCursorTimeOut each
// receive 30.
class SQLSetTimeOutVisitor : public SQLVisitor {
 public:
  explicit SQLSetTimeOutVisitor(int32_t deadline) : _deadline(deadline) {}
  void VisitSQLRowSource(SQLRowSource* rs) override { rs->SetDeadline(_deadline); }
  void VisitSQLRSFetch(SQLRSFetch* fetch) override { fetch->SetCursorTimeOut(_deadline); }

 private:
  int32_t _deadline;
};

class SQLRSSetBufferSizeVisitor : public SQLVisitor {
 public:
  explicit SQLRSSetBufferSizeVisitor(int rows) : _rows(rows) {}
  // The row count is passed on unchecked; nodes other than fetches fall to the empty base
  // operations and keep their settings.
  void VisitSQLRSFetch(SQLRSFetch* fetch) override { fetch->SetFetchBufferSize(_rows); }

 private:
  int _rows;
};

class SQLAttachVisitor : public SQLVisitor {
 public:
  // Call this before the walk. The id stays for later walks until it is set again.
  void SetSessionId(unsigned long id) { _sessionId = id; }
  void VisitSQLRowSource(SQLRowSource* rs) override { rs->SetState(SQLRSState::Attached); }
  void VisitSQLRSFetch(SQLRSFetch* fetch) override { fetch->AttachToSession(_sessionId); }

 private:
  // Fetches visited before SetSessionId are attached with session id 0.
  unsigned long _sessionId = 0;
};

class SQLDetachVisitor : public SQLVisitor {
 public:
  // Sets Prepared whatever state the row source was in, so the walk itself does not check that it
  // was attached.
  void VisitSQLRowSource(SQLRowSource* rs) override { rs->SetState(SQLRSState::Prepared); }
  void VisitSQLRSFetch(SQLRSFetch* fetch) override { fetch->DetachFromSession(); }
};

// The scope is carried from one visit to the next, so one visitor has to serve the whole walk and
// the order of visits decides what the scope holds. VisitSQLRowSource is not overridden and leaves
// the scope alone.
class SQLRowSourceScopeVisitor : public SQLVisitor {
 public:
  void VisitSQLRSFetch(SQLRSFetch* fetch) override;
  void VisitSQLRSFilter(SQLRSFilter* rs) override;
  void VisitSQLRSNullify(SQLRSNullify* rs) override;
  void VisitSQLRSSort(SQLRSSort* rs) override;
  void VisitSQLRSGroup(SQLRSGroup* rs) override;
  void VisitSQLRSProject(SQLRSProject* rs) override;
  void VisitSQLRSPrepare(SQLRSPrepare* rs) override;
  void VisitSQLRSConstLeftOuterJoin(SQLRSConstLeftOuterJoin* rs) override;
  void VisitSQLRSCrossJoin(SQLRSCrossJoin* rs) override;
  void VisitSQLRSLeftOuterJoin(SQLRSLeftOuterJoin* rs) override;
  // The three subquery conditions and expressions each drop one entry and ignore their argument,
  // so the subquery's row source must be on top by then. With outer A and subquery B pushed, the
  // call removes B and leaves A; without B it would remove A.
  void VisitSQLRSSCExists(SQLRSSCExists*) override { PopRowSource(); }
  void VisitSQLRSSCScalarSubquery(SQLRSSCScalarSubquery*) override { PopRowSource(); }
  void VisitSQLRSSCInSubquery(SQLRSSCInSubquery*) override { PopRowSource(); }
  // Pushing past the scope's room raises "54001".
  void PushRowSource(SQLRowSource* rs) { _scope.PushRowSource(rs); }
  void PopRowSource() { _scope.PopRowSource(); }
  SQLRowSource* GetRowSource(int level) const { return _scope.GetRowSource(level); }

 private:
  void Replace(int popped, SQLRowSource* rs);
  SQLRowSourceScope _scope;
};
