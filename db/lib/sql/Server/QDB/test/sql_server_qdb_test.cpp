// The driver's leaves over the query layer: conditions and expressions
// translated into the query processor's records, the DBMS fetch with its
// push-downs, and the delete and update trees. The DBMS is a layer in the
// server record's cursor slots that runs the text the query layer
// generates, as for any DBMS layer, on SQLite in memory or on the
// PostgreSQL test cluster (through psql, markers replaced by literals, in
// a schema of the test's own), or a driver's own layer (udb5_drv's DB2
// layer, sqs7_drv's SQL Server layer: one program each); every result is
// compared with the same DBMS running the same query written by hand.
// Where a driver's layer is built to answer otherwise, the table of
// differences says how and why.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/qdb/drv/qdb_cursor.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Server/Driver/sql_server_install.h"
#include "db/lib/sql/Server/QDB/sql_etqdb.h"
#include "db/lib/sql/Server/QDB/sql_qpexpr.h"
#include "db/lib/sql/Server/QDB/sql_rsqdbfetch.h"
#include "db/lib/sql/Server/QDB/test/sql_qdb_layer.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_number.h"
#include "test/support/kse_test.h"

namespace {

using sqlrs_test::Ints;
using sqlrs_test::Text;

using qdbtest::AddDict;
using qdbtest::Col;
using qdbtest::Layer;
using qdbtest::Lookup;

// One record serves the whole program. SetUp hands it to Layer::Open before each test and the
// session points at it, so a limit that a test reads or sets here, such as max_column_length or
// tables_joined, is the one in force for that test's session.
DbsServer g_server;

// Takes a copy, so the caller's rows keep their order. A query without ORDER BY promises no order,
// and sorting both sides makes the comparison independent of it. Duplicate rows stay, so a row
// returned twice by one side only still shows.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The answers of a driver's layer that differ from those of SQLite and
// PostgreSQL in the slots, because the layer is built to answer so.
struct Difference {
  qdbtest::Dbms dbms;
  // Matched as a string with the name a test passes to DifferenceOf, so renaming a case means
  // renaming it here too.
  const char* what;    // the case
  // Text for the reader, except for "sum overflow native", whose test turns it into a number with
  // std::stoi.
  const char* answer;  // the layer's answer
  const char* why;
};
// A DBMS without an entry for a case must answer as SQLite and PostgreSQL do. An entry excuses the
// place where the work is done or the error number, not the rows: those are compared in either
// case.
const Difference kDifferences[] = {
    {qdbtest::Dbms::Udb5, "like", "the filter stays above the fetch",
     "DB2's condition check refuses LIKE: the executor filters the fetched rows"},
    {qdbtest::Dbms::Sqs7, "like", "the filter stays above the fetch",
     "SQL Server's condition check refuses LIKE and NOT LIKE: the executor filters the fetched rows"},
    {qdbtest::Dbms::Udb5, "having sum", "the filter stays above the grouping",
     "DB2 takes no aggregate but COUNT(*) in a condition: the grouping and the sort are pushed, the HAVING is not"},
    {qdbtest::Dbms::Sqs7, "having sum", "the filter stays above the grouping",
     "SQL Server takes a select item in a condition only when it is a bound value (COUNT(*)); a SUM is "
     "an aggregate over a column: the grouping and the sort are pushed, the HAVING is not"},
    {qdbtest::Dbms::Sqs7, "sum overflow native", "9115",
     "SQL Server reports the overflow as its own error 8115 (plus 1000), not as DB2's -802; the state is 22003 all "
     "the same"},
};
// Null means that the common answer is expected. The result points into the static table and stays
// valid.
const Difference* DifferenceOf(qdbtest::Dbms dbms, const char* what) {
  for (const Difference& d : kDifferences)
    if (d.dbms == dbms && std::strcmp(d.what, what) == 0) return &d;
  return nullptr;
}

// The parameter is the DBMS, so each TEST_P body runs once per entry of TestedDbms. SetUp creates
// and fills the tables for each run, which lets a test change rows without restoring them.
class QDBTest : public testing::TestWithParam<qdbtest::Dbms> {
 protected:
  void SetUp() override {
    sql_dbc_fixture::reset();
    // The initialiser of a function's static runs once per program, while SetUp runs for each
    // test. The dictionary entries are therefore added a single time.
    static const bool once = [] {
      // The order of the columns must match the CREATE TABLE below, because C(), the sort and
      // group specs and the case files name a column by its position: k1 is 0, s is 4, r is 5.
      AddDict("tqa", {Col("k1", 3, 4), Col("k2", 3, 4), Col("a", 3, 4), Col("b", 3, 4), Col("s", 6, 10), Col("r", 5, 8)});
      AddDict("tqb", {Col("k", 3, 4), Col("w", 3, 4)});
      // The three entries named arr form one array column, so a fetch on tqc shows two columns.
      // The table itself is not created in the DBMS, as the test that uses it asks for a push-down
      // and runs no query.
      AddDict("tqc", {Col("k", 3, 4), Col("arr", 3, 4, DBS_COL_ARRAY | DBS_COL_MORE, 3), Col("arr", 3, 4, DBS_COL_MORE),
                      Col("arr", 3, 4)});
      return true;
    }();
    (void)once;
    // Set for each test after the reset above, unlike the dictionary entries.
    for (const char* t : {"tqa", "tqb", "tqc"}) sql_dbc_fixture::set_driver(t, 0, "udb5");
    // Must be in place before a test builds a fetch, since the constructor of SQLRSQDBFetch looks
    // its table up and throws when there is none.
    SQLQDBSetDictionaryLookup(Lookup);
    Layer::Open(&g_server, GetParam());
    std::string setup = "CREATE TABLE tqa (k1 INTEGER, k2 INTEGER, a INTEGER, b INTEGER, s TEXT, r DOUBLE PRECISION);"
                        "CREATE TABLE tqb (k INTEGER, w INTEGER);";
    // Row 7, for example, is k1 4, k2 4, a 1, b 3, s 's1', r 3.5. Each k1 from 3 to 7 has five
    // rows, and s is null exactly where b is 0. The row counts expected further down rest on these
    // formulas.
    for (int i = 0; i < 25; ++i) {
      const std::string s = i % 4 == 0 ? "NULL" : "'s" + std::to_string(i % 3) + "'";
      setup += "INSERT INTO tqa VALUES (" + std::to_string(i / 5 + 3) + "," + std::to_string(i % 5 * 2) + "," +
               std::to_string(i % 3) + "," + std::to_string(i % 4) + "," + s + "," + std::to_string(i * 0.5) + ");";
    }
    // k runs from 3 to 10 and w from 0 to 70. Only k 3 to 7 meet a k1 of tqa, so a join on them
    // leaves three rows of tqb out.
    for (int i = 0; i < 8; ++i)
      setup += "INSERT INTO tqb VALUES (" + std::to_string(i + 3) + "," + std::to_string(i * 10) + ");";
    Exec(setup);
    // Zeroed memory, so the fields not set below start as 0 or null.
    _session = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    _session->server = &g_server;
    // The trees are attached by this number and not by the pointer, so the session needs an id
    // before a test can run anything.
    _session->id = dbs_id_alloc(_session);
    _session->state = DBS_SES_ATTACHED | DBS_SES_TRANS;
    Layer::OpenSession(_session);
  }
  // Undoes SetUp in reverse: the session is closed while its layer is still open, and its id is
  // released before the memory goes, so that no id leads to freed memory.
  void TearDown() override {
    Layer::CloseSession(_session);
    dbs_id_release(_session->id);
    al_free(_session);
    Layer::Close();
  }
  static void Exec(const std::string& sql) { Layer::Exec(sql); }
  static std::vector<std::string> Query(const std::string& sql) { return Layer::Query(sql); }
  // Optimises, prepares, attaches, executes and fetches every row.
  std::vector<std::string> Run(SQLRSPtr& root) { return qdbtest::RunTree(root, _session->id, false); }
  static std::unique_ptr<SQLRSQDBFetch> Fetch(const char* table) {
    return std::make_unique<SQLRSQDBFetch>(table, 0, nullptr);
  }
  // The position counts through the columns of the input, so over a join of tqa and tqb position 6
  // is the first column of tqb. Only position 4 is described as text; the other positions used
  // with this helper are integers.
  static SQLRSSCExprPtr C(int column, int level = 0) {
    static const SQLColumnDescriptor integer("", SQL_INTEGER, 0, 1);
    static const SQLColumnDescriptor text("s", SQL_STRING, 10, 1);
    return std::make_unique<SQLRSSCColumnRef>(level, column, column == 4 ? text : integer);
  }
  static SQLRSSCExprPtr I(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
  static SQLRSSCExprPtr S(const std::string& v) {
    return std::make_unique<SQLRSSCStringConst>(v.c_str(), static_cast<uint32_t>(v.size()));
  }
  static SQLRSSCCondPtr Cmp(SQLRSSCExprPtr a, SQLRSSCCompOperator op, SQLRSSCExprPtr b) {
    return std::make_unique<SQLRSSCComparison>(std::move(a), op, std::move(b));
  }
  // The pattern is written in the executor's form, where ".*" stands for any run of characters.
  // The DBMS gets it as "%": "s1.*" is bound as 's1%'.
  static SQLRSSCCondPtr Like(SQLRSSCExprPtr a, const std::string& p) {
    return std::make_unique<SQLRSSCLike>(std::move(a), S(p));
  }
  static SQLRSSCCondPtr And(SQLRSSCCondPtr a, SQLRSSCCondPtr b) {
    return std::make_unique<SQLRSSCAnd>(std::move(a), std::move(b));
  }
  static SQLRSSCCondPtr Or(SQLRSSCCondPtr a, SQLRSSCCondPtr b) {
    return std::make_unique<SQLRSSCOr>(std::move(a), std::move(b));
  }
  // A null second expression is left out, so one argument gives a list of one element, not a row
  // of two.
  static SQLRSSCExprList List(SQLRSSCExprPtr a, SQLRSSCExprPtr b = nullptr) {
    SQLRSSCExprList l;
    l.push_back(std::move(a));
    if (b) l.push_back(std::move(b));
    return l;
  }
  // Searches from the newest text back and skips statements that do not start with SELECT. The
  // result refers to an element of Layer::texts, so it must not be kept across a clear or another
  // run; with no match it is an empty string.
  static const std::string& LastSelect() {
    static std::string none;
    for (auto it = Layer::texts.rbegin(); it != Layer::texts.rend(); ++it)
      if (it->rfind("SELECT", 0) == 0) return *it;
    return none;
  }

  DbsSession* _session = nullptr;
};

// ---------------------------------------------------------------------------
// Translations: the SQL the DBMS receives and the rows it gives.

TEST_P(QDBTest, TranslationsReachTheDbmsAsSqlAndGiveItsRows) {
  struct Case {
    const char* name;
    std::function<SQLRSSCCondPtr()> condition;
    const char* where;    // a piece the generated text holds
    // Each value is followed by a comma, strings in quotes, in the order of the markers in the
    // text.
    const char* binds;    // the values bound
    // Runs on the DBMS of the parameter, not on SQLite alone.
    const char* sqlite;   // the same filter by hand
  };
  // The first case shows the negation moved inward: NOT (a = 1 AND b < 2) turns into a <> 1 OR b
  // >= 2, with the two bound values unchanged.
  const Case cases[] = {
      {"not over and",
       [] { return std::make_unique<SQLRSSCNot>(And(Cmp(C(2), SQLRSSC_EQUAL, I(1)), Cmp(C(3), SQLRSSC_LESS_THAN, I(2)))); },
       "(a0.a <> ? OR a0.b >= ?)", "1,2,", "NOT (a = 1 AND b < 2)"},
      {"row between with equal leading bounds",
       [] {
         // From (5,1) to (5,9) the first elements are equal, so k1 can only be 5 and the range is
         // left to k2 alone, 1 to 9.
         return std::make_unique<SQLRSSCBetween>(List(C(0), C(1)), List(I(5), I(1)), List(I(5), I(9)));
       },
       "a0.k2 >= ? AND a0.k2 <= ? AND a0.k1 = ?", "1,9,5,", "k1 = 5 AND k2 BETWEEN 1 AND 9"},
      {"between of one value", [] { return std::make_unique<SQLRSSCBetween>(List(C(1)), List(I(4)), List(I(4))); },
       "a0.k2 = ?", "4,", "k2 = 4"},
      {"string compare", [] { return Cmp(C(4), SQLRSSC_GREATER_THAN, S("s0")); }, "a0.s > ?", "'s0',", "s > 's0'"},
      {"in set",
       [] {
         return std::make_unique<SQLRSSCInSet>(C(0), List(I(3), I(6)));
       },
       "a0.k1 IN (?,?)", "3,6,", "k1 IN (3, 6)"},
      {"like", [] { return Like(C(4), "s1.*"); }, "LIKE ?", "'s1%',", "s LIKE 's1%'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The layer's records are static and grow with each statement. Clearing them makes sure that
    // the text and binds checked below belong to this case.
    Layer::texts.clear();
    Layer::binds.clear();
    SQLRSPtr root = std::make_unique<SQLRSFilter>(Fetch("tqa"), c.condition());
    // Run takes root by reference and leaves the optimised tree in it. If the filter was taken
    // into the statement, root is afterwards the fetch itself.
    std::vector<std::string> rows = Run(root);
    const bool refused = DifferenceOf(GetParam(), c.name) != nullptr;
    EXPECT_EQ(dynamic_cast<SQLRSQDBFetch*>(root.get()) != nullptr, !refused) << "the filter above the fetch";
    if (!refused) {
      EXPECT_NE(LastSelect().find(c.where), std::string::npos) << LastSelect();
    }
    if (*c.binds && !refused) {
      ASSERT_FALSE(Layer::binds.empty());
      EXPECT_EQ(Layer::binds.back(), c.binds);
    }
    // Checked for a refused condition too: wherever the filter runs, the rows must be the same.
    EXPECT_EQ(Sorted(rows), Sorted(Query(std::string("SELECT * FROM tqa WHERE ") + c.sqlite)));
  }
}

TEST_P(QDBTest, RowBetweenSplitsTheEqualPrefixWithoutTheBetweenKeyword) {
  SQLRSPtr root = std::make_unique<SQLRSFilter>(
      Fetch("tqa"), std::make_unique<SQLRSSCBetween>(List(C(0), C(1)), List(I(5), I(1)), List(I(5), I(9))));
  EXPECT_EQ(Sorted(Run(root)), Sorted(Query("SELECT * FROM tqa WHERE k1 = 5 AND k2 BETWEEN 1 AND 9")));
  const std::string& sql = LastSelect();
  EXPECT_NE(sql.find("a0.k1 = ?"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("BETWEEN"), std::string::npos) << sql;
  ASSERT_FALSE(Layer::binds.empty());
  // the range's markers come first in the text, then the equality's
  EXPECT_EQ(Layer::binds.back().size(), std::string("1,9,5,").size());
  // Each value is looked up without regard to its place; together with the length above this means
  // these three values and nothing else.
  for (const char* v : {"1,", "9,", "5,"}) EXPECT_NE(Layer::binds.back().find(v), std::string::npos) << Layer::binds.back();
}

TEST_P(QDBTest, UntranslatableTermsStayWithTheExecutor) {
  // The layer now refuses LIKE on each DBMS of the run, so the cases below have one expected
  // answer and do not consult kDifferences.
  Layer::refuseLike = true;
  SQLQDBPool pool;
  SQLFetchParamStack stack;
  SQLRSFetchParameters params;
  // createQPexprnode is called here without a fetch around it, so the context a fetch would supply
  // is built by hand: the parameter stack to resolve column references, and a pool for memory.
  auto entries = std::make_unique<FetchParamEntry[]>(6);
  dbs_dd* dd = Lookup("tqa", 0);
  auto* table = static_cast<qs_table*>(SQLQPAlloc(sizeof(qs_table), pool.Id()));
  // Entry i answers a reference to column i at level 0, so C(4) finds the dictionary column s.
  for (int i = 0; i < 6; ++i) entries[i] = FetchParamEntry{table, i, 1, &dd->columns[i]};
  stack.Push(6, std::move(entries));
  SQLQPContext ctx{&stack, &params, pool.Id()};
  // an OR or an AND with one refused term gives nothing at all
  auto orTerm = Or(Cmp(C(2), SQLRSSC_EQUAL, I(1)), Like(C(4), "s.*"));
  EXPECT_EQ(createQPexprnode(orTerm.get(), &ctx), nullptr);
  // Splitting an AND is the work of the filter and not of this function. In the second case below
  // the same kind of condition sends a = 1 to the DBMS and keeps only the LIKE.
  auto andTerm = And(Cmp(C(2), SQLRSSC_EQUAL, I(1)), Like(C(4), "s.*"));
  EXPECT_EQ(createQPexprnode(andTerm.get(), &ctx), nullptr);
  // a string constant past the DBMS limit (254 bytes on DB2, 8000 on SQL
  // Server) is not pushed
  const size_t limit = static_cast<size_t>(g_server.max_column_length);
  ASSERT_GT(limit, 0u);
  // Tests both sides of the limit: with 254, a text of 255 characters is refused and one of 254 is
  // accepted.
  auto longText = Cmp(C(4), SQLRSSC_EQUAL, S(std::string(limit + 1, 'x')));
  EXPECT_EQ(createQPexprnode(longText.get(), &ctx), nullptr);
  auto limitText = Cmp(C(4), SQLRSSC_EQUAL, S(std::string(limit, 'x')));
  EXPECT_NE(createQPexprnode(limitText.get(), &ctx), nullptr);

  // in a filter: all terms pushed leave no filter; one kept term alone; two as one AND
  struct Case {
    std::function<SQLRSSCCondPtr()> condition;
    // Looked for inside the type's name as typeid gives it, which may be decorated by the compiler
    // but holds the class name.
    const char* kept;  // the class of what stays above the fetch, or ""
    const char* sqlite;
  };
  // In the third case b = 1 goes to the DBMS and the two LIKE terms that remain are joined again
  // into one AND. The OR in the last case stays whole: pushing b = 1 alone would lose the rows
  // that match only by s.
  const Case cases[] = {
      {[] { return And(Cmp(C(2), SQLRSSC_EQUAL, I(1)), Cmp(C(3), SQLRSSC_GREATER_THAN, I(0))); }, "",
       "a = 1 AND b > 0"},
      {[] { return And(Cmp(C(2), SQLRSSC_EQUAL, I(1)), Like(C(4), "s1.*")); }, "SQLRSSCLike", "a = 1 AND s LIKE 's1%'"},
      {[] { return And(And(Cmp(C(3), SQLRSSC_EQUAL, I(1)), Like(C(4), "s.*")), Like(C(4), ".*1.*")); }, "SQLRSSCAnd",
       "b = 1 AND s LIKE 's%' AND s LIKE '%1%'"},
      {[] { return Or(Cmp(C(3), SQLRSSC_EQUAL, I(1)), Like(C(4), "s2.*")); }, "SQLRSSCOr", "b = 1 OR s LIKE 's2%'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sqlite);
    SQLRSPtr root = std::make_unique<SQLRSFilter>(Fetch("tqa"), c.condition());
    std::vector<std::string> rows = Run(root);
    if (!*c.kept) {
      EXPECT_NE(dynamic_cast<SQLRSQDBFetch*>(root.get()), nullptr);
    } else {
      auto* filter = dynamic_cast<SQLRSFilter*>(root.get());
      ASSERT_NE(filter, nullptr);
      // typeid on a reference to a polymorphic object gives the class of the object itself, not
      // that of the declared base.
      const SQLRSSCSearchCond& condition = *filter->GetCondition();
      EXPECT_NE(std::string(typeid(condition).name()).find(c.kept), std::string::npos);
    }
    EXPECT_EQ(Sorted(rows), Sorted(Query(std::string("SELECT * FROM tqa WHERE ") + c.sqlite))) << LastSelect() << " " << (Layer::binds.empty() ? "" : Layer::binds.back());
  }
}

// ---------------------------------------------------------------------------
// Push-downs of grouping, sorts and joins.

TEST_P(QDBTest, GroupingSortingAndHavingRunInTheDbms) {
  // SELECT k1, SUM(a), COUNT(*) ... GROUP BY k1 HAVING SUM(a) > 3 ORDER BY k1 DESC
  auto specs = std::make_unique<SQLGroupSpecList>();
  // The order of the specs is the order of the output columns: k1, SUM(a), COUNT(*). The filter
  // above the group therefore reaches the sum as column 1, and the sort reaches k1 as column 0.
  specs->Append(SQLGroupSpec{0, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
  specs->Append(SQLGroupSpec{2, SQLGroupSpec::SetFunction, SQLSetFuncSum});
  specs->Append(SQLGroupSpec{0, SQLGroupSpec::CountStar, SQLSetFuncCount});
  SQLRSPtr group = std::make_unique<SQLRSGroup>(Fetch("tqa"), Ints({0}), std::move(specs));
  // A condition above a grouping sees the grouped rows, which is why it becomes HAVING and not
  // WHERE. For k1 = 3 the sum is 0+1+2+0+1 = 4, so that group passes.
  SQLRSPtr filter = std::make_unique<SQLRSFilter>(std::move(group), Cmp(C(1), SQLRSSC_GREATER_THAN, I(3)));
  auto sort = std::make_unique<SQLSortSpecList>();
  sort->Append(SQLSortSpec{0, SQLSortDescending});
  SQLRSPtr root = std::make_unique<SQLRSSort>(std::move(filter), std::move(sort));
  std::vector<std::string> rows = Run(root);
  // Compared without sorting: k1 is unique after the grouping, so ORDER BY k1 fixes the whole
  // order.
  EXPECT_EQ(rows, Query("SELECT k1, SUM(a), COUNT(*) FROM tqa GROUP BY k1 HAVING SUM(a) > 3 ORDER BY k1 DESC"));
  if (const Difference* d = DifferenceOf(GetParam(), "having sum")) {
    SCOPED_TRACE(d->why);
    // The tree began with the sort on top. A filter as the root shows that the sort went past it
    // into the statement; filtering the fetched rows keeps their order.
    EXPECT_NE(dynamic_cast<SQLRSFilter*>(root.get()), nullptr) << d->answer;
    EXPECT_EQ(LastSelect().find("HAVING"), std::string::npos) << LastSelect();
    EXPECT_NE(LastSelect().find("GROUP BY"), std::string::npos) << LastSelect();
    return;
  }
  EXPECT_NE(dynamic_cast<SQLRSQDBFetch*>(root.get()), nullptr) << "grouping, filter and sort all pushed";
  EXPECT_NE(LastSelect().find("HAVING"), std::string::npos) << LastSelect();
}

TEST_P(QDBTest, GroupingThatTheDbmsCannotTakeStaysWithTheExecutor) {
  // an aggregate over an array column
  {
    auto specs = std::make_unique<SQLGroupSpecList>();
    specs->Append(SQLGroupSpec{0, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
    specs->Append(SQLGroupSpec{1, SQLGroupSpec::SetFunction, SQLSetFuncMax});
    auto fetch = Fetch("tqc");
    // The fetch is moved into the call, so a plain pointer is kept to look at it afterwards. When
    // nothing is pushed, self holds the fetch and the pointer stays valid as long as self does.
    SQLRSQDBFetch* raw = fetch.get();
    // Starts as True, so the check below passes only if the call itself writes False.
    Bool pushed = True;
    SQLRSPtr self = SQLRowSource::PushGroup(std::move(fetch), Ints({0}).get(), specs.get(), &pushed);
    EXPECT_EQ(pushed, False);
    EXPECT_EQ(raw->GetNumCols(), 2) << "the output columns stay";
  }
  // a grouping column that is no plain spec
  {
    auto specs = std::make_unique<SQLGroupSpecList>();
    // The grouping is by column 0, but the list holds just the sum of column 2 and no GroupColumn
    // entry for column 0. The refusal must leave the six columns of tqa as they were.
    specs->Append(SQLGroupSpec{2, SQLGroupSpec::SetFunction, SQLSetFuncSum});
    auto fetch = Fetch("tqa");
    SQLRSQDBFetch* raw = fetch.get();
    Bool pushed = True;
    SQLRSPtr self = SQLRowSource::PushGroup(std::move(fetch), Ints({0}).get(), specs.get(), &pushed);
    EXPECT_EQ(pushed, False);
    EXPECT_EQ(raw->GetNumCols(), 6);
  }
}

TEST_P(QDBTest, JoinsMergeIntoOneStatement) {
  // a cross join: the first table's columns, then the second's
  SQLRSPtr cross = std::make_unique<SQLRSFilter>(
      std::make_unique<SQLRSCrossJoin>(Fetch("tqa"), Fetch("tqb")), Cmp(C(0), SQLRSSC_EQUAL, C(6)));
  std::vector<std::string> rows = Run(cross);
  ASSERT_NE(dynamic_cast<SQLRSQDBFetch*>(cross.get()), nullptr);
  // Six columns of tqa and two of tqb, which is why the join condition names tqb's k as column 6.
  EXPECT_EQ(cross->GetNumCols(), 8);
  EXPECT_EQ(Sorted(rows), Sorted(Query("SELECT * FROM tqa, tqb WHERE tqa.k1 = tqb.k")));
  // three tables are a0, a1, a2
  SQLRSPtr three = std::make_unique<SQLRSCrossJoin>(std::make_unique<SQLRSCrossJoin>(Fetch("tqb"), Fetch("tqb")),
                                                    Fetch("tqb"));
  rows = Run(three);
  // There is no condition, so every combination of the eight rows comes back: 512.
  EXPECT_EQ(rows.size(), 8u * 8u * 8u);
  const std::string& sql = LastSelect();
  for (const char* alias : {" a0", " a1", " a2"}) EXPECT_NE(sql.find(alias), std::string::npos) << sql;
  // the server record's limit of tables in one statement
  g_server.tables_joined = 2;
  // The optimiser asks this function for the limit, and the function takes it from the server
  // side, where it was just set to 2.
  SQLDatabaseInstance::SetMaxTablesJoined([] { return static_cast<int>(SQLServerMaxTablesJoined()); });
  SQLRSPtr limited = std::make_unique<SQLRSCrossJoin>(std::make_unique<SQLRSCrossJoin>(Fetch("tqb"), Fetch("tqb")),
                                                      Fetch("tqb"));
  rows = Run(limited);
  // The function is global to the program. It is removed straight after the run, before the
  // checks, so that later tests do not inherit it.
  SQLDatabaseInstance::SetMaxTablesJoined(nullptr);
  EXPECT_EQ(dynamic_cast<SQLRSQDBFetch*>(limited.get()), nullptr) << "three tables are not one statement";
  // The limit changes who joins the tables, not the result: again 512 rows.
  EXPECT_EQ(rows.size(), 8u * 8u * 8u);
}

// ---------------------------------------------------------------------------
// Dictionaries, sessions, the end of the rows, sums past 32 bits.

TEST_P(QDBTest, MissingDictionaryUnknownSessionAndEndOfRows) {
  // The constructor itself must throw; no Prepare or Attach is needed to find that the table is
  // unknown.
  try {
    SQLRSQDBFetch fetch("tqx", 0, nullptr);
    FAIL() << "no exception";
  } catch (const SQLExKDBError& e) {
    EXPECT_EQ(e.GetKDBError(), 513);
  }
  SQLRSPtr root = Fetch("tqb");
  // The steps that Run does in one call are taken singly here, so that the failure of one of them
  // can be seen.
  root = SQLRowSource::OptimizeRS(std::move(root));
  SQLRSPrepareContext ctx;
  root->Prepare(&ctx);
  try {
    // An unknown id gives error 505 and leaves the tree usable: the same prepared tree is attached
    // to the real session right after.
    root->Attach(99999);
    FAIL() << "no exception";
  } catch (const SQLExKDBError& e) {
    EXPECT_EQ(e.GetKDBError(), 505);
  }
  root->Attach(static_cast<unsigned long>(_session->id));
  root->Exec();
  int n = 0;
  while (root->Fetch()) ++n;
  EXPECT_EQ(n, 8);
  EXPECT_FALSE(root->Fetch()) << "past the end again";
  root->Break();
  // a second attach replaces the cursor; the close leaves none open
  const int before = Layer::openCursors;
  root->Attach(static_cast<unsigned long>(_session->id));
  EXPECT_EQ(Layer::openCursors, before);
  root->Close();
  EXPECT_EQ(Layer::openCursors, before - 1);
}

TEST_P(QDBTest, SumPastThirtyTwoBitsFailsWith22003) {
  // The other rows add up to 280, so the sum becomes 2147483927, past the largest 32-bit integer,
  // although each single value fits.
  Exec("INSERT INTO tqb VALUES (100, 2147483647)");
  auto specs = std::make_unique<SQLGroupSpecList>();
  specs->Append(SQLGroupSpec{1, SQLGroupSpec::SetFunction, SQLSetFuncSum});
  SQLRSPtr root = std::make_unique<SQLRSGroup>(Fetch("tqb"), Ints({}), std::move(specs));
  try {
    Run(root);
    FAIL() << "no exception";
  } catch (const SQLExKDBError& e) {
    const Difference* d = DifferenceOf(GetParam(), "sum overflow native");
    // The number is the DBMS's own error plus 1000: 802 gives 1802, and 8115 gives 9115.
    EXPECT_EQ(e.GetKDBError(), d ? std::stoi(d->answer) : 1802) << (d ? d->why : "");
    EXPECT_STREQ(e.GetSQLState(), "22003");
  }
  // Brings the sum back to 280, so the same grouping must now succeed on the same session.
  Exec("DELETE FROM tqb WHERE k = 100");
  SQLRSPtr inRange = std::make_unique<SQLRSGroup>(Fetch("tqb"), Ints({}), [] {
    auto s = std::make_unique<SQLGroupSpecList>();
    s->Append(SQLGroupSpec{1, SQLGroupSpec::SetFunction, SQLSetFuncSum});
    return s;
  }());
  EXPECT_EQ(Run(inRange), Query("SELECT SUM(w) FROM tqb"));
  // a sum and a count over no rows: one row, a null and 0
  SQLRSPtr empty = std::make_unique<SQLRSGroup>(
      std::make_unique<SQLRSFilter>(Fetch("tqb"), Cmp(C(0), SQLRSSC_GREATER_THAN, I(1000))), Ints({}), [] {
        auto s = std::make_unique<SQLGroupSpecList>();
        s->Append(SQLGroupSpec{1, SQLGroupSpec::SetFunction, SQLSetFuncSum});
        s->Append(SQLGroupSpec{0, SQLGroupSpec::CountStar, SQLSetFuncCount});
        return s;
      }());
  EXPECT_EQ(Run(empty), Query("SELECT SUM(w), COUNT(*) FROM tqb WHERE k > 1000")) << LastSelect();
}

// ---------------------------------------------------------------------------
// The case files: a condition in prefix form, host values, and the same
// filter written by hand for the DBMS.

class CaseParser {
 public:
  // The text is copied, but the parameters are not: a $n in the text becomes a reference to an
  // element of the vector, so the parameters must outlive the condition that is built.
  CaseParser(const std::string& text, std::vector<std::unique_ptr<SQLParameter>>* params) : _t(text), _params(params) {}
  // Reads one call in prefix form and descends into its arguments, with _at as the shared read
  // position. For example and(eq(a,1),lt(b,2)) gives an AND of two comparisons. A wrong character
  // is reported as a test failure by Expect.
  SQLRSSCCondPtr Condition() {
    const std::string f = Word();
    Expect('(');
    SQLRSSCCondPtr c;
    if (f == "and" || f == "or") {
      SQLRSSCCondList list;
      do list.push_back(Condition());
      while (Accept(','));
      if (f == "and") c = std::make_unique<SQLRSSCAnd>(std::move(list));
      else c = std::make_unique<SQLRSSCOr>(std::move(list));
    } else if (f == "not") {
      c = std::make_unique<SQLRSSCNot>(Condition());
    } else if (f == "between") {
      // The three declarations are evaluated from left to right, and the comma operator reads the
      // separator before each of the last two lists. The reading order matters because each call
      // moves _at.
      SQLRSSCExprList v = Values(), lo = (Expect(','), Values()), hi = (Expect(','), Values());
      c = std::make_unique<SQLRSSCBetween>(std::move(v), std::move(lo), std::move(hi));
    } else if (f == "in") {
      SQLRSSCExprPtr v = Value();
      Expect(',');
      c = std::make_unique<SQLRSSCInSet>(std::move(v), Values());
    } else if (f == "like") {
      // Read into a variable first: the order in which the arguments of one call are evaluated is
      // not fixed, and the two values must be read in text order.
      SQLRSSCExprPtr v = Value();
      Expect(',');
      c = std::make_unique<SQLRSSCLike>(std::move(v), Value());
    } else {
      static const std::map<std::string, SQLRSSCCompOperator> ops = {
          {"eq", SQLRSSC_EQUAL}, {"ne", SQLRSSC_NOT_EQUAL}, {"lt", SQLRSSC_LESS_THAN},
          {"gt", SQLRSSC_GREATER_THAN}, {"le", SQLRSSC_LESS_THAN_OR_EQUAL}, {"ge", SQLRSSC_GREATER_THAN_OR_EQUAL}};
      EXPECT_TRUE(ops.count(f)) << f;
      SQLRSSCExprList a = Values();
      Expect(',');
      // Both sides are lists, so the same branch serves single values and rows, such as
      // eq(list(k1,k2),list(5,2)). A name that is not in the map makes ops.at throw.
      c = std::make_unique<SQLRSSCComparison>(std::move(a), ops.at(f), Values());
    }
    Expect(')');
    return c;
  }

 private:
  // A bare value gives a list of one element. The word list must be followed directly by its
  // bracket, since the five characters are compared as they stand.
  SQLRSSCExprList Values() {
    SQLRSSCExprList list;
    Skip();
    if (_t.compare(_at, 5, "list(") == 0) {
      _at += 5;
      do list.push_back(Value());
      while (Accept(','));
      Expect(')');
    } else {
      list.push_back(Value());
    }
    return list;
  }
  // The first character decides: a quote starts a string, $ a parameter, a digit or minus a
  // number. Otherwise a word follows, either a column or a function of two values, so
  // add(a,mul(b,2)) nests through this method.
  SQLRSSCExprPtr Value() {
    Skip();
    static const char* const columns[] = {"k1", "k2", "a", "b", "s", "r"};
    static const SQLColumnDescriptor integer("", SQL_INTEGER, 0, 1), text("s", SQL_STRING, 10, 1),
        real("r", SQL_REAL, 0, 1);
    if (_t[_at] == '\'') {
      // The string ends at the next quote; there is no escape for a quote inside it.
      const size_t end = _t.find('\'', _at + 1);
      std::string v = _t.substr(_at + 1, end - _at - 1);
      _at = end + 1;
      return std::make_unique<SQLRSSCStringConst>(v.c_str(), static_cast<uint32_t>(v.size()));
    }
    if (_t[_at] == '$') {
      ++_at;
      const size_t n = std::stoul(Word());
      // Parameters count from 1 in the text and from 0 in the vector. A number past the end makes
      // at() throw.
      return std::make_unique<SQLRSSCParameterRef>((*_params).at(n - 1).get());
    }
    if (std::isdigit(static_cast<unsigned char>(_t[_at])) || _t[_at] == '-') {
      size_t used = 0;
      const std::string rest = _t.substr(_at);
      const double d = std::stod(rest, &used);
      // Only the characters that stod consumed are searched, so a point later in the text does not
      // count. "2" gives an integer constant and "2.0" a real one.
      const bool isReal = rest.substr(0, used).find('.') != std::string::npos;
      _at += used;
      if (isReal) return std::make_unique<SQLRSSCRealConst>(d);
      return std::make_unique<SQLRSSCIntegerConst>(static_cast<int32_t>(d));
    }
    const std::string w = Word();
    // The names stand in the order of tqa's columns, and the index found is the position used in
    // the reference.
    for (int i = 0; i < 6; ++i)
      if (w == columns[i])
        return std::make_unique<SQLRSSCColumnRef>(0, i, i == 4 ? text : i == 5 ? real : integer);
    Expect('(');
    SQLRSSCExprPtr a = Value();
    Expect(',');
    SQLRSSCExprPtr b = Value();
    Expect(')');
    if (w == "add") return std::make_unique<SQLRSSCAdd>(std::move(a), std::move(b));
    if (w == "sub") return std::make_unique<SQLRSSCSubtract>(std::move(a), std::move(b));
    if (w == "mul") return std::make_unique<SQLRSSCMultiply>(std::move(a), std::move(b));
    EXPECT_EQ(w, "concat");
    return std::make_unique<SQLRSSCConcatenate>(std::move(a), std::move(b));
  }
  void Skip() {
    while (_at < _t.size() && std::isspace(static_cast<unsigned char>(_t[_at]))) ++_at;
  }
  std::string Word() {
    Skip();
    const size_t from = _at;
    while (_at < _t.size() && (std::isalnum(static_cast<unsigned char>(_t[_at])) || _t[_at] == '_')) ++_at;
    return _t.substr(from, _at - from);
  }
  bool Accept(char ch) {
    Skip();
    // Moves on only when the character matches, so a caller can test for a comma and then go on to
    // expect a bracket at the same place.
    if (_at < _t.size() && _t[_at] == ch) return ++_at, true;
    return false;
  }
  void Expect(char ch) { EXPECT_TRUE(Accept(ch)) << "'" << ch << "' expected at " << _at << " in " << _t; }

  std::string _t;
  size_t _at = 0;
  std::vector<std::unique_ptr<SQLParameter>>* _params;
};

// Splits at each bar and trims blanks, keeping empty fields: "x | | y" gives "x", "" and "y".
// There is at least one field, even for an empty line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    const size_t bar = line.find('|', from);
    std::string f = line.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    // For a field of blanks alone the search finds nothing and the erase clears the string; the
    // next line then erases from position 0 of an empty string, which is harmless.
    f.erase(0, f.find_first_not_of(' '));
    f.erase(f.find_last_not_of(' ') + 1);
    fields.push_back(f);
    if (bar == std::string::npos) return fields;
    from = bar + 1;
  }
}

TEST_P(QDBTest, CaseFilesGiveTheDbmsRows) {
  std::ifstream in(std::string(KSE_SOURCE_DIR) + "/db/lib/sql/Server/QDB/test/cases/filters.test");
  ASSERT_TRUE(in.good());
  static const char* const names[] = {"k1", "k2", "a", "b", "s", "r"};
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The fields are the case's name, the condition in prefix form, the parameter values, the
    // filter written by hand and, optionally, the sort.
    const std::vector<std::string> f = Fields(line);
    ASSERT_GE(f.size(), 4u) << line;
    SCOPED_TRACE(f[0]);
    std::vector<std::unique_ptr<SQLParameter>> params;
    // Commas are turned into bars so that Fields can split this list too: "3, 5" gives 3 and 5. An
    // empty field gives one empty item, which is skipped.
    for (const std::string& v : Fields(std::regex_replace(f[2], std::regex(","), "|"))) {
      if (v.empty()) continue;
      // Held by pointer, so a parameter keeps its address while the vector grows. The vector is
      // declared before root and is therefore destroyed after the tree that refers to it.
      params.push_back(std::make_unique<SQLParameter>());
      params.back()->SetType(SQL_INTEGER, 0);
      params.back()->BindInteger(std::stoi(v));
    }
    // The text written by hand runs without markers, so the values are put in directly: "k1 = $1"
    // with the value 5 becomes "k1 = 5".
    std::string hand = f[3];
    for (size_t k = 0; k < params.size(); ++k)
      hand = std::regex_replace(hand, std::regex("\\$" + std::to_string(k + 1)), std::to_string(params[k]->GetValueStore()->GetInteger()));
    SQLRSPtr root = std::make_unique<SQLRSFilter>(Fetch("tqa"), CaseParser(f[1], &params).Condition());
    std::string order;
    if (f.size() > 4 && !f[4].empty()) {
      auto specs = std::make_unique<SQLSortSpecList>();
      for (const std::string& item : Fields(std::regex_replace(f[4], std::regex(","), "|"))) {
        // stoi reads the leading number and ignores the rest. "1 desc, 0" thus gives a descending
        // sort on column 1, then an ascending one on column 0, and the text " ORDER BY k2 DESC,
        // k1".
        const int column = std::stoi(item);
        const bool desc = item.find("desc") != std::string::npos;
        specs->Append(SQLSortSpec{column, desc ? SQLSortDescending : SQLSortAscending});
        order += std::string(order.empty() ? " ORDER BY " : ", ") + names[column] + (desc ? " DESC" : "");
      }
      root = std::make_unique<SQLRSSort>(std::move(root), std::move(specs));
    }
    std::vector<std::string> rows = Run(root);
    std::vector<std::string> expected = Query("SELECT * FROM tqa WHERE " + hand + order);
    // With a sort the rows are compared in sequence, so the sort of a case has to settle the order
    // of rows that would otherwise tie.
    if (order.empty()) {
      rows = Sorted(rows);
      expected = Sorted(expected);
    }
    EXPECT_EQ(rows, expected) << LastSelect();
    // row values go to the DBMS element by element, not left with the executor
    if (f[0].rfind("row ", 0) == 0) {
      EXPECT_NE(LastSelect().find(" WHERE "), std::string::npos) << LastSelect();
    }
    EXPECT_FALSE(expected.empty()) << "a case that selects nothing shows little";
    ++cases;
  }
  // Keeps the test from passing when the file holds hardly any cases.
  EXPECT_GE(cases, 10);
}

TEST_P(QDBTest, SubqueriesArePushedOrLeftWholeToTheExecutor) {
  // A grouping without group columns gives exactly one row, and with one spec one column, which is
  // the shape a scalar sub-query needs.
  auto maxOf = [](SQLRSPtr child, int column) {
    auto specs = std::make_unique<SQLGroupSpecList>();
    specs->Append(SQLGroupSpec{column, SQLGroupSpec::SetFunction, SQLSetFuncMax});
    return std::make_unique<SQLRSGroup>(std::move(child), Ints({}), std::move(specs));
  };
  // WHERE k1 = (SELECT MAX(k) FROM tqb WHERE w < 40): one statement
  {
    // w < 40 leaves k 3 to 6, so the maximum is 6 and the outer query returns the five rows with
    // k1 = 6.
    SQLRSPtr sub = maxOf(std::make_unique<SQLRSFilter>(Fetch("tqb"), Cmp(C(1), SQLRSSC_LESS_THAN, I(40))), 0);
    SQLRSPtr root = std::make_unique<SQLRSFilter>(
        Fetch("tqa"), Cmp(C(0), SQLRSSC_EQUAL, std::make_unique<SQLRSSCScalarSubquery>(std::move(sub))));
    std::vector<std::string> rows = Run(root);
    EXPECT_NE(dynamic_cast<SQLRSQDBFetch*>(root.get()), nullptr);
    EXPECT_NE(LastSelect().find("(SELECT MAX("), std::string::npos) << LastSelect();
    const std::vector<std::string> expected = Query("SELECT * FROM tqa WHERE k1 = (SELECT MAX(k) FROM tqb WHERE w < 40)");
    EXPECT_EQ(Sorted(rows), Sorted(expected));
    EXPECT_FALSE(expected.empty());
  }
  // a sub-query whose filter the DBMS refuses stays whole with the executor
  // and still reads through its own fetch
  {
    Layer::refuseLike = true;
    // Among the rows with s 's1' the largest b is 3, as in row 7, so the outer query selects k1 =
    // 3.
    SQLRSPtr sub = maxOf(std::make_unique<SQLRSFilter>(Fetch("tqa"), Like(C(4), "s1.*")), 3);
    SQLRSPtr root = std::make_unique<SQLRSFilter>(
        Fetch("tqa"), Cmp(C(0), SQLRSSC_EQUAL, std::make_unique<SQLRSSCScalarSubquery>(std::move(sub))));
    const std::vector<std::string> expected =
        Query("SELECT * FROM tqa WHERE k1 = (SELECT MAX(b) FROM tqa WHERE s LIKE 's1%')");
    EXPECT_EQ(Sorted(Run(root)), Sorted(expected));
    EXPECT_FALSE(expected.empty());
  }
}

using QDBDeathTest = QDBTest;

// EXPECT_DEATH runs its statement in a child process and matches the text against the error
// output, so the test program survives the stop.
TEST_P(QDBDeathTest, RowMessagesToADeleteOrUpdateStopTheDriver) {
  SQLETQDBDelete del("tqa", 0, nullptr);
  EXPECT_DEATH(del.GetNumCols(), "Unexpected message SQLETQDBDelete::GetNumCols");
  SQLRSSCExprList one;
  one.push_back(I(1));
  SQLETQDBUpdate upd("tqa", 0, Ints({3}), std::move(one), nullptr);
  EXPECT_DEATH(upd.Fetch(), "Unexpected message SQLETQDBUpdate::Fetch");
}

TEST_P(QDBDeathTest, ScalarSubqueryOverASortStopsTheDriver) {
  auto sort = std::make_unique<SQLSortSpecList>();
  sort->Append(SQLSortSpec{0, SQLSortAscending});
  SQLRSPtr sub = std::make_unique<SQLRSSort>(Fetch("tqb"), std::move(sort));
  auto condition = Cmp(C(0), SQLRSSC_EQUAL, std::make_unique<SQLRSSCScalarSubquery>(std::move(sub)));
  SQLRSPtr root = std::make_unique<SQLRSFilter>(Fetch("tqa"), std::move(condition));
  // The stop comes while the tree is optimised, before a session or the DBMS is involved.
  EXPECT_DEATH(SQLRowSource::OptimizeRS(std::move(root)), "Unexpected; subqueries can't contain an order by clause");
}

// ---------------------------------------------------------------------------
// Delete and update.

TEST_P(QDBTest, DeletesAndUpdates) {
  // Returns the number of rows that Exec changed and leaves the tree attached, so the caller can
  // execute it again without preparing it anew.
  auto run = [this](SQLExecTree* tree) {
    SQLRSPrepareContext ctx;
    tree->Prepare(&ctx);
    tree->Attach(static_cast<unsigned long>(_session->id));
    return tree->Exec();
  };
  // an attach on an unknown session id
  {
    SQLETQDBDelete del("tqa", 0, nullptr);
    SQLRSPrepareContext ctx;
    del.Prepare(&ctx);
    try {
      del.Attach(99999);
      FAIL() << "no exception";
    } catch (const SQLExKDBError& e) {
      EXPECT_EQ(e.GetKDBError(), 505);
    }
  }
  // a delete that matches nothing
  SQLETQDBDelete none("tqa", 0, Cmp(C(0), SQLRSSC_EQUAL, I(99)));
  EXPECT_EQ(run(&none), 0);
  // an update with a parameter, run twice with two values
  SQLParameter p;
  // The type is set before a value is bound. The update refers to p itself, so p must live as long
  // as the update does.
  p.SetType(SQL_INTEGER, 0);
  SQLRSSCExprList values;
  values.push_back(std::make_unique<SQLRSSCParameterRef>(&p));
  SQLETQDBUpdate update("tqa", 0, Ints({3}), std::move(values), Cmp(C(0), SQLRSSC_EQUAL, I(3)));
  p.BindInteger(41);
  // Five rows have k1 = 3; the column set, position 3, is b.
  EXPECT_EQ(run(&update), 5);
  EXPECT_EQ(Query("SELECT DISTINCT b FROM tqa WHERE k1 = 3"), std::vector<std::string>{"41"});
  p.BindInteger(42);
  // No new Prepare or Attach: the parameter is read at each Exec, so the second run writes 42.
  EXPECT_EQ(update.Exec(), 5);
  EXPECT_EQ(Query("SELECT DISTINCT b FROM tqa WHERE k1 = 3"), std::vector<std::string>{"42"});
  update.Close();
  // an update whose condition the DBMS refuses
  Layer::refuseLike = true;
  try {
    SQLRSSCExprList one;
    one.push_back(I(1));
    // The constructor throws. A fetch can leave a refused condition to a filter above it, but here
    // the DBMS itself changes the rows, so nothing could apply the condition afterwards.
    SQLETQDBUpdate refused("tqa", 0, Ints({3}), std::move(one), Like(C(4), "s.*"));
    FAIL() << "no exception";
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "QP060");
    EXPECT_STREQ(e.GetMessageText(), "Search condition contains expression that is not supported by the RDBMS");
  }
  // a delete without condition removes every row
  SQLETQDBDelete all("tqa", 0, nullptr);
  // All 25 rows of SetUp are still there, since the updates changed values and the first delete
  // matched nothing.
  EXPECT_EQ(run(&all), 25);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM tqa"), std::vector<std::string>{"0"});
}

// The driver's layer is udb5_drv's DB2 layer or sqs7_drv's SQL Server
// layer in the slots, on the test cluster, as the program links.
INSTANTIATE_TEST_SUITE_P(Dbms, QDBTest, testing::ValuesIn(qdbtest::TestedDbms()),
                         [](const testing::TestParamInfo<qdbtest::Dbms>& i) { return qdbtest::DbmsName(i.param); });
// A separate suite name, though the fixture is the same class, lets the death tests run on their
// own list of DBMSs.
INSTANTIATE_TEST_SUITE_P(Dbms, QDBDeathTest, testing::ValuesIn(qdbtest::DeathTestDbms()),
                         [](const testing::TestParamInfo<qdbtest::Dbms>& i) { return qdbtest::DbmsName(i.param); });
// Without this, googletest reports a failure for a parameterised suite that ends up with no tests,
// as would happen if DeathTestDbms returned an empty list.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(QDBDeathTest);

}  // namespace
