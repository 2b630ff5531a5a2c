// Socket library: port choice, connects with retries and time-outs,
// receives whole or partial, loopback listening, and listening sockets
// served from IpcWait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "general/lib/nw_1/test/nw_test_util.h"
#include "general/lib/nw_1/nw_wait.h"
#include "general/lib/nw_1/sock_lib.h"

namespace {

// Asks the kernel through getsockname for the port a socket really has, which the tests need
// because SockListenUnique picks the number itself. The address starts zeroed, so a failed query
// gives 0.
int bound_port(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

std::string bound_address(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

TEST(SockLib, PortChoiceNegativePortServiceAndUnknownService) {
  nwtest::root();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SockTcpListen(nullptr, 0, 0), -1);  // no service and no port
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unknown service \"<NULL>\""), std::string::npos);
  // Stays open to the end of the test. Nothing accepts on it: the kernel completes the connects
  // below from the listen queue.
  int free_listener = SockListenUnique(nullptr, nullptr, 0, nullptr);
  ASSERT_GE(free_listener, 0);
  int port = bound_port(free_listener);
  char host[64] = "127.0.0.1";
  // A negative port is used negated without looking the service up ("exec" is 512).
  int s = SockTcpConnect(host, sizeof host, "exec", -port, 0, -1);
  EXPECT_GE(s, 0);
  if (s >= 0) SockClose(s);
  // An unknown service with a port uses the port; without one it fails with the message.
  s = SockTcpConnect(host, sizeof host, "no-such-service-kse", port, 0, -1);
  EXPECT_GE(s, 0);
  if (s >= 0) SockClose(s);
  ::testing::internal::CaptureStderr();
  s = SockTcpConnect(host, sizeof host, "no-such-service-kse", 0, 0, -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s, -1);
  EXPECT_NE(err.find("Unknown service \"no-such-service-kse\" and port not specified"), std::string::npos) << err;
  // The known service gives its port in network order, cached.
  const servent* e = cached_getservbyname("exec", "tcp");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ntohs(static_cast<uint16_t>(e->s_port)), 512);
  // Compares pointers, not contents: the second lookup has to return the very same entry.
  EXPECT_EQ(cached_getservbyname("exec", "tcp"), e);
  EXPECT_EQ(cached_getservbyname("no-such-service-kse", "tcp"), nullptr);
  SockClose(free_listener);
}

