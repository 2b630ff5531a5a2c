// The engine and the real database client in one program: every function
// of the client's interface to the engine resolves in the client with the
// declared signature, database instances name the drivers of the client's
// tabledef, and the optimiser merges a join into one fetch only when the
// client puts both tables on the same driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/dbc/kdb_sql.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/NetClient/sql_rsnetfetch.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/Statement/Stmt/sql_stmt.h"
#include "db/lib/sql/RowSource/test/support/sql_rs_memtable.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/VTree/Roles/sql_roles.h"
#include "db/lib/sql/test/kdb_sql_functions.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/num/al_number.h"
#include "general/lib/klat/klat.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "test/support/kse_test.h"

using namespace sqlrs_test;

namespace {

const bool initialised = [] {
  setenv("CORE", "1", 0);
  BaseInit("/bin/sql_client_test");
  return true;
}();

class EngineAndClient : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)initialised;
    al_env_forget();
    // tdsls... and tdpur... on one driver, tccom... on another, tfgld on none.
    ASSERT_TRUE(inst_.write("lib/tabledef" + std::string(get_release()),
                            "tdsls,tdpur:*:db2a\ntccom:*:db2b\n"));
    kdb_tabledef_forget();
  }
  void TearDown() override {
    kdb_tabledef_forget();
    al_env_forget();
  }
  static std::shared_ptr<Table> TwoColumns(const char* name) {
    auto t = std::make_shared<Table>(name, std::vector<Column>{{"k", SQL_INTEGER}, {"v", SQL_INTEGER}});
    t->rows = {{Int(1), Int(10)}, {Int(2), Int(20)}};
    return t;
  }
  static SQLRSPtr Driver(const std::shared_ptr<Table>& t) {
    DriverMode mode;
    mode.driver = true;
    return std::make_unique<MemFetch>(t, mode);
  }

  ksetest::Installation inst_;
};

TEST_F(EngineAndClient, EveryFunctionOfTheInterfaceResolvesInTheClient) {
  for (const void* f : kdb_sql_check::functions) EXPECT_NE(f, nullptr);
}

// Each instance keeps the entry it was made with, also after instances of
// other tables were made.
TEST_F(EngineAndClient, DatabaseInstancesNameTheDriversOfTabledef) {
  SQLDatabaseInstance sales("tdsls400", 0);
  SQLDatabaseInstance purchase("tdpur401", 0);
  SQLDatabaseInstance common("tccom000", 0);
  EXPECT_EQ(sales.IsCompatible(&purchase), True);
  EXPECT_EQ(sales.IsCompatible(&common), False);
  EXPECT_EQ(common.IsCompatible(&purchase), False);
  std::unique_ptr<SQLDatabaseInstance> copy(common.Copy());
  EXPECT_EQ(copy->IsCompatible(&common), True);
  EXPECT_EQ(copy->IsCompatible(&sales), False);
  kdb_errno = 0;
  try {
    SQLDatabaseInstance none("tfgld001", 0);
    FAIL() << "a table without a driver has an instance";
  } catch (const SQLException& e) {
    EXPECT_EQ(e.GetKDBError(), 505);
  }
}

TEST_F(EngineAndClient, JoinsMergeIntoOneFetchOnlyOnOneDriver) {
  struct {
    const char* left;
    const char* right;
    bool merged;
  } cases[] = {{"tdsls400", "tdpur401", true}, {"tdsls400", "tccom000", false}, {"tccom000", "tdsls400", false}};
  for (const auto& c : cases) {
    SQLRSPtr root = SQLRowSource::OptimizeRS(
        std::make_unique<SQLRSCrossJoin>(Driver(TwoColumns(c.left)), Driver(TwoColumns(c.right))));
    EXPECT_EQ(dynamic_cast<MemFetch*>(root.get()) != nullptr, c.merged) << c.left << " x " << c.right;
    EXPECT_EQ(Sorted(Rows(root.get())), (std::vector<std::string>{"1|10|1|10", "1|10|2|20", "2|20|1|10", "2|20|2|20"}))
        << c.left << " x " << c.right;
  }
}


