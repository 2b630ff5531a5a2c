// Row-source expressions and conditions: a case table evaluated here and by
// PostgreSQL (psql -At) on the same literals, value or SQLSTATE; the cases
// PostgreSQL answers differently (wrap-around, the engine's limits); LIKE;
// the optimiser's questions (possible truth values, costs).
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <sstream>

#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "test/support/kse_test.h"

using namespace sqlrs_test;

namespace {

using E = SQLRSSCValueExpr;
using C = SQLRSSCSearchCond;

E* I(int32_t v) { return new SQLRSSCIntegerConst(v); }
E* R(double v) { return new SQLRSSCRealConst(v); }
E* S(const std::string& v) { return new SQLRSSCStringConst(v.data(), static_cast<uint32_t>(v.size())); }
E* D(int32_t day) { return new SQLRSSCDateConst(day); }
// A null integer: a parameter never bound.
E* NullInt() {
  static SQLParameter p;
  p.SetType(SQL_INTEGER, 0);
  p.SetNull();
  return new SQLRSSCParameterRef(&p);
}
pSQLRSSCValueExprList* L(std::initializer_list<E*> items) {
  auto* l = new pSQLRSSCValueExprList;
  for (E* e : items) l->Append(e);
  return l;
}
C* Cmp(std::initializer_list<E*> a, SQLRSSCCompOperator op, std::initializer_list<E*> b) {
  return new SQLRSSCComparison(L(a), op, L(b));
}

std::string TruthText(SQLTruthValue v) { return v == TV_TRUE ? "true" : v == TV_FALSE ? "false" : "NULL"; }

// Evaluates an expression or a condition; "ERR <SQLSTATE>" on an error.
std::string Eval(E* e) {
  std::unique_ptr<E> owner(e);
  SQLRSPrepareContext ctx;
  try {
    const SQLValueStore* v = e->Prepare(&ctx);
    e->Evaluate();
    return Text(v);
  } catch (const SQLException& x) {
    return std::string("ERR ") + x.GetSQLState();
  }
}

std::string Eval(C* c) {
  std::unique_ptr<C> owner(c);
  SQLRSPrepareContext ctx;
  try {
    c->Prepare(&ctx);
    return TruthText(c->Evaluate());
  } catch (const SQLException& x) {
    return std::string("ERR ") + x.GetSQLState();
  }
}

struct Case {
  const char* pg;  // a PostgreSQL query giving the same value as text
  std::function<std::string()> mine;
};

// Two rows for a scalar subquery.
std::shared_ptr<Table> TwoRows() {
  auto t = std::make_shared<Table>("two", std::vector<Column>{{"x", SQL_INTEGER}});
  t->rows = {{Int(1)}, {Int(2)}};
  return t;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"select (7::float8 / 2)::text", [] { return Eval(new SQLRSSCDivide(I(7), I(2))); }},
      {"select (-7::float8 / 2)::text", [] { return Eval(new SQLRSSCDivide(I(-7), I(2))); }},
      {"select (7 % -2)::text", [] { return Eval(new SQLRSSCModulo(I(7), I(-2))); }},
      {"select (-7 % 2)::text", [] { return Eval(new SQLRSSCModulo(I(-7), I(2))); }},
      {"select ((-2147483647 - 1) % -1)::text", [] { return Eval(new SQLRSSCModulo(I(INT_MIN), I(-1))); }},
      {"select (1 / 0)::text", [] { return Eval(new SQLRSSCDivide(I(1), I(0))); }},
      {"select (1 % 0)::text", [] { return Eval(new SQLRSSCModulo(I(1), I(0))); }},
      {"select (1.5::float8 / 0::float8)::text", [] { return Eval(new SQLRSSCDivide(R(1.5), R(-0.0))); }},
      {"select (2.5::float8 * 4)::text", [] { return Eval(new SQLRSSCMultiply(R(2.5), I(4))); }},
      {"select (3 - 10)::text", [] { return Eval(new SQLRSSCSubtract(I(3), I(10))); }},
      {"select (3 + 0.25::float8)::text", [] { return Eval(new SQLRSSCAdd(I(3), R(0.25))); }},
      {"select (null::int + 1)::text", [] { return Eval(new SQLRSSCAdd(NullInt(), I(1))); }},
      {"select (5 / null::int)::text", [] { return Eval(new SQLRSSCDivide(I(5), NullInt())); }},
      {"select substr('abcdef', 2, 3)", [] { return Eval(new SQLRSSCSubstr(S("abcdef"), I(2), I(3))); }},
      {"select substr('abcdef', 0, 3)", [] { return Eval(new SQLRSSCSubstr(S("abcdef"), I(0), I(3))); }},
      {"select substr('abcdef', -2, 5)", [] { return Eval(new SQLRSSCSubstr(S("abcdef"), I(-2), I(5))); }},
      {"select substr('abcdef', 7)", [] { return Eval(new SQLRSSCSubstr(S("abcdef"), I(7), nullptr)); }},
      {"select substr('abcdef', 3)", [] { return Eval(new SQLRSSCSubstr(S("abcdef"), I(3), nullptr)); }},
      {"select substr('abcdef', 2, 0)", [] { return Eval(new SQLRSSCSubstr(S("abcdef"), I(2), I(0))); }},
      {"select substr('abcdef', 2, -1)", [] { return Eval(new SQLRSSCSubstr(S("abcdef"), I(2), I(-1))); }},
      {"select substr('abcdef', null::int, 2)", [] { return Eval(new SQLRSSCSubstr(S("abcdef"), NullInt(), I(2))); }},
      {"select 'abc' || 'de '", [] { return Eval(new SQLRSSCConcatenate(S("abc"), S("de "))); }},
      {"select ((1, null::int) = (2, 5))::text", [] { return Eval(Cmp({I(1), NullInt()}, SQLRSSC_EQUAL, {I(2), I(5)})); }},
      {"select ((1, null::int) = (1, 5))::text", [] { return Eval(Cmp({I(1), NullInt()}, SQLRSSC_EQUAL, {I(1), I(5)})); }},
      {"select ((1, null::int) <> (2, 5))::text",
       [] { return Eval(Cmp({I(1), NullInt()}, SQLRSSC_NOT_EQUAL, {I(2), I(5)})); }},
      {"select ((1, null::int) < (2, 0))::text", [] { return Eval(Cmp({I(1), NullInt()}, SQLRSSC_LESS_THAN, {I(2), I(0)})); }},
      {"select ((null::int, 1) < (2, 0))::text", [] { return Eval(Cmp({NullInt(), I(1)}, SQLRSSC_LESS_THAN, {I(2), I(0)})); }},
      {"select ((1, 2) < (1, 3))::text", [] { return Eval(Cmp({I(1), I(2)}, SQLRSSC_LESS_THAN, {I(1), I(3)})); }},
      {"select ((1, 2) <= (1, 2))::text",
       [] { return Eval(Cmp({I(1), I(2)}, SQLRSSC_LESS_THAN_OR_EQUAL, {I(1), I(2)})); }},
      {"select ((1, 2) < (1, 2))::text", [] { return Eval(Cmp({I(1), I(2)}, SQLRSSC_LESS_THAN, {I(1), I(2)})); }},
      {"select ((2, 1) >= (1, 9))::text",
       [] { return Eval(Cmp({I(2), I(1)}, SQLRSSC_GREATER_THAN_OR_EQUAL, {I(1), I(9)})); }},
      {"select (3 = 3.0::float8)::text", [] { return Eval(Cmp({I(3)}, SQLRSSC_EQUAL, {R(3.0)})); }},
      {"select ('abc' < 'abd')::text", [] { return Eval(Cmp({S("abc")}, SQLRSSC_LESS_THAN, {S("abd")})); }},
      {"select (2 in (1, null, 3))::text", [] { return Eval(new SQLRSSCInSet(I(2), L({I(1), NullInt(), I(3)}))); }},
      {"select (3 in (1, null, 3))::text", [] { return Eval(new SQLRSSCInSet(I(3), L({I(1), NullInt(), I(3)}))); }},
      {"select (2 in (1, 3))::text", [] { return Eval(new SQLRSSCInSet(I(2), L({I(1), I(3)}))); }},
      {"select (null::int in (1, 3))::text", [] { return Eval(new SQLRSSCInSet(NullInt(), L({I(1), I(3)}))); }},
      {"select (0 between 1 and 3)::text", [] { return Eval(new SQLRSSCBetween(L({I(0)}), L({I(1)}), L({I(3)}))); }},
      {"select (5 between 1 and 3)::text", [] { return Eval(new SQLRSSCBetween(L({I(5)}), L({I(1)}), L({I(3)}))); }},
      {"select (null::int between 1 and 3)::text",
       [] { return Eval(new SQLRSSCBetween(L({NullInt()}), L({I(1)}), L({I(3)}))); }},
      {"select ((1, 5) between (1, 2) and (2, 0))::text",
       [] { return Eval(new SQLRSSCBetween(L({I(1), I(5)}), L({I(1), I(2)}), L({I(2), I(0)}))); }},
      {"select (not (null::int = 1))::text", [] { return Eval(new SQLRSSCNot(Cmp({NullInt()}, SQLRSSC_EQUAL, {I(1)}))); }},
      {"select (null::int = 1 or 1 = 1)::text",
       [] { return Eval(new SQLRSSCOr(Cmp({NullInt()}, SQLRSSC_EQUAL, {I(1)}), Cmp({I(1)}, SQLRSSC_EQUAL, {I(1)}))); }},
      {"select (null::int = 1 and 1 = 2)::text",
       [] { return Eval(new SQLRSSCAnd(Cmp({NullInt()}, SQLRSSC_EQUAL, {I(1)}), Cmp({I(1)}, SQLRSSC_EQUAL, {I(2)}))); }},
      {"select (select x from (values (1), (2)) t(x))::text",
       [] { return Eval(new SQLRSSCScalarSubquery(new MemFetch(TwoRows()))); }},
      {"select (exists (select x from (values (1), (2)) t(x)))::text",
       [] { return Eval(new SQLRSSCExists(new MemFetch(TwoRows()))); }},
      {"select (2 in (select x from (values (1), (2)) t(x)))::text",
       [] { return Eval(new SQLRSSCInSubquery(I(2), new MemFetch(TwoRows()))); }},
      {"select (null::int in (select x from (values (1), (2)) t(x)))::text",
       [] { return Eval(new SQLRSSCInSubquery(NullInt(), new MemFetch(TwoRows()))); }},
      {"select (null::int in (select x from (values (1)) t(x) where x > 5))::text", [] {
         auto t = std::make_shared<Table>("none", std::vector<Column>{{"x", SQL_INTEGER}});
         return Eval(new SQLRSSCInSubquery(NullInt(), new MemFetch(t)));
       }},
  };
  return cases;
}

