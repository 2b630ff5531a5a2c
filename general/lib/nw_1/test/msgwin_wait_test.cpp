// Operator commands delivered inside IpcWait, with the synchronous
// exchange the virtual machine's handler uses: it answers the sender with
// messages of its own before its result goes back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/nw_1/nw_wait.h"
#include "general/lib/nw_1/test/nw_test_util.h"

namespace {

std::string command_seen;
int32_t sender_seen = 0;

// The receiver: answers every command with a reply line to the sender,
// then returns 100 plus the sender's result for that line.
int receiver(int32_t sender, int32_t code, void* data, int32_t length) {
  sender_seen = sender;
  command_seen.assign(static_cast<char*>(data), static_cast<size_t>(length));
  const char line[] = "reply line";
  int r = SendKeloMessageToPid(sender, 2, line, sizeof line);
  return code == 1 ? 100 + r : -1;
}

std::string line_seen;
int sender_window(int32_t, int32_t code, void* data, int32_t length) {
  if (code == 2) line_seen.assign(static_cast<char*>(data));
  (void)length;
  return 5;
}

TEST(MessageWindow, CommandIsDispatchedInsideTheWaitAndMayTalkBack) {
  nwtest::root();
  IpcDelAllInput();
  int window = CreateKeloMsgWin(receiver);
  ASSERT_GE(window, 0);
  IpcSetMsgWindow(1, window);
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    if (CreateKeloMsgWin(sender_window) < 0) _exit(9);
    const char command[] = "show processes";
    int r = SendKeloMessageToPid(parent, 1, command, sizeof command);
    DestroyKeloMsgWin();
    _exit(r == 105 && line_seen == "reply line" ? 0 : 1);
  }
  int status = 0;
  int woken = 0;
  while (waitpid(child, &status, WNOHANG) == 0) woken += IpcWait(100000) > 0;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(sender_seen, child);
  EXPECT_EQ(command_seen, std::string("show processes", 15));
  IpcSetMsgWindow(0, -1);
  DestroyKeloMsgWin();
}

}  // namespace
