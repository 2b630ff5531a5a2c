// Logical file names on a fixture installation tree: the search order of the
// keys with and without company, users, candidate names per kind, option
// prefixes and log records, malformed and missing definition files, ${VAR}
// expansion, and named opens through the stream layer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace {

// The user the expansion sees.
std::string user = "kelo";
// The language is a character, not a number; it ends up in the names of forms and menus, as in
// "fabxyz2".
int language = '2';
int company = 5;
std::string package = "std";
// The functions read the variables above at each call, so a test changes the user by plain
// assignment. The pointers they return hold only until the string is assigned again.
const AlFnameUser kUser = {
    [] { return user.c_str(); },
    [] { return language; },
    [] { return company; },
    [] { return package.c_str(); },
};

class Fname : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables outlive a test, and some tests change them, so each one starts from the same
    // user.
    user = "kelo";
    language = '2';
    company = 5;
    package = "std";
    setenv("KSE", root().c_str(), 1);
    unsetenv("KSE_TMP");
    unsetenv("KSE_REM");
    // The root and the definitions are remembered separately. Both must be dropped after KSE has
    // changed, or names would still be resolved in the tree of an earlier test.
    al_env_forget();
    al_fname_forget();
    al_fname_set_user(&kUser);
    log_reset();
    // Log records go to standard error, where the tests capture and compare them.
    log_set_dest(LOG_STDERR);
    mkdir((root() + "/lib").c_str(), 0755);
  }
  void TearDown() override {
    // Takes back what would reach into other tests: the user functions, the definitions of a tree
    // about to be removed, the log destination and the resource tables some tests add.
    al_fname_set_user(nullptr);
    al_fname_forget();
    log_reset();
    al_res_reset();
  }
  const std::string& root() const { return dir.path(); }
  void write(const std::string& relative, const std::string& text) {
    std::string path = root() + "/" + relative;
    // Creates each parent directory in turn, starting behind the leading slash. For those that
    // exist mkdir fails, which does no harm.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0755);
    ksetest::write_file(path, text);
    // Definitions are kept once read; without this a second write() of the same file in a test
    // would go unnoticed.
    al_fname_forget();
  }
  // Every candidate of a name, as a caller sees them when none serves.
  std::vector<std::string> candidates(const std::string& name, std::string* log = nullptr) {
    std::vector<std::string> out;
    ExplodeState st{};
    char path[AL_EXPLODE_PATH];
    if (log) ::testing::internal::CaptureStderr();
    // The state carries the iteration from call to call. A result of 1 delivers a candidate and 0
    // ends the list; the argument 0 says that the previous candidate did not serve.
    while (_explode_fname("test", name.c_str(), path, sizeof path, 0, &st) == 1) {
      out.push_back(path);
      errno = ENOENT;  // the caller's open failed
      // Stops an iteration that fails to end; the comparison in the test then fails instead of
      // hanging.
      if (out.size() > 50) break;
    }
    if (log) *log = ::testing::internal::GetCapturedStderr();
    return out;
  }
  using List = std::vector<std::string>;
  ksetest::TempDir dir;
};

TEST_F(Fname, KeysAreTriedFromTheWholeNameDownToTheWildcard) {
  // In a key, "?" stands for one character of the name. The directory is the first six characters
  // of the name, and the file is its first letter plus everything from the fourth on: pabxyz1100
  // becomes pabxyz/pxyz1100.
  write("lib/fd6.2.std", "?ab:/a:/b\n");
  EXPECT_EQ(candidates("F_SRC:pabxyz1100"), (List{"/a/pabxyz/pxyz1100", "/b/pabxyz/pxyz1100"}));
  write("lib/fd6.2.std", "?ab:/a:/b\npabxyz:/c\n");
  EXPECT_EQ(candidates("F_SRC:pabxyz1100"), (List{"/c/pabxyz/pxyz1100"}));

  // With the keys from position i on present, key i wins; a user's own line
  // of a key wins over the line of the same key for everyone, but not over
  // an earlier key.
  const char* keys[] = {"pabxyz1100", "pabxyz", "pab", "?abxyz", "?ab", "p", "*"};
  // For i = 2 the file has the keys from "pab" to "*" and a line for kelo under "?abxyz". The name
  // must go to /d2, as the earlier key beats the user's own later one.
  for (int i = 0; i < 7; ++i) {
    std::string text;
    for (int k = i; k < 7; ++k) text += std::string(keys[k]) + ":/d" + std::to_string(k) + "\n";
    if (i + 1 < 7) text += std::string("{kelo}") + keys[i + 1] + ":/user" + std::to_string(i + 1) + "\n";
    write("lib/fd6.2.std", text);
    EXPECT_EQ(candidates("F_SRC:pabxyz1100"), (List{"/d" + std::to_string(i) + "/pabxyz/pxyz1100"})) << i;
    // The user's line is added at the very end, which shows that rank among the keys decides, not
    // the place in the file.
    write("lib/fd6.2.std", text + "{other,kelo}" + keys[i] + ":/mine\n");
    EXPECT_EQ(candidates("F_SRC:pabxyz1100"), (List{"/mine/pabxyz/pxyz1100"})) << i;
  }
}

