// The wire encodings of row sources, search conditions and value
// expressions (createTokenString) and of hints: what a driver reads back
// to rebuild the part of a query it runs. Every node writes its token and
// its own items, then its children in order (prefix order); a subquery is
// written one scope depth further down, followed by its hints block.
#include "db/lib/sql/RowSource/sql_rstokens.h"

#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/RowSource/sql_rsops.h"

namespace {

// Turns a tree into a flat token string by recursion: a node appends its token and items, then
// passes the same string, depth and params on to its children. No node is closed by an end mark,
// so the order of the Append calls and the counts written ahead of lists are what delimit it; both
// belong to the format. depth is the number of subquery scopes between the root of the encoded
// part and the node. It is used up in the column reference, which either writes a local column or
// registers a parameter in params.
void put_list_count(SQLTokenString* ts, int n) { ts->AppendBs2(static_cast<int16_t>(n)); }

// Writes no count itself, so that a caller can let one count stand for several lists of equal
// length.
void encode_exprs(SQLTokenString* ts, const SQLRSSCExprList& list, int depth, SQLRSNetFetchParams* params) {
  for (const SQLRSSCExprPtr& e : list) e->createTokenString(ts, depth, params);
}

// The switch has no default: a value outside the enumeration falls through to the abort, which
// must not return because no result follows it.
int16_t set_function_token(SQLSetFuncSpec f) {
  switch (f) {
    case SQLSetFuncMin: return SQLNWTMin;
    case SQLSetFuncMax: return SQLNWTMax;
    case SQLSetFuncSum: return SQLNWTSum;
    case SQLSetFuncAvg: return SQLNWTAvg;
    case SQLSetFuncCount: return SQLNWTCount;
  }
  SQLAbort(__FILE__, __LINE__, "Unexpected set function %d", static_cast<int>(f));
}

int16_t comparison_token(SQLRSSCCompOperator op) {
  switch (op) {
    case SQLRSSC_EQUAL: return SQLNWTSCEquals;
    case SQLRSSC_NOT_EQUAL: return SQLNWTSCNotEquals;
    case SQLRSSC_LESS_THAN: return SQLNWTSCLessThan;
    case SQLRSSC_GREATER_THAN: return SQLNWTSCGreaterThan;
    case SQLRSSC_LESS_THAN_OR_EQUAL: return SQLNWTSCLessThanOrEquals;
    case SQLRSSC_GREATER_THAN_OR_EQUAL: return SQLNWTSCGreaterThanOrEquals;
  }
  SQLAbort(__FILE__, __LINE__, "Unexpected oper %d", static_cast<int>(op));
}

// A subquery of a condition or expression: its tree and hints, one depth on.
void encode_subquery(SQLTokenString* ts, SQLRowSource* subquery, int depth, SQLRSNetFetchParams* params) {
  // The extra depth matches the scope the subquery opens. Encoded from depth 0, a reference at
  // level -1 inside it gives 1 - 1 = 0 and stays a column; one at level -2 gives -1 and becomes a
  // parameter.
  subquery->createTokenString(ts, depth + 1, params);
  subquery->createHintsTokenString(ts);
}

// A parameter as the driver declares it: [541][bs4 id][type][bs4 length].
void encode_parameter(SQLTokenString* ts, uint32_t id, SQLType type, uint32_t length) {
  // Statement parameters and outer column references both pass through here, so the reader cannot
  // tell them apart and needs only one way to declare them.
  ts->AppendToken(SQLNWTVEParameterRef);
  ts->AppendBs4(static_cast<int32_t>(id));
  ts->AppendType(type);
  ts->AppendBs4(static_cast<int32_t>(length));
}

}  // namespace

// ---- Shared pieces -------------------------------------------------------------

void SQLRSEncodeSort(SQLTokenString* ts, const SQLSortSpecList* specs) {
  ts->AppendToken(SQLNWTRSSort);
  put_list_count(ts, specs->NrElements());
  for (const auto* e = specs->Head(); e; e = e->next) {
    ts->AppendBs2(static_cast<int16_t>(e->element.position));
    // Any direction other than descending is written as ascending.
    ts->AppendToken(e->element.direction == SQLSortDescending ? SQLNWTDescending : SQLNWTAscending);
  }
}

