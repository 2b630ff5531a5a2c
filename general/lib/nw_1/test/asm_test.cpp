// Service-control client: sessions with the service stand-in (instances
// started, listed and stopped, definition texts, another user refused), and
// the client's handling of replies written byte by byte from the wire
// tables.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "general/lib/nw_1/asm_client.h"
#include "general/lib/nw_1/test/nw_test_util.h"
#include "test/support/kse_test.h"

namespace {

// Starts a service process for each test, so instances started in one test are not seen by
// another. The child is a member and thus already running when SetUp asks for its port.
class AsmService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service prints its port as its first line. Reading it also makes the test wait until
    // that line has been printed before it connects.
    port = std::stoi(service.read_line());
    ASSERT_GT(port, 0);
  }
  ksetest::Child service{{ksetest::bin_path("kseasm"), "serve", "0"}};
  int port = 0;
};

TEST_F(AsmService, InstancesAndFilesThroughASession) {
  int fd = -1;
  ASSERT_EQ(ASM_OpenConnectionEx("127.0.0.1", port, &fd, 0), 0);
  char* id = nullptr;
  // The identifier joins service and instance with a dot; it is allocated for the caller and goes
  // back through ASM_FreeInstanceID.
  ASSERT_EQ(ASM_StartServiceInstanceEx(fd, 5, "Logic", "prod", "host", nullptr, nullptr, &id, 0), 0);
  EXPECT_STREQ(id, "Logic.prod");
  ASM_FreeInstanceID(id);
  // The differing host text does not make this another instance: service and name alone already
  // clash.
  EXPECT_EQ(ASM_StartServiceInstanceEx(fd, 5, "Logic", "prod", "", "", "", &id, 0), ASM_ALREADY_STARTED);
  ASSERT_EQ(ASM_StartServiceInstanceEx(fd, 5, "Logic", "test", "", "", "", &id, 0), 0);
  ASM_FreeInstanceID(id);
  int count = 0;
  AsmInstance* list = nullptr;
  ASSERT_EQ(ASM_GetServiceInstancesEx(fd, 5, &count, &list, 0), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list->text[1], "prod");
  EXPECT_EQ(list->status, 2);
  EXPECT_STREQ(ASM_GetInstanceStatusMsg(list->status), "running");
  ASM_FreeInstanceList(list);
  EXPECT_EQ(ASM_StopServiceInstanceEx(fd, 5, "Logic", "prod", "", nullptr, nullptr, 0), 0);
  EXPECT_EQ(ASM_StopServiceInstanceEx(fd, 5, "Logic", "prod", "", nullptr, nullptr, 0), ASM_ALREADY_STOPPED);
  ASSERT_EQ(ASM_StopAllInstancesEx(fd, 5, "Logic", &count, &list, 0), 0);
  // A stopped instance stays listed: "prod" was stopped above and "test" is stopped by this call,
  // so both come back with status 1.
  EXPECT_EQ(count, 2);
  for (AsmInstance* i = list; i != nullptr; i = i->next) EXPECT_EQ(i->status, 1);
  ASM_FreeInstanceList(list);

  // The lengths decide, not the terminators: 4 bytes of "instance-text" give "inst" and 3 of
  // "types" give "typ".
  ASSERT_EQ(ASM_PutFiles(fd, 5, 4, "instance-text", 3, "types"), 0);  // only the prefixes
  int ilen = 0, tlen = 0;
  char *itext = nullptr, *ttext = nullptr;
  ASSERT_EQ(ASM_GetFiles(fd, 5, &ilen, &itext, &tlen, &ttext), 0);
  EXPECT_STREQ(itext, "inst");
  EXPECT_EQ(ilen, 4);
  EXPECT_STREQ(ttext, "typ");
  ASM_FreeFile(itext);
  ASM_FreeFile(ttext);
  EXPECT_EQ(ASM_CloseConnection(fd, 5), 0);
  // This call takes the port instead of a descriptor and makes its own connection, so it works
  // after the session was closed.
  EXPECT_EQ(ASM_PutInstanceID(port, 5, "Logic.prod"), 0);
}

// A port that accepts and never answers: the identifier is reported as
// failed once the call's time-out has passed.
TEST(AsmPutInstanceID, SilentServiceFailsWithinTheTimeOut) {
  nwtest::root();  // fixed before anything logs
  int port = 0;
  // Nobody calls accept on this listener; the kernel completes the connection from its backlog, so
  // the client connects and then waits in vain for a reply.
  const int listener = nwtest::loopback_listener(&port);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(ASM_PutInstanceID(port, 1, "Logic.prod"), ASM_COMMUNICATION_FAILED);
  close(listener);
}

