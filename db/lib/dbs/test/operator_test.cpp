// Operator commands sent to a running driver through its operator endpoint:
// the record comes back with the result and the error file's path, a
// resource text restarts the driver log, a command from another user is
// refused and logged, and the endpoint goes with the driver.
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/dbs/dbs.h"
#include "db/lib/dbs/test/dbs_link.h"
#include "general/lib/al_1/env/al_winutil.h"

namespace {

using dbstest::be32;

std::string command_record(int32_t number, const char* argument) {
  std::string record(DBS_CMD_RECORD, '\0');
  record[0] = 10;
  std::memcpy(&record[DBS_CMD_USER], "operator", 8);
  for (int i = 0; i < 4; ++i) record[DBS_CMD_NUMBER + i] = static_cast<char>((number >> (8 * i)) & 0xff);
  std::snprintf(&record[DBS_CMD_ARG], 256, "%s", argument);
  return record;
}

std::string answered;  // the record the driver sent back (message 1)
int on_message(int32_t, int32_t code, void* data, int32_t length) {
  if (code == 1) answered.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  return 0;
}

int32_t le32_at(const std::string& record, int offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(record[static_cast<size_t>(offset + i)]);
  return static_cast<int32_t>(v);
}

std::string all_logs() {
  return ksetest::shell_output("cat " + ksetest::shell_quote(dbstest::root() + "/log") + "/*.log");
}

TEST(Operator, CommandsReachTheRunningDriver) {
  dbstest::root();
  const std::string log = dbstest::tmp() + "/dbs.log";
  dbstest::ManualDriver driver({"DBSLOG=01001", "DBSLOG_NAME=" + log});
  ASSERT_GE(driver.replies, 0);
  // Attach, so that the log runs and follows its resource.
  const std::vector<dbstest::Exchange> attach = dbstest::encode("sessions");
  ASSERT_TRUE(driver.send(attach[0].request));
  std::string reply(attach[0].expected.size() / 2, '\0');
  ASSERT_EQ(read(driver.replies, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  ASSERT_TRUE(dbstest::matches(attach[0].expected, reply));
  ASSERT_NE(ksetest::read_file(log).find("\t---- LOG DEBUG INFO [0001000] ----\n"), std::string::npos);
  // The resources with their origin, the layer's profiling ones among them.
  const std::string resources = ksetest::read_file(log);
  EXPECT_NE(resources.find("\n    dbslog                    E     01001 (oct)"), std::string::npos) << resources;
  EXPECT_NE(resources.find("\n    db2prof                   E D   <      -1.00000000>"), std::string::npos)
      << resources;
  EXPECT_NE(resources.find("\n    db2prof_name              E D   \"db2prof\""), std::string::npos) << resources;
  ASSERT_GE(CreateKeloMsgWin(on_message), 0);

  // Another user's command is refused before it reaches the driver.
  char folder[512];
  ASSERT_EQ(al_private_dir(folder, sizeof folder), 0);
  const std::string endpoint = std::string(folder) + "/KeloWnd" + std::to_string(driver.pid);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s", endpoint.c_str());
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) _exit(2);
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const std::string message = be32(1) + command_record(7, "dbslog:0400");
    _exit(send(s, message.data(), message.size(), 0) == static_cast<ssize_t>(message.size()) ? 0 : 4);
  }
  int status = -1;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot take another user's identity here";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The driver's own user: command 3 sets the debug word.
  answered.clear();
  std::string record = command_record(3, "20000");
  EXPECT_EQ(SendKeloMessageToPid(driver.pid, 1, record.data(), DBS_CMD_RECORD), 0);
  ASSERT_EQ(answered.size(), static_cast<size_t>(DBS_CMD_RECORD));
  EXPECT_EQ(le32_at(answered, DBS_CMD_RESULT), 1);
  EXPECT_EQ(std::string(&answered[DBS_CMD_ARG]), driver.error_file());
  EXPECT_TRUE(ksetest::eventually([] { return all_logs().find("refused: not this user's") != std::string::npos; }));
  std::string text = ksetest::read_file(log);
  EXPECT_EQ(text.find("dbslog:0400"), std::string::npos) << text;
  EXPECT_NE(text.find("Command 3 (arg '20000') issued by user operator\n"), std::string::npos) << text;

  // Command 7 restarts the log with the sections of the new mode.
  record = command_record(7, "dbslog:1");
  EXPECT_EQ(SendKeloMessageToPid(driver.pid, 1, record.data(), DBS_CMD_RECORD), 0);
  EXPECT_EQ(le32_at(answered, DBS_CMD_RESULT), 1);
  text = ksetest::read_file(log);
  const size_t restart = text.rfind("Logging started mode 01\n");
  ASSERT_NE(restart, std::string::npos) << text;
  EXPECT_EQ(text.substr(restart), "Logging started mode 01\n\t---- LOG DICT  INFO [0000001] ----\n");

  // A resource text that names no resource fails the command.
  record = command_record(7, "no_such_resource:1");
  EXPECT_EQ(SendKeloMessageToPid(driver.pid, 1, record.data(), DBS_CMD_RECORD), 0);
  EXPECT_EQ(le32_at(answered, DBS_CMD_RESULT), 0);
  DestroyKeloMsgWin();
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace

namespace {

// The endpoint's name goes with the driver at every orderly stop: the end
// of its input and SIGTERM.
TEST(Operator, TheEndpointGoesWithTheDriver) {
  dbstest::root();
  char folder[512];
  ASSERT_EQ(al_private_dir(folder, sizeof folder), 0);
  for (const bool terminate : {false, true}) {
    dbstest::ManualDriver driver;
    ASSERT_GE(driver.replies, 0);
    const std::string endpoint = std::string(folder) + "/KeloWnd" + std::to_string(driver.pid);
    ASSERT_TRUE(ksetest::eventually([&] { return ksetest::file_exists(endpoint); })) << endpoint;
    if (terminate) driver.child->signal(SIGTERM);
    EXPECT_EQ(driver.finish(), 0) << terminate;
    EXPECT_FALSE(ksetest::file_exists(endpoint)) << (terminate ? "SIGTERM" : "end of input");
  }
}

}  // namespace
