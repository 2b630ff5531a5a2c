// A program with embedded SQL blocks (logic/kic/prog/test/sql) compiled by
// kic and run by ntkshell as a server on a sample installation whose
// tables are in udb5_drv on the test cluster: the blocks parse their
// statement and execute it in udb5_drv, which has no table tdsls400 in this
// installation; the error policy ends the process at that error.
#include <gtest/gtest.h>

#include <string>

#include "test/support/kse_test.h"

namespace embedded_sql_test {

namespace {

TEST(EmbeddedSqlOnUdb5, NestedBlocksRunTheirStatementsInTheDriver) {
  ksetest::TempDir work("kic_sql");
  const std::string root = work.path() + "/kse";
  std::string error;
  ASSERT_TRUE(ksetest::make_udb5_installation(root, &error)) << error;
  ksetest::RunOptions o;
  o.env = {"KSE=" + root, "KSE_TMP=" + work.path(), "KSE_LOG=" + work.path(), "TZ=UTC",
           "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
  o.timeout_seconds = 60;
  const std::string object = work.file("nested"), log = work.file("nested.log"), printed = work.file("printed");
  const ksetest::RunResult c = ksetest::run_program(
      {ksetest::bin_path("kic"), "-o", object, ksetest::source_dir() + "/logic/kic/prog/test/sql/nested_blocks.kic"},
      o);
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  const ksetest::RunResult r = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log, object, printed}, o);
  const std::string logged = ksetest::read_file(log);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(logged.find("Illegal object"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("not built yet"), std::string::npos) << logged;
  EXPECT_NE(logged.find("FATAL ERROR: Error 506 (Table does not exist) on sql statement"), std::string::npos)
      << logged;
  EXPECT_EQ(ksetest::read_file(printed), "before the blocks\n") << logged;
}

}  // namespace

}  // namespace embedded_sql_test
