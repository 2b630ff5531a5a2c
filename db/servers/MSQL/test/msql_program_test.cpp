// sqs7_drv as a program, reached over its DB_MANUAL FIFOs by the dbclient
// peer (test/peers/dbclient): the row-action case tables of the SQL
// drivers answered on the group's database "mgrp" of the test cluster, and
// the rows psql then shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "db/servers/MSQL/test/msql_fixture.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "test/support/kse_test.h"

namespace msql_program_test {

namespace {

using msql_fixture::pg_in_group;

// An installation for sqs7_drv: the text layer's data, the layer's users
// and groups files (the client user "kelo" logs on as kuser1 into the
// group "mgrp", passwords from the cluster's password file), the DSN, and
// no lock wait (the lock case meets a held row on each of its
// retries).
void install(ksetest::Installation& inst) {
  std::filesystem::copy(std::string(MB_FIXTURE) + "/lib", inst.path("lib"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
  char empty[40] = {0};
  ASSERT_EQ(kelo_encrypt_seeded("", empty, 5), 0);
  ASSERT_TRUE(inst.write("lib/msql/msql_users", std::string("kelo:kuser1:") + empty + ":mgrp\n", 0600));
  ASSERT_TRUE(inst.write("lib/msql/msql_groups", std::string("mgrp:") + empty + "\n", 0600));
  ASSERT_TRUE(inst.write("lib/msql/msql_storage_param", ""));
  ASSERT_TRUE(inst.write("lib/msql/msql_driver_param", ""));
  ASSERT_TRUE(inst.write("lib/defaults/db_resource", "msql_dsn:kmsql\nmsql_lock_timeout:0\n"));
}

ksetest::RunResult run_cases(const std::string& cases, std::vector<std::string> env = {}) {
  return ksetest::run_dbclient(ksetest::bin_path("sqs7_drv"), cases, std::move(env));
}

struct CaseTable {
  const char* file;   // below the source folder
  const char* check;  // what psql then shows
  const char* rows;
  bool commits = false;  // the peer commits a session before another's request
};
void PrintTo(const CaseTable& c, std::ostream* out) { *out << c.file; }
class Sqs7CaseTable : public testing::TestWithParam<CaseTable> {};

TEST_P(Sqs7CaseTable, Answers) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  // each case drops only the tables it makes: the cases run at the same time
  const std::vector<std::string> tables =
      ksetest::dbclient_tables(ksetest::read_file(ksetest::source_dir() + GetParam().file));
  ASSERT_FALSE(tables.empty()) << GetParam().file;
  std::string drop;
  for (const std::string& t : tables) drop += "DROP TABLE IF EXISTS dbo.t" + t + "005;\n";
  pg_in_group(drop);
  const ksetest::RunResult r = run_cases(ksetest::source_dir() + GetParam().file,
                                         GetParam().commits ? std::vector<std::string>{"DBCLIENT_COMMITS=1"}
                                                            : std::vector<std::string>{});
  std::string logs;
  if (r.status != 0)
    for (const auto& f : std::filesystem::directory_iterator(inst.path("log")))
      logs += f.path().string() + ":\n" + ksetest::read_file(f.path().string()) + "\n";
  EXPECT_EQ(r.status, 0) << r.out << r.err << logs;
  EXPECT_EQ(pg_in_group(GetParam().check), GetParam().rows);
  pg_in_group(drop);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Sqs7CaseTable,
    testing::Values(CaseTable{"/test/peers/dbclient/cases/lock.cases", "SELECT t_k, t_v FROM dbo.ttlk005 ORDER BY 1",
                              "1|10"},
                    CaseTable{"/test/peers/dbclient/cases/sql.cases",
                              "SELECT t_k, t_a, t_b, t_c FROM dbo.ttsq005 ORDER BY 1",
                              "1|99|1|1\n2|2|99|2\n3|3|3|99\n5|5|5|5\n6|6|6|6\n7|7|7|7\n8|8|8|8", true},
                    CaseTable{"/test/peers/dbclient/cases/update.cases", "SELECT t_k, t_v FROM dbo.ttua005 ORDER BY 1",
                              "1|99\n4|13\n5|1\n6|1\n7|1\n17|1\n32|1\n64|1\n81|2", true}),
    [](const testing::TestParamInfo<CaseTable>& info) {
      std::string name = info.param.file;
      name = name.substr(name.rfind('/') + 1);
      return name.substr(0, name.find('.'));
    });

}  // namespace

}  // namespace msql_program_test