// Grouping on column 0 and showing column 0 and COUNT of column 2 gives
// [303][1][0][2][60][0][62][2]: one group column, then two result columns.
void SQLRSEncodeGroup(SQLTokenString* ts, const intList* groupColumns, const SQLGroupSpecList* specs) {
  ts->AppendToken(SQLNWTRSGroup);
  // A missing list of group columns is written as a count of 0, the same as an empty one.
  put_list_count(ts, groupColumns ? groupColumns->NrElements() : 0);
  if (groupColumns)
    for (const auto* e = groupColumns->Head(); e; e = e->next) ts->AppendBs2(static_cast<int16_t>(e->element));
  put_list_count(ts, specs->NrElements());
  for (const auto* e = specs->Head(); e; e = e->next) {
    const SQLGroupSpec& g = e->element;
    switch (g.kind) {
      case SQLGroupSpec::GroupColumn:
        ts->AppendToken(SQLNWTColumnId);
        ts->AppendBs2(static_cast<int16_t>(g.columnId));
        break;
      case SQLGroupSpec::CountStar:
        ts->AppendToken(SQLNWTCountStar);
        break;
      case SQLGroupSpec::SetFunction:
        ts->AppendToken(set_function_token(g.setFunc));
        ts->AppendBs2(static_cast<int16_t>(g.columnId));
        break;
      default:
        SQLAbort(__FILE__, __LINE__, "Unexpected group specification %d", g.kind);
    }
  }
}

void SQLRSEncodeProject(SQLTokenString* ts, const intList* columns) {
  ts->AppendToken(SQLNWTRSProject);
  put_list_count(ts, columns->NrElements());
  // Order and repeats are kept, since they define the result row: columns 1, 0, 1 give
  // [300][3][1][0][1].
  for (const auto* e = columns->Head(); e; e = e->next) ts->AppendBs2(static_cast<int16_t>(e->element));
}

void SQLRSEncodeCondition(SQLTokenString* ts, SQLRSSCSearchCond* condition, int depth, SQLRSNetFetchParams* params) {
  // The null token holds the condition's place. Without it the reader would take the first token
  // of the child for the condition.
  if (condition) condition->createTokenString(ts, depth, params);
  else ts->AppendToken(SQLNWTNull);
}

// The block has no count: it runs from the opening token to the terminator, and a hint that is not
// set leaves no trace in it. The getters report whether a hint is set and deliver its value
// through the pointer.
void SQLRSEncodeHints(SQLTokenString* ts, const SQLHints* hints) {
  if (!hints) {
    // Stands for the whole block, so no terminator follows it.
    ts->AppendToken(SQLNWTNoHints);
    return;
  }
  ts->AppendToken(SQLNWTHints);
  Bool enabled = False;
  // Three cases must stay distinct: enabled and disabled each have a token, and an unset hint
  // writes neither.
  if (hints->GetArrayFetchingEnabled(&enabled))
    ts->AppendToken(enabled ? SQLNWTHintsArrayFetchingEnabled : SQLNWTHintsArrayFetchingDisabled);
  uint32_t size = 0;
  if (hints->GetArrayFetchingSize(&size)) {
    ts->AppendToken(SQLNWTHintsArrayFetchingSize);
    ts->AppendBs4(static_cast<int32_t>(size));
  }
  if (hints->GetOrdered()) ts->AppendToken(SQLNWTHintsOrdered);
  const char* text = nullptr;
  // The text is tested as well, because strlen must not be given a null pointer.
  if (hints->GetString(&text) && text) {
    // The one memory item that carries its terminating NUL.
    ts->AppendToken(SQLNWTHintsStringHint);
    ts->AppendMemory(text, static_cast<int32_t>(std::strlen(text)) + 1);
  }
  SQLHintsRowMode mode = SQLHintsAllRows;
  if (hints->GetRowMode(&mode))
    ts->AppendToken(mode == SQLHintsAllRows ? SQLNWTHintsRowModeAllRows : SQLNWTHintsRowModeFirstRows);
  // An item inside an open block, unlike the single token written when there is no hints object at
  // all.
  if (hints->GetNoHints()) ts->AppendToken(SQLNWTHintsNoHints);
  ts->AppendToken(SQLNWTTerminator);
}

// Kept apart from createTokenString because hints follow a complete tree: encode_subquery calls
// this on the root of the subquery after the tree is written.
void SQLRowSource::createHintsTokenString(SQLTokenString* ts) const { SQLRSEncodeHints(ts, _hints); }

