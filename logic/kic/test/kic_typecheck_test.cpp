// Type and call checks: one faulty case per check with its exact message,
// the accepted combinations beside them, and checks kept for functions
// called before their prototype.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logic/kic/kic_typecheck.h"
#include "logic/kic/test/kic_test_util.h"

namespace {

// Calls the type, argument, result and count checks directly with hand-built symbols and operands;
// no source text is parsed. A table pairs each call with the diagnostic lines it must print, and
// one test compares the whole output per row, so an extra message fails as well as a missing one.
// Two further tests cover combinations that must stay silent and checks queued until a prototype
// arrives. Symbols are built inside the lambdas of the rows, so that this happens after the
// Compiler of the row exists and not during static initialisation.
const KicDomain kColour{"colour", 1, 0, nullptr};
// Differs from kColour in the name only; the expected domain messages quote both names.
const KicDomain kSize{"size", 1, 0, nullptr};

// Makes a function symbol whose dims hold the limits of the argument count: dims[0] the fewest,
// dims[1] the most. Limits 1 and 2 lead to "1 or 2 arguments expected", and a maximum of 255 reads
// as no upper limit, as in "At least 2". Flags of 0 give a function that returns no value.
kic_symbol* function(const char* name, uint32_t flags, int minimum, int maximum, const KicDomain* domain = nullptr) {
  kic_symbol* f = new_symbol(nullptr, name, flags | KIC_FUNCTION, KIC_FUNCTION_NAME, 0, 0, 0, 1);
  f->dims[0] = minimum;
  f->dims[1] = maximum;
  f->domain = domain;
  // A string value counts as one-dimensional in these checks, as in op(KIC_STRING, 1), so a
  // function returning one carries the same dimension.
  if (flags & KIC_STRING) f->dim_count = 1;
  return f;
}

// Appends an argument to a function's prototype.
kic_symbol* argument(kic_symbol* f, const char* name, uint32_t flags, int dims = 0, const KicDomain* domain = nullptr) {
  // The walk starts at the function itself, which makes the first argument the successor of f and
  // later ones the successor of the last. Calls of this helper must therefore follow the order of
  // the prototype.
  kic_symbol* previous = f;
  while (previous->next_argument) previous = previous->next_argument;
  kic_symbol* a = new_symbol(f, name, flags, KIC_IDENTIFIER, 0, 0, 0, 1);
  a->dim_count = static_cast<uint16_t>(dims);
  a->domain = domain;
  chain_argument(f, previous, a);
  return a;
}

// A null scope makes the variable global, which is what raises warning 9 when it is passed by
// reference. Rows that pass a variable by reference for another reason give a caller function as
// scope to keep that warning out.
kic_symbol* variable(const char* name, uint32_t flags, int dims = 0, kic_symbol* scope = nullptr) {
  kic_symbol* v = new_symbol(scope, name, flags, KIC_IDENTIFIER, 0, 0, 0, 1);
  v->dim_count = static_cast<uint16_t>(dims);
  return v;
}

// The defaults describe a scalar without domain or symbol. A row needs the symbol where the check
// looks at it or names it in the message, as with const 'c'.
KicOperand op(uint32_t type, int dims = 0, const KicDomain* domain = nullptr, kic_symbol* symbol = nullptr) {
  return KicOperand{type, dims, domain, symbol};
}

struct Case {
  const char* name;
  // Builds its own symbols and makes the call; nothing is carried over from one row to the next.
  std::function<void()> check;
  std::vector<std::string> messages;  // the diagnostic lines, in order; empty: none
};

// Adds what the rows leave out: the position is empty while no source name is set, so each line
// starts with ": ". "Error: X" becomes ": Error: X" and a newline, and an empty list becomes "",
// which demands silence.
std::string lines(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) out += ": " + m + "\n";
  return out;
}

uint32_t result = 0;

// Here text is the operator as quoted in messages, while operation tells variants of one operator
// class apart: KIC_MULOP needs KIC_OPERATION_DIVIDE before two longs give warning 4.
void operation(int o, const char* text, int operation, KicOperand l, KicOperand r) {
  result = type_of_operation(o, text, operation, l, r);
}

