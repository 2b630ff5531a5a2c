// Row-source value expressions: preparation, evaluation (an integer sum,
// difference or product outside 32 bits raises "22003", as the database
// does; dates, intervals and timestamps wrap at 32 or 64 bits without
// undefined behaviour; reals that leave an integer target raise "22008"),
// costs, references and traces.
#include <cstdio>
#include <cmath>
#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/SC/sql_rssc.h"
#include "db/lib/sql/Visitors/sql_visitor.h"

namespace {

// Computes typed values for row-source expressions. Prepare walks the tree and returns the address
// where a node's value will appear; Evaluate fills that place, and the parent reads it there.
// Operators with two operands share one path: a common Evaluate settles nulls, then Compute
// chooses the arithmetic by the operands' types. Column references hand out the row source's own
// store and add their level to the level of the walk, which subqueries raise by one: 0 means
// local, below 0 means outer. Replacement by parameter references goes through the owning
// pointers, so a node can be exchanged in place.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Unsigned subtraction wraps modulo 2^32, whereas signed overflow would be undefined: 2147483647 -
// (-1) gives -2147483648.
int32_t sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int64_t sub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t mul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Truncating division that wraps instead of trapping on MIN / -1.
int32_t div32(int32_t a, int32_t b) { return b == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b; }
// Dividing by -1 leaves no remainder, and answering 0 directly avoids MIN % -1, whose quotient
// does not fit. The divisor must not be 0; the callers run check_divisor first.
int32_t mod32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
// Negation is done unsigned, so MIN / -1 gives MIN again. Other quotients drop the fraction toward
// zero: -7 / 2 is -3.
int64_t div64(int64_t a, int64_t b) { return b == -1 ? static_cast<int64_t>(0ull - static_cast<uint64_t>(a)) : a / b; }

[[noreturn]] void out_of_range(const char* what) {
  char text[96];
  std::snprintf(text, sizeof text, "%s outside the range of the result type", what);
  throw SQLExDEDatetimeFieldOverflow(SQLString(text));
}

// A real truncated toward zero into 32 bits; beyond the range "22008".
int32_t trunc32(double d) {
  double t = std::trunc(d);
  // The condition is written as a negated range, so that NaN, which fails both comparisons, is
  // rejected too. The fraction goes first: 2147483647.9 becomes 2147483647 and passes,
  // 2147483648.0 raises.
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) out_of_range("A value");
  return static_cast<int32_t>(t);
}
int64_t trunc64(double d) {
  double t = std::trunc(d);
  // The upper bound is strict and is 2^63 itself, because a double cannot hold 2^63 - 1. Allowing
  // equality would let through a value that the cast cannot represent.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) out_of_range("A value");
  return static_cast<int64_t>(t);
}

double as_real(const SQLValueStore* v) {
  // Types other than real are read through GetInteger. A 32-bit integer fits a double exactly, so
  // widening loses nothing.
  return v->GetType() == SQL_REAL ? v->GetReal() : static_cast<double>(v->GetInteger());
}

// Being noreturn, this call can end a case in the switches below without control running on into
// the next case.
[[noreturn]] void bad_type(SQLType t) { SQLAbort(__FILE__, __LINE__, "Unexpected type %d", static_cast<int>(t)); }

void check_divisor(const SQLValueStore* b) {
  // The test goes by type, and -0.0 equals 0.0, so it raises as well. Types other than integer and
  // real pass untested.
  if ((b->GetType() == SQL_INTEGER && b->GetInteger() == 0) || (b->GetType() == SQL_REAL && b->GetReal() == 0.0))
    throw SQLExDEDivisionByZero(SQLString("Division by zero"));
}

void list_cost(double* p, double* s, double cp, double cs) {
  *p += cp;
  *s += cs;
}


}  // namespace

SQLRSSCExprPtr SQLRSSCValueExpr::Copy() {
  // Reached for an expression type that does not override Copy. Conditions copy their expression
  // lists through this method, so one such expression aborts the copy of the condition.
  SQLAbort(__FILE__, __LINE__, "Non-implemented method SQLRSSCValueExpr::Copy() invoked");
}

