// The row-source framework: maximum rows, the deadline (313), Break and a
// new Exec, the visitors that attach, detach and set deadlines, the
// column-reference scopes (outer levels, nesting refused beyond 10), filter
// and project at run time.
#include <gtest/gtest.h>

#include <ctime>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Visitors/sql_visitor.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"

using namespace sqlrs_test;

namespace {

// Runs operators over small in-memory tables and compares the rows, rendered as text with |
// between the columns, with literal lists. A test prepares a tree, optionally attaches it or
// limits it, then executes and fetches by hand or through helpers. Counters and state on the
// MemFetch leaves show what reached the child. Tables built here hold n from 1 upwards and s as
// the remainder of n by 3, so the fourth row reads 4|1.
std::shared_ptr<Table> Numbers(const std::string& name, int n) {
  auto t = std::make_shared<Table>(name, std::vector<Column>{{"n", SQL_INTEGER}, {"s", SQL_STRING, 4}});
  for (int i = 1; i <= n; ++i) t->rows.push_back({Int(i), Str(std::to_string(i % 3))});
  return t;
}

SQLRSSCCondPtr Compare(SQLRSSCExprPtr a, SQLRSSCCompOperator op, SQLRSSCExprPtr b) {
  return std::make_unique<SQLRSSCComparison>(std::move(a), op, std::move(b));
}
// An integer constant.
SQLRSSCExprPtr K(int32_t v) { return std::make_unique<SQLRSSCIntegerConst>(v); }

class RowSourceTest : public ::testing::Test {
 protected:
  // Clears the shared driver fixture before each test, as one of the tests registers a driver in
  // it.
  void SetUp() override { sql_dbc_fixture::reset(); }
  std::shared_ptr<Table> ten = Numbers("ten", 10);
  // Initialised from ten, so it must stay declared after it. The tests also use this descriptor
  // for column 0 of other tables from Numbers, which have the same columns.
  const SQLColumnDescriptor* n = ten->Descriptor(0);
};

TEST_F(RowSourceTest, MaximumRows) {
  MemFetch fetch(ten);
  SQLRSPrepareContext ctx;
  fetch.Prepare(&ctx);
  fetch.SetMaxRows(0);
  EXPECT_TRUE(FetchAll(&fetch).empty());
  EXPECT_EQ(fetch.rowsServed, 0) << "maximum rows 0 asks no child";
  fetch.SetMaxRows(3);
  EXPECT_EQ(FetchAll(&fetch), (std::vector<std::string>{"1|1", "2|2", "3|0"}));
  // A negative maximum lifts the limit again, whereas 0 means no rows.
  fetch.SetMaxRows(-1);
  EXPECT_EQ(FetchAll(&fetch).size(), 10u);
  // A filter never limits its child: rows 1..10 rejected, two still come.
  auto twelve = Numbers("twelve", 12);
  SQLRSFilter filter(Leaf(twelve), Compare(Ref(0, n), SQLRSSC_GREATER_THAN, K(10)));
  filter.Prepare(&ctx);
  filter.SetMaxRows(2);
  EXPECT_EQ(FetchAll(&filter), (std::vector<std::string>{"11|2", "12|0"}));
}

TEST_F(RowSourceTest, PastDeadlineRaises313AndBreakThenExecRestarts) {
  SQLRSFilter filter(Leaf(ten), Compare(Ref(0, n), SQLRSSC_GREATER_THAN, K(0)));
  SQLRSPrepareContext ctx;
  filter.Prepare(&ctx);
  filter.Attach(7);
  filter.Exec();
  ASSERT_TRUE(filter.Fetch());
  ASSERT_TRUE(filter.Fetch());
  // The deadline is an absolute time in seconds, not a duration, so this one has already passed.
  // It is set in the middle of the fetch loop to show that a running execution notices it.
  filter.SetTimeOut(static_cast<int32_t>(std::time(nullptr)) - 5);
  // Setting the deadline on the root must reach the leaf's cursor as well.
  EXPECT_EQ(static_cast<MemFetch*>(filter.GetChild())->cursorDeadline, filter.GetDeadline());
  try {
    filter.Fetch();
    FAIL() << "no time-out";
  } catch (const SQLException& e) {
    EXPECT_EQ(e.GetKDBError(), 313);
    EXPECT_STREQ(e.GetMessageText(), "Query time out error");
  }
  filter.Break();
  // Break gives up the execution but keeps the attachment, so no new Attach is needed before the
  // next Exec.
  EXPECT_EQ(filter.GetState(), SQLRSState::Attached);
  // Zero removes the deadline; otherwise the expired one would stop this run too.
  filter.SetTimeOut(0);
  EXPECT_EQ(FetchAll(&filter).size(), 10u) << "a new Exec starts at the first row";
  filter.SetTimeOut(static_cast<int32_t>(std::time(nullptr)) + 3600);
  EXPECT_EQ(FetchAll(&filter).size(), 10u);
}

TEST_F(RowSourceTest, AttachAndCloseVisitEveryNode) {
  auto leaf = Leaf(ten);
  // The filter takes over ownership of the leaf; this pointer stays usable while the filter lives.
  MemFetch* fetch = leaf.get();
  SQLRSFilter filter(std::move(leaf), Compare(Ref(0, n), SQLRSSC_GREATER_THAN, K(0)));
  SQLRSPrepareContext ctx;
  filter.Prepare(&ctx);
  filter.Attach(42);
  EXPECT_EQ(fetch->session, 42);
  EXPECT_EQ(fetch->GetState(), SQLRSState::Attached);
  EXPECT_EQ(filter.GetState(), SQLRSState::Attached);
  filter.SetBufferSize(17);
  EXPECT_EQ(fetch->bufferSize, 17);
  // Close goes one step further back than Break: the session is dropped and both nodes return to
  // Prepared.
  filter.Close();
  EXPECT_EQ(fetch->session, -1);
  EXPECT_EQ(fetch->GetState(), SQLRSState::Prepared);
  EXPECT_EQ(filter.GetState(), SQLRSState::Prepared);
}

TEST_F(RowSourceTest, SortBreakAfterTwoRowsThenExecDeliversAllAgain) {
  auto specs = std::make_unique<SQLSortSpecList>();
  specs->Append(SQLSortSpec{1, SQLSortAscending});
  specs->Append(SQLSortSpec{0, SQLSortDescending});
  specs->Append(SQLSortSpec{1, SQLSortDescending});  // a repeat is dropped
  SQLRSSort sort(Leaf(ten), std::move(specs));
  EXPECT_EQ(sort.GetSpecs()->NrElements(), 2);
  SQLRSPrepareContext ctx;
  sort.Prepare(&ctx);
  sort.Exec();
  ASSERT_TRUE(sort.Fetch());
  ASSERT_TRUE(sort.Fetch());
  // Two rows, 9|0 and 6|0, are already out. Were the position kept, the next run would begin at
  // 3|0.
  sort.Break();
  EXPECT_EQ(FetchAll(&sort), (std::vector<std::string>{"9|0", "6|0", "3|0", "10|1", "7|1", "4|1", "1|1", "8|2", "5|2",
                                                       "2|2"}));
}

// A correlated subquery two levels down reads the outermost row; 11 nested
// subqueries are refused at Prepare.
TEST_F(RowSourceTest, OuterReferencesAndNestingLimit) {
  auto three = Numbers("three", 3);
  // Rows of the outer table for which some row two levels down equals it:
  // where exists (select from three where exists (select from three c
  //   where c.n = outer.n and c.n >= 2))
  auto inner = std::make_unique<SQLRSFilter>(
      Leaf(three), std::make_unique<SQLRSSCAnd>(Compare(Ref(0, n), SQLRSSC_EQUAL, Ref(0, n, -2)),
                                                Compare(Ref(0, n), SQLRSSC_GREATER_THAN_OR_EQUAL, K(2))));
  auto middle = std::make_unique<SQLRSFilter>(Leaf(three), std::make_unique<SQLRSSCExists>(std::move(inner)));
  SQLRSFilter outer(Leaf(ten), std::make_unique<SQLRSSCExists>(std::move(middle)));
  // Row 1 fails c.n >= 2, rows 2 and 3 find their equal in the inner table, and 4 to 10 have no
  // equal among three rows. Level -2 skips the middle table.
  EXPECT_EQ(Rows(&outer), (std::vector<std::string>{"2|2", "3|0"}));

  SQLRSPtr tree = Leaf(three);
  // Each turn puts the tree so far under a filter that reads one level out, and that filter under
  // an EXISTS, so 11 turns nest 11 subqueries, one beyond the limit.
  for (int level = 0; level < 11; ++level) {
    auto correlated = std::make_unique<SQLRSFilter>(std::move(tree), Compare(Ref(0, n), SQLRSSC_EQUAL, Ref(0, n, -1)));
    tree = std::make_unique<SQLRSFilter>(Leaf(three), std::make_unique<SQLRSSCExists>(std::move(correlated)));
  }
  SQLRSPrepareContext ctx;
  try {
    tree->Prepare(&ctx);
    FAIL() << "nesting not refused";
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "54001");
  }
  // Prepare left by an exception, so the scopes must have been popped while the stack unwound.
  EXPECT_EQ(ctx.Scope()->TopMap(), -1) << "every map pushed was released";
}

