// proflaunch as a program: help and version (an unknown option fails with
// the help on standard error), the control file named after
// the launcher's own file (also when copied under another name), its
// arguments passed on behind the control file's command, and the failures
// (no control file, an empty one, a profiler that cannot start); and the
// splitting of the composed command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "general/misc/proflaunch_prog.h"
#include "test/support/kse_test.h"

namespace {

// The built launcher copied into the folder under `name`.
std::string copy_launcher(const ksetest::TempDir& dir, const std::string& name) {
  const std::string path = dir.path() + "/" + name;
  bool ok = false;
  ksetest::write_file(path, ksetest::read_file(ksetest::bin_path("proflaunch"), &ok));
  EXPECT_TRUE(ok);
  chmod(path.c_str(), 0755);
  return path;
}

TEST(Proflaunch, HelpAndVersion) {
  ksetest::TempDir dir("proflaunch");
  const std::string self = copy_launcher(dir, "proflaunch");
  const std::string control = dir.path() + "/proflaunch.txt";
  const std::string help = "This program will open a file named '" + control +
                           "'.\nThis file must contain at least the following 2 fields on the first line:\n"
                           "(Path)Profiler (Path)ntkshell.exe\n\nThis program can be renamed to allow profiling "
                           "other executables.\nPlease find more information in remaining lines of the file '" +
                           control + "'.\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-h"}, {"/h"}, {"-?"}, {"/?"}, {"--help"}}) {
    std::vector<std::string> argv = {self};
    argv.insert(argv.end(), args.begin(), args.end());
    const ksetest::RunResult r = ksetest::run_program(argv);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err, "");
  }
  // An option it does not know: the help on standard error, and a failure.
  for (const char* option : {"-x", "/x", "--bogus", "-"}) {
    const ksetest::RunResult r = ksetest::run_program({self, option});
    EXPECT_EQ(r.status, 255) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_EQ(r.err, help) << option;
  }
  for (const char* v : {"-V", "/v"}) {
    const ksetest::RunResult r = ksetest::run_program({self, v});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("This program"), std::string::npos);
  }
}

TEST(Proflaunch, FailuresAreLoggedAndGiveMinusOne) {
  ksetest::TempDir dir("proflaunch");
  const std::string self = copy_launcher(dir, "stand.in.exe");
  ksetest::RunResult r = ksetest::run_program({self, "a", "b"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("File '" + dir.path() + "/stand.in.txt' not found."), std::string::npos) << r.err;

  ksetest::write_file(dir.path() + "/stand.in.txt", "");
  r = ksetest::run_program({self, "a"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Cannot read \"" + dir.path() + "/stand.in.txt\""), std::string::npos) << r.err;

  ksetest::write_file(dir.path() + "/stand.in.txt", dir.path() + "/no-such-profiler ntkshell\nnotes\n");
  r = ksetest::run_program({self, "a"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Could not start profiler with command line '" + dir.path() +
                       "/no-such-profiler ntkshell a' composed from file '" + dir.path() + "/stand.in.txt'"),
            std::string::npos)
      << r.err;
}

// Copied as "myprog": reads myprog.txt; arguments, even one that begins
// with "-", follow the control file's command; shell characters are plain.
TEST(Proflaunch, StartsTheComposedCommandDetached) {
  ksetest::TempDir dir("proflaunch");
  const std::string self = copy_launcher(dir, "myprog");
  const std::string out = dir.path() + "/args.out";
  ksetest::write_file(dir.path() + "/record.sh", "printf '%s\\n' \"$@\" > \"" + out + ".part\"; mv \"" + out +
                                                     ".part\" \"" + out + "\"\n");
  ksetest::write_file(dir.path() + "/myprog.txt",
                      "/bin/sh " + dir.path() + "/record.sh \"" + dir.path() + "/ntk shell\"\nfree text\n");
  const ksetest::RunResult r = ksetest::run_program({self, "-dbg", "x;y", "$(touch z)"});
  EXPECT_EQ(r.status, 0) << r.err;
  bool ok = false;
  std::string args;
  for (int i = 0; i < 100 && !ok; ++i) {
    args = ksetest::read_file(out, &ok);
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(args, dir.path() + "/ntk shell\n-dbg\nx;y\n$(touch\nz)\n");
  EXPECT_FALSE(ksetest::file_exists(dir.path() + "/z"));
}

TEST(Proflaunch, SplitsCommandLines) {
  using V = std::vector<std::string>;
  const std::pair<std::string, V> cases[] = {
      {"prof  ntkshell.exe", {"prof", "ntkshell.exe"}},
      {"\"C:\\Program Files\\prof\" a", {"C:\\Program Files\\prof", "a"}},
      {"a\\\\\"b c\" d", {"a\\b c", "d"}},
      {"a\\\"b", {"a\"b"}},
      {"\"\" x", {"", "x"}},
      {"\t x \t", {"x"}},
      {"", {}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(proflaunch::split_command_line(line), words) << line;
  EXPECT_EQ(proflaunch::control_file("/a/b.c/prog"), "/a/b.c/prog.txt");
  EXPECT_EQ(proflaunch::control_file("/a/prog.exe"), "/a/prog.txt");
}

}  // namespace
