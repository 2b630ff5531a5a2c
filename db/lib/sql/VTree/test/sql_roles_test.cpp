// The role condition language (SQLParseSC over the fixture tables) and the
// roles manager over the fixture's permission entries: how entries of
// several roles and levels combine, checked by reading the table through
// its leaf (which applies the role filter) against SQLite with the WHERE
// the combination stands for.
#include <random>
#include <string>

#include "db/lib/dbc/kdb_compnr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "db/lib/sql/VTree/test/vtree_builders.h"

namespace {

using namespace vtt;

// Gives each test an empty set of roles with the database role type registered. Tests that need
// restrictions switch to an ordinary user themselves, since a super user would see everything.
class RolesTest : public VTreeTest {
 protected:
  void SetUp() override {
    VTreeTest::SetUp();
    rpl_reset();
    rpl_init_role_type(ROLE_TYPE_DB);
  }
  // The other tests read as the super user.
  void TearDown() override {
    rpl_reset();
    User("boss", "S");
  }
  RplRole* NewRole(const char* name) {
    RplRole* role = nullptr;
    // A failed creation is recorded without stopping the test, and the function then returns null.
    EXPECT_EQ(rpl_new_role(ROLE_TYPE_DB, name, &role), 1);
    return role;
  }
  // A user of type U (the super user has no roles).
  static void User(const char* name, const char* type) {
    // The user type is set by writing the user's file and reading it back, as there is no direct
    // setter used here. The assertion proves that the new user is really in force, without which
    // every role test would run as the previous one.
    inst_->write(std::string("lib/user/u") + name, std::string("usertype: ") + type + "\n");
    read_user_info(name, nullptr);
    ASSERT_EQ(al_base_res().usertype, type[0]);
  }
};

// Renders a condition tree as text so that a test can compare its shape with a string. Operators
// are written in prefix form, so "b = 1 or b = 2 and b = 3" gives OR(c1=1, AND(c1=2, c1=3)) and
// shows the precedence. Node kinds it does not know come out as a question mark.
std::string Describe(const SQLVTSCSearchCond* c) {
  if (!c) return "null";
  if (auto* b = dynamic_cast<const SQLVTSCBoolean*>(c)) {
    // And and Or share the base class tested above, so whatever is not an And is written as an Or.
    std::string s = dynamic_cast<const SQLVTSCAnd*>(c) ? "AND(" : "OR(";
    for (size_t i = 0; i < b->GetOperands().size(); ++i) s += (i ? ", " : "") + Describe(b->GetOperands()[i].get());
    return s + ")";
  }
  if (auto* n = dynamic_cast<const SQLVTSCNot*>(c)) return "NOT(" + Describe(n->GetOperand()) + ")";
  if (auto* cmp = dynamic_cast<const SQLVTSCComparison*>(c)) {
    auto side = [](const SQLVTSCRowValueConstr* r) -> std::string {
      // Only the first element of each side is looked at, which is enough for conditions that
      // compare single values.
      const SQLVTSCValueExpr* e = r->GetElement(0);
      if (auto* col = dynamic_cast<const SQLVTSCColumnRef*>(e)) return "c" + std::to_string(col->GetColumnId());
      if (auto* i = dynamic_cast<const SQLVTSCIntegerConst*>(e)) return std::to_string(i->GetValue());
      // std::to_string prints six decimals, so -1.5e3 is expected as -1500.000000 in the cases.
      if (auto* r2 = dynamic_cast<const SQLVTSCRealConst*>(e)) return std::to_string(r2->GetValue());
      if (auto* s = dynamic_cast<const SQLVTSCStringConst*>(e)) return "'" + s->GetText() + "'";
      // Arithmetic is reduced to one word: its presence is checked here, its result in the
      // comparison with SQLite.
      if (dynamic_cast<const SQLVTSCDyadicOperator*>(e)) return "expr";
      return "?";
    };
    return side(cmp->Left()) + SQLVTSCComparison::GetCompOperatorSymbol(cmp->GetOperator()) + side(cmp->Right());
  }
  return "?";
}

// Each case gives either the expected tree or the expected error as state and message. Some pairs
// mark the edges of the language: -1.5e3 is a literal, but 1e3 is read as 1 followed by an
// unexpected e3, and 300 nested parentheses parse where 12000 fail.
TEST_F(RolesTest, ConditionLanguage) {
  SQLVTTable t1("tsqlt001", 0), t2("tsqlt002", 0);
  std::string longText(3000, 'x');
  struct Case {
    SQLVTTable* table;
    std::string text;
    std::string result;  // the tree, or the error
  } cases[] = {
      {&t2, "a = 'x' and b = 2 or b = 3", "OR(AND(c0='x', c1=2), c1=3)"},
      {&t2, "b = 1 or b = 2 and b = 3", "OR(c1=1, AND(c1=2, c1=3))"},
      {&t2, "(b = 1 or b = 2) AND b <> 3", "AND(OR(c1=1, c1=2), c1<>3)"},
      {&t2, "b * 2 >= b + 10", "expr>=expr"},
      {&t2, "a = 'o''brien'", "c0='o'brien'"},
      {&t2, "a = \"say \"\"hi\"\"\"", "c0='say \"hi\"'"},
      {&t2, "b = -1.5e3", "c1=-1500.000000"},
      {&t2, "b != -7", "c1<>-7"},
      {&t2, "a = '" + longText + "'", "c0='" + longText + "'"},
      {&t2, "not a = 1", "QR000 Unexpected token 'a'"},
      {&t2, "b = 1e3", "QR000 Unexpected token 'e3'"},
      {&t2, "b = 1\r\n", "QR000 Unexpected token '\r'"},
      {&t2, "", "QR000 Unexpected end of condition"},
      {&t2, "b = ", "QR000 Unexpected end of condition"},
      {&t2, "b = 1 |", "QR000 Unexpected token '|'"},
      {&t1, "Status = 1", "QR002 Table tsqlt001 has no column 'Status'"},
      {&t2, "b = 99999999999", "QR001 Integer literal 99999999999 is out of range"},
      {&t2, "b = 1.0e999", "QR001 Real literal 1.0e999 is out of range"},
      {&t2, "b = 1 and", "QR000 Unexpected end of condition"},
      // Nesting past the parser's stacks fails like any other syntax error.
      {&t2, std::string(12000, '(') + "b = 1", "QR000 Unexpected token '('"},
      {&t2, std::string(300, '(') + "b = 1" + std::string(300, ')'), "c1=1"},
  };
  for (Case& c : cases) {
    std::string got;
    auto err = Error([&] {
      SQLVTSCCondPtr cond = SQLParseSC(c.text.c_str(), c.table);
      got = Describe(cond.get());
    });
    // An empty state means that nothing was thrown. Otherwise the error replaces the description,
    // so one string comparison covers both outcomes.
    if (!err.first.empty()) got = err.first + " " + err.second;
    EXPECT_EQ(got, c.result) << c.text;
  }
}

// Random texts over the language's bytes parse or fail with a QR error,
// never anything else; the next text is scanned from its own start.
TEST_F(RolesTest, RandomConditionsFailCleanly) {
  SQLVTTable t2("tsqlt002", 0);
  // The fixed seed makes the texts the same in every run, so a failing round can be repeated.
  std::mt19937 rng(8104);
  // Besides valid words the list holds pieces that break a text: a lone quote, a carriage return,
  // an unknown character and an integer that is out of range.
  const char* words[] = {"a", "b", "and", "OR", "not", "=", "<>", "<=", ">", "(", ")", "+", "-", "*", "/", "\\",
                         "&", "1", "-2", "3.5", "1e3", ".5e-2", "'x'", "\"y\"", "'", "\r", "!=", "99999999999", "#"};
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 9);
    for (int i = 0; i < n; ++i) text += std::string(words[rng() % (sizeof words / sizeof words[0])]) + " ";
    try {
      SQLVTSCCondPtr c = SQLParseSC(text.c_str(), &t2);
      ASSERT_NE(c, nullptr) << text;
      ++accepted;
    } catch (const SQLException& e) {
      // Only the class of the state is compared, as the precise error depends on the random text.
      // An exception of another type is not caught and fails the test.
      ASSERT_EQ(std::string(e.GetSQLState()).substr(0, 2), "QR") << text;
    }
  }
  // Guards against a parser that refuses everything, which would pass the loop without testing the
  // accepting path.
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(Describe(SQLParseSC("b = 4", &t2).get()), "c1=4");
}

