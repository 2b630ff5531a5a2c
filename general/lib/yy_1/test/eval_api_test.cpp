// The evaluation entry points around the language: result conversions of the
// four evaluation functions, $$ kinds, the binary length, the caller's buffer
// size, the variable callbacks, messages, extremes of range expressions, the
// clock functions and the entry point of character-set formulas.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "general/lib/al_1/num/al_date.h"
#include "general/lib/tz/kelo_tz.h"
#include "general/lib/yy_1/test/yy_test_support.h"

namespace {

class Eval : public ::testing::Test {
 protected:
  void SetUp() override {
    yytest::install_table();
    expr_err = 0;
  }
  void TearDown() override {
    for (YyHandle h : handles_) yy_free_express(h);
  }
  YyHandle compile(const char* text) {
    YyHandle h = yy_expr_compile(text, nullptr);
    handles_.push_back(h);
    return h;
  }
  std::vector<YyHandle> handles_;
  yytest::Messages quiet_;
};

TEST_F(Eval, ResultConversions) {
  // A real truncates toward zero, a string goes through atol.
  EXPECT_EQ(yy_l_express(compile("7 / 2"), 0), 3);
  EXPECT_EQ(yy_l_express(compile("-7 / 2"), 0), -3);
  EXPECT_EQ(yy_l_express(compile("\"12x\""), 0), 12);
  EXPECT_EQ(yy_l_express(compile("1e300 * 1e300"), 0), 0);  // 1 followed by a name: syntax error
  EXPECT_EQ(yy_l_express(compile("1.0e300 * 1.0e300"), 0), 2147483647);
  EXPECT_EQ(yy_b_express(compile("0.5"), 0), 0);
  EXPECT_EQ(yy_b_express(compile("-3"), 0), 1);
  EXPECT_EQ(yy_b_express(compile("\"x\""), 0), 0);
  EXPECT_DOUBLE_EQ(yy_d_express(compile("\"2,5\""), 0), 2.5);
  EXPECT_DOUBLE_EQ(yy_d_express(compile("7 \\ 2"), 0), 1.0);
}

// In yy_d_express the sum, difference and product of integers are reals, so
// they do not wrap; division and remainder are unchanged.
TEST_F(Eval, RealArithmeticOfIntegersInDExpress) {
  YyHandle h = compile("2147483647 + 1");
  EXPECT_EQ(yy_l_express(h, 0), -2147483647 - 1);
  EXPECT_DOUBLE_EQ(yy_d_express(h, 0), 2147483648.0);
  EXPECT_DOUBLE_EQ(yy_d_express(compile("65536 * 65536"), 0), 4294967296.0);
  EXPECT_DOUBLE_EQ(yy_d_express(compile("-2147483647 - 10"), 0), -2147483657.0);
  char buf[32];
  EXPECT_EQ(yy_s_express(compile("65536 * 65536"), buf, sizeof buf, 0), YY_INTEGER);
  EXPECT_STREQ(buf, "0");
}

TEST_F(Eval, DollarKinds) {
  YyHandle h = compile("$$ * 2");
  EXPECT_EQ(yy_l_express(h, YY_INTEGER, 21), 42);
  EXPECT_DOUBLE_EQ(yy_d_express(h, YY_REAL, 1.25), 2.5);
  EXPECT_EQ(yy_b_express(h, YY_INTEGER, 0), 0);
  char buf[32];
  EXPECT_EQ(yy_s_express(compile("$$ & \"-\" & $$"), buf, sizeof buf, YY_STRING, "ab"), YY_STRING);
  EXPECT_STREQ(buf, "ab-ab");
  yytest::Messages capture;
  EXPECT_EQ(yy_l_express(compile("$$ + 1"), 7), 1);
  ASSERT_EQ(yytest::Messages::texts().size(), 1u);
  EXPECT_EQ(yytest::Messages::texts()[0], "Illegal use of '$$' in expression: value 0 assumed");
  EXPECT_EQ(expr_err, -1);
}

TEST_F(Eval, BufferSizeBoundsTheText) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(yy_s_express(compile("\"abcdefghijkl\""), buf, 4, 0), YY_STRING);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'x');
  EXPECT_EQ(yy_s_express(compile("12345678"), buf, 5, 0), YY_INTEGER);
  EXPECT_STREQ(buf, "1234");
  EXPECT_EQ(yy_s_express(compile("1.5"), buf, sizeof buf, 0), YY_REAL);
  EXPECT_STREQ(buf, "1.5");
}