// ---- Row sources ---------------------------------------------------------------

void SQLRSProject::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  SQLRSEncodeProject(ts, _columns.get());
  // The depth is passed on unchanged, here and in the other operators: they open no scope of their
  // own, only a subquery does.
  _child->createTokenString(ts, depth, params);
}

void SQLRSPrepare::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTRSPrepare);
  _child->createTokenString(ts, depth, params);
}

void SQLRSSort::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  SQLRSEncodeSort(ts, _specs.get());
  _child->createTokenString(ts, depth, params);
}

void SQLRSGroup::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  SQLRSEncodeGroup(ts, _groupColumns.get(), _specs.get());
  _child->createTokenString(ts, depth, params);
}

void SQLRSFilter::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTRSFilter);
  // The condition goes before the child and is encoded at the same depth, so its level 0
  // references are local to the encoded part.
  SQLRSEncodeCondition(ts, _condition.get(), depth, params);
  _child->createTokenString(ts, depth, params);
}

void SQLRSConstLeftOuterJoin::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTRSConstLeftOuterJoin);
  SQLRSEncodeCondition(ts, _condition.get(), depth, params);
  _child->createTokenString(ts, depth, params);
}

void SQLRSLeftOuterJoin::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTRSLeftOuterJoin);
  // The join condition comes first, then the outer side, then the inner side. Nothing in the
  // string labels the sides, so swapping the two calls would swap their roles.
  SQLRSEncodeCondition(ts, _condition.get(), depth, params);
  _left->createTokenString(ts, depth, params);
  _right->createTokenString(ts, depth, params);
}

void SQLRSCrossJoin::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  // A cross join has no place for a condition, so no null token is written either.
  ts->AppendToken(SQLNWTRSCrossJoin);
  _left->createTokenString(ts, depth, params);
  _right->createTokenString(ts, depth, params);
}

void SQLRSNullify::createTokenString(SQLTokenString*, int, SQLRSNetFetchParams*) {
  // A nullify has no token of its own; being asked to encode one is reported as an unexpected
  // call.
  SQLRSUnexpected(__FILE__, __LINE__, "SQLRSNullify::createTokenString");
}

// ---- Search conditions ---------------------------------------------------------

int16_t SQLRSSCAnd::Token() const { return SQLNWTSCAnd; }
int16_t SQLRSSCOr::Token() const { return SQLNWTSCOr; }

// Serves both AND and OR, which differ here in Token() alone. The count allows one node to hold
// more than two conditions: three conjuncts in one node are written as the token, 3, and the three
// conditions.
void SQLRSSCBoolean::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(Token());
  put_list_count(ts, static_cast<int>(_conditions.size()));
  for (const SQLRSSCCondPtr& c : _conditions) c->createTokenString(ts, depth, params);
}

void SQLRSSCNot::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTSCNot);
  _condition->createTokenString(ts, depth, params);
}

void SQLRSSCComparison::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(comparison_token(_op));
  // One count serves both sides, so the right list must be as long as the left: (a, b) = (c, d) is
  // written as the token, 2, a, b, c, d.
  put_list_count(ts, static_cast<int>(_left.size()));
  encode_exprs(ts, _left, depth, params);
  encode_exprs(ts, _right, depth, params);
}

void SQLRSSCBetween::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTSCBetween);
  // The first list's length stands for the others too, so they must all have the same length.
  put_list_count(ts, static_cast<int>(_lists[0].size()));
  for (const SQLRSSCExprList& list : _lists) encode_exprs(ts, list, depth, params);
}

void SQLRSSCInSet::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTSCInSet);
  // The tested value is a single expression and goes in front of the count, which covers the set
  // alone.
  _value->createTokenString(ts, depth, params);
  put_list_count(ts, static_cast<int>(_set.size()));
  encode_exprs(ts, _set, depth, params);
}

void SQLRSSCLike::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTSCLike);
  _value->createTokenString(ts, depth, params);
  _pattern->createTokenString(ts, depth, params);
}

void SQLRSSCInSubquery::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTSCInSubquery);
  // The value belongs to the enclosing scope and keeps depth; encode_subquery adds one for the
  // subquery alone.
  _value->createTokenString(ts, depth, params);
  encode_subquery(ts, _subquery.get(), depth, params);
}

void SQLRSSCExists::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTSCExists);
  encode_subquery(ts, _subquery.get(), depth, params);
}