// ---- Dyadic ------------------------------------------------------------------

void SQLRSSCDyadic::Cost(double* primary, double* secondary) {
  // Both operands count in full, without the falling weights of lists, since the second is skipped
  // only when the first is null. ExtraCost adds the price of the operator itself.
  double lp, ls, rp, rs;
  _left->Cost(&lp, &ls);
  _right->Cost(&rp, &rs);
  *primary = lp + rp;
  *secondary = ls + rs + ExtraCost();
}

void SQLRSSCDyadic::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _left->GetColumnRefs(level, type, out);
  _right->GetColumnRefs(level, type, out);
}

void SQLRSSCDyadic::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _left->GetVariableStores(level, out);
  _right->GetVariableStores(level, out);
}

Bool SQLRSSCDyadic::NullValueOnNullifiedCols(int level, intList* columns) {
  // Mirrors Evaluate, where a null on either side makes the result null.
  return (_left->NullValueOnNullifiedCols(level, columns) || _right->NullValueOnNullifiedCols(level, columns)) ? True
                                                                                                              : False;
}

void SQLRSSCDyadic::Optimize() {
  _left->Optimize();
  _right->Optimize();
}

const SQLValueStore* SQLRSSCDyadic::Prepare(SQLRSPrepareContext* ctx) {
  // The operands' addresses are kept for Evaluate. The returned address is the node's own result,
  // which stays in place for as long as the node does.
  _leftStore = _left->Prepare(ctx);
  _rightStore = _right->Prepare(ctx);
  return &_result;
}

void SQLRSSCDyadic::Reset() {
  _left->Reset();
  _right->Reset();
}

SQLRSSCExprPtr SQLRSSCDyadic::DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                                     pSQLParameterList* parameters) {
  SQLRSSCReplaceCRefs(_left, level, columns, parameters);
  SQLRSSCReplaceCRefs(_right, level, columns, parameters);
  return self;
}

void SQLRSSCDyadic::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << Name() << endl << incind;
  _left->Log();
  log << endl;
  _right->Log();
  log << endl << decind << ")";
}

void SQLRSSCDyadic::AcceptOperands(SQLVisitor& visitor) {
  _left->AcceptVisit(visitor);
  _right->AcceptVisit(visitor);
}

void SQLRSSCDyadic::Evaluate() {
  // The left operand goes first, and a null there ends the work, so an error in the right operand
  // is not raised: null + 1 / 0 gives null.
  _left->Evaluate();
  if (_leftStore->IsNull()) {
    _result.SetNull();
    return;
  }
  _right->Evaluate();
  if (_rightStore->IsNull()) {
    _result.SetNull();
    return;
  }
  // Compute sees only operands that are not null, so its overrides read the values without
  // testing.
  Compute(_leftStore, _rightStore);
}

// The class name is pasted into the visitor's method name, so each class listed below needs a
// method of that name in SQLVisitor. Operands are visited before the node itself.
#define SQLRSSC_VISIT(Class)                                  \
  void Class::AcceptVisit(SQLVisitor& visitor) {              \
    AcceptOperands(visitor);                                  \
    visitor.Visit##Class(this);                               \
  }
SQLRSSC_VISIT(SQLRSSCAdd)
SQLRSSC_VISIT(SQLRSSCSubtract)
SQLRSSC_VISIT(SQLRSSCMultiply)
SQLRSSC_VISIT(SQLRSSCDivide)
SQLRSSC_VISIT(SQLRSSCModulo)
SQLRSSC_VISIT(SQLRSSCConcatenate)
SQLRSSC_VISIT(SQLRSSCIndexing)
#undef SQLRSSC_VISIT

const char* SQLRSSCAdd::Name() const { return "Add("; }
const char* SQLRSSCSubtract::Name() const { return "Subtract("; }
const char* SQLRSSCMultiply::Name() const { return "Multiply("; }
const char* SQLRSSCDivide::Name() const { return "Divide("; }
const char* SQLRSSCModulo::Name() const { return "Modulo("; }

