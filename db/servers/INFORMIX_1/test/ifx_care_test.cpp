// ifx_care as a program: a user added from the command line gets its
// account as a role of the test cluster and its privileges and role in the
// fake server, with its result line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "general/lib/al_1/crypt/al_scramble.h"
#include "test/support/kse_test.h"

namespace {

class IfxCare : public ::testing::Test {
 protected:
  ksetest::TempDir root{"ifx_care"};
  std::unique_ptr<ksetest::ScopedEnv> password_file;
  std::string user = "ifxu" + std::to_string(getpid());

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    password_file = std::make_unique<ksetest::ScopedEnv>("KSE_DB2ADM_PASSWORD_FILE", pg.dir + "/password");
    char stored[KELO_SCRAMBLED_LENGTH + 1];
    ASSERT_EQ(kelo_encrypt_seeded("GrpPw", stored, 5), 0);
    ASSERT_TRUE(ksetest::make_dirs(root.file("lib/informix")));
    ASSERT_TRUE(ksetest::write_file(root.file("lib/informix/inf_groups"), std::string("kgrp:") + stored + "\n", 0600));
    ASSERT_TRUE(ksetest::write_file(root.file("lib/informix/inf_users"), "", 0600));
    ASSERT_TRUE(ksetest::write_file(root.file("ifx.state"), "database kgrp BUFFERED\naccount kgrp GrpPw\n"
                                                            "grant kgrp dba kgrp\nrole kgrp kgrpr\n"));
  }
  void TearDown() override { ksetest::psql("DROP ROLE IF EXISTS " + user, nullptr, "postgres"); }
  ksetest::RunResult care(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ksetest::peer_path("ifx_care")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    // (psqlodbc keeps a few bytes for the life of the process)
    o.env = {"KSE=" + root.path(), "KSE_IFXESQL=" + ksetest::binary_dir() + "/lib/isqlt09a.so",
             "KSE_FAKEIFX_STATE=" + root.file("ifx.state"), "KSE_FAKEIFX_TRANSCRIPT=" + root.file("transcript"),
             "ASAN_OPTIONS=detect_leaks=0"};
    o.cwd = root.path();
    return ksetest::run_program(argv, o);
  }
};

TEST_F(IfxCare, AUserGetsItsAccountAndTheGroupsRole) {
  ksetest::RunResult r = care({"-a", "kelo1", "-m", user, "-p", "UsrPw9", "-G", "kgrp", "-P", "GrpPw"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("kelo1\t0\t0\t", 0), 0u) << r.out;
  EXPECT_EQ(ksetest::psql("SELECT count(*) FROM pg_roles WHERE rolname = '" + user + "'", nullptr, "postgres"), "1\n");
  const std::string s = ksetest::read_file(root.file("ifx.state"));
  EXPECT_NE(s.find("grant kgrp resource " + user + "\n"), std::string::npos) << s;
  EXPECT_NE(s.find("grant kgrp connect " + user + "\n"), std::string::npos);
  EXPECT_NE(s.find("grant kgrp kgrpr " + user + "\n"), std::string::npos);
  for (const std::string& text : {r.out, r.err, ksetest::read_file(root.file("transcript"))}) {
    EXPECT_EQ(text.find("UsrPw9"), std::string::npos);
    EXPECT_EQ(text.find("GrpPw"), std::string::npos);
  }
  // "informix" is no user of the application
  ksetest::RunResult refused = care({"-a", "kelo2", "-m", "informix", "-p", "UsrPw9", "-G", "kgrp", "-P", "GrpPw"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("[Informix user can not be 'informix'. "), std::string::npos) << refused.out;
}

}  // namespace
