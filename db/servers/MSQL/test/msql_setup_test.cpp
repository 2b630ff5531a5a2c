// The SQL Server layer's set-up on the driver framework: the settings from
// resources and environment and their block in the driver log, the fixed
// and attach-time properties, the server commands, the DBMS names of a
// table with the binary columns file, and on the test cluster the sessions'
// log-ons and their transaction actions.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_dict.h"
#include "db/lib/qdb/drv/qdb_sql.h"
#include "db/lib/qdb/qdb_hooks_record.h"
#include "db/lib/qdb/qdb_info.h"
#include "db/servers/MSQL/msql_cursor.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_setup.h"
#include "db/servers/MSQL/test/msql_fixture.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/support/kse_test.h"

using namespace msqlodbc;

namespace {

using msql_fixture::kDefaults;
using msql_fixture::MsqlSetup;

TEST_F(MsqlSetup, SettingsAreCheckedAtAttach) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> resources;
    std::vector<const char*> env;
    int32_t MsqlSettings::*field;
    int32_t expected;
  } const cases[] = {
      {"lock_timeout_negative", {{"msql_lock_timeout", "-1"}}, {}, &MsqlSettings::msql_lock_timeout, 10},
      {"buffer_default", {}, {}, &MsqlSettings::msql_max_sql_buffer, 16000},
      {"buffer_large", {{"msql_max_sql_buffer", "64000"}}, {}, &MsqlSettings::msql_max_sql_buffer, 64000},
      {"arrsz_zero", {{"msql_max_arrsz", "0"}}, {}, &MsqlSettings::msql_max_arrsz, 1},
      {"up_on_five", {{"msql_up_on", "5"}}, {}, &MsqlSettings::msql_up_on, 0},
      {"up_on_one", {{"msql_up_on", "1"}}, {}, &MsqlSettings::msql_up_on, 1},
      {"free_cursors", {}, {}, &MsqlSettings::msql_max_free_cursors, 32},
      {"free_cursors_array_fetch", {}, {"MSQL_ARRAY_FETCH"}, &MsqlSettings::msql_max_free_cursors, 0},
      {"retained_negative", {{"msql_retained_cursors", "-3"}}, {}, &MsqlSettings::msql_retained_cursors, 20},
      {"init_char_types", {}, {}, &MsqlSettings::msql_init, 0x200},
      {"init_varchar", {}, {"MSQL_USE_VARCHAR"}, &MsqlSettings::msql_init, 0},
      {"init_switches", {}, {"MSQL_PRINT_ERROR", "MSQL_ARRAY_INSERT", "MSQL_EXPLAIN"}, &MsqlSettings::msql_init, 0xa06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : kDefaults) ASSERT_EQ(al_setres_by_name(name, value, 1), 0);
    for (const auto& [name, value] : c.resources) ASSERT_EQ(al_setres_by_name(name, value, 1), 0) << name;
    std::vector<std::unique_ptr<ksetest::ScopedEnv>> env;
    for (const char* v : c.env) env.push_back(std::make_unique<ksetest::ScopedEnv>(v, "1"));
    msql_check_settings();
    EXPECT_EQ(msql_settings().*c.field, c.expected);
  }
  for (const char* hint : {"hash", "Hash", "HASHX"}) {
    ASSERT_EQ(al_setres_by_name("msql_join_hint", hint, 1), 0);
    msql_check_settings();
    EXPECT_EQ(msql_settings().msql_join_hint, "") << hint;
  }
  for (const char* hint : {"HASH", "LOOP", "MERGE"}) {
    ASSERT_EQ(al_setres_by_name("msql_join_hint", hint, 1), 0);
    msql_check_settings();
    EXPECT_EQ(msql_settings().msql_join_hint, hint);
  }
}

TEST_F(MsqlSetup, SettingsBlockUnderDebugBit) {
  ASSERT_EQ(al_setres_by_name("msql_lock_timeout", "-1", 1), 0);
  log_mode(DBS_LOG_SQL);
  msql_check_settings();
  msql_print_settings();
  EXPECT_EQ(r.debug, "");
  log_mode(DBS_LOG_DEBUG);
  msql_print_settings();
  // the block as the driver log holds it (at the defaults, lock timeout -1)
  EXPECT_EQ(r.debug, ksetest::read_file(ksetest::source_dir() + "/db/servers/MSQL/test/cases/settings_block.txt"));
}