void SQLRSSCAdd::Compute(const SQLValueStore* a, const SQLValueStore* b) { _result.Add(a, b); }

void SQLRSSCSubtract::Compute(const SQLValueStore* a, const SQLValueStore* b) {
  // The left type chooses the case and the right type the meaning: a date minus a date is an
  // interval in days, while a date minus an interval in days is a date.
  SQLType tb = b->GetType();
  switch (a->GetType()) {
    case SQL_INTEGER:
      // The difference is formed in 64 bits, where it cannot overflow: -2147483648 - 1 is
      // -2147483649 there, and SQLIntegerResult can see that it leaves the 32-bit range.
      if (tb == SQL_INTEGER)
        return _result.SetInteger(
            SQLIntegerResult(static_cast<int64_t>(a->GetInteger()) - b->GetInteger(), "An integer difference"));
      if (tb == SQL_REAL) return _result.SetReal(static_cast<double>(a->GetInteger()) - b->GetReal());
      bad_type(tb);
    case SQL_REAL: return _result.SetReal(a->GetReal() - as_real(b));
    case SQL_DATE:
      // Dates and intervals use the wrapping helpers, so unlike integers they raise no range
      // error.
      if (tb == SQL_DATE) return _result.SetIntervalDays(sub32(a->GetDate(), b->GetDate()));
      if (tb == SQL_INTERVAL_DAYS) return _result.SetDate(sub32(a->GetDate(), b->GetIntervalDays()));
      bad_type(tb);
    case SQL_TIMESTAMP:
      if (tb == SQL_TIMESTAMP) return _result.SetIntervalSeconds(sub64(a->GetTimestamp(), b->GetTimestamp()));
      if (tb == SQL_INTERVAL_SECONDS) return _result.SetTimestamp(sub64(a->GetTimestamp(), b->GetIntervalSeconds()));
      bad_type(tb);
    case SQL_INTERVAL_DAYS: return _result.SetIntervalDays(sub32(a->GetIntervalDays(), b->GetIntervalDays()));
    case SQL_INTERVAL_SECONDS:
      return _result.SetIntervalSeconds(sub64(a->GetIntervalSeconds(), b->GetIntervalSeconds()));
    default: bad_type(a->GetType());
  }
}

void SQLRSSCMultiply::Compute(const SQLValueStore* a, const SQLValueStore* b) {
  SQLType tb = b->GetType();
  switch (a->GetType()) {
    case SQL_INTEGER:
      // 64 bits hold any product of two 32-bit integers: 65536 * 65536 is 4294967296 there and is
      // then reported, where 32-bit arithmetic would have lost it.
      if (tb == SQL_INTEGER)
        return _result.SetInteger(
            SQLIntegerResult(static_cast<int64_t>(a->GetInteger()) * b->GetInteger(), "An integer product"));
      if (tb == SQL_REAL) return _result.SetReal(static_cast<double>(a->GetInteger()) * b->GetReal());
      // An integer factor wraps on overflow, whereas a real factor goes through the truncating
      // helpers and raises. The order of the operands does not change this, as the interval cases
      // below follow the same rule.
      if (tb == SQL_INTERVAL_DAYS) return _result.SetIntervalDays(mul32(a->GetInteger(), b->GetIntervalDays()));
      if (tb == SQL_INTERVAL_SECONDS) return _result.SetIntervalSeconds(mul64(a->GetInteger(), b->GetIntervalSeconds()));
      bad_type(tb);
    case SQL_REAL:
      if (tb == SQL_INTEGER || tb == SQL_REAL) return _result.SetReal(a->GetReal() * as_real(b));
      // The fraction of a day is dropped: 0.5 * 3 days is 1.5 and gives 1 day.
      if (tb == SQL_INTERVAL_DAYS) return _result.SetIntervalDays(trunc32(a->GetReal() * b->GetIntervalDays()));
      if (tb == SQL_INTERVAL_SECONDS)
        return _result.SetIntervalSeconds(trunc64(a->GetReal() * static_cast<double>(b->GetIntervalSeconds())));
      bad_type(tb);
    case SQL_INTERVAL_DAYS:
      if (tb == SQL_INTEGER) return _result.SetIntervalDays(mul32(a->GetIntervalDays(), b->GetInteger()));
      if (tb == SQL_REAL) return _result.SetIntervalDays(trunc32(a->GetIntervalDays() * b->GetReal()));
      bad_type(tb);
    case SQL_INTERVAL_SECONDS:
      if (tb == SQL_INTEGER) return _result.SetIntervalSeconds(mul64(a->GetIntervalSeconds(), b->GetInteger()));
      if (tb == SQL_REAL)
        return _result.SetIntervalSeconds(trunc64(static_cast<double>(a->GetIntervalSeconds()) * b->GetReal()));
      bad_type(tb);
    default: bad_type(a->GetType());
  }
}

