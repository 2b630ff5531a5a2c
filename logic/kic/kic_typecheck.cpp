// Type and call checks: operator result types, assignments, returns, call
// arguments, results and counts against prototypes, and the checks kept for
// functions called before their prototype is known.
#include "logic/kic/kic_typecheck.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "logic/kic/kic_diag.h"
#include "logic/kic/kic_symbol.h"

namespace {

constexpr uint32_t kSet = KIC_BITSET;
constexpr uint32_t kEnum = KIC_ENUM;
constexpr uint32_t kBasic = KIC_LONG | KIC_DOUBLE | KIC_STRING;
// Strips everything that is not a type, such as KIC_CONSTANT, KIC_ARRAY or KIC_REF_ARG. When
// type_of gives 0, the type is unknown or there is none, and each check below decides for itself
// whether to stay silent, postpone or report.
constexpr uint32_t kTypes = KIC_LONG | KIC_DOUBLE | KIC_STRING | KIC_BOOL | KIC_EXT_SYM | KIC_ENUM | KIC_BITSET;

uint32_t type_of(uint32_t flags) { return flags & kTypes; }
bool is_enum_or_set(uint32_t t) { return t == kEnum || t == kSet; }
// A mix of basic bits such as KIC_LONG | KIC_DOUBLE passes too; 0 does not.
bool within_basic(uint32_t t) { return t != 0 && (t & ~kBasic) == 0; }
bool is_single(uint32_t t) { return t == KIC_LONG || t == KIC_DOUBLE || t == KIC_STRING || t == KIC_EXT_SYM; }

const char* domain_name(const KicDomain* d) { return d && d->name ? d->name : ""; }
// A missing domain on either side matches anything, so a domain error needs both to be present.
// Separate records with equal names count as one domain.
bool same_domain(const KicDomain* a, const KicDomain* b) {
  return !a || !b || a == b || std::strcmp(domain_name(a), domain_name(b)) == 0;
}
// These two names turn some errors into warning 20: as an argument, for a wrong type or a missing
// reference; as the called function, for a wrong number of dimensions.
bool is_builtin_passer(const kic_symbol* s) {
  return s && s->name && (std::strcmp(s->name, "push.by.name") == 0 || std::strcmp(s->name, "link.on.stack") == 0);
}

// One check of a call, kept until the function's prototype is known. The operand is a copy, but
// its domain and symbol, like source, are plain pointers that must stay valid until the check
// runs.
struct Postponed {
  int number;  // argument number; 0 the result; -1 the count
  KicOperand operand;
  int count;
  int kind;
  const char* source;
  int line;
};
std::map<const kic_symbol*, std::vector<Postponed>>& postponed() {
  static std::map<const kic_symbol*, std::vector<Postponed>> p;
  return p;
}

// Counts from 1 along the chain that starts in the function's own next_argument. A number below 1
// or past the last argument gives null.
kic_symbol* prototype_argument(kic_symbol* function, int number) {
  kic_symbol* a = function->next_argument;
  for (int i = 1; a && i < number; ++i) a = a->next_argument;
  return number >= 1 ? a : nullptr;
}

}  // namespace

// Compares the whole value once KIC_CONSTANT is removed, so one stray flag bit, or 0, yields "?".
// Pass flags already cut down by type_of.
const char* type_name(uint32_t type) {
  switch (type & ~static_cast<uint32_t>(KIC_CONSTANT)) {
    case KIC_LONG: return "long";
    case KIC_DOUBLE: return "double";
    case KIC_STRING: return "string";
    case KIC_BOOL: return "boolean";
    case KIC_EXT_SYM: return "extended_symbol";
    case KIC_ENUM: return "enum";
    case KIC_BITSET: return "bitset";
    case KIC_ENUM | KIC_BITSET: return "enum|bitset";
    default: return "?";
  }
}

void report_type_combination(uint32_t left, const char* text, uint32_t right) {
  report_error("Illegal type combination: '%s %s %s'", type_name(left), text, type_name(right));
}

