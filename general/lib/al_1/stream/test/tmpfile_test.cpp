// Temporary files: the numbered name, exclusive creation with owner-only
// permissions below the temporary directory, and names passed over because
// something (a file, a directory, a planted link) already has them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/stream/al_tmpfile.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace {

// The first name tried for a number.
std::string first_name(const std::string& dir, const char* prefix, int number, int step = 0) {
  uint32_t start = static_cast<uint32_t>(getpid()) * 65536u + (static_cast<uint32_t>(number) & 0xFFFu) * 16u +
                   (static_cast<uint32_t>(geteuid()) & 0xFu);
  uint32_t value = (start & 0x7FFFFFFFu) + static_cast<uint32_t>(step);
  char name[512];
  std::snprintf(name, sizeof name, "%s/%.3s%09u", dir.c_str(), prefix, value % 100000000u);
  return name;
}

class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KSE_TMP", dir.path().c_str(), 1);
    al_env_forget();
  }
  void TearDown() override {
    unsetenv("KSE_TMP");
    al_env_forget();
  }
  ksetest::TempDir dir;
};

TEST_F(TempFiles, NamesAreNewAndPrivate) {
  char a[256], b[256];
  ASSERT_EQ(creat_tmp_file(nullptr, nullptr, 0x1234, a, sizeof a), 0);
  EXPECT_EQ(std::string(a), first_name(dir.path(), "tmp", 0x1234));
  ASSERT_EQ(creat_tmp_file(nullptr, nullptr, 0x1234, b, sizeof b), 0);
  EXPECT_EQ(std::string(b), first_name(dir.path(), "tmp", 0x1234, 1));
  struct stat st;
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  ASSERT_EQ(creat_tmp_file(dir.path().c_str(), "prefix", 7, a, sizeof a), 0);
  EXPECT_EQ(std::string(a), first_name(dir.path(), "pre", 7));
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  int result = creat_tmp_file("", "rel", 7, a, sizeof a);  // no directory, no slash
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(dir.path() + "/" + a, first_name(dir.path(), "rel", 7));
}

TEST_F(TempFiles, TakenNamesArePassedOver) {
  std::string first = first_name(dir.path(), "tak", 9);
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
  std::string second = first_name(dir.path(), "tak", 9, 1);
  std::string target = dir.path() + "/target";
  ASSERT_EQ(symlink(target.c_str(), second.c_str()), 0);  // never followed
  char out[256];
  ASSERT_EQ(creat_tmp_file(nullptr, "taken", 9, out, sizeof out), 0);
  EXPECT_EQ(std::string(out), first_name(dir.path(), "tak", 9, 2));
  struct stat st;
  EXPECT_NE(stat(target.c_str(), &st), 0);
}

TEST_F(TempFiles, Failures) {
  char out[256];
  EXPECT_EQ(creat_tmp_file((dir.path() + "/missing").c_str(), nullptr, 1, out, sizeof out), 2);
  char small[8];
  EXPECT_EQ(creat_tmp_file(dir.path().c_str(), nullptr, 1, small, sizeof small), 2);
}

}  // namespace