void SQLRSSCDivide::Compute(const SQLValueStore* a, const SQLValueStore* b) {
  SQLType tb = b->GetType();
  // The divisor's type is settled first, because check_divisor lets other types pass. After this,
  // "not an integer" means real, and the interval cases rely on that.
  if (tb != SQL_INTEGER && tb != SQL_REAL) bad_type(tb);
  check_divisor(b);
  switch (a->GetType()) {
    case SQL_INTEGER:
    // Two integers also divide as reals, so 7 / 2 is 3.5.
    case SQL_REAL: return _result.SetReal(as_real(a) / as_real(b));
    case SQL_INTERVAL_DAYS:
      // An integer divisor stays in integer arithmetic, a real one goes through a double. Both
      // drop the fraction: 7 days by 2 or by 2.0 give 3 days.
      if (tb == SQL_INTEGER) return _result.SetIntervalDays(div32(a->GetIntervalDays(), b->GetInteger()));
      return _result.SetIntervalDays(trunc32(a->GetIntervalDays() / b->GetReal()));
    case SQL_INTERVAL_SECONDS:
      if (tb == SQL_INTEGER) return _result.SetIntervalSeconds(div64(a->GetIntervalSeconds(), b->GetInteger()));
      return _result.SetIntervalSeconds(trunc64(static_cast<double>(a->GetIntervalSeconds()) / b->GetReal()));
    default: bad_type(a->GetType());
  }
}

void SQLRSSCModulo::Compute(const SQLValueStore* a, const SQLValueStore* b) {
  if (a->GetType() != SQL_INTEGER) bad_type(a->GetType());
  if (b->GetType() != SQL_INTEGER) bad_type(b->GetType());
  check_divisor(b);
  // The remainder takes the sign of the left operand: -7 modulo 3 is -1.
  _result.SetInteger(mod32(a->GetInteger(), b->GetInteger()));
}

void SQLRSSCConcatenate::Compute(const SQLValueStore* a, const SQLValueStore* b) {
  if (a->GetType() != SQL_STRING) bad_type(a->GetType());
  if (b->GetType() != SQL_STRING) bad_type(b->GetType());
  // The lengths are added in 64 bits and checked before copying, which keeps both copies inside
  // the 2048 bytes of work. 2000 + 48 bytes just fit, 2000 + 49 raise.
  int64_t n = static_cast<int64_t>(a->GetLength()) + b->GetLength();
  if (n > 2048) {
    char text[96];
    std::snprintf(text, sizeof text, "A concatenation of %lld bytes is longer than 2048", static_cast<long long>(n));
    throw SQLExDEStringDataRightTruncation(SQLString(text));
  }
  char work[2048];
  std::memcpy(work, a->GetString(), static_cast<size_t>(a->GetLength()));
  std::memcpy(work + a->GetLength(), b->GetString(), static_cast<size_t>(b->GetLength()));
  // The length is passed along because work has no end character.
  _result.SetString(work, static_cast<uint32_t>(n));
}

