// User functions of the host layer, held against id(1), getent(1) and
// hostname(1).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/hal/hal.h"
#include "general/lib/hal/test/hal_test_util.h"

namespace {

using hal_test::run;

// Checks the host layer's user functions against the system's own commands, so the expected values
// come from the machine the tests run on. The helper here splits command output into its non-empty
// lines, and the account test walks those names one by one. The other tests compare single values
// or probe how small, missing and prefilled buffers are handled.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

TEST(HalUser, AccountsAndGroupsMatchGetent) {
  std::vector<std::string> users = lines(run("getent passwd | cut -d: -f1"));
  std::vector<std::string> groups = lines(run("getent group | cut -d: -f1"));
  // Empty lists would let the loops below pass without checking a name, and users[0] further down
  // needs an entry.
  ASSERT_FALSE(users.empty());
  ASSERT_FALSE(groups.empty());
  // A listed name of 31 characters must be found, while one of 32 is expected to be reported
  // absent.
  for (const std::string& u : users) EXPECT_EQ(HAL_user_exists(u.c_str()), u.size() <= 31 ? 1 : 0) << u;
  for (const std::string& g : groups) EXPECT_EQ(HAL_group_exists(g.c_str()), g.size() <= 31 ? 1 : 0) << g;
  EXPECT_EQ(HAL_user_exists(run("id -un").c_str()), 1);
  EXPECT_EQ(HAL_group_exists(run("id -gn").c_str()), 1);

  const char* absent[] = {"no_such_user_zq9", "", "root:x", nullptr};
  for (const char* name : absent) {
    EXPECT_EQ(HAL_user_exists(name), 0) << (name ? name : "(null)");
    EXPECT_EQ(HAL_group_exists(name), 0) << (name ? name : "(null)");
  }
  // A name past 31 characters never matches, even with a known prefix.
  std::string longer = users[0] + std::string(32, 'x');
  EXPECT_EQ(HAL_user_exists(longer.c_str()), 0);
}

TEST(HalUser, CurrentUserNameMatchesId) {
  std::string expected = run("id -un");
  char buf[256];
  uint32_t size = sizeof buf;
  ASSERT_EQ(HAL_CurUserName(buf, &size), buf);
  EXPECT_EQ(std::string(buf), expected);
  // On success the size counts the terminating null: "root" gives 5.
  EXPECT_EQ(size, expected.size() + 1);

  char* own = HAL_CurUserName(nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(std::string(own), expected);

  // Exactly the room needed, then one byte less.
  char tight[256];
  size = static_cast<uint32_t>(expected.size() + 1);
  EXPECT_EQ(HAL_CurUserName(tight, &size), tight);
  size = static_cast<uint32_t>(expected.size());
  errno = 0;
  EXPECT_EQ(HAL_CurUserName(tight, &size), nullptr);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(size, expected.size() + 1);
}

TEST(HalUser, DomainUserNameIsHostBackslashUser) {
  std::string expected = run("hostname -s") + "\\" + run("id -un");
  char buf[512];
  uint32_t size = sizeof buf;
  ASSERT_NE(HAL_CurDomainUsername(buf, &size), 0);
  EXPECT_EQ(std::string(buf), expected);
  // Unlike HAL_CurUserName, success here reports the length without the terminating null; the
  // failure below reports the room needed with it.
  EXPECT_EQ(size, expected.size());

  // Prefilled so that the empty string seen afterwards proves the call cleared it.
  char small[4] = "abc";
  size = sizeof small;
  errno = 0;
  EXPECT_EQ(HAL_CurDomainUsername(small, &size), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(size, expected.size() + 1);
  // The size already holds the full room needed, so only the null buffer can cause this failure.
  EXPECT_EQ(HAL_CurDomainUsername(nullptr, &size), 0);
}

TEST(HalUser, AdministratorIsTheSuperuserOnly) { EXPECT_EQ(HAL_is_administrator(), run("id -u") == "0" ? 1 : 0); }

TEST(HalUser, NoPasswordStore) {
  char buf[64] = "untouched";
  EXPECT_EQ(HAL_get_password(run("id -un").c_str(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "untouched");
  // Even two equal passwords must not compare as a match.
  EXPECT_NE(HAL_cmp_password("secret", "secret", "root"), 0);
  EXPECT_NE(HAL_cmp_password("", "", ""), 0);
}

}  // namespace
