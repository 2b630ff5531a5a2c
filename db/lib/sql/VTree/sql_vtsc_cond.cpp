// Row value constructors and search conditions of the virtual tree:
// flattening, pruning of company-number and REFERS TO predicates, the
// comparison type table, array checks and the executable forms.
#include <algorithm>
#include <cstring>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/VTree/sql_vtsc.h"

namespace {

// Gathers the candidate types of an expression. An expression may have several, which is why the
// checks below work on sets and settle on one type with SQLVTSCResolveTypes.
SQLTypeSet types_of(SQLVTSCValueExpr* e) {
  SQLTypeSet set;
  e->GetPossibleTypes(&set);
  return set;
}

// The comparison type of each admissible pair, searched in this order.
struct CompRule {
  SQLType left, right, result;
};
// The order of the rows matters, because the first matching row supplies the result type. REAL
// stands before INTEGER, so when both sides can be either, REAL is chosen and the later INTEGER
// match is merely tolerated. A pair without a row, such as STRING with DATE, is not comparable.
constexpr CompRule kCompRules[] = {
    {SQL_REAL, SQL_REAL, SQL_REAL},
    {SQL_REAL, SQL_INTEGER, SQL_REAL},
    {SQL_INTEGER, SQL_REAL, SQL_REAL},
    {SQL_INTEGER, SQL_INTEGER, SQL_INTEGER},
    {SQL_DATE, SQL_DATE, SQL_DATE},
    {SQL_TIMESTAMP, SQL_TIMESTAMP, SQL_TIMESTAMP},
    {SQL_INTERVAL_DAYS, SQL_INTERVAL_DAYS, SQL_INTERVAL_DAYS},
    {SQL_INTERVAL_SECONDS, SQL_INTERVAL_SECONDS, SQL_INTERVAL_SECONDS},
    {SQL_STRING, SQL_STRING, SQL_STRING},
};

// Tells whether a further match t may coexist with the type already chosen. The test is not
// symmetric: REAL tolerates INTEGER and the date-like types, INTEGER tolerates the date-like
// types, and a date-like type or STRING tolerates only itself. It therefore depends on the row
// order of kCompRules.
bool compatible(SQLType chosen, SQLType t) {
  if (t == chosen) return true;
  bool datelike = t == SQL_DATE || t == SQL_TIMESTAMP || t == SQL_INTERVAL_DAYS || t == SQL_INTERVAL_SECONDS;
  if (chosen == SQL_INTEGER) return datelike;
  if (chosen == SQL_REAL) return datelike || t == SQL_INTEGER;
  return false;
}

// Takes element i out of the constructor, hands it to Cast and stores the result in the same
// position, so a later GetElement(i) sees the cast expression. Pointers fetched with GetElement
// before this call should not be reused.
void cast_element(SQLVTSCRowValueConstr* rvc, int i, SQLType t) {
  rvc->SetElement(i, SQLVTSCValueExpr::Cast(rvc->TakeElement(i), t));
}

}  // namespace

// Walks the whole table even after a match, because a later incompatible match makes the pair
// ambiguous. Example: if both sides can be INTEGER or STRING, INTEGER is chosen first, then the
// STRING row matches and the result is False. *type may already be written in that case and is
// untouched when no row matches, so callers may read it only after True.
Bool SQLVTSCResolveTypes(const SQLTypeSet& left, const SQLTypeSet& right, SQLType* type) {
  bool found = false;
  for (const CompRule& r : kCompRules) {
    if (!left.Contains(r.left) || !right.Contains(r.right)) continue;
    if (!found) {
      *type = r.result;
      found = true;
    } else if (!compatible(*type, r.result)) {
      return False;
    }
  }
  return found ? True : False;
}

// ---- Row value constructors ------------------------------------------------------

