// udb5_care on the test cluster: groups become roles with their database's
// CONNECT taken from PUBLIC, users log in to their group's database only,
// refused logins and unverified drops give status -2, a dropped group
// loses its privileges and its role, a batch gives a line per request, and
// no clear password is left in any output, log or file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "db/lib/dba/nt/nt_account.h"
#include "db/servers/DB6000/care/db2_maint.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "platform/db2adm/db2adm.h"
#include "platform/win/netapi.h"
#include "test/support/kse_test.h"

namespace {

std::string stored(const std::string& password, int seed) {
  char out[40] = {0};
  EXPECT_EQ(kelo_encrypt_seeded(password.c_str(), out, seed), 0);
  return out;
}

class Udb5Care : public ::testing::Test {
 protected:
  ksetest::TempDir root;
  std::unique_ptr<ksetest::ScopedEnv> password_file;
  std::string tag = std::to_string(getpid() % 1000000);
  std::string ga = "m" + tag + "a", gb = "m" + tag + "b", user = "u" + tag, user2 = "v" + tag;
  // the product's own login (the users-file entry of "kelo"), a member of
  // the first group as an installation's is
  std::string product = "k" + tag, product_pw = "Kp5wT";
  std::string admin_pw;

  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    admin_pw = pg.password;
    password_file = std::make_unique<ksetest::ScopedEnv>("KSE_DB2ADM_PASSWORD_FILE", pg.dir + "/password");
    ASSERT_EQ(netapi::NetUserAdd(nullptr, std::wstring(product.begin(), product.end()).c_str(), L"Kp5wT", 1, 513), 0u);
    ASSERT_TRUE(ksetest::write_file(root.file("lib/db2/db2_users"),
                                    "kelo:" + product + ":" + stored(product_pw, 9) + ":" + ga + "\n", 0600));
    ASSERT_TRUE(ksetest::write_file(root.file("lib/db2/db2_groups"), "# groups\n", 0600));
    db2adm::sqlca ca;
    ASSERT_EQ(db2adm::sqleatin_api("kinst", "kelo", pg.password.c_str(), &ca), 0);
    for (const std::string& db : {ga, gb})
      ASSERT_EQ(db2adm::sqlecrea_api(db.c_str(), db.c_str(), "", nullptr, nullptr, &ca), 0)
          << std::string(ca.sqlerrmc, ca.sqlerrml);
    // the usual case: the users alias holds the interactive logon right
    ASSERT_EQ(nt_grant_interactive_logon(nullptr, "Users"), 0);
  }
  void TearDown() override {
    db2adm::sqlca ca;
    db2adm::sqledrpd_api(ga.c_str(), &ca);
    db2adm::sqledrpd_api(gb.c_str(), &ca);
    db2adm::sqledtin_api(&ca);
    for (const std::string& role : {user, user2, product, ga, gb}) su("DROP ROLE IF EXISTS " + role);
  }
  static std::string su(const std::string& sql) { return ksetest::psql(sql, nullptr, "postgres"); }

  ksetest::RunResult care(std::vector<std::string> args) {
    args.insert(args.begin(), ksetest::bin_path("udb5_care"));
    ksetest::RunOptions o;
    // (psqlodbc keeps a few bytes for the life of the process)
    o.env = {"KSE=" + root.path(), "DBALOG=1", "DBALOG_NAME=" + root.file("dba.log"), "ASAN_OPTIONS=detect_leaks=0"};
    ksetest::RunResult r = ksetest::run_program(args, o);
    all_output += r.out + r.err;
    return r;
  }
  std::string all_output;
};

