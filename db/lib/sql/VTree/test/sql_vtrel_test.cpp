// Relational nodes of the virtual tree: their columns, the group's output
// descriptors and the array checks, the retry filter's activation, and
// whole trees (join, filter, grouping, projection, sort) run through the
// leaves' fetches against SQLite, once with client operators and once
// with a driver that absorbs filters and merges the joins.
#include <random>

#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/VTree/sql_vtrel.h"
#include "db/lib/sql/VTree/test/vtree_builders.h"

namespace {

using namespace vtt;

// Builds small relational trees by hand over the dictionary tables and checks them in stages: the
// columns and errors that Validate settles, the row sources that CreateRS returns, and the rows
// delivered in the end. A tree is validated before its CreateRS is called. MemTables and gMode are
// the shared state through which a test tells the leaves' fetches what to read and how. The last
// test needs no written-down results, because SQLite answers an equivalent statement over the same
// random rows.
SQLVTNodePtr T(const char* name) { return std::make_unique<SQLVTTable>(name, 0); }
// The column number counts the columns of the group's child from 0, not the outputs of the group
// itself.
SQLGroupSpec GCol(int c) { return {c, SQLGroupSpec::GroupColumn, SQLSetFuncMin}; }
SQLGroupSpec GFun(SQLSetFuncSpec f, int c) { return {c, SQLGroupSpec::SetFunction, f}; }
SQLGroupSpec GStar() { return {0, SQLGroupSpec::CountStar, SQLSetFuncCount}; }

TEST_F(VTreeTest, JoinColumnsAndLookupOrder) {
  // The projection leaves three columns, so the join numbers these 0 to 2 and the two columns of
  // tsqlt002 follow as 3 and 4. Index 3 is therefore an a again, now that of the right table.
  auto left = std::make_unique<SQLVTProject>(T("tsqlt001"), std::vector<int>{cA, cB, cAmt});
  SQLVTCrossJoin join(std::move(left), T("tsqlt002"));
  join.Validate();
  EXPECT_EQ(join.GetNumCols(), 5);
  EXPECT_STREQ(join.GetColumnDescriptor(2)->GetName(), "amt");
  EXPECT_STREQ(join.GetColumnDescriptor(3)->GetName(), "a");
  EXPECT_EQ(join.GetColumnDescriptor(4)->GetType(), SQL_INTEGER);

  // A filter's condition sees its child's columns at level 0; a subquery's
  // reference of level -1 sees the enclosing node.
  SQLParameter p;
  // Column 3 exists in the outer tsqlt001 but not in tsqlt002 with its two columns, so the
  // reference can be resolved only at the enclosing level.
  auto sub = std::make_unique<SQLVTFilter>(T("tsqlt002"), Cmp(Col(1), SQLRSSC_EQUAL, Col(cAmt, -1)));
  SQLVTFilter outer(T("tsqlt001"), std::make_unique<SQLVTSCExists>(std::move(sub)));
  outer.Validate();
  // A filter passes on its child's columns, here the seven of tsqlt001; the subquery adds none.
  EXPECT_EQ(outer.GetNumCols(), 7);
}

TEST_F(VTreeTest, GroupDescriptorsAndArrayChecks) {
  struct Case {
    const char* what;
    SQLGroupSpec spec;
    std::string result;  // type,length,depth,name or the error
  } cases[] = {
      {"SUM(b)", GFun(SQLSetFuncSum, cB), "INTEGER,0,1,"},
      {"SUM(amt)", GFun(SQLSetFuncSum, cAmt), "REAL,0,1,"},
      {"AVG(b)", GFun(SQLSetFuncAvg, cB), "REAL,0,1,"},
      {"MIN(a)", GFun(SQLSetFuncMin, cA), "STRING,30,1,"},
      {"COUNT(a)", GFun(SQLSetFuncCount, cA), "INTEGER,0,1,"},
      {"COUNT(*)", GStar(), "INTEGER,0,1,"},
      {"group by b", GCol(cB), "INTEGER,4,1,b"},
      {"SUM(dat)", GFun(SQLSetFuncSum, cDat), "42T20 Invalid argument type for SUM function"},
      {"AVG(a)", GFun(SQLSetFuncAvg, cA), "42T20 Invalid argument type for AVG function"},
      {"MIN(arr)", GFun(SQLSetFuncMin, cArr), "42I51 Aggregate function applied to array column"},
      {"COUNT(arr)", GFun(SQLSetFuncCount, cArr), "42I51 Aggregate function applied to array column"},
  };
  for (Case& c : cases) {
    // One output per group keeps the descriptor under test at index 0. The node is built anew for
    // each case, so an error in one leaves nothing behind for the next.
    SQLVTGroup group(T("tsqlt001"), {}, {c.spec});
    std::string got;
    // The text is put together after Validate, so it stays empty when that raises. For SUM(b) it
    // becomes "INTEGER,0,1,": the name is empty and the length 0, whereas grouping by b keeps the
    // column's length 4 and its name.
    auto err = Error([&] {
      group.Validate();
      const SQLColumnDescriptor* d = group.GetColumnDescriptor(0);
      got = std::string(SQLGetTypeName(d->GetType())) + "," + std::to_string(d->GetLength()) + "," +
            std::to_string(d->GetDepth()) + "," + d->GetName();
    });
    if (!err.first.empty()) got = err.first + " " + err.second;
    EXPECT_EQ(got, c.result) << c.what;
  }
  // The first key is an allowed one, which shows that an array column in a later place is enough
  // to refuse the sort.
  SQLVTSort sort(T("tsqlt001"), {{cB, SQLSortAscending}, {cArr, SQLSortDescending}});
  EXPECT_EQ(Error([&] { sort.Validate(); }),
            std::make_pair(std::string("42I47"), std::string("Order by on array column not allowed")));

  // The lookup pass raises before array usage and types are looked at.
  SQLVTFilter filter(std::make_unique<SQLVTGroup>(T("tsqlt001"), std::vector<int>{},
                                                  std::vector<SQLGroupSpec>{GFun(SQLSetFuncSum, cA)}),
                     Cmp(Str("x"), SQLRSSC_LESS_THAN, Int(1)));
  // State 42T20 belongs to SUM over the string column a in the child, not to the filter's own
  // comparison of a string with an integer.
  EXPECT_EQ(Error([&] { filter.Validate(); }).first, "42T20");
}

TEST_F(VTreeTest, RetryFilterActivation) {
  // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(8142);
  MemTables()["tsqlt002"] = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 20, 0, rng);
  SQLVTRetryFilter bare(T("tsqlt002"));
  bare.Validate();  // no condition: nothing to look up
  bare.SetActive(True);
  // Even when active, a node without a condition hands out its child's row source with no filter
  // around it. The temporary lives until the end of the full expression, so the cast looks at a
  // live object.
  EXPECT_NE(dynamic_cast<sqlrs_test::MemFetch*>(bare.CreateRS().get()), nullptr);

