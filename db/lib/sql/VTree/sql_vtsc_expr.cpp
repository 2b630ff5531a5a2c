// Value expressions of the virtual tree: the passes, type resolution with
// the operators' type tables, and the executable forms.
#include <cctype>
#include <cstring>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/VTree/sql_vtsc.h"

namespace {

// These short names let a row of the operators' type tables be read as left, right, result. In the
// subtraction tables {D, D, ID} says that a date minus a date gives an interval in days.
constexpr SQLType I = SQL_INTEGER, S = SQL_STRING, R = SQL_REAL, D = SQL_DATE, TS = SQL_TIMESTAMP,
                  ID = SQL_INTERVAL_DAYS, IS = SQL_INTERVAL_SECONDS;

// Marks the types that a numeric value may be reinterpreted as when no direct conversion exists.
// The DoCast methods of operators, integer constants and real constants rely on it, so adding a
// type here widens what all three accept.
Bool is_datelike(SQLType t) {
  return (t == SQL_DATE || t == SQL_TIMESTAMP || t == SQL_INTERVAL_DAYS || t == SQL_INTERVAL_SECONDS) ? True : False;
}

// Any value outside the seven known types is traced as undefined, so logging a half-resolved tree
// does not fail.
const char* trace_type(SQLType t) {
  switch (t) {
    case SQL_INTEGER: return "SQL_INTEGER";
    case SQL_STRING: return "SQL_STRING";
    case SQL_REAL: return "SQL_REAL";
    case SQL_DATE: return "SQL_DATE";
    case SQL_TIMESTAMP: return "SQL_TIMESTAMP";
    case SQL_INTERVAL_DAYS: return "SQL_INTERVAL_DAYS";
    case SQL_INTERVAL_SECONDS: return "SQL_INTERVAL_SECONDS";
    default: return "SQL_UNDEFINED";
  }
}

// Starts from an empty set because GetPossibleTypes only inserts. The call can throw: a dyadic
// operator raises its operand type error from there. The set may also come back empty, as for a
// cast whose operand cannot take the target type.
SQLTypeSet types_of(SQLVTSCValueExpr* e) {
  SQLTypeSet set;
  e->GetPossibleTypes(&set);
  return set;
}

// DoCast may hand back a different node from the one it was given, as when an integer constant
// becomes a reinterpreted date. The result therefore has to go back into the owner's pointer.
void cast_in_place(SQLVTSCExprPtr& e, SQLType t) { e = SQLVTSCValueExpr::Cast(std::move(e), t); }

// Being marked noreturn lets a Copy method consist of this call alone, without a return value.
[[noreturn]] void not_copyable(int position, const char* what) {
  SQLVTSyntaxError("42I71", position, {"Expression cannot be copied: ", what});
}

}  // namespace

// ---- Dyadic operators ---------------------------------------------------------

void SQLVTSCDyadicOperator::MapColumnIds(int level, SQLColumnIdMappingList* m) {
  // The level goes down unchanged, since an operator opens no scope of its own. Each column
  // reference below decides for itself whether the level concerns it.
  _left->MapColumnIds(level, m);
  _right->MapColumnIds(level, m);
}

void SQLVTSCDyadicOperator::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _left->LookUpColumnDescriptors(scope);
  _right->LookUpColumnDescriptors(scope);
}

// Only the operands are checked here. Whether the operator has a rule for their combination comes
// out in GetPossibleTypes, which throws 42T08 if it has none.
void SQLVTSCDyadicOperator::ValidateTypes() {
  _left->ValidateTypes();
  _right->ValidateTypes();
}

// The operands check themselves first, so an error deep inside the expression is reported in
// preference to the one for this operator. Depth 1 stands for a single value, and operators work
// on single values only.
void SQLVTSCDyadicOperator::ValidateArrayUsage() const {
  _left->ValidateArrayUsage();
  _right->ValidateArrayUsage();
  if (_left->GetDepth() != 1 || _right->GetDepth() != 1)
    SQLVTSyntaxError("42I50", GetPosition(), {"Invalid use of array value in expression"});
}

Bool SQLVTSCDyadicOperator::ReCreateRSNeeded() {
  return (_left->ReCreateRSNeeded() || _right->ReCreateRSNeeded()) ? True : False;
}

