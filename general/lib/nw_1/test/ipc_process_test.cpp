// Connections between real processes: this test program or the echo client
// attaches the echo server over a named pipe and over a local socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/test/nw_test_util.h"
#include "general/lib/nw_1/test/peers/echo_proto.h"

namespace ipc_process_test {

namespace {

using nwtest::bin;
using nwtest::eventually;
using nwtest::process_state;
using nwtest::read_file;

// Attaches a server over a named pipe and over a local socket and checks the link from start to
// end: the arguments the server receives, the data it echoes, and what becomes of either process
// when the other one closes, is killed or breaks the protocol. The parameterised tests run once
// for each Transport; they open a stream pair, send request codes through it and close both
// streams to end the server. Tests that need a client that can die run the echo client as a
// separate program instead. The remaining tests read stderr and the results of attaches that must
// fail, or start the server program directly with arguments made by hand.
struct Transport {
  const char* server;  // name in the server table
  int32_t flags;       // the record's flags as the server receives them
  const char* tag;     // of the display name
};
// GoogleTest finds this through the namespace of Transport, so it has to stay beside the struct;
// without it a failing case would print the parameter as raw bytes.
void PrintTo(const Transport& t, std::ostream* os) { *os << t.server; }

const Transport kPipe{"echo", IPC_LOCAL | IPC_PIPE | IPC_CLIENT, "PIPE"};
const Transport kSocket{"echo_s", IPC_LOCAL | IPC_SOCKET | IPC_CLIENT, "LSOCKET"};

struct Attached {
  AlStream* in = nullptr;
  AlStream* out = nullptr;
};

// Element 0 of the stream array is the side to read from and element 1 the side to write to. The
// start arguments are passed as pointers into the caller's strings, so those must live until the
// call returns.
Attached attach(const char* name, std::vector<const char*> args = {}) {
  Attached a;
  AlStream* streams[2] = {nullptr, nullptr};
  std::vector<char*> argv;
  for (const char* s : args) argv.push_back(const_cast<char*>(s));
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot stand
  // in a function that returns one.
  EXPECT_EQ(attach_process(name, streams, 1, static_cast<int>(argv.size()), argv.data()), 0) << name;
  a.in = streams[0];
  a.out = streams[1];
  return a;
}

void detach(Attached& a) {
  sclose(a.in);
  sclose(a.out);
}

int32_t ask(Attached& a, int32_t code) {
  w_long(a.out, code);
  // The request may still sit in the output buffer; without the flush the read below would wait
  // for an answer to a request that was not sent.
  sflush(a.out);
  return r_long(a.in);
}

// The answer is a count followed by that many strings, each ended by a zero byte, so "-opt" takes
// five bytes. The limit of 64 keeps a wrong count from holding the loop for long.
std::vector<std::string> server_args(Attached& a) {
  int32_t n = ask(a, ECHO_ARGS);
  std::vector<std::string> args;
  for (int32_t i = 0; i < n && i < 64; ++i) {
    std::string s;
    // Stops at the zero byte and also at the -1 of a failed read, so a lost server cannot make
    // this loop endless.
    for (int c; (c = sgetc(a.in)) > 0;) s += static_cast<char>(c);
    args.push_back(s);
  }
  return args;
}

class Processes : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    nwtest::echo_table();
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // orphaned servers come back to this program
  }
};