TEST_F(AsmService, AnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  ksetest::RunResult r = ksetest::run_program(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ksetest::bin_path("kseasm"), "open",
       std::to_string(port)});
  // The program prints the result code of its open call. The second run, under the service's own
  // user, shows that the refusal did not stop the service.
  EXPECT_EQ(r.out, std::to_string(ASM_INVALID_DATA) + "\n") << r.err;
  r = ksetest::run_program({ksetest::bin_path("kseasm"), "open", std::to_string(port)});
  EXPECT_EQ(r.out, "0\n") << r.err;
}

// The client on one end of a socket pair; the reply is written raw on the
// other after the request has been read.
class AsmWire : public ::testing::Test {
 protected:
  void SetUp() override {
    nwtest::root();  // fixed before anything logs: the channel logs a failed receive
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  // A reply of the given version, status and messages, with a length field
  // of the version's width.
  static std::string reply(int version, int status, const std::vector<std::string>& messages) {
    std::string body;
    for (const auto& m : messages) body += m + '\0';
    // The length counts what follows it: two bytes of status, two of message count, then the body.
    // For "id1" and "id2" that is 4 + 8 = 12.
    int32_t length = 4 + static_cast<int32_t>(body.size());
    std::string out;
    out += static_cast<char>(version >> 8);
    out += static_cast<char>(version);
    // From version 3 on the length takes four bytes, before that two, high byte first in both.
    if (version >= 3) {
      for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(length >> s);
    } else {
      out += static_cast<char>(length >> 8);
      out += static_cast<char>(length);
    }
    out += static_cast<char>(status >> 8);
    out += static_cast<char>(status);
    out += static_cast<char>(messages.size() >> 8);
    out += static_cast<char>(messages.size());
    return out + body;
  }
  // Reads one request from the service end and returns its bytes.
  std::string serve(const std::string& answer) {
    // Borrows the test's end of the pair for the receive; the descriptor still belongs to the
    // fixture, which closes it in TearDown.
    LoginChannel channel{};
    channel.socket = fds[1];
    channel.timeout = 5;
    AsmRequestBlock request;
    InitASMRequestBlock(&request, 0);
    EXPECT_EQ(RecvASMRequestBlock(&channel, &request), 0);
    // The result has the form command|param|param. It is built before the request block is
    // released, because the parameters live in that block.
    std::string seen = std::to_string(request.command);
    for (int i = 0; i < request.count; ++i) seen += std::string("|") + request.params[i];
    DeInitASMRequestBlock(&request);
    EXPECT_EQ(write(fds[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    return seen;
  }
  int fds[2];
};

TEST_F(AsmWire, RequestBytesFollowTheTable) {
  // The call blocks until it is answered, so it needs its own thread while this one plays the
  // service.
  std::thread client([&] {
    char* id = nullptr;
    EXPECT_EQ(ASM_StartServiceInstanceEx(fds[0], 7, "a", nullptr, "c", "", "e5", &id, 0), 0);
    ASM_FreeInstanceID(id);
  });
  // The explicit sizes keep the embedded zero bytes. The length 0x0b is 11: four bytes for command
  // and count, seven for the parameters "a", "", "c" and "7". The null instance travels as an
  // empty text, the time-out as decimal text, and "e5" does not appear. The last literal is split
  // because \0 followed by 7 would read as one octal escape.
  std::string expected = std::string("ASMRequest\0", 11) + std::string("\0\3", 2) + std::string("\0\0\0\x0b", 4) +
                         std::string("\0\4\0\4", 4) + std::string("a\0\0c\0" "7\0", 7);
  std::string got(expected.size(), '\0');
  size_t done = 0;
  // A stream read may return only part of the request, so reading goes on until the expected
  // number of bytes is there.
  while (done < got.size()) {
    ssize_t n = read(fds[1], got.data() + done, got.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  EXPECT_EQ(ksetest::hex(got.data(), got.size()), ksetest::hex(expected.data(), expected.size()));
  std::string answer = reply(3, 0, {});
  ASSERT_EQ(write(fds[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  client.join();
}

TEST_F(AsmWire, MalformedRepliesAreRefused) {
  // In turn: an old version with a good reply queued behind it, two messages where a start expects
  // at most one identifier, and a negative status, which travels as the bytes ff fd.
  const struct {
    std::string answer;
    int expected;
  } cases[] = {
      {reply(2, 0, {"old"}) + reply(3, 0, {}), ASM_VERSION_MISMATCH},
      {reply(3, 0, {"id1", "id2"}), ASM_INVALID_DATA},
      {reply(3, -3, {}), ASM_ALREADY_STARTED},
  };
  for (const auto& c : cases) {
    int result = 0;
    std::thread client([&] {
      char* id = nullptr;
      result = ASM_StartServiceInstanceEx(fds[0], 5, "a", "b", "c", nullptr, nullptr, &id, 0);
      if (result == 0) ASM_FreeInstanceID(id);
    });
    serve(c.answer);
    // The result is written by the client thread, so it may be read only after the join.
    client.join();
    EXPECT_EQ(result, c.expected) << ksetest::hex(c.answer.data(), c.answer.size());
    if (c.expected == ASM_VERSION_MISMATCH) {
      // The old reply was skipped whole: the next reply reads cleanly.
      LoginChannel channel{};
      channel.socket = fds[0];
      channel.timeout = 5;
      AsmResponseBlock next;
      InitASMResponseBlock(&next);
      EXPECT_EQ(RecvASMResponseBlock(&channel, &next), 0);
      DeInitASMResponseBlock(&next);
    }
  }
  int result = 0, count = 0;
  AsmInstance* list = nullptr;
  std::thread client([&] { result = ASM_GetServiceInstancesEx(fds[0], 5, &count, &list, 0); });
  // The block itself is well formed; it is the seven messages that do not make a list of
  // instances.
  serve(reply(3, 0, {"1", "2", "3", "4", "5", "6", "7"}));
  client.join();
  EXPECT_EQ(result, ASM_INVALID_DATA);
  // A reply that breaks off: verbose prints what came, numbered from 1.
  ::testing::internal::CaptureStderr();
  std::thread broken([&] { result = ASM_GetServiceInstancesEx(fds[0], 2, &count, &list, 1); });
  std::string partial = reply(3, 0, {"first", "second", "third"});
  // Cutting three bytes leaves "th" without its terminator, so only the first two messages are
  // complete and get printed.
  serve(partial.substr(0, partial.size() - 3));
  // Ending the stream lets the client see the break at once instead of waiting for its time-out.
  // Nothing can be written on this end afterwards, so this case comes last.
  shutdown(fds[1], SHUT_WR);
  broken.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, ASM_COMMUNICATION_FAILED);
  // The channel logs the receive that failed first.
  const std::string printed = "Response message(s) from server\n1: first\n2: second\n";
  ASSERT_GE(err.size(), printed.size()) << err;
  // Only the tail is compared, since the log lines in front of it are not fixed here.
  EXPECT_EQ(err.substr(err.size() - printed.size()), printed) << err;
}

TEST(AsmTexts, CodesCommandsAndDefinitionFiles) {
  // The texts are compared letter by letter, so these spellings must match the library's. The
  // codes lie at the edges of the tables: -12 still has a text, -13 does not.
  EXPECT_STREQ(ASM_GetErrorCodeMsg(0), "Succes");
  EXPECT_STREQ(ASM_GetErrorCodeMsg(-12), "Invalid socket");
  EXPECT_STREQ(ASM_GetErrorCodeMsg(-13), "unknown");
  EXPECT_STREQ(ASM_GetMessageTypeMsg(9), "get files");
  EXPECT_STREQ(ASM_GetMessageTypeMsg(11), "unkown");
  EXPECT_STREQ(ASM_GetInstanceStatusMsg(4), "unkown");
  ksetest::TempDir dir("asmdef");
  // The calls below are given no size for this buffer, so it must hold the longest message
  // including the path.
  char error[512] = "";
  std::string path = dir.file("instances.def");
  ASSERT_TRUE(ksetest::write_file(path, "old content", 0640));
  ASSERT_EQ(SaveASMDefFileFromString(path.c_str(), "new content", error), 0) << error;
  EXPECT_EQ(ksetest::read_file(path), "new content");
  // Saving keeps the previous content under the same name with "-" appended, and that copy has the
  // mode 0640 of the old file.
  EXPECT_EQ(ksetest::read_file(path + "-"), "old content");
  struct stat st {};
  ASSERT_EQ(stat((path + "-").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  char* text = nullptr;
  ASSERT_EQ(ReadASMDefFileToString(path.c_str(), &text, error), 0);
  EXPECT_STREQ(text, "new content");
  // The text comes in a malloc buffer that the caller frees.
  free(text);
  EXPECT_EQ(ReadASMDefFileToString(dir.file("missing").c_str(), &text, error), -1);
  EXPECT_EQ(std::string(error), "Cannot open Definition file: " + dir.file("missing"));
}

}  // namespace