// Returns the result type, with KIC_CONSTANT added for most results when both operands are
// constant, or 0 after reporting an error. It may write to the operands: one of unknown type takes
// over the type and domain of the other, and the caller sees that change.
uint32_t type_of_operation(int op, const char* text, int operation, KicOperand& left, KicOperand& right) {
  // A string's length counts as a dimension, so a plain string has dims 1 and gives 0 here, while
  // an array of strings with dims 2 gives 1 and is refused.
  const int left_dims = (left.type & KIC_STRING) ? left.dims - 1 : left.dims;
  const int right_dims = (right.type & KIC_STRING) ? right.dims - 1 : right.dims;
  if (left_dims > 0 || right_dims > 0) {
    report_error("Operations with arrays not allowed.");
    return 0;
  }
  uint32_t l = type_of(left.type), r = type_of(right.type);
  if (l == 0 || r == 0) {
    // With no type to go by, the operator decides: the fallback is the type the switch below would
    // give for it, with long standing in for the arithmetic operators.
    const uint32_t fallback = op == KIC_IN                                 ? kSet
                              : (op == KIC_ADDOP || op == KIC_MULOP)       ? KIC_LONG
                              : op == KIC_CONCAT                           ? KIC_STRING
                                                                           : KIC_BOOL;
    // check_call_result accepts only basic types, enums and sets, so an expected boolean would be
    // refused for every function. A function used as a condition is therefore expected to return a
    // long.
    const auto as_expected = [](uint32_t t) { return t == KIC_BOOL ? KIC_LONG : t; };
    if (l == 0 && r == 0) {
      KicOperand expect{as_expected(fallback), 0, nullptr, nullptr};
      if (left.symbol) postpone_call_check(left.symbol, 0, expect, 0, KIC_CALL_USED);
      if (right.symbol) postpone_call_check(right.symbol, 0, expect, 0, KIC_CALL_USED);
      return fallback;
    }
    // One side is known, so the other is assumed to match it. In "f() + 1" with f not yet
    // declared, f is taken as long now, and a postponed check compares its real result with long
    // once the prototype arrives.
    KicOperand& unknown = l == 0 ? left : right;
    const KicOperand& known = l == 0 ? right : left;
    KicOperand expect{as_expected(type_of(known.type)), known.dims, known.domain, nullptr};
    if (unknown.symbol) postpone_call_check(unknown.symbol, 0, expect, 0, KIC_CALL_USED);
    // type_of drops KIC_CONSTANT here, so an operation with a guessed operand is never marked
    // constant.
    unknown.type = type_of(known.type);
    unknown.domain = known.domain;
    l = type_of(left.type);
    r = type_of(right.type);
  }
  const bool constant = (left.type & KIC_CONSTANT) && (right.type & KIC_CONSTANT);
  const uint32_t c = constant ? uint32_t{KIC_CONSTANT} : 0u;
  switch (op) {
    case KIC_EQ:
    case KIC_RELOP:
      if ((l == kEnum && r == kEnum) || (l == kSet && r == kSet) || (l == KIC_LONG && r == KIC_DOUBLE) ||
          (l == KIC_DOUBLE && r == KIC_LONG) || l == r) {
        // Only double against double warns; a long compared with a double passes silently.
        if (l == KIC_DOUBLE && r == KIC_DOUBLE)
          report_warning(6, "Comparison of two double types may yield unpredictable results");
        return KIC_BOOL | c;
      }
      break;
    case KIC_IN:
      if (l == kSet && r == kSet) return kSet;
      break;
    case KIC_ADDOP:
    case KIC_MULOP:
      // The set must stand on the left: set and enum gives a set, enum and set falls through to
      // the error.
      if ((l == kSet && r == kSet) || (l == kSet && r == kEnum)) return kSet;
      if (l == KIC_LONG && r == KIC_LONG) {
        if (op == KIC_MULOP && operation == KIC_OPERATION_DIVIDE)
          report_warning(4, "A long divided by a long also gives a long.");
        return KIC_LONG | c;
      }
      // One double operand is enough to make the result double.
      if ((l == KIC_DOUBLE && (r == KIC_DOUBLE || r == KIC_LONG)) || (l == KIC_LONG && r == KIC_DOUBLE))
        return KIC_DOUBLE | c;
      break;
    case KIC_CONCAT:
      if (l == KIC_STRING && r == KIC_STRING) return KIC_STRING | c;
      break;
    case KIC_OR:
    case KIC_AND:
    case KIC_NOT:
      // All three operators share this test, so for KIC_NOT as well both operands must arrive as
      // boolean.
      if (l == KIC_BOOL && r == KIC_BOOL) return KIC_BOOL | c;
      break;
    default: break;
  }
  report_type_combination(l, text, r);
  return 0;
}

