// The driver's end of the SQL wire: requests built as a client builds them,
// replies decoded into texts; the in-memory leaf of the executor's tests
// stands in for the driver's table fetch.
#include "db/lib/sql/Server/test/sql_agent_fixture.h"

#include <gtest/gtest.h>

namespace {

// The expected texts rest on a table of 25 rows whose k counts from 0 and whose s is 'even' or
// 'odd' after k. Fetches of 10 give 10, 10 and 5 rows, and the short third set carries EndOfSet in
// the same reply, so a client needs no extra round trip to learn that the rows are over.
TEST_F(AgentTest, FetchesInSetsAndEndsInTheSameReply) {
  Open(1);
  auto first = Run(Request().Int(1, SQLNWTPacketFetch, 10));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].substr(0, 40), "ResultSet 1 10 (0,'even') (1,'odd') (2,'");
  EXPECT_EQ(Run(Request().Int(1, SQLNWTPacketFetch, 10))[0].substr(0, 32), "ResultSet 1 10 (10,'even') (11,'");
  EXPECT_EQ(Run(Request().Int(1, SQLNWTPacketFetch, 10)),
            (Texts{"ResultSet 1 5 (20,'even') (21,'odd') (22,'even') (23,'odd') (24,'even')", "EndOfSet 1"}));
  // A Fetch after the end is no error: it repeats EndOfSet with no ResultSet before it. The
  // statement stays in state 3, so only a Break or a Destroy takes it out of there.
  EXPECT_EQ(Run(Request().Int(1, SQLNWTPacketFetch, 10)), Texts{"EndOfSet 1"});
  // A count of zero gives no packet at all, not even EndOfSet, although the set has already ended
  // here.
  EXPECT_EQ(Run(Request().Int(1, SQLNWTPacketFetch, 0)), Texts{});
  EXPECT_EQ(agent.StatementState(1), 3);
}

TEST_F(AgentTest, DestroyOfUnknownIdsGivesAnEmptyReply) {
  // Two unknown ids in one request show that the first one does not stop the packets behind it,
  // and neither of them produces a diagnostic.
  EXPECT_EQ(Run(Request().Stmt(8, SQLNWTPacketDestroy).Stmt(9, SQLNWTPacketDestroy)), Texts{});
  Open(2);
  EXPECT_EQ(Run(Request().Stmt(2, SQLNWTPacketDestroy)), Texts{});
  EXPECT_EQ(agent.StatementState(2), -1);
}

// Every state against every operation: the state after it and the reply.
TEST_F(AgentTest, StateTable) {
  // The states are -1 for no statement, 0 after Prepare, 1 after Attach and 3 after Exec. State 2
  // follows only a failed binding and has its own test below. An operation that does not suit the
  // state is passed over silently, which is why most rows expect an empty reply and an unchanged
  // state.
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
    // Every case uses statement 5, so what the case before left behind must go first; otherwise
    // the rows starting from -1 would find a statement.
    agent.Clear();
    Request setup;
    // The conditions add up: from 3 sends Prepare, Attach and Exec, which lead through 0 and 1 to
    // 3, while from -1 sends an empty request. The assertion on the state afterwards keeps a
    // broken setup from being taken for a broken transition.
    if (c.from >= 0) setup.Prepare(5);
    if (c.from >= 1) setup.Int(5, SQLNWTPacketAttach, 1);
    if (c.from >= 3) setup.Stmt(5, SQLNWTPacketExec);
    Run(setup);
    ASSERT_EQ(agent.StatementState(5), c.from);
    Request r;
    // Each operation must carry the arguments its packet is read with, even in a state that
    // ignores it. BindParams gets a count of zero parameters, Attach and Fetch one bs4, and the
    // others nothing.
    r.Stmt(5, c.op, [&](SQLTokenString& t) {
      if (c.op == SQLNWTPacketBindParams) t.AppendBs4(0);
      if (c.op == SQLNWTPacketAttach || c.op == SQLNWTPacketFetch) t.AppendBs4(1);
    });
    const Texts reply = Run(r);
    EXPECT_EQ(agent.StatementState(5), c.to) << c.from << " op " << c.op;
    // No reply is an empty list and not a list with an empty text, so it is turned into an empty
    // string before it is compared with the table.
    EXPECT_EQ(reply.empty() ? std::string() : reply[0], c.reply) << c.from << " op " << c.op;
  }
}

TEST_F(AgentTest, LanguageLevelAnswersTheServerId) {
  // The client asks for level 3 and is answered 1, the same answer that a request for level 1 gets
  // in the tests below. The 4711 is the server id.
  EXPECT_EQ(Run(Request().Driver(SQLNWTLanguageLevel, [](SQLTokenString& t) { t.AppendBs4(3); })),
            Texts{"LanguageLevel 4711 1"});
}

TEST_F(AgentTest, SetTimeOutAndMaxRowsReachTheTree) {
  Request r;
  r.Prepare(3).Int(3, SQLNWTPacketSetTimeOut, 60).Int(3, SQLNWTPacketSetMaxRows, 2);
  Run(r);
  // The body is a bare table, so the root of the tree is the fixture's leaf itself and the cast
  // succeeds. Both settings are sent in state 0, before Attach, and must already have reached the
  // tree.
  auto* root = dynamic_cast<MemFetch*>(agent.Statement(3)->Tree());
  ASSERT_NE(root, nullptr);
  HalClock now;
  ASSERT_EQ(HAL_getclock(&now), 0);
  // The deadline is an absolute time, made from the clock at the moment the packet is handled plus
  // 60. The clock is read again here a little later, hence the tolerance of two seconds.
  EXPECT_NEAR(root->cursorDeadline, now.seconds + 60, 2);
  // A time-out of zero takes the deadline away: the field becomes 0 instead of the present time,
  // which would end the statement at once.
  Run(Request().Int(3, SQLNWTPacketSetTimeOut, 0));
  EXPECT_EQ(root->cursorDeadline, 0);
  // Two rows at most, then the end.
  Run(Request().Int(3, SQLNWTPacketAttach, 1).Stmt(3, SQLNWTPacketExec));
  // The row limit of 2 ends the set although 5 rows are asked for and the table has more, and the
  // end is reported just as at the real end of the table.
  EXPECT_EQ(Run(Request().Int(3, SQLNWTPacketFetch, 5)), (Texts{"ResultSet 3 2 (0,'even') (1,'odd')", "EndOfSet 3"}));
}


