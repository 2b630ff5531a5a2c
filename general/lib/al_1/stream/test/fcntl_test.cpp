// Byte-range locks held against what another process sees: Python asks the
// kernel (F_OFD_GETLK) for every range held, so merging, splitting, release
// on close and the survival of locks over the close of another descriptor
// are checked from outside the library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/stream/al_fcntl.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace {

// Lists the locks of a file from a separate process, once per input line:
// "W start length" or "R start length" for each, blank-separated, then ".".
const char kProbe[] = R"(
import fcntl, os, struct, sys
F_OFD_GETLK = 36
layout = 'hhxxxxqqi4x'
fd = os.open(sys.argv[1], os.O_RDONLY)
for _ in sys.stdin:
    start, found = 0, []
    while True:
        query = struct.pack(layout, fcntl.F_WRLCK, os.SEEK_SET, start, 0, 0)
        kind, _, at, length, _ = struct.unpack(layout, fcntl.fcntl(fd, F_OFD_GETLK, query))
        if kind == fcntl.F_UNLCK:
            break
        found.append('%s %d %d' % ('R' if kind == fcntl.F_RDLCK else 'W', at, length))
        if length == 0:
            break
        start = at + length
    print(' '.join(found) + '.', flush=True)
)";

class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.path() + "/data";
    ksetest::write_file(file, std::string(200, 'x'));
    ksetest::write_file(dir.path() + "/probe.py", kProbe);
    log_reset();
    log_set_dest(LOG_STDERR);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execlp("python3", "python3", (dir.path() + "/probe.py").c_str(), file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_probe = in[1];
    from_probe = fdopen(out[0], "r");
  }
  void TearDown() override {
    if (to_probe >= 0) close(to_probe);
    if (from_probe) fclose(from_probe);
    if (probe > 0) waitpid(probe, nullptr, 0);
    log_reset();
  }

  int open_file(const std::string& path = "") { return open((path.empty() ? file : path).c_str(), O_RDWR); }
  // The locks of the file as the other process sees them.
  std::string held() {
    char buffer[512];
    if (write(to_probe, "\n", 1) != 1 || !fgets(buffer, sizeof buffer, from_probe)) return "<probe failed>";
    std::string out = buffer;
    if (out.size() < 2 || out.substr(out.size() - 2) != ".\n") return "<probe failed: " + out + ">";
    return out.substr(0, out.size() - 2);
  }
  static int lock(int fd, int type, int32_t start, int32_t length, int whence = 0, int command = AL_F_SETLK) {
    AlFlock request{static_cast<int16_t>(type), static_cast<int16_t>(whence), start, length};
    return win_fcntl(fd, command, &request);
  }

  ksetest::TempDir dir;
  std::string file;
  pid_t probe = -1;
  int to_probe = -1;
  FILE* from_probe = nullptr;
};

TEST_F(Locks, ARequestReplacesWhatIsHeldInItsRange) {
  int fd = open_file();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lock(fd, AL_F_WRLCK, 0, 100), 0);
  EXPECT_EQ(held(), "W 0 100");
  ASSERT_EQ(lock(fd, AL_F_RDLCK, 50, 10), 0);
  EXPECT_EQ(held(), "W 0 50 R 50 10 W 60 40");
  ASSERT_EQ(lock(fd, AL_F_WRLCK, 150, 0), 0);  // to the end of the file
  EXPECT_EQ(held(), "W 0 50 R 50 10 W 60 40 W 150 0");
  ASSERT_EQ(lock(fd, AL_F_UNLCK, 0, 0), 0);  // the whole file
  EXPECT_EQ(held(), "");
  EXPECT_EQ(win_close(fd), 0);
}