TEST_P(Processes, TenThousandRoundTripsAndTheServersCommandLine) {
  const Transport& t = GetParam();
  Attached a = attach(t.server, {"-opt", "two words"});
  std::vector<unsigned char> out(ECHO_MAX_LENGTH), in(ECHO_MAX_LENGTH);
  for (int i = 0; i < 10000; ++i) {
    // Mostly small requests; every hundredth is larger than the buffers.
    const int32_t length = i % 100 == 99 ? 20000 + i : (i * 37) % 700;
    // The pattern shifts by three each round, so a reply left over from an earlier round shows up
    // in the comparison. Round 0 sends an empty block, round 1 sends 37 bytes, and round 99 sends
    // 20099 bytes beginning with 297 mod 256 = 41. The longest is 29999 bytes in round 9999, which
    // has to fit ECHO_MAX_LENGTH.
    for (int32_t k = 0; k < length; ++k) out[k] = static_cast<unsigned char>(i * 3 + k);
    w_long(a.out, ECHO_ECHO);
    w_long(a.out, length);
    swrite_blok(out.data(), length, a.out);
    sflush(a.out);
    // The length is checked before the block is read: after a wrong length the stream position is
    // lost and the later rounds would mean nothing.
    ASSERT_EQ(r_long(a.in), length) << "round trip " << i;
    ASSERT_EQ(sread_blok(in.data(), length, a.in), length);
    ASSERT_EQ(std::memcmp(in.data(), out.data(), static_cast<size_t>(length)), 0) << "round trip " << i;
  }

  // Program name, then the four connection arguments, then the start
  // arguments unchanged.
  std::vector<std::string> args = server_args(a);
  ASSERT_EQ(args.size(), 7u);
  const std::string pid = std::to_string(getpid());
  // For the pipe and process 1234 this is "echo+(tester:1234/PIPE)".
  EXPECT_EQ(args[0], std::string(t.server) + "+(tester:" + pid + "/" + t.tag + ")");
  EXPECT_EQ(args[1], pid);
  EXPECT_EQ(args[2], std::to_string(t.flags));
  EXPECT_EQ(args[5], "-opt");
  EXPECT_EQ(args[6], "two words");
  IpcConnection* c = ipc_connection_of(a.in);
  ASSERT_NE(c, nullptr);
  // Just the client bit and the kind bits are compared, so other flags on this end do not matter
  // to the test.
  EXPECT_EQ(c->flags & (IPC_CLIENT | IPC_KIND_MASK), t.flags & (IPC_CLIENT | IPC_KIND_MASK));
  if (c->flags & IPC_SOCKET) {
    // The server connected back to the loopback interface.
    EXPECT_EQ(args[3], "127.0.0.1");
    sockaddr_in local{};
    socklen_t n = sizeof local;
    // An accepted socket keeps the port of its listener, so the local port at this end is the one
    // the server was told to connect to. The address comes in network byte order, hence ntohl and
    // ntohs.
    ASSERT_EQ(getsockname(ipc_fileno(c), reinterpret_cast<sockaddr*>(&local), &n), 0);
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(args[4], std::to_string(ntohs(local.sin_port)));
  } else {
    // A pipe has no port, so that argument is "0". The mode is octal: read and write for the
    // owner, nothing for group and others.
    EXPECT_EQ(args[4], "0");
    EXPECT_EQ(ask(a, ECHO_PIPE_MODE), 0600);
  }

  // Closing both streams ends the server, which is reaped: no zombie.
  const pid_t server = ask(a, ECHO_PID);
  detach(a);
  EXPECT_TRUE(eventually([&] { return process_state(server) == 0; })) << "state " << process_state(server);
}

// The test makes no waitpid call of its own, so the killed server can disappear just through the
// reaping done on the library's side. The first question also proves that the server was running
// before the signal.
TEST_P(Processes, KilledServerIsReaped) {
  Attached a = attach(GetParam().server);
  const pid_t server = ask(a, ECHO_PID);
  ASSERT_GT(server, 0);
  kill(server, SIGKILL);
  EXPECT_TRUE(eventually([&] { return process_state(server) == 0; })) << "state " << process_state(server);
  detach(a);
}

// Runs the echo client in a mode; its exit code and output.
struct ClientRun {
  int code;
  std::string out;
  std::string err;
  pid_t server = 0;
};

pid_t server_of(ksetest::Child& client) {
  // Stays 0 if the client's line does not have the form "server 1234"; the callers assert a value
  // above 0 before they pass it to kill, where 0 would mean the whole process group.
  pid_t server = 0;
  std::sscanf(client.read_line(10000).c_str(), "server %d", &server);
  return server;
}

TEST_P(Processes, KillingTheServerRunsTheClientsCallbackAndEndsItWithOne) {
  ksetest::Child client({bin("nw_echo_client"), GetParam().server, "wait"});
  ASSERT_GT(client.pid(), 0);
  pid_t server = server_of(client);
  ASSERT_GT(server, 0) << client.err();
  kill(server, SIGKILL);
  EXPECT_EQ(client.wait(), 1);
  EXPECT_NE(client.out().find("termination callback"), std::string::npos);
  // Reaped by the client, or by this program once the client had ended.
  EXPECT_TRUE(eventually([&] {
    // Returns -1 without waiting if the client has already reaped the server; that result is
    // ignored because the state check below decides.
    waitpid(server, nullptr, WNOHANG);
    return process_state(server) == 0;
  }));
}

