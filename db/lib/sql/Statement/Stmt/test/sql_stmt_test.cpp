// SQLStatement over the virtual tree's in-memory leaves: the diagnostics
// area, sequence errors and argument checks, binds and company numbers,
// the statement cache and execution-tree cache, the session pool, retry
// against SQLite on the same rows, and the deadline of a recycled tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/sql_rsops.h"
#include "db/lib/sql/Statement/Stmt/sql_stmt.h"
#include "db/lib/sql/VTree/test/vtree_builders.h"

namespace {

using namespace vtt;

// Drives SQLStatement through its public calls and compares return codes (0 done, 100 no data, -1
// error), diagnostics and rows with fixed expectations or with SQLite's answer. The fixture puts
// the same random table into the in-memory leaves and into SQLite, so that one query can be put to
// both. The statement cache, the tree creators, the trace flags and gRows are process-wide: the
// fixture empties the cache around a test, and the trace tests switch tracing off at their end.
// The usual order of calls is Prepare, bind, Exec, Fetch until 100, then Break before the next
// Exec of a select.
struct Diag {
  short rc;
  std::string state;
  long native;
  std::string text;
  short length;
};

Diag DiagOf(SQLStatement& s, short r, short n = 200) {
  Diag d{};
  char state[6] = "?????";
  char buffer[256] = "junk";
  long native = -1;
  short length = -1;
  int line = -1;
  d.rc = s.GetDiagRec(r, state, &native, buffer, n, &length, &line);
  d.state = state;
  d.native = native;
  d.text = n > 0 ? buffer : "";
  d.length = length;
  return d;
}

// Joins the columns of the current row with '|', the form in which the tests compare it with the
// rows of SQLite's Query. It needs a successful Fetch before it. If NumResultCols fails, n stays 0
// and the row comes out empty.
std::string Row(SQLStatement& s) {
  int n = 0;
  s.NumResultCols(&n);
  std::string row;
  for (int i = 0; i < n; ++i) {
    const SQLValueStore* v = nullptr;
    EXPECT_EQ(s.GetValueStoreAddr(i, &v), 0);
    row += (i ? "|" : "") + sqlrs_test::Text(v);
  }
  return row;
}

// Counts the rows an update or delete would touch: its own fixed number.
int gRows = 0;
// gRows is read when Exec runs, not when the tree is made, so a test can prepare an update once
// and change the count between two executions.
class CountingTree : public sqlrs_test::MemExecTree {
 public:
  int Exec() override { return gRows; }
};
// Both creators ignore the table, the company and the condition: no row of a table is touched, and
// the count a statement reports comes from gRows alone.
std::unique_ptr<SQLExecTree> CountDelete(const char*, int, SQLRSSCCondPtr) { return std::make_unique<CountingTree>(); }
std::unique_ptr<SQLExecTree> CountUpdate(const char*, int, std::unique_ptr<intList>, SQLRSSCExprList, SQLRSSCCondPtr) {
  return std::make_unique<CountingTree>();
}

class StatementTest : public VTreeTest {
 protected:
  void SetUp() override {
    VTreeTest::SetUp();
    // Statements left by an earlier test would change both the cache counts and whether a text is
    // compiled here, so each test starts with an empty cache.
    SQLStatement::DeleteStmtRecycler();
    SQLVTDelete::SetETCreator(CountDelete);
    SQLVTUpdate::SetETCreator(CountUpdate);
    sql_dbc_fixture::set_driver("tsqlt001", 0, "drv1");
    sql_dbc_fixture::set_driver("tsqlt002", 0, "drv1");
    // A fixed seed gives the same rows on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    t2_ = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 10, 0, rng);
    // The table is shared with t2_, so a test that changes t2_->rows changes what statements read.
    // SQLite took its rows at Load and doesn't follow: after such a change db_ no longer matches.
    MemTables()["tsqlt002"] = t2_;
    db_.Load(*t2_);
  }
  void TearDown() override { SQLStatement::DeleteStmtRecycler(); }
  std::shared_ptr<sqlrs_test::Table> t2_;
  sqlrs_test::SQLite db_;
};

TEST_F(StatementTest, DiagnosticsNewestFirstAndTheLookupRules) {
  SQLStatement s;
  ASSERT_EQ(s.Prepare("select a from tsqlt002 where b = :x and a = :y", 7, 0), 0);
  // Exec doesn't stop at the first unbound parameter: it adds one record for x and then one for y,
  // so record 1 is y and record 2 is x.
  ASSERT_EQ(s.Exec(0, nullptr), -1);
  Diag d = DiagOf(s, 1);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.state, "HYS05");
  EXPECT_EQ(d.text, "Parameter 'y' not bound before exec");
  EXPECT_EQ(DiagOf(s, 2).text, "Parameter 'x' not bound before exec");
  // The area holds two records here. Number 3 is past the end and gives 100, while 0 and -1 are
  // errors. In {-1, 0} both arguments are wrong and the state is 35000, so the record number is
  // checked before the buffer size; {1, 0} has a valid number and gets HY090.
  struct {
    short r, n, rc;
    const char* state;
  } cases[] = {{3, 200, 100, "00000"}, {0, 200, -1, "35000"}, {-1, 0, -1, "35000"}, {1, 0, -1, "HY090"}};
  for (const auto& c : cases) {
    d = DiagOf(s, c.r, c.n);
    EXPECT_EQ(d.rc, c.rc) << c.r << "/" << c.n;
    EXPECT_EQ(d.state, c.state) << c.r << "/" << c.n;
    EXPECT_EQ(d.native, 0);
    EXPECT_EQ(d.length, 0);
    if (c.n > 0) {
      EXPECT_EQ(d.text, "");
    }
  }
  // Cut to the buffer, the full length reported.
  d = DiagOf(s, 1, 10);
  // A size of 10 leaves nine characters and the terminating null, just "Parameter", while the
  // length still reports all 35. That record 1 can be read at all after the failed lookups above
  // shows that GetDiagRec doesn't empty the area.
  EXPECT_EQ(d.text, "Parameter");
  EXPECT_EQ(d.length, static_cast<short>(std::string("Parameter 'y' not bound before exec").size()));
  // The next operation empties the area.
  EXPECT_EQ(s.SetTimeOut(0), 0);
  EXPECT_EQ(DiagOf(s, 1).rc, 100);
}