// Stays silent when either type is unknown. Long and double may be assigned to each other in both
// directions, while enums and sets need the same type and a matching domain.
void check_assignment_types(uint32_t left, const char* text, uint32_t right, const KicDomain* left_domain,
                            const KicDomain* right_domain) {
  const uint32_t l = type_of(left), r = type_of(right);
  if (l == 0 || r == 0) return;
  if (within_basic(l) && within_basic(r)) {
    if (l == r || (l | r) == (KIC_LONG | KIC_DOUBLE)) return;
  } else if (is_enum_or_set(l) && l == r) {
    if (same_domain(left_domain, right_domain)) return;
    report_error("Illegal domain combination: '%s %s %s'", domain_name(left_domain), text, domain_name(right_domain));
    return;
  }
  report_type_combination(l, text, r);
}

void check_return_type(const kic_symbol* function, uint32_t type, const KicDomain* domain, int dims) {
  // Unlike in an assignment, a type of 0 on either side is not let through: it fails both tests
  // below and ends in the error.
  const uint32_t f = type_of(function->flags), v = type_of(type);
  const int value_dims = (v & KIC_STRING) ? dims - 1 : dims;
  if (value_dims > 0) {
    report_error("Function '%s' can't return an array.", function->name);
    return;
  }
  const uint32_t accepted = kBasic | KIC_EXT_SYM;
  if (f && v && (f & ~accepted) == 0 && (v & ~accepted) == 0 &&
      (f == v || (f | v) == (KIC_LONG | KIC_DOUBLE)))
    return;
  if (is_enum_or_set(f) && f == v) {
    if (same_domain(domain, function->domain)) return;
    report_error("Function '%s' returns illegal type.", function->name);
    report_error("Illegal domain combination '%s should be: %s'", domain_name(domain), domain_name(function->domain));
    return;
  }
  report_error("Function '%s' returns illegal type.", function->name);
  report_type_combination(v, " should be: ", f);
}