// Derives the result types from the operands upwards, by trying the rules of the operator's table.
// For a parameter plus a date column the left set holds all seven types and the right one only
// SQL_DATE, so {ID, D, D} is the rule that fits and the result is SQL_DATE.
void SQLVTSCDyadicOperator::GetPossibleTypes(SQLTypeSet* types) {
  SQLTypeSet l = types_of(_left.get()), r = types_of(_right.get());
  // The results are gathered in a separate set because the caller's set may already hold types,
  // which would hide the case that no rule fits.
  SQLTypeSet out;
  for (const SQLVTSCTypeRule& rule : PossibleTable())
    if (l.Contains(rule.left) && r.Contains(rule.right)) out.Insert(rule.result);
  if (out.IsEmpty()) SQLVTSyntaxError("42T08", GetPosition(), {"Incorrect operand types for operator '", GetOperatorSymbol(), "'"});
  for (SQLType t : {I, S, R, D, TS, ID, IS})
    if (out.Contains(t)) types->Insert(t);
}

// Works in the other direction from GetPossibleTypes: the result type is given and the operand
// types are chosen from the cast table. Two date columns subtracted and asked for as
// SQL_INTERVAL_DAYS fit {D, D, ID}, so both operands are cast to SQL_DATE.
SQLVTSCExprPtr SQLVTSCDyadicOperator::DoCast(SQLVTSCExprPtr self, SQLType type) {
  SQLTypeSet l = types_of(_left.get()), r = types_of(_right.get());
  const SQLVTSCTypeRule* found = nullptr;
  int matches = 0;
  for (const SQLVTSCTypeRule& rule : CastTable()) {
    if (rule.result != type || !l.ContainsSubType(rule.left) || !r.ContainsSubType(rule.right)) continue;
    // The first fitting rule is kept, but it is applied only if no second one turns up. The search
    // stops at two, as the exact number beyond that makes no difference.
    if (++matches == 1) found = &rule;
    if (matches == 2) break;
  }
  // With a single rule the choice is forced, so the operand types are committed. The casts go down
  // the tree recursively, and this node itself stays in place.
  if (matches == 1) {
    cast_in_place(_left, found->left);
    cast_in_place(_right, found->right);
    return self;
  }
  // Two untyped parameters added as SQL_DATE fit both {D, ID, D} and {ID, D, D}. The second
  // attempt with SQL_REAL cannot come back here, because that type is not datelike and each cast
  // table has at most one rule that yields it.
  if (matches >= 2 && is_datelike(type)) {
    // Ambiguous between date forms (a sum of two parameters): computed as a
    // real and read as the type asked for.
    SQLVTSCExprPtr real = Cast(std::move(self), SQL_REAL);
    return std::make_unique<SQLVTSCReinterpretCast>(std::move(real), type);
  }
  // Reached with self still owned by this call, so the node is alive and its position can be read
  // for the message.
  SQLVTSyntaxError("42T18", GetPosition(),
                   {"Type conflict on operator '", GetOperatorSymbol(), "'. Type ", SQLGetTypeName(type), " expected"});
}

// The label already contains the opening parenthesis, as in "Add(", which is why only the closing
// one is written here.
void SQLVTSCDyadicOperator::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << Label();
  _left->Log();
  log << ",";
  _right->Log();
  log << ")";
}

// Generates what differs between the operators, so a new operator needs just its classes, texts
// and two tables. CreateRS builds the operands in separate statements because the evaluation order
// of function arguments is unspecified, and this way the left one is always built first. The
// tables are function statics, built on first use and shared by all nodes of the class.
#define SQLVTSC_DYADIC_DEFS(Class, RSClass, Symbol, LabelText, Possible, Casts)                         \
  const char* Class::GetOperatorSymbol() const { return Symbol; }                                      \
  const char* Class::Label() const { return LabelText; }                                               \
  SQLVTSCExprPtr Class::Copy() const { return std::make_unique<Class>(_left->Copy(), _right->Copy()); } \
  SQLRSSCExprPtr Class::CreateRS() {                                                                   \
    SQLRSSCExprPtr l = _left->CreateRS();                                                              \
    SQLRSSCExprPtr r = _right->CreateRS();                                                             \
    return std::make_unique<RSClass>(std::move(l), std::move(r));                                      \
  }                                                                                                    \
  const std::vector<SQLVTSCTypeRule>& Class::PossibleTable() const {                                   \
    static const std::vector<SQLVTSCTypeRule> table = Possible;                                        \
    return table;                                                                                      \
  }                                                                                                    \
  const std::vector<SQLVTSCTypeRule>& Class::CastTable() const {                                       \
    static const std::vector<SQLVTSCTypeRule> table = Casts;                                           \
    return table;                                                                                      \
  }

