// ntkshell and the installation's shared area: once the manager has made
// the area (loading the character sets, locales and Unicode tables into
// it), ntkshell takes them from there and opens none of their files; with
// -install (no area) it reads them into its own memory.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/test/free_area.h"
#include "test/support/kse_test.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(NtkshellSharedArea, TextTablesComeFromTheArea) {
  // A sample installation of its own, whose area name no other test's area has.
  auto installation = shm_test::free_area_installation();
  std::string error;
  ASSERT_TRUE(ksetest::make_sample_installation(installation->root(), &error)) << error;
  const std::string root = installation->root();
  ksetest::RunOptions o;
  o.env = {"KSE=" + root, "KSE_TMP=" + root + "/tmp", "KSE_LOG=" + root + "/log", "TZ=UTC",
           "ASAN_OPTIONS=detect_leaks=0"};
  o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "USER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL", "SHMTYPE"};
  o.timeout_seconds = 60;
  char name[600];
  const std::string area = shm_area_name(name, sizeof name) ? name : "";
  const std::string control = shm_control_name(name, sizeof name) ? name : "";
  auto manager = std::make_unique<ksetest::Child>(
      std::vector<std::string>{ksetest::bin_path("shmmgr"), "create", "-f", "-s", "16777216"}, o);
  ASSERT_EQ(manager->read_line(), "created") << manager->err();

  const std::string log = installation->path("tmp/shm.log"), calls = installation->path("tmp/openat.txt");
  ksetest::RunResult r = ksetest::run_program({"strace", "-f", "-qq", "-e", "trace=openat", "-o", calls,
                                               ksetest::bin_path("ntkshell"), "-server", "-dbgvss", "-keeplog",
                                               "-logfile", log},
                                              o);
  const std::string said = r.err + ksetest::read_file(log);
  EXPECT_EQ(r.status, 0) << said;
  EXPECT_TRUE(contains(said, "Found locales in shared memory\n")) << said;
  EXPECT_TRUE(contains(said, "VSS: Found charactersets in shared memory\n")) << said;
  EXPECT_FALSE(contains(said, "no shared memory available")) << said;
  const std::string opened = ksetest::read_file(calls);
  ASSERT_TRUE(contains(opened, "lib/defaults/ntkshell")) << opened;
  for (const char* file : {"lib/vss_c6.2", "lib/vss_locale6.2", "lib/unicode/"})
    EXPECT_FALSE(contains(opened, file)) << file;

  // Without the area: the same start, its tables read from the files.
  const std::string own = installation->path("tmp/install.log");
  ksetest::RunResult alone = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-server", "-install", "-dbgvss", "-keeplog", "-logfile", own}, o);
  const std::string said_alone = alone.err + ksetest::read_file(own);
  EXPECT_EQ(alone.status, 0) << said_alone;
  EXPECT_TRUE(contains(said_alone, "VSSsetlocale: no shared memory available\n")) << said_alone;
  EXPECT_FALSE(contains(said_alone, "Found locales in shared memory")) << said_alone;
  EXPECT_TRUE(contains(said_alone, "Current locale = ISO-8859-1\n")) << said_alone;
  EXPECT_TRUE(contains(said, "Current locale = ISO-8859-1\n")) << said;

  manager.reset();
  if (!area.empty()) shm_unlink(area.c_str());
  if (!control.empty()) shm_unlink(control.c_str());
}

}  // namespace
