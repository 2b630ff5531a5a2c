// The program ntkshell on the sample installation: options, usage and exit
// codes, the message table dump, resources with environment overrides,
// refused users, and the log file.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec_messages.h"
#include "logic/mir/mir/shell/test/shell_fixture.h"
#include "test/support/kse_test.h"

namespace {

using ksetest::RunOptions;
using ksetest::RunResult;

using Ntkshell = shelltest::Installed;

TEST_F(Ntkshell, VersionUsageAndStartWithoutUserInterface) {
  RunResult v = run({"-v"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_NE((v.out + v.err).find("ntkshell"), std::string::npos);

  RunResult bad = run({"-nosuchoption"});
  EXPECT_EQ(bad.status, 1);
  const std::string usage = "Usage: ntkshell [options] [program...]\noptions:\n\n-vV  : show program version\n";
  EXPECT_NE(bad.err.find(usage), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("-nounicode : don't read unicode files $KSE/lib/unicode/*.(N2U|U2N).\n"
                         "-server         : run as a server without UI\n"),
            std::string::npos);
  EXPECT_EQ(bad.out, "");

  RunResult none = run({});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("Please start the user interface or enter any valid options (use -? for options)"),
            std::string::npos)
      << none.err;
}

TEST_F(Ntkshell, KseOptionSetsTheRootFirst) {
  RunOptions o = options();
  o.env.erase(o.env.begin());  // no KSE in the environment
  o.unset.push_back("KSE");
  const std::string log = file("kse.log");
  RunResult r = ksetest::run_program(
      {ksetest::bin_path("ntkshell"), "-kse", root(), "-server", "-install", "-keeplog", "-logfile", log}, o);
  // The user file and the first object were found below that root (else:
  // refused after the pause, exit code 1).
  EXPECT_EQ(r.status, 0) << r.err << ksetest::read_file(log);
  EXPECT_EQ(ksetest::read_file(log), "");
}

// The option vocabulary of the user's language is read at start; a server
// without user interface goes on without it and logs the file it missed.
TEST_F(Ntkshell, OptionFileOfTheLanguageAtStart) {
  ASSERT_TRUE(ksetest::file_exists(root() + "/lib/dtopt2"));
  const std::string log = file("options.log");
  RunResult with = run({"-server", "-install", "-keeplog", "-logfile", log});
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(ksetest::read_file(log).find("options file"), std::string::npos) << ksetest::read_file(log);
  ASSERT_EQ(std::rename((root() + "/lib/dtopt2").c_str(), (root() + "/lib/dtopt2.away").c_str()), 0);
  const std::string log2 = file("options2.log");
  RunResult without = run({"-server", "-install", "-keeplog", "-logfile", log2});
  ASSERT_EQ(std::rename((root() + "/lib/dtopt2.away").c_str(), (root() + "/lib/dtopt2").c_str()), 0);
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_NE(ksetest::read_file(log2).find("can't open options file (lib/dtopt2)"), std::string::npos)
      << ksetest::read_file(log2);
}

TEST_F(Ntkshell, DeftextPrintsTheMessageTableInOrder) {
  RunResult r = run({"-deftext"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each row begins with its key: the keys in table order.
  size_t at = 0;
  int rows = 0;
  for (const AlTextRow* row = mir_text_rows; row->name != nullptr; ++row, ++rows) {
    const std::string key = std::string(row->name) + " ";
    size_t found = r.out.find(key, at);
    ASSERT_NE(found, std::string::npos) << row->name;
    EXPECT_TRUE(found == 0 || r.out[found - 1] == '\n') << row->name;
    at = found + key.size();
  }
  EXPECT_EQ(rows, 97);
}

TEST_F(Ntkshell, ResourcesFromFilesEnvironmentAndMinimums) {
  ASSERT_TRUE(ksetest::write_file(root() + "/lib/defaults/ntkshell",
                                  "startprogram_gui: oxqmidsleeping\nmax_a_stack: 500\ntimeslice: 77\n"));
  auto value = [](const std::string& out, const std::string& name) {
    size_t at = out.find("\n" + name + " ");
    if (at == std::string::npos) return std::string("?");
    size_t colon = out.find(": ", at);
    return out.substr(colon + 2, out.find('\n', colon) - colon - 2);
  };
  RunResult file = run({"-r"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(value(file.out, "max_a_stack"), "500");
  EXPECT_EQ(value(file.out, "timeslice"), "77");
  EXPECT_EQ(value(file.out, "art_user"), "KELO");
  RunResult env = run({"-r"}, {"MAX_A_STACK=700", "KSE_TIMESLICE=99"});
  EXPECT_EQ(value(env.out, "max_a_stack"), "700");
  EXPECT_EQ(value(env.out, "timeslice"), "99");
  RunResult low = run({"-r"}, {"MAX_A_STACK=50"});
  EXPECT_EQ(value(low.out, "max_a_stack"), "100");
  ASSERT_TRUE(ksetest::write_file(root() + "/lib/defaults/ntkshell", "startprogram_gui: oxqmidsleeping\n"));
}

// Refusals wait five seconds before the exit (so that a user interface
// can show them); the three cases run side by side.
TEST_F(Ntkshell, RefusedUsersHoursAndRoles) {
  // A window of working hours two hours from now excludes the present.
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  const int start = (t.tm_hour + 2) % 24 * 100, end = (t.tm_hour + 3) % 24 * 100;
  const std::string me = ksetest::shell_output("id -un | tr -d '\\n'");
  ASSERT_TRUE(add_user("late", "usertype: N\nunixuser: " + me + "\nroles: CLERK\nstarttime: " + std::to_string(start) +
                                   "\nendtime: " + std::to_string(end) + "\n"));
  ASSERT_TRUE(add_user("noroles", "usertype: N\nunixuser: " + me + "\n"));
  struct Case {
    const char* user;
    const char* text;
  };
  const Case cases[] = {
      {"nosuch", "Not authorized to run as user 'nosuch'"},
      {"late", "No permission to run at this time"},
      {"noroles", "An error occurred while reading the Session-Roles"},
  };
  std::vector<std::unique_ptr<ksetest::Child>> children;
  const auto started = std::chrono::steady_clock::now();
  for (const Case& c : cases)
    children.push_back(std::make_unique<ksetest::Child>(
        std::vector<std::string>{ksetest::bin_path("ntkshell"), "-server", "-install"},
        options({std::string("USER=") + c.user})));
  std::vector<pid_t> pids;
  for (auto& c : children) pids.push_back(c->pid());
  for (size_t i = 0; i < children.size(); ++i) {
    ASSERT_EQ(children[i]->wait(30), 1) << cases[i].user;
    const std::string log = ksetest::read_file(logfile(pids[i]));
    EXPECT_NE(log.find(cases[i].text), std::string::npos) << cases[i].user << ": " << log;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
  EXPECT_NE(ksetest::read_file(logfile(pids[2])).find("Error: There are no roles specified in your userfile"),
            std::string::npos);
}

// Without startprogram_gui a server is refused after a minute's pause;
// SIGTERM in that pause stops the machine through stop, which ends with the
// refusal's exit code 1 and its reason on standard error.
TEST_F(Ntkshell, EmptyStartprogramGuiAndSigterm) {
  ASSERT_TRUE(ksetest::write_file(root() + "/lib/defaults/ntkshell", "timeslice: 1024\n"));
  const std::string log = file("kw.log");
  ksetest::Child c({ksetest::bin_path("ntkshell"), "-server", "-install", "-logfile", log}, options());
  ASSERT_TRUE(ksetest::eventually(
      [&] { return ksetest::read_file(log).find("Contact your system administrator") != std::string::npos; },
      20))
      << ksetest::read_file(log);
  // The signal in the pause itself: the messages are written just before it,
  // and a signal that came while the log was still being written would
  // meet the writer's state half done.
  auto sleeping = [&] {
    const std::string call = ksetest::read_file("/proc/" + std::to_string(c.pid()) + "/syscall");
    return call.rfind("230 ", 0) == 0 || call.rfind("35 ", 0) == 0;  // clock_nanosleep, nanosleep
  };
  ASSERT_TRUE(ksetest::eventually(sleeping, 20)) << ksetest::read_file("/proc/" + std::to_string(c.pid()) + "/syscall");
  c.signal(SIGTERM);
  EXPECT_EQ(c.wait(30), 1);
  EXPECT_EQ(c.err(), "ntkshell: The user is not allowed to use KW directly. (log " + log + ")\n");
  const std::string text = ksetest::read_file(log);
  EXPECT_NE(text.find("kshell received SIGTERM "), std::string::npos) << text;
  EXPECT_NE(text.find("The user is not allowed to use KW directly."), std::string::npos) << text;
  EXPECT_NE(text.find("You are not allowed to start with KW."), std::string::npos) << text;
  ASSERT_TRUE(ksetest::write_file(root() + "/lib/defaults/ntkshell", "startprogram_gui: oxqmidsleeping\n"));
}

TEST_F(Ntkshell, LogFileIsOwnerOnlyAndNeverFollowsALink) {
  // A folder of its own, gone when the test ends, so that a second run
  // finds no link or log left by the first.
  ksetest::TempDir dir("logfile");
  const std::string victim = dir.file("victim");
  ASSERT_TRUE(ksetest::write_file(victim, "keep me\n"));
  const std::string link = dir.file("planted.log");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  RunResult r = run({"-server", "-install", "-logfile", link});
  EXPECT_EQ(ksetest::read_file(victim), "keep me\n");
  EXPECT_NE(r.err.find("Cannot open log file"), std::string::npos) << r.err;

  const std::string own = dir.file("own.log");
  RunResult k = run({"-server", "-install", "-keeplog", "-logfile", own});
  struct stat st {};
  ASSERT_EQ(stat(own.c_str(), &st), 0) << k.err;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
