// The driver's end of the SQL wire: requests built as a client builds them,
// replies decoded into texts; the in-memory leaf of the executor's tests
// stands in for the driver's table fetch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Server/sql_netagent_server.h"
#include "general/lib/hal/hal.h"

namespace {

using namespace sqlrs_test;

// A delete or update over a fixture table: Exec answers the rows left in
// the table (a delete removes them).
class MemWrite : public SQLExecTree {
 public:
  MemWrite(std::shared_ptr<Table> table, bool remove) : _table(std::move(table)), _remove(remove) {}
  void Prepare(SQLRSPrepareContext*) override {}
  void Attach(unsigned long) override {}
  int GetNumCols() override { return 0; }
  const SQLColumnDescriptor* GetColumnDescriptor(int) override { return nullptr; }
  const SQLValueStore* GetValueStoreAddr(int) override { return nullptr; }
  void SetMaxRows(int) override {}
  void SetTimeOut(int32_t) override {}
  void SetBufferSize(int) override {}
  void SetHints(const SQLHints*) override {}
  int Exec() override {
    const int n = static_cast<int>(_table->rows.size());
    if (_remove) _table->rows.clear();
    return n;
  }
  int Fetch() override { return 0; }
  void Break() override {}
  void Close() override {}
  void Log() override {}

 protected:
  std::unique_ptr<SQLExecTree> DoOptimize(std::unique_ptr<SQLExecTree> self) override { return self; }

 private:
  std::shared_ptr<Table> _table;
  bool _remove;
};

class Leaves : public SQLServerLeaves {
 public:
  std::map<std::string, std::shared_ptr<Table>> tables;  // by the 8-character name
  std::vector<std::string> made;                          // "name/company hints"
  bool outOfMemory = false;
  std::unique_ptr<SQLRSFetch> MakeFetch(const char* name, int company, const SQLIndexHints* hints) override {
    if (outOfMemory) throw std::bad_alloc();
    auto it = tables.find(name);
    if (it == tables.end()) throw SQLExKDBError(513);
    std::string text = std::string(name) + "/" + std::to_string(company);
    if (hints) {
      text += " [";
      for (int i = 0; i < hints->count; ++i) text += std::to_string(hints->index[i]) + ",";
      text += std::to_string(hints->direction) + "]";
    }
    made.push_back(text);
    return std::make_unique<MemFetch>(it->second);
  }
  std::unique_ptr<SQLExecTree> MakeDelete(const char* name, int company, SQLRSSCCondPtr) override {
    auto it = tables.find(name);
    if (it == tables.end()) throw SQLExKDBError(513);
    return std::make_unique<MemWrite>(it->second, true);
  }
  std::unique_ptr<SQLExecTree> MakeUpdate(const char* name, int company, std::unique_ptr<intList>, SQLRSSCExprList,
                                          SQLRSSCCondPtr) override {
    auto it = tables.find(name);
    if (it == tables.end()) throw SQLExKDBError(513);
    return std::make_unique<MemWrite>(it->second, false);
  }
};

std::shared_ptr<Table> Fixture(int rows) {
  auto t = std::make_shared<Table>("tab1", std::vector<Column>{{"k", SQL_INTEGER}, {"s", SQL_STRING, 8}});
  for (int i = 0; i < rows; ++i) t->rows.push_back({Int(i), Str(i % 2 ? "odd" : "even")});
  return t;
}

// A request as the client writes it.
class Request {
 public:
  SQLTokenString s{64};
  using Body = std::function<void(SQLTokenString&)>;
  Request& Stmt(int32_t id, int16_t op, const Body& body = nullptr) {
    const int32_t at = Begin();
    s.AppendToken(SQLNWTPacketForStmt);
    s.AppendBs4(id);
    s.AppendToken(op);
    if (body) body(s);
    End(at);
    return *this;
  }
  Request& Driver(int16_t op, const Body& body = nullptr) {
    const int32_t at = Begin();
    s.AppendToken(SQLNWTPacketForDriver);
    s.AppendToken(op);
    if (body) body(s);
    End(at);
    return *this;
  }
  Request& Raw(const Body& body) {
    const int32_t at = Begin();
    body(s);
    End(at);
    return *this;
  }
  Request& Prepare(int32_t id, const char* table = "tab1    ", int16_t company = 100) {
    return Stmt(id, SQLNWTPacketPrepare, [&](SQLTokenString& t) { Table(t, table, company); });
  }
  Request& Int(int32_t id, int16_t op, int32_t v) {
    return Stmt(id, op, [&](SQLTokenString& t) { t.AppendBs4(v); });
  }
  static void Table(SQLTokenString& t, const char* name, int16_t company) {
    t.AppendToken(SQLNWTRSTable);
    t.AppendMemory(name, 8);
    t.AppendBs2(company);
    t.AppendToken(SQLNWTNoIndexHints);
    t.AppendToken(SQLNWTNoHints);
  }

