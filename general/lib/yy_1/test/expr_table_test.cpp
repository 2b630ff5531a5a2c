// The expression language as a table: each text with its result type, its
// result as yy_s_express writes it, and the first message it must report
// (none for a clean evaluation).
#include <gtest/gtest.h>

#include <string>

#include "general/lib/yy_1/test/yy_test_support.h"

namespace {

// Evaluates a table of expression texts and compares the type, the result text, the first message
// and the error flag with what each row expects. Every row of kCases becomes one test: SetUp
// installs the symbols, the test body evaluates the text with or without a $$ operand, and the
// outcome is checked field by field. I, R and S serve both as expected result types and as the
// kind of $$. Type errors are stored as bare operator texts and expanded just before the
// comparison. A separate loop covers the mathematical functions, whose refusals differ only in the
// function name.
constexpr int I = YY_INTEGER;
constexpr int R = YY_REAL;
constexpr int S = YY_STRING;

const char* const kSyntax = "Syntax error in expression: value 0 assumed";

// Rows fill this by position, so the order of the fields is part of the table: a row with a real
// $$ writes a placeholder 0 for l to reach d, as in {"$$ * 2", R, "5", "", R, 0, 2.5}. A new field
// belongs at the end with a default, or existing rows change meaning.
struct Case {
  const char* expr;
  int type;
  const char* value;
  // Empty means that the evaluation must be clean: no message and an error flag of 0.
  const char* message = "";
  // With 0 the expression is evaluated without an operand, and a $$ in it must then be reported as
  // illegal use.
  int kind = 0;  // of $$
  int32_t l = 0;
  double d = 0;
  const char* s = nullptr;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.expr; }

// The operator text goes between the quotes exactly as given, spaces included: "&" gives
// "Incompatible types in expression with operator '&'", and the conditional keeps the blanks of "
// ? : ".
std::string type_error(const char* op) {
  return std::string("Incompatible types in expression with operator '") + op + "'";
}

// Several rows pin down binding strength. With x = 5, "x + 1 in [5, 5]" is 5 because 1 in [5, 5]
// is evaluated first and gives 0; "-2 ^ 2" is 4 because the sign binds first, and "2 ^ 3 ^ 2" is
// 64 because ^ groups from the left. "abc" found at position 3 with length 3 gives 3 + 65536 x 3 =
// 196611. asc adds up the character codes, 65 + 66 = 131 for "AB", and chr(321) wraps to 321 - 256
// = 65. On a tie min and max return the first argument with its type.
const Case kCases[] = {
    // Integer arithmetic, wrapping at 32 bits.
    {"1 + 2", I, "3"},
    {"7 - 10", I, "-3"},
    {"6 * 7", I, "42"},
    {"1 + 2 * 3", I, "7"},
    {"(1 + 2) * 3", I, "9"},
    {"10 - 4 - 3", I, "3"},
    {"2 * 3 \\ 4", I, "2"},
    {"2147483647 + 1", I, "-2147483648"},
    {"-2147483647 - 2", I, "2147483647"},
    {"65536 * 65536", I, "0"},
    // Remainder: the sign of the dividend; fmod with a real.
    {"7 \\ 2", I, "1"},
    {"-7 \\ 2", I, "-1"},
    {"7 \\ -2", I, "1"},
    {"7.5 \\ 2", R, "1.5"},
    {"-7.5 \\ 2", R, "-1.5"},
    {"7 \\ 0", I, "0"},
    {"(-2147483647 - 1) \\ -1", I, "0"},
    // Division always gives a real; a zero divisor gives 0.0 silently.
    {"7 / 2", R, "3.5"},
    {"6 / 3", R, "2"},
    {"1 / 0", R, "0"},
    {"1.5 / 0.0", R, "0"},
    // Mixed and real arithmetic.
    {"1 + 2.5", R, "3.5"},
    {"2.5 * 2", R, "5"},
    {"0.5 - 1", R, "-0.5"},
    {"2 ^ 10", R, "1024"},
    {"-2 ^ 2", R, "4"},
    {"2 ^ 3 ^ 2", R, "64"},
    {"pow(2, 0.5)", R, "1.414214"},
    {"pow(2, 3) + 1", R, "9"},
    // Unary operators.
    {"+5", I, "5"},
    {"-(3)", I, "-3"},
    {"- 2.5", R, "-2.5"},
    {"--4", I, "4"},
    {"-(-2147483647 - 1)", I, "-2147483648"},
    // Constants.
    {"2147483647", I, "2147483647"},
    {"2147483648", R, "2147483648"},
    {"3000000000", R, "3000000000"},
    {"1.5e3", R, "1500"},
    {"2.5E-1", R, "0.25"},
    {".5", R, "0.5"},
    {"pi", R, "3.141593"},
    {"true", I, "1"},
    {"FALSE", I, "0"},
    {"\"abc\"", S, "abc"},
    {"\"a\"\"b\"", S, "a\"b"},
    {"\"\"", S, ""},
    {"\"abc", S, "abc"},
    // Concatenation.
    {"\"a\" & \"b\"", S, "ab"},
    {"\"a\" & \"b\" & \"c\"", S, "abc"},
    // Logic and comparisons.
    {"not 0", I, "1"},
    {"not 5", I, "0"},
    {"1 and 0", I, "0"},
    {"2 and 3", I, "1"},
    {"0 or 0", I, "0"},
    {"0 or 7", I, "1"},
    {"TRUE and not FALSE", I, "1"},
    {"not 1 = 2", I, "1"},
    {"1 or 0 and 0", I, "1"},
    {"1 = 1", I, "1"},
    {"1 = 2", I, "0"},
    {"1 = 1.0000001", I, "1"},
    {"1 = 1.00001", I, "0"},
    {"1 <> 1.0000001", I, "0"},
    {"2 <> 3", I, "1"},
    {"2 >< 3", I, "1"},
    {"1 < 1.0000001", I, "0"},
    {"1 < 1.00001", I, "1"},
    {"1 <= 1.0000001", I, "1"},
    {"1.0000001 >= 1", I, "1"},
    {"2 =< 1", I, "0"},
    {"3 > 2", I, "1"},
    {"3 >= 3", I, "1"},
    {"3 => 4", I, "0"},
    {"\"abc\" = \"abc\"", I, "1"},
    {"\"abc\" <> \"abd\"", I, "1"},
    {"\"abc\" < \"abd\"", I, "1"},
    {"\"\xe9\" > \"z\"", I, "1"},
    {"\"ab\" >= \"abc\"", I, "0"},
    {"1 ? 2 : 3", I, "2"},
    {"0 ? 2 : 3", I, "3"},
    {"0 ? 2 : 0 ? 3 : 4", I, "4"},
    {"1 ? \"yes\" : 2.5", S, "yes"},
    {"1 + 1 = 2 ? 10 : 20", I, "10"},
    // Functions.
    {"ABS(-3)", I, "3"},
    {"abs(-2.5)", R, "2.5"},
    {"int(2.9999999)", I, "3"},
    {"int(-2.9999999)", I, "-3"},
    {"int(2.5)", I, "2"},
    {"int(-2.5)", I, "-2"},
    {"int(\"42abc\")", I, "42"},
    {"int(\" -17\")", I, "-17"},
    {"int(7)", I, "7"},
    {"int(3000000000)", I, "2147483647"},
    {"val(\"1,5\")", R, "1.5"},
    {"val(\" -2.5e3 \")", R, "-2500"},
    {"val(\"12ab\")", R, "0"},
    {"val(3)", R, "3"},
    {"str(42)", S, "42"},
    {"str(2.5)", S, "2.5"},
    {"str(1 / 3)", S, "0.333333"},
    {"str(\"s\")", S, "s"},
    {"len(\"abc\")", I, "3"},
    {"len(\"\")", I, "0"},
    {"strip(\"ab  \") & \"|\"", S, "ab|"},
    {"strip(\"  \") & \"|\"", S, "|"},
    {"strip(\"a\x9b\x01\x02\x20  \") & \"|\"", S, "a\x9b\x01\x02\x20|"},
    {"asc(\"AB\")", I, "131"},
    {"asc(\"A\")", I, "65"},
    {"asc(\"\xff\")", I, "255"},
    {"chr(65)", S, "A"},
    {"chr(321)", S, "A"},
    {"chr(66.7)", S, "B"},
    {"edit(1234.5, \"ZZZZ9V99\")", S, " 123450"},
    {"edit(-5, \"ZZ9\")", S, " -5"},
    {"edit(\"-12.3\", \"(ZZZ9V99)\")", S, "  (1230)"},
    {"edit(7, \"999\")", S, "007"},
    {"edit(123456, \"ZZZ9\")", S, "!!!!", "Overflow: format='ZZZ9' value='123456'"},
    {"min(1, 2)", I, "1"},
    {"min(1, 1.0)", I, "1"},
    {"max(2.0, 2)", R, "2"},
    {"max(1, 2.5)", R, "2.5"},
    {"min(\"b\", \"a\")", S, "a"},
    {"max(\"b\", \"a\")", S, "b"},
    {"round(2.675, 2, 1)", R, "2.68"},
    {"round(2.675, 2, 0)", R, "2.67"},
    {"round(2.671, 2, 2)", R, "2.68"},
    {"pos(\"abcabc\", \"c\")", I, "3"},
    {"rpos(\"abcabc\", \"c\")", I, "6"},
    {"pos(\"abc\", \"x\")", I, "0"},
    {"pos(\"abc\", \"\")", I, "0"},
    {"sqrt(16)", R, "4"},
    {"log10(1000)", R, "3"},
    {"exp(1)", R, "2.718282"},
    {"atan(1) * 4", R, "3.141593"},
    {"asin(1)", R, "1.570796"},
    {"cos(0) + cosh(0)", R, "2"},
    {"date(2000, 1, 1)", I, "730120"},
    {"date(1970, 1, 1)", I, "719163"},
    {"date(2001, 2, 29)", I, "-1"},
    {"date(2000.9, 2, 29)", I, "730179"},
    {"utc(1970, 1, 2, 0, 0, 0) - utc(1970, 1, 1, 0, 0, 0)", I, "86400"},
    // Membership: patterns give position + 65536 x length, ranges 1 or 0.
    {"\"xxabcx\" in \"abc\"", I, "196611"},
    {"\"ABCZ\" in \"^A.*Z$\"", I, "262145"},
    {"\"ABCZx\" in \"^A.*Z$\"", I, "0"},
    {"\"abc\" in \"x\" \"b\"", I, "65538"},
    {"\"abc\" in \"a\" \"c\"", I, "65537"},
    {"5 in [1, 10]", I, "1"},
    {"11 in [1, 10]", I, "0"},
    {"5 in [1, 2][4, 6]", I, "1"},
    {"2.5 in [2, 3]", I, "1"},
    {"1 in [1.5, 2]", I, "0"},
    {"-x in [4, 6]", I, "-1"},
    {"not x in [1, 10]", I, "0"},
    {"x + 1 in [5, 5]", I, "5"},
    // Variables and assignments.
    {"x", I, "5"},
    {"r * 2", R, "5"},
    {"s & \"|\"", S, "hello  |"},
    {"strip(s) & \"|\"", S, "hello|"},
    {"Abc", I, "77"},
    {"TAB.Field + 1", I, "4"},
    {"y := 41, y + 1", I, "42"},
    {"z := \"a\" & \"b\"", S, "ab"},
    {"1, 2, 3", I, "3"},
    {"fmin(x)", I, "-5"},
    {"fmax(x)", I, "5"},
    // $$ in each of its kinds.
    {"$$ + 1", I, "6", "", I, 5},
    {"$$ * 2", R, "5", "", R, 0, 2.5},
    {"$$ & \"!\"", S, "hi!", "", S, 0, 0, "hi"},
    {"$$ in \"^h\"", I, "65537", "", S, 0, 0, "hi"},
    {"$$ in [1, 10][20, 30]", I, "1", "", I, 25},
    {"$$", I, "0", "Illegal use of '$$' in expression: value 0 assumed"},
    // Type errors give 0 for the operation and evaluation goes on.
    {"1 & 2", I, "0", "&"},
    {"\"a\" + 1", I, "0", "+"},
    {"\"a\" - \"b\"", I, "0", "-"},
    {"\"a\" * 2", I, "0", "*"},
    {"\"a\" \\ 2", I, "0", "\\"},
    {"\"a\" / 2", I, "0", "/"},
    {"\"a\" ^ 2", I, "0", "^"},
    {"pow(\"a\", 2)", I, "0", "pow"},
    {"-\"a\"", I, "0", "-"},
    {"+\"a\"", I, "0", "+"},
    {"not 1.5", I, "0", "not"},
    {"1.0 and 1", I, "0", "and"},
    {"\"a\" or 1", I, "0", "or"},
    {"1 = \"1\"", I, "0", "=="},
    {"1 <> \"1\"", I, "0", "!="},
    {"1 < \"a\"", I, "0", "<"},
    {"1 <= \"a\"", I, "0", "<="},
    {"1 > \"a\"", I, "0", ">"},
    {"1 >= \"a\"", I, "0", ">="},
    {"1.5 ? 2 : 3", I, "0", " ? : "},
    {"abs(\"a\")", I, "0", "abs()"},
    {"len(5)", I, "0", "len()"},
    {"strip(5)", I, "0", "strip()"},
    {"asc(1)", I, "0", "asc()"},
    {"chr(\"a\")", I, "0", "chr()"},
    {"edit(1, 2)", I, "0", "edit()"},
    {"min(1, \"a\")", I, "0", "min()"},
    {"max(\"a\", 1)", I, "0", "max()"},
    {"round(2, 2, 1)", I, "0", "round()"},
    {"pos(1, \"a\")", I, "0", "pos()"},
    {"rpos(\"a\", 1)", I, "0", "rpos()"},
    {"sqrt(\"a\")", I, "0", "sqrt()"},
    {"date(\"a\", 1, 1)", I, "0", "date()"},
    {"(1 + \"a\") + 5", I, "5", "+"},
    {"5 in \"a\"", I, "0", "Only strings expexted as regular expression"},
    {"\"a\" in [1, 2]", I, "0", "Only numerics expected in ranges"},
    {"1 in [\"a\", 2]", I, "0", "Only numerics expected in ranges"},
    {"unknown + 1", I, "1", "Unknown symbol 'unknown' in expression: value 0 assumed"},
    // Syntax errors end the evaluation with 0.
    {"1 +", I, "0", kSyntax},
    {"(1", I, "0", kSyntax},
    {"1 2", I, "0", kSyntax},
    {"1e3", I, "0", kSyntax},
    {"1.5e", I, "0", kSyntax},
    {"1 = 1 = 1", I, "0", kSyntax},
    {"#", I, "0", kSyntax},
    {"$", I, "0", kSyntax},
    {":= 1", I, "0", kSyntax},
    {"fmin(1)", I, "0", kSyntax},
    {"x(1, 2, 3, 4, 5)", I, "0", kSyntax},
    {"1 +\n2", I, "0", kSyntax},
    {"\"abc\" in \"a(b\"", I, "0", "Regular expression error nr 42\n"},
};

// A type error's expected message is written as the bare operator text;
// every other message begins with a capital.
std::string expected_message(const char* m) {
  // Only the first character decides. "pow" and " ? : " are expanded, while "Syntax error..." and
  // the empty text are returned as they are. An operator text that began with a capital would
  // therefore be compared unexpanded, so such a row needs its full message written out.
  if (*m == '\0' || (*m >= 'A' && *m <= 'Z')) return m;
  return type_error(m);
}

// gtest builds a new fixture for every row, so a fatal assertion in one row ends only that row.
class ExprTable : public ::testing::TestWithParam<Case> {
 protected:
  // Runs before every row. Rows read x, r, s and TAB.Field without assigning them, and others
  // assign y or z, so the symbols are installed again each time instead of once for the suite.
  void SetUp() override { yytest::install_table(); }
};

TEST_P(ExprTable, ValueTypeAndMessage) {
  const Case& c = GetParam();
  yytest::Outcome o;
  // Each branch passes the one operand field that belongs to the kind: for R that is c.d, so l and
  // s are ignored. The labels can be I, R and S because these are compile-time constants.
  switch (c.kind) {
    case I: o = yytest::eval(c.expr, I, c.l); break;
    case R: o = yytest::eval(c.expr, R, c.d); break;
    case S: o = yytest::eval(c.expr, S, c.s); break;
    default: o = yytest::eval(c.expr); break;
  }
  // Type and text are checked without stopping, so one run of a wrong row shows both differences
  // as well as its messages.
  EXPECT_EQ(o.type, c.type) << c.expr;
  EXPECT_EQ(o.text, c.value) << c.expr;
  std::string want = expected_message(c.message);
  // The two outcomes are exclusive: no message goes with an error flag of 0, and any expected
  // message goes with -1. Checking the flag as well catches an error that is flagged silently or
  // reported without the flag.
  if (want.empty()) {
    EXPECT_TRUE(o.messages.empty()) << c.expr << ": " << (o.messages.empty() ? "" : o.messages[0]);
    EXPECT_EQ(o.err, 0) << c.expr;
  } else {
    // This has to stop the test on an empty list, because the next check reads element 0.
    ASSERT_FALSE(o.messages.empty()) << c.expr;
    // Only the first message is compared, so an expression may report more after it without
    // failing the row.
    EXPECT_EQ(o.messages[0], want) << c.expr;
    EXPECT_EQ(o.err, -1) << c.expr;
  }
}

// ValuesIn copies the rows, and the tests are numbered by their position in the table. Inserting a
// row in the middle renumbers all later ones, which matters to anyone who selects a row with a
// test filter; the expression in the failure text is the stable way to find it.
INSTANTIATE_TEST_SUITE_P(Language, ExprTable, ::testing::ValuesIn(kCases));

// Every mathematical function refuses a string with its own operator text.
TEST(ExprFunctions, MathFunctionsRefuseStrings) {
  // The names are listed apart from kCases because the text and the expected message can both be
  // built from the name: sin gives the expression sin("1") and the operator text sin().
  for (const char* f :
       {"sin", "cos", "tan", "sinh", "cosh", "tanh", "asin", "acos", "atan", "exp", "log", "log10", "sqrt"}) {
    // The argument looks like a number on purpose: a string must be refused by its type, even
    // where its contents could be converted.
    std::string text = std::string(f) + "(\"1\")";
    yytest::Outcome o = yytest::eval(text.c_str());
    EXPECT_EQ(o.text, "0") << f;
    // Stricter than the table, which ignores later messages: here exactly one is allowed. The
    // assertion also protects the index below, and its failure ends the loop, leaving the
    // remaining functions untried.
    ASSERT_EQ(o.messages.size(), 1u) << f;
    // The temporary string behind c_str() lives until the end of the full expression, and
    // type_error copies its text into the result, so nothing dangles.
    EXPECT_EQ(o.messages[0], type_error((std::string(f) + "()").c_str())) << f;
  }
}

}  // namespace
