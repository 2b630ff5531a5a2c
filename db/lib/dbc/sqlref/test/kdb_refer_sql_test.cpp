// The referencing side of references through the real SQL engine: the
// client, the flat interface, the fake driver as a program with the
// statement-wire peer behind it. The peer answers the selects from the
// fake driver's SQLite tables, where the cascaded changes land too.
//
//   trfpd100 (id, Refcntu, Refcntd) <- trfcd101.par "1tt"  refused while referenced
//   trfpe100 (id, Refcntu, Refcntd) <- trfce102.par "1cc"  deletes and key updates cascade
//   trfpf100 (id, Refcntu, Refcntd) <- trfcf103.par "1nr"  key updates nullify, deletes counted
//   trfpg100 (id, Refcntu, Refcntd) <- trfcg104.par "1rr"  both counted
//   trfrd100 (id, kgrp)                                   reads; key 2 kgrp with duplicates
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/kdb_chkres.h"
#include "db/lib/dbc/kdb_row.h"
#include "db/lib/dbc/sqlref/kdb_refer_sql.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "db/lib/sql/Legacy/sql_flat.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/Statement/Stmt/sql_stmt.h"
#include "db/lib/dbc/kdb_cursor.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "test/support/kse_test.h"

namespace {

const bool initialised = [] {
  setenv("CORE", "1", 0);
  BaseInit("/bin/dbc_sqlref_test");
  return true;
}();

std::string captured;

std::string field(const std::string& name, const std::string& domain, const std::string& to = "",
                  const std::string& mode = "") {
  std::string s = "F\n:NAME " + name + "\n:DOMA " + domain + "\n";
  if (!to.empty()) s += ":REFR " + to + "\n:REFM " + mode + "\n";
  return s;
}

std::string parent(const std::string& t, const std::string& child, const std::string& mode) {
  return field(t + ".id", "tcrefc") + field(t + ".Refcntu", "tcrefc") + field(t + ".Refcntd", "tcrefc") +
         "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF " + t + ".id\nR\n:REFC " + child + ".par" +
         std::string(17 - child.size() - 4, ' ') + mode + "\n";
}

std::string child(const std::string& t, const std::string& to, const std::string& mode) {
  return field(t + ".id", "tcrefc") + field(t + ".par", "tcrefc", to + ".id", mode) +
         "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF " + t + ".id\n";
}

class ReferSql : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)initialised;
    dd_forget();
    if (udb5_) {
      // the sample installation with every table in udb5_drv on the cluster
      std::string error;
      ASSERT_TRUE(ksetest::make_udb5_installation(inst_.root(), &error)) << error;
    }
    ASSERT_TRUE(dbc_fixture::install(inst_.root()));
    const std::string root = inst_.root();
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dtrfpd100", parent("trfpd100", "trfcd101", "1tt")));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dtrfpe100", parent("trfpe100", "trfce102", "1cc")));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dtrfpf100", parent("trfpf100", "trfcf103", "1nr")));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dtrfcd101", child("trfcd101", "trfpd100", "1tt")));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dtrfce102", child("trfce102", "trfpe100", "1cc")));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dtrfcf103", child("trfcf103", "trfpf100", "1nr")));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dtrfpg100", parent("trfpg100", "trfcg104", "1rr")));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(root, "dtrfcg104", child("trfcg104", "trfpg100", "1rr")));
    // Reads: key 1 id, key 2 kgrp with duplicates.
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtrfrd100",
        field("trfrd100.id", "tcrefc") + field("trfrd100.kgrp", "tcrefc") +
            "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF trfrd100.id\nI\n:INUM 2\n:ACTV 1\n:DUPL 1\n:KEYF trfrd100.kgrp\n"));
    // Reads along two columns: key 1 id, key 2 (ga, gb) with duplicates.
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtrfrk100",
        field("trfrk100.id", "tcrefc") + field("trfrk100.ga", "tcrefc") + field("trfrk100.gb", "tcrefc") +
            "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF trfrk100.id\nI\n:INUM 2\n:ACTV 1\n:DUPL 1\n:KEYF trfrk100.ga      "
            "trfrk100.gb\n"));
    init_local_dd();
    al_env_forget();
    compnr_forget();
    kdb_forget();
    al_res_reset();
    captured.clear();
    log_set_hook([](const char* text) { captured += text; });
    old_dest_ = log_set_dest(LOG_HOOK);
    setenv("KSE_BIN", (ksetest::binary_dir() + "/bin").c_str(), 1);
    setenv("DBDRV_TRANSCRIPT", inst_.path("transcript").c_str(), 1);
    setenv("DBDRV_SQLWIRE", (std::string(KSE_SOURCE_DIR) + "/test/peers/sqlwire/sqlwire.py").c_str(), 1);
    setenv("DBDRV_DB", inst_.path("drv.db").c_str(), 1);
    db_ = inst_.path("drv.db");
    if (!udb5_) {
      ksetest::write_file(inst_.path("lib/ipc_info"), "db2drv P " + ksetest::peer_path("dbdrv_prog") + "\ndb2lib D " +
                                                          ksetest::binary_dir() + "/lib/dbdrv.so\n");
      ASSERT_TRUE(inst_.write("lib/tabledef" + std::string(get_release()), "*:*:db2drv\n"));
    }
    ipc_info_forget();
    kdb_tabledef_forget();
    kdb_refer_sql_install();
    kdb_sql_reads_install();
  }
  void TearDown() override {
    for (auto& [h, row] : handles_) kdb_close(h);
    kdb_logoff();
    kdb_set_sql_ops(nullptr);
    ssts_set_rows(-1);
    // In the order of the process's exit steps: the cached statements keep
    // the wire client's statement ids, so they go before the client (the
    // next test's client numbers its statements from 1 again).
    SQLSchemaMgr::Exit();
    SQLStatement::DeleteStmtRecycler();
    SQLNetAgentClient::DeleteInstance();
    kdb_forget();
    compnr_forget();
    kdb_tabledef_forget();
    for (const char* v : {"DBDRV_SQLWIRE", "DBDRV_TRANSCRIPT", "DBDRV_DB"}) unsetenv(v);
    log_set_dest(old_dest_);
    log_set_hook(nullptr);
    dd_forget();
  }
  // The children rows in the fake driver's tables (inserted through the
  // client, which counts them in their parents), where the peer reads
  // them too. Parents 1 and 2 of each kind exist.
  void start(const std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>>& children,
             const std::string& tabledef = "") {
    if (!tabledef.empty()) {
      // A database per driver; the parents' driver is db2drv.
      ASSERT_TRUE(inst_.write("lib/tabledef" + std::string(get_release()), tabledef));
      kdb_tabledef_forget();
      setenv("DBDRV_DB", inst_.path("drv-%n.db").c_str(), 1);
      db_ = inst_.path("drv-db2drv.db");
    }
    kdb_set_refs_off(0);
    ASSERT_EQ(kdb_logon("tester"), 0) << captured;
    trans_ = kdb_start_session("t1");
    ASSERT_GT(trans_, 0);
    if (udb5_) {
      // The parents and the children named, made afresh by the driver.
      std::vector<std::string> tables = {"trfpd100", "trfpe100", "trfpf100", "trfpg100"};
      for (const auto& [t, rows] : children) tables.push_back(t);
      std::string drop = "DROP TABLE IF EXISTS";
      for (const std::string& t : tables) drop += std::string(drop.back() == 'S' ? " " : ", ") + "kgrp.t" + t + "000";
      int status = 0;
      const std::string out = ksetest::psql(drop, &status, "kelo");
      ASSERT_EQ(status, 0) << out;
      for (const std::string& t : tables) {
        int32_t argument = 0;
        ASSERT_EQ(kdb_exec_table(open(t.c_str()), TBL_CREATE, &argument, 0), 0) << t << captured;
      }
      ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
    }
    for (const char* p : {"trfpd100", "trfpe100", "trfpf100", "trfpg100"}) {
      kdb_cursor* h = open(p);
      for (int id : {1, 2}) ASSERT_EQ(row(h, DB_INSERT_BUFFERED, {{"id", id}}), 0) << captured;
    }
    ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
    for (const auto& [t, rows] : children) {
      kdb_cursor* h = open(t.c_str());
      for (const auto& [id, par] : rows)
        ASSERT_EQ(row(h, DB_INSERT_BUFFERED, {{"id", id}, {second_.c_str(), par}}), 0) << captured;
    }
    ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  }
  kdb_cursor* open(const char* table, int compnr = 0) {
    dd_table* t = ddtable(table);
    EXPECT_NE(t, nullptr) << table;
    auto buffer = std::make_unique<std::vector<unsigned char>>(static_cast<size_t>(t->int_len) + 2, 0);
    std::memcpy(buffer->data(), t->default_row, static_cast<size_t>(t->int_len));
    kdb_cursor* h = nullptr;
    EXPECT_EQ(kdb_open_row(&h, table, compnr, buffer->data(), trans_), 0) << captured;
    handles_.push_back({h, std::move(buffer)});
    return h;
  }
  static void put(kdb_cursor* h, const char* column, int32_t v) {
    const dd_column* c = ddcolumn_by_ddtable(h->table, column);
    for (int i = 0; i < 4; ++i) h->row[c->offset + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  }
  static int row(kdb_cursor* h, int code, std::initializer_list<std::pair<const char*, int32_t>> values) {
    for (const auto& [c, v] : values) put(h, c, v);
    return kdb_exec_row(h, code, 0, 0);
  }
  std::vector<std::string> query(const std::string& sql) { return dbc_fixture::sqlite_rows(db_, sql); }

  ksetest::Installation inst_;
  bool udb5_ = false;           // the tables in udb5_drv on the test cluster
  std::string second_ = "par";  // the second column of the children
  std::string db_;
  int old_dest_ = 0;
  int trans_ = 0;
  std::vector<std::pair<kdb_cursor*, std::unique_ptr<std::vector<unsigned char>>>> handles_;
};