// The preprocessor does not treat braces as grouping, so a bare initializer list would be split at
// its commas into many macro arguments. Wrapped in this macro's parentheses, a whole table travels
// as one argument.
#define RULES(...) {__VA_ARGS__}
// The first table of each operator serves GetPossibleTypes, the second DoCast. The mixed rules {I,
// R, R} and {R, I, R} are absent from the second because an integer operand can itself be cast to
// real, which leaves {R, R, R} to do the work. Division yields a real even for two integers.
// Modulo has {I, I, R} among its casts, so that a remainder can be used as a real while its
// operands stay integers.
SQLVTSC_DYADIC_DEFS(SQLVTSCAdd, SQLRSSCAdd, "+", "Add(",
                    RULES({I, I, I}, {I, R, R}, {R, I, R}, {R, R, R}, {D, ID, D}, {TS, IS, TS}, {ID, ID, ID},
                          {ID, D, D}, {IS, IS, IS}, {IS, TS, TS}),
                    RULES({R, R, R}, {I, I, I}, {D, ID, D}, {ID, D, D}, {TS, IS, TS}, {IS, TS, TS}, {ID, ID, ID},
                          {IS, IS, IS}))
SQLVTSC_DYADIC_DEFS(SQLVTSCSubtract, SQLRSSCSubtract, "-", "Subtract(",
                    RULES({I, I, I}, {I, R, R}, {R, I, R}, {R, R, R}, {D, D, ID}, {D, ID, D}, {TS, TS, IS},
                          {TS, IS, TS}, {ID, ID, ID}, {IS, IS, IS}),
                    RULES({R, R, R}, {I, I, I}, {D, ID, D}, {TS, IS, TS}, {D, D, ID}, {ID, ID, ID}, {TS, TS, IS},
                          {IS, IS, IS}))
SQLVTSC_DYADIC_DEFS(SQLVTSCMultiply, SQLRSSCMultiply, "*", "Multiply(",
                    RULES({I, I, I}, {I, R, R}, {I, ID, ID}, {I, IS, IS}, {R, I, R}, {R, R, R}, {ID, I, ID},
                          {IS, I, IS}),
                    RULES({R, R, R}, {I, I, I}, {I, ID, ID}, {ID, I, ID}, {I, IS, IS}, {IS, I, IS}))
SQLVTSC_DYADIC_DEFS(SQLVTSCDivide, SQLRSSCDivide, "/", "Divide(", RULES({I, I, R}, {I, R, R}, {R, I, R}, {R, R, R}),
                    RULES({R, R, R}))
SQLVTSC_DYADIC_DEFS(SQLVTSCModulo, SQLRSSCModulo, "\\", "Modulo(", RULES({I, I, I}), RULES({I, I, R}, {I, I, I}))
SQLVTSC_DYADIC_DEFS(SQLVTSCConcatenate, SQLRSSCConcatenate, "&", "Concatenate(", RULES({S, S, S}), RULES({S, S, S}))
#undef RULES
#undef SQLVTSC_DYADIC_DEFS

// ---- Column and parameter references ------------------------------------------

const SQLColumnDescriptor* SQLVTSCColumnRef::Descriptor() const {
  // Type, depth and CreateRS all depend on the descriptor, so LookUpColumnDescriptors has to run
  // before any of them. Breaking that order is a programming error and aborts instead of raising a
  // syntax error.
  if (!_descriptor) SQLAbort(__FILE__, __LINE__, "Column reference (%d,%d) used before lookup", _level, _columnId);
  return _descriptor;
}

int SQLVTSCColumnRef::GetDepth() const { return Descriptor()->GetDepth(); }

void SQLVTSCColumnRef::MapColumnIds(int level, SQLColumnIdMappingList* mappings) {
  // References to other query levels keep their ids, as the mappings describe the columns of one
  // level only.
  if (level != _level) return;
  for (Bool more = mappings->First(); more; more = mappings->Next()) {
    const SQLColumnIdMapping& m = mappings->GetCurrent();
    // The range includes both ends. With first 3, last 5 and offset 4, column 4 becomes 8.
    // Returning at once matters: if a later mapping covered 8, the same reference would otherwise
    // be shifted a second time.
    if (m.first <= _columnId && _columnId <= m.last) {
      _columnId += m.offset;
      return;
    }
  }
}

// Looks the column up by its current id and keeps a plain pointer, so the descriptor must live
// until CreateRS has read it.
void SQLVTSCColumnRef::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _descriptor = scope->GetColumnDescriptor(_level, _columnId);
}

void SQLVTSCColumnRef::GetPossibleTypes(SQLTypeSet* types) { types->Insert(Descriptor()->GetType()); }