TEST(RSSCOracle, CaseTableAgreesWithPostgreSQL) {
  const auto& cluster = ksetest::pg_cluster();
  ASSERT_TRUE(cluster.ok) << cluster.error;
  std::string sql =
      "create or replace function pg_temp.try(q text) returns text as $$ declare r text; begin execute q into r; "
      "return coalesce(r, 'NULL'); exception when others then return 'ERR ' || SQLSTATE; end $$ language plpgsql;\n";
  for (const Case& c : Cases()) {
    std::string q = c.pg;
    std::string quoted;
    for (char ch : q) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    sql += "select '<' || pg_temp.try('" + quoted + "') || '>';\n";
  }
  int status = 0;
  std::string out = ksetest::psql(sql, &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '<') continue;
    ASSERT_LT(i, Cases().size());
    std::string pg = line.substr(1, line.size() - 2);
    EXPECT_EQ(Cases()[i].mine(), pg) << Cases()[i].pg;
    ++i;
  }
  EXPECT_EQ(i, Cases().size());
}

// What PostgreSQL answers differently by design: 32-bit wrap-around, the
// 2,048-byte limit, index errors, the date range, reals beyond a target.
TEST(RSSCExpr, EngineRules) {
  struct {
    std::function<std::string()> mine;
    const char* expected;
  } cases[] = {
      {[] { return Eval(new SQLRSSCAdd(I(INT_MAX), I(1))); }, "-2147483648"},
      {[] { return Eval(new SQLRSSCSubtract(I(INT_MIN), I(1))); }, "2147483647"},
      {[] { return Eval(new SQLRSSCMultiply(I(65536), I(65536))); }, "0"},
      {[] { return Eval(new SQLRSSCConcatenate(S(std::string(1000, 'a')), S(std::string(1048, 'b')))).size() == 2048 ? std::string("2048") : std::string("?"); }, "2048"},
      {[] { return Eval(new SQLRSSCConcatenate(S(std::string(1000, 'a')), S(std::string(1049, 'b')))); }, "ERR 22001"},
      {[] { return Eval(new SQLRSSCReinterpretCast(I(3652059), SQL_DATE)); }, "D3652059"},
      {[] { return Eval(new SQLRSSCReinterpretCast(I(3652060), SQL_DATE)); }, "ERR 22008"},
      {[] { return Eval(new SQLRSSCReinterpretCast(R(1e300), SQL_TIMESTAMP)); }, "ERR 22008"},
      {[] { return Eval(new SQLRSSCReinterpretCast(R(2.9), SQL_INTERVAL_DAYS)); }, "ID2"},
      {[] { return Eval(new SQLRSSCReinterpretCast(R(-2.9), SQL_INTERVAL_DAYS)); }, "ID-2"},
      {[] { return Eval(new SQLRSSCMultiply(R(1e10), new SQLRSSCReinterpretCast(I(5), SQL_INTERVAL_DAYS))); }, "ERR 22008"},
      {[] { return Eval(new SQLRSSCDivide(new SQLRSSCReinterpretCast(I(INT_MIN), SQL_INTERVAL_DAYS), I(-1))); }, "ID-2147483648"},
      {[] { return Eval(new SQLRSSCDivide(new SQLRSSCReinterpretCast(R(-9.2e18), SQL_INTERVAL_SECONDS), I(-1))); }, "9200000000000000000"},
      {[] { return Eval(new SQLRSSCSubtract(D(730000), D(729990))); }, "ID10"},
      {[] { return Eval(new SQLRSSCSubtract(D(730000), new SQLRSSCReinterpretCast(I(10), SQL_INTERVAL_DAYS))); }, "D729990"},
      {[] { return Eval(new SQLRSSCScalarSubquery(new MemFetch(TwoRows()))); }, "ERR 21000"},
  };
  for (auto& c : cases) EXPECT_EQ(c.mine(), c.expected);
}

