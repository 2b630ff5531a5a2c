// The account library: limits checked before any account call, the error
// texts, and on the test cluster users, groups, memberships and the logon
// right as roles (a new user's password works as its login), with injected
// Windows errors for the retries and "already a member".
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "db/lib/dba/nt/nt_account.h"
#include "platform/win/netapi.h"
#include "test/support/kse_test.h"

namespace {

// Exercises the account library in two groups of tests. The plain tests need no database: they
// check length limits against the count of platform calls, the error texts, and where the process
// account lives. The cluster tests run the same operations against PostgreSQL roles and confirm
// the outcome by SQL queries or real logins, not just by return codes. Errors injected into named
// platform calls stand for an unavailable server or a refusal, and the number injected is chosen
// to sit on either side of a retry limit. Role names carry the process id, and the fixture drops
// them after each test.
TEST(NtAccount, LimitsAreCheckedBeforeAnyCall) {
  const std::string n129(129, 'n');
  const std::string p15(15, 'p');
  struct Case {
    const char* name;
    int (*call)(const std::string& n129, const std::string& p15);
    int code;
  } cases[] = {
      {"15-character password", [](const std::string&, const std::string& p) {
         return nt_add_user(nullptr, "u", p.c_str(), "g", "c"); }, 1216},
      {"long user", [](const std::string& n, const std::string&) {
         return nt_add_user(nullptr, n.c_str(), "pw", "g", "c"); }, 1315},
      {"long group", [](const std::string& n, const std::string&) {
         return nt_add_user(nullptr, "u", "pw", n.c_str(), "c"); }, 1209},
      {"long server", [](const std::string& n, const std::string&) {
         return nt_add_local_group(n.c_str(), "g", "c"); }, 1212},
      {"long computer", [](const std::string& n, const std::string&) {
         return nt_grant_interactive_logon(n.c_str(), "u"); }, 1210},
      {"long member", [](const std::string& n, const std::string&) {
         return nt_add_group_member(nullptr, "g", n.c_str()); }, 1315},
      {"long new password", [](const std::string&, const std::string& p) {
         return nt_change_user_password(nullptr, "u", nullptr, p.c_str()); }, 1216},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that the call count checked below belongs to this case alone.
    netapi::test_reset();
    EXPECT_EQ(c.call(n129, p15), c.code) << c.name;
    EXPECT_EQ(nt_last_error(), c.code) << c.name;
    EXPECT_EQ(netapi::test_calls(), 0) << c.name;
  }
  // An existence test cannot return the code, since its 0 also means "no such user"; the code
  // appears only as the last error.
  EXPECT_EQ(nt_user_exists(nullptr, n129.c_str()), 0);
  EXPECT_EQ(nt_last_error(), 1315);
}

TEST(NtAccount, ErrorTexts) {
  const std::pair<int, const char*> table[] = {
      {5, "No permission, Access denied."},
      {86, "ERROR_INVALID_PASSWORD: Invalid password."},
      {122, "Error Insufficient Buffer."},
      {127, "Proc not found."},
      {1216, "ERROR_INVALID_PASSWORDNAME: Invalid password."},
      {1337, "ERROR_INVALID_SID: Invalid SID."},
      {1722, "RPC S Server Unavailable. Often occurs on first attempt."},
      {2220, "NERR_GroupNotFound: NT Group not found."},
      {2221, "NERR_UserNotFound: NT User not found."},
      {2224, "NERR_UserExists:  NT User already exist."},
      {2351, "NERR_InvalidComputer: Invalid computer."},
      {2453, "NERR_DCNotFound: Domain Controller not found."},
  };
  char buf[128];
  for (const auto& [code, text] : table) EXPECT_STREQ(nt_error_text(code, buf, sizeof buf), text) << code;
  netapi::test_reset();
  // Fails on purpose, to leave 1216 as the last error for the unknown code that follows.
  EXPECT_EQ(nt_add_user(nullptr, "u", std::string(15, 'p').c_str(), "g", "c"), 1216);
  EXPECT_STREQ(nt_error_text(9999, buf, sizeof buf), "Error 1216.");  // the last error's number
  // Eight bytes hold seven characters and the terminator, so the text is cut after "NERR_Us".
  char tiny[8];
  nt_error_text(2221, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "NERR_Us");
}

// The two answers go together: when the account's domain equals the computer name, the server is
// null and the domain is that computer name.
TEST(NtAccount, TheProcessAccountIsLocal) {
  EXPECT_EQ(nt_account_server(), nullptr);
  EXPECT_EQ(std::string(nt_account_domain()), netapi::GetComputerNameA());
}

// ---- on the cluster

class NtCluster : public ::testing::Test {
 protected:
  std::unique_ptr<ksetest::ScopedEnv> password_file;
  // Keeps runs side by side on one cluster apart: process 4711 works with ntu4711, ntv4711 and
  // ntg4711.
  std::string tag = std::to_string(getpid());
  std::string user = "ntu" + tag, user2 = "ntv" + tag, group = "ntg" + tag;

  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a cluster
  // that did not start.
  void SetUp() override {
    const ksetest::PgCluster& pg = ksetest::pg_cluster();
    ASSERT_TRUE(pg.ok) << pg.error;
    password_file = std::make_unique<ksetest::ScopedEnv>("KSE_DB2ADM_PASSWORD_FILE", pg.dir + "/password");
    netapi::test_reset();
  }
  // Runs even when a test stopped at a failed ASSERT. IF EXISTS is needed because no test creates
  // all three roles in every case, and some delete their own.
  void TearDown() override {
    su("DROP ROLE IF EXISTS " + user + "; DROP ROLE IF EXISTS " + user2 + "; DROP ROLE IF EXISTS " + group + ";");
    netapi::test_reset();
  }
  static std::string su(const std::string& sql) { return ksetest::psql(sql, nullptr, "postgres"); }
  // Whether `login` connects to kgrp with `password` (scram authentication).
  static bool logs_in(const std::string& login, const std::string& password) {
    ksetest::RunOptions o;
    // The password travels in the environment, so psql has no need to prompt, and the empty
    // password file keeps stored passwords out of the result.
    o.env = {"PGPASSWORD=" + password, "PGPASSFILE=/dev/null"};
    // -X skips the user's psqlrc and -At prints bare values, so a successful login yields exactly
    // "1" and a newline.
    ksetest::RunResult r = ksetest::run_program({"psql", "-X", "-At", "-U", login, "-d", "kgrp", "-c", "SELECT 1"}, o);
    return r.status == 0 && r.out == "1\n";
  }
};

TEST_F(NtCluster, AddUserJoinsTheGroupOnlyWithoutTheRightOnTheUsersAlias) {
  // the usual case: the users alias holds the logon right
  ASSERT_EQ(nt_grant_interactive_logon(nullptr, "Users"), 0);
  EXPECT_EQ(nt_has_interactive_logon(nullptr, "Users"), 1);
  ASSERT_EQ(nt_add_user(nullptr, user.c_str(), "Pw1!x", group.c_str(), group.c_str()), 0);
  EXPECT_EQ(nt_user_exists(nullptr, user.c_str()), 1);
  // Shows that nt_add_user stopped after the alias: the group was named in the call but never
  // made.
  EXPECT_EQ(nt_local_group_exists(nullptr, group.c_str()), 0);
  // The 14 characters compared are just the scheme name and its "$", which proves the password is
  // stored as a SCRAM verifier without depending on the salt.
  EXPECT_EQ(su("SELECT rolcanlogin, left(rolpassword, 14) FROM pg_authid WHERE rolname = '" + user + "'"),
            "t|SCRAM-SHA-256$\n");
  EXPECT_EQ(su("SELECT pg_has_role('" + user + "', 'Users', 'MEMBER')"), "t\n");
  EXPECT_TRUE(logs_in(user, "Pw1!x"));
  // Without this check the login above would prove little, since a server that asks for no
  // password would pass it too.
  EXPECT_FALSE(logs_in(user, "wrong"));
  // The second attempt fails at the creation itself, before any membership is touched.
  EXPECT_EQ(nt_add_user(nullptr, user.c_str(), "Pw1!x", group.c_str(), group.c_str()), 2224);

  // without it: the group is made, given the right, and the user joins it
  ASSERT_EQ(nt_revoke_interactive_logon(nullptr, "Users"), 0);
  EXPECT_EQ(nt_has_interactive_logon(nullptr, "Users"), 0);
  ASSERT_EQ(nt_add_user(nullptr, user2.c_str(), "Pw2", group.c_str(), "the group"), 0);
  ASSERT_EQ(nt_grant_interactive_logon(nullptr, "Users"), 0);  // as the cluster had it
  EXPECT_EQ(nt_local_group_exists(nullptr, group.c_str()), 1);
  EXPECT_EQ(nt_has_interactive_logon(nullptr, group.c_str()), 1);
  // One row checks three things: the group's role cannot log in, the new user is a member, and the
  // comment given to nt_add_user became the role's description.
  EXPECT_EQ(su("SELECT rolcanlogin, pg_has_role('" + user2 + "', '" + group + "', 'MEMBER'), shobj_description(oid, "
               "'pg_authid') FROM pg_roles WHERE rolname = '" + group + "'"),
            "f|t|the group\n");
}

TEST_F(NtCluster, MembershipsAndAnAlreadyMemberAnswer) {
  ASSERT_EQ(nt_add_local_group(nullptr, group.c_str(), "c"), 0);
  EXPECT_EQ(nt_add_local_group(nullptr, group.c_str(), "c"), 1379);
  // Created directly through the platform call, so the user starts with no memberships and the
  // steps of nt_add_user play no part. Widening character by character is enough because the name
  // is plain ASCII.
  ASSERT_EQ(netapi::NetUserAdd(nullptr, std::wstring(user.begin(), user.end()).c_str(), L"pw", 1, 513), 0u);
  EXPECT_EQ(nt_add_group_member(nullptr, group.c_str(), user.c_str()), 0);
  EXPECT_EQ(nt_add_group_member(nullptr, group.c_str(), user.c_str()), 0);  // 1378 counts as done
  // Forces the status itself, so the mapping to 0 is tested whatever the cluster would have
  // answered.
  netapi::test_inject("NetLocalGroupAddMembers", netapi::kMemberInAlias);
  EXPECT_EQ(nt_add_group_member(nullptr, group.c_str(), user.c_str()), 0);
  EXPECT_EQ(su("SELECT pg_has_role('" + user + "', '" + group + "', 'MEMBER')"), "t\n");
  EXPECT_EQ(nt_remove_group_member(nullptr, group.c_str(), user.c_str()), 0);
  // Only adding is forgiving: removing an account that is no longer a member returns the
  // platform's code.
  EXPECT_EQ(nt_remove_group_member(nullptr, group.c_str(), user.c_str()), 1377);
  EXPECT_EQ(su("SELECT pg_has_role('" + user + "', '" + group + "', 'MEMBER')"), "f\n");
  // This fails in the identifier lookup, before the group is reached.
  EXPECT_EQ(nt_add_group_member(nullptr, group.c_str(), "nobody_here"), 1332);
  EXPECT_EQ(nt_add_group_member(nullptr, user.c_str(), user.c_str()), 2220);  // a user is no group
}

TEST_F(NtCluster, LookupsAreRetriedWhileTheServerIsUnavailable) {
  ASSERT_EQ(nt_add_local_group(nullptr, group.c_str(), "c"), 0);
  // Two unavailable answers use up attempts 0 and 1; the third call succeeds. With three, below,
  // the last allowed attempt fails too and 1722 is returned.
  netapi::test_inject("LookupAccountNameW", netapi::kRpcUnavailable, 2);
  EXPECT_EQ(nt_grant_interactive_logon(nullptr, group.c_str()), 0);
  netapi::test_inject("LookupAccountNameW", netapi::kRpcUnavailable, 3);
  EXPECT_EQ(nt_grant_interactive_logon(nullptr, group.c_str()), 1722);
  // One small-buffer answer is followed by a second call. The 1 expected here relies on the right
  // granted earlier in this test.
  netapi::test_inject("LookupAccountNameW", netapi::kInsufficientBuffer, 1);
  EXPECT_EQ(nt_has_interactive_logon(nullptr, group.c_str()), 1);
  netapi::test_inject("LsaAddAccountRights", netapi::kRpcUnavailable, 3);  // three further tries
  EXPECT_EQ(nt_grant_interactive_logon(nullptr, group.c_str()), 0);
  // Four failures cover the first call and all three repeats, one more than the grant above
  // survives.
  netapi::test_inject("LsaRemoveAccountRights", netapi::kRpcUnavailable, 4);
  EXPECT_EQ(nt_revoke_interactive_logon(nullptr, group.c_str()), 1722);
  netapi::test_inject("NetUserAdd", netapi::kAccessDenied);
  EXPECT_EQ(nt_add_user(nullptr, user.c_str(), "pw", group.c_str(), "c"), 5);
  EXPECT_EQ(nt_last_error(), 5);
}

TEST_F(NtCluster, DeletingAGroupTakesItsDatabasePrivilegesAndItsRole) {
  ASSERT_EQ(nt_add_local_group(nullptr, group.c_str(), "c"), 0);
  // PostgreSQL refuses to drop a role that still holds privileges on a database, so this grant
  // makes the deletion below depend on their being removed first.
  su("GRANT CONNECT, CREATE ON DATABASE kgrp TO " + group);
  ASSERT_EQ(nt_delete_local_group(nullptr, group.c_str()), 0);
  EXPECT_EQ(su("SELECT count(*) FROM pg_roles WHERE rolname = '" + group + "'"), "0\n");
  EXPECT_EQ(nt_delete_local_group(nullptr, group.c_str()), 2220);
}

TEST_F(NtCluster, PasswordsChangeWithTheOldOneOrByTheAdministrator) {
  ASSERT_EQ(nt_add_local_group(nullptr, group.c_str(), "c"), 0);
  // With the right on the alias, nt_add_user finishes without using the group, whatever an earlier
  // test left behind.
  ASSERT_EQ(nt_grant_interactive_logon(nullptr, "Users"), 0);
  ASSERT_EQ(nt_add_user(nullptr, user.c_str(), "old1", group.c_str(), "c"), 0);
  EXPECT_EQ(nt_change_user_password(nullptr, user.c_str(), "wrong", "new1"), 86);
  // A refused change must leave the old password in force, not merely return 86.
  EXPECT_TRUE(logs_in(user, "old1"));
  EXPECT_EQ(nt_change_user_password(nullptr, user.c_str(), "old1", "new1"), 0);
  EXPECT_TRUE(logs_in(user, "new1"));
  // The null old password selects the administrator's reset, which works without knowing "new1".
  EXPECT_EQ(nt_change_user_password(nullptr, user.c_str(), nullptr, "new2"), 0);
  EXPECT_TRUE(logs_in(user, "new2"));
  EXPECT_EQ(nt_change_user_password(nullptr, "nobody_here", nullptr, "x"), 2221);
}

TEST_F(NtCluster, AnAccountHoldsSeveralRights) {
  ASSERT_EQ(nt_add_local_group(nullptr, group.c_str(), "c"), 0);
  netapi::Sid sid;
  uint32_t size = 256;
  const std::wstring name(group.begin(), group.end());
  ASSERT_EQ(netapi::LookupAccountNameW(nullptr, name.c_str(), &sid, &size), 0u);
  // The second right is given through the platform call because the library handles only the
  // interactive one.
  ASSERT_EQ(netapi::LsaAddAccountRights(nullptr, sid, "SeServiceLogonRight"), 0u);
  ASSERT_EQ(nt_grant_interactive_logon(nullptr, group.c_str()), 0);
  ASSERT_EQ(nt_grant_interactive_logon(nullptr, group.c_str()), 0);  // held once
  EXPECT_EQ(nt_has_interactive_logon(nullptr, group.c_str()), 1);
  // One revoke is enough after two grants, so the repeated grant added no second entry.
  ASSERT_EQ(nt_revoke_interactive_logon(nullptr, group.c_str()), 0);
  EXPECT_EQ(nt_has_interactive_logon(nullptr, group.c_str()), 0);
  std::vector<netapi::Sid> holders;
  ASSERT_EQ(netapi::LsaEnumerateAccountsWithUserRight(nullptr, "SeServiceLogonRight", &holders), 0u);
  // Revoking must take away only the named right; the service right given at the start is still
  // listed for the same identifier.
  EXPECT_NE(std::find(holders.begin(), holders.end(), sid), holders.end());
}

}  // namespace