SQLVTSCExprPtr SQLVTSCColumnRef::DoCast(SQLVTSCExprPtr self, SQLType type) {
  SQLType own = Descriptor()->GetType();
  // A column's type is fixed by its table. An integer column is accepted as a real without a
  // conversion node, but it is never reinterpreted as a date the way an integer constant is.
  if (type == own || (type == SQL_REAL && own == SQL_INTEGER)) return self;
  SQLVTSyntaxError("42T12", GetPosition(), {"Type conflict on column '", Descriptor()->GetName(), "'. Type ",
                                            SQLGetTypeName(type), " expected"});
}

SQLRSSCExprPtr SQLVTSCColumnRef::CreateRS() {
  return std::make_unique<SQLRSSCColumnRef>(_level, _columnId, *Descriptor());
}

void SQLVTSCColumnRef::Log() const {
  SQLLogger::Instance() << "ColumnRef(" << static_cast<int32_t>(_level) << "," << static_cast<int32_t>(_columnId)
                        << ")";
}

SQLVTSCPseudoColumnRef::SQLVTSCPseudoColumnRef(const char* name, int level, std::vector<int> columnIds)
    : _level(level), _columnIds(std::move(columnIds)) {
  // A null name is stored as an empty one, and a name longer than the buffer is cut to sizeof
  // _name - 1 characters.
  std::strncpy(_name, name ? name : "", sizeof _name - 1);
}

SQLVTSCExprPtr SQLVTSCPseudoColumnRef::Copy() const { not_copyable(GetPosition(), "combined column"); }

// A parameter's value plays no part here: two references are the same constant when they carry the
// same parameter id.
Bool SQLVTSCParameterRef::IsSameConstant(const SQLVTSCValueExpr* other) const {
  auto* o = dynamic_cast<const SQLVTSCParameterRef*>(other);
  return (o && o->_parameter->GetId() == _parameter->GetId()) ? True : False;
}

// Offers every type, even if an earlier cast has already fixed the parameter's type. A clash with
// that type shows up only in DoCast.
void SQLVTSCParameterRef::GetPossibleTypes(SQLTypeSet* types) {
  for (SQLType t : {I, S, R, D, TS, ID, IS}) types->Insert(t);
}

SQLVTSCExprPtr SQLVTSCParameterRef::DoCast(SQLVTSCExprPtr self, SQLType type) {
  SQLType own = _parameter->GetType();
  // The first use that demands a type decides it. The type is stored in the parameter object and
  // not in this reference, so later casts are measured against it.
  if (own == SQL_UNDEFINED) {
    _parameter->SetType(type, 0);
    return self;
  }
  if (own == type || (type == SQL_REAL && own == SQL_INTEGER)) return self;
  // An integer parameter also serves where a real is wanted, so narrowing keeps earlier uses
  // valid. A parameter first cast to SQL_REAL and then to SQL_INTEGER ends as an integer, and a
  // further cast to SQL_REAL is accepted by the test above.
  if (type == SQL_INTEGER && own == SQL_REAL) {
    _parameter->SetType(SQL_INTEGER, 0);
    return self;
  }
  SQLVTSyntaxError("42T13", GetPosition(), {"Type conflict on parameter. Parameter type is ", SQLGetTypeName(own),
                                            ", type ", SQLGetTypeName(type), " expected"});
}

void SQLVTSCParameterRef::Log() const {
  SQLLogger::Instance() << "ParameterRef(";
  _parameter->Log();
  SQLLogger::Instance() << ")";
}

// ---- Constants ---------------------------------------------------------------------

