// Joins, grouping and sorting over random in-memory tables with nulls,
// against SQLite in memory on the same rows (multisets where the order is
// free); the same again with kelo_sql_cacherows 2, which makes every buffer
// spill, leaving KSE_TMP empty afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

namespace sql_rsrelational_test {

using namespace sqlrs_test;

namespace {

SQLRSSCCondPtr Compare(SQLRSSCExprPtr a, SQLRSSCCompOperator op, SQLRSSCExprPtr b) {
  return std::make_unique<SQLRSSCComparison>(std::move(a), op, std::move(b));
}
SQLRSSCExprPtr K(int32_t v) { return std::make_unique<SQLRSSCIntegerConst>(v); }

// Each test runs once per parameter value, false with the default cache and true with the two-row
// one. The random seed is fixed, so both runs see the same rows and must agree with the same
// SQLite answers.
class RelationalTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    sql_dbc_fixture::reset();
    al_env_forget();
    if (GetParam()) sql_dbc_fixture::set_resource("kelo_sql_cacherows", "2");
    // One generator feeds both tables in turn, so swapping the two calls or adding a column
    // changes the rows of every test. Several tests rely on what these rows happen to hold, such
    // as an x equal to 3 or at least one unmatched join row.
    std::mt19937 rng(20261217);
    t1 = RandomTable("t1", {{"a", SQL_INTEGER}, {"b", SQL_STRING, 3}, {"c", SQL_REAL}, {"d", SQL_INTEGER}}, 300, 15, rng);
    t2 = RandomTable("t2", {{"x", SQL_INTEGER}, {"y", SQL_STRING, 3}, {"arr", SQL_INTEGER, 0, 3}}, 40, 15, rng);
    db.Load(*t1);
    db.Load(*t2);
  }
  // Trees built in a test body are already destroyed here, while tmp is a member and still exists.
  // A regular file found now is therefore one that no row source removed, and the count must be 0
  // in both modes.
  void TearDown() override {
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u) << "spill files left in KSE_TMP";
    al_env_forget();
  }
  // Optimises (as the statement does), runs and destroys a tree.
  std::vector<std::string> Run(SQLRSPtr tree) { return Rows(SQLRowSource::OptimizeRS(std::move(tree))); }
  // C1 and C2 count columns within their own table, whereas the first argument of Ref is the
  // position in the joined row. t1 fills positions 0 to 3, so x is Ref(4, C2(0)) and y is Ref(5,
  // C2(1)).
  const SQLColumnDescriptor* C1(int i) { return t1->Descriptor(i); }
  const SQLColumnDescriptor* C2(int i) { return t2->Descriptor(i); }

  // Must stay declared before env, whose initialiser calls tmp.path(); members are initialised in
  // declaration order.
  ksetest::TempDir tmp{"sqlexec"};
  ksetest::ScopedEnv env{"KSE_TMP", tmp.path()};
  std::shared_ptr<Table> t1, t2;
  SQLite db;
};

TEST_P(RelationalTest, CrossJoinWithFilter) {
  // where a = x and c < 1 and y <> b: the conjuncts on x and y become the
  // inner side's filter, with a and b as parameters.
  auto cross = std::make_unique<SQLRSCrossJoin>(Leaf(t1), Leaf(t2));
  auto where = std::make_unique<SQLRSSCAnd>(
      Compare(Ref(0, C1(0)), SQLRSSC_EQUAL, Ref(4, C2(0))),
      std::make_unique<SQLRSSCAnd>(Compare(Ref(2, C1(2)), SQLRSSC_LESS_THAN, std::make_unique<SQLRSSCRealConst>(1)),
                                   Compare(Ref(5, C2(1)), SQLRSSC_NOT_EQUAL, Ref(1, C1(1)))));
  // Leaves out d at position 3 and the array arr at position 6, which the SQL text below does not
  // select either.
  auto project = std::make_unique<SQLRSProject>(std::make_unique<SQLRSFilter>(std::move(cross), std::move(where)),
                                                Ints({0, 1, 2, 4, 5}));
  // A join promises no row order, so both sides are sorted as text before they are compared.
  auto mine = Sorted(Run(std::move(project)));
  auto theirs = Sorted(db.Query("select a, b, c, x, y from t1, t2 where a = x and c < 1 and y <> b"));
  EXPECT_FALSE(theirs.empty());
  EXPECT_EQ(mine, theirs);
}

