// User environment on a fixture installation: defaults and user files, every
// result code (missing file, terminal, working hours, company number, acting
// as another user), the conversions of the base resources, environment
// overrides, the file-creation mask, and what the log records and the time
// zones take from the user.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_userenv_int.h"
#include "general/lib/al_1/test/install_fixture.h"
#include "general/lib/tz/kelo_tz.h"

namespace userenv_test {

namespace {

// Variables that the tests set or that the init functions export. They are removed before and
// after each test, so neither the caller's environment nor an earlier test shows through. A test
// that sets another variable for user settings should add it here.
const char* const kVariables[] = {"USER",
                                  "KSE_USER",
                                  "LOGNAME",
                                  "USERNAME",
                                  "KELO_SCM_GRP",
                                  "KSE_COMPNR",
                                  "PACKAGE_COMB",
                                  "DEBUG_LEVEL",
                                  "KMASK",
                                  "GETCWD",
                                  "USE_KMASK_AS_ABSOLUTE",
                                  "KSE_LANG",
                                  "KSE_LOCALE",
                                  "KELOTZ",
                                  "KSE_STD_PROGRAM",
                                  "ENABLE_ALL_LOGS",
                                  "NEWBIDI",
                                  "HIDE_FORMAT_ERRORS",
                                  "KSE_LOG"};

// The operating-system user as the id program names it.
std::string id_user() {
  // The program ends its output with a newline, which the loop below strips. SetUp stops the test
  // if nothing is left.
  std::string s = ksetest::run_program({"id", "-un"}).out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The clock hook is a plain function without arguments, so the test passes the time through this
// variable, in seconds.
int32_t fake_now = 0;
int32_t fake_clock() { return fake_now; }

using InitFn = int (*)();
struct Mode {
  const char* name;
  InitFn init;
  int mode;
};
// Lets a test run the same checks through all three ways of starting, and tell them apart in
// messages and expectations.
const Mode kModes[] = {{"kshell", init_kshell_user, AL_USER_MODE_KSHELL},
                       {"program", init_user, AL_USER_MODE_PROGRAM},
                       {"server", init_server_user, AL_USER_MODE_SERVER}};

// Each test gets its own installation, while the operating-system user is the real one running the
// tests. Expectations are therefore built from os_user instead of a fixed name.
class UserEnv : public ::testing::Test {
 protected:
  al_test::Installation inst;
  std::string os_user = id_user();
  mode_t saved_mask = 0;

  void SetUp() override {
    ASSERT_FALSE(os_user.empty());
    for (const char* v : kVariables) unsetenv(v);
    // The mask belongs to the process and the init functions change it. It starts from a known 022
    // and is put back in TearDown.
    saved_mask = umask(022);
    reset();
  }
  void TearDown() override {
    reset();
    for (const char* v : kVariables) unsetenv(v);
    umask(saved_mask);
  }
  // Resources, user, log, database error and time zone are all state of the process, so each must
  // be cleared for an init function to start as in a new program. The log destination is set after
  // log_reset so that messages reach standard error, where run captures them.
  void reset() {
    al_res_reset();
    al_userenv_reset();
    log_reset();
    log_set_dest(LOG_STDERR);
    kdb_errno = 0;
    kelo_timezone_set("");
  }
  // User files carry the prefix u: the user clerk is read from lib/user/uclerk.
  void user_file(const std::string& name, const std::string& text) { inst.write("lib/user/u" + name, text); }

  // Runs an init function afresh; its result, and what went to standard error
  // into *err.
  int run(InitFn init, std::string* err = nullptr) {
    // Anything a test prepares in this state before calling run is lost here. Tests that need a
    // fake clock or an open log therefore call init_user directly.
    reset();
    testing::internal::CaptureStderr();
    int r = init();
    std::string e = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    return r;
  }
};

TEST_F(UserEnv, DefaultsProgramAndUserFiles) {
  // Three layers set the same names and the last one wins: history goes from 2 to 3 through the
  // program's file, language from 4 to 3 through the user's file, and max_main stays 7.
  inst.write("lib/defaults/all", "max_main: 7\nhistory: 2\ncompany: ACME\nlanguage: 4\n");
  inst.write("lib/defaults/al_1_test", "history: 3\n");
  user_file(os_user, "usertype: U\nlanguage: 3\ntimezone: UTC0\n");
  std::string err;
  ASSERT_EQ(run(init_user, &err), AL_USER_READY) << err;
  const AlBaseResources& r = al_base_res();
  EXPECT_EQ(r.max_main, 7);
  EXPECT_EQ(r.history, 3);  // the program's file after the shared one
  EXPECT_STREQ(r.company, "ACME");
  EXPECT_EQ(r.usertype, 'U');
  // The language is kept as a character, not as a number.
  EXPECT_EQ(r.language, '3');  // the user's file last
  // Defaults of rows the files leave alone.
  EXPECT_STREQ(r.locale, "ISO-8859-1");
  EXPECT_STREQ(r.appl_server, "kshell");
  EXPECT_STREQ(r.log_errorhook, "-");
  EXPECT_STREQ(r.system_shell, "/bin/sh");
  EXPECT_STREQ(r.dateformat, "YYMMDD");
  EXPECT_EQ(r.lockdelay, -1);
  EXPECT_EQ(r.exec_perms, 1);
  EXPECT_EQ(r.termauth, 1);
  EXPECT_EQ(r.endtime, 2400);
  EXPECT_EQ(r.overflow_ch, '!');
  EXPECT_EQ(r.first_dow, '1');
  EXPECT_EQ(r.roles, nullptr);
  EXPECT_STREQ(r.hostname, "");
  // Without USER the application user is the operating-system user.
  EXPECT_EQ(al_os_user_name(), os_user);
  EXPECT_EQ(al_user_full_name(), os_user);
  // The short name holds at most the first 8 characters, while the full name keeps them all.
  EXPECT_EQ(std::string(al_user_name()), os_user.substr(0, 8));
  EXPECT_EQ(al_user_mode(), AL_USER_MODE_PROGRAM);
  EXPECT_STREQ(get_tty_name(), "CON:");
  // None of the four was set before, so init filled each with the user's name.
  for (const char* v : {"USER", "LOGNAME", "USERNAME", "KELO_SCM_GRP"}) {
    ASSERT_NE(getenv(v), nullptr) << v;
    EXPECT_EQ(getenv(v), os_user) << v;
  }
}

TEST_F(UserEnv, ExistingVariablesStay) {
  user_file(os_user, "usertype: S\n");
  setenv("LOGNAME", "someone", 1);
  setenv("KELO_SCM_GRP", "group", 1);
  ASSERT_EQ(run(init_user), AL_USER_READY);
  EXPECT_STREQ(getenv("LOGNAME"), "someone");
  EXPECT_STREQ(getenv("KELO_SCM_GRP"), "group");
  // Only the variable that was unset is filled in; the two set above keep their values.
  EXPECT_EQ(getenv("USERNAME"), os_user);
}

TEST_F(UserEnv, MissingUserFile) {
  for (const Mode& m : kModes) {
    std::string err;
    EXPECT_EQ(run(m.init, &err), AL_USER_NOT_VALID) << m.name;
    EXPECT_NE(err.find("lib/user/u" + os_user), std::string::npos) << m.name << err;
    // The machine mode still names the missing file but leaves out the general message, which the
    // other two modes log.
    bool logged = err.find("Current user is not a valid Kelo user.") != std::string::npos;
    EXPECT_EQ(logged, m.mode != AL_USER_MODE_KSHELL) << m.name;
  }
}

// The operating-system user may act as an application user named in USER or
// KSE_USER only when that user's unixuser lists him; every program checks.
TEST_F(UserEnv, ActingAsAnotherUser) {
  // The list may be separated by commas, blanks or semicolons and is compared without regard to
  // case, but only whole names count: the user's name with an x behind it does not match. Acting
  // as oneself needs no list.
  struct Case {
    const char* user;      // USER (null: unset)
    const char* kse_user;  // KSE_USER (null: unset)
    std::string unixuser;  // line of the named user's file ("" none)
    int result;
  } cases[] = {
      {"clerk", nullptr, "unixuser: " + os_user + "\n", AL_USER_READY},
      {"clerk", nullptr, "unixuser: a, " + upper(os_user) + " ; b\n", AL_USER_READY},
      {"clerk", nullptr, "unixuser: a:" + os_user + "x\n", AL_USER_NOT_VALID},
      {"clerk", nullptr, "", AL_USER_NOT_VALID},
      {"clerk", nullptr, "unixuser: nobody-else\n", AL_USER_NOT_VALID},
      {os_user.c_str(), nullptr, "", AL_USER_READY},                       // acting as himself
      {os_user.c_str(), "clerk", "unixuser: other\n", AL_USER_NOT_VALID},  // KSE_USER wins
      {"nobody-else", "clerk", "unixuser: " + os_user + "\n", AL_USER_READY},
  };
  for (const Mode& m : kModes) {
    for (const Case& c : cases) {
      // A successful init writes USER itself, so both variables are cleared before each case.
      unsetenv("USER");
      unsetenv("KSE_USER");
      if (c.user) setenv("USER", c.user, 1);
      if (c.kse_user) setenv("KSE_USER", c.kse_user, 1);
      // KSE_USER goes before USER. Each case sets at least USER, so the string is never built from
      // null.
      std::string named = c.kse_user ? c.kse_user : c.user;
      user_file(named, "usertype: S\n" + c.unixuser);
      std::string err;
      EXPECT_EQ(run(m.init, &err), c.result) << m.name << " " << named << " " << c.unixuser << err;
      if (c.result == AL_USER_NOT_VALID)
        EXPECT_NE(err.find("may not act as user '" + named + "'"), std::string::npos) << err;
      else
        EXPECT_EQ(getenv("USER"), named);
    }
  }
}

TEST_F(UserEnv, VirtualMachineLowerCasesTheUser) {
  user_file("clerk", "usertype: S\nunixuser: " + os_user + "\n");
  setenv("USER", "Clerk", 1);
  ASSERT_EQ(run(init_kshell_user), AL_USER_READY);
  // Only the machine's init folds the name: Clerk becomes clerk, which finds lib/user/uclerk and
  // is also written back to USER.
  EXPECT_STREQ(al_user_full_name(), "clerk");
  EXPECT_STREQ(getenv("USER"), "clerk");
  // The run before changed USER to lower case, so the mixed case has to be set again.
  setenv("USER", "Clerk", 1);
  EXPECT_EQ(run(init_user), AL_USER_NOT_VALID);  // "uClerk" does not exist
}

TEST_F(UserEnv, NamesThatCannotNameAUserFile) {
  // A user file outside lib/user that a crafted name could reach.
  inst.write("lib/uclerk", "usertype: S\nunixuser: " + os_user + "\n");
  // With a usable file for clerk in place, a name such as "x;clerk" must be refused as it stands,
  // not cut down to the part that exists.
  inst.write("lib/user/uclerk", "usertype: S\nunixuser: " + os_user + "\n");
  // The list includes a name of 21 characters, one more than allowed, and one with a control
  // character.
  for (const char* name :
       {"../uclerk", "a/b", "x;clerk", "h!clerk", "${KSE}", "F_OBJ:clerk", "twentyone-characters-", "tab\tname"}) {
    for (const Mode& m : kModes) {
      setenv("USER", name, 1);
      EXPECT_EQ(run(m.init), AL_USER_NOT_VALID) << name << " " << m.name;
    }
  }
  setenv("USER", "twenty-characters-ab", 1);  // 20 characters are allowed
  user_file("twenty-characters-ab", "usertype: S\nunixuser: " + os_user + "\n");
  EXPECT_EQ(run(init_user), AL_USER_READY);
  EXPECT_STREQ(al_user_name(), "twenty-c");
  // The reader refuses such names, and null, on its own too, without an init function in front of
  // it.
  EXPECT_EQ(read_user_info("../uclerk", nullptr), AL_USER_NOT_VALID);
  EXPECT_EQ(read_user_info(nullptr, nullptr), AL_USER_NOT_VALID);
}

TEST_F(UserEnv, WorkingHours) {
  // Both ends belong to the working hours: 600 is inside and 601 is not. A start later than the
  // end spans midnight, so 2200 to 600 takes in 23:30 and 05:00 but not 12:00. Type S is not bound
  // by hours.
  struct Case {
    const char* usertype;
    int start, end;
    int utc;  // UTC time of day, hhmm
    // Zone names use the POSIX sign, negative to the east: with XXX-2, 21:00 UTC is 23:00 for the
    // user and so inside 2200 to 600.
    const char* zone;
    int result;
  } cases[] = {
      {"U", 2200, 600, 2330, "UTC0", AL_USER_READY},
      {"U", 2200, 600, 500, "UTC0", AL_USER_READY},
      {"U", 2200, 600, 1200, "UTC0", AL_USER_HOURS},
      {"U", 2200, 600, 600, "UTC0", AL_USER_READY},
      {"U", 2200, 600, 601, "UTC0", AL_USER_HOURS},
      {"U", 0, 2400, 0, "UTC0", AL_USER_READY},
      {"U", 0, 2400, 2359, "UTC0", AL_USER_READY},
      {"U", 800, 1700, 800, "UTC0", AL_USER_READY},
      {"U", 800, 1700, 759, "UTC0", AL_USER_HOURS},
      {"U", 800, 1700, 1701, "UTC0", AL_USER_HOURS},
      {"S", 800, 1700, 2300, "UTC0", AL_USER_READY},
      {"U", 1200, 1300, 1130, "UTC0", AL_USER_HOURS},
      // The user's zone decides: 11:30 UTC is 12:30 one hour east.
      {"U", 1200, 1300, 1130, "XXX-1", AL_USER_READY},
      {"U", 2200, 600, 2100, "XXX-2", AL_USER_READY},
  };
  al_userenv_set_clock(fake_clock);
  for (const Case& c : cases) {
    user_file(os_user, std::string("usertype: ") + c.usertype + "\nstarttime: " + std::to_string(c.start) +
                           "\nendtime: " + std::to_string(c.end) + "\ntimezone: " + c.zone + "\n");
    // Turns hhmm into seconds: 2330 becomes 23 * 3600 + 30 * 60 = 84600. The 100 whole days leave
    // the time of day alone and keep the value well above zero for any zone.
    fake_now = (c.utc / 100) * 3600 + (c.utc % 100) * 60 + 86400 * 100;
    reset();
    // The clock has to be set between the reset and the init, which is why this test does not use
    // run.
    al_userenv_set_clock(fake_clock);
    EXPECT_EQ(init_user(), c.result) << c.start << "-" << c.end << " at " << c.utc << " " << c.zone;
  }
}

TEST_F(UserEnv, Terminal) {
  // The terminal here is CON:. It must match a whole entry of the list, without regard to case:
  // "con:" passes and "CON:x" does not. With no termauth line every terminal is allowed.
  struct Case {
    const char* usertype;
    const char* termauth;  // null: no line
    int value;             // the resource termauth
    int result;
  } cases[] = {
      {"U", nullptr, 1, AL_USER_READY}, {"U", "tty1 tty2", 0, AL_USER_TERMINAL}, {"U", "tty1 con: ", 1, AL_USER_READY},
      {"U", "CON:", 1, AL_USER_READY},  {"U", "CON:x", 0, AL_USER_TERMINAL},     {"S", "tty1", 0, AL_USER_READY},
  };
  for (const Case& c : cases) {
    user_file(os_user, std::string("usertype: ") + c.usertype + "\n" +
                           (c.termauth ? std::string("termauth: ") + c.termauth + "\n" : ""));
    EXPECT_EQ(run(init_user), c.result) << (c.termauth ? c.termauth : "(none)");
    // The resource ends as 1 or 0 for whether the terminal is listed, even for type S, which is
    // let in with 0.
    EXPECT_EQ(al_base_res().termauth, c.value) << (c.termauth ? c.termauth : "(none)");
  }
}

TEST_F(UserEnv, CompanyNumberFromTheEnvironment) {
  // Numbers outside 0 to 999 are reported bare. Text that is no number, or too large to convert,
  // is reported in quotes. Each such value fails the init and leaves the 42 of the user's file in
  // place.
  struct Case {
    const char* value;
    int result;
    int compnr;
    const char* message;
  } cases[] = {
      {"5", AL_USER_READY, 5, nullptr},
      {"999", AL_USER_READY, 999, nullptr},
      {"000", AL_USER_READY, 0, nullptr},
      {"", AL_USER_READY, 42, nullptr},  // empty: the user's own
      {"1000", AL_USER_ERROR, 42, "Invalid KSE_COMPNR = 1000"},
      {"-1", AL_USER_ERROR, 42, "Invalid KSE_COMPNR = -1"},
      {"abc", AL_USER_ERROR, 42, "Invalid KSE_COMPNR = 'abc'"},
      {"12x", AL_USER_ERROR, 42, "Invalid KSE_COMPNR = '12x'"},
      {"99999999999999", AL_USER_ERROR, 42, "Invalid KSE_COMPNR = '99999999999999'"},
  };
  user_file(os_user, "usertype: U\ncompnr: 42\n");
  for (const Case& c : cases) {
    setenv("KSE_COMPNR", c.value, 1);
    std::string err;
    EXPECT_EQ(run(init_user, &err), c.result) << c.value;
    EXPECT_EQ(al_base_res().compnr, c.compnr) << c.value;
    if (c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
}

TEST_F(UserEnv, CompanyRights) {
  // The text is cut into groups of three digits: 000100999 allows the companies 0, 100 and 999.
  user_file(os_user, "usertype: U\ncompauth: 000100999\n");
  ASSERT_EQ(run(init_user), AL_USER_READY);
  for (int c : {0, 100, 999}) EXPECT_EQ(compnr_change_allowed(c), 1) << c;
  for (int c : {1, 99, 101, 500, 998, -1, 1000}) EXPECT_EQ(compnr_change_allowed(c), 0) << c;

  // The user's setting replaces the installation's.
  inst.write("lib/defaults/all", "compauth: 001002\n");
  user_file(os_user, "usertype: U\ncompauth: 100\n");
  ASSERT_EQ(run(init_user), AL_USER_READY);
  // Company 1 came from the installation's list, which the user's list replaces instead of
  // extending.
  EXPECT_EQ(compnr_change_allowed(1), 0);
  EXPECT_EQ(compnr_change_allowed(100), 1);

  // Groups that are no company numbers are reported and skipped.
  user_file(os_user, "usertype: U\ncompauth: 0011x200312\n");
  std::string err;
  ASSERT_EQ(run(init_user, &err), AL_USER_READY);
  EXPECT_EQ(compnr_change_allowed(1), 1);
  EXPECT_EQ(compnr_change_allowed(3), 1);
  EXPECT_NE(err.find("Invalid company number '1x2'"), std::string::npos) << err;
  EXPECT_NE(err.find("Incomplete company number '12'"), std::string::npos) << err;

  // A user of type S may use every company.
  user_file(os_user, "usertype: S\ncompauth: 100\n");
  ASSERT_EQ(run(init_user), AL_USER_READY);
  for (int c : {0, 1, 999}) EXPECT_EQ(compnr_change_allowed(c), 1);
}

TEST_F(UserEnv, ExecutionRights) {
  // The value is a sum of bits by position: a leading 1 or 2 gives that number, a 1 in second
  // place adds 4, and a 1 in third place adds 8. So 211 is 2 + 4 + 8 = 14 and 2x1 is 2 + 8 = 10;
  // other characters in these places add nothing. The word yes counts as 1.
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"211", 14}, {"1", 1}, {"2", 2}, {"3", 0}, {"111", 13}, {"x1", 4}, {"21", 6}, {"2x1", 10}, {"yes", 1}};
  // Registers the resource table without reading any user file, which is enough to test a
  // conversion.
  ASSERT_EQ(al_load_default_res(nullptr), 0);
  EXPECT_EQ(al_base_res().exec_perms, 1);
  for (const Case& c : cases) {
    // Each setting replaces the whole value: 1 after 211 gives 1, with no bits left over.
    EXPECT_EQ(al_setres_by_name("exec_perms", c.text, 1), 0);
    EXPECT_EQ(al_base_res().exec_perms, c.value) << c.text;
  }
}

TEST_F(UserEnv, PackageVersionPaths) {
  std::string err;
  // Without n_vrc_path the missing count is reported, yet the paths are taken. The second a is a
  // duplicate and is dropped, which leaves two.
  user_file(os_user, "usertype: S\nvrc_path: a\nvrc_path: b\nvrc_path: a\n");
  ASSERT_EQ(run(init_user, &err), AL_USER_READY);
  EXPECT_NE(err.find("resource n_vrc_path should be defined before vrc_path"), std::string::npos) << err;
  ASSERT_EQ(al_vrc_path_count(), 2);
  EXPECT_STREQ(al_vrc_path(0), "a");
  EXPECT_STREQ(al_vrc_path(1), "b");
  EXPECT_EQ(al_vrc_path(2), nullptr);
  EXPECT_EQ(al_vrc_path(-1), nullptr);

  // The first n_vrc_path fixes the room at 2. The later 5 does not enlarge it, so c is refused
  // with a message while the init still succeeds.
  user_file(os_user, "usertype: S\nn_vrc_path: 2\nvrc_path: a\nvrc_path: b\nn_vrc_path: 5\nvrc_path: c\n");
  ASSERT_EQ(run(init_user, &err), AL_USER_READY);
  EXPECT_EQ(err.find("should be defined"), std::string::npos) << err;
  EXPECT_NE(err.find("Too many or changed vrc_path entries, maximum 2 according to n_vrc_path"), std::string::npos)
      << err;
  EXPECT_EQ(al_vrc_path_count(), 2);

  // A package combination from the environment overrides the user's.
  setenv("PACKAGE_COMB", "combination1", 1);
  user_file(os_user, "usertype: S\npacc: mine\nvrc_path: a\n");
  ASSERT_EQ(run(init_user, &err), AL_USER_READY);
  EXPECT_EQ(IsPackageCombinationRedefined(), 1);
  // The name is cut to 8 characters.
  EXPECT_STREQ(alGetPacComb(), "combinat");
  // The user's version paths belong to his own combination, so none of them remain once the
  // environment names another.
  EXPECT_EQ(al_vrc_path_count(), 0);
  // An empty variable counts as not set, and the user's own combination returns.
  setenv("PACKAGE_COMB", "", 1);
  ASSERT_EQ(run(init_user), AL_USER_READY);
  EXPECT_EQ(IsPackageCombinationRedefined(), 0);
  EXPECT_STREQ(alGetPacComb(), "mine");
}

TEST_F(UserEnv, EnvironmentOverridesAndSettings) {
  // The file sets language and locale differently from the variables below to show which side
  // wins. There the environment does, but for debug_level the order is the other way round.
  user_file(os_user, "usertype: S\nlanguage: 3\nlocale: UTF-8\ndebug_level: 0\n");
  setenv("KSE_LANG", "4", 1);
  setenv("KSE_LOCALE", "ISO-8859-15", 1);
  setenv("KELOTZ", "XXX-3", 1);
  setenv("NEWBIDI", "0", 1);
  setenv("HIDE_FORMAT_ERRORS", "1", 1);
  setenv("GETCWD", "/some/where", 1);
  setenv("DEBUG_LEVEL", "0100", 1);
  ASSERT_EQ(run(init_user), AL_USER_READY);
  const AlBaseResources& r = al_base_res();
  EXPECT_EQ(r.language, '4');
  EXPECT_STREQ(r.locale, "ISO-8859-15");
  EXPECT_STREQ(r.timezone, "XXX-3");
  EXPECT_EQ(r.unicode_l2d, 0);
  EXPECT_EQ(r.hide_format_errors, 1);
  EXPECT_STREQ(al_user_cwd(), "/some/where");
  EXPECT_EQ(al_debug_level(), 0);  // the user file after the variable
  user_file(os_user, "usertype: S\n");
  ASSERT_EQ(run(init_user), AL_USER_READY);
  // With the line gone from the user's file the variable shows through. Its leading zero makes it
  // octal, so 0100 is 64.
  EXPECT_EQ(al_debug_level(), 0100);
}

TEST_F(UserEnv, EnableAllLogs) {
  user_file(os_user, "usertype: S\n");
  // The variable's value counts, not its presence: with "0" the log can still be switched off.
  for (const char* value : {"0", "1"}) {
    setenv("ENABLE_ALL_LOGS", value, 1);
    ASSERT_EQ(run(init_user), AL_USER_READY);
    // Called after run, so the init has already read the variable when logging is switched off.
    al_disable_log_mesg();
    testing::internal::CaptureStderr();
    log_mesg("test", 1, "test", LOG_STDERR, "still logging");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("still logging") != std::string::npos, value[0] == '1') << value;
    // Balances the call above; the switch belongs to the process and would otherwise carry over
    // into the next round.
    al_enable_log_mesg();
  }
}

TEST_F(UserEnv, FileCreationMask) {
  // KMASK is read as octal. Normally its bits and 004 are added to the current mask: 022 with 070
  // gives 076, and without KMASK 026. With the absolute setting KMASK alone is the mask, and
  // without KMASK the mask stays 022.
  struct Case {
    const char* kmask;     // null: unset
    const char* absolute;  // null: unset
    mode_t mask;           // from 022
  } cases[] = {
      {nullptr, nullptr, 026}, {"070", nullptr, 076}, {"027", "1", 027},
      {"0", "1", 0},           {nullptr, "1", 022},   {"027", "0", 027},
  };
  user_file(os_user, "usertype: S\n");
  for (const Case& c : cases) {
    unsetenv("KMASK");
    unsetenv("USE_KMASK_AS_ABSOLUTE");
    if (c.kmask) setenv("KMASK", c.kmask, 1);
    if (c.absolute) setenv("USE_KMASK_AS_ABSOLUTE", c.absolute, 1);
    // The case before left its own mask in the process, so each one starts again from 022.
    umask(022);
    ASSERT_EQ(run(init_user), AL_USER_READY);
    // umask can only be read by setting it, so this call also puts 022 back.
    mode_t now = umask(022);
    EXPECT_EQ(now, c.mask) << (c.kmask ? c.kmask : "-") << " " << (c.absolute ? c.absolute : "-");
  }
}

TEST_F(UserEnv, LogRecordsNameTheUser) {
  ksetest::TempDir logs;
  setenv("KSE_LOG", logs.path().c_str(), 1);
  log_set_progname("al_1_test", LOG_FILE);
  // Written before any user is read, so this record carries the built-in user: type S, language 2,
  // name kelo.
  log_mesg("test", 1, "test", 0, "before");
  user_file("clerk", "usertype: U\nlanguage: 3\nunixuser: " + os_user + "\n");
  setenv("USER", "clerk", 1);
  // Only resources and user are reset here. The fixture's reset would also reset the log and send
  // it to standard error, away from the file read below.
  al_res_reset();
  al_userenv_reset();
  ASSERT_EQ(init_user(), AL_USER_READY);
  // log_mesg takes the database error from this global. 111 is shown with its text, while 1107 is
  // shown as database error 107.
  kdb_errno = 111;
  log_mesg("test", 2, "test", 0, "after");
  kdb_errno = 1107;
  log_mesg("test", 3, "test", 0, "dbms");
  kdb_errno = 0;
  std::string text = ksetest::read_file(logs.path() + "/al_1_test.log");
  EXPECT_NE(text.find("user_type S language 2 user_name kelo tty CON:s"), std::string::npos) << text;
  EXPECT_NE(text.find("user_type U language 3 user_name clerk tty CON:s"), std::string::npos) << text;
  EXPECT_NE(text.find(":E:clerk: "), std::string::npos) << text;
  EXPECT_NE(text.find("kdb_errno 111 (No record found)"), std::string::npos) << text;
  EXPECT_NE(text.find("kdb_errno 1107 (database error 107)"), std::string::npos) << text;
  // The log directory is a local object and goes away when the test body ends, before TearDown, so
  // the log is reset while the directory still exists.
  log_reset();
}

TEST_F(UserEnv, TimeZoneOfTheUser) {
  user_file(os_user, "usertype: S\ntimezone: XXX-5:30\n");
  ASSERT_EQ(run(init_user), AL_USER_READY);
  kelo_tzset();
  // The value counts seconds west of UTC, so five and a half hours east is -(5 * 3600 + 30 * 60) =
  // -19800.
  EXPECT_EQ(kelo_timezone, -19800);
  // With no zone name set, the zone module asks the user's setting.
  kelo_timezone_set("UTC0");
  kelo_tzset();
  EXPECT_EQ(kelo_timezone, 0);
  // An empty name hands the choice back to the user's setting; kelo_tzset has to run after each
  // change for it to take effect.
  kelo_timezone_set("");
  kelo_tzset();
  EXPECT_EQ(kelo_timezone, -19800);
}

TEST_F(UserEnv, FormattedDates) {
  // The order of the parts comes from dateformat, in either case, and the year is always widened
  // to four digits. The day and month form drops the year together with its separator. An unknown
  // format is reported and treated as YYMMDD, and the init still succeeds.
  struct Case {
    const char* dateformat;
    const char* datesep;
    const char* full;
    const char* separated;
    const char* day_month;
  } cases[] = {
      {"YYMMDD", "/", "YYYYMMDD", "YYYY/MM/DD", "MM/DD"},   {"DDMMYY", "-", "DDMMYYYY", "DD-MM-YYYY", "DD-MM"},
      {"MMDDYYYY", ".", "MMDDYYYY", "MM.DD.YYYY", "MM.DD"}, {"ddmmyy", "/", "DDMMYYYY", "DD/MM/YYYY", "DD/MM"},
      {"XYZ", "/", "YYYYMMDD", "YYYY/MM/DD", "MM/DD"},
  };
  for (const Case& c : cases) {
    user_file(os_user, std::string("usertype: S\ndateformat: ") + c.dateformat + "\ndatesep: " + c.datesep + "\n");
    std::string err;
    ASSERT_EQ(run(init_user, &err), AL_USER_READY);
    const AlFormattedDate& f = al_formatted_date();
    EXPECT_STREQ(f.full, c.full) << c.dateformat;
    EXPECT_STREQ(f.separated, c.separated) << c.dateformat;
    EXPECT_STREQ(f.day_month, c.day_month) << c.dateformat;
    if (std::string(c.dateformat) == "XYZ") {
      EXPECT_NE(err.find("Invalid dateformat 'XYZ'"), std::string::npos);
    }
  }
}

TEST_F(UserEnv, NoRoot) {
  unsetenv("KSE");
  // Called after KSE is removed, so that a root remembered from before cannot stand in for it.
  al_env_forget();
  std::string err;
  testing::internal::CaptureStderr();
  // A missing root is only reported; the call still returns 0.
  EXPECT_EQ(al_load_default_res(nullptr), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No installation root (KSE)"), std::string::npos) << err;
  EXPECT_EQ(al_base_res().usertype, 'S');  // the table is registered all the same
}

}  // namespace

}  // namespace userenv_test