SQLVTSCStringConst::SQLVTSCStringConst(const unsigned char* bytes, int32_t length, CaseConversion conversion) {
  // The conversion is checked before any text is stored, so an unknown value aborts instead of
  // being taken for no conversion.
  if (conversion != NoConversion && conversion != ToLower)
    SQLAbort(__FILE__, __LINE__, "Unknown conversion type: %d", static_cast<int>(conversion));
  // The length is taken from the caller and no terminator is looked for, so zero bytes inside the
  // text are kept.
  _text.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  // Works byte by byte under the current C locale. The cast to unsigned char is required because
  // tolower is undefined for negative values, which a byte above 127 gives where char is signed.
  if (conversion == ToLower)
    for (char& c : _text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Compares the stored text, that is after conversion: "ABC" read with ToLower equals a plain
// "abc".
Bool SQLVTSCStringConst::IsSameConstant(const SQLVTSCValueExpr* other) const {
  auto* o = dynamic_cast<const SQLVTSCStringConst*>(other);
  return (o && o->_text == _text) ? True : False;
}

// The stored text has already been converted, so the copy takes it over as it is.
SQLVTSCExprPtr SQLVTSCStringConst::Copy() const {
  return std::make_unique<SQLVTSCStringConst>(reinterpret_cast<const unsigned char*>(_text.data()),
                                              static_cast<int32_t>(_text.size()), NoConversion);
}

SQLVTSCExprPtr SQLVTSCStringConst::DoCast(SQLVTSCExprPtr self, SQLType type) {
  // Unlike numbers, a string constant is never reinterpreted: SQL_STRING is the one type it can
  // take.
  if (type == SQL_STRING) return self;
  SQLVTSyntaxError("42T16", GetPosition(), {"Type conflict on string constant. Type ", SQLGetTypeName(type), " expected"});
}

SQLRSSCExprPtr SQLVTSCStringConst::CreateRS() {
  return std::make_unique<SQLRSSCStringConst>(_text.data(), static_cast<uint32_t>(_text.size()));
}

// Written as a C string, so the trace ends at the first zero byte even if the constant goes on.
void SQLVTSCStringConst::Log() const { SQLLogger::Instance() << "StringConst(" << _text.c_str() << ")"; }

// The date forms are offered because DoCast can reinterpret an integer as one. In 5 plus a date
// column the rule {ID, D, D} fits, and the 5 becomes an interval of 5 days.
template <>
void SQLVTSCIntegerConst::GetPossibleTypes(SQLTypeSet* types) {
  for (SQLType t : {I, D, TS, ID, IS}) types->Insert(t);
}
// SQL_INTEGER is missing on purpose of the checks elsewhere: a real constant is thereby refused as
// an array index or as the start or length of a substring.
template <>
void SQLVTSCRealConst::GetPossibleTypes(SQLTypeSet* types) {
  for (SQLType t : {R, D, TS, ID, IS}) types->Insert(t);
}
template <>
void SQLVTSCDateConst::GetPossibleTypes(SQLTypeSet* types) {
  types->Insert(D);
}

template <>
SQLVTSCExprPtr SQLVTSCIntegerConst::DoCast(SQLVTSCExprPtr self, SQLType type) {
  // For SQL_REAL the node remains an integer constant, and CreateRS will still build the integer
  // form.
  if (type == SQL_INTEGER || type == SQL_REAL) return self;
  if (is_datelike(type)) return std::make_unique<SQLVTSCReinterpretCast>(std::move(self), type);
  SQLVTSyntaxError("42T14", GetPosition(), {"Type conflict on integer constant. Type ", SQLGetTypeName(type), " expected"});
}
// A real constant never becomes an integer, so no fraction is dropped silently. The datelike types
// keep the real value under a reinterpreting node.
template <>
SQLVTSCExprPtr SQLVTSCRealConst::DoCast(SQLVTSCExprPtr self, SQLType type) {
  if (type == SQL_REAL) return self;
  if (is_datelike(type)) return std::make_unique<SQLVTSCReinterpretCast>(std::move(self), type);
  SQLVTSyntaxError("42T15", GetPosition(), {"Type conflict on real constant. Type ", SQLGetTypeName(type), " expected"});
}
// A date constant is not widened to a timestamp or an interval: any type but SQL_DATE is a
// conflict.
template <>
SQLVTSCExprPtr SQLVTSCDateConst::DoCast(SQLVTSCExprPtr self, SQLType type) {
  if (type == SQL_DATE) return self;
  SQLVTSyntaxError("42T17", GetPosition(), {"Type conflict on date constant. Type ", SQLGetTypeName(type), " expected"});
}

// The constant classes share one template, and these specializations pick the executable class
// that belongs to each value type.
template <>
SQLRSSCExprPtr SQLVTSCIntegerConst::CreateRS() {
  return std::make_unique<SQLRSSCIntegerConst>(_value);
}
template <>
SQLRSSCExprPtr SQLVTSCRealConst::CreateRS() {
  return std::make_unique<SQLRSSCRealConst>(_value);
}
template <>
SQLRSSCExprPtr SQLVTSCDateConst::CreateRS() {
  return std::make_unique<SQLRSSCDateConst>(_value);
}

template <>
void SQLVTSCIntegerConst::Log() const {
  SQLLogger::Instance() << "IntegerConst(" << static_cast<int32_t>(_value) << ")";
}
template <>
void SQLVTSCRealConst::Log() const {
  SQLLogger::Instance() << "RealConst(" << _value << ")";
}
template <>
void SQLVTSCDateConst::Log() const {
  SQLLogger::Instance() << "DateConst(" << static_cast<int32_t>(_value) << ")";
}

// ---- Substring and indexing ------------------------------------------------------

void SQLVTSCSubstr::MapColumnIds(int level, SQLColumnIdMappingList* m) {
  _string->MapColumnIds(level, m);
  _start->MapColumnIds(level, m);
  // The length is optional, and a null pointer means it was left out. Every pass over the operands
  // has to test for that.
  if (_length) _length->MapColumnIds(level, m);
}

void SQLVTSCSubstr::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _string->LookUpColumnDescriptors(scope);
  _start->LookUpColumnDescriptors(scope);
  if (_length) _length->LookUpColumnDescriptors(scope);
}

SQLVTSCExprPtr SQLVTSCSubstr::Copy() const {
  return std::make_unique<SQLVTSCSubstr>(_string->Copy(), _start->Copy(), _length ? _length->Copy() : nullptr);
}

// The operands are validated before their types are asked for. A parameter passes both tests
// because it offers all types, and it is bound to one of them only later in DoCast.
void SQLVTSCSubstr::ValidateTypes() {
  _string->ValidateTypes();
  _start->ValidateTypes();
  if (_length) _length->ValidateTypes();
  if (!types_of(_string.get()).Contains(SQL_STRING))
    SQLVTSyntaxError("42T06", GetPosition(), {"Invalid type for operand of substring operator. Expected type STRING"});
  if (!types_of(_start.get()).Contains(SQL_INTEGER) || (_length && !types_of(_length.get()).Contains(SQL_INTEGER)))
    SQLVTSyntaxError("42T06", GetPosition(), {"Invalid type for operand of substring operator. Expected type INTEGER"});
}

void SQLVTSCSubstr::ValidateArrayUsage() const {
  _string->ValidateArrayUsage();
  _start->ValidateArrayUsage();
  if (_length) _length->ValidateArrayUsage();
  // All operands must be single values. An element picked out of an array has to be indexed before
  // it gets here.
  if (_string->GetDepth() != 1 || _start->GetDepth() != 1 || (_length && _length->GetDepth() != 1))
    SQLVTSyntaxError("42I50", GetPosition(), {"Array value not allowed in substring expression"});
}

SQLVTSCExprPtr SQLVTSCSubstr::DoCast(SQLVTSCExprPtr self, SQLType type) {
  // A substring can only be a string. The test comes before the operand casts, so a refused type
  // leaves the operands unchanged.
  if (type != SQL_STRING)
    SQLVTSyntaxError("42T09", GetPosition(), {"Type conflict on substring expression. Type ", SQLGetTypeName(type), " expected"});
  cast_in_place(_string, SQL_STRING);
  cast_in_place(_start, SQL_INTEGER);
  if (_length) cast_in_place(_length, SQL_INTEGER);
  return self;
}

SQLRSSCExprPtr SQLVTSCSubstr::CreateRS() {
  SQLRSSCExprPtr s = _string->CreateRS();
  SQLRSSCExprPtr b = _start->CreateRS();
  // A missing length is handed on as null, so the executable form has to deal with that case too.
  SQLRSSCExprPtr l = _length ? _length->CreateRS() : nullptr;
  return std::make_unique<SQLRSSCSubstr>(std::move(s), std::move(b), std::move(l));
}

Bool SQLVTSCSubstr::ReCreateRSNeeded() {
  return (_string->ReCreateRSNeeded() || _start->ReCreateRSNeeded() || (_length && _length->ReCreateRSNeeded()))
             ? True
             : False;
}

void SQLVTSCSubstr::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Substr(";
  _string->Log();
  log << ",";
  _start->Log();
  log << ",";
  // The placeholder keeps three operands in the trace whether or not a length was given.
  if (_length)
    _length->Log();
  else
    log << "NULL";
  log << ")";
}

// These passes serve both indexing forms, which hold a column and one operand. What the operand
// means is left to the derived classes.
void SQLVTSCColumnOperand::MapColumnIds(int level, SQLColumnIdMappingList* m) {
  _column->MapColumnIds(level, m);
  _operand->MapColumnIds(level, m);
}

void SQLVTSCColumnOperand::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _column->LookUpColumnDescriptors(scope);
  _operand->LookUpColumnDescriptors(scope);
}

