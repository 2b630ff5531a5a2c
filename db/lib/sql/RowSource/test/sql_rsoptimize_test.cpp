// The optimiser on tree shapes: a table of trees with the shape each must
// have after OptimizeRS (filters absorbed or kept, projections narrowed or
// removed, parameters of nested loops, join merging with and without
// filters inside joins, nullify nodes pushed through or removed), and the
// rows some of them give.
#include <gtest/gtest.h>

#include <functional>

#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"

namespace sql_rsoptimize_test {

using namespace sqlrs_test;

namespace {

// Renders an optimised tree as a short string, so that one comparison checks operators, column
// lists and nesting together. Each case builds its tree from the fixture's tables, has it
// optimised, compares the string, and may then run the result to show that the rewriting kept the
// rows right. The fixture puts two tables on one kind of driver and the third on another, which
// decides whether a join can become a single fetch. Later tests cover the statement's entry point
// and the nullify operator by itself.
std::string Shape(SQLRowSource* rs) {
  auto list = [](const intList* l) {
    std::string s = "[";
    for (const auto* e = l->Head(); e; e = e->next) s += (e == l->Head() ? "" : ",") + std::to_string(e->element);
    return s + "]";
  };
  if (auto* f = dynamic_cast<MemFetch*>(rs)) return f->Shape();
  if (auto* f = dynamic_cast<SQLRSFilter*>(rs)) return "Filter(" + Shape(f->GetChild()) + ")";
  if (auto* p = dynamic_cast<SQLRSProject*>(rs)) {
    (void)p;
    // The child is left out, so these cases check the projection's columns but not what lies
    // below.
    return "Project" + list(p->GetColumns()) + "(...)";
  }
  // The bracketed list holds the columns of the left row that are passed as parameters to the
  // right side; empty brackets mean the right side does not depend on the left.
  if (auto* j = dynamic_cast<SQLRSCrossJoin*>(rs))
    return "Cross" + list(j->GetParameterColumns()) + "(" + Shape(j->GetLeft()) + "," + Shape(j->GetRight()) + ")";
  if (auto* j = dynamic_cast<SQLRSLeftOuterJoin*>(rs))
    return "LOJ" + list(j->GetParameterColumns()) + "(" + Shape(j->GetLeft()) + "," + Shape(j->GetRight()) + ")";
  if (auto* j = dynamic_cast<SQLRSConstLeftOuterJoin*>(rs)) return "CLOJ(" + Shape(j->GetChild()) + ")";
  if (auto* n = dynamic_cast<SQLRSNullify*>(rs)) return "Nullify" + list(n->GetColumns()) + "(" + Shape(n->GetChild()) + ")";
  // Group and Sort print their name alone: a case ending in one of them says nothing about the
  // tree beneath.
  if (dynamic_cast<SQLRSGroup*>(rs)) return "Group";
  if (dynamic_cast<SQLRSSort*>(rs)) return "Sort";
  return "?";
}

SQLRSSCCondPtr Eq(SQLRSSCExprPtr a, SQLRSSCExprPtr b) {
  return std::make_unique<SQLRSSCComparison>(std::move(a), SQLRSSC_EQUAL, std::move(b));
}
SQLRSSCCondPtr Less(SQLRSSCExprPtr a, SQLRSSCExprPtr b) {
  return std::make_unique<SQLRSSCComparison>(std::move(a), SQLRSSC_LESS_THAN, std::move(b));
}
SQLRSSCCondPtr And(SQLRSSCCondPtr a, SQLRSSCCondPtr b) { return std::make_unique<SQLRSSCAnd>(std::move(a), std::move(b)); }
SQLRSSCExprPtr K(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
SQLRSSCCondPtr Like(const char* value, const char* pattern) {
  return std::make_unique<SQLRSSCLike>(std::make_unique<SQLRSSCStringConst>(value, 1),
                                       std::make_unique<SQLRSSCStringConst>(pattern, 1));
}
// A node of a tree under construction.
template <class T, class... A>
SQLRSPtr Make(A&&... args) {
  // Returns the base pointer so that calls can be nested as children. The arguments are forwarded
  // because child trees and conditions are owned by unique pointers and can only be moved.
  return std::make_unique<T>(std::forward<A>(args)...);
}

class OptimizeTest : public ::testing::Test {
 public:
  void SetUp() override {
    sql_dbc_fixture::reset();
    // Tables a and b share a driver kind and can be merged; c has another, which keeps its joins
    // on the client.
    sql_dbc_fixture::set_driver("a", 0, "udb5");
    sql_dbc_fixture::set_driver("b", 0, "udb5");
    sql_dbc_fixture::set_driver("c", 0, "sqs7");
    // The keys cover the join cases: k = 10 of a has two partners in b, 20 has none and 30 has
    // one, while c matches 20 alone.
    a->rows = {{Int(1), Int(10)}, {Int(2), Int(20)}, {Int(3), Int(30)}};
    b->rows = {{Int(10), Int(100)}, {Int(10), Int(101)}, {Int(30), Int(300)}};
    c->rows = {{Int(20), Int(200)}};
  }
  // Makes a leaf that acts as a driver fetch and can take over filters and joins. The flags
  // describe what the driver declines: filters inside a join, or LIKE conditions. Leaf(), in
  // contrast, gives a plain fetch that leaves filters to the client.
  SQLRSPtr Driver(const std::shared_ptr<Table>& t, bool filtersInJoins = true, bool refuseLike = false) {
    DriverMode m;
    m.driver = true;
    m.filtersInJoins = filtersInJoins;
    m.refuseLike = refuseLike;
    return std::make_unique<MemFetch>(t, m);
  }
  // One descriptor serves all references here, since the columns of a, b and c are plain integers.
  SQLRSSCExprPtr R(int column) { return Ref(column, &integer); }

  SQLColumnDescriptor integer{"i", SQL_INTEGER, 0, 1};
  std::shared_ptr<Table> a = std::make_shared<Table>("a", std::vector<Column>{{"x", SQL_INTEGER}, {"k", SQL_INTEGER}});
  std::shared_ptr<Table> b = std::make_shared<Table>("b", std::vector<Column>{{"k", SQL_INTEGER}, {"z", SQL_INTEGER}});
  std::shared_ptr<Table> c = std::make_shared<Table>("c", std::vector<Column>{{"k", SQL_INTEGER}, {"z", SQL_INTEGER}});
};

struct Case {
  const char* name;
  // A function rather than a tree, because a tree is used up by optimising it and needs the tables
  // of the running fixture.
  std::function<SQLRSPtr(OptimizeTest&)> tree;
  const char* shape;
  std::vector<std::string> rows;  // checked when not empty (sorted)
};

TEST_F(OptimizeTest, ShapesAfterOptimisation) {
  using F = SQLRSFilter;
  using P = SQLRSProject;
  using X = SQLRSCrossJoin;
  using LOJ = SQLRSLeftOuterJoin;
  using N = SQLRSNullify;
  const Case cases[] = {
      {"a filter absorbed by its fetch disappears",
       [](OptimizeTest& t) { return Make<F>(t.Driver(t.a), Eq(t.R(0), K(2))); }, "a[0,1]{filtered}", {"2|20"}},
      {"a fetch refusing one conjunct leaves exactly that one",
       [](OptimizeTest& t) { return Make<F>(t.Driver(t.a, true, true), And(Eq(t.R(0), K(2)), Like("x", "."))); },
       "Filter(a[0,1]{filtered})", {"2|20"}},
      {"a projection naming a column twice pushes it once",
       [](OptimizeTest& t) { return Make<P>(Leaf(t.a), Ints({1, 1})); }, "Project[0,0](...)",
       {"10|10", "20|20", "30|30"}},
      {"an identity projection goes", [](OptimizeTest& t) { return Make<P>(Leaf(t.a), Ints({0, 1})); }, "a[0,1]", {}},
      {"a join conjunct goes to the inner side with one parameter for both uses",
       [](OptimizeTest& t) {
         // In the joined row columns 0 and 1 come from a, 2 and 3 from b. Both conjuncts read a's
         // column 1, yet it appears once in Cross[1]. Row 2|20 has no partner and disappears.
         return Make<F>(Make<X>(Leaf(t.a), Leaf(t.b)), And(Eq(t.R(1), t.R(2)), Less(t.R(1), t.R(3))));
       },
       "Cross[1](a[0,1],Filter(b[0,1]))", {"1|10|10|100", "1|10|10|101", "3|30|30|300"}},
      {"the same conjunct above a left outer join stays above it",
       [](OptimizeTest& t) {
         // Column 3 is on the inner side. Below the join, z = 100 would merely leave rows 2 and 3
         // without a partner, and they would come out with nulls instead of being dropped.
         return Make<F>(Make<LOJ>(Leaf(t.a), Leaf(t.b), Eq(t.R(1), t.R(2))), Eq(t.R(3), K(100)));
       },
       "Filter(LOJ[1](a[0,1],Filter(b[0,1])))", {"1|10|10|100"}},
      {"an outer-only conjunct above a left outer join moves to the outer side",
       [](OptimizeTest& t) {
         // Column 0 is on the outer side, whose values the join never changes, so filtering before
         // it gives the same rows. Row 2 has k = 20, finds no partner and is completed with nulls.
         return Make<F>(Make<LOJ>(Leaf(t.a), Leaf(t.b), Eq(t.R(1), t.R(2))), Eq(t.R(0), K(2)));
       },
       "LOJ[1](Filter(a[0,1]),Filter(b[0,1]))", {"2|20|NULL|NULL"}},
      {"a left outer join keeps column 0 of an outer side nobody reads",
       [](OptimizeTest& t) { return Make<P>(Make<LOJ>(Leaf(t.a), Leaf(t.b), nullptr), Ints({3})); },
       "Project[1](...)", {}},
      {"the worked example: grouped join on incompatible drivers",
       [](OptimizeTest& t) {
         // The join leaves one row, as k = 20 is the only key a and c share, so the result is one
         // group with x = 2 and a count of 1. The expected root is the group itself: neither the
         // sort nor the identity projection may remain above it.
         auto specs = std::make_unique<SQLGroupSpecList>();
         specs->Append(SQLGroupSpec{0, 0, SQLSetFuncMin});
         specs->Append(SQLGroupSpec{0, 2, SQLSetFuncCount});
         auto group = Make<SQLRSGroup>(Make<F>(Make<X>(t.Driver(t.a), t.Driver(t.c)), Eq(t.R(1), t.R(2))), Ints({0}),
                                       std::move(specs));
         auto sort = std::make_unique<SQLSortSpecList>();
         sort->Append(SQLSortSpec{0, SQLSortAscending});
         return Make<SQLRSSort>(Make<P>(std::move(group), Ints({0, 1})), std::move(sort));
       },
       "Group", {"2|1"}},
      {"compatible drivers merge a join into one fetch",
       [](OptimizeTest& t) { return Make<F>(Make<X>(t.Driver(t.a), t.Driver(t.b)), Eq(t.R(1), t.R(2))); },
       "(a x b)[0,1,2,3]{filtered}", {"1|10|10|100", "1|10|10|101", "3|30|30|300"}},
      {"a side's filter the driver refuses stays above the merged cross join",
       [](OptimizeTest& t) {
         // The fetch refuses the LIKE, which therefore has to be tested on the client. Above a
         // cross join it selects the same rows as on one side. The condition x = 1 leaves one row
         // of a, paired with the three rows of b.
         auto left = Make<F>(t.Driver(t.a, true, true), And(Eq(t.R(0), K(1)), Like("x", ".")));
         return Make<X>(std::move(left), t.Driver(t.b, true, true));
       },
       "Filter((a x b)[0,1,2,3])", {"1|10|10|100", "1|10|10|101", "1|10|30|300"}},
      {"an inner-side rest keeps a left outer join on the client",
       [](OptimizeTest& t) {
         // The LIKE is false here, so no row of b qualifies and every row of a is completed with
         // nulls. Moved above a merged join, the same condition would reject those rows
         // altogether.
         auto right = Make<F>(t.Driver(t.b, true, true), Like("x", "y"));
         return Make<LOJ>(t.Driver(t.a, true, true), std::move(right), Eq(t.R(1), t.R(2)));
       },
       "LOJ[1](a[0,1],Filter(b[0,1]{filtered}))", {"1|10|NULL|NULL", "2|20|NULL|NULL", "3|30|NULL|NULL"}},
      {"without filters in joins a cross join's side filters go above the merge",
       [](OptimizeTest& t) {
         // For a cross join x = 1 may be tested before or after joining, so the merge is still
         // possible with the filter applied to its result.
         return Make<X>(Make<F>(t.Driver(t.a, false), Eq(t.R(0), K(1))), t.Driver(t.b, false));
       },
       "(a x b)[0,1,2,3]{filtered}", {"1|10|10|100", "1|10|10|101", "1|10|30|300"}},
      {"without filters in joins a left outer join with an inner filter is not merged",
       [](OptimizeTest& t) {
         // This filter cannot go above the join as in the previous case: z = 100 would then reject
         // rows 2 and 3, which must appear with nulls. The driver takes no filter inside a join
         // either, so the two fetches stay separate.
         auto right = Make<F>(t.Driver(t.b, false), Eq(t.R(1), K(100)));
         return Make<LOJ>(t.Driver(t.a, false), std::move(right), Eq(t.R(1), t.R(2)));
       },
       "LOJ[1](a[0,1],b[0,1]{filtered})", {"1|10|10|100", "2|20|NULL|NULL", "3|30|NULL|NULL"}},
      {"without filters in joins an outer filter goes above the merged left outer join",
       [](OptimizeTest& t) {
         // An outer column is never replaced by a null, so x = 2 keeps the same rows after the
         // join as before it, and the merge can go ahead.
         auto left = Make<F>(t.Driver(t.a, false), Eq(t.R(0), K(2)));
         return Make<LOJ>(std::move(left), t.Driver(t.b, false), Eq(t.R(1), t.R(2)));
       },
       "(a <x b)[0,1,2,3]{filtered}", {"2|20|NULL|NULL"}},
      {"a filter rejecting nulls in a nullified column removes the nullify",
       [](OptimizeTest& t) { return Make<F>(Make<N>(t.Driver(t.a), Ints({1}), Eq(t.R(0), K(1))), Eq(t.R(1), K(10))); },
       "a[0,1]{filtered}", {"1|10"}},
      {"a conjunct true on nulls stays above the nullify",
       [](OptimizeTest& t) {
         // The condition has to see k after it was nullified. Row 1 keeps k = 10 and passes; row 2
         // has a null k and x = 2 and fails; row 3 has a null k too, but passes through x = 3.
         // Since a null k does not rule a row out, the nullify cannot be removed.
         return Make<F>(Make<N>(t.Driver(t.a), Ints({1}), Eq(t.R(0), K(1))),
                        std::make_unique<SQLRSSCOr>(Eq(t.R(1), K(10)), Eq(t.R(0), K(3))));
       },
       "Filter(Nullify[1](a[0,1]))", {"1|10", "3|NULL"}},
      {"a conjunct on other columns goes below the nullify",
       [](OptimizeTest& t) { return Make<F>(Make<N>(t.Driver(t.a), Ints({1}), Eq(t.R(0), K(1))), Eq(t.R(0), K(2))); },
       "Nullify[1](a[0,1]{filtered})", {"2|NULL"}},
      {"a projection without nullified columns removes the nullify",
       [](OptimizeTest& t) { return Make<P>(Make<N>(t.Driver(t.a), Ints({1}), Eq(t.R(0), K(1))), Ints({0})); },
       "a[0]", {"1", "2", "3"}},
      {"a projection keeping a nullified column narrows the nullify",
       [](OptimizeTest& t) { return Make<P>(Make<N>(t.Driver(t.a), Ints({0, 1}), Eq(t.R(0), K(1))), Ints({1})); },
       "Project[0](...)", {"10", "NULL", "NULL"}},
      {"a join of two incompatible drivers stays on the client",
       [](OptimizeTest& t) { return Make<X>(t.Driver(t.a), t.Driver(t.c)); }, "Cross[](a[0,1],c[0,1])", {}},
  };
  for (const Case& c : cases) {
    // The loop variable c hides the fixture's table c; the case functions reach that table through
    // their argument. Optimising takes over the tree and may return another node as the root, so
    // only the result is used from here on.
    SQLRSPtr root = SQLRowSource::OptimizeRS(c.tree(*this));
    EXPECT_EQ(Shape(root.get()), c.shape) << c.name;
    // An empty list means the rows are not checked, not that none are expected.
    if (!c.rows.empty()) {
      // Both sides are compared in sorted order, so a case does not depend on the order in which a
      // join delivers its rows.
      EXPECT_EQ(Sorted(Rows(root.get())), c.rows) << c.name;
    }
  }
}

// The statement optimises through SQLExecTree: the tree it hands over is
// replaced by the root the optimiser returns (here the fetch under an
// identity projection, which goes).
TEST_F(OptimizeTest, TheStatementsInterfaceHandsBackTheNewRoot) {
  auto leaf = std::make_unique<MemFetch>(a);
  // Remembered before the projection takes over the leaf, to recognise the node afterwards.
  MemFetch* fetch = leaf.get();
  std::unique_ptr<SQLExecTree> tree = std::make_unique<SQLRSProject>(std::move(leaf), Ints({0, 1}));
  tree = SQLExecTree::Optimize(std::move(tree));
  // The same object must come back, not an equal one: the projection is removed and its child
  // becomes the root.
  EXPECT_EQ(tree.get(), static_cast<SQLExecTree*>(fetch));
  EXPECT_EQ(Rows(static_cast<SQLRowSource*>(tree.get())).size(), 3u);
}

// A nullify shows its columns null where the condition is not true; a
// nullified array is null element by element.
TEST_F(OptimizeTest, NullifyRows) {
  auto t = std::make_shared<Table>("n", std::vector<Column>{{"k", SQL_INTEGER}, {"arr", SQL_INTEGER, 0, 3}, {"z", SQL_INTEGER}});
  Value arr;
  arr.null = false;
  arr.elements = {Int(1), Int(2), Int(3)};
  // The null key in the third row makes k = 1 neither true nor false. Only a true condition spares
  // the columns, so this row is nullified just like the second.
  t->rows = {{Int(1), arr, Int(5)}, {Int(2), arr, Int(6)}, {Null(), arr, Int(7)}};
  SQLRSNullify nullify(Leaf(t), Ints({1, 2}), Eq(R(0), K(1)));
  // Column 0 is not in the nullified list and keeps its value. The array in column 1 still shows
  // three elements, each of them null, while the plain column 2 becomes a single null.
  EXPECT_EQ(Rows(&nullify), (std::vector<std::string>{"1|[1,2,3]|5", "2|[NULL,NULL,NULL]|NULL", "NULL|[NULL,NULL,NULL]|NULL"}));
}

}  // namespace

}  // namespace sql_rsoptimize_test