TEST_P(Processes, KillingTheClientEndsTheServerWithZero) {
  ksetest::Child client({bin("nw_echo_client"), GetParam().server, "wait"});
  pid_t server = server_of(client);
  ASSERT_GT(server, 0) << client.err();
  kill(client.pid(), SIGKILL);
  // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(client.wait(), 128 + SIGKILL);
  // The orphaned server comes to this program (a subreaper).
  int status = -1;
  EXPECT_TRUE(eventually([&] { return waitpid(server, &status, WNOHANG) == server; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_P(Processes, PeerBreakingTheProtocolIsAClearErrorAndACleanEnd) {
  struct Case {
    const char* mode;
    int client_code;
    const char* message;
  } cases[] = {
      {"garbage", 1, "unknown request code 1195463234"},
      {"oversize", 1, "request length 2147483647 outside 0 to 65536"},
      {"badreply", 3, "reply length 2147483647 outside 0 to 65536"},
  };
  for (const Case& c : cases) {
    ksetest::Child client({bin("nw_echo_client"), GetParam().server, c.mode});
    EXPECT_EQ(client.wait(), c.client_code) << c.mode;
    const std::string err = client.err();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // A memory error report would land in the same stderr text, so a case with the right message
    // still fails if one is there.
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    if (c.client_code == 1) {
      EXPECT_NE(client.out().find("termination callback"), std::string::npos);
    }
    // Collects the children that have already ended, among them servers orphaned by the client, so
    // that they do not pile up over the cases. It stops at 0 (children still running) or -1 (no
    // children).
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

// The tag becomes the end of the test name, as in Transports/Processes.KilledServerIsReaped/PIPE,
// so tags must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Transports, Processes, ::testing::Values(kPipe, kSocket),
                         [](const auto& info) { return std::string(info.param.tag); });

std::string attach_log(const char* name, int* result) {
  AlStream* streams[2];
  ::testing::internal::CaptureStderr();
  *result = attach_process(name, streams, 1, 0, nullptr);
  return ::testing::internal::GetCapturedStderr();
}

TEST(Attach, TwoPipesOfOneProcessGetConsecutiveNumbers) {
  nwtest::echo_table();
  Attached first = attach("echo"), second = attach("echo");
  std::vector<std::string> a = server_args(first), b = server_args(second);
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  // Argument 3 of a pipe server is the pipe's number. Both attaches come from this process with no
  // other pipe made between them, so the second number is one higher.
  EXPECT_EQ(std::stoi(b[3]), std::stoi(a[3]) + 1);
  detach(first);
  detach(second);
}

TEST(Attach, FailuresReturnMinusOneWithTheirMessage) {
  // /bin/true starts and ends without connecting, which gives the "quick" rows a server that dies
  // during the attach, once per transport.
  nwtest::server_table(
      "quick P /bin/true\n"
      "quick_s S /bin/true\n"
      "nx P /nonexistent/server\n"
      "lib D /lib/server.so\n");
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"quick", "stopped without connecting to Named Pipe"},
      {"quick_s", "the started server ended"},
      {"nx", "nx path '/nonexistent/server' not executable"},
      {"lib", "cannot link library '/lib/server.so'"},
      {"absent", "cannot get the hostname of the server"},
      {"far.example!srv", "remote info user 'tester' unknown"},
  };
  for (const Case& c : cases) {
    nw_seterror(0);
    int result = 0;
    std::string log = attach_log(c.name, &result);
    EXPECT_EQ(result, -1) << c.name;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
  // Cleared so that the code checked below must come from this attach and not from the cases
  // above.
  nw_seterror(0);
  int result;
  attach_log("absent", &result);
  EXPECT_EQ(nw_geterror(), IPC_ERR_CONFIG);
  // The command line of the server that ended is in its message.
  std::string log = attach_log("quick", &result);
  // The search text ends after the flags argument 321, because the pipe number that follows
  // depends on how many pipes this process made before.
  EXPECT_NE(log.find("Started process (quick+(tester:" + std::to_string(getpid()) + "/PIPE) " +
                     std::to_string(getpid()) + " 321 "),
            std::string::npos)
      << log;
}

TEST(Attach, PipeFolderOpenToOthersIsRefused) {
  nwtest::echo_table();
  char dir[108];
  ASSERT_EQ(al_private_dir(dir, sizeof dir), 0);
  chmod(dir, 0755);
  int result = 0;
  std::string log = attach_log("echo", &result);
  // Restored before the checks, since a later attach in this program would otherwise be refused as
  // well.
  chmod(dir, 0700);
  EXPECT_EQ(result, -1);
  EXPECT_NE(log.find("refused"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot create a WIN32 pipe connection"), std::string::npos) << log;
}

TEST(ServerSide, MissingPipeOrUnreachableSocketEndsTheServerCleanly) {
  nwtest::root();
  // The arguments follow the order a started server gets: name, client process, flags, then pipe
  // number or address, then port. "1" and "999" therefore show up as KeloX1.999 in the message. A
  // pipe that cannot be opened ends with code 0, a failed socket connection with 1, unusable flags
  // with 2.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      // The pipe cannot be opened: logged, and the first transfer ends the server.
      {{"srv", "1", "321", "999", "0"}, 0, "KeloX1.999\" ) failed"},
      {{"srv", "1", "321", "nine", "0"}, 0, "CreateFile("},
      {{"srv", "1", "289", "127.0.0.1", "1"}, 1, "Could not connect to unique socket (address '127.0.0.1', port 1)"},
      {{"srv", "1", "289", "127.0.0.1", "99999"}, 1, "Could not connect to unique socket"},
      {{"srv", "1", "4096", "x", "y"}, 2, "Protocol -10002- not supported"},
      {{"srv", "1", "many", "x", "y"}, 2, "connection flags 'many' are not a number"},
      {{"srv"}, 2, "Protocol -10002- not supported"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {bin("nw_echo_server")};
    // The program path is the first argument; the display name is not needed here.
    argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
    ksetest::Child s(argv);
    EXPECT_EQ(s.wait(), c.code) << c.args[2];
    std::string err = s.err();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace

}  // namespace ipc_process_test
