// File operations, disk information and the remembered current directory of
// the host layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/hal/hal.h"
#include "general/lib/hal/test/hal_test_util.h"

namespace {

using hal_test::exists;
using hal_test::read_file;
using hal_test::run;
using hal_test::write_file;

using ksetest::random_bytes;

// Runs the file operations on a scratch directory and checks their effect by independent means:
// reading files back, or asking cmp, stat and date. Failing calls are checked for both result and
// errno, and errno is cleared first because a value left by an earlier call could pass for the
// expected one. State of the whole process needs care: the file size limit is set only in a child,
// and the test of the remembered directory puts the working directory back at its end.
class HalFile : public hal_test::ScratchDir {};

TEST_F(HalFile, CopyOfLargeFileIsIdentical) {
  // Sizes around the 4096-byte block, and a few megabytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{3 * 1024 * 1024 + 123}}) {
    std::string from = path("from"), to = path("to");
    write_file(from, random_bytes(size, static_cast<unsigned>(size)));
    // The old target is longer than the first five sizes, so a copy that failed to cut it would
    // leave a tail for cmp to find.
    write_file(to, std::string(10000, 'o'));  // longer old contents are cut
    ASSERT_EQ(HAL_cp(from.c_str(), to.c_str()), 0) << size;
    // cmp prints nothing for equal files, so the echo turns success into a visible answer.
    EXPECT_EQ(run("cmp '" + from + "' '" + to + "' && echo same"), "same") << size;
    EXPECT_TRUE(HAL_rm(to.c_str()) == 0);
  }
}

TEST_F(HalFile, CopyOntoItselfChangesNothing) {
  std::string name = path("self");
  std::string data = random_bytes(10000, 7);
  write_file(name, data);
  link(name.c_str(), path("hardlink").c_str());
  // The same file under an equal name, a differently spelled path and a hard link. Comparing names
  // would catch only the first; the hard link needs a comparison of the files' identity.
  const std::string others[] = {name, dir_ + "/./self", path("hardlink")};
  for (const std::string& other : others) {
    errno = 0;
    // Success is returned, but EPERM in errno tells that nothing was copied. Opening the target
    // for writing with truncation would already have destroyed the data.
    EXPECT_EQ(HAL_cp(name.c_str(), other.c_str()), 0) << other;
    EXPECT_EQ(errno, EPERM) << other;
    EXPECT_EQ(read_file(name), data) << other;
  }
}

// Descriptors open in this process, counted in-process so that no helper
// process or pipe of its own is counted.
static int open_descriptor_count() {
  int count = 0;
  // F_GETFD fails on a number that is not open and changes nothing on one that is. Descriptors
  // from 4096 up are not counted.
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++count;
  return count;
}