// One permission entry to be given to a role. An empty condition text means that the entry applies
// to the whole table.
struct Perm {
  const char* role;
  const char* key;  // the fixture's key: "tsqlt002:*c" level 6, "tsqlt002:000c" level 5, ...
  uint8_t value;
  const char* condition;
};

TEST_F(RolesTest, CombinationsReadLikeSQLite) {
  User("clerk", "U");
  std::mt19937 rng(103);
  auto rows = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 300, 10, rng);
  // The same rows go into the in-memory table and into SQLite, so a difference in the results can
  // only come from the filter.
  MemTables()["tsqlt002"] = rows;
  sqlrs_test::SQLite db;
  db.Load(*rows);
  // The cases show how entries combine: a value of 2 with a condition adds rows, a value of 1 with
  // a condition takes rows away, and several roles are joined by OR. In "a OR NOT c" a row with b
  // = 3 is still read if its a is 'a'.
  struct Case {
    const char* what;
    std::vector<Perm> perms;
    const char* where;  // null: no restriction
  } cases[] = {
      {"no role gives access", {{"r1", "tsqlt001:*", 2, ""}}, "1 = 0"},
      {"unrestricted table access", {{"r1", "tsqlt002:*", 2, ""}}, nullptr},
      {"one unrestricted role wins", {{"r1", "tsqlt002:*c", 2, "b = 1"}, {"r2", "*:*", 8, ""}}, nullptr},
      {"c1 OR c2", {{"r1", "tsqlt002:*c", 2, "b = 1"}, {"r2", "tsqlt002:*c", 2, "a = 'ab'"}}, "b = 1 or a = 'ab'"},
      {"NOT c", {{"r1", "tsqlt002:*", 2, ""}, {"r1", "tsqlt002:*c", 1, "b = 3"}}, "not b = 3"},
      {"a OR NOT c",
       {{"r1", "tsqlt002:*", 2, ""}, {"r1", "tsqlt002:*c", 1, "b = 3"}, {"r1", "tsqlt002:*c", 2, "a = 'a'"}},
       "a = 'a' or not b = 3"},
      {"(a OR NOT c) OR b",
       {{"r1", "tsqlt002:*", 2, ""},
        {"r1", "tsqlt002:*c", 1, "b = 3"},
        {"r1", "tsqlt002:*c", 2, "a = 'a'"},
        {"r1", "tsqlt002:000c", 2, "b = 5"}},
       "(a = 'a' or not b = 3) or b = 5"},
      {"company entry without table access", {{"r1", "tsqlt002:000c", 2, "b > 4"}}, "b > 4"},
      {"arithmetic", {{"r1", "tsqlt002:*c", 2, "b * 2 >= b + 5"}}, "b * 2 >= b + 5"},
  };
  for (Case& c : cases) {
    sql_dbc_fixture::reset();
    rpl_reset();
    rpl_init_role_type(ROLE_TYPE_DB);
    // Conditions are cached per table and company, and every case uses the same pair. Without this
    // call a case would get the condition of the one before it.
    SQLRolesMgrExit();
    std::map<std::string, RplRole*> roles;
    for (const Perm& p : c.perms) {
      // Several entries may name the same role, which must be created once and then receive them
      // all.
      if (!roles.count(p.role)) roles[p.role] = NewRole(p.role);
      sql_dbc_fixture::add_permission(roles[p.role], p.key, p.value, p.condition);
    }
    const SQLVTSCSearchCond* vt = SQLRolesMgr::GetVTCondition("tsqlt002", 0);
    // A null condition means unrestricted access, which is different from the condition 1 = 0 that
    // lets no row through.
    EXPECT_EQ(vt == nullptr, c.where == nullptr) << c.what;
    SQLVTTable table("tsqlt002", 0);
    SQLRSPtr rs = table.CreateRS();
    std::string where = c.where ? std::string(" where ") + c.where : "";
    // Both sides are sorted because neither query asks for an order.
    EXPECT_EQ(sqlrs_test::Sorted(sqlrs_test::Rows(rs)), sqlrs_test::Sorted(db.Query("select a, b from tsqlt002" + where)))
        << c.what;
  }
}

