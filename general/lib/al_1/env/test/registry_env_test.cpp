// Registry environments: values below an environment's key, key deletion
// and copy, the environment's variables and environment blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_registry.h"
#include "platform/registry/kreg.h"
#include "test/support/kse_test.h"

namespace {

// Members are built before SetUp and destroyed after TearDown, so both al_registry_forget calls
// run while KSE_REGISTRY and KSE_NAME hold the test's values.
class RegistryEnv : public ::testing::Test {
 protected:
  void SetUp() override { al_registry_forget(); }
  void TearDown() override { al_registry_forget(); }
  // Must stay declared above registry, whose initialiser calls dir.file. Destruction runs in
  // reverse, so the directory outlives the variable that names a path in it.
  ksetest::TempDir dir{"regenv"};
  ksetest::ScopedEnv registry{"KSE_REGISTRY", dir.file("reg")};
  ksetest::ScopedEnv name{"KSE_NAME", "prod"};
};

TEST_F(RegistryEnv, ValuesOfTheEnvironment) {
  EXPECT_STREQ(GetKseName(), "prod");
  ASSERT_EQ(RegStringSet("Sub", "Text", "%KSE_TEST_HOME%\\x"), 1);
  // The variable is set only after the value was stored, so the expanded text below shows that
  // %NAME% is resolved on reading, not on writing.
  ksetest::ScopedEnv home("KSE_TEST_HOME", "/home/k");
  char buffer[64];
  ASSERT_EQ(RegStringGet("Sub", "Text", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "/home/k\\x");
  ASSERT_EQ(RegIntSet("Sub", "Number", -5), 1);
  int32_t number = 0;
  ASSERT_EQ(RegIntGet("Sub", "Number", &number), 1);
  EXPECT_EQ(number, -5);
  // A number can also be read as text and comes back in decimal.
  ASSERT_EQ(RegStringGet("Sub", "Number", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "-5");
  EXPECT_EQ(RegStringGet("Sub", "Missing", buffer, sizeof buffer), 0);
  // The expanded text has 9 characters and needs 10 bytes, so 5 fail the call.
  EXPECT_EQ(RegStringGet("Sub", "Text", buffer, 5), 0);  // too small

  const char* texts[] = {"one", "", "three"};
  ASSERT_EQ(RegMultiStringSet("Sub", "List", 3, texts), 1);
  char* out[4];
  // On entry count is the room in out, on return the number of texts found. It is therefore set
  // again before the next read.
  int count = 3;
  ASSERT_EQ(RegMultiStringGet("Sub", "List", &count, out, buffer, sizeof buffer), 1);
  EXPECT_EQ(count, 1);  // an empty text ends the list
  count = 3;
  const char* two[] = {"a", "bc"};
  ASSERT_EQ(RegMultiStringSet("Sub", "List", 2, two), 1);
  ASSERT_EQ(RegMultiStringGet("Sub", "List", &count, out, buffer, sizeof buffer), 1);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(out[0], "a");
  EXPECT_STREQ(out[1], "bc");
  // Two texts are stored but there is room for one: the call fails instead of handing out the
  // first.
  count = 1;
  EXPECT_EQ(RegMultiStringGet("Sub", "List", &count, out, buffer, sizeof buffer), 0);
  // With their terminators the two texts take 2041 + 8 = 2049 bytes, and the whole set is refused.
  std::string big(2040, 'x');
  const char* large[] = {big.c_str(), "1234567"};
  EXPECT_EQ(RegMultiStringSet("Sub", "Big", 2, large), 0);
  EXPECT_EQ(RegStringGet("Sub", "Big", buffer, sizeof buffer), 0);

  // A null name deletes the key named last, not while it has subkeys.
  ASSERT_EQ(RegStringSetEx("prod", "Sub\\Inner", "v", "1"), 1);
  EXPECT_EQ(RegStringSetEx("prod", "Sub", nullptr, nullptr), 0);
  EXPECT_EQ(RegStringSetEx("prod", "Sub\\Inner", nullptr, nullptr), 1);
  EXPECT_EQ(RegStringSetEx("prod", "Sub", "Text", nullptr), 1);  // a null text deletes the value
  EXPECT_EQ(RegStringGet("Sub", "Text", buffer, sizeof buffer), 0);

  // Copied before prod is deleted, so the last two reads show that the copy stands on its own.
  // Number is used because Text is already gone.
  ASSERT_EQ(RegCopyKey(REG_HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelo\\prod", REG_HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelo\\copy"), 1);
  ASSERT_EQ(RegIntGetEx("copy", "Sub", "Number", &number), 1);
  EXPECT_EQ(RegDelKeloKeyEx("prod", nullptr), 1);
  EXPECT_EQ(RegIntGetEx("prod", "Sub", "Number", &number), 0);
  EXPECT_EQ(RegIntGetEx("copy", "Sub", "Number", &number), 1);
}

TEST_F(RegistryEnv, RootsNamesAndEnvironmentBlocks) {
  ASSERT_EQ(RegStringSetEx("prod", nullptr, "KSE", "C:/kse/Prod"), 1);
  ASSERT_EQ(RegStringSetEx("test", nullptr, "KSE", "/opt/test"), 1);
  ASSERT_EQ(RegStringSetEx("prod", "Environment", "KSE_TMP", "%KSE%\\tmp"), 1);
  ASSERT_EQ(RegStringSetEx("prod", "Environment", "Path", "%KSE%\\bin"), 1);
  ASSERT_EQ(RegIntSetEx("prod", "Environment", "LEVEL", 3), 1);
  char buffer[256];
  EXPECT_STREQ(GetKseForKseName("prod", buffer, sizeof buffer), "C:/kse/Prod");
  EXPECT_EQ(GetKseForKseName("", buffer, sizeof buffer), nullptr);
  // The root is matched without regard to case or the kind of slash: c:\KSE\prod finds
  // C:/kse/Prod.
  EXPECT_STREQ(GetKseNameForKse("c:\\KSE\\prod", buffer, sizeof buffer), "prod");
  EXPECT_EQ(GetKseNameForKse("/nowhere", buffer, sizeof buffer), nullptr);
  // The buffer still held "prod" from the call before, so a miss must have emptied it.
  EXPECT_STREQ(buffer, "");

  std::vector<std::string> seen;
  // The lambda captures nothing so that it converts to a plain function pointer; the vector
  // travels through the user argument.
  auto collect = [](void* user, const char* n, const char* v) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(n) + "=" + v);
    return 0;
  };
  // The name and the root given as arguments come first, /r and not the registered C:/kse/Prod.
  // The Environment values follow in the order they were set, still unexpanded, and Path gains a
  // reference to the inherited path.
  EXPECT_EQ(EnumKseEnvironment(1, "prod", "/r", collect, nullptr, &seen), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"KSE_NAME=prod", "KSE=/r", "KSE_TMP=%KSE%\\tmp", "Path=%KSE%\\bin;%Path%",
                                            "LEVEL=3"}));
  seen.clear();
  EXPECT_EQ(EnumKseEnvironment(0, "missing", "/r", collect, nullptr, &seen), 2);

  // Gives the appended %Path% a known value: %KSE%\bin;%Path% becomes /r\bin;/usr/bin. The names
  // Path and PATH match although their case differs.
  ksetest::ScopedEnv path("PATH", "/usr/bin");
  char* block = CreateKseEnvBlock("prod", "/r");
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(GetVarFromKseEnvBlock(block, "kse_tmp"), "/r\\tmp");
  EXPECT_STREQ(GetVarFromKseEnvBlock(block, "PATH"), "/r\\bin;/usr/bin");
  EXPECT_STREQ(GetVarFromKseEnvBlock(block, "KSE_NAME"), "prod");
  EXPECT_STREQ(GetVarFromKseEnvBlock(block, "level"), "3");
  // Sorted without regard to case; an equal name replaces its entry.
  std::string previous;
  int entries = 0;
  // The block is a run of terminated NAME=value strings closed by an empty one, so each step skips
  // one string and its terminator.
  for (const char* p = block; *p; p += strlen(p) + 1, ++entries) {
    std::string n = std::string(p).substr(0, std::string(p).find('='));
    EXPECT_LE(strcasecmp(previous.c_str(), n.c_str()), 0) << previous << " " << n;
    previous = n;
  }
  // The returned pointer takes the place of the old one, and it is the one freed below.
  block = AddVarToKseEnvBlock(block, "path", "/x");
  int after = 0;
  for (const char* p = block; *p; p += strlen(p) + 1) ++after;
  EXPECT_EQ(after, entries);
  EXPECT_STREQ(GetVarFromKseEnvBlock(block, "Path"), "/x");
  FreeKseEnvBlock(block);

  char out[16];
  // Names match without regard to case, and an unknown one stays in the text with its percent
  // signs.
  EXPECT_EQ(ExpandEnvString("%KSE%/%none%/%kse_name%", out, sizeof out, 1, "p", "/r", nullptr, nullptr), 0);
  EXPECT_STREQ(out, "/r/%none%/p");
  // Eight times "/rr" is 24 characters. The call reports -1 but leaves the 15 that fit,
  // terminated.
  EXPECT_EQ(ExpandEnvString("%KSE%%KSE%%KSE%%KSE%%KSE%%KSE%%KSE%%KSE%", out, sizeof out, 1, "p", "/rr", nullptr,
                            nullptr),
            -1);
  EXPECT_EQ(strlen(out), 15u);
  EXPECT_EQ(QuoteString("a b", out, sizeof out), 1);
  EXPECT_STREQ(out, "\"a b\"");
  // A text that already begins with a quote is left as it is.
  EXPECT_EQ(QuoteString("\"q", out, sizeof out), 1);
  EXPECT_STREQ(out, "\"q");
  // Bare, abc would fit in 5 bytes; with quotes it needs 6, and the call is refused.
  EXPECT_EQ(QuoteString("abc", out, 5), 0);
}

}  // namespace

#include "general/lib/al_1/env/al_perf.h"

namespace {

TEST(PerfCounter, NoPublishingServiceGivesNullReferencesOnce) {
  // Needed for the message count below: the failure is told once, so the test must start from a
  // fresh state.
  perf_counter_reset();
  ::testing::internal::CaptureStderr();
  PerfCounterRef* first = InitPerformanceCounter(1, 11);
  PerfCounterRef* second = InitPerformanceCounter(0, 8);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  size_t at = err.find("could not link to Kelo Performance Data structure");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("could not link", at + 1), std::string::npos) << "told once";
  // Callers may pass on the null reference they were given; both calls have to accept it.
  WritePerfCounterData(first, 5);
  ClosePerformanceCounter(first);
}

}  // namespace