// Rule 4 with the referencing table on another driver (so the client
// checks, not the parent's driver): one referencing row refuses the delete
// (605); a parent without referencing rows goes.
TEST_F(ReferSql, RuleFourRefusesWhileReferenced) {
  start({{"trfcd101", {{1, 1}}}}, "trfcd101:*:db2lib\n*:*:db2drv\n");
  kdb_cursor* h = open("trfpd100");
  ASSERT_EQ(row(h, 14, {{"id", 1}}), 0) << captured;
  EXPECT_EQ(kdb_exec_row(h, DB_DELETE_BUFFERED, 0, 0), -1);
  EXPECT_EQ(kdb_errno, 605) << captured;
  EXPECT_STREQ(get_kdb_msg(), "There are still references for this table (trfcd101.par)");
  ASSERT_EQ(row(h, 14, {{"id", 2}}), 0) << captured;
  EXPECT_EQ(kdb_exec_row(h, DB_DELETE_BUFFERED, 0, 0), 0) << captured;
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  EXPECT_EQ(query("SELECT id FROM trfpd100000"), std::vector<std::string>{"1"});
}

// The restriction check on the client's side looks into the referencing
// table with a query (the referencing table on another driver): a
// referencing row restricts, none does not.
TEST_F(ReferSql, RestrictionCheckByQuery) {
  start({{"trfcd101", {{1, 1}}}}, "trfcd101:*:db2lib\n*:*:db2drv\n");
  kdb_cursor* h = open("trfpd100");
  const char* text = nullptr;
  ASSERT_EQ(row(h, DB_EQ, {{"id", 1}}), 0) << captured;
  EXPECT_EQ(kdb_get_refcount(h, 1, &text, 0), 1) << captured;
  EXPECT_STREQ(text, "");  // the parent has no restriction text of its own
  ASSERT_EQ(row(h, DB_EQ, {{"id", 2}}), 0) << captured;
  EXPECT_EQ(kdb_get_refcount(h, 1, &text, 0), 0) << captured;
}

// Rule 2: deleting the parent deletes its referencing rows.
TEST_F(ReferSql, CascadeDeletesTheReferencingRows) {
  start({{"trfce102", {{1, 1}, {2, 1}, {3, 2}}}});
  kdb_cursor* h = open("trfpe100");
  ASSERT_EQ(row(h, 14, {{"id", 1}}), 0) << captured;
  ASSERT_EQ(kdb_exec_row(h, DB_DELETE_BUFFERED, 0, 0), 0) << captured;
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  EXPECT_EQ(query("SELECT id FROM trfce102000 ORDER BY id"), std::vector<std::string>{"3"});
  EXPECT_EQ(query("SELECT id FROM trfpe100000"), std::vector<std::string>{"2"});
}

// Rule 3 on a key update: three referencing rows get the empty value, and
// as their reference counts deletes, the parent's Refcntd drops by 3.
TEST_F(ReferSql, NullifyLowersTheDeleteCounter) {
  start({{"trfcf103", {{1, 1}, {2, 1}, {3, 1}}}});
  EXPECT_EQ(query("SELECT Refcntd FROM trfpf100000 WHERE id = 1"), std::vector<std::string>{"3"});
  kdb_cursor* h = open("trfpf100");
  ASSERT_EQ(row(h, 14, {{"id", 1}}), 0) << captured;
  ASSERT_EQ(row(h, DB_UPDATE_BUFFERED, {{"id", 9}}), 0) << captured;
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  EXPECT_EQ(query("SELECT id || ' ' || Refcntd FROM trfpf100000 ORDER BY id"),
            (std::vector<std::string>{"2 0", "9 0"}));
  EXPECT_EQ(query("SELECT par FROM trfcf103000 ORDER BY id"), (std::vector<std::string>{"0", "0", "0"}));
}