void SQLVTSCRowValueConstr::Truncate(int n) {
  // Negative lengths count as zero, which also keeps the cast to size_t below from turning into a
  // huge number. The constructor is only shortened here: a length at or above the current one
  // changes nothing.
  if (n < 0) n = 0;
  if (n < NrElements()) _elements.resize(static_cast<size_t>(n));
}

void SQLVTSCRowValueConstr::MapColumnIds(int level, SQLColumnIdMappingList* mappings) {
  for (auto& e : _elements) e->MapColumnIds(level, mappings);
}

void SQLVTSCRowValueConstr::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  for (auto& e : _elements) e->LookUpColumnDescriptors(scope);
}

// The list has one entry per element in the same order, so position i of two lists built this way
// still belongs to the pair checked at index i in ValidateTypes.
SQLRSSCExprList SQLVTSCRowValueConstr::CreateRSValueExprList() {
  SQLRSSCExprList list;
  list.reserve(_elements.size());
  for (auto& e : _elements) list.push_back(e->CreateRS());
  return list;
}

// Stops at the first element that answers yes, so the elements after it are not asked. A
// constructor without elements answers False.
Bool SQLVTSCRowValueConstr::ReCreateRSNeeded() {
  for (auto& e : _elements)
    if (e->ReCreateRSNeeded()) return True;
  return False;
}

void SQLVTSCRowValueConstr::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "( ";
  for (size_t i = 0; i < _elements.size(); ++i) {
    if (i > 0) log << ", ";
    _elements[i]->Log();
  }
  log << " )";
}

// Copies element by element through each element's own Copy, so both constructors hold their own
// element list and a later cast or truncation of one leaves the list of the other as it was.
SQLVTSCRowValueConstrPtr SQLVTSCGenericRowValueConstr::Copy() const {
  auto copy = std::make_unique<SQLVTSCGenericRowValueConstr>();
  for (auto& e : _elements) copy->Append(e->Copy());
  return copy;
}

SQLVTSCPseudoColRowValueConstr::SQLVTSCPseudoColRowValueConstr(const char* name) {
  // A null name is stored as an empty one, and a longer name is cut to fit. strncpy does not touch
  // the last byte of _name here, so the terminator of a cut name relies on the array starting out
  // zeroed.
  std::strncpy(_name, name ? name : "", sizeof _name - 1);
}

SQLVTSCRowValueConstrPtr SQLVTSCPseudoColRowValueConstr::Copy() const {
  auto copy = std::make_unique<SQLVTSCPseudoColRowValueConstr>(_name);
  for (auto& e : _elements) copy->Append(e->Copy());
  return copy;
}

// ---- AND, OR, NOT -----------------------------------------------------------------

void SQLVTSCBoolean::MapColumnIds(int level, SQLColumnIdMappingList* mappings) {
  for (auto& c : _operands) c->MapColumnIds(level, mappings);
}

void SQLVTSCBoolean::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  for (auto& c : _operands) c->LookUpColumnDescriptors(scope);
}

void SQLVTSCBoolean::ValidateTypes() {
  for (auto& c : _operands) c->ValidateTypes();
}

void SQLVTSCBoolean::ValidateArrayUsage() const {
  for (auto& c : _operands) c->ValidateArrayUsage();
}

Bool SQLVTSCBoolean::ReCreateRSNeeded() {
  for (auto& c : _operands)
    if (c->ReCreateRSNeeded()) return True;
  return False;
}

// The closing parenthesis written at the end has its opening one in the text from Label(). Each
// incind needs its decind on the way out, otherwise everything logged after this node is indented
// wrongly.
void SQLVTSCBoolean::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << Label() << incind;
  for (size_t i = 0; i < _operands.size(); ++i) {
    log << (i > 0 ? ", " : "") << endl;
    _operands[i]->Log();
  }
  log << decind << ")";
}

