// An application program whose table has an audit server: kic compiles it,
// ntkshell runs it on the sample installation with the fake driver as the
// table's driver and auditor beside it (tabledef "*:*:db2drv:Y"). The
// audit files hold each committed transaction of the program once, and the
// client's audit transaction table xqaud110 names each one with the
// sequence and offset the independent reader finds it at.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace {

std::string fixtures() { return ksetest::source_dir() + "/db/servers/AUDIT/test/fixtures"; }

class AuditedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::make_sample_installation(root(), &error)) << error;
    // Every table in the fake driver, with an audit server on this host.
    ASSERT_TRUE(ksetest::write_file(root() + "/lib/tabledef6.2", "*:*:db2drv:Y\n"));
    std::string info = ksetest::read_file(root() + "/lib/ipc_info");
    ASSERT_TRUE(ksetest::write_file(root() + "/lib/ipc_info", info + "audit P ${KSE_BIN}/auditor\n"));
    ASSERT_TRUE(ksetest::write_file(root() + "/lib/auditdef6.2", "*:*:" + root() + "/audit\n"));
    // The customers' check list names the audited columns.
    const std::string customers = root() + "/dict/dobcus/dobcus100";
    ASSERT_TRUE(ksetest::write_file(customers,
                                    ksetest::read_file(customers) + "A\n:NAME obcus100.cuno     obcus100.crlm\n"));
    // The audit transaction table xqaud110 and its domains, beside the
    // tools package's own.
    const std::string domains = root() + "/dict/dxq.pd/dxq.pd";
    ASSERT_TRUE(ksetest::write_file(domains, ksetest::read_file(domains) +
                                                 ksetest::read_file(fixtures() + "/dict/dxq.pd/dxq.pd")));
    std::filesystem::copy(fixtures() + "/dict/dxqaud", root() + "/dict/dxqaud", std::filesystem::copy_options::recursive);
    manager_ = std::make_unique<ksetest::Child>(
        std::vector<std::string>{ksetest::bin_path("shmmgr"), "create", "-f", "-s", "4194304"}, options());
    ASSERT_EQ(manager_->read_line(), "created");
  }
  void TearDown() override {
    // The area goes with its installation's manager.
    manager_.reset();
    ksetest::run_program({ksetest::bin_path("shmmgr"), "remove"}, options());
  }
  std::string root() const { return work_.path() + "/kse"; }
  ksetest::RunOptions options() const {
    ksetest::RunOptions o;
    o.env = {"KSE=" + root(), "KSE_TMP=" + root() + "/tmp", "KSE_LOG=" + root() + "/log", "TZ=UTC",
             "KSE_BIN=" + ksetest::binary_dir() + "/bin", "ASAN_OPTIONS=detect_leaks=0",
             "DBDRV_DB=" + work_.file("tables.sqlite")};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
    o.timeout_seconds = 120;
    return o;
  }
  ksetest::TempDir work_{"aud_client"};
  std::unique_ptr<ksetest::Child> manager_;
};

TEST_F(AuditedProgram, EachCommitIsInTheAuditFilesAndNotedInXqaud110) {
  const std::string object = work_.file("audited");
  const ksetest::RunResult c =
      ksetest::run_program({ksetest::bin_path("kic"), "-o", object, fixtures() + "/audited.kic"}, options());
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  const std::string report = work_.file("report"), log = work_.file("log");
  const ksetest::RunResult r = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-server", "-keeplog", "-logfile", log, object, report}, options());
  ASSERT_EQ(r.status, 0) << r.out << r.err << ksetest::read_file(log);
  EXPECT_EQ(ksetest::read_file(report), "create 0\ninsert 0\ncommit 0\nupdate 0\ncommit 0\n");

  const std::string info = root() + "/audit/aobcus/acus100000.inf";
  const ksetest::RunResult a =
      ksetest::run_program({"python3", ksetest::source_dir() + "/test/peers/auditread/auditread.py", info});
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  // The create is a transaction of its own, then the two inserts, then the
  // update, which names the key unchanged and the changed credit limit
  // (the name is not audited).
  const std::string& listing = a.out;
  EXPECT_NE(listing.find("transactions=3 columns=2 primary=1 cuno/6/1/8 crlm/5/1/8"), std::string::npos) << listing;
  for (const char* part : {"  tran @99 ", " C \n", "  tran @188 ", " I 43312020202020200000000000005940\n",
                           " I 43322020202020200000000000006940\n", "  tran @320 ",
                           " U 0N:4331202020202020 1Y:00000000000059400000000000c06240\n"})
    EXPECT_NE(listing.find(part), std::string::npos) << part << "\n" << listing;

  // One row in xqaud110 for each: the table, its sequence and the offset.
  const std::string rows = ksetest::shell_output(
      "sqlite3 " + ksetest::shell_quote(work_.file("tables.sqlite")) +
      " 'SELECT tsnr, tabl, comp, seqn, trof FROM xqaud110000 ORDER BY trof'");
  EXPECT_EQ(rows, "1|obcus100|0|0|99\n1|obcus100|0|0|188\n1|obcus100|0|0|320\n");
}

}  // namespace
