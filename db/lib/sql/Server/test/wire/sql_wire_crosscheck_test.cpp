// Both ends of the statement wire in one process: the client's network
// fetch, delete and update send their real requests to the real driver
// agent, whose leaves are in-memory tables, and read its real replies. The
// rows must be the ones SQLite gives for the same statement on the same
// rows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/sql/NetClient/sql_etnet.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/NetClient/sql_rsnetfetch.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/Server/sql_netagent_server.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "db/lib/sql/test/fixture/sql_dictionary_test.h"
#include "db/lib/sql/test/fixture/sql_wire_render.h"

using namespace sqlrs_test;

namespace {

// The driver's leaves: a table per company; a table whose dictionary the
// driver has not been sent is missing (513).
class Leaves : public SQLServerLeaves {
 public:
  std::map<int, std::shared_ptr<Table>> tables;  // tsqlt002 by company
  std::set<int> known;                           // companies with a dictionary
  // Throws 513 for another table name, for a company that is not in known and for one without a
  // table here. The result is shared with the map, so what a MemWrite changes is what a later
  // fetch of the same company reads.
  std::shared_ptr<Table> Find(const char* name, int company) {
    if (std::string(name) != "tsqlt002" || !known.count(company) || !tables.count(company)) throw SQLExKDBError(513);
    return tables.at(company);
  }
  // The index hints are left unnamed and have no effect here: an in-memory leaf reads the same
  // table whatever the client asked for.
  std::unique_ptr<SQLRSFetch> MakeFetch(const char* name, int company, const SQLIndexHints*) override {
    return Leaf(Find(name, company));
  }
  std::unique_ptr<SQLExecTree> MakeDelete(const char* name, int company, SQLRSSCCondPtr condition) override {
    return std::make_unique<MemWrite>(Find(name, company), std::move(condition));
  }
  // MemWrite takes the condition ahead of the columns and values, so the arguments go on in
  // another order than they arrive. Ownership of all three moves into the write node.
  std::unique_ptr<SQLExecTree> MakeUpdate(const char* name, int company, std::unique_ptr<intList> columns,
                                          SQLRSSCExprList values, SQLRSSCCondPtr condition) override {
    return std::make_unique<MemWrite>(Find(name, company), std::move(condition), std::move(columns), std::move(values));
  }
};

// Compares a single expression with another and takes over both. Row value comparisons use the
// constructor of SQLRSSCComparison that takes two lists instead.
SQLRSSCCondPtr Cmp(SQLRSSCExprPtr l, SQLRSSCCompOperator op, SQLRSSCExprPtr r) {
  return std::make_unique<SQLRSSCComparison>(std::move(l), op, std::move(r));
}
SQLRSSCExprPtr K(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }

// Keeps the same rows twice, in SQLite and in leaves_, and joins client and agent through the wire
// driver set in SetUp. A test builds a row source tree, passes it to Run and compares the row
// texts with those of Query. A statement that changes rows has to be run on both sides, or the two
// copies drift apart.
class CrossCheck : public DictionaryTest {
 public:
  void SetUp() override {
    sql_dbc_fixture::reset();
    // Companies 100 and 200 share one driver and 300 has another, so a tree over 100 and 200 can
    // go out as one statement while a join of 100 and 300 cannot.
    for (int company : {100, 200}) sql_dbc_fixture::set_driver("tsqlt002", company, "udb5");
    sql_dbc_fixture::set_driver("tsqlt002", 300, "sqs7");
    agent_.Clear();
    agent_.SetLeaves(&leaves_);
    SQLServerEnvironment env;
    env.serverId = 5;
    // known is read when the agent asks, not when the environment is set. A company that a test
    // erases is therefore missing from the next request on, and one the client has just sent is
    // present.
    env.hasDictionary = [this](const char* name, int company) {
      return std::string(name) == "tsqlt002" && leaves_.known.count(company) > 0;
    };
    agent_.SetEnvironment(env);
    // Every request goes to the agent; the dictionaries the client sends
    // become known first.
    sql_dbc_fixture::set_wire_driver([this](uint32_t, const std::vector<unsigned char>& request) {
      const auto& sent = sql_dbc_fixture::send_dd_calls();
      // dds_ keeps its place between requests, so each dictionary sent is taken in once per test.
      // tables and companies run in parallel, and the name is compared as a prefix, so characters
      // after tsqlt002 do not matter. This has to come before HandleRequest, which would otherwise
      // still find the dictionary missing.
      for (; dds_ < sent.size(); ++dds_)
        for (size_t t = 0; t < sent[dds_].tables.size(); ++t)
          if (sent[dds_].tables[t].rfind("tsqlt002", 0) == 0) leaves_.known.insert(sent[dds_].companies[t]);
      const char* reply = nullptr;
      int32_t n = 0;
      EXPECT_EQ(agent_.HandleRequest(reinterpret_cast<const char*>(request.data()), static_cast<int32_t>(request.size()),
                                     &reply, &n),
                0);
      // The reply is copied out through the pointer and length the agent gave, so the client works
      // on bytes of its own.
      return std::vector<unsigned char>(reply, reply + n);
    });
    SQLSchemaPtr schema = SQLSchemaMgr::GetSchema("tsqlt002");
    // The dictionary decides which of the two columns comes first. Both ids serve below as indexes
    // into vectors of two elements, so they must be 0 and 1, in either order.
    a_ = schema->GetColumnId("a");
    b_ = schema->GetColumnId("b");
    text_ = schema->GetColumnDescriptor(a_);
    integer_ = schema->GetColumnDescriptor(b_);
    // Company 100 has the row (p, 10) twice, a null in each column and several repeated values, so
    // grouping, joins and sorts all meet ties and nulls. Company 200 ends with a row that is null
    // throughout, which must match nothing in a join.
    const std::vector<std::vector<Value>> rows[3] = {
        {{Str("p"), Int(10)}, {Str("q"), Int(20)}, {Str("p"), Int(30)}, {Null(), Int(20)}, {Str("r"), Null()},
         {Str("q"), Int(40)}, {Str("p"), Int(10)}},
        {{Str("x"), Int(20)}, {Str("y"), Int(30)}, {Str("z"), Int(30)}, {Null(), Null()}},
        {{Str("s"), Int(30)}, {Str("t"), Int(40)}},
    };
    const int companies[3] = {100, 200, 300};
    for (int k = 0; k < 3; ++k) {
      // SQLite holds one table per company, t100, t200 and t300, with a in front of b whatever the
      // dictionary says. Cols makes up for the difference in the select list.
      Table t("t" + std::to_string(companies[k]), {{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}});
      t.rows = rows[k];
      sqlite_.Load(t);
      // The driver's table in the dictionary's column order.
      std::vector<Column> columns(2);
      columns[static_cast<size_t>(a_)] = {"a", SQL_STRING, 30};
      columns[static_cast<size_t>(b_)] = {"b", SQL_INTEGER};
      auto d = std::make_shared<Table>("tsqlt002", columns);
      for (const auto& r : rows[k]) {
        std::vector<Value> cells(2);
        // Placed by column id: if b had id 0, the row (p, 10) would be stored here as (10, p).
        cells[static_cast<size_t>(a_)] = r[0];
        cells[static_cast<size_t>(b_)] = r[1];
        d->rows.push_back(cells);
      }
      leaves_.tables[companies[k]] = d;
      leaves_.known.insert(companies[k]);
    }
  }
  void TearDown() override {
    // The client goes first, while the agent that answers it still has its state.
    SQLNetAgentClient::DeleteInstance();
    agent_.Clear();
  }

