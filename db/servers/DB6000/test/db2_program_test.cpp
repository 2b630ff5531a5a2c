// udb5_drv as a program, reached over its DB_MANUAL FIFOs by the dbclient
// peer (test/peers/dbclient), which speaks the client's requests from the
// request tables alone: attach, a session on its DB2 connection, a
// dictionary, table actions; PostgreSQL then shows what they made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "general/lib/al_1/crypt/al_scramble.h"
#include "test/support/kse_test.h"

namespace {

TEST(Udb5Program, TableActionsThroughTheClientPeer) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::Installation inst;
  std::filesystem::copy(std::string(MB_FIXTURE) + "/lib", inst.path("lib"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
  // the driver's own user "kelo" logs on with the password of the
  // cluster's password file (an empty stored password)
  char empty[40] = {0};
  ASSERT_EQ(kelo_encrypt_seeded("", empty, 5), 0);
  ASSERT_TRUE(inst.write("lib/db2/db2_users", std::string("kelo:kelo:") + empty + ":kgrp\n", 0600));
  ASSERT_TRUE(inst.write("lib/db2/db2_groups", std::string("kgrp:") + empty + "\n", 0600));
  ASSERT_TRUE(inst.write("lib/db2/db2_storage_param", ""));
  ASSERT_TRUE(inst.write("lib/db2/db2_driver_param", ""));
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttdu5005", nullptr, "kelo");
  ksetest::RunOptions options;
  options.timeout_seconds = 60;
  const ksetest::RunResult r = ksetest::run_program(
      {"python3", ksetest::source_dir() + "/test/peers/dbclient/dbclient.py", "manual", ksetest::bin_path("udb5_drv"),
       ksetest::source_dir() + "/db/servers/DB6000/test/cases/tables.cases"},
      options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ksetest::psql("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = 'kgrp' "
                          "AND table_name = 'ttdu5005' ORDER BY ordinal_position"),
            "t_orno|integer\nt_name|character\nt_price|double precision\n");
  EXPECT_EQ(ksetest::psql("SELECT indexname FROM pg_indexes WHERE tablename = 'ttdu5005' ORDER BY 1"),
            "ittdu5005_1a\nittdu5005_1d\nittdu5005_2a\nittdu5005_2d\n");
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttdu5005", nullptr, "kelo");
}

}  // namespace
