// Configuration files and database resources of the administration tools:
// line formats, replace and append, the folders made, the modes of files
// with stored passwords, and resource lines that survive a put.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "db/lib/adm/dbadm_files.h"
#include "test/support/kse_test.h"

namespace {

// Runs the file writers and the resource functions against a temporary directory that serves as
// the KSE root, then compares whole file contents and permission bits. The root and the resource
// state outlive a single call, so SetUp points the root at the test's own directory and resets the
// resources before each test. Paths given to read and mode are relative to that root.
class Dbadm : public ::testing::Test {
 protected:
  ksetest::TempDir dir;
  void SetUp() override {
    dbadmSetKseRoot(dir.path().c_str());
    dbadmResourceReset();
  }
  std::string read(const std::string& rel) { return ksetest::read_file(dir.file(rel)); }
  // A file that cannot be examined gives 0, which matches none of the expected modes.
  unsigned mode(const std::string& rel) {
    struct stat st;
    return stat(dir.file(rel).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
};

TEST_F(Dbadm, FilesAndTheirLines) {
  const std::string pw(32, 'Q');
  ASSERT_FALSE(ksetest::file_exists(dir.file("lib/db2")));
  ASSERT_EQ(dbadmUsersFileCreate("db2", "db2_users", "u1", "l1", pw.c_str(), "g1"), 0);
  // Creating again replaces the content: u1 is gone from the text expected below, while the append
  // keeps u2.
  ASSERT_EQ(dbadmUsersFileCreate("db2", "db2_users", "u2", "l2", pw.c_str(), "g1"), 0);
  ASSERT_EQ(dbadmUsersFileAppend("db2", "db2_users", "u3", "l3", pw.c_str(), "g1"), 0);
  EXPECT_EQ(read("lib/db2/db2_users"), "u2:l2:" + pw + ":g1\nu3:l3:" + pw + ":g1\n");
  ASSERT_EQ(dbadmGroupsFileCreate("db2", "db2_groups", "g1", pw.c_str()), 0);
  ASSERT_EQ(dbadmGroupsFileAppend("db2", "db2_groups", "g2", pw.c_str()), 0);
  EXPECT_EQ(read("lib/db2/db2_groups"), "g1:" + pw + "\ng2:" + pw + "\n");
  ASSERT_EQ(dbadmDriverConfigFileCreate("db2", "db2_storage_param", "*", "*", "T:T_SPACE USERSPACE1"), 0);
  ASSERT_EQ(dbadmDriverConfigFileAppend("db2", "db2_storage_param", "*", "*", "I:I_SPACE USERSPACE1"), 0);
  EXPECT_EQ(read("lib/db2/db2_storage_param"), "*:*:T:T_SPACE USERSPACE1\n*:*:I:I_SPACE USERSPACE1\n");
  // stored passwords stay with their owner
  EXPECT_EQ(mode("lib/db2/db2_users"), 0600u);
  EXPECT_EQ(mode("lib/db2/db2_groups"), 0600u);
  EXPECT_EQ(mode("lib/db2/db2_storage_param"), 0644u);
  // no root, no file
  dbadmSetKseRoot(dir.file("missing").c_str());
  // The writers make folders below the root, as with lib/db2 above, but not the root itself.
  EXPECT_EQ(dbadmGroupsFileCreate("db2", "db2_groups", "g1", pw.c_str()), -1);
  EXPECT_FALSE(ksetest::file_exists(dir.file("missing")));
}

TEST_F(Dbadm, ResourcesKeepExistingLines) {
  ASSERT_TRUE(ksetest::write_file(dir.file("lib/defaults/db_resource"), "# made by hand\nkeep_me:1\ndb2_hints:01\n"));
  char out[64];
  EXPECT_EQ(dbadmResourceGet("keep_me", out, sizeof out), 0);
  EXPECT_STREQ(out, "1");
  ASSERT_EQ(dbadmResourcePut("db2_opt_rows", "5"), 0);
  // The line starting with # is not carried over; the other entries keep their order and the new
  // one goes last.
  EXPECT_EQ(read("lib/defaults/db_resource"), "keep_me:1\ndb2_hints:01\ndb2_opt_rows:5\n");
  ASSERT_EQ(dbadmResourcePut("db2_hints", "03"), 0);  // in place
  EXPECT_EQ(read("lib/defaults/db_resource"), "keep_me:1\ndb2_hints:03\ndb2_opt_rows:5\n");
  EXPECT_EQ(dbadmResourceDelete("keep_me", out, sizeof out), 0);
  EXPECT_STREQ(out, "1");
  EXPECT_EQ(dbadmResourceDelete("keep_me", out, sizeof out), 1);
  EXPECT_EQ(dbadmResourceGet("nothing", out, sizeof out), 1);
  // A failed get must leave an empty string in the buffer.
  EXPECT_STREQ(out, "");
  // a value cannot add a line of its own
  EXPECT_EQ(dbadmResourcePut("evil", "1\ndb2_hints:0"), -1);
  ASSERT_EQ(dbadmResourcePut("db2_minmem", "0"), 0);  // takes the freed entry
  // The new entry stands first because keep_me was deleted from that place.
  EXPECT_EQ(read("lib/defaults/db_resource"), "db2_minmem:0\ndb2_hints:03\ndb2_opt_rows:5\n");
}

}  // namespace