void SQLRSSCIndexing::Evaluate() {
  // _left is the array, _right the index; the index goes first.
  _right->Evaluate();
  if (_rightStore->IsNull()) {
    _result.SetNull();
    return;
  }
  int32_t index = _rightStore->GetInteger();
  // Indexes count from 1, elements from 0, so index 1 reads element 0. An index below 1 raises
  // without evaluating the array, one above the dimension raises after it.
  if (index >= 1) {
    _left->Evaluate();
    if (_leftStore->GetType() == SQL_ARRAY && index <= _leftStore->GetDimension()) {
      const SQLValueStore* e = _leftStore->GetElement(index - 1);
      if (e->IsNull()) _result.SetNull();
      else _result.Copy(e);
      return;
    }
  }
  throw SQLExKDBError(308, SQLString("SQL: Index outside dimensions of array"));
}

// ---- Substring ---------------------------------------------------------------

void SQLRSSCSubstr::Cost(double* primary, double* secondary) {
  *primary = 0;
  *secondary = 10;
  for (const auto& o : _operands) {
    // The third operand, the length, is optional, so the walks over the operands skip a null
    // pointer.
    if (!o) continue;
    double p, s;
    o->Cost(&p, &s);
    list_cost(primary, secondary, p, s);
  }
}

void SQLRSSCSubstr::AcceptVisit(SQLVisitor& visitor) {
  for (const auto& o : _operands)
    if (o) o->AcceptVisit(visitor);
  visitor.VisitSQLRSSCSubstr(this);
}

void SQLRSSCSubstr::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  for (const auto& o : _operands)
    if (o) o->GetColumnRefs(level, type, out);
}

void SQLRSSCSubstr::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  for (const auto& o : _operands)
    if (o) o->GetVariableStores(level, out);
}

Bool SQLRSSCSubstr::NullValueOnNullifiedCols(int level, intList* columns) {
  for (const auto& o : _operands)
    if (o && o->NullValueOnNullifiedCols(level, columns)) return True;
  return False;
}

void SQLRSSCSubstr::Optimize() {
  for (const auto& o : _operands)
    if (o) o->Optimize();
}

const SQLValueStore* SQLRSSCSubstr::Prepare(SQLRSPrepareContext* ctx) {
  for (int i = 0; i < 3; ++i) _stores[i] = _operands[i] ? _operands[i]->Prepare(ctx) : nullptr;
  return &_result;
}

void SQLRSSCSubstr::Evaluate() {
  for (int i = 0; i < 3; ++i) {
    if (!_operands[i]) continue;
    _operands[i]->Evaluate();
    // A null in any given operand makes the result null, and the operands behind it are not
    // evaluated.
    if (_stores[i]->IsNull()) {
      _result.SetNull();
      return;
    }
  }
  const SQLValueStore* str = _stores[0];
  if (str->GetType() != SQL_STRING) bad_type(str->GetType());
  int64_t n = str->GetLength();
  int64_t s = _stores[1]->GetInteger();
  // s and e are positions counted from 1, with e just behind the last byte wanted. Without a
  // length, n + 1 takes the rest of the string.
  int64_t e = n + 1;
  if (_operands[2]) {
    int64_t length = _stores[2]->GetInteger();
    if (length < 0) throw SQLExDESubstringError(SQLString("Negative substring length"));
    // Uses the start as given, before it is raised to 1, so positions ahead of the string use up
    // length: from 0 with length 3 in abcde, e is 3 and the result is ab. In 64 bits the sum of
    // two 32-bit values cannot overflow.
    e = s + length;
  }
  // The range lies wholly behind or wholly ahead of the string, as with start -2 and length 2,
  // where e is 0. The result is an empty string, not null.
  if (s > n || e < 1) {
    _result.SetString("", 0);
    return;
  }
  if (s < 1) s = 1;
  // Cuts the end back to the string: from 4 with length 10 in abcde, e is 14, end becomes 6 and
  // the two bytes de remain.
  int64_t end = e < n + 1 ? e : n + 1;
  // A length of 0 makes end equal to s, which gives an empty string.
  _result.SetString(str->GetString() + (s - 1), static_cast<uint32_t>(end > s ? end - s : 0));
}

