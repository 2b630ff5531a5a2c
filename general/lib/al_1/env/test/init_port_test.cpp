// Program start-up (program name, process set, hooks of the modules above
// the base library, client mode) and the portability services (time with
// the installation's override, sleeps, floating-point traps).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_port.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace {

int locale_calls = 0;
int set_locale() { return ++locale_calls; }

TEST(BaseInit, NameProcessSetAndLateModules) {
  // The test process started the base library as "/bin/al_1_test".
  EXPECT_STREQ(BasePrognameGet(), "al_1_test");
  BaseInit("/other/name");  // once only
  EXPECT_STREQ(BasePrognameGet(), "al_1_test");

  // The text layer's locale, registered after start-up, is set at once.
  BaseInitSetDefaultLocale(set_locale);
  EXPECT_EQ(locale_calls, 1);
  BaseInitSetDefaultLocale(nullptr);

  BaseProcessSetSet("ntkshell <alice@host7:42> -server");
  EXPECT_STREQ(BaseProcessSetGet(), "alice@host7:42");
  BaseProcessSetSet("no<marks>here");
  std::string set = BaseProcessSetGet();
  std::string tail = ":" + std::to_string(getpid());
  ASSERT_GT(set.size(), tail.size());
  EXPECT_EQ(set.substr(set.size() - tail.size()), tail) << set;
  EXPECT_NE(set.find('@'), std::string::npos) << set;

  set_program_fullpath("/opt/kse/bin/ntkshell6.2");
  EXPECT_STREQ(get_program_fullpath(), "/opt/kse/bin/ntkshell6.2");
  EXPECT_EQ(BaseIsKW(), 0);
  EXPECT_EQ(BaseIsKwPrint(), 0);
}

// The program's name in the paths programs start with: a server started
// through a pipe has its pipe's display name for the path, whose "/" is no
// folder (its settings, resources and log records go by the program's name).
TEST(BaseInit, ProgramNameOfAStartPath) {
  struct Case {
    const char* path;
    size_t size;
    const char* name;
  };
  const Case cases[] = {
      {"/bin/al_1_test", 32, "al_1_test"},
      {"udb5_drv+(root:21247/PIPE<root@vm:21247>)", 32, "udb5_drv"},
      {"/opt/kse/bin/udb5_drv+(kelo:7/PIPE)", 32, "udb5_drv"},
      {"C:\\kse\\bin\\ntkshell.exe", 32, "ntkshell"},
      {"/opt/k+s/bin/ntkshell", 32, "ntkshell"},
      {"ntkshell6.2", 32, "ntkshell6"},
      {"/bin/a_very_long_program_name_of_forty_chars", 32, "a_very_long_program_name_of_for"},
      {"/bin/sqlrun", 4, "sql"},
      {"", 32, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    BasePrognameOf(c.path, out, c.size);
    EXPECT_STREQ(out, c.name) << c.path;
  }
}

const volatile int32_t override_record[2] = {123456789, 1};
const volatile int32_t off_record[2] = {5, 0};

TEST(Port, TimeAndItsOverride) {
  int32_t out = 0;
  int32_t now = al_time(&out);
  EXPECT_EQ(out, now);
  EXPECT_LE(std::abs(now - static_cast<int32_t>(std::time(nullptr))), 1);
  al_set_time_override_lookup([] { return override_record; });
  EXPECT_EQ(al_time(nullptr), 123456789);
  al_set_time_override_lookup([] { return off_record; });
  EXPECT_NE(al_time(nullptr), 5);
  al_set_time_override_lookup(nullptr);
  EXPECT_NE(al_time(nullptr), 123456789);
}

TEST(Port, SleepsLastAtLeastTheirTime) {
  auto start = std::chrono::steady_clock::now();
  al_msleep(20);
  al_usleep(5000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

// The trap ends the child with this code (the sanitizers would otherwise
// report the signal themselves).
void trap_exits() {
  struct sigaction action {};
  action.sa_handler = [](int) { _exit(42); };
  sigaction(SIGFPE, &action, nullptr);
}

TEST(Port, DivisionByZeroAndOverflowTrap) {
  volatile double zero = 0.0, big = 1e308, small = 1e-308;
  EXPECT_EXIT(
      {
        trap_exits();
        enable_FPE_traps();
        volatile double x = 1.0 / 3.0 * small / 1e10;  // inexact and underflow stay quiet
        (void)x;
        volatile double y = 1.0 / zero;
        (void)y;
        _exit(0);
      },
      ::testing::ExitedWithCode(42), "");
  EXPECT_EXIT(
      {
        trap_exits();
        enable_FPE_traps();
        volatile double y = big * 10.0;
        (void)y;
        _exit(0);
      },
      ::testing::ExitedWithCode(42), "");
  EXPECT_EXIT(
      {
        trap_exits();
        enable_FPE_traps();
        volatile double x = zero / zero;  // invalid stays masked
        (void)x;
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  set_max_files(100);
  setSystemVars();
}

}  // namespace