// Checks one argument in stages: type, reference, dimensions, then the where-used entry. Arguments
// of a call must come in ascending order from 1, because the last stage carries state from one
// argument to the next.
void check_call_argument(kic_symbol* function, const KicOperand& argument, int number) {
  uint32_t type = type_of(argument.type);
  kic_symbol* symbol = argument.symbol;
  kic_symbol* variable = symbol && symbol->kind == KIC_IDENTIFIER ? symbol : nullptr;
  const KicDomain* domain = argument.domain;
  const kic_symbol* proto = prototype_argument(function, number);
  if (!proto) {
    // For functions dims holds argument counts, the minimum in dims[0] and the maximum in dims[1].
    // A maximum of 255 means open-ended, so arguments beyond the declared ones pass unchecked.
    if (function->dims[1] != 255) report_error("Illegal argument %d for function '%s'", number, function->name);
    return;
  }
  const uint32_t want = type_of(proto->flags);
  // An untyped prototype argument skips the type check only; the reference and dimension checks
  // still apply.
  if (want) {
    if (type == 0) {
      // Only a function name may lack a type. The next test reads symbol, so this relies on
      // report_fatal not returning.
      if (!symbol || symbol->kind != KIC_FUNCTION_NAME) report_fatal("Check of Unprototyped function arg");
      if (!symbol->declared) {
        // A function's result is no variable, so a reference argument can be refused at once.
        // Otherwise the check is postponed under the argument's own symbol, as a result check
        // (number 0) against the wanted type.
        if (proto->flags & KIC_REF_ARG) {
          report_error("Argument %d for function '%s' should be call by reference.", number, function->name);
        } else {
          postpone_call_check(symbol, 0, KicOperand{want, proto->dim_count, proto->domain, nullptr}, 0,
                              KIC_CALL_USED);
        }
        return;
      }
      // The prototype has become known since the operand was built, so its type and domain are
      // read afresh.
      type = type_of(symbol->flags);
      domain = symbol->domain;
      if (type == 0) {
        report_error("Unknown type of argument %d for function '%s'.", number, function->name);
        return;
      }
    }
    // Arguments need the exact type: a long passed for a double is an error, although the same
    // pair is fine in an assignment.
    if (type == want && is_single(type)) {
      // passes
    } else if (type == want && is_enum_or_set(type)) {
      if (!same_domain(domain, proto->domain)) {
        report_error("Argument %d for function '%s' has illegal type.", number, function->name);
        report_error("Illegal domain combination '%s should be: %s'", domain_name(domain), domain_name(proto->domain));
        return;
      }
    } else if (is_builtin_passer(symbol)) {
      report_warning(20, "%s used to pass argument", symbol->name);
    } else {
      report_error("Argument %d for function '%s' has illegal type.", number, function->name);
      report_type_combination(type, " should be: ", want);
      return;
    }
  }
  if (proto->flags & KIC_REF_ARG) {
    if (!variable) {
      // Without a variable there is nothing to refer to, except that a constant string reference
      // takes any string value, such as a literal.
      if ((proto->flags & KIC_CONST_ARG) && (proto->flags & KIC_STRING)) {
        // a constant text for a constant string reference
      } else if (is_builtin_passer(symbol)) {
        report_warning(20, "%s used as call by reference.", symbol->name);
      } else {
        report_error("Argument %d for function '%s' should be call by reference.", number, function->name);
      }
      return;
    }
    if ((variable->flags & KIC_CONSTANT) && !(proto->flags & KIC_CONST_ARG)) {
      report_error("const '%s' can't be passed as reference to function '%s'.", variable->name, function->name);
    } else if (!(function->flags & KIC_GLOBAL)) {
      // A variable counts as global when it has no scope or carries KIC_GLOBAL or KIC_EXTERN.
      // Requiring dim_count 0 keeps arrays out of the warning, and strings too, as their length is
      // a dimension.
      const bool global = variable->scope == nullptr || (variable->flags & (uint32_t{KIC_GLOBAL} | KIC_EXTERN));
      if (global && variable->dim_count == 0)
        report_warning(9, "External '%s' passed as reference to function '%s'.", variable->name, function->name);
      if ((variable->flags & KIC_FIXED) && !(proto->flags & KIC_FIXED))
        report_warning(10, "'%s' remains FIXED in function '%s'", variable->name, function->name);
      else if (!(variable->flags & KIC_FIXED) && (proto->flags & KIC_FIXED))
        report_warning(10, "'%s' remains NOT FIXED in function '%s'", variable->name, function->name);
    }
  }
  // Only the number of dimensions is compared, not their sizes.
  if (variable && variable->dim_count != proto->dim_count) {
    if (is_builtin_passer(function))
      report_warning(20, "Argument %d(%s) for function '%s' should have %d dimensions (IGNORED!)", number,
                     variable->name, function->name, proto->dim_count);
    else
      report_error("Argument %d(%s) for function '%s' should have %d dimensions (not %d).", number, variable->name,
                   function->name, proto->dim_count, variable->dim_count);
  }
  // The entry an argument notes is remembered for the next argument of the
  // call: an argument of where-used kind 108 names the language of the
  // entry before it (a message or question code in one language).
  static int previous_entry = -1;
  // The first argument starts a new call, so an entry from the call before it cannot receive the
  // language mark.
  if (number == 1) previous_entry = -1;
  int entry = -1;
  if ((kic_state.options & KIC_OPT_WHERE_USED) && (proto->flags & KIC_WHERE_USED)) {
    if (proto->where_used_kind == KIC_WU_LANGUAGE) mark_where_used_language(previous_entry);
    // Only a literal has a text known while compiling. For a table symbol the first letter of the
    // name is dropped, so "tabc100" is noted as "abc100".
    if (symbol && symbol->kind == KIC_STRING_CONST)
      entry = note_where_used(symbol->name, proto->where_used_kind);
    else if (symbol && (symbol->flags & KIC_TABLE) && symbol->name[0])
      entry = note_where_used(symbol->name + 1, proto->where_used_kind);
  }
  // An argument that notes nothing leaves -1, so a language argument marks only the entry of the
  // argument directly before it.
  previous_entry = entry;
}