void SQLRSSCSubstr::Reset() {
  for (const auto& o : _operands)
    if (o) o->Reset();
}

SQLRSSCExprPtr SQLRSSCSubstr::DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                                     pSQLParameterList* parameters) {
  for (auto& o : _operands)
    if (o) SQLRSSCReplaceCRefs(o, level, columns, parameters);
  return self;
}

void SQLRSSCSubstr::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "Substr(" << endl << incind << "expr: ";
  _operands[0]->Log();
  log << endl << "start: ";
  _operands[1]->Log();
  log << endl;
  if (_operands[2]) {
    log << "length: ";
    _operands[2]->Log();
  } else {
    log << "length unspecified";
  }
  log << endl << decind << ")";
}

// ---- Reinterpreting cast ------------------------------------------------------

void SQLRSSCReinterpretCast::Cost(double* primary, double* secondary) {
  _operand->Cost(primary, secondary);
  *secondary += 1;
}

void SQLRSSCReinterpretCast::AcceptVisit(SQLVisitor& visitor) {
  _operand->AcceptVisit(visitor);
  visitor.VisitSQLRSSCReinterpretCast(this);
}

void SQLRSSCReinterpretCast::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _operand->GetColumnRefs(level, type, out);
}

void SQLRSSCReinterpretCast::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _operand->GetVariableStores(level, out);
}

// The cast of a null is null: it descends like every other expression.
Bool SQLRSSCReinterpretCast::NullValueOnNullifiedCols(int level, intList* columns) {
  return _operand->NullValueOnNullifiedCols(level, columns);
}

SQLRSSCExprPtr SQLRSSCReinterpretCast::DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                                              pSQLParameterList* parameters) {
  SQLRSSCReplaceCRefs(_operand, level, columns, parameters);
  return self;
}

const SQLValueStore* SQLRSSCReinterpretCast::Prepare(SQLRSPrepareContext* ctx) {
  _operandStore = _operand->Prepare(ctx);
  return &_result;
}

void SQLRSSCReinterpretCast::Evaluate() {
  _operand->Evaluate();
  if (_operandStore->IsNull()) {
    _result.SetNull();
    return;
  }
  int64_t v;
  // Both source types are brought to 64 bits first, so the range tests below see the full value
  // before it is narrowed. A real loses its fraction here: 2.9 becomes 2.
  if (_operandStore->GetType() == SQL_INTEGER) v = _operandStore->GetInteger();
  else if (_operandStore->GetType() == SQL_REAL) v = trunc64(_operandStore->GetReal());
  else bad_type(_operandStore->GetType());
  switch (_target) {
    case SQL_DATE:
      if (v > 3652059) out_of_range("A date");
      if (v < INT32_MIN) out_of_range("A date");
      return _result.SetDate(wrap32(v));
    case SQL_INTERVAL_DAYS:
      // The range is checked ahead of wrap32, which would otherwise turn a value that is too large
      // into a different interval. After the check it changes nothing.
      if (v > INT32_MAX || v < INT32_MIN) out_of_range("An interval");
      return _result.SetIntervalDays(wrap32(v));
    case SQL_TIMESTAMP: return _result.SetTimestamp(v);
    case SQL_INTERVAL_SECONDS: return _result.SetIntervalSeconds(v);
    default: bad_type(_target);
  }
}

void SQLRSSCReinterpretCast::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "ReinterpretCast(";
  _operand->Log();
  log << ", castType=" << _target << ")";
}

SQLRSSCExprPtr SQLRSSCReinterpretCast::Copy() {
  return std::make_unique<SQLRSSCReinterpretCast>(_operand->Copy(), _target);
}

// ---- Constants ---------------------------------------------------------------

void SQLRSSCConstant::Cost(double* primary, double* secondary) {
  *primary = 0;
  *secondary = 1;
}

void SQLRSSCConstant::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << Name();
  _result.Log();
  log << ")";
}