// The engine, the real client, the fake driver as a program and the
// statement-wire peer behind it: the transcript shows the language level as
// the connection's first SQL message, and at logoff the Destroy of a
// statement the driver still holds before the driver's detach.
class EngineClientDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)initialised;
    dd_forget();
    ASSERT_TRUE(dbc_fixture::install(inst_.root()));
    init_local_dd();
    al_env_forget();
    compnr_forget();
    kdb_forget();
    al_res_reset();
    setenv("KSE_BIN", (ksetest::binary_dir() + "/bin").c_str(), 1);
    transcript_ = inst_.path("transcript");
    setenv("DBDRV_TRANSCRIPT", transcript_.c_str(), 1);
    setenv("DBDRV_SQLWIRE", (std::string(KSE_SOURCE_DIR) + "/test/peers/sqlwire/sqlwire.py").c_str(), 1);
    ksetest::write_file(inst_.path("lib/ipc_info"), "db2drv P " + ksetest::peer_path("dbdrv_prog") + "\n");
    ipc_info_forget();
    ASSERT_TRUE(inst_.write("lib/tabledef" + std::string(get_release()), "*:*:db2drv\n"));
    kdb_tabledef_forget();
    SQLRolesMgrExit();
  }
  void TearDown() override {
    SQLNetAgentClient::DeleteInstance();
    SQLSchemaMgr::Exit();
    kdb_forget();
    compnr_forget();
    kdb_tabledef_forget();
    SQLRolesMgrExit();  // role conditions are cached for the process
    unsetenv("DBDRV_SQLWIRE");
    unsetenv("SQLWIRE_TABLES");
    unsetenv("DBDRV_TRANSCRIPT");
    dd_forget();
  }
  // The requests of the transcript, each "-> <type> ..." line.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    std::string text = ksetest::read_file(transcript_);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (text.compare(at, 3, "-> ") == 0) out.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }

  // The peer's table tdsls400 of company 0: orders 1 to n, amount 1.5,
  // the other columns null.
  bool PeerOrders(int n) {
    SQLSchemaPtr schema = SQLSchemaMgr::GetSchema("tdsls400");
    if (!schema.Get()) return false;
    const int orno = schema->GetColumnId("orno");
    const int oamt = schema->GetColumnId("oamt");
    std::string columns, rows;
    for (int c = 0; c < schema->GetNumCols(); ++c)
      columns += std::string(c ? ", " : "") + "[\"c" + std::to_string(c) + "\", \"" + (c == oamt ? "real" : "integer") +
                 "\", 0, 1]";
    for (int r = 1; r <= n; ++r) {
      rows += r > 1 ? ", [" : "[";
      for (int c = 0; c < schema->GetNumCols(); ++c)
        rows += std::string(c ? ", " : "") + (c == orno ? std::to_string(r) : c == oamt ? "1.5" : "null");
      rows += "]";
    }
    if (!inst_.write("sqlwire_tables",
                     "{\"table\": \"tdsls400\", \"company\": 0, \"columns\": [" + columns + "], \"rows\": [" + rows + "]}\n"))
      return false;
    setenv("SQLWIRE_TABLES", inst_.path("sqlwire_tables").c_str(), 1);
    return true;
  }
  // The orders among 1 to n that a select with the condition finds.
  static std::vector<long> Keys(int session, int n, const std::string& condition) {
    std::vector<long> keys;
    for (long key = 1; key <= n; ++key) {
      QPCStatement* h = sql_parse(("select tdsls400.orno from tdsls400 where " + condition +
                                   " and tdsls400.orno = " + std::to_string(key)).c_str(),
                                  static_cast<unsigned long>(session), 0);
      if (!h) return {-1};
      long bound = 0;  // the flat interface needs every result column bound
      if (sql_sel_bind(h, "tdsls400.orno", &bound) != 0 || sql_exec(h, 0) != 0) keys.push_back(-2);
      while (sql_fetch(h) == 0) keys.push_back(key);
      sql_close(h);
    }
    return keys;
  }

  ksetest::Installation inst_;
  std::string transcript_;
};

// At logon the engine takes its trace settings as they are then, by the one
// call it registered with the client: the logger's flags (kelo_sql_trace,
// octal 0100, with 4, 8, 16 and 32 from bit 020 of xq_sql_trace) and the
// flat interface's debug flags (xq_sql_trace without bit 0400).
TEST_F(EngineClientDriver, LogonTakesTheEnginesTraceSettings) {
  ASSERT_EQ(SQLLogger::Instance().LogFlags(), 0);  // the logger exists before the settings
  ASSERT_EQ(qpc_debug_flags(), 0);
  // kdb_forget dropped the calls the engine registered at its start; each
  // Prepare registers them again.
  SQLStatement::RegisterWithClient();
  ASSERT_TRUE(inst_.write("lib/defaults/db_resource", "kelo_sql_trace:0100\nxq_sql_trace:0420\n"));
  ASSERT_EQ(kdb_logon("tester"), 0);
  EXPECT_EQ(SQLLogger::Instance().LogFlags(), 64 | 4 | 8 | 16 | 32);
  EXPECT_EQ(qpc_debug_flags(), 020);
  ASSERT_EQ(kdb_logoff(), 0);
}

