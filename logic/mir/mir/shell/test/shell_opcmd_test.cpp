// Operator commands: the record's byte form against Python's struct module,
// the commands and their reports, the endpoint's sender check (a forged
// sender of another user), and the run-time switches of toggle.cpu.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_userenv.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/shell/shell.h"
#include "logic/mir/mir/shell/shell_opcmd.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

// Collects what do_shm_command reports through collect. It only grows, so it has to be emptied
// before each command whose text is checked on its own.
std::string report;
// The printf-like report function handed to do_shm_command. Each call is formatted into a fixed
// buffer, so more than 1023 characters from one call would be cut. The context is unused, and the
// tests pass null for it.
int collect(void* /*context*/, const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  report += line;
  return 0;
}

std::string logged;
void log_hook(const char* text) { logged += text; }

// The value -2 is neither process 7 nor the -1 of a failed kill, so it shows that no kill
// succeeded.
int32_t killed = -2;
// Process 7 is the only one that exists here. Any other number fails with -1 and leaves `killed`
// alone, which is how the case with argument "8" gets its "No such process" line.
int kill_process(int32_t pid) {
  if (pid != 7) return -1;
  killed = pid;
  return 0;
}
std::string updated;
int update(const char* text) {
  updated = text;
  return 0;
}
const char* logfile() { return "/tmp/kshell.1"; }

// The test's machine: process 7 exists, the resources are recorded.
OpcmdActions fake_machine() {
  OpcmdActions a{};
  a.kill_process = kill_process;
  a.update_db_resources = update;
  a.logfile = logfile;
  return a;
}

class Opcmd : public testing::Test {
 protected:
  // DEBUG_LEVEL is global to the process and operator command 3 changes it, so it is reset both
  // before and after each test.
  void SetUp() override {
    report.clear();
    killed = -2;
    DEBUG_LEVEL = 0;
  }
  void TearDown() override { DEBUG_LEVEL = 0; }
  const OpcmdActions machine_ = fake_machine();
};