// Dropping a table whose rows are counted in their parents, with the
// counters kept by the client: the rows go one by one (each lowering the
// parent's counters), with a commit after rows 51 and 102 and at the end;
// then the table itself is dropped.
TEST_F(ReferSql, DropTableRowByRowCommitsEvery51Rows) {
  std::vector<std::pair<int, int>> rows;
  for (int id = 1; id <= 120; ++id) rows.push_back({id, 1});
  start({{"trfcg104", rows}});
  EXPECT_EQ(query("SELECT Refcntu || ' ' || Refcntd FROM trfpg100000 WHERE id = 1"), std::vector<std::string>{"120 120"});
  auto commits = [&] {
    int n = 0;
    const std::string text = ksetest::read_file(inst_.path("transcript"));
    for (size_t at = text.find("\n-> 05"); at != std::string::npos; at = text.find("\n-> 05", at + 1)) ++n;
    return n;
  };
  const int before = commits();
  kdb_cursor* h = open("trfcg104");
  int32_t argument = 0;
  ASSERT_EQ(kdb_exec_table(h, TBL_DROP, &argument, 0), 0) << captured;
  EXPECT_EQ(commits() - before, 3);
  EXPECT_EQ(query("SELECT count(*) FROM trfcg104000"), std::vector<std::string>{"error no such table: trfcg104000"});
  EXPECT_EQ(query("SELECT Refcntu || ' ' || Refcntd FROM trfpg100000 WHERE id = 1"), std::vector<std::string>{"0 0"});
}

// An insert that accepts an existing key, sent at once or buffered: a row
// that goes in counts in its parent as any insert does; a row passed over
// as a duplicate counts nowhere, and the parents' counts buffered before
// it are still made.
TEST_F(ReferSql, AnInsertAcceptingDuplicatesCountsTheRowsThatGoIn) {
  start({{"trfcg104", {{1, 1}}}});
  kdb_cursor* h = open("trfcg104");
  struct Case {
    int code, id, par;
  };
  // a new row, then one whose key 1 or 2 is there already
  for (const Case& c : {Case{DB_INSERT, 2, 1}, Case{DB_INSERT, 1, 2}, Case{DB_INSERT_BUFFERED, 3, 1},
                        Case{DB_INSERT_BUFFERED, 2, 2}}) {
    put(h, "id", c.id);
    put(h, "par", c.par);
    EXPECT_EQ(kdb_exec_row(h, c.code, KDB_ACCEPT_DUPLICATE, 0), 0) << c.code << " " << c.id << captured;
  }
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  EXPECT_EQ(query("SELECT id || ' ' || par FROM trfcg104000 ORDER BY id"),
            (std::vector<std::string>{"1 1", "2 1", "3 1"}));
  EXPECT_EQ(query("SELECT id || ' ' || Refcntu || ' ' || Refcntd FROM trfpg100000 ORDER BY id"),
            (std::vector<std::string>{"1 3 3", "2 0 0"}));
}

// ---- Reads through single-table selects -------------------------------------------

// The statement calls, counting executions.
int executions = 0;
int counted_exec(void* h, int compnr) {
  ++executions;
  return kdb_sql_reads_ops()->exec(h, compnr);
}

class Reads : public ReferSql {
 protected:
  // Ten rows (id, kgrp) for the peer; the first and nine nexts read them.
  void start_reads() {
    static KdbSqlOps counting;
    counting = *kdb_sql_reads_ops();
    counting.exec = counted_exec;
    kdb_set_sql_ops(&counting);
    executions = 0;
    second_ = "kgrp";
    start({{"trfrd100", {{7, 2}, {3, 1}, {10, 2}, {1, 3}, {5, 1}, {2, 2}, {9, 1}, {4, 3}, {8, 2}, {6, 1}}}});
    h_ = open("trfrd100");
  }
  int32_t value(const char* column) {
    const dd_column* c = ddcolumn_by_ddtable(h_->table, column);
    const unsigned char* p = h_->row + c->offset;
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
  }
  // The ids of first and the nexts until the end, and the end's code.
  std::vector<int32_t> run(int* end) {
    std::vector<int32_t> ids;
    for (int code = DB_FIRST; kdb_exec_row(h_, code, 0, 0) == 0; code = DB_NEXT) ids.push_back(value("id"));
    *end = kdb_errno;
    return ids;
  }
  kdb_cursor* h_ = nullptr;
};

TEST_F(Reads, StatementTexts) {
  start({});
  kdb_cursor* lines = open("tdsls401");
  kdb_int_cursor* c = nullptr;
  ASSERT_EQ(kdb_get_internal_cursor(&c, lines, 0), 0) << captured;
  const std::string t = "SELECT tdsls401.* FROM tdsls401 WHERE tdsls401._index1 ";
  struct {
    int code;
    std::string text;
  } cases[] = {
      {DB_FIRST, t + ">= { :1, :2 } ORDER BY  tdsls401.orno ASC,  tdsls401.pono ASC AS SET WITH 3 ROWS"},
      {DB_LAST, t + "<= { :1, :2 } ORDER BY  tdsls401.orno DESC,  tdsls401.pono DESC AS SET WITH 3 ROWS"},
      {DB_NEXT, t + "> { :1, :2 } ORDER BY  tdsls401.orno ASC,  tdsls401.pono ASC AS SET WITH 3 ROWS"},
      {DB_PREV, t + "< { :1, :2 } ORDER BY  tdsls401.orno DESC,  tdsls401.pono DESC AS SET WITH 3 ROWS"},
      {DB_EQ, t + "= { :1, :2 }  AS SET WITH 3 ROWS"},
      {DB_CURR, t + "= { :1, :2 }  AS SET WITH 3 ROWS"},
  };
  for (const auto& k : cases) EXPECT_EQ(ssts_statement_text(c, k.code), k.text) << k.code;
  // An index with duplicates: next reads from the current index value on,
  // the rows of a later value or of the same value after the current
  // primary key; current names the primary key.
  kdb_cursor* orders = open("tdsls400");
  ASSERT_EQ(kdb_get_internal_cursor(&c, orders, 0), 0);
  int32_t index = 2;
  ASSERT_EQ(kdb_exec_table(orders, TBL_CHANGE_ORDER, &index, 0), 0) << captured;
  const std::string o = "SELECT tdsls400.* FROM tdsls400 WHERE tdsls400._index2 ";
  EXPECT_EQ(ssts_statement_text(c, DB_NEXT),
            o + ">= { :1, :2 } AND ( tdsls400._index2 > { :1, :2 } OR tdsls400._index1 > { :3 } ) ORDER BY  "
                "tdsls400.ofbp ASC,  tdsls400.odat ASC,  tdsls400.orno ASC AS SET WITH 3 ROWS");
  EXPECT_EQ(ssts_statement_text(c, DB_PREV),
            o + "<= { :1, :2 } AND ( tdsls400._index2 < { :1, :2 } OR tdsls400._index1 < { :3 } ) ORDER BY  "
                "tdsls400.ofbp DESC,  tdsls400.odat DESC,  tdsls400.orno DESC AS SET WITH 3 ROWS");
  EXPECT_EQ(ssts_statement_text(c, DB_CURR),
            o + "= { :1, :2 } AND tdsls400._index1 = { :3 } ORDER BY  tdsls400.ofbp ASC,  tdsls400.odat ASC,  "
                "tdsls400.orno ASC AS SET WITH 3 ROWS");
}