// An operand may have no executable form and return null. Those are left out, so the list can be
// shorter than _operands or even empty, and CreateRS of AND and OR must cope with that.
SQLRSSCCondList SQLVTSCBoolean::CreateRSList() {
  SQLRSSCCondList list;
  for (auto& c : _operands) {
    SQLRSSCCondPtr rs = c->CreateRS();
    if (rs) list.push_back(std::move(rs));
  }
  return list;
}

// Prunes the operands into one of the lists. An operand that moves out
// below an OR (the list grew) is refused with grownState.
SQLVTSCCondPtr SQLVTSCBoolean::Prune(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* compnrs, SQLVTSCReferenceList* refs,
                                     const char* grownState, const char* grownMessage) {
  // Exactly one of compnrs and refs is expected to be set, and it selects which kind of marker is
  // pruned. The surviving operands are collected in kept in their old order.
  SQLVTSCCondList kept;
  for (size_t i = 0; i < _operands.size(); ++i) {
    // Comparing list sizes finds a marker at any depth below this operand, for instance one inside
    // an AND nested in an OR, which a look at the operand's own class would miss.
    size_t before = compnrs ? compnrs->size() : refs->size();
    SQLVTSCCondPtr op = std::move(_operands[i]);
    op = compnrs ? PruneCompnrSpec(std::move(op), compnrs) : PruneReferences(std::move(op), refs);
    size_t after = compnrs ? compnrs->size() : refs->size();
    // AND passes a null grownState, so its markers may leave freely. For OR, with an empty list
    // and the condition "a OR marker", the sizes are 0 and 0 for a, then 0 and 1 for the marker,
    // which raises the error.
    if (grownState && after > before) {
      // Put back what is still ours, so nothing is lost or owned twice.
      _operands[i] = std::move(op);
      SQLVTSyntaxError(grownState, GetPosition(), {grownMessage});
    }
    if (op) kept.push_back(std::move(op));
  }
  // From here the node shrinks to what is left: no operand gives null, so the parent drops the
  // node too; one operand takes the node's place; two or more keep the node. Example: "a AND
  // marker" becomes plain a.
  _operands = std::move(kept);
  if (_operands.empty()) return nullptr;
  // self owns this object, and returning the operand instead lets self destroy the node. The
  // operand is moved out first, so it survives; callers must not touch their members after Prune.
  if (_operands.size() == 1) return std::move(_operands.front());
  return self;
}

// Flattens while building: a nested conjunction hands over its operands through DoCollapseAnd, so
// "(a AND b) AND c" ends up as one node with the operands a, b, c in that order.
SQLVTSCAnd::SQLVTSCAnd(SQLVTSCCondPtr a, SQLVTSCCondPtr b) {
  CollapseAnd(std::move(a), &_operands);
  CollapseAnd(std::move(b), &_operands);
}

SQLVTSCAnd::SQLVTSCAnd(SQLVTSCCondList list) {
  for (auto& c : list) CollapseAnd(std::move(c), &_operands);
}

// The operands are passed on without collapsing them again, as the constructors above already
// flattened them. self owns this object, so after the reset no member may be used.
void SQLVTSCAnd::DoCollapseAnd(SQLVTSCCondPtr self, SQLVTSCCondList* list) {
  for (auto& c : _operands) list->push_back(std::move(c));
  self.reset();  // the conjunction goes; its operands live on in list
}

// The null state and message mean that markers may be taken out: both sides of an AND must hold,
// so a marker found here applies to the conjunction as a whole.
SQLVTSCCondPtr SQLVTSCAnd::DoPruneCompnrSpec(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* list) {
  return Prune(std::move(self), list, nullptr, nullptr, nullptr);
}

SQLVTSCCondPtr SQLVTSCAnd::DoPruneReferences(SQLVTSCCondPtr self, SQLVTSCReferenceList* list) {
  return Prune(std::move(self), nullptr, list, nullptr, nullptr);
}