// With a binary length, exactly that many bytes of a string result are
// copied (bounded by the buffer); compiling and freeing reset it. A get
// callback in binary string mode declares the length of the raw bytes it
// hands over.
bool binary_mode = false;
char binary_bytes[] = "a\0b\0c";

TEST_F(Eval, BinaryLength) {
  yy_set_setid_getid(
      nullptr,
      [](YyValue* r, const YyValue*) {
        if (binary_mode) yy_set_binary_length(5);
        r->type = YY_STRING;
        r->string = binary_bytes;
      },
      nullptr, nullptr);
  YyHandle h = compile("bin");
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  binary_mode = true;
  EXPECT_EQ(yy_s_express(h, buf, sizeof buf, 0), YY_STRING);
  EXPECT_EQ(0, std::memcmp(buf, "a\0b\0c", 5));
  EXPECT_EQ(buf[5], 'x');
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(yy_s_express(h, buf, 3, 0), YY_STRING);
  EXPECT_EQ(0, std::memcmp(buf, "a\0b", 3));
  EXPECT_EQ(buf[3], 'x');
  binary_mode = false;
  yy_reset_binary_length();
  EXPECT_EQ(yy_s_express(h, buf, sizeof buf, 0), YY_STRING);
  EXPECT_STREQ(buf, "a");
  // A binary length set by someone else does not make a text longer.
  std::memset(buf, 'x', sizeof buf);
  yy_set_binary_length(5);
  EXPECT_EQ(yy_s_express(h, buf, sizeof buf, 0), YY_STRING);
  EXPECT_EQ(0, std::memcmp(buf, "a\0x", 3));

  yy_set_binary_length(4);
  compile("1");
  EXPECT_EQ(yy_s_express(h, buf, sizeof buf, 0), YY_STRING);
  EXPECT_STREQ(buf, "a");

  yytest::Messages capture;
  yy_set_binary_length(-1);
  EXPECT_EQ(yytest::Messages::texts(), std::vector<std::string>{"negative length in yy_set_binary_length()"});
  EXPECT_EQ(yy_s_express(h, buf, sizeof buf, 0), YY_STRING);
  EXPECT_STREQ(buf, "a");
  yytest::install_table();
}

// $$ and a variable's text are read up to their own terminator whatever
// the binary length says: the caller's buffer may hold no more (a 4-byte
// $$ with a binary length of 200 was read far past its end).
TEST_F(Eval, BinaryLengthNeverReadsPastTheCallersText) {
  std::unique_ptr<char[]> dollar(new char[4]{'a', 'b', 'c', '\0'});
  std::unique_ptr<char[]> text(new char[3]{'h', 'i', '\0'});
  static char* variable;
  variable = text.get();
  yy_set_setid_getid(
      nullptr,
      [](YyValue* r, const YyValue*) {
        r->type = YY_STRING;
        r->string = variable;
      },
      nullptr, nullptr);
  struct Case {
    const char* program;
    const char* expected;
    size_t bytes;
  };
  const Case cases[] = {{"$$", "abc", 4}, {"v", "hi", 3}, {"1 = 1 ? $$ : v", "abc", 4}};
  for (const Case& c : cases) {
    YyHandle h = compile(c.program);
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    yy_set_binary_length(200);
    EXPECT_EQ(yy_s_express(h, buf, sizeof buf, YY_STRING, dollar.get()), YY_STRING) << c.program;
    EXPECT_EQ(0, std::memcmp(buf, c.expected, c.bytes)) << c.program;
    EXPECT_EQ(buf[c.bytes], 'x') << c.program;
  }
  yy_reset_binary_length();
  yytest::install_table();
}

// A string constant of the program holds only its text and terminator: a
// binary length beyond them copies no bytes from behind the program's block.
TEST_F(Eval, BinaryLengthOfAProgramConstant) {
  for (const char* text : {"\"ab\"", "str(\"ab\")", "1 = 1 ? \"ab\" : \"cd\"", "min(\"ab\", \"cd\")"}) {
    YyHandle h = compile(text);
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    yy_set_binary_length(200);
    EXPECT_EQ(yy_s_express(h, buf, sizeof buf, 0), YY_STRING) << text;
    EXPECT_EQ(0, std::memcmp(buf, "ab", 3)) << text;
    EXPECT_EQ(buf[3], 'x') << text;
    yy_reset_binary_length();
  }
}

