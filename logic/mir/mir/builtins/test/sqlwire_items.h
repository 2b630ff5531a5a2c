// The database client of a test process on the fake driver, whose SQL peer
// (test/peers/sqlwire) holds items of company 0 in tcibd001 (item,
// description and price, as the dictionary of dbc_fixture has them): for
// the tests of built-ins that run statements in their own process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/kdb_compnr.h"
#include "db/lib/dbc/kdb_dd.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "db/lib/sql/NetClient/sql_netagentclient.h"
#include "db/lib/sql/Schema/sql_schema.h"
#include "db/lib/sql/VTree/Roles/sql_roles.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "test/support/kse_test.h"

namespace sqlwire_items {

// The engine keeps the dictionary's tables, the role conditions and its
// client of the driver for the process: a test that loads its dictionary
// anew starts and ends without them.
inline void forget_engine() {
  SQLNetAgentClient::DeleteInstance();
  SQLSchemaMgr::Exit();
  SQLRolesMgrExit();
}

// The rows of the peer's table, each "[item, description, price]" (JSON).
inline std::string table(const std::string& rows) {
  return "{\"table\": \"tcibd001\", \"company\": 0, \"columns\": [[\"c0\", \"string\", 16, 1], [\"c1\", \"string\", "
         "30, 1], [\"c2\", \"real\", 0, 1]], \"rows\": [" + rows + "]}\n";
}

// The dictionary loaded into inst, every table sent to the fake driver
// program with its SQL peer holding `rows`, and the client logged on.
inline ::testing::AssertionResult log_on(const ksetest::Installation& inst, const std::string& rows) {
  forget_engine();
  if (!dbc_fixture::load(inst.root(), "/bin/mir_builtins_test"))
    return ::testing::AssertionFailure() << "no dictionary";
  compnr_forget();
  kdb_forget();
  al_res_reset();
  setenv("KSE_BIN", (ksetest::binary_dir() + "/bin").c_str(), 1);
  setenv("DBDRV_SQLWIRE", (ksetest::source_dir() + "/test/peers/sqlwire/sqlwire.py").c_str(), 1);
  if (!inst.write("sqlwire_tables", table(rows)) ||
      !ksetest::write_file(inst.path("lib/ipc_info"), "db2drv P " + ksetest::peer_path("dbdrv_prog") + "\n") ||
      !inst.write("lib/tabledef" + std::string(get_release()), "*:*:db2drv\n"))
    return ::testing::AssertionFailure() << "the installation's files not written";
  setenv("SQLWIRE_TABLES", inst.path("sqlwire_tables").c_str(), 1);
  ipc_info_forget();
  kdb_tabledef_forget();
  if (kdb_logon("tester") != 0) return ::testing::AssertionFailure() << "kdb_logon: " << kdb_errno;
  return ::testing::AssertionSuccess();
}

inline void log_off() {
  kdb_logoff();
  forget_engine();
  kdb_forget();
  compnr_forget();
  kdb_tabledef_forget();
  unsetenv("DBDRV_SQLWIRE");
  unsetenv("SQLWIRE_TABLES");
  dbc_fixture::forget();
}

}  // namespace sqlwire_items
