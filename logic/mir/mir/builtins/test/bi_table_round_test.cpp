// table.round over the column variables of a process's table entries: the
// main table without arguments, a table by name, a single field; each
// double rounded as b_round rounds it with its domain's decimals and
// rounding method (fixtures/round: domains of 2 decimals with methods 0, 1
// and 2, one of 3 decimals, and an array column).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/builtins/bi_db_int.h"
#include "logic/mir/mir/builtins/bi_keys.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

// The path starts at the source directory, so the tests do not depend on the directory they are
// started from.
std::string fixture(const std::string& name) {
  return ksetest::read_file(ksetest::source_dir() + "/logic/mir/mir/builtins/test/fixtures/round/" + name);
}

// SetUp writes the dictionary files into a temporary installation, registers the handlers of
// keys_builtins and creates the process's entries for both tables. The tests then set column
// variables, call table.round and read the same variables back.
class BiTableRound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dbc_fixture::load(inst.root(), "/bin/mir_builtins_test", [this] {
      // A file that cannot be written makes the loader's callback return false, and the assertion
      // then ends the test before its body runs.
      for (const char* name : {"dkr.pd", "dkrrnd100", "dkrrnd101"})
        if (!dbc_fixture::write_dictionary_file(inst.root(), name, fixture(name))) return false;
      return true;
    }));
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : keys_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
    // The entries must exist before a call; column later finds these same entries by table name
    // and PR_PROGRAM.
    for (const char* table : {"krrnd100", "krrnd101"})
      ASSERT_NE(find_or_creat_pr_table(m.proc(), table, PR_PROGRAM), nullptr) << table;
  }
  void TearDown() override {
    // m is still alive here, since members are destroyed only after TearDown, so its process can
    // be used for the cleanup.
    free_all_pr_tables(m.proc());
    dbi::forget_records_of(m.proc());
    dbc_fixture::forget();
  }
  // The column variable of the process's entry.
  Symbol* column(const char* name) {
    // Room for eight characters and the closing null, which is the length of "krrnd100".
    char table[9];
    PrTable* e = find_or_creat_pr_table(m.proc(), ddtablename_from_columnname(name, table), PR_PROGRAM);
    if (e == nullptr || e->columns == nullptr) return nullptr;
    // The dictionary's columns and the entry's variables run in parallel, so the index of the
    // matching name also selects the variable.
    for (int i = 0; i < e->columns->ncolumns; ++i)
      if (std::strcmp(e->table->columns[i].name, name) == 0) return e->columns->vars[i];
    return nullptr;
  }
  // Points straight into the variable's storage, so writes through it change the column. The name
  // must be a column of the two tables.
  double* elements(const char* name) { return reinterpret_cast<double*>(column(name)->v.p); }
  // Every double of both tables set to the same value.
  void fill(double value) {
    for (const char* name : {"krrnd100.trnc", "krrnd100.half", "krrnd100.away", "krrnd101.amnt", "krrnd101.fine"})
      put_dval(column(name), value);
    // The array column holds three doubles, and each is set through its storage.
    for (int i = 0; i < 3; ++i) elements("krrnd100.list")[i] = value;
  }
  ksetest::Installation inst;
  kvmtest::Machine m;
};

TEST_F(BiTableRound, EachMethodOfTheDomainAsBRoundGivesIt) {
  // The main table is named without the leading t that the table arguments in the next test carry.
  std::snprintf(m.proc()->main_table, sizeof m.proc()->main_table, "%s", "krrnd100");
  struct Case {
    const char* field;
    int decimals, method;
  } cases[] = {
      {"krrnd100.trnc", 2, 0},
      {"krrnd100.half", 2, 1},
      {"krrnd100.away", 2, 2},
  };
  // Both signs, an exact tie (0.125), values whose nearest double lies just beside the tie, and
  // one far below the last decimal kept.
  for (double value : {1.005, -1.005, 2.675, 0.125, 1e-9, 12345.6789}) {
    fill(value);
    EXPECT_EQ(m.lval(m.call("table.round", {})), 0);
    // Exact comparison is right here: the built-in must give the very double that b_round gives.
    for (const Case& c : cases)
      EXPECT_EQ(get_dval(column(c.field)), b_round(value, c.decimals, c.method)) << c.field << " " << value;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(elements("krrnd100.list")[i], b_round(value, 2, 1)) << i << " " << value;
    // The other table is not the main table.
    EXPECT_EQ(get_dval(column("krrnd101.amnt")), value);
  }
  // The values themselves, for 1.005 in two decimals.
  fill(1.005);
  m.call("table.round", {});
  EXPECT_EQ(get_dval(column("krrnd100.trnc")), 1.0);
  // The nearest double to 1.005 lies slightly below it, yet methods 1 and 2 must give 1.01, while
  // method 0 cuts to 1.0.
  EXPECT_EQ(get_dval(column("krrnd100.half")), 1.01);
  EXPECT_EQ(get_dval(column("krrnd100.away")), 1.01);
}

