// The operator's message to a running ntkshell under the test display
// server (test/peers/dsserver/dsprocess.py): command 6 on the machine's
// operator endpoint starts the message program "vuradudide" of the sample
// installation, a child of the init process in a main window of its own
// and a process group of its own, with "Message from <user>: '<text>'" as
// its argument; the init process lets go of that window and keeps its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logic/mir/mir/shell/shell_opcmd.h"
#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"

namespace ntkshell_opmessage_test {

class OperatorMessage : public ksetest::programs::SampleRun {};

// The transcript's records of one direction and message type.
std::vector<std::string> records(const std::string& transcript, const std::string& dir, const std::string& type) {
  std::vector<std::string> found;
  for (size_t at = 0; at < transcript.size();) {
    size_t end = transcript.find('\n', at);
    if (end == std::string::npos) end = transcript.size();
    const std::string line = transcript.substr(at, end - at);
    if (line.find("\"dir\": \"" + dir + "\"") != std::string::npos &&
        line.find("\"type\": \"" + type + "\"") != std::string::npos)
      found.push_back(line);
    at = end + 1;
  }
  return found;
}

int number_after(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
}

TEST_F(OperatorMessage, CommandSixStartsTheMessageProgramInItsOwnGroupAndWindow) {
  const std::string object = file("opwait"), pid_file = file("pid"), done = file("done"), log = file("log");
  ksetest::RunResult c = ksetest::run_program(
      {ksetest::bin_path("kic"), "-o", object, ksetest::source_dir() + "/logic/mir/mir/shell/test/programs/opwait.kic"},
      options());
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  ksetest::write_file(file("script.json"), R"({"steps": []})");
  ksetest::RunOptions o = options();
  o.timeout_seconds = 60;
  ksetest::Child server({"python3", ksetest::source_dir() + "/test/peers/dsserver/dsprocess.py", "run",
                         file("script.json"), "--transcript", file("transcript"), "--timeout", "40", "--",
                         ksetest::bin_path("ntkshell"), "-install", "-keeplog", "-logfile", log, object, pid_file, done},
                        o);
  ASSERT_TRUE(ksetest::eventually([&] { return !ksetest::read_file(pid_file).empty(); }, 20))
      << ksetest::read_file(log);
  const int machine = std::atoi(ksetest::read_file(pid_file).c_str());
  ASSERT_GT(machine, 0);

  ShmCommand r;
  r.command = 6;
  std::snprintf(r.user, sizeof r.user, "%s", "operator");
  std::snprintf(r.argument, sizeof r.argument, "%s", "disk /tmp is full");
  unsigned char data[4 + SHM_COMMAND_SIZE] = {0, 0, 0, static_cast<unsigned char>(KELO_MSG_SHM_COMMAND)};
  shm_command_encode(r, data + 4);
  const std::string endpoint = work_.path() + "/kelo." + std::to_string(geteuid()) + "/KeloWnd" + std::to_string(machine);
  ASSERT_EQ(ksetest::send_datagram_as(endpoint, data, sizeof data, getuid(), getgid()), static_cast<long>(sizeof data));

  // The endpoint acts for the sender's own user, whatever the record says.
  const std::string me = ksetest::shell_output("id -un | tr -d '\\n'");
  const std::string shown = "message program: [Message from " + me + ": 'disk /tmp is full'] []";
  const bool started = ksetest::eventually([&] { return ksetest::read_file(log).find(shown) != std::string::npos; }, 20);
  ksetest::write_file(done, "");
  EXPECT_EQ(server.wait(60), 0);
  const std::string logged = ksetest::read_file(log), transcript = ksetest::read_file(file("transcript"));
  ASSERT_TRUE(started) << logged << transcript.substr(0, 4000);
  EXPECT_NE(logged.find("operator waiter ends"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Command 6 (arg 'disk /tmp is full') issued by user " + me), std::string::npos) << logged;

  // Its own main window, titled with the program's name (the sample
  // installation names it by its path), made after the init process's.
  const std::vector<std::string> windows = records(transcript, "in", "CreateObject");
  size_t message_window = windows.size();
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i].find("/dict/vuradu/vadudide\"") != std::string::npos) message_window = i;
  ASSERT_LT(message_window, windows.size()) << transcript;
  EXPECT_GT(message_window, 0u) << transcript;
  EXPECT_NE(windows.front().find("\"init process\""), std::string::npos) << windows.front();
  // The message program's process takes the window for a group of its
  // own; the init process lets go of it, keeping its own main window.
  const std::string window = std::to_string(number_after(windows[message_window], "\"object\": "));
  std::string process;
  for (const std::string& p : records(transcript, "in", "CreateProcess"))
    if (p.find("\"DsNname\", \"value\": \"vadudide\"") != std::string::npos)
      process = std::to_string(number_after(p, "\"process\": "));
  ASSERT_FALSE(process.empty()) << transcript;
  auto has = [&](const std::string& type, const std::vector<std::string>& parts) {
    for (const std::string& line : records(transcript, "in", type)) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("LinkObject", {"\"process\": 1,", "\"object\": " + window + ",",
                                 "\"DsNprocess\", \"value\": " + process + "}"}))
      << transcript;
  EXPECT_TRUE(has("ChangeObject", {"\"process\": " + process + ",", "\"object\": " + window + ",",
                                   "\"DsNprocessGroup\", \"value\": " + process + "}"}))
      << transcript;
  EXPECT_TRUE(has("DestroyObject", {"\"process\": 1,", "\"object\": " + window + ","})) << transcript;
}

}  // namespace ntkshell_opmessage_test
