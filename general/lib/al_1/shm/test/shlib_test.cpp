// Shared libraries: the search path in its order, a variable naming the
// library, the current directory never searched, symbols and the failure
// lines; with two copies of a small library that answer differently.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/shm/al_shlib.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace {

namespace fs = std::filesystem;

// Both copies are installed below under the same file name, shprobe.so, so only the number they
// return tells which one was loaded.
std::string probe(const char* copy) { return std::string(KSE_BINARY_DIR) + "/lib/shprobe_" + copy + ".so"; }

// Copy a answers 1 and copy b answers 2. A failed lookup gives -1, which matches neither, so the
// expectation fails instead of calling through a null pointer.
int value_of(void* handle) {
  auto* f = reinterpret_cast<int (*)()>(sli_trysym(handle, "probe_value"));
  return f ? f() : -1;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An installation root with copy b as "$KSE/shlib/shprobe.so", copy a in
// another directory, and a PATH without either.
class ShlibTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("PATH");
    // An unset PATH is saved as empty, and TearDown then sets it to the empty string.
    saved_path_ = path ? path : "";
    setenv("PATH", "/usr/bin:/bin", 1);
    // Tests set this variable and TearDown leaves it set, so each test has to start by clearing
    // it.
    unsetenv("KSE_LIB_PATH");
    setenv("KSE", root_.path().c_str(), 1);
    al_env_forget();
    fs::create_directories(root_.path() + "/shlib");
    fs::copy_file(probe("b"), root_.path() + "/shlib/shprobe.so");
    fs::create_directories(other_.path() + "/a");
    fs::copy_file(probe("a"), other_.path() + "/a/shprobe.so");
    // The first directory outlives a test within the process; one left over would win over the
    // directories prepared here.
    sli_1st_libpath(nullptr);
  }
  void TearDown() override {
    sli_1st_libpath(nullptr);
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("KSE_TEST_DRIVER");
    al_env_forget();
  }
  std::string a_dir() const { return other_.path() + "/a"; }

  ksetest::TempDir root_, other_;
  std::string saved_path_;
};

TEST_F(ShlibTest, SearchOrder) {
  void* h = sli_open("shprobe", nullptr);  // "$KSE/shlib"
  EXPECT_EQ(value_of(h), 2);
  EXPECT_EQ(sli_close(h), 0);
  sli_1st_libpath(a_dir().c_str());  // the first directory wins
  // The part from '!' on takes no part in the file search.
  h = sli_open("shprobe!args", nullptr);
  EXPECT_EQ(value_of(h), 1);
  sli_close(h);
  // An empty string takes the first directory away again. Otherwise copy a would still be found
  // through it, and the next open would prove nothing about KSE_LIB_PATH.
  sli_1st_libpath("");
  setenv("KSE_LIB_PATH", (std::string("relative:;") + a_dir()).c_str(), 1);  // before "$KSE/shlib"
  h = sli_open("shprobe", nullptr);
  EXPECT_EQ(value_of(h), 1);
  sli_close(h);
  const std::string path = sli_search_path();
  // Position 0 pins the start of the path and its order; whatever follows "$KSE/shlib" is left
  // open. The relative entry of KSE_LIB_PATH must not show up.
  EXPECT_EQ(path.find("/usr/lib;/usr/bin;/bin;" + a_dir() + ";" + root_.path() + "/shlib"), 0u) << path;
}

TEST_F(ShlibTest, VariableNamesTheLibrary) {
  // A full path is loaded whatever the caller's path says.
  setenv("KSE_TEST_DRIVER", (a_dir() + "/shprobe.so").c_str(), 1);
  // The argument names copy b and the variable copy a, so 1 shows that the variable decided.
  void* h = sli_open((root_.path() + "/shlib/shprobe.so").c_str(), "KSE_TEST_DRIVER");
  EXPECT_EQ(value_of(h), 1);
  sli_close(h);
  // A name: its part before '!' gets the suffix and is searched.
  setenv("KSE_TEST_DRIVER", "shprobe!-x -y", 1);
  // No "nosuch" library is installed here, so 2 can only come from the name in the variable.
  h = sli_open("nosuch", "KSE_TEST_DRIVER");
  EXPECT_EQ(value_of(h), 2);
  sli_close(h);
  // An empty value leaves the choice to the path.
  setenv("KSE_TEST_DRIVER", "", 1);
  // A search by name would find copy b; 1 shows that the caller's path was used.
  h = sli_open((a_dir() + "/shprobe.so").c_str(), "KSE_TEST_DRIVER");
  EXPECT_EQ(value_of(h), 1);
  sli_close(h);
}

