// ifx_care as a program on the fake run time whose logins are the
// accounts of the test cluster: a group and a user added from the command
// line get their accounts as roles of the cluster and their privileges and
// role in the fake server, and the user's login is checked.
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
  const std::string tag = std::to_string(getpid());
  const std::string admin = "ifxa" + tag, group = "ifxg" + tag, user = "ifxu" + tag;

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    password_file = std::make_unique<ksetest::ScopedEnv>("KSE_DB2ADM_PASSWORD_FILE", pg.dir + "/password");
    drop_roles();
    su("CREATE ROLE " + admin + " LOGIN PASSWORD 'AdmPw7'");
    ASSERT_TRUE(ksetest::make_dirs(root.file("lib/informix")));
    ASSERT_TRUE(ksetest::write_file(root.file("lib/informix/inf_groups"), "", 0600));
    ASSERT_TRUE(ksetest::write_file(root.file("lib/informix/inf_users"), "", 0600));
    ASSERT_TRUE(ksetest::write_file(root.file("ifx.state"), "accounts_dsn kadmin\ndatabase " + group +
                                                            " BUFFERED\ngrant " + group + " dba " + admin + "\n"));
  }
  void TearDown() override { drop_roles(); }
  void drop_roles() {
    for (const std::string& r : {user, group, admin}) su("DROP ROLE IF EXISTS " + r);
    // (made only when the users alias lacks the logon right)
    su("DROP ROLE IF EXISTS \"Kelo-Informix\"");
  }
  static std::string su(const std::string& sql) { return ksetest::psql(sql, nullptr, "postgres"); }
  std::string state() { return ksetest::read_file(root.file("ifx.state")); }
  ksetest::RunResult care(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ksetest::bin_path("ifx_care")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    // (psqlodbc keeps a few bytes for the life of the process)
    o.env = {"KSE=" + root.path(), "KSE_IFXESQL=" + ksetest::binary_dir() + "/lib/isqlt09a.so",
             "KSE_FAKEIFX_STATE=" + root.file("ifx.state"), "KSE_FAKEIFX_TRANSCRIPT=" + root.file("transcript"),
             "ASAN_OPTIONS=detect_leaks=0"};
    o.cwd = root.path();
    ksetest::RunResult r = ksetest::run_program(argv, o);
    for (const std::string& text : {r.out, r.err, ksetest::read_file(root.file("transcript"))})
      for (const char* pw : {"AdmPw7", "GrpPw7", "UsrPw7"}) EXPECT_EQ(text.find(pw), std::string::npos) << pw;
    return r;
  }
};

TEST_F(IfxCare, AGroupAndAUserGetTheirAccountsPrivilegesAndRole) {
  ksetest::RunResult g = care({"-A", group, "-P", "GrpPw7", "-F", "-c", admin, "-i", "AdmPw7"});
  ASSERT_EQ(g.status, 0) << g.out << g.err;
  EXPECT_EQ(g.out.rfind(group + "\t0\t0\t", 0), 0u) << g.out;
  EXPECT_EQ(su("SELECT rolcanlogin FROM pg_roles WHERE rolname = '" + group + "'"), "t\n");
  EXPECT_NE(state().find("grant " + group + " dba " + group + "\n"), std::string::npos) << state();
  EXPECT_NE(state().find("role " + group + " " + group + "r\n"), std::string::npos);

  // the user: logged on as the group with its new account's password
  ksetest::RunResult u = care({"-a", "kelo1", "-m", user, "-p", "UsrPw7", "-G", group, "-P", "GrpPw7", "-F", "-c",
                               admin, "-i", "AdmPw7"});
  ASSERT_EQ(u.status, 0) << u.out << u.err;
  EXPECT_EQ(su("SELECT rolcanlogin FROM pg_roles WHERE rolname = '" + user + "'"), "t\n");
  for (const char* priv : {"resource", "connect"})
    EXPECT_NE(state().find("grant " + group + " " + priv + " " + user + "\n"), std::string::npos) << state();
  EXPECT_NE(state().find("grant " + group + " " + group + "r " + user + "\n"), std::string::npos);

  // the user's login as the cluster checks it
  ksetest::RunResult ok = care({"-h", "-m", user, "-p", "UsrPw7", "-G", group});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("Database login successful"), std::string::npos) << ok.out;
  ksetest::RunResult wrong = care({"-h", "-m", user, "-p", "Wrong7", "-G", group});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("[Login failed for " + user + ". "), std::string::npos) << wrong.out;

  // "informix" is no user of the application
  ksetest::RunResult refused = care({"-a", "kelo2", "-m", "informix", "-p", "UsrPw7", "-G", group, "-P", "GrpPw7"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("[Informix user can not be 'informix'. "), std::string::npos) << refused.out;
}

}  // namespace