TEST(RSSCExpr, IndexingChecksBoundsAndEvaluatesTheIndexFirst) {
  auto t = std::make_shared<Table>("arr", std::vector<Column>{{"a", SQL_INTEGER, 0, 3}});
  Value a;
  a.null = false;
  a.elements = {Int(10), Null(), Int(30)};
  t->rows = {{a}};
  for (auto [index, expected] : std::vector<std::pair<int, std::string>>{{1, "10"}, {2, "NULL"}, {3, "30"}, {0, "308"}, {4, "308"}}) {
    MemFetch fetch(t);
    SQLRSPrepareContext ctx;
    fetch.Prepare(&ctx);
    fetch.Exec();
    ASSERT_TRUE(fetch.Fetch());
    SQLRSSCIndexing e(Ref(0, t->Descriptor(0)), I(index));
    SQLRSScopeGuard guard(&ctx, 1, SQLRSStoreMap(&fetch), &fetch);
    const SQLValueStore* v = e.Prepare(&ctx);
    try {
      e.Evaluate();
      EXPECT_EQ(Text(v), expected);
    } catch (const SQLException& x) {
      EXPECT_EQ(std::to_string(x.GetKDBError()), expected) << index;
    }
  }
  // A null index gives null without touching the array (which would fail).
  EXPECT_EQ(Eval(new SQLRSSCIndexing(new SQLRSSCScalarSubquery(new MemFetch(TwoRows())), NullInt())), "NULL");
}

