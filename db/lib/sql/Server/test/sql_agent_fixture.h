// The agent's test fixture: requests built as a client builds them,
// replies decoded into texts, and the in-memory leaf of the executor's
// tests standing in for the driver's table fetch.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Server/sql_netagent_server.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/hal/hal.h"

namespace {

using namespace sqlrs_test;

// A delete or update over a fixture table: Exec answers the rows left in
// the table (a delete removes them).
class MemWrite : public MemExecTree {
 public:
  // The table is shared with the fixture, so rows removed by Exec are gone for later fetches as
  // well.
  MemWrite(std::shared_ptr<Table> table, bool remove) : _table(std::move(table)), _remove(remove) {}
  int Exec() override {
    // Counted before the rows are cleared, or a delete would answer 0.
    const int n = static_cast<int>(_table->rows.size());
    if (_remove) _table->rows.clear();
    return n;
  }

 private:
  std::shared_ptr<Table> _table;
  bool _remove;
};

// Stands in for the driver: looks tables up by name, notes each fetch it makes in made, and fails
// on demand through outOfMemory and failWith.
class Leaves : public SQLServerLeaves {
 public:
  std::map<std::string, std::shared_ptr<Table>> tables;  // by the 8-character name
  std::vector<std::string> made;                          // "name/company hints"
  bool outOfMemory = false;
  std::string failWith;  // a message to fail the next fetch with
  std::unique_ptr<SQLRSFetch> MakeFetch(const char* name, int company, const SQLIndexHints* hints) override {
    // The forced failures come before the lookup, so they strike even for an unknown table, and a
    // failed fetch leaves no entry in made.
    if (outOfMemory) throw std::bad_alloc();
    if (!failWith.empty()) throw SQLException("HY000", 215, SQLString(failWith.c_str()));
    auto it = tables.find(name);
    if (it == tables.end()) throw SQLExKDBError(513);
    std::string text = std::string(name) + "/" + std::to_string(company);
    if (hints) {
      text += " [";
      // The cast prints index numbers above 127 as they were sent: 200, held as -56 in a signed
      // byte, comes out as 200.
      for (int8_t k : hints->indexes) text += std::to_string(static_cast<unsigned char>(k)) + ",";
      // The ordering follows the last comma: indexes 3 and 200 ascending give "tab1    /100
      // [3,200,1]", and hints with neither give " [0]".
      text += std::to_string(hints->ordering == SQLNWTAscending ? 1 : hints->ordering == SQLNWTDescending ? 2 : 0) + "]";
    }
    made.push_back(text);
    return std::make_unique<MemFetch>(it->second);
  }
  // The condition is dropped, so the delete takes every row. When there is one, CreateExecTree has
  // already called MakeFetch to check it, which adds to made and can fail as set there.
  std::unique_ptr<SQLExecTree> MakeDelete(const char* name, int company, SQLRSSCCondPtr) override {
    auto it = tables.find(name);
    if (it == tables.end()) throw SQLExKDBError(513);
    return std::make_unique<MemWrite>(it->second, true);
  }
  // Columns, values and condition are dropped: the update changes nothing and answers the number
  // of rows.
  std::unique_ptr<SQLExecTree> MakeUpdate(const char* name, int company, std::unique_ptr<intList>, SQLRSSCExprList,
                                          SQLRSSCCondPtr) override {
    auto it = tables.find(name);
    if (it == tables.end()) throw SQLExKDBError(513);
    return std::make_unique<MemWrite>(it->second, false);
  }
};

// Row i holds i and "even" or "odd", so neighbouring rows differ in both columns: Fixture(3) gives
// (0, even), (1, odd), (2, even).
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
  // Appends one packet: length, scope, statement id, operation, then what body writes. The calls
  // return the request, so several packets can be chained into one.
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
  // For packets that break the layout: body writes everything after the length, which is still
  // right.
  Request& Raw(const Body& body) {
    const int32_t at = Begin();
    body(s);
    End(at);
    return *this;
  }
  // The table name must have at least 8 characters, blanks included, because Table appends 8 bytes
  // whatever the text's length.
  Request& Prepare(int32_t id, const char* table = "tab1    ", int16_t company = 100) {
    return Stmt(id, SQLNWTPacketPrepare, [&](SQLTokenString& t) { Table(t, table, company); });
  }
  Request& Int(int32_t id, int16_t op, int32_t v) {
    return Stmt(id, op, [&](SQLTokenString& t) { t.AppendBs4(v); });
  }
  // The smallest query body: one table without index hints, and the closing token that
  // CreateRSWithHints expects.
  static void Table(SQLTokenString& t, const char* name, int16_t company) {
    t.AppendToken(SQLNWTRSTable);
    t.AppendMemory(name, 8);
    t.AppendBs2(company);
    t.AppendToken(SQLNWTNoIndexHints);
    t.AppendToken(SQLNWTNoHints);
  }

 private:
  // Writes a length of 0 to hold the place and returns its offset, which End needs to fill it in.
  int32_t Begin() {
    const int32_t at = s.Length();
    s.AppendBs4(0);
    return at;
  }
  // The length leaves out its own item of 5 bytes. A driver packet without a body is 5 + 3 + 3 =
  // 11 bytes long and gets the length 6.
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
      // The first column of a byte is in its highest bits: column 5 is in byte 1, shifted down by
      // 6 - 2 * 1 = 4.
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
          // Nothing is read here, so the packet's end check in Decode reports the item.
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
  // Kept across the packets of a reply, as a repeated value refers to the row before it.
  std::vector<std::string> previous;
  while (!t.AtEnd()) {
    const int32_t n = t.GetBs4();
    // Taken after the length has been read, since the length counts from there.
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
        // Added in a statement of its own: within one expression the two reads could happen in
        // either order.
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
    // The check above does not stop the test, so decoding goes on at the next packet even when
    // this one was read short or too far.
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
    // Answers from the same map as the leaves, so a table added by a test is known to both; the
    // company is ignored.
    env.hasDictionary = [this](const char* name, int) { return leaves.tables.count(name) > 0; };
    agent.SetEnvironment(env);
  }
  // Sends the request, expects it to succeed and decodes the reply at once into texts, which do
  // not depend on the agent's buffer. A query with other than two columns must pass their number.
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
    // None of the three packets answers anything when it succeeds.
    EXPECT_TRUE(Run(r).empty());
    EXPECT_EQ(agent.StatementState(id), 3);
  }

  // The same object as in leaves.tables, so a test can change the rows through it.
  std::shared_ptr<Table> table = Fixture(25);
  Leaves leaves;
  // Declared after leaves and so destroyed before them: the agent holds their address.
  SQLNetAgentServer agent;
};

using Texts = std::vector<std::string>;

}  // namespace
