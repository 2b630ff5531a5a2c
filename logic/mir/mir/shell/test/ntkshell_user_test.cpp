// The user files of the sample installation: owner-only, and the password
// of "kwuser" stored scrambled, as the user environment reads it back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "general/lib/al_1/crypt/al_decrypt.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "logic/mir/mir/shell/test/shell_fixture.h"
#include "test/support/kse_test.h"

namespace {

class SampleUsers : public shelltest::Installed {};

TEST_F(SampleUsers, UserFilesAreOwnerOnlyAndThePasswordIsScrambled) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root() + "/lib/user")) {
    if (entry.path().filename().string().rfind('u', 0) != 0) continue;  // a user file
    SCOPED_TRACE(entry.path());
    struct stat st;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ++files;
  }
  EXPECT_EQ(files, 3);  // the current user's, kwuser's and clerk's
  const std::string text = ksetest::read_file(root() + "/lib/user/ukwuser");
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  const size_t at = text.find("passwd: ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string stored = text.substr(at + 8, text.find('\n', at) - at - 8);
  ASSERT_EQ(stored.size(), static_cast<size_t>(KELO_SCRAMBLED_LENGTH)) << stored;
  char password[KELO_SCRAMBLED_LENGTH + 1];
  EXPECT_STREQ(descramble_info_text(stored.c_str(), password), "s3cr3t");

  // The user environment holds the field as stored, every character kept.
  ksetest::ScopedEnv kse("KSE", root());
  BaseInit("mir_shell_test");
  al_env_forget();
  EXPECT_EQ(read_user_info("kwuser", nullptr), AL_USER_READY);
  EXPECT_EQ(std::string(al_base_res().passwd), stored);
  al_env_forget();
}

}  // namespace
