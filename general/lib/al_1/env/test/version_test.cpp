// Version texts, configuration lines, the checkpoint log and the profile
// settings reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_version.h"
#include "test/support/kse_test.h"

namespace {

// Kinds below and above the known ones, here -1 and 14, must give "unknown" like the gaps between
// them, not a null pointer, which EXPECT_STREQ would report as a mismatch.
TEST(Version, TextsByKind) {
  const struct {
    int kind;
    const char* text;
  } cases[] = {{0, "PA.2407"}, {1, "unknown"}, {2, "unknown"},  {3, "Intel"},   {4, "Win32"},
               {5, "unknown"}, {7, "unknown"}, {8, "7.3a.05"},  {9, "6.2"},     {11, "KeloERP basekit"},
               {12, "7.3.1.5"}, {13, "7.3.1.5"}, {14, "unknown"}, {-1, "unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(get_version(c.kind), c.text) << "kind " << c.kind;
  EXPECT_STRNE(get_version(10), "unknown");
}

TEST(Version, PrintVersionAndConfigSpecFollowTheVariable) {
  // The lower-case value shows that the comparison respects case: of the three runs only "PRINT"
  // may print the config spec.
  for (const char* value : {"PRINT", "print", static_cast<const char*>(nullptr)}) {
    std::string text = value != nullptr ? value : "";
    ksetest::ScopedEnv spec("CONFIGSPEC", value != nullptr ? &text : nullptr);
    ::testing::internal::CaptureStderr();
    print_version(0);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string head = std::string("Copyright       ") + get_version(10) + "\nProduct version 7.3a.05\nPort number     PA.2407\n";
    // Only as many characters as the head has are compared, since the config spec may follow it.
    ASSERT_EQ(err.substr(0, head.size()), head) << err;
    bool printed = err.find("Config spec: \n") != std::string::npos;
    EXPECT_EQ(printed, value != nullptr && std::string(value) == "PRINT") << err;
    if (printed) {
      EXPECT_EQ(err.find("# build"), std::string::npos) << "comment lines are not printed";
      EXPECT_EQ(err.find("@(#)"), std::string::npos) << "markers are not printed";
      // The last line of the spec must be followed directly by a rule of 55 dashes.
      EXPECT_NE(err.find("release 6.2\n" + std::string(55, '-') + "\n"), std::string::npos) << err;
    }
  }
}

TEST(Version, LibraryVersionRecords) {
  const char* records[] = {"MARKER0001line 1", "MARKER0002line 2", "MARKER0003line 3", "MARKER0004line 4",
                           "MARKER0005line 5", "MARKER0006line 6", "MARKER0007line 7", "MARKER0008line 8",
                           nullptr};
  std::string dashes(55, '-');
  std::string copyright = std::string("Copyright       ") + get_version(10) + "\n";
  ::testing::internal::CaptureStderr();
  print_lib_version(records);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, dashes + "\nProduct ver.: 7.3a.05\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n" +
                     dashes + "\n" + copyright);
  ::testing::internal::CaptureStderr();
  print_version_ex(2, records);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, dashes + "\nline 8\n" + dashes + "\n" + copyright);
  ::testing::internal::CaptureStderr();
  // Mode 1 needs no records, so null is passed; it prints the same three lines as print_version,
  // but here nothing may follow them.
  print_version_ex(1, nullptr);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, copyright + "Product version 7.3a.05\nPort number     PA.2407\n");
}