TEST(RSSCCond, LikeMatchesTheWholeValueAndCompilesAPatternOnce) {
  EXPECT_EQ(Eval(new SQLRSSCLike(S("abc"), S("a.c"))), "true");
  EXPECT_EQ(Eval(new SQLRSSCLike(S("abc"), S("ab"))), "false");
  EXPECT_EQ(Eval(new SQLRSSCLike(NullInt(), S("ab"))), "NULL");
  EXPECT_EQ(Eval(new SQLRSSCLike(S("abc"), S(std::string(2049, '.')))), "false");
  EXPECT_EQ(Eval(new SQLRSSCLike(S("abc"), S(std::string(2050, '.')))), "ERR QP999");
  EXPECT_EQ(Eval(new SQLRSSCLike(S("abc"), S("a(b"))), "ERR QP999");
  SQLRSSCLike like(S("abcabc"), S("(abc)\\1"));
  SQLRSPrepareContext ctx;
  like.Prepare(&ctx);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(like.Evaluate(), TV_TRUE);
  EXPECT_EQ(like.Compilations(), 1);
}

TEST(RSSCCond, PossibleValuesOnNullifiedColumns) {
  SQLColumnDescriptor d("c", SQL_INTEGER, 0, 1);
  intList nullified;
  nullified.Append(1);
  struct {
    std::function<C*()> make;
    int mask;
  } cases[] = {
      {[&] { return Cmp({Ref(1, &d)}, SQLRSSC_EQUAL, {I(5)}); }, TV_UNKNOWN},
      {[&] { return Cmp({Ref(0, &d)}, SQLRSSC_EQUAL, {I(5)}); }, TV_TRUE | TV_FALSE},
      {[&] { return Cmp({Ref(1, &d), Ref(0, &d)}, SQLRSSC_EQUAL, {I(5), I(6)}); }, TV_FALSE | TV_UNKNOWN},
      {[&] { return Cmp({Ref(1, &d), Ref(0, &d)}, SQLRSSC_NOT_EQUAL, {I(5), I(6)}); }, TV_TRUE | TV_UNKNOWN},
      {[&] { return Cmp({Ref(1, &d)}, SQLRSSC_LESS_THAN, {I(5)}); }, TV_UNKNOWN},
      {[&] { return new SQLRSSCOr(Cmp({Ref(1, &d)}, SQLRSSC_EQUAL, {I(5)}), Cmp({Ref(0, &d)}, SQLRSSC_EQUAL, {I(5)})); },
       TV_TRUE | TV_UNKNOWN},
      {[&] { return new SQLRSSCNot(Cmp({Ref(1, &d)}, SQLRSSC_EQUAL, {I(5)})); }, TV_UNKNOWN},
      {[&] { return new SQLRSSCInSet(Ref(0, &d), L({Ref(1, &d), I(2)})); }, TV_TRUE | TV_UNKNOWN},
      {[&] { return new SQLRSSCInSet(Ref(1, &d), L({I(2)})); }, TV_UNKNOWN},
      {[&] { return new SQLRSSCLike(S("a"), new SQLRSSCConcatenate(S("a"), Ref(1, &d))); }, TV_UNKNOWN},
      {[&] { return Cmp({new SQLRSSCReinterpretCast(Ref(1, &d), SQL_DATE)}, SQLRSSC_EQUAL, {D(5)}); }, TV_UNKNOWN},
  };
  for (auto& c : cases) {
    std::unique_ptr<C> cond(c.make());
    EXPECT_EQ(cond->PossibleValuesOnNullifiedCols(0, &nullified).Mask(), c.mask);
  }
}

