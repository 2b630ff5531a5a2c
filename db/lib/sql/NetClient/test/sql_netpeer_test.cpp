// Push-down through the statement-wire peer (test/peers/sqlwire, Python
// over SQLite, run as a child over a pipe): trees over network fetches are
// optimised, run through the wire client and the peer, and give the rows
// SQLite gives for the same query on the same tables; the shape after
// optimisation shows what ran in the driver.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/NetClient/sql_rsnetfetch.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/test/fixture/sql_dictionary_test.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "db/lib/sql/test/fixture/sql_wire_render.h"
#include "test/peers/dbdrv/dbdrv_sqlwire.h"
#include "test/support/kse_test.h"

using namespace sqlrs_test;

namespace {

using PeerProcess = DbdrvSqlWire;

// Strings are quoted but not escaped, so the rows of the fixture must hold text without quotes or
// backslashes.
std::string JsonValue(const Value& v, SQLType type) {
  if (v.null) return "null";
  if (type == SQL_STRING) return "\"" + v.s + "\"";
  return std::to_string(v.i);
}

// Each table exists twice: in SQLite, which gives the expected rows, and in the peers, which
// answer the wire requests. SetUp fills SQLite and tables_; a test must call StartPeers itself
// before it runs a tree, because the peers are loaded from tables_.
class PeerTest : public DictionaryTest {
 public:
  void SetUp() override {
    sql_dbc_fixture::reset();
    sql_dbc_fixture::set_driver("tsqlt002", 100, "udb5");
    sql_dbc_fixture::set_driver("tsqlt002", 200, "udb5");
    sql_dbc_fixture::set_driver("tsqlt002", 300, "sqs7");
    // A peer per connection (each holds every table).
    peers_.clear();
    // Serials count from 1, so with two peers serial 1 goes to the first, 2 to the second and 3 to
    // the first again. The remainder needs a non-empty peers_, hence StartPeers before the first
    // request.
    sql_dbc_fixture::set_wire_driver([this](uint32_t serial, const std::vector<unsigned char>& request) {
      return peers_.at((serial - 1) % peers_.size())->Call(request);
    });
    SQLSchemaPtr schema = SQLSchemaMgr::GetSchema("tsqlt002");
    // The schema decides which of the two columns comes first. Trees and expected queries take the
    // order from a_ and b_ instead of assuming it.
    a_ = schema->GetColumnId("a");
    b_ = schema->GetColumnId("b");
    text_ = schema->GetColumnDescriptor(a_);
    integer_ = schema->GetColumnDescriptor(b_);
    // Each row is written as a, b whatever the schema's order. The values cover the awkward cases:
    // NULL in either column, 20 twice in the first table and 30 twice in the second, so that joins
    // meet unmatched and multiple partners.
    const std::vector<std::vector<Value>> rows[3] = {
        {{Str("p"), Int(10)}, {Str("q"), Int(20)}, {Str("p"), Int(30)}, {Null(), Int(20)}, {Str("r"), Null()},
         {Str("q"), Int(40)}},
        {{Str("x"), Int(20)}, {Str("y"), Int(30)}, {Str("z"), Int(30)}, {Null(), Null()}},
        {{Str("s"), Int(30)}, {Str("t"), Int(40)}},
    };
    const int companies[3] = {100, 200, 300};
    for (int k = 0; k < 3; ++k) {
      // The SQLite tables are named after the company, as t100, t200 and t300, since there each
      // company's rows need a table of their own.
      auto t = std::make_shared<Table>("t" + std::to_string(companies[k]),
                                       std::vector<Column>{{"a", SQL_STRING, 30}, {"b", SQL_INTEGER}});
      for (const auto& r : rows[k]) t->rows.push_back(r);
      sqlite_.Load(*t);
      tables_.push_back(t);
    }
  }
  void TearDown() override {
    // The client goes before the peers: a request sent while it shuts down would otherwise find
    // peers_ empty and divide by zero in the wire callback.
    SQLNetAgentClient::DeleteInstance();
    peers_.clear();
  }
  // Starts the peers with the rows in the schema's column order.
  void StartPeers() {
    for (int p = 0; p < 2; ++p) {
      peers_.push_back(std::make_unique<PeerProcess>());
      for (size_t k = 0; k < tables_.size(); ++k) {
        // Must follow the order of the companies array in SetUp, which is the order of tables_.
        const int company = k == 0 ? 100 : k == 1 ? 200 : 300;
        std::string json = "{\"table\": \"tsqlt002\", \"company\": " + std::to_string(company) +
                           ", \"columns\": [[\"a\", \"string\", 30], [\"b\", \"integer\", 4]], \"rows\": [";
        bool first = true;
        for (const auto& r : tables_[k]->rows) {
          // The column ids index the two cells, so they have to be 0 and 1 in some order. With a_
          // = 0 and b_ = 1 the row p, 10 goes out as ["p", 10].
          std::string cells[2];
          cells[a_] = JsonValue(r[0], SQL_STRING);
          cells[b_] = JsonValue(r[1], SQL_INTEGER);
          json += std::string(first ? "" : ", ") + "[" + cells[0] + ", " + cells[1] + "]";
          first = false;
        }
        peers_.back()->Command(json + "]}");
      }
    }
  }
  SQLRSPtr Fetch(int company) { return std::make_unique<SQLRSNetFetch>("tsqlt002", company); }
  // Level 0 is the row of the operator's own input, and the subqueries here use -1 for the row of
  // the enclosing query. An offset of 2 steps over the two columns of a join's left side, so A(0,
  // 2) is column a of the right side.
  SQLRSSCExprPtr A(int level = 0, int offset = 0) { return Ref(a_ + offset, text_, level); }
  SQLRSSCExprPtr B(int level = 0, int offset = 0) { return Ref(b_ + offset, integer_, level); }
  // Columns as the SQLite query names them.
  std::string Cols(const std::string& t) { return a_ == 0 ? t + ".a, " + t + ".b" : t + ".b, " + t + ".a"; }
  // Replaces the caller's root with the optimised tree, so that a test can look at its shape after
  // the rows are read. Optimising comes first because it may return another root, and the later
  // calls must go to that one.
  std::vector<std::string> Run(SQLRSPtr& root) {
    root = SQLRowSource::OptimizeRS(std::move(root));
    SQLRSPrepareContext ctx;
    root->Prepare(&ctx);
    root->Attach(1);
    std::vector<std::string> rows = FetchAll(root.get());
    root->Close();
    return rows;
  }