// Filter over tab1: k = parameter 1 (integer) AND s = parameter 2 (string
// of declared length 4).
void TwoParameterQuery(SQLTokenString& t) {
  // The body is in prefix order: the filter, its condition, then its row source. The AND is
  // followed by the number of its conditions, and the single token for the hints of the whole
  // query comes last.
  t.AppendToken(SQLNWTRSFilter);
  t.AppendToken(SQLNWTSCAnd);
  t.AppendBs2(2);
  // The first round writes column 0 equals parameter 1, the second column 1 equals parameter 2.
  // Columns count from 0, while the parameter ids are free numbers chosen by the client.
  for (int i = 0; i < 2; ++i) {
    t.AppendToken(SQLNWTSCEquals);
    t.AppendBs2(1);
    t.AppendToken(SQLNWTVEColRef);
    t.AppendBs2(0);
    t.AppendBs2(static_cast<int16_t>(i));
    t.AppendToken(SQLNWTVEParameterRef);
    t.AppendBs4(i + 1);
    t.AppendToken(i == 0 ? SQLNWTTypeInteger : SQLNWTTypeString);
    // The declared length is 4 in both rounds. For the string this lets "odd" and "even" through
    // and refuses "toolong" with its 7 characters.
    t.AppendBs4(i == 0 ? 4 : 4);
  }
  t.AppendToken(SQLNWTRSTable);
  t.AppendMemory("tab1    ", 8);
  t.AppendBs2(100);
  t.AppendToken(SQLNWTNoIndexHints);
  t.AppendToken(SQLNWTNoHints);
}

void Bind(SQLTokenString& t, int32_t k, const char* s) {
  // The number of parameters comes first, then for each one its id, type and value. A string
  // travels as a memory item that carries its own length, so no terminating zero is sent.
  t.AppendBs4(2);
  t.AppendBs4(1);
  t.AppendToken(SQLNWTTypeInteger);
  t.AppendBs4(k);
  t.AppendBs4(2);
  t.AppendToken(SQLNWTTypeString);
  t.AppendMemory(s, static_cast<int32_t>(std::strlen(s)));
}

TEST_F(AgentTest, FailedBindingLeavesStateTwoUntilABindingSucceeds) {
  Run(Request().Stmt(9, SQLNWTPacketPrepare, TwoParameterQuery).Int(9, SQLNWTPacketAttach, 1));
  ASSERT_EQ(agent.Statement(9)->NumParameters(), 2);
  // The second value is longer than its parameter's declared length.
  Request bad;
  // The Exec stands in the same request as the failing binding. Exactly one reply shows that it is
  // passed over in state 2 without a diagnostic of its own and does not run with half-bound
  // values.
  bad.Stmt(9, SQLNWTPacketBindParams, [](SQLTokenString& t) { Bind(t, 5, "toolong"); }).Stmt(9, SQLNWTPacketExec);
  const Texts reply = Run(bad);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].substr(0, 40), "DiagRec 9 34 22001 205 String parameter ");
  EXPECT_EQ(agent.StatementState(9), 2);
  Request good;
  // State 2 is left by binding again, without a new Prepare or Attach. Row 5 is the only one with
  // k = 5 and s = 'odd', so one row and the end come back.
  good.Stmt(9, SQLNWTPacketBindParams, [](SQLTokenString& t) { Bind(t, 5, "odd"); })
      .Stmt(9, SQLNWTPacketExec)
      .Int(9, SQLNWTPacketFetch, 10);
  EXPECT_EQ(Run(good), (Texts{"ResultSet 9 1 (5,'odd')", "EndOfSet 9"}));
  // The same statement again with other values after a Break.
  Request again;
  // The Break takes the statement from 3 back to 1 before the new values are bound. The new result
  // shows that neither the old values nor the old position in the set survive.
  again.Stmt(9, SQLNWTPacketBreak)
      .Stmt(9, SQLNWTPacketBindParams, [](SQLTokenString& t) { Bind(t, 6, "even"); })
      .Stmt(9, SQLNWTPacketExec)
      .Int(9, SQLNWTPacketFetch, 10);
  EXPECT_EQ(Run(again), (Texts{"ResultSet 9 1 (6,'even')", "EndOfSet 9"}));
}

TEST_F(AgentTest, TwoReferencesToOneParameterIdShareIt) {
  Request r;
  r.Stmt(4, SQLNWTPacketPrepare, [](SQLTokenString& t) {
    t.AppendToken(SQLNWTRSFilter);
    t.AppendToken(SQLNWTSCOr);
    t.AppendBs2(2);
    for (int i = 0; i < 2; ++i) {
      t.AppendToken(SQLNWTSCEquals);
      t.AppendBs2(1);
      t.AppendToken(SQLNWTVEColRef);
      t.AppendBs2(0);
      t.AppendBs2(0);
      t.AppendToken(SQLNWTVEParameterRef);
      // Both references name id 77 and must resolve to one parameter object. Were each reference
      // to make its own, a client binding 77 once would leave the other without a value.
      t.AppendBs4(77);
      t.AppendToken(SQLNWTTypeInteger);
      t.AppendBs4(4);
    }
    Request::Table(t, "tab1    ", 100);
  });
  Run(r);
  EXPECT_EQ(agent.Statement(4)->NumParameters(), 1);
}

TEST_F(AgentTest, DeleteAnswersRowsProcessedAndStaysAttached) {
  Request r;
  r.Stmt(6, SQLNWTPacketPrepare, [](SQLTokenString& t) {
     t.AppendToken(SQLNWTETDelete);
     t.AppendMemory("tab1    ", 8);
     t.AppendBs2(100);
     // The null token stands where the condition would be, so the delete covers all 25 rows.
     t.AppendToken(SQLNWTNull);
   })
      .Int(6, SQLNWTPacketAttach, 1)
      .Stmt(6, SQLNWTPacketExec);
  EXPECT_EQ(Run(r), Texts{"NrRowsProcessed 6 25"});
  // A statement without a result set has nothing to fetch, so Exec leaves it in state 1 instead of
  // 3. It can be executed again without a Break, and the second run finds the table empty and
  // reports 0 rows.
  EXPECT_EQ(agent.StatementState(6), 1);
  EXPECT_EQ(Run(Request().Stmt(6, SQLNWTPacketExec)), Texts{"NrRowsProcessed 6 0"});
}

