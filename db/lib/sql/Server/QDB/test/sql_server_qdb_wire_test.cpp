// The client's statement wire against the driver's own leaves: the
// client's network fetch, delete and update send their requests to the
// driver agent in this process, whose trees are rebuilt over the DBMS
// fetch, delete and update of the query layer; the DBMS is SQLite, the
// PostgreSQL test cluster or a driver's own layer on it (sql_qdb_layer.h).
// Every result is the DBMS's own for the statement written by hand.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/sql/NetClient/sql_etnet.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/NetClient/sql_rsnetfetch.h"
#include "db/lib/sql/Parser/sql_parsestmt.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Server/QDB/sql_etqdb.h"
#include "db/lib/sql/Server/QDB/sql_rsqdbfetch.h"
#include "db/lib/sql/Server/QDB/test/sql_qdb_layer.h"
#include "db/lib/sql/Server/sql_netagent_server.h"
#include "db/lib/sql/test/fixture/sql_dbc_fixture.h"
#include "db/lib/sql/test/fixture/sql_dictionary_test.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

using qdbtest::Layer;
using sqlrs_test::Ints;
using sqlrs_test::Text;

// The driver's dictionary of tsqlt002 for the companies it has been sent.
std::set<int> g_known;
std::vector<dbs_column> g_columns;
dbs_dd g_dd{};

dbs_dd* WireLookup(const char* name, int company) {
  // on a driver's layer the dictionary as the layer completed it
  if (std::string(name) == "tsqlt002" && g_known.count(company)) return qdbtest::DriverMode() ? qdbtest::Lookup(name, 0) : &g_dd;
  dbs_errno = 513;
  return nullptr;
}

class QDBLeaves : public SQLServerLeaves {
 public:
  std::unique_ptr<SQLRSFetch> MakeFetch(const char* name, int company, const SQLIndexHints* hints) override {
    return std::make_unique<SQLRSQDBFetch>(name, company, hints);
  }
  std::unique_ptr<SQLExecTree> MakeDelete(const char* name, int company, SQLRSSCCondPtr condition) override {
    return std::make_unique<SQLETQDBDelete>(name, company, std::move(condition));
  }
  std::unique_ptr<SQLExecTree> MakeUpdate(const char* name, int company, std::unique_ptr<intList> columns,
                                          SQLRSSCExprList values, SQLRSSCCondPtr condition) override {
    return std::make_unique<SQLETQDBUpdate>(name, company, std::move(columns), std::move(values), std::move(condition));
  }
};

DbsServer g_wireServer;