  SQLVTRetryFilter retry(T("tsqlt002"));
  retry.SetFilter(Cmp(Col(1), SQLRSSC_GREATER_THAN, Int(3)));
  retry.Validate();
  EXPECT_NE(dynamic_cast<sqlrs_test::MemFetch*>(retry.CreateRS().get()), nullptr) << "inactive: the child itself";
  retry.SetActive(True);
  // Both row sources are held at the same time, because a second one made after the first was
  // freed could get the same address and the comparison below would prove nothing.
  SQLRSPtr a = retry.CreateRS();
  SQLRSPtr b = retry.CreateRS();
  EXPECT_NE(dynamic_cast<SQLRSFilter*>(a.get()), nullptr);
  EXPECT_NE(a.get(), b.get());
}

struct Mode {
  bool driver;
};
// The creator's parameters have no room for a mode, so it travels in this variable; it must be set
// before CreateRS reaches a leaf.
sqlrs_test::DriverMode gMode;
std::unique_ptr<SQLRSFetch> ModeFetch(const char* table, int physical, const SQLIndexHints* hints) {
  // This call is made for its entry in FetchCalls. The fetch it returns is dropped at once, and
  // one that knows gMode takes its place.
  MemFetchCreator(table, physical, hints);
  return std::make_unique<sqlrs_test::MemFetch>(MemTables().at(table), gMode);
}