// First and nine nexts: the rows in key order, in sets of three, then six
// and twelve rows as the run uses up its sets (three executions), then
// 110.
TEST_F(Reads, NextsInSetsOfRows) {
  start_reads();
  int end = 0;
  EXPECT_EQ(run(&end), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << captured;
  EXPECT_EQ(end, 110);
  EXPECT_EQ(executions, 3);
  // a read by key starts again with a set of three: 4, 5, 6 from one
  // select, 7 from the next one
  put(h_, "id", 4);
  ASSERT_EQ(kdb_exec_row(h_, DB_GE, 0, 0), 0) << captured;
  for (int id : {5, 6, 7}) {
    ASSERT_EQ(kdb_exec_row(h_, DB_NEXT, 0, 0), 0) << captured;
    EXPECT_EQ(value("id"), id);
  }
  EXPECT_EQ(executions, 5);
}

// The engine's column lookup and value callbacks are the reads' only while
// they exec or fetch: the caller's are in place after every row (a fetch
// leaves the lookup alone, an exec swaps both), and the rows still land.
void* caller_lookup(const char*, unsigned char*, void**, int, int) { return nullptr; }
void caller_put(void*, void*, int, int, int*) {}

TEST_F(Reads, TheCallersEngineCallbacksAreBackAfterEveryRow) {
  start_reads();
  const SQLCallback lookup = reinterpret_cast<SQLCallback>(caller_lookup);
  const SQLCallback put = reinterpret_cast<SQLCallback>(caller_put);
  const SQLCallback old_lookup = sql_init_func(SQL_FUNC_CRT_EXTVAR, lookup);
  const SQLCallback old_put = sql_init_func(SQL_FUNC_PUT_EXTVAR, put);
  std::vector<int32_t> ids;
  for (int code = DB_FIRST; kdb_exec_row(h_, code, 0, 0) == 0; code = DB_NEXT) {
    ids.push_back(value("id"));
    EXPECT_EQ(sql_init_func(SQL_FUNC_CRT_EXTVAR, nullptr), lookup) << "after row " << ids.size();
    EXPECT_EQ(sql_init_func(SQL_FUNC_PUT_EXTVAR, nullptr), put) << "after row " << ids.size();
  }
  EXPECT_EQ(kdb_errno, 110);
  EXPECT_EQ(sql_init_func(SQL_FUNC_CRT_EXTVAR, nullptr), lookup);
  EXPECT_EQ(sql_init_func(SQL_FUNC_PUT_EXTVAR, nullptr), put);
  sql_init_func(SQL_FUNC_CRT_EXTVAR, old_lookup);
  sql_init_func(SQL_FUNC_PUT_EXTVAR, old_put);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << captured;
  EXPECT_EQ(executions, 3);
}

// The installation's resource ssts_set_rows sets the rows per set (it was
// read and never used: every set had 3 rows).
TEST_F(Reads, ResourceSetsTheRowsPerSet) {
  ASSERT_TRUE(inst_.write("lib/defaults/db_resource", "ssts_set_rows:4\n"));
  start_reads();
  int end = 0;
  EXPECT_EQ(run(&end).size(), 10u) << captured;
  EXPECT_EQ(end, 110);
  EXPECT_EQ(executions, 2);  // 4, then 8 (6 and the end)
}

// A run that grows through many set sizes parses its first set's text and
// one text for every grown set, whose size is bound at each execution:
// 100 rows in sets of 3, 6, 12, 24, 48 and 96 rows (the last one ending)
// come in key order, forward and backward, from six executions and two
// parses; a second run parses nothing new. The same along the index with
// duplicates, whose grown sets bind the size after the index's and the
// primary key's values.
int parses = 0;
void* counted_parse(const char* text, int trans_id, kdb_int_cursor* target) {
  ++parses;
  return kdb_sql_reads_ops()->parse(text, trans_id, target);
}

TEST_F(Reads, GrownSetsShareOneParsedStatement) {
  std::vector<std::pair<int, int>> rows;
  for (int id = 100; id >= 1; --id) rows.push_back({id, id % 7});
  second_ = "kgrp";
  start({{"trfrd100", rows}});
  static KdbSqlOps counting;
  counting = *kdb_sql_reads_ops();
  counting.exec = counted_exec;
  counting.parse = counted_parse;
  kdb_set_sql_ops(&counting);
  h_ = open("trfrd100");
  std::vector<int32_t> forward, backward;
  for (int id = 1; id <= 100; ++id) forward.push_back(id);
  backward.assign(forward.rbegin(), forward.rend());
  struct Case {
    int first, next;
    const std::vector<int32_t>& ids;
  };
  std::vector<int32_t> by_group;
  for (int group = 0; group < 7; ++group)
    for (int id = 1; id <= 100; ++id)
      if (id % 7 == group) by_group.push_back(id);
  const std::vector<int32_t> by_group_back(by_group.rbegin(), by_group.rend());
  for (const Case& c : {Case{DB_FIRST, DB_NEXT, forward}, Case{DB_LAST, DB_PREV, backward},
                        Case{DB_FIRST, DB_NEXT, by_group}, Case{DB_LAST, DB_PREV, by_group_back}}) {
    if (&c.ids == &by_group) {
      int32_t index = 2;
      ASSERT_EQ(kdb_exec_table(h_, TBL_CHANGE_ORDER, &index, 0), 0) << captured;
    }
    for (int round = 0; round < 2; ++round) {
      parses = executions = 0;
      std::vector<int32_t> got;
      for (int code = c.first; kdb_exec_row(h_, code, 0, 0) == 0; code = c.next) got.push_back(value("id"));
      EXPECT_EQ(kdb_errno, 110) << c.first << captured;
      EXPECT_EQ(got, c.ids) << c.first << captured;
      EXPECT_EQ(executions, 6) << c.first;
      EXPECT_EQ(parses, round == 0 ? 2 : 0) << c.first << " round " << round;
    }
  }
}

// The rows each Fetch packet of a run of reads asks for (the transcript's
// requests carry the Fetch item 17 as "0711", "0003" and the count as four
// bytes, low byte first): the first set's packets the client's rds_full, 5
// unless the installation sets it, whatever the rows per set, so a set
// larger than rds_full takes several packets; a set the run grew to (twice
// the last, at most 1,000 rows) comes in one packet of its size. Every row
// arrives in every case.
struct FetchCase {
  const char* resources;
  std::set<std::string> asked;
  int packets;
  int executions;
  int rows = 10;
};

void PrintTo(const FetchCase& c, std::ostream* out) { *out << c.resources << ", " << c.rows << " rows"; }

class FetchPackets : public Reads, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FetchPackets, AskTheClientsRowsThenAGrownSetsSize) {
  const FetchCase& c = GetParam();
  unsetenv("RDS_FULL");  // the environment would set rds_full over the installation
  ASSERT_TRUE(inst_.write("lib/defaults/db_resource", c.resources));
  if (c.rows == 10) {
    start_reads();
  } else {
    std::vector<std::pair<int, int>> rows;
    for (int id = 1; id <= c.rows; ++id) rows.push_back({id, id % 3});
    executions = 0;
    second_ = "kgrp";
    start({{"trfrd100", rows}});
    static KdbSqlOps counting;
    counting = *kdb_sql_reads_ops();
    counting.exec = counted_exec;
    kdb_set_sql_ops(&counting);
    h_ = open("trfrd100");
  }
  const size_t from = ksetest::read_file(inst_.path("transcript")).size();
  int end = 0;
  EXPECT_EQ(run(&end).size(), static_cast<size_t>(c.rows)) << captured;
  EXPECT_EQ(end, 110);
  EXPECT_EQ(executions, c.executions);
  const std::string text = ksetest::read_file(inst_.path("transcript")).substr(from);
  const std::regex fetch("07110003([0-9a-f]{8})");
  std::set<std::string> asked;
  int packets = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("->", 0) != 0) continue;
    for (std::sregex_iterator m(line.begin(), line.end(), fetch), e; m != e; ++m, ++packets) asked.insert((*m)[1]);
  }
  EXPECT_EQ(asked, c.asked) << text;
  EXPECT_EQ(packets, c.packets) << text;
}