TEST_F(EngineClientDriver, LanguageLevelFirstAndDestroyBeforeTheDetach) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = kdb_start_session("t1");
  ASSERT_GT(id, 0);
  {
    SQLRSNetFetch fetch("tdsls400", 0);
    SQLRSPrepareContext ctx;
    fetch.Prepare(&ctx);
    fetch.Attach(static_cast<unsigned long>(id));
    fetch.Exec();
    // The peer holds no tables: its DiagRec fails the fetch, the statement
    // stays prepared on the driver.
    try {
      fetch.Fetch();
      ADD_FAILURE() << "no DiagRec";
    } catch (const SQLException& e) {
      EXPECT_STREQ(e.GetSQLState(), "42S02") << e.GetMessageText();
    }
    ASSERT_EQ(kdb_logoff(), 0);
  }
  std::vector<std::string> sql, order;
  for (const std::string& r : Requests()) {
    if (r.compare(0, 5, "-> 0a") == 0) sql.push_back(r);
    if (r.compare(0, 5, "-> 0a") == 0 || r.compare(0, 5, "-> 01") == 0 || r.compare(0, 5, "-> 03") == 0)
      order.push_back(r.substr(0, 5));
  }
  ASSERT_EQ(sql.size(), 3u) << ksetest::read_file(transcript_);
  EXPECT_EQ(sql[0], "-> 0a 00000010 030b0000000703000707000301000000");
  // [bs4 11][1][bs4 1][20]: the Destroy.
  EXPECT_EQ(sql[2], "-> 0a 00000010 030b0000000701000301000000071400");
  EXPECT_EQ(order, (std::vector<std::string>{"-> 0a", "-> 0a", "-> 03", "-> 0a", "-> 01"}));
}

// The client asks the engine whether a session has statements before it
// counts it idle, and closes a transaction's statements when its session
// stops.
TEST_F(EngineClientDriver, StatementsKeepTheirSessionAndCloseWithIt) {
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = kdb_start_session("t1");
  ASSERT_GT(id, 0);
  QPCStatement* h = sql_parse("select tdsls400.orno from tdsls400", static_cast<unsigned long>(id), 0);
  ASSERT_NE(h, nullptr) << kdb_errno;
  int variable = 0;
  ASSERT_EQ(sql_sel_bind(h, "tdsls400.orno", &variable), 0);
  ASSERT_EQ(sql_exec(h, 0), 0);  // attaches the driver and a session on it
  ASSERT_EQ(kdb_get_nr_drivers(), 1);
  for (int round = 0; round < 8; ++round) ASSERT_EQ(kdb_schedule(), 0);
  EXPECT_EQ(kdb_get_nr_drivers(), 1);
  ASSERT_EQ(kdb_stop_session(id), 0);
  EXPECT_EQ(qpc_session_used(static_cast<unsigned long>(id)), 0);
  EXPECT_EQ(sql_fetch(h), -1);  // the statement was closed with the session
  for (int round = 0; round < 8; ++round) ASSERT_EQ(kdb_schedule(), 0);
  EXPECT_EQ(kdb_get_nr_drivers(), 0);
  EXPECT_EQ(sql_close(h), 0);
  SQLStatement::DeleteStmtRecycler();
  ASSERT_EQ(kdb_logoff(), 0);
}

}  // namespace

namespace {

// The peer's changes follow the driver's transaction: an update is seen by
// its own transaction, gone after the abort, and kept by the commit.
TEST_F(EngineClientDriver, PeerChangesFollowTheDriversCommitAndAbort) {
  ASSERT_TRUE(PeerOrders(2));
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = kdb_start_session("t1");
  ASSERT_GT(id, 0);
  auto changed = [&] { return Keys(id, 2, "tdsls400.oamt = 7.5"); };
  auto update = [&](const char* where) {
    QPCStatement* h = sql_parse((std::string("update tdsls400 set oamt = 7.5 where ") + where).c_str(),
                                static_cast<unsigned long>(id), 0);
    ASSERT_NE(h, nullptr) << kdb_errno;
    EXPECT_EQ(sql_exec(h, 0), 0);
    sql_close(h);
  };
  update("orno = 1");
  EXPECT_EQ(changed(), std::vector<long>{1});
  ASSERT_EQ(kdb_exec_db(TRANS_ABORT, id), 0);
  EXPECT_EQ(changed(), std::vector<long>{});
  update("orno = 2");
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, id), 0);
  ASSERT_EQ(kdb_exec_db(TRANS_ABORT, id), 0);
  EXPECT_EQ(changed(), std::vector<long>{2});
  SQLStatement::DeleteStmtRecycler();
  ASSERT_EQ(kdb_logoff(), 0);
}

