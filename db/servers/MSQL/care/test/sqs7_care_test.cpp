// sqs7_care as a program on the test cluster, each step checked with psql:
// a group added on its existing database, a user added, an existing login
// with another password refused with nothing touched, password changes with
// and without the administrator, a group dropped after its database went to
// "sa", and MSQL_SERVERHOST naming another data source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace {

constexpr const char* kAdminPassword = "KseSa2pw";

std::string pg(const std::string& sql, const std::string& db = "master") {
  return ksetest::psql("\\c " + db + "\n" + sql, nullptr, "postgres");
}

class Sqs7Care : public ::testing::Test {
 protected:
  ksetest::TempDir root{"sqs7_care"};
  std::string tag = std::to_string(getpid());
  std::string admin = "csa" + tag, group = "cg" + tag, user = "cu" + tag, other = "cx" + tag;

  void SetUp() override {
    const ksetest::PgCluster& c = ksetest::pg_cluster();
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_TRUE(ksetest::write_file(root.file("lib/msql/msql_users"), "# users\n", 0600));
    ASSERT_TRUE(ksetest::write_file(root.file("lib/msql/msql_groups"), "# groups\n", 0600));
    pg("CREATE ROLE " + admin + " SUPERUSER LOGIN PASSWORD '" + kAdminPassword + "'");
    // the group's database, as the administration tool leaves it
    pg("CREATE DATABASE " + group + "; REVOKE CONNECT ON DATABASE " + group + " FROM PUBLIC;");
    pg("CREATE SCHEMA dbo", group);
  }
  void TearDown() override {
    pg("DROP DATABASE IF EXISTS " + group + " WITH (FORCE); DROP ROLE IF EXISTS " + group + "g; DROP ROLE IF EXISTS " +
       group + "; DROP ROLE IF EXISTS " + user + "; DROP ROLE IF EXISTS " + other + ";");
    pg("REASSIGN OWNED BY " + admin + " TO postgres; DROP OWNED BY " + admin + "; DROP ROLE " + admin + ";");
  }
  ksetest::RunResult care(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{ksetest::bin_path("sqs7_care")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    // (psqlodbc keeps a few bytes for the life of the process)
    o.env = {"KSE=" + root.path(), "KSE_SQLDMO_ADMIN=" + admin, "ASAN_OPTIONS=detect_leaks=0",
             "KSE_EVENTLOG=" + root.file("events")};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.cwd = root.path();
    ksetest::RunResult r = ksetest::run_program(argv, o);
    for (const char* secret : {kAdminPassword, "GrpPw1", "UsrPw1", "NewPw2", "NewPw3"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(ksetest::read_file(root.file("events")).find(secret), std::string::npos) << secret;
    }
    return r;
  }
  std::vector<std::string> as_admin() { return {"-c", "sa", "-i", kAdminPassword}; }
  ksetest::RunResult add_group() {
    std::vector<std::string> a{"-A", group, "-P", "GrpPw1"};
    for (auto& s : as_admin()) a.push_back(s);
    return care(a);
  }
  ksetest::RunResult add_user(const std::string& kelo, const std::string& login) {
    std::vector<std::string> a{"-a", kelo, "-m", login, "-p", "UsrPw1", "-G", group, "-P", "GrpPw1"};
    for (auto& s : as_admin()) a.push_back(s);
    return care(a);
  }
  // Whether a log-on as the login with the password works.
  bool logs_on(const std::string& login, const std::string& password) {
    return care({"-h", "-m", login, "-p", password, "-G", group}).status == 0;
  }
};

TEST_F(Sqs7Care, GroupAndUserOnTheGroupsDatabase) {
  ksetest::RunResult r = add_group();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pg("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = '" + group + "'"), group + "\n");
  EXPECT_EQ(pg("SELECT r.rolcanlogin, has_schema_privilege('" + group + "g', 'dbo', 'CREATE') FROM pg_roles r WHERE "
               "rolname = '" + group + "g'",
               group),
            "f|t\n");
  EXPECT_NE(ksetest::read_file(root.file("lib/msql/msql_groups")).find(group + ":"), std::string::npos);

  r = add_user("kelo1", user);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pg("SELECT has_database_privilege('" + user + "', '" + group + "', 'CONNECT'), pg_has_role('" + user +
               "', '" + group + "g', 'MEMBER')"),
            "t|t\n");
  EXPECT_EQ(pg("SELECT default_db FROM sqldmo.logins WHERE name = '" + user + "'"), group + "\n");
  EXPECT_TRUE(logs_on(user, "UsrPw1"));
  EXPECT_FALSE(logs_on(user, "wrong"));

  // a second add of the role is refused by the module too (the file kept apart)
  std::vector<std::string> again{"-n", "-A", group, "-P", "GrpPw1"};
  for (auto& s : as_admin()) again.push_back(s);
  r = care(again);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Add group failed. Group '" + group + "' already exists in '(local)'"), std::string::npos) << r.out;

