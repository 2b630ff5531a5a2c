// Limits: deeply nested and very long expressions are refused with the
// language's own errors (never a machine-stack overflow), long strings stay
// within their buffers, and a short fuzz of random and corrupted expressions
// runs clean under the sanitizers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "general/lib/yy_1/test/yy_test_support.h"

namespace limits_test {

namespace {

// Builds expressions far larger than ordinary ones and checks that the evaluator either handles
// them or refuses them with a defined message. The first tests approach each limit from both
// sides, with a size that must work and a larger one that must fail. The fuzz test then draws
// texts from Fuzzer, compiles each one, evaluates it through several entry points and frees it.
// There the values do not matter, only that the returned type is in range and the output text is
// terminated.
const char* const kSyntax = "Syntax error in expression: value 0 assumed";

// Reserves the full size first, so building texts of a hundred thousand characters does not
// reallocate again and again. n must not be negative, since the cast would turn it into a huge
// size.
std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(Limits, NestingWithinTheParseStack) {
  std::string text = repeat("(", 3000) + "1" + repeat(")", 3000);
  yytest::Outcome o = yytest::eval(text.c_str());
  EXPECT_EQ(o.text, "1");
  EXPECT_TRUE(o.messages.empty());
  // The count is odd on purpose: 2001 sign changes leave -1, so a single lost or doubled minus
  // would show.
  o = yytest::eval((repeat("-", 2001) + "1").c_str());
  EXPECT_EQ(o.text, "-1");
}

TEST(Limits, DeepNestingIsASyntaxError) {
  // Each text nests through a different construct, so no level can be completed before the
  // innermost 1 or 2 has been read. The 3000 levels accepted above and the 20000 here bracket the
  // limit without fixing its exact value.
  const std::string deep[] = {
      repeat("(", 20000) + "1" + repeat(")", 20000),
      repeat("-", 20000) + "1",
      repeat("not ", 20000) + "1",
      repeat("1 ? 1 : ", 20000) + "1",
      repeat("abs(", 20000) + "1" + repeat(")", 20000),
      "$$ in " + repeat("[1, ", 20000) + "2" + repeat("]", 20000),
  };
  for (const std::string& text : deep) {
    yytest::Outcome o = yytest::eval(text.c_str());
    // Only the first 20 characters go into the failure text, since the expressions run to tens of
    // thousands.
    EXPECT_EQ(o.type, YY_INTEGER) << text.substr(0, 20);
    EXPECT_EQ(o.text, "0") << text.substr(0, 20);
    ASSERT_FALSE(o.messages.empty()) << text.substr(0, 20);
    // The last message is compared, not the first, so a text may report something else before the
    // syntax error ends it.
    EXPECT_EQ(o.messages.back(), kSyntax) << text.substr(0, 20);
    EXPECT_EQ(o.err, -1);
  }
}

TEST(Limits, LongExpressions) {
  // 30,000 terms: 59,999 tokens, within the token buffer.
  std::string sum = "1" + repeat(" + 1", 29999);
  // Length alone must not count as nesting: + groups from the left, so each sum can be completed
  // before the next term, and 30000 terms pass where 20000 open parentheses do not.
  yytest::Outcome o = yytest::eval(sum.c_str());
  EXPECT_EQ(o.text, "30000");
  EXPECT_TRUE(o.messages.empty());

  // Beyond the token buffer the program is refused: the overflow message at
  // compile time, and a syntax error rather than a partial value.
  std::string longer = "1" + repeat(" + 1", 40000);
  o = yytest::eval(longer.c_str());
  EXPECT_EQ(o.text, "0");
  // The exact count matters, as both messages are then read by index and their order is part of
  // the check. This text has 40001 ones and 40000 plus signs, 80001 tokens in all.
  ASSERT_EQ(o.messages.size(), 2u);
  EXPECT_EQ(o.messages[0], "Overflow of expression compilation token buffer");
  EXPECT_EQ(o.messages[1], kSyntax);
}

TEST(Limits, LongStrings) {
  std::string big(200000, 'a');
  yytest::Outcome o = yytest::eval(("len(\"" + big + "\")").c_str());
  // The literal alone must fit, so the refusal that follows comes from the joined result of 200001
  // characters and not from reading the text.
  EXPECT_EQ(o.text, "200000");
  EXPECT_TRUE(o.messages.empty());

  // A result larger than the string area of an evaluation is refused.
  o = yytest::eval(("len(\"" + big + "\" & \"b\")").c_str());
  ASSERT_FALSE(o.messages.empty());
  EXPECT_EQ(o.messages[0], "Overflow of expression string buffer");
  EXPECT_EQ(o.err, -1);

  // Strings beyond the compiler's string buffer are refused too.
  std::string huge(3 * 1024 * 1024, 'b');
  o = yytest::eval(("\"" + huge + "\"").c_str());
  EXPECT_EQ(o.text, "0");
  ASSERT_FALSE(o.messages.empty());
  EXPECT_EQ(o.messages[0], "Overflow of expression compilation save buffer");
}

// ---- Fuzz ----------------------------------------------------------------------

const char* const kPieces[] = {
    "1",
    "0",
    "7",
    "2147483647",
    "2147483648",
    "1.5",
    ".5",
    "1.5e3",
    "1e",
    "3.",
    "x",
    "s",
    "r",
    "abc",
    "arr(1; 2)",
    "arr(1,2,3,4,5)",
    "y",
    "$$",
    "$",
    "\"a\"",
    "\"\"",
    "\"a\"\"b\"",
    "\"^a.*b$\"",
    "\"(a\"",
    "\"[a-\"",
    "\"{1\\}\"",
    "\"a{2,3\\}\"",
    "\"\\1\"",
    "\"\x9b\x01\x02\x03\"",
    "\xe9t\xe9",
    "true",
    "false",
    "pi",
    "time",
    "date",
    "utc",
    "sin",
    "cos",
    "tan",
    "sinh",
    "cosh",
    "tanh",
    "asin",
    "acos",
    "atan",
    "exp",
    "log",
    "log10",
    "sqrt",
    "abs",
    "int",
    "val",
    "str",
    "len",
    "strip",
    "asc",
    "chr",
    "edit",
    "min",
    "max",
    "pos",
    "rpos",
    "round",
    "pow",
    "fmin",
    "fmax",
    "in",
    "and",
    "or",
    "not",
    "+",
    "-",
    "*",
    "/",
    "\\",
    "^",
    "&",
    "=",
    "<>",
    "><",
    "<",
    ">",
    "<=",
    ">=",
    "=<",
    "=>",
    "?",
    ":",
    ":=",
    ",",
    ";",
    "(",
    ")",
    "[",
    "]",
    " ",
    "#",
    "\t",
};

// Produces the test texts in two styles: soup strings random pieces together and mostly exercises
// the error paths, while value builds well-formed expressions that get as far as evaluation.
// program chooses between them and may then damage the result. All draws come from one generator,
// so adding or removing a draw changes every text after it.
class Fuzzer {
 public:
  explicit Fuzzer(uint32_t seed) : rng_(seed) {}

