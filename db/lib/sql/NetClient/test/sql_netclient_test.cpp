// The wire client, the network fetch and the network delete and update
// against a scripted driver (sql_dbc_fixture's wire driver): the requests
// are split into packets and rendered item by item (sql_wire::Packets),
// the replies are built byte by byte (sql_wire::WireBytes), both without
// SQLTokenString.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/NetClient/sql_etnet.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/NetClient/sql_rsnetfetch.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/test/fixture/sql_dictionary_test.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "db/lib/sql/test/fixture/sql_wire_render.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "test/support/kse_test.h"

using sql_wire::Packets;
using sql_wire::WireBytes;
using Strings = std::vector<std::string>;

namespace {

// Runs the network client's statements against a scripted driver and compares the exact packets
// that go out and the values, states and errors that come back. A test queues its replies in
// script, drives a statement through Prepare, Attach and Exec or Fetch, and then reads the
// rendered requests with Sent. The scripted driver takes one queued reply per request, so replies
// must be queued in the order of the requests and before the call that sends them. Each test
// starts with a fresh client, and therefore with statement id 1, which the replies and the
// expected strings have written into them.
class WireTest : public DictionaryTest {
 protected:
  void SetUp() override {
    sql_dbc_fixture::reset();
    sql_dbc_fixture::set_driver("tsqlt002", 100, "udb5");
    sql_dbc_fixture::set_driver("tsqlt001", 100, "udb5");
    // Company 200 of tsqlt001 is the one table on a different driver. The tests use it wherever a
    // subquery must not be combined with a statement on tsqlt002 of company 100.
    sql_dbc_fixture::set_driver("tsqlt001", 200, "sqs7");
    // The check for the language level comes before the script is touched, so this request never
    // uses up a reply. Without that, the first reply a test queues would be spent on the opening
    // of the connection. With the script empty the answer has no bytes either, so an unexpected
    // request is answered rather than popping from an empty deque.
    sql_dbc_fixture::set_wire_driver([this](uint32_t, const std::vector<unsigned char>& request) {
      // The language level is answered with nothing.
      if (Packets(request) == Strings{"3 7 i:1"} || script.empty()) return std::vector<unsigned char>();
      std::vector<unsigned char> reply = script.front();
      script.pop_front();
      return reply;
    });
    SQLNetAgentClient::Instance();
  }
  // The framework calls this after the test body has returned. Statements that are locals of a
  // test are thus destroyed while the client they belong to still exists.
  void TearDown() override { SQLNetAgentClient::DeleteInstance(); }

  // The packets of every request since the last call (language levels
  // included), one string per request with the packets separated by " | ".
  Strings Sent() {
    Strings out;
    for (const auto& r : sql_dbc_fixture::requests()) {
      std::string line;
      for (const std::string& p : Packets(r.bytes)) line += (line.empty() ? "" : " | ") + p;
      out.push_back(line);
    }
    // Reading also clears the record, so a call whose result is ignored serves to drop the
    // requests of the set-up. Tests that need the raw bytes or the serial of a request must look
    // at them before they call Sent.
    sql_dbc_fixture::clear_requests();
    return out;
  }
  // Wraps each argument as a packet of its own, in order, so that one reply can carry several
  // packets. A test that needs a false packet length builds its bytes without this helper.
  static WireBytes Reply(std::initializer_list<WireBytes> packets) {
    WireBytes all;
    for (const WireBytes& p : packets) all.packet(p);
    return all;
  }
  // A ResultSet of tsqlt002 rows (a text, b long) for statement id.
  static WireBytes Rows(int id, std::initializer_list<std::pair<const char*, int>> rows) {
    // A null pointer for a and a negative number for b stand for null, so a negative value of b
    // cannot be sent with this helper. Each row starts with one byte of codes, two bits per column
    // from the top: 2 when a value follows, 1 for null. The row x1, 10 gives 0xA0, a null with 30
    // gives 0x60, and x4 with -1 gives 0x90 and no integer after the text.
    WireBytes p;
    p.tok(200).s4(id).s4(static_cast<int32_t>(rows.size()));
    for (const auto& [a, b] : rows) {
      unsigned char codes = 0;
      codes |= (a ? 2 : 1) << 6;
      codes |= (b >= 0 ? 2 : 1) << 4;
      p.mem(std::string(1, static_cast<char>(codes)));
      if (a) p.mem(a);
      if (b >= 0) p.s4(b);
    }
    return p;
  }
  // Renders the current row as a|b with "-" for null, for instance "x1|10" or "-|30". The text is
  // taken with its stored length rather than up to a terminating zero.
  static std::string Row(SQLRowSource* rs) {
    const SQLValueStore* a = rs->GetValueStoreAddr(0);
    const SQLValueStore* b = rs->GetValueStoreAddr(1);
    return (a->IsNull() ? std::string("-") : std::string(a->GetString(), static_cast<size_t>(a->GetLength()))) + "|" +
           (b->IsNull() ? std::string("-") : std::to_string(b->GetInteger()));
  }

  // Replies still to be given, the front one next. A reply stays queued until a request other than
  // the language level takes it, which is why tests that loop over cases clear it.
  std::deque<std::vector<unsigned char>> script;
};

// The encoding of the plain table tsqlt002 of company 100. It closes the expected encoding of a
// query, since whatever is pushed onto the fetch is put before it.
const char* kTable = "308 m8'tsqlt002' s:100 1003";

}  // namespace