class QDBWire : public DictionaryTest, public testing::WithParamInterface<qdbtest::Dbms> {
 public:
  void SetUp() override {
    sql_dbc_fixture::reset();
    sql_dbc_fixture::set_driver("tsqlt002", 100, "udb5");
    g_known = {100};
    SQLSchemaPtr schema = SQLSchemaMgr::GetSchema("tsqlt002");
    a_ = schema->GetColumnId("a");
    b_ = schema->GetColumnId("b");
    text_ = schema->GetColumnDescriptor(a_);
    integer_ = schema->GetColumnDescriptor(b_);
    // the driver's dictionary in the client's column order
    g_columns.assign(2, dbs_column{});
    g_columns[static_cast<size_t>(a_)] = qdbtest::Col("a", 6, static_cast<int>(text_->GetLength()));
    g_columns[static_cast<size_t>(b_)] = qdbtest::Col("b", 3, 4);
    int offset = 0;
    for (auto& c : g_columns) c.offset = static_cast<uint16_t>(offset), offset += c.size;
    g_dd = dbs_dd{};
    std::snprintf(g_dd.table_name, sizeof g_dd.table_name, "tsqlt002");
    g_dd.columns = g_columns.data();
    g_dd.ntotal = 2;
    SQLQDBSetDictionaryLookup(WireLookup);
    // the same dictionary for the driver's layer to complete
    bool listed = false;
    for (const auto& d : qdbtest::Dicts()) listed = listed || d->name == "tsqlt002";
    if (!listed) qdbtest::AddDict("tsqlt002", g_columns);

    Layer::Open(&g_wireServer, GetParam());
    // DB2 and SQL Server keep texts in blank-padded CHAR columns, as their layers write them
    Exec(std::string("CREATE TABLE tsqlt002 (a ") + (Layer::driver ? "CHAR(30)" : "TEXT") +
         ", b INTEGER);"
         "INSERT INTO tsqlt002 VALUES ('p', 10), ('q', 20), ('p', 30), (NULL, 20), ('r', NULL), ('q', 40), ('p', 10);");

    session_ = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    session_->server = &g_wireServer;
    // the driver's session under the id the client's connection names
    // (the fixture's first session id, 101)
    std::vector<int32_t> others;
    for (int32_t id; (id = dbs_id_alloc(session_)) != 101 && id > 0 && id < 101;) others.push_back(id);
    session_->id = 101;
    for (int32_t id : others) dbs_id_release(id);
    ASSERT_EQ(dbs_id_to_ptr(101), session_);
    session_->state = DBS_SES_ATTACHED | DBS_SES_TRANS;
    Layer::OpenSession(session_);

    agent_.Clear();
    agent_.SetLeaves(&leaves_);
    SQLServerEnvironment env;
    env.serverId = 5;
    env.hasDictionary = [](const char* name, int company) { return WireLookup(name, company) != nullptr; };
    agent_.SetEnvironment(env);
    // Every request goes to the agent; the dictionaries the client sends
    // become the driver's first.
    sql_dbc_fixture::set_wire_driver([this](uint32_t, const std::vector<unsigned char>& request) {
      const auto& sent = sql_dbc_fixture::send_dd_calls();
      for (; dds_ < sent.size(); ++dds_)
        for (size_t t = 0; t < sent[dds_].tables.size(); ++t)
          if (sent[dds_].tables[t].rfind("tsqlt002", 0) == 0) g_known.insert(sent[dds_].companies[t]);
      const char* reply = nullptr;
      int32_t n = 0;
      EXPECT_EQ(agent_.HandleRequest(reinterpret_cast<const char*>(request.data()), static_cast<int32_t>(request.size()),
                                     &reply, &n),
                0);
      return std::vector<unsigned char>(reply, reply + n);
    });
  }
  void TearDown() override {
    SQLNetAgentClient::DeleteInstance();
    agent_.Clear();
    Layer::CloseSession(session_);
    dbs_id_release(session_->id);
    al_free(session_);
    Layer::Close();
    SQLQDBSetDictionaryLookup(nullptr);
  }

  static void Exec(const std::string& sql) { Layer::Exec(sql); }
  // The rows of a query in the client's column order ("%c": a and b).
  std::vector<std::string> Query(std::string sql) const {
    for (size_t at; (at = sql.find("%c")) != std::string::npos;) sql.replace(at, 2, a_ == 0 ? "a, b" : "b, a");
    return Layer::Query(sql);
  }
  std::vector<std::string> Run(SQLRSPtr& root) { return qdbtest::RunTree(root, session_->id, true); }
  std::vector<std::string> Table() {
    SQLRSPtr root = Fetch();
    return Sorted(Run(root));
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  SQLRSPtr Fetch() { return std::make_unique<SQLRSNetFetch>("tsqlt002", 100); }
  SQLRSSCExprPtr A() { return std::make_unique<SQLRSSCColumnRef>(0, a_, *text_); }
  SQLRSSCExprPtr B() { return std::make_unique<SQLRSSCColumnRef>(0, b_, *integer_); }
  static SQLRSSCExprPtr K(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
  static SQLRSSCCondPtr Cmp(SQLRSSCExprPtr l, SQLRSSCCompOperator op, SQLRSSCExprPtr r) {
    return std::make_unique<SQLRSSCComparison>(std::move(l), op, std::move(r));
  }

  SQLNetAgentServer agent_;
  QDBLeaves leaves_;
  size_t dds_ = 0;
  DbsSession* session_ = nullptr;
  int a_ = 0, b_ = 1;
  const SQLColumnDescriptor* text_ = nullptr;
  const SQLColumnDescriptor* integer_ = nullptr;
};

// A failed statement shows its error, not an unknown exception.
void Guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const SQLException& e) {
    ADD_FAILURE() << e.GetSQLState() << " " << e.GetKDBError() << " " << e.GetMessageText();
  }
}