  SQLRSPtr Fetch(int company) { return std::make_unique<SQLRSNetFetch>("tsqlt002", company); }
  // The offset reaches past the first table of a join: the tables have two columns each, so with
  // b_ = 1 the call B(0, 2) reads column 3, which is b of the right-hand table. Level 0 is the
  // current row and -1 the row of the enclosing query.
  SQLRSSCExprPtr A(int level = 0, int offset = 0) { return Ref(a_ + offset, text_, level); }
  SQLRSSCExprPtr B(int level = 0, int offset = 0) { return Ref(b_ + offset, integer_, level); }
  // Lists the columns in dictionary order, the order in which a fetch through the wire returns
  // them, so that row texts can be compared directly.
  std::string Cols(const std::string& t) { return a_ == 0 ? t + ".a, " + t + ".b" : t + ".b, " + t + ".a"; }
  // Replaces each %c by the columns of t100. The replacement holds no %c itself, so the loop ends.
  // Other percent signs stay as they are, such as those in 65 % 100 and 'q%'.
  std::string Sql(std::string sql) {
    for (size_t at; (at = sql.find("%c")) != std::string::npos;) sql.replace(at, 2, Cols("t100"));
    return sql;
  }
  // root is taken by reference because OptimizeRS consumes the tree and may return another one.
  // The callers look at the type of the new root afterwards to see whether the whole tree became a
  // single network fetch.
  std::vector<std::string> Run(SQLRSPtr& root, int bufferRows = 0) {
    root = SQLRowSource::OptimizeRS(std::move(root));
    SQLRSPrepareContext ctx;
    root->Prepare(&ctx);
    if (bufferRows) root->SetBufferSize(bufferRows);
    root->Attach(1);
    std::vector<std::string> rows = FetchAll(root.get());
    root->Close();
    return rows;
  }
  // The rows of company 100 read back through the wire.
  std::vector<std::string> Table100() {
    SQLRSPtr root = Fetch(100);
    return Sorted(Run(root));
  }
  // Counts the packets, over the requests recorded since the last clear_requests, whose rendered
  // text contains the given string. A packet counts once even if the string occurs in it twice.
  int Requests(const char* packet) {
    int n = 0;
    for (const auto& r : sql_dbc_fixture::requests())
      for (const std::string& p : sql_wire::Packets(r.bytes)) n += p.find(packet) != std::string::npos;
    return n;
  }

