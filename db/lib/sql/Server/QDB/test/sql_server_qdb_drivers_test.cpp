// Hostile statement-wire requests against the driver programs as the
// sanitizer build has them: udb5_drv on the PostgreSQL test cluster and
// memdrv with its SQL agent over the row engine's tables (MEMDBMS agent=1).
// hostile_drivers.py sends each request over the dbclient peer's named
// pipe; every one must stop the driver with its wire violation, and no
// driver's error file may hold a sanitizer report.
#include <gtest/gtest.h>

#include <string>

#include "test/support/kse_test.h"

namespace sql_server_qdb_drivers_test {

// driver: the path of the driver program.
ksetest::RunResult hostile(const std::string& driver, std::vector<std::string> env = {}) {
  ksetest::RunOptions options;
  options.timeout_seconds = 240;
  options.env = std::move(env);
  return ksetest::run_program(
      {"python3", ksetest::source_dir() + "/db/lib/sql/Server/QDB/test/hostile_drivers.py", driver}, options);
}

TEST(HostileRequests, Udb5DrvStopsOnEachWithoutASanitizerReport) {
  ksetest::Installation inst;
  std::string error;
  ASSERT_TRUE(ksetest::make_udb5_installation(inst.root(), &error)) << error;
  ksetest::psql("DROP TABLE IF EXISTS kgrp.tthostile005", nullptr, "kelo");
  const ksetest::RunResult r = hostile(ksetest::bin_path("udb5_drv"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" passed, 0 failed\n"), std::string::npos) << r.out << r.err;
}

TEST(HostileRequests, MemdrvStopsOnEachWithoutASanitizerReport) {
  ksetest::Installation inst;
  std::string error;
  ASSERT_TRUE(ksetest::make_sample_installation(inst.root(), &error)) << error;
  const ksetest::RunResult r = hostile(ksetest::peer_path("memdrv"), {"MEMDBMS=agent=1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" passed, 0 failed\n"), std::string::npos) << r.out << r.err;
}

}  // namespace sql_server_qdb_drivers_test