 private:
  int32_t Begin() {
    const int32_t at = s.Length();
    s.AppendBs4(0);
    return at;
  }
  void End(int32_t at) { s.PutBs4(s.Length() - at - 5, at); }
};

std::string Mem(const SQLTokenString& t) {
  const char* b;
  int16_t n;
  t.GetMemory(&b, &n);
  return std::string(b, static_cast<size_t>(n));
}

// Decodes the rows of a ResultSet (columns known), keeping the previous
// values as the client's row extractor does.
std::string Rows(const SQLTokenString& t, int rows, int columns, std::vector<std::string>* previous) {
  std::string out;
  previous->resize(static_cast<size_t>(columns));
  for (int r = 0; r < rows; ++r) {
    const std::string codes = Mem(t);
    out += " (";
    for (int c = 0; c < columns; ++c) {
      const int code = (static_cast<unsigned char>(codes[static_cast<size_t>(c / 4)]) >> (6 - 2 * (c % 4))) & 3;
      std::string v;
      if (code == 1) v = "NULL";
      if (code == 3) v = (*previous)[static_cast<size_t>(c)];
      if (code == 2) {
        switch (t.TypeCurrent()) {
          case SQLNWTbs4: v = std::to_string(t.GetBs4()); break;
          case SQLNWTbs8: v = std::to_string(t.GetBs8()); break;
          case SQLNWTdouble: v = std::to_string(t.GetDouble()); break;
          case SQLNWTmemory: v = "'" + Mem(t) + "'"; break;
          default: v = "?";
        }
      }
      (*previous)[static_cast<size_t>(c)] = v;
      out += (c ? "," : "") + v;
    }
    out += ")";
  }
  return out;
}

// The reply as one text per packet.
std::vector<std::string> Decode(const char* bytes, int32_t length, int columns = 2) {
  std::vector<std::string> out;
  SQLTokenString t(bytes, length);
  std::vector<std::string> previous;
  while (!t.AtEnd()) {
    const int32_t n = t.GetBs4();
    const int32_t end = t.GetReadOffset() + n;
    const int16_t token = t.GetToken();
    std::string p;
    switch (token) {
      case SQLNWTResultSet: {
        const int32_t id = t.GetBs4();
        const int32_t rows = t.GetBs4();
        p = "ResultSet " + std::to_string(id) + " " + std::to_string(rows) + Rows(t, rows, columns, &previous);
        break;
      }
      case SQLNWTEndOfSet: p = "EndOfSet " + std::to_string(t.GetBs4()); break;
      case SQLNWTNrRowsProcessed: {
        p = "NrRowsProcessed " + std::to_string(t.GetBs4());
        p += " " + std::to_string(t.GetBs4());
        break;
      }
      case SQLNWTDiagRec: {
        p = "DiagRec " + std::to_string(t.GetBs4());
        p += " " + std::to_string(t.GetToken());
        p += " " + Mem(t);
        p += " " + std::to_string(t.GetBs4());
        p += " " + Mem(t);
        break;
      }
      case SQLNWTMissingDDs: {
        const int16_t k = t.GetBs2();
        p = "MissingDDs";
        for (int i = 0; i < k; ++i) {
          p += " " + Mem(t);
          p += "/" + std::to_string(t.GetBs2());
        }
        break;
      }
      case SQLNWTLanguageLevel: {
        p = "LanguageLevel " + std::to_string(t.GetBs4());
        p += " " + std::to_string(t.GetBs4());
        break;
      }
      default: p = "token " + std::to_string(token);
    }
    EXPECT_EQ(t.GetReadOffset(), end) << p;
    t.SetReadOffset(end);
    out.push_back(p);
  }
  return out;
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    leaves.tables["tab1    "] = table;
    agent.SetLeaves(&leaves);
    SQLServerEnvironment env;
    env.serverId = 4711;
    env.hasDictionary = [this](const char* name, int) { return leaves.tables.count(name) > 0; };
    agent.SetEnvironment(env);
  }
  std::vector<std::string> Run(const Request& r, int columns = 2) {
    const char* bytes;
    int32_t n;
    r.s.GetString(&bytes, &n);
    const char* reply;
    int32_t length;
    EXPECT_EQ(agent.HandleRequest(bytes, n, &reply, &length), 0);
    return Decode(reply, length, columns);
  }
  // Prepare, Attach and Exec in one request.
  void Open(int32_t id) {
    Request r;
    r.Prepare(id).Int(id, SQLNWTPacketAttach, 7).Stmt(id, SQLNWTPacketExec);
    EXPECT_TRUE(Run(r).empty());
    EXPECT_EQ(agent.StatementState(id), 3);
  }