  std::string soup() {
    std::string s;
    int n = pick(1, 25);
    for (int i = 0; i < n; i++) {
      s += kPieces[pick(0, static_cast<int>(std::size(kPieces)) - 1)];
      // A blank follows in about one case of three, so neighbours often fuse into new tokens:
      // "sin" and "x" become "sinx", and "<" and "=" become "<=".
      if (pick(0, 2) == 0) s += ' ';
    }
    return s;
  }

  std::string value(int depth) {
    // Every recursive call passes depth - 1, so the recursion ends at 0 at the latest; the
    // one-in-four chance of a leaf keeps the trees uneven. Leaves mix numbers, strings and $$, so
    // many well-formed texts still contain type errors.
    if (depth <= 0 || pick(0, 3) == 0) {
      static const char* const leaves[] = {"1", "2.5", "x", "r", "s", "$$", "\"ab \"", "pi", "-3", "1.0e300"};
      return leaves[pick(0, static_cast<int>(std::size(leaves)) - 1)];
    }
    static const char* const ops[] = {"+", "-", "*", "/", "\\", "^", "&", "and", "or", "=", "<>", "<", ">="};
    static const char* const f1[] = {"sin", "sqrt", "abs", "int", "val", "str", "len", "strip", "asc", "chr", "log"};
    static const char* const f2[] = {"edit", "min", "max", "pos", "rpos", "pow"};
    switch (pick(0, 7)) {
      case 0: return "(" + value(depth - 1) + ")";
      case 1: return "-" + value(depth - 1);
      case 2: return "not " + value(depth - 1);
      case 3: return std::string(f1[pick(0, static_cast<int>(std::size(f1)) - 1)]) + "(" + value(depth - 1) + ")";
      case 4:
        return std::string(f2[pick(0, static_cast<int>(std::size(f2)) - 1)]) + "(" + value(depth - 1) + ", " +
               value(depth - 1) + ")";
      case 5: return value(depth - 1) + " ? " + value(depth - 1) + " : " + value(depth - 1);
      case 6: return value(depth - 1) + " in [" + value(depth - 1) + ", " + value(depth - 1) + "]";
      default:
        return value(depth - 1) + " " + ops[pick(0, static_cast<int>(std::size(ops)) - 1)] + " " + value(depth - 1);
    }
  }