TEST_F(MsqlSetup, InitAndAttachProperties) {
  EXPECT_EQ(static_server.max_sessions, 64);
  EXPECT_EQ(static_server.max_columns, 1024);
  EXPECT_EQ(static_server.array_mode, 2);
  EXPECT_EQ(static_server.text_files[0], inst.root() + "/lib/msql/msql_users");
  EXPECT_EQ(static_server.text_files[3], inst.root() + "/lib/msql/msql_storage_param");
  EXPECT_STREQ(static_server.concat_operator, "+");
  EXPECT_STREQ(static_server.second_operator, "?");
  EXPECT_STREQ(static_server.profile_name, "msqlprof");
  EXPECT_EQ(static_server.dict_properties, 0x40);
  EXPECT_EQ(static_server.slot.exec_row, nullptr);
  EXPECT_NE(static_server.slot.check_condition, nullptr);
  EXPECT_NE(static_server.slot.key_fill, nullptr);
  EXPECT_STREQ(qdb_dialect().concat, "+");
  // the value text as the framework's row log asks for it
  const auto text_of = reinterpret_cast<DbsValueTextOp>(static_server.slot.slots25_34[33 - 25]);
  EXPECT_STREQ(text_of("abcdef", DBS_T_STRING, 4), "\"abcd\"");
  const int32_t seven = 7;
  EXPECT_STREQ(text_of(&seven, DBS_T_LONG, 4), "<7>");
  ASSERT_TRUE(ksetest::pg_cluster().ok);
  log_mode(DBS_LOG_DEBUG);
  ASSERT_EQ(msql_attach_server(&static_server), 0) << r.text();
  EXPECT_NE(r.debug.find("\nallocate_sql_buffer_area size 16000."), std::string::npos) << r.debug;
  EXPECT_EQ(msql_sql_buffer_size(), 16000);
  EXPECT_EQ(static_server.state & 0x180700, 0x180700);
  EXPECT_EQ(static_server.driver_properties & 0xac, 0xacu);
  EXPECT_EQ(static_server.max_column_length, 8000);
  EXPECT_EQ(static_server.max_raw_length, 8000);
  EXPECT_EQ(static_server.tables_joined, 256);
  EXPECT_EQ(qdb_dialect().prop2, 0xacu);
}

TEST_F(MsqlSetup, ServerCommandsAndVersions) {
  msql_forget_versions();
  EXPECT_EQ(exec_server(4, {'x'}), "Y");
  EXPECT_EQ(exec_server(7, {'x'}), "Y");
  EXPECT_EQ(exec_server(9, {0, 0, 0, 101}),
            "SQL Server Version: -.- , SQL Driver Version: -.- , SQL Driver ODBC Version: -.- ");
  EXPECT_EQ(exec_server(9, {0, 0, 0, 102}), "-.-");
  ASSERT_EQ(msql_attach_server(&static_server), 0) << r.text();
  DbsSession* s = session("sess1");
  ASSERT_EQ(msql_open_session(s), 0) << r.text();
  const std::string after = exec_server(9, {0, 0, 0, 101});
  EXPECT_EQ(after.find("-.-"), std::string::npos) << after;
  EXPECT_EQ(after, std::string("SQL Server Version: ") + msql_dbms_version() + " , SQL Driver Version: " +
                       msql_driver_version() + " , SQL Driver ODBC Version: " + msql_odbc_version() + " ");
  EXPECT_EQ(exec_server(9, {0, 0, 0, 102}), "-.-");
  char dual[128];
  EXPECT_EQ(msql_dual_table(nullptr, dual), 66);
  EXPECT_STREQ(dual, "(select count(*) as col1 from INFORMATION_SCHEMA.TABLES where 1=2)");
  EXPECT_STREQ(msql_environment_text(), " ");
}

