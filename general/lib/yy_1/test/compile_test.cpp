// The compiled form: the constant handles, the token records the scanner
// makes of numbers, names, keywords, operators and strings, patterns after
// `in`, the compiler's trace and its refusal of programs that overflow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/yy_1/test/yy_test_support.h"

namespace {

// The codes of a compiled program, end record excluded.
std::vector<int32_t> codes(YyHandle h) {
  // The handle is read as the address of the first record, so only a handle above YY_ALWAYS_TRUE
  // may be passed; a constant handle has no records to walk.
  std::vector<int32_t> out;
  for (const YyToken* t = reinterpret_cast<const YyToken*>(h); t->code != YY_TOK_END; t++) out.push_back(t->code);
  return out;
}

// Gives indexed access to the records, so tokens(h)[2] is the third token of the source text.
const YyToken* tokens(YyHandle h) { return reinterpret_cast<const YyToken*>(h); }

TEST(Compile, ConstantHandles) {
  EXPECT_EQ(yy_expr_compile("1", nullptr), YY_ALWAYS_TRUE);
  EXPECT_EQ(yy_expr_compile(" 1 ", nullptr), YY_ALWAYS_TRUE);
  EXPECT_EQ(yy_expr_compile("0", nullptr), YY_ALWAYS_FALSE);
  EXPECT_EQ(yy_expr_compile("", nullptr), YY_ALWAYS_FALSE);
  EXPECT_EQ(yy_expr_compile(" \t", nullptr), YY_ALWAYS_FALSE);
  EXPECT_EQ(yy_expr_compile(nullptr, nullptr), YY_ALWAYS_FALSE);

  // A lone integer other than 0 and 1 already needs a real program of one record, which must be
  // freed.
  YyHandle two = yy_expr_compile("2", nullptr);
  ASSERT_GT(two, YY_ALWAYS_TRUE);
  EXPECT_EQ(codes(two), std::vector<int32_t>{YY_TOK_INTEGER});
  EXPECT_EQ(tokens(two)[0].value.integer, 2);
  EXPECT_EQ(yy_l_express(two, 0), 2);
  yy_free_express(two);

  // The constants evaluate without a program; 0 is never evaluated.
  char buf[8];
  EXPECT_EQ(yy_l_express(YY_ALWAYS_TRUE, 0), 1);
  EXPECT_EQ(yy_b_express(YY_ALWAYS_FALSE, 0), 0);
  EXPECT_EQ(yy_d_express(YY_ALWAYS_TRUE, 0), 1.0);
  // The return value is the type of the result, while the buffer receives its text, here the
  // integer 1 as "1".
  EXPECT_EQ(yy_s_express(YY_ALWAYS_TRUE, buf, sizeof buf, 0), YY_INTEGER);
  EXPECT_STREQ(buf, "1");
  EXPECT_EQ(yy_s_express(YY_ALWAYS_FALSE, buf, sizeof buf, 0), YY_INTEGER);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(yy_l_express(YY_NO_EXPRESSION, 0), 0);
  // Freeing a constant handle must simply return, so a caller can free any handle it was given
  // without testing it first.
  yy_free_express(YY_NO_EXPRESSION);
  yy_free_express(YY_ALWAYS_FALSE);
  yy_free_express(YY_ALWAYS_TRUE);
}

// A source text and the codes expected from it, without the end record.
struct Scan {
  const char* text;
  std::vector<int32_t> codes;
};

// An exponent counts only after a decimal point and with digits: "1e3" is the integer 1 and the
// name e3, and "1.5e+" falls apart into 1, '.', 5, e and +. An integer above 2147483647 becomes a
// real. "<>" and "><" share one code, as do "<=" and "=<", and ">=" and "=>". A character without
// a token of its own yields its character code. Each string after `in` becomes a pattern, but one
// that does not compile as a pattern stays a string.
const Scan kScans[] = {
    {"ABS(-3)", {YY_TOK_ABS, YY_TOK_LPAREN, YY_TOK_MINUS, YY_TOK_INTEGER, YY_TOK_RPAREN}},
    {"Abc", {YY_TOK_NAME}},
    {"1.5e3", {YY_TOK_REAL}},
    {"1e3", {YY_TOK_INTEGER, YY_TOK_NAME}},
    {"1.5e+", {YY_TOK_INTEGER, '.', YY_TOK_INTEGER, YY_TOK_NAME, YY_TOK_PLUS}},
    {"1.", {YY_TOK_INTEGER, '.'}},
    {"3999999999", {YY_TOK_REAL}},
    {"$$ := x", {YY_TOK_DOLLAR, YY_TOK_ASSIGN, YY_TOK_NAME}},
    {"a<>b><c<=d=<e>=f=>g<h>i=j",
     {YY_TOK_NAME, YY_TOK_NE, YY_TOK_NAME, YY_TOK_NE, YY_TOK_NAME, YY_TOK_LE, YY_TOK_NAME, YY_TOK_LE, YY_TOK_NAME,
      YY_TOK_GE, YY_TOK_NAME, YY_TOK_GE, YY_TOK_NAME, YY_TOK_LT, YY_TOK_NAME, YY_TOK_GT, YY_TOK_NAME, YY_TOK_EQ,
      YY_TOK_NAME}},
    {", ( ) [ ] ; ? : + - & * / \\ ^",
     {YY_TOK_COMMA, YY_TOK_LPAREN, YY_TOK_RPAREN, YY_TOK_LBRACKET, YY_TOK_RBRACKET, YY_TOK_SEMICOLON, YY_TOK_QUESTION,
      YY_TOK_COLON, YY_TOK_PLUS, YY_TOK_MINUS, YY_TOK_CONCAT, YY_TOK_MUL, YY_TOK_DIV, YY_TOK_REM, YY_TOK_POWER}},
    {"True FALSE Pi TIME Date UTC", {YY_TOK_TRUE, YY_TOK_FALSE, YY_TOK_PI, YY_TOK_TIME, YY_TOK_DATE, YY_TOK_UTC}},
    {"val abs acos and asc asin atan chr cos cosh edit exp in int len log log10 max min not or pos pow",
     {YY_TOK_VAL,   YY_TOK_ABS,  YY_TOK_ACOS, YY_TOK_AND, YY_TOK_ASC, YY_TOK_ASIN, YY_TOK_ATAN, YY_TOK_CHR,
      YY_TOK_COS,   YY_TOK_COSH, YY_TOK_EDIT, YY_TOK_EXP, YY_TOK_IN,  YY_TOK_INT,  YY_TOK_LEN,  YY_TOK_LOG,
      YY_TOK_LOG10, YY_TOK_MAX,  YY_TOK_MIN,  YY_TOK_NOT, YY_TOK_OR,  YY_TOK_POS,  YY_TOK_POW}},
    {"round rpos str strip tan tanh sin sinh sqrt fmin fmax",
     {YY_TOK_ROUND, YY_TOK_RPOS, YY_TOK_STR, YY_TOK_STRIP, YY_TOK_TAN, YY_TOK_TANH, YY_TOK_SIN, YY_TOK_SINH,
      YY_TOK_SQRT, YY_TOK_FMIN, YY_TOK_FMAX}},
    {"x in \"^A.*Z$\" \"b\"", {YY_TOK_NAME, YY_TOK_IN, YY_TOK_REGEX, YY_TOK_REGEX}},
    {"x in \"a(b\"", {YY_TOK_NAME, YY_TOK_IN, YY_TOK_STRING}},
    {"\"a\" \"b\"", {YY_TOK_STRING, YY_TOK_STRING}},
    {"# @ $", {'#', '@', '$'}},
};

TEST(Compile, TokenCodes) {
  // The row with the broken pattern "a(b" raises a message, which this object collects.
  yytest::Messages quiet;
  for (const Scan& s : kScans) {
    YyHandle h = yy_expr_compile(s.text, nullptr);
    // Stops before codes() would read through a constant handle.
    ASSERT_GT(h, YY_ALWAYS_TRUE) << s.text;
    EXPECT_EQ(codes(h), s.codes) << s.text;
    yy_free_express(h);
  }
}

TEST(Compile, TokenValues) {
  // The two integers lie on either side of the 32-bit limit, so the first stays an integer and the
  // second becomes a real. The doubled quote inside the string stands for one quote character. The
  // byte \x9b opens a character of four bytes, whose control bytes must not end the name.
  YyHandle h = yy_expr_compile("Abc.D$ 1.5e3 2147483647 2147483648 \"q\"\"q\" \xC9t\xE9 x\x9b\x01\x02\x03y", nullptr);
  const YyToken* t = tokens(h);
  ASSERT_EQ(codes(h), (std::vector<int32_t>{YY_TOK_NAME, YY_TOK_REAL, YY_TOK_INTEGER, YY_TOK_REAL, YY_TOK_STRING,
                                            YY_TOK_NAME, YY_TOK_NAME}));
  EXPECT_STREQ(t[0].value.text, "abc.d$");
  EXPECT_EQ(t[1].value.real, 1500.0);
  EXPECT_EQ(t[2].value.integer, 2147483647);
  EXPECT_EQ(t[3].value.real, 2147483648.0);
  EXPECT_STREQ(t[4].value.text, "q\"q");
  // Latin-1 letters are name characters and are lowered; a 4-byte character
  // is one name character.
  EXPECT_STREQ(t[5].value.text, "\xE9t\xE9");
  EXPECT_STREQ(t[6].value.text, "x\x9b\x01\x02\x03y");
  // The strings live in the program's own block, behind the records.
  const char* block = reinterpret_cast<const char*>(h);
  // Seven tokens and the end record make 8 records, so the text may start at block + 8 *
  // sizeof(YyToken) at the earliest; the - 1 turns "greater" into "at least".
  EXPECT_GT(t[0].value.text, block + 8 * sizeof(YyToken) - 1);
  yy_free_express(h);
}

// The multiplication sign 215 and the division sign 247 are not letters.
TEST(Compile, Latin1SignsAreNotNameCharacters) {
  // The literal is split because b is a hex digit and would otherwise be taken into the \xD7
  // escape.
  YyHandle h = yy_expr_compile(
      "a\xD7"
      "b",
      nullptr);
  // The code is the unsigned byte value 215; a sign-extended char would give -41.
  EXPECT_EQ(codes(h), (std::vector<int32_t>{YY_TOK_NAME, 0xD7, YY_TOK_NAME}));
  yy_free_express(h);
}

TEST(Compile, PatternErrorLeavesAString) {
  yytest::Messages capture;
  YyHandle h = yy_expr_compile("$$ in \"a(b\"", nullptr);
  // An assertion, since the next line indexes the first message.
  ASSERT_EQ(yytest::Messages::texts().size(), 1u);
  EXPECT_EQ(yytest::Messages::texts()[0], "Regular expression error nr 42\n");
  // Record 0 is $$, record 1 is `in` and record 2 the operand, which keeps its text despite the
  // error.
  EXPECT_EQ(tokens(h)[2].code, YY_TOK_STRING);
  EXPECT_STREQ(tokens(h)[2].value.text, "a(b");
  yy_free_express(h);
}

TEST(Compile, TraceWithDebugBit) {
  // The debug level outlives the test, so it is saved here and put back at the end.
  uint32_t saved = yy_get_debug_level();
  // Octal 010 is 8, the single bit that turns on the compiler's trace.
  yy_set_debug_level(010);
  testing::internal::CaptureStderr();
  YyHandle h = yy_expr_compile("2 + 1", nullptr);
  // Cleared before the evaluation, so the trace looked for below comes from the compile call.
  yy_set_debug_level(0);
  EXPECT_EQ(yy_l_express(h, 0), 3);
  std::string err = testing::internal::GetCapturedStderr();
  yy_free_express(h);
  yy_set_debug_level(saved);
  // The length 5 counts the blanks of "2 + 1", while the 3 tokens leave out the end record.
  EXPECT_NE(err.find("YY: before compile: expr_len = 5 expr = '2 + 1'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("YY: after  compile: nr of tokens 3\n"), std::string::npos) << err;
}

TEST(Compile, NoTraceWithoutDebugBit) {
  uint32_t saved = yy_get_debug_level();
  // Octal 07 sets the three bits below the trace bit and leaves that one clear.
  yy_set_debug_level(07);
  testing::internal::CaptureStderr();
  YyHandle h = yy_expr_compile("2 + 1", nullptr);
  EXPECT_EQ(yy_l_express(h, 0), 3);
  yy_free_express(h);
  yy_set_debug_level(saved);
  // The capture spans compiling, evaluating and freeing, so none of them may print at this level.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The block comes from the caller's allocation function and goes back
// through the free function set for it.
int allocs = 0;
int frees = 0;
// Plain functions carry no state of their own, hence the counters at namespace scope. Memory from
// malloc here has to go back through std::free, as counting_free does.
void* counting_alloc(size_t n) {
  allocs++;
  return std::malloc(n);
}
void counting_free(void* p) {
  frees++;
  std::free(p);
}

TEST(Compile, CallerAllocationAndFree) {
  YyFreeFunc previous = yy_set_free_func(counting_free);
  // Reset so that the counts hold when the test is repeated in one process.
  allocs = frees = 0;
  YyHandle h = yy_expr_compile("1 + 1", counting_alloc);
  // A single call covers the whole program, which is why a single free is enough.
  EXPECT_EQ(allocs, 1);
  EXPECT_EQ(yy_l_express(h, 0), 2);
  yy_free_express(h);
  EXPECT_EQ(frees, 1);
  // The constant handles allocate nothing.
  EXPECT_EQ(yy_expr_compile("1", counting_alloc), YY_ALWAYS_TRUE);
  EXPECT_EQ(allocs, 1);
  // Restored only after h is freed, so that its block went through counting_free and later
  // programs do not.
  yy_set_free_func(previous);
}

// Evaluation never changes a program: strip() works on a copy.
TEST(Compile, EvaluationLeavesTheProgram) {
  YyHandle h = yy_expr_compile("strip(\"ab   \")", nullptr);
  // The program has five records: strip, (, the string, ) and the end. The snapshot covers the
  // first three, including the string's pointer, and 16 bytes more; the text itself is checked
  // separately below.
  std::vector<char> before(reinterpret_cast<const char*>(h),
                           reinterpret_cast<const char*>(h) + 3 * sizeof(YyToken) + 16);
  char buf[16];
  // The second pass shows that the program can be run again. It would also give "ab" from an
  // already shortened constant, so the checks after the loop are what detect a change.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(yy_s_express(h, buf, sizeof buf, 0), YY_STRING);
    EXPECT_STREQ(buf, "ab");
  }
  EXPECT_STREQ(tokens(h)[2].value.text, "ab   ");
  EXPECT_EQ(0, std::memcmp(before.data(), reinterpret_cast<const char*>(h), before.size()));
  yy_free_express(h);
}

}  // namespace