TEST_F(AgentTest, OutOfMemoryGivesQP501) {
  // The failure strikes while Prepare builds the tree. The client gets one diagnostic, and the
  // half-built statement is dropped instead of staying under id 7 in some state.
  leaves.outOfMemory = true;
  EXPECT_EQ(Run(Request().Prepare(7)), Texts{"DiagRec 7 30 QP501 501 Out of memory"});
  EXPECT_EQ(agent.StatementState(7), -1);
}

TEST_F(AgentTest, MissingDictionariesKeepTheRestPending) {
  leaves.tables.erase("tab1    ");
  // One Prepare naming two tables without dictionaries, one of them under
  // two companies; the rest of the request waits.
  Request r;
  r.Stmt(1, SQLNWTPacketPrepare, [](SQLTokenString& t) {
     // In prefix order the two joins nest to the left: (tab1/100 x tab1/200) x tab2/100.
     t.AppendToken(SQLNWTRSCrossJoin);
     t.AppendToken(SQLNWTRSCrossJoin);
     Request::Table(t, "tab1    ", 100);
     t.Truncate(t.Length() - 3);  // the NoHints token belongs to the whole
     Request::Table(t, "tab1    ", 200);
     t.Truncate(t.Length() - 3);
     Request::Table(t, "tab2    ", 100);
   })
      .Int(1, SQLNWTPacketAttach, 1)
      .Stmt(1, SQLNWTPacketExec);
  // Missing tables are gathered over the whole body before the reply is made, so one round trip
  // names them all. A table appears once, under the company met first: tab1 is listed with 100 and
  // not with 200.
  EXPECT_EQ(Run(r), Texts{"MissingDDs tab1    /100 tab2    /100"});
  EXPECT_TRUE(agent.HasPending());
  // The Prepare is held back as a whole, so no statement exists yet. The Attach and Exec behind it
  // are kept too; run now, they would be passed over and the client would never learn of it.
  EXPECT_EQ(agent.StatementState(1), -1);
  // Only tab1 arrives: the round repeats for tab2.
  leaves.tables["tab1    "] = table;
  // The pending packets start again from the Prepare, which still fails on tab2. They stay
  // pending, so the client may need as many rounds as it takes to deliver every table.
  EXPECT_EQ(Run(Request().Driver(SQLNWTHandlePendingPackets)), Texts{"MissingDDs tab2    /100"});
  leaves.tables["tab2    "] = Fixture(2);
  // The held Prepare, Attach and Exec run before the Fetch that follows in this request, otherwise
  // the Fetch would find no statement. The second argument of Run is the number of columns to
  // decode: three tables of two columns make 6.
  EXPECT_EQ(Run(Request().Driver(SQLNWTHandlePendingPackets).Int(1, SQLNWTPacketFetch, 1), 6),
            Texts{"ResultSet 1 1 (0,'even',0,'even',0,'even')"});
  EXPECT_FALSE(agent.HasPending());
  EXPECT_EQ(agent.StatementState(1), 3);
}

TEST_F(AgentTest, SwappedPeerGetsASwappedReplyWithTheSameValues) {
  auto reals = std::make_shared<Table>("tabr", std::vector<Column>{{"k", SQL_INTEGER}, {"r", SQL_REAL}});
  // The reals are -2, -0.75, 0.5 and 1.75, all exact in binary, so a conversion cannot round them.
  // The filter r > -1.5 drops the first and keeps three rows.
  for (int i = 0; i < 4; ++i) reals->rows.push_back({Int(i), Real(i * 1.25 - 2)});
  leaves.tables["tabr    "] = reals;
  auto request = [](Request& r) {
    r.Stmt(3, SQLNWTPacketPrepare, [](SQLTokenString& t) {
       t.AppendToken(SQLNWTRSFilter);
       t.AppendToken(SQLNWTSCGreaterThan);
       t.AppendBs2(1);
       t.AppendToken(SQLNWTVEColRef);
       t.AppendBs2(0);
       t.AppendBs2(1);
       t.AppendToken(SQLNWTVERealConst);
       t.AppendDouble(-1.5);
       Request::Table(t, "tabr    ", 100);
     })
        .Int(3, SQLNWTPacketAttach, 1)
        .Stmt(3, SQLNWTPacketExec)
        .Int(3, SQLNWTPacketFetch, 10)
        .Driver(SQLNWTLanguageLevel, [](SQLTokenString& t) { t.AppendBs4(1); });
  };
  Request plainRequest;
  request(plainRequest);
  // The plain run sets the expectation for the swapped one. Its three texts are ResultSet,
  // EndOfSet and LanguageLevel, so reals, integers, strings and packet headers all pass through
  // the conversion.
  const Texts plain = Run(plainRequest, 2);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0], "ResultSet 3 3 (1,-0.750000) (2,0.500000) (3,1.750000)");

  // Statement 3 exists from the plain run and must go before the same request prepares it again.
  // The environment then describes the peer's byte order and float format, which the agent uses
  // for both the request and the reply.
  agent.Clear();
  agent.Environment().byteOrder = 1;
  agent.Environment().floatFormat = AL_FLT_IEEE_BE;
  Request swapped;
  request(swapped);
  // The request is converted as the peer would send it, and the reply below is converted back with
  // the two formats exchanged. Only then can the bytes be decoded here and compared with the plain
  // texts.
  swapped.s.ConvertDataFormat(True, 2, AL_FLT_IEEE_BE, SQLTokenString::ToSend);
  const char* bytes;
  int32_t n;
  swapped.s.GetString(&bytes, &n);
  const char* reply;
  int32_t length;
  ASSERT_EQ(agent.HandleRequest(bytes, n, &reply, &length), 0);
  SQLTokenString back(reply, length);
  back.ConvertDataFormat(True, AL_FLT_IEEE_BE, 2, SQLTokenString::Received);
  const char* b;
  int32_t m;
  back.GetString(&b, &m);
  EXPECT_EQ(Decode(b, m, 2), plain);
}