INSTANTIATE_TEST_SUITE_P(Reads, FetchPackets,
                         ::testing::Values(
                             // sets of 3, 6 (one packet) and 12 (one row and the end)
                             FetchCase{"", {"05000000", "06000000", "0c000000"}, 3, 3},
                             // 5 + 5, then the end in a set of 20
                             FetchCase{"ssts_set_rows:10\n", {"05000000", "14000000"}, 3, 2},
                             // all ten and the end in one
                             FetchCase{"ssts_set_rows:12\nrds_full:12\n", {"0c000000"}, 1, 1},
                             // 501 in six packets of 100, then 99 and the end in a set of 1,000, not 1,002
                             FetchCase{"ssts_set_rows:501\nrds_full:100\n", {"64000000", "e8030000"}, 7, 2, 600}),
                         [](const ::testing::TestParamInfo<FetchCase>& i) { return "case" + std::to_string(i.index); });

// On the index with duplicates the rows come by kgrp and then by id; a
// change of order rebuilds the selects.
TEST_F(Reads, IndexWithDuplicatesOrdersByThePrimaryKeyToo) {
  start_reads();
  int end = 0;
  EXPECT_EQ(run(&end).size(), 10u);
  int32_t index = 2;
  ASSERT_EQ(kdb_exec_table(h_, TBL_CHANGE_ORDER, &index, 0), 0) << captured;
  EXPECT_EQ(run(&end), (std::vector<int32_t>{3, 5, 6, 9, 2, 7, 8, 10, 1, 4})) << captured;
  EXPECT_EQ(end, 110);
}

// Locked reads lock each fetched row with a read by key (argument 1) and
// keep a delayed-lock image; plain reads leave the id 0.
TEST_F(Reads, LockedAndDelayedReads) {
  start_reads();
  auto locks = [&] {
    int n = 0;
    const std::string text = ksetest::read_file(inst_.path("transcript"));
    for (size_t at = text.find("\n-> 0c"); at != std::string::npos; at = text.find("\n-> 0c", at + 1)) ++n;
    return n;
  };
  const int before = locks();
  ASSERT_EQ(kdb_exec_row(h_, DB_FIRST + 1, 0, 0), 0) << captured;
  ASSERT_EQ(kdb_exec_row(h_, DB_NEXT + 1, 0, 0), 0) << captured;
  EXPECT_EQ(value("id"), 2);
  EXPECT_EQ(locks(), before + 2);
  EXPECT_GT(get_dlock_from_row(h_->table, h_->row), 0);
  ASSERT_EQ(kdb_exec_row(h_, 31, 0, 0), 0) << captured;  // first, delayed
  EXPECT_EQ(value("id"), 1);
  EXPECT_GT(get_dlock_from_row(h_->table, h_->row), 0);
  EXPECT_EQ(locks(), before + 2) << "a delayed read locks nothing";
  ASSERT_EQ(kdb_exec_row(h_, DB_LAST, 0, 0), 0) << captured;
  EXPECT_EQ(value("id"), 10);
  EXPECT_EQ(get_dlock_from_row(h_->table, h_->row), 0);
  kdb_exec_db(TRANS_ABORT, trans_);
}

// A write through the table entry ends the open select: the next read
// starts a new one from the current key.
TEST_F(Reads, AWriteBreaksTheOpenSelect) {
  start_reads();
  ASSERT_EQ(kdb_exec_row(h_, DB_FIRST, 0, 0), 0) << captured;
  ASSERT_EQ(kdb_exec_row(h_, DB_NEXT, 0, 0), 0) << captured;
  EXPECT_EQ(executions, 1);
  kdb_cursor* other = open("trfrd100");
  ASSERT_EQ(row(other, DB_INSERT_BUFFERED, {{"id", 50}, {"kgrp", 1}}), 0) << captured;
  ASSERT_EQ(kdb_exec_row(h_, DB_NEXT, 0, 0), 0) << captured;
  EXPECT_EQ(value("id"), 3);
  EXPECT_EQ(executions, 2);
}

// ---- The same on udb5_drv -------------------------------------------------------

class ReadsOnUdb5 : public Reads {
 protected:
  void SetUp() override {
    udb5_ = true;
    Reads::SetUp();
  }
};

