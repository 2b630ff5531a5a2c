// Mathematical functions of the language against Python's math module: one
// python3 run draws random arguments in each function's domain and computes
// the expected values; the expressions must agree to within a few units in
// the last place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "general/lib/yy_1/test/python_peer.h"
#include "general/lib/yy_1/test/yy_test_support.h"

namespace {

// Checks the numeric functions and operators against values computed independently. A script
// prints one expression and its expected result per line, separated by a tab; each expression is
// then compiled, evaluated as a double and compared within a relative tolerance. A second test
// looks only at result types.
TEST(MathFunctions, AgreeWithPythonMath) {
  // lit returns the number parsed back from the printed text, not the random value itself, so both
  // sides start from the same decimal digits and rounding to 17 places cannot appear as a
  // difference.
  const std::string script = R"PY(
import math, random
random.seed(1141)
funcs = [
    ('sin', -10, 10, math.sin), ('cos', -10, 10, math.cos), ('tan', -1.5, 1.5, math.tan),
    ('sinh', -5, 5, math.sinh), ('cosh', -5, 5, math.cosh), ('tanh', -5, 5, math.tanh),
    ('asin', -1, 1, math.asin), ('acos', -1, 1, math.acos), ('atan', -100, 100, math.atan),
    ('exp', -20, 20, math.exp), ('log', 1e-6, 1e6, math.log), ('log10', 1e-6, 1e6, math.log10),
    ('sqrt', 0, 1e6, math.sqrt), ('abs', -1e3, 1e3, math.fabs),
]
def lit(x):
    # A literal the expression scanner reads as a real: digits, point, digits.
    text = '%.17f' % abs(x)
    return ('-' if x < 0 else '') + text, float(text) * (-1 if x < 0 else 1)
for name, lo, hi, f in funcs:
    for _ in range(40):
        text, x = lit(random.uniform(lo, hi))
        print('%s(%s)\t%r' % (name, text, f(x)))
for _ in range(40):
    bt, b = lit(random.uniform(0.01, 10))
    et, e = lit(random.uniform(-5, 5))
    print('pow(%s, %s)\t%r' % (bt, et, math.pow(b, e)))
    print('%s ^ (%s)\t%r' % (bt, et, math.pow(b, e)))
for _ in range(40):
    at, a = lit(random.uniform(-100, 100))
    bt, b = lit(random.uniform(0.5, 10))
    print('%s \\ %s\t%r' % (at, bt, math.fmod(a, b)))
    print('%s / %s\t%r' % (at, bt, a / b))
)PY";
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(yytest::run_python(script, &rows));
  // 14 functions and 4 operator forms with 40 rows each make 720; a script cut short would
  // otherwise pass with fewer comparisons.
  ASSERT_EQ(rows.size(), 14u * 40 + 4 * 40);
  yytest::Messages capture;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    double expected = std::strtod(row[1].c_str(), nullptr);
    // Cleared for every row, so an error is charged to the expression that caused it.
    expr_err = 0;
    YyHandle h = yy_expr_compile(row[0].c_str(), nullptr);
    double got = yy_d_express(h, 0);
    yy_free_express(h);
    EXPECT_EQ(expr_err, 0) << row[0];
    // Relative to the expected value: for 2.0 it is about 1.8e-15. The floor of 1e-300 keeps the
    // tolerance above zero when the expected value is 0.
    double tolerance = 4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(expected), 1e-300);
    EXPECT_NEAR(got, expected, tolerance) << row[0];
  }
  // The capture spans the whole loop, so a message from any row fails here.
  EXPECT_TRUE(yytest::Messages::texts().empty());
}

// Results of the functions are reals even for integer arguments; abs keeps
// the type.
TEST(MathFunctions, ResultTypes) {
  for (const char* text : {"sin(0)", "cos(1)", "tan(1)", "sinh(1)", "cosh(1)", "tanh(1)", "asin(0)", "acos(0)",
                           "atan(1)", "exp(0)", "log(1)", "log10(10)", "sqrt(4)", "pow(2, 2)", "2 ^ 2", "abs(-1.5)"}) {
    yytest::Outcome o = yytest::eval(text);
    EXPECT_EQ(o.type, YY_REAL) << text;
  }
  // The counterpart to abs(-1.5) in the list above: an integer argument must not turn into a real.
  EXPECT_EQ(yytest::eval("abs(-1)").type, YY_INTEGER);
}

}  // namespace