// Follows a broken condition through the cache. The failure must carry the role's name, and it
// must come back unchanged on the second call although the faulty entry has been replaced by one
// that gives full access.
TEST_F(RolesTest, FailuresAreCachedAndNamed) {
  User("clerk", "U");
  RplRole* r = NewRole("sales");
  sql_dbc_fixture::add_permission(r, "tsqlt002:*c", 2, "nosuch = 1");
  auto first = Error([] { SQLRolesMgr::GetCondition("tsqlt002", 0); });
  EXPECT_EQ(first, std::make_pair(std::string("QR002"),
                                  std::string("Syntax error in role 'sales': Table tsqlt002 has no column 'nosuch'")));
  // The entry is gone now; the table keeps failing from the cache, while
  // another company is computed afresh.
  sql_dbc_fixture::reset();
  sql_dbc_fixture::add_permission(r, "tsqlt002:*", 2, "");
  EXPECT_EQ(Error([] { SQLRolesMgr::GetCondition("tsqlt002", 0); }), first);
  // Company 1 has no cached result, so it is worked out from the present entries and comes out
  // unrestricted.
  EXPECT_EQ(SQLRolesMgr::GetCondition("tsqlt002", 1), nullptr);

  // A condition that parses but does not validate.
  sql_dbc_fixture::add_permission(r, "tsqlt002:002c", 2, "a = 1");
  EXPECT_EQ(Error([] { SQLRolesMgr::GetCondition("tsqlt002", 2); }),
            std::make_pair(std::string("QR003"),
                           std::string("Syntax error in role 'sales': Incompatible types for comparison operator '='")));
}