// A single executable operand is returned directly, without a wrapper. If no operand has an
// executable form, the result is an SQLRSSCAnd over an empty list, not null.
SQLRSSCCondPtr SQLVTSCAnd::CreateRS() {
  SQLRSSCCondList list = CreateRSList();
  if (list.size() == 1) return std::move(list.front());
  return std::make_unique<SQLRSSCAnd>(std::move(list));
}

SQLVTSCOr::SQLVTSCOr(SQLVTSCCondPtr a, SQLVTSCCondPtr b) {
  CollapseOr(std::move(a), &_operands);
  CollapseOr(std::move(b), &_operands);
}

SQLVTSCOr::SQLVTSCOr(SQLVTSCCondList list) {
  for (auto& c : list) CollapseOr(std::move(c), &_operands);
}

void SQLVTSCOr::DoCollapseOr(SQLVTSCCondPtr self, SQLVTSCCondList* list) {
  for (auto& c : _operands) list->push_back(std::move(c));
  self.reset();  // the disjunction goes; its operands live on in list
}

// A row can satisfy an OR through another operand, so a marker below it cannot be lifted out to
// hold for the entire condition. Prune therefore gets a state and message and refuses it.
SQLVTSCCondPtr SQLVTSCOr::DoPruneCompnrSpec(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* list) {
  return Prune(std::move(self), list, nullptr, "42I30", "Compnr specification in OR condition");
}

SQLVTSCCondPtr SQLVTSCOr::DoPruneReferences(SQLVTSCCondPtr self, SQLVTSCReferenceList* list) {
  return Prune(std::move(self), nullptr, list, "42I15", "REFERS TO predicate in OR condition");
}

SQLRSSCCondPtr SQLVTSCOr::CreateRS() {
  SQLRSSCCondList list = CreateRSList();
  if (list.size() == 1) return std::move(list.front());
  return std::make_unique<SQLRSSCOr>(std::move(list));
}

// Works like the OR case, but with a single operand: if the list grew, a marker sat somewhere
// below the NOT and lifting it out would lose the negation. Without growth the operand may still
// have been replaced by a simpler one, hence the assignment back.
SQLVTSCCondPtr SQLVTSCNot::DoPruneCompnrSpec(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* list) {
  size_t before = list->size();
  _operand = PruneCompnrSpec(std::move(_operand), list);
  if (list->size() > before) SQLVTSyntaxError("42I29", GetPosition(), {"Compnr specification in NOT condition"});
  return self;
}

SQLVTSCCondPtr SQLVTSCNot::DoPruneReferences(SQLVTSCCondPtr self, SQLVTSCReferenceList* list) {
  size_t before = list->size();
  _operand = PruneReferences(std::move(_operand), list);
  if (list->size() > before) SQLVTSyntaxError("42I16", GetPosition(), {"REFERS TO predicate in NOT condition"});
  return self;
}

SQLRSSCCondPtr SQLVTSCNot::CreateRS() { return std::make_unique<SQLRSSCNot>(_operand->CreateRS()); }

void SQLVTSCNot::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Not(" << incind << endl;
  _operand->Log();
  log << decind << ")";
}

// ---- Predicates -----------------------------------------------------------------

const char* SQLVTSCComparison::GetCompOperatorSymbol(SQLRSSCCompOperator op) {
  // The symbols are indexed by the operator's numeric value, so their order must match that of
  // SQLRSSCCompOperator. Values outside 0 to 5 give "?" instead of reading past the array.
  static const char* const kSymbols[] = {"=", "<>", "<", ">", "<=", ">="};
  return (op >= 0 && op <= 5) ? kSymbols[op] : "?";
}

void SQLVTSCComparison::MapColumnIds(int level, SQLColumnIdMappingList* m) {
  _left->MapColumnIds(level, m);
  _right->MapColumnIds(level, m);
}

void SQLVTSCComparison::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _left->LookUpColumnDescriptors(scope);
  _right->LookUpColumnDescriptors(scope);
}