TEST_F(Fname, CompanyKeysAndCompanyInTemplates) {
  // The keys in order of rank: the name gets shorter only after both the company and "*" have been
  // tried with it. The extra line for company 007 names the table exactly but must not match
  // company 5.
  const char* keys[] = {"tdsls400:005", "tdsls400:*", "tdsls:005", "tdsls:*", "td:005", "td:*", "*:005", "*:*"};
  for (int i = 0; i < 8; ++i) {
    std::string text = "tdsls400:007:/other\n";
    for (int k = i; k < 8; ++k) text += std::string(keys[k]) + ":/t" + std::to_string(k) + "\n";
    write("lib/isamdef6.2", text);
    EXPECT_EQ(candidates("F_TABL:tdsls400"), (List{"/t" + std::to_string(i) + "/ttdsls/tsls400005"})) << i;
  }
  write("lib/isamdef6.2", "*:*:/data/#:/second\n");
  // "#" in the directory becomes the company in three digits, and the same digits end the file
  // name.
  EXPECT_EQ(candidates("F_TABL:tdsls400"), (List{"/data/005/ttdsls/tsls400005"}));  // first directory only
  // A {cnum=} option replaces the current company for this name only; -1 means the current one,
  // hence 005 again.
  EXPECT_EQ(candidates("{cnum=7}F_TABL:tdsls400"), (List{"/data/007/ttdsls/tsls400007"}));
  EXPECT_EQ(candidates("{cnum=-1}F_TABL:tdsls400"), (List{"/data/005/ttdsls/tsls400005"}));
  char out[AL_EXPLODE_PATH];
  ASSERT_EQ(explode_tname(nullptr, "xtdsls400", out, sizeof out), 1);  // 9 characters: the first goes
  EXPECT_STREQ(out, "/data/005/ttdsls/tsls400005");
  // "#" in a template of a kind without company.
  write("lib/fd6.2.std", "*:/pkg#\n");
  // Source files have no company. The value -1, written in three places, gives "-01".
  EXPECT_EQ(candidates("F_SRC:pabxyz1100"), (List{"/pkg-01/pabxyz/pxyz1100"}));
}

TEST_F(Fname, UserLimitedLinesAreOnlyForTheirUsers) {
  write("lib/fd6.2.std", "{alice, bob}oab:/limited\n*:/all\n");
  user = "alice";
  EXPECT_EQ(candidates("F_OBJ:oabxyz1100"), (List{"/limited/oabxyz/oxyz1100"}));
  user = "carol";
  // The definitions were read while alice was the user; they are dropped so that the file is read
  // afresh for carol.
  al_fname_forget();
  EXPECT_EQ(candidates("F_OBJ:oabxyz1100"), (List{"/all/oabxyz/oxyz1100"}));
}