// Checks whether the rows a user may read are the same as those he may update or delete. With the
// value 8 on the whole table he may update all he reads, but not delete it. A conditional entry
// that lowers access for some rows makes both answers false.
TEST_F(RolesTest, ReadSetTests) {
  User("clerk", "U");
  struct Case {
    std::vector<Perm> perms;
    bool update;
    bool remove;
  } cases[] = {
      {{{"r1", "tsqlt002:*", 2, ""}}, false, false},  // read only
      {{{"r1", "tsqlt002:*", 8, ""}}, true, false},   // may update, not delete
      {{{"r1", "tsqlt002:*", 16, ""}}, true, true},
      {{{"r1", "tsqlt002:*", 64, ""}, {"r1", "*:*", 16, ""}}, true, true},  // 64 counts as no entry
      {{{"r1", "tsqlt002:*", 16, ""}, {"r1", "tsqlt002:*c", 3, "b = 1"}}, false, false},
      {{{"r1", "tsqlt002:*", 1, ""}}, true, true},  // no access at all: nothing read without changing
  };
  for (Case& c : cases) {
    sql_dbc_fixture::reset();
    rpl_reset();
    rpl_init_role_type(ROLE_TYPE_DB);
    std::map<std::string, RplRole*> roles;
    // The first entry under a role name creates the role, and the later ones are added to it.
    for (const Perm& p : c.perms) {
      if (!roles.count(p.role)) roles[p.role] = NewRole(p.role);
      sql_dbc_fixture::add_permission(roles[p.role], p.key, p.value, p.condition);
    }
    EXPECT_EQ(SQLRolesMgr::ReadSetEqualsUpdateSet("tsqlt002", 0, 0) == True, c.update) << c.perms[0].value;
    EXPECT_EQ(SQLRolesMgr::ReadSetEqualsDeleteSet("tsqlt002", 0, 0) == True, c.remove) << c.perms[0].value;
  }
  User("boss", "S");
  // The super user has no roles, so there is no condition and the sets are equal whatever entries
  // remain from the last case.
  EXPECT_EQ(SQLRolesMgr::GetCondition("tsqlt002", 0), nullptr);
  EXPECT_EQ(SQLRolesMgr::ReadSetEqualsUpdateSet("tsqlt002", 0, 0), True);
}

// A logical company whose table data another (physical) company holds:
// the role must give access in both.
TEST_F(RolesTest, LogicalCompanyMappedToAnotherPhysicalOne) {
  User("clerk", "U");
  // The line assigns the data of table tsqlt002 for company 101 to company 100, which the check on
  // the physical company number confirms.
  ASSERT_TRUE(inst_->write(std::string("lib/compnr") + get_release(), "tsqlt002:100:101\n"));
  // The mapping read earlier has to be dropped, or the new file would go unnoticed.
  compnr_forget();
  SQLVTTable table("tsqlt002", 101);
  EXPECT_EQ(table.GetPhysicalCompnr(), 100);
  RplRole* r = NewRole("stock");
  sql_dbc_fixture::add_permission(r, "tsqlt002:100", 2, "");
  EXPECT_EQ(SQLRolesMgr::GetVTCondition("tsqlt002", 100), nullptr) << "the physical company itself: no restriction";
  // Access to company 100 alone is not enough for 101, although both read the same data.
  EXPECT_EQ(Describe(SQLRolesMgr::GetVTCondition("tsqlt002", 101)), "1=0") << "no access in the logical company";
  // Clears the cached refusal, so that the entry added next is taken into account.
  SQLRolesMgrExit();
  sql_dbc_fixture::add_permission(r, "tsqlt002:101c", 2, "b = 2");
  EXPECT_EQ(Describe(SQLRolesMgr::GetVTCondition("tsqlt002", 101)), "c1=2");
  // The instance directory is shared by the tests, so the mapping is emptied and forgotten again.
  // Otherwise later tests would find company 101 redirected.
  inst_->write(std::string("lib/compnr") + get_release(), "");
  compnr_forget();
}

}  // namespace
