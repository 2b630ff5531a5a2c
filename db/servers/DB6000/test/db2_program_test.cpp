// udb5_drv as a program, reached over its DB_MANUAL FIFOs by the dbclient
// peer (test/peers/dbclient), which speaks the client's requests from the
// request tables alone: attach, a session on its DB2 connection, a
// dictionary, table actions; PostgreSQL then shows what they made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_scramble.h"
#include "test/support/kse_test.h"

namespace {

// An installation for udb5_drv: the text layer's data and the DB2 users
// and groups files; the driver's own user "kelo" logs on with the password
// of the cluster's password file (an empty stored password).
void install(ksetest::Installation& inst) {
  std::filesystem::copy(std::string(MB_FIXTURE) + "/lib", inst.path("lib"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
  char empty[40] = {0};
  ASSERT_EQ(kelo_encrypt_seeded("", empty, 5), 0);
  ASSERT_TRUE(inst.write("lib/db2/db2_users", std::string("kelo:kelo:") + empty + ":kgrp\n", 0600));
  ASSERT_TRUE(inst.write("lib/db2/db2_groups", std::string("kgrp:") + empty + "\n", 0600));
  ASSERT_TRUE(inst.write("lib/db2/db2_storage_param", ""));
  ASSERT_TRUE(inst.write("lib/db2/db2_driver_param", ""));
}

// The dbclient peer driving udb5_drv through a case file.
ksetest::RunResult run_cases(const std::string& cases, std::vector<std::string> env = {}) {
  ksetest::RunOptions options;
  options.timeout_seconds = 120;
  options.env = std::move(env);
  return ksetest::run_program({"python3", ksetest::source_dir() + "/test/peers/dbclient/dbclient.py", "manual",
                               ksetest::bin_path("udb5_drv"), cases},
                              options);
}

TEST(Udb5Program, TableActionsThroughTheClientPeer) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttdu5005", nullptr, "kelo");
  const ksetest::RunResult r = run_cases(ksetest::source_dir() + "/db/servers/DB6000/test/cases/tables.cases");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ksetest::psql("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = 'kgrp' "
                          "AND table_name = 'ttdu5005' ORDER BY ordinal_position"),
            "t_orno|integer\nt_name|character\nt_price|double precision\n");
  EXPECT_EQ(ksetest::psql("SELECT indexname FROM pg_indexes WHERE tablename = 'ttdu5005' ORDER BY 1"),
            "ittdu5005_1a\nittdu5005_1d\nittdu5005_2a\nittdu5005_2d\n");
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttdu5005", nullptr, "kelo");
}

// The row-action case tables of the SQL drivers, answered by udb5_drv on
// PostgreSQL (where the peer commits a session before another session's
// request: PostgreSQL shows no uncommitted rows to another connection),
// and the rows psql then shows.
struct CaseTable {
  const char* file;   // below the source folder
  const char* check;  // what psql then shows
  const char* rows;
  bool commits = false;  // the peer commits a session before another's request
};
void PrintTo(const CaseTable& c, std::ostream* out) { *out << c.file; }
class Udb5CaseTable : public testing::TestWithParam<CaseTable> {};

TEST_P(Udb5CaseTable, Answers) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  install(inst);
  std::string drop = "DROP TABLE IF EXISTS";
  for (const char* t : {"tua", "tub", "tuc", "tur", "tus", "tuw", "tux", "tlk", "tmb", "tsq", "tcl", "tcn", "tpa",
                        "tch", "trel", "ty1", "tx1", "tz1", "tpp", "tpq", "tcc", "tpr", "tcr", "tcd", "tcz", "tsf",
                        "tsc"})
    drop += std::string(drop.back() == 'S' ? " " : ", ") + "kgrp.t" + t + "005";
  ksetest::psql(drop, nullptr, "kelo");
  const ksetest::RunResult r = run_cases(ksetest::source_dir() + GetParam().file,
                                         GetParam().commits ? std::vector<std::string>{"DBCLIENT_COMMITS=1"}
                                                            : std::vector<std::string>{});
  std::string logs;
  if (r.status != 0)
    for (const auto& f : std::filesystem::directory_iterator(inst.path("log")))
      logs += f.path().string() + ":\n" + ksetest::read_file(f.path().string()) + "\n";
  EXPECT_EQ(r.status, 0) << r.out << r.err << logs;
  EXPECT_EQ(ksetest::psql(GetParam().check, nullptr, "kelo"), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Udb5CaseTable,
    testing::Values(CaseTable{"/test/peers/dbclient/cases/lock.cases", "SELECT t_k, t_v FROM kgrp.ttlk005 ORDER BY 1",
                              "1|10\n"},
                    CaseTable{"/test/peers/dbclient/cases/sql.cases",
                              "SELECT t_k, t_a, t_b, t_c FROM kgrp.ttsq005 ORDER BY 1",
                              "1|99|1|1\n2|2|99|2\n3|3|3|99\n5|5|5|5\n6|6|6|6\n7|7|7|7\n8|8|8|8\n", true},
                    CaseTable{"/test/peers/dbclient/cases/update.cases", "SELECT t_k, t_v FROM kgrp.ttua005 ORDER BY 1",
                              "1|99\n4|13\n5|1\n6|1\n7|1\n17|1\n32|1\n64|1\n81|2\n", true}),
    [](const testing::TestParamInfo<CaseTable>& info) {
      std::string name = info.param.file;
      name = name.substr(name.rfind('/') + 1);
      return name.substr(0, name.find('.'));
    });

}  // namespace
