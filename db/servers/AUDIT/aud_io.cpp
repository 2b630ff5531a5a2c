// The one seam of the audit files' writes, with the fault setting tests use.
#include "db/servers/AUDIT/aud_io.h"

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Fault {
  bool read = false;
  long at = 0;  // 0: none
  bool kill = false;
  long calls = 0;
};

Fault& fault() {
  static Fault f;
  if (!f.read) {
    f.read = true;
    const char* v = std::getenv("KSE_AUDIT_IO_FAULT");
    char mode[8] = {};
    if (v != nullptr && std::sscanf(v, "%ld:%7s", &f.at, mode) == 2) f.kill = std::strcmp(mode, "kill") == 0;
  }
  return f;
}

// False when this call is the one to fail (errno EIO); never returns when
// it is the one to be killed at.
bool proceed() {
  Fault& f = fault();
  ++f.calls;
  if (f.at <= 0 || f.calls != f.at) return true;
  if (f.kill) raise(SIGKILL);
  errno = EIO;
  return false;
}

}  // namespace

int aud_pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (!proceed()) return -1;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

int aud_pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  if (!proceed()) return -1;
  std::vector<iovec> left(parts, parts + count);
  size_t first = 0;
  while (first < left.size()) {
    const ssize_t n = pwritev(fd, left.data() + first, static_cast<int>(left.size() - first), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    offset += n;
    // Past the buffers written whole, into the one written in part.
    for (size_t done = static_cast<size_t>(n); done > 0 && first < left.size();) {
      const size_t take = std::min(done, left[first].iov_len);
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + take;
      left[first].iov_len -= take;
      done -= take;
      if (left[first].iov_len == 0) ++first;
    }
    while (first < left.size() && left[first].iov_len == 0) ++first;
  }
  return 0;
}

int aud_ftruncate(int fd, off_t length) { return proceed() ? ftruncate(fd, length) : -1; }
int aud_fsync(int fd) { return proceed() ? fdatasync(fd) : -1; }
int aud_rename(const char* from, const char* to) { return proceed() ? rename(from, to) : -1; }

long aud_io_calls() { return fault().calls; }

void aud_io_reset() { fault() = Fault{}; }
