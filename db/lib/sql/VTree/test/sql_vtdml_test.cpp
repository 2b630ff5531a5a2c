// DELETE and UPDATE roots over fixture dictionaries whose references carry
// the mode words that matter: the dictionary checks with reference checking
// on and off, the SET clauses' types and arrays, the roles' read-set test
// (QP060, nothing sent) and the role condition ANDed after the statement's.
#include <random>

#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/VTree/sql_vtdml.h"
#include "db/lib/sql/VTree/test/vtree_builders.h"
#include "general/lib/al_1/env/al_roles.h"
#include "general/lib/al_1/env/al_userenv.h"

namespace {

using namespace vtt;

// Keeps one installation for the whole suite, with dictionaries that are written once, while user
// and roles are put back after each test because a test may change them.
class DMLTest : public VTreeTest {
 protected:
  static void SetUpTestSuite() {
    inst_ = new ksetest::Installation;
    ASSERT_TRUE(sql_dbc_fixture::install_dictionary(inst_->root()));
    const std::string root = inst_->root();
    // tsqlt003.c refers to tsqlt004.b with a checked mode that restricts
    // deletes ("1rc11"); tsqlt005.d with one that updates the parent on
    // delete ("1rr11"); tsqlt006 has no primary key.
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtsqlt003",
        "F\n:NAME tsqlt003.a\n:DOMA tcdesc\n"
        "F\n:NAME tsqlt003.c\n:DOMA tcqty\n:REFR tsqlt004.b\n:REFM 1rc11\n:RFER tsqlt003e01\n"
        "F\n:NAME tsqlt003.arr\n:DOMA tcqty\n:DEPT 3\n"
        "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tsqlt003.a\n"));
    // The parent's file lists its children again, each with the mode word that the child's own
    // file carries: 1rc11 for tsqlt003.c and 1rr11 for tsqlt005.d. Both sides have to be changed
    // together.
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtsqlt004",
        "F\n:NAME tsqlt004.a\n:DOMA tcdesc\n"
        "F\n:NAME tsqlt004.b\n:DOMA tcqty\n"
        "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tsqlt004.b\n"
        "R\n:REFC tsqlt003.c       1rc11\n"
        "R\n:REFC tsqlt005.d       1rr11\n"));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtsqlt005",
        "F\n:NAME tsqlt005.a\n:DOMA tcdesc\n"
        "F\n:NAME tsqlt005.d\n:DOMA tcqty\n:REFR tsqlt004.b\n:REFM 1rr11\n:RFER tsqlt005e01\n"
        "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tsqlt005.a\n"));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dtsqlt006",
                                                   "F\n:NAME tsqlt006.a\n:DOMA tcdesc\n"
                                                   "F\n:NAME tsqlt006.b\n:DOMA tcqty\n"));
    // Comes last, when the dictionary files above are in place.
    init_local_dd();
  }
  // Drops the roles and makes boss, a user of type S, current again. Without this the next test
  // would start as the clerk and under the clerk's role.
  void TearDown() override {
    rpl_reset();
    inst_->write("lib/user/uboss", "usertype: S\n");
    read_user_info("boss", nullptr);
  }
};

// Holds what a creator was called with. The physical number starts at -1 to show that nothing has
// been received, only the number of values is kept, and the condition is owned here so that a test
// can run it afterwards.
struct Sent {
  std::string table;
  int physical = -1;
  std::vector<int> columns;
  int values = 0;
  SQLRSSCCondPtr condition;
  int calls = 0;
};
// The recorders are plain functions without an object to store into, hence the global. Each
// statement under test first assigns a new Sent, so that calls and condition belong to that
// statement alone.
Sent gSent;

// Stand-ins for the executable delete and update: record what they get.
std::unique_ptr<SQLExecTree> RecordDelete(const char* table, int physical, SQLRSSCCondPtr condition) {
  gSent.table = table;
  gSent.physical = physical;
  gSent.condition = std::move(condition);
  ++gSent.calls;
  // There is nothing to execute, and the tests look only at gSent, not at the result of CreateET.
  return nullptr;
}
std::unique_ptr<SQLExecTree> RecordUpdate(const char* table, int physical, std::unique_ptr<intList> columns,
                                          SQLRSSCExprList values, SQLRSSCCondPtr condition) {
  // Table, physical number, condition and call count are recorded as for a delete, so an update
  // counts as one call too.
  RecordDelete(table, physical, std::move(condition));
  gSent.columns.clear();
  // The list is walked with its own cursor and copied in list order, which lets a test check the
  // order of the SET clauses.
  for (Bool more = columns->First(); more; more = columns->Next()) gSent.columns.push_back(columns->GetCurrent());
  gSent.values = static_cast<int>(values.size());
  return nullptr;
}