// The version note the build writes: the probe library carries 1.2.3.4,
// the test program al_1_testprog the project's version; files without a
// note, or that are no ELF files, give -1 and an empty text.
TEST(Version, FileVersionsComeFromTheBuildsVersionNote) {
  const std::string bin = std::string(KSE_BINARY_DIR);
  // The two readers differ in what they return for one file: `fixed` is what get_bin_version
  // gives, `text` what get_DLL_version gives. Both share the expected result code.
  struct Case {
    std::string file;
    int result;
    const char* fixed;
    const char* text;
  };
  const Case cases[] = {
      {bin + "/lib/verprobe.so", 0, "1.2.3.4", "1.2.3.4 (probe build)"},
      {bin + "/test-bin/al_1_testprog", 0, "7.3.1.5", "7.3.1.5"},
      {bin + "/lib/shprobe_a.so", -1, "", ""},
      {"/etc/passwd", -1, "", ""},
      {"/no/such/file", -1, "", ""},
  };
  for (const Case& c : cases) {
    // The "x" would still be there if a failing call left the buffer alone, so the failing cases
    // also prove that the output is overwritten.
    char out[64] = "x";
    EXPECT_EQ(get_bin_version(c.file.c_str(), out, sizeof out), c.result) << c.file;
    EXPECT_STREQ(out, c.fixed) << c.file;
    strcpy(out, "x");
    EXPECT_EQ(get_DLL_version(c.file.c_str(), out, sizeof out), c.result) << c.file;
    EXPECT_STREQ(out, c.text) << c.file;
  }
  char small[6];
  EXPECT_EQ(get_DLL_version(cases[0].file.c_str(), small, sizeof small), 0);
  EXPECT_STREQ(small, "1.2.3");
}

TEST(Version, ToolsLevelUndecidedWithoutTheToolsObject) {
  ksetest::Installation installation;
  al_env_forget();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(determine_DT_version());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to determine Development Tools version (could not explode 'F_OBJ:oxqiex1287')"),
            std::string::npos)
      << err;
  // As long as the level is undecided, the release comparison has to answer false as well.
  EXPECT_FALSE(is_GTEQ_release());
}

// Resets the environment and checkpoint state on both sides of each test, because the log's state
// outlives a single test. The installation is a member, so it exists before SetUp runs and is
// still there during TearDown.
class Checkpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    al_env_forget();
    chkpnt_reset();
  }
  void TearDown() override {
    chkpnt_reset();
    al_env_forget();
  }
  ksetest::Installation installation;
};

TEST_F(Checkpoint, OffWithoutTheVariable) {
  ksetest::ScopedEnv off("CHKPNT", nullptr);
  ksetest::ScopedEnv file("CHKPNT_FILE", nullptr);
  ChkpntRecord record{};
  ChkpntStart(&record);
  ChkpntStop(&record, "tag", "message");
  // The default log is named after the process id, so the test builds the name from getpid().
  EXPECT_FALSE(ksetest::file_exists(installation.path("log/chkpnt" + std::to_string(getpid()) + ".log")));
}