TEST_F(WireTest, LanguageLevelIsTheFirstRequestOfAConnection) {
  SQLRSNetFetch fetch("tsqlt002", 100);
  SQLRSPrepareContext ctx;
  fetch.Prepare(&ctx);
  fetch.Attach(7);
  ASSERT_EQ(sql_dbc_fixture::requests().size(), 1u);
  // The first item, tag 3 with 0x0B in four bytes, low byte first, is the packet length of 11. The
  // eleven bytes after it are two tokens of three bytes each, 3 and 7, and a four-byte integer of
  // five bytes with its tag: 3 + 3 + 5 = 11. Rendered, this is the "3 7 i:1" that the scripted
  // driver looks for.
  const std::vector<unsigned char> expected = {0x03, 0x0B, 0x00, 0x00, 0x00, 0x07, 0x03, 0x00,
                                               0x07, 0x07, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(sql_dbc_fixture::requests()[0].bytes, expected);
  // A second statement on the same connection does not send it again.
  SQLRSNetFetch other("tsqlt002", 100);
  other.Prepare(&ctx);
  other.Attach(7);
  EXPECT_EQ(sql_dbc_fixture::requests().size(), 1u);
}

TEST_F(WireTest, ACursorSendsEverythingInOneRequestAndOneFetchPerRowSet) {
  SQLRSPtr rs = std::make_unique<SQLRSNetFetch>("tsqlt002", 100);
  SQLParameter host;
  host.SetType(SQL_INTEGER, 0);
  host.BindInteger(42);
  SQLRSSCCondPtr rest;
  const SQLColumnDescriptor* b = rs->GetColumnDescriptor(1);
  // PushFilter takes over the row source and the condition and hands back the row source to go on
  // with. Whatever cannot be pushed comes out in rest, so a null rest means that the driver does
  // the whole comparison.
  rs = SQLRowSource::PushFilter(std::move(rs),
                                std::make_unique<SQLRSSCComparison>(std::make_unique<SQLRSSCColumnRef>(0, 1, *b),
                                                                    SQLRSSC_GREATER_THAN,
                                                                    std::make_unique<SQLRSSCParameterRef>(&host)),
                                &rest);
  EXPECT_EQ(rest, nullptr);
  SQLRSPrepareContext ctx;
  rs->Prepare(&ctx);
  rs->SetMaxRows(50);
  rs->SetTimeOut(0);
  rs->Attach(7);
  // Drops the language level request made for the new connection, so that the check after Exec
  // sees just what Exec itself would send.
  Sent();
  rs->Exec();
  EXPECT_TRUE(Sent().empty()) << "a query's execution rides with its first Fetch";

  script.push_back(Reply({Rows(1, {{"x1", 10}, {"x2", 20}, {nullptr, 30}, {"x4", -1}, {"x5", 50}})}).bytes());
  // After five rows the client cannot know whether more follow, so the sixth Fetch has to ask
  // again. This second reply answers that request with the end of the set.
  script.push_back(Reply({WireBytes().tok(201).s4(1)}).bytes());
  const std::string p = std::to_string(host.GetId());
  ASSERT_EQ(rs->Fetch(), 1);
  // The values set before Attach show up in the packets: 42 in the binding of the host variable,
  // 50 from SetMaxRows and 0 from SetTimeOut. The parameter's id is read at run time because it is
  // not fixed by the test.
  EXPECT_EQ(Sent(), Strings{"1 i:1 11 304 414 s:1 540 s:0 s:1 541 i:" + p + " 102 i:254 " + kTable +
                            " 1000 | 1 i:1 12 i:101 | 1 i:1 13 i:1 i:" + p +
                            " 102 i:42 | 1 i:1 15 i:50 | 1 i:1 14 i:0 | 1 i:1 16 | 1 i:1 17 i:5"});
  Strings rows{Row(rs.get())};
  for (int k = 2; k <= 5; ++k) {
    ASSERT_EQ(rs->Fetch(), 1);
    rows.push_back(Row(rs.get()));
  }
  EXPECT_TRUE(Sent().empty()) << "rows 2 to 5 come from the set already there";
  EXPECT_EQ(rows, (Strings{"x1|10", "x2|20", "-|30", "x4|-", "x5|50"}));
  EXPECT_EQ(rs->Fetch(), 0);
  EXPECT_EQ(Sent(), Strings{"1 i:1 17 i:5"});
  EXPECT_EQ(SQLNetAgentClient::Instance()->GetState(1), 3);

  // Break, Close and a second execution: Break and Close ride with the
  // next request, the statement is attached again, bound afresh.
  rs->Break();
  rs->Close();
  rs->Attach(7);
  host.BindInteger(43);
  rs->Exec();
  // Row and end of set come in the same reply. The client has to remember the end while it hands
  // out the row, so that the next Fetch can return 0 without asking the driver.
  script.push_back(Reply({Rows(1, {{"y", 1}}), WireBytes().tok(201).s4(1)}).bytes());
  ASSERT_EQ(rs->Fetch(), 1);
  EXPECT_EQ(Row(rs.get()), "y|1");
  // The packet with the query's encoding is missing, as the statement is still prepared on this
  // connection. Only the attachment, the new binding of 43, the execution and the fetch follow the
  // Break and the Close.
  EXPECT_EQ(Sent(), Strings{"1 i:1 18 | 1 i:1 19 | 1 i:1 12 i:101 | 1 i:1 13 i:1 i:" + p +
                            " 102 i:43 | 1 i:1 16 | 1 i:1 17 i:5"})
      << "Break clears the maximum rows and the time-out";
  EXPECT_EQ(rs->Fetch(), 0) << "[ResultSet][EndOfSet] needs no further request";
  EXPECT_TRUE(Sent().empty());
}

TEST_F(WireTest, RowCodesTwoBitsPerColumnHighBitsFirst) {
  // 0x9B for four columns: 2, 1, 2, 3.
  SQLColumnDescriptor i{"i", SQL_INTEGER, 4, 1}, s{"s", SQL_STRING, 8, 1};
  const SQLColumnDescriptor* descriptors[] = {&i, &s, &i, &s};
  SQLValueStore stores[4];
  SQLValueStore* pointers[] = {&stores[0], &stores[1], &stores[2], &stores[3]};
  SQLNetWorkRowSetRowExtractor x(4, pointers, descriptors);
  WireBytes set;
  set.tok(200).s4(1).s4(2);
  // In binary 0xAA is 10 10 10 10, so all four columns carry a value. This row fills every store,
  // which gives the second row something to leave alone.
  set.mem("\xAA").s4(1).mem("one").s4(3).mem("kept");  // 2 2 2 2
  // In binary 0x9B is 10 01 10 11. Codes 1 and 3 have no item in the row, so the 9 that follows
  // the 7 belongs to the third column. Reading an item per column regardless of the code would put
  // it in the second.
  set.mem("\x9B").s4(7).s4(9);                          // 2 1 2 3
  SQLTokenString packet(reinterpret_cast<const char*>(set.bytes().data()), static_cast<int32_t>(set.bytes().size()));
  ASSERT_EQ(x.DefineRowSet(packet), 2);
  ASSERT_TRUE(x.Fetch());
  ASSERT_TRUE(x.Fetch());
  EXPECT_EQ(stores[0].GetInteger(), 7);
  EXPECT_TRUE(stores[1].IsNull());
  EXPECT_EQ(stores[2].GetInteger(), 9);
  // Code 3 repeats the value of the row before, so the store must still hold what the first row
  // put there. An extractor that cleared its stores between rows would break this.
  EXPECT_EQ(std::string(stores[3].GetString()), "kept");
  EXPECT_FALSE(x.Fetch());
}

// A row that does not match its columns fails the fetch naming the row
// (counted from 1), the row's offset in the set and what is wrong; the
// rows before it were delivered, none after it is. Code 0 (never written)
// leaves the store as it was.
TEST_F(WireTest, BadRowsOfARowSetNameTheRowTheOffsetAndTheFault) {
  SQLColumnDescriptor i{"i", SQL_INTEGER, 4, 1}, s{"s", SQL_STRING, 8, 1}, d{"d", SQL_REAL, 8, 1};
  const SQLColumnDescriptor* descriptors[] = {&i, &s, &d};
  // A set of three rows whose first (2 2 2) starts at offset 13, after the
  // packet's token, id and count; the second starts at 38, the third is
  // never reached.
  auto first = [] { return WireBytes().tok(200).s4(1).s4(3).mem("\xA8").s4(4).mem("four").dbl(0.5); };
  struct Case {
    const char* what;
    WireBytes second;
    const char* text;  // after "Bad row 2 of a row set at offset 38: "
  };
  // The second rows set just the code of the column under test. 0x80 has a 2 for the integer, 0x20
  // for the string and 0x08 for the real; the columns with code 0 before it are passed over
  // without reading an item. The length FF FF reads as -1, and the string cut short claims 9 bytes
  // where one is left. The two-byte codes are built with an explicit length because a plain
  // literal would end at the zero.
  const Case cases[] = {
      {"codes of the wrong length", first().mem(std::string("\xA8\0", 2)), "row codes of the wrong length"},
      {"no codes", first().s4(1), "SQLNWTmemory expected, type 3 found at offset 38 of 43 bytes"},
      {"an integer of the wrong type", first().mem("\x80").s2(1),
       "SQLNWTbs4 expected, type 2 found at offset 42 of 45 bytes"},
      {"a string cut short", first().mem("\x20").raw({6, 9, 0, 'a'}),
       "SQLNWTmemory longer than the bytes left at offset 42 of 46 bytes"},
      {"a negative string length", first().mem("\x20").raw({6, 0xFF, 0xFF}),
       "negative SQLNWTmemory length at offset 42 of 45 bytes"},
      {"a real cut short", first().mem("\x08").raw({5, 0, 0, 0}),
       "SQLNWTdouble of 9 bytes cut short at offset 42 of 46 bytes"},
      {"a row missing", first(), "SQLNWTmemory expected past the end at offset 38 of 38 bytes"},
  };
  for (const Case& c : cases) {
    SQLValueStore stores[3];
    SQLValueStore* pointers[] = {&stores[0], &stores[1], &stores[2]};
    SQLNetWorkRowSetRowExtractor x(3, pointers, descriptors);
    const WireBytes& set = c.second;
    SQLTokenString packet(reinterpret_cast<const char*>(set.bytes().data()), static_cast<int32_t>(set.bytes().size()));
    // The count of 3 is taken from the head of the set as it stands. A row that is missing or
    // damaged is noticed only when Fetch reaches it.
    ASSERT_EQ(x.DefineRowSet(packet), 3) << c.what;
    ASSERT_TRUE(x.Fetch()) << c.what;
    EXPECT_EQ(stores[0].GetInteger(), 4) << c.what;
    EXPECT_STREQ(stores[1].GetString(), "four") << c.what;
    try {
      x.Fetch();
      ADD_FAILURE() << c.what;
    } catch (const SQLException& e) {
      EXPECT_STREQ(e.GetSQLState(), "08S01") << c.what;
      const std::string text = e.GetMessageText();
      const std::string prefix = "Bad row 2 of a row set at offset 38: ";
      EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << c.what << ": " << text;
      EXPECT_NE(text.find(c.text), std::string::npos) << c.what << ": " << text;
    }
    // A fault ends the row set for good. Fetch must not try to go on at the third row, since the
    // place where it would start is not known after a damaged second row.
    EXPECT_FALSE(x.Fetch()) << c.what;
  }
  // Code 0 and code 3 leave a store; code 1 makes it null.
  SQLValueStore stores[3];
  SQLValueStore* pointers[] = {&stores[0], &stores[1], &stores[2]};
  SQLNetWorkRowSetRowExtractor x(3, pointers, descriptors);
  // In binary 0x34 is 00 11 01 00, so the integer has code 0, the string code 3 and the real code
  // 1. The second row consists of its codes alone, as none of the three has a value to read.
  WireBytes set = WireBytes().tok(200).s4(1).s4(2).mem("\xA8").s4(4).mem("four").dbl(0.5).mem("\x34");
  SQLTokenString packet(reinterpret_cast<const char*>(set.bytes().data()), static_cast<int32_t>(set.bytes().size()));
  ASSERT_EQ(x.DefineRowSet(packet), 2);
  ASSERT_TRUE(x.Fetch());
  ASSERT_TRUE(x.Fetch());
  EXPECT_EQ(stores[0].GetInteger(), 4);
  EXPECT_STREQ(stores[1].GetString(), "four");
  EXPECT_TRUE(stores[2].IsNull());
  EXPECT_FALSE(x.Fetch());
}

TEST_F(WireTest, DeleteReturnsTheRowCountAndIsPreparedOnce) {
  SQLETNetDelete del("tsqlt002", 100, nullptr);
  SQLRSPrepareContext ctx;
  del.Prepare(&ctx);
  del.Attach(7);
  Sent();
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(7)}).bytes());
  // Exec returns the count from the reply, the second integer after the token; the first is the
  // statement id.
  EXPECT_EQ(del.Exec(), 7);
  EXPECT_EQ(Sent(), Strings{"1 i:1 11 330 m8'tsqlt002' s:100 40 | 1 i:1 12 i:101 | 1 i:1 16"});
  EXPECT_EQ(SQLNetAgentClient::Instance()->GetState(1), 2);
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(0)}).bytes());
  EXPECT_EQ(del.Exec(), 0);
  // The statement is prepared and attached already and has no host variables, so a repeated
  // execution shrinks to a single packet.
  EXPECT_EQ(Sent(), Strings{"1 i:1 16"});
}

