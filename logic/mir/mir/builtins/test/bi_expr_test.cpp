// Expressions compiled at run time against the process's variables: reads
// and assignments of every kind, array elements and substrings, their
// subscript and bound errors, the parameter, quiet calls, freed ids, and
// the enumeration constants and extremes of the fixture dictionary.
#include "logic/mir/mir/builtins/bi_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/yy_1/yy_expr.h"
#include "logic/lib/mb/vss_text.h"
#include "logic/mir/mir/builtins/bi_exprlink.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "test/support/kse_test.h"

namespace {

class BiExpr : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : expr_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    e = m.long_var("e", 0);
    link_quick_access("obj");
    n = m.long_var("n", 7);
    d = m.double_var("d", 2.5);
    s = m.string_var("s", 10, "hello");
    la = m.long_array("la", {3});
    da = m.double_array("da", {2, 2});
    sa = m.string_array("sa", {2, 5});
    expr_links_install();
  }
  int32_t compile(const std::string& text) { return m.lval(m.call("expr.compile", {text})); }
  int32_t l(const std::string& text) {
    int32_t id = compile(text);
    int32_t v = m.lval(m.call("l.expr", {id}));
    m.call("expr.free", {id});
    return v;
  }
  std::string str(const std::string& text) {
    int32_t id = compile(text);
    std::string v = m.sval(m.call("s.expr$", {id}));
    m.call("expr.free", {id});
    return v;
  }
  double dbl(const std::string& text) {
    int32_t id = compile(text);
    double v = m.dval(m.call("d.expr", {id}));
    m.call("expr.free", {id});
    return v;
  }
  std::string messages() {
    std::string all;
    for (const kvmtest::Message& msg : m.messages) all += msg.text + "|";
    return all;
  }
  kvmtest::Machine m;
  Symbol *e, *n, *d, *s, *la, *da, *sa;
};

TEST_F(BiExpr, ReadsAndAssignsVariablesOfEveryKind) {
  put_lval(la, 0);
  struct Case {
    const char* text;
    const char* expect;  // as s.expr$ gives it
  };
  const std::vector<Case> cases = {
      {"n + 1", "8"},
      {"d * 2", "5"},
      {"s", "hello"},
      {"s(2; 3)", "ell"},
      {"s(4)", "lo"},
      {"n := 42", "42"},
      {"n", "42"},
      {"d := 1.25", "1.25"},
      {"d", "1.25"},
      {"s := \"abc\"", "abc"},
      {"s", "abc"},
      {"la(2) := 9", "9"},
      {"la(2) + la(1)", "9"},
      {"da(2, 1) := 0.5", "0.5"},
      {"da(2, 1) * 4", "2"},
      {"sa(2, 1) := \"xyz\"", "xyz"},
      {"sa(2, 1)", "xyz"},
      {"sa(2, 2; 1)", "y"},
      {"sa(1, 1)", "     "},  // string array elements start blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(c.text), c.expect) << c.text << " " << messages();
    EXPECT_EQ(get_lval(e), 0) << c.text << " " << messages();
  }
  EXPECT_EQ(get_lval(n), 42);
  EXPECT_EQ(get_dval(d), 1.25);
  EXPECT_EQ(m.sval(s).substr(0, 3), "abc");
  EXPECT_EQ(l("la(2)"), 9);
  EXPECT_EQ(dbl("da(2, 1)"), 0.5);
  EXPECT_EQ(dbl("n / 8"), 5.25);
  EXPECT_EQ(l("n / 8"), 5);
  EXPECT_TRUE(m.messages.empty()) << messages();
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiExpr, SubscriptBoundAndNameErrorsLeaveVariablesAlone) {
  put_lval(n, 5);
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"la(1, 2) := 5", "Bad number of subscripts for variable 'la'"},
      {"la := 5", "Bad number of subscripts for variable 'la'"},
      {"n(1) := 6", "Bad number of subscripts for variable 'n'"},
      {"la(4) := 5", "Array bound error for variable 'la'"},
      {"la(0)", "Array bound error for variable 'la'"},
      {"s(11)", "Array bound error for variable 's'"},
      {"sa(3, 1)", "Array bound error for variable 'sa'"},
      {"nosuch + 1", "Unknown symbol 'nosuch' in expression: value 0 assumed"},
      {"nosuch := 1", "Unknown symbol 'nosuch' in assignment expression"},
  };
  for (const Case& c : cases) {
    m.clear_reports();
    put_lval(e, 0);
    l(c.text);
    EXPECT_NE(messages().find(c.message), std::string::npos) << c.text << ": " << messages();
    EXPECT_EQ(get_lval(e), -1) << c.text;
  }
  EXPECT_EQ(get_lval(n), 5);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(get_lval(m.call("l.expr", {compile("la(" + std::to_string(i) + ")")})), 0);
}