Bool SQLVTSCColumnOperand::ReCreateRSNeeded() {
  return (_column->ReCreateRSNeeded() || _operand->ReCreateRSNeeded()) ? True : False;
}

void SQLVTSCColumnOperand::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << Label();
  _column->Log();
  log << ",";
  _operand->Log();
  log << ")";
}

SQLVTSCExprPtr SQLVTSCIndexing::Copy() const { return std::make_unique<SQLVTSCIndexing>(CopyColumn(), _operand->Copy()); }

void SQLVTSCIndexing::ValidateTypes() {
  _operand->ValidateTypes();
  if (!types_of(_operand.get()).Contains(SQL_INTEGER))
    SQLVTSyntaxError("42T07", GetPosition(), {"Invalid type for array index. Expextected type INTEGER"});
}

void SQLVTSCIndexing::ValidateArrayUsage() const {
  _operand->ValidateArrayUsage();
  // Depth 1 is a single value and has nothing to index, so the column needs depth 2 or more.
  if (_column->GetDepth() == 1)
    SQLVTSyntaxError("42I06", GetPosition(), {"Array indexing operator applied to non array column '",
                                              Column()->GetColumnDescriptor()->GetName(), "'"});
}

SQLVTSCExprPtr SQLVTSCIndexing::DoCast(SQLVTSCExprPtr self, SQLType type) {
  // The result is an element of the column, so the wanted type is measured against the column's
  // own type. Only the index is cast, to SQL_INTEGER.
  if (!types_of(_column.get()).ContainsSubType(type))
    SQLVTSyntaxError("42T10", GetPosition(), {"Type conflict on indexing expression. Type ", SQLGetTypeName(type), " expected"});
  cast_in_place(_operand, SQL_INTEGER);
  return self;
}

