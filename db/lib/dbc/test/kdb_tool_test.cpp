// Start-up of a tool program through kdb_init_tool.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/test/client_fixture.h"
#include "general/lib/al_1/env/al_userenv.h"

namespace {

// Runs kdb_init_tool against the fixture's installation as the effective user of the test process,
// once with that user's file written and once before it exists.
class ToolStart : public client_test::Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    // Leaves no USER value that could differ from the account name the path below is built from.
    unsetenv("USER");
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    // Only the path is built, so each test starts without the file unless it writes one; account
    // "joe" gives lib/user/ujoe.
    user_file_ = inst_.path(std::string("lib/user/u") + pw->pw_name);
  }
  std::string user_file_;
};

TEST_F(ToolStart, PreparesTheClientForALogon) {
  ksetest::write_file(user_file_, "usertype: S\n");
  ASSERT_EQ(kdb_init_tool("kdbcheck", 0), 0) << log();
  // The dictionary is ready and the logon of the tool works.
  EXPECT_NE(ddtable("tdsls400"), nullptr);
  EXPECT_EQ(kdb_logon("kdbcheck"), 0) << log();
  EXPECT_GT(kdb_start_session("kdbcheck"), 0);
  EXPECT_EQ(kdb_logoff(), 0);
}

TEST_F(ToolStart, RefusesAUserWithoutUserFileOrASharedAreaItLacks) {
  // Must run before the file is written below, as the missing file is what causes this refusal.
  EXPECT_EQ(kdb_init_tool("kdbcheck", 0), -1);
  EXPECT_NE(log().find("kdbcheck: user environment not valid"), std::string::npos) << log();
  ksetest::write_file(user_file_, "usertype: S\n");
  // The user file exists now, so the flag is what makes this call fail.
  EXPECT_EQ(kdb_init_tool("kdbcheck", KDB_TOOL_SHARED_MEMORY), -1);
  EXPECT_NE(log().find("shared memory not loaded or not accessible"), std::string::npos) << log();
  EXPECT_EQ(kdb_init_tool(nullptr, 0), -1);
}

}  // namespace