TEST_F(Udb5Care, GroupsUsersAndTheirDatabases) {
  const std::string upw = "Up9xQ", upw2 = "Up9xR", gpw = "Gp7yZ";
  // a group: its role, CONNECT on its database, none for PUBLIC
  ksetest::RunResult r = care({"-A", ga, "-P", gpw, "-F", "-c", "kelo", "-i", admin_pw});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, ga + "\t0\t0\tGroup '" + ga + "' is added\n");
  EXPECT_EQ(su("SELECT rolcanlogin, has_database_privilege('" + ga + "', '" + ga + "', 'CONNECT'), "
               "has_database_privilege('public', '" + ga + "', 'CONNECT') FROM pg_roles WHERE rolname = '" + ga + "'"),
            "f|t|f\n");
  EXPECT_EQ(ksetest::read_file(root.file("lib/db2/db2_groups")).substr(0, 9 + ga.size() + 1), "# groups\n" + ga + ":");
  ASSERT_EQ(care({"-A", gb, "-P", gpw, "-F", "-c", "kelo", "-i", admin_pw}).status, 0);
  ASSERT_EQ(nt_add_group_member(nullptr, ga.c_str(), product.c_str()), 0);

  // a user logs in to its group's database, not to another group's, also
  // when the users alias holds the logon right
  r = care({"-a", "ku" + tag.substr(0, 5), "-m", user, "-p", upw, "-G", ga, "-P", gpw});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(su("SELECT rolcanlogin FROM pg_roles WHERE rolname = '" + user + "'"), "t\n");
  EXPECT_EQ(db2_maint_check_login(ga.c_str(), user.c_str(), upw.c_str()), 0);
  EXPECT_NE(db2_maint_check_login(gb.c_str(), user.c_str(), upw.c_str()), 0);
  const std::string kelo_user = "ku" + tag.substr(0, 5);

  // a password the login refuses, with -F: the administrator is asked
  const std::string users_before = ksetest::read_file(root.file("lib/db2/db2_users"));
  r = care({"-r", kelo_user, "-m", user, "-p", upw2, "-G", ga, "-F", "-c", "kelo", "-i", admin_pw});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind(kelo_user + "\t-2\t", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("[Please CHANGE USER password for user '" + user + "' at the OS level "), std::string::npos)
      << r.out;
  EXPECT_EQ(ksetest::read_file(root.file("lib/db2/db2_users")), users_before);

  r = care({"-h", "-m", user, "-p", upw, "-G", ga});
  EXPECT_EQ(r.out, user + "\t0\t0\tDatabase login successful\n");

  // a batch: one line each, in order
  const std::string second = "kv" + tag.substr(0, 5);
  ASSERT_TRUE(ksetest::write_file(
      root.file("batch"), "# check, re-password, add and drop a user\n"
                          "-h -m " + user + " -p " + stored(upw, 30) + " -G " + ga + "\n"
                          "-R " + ga + " -P " + stored(gpw, 31) + " -o " + stored(gpw, 32) + "\n"
                          "-a " + second + " -m " + user2 + " -p " + stored(upw2, 33) + " -G " + ga + " -P " +
                          stored(gpw, 34) + "\n"
                          "-d " + second + " -G " + ga + " -P " + stored(gpw, 35) + " -p " + stored(upw2, 36) + "\n"));
  r = care({"-b", root.file("batch")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, user + "\t0\t0\tDatabase login successful\n" + ga + "\t0\t0\tPassword changed for group '" + ga +
                       "'\n" + second + "\t0\t0\tUser '" + second + "' is added to group '" + ga + "'\n" + second +
                       "\t0\t0\tUser '" + second + "' is dropped from group '" + ga + "'\n");
  EXPECT_EQ(su("SELECT pg_has_role('" + user2 + "', '" + ga + "', 'MEMBER')"), "f\n");
  EXPECT_EQ(ksetest::read_file(root.file("lib/db2/db2_users")), users_before);

  // a drop without the user's password or -F: the membership goes, the
  // role and the users-file line stay
  r = care({"-d", kelo_user, "-G", ga, "-P", gpw});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind(kelo_user + "\t-2\t", 0), 0u) << r.out;
  EXPECT_EQ(su("SELECT pg_has_role('" + user + "', '" + ga + "', 'MEMBER')"), "f\n");
  EXPECT_EQ(su("SELECT count(*) FROM pg_roles WHERE rolname = '" + user + "'"), "1\n");
  EXPECT_EQ(ksetest::read_file(root.file("lib/db2/db2_users")), users_before);

  // a group dropped with -F: PUBLIC connects again, the role is gone
  r = care({"-D", gb, "-F", "-c", "kelo", "-i", admin_pw});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(su("SELECT count(*) FROM pg_roles WHERE rolname = '" + gb + "'"), "0\n");
  EXPECT_EQ(su("SELECT has_database_privilege('public', '" + gb + "', 'CONNECT')"), "t\n");

  // no clear password anywhere
  std::string server_dir = ksetest::read_file(ksetest::pg_cluster().dir + "/server_dir");
  while (!server_dir.empty() && server_dir.back() == '\n') server_dir.pop_back();
  const std::string everything = all_output + ksetest::read_file(root.file("dba.log")) +
                                 ksetest::read_file(root.file("lib/db2/db2_users")) +
                                 ksetest::read_file(root.file("lib/db2/db2_groups")) +
                                 ksetest::read_file(ksetest::pg_cluster().dir + "/odbc.ini") +
                                 ksetest::read_file(server_dir + "/data/server.log") +
                                 ksetest::shell_output("cat " + ksetest::shell_quote(root.path()) + "/log/* 2>/dev/null");
  for (const std::string& secret : {upw, upw2, gpw, admin_pw, product_pw})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

}  // namespace