// The expected type comes from the place where the result is used. Long and double are
// interchangeable, but a result cannot serve as an array: an expected string with dims 2 is
// refused.
void check_call_result(kic_symbol* function, uint32_t expected, const KicDomain* domain, int dims) {
  const uint32_t f = type_of(function->flags), e = type_of(expected);
  const int expected_dims = (e & KIC_STRING) ? dims - 1 : dims;
  if (within_basic(f) && within_basic(e) && (f == e || (f | e) == (KIC_LONG | KIC_DOUBLE))) {
    if (expected_dims > 0)
      report_error("It is not possible to use return of function '%s' as reference to an array.", function->name);
    return;
  }
  if (is_enum_or_set(f) && f == e) {
    if (same_domain(domain, function->domain)) return;
    report_error("function '%s' returns an unexpected type:", function->name);
    report_error("domain %s should be: %s'", domain_name(function->domain), domain_name(domain));
    return;
  }
  report_error("function '%s' returns an unexpected type:", function->name);
  report_type_combination(f, " should be: ", e);
}

// Checks how the result is used as well as the count. A nonzero optional silences the warning
// about an ignored result, and a wrong use of the result does not stop the count check.
void check_call_count(kic_symbol* function, int count, int kind) {
  if (function->name && std::strcmp(function->name, "main") == 0) {
    report_error("It is not possible to call function 'main()'");
    return;
  }
  const uint32_t result = type_of(function->flags);
  if (result && kind == KIC_CALL_DISCARDED && !function->optional)
    report_warning(3, "Return value of function '%s' ignored.", function->name);
  else if (!result && kind == KIC_CALL_USED)
    report_error("Function '%s' returns no value.", function->name);
  // The wording follows the range: 2 and 2 gives "2 arguments", 2 and 3 gives "2 or 3", 1 and 4
  // gives "1 upto 4".
  const int minimum = function->dims[0], maximum = function->dims[1];
  if (maximum == 255) {
    if (count < minimum) report_error("At least %d arguments expected for function '%s'", minimum, function->name);
  } else if (count < minimum || count > maximum) {
    if (minimum == maximum)
      report_error("%d arguments expected for function '%s'", minimum, function->name);
    else if (maximum - minimum == 1)
      report_error("%d or %d arguments expected for function '%s'", minimum, maximum, function->name);
    else
      report_error("%d upto %d arguments expected for function '%s'", minimum, maximum, function->name);
  }
}

// Saves the current source position, since by the time the check runs the compiler has moved on
// and the error must still point at the call.
void postpone_call_check(kic_symbol* function, int number, const KicOperand& operand, int count, int kind) {
  postponed()[function].push_back(Postponed{number, operand, count, kind, kic_state.source_name, kic_state.line});
}

