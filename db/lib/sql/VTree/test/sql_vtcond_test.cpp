// Search conditions of the virtual tree: flattening, pruning of company-
// number and REFERS TO predicates, the table leaf, and conditions run over
// the leaf's rows against SQLite with the same WHERE.
#include <random>

#include "db/lib/sql/RowSource/RSFilter/sql_rsfilter.h"
#include "db/lib/sql/VTree/test/vtree_builders.h"

namespace {

using namespace vtt;

// P(v) is the condition that column cB equals v, so different integers give operands that can be
// told apart. It serves tables other than tsqlt001 too: the last test validates P(3) over
// tsqlt002, where b is column 1, so cB has to be the index of b there as well.
SQLVTSCCondPtr P(int v) { return Cmp(Col(cB), SQLRSSC_EQUAL, Int(v)); }

TEST_F(VTreeTest, ConjunctionsAndDisjunctionsFlatten) {
  // The raw pointers are kept to compare addresses after ownership has passed into the tree.
  // Between release() and the construction of inner nothing owns the two conditions.
  auto* p = P(1).release();
  auto* q = P(2).release();
  SQLVTSCCondPtr inner = std::make_unique<SQLVTSCAnd>(SQLVTSCCondPtr(p), SQLVTSCCondPtr(q));
  auto r = P(3);
  auto* rr = r.get();
  // An operand that is itself an AND is replaced by its own operands: AND(AND(p, q), r) holds p,
  // q, r in that order. They are the same objects and not copies, which the pointer comparisons
  // below check.
  SQLVTSCAnd all(std::move(inner), std::move(r));
  ASSERT_EQ(all.GetOperands().size(), 3u);
  EXPECT_EQ(all.GetOperands()[0].get(), p);
  EXPECT_EQ(all.GetOperands()[1].get(), q);
  EXPECT_EQ(all.GetOperands()[2].get(), rr);
  // OR(OR(1, 2), AND(3, 4)) ends with three operands: 1, 2 and the AND as a whole. Only a nested
  // node of the same kind is dissolved.
  SQLVTSCOr any(std::make_unique<SQLVTSCOr>(P(1), P(2)), std::make_unique<SQLVTSCAnd>(P(3), P(4)));
  ASSERT_EQ(any.GetOperands().size(), 3u);
  EXPECT_NE(dynamic_cast<const SQLVTSCAnd*>(any.GetOperands()[2].get()), nullptr) << "no rewriting across kinds";
}

TEST_F(VTreeTest, CompnrAndReferencePruning) {
  SQLVTTable t1("tsqlt001", 0), t2("tsqlt002", 0);
  EXPECT_NE(t1.GetId(), t2.GetId());
  auto spec = [&](SQLVTTable* t) { return std::make_unique<SQLVTSCCompnrSpec>(t, 7); };
  auto ref = [] { return std::make_unique<SQLVTSCReference>(0, 1, P(9), SQLUnrefNone); };

  {  // p AND compnr leaves p itself
    auto p = P(1);
    auto* pp = p.get();
    SQLVTSCCompnrSpecList list;
    SQLVTSCCondPtr c = std::make_unique<SQLVTSCAnd>(std::move(p), spec(&t1));
    // Pruning takes over the tree, moves the company-number predicates into list and returns what
    // remains. One operand is left of the two here, so the AND disappears and the returned pointer
    // is p itself.
    c = SQLVTSCSearchCond::PruneCompnrSpec(std::move(c), &list);
    EXPECT_EQ(c.get(), pp);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->GetCompnrValue(), 7);
    // The pruned predicate still knows its table. Applying it writes 7 into t1, which was created
    // without a company parameter.
    list[0]->SetCompnr();
    EXPECT_EQ(t1.GetLogicalCompnr(), 7);
  }
  {  // only a company-number predicate: nothing is left
    SQLVTSCCompnrSpecList list;
    // A null result means that no condition remains, so callers must accept null as a condition
    // that lets all rows through.
    EXPECT_EQ(SQLVTSCSearchCond::PruneCompnrSpec(spec(&t1), &list), nullptr);
    EXPECT_EQ(list.size(), 1u);
  }
  {  // two tables keep both, with the rest an AND of two
    SQLVTSCCompnrSpecList list;
    // The predicates alternate with ordinary conditions: P(1), t1, P(2), t2. Both specifications
    // go to the list, and P(1) and P(2) stay behind under an AND.
    SQLVTSCCondList parts;
    parts.push_back(P(1));
    parts.push_back(spec(&t1));
    parts.push_back(P(2));
    parts.push_back(spec(&t2));
    SQLVTSCCondPtr c = SQLVTSCSearchCond::PruneCompnrSpec(std::make_unique<SQLVTSCAnd>(std::move(parts)), &list);
    EXPECT_EQ(list.size(), 2u);
    ASSERT_NE(dynamic_cast<SQLVTSCAnd*>(c.get()), nullptr);
    EXPECT_EQ(static_cast<SQLVTSCAnd*>(c.get())->GetOperands().size(), 2u);
  }
  // Each row builds a tree that pruning must refuse, with the exact state and message. make is a
  // function because pruning consumes the tree it is given. In the NOT row the specification sits
  // inside an AND below the NOT, so the refusal also has to work further down than the direct
  // operand.
  struct Case {
    const char* what;
    std::function<SQLVTSCCondPtr()> make;
    bool references;
    const char* state;
    const char* message;
  } cases[] = {
      {"compnr under OR", [&] { return std::make_unique<SQLVTSCOr>(P(1), spec(&t1)); }, false, "42I30",
       "Compnr specification in OR condition"},
      {"compnr under NOT", [&] { return std::make_unique<SQLVTSCNot>(std::make_unique<SQLVTSCAnd>(P(1), spec(&t1))); },
       false, "42I29", "Compnr specification in NOT condition"},
      {"two on one table", [&] { return std::make_unique<SQLVTSCAnd>(spec(&t1), spec(&t1)); }, false, "42I31",
       "Multiple compnr specifications on the same table"},
      {"REFERS TO under OR", [&] { return std::make_unique<SQLVTSCOr>(ref(), P(1)); }, true, "42I15",
       "REFERS TO predicate in OR condition"},
      {"REFERS TO under NOT", [&] { return std::make_unique<SQLVTSCNot>(ref()); }, true, "42I16",
       "REFERS TO predicate in NOT condition"},
  };
  for (Case& c : cases) {
    SQLVTSCCompnrSpecList specs;
    SQLVTSCReferenceList refs;
    auto err = Error([&] {
      if (c.references)
        SQLVTSCSearchCond::PruneReferences(c.make(), &refs);
      else
        SQLVTSCSearchCond::PruneCompnrSpec(c.make(), &specs);
    });
    EXPECT_EQ(err, std::make_pair(std::string(c.state), std::string(c.message))) << c.what;
  }
  SQLVTSCReferenceList refs;
  // REFERS TO is pruned in the same way as a company number: under a plain AND it moves to refs,
  // and no error is raised.
  SQLVTSCCondPtr rest = SQLVTSCSearchCond::PruneReferences(std::make_unique<SQLVTSCAnd>(ref(), P(4)), &refs);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_NE(refs[0]->ExtractJoinCond(), nullptr);
  // Once its join condition has been extracted, the reference yields no row-source condition of
  // its own.
  EXPECT_EQ(refs[0]->CreateRS(), nullptr);
}