TEST(NetWorkRowSet, CodesAndRepeatedValues) {
  SQLValueStore v[5];
  const SQLValueStore* row[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
  SQLNetWorkRowSet set(5);
  // Moves the read position to the start of a row and reads its code bytes. Reading changes the
  // position inside the string, hence the cast on the constant reference that Rows returns.
  auto codes = [&](int at) {
    SQLTokenString& t = const_cast<SQLTokenString&>(set.Rows());
    t.SetReadOffset(at);
    return Mem(t);
  };
  for (int i = 0; i < 5; ++i) v[i].SetInteger(i);
  v[1].SetNull();
  set.AddRow(row);
  // Each column has two bits, the first column in the highest: 1 is null, 2 a value that follows,
  // 3 the value sent before. The codes 2 1 2 2 are 10 01 10 10, which is 0x9a. The fifth column
  // opens a second byte, 10 and six zero bits, which is 0x80.
  EXPECT_EQ(codes(0), std::string("\x9a\x80", 2));  // 2 1 2 2 | 2
  // The length before a row is added is the offset at which that row's codes will start.
  const int32_t second = set.Rows().Length();
  // Columns 0, 3 and 4 get new values while column 2 keeps its 2, so only that one turns to code
  // 3: 10 01 11 10 is 0x9e. The null in column 1 stays code 1 and never becomes a repeat.
  v[0].SetInteger(10);
  v[3].SetInteger(13);
  v[4].SetInteger(14);
  set.AddRow(row);
  EXPECT_EQ(codes(second), std::string("\x9e\x80", 2));  // 2 1 3 2 | 2
  const int32_t third = set.Rows().Length();
  set.AddRow(row);
  EXPECT_EQ(codes(third), std::string("\xdf\xc0", 2));  // 3 1 3 3 | 3
  // A new Fetch sends every non-null value again.
  set.Reset();
  // Reset empties the bytes and forgets the previous values as well. A client decodes each set by
  // itself, so a code 3 in its first row would refer to nothing.
  set.AddRow(row);
  EXPECT_EQ(codes(0), std::string("\x9a\x80", 2));
}

TEST(NetWorkRowSet, ArraysAndExactStrings) {
  SQLValueStore a, s;
  const SQLValueStore* row[2] = {&a, &s};
  a.SetDimension(3);
  for (int i = 0; i < 3; ++i) a.GetElement(i)->SetInteger(i);
  s.SetString("ab", 2);
  SQLNetWorkRowSet set(2);
  set.AddRow(row);
  // One changed element makes the whole array new: the second row sends 0, 1 and 9, not just the
  // 9.
  a.GetElement(2)->SetInteger(9);
  s.SetString("ab ", 3);  // equal in comparisons, not on the wire
  set.AddRow(row);
  set.AddRow(row);  // nothing changed: code 3 for both
  std::vector<std::string> previous;
  SQLTokenString& t = const_cast<SQLTokenString&>(set.Rows());
  t.SetReadOffset(0);
  // The decoder keeps one text per column; an array is three bs4 items.
  EXPECT_EQ(Mem(t), std::string("\xa0", 1));
  EXPECT_EQ(t.GetBs4(), 0);
  EXPECT_EQ(t.GetBs4(), 1);
  EXPECT_EQ(t.GetBs4(), 2);
  EXPECT_EQ(Mem(t), "ab");
  // Both columns are new again, so the codes are 10 10 and four zero bits, 0xa0. The third row is
  // only the byte 11 11 and four zero bits, 0xf0, with no items behind it.
  EXPECT_EQ(Mem(t), std::string("\xa0", 1));
  EXPECT_EQ(t.GetBs4(), 0);
  EXPECT_EQ(t.GetBs4(), 1);
  EXPECT_EQ(t.GetBs4(), 9);
  EXPECT_EQ(Mem(t), "ab ");
  EXPECT_EQ(Mem(t), std::string("\xf0", 1));
  EXPECT_TRUE(t.AtEnd());
}

// Random rows whose columns change type, nullness and string length (up to
// far more than a row's usual room) give the bytes of an encoder written
// here from the item rules with the string's own appends.
TEST(NetWorkRowSet, RandomRowsGiveTheItemRulesBytes) {
  constexpr int kCols = 6;
  // What the model remembers for each column. The type is compared along with the bytes, because
  // an integer 1 and a date 1 give the same bs4 item yet must not count as a repeat.
  struct Previous {
    bool sent = false;  // a non-null value was sent and not followed by a null
    SQLType type = SQL_UNDEFINED;
    std::string payload;
  };
  // A fixed seed gives the same rows on every run, so a row number in a failure message can be
  // reproduced.
  std::mt19937 random(20261219);
  SQLValueStore v[kCols];
  const SQLValueStore* row[kCols];
  for (int c = 0; c < kCols; ++c) row[c] = &v[c];
  SQLNetWorkRowSet set(kCols);
  SQLTokenString expected(20);
  Previous previous[kCols];
  const SQLType types[] = {SQL_INTEGER, SQL_DATE, SQL_INTERVAL_DAYS, SQL_REAL, SQL_TIMESTAMP, SQL_INTERVAL_SECONDS,
                           SQL_STRING};
  for (int r = 0; r < 3000; ++r) {
    // The set under test forgets its previous values at Reset, so the model must do so at the same
    // row, or it would expect code 3 where the set sends the value again.
    if (r % 250 == 0) {
      set.Reset();
      expected.Reset();
      for (auto& p : previous) p = Previous{};
    }
    // Six columns of two bits need two bytes. They come before the row's items but are known only
    // after all columns are done, so zeros are written now and overwritten at the end of the row.
    unsigned char codes[2] = {0, 0};
    const int32_t codesAt = expected.Length();
    expected.AppendMemory(codes, 2);
    for (int c = 0; c < kCols; ++c) {
      // Mostly the same value again; else a new value, often of a new type.
      const unsigned pick = random() % 10;
      // The first row gives every column a value. After that, six draws in ten leave the column
      // alone, three give a new value of the same type, and one picks a type at random.
      if (r == 0 || pick >= 6) {
        const SQLType type = pick == 9 ? types[random() % 7] : v[c].GetType() == SQL_UNDEFINED ? types[c] : v[c].GetType();
        // Only three values are possible, so a newly set value often equals the old one. Repeats
        // must therefore be found by comparing values, not by noticing that a value was set.
        const int small = static_cast<int>(random() % 3);
        switch (type) {
          case SQL_INTEGER: v[c].SetInteger(small); break;
          case SQL_DATE: v[c].SetDate(small); break;
          case SQL_INTERVAL_DAYS: v[c].SetIntervalDays(small); break;
          case SQL_REAL: v[c].SetReal(small * 0.5); break;
          // The values are 1, 4294967297 and 8589934593, which share their low 32 bits. A
          // comparison that looked at only four of the eight bytes would take them for repeats.
          case SQL_TIMESTAMP: v[c].SetTimestamp(small * 4294967296LL + 1); break;
          case SQL_INTERVAL_SECONDS: v[c].SetIntervalSeconds(-small); break;
          default: {
            // The lengths lie on both sides of 8 and 16, where copying or comparing by words would
            // change its path, and reach 5000 for rows that must grow.
            const size_t lengths[] = {0, 1, 3, 7, 8, 9, 16, 17, 300, 5000};
            std::string text(lengths[random() % 10], 'x');
            // One character is changed so that strings of equal length can still differ. The empty
            // string is left out because its size would be the divisor.
            if (!text.empty()) text[random() % text.size()] = static_cast<char>('a' + small);
            v[c].SetString(text.data(), static_cast<uint32_t>(text.size()));
          }
        }
        if (random() % 8 == 0) v[c].SetNull();
      }
      // The expected item and code.
      std::string payload;
      SQLTokenString item(20);
      // Seven types share four item forms: a memory item, a double, a bs8 for timestamps and
      // intervals of seconds, and a bs4 for integers, dates and intervals of days.
      if (v[c].GetType() == SQL_STRING) item.AppendMemory(v[c].GetString(), v[c].GetLength());
      else if (v[c].GetType() == SQL_REAL) item.AppendDouble(v[c].GetReal());
      else if (v[c].GetType() == SQL_TIMESTAMP || v[c].GetType() == SQL_INTERVAL_SECONDS)
        item.AppendBs8(v[c].GetTimestamp());
      else item.AppendBs4(v[c].GetInteger());
      const char* bytes;
      int32_t length;
      item.GetString(&bytes, &length);
      payload.assign(bytes, static_cast<size_t>(length));
      unsigned code;
      Previous& p = previous[c];
      if (v[c].NullFlag() == True) {
        code = 1;
        // A null breaks the chain: the next value is sent in full even when it equals the one
        // before the null.
        p.sent = false;
      } else if (p.sent && p.type == v[c].GetType() && p.payload == payload) {
        code = 3;
      } else {
        code = 2;
        expected.AppendTokenString(item);
        p = Previous{true, v[c].GetType(), payload};
      }
      // Column 0 shifts by 6, column 3 by 0, and column 4 starts the next byte at 6 again. Code 2
      // in column 5 thus becomes 0x20 in the second byte.
      codes[c / 4] |= static_cast<unsigned char>(code << (6 - 2 * (c % 4)));
    }
    const char* e;
    int32_t n;
    expected.GetString(&e, &n);
    // The two code bytes lie 3 bytes into their memory item, behind its type and length, so the
    // header must be stepped over to keep it whole.
    std::memcpy(const_cast<char*>(e) + codesAt + 3, codes, 2);
    set.AddRow(row);
    const char* got;
    int32_t m;
    set.Rows().GetString(&got, &m);
    // The comparison covers everything since the last Reset, so a row that damaged the bytes of an
    // earlier one would be found too.
    ASSERT_EQ(std::string(got, static_cast<size_t>(m)), std::string(e, static_cast<size_t>(n))) << "row " << r;
  }
  // A string too long for a memory item is refused as right truncation.
  std::string huge(SQLTokenString::MaxMemoryLength + 1, 'y');
  set.Reset();
  v[0].SetString(huge.data(), static_cast<uint32_t>(huge.size()));
  try {
    set.AddRow(row);
    ADD_FAILURE() << "no exception";
  } catch (const SQLException& x) {
    EXPECT_STREQ(x.GetSQLState(), "22001");
  }
}

// Runs a request on a fresh agent over the leaves given: the driver
// program must stop with the text after "Internal error:".
void ExpectStop(SQLServerLeaves* leaves, const Request& r, const std::string& text, const char* what) {
  SQLNetAgentServer agent;
  agent.SetLeaves(leaves);
  const char* bytes;
  int32_t n;
  r.s.GetString(&bytes, &n);
  // The request runs in a child process, so a stop does not end the test program. The text is a
  // regular expression that may match any part of the error output, so the start of a message is
  // enough, and a bracket or similar character in it would have to be escaped.
  EXPECT_DEATH(
      {
        const char* reply;
        int32_t length;
        agent.HandleRequest(bytes, n, &reply, &length);
      },
      "Internal error:\n" + text)
      << what;
}

// Wire violations stop the driver program with the text of the violation.
TEST(AgentDeathTest, WireViolationsStopTheDriver) {
  struct Case {
    const char* what;
    std::function<void(Request&)> build;
    const char* text;
  };
  const Case cases[] = {
      {"scope", [](Request& r) { r.Raw([](SQLTokenString& t) { t.AppendToken(9); }); }, "Unknown packet scope 9"},
      {"session", [](Request& r) { r.Raw([](SQLTokenString& t) { t.AppendToken(2); t.AppendToken(11); }); },
       "Unknown packet type 11"},
      {"operation", [](Request& r) { r.Stmt(1, 99); }, "Unknown packet type 99"},
      {"driver operation", [](Request& r) { r.Driver(50); }, "Unknown packet type 50"},
      {"token", [](Request& r) { r.Stmt(1, SQLNWTPacketPrepare, [](SQLTokenString& t) { t.AppendToken(999); }); },
       "Unexpected token 999"},
      {"index hints",
       [](Request& r) {
         // The count of 5 is refused on its own: no hints follow it in the body, so the stop must
         // come before any of them is read.
         r.Stmt(1, SQLNWTPacketPrepare, [](SQLTokenString& t) {
           t.AppendToken(SQLNWTRSTable);
           t.AppendMemory("tab1    ", 8);
           t.AppendBs2(100);
           t.AppendToken(SQLNWTIndexHints);
           t.AppendBs1(5);
         });
       },
       "Index hint count 5 above 4"},
      {"nesting",
       [](Request& r) {
         // The body consists of nested openings with no leaf at the end. The depth limit of 200
         // has to act during the descent, before the builder runs out of tokens or of stack.
         r.Stmt(1, SQLNWTPacketPrepare, [](SQLTokenString& t) {
           for (int i = 0; i < 300; ++i) t.AppendToken(SQLNWTRSPrepare);
         });
       },
       "Execution tree nested deeper than 200"},
      {"parameter type",
       [](Request& r) {
         // Type 99 has no value behind it, as its size would be unknown to the reader.
         r.Prepare(1).Int(1, SQLNWTPacketAttach, 1).Stmt(1, SQLNWTPacketBindParams, [](SQLTokenString& t) {
           t.AppendBs4(1);
           t.AppendBs4(1);
           t.AppendToken(99);
         });
       },
       "Unexpected parameter type 99"},
      {"parameter id",
       [](Request& r) {
         r.Prepare(1).Int(1, SQLNWTPacketAttach, 1).Stmt(1, SQLNWTPacketBindParams, [](SQLTokenString& t) {
           t.AppendBs4(1);
           t.AppendBs4(77);
           t.AppendToken(SQLNWTTypeInteger);
           t.AppendBs4(1);
         });
       },
       "Unexpected ParamId 77 in SQLNetAgentStatement::BindParam"},
      {"packet length", [](Request& r) { r.s.AppendBs4(100); r.s.AppendToken(1); }, "Packet length 100 exceeds"},
      {"cut packet header", [](Request& r) { r.Prepare(1); r.s.AppendBs2(4); },
       "Malformed token string: SQLNWTbs4 expected, type 2 found"},
      {"cut packet", [](Request& r) { r.Prepare(1).Stmt(1, SQLNWTPacketAttach); }, "Malformed token string: SQLNWTbs4 expected past the end"},
      {"item type", [](Request& r) { r.Prepare(1).Raw([](SQLTokenString& t) {
                                       // The Fetch carries its count as a bs2 where a bs4 is due.
                                       // It is sent once before Attach and once after Exec, and
                                       // the expected text is the same whichever of the two stops
                                       // the driver.
                                       t.AppendToken(1);
                                       t.AppendBs4(1);
                                       t.AppendToken(SQLNWTPacketFetch);
                                       t.AppendBs2(3);
                                     }).Int(1, SQLNWTPacketAttach, 1).Stmt(1, SQLNWTPacketExec)
                                       .Raw([](SQLTokenString& t) {
                                         t.AppendToken(1);
                                         t.AppendBs4(1);
                                         t.AppendToken(SQLNWTPacketFetch);
                                         t.AppendBs2(3);
                                       }); },
       "Malformed token string: SQLNWTbs4 expected, type 2 found"},
  };
  // In this style the child starts the test program anew and runs just this test, instead of going
  // on from a copy of the present process with whatever threads it had.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    Leaves leaves;
    leaves.tables["tab1    "] = Fixture(3);
    Request r;
    c.build(r);
    ExpectStop(&leaves, r, c.text, c.what);
  }
}

}  // namespace