TEST_F(WireTest, UpdateBindsAHostVariableOnceAndDropsBindingsOnceSent) {
  // UPDATE tsqlt002 SET b = :h WHERE b < :h
  SQLParameter h;
  h.SetType(SQL_INTEGER, 0);
  h.BindInteger(5);
  SQLSchemaPtr schema = SQLSchemaMgr::GetSchema("tsqlt002");
  const int b = schema->GetColumnId("b");
  SQLRSSCExprList values;
  // The value list runs parallel to the column list below, so the first value goes to column b.
  // The same host variable also appears in the condition.
  values.push_back(std::make_unique<SQLRSSCParameterRef>(&h));
  auto columns = std::make_unique<intList>();
  columns->Append(b);
  SQLETNetUpdate upd("tsqlt002", 100, std::move(columns), std::move(values),
                     std::make_unique<SQLRSSCComparison>(
                         std::make_unique<SQLRSSCColumnRef>(0, b, *schema->GetColumnDescriptor(b)),
                         SQLRSSC_LESS_THAN, std::make_unique<SQLRSSCParameterRef>(&h)));
  const std::string p = std::to_string(h.GetId());
  const std::string bs = std::to_string(b);
  // The variable is used twice but listed once. The preparation therefore names its id in both
  // places, while the binding packet has a count of 1 and a single value.
  EXPECT_EQ(upd.GetParameters().NrElements(), 1);
  SQLRSPrepareContext ctx;
  upd.Prepare(&ctx);
  upd.Attach(7);
  Sent();
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(3)}).bytes());
  EXPECT_EQ(upd.Exec(), 3);
  EXPECT_EQ(Sent(), Strings{"1 i:1 11 331 m8'tsqlt002' s:100 s:1 i:" + bs + " 541 i:" + p + " 102 i:254 412 s:1 540 s:0 s:" +
                            bs + " 541 i:" + p + " 102 i:254 | 1 i:1 12 i:101 | 1 i:1 13 i:1 i:" + p +
                            " 102 i:5 | 1 i:1 16"});
  // A second execution sends its own binding only, not the first one again.
  h.BindInteger(6);
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(1)}).bytes());
  EXPECT_EQ(upd.Exec(), 1);
  // The bindings collected for an execution have to be dropped once they are sent. If they were
  // kept, this request would carry the old 5 as well as the 6.
  EXPECT_EQ(Sent(), Strings{"1 i:1 13 i:1 i:" + p + " 102 i:6 | 1 i:1 16"});
}