TEST_P(QDBWire, QueriesRunAsOneDbmsStatement) {
  Guarded([&] {
    SQLParameter h;
    h.SetType(SQL_INTEGER, 0);
    h.BindInteger(20);
    // WHERE b >= :h AND a <> 'r'
    SQLRSPtr filter = std::make_unique<SQLRSFilter>(
        Fetch(), std::make_unique<SQLRSSCAnd>(Cmp(B(), SQLRSSC_GREATER_THAN_OR_EQUAL, std::make_unique<SQLRSSCParameterRef>(&h)),
                                              Cmp(A(), SQLRSSC_NOT_EQUAL, std::make_unique<SQLRSSCStringConst>("r", 1))));
    EXPECT_EQ(Sorted(Run(filter)), Sorted(Query("SELECT %c FROM tsqlt002 WHERE b >= 20 AND a <> 'r'")));
    EXPECT_NE(Layer::texts.back().find("WHERE"), std::string::npos) << Layer::texts.back();
    // SELECT a, SUM(b), COUNT(*) GROUP BY a ORDER BY a (nulls as the DBMS sorts them are left out)
    auto specs = std::make_unique<SQLGroupSpecList>();
    specs->Append(SQLGroupSpec{a_, SQLGroupSpec::GroupColumn, SQLSetFuncMin});
    specs->Append(SQLGroupSpec{b_, SQLGroupSpec::SetFunction, SQLSetFuncSum});
    specs->Append(SQLGroupSpec{0, SQLGroupSpec::CountStar, SQLSetFuncCount});
    SQLRSPtr group = std::make_unique<SQLRSGroup>(
        std::make_unique<SQLRSFilter>(Fetch(), Cmp(A(), SQLRSSC_GREATER_THAN, std::make_unique<SQLRSSCStringConst>("a", 1))),
        Ints({a_}), std::move(specs));
    auto sort = std::make_unique<SQLSortSpecList>();
    sort->Append(SQLSortSpec{0, SQLSortAscending});
    SQLRSPtr root = std::make_unique<SQLRSSort>(std::move(group), std::move(sort));
    EXPECT_EQ(Run(root), Query("SELECT a, SUM(b), COUNT(*) FROM tsqlt002 WHERE a > 'a' GROUP BY a ORDER BY a"));
    EXPECT_NE(Layer::texts.back().find("GROUP BY"), std::string::npos) << Layer::texts.back();
  });
}

TEST_P(QDBWire, ADictionaryTheDriverLacksIsSentAndTheStatementRuns) {
  Guarded([&] {
    g_known.clear();
    SQLRSPtr root = std::make_unique<SQLRSFilter>(Fetch(), Cmp(B(), SQLRSSC_GREATER_THAN, K(15)));
    EXPECT_EQ(Sorted(Run(root)), Sorted(Query("SELECT %c FROM tsqlt002 WHERE b > 15")));
    ASSERT_FALSE(sql_dbc_fixture::send_dd_calls().empty()) << "the client sent the dictionary";
    EXPECT_EQ(g_known.count(100), 1u);
  });
}

TEST_P(QDBWire, DeleteAndUpdateUseEachPacketsValues) {
  Guarded([&] {
    SQLParameter h;
    h.SetType(SQL_INTEGER, 0);
    h.BindInteger(25);
    {
      // UPDATE SET a = 'u', b = :h WHERE b < :h, twice
      SQLRSSCExprList values;
      values.push_back(std::make_unique<SQLRSSCStringConst>("u", 1));
      values.push_back(std::make_unique<SQLRSSCParameterRef>(&h));
      auto columns = std::make_unique<intList>();
      columns->Append(a_);
      columns->Append(b_);
      SQLETNetUpdate upd("tsqlt002", 100, std::move(columns), std::move(values),
                         Cmp(B(), SQLRSSC_LESS_THAN, std::make_unique<SQLRSSCParameterRef>(&h)));
      SQLRSPrepareContext ctx;
      upd.Prepare(&ctx);
      upd.Attach(static_cast<unsigned long>(session_->id));
      EXPECT_EQ(upd.Exec(), 4);
      EXPECT_EQ(Query("SELECT COUNT(*) FROM tsqlt002 WHERE a = 'u' AND b = 25"), std::vector<std::string>{"4"});
      h.BindInteger(35);
      EXPECT_EQ(upd.Exec(), 5);
      EXPECT_EQ(Query("SELECT COUNT(*) FROM tsqlt002 WHERE a = 'u' AND b = 35"), std::vector<std::string>{"5"});
      upd.Close();
    }
    {
      h.BindInteger(99);
      SQLETNetDelete none("tsqlt002", 100, Cmp(B(), SQLRSSC_GREATER_THAN, std::make_unique<SQLRSSCParameterRef>(&h)));
      SQLRSPrepareContext ctx;
      none.Prepare(&ctx);
      none.Attach(static_cast<unsigned long>(session_->id));
      EXPECT_EQ(none.Exec(), 0);
      none.Close();
      SQLETNetDelete all("tsqlt002", 100, nullptr);
      SQLRSPrepareContext ctx2;
      all.Prepare(&ctx2);
      all.Attach(static_cast<unsigned long>(session_->id));
      EXPECT_EQ(all.Exec(), 7);
      all.Close();
      EXPECT_EQ(Query("SELECT COUNT(*) FROM tsqlt002"), std::vector<std::string>{"0"});
    }
  });
}

