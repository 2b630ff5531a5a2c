// Temporary files: the numbered name, exclusive creation with owner-only
// permissions below the temporary directory, and names passed over because
// something (a file, a directory, a planted link) already has them; the
// open of a fixed name in a shared folder, against what another user may
// have put there first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

// What another user (or a mistake) may have left under the name first: only
// a regular file of ours, with one name and closed to others, is taken.
TEST_F(TempFiles, FixedNameInASharedFolderIsOursOrRefused) {
  const std::string target = dir.file("victim");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    bool taken;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, true},
      {"own private file", [](const std::string& n) { ksetest::write_file(n, "old text", 0600); }, true},
      {"link to a file", [&](const std::string& n) { ASSERT_EQ(symlink(target.c_str(), n.c_str()), 0); }, false},
      {"own file open to all", [](const std::string& n) { ksetest::write_file(n, "old text", 0666); }, false},
      {"second name of a file", [&](const std::string& n) { ASSERT_EQ(link(target.c_str(), n.c_str()), 0); }, false},
      {"FIFO", [](const std::string& n) { ASSERT_EQ(mkfifo(n.c_str(), 0600), 0); }, false},
      {"folder", [](const std::string& n) { ASSERT_EQ(mkdir(n.c_str(), 0700), 0); }, false},
      {"another user's file",
       [](const std::string& n) {
         ksetest::write_file(n, "old text", 0600);
         if (geteuid() == 0) {
           ASSERT_EQ(chown(n.c_str(), 65534, 65534), 0);
         }
       },
       geteuid() != 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ksetest::write_file(target, "keep", 0600));
    const std::string name = dir.file("report." + std::to_string(index++));
    c.plant(name);
    const int fd = al_open_private_file(name.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_EQ(fd >= 0, c.taken) << errno;
    if (fd >= 0) {
      ASSERT_EQ(write(fd, "new", 3), 3);
      close(fd);
      EXPECT_EQ(ksetest::read_file(name), "new");
      struct stat st;
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(ksetest::read_file(target), "keep");
  }
  // Appending keeps what the own file holds.
  const std::string log = dir.file("trace");
  ksetest::write_file(log, "one\n", 0600);
  const int fd = al_open_private_file(log.c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "two\n", 4), 4);
  close(fd);
  EXPECT_EQ(ksetest::read_file(log), "one\ntwo\n");
}

}  // namespace
