// Tests of the shared test support itself: the process runner and the
// background child against /bin/sh and cat, temporary folders, whole files,
// and the environment that Installation and ScopedEnv set and give back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "test/support/kse_test.h"

namespace {

using ksetest::RunOptions;

std::string env_of(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "<unset>";
}

TEST(RunProgram, ExitStatusOfNormalEndsAndSignals) {
  const struct {
    const char* script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", 128 + SIGKILL},
      {"kill -TERM $$", 128 + SIGTERM},
  };
  for (const auto& c : cases) EXPECT_EQ(ksetest::run_shell(c.script).status, c.status) << c.script;
}

TEST(RunProgram, InputOutputAndErrorKeptApartAndWhole) {
  // More than a pipe holds in every direction at once: the runner must feed
  // and drain together. NUL bytes pass unchanged.
  std::string input = ksetest::random_bytes(300000, 7);
  ksetest::RunResult r = ksetest::run_shell("cat; cat >&2 </dev/null; printf 'err\\0end' >&2", {.input = input});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, std::string("err\0end", 7));

  // Arguments reach the program as they are, without a shell.
  r = ksetest::run_program({"printf", "%s|", "a b", "$HOME", "'q\""});
  EXPECT_EQ(r.out, "a b|$HOME|'q\"|");
}

TEST(RunProgram, EnvironmentAndWorkingFolder) {
  ksetest::TempDir dir;
  ksetest::ScopedEnv keep("KSE_SUPPORT_DROP", std::string("here"));
  ksetest::RunResult r =
      ksetest::run_shell("echo \"$KSE_SUPPORT_ADD:${KSE_SUPPORT_DROP-none}\"; pwd",
                         {.env = {"KSE_SUPPORT_ADD=x=y"}, .unset = {"KSE_SUPPORT_DROP"}, .cwd = dir.path()});
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(r.out, "x=y:none\n" + std::string(real) + "\n");
}

TEST(RunProgram, MissingProgramAndTimeout) {
  ksetest::RunResult r = ksetest::run_program({"/nonexistent/kse_program"});
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.err.find("cannot start /nonexistent/kse_program"), std::string::npos) << r.err;

  auto start = std::chrono::steady_clock::now();
  r = ksetest::run_program({"sleep", "30"}, {.timeout_seconds = 1});
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(RunProgram, ShellQuoteSurvivesTheShell) {
  const std::string nasty = "a 'b' \"c\" $(touch x) `id` \\ ; * \n end";
  EXPECT_EQ(ksetest::run_shell("printf %s " + ksetest::shell_quote(nasty)).out, nasty);
}