  std::vector<std::unique_ptr<PeerProcess>> peers_;
  // Holds the tables in the order 100, 200, 300, which StartPeers relies on to find each company.
  std::vector<std::shared_ptr<Table>> tables_;
  SQLite sqlite_;
  int a_ = 0, b_ = 1;
  // Both descriptors come from the schema manager and are not freed here.
  const SQLColumnDescriptor* text_ = nullptr;
  const SQLColumnDescriptor* integer_ = nullptr;
};

SQLRSSCCondPtr Cmp(SQLRSSCExprPtr l, SQLRSSCCompOperator op, SQLRSSCExprPtr r) {
  return std::make_unique<SQLRSSCComparison>(std::move(l), op, std::move(r));
}
SQLRSSCExprPtr K(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }

}  // namespace

// Each tree has a single fetch at its bottom, so every operator above it can move into the driver
// and the optimised root must be the fetch itself.
TEST_F(PeerTest, PushedFiltersSortsGroupingsAndProjectionsGiveSQLitesRows) {
  StartPeers();
  struct Case {
    const char* name;
    // Builds the tree only when its case runs, because Run consumes and replaces it.
    std::function<SQLRSPtr(PeerTest&)> tree;
    std::string sql;
    // True when the query fixes the row order, so that the rows are compared as they arrive.
    bool ordered;
  };
  // The filter keeps four of the six rows, those with b = 20, 30, 20 and 40; NULL > 15 is not
  // true, so the row r drops out.
  const Case cases[] = {
      {"filter", [](PeerTest& t) { return std::make_unique<SQLRSFilter>(t.Fetch(100), Cmp(t.B(), SQLRSSC_GREATER_THAN, K(15))); },
       "SELECT %c FROM t100 WHERE b > 15", false},
      {"projection and descending sort",
       [](PeerTest& t) {
         // SQLite takes NULL as the smallest value and would put it last in a descending sort. The
         // query therefore asks for NULLS FIRST, to match an order of NULL, 40, 30, 20, 20, 10.
         auto specs = std::make_unique<SQLSortSpecList>();
         specs->Append({t.b_, SQLSortDescending});
         return std::make_unique<SQLRSProject>(std::make_unique<SQLRSSort>(t.Fetch(100), std::move(specs)), Ints({t.b_}));
       },
       "SELECT b FROM t100 ORDER BY b DESC NULLS FIRST", true},
      {"grouping with COUNT(*), SUM and AVG",
       [](PeerTest& t) {
         // The specs are the output columns in order: a, the row count, the sum and the maximum of
         // b. Group p gives 2, 40, 30 and q gives 2, 60, 40; the row with a NULL forms its own
         // group, and r has a count of 1 but NULL for sum and maximum.
         auto specs = std::make_unique<SQLGroupSpecList>();
         specs->Append({t.a_, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
         specs->Append({0, SQLGroupSpec::CountStar, SQLSetFuncCount});
         specs->Append({t.b_, SQLGroupSpec::SetFunction, SQLSetFuncSum});
         specs->Append({t.b_, SQLGroupSpec::SetFunction, SQLSetFuncMax});
         return std::make_unique<SQLRSGroup>(t.Fetch(100), Ints({t.a_}), std::move(specs));
       },
       "SELECT a, COUNT(*), SUM(b), MAX(b) FROM t100 GROUP BY a", false},
  };
  for (const Case& c : cases) {
    SQLRSPtr root = c.tree(*this);
    std::vector<std::string> got = Run(root);
    EXPECT_NE(dynamic_cast<SQLRSNetFetch*>(root.get()), nullptr) << c.name << ": all of it ran in the driver";
    std::string sql = c.sql;
    // The column list depends on the schema's order, known only at run time, so it is filled in
    // here. Queries without %c stay as they are.
    if (size_t at = sql.find("%c"); at != std::string::npos) sql.replace(at, 2, Cols("t100"));
    std::vector<std::string> want = sqlite_.Query(sql);
    // Without an ORDER BY neither side promises an order, so both are sorted before the
    // comparison.
    if (!c.ordered) {
      got = Sorted(got);
      want = Sorted(want);
    }
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST_F(PeerTest, JoinsOfOneDriverMergeIntoOneFetchOthersStayOnTheClient) {
  StartPeers();
  // The same tree runs against a table of the same driver (200) and one of another driver (300);
  // only the place of the join may differ, not the rows. The first gives four rows, as the two 20s
  // meet x and the 30 meets both y and z; the second gives two.
  for (int other : {200, 300}) {
    SQLRSPtr root = std::make_unique<SQLRSFilter>(std::make_unique<SQLRSCrossJoin>(Fetch(100), Fetch(other)),
                                                  Cmp(B(), SQLRSSC_EQUAL, B(0, 2)));
    std::vector<std::string> got = Sorted(Run(root));
    const std::string t = "t" + std::to_string(other);
    std::vector<std::string> want =
        Sorted(sqlite_.Query("SELECT " + Cols("t100") + ", " + Cols(t) + " FROM t100, " + t + " WHERE t100.b = " + t + ".b"));
    EXPECT_EQ(got, want) << other;
    // The cast gives null when the root is still an operator of the client, which is the expected
    // outcome for table 300.
    auto* fetch = dynamic_cast<SQLRSNetFetch*>(root.get());
    if (other == 200) {
      ASSERT_NE(fetch, nullptr) << "one driver: one fetch";
      const char* p = nullptr;
      int32_t n = 0;
      fetch->GetTokenString().GetString(&p, &n);
      // A position of 0 makes the expected text a prefix, so whatever follows it is not compared.
      // The column numbers are those of the joined row: with b_ = 1 they are 1 for t100 and 3 for
      // t200.
      EXPECT_EQ(sql_wire::Render(reinterpret_cast<const unsigned char*>(p), n).find("304 410 s:1 540 s:0 s:" + std::to_string(b_) + " 540 s:0 s:" + std::to_string(b_ + 2) +
                     " 307 308 m8'tsqlt002' s:100 1003 308 m8'tsqlt002' s:200 1003"),
                0u)
          << "the filter over the cross join, in the driver";
    } else {
      EXPECT_EQ(fetch, nullptr) << "two drivers: the join runs on the client";
    }
  }
}

TEST_F(PeerTest, ACorrelatedSubqueryOnAnotherDriverSendsTheOuterValueAtEveryExecution) {
  StartPeers();
  // SELECT * FROM t100 WHERE EXISTS (SELECT * FROM t300 WHERE t300.b = t100.b)
  SQLRSPtr sub = std::make_unique<SQLRSFilter>(Fetch(300), Cmp(B(), SQLRSSC_EQUAL, B(-1)));
  SQLRSPtr root = std::make_unique<SQLRSFilter>(Fetch(100), std::make_unique<SQLRSSCExists>(std::move(sub)));
  // Forgets earlier requests, so that the bindings collected below come from this run alone.
  sql_dbc_fixture::clear_requests();
  std::vector<std::string> got = Sorted(Run(root));
  EXPECT_EQ(got, Sorted(sqlite_.Query("SELECT " + Cols("t100") +
                                      " FROM t100 WHERE EXISTS (SELECT 1 FROM t300 WHERE t300.b = t100.b)")));
  // The bindings sent to the second driver: one per outer row with a value.
  std::vector<std::string> bound;
  for (const auto& r : sql_dbc_fixture::requests())
    for (const std::string& p : sql_wire::Packets(r.bytes))
      if (r.serial != 1 && p.find(" 13 i:1 ") != std::string::npos) bound.push_back(p.substr(p.rfind(' ') + 1));
  // Five of the six outer rows have a value in b: 10, 20, 30, 20 and 40. The repeated 20 counts
  // twice, and the limit is a lower bound, so further packets of this form do no harm.
  EXPECT_GE(bound.size(), 5u);
  // 30 and 40 are the values that occur in t300, so these two bindings are the ones that let the
  // rows p and q through.
  EXPECT_NE(std::find(bound.begin(), bound.end(), "i:30"), bound.end());
  EXPECT_NE(std::find(bound.begin(), bound.end(), "i:40"), bound.end());
}

TEST_F(PeerTest, AMergedLeftOuterJoinBindsTheHostVariablesOfItsCondition) {
  StartPeers();
  // SELECT * FROM t100 LEFT JOIN t200 ON t100.b = t200.b AND t200.b > :h
  SQLParameter h;
  // h is declared ahead of the tree that refers to it by address, so it is destroyed after the
  // tree.
  h.SetType(SQL_INTEGER, 0);
  h.BindInteger(20);
  // The test on h belongs to the join condition, not to a filter above it, so it must not remove
  // rows of t100. The row p, 30 matches y and z and the other five rows come out once with NULLs,
  // which makes seven rows.
  SQLRSPtr root = std::make_unique<SQLRSLeftOuterJoin>(
      Fetch(100), Fetch(200),
      std::make_unique<SQLRSSCAnd>(Cmp(B(), SQLRSSC_EQUAL, B(0, 2)),
                                   Cmp(B(0, 2), SQLRSSC_GREATER_THAN, std::make_unique<SQLRSSCParameterRef>(&h))));
  std::vector<std::string> got = Sorted(Run(root));
  auto* fetch = dynamic_cast<SQLRSNetFetch*>(root.get());
  ASSERT_NE(fetch, nullptr) << "one driver: one fetch";
  // The merged fetch has to carry the host variable along, since its condition now runs in the
  // driver.
  EXPECT_EQ(fetch->GetParameters().NrElements(), 1);
  EXPECT_EQ(got, Sorted(sqlite_.Query("SELECT " + Cols("t100") + ", " + Cols("t200") +
                                      " FROM t100 LEFT JOIN t200 ON t100.b = t200.b AND t200.b > 20")));
}

TEST_F(PeerTest, AGroupedJoinOnTwoDriversGroupsOnTheClientOverAFilteredFetch) {
  StartPeers();
  // SELECT t100.a, COUNT(*) FROM t100, t300 WHERE t100.b = t300.b GROUP BY t100.a
  auto specs = std::make_unique<SQLGroupSpecList>();
  // Joining on b leaves p with 30 and q with 40, each with one partner in t300, so both groups
  // have a count of 1.
  specs->Append({a_, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
  specs->Append({0, SQLGroupSpec::CountStar, SQLSetFuncCount});
  SQLRSPtr root = std::make_unique<SQLRSGroup>(
      std::make_unique<SQLRSFilter>(std::make_unique<SQLRSCrossJoin>(Fetch(100), Fetch(300)), Cmp(B(), SQLRSSC_EQUAL, B(0, 2))),
      Ints({a_}), std::move(specs));
  std::vector<std::string> got = Sorted(Run(root));
  EXPECT_EQ(got, Sorted(sqlite_.Query("SELECT t100.a, COUNT(*) FROM t100, t300 WHERE t100.b = t300.b GROUP BY t100.a")));
  auto* group = dynamic_cast<SQLRSGroup*>(root.get());
  ASSERT_NE(group, nullptr);
  // The join sits directly below the grouping: no filter node remains between them, because its
  // condition has moved into the right fetch.
  auto* join = dynamic_cast<SQLRSCrossJoin*>(group->GetChild());
  ASSERT_NE(join, nullptr);
  auto* inner = dynamic_cast<SQLRSNetFetch*>(join->GetRight());
  ASSERT_NE(dynamic_cast<SQLRSNetFetch*>(join->GetLeft()), nullptr);
  ASSERT_NE(inner, nullptr);
  // GetString hands out the buffer and a length, not a terminated text, so both go to Render.
  const char* p = nullptr;
  int32_t n = 0;
  inner->GetTokenString().GetString(&p, &n);
  const std::string inner_tree = sql_wire::Render(reinterpret_cast<const unsigned char*>(p), n);
  // Position 0 means that the tree sent for the right side begins with this text, the same start
  // as the filter in the merged join above.
  EXPECT_EQ(inner_tree.find("304 410 s:1 "), 0u) << inner_tree;
  EXPECT_NE(inner_tree.find(" 541 "), std::string::npos) << "filtered on the outer row's value: " << inner_tree;
}

TEST_F(PeerTest, ACorrelatedSubqueryOnTheSameDriverRunsInsideTheOuterFetch) {
  StartPeers();
  // SELECT * FROM t100 WHERE EXISTS (SELECT * FROM t200 WHERE t200.b = t100.b)
  SQLRSPtr sub = std::make_unique<SQLRSFilter>(Fetch(200), Cmp(B(), SQLRSSC_EQUAL, B(-1)));
  // The same shape as the subquery on another driver, but with both tables on one. The rows with b
  // = 20, 30 and 20 pass; p, 30 comes out once although two rows of t200 match it, since EXISTS
  // only asks whether there is one.
  SQLRSPtr root = std::make_unique<SQLRSFilter>(Fetch(100), std::make_unique<SQLRSSCExists>(std::move(sub)));
  std::vector<std::string> got = Sorted(Run(root));
  EXPECT_NE(dynamic_cast<SQLRSNetFetch*>(root.get()), nullptr) << "all of it in the driver";
  EXPECT_EQ(got, Sorted(sqlite_.Query("SELECT " + Cols("t100") +
                                      " FROM t100 WHERE EXISTS (SELECT 1 FROM t200 WHERE t200.b = t100.b)")));
}