int postponed_check_count(const kic_symbol* function) {
  // Uses find because operator[] would create an empty entry, and run_postponed_checks treats an
  // existing entry as waiting checks.
  auto it = postponed().find(function);
  return it == postponed().end() ? 0 : static_cast<int>(it->second.size());
}

// The keys are symbol addresses, so entries must not outlive the symbols they name.
void clear_postponed_checks() { postponed().clear(); }

void run_postponed_checks(kic_symbol* function, int minimum, int maximum, bool set_counts) {
  // The counts must be stored before the checks run, because check_call_argument and
  // check_call_count read them from dims. As 255 already means open-ended, 256 and above are
  // refused.
  if (set_counts) {
    function->dims[0] = minimum;
    function->dims[1] = maximum;
    if (maximum >= 256) report_error("Too many arguments for function '%s' (%d > 255)", function->name, maximum);
  }
  auto it = postponed().find(function);
  if (it == postponed().end()) {
    if (!set_counts && (function->dims[0] != minimum || function->dims[1] != maximum))
      report_error("Inconsistent number of args function '%s' line %s(%d)", function->name,
                   function->source ? function->source : "", function->line);
    return;
  }
  // The list is taken out of the map before it is walked, because a check can postpone another
  // one, and adding to the same function's list would invalidate the loop. It also keeps a check
  // from running twice.
  std::vector<Postponed> checks = std::move(it->second);
  postponed().erase(it);
  for (const Postponed& p : checks) {
    KicDiagAt at(p.source, p.line);  // the call's line
    if (p.number > 0)
      check_call_argument(function, p.operand, p.number);
    else if (p.number == 0)
      check_call_result(function, p.operand.type, p.operand.domain, p.operand.dims);
    else
      check_call_count(function, p.count, p.kind);
  }
}

// Stricter than the call checks: every flag bit must agree, and domains are compared by address,
// not by name. A null earlier argument or a missing name counts as a difference. The position
// reported is the one stored in the function symbol.
void check_argument_redeclared(const kic_symbol* function, const kic_symbol* earlier, const kic_symbol* argument) {
  bool differs = !earlier || !argument->name || !earlier->name || std::strcmp(earlier->name, argument->name) != 0 ||
                 earlier->flags != argument->flags || earlier->domain != argument->domain ||
                 earlier->dim_count != argument->dim_count;
  for (int i = 0; !differs && i < 4; ++i) differs = earlier->dims[i] != argument->dims[i];
  if (differs)
    report_error("Argument '%s' of function '%s' differs from line %s(%d)", argument->name, function->name,
                 function->source ? function->source : "", function->line);
}

void check_array_assignment(uint32_t flags, int left_dims, int right_dims, const kic_symbol* left,
                            const kic_symbol* right) {
  // Removes the dimension that is the string's length, so two plain strings compare as 0 and 0 and
  // are treated as scalars below.
  if (flags & KIC_STRING) {
    --left_dims;
    --right_dims;
  }
  if (left_dims != right_dims) {
    report_error("Dimensions in array assignment differs: %d:%d", left_dims, right_dims);
    return;
  }
  if (left_dims <= 0 || !left || !right) return;
  if (left->dim_count != right->dim_count) {
    report_error("Dimensions in array assignment differs: %d:%d", left->dim_count, right->dim_count);
  } else {
    // When either array is KIC_BASED the subscripts are not compared, only the number of
    // dimensions above.
    if ((left->flags | right->flags) & KIC_BASED) return;
    bool same = true;
    for (int i = 0; same && i < left->dim_count && i < 4; ++i) same = left->dims[i] == right->dims[i];
    if (same) return;
    report_error("Arrays have different subscripts in '%s = %s'", left->name, right->name);
  }
  // Reached only after one of the two errors above, to show both declarations beside the message.
  print_symbol_row(left);
  print_symbol_row(right);
}