TEST_F(Locks, RangesRelativeToThePositionTheEndAndBackwards) {
  int fd = open_file();
  ASSERT_EQ(lseek(fd, 30, SEEK_SET), 30);
  struct Case {
    int whence;
    int32_t start, length;
    const char* held;
  } cases[] = {
      {SEEK_CUR, 0, 5, "W 30 5"},
      {SEEK_CUR, -10, 5, "W 20 5"},
      {SEEK_END, -10, 10, "W 190 10"},
      {SEEK_SET, 50, -20, "W 30 20"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lock(fd, AL_F_WRLCK, c.start, c.length, c.whence), 0) << c.held;
    EXPECT_EQ(held(), c.held);
    ASSERT_EQ(lock(fd, AL_F_UNLCK, 0, 0), 0);
  }
  errno = 0;
  EXPECT_EQ(lock(fd, AL_F_WRLCK, 10, -20), -1);  // before the start of the file
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(held(), "");
  win_close(fd);
}

TEST_F(Locks, LocksOutliveTheCloseOfAnotherDescriptorOfTheFile) {
  int fd = open_file();
  ASSERT_EQ(lock(fd, AL_F_WRLCK, 0, 100), 0);
  int other = open_file();
  close(other);
  int third = open_file();
  ASSERT_EQ(lock(third, AL_F_RDLCK, 120, 10), 0);
  EXPECT_EQ(win_close(third), 0);
  EXPECT_EQ(held(), "W 0 100");
  EXPECT_EQ(win_close(fd), 0);
  EXPECT_EQ(held(), "");
}

TEST_F(Locks, ConflictsFailWholeAndLeaveTheHeldLocks) {
  int a = open_file();
  int b = open_file();  // another open: another owner, even in this process
  ASSERT_EQ(lock(a, AL_F_WRLCK, 0, 10), 0);
  errno = 0;
  EXPECT_EQ(lock(b, AL_F_WRLCK, 5, 1), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(lock(b, AL_F_RDLCK, 20, 5), 0);
  EXPECT_EQ(held(), "W 0 10 R 20 5");

  // An upgrade that meets a shared lock of the other owner fails as a whole.
  ASSERT_EQ(lock(a, AL_F_RDLCK, 100, 50), 0);
  ASSERT_EQ(lock(b, AL_F_RDLCK, 140, 5), 0);
  EXPECT_EQ(lock(a, AL_F_WRLCK, 100, 50), -1);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(lock(b, AL_F_UNLCK, 0, 0), 0);
  EXPECT_EQ(held(), "W 0 10 R 100 50");

  // A waiting request gets the range once the other owner lets it go.
  ASSERT_EQ(lock(b, AL_F_WRLCK, 300, 10), 0);
  std::thread release([b] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lock(b, AL_F_UNLCK, 300, 10);
  });
  EXPECT_EQ(lock(a, AL_F_WRLCK, 300, 10, SEEK_SET, AL_F_SETLKW), 0);
  release.join();
  EXPECT_EQ(held(), "W 0 10 R 100 50 W 300 10");
  win_close(a);
  win_close(b);
}

TEST_F(Locks, BadRequests) {
  int fd = open_file();
  errno = 0;
  EXPECT_EQ(lock(fd, AL_F_WRLCK, 0, 1, SEEK_SET, 5), -1);
  EXPECT_EQ(errno, EINVAL);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lock(fd, 3, 0, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unsupported action 3"), std::string::npos);
  EXPECT_EQ(lock(fd, AL_F_WRLCK, 0, 1, 3), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(win_fcntl(fd, AL_F_SETLK, nullptr), -1);
  EXPECT_EQ(lock(-1, AL_F_WRLCK, 0, 1), -1);
  EXPECT_EQ(errno, EBADF);

  // A descriptor closed without win_close and reused for another file.
  ASSERT_EQ(lock(fd, AL_F_WRLCK, 0, 1), 0);
  close(fd);
  ksetest::write_file(dir.path() + "/other", "y");
  int reused = open_file(dir.path() + "/other");
  if (reused != fd) {
    ASSERT_EQ(dup2(reused, fd), fd);
    close(reused);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lock(fd, AL_F_WRLCK, 0, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("WinSetlk( ): File Handle has changed"), std::string::npos);
  EXPECT_EQ(win_close(fd), 0);
  fd = open_file(dir.path() + "/other");
  EXPECT_EQ(lock(fd, AL_F_WRLCK, 0, 1), 0);
  win_close(fd);
}

}  // namespace
