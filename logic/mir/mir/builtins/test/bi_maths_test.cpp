// Maths and rounding built-ins called as the instruction loop calls them:
// the rounding and conversion rules, the random generators' ranges, and
// random arguments of the elementary functions against Python's math module.
#include "logic/mir/mir/builtins/bi_maths.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/num/al_editfmt.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

class BiMaths : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : maths_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  bool is_double(Symbol* sym) { return (sym->flags & symflags::DOUBLE) != 0; }
  kvmtest::Machine m;
};

// Distance in units of the last place between two finite doubles.
int64_t ulps(double a, double b) {
  auto key = [](double d) {
    int64_t i;
    std::memcpy(&i, &d, 8);
    return i < 0 ? INT64_MIN - i : i;
  };
  int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

TEST_F(BiMaths, RoundingAndConversions) {
  EXPECT_DOUBLE_EQ(m.dval(m.call("round", {2.675, 2, 1})), 2.68);
  EXPECT_DOUBLE_EQ(m.dval(m.call("halfadj", {2.675, 2})), 2.68);
  EXPECT_DOUBLE_EQ(m.dval(m.call("round", {"2.675", "2", 1})), 2.68);  // strings are read as numbers

  struct IntCase {
    double in;
    int32_t out;
  } ints[] = {{2.9999999, 3}, {-2.9999999, -3}, {2.5, 2}, {-2.5, -2}, {0.0, 0}, {1e12, INT32_MAX}};
  for (const IntCase& c : ints) EXPECT_EQ(m.lval(m.call("int", {c.in})), c.out) << c.in;
  EXPECT_EQ(m.lval(m.call("int", {"42"})), 42);
  EXPECT_EQ(m.lval(m.call("lval", {7.9})), 7);
  EXPECT_DOUBLE_EQ(m.dval(m.call("val", {"3.25"})), 3.25);

  Symbol* r = m.call("abs", {-3});
  EXPECT_FALSE(is_double(r));
  EXPECT_EQ(m.lval(r), 3);
  r = m.call("abs", {-3.5});
  EXPECT_TRUE(is_double(r));
  EXPECT_EQ(m.dval(r), 3.5);
  EXPECT_EQ(m.lval(m.call("abs", {INT32_MIN})), INT32_MIN);  // wraps, no overflow

  EXPECT_EQ(m.sval(m.call("str$", {12})), "12");
  EXPECT_EQ(m.sval(m.call("str$", {"abc"})), "abc");

  EXPECT_EQ(m.lval(m.call("double.cmp", {1.0, 1.0005, 0.001})), 0);
  EXPECT_LT(m.lval(m.call("double.cmp", {1.0, 1.1, 0.001})), 0);
  EXPECT_GT(m.lval(m.call("double.cmp", {1.1, 1.0, 0.001})), 0);
  // With a tolerance of 0 equal values count as greater (they gave 0).
  EXPECT_EQ(m.lval(m.call("double.cmp", {1.5, 1.5, 0.0})), 1);
  EXPECT_EQ(m.lval(m.call("double.cmp", {1.5, 2.5, 0.0})), -1);

  EXPECT_EQ(m.dval(m.call("max", {1.0, 2.0})), 2.0);
  EXPECT_EQ(m.dval(m.call("min", {1.0, 2.0})), 1.0);
  EXPECT_TRUE(std::signbit(m.dval(m.call("max", {-0.0, 0.0}))));  // equal: the first
  EXPECT_TRUE(std::signbit(m.dval(m.call("min", {-0.0, 0.0}))));
  EXPECT_EQ(m.dval(m.call("atan", {1.0})), std::atan2(1.0, 1.0));
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiMaths, IntegerPower) {
  EXPECT_EQ(m.lval(m.call("lpow", {2, 10})), 1024);
  EXPECT_EQ(m.lval(m.call("lpow", {-1, 3})), -1);  // a true -1 is no error
  EXPECT_EQ(m.lval(m.call("lpow", {7, 0})), 1);
  EXPECT_TRUE(m.errors.empty());
  m.call("lpow", {2, -1});
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_EQ(m.errors[0], "Error in lpow(2, -1)\n");
}

TEST_F(BiMaths, RandomGenerators) {
  m.call("rnd.init", {1234});
  std::vector<int32_t> first;
  for (int i = 0; i < 200; ++i) {
    int32_t v = m.lval(m.call("rnd.i", {}));
    EXPECT_TRUE(v >= 0 && v <= 32767) << v;
    first.push_back(v);
    int32_t w = m.lval(m.call("rnd.i", {10}));
    EXPECT_TRUE(w >= 0 && w < 10) << w;
    double d = m.dval(m.call("rnd.d", {}));
    EXPECT_TRUE(d > 0 && d <= 1) << d;
  }
  m.call("rnd.init", {1234});
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(m.lval(m.call("rnd.i", {})), first[i]);  // same seed, same sequence
    m.call("rnd.i", {10});
    m.call("rnd.d", {});
  }
  // A range the generator cannot draw from is refused with -1 (it gave
  // 32767, a value no range below 1 holds).
  for (int32_t n : {0, -5, INT32_MIN, 0x7FFFFFF}) EXPECT_EQ(m.lval(m.call("rnd.i", {n})), -1) << n;
  EXPECT_EQ(m.lval(m.call("rnd.i", {1})), 0);
  int32_t w = m.lval(m.call("rnd.i", {0x7FFFFFE}));
  EXPECT_TRUE(w >= 0 && w <= 32767) << w;
  m.call("srand", {99});
  int32_t a = m.lval(m.call("random", {}));
  m.call("srand", {99});
  EXPECT_EQ(m.lval(m.call("random", {})), a);
  EXPECT_TRUE(m.errors.empty());
}