std::unique_ptr<SQLVTTable> Tab(const char* name) { return std::make_unique<SQLVTTable>(name, 0); }

// Builds a list of one clause. The column is its position in the table, counted from 0: in
// tsqlt003, 0 is a, 1 is c and 2 is arr.
SQLVTSetClauseList Set(int column, SQLVTSCExprPtr value) {
  SQLVTSetClauseList list;
  list.push_back(std::make_unique<SQLVTSetClause>(column, std::move(value)));
  return list;
}

TEST_F(DMLTest, DictionaryChecks) {
  // on and off hold the state and message joined by a blank, or an empty string for a valid
  // statement. Only the errors about child tables, the parent table and foreign key columns go
  // away with checking off. Those about primary keys, arrays and types stay. Deleting from
  // tsqlt003 is valid although it has a parent, since its mode restricts deletes of the parent's
  // rows.
  struct Case {
    const char* what;
    std::function<SQLVTNodePtr()> make;
    const char* on;   // with reference checking on
    const char* off;  // and off
  } cases[] = {
      {"delete tsqlt004", [] { return std::make_unique<SQLVTDelete>(Tab("tsqlt004"), nullptr, nullptr); },
       "42I65 Table 'tsqlt004' has child tables", ""},
      {"delete tsqlt005", [] { return std::make_unique<SQLVTDelete>(Tab("tsqlt005"), nullptr, nullptr); },
       "42I66 Table 'tsqlt005' has a parent table that needs to be updated on delete", ""},
      {"delete tsqlt003", [] { return std::make_unique<SQLVTDelete>(Tab("tsqlt003"), nullptr, nullptr); }, "", ""},
      {"delete tsqlt002 (unchecked child)",
       [] { return std::make_unique<SQLVTDelete>(Tab("tsqlt002"), nullptr, nullptr); }, "", ""},
      {"update tsqlt003 set a", [] { return std::make_unique<SQLVTUpdate>(Tab("tsqlt003"), nullptr, nullptr, Set(0, Str("x"))); },
       "42I67 Update on primary key column 'a'", "42I67 Update on primary key column 'a'"},
      {"update tsqlt003 set c", [] { return std::make_unique<SQLVTUpdate>(Tab("tsqlt003"), nullptr, nullptr, Set(1, Int(4))); },
       "42I68 Update on foreign key column 'c'", ""},
      {"update tsqlt003 set arr = 'x'",
       [] { return std::make_unique<SQLVTUpdate>(Tab("tsqlt003"), nullptr, nullptr, Set(2, Str("x"))); },
       "42I64 Array column 'arr' used in SET clause", "42I64 Array column 'arr' used in SET clause"},
      {"update tsqlt004 set a = 4",
       [] { return std::make_unique<SQLVTUpdate>(Tab("tsqlt004"), nullptr, nullptr, Set(0, Int(4))); },
       "42T14 Type conflict on integer constant. Type STRING expected",
       "42T14 Type conflict on integer constant. Type STRING expected"},
      {"update tsqlt006 set a", [] { return std::make_unique<SQLVTUpdate>(Tab("tsqlt006"), nullptr, nullptr, Set(0, Str("x"))); },
       "42I74 Table 'tsqlt006' has no primary key", "42I74 Table 'tsqlt006' has no primary key"},
  };
  for (int off : {0, 1}) {
    for (Case& c : cases) {
      sql_dbc_fixture::set_refs_off(off);
      // The statement is built inside the guarded call, so an error from its construction is
      // caught like one from Validate.
      auto err = Error([&] { c.make()->Validate(); });
      EXPECT_EQ(err.first.empty() ? "" : err.first + " " + err.second, off ? c.off : c.on)
          << c.what << (off ? " (references off)" : "");
    }
  }
}

