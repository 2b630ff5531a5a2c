// The Informix maintenance module on the fake embedded-SQL run time
// (test/peers/fakeesql) and the fake server's state file: its operations
// called as the maintenance driver calls them, with accounts kept in the
// same state file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/servers/INFORMIX_1/ifx_maint.h"
#include "test/support/kse_test.h"

namespace {

// Calls the module through the slots of a DbaRequest and judges it by three things: the state
// file, the transcript of run-time calls and the module message. SetUp points the fake run time at
// fresh files, registers the account functions and logs on; each test then edits the state file,
// calls slots and compares. The module's connection outlives a fixture, so TearDown logs off
// before the next test. The state file's path is a global because the account functions are plain
// pointers that carry no context.
std::string g_state;  // the state file of the running test

// Accounts as "account NAME PASSWORD" lines of the state file.
int user_exists(const char*, const char* user) {
  // The blank after the name ends it: looking for kuser does not find an account kuser2.
  return ksetest::read_file(g_state).find(std::string("account ") + user + " ") != std::string::npos ? 1 : 0;
}
int add_account(const char*, const char* user, const char* password, const char* group, const char*) {
  // Refuses any other group, so a test that adds an account also proves the group name the module
  // passes.
  if (std::string(group) != "Kelo-Informix") return 5;
  if (std::string(user) == "badacct") return 7;
  ksetest::write_file(g_state, ksetest::read_file(g_state) + "account " + user + " " + password + "\n");
  return 0;
}
// Replaces the text from "account" up to the line's end and leaves other lines alone. The old
// password is ignored; an unknown account gives 2, which shows up as "account error 2" in the
// module message.
int change_account(const char*, const char* user, const char*, const char* password) {
  std::string s = ksetest::read_file(g_state);
  const std::string key = std::string("account ") + user + " ";
  size_t at = s.find(key);
  if (at == std::string::npos) return 2;
  size_t nl = s.find('\n', at);
  s.replace(at, nl - at, key + password);
  ksetest::write_file(g_state, s);
  return 0;
}
const char* error_text(int code, char* out, size_t size) {
  std::snprintf(out, size, "account error %d", code);
  return out;
}
// The fixture sets no server function, so the account functions receive a null server, which they
// ignore. This domain appears in the transcript as KSEDOM\kgrp.
const char* domain() { return "KSEDOM"; }

class IfxMaint : public ::testing::Test {
 protected:
  ksetest::TempDir root{"ifx_maint"};
  std::string transcript_path = root.file("transcript");
  DbaRequest req;