TEST_F(StatementTest, SequenceAndArgumentErrors) {
  // fresh is never prepared and stays in state 1, update is prepared but has no result columns,
  // and select is a cursor that moves on to executed in the course of the cases.
  SQLStatement fresh, update, select;
  ASSERT_EQ(update.Prepare("update tsqlt001 set a = 'z'", 1, 0), 0);
  ASSERT_EQ(select.Prepare("select a, b from tsqlt002", 1, 0), 0);
  const SQLColumnDescriptor* desc;
  const char* name;
  const std::vector<SQLSelectStarTable>* stars;
  // The calls are kept as functions so that they run one by one in the loop. Their order matters:
  // the cases after "buffer size of an executed select" rely on the cursor which that case opens,
  // and would get other errors if moved before it.
  struct Case {
    const char* what;
    SQLStatement* s;
    std::function<int()> call;
    const char* state;
    const char* text;
  } cases[] = {
      {"exec in state 1", &fresh, [&] { return fresh.Exec(0, nullptr); }, "HY010",
       "Function sequence error - Exec called out of sequence"},
      {"fetch in state 1", &fresh, [&] { return fresh.Fetch(); }, "HY010", "Function sequence error - Fetch called out of sequence"},
      {"star tables in state 1", &fresh, [&] { return fresh.GetSelectStarTables(&stars); }, "HY010",
       "Function sequence error - GetSelectStarTables  called out of sequence"},
      {"retry without clause", &fresh, [&] { return fresh.Retry(); }, "HYS03", "Retry called on a statement without retry clause"},
      {"time-out -1", &fresh, [&] { return fresh.SetTimeOut(-1); }, "HYS04", "Invalid time out value -1"},
      {"buffer size of an update", &update, [&] { return update.SetBufferSize(10); }, "07005",
       "Prepared statement is not a cursor specification - invalid call to SetBufferSize"},
      {"describe an update", &update, [&] { return update.GetColumnDescriptor(0, &desc); }, "07005",
       "Prepared statement is not a cursor specification - invalid call to GetColumnDescriptor"},
      {"negative buffer size", &select, [&] { return select.SetBufferSize(-1); }, "HYS04", "Invalid buffer size -1"},
      {"column -1", &select, [&] { return select.DescribeResultCol(-1, &name, nullptr, nullptr); }, "HYS01",
       "Invalid column number -1"},
      {"column 2", &select, [&] { return select.GetColumnDescriptor(2, &desc); }, "HYS01", "Invalid column numnber 2"},
      {"parameter 0", &select, [&] { return select.BindInteger(0, 1); }, "HYS02", "Invalid parameter number 0"},
      {"fetch before exec", &select, [&] { return select.Fetch(); }, "HY010", "Function sequence error - Fetch called out of sequence"},
      {"company 1000", &select, [&] { return select.Exec(1000, nullptr); }, "HYS00", "Invalid company number 1000"},
      {"company -1", &select, [&] { return select.Exec(-1, nullptr); }, "HYS00", "Invalid company number -1"},
      {"buffer size of an executed select", &select,
       [&] {
         // 999 is the highest company number accepted, next to the refused 1000 above. This Exec
         // succeeds and leaves the cursor open for the remaining cases.
         EXPECT_EQ(select.Exec(999, nullptr), 0);
         return select.SetBufferSize(10);
       },
       "HY010", "Function sequence error - SetBufferSize called out of sequence"},
      {"exec with an open cursor", &select, [&] { return select.Exec(0, nullptr); }, "24000",
       "An open cursor is associated with the current statement"},
      {"prepare with an open cursor", &select, [&] { return select.Prepare("select a from tsqlt002", 1, 0); }, "24000",
       "An open cursor is associated with the current statement"},
      {"save without clause", &select, [&] { return select.SaveRetryValues(); }, "HYS03",
       "SaveRetryValues called on a statement without retry clause"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    // Read right after the call, since the next operation on the same statement empties the area.
    Diag d = DiagOf(*c.s, 1);
    EXPECT_EQ(d.state + " " + d.text, std::string(c.state) + " " + c.text) << c.what;
  }
  // 0 is a valid time-out where -1 was not, and it can be set before any Prepare.
  EXPECT_EQ(fresh.SetTimeOut(0), 0);
  // The first Break works because the refused Exec, Prepare and SaveRetryValues left the cursor
  // open. The second finds none to close and is a sequence error.
  EXPECT_EQ(select.Break(), 0);
  EXPECT_EQ(select.Break(), -1);
  EXPECT_EQ(DiagOf(select, 1).text, "Function sequence error - Break called out of sequence");
}

TEST_F(StatementTest, BindsFetchRowsAndUpdatesWithoutRowsGiveNoData) {
  SQLStatement s;
  ASSERT_EQ(s.Prepare("select a, b from tsqlt002 where b >= :lo order by a, b", 1, 0), 0);
  // The parameter takes its type from the integer column b, so a string is refused at the bind and
  // not at Exec. The failed bind does no lasting harm: the integer bind that follows succeeds.
  EXPECT_EQ(s.BindString(0, "x", 1), -1);
  EXPECT_EQ(DiagOf(s, 1).state, "QP010");
  ASSERT_EQ(s.BindInteger(0, 3), 0);
  int rows = -1;
  ASSERT_EQ(s.Exec(0, &rows), 0);
  std::vector<std::string> mine;
  int rc;
  while ((rc = s.Fetch()) == 0) mine.push_back(Row(s));
  // The loop ends on any code but 0; this tells the end of the rows from an error.
  EXPECT_EQ(rc, 100);
  EXPECT_EQ(s.Fetch(), 100);  // again, without asking the tree
  // SQLite sorts nulls first by default. Ordering by "a is null" (0 or 1) before a puts them last,
  // where the statement puts them.
  EXPECT_EQ(mine, db_.Query("select a, b from tsqlt002 where b >= 3 order by a is null, a, b is null, b"));

  SQLStatement u;
  ASSERT_EQ(u.Prepare("update tsqlt001 set a = 'z' where b = 12345", 1, 0), 0);
  gRows = 0;
  // An update that touches no row returns 100, not 0, and still sets the row count. It opens no
  // cursor, so the second Exec below needs no Break.
  EXPECT_EQ(u.Exec(0, &rows), 100);
  EXPECT_EQ(rows, 0);
  gRows = 4;
  EXPECT_EQ(u.Exec(0, &rows), 0);
  EXPECT_EQ(rows, 4);
}

TEST_F(StatementTest, HiddenCountEndsAnAggregateOverNoRows) {
  // Only the in-memory side is emptied, so the result isn't compared with SQLite. Standard SQL
  // would give one row with a null maximum; here the first Fetch already reports no data.
  t2_->rows.clear();
  SQLStatement s;
  ASSERT_EQ(s.Prepare("select max(b) from tsqlt002", 1, 0), 0);
  ASSERT_EQ(s.Exec(0, nullptr), 0);
  EXPECT_EQ(s.Fetch(), 100);
}

TEST_F(StatementTest, TextSeenBeforeIsNotCompiledAgainAndTreesAreKeptByKey) {
  auto a = std::make_unique<SQLStatement>();
  ASSERT_EQ(a->Prepare("select a from tsqlt002", 1, 0), 0);
  const unsigned long first = a->GetId();
  // The original id names the statement that compiled the text. Equal to the own id it means
  // compiled here; different, taken from the cache.
  EXPECT_EQ(a->GetOriginalId(), first);
  // The same text while the first holds it: compiled again.
  SQLStatement b;
  ASSERT_EQ(b.Prepare("select a from tsqlt002", 1, 0), 0);
  EXPECT_EQ(b.GetOriginalId(), b.GetId());
  ASSERT_EQ(a->Exec(0, nullptr), 0);
  // Two Prepares and one Exec have made one fetch call: trees are built by Exec, so the count
  // shows whether an execution built a new tree or reused one.
  EXPECT_EQ(FetchCalls().size(), 1u);
  ASSERT_EQ(a->Break(), 0);
  ASSERT_EQ(a->Exec(0, nullptr), 0);  // same key: same tree
  ASSERT_EQ(a->Break(), 0);
  ASSERT_EQ(a->Exec(5, nullptr), 0);  // another company: a tree of its own
  EXPECT_EQ(FetchCalls().size(), 2u);
  ASSERT_EQ(a->Break(), 0);
  ASSERT_EQ(a->Exec(0, nullptr), 0);  // back: from the tree cache
  EXPECT_EQ(FetchCalls().size(), 2u);
  // Destroying a statement hands its compiled form, with the trees it built, to the cache.
  a.reset();
  EXPECT_EQ(SQLStatement::CachedStatements(), 1);
  // A new Prepare gives up the old compiled form just as destruction does. The cache now holds the
  // same text twice, once from a and once from b.
  ASSERT_EQ(b.Prepare("select b from tsqlt002", 1, 0), 0);
  EXPECT_EQ(SQLStatement::CachedStatements(), 2);
  SQLStatement c;
  ASSERT_EQ(c.Prepare("select a from tsqlt002", 1, 0), 0);
  // Either of the two entries may be handed out, so both ids are accepted.
  EXPECT_TRUE(c.GetOriginalId() == first || c.GetOriginalId() == b.GetId() - 0);
  EXPECT_NE(c.GetOriginalId(), c.GetId());
  // Taking an entry removes it from the cache (2 becomes 1), so a compiled form has one user at a
  // time.
  EXPECT_EQ(SQLStatement::CachedStatements(), 1);
  // Its trees came along: company 5 needs no new fetch.
  ASSERT_EQ(c.Exec(0, nullptr), 0);
  // Counted after the Exec for company 0, because b never ran and its entry has no trees: with
  // that one, both executions must fetch. Only a's entry brings the tree for company 5, hence the
  // condition below.
  const size_t calls = FetchCalls().size();
  ASSERT_EQ(c.Break(), 0);
  ASSERT_EQ(c.Exec(5, nullptr), 0);
  if (c.GetOriginalId() == first) {
    EXPECT_EQ(FetchCalls().size(), calls);
  }
}

TEST_F(StatementTest, TheCacheKeepsItsSizeAndEvictsTheOldest) {
  ASSERT_TRUE(sql_dbc_fixture::set_resource("kelo_sql_stmt_cache_size", "2"));
  const char* texts[] = {"select a from tsqlt002", "select b from tsqlt002", "select a, b from tsqlt002"};
  std::vector<unsigned long> compiledBy;
  for (const char* t : texts) {
    // Declared inside the loop so that it is destroyed in each round and its compiled form goes to
    // the cache. The third one exceeds the size of 2 and pushes out the first.
    SQLStatement s;
    ASSERT_EQ(s.Prepare(t, 1, 0), 0);
    compiledBy.push_back(s.GetId());
  }
  EXPECT_EQ(SQLStatement::CachedStatements(), 2);
  SQLStatement again;
  ASSERT_EQ(again.Prepare(texts[2], 1, 0), 0);
  EXPECT_EQ(again.GetOriginalId(), compiledBy[2]);
  ASSERT_EQ(again.Prepare(texts[0], 1, 0), 0);  // evicted: compiled anew
  EXPECT_EQ(again.GetOriginalId(), again.GetId());
}

TEST_F(StatementTest, AClosedSessionLeavesItsStatementsInStateOne) {
  SQLStatement s, t, other;
  ASSERT_EQ(s.Prepare("select a from tsqlt002", 42, 0), 0);
  ASSERT_EQ(t.Prepare("select b from tsqlt002", 42, 0), 0);
  ASSERT_EQ(other.Prepare("select b from tsqlt002", 43, 0), 0);
  // s has an open cursor with a row fetched while t is only prepared; closing the session must
  // bring both to state 1.
  ASSERT_EQ(s.Exec(0, nullptr), 0);
  ASSERT_EQ(s.Fetch(), 0);
  EXPECT_EQ(SQLStatement::SessionHasStatements(42), True);
  SQLStatement::CloseSessionStatements(42);
  EXPECT_EQ(SQLStatement::SessionHasStatements(42), False);
  EXPECT_EQ(SQLStatement::SessionHasStatements(43), True);
  EXPECT_EQ(s.GetState(), 1);
  EXPECT_EQ(t.GetState(), 1);
  EXPECT_EQ(s.Fetch(), -1);
  EXPECT_EQ(DiagOf(s, 1).text, "Function sequence error - Fetch called out of sequence");
  // Reset by a new Prepare: out of the pool.
  ASSERT_EQ(other.Prepare("select a from tsqlt002", 44, 0), 0);
  // other was the only statement of session 43, and preparing it for session 44 moved it there.
  EXPECT_EQ(SQLStatement::SessionHasStatements(43), False);
}

TEST_F(StatementTest, RetryContinuesAfterTheSavedRow) {
  std::mt19937 rng(5);
  // The keys set below are i * 7 % 10, that is 0, 7, 4, 1, 8, 5, 2, 9, 6, 3: distinct for up to
  // ten rows, because 7 and 10 have no common factor.
  t2_ = sqlrs_test::RandomTable("tsqlt002", {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}}, 10, 0, rng);
  // Distinct keys, so that the order is total.
  for (size_t i = 0; i < t2_->rows.size(); ++i) t2_->rows[i][1] = sqlrs_test::Int(static_cast<int64_t>(i * 7 % 10));
  MemTables()["tsqlt002"] = t2_;
  // db_ still holds the table of SetUp, so the changed rows need a database of their own.
  sqlrs_test::SQLite db;
  db.Load(*t2_);
  for (int type : {1, 2}) {
    SQLStatement s;
    std::string text = std::string("select a, b from tsqlt002 order by a, b with retry") + (type == 2 ? " repeat last row" : "");
    ASSERT_EQ(s.Prepare(text.c_str(), 1, 0), 0);
    ASSERT_EQ(s.Exec(0, nullptr), 0);
    EXPECT_EQ(s.Retry(), 0);  // before any row: nothing
    std::vector<std::string> rows;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(s.Fetch(), 0);
      rows.push_back(Row(s));
    }
    // Saves the position of the third row. The fourth is fetched after that, so Retry has to go
    // back to the saved row and not to the last one fetched: the plain form goes on with row 4,
    // the repeating form with row 3.
    ASSERT_EQ(s.SaveRetryValues(), 0);
    ASSERT_EQ(s.Fetch(), 0);  // one more, then back
    ASSERT_EQ(s.Retry(), 0);
    std::vector<std::string> mine;
    while (s.Fetch() == 0) mine.push_back(Row(s));
    const std::string last = rows.back();
    const std::string x = last.substr(0, last.find('|')), y = last.substr(last.find('|') + 1);
    // The row comparison orders by a first and by b among equal a, as the order by does. With a
    // saved row m|4, ">" takes the rows with a after 'm' and those with a = 'm' and b above 4;
    // ">=" adds the saved row itself.
    auto theirs = db.Query("select a, b from tsqlt002 where (a, b) " + std::string(type == 2 ? ">=" : ">") + " ('" + x +
                           "', " + y + ") order by a, b");
    EXPECT_EQ(mine, theirs) << text;
    if (type == 2) {
      EXPECT_EQ(mine.front(), last);
    }
    // After the last row: save and retry give no more rows.
    ASSERT_EQ(s.SaveRetryValues(), 0);
    ASSERT_EQ(s.Retry(), 0);
    // This holds for the repeating form too: once the end was reached, the last row isn't handed
    // out again.
    EXPECT_EQ(s.Fetch(), 100);
  }
}