// On the DB2 driver, whose tables the statement-wire peer's fixed ones do
// not stand for, in one test (the tables of company 0 are shared by every
// run on the cluster): the current row after its delete answers 112; a
// referencing table missing in the database (506) does not restrict the
// parent's delete.
TEST_F(ReadsOnUdb5, CurrentAfterADeleteAndAMissingReferencingTable) {
  start_reads();
  ASSERT_EQ(kdb_exec_row(h_, DB_FIRST, 0, 0), 0) << captured;
  EXPECT_EQ(value("id"), 1);
  ASSERT_EQ(kdb_exec_row(h_, DB_NEXT, 0, 0), 0) << captured;
  EXPECT_EQ(value("id"), 2);
  ASSERT_EQ(kdb_exec_row(h_, DB_CURR + 1, 0, 0), 0) << captured;  // current, locked
  EXPECT_EQ(value("id"), 2);
  ASSERT_EQ(kdb_exec_row(h_, DB_DELETE, 0, 0), 0) << kdb_errno << captured;
  EXPECT_EQ(kdb_exec_row(h_, DB_CURR, 0, 0), -1);
  EXPECT_EQ(kdb_errno, 112) << captured;
  ASSERT_EQ(kdb_exec_row(h_, DB_NEXT, 0, 0), 0) << captured;
  EXPECT_EQ(value("id"), 3);
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.ttrfrd100000 WHERE t_id = 2", nullptr, "kelo"), "0\n");

  // trfcd101 refers to trfpd100 and has no table in PostgreSQL
  kdb_cursor* h = open("trfpd100");
  const char* text = nullptr;
  ASSERT_EQ(row(h, DB_EQ, {{"id", 1}}), 0) << captured;
  EXPECT_EQ(kdb_get_refcount(h, 1, &text, 0), 0) << kdb_errno << captured;
  ASSERT_EQ(row(h, 14, {{"id", 1}}), 0) << captured;
  EXPECT_EQ(kdb_exec_row(h, DB_DELETE_BUFFERED, 0, 0), 0) << kdb_errno << captured;
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  EXPECT_EQ(ksetest::psql("SELECT t_id FROM kgrp.ttrfpd100000 ORDER BY 1", nullptr, "kelo"), "2\n");
}

// Reads along an index of two columns with duplicates on the DB2 driver,
// one row a set so that every next and previous continues after the
// current row: first and nexts, last and previouses, and a ge with nexts
// and a le with previouses from a key inside the index give PostgreSQL's
// rows of the row comparison in the same order. The continuations reach
// PostgreSQL bounded by the current index value (the driver's SQL log).
TEST_F(ReadsOnUdb5, ContinuationsAlongAnIndexWithDuplicatesAreBoundedRanges) {
  ASSERT_TRUE(inst_.write("lib/defaults/db_resource", "ssts_set_rows:1\n"));
  const std::string table = "kgrp.ttrfrk100000";
  const std::string order = " ORDER BY t_ga, t_gb, t_id";
  const std::string desc = " ORDER BY t_ga DESC, t_gb DESC, t_id DESC";
  auto ids = [&](const std::string& where, const std::string& by) {
    int status = 0;
    const std::string out = ksetest::psql("SELECT t_id FROM " + table + where + by, &status, "kelo");
    EXPECT_EQ(status, 0) << out;
    std::vector<int32_t> v;
    std::istringstream in(out);
    for (int32_t id; in >> id;) v.push_back(id);
    return v;
  };
  auto read = [&](kdb_cursor* h, int first, int next) {
    std::vector<int32_t> got;
    const dd_column* id = ddcolumn_by_ddtable(h->table, "id");
    for (int code = first; kdb_exec_row(h, code, 0, 0) == 0; code = next) {
      const unsigned char* p = h->row + id->offset;
      got.push_back(static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]));
    }
    EXPECT_EQ(kdb_errno, 110) << captured;
    return got;
  };
  const std::string log = inst_.path("log/dbs.log");
  setenv("DBSLOG", "0400", 1);
  setenv("DBSLOG_NAME", log.c_str(), 1);
  ASSERT_EQ(kdb_logon("tester"), 0) << captured;
  trans_ = kdb_start_session("t1");
  ASSERT_GT(trans_, 0);
  kdb_cursor* h = open("trfrk100");
  // groups of up to 12 rows, the ids not in the order of the index
  ksetest::psql("DROP TABLE IF EXISTS " + table, nullptr, "kelo");
  int32_t argument = 0;
  ASSERT_EQ(kdb_exec_table(h, TBL_CREATE, &argument, 0), 0) << captured;
  for (int32_t id = 1; id <= 60; ++id)
    ASSERT_EQ(row(h, DB_INSERT_BUFFERED, {{"id", id}, {"ga", (id * 7) % 3}, {"gb", (id * 5) % 4 - 1}}), 0) << captured;
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  int32_t index = 2;
  ASSERT_EQ(kdb_exec_table(h, TBL_CHANGE_ORDER, &index, 0), 0) << captured;
  EXPECT_EQ(read(h, DB_FIRST, DB_NEXT), ids("", order));
  EXPECT_EQ(read(h, DB_LAST, DB_PREV), ids("", desc));
  put(h, "ga", 1);
  put(h, "gb", 0);
  EXPECT_EQ(read(h, DB_GE, DB_NEXT), ids(" WHERE (t_ga, t_gb) >= (1, 0)", order));
  put(h, "ga", 1);
  put(h, "gb", 1);
  EXPECT_EQ(read(h, DB_LE, DB_PREV), ids(" WHERE (t_ga, t_gb) <= (1, 1)", desc));
  kdb_exec_db(TRANS_COMMIT, trans_);
  unsetenv("DBSLOG");
  unsetenv("DBSLOG_NAME");
  // the selects after a row: after its key or its primary key, within
  // the range from its index value on
  int continuations = 0;
  std::istringstream lines(ksetest::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("SELECT") == std::string::npos || line.find("t_id > ?") == std::string::npos) continue;
    ++continuations;
    EXPECT_NE(line.find(") AND a0.t_ga >= ? AND (a0.t_ga > ? OR a0.t_gb >= ?)"), std::string::npos) << line;
  }
  EXPECT_GT(continuations, 0);
  ksetest::psql("DROP TABLE IF EXISTS " + table, nullptr, "kelo");
}

// ---- Cascades the driver carries out ----------------------------------------------