TEST_F(DMLTest, ExecutionsUnderTheRoles) {
  // The creators are set on the classes, not on a statement, and must be in place before the first
  // CreateET.
  SQLVTDelete::SetETCreator(RecordDelete);
  SQLVTUpdate::SetETCreator(RecordUpdate);
  std::mt19937 rng(8143);
  auto rows = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 200, 10, rng);
  MemTables()["tsqlt002"] = rows;
  sqlrs_test::SQLite db;
  db.Load(*rows);

  // Super user: the statement's condition alone; an update's clauses in order.
  gSent = Sent();
  // amt comes before a here, against the order of the columns in the table. The check for cAmt, cA
  // below thus shows that the order of the statement is kept.
  SQLVTSetClauseList clauses = Set(cAmt, Real(2.5));
  clauses.push_back(std::make_unique<SQLVTSetClause>(cA, Str("x")));
  SQLVTUpdate update(Tab("tsqlt001"), nullptr, Cmp(Col(cB), SQLRSSC_EQUAL, Int(3)), std::move(clauses));
  update.Validate();
  update.CreateET();
  EXPECT_EQ(gSent.table, "tsqlt001");
  EXPECT_EQ(gSent.columns, (std::vector<int>{cAmt, cA}));
  EXPECT_EQ(gSent.values, 2);
  // A bare comparison means that nothing was ANDed to the statement's condition for the super
  // user.
  EXPECT_NE(dynamic_cast<SQLRSSCComparison*>(gSent.condition.get()), nullptr);

  // A clerk whose role reads and deletes the rows with b > 3.
  inst_->write("lib/user/uclerk", "usertype: U\n");
  read_user_info("clerk", nullptr);
  rpl_reset();
  rpl_init_role_type(ROLE_TYPE_DB);
  RplRole* role = nullptr;
  // The call reports success as 1 and hands back the new role, which the permissions below are
  // added to.
  ASSERT_EQ(rpl_new_role(ROLE_TYPE_DB, "stock", &role), 1);
  sql_dbc_fixture::add_permission(role, "tsqlt002:*c", 16, "b > 3");
  // Filters the in-memory rows with a captured condition. The condition is moved in, so each
  // captured one can be run only once.
  auto run = [&](SQLRSSCCondPtr condition) {
    SQLRSPtr rs = std::make_unique<SQLRSFilter>(sqlrs_test::Leaf(rows), std::move(condition));
    return sqlrs_test::Sorted(sqlrs_test::Rows(rs));
  };
  gSent = Sent();
  // The statement keeps b < 6 and the role b > 3, so with integers the rows with 4 and 5 remain.
  SQLVTDelete del(Tab("tsqlt002"), nullptr, Cmp(Col(1), SQLRSSC_LESS_THAN, Int(6)));
  del.Validate();
  del.CreateET();
  ASSERT_EQ(gSent.calls, 1);
  // An AND at the top shows that both conditions were sent. The rows it selects are compared with
  // SQLite's below.
  auto* both = dynamic_cast<SQLRSSCAnd*>(gSent.condition.get());
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(run(std::move(gSent.condition)), sqlrs_test::Sorted(db.Query("select a, b from tsqlt002 where b < 6 and b > 3")));

  gSent = Sent();
  // Without a WHERE the role condition must still arrive. A null condition here would mean a
  // delete of every row, including those the clerk may not touch.
  SQLVTDelete all(Tab("tsqlt002"), nullptr, nullptr);
  all.Validate();
  all.CreateET();
  EXPECT_EQ(run(std::move(gSent.condition)), sqlrs_test::Sorted(db.Query("select a, b from tsqlt002 where b > 3")))
      << "the role condition alone";

  // A role that reads more than it may delete: refused, nothing sent.
  sql_dbc_fixture::add_permission(role, "tsqlt002:*", 2, "");
  // Clears the earlier call, so that a count of 0 afterwards proves that no delete was created.
  gSent = Sent();
  // The same statement was validated and created before the permission was added. It is refused
  // now without a new Validate, so the role test belongs to CreateET and sees the permissions of
  // that moment.
  EXPECT_EQ(Error([&] { all.CreateET(); }),
            std::make_pair(std::string("QP060"),
                           std::string("Insufficient privileges or data permissions defined on table 'tsqlt002'")));
  EXPECT_EQ(gSent.calls, 0);
}

}  // namespace