TEST(SockLib, ListeningIsLoopbackUnlessConfigured) {
  nwtest::root();
  char address[64];
  int port = 0;
  int s = SockListenUnique(nullptr, address, sizeof address, &port);
  ASSERT_GE(s, 0);
  EXPECT_EQ(bound_address(s), "127.0.0.1");
  EXPECT_EQ(std::string(address), "127.0.0.1");
  EXPECT_EQ(bound_port(s), port);
  SockClose(s);
  // The port number is still the one the first listener had, free again after its SockClose.
  s = SockTcpListen(nullptr, -port, SOCK_REUSE_ADDRESS);
  ASSERT_GE(s, 0);
  EXPECT_EQ(bound_address(s), "127.0.0.1");
  SockClose(s);
  {
    ksetest::ScopedEnv every(SOCK_LISTEN_VARIABLE, "*");
    s = SockListenUnique(nullptr, address, sizeof address, &port);
    ASSERT_GE(s, 0);
    EXPECT_EQ(bound_address(s), "0.0.0.0");
    SockClose(s);
  }
  {
    ksetest::ScopedEnv bad(SOCK_LISTEN_VARIABLE, "not-an-address");
    ::testing::internal::CaptureStderr();
    // A bad setting has to fail and name the value, not fall back to loopback.
    EXPECT_EQ(SockListenUnique(nullptr, address, sizeof address, &port), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not-an-address"), std::string::npos);
  }
}

TEST(SockLib, RefusedConnectIsRetriedUntilTheServerListens) {
  nwtest::root();
  // Opened and closed again just to learn a port number on which nobody listens yet.
  int probe = SockListenUnique(nullptr, nullptr, 0, nullptr);
  int port = bound_port(probe);
  SockClose(probe);
  int listener = -1;
  std::thread later([&] {
    // Long enough for the first attempt to be refused, yet inside the connect's time-out of 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    listener = SockTcpListen(nullptr, -port, SOCK_REUSE_ADDRESS);
  });
  char host[64] = "localhost";
  auto start = std::chrono::steady_clock::now();
  int s = SockTcpConnect(host, sizeof host, nullptr, port, SOCK_RETRY_REFUSED | SOCK_CANONICAL_HOST, 3);
  // The thread writes the listener variable, so it may be read only after this join.
  later.join();
  EXPECT_GE(s, 0);
  // The clock starts after the thread does, so the measured wait can fall short of 1300 ms; 900
  // leaves slack and still rules out an early return.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(std::string(host).find('.'), std::string::npos);
  // Back in blocking mode after a connect with a time-out.
  if (s >= 0) {
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    SockClose(s);
  }
  // Without the retry option a refusal fails at once.
  SockClose(listener);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(SockTcpConnect(host, sizeof host, nullptr, port, 0, -1), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(SockLib, ReceiveWholeOrFirstAndTimeOut) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  char buffer[8];
  int timed_out = 0;
  // The last argument is 1 to wait for the full count and 0 to take what comes first. Zero bytes
  // succeed with nothing sent, while 4 bytes run into the time-out.
  EXPECT_EQ(SockRecv(pair[0], buffer, 0, 1, &timed_out, 1), 0);
  EXPECT_EQ(SockRecv(pair[0], buffer, 4, 1, &timed_out, 1), -1);
  EXPECT_EQ(timed_out, 1);
  // The pauses keep the pieces apart, as a stream may merge sends. The first receive joins "ab"
  // and "cd"; "ef" is left for the second, which gets 2 of the 8 bytes asked for.
  std::thread writer([&] {
    SockSend(pair[1], "ab", 2, 1, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SockSend(pair[1], "cd", 2, 1, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SockSend(pair[1], "ef", 2, 1, nullptr);
  });
  EXPECT_EQ(SockRecv(pair[0], buffer, 4, 2, &timed_out, 1), 4);  // waits for both pieces
  // Was 1 from the time-out above, so a successful call has to clear it.
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(SockRecv(pair[0], buffer, 8, 2, &timed_out, 0), 2);  // returns after the first receive
  // Joined before pair[1] is closed, since the thread sends on it.
  writer.join();
  SockClose(pair[1]);
  ::testing::internal::CaptureStderr();
  // The peer is closed and its data read, so this meets the end of the stream, reported as -1 and
  // not 0.
  EXPECT_EQ(SockRecv(pair[0], buffer, 8, -1, &timed_out, 0), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("SockRecv: recv failed"), std::string::npos);
  SockClose(pair[0]);
}

// Runs inside IpcWait; the argument is the pointer given to IpcAddListenSocket and must outlive
// the registration.
void accept_handler(IpcListenSocket* record, void* argument) {
  *static_cast<int*>(argument) = IpcSockAccept(record, SOCK_NO_DELAY);
}

TEST(SockLib, ListeningSocketIsServedFromTheWait) {
  nwtest::root();
  int probe = SockListenUnique(nullptr, nullptr, 0, nullptr);
  int port = bound_port(probe);
  SockClose(probe);
  IpcListenSocket* record = IpcSockTcpListen(nullptr, -port, SOCK_REUSE_ADDRESS);
  ASSERT_NE(record, nullptr);
  int accepted = -1;
  IpcAddListenSocket(record, accept_handler, &accepted);
  char host[64] = "127.0.0.1";
  // Succeeds before anyone accepts, because the connection waits in the listen queue. That lets
  // one thread play both sides.
  int client = SockTcpConnect(host, sizeof host, nullptr, -port, 0, 2);
  ASSERT_GE(client, 0);
  EXPECT_GT(IpcWait(2'000'000), 0);
  ASSERT_GE(accepted, 0);
  char peer[32];
  EXPECT_EQ(SockGetPeerName(accepted, peer, sizeof peer), accepted);
  EXPECT_EQ(std::string(peer), "127.0.0.1");
  EXPECT_EQ(SockGetPeerName(accepted, peer, 4), -1);  // does not fit
  SockCloseNoFlush(accepted);
  SockClose(client);
  EXPECT_EQ(IpcSockClose(record), 0);
}

}  // namespace
