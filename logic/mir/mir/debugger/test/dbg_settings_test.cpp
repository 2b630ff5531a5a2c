// The settings file of a user: defaults, the fall-back of a command area
// that does not fit, one owner-only file per user replaced whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logic/mir/mir/debugger/dbg_settings.h"
#include "test/support/kse_test.h"

namespace {

std::string first_line(const std::string& path) {
  const std::string text = ksetest::read_file(path);
  return text.substr(0, text.find('\n'));
}

TEST(Settings, ReadWithDefaultsAndTheCommandAreaRule) {
  ksetest::TempDir dir{"dbg_settings"};
  struct Case {
    const char* file;  // null: no file
    DbgSettings want;
  };
  const Case cases[] = {
      {nullptr, {37, 20, 90, 90, 11, 1}},
      {"# l=0 sl=0 c=0 sc=0 sp=0 swin=0\n", {37, 20, 90, 90, 11, 1}},
      {"# l=37 sl=20 c=90 sc=90 sp=36 swin=1\n", {37, 20, 90, 90, 11, 1}},  // sp + 3 not below l
      {"# l=50 sl=30 c=132 sc=100 sp=46 swin=1\n", {50, 30, 132, 100, 46, 1}},
      {"# l=50 sl=30 c=132 sc=100 sp=47 swin=1\n", {37, 30, 132, 100, 11, 1}},
      {"# l=40 sl=25\n", {40, 25, 90, 90, 11, 1}},
      {"no header\n", {37, 20, 90, 90, 11, 1}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("h_case");
    unlink(path.c_str());
    if (c.file != nullptr) ksetest::write_file(path, c.file);
    DbgSettings got;
    std::vector<std::string> history;
    EXPECT_EQ(dbg_read_settings(path, &got, &history), c.file != nullptr);
    EXPECT_EQ(std::vector<int>({got.l, got.sl, got.c, got.sc, got.sp, got.swin}),
              std::vector<int>({c.want.l, c.want.sl, c.want.c, c.want.sc, c.want.sp, c.want.swin}))
        << (c.file != nullptr ? c.file : "(none)");
  }
}

TEST(Settings, OneOwnerOnlyFilePerUserReplacedWhole) {
  ksetest::TempDir root{"dbg_root"};
  ksetest::make_dirs(root.file("lib/user"));
  const std::string anna = dbg_settings_path(root.path().c_str(), "anna");
  const std::string bert = dbg_settings_path(root.path().c_str(), "bert");
  EXPECT_EQ(anna, root.path() + "/lib/user/hanna");
  ASSERT_NE(anna, bert);
  // A link planted at bert's name is replaced, not followed.
  ksetest::write_file(root.file("elsewhere"), "untouched\n");
  ASSERT_EQ(symlink(root.file("elsewhere").c_str(), bert.c_str()), 0);
  DbgSettings s;
  EXPECT_EQ(dbg_write_settings(anna, s, {"p total", "b 12"}), 0);
  s.swin = 0;
  EXPECT_EQ(dbg_write_settings(bert, s, {"c"}), 0);
  for (const std::string& path : {anna, bert}) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  EXPECT_EQ(first_line(anna), "# l=37 sl=20 c=90 sc=90 sp=11 swin=1");
  EXPECT_EQ(first_line(bert), "# l=37 sl=20 c=90 sc=90 sp=11 swin=0");
  EXPECT_EQ(ksetest::read_file(root.file("elsewhere")), "untouched\n");
  // Each user reads back only their own history; no temporary file is left.
  DbgSettings got;
  std::vector<std::string> history;
  ASSERT_TRUE(dbg_read_settings(anna, &got, &history));
  EXPECT_EQ(history, (std::vector<std::string>{"p total", "b 12"}));
  ASSERT_TRUE(dbg_read_settings(bert, &got, &history));
  EXPECT_EQ(history, (std::vector<std::string>{"c"}));
  EXPECT_EQ(ksetest::shell_output("cd " + ksetest::shell_quote(root.file("lib/user")) + " && ls"), "hanna\nhbert\n");
  // Names that are no plain file name get no file.
  for (const char* user : {"", ".x", "../u", "a/b"}) EXPECT_EQ(dbg_settings_path(root.path().c_str(), user), "") << user;
  EXPECT_EQ(dbg_write_settings("", s, {}), -1);
  EXPECT_EQ(dbg_write_settings(root.file("no/such/dir/hx"), s, {}), -1);
}

}  // namespace
