// A DB2 layer on the framework's server record inside the test program: a
// fixture installation with the DB2 users and groups files (the client user
// "tester" logs on as "kuser1", "kelo" as itself, both in the database
// "kgrp" of the test cluster), the layer's resources at their defaults, a
// recording of its messages and log lines, and sessions made by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/qdb/qdb_hooks_record.h"
#include "db/lib/qdb/qdb_info.h"
#include "db/servers/DB6000/db2_drv.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/support/kse_test.h"

class Db2Fixture : public ::testing::Test {
 protected:
  ksetest::Installation inst;
  DriverHooksRecord r{"tester"};
  std::string log_path;

  void SetUp() override {
    set_kse(inst.root().c_str());
    dbs_server = &static_server;
    dbs_register_resources();
    static_server.max_sessions = 0;
    db2_driver_init(&static_server);
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, const char*>>{{"db2_max_open_handles", "0"}, {"db2_max_conn", "0"},
                                                          {"db2_bidi", "0"},             {"db2_opt_rows", "5"},
                                                          {"db2_max_ret_rows", "0"},     {"db2_max_array_size", "1"},
                                                          {"db2_opt_level", "0"},        {"max_sql_buffer", "16000"},
                                                          {"db2_retained_cursors", "-1"}, {"db2_hints", "01"},
                                                          {"db2_array_fetch", "0"},      {"db2_array_insert", "0"},
                                                          {"db2_mvs_syntax", "0"},       {"db2_minmem", "1"},
                                                          {"oj_help_opt_choose_index", "1"}})
      ASSERT_EQ(al_setres_by_name(name, value, 1), 0) << name;
    write_users(true);
    ASSERT_TRUE(inst.write("lib/db2/db2_storage_param", ""));
    ASSERT_TRUE(inst.write("lib/db2/db2_driver_param", ""));
    qdb_reset_format_modes();
    log_path = inst.path("log/dbs.log");
  }

  void TearDown() override {
    for (DbsSession* s : sessions_) {
      db2_close_session(s);
      al_free(s);
    }
    db2_detach_server(&static_server);
    dbs_log_close();
    static_server.dbslog = 0;
    static_server.dbslog_name = nullptr;
    dbs_log_start();
  }

  static std::string stored(const std::string& password) {
    char out[40] = {0};
    EXPECT_EQ(kelo_encrypt_seeded(password.c_str(), out, 5), 0);
    return out;
  }

  // The stored passwords are empty: the cluster's password is longer than a
  // users file holds, and an empty one makes the client library take the
  // login's password from the cluster's password file (PGPASSFILE).
  // `group` is the database alias: "kgrp" (PostgreSQL) or "ksqlite".
  void write_users(bool with_tester, const std::string& group = "kgrp") {
    ksetest::pg_cluster();
    const std::string pw = stored("");
    std::string users = "kelo:kelo:" + pw + ":" + group + "\n";
    if (with_tester) users = "tester:kuser1:" + pw + ":" + group + "\n" + users;
    ASSERT_TRUE(inst.write("lib/db2/db2_users", users, 0600));
    ASSERT_TRUE(inst.write("lib/db2/db2_groups", group + ":" + pw + "\n", 0600));
  }

  // The driver log bits the layer's lines are written under.
  void log_mode(int32_t bits) {
    dbs_log_close();
    static_server.dbslog = bits;
    static_server.dbslog_name = log_path.data();
    ASSERT_EQ(dbs_log_start(), 0);
    r.debug.clear();
  }

  bool attach() {
    if (!ksetest::pg_cluster().ok) return false;
    return db2_attach_server(&static_server) == 0;
  }

  // The first column of the first row of `sql` on a connection, as an
  // integer; -1 when it fails.
  long scalar(db2cli::SQLHDBC hdbc, const char* sql) {
    using namespace db2cli;
    SQLHENV henv = db2_env()->henv;
    SQLHSTMT h = 0;
    int32_t v = -1;
    SQLLEN ind = 0;
    if (db2_alloc_stmt(henv, hdbc, &h, false) != 0) return -1;
    if (db2_exec_direct(henv, hdbc, h, sql) != 0 ||
        db2_bind_output(henv, hdbc, h, 1, SQL_C_LONG, SQL_INTEGER, 4, &v, &ind) != 0 ||
        db2_single_fetch(henv, hdbc, h, 0, 0) != 0)
      v = -1;
    db2_free_stmt(henv, hdbc, &h);
    return v;
  }

  DbsSession* session(const char* name) {
    auto* s = static_cast<DbsSession*>(al_calloc(1, sizeof(DbsSession)));
    s->server = &static_server;
    s->id = static_cast<int32_t>(sessions_.size()) + 1;
    std::snprintf(s->name, sizeof s->name, "%s", name);
    sessions_.push_back(s);
    return s;
  }

 private:
  std::vector<DbsSession*> sessions_;
};