SQLRSSCExprPtr SQLVTSCIndexing::CreateRS() {
  SQLRSSCExprPtr c = _column->CreateRS();
  SQLRSSCExprPtr i = _operand->CreateRS();
  return std::make_unique<SQLRSSCIndexing>(std::move(c), std::move(i));
}

// Column and operand alone do not tell a substring from an array element. The methods below decide
// by the column's depth each time they are called, which requires the descriptor lookup to have
// been done, and the node is never replaced by one of the specific classes.
SQLVTSCExprPtr SQLVTSCSubstrOrIndexing::Copy() const {
  return std::make_unique<SQLVTSCSubstrOrIndexing>(CopyColumn(), _operand->Copy());
}

void SQLVTSCSubstrOrIndexing::ValidateTypes() {
  _column->ValidateTypes();
  _operand->ValidateTypes();
  bool integer = types_of(_operand.get()).Contains(SQL_INTEGER);
  // With an array the operand is an index and the element type is free. With a single value the
  // operand is a start position, and the column must then be a string as well.
  if (_column->GetDepth() >= 2) {
    if (!integer) SQLVTSyntaxError("42T07", GetPosition(), {"Invalid type for array index. Expected type INTEGER"});
    return;
  }
  if (!integer)
    SQLVTSyntaxError("42T06", GetPosition(), {"Invalid type for operand of substring operator. Expected type INTEGER"});
  if (!types_of(_column.get()).Contains(SQL_STRING))
    SQLVTSyntaxError("42T06", GetPosition(), {"Invalid type for operand of substring operator. Expected type STRING"});
}

void SQLVTSCSubstrOrIndexing::ValidateArrayUsage() const {
  _column->ValidateArrayUsage();
  _operand->ValidateArrayUsage();
  if (_operand->GetDepth() != 1) {
    // The operand must be a single value in both readings, and the depth merely selects the
    // wording. SQLVTSyntaxError does not return, so the second message is for arrays alone.
    if (_column->GetDepth() < 2) SQLVTSyntaxError("42I50", GetPosition(), {"Start of substring is an array value"});
    SQLVTSyntaxError("42I50", GetPosition(), {"Index in array indexing operator is an array value"});
  }
}

// A substring yields a string whatever the column offers, while an array element has the type of
// its column.
void SQLVTSCSubstrOrIndexing::GetPossibleTypes(SQLTypeSet* types) {
  if (_column->GetDepth() < 2)
    types->Insert(SQL_STRING);
  else
    _column->GetPossibleTypes(types);
}

SQLVTSCExprPtr SQLVTSCSubstrOrIndexing::DoCast(SQLVTSCExprPtr self, SQLType type) {
  if (_column->GetDepth() < 2) {
    if (type != SQL_STRING)
      SQLVTSyntaxError("42T09", GetPosition(), {"Type conflict on substring expression. Type ", SQLGetTypeName(type), " expected"});
    // In the substring reading the column is a real string operand and is cast like one. In the
    // array reading its type is only checked, as an array is not cast as a whole.
    cast_in_place(_column, type);
  } else if (!types_of(_column.get()).ContainsSubType(type)) {
    SQLVTSyntaxError("42T10", GetPosition(), {"Type conflict on indexing expression. Type ", SQLGetTypeName(type), " expected"});
  }
  cast_in_place(_operand, SQL_INTEGER);
  return self;
}

