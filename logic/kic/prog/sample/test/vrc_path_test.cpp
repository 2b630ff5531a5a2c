// Programs of the database built-ins' tests (db_programs/) through
// udb5_drv: each is compiled by kic and run by ntkshell on a sample
// installation whose tables are in PostgreSQL, and must print what it
// prints on the fake driver (its <name>.out). rdi.vrc.path fills the tools
// package's tables and reads its package combination's VRC paths from
// them; the label tests on the same cluster make these tables too: the two
// never run at the same time (the CTest resource lock "xq_tables").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace vrc_path_test {

const std::string& programs() {
  static const std::string dir = ksetest::source_dir() + "/logic/mir/mir/builtins/test/db_programs";
  return dir;
}

// Runs db_programs/<name>.kic on udb5_drv (`env` added to the process's
// environment); what it printed, which must be <name>.out (or the file
// `expected` names there, where the fake driver's answer differs).
std::string run_on_udb5(const ksetest::TempDir& work, const std::string& name, const std::vector<std::string>& env,
                        const std::string& expected = "") {
  const std::string root = work.path() + "/kse";
  std::string error;
  EXPECT_TRUE(ksetest::make_udb5_installation(root, &error)) << error;
  ksetest::RunOptions o;
  o.env = {"KSE=" + root, "KSE_TMP=" + work.path(), "KSE_LOG=" + work.path(), "TZ=UTC",
           "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
  o.timeout_seconds = 120;
  const std::string object = work.file("o" + name), printed = work.file("printed"), log = work.file("log");
  const ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, programs() + "/" + name + ".kic"}, o);
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  const ksetest::RunResult r = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log, object, printed}, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err << ksetest::read_file(log);
  const std::string out = ksetest::read_file(printed);
  EXPECT_EQ(out, ksetest::read_file(programs() + "/" + (expected.empty() ? name + ".out" : expected)))
      << ksetest::read_file(log);
  return out;
}

TEST(VrcPathOnUdb5, TheCombinationsPathsComeFromPostgreSQL) {
  ksetest::TempDir work("vrc_path");
  run_on_udb5(work, "vrc_path", {"PACKAGE_COMB=comb1"});
  // The rows it read are in PostgreSQL.
  EXPECT_EQ(ksetest::psql("SELECT rtrim(t_pacc), t_cpac, rtrim(t_vers) FROM kgrp.txqaad121000 ORDER BY 1, 2", nullptr, "kelo"),
            "comb1|tt|6.1\ncomb1|uu|2.0\ncomb2|vv|1.0\n");
}

// A row action sent at once comes back with its own error, not 520 without
// a detail: the duplicate (100, without error.bypass too), the accepted and
// the returned duplicate, the refused delete of a counted parent (605).
TEST(AtOnceCodesOnUdb5, EachActionGivesItsOwnCode) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttcrfp100000, kgrp.ttcrfc100000", nullptr, "kelo");
  ksetest::TempDir work("at_once_codes");
  run_on_udb5(work, "at_once_codes", {});
  // The parent stays, counted by its child.
  EXPECT_EQ(ksetest::psql("SELECT t_id, t_refcntd FROM kgrp.ttcrfp100000; SELECT t_id, t_par FROM kgrp.ttcrfc100000",
                          nullptr, "kelo"),
            "1|1\n10|1\n");
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttcrfp100000, kgrp.ttcrfc100000", nullptr, "kelo");
}

// The drop of a table with references clears it row by row through the
// single-table selects, whose column numbers are the driver's (the
// reference counters are no columns of a statement). A table the database
// does not hold answers 506 and the driver goes on (the fake driver makes
// every table it has the dictionary of, so its run drops them with 0).
TEST(DropReferencesOnUdb5, AMissingTableAnswers506AndFilledOnesAreDropped) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttcrfp100000, kgrp.ttcrfc100000", nullptr, "kelo");
  ksetest::TempDir work("drop_references");
  run_on_udb5(work, "drop_references", {}, "drop_references.udb5.out");
  // The driver dropped the parent; the child's rows went one by one from
  // the client, and then the child itself was dropped by the driver: a
  // drop leaves no empty table behind.
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM pg_tables WHERE schemaname = 'kgrp' AND tablename = 'ttcrfp100000'; "
                          "SELECT count(*) FROM pg_tables WHERE schemaname = 'kgrp' AND tablename = 'ttcrfc100000'",
                          nullptr, "kelo"),
            "0\n0\n");
  ksetest::psql("DROP TABLE IF EXISTS kgrp.ttcrfp100000, kgrp.ttcrfc100000", nullptr, "kelo");
}

}  // namespace vrc_path_test