void SQLRSSCStringConst::AcceptVisit(SQLVisitor& visitor) { visitor.VisitSQLRSSCStringConst(this); }
void SQLRSSCIntegerConst::AcceptVisit(SQLVisitor& visitor) { visitor.VisitSQLRSSCIntegerConst(this); }
void SQLRSSCRealConst::AcceptVisit(SQLVisitor& visitor) { visitor.VisitSQLRSSCRealConst(this); }
void SQLRSSCDateConst::AcceptVisit(SQLVisitor& visitor) { visitor.VisitSQLRSSCDateConst(this); }

// ---- Column reference --------------------------------------------------------

void SQLRSSCColumnRef::Cost(double* primary, double* secondary) {
  *primary = 0;
  *secondary = 1;
}

void SQLRSSCColumnRef::AcceptVisit(SQLVisitor& visitor) { visitor.VisitSQLRSSCColumnRef(this); }

void SQLRSSCColumnRef::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  // A reference of level -1 inside a subquery is outer when the walk starts at that subquery (-1 +
  // 0) and local when it comes from the enclosing source (-1 + 1 = 0). A sum above 0 is a
  // subquery's own column and is not reported.
  int sum = _level + level;
  if ((type == SQLRSSCLocalColumnRefs && sum == 0) || (type == SQLRSSCOuterColumnRefs && sum < 0)) out->Append(this);
}

void SQLRSSCColumnRef::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  // Before Prepare there is no store, and the reference adds nothing. Callers that conclude "no
  // outer column" from an empty list must therefore prepare first.
  if (_level + level < 0 && _store) out->Append(_store);
}

Bool SQLRSSCColumnRef::NullValueOnNullifiedCols(int level, intList* columns) {
  // Only a column of the level in question can be nullified; the same number at another level is a
  // different column.
  return (_level + level == 0 && SQLRSIndexOf(columns, _columnId) >= 0) ? True : False;
}

const SQLValueStore* SQLRSSCColumnRef::Prepare(SQLRSPrepareContext* ctx) {
  // The store belongs to the row source found through the scope. Handing out its address saves
  // copying the value for each row.
  _store = ctx->Scope()->GetValueStoreAddr(_level, _columnId);
  return _store;
}

SQLRSSCExprPtr SQLRSSCColumnRef::DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                                        pSQLParameterList* parameters) {
  if (_level + level != 0) return self;
  // An empty list means nothing to replace, and the loop below needs a current element in both
  // lists.
  if (!columns->First() || !parameters->First()) return self;
  // The lists are walked in step, so a column and its parameter must stand at the same position:
  // with columns 4, 7 and parameters p, q, a reference to column 7 becomes one to q. The walk
  // moves the lists' own cursors, so callers cannot count on the current position afterwards.
  do {
    // The reference (self) goes; its parameter's reference takes its place.
    if (columns->GetCurrent() == _columnId) return std::make_unique<SQLRSSCParameterRef>(parameters->GetCurrent());
  } while (columns->Next() && parameters->Next());
  return self;
}

void SQLRSSCColumnRef::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "ColumnRef(" << static_cast<int32_t>(_level) << "," << static_cast<int32_t>(_columnId) << ")";
}

void SQLRSSCColumnRef::AcceptLookupColDescsVisit(SQLRowSourceScopeVisitor& visitor) {
  SQLRowSource* rs = visitor.GetRowSource(_level);
  // The descriptor is copied into the reference. If no row source is found for this level, the
  // present descriptor stays.
  if (rs) _descriptor = *rs->GetColumnDescriptor(_columnId);
}

// ---- Parameter reference -----------------------------------------------------

void SQLRSSCParameterRef::Cost(double* primary, double* secondary) {
  *primary = 0;
  *secondary = 1;
}

void SQLRSSCParameterRef::AcceptVisit(SQLVisitor& visitor) { visitor.VisitSQLRSSCParameterRef(this); }

void SQLRSSCParameterRef::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "ParameterRef(";
  _parameter->Log();
  log << ")";
}