TEST_F(Fname, CandidateNamesPerKind) {
  write("lib/fd6.2.std", "*:/d1:/d2\n");
  write("lib/fd6.2.other", "*:/other\n");
  // The name "host!" marks a place on another machine. The colon in "c:" belongs to a drive and
  // does not separate two directories.
  write("lib/fd6.2.remote", "*:host!:c:/x:/y\n");
  write("lib/auditdef6.2", "*:*:/au#:/unused\n");
  write("lib/isamdef6.2", "*:*:/is\n");
  setenv("AL_FNAME_TEST", "value", 1);
  // The user's package "std" selects fd6.2.std, and a {package=} option another file. Forms and
  // menus get the language 2 in directory and file, unless a long name brings its own digit, as
  // fabxyz1100000001 does. An object name starting with "r" is looked up under "o", and a name too
  // short for its kind is passed through as it is.
  struct Case {
    const char* name;
    List expected;
  } cases[] = {
      {"F_OBJ:oabxyz1100", {"/d1/oabxyz/oxyz1100", "/d2/oabxyz/oxyz1100"}},
      {"F_OBJ:rabxyz11003", {"/d1/oabxyz3/oxyz11003", "/d2/oabxyz3/oxyz11003"}},
      {"F_OBJ:xyz", {"xyz"}},
      {"F_OBJ:/abs/${AL_FNAME_TEST}", {"/abs/value"}},
      {"F_FORM:fabxyz1100", {"/d1/fabxyz2/fxyz11002", "/d2/fabxyz2/fxyz11002"}},
      {"F_FORM:fabxyz1100000001", {"/d1/fabxyz1/fxyz1100000001", "/d2/fabxyz1/fxyz1100000001"}},
      {"F_MENU:mabxyz", {"/d1/mabxyz2/mxyz2", "/d2/mabxyz2/mxyz2"}},
      {"F_BRDD:dabxyz", {"/d1/dabxyz/dabxyz"}},
      {"F_SRC:pabxyz1100", {"/d1/pabxyz/pxyz1100", "/d2/pabxyz/pxyz1100"}},
      {"F_AUD:tdsls400", {"/au005/atdsls/asls400005.inf"}},
      {"{cnum=7}F_AUD:ttdsls400", {"/au007/atdsls/asls400007.inf"}},
      {"remote!F_AUD:tdsls400", {"remote!{cnum=5}F_AUD:tdsls400"}},
      {"F_TABL:tdsls400", {"/is/ttdsls/tsls400005"}},
      {"{package=other}F_OBJ:oabxyz1100", {"/other/oabxyz/oxyz1100"}},
      {"{package=remote}F_OBJ:oabxyz1100",
       {"host!{package=remote}F_OBJ:oabxyz1100", "c:/x/oabxyz/oxyz1100", "/y/oabxyz/oxyz1100"}},
      {"{package=remote}F_FORM:fabxyz1100",
       {"host!{package=remote}F_FORM:fabxyz1100     2", "c:/x/fabxyz2/fxyz11002", "/y/fabxyz2/fxyz11002"}},
      {"{package=remote}F_SRC:pabxyz1100",
       {"host!{package=remote}F_SRC:pabxyz1100", "c:/x/pabxyz/pxyz1100", "/y/pabxyz/pxyz1100"}},
      {"{package=remote}F_BRDD:dabxyz", {"host!{package=remote}F_BRDD:dabxyz"}},
      {"F_UNKNOWN:x", {"F_UNKNOWN:x"}},
      {" F_MENU:mabxyz ; ${KSE}/plain ;; ", {"/d1/mabxyz2/mxyz2", "/d2/mabxyz2/mxyz2", root() + "/plain"}},
      {"{nolog}{nofdlog}{nosyslog}F_BRDD:dabxyz", {"/d1/dabxyz/dabxyz"}},
      {"${NO_SUCH_VARIABLE_HERE}/x;/y", {"/y"}},
      {"{cnum=1000}F_TABL:tdsls400", {}},
      {"{cnum=x}F_TABL:tdsls400", {}},
  };
  // Names are separated by semicolons; blanks and empty parts are skipped, and so is a part with
  // an unknown variable. A company that is not a number or has more than three digits gives no
  // candidate at all. For a remote place the logical name itself is passed on, with the options
  // the other side needs.
  for (const Case& c : cases) EXPECT_EQ(candidates(c.name), c.expected) << c.name;
}