TEST_P(RelationalTest, LeftOuterJoinNullExtendsUnmatchedRowsAndArrays) {
  // The test on d belongs to the join condition and not to a filter above it: a t1 row with d = 9
  // still comes out, with x, y and arr null, even if some x equals its a.
  auto join = std::make_unique<SQLRSLeftOuterJoin>(
      Leaf(t1), Leaf(t2),
      std::make_unique<SQLRSSCAnd>(Compare(Ref(0, C1(0)), SQLRSSC_EQUAL, Ref(4, C2(0))),
                                   Compare(Ref(3, C1(3)), SQLRSSC_LESS_THAN, K(6))));
  auto rows = Run(std::make_unique<SQLRSProject>(std::move(join), Ints({0, 1, 2, 3, 4, 5, 6})));
  std::vector<std::string> scalar;
  int unmatched = 0;
  for (const std::string& r : rows) {
    // The array is the last column and its elements are separated by commas, so the last bar
    // splits the scalar columns from it.
    size_t cut = r.rfind('|');
    scalar.push_back(r.substr(0, cut));
    // The suffix is ten characters long, and the size test comes first because size() - 10 would
    // wrap around on a shorter string. A matched row cannot end this way: a = x is not true when x
    // is null.
    if (scalar.back().size() >= 10 && scalar.back().compare(scalar.back().size() - 10, 10, "|NULL|NULL") == 0) {
      ++unmatched;
      EXPECT_EQ(r.substr(cut + 1), "[NULL,NULL,NULL]") << r;
    }
  }
  EXPECT_GT(unmatched, 0);
  EXPECT_EQ(Sorted(scalar), Sorted(db.Query("select a, b, c, d, x, y from t1 left join t2 on a = x and d < 6")));
}

TEST_P(RelationalTest, ConstantLeftOuterJoin) {
  auto empty = std::make_shared<Table>("e", std::vector<Column>{{"x", SQL_INTEGER}, {"arr", SQL_INTEGER, 0, 2}});
  // With no rows and no condition, the join still gives one row: null for the scalar, and a null
  // for each of the two array elements.
  EXPECT_EQ(Run(std::make_unique<SQLRSConstLeftOuterJoin>(Leaf(empty), nullptr)),
            (std::vector<std::string>{"NULL|[NULL,NULL]"}));
  auto rows = Run(std::make_unique<SQLRSConstLeftOuterJoin>(Leaf(t2), Compare(Ref(0, C2(0)), SQLRSSC_EQUAL, K(3))));
  std::vector<std::string> x;
  for (auto& r : rows) x.push_back(r.substr(0, r.find('|')));
  // Neither side is sorted, so the join must pass matching rows on in table order. Were there no 3
  // in x, the join would give one null row and SQLite none, and the test would fail.
  EXPECT_EQ(x, db.Query("select x from t2 where x = 3"));
  EXPECT_EQ(Run(std::make_unique<SQLRSConstLeftOuterJoin>(Leaf(t2), Compare(Ref(0, C2(0)), SQLRSSC_EQUAL, K(99)))).size(),
            1u);
}

// The order of the specs is the order of the output columns. In each triple the first number is
// the input column and the second the kind: 0 gives the grouping column itself, 1 applies the set
// function to the column, 2 counts rows whatever the column.
std::unique_ptr<SQLGroupSpecList> Specs(std::initializer_list<SQLGroupSpec> v) {
  auto l = std::make_unique<SQLGroupSpecList>();
  for (const auto& s : v) l->Append(s);
  return l;
}

