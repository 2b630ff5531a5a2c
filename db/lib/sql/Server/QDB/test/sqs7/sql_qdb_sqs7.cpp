// The SQL Server layer of sqs7_drv as the driver's layer of the leaves'
// tests (sql_qdb_layer.h): the group "mgrp" of the test cluster, its
// database "mgrp" and its tables "dbo.t<name><company>" owned by the
// group's login; the tests run on this layer alone (the DB2 layer's program
// runs them on SQLite and PostgreSQL).
#include <string>
#include <vector>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/dbs_cursor.h"
#include "db/lib/sql/Server/QDB/test/sql_qdb_layer.h"
#include "db/servers/MSQL/msql_drv.h"
#include "db/servers/MSQL/msql_setup.h"
#include "db/servers/MSQL/test/msql_fixture.h"
#include "general/lib/al_1/env/al_resource.h"
#include "test/support/kse_test.h"

namespace qdbtest {

namespace {

// The layer's settings at their defaults, the users and groups files of
// the test cluster's group, empty storage and driver parameters.
void Sqs7Attach(DbsServer* server, ksetest::Installation* inst) {
  msql_driver_init(server);
  for (const auto& [name, value] : msql_fixture::kDefaults) ASSERT_EQ(al_setres_by_name(name, value, 1), 0) << name;
  msql_fixture::write_users(inst);
  ASSERT_TRUE(inst->write("lib/msql/msql_storage_param", ""));
  ASSERT_TRUE(inst->write("lib/msql/msql_driver_param", ""));
  msql_forget_binary_columns();
  ASSERT_EQ(msql_attach_server(server), 0) << Layer::hooks->text();
}

int Sqs7CompleteColumn(dbs_column* c) { return msql_column_db_type(nullptr, c); }

// The SQL Server layer names the table after its company.
int Sqs7CompleteDict(dbs_dd* dd, int company) {
  dd->company = dd->phys_company = static_cast<int16_t>(company);
  return msql_handle_ddinfo(nullptr, dd, nullptr);
}

int Sqs7Commit(DbsSession* s) { return msql_exec_session(s, DBS_D_COMMIT); }

// As the group's login in its database, where its search path is "dbo".
std::string Sqs7Psql(const std::string& sql, int* status) {
  return ksetest::psql("\\c mgrp\n" + sql, status, "mgrp");
}

}  // namespace

const DriverLayer& TheDriverLayer() {
  static const DriverLayer layer{Dbms::Sqs7,        Sqs7Attach,         msql_detach_server, Sqs7CompleteColumn,
                                 Sqs7CompleteDict,  msql_open_session,  msql_close_session, Sqs7Commit,
                                 Sqs7Psql};
  return layer;
}

std::vector<Dbms> TestedDbms() { return {Dbms::Sqs7}; }
std::vector<Dbms> DeathTestDbms() { return {}; }

}  // namespace qdbtest
