// The shared dump file writer: its blocks, its mode and folder checks, and
// an open failure reported once.
#include "db/servers/common/dbms_error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "db/lib/qdb/qdb_hooks_record.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

namespace {

// Checks the dump writer through both of its outputs: the text of the file and the messages the
// hooks recorder collects. The dump tests share kSpec, whose variable name the second test sets to
// send the dump to a path of its choice. The last test needs no file and covers only the pending
// error.
const DbmsDump::Spec kSpec{"KSE_TEST_DUMP_MESG", "log.test.mesg", "TEST Error", "TEST Warning", true, true};

class Dump : public ::testing::Test {
 protected:
  DriverHooksRecord r{"tester"};
  ksetest::Installation inst;
  void SetUp() override {
    al_env_forget();
    dbms_end_error(__FILE__, __LINE__);
    // Ending a leftover message above may itself be recorded, so the recorder is emptied last.
    r.clear();
  }
};

TEST_F(Dump, BlocksAreAppendedToAnOwnerOnlyFile) {
  DbmsDump d(kSpec);
  d.fatal_sql("SELECT 1");
  // The count limits the text: 3 of "abcdef" must leave "abc" in the file.
  d.warning(3, "abcdef");
  d.close();
  std::string path = inst.path("log/log.test.mesg");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = ksetest::read_file(path);
  std::string user = "\nUser\t: tester (pid " + std::to_string(getpid()) + ")";
  // rfind with position 0 matches only at the start, so the first block must open the file.
  EXPECT_EQ(text.rfind("\n------ Log Fatal SQL Statement -----" + user + "\nDate\t: ", 0), 0u) << text;
  EXPECT_NE(text.find("]\nSQL\t:\nSELECT 1\n------ End of Log Message -----\n------ Warning Message -----"),
            std::string::npos);
  EXPECT_NE(text.find("]\nTEST Warning\t:\nabc\n------ End of Warning Message -----"), std::string::npos);
  // The warning reaches the file only; the fatal statement alone is also reported.
  EXPECT_EQ(r.text(), "[TEST Error]\nSee fatal SQL statement in '" + path + "'.");
}

TEST_F(Dump, UnsafePlacesAreRefusedAndReportedOnce) {
  const std::string dir = inst.path("log");
  struct Case {
    const char* name;
    // Called inside the loop, so each case sets the folder's mode just before its own dump; the
    // later two undo the 0777 of the first.
    std::function<std::string()> make;  // the dump's path
  } cases[] = {
      {"folder others may write", [&] { chmod(dir.c_str(), 0777); return dir + "/x.mesg"; }},
      {"file a link", [&] {
         chmod(dir.c_str(), 0755);
         symlink((dir + "/target").c_str(), (dir + "/link.mesg").c_str());
         return dir + "/link.mesg";
       }},
      {"folder missing", [&] { chmod(dir.c_str(), 0755); return dir + "/no/such.mesg"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.make();
    ksetest::ScopedEnv env("KSE_TEST_DUMP_MESG", path);
    r.clear();
    DbmsDump d(kSpec);
    d.fatal_sql("SELECT 1");
    d.fatal_sql("SELECT 2");
    d.warning(1, "w");
    // Three writes fail, yet one message is expected.
    ASSERT_EQ(r.messages.size(), 1u) << r.text();
    EXPECT_EQ(r.messages[0].keyword, "Open File Error");
    EXPECT_TRUE(r.messages[0].flushed);
    EXPECT_NE(r.messages[0].text.find("\nCould not dump Messages/Sql Statement."), std::string::npos);
    EXPECT_STREQ(d.path(), "");
    struct stat st;
    EXPECT_NE(lstat((dir + "/target").c_str(), &st), 0);  // nothing made through the link
  }
  chmod(dir.c_str(), 0755);
}

TEST(DbmsError, OneMessageIsPendingAtATime) {
  DriverHooksRecord r;
  dbms_begin_error(__FILE__, __LINE__, "First");
  // Begun while "First" is pending, so it must be dropped.
  dbms_begin_error(__FILE__, __LINE__, "Second");
  EXPECT_TRUE(dbms_error_pending());
  dbms_end_error(__FILE__, __LINE__);
  // With nothing pending, a second end must add no message.
  dbms_end_error(__FILE__, __LINE__);
  EXPECT_FALSE(dbms_error_pending());
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].keyword, "First");
}

}  // namespace