// A tree that goes back to the cache keeps the deadline of its execution;
// the next statement without a time-out must clear it, or the tree fails
// with 313 once that deadline has passed.
TEST_F(StatementTest, ARecycledTreeLosesTheDeadlineOfItsLastExecution) {
  {
    // The block ends a's life, which sends its tree to the cache for b to pick up. root points
    // into that tree and is used only inside the block.
    SQLStatement a;
    ASSERT_EQ(a.Prepare("select a from tsqlt002", 1, 0), 0);
    ASSERT_EQ(a.SetTimeOut(600), 0);
    ASSERT_EQ(a.Exec(0, nullptr), 0);
    auto root = dynamic_cast<const SQLRowSource*>(a.GetExecTree());
    ASSERT_NE(root, nullptr);
    EXPECT_GT(root->GetDeadline(), 0);
  }
  SQLStatement b;  // no time-out of its own, none for the session
  ASSERT_EQ(b.Prepare("select a from tsqlt002", 1, 0), 0);
  ASSERT_EQ(b.Exec(0, nullptr), 0);
  // Without this check the next one would prove little, as a newly built tree might have no
  // deadline anyway.
  EXPECT_EQ(FetchCalls().size(), 1u);  // the recycled tree
  EXPECT_EQ(dynamic_cast<const SQLRowSource*>(b.GetExecTree())->GetDeadline(), 0);
}