// The table's rows for the client alone: the fetch serves them and takes
// over no work, so the executor of the client evaluates the condition.
std::shared_ptr<sqlrs_test::Table> g_clientRows;
std::unique_ptr<SQLRSFetch> ClientFetch(const char*, int, const SQLIndexHints*) {
  return std::make_unique<sqlrs_test::MemFetch>(g_clientRows);
}
// The network fetch: the condition goes to the driver with it.
std::unique_ptr<SQLRSFetch> DriverFetch(const char* table, int, const SQLIndexHints*) {
  return std::make_unique<SQLRSNetFetch>(table, 100);
}

// One statement text wherever its arithmetic runs, compiled by the query
// compiler: the product leaves 32 bits on every row with a b, so the
// client's executor and the DBMS the condition is pushed down to (through
// the statement wire, the driver's translation and PostgreSQL under the
// driver's layer) both fail with "22003", never answer rows of a wrapped value.
TEST_P(QDBWire, AnIntegerProductPast32BitsFailsWith22003OnTheClientAndPushedDown) {
  if (!Layer::driver)
    GTEST_SKIP() << "SQLite computes in 64 bits, and the psql stand-in reports a DBMS error as a test failure";
  std::vector<sqlrs_test::Column> columns(2);
  columns[static_cast<size_t>(a_)] = {"a", SQL_STRING, text_->GetLength()};
  columns[static_cast<size_t>(b_)] = {"b", SQL_INTEGER};
  g_clientRows = std::make_shared<sqlrs_test::Table>("tsqlt002", columns);
  for (const std::string& row : Query("SELECT %c FROM tsqlt002")) {
    const size_t bar = row.find('|');
    std::vector<sqlrs_test::Value> values(2);
    const std::string first = row.substr(0, bar), second = row.substr(bar + 1);
    values[0] = first == "NULL" ? sqlrs_test::Null() : a_ == 0 ? sqlrs_test::Str(first) : sqlrs_test::Int(std::stoi(first));
    values[1] = second == "NULL" ? sqlrs_test::Null() : a_ == 0 ? sqlrs_test::Int(std::stoi(second)) : sqlrs_test::Str(second);
    g_clientRows->rows.push_back(values);
  }
  ASSERT_EQ(g_clientRows->rows.size(), 7u);
  auto run = [&](SQLVTFetchCreator creator, const char* text) {
    const SQLVTFetchCreator before = SQLVTTable::GetFetchCreator();
    SQLVTTable::SetFetchCreator(creator);
    std::string outcome;
    try {
      auto stmt = SQLParse(text, 0);
      stmt->Validate();
      SQLRSPtr root = stmt->GetRoot()->CreateRS();
      outcome = std::to_string(qdbtest::RunTreeOnce(root, session_->id, true).size()) + " rows";
    } catch (const SQLException& e) {
      outcome = e.GetSQLState();
    }
    SQLVTTable::SetFetchCreator(before);
    return outcome;
  };
  const char* overflow = "select a, b from tsqlt002 where b * 1000000 * 1000000 > 0";
  EXPECT_EQ(run(ClientFetch, overflow), "22003");
  EXPECT_EQ(run(DriverFetch, overflow), "22003");
  EXPECT_NE(Layer::texts.back().find("*"), std::string::npos) << "pushed down: " << Layer::texts.back();
  // Every step at most at the edges (40 * 53687091 = 2147483640, and the
  // lowest of the sums -1610612738), one with a unary minus: the rows the
  // DBMS gives for the product alone.
  const char* edge = "select a, b from tsqlt002 where b * 53687091 + - 2147483647 - 1 + 2147483647 + 1 > 536870910";
  const std::string rows = std::to_string(Query("SELECT %c FROM tsqlt002 WHERE b * 53687091 > 536870910").size()) + " rows";
  EXPECT_EQ(run(ClientFetch, edge), rows);
  EXPECT_EQ(run(DriverFetch, edge), rows);
}

INSTANTIATE_TEST_SUITE_P(Dbms, QDBWire, testing::ValuesIn(qdbtest::TestedDbms()),
                         [](const testing::TestParamInfo<qdbtest::Dbms>& i) { return qdbtest::DbmsName(i.param); });

}  // namespace
