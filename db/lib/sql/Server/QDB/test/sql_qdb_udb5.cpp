// The DB2 layer of udb5_drv as the driver's layer of the leaves' tests
// (sql_qdb_layer.h): the database "kgrp" of the test cluster, its tables
// "kgrp.t<name><company>" owned by "kelo"; the tests run on SQLite, on
// PostgreSQL and on this layer.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/sql/Server/QDB/test/sql_qdb_layer.h"
#include "db/servers/DB6000/db2_drv.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_resource.h"
#include "test/support/kse_test.h"

namespace qdbtest {

namespace {

void Udb5Attach(DbsServer* server, ksetest::Installation* inst) {
  db2_driver_init(server);
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"db2_max_open_handles", "0"}, {"db2_max_conn", "0"},      {"db2_opt_rows", "5"},
           {"db2_max_ret_rows", "0"},     {"db2_max_array_size", "1"}, {"max_sql_buffer", "16000"},
           {"db2_retained_cursors", "-1"}, {"db2_hints", "01"},       {"db2_array_fetch", "0"},
           {"db2_array_insert", "0"}})
    ASSERT_EQ(al_setres_by_name(name, value, 1), 0) << name;
  // empty stored passwords: the client library takes the cluster's from PGPASSFILE
  char pw[40] = {0};
  ASSERT_EQ(kelo_encrypt_seeded("", pw, 5), 0);
  ASSERT_TRUE(inst->write("lib/db2/db2_users", std::string("tester:kuser1:") + pw + ":kgrp\nkelo:kelo:" + pw + ":kgrp\n", 0600));
  ASSERT_TRUE(inst->write("lib/db2/db2_groups", std::string("kgrp:") + pw + "\n", 0600));
  ASSERT_TRUE(inst->write("lib/db2/db2_storage_param", ""));
  ASSERT_TRUE(inst->write("lib/db2/db2_driver_param", ""));
  ASSERT_EQ(db2_attach_server(server), 0) << Layer::hooks->text();
}

int Udb5CompleteColumn(dbs_column* c) { return db2_column_op(nullptr, c); }

// The DB2 layer names the table after its physical company.
int Udb5CompleteDict(dbs_dd* dd, int company) {
  dd->company = 0;
  dd->phys_company = static_cast<int16_t>(company);
  return db2_handle_ddinfo(nullptr, dd, nullptr);
}

int Udb5Commit(DbsSession* s) { return db2_exec_session(s, DBS_D_COMMIT); }

std::string Udb5Psql(const std::string& sql, int* status) { return ksetest::psql(sql, status, "kelo"); }

}  // namespace

const DriverLayer& TheDriverLayer() {
  static const DriverLayer layer{Dbms::Udb5,      Udb5Attach,           db2_detach_server, Udb5CompleteColumn, Udb5CompleteDict,
                                 db2_open_session, db2_close_session, Udb5Commit,            Udb5Psql};
  return layer;
}

std::vector<Dbms> TestedDbms() { return {Dbms::SQLite, Dbms::PostgreSQL, Dbms::Udb5}; }
std::vector<Dbms> DeathTestDbms() { return {Dbms::SQLite}; }

}  // namespace qdbtest
