// Environment and installation root: root forms, temporary folder fall-back,
// the search list below the root, program files, release and host name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace {

// Tests the installation root, the temporary folder, program lookup and the host name, all of
// which depend on environment variables. Because the module keeps some answers once found, SetUp
// clears both the variables and the kept values, and a test that changes a variable halfway calls
// al_env_forget before it asks again. Files and logs go to a temporary folder of each test; it is
// a member, so it outlives TearDown, which resets the log first.
class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"KSE", "KSE_TMP", "KSE_BIN", "KSE_HOSTNAME", "KSE_LOG", "TMPDIR"}) unsetenv(v);
    al_env_forget();
    log_reset();
  }
  void TearDown() override {
    log_reset();
    al_res_reset();
  }
  ksetest::TempDir dir;
};

TEST_F(Environment, RootInSlashAndRawForm) {
  setenv("KSE", "C:\\kse\\root", 1);
  EXPECT_STREQ(get_kse(), "C:/kse/root");
  EXPECT_STREQ(get_kse_ex(1), "C:\\kse\\root");
  // set_kse changes the variable and the slash form, but an empty path is ignored, as the getenv
  // below shows.
  set_kse("/new/root");
  EXPECT_STREQ(get_kse(), "/new/root");
  EXPECT_STREQ(get_kse_ex(1), "C:\\kse\\root");  // the raw copy stays
  set_kse("");
  EXPECT_STREQ(getenv("KSE"), "/new/root");
  unsetenv("KSE");
  al_env_forget();
  EXPECT_STREQ(get_kse(), "");
}