TEST_F(WireTest, AConditionOnAnotherDriverFailsAtConstructionAndSendsNothing) {
  // Makes a new condition at each call because the constructors below take ownership of the one
  // they are given.
  auto other = [] {
    return std::make_unique<SQLRSSCExists>(std::make_unique<SQLRSNetFetch>("tsqlt001", 200));
  };
  try {
    SQLETNetDelete del("tsqlt002", 100, other());
    ADD_FAILURE() << "no QP060";
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "QP060");
    EXPECT_STREQ(e.GetMessageText(), "Search condition and delete are handled by different database drivers");
  }
  try {
    SQLRSSCExprList values;
    values.push_back(std::make_unique<SQLRSSCIntegerConst>(1));
    auto columns = std::make_unique<intList>();
    columns->Append(1);
    SQLETNetUpdate upd("tsqlt002", 100, std::move(columns), std::move(values), other());
    ADD_FAILURE() << "no QP060";
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "QP060");
    EXPECT_STREQ(e.GetMessageText(), "Search condition and update are handled by different database drivers");
  }
  // A subquery on the same driver is fine.
  SQLETNetDelete same("tsqlt002", 100, std::make_unique<SQLRSSCExists>(std::make_unique<SQLRSNetFetch>("tsqlt001", 100)));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(WireTest, ADomainViolationFailsBeforeAnythingIsSent) {
  ASSERT_EQ(al_load_default_res(nullptr), 0);
  al_setres_by_name("domaincheck", "1", 1);
  SQLSchemaPtr schema = SQLSchemaMgr::GetSchema("tsqlt001");
  struct Case {
    const char* column;
    SQLRSSCExprPtr value;
    const char* state;
    int native;
    const char* text;
  };
  // amt: 9 digits before the point at most; mode: an enumeration in a byte.
  Case cases[] = {
      {"amt", std::make_unique<SQLRSSCRealConst>(1e12), "23000", 205, "Domain contraint on column amt violated"},
      {"mode", std::make_unique<SQLRSSCIntegerConst>(300), "22003", 205, "Value cannot be assigned to column mode"},
      {"mode", std::make_unique<SQLRSSCStringConst>("x", 1), "22000", 215, "Value cannot be assigned to column mode"},
  };
  for (Case& c : cases) {
    SQLRSSCExprList values;
    values.push_back(std::move(c.value));
    auto columns = std::make_unique<intList>();
    columns->Append(schema->GetColumnId(c.column));
    SQLETNetUpdate upd("tsqlt001", 100, std::move(columns), std::move(values), nullptr);
    SQLRSPrepareContext ctx;
    upd.Prepare(&ctx);
    upd.Attach(7);
    Sent();
    try {
      // The violation shows up in Exec, after Prepare and Attach have gone through. The check has
      // to come before the request is sent, as no reply is queued and the record must stay empty.
      upd.Exec();
      ADD_FAILURE() << c.text;
    } catch (const SQLException& e) {
      EXPECT_STREQ(e.GetSQLState(), c.state) << c.text;
      EXPECT_EQ(e.GetKDBError(), c.native) << c.text;
      EXPECT_STREQ(e.GetMessageText(), c.text);
    }
    EXPECT_TRUE(Sent().empty()) << c.text;
  }
  // TearDown only removes the client, so the test sets this resource back itself.
  al_setres_by_name("domaincheck", "0", 1);
}