// With the fake driver's tables in SQLite the peer works on the rows the
// driver keeps: rows inserted through the client are found by SQL (a real
// column compared as a number), an SQL update is seen by its own session
// only until the commit, then by another session's SQL and by its read by
// key; an aborted delete leaves the rows.
TEST_F(EngineClientDriver, PeerWorksOnTheDriversTablesSessionBySession) {
  setenv("DBDRV_DB", inst_.path("drv.db").c_str(), 1);
  kdb_set_refs_off(1);
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int a = kdb_start_session("a");
  const int b = kdb_start_session("b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  dd_table* t = ddtable("tdsls400");
  ASSERT_NE(t, nullptr);
  const dd_column* orno = ddcolumn_by_ddtable(t, "orno");
  const dd_column* oamt = ddcolumn_by_ddtable(t, "oamt");
  ASSERT_TRUE(orno && oamt);
  std::vector<unsigned char> row(static_cast<size_t>(t->int_len) + 2, 0);
  std::memcpy(row.data(), t->default_row, static_cast<size_t>(t->int_len));  // oamt 12.5
  kdb_cursor* h = nullptr;
  ASSERT_EQ(kdb_open_row(&h, "tdsls400", 0, row.data(), a), 0);
  auto put_orno = [&](int32_t v) {
    for (int i = 0; i < 4; ++i) row[static_cast<size_t>(orno->offset + i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  for (int32_t k = 1; k <= 3; ++k) {
    put_orno(k);
    ASSERT_EQ(kdb_exec_row(h, DB_INSERT_BUFFERED, 0, 0), 0) << kdb_errno;
  }
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, a), 0);
  EXPECT_EQ(Keys(b, 3, "tdsls400.oamt = 12.5"), (std::vector<long>{1, 2, 3}));
  auto sql = [&](int session, const std::string& text) {
    QPCStatement* s = sql_parse(text.c_str(), static_cast<unsigned long>(session), 0);
    ASSERT_NE(s, nullptr) << kdb_errno;
    EXPECT_EQ(sql_exec(s, 0), 0) << text;
    sql_close(s);
  };
  sql(b, "update tdsls400 set oamt = 7.5 where orno = 2");
  EXPECT_EQ(Keys(b, 3, "tdsls400.oamt = 7.5"), std::vector<long>{2});
  EXPECT_EQ(Keys(a, 3, "tdsls400.oamt = 7.5"), std::vector<long>{});
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, b), 0);
  EXPECT_EQ(Keys(a, 3, "tdsls400.oamt = 7.5"), std::vector<long>{2});
  put_orno(2);
  ASSERT_EQ(kdb_exec_row(h, DB_EQ, 0, 0), 0) << kdb_errno;
  const unsigned char* amount = row.data() + oamt->offset;
  EXPECT_EQ(oamt->size == 8 ? double_out(amount) : float_out(amount), 7.5);
  sql(a, "delete from tdsls400 where orno <> 2");
  EXPECT_EQ(Keys(a, 3, "tdsls400.orno > 0"), std::vector<long>{2});
  EXPECT_EQ(Keys(b, 3, "tdsls400.orno > 0"), (std::vector<long>{1, 2, 3}));
  ASSERT_EQ(kdb_exec_db(TRANS_ABORT, a), 0);
  EXPECT_EQ(Keys(a, 3, "tdsls400.orno > 0"), (std::vector<long>{1, 2, 3}));
  kdb_close(h);
  SQLStatement::DeleteStmtRecycler();
  ASSERT_EQ(kdb_logoff(), 0);
  kdb_set_refs_off(0);
  unsetenv("DBDRV_DB");
}

