// The sample application compiled by kic and run by ntkshell as a server
// on a sample installation whose tables are in udb5_drv on the test
// cluster: the rows it prints at its end are the rows psql finds, and a
// run that aborts its filling leaves its tables empty.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "test/support/kse_test.h"

namespace {

// The rows of the three tables as the program prints them: texts without
// trailing blanks, amounts with two decimals, in key order.
const char kRows[] =
    "SELECT 'tobcus100', rtrim(t_cuno), rtrim(t_name), to_char(t_crlm, 'FM999999990.00') "
    "FROM kgrp.tobcus100000 ORDER BY t_cuno;\n"
    "SELECT 'tobitm100', rtrim(t_item), rtrim(t_dsca), to_char(t_pric, 'FM999999990.00'), t_stck "
    "FROM kgrp.tobitm100000 ORDER BY t_item;\n"
    "SELECT 'tobord100', t_orno, t_pono, rtrim(t_cuno), rtrim(t_item), t_qnty, to_char(t_amnt, 'FM999999990.00') "
    "FROM kgrp.tobord100000 ORDER BY t_orno, t_pono;\n";

class Orderbook : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::make_udb5_installation(root(), &error)) << error;
    const ksetest::RunResult c = ksetest::run_program(
        {ksetest::bin_path("kic"), "-o", "oxqmidorderbook", ksetest::source_dir() + "/logic/kic/prog/sample/orderbook.kic"},
        options());
    ASSERT_EQ(c.status, 0) << c.out << c.err;
  }
  std::string root() const { return work_.path() + "/kse"; }
  ksetest::RunOptions options() const {
    ksetest::RunOptions o;
    o.env = {"KSE=" + root(), "KSE_TMP=" + work_.path(), "KSE_LOG=" + work_.path(), "TZ=UTC",
             "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0"};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
    o.timeout_seconds = 120;
    return o;
  }
  // The program's report (argument "abort" for the aborting run).
  std::string run(const std::string& mode) {
    const std::string report = work_.file("report" + mode), log = work_.file("log" + mode);
    std::vector<std::string> args = {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile", log,
                                     "oxqmidorderbook", report};
    if (!mode.empty()) args.push_back(mode);
    const ksetest::RunResult r = ksetest::run_program(args, options());
    EXPECT_EQ(r.status, 0) << r.out << r.err << ksetest::read_file(log);
    EXPECT_EQ(ksetest::read_file(log).find("ERROR"), std::string::npos) << ksetest::read_file(log);
    return ksetest::read_file(report);
  }
  ksetest::TempDir work_{"kic_sample"};
};

// One test for both runs: they share the tables of the one cluster.
TEST_F(Orderbook, PrintsTheRowsPsqlFindsAndAnAbortLeavesNothing) {
  const std::string report = run("");
  std::istringstream in(report);
  std::string rows;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tob", 0) == 0) rows += line + "\n";
  EXPECT_EQ(ksetest::psql(kRows, nullptr, "kelo"), rows) << report;
  // What the order book did: the duplicate order ran again from its retry
  // point, a limit went up, the cancelled order's lines went and their
  // stock came back.
  for (const char* wanted :
       {"order 1005 entered on try 2: 1 line, commit 0", "order 1002 cancelled: 2 lines deleted, commit 0",
        "tobcus100|C001|Harbour Supplies|1200.00", "tobitm100|I300|Stapler|7.25|22", "15 rows"})
    EXPECT_NE(report.find(wanted), std::string::npos) << wanted << "\n" << report;
  EXPECT_EQ(report.find("tobord100|1002|"), std::string::npos) << report;

  EXPECT_EQ(run("abort"), "filling aborted: 0 customers\n");
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM kgrp.tobcus100000; SELECT count(*) FROM kgrp.tobitm100000;"
                          "SELECT count(*) FROM kgrp.tobord100000",
                          nullptr, "kelo"),
            "0\n0\n0\n");
}

}  // namespace