TEST_F(WireTest, DiagRecFailsTheStatementWithTheDriversStateAndText) {
  SQLETNetDelete del("tsqlt002", 100, nullptr);
  SQLRSPrepareContext ctx;
  del.Prepare(&ctx);
  del.Attach(7);
  // The packet holds the statement id, the state the driver leaves the statement in, the SQLSTATE,
  // the error number and the text. State and text must reach the caller unchanged in the
  // exception.
  script.push_back(
      Reply({WireBytes().tok(29).s4(1).tok(32).mem("22012").s4(306).mem("SQL: Division by zero")}).bytes());
  try {
    del.Exec();
    ADD_FAILURE();
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "22012");
    EXPECT_EQ(e.GetKDBError(), 306);
    EXPECT_STREQ(e.GetMessageText(), "SQL: Division by zero");
  }
  EXPECT_EQ(SQLNetAgentClient::Instance()->GetState(1), 1) << "prepared, as the driver reported";
  Sent();
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(2)}).bytes());
  EXPECT_EQ(del.Exec(), 2);
  // The client takes over the state reported with the error instead of starting again, so the
  // preparation is not repeated. The attachment is, even though it was part of the failed request.
  EXPECT_EQ(Sent(), Strings{"1 i:1 12 i:101 | 1 i:1 16"}) << "only what the driver still needs";
}

TEST_F(WireTest, MissingDictionariesAreSentThenThePendingPacketsAlone) {
  SQLETNetDelete del("tsqlt002", 100, nullptr);
  SQLRSPrepareContext ctx;
  del.Prepare(&ctx);
  del.Attach(7);
  Sent();
  // The list has a count of 2 and then pairs of table name and company. 0x0102 is 1 * 256 + 2 =
  // 258, a number that comes out right only if both bytes are read in the proper order.
  script.push_back(
      Reply({WireBytes().tok(27).s2(2).mem("tsqlt001").s2(100).mem("tsqlt002").s2(0x0102)}).bytes());
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(4)}).bytes());
  EXPECT_EQ(del.Exec(), 4);
  ASSERT_EQ(sql_dbc_fixture::send_dd_calls().size(), 1u);
  const auto& call = sql_dbc_fixture::send_dd_calls()[0];
  EXPECT_EQ(call.tables, (Strings{"tsqlt001", "tsqlt002"}));
  EXPECT_EQ(call.companies, (std::vector<int>{100, 258}));
  EXPECT_EQ(call.company, -1);
  const Strings sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The tables go out through the dictionary call, and the client then sends just this short
  // packet. The preparation and execution are not repeated, since the driver still has them from
  // the first request.
  EXPECT_EQ(sent[1], "3 28");
}

TEST_F(WireTest, AttachToAnotherConnectionDestroysTheStatementOnTheOldOne) {
  SQLETNetDelete del("tsqlt002", 100, nullptr);
  SQLRSPrepareContext ctx;
  del.Prepare(&ctx);
  del.Attach(7);
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(1)}).bytes());
  del.Exec();
  Sent();
  // From this point the session number 7 leads to a new connection, so the second Attach has to
  // notice that the statement lives elsewhere.
  sql_dbc_fixture::new_connections();
  del.Attach(7);
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(1)}).bytes());
  del.Exec();
  // A reference to the fixture's record, so the serial must be checked before Sent empties it.
  const auto& requests = sql_dbc_fixture::requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].serial, 2u);
  // The new connection knows nothing of the statement. It gets its own language level first and
  // then the full preparation, and the attachment carries 102 where the first connection had 101.
  EXPECT_EQ(Sent(), (Strings{"3 7 i:1", "1 i:1 11 330 m8'tsqlt002' s:100 40 | 1 i:1 12 i:102 | 1 i:1 16"}));
  // The Destroy waits for the old connection's next request: its end.
  EXPECT_EQ(sql_dbc_fixture::end_server(sql_dbc_fixture::server(1)), 0);
  EXPECT_EQ(Sent(), Strings{"1 i:1 20"});
}

TEST_F(WireTest, EndOfAConnectionSendsTheDestroyOfItsStatements) {
  SQLRSPrepareContext ctx;
  auto a = std::make_unique<SQLETNetDelete>("tsqlt002", 100, nullptr);
  auto b = std::make_unique<SQLETNetDelete>("tsqlt001", 100, nullptr);
  for (auto* d : {a.get(), b.get()}) {
    d->Prepare(&ctx);
    d->Attach(7);
  }
  // The replies name ids 1 and 2, following the order in which the two statements were set up.
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(1)}).bytes());
  a->Exec();
  script.push_back(Reply({WireBytes().tok(210).s4(2).s4(1)}).bytes());
  b->Exec();
  a->Close();
  Sent();
  EXPECT_EQ(sql_dbc_fixture::end_server(sql_dbc_fixture::server(1)), 0);
  // The Close of the first statement was waiting in the buffer and goes out ahead of its Destroy.
  // All that is pending for the connection leaves in one request, because there will be no later
  // one.
  EXPECT_EQ(Sent(), Strings{"1 i:1 19 | 1 i:1 20 | 1 i:2 20"});
  // The client has forgotten the statement even though the object still exists, so its destructor
  // must find nothing left to send.
  EXPECT_EQ(SQLNetAgentClient::Instance()->GetState(1), 0);
  // Nothing is left for the connection: a destroyed statement sends nothing.
  a.reset();
  b.reset();
  EXPECT_TRUE(Sent().empty());
}

