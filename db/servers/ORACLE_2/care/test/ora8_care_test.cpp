// ora8_care run as a program against the fake client library: the
// statements each operation sends (the fake's transcript), with and without
// the force switch, the Oracle errors it accepts, and its result lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/servers/ORACLE_2/test/fakeoci_run.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "test/support/kse_test.h"

namespace ora8_care_test {

// Runs the ora8_care program against a scripted fake client library and checks its statements,
// exit status and result lines. The fixture writes the user and group files into a temporary
// folder, and the care helper writes the fake's script, starts the program and collects its
// output. The sent helper then reads back the transcript, which is compared as text. Stored
// passwords are scrambled with a fixed seed, so the files are the same on each run. A test that
// runs the program more than once calls SetUp again before each run.
std::string stored(const std::string& password, int seed) {
  char out[KELO_SCRAMBLED_LENGTH + 1];
  EXPECT_EQ(kelo_encrypt_seeded(password.c_str(), out, seed), 0);
  return out;
}

// Logons the fake accepts in every run. Bob is left out on purpose: his logon is refused, and that
// refusal is what leads the tool to CREATE USER. A case that needs another working login adds its
// own user line.
const char kAccounts[] = "user system Manager1\nuser grp Grp1pw\nuser anna Anna1pw\nuser empty Empty1pw\n";

class Ora8Care : public ::testing::Test {
 protected:
  ksetest::TempDir root{"ora8_care"};

  // Gives the tool one user, anna, in group grp, and a second group, empty, that no user belongs
  // to. The stored passwords match those in kAccounts, so the same password fits both the tool's
  // files and the fake server.
  void SetUp() override {
    ASSERT_TRUE(
        ksetest::write_file(root.file("lib/ora/ora_users"), "anna:anna:" + stored("Anna1pw", 3) + ":grp\n", 0600));
    ASSERT_TRUE(ksetest::write_file(root.file("lib/ora/ora_groups"),
                                    "grp:" + stored("Grp1pw", 4) + "\nempty:" + stored("Empty1pw", 5) + "\n", 0600));
  }
  // Runs the program once with the given arguments. The script text is put after the common
  // accounts, so a case adds only its own logons and the errors its statements should meet.
  ksetest::RunResult care(const std::vector<std::string>& args, const std::string& script) {
    ksetest::write_file(root.file("script"), std::string(kAccounts) + script);
    // An old transcript must go first, or a run that never reaches the library would be judged by
    // the statements of the run before it.
    std::remove(root.file("transcript").c_str());
    std::vector<std::string> argv{ksetest::bin_path("ora8_care")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    o.env = {"KSE=" + root.path(), "KSE_OCI_LIBRARY=" + fakeoci::library("fakeoci92"),
             "FAKEOCI_SCRIPT=" + root.file("script"), "FAKEOCI_TRANSCRIPT=" + root.file("transcript"),
             "ORACLE_SERVICE_NAME=ORCL"};
    // Settings of the developer's own shell are removed, so that the result depends only on the
    // variables set above.
    o.unset = {"ORACLE_HOME", "ORACLE_SID", "LOCAL", "ORA_DUMP_SQL", "DBALOG"};
    o.cwd = root.path();
    ksetest::RunResult r = ksetest::run_program(argv, o);
    // Each run also checks that none of these passwords shows up in standard output or standard
    // error, whatever the operation did.
    for (const char* p : {"Manager1", "Grp1pw", "Anna1pw", "Bob1pw", "New1pw", "Carl1pw", "G2pw1", "Empty1pw"})
      EXPECT_EQ((r.out + r.err).find(p), std::string::npos) << p << "\n" << r.out;
    return r;
  }
  // The statements sent (without the logon's own) and the logons.
  std::string sent() { return fakeoci::sent(ksetest::read_file(root.file("transcript")), true); }
};

TEST_F(Ora8Care, EachOperationSendsItsStatements) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string script;
    int status;
    const char* sent;
  };
  // Exit status 0 is expected for errors 1918, 1919 and 1921, where the object is already gone or
  // already there, while 1917 on the grant gives 1. With -P alone the group itself logs on; with
  // -c and -i the named account does.
  const Case cases[] = {
      {"add user as the group",
       {"-a", "bob", "-m", "bob", "-p", "Bob1pw", "-G", "grp", "-P", "Grp1pw"},
       "",
       0,
       "logon grp rdbms\nlogon bob rdbms refused\nCREATE USER bob IDENTIFIED BY \"Bob1pw\"\n"
       "GRANT connect, R_grp TO bob\n"},
      {"add user -F whose login works",
       {"-F", "-a", "bob", "-m", "carl", "-p", "Carl1pw", "-G", "grp", "-c", "system", "-i", "Manager1"},
       "user carl Carl1pw\n",
       0,
       "logon system rdbms\nlogon carl rdbms\nGRANT connect, R_grp TO carl\n"},
      // A failed grant drops the user just created.
      {"add user, grant fails",
       {"-F", "-a", "bob", "-m", "bob", "-p", "Bob1pw", "-G", "grp", "-c", "system", "-i", "Manager1"},
       "sql GRANT connect, R_grp TO bob\nerror 1917 ORA-01917: user or role 'R_GRP' does not exist\n",
       1,
       "logon system rdbms\nlogon bob rdbms refused\nCREATE USER bob IDENTIFIED BY \"Bob1pw\"\n"
       "GRANT connect, R_grp TO bob\nDROP USER bob\n"},
      {"drop user missing in Oracle",
       {"-d", "anna", "-G", "grp", "-P", "Grp1pw", "-c", "system", "-i", "Manager1"},
       "sql DROP USER anna\nerror 1918 ORA-01918: user 'ANNA' does not exist\n",
       0,
       "logon system rdbms\nDROP USER anna\n"},
      {"add group twice",
       {"-A", "g2", "-P", "G2pw1", "-c", "system", "-i", "Manager1"},
       "user g2 G2pw1\nsql CREATE ROLE R_g2\nerror 1921 ORA-01921: role name 'R_G2' conflicts\n",
       0,
       "logon system rdbms\nlogon g2 rdbms\nCREATE ROLE R_g2\nGRANT connect, resource, R_g2 TO g2\n"},
      {"drop group -F",
       {"-F", "-D", "empty", "-c", "system", "-i", "Manager1"},
       "sql DROP ROLE R_empty\nerror 1919 ORA-01919: role 'R_EMPTY' does not exist\n",
       0,
       "logon system rdbms\nDROP ROLE R_empty\nDROP USER empty\n"},
      {"drop group as the group", {"-D", "empty", "-P", "Empty1pw"}, "", 0, "logon empty rdbms\nDROP ROLE R_empty\n"},
      // Without -F a password change only tests the login.
      {"password without -F",
       {"-r", "anna", "-m", "anna", "-o", "Anna1pw", "-p", "New1pw"},
       "",
       0,
       "logon anna rdbms\n"},
      {"password -F",
       {"-F", "-r", "anna", "-m", "anna", "-p", "New1pw", "-c", "system", "-i", "Manager1"},
       "",
       0,
       "logon system rdbms\nALTER USER anna IDENTIFIED BY \"New1pw\"\n"},
  };
  for (const Case& c : cases) {
    // The framework calls SetUp once per test, not per case, so the files are written again here;
    // otherwise an add or drop would change the start of the next case.
    SetUp();
    ksetest::RunResult r = care(c.args, c.script);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    // The whole text is compared, so an extra statement, a missing one or a changed order fails
    // the case.
    EXPECT_EQ(sent(), c.sent) << c.name << "\n" << r.out;
  }
}

