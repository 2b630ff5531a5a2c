// System information texts and mailslots between processes: held messages,
// time-outs, cut texts, boxes whose reader has gone, and senders of another
// user.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_sysinfo.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "test/support/kse_test.h"

namespace {

// A text that does not fit with its terminator is not cut: the caller's buffer keeps what it held.
// The test plants "keep" beforehand to tell an untouched buffer from a written one.
TEST(SysInfo, FixedTextsAndVersions) {
  char buffer[64];
  SitGetOsName(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Windows");
  SitGetOsVersion(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Windows NT");
  strcpy(buffer, "keep");
  // "Windows NT" needs 11 bytes with its terminator, so a size of 10 is one short.
  SitGetOsVersion(buffer, 10);
  EXPECT_STREQ(buffer, "keep");
  // Neither hardware call writes here, although 64 bytes would be room enough, so the "keep"
  // planted above is still there.
  SitGetHWName(buffer, sizeof buffer);
  SitGetHWType(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "keep");
  SitGetTargetOsVersion(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Win32");
  SitGetDbmsVersion(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "unknown");
  SitGetBaseKitVersion(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "7.3a.05");
  strcpy(buffer, "keep");
  SitGetPortNumber(buffer, 7);  // "PA.2407" needs 8 bytes
  EXPECT_STREQ(buffer, "keep");
  // Exactly 8 bytes are enough, so the limit counts the terminator and no spare byte.
  SitGetPortNumber(buffer, 8);
  EXPECT_STREQ(buffer, "PA.2407");
}

TEST(SysInfo, IpAddressOfTheHostName) {
  // The address comes from this host name, so the result does not depend on what the test machine
  // is called.
  ksetest::ScopedEnv host("KSE_HOSTNAME", "localhost");
  char buffer[32] = "none";
  SitGetIpAddress(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "127.0.0.1");
}

class Mailslot : public ::testing::Test {
 protected:
  void SetUp() override { al_env_forget(); }
  void TearDown() override { al_env_forget(); }
  // Sends from another process of this user.
  int send(int32_t box, int type, const std::vector<std::string>& texts) {
    // The helper takes the box, the type and then the texts, and sends each text as a message of
    // that type. Its exit status is 0 on success and 1 when a send fails.
    std::vector<std::string> argv{ksetest::peer_path("al_1_testprog"), "mslot-send", std::to_string(box),
                                  std::to_string(type)};
    argv.insert(argv.end(), texts.begin(), texts.end());
    return ksetest::run_program(argv).status;
  }
  // As a member it is built before SetUp and destroyed after TearDown, so both al_env_forget calls
  // run while the installation exists.
  ksetest::Installation installation;
};

TEST_F(Mailslot, OpenTwiceAndFindByName) {
  // A last argument of 1 makes the box, and 0 only finds one that is already there.
  int32_t box = MSltOpen(3, "app/one:x\\y", 1);
  ASSERT_GE(box, 0xC000);
  errno = 0;
  EXPECT_EQ(MSltOpen(3, "app/one:x\\y", 1), -1);
  EXPECT_EQ(errno, EEXIST);
  // Both kinds of slash become "_" and the colon is dropped, so "app/one:x\y" and "app_onex_y"
  // lead to one box.
  EXPECT_EQ(MSltOpen(3, "app_onex_y", 0), box);  // the same box name
  // The number in front belongs to the box's identity: the same name under 4 is not found until it
  // is made there.
  EXPECT_EQ(MSltOpen(4, "app/one:x\\y", 0), -1);
  int32_t other = MSltOpen(4, "app/one:x\\y", 1);
  EXPECT_GE(other, 0xC000);
  EXPECT_NE(other, box);
  MSltClose(other);
  MSltClose(box);
  // Closing takes the name away too, so a later search fails.
  EXPECT_EQ(MSltOpen(3, "app/one:x\\y", 0), -1);
}

TEST_F(Mailslot, HeldMessagesTimeOutsAndCutTexts) {
  int32_t box = MSltOpen(1, "held", 1);
  ASSERT_GE(box, 0);
  ASSERT_EQ(send(box, 5, {"five"}), 0);
  ASSERT_EQ(send(box, 7, {"seven"}), 0);
  char buffer[16];
  // The length goes in as the buffer's size and comes back as the text's length, so it has to be
  // set again before the next receive.
  int32_t length = sizeof buffer;
  // Type 5 arrived first. Asking for 7 reads past it and keeps it for a later call, whose type 0
  // accepts whatever is there.
  EXPECT_EQ(MSltRecv(box, 7, 1000, buffer, &length), 7);
  EXPECT_STREQ(buffer, "seven");
  EXPECT_EQ(length, 5);
  length = sizeof buffer;
  EXPECT_EQ(MSltRecv(box, 0, 0, buffer, &length), 5);  // held: no read needed
  EXPECT_STREQ(buffer, "five");

  errno = 0;
  length = sizeof buffer;
  EXPECT_EQ(MSltRecv(box, 0, 0, buffer, &length), -1);
  EXPECT_EQ(errno, EINTR);
  // A wanted type that never comes: the other one is held, the call times out.
  ASSERT_EQ(send(box, 2, {"two"}), 0);
  errno = 0;
  EXPECT_EQ(MSltRecv(box, 9, 100, buffer, &length), -1);
  EXPECT_EQ(errno, EINTR);
  length = sizeof buffer;
  EXPECT_EQ(MSltRecv(box, 2, 0, buffer, &length), 2);

  std::string text(MSLT_MAX_TEXT, 'x');
  ASSERT_EQ(send(box, 1, {"0123456789abcdefghij", text}), 0);
  // Eight bytes hold seven characters and the terminator. The returned length is still the full
  // 20, which is how a caller notices the cut.
  length = 8;
  EXPECT_EQ(MSltRecv(box, 0, 1000, buffer, &length), 1);
  EXPECT_STREQ(buffer, "0123456");
  EXPECT_EQ(length, 20);
  std::string big(5000, '\0');
  length = static_cast<int32_t>(big.size());
  EXPECT_EQ(MSltRecv(box, 0, 1000, big.data(), &length), 1);
  EXPECT_EQ(length, MSLT_MAX_TEXT);
  EXPECT_EQ(std::string(big.c_str()), text);
  // One byte over the limit is refused at the sender, so no receiver sees a shortened message.
  EXPECT_FALSE(MSltSend(box, 1, (text + "y").c_str(), MSLT_MAX_TEXT + 1));
  EXPECT_EQ(MSltRecv(box + 1, 0, 0, buffer, &length), -1);  // not this process's box
  MSltClose(box);
}

TEST_F(Mailslot, SendingToAClosedBoxFails) {
  int32_t box = MSltOpen(1, "closed", 1);
  ASSERT_GE(box, 0);
  EXPECT_TRUE(MSltSend(box, 1, "a", 1));
  MSltClose(box);
  errno = 0;
  EXPECT_FALSE(MSltSend(box, 1, "b", 1));
  EXPECT_EQ(errno, ENOENT);
  ksetest::RunResult r = ksetest::run_program(
      {ksetest::peer_path("al_1_testprog"), "mslot-send", std::to_string(box), "1", "late"});
  EXPECT_EQ(r.status, 1);
  // The helper prints the errno of its failed send, which shows that another process gets the same
  // ENOENT as the box's former owner.
  EXPECT_EQ(r.out, "errno " + std::to_string(ENOENT) + "\n");
}

TEST_F(Mailslot, MessagesOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  int32_t box = MSltOpen(1, "guarded", 1);
  ASSERT_GE(box, 0);
  // Another user's process does not reach the box at all.
  ksetest::RunResult r = ksetest::run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                               ksetest::peer_path("al_1_testprog"), "mslot-send",
                                               std::to_string(box), "1", "intruder"});
  EXPECT_NE(r.status, 0) << r.out << r.err;
  // A datagram that claims another user at the socket itself is dropped.
  char dir[256];
  ASSERT_EQ(al_private_dir(dir, sizeof dir), 0);
  // The box is a socket in the user's private directory, named after its number. The test builds
  // the path itself to get round MSltSend.
  const std::string path = std::string(dir) + "/mslot" + std::to_string(box);
  char data[16];
  uint32_t raw = 2;
  // A message is a four-byte type followed by the text. "forged" with its terminator takes 7
  // bytes, which makes the 11 sent below.
  memcpy(data, &raw, 4);
  memcpy(data + 4, "forged", 7);
  ASSERT_EQ(ksetest::send_datagram_as(path, data, 11, 65534, 65534), 11) << strerror(errno);
  ::testing::internal::CaptureStderr();
  char buffer[32];
  int32_t length = sizeof buffer;
  errno = 0;
  // A dropped datagram does not count as a message, so the call goes on waiting until its 200 are
  // over and fails like any time-out.
  EXPECT_EQ(MSltRecv(box, 0, 200, buffer, &length), -1);
  EXPECT_EQ(errno, EINTR);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("from another user, uid 65534 dropped"), std::string::npos) << err;
  // The same user's message arrives.
  ASSERT_EQ(send(box, 3, {"friend"}), 0);
  length = sizeof buffer;
  EXPECT_EQ(MSltRecv(box, 0, 1000, buffer, &length), 3);
  EXPECT_STREQ(buffer, "friend");
  MSltClose(box);
}

}  // namespace
