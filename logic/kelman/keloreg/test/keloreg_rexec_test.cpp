// The login daemon's account rights: all three added in order, nothing
// after the first failure, nothing for an account that cannot be looked up
// (the account calls answered by the stand-in's test hook).
#include <gtest/gtest.h>

#include "logic/kelman/keloreg/keloreg.h"
#include "platform/win/netapi.h"

namespace {

TEST(KeloregRexec, TheThreeRightsOrNone) {
  struct Case {
    const char* name;
    netapi::Status lookup, add;
    int result, calls;
  } cases[] = {
      {"all three added", 0, 0, 1, 4},
      {"unknown account", netapi::kNoneMapped, 0, 0, 1},
      {"the first addition fails", 0, netapi::kAccessDenied, 0, 2},
  };
  for (const Case& c : cases) {
    netapi::test_reset();
    netapi::test_inject("LookupAccountNameW", c.lookup, 1);
    netapi::test_inject("LsaAddAccountRights", c.add, c.add ? 1 : 3);
    EXPECT_EQ(keloreg::AssignRexecPrivileges("kelod"), c.result) << c.name;
    EXPECT_EQ(netapi::test_calls(), c.calls) << c.name;
  }
  netapi::test_reset();
  EXPECT_EQ(keloreg::AssignRexecPrivileges(""), 0);
  EXPECT_EQ(netapi::test_calls(), 0);
}

}  // namespace
