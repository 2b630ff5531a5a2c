// Select sets of the wait loop: registration with the highest descriptor,
// the limit of 64, and waits on pipes, out-of-band socket data and
// descriptors beyond select's fixed bitmaps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "general/lib/al_1/stream/al_select.h"

namespace {

// Exercises descriptor sets in two layers: the registered lists, with a maximum kept one above the
// highest descriptor, and the result bits that al_select fills in for them. The first test works
// on the sets alone, with numbers that need not be open; the others wait on real pipes and
// sockets. A set is cleared before its first use, and its registrations then serve one wait after
// another.
TEST(SelectSets, RegistrationAndTheHighestDescriptor) {
  select_fds sets;
  clear_select_fds(&sets);
  add_select_rfd(7, &sets);
  add_select_rfd(3, &sets);
  add_select_rfd(9, &sets);
  add_select_rfd(9, &sets);  // once only
  EXPECT_EQ(sets.reg_rfds.count, 3);
  EXPECT_EQ(sets.max_rfd, 10);
  remove_select_rfd(9, &sets);
  EXPECT_EQ(sets.max_rfd, 8);
  EXPECT_EQ(sets.reg_rfds.count, 2);
  EXPECT_EQ(sets.reg_rfds.fds[0], 7);  // the gap is closed in order
  EXPECT_EQ(sets.reg_rfds.fds[1], 3);
  remove_select_rfd(3, &sets);
  EXPECT_EQ(sets.max_rfd, 8);
  remove_select_rfd(42, &sets);  // not registered
  remove_select_rfd(7, &sets);
  EXPECT_EQ(sets.max_rfd, 0);
  EXPECT_EQ(sets.reg_rfds.count, 0);

  // A hundred descriptors are offered but only the first AL_SELECT_MAX are kept, so the highest is
  // 99 + AL_SELECT_MAX and the maximum one more.
  for (int fd = 100; fd < 200; ++fd) add_select_efd(fd, &sets);
  EXPECT_EQ(sets.reg_efds.count, AL_SELECT_MAX);
  EXPECT_EQ(sets.max_efd, 100 + AL_SELECT_MAX);

  // Bits can be set for descriptors that are not registered, and read and exception bits are
  // separate: 6 is set in one and not the other.
  set_rfd_bit(5, &sets);
  set_efd_bit(6, &sets);
  EXPECT_TRUE(rfd_isset(5, &sets));
  EXPECT_FALSE(rfd_isset(6, &sets));
  EXPECT_TRUE(efd_isset(6, &sets));
  clr_rfd_bit(5, &sets.rfds);
  EXPECT_FALSE(rfd_isset(5, &sets));
  set_rfd_bit(5, &sets);
  clear_select_set_rfds(&sets);
  clear_select_set_efds(&sets);
  EXPECT_FALSE(rfd_isset(5, &sets));
  EXPECT_FALSE(efd_isset(6, &sets));
}

TEST(SelectWait, PipesPollAndWait) {
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  select_fds sets;
  clear_select_fds(&sets);
  add_select_rfd(a[0], &sets);
  add_select_rfd(b[0], &sets);
  // A timeout of 0 polls and -1 waits without limit; the result counts what is ready.
  EXPECT_EQ(al_select(0, &sets), 0);
  EXPECT_FALSE(rfd_isset(a[0], &sets));
  EXPECT_EQ(al_select(1000, &sets), 0);

  ASSERT_EQ(write(b[1], "x", 1), 1);
  EXPECT_EQ(al_select(-1, &sets), 1);
  EXPECT_FALSE(rfd_isset(a[0], &sets));
  EXPECT_TRUE(rfd_isset(b[0], &sets));

  // Without limit until the other end writes.
  char c;
  // The byte is taken out first; left there, it would end the next wait at once, before the writer
  // has made the other pipe ready.
  ASSERT_EQ(read(b[0], &c, 1), 1);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)!write(a[1], "y", 1);
  });
  EXPECT_EQ(al_select(-1, &sets), 1);
  writer.join();
  EXPECT_TRUE(rfd_isset(a[0], &sets));

  // A closed descriptor is an error.
  remove_select_rfd(b[0], &sets);
  int closed = b[0];
  close(b[0]);
  add_select_rfd(closed, &sets);
  EXPECT_EQ(al_select(0, &sets), -1);
  for (int fd : {a[0], a[1], b[1]}) close(fd);
}

TEST(SelectWait, OutOfBandDataIsAnException) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  // Binding to port 0 let the system choose a port; the address is read back because the client
  // needs that number to connect.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);

  select_fds sets;
  clear_select_fds(&sets);
  add_select_efd(server, &sets);
  EXPECT_EQ(al_select(0, &sets), 0);
  ASSERT_EQ(send(client, "a", 1, 0), 1);
  ASSERT_EQ(send(client, "!", 1, MSG_OOB), 1);
  // The wait has a limit, so urgent data that never arrived would fail the test instead of hanging
  // it.
  EXPECT_EQ(al_select(1000000, &sets), 1);
  EXPECT_TRUE(efd_isset(server, &sets));
  // Readable as well (the ordinary byte came first): one count per set.
  add_select_rfd(server, &sets);
  EXPECT_EQ(al_select(0, &sets), 2);
  EXPECT_TRUE(efd_isset(server, &sets));
  EXPECT_TRUE(rfd_isset(server, &sets));
  for (int fd : {listener, client, server}) close(fd);
}

TEST(SelectWait, DescriptorsBeyondSelectsBitmaps) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // dup2 to 1500 needs a soft limit above that number, so a low limit skips the test.
  if (limit.rlim_cur < 1600) GTEST_SKIP() << "too few descriptors allowed";
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(dup2(p[0], 1500), 1500);
  select_fds sets;
  clear_select_fds(&sets);
  // Only the copy at 1500 is registered, beyond the 1024 descriptors of an fd_set on Linux; it
  // shares the pipe's read end, so a write to p[1] makes it ready.
  add_select_rfd(1500, &sets);
  EXPECT_EQ(al_select(0, &sets), 0);
  ASSERT_EQ(write(p[1], "z", 1), 1);
  EXPECT_EQ(al_select(0, &sets), 1);
  EXPECT_TRUE(rfd_isset(1500, &sets));
  for (int fd : {p[0], p[1], 1500}) close(fd);
}

}  // namespace