// Names reach the callbacks lowered, with their subscripts and length.
TEST_F(Eval, NameRecordsOfTheCallbacks) {
  struct Case {
    const char* text;
    int16_t count;
    int32_t subs[5];
  };
  const Case cases[] = {
      {"Arr", 0, {0}},
      {"arr(3)", 1, {3, -1}},
      {"arr(1, 2; 7)", 2, {1, 2, 7}},
      {"arr(2.9, \"4\", 1 + 1, 9; -1)", 4, {2, 4, 2, 9, -1}},
      {"arr(1; 2 * 3)", 1, {1, 6}},
  };
  yytest::vars()["arr"] = yytest::Var{YY_INTEGER, 11, 0, ""};
  for (const Case& c : cases) {
    yytest::last_name() = YyValue{};
    EXPECT_EQ(yy_l_express(compile(c.text), 0), 11) << c.text;
    const YyValue& n = yytest::last_name();
    EXPECT_STREQ(n.string, "arr") << c.text;
    ASSERT_EQ(n.nr_subscripts, c.count) << c.text;
    for (int i = 0; i < (c.count == 0 ? 0 : c.count + 1); i++)
      EXPECT_EQ(n.subscripts[i], c.subs[i]) << c.text << " slot " << i;
  }
  // Assignment targets take subscripts the same way.
  yytest::last_name() = YyValue{};
  EXPECT_EQ(yy_l_express(compile("arr(4; 2) := 9 + 1"), 0), 10);
  EXPECT_EQ(yytest::last_name().nr_subscripts, 1);
  EXPECT_EQ(yytest::last_name().subscripts[0], 4);
  EXPECT_EQ(yytest::last_name().subscripts[1], 2);
  EXPECT_EQ(yytest::vars()["arr"].l, 10);
}

TEST_F(Eval, AssignmentsRunLeftToRight) {
  char buf[64];
  EXPECT_EQ(yy_s_express(compile("a := 2, b := a * 3.5, c := str(b) & \"!\", c"), buf, sizeof buf, 0), YY_STRING);
  EXPECT_STREQ(buf, "7!");
  EXPECT_EQ(yytest::vars()["a"].type, YY_INTEGER);
  EXPECT_EQ(yytest::vars()["b"].type, YY_REAL);
  EXPECT_DOUBLE_EQ(yytest::vars()["b"].d, 7.0);
  EXPECT_EQ(yytest::vars()["c"].s, "7!");
}

TEST_F(Eval, CallbacksAreKeptAndRead) {
  YyAssignFunc assign = nullptr;
  YyGetFunc get = nullptr;
  yy_get_setid_getid(&assign, &get);
  EXPECT_EQ(assign, &yytest::assign_var);
  EXPECT_EQ(get, &yytest::get_var);
  // Null arguments keep what is installed.
  yy_set_setid_getid(nullptr, nullptr, nullptr, nullptr);
  yy_get_setid_getid(&assign, &get);
  EXPECT_EQ(get, &yytest::get_var);
  // A caller may swap the get callback for one evaluation and restore it.
  yy_set_setid_getid(
      nullptr, [](YyValue* r, const YyValue*) { r->type = YY_INTEGER, r->integer = 100; }, nullptr, nullptr);
  EXPECT_EQ(yy_l_express(compile("anything + 1"), 0), 101);
  yy_set_setid_getid(nullptr, get, nullptr, nullptr);
  EXPECT_EQ(yy_l_express(compile("x + 1"), 0), 6);
}

// A callback's texts live in the running evaluation's string area: many
// copies within one evaluation stay intact; outside an evaluation there is
// no area; a text larger than the area is refused with the overflow
// message.
TEST_F(Eval, CallbackTextsInTheStringArea) {
  EXPECT_EQ(yy_string_area_left(), 0u);
  EXPECT_EQ(yy_string_area_copy("x", 1), nullptr);
  EXPECT_EQ(expr_err, -1);
  expr_err = 0;
  yy_set_setid_getid(
      nullptr,
      [](YyValue* r, const YyValue* name) {
        const std::string text = std::string(name->string) + "-value";
        r->type = YY_STRING;
        r->string = yy_string_area_copy(text.data(), text.size());
      },
      nullptr, nullptr);
  char buf[256];
  EXPECT_EQ(yy_s_express(compile("a & \",\" & bb & \",\" & ccc"), buf, sizeof buf, 0), YY_STRING);
  EXPECT_STREQ(buf, "a-value,bb-value,ccc-value");
  EXPECT_EQ(expr_err, 0);
  yy_set_setid_getid(
      nullptr,
      [](YyValue* r, const YyValue*) {
        const std::string big(yy_string_area_left(), 'x');  // no room for the terminator
        r->type = YY_STRING;
        r->string = yy_string_area_copy(big.data(), big.size());
      },
      nullptr, nullptr);
  EXPECT_EQ(yy_l_express(compile("big"), 0), 0);
  EXPECT_EQ(expr_err, -1);
  bool overflow = false;
  for (const std::string& t : yytest::Messages::texts()) overflow |= t.find("Overflow of expression string buffer") != std::string::npos;
  EXPECT_TRUE(overflow);
  yytest::install_table();
}