TEST_F(WireTest, BadRepliesFailTheRequestNamingConnectionAndOffset) {
  struct Case {
    const char* name;
    WireBytes reply;
    const char* part;  // in the message
  };
  // Each reply differs from a valid one in a single point. The first is built without Reply
  // because its length itself is false: it claims 40 bytes where 3 + 5 + 5 = 13 follow. In the
  // last, the packet length is right but an integer is left over after the row count.
  const Case cases[] = {
      {"packet longer than the reply", WireBytes().s4(40).tok(210).s4(1).s4(7), "packet length 40 at offset 0"},
      {"unknown packet type", Reply({WireBytes().tok(99).s4(1)}), "unknown packet type 99"},
      {"an item of the wrong type", Reply({WireBytes().tok(210).s2(1).s4(7)}), "malformed item"},
      {"a count of rows of a delete below 0", Reply({WireBytes().tok(210).s4(1).s4(-3)}), "negative row count"},
      {"SQLSTATE of four characters", Reply({WireBytes().tok(29).s4(1).tok(32).mem("2201").s4(1).mem("x")}),
       "SQLSTATE of 4 bytes"},
      {"unknown statement state", Reply({WireBytes().tok(29).s4(1).tok(31).mem("22012").s4(1).mem("x")}),
       "unknown statement state"},
      {"rows for a delete", Reply({WireBytes().tok(200).s4(1).s4(1).mem("\x80").s4(1)}), "which returns none"},
      {"no missing dictionaries", Reply({WireBytes().tok(27).s2(0)}), "0 missing dictionaries"},
      {"a table name of 9 bytes", Reply({WireBytes().tok(27).s2(1).mem("tsqlt0011").s2(1)}), "table name of 9 bytes"},
      {"trailing bytes in a packet", Reply({WireBytes().tok(210).s4(1).s4(7).s4(0)}), "longer than its items"},
  };
  for (const Case& c : cases) {
    SQLNetAgentClient::DeleteInstance();  // statement ids from 1 again
    SQLETNetDelete del("tsqlt002", 100, nullptr);
    SQLRSPrepareContext ctx;
    del.Prepare(&ctx);
    del.Attach(7);
    // Keeps a reply that an earlier case did not use from being taken for the answer of this one.
    script.clear();
    script.push_back(c.reply.bytes());
    try {
      del.Exec();
      ADD_FAILURE() << c.name;
    } catch (const SQLException& e) {
      EXPECT_STREQ(e.GetSQLState(), "08S01") << c.name;
      EXPECT_EQ(e.GetKDBError(), 215) << c.name;
      const std::string text = e.GetMessageText();
      EXPECT_NE(text.find("driver connection 1"), std::string::npos) << c.name << ": " << text;
      EXPECT_NE(text.find(c.part), std::string::npos) << c.name << ": " << text;
    }
  }
  // A driver that keeps asking for dictionaries is cut off.
  SQLNetAgentClient::DeleteInstance();
  SQLETNetDelete del("tsqlt002", 100, nullptr);
  SQLRSPrepareContext ctx;
  del.Prepare(&ctx);
  del.Attach(7);
  script.clear();
  // Ten requests for the same table are queued, twice as many as the calls allowed below. A client
  // that went on for as long as it was asked would use them all and exceed the bound.
  for (int k = 0; k < 10; ++k) script.push_back(Reply({WireBytes().tok(27).s2(1).mem("tsqlt001").s2(100)}).bytes());
  EXPECT_THROW(del.Exec(), SQLException);
  EXPECT_LE(sql_dbc_fixture::send_dd_calls().size(), 5u);
}

TEST_F(WireTest, ARowThatDoesNotMatchItsColumnsFailsTheFetch) {
  SQLRSNetFetch fetch("tsqlt002", 100);
  SQLRSPrepareContext ctx;
  fetch.Prepare(&ctx);
  fetch.Attach(7);
  fetch.Exec();
  // Column b coded 2 with a string value.
  script.push_back(Reply({WireBytes().tok(200).s4(1).s4(1).mem("\xA0").mem("x").mem("y")}).bytes());
  try {
    fetch.Fetch();
    ADD_FAILURE();
  } catch (const SQLException& e) {
    EXPECT_STREQ(e.GetSQLState(), "08S01");
    EXPECT_NE(std::string(e.GetMessageText()).find("Bad row"), std::string::npos) << e.GetMessageText();
  }
}

TEST_F(WireTest, RepliesForStatementsNoLongerKnownAreDropped) {
  SQLETNetDelete del("tsqlt002", 100, nullptr);
  SQLRSPrepareContext ctx;
  del.Prepare(&ctx);
  del.Attach(7);
  // The first packet is for statement 77, which does not exist. It has to be skipped as a whole,
  // and the packet behind it in the same reply must still deliver its row count.
  script.push_back(Reply({WireBytes().tok(201).s4(77), WireBytes().tok(210).s4(1).s4(2)}).bytes());
  EXPECT_EQ(del.Exec(), 2);
}

TEST_F(WireTest, ParameterValuesOfEveryType) {
  struct Case {
    std::function<void(SQLValueStore*)> set;
    std::string expected;
  };
  // The timestamp of 5000000000 does not fit in 32 bits, which shows that it travels as a long
  // item. The value set to 1 and then to null must be sent as null, without the old number. An
  // array is sent as its dimension followed by each element in its own encoding, null elements
  // included.
  const Case cases[] = {
      {[](SQLValueStore* v) { v->SetInteger(-5); }, "102 i:-5"},
      {[](SQLValueStore* v) { v->SetString("ab", 2); }, "101 m2'ab'"},
      {[](SQLValueStore* v) { v->SetReal(1.5); }, "103 d:1.5"},
      {[](SQLValueStore* v) { v->SetDate(738000); }, "104 i:738000"},
      {[](SQLValueStore* v) { v->SetTimestamp(5000000000LL); }, "105 l:5000000000"},
      {[](SQLValueStore* v) { v->SetIntervalDays(3); }, "106 i:3"},
      {[](SQLValueStore* v) { v->SetIntervalSeconds(-4); }, "107 l:-4"},
      {[](SQLValueStore* v) {
         v->SetInteger(1);
         v->SetNull();
       },
       "40"},
      {[](SQLValueStore* v) {
         v->SetDimension(2);
         v->GetElement(0)->SetInteger(1);
         v->GetElement(1)->SetNull();
       },
       "110 s:2 102 i:1 40"},
  };
  for (const Case& c : cases) {
    SQLValueStore v;
    c.set(&v);
    SQLTokenString ts(20);
    SQLNWAppendValue(&ts, &v);
    const char* p = nullptr;
    int32_t n = 0;
    // The encoding contains zero bytes, so it is taken as pointer and length, not as a terminated
    // string.
    ts.GetString(&p, &n);
    EXPECT_EQ(sql_wire::Render(reinterpret_cast<const unsigned char*>(p), n), c.expected);
  }
}