// Works pair by pair over the length of the shorter side. Each element validates itself before its
// possible types are read, since the pair is resolved from those types. Example: INTEGER against
// REAL resolves to REAL, and both elements are then cast to REAL.
void SQLVTSCComparison::ValidateTypes() {
  int n = std::min(_left->NrElements(), _right->NrElements());
  for (int i = 0; i < n; ++i) {
    _left->GetElement(i)->ValidateTypes();
    _right->GetElement(i)->ValidateTypes();
    SQLType t;
    // t has no value until the resolution succeeds, so the casts below depend on SQLVTSyntaxError
    // not returning.
    if (!SQLVTSCResolveTypes(types_of(_left->GetElement(i)), types_of(_right->GetElement(i)), &t))
      SQLVTSyntaxError("42T01", GetPosition(),
                       {"Incompatible types for comparison operator '", GetCompOperatorSymbol(_op), "'"});
    cast_element(_left.get(), i, t);
    cast_element(_right.get(), i, t);
  }
}

// Depth 1 stands for a plain value. Equality and inequality accept arrays as long as both depths
// agree, while the ordering operators need depth 1 on both sides. Example: depths 2 and 2 pass for
// "=" but give 42I49 for "<", and depths 2 and 1 give 42I48 for "=".
void SQLVTSCComparison::ValidateArrayUsage() const {
  int n = std::min(_left->NrElements(), _right->NrElements());
  for (int i = 0; i < n; ++i) {
    const SQLVTSCValueExpr* l = _left->GetElement(i);
    const SQLVTSCValueExpr* r = _right->GetElement(i);
    l->ValidateArrayUsage();
    r->ValidateArrayUsage();
    if (_op == SQLRSSC_EQUAL || _op == SQLRSSC_NOT_EQUAL) {
      if (l->GetDepth() != r->GetDepth())
        SQLVTSyntaxError("42I48", GetPosition(),
                         {"Cannot compare array values with non-array values or array values of different depth"});
    } else if (l->GetDepth() != 1 || r->GetDepth() != 1) {
      SQLVTSyntaxError("42I49", GetPosition(), {"Array values can only be compared for equality"});
    }
  }
}

SQLRSSCCondPtr SQLVTSCComparison::CreateRS() {
  // The two lists are built in separate statements to fix the order left before right; as
  // arguments of one call their evaluation order would be unspecified.
  SQLRSSCExprList l = _left->CreateRSValueExprList();
  SQLRSSCExprList r = _right->CreateRSValueExprList();
  return std::make_unique<SQLRSSCComparison>(std::move(l), _op, std::move(r));
}

Bool SQLVTSCComparison::ReCreateRSNeeded() {
  return (_left->ReCreateRSNeeded() || _right->ReCreateRSNeeded()) ? True : False;
}

void SQLVTSCComparison::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Comparison(" << incind << endl;
  _left->Log();
  log << endl << GetCompOperatorSymbol(_op) << endl;
  _right->Log();
  log << decind << ")";
}

SQLVTSCBetween::SQLVTSCBetween(SQLVTSCRowValueConstrPtr value, SQLVTSCRowValueConstrPtr low,
                               SQLVTSCRowValueConstrPtr high) {
  // The positions are fixed for the whole class: 0 is the tested value, 1 the lower bound, 2 the
  // upper bound. The type check and the executable form rely on them.
  _rvc[0] = std::move(value);
  _rvc[1] = std::move(low);
  _rvc[2] = std::move(high);
}

void SQLVTSCBetween::MapColumnIds(int level, SQLColumnIdMappingList* m) {
  for (auto& r : _rvc) r->MapColumnIds(level, m);
}

void SQLVTSCBetween::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  for (auto& r : _rvc) r->LookUpColumnDescriptors(scope);
}