TEST_F(Opcmd, RecordBytesMatchPythonStruct) {
  int status = 0;
  // The format "<" means little-endian without padding: 4 + 4 + 64 + 4 + 4 + 256 + 4 = 340 bytes,
  // hence 680 hex digits. struct.pack fills the short texts with zero bytes.
  const std::string hex = ksetest::shell_output(
      "python3 -c \"import struct,sys; sys.stdout.write(struct.pack('<ii64sii256si', 10, 1, b'alice', 1, 4, "
      "b'1234', 0).hex())\"",
      &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(hex.size(), 2u * SHM_COMMAND_SIZE);
  // The version and the result are not set below, so the comparison also proves their defaults: 10
  // and 0, as in the Python call.
  ShmCommand r;
  std::strcpy(r.user, "alice");
  r.pending = 1;
  r.check_user = 1;
  r.command = 4;
  std::strcpy(r.argument, "1234");
  unsigned char bytes[SHM_COMMAND_SIZE];
  shm_command_encode(r, bytes);
  EXPECT_EQ(ksetest::hex(bytes, sizeof bytes), hex);
  ShmCommand back;
  ASSERT_EQ(shm_command_decode(bytes, SHM_COMMAND_SIZE, &back), 0);
  EXPECT_STREQ(back.user, "alice");
  EXPECT_EQ(back.command, 4);
  // A record one byte short is refused with -1.
  EXPECT_EQ(shm_command_decode(bytes, SHM_COMMAND_SIZE - 1, &back), -1);
  // Unterminated texts are cut, never read past.
  std::memset(bytes + 8, 'x', 64);
  // The user text starts at byte 8, after two 4-byte numbers. With all 64 bytes set to 'x' there
  // is no terminator, so decoding keeps 63 characters and ends the text itself.
  ASSERT_EQ(shm_command_decode(bytes, SHM_COMMAND_SIZE, &back), 0);
  EXPECT_EQ(std::strlen(back.user), 63u);
}

TEST_F(Opcmd, CommandsReportsAndReplies) {
  struct Case {
    int32_t command;
    int32_t check_user;
    const char* user;
    const char* argument;
    int32_t result;
    const char* in_report;
  };
  const std::string me = al_os_user_name()[0] != '\0' ? al_os_user_name() : "";
  // The cases run in order against the same globals. Those with check_user 1 and the name
  // "mallory" are refused, while with check_user 0 the name "ops" is accepted and appears in the
  // report.
  const Case cases[] = {
      {3, 0, "", "20000", 1, "issued internally"},
      {4, 1, "mallory", "7", 0, "No permission\n"},
      {4, 0, "ops", "7", 1, "issued by user ops"},
      {4, 0, "ops", "8", 0, "8: No such process\n"},
      {5, 1, "mallory", "", 0, "No permission\n"},
      {7, 0, "", "kdb_debug=2", 1, "Command 7 (arg 'kdb_debug=2')"},
      {1, 0, "", "", 1, "   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM\n"},
      {42, 0, "", "", 1, "Command 42"},
      // No message program could show it: the text goes to the report.
      {6, 0, "ops", "disk full", 1, "\nMessage from ops: 'disk full'\n"},
  };
  for (const Case& c : cases) {
    report.clear();
    ShmCommand r;
    r.pending = 1;
    r.command = c.command;
    r.check_user = c.check_user;
    std::snprintf(r.user, sizeof r.user, "%s", c.user);
    std::snprintf(r.argument, sizeof r.argument, "%s", c.argument);
    do_shm_command(&r, collect, nullptr, machine_);
    EXPECT_EQ(r.result, c.result) << c.command << " " << c.argument;
    EXPECT_EQ(r.pending, 0);
    // The argument is output as well as input: the log file's name replaces it, even when the
    // command was refused. A record used again therefore needs its argument filled in anew.
    EXPECT_STREQ(r.argument, "/tmp/kshell.1");
    EXPECT_NE(report.find(c.in_report), std::string::npos) << report;
  }
  // Checked after the whole loop, so these values also show that no later case disturbed the
  // effect of an earlier one.
  EXPECT_EQ(DEBUG_LEVEL, 0x2000u);  // octal 20000
  EXPECT_EQ(killed, 7);
  EXPECT_EQ(updated, "kdb_debug=2");
}

TEST_F(Opcmd, OtherVersionReportedThenCarriedOut) {
  ShmCommand r;
  r.version = 9;
  r.command = 3;
  std::strcpy(r.argument, "17");
  do_shm_command(&r, collect, nullptr, machine_);
  EXPECT_NE(report.find("Incompatible command version: 9\n"), std::string::npos) << report;
  EXPECT_LT(report.find("Incompatible"), report.size());
  // The argument is read as octal: "17" gives 15.
  EXPECT_EQ(DEBUG_LEVEL, 017u);
  EXPECT_EQ(r.result, 1);
}

// Sends a command record to this process's endpoint as `uid` (root may
// name another user in its credentials).
bool send_as(uid_t uid, const ShmCommand& r) {
  // The endpoint is a socket in the private directory, named after the process number, so the
  // sender can work out its path without being told.
  char dir[512];
  if (al_private_dir(dir, sizeof dir) != 0) return false;
  const std::string path = std::string(dir) + "/KeloWnd" + std::to_string(getpid());
  unsigned char data[4 + SHM_COMMAND_SIZE];
  const uint32_t code = KELO_MSG_SHM_COMMAND;
  // The message code goes first, in big-endian order, unlike the little-endian record that follows
  // it.
  data[0] = static_cast<unsigned char>(code >> 24);
  data[1] = static_cast<unsigned char>(code >> 16);
  data[2] = static_cast<unsigned char>(code >> 8);
  data[3] = static_cast<unsigned char>(code);
  shm_command_encode(r, data + 4);
  return ksetest::send_datagram_as(path, data, sizeof data, uid, getgid()) == static_cast<long>(sizeof data);
}

TEST_F(Opcmd, EndpointRefusesAnotherUserAndActsForTheSameUser) {
  if (geteuid() != 0) GTEST_SKIP() << "naming another user in the credentials needs root";
  ksetest::Installation& inst = ksetest::shared_installation();
  (void)inst;
  log_set_hook(log_hook);
  log_set_dest(LOG_HOOK | LOG_STDERR);
  // The endpoint must be open before send_as runs, because the datagram waits there until
  // KeloMsgWinDispatch takes it.
  const int window = opcmd_open_endpoint();
  ASSERT_GE(window, 0);
  ShmCommand r;
  r.command = 3;
  std::strcpy(r.argument, "4");
  logged.clear();
  ASSERT_TRUE(send_as(65534, r));
  // A refused command gives 0 and leaves DEBUG_LEVEL as it was; one carried out gives 1.
  EXPECT_EQ(KeloMsgWinDispatch(window), 0);
  EXPECT_EQ(DEBUG_LEVEL, 0u);
  EXPECT_NE(logged.find("of user 65534 refused"), std::string::npos) << logged;

  ASSERT_TRUE(send_as(getuid(), r));
  EXPECT_EQ(KeloMsgWinDispatch(window), 1);
  EXPECT_EQ(DEBUG_LEVEL, 4u);
  opcmd_close_endpoint();
  log_set_dest(LOG_STDERR);
}

TEST(Toggle, SwitchesQueriesAndSelfCommands) {
  kvmtest::Machine m;
  DEBUG_LEVEL = 0;
  cpu.run_flags = 0;
  // A slice other than zero, so that the 0 expected after the switch can only come from the call.
  cpu.slice = 100;
  // 1 switches to the debug loop and ends the slice; 1 again changes nothing.
  m.call(toggle_cpu, {int32_t{1}});
  EXPECT_EQ(m.last_return(), 5);
  EXPECT_TRUE(DEBUG_LEVEL & DBG_CPU);
  EXPECT_TRUE(cpu.run_flags & LOOP_SWITCH);
  EXPECT_EQ(cpu.slice, 0);
  // Cleared so that a second switch to the debug loop would show up as a newly set flag.
  cpu.run_flags = 0;
  m.call(toggle_cpu, {int32_t{1}});
  EXPECT_FALSE(cpu.run_flags & LOOP_SWITCH);
  m.call(toggle_cpu, {int32_t{0}});
  EXPECT_FALSE(DEBUG_LEVEL & DBG_CPU);

  // 13: the trace level is argument 2 minus 1; the query gives level + 1.
  m.call(toggle_cpu, {int32_t{13}, int32_t{1}});
  EXPECT_EQ(tracelevel, 0);
  Symbol* out = m.long_var("out");
  // Argument 2 being 0 asks for the level, which is why a set passes level + 1: 1 stored level 0
  // above, and the query returns 1.
  m.call(toggle_cpu, {int32_t{13}, int32_t{0}, out});
  EXPECT_EQ(get_lval(out), 1);
  EXPECT_EQ(tracelevel, 0);
  // 10 and 12: set, then query (1 on, 2 off) without changing.
  m.call(toggle_cpu, {int32_t{10}, int32_t{1}});
  m.call(toggle_cpu, {int32_t{10}, int32_t{0}, out});
  EXPECT_EQ(get_lval(out), 1);
  EXPECT_EQ(ds_message_dump(), 1);
  // Switch 12 was not set in this test, so the query reports 2, off.
  m.call(toggle_cpu, {int32_t{12}, int32_t{0}, out});
  EXPECT_EQ(get_lval(out), 2);
  // 6 keeps the log file and gives its name.
  Symbol* name = m.string_var("name", 80);
  m.call(toggle_cpu, {int32_t{6}, int32_t{1}, name});
  EXPECT_EQ(keeplog(), 1);
  set_keeplog(0);
  // 2: operator command 7 (the database resources) to the machine itself
  // with "a=b"; 4 joins with '-'. The report goes to the diagnostic lines.
  static std::string lines;
  lines.clear();
  kvs_set_ds_echo([](const char* text) { lines += text; });
  m.call(toggle_cpu, {int32_t{2}, "kdb_debug", "3"});
  EXPECT_NE(lines.find("Command 7 (arg 'kdb_debug=3') issued internally"), std::string::npos) << lines;
  m.call(toggle_cpu, {int32_t{4}, "x", "y"});
  EXPECT_NE(lines.find("Command 7 (arg 'x-y') issued internally"), std::string::npos) << lines;
  // The echo and the trace level outlast this test, so both are put back for whatever runs next in
  // the process.
  kvs_set_ds_echo(nullptr);
  tracelevel = 0;
}

}  // namespace