// Walks down the choices and up again: KSE_TMP, then tmp below the root, then a private folder
// below TMPDIR. Each step down leaves a warning in the log.
TEST_F(Environment, TemporaryFolderFallsBackWithWarnings) {
  setenv("KSE_LOG", dir.path().c_str(), 1);
  log_set_progname_ex("al_1_test", LOG_FILE, 1);
  std::string root = dir.path() + "/root";
  mkdir(root.c_str(), 0755);
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", "/nonexistent/tmp", 1);
  const std::string system = dir.path() + "/system";
  mkdir(system.c_str(), 01777);
  // mkdir's mode is cut by the umask, so the mode is set again: open to all users with the sticky
  // bit, like a usual system temporary folder.
  chmod(system.c_str(), 01777);
  setenv("TMPDIR", system.c_str(), 1);
  // No $KSE/tmp either: a folder of this user only below the system's.
  const std::string own = system + "/kse." + std::to_string(geteuid());
  EXPECT_EQ(std::string(get_kse_tmp()), own);
  struct stat st;
  // lstat does not follow links, so a link to a folder would fail the check.
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(std::string(get_kse_tmp_ex(1)), own);
  std::string log = ksetest::read_file(dir.path() + "/al_1_test.log");
  EXPECT_NE(log.find(":W:kelo: Log_mesg: /nonexistent/tmp: not accessable; defaulting to $KSE/tmp\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Log_mesg: " + root + "/tmp: not accessable; defaulting to TEMP directory\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("keyword: try_kse_tmp"), std::string::npos);
  const std::string named = "Log_mesg: temporary files go to the private folder '" + own + "'\n";
  ASSERT_NE(log.find(named), std::string::npos) << log;
  EXPECT_EQ(log.find(named), log.rfind(named));  // one record for both forms

  al_env_forget();
  // KSE_TMP still names a missing folder, so the one just made below the root is next in line.
  mkdir((root + "/tmp").c_str(), 0755);
  EXPECT_EQ(std::string(get_kse_tmp()), root + "/tmp");
  al_env_forget();
  setenv("KSE_TMP", dir.path().c_str(), 1);
  EXPECT_EQ(std::string(get_kse_tmp()), dir.path());
  EXPECT_EQ(std::string(get_kse_tmp_ex(1)), dir.path());
  // The variable has no effect any more until al_env_forget is called.
  setenv("KSE_TMP", "/elsewhere", 1);
  EXPECT_EQ(std::string(get_kse_tmp()), dir.path());  // cached
}

// What may stand under the private folder's name before this user comes:
// another user's folder, a link, a folder open to others. None is used; a
// new folder of this user only is made instead. Without a root the system's
// folder is not "$KSE/tmp".
TEST_F(Environment, PrivateTemporaryFolderIsNeverAnotherUsers) {
  const std::string system = dir.path() + "/system";
  mkdir(system.c_str(), 01777);
  chmod(system.c_str(), 01777);
  setenv("TMPDIR", system.c_str(), 1);
  const std::string own = system + "/kse." + std::to_string(geteuid());
  const std::string elsewhere = dir.path() + "/elsewhere";
  mkdir(elsewhere.c_str(), 0700);
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"link to a folder", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), own.c_str()), 0); }},
      {"folder open to others", [&] { ASSERT_EQ(mkdir(own.c_str(), 0777), 0); ASSERT_EQ(chmod(own.c_str(), 0777), 0); }},
      {"another user's folder",
       [&] {
         ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
         // Only root can give a folder away; 65534 merely stands for some other user. Other users
         // get the nearest state they can make, a folder of their own with too wide a mode.
         if (geteuid() == 0) ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
         else ASSERT_EQ(chmod(own.c_str(), 0750), 0);  // without root: one that others may enter
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    al_env_forget();
    // unlink removes a link without touching its target but fails on a folder, which remove_tree
    // then clears. Either may be left from the case before.
    unlink(own.c_str());
    ksetest::remove_tree(own);
    c.plant();
    const std::string chosen = get_kse_tmp();  // no KSE, no KSE_TMP
    EXPECT_NE(chosen, own);
    // rfind with position 0 tests for a beginning: the replacement is the usual name with a dot
    // and more behind it.
    EXPECT_EQ(chosen.rfind(own + ".", 0), 0u) << chosen;
    struct stat st;
    ASSERT_EQ(lstat(chosen.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ksetest::remove_tree(chosen);
  }
  unlink(own.c_str());
  ksetest::remove_tree(own);
}

// Each entry is given twice, first below the root and then with "${KSE_REM}!" in front, in the
// order of the input. The last list needs 58 characters and the NUL, so 20 bytes give -1.
TEST_F(Environment, SearchListBelowTheRoot) {
  char list[256];
  ASSERT_EQ(kse_file_search_list("a;b", list, sizeof list), 0);
  EXPECT_STREQ(list, "${KSE}/a;${KSE_REM}!${KSE}/a;${KSE}/b;${KSE_REM}!${KSE}/b");
  ASSERT_EQ(kse_file_search_list("lib/defaults/all", list, sizeof list), 0);
  EXPECT_STREQ(list, "${KSE}/lib/defaults/all;${KSE_REM}!${KSE}/lib/defaults/all");
  EXPECT_EQ(kse_file_search_list("lib/defaults/all", list, 20), -1);
}

// A program is looked up under its name with the release appended, "ntkshell" as "ntkshell6.2",
// first in KSE_BIN and then in bin below the root. The result is 1 when a file was found and its
// path fits, else 0.
TEST_F(Environment, ProgramFiles) {
  std::string root = dir.path() + "/root";
  std::string bin = dir.path() + "/bin";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/bin").c_str(), 0755);
  mkdir(bin.c_str(), 0755);
  ksetest::write_file(root + "/bin/ntkshell6.2", "");
  setenv("KSE", root.c_str(), 1);
  char path[512];
  EXPECT_EQ(expand_kelo_prog("ntkshell", path, sizeof path), 1);
  EXPECT_EQ(std::string(path), root + "/bin/ntkshell6.2");
  setenv("KSE_BIN", bin.c_str(), 1);
  EXPECT_EQ(expand_kelo_prog("ntkshell", path, sizeof path), 1);  // not in KSE_BIN: the root's
  EXPECT_EQ(std::string(path), root + "/bin/ntkshell6.2");
  ksetest::write_file(bin + "/ntkshell6.2", "");
  EXPECT_EQ(expand_kelo_prog("ntkshell", path, sizeof path), 1);
  EXPECT_EQ(std::string(path), bin + "/ntkshell6.2");
  EXPECT_EQ(expand_kelo_prog("missing", path, sizeof path), 0);
  EXPECT_EQ(expand_kelo_prog("ntkshell", path, 10), 0);  // does not fit
  set_release(71);
  EXPECT_STREQ(get_release(), "7.1");
  // The release is set back to the one that the file names above carry.
  set_release(62);
  EXPECT_STREQ(get_release(), "6.2");
}

TEST_F(Environment, SetenvKeepsAnExistingVariableWithoutOverwrite) {
  setenv("AL_ENV_X", "old", 1);
  // Keeping the old value counts as success, so the result does not tell whether the variable was
  // changed. An empty name or one with "=" gives -1.
  EXPECT_EQ(al_setenv("AL_ENV_X", "new", 0), 0);
  EXPECT_STREQ(getvar("AL_ENV_X"), "old");
  EXPECT_EQ(al_setenv("AL_ENV_X", "new", 1), 0);
  EXPECT_STREQ(getvar("AL_ENV_X"), "new");
  EXPECT_EQ(al_setenv("", "x", 1), -1);
  EXPECT_EQ(al_setenv("A=B", "x", 1), -1);
  EXPECT_EQ(getvar("AL_ENV_UNSET_VARIABLE"), nullptr);
}

// The sources are tried from the weakest up: the system's name, then the "hostname" resource if it
// is not empty, then KSE_HOSTNAME.
TEST_F(Environment, HostName) {
  char system_name[256] = "";
  gethostname(system_name, sizeof system_name);
  EXPECT_STREQ(getsyshostname(), system_name);
  // Static, since the registered table and its buffer must still exist when TearDown resets the
  // resources after this body has ended.
  static char hostname_value[64];
  static AlResource table[] = {
      {"hostname", hostname_value, AL_RES_TEXT, sizeof hostname_value, "", nullptr, "", nullptr},
      {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  al_add_resources(table);
  EXPECT_STREQ(getsyshostname(), system_name);  // an empty resource does not count
  al_setres_by_name("hostname", "from-resource", 1);
  EXPECT_STREQ(getsyshostname(), "from-resource");
  setenv("KSE_HOSTNAME", "from-env", 1);
  EXPECT_STREQ(getsyshostname(), "from-env");
}

}  // namespace