TEST_F(MsqlSetup, SessionsLogOnAndTheirTransactionActions) {
  ASSERT_TRUE(ksetest::pg_cluster().ok);
  const auto group_psql = [](const std::string& sql) { return ksetest::psql("\\c mgrp\n" + sql, nullptr, "mgrp"); };
  group_psql("DROP TABLE IF EXISTS dbo.st_commit; CREATE TABLE dbo.st_commit (k int); GRANT ALL ON dbo.st_commit TO mgrpg");
  ASSERT_EQ(msql_attach_server(&static_server), 0) << r.text();
  DbsSession* s = session("sess1");
  // without a connection
  EXPECT_EQ(msql_exec_session(s, 1), -1);
  EXPECT_NE(r.text().find("\nDB action D_COMMIT cannot be executed. MSQL connection does not exist for the session "
                          "sess1"),
            std::string::npos)
      << r.text();
  r.clear();
  ASSERT_EQ(msql_open_session(s), 0) << r.text();
  auto* ms = static_cast<MsqlSession*>(s->dbms_private);
  // the session's own backend (other tests log on as kuser1 side by side)
  SQLHSTMT ph = 0;
  ASSERT_EQ(msql_alloc_stmt(msql_server_info()->env, &ms->conn, &ph), 0);
  ASSERT_EQ(msql_exec_direct(msql_server_info()->env, &ms->conn, ph, "SELECT pg_backend_pid()"), 0) << r.text();
  int32_t pid = 0;
  SQLLEN pind = 0;
  ASSERT_EQ(msql_bind_col(msql_server_info()->env, &ms->conn, ph, 1, SQL_C_LONG, &pid, 4, &pind), 0);
  ASSERT_EQ(msql_fetch(msql_server_info()->env, &ms->conn, ph, nullptr), 0) << r.text();
  msql_free_stmt_handle(msql_server_info()->env, &ms->conn, &ph);
  const std::string by_pid = "SELECT usename, datname FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
  EXPECT_EQ(group_psql(by_pid), "kuser1|mgrp\n");
  MsqlServerInfo* server = msql_server_info();
  ASSERT_EQ(msql_connect_session(server, ms, 0), 0) << r.text();
  MsqlEnv* env = server->env;
  ASSERT_EQ(msql_exec_immediate(env, &ms->conn, "INSERT INTO dbo.st_commit VALUES (1)"), 0) << r.text();
  EXPECT_EQ(msql_exec_session(s, 1), 0) << r.text();
  EXPECT_EQ(group_psql("SELECT k FROM dbo.st_commit ORDER BY k"), "1\n");
  // abort: the group's work, then the session's
  ASSERT_EQ(msql_exec_immediate(env, env->group, "INSERT INTO dbo.st_commit VALUES (2)"), 0) << r.text();
  env->group->state |= MSQL_UNCOMMITTED;
  ASSERT_EQ(msql_exec_immediate(env, &ms->conn, "INSERT INTO dbo.st_commit VALUES (3)"), 0) << r.text();
  log_mode(DBS_LOG_DEBUG);
  EXPECT_EQ(msql_exec_session(s, 3), 0) << r.text();
  EXPECT_NE(r.debug.find("\nGroup Transaction Aborted "), std::string::npos);
  EXPECT_EQ(group_psql("SELECT k FROM dbo.st_commit ORDER BY k"), "1\n");
  EXPECT_EQ(msql_exec_session(s, 2), 0);
  EXPECT_EQ(msql_exec_session(s, 6), 0);
  EXPECT_EQ(msql_exec_session(s, 4), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  // close aborts what is left open and logs off
  ASSERT_EQ(msql_exec_immediate(env, &ms->conn, "INSERT INTO dbo.st_commit VALUES (4)"), 0) << r.text();
  EXPECT_EQ(msql_close_session(s), 0) << r.text();
  EXPECT_EQ(s->dbms_private, nullptr);
  EXPECT_EQ(group_psql("SELECT k FROM dbo.st_commit ORDER BY k"), "1\n");
  // the server ends the backend of a closed connection right after the log-off
  std::string left;
  for (int i = 0; i < 100; ++i) {
    left = group_psql(by_pid);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(left, "");
}

TEST_F(MsqlSetup, NegativeLockTimeoutWaitsTenSeconds) {
  ASSERT_TRUE(ksetest::pg_cluster().ok);
  ASSERT_EQ(al_setres_by_name("msql_lock_timeout", "-1", 1), 0);
  ASSERT_EQ(msql_attach_server(&static_server), 0) << r.text();
  DbsSession* s = session("sess1");
  ASSERT_EQ(msql_open_session(s), 0) << r.text();
  auto* ms = static_cast<MsqlSession*>(s->dbms_private);
  MsqlEnv* env = msql_server_info()->env;
  SQLHSTMT h = 0;
  ASSERT_EQ(msql_alloc_stmt(env, &ms->conn, &h), 0);
  ASSERT_EQ(msql_exec_direct(env, &ms->conn, h, "SHOW lock_timeout"), 0) << r.text();
  char text[32] = {};
  SQLLEN ind = 0;
  ASSERT_EQ(msql_bind_col(env, &ms->conn, h, 1, SQL_C_CHAR, text, sizeof text, &ind), 0);
  ASSERT_EQ(msql_fetch(env, &ms->conn, h, nullptr), 0) << r.text();
  EXPECT_STREQ(text, "10s");
  msql_free_stmt_handle(env, &ms->conn, &h);
}

dbs_dd* new_dd(std::vector<dbs_column>& cols, const char* name, int company) {
  auto* dd = static_cast<dbs_dd*>(al_calloc(1, sizeof(dbs_dd)));
  std::snprintf(dd->table_name, sizeof dd->table_name, "%s", name);
  dd->company = static_cast<int16_t>(company);
  dd->columns = cols.data();
  dd->ntotal = static_cast<uint16_t>(cols.size());
  return dd;
}

TEST_F(MsqlSetup, TableNamesAndBinaryColumns) {
  std::vector<dbs_column> none;
  dbs_dd* dd = new_dd(none, "ABC", 7);
  ASSERT_EQ(msql_handle_ddinfo(nullptr, dd, nullptr), 0) << r.text();
  EXPECT_STREQ(dd->table_name, "abc");
  EXPECT_STREQ(dd->phys_name, "dbo.tabc007");
  al_free(dd);

  // Which CHAR columns of table tabc (company 1) the file turns into BINARY:
  // c1 and c10 are different columns, a line of another table that holds
  // "tabc" inside its name does not hide the table's own line, and a line
  // past the first 2048 bytes counts.
  struct Case {
    const char* name;
    const char* file;  // null: no file
    std::string binary;  // the columns that became BINARY
  } const cases[] = {
      {"all_companies", "tabc *:c1,c3\n", "c1,c3"},
      {"own_company", "tabc 1:c10\n", "c10"},
      {"other_company", "tabc 2:c1\n", ""},
      {"c1_is_not_c10", "tabc *:c10\n", "c10"},
      {"name_inside_another", "xtabc *:c3\ntabc *:c1\n", "c1"},
      {"longer_name", "tabcd *:c3\ntabc *:c1\n", "c1"},
      {"after_2048_bytes", nullptr, "c3"},
      {"no_file", nullptr, ""},
      {"empty_file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msql_forget_binary_columns();
    const std::string path = inst.path("lib/msql/msql_binarycolumns");
    std::remove(path.c_str());
    if (std::string(c.name) == "after_2048_bytes") {
      ASSERT_TRUE(inst.write("lib/msql/msql_binarycolumns", std::string(3000, '#') + "\ntabc *:c3\n"));
    } else if (c.file) {
      ASSERT_TRUE(inst.write("lib/msql/msql_binarycolumns", c.file));
    }
    std::vector<dbs_column> cols(4);
    const char* names[] = {"c1", "c3", "c10", "n"};
    for (int i = 0; i < 4; ++i) {
      std::snprintf(cols[i].name, sizeof cols[i].name, "%s", names[i]);
      cols[i].type = i == 3 ? DBS_T_LONG : DBS_T_STRING;
      cols[i].size = 4;
      cols[i].dbms_sql_type = i == 3 ? SQL_INTEGER : SQL_CHAR;
    }
    dbs_dd* t = new_dd(cols, "tabc", 1);
    ASSERT_EQ(msql_handle_ddinfo(nullptr, t, nullptr), 0);
    std::string binary;
    for (const dbs_column& col : cols)
      if (col.dbms_sql_type == SQL_BINARY) binary += (binary.empty() ? "" : ",") + std::string(col.name);
    EXPECT_EQ(binary, c.binary);
    EXPECT_EQ(cols[3].dbms_sql_type, SQL_INTEGER);
    al_free(t);
  }
}

// Statement handles outlive their cursors: broken ones wait on the break
// list, recycled ones on the free list, and new cursors take them over.
TEST_F(MsqlSetup, StatementHandlesAreReusedThroughTheSessionLists) {
  ASSERT_TRUE(ksetest::pg_cluster().ok);
  ASSERT_EQ(msql_attach_server(&static_server), 0) << r.text();
  DbsSession* s = session("handles");
  ASSERT_EQ(msql_open_session(s), 0) << r.text();
  auto* ms = static_cast<MsqlSession*>(s->dbms_private);
  ASSERT_EQ(msql_connect_session(msql_server_info(), ms, 1), 0) << r.text();
  MsqlEnv* env = msql_server_info()->env;
  msql_settings().msql_retained_cursors = 2;
  msql_settings().msql_max_free_cursors = 1;
  log_mode(DBS_LOG_DEBUG);
  QdbCursor c[8] = {};
  for (QdbCursor& k : c) k.array_size = 1;
  const auto take = [&](int i) {
    msql_cursor* h = open_msql_cursor(ms, &c[i]);
    c[i].dbms_cursor = h;
    return h;
  };
  const auto works = [&](msql_cursor* h) {
    return msql_exec_direct(env, &ms->conn, h->hstmt, "SELECT 1") == 0 &&
           msql_free_stmt(env, &ms->conn, h->hstmt, SQL_CLOSE) == 0;
  };
  msql_cursor* h1 = take(1);
  msql_cursor* h2 = take(2);
  msql_cursor* h3 = take(3);
  ASSERT_TRUE(h1 && h2 && h3) << r.text();
  for (msql_cursor* h : {h1, h2, h3}) ASSERT_EQ(put_cursor_in_break_list(ms, h), 0);
  EXPECT_EQ(ms->break_count, 3);
  // more than 2 wait: the oldest goes to a cursor with the same lock flag
  c[1].bind_position = 5;
  EXPECT_EQ(take(4), h1);
  EXPECT_EQ(h1->owner, &c[4]);
  EXPECT_EQ(c[1].state & QDB_CS_DETACHED, QDB_CS_DETACHED);
  EXPECT_EQ(c[1].dbms_cursor, nullptr);
  EXPECT_EQ(c[1].bind_position, 0);
  EXPECT_TRUE(works(h1)) << r.text();
  EXPECT_EQ(ms->break_count, 2);
  // a locking select: the unlocked oldest is closed (recycled) and a new
  // handle made; the free list's handle is not for it either
  ASSERT_EQ(put_cursor_in_break_list(ms, h1), 0);
  c[5].dbms_options = MSQL_LOCK_FLAG;
  c[6].dbms_options = MSQL_LOCK_FLAG;
  msql_cursor* h5 = take(5);
  ASSERT_NE(h5, nullptr) << r.text();
  EXPECT_NE(h5, h2);
  EXPECT_EQ(c[2].state & QDB_CS_DETACHED, QDB_CS_DETACHED);
  EXPECT_EQ(ms->free_head, h2);
  EXPECT_EQ(ms->free_count, 1);
  EXPECT_NE(r.debug.find("put in free list [1]."), std::string::npos) << r.debug;
  msql_cursor* h6 = take(6);
  ASSERT_NE(h6, nullptr);
  EXPECT_NE(h6, h2);
  EXPECT_EQ(ms->free_count, 1);
  // an unlocked cursor takes the recycled handle, which still works
  EXPECT_EQ(take(7), h2);
  EXPECT_EQ(ms->free_count, 0);
  EXPECT_EQ(h2->owner, &c[7]);
  EXPECT_TRUE(works(h2)) << r.text();
  // the free list never passes its limit; a locking owner's handle is freed
  EXPECT_EQ(close_msql_cursor(h2, ms, false), 0);
  EXPECT_EQ(c[7].state & QDB_CS_DETACHED, QDB_CS_DETACHED);
  EXPECT_EQ(close_msql_cursor(h3, ms, false), 0);  // still on the break list
  EXPECT_EQ(ms->free_count, 1);
  EXPECT_EQ(ms->break_count, 1);
  EXPECT_EQ(close_msql_cursor(h5, ms, false), 0);
  EXPECT_EQ(ms->free_count, 1);
  msql_settings().msql_max_free_cursors = 8;
  EXPECT_EQ(close_msql_cursor(h6, ms, false), 0);
  EXPECT_EQ(ms->free_count, 1);
  EXPECT_EQ(close_msql_cursor(h1, ms, false), 0);
  EXPECT_EQ(ms->break_count, 0);
  EXPECT_EQ(ms->free_count, 2);
  // a handle taken off a list it is not on is an internal error
  msql_cursor stray;
  EXPECT_EQ(remove_cursor_from_free_list(ms, &stray), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  // the session's close frees every waiting handle (ASan: none is touched again)
  r.debug.clear();
  EXPECT_EQ(msql_close_session(s), 0) << r.text();
  size_t freed = 0;
  for (size_t at = r.debug.find("\nclosed and freed."); at != std::string::npos;
       at = r.debug.find("\nclosed and freed.", at + 1))
    ++freed;
  EXPECT_EQ(freed, 2u) << r.debug;
}

// Break keeps a cursor's handle prepared on the break list (its result set
// closed), or gives it up at msql_retained_cursors 0; close recycles it.
TEST_F(MsqlSetup, BreakAndCloseOfCursorsKeepOrRecycleTheirHandles) {
  ASSERT_TRUE(ksetest::pg_cluster().ok);
  ASSERT_EQ(msql_attach_server(&static_server), 0) << r.text();
  DbsSession* s = session("breaks");
  ASSERT_EQ(msql_open_session(s), 0) << r.text();
  auto* ms = static_cast<MsqlSession*>(s->dbms_private);
  ASSERT_EQ(msql_connect_session(msql_server_info(), ms, 1), 0) << r.text();
  MsqlEnv* env = msql_server_info()->env;
  msql_settings().msql_retained_cursors = 2;
  msql_settings().msql_max_free_cursors = 4;
  log_mode(DBS_LOG_DEBUG);
  QdbCursor c[4] = {};
  const auto open = [&](QdbCursor& k) {
    k.session = s;
    k.array_size = 1;
    k.state = QDB_CS_OPENED;
    auto* h = open_msql_cursor(ms, &k);
    k.dbms_cursor = h;
    return h;
  };
  // a result set left open makes the next statement on the handle fail
  const auto run = [&](msql_cursor* h) {
    if (msql_exec_direct(env, &ms->conn, h->hstmt, "SELECT 1") != 0) return false;
    h->state |= MSQLC_RESULT_OPEN;
    return true;
  };
  msql_cursor* h0 = open(c[0]);
  ASSERT_NE(h0, nullptr) << r.text();
  ASSERT_TRUE(run(h0)) << r.text();
  c[0].state |= QDB_CS_EXECUTED | QDB_CS_BREAK;
  EXPECT_EQ(msql_break_cursor(&c[0]), 0) << r.text();
  EXPECT_EQ(c[0].state, QDB_CS_OPENED | QDB_CS_BROKEN);
  EXPECT_EQ(ms->break_head, h0);
  EXPECT_EQ(h0->owner, &c[0]);
  EXPECT_TRUE(run(h0)) << r.text();
  h0->state &= ~MSQLC_RESULT_OPEN;
  r.debug.clear();
  EXPECT_EQ(msql_break_cursor(&c[0]), 0);
  EXPECT_NE(r.debug.find("\nCursor already in break status."), std::string::npos) << r.debug;
  EXPECT_EQ(r.debug.find("break list"), std::string::npos) << r.debug;
  EXPECT_EQ(ms->break_count, 1);
  // close: off the break list onto the free list
  EXPECT_EQ(msql_close_cursor(&c[0]), 0) << r.text();
  EXPECT_EQ(ms->break_count, 0);
  EXPECT_EQ(ms->free_head, h0);
  // retained 0: the break gives the handle up and the cursor is detached
  msql_settings().msql_retained_cursors = 0;
  EXPECT_EQ(open(c[1]), h0);
  ASSERT_TRUE(run(h0)) << r.text();
  EXPECT_EQ(msql_break_cursor(&c[1]), 0) << r.text();
  EXPECT_EQ(c[1].state & (QDB_CS_DETACHED | QDB_CS_BROKEN), QDB_CS_DETACHED | QDB_CS_BROKEN);
  EXPECT_EQ(c[1].dbms_cursor, nullptr);
  EXPECT_EQ(ms->break_count, 0);
  EXPECT_EQ(ms->free_count, 1);
  r.debug.clear();
  EXPECT_EQ(msql_close_cursor(&c[1]), 0);
  EXPECT_NE(r.debug.find("\nCursor is detached; don't close."), std::string::npos) << r.debug;
  // a child is closed with its parent
  ASSERT_NE(open(c[2]), nullptr);
  ASSERT_NE(open(c[3]), nullptr);
  c[2].child = &c[3];
  EXPECT_EQ(msql_close_cursor(&c[2]), 0) << r.text();
  EXPECT_EQ(c[2].child, nullptr);
  EXPECT_EQ(c[3].dbms_cursor, nullptr);
  EXPECT_EQ(ms->free_count, 2);
  // a cursor that was never opened
  QdbCursor closed = {};
  closed.session = s;
  EXPECT_EQ(msql_break_cursor(&closed), -1);
  EXPECT_EQ(r.dbs_errno, 215);
  EXPECT_EQ(msql_close_cursor(&closed), -1);
  EXPECT_EQ(msql_close_session(s), 0) << r.text();
}

}  // namespace
