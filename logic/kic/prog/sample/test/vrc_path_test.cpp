// rdi.vrc.path through udb5_drv: the program of the database built-ins'
// tests (db_programs/vrc_path.kic) fills the tools package's tables in
// PostgreSQL and reads its package combination's VRC paths from them. The
// label tests on the same cluster make these tables too: the two never run
// at the same time (the CTest resource lock "xq_tables").
#include <gtest/gtest.h>

#include <string>

#include "test/support/kse_test.h"

namespace vrc_path_test {

TEST(VrcPathOnUdb5, TheCombinationsPathsComeFromPostgreSQL) {
  ksetest::TempDir work("vrc_path");
  const std::string root = work.path() + "/kse", programs = ksetest::source_dir() + "/logic/mir/mir/builtins/test/db_programs";
  std::string error;
  ASSERT_TRUE(ksetest::make_udb5_installation(root, &error)) << error;
  ksetest::RunOptions o;
  o.env = {"KSE=" + root, "KSE_TMP=" + work.path(), "KSE_LOG=" + work.path(), "TZ=UTC",
           "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0", "PACKAGE_COMB=comb1"};
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
  o.timeout_seconds = 120;
  const std::string object = work.file("ovrc_path"), printed = work.file("printed"), log = work.file("log");
  const ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, programs + "/vrc_path.kic"}, o);
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  const ksetest::RunResult r = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log, object, printed}, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err << ksetest::read_file(log);
  EXPECT_EQ(ksetest::read_file(printed), ksetest::read_file(programs + "/vrc_path.out")) << ksetest::read_file(log);
  // The rows it read are in PostgreSQL.
  EXPECT_EQ(ksetest::psql("SELECT rtrim(t_pacc), t_cpac, rtrim(t_vers) FROM kgrp.txqaad121000 ORDER BY 1, 2", nullptr, "kelo"),
            "comb1|tt|6.1\ncomb1|uu|2.0\ncomb2|vv|1.0\n");
}

}  // namespace vrc_path_test