TEST_F(StatementTest, CompileErrorsKeepTheirLineAndLeaveStateOne) {
  SQLStatement s;
  // The condition is missing after "where" on the second line of the text, which is the line the
  // record must carry.
  ASSERT_EQ(s.Prepare("select a\nfrom tsqlt002 where", 1, 0), -1);
  char state[6];
  long native;
  int line = 0;
  char text[100];
  ASSERT_EQ(s.GetDiagRec(1, state, &native, text, 100, nullptr, &line), 0);
  EXPECT_STREQ(state, "42I46");
  EXPECT_EQ(native, 302);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(s.GetState(), 1);
  // A Prepare that fails doesn't enter the statement in the pool of its session.
  EXPECT_EQ(SQLStatement::SessionHasStatements(1), False);
}

// With interface tracing on, every operation writes its call and its
// result, the rows fetched and the diagnostics read.
TEST_F(StatementTest, InterfaceTraces) {
  ASSERT_TRUE(sql_dbc_fixture::set_resource("kelo_sql_trace", "3072"));
  // Setting the resource isn't enough: the logger takes its flags from it when InitLogFlags runs.
  // The same pair of calls ends the test.
  SQLLogger::Instance().InitLogFlags();
  testing::internal::CaptureStderr();
  {
    SQLStatement s;
    const std::string id = "[" + std::to_string(s.GetId()) + "] ";
    ASSERT_EQ(s.Prepare("select a, b from tsqlt002 where b > :v", 3, 0), 0);
    EXPECT_EQ(s.BindInteger(0, 1), 0);
    int n = 0;
    EXPECT_EQ(s.NumResultCols(&n), 0);
    EXPECT_EQ(s.Exec(0, nullptr), 0);
    EXPECT_EQ(s.Fetch(), 0);
    EXPECT_EQ(s.Break(), 0);
    EXPECT_EQ(s.Fetch(), -1);
    // With no buffer and size 0 the call fails even though the failed Fetch left a record, and the
    // null outputs are accepted.
    EXPECT_EQ(s.GetDiagRec(1, nullptr, nullptr, nullptr, 0, nullptr, nullptr), -1);
    const std::string out = testing::internal::GetCapturedStderr();
    // Each text is only searched for, so other trace lines may stand between them and their order
    // isn't checked.
    for (const std::string& line :
         {id + "SQLStatement::Prepare( SessionId=3 Mode=0 )\nStatementText:\nselect a, b from tsqlt002 where b > :v\n",
          id + "SQLStatement::BindInteger( ParameterNumber=0 Integer=1)\n", id + "SQLStatement::Exec( Compnr=0 )\n",
          id + "SQLStatement::Exec() returns 0 nrows 0\n", id + "SQLStatement::Fetch() returns 0\n",
          id + "SQLStatement::NumResultCols( ColumnCount=2 ) returns 0\n", id + "SQLStatement::Fetch() returns -1\n"})
      EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  }
  ASSERT_TRUE(sql_dbc_fixture::set_resource("kelo_sql_trace", "0"));
  SQLLogger::Instance().InitLogFlags();
}