// ---- Value expressions ---------------------------------------------------------

int16_t SQLRSSCAdd::Token() const { return SQLNWTVEAdd; }
int16_t SQLRSSCSubtract::Token() const { return SQLNWTVESubtract; }
int16_t SQLRSSCMultiply::Token() const { return SQLNWTVEMultiply; }
int16_t SQLRSSCDivide::Token() const { return SQLNWTVEDivide; }
int16_t SQLRSSCModulo::Token() const { return SQLNWTVEModulo; }
int16_t SQLRSSCConcatenate::Token() const { return SQLNWTVEConcatenate; }
int16_t SQLRSSCIndexing::Token() const { return SQLNWTVEIndexing; }

// Shared by the operators above, which supply only their token. Left must precede right, as
// subtraction, division, modulo, concatenation and indexing depend on the order.
void SQLRSSCDyadic::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(Token());
  _left->createTokenString(ts, depth, params);
  _right->createTokenString(ts, depth, params);
}

void SQLRSSCSubstr::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTVESubstr);
  _operands[0]->createTokenString(ts, depth, params);
  _operands[1]->createTokenString(ts, depth, params);
  // The third operand is optional. Its absence is marked, since the reader would otherwise take
  // the next expression in the string for it.
  if (_operands[2]) _operands[2]->createTokenString(ts, depth, params);
  else ts->AppendToken(SQLNWTNull);
}

void SQLRSSCReinterpretCast::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTVEReinterpretCast);
  ts->AppendType(_target);
  _operand->createTokenString(ts, depth, params);
}

void SQLRSSCStringConst::createTokenString(SQLTokenString* ts, int, SQLRSNetFetchParams*) {
  ts->AppendToken(SQLNWTVEStringConst);
  // The length comes from the value itself, so no terminator is counted in.
  ts->AppendMemory(_result.GetString(), _result.GetLength());
}

void SQLRSSCIntegerConst::createTokenString(SQLTokenString* ts, int, SQLRSNetFetchParams*) {
  ts->AppendToken(SQLNWTVEIntegerConst);
  ts->AppendBs4(_result.GetInteger());
}

void SQLRSSCRealConst::createTokenString(SQLTokenString* ts, int, SQLRSNetFetchParams*) {
  ts->AppendToken(SQLNWTVERealConst);
  ts->AppendDouble(_result.GetReal());
}

void SQLRSSCDateConst::createTokenString(SQLTokenString* ts, int, SQLRSNetFetchParams*) {
  ts->AppendToken(SQLNWTDateConst);
  ts->AppendBs4(_result.GetDate());
}

void SQLRSSCColumnRef::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  // The sum is the scope level seen from the root of the encoded part. A reference at depth 1
  // gives 0 for level -1, which is a scope inside the part, and -1 for level -2, which lies
  // outside it.
  if (depth + _level >= 0) {
    // Local to the encoded part: the driver resolves it in its own scopes.
    ts->AppendToken(SQLNWTVEColRef);
    // The level is written as it stands, relative to the reference and not to the root.
    ts->AppendBs2(static_cast<int16_t>(_level));
    ts->AppendBs2(static_cast<int16_t>(_columnId));
    return;
  }
  // Outside the encoded part: a parameter bound to the outer value at
  // every execution.
  SQLParameter* p = params->AddOuterCref(depth + _level, _columnId);
  // Type and length come from the column's descriptor because a parameter just made by
  // AddOuterCref has no type until SQLOuterCRef2Param::Prepare sets it. Level -1 at depth 0 and
  // level -2 at depth 1 name the same outer scope, so references to one column from both places
  // share an id.
  encode_parameter(ts, p->GetId(), _descriptor.GetType(), _descriptor.GetLength());
}

void SQLRSSCParameterRef::createTokenString(SQLTokenString* ts, int, SQLRSNetFetchParams*) {
  // Here the parameter describes itself, so its type and length must be set before the tree is
  // encoded.
  encode_parameter(ts, _parameter->GetId(), _parameter->GetType(), _parameter->GetLength());
}

void SQLRSSCScalarSubquery::createTokenString(SQLTokenString* ts, int depth, SQLRSNetFetchParams* params) {
  ts->AppendToken(SQLNWTVEScalarSubquery);
  encode_subquery(ts, _subquery.get(), depth, params);
}
