// ntkshell -norefs: refused unless "lib/defaults/migrations" begins with
// the permission line, which is good for one start (the file goes); then
// the process runs without reference checks (its driver attaches carry
// "NO REFS", checked with the client).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logic/mir/mir/shell/test/shell_fixture.h"
#include "test/support/kse_test.h"

namespace {

using Ntkshell = shelltest::Installed;

TEST_F(Ntkshell, NorefsNeedsTheMigrationsLine) {
  const std::string migrations = root() + "/lib/defaults/migrations";
  struct Case {
    const char* file;  // null: no file
    const char* text;
    bool file_left;
  } cases[] = {
      {nullptr, "norefs mode is not allowed", false},
      {"something else\ndisable_refs_is_dangerous\n", "norefs mode is not allowed", true},
      {"disable_refs_is_dangerous\n", "You are running without reference checks", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    ksetest::remove_tree(migrations);
    if (c.file) {
      ASSERT_TRUE(ksetest::write_file(migrations, c.file));
    }
    ksetest::Child child({ksetest::bin_path("ntkshell"), "-server", "-install", "-norefs"}, options());
    const pid_t pid = child.pid();
    child.wait(30);
    const std::string log = ksetest::read_file(logfile(pid));
    EXPECT_NE(log.find(c.text), std::string::npos) << log;
    EXPECT_EQ(ksetest::file_exists(migrations), c.file_left);
  }
}

}  // namespace
