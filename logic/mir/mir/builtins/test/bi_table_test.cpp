// The built-in function table: every name once, the hash lookup against a
// linear scan, handlers of the families built so far, the registrations of
// other modules, and the errors of undefined and not-yet-built built-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "logic/mir/mir/builtins/bi_string.h"
#include "logic/mir/mir/builtins/bi_table.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace {

int registered_handler(int) { return 5; }
int extra_handler(int) { return 5; }

class BiTable : public testing::Test {
 protected:
  void SetUp() override {
    exec_clear_builtins();
    static const ExecBuiltin rows[] = {{"toggle.cpu", registered_handler}, {"test.extra", extra_handler}};
    exec_register_table(rows);
    ASSERT_EQ(init_fhash(), 0);
  }
  void TearDown() override { exec_clear_builtins(); }
};

TEST_F(BiTable, EveryNameOnceAndFoundThroughTheIndex) {
  const BiTableRow* rows = bi_table_rows();
  std::set<std::string> names;
  int n = 0;
  for (; rows[n].name != nullptr; ++n) {
    EXPECT_TRUE(names.insert(rows[n].name).second) << "twice: " << rows[n].name;
    EXPECT_EQ(bi_find_row(rows[n].name), &rows[n]) << rows[n].name;
    EXPECT_EQ(exec_find_builtin(rows[n].name), rows[n].handler) << rows[n].name;
    EXPECT_NE(rows[n].handler, nullptr);
  }
  EXPECT_EQ(n, BI_TABLE_ROWS);
  EXPECT_STREQ(rows[0].name, "kvs.mesg$");
  EXPECT_STREQ(rows[n - 1].name, "get.status.text");
  EXPECT_EQ(bi_find_row("no.such.builtin"), nullptr);
  EXPECT_EQ(bi_lookup("no.such.builtin"), undefined_kshell_function);
}

TEST_F(BiTable, HandlersOfBuiltFamiliesAndOtherModules) {
  // Every row of the string family is served by its handler.
  for (const ExecBuiltin& s : string_builtins) {
    EXPECT_EQ(bi_lookup(s.name), s.handler) << s.name;
    EXPECT_TRUE(bi_is_built(s.name));
  }
  EXPECT_EQ(bi_lookup("toggle.cpu"), registered_handler);
  EXPECT_STREQ(get_fun_name(registered_handler), "toggle.cpu");
  // A name another module registered outside the table is in the second.
  EXPECT_EQ(bi_lookup("test.extra"), extra_handler);
  int extra = 0;
  bi_extra_rows(&extra);
  EXPECT_GE(extra, 1);
  // Families not built yet: bound to the not-built handler, never null.
  for (const char* name : {"ct", "create.mwindow", "activate"}) {
    EXPECT_EQ(bi_lookup(name), bi_not_built) << name;
    EXPECT_FALSE(bi_is_built(name));
  }
  EXPECT_STREQ(bi_family("ct"), "expression, environment, company and system");
  EXPECT_STREQ(bi_family("xmlexecutesql"), "XML SQL requests");
  EXPECT_TRUE(bi_is_built("xmlexecutesql"));
  EXPECT_STREQ(bi_family("db.check.restricted"), "database");
  // A handler serving several rows is named by its first row.
  const BiTableRow* first_unbuilt = bi_table_rows();
  while (first_unbuilt->handler != bi_not_built) ++first_unbuilt;
  EXPECT_STREQ(get_fun_name(bi_not_built), first_unbuilt->name);
  EXPECT_STREQ(get_fun_name(nullptr), "");
}

// A family of this folder wins over a registration under the same name; a
// registration of the not-built handler leaves a row without a family as it
// was; a registration of a first-table name without a family gives it.
TEST_F(BiTable, FamilyRowsWinOverRegistrationsUnderTheirNames) {
  const char* family_name = string_builtins[0].name;
  exec_clear_builtins();
  const ExecBuiltin rows[] = {{family_name, registered_handler},
                              {"ct", bi_not_built},
                              {"create.mwindow", extra_handler}};
  exec_register_table(rows);
  ASSERT_EQ(init_fhash(), 0);
  EXPECT_EQ(bi_lookup(family_name), string_builtins[0].handler);
  EXPECT_EQ(exec_find_builtin(family_name), string_builtins[0].handler);
  EXPECT_EQ(bi_lookup("ct"), bi_not_built);
  EXPECT_EQ(bi_lookup("create.mwindow"), extra_handler);
  int extra = 0;
  const BiTableRow* second = bi_extra_rows(&extra);
  for (int i = 0; i < extra; ++i) EXPECT_STRNE(second[i].name, family_name);
}

// The second table against sets over the whole table: exactly the
// registered names without a first row, each found through the index with
// its handler, none with a family; every first row has its family; a second
// build gives the same tables.
TEST_F(BiTable, SecondTableIsEveryRegisteredNameOutsideTheFirst) {
  for (int build = 0; build < 2; ++build) {
    if (build == 1) {
      ASSERT_EQ(init_fhash(), 0);
    }
    std::set<std::string> first;
    for (const BiTableRow* r = bi_table_rows(); r->name != nullptr; ++r) {
      first.insert(r->name);
      EXPECT_STRNE(bi_family(r->name), "") << r->name;
    }
    std::set<std::string> expected;
    exec_registered_names([](const char* name, BuiltinFn, void* arg) {
      static_cast<std::set<std::string>*>(arg)->insert(name);
    }, &expected);
    for (const std::string& name : first) expected.erase(name);
    int count = 0;
    const BiTableRow* extra = bi_extra_rows(&count);
    std::set<std::string> got;
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(got.insert(extra[i].name).second) << "twice: " << extra[i].name;
      EXPECT_EQ(bi_find_row(extra[i].name), &extra[i]) << extra[i].name;
      EXPECT_EQ(exec_find_builtin(extra[i].name), extra[i].handler) << extra[i].name;
      EXPECT_STREQ(bi_family(extra[i].name), "") << extra[i].name;
    }
    EXPECT_EQ(extra[count].name, nullptr);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.count("test.extra"), 1u);
    EXPECT_EQ(got.count("toggle.cpu"), 0u);
  }
}

TEST_F(BiTable, CallsOfMissingAndUnbuiltNamesRaiseErrorsNamingThem) {
  kvmtest::Machine m;
  const char* names[] = {"ct", "no.such.builtin"};
  oic object{};
  object.builtins = names;
  oip record{};
  record.object = &object;
  record.nbuiltins = 2;
  oip* saved = kobj_current();
  kobj_set_current(&record);
  cpu.builtin_no = 0;
  m.call(bi_lookup("ct"), {});
  cpu.builtin_no = 1;
  m.call(bi_lookup("no.such.builtin"), {});
  cpu.builtin_no = 2;  // outside the names: nothing is raised
  m.call(undefined_kshell_function, {});
  kobj_set_current(saved);
  ASSERT_EQ(m.errors.size(), 2u);
  EXPECT_EQ(m.errors[0], "ct: built-in function not built yet (expression, environment, company and system)");
  EXPECT_EQ(m.errors[1], "(no.such.builtin) undefined function");
}

}  // namespace