SQLRSSCExprPtr SQLVTSCSubstrOrIndexing::CreateRS() {
  SQLRSSCExprPtr c = _column->CreateRS();
  SQLRSSCExprPtr o = _operand->CreateRS();
  // The null stands for the length, which this notation cannot express.
  if (_column->GetDepth() < 2) return std::make_unique<SQLRSSCSubstr>(std::move(c), std::move(o), nullptr);
  return std::make_unique<SQLRSSCIndexing>(std::move(c), std::move(o));
}

// ---- Casts --------------------------------------------------------------------------

void SQLVTSCCast::GetPossibleTypes(SQLTypeSet* types) {
  // If the operand cannot take the target type nothing is inserted, and the empty set makes an
  // enclosing operator report incorrect operand types.
  if (types_of(_operand.get()).Contains(_target)) types->Insert(_target);
}

SQLVTSCExprPtr SQLVTSCCast::DoCast(SQLVTSCExprPtr self, SQLType type) {
  // An integer target also satisfies a request for a real. The operand is then still cast to
  // SQL_INTEGER, so the conversion written in the query is not lost.
  if (type == _target || (type == SQL_REAL && _target == SQL_INTEGER)) {
    // The cast dissolves into its operand committed to the target.
    SQLVTSCExprPtr operand = std::move(_operand);
    SQLType target = _target;
    // Self owns this very object, so the reset destroys it along with its members. Operand and
    // target were moved into locals for that reason, and no member may be touched after this line.
    self.reset();
    return Cast(std::move(operand), target);
  }
  SQLVTSyntaxError("42T11", GetPosition(), {"Type conflict on cast expression. Type ", SQLGetTypeName(type), " expected"});
}

void SQLVTSCCast::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Cast(";
  _operand->Log();
  log << "," << trace_type(_target) << ")";
}

SQLVTSCExprPtr SQLVTSCReinterpretCast::Copy() const { not_copyable(GetPosition(), "converted value"); }

// Reinterpreting nodes are created by DoCast itself, when the type is already settled. A second
// cast means the passes ran in the wrong order, hence the abort instead of a syntax error.
SQLVTSCExprPtr SQLVTSCReinterpretCast::DoCast(SQLVTSCExprPtr, SQLType) {
  SQLAbort(__FILE__, __LINE__, "SQLVTSCReinterpretCast::Cast() called");
}

SQLRSSCExprPtr SQLVTSCReinterpretCast::CreateRS() {
  return std::make_unique<SQLRSSCReinterpretCast>(_operand->CreateRS(), _target);
}

void SQLVTSCReinterpretCast::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "ReinterpretCast(";
  _operand->Log();
  log << "," << trace_type(_target) << ")";
}

// ---- Scalar subquery ----------------------------------------------------------------

int SQLVTSCScalarSubquery::GetDepth() const { return _subquery->GetColumnDescriptor(0)->GetDepth(); }

// Levels are counted relative to the query an expression stands in. A column of level 0 out here
// is referred to as level -1 inside the subquery, so the level drops by one on the way in.
void SQLVTSCScalarSubquery::MapColumnIds(int level, SQLColumnIdMappingList* m) { _subquery->MapColumnIds(level - 1, m); }

void SQLVTSCScalarSubquery::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _subquery->LookUpColumnDescriptors(scope);
  // The subquery's lookup leaves its own scope on the stack. Without the Pop, expressions visited
  // afterwards would resolve their columns against the subquery instead of the outer query.
  scope->Pop();
}

SQLVTSCExprPtr SQLVTSCScalarSubquery::Copy() const { not_copyable(GetPosition(), "scalar subquery"); }

// The first column alone gives the value its type, and likewise its depth.
void SQLVTSCScalarSubquery::GetPossibleTypes(SQLTypeSet* types) {
  types->Insert(_subquery->GetColumnDescriptor(0)->GetType());
}

SQLVTSCExprPtr SQLVTSCScalarSubquery::DoCast(SQLVTSCExprPtr self, SQLType type) {
  SQLType own = _subquery->GetColumnDescriptor(0)->GetType();
  // The type is fixed by the subquery's column, so the same rule holds as for a column reference:
  // its own type, or an integer used as a real.
  if (type == own || (type == SQL_REAL && own == SQL_INTEGER)) return self;
  SQLVTSyntaxError("42T19", GetPosition(), {"Invalid type ", SQLGetTypeName(type), " for scalar subquery"});
}

SQLRSSCExprPtr SQLVTSCScalarSubquery::CreateRS() { return std::make_unique<SQLRSSCScalarSubquery>(_subquery->CreateRS()); }

void SQLVTSCScalarSubquery::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  // The nested tree is logged with extra indentation, which has to be undone after it so that the
  // lines that follow line up again.
  log << "ScalarSubquery(" << endl << incind;
  _subquery->Log();
  log << decind << ")";
}