void SQLVTSCBetween::ValidateTypes() {
  int n = std::min({_rvc[0]->NrElements(), _rvc[1]->NrElements(), _rvc[2]->NrElements()});
  for (int i = 0; i < n; ++i) {
    for (auto& r : _rvc) r->GetElement(i)->ValidateTypes();
    // Only types that both bounds can take are considered, because one type must serve all three
    // operands. With a lower bound of INTEGER or REAL and an upper bound of REAL only, the
    // intersection is REAL and a REAL value resolves to REAL. Bounds without a common type give
    // 42T02, whatever the value is.
    SQLTypeSet bounds = types_of(_rvc[1]->GetElement(i));
    SQLTypeSet upper = types_of(_rvc[2]->GetElement(i));
    bounds.Intersect(&upper);
    SQLType t;
    if (!SQLVTSCResolveTypes(types_of(_rvc[0]->GetElement(i)), bounds, &t))
      SQLVTSyntaxError("42T02", GetPosition(), {"Incompatible types for BETWEEN operator"});
    for (auto& r : _rvc) cast_element(r.get(), i, t);
  }
}

// BETWEEN is an ordering test, so the value and both bounds must have depth 1, the same rule as
// for "<" in SQLVTSCComparison. The elements check themselves first, so an error inside an operand
// is reported before the depth error.
void SQLVTSCBetween::ValidateArrayUsage() const {
  int n = std::min({_rvc[0]->NrElements(), _rvc[1]->NrElements(), _rvc[2]->NrElements()});
  for (int i = 0; i < n; ++i) {
    for (auto& r : _rvc) r->GetElement(i)->ValidateArrayUsage();
    for (auto& r : _rvc)
      if (r->GetElement(i)->GetDepth() != 1)
        SQLVTSyntaxError("42I49", GetPosition(), {"Array values can only be compared for equality"});
  }
}

SQLRSSCCondPtr SQLVTSCBetween::CreateRS() {
  SQLRSSCExprList v = _rvc[0]->CreateRSValueExprList();
  SQLRSSCExprList l = _rvc[1]->CreateRSValueExprList();
  SQLRSSCExprList h = _rvc[2]->CreateRSValueExprList();
  return std::make_unique<SQLRSSCBetween>(std::move(v), std::move(l), std::move(h));
}

Bool SQLVTSCBetween::ReCreateRSNeeded() {
  for (auto& r : _rvc)
    if (r->ReCreateRSNeeded()) return True;
  return False;
}

void SQLVTSCBetween::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Between(" << incind << endl << "expr: ";
  _rvc[0]->Log();
  log << endl << "lower: ";
  _rvc[1]->Log();
  log << endl << "upper: ";
  _rvc[2]->Log();
  log << decind << ")";
}

void SQLVTSCInSet::MapColumnIds(int level, SQLColumnIdMappingList* m) {
  _value->MapColumnIds(level, m);
  _set->MapColumnIds(level, m);
}

void SQLVTSCInSet::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _value->LookUpColumnDescriptors(scope);
  _set->LookUpColumnDescriptors(scope);
}

void SQLVTSCInSet::ValidateTypes() {
  _value->ValidateTypes();
  // Read once, before the loop casts the value, so each set element is matched against the types
  // the value had at the start. With an empty set the value stays uncast.
  SQLTypeSet tested = types_of(_value.get());
  for (int i = 0; i < _set->NrElements(); ++i) {
    _set->GetElement(i)->ValidateTypes();
    SQLType t;
    if (!SQLVTSCResolveTypes(tested, types_of(_set->GetElement(i)), &t))
      SQLVTSyntaxError("42T03", GetPosition(), {"Incompatible types for IN operator"});
    _value = SQLVTSCValueExpr::Cast(std::move(_value), t);
    cast_element(_set.get(), i, t);
  }
}

void SQLVTSCInSet::ValidateArrayUsage() const {
  _value->ValidateArrayUsage();
  if (_value->GetDepth() != 1)
    SQLVTSyntaxError("42I48", GetPosition(),
                     {"Cannot compare array values with non-array values or array values of different depth"});
}