TEST_F(VTreeTest, TreesRunAgainstSQLite) {
  std::mt19937 rng(142);
  auto t2 = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 60, 10, rng);
  MemTables()["tsqlt002"] = t2;
  sqlrs_test::SQLite db;
  db.Load(*t2);
  // SetUp installs MemFetchCreator again before each test, so the change does not reach the
  // others.
  SQLVTTable::SetFetchCreator(ModeFetch);
  sql_dbc_fixture::set_driver("tsqlt002", 0, "drv1");
  struct Case {
    const char* sql;
    bool ordered;
    std::function<SQLVTNodePtr()> make;
  } cases[] = {
      {"select x.a, y.b from tsqlt002 x, tsqlt002 y where x.b = y.b and y.b > 2", false,
       [] {
         // The join numbers x.a, x.b, y.a and y.b as 0 to 3, hence columns 1 and 3 in the
         // condition and the projection {0, 3} for x.a and y.b.
         auto join = std::make_unique<SQLVTCrossJoin>(T("tsqlt002"), T("tsqlt002"));
         auto filter = std::make_unique<SQLVTFilter>(
             std::move(join), std::make_unique<SQLVTSCAnd>(Cmp(Col(1), SQLRSSC_EQUAL, Col(3)),
                                                           Cmp(Col(3), SQLRSSC_GREATER_THAN, Int(2))));
         return std::make_unique<SQLVTProject>(std::move(filter), std::vector<int>{0, 3});
       }},
      {"select x.b, y.a from tsqlt002 x left join tsqlt002 y on x.b = y.b + 1", false,
       [] {
         // The condition belongs to the join and not to a filter above it, which would drop the
         // rows of x that have no partner.
         auto join = std::make_unique<SQLVTLeftOuterJoin>(
             T("tsqlt002"), T("tsqlt002"), Cmp(Col(1), SQLRSSC_EQUAL, Op<SQLVTSCAdd>(Col(3), Int(1))));
         return std::make_unique<SQLVTProject>(std::move(join), std::vector<int>{1, 2});
       }},
      {"select b, count(*), min(a), sum(b) from tsqlt002 where b is not null group by b order by 1 desc", true,
       [] {
         // The null test is written as b >= -100: a comparison with null is not true, so those
         // rows fall out. Both statements agree as long as no b lies below -100.
         auto filter = std::make_unique<SQLVTFilter>(T("tsqlt002"), Cmp(Col(1), SQLRSSC_GREATER_THAN_OR_EQUAL, Int(-100)));
         auto group = std::make_unique<SQLVTGroup>(
             std::move(filter), std::vector<int>{1},
             std::vector<SQLGroupSpec>{GCol(1), GStar(), GFun(SQLSetFuncMin, 0), GFun(SQLSetFuncSum, 1)});
         // The sort counts the outputs of the group, where b has become column 0.
         return std::make_unique<SQLVTSort>(std::move(group), std::vector<SQLSortSpec>{{0, SQLSortDescending}});
       }},
      {"select a, b from tsqlt002 where b in (select b from tsqlt002 where a = 'ab') order by b, a", true,
       [] {
         auto sub = std::make_unique<SQLVTProject>(
             std::make_unique<SQLVTFilter>(T("tsqlt002"), Cmp(Col(0), SQLRSSC_EQUAL, Str("ab"))), std::vector<int>{1});
         auto filter = std::make_unique<SQLVTFilter>(T("tsqlt002"),
                                                     std::make_unique<SQLVTSCInSubquery>(Col(1), std::move(sub)));
         // Sorting by both output columns leaves ties only between equal rows, so the order can be
         // compared directly.
         return std::make_unique<SQLVTPrepare>(std::make_unique<SQLVTSort>(
             std::move(filter), std::vector<SQLSortSpec>{{1, SQLSortAscending}, {0, SQLSortAscending}}));
       }},
  };
  for (bool driver : {false, true}) {
    gMode = sqlrs_test::DriverMode();
    gMode.driver = driver;
    for (Case& c : cases) {
      std::vector<std::string> mine;
      auto err = Error([&] {
        SQLVTNodePtr tree = c.make();
        tree->Validate();
        // The row sources are destroyed before the tree they came from, since locals go in reverse
        // order of declaration.
        SQLRSPtr rs = SQLRowSource::OptimizeRS(tree->CreateRS());
        // The driver absorbs the join and its filter into one fetch.
        if (driver && &c == &cases[0]) {
          EXPECT_NE(dynamic_cast<sqlrs_test::MemFetch*>(rs.get()), nullptr);
        }
        if (!driver) {
          EXPECT_EQ(dynamic_cast<sqlrs_test::MemFetch*>(rs.get()), nullptr);
        }
        mine = sqlrs_test::Rows(rs);
      });
      EXPECT_EQ(err.first + err.second, "") << c.sql;
      auto theirs = db.Query(c.sql);
      // Without an order by neither side promises an order, so both are sorted first. Ordered
      // cases are compared as delivered, which tests the sort as well.
      if (!c.ordered) {
        mine = sqlrs_test::Sorted(mine);
        theirs = sqlrs_test::Sorted(theirs);
      }
      EXPECT_EQ(mine, theirs) << c.sql << (driver ? " (driver)" : " (client)");
    }
  }
}

}  // namespace