// With the detailed interface trace the describe operations write their
// call with the addresses they were given, and on exit what they handed
// out; a failed one hands out nothing.
TEST_F(StatementTest, DescribeOperationsTraceWhatTheyHandOut) {
  ASSERT_TRUE(sql_dbc_fixture::set_resource("kelo_sql_trace", "2048"));
  SQLLogger::Instance().InitLogFlags();
  // Writes an address as the trace does, in hexadecimal without a prefix.
  auto hex = [](const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return std::string(text);
  };
  {
    SQLStatement s;
    ASSERT_EQ(s.Prepare("select a, b from tsqlt002 where b > :v", 3, 0), 0);
    const std::string id = "[" + std::to_string(s.GetId()) + "] SQLStatement::";
    const SQLColumnDescriptor* descriptor = nullptr;
    const char* name = nullptr;
    // Starts as the opposite of the expected Bound=False, so the trace must show what the call
    // stored.
    Bool bound = True;
    const SQLNullSpec* nullSpec = nullptr;
    SQLStmtType type = -1;
    const std::vector<SQLSelectStarTable>* tables = nullptr;
    int count = 0;
    const SQLValueStore* store = nullptr;
    // lines is a function because the expected text contains pointers that the call itself hands
    // out; it must be evaluated after call.
    struct Case {
      std::function<int()> call;
      std::function<std::string()> lines;
    };
    const Case cases[] = {
        {[&] { return s.GetColumnDescriptor(1, &descriptor); },
         [&] {
           return id + "GetColumnDescriptor( ColumnNumber=1 pColumnDesc=" + hex(&descriptor) + " )\n" + id +
                  "GetColumnDescriptor( ColumnDesc=" + hex(descriptor) + " ) returns 0\n";
         }},
        {[&] { return s.DescribeResultCol(0, &name, &bound, &nullSpec); },
         [&] {
           return id + "GetResultColParameterName( ColumnNumber=0 pParameterName=" + hex(&name) + " pBound=" +
                  hex(&bound) + " pNullSpec=" + hex(&nullSpec) + " )\n" + id + "GetResultColParameterName( ParameterName=" +
                  name + " Bound=False NullSpec=" + hex(nullSpec) + " ) returns 0\n";
         }},
        {[&] { return s.GetParameterName(0, &name); },
         [&] {
           return id + "GetParameterName( ParameterNumber=0 pParameterName=" + hex(&name) + " )\n" + id +
                  "GetParameterName( ParameterName=v ) returns 0\n";
         }},
        {[&] { return s.GetStatementType(&type); },
         [&] {
           return id + "GetStatementType( pStmtType=" + hex(&type) + " )\n" + id +
                  "GetStatementType( StmtType=Select ) returns 0\n";
         }},
        {[&] { return s.GetSelectStarTables(&tables); },
         [&] {
           return id + "GetSelectStarTables( pSelectStarTableList=" + hex(&tables) + " )\n" + id +
                  "GetSelectStarTables( SelectStarTableList=" + hex(tables) + " ) returns 0\n";
         }},
        {[&] { return s.NumParameters(&count); },
         [&] {
           return id + "NumParameters( pParameterCount=" + hex(&count) + " )\n" + id +
                  "NumParameters( ParameterCount=1 ) returns 0\n";
         }},
        {[&] { return s.NumResultCols(&count); },
         [&] {
           return id + "NumResultCols( pColumnCount=" + hex(&count) + " )\n" + id +
                  "NumResultCols( ColumnCount=2 ) returns 0\n";
         }},
        {[&] { return s.GetValueStoreAddr(0, &store) == -1 ? 0 : -1; },  // not executed
         [&] {
           return id + "GetValueStoreAddr( ColumnNumber=0 pValueStore=" + hex(&store) + " )\n" + id +
                  "GetValueStoreAddr() returns -1\n";
         }},
    };
    for (const Case& c : cases) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(c.call(), 0);
      // Compared as a whole: a describe operation writes its entry and exit lines and nothing
      // else.
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines());
    }
    // Bind and Exec run outside the capture, so that nothing they write gets into the exact
    // comparison below.
    ASSERT_EQ(s.BindInteger(0, 1), 0);
    ASSERT_EQ(s.Exec(0, nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.GetValueStoreAddr(0, &store), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), id + "GetValueStoreAddr( ColumnNumber=0 pValueStore=" + hex(&store) +
                                                          " )\n" + id + "GetValueStoreAddr( ValueStore=" + hex(store) +
                                                          " ) returns 0\n");
    s.Break();
  }
  ASSERT_TRUE(sql_dbc_fixture::set_resource("kelo_sql_trace", "0"));
  SQLLogger::Instance().InitLogFlags();
}

// Session id 0 names no session: such a statement stays out of the pool,
// so a close of "session 0" never reaches a statement deleted meanwhile.
TEST_F(StatementTest, StatementsWithoutASessionStayOutOfThePool) {
  {
    SQLStatement s;
    ASSERT_EQ(s.Prepare("select a from tsqlt002", 0, 0), 0);
    EXPECT_EQ(SQLStatement::SessionHasStatements(0), False);
  }
  // s is already destroyed here, so the close must find nothing under session 0.
  SQLStatement::CloseSessionStatements(0);
  EXPECT_EQ(SQLStatement::SessionHasStatements(0), False);
}

}  // namespace