SQLRSSCCondPtr SQLVTSCInSet::CreateRS() {
  SQLRSSCExprPtr v = _value->CreateRS();
  SQLRSSCExprList s = _set->CreateRSValueExprList();
  return std::make_unique<SQLRSSCInSet>(std::move(v), std::move(s));
}

Bool SQLVTSCInSet::ReCreateRSNeeded() {
  return (_value->ReCreateRSNeeded() || _set->ReCreateRSNeeded()) ? True : False;
}

void SQLVTSCInSet::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "InSet(" << incind << endl << "expr: ";
  _value->Log();
  log << endl << "set: ";
  _set->Log();
  log << decind << ")";
}

void SQLVTSCLike::MapColumnIds(int level, SQLColumnIdMappingList* m) {
  _string->MapColumnIds(level, m);
  _pattern->MapColumnIds(level, m);
}

void SQLVTSCLike::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _string->LookUpColumnDescriptors(scope);
  _pattern->LookUpColumnDescriptors(scope);
}

// Needs no rule table: each operand only has to include STRING among its possible types. An
// operand that could be INTEGER or STRING is accepted and fixed to STRING by the cast. Both checks
// precede both casts, so a rejected LIKE is left with its operands uncast.
void SQLVTSCLike::ValidateTypes() {
  _string->ValidateTypes();
  _pattern->ValidateTypes();
  if (!types_of(_string.get()).Contains(SQL_STRING))
    SQLVTSyntaxError("42T05", GetPosition(), {"Invalid type for left operand of LIKE operator. Type STRING expected"});
  if (!types_of(_pattern.get()).Contains(SQL_STRING))
    SQLVTSyntaxError("42T05", GetPosition(), {"Invalid type for right operand of LIKE operator. Type STRING expected"});
  _string = SQLVTSCValueExpr::Cast(std::move(_string), SQL_STRING);
  _pattern = SQLVTSCValueExpr::Cast(std::move(_pattern), SQL_STRING);
}

void SQLVTSCLike::ValidateArrayUsage() const {
  _string->ValidateArrayUsage();
  _pattern->ValidateArrayUsage();
  if (_string->GetDepth() != 1)
    SQLVTSyntaxError("42I48", GetPosition(),
                     {"Cannot compare array values with non-array values or array values of different depth"});
}

SQLRSSCCondPtr SQLVTSCLike::CreateRS() {
  SQLRSSCExprPtr s = _string->CreateRS();
  SQLRSSCExprPtr p = _pattern->CreateRS();
  return std::make_unique<SQLRSSCLike>(std::move(s), std::move(p));
}

Bool SQLVTSCLike::ReCreateRSNeeded() {
  return (_string->ReCreateRSNeeded() || _pattern->ReCreateRSNeeded()) ? True : False;
}

void SQLVTSCLike::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Like(" << incind << endl << "string: ";
  _string->Log();
  log << endl << "pattern: ";
  _pattern->Log();
  log << decind << ")";
}

void SQLVTSCExists::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _subquery->LookUpColumnDescriptors(scope);
  // Removes the scope that the subquery's lookup leaves on the stack. Without it, conditions
  // looked up afterwards would resolve their columns inside the subquery.
  scope->Pop();
}

void SQLVTSCExists::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Exists(" << incind << endl << "subquery: ";
  _subquery->Log();
  log << decind << ")";
}

void SQLVTSCInSubquery::MapColumnIds(int level, SQLColumnIdMappingList* m) {
  _value->MapColumnIds(level, m);
  // The tested value belongs to the surrounding query and keeps its level, while the subquery is
  // one nesting step away and gets level - 1.
  _subquery->MapColumnIds(level - 1, m);
}

// The value must be looked up before the subquery, while the scope is still that of the
// surrounding query. The Pop afterwards restores that scope, as in SQLVTSCExists.
void SQLVTSCInSubquery::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _value->LookUpColumnDescriptors(scope);
  _subquery->LookUpColumnDescriptors(scope);
  scope->Pop();
}