TEST_F(HalFile, CopyFailuresLeaveNoTargetAndCloseEverything) {
  std::string from = path("from");
  write_file(from, "payload");
  write_file(path("old"), "old contents");
  mkdir(path("dir").c_str(), 0755);

  int fds_before = open_descriptor_count();
  errno = 0;
  EXPECT_EQ(HAL_cp(path("missing").c_str(), path("t1").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(exists(path("t1")));

  errno = 0;
  // The source can be opened here and only the target fails, so a source descriptor opened first
  // must still be closed; the count below would show it otherwise.
  EXPECT_EQ(HAL_cp(from.c_str(), path("nodir/t2").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);

  // A directory is no source, and the target is not touched.
  errno = 0;
  // The source's type must be known before the target is cut to zero length, or the old contents
  // would be lost.
  EXPECT_EQ(HAL_cp(path("dir").c_str(), path("old").c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(read_file(path("old")), "old contents");

  errno = 0;
  EXPECT_EQ(HAL_cp(from.c_str(), path("dir").c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(HAL_isDirectory(path("dir").c_str()));
  int fds_after = open_descriptor_count();
  EXPECT_EQ(fds_after, fds_before);

  // A device as target is written to, never removed.
  if (access("/dev/null", W_OK) == 0) {
    EXPECT_EQ(HAL_cp(from.c_str(), "/dev/null"), 0);
  }
  EXPECT_TRUE(exists("/dev/null"));
}

// A file size limit makes the system accept only part of a write and then
// refuse the rest: the copy must report failure and remove the partial file.
TEST_F(HalFile, CopyCutShortByTheSystemFailsAndRemovesTarget) {
  std::string from = path("big"), to = path("partial");
  write_file(from, random_bytes(20000, 3));
  // The limit applies to a whole process and would also hit the test program's own files, hence
  // the child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process; once it is ignored, the write fails with EFBIG
    // instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{10000, RLIM_INFINITY};
    // Reads the current limits so that the hard limit is kept and only the soft one is lowered.
    getrlimit(RLIMIT_FSIZE, &lim);
    // The limit falls inside a block: with writes of 4096 bytes two fit, the third is accepted for
    // 1808 bytes only, and the next is refused.
    lim.rlim_cur = 10000;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
    errno = 0;
    int rc = HAL_cp(from.c_str(), to.c_str());
    // errno must still name the failed write after the partial file has been removed. Status 10
    // means that the limit could not be set, 11 that the copy behaved differently.
    _exit(rc == -1 && errno == EFBIG ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(exists(to));
  EXPECT_EQ(read_file(from).size(), 20000u);
}

TEST_F(HalFile, MoveRules) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    int result;
    int error;
  };
  const Case cases[] = {
      {"missing source", "missing", "t", -1, ENOENT},
      {"equal names", "a", "a", -1, EINVAL},
      {"onto a directory", "a", "dir", -1, EISDIR},
      {"onto a file", "a", "b", 0, 0},
      {"to a new name", "a", "new", 0, 0},
      {"into a directory", "a", "dir/inside", 0, 0},
      {"a directory", "dir", "dir2", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path("a"), "from a");
    write_file(path("b"), "old b");
    mkdir(path("dir").c_str(), 0755);
    std::string from = path(c.from), to = path(c.to);
    // Asked before the move, since afterwards the source name is gone.
    bool was_dir = HAL_isDirectory(from.c_str());
    errno = 0;
    EXPECT_EQ(HAL_mv(from.c_str(), to.c_str()), c.result);
    if (c.result == 0) {
      EXPECT_FALSE(exists(from));
      if (was_dir) {
        EXPECT_TRUE(HAL_isDirectory(to.c_str()));
      } else {
        EXPECT_EQ(read_file(to), "from a");
      }
    } else {
      EXPECT_EQ(errno, c.error);
      // The case of the missing source has nothing left to compare.
      if (exists(from) && !was_dir) {
        EXPECT_EQ(read_file(from), "from a");
      }
    }
    // b changes only in the case that moves onto it; a failed or unrelated move must leave it
    // alone.
    EXPECT_EQ(read_file(path("b")), c.result == 0 && std::strcmp(c.to, "b") == 0 ? "from a" : "old b");
    // Each case starts from an empty directory, so results such as new or dir2 do not reach the
    // next one.
    run("rm -rf '" + dir_ + "'/*");
  }
}

TEST_F(HalFile, MoveUnderAnotherNameOfTheSameFileLosesNothing) {
  write_file(path("a"), "keep me");
  // The names differ as text, so the refusal of equal names does not apply; the move succeeds and
  // must not remove the file as an old target.
  EXPECT_EQ(HAL_mv(path("a").c_str(), (dir_ + "/./a").c_str()), 0);
  EXPECT_EQ(read_file(path("a")), "keep me");
}

TEST_F(HalFile, MoveOfReadOnlySourceIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  write_file(path("ro"), "x", 0444);
  errno = 0;
  // A plain rename looks at the directory's permissions, not the file's, so this refusal is a rule
  // of HAL_mv itself.
  EXPECT_EQ(HAL_mv(path("ro").c_str(), path("t").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(exists(path("ro")));
}

TEST_F(HalFile, MoveAcrossFilesystemsKeepsDataModeAndTime) {
  struct stat here, shm;
  // On one filesystem a rename would do; only different devices force the data to be copied. The
  // process id in the target's name keeps parallel runs apart.
  if (stat(dir_.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable filesystem";
  std::string from = path("m"), to = "/dev/shm/haltest_mv_" + std::to_string(getpid());
  std::string data = random_bytes(100000, 5);
  write_file(from, data, 0640);
  write_file(to, "old");
  // Set after the contents are written, because writing would renew the time. touch and date both
  // use local time, so the time zone does not matter.
  run("touch -d '2001-02-03 04:05:06' '" + from + "'");
  ASSERT_EQ(HAL_mv(from.c_str(), to.c_str()), 0);
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(read_file(to), data);
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(run("date -r '" + to + "' '+%F %T'"), "2001-02-03 04:05:06");
  // Looks for a leftover working file named after the target with ".hal" added; grep -c prints 0
  // when none matches.
  EXPECT_EQ(run("ls /dev/shm | grep -c '^haltest_mv_" + std::to_string(getpid()) + "\\.hal'"), "0");
  // The target lies outside the scratch directory and has to be removed by hand.
  unlink(to.c_str());
}

TEST_F(HalFile, RemoveTypeAndPermissions) {
  write_file(path("f"), "x");
  mkdir(path("d").c_str(), 0755);
  const struct {
    const char* name;
    int is_dir;
  } kinds[] = {{"f", 0}, {"d", 1}, {"missing", 0}, {".", 1}};
  for (const auto& k : kinds) EXPECT_EQ(HAL_isDirectory(path(k.name).c_str()), k.is_dir) << k.name;
  EXPECT_EQ(HAL_isDirectory(nullptr), 0);

  // The mode may carry the file type bits of st_mode: of 0100640 only 640 takes effect. The next
  // call shows that the set-user-ID bit does get through.
  EXPECT_EQ(HAL_chmod(path("f").c_str(), 0100640), 0);
  EXPECT_EQ(run("stat -c %a '" + path("f") + "'"), "640");
  EXPECT_EQ(HAL_chmod(path("f").c_str(), 04751), 0);
  EXPECT_EQ(run("stat -c %a '" + path("f") + "'"), "4751");
  EXPECT_EQ(HAL_chmod(path("missing").c_str(), 0644), -1);

  std::string owner = run("stat -c %U:%G '" + path("f") + "'");
  // Reports success yet leaves owner and group as they were.
  EXPECT_EQ(HAL_chown(path("f").c_str(), "nobody", "nogroup"), 0);
  EXPECT_EQ(run("stat -c %U:%G '" + path("f") + "'"), owner);

  HAL_chmod(path("f").c_str(), 0644);
  // 0 asks for existence, 2 for writing, 4 for reading and 6 for both; 8 below is outside these
  // bits.
  for (int mode : {0, 2, 4, 6}) EXPECT_EQ(HAL_access(path("f").c_str(), mode), 0) << mode;
  errno = 0;
  EXPECT_EQ(HAL_access(path("missing").c_str(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(HAL_access(path("f").c_str(), 8), -1);
  EXPECT_EQ(errno, EINVAL);

  errno = 0;
  EXPECT_EQ(HAL_rmdir(path("f").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(HAL_rm(path("d").c_str()), -1);
  EXPECT_EQ(HAL_rm(path("f").c_str()), 0);
  EXPECT_EQ(HAL_rmdir(path("d").c_str()), 0);
  EXPECT_FALSE(exists(path("f")));
  EXPECT_FALSE(exists(path("d")));
  EXPECT_EQ(HAL_rm(path("f").c_str()), -1);
}

TEST_F(HalFile, DiskInfoOfExistingAndMissingPaths) {
  const std::string paths[] = {dir_, "/", "/proc", "/dev/shm"};
  for (const std::string& p : paths) {
    if (!exists(p)) continue;
    int type = -5;
    char volume[16];
    std::memset(volume, 'v', sizeof volume);
    uint32_t serial = 0;
    // The values set beforehand show what the call must write: errno becomes 0 and the volume name
    // an empty string.
    errno = EBADF;
    ASSERT_EQ(HAL_diskinfo(p.c_str(), &type, volume, sizeof volume, &serial), 0) << p;
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(volume[0], '\0');
    // stat(1) prints the filesystem id as the two halves, first one high.
    uint64_t fsid = std::stoull(run("stat -f -c %i '" + p + "'"), nullptr, 16);
    // The serial folds the 64-bit id into 32 bits: halves 1 and 3 give 1 ^ 3 = 2.
    EXPECT_EQ(serial, static_cast<uint32_t>(fsid >> 32) ^ static_cast<uint32_t>(fsid)) << p;
    std::string fs = run("stat -f -c %T '" + p + "'");
    int expected = fs == "tmpfs" || fs == "ramfs"                               ? HAL_DRIVE_RAMDISK
                   : fs == "nfs" || fs == "smb" || fs == "cifs" || fs == "smb2" ? HAL_DRIVE_REMOTE
                                                                                : HAL_DRIVE_FIXED;
    EXPECT_EQ(type, expected) << p << " " << fs;
  }
  int type = -5;
  errno = 0;
  // Volume and serial may be null, and the type is filled in even when the call fails.
  EXPECT_EQ(HAL_diskinfo(path("missing").c_str(), &type, nullptr, 0, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(type, HAL_DRIVE_NO_ROOT);
}

TEST_F(HalFile, RememberedDirectoryIgnoresChdir) {
  char process[4096];
  ASSERT_NE(getcwd(process, sizeof process), nullptr);
  HAL_putcwd(nullptr);  // start from the process's directory
  char buf[4096];
  ASSERT_EQ(HAL_getcwd(0, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, process);

  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The first HAL_getcwd stored the directory, so the chdir in between does not show.
  ASSERT_EQ(HAL_getcwd(0, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, process);

  // The path is stored as given; this test does not create it.
  EXPECT_EQ(HAL_putcwd("/some/where"), 0);
  ASSERT_EQ(HAL_getcwd(0, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "/some/where");
  char small[5];
  // Too small a buffer cuts the text: 5 bytes hold "/som" and the terminator. Size 0 with a buffer
  // is an error, while a null buffer asks for allocated memory that the caller releases with
  // al_free.
  EXPECT_STREQ(HAL_getcwd(0, small, sizeof small), "/som");
  errno = 0;
  EXPECT_EQ(HAL_getcwd(0, small, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);

  char* own = HAL_getcwd(0, nullptr, 0);
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own, "/some/where");
  al_free(own);
  // A longer path is not refused but cut to its first 1024 characters.
  EXPECT_EQ(HAL_putcwd(std::string(2000, 'd').c_str()), 0);
  own = HAL_getcwd(0, nullptr, 0);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(std::string(own), std::string(1024, 'd'));
  al_free(own);

  // Forgetting reads the process's directory again, now the new one.
  EXPECT_EQ(HAL_putcwd(""), 0);
  ASSERT_EQ(HAL_getcwd(0, buf, sizeof buf), buf);
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(buf, now);
  // Puts the working directory back and forgets the stored one, so that later tests start as this
  // one did.
  ASSERT_EQ(chdir(process), 0);
  HAL_putcwd(nullptr);
}

}  // namespace