// With the SQL trace on, a statement's network fetch names the driver's
// statement (its id on the wire) when it attaches, after the statement's
// info record, as the independent reader shows.
TEST_F(EngineClientDriver, TheTraceNamesTheNetworkFetchAtItsAttach) {
  ASSERT_TRUE(PeerOrders(2));
  klat_reset();
  klat_set_clock([](HalClock* c) {
    *c = HalClock{1700000000, 0};
    return 0;
  });
  ASSERT_EQ(klat_initiate(), 0);
  const std::string trace = inst_.path("sql.trace");
  klat_file_name(trace.c_str());
  klat_set_threshold(KLAT_SQL, -1);
  klat_set_state(KLAT_SQL, 0x2 | 0x8);
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = kdb_start_session("t1");
  ASSERT_GT(id, 0);
  QPCStatement* h = sql_parse("select tdsls400.orno from tdsls400", static_cast<unsigned long>(id), 0);
  ASSERT_NE(h, nullptr) << kdb_errno;
  unsigned long statement = 0;
  ASSERT_EQ(sql_get_stmt_id(h, &statement, nullptr), 0);
  long orno = 0;
  ASSERT_EQ(sql_sel_bind(h, "tdsls400.orno", &orno), 0);
  ASSERT_EQ(sql_exec(h, 0), 0);
  EXPECT_EQ(sql_fetch(h), 0);
  EXPECT_EQ(sql_close(h), 0);
  SQLStatement::DeleteStmtRecycler();
  ASSERT_EQ(kdb_logoff(), 0);
  klat_reset();
  const ksetest::RunResult run = ksetest::run_program(
      {"python3", ksetest::source_dir() + "/general/lib/klat/test/tools/klat_sql_reader.py", trace});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string n = std::to_string(statement);
  const size_t info = run.out.find("info " + n + " ");
  const size_t fetch = run.out.find("fetch-id " + n + " 1\n");
  EXPECT_NE(info, std::string::npos) << run.out;
  EXPECT_NE(fetch, std::string::npos) << run.out;
  EXPECT_LT(info, fetch) << run.out;
  EXPECT_LT(fetch, run.out.find("action " + std::to_string(KLAT_SQL_FETCH) + " " + n)) << run.out;
}

// A statement and a table's schema made under the current dictionaries are
// not those of the new ones (mode 3), which may name other columns: here
// the new dictionary has no tdsls401, so under mode 3 neither exists,
// whatever mode 1 left in the caches.
TEST_F(EngineClientDriver, TheCachesKeepTheDictionaryModesApart) {
  const char* text = "select tdsls401.* from tdsls401";
  QPCStatement* h = sql_parse(text, 0, SQL_PARSE_NO_ERROR_CALLBACK);
  ASSERT_NE(h, nullptr);
  sql_close(h);
  EXPECT_NE(SQLSchemaMgr::GetSchema("tdsls401").Get(), nullptr);
  init_dd_mode(3);
  h = sql_parse(text, 0, SQL_PARSE_NO_ERROR_CALLBACK);
  EXPECT_EQ(h, nullptr);
  if (h) sql_close(h);
  EXPECT_ANY_THROW(SQLSchemaMgr::GetSchema("tdsls401"));
  init_dd_mode(1);
  h = sql_parse(text, 0, SQL_PARSE_NO_ERROR_CALLBACK);
  EXPECT_NE(h, nullptr);
  if (h) sql_close(h);
  SQLStatement::DeleteStmtRecycler();
}

// A user's role condition filters the rows of a read on the driver's side,
// ANDed with the statement's own condition.
TEST_F(EngineClientDriver, RoleConditionsFilterTheRowsRead) {
  ASSERT_TRUE(PeerOrders(6));
  ASSERT_EQ(al_load_default_res(nullptr), 0);
  ASSERT_EQ(al_setres_by_name("usertype", "U", 1), 0);
  ASSERT_TRUE(inst_.write("lib/roles/db/r/r", "r:\ntdsls400:*:R:orno > 2 and orno <> 5\n"));
  ASSERT_EQ(al_setres_by_name("roles", "r", 1), 0);
  ASSERT_EQ(kdb_logon("tester"), 0);
  const int id = kdb_start_session("t1");
  ASSERT_GT(id, 0);
  EXPECT_EQ(Keys(id, 6, "tdsls400.oamt = 1.5"), (std::vector<long>{3, 4, 6}));
  EXPECT_EQ(Keys(id, 6, "tdsls400.orno < 5"), (std::vector<long>{3, 4}));
  SQLStatement::DeleteStmtRecycler();
  ASSERT_EQ(kdb_logoff(), 0);
  al_setres_by_name("usertype", "S", 1);
  al_setres_by_name("roles", "", 1);
}

}  // namespace