  SQLNetAgentServer agent_;
  Leaves leaves_;
  size_t dds_ = 0;
  SQLite sqlite_;
  int a_ = 0, b_ = 1;
  const SQLColumnDescriptor* text_ = nullptr;
  const SQLColumnDescriptor* integer_ = nullptr;
};

// A failed statement shows its error, not an unknown exception.
void Guarded(const std::function<void()>& body) {
  // The failure is recorded without throwing on, so the test still reaches its TearDown. An ASSERT
  // inside the body returns from the body only, which is the whole test here.
  try {
    body();
  } catch (const SQLException& e) {
    ADD_FAILURE() << e.GetSQLState() << " " << e.GetKDBError() << " " << e.GetMessageText();
  }
}

}  // namespace

TEST_F(CrossCheck, QueriesRunInTheDriverGiveSQLitesRows) {
  Guarded([&] {
  // The left outer join case refers to h by address, so h has to outlive the loop over the cases.
  // Its value 20 is written as a literal in the SQL text of that case.
  SQLParameter h;
  h.SetType(SQL_INTEGER, 0);
  h.BindInteger(20);
  struct Case {
    const char* name;
    std::function<SQLRSPtr(CrossCheck&)> tree;
    std::string sql;
    // False where SQL promises no row order; both results are then sorted before they are
    // compared.
    bool ordered;
  };
  const Case cases[] = {
      {"filter", [](CrossCheck& t) { return std::make_unique<SQLRSFilter>(t.Fetch(100), Cmp(t.B(), SQLRSSC_GREATER_THAN, K(15))); },
       "SELECT %c FROM t100 WHERE b > 15", false},
      {"string filter with OR and IS NULL",
       [](CrossCheck& t) {
         // Four rows qualify: (q, 20), (q, 40) and (p, 10) twice. The duplicate has to survive,
         // since the comparison is by list and not by set.
         return std::make_unique<SQLRSFilter>(
             t.Fetch(100), std::make_unique<SQLRSSCOr>(Cmp(t.A(), SQLRSSC_EQUAL, std::make_unique<SQLRSSCStringConst>("q", 1)),
                                                       std::make_unique<SQLRSSCComparison>(t.B(), SQLRSSC_EQUAL, K(10))));
       },
       "SELECT %c FROM t100 WHERE a = 'q' OR b = 10", false},
      // A projection over a sort is not here: the driver's own leaf always
      // takes the sort, the in-memory one never does.
      {"projection over a filter",
       [](CrossCheck& t) {
         return std::make_unique<SQLRSProject>(
             std::make_unique<SQLRSFilter>(t.Fetch(100), Cmp(t.B(), SQLRSSC_LESS_THAN, K(35))), Ints({t.b_}));
       },
       "SELECT b FROM t100 WHERE b < 35", false},
      {"descending sort",
       [](CrossCheck& t) {
         // Nulls rank highest in the driver but lowest by default in SQLite, hence the NULLS FIRST
         // in the text. The two keys cover the whole row, so only the identical (p, 10) rows tie
         // and the exact order can be compared: (r, null), (q, 40), (p, 30), (null, 20), (q, 20),
         // then (p, 10) twice.
         auto specs = std::make_unique<SQLSortSpecList>();
         specs->Append({t.b_, SQLSortDescending});
         specs->Append({t.a_, SQLSortDescending});
         return std::make_unique<SQLRSSort>(t.Fetch(100), std::move(specs));
       },
       "SELECT %c FROM t100 ORDER BY b DESC NULLS FIRST, a DESC NULLS FIRST", true},
      {"ascending sort on the text",
       [](CrossCheck& t) {
         auto specs = std::make_unique<SQLSortSpecList>();
         specs->Append({t.a_, SQLSortAscending});
         specs->Append({t.b_, SQLSortAscending});
         return std::make_unique<SQLRSSort>(t.Fetch(100), std::move(specs));
       },
       "SELECT %c FROM t100 ORDER BY a NULLS LAST, b NULLS LAST", true},
      {"grouping with COUNT(*), SUM and MAX",
       [](CrossCheck& t) {
         // The nulls in a form a group of their own. The result is p with 3, 50, 30, then q with
         // 2, 60, 40, then r with 1, null, null, and the null group with 1, 20, 20.
         auto specs = std::make_unique<SQLGroupSpecList>();
         specs->Append({t.a_, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
         specs->Append({0, SQLGroupSpec::CountStar, SQLSetFuncCount});
         specs->Append({t.b_, SQLGroupSpec::SetFunction, SQLSetFuncSum});
         specs->Append({t.b_, SQLGroupSpec::SetFunction, SQLSetFuncMax});
         return std::make_unique<SQLRSGroup>(t.Fetch(100), Ints({t.a_}), std::move(specs));
       },
       "SELECT a, COUNT(*), SUM(b), MAX(b) FROM t100 GROUP BY a", false},
      {"join of two companies on one driver",
       [](CrossCheck& t) {
         return std::make_unique<SQLRSFilter>(std::make_unique<SQLRSCrossJoin>(t.Fetch(100), t.Fetch(200)),
                                              Cmp(t.B(), SQLRSSC_EQUAL, t.B(0, 2)));
       },
       "SELECT %c, t200." + std::string("a, t200.b") + " FROM t100, t200 WHERE t100.b = t200.b", false},
      {"left outer join with a host variable",
       [&h](CrossCheck& t) {
         // Only (p, 30) finds partners, y and z. The other six rows come out once each with nulls
         // on the right, eight rows in all. Testing t200.b > 20 in a filter above the join would
         // drop those six.
         return std::make_unique<SQLRSLeftOuterJoin>(
             t.Fetch(100), t.Fetch(200),
             std::make_unique<SQLRSSCAnd>(Cmp(t.B(), SQLRSSC_EQUAL, t.B(0, 2)),
                                          Cmp(t.B(0, 2), SQLRSSC_GREATER_THAN, std::make_unique<SQLRSSCParameterRef>(&h))));
       },
       "SELECT %c, t200.a, t200.b FROM t100 LEFT JOIN t200 ON t100.b = t200.b AND t200.b > 20", false},
      {"correlated subquery on the same driver",
       [](CrossCheck& t) {
         // B(-1) inside the subquery reads b of the company 100 row being tested. The rows with
         // 20, 20 and 30 find a partner, so three remain.
         SQLRSPtr sub = std::make_unique<SQLRSFilter>(t.Fetch(200), Cmp(t.B(), SQLRSSC_EQUAL, t.B(-1)));
         return std::make_unique<SQLRSFilter>(t.Fetch(100), std::make_unique<SQLRSSCExists>(std::move(sub)));
       },
       "SELECT %c FROM t100 WHERE EXISTS (SELECT 1 FROM t200 WHERE t200.b = t100.b)", false},
      {"join over two drivers",
       [](CrossCheck& t) {
         return std::make_unique<SQLRSFilter>(std::make_unique<SQLRSCrossJoin>(t.Fetch(100), t.Fetch(300)),
                                              Cmp(t.B(), SQLRSSC_EQUAL, t.B(0, 2)));
       },
       "SELECT %c, t300.a, t300.b FROM t100, t300 WHERE t100.b = t300.b", false},
  };
  for (const Case& c : cases) {
    // The join texts name the right-hand columns as a, b, which fits only a dictionary with a in
    // front.
    if (a_ != 0 && std::string(c.name).find("join") != std::string::npos) continue;  // column texts in a, b order
    SQLRSPtr root = c.tree(*this);
    std::vector<std::string> got = Run(root);
    std::vector<std::string> want = sqlite_.Query(Sql(c.sql));
    if (!c.ordered) {
      got = Sorted(got);
      want = Sorted(want);
    }
    EXPECT_EQ(got, want) << c.name;
    // Two drivers cannot be served by one statement, so that join keeps a node of the client's own
    // at the top.
    if (std::string(c.name) != "join over two drivers") {
      EXPECT_NE(dynamic_cast<SQLRSNetFetch*>(root.get()), nullptr) << c.name << ": all of it ran in the driver";
    }
    SQLNetAgentClient::DeleteInstance();
  }
  });
}

TEST_F(CrossCheck, AHostVariableBoundAgainGivesTheNewRowsAndFetchesComeInSets) {
  Guarded([&] {
  SQLParameter h;
  h.SetType(SQL_INTEGER, 0);
  // Optimised and prepared by hand and not through Run, because the same prepared tree must serve
  // several bindings.
  SQLRSPtr root = SQLRowSource::OptimizeRS(std::make_unique<SQLRSFilter>(
      Fetch(100), Cmp(B(), SQLRSSC_GREATER_THAN_OR_EQUAL, std::make_unique<SQLRSSCParameterRef>(&h))));
  SQLRSPrepareContext ctx;
  root->Prepare(&ctx);
  root->SetBufferSize(2);
  root->Attach(1);
  // The three bounds give six rows, four rows and none. The row with a null b qualifies for none
  // of them.
  for (int bound : {0, 20, 50}) {
    h.BindInteger(bound);
    sql_dbc_fixture::clear_requests();
    EXPECT_EQ(Sorted(FetchAll(root.get())),
              Sorted(sqlite_.Query(Sql("SELECT %c FROM t100 WHERE b >= " + std::to_string(bound)))))
        << bound;
    // Ends the current result but leaves the tree prepared and attached, so the next FetchAll
    // executes again with the newly bound value.
    root->Break();
  }
  root->Close();
  // Six rows in sets of two: the first set rides with the Exec, two more
  // Fetches follow (the last one ends the result).
  h.BindInteger(0);
  sql_dbc_fixture::clear_requests();
  // Attached again after Close without a second Prepare. The requests were cleared just before, so
  // the count below covers this execution only.
  root->Attach(1);
  EXPECT_EQ(FetchAll(root.get()).size(), 6u);
  EXPECT_GE(Requests(" 17 i:2"), 3);
  root->Close();
  });
}

TEST_F(CrossCheck, DeleteAndUpdateChangeTheRowsSQLiteChanges) {
  Guarded([&] {
  SQLParameter h;
  h.SetType(SQL_INTEGER, 0);
  h.BindInteger(25);
  {
    // UPDATE t100 SET a = 'u', b = b + ... WHERE b < :h
    SQLRSSCExprList values;
    // The values pair with the columns by position: the first goes to a, the second to b.
    values.push_back(std::make_unique<SQLRSSCStringConst>("u", 1));
    values.push_back(std::make_unique<SQLRSSCParameterRef>(&h));
    auto columns = std::make_unique<intList>();
    columns->Append(a_);
    columns->Append(b_);
    // One host variable is both the new value of b and the bound of the condition, so binding it
    // once changes both.
    SQLETNetUpdate upd("tsqlt002", 100, std::move(columns), std::move(values),
                       Cmp(B(), SQLRSSC_LESS_THAN, std::make_unique<SQLRSSCParameterRef>(&h)));
    SQLRSPrepareContext ctx;
    upd.Prepare(&ctx);
    upd.Attach(1);
    sqlite_.Exec("UPDATE t100 SET a = 'u', b = 25 WHERE b < 25");
    // Rows with b of 10, 20, 20 and 10 are below 25; the null is not. All four now hold 25, so the
    // second run finds them again below 35 together with the 30 and changes five.
    EXPECT_EQ(upd.Exec(), 4);
    EXPECT_EQ(Table100(), Sorted(sqlite_.Query(Sql("SELECT %c FROM t100"))));
    h.BindInteger(35);
    sqlite_.Exec("UPDATE t100 SET a = 'u', b = 35 WHERE b < 35");
    EXPECT_EQ(upd.Exec(), 5);
    EXPECT_EQ(Table100(), Sorted(sqlite_.Query(Sql("SELECT %c FROM t100"))));
    upd.Close();
  }
  {
    // DELETE FROM t100 WHERE a = 'u' OR b IS NULL... (as b > :h)
    h.BindInteger(36);
    SQLETNetDelete del("tsqlt002", 100, Cmp(B(), SQLRSSC_GREATER_THAN, std::make_unique<SQLRSSCParameterRef>(&h)));
    SQLRSPrepareContext ctx;
    del.Prepare(&ctx);
    del.Attach(1);
    sqlite_.Exec("DELETE FROM t100 WHERE b > 36");
    // Only (q, 40) is above 36. Executing the same prepared delete again finds nothing left and
    // reports 0.
    EXPECT_EQ(del.Exec(), 1);
    EXPECT_EQ(Table100(), Sorted(sqlite_.Query(Sql("SELECT %c FROM t100"))));
    EXPECT_EQ(del.Exec(), 0);
    del.Close();
  }
  {
    // Without a condition every row goes, also the one whose b is null: five updated rows and (r,
    // null) make six.
    SQLETNetDelete all("tsqlt002", 100, nullptr);
    SQLRSPrepareContext ctx;
    all.Prepare(&ctx);
    all.Attach(1);
    EXPECT_EQ(all.Exec(), 6);
    EXPECT_EQ(Table100(), std::vector<std::string>());
    all.Close();
  }
  });
}

TEST_F(CrossCheck, ADictionaryTheDriverLacksIsSentAndTheRequestGoesOn) {
  Guarded([&] {
  // The driver loses the dictionary of company 200 while the client still has its own, so the
  // agent must ask for it in the middle of the request.
  leaves_.known.erase(200);
  SQLRSPtr root = std::make_unique<SQLRSFilter>(std::make_unique<SQLRSCrossJoin>(Fetch(100), Fetch(200)),
                                                Cmp(B(), SQLRSSC_EQUAL, B(0, 2)));
  std::vector<std::string> got = Sorted(Run(root));
  if (a_ == 0) {
    EXPECT_EQ(got, Sorted(sqlite_.Query("SELECT t100.a, t100.b, t200.a, t200.b FROM t100, t200 WHERE t100.b = t200.b")));
  }
  // Exactly one dictionary goes out, since company 100 was known already. Afterwards the agent
  // must not hold back any packet of the interrupted request.
  ASSERT_EQ(sql_dbc_fixture::send_dd_calls().size(), 1u);
  EXPECT_EQ(leaves_.known.count(200), 1u);
  EXPECT_FALSE(agent_.HasPending());
  });
}

TEST_F(CrossCheck, ConditionsAndExpressionsRebuiltInTheDriverGiveSQLitesRows) {
  Guarded([&] {
    SQLParameter text, missing;
    text.SetType(SQL_STRING, 10);
    text.BindString("q", 1);
    missing.SetType(SQL_INTEGER, 0);
    missing.SetNull();
    // The expressions can only be moved, which rules out an initializer list, so this builds a
    // list of one or two. A null second argument is left out.
    auto list = [](SQLRSSCExprPtr a, SQLRSSCExprPtr b = nullptr) {
      SQLRSSCExprList l;
      l.push_back(std::move(a));
      if (b) l.push_back(std::move(b));
      return l;
    };
    auto str = [](const char* s) { return std::make_unique<SQLRSSCStringConst>(s, static_cast<uint32_t>(strlen(s))); };
    struct Case {
      const char* name;
      std::function<SQLRSSCCondPtr(CrossCheck&)> condition;
      const char* where;
    };
    const Case cases[] = {
        {"NOT", [](CrossCheck& t) { return std::make_unique<SQLRSSCNot>(Cmp(t.B(), SQLRSSC_EQUAL, K(20))); },
         "NOT (b = 20)"},
        {"BETWEEN",
         [&](CrossCheck& t) { return std::make_unique<SQLRSSCBetween>(list(t.B()), list(K(15)), list(K(30))); },
         "b BETWEEN 15 AND 30"},
        {"row value comparison",
         [&](CrossCheck& t) {
           // Decided by a first and by b only on a tie: q and r rows pass whatever their b, of the
           // p rows just the one with 30.
           return std::make_unique<SQLRSSCComparison>(list(t.A(), t.B()), SQLRSSC_GREATER_THAN, list(str("p"), K(10)));
         },
         "(a, b) > ('p', 10)"},
        {"IN set", [&](CrossCheck& t) { return std::make_unique<SQLRSSCInSet>(t.A(), list(str("p"), str("r"))); },
         "a IN ('p', 'r')"},
        {"LIKE", [&](CrossCheck& t) { return std::make_unique<SQLRSSCLike>(t.A(), str("q.*")); }, "a LIKE 'q%'"},
        {"arithmetic",
         [](CrossCheck& t) {
           // The bound is met exactly by b = 30, where 65 > 65 is false, so only b = 40 with 85
           // passes.
           return Cmp(std::make_unique<SQLRSSCAdd>(std::make_unique<SQLRSSCMultiply>(t.B(), K(2)), K(5)),
                      SQLRSSC_GREATER_THAN, std::make_unique<SQLRSSCModulo>(K(65), K(100)));
         },
         "b * 2 + 5 > 65 % 100"},
        {"subtraction", [](CrossCheck& t) { return Cmp(std::make_unique<SQLRSSCSubtract>(t.B(), K(5)), SQLRSSC_EQUAL, K(15)); },
         "b - 5 = 15"},
        {"concatenation",
         [&](CrossCheck& t) {
           return Cmp(std::make_unique<SQLRSSCConcatenate>(t.A(), str("x")), SQLRSSC_EQUAL, str("px"));
         },
         "a || 'x' = 'px'"},
        {"string host variable",
         [&](CrossCheck& t) { return Cmp(t.A(), SQLRSSC_EQUAL, std::make_unique<SQLRSSCParameterRef>(&text)); },
         "a = 'q'"},
        {"null host variable",
         [&](CrossCheck& t) { return Cmp(t.B(), SQLRSSC_EQUAL, std::make_unique<SQLRSSCParameterRef>(&missing)); },
         "b = NULL"},
        {"IN subquery",
         [](CrossCheck& t) {
           // The subquery returns a null among its values, so a b without a match gives unknown
           // and not false. The rows with 20, 20 and 30 remain.
           return std::make_unique<SQLRSSCInSubquery>(t.B(), std::make_unique<SQLRSProject>(t.Fetch(200), Ints({t.b_})));
         },
         "b IN (SELECT b FROM t200)"},
        {"scalar subquery",
         [](CrossCheck& t) {
           // No group columns means one row for the whole table. MAX skips the null and gives 30,
           // so one row of company 100 matches.
           auto specs = std::make_unique<SQLGroupSpecList>();
           specs->Append({t.b_, SQLGroupSpec::SetFunction, SQLSetFuncMax});
           return Cmp(t.B(), SQLRSSC_EQUAL,
                      std::make_unique<SQLRSSCScalarSubquery>(
                          std::make_unique<SQLRSGroup>(t.Fetch(200), Ints({}), std::move(specs))));
         },
         "b = (SELECT MAX(b) FROM t200)"},
    };
    for (const Case& c : cases) {
      SQLRSPtr root = std::make_unique<SQLRSFilter>(Fetch(100), c.condition(*this));
      std::vector<std::string> got = Sorted(Run(root));
      EXPECT_EQ(got, Sorted(sqlite_.Query(Sql(std::string("SELECT %c FROM t100 WHERE ") + c.where)))) << c.name;
      EXPECT_NE(dynamic_cast<SQLRSNetFetch*>(root.get()), nullptr) << c.name << ": all of it ran in the driver";
      SQLNetAgentClient::DeleteInstance();
    }
  });
}

TEST_F(CrossCheck, AnErrorInTheDriverReachesTheClientAsTheSameException) {
  // b / 0 fails in the driver as it fails in the client's own executor.
  auto tree = [this](SQLRSPtr leaf) {
    return std::make_unique<SQLRSFilter>(std::move(leaf),
                                         Cmp(std::make_unique<SQLRSSCDivide>(B(), K(0)), SQLRSSC_EQUAL, K(1)));
  };
  std::string local;
  try {
    // Runs the same tree over the in-memory table directly, without the wire, to learn what the
    // error looks like there.
    Rows(tree(Leaf(leaves_.tables.at(100))));
  } catch (const SQLException& e) {
    local = std::string(e.GetSQLState()) + " " + std::to_string(e.GetKDBError()) + " " + e.GetMessageText();
  }
  // Without this, two runs that both succeed would compare as equal empty strings.
  ASSERT_FALSE(local.empty()) << "the local run fails";
  std::string remote;
  SQLRSPtr root = tree(Fetch(100));
  try {
    Run(root);
  } catch (const SQLException& e) {
    remote = std::string(e.GetSQLState()) + " " + std::to_string(e.GetKDBError()) + " " + e.GetMessageText();
  }
  EXPECT_EQ(remote, local);
  EXPECT_FALSE(agent_.HasPending());
  // The connection goes on: the next statement runs on it.
  SQLRSPtr next = Fetch(100);
  // All seven rows arrive through the same client instance, which was not deleted after the error.
  EXPECT_EQ(Sorted(Run(next)).size(), 7u);
}
