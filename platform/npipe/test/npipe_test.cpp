// Named message pipes: names, message bounds, the end of the other side.
#include "platform/npipe/npipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "test/support/kse_test.h"

namespace {

class NpipeTest : public ::testing::Test {
 protected:
  ksetest::TempDir tmp{"npipe"};
  // Declared after tmp, whose path it takes: members are built in the order of their declaration.
  ksetest::ScopedEnv kse_tmp{"KSE_TMP", tmp.path()};
  std::string pipe = "\\\\.\\PIPE\\import" + std::to_string(getpid());
};

TEST_F(NpipeTest, PipePathsMapIntoTheOwnerOnlyFolder) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"\\\\.\\PIPE\\import1", true}, {"\\\\.\\pipe\\import1", true}, {"\\\\.\\PIPE\\", false},
      {"\\\\.\\PIPE\\a/b", false},    {"\\\\.\\PIPE\\..", false},     {"\\\\host\\PIPE\\x", false},
      {"import1", false},             {"\\\\.\\PIPE\\a\\b", false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(npipe::socket_path(c.path, &out), c.ok) << c.path;
    // A refused path leaves out empty, so there is no folder to look at.
    if (!c.ok) continue;
    // Both accepted cases name import1; only the case of the word PIPE differs.
    EXPECT_EQ(out.substr(out.rfind('/') + 1), "import1") << c.path;
    struct stat st;
    ASSERT_EQ(stat(out.substr(0, out.rfind('/')).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The folder must lie below KSE_TMP, which the fixture points at its own temporary folder.
    EXPECT_EQ(out.compare(0, tmp.path().size(), tmp.path()), 0) << out;
  }
}

TEST_F(NpipeTest, MessagesKeepTheirBoundsAndTheCloseIsSeen) {
  int listener = npipe::create(pipe, 100);
  ASSERT_GE(listener, 0) << errno;
  std::string path;
  ASSERT_TRUE(npipe::socket_path(pipe, &path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The pipe already listens, so the client can connect and write before accept_client runs.
  std::thread client([this] {
    int fd = npipe::open(pipe);
    ASSERT_GE(fd, 0) << errno;
    EXPECT_EQ(npipe::write_message(fd, "START"), 0);
    EXPECT_EQ(npipe::write_message(fd, "dbo.t1"), 0);
    EXPECT_EQ(npipe::write_message(fd, std::string(1500, 'x')), 0);
    // Refused before anything is sent, so the reader below finds three messages and then the end.
    EXPECT_EQ(npipe::write_message(fd, ""), -1);
    close(fd);
  });
  int fd = npipe::accept_client(listener, 10000);
  ASSERT_GE(fd, 0) << errno;
  // The client has closed its end before the first read; what it sent stays queued in the socket
  // and is read in order.
  client.join();
  std::string text;
  ASSERT_EQ(npipe::read_message(fd, &text, 1000), 0);
  EXPECT_EQ(text, "START");
  ASSERT_EQ(npipe::read_message(fd, &text, 1000), 0);
  EXPECT_EQ(text, "dbo.t1");
  ASSERT_EQ(npipe::read_message(fd, &text, 1000), 0);
  EXPECT_EQ(text, std::string(npipe::kMaxMessage, 'x'));  // cut, the rest dropped with it
  // The end shows only once the queued messages are used up.
  EXPECT_EQ(npipe::read_message(fd, &text, 1000), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fd);

  // No second client connected, so a timeout of 0 polls once and gives up at once.
  EXPECT_EQ(npipe::accept_client(listener, 0), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  npipe::remove(pipe, listener);
  EXPECT_FALSE(ksetest::file_exists(path));
  // With the name gone, connect finds no socket.
  EXPECT_EQ(npipe::open(pipe), -1);
}

}  // namespace
