// The bases of the relational row sources (see sql_rsbases.h).
#include "db/lib/sql/RowSource/sql_rsbases.h"

// ---- One child ------------------------------------------------------------------

SQLRSUnary::SQLRSUnary(SQLRSPtr child, SQLRSSCCondPtr condition)
    : _condition(std::move(condition)), _child(std::move(child)) {}

SQLRSUnary::~SQLRSUnary() = default;

void SQLRSUnary::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  // Child first, then condition: the collected list keeps that order. A node without a condition
  // adds only what its child adds.
  _child->GetColumnRefs(level, type, out);
  if (_condition) _condition->GetColumnRefs(level, type, out);
}

void SQLRSUnary::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _child->GetVariableStores(level, out);
  if (_condition) _condition->GetVariableStores(level, out);
}

// The node's own condition is not asked, so an operator whose condition can reject rows has to
// override this for it to count.
Bool SQLRSUnary::RejectsAllOnNullifiedCols(int level, intList* columns) {
  return _child->RejectsAllOnNullifiedCols(level, columns);
}

void SQLRSUnary::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  _child->CRefs2ParameterRefs(level, columns, parameters);
  if (_condition) _condition->CRefs2ParameterRefs(level, columns, parameters);
}

void SQLRSUnary::OptimizeNode() {
  _child->OptimizeNode();
  // Optimize takes the condition and returns its replacement, which must be stored back, since
  // _condition is empty after the move.
  if (_condition) _condition = SQLRSSCSearchCond::Optimize(std::move(_condition));
}

Bool SQLRSUnary::RowSetIsPrepared() { return _child->RowSetIsPrepared(); }

// These three answers belong together: an operator whose columns differ from its child's has to
// override them consistently, or count, descriptors and stores would no longer match.
int SQLRSUnary::DoGetNumCols() { return _child->GetNumCols(); }
const SQLColumnDescriptor* SQLRSUnary::DoGetColumnDescriptor(int column) { return _child->GetColumnDescriptor(column); }
const SQLValueStore* SQLRSUnary::DoGetValueStoreAddr(int column) { return _child->GetValueStoreAddr(column); }

// ---- Two children -----------------------------------------------------------------

SQLRSBinary::SQLRSBinary(SQLRSPtr left, SQLRSPtr right, SQLRSSCCondPtr condition)
    : _condition(std::move(condition)), _right(std::move(right)), _left(std::move(left)) {}

SQLRSBinary::~SQLRSBinary() = default;

void SQLRSBinary::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _left->GetColumnRefs(level, type, out);
  _right->GetColumnRefs(level, type, out);
  if (_condition) _condition->GetColumnRefs(level, type, out);
}

void SQLRSBinary::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _left->GetVariableStores(level, out);
  _right->GetVariableStores(level, out);
  if (_condition) _condition->GetVariableStores(level, out);
}

Bool SQLRSBinary::RejectsAllOnNullifiedCols(int level, intList* columns) {
  // The right side is asked only if the left side does not already reject every row.
  return (_left->RejectsAllOnNullifiedCols(level, columns) || _right->RejectsAllOnNullifiedCols(level, columns)) ? True
                                                                                                                : False;
}

void SQLRSBinary::CRefs2ParameterRefs(int level, intList* columns, pSQLParameterList* parameters) {
  // The same two lists pass through left, right and condition in turn, so each step sees what the
  // earlier ones left in them.
  _left->CRefs2ParameterRefs(level, columns, parameters);
  _right->CRefs2ParameterRefs(level, columns, parameters);
  if (_condition) _condition->CRefs2ParameterRefs(level, columns, parameters);
}

void SQLRSBinary::OptimizeNode() {
  _left->OptimizeNode();
  _right->OptimizeNode();
  if (_condition) _condition = SQLRSSCSearchCond::Optimize(std::move(_condition));
}

// A nested loop delivers all rows for one outer row before the next, so the order of the outer
// side survives in the output. With 3 outer columns, positions 0 and 2 can go down, but position 3
// is the first inner column and refuses the whole sort before anything is pushed.
Bool SQLRSBinary::PushSort(const SQLSortSpecList* specs) {
  int outerCount = _left->GetNumCols();
  for (const auto* e = specs->Head(); e; e = e->next)
    if (e->element.position >= outerCount) return False;
  return _left->PushSort(specs);
}

SQLRSPtr SQLRSBinary::DoPushGroup(SQLRSPtr self, intList*, SQLGroupSpecList*, Bool* pushed) {
  *pushed = False;
  // Returning self keeps the join in place; neither the column list nor the specs are touched.
  return self;
}

int SQLRSBinary::DoGetNumCols() { return _left->GetNumCols() + _right->GetNumCols(); }

const SQLColumnDescriptor* SQLRSBinary::DoGetColumnDescriptor(int column) {
  // With 3 left and 2 right columns, column 2 is the left side's last and column 4 becomes the
  // right side's column 1. The range is not checked here, and the count is asked for on every
  // call, so a changed left side is taken into account.
  int n = _left->GetNumCols();
  return column < n ? _left->GetColumnDescriptor(column) : _right->GetColumnDescriptor(column - n);
}

const SQLValueStore* SQLRSBinary::DoGetValueStoreAddr(int column) {
  // Must split at the same point as DoGetColumnDescriptor, or a descriptor and its store would
  // belong to different columns.
  int n = _left->GetNumCols();
  return column < n ? _left->GetValueStoreAddr(column) : _right->GetValueStoreAddr(column - n);
}
