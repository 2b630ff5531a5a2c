// Remote start over loopback: the test login daemon checks the password and
// runs the boot program, which starts the echo server on the login's
// connection; the boot handshake's failures; the login blocks against the
// daemon; rexec.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/test/peers/echo_proto.h"
#include "general/lib/nw_1/test/remote_fixture.h"

namespace {

using nwtest::RemoteHost;

// Drives logins and remote starts against the test daemon on loopback and checks both the results
// and what was sent or logged. The attach tests go through attach_process; the login tests call
// KeloLogin, KeloRexec and the block and crypt functions directly. Failures are read from the
// return value, from the error kept by nw_geterror, which is cleared with nw_seterror before some
// of the calls, and from the log text caught from stderr. echo_args asks the started server for
// its command line, which has to happen while no other reply is pending on the streams.
std::vector<std::string> echo_args(AlStream* streams[2]) {
  w_long(streams[1], ECHO_ARGS);
  sflush(streams[1]);
  int32_t count = r_long(streams[0]);
  std::vector<std::string> args;
  // The limit of 64 keeps a wrong count from turning into an endless run of reads.
  for (int32_t i = 0; i < count && i < 64; ++i) {
    char text[512];
    r_string(streams[0], text, sizeof text);
    args.emplace_back(text);
  }
  return args;
}

TEST(RemoteStart, BootPeerStartsTheEchoServerForTenThousandRoundTrips) {
  RemoteHost host;
  AlStream* streams[2];
  char start_argument[] = "first-argument";
  char* argv[] = {start_argument};
  ASSERT_EQ(attach_process("localhost!echo", streams, 1, 1, argv), 0) << host.daemon().err();
  std::vector<std::string> args = echo_args(streams);
  // Five arguments come from the start itself and the caller's one follows at index 5.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0].find("tester@"), 0u) << args[0];
  EXPECT_NE(args[0].find(":" + std::to_string(getpid()) + "/SOCKET"), std::string::npos) << args[0];
  EXPECT_EQ(args[1], std::to_string(getpid()));
  EXPECT_EQ(std::stoi(args[2]) & (IPC_REMOTE | IPC_SOCKET), IPC_REMOTE | IPC_SOCKET);
  EXPECT_EQ(args[5], "first-argument");
  char peer[128];
  ASSERT_EQ(ipc_control(streams[0], 16, peer), 0);
  std::string payload = ksetest::random_bytes(200, 34);
  for (int i = 0; i < 10000; ++i) {
    // Changes the first byte each round, so a reply left over from the round before cannot compare
    // equal; the value repeats after 256 rounds.
    payload[0] = static_cast<char>(i);
    w_long(streams[1], ECHO_ECHO);
    w_long(streams[1], static_cast<int32_t>(payload.size()));
    swrite_blok(payload.data(), static_cast<int>(payload.size()), streams[1]);
    sflush(streams[1]);
    ASSERT_EQ(r_long(streams[0]), static_cast<int32_t>(payload.size()));
    std::string back(payload.size(), '\0');
    ASSERT_EQ(sread_blok(back.data(), static_cast<int>(back.size()), streams[0]), static_cast<int>(back.size()));
    ASSERT_EQ(back, payload) << "round trip " << i;
  }
  w_long(streams[1], ECHO_QUIT);
  sflush(streams[1]);
  sclose(streams[1]);
  sclose(streams[0]);
  // The daemon never logs the password.
  EXPECT_EQ(host.daemon().err().find(nwtest::kPassword), std::string::npos);
}

TEST(RemoteStart, BootAnswerOtherThanOkeFailsWithIpcError4AndTheTextLogged) {
  ksetest::TempDir record_dir;
  const std::string record = record_dir.file("wire");
  RemoteHost host({}, {"KSE_TEST_BOOT_ANSWER=no such server", "KSE_TEST_BOOT_RECORD=" + record});
  ksetest::ScopedEnv debug("IPC_BOOT_DEBUG", "1");
  AlStream* streams[2];
  char a1[] = "one", a2[] = "two";
  char* argv[] = {a1, a2};
  // Cleared so that the code checked below comes from this attach and not from an earlier test.
  nw_seterror(0);
  ::testing::internal::CaptureStderr();
  int result = attach_process("localhost!echo", streams, 1, 2, argv);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(nw_geterror(), IPC_ERR_BOOT);
  EXPECT_NE(err.find("received from ipc_boot: 'no such server'"), std::string::npos) << err;
  // On the wire: "debug", the count, then the entries last first.
  std::string wire = ksetest::read_file(record);
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = wire.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(wire.substr(at, nl - at));
  // 13 lines are the word debug, the count and 11 entries. The reversal puts the caller's
  // arguments first, from index 2, and the server name at the end, at index 12.
  ASSERT_EQ(lines.size(), 13u) << wire;
  EXPECT_EQ(lines[0], "debug");
  EXPECT_EQ(lines[1], "11");
  EXPECT_EQ(lines[2], "two");
  EXPECT_EQ(lines[3], "one");
  EXPECT_EQ(lines[4].find("tester@"), 0u);  // no bracketed remote user: it is the same user
  EXPECT_EQ(lines[9], host.remote_root());
  EXPECT_EQ(lines[12], "echo");
}

TEST(RemoteStart, WrongPasswordOrUnknownHostFailsTheAttach) {
  RemoteHost host;
  // Port and root are the host's own and only the password is wrong, so the refusal must come from
  // the password check.
  host.write_remote_info("KELO:" + std::to_string(host.port()) + "!" + host.remote_root(), "wrong");
  AlStream* streams[2];
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(attach_process("localhost!echo", streams, 1, 0, nullptr), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(nw_geterror(), IPC_ERR_REFUSED);
  EXPECT_NE(err.find("Error 3 (Login incorrect) : kelologin failed host 'localhost' username 'tester'"),
            std::string::npos)
      << err;
  ::testing::internal::CaptureStderr();
  // Fails earlier than the case above: there is no entry for this host, so no password gets
  // tested.
  EXPECT_EQ(attach_process("otherhost!echo", streams, 1, 0, nullptr), -1);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("remote info user 'tester' unknown"), std::string::npos) << err;
}

TEST(LoginProtocol, DaemonVersionWrongAndRightPasswordsAndActions) {
  RemoteHost host;
  int status = -1;
  char message[256];
  EXPECT_EQ(KeloLogin("localhost", host.port(), "tester", nwtest::kPassword, 0, "", &status, message, sizeof message), 0);
  EXPECT_EQ(status, 0);
  nw_seterror(0);
  EXPECT_EQ(KeloLogin("localhost", host.port(), "tester", "nope", 0, "", &status, message, sizeof message), -1);
  EXPECT_EQ(status, 3);
  EXPECT_STREQ(message, "Login incorrect");
  EXPECT_EQ(nw_geterror(), IPC_ERR_REFUSED);
  // An unknown user gets the same status as a wrong password, so the status does not tell which of
  // the two was wrong.
  EXPECT_EQ(KeloLogin("localhost", host.port(), "nobody", nwtest::kPassword, 0, "", &status, message, sizeof message),
            -1);
  EXPECT_EQ(status, 3);
  // A failure status other than 3 is a network-class failure.
  EXPECT_EQ(KeloLogin("localhost", host.port(), "tester", nwtest::kPassword, 1, "/no/such/boot", &status, message,
                      sizeof message),
            -1);
  // The password was right and only the program's path is bad, which is why this is a network
  // error and not IPC_ERR_REFUSED.
  EXPECT_EQ(status, 5);
  EXPECT_EQ(nw_geterror(), IPC_ERR_NETWORK);
  EXPECT_EQ(KeloLogin("localhost", host.port(), "tester", nwtest::kPassword, 2, "", &status, message, sizeof message),
            -1);
  EXPECT_STREQ(message, "Illegal action code");
  EXPECT_EQ(host.daemon().err().find("nope"), std::string::npos) << "a password was logged";

  // A second daemon that answers as version 2. The login cannot use its reply and ends with status
  // 7, as if no block had been received.
  RemoteHost version2({"--version", "2"});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KeloLogin("localhost", version2.port(), "tester", nwtest::kPassword, 0, "", &status, message,
                      sizeof message),
            -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Protocol mismatch (client: 1, daemon 2)"), std::string::npos) << err;
  EXPECT_EQ(status, 7);
  EXPECT_STREQ(message, "Could not recv response block");
}

TEST(LoginProtocol, RexecIsServedOnlyWhenConfiguredAndChecksThePassword) {
  ksetest::TempDir dir;
  RemoteHost with_rexec({"--rexec-port-file", dir.file("rexec")});
  // The daemon writes the file in its own time, so the port can be read only after this wait.
  ASSERT_TRUE(nwtest::eventually([&] { return ksetest::file_exists(dir.file("rexec")); }));
  int port = std::stoi(ksetest::read_file(dir.file("rexec")));
  char hostname[64] = "localhost";
  nw_seterror(0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KeloRexec(hostname, sizeof hostname, port, "tester", "wrong", "/bin/true", nullptr), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(nw_geterror(), IPC_ERR_REFUSED);
  EXPECT_NE(err.find("Permission denied."), std::string::npos) << err;
  EXPECT_EQ(err.find("rest"), std::string::npos) << "read past the message line";
  // Passing a pointer asks for a second socket for errors; the calls with nullptr do without. Both
  // sockets belong to the caller, who closes them.
  int error_socket = -1;
  int s = KeloRexec(hostname, sizeof hostname, port, "tester", nwtest::kPassword, "/bin/true", &error_socket);
  EXPECT_GE(s, 0);
  EXPECT_GE(error_socket, 0);
  if (s >= 0) close(s);
  if (error_socket >= 0) close(error_socket);
  // The login daemon's own port does not speak rexec.
  EXPECT_EQ(KeloRexec(hostname, sizeof hostname, with_rexec.port(), "tester", nwtest::kPassword, "/bin/true", nullptr),
            -1);
}

TEST(LoginProtocol, RequestBlockLayoutAndSplitShorts) {
  nwtest::root();
  // The pair acts as the network connection: the request goes in at one end and is read raw at the
  // other, then the roles change for the responses.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  LoginChannel channel{};
  channel.socket = pair[0];
  ASSERT_EQ(SendKLRequestBlock(&channel, "u", "p", 1, "c"), 0);
  unsigned char bytes[256];
  ssize_t n = recv(pair[1], bytes, sizeof bytes, 0);
  ASSERT_GT(n, 16);
  // Length 10 takes in the NUL after the nine letters.
  ASSERT_EQ(std::string(reinterpret_cast<char*>(bytes), 10), std::string("KelOLogin", 10));
  EXPECT_EQ((bytes[10] << 8) | bytes[11], 1);
  int length = (bytes[12] << 8) | bytes[13];
  // Scrambled user and password are 32 characters each.
  EXPECT_EQ(length, 32 + 32 + 1 + static_cast<int>(std::string(get_release()).size()) + 8);
  // The length counts what follows the first 14 bytes, which are 10 for the name and 2 for each of
  // two shorts.
  EXPECT_EQ(n, 14 + length);
  EXPECT_EQ((bytes[14] << 8) | bytes[15], 1);  // crypt method

  // A short split over two receives; a response of version 2 skips its length.
  LoginChannel reader{};
  reader.socket = pair[1];
  // A thread sends while this one receives, so that the first call has to wait in the middle of a
  // short. Three blocks follow each other: version 1, length 5, status 3 and ok; version 2, length
  // 2 and xy; version 1, length 3, status 0 and an empty text. Length 5 is 2 for the status and 3
  // for ok with its NUL.
  std::thread writer([&] {
    unsigned char first[] = {0x00};
    send(pair[0], first, 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unsigned char rest[] = {0x01, 0x00, 0x05, 0x00, 0x03, 'o', 'k', 0x00, 0x00, 0x02, 0x00, 0x02, 'x', 'y', 0x00, 0x01,
                            0x00, 0x03, 0x00, 0x00, 0x00};
    send(pair[0], rest, sizeof rest, 0);
  });
  int status = -1;
  char message[16];
  ASSERT_EQ(RecvKLResponseBlock(&reader, &status, message, sizeof message), 0);
  EXPECT_EQ(status, 3);
  EXPECT_STREQ(message, "ok");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RecvKLResponseBlock(&reader, &status, message, sizeof message), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Protocol mismatch (client: 1, daemon 2)"),
            std::string::npos);
  ASSERT_EQ(RecvKLResponseBlock(&reader, &status, message, sizeof message), 0);  // the skip kept the framing
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(message, "");
  writer.join();
  // A message that runs past the block's length fails.
  unsigned char bad[] = {0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 'l', 'o', 'n', 'g', 0x00};
  // Length 3 leaves one byte for the text after the status, so the block ends at the l, without a
  // NUL.
  send(pair[0], bad, sizeof bad, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RecvKLResponseBlock(&reader, &status, message, sizeof message), -1);
  ::testing::internal::GetCapturedStderr();
  close(pair[0]);
  close(pair[1]);
}

TEST(LoginProtocol, CryptMethodsAndDaemonPort) {
  nwtest::root();
  struct Case {
    int method;
    const char* text;
  } cases[] = {{1, "pass word"}, {2, "abc"}, {3, "a longer password text"}};
  for (const Case& c : cases) {
    char crypted[256], plain[256];
    ASSERT_EQ(KLEncrypt(c.method, c.text, crypted, sizeof crypted), 0) << c.method;
    EXPECT_STRNE(crypted, c.text);
    ASSERT_EQ(KLDecrypt(c.method, crypted, plain, sizeof plain), 0) << c.method;
    EXPECT_STREQ(plain, c.text) << c.method;
  }
  char small[4];
  // abcd and its NUL already need five bytes, one more than the buffer has.
  EXPECT_EQ(KLEncrypt(2, "abcd", small, sizeof small), -1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KLEncrypt(9, "x", small, sizeof small), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unknown crypt-method 9"), std::string::npos);
  EXPECT_EQ(std::string(LoginCipherKey()).size(), 64u);

  // Names a library that does not exist, so the ports below come from the argument or, for 0, from
  // the default of the daemon kind.
  ksetest::ScopedEnv no_library(KL_DMNLISTEN_VARIABLE, "/nonexistent/dmnlisten.so");
  EXPECT_EQ(DetermineDaemonPort(DAEMON_LOGIN, 4711), 4711);
  EXPECT_EQ(DetermineDaemonPort(DAEMON_LOGIN, 0), 7150);
  EXPECT_EQ(DetermineDaemonPort(DAEMON_SSPI, 0), 7150);
  EXPECT_EQ(DetermineDaemonPort(DAEMON_SERVICE_CONTROL, 0), 7250);
}

}  // namespace
