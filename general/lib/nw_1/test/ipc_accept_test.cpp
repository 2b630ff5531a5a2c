// Who may answer for a server started on a loopback socket: a connection
// that another user's process left behind (listed with user 0 once its
// owner closed it) is not taken for one of root, and a connection of the
// same user that does not send the started server's proof is closed while
// the client goes on waiting for the real server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/test/nw_test_util.h"
#include "general/lib/nw_1/test/peers/echo_proto.h"

namespace {

using nwtest::bin;
using nwtest::eventually;
using nwtest::loopback_listener;

int connect_loopback(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Whether /proc/net/tcp lists a connection to port in the state given.
bool tcp_row_to(int port, unsigned state) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    unsigned l_addr, l_port, r_addr, r_port, st;
    if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X", &l_addr, &l_port, &r_addr, &r_port, &st) == 5 &&
        static_cast<int>(r_port) == port && st == state)
      return true;
  }
  return false;
}

// Another user (uid 65534 where this test runs as root) connects, sends
// what a server would and closes at once. While the connection still waits
// in the listener's queue its owner's end lingers as FIN_WAIT2, listed with
// user 0 and inode 0: it must not pass for a connection of root.
TEST(LoopbackAccept, ConnectionLeftByItsOwnerIsNotTakenForRoots) {
  nwtest::root();
  int port = 0;
  int listener = loopback_listener(&port);
  ASSERT_GE(listener, 0);
  std::vector<std::string> argv;
  if (geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.insert(argv.end(), {"/usr/bin/python3", "-c",
                           "import socket,sys\n"
                           "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
                           "s.sendall(b'\\0\\0\\0\\1'); s.close()\n",
                           std::to_string(port)});
  ksetest::RunResult hostile = ksetest::run_program(argv);
  ASSERT_EQ(hostile.status, 0) << hostile.err;
  constexpr unsigned kFinWait2 = 0x05;
  ASSERT_TRUE(eventually([&] { return tcp_row_to(port, kFinWait2); }));

  // The started "server" connects nowhere and ends after a while.
  ksetest::Child server({"/bin/sleep", "1"});
  bool ended = false;
  testing::internal::CaptureStderr();
  int fd = ipc_accept_from_child(listener, server.pid(), &ended, true, nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fd, -1);
  EXPECT_TRUE(ended);
  EXPECT_NE(log.find("connection of user -1 refused: the started server runs as user"), std::string::npos) << log;
  if (fd >= 0) close(fd);
  close(listener);
}

// The server program behind a script that writes its port into a file and
// waits for the test's word before it starts the echo server (it gives up
// when the test's folder goes).
class LateServer {
 public:
  LateServer() {
    nwtest::root();
    const std::string script = dir_.file("late_server");
    ksetest::write_file(script,
                        "#!/bin/sh\n"
                        "echo \"$4\" > " + dir_.file("port.new") + " && mv " + dir_.file("port.new") + " " +
                            dir_.file("port") + "\n"
                            "while [ ! -e " + dir_.file("go") + " ]; do\n"
                            "  [ -d " + dir_.path() + " ] || exit 1\n"
                            "  sleep 0.02\n"
                            "done\n"
                            "exec " + bin("nw_echo_server") + " \"$@\"\n",
                        0755);
    nwtest::server_table("late S " + script + "\n");
  }
  int port() {
    if (!eventually([&] { return ksetest::file_exists(dir_.file("port")); })) return -1;
    return std::stoi(ksetest::read_file(dir_.file("port")));
  }
  void go() { ksetest::write_file(dir_.file("go"), ""); }

 private:
  ksetest::TempDir dir_;
};

// Whether the peer closed a connection (end of input within 10 seconds).
bool closed_by_peer(int fd) {
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char c;
  return recv(fd, &c, 1, 0) == 0;
}

TEST(LoopbackAccept, OnlyTheStartedServerWithItsProofIsAccepted) {
  LateServer late;
  AlStream* streams[2] = {nullptr, nullptr};
  int result = -2;
  std::string log;
  std::thread client([&] {
    testing::internal::CaptureStderr();
    result = attach_process("late", streams, 1, 0, nullptr);
    log = testing::internal::GetCapturedStderr();
  });
  const int port = late.port();
  ASSERT_GT(port, 0);
  // Impostors of this user: one answers like the echo server would (the
  // process id 1), one sends a wrong proof, one says nothing.
  int answering = connect_loopback(port);
  int wrong = connect_loopback(port);
  int silent = connect_loopback(port);
  ASSERT_GE(answering, 0);
  ASSERT_GE(wrong, 0);
  ASSERT_GE(silent, 0);
  ASSERT_EQ(send(answering, "\0\0\0\1", 4, MSG_NOSIGNAL), 4);
  const std::string bad(IPC_PROOF_LENGTH + 1, 'a');
  ASSERT_EQ(send(wrong, bad.data(), bad.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bad.size()));
  // Both that sent something are refused before the server starts.
  EXPECT_TRUE(closed_by_peer(wrong));
  late.go();
  client.join();
  ASSERT_EQ(result, 0) << log;
  EXPECT_NE(log.find("connection refused: it did not prove to be the started server"), std::string::npos) << log;

  // The connection is the echo server's.
  w_long(streams[1], ECHO_PID);
  sflush(streams[1]);
  const int32_t pid = r_long(streams[0]);
  EXPECT_NE(pid, 1);
  EXPECT_NE(ksetest::read_file("/proc/" + std::to_string(pid) + "/cmdline").find("nw_echo_server"),
            std::string::npos);
  EXPECT_TRUE(closed_by_peer(answering));
  EXPECT_TRUE(closed_by_peer(silent));
  close(answering);
  close(wrong);
  close(silent);
  sclose(streams[0]);
  sclose(streams[1]);
}

}  // namespace