TEST_F(VTreeTest, TableLeaf) {
  // The table keeps the parameter's address and reads its value when asked: rebinding from 12 to
  // 13 changes the answer without touching the table. The parameter must therefore outlive the
  // table.
  SQLParameter company;
  company.SetType(SQL_INTEGER, 0);
  company.BindInteger(12);
  SQLVTTable t("tsqlt002", &company);
  EXPECT_EQ(t.GetLogicalCompnr(), 12);
  company.BindInteger(13);
  EXPECT_EQ(t.GetLogicalCompnr(), 13);
  // A number set explicitly takes precedence over the bound parameter, which still holds 13 at
  // this point.
  t.SetCompnr(5);
  EXPECT_EQ(t.GetLogicalCompnr(), 5);
  EXPECT_EQ(t.GetIndexHints(), nullptr);
  // The hints come as a count and a byte string with one index number per byte, so entry 1 of the
  // two is 3.
  t.SetIndexHints(2, "\x01\x03", SQLIndexHintDescending);
  ASSERT_NE(t.GetIndexHints(), nullptr);
  EXPECT_EQ(t.GetIndexHints()->indexes[1], 3);
  EXPECT_EQ(Error([&] { t.SetIndexHints(5, "12345", SQLIndexHintNoOrder); }).first, "42I73");
  EXPECT_EQ(t.GetNumCols(), 2);
  EXPECT_STREQ(t.GetColumnDescriptor(1)->GetName(), "b");
  EXPECT_TRUE(t.ReCreateRSNeeded());

  // A name that cannot be a dictionary table is refused before any copy;
  // an unknown one by the dictionary.
  EXPECT_EQ(Error([] { SQLVTTable("tsqlt0020000000000000000000000000", 0); }).second,
            "Table tsqlt002000000000000 not found in the data dictionary");
  EXPECT_NE(Error([] { SQLVTTable("nosuch", 0); }).first, "");

  // More than 10 nested queries are refused.
  SQLVTNodeScope scope;
  // The same table may be pushed repeatedly, and each push takes an entry. MaxEntries pushes fill
  // the scope and the next one is refused.
  for (int i = 0; i < SQLVTNodeScope::MaxEntries; ++i) scope.Push(&t);
  EXPECT_EQ(Error([&] { scope.Push(&t); }).first, "54001");
}