// A parent, a referring table and a table referring to that one, all on
// one driver, so that the driver walks the referring rows (kind-6 and
// kind-7 records), on the fake driver and on udb5_drv:
//   tcspa100 (id, Refcntu, Refcntd) <- tcsch101.par (the case's mode)
//   tcsch101 (id, par, Refcntu, Refcntd) <- tcsgc102.par (the case's second mode)
// Parents 1 and 2; children 1 and 2 refer to parent 1, child 3 to parent 2;
// grandchild 1 refers to child 1, grandchild 2 to child 3. The parent 1 is
// deleted, or its key changed to 9.
struct CascadeCase {
  const char* name;
  const char* mode;        // of tcsch101.par
  const char* grand_mode;  // of tcsgc102.par
  bool update;             // the key of parent 1 becomes 9 (else it is deleted)
  int error;               // 0, or the code the action fails with (then aborted)
  int kind;                // the record the client writes for the parent's row
  std::vector<std::string> parents, children, grandchildren;  // "id Refcntu Refcntd", "id par"
};
[[maybe_unused]] void PrintTo(const CascadeCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> kParents = {"1 0 0", "2 0 0"};
const std::vector<std::string> kChildren = {"1 1", "2 1", "3 2"};
const std::vector<std::string> kGrandchildren = {"1 1", "2 3"};

const CascadeCase kCascadeCases[] = {
    {"DeleteCascades", "1cc", "1cc", false, 0, 6, {"2 0 0"}, {"3 2"}, {"2 3"}},
    {"DeleteNullifies", "1cn", "1cc", false, 0, 6, {"2 0 0"}, {"1 0", "2 0", "3 2"}, kGrandchildren},
    {"DeleteRefusedByRule4", "1ct", "1cc", false, 605, 2, kParents, kChildren, kGrandchildren},
    {"DeleteRefusedWhileCounted", "1cr", "1cc", false, 605, 2, {"1 0 2", "2 0 1"}, kChildren, kGrandchildren},
    {"DeleteRefusedDeepInTheCascade", "1cc", "1ct", false, 605, 6, kParents, kChildren, kGrandchildren},
    {"KeyChangeCascades", "1cc", "1cc", true, 0, 7, {"2 0 0", "9 0 0"}, {"1 9", "2 9", "3 2"}, kGrandchildren},
    {"KeyChangeNullifies", "1nc", "1cc", true, 0, 7, {"2 0 0", "9 0 0"}, {"1 0", "2 0", "3 2"}, kGrandchildren},
    {"KeyChangeRefusedByRule4", "1tc", "1cc", true, 605, 4, kParents, kChildren, kGrandchildren},
    {"KeyChangeRefusedWhileCounted", "1rc", "1cc", true, 605, 4, {"1 2 0", "2 1 0"}, kChildren, kGrandchildren},
    // The delete counter goes with the row to its new key.
    {"KeyChangeKeepsTheCounts", "1cr", "1cc", true, 0, 7, {"2 0 1", "9 0 2"}, {"1 9", "2 9", "3 2"},
     kGrandchildren},
    // Emptied rows no longer count in the parent's delete counter.
    {"KeyChangeNullifiesCountedRows", "1nr", "1cc", true, 0, 7, {"2 0 1", "9 0 0"}, {"1 0", "2 0", "3 2"},
     kGrandchildren},
};

struct CascadeRun {
  CascadeCase c;
  bool udb5;
  int compnr;  // a company of its own: the cluster's tables are shared by parallel runs
};
void PrintTo(const CascadeRun& r, std::ostream* out) { *out << r.c.name << (r.udb5 ? " on udb5_drv" : ""); }

class Cascades : public ReferSql, public testing::WithParamInterface<CascadeRun> {
 protected:
  void SetUp() override {
    udb5_ = GetParam().udb5;
    compnr_ = GetParam().compnr;
    ReferSql::SetUp();
    if (HasFatalFailure()) return;
    const CascadeCase& c = GetParam().c;
    const std::string root = inst_.root();
    auto key1 = [](const std::string& t) { return "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF " + t + ".id\n"; };
    auto referred = [](const std::string& column, const std::string& mode) {
      return "R\n:REFC " + column + std::string(17 - column.size(), ' ') + mode + "\n";
    };
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtcspa100",
        field("tcspa100.id", "tcrefc") + field("tcspa100.Refcntu", "tcrefc") + field("tcspa100.Refcntd", "tcrefc") +
            key1("tcspa100") + referred("tcsch101.par", c.mode)));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtcsch101",
        field("tcsch101.id", "tcrefc") + field("tcsch101.par", "tcrefc", "tcspa100.id", c.mode) +
            field("tcsch101.Refcntu", "tcrefc") + field("tcsch101.Refcntd", "tcrefc") + key1("tcsch101") +
            referred("tcsgc102.par", c.grand_mode)));
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(
        root, "dtcsgc102",
        field("tcsgc102.id", "tcrefc") + field("tcsgc102.par", "tcrefc", "tcsch101.id", c.grand_mode) +
            key1("tcsgc102")));
    dd_forget();
    init_local_dd();
    setenv("DBDRV_UPDATES", inst_.path("updates").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DBDRV_UPDATES");
    ReferSql::TearDown();
  }
  void fill() {
    kdb_set_refs_off(0);
    ASSERT_EQ(kdb_logon("tester"), 0) << captured;
    trans_ = kdb_start_session("t1");
    ASSERT_GT(trans_, 0);
    const char* tables[] = {"tcspa100", "tcsch101", "tcsgc102"};
    if (udb5_) {
      std::string drop = "DROP TABLE IF EXISTS";
      for (const char* t : tables) drop += std::string(drop.back() == 'S' ? " " : ", ") + "kgrp.t" + t + company();
      int status = 0;
      const std::string out = ksetest::psql(drop, &status, "kelo");
      ASSERT_EQ(status, 0) << out;
      for (const char* t : tables) {
        int32_t argument = 0;
        ASSERT_EQ(kdb_exec_table(open(t, compnr_), TBL_CREATE, &argument, compnr_), 0) << t << captured;
      }
      ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
    }
    const std::vector<std::vector<std::pair<int, int>>> rows = {{{1, 0}, {2, 0}}, {{1, 1}, {2, 1}, {3, 2}},
                                                                 {{1, 1}, {2, 3}}};
    for (size_t t = 0; t < 3; ++t) {
      kdb_cursor* h = open(tables[t], compnr_);
      for (const auto& [id, par] : rows[t]) {
        put(h, "id", id);
        if (t > 0) put(h, "par", par);
        ASSERT_EQ(kdb_exec_row(h, DB_INSERT_BUFFERED, 0, -1), 0) << tables[t] << captured;
      }
      ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
    }
  }
  std::string company() const {
    char text[4];
    std::snprintf(text, sizeof text, "%03d", compnr_);
    return text;
  }
  // The rows of a table of the case's company, on either driver.
  std::vector<std::string> table(const char* t, const char* pg_columns, const char* sqlite_columns) {
    if (!udb5_) return query(std::string("SELECT ") + sqlite_columns + " FROM " + t + company() + " ORDER BY id");
    int status = 0;
    const std::string out = ksetest::psql(
        std::string("SELECT ") + pg_columns + " FROM kgrp.t" + t + company() + " ORDER BY 1", &status, "kelo");
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(out.substr(at, nl - at));
    return lines;
  }
  std::vector<std::string> query_parents() {
    return table("tcspa100", "t_id || ' ' || t_refcntu || ' ' || t_refcntd", "id || ' ' || Refcntu || ' ' || Refcntd");
  }
  // Parent 1 read with its lock, the records written from now on noted.
  kdb_cursor* parent_read_locked() {
    ksetest::write_file(inst_.path("updates"), "");
    kdb_cursor* h = open("tcspa100", compnr_);
    put(h, "id", 1);
    EXPECT_EQ(kdb_exec_row(h, DB_EQ + 1, 0, -1), 0) << captured;
    return h;
  }
  // The kinds of the records the fake driver decoded for a table.
  std::vector<int> kinds(const std::string& table) {
    std::vector<int> out;
    const std::string text = ksetest::read_file(inst_.path("updates"));
    bool mine = false;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = text.substr(at, nl - at);
      if (line.rfind("update ", 0) == 0) {
        mine = line.rfind("update " + table + " ", 0) == 0;
        continue;
      }
      const size_t blank = line.find(' ');
      if (mine && blank != std::string::npos) out.push_back(std::stoi(line.substr(blank + 1 + 8, 8), nullptr, 16));
    }
    return out;
  }
  int compnr_ = 0;
};