// Error 1920 is not among the tolerated ones: the run fails, and the server's text must follow the
// tool's own message on the same line.
TEST_F(Ora8Care, TheOracleTextFollowsTheModuleMessage) {
  ksetest::RunResult r =
      care({"-F", "-a", "bob", "-m", "bob", "-p", "Bob1pw", "-G", "grp", "-c", "system", "-i", "Manager1"},
           "sql CREATE USER*\nerror 1920 ORA-01920: user name 'BOB' conflicts with another user\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Could not create Oracle user 'bob' ORA-01920: user name 'BOB' conflicts with another user"),
            std::string::npos)
      << r.out;
  // The tabs on both sides make the number match as a complete field, not as part of a longer
  // number.
  EXPECT_NE(r.out.find("\t2920\t"), std::string::npos) << r.out;
}

TEST_F(Ora8Care, UnsafeNamesAndPasswordsNeverReachAStatement) {
  // Each set has one bad value: a space or a double dash in the Oracle name, or a quote, space or
  // double dash in the password. Passwords are sent between double quotes, so a double quote
  // inside one would end it early.
  const std::vector<std::vector<std::string>> cases = {
      {"-F", "-a", "bob", "-m", "bob x", "-p", "Bob1pw", "-G", "grp", "-c", "system", "-i", "Manager1"},
      {"-F", "-a", "bob", "-m", "bob--", "-p", "Bob1pw", "-G", "grp", "-c", "system", "-i", "Manager1"},
      {"-F", "-a", "bob", "-m", "bob", "-p", "Bob1\"pw", "-G", "grp", "-c", "system", "-i", "Manager1"},
      {"-F", "-a", "bob", "-m", "bob", "-p", "Bob1 pw", "-G", "grp", "-c", "system", "-i", "Manager1"},
      {"-F", "-a", "bob", "-m", "bob", "-p", "Bob'1pw", "-G", "grp", "-c", "system", "-i", "Manager1"},
      {"-F", "-r", "anna", "-m", "anna", "-p", "x--y", "-c", "system", "-i", "Manager1"},
  };
  for (const auto& args : cases) {
    SetUp();
    ksetest::RunResult r = care(args, "");
    // In every set index 4 is the Oracle name and index 6 the password, so the failure text shows
    // which value was let through.
    EXPECT_EQ(r.status, 1) << args[4] << args[6] << "\n" << r.out;
    const std::string s = sent();
    // Only the two statements that would carry the values are looked for, as a logon may still
    // appear in the transcript. The add sets would give CREATE, the password set ALTER.
    EXPECT_EQ(s.find("CREATE"), std::string::npos) << s;
    EXPECT_EQ(s.find("ALTER"), std::string::npos) << s;
  }
}

}  // namespace ora8_care_test