TEST_P(RelationalTest, GroupByWithSetFunctions) {
  // group by b, a: count(*), count(c), min(c), max(d), sum(d), avg(d), sum(c)
  auto group = std::make_unique<SQLRSGroup>(Leaf(t1), Ints({1, 0}),
                               Specs({{1, 0, SQLSetFuncMin},
                                      {0, 0, SQLSetFuncMin},
                                      {0, 2, SQLSetFuncCount},
                                      {2, 1, SQLSetFuncCount},
                                      {2, 1, SQLSetFuncMin},
                                      {3, 1, SQLSetFuncMax},
                                      {3, 1, SQLSetFuncSum},
                                      {3, 1, SQLSetFuncAvg},
                                      {2, 1, SQLSetFuncSum}}));
  // The result is compared unsorted: groups must come out ordered by b, then a, with nulls last.
  auto mine = Run(std::move(group));
  auto theirs = db.Query(
      "select b, a, count(*), count(c), min(c), max(d), sum(d), avg(d), sum(c) from t1 group by b, a "
      "order by b nulls last, a nulls last");
  EXPECT_EQ(mine, theirs);
  EXPECT_GT(mine.size(), 20u);
  // Built and driven by hand because Run destroys its tree, and Spilled has to be asked of a
  // living group. Break then ends it after a single row, so TearDown also checks that a half-read
  // result leaves no file.
  SQLRSGroup spilling(Leaf(t1), Ints({0}), Specs({{0, 0, SQLSetFuncMin}, {3, 1, SQLSetFuncSum}}));
  SQLRSPrepareContext ctx;
  spilling.Prepare(&ctx);
  spilling.Exec();
  ASSERT_TRUE(spilling.Fetch());
  EXPECT_EQ(spilling.Spilled(), GetParam() ? True : False);
  spilling.Break();
  // Without grouping columns there is one group, also over nothing.
  auto none = std::make_shared<Table>("n", std::vector<Column>{{"a", SQL_INTEGER}});
  EXPECT_EQ(Run(std::make_unique<SQLRSGroup>(
                Leaf(none), Ints({}),
                Specs({{0, 2, SQLSetFuncCount}, {0, 1, SQLSetFuncMin}, {0, 1, SQLSetFuncSum}, {0, 1, SQLSetFuncAvg}}))),
            (std::vector<std::string>{"0|NULL|NULL|NULL"}));
  // With a grouping column, no input rows means no groups, unlike the single row above.
  EXPECT_TRUE(Run(std::make_unique<SQLRSGroup>(Leaf(none), Ints({0}), Specs({{0, 0, SQLSetFuncMin}}))).empty());
  auto two = std::make_shared<Table>("v", std::vector<Column>{{"a", SQL_INTEGER}});
  two->rows = {{Int(7)}, {Int(8)}};
  // The average of two integers keeps its fraction: (7 + 8) / 2 is 7.5, not 7.
  EXPECT_EQ(Run(std::make_unique<SQLRSGroup>(Leaf(two), Ints({}), Specs({{0, 1, SQLSetFuncAvg}}))),
            (std::vector<std::string>{"7.5"}));
}

// Thousands of groups (the hashed index grows, and with a small cache the
// groups go out in several runs), keyed by integers and by strings, and
// groups of reals (found by comparison), each against SQLite.
TEST_P(RelationalTest, ManyGroupsAndRealKeys) {
  auto many = std::make_shared<Table>(
      "m", std::vector<Column>{{"i", SQL_INTEGER}, {"s", SQL_STRING, 8}, {"v", SQL_INTEGER}});
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    // The cast to int comes before the subtraction, which would otherwise wrap around in unsigned
    // arithmetic. Keys run from -2500 to 2499.
    int k = static_cast<int>(rng() % 5000) - 2500;
    // Gives each k its own string, since 7 and 5003 share no factor and the keys span fewer than
    // 5003 values. For k = 1000, 7000 % 5003 makes "k1997". The longest form, such as "k-2491" for
    // k = -2500, fits the width of 8.
    many->rows.push_back({Int(k), Str("k" + std::to_string(k * 7 % 5003)), Int(n % 13)});
  }
  db.Load(*many);
  for (int key = 0; key < 2; ++key) {
    SCOPED_TRACE(key);
    auto mine = Run(std::make_unique<SQLRSGroup>(
        Leaf(many), Ints({key}),
        Specs({{key, 0, SQLSetFuncMin}, {0, 2, SQLSetFuncCount}, {2, 1, SQLSetFuncSum}, {2, 1, SQLSetFuncMax}})));
    const std::string column = key ? "s" : "i";
    EXPECT_EQ(mine, db.Query("select " + column + ", count(*), sum(v), max(v) from m group by " + column +
                             " order by " + column));
    EXPECT_GT(mine.size(), 4000u);
  }
  EXPECT_EQ(Run(std::make_unique<SQLRSGroup>(Leaf(t1), Ints({2}),
                                             Specs({{2, 0, SQLSetFuncMin}, {0, 2, SQLSetFuncCount}, {3, 1, SQLSetFuncSum}}))),
            db.Query("select c, count(*), sum(d) from t1 group by c order by c nulls last"));
}