// ---- Scalar subquery ----------------------------------------------------------

SQLRSSCScalarSubquery::SQLRSSCScalarSubquery(SQLRSPtr subquery) : _subquery(std::move(subquery)) {}
SQLRSSCScalarSubquery::~SQLRSSCScalarSubquery() = default;

void SQLRSSCScalarSubquery::Optimize() { _subquery = SQLRowSource::OptimizeRS(std::move(_subquery)); }

void SQLRSSCScalarSubquery::Cost(double* primary, double* secondary) {
  // A subquery that reads outer columns has to run again for each outer row and costs 100,
  // otherwise 1. Column references add their stores only once prepared.
  pconstSQLValueStoreList stores;
  _subquery->GetVariableStores(0, &stores);
  *primary = stores.NrElements() > 0 ? 100 : 1;
  *secondary = 0;
}

void SQLRSSCScalarSubquery::AcceptVisit(SQLVisitor& visitor) {
  _subquery->AcceptVisit(visitor);
  visitor.VisitSQLRSSCScalarSubquery(this);
}

void SQLRSSCScalarSubquery::GetColumnRefs(int level, SQLRSSCColumnRefType type, pSQLRSSCColumnRefList* out) {
  _subquery->GetColumnRefs(level + 1, type, out);
}

void SQLRSSCScalarSubquery::GetVariableStores(int level, pconstSQLValueStoreList* out) {
  _subquery->GetVariableStores(level + 1, out);
}

Bool SQLRSSCScalarSubquery::NullValueOnNullifiedCols(int level, intList* columns) {
  // If the subquery rejects all rows, Evaluate finds none and gives null.
  return _subquery->RejectsAllOnNullifiedCols(level + 1, columns);
}

SQLRSSCExprPtr SQLRSSCScalarSubquery::DoCRefs2ParameterRefs(SQLRSSCExprPtr self, int level, intList* columns,
                                                             pSQLParameterList* parameters) {
  _subquery->CRefs2ParameterRefs(level + 1, columns, parameters);
  return self;
}

const SQLValueStore* SQLRSSCScalarSubquery::Prepare(SQLRSPrepareContext* ctx) {
  _subquery->Prepare(ctx);
  pconstSQLValueStoreList stores;
  // Collected after the subquery's Prepare, when its column references know their stores. An empty
  // list means that no outer column is read, so one run serves all later calls.
  _subquery->GetVariableStores(0, &stores);
  _cacheable = stores.NrElements() == 0 ? True : False;
  return &_result;
}

void SQLRSSCScalarSubquery::Evaluate() {
  // The cached outcome includes the failure: a subquery that gave two rows raises the same error
  // again without running. Otherwise _result still holds the value from the first run.
  if (_cacheable && _evaluated) {
    if (_moreThanOneRow) throw SQLExCardinalityViolation(SQLString("A scalar subquery gave more than one row"));
    return;
  }
  _moreThanOneRow = False;
  try {
    _subquery->Exec();
    if (!_subquery->Fetch()) {
      _result.SetNull();
    } else {
      // The value is copied before the second Fetch moves the subquery on to another row. That
      // Fetch serves only to find out whether there is more than one row.
      _result.Copy(_subquery->GetValueStoreAddr(0));
      if (_subquery->Fetch()) {
        _moreThanOneRow = True;
        _evaluated = True;
        // Break is called ahead of the throw because the handler for this exception passes it on
        // without calling Break.
        _subquery->Break();
        throw SQLExCardinalityViolation(SQLString("A scalar subquery gave more than one row"));
      }
    }
  } catch (const SQLExCardinalityViolation&) {
    throw;
  } catch (...) {
    _subquery->Break();
    throw;
  }
  _evaluated = True;
  _subquery->Break();
}

void SQLRSSCScalarSubquery::Log() {
  SQLLogger& log = SQLLogger::Instance();
  if (!log.LogFlagIsSet(SQLLogger::Always)) return;
  log << "ScalarSubquery(" << endl << incind;
  _subquery->Log();
  log << decind << ")";
}