// The subquery is validated before the type of its first column is read. That column contributes
// exactly one type, so several rules can match only among the numeric ones: a value that may be
// INTEGER or REAL against an INTEGER column resolves to REAL. Only the value is cast; the column
// keeps its type.
void SQLVTSCInSubquery::ValidateTypes() {
  _value->ValidateTypes();
  _subquery->ValidateTypes();
  SQLTypeSet column;
  column.Insert(_subquery->GetColumnDescriptor(0)->GetType());
  SQLType t;
  if (!SQLVTSCResolveTypes(types_of(_value.get()), column, &t))
    SQLVTSyntaxError("42T04", GetPosition(), {"Incompatible types for IN operator"});
  _value = SQLVTSCValueExpr::Cast(std::move(_value), t);
}

// Membership is a test for equality, so arrays are allowed here when the depths agree: a value of
// depth 2 passes against a column of depth 2, but gives 42I48 against one of depth 1.
void SQLVTSCInSubquery::ValidateArrayUsage() const {
  _value->ValidateArrayUsage();
  _subquery->ValidateArrayUsage();
  if (_subquery->GetColumnDescriptor(0)->GetDepth() != _value->GetDepth())
    SQLVTSyntaxError("42I48", GetPosition(),
                     {"Cannot compare array values with non-array values or array values of different depth"});
}

SQLRSSCCondPtr SQLVTSCInSubquery::CreateRS() {
  SQLRSSCExprPtr v = _value->CreateRS();
  return std::make_unique<SQLRSSCInSubquery>(std::move(v), _subquery->CreateRS());
}

void SQLVTSCInSubquery::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "InSubquery(" << incind << endl << "expr: ";
  _value->Log();
  log << endl << "subquery: ";
  _subquery->Log();
  log << decind << ")";
}

// ---- Markers ------------------------------------------------------------------------

SQLVTSCCondPtr SQLVTSCReference::DoPruneReferences(SQLVTSCCondPtr self, SQLVTSCReferenceList* list) {
  // Ownership moves from self to the list. self has to let go before the list takes the raw
  // pointer, or two owners would delete the same object. The null result tells the parent
  // condition to drop this operand.
  self.release();
  list->emplace_back(this);
  return nullptr;
}

void SQLVTSCReference::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "Reference(" << incind << endl << "FromTableId: " << static_cast<int32_t>(_from) << endl
      << "ToTableId: " << static_cast<int32_t>(_to) << endl << "JoinCondition: ";
  if (_join) _join->Log();
  log << decind << ")";
}

// The list collects the specifications of the whole condition being pruned, so a duplicate is
// found even when the two stand in different nested conjunctions. The scan comes before the
// release: on a duplicate, self still owns this node and frees it. Otherwise the node moves into
// the list as in SQLVTSCReference.
SQLVTSCCondPtr SQLVTSCCompnrSpec::DoPruneCompnrSpec(SQLVTSCCondPtr self, SQLVTSCCompnrSpecList* list) {
  for (auto& spec : *list)
    if (spec->GetTableId() == GetTableId())
      SQLVTSyntaxError("42I31", GetPosition(), {"Multiple compnr specifications on the same table"});
  self.release();
  list->emplace_back(this);
  return nullptr;
}

// A parameter takes precedence over the literal number, so _compnr is only used when _parameter is
// null. Log makes the same choice, and the two should stay in step.
void SQLVTSCCompnrSpec::SetCompnr() {
  if (_parameter)
    _table->SetCompnr(_parameter);
  else
    _table->SetCompnr(_compnr);
}

void SQLVTSCCompnrSpec::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "CompnrSpec(" << incind << endl << "TableId: " << static_cast<int32_t>(GetTableId()) << endl;
  if (_parameter)
    log << "ParameterId: " << _parameter->GetId();
  else
    log << "Compnr: " << static_cast<int32_t>(_compnr);
  log << decind << ")";
}