TEST_P(RelationalTest, SumThatLeavesIntegerRangeIsAnError) {
  auto big = std::make_shared<Table>("big", std::vector<Column>{{"k", SQL_INTEGER}, {"v", SQL_INTEGER}});
  // Three rows fall to each key. Two of them sum to 2,000,000,000, which still fits 32 bits; the
  // third makes 3,000,000,000, past 2,147,483,647.
  for (int i = 0; i < 6; ++i) big->rows.push_back({Int(i % 2), Int(1000000000)});
  auto group = std::make_unique<SQLRSGroup>(Leaf(big), Ints({0}), Specs({{0, 0, SQLSetFuncMin}, {1, 1, SQLSetFuncSum}}));
  try {
    Run(std::move(group));
    FAIL() << "no overflow error";
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "22003");
  }
}

TEST_P(RelationalTest, DistinctAndPushedSortOrder) {
  // select distinct b (grouping without set functions), then sorted
  // descending through the group: nulls first.
  auto group = std::make_unique<SQLRSGroup>(Leaf(t1), Ints({1}), Specs({{1, 0, SQLSetFuncMin}}));
  auto specs = std::make_unique<SQLSortSpecList>();
  // Column 0 is the group's only output column, not column 0 of t1, where b is column 1.
  specs->Append(SQLSortSpec{0, SQLSortDescending});
  auto mine = Run(std::make_unique<SQLRSSort>(std::move(group), std::move(specs)));
  EXPECT_EQ(mine, db.Query("select distinct b from t1 order by b desc nulls first"));
}

TEST_P(RelationalTest, OrderByNullsLastAscendingFirstDescending) {
  auto specs = std::make_unique<SQLSortSpecList>();
  // All four columns are sort keys, so rows that tie are identical and the result does not depend
  // on a stable sort.
  specs->Append(SQLSortSpec{1, SQLSortAscending});
  specs->Append(SQLSortSpec{0, SQLSortDescending});
  specs->Append(SQLSortSpec{3, SQLSortAscending});
  specs->Append(SQLSortSpec{2, SQLSortDescending});
  SQLRSSort sort(Leaf(t1), std::move(specs));
  SQLRSPrepareContext ctx;
  sort.Prepare(&ctx);
  sort.Exec();
  std::vector<std::string> mine;
  while (sort.Fetch()) {
    std::string row;
    for (int i = 0; i < sort.GetNumCols(); ++i) row += (i ? "|" : "") + Text(sort.GetValueStoreAddr(i));
    mine.push_back(row);
  }
  // Asked after the last row has been fetched and before Break.
  EXPECT_EQ(sort.Spilled(), GetParam() ? True : False);
  sort.Break();
  EXPECT_EQ(mine, db.Query("select a, b, c, d from t1 order by b asc nulls last, a desc nulls first, "
                           "d asc nulls last, c desc nulls first"));
}

TEST_P(RelationalTest, PreparedSetKeepsArrivalOrder) {
  auto mine = Run(std::make_unique<SQLRSPrepare>(
      std::make_unique<SQLRSFilter>(Leaf(t1), Compare(Ref(0, C1(0)), SQLRSSC_GREATER_THAN, K(4)))));
  // The rowid follows the order of loading, and a null a fails the filter on both sides.
  EXPECT_EQ(mine, db.Query("select a, b, c, d from t1 where a > 4 order by rowid"));
}

INSTANTIATE_TEST_SUITE_P(Cache, RelationalTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ForcedSpill" : "Default"; });

}  // namespace

}  // namespace sql_rsrelational_test
