// The SQL Server layer on the framework's server record inside a test
// program: a fixture installation with the users and groups files (the
// client user "tester" logs on as kuser1, the group is mgrp on the test
// cluster), the layer's resources at their defaults, a recording of its
// messages and log lines, and sessions made by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/qdb/qdb_hooks_record.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_setup.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/support/kse_test.h"

namespace msql_fixture {

// SQL through psql as the group's login in its database; the output
// without its trailing blanks and line ends.
inline std::string pg_in_group(const std::string& sql) {
  std::string out = ksetest::psql("\\c mgrp\n" + sql, nullptr, "mgrp");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

const std::vector<std::pair<const char*, const char*>> kDefaults = {
    {"msql_opt_rows", "0"},          {"msql_max_arrsz", "1"},           {"msql_up_on", "0"},
    {"msql_lock_timeout", "10"},     {"msql_odbc_prof_all", "0"},      {"msql_odbc_perf_stat", "0"},
    {"msql_odbc_long_queries", "0"}, {"msql_odbc_query_timeout", "3000"}, {"msql_max_free_cursors", "32"},
    {"msql_retained_cursors", "20"}, {"msql_max_sql_buffer", "-1"},    {"msql_cursor_type", "1"},
    {"msql_log_warnings", "0"},      {"msql_use_small_datatypes", "0"}, {"msql_dsn", "kmsql"},
    {"msql_serverhost", "(local)"},  {"msql_join_hint", ""}};

// The users and groups files of the installation: the client user
// "tester" logs on as kuser1, the group is mgrp. The stored passwords are
// empty: the cluster's password is longer than a users file holds, and an
// empty one makes the client library take the login's password from the
// cluster's password file (PGPASSFILE).
inline void write_users(ksetest::Installation* inst) {
  ksetest::pg_cluster();
  char stored[40] = {0};
  ASSERT_EQ(kelo_encrypt_seeded("", stored, 5), 0);
  ASSERT_TRUE(inst->write("lib/msql/msql_users", std::string("tester:kuser1:") + stored + ":mgrp\n", 0600));
  ASSERT_TRUE(inst->write("lib/msql/msql_groups", std::string("mgrp:") + stored + "\n", 0600));
}

class MsqlSetup : public ::testing::Test {
 protected:
  ksetest::Installation inst;
  DriverHooksRecord r{"tester"};
  std::string log_path;
  std::vector<DbsSession*> sessions_;
  std::vector<std::unique_ptr<ksetest::ScopedEnv>> unset_;

  void SetUp() override {
    for (const char* v : {"MSQL_PRINT_ERROR", "MSQL_ARRAY_FETCH", "MSQL_ARRAY_INSERT", "MSQL_USE_VARCHAR", "MSQL_EXPLAIN"})
      unset_.push_back(std::make_unique<ksetest::ScopedEnv>(v, static_cast<const std::string*>(nullptr)));
    set_kse(inst.root().c_str());
    al_env_forget();
    dbs_server = &static_server;
    dbs_register_resources();
    static_server.max_sessions = 0;
    msql_driver_init(&static_server);
    for (const auto& [name, value] : kDefaults) ASSERT_EQ(al_setres_by_name(name, value, 1), 0) << name;
    write_users();
    ASSERT_TRUE(inst.write("lib/msql/msql_storage_param", ""));
    ASSERT_TRUE(inst.write("lib/msql/msql_driver_param", ""));
    msql_forget_binary_columns();
    log_path = inst.path("log/dbs.log");
  }
  void TearDown() override {
    for (DbsSession* s : sessions_) {
      msql_close_session(s);
      al_free(s);
    }
    msql_detach_server(&static_server);
    dbs_log_close();
    static_server.dbslog = 0;
    static_server.dbslog_name = nullptr;
    dbs_log_start();
    dbms_end_error(__FILE__, __LINE__);
  }
  void write_users() { msql_fixture::write_users(&inst); }
  void log_mode(int32_t bits) {
    dbs_log_close();
    static_server.dbslog = bits;
    static_server.dbslog_name = log_path.data();
    ASSERT_EQ(dbs_log_start(), 0);
    r.debug.clear();
  }
  DbsSession* session(const char* name) {
    auto* s = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    s->server = &static_server;
    s->id = static_cast<int32_t>(sessions_.size()) + 1;
    std::snprintf(s->name, sizeof s->name, "%s", name);
    sessions_.push_back(s);
    return s;
  }
  std::string exec_server(int code, const std::vector<unsigned char>& in) {
    unsigned char buffer[512] = {};
    std::copy(in.begin(), in.end(), buffer);
    unsigned char* data = buffer;
    int32_t length = static_cast<int32_t>(in.size());
    EXPECT_EQ(msql_exec_server(&static_server, code, &data, &length), 0);
    return std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length));
  }
};

}  // namespace msql_fixture