// Rows are grouped by the check they call. A type or domain mismatch in a return, an argument or a
// result takes two lines, first the function and then the offending pair; in operators and
// assignments it takes one.
const Case kCases[] = {
    // Operators.
    {"array operand", [] { operation(KIC_ADDOP, "+", 0, op(KIC_LONG, 1), op(KIC_LONG)); },
     {"Error: Operations with arrays not allowed."}},
    {"string & long", [] { operation(KIC_CONCAT, "&", 0, op(KIC_STRING, 1), op(KIC_LONG)); },
     {"Error: Illegal type combination: 'string & long'"}},
    {"long + string", [] { operation(KIC_ADDOP, "+", 0, op(KIC_LONG), op(KIC_STRING, 1)); },
     {"Error: Illegal type combination: 'long + string'"}},
    {"boolean and long", [] { operation(KIC_AND, "and", 0, op(KIC_BOOL), op(KIC_LONG)); },
     {"Error: Illegal type combination: 'boolean and long'"}},
    {"enum in set", [] { operation(KIC_IN, "in", 0, op(KIC_ENUM), op(KIC_BITSET)); },
     {"Error: Illegal type combination: 'enum in bitset'"}},
    {"long / long", [] { operation(KIC_MULOP, "/", KIC_OPERATION_DIVIDE, op(KIC_LONG), op(KIC_LONG)); },
     {"Warning(4): A long divided by a long also gives a long."}},
    {"double = double", [] { operation(KIC_EQ, "=", 0, op(KIC_DOUBLE), op(KIC_DOUBLE)); },
     {"Warning(6): Comparison of two double types may yield unpredictable results"}},
    // Assignments.
    {"string = long", [] { check_assignment_types(KIC_STRING, "=", KIC_LONG, nullptr, nullptr); },
     {"Error: Illegal type combination: 'string = long'"}},
    {"enum domains", [] { check_assignment_types(KIC_ENUM, "=", KIC_ENUM, &kColour, &kSize); },
     {"Error: Illegal domain combination: 'colour = size'"}},
    // Returns.
    {"return array", [] { check_return_type(function("f", KIC_LONG, 0, 0), KIC_LONG, nullptr, 1); },
     {"Error: Function 'f' can't return an array."}},
    {"return domain",
     [] { check_return_type(function("f", KIC_ENUM, 0, 0, &kColour), KIC_ENUM, &kSize, 0); },
     {"Error: Function 'f' returns illegal type.", "Error: Illegal domain combination 'size should be: colour'"}},
    {"return string from long", [] { check_return_type(function("f", KIC_LONG, 0, 0), KIC_STRING, nullptr, 1); },
     {"Error: Function 'f' returns illegal type.", "Error: Illegal type combination: 'string  should be:  long'"}},
    // Arguments.
    {"argument beyond the prototype",
     [] {
       // Positions count from 1. Two arguments are chained, so the third has no prototype entry to
       // be compared with, although no count check is made here.
       kic_symbol* g = function("g", KIC_LONG, 1, 2);
       argument(g, "a", KIC_LONG);
       argument(g, "b", KIC_LONG);
       check_call_argument(g, op(KIC_LONG), 3);
     },
     {"Error: Illegal argument 3 for function 'g'"}},
    {"long for double",
     [] {
       // An argument isn't widened from long to double, whereas assignments and returns accept
       // such a mix silently; AcceptedCombinations holds those cases.
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", KIC_DOUBLE);
       check_call_argument(g, op(KIC_LONG), 1);
     },
     {"Error: Argument 1 for function 'g' has illegal type.",
      "Error: Illegal type combination: 'long  should be:  double'"}},
    {"argument domain",
     [] {
       // The types agree, so only the domains can differ. The operand's domain comes first in the
       // message and the prototype's second.
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", KIC_ENUM, 0, &kColour);
       check_call_argument(g, op(KIC_ENUM, 0, &kSize), 1);
     },
     {"Error: Argument 1 for function 'g' has illegal type.",
      "Error: Illegal domain combination 'size should be: colour'"}},
    {"constant for a reference",
     [] {
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", uint32_t{KIC_LONG} | KIC_REF_ARG);
       // A literal has KIC_CONSTANT in the operand's type and a constant entry as its symbol.
       check_call_argument(g, op(KIC_LONG | KIC_CONSTANT, 0, nullptr, find_or_add_constant("5", KIC_LONG_CONST)), 1);
     },
     {"Error: Argument 1 for function 'g' should be call by reference."}},
    {"constant text for a constant string reference",
     [] {
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       // KIC_CONST_ARG beside KIC_REF_ARG lifts the refusal of constants seen in the row before,
       // so no message is expected.
       argument(g, "a", uint32_t{KIC_STRING} | KIC_REF_ARG | KIC_CONST_ARG, 1);
       check_call_argument(g, op(KIC_STRING | KIC_CONSTANT, 1, nullptr, find_or_add_constant("x", KIC_STRING_CONST)),
                           1);
     },
     {}},
    {"const variable for a reference",
     [] {
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", uint32_t{KIC_LONG} | KIC_REF_ARG);
       // The constant flag sits on the symbol only and the operand's type is plain KIC_LONG, so
       // the check has to look at the symbol. The message differs from the one for a literal.
       kic_symbol* c = variable("c", KIC_LONG | KIC_CONSTANT, 0, function("caller", KIC_LONG, 0, 0));
       check_call_argument(g, op(KIC_LONG, 0, nullptr, c), 1);
     },
     {"Error: const 'c' can't be passed as reference to function 'g'."}},
    {"global by reference",
     [] {
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", uint32_t{KIC_LONG} | KIC_REF_ARG);
       // No scope is given, so 'x' is global; this is a warning and not an error.
       check_call_argument(g, op(KIC_LONG, 0, nullptr, variable("x", KIC_LONG)), 1);
     },
     {"Warning(9): External 'x' passed as reference to function 'g'."}},
    {"fixed string to a reference",
     [] {
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", uint32_t{KIC_STRING} | KIC_REF_ARG, 1);
       // The variable is KIC_FIXED and the argument isn't. The types and dimensions agree, which
       // leaves the fixed flag as the only thing to report.
       kic_symbol* s = variable("s", KIC_STRING | KIC_FIXED, 1, function("caller", KIC_LONG, 0, 0));
       check_call_argument(g, op(KIC_STRING, 1, nullptr, s), 1);
     },
     {"Warning(10): 's' remains FIXED in function 'g'"}},
    {"dimensions",
     [] {
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", uint32_t{KIC_STRING} | KIC_REF_ARG, 1);
       // Two dimensions on a string mean an array of strings, where the argument's one dimension
       // is a single string.
       kic_symbol* s = variable("a", KIC_STRING, 2, function("caller", KIC_LONG, 0, 0));
       check_call_argument(g, op(KIC_STRING, 2, nullptr, s), 1);
     },
     {"Error: Argument 1(a) for function 'g' should have 1 dimensions (not 2)."}},
    {"argument from a function without type",
     [] {
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", KIC_LONG);
       // A type of 0 is final here, since 'p' is a function without a return type. In the next row
       // the same 0 belongs to a function whose prototype is still to come.
       check_call_argument(g, op(0, 0, nullptr, function("p", 0, 0, 0)), 1);
     },
     {"Error: Unknown type of argument 1 for function 'g'."}},
    {"call ahead for a reference",
     [] {
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", uint32_t{KIC_LONG} | KIC_REF_ARG);
       // Made without function(), so it has neither argument limits nor a return type yet. A call
       // result can't serve as a reference whatever its type turns out to be, so the error comes
       // at once and isn't postponed.
       kic_symbol* later = new_symbol(nullptr, "later", KIC_FUNCTION, KIC_FUNCTION_NAME);
       check_call_argument(g, op(0, 0, nullptr, later), 1);
     },
     {"Error: Argument 1 for function 'g' should be call by reference."}},
    {"push.by.name",
     [] {
       kic_symbol* g = function("g", KIC_LONG, 1, 1);
       argument(g, "a", KIC_DOUBLE);
       // The long would be refused for a double, as in "long for double", but an operand from
       // push.by.name replaces that error with warning 20.
       check_call_argument(g, op(KIC_LONG, 0, nullptr, function("push.by.name", KIC_LONG, 1, 1)), 1);
     },
     {"Warning(20): push.by.name used to pass argument"}},
    // Results.
    {"result as an array",
     [] { check_call_result(function("f", KIC_LONG, 0, 0), KIC_LONG, nullptr, 1); },
     {"Error: It is not possible to use return of function 'f' as reference to an array."}},
    {"result type",
     [] { check_call_result(function("f", KIC_STRING, 0, 0), KIC_LONG, nullptr, 0); },
     {"Error: function 'f' returns an unexpected type:", "Error: Illegal type combination: 'string  should be:  long'"}},
    {"result domain",
     [] { check_call_result(function("f", KIC_ENUM, 0, 0, &kColour), KIC_ENUM, &kSize, 0); },
     {"Error: function 'f' returns an unexpected type:", "Error: domain colour should be: size'"}},
    // Counts.
    {"call of main", [] { check_call_count(function("main", 0, 0, 0), 0, KIC_CALL_DISCARDED); },
     {"Error: It is not possible to call function 'main()'"}},
    {"ignored result", [] { check_call_count(function("f", KIC_LONG, 0, 0), 0, KIC_CALL_DISCARDED); },
     {"Warning(3): Return value of function 'f' ignored."}},
    {"optional result ignored",
     [] {
       kic_symbol* f = function("f", KIC_LONG, 0, 0);
       // Silences warning 3, which the row before expects for the same discarded call.
       f->optional = 1;
       check_call_count(f, 0, KIC_CALL_DISCARDED);
     },
     {}},
    {"no value", [] { check_call_count(function("p", 0, 0, 0), 0, KIC_CALL_USED); },
     {"Error: Function 'p' returns no value."}},
    {"1 or 2", [] { check_call_count(function("g", KIC_LONG, 1, 2), 3, KIC_CALL_USED); },
     {"Error: 1 or 2 arguments expected for function 'g'"}},
    {"1 upto 3", [] { check_call_count(function("g", KIC_LONG, 1, 3), 4, KIC_CALL_USED); },
     {"Error: 1 upto 3 arguments expected for function 'g'"}},
    {"exactly 2", [] { check_call_count(function("g", KIC_LONG, 2, 2), 1, KIC_CALL_USED); },
     {"Error: 2 arguments expected for function 'g'"}},
    {"at least 2", [] { check_call_count(function("g", KIC_LONG, 2, 255), 1, KIC_CALL_USED); },
     {"Error: At least 2 arguments expected for function 'g'"}},
    // Prototypes arriving late, redeclarations, arrays.
    {"too many arguments", [] { run_postponed_checks(function("h", KIC_LONG, 0, 0), 1, 256, true); },
     {"Error: Too many arguments for function 'h' (256 > 255)"}},
    {"inconsistent counts",
     [] {
       // The symbol takes exactly one argument while the postponed checks are run with 2 and 2.
       // The source and line stored in the symbol are the place the message cites.
       kic_symbol* h = function("h", KIC_LONG, 1, 1);
       h->source = "a.kic";
       h->line = 3;
       run_postponed_checks(h, 2, 2, false);
     },
     {"Error: Inconsistent number of args function 'h' line a.kic(3)"}},
    {"argument redeclared",
     [] {
       kic_symbol* f = function("f", KIC_LONG, 1, 1);
       f->source = "a.kic";
       f->line = 2;
       kic_symbol* before = argument(f, "x", KIC_LONG);
       // Stands for the new declaration: same name, other type. The place in the message comes
       // from the function and not from either argument.
       kic_symbol* now = variable("x", KIC_DOUBLE);
       check_argument_redeclared(f, before, now);
     },
     {"Error: Argument 'x' of function 'f' differs from line a.kic(2)"}},
    {"array dimensions", [] { check_array_assignment(KIC_LONG, 1, 2, nullptr, nullptr); },
     {"Error: Dimensions in array assignment differs: 1:2"}},
    {"array subscripts",
     [] {
       // Both arrays have one dimension, so the check gets past the count that fails in the row
       // before and compares the sizes, 10 against 12.
       kic_symbol* a = variable("a", KIC_LONG, 1);
       kic_symbol* b = variable("b", KIC_LONG, 1);
       a->dims[0] = 10;
       b->dims[0] = 12;
       check_array_assignment(KIC_LONG, 1, 1, a, b);
     },
     {"Error: Arrays have different subscripts in 'a = b'"}},
};

