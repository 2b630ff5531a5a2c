// Path helpers and the directory maker: slashes, base and directory names,
// absolute paths with "." and "..", and directories made with their parents.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/test/al_test_util.h"
#include "general/lib/hal/hal.h"

namespace {

// Each name is split three ways: without a buffer, into a separate one, and with input and output
// in the same array.
TEST(Path, SlashesAndNames) {
  // A backslash counts as a slash. A drive letter makes a path absolute only with a slash behind
  // it, so "c:a" is a plain name in ".". A name with "!" before its first slash is relative, and
  // the root is its own directory with an empty base name.
  struct Case {
    const char* name;
    int absolute;
    const char* base;
    const char* dir;
  } cases[] = {
      {"/x", 1, "x", "/"},
      {"x", 0, "x", "."},
      {"/a/b/c", 1, "c", "/a/b"},
      {"a\\b", 0, "b", "a"},
      {"c:/a/b", 1, "b", "c:/a"},
      {"c:\\a", 1, "a", "c:"},
      {"c:a", 0, "c:a", "."},
      {"host!/a/b", 0, "b", "host!/a"},
      {"h/x!/a/b", 0, "b", "h/x!/a"},
      {"/", 1, "", "/"},
      {"", 0, "", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathIsAbsolute(c.name), c.absolute) << c.name;
    EXPECT_STREQ(al_basename(c.name), c.base) << c.name;
    EXPECT_STREQ(al::path(c.name, nullptr), c.dir) << c.name;
    char out[64];
    EXPECT_STREQ(al::path(c.name, out), c.dir) << c.name;
    std::strcpy(out, c.name);
    EXPECT_STREQ(al::path(out, out), c.dir) << c.name;  // cut in place
  }
  const char* p = "a\\b/c";
  // The characters are a, backslash, b, slash, c, so the first slash of either kind is at index 1
  // and the last at index 3.
  EXPECT_EQ(FindFirstSlash(p), p + 1);
  EXPECT_EQ(FindLastSlash(p), p + 3);
  EXPECT_EQ(FindFirstSlash("abc"), nullptr);
  EXPECT_EQ(FindLastSlash("abc"), nullptr);
}

TEST(Path, AbsolutePaths) {
  // Relative paths are resolved against this directory, which need not exist. It stays in force
  // until the reset at the end of the test.
  ASSERT_EQ(HAL_putcwd("/work/here"), 0);
  // Climbing above the root is an error and does not stop at the root. From "/work/here",
  // "../../x" uses up both folders and gives "/x", while one more ".." gives -1. A drive acts as a
  // root in the same way.
  struct Case {
    const char* path;
    int result;
    const char* out;
  } cases[] = {
      {"/a/./b//c", 0, "/a/b/c"}, {"/a/../b", 0, "/b"},         {"/../x", -1, ""},    {"/a/b/..", 0, "/a"},
      {"/a/b/../../..", -1, ""},  {"x/y", 0, "/work/here/x/y"}, {"../../x", 0, "/x"}, {"../../../x", -1, ""},
      {"./", 0, "/work/here"},    {"c:\\a\\..\\b", 0, "c:/b"},  {"c:/..", -1, ""},
  };
  for (const Case& c : cases) {
    char out[256] = "";
    EXPECT_EQ(make_absolute_path(c.path, out, sizeof out), c.result) << c.path;
    if (c.result == 0) {
      EXPECT_STREQ(out, c.out) << c.path;
    }
  }
  char small[8];
  // The path has 11 characters, too many for 8 bytes, and fails instead of being cut.
  EXPECT_EQ(make_absolute_path("/abcdefghij", small, sizeof small), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  HAL_putcwd(nullptr);
}

TEST(Path, DirectoriesAreMadeWithTheirParents) {
  ksetest::TempDir dir;
  std::string deep = dir.path() + "/a/b/c";
  // The result is 1 when the directory was made, 0 when it was there already and -1 on failure.
  EXPECT_EQ(make_dir(deep.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(make_dir(deep.c_str()), 0);                      // exists
  EXPECT_EQ(make_dir((dir.path() + "/a/b/d/").c_str()), 1);  // trailing slash
  EXPECT_EQ(stat((dir.path() + "/a/b/d").c_str(), &st), 0);

  // Relative to the process's directory.
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(make_dir("rel/x"), 1);
  EXPECT_EQ(stat((dir.path() + "/rel/x").c_str(), &st), 0);
  // The working directory belongs to the whole process, so it is put back before the next checks.
  ASSERT_EQ(chdir(cwd), 0);

  errno = 0;
  EXPECT_EQ(make_dir(""), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(make_dir(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  ksetest::write_file(dir.path() + "/file", "x");
  EXPECT_EQ(make_dir((dir.path() + "/file").c_str()), -1);  // a file is no directory
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(make_dir((dir.path() + "/file/sub").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(make_dir("host!/remote/dir"), -1);
}

TEST(Path, AnUnwritableParentIsAFailure) {
  ksetest::TempDir dir;
  // The other user must be able to pass through the outer directory, so that the refusal comes
  // from the locked one.
  chmod(dir.path().c_str(), 0755);
  std::string locked = dir.path() + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  // Permissions bind only an unprivileged user.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        _exit(make_dir((locked + "/x/y").c_str()) == -1 && errno == EACCES ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  chmod(locked.c_str(), 0700);
}

}  // namespace