TEST_P(Cascades, RowsLeft) {
  const CascadeCase& c = GetParam().c;
  fill();
  if (HasFatalFailure()) return;
  kdb_cursor* h = parent_read_locked();
  if (c.update) put(h, "id", 9);
  // Buffered, then sent by the commit: the driver's error comes back as the
  // detail of the failed update (520), and the commit becomes an abort.
  ASSERT_EQ(kdb_exec_row(h, c.update ? DB_UPDATE_BUFFERED : DB_DELETE_BUFFERED, 0, -1), 0) << captured;
  const int committed = kdb_exec_db(TRANS_COMMIT, trans_);
  if (c.error) {
    EXPECT_EQ(committed, -1);
    EXPECT_EQ(kdb_errno, 520);
    const char* table = nullptr;
    const char* extra = nullptr;
    int compnr = 0;
    EXPECT_EQ(kdb_get_detail_error(&table, &compnr, &extra, trans_), c.error) << captured;
  } else {
    EXPECT_EQ(committed, 0) << kdb_errno << captured;
  }
  if (!udb5_) {
    const std::vector<int> got = kinds("tcspa100");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.kind);
  }
  EXPECT_EQ(query_parents(), c.parents);
  EXPECT_EQ(table("tcsch101", "t_id || ' ' || t_par", "id || ' ' || par"), c.children);
  EXPECT_EQ(table("tcsgc102", "t_id || ' ' || t_par", "id || ' ' || par"), c.grandchildren);
}

// The referring table keeps counters of its own and its parent is on its
// driver, so the driver counts its rows in the parent (flag 0x200000): the
// delete of a referring row takes it out of its parent's count again.
class CascadesCounted : public Cascades {};

TEST_P(CascadesCounted, DeletedRowLeavesItsParentsCount) {
  fill();
  if (HasFatalFailure()) return;
  EXPECT_EQ(query_parents(), (std::vector<std::string>{"1 0 2", "2 0 1"}));
  kdb_cursor* h = open("tcsch101", compnr_);
  put(h, "id", 1);
  ASSERT_EQ(kdb_exec_row(h, DB_EQ + 1, 0, -1), 0) << captured;
  ASSERT_EQ(kdb_exec_row(h, DB_DELETE_BUFFERED, 0, -1), 0) << captured;
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  EXPECT_EQ(query_parents(), (std::vector<std::string>{"1 0 1", "2 0 1"}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, CascadesCounted,
                         testing::Values(CascadeRun{kCascadeCases[3], false, 160}, CascadeRun{kCascadeCases[3], true, 161}),
                         [](const auto& info) { return std::string(info.param.udb5 ? "Udb5" : "FakeDriver"); });

// The referring table on another driver: the parent's driver cannot walk
// its rows, so the client writes a plain delete and walks them itself (its
// statements on the referring table's driver), and the referring table's
// driver leaves the rows referring to it to the client in turn (the table
// referring to it is on the parent's driver).
class CascadesElsewhere : public Cascades {};

TEST_P(CascadesElsewhere, ClientWalksTheReferringRows) {
  ASSERT_TRUE(inst_.write("lib/tabledef" + std::string(get_release()), "tcsch101:*:db2lib\n*:*:db2drv\n"));
  kdb_tabledef_forget();
  setenv("DBDRV_DB", inst_.path("drv-%n.db").c_str(), 1);
  fill();
  if (HasFatalFailure()) return;
  kdb_cursor* h = parent_read_locked();
  ASSERT_EQ(kdb_exec_row(h, DB_DELETE_BUFFERED, 0, -1), 0) << captured;
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  EXPECT_EQ(kinds("tcspa100"), std::vector<int>{2});
  EXPECT_EQ(kinds("tcsch101"), (std::vector<int>{2, 2}));
  auto rows = [&](const char* driver, const std::string& sql) {
    return dbc_fixture::sqlite_rows(inst_.path(std::string("drv-") + driver + ".db"), sql);
  };
  EXPECT_EQ(rows("db2drv", "SELECT id FROM tcspa100" + company()), std::vector<std::string>{"2"});
  EXPECT_EQ(rows("db2lib", "SELECT id || ' ' || par FROM tcsch101" + company()), std::vector<std::string>{"3 2"});
  EXPECT_EQ(rows("db2drv", "SELECT id || ' ' || par FROM tcsgc102" + company()), std::vector<std::string>{"2 3"});
}

INSTANTIATE_TEST_SUITE_P(FakeDriver, CascadesElsewhere, testing::Values(CascadeRun{kCascadeCases[0], false, 0}),
                         [](const auto& info) { return std::string(info.param.c.name); });

// clear_table of the parent, whose driver counts, checks and cascades: one
// record empties it, and its referring rows go with its rows.
class CascadesOfAClear : public Cascades {};

TEST_P(CascadesOfAClear, EmptyEveryReferringTable) {
  fill();
  if (HasFatalFailure()) return;
  ksetest::write_file(inst_.path("updates"), "");
  int32_t argument = 0;
  ASSERT_EQ(kdb_exec_table(open("tcspa100", compnr_), TBL_CLEAR, &argument, compnr_), 0) << captured;
  ASSERT_EQ(kdb_exec_db(TRANS_COMMIT, trans_), 0) << captured;
  if (!udb5_) {
    EXPECT_EQ(kinds("tcspa100"), std::vector<int>{9});
  }
  const std::string none = udb5_ ? "0\n" : "0";
  for (const char* t : {"tcspa100", "tcsch101", "tcsgc102"}) {
    const std::string count = udb5_ ? ksetest::psql(std::string("SELECT count(*) FROM kgrp.t") + t + company(), nullptr, "kelo")
                                    : query(std::string("SELECT count(*) FROM ") + t + company()).at(0);
    EXPECT_EQ(count, none) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CascadesOfAClear,
                         testing::Values(CascadeRun{kCascadeCases[0], false, 150}, CascadeRun{kCascadeCases[0], true, 151}),
                         [](const auto& info) { return std::string(info.param.udb5 ? "Udb5" : "FakeDriver"); });

std::vector<CascadeRun> cascade_runs(bool udb5) {
  std::vector<CascadeRun> out;
  int compnr = 100;
  for (const CascadeCase& c : kCascadeCases) out.push_back({c, udb5, ++compnr});
  return out;
}
INSTANTIATE_TEST_SUITE_P(FakeDriver, Cascades, testing::ValuesIn(cascade_runs(false)),
                         [](const auto& info) { return std::string(info.param.c.name); });
INSTANTIATE_TEST_SUITE_P(Udb5, Cascades, testing::ValuesIn(cascade_runs(true)),
                         [](const auto& info) { return std::string(info.param.c.name); });

}  // namespace