// A number text beyond a double's range reads as an infinity (or 0), also
// with the overflow trap on as programs run; the maths built-ins then give
// what the C library gives for an infinity.
TEST_F(BiMaths, NumberTextsOutOfRange) {
  enable_FPE_traps();
  const double big = m.dval(m.call("val", {"1e400"}));
  const double negative = m.dval(m.call("val", {"-1e400"}));
  const double tiny = m.dval(m.call("val", {"1e-400"}));
  const double from_long_text = m.dval(m.call("val", {std::string(400, '9')}));
  const double root = m.dval(m.call("sqrt", {"1e400"}));
  const double e = m.dval(m.call("exp", {"1e400"}));
  const double e_negative = m.dval(m.call("exp", {"-1e400"}));
  const int32_t l = m.lval(m.call("int", {"1e400"}));
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(big, HUGE_VAL);
  EXPECT_EQ(negative, -HUGE_VAL);
  EXPECT_EQ(tiny, 0.0);
  EXPECT_EQ(from_long_text, HUGE_VAL);
  EXPECT_EQ(root, HUGE_VAL);
  EXPECT_EQ(e, HUGE_VAL);
  EXPECT_EQ(e_negative, 0.0);
  EXPECT_EQ(l, 1);  // a long reads the digits before the "e"
  EXPECT_TRUE(m.errors.empty());
}