TEST(Child, LinesInputErrorAndStatus) {
  ksetest::Child child({"/bin/sh", "-c", "echo ready; read x; echo \"got $x\"; echo warn >&2; printf tail; exit 4"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.read_line(), "ready");
  EXPECT_TRUE(child.write_input("hello\n"));
  EXPECT_EQ(child.read_line(), "got hello");
  EXPECT_EQ(child.wait(), 4);
  EXPECT_EQ(child.out(), "ready\ngot hello\ntail");
  EXPECT_EQ(child.err(), "warn\n");
  EXPECT_EQ(child.read_line(), "tail");  // a last line without newline
  EXPECT_EQ(child.read_line(), "");
}

TEST(Child, SignalTimeLimitAndCleanUp) {
  ksetest::Child sleeper({"sleep", "30"});
  EXPECT_EQ(sleeper.read_line(100), "");  // nothing within the limit
  sleeper.signal(SIGTERM);
  EXPECT_EQ(sleeper.wait(), 128 + SIGTERM);

  // A child left running is killed and reaped with its object.
  pid_t pid;
  {
    ksetest::Child left({"sleep", "30"});
    pid = left.pid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_EQ(kill(pid, 0), -1);

  // A process started by the child keeps the pipes open: wait returns when
  // the child ends all the same.
  auto start = std::chrono::steady_clock::now();
  ksetest::Child parent({"/bin/sh", "-c", "sleep 5 & echo started"});
  EXPECT_EQ(parent.wait(), 0);
  EXPECT_EQ(parent.out(), "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

  ksetest::Child missing({"/nonexistent/kse_program"});
  EXPECT_FALSE(missing.started());
  EXPECT_EQ(missing.wait(), -1);
}

TEST(Files, WholeFilesFoldersAndRemoval) {
  std::string kept;
  {
    ksetest::TempDir dir("kse_support");
    kept = dir.path();
    const std::string data("bin\0ary\n", 8);
    ASSERT_TRUE(ksetest::write_file(dir.file("a/b/c.bin"), data, 0600));
    bool ok = false;
    EXPECT_EQ(ksetest::read_file(dir.file("a/b/c.bin"), &ok), data);
    EXPECT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat(dir.file("a/b/c.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ksetest::read_file(dir.file("missing"), &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(ksetest::write_file(dir.file("a/b/c.bin/under_a_file"), "x"));

    // A folder a test made unreadable goes all the same.
    ASSERT_TRUE(ksetest::make_dirs(dir.file("locked/inner"), 0755));
    ASSERT_TRUE(ksetest::write_file(dir.file("locked/inner/f"), "x"));
    chmod(dir.file("locked").c_str(), 0);

    // A forked child leaving its scope does not remove the parent's folder.
    pid_t pid = fork();
    if (pid == 0) {
      { ksetest::TempDir copy_of_nothing; }
      _exit(ksetest::file_exists(dir.file("a/b/c.bin")) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
  }
  EXPECT_FALSE(ksetest::file_exists(kept));
}

TEST(Environment, InstallationSetsAndRestores) {
  ksetest::ScopedEnv kse("KSE", std::string("/previous/root"));
  ksetest::ScopedEnv tmp("KSE_TMP", nullptr);
  std::string root;
  {
    ksetest::Installation inst;
    root = inst.root();
    EXPECT_EQ(env_of("KSE"), root);
    EXPECT_EQ(env_of("KSE_TMP"), root + "/tmp");
    EXPECT_EQ(env_of("KSE_LOG"), root + "/log");
    for (const char* sub : {"lib", "log", "tmp"}) EXPECT_TRUE(ksetest::file_exists(inst.path(sub))) << sub;
    ASSERT_TRUE(inst.write("lib/deep/file", "text"));
    EXPECT_EQ(inst.read("lib/deep/file"), "text");
    // A child program sees the installation.
    EXPECT_EQ(ksetest::run_shell("echo $KSE").out, root + "\n");
  }
  EXPECT_EQ(env_of("KSE"), "/previous/root");
  EXPECT_EQ(env_of("KSE_TMP"), "<unset>");
  EXPECT_FALSE(ksetest::file_exists(root));

  {
    ksetest::ScopedEnv inner("KSE", nullptr);
    EXPECT_EQ(env_of("KSE"), "<unset>");
  }
  EXPECT_EQ(env_of("KSE"), "/previous/root");
}

TEST(Environment, SharedInstallationIsOneTree) {
  ksetest::Installation& a = ksetest::shared_installation();
  EXPECT_EQ(&a, &ksetest::shared_installation());
  EXPECT_TRUE(ksetest::file_exists(a.path("lib")));
}

TEST(Data, ReproducibleBytes) {
  EXPECT_EQ(ksetest::random_bytes(64, 1), ksetest::random_bytes(64, 1));
  EXPECT_NE(ksetest::random_bytes(64, 1), ksetest::random_bytes(64, 2));
  std::string text = ksetest::text_bytes(1000, 3);
  EXPECT_EQ(text.size(), 1000u);
  EXPECT_EQ(text, ksetest::text_bytes(1000, 3));
  EXPECT_EQ(ksetest::hex("\x00\x7f\xff", 3), "007fff");
  EXPECT_TRUE(ksetest::eventually([] { return true; }, 0));
  EXPECT_FALSE(ksetest::eventually([] { return false; }, 0.05));
}

}  // namespace
