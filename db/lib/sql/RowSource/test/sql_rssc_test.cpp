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

namespace sql_rssc_test {

using namespace sqlrs_test;

namespace {

using E = SQLRSSCValueExpr;
using C = SQLRSSCSearchCond;

SQLRSSCExprPtr I(int32_t v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
SQLRSSCExprPtr R(double v) { return std::make_unique<SQLRSSCRealConst>(v); }
// The length goes along with the bytes, so a trailing blank, as in "de ", is part of the value.
SQLRSSCExprPtr S(const std::string& v) {
  return std::make_unique<SQLRSSCStringConst>(v.data(), static_cast<uint32_t>(v.size()));
}
SQLRSSCExprPtr D(int32_t day) { return std::make_unique<SQLRSSCDateConst>(day); }
// A null integer: a parameter never bound.
SQLRSSCExprPtr NullInt() {
  // One static parameter serves every null integer, because the reference node keeps only its
  // address and the parameter has to outlive the tree. It must never be given a value, or every
  // tree using it would change.
  static SQLParameter p;
  p.SetType(SQL_INTEGER, 0);
  p.SetNull();
  return std::make_unique<SQLRSSCParameterRef>(&p);
}
// The items are move-only pointers, which a braced initialiser list could only copy. The fold
// expression moves them in one by one, from left to right, so list order is argument order.
template <class... T>
SQLRSSCExprList L(T... items) {
  SQLRSSCExprList l;
  (l.push_back(std::move(items)), ...);
  return l;
}
// Compares two rows of values, paired by position; a plain comparison passes lists of one item.
SQLRSSCCondPtr Cmp(SQLRSSCExprList a, SQLRSSCCompOperator op, SQLRSSCExprList b) {
  return std::make_unique<SQLRSSCComparison>(std::move(a), op, std::move(b));
}

// Unknown is written "NULL" because the PostgreSQL side turns a null boolean into that same word.
std::string TruthText(SQLTruthValue v) { return v == TV_TRUE ? "true" : v == TV_FALSE ? "false" : "NULL"; }

// Evaluates an expression or a condition; "ERR <SQLSTATE>" on an error.
std::string Eval(SQLRSSCExprPtr e) {
  SQLRSPrepareContext ctx;
  try {
    // Prepare returns the store that Evaluate fills, so the pointer is taken first and read only
    // afterwards. Both calls are inside the try, so an error counts the same whether it is raised
    // while preparing or while evaluating. The text is made before e, and its tree with it, is
    // destroyed.
    const SQLValueStore* v = e->Prepare(&ctx);
    e->Evaluate();
    return Text(v);
  } catch (const SQLException& x) {
    return std::string("ERR ") + x.GetSQLState();
  }
}

// The overload is chosen by the base class of the node: a pointer to a comparison converts only to
// the condition type, one to an arithmetic node only to the expression type. A condition hands
// back its truth value directly and has no value store.
std::string Eval(SQLRSSCCondPtr c) {
  SQLRSPrepareContext ctx;
  try {
    c->Prepare(&ctx);
    return TruthText(c->Evaluate());
  } catch (const SQLException& x) {
    return std::string("ERR ") + x.GetSQLState();
  }
}

// The engine's side is a function, so that each call builds a new tree, which Eval then consumes,
// and nothing is evaluated while the table is being set up.
struct Case {
  const char* pg;  // a PostgreSQL query giving the same value as text
  std::function<std::string()> mine;
};

// Two rows for a scalar subquery.
std::shared_ptr<Table> TwoRows() {
  // Two rows are the fewest that make a scalar subquery fail, while EXISTS and IN accept them.
  auto t = std::make_shared<Table>("two", std::vector<Column>{{"x", SQL_INTEGER}});
  t->rows = {{Int(1)}, {Int(2)}};
  return t;
}

// Built once and returned by reference. The position of a case is what ties it to its line of psql
// output, so the order must not change between calls. Queries cast to text, so that booleans read
// "true" and "false" as in TruthText. Integer division gives a real here, hence the float8 in the
// queries: 7 / 2 is 3.5.
const std::vector<Case>& Cases() {
  // The integer cases sit on both sides of the 32-bit limit: 46340 squared is 2,147,395,600 and
  // fits, 46341 squared is 2,147,488,281 and is an error. A substring that starts before the text
  // loses the positions in front of it: start -2 with length 5 covers -2 to 2 and gives "ab". In
  // row comparisons one decided pair can outweigh a null: (1, null) = (2, 5) is false, while (1,
  // null) = (1, 5) is null.
  static const std::vector<Case> cases = {
      {"select (7::float8 / 2)::text", [] { return Eval(std::make_unique<SQLRSSCDivide>(I(7), I(2))); }},
      {"select (-7::float8 / 2)::text", [] { return Eval(std::make_unique<SQLRSSCDivide>(I(-7), I(2))); }},
      {"select (7 % -2)::text", [] { return Eval(std::make_unique<SQLRSSCModulo>(I(7), I(-2))); }},
      {"select (-7 % 2)::text", [] { return Eval(std::make_unique<SQLRSSCModulo>(I(-7), I(2))); }},
      {"select ((-2147483647 - 1) % -1)::text", [] { return Eval(std::make_unique<SQLRSSCModulo>(I(INT_MIN), I(-1))); }},
      {"select (1 / 0)::text", [] { return Eval(std::make_unique<SQLRSSCDivide>(I(1), I(0))); }},
      {"select (1 % 0)::text", [] { return Eval(std::make_unique<SQLRSSCModulo>(I(1), I(0))); }},
      {"select (1.5::float8 / 0::float8)::text", [] { return Eval(std::make_unique<SQLRSSCDivide>(R(1.5), R(-0.0))); }},
      {"select (2.5::float8 * 4)::text", [] { return Eval(std::make_unique<SQLRSSCMultiply>(R(2.5), I(4))); }},
      {"select (3 - 10)::text", [] { return Eval(std::make_unique<SQLRSSCSubtract>(I(3), I(10))); }},
      {"select (3 + 0.25::float8)::text", [] { return Eval(std::make_unique<SQLRSSCAdd>(I(3), R(0.25))); }},
      {"select (null::int + 1)::text", [] { return Eval(std::make_unique<SQLRSSCAdd>(NullInt(), I(1))); }},
      // Integer +, - and * at the edges of 32 bits; a unary minus is 0 - x.
      {"select (2147483647 + 0)::text", [] { return Eval(std::make_unique<SQLRSSCAdd>(I(INT_MAX), I(0))); }},
      {"select (2147483647 + 1)::text", [] { return Eval(std::make_unique<SQLRSSCAdd>(I(INT_MAX), I(1))); }},
      {"select ((-2147483647 - 1) + 2147483647)::text", [] { return Eval(std::make_unique<SQLRSSCAdd>(I(INT_MIN), I(INT_MAX))); }},
      {"select ((-2147483647 - 1) + -1)::text", [] { return Eval(std::make_unique<SQLRSSCAdd>(I(INT_MIN), I(-1))); }},
      {"select (-1 - 2147483647)::text", [] { return Eval(std::make_unique<SQLRSSCSubtract>(I(-1), I(INT_MAX))); }},
      {"select ((-2147483647 - 1) - 1)::text", [] { return Eval(std::make_unique<SQLRSSCSubtract>(I(INT_MIN), I(1))); }},
      {"select (2147483647 - -1)::text", [] { return Eval(std::make_unique<SQLRSSCSubtract>(I(INT_MAX), I(-1))); }},
      {"select (-(2147483647))::text", [] { return Eval(std::make_unique<SQLRSSCSubtract>(I(0), I(INT_MAX))); }},
      {"select (-(-2147483647 - 1))::text", [] { return Eval(std::make_unique<SQLRSSCSubtract>(I(0), I(INT_MIN))); }},
      {"select (46340 * 46340)::text", [] { return Eval(std::make_unique<SQLRSSCMultiply>(I(46340), I(46340))); }},
      {"select (46341 * 46341)::text", [] { return Eval(std::make_unique<SQLRSSCMultiply>(I(46341), I(46341))); }},
      {"select (65536 * 65536)::text", [] { return Eval(std::make_unique<SQLRSSCMultiply>(I(65536), I(65536))); }},
      {"select (-65536 * 32768)::text", [] { return Eval(std::make_unique<SQLRSSCMultiply>(I(-65536), I(32768))); }},
      {"select (-1 * (-2147483647 - 1))::text", [] { return Eval(std::make_unique<SQLRSSCMultiply>(I(-1), I(INT_MIN))); }},
      {"select (7 * 1000000 * 1000000)::text",
       [] { return Eval(std::make_unique<SQLRSSCMultiply>(std::make_unique<SQLRSSCMultiply>(I(7), I(1000000)), I(1000000))); }},
      {"select (null::int * 2147483647 * 2)::text",
       [] { return Eval(std::make_unique<SQLRSSCMultiply>(std::make_unique<SQLRSSCMultiply>(NullInt(), I(INT_MAX)), I(2))); }},
      {"select (5 / null::int)::text", [] { return Eval(std::make_unique<SQLRSSCDivide>(I(5), NullInt())); }},
      {"select substr('abcdef', 2, 3)", [] { return Eval(std::make_unique<SQLRSSCSubstr>(S("abcdef"), I(2), I(3))); }},
      {"select substr('abcdef', 0, 3)", [] { return Eval(std::make_unique<SQLRSSCSubstr>(S("abcdef"), I(0), I(3))); }},
      {"select substr('abcdef', -2, 5)", [] { return Eval(std::make_unique<SQLRSSCSubstr>(S("abcdef"), I(-2), I(5))); }},
      {"select substr('abcdef', 7)", [] { return Eval(std::make_unique<SQLRSSCSubstr>(S("abcdef"), I(7), nullptr)); }},
      {"select substr('abcdef', 3)", [] { return Eval(std::make_unique<SQLRSSCSubstr>(S("abcdef"), I(3), nullptr)); }},
      {"select substr('abcdef', 2, 0)", [] { return Eval(std::make_unique<SQLRSSCSubstr>(S("abcdef"), I(2), I(0))); }},
      {"select substr('abcdef', 2, -1)", [] { return Eval(std::make_unique<SQLRSSCSubstr>(S("abcdef"), I(2), I(-1))); }},
      {"select substr('abcdef', null::int, 2)", [] { return Eval(std::make_unique<SQLRSSCSubstr>(S("abcdef"), NullInt(), I(2))); }},
      {"select 'abc' || 'de '", [] { return Eval(std::make_unique<SQLRSSCConcatenate>(S("abc"), S("de "))); }},
      {"select ((1, null::int) = (2, 5))::text", [] { return Eval(Cmp(L(I(1), NullInt()), SQLRSSC_EQUAL, L(I(2), I(5)))); }},
      {"select ((1, null::int) = (1, 5))::text", [] { return Eval(Cmp(L(I(1), NullInt()), SQLRSSC_EQUAL, L(I(1), I(5)))); }},
      {"select ((1, null::int) <> (2, 5))::text",
       [] { return Eval(Cmp(L(I(1), NullInt()), SQLRSSC_NOT_EQUAL, L(I(2), I(5)))); }},
      {"select ((1, null::int) < (2, 0))::text", [] { return Eval(Cmp(L(I(1), NullInt()), SQLRSSC_LESS_THAN, L(I(2), I(0)))); }},
      {"select ((null::int, 1) < (2, 0))::text", [] { return Eval(Cmp(L(NullInt(), I(1)), SQLRSSC_LESS_THAN, L(I(2), I(0)))); }},
      {"select ((1, 2) < (1, 3))::text", [] { return Eval(Cmp(L(I(1), I(2)), SQLRSSC_LESS_THAN, L(I(1), I(3)))); }},
      {"select ((1, 2) <= (1, 2))::text",
       [] { return Eval(Cmp(L(I(1), I(2)), SQLRSSC_LESS_THAN_OR_EQUAL, L(I(1), I(2)))); }},
      {"select ((1, 2) < (1, 2))::text", [] { return Eval(Cmp(L(I(1), I(2)), SQLRSSC_LESS_THAN, L(I(1), I(2)))); }},
      {"select ((2, 1) >= (1, 9))::text",
       [] { return Eval(Cmp(L(I(2), I(1)), SQLRSSC_GREATER_THAN_OR_EQUAL, L(I(1), I(9)))); }},
      {"select (3 = 3.0::float8)::text", [] { return Eval(Cmp(L(I(3)), SQLRSSC_EQUAL, L(R(3.0)))); }},
      {"select ('abc' < 'abd')::text", [] { return Eval(Cmp(L(S("abc")), SQLRSSC_LESS_THAN, L(S("abd")))); }},
      {"select (2 in (1, null, 3))::text", [] { return Eval(std::make_unique<SQLRSSCInSet>(I(2), L(I(1), NullInt(), I(3)))); }},
      {"select (3 in (1, null, 3))::text", [] { return Eval(std::make_unique<SQLRSSCInSet>(I(3), L(I(1), NullInt(), I(3)))); }},
      {"select (2 in (1, 3))::text", [] { return Eval(std::make_unique<SQLRSSCInSet>(I(2), L(I(1), I(3)))); }},
      {"select (null::int in (1, 3))::text", [] { return Eval(std::make_unique<SQLRSSCInSet>(NullInt(), L(I(1), I(3)))); }},
      {"select (0 between 1 and 3)::text", [] { return Eval(std::make_unique<SQLRSSCBetween>(L(I(0)), L(I(1)), L(I(3)))); }},
      {"select (5 between 1 and 3)::text", [] { return Eval(std::make_unique<SQLRSSCBetween>(L(I(5)), L(I(1)), L(I(3)))); }},
      {"select (null::int between 1 and 3)::text",
       [] { return Eval(std::make_unique<SQLRSSCBetween>(L(NullInt()), L(I(1)), L(I(3)))); }},
      {"select ((1, 5) between (1, 2) and (2, 0))::text",
       [] { return Eval(std::make_unique<SQLRSSCBetween>(L(I(1), I(5)), L(I(1), I(2)), L(I(2), I(0)))); }},
      {"select (not (null::int = 1))::text", [] { return Eval(std::make_unique<SQLRSSCNot>(Cmp(L(NullInt()), SQLRSSC_EQUAL, L(I(1))))); }},
      {"select (null::int = 1 or 1 = 1)::text",
       [] { return Eval(std::make_unique<SQLRSSCOr>(Cmp(L(NullInt()), SQLRSSC_EQUAL, L(I(1))), Cmp(L(I(1)), SQLRSSC_EQUAL, L(I(1))))); }},
      {"select (null::int = 1 and 1 = 2)::text",
       [] { return Eval(std::make_unique<SQLRSSCAnd>(Cmp(L(NullInt()), SQLRSSC_EQUAL, L(I(1))), Cmp(L(I(1)), SQLRSSC_EQUAL, L(I(2))))); }},
      {"select (select x from (values (1), (2)) t(x))::text",
       [] { return Eval(std::make_unique<SQLRSSCScalarSubquery>(Leaf(TwoRows()))); }},
      {"select (exists (select x from (values (1), (2)) t(x)))::text",
       [] { return Eval(std::make_unique<SQLRSSCExists>(Leaf(TwoRows()))); }},
      {"select (2 in (select x from (values (1), (2)) t(x)))::text",
       [] { return Eval(std::make_unique<SQLRSSCInSubquery>(I(2), Leaf(TwoRows()))); }},
      {"select (null::int in (select x from (values (1), (2)) t(x)))::text",
       [] { return Eval(std::make_unique<SQLRSSCInSubquery>(NullInt(), Leaf(TwoRows()))); }},
      {"select (null::int in (select x from (values (1)) t(x) where x > 5))::text", [] {
         // Over an empty set, IN is false even for a null on the left, since there is nothing to
         // compare it with. Over the two rows of the case before, the same null gives null.
         auto t = std::make_shared<Table>("none", std::vector<Column>{{"x", SQL_INTEGER}});
         return Eval(std::make_unique<SQLRSSCInSubquery>(NullInt(), Leaf(t)));
       }},
  };
  return cases;
}

TEST(RSSCOracle, CaseTableAgreesWithPostgreSQL) {
  const auto& cluster = ksetest::pg_cluster();
  ASSERT_TRUE(cluster.ok) << cluster.error;
  // The function catches the error of each query and returns it as "ERR" and the SQLSTATE, in the
  // form Eval uses, so one failing case does not end the script. It lives in the session's
  // temporary schema, so the definition and all the calls must go through the same psql run.
  std::string sql =
      "create or replace function pg_temp.try(q text) returns text as $$ declare r text; begin execute q into r; "
      "return coalesce(r, 'NULL'); exception when others then return 'ERR ' || SQLSTATE; end $$ language plpgsql;\n";
  for (const Case& c : Cases()) {
    std::string q = c.pg;
    std::string quoted;
    // The query travels inside a string literal, so its quotes are doubled: substr('abc', 1) is
    // sent as substr(''abc'', 1).
    for (char ch : q) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    // The marks tell a result from other lines psql may print and keep blanks at the ends visible:
    // 'abc' || 'de ' arrives as "<abcde >".
    sql += "select '<' || pg_temp.try('" + quoted + "') || '>';\n";
  }
  int status = 0;
  std::string out = ksetest::psql(sql, &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    // Only marked lines count as results, which requires that no case gives a text with a line
    // break.
    if (line.empty() || line[0] != '<') continue;
    // Stops before the index below could run past the table.
    ASSERT_LT(i, Cases().size());
    // Drops the two marks: "<3.5>" has five characters, and the three from position 1 are kept.
    std::string pg = line.substr(1, line.size() - 2);
    EXPECT_EQ(Cases()[i].mine(), pg) << Cases()[i].pg;
    ++i;
  }
  // Fewer results than cases would otherwise pass unnoticed, as the loop compares only the lines
  // it gets.
  EXPECT_EQ(i, Cases().size());
}

// What PostgreSQL answers differently by design: the wrap-around of
// intervals, the 2,048-byte limit, index errors, the date range, reals
// beyond a target.
TEST(RSSCExpr, EngineRules) {
  // Most cases stand at a limit. 1000 + 1048 bytes make exactly 2048 and pass, one byte more is
  // 22001; day 3652059 is accepted and the next is 22008. A real loses its fraction towards zero,
  // so -2.9 becomes -2. 1e10 times 5 days does not fit 32 bits and is an error, but the smallest
  // day interval divided by -1 wraps around to itself. The seconds interval is wider and holds
  // 9.2e18.
  struct {
    std::function<std::string()> mine;
    // In these texts a leading D marks a date and ID an interval of days; an interval of seconds
    // is a bare number.
    const char* expected;
  } cases[] = {
      {[] { return Eval(std::make_unique<SQLRSSCConcatenate>(S(std::string(1000, 'a')), S(std::string(1048, 'b')))).size() == 2048 ? std::string("2048") : std::string("?"); }, "2048"},
      {[] { return Eval(std::make_unique<SQLRSSCConcatenate>(S(std::string(1000, 'a')), S(std::string(1049, 'b')))); }, "ERR 22001"},
      {[] { return Eval(std::make_unique<SQLRSSCReinterpretCast>(I(3652059), SQL_DATE)); }, "D3652059"},
      {[] { return Eval(std::make_unique<SQLRSSCReinterpretCast>(I(3652060), SQL_DATE)); }, "ERR 22008"},
      {[] { return Eval(std::make_unique<SQLRSSCReinterpretCast>(R(1e300), SQL_TIMESTAMP)); }, "ERR 22008"},
      {[] { return Eval(std::make_unique<SQLRSSCReinterpretCast>(R(2.9), SQL_INTERVAL_DAYS)); }, "ID2"},
      {[] { return Eval(std::make_unique<SQLRSSCReinterpretCast>(R(-2.9), SQL_INTERVAL_DAYS)); }, "ID-2"},
      {[] { return Eval(std::make_unique<SQLRSSCMultiply>(R(1e10), std::make_unique<SQLRSSCReinterpretCast>(I(5), SQL_INTERVAL_DAYS))); }, "ERR 22008"},
      {[] { return Eval(std::make_unique<SQLRSSCDivide>(std::make_unique<SQLRSSCReinterpretCast>(I(INT_MIN), SQL_INTERVAL_DAYS), I(-1))); }, "ID-2147483648"},
      {[] { return Eval(std::make_unique<SQLRSSCDivide>(std::make_unique<SQLRSSCReinterpretCast>(R(-9.2e18), SQL_INTERVAL_SECONDS), I(-1))); }, "9200000000000000000"},
      {[] { return Eval(std::make_unique<SQLRSSCSubtract>(D(730000), D(729990))); }, "ID10"},
      {[] { return Eval(std::make_unique<SQLRSSCSubtract>(D(730000), std::make_unique<SQLRSSCReinterpretCast>(I(10), SQL_INTERVAL_DAYS))); }, "D729990"},
      {[] { return Eval(std::make_unique<SQLRSSCScalarSubquery>(Leaf(TwoRows()))); }, "ERR 21000"},
  };
  for (auto& c : cases) EXPECT_EQ(c.mine(), c.expected);
}

TEST(RSSCExpr, IndexingChecksBoundsAndEvaluatesTheIndexFirst) {
  auto t = std::make_shared<Table>("arr", std::vector<Column>{{"a", SQL_INTEGER, 0, 3}});
  Value a;
  // The array as a whole is not null; only its second element is, which separates a null element
  // from a null array.
  a.null = false;
  a.elements = {Int(10), Null(), Int(30)};
  t->rows = {{a}};
  // Indexes start at 1, so 0 and 4 lie just outside the three elements. The expected text is
  // either the element or the number of the database error, and whichever way the evaluation ends
  // is compared with it.
  for (auto [index, expected] : std::vector<std::pair<int, std::string>>{{1, "10"}, {2, "NULL"}, {3, "30"}, {0, "308"}, {4, "308"}}) {
    // The expression reads the current row of this fetch, so each round prepares, executes and
    // fetches one row before anything is evaluated.
    MemFetch fetch(t);
    SQLRSPrepareContext ctx;
    fetch.Prepare(&ctx);
    fetch.Exec();
    ASSERT_TRUE(fetch.Fetch());
    SQLRSSCIndexing e(Ref(0, t->Descriptor(0)), I(index));
    // Has to exist before e is prepared: it puts the columns of the fetch in scope for the Ref
    // inside the expression.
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
  EXPECT_EQ(Eval(std::make_unique<SQLRSSCIndexing>(std::make_unique<SQLRSSCScalarSubquery>(Leaf(TwoRows())), NullInt())), "NULL");
}

TEST(RSSCCond, LikeMatchesTheWholeValueAndCompilesAPatternOnce) {
  // The pattern is a regular expression, in which the dot stands for one character. It must cover
  // the whole value, so "ab" in the next case does not match "abc".
  EXPECT_EQ(Eval(std::make_unique<SQLRSSCLike>(S("abc"), S("a.c"))), "true");
  EXPECT_EQ(Eval(std::make_unique<SQLRSSCLike>(S("abc"), S("ab"))), "false");
  EXPECT_EQ(Eval(std::make_unique<SQLRSSCLike>(NullInt(), S("ab"))), "NULL");
  // 2049 dots is the longest pattern here that still compiles; it is false only because the value
  // has three characters. One more dot turns the answer into an error, the same one that the
  // unclosed bracket gives.
  EXPECT_EQ(Eval(std::make_unique<SQLRSSCLike>(S("abc"), S(std::string(2049, '.')))), "false");
  EXPECT_EQ(Eval(std::make_unique<SQLRSSCLike>(S("abc"), S(std::string(2050, '.')))), "ERR QP999");
  EXPECT_EQ(Eval(std::make_unique<SQLRSSCLike>(S("abc"), S("a(b"))), "ERR QP999");
  // Kept in a variable rather than passed to Eval, which would destroy it before its compilations
  // could be counted. The back reference \1 demands a second "abc".
  SQLRSSCLike like(S("abcabc"), S("(abc)\\1"));
  SQLRSPrepareContext ctx;
  like.Prepare(&ctx);
  // One Prepare is followed by five evaluations, and the constant pattern must still be compiled
  // only once.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(like.Evaluate(), TV_TRUE);
  EXPECT_EQ(like.Compilations(), 1);
}

TEST(RSSCCond, PossibleValuesOnNullifiedColumns) {
  SQLColumnDescriptor d("c", SQL_INTEGER, 0, 1);
  // Only column 1 is taken as null below; column 0 stays an ordinary column, whose comparison may
  // be true or false.
  intList nullified;
  nullified.Append(1);
  // The mask is the set of truth values a condition can still take. For (c1, c0) = (5, 6) with c1
  // null, the first pair is unknown and the second can only make the whole false, which leaves
  // false or unknown; with <> it leaves true or unknown. In the OR, a true right side wins and a
  // false one leaves unknown. A null also passes through NOT, a cast and a concatenation, so those
  // cases stay unknown.
  struct {
    std::function<SQLRSSCCondPtr()> make;
    int mask;
  } cases[] = {
      {[&] { return Cmp(L(Ref(1, &d)), SQLRSSC_EQUAL, L(I(5))); }, TV_UNKNOWN},
      {[&] { return Cmp(L(Ref(0, &d)), SQLRSSC_EQUAL, L(I(5))); }, TV_TRUE | TV_FALSE},
      {[&] { return Cmp(L(Ref(1, &d), Ref(0, &d)), SQLRSSC_EQUAL, L(I(5), I(6))); }, TV_FALSE | TV_UNKNOWN},
      {[&] { return Cmp(L(Ref(1, &d), Ref(0, &d)), SQLRSSC_NOT_EQUAL, L(I(5), I(6))); }, TV_TRUE | TV_UNKNOWN},
      {[&] { return Cmp(L(Ref(1, &d)), SQLRSSC_LESS_THAN, L(I(5))); }, TV_UNKNOWN},
      {[&] { return std::make_unique<SQLRSSCOr>(Cmp(L(Ref(1, &d)), SQLRSSC_EQUAL, L(I(5))), Cmp(L(Ref(0, &d)), SQLRSSC_EQUAL, L(I(5)))); },
       TV_TRUE | TV_UNKNOWN},
      {[&] { return std::make_unique<SQLRSSCNot>(Cmp(L(Ref(1, &d)), SQLRSSC_EQUAL, L(I(5)))); }, TV_UNKNOWN},
      {[&] { return std::make_unique<SQLRSSCInSet>(Ref(0, &d), L(Ref(1, &d), I(2))); }, TV_TRUE | TV_UNKNOWN},
      {[&] { return std::make_unique<SQLRSSCInSet>(Ref(1, &d), L(I(2))); }, TV_UNKNOWN},
      {[&] { return std::make_unique<SQLRSSCLike>(S("a"), std::make_unique<SQLRSSCConcatenate>(S("a"), Ref(1, &d))); }, TV_UNKNOWN},
      {[&] { return Cmp(L(std::make_unique<SQLRSSCReinterpretCast>(Ref(1, &d), SQL_DATE)), SQLRSSC_EQUAL, L(D(5))); }, TV_UNKNOWN},
  };
  for (auto& c : cases) {
    SQLRSSCCondPtr cond = c.make();
    // The masks are compared for equality, so an answer that is merely too wide, such as one that
    // adds TV_FALSE, fails as well.
    EXPECT_EQ(cond->PossibleValuesOnNullifiedCols(0, &nullified).Mask(), c.mask);
  }
}

TEST(RSSCCond, AndFlattensAndOptimizeRunsTheCheapConditionFirst) {
  SQLRSSCCondPtr a = Cmp(L(I(1)), SQLRSSC_EQUAL, L(I(1)));
  SQLRSSCCondPtr b = Cmp(L(I(2)), SQLRSSC_EQUAL, L(I(2)));
  SQLRSSCCondPtr c = Cmp(L(I(3)), SQLRSSC_EQUAL, L(I(3)));
  SQLRSSCCondPtr d = Cmp(L(I(4)), SQLRSSC_EQUAL, L(I(4)));
  // The addresses are noted before the pointers are moved away. Moving a unique_ptr leaves the
  // object where it is, so they still identify the conditions inside the tree.
  std::vector<C*> expected{a.get(), b.get(), c.get(), d.get()};
  // An AND of two ANDs must hold four conditions in one list, in the order written, and not two
  // nested nodes.
  SQLRSSCAnd all(std::make_unique<SQLRSSCAnd>(std::move(a), std::move(b)),
                 std::make_unique<SQLRSSCAnd>(std::move(c), std::move(d)));
  std::vector<C*> order;
  for (const auto& e : all.GetConditions()) order.push_back(e.get());
  EXPECT_EQ(order, expected);
  // A correlated EXISTS costs 100; an integer comparison 0.
  auto t = std::make_shared<Table>("t", std::vector<Column>{{"x", SQL_INTEGER}});
  SQLColumnDescriptor desc("x", SQL_INTEGER, 0, 1);
  // The -1 sets this Ref apart from the others: it makes the column belong to an enclosing query,
  // which is what correlates the subquery.
  auto sub = std::make_unique<SQLRSFilter>(Leaf(t), Cmp(L(Ref(0, &desc, -1)), SQLRSSC_EQUAL, L(I(1))));
  auto exists = std::make_unique<SQLRSSCExists>(std::move(sub));
  // Raw pointers to both conditions are taken before ownership passes to the AND, for the cost
  // query and the final check.
  SQLRSSCExists* correlated = exists.get();
  SQLRSSCCondPtr cheap = Cmp(L(I(1)), SQLRSSC_EQUAL, L(I(1)));
  C* cheapest = cheap.get();
  // The expensive EXISTS is put first on purpose: if the cheap condition led already, the last
  // check would hold without any reordering.
  SQLRSSCCondPtr both = std::make_unique<SQLRSSCAnd>(std::move(exists), std::move(cheap));
  double p, s;
  // Asked before Optimize, which takes the tree over and may return a different one, so the
  // pointer is not used after it.
  correlated->Cost(&p, &s);
  EXPECT_EQ(p, 100);
  both = SQLRSSCSearchCond::Optimize(std::move(both));
  // The cast relies on Optimize still returning an AND, and on the constant comparison 1 = 1
  // staying in it as a condition of its own.
  EXPECT_EQ(static_cast<SQLRSSCAnd*>(both.get())->GetConditions().front().get(), cheapest);
}

}  // namespace

}  // namespace sql_rssc_test