// A callback may evaluate another expression: it gets its own string area.
TEST_F(Eval, NestedEvaluationFromACallback) {
  yy_set_setid_getid(
      nullptr,
      [](YyValue* r, const YyValue* name) {
        static char text[64];
        YyHandle inner = yy_expr_compile("\"<\" & \"inner\" & \">\"", nullptr);
        yy_s_express(inner, text, sizeof text, 0);
        yy_free_express(inner);
        r->type = YY_STRING;
        r->string = text;
      },
      nullptr, nullptr);
  char buf[64];
  EXPECT_EQ(yy_s_express(compile("\"a\" & v & \"b\""), buf, sizeof buf, 0), YY_STRING);
  EXPECT_STREQ(buf, "a<inner>b");
}

TEST_F(Eval, MessagesGoToTheErrorOutputByDefault) {
  YyMessageFunc previous = yy_set_message_func(nullptr);
  testing::internal::CaptureStderr();
  yy_message("value %d", 42);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "value 42\n");
  EXPECT_EQ(yy_set_message_func(previous), nullptr);
}

TEST_F(Eval, StringAreaOverflowIsReported) {
  // Doubling a 1,000-byte string 8 times needs 256,000 bytes of results.
  std::string text = "s := \"" + std::string(1000, 'a') + "\"";
  for (int i = 0; i < 8; i++) text += ", s := s & s";
  text += ", len(s)";
  yytest::Messages capture;
  int32_t n = yy_l_express(compile(text.c_str()), 0);
  EXPECT_LT(n, 256000);
  ASSERT_FALSE(yytest::Messages::texts().empty());
  EXPECT_EQ(yytest::Messages::texts()[0], "Overflow of expression string buffer");
  EXPECT_EQ(expr_err, -1);
}

// ---- Extremes -----------------------------------------------------------------

TEST_F(Eval, LongExtremes) {
  YyHandle h = compile("$$ in [1,10][5,20]");
  EXPECT_EQ(yy_get_l_extreme(h, 1, -100, 100, 0), 1);
  EXPECT_EQ(yy_get_l_extreme(h, 0, -100, 100, 0), 20);
  EXPECT_EQ(yy_get_l_extreme(h, 0, -100, 100, 1), 9);
  EXPECT_EQ(yy_get_l_extreme(h, 1, 3, 15, 0), 3);
  EXPECT_EQ(yy_get_l_extreme(h, 0, 3, 15, 0), 15);
  // Every range outside the bounds: the bounds stay.
  EXPECT_EQ(yy_get_l_extreme(h, 1, 30, 40, 0), 30);
  EXPECT_EQ(yy_get_l_extreme(h, 0, 30, 40, 0), 40);
  // Digits clip the bounds of the form: 3 digits are -999 to 999.
  YyHandle wide = compile("$$ in [0, 5000]");
  EXPECT_EQ(yy_get_l_extreme(wide, 1, -100000, 100000, 3), 0);
  EXPECT_EQ(yy_get_l_extreme(wide, 0, -100000, 100000, 3), 999);
  EXPECT_EQ(yy_get_l_extreme(wide, 0, -100000, 100000, 10), 5000);
  EXPECT_EQ(yy_get_l_extreme(h, 1, -100000, -50000, 3), -999);
  EXPECT_EQ(yy_get_l_extreme(h, 0, -100000, -50000, 3), -50000);
  // Other forms leave the bounds, digits included.
  for (const char* other : {"$$ in [1,10] and 1", "$$ in [1.5,10]", "$$ > 1", "$$ in [-1,10]", "x in [1,10]",
                            "$$ in \"a\"", "$$ in [1,10][2,3", "$$ in"}) {
    EXPECT_EQ(yy_get_l_extreme(compile(other), 1, -100, 100, 1), -100) << other;
    EXPECT_EQ(yy_get_l_extreme(compile(other), 0, -100, 100, 1), 100) << other;
  }
  for (YyHandle constant : {YY_NO_EXPRESSION, YY_ALWAYS_FALSE, YY_ALWAYS_TRUE})
    EXPECT_EQ(yy_get_l_extreme(constant, 0, -100, 100, 1), 100);
}