TEST_F(Checkpoint, NestedLinesInTheDefaultFile) {
  // Text after the leading 1 does not keep the checkpoints from being switched on.
  ksetest::ScopedEnv on("CHKPNT", "1yes");
  ksetest::ScopedEnv file("CHKPNT_FILE", "");
  ChkpntRecord outer{}, inner{};
  ChkpntStart(&outer);
  ChkpntStart(&inner);
  // The sleep lies inside both records and gives the inner one an elapsed time that can be checked
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The line feeds at the end of the message must be dropped; otherwise the line count and the
  // match of each line below would fail.
  ChkpntStop(&inner, "inner", "value %d\n\n", 42);
  ChkpntStop(&outer, "outer", "done");
  ChkpntRecord again{};
  ChkpntStart(&again);  // the level is back at the outer one's
  ChkpntStop(&again, "again", "%s", "x");

  std::string path = installation.path("log/chkpnt" + std::to_string(getpid()) + ".log");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask leaves just the permission bits: the owner may read and write, nobody else has
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = ksetest::read_file(path);
  const std::string header =
      "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message\n";
  ASSERT_EQ(text.substr(0, header.size()), header) << text;
  // Groups 1 to 3 are date, time and milliseconds, 4 the level, 5 to 9 the times, 10 the tag and
  // 11 the message. The tag cannot contain a colon, the message can.
  std::regex line(R"((\d{6}):(\d{6})\.(\d{3}):(\d{3}):(\d{4}\.\d{3}):(\d{4}\.\d{3}):(\d{4}\.\d{3}):)"
                  R"((\d{4}\.\d{3}):(\d{4}\.\d{3}):([^:]*):(.*))");
  std::string rest = text.substr(header.size());
  std::vector<std::string> lines;
  // Splits at line feeds and insists on one after the last line too, so a record cut short fails
  // here.
  for (size_t at = 0; at < rest.size();) {
    size_t end = rest.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << text;
  // A line is written when its record stops, so "inner" at level 2 comes before "outer" at level
  // 1. "again" is back at level 1, and the "Start" line precedes them all.
  const struct {
    const char* level;
    const char* tag;
    std::string message;
  } expected[] = {{"001", "Start", "progname=" + std::string(log_get_progname()) + ", pid=" +
                                        std::to_string(getpid())},
                  {"002", "inner", "value 42"},
                  {"001", "outer", "done"},
                  {"001", "again", "x"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
    EXPECT_EQ(m[4].str(), expected[i].level) << lines[i];
    EXPECT_EQ(m[10].str(), expected[i].tag) << lines[i];
    EXPECT_EQ(m[11].str(), expected[i].message) << lines[i];
    if (i == 1) {
      // The sleep was 30 ms; the limit of 0.029 seconds leaves one millisecond for rounding and
      // clock differences.
      EXPECT_GE(std::stod(m[5].str()), 0.029) << lines[i];
    }
  }
}

// The directory of the log does not exist. The failure must be reported on stderr, the stop after
// it must do no harm, and the path must not be created.
TEST_F(Checkpoint, UnopenableFileTurnsThemOff) {
  ksetest::ScopedEnv on("CHKPNT", "1");
  ksetest::ScopedEnv file("CHKPNT_FILE", installation.path("missing/dir/chk.log").c_str());
  ::testing::internal::CaptureStderr();
  ChkpntRecord record{};
  ChkpntStart(&record);
  ChkpntStop(&record, "tag", "message");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to open file '" + installation.path("missing/dir/chk.log") + "'"), std::string::npos)
      << err;
  EXPECT_FALSE(ksetest::file_exists(installation.path("missing/dir/chk.log")));
}

TEST(Profile, ReadsKeysOfSectionsBelowTheRoot) {
  ksetest::Installation installation;
  al_env_forget();
  // The blank after "first value" is dropped, while quotes keep the blanks inside them. [General]
  // and [general] count as one section, so "late" is found under either spelling.
  installation.write("lib/kelo.ini",
                     "; settings\n[General]\nName = first value \nquoted=\"  spaced  \"\n"
                     "[Other]\nname=other\n[general]\nlate=yes\n");
  installation.write("lib/Upper.INI", "[S]\nk=upper\n");
  const struct {
    const char* file;
    const char* section;
    const char* key;
    const char* result;
  } cases[] = {
      {"kelo", "General", "Name", "first value"}, {"kelo.ini", "GENERAL", "name", "first value"},
      {"Upper.INI", "s", "k", "upper"},
      {"kelo", "general", "quoted", "  spaced  "}, {"kelo", "Other", "name", "other"},
      {"kelo", "General", "late", "yes"},           {"kelo", "General", "missing", "dflt"},
      {"kelo", "Nowhere", "name", "dflt"},          {"absent", "General", "name", "dflt"},
  };
  for (const auto& c : cases) {
    char out[64];
    // The result is the length of the text delivered, also when that is the default.
    int n = ConfigStringGet(c.file, c.section, c.key, "dflt", out, sizeof out);
    EXPECT_STREQ(out, c.result) << c.file << " " << c.section << " " << c.key;
    EXPECT_EQ(n, static_cast<int>(strlen(c.result)));
  }
  char small[6];
  // The value has 11 characters but the buffer takes 5 and the terminator; the result counts what
  // was stored, not the full length.
  EXPECT_EQ(ConfigStringGet("kelo", "General", "Name", "", small, sizeof small), 5);
  EXPECT_STREQ(small, "first");
  al_env_forget();
}

}  // namespace
