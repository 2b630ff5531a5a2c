// The client build's answers to the driver-side translation of row-source
// trees, conditions and expressions into the driver's query processor: the
// client never translates, so each stops the process. A driver links its
// own definitions instead of this library.
#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/RowSource/sql_rsops.h"

// Defines the translation methods of conditions, scalar expressions and row sources so that a call
// to one ends in SQLAbort. Conditions would give a _qp_expr_node, scalar expressions a _qp_operand
// and row sources a _qps_query, and the stubs stand in that order. None reads its arguments, calls
// another stub or touches its object, so the message names the node on which the call was made.
// The bodies have no return statement and therefore depend on SQLAbort not returning; if it did,
// control would run off the end of a function that must give a pointer, which is undefined
// behaviour in C++.
_qp_expr_node* SQLRSSCAnd::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCAnd::createQPexprnode");
}

// The class name is written twice, in the definition and in the message text. A stub copied for a
// new class needs both changed, or the abort names the wrong class; __LINE__ still tells the stubs
// apart.
_qp_expr_node* SQLRSSCOr::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCOr::createQPexprnode");
}

// The negated condition is not asked for its own translation first, so the message names the Not
// and gives no hint of what lies under it.
_qp_expr_node* SQLRSSCNot::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCNot::createQPexprnode");
}

_qp_expr_node* SQLRSSCComparison::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCComparison::createQPexprnode");
}

_qp_expr_node* SQLRSSCBetween::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCBetween::createQPexprnode");
}

// The number of values in the set plays no part here: an empty set stops in the same way as a long
// one.
_qp_expr_node* SQLRSSCInSet::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCInSet::createQPexprnode");
}

_qp_expr_node* SQLRSSCLike::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCLike::createQPexprnode");
}

// The subquery's row sources are not visited on the way, so a call here is reported as
// SQLRSSCInSubquery and not as the row source at the root of the subquery.
_qp_expr_node* SQLRSSCInSubquery::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCInSubquery::createQPexprnode");
}

_qp_expr_node* SQLRSSCExists::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCExists::createQPexprnode");
}

// From here on the methods are named createQPoperand and give a _qp_operand, the form for a value
// instead of a condition. A new scalar expression belongs in this group, with the matching name in
// its message.
_qp_operand* SQLRSSCAdd::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCAdd::createQPoperand");
}

_qp_operand* SQLRSSCSubtract::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCSubtract::createQPoperand");
}

_qp_operand* SQLRSSCMultiply::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCMultiply::createQPoperand");
}

// Nothing is computed, so a zero divisor makes no difference: the stop comes before either operand
// is looked at.
_qp_operand* SQLRSSCDivide::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCDivide::createQPoperand");
}

_qp_operand* SQLRSSCModulo::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCModulo::createQPoperand");
}

_qp_operand* SQLRSSCConcatenate::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCConcatenate::createQPoperand");
}

_qp_operand* SQLRSSCIndexing::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCIndexing::createQPoperand");
}

_qp_operand* SQLRSSCSubstr::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCSubstr::createQPoperand");
}

// The operand under the cast is not translated in its place; the cast itself is the node that is
// reported.
_qp_operand* SQLRSSCReinterpretCast::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCReinterpretCast::createQPoperand");
}

// Constants stop as well, although they refer to no column. With no leaf that gives a result, no
// part of a tree can be translated before the stop.
_qp_operand* SQLRSSCStringConst::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCStringConst::createQPoperand");
}

_qp_operand* SQLRSSCIntegerConst::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCIntegerConst::createQPoperand");
}

_qp_operand* SQLRSSCRealConst::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCRealConst::createQPoperand");
}

_qp_operand* SQLRSSCDateConst::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCDateConst::createQPoperand");
}

// The column map is left unnamed and is never searched, so a null map or one without this column
// leads to the same abort.
_qp_operand* SQLRSSCColumnRef::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCColumnRef::createQPoperand");
}

// Whether the parameter has a value yet does not matter, since neither the object nor the fetch
// parameters are read.
_qp_operand* SQLRSSCParameterRef::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCParameterRef::createQPoperand");
}

// Although it holds a subquery, this is a scalar expression: its method gives a _qp_operand and
// not the _qps_query of the row sources below.
_qp_operand* SQLRSSCScalarSubquery::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSCScalarSubquery::createQPoperand");
}

// The row sources begin here, with createQPsubquery and a _qps_query as the result. The child is
// not asked first, so of a filter over a sort only the filter is reported.
_qps_query* SQLRSFilter::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSFilter::createQPsubquery");
}

_qps_query* SQLRSNullify::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSNullify::createQPsubquery");
}

_qps_query* SQLRSSort::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSSort::createQPsubquery");
}

_qps_query* SQLRSGroup::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSGroup::createQPsubquery");
}

_qps_query* SQLRSProject::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSProject::createQPsubquery");
}

// This stops only the translation into a driver query; it has no bearing on the Prepare calls by
// which a tree is made ready to run.
_qps_query* SQLRSPrepare::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSPrepare::createQPsubquery");
}

_qps_query* SQLRSCrossJoin::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSCrossJoin::createQPsubquery");
}

_qps_query* SQLRSLeftOuterJoin::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSLeftOuterJoin::createQPsubquery");
}

// The other methods of this class are defined in its own source file. Keeping this one apart lets
// that file be linked unchanged with either set of definitions.
_qps_query* SQLRSConstLeftOuterJoin::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLAbort(__FILE__, __LINE__, "Unexpected message SQLRSConstLeftOuterJoin::createQPsubquery");
}