TEST_F(Eval, DoubleExtremes) {
  YyHandle h = compile("$$ in [0.5, 150.25][0.25, 1.0]");
  EXPECT_DOUBLE_EQ(yy_get_d_extreme(h, 1, -1000, 1000, 0, 0), 0.25);
  EXPECT_DOUBLE_EQ(yy_get_d_extreme(h, 0, -1000, 1000, 0, 0), 150.25);
  EXPECT_DOUBLE_EQ(yy_get_d_extreme(h, 0, -1000, 1000, 2, 2), 99.99);
  EXPECT_DOUBLE_EQ(yy_get_d_extreme(h, 1, -1000, 1000, 2, 2), 0.25);
  EXPECT_DOUBLE_EQ(yy_get_d_extreme(h, 1, -1000, -200, 2, 2), -99.99);
  EXPECT_DOUBLE_EQ(yy_get_d_extreme(h, 1, 0.3, 1000, 0, 0), 0.3);
  EXPECT_DOUBLE_EQ(yy_get_d_extreme(compile("$$ in [1, 2]"), 0, -1000, 1000, 0, 0), 1000);
}

// ---- Clock functions ---------------------------------------------------------------

TEST_F(Eval, ClockFunctions) {
  for (int attempt = 0; attempt < 3; attempt++) {
    int32_t before = static_cast<int32_t>(std::time(nullptr));
    int32_t utc = yy_l_express(compile("utc"), 0);
    int32_t utc2 = yy_l_express(compile("utc()"), 0);
    int32_t today = yy_l_express(compile("date"), 0);
    int32_t today2 = yy_l_express(compile("DATE()"), 0);
    int32_t now = yy_l_express(compile("time"), 0);
    int32_t now2 = yy_l_express(compile("time()"), 0);
    struct tm* t = al_getdate();
    int32_t expect_time = t->tm_hour * 100 + t->tm_min;
    int32_t expect_day = date_num();
    int32_t after = static_cast<int32_t>(std::time(nullptr));
    if (now != expect_time || today != expect_day) continue;  // a minute or a day turned over: try again
    EXPECT_GE(utc, before);
    EXPECT_LE(utc2, after);
    EXPECT_EQ(today2, today);
    EXPECT_EQ(now2, now);
    return;
  }
  FAIL() << "time or date never agreed with the base library";
}

TEST_F(Eval, UtcOfLocalFields) {
  struct tm record = {};
  record.tm_year = 2001 - 1900;
  record.tm_mon = 8;
  record.tm_mday = 9;
  record.tm_hour = 13;
  record.tm_min = 46;
  record.tm_sec = 40;
  record.tm_isdst = -1;
  int32_t expected = kelo_mktime(&record);
  EXPECT_EQ(yy_l_express(compile("utc(2001, 9, 9, 13, 46, 40)"), 0), expected);
  EXPECT_EQ(yy_l_express(compile("utc(2001.7, 9, 9, 13, 46, 40.2)"), 0), expected);
  yytest::Messages capture;
  EXPECT_EQ(yy_l_express(compile("utc(2001, 9, 9, 13, 46, \"40\")"), 0), 0);
  EXPECT_EQ(yytest::Messages::texts().at(0), "Incompatible types in expression with operator 'utc()'");
}

// ---- Formulas of one integer ----------------------------------------------------------

TEST_F(Eval, FormulaEntryPoint) {
  YyHandle f = yy_formula_compile("$$ < 128 ? $$ : $$ - 128 + 0x", nullptr);
  handles_.push_back(f);
  int32_t out = -5;
  // 0x is the integer 0 followed by a name: a syntax error.
  EXPECT_EQ(yy_formula_eval(f, 65, &out), -1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(expr_err, -1);

  YyHandle g = yy_formula_compile("$$ < 128 ? $$ : ($$ - 128) * 2 + 256", nullptr);
  handles_.push_back(g);
  expr_err = 0;
  EXPECT_EQ(yy_formula_eval(g, 65, &out), 0);
  EXPECT_EQ(out, 65);
  EXPECT_EQ(yy_formula_eval(g, 130, &out), 0);
  EXPECT_EQ(out, 260);
  EXPECT_EQ(expr_err, 0);
  // An earlier error stays visible to the caller.
  expr_err = -1;
  EXPECT_EQ(yy_formula_eval(g, 1, &out), 0);
  EXPECT_EQ(expr_err, -1);

  EXPECT_EQ(yy_formula_compile(nullptr, nullptr), YY_NO_EXPRESSION);
  EXPECT_EQ(yy_formula_eval(YY_NO_EXPRESSION, 1, &out), -1);
  EXPECT_EQ(yy_formula_eval(yy_formula_compile("1", nullptr), 9, &out), 0);
  EXPECT_EQ(out, 1);
}

}  // namespace
