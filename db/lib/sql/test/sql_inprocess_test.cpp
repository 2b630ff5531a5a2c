// The engine as the in-process library build of a driver has it
// (KSE_SQL_IN_PROCESS): SQLAbort writes the same log record and stop text as
// in a program and then throws SQLFatalCondition; the statement entry fails
// the statement and its session while other sessions go on; the condition
// unwinds the executor (its cleanup runs) and passes the handlers that drop
// a failing detach; an SQLException stays the statement's own error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/env/al_log.h"
#include "test/support/kse_test.h"

using namespace sqlrs_test;

namespace {

// Standard error into a file while it lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::string& path) : _path(path) {
    std::fflush(stderr);
    _saved = dup(2);
    FILE* f = std::fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  ~CapturedStderr() { Restore(); }
  std::string Text() {
    Restore();
    return ksetest::read_file(_path);
  }

 private:
  void Restore() {
    if (_saved < 0) return;
    std::fflush(stderr);
    dup2(_saved, 2);
    close(_saved);
    _saved = -1;
  }
  std::string _path;
  int _saved = -1;
};

TEST(InProcess, SQLAbortLogsPrintsAndThrowsTheCondition) {
  struct {
    std::string message;
    std::string kept;
  } cases[] = {{"Unexpected type 3", "Unexpected type 3"}, {std::string(3000, 'x'), std::string(1023, 'x')}};
  ksetest::Installation inst;
  log_set_progname("sqlinproc", LOG_FILE);
  for (const auto& c : cases) {
    CapturedStderr err(inst.path("stderr.txt"));
    try {
      SQLAbort("db/lib/sql/x.cpp", 42, "%s", c.message.c_str());
      ADD_FAILURE() << "SQLAbort returned";
    } catch (const SQLFatalCondition& f) {
      EXPECT_STREQ(f.File(), "db/lib/sql/x.cpp");
      EXPECT_EQ(f.Line(), 42);
      EXPECT_EQ(f.Message(), c.kept);
    }
    EXPECT_EQ(err.Text(), "SQL processor stopped in file db/lib/sql/x.cpp, line 42.\nInternal error:\n" + c.kept + "\n");
  }
  // One record each, as in a program.
  std::string log = inst.read("log/sqlinproc.log");
  size_t first = log.find("Log message called from db/lib/sql/x.cpp: #42 keyword: SQL\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("Log message called from db/lib/sql/x.cpp: #42 keyword: SQL\n", first + 1), std::string::npos);
  EXPECT_NE(log.find(": SQL processor stopped. Internal error:\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": Unexpected type 3\n"), std::string::npos) << log;
}

TEST(InProcess, TheEntryFailsTheStatementAndItsSessionOnly) {
  ksetest::Installation inst;
  CapturedStderr quiet(inst.path("stderr.txt"));
  SQLSessionEntry failing, other;
  int runs = 0;
  EXPECT_EQ(failing.Run([&] { ++runs; }), 0);
  EXPECT_EQ(failing.Run([&] {
    ++runs;
    SQLAbort(__FILE__, __LINE__, "Unexpected type %d", 9);
    ++runs;
  }),
            -1);
  EXPECT_TRUE(failing.Failed());
  EXPECT_STREQ(failing.Condition().Message(), "Unexpected type 9");
  EXPECT_EQ(failing.Run([&] { ++runs; }), -1) << "a later statement of the session";
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(other.Run([&] { ++runs; }), 0);
  EXPECT_EQ(runs, 3);
  // A statement's own error is the caller's to report; the session goes on.
  EXPECT_THROW(other.Run([] { throw SQLExKDBError(313); }), SQLException);
  EXPECT_FALSE(other.Failed());
  EXPECT_STREQ(other.Condition().Message(), "");
}

// A leaf that meets a fatal condition, or an ordinary error, where a test
// asks.
class FatalFetch : public MemFetch {
 public:
  enum class At {
    Nothing,
    ThirdRow,     // fatal at the third row
    Attach,       // fatal when attached
    Detach,       // fatal when detached
    AttachUndo,   // attaching fails (505), the undo's detach is fatal
    AttachError,  // attaching fails (505)
    DetachError,  // detaching fails (505)
  };
  FatalFetch(std::shared_ptr<Table> t, At at) : MemFetch(std::move(t)), _at(at) {}
  void AttachToSession(unsigned long id) override {
    if (_at == At::Attach) SQLAbort(__FILE__, __LINE__, "fatal attach");
    if (_at == At::AttachUndo || _at == At::AttachError) throw SQLExKDBError(505);
    MemFetch::AttachToSession(id);
  }
  void DetachFromSession() override {
    if (_at == At::Detach || _at == At::AttachUndo) SQLAbort(__FILE__, __LINE__, "fatal detach");
    if (_at == At::DetachError) throw SQLExKDBError(505);
    MemFetch::DetachFromSession();
  }

 protected:
  int DoFetch() override {
    if (_at == At::ThirdRow && ++_rows == 3) SQLAbort(__FILE__, __LINE__, "fatal fetch");
    return MemFetch::DoFetch();
  }

 private:
  At _at;
  int _rows = 0;
};

std::shared_ptr<Table> Numbers() {
  auto t = std::make_shared<Table>("n", std::vector<Column>{{"n", SQL_INTEGER}});
  for (int i = 1; i <= 10; ++i) t->rows.push_back({Int(i)});
  return t;
}

class InProcessExecutor : public ::testing::Test {
 protected:
  void SetUp() override { sql_dbc_fixture::reset(); }
  ksetest::Installation inst;
  CapturedStderr quiet{inst.path("stderr.txt")};
};

TEST_F(InProcessExecutor, AFatalConditionUnwindsTheTreeAndPassesCloseAndTheAttachUndo) {
  struct {
    FatalFetch::At at;
    const char* message;
  } cases[] = {{FatalFetch::At::ThirdRow, "fatal fetch"},
               {FatalFetch::At::Attach, "fatal attach"},
               {FatalFetch::At::AttachUndo, "fatal detach"},
               {FatalFetch::At::Detach, "fatal detach"}};
  for (const auto& c : cases) {
    // A sort over a filter over the leaf: the sort reads every row at its
    // first Fetch.
    auto specs = std::make_unique<SQLSortSpecList>();
    specs->Append(SQLSortSpec{0, SQLSortDescending});
    SQLColumnDescriptor n("n", SQL_INTEGER, 0, 1);
    auto filter = std::make_unique<SQLRSFilter>(
        std::make_unique<FatalFetch>(Numbers(), c.at),
        std::make_unique<SQLRSSCComparison>(Ref(0, &n), SQLRSSC_GREATER_THAN, std::make_unique<SQLRSSCIntegerConst>(0)));
    SQLRSPtr root = std::make_unique<SQLRSSort>(std::move(filter), std::move(specs));
    SQLSessionEntry session;
    int rc = session.Run([&] {
      SQLRSPrepareContext ctx;
      root->Prepare(&ctx);
      root->Attach(1);
      root->Exec();
      while (root->Fetch()) {
      }
      root->Break();
      root->Close();
    });
    EXPECT_EQ(rc, -1) << c.message;
    EXPECT_STREQ(session.Condition().Message(), c.message);
    root->Break();
  }
}

// Without a fatal condition Close still drops a failing detach, and an
// attach that fails is undone and reported to the caller.
TEST_F(InProcessExecutor, OrdinaryErrorsKeepTheirPaths) {
  SQLSessionEntry session;
  FatalFetch detaching(Numbers(), FatalFetch::At::DetachError);
  EXPECT_EQ(session.Run([&] {
    SQLRSPrepareContext ctx;
    detaching.Prepare(&ctx);
    detaching.Attach(1);
    EXPECT_EQ(FetchAll(&detaching).size(), 10u);
    detaching.Close();
  }),
            0);
  EXPECT_EQ(detaching.GetState(), SQLRSState::Prepared);
  FatalFetch attaching(Numbers(), FatalFetch::At::AttachError);
  EXPECT_THROW(session.Run([&] { attaching.Attach(1); }), SQLException);
  EXPECT_EQ(attaching.GetState(), SQLRSState::Prepared) << "undone by a detach";
  EXPECT_FALSE(session.Failed());
}

TEST_F(InProcessExecutor, AnUnexpectedOptimiserMessageFailsTheSession) {
  // A filter above a sort: a tree the query compiler never builds.
  auto specs = std::make_unique<SQLSortSpecList>();
  specs->Append(SQLSortSpec{0, SQLSortAscending});
  SQLColumnDescriptor n("n", SQL_INTEGER, 0, 1);
  SQLRSPtr root = std::make_unique<SQLRSFilter>(
      std::make_unique<SQLRSSort>(Leaf(Numbers()), std::move(specs)),
      std::make_unique<SQLRSSCComparison>(Ref(0, &n), SQLRSSC_EQUAL, std::make_unique<SQLRSSCIntegerConst>(1)));
  SQLSessionEntry session;
  // The rewrite takes the tree; a fatal condition inside it leaves nothing
  // of the tree behind (its parts are freed while the condition unwinds).
  EXPECT_EQ(session.Run([&] { root = SQLRowSource::OptimizeRS(std::move(root)); }), -1);
  EXPECT_EQ(root, nullptr);
  EXPECT_STREQ(session.Condition().Message(), "Unexpected message SQLRSSort::PushFilter");
  EXPECT_EQ(session.Run([] {}), -1);
}

}  // namespace