TEST_F(WireTest, PushesPrependTheirEncodingAndKeepWhatNeedsAnotherDriver) {
  auto render = [](const SQLRSNetFetch* f) {
    const char* p = nullptr;
    int32_t n = 0;
    f->GetTokenString().GetString(&p, &n);
    return sql_wire::Render(reinterpret_cast<const unsigned char*>(p), n);
  };
  SQLSchemaPtr schema = SQLSchemaMgr::GetSchema("tsqlt002");
  const int b = schema->GetColumnId("b");
  const std::string bs = std::to_string(b);
  // Each comparison owns its column reference, hence a new one at every call.
  auto ref = [&] { return std::make_unique<SQLRSSCColumnRef>(0, b, *schema->GetColumnDescriptor(b)); };
  SQLParameter h;
  h.SetType(SQL_INTEGER, 0);
  const std::string hp = std::to_string(h.GetId());

  // Three conjuncts, one with a subquery on another driver: two are pushed
  // under one AND, the third stays; the host variable of both is bound once.
  SQLRSSCCondList conjuncts;
  conjuncts.push_back(std::make_unique<SQLRSSCComparison>(ref(), SQLRSSC_GREATER_THAN, std::make_unique<SQLRSSCParameterRef>(&h)));
  conjuncts.push_back(std::make_unique<SQLRSSCExists>(std::make_unique<SQLRSNetFetch>("tsqlt001", 200)));
  conjuncts.push_back(std::make_unique<SQLRSSCComparison>(ref(), SQLRSSC_LESS_THAN, std::make_unique<SQLRSSCParameterRef>(&h)));
  SQLRSPtr rs = std::make_unique<SQLRSNetFetch>("tsqlt002", 100);
  SQLRSSCCondPtr rest;
  rs = SQLRowSource::PushFilter(std::move(rs), std::make_unique<SQLRSSCAnd>(std::move(conjuncts)), &rest);
  // This pointer is used after the later pushes too. That works because an accepted push changes
  // the fetch in place and returns the same object; a push that wrapped it in another row source
  // would make the later checks look at the inner one.
  auto* fetch = static_cast<SQLRSNetFetch*>(rs.get());
  // The "400 s:2" is the AND with its two conjuncts, in the order they had in the list even though
  // the one between them was left out.
  EXPECT_EQ(render(fetch), "304 400 s:2 414 s:1 540 s:0 s:" + bs + " 541 i:" + hp + " 102 i:254 412 s:1 540 s:0 s:" + bs +
                               " 541 i:" + hp + " 102 i:254 " + kTable);
  // The conjunct left over comes back as it is, not inside an AND with a single member.
  EXPECT_NE(dynamic_cast<SQLRSSCExists*>(rest.get()), nullptr);
  EXPECT_EQ(fetch->GetParameters().NrElements(), 1);

  // One conjunct: no AND.
  rs = SQLRowSource::PushFilter(std::move(rs), std::make_unique<SQLRSSCComparison>(ref(), SQLRSSC_EQUAL, std::make_unique<SQLRSSCIntegerConst>(1)), &rest);
  // A position of 0 means that the new condition was put in front. The earlier one follows
  // unchanged as a filter of its own and is not merged with it.
  EXPECT_EQ(render(fetch).find("304 410 s:1 540 s:0 s:" + bs + " 552 i:1 304 400 s:2"), 0u);
  // The variable still held the subquery condition of the first push, so this also shows that a
  // complete push resets it to null.
  EXPECT_EQ(rest, nullptr);

  // A grouping: SUM of an integer is an integer, AVG a real, COUNT(*) an integer.
  auto specs = std::make_unique<SQLGroupSpecList>();
  specs->Append({b, SQLGroupSpec::SetFunction, SQLSetFuncSum});
  specs->Append({b, SQLGroupSpec::SetFunction, SQLSetFuncAvg});
  specs->Append({0, SQLGroupSpec::CountStar, SQLSetFuncCount});
  // Without grouping columns the whole table forms a single group, which the encoding shows as
  // "s:0" before the count of the three functions.
  intList none;
  Bool pushed = False;
  rs = SQLRowSource::PushGroup(std::move(rs), &none, specs.get(), &pushed);
  EXPECT_EQ(pushed, True);
  ASSERT_EQ(rs->GetNumCols(), 3);
  EXPECT_EQ(rs->GetColumnDescriptor(0)->GetType(), SQL_INTEGER);
  EXPECT_EQ(rs->GetColumnDescriptor(1)->GetType(), SQL_REAL);
  EXPECT_EQ(rs->GetColumnDescriptor(2)->GetType(), SQL_INTEGER);
  // The functions appear in the order of the specs. SUM and AVG are followed by their column,
  // while COUNT(*) has none. The filters pushed before come after the grouping, so they apply to
  // the rows that go into it.
  EXPECT_EQ(render(fetch).find("303 s:0 s:3 65 s:" + bs + " 66 s:" + bs + " 61 304 "), 0u);

  // Index hints of a table.
  SQLIndexHints hints;
  hints.indexes = {1, 3};
  hints.ordering = SQLNWTDescending;
  SQLRSNetFetch indexed("tsqlt002", 100, &hints);
  // The two indexes are sent as a count of 2 and then the numbers 1 and 3, with the ordering last.
  EXPECT_EQ(render(&indexed), "308 m8'tsqlt002' s:100 1002 b:2 b:1 b:3 51");
}

