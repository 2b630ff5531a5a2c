// The wire encodings of row sources, conditions, expressions and hints,
// read back by an independent decoder that renders every item
// (sql_wire::Render).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "db/lib/sql/NetWork/sql_tokenstring.h"
#include "db/lib/sql/RowSource/sql_rstokens.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/test/fixture/sql_wire_render.h"

namespace sql_rstokens_test {

using namespace sqlrs_test;

namespace {

// The length travels with the pointer because the encoding is binary: a count such as s:0 holds
// zero bytes, so the buffer cannot be read as a C string.
std::string Render(const SQLTokenString& ts) {
  const char* p = nullptr;
  int32_t n = 0;
  ts.GetString(&p, &n);
  return sql_wire::Render(reinterpret_cast<const unsigned char*>(p), n);
}

// A table leaf that writes what a network fetch of it would: [308][name][company][1003].
class WireLeaf : public MemFetch {
 public:
  // t is copied into the base, not moved, because the base is initialized first and t->name is
  // still read for _name afterwards.
  explicit WireLeaf(std::shared_ptr<Table> t) : MemFetch(t), _name(t->name) {}
  // Depth and parameters go unused because a table leaf holds no column references to resolve. The
  // hints are not written here either: for the root Tree appends them, and for a subquery the
  // enclosing condition does.
  void createTokenString(SQLTokenString* ts, int, SQLRSNetFetchParams*) override {
    ts->AppendToken(SQLNWTRSTable);
    ts->AppendMemory(_name.data(), static_cast<int32_t>(_name.size()));
    ts->AppendBs2(0);
    ts->AppendToken(SQLNWTNoIndexHints);
  }