namespace {

TEST_F(AgentTest, PacketTraceShowsIncomingAndReturnPackets) {
  sql_dbc_fixture::reset();
  sql_dbc_fixture::set_resource("xq_sql_trace", "040000");  // octal: 0x4000
  // The flags are taken from the resource only when this is called, so setting the resource alone
  // would not switch the trace on.
  SQLLogger::Instance().InitLogFlags();
  testing::internal::CaptureStderr();
  Run(Request().Driver(SQLNWTLanguageLevel, [](SQLTokenString& t) { t.AppendBs4(1); }));
  const std::string log = testing::internal::GetCapturedStderr();
  // The trace is switched off before the first assertion. A failing ASSERT leaves the test at
  // once, and the flags are shared, so later tests would otherwise go on tracing.
  sql_dbc_fixture::reset();
  SQLLogger::Instance().InitLogFlags();
  const size_t in = log.find("Incoming packet: ");
  const size_t out = log.find("Return packet: ");
  ASSERT_NE(in, std::string::npos) << log;
  ASSERT_NE(out, std::string::npos) << log;
  EXPECT_LT(in, out);
}

}  // namespace

namespace {

// One body through every row-source builder: project, sort, group, filter
// and a table with index hints, and a hints record for the whole.
TEST_F(AgentTest, RebuildsProjectSortGroupFilterWithHints) {
  Request r;
  r.Stmt(2, SQLNWTPacketPrepare, [](SQLTokenString& t) {
     // The outermost step comes first, and each column number refers to the output of the step
     // below it. The projection takes column 1 of the group, the count; the sort uses column 0 of
     // the group, which is s.
     t.AppendToken(SQLNWTRSProject);
     t.AppendBs2(1);
     t.AppendBs2(1);
     t.AppendToken(SQLNWTRSSort);
     t.AppendBs2(1);
     t.AppendBs2(0);
     t.AppendToken(SQLNWTDescending);
     t.AppendToken(SQLNWTRSGroup);
     // One grouping column, s, is followed by two outputs: s itself and COUNT(*).
     t.AppendBs2(1);
     t.AppendBs2(1);
     t.AppendBs2(2);
     t.AppendToken(SQLNWTColumnId);
     t.AppendBs2(1);
     t.AppendToken(SQLNWTCountStar);
     t.AppendToken(SQLNWTRSFilter);
     t.AppendToken(SQLNWTSCLessThan);
     t.AppendBs2(1);
     t.AppendToken(SQLNWTVEColRef);
     t.AppendBs2(0);
     t.AppendBs2(0);
     t.AppendToken(SQLNWTVEIntegerConst);
     t.AppendBs4(9);
     t.AppendToken(SQLNWTRSTable);
     t.AppendMemory("tab1    ", 8);
     t.AppendBs2(100);
     t.AppendToken(SQLNWTIndexHints);
     t.AppendBs1(2);
     t.AppendBs1(1);
     t.AppendBs1(3);
     t.AppendToken(SQLNWTDescending);
     // The hints follow the whole tree and not the table they may concern. The record has no
     // count, so the terminator must close it.
     t.AppendToken(SQLNWTHints);
     t.AppendToken(SQLNWTHintsOrdered);
     t.AppendToken(SQLNWTHintsArrayFetchingSize);
     t.AppendBs4(50);
     t.AppendToken(SQLNWTHintsStringHint);
     // The length of 6 takes in the zero byte behind the five letters.
     t.AppendMemory("FIRST", 6);
     t.AppendToken(SQLNWTTerminator);
   })
      .Int(2, SQLNWTPacketAttach, 1)
      .Stmt(2, SQLNWTPacketExec)
      .Int(2, SQLNWTPacketFetch, 10);
  // k < 9: five even rows, four odd; sorted by s descending.
  EXPECT_EQ(Run(r, 1), (Texts{"ResultSet 2 2 (4) (5)", "EndOfSet 2"}));
  EXPECT_EQ(leaves.made, std::vector<std::string>{"tab1    /100 [1,3,2]"});
  EXPECT_EQ(agent.Statement(2)->NumHints(), 1);
}

TEST_F(AgentTest, UpdateWithoutAssignmentsAndConditionOverTheTable) {
  Request r;
  r.Stmt(3, SQLNWTPacketPrepare, [](SQLTokenString& t) {
     t.AppendToken(SQLNWTETUpdate);
     t.AppendMemory("tab1    ", 8);
     t.AppendBs2(100);
     // With no assignments to read, the condition follows the count directly.
     t.AppendBs2(0);
     t.AppendToken(SQLNWTSCEquals);
     t.AppendBs2(1);
     t.AppendToken(SQLNWTVEColRef);
     t.AppendBs2(0);
     t.AppendBs2(0);
     t.AppendToken(SQLNWTVEIntegerConst);
     t.AppendBs4(1);
   })
      .Int(3, SQLNWTPacketAttach, 1)
      .Stmt(3, SQLNWTPacketExec);
  EXPECT_EQ(Run(r), Texts{"NrRowsProcessed 3 25"});
  // The condition's scope was a fetch of the same table.
  EXPECT_EQ(leaves.made, std::vector<std::string>{"tab1    /100"});
}

}  // namespace