  void SetUp() override {
    // Must be set before anything else here, since the environment, state() and the account
    // functions all use it.
    g_state = root.file("ifx.state");
    setenv("KSE_IFXESQL", (ksetest::binary_dir() + "/lib/isqlt09a.so").c_str(), 1);
    setenv("KSE_FAKEIFX_STATE", g_state.c_str(), 1);
    setenv("KSE_FAKEIFX_TRANSCRIPT", transcript_path.c_str(), 1);
    IfxAccounts a;
    a.domain = domain;
    a.user_exists = user_exists;
    a.add_user = add_account;
    a.change_password = change_account;
    a.error_text = error_text;
    ifx_maint_set_accounts(a);
    // The starting point for the tests: kgrp has an account and DBA in its own database, but
    // neither the role kgrpr nor the user kuser exists yet.
    state("database kgrp BUFFERED\naccount informix AdmPw\naccount kgrp GrpPw\ngrant kgrp dba kgrp\n");
    ifx_maint_init(&req);
    // With no switches set, operations log in as kgrp with GrpPw; the administrator's values count
    // only once a test sets DBA_FORCE.
    req.group = "kgrp";
    req.group_password = "GrpPw";
    req.dbms_user = "kuser";
    req.user_password = "UsrPw";
    req.admin = "informix";
    req.admin_password = "AdmPw";
    ASSERT_EQ(req.module.logon(&req), 0);
  }
  void TearDown() override {
    // Logging off first puts the disconnect in the transcript too, before it is searched for
    // passwords.
    req.module.logoff(&req);
    EXPECT_EQ(transcript().find("GrpPw"), std::string::npos);
    EXPECT_EQ(transcript().find("UsrPw"), std::string::npos);
    EXPECT_EQ(transcript().find("AdmPw"), std::string::npos);
  }
  void state(const std::string& text) { ASSERT_TRUE(ksetest::write_file(g_state, text)); }
  std::string state() { return ksetest::read_file(g_state); }
  std::string transcript() { return ksetest::read_file(transcript_path); }
  // The added newline keeps a line about kuser from matching one about kuser2.
  bool in_state(const std::string& line) { return state().find(line + "\n") != std::string::npos; }
  // Lets a test look only at the calls made from here on.
  void forget_transcript() { ksetest::write_file(transcript_path, ""); }
};

TEST_F(IfxMaint, ANewUserGetsAnAccountThePrivilegesAndTheRole) {
  // add_user grants the group's role but does not create it, so the role has to be there
  // beforehand.
  state(state() + "role kgrp kgrpr\n");
  ASSERT_EQ(req.module.add_user(&req), 0) << req.module_message;
  EXPECT_TRUE(in_state("account kuser UsrPw"));
  EXPECT_TRUE(in_state("grant kgrp resource kuser"));
  EXPECT_TRUE(in_state("grant kgrp connect kuser"));
  EXPECT_TRUE(in_state("grant kgrp kgrpr kuser"));
  const std::string t = transcript();
  EXPECT_NE(t.find("ESQL connect kgrp KSEDOM\\kgrp\n"), std::string::npos) << t;
  // Pins the order as well as the texts: RESOURCE, CONNECT, then the role, with nothing in
  // between.
  EXPECT_NE(t.find("ESQL execute GRANT resource TO \"kuser\";\nESQL execute GRANT connect TO \"kuser\"\n"
                   "ESQL execute grant \"kgrpr\" to \"kuser\"\n"),
            std::string::npos)
      << t;
  // an account and RESOURCE that exist already: only the role
  state(state() + "role kgrp kgrpr\n");
  forget_transcript();
  // The module does not clear the message itself, and add_user fills it after a failed check only
  // when it is empty.
  req.module_message.clear();
  ASSERT_EQ(req.module.drop_user(&req), 0) << req.module_message;
  EXPECT_FALSE(in_state("grant kgrp kgrpr kuser"));
  EXPECT_FALSE(in_state("grant kgrp resource kuser"));
  EXPECT_TRUE(in_state("account kuser UsrPw"));  // the account stays
  // Puts RESOURCE back by hand, so the privilege check answers 1 and add_user goes straight to the
  // role.
  state(state() + "grant kgrp resource kuser\n");
  forget_transcript();
  ASSERT_EQ(req.module.add_user(&req), 0) << req.module_message;
  EXPECT_EQ(transcript().find("GRANT resource"), std::string::npos) << transcript();
  EXPECT_TRUE(in_state("grant kgrp kgrpr kuser"));
}

TEST_F(IfxMaint, RefusedUsersAndGroupsReachNoStatement) {
  struct Case {
    const char* user;
    const char* group;
    bool add_group;
    const char* message;
  };
  // One character past the 63 that ifx_valid_name allows.
  const std::string long_name(64, 'g');
  const Case cases[] = {
      {"informix", "kgrp", false, "Informix user can not be 'informix'. "},
      {"kuser", "informix", true, "Informix group can not be 'informix'. "},
      {"ku\"ser", "kgrp", false, "Name 'ku\"ser' is not a valid Informix name"},
      {"kuser", "kg rp", true, "Name 'kg rp' is not a valid Informix name"},
      {"kuser", long_name.c_str(), true, "is not a valid Informix name"},
  };
  for (const Case& c : cases) {
    forget_transcript();
    req.dbms_user = c.user;
    req.group = c.group;
    req.module_message.clear();
    EXPECT_EQ(c.add_group ? req.module.add_group(&req) : req.module.add_user(&req), 1) << c.user << c.group;
    EXPECT_NE(req.module_message.find(c.message), std::string::npos) << req.module_message;
    // An empty transcript shows that the refusal came before any run-time call, even the login.
    EXPECT_EQ(transcript(), "") << c.user << c.group;
  }
}

TEST_F(IfxMaint, FieldLimitsOfTheConnectionAreRefusedWithAMessage) {
  struct Case {
    std::string admin, password;
  };
  // Each case is one character over a limit of 31, first the login and then the password.
  const Case cases[] = {{std::string(32, 'a'), "AdmPw"}, {"informix", std::string(32, 'p')}};
  // Makes exec log in with the administrator's values, which are the ones the cases vary.
  req.switches = DBA_FORCE;
  for (const Case& c : cases) {
    forget_transcript();
    req.admin = c.admin;
    req.admin_password = c.password;
    req.module_message.clear();
    EXPECT_EQ(req.module.add_user(&req), 1);
    // Two blanks follow the first sentence: the module's text ends in one and fail adds another.
    // The text also shows that add_user keeps the message exec has already set.
    EXPECT_NE(req.module_message.find("Login failed for '" + c.admin + "'.  Database name, login or password too long"),
              std::string::npos)
        << req.module_message;
    EXPECT_EQ(transcript().find("ESQL connect"), std::string::npos);
  }
}

const char* long_domain() {
  // Static, so the pointer returned stays valid after the call.
  static const std::string d(140, 'D');
  return d.c_str();
}

TEST_F(IfxMaint, AQualifiedLoginPastItsFieldIsRefused) {
  IfxAccounts a;
  a.domain = long_domain;
  // This set has no functions for users or passwords; drop_user gets by without them, as it leaves
  // accounts alone.
  ifx_maint_set_accounts(a);
  // 140 + 1 + 23 characters
  req.group = std::string(23, 'g');
  state("database " + req.group + " BUFFERED\naccount " + req.group + " GrpPw\n");
  forget_transcript();
  req.module_message.clear();
  // A group of 23 characters passes the login limit of 31, so only the length with the domain,
  // 164, can cause the refusal.
  EXPECT_EQ(req.module.drop_user(&req), 1);
  EXPECT_NE(req.module_message.find("Qualified login of '" + req.group + "' longer than 163 characters"),
            std::string::npos)
      << req.module_message;
  EXPECT_EQ(transcript(), "");
}

TEST_F(IfxMaint, AddingAGroupGrantsDbaAndMakesTheRoleOnce) {
  // kgrp holds only RESOURCE and has no account, so add_group has to make the account and grant
  // DBA. It cannot log in as itself yet, hence the administrator below.
  state("database kgrp BUFFERED\naccount informix AdmPw\ngrant kgrp resource kgrp\n");
  req.switches = DBA_FORCE;
  ASSERT_EQ(req.module.add_group(&req), 0) << req.module_message;
  EXPECT_TRUE(in_state("account kgrp GrpPw"));
  EXPECT_TRUE(in_state("grant kgrp dba kgrp"));
  EXPECT_TRUE(in_state("role kgrp kgrpr"));
  req.module_message.clear();
  // The second time the account and DBA are found in place, so the call gets as far as creating
  // the role and fails there.
  EXPECT_EQ(req.module.add_group(&req), 1);
  // rfind with position 0 tests that the message starts with this text.
  EXPECT_EQ(req.module_message.rfind("Could not create role for group 'kgrp'.  Error while executing command 'create "
                                     "role \"kgrpr\"'. SQL -19804 ISAM 0",
                                     0),
            0u)
      << req.module_message;
  EXPECT_EQ(req.error_number, -19804);
}

TEST_F(IfxMaint, AGroupOwningTablesIsNotDropped) {
  // The table line makes kgrp the owner of a table, which the count in systables then finds.
  state(state() + "role kgrp kgrpr\ntable kgrp orders kgrp\n");
  forget_transcript();
  EXPECT_EQ(req.module.drop_group(&req), 1);
  EXPECT_EQ(req.module_message.rfind("Group 'kgrp' still has objects in the database. ", 0), 0u) << req.module_message;
  // Neither the role nor the privileges may be touched when the group is refused.
  EXPECT_EQ(transcript().find("ESQL execute drop"), std::string::npos);
  EXPECT_EQ(transcript().find("REVOKE"), std::string::npos);
  EXPECT_TRUE(in_state("role kgrp kgrpr"));
  // without tables: the role and the privileges go, the account stays
  state("database kgrp BUFFERED\naccount informix AdmPw\naccount kgrp GrpPw\ngrant kgrp dba kgrp\nrole kgrp kgrpr\n");
  // The administrator logs in for this part, so the group's DBA is not revoked over its own login.
  req.switches = DBA_FORCE;
  EXPECT_EQ(req.module.drop_group(&req), 0) << req.module_message;
  EXPECT_FALSE(in_state("role kgrp kgrpr"));
  EXPECT_FALSE(in_state("grant kgrp dba kgrp"));
  EXPECT_TRUE(in_state("account kgrp GrpPw"));
}

TEST_F(IfxMaint, AnAnsiDatabaseCommitsOrRollsBackEachOperation) {
  state("database kgrp ANSI\naccount informix AdmPw\naccount kgrp GrpPw\ngrant kgrp dba kgrp\nrole kgrp kgrpr\n"
        "account kuser UsrPw\n");
  ASSERT_EQ(req.module.add_user(&req), 0) << req.module_message;
  const std::string t = transcript();
  // Operations 1 and 5 each end in a commit of their own, so a failure to grant the role would not
  // undo the privileges.
  EXPECT_NE(t.find("ESQL execute GRANT connect TO \"kuser\"\nESQL execute commit work\n"
                   "ESQL execute grant \"kgrpr\" to \"kuser\"\nESQL execute commit work\n"),
            std::string::npos)
      << t;
  EXPECT_TRUE(in_state("grant kgrp connect kuser"));
  // the second statement of a code fails: the first is rolled back
  req.dbms_user = "kuser2";
  state(state() + "account kuser2 UsrPw\nfail 106 connect\n");
  forget_transcript();
  req.module_message.clear();
  EXPECT_EQ(req.module.add_user(&req), 1);
  EXPECT_NE(transcript().find("ESQL execute GRANT connect TO \"kuser2\"\nESQL execute rollback work\n"),
            std::string::npos)
      << transcript();
  // RESOURCE was granted before CONNECT failed, so its absence proves the rollback took effect.
  EXPECT_FALSE(in_state("grant kgrp resource kuser2"));
  // The message still names the failed grant, not the rollback that ran after it.
  EXPECT_EQ(req.module_message.rfind("Could not add user 'kuser2'.  Error while executing command 'GRANT connect TO "
                                     "\"kuser2\"'",
                                     0),
            0u)
      << req.module_message;
}

TEST_F(IfxMaint, OperationsShareTheConnectionAndTheLoginTestClosesIt) {
  state(state() + "role kgrp kgrpr\n");
  ASSERT_EQ(req.module.add_user(&req), 0) << req.module_message;
  ASSERT_EQ(req.module.drop_user(&req), 0) << req.module_message;
  auto connects = [&] {
    size_t n = 0;
    const std::string t = transcript();
    // Counts the login test's connection too, since its line begins with the same words.
    for (size_t at = t.find("ESQL connect"); at != std::string::npos; at = t.find("ESQL connect", at + 1)) ++n;
    return n;
  };
  // Adding and dropping a user takes several logins inside the module, yet the same database and
  // credentials lead to a single connect.
  EXPECT_EQ(connects(), 1u) << transcript();
  ASSERT_EQ(req.module.add_user(&req), 0) << req.module_message;
  // check password: the working connection closed, a test connection of its own
  EXPECT_EQ(req.module.check_password(&req), 0) << req.module_message;
  EXPECT_NE(transcript().find("ESQL disconnect current\nESQL login KSEDOM\\kuser\nESQL connect kgrp KSEDOM\\kuser as "
                              "login_test\nESQL disconnect current\n"),
            std::string::npos)
      << transcript();
  ASSERT_EQ(req.module.drop_user(&req), 0) << req.module_message;
  // One connection for the first operations, one for the login test and one for the drop after it,
  // which found the working connection closed.
  EXPECT_EQ(connects(), 3u);
  // a wrong password
  req.user_password = "wrong";
  req.module_message.clear();
  EXPECT_EQ(req.module.check_password(&req), 1);
  // Compared whole: the module's sentence, two blanks, then the last message with the SQL code of
  // the refused connect.
  EXPECT_EQ(req.module_message, "Login failed for kuser.  DBMS user kuser could not login to database kgrp. SQL error -951");
}

TEST_F(IfxMaint, PasswordsChangeOnlyWithForce) {
  state(state() + "account kuser UsrPw\n");
  req.kind = DBA_CHANGE_USER_PASSWORD;
  req.user_password = "NewPw1";
  req.current_password = "UsrPw";
  EXPECT_EQ(req.module.change_user_password(&req), 0);
  // Without force the call reports success but leaves the account's password alone.
  EXPECT_TRUE(in_state("account kuser UsrPw"));
  req.switches = DBA_FORCE;
  EXPECT_EQ(req.module.change_user_password(&req), 0) << req.module_message;
  EXPECT_TRUE(in_state("account kuser NewPw1"));
  // The kind selects the group's name and password, although both slots hold the same function.
  req.kind = DBA_CHANGE_GROUP_PASSWORD;
  // A group without an account, so the account function answers 2 and its text ends up in the
  // message.
  req.group = "nogroup";
  EXPECT_EQ(req.module.change_group_password(&req), 1);
  EXPECT_EQ(req.module_message.rfind("Change NT user password failed for user 'nogroup'. account error 2", 0), 0u)
      << req.module_message;
  EXPECT_EQ(transcript().find("NewPw1"), std::string::npos);
}

TEST_F(IfxMaint, TheLogOnHandsTheInformixEnvironmentToTheRunTime) {
  ksetest::ScopedEnv server("INFORMIXSERVER", "ifxsrv");
  ksetest::ScopedEnv dir("INFORMIXDIR", "/opt/informix");
  // Set but empty: neither this one nor LANG may appear in the transcript.
  ksetest::ScopedEnv empty("DBTEMP", "");
  ksetest::ScopedEnv lang("LANG", "");
  // SetUp has logged on once already, and its lines would spoil the exact comparison below.
  forget_transcript();
  ASSERT_EQ(req.module.logon(&req), 0);
  // The order is that of the list in the module, not the order in which the variables were set
  // here. The exact match also needs the other variables of that list to be unset or empty where
  // the test runs.
  EXPECT_EQ(transcript(), "ESQL environment INFORMIXDIR=/opt/informix\nESQL environment INFORMIXSERVER=ifxsrv\n");
}

}  // namespace