 private:
  std::string _name;
};

// Both descriptors live at namespace scope because expressions are given their address. Type and
// length show up in the encoding only where a reference turns into a parameter: this one then
// gives 102 i:4.
SQLColumnDescriptor integer{"i", SQL_INTEGER, 4, 1};
SQLColumnDescriptor text{"s", SQL_STRING, 12, 1};

SQLRSSCExprPtr K(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
// strlen leaves the terminating NUL out, so S("ab") is rendered as 551 m2'ab'.
SQLRSSCExprPtr S(const char* v) { return std::make_unique<SQLRSSCStringConst>(v, static_cast<uint32_t>(std::strlen(v))); }
// Level 0 is the row source's own row, -1 the query one level out, -2 the one beyond. The encoding
// puts the level before the column: C(2, -1) gives 540 s:-1 s:2 where it is local.
SQLRSSCExprPtr C(int column, int level = 0) { return Ref(column, &integer, level); }
SQLRSSCCondPtr Cmp(SQLRSSCExprPtr a, SQLRSSCCompOperator op, SQLRSSCExprPtr b) {
  return std::make_unique<SQLRSSCComparison>(std::move(a), op, std::move(b));
}
// Built by push_back because the elements are move-only, and a braced initializer list would have
// to copy them.
SQLRSSCExprList List(SQLRSSCExprPtr a, SQLRSSCExprPtr b) {
  SQLRSSCExprList l;
  l.push_back(std::move(a));
  l.push_back(std::move(b));
  return l;
}

std::shared_ptr<Table> t_table() {
  return std::make_shared<Table>("t", std::vector<Column>{{"x", SQL_INTEGER}, {"k", SQL_INTEGER}});
}
SQLRSPtr T() { return std::make_unique<WireLeaf>(t_table()); }
// What one WireLeaf over t_table() renders to. The expected texts below are composed from it, so a
// change to the leaf's encoding or to the table's name must be made here too.
const char* kT = "308 m1't' s:0 1003";

// depth is the number of subqueries already entered from the start of the encoded part. A
// reference whose level reaches further out than that is written as a parameter and recorded in
// params, which the caller can then inspect.
std::string Cond(SQLRSSCSearchCond* c, int depth, SQLRSNetFetchParams* params) {
  SQLTokenString ts(20);
  c->createTokenString(&ts, depth, params);
  return Render(ts);
}
// Encodes a whole tree as the root, at depth 0. createTokenString leaves out the root's hints, so
// they are appended in a second call and end the text: 1000 when there are none.
std::string Tree(SQLRowSource* rs) {
  SQLTokenString ts(20);
  SQLRSNetFetchParams params;
  rs->createTokenString(&ts, 0, &params);
  rs->createHintsTokenString(&ts);
  return Render(ts);
}

}  // namespace

TEST(TokensTest, ConditionsAndExpressions) {
  struct Case {
    const char* name;
    std::function<SQLRSSCCondPtr()> make;
    // A factory instead of a finished condition, since conditions are move-only and could not be
    // listed in an initializer.
    std::string expected;
  };
  const Case cases[] = {
      {"equals", [] { return Cmp(C(1), SQLRSSC_EQUAL, K(7)); }, "410 s:1 540 s:0 s:1 552 i:7"},
      {"not equals", [] { return Cmp(C(1), SQLRSSC_NOT_EQUAL, K(7)); }, "411 s:1 540 s:0 s:1 552 i:7"},
      {"less than", [] { return Cmp(C(0), SQLRSSC_LESS_THAN, C(1)); }, "412 s:1 540 s:0 s:0 540 s:0 s:1"},
      {"greater than is 414 though its enum value is 3",
       [] { return Cmp(C(0), SQLRSSC_GREATER_THAN, K(1)); }, "414 s:1 540 s:0 s:0 552 i:1"},
      {"less or equal is 413 though its enum value is 4",
       [] { return Cmp(C(0), SQLRSSC_LESS_THAN_OR_EQUAL, K(1)); }, "413 s:1 540 s:0 s:0 552 i:1"},
      {"row values of width 2: both left, then both right",
       [] {
         // The count is the width of the row value, not the number of expressions: s:2 is followed
         // by four of them, two for each side.
         return std::make_unique<SQLRSSCComparison>(List(C(0), C(1)), SQLRSSC_GREATER_THAN_OR_EQUAL, List(K(1), K(2)));
       },
       "415 s:2 540 s:0 s:0 540 s:0 s:1 552 i:1 552 i:2"},
      {"between: count, tested, lower, upper",
       [] {
         // Three lists of equal width. The width is written once, as s:1, and the three lists
         // follow it without counts of their own.
         SQLRSSCExprList v, lo, hi;
         v.push_back(C(0));
         lo.push_back(K(1));
         hi.push_back(K(9));
         return std::make_unique<SQLRSSCBetween>(std::move(v), std::move(lo), std::move(hi));
       },
       "420 s:1 540 s:0 s:0 552 i:1 552 i:9"},
      {"IN: the count follows the tested value",
       [] { return std::make_unique<SQLRSSCInSet>(C(0), List(K(3), K(4))); }, "421 540 s:0 s:0 s:2 552 i:3 552 i:4"},
      {"LIKE: a 3-character constant is a 3-byte memory item",
       [] { return std::make_unique<SQLRSSCLike>(Ref(1, &text), S("a.*")); }, "422 540 s:0 s:1 551 m3'a.*'"},
      {"AND, OR, NOT with counts",
       [] {
         // Each connective is written before its operands. OR gives 401 s:2, then the AND with its
         // own 400 s:2 and two comparisons, then the NOT as 402, which needs no count because it
         // has one operand.
         auto a = std::make_unique<SQLRSSCAnd>(Cmp(C(0), SQLRSSC_EQUAL, K(1)), Cmp(C(1), SQLRSSC_EQUAL, K(2)));
         auto o = std::make_unique<SQLRSSCOr>(std::move(a), std::make_unique<SQLRSSCNot>(Cmp(C(0), SQLRSSC_EQUAL, K(3))));
         return o;
       },
       "401 s:2 400 s:2 410 s:1 540 s:0 s:0 552 i:1 410 s:1 540 s:0 s:1 552 i:2 402 410 s:1 540 s:0 s:0 552 i:3"},
      {"arithmetic, concatenation, indexing, cast, real and date constants",
       [] {
         // Column 0 * 2 + (column 1 - 1) % (8 / 4). In prefix order this is 500 for the sum, 502
         // with its two operands, then 504 over 501 and 503. Each operator takes exactly two
         // operands, so no counts or brackets are written.
         auto sum = std::make_unique<SQLRSSCAdd>(
             std::make_unique<SQLRSSCMultiply>(C(0), K(2)),
             std::make_unique<SQLRSSCModulo>(std::make_unique<SQLRSSCSubtract>(C(1), K(1)),
                                             std::make_unique<SQLRSSCDivide>(K(8), K(4))));
         // The target type comes between the cast and its operand: 530 102 553 d:2.5.
         auto rhs = std::make_unique<SQLRSSCReinterpretCast>(std::make_unique<SQLRSSCRealConst>(2.5), SQL_INTEGER);
         auto c1 = Cmp(std::move(sum), SQLRSSC_EQUAL, std::move(rhs));
         auto cat = std::make_unique<SQLRSSCConcatenate>(S("ab"), std::make_unique<SQLRSSCIndexing>(C(1), K(2)));
         auto c2 = Cmp(std::move(cat), SQLRSSC_EQUAL, std::make_unique<SQLRSSCDateConst>(738000));
         return std::make_unique<SQLRSSCAnd>(std::move(c1), std::move(c2));
       },
       "400 s:2 410 s:1 500 502 540 s:0 s:0 552 i:2 504 501 540 s:0 s:1 552 i:1 503 552 i:8 552 i:4 530 102 553 d:2.5 "
       "410 s:1 510 551 m2'ab' 520 540 s:0 s:1 552 i:2 554 i:738000"},
      {"a substring without a length ends with [40]",
       [] {
         // The null third argument means no length was given. 40 takes its place, so a reader can
         // tell that the next item, 551, is the right side of the comparison and not a length.
         return Cmp(std::make_unique<SQLRSSCSubstr>(Ref(1, &text), K(2), nullptr), SQLRSSC_EQUAL, S("x"));
       },
       "410 s:1 511 540 s:0 s:1 552 i:2 40 551 m1'x'"},
  };
  for (const Case& c : cases) {
    SQLRSNetFetchParams params;
    SQLRSSCCondPtr cond = c.make();
    EXPECT_EQ(Cond(cond.get(), 0, &params), c.expected) << c.name;
    // These references all have level 0, which is local at any depth, so none may be recorded as a
    // parameter.
    EXPECT_TRUE(params.Entries().empty()) << c.name;
  }
}

TEST(TokensTest, OuterReferencesBecomeOneParameterPerColumnAndLevel) {
  // Level -1 at depth 1 (inside a subquery of the encoded part) is local.
  SQLRSNetFetchParams params;
  // The rule is that a level is local when it is not below minus the depth: -1 at depth 1 passes
  // and is written unchanged as 540 s:-1 s:2.
  auto local = Cmp(C(2, -1), SQLRSSC_EQUAL, C(0));
  EXPECT_EQ(Cond(local.get(), 1, &params), "410 s:1 540 s:-1 s:2 540 s:0 s:0");
  EXPECT_TRUE(params.Entries().empty());

  // At depth 0 it lies outside: a parameter reference, the same parameter
  // for a second reference to the same column, another for another level.
  auto outer = std::make_unique<SQLRSSCAnd>(
      std::make_unique<SQLRSSCAnd>(Cmp(C(2, -1), SQLRSSC_EQUAL, C(0)), Cmp(C(2, -1), SQLRSSC_LESS_THAN, C(1))),
      Cmp(C(2, -2), SQLRSSC_EQUAL, C(0)));
  // Three outer references but two entries: column 2 at level -1 occurs twice and shares one
  // parameter, while column 2 at level -2 gets its own.
  std::string got = Cond(outer.get(), 0, &params);
  ASSERT_EQ(params.Entries().size(), 2u);
  // The ids are assigned at run time, so the expected text is put together from the entries, which
  // stand in order of first use.
  const std::string p1 = std::to_string(params.Entries()[0]->GetParam()->GetId());
  const std::string p2 = std::to_string(params.Entries()[1]->GetParam()->GetId());
  EXPECT_NE(p1, p2);
  EXPECT_EQ(params.Entries()[0]->GetRelScopeLevel(), -1);
  EXPECT_EQ(params.Entries()[1]->GetRelScopeLevel(), -2);
  // The inner AND is merged into the outer one: a single 400 with s:3, not two nested with s:2.
  // Each 541 carries the parameter's id, then the type and length of the referenced column.
  EXPECT_EQ(got, "400 s:3 410 s:1 541 i:" + p1 + " 102 i:4 540 s:0 s:0 412 s:1 541 i:" + p1 +
                     " 102 i:4 540 s:0 s:1 410 s:1 541 i:" + p2 + " 102 i:4 540 s:0 s:0");

  // A host variable: its own id, type and length.
  SQLParameter host;
  // The length differs from the 12 of the text column it is compared with, so 101 i:8 shows that
  // type and length come from the parameter itself.
  host.SetType(SQL_STRING, 8);
  auto hv = Cmp(Ref(1, &text), SQLRSSC_EQUAL, std::make_unique<SQLRSSCParameterRef>(&host));
  EXPECT_EQ(Cond(hv.get(), 0, &params), "410 s:1 540 s:0 s:1 541 i:" + std::to_string(host.GetId()) + " 101 i:8");
}

TEST(TokensTest, SubqueriesGoOneDepthDownWithTheirHints) {
  // EXISTS (SELECT * FROM t WHERE t.x = outer.k): the outer reference is
  // level -1 inside the subquery, so local at depth 0 + 1.
  SQLRSNetFetchParams params;
  // The condition is encoded at depth 0, but the filter inside it at depth 1, which keeps C(1, -1)
  // a column reference and leaves params empty.
  auto exists = std::make_unique<SQLRSSCExists>(
      std::make_unique<SQLRSFilter>(T(), Cmp(C(0), SQLRSSC_EQUAL, C(1, -1))));
  EXPECT_EQ(Cond(exists.get(), 0, &params),
            std::string("424 304 410 s:1 540 s:0 s:0 540 s:-1 s:1 ") + kT + " 1000");
  EXPECT_TRUE(params.Entries().empty());

  // The tested value stands before the subquery, and the closing 1000 is the subquery's hints
  // block, since Cond itself appends none.
  auto in = std::make_unique<SQLRSSCInSubquery>(C(0), std::make_unique<SQLRSProject>(T(), Ints({1})));
  EXPECT_EQ(Cond(in.get(), 0, &params), std::string("423 540 s:0 s:0 300 s:1 s:1 ") + kT + " 1000");

  auto scalar = Cmp(C(0), SQLRSSC_EQUAL, std::make_unique<SQLRSSCScalarSubquery>(T()));
  EXPECT_EQ(Cond(scalar.get(), 0, &params), std::string("410 s:1 540 s:0 s:0 550 ") + kT + " 1000");
}

// A source writes its own token and arguments first and its inputs last. The single 1000 at the
// end belongs to the root; inputs without hints add no block of their own, as the two leaves of
// the cross join show.
TEST(TokensTest, RowSourcesInPrefixOrder) {
  struct Case {
    const char* name;
    std::function<SQLRSPtr()> make;
    std::string expected;
  };
  const Case cases[] = {
      {"project", [] { return std::make_unique<SQLRSProject>(T(), Ints({1, 0})); },
       std::string("300 s:2 s:1 s:0 ") + kT + " 1000"},
      {"prepare", [] { return std::make_unique<SQLRSPrepare>(T()); }, std::string("301 ") + kT + " 1000"},
      {"sort",
       [] {
         // Keys are written in the order appended, most significant first, each as column and
         // direction: s:1 51 for descending, s:0 50 for ascending.
         auto specs = std::make_unique<SQLSortSpecList>();
         specs->Append({1, SQLSortDescending});
         specs->Append({0, SQLSortAscending});
         return std::make_unique<SQLRSSort>(T(), std::move(specs));
       },
       std::string("302 s:2 s:1 51 s:0 50 ") + kT + " 1000"},
      {"group: grouping columns, then the result columns",
       [] {
         auto specs = std::make_unique<SQLGroupSpecList>();
         // For a grouping column only the column is written, 60 s:0; the function given here does
         // not appear.
         specs->Append({0, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
         // count(*) is the bare token 61, without a column, so the 0 given here is dropped as
         // well.
         specs->Append({0, SQLGroupSpec::CountStar, SQLSetFuncCount});
         specs->Append({1, SQLGroupSpec::SetFunction, SQLSetFuncSum});
         specs->Append({1, SQLGroupSpec::SetFunction, SQLSetFuncAvg});
         specs->Append({1, SQLGroupSpec::SetFunction, SQLSetFuncMin});
         specs->Append({1, SQLGroupSpec::SetFunction, SQLSetFuncMax});
         specs->Append({1, SQLGroupSpec::SetFunction, SQLSetFuncCount});
         return std::make_unique<SQLRSGroup>(T(), Ints({0}), std::move(specs));
       },
       std::string("303 s:1 s:0 s:7 60 s:0 61 65 s:1 66 s:1 63 s:1 64 s:1 62 s:1 ") + kT + " 1000"},
      {"filter", [] { return std::make_unique<SQLRSFilter>(T(), Cmp(C(0), SQLRSSC_EQUAL, K(1))); },
       std::string("304 410 s:1 540 s:0 s:0 552 i:1 ") + kT + " 1000"},
      {"cross join: left, then right", [] { return std::make_unique<SQLRSCrossJoin>(T(), T()); },
       std::string("307 ") + kT + " " + kT + " 1000"},
      {"left outer join: condition, left, right",
       [] { return std::make_unique<SQLRSLeftOuterJoin>(T(), T(), Cmp(C(1), SQLRSSC_EQUAL, C(2))); },
       std::string("306 410 s:1 540 s:0 s:1 540 s:0 s:2 ") + kT + " " + kT + " 1000"},
      {"constant left outer join",
       [] { return std::make_unique<SQLRSConstLeftOuterJoin>(T(), Cmp(C(0), SQLRSSC_EQUAL, K(5))); },
       std::string("305 410 s:1 540 s:0 s:0 552 i:5 ") + kT + " 1000"},
  };
  for (const Case& c : cases) {
    SQLRSPtr rs = c.make();
    EXPECT_EQ(Tree(rs.get()), c.expected) << c.name;
  }
}

TEST(TokensTest, HintsBlocks) {
  SQLTokenString ts(20);
  // No hints object at all gives the single token 1000, whereas an object with nothing set gives
  // an opened and closed block, 1001 41.
  SQLRSEncodeHints(&ts, nullptr);
  EXPECT_EQ(Render(ts), "1000");

  SQLHints empty;
  // The token string is reused, and without the reset the new tokens would follow the earlier
  // ones.
  ts.Reset();
  SQLRSEncodeHints(&ts, &empty);
  EXPECT_EQ(Render(ts), "1001 41");

  // Every hint, in the fixed order; the string hint carries its NUL.
  SQLHints all;
  // The setters are called in another order than the tokens appear: the string is set before the
  // fetch size, yet 1013 i:64 comes before 1015. The output must not depend on the call order.
  all.SetNoHints();
  all.SetRowMode(SQLHintsFirstRows);
  all.SetString("abc");
  all.SetOrdered();
  all.SetArrayFetchingSize(64);
  // Switching array fetching off is a hint in its own right and writes a token; only a setting
  // never made is left out, as in the empty block above.
  all.SetArrayFetchingEnabled(False);
  all.SetBufferSize(9);  // not a driver hint
  ts.Reset();
  SQLRSEncodeHints(&ts, &all);
  EXPECT_EQ(Render(ts), "1001 1012 1013 i:64 1014 1015 m4'abc\\0' 1017 1018 41");

  SQLHints rows;
  rows.SetArrayFetchingEnabled(True);
  rows.SetRowMode(SQLHintsAllRows);
  ts.Reset();
  SQLRSEncodeHints(&ts, &rows);
  EXPECT_EQ(Render(ts), "1001 1011 1016 41");

  // A row source writes its own hints.
  SQLRSPtr rs = T();
  // The block lands after the leaf's own tokens, in the place where 1000 stands for a source
  // without hints.
  rs->SetHints(&rows);
  EXPECT_EQ(Tree(rs.get()), std::string(kT) + " 1001 1011 1016 41");
}

TEST(TokensDeathTest, NullifyIsNeverEncoded) {
  // Built outside EXPECT_DEATH, so only the encoding call runs as the dying statement. The process
  // must end there with the given message on stderr, which is matched as a regular expression.
  SQLRSNullify n(T(), Ints({0}), nullptr);
  SQLTokenString ts(20);
  SQLRSNetFetchParams params;
  EXPECT_DEATH(n.createTokenString(&ts, 0, &params), "Unexpected message SQLRSNullify::createTokenString");
}

}  // namespace sql_rstokens_test
