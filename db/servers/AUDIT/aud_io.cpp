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
#include <utility>
#include <vector>

namespace {

// Passes writes, truncates, syncs and renames to the system after proceed has counted the call and
// compared its number with the fault settings. The settings are read from the environment at first
// use and kept, with the counter, in one static object. The two write calls repeat short or
// interrupted writes themselves, and such repeats do not count as new calls.
enum class Mode { fail, kill, stop };

struct Fault {
  bool read = false;
  std::vector<std::pair<long, Mode>> at;  // call numbers from 1
  long calls = 0;
};

Fault& fault() {
  static Fault f;
  if (!f.read) {
    f.read = true;
    const char* v = std::getenv("KSE_AUDIT_IO_FAULT");
    for (const char* p = v; p != nullptr && *p != '\0';) {
      long n = 0;
      char mode[8] = {};
      int used = 0;
      // Parsing stops at the first malformed entry or number below 1 and keeps the settings before
      // it. A word other than "kill" or "stop" counts as fail.
      if (std::sscanf(p, "%ld:%7[a-z]%n", &n, mode, &used) != 2 || n <= 0) break;
      if (std::strcmp(mode, "kill") == 0)
        f.at.emplace_back(n, Mode::kill);
      else if (std::strcmp(mode, "stop") == 0)
        f.at.emplace_back(n, Mode::stop);
      else
        f.at.emplace_back(n, Mode::fail);
      p += used;
      if (*p == ',') ++p;
    }
  }
  return f;
}

// False when this call is the one to fail (errno EIO); never returns when
// it is the one to be killed at.
bool proceed() {
  Fault& f = fault();
  ++f.calls;
  for (const auto& [n, mode] : f.at) {
    if (n != f.calls) continue;
    if (mode == Mode::kill) raise(SIGKILL);
    if (mode == Mode::stop) {
      raise(SIGSTOP);
      // The search goes on after a stop, so "3:stop,3:fail" stops at call 3 and, once continued,
      // fails it.
      continue;
    }
    errno = EIO;
    return false;
  }
  return true;
}

}  // namespace

int aud_pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (!proceed()) return -1;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied; repeating it could loop for ever.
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
  // A copy, since the loop below moves the start and length of the buffers and the caller's array
  // is const.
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

// Clearing the read mark makes the next call parse the variable again, with the count back at 0.
void aud_io_reset() { fault() = Fault{}; }
