// Unique temporary files: numbered names tried from a start made of the
// process id, the caller's number and the user, created exclusively; and
// the owner-checked open of a fixed name in a shared folder.
#include "general/lib/al_1/stream/al_tmpfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/hal/hal.h"

namespace {

// Names tried before giving up (each one existed).
constexpr int kMaxTries = 100000;

}  // namespace

int creat_tmp_file(const char* directory, const char* prefix, int number, char* out, size_t out_size) {
  if (!out || out_size == 0) return 2;
  if (!directory) directory = get_kse_tmp();
  if (!prefix) prefix = "tmp";
  // Process id, number and the low bits of the user id; unsigned so that
  // the product wraps without harm, then made positive.
  uint32_t start = static_cast<uint32_t>(getpid()) * 65536u + (static_cast<uint32_t>(number) & 0xFFFu) * 16u +
                   (static_cast<uint32_t>(geteuid()) & 0xFu);
  int32_t value = static_cast<int32_t>(start & 0x7FFFFFFFu);
  const char* separator = *directory ? "/" : "";
  for (int tries = 0; tries < kMaxTries; ++tries, value = value == INT32_MAX ? 0 : value + 1) {
    int n =
        std::snprintf(out, out_size, "%s%s%.3s%09d", directory, separator, prefix, static_cast<int>(value % 100000000));
    if (n < 0 || static_cast<size_t>(n) >= out_size) {
      out[0] = '\0';
      errno = ENAMETOOLONG;
      return 2;
    }
    int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    if (errno == EEXIST || (errno == EACCES && HAL_isDirectory(out))) continue;
    return 2;
  }
  errno = EEXIST;
  return 2;
}

int al_open_private_file(const char* name, int flags) {
  if (!name || !*name) {
    errno = ENOENT;
    return -1;
  }
  const int access = flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NONBLOCK);
  int fd = open(name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 || errno != EEXIST) return fd;
  // Not blocking: a FIFO planted under the name must not hold the open.
  fd = open(name, access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
      (st.st_mode & 077) != 0) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ((flags & O_TRUNC) && ftruncate(fd, 0) != 0)) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