  // a database that is not there: the administration tool makes databases
  std::vector<std::string> missing{"-n", "-A", "nosuchdb" + tag, "-P", "GrpPw1"};
  for (auto& s : as_admin()) missing.push_back(s);
  r = care(missing);
  EXPECT_NE(r.out.find("Add group failed. Database 'nosuchdb" + tag + "' does not exist in '(local)'"),
            std::string::npos)
      << r.out;
}

TEST_F(Sqs7Care, AnExistingLoginWithAnotherPasswordIsRefusedUntouched) {
  ASSERT_EQ(add_group().status, 0);
  pg("CREATE ROLE " + other + " LOGIN PASSWORD 'SomeOther1'");
  ksetest::RunResult r = add_user("kelo2", other);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Add user failed. Login for user '" + other +
                       "' already exists in '(local)' and has a different password! Specify the same password and try "
                       "again"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(pg("SELECT has_database_privilege('" + other + "', '" + group + "', 'CONNECT'), pg_has_role('" + other +
               "', '" + group + "g', 'MEMBER')"),
            "f|f\n");
  EXPECT_EQ(ksetest::read_file(root.file("lib/msql/msql_users")).find("kelo2"), std::string::npos);
  // with its own password it is taken as it is
  pg("ALTER ROLE " + other + " PASSWORD 'UsrPw1'");
  r = add_user("kelo2", other);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(pg("SELECT pg_has_role('" + other + "', '" + group + "g', 'MEMBER')"), "t\n");
}

TEST_F(Sqs7Care, PasswordChangesWithAndWithoutTheAdministrator) {
  ASSERT_EQ(add_group().status, 0);
  ASSERT_EQ(add_user("kelo1", user).status, 0);
  std::vector<std::string> by_admin{"-r", "kelo1", "-m", user, "-p", "NewPw2", "-G", group};
  for (auto& s : as_admin()) by_admin.push_back(s);
  ksetest::RunResult r = care(by_admin);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(logs_on(user, "NewPw2"));
  EXPECT_FALSE(logs_on(user, "UsrPw1"));
  // the login itself, with its current password
  r = care({"-r", "kelo1", "-m", user, "-o", "NewPw2", "-p", "NewPw3", "-G", group});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(logs_on(user, "NewPw3"));
  // a wrong current password changes nothing
  r = care({"-r", "kelo1", "-m", user, "-o", "wrong", "-p", "UsrPw1", "-G", group});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("MSQL logon failed. Connect error 18456"), std::string::npos) << r.out;
  EXPECT_TRUE(logs_on(user, "NewPw3"));
}

TEST_F(Sqs7Care, DroppingTheGroupGivesItsDatabaseToSaFirst) {
  ASSERT_EQ(add_group().status, 0);
  ASSERT_EQ(add_user("kelo1", user).status, 0);
  std::vector<std::string> drop_user{"-d", "kelo1", "-G", group, "-P", "GrpPw1"};
  for (auto& s : as_admin()) drop_user.push_back(s);
  ksetest::RunResult r = care(drop_user);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(pg("SELECT count(*) FROM pg_roles WHERE rolname = '" + user + "'"), "0\n");
  std::vector<std::string> drop_group{"-D", group, "-P", "GrpPw1"};
  for (auto& s : as_admin()) drop_group.push_back(s);
  r = care(drop_group);
  ASSERT_EQ(r.status, 0) << r.out;
  // the database stays, the administrator's; login and role are gone
  EXPECT_EQ(pg("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = '" + group + "'"), admin + "\n");
  EXPECT_EQ(pg("SELECT count(*) FROM pg_roles WHERE rolname IN ('" + group + "', '" + group + "g')"), "0\n");
}

TEST_F(Sqs7Care, TheServerComesFromMsqlServerHost) {
  ASSERT_EQ(add_group().status, 0);
  ASSERT_EQ(add_user("kelo1", user).status, 0);
  // a data source where nothing listens: every operation goes there
  ksetest::RunResult r = care({"-h", "-m", user, "-p", "UsrPw1", "-G", group}, {"MSQL_SERVERHOST=kdown"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("as '" + user + "' to server 'kdown'"), std::string::npos) << r.out;
  // another entry of the same server works as this machine's does
  std::string ini = ksetest::read_file(ksetest::pg_cluster().dir + "/odbc.ini");
  size_t at = ini.find("[kmsql]");
  ASSERT_NE(at, std::string::npos);
  size_t end = ini.find("\n[", at + 1);
  std::string copy = ini.substr(at, end - at);
  copy.replace(0, 7, "[kmsqlb]");
  ASSERT_TRUE(ksetest::write_file(root.file("odbc.ini"), ini + "\n" + copy + "\n"));
  r = care({"-h", "-m", user, "-p", "UsrPw1", "-G", group},
           {"MSQL_SERVERHOST=kmsqlb", "ODBCINI=" + root.file("odbc.ini")});
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
