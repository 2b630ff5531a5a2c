// The client build's answers to the driver-side translation of row-source
// trees, conditions and expressions into the driver's query processor: the
// client never translates, so each stops the process. A driver links its
// own definitions instead of this library.
#include "db/lib/sql/RowSource/sql_rsops.h"

_qp_expr_node* SQLRSSCAnd::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCAnd::createQPexprnode");
}

_qp_expr_node* SQLRSSCOr::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCOr::createQPexprnode");
}

_qp_expr_node* SQLRSSCNot::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCNot::createQPexprnode");
}

_qp_expr_node* SQLRSSCComparison::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCComparison::createQPexprnode");
}

_qp_expr_node* SQLRSSCBetween::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCBetween::createQPexprnode");
}

_qp_expr_node* SQLRSSCInSet::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCInSet::createQPexprnode");
}

_qp_expr_node* SQLRSSCLike::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCLike::createQPexprnode");
}

_qp_expr_node* SQLRSSCInSubquery::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCInSubquery::createQPexprnode");
}

_qp_expr_node* SQLRSSCExists::createQPexprnode(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCExists::createQPexprnode");
}

_qp_operand* SQLRSSCAdd::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCAdd::createQPoperand");
}

_qp_operand* SQLRSSCSubtract::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCSubtract::createQPoperand");
}

_qp_operand* SQLRSSCMultiply::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCMultiply::createQPoperand");
}

_qp_operand* SQLRSSCDivide::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCDivide::createQPoperand");
}

_qp_operand* SQLRSSCModulo::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCModulo::createQPoperand");
}

_qp_operand* SQLRSSCConcatenate::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCConcatenate::createQPoperand");
}

_qp_operand* SQLRSSCIndexing::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCIndexing::createQPoperand");
}

_qp_operand* SQLRSSCSubstr::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCSubstr::createQPoperand");
}

_qp_operand* SQLRSSCReinterpretCast::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCReinterpretCast::createQPoperand");
}

_qp_operand* SQLRSSCStringConst::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCStringConst::createQPoperand");
}

_qp_operand* SQLRSSCIntegerConst::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCIntegerConst::createQPoperand");
}

_qp_operand* SQLRSSCRealConst::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCRealConst::createQPoperand");
}

_qp_operand* SQLRSSCDateConst::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCDateConst::createQPoperand");
}

_qp_operand* SQLRSSCColumnRef::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCColumnRef::createQPoperand");
}

_qp_operand* SQLRSSCParameterRef::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCParameterRef::createQPoperand");
}

_qp_operand* SQLRSSCScalarSubquery::createQPoperand(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSCScalarSubquery::createQPoperand");
}

_qps_query* SQLRSFilter::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSFilter::createQPsubquery");
}

_qps_query* SQLRSNullify::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSNullify::createQPsubquery");
}

_qps_query* SQLRSSort::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSSort::createQPsubquery");
}

_qps_query* SQLRSGroup::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSGroup::createQPsubquery");
}

_qps_query* SQLRSProject::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSProject::createQPsubquery");
}

_qps_query* SQLRSPrepare::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSPrepare::createQPsubquery");
}

_qps_query* SQLRSCrossJoin::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSCrossJoin::createQPsubquery");
}

_qps_query* SQLRSLeftOuterJoin::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSLeftOuterJoin::createQPsubquery");
}

_qps_query* SQLRSConstLeftOuterJoin::createQPsubquery(SQLColumnRef2QDBColumnIdMap*, SQLRSFetchParameters*, unsigned long) {
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSConstLeftOuterJoin::createQPsubquery");
}