TEST_F(BiExpr, IdsParametersQuietCallsAndBadTexts) {
  const int32_t twice = compile("$$ * 2");
  ASSERT_NE(twice, 0);
  EXPECT_EQ(m.lval(m.call("l.expr", {twice, 21})), 42);
  EXPECT_EQ(m.dval(m.call("d.expr", {twice, 1.25})), 2.5);
  const int32_t joined = compile("$$ & \"!\"");
  EXPECT_EQ(m.sval(m.call("s.expr$", {joined, "hi"})), "hi!");
  EXPECT_EQ(m.sval(m.call("s.expr$", {joined, s})), "hello!");
  // Three arguments: the second is not passed.
  m.clear_reports();
  EXPECT_EQ(m.lval(m.call("l.expr", {twice, 21, 0})), 0);
  // Constant programs compiled twice keep ids of their own.
  const int32_t one = compile("1"), other_one = compile("1");
  EXPECT_NE(one, other_one);
  m.call("expr.free", {one});
  EXPECT_EQ(m.lval(m.call("l.expr", {other_one})), 1);

  // A freed id: the message through the display, then quiet.
  m.call("expr.free", {twice});
  m.clear_reports();
  EXPECT_EQ(m.lval(m.call("l.expr", {twice})), 0);
  EXPECT_NE(messages().find("expression " + std::to_string(twice) + " not found"), std::string::npos) << messages();
  EXPECT_EQ(get_lval(e), -1);
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0].kind, 3);
  m.clear_reports();
  EXPECT_EQ(m.sval(m.call("s.expr$", {twice, 0, 1})), "");
  EXPECT_TRUE(m.messages.empty()) << messages();
  EXPECT_EQ(m.dval(m.call("d.expr", {twice})), 0.0);
  EXPECT_FALSE(m.messages.empty());  // loud again
  m.call("expr.free", {twice});      // twice: nothing happens
  m.call("expr.free", {12345});

  // A text that does not compile: no expression, the error variable set.
  for (const char* bad : {"1 +", "((", "n +* 2"}) {
    put_lval(e, 0);
    m.clear_reports();
    const int32_t id = compile(bad);
    if (id == 0) {
      EXPECT_NE(get_lval(e), 0) << bad;
    } else {  // errors that show only when evaluated
      EXPECT_EQ(m.lval(m.call("l.expr", {id})), 0) << bad;
      EXPECT_NE(get_lval(e), 0) << bad;
      m.call("expr.free", {id});
    }
  }
  EXPECT_TRUE(m.errors.empty());
}

// Minimum and maximum of variables by their kind.
TEST_F(BiExpr, ExtremesOfVariables) {
  EXPECT_EQ(l("fmax(n)"), INT32_MAX);
  EXPECT_EQ(l("fmin(n)"), INT32_MIN);
  EXPECT_EQ(dbl("fmax(d)"), 9.999999999999e75);
  EXPECT_EQ(dbl("fmin(d)"), -9.999999999999e75);
  const std::string top = str("fmax(s)"), bottom = str("fmin(s)");
  ASSERT_EQ(top.size(), 10u);
  ASSERT_EQ(bottom.size(), 10u);
  EXPECT_EQ(top, std::string(10, static_cast<char>(VSS_1B_fmax())));
  EXPECT_EQ(bottom, std::string(10, static_cast<char>(VSS_1B_fmin())));
}

// Binary string mode hands over the raw bytes of the declared length.
TEST_F(BiExpr, BinaryStringMode) {
  put_sval(s, "ab", 2);
  char* address = nullptr;
  int32_t size = 0;
  ASSERT_EQ(get_adrs_and_size(s, &address, &size), 0);
  std::memcpy(address, "ab\0cd\0\0\0\0\0", 10);
  EXPECT_EQ(str("s"), "ab");
  set_binary_getid_string_mode();
  const int32_t id = compile("s");
  const std::string raw = m.sval(m.call("s.expr$", {id}));
  set_original_expression_mode();
  EXPECT_EQ(raw.substr(0, 2), "ab");  // the result is a text: up to its NUL
  m.call("expr.free", {id});
}

// Names of the fixture dictionary: "domain.constant" of an enumeration,
// and the extremes of domains by their type.
class BiExprDictionary : public BiExpr {
 protected:
  void SetUp() override {
    BiExpr::SetUp();
    ASSERT_TRUE(dbc_fixture::load(inst.root(), "/bin/mir_builtins_test"));
  }
  void TearDown() override { dbc_fixture::forget(); }
  ksetest::Installation inst;
};

TEST_F(BiExprDictionary, EnumerationConstantsAndDomainExtremes) {
  EXPECT_EQ(l("tcstat.closed"), 5);
  EXPECT_EQ(l("tcstat.closed + 1"), 6);
  m.clear_reports();
  put_lval(e, 0);
  EXPECT_EQ(l("tcstat.nope"), 0);
  EXPECT_NE(messages().find("Unknown symbol 'tcstat.nope' in expression: value 0 assumed"), std::string::npos)
      << messages();
  EXPECT_EQ(get_lval(e), -1);
  // A variable of that name wins over the constant.
  m.long_var("tcstat.closed", 77);
  EXPECT_EQ(l("tcstat.closed"), 77);

  EXPECT_EQ(l("fmin(tcstat)"), 1);
  EXPECT_EQ(l("fmax(tcstat)"), 5);
  EXPECT_EQ(l("fmax(tcdate)"), EXPR_LAST_DAY_NUMBER);
  EXPECT_EQ(l("fmin(tcdate)"), 0);
  // A text domain with the upper-case rule: its largest character upper-cased.
  const dd_domain* item = dddomain_with_read("tcitem");
  ASSERT_NE(item, nullptr);
  const std::string top = str("fmax(tcitem)");
  EXPECT_EQ(top.size(), static_cast<size_t>(item->length));
  EXPECT_EQ(top, std::string(static_cast<size_t>(item->length), static_cast<char>(VSSwc_toupper(VSS_1B_fmax()))));
}

}  // namespace