TEST(TypeChecks, EachCheckWithItsMessage) {
  for (const Case& c : kCases) {
    kictest::Compiler compiler;
    // Postponed checks are kept outside the Compiler object, so they are cleared by hand; one left
    // over could add its messages to a later row.
    clear_postponed_checks();
    c.check();
    EXPECT_EQ(compiler.diagnostics(), lines(c.messages)) << c.name;
  }
  clear_postponed_checks();
}

// One operator, the types of both sides and the exact type word expected, flags included.
struct Accepted {
  int op;
  uint32_t l, r, result;
};

TEST(TypeChecks, AcceptedCombinations) {
  // Comparisons give a boolean whatever they compare, and long with double gives double in either
  // order. The last two rows show that KIC_CONSTANT survives only when both sides have it.
  const Accepted cases[] = {
      {KIC_RELOP, KIC_LONG, KIC_DOUBLE, KIC_BOOL},
      {KIC_EQ, KIC_STRING, KIC_STRING, KIC_BOOL},
      {KIC_EQ, KIC_ENUM, KIC_ENUM, KIC_BOOL},
      {KIC_ADDOP, KIC_LONG, KIC_DOUBLE, KIC_DOUBLE},
      {KIC_MULOP, KIC_DOUBLE, KIC_LONG, KIC_DOUBLE},
      {KIC_ADDOP, KIC_BITSET, KIC_ENUM, KIC_BITSET},
      {KIC_IN, KIC_BITSET, KIC_BITSET, KIC_BITSET},
      {KIC_CONCAT, KIC_STRING, KIC_STRING, KIC_STRING},
      {KIC_OR, KIC_BOOL, KIC_BOOL, KIC_BOOL},
      {KIC_ADDOP, KIC_LONG | KIC_CONSTANT, KIC_LONG | KIC_CONSTANT, KIC_LONG | KIC_CONSTANT},
      {KIC_ADDOP, KIC_LONG | KIC_CONSTANT, KIC_LONG, KIC_LONG},
  };
  for (const Accepted& a : cases) {
    kictest::Compiler compiler;
    // Strings get their one dimension; the other operands stay scalar, because arrays are refused
    // by operators.
    KicOperand l = op(a.l, (a.l & KIC_STRING) ? 1 : 0), r = op(a.r, (a.r & KIC_STRING) ? 1 : 0);
    EXPECT_EQ(type_of_operation(a.op, "op", 0, l, r), a.result) << a.op << " " << a.l << " " << a.r;
    EXPECT_EQ(compiler.diagnostics(), "");
  }
  // One instance collects the output of the three checks below, which must all stay silent.
  kictest::Compiler compiler;
  check_assignment_types(KIC_LONG, "=", KIC_DOUBLE, nullptr, nullptr);
  // A missing domain on one side is accepted beside a named one; two different named ones fail in
  // row "enum domains".
  check_assignment_types(KIC_ENUM, "=", KIC_ENUM, &kColour, nullptr);
  check_return_type(function("d", KIC_DOUBLE, 0, 0), KIC_LONG, nullptr, 0);
  EXPECT_EQ(compiler.diagnostics(), "");
  // Several type bits are joined with "|", and a value without a named type gives "?".
  EXPECT_STREQ(type_name(KIC_ENUM | KIC_BITSET), "enum|bitset");
  EXPECT_STREQ(type_name(KIC_EXT_SYM), "extended_symbol");
  EXPECT_STREQ(type_name(0x8), "?");
}

