// Message slots between programs of one user: typed messages arrive in
// order, a message of another type waits in the slot's queue, a slot name
// is held once, and a message of another user never reaches the program.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_winutil.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

class MessageSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    ksetest::shared_installation();
    for (const ExecBuiltin& row : mslot_builtins) {
      kvmtest::BuiltinRow r{row.name, row.handler};
      kvmtest::register_builtins(&r, 1);
    }
    e_ = m_.long_var("e");
    link_quick_access("obj");
    text_ = m_.string_var("text", 5000);
  }
  int32_t call(const char* name, std::initializer_list<kvmtest::Arg> args) { return m_.lval(m_.call(name, args)); }
  int32_t e() { return m_.lval(e_); }
  std::string text() {
    std::string t = m_.sval(text_);
    return t.substr(0, t.find('\0'));
  }

  kvmtest::Machine m_;
  Symbol* e_ = nullptr;
  Symbol* text_ = nullptr;
};

TEST_F(MessageSlots, MessagesArriveInOrderAndOtherTypesWait) {
  int32_t slot = call("open.message", {7, "orders/in:box", 0});
  ASSERT_GT(slot, 0) << e();
  // The name is held once; a client finds the same slot.
  EXPECT_EQ(call("open.message", {7, "orders/in:box", 0}), -1);
  EXPECT_EQ(e(), EEXIST);
  EXPECT_EQ(call("open.message", {7, "orders/in:box", 2}), slot);
  EXPECT_EQ(call("open.message", {8, "orders/in:box", 2}), -1);

  // As many as a slot holds unread (the system's queue of 10 datagrams).
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(call("send.message", {slot, 1, "message " + std::to_string(i)}), 0);
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(call("recv.message", {slot, 0, 1, text_}), 1);
    EXPECT_EQ(text(), "message " + std::to_string(i));
  }
  // A type 5 message sent while type 7 is wanted stays queued.
  ASSERT_EQ(call("send.message", {slot, 5, "five"}), 0);
  ASSERT_EQ(call("send.message", {slot, 7, "seven"}), 0);
  EXPECT_EQ(call("recv.message", {slot, 7, 1, text_}), 7);
  EXPECT_EQ(text(), "seven");
  EXPECT_EQ(call("recv.message", {slot, 0, 0, text_}), 5);
  EXPECT_EQ(text(), "five");
  // Nothing there and no time to wait.
  EXPECT_EQ(call("recv.message", {slot, 0, 0, text_}), -1);
  EXPECT_EQ(e(), EINTR);
  // A long text comes back cut to 4096 characters.
  ASSERT_EQ(call("send.message", {slot, 2, std::string(4099, 'L')}), 0);
  EXPECT_EQ(call("recv.message", {slot, 2, 1, text_}), 2);
  EXPECT_EQ(text(), std::string(4096, 'L'));

  call("close.message", {slot});
  EXPECT_EQ(call("send.message", {slot, 1, "gone"}), ENOENT);
}

TEST_F(MessageSlots, AMessageOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  int32_t slot = call("open.message", {1, "guarded", 0});
  ASSERT_GT(slot, 0);
  // A datagram whose credentials name another user, sent to the slot.
  char dir[256];
  ASSERT_EQ(al_private_dir(dir, sizeof dir), 0);
  const std::string path = std::string(dir) + "/mslot" + std::to_string(slot);
  char data[16];
  uint32_t raw = 2;  // type 1
  std::memcpy(data, &raw, 4);
  std::memcpy(data + 4, "forged", 7);
  ASSERT_EQ(ksetest::send_datagram_as(path, data, 11, 65534, 65534), 11) << errno;
  // Our own message after it is the only one the program sees.
  ASSERT_EQ(call("send.message", {slot, 3, "ours"}), 0);
  EXPECT_EQ(call("recv.message", {slot, 0, 1, text_}), 3);
  EXPECT_EQ(text(), "ours");
  EXPECT_EQ(call("recv.message", {slot, 0, 0, text_}), -1);
  call("close.message", {slot});
}

}  // namespace