TEST_F(RowSourceTest, UncorrelatedExistsRunsOnceUntilReset) {
  auto leaf = Leaf(ten);
  MemFetch* sub = leaf.get();
  SQLRSSCExists exists(std::move(leaf));
  SQLRSPrepareContext ctx;
  exists.Prepare(&ctx);
  // Without outer references the answer cannot change between rows, so the first result is kept
  // and the subquery is not run again until Reset.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(exists.Evaluate(), TV_TRUE);
  EXPECT_EQ(sub->executions, 1);
  EXPECT_EQ(sub->rowsServed, 1) << "stops after the first row";
  exists.Reset();
  exists.Evaluate();
  EXPECT_EQ(sub->executions, 2);
}

TEST_F(RowSourceTest, ProjectShowsAColumnTwice) {
  auto two = Numbers("two", 2);
  SQLRSProject project(Leaf(two), Ints({1, 0, 1}));
  EXPECT_EQ(Rows(&project), (std::vector<std::string>{"1|1|1", "2|2|2"}));
  // The projected column hands out the very descriptor of its source column, not a copy.
  EXPECT_EQ(project.GetColumnDescriptor(1), two->Descriptor(0));
}

TEST_F(RowSourceTest, PrepareBuffersAtMostMaximumRows) {
  auto hundred = Numbers("hundred", 100);
  auto leaf = Leaf(hundred);
  MemFetch* fetch = leaf.get();
  SQLRSPrepare prepare(std::move(leaf));
  SQLRSPrepareContext ctx;
  prepare.Prepare(&ctx);
  prepare.SetMaxRows(5);
  EXPECT_EQ(FetchAll(&prepare).size(), 5u);
  // Unlike a filter, this node drops no rows, so it can stop reading its child as soon as the
  // maximum is reached.
  EXPECT_EQ(fetch->rowsServed, 5);
}