// A call to a function defined further down is checked when its prototype
// arrives; the errors name the line of the call.
TEST(TypeChecks, CallsAheadAreCheckedWhenThePrototypeArrives) {
  kictest::Compiler compiler;
  clear_postponed_checks();
  // Gives the messages a position. The state is global, so the name is taken back at the end; the
  // table test counts on an empty position.
  kic_state.source_name = "main.kic";
  kic_symbol* later = new_symbol(nullptr, "later", KIC_FUNCTION, KIC_FUNCTION_NAME);
  kic_state.line = 10;
  postpone_call_check(later, 1, op(KIC_STRING, 1), 0, 0);
  // Position -1 queues the check of the count, here 3 arguments with the result used, instead of
  // that of a single argument.
  postpone_call_check(later, -1, op(0), 3, KIC_CALL_USED);
  kic_state.line = 12;
  // later(...) + 1: the unknown result takes the known side's type.
  KicOperand l = op(0, 0, nullptr, later), r = op(KIC_LONG);
  // Besides returning the known side's type, this queues a check that the result of later() is a
  // long. With the argument and the count that makes the three below.
  EXPECT_EQ(type_of_operation(KIC_ADDOP, "+", 0, l, r), uint32_t{KIC_LONG});
  EXPECT_EQ(postponed_check_count(later), 3);
  EXPECT_EQ(compiler.diagnostics(), "");

  // Differs from the lines of the calls, so the 10 and 12 expected below can only come from the
  // queued checks.
  kic_state.line = 40;  // the definition: later(double x) returning a string
  later->flags |= KIC_STRING;
  later->declared = 1;
  argument(later, "x", KIC_DOUBLE);
  // The checks run in the order they were queued: argument, count, result.
  run_postponed_checks(later, 1, 1, true);
  EXPECT_EQ(compiler.diagnostics(),
            "main.kic(  10): Error: Argument 1 for function 'later' has illegal type.\n"
            "main.kic(  10): Error: Illegal type combination: 'string  should be:  double'\n"
            "main.kic(  10): Error: 1 arguments expected for function 'later'\n"
            "main.kic(  12): Error: function 'later' returns an unexpected type:\n"
            "main.kic(  12): Error: Illegal type combination: 'string  should be:  long'\n");
  // Checks that have run are gone from the queue, and the current line is put back after the
  // reports.
  EXPECT_EQ(postponed_check_count(later), 0);
  EXPECT_EQ(kic_state.line, 40);
  kic_state.source_name = nullptr;
}

}  // namespace