  std::shared_ptr<Table> table = Fixture(25);
  Leaves leaves;
  SQLNetAgentServer agent;
};

using Texts = std::vector<std::string>;

TEST_F(AgentTest, FetchesInSetsAndEndsInTheSameReply) {
  Open(1);
  auto first = Run(Request().Int(1, SQLNWTPacketFetch, 10));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].substr(0, 40), "ResultSet 1 10 (0,'even') (1,'odd') (2,'");
  EXPECT_EQ(Run(Request().Int(1, SQLNWTPacketFetch, 10))[0].substr(0, 32), "ResultSet 1 10 (10,'even') (11,'");
  EXPECT_EQ(Run(Request().Int(1, SQLNWTPacketFetch, 10)),
            (Texts{"ResultSet 1 5 (20,'even') (21,'odd') (22,'even') (23,'odd') (24,'even')", "EndOfSet 1"}));
  EXPECT_EQ(Run(Request().Int(1, SQLNWTPacketFetch, 10)), Texts{"EndOfSet 1"});
  EXPECT_EQ(Run(Request().Int(1, SQLNWTPacketFetch, 0)), Texts{});
  EXPECT_EQ(agent.StatementState(1), 3);
}

TEST_F(AgentTest, DestroyOfUnknownIdsGivesAnEmptyReply) {
  EXPECT_EQ(Run(Request().Stmt(8, SQLNWTPacketDestroy).Stmt(9, SQLNWTPacketDestroy)), Texts{});
  Open(2);
  EXPECT_EQ(Run(Request().Stmt(2, SQLNWTPacketDestroy)), Texts{});
  EXPECT_EQ(agent.StatementState(2), -1);
}