TEST_F(WireTest, BufferedRowUpdatesAreSentBeforeEveryExecution) {
  // A delete: each Exec flushes first, then sends its request.
  SQLETNetDelete del("tsqlt002", 100, nullptr);
  SQLRSPrepareContext ctx;
  del.Prepare(&ctx);
  del.Attach(7);
  Sent();
  const auto& flushes = sql_dbc_fixture::flush_calls();
  for (int round = 1; round <= 2; ++round) {
    script.push_back(Reply({WireBytes().tok(210).s4(1).s4(1)}).bytes());
    // Taken right before Exec and compared with the number of requests the fixture noted at the
    // flush. Equal numbers prove that the flush came first; a flush after the request would have
    // noted one more.
    const size_t before = sql_dbc_fixture::requests().size();
    EXPECT_EQ(del.Exec(), 1);
    ASSERT_EQ(flushes.size(), static_cast<size_t>(round));
    EXPECT_NE(flushes.back().session, nullptr);
    EXPECT_EQ(flushes.back().requests_before, before) << "flushed before the Exec request";
  }
  Sent();

  // A query flushes with its execution (the first Fetch), not for the
  // Fetches after it.
  SQLRSPtr rs = std::make_unique<SQLRSNetFetch>("tsqlt002", 100);
  rs->Prepare(&ctx);
  // With one row per set the second Fetch needs a request of its own. With a larger buffer the
  // test could not tell a flush per request from a flush per execution.
  rs->SetBufferSize(1);
  rs->Attach(7);
  rs->Exec();
  const size_t atQuery = flushes.size();
  EXPECT_EQ(atQuery, 2u) << "Prepare, Attach and Exec of a query send nothing";
  // The query is the second statement of this client, so its replies carry id 2.
  script.push_back(Reply({Rows(2, {{"x", 1}})}).bytes());
  script.push_back(Reply({Rows(2, {{"y", 2}})}).bytes());
  ASSERT_EQ(rs->Fetch(), 1);
  EXPECT_EQ(flushes.size(), atQuery + 1);
  ASSERT_EQ(rs->Fetch(), 1);
  EXPECT_EQ(flushes.size(), atQuery + 1) << "a second set of the same execution";
  rs->Break();
  rs->Close();
  Sent();

  // A failing flush fails the execution with its error; nothing is sent.
  sql_dbc_fixture::fail_flush(203);
  try {
    del.Exec();
    ADD_FAILURE() << "no error";
  } catch (const SQLException& e) {
    EXPECT_EQ(e.GetKDBError(), 203);
  }
  EXPECT_TRUE(Sent().empty());
  sql_dbc_fixture::fail_flush(0);
  script.push_back(Reply({WireBytes().tok(210).s4(1).s4(0)}).bytes());
  EXPECT_EQ(del.Exec(), 0) << "the next execution goes on";
}

// The notes of an end of a session or a connection whose flush fails, and
// of a network fetch asked to rewrite outer references, go to the engine's
// log: standard output holds a program's rows (sqlrun) and nothing else.
TEST_F(WireTest, NotesOfUnhandledPathsGoToTheLogNotToStandardOutput) {
  // Static so that the log writer can reach it without a capture. It outlives the test, which is
  // why it is cleared before use.
  static std::string logged;
  logged.clear();
  SQL_set_log_writer([](const char* text) { logged += text; });
  // Claims a packet of 40 bytes with 13 following, so reading it throws in the client while a
  // session or connection is being ended.
  const WireBytes bad = WireBytes().s4(40).tok(210).s4(1).s4(7);
  struct Case {
    const char* text;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"SQLNetAgentClient::EndSession catch SQLException tbi\n",
       [&] {
         auto del = std::make_unique<SQLETNetDelete>("tsqlt002", 100, nullptr);
         SQLRSPrepareContext ctx;
         del->Prepare(&ctx);
         del->Attach(7);
         script.push_back(Reply({WireBytes().tok(210).s4(1).s4(1)}).bytes());
         del->Exec();
         del.reset();  // its destroy waits in the connection's buffer
         _kdb_session* session = nullptr;
         _kdb_server* server = nullptr;
         // Asks with the same driver and session number as the Attach above, and so gets the
         // session that the waiting destroy belongs to. A failed ASSERT leaves only this lambda;
         // the loop then still compares the log.
         ASSERT_EQ(kdb_sql_get_server(read_driver_for_table("tsqlt002", 100), 7, &session, &server), 0);
         script.push_back(bad.bytes());
         EXPECT_EQ(sql_dbc_fixture::end_session(session), -1);
       }},
      {"SQLNetAgentClient::EndServer catch SQLException tbi\n",
       [&] {
         SQLETNetDelete del("tsqlt002", 100, nullptr);
         SQLRSPrepareContext ctx;
         del.Prepare(&ctx);
         del.Attach(7);
         script.push_back(Reply({WireBytes().tok(210).s4(1).s4(1)}).bytes());
         del.Exec();
         _kdb_session* session = nullptr;
         _kdb_server* server = nullptr;
         ASSERT_EQ(kdb_sql_get_server(read_driver_for_table("tsqlt002", 100), 7, &session, &server), 0);
         script.push_back(bad.bytes());
         // The statement is still alive here, unlike in the session case. Ending the connection
         // sends its destroy, the damaged reply makes that fail, and the caller gets -1 rather
         // than an exception.
         EXPECT_EQ(sql_dbc_fixture::end_server(server), -1);
       }},
      {"SQLRSNetFetch::CRefs2ParameterRefs tbi\n",
       [] {
         SQLRSNetFetch fetch("tsqlt002", 100);
         intList columns;
         pSQLParameterList parameters;
         fetch.CRefs2ParameterRefs(1, &columns, &parameters);
       }},
  };
  for (const Case& c : cases) {
    // Starts each case without statements or waiting packets from the one before, which could
    // otherwise use up its reply or add to its log.
    SQLNetAgentClient::DeleteInstance();
    script.clear();
    logged.clear();
    testing::internal::CaptureStdout();
    c.act();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.text;
    // The log is compared as a whole, so a second note would fail the case as surely as a missing
    // one.
    EXPECT_EQ(logged, c.text);
  }
  // Takes the test's writer out again, so that later tests do not add to its string.
  SQL_set_log_writer(nullptr);
}