// 10,000 calls of the elementary functions on random arguments in their
// domains, each within 4 units of the last place of Python's math.
TEST_F(BiMaths, AgreesWithPythonMath) {
  struct Fn {
    const char* name;  // built-in; Python's math name is the same
    double lo, hi;     // argument range (both arguments of two-argument ones)
    int args;
  } fns[] = {{"cos", -10, 10, 1},     {"sin", -10, 10, 1},  {"tan", -1.5, 1.5, 1}, {"acos", -1, 1, 1},
             {"asin", -1, 1, 1},      {"atan", -50, 50, 1}, {"atan2", -10, 10, 2}, {"cosh", -20, 20, 1},
             {"sinh", -20, 20, 1},    {"tanh", -5, 5, 1},   {"exp", -50, 50, 1},   {"log", 1e-6, 1e6, 1},
             {"log10", 1e-6, 1e6, 1}, {"sqrt", 0, 1e6, 1},  {"pow", 0.01, 20, 2}};
  std::mt19937_64 rng(7);
  struct Call {
    int fn;
    double x, y;
  };
  std::vector<Call> calls;
  std::ostringstream in;
  char line[128];
  for (int i = 0; i < 10000; ++i) {
    int f = i % static_cast<int>(std::size(fns));
    std::uniform_real_distribution<double> u(fns[f].lo, fns[f].hi);
    Call c{f, u(rng), u(rng)};
    calls.push_back(c);
    std::snprintf(line, sizeof line, "%s %a %a\n", fns[f].name, c.x, c.y);
    in << line;
  }
  ksetest::RunOptions opt;
  opt.input = in.str();
  ksetest::RunResult r = ksetest::run_program({"python3", "-c",
                                               "import sys,math\n"
                                               "out=[]\n"
                                               "for line in sys.stdin:\n"
                                               "  f,x,y=line.split()\n"
                                               "  x=float.fromhex(x);y=float.fromhex(y)\n"
                                               "  if f=='atan': v=math.atan(x)\n"
                                               "  elif f in ('atan2','pow'): v=getattr(math,f)(x,y)\n"
                                               "  else: v=getattr(math,f)(x)\n"
                                               "  out.append(v.hex())\n"
                                               "sys.stdout.write('\\n'.join(out)+'\\n')\n"},
                                              opt);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream expect(r.out);
  int bad = 0;
  for (const Call& c : calls) {
    std::string hex;
    ASSERT_TRUE(expect >> hex) << "python output ends early";
    double want = std::strtod(hex.c_str(), nullptr);
    double got =
        fns[c.fn].args == 2 ? m.dval(m.call(fns[c.fn].name, {c.x, c.y})) : m.dval(m.call(fns[c.fn].name, {c.x}));
    if (ulps(got, want) > 4 && ++bad <= 5)
      ADD_FAILURE() << fns[c.fn].name << "(" << c.x << ", " << c.y << ") = " << got << ", Python " << want;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(m.errors.empty());
}

}  // namespace

namespace {

// format.round rounds to the decimals of the format's amount picture and
// leaves the value alone for any other format.
TEST_F(BiMaths, FormatRound) {
  struct Case {
    double value;
    const char* format;
    double expect;
  } cases[] = {
      {2.675, "%@ZZZ9V99@", 2.68}, {2.674, "%@ZZZ9V99@", 2.67}, {2.5, "%@ZZ9@", 3.0},
      {-2.675, "%10@ZZZ9V99@", -2.68}, {2.675, "%d", 2.675},     {2.675, "ZZZ9V99", 2.675},
      {1.23456, "%@Z9V999@", 1.235},
  };
  for (const Case& c : cases) {
    Symbol* r = m.call("format.round", {c.value, c.format});
    EXPECT_TRUE(is_double(r));
    EXPECT_DOUBLE_EQ(m.dval(r), c.expect) << c.value << " " << c.format;
  }
  EXPECT_DOUBLE_EQ(m.dval(m.call("format.round", {2.675, "%@ZZZ9V99@", 1})), 2.68);
}

// edit$ is the base library's editing; a value the mask cannot hold is still
// edited (overflow characters) and reported once as a warning.
TEST_F(BiMaths, EditMask) {
  struct Case {
    kvmtest::Arg value;
    const char* mask;
    const char* number;
  } cases[] = {
      {"1234.5", "ZZZTZZ9DV99", "1234.5"}, {"-12", "-ZZZ9", "-12"}, {42, "ZZZ9", "42"}, {"0", "ZZZ9", "0"},
  };
  for (const Case& c : cases) {
    char want[64];
    ASSERT_NE(str_edit(c.number, c.mask, want), nullptr) << c.mask;
    EXPECT_EQ(m.sval(m.call("edit$", {c.value, c.mask})), want) << c.mask;
  }
  EXPECT_TRUE(m.messages.empty());
  char filled[16];
  str_edit("123456", "ZZZ9", filled);
  EXPECT_EQ(m.sval(m.call("edit$", {"123456", "ZZZ9"})), filled);
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].kind, 2);
  EXPECT_EQ(m.messages[0].text, "Overflow: format='ZZZ9' value='123456'");
}

}  // namespace