TEST_F(Fname, LanguageCompanyAndPackageFromTheResourcesWithoutAUser) {
  static char res_language = '3';
  static int16_t res_company = 9;
  static char res_package[9] = "res";
  // Table and values are static, so they stay valid until TearDown resets the resources. The entry
  // with the empty name ends the table.
  static AlResource table[] = {
      {"language", &res_language, AL_RES_CHAR, 0, nullptr, nullptr, "", nullptr},
      {"compnr", &res_company, AL_RES_SHORT, 0, nullptr, nullptr, "", nullptr},
      {"pacc", res_package, AL_RES_TEXT, sizeof res_package, nullptr, nullptr, "", nullptr},
      {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  al_add_resources(table);
  // SetUp installed the user functions; only without them do the resources decide.
  al_fname_set_user(nullptr);
  write("lib/fd6.2.res", "*:/res\n");
  write("lib/isamdef6.2", "*:*:/is\n");
  // Each resource shows in the result: "res" picks fd6.2.res, and "3" is the language in directory
  // and file. In the next line company 9 ends the table's file as 009.
  EXPECT_EQ(candidates("F_FORM:fabxyz"), (List{"/res/fabxyz3/fxyz3"}));
  EXPECT_EQ(candidates("F_TABL:tdsls400"), (List{"/is/ttdsls/tsls400009"}));
  write("lib/fd6.2.res", "{kelo}*:/kelo\n");  // the default user name
  EXPECT_EQ(candidates("F_OBJ:oabxyz1100"), (List{"/kelo/oabxyz/oxyz1100"}));
}

TEST_F(Fname, LogRecordsWhenNothingIsFound) {
  write("lib/fd6.2.std", "oab:/a\n");
  std::string log;
  EXPECT_EQ(candidates("{nolog}F_OBJ:oabxyz1100;/tmp/x", &log), (List{"/a/oabxyz/oxyz1100", "/tmp/x"}));
  EXPECT_EQ(log, "");
  candidates("F_OBJ:oabxyz1100;/tmp/x", &log);
  // The record names the caller, the whole list as given and the last candidate tried.
  EXPECT_NE(log.find("No definition in definition file for test(F_OBJ:oabxyz1100;/tmp/x, /tmp/x)"), std::string::npos)
      << log;
  candidates("{nofdlog}F_OBJ:oabxyz1100", &log);
  EXPECT_EQ(log, "");
  candidates("/tmp/x", &log);  // no logical name, no system error
  EXPECT_EQ(log, "");

  // A system error of the last attempt.
  ExplodeState st{};
  char path[AL_EXPLODE_PATH];
  // The first call delivers the only candidate. The second is told that it failed with EIO, which
  // unlike ENOENT is reported as a system error.
  for (const char* name : {"F_OBJ:oabxyz1100", "{nosyslog}F_OBJ:oabxyz1100"}) {
    st = ExplodeState{};
    ASSERT_EQ(_explode_fname("test", name, path, sizeof path, 0, &st), 1);
    ::testing::internal::CaptureStderr();
    // Set directly before the call, since starting the capture may change errno.
    errno = EIO;
    EXPECT_EQ(_explode_fname("test", name, path, sizeof path, 0, &st), 0);
    // The caller still finds the reason of its failed open, even though a log record was written
    // in between.
    EXPECT_EQ(errno, EIO);
    log = ::testing::internal::GetCapturedStderr();
    bool quiet = std::strncmp(name, "{nosyslog}", 10) == 0;
    EXPECT_EQ(log.find("Error during test(F_OBJ:oabxyz1100, /a/oabxyz/oxyz1100)") != std::string::npos, !quiet) << log;
  }

  // A candidate that served ends the iteration, without a record.
  st = ExplodeState{};
  ASSERT_EQ(_explode_fname("test", "F_OBJ:oabxyz1100;/tmp/x", path, sizeof path, 0, &st), 1);
  ::testing::internal::CaptureStderr();
  // The argument 1 reports success, so the list ends although /tmp/x has not been delivered yet.
  EXPECT_EQ(_explode_fname("test", "F_OBJ:oabxyz1100;/tmp/x", path, sizeof path, 1, &st), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Fname, MalformedDefinitionLinesAreReportedWithFileAndLine) {
  std::string long_line = "oab:/" + std::string(5000, 'x');
  write("lib/fd6.2.std",
        "# comment\n"
        "\n"
        "nocolon\n"
        "{alice:/x\n"
        "${UNDEFINED_IN_THIS_TEST}:/x\n" +
            long_line +
            "\n"
            "oab:\n"
            ":/x\n"
            "oab:/good\r\n");
  std::string log;
  // Faulty lines are skipped one by one and do not spoil the good line after them. The overlong
  // line is dropped whole, not used in part: its key is also "oab" and would otherwise supply a
  // candidate.
  EXPECT_EQ(candidates("F_OBJ:oabxyz1100", &log), (List{"/good/oabxyz/oxyz1100"}));
  std::string file = root() + "/lib/fd6.2.std";
  for (const char* what :
       {"Missing ':' at line 3 of ", "Missing '}' after the user list at line 4 of ",
        "Unknown variable, missing '}' or expansion too long at line 5 of ", "Line too long at line 6 of ",
        "Missing directory at line 7 of ", "Missing key at line 8 of "})
    EXPECT_NE(log.find(what + file), std::string::npos) << what << "\n" << log;

  // Table definitions need a company field between key and directory. "5x" has two characters, and
  // in the second line the directory stands where the company should be.
  write("lib/isamdef6.2", "tdsls:5x:/x\ntdsls:/y\n*:*:/good\n");
  EXPECT_EQ(candidates("F_TABL:tdsls400", &log), (List{"/good/ttdsls/tsls400005"}));
  file = root() + "/lib/isamdef6.2";
  EXPECT_NE(log.find("Missing company field of 1 or 3 characters at line 1 of " + file), std::string::npos) << log;
  EXPECT_NE(log.find("Missing company field of 1 or 3 characters at line 2 of " + file), std::string::npos) << log;
}

TEST_F(Fname, MissingDefinitionFileEndsAtOnceAndIsTriedAgain) {
  std::string log;
  // Not even /tmp/x is delivered: a missing definition file ends the whole list, not just the name
  // that needed it. The log has the open error, 2 for a file not found, in place of the record
  // about a missing definition.
  EXPECT_EQ(candidates("F_OBJ:oabxyz1100;/tmp/x", &log), List{});
  EXPECT_NE(log.find("Can not open '" + root() + "/lib/fd6.2.std' error 2"), std::string::npos) << log;
  EXPECT_EQ(log.find("No definition"), std::string::npos) << log;
  write("lib/fd6.2.std", "*:/now\n");
  EXPECT_EQ(candidates("F_OBJ:oabxyz1100"), (List{"/now/oabxyz/oxyz1100"}));
  // An unknown root is not the system's root.
  unsetenv("KSE");
  // Both memories must go, or the root and the definitions found before would still answer.
  al_env_forget();
  al_fname_forget();
  EXPECT_EQ(candidates("F_OBJ:oabxyz1100"), List{});
}

TEST_F(Fname, VariableExpansion) {
  setenv("KSE_TMP", root().c_str(), 1);
  setenv("AL_FNAME_A", "alpha", 1);
  setenv("AL_FNAME_EMPTY", "", 1);
  al_env_forget();
  // Only the form with braces is expanded; "$AL_FNAME_A" and a lone "$" stay as they are. Behind a
  // host, ${KSE} is left unexpanded while other variables are filled in. On failure the output
  // keeps what was expanded up to the faulty variable.
  struct Case {
    const char* name;
    int result;
    std::string out;
  } cases[] = {
      {"${KSE}/lib/x", 1, root() + "/lib/x"},
      {"${KSE_TMP}/t", 1, root() + "/t"},
      {"a${AL_FNAME_A}b${AL_FNAME_EMPTY}c", 1, "aalphabc"},
      {"$AL_FNAME_A/$", 1, "$AL_FNAME_A/$"},
      {"host!${KSE}/x:${AL_FNAME_A}", 1, "host!${KSE}/x:alpha"},
      {"x/${AL_FNAME_UNSET}/y", 0, "x/"},
      {"x/${AL_FNAME_A", 0, "x/"},
  };
  char out[512];
  for (const Case& c : cases) {
    EXPECT_EQ(expand_fname(c.name, out, sizeof out), c.result) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
  // Room for seven characters and the closing zero. The second "alpha" would make ten, so it is
  // left out completely instead of being cut.
  char small[8];
  EXPECT_EQ(expand_fname("${AL_FNAME_A}${AL_FNAME_A}", small, sizeof small), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_STREQ(small, "alpha");
  setenv("KSE", "C:\\root", 1);
  al_env_forget();
  // With the last argument 1 the root keeps its backslashes. The plain call below turns those of
  // the root into slashes but leaves the one from the name itself.
  EXPECT_EQ(expand_fname_ex("${KSE}\\x", out, sizeof out, 1), 1);
  EXPECT_STREQ(out, "C:\\root\\x");
  EXPECT_EQ(expand_fname("${KSE}\\x", out, sizeof out), 1);
  EXPECT_STREQ(out, "C:/root\\x");
}

TEST_F(Fname, NamedOpensGoThroughTheDefinitions) {
  write("lib/fd6.2.std", "*:${KSE}/d1:${KSE}/d2\n");
  write("lib/auditdef6.2", "*:*:${KSE}/audit\n");
  // The object exists in the second directory only, so the open has to fail in d1 and carry on to
  // d2.
  write("d2/oabxyz/oxyz1100", "object");
  write("lib/defaults/al_1_test", "al_fname_res: from the root\n");
  char out[AL_EXPLODE_PATH];

  AlStream* s = kelo_sopen("{nofdlog}F_OBJ:oabxyz1100", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sgetc(s), 'o');
  sclose(s);
  // The path of the candidate that was opened is remembered, so a caller can tell where a logical
  // name led.
  EXPECT_EQ(std::string(get_last_exploded_fname_ptr()), root() + "/d2/oabxyz/oxyz1100");
  EXPECT_EQ(al_full_object_name("oabxyz1100", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), root() + "/d2/oabxyz/oxyz1100");
  EXPECT_EQ(al_object_avail("oabxyz1100"), 1);
  ::testing::internal::CaptureStderr();
  // The name "oabsent" splits into the directory "oabsen" and the file "osent". The record names
  // the candidate in d2, as that was the last one tried.
  EXPECT_EQ(al_object_avail("oabsent"), 0);
  EXPECT_EQ(al_full_object_name("oabsent", out, sizeof out), 0);
  std::string log = ::testing::internal::GetCapturedStderr();
  // A failed search empties the result, so the path found earlier in the test cannot be mistaken
  // for this one.
  EXPECT_STREQ(out, "");
  EXPECT_NE(log.find("No definition in definition file for sopen(F_OBJ:oabsent, " + root() + "/d2/oabsen/osent)"),
            std::string::npos)
      << log;

  // Files below the root, through the resources module.
  EXPECT_EQ(al_loadres("lib/defaults/al_1_test"), 1);
  char value[64];
  ASSERT_EQ(al_getres_by_name("al_fname_res", value, sizeof value), 1);
  EXPECT_STREQ(value, "from the root");

  // The company comes from the argument, 12, and not from the user, whose company is 5.
  ASSERT_EQ(explode_aname("tdsls400", out, sizeof out, 12), 1);
  EXPECT_EQ(std::string(out), root() + "/audit/atdsls/asls400012.inf");
  EXPECT_EQ(explode_tname(nullptr, "tdsls400", out, sizeof out), 0);  // no table definitions
  EXPECT_STREQ(out, "");
}

TEST_F(Fname, TraceOnStandardError) {
  static int16_t level = 0x400;
  static AlResource table[] = {
      {"debug_level", &level, AL_RES_SHORT, 0, nullptr, nullptr, "", nullptr},
      {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  write("lib/fd6.2.std", "*:/d\n");
  candidates("F_BRDD:dabxyz");  // loads the definitions before the trace is on
  al_add_resources(table);
  std::string log;
  // {nolog} keeps log records out of standard error, which the trace shares, so the text can be
  // compared as a whole.
  candidates("{nolog}F_BRDD:dabxyz", &log);
  // Two calls were made: the first expands the name to its single candidate, the second finds no
  // more and therefore has no "_explode" line.
  EXPECT_EQ(log,
            "_explode_fname :({nolog}F_BRDD:dabxyz)\n"
            "_explode :(/d/dabxyz/dabxyz)\n"
            "_explode_fname :({nolog}F_BRDD:dabxyz)\n");
}

}  // namespace