// The outer references of a pushed-down part: one parameter per distinct
// (level, column), bound to the outer value current at each execution.
TEST_F(RowSourceTest, OuterReferencesBecomeSharedParameters) {
  SQLRSNetFetchParams params;
  SQLParameter* p1 = params.AddOuterCref(-1, 0);
  EXPECT_EQ(params.AddOuterCref(-1, 0), p1);
  SQLParameter* p2 = params.AddOuterCref(-2, 0);
  EXPECT_NE(p2, p1);
  EXPECT_EQ(params.Entries().size(), 2u);
  MemFetch outer(ten), outermost(ten);
  SQLRSPrepareContext ctx;
  outermost.Prepare(&ctx);
  outer.Prepare(&ctx);
  // Scopes are pushed from the outside in. Seen from the pushed part on top, level -1 is outer and
  // level -2 is outermost.
  SQLRSScopeGuard g1(&ctx, 2, SQLRSStoreMap(&outermost), &outermost);
  SQLRSScopeGuard g2(&ctx, 2, SQLRSStoreMap(&outer), &outer);
  SQLRSScopeGuard g3(&ctx, 0, std::make_unique<const SQLValueStore*[]>(1), nullptr);  // the pushed part itself
  params.Prepare(&ctx);
  EXPECT_EQ(p1->GetType(), SQL_INTEGER);
  outermost.Exec();
  outer.Exec();
  outermost.Fetch();
  outer.Fetch();
  outer.Fetch();
  // The outermost source stands on its first row and outer on its second, hence 2 for p1 and 1 for
  // p2.
  params.Bind(1);
  EXPECT_EQ(p1->GetInteger(), 2);
  EXPECT_EQ(p2->GetInteger(), 1);
  outer.Fetch();
  params.Bind(1);
  EXPECT_EQ(p1->GetInteger(), 3) << "each execution sends the current value";
  pconstSQLValueStoreList stores;
  params.GetVariableStores(0, &stores);
  // From level 0 both references, at -1 and -2, lie outside and are listed; from level 1 only the
  // second would be.
  EXPECT_EQ(stores.NrElements(), 2);
}

TEST_F(RowSourceTest, ParameterAndInstanceVisitors) {
  SQLParameter p;
  p.SetType(SQL_INTEGER, 0);
  SQLRSSCAnd both(Compare(std::make_unique<SQLRSSCParameterRef>(&p), SQLRSSC_EQUAL, Ref(0, n)),
                  Compare(std::make_unique<SQLRSSCParameterRef>(&p), SQLRSSC_LESS_THAN, K(3)));
  SQLGetParametersVisitor parameters;
  both.AcceptVisit(parameters);
  // The same parameter object is used twice and counted twice, so the visitor does not remove
  // duplicates.
  EXPECT_EQ(parameters.Count(), 2) << "every occurrence";
  sql_dbc_fixture::set_driver("ten", 0, "udb5");
  SQLDatabaseInstance instance("ten", 0);
  SQLOperatesOnThisDBInstanceVisitor plain(&instance);
  both.AcceptVisit(plain);
  EXPECT_EQ(plain.GetResult(), True);
}

}  // namespace