TEST_F(ShlibTest, NothingLoadableLogsOneLine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(sli_open("nosuchlib", "KSE_TEST_UNSET"), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "Load of shared library failed"), 1u) << log;
  EXPECT_NE(log.find("Load of shared library failed 'nosuchlib','KSE_TEST_UNSET'; "), std::string::npos) << log;
  testing::internal::CaptureStderr();
  // A null name is logged as 'NULL', but a null variable as an empty string.
  EXPECT_EQ(sli_open(nullptr, nullptr), nullptr);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Load of shared library failed 'NULL',''; "), std::string::npos) << log;
  testing::internal::CaptureStderr();
  // Unlike sli_open, a failing sli_access writes nothing.
  EXPECT_EQ(sli_access("nosuchlib", nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ShlibTest, TheCurrentDirectoryIsNeverSearched) {
  // With copy b gone, copy a in the current directory is the only one left, so a non-null handle
  // would mean that directory was searched.
  fs::remove(root_.path() + "/shlib/shprobe.so");
  const fs::path saved = fs::current_path();
  fs::current_path(a_dir());
  setenv("PATH", ":.:/usr/bin:", 1);  // empty and "." entries mean the current directory
  setenv("KSE_LIB_PATH", ".;shlib", 1);
  testing::internal::CaptureStderr();
  void* h = sli_open("shprobe", nullptr);
  void* h2 = sli_open("shprobe.so", nullptr);
  testing::internal::GetCapturedStderr();
  // The current directory belongs to the whole process, so it is restored before anything is
  // checked.
  fs::current_path(saved);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(h2, nullptr);
  // An explicit path still loads.
  h = sli_open((a_dir() + "/shprobe.so").c_str(), nullptr);
  EXPECT_EQ(value_of(h), 1);
  sli_close(h);
}

TEST_F(ShlibTest, Symbols) {
  void* h = sli_open("shprobe", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(sli_sym(h, "probe_value"), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sli_sym(h, "no_such_symbol"), nullptr);
  EXPECT_EQ(sli_sym(h, nullptr), nullptr);
  EXPECT_EQ(sli_trysym(h, "no_such_symbol"), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  // Three lookups fail but only two lines appear, because sli_trysym stays silent.
  EXPECT_EQ(count(log, "Load of symbol failed"), 2u) << log;
  EXPECT_NE(log.find("Load of symbol failed 'no_such_symbol'"), std::string::npos);
  EXPECT_NE(log.find("Load of symbol failed 'NULL'"), std::string::npos);
  EXPECT_EQ(sli_close(h), 0);
  EXPECT_EQ(sli_close(nullptr), 0);
}

TEST_F(ShlibTest, DebugTraces) {
  sli_set_debug(0x80000);
  testing::internal::CaptureStderr();
  void* h = sli_open("shprobe", nullptr);
  std::string trace = testing::internal::GetCapturedStderr();
  // Comparing the whole text also shows that the directories tried before the hit leave no trace
  // line.
  EXPECT_EQ(trace, "sli_open(" + root_.path() + "/shlib/shprobe.so) OK\n");
  sli_close(h);
  sli_set_debug(0x400);
  testing::internal::CaptureStderr();
  h = sli_open("shprobe", nullptr);
  trace = testing::internal::GetCapturedStderr();
  // The errno value is not compared, only the text around it.
  EXPECT_EQ(trace.find("sli_open(" + root_.path() + "/shlib/shprobe.so) (errno="), 0u) << trace;
  EXPECT_NE(trace.find(") with path '/usr/lib;"), std::string::npos) << trace;
  sli_close(h);
  // The debug setting is shared by the process; left on, it could add output to tests that compare
  // stderr exactly.
  sli_set_debug(0);
}

TEST_F(ShlibTest, AddEnvPath) {
  // Unset and empty PATH must both give the bare directory: a stray ':' would add an empty entry,
  // which means the current directory.
  unsetenv("PATH");
  sli_addenvpath("/opt/one");
  EXPECT_STREQ(getenv("PATH"), "/opt/one");
  setenv("PATH", "", 1);
  sli_addenvpath("/opt/one");
  EXPECT_STREQ(getenv("PATH"), "/opt/one");
  sli_addenvpath("/opt/two");
  EXPECT_STREQ(getenv("PATH"), "/opt/two:/opt/one");
  sli_addenvpath("");
  sli_addenvpath(nullptr);
  EXPECT_STREQ(getenv("PATH"), "/opt/two:/opt/one");
}

}  // namespace