// Every state against every operation: the state after it and the reply.
TEST_F(AgentTest, StateTable) {
  struct Case {
    int from;
    int16_t op;
    int to;
    const char* reply;
  };
  const Case cases[] = {
      {-1, SQLNWTPacketAttach, -1, ""},      {-1, SQLNWTPacketExec, -1, ""},
      {-1, SQLNWTPacketFetch, -1, ""},       {-1, SQLNWTPacketBreak, -1, ""},
      {-1, SQLNWTPacketClose, -1, ""},       {-1, SQLNWTPacketBindParams, -1, ""},
      {0, SQLNWTPacketAttach, 1, ""},        {0, SQLNWTPacketBindParams, 0, ""},
      {0, SQLNWTPacketExec, 0, ""},          {0, SQLNWTPacketFetch, 0, ""},
      {0, SQLNWTPacketBreak, 0, ""},         {0, SQLNWTPacketClose, 0, ""},
      {0, SQLNWTPacketDestroy, -1, ""},      {1, SQLNWTPacketAttach, 1, ""},
      {1, SQLNWTPacketBindParams, 1, ""},    {1, SQLNWTPacketExec, 3, ""},
      {1, SQLNWTPacketFetch, 1, ""},         {1, SQLNWTPacketBreak, 1, ""},
      {1, SQLNWTPacketClose, 0, ""},         {1, SQLNWTPacketDestroy, -1, ""},
      {3, SQLNWTPacketAttach, 3, ""},        {3, SQLNWTPacketBindParams, 3, ""},
      {3, SQLNWTPacketExec, 3, ""},          {3, SQLNWTPacketFetch, 3, "ResultSet 5 1 (0,'even')"},
      {3, SQLNWTPacketBreak, 1, ""},         {3, SQLNWTPacketClose, 3, ""},
      {3, SQLNWTPacketDestroy, -1, ""},
  };
  for (const Case& c : cases) {
    agent.Clear();
    Request setup;
    if (c.from >= 0) setup.Prepare(5);
    if (c.from >= 1) setup.Int(5, SQLNWTPacketAttach, 1);
    if (c.from >= 3) setup.Stmt(5, SQLNWTPacketExec);
    Run(setup);
    ASSERT_EQ(agent.StatementState(5), c.from);
    Request r;
    r.Stmt(5, c.op, [&](SQLTokenString& t) {
      if (c.op == SQLNWTPacketBindParams) t.AppendBs4(0);
      if (c.op == SQLNWTPacketAttach || c.op == SQLNWTPacketFetch) t.AppendBs4(1);
    });
    const Texts reply = Run(r);
    EXPECT_EQ(agent.StatementState(5), c.to) << c.from << " op " << c.op;
    EXPECT_EQ(reply.empty() ? std::string() : reply[0], c.reply) << c.from << " op " << c.op;
  }
}

TEST_F(AgentTest, LanguageLevelAnswersTheServerId) {
  EXPECT_EQ(Run(Request().Driver(SQLNWTLanguageLevel, [](SQLTokenString& t) { t.AppendBs4(3); })),
            Texts{"LanguageLevel 4711 1"});
}

TEST_F(AgentTest, SetTimeOutAndMaxRowsReachTheTree) {
  Request r;
  r.Prepare(3).Int(3, SQLNWTPacketSetTimeOut, 60).Int(3, SQLNWTPacketSetMaxRows, 2);
  Run(r);
  auto* root = dynamic_cast<MemFetch*>(agent.Statement(3)->Tree());
  ASSERT_NE(root, nullptr);
  HalClock now;
  ASSERT_EQ(HAL_getclock(&now), 0);
  EXPECT_NEAR(root->cursorDeadline, now.seconds + 60, 2);
  Run(Request().Int(3, SQLNWTPacketSetTimeOut, 0));
  EXPECT_EQ(root->cursorDeadline, 0);
  // Two rows at most, then the end.
  Run(Request().Int(3, SQLNWTPacketAttach, 1).Stmt(3, SQLNWTPacketExec));
  EXPECT_EQ(Run(Request().Int(3, SQLNWTPacketFetch, 5)), (Texts{"ResultSet 3 2 (0,'even') (1,'odd')", "EndOfSet 3"}));
}

}  // namespace
