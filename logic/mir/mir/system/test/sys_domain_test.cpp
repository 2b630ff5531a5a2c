// check.all.domain over the fixture dictionary: the column variables of a
// table checked against their domains (range, digit limit, legal and
// illegal characters, mandatory fill), the first failing column named with
// its domain's error text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_init.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

class DomainChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dictionary finds its files through the base library's file names.
    static const bool base = [] {
      setenv("CORE", "1", 0);
      BaseInit("/bin/mir_system_test");
      return true;
    }();
    (void)base;
    dd_forget();
    ASSERT_TRUE(dbc_fixture::install(inst_.root()));
    init_local_dd();
    for (const ExecBuiltin& row : domain_builtins) {
      kvmtest::BuiltinRow r{row.name, row.handler};
      kvmtest::register_builtins(&r, 1);
    }
    column_ = m_.string_var("column", 40);
    error_ = m_.string_var("error", 80);
  }
  int32_t check(const char* table) { return m_.lval(m_.call("check.all.domain", {table, column_, error_})); }
  std::string text(Symbol* s) {
    std::string t = m_.sval(s);
    t = t.substr(0, t.find('\0'));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }

  void TearDown() override { dd_forget(); }

  ksetest::Installation inst_;
  kvmtest::Machine m_;
  Symbol* column_ = nullptr;
  Symbol* error_ = nullptr;
};

TEST_F(DomainChecks, RangeAndDigitLimitOfReals) {
  Symbol* disc = m_.double_var("tdsls401.disc", 50);
  m_.long_var("tdsls401.qty", 3);
  EXPECT_EQ(check("ttdsls401"), 0);
  struct Case {
    double value;
    int32_t result;
  } cases[] = {{0, 0}, {100, 0}, {100.5, 2}, {-1, 2}, {1000, 2}};
  for (const Case& c : cases) {
    put_dval(disc, c.value);
    EXPECT_EQ(check("ttdsls401"), c.result) << c.value;
    if (c.result == 2) {
      EXPECT_EQ(text(column_), "tdsls401.disc") << c.value;
    }
  }
}

TEST_F(DomainChecks, CharactersAndMandatoryFill) {
  Symbol* code = m_.string_var("tccom100.code", 3, "A1");
  EXPECT_EQ(check("ttccom100"), 0);
  put_sval(code, "A~", 2);  // an illegal character
  EXPECT_EQ(check("ttccom100"), 2);
  EXPECT_EQ(text(column_), "tccom100.code");
  EXPECT_EQ(text(error_), "bad code");
  put_sval(code, "AX", 2);  // not a legal character
  EXPECT_EQ(check("ttccom100"), 2);

  // A mandatory long of 0 is not filled.
  Symbol* orno = m_.long_var("tdsls400.orno", 0);
  EXPECT_EQ(check("ttdsls400"), 2);
  EXPECT_EQ(text(column_), "tdsls400.orno");
  put_lval(orno, 7);
  EXPECT_EQ(check("ttdsls400"), 0);
}

TEST_F(DomainChecks, UnknownTablesAndTheCurrentField) {
  EXPECT_EQ(check("tnosuch"), 1);
  EXPECT_EQ(check("t"), 1);
  // No form is current: there is no current form field.
  EXPECT_EQ(m_.lval(m_.call("check.domain", {column_, error_})), 1);
}

}  // namespace
