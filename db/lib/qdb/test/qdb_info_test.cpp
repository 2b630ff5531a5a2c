// Driver information files: parameter lookups over a table of cases, users
// and groups with their stored passwords, and the edit protocol (locking,
// whole long lines, rollback to the identical file, the committed mode).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "db/lib/qdb/qdb_hooks_record.h"
#include "db/lib/qdb/qdb_info.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "test/support/kse_test.h"

namespace {

std::string stored(const char* password, int seed = 7) {
  char out[40] = {0};
  EXPECT_EQ(kelo_encrypt_seeded(password, out, seed), 0);
  EXPECT_EQ(strlen(out), 32u);
  return out;
}

class InfoFiles : public ::testing::Test {
 protected:
  ksetest::TempDir dir;
  QdbServerInfo info;
  void SetUp() override {
    info.users_path = dir.file("db2_users");
    info.groups_path = dir.file("db2_groups");
    info.storage_path = dir.file("db2_storage");
    info.storage_param_path = dir.file("db2_storage_param");
    info.driver_param_path = dir.file("db2_driver_param");
    info.quote = '"';
    qdb_set_server_info(&info);
    qdb_reset_format_modes();
  }
  void TearDown() override { qdb_remove_security_info(&info); }
};

// ---- parameter lookups

const char* kDriverParams =
    "# index optimisation and refresh time\n"
    "\n"
    "{alice, bob}ab:*:T::0x10:30\n"
    "abcde:1,2:I2::7:\n"
    "tab:*:I::0010:\n"
    "xyz:*:T::5:60\n"
    "con:*:\\\nT::0x20:\t45\n"
    "*::T,I::1:99\n";

struct ParamCase {
  const char* user;
  const char* table;
  int company;
  const char* object;
  int32_t idxopt, refresh;  // expected, starting from -1, -1
};

const ParamCase kParamCases[] = {
    {"alice", "abq", 3, "T", 16, 30},         // user list, prefix of 2
    {"tester", "abq", 3, "T", 1, 99},         // not in the user list: the catch-all
    {"tester", "abcdefg", 2, "I2", 7, -1},    // prefix of 5; empty refresh leaves it
    {"tester", "abcdefg", 2, "I12", 1, 99},   // "I2" is not "I12"
    {"tester", "abcdefg", 3, "I2", 1, 99},    // company not listed
    {"tester", "tab", 0, "I3", 8, -1},        // bare I: any index; leading 0: octal
    {"tester", "tabx", 0, "I3", 1, 99},       // an entry of 3 characters names one table
    {"tester", "Xyz", 0, "T", 5, 60},         // first letter looked up in lower case
    {"tester", "con", 9, "T", 32, 45},        // backslash joins lines, a tab is a blank
};

TEST_F(InfoFiles, DriverParameterCases) {
  ASSERT_TRUE(ksetest::write_file(info.driver_param_path, kDriverParams));
  for (const ParamCase& c : kParamCases) {
    DriverHooksRecord rec(c.user);
    int32_t idxopt = -1, refresh = -1;
    EXPECT_EQ(qdb_get_driver_param(c.table, c.company, c.object, &idxopt, &refresh), 0);
    EXPECT_EQ(idxopt, c.idxopt) << c.user << " " << c.table << " " << c.object;
    EXPECT_EQ(refresh, c.refresh) << c.user << " " << c.table << " " << c.object;
  }
  QdbStorageParams sp;
  DriverHooksRecord rec("tester");
  ASSERT_EQ(qdb_table_storage_params("tab", 0, 3, &sp), 0);
  EXPECT_EQ(sp.table_idxopt, 1);  // the catch-all's T
  EXPECT_EQ(sp.refresh, 99);
  EXPECT_EQ(sp.index_idxopt, (std::vector<int32_t>{8, 8, 8}));
}

TEST_F(InfoFiles, NoMatchingLineLeavesValues) {
  ASSERT_TRUE(ksetest::write_file(info.driver_param_path, "xyz:*:T::5:60\n"));
  ASSERT_TRUE(ksetest::write_file(info.storage_param_path, "xyz:*:T:T_SPACE ts1\n"));
  DriverHooksRecord rec;
  int32_t idxopt = 42, refresh = 43;
  EXPECT_EQ(qdb_get_driver_param("abc", 1, "T", &idxopt, &refresh), 0);
  EXPECT_EQ(idxopt, 42);
  EXPECT_EQ(refresh, 43);
  char out[64] = "junk";
  EXPECT_EQ(qdb_get_storage_param("abc", 1, "T", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(InfoFiles, StorageTextsAndTheirBound) {
  std::string longtext(2000, 'S');
  ASSERT_TRUE(ksetest::write_file(info.storage_param_path,
                                  "big:*:T:" + longtext + "\n*:*:I:I_SPACE ix1\n*:*:T:T_SPACE ts1 ARR_SIZE\t10\n"));
  DriverHooksRecord rec;
  char out[64];
  EXPECT_EQ(qdb_get_storage_param("any", 1, "T", out, sizeof out), 0);
  EXPECT_STREQ(out, "T_SPACE ts1 ARR_SIZE 10");
  EXPECT_EQ(qdb_get_storage_param("any", 1, "I4", out, sizeof out), 0);
  EXPECT_STREQ(out, "I_SPACE ix1");
  // a text longer than the buffer: an error, the buffer untouched beyond it
  char guarded[80];
  memset(guarded, '#', sizeof guarded);
  EXPECT_EQ(qdb_get_storage_param("big", 1, "T", guarded, 64), -1);
  EXPECT_EQ(guarded[0], '\0');
  EXPECT_EQ(std::string(guarded + 64, 16), std::string(16, '#'));
  EXPECT_NE(rec.text().find("[Storage!]"), std::string::npos) << rec.text();
  // the single-row table takes the first line for "T", whatever its table
  char big[4096];
  EXPECT_EQ(qdb_get_storage_param_for_single_row_table(big, sizeof big), 0);
  EXPECT_EQ(std::string(big), longtext);
}

TEST_F(InfoFiles, ObsoleteCombinedFileWhenTheNewOnesAreMissing) {
  ASSERT_TRUE(ksetest::write_file(info.storage_path, "tab:*:T:skip:12:34:T_SPACE old\n"));
  DriverHooksRecord rec;
  int32_t idxopt = -1, refresh = -1;
  EXPECT_EQ(qdb_get_driver_param("tab", 1, "T", &idxopt, &refresh), 0);
  EXPECT_EQ(idxopt, 12);
  EXPECT_EQ(refresh, 34);
  char out[64];
  EXPECT_EQ(qdb_get_storage_param("tab", 1, "T", out, sizeof out), 0);
  EXPECT_STREQ(out, "T_SPACE old");
}

// ---- users and groups

TEST_F(InfoFiles, UsersGroupsAndMembers) {
  std::string users = "# users of the installation\n"
                      "tester:kgrp_login:" + stored("secret1") + ":kgrp\n"
                      "other:ops$other:short:kgrp\n"
                      "kelo:kelo:" + stored("kelo-pw", 11) + ":kgrp\n"
                      "grpself:kgrp:" + stored("x") + ":kgrp\n"
                      "shorty:shorty:abc:kgrp\n"
                      "stranger:str:" + stored("y") + ":other\n"
                      "lonely:lonely:" + stored("z") + ":nogroup\n";
  ASSERT_TRUE(ksetest::write_file(info.users_path, users, 0600));
  ASSERT_TRUE(ksetest::write_file(info.groups_path, "kgrp:" + stored("grp-pw", 3) + "\nother:" + stored("o") + "\n", 0600));
  {
    DriverHooksRecord rec("tester");
    ASSERT_EQ(qdb_get_security_info(&info), 0) << rec.text();
    EXPECT_EQ(info.user->login, "kgrp_login");
    EXPECT_STREQ(info.user->password, "secret1");
    EXPECT_EQ(info.group->name, "kgrp");
    EXPECT_STREQ(info.group->password, "grp-pw");
    // the login equal to the group is no member; a short password is not
    // a member's, except behind an "ops$" login
    EXPECT_EQ(info.group->members, "\"kgrp_login\",\"ops$other\",\"kelo\"");
    QdbUserInfo kelo;
    EXPECT_EQ(qdb_get_user_info(info.users_path.c_str(), "kelo", &kelo, nullptr), 1);
    EXPECT_STREQ(kelo.password, "kelo-pw");
    EXPECT_EQ(qdb_get_user_info(info.users_path.c_str(), "kel", &kelo, nullptr), 2);  // whole field only
  }
  struct Bad {
    const char* user;
    const char* keyword;
    const char* text;
    int32_t code;
  } bad[] = {
      {"shorty", "Format User", "Format problem in users file '", 0},
      {"nobody", "Security", "User 'nobody' not specified in file '", 514},
      {"lonely", "Security", "Group 'nogroup' not specified in file '", 514},
  };
  for (const Bad& b : bad) {
    qdb_remove_security_info(&info);
    DriverHooksRecord rec(b.user);
    EXPECT_EQ(qdb_get_security_info(&info), -1) << b.user;
    ASSERT_EQ(rec.messages.size(), 1u) << rec.text();
    EXPECT_EQ(rec.messages[0].keyword, b.keyword);
    EXPECT_EQ(rec.messages[0].text.find(b.text), 0u) << rec.messages[0].text;
    EXPECT_TRUE(rec.messages[0].flushed);
    EXPECT_EQ(rec.dbs_errno, b.code) << b.user;
  }
  // a group whose only member's login is the group's name has none
  QdbGroupInfo g;
  DriverHooksRecord rec;
  ASSERT_TRUE(ksetest::write_file(info.users_path, "u:other:" + stored("p") + ":other\n", 0600));
  qdb_free_info_files();
  EXPECT_EQ(qdb_get_group_info(info.groups_path.c_str(), info.users_path.c_str(), "other", &g, 0), 1);
  EXPECT_EQ(g.members, "");
  char name[64];
  std::vector<std::string> names;
  for (int r = qdb_extract_name(info.groups_path.c_str(), 2, 1, name, sizeof name); r == 1;
       r = qdb_extract_name(info.groups_path.c_str(), 2, 0, name, sizeof name))
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"kgrp", "other"}));
}

// ---- edit protocol

TEST_F(InfoFiles, EditReplaceCommitAndRollback) {
  std::string longline = std::string(1023, 'x') + "tester:not-a-key-line\n";
  std::string original = "# users\n" + longline + "tester:old:" + stored("a") + ":kgrp\nkelo:kelo:" + stored("b") + ":kgrp\n";
  ASSERT_TRUE(ksetest::write_file(info.users_path, original, 0640));
  DriverHooksRecord rec;

  // rollback: the file stays byte for byte, the work copy goes
  ASSERT_EQ(qdb_prepare_file(info.users_path.c_str()), 0) << rec.text();
  EXPECT_EQ(qdb_prepare_file(info.users_path.c_str()), 0);  // the lock is held already
  EXPECT_EQ(qdb_manipulate_line(info.users_path.c_str(), QDB_REMOVE_LINE, "nobody:", ""), 0);
  EXPECT_EQ(ksetest::read_file(info.users_path + "-"), original);
  ASSERT_EQ(qdb_rollback_file(info.users_path.c_str()), 0);
  EXPECT_FALSE(ksetest::file_exists(info.users_path + "-"));
  ASSERT_TRUE(ksetest::write_file(dir.file("orig"), original));
  EXPECT_EQ(ksetest::run_program({"cmp", info.users_path, dir.file("orig")}).status, 0);

  // replace: the long line is copied whole, never split and mistaken for a key
  std::string line = "tester:new:" + stored("c") + ":kgrp\n";
  ASSERT_EQ(qdb_prepare_file(info.users_path.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((info.users_path + "-").c_str(), &st), -1);
  EXPECT_EQ(qdb_manipulate_line(info.users_path.c_str(), QDB_REPLACE_LINE, "tester:", line.c_str()), 1);
  ASSERT_EQ(stat((info.users_path + "-").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the work copy
  EXPECT_EQ(qdb_manipulate_line(info.users_path.c_str(), QDB_ADD_LINE, "", "added:x:y:z\n"), 1);
  ASSERT_EQ(qdb_commit_file(info.users_path.c_str()), 0) << rec.text();
  EXPECT_EQ(ksetest::read_file(info.users_path),
            "# users\n" + longline + line + "kelo:kelo:" + stored("b") + ":kgrp\nadded:x:y:z\n");
  ASSERT_EQ(stat(info.users_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // 0640 narrowed: stored passwords
  EXPECT_EQ(rec.text(), "");

  // a file narrower than 0600 keeps its mode
  ASSERT_EQ(chmod(info.users_path.c_str(), 0400), 0);
  ASSERT_EQ(qdb_prepare_file(info.users_path.c_str()), 0);
  ASSERT_EQ(qdb_manipulate_line(info.users_path.c_str(), QDB_REMOVE_LINE, "added:", ""), 1);
  ASSERT_EQ(qdb_commit_file(info.users_path.c_str()), 0);
  ASSERT_EQ(stat(info.users_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

TEST_F(InfoFiles, SecondMaintainerIsRefused) {
  ASSERT_TRUE(ksetest::write_file(info.groups_path, "kgrp:" + stored("g") + "\n", 0600));
  DriverHooksRecord rec;
  ASSERT_EQ(qdb_prepare_file(info.groups_path.c_str()), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // another maintenance process: its own open of the file, its own lock
    // (the stream inherited from the parent is closed first; the parent's
    // open file keeps the lock)
    qdb_lock_file(info.groups_path.c_str(), 0);
    DriverHooksRecord other;
    int r = qdb_prepare_file(info.groups_path.c_str());
    bool ok = r == -1 && other.messages.size() == 1 && other.messages[0].keyword == "Lock file" &&
              other.messages[0].text == "File '" + info.groups_path + "' is locked by another process.\nMaintenance already in progress.";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(qdb_rollback_file(info.groups_path.c_str()), 0);
  // released: a new maintainer gets it
  ASSERT_EQ(qdb_prepare_file(info.groups_path.c_str()), 0);
  ASSERT_EQ(qdb_rollback_file(info.groups_path.c_str()), 0);
}

}  // namespace