  std::string program() {
    std::string p = pick(0, 1) == 0 ? soup() : value(pick(1, 6));
    if (pick(0, 4) == 0) p = "y := " + p + ", " + value(2);
    // Replaces whatever was built so far, including an assignment from the line above. Pieces of
    // the soup may contain quotes, so the pattern can end early and leave the rest to be read as
    // expression text.
    if (pick(0, 5) == 0) p = "s in \"" + soup() + "\"";
    return mutate(p);
  }

  std::string mutate(std::string s) {
    static const char interesting[] = {'"', '\\', '(', ')',    '[',    ']',    '{',    '}', '\n', '$', '*',
                                       '.', ',',  ';', '\x9b', '\xff', '\xd7', '\x01', '0', '9',  'e', ' '};
    int n = pick(0, 3);
    // The emptiness check is needed because an edit can remove the last character, and the next
    // position would then be drawn from the invalid range 0 to -1.
    for (int i = 0; i < n && !s.empty(); i++) {
      size_t at = static_cast<size_t>(pick(0, static_cast<int>(s.size()) - 1));
      switch (pick(0, 4)) {
        case 0: s[at] = interesting[pick(0, static_cast<int>(sizeof interesting) - 1)]; break;
        // Starts at 1 because a zero byte would cut the text short when it is passed on as a C
        // string.
        case 1: s[at] = static_cast<char>(pick(1, 255)); break;
        case 2: s.erase(at, static_cast<size_t>(pick(1, 5))); break;
        // Doubles a stretch in place: "abcd" with position 1 and length 2 becomes "abcbcd". substr
        // makes a copy first, so inserting into the same string is fine.
        case 3: s.insert(at, s.substr(at, static_cast<size_t>(pick(1, 8)))); break;
        default: s.resize(at); break;
      }
    }
    return s;
  }

  // Both bounds are included, and lo must not exceed hi. Callers that index an array therefore
  // pass its size minus 1.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  std::mt19937 rng_;
};

void discard(const char*) {}

TEST(Limits, FuzzCompileAndEvaluate) {
  yytest::install_table();
  // Added after install_table, so that installing the symbols cannot remove it. The pieces with
  // subscripts, such as arr(1; 2), refer to this name.
  yytest::vars()["arr"] = yytest::Var{YY_INTEGER, 1, 0, ""};
  YyMessageFunc previous = yy_set_message_func(discard);
  Fuzzer fuzz(4242);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  int runs = 0;
  // Both conditions have to be met before the loop ends: at least 200 programs on a slow machine,
  // and at least a second of work on a fast one. The number of runs therefore varies even though
  // the seed is fixed.
  while (runs < 200 || std::chrono::steady_clock::now() < deadline) {
    std::string text = fuzz.program();
    YyHandle h = yy_expr_compile(text.c_str(), nullptr);
    char buf[64];
    // Filled with a nonzero byte so that a terminator found afterwards must have been written by
    // the evaluation.
    std::memset(buf, 'z', sizeof buf);
    int type;
    switch (fuzz.pick(0, 3)) {
      case 0: type = yy_s_express(h, buf, sizeof buf, YY_INTEGER, static_cast<int32_t>(fuzz.pick(-5, 5))); break;
      case 1: type = yy_s_express(h, buf, sizeof buf, YY_REAL, 0.5); break;
      case 2: type = yy_s_express(h, buf, sizeof buf, YY_STRING, "ab \x9b\x01\x02\x03"); break;
      default: type = yy_s_express(h, buf, sizeof buf, 0); break;
    }
    ASSERT_GE(type, 0) << text;
    ASSERT_LE(type, 3) << text;
    // The search is bounded by the buffer size; strlen would run past the end in exactly the case
    // this check is meant to catch.
    ASSERT_NE(std::memchr(buf, '\0', sizeof buf), nullptr) << text;
    (void)yy_l_express(h, YY_INTEGER, 3);
    (void)yy_d_express(h, YY_STRING, "1,5");
    (void)yy_get_l_extreme(h, fuzz.pick(0, 1), -50, 50, fuzz.pick(0, 10));
    // The same handle serves all the evaluations above, whatever $$ type each one passes, so it is
    // freed once and only after the last of them.
    yy_free_express(h);
    runs++;
  }
  yy_set_message_func(previous);
  RecordProperty("runs", runs);
}

}  // namespace

}  // namespace limits_test