// Conditions built as the grammar would, validated over tsqlt002 (a, b)
// and run through the leaf's fetch: the rows SQLite gives with the same
// WHERE.
TEST_F(VTreeTest, ConditionsRunAgainstSQLite) {
  // The fixed seed gives the same rows on every run, so a failing condition can be reproduced.
  std::mt19937 rng(66);
  auto rows = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 300, 10, rng);
  MemTables()["tsqlt002"] = rows;
  sqlrs_test::SQLite db;
  db.Load(*rows);
  // where is the text for SQLite and make the tree meant to say the same, so the two must be
  // changed together. The bound 1.5 gives equal rows whether b / 2 is a real or an integer
  // division: b = 3 gives 1.5 or 1, neither above it, and b = 4 gives 2 in both.
  struct Case {
    const char* where;
    std::function<SQLVTSCCondPtr()> make;
  } cases[] = {
      {"b = 3", [] { return P(3); }},
      {"b > 2 and b <= 5 or a = 'b'",
       [] {
         // AND binds tighter than OR in the SQL text, so the tree is an OR whose first operand is
         // the AND.
         return std::make_unique<SQLVTSCOr>(
             std::make_unique<SQLVTSCAnd>(Cmp(Col(1), SQLRSSC_GREATER_THAN, Int(2)),
                                          Cmp(Col(1), SQLRSSC_LESS_THAN_OR_EQUAL, Int(5))),
             Cmp(Col(0), SQLRSSC_EQUAL, Str("b")));
       }},
      {"not (b < 4)", [] { return std::make_unique<SQLVTSCNot>(Cmp(Col(1), SQLRSSC_LESS_THAN, Int(4))); }},
      {"b between 2 and 4",
       [] { return std::make_unique<SQLVTSCBetween>(Row(Col(1)), Row(Int(2)), Row(Int(4))); }},
      {"b in (1, 5, 7)",
       [] {
         auto set = std::make_unique<SQLVTSCGenericRowValueConstr>(Int(1));
         set->Append(Int(5));
         set->Append(Int(7));
         return std::make_unique<SQLVTSCInSet>(Col(1), std::move(set));
       }},
      {"b / 2 > 1.5", [] { return Cmp(Op<SQLVTSCDivide>(Col(1), Int(2)), SQLRSSC_GREATER_THAN, Real(1.5)); }},
      // LIKE takes a regular expression over the whole value.
      {"a || 'x' glob 'a*'",
       [] { return std::make_unique<SQLVTSCLike>(Op<SQLVTSCConcatenate>(Col(0), Str("x")), Str("a.*")); }},
  };
  for (Case& c : cases) {
    SQLVTTable table("tsqlt002", 0);
    SQLVTSCCondPtr cond = c.make();
    ValidateOver(&table, cond.get());
    // The leaf supplies the rows and the filter applies the condition. The condition is turned
    // into its row-source form only after ValidateOver has accepted it.
    SQLRSPtr rs = std::make_unique<SQLRSFilter>(table.CreateRS(), cond->CreateRS());
    // Neither side asks for an order, so both results are sorted before they are compared.
    EXPECT_EQ(sqlrs_test::Sorted(sqlrs_test::Rows(rs)),
              sqlrs_test::Sorted(db.Query(std::string("select a, b from tsqlt002 where ") + c.where)))
        << c.where;
  }
  // The recorded fetches show that the rows came through the leaf's own fetch, the last one for
  // tsqlt002.
  ASSERT_FALSE(FetchCalls().empty());
  EXPECT_EQ(FetchCalls().back().table, "tsqlt002");
}

}  // namespace