TEST_F(BiTableRound, ArgumentsNameTablesOrSingleFields) {
  Symbol* by_name = m.string_var("", 12, "tkrrnd101");
  // A table variable selects its table by its own name, here krrnd100 with the leading t.
  Symbol* table_var = m.make("tkrrnd100", symflags::LONG | symflags::TABLE, 0);
  // rounded lists the fields a call must change; the remaining ones of the five must keep their
  // value. The first case relies on this test leaving main_table unset.
  struct Case {
    const char* what;
    std::vector<Symbol*> args;
    std::vector<const char*> rounded;
  } cases[] = {
      {"no main table, no arguments", {}, {}},
      {"a table by its name", {by_name}, {"krrnd101.amnt", "krrnd101.fine"}},
      {"a table variable", {table_var}, {"krrnd100.trnc", "krrnd100.half", "krrnd100.away"}},
      {"one field only", {column("krrnd101.amnt")}, {"krrnd101.amnt"}},
      {"two fields", {column("krrnd100.away"), column("krrnd101.fine")}, {"krrnd100.away", "krrnd101.fine"}},
      {"an unknown table and a plain variable", {m.string_var("", 12, "tkrrnd199"), m.double_var("x", 1.005)}, {}},
  };
  struct Field {
    const char* name;
    int decimals, method;
  } fields[] = {{"krrnd100.trnc", 2, 0},
                {"krrnd100.half", 2, 1},
                {"krrnd100.away", 2, 2},
                {"krrnd101.amnt", 2, 1},
                {"krrnd101.fine", 3, 1}};
  // Seven decimals are more than any of the domains keeps, so a rounded field cannot equal an
  // untouched one.
  const double value = 2.0004999;
  for (const Case& c : cases) {
    fill(value);
    Symbol* result = nullptr;
    // An argument list in braces has a fixed length, so the vector is spread by its size. The
    // default branch passes two arguments; a case with three needs a branch of its own.
    switch (c.args.size()) {
      case 0: result = m.call("table.round", {}); break;
      case 1: result = m.call("table.round", {c.args[0]}); break;
      default: result = m.call("table.round", {c.args[0], c.args[1]}); break;
    }
    // The result is 0 even when nothing was rounded, as for the unknown table and the plain
    // variable.
    EXPECT_EQ(m.lval(result), 0) << c.what;
    for (const Field& f : fields) {
      bool rounded = false;
      for (const char* r : c.rounded) rounded = rounded || std::strcmp(r, f.name) == 0;
      EXPECT_EQ(get_dval(column(f.name)), rounded ? b_round(value, f.decimals, f.method) : value)
          << c.what << " " << f.name;
    }
  }
}

TEST_F(BiTableRound, EveryElementOfAnArrayColumn) {
  // Three different values show that each element is rounded for itself.
  const double values[] = {1.005, -2.675, 0.125};
  for (int i = 0; i < 3; ++i) elements("krrnd100.list")[i] = values[i];
  m.call("table.round", {column("krrnd100.list")});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(elements("krrnd100.list")[i], b_round(values[i], 2, 1)) << i;
  // Halves go away from zero under method 1: -2.675 becomes -2.68, and the exact tie 0.125 becomes
  // 0.13, not the even 0.12.
  EXPECT_EQ(elements("krrnd100.list")[0], 1.01);
  EXPECT_EQ(elements("krrnd100.list")[1], -2.68);
  EXPECT_EQ(elements("krrnd100.list")[2], 0.13);
}

}  // namespace