namespace {

// A diagnostic whose text does not fit one memory item is cut to fit; the
// reply never holds a half-written packet, and the request goes on.
TEST_F(AgentTest, OversizedDiagnosticTextIsCutNotHalfWritten) {
  leaves.failWith = std::string(40000, 'x');
  // The second packet must still be answered, which shows that the reply is well formed behind the
  // shortened diagnostic.
  const Texts reply = Run(Request().Prepare(8).Driver(SQLNWTLanguageLevel, [](SQLTokenString& t) { t.AppendBs4(1); }));
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0], "DiagRec 8 30 HY000 215 " + std::string(SQLTokenString::MaxMemoryLength, 'x'));
  EXPECT_EQ(reply[1], "LanguageLevel 4711 1");
}

}  // namespace

namespace sql_server_hostile {

// Pieces of Prepare bodies over tab1 (two columns: k, s), in prefix order.
void Leaf(SQLTokenString& t) {
  // The token for the query's hints is left out here, because it belongs once at the end of the
  // whole body. The callers add it, and an update has none.
  t.AppendToken(SQLNWTRSTable);
  t.AppendMemory("tab1    ", 8);
  t.AppendBs2(100);
  t.AppendToken(SQLNWTNoIndexHints);
}
void Columns(SQLTokenString& t, int16_t token, std::initializer_list<int16_t> columns) {
  t.AppendToken(token);
  // An empty list is allowed and writes a count of zero, as the aggregate without grouping columns
  // below needs.
  t.AppendBs2(static_cast<int16_t>(columns.size()));
  for (int16_t c : columns) t.AppendBs2(c);
}
// A group by the columns `by` giving each of them, and COUNT(*) when asked.
void Group(SQLTokenString& t, std::initializer_list<int16_t> by, bool count) {
  // Grouping by {0} with a count writes 1, 0, then 2 outputs: column 0 and COUNT(*). Such a group
  // has two columns whatever lies below it, which is the number named in the messages.
  Columns(t, SQLNWTRSGroup, by);
  t.AppendBs2(static_cast<int16_t>(by.size() + (count ? 1 : 0)));
  for (int16_t c : by) {
    t.AppendToken(SQLNWTColumnId);
    t.AppendBs2(c);
  }
  if (count) t.AppendToken(SQLNWTCountStar);
}
void Ref(SQLTokenString& t, int16_t level, int16_t column) {
  t.AppendToken(SQLNWTVEColRef);
  t.AppendBs2(level);
  t.AppendBs2(column);
}
void Integer(SQLTokenString& t, int32_t v) {
  t.AppendToken(SQLNWTVEIntegerConst);
  t.AppendBs4(v);
}
// [331] tab1, one assignment of `value` to `column`, no condition.
void Update(SQLTokenString& t, int32_t column, const std::function<void(SQLTokenString&)>& value) {
  t.AppendToken(SQLNWTETUpdate);
  t.AppendMemory("tab1    ", 8);
  t.AppendBs2(100);
  t.AppendBs2(1);
  // The assigned column is a bs4, unlike the bs2 columns of projections, groups and sorts.
  t.AppendBs4(column);
  value(t);
  t.AppendToken(SQLNWTNull);
}
// [Filter][=][bs2 1] left, right: the operands come from `operands`.
void FilterEquals(SQLTokenString& t, const std::function<void(SQLTokenString&)>& operands) {
  t.AppendToken(SQLNWTRSFilter);
  t.AppendToken(SQLNWTSCEquals);
  t.AppendBs2(1);
  operands(t);
}

// Trees that name columns their row sources do not have, operands left
// out where the tree needs one, and a time-out past the clock: each stops
// the driver with its violation, never reads past an array.
TEST(AgentDeathTest, HostileTreesAndTimeOutsStopTheDriver) {
  struct Case {
    // This name also decides the bytes sent: a case whose name contains "update" or "set value"
    // gets no hints token at its end. Renaming a case can therefore change its body.
    const char* what;
    std::function<void(SQLTokenString&)> body;
    const char* text;
  };
  const Case cases[] = {
      {"project past a group",
       [](SQLTokenString& t) {
         Columns(t, SQLNWTRSProject, {7});
         Group(t, {0}, true);
         Leaf(t);
       },
       "Column 7 of a projection outside the 2 columns of its row source"},
      {"group past an inner group",
       [](SQLTokenString& t) {
         Group(t, {5}, false);
         Group(t, {0}, true);
         Leaf(t);
       },
       "Column 5 of a grouping outside the 2 columns of its row source"},
      {"aggregate past the table",
       [](SQLTokenString& t) {
         // Column 2 is the first one past the table's columns 0 and 1, so this case sits right on
         // the limit.
         Columns(t, SQLNWTRSGroup, {});
         t.AppendBs2(1);
         t.AppendToken(SQLNWTSum);
         t.AppendBs2(2);
         Leaf(t);
       },
       "Column 2 of a grouping outside the 2 columns of its row source"},
      {"negative sort column",
       [](SQLTokenString& t) {
         // A negative column must be caught as well; a test of the upper bound alone would let -1
         // through as an index before the array.
         t.AppendToken(SQLNWTRSSort);
         t.AppendBs2(1);
         t.AppendBs2(-1);
         t.AppendToken(SQLNWTAscending);
         Leaf(t);
       },
       "Column -1 of a sort outside the 2 columns of its row source"},
      {"column reference past its row source",
       [](SQLTokenString& t) {
         // The projection above is valid, so the stop can only come from the reference in the
         // filter, whose scope is the two columns of the group.
         Columns(t, SQLNWTRSProject, {0});
         FilterEquals(t, [](SQLTokenString& o) { Ref(o, 0, 9); Integer(o, 1); });
         Group(t, {0}, true);
         Leaf(t);
       },
       "Column reference 9 of level 0 outside its scope"},
      {"column reference above the tree",
       [](SQLTokenString& t) {
         FilterEquals(t, [](SQLTokenString& o) { Ref(o, -1, 0); Integer(o, 1); });
         Leaf(t);
       },
       "Column reference 0 of level -1 outside its scope"},
      {"filter without a condition",
       [](SQLTokenString& t) {
         // Token 40 is the null token. It is accepted where a part is optional, such as the
         // condition of a delete, but a filter without a condition has no meaning, so the same
         // token is unexpected here.
         t.AppendToken(SQLNWTRSFilter);
         t.AppendToken(SQLNWTNull);
         Leaf(t);
       },
       "Unexpected token 40"},
      {"comparison without an operand",
       [](SQLTokenString& t) {
         FilterEquals(t, [](SQLTokenString& o) { o.AppendToken(SQLNWTNull); Integer(o, 1); });
         Leaf(t);
       },
       "Unexpected token 40"},
      {"arithmetic without an operand",
       [](SQLTokenString& t) {
         // The null stands for the right operand of the addition, and the 2 behind it is the right
         // side of the comparison. The operand must be refused even though the rest of the body is
         // well formed.
         FilterEquals(t, [](SQLTokenString& o) {
           o.AppendToken(SQLNWTVEAdd);
           Integer(o, 1);
           o.AppendToken(SQLNWTNull);
           Integer(o, 2);
         });
         Leaf(t);
       },
       "Unexpected token 40"},
      {"no condition inside an OR",
       [](SQLTokenString& t) {
         t.AppendToken(SQLNWTRSFilter);
         t.AppendToken(SQLNWTSCOr);
         t.AppendBs2(1);
         t.AppendToken(SQLNWTNull);
         Leaf(t);
       },
       "Unexpected token 40"},
      {"update of a column past the table",
       [](SQLTokenString& t) { Update(t, 9, [](SQLTokenString& v) { Integer(v, 1); }); },
       "Column 9 of an update outside the 2 columns of its row source"},
      {"string parameter of a negative length",
       [](SQLTokenString& t) {
         // The declaration alone is refused: no value is ever bound to this parameter.
         FilterEquals(t, [](SQLTokenString& o) {
           Ref(o, 0, 1);
           o.AppendToken(SQLNWTVEParameterRef);
           o.AppendBs4(1);
           o.AppendToken(SQLNWTTypeString);
           o.AppendBs4(-1);
         });
         Leaf(t);
       },
       "Parameter 1 declared with a length of -1"},
      {"set value reading past the table", [](SQLTokenString& t) { Update(t, 0, [](SQLTokenString& v) { Ref(v, 0, 5); }); },
       "Column reference 5 of level 0 outside its scope"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Updates write the fixture table as memdbms writes its tables.
  struct WritingLeaves : Leaves {
    std::unique_ptr<SQLExecTree> MakeUpdate(const char* name, int, std::unique_ptr<intList> columns,
                                            SQLRSSCExprList values, SQLRSSCCondPtr condition) override {
      // The list of columns, the values and the condition pass into the new node, which takes them
      // in another order than this method does. The lookup throws for an unknown table.
      return std::make_unique<sqlrs_test::MemWrite>(tables.at(name), std::move(condition), std::move(columns),
                                                    std::move(values));
    }
  };
  auto run = [](const Request& r, const std::string& text, const char* what) {
    WritingLeaves leaves;
    leaves.tables["tab1    "] = Fixture(3);
    ExpectStop(&leaves, r, text, what);
  };
  for (const Case& c : cases) {
    Request r;
    r.Stmt(1, SQLNWTPacketPrepare, [&](SQLTokenString& t) {
       c.body(t);
       // a query ends with the hints of its top
       if (std::strstr(c.what, "update") == nullptr && std::strstr(c.what, "set value") == nullptr)
         t.AppendToken(SQLNWTNoHints);
     })
        .Int(1, SQLNWTPacketAttach, 1)
        .Stmt(1, SQLNWTPacketExec)
        .Int(1, SQLNWTPacketFetch, 10);
    run(r, c.text, c.what);
  }
  // Now plus the time-out must stay a time of the clock: a deadline that
  // wrapped into the past would end the statement at once.
  for (int32_t seconds : {400000000, INT32_MAX}) {
    Request r;
    // The check belongs to the setting itself, so a prepared statement is enough and nothing is
    // executed. The value 400000000 fits an int32 by itself and only leaves the clock's range once
    // the present time is added.
    r.Prepare(1).Int(1, SQLNWTPacketSetTimeOut, seconds);
    run(r, "Time-out of " + std::to_string(seconds) + " seconds past the clock's range", "time-out");
  }
}

// Where the client leaves a part out (40): the condition of a left outer
// join, the length of a substring, the condition of a delete.
TEST_F(AgentTest, OptionalPartsMayBeLeftOut) {
  Request r;
  r.Stmt(1, SQLNWTPacketPrepare, [](SQLTokenString& t) {
     // The left side gives (1,'odd') and the right side (0,'even'). Without a condition they join
     // to (1,'odd',0,'even'), so columns 2 and 3 are those of the right table and the projection
     // keeps 1 and 'even'.
     Columns(t, SQLNWTRSProject, {0, 3});
     FilterEquals(t, [](SQLTokenString& o) {
       // Positions count from 1, and without a length the substring runs to the end: 'even' from 2
       // is 'ven', which equals the constant and lets the row through.
       o.AppendToken(SQLNWTVESubstr);
       Ref(o, 0, 3);
       Integer(o, 2);
       o.AppendToken(SQLNWTNull);
       o.AppendToken(SQLNWTVEStringConst);
       o.AppendMemory("ven", 3);
     });
     t.AppendToken(SQLNWTRSLeftOuterJoin);
     t.AppendToken(SQLNWTNull);
     FilterEquals(t, [](SQLTokenString& o) { Ref(o, 0, 0); Integer(o, 1); });
     Leaf(t);
     FilterEquals(t, [](SQLTokenString& o) { Ref(o, 0, 0); Integer(o, 0); });
     Leaf(t);
     t.AppendToken(SQLNWTNoHints);
   })
      .Int(1, SQLNWTPacketAttach, 1)
      .Stmt(1, SQLNWTPacketExec)
      .Int(1, SQLNWTPacketFetch, 10);
  EXPECT_EQ(Run(r), (Texts{"ResultSet 1 1 (1,'even')", "EndOfSet 1"}));
}

}  // namespace sql_server_hostile