TEST(RSSCCond, AndFlattensAndOptimizeRunsTheCheapConditionFirst) {
  auto* a = Cmp({I(1)}, SQLRSSC_EQUAL, {I(1)});
  auto* b = Cmp({I(2)}, SQLRSSC_EQUAL, {I(2)});
  auto* c = Cmp({I(3)}, SQLRSSC_EQUAL, {I(3)});
  auto* d = Cmp({I(4)}, SQLRSSC_EQUAL, {I(4)});
  std::unique_ptr<SQLRSSCAnd> all(new SQLRSSCAnd(new SQLRSSCAnd(a, b), new SQLRSSCAnd(c, d)));
  std::vector<C*> order;
  for (const auto* e = all->GetConditions()->Head(); e; e = e->next) order.push_back(e->element);
  EXPECT_EQ(order, (std::vector<C*>{a, b, c, d}));
  // A correlated EXISTS costs 100; an integer comparison 0.
  auto t = std::make_shared<Table>("t", std::vector<Column>{{"x", SQL_INTEGER}});
  SQLColumnDescriptor desc("x", SQL_INTEGER, 0, 1);
  auto* sub = new SQLRSFilter(new MemFetch(t), Cmp({Ref(0, &desc, -1)}, SQLRSSC_EQUAL, {I(1)}));
  auto* exists = new SQLRSSCExists(sub);
  auto* cheap = Cmp({I(1)}, SQLRSSC_EQUAL, {I(1)});
  SQLRSSCAnd both(exists, cheap);
  double p, s;
  exists->Cost(&p, &s);
  EXPECT_EQ(p, 100);
  both.Optimize();
  EXPECT_EQ(both.GetConditions()->Head()->element, cheap);
}

}  // namespace
