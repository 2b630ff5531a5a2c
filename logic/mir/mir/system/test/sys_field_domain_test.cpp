// check.domain on the current form field: its variable checked against its
// domain through the field's output copy (the program's attribute overrides
// count), with the field's name and the domain's error text on failure.
#include <gtest/gtest.h>

#include <cstring>

#include "logic/mir/mir/forms/test/frm_world.h"
#include "logic/mir/mir/system/sys_builtins.h"

namespace {

class FieldDomain : public frmtest::FrmWorld {
 protected:
  void SetUp() override {
    FrmWorld::SetUp();
    for (const ExecBuiltin& row : domain_builtins)
      if (std::strcmp(row.name, "check.domain") == 0) check_ = row.handler;
    ASSERT_NE(check_, nullptr);
    put_form("fk600000000001", R"({"layout": "k60", "fields": [
        {"name": "tdsls401.disc", "type": "d"}, {"name": "plain", "type": "l"}]})");
    session({"fk600000000001"});
    ASSERT_EQ(frm_load_fast(m.proc(), form(0), 0), 0) << messages();
    m.clear_reports();
    name_ = m.string_var("fname", 40);
    error_ = m.string_var("ferror", 80);
  }
  int32_t check() { return m.lval(m.call(check_, {name_, error_})); }
  std::string text(Symbol* s) {
    std::string t = m.sval(s);
    t = t.substr(0, t.find('\0'));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  BuiltinFn check_ = nullptr;
  Symbol* name_ = nullptr;
  Symbol* error_ = nullptr;
};

TEST_F(FieldDomain, TheCurrentFieldAgainstItsDomain) {
  EXPECT_EQ(check(), 1) << "no current form";
  ASSERT_EQ(call("form.control", {30, 1}), 0);
  EXPECT_EQ(check(), 1) << "no current field";
  ASSERT_EQ(call("init.first"), 0);
  Symbol* disc = get_symbol("tdsls401.disc");
  ASSERT_NE(disc, nullptr);
  struct Case {
    double value;
    int32_t result;
  } cases[] = {{0, 0}, {55.5, 0}, {100.5, 2}, {-1, 2}};
  for (const Case& c : cases) {
    put_dval(disc, c.value);
    put_sval(name_, "", 0);
    EXPECT_EQ(check(), c.result) << c.value;
    EXPECT_EQ(text(name_), c.result == 2 ? "tdsls401.disc" : "") << c.value;
  }
  // A field without a domain is valid.
  ASSERT_EQ(call("init.next"), 0);
  EXPECT_EQ(check(), 0);
}

}  // namespace
