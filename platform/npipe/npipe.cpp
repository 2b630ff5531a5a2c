// Named message pipes over Unix-domain sequenced-packet sockets in the
// user's owner-only pipe folder.
#include "platform/npipe/npipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <vector>

#include "general/lib/al_1/env/al_winutil.h"

namespace npipe {
namespace {

constexpr char kPrefix[] = "\\\\.\\";  // "\\.\" before the word PIPE

// Callers set errno to EINVAL on false, since a refused path is not a failed system call.
bool address_of(const std::string& pipe_path, sockaddr_un* address) {
  std::string path;
  if (!socket_path(pipe_path, &path)) return false;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // The copy takes the terminating zero too; it fits because socket_path refuses any path that
  // would fill sun_path.
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits until fd is readable: 0, or -1 with errno (ETIMEDOUT).
int wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    // A hang-up or an error on fd also ends the wait here; the accept or recv that follows reports
    // it.
    if (n > 0) return 0;
    if (n == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (errno != EINTR) return -1;
  }
}

// Compares the user the kernel recorded for the other end with this process's effective user. Both
// ends use it: accept_client on the client, open on the server. A failed query counts as another
// user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t n = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0 && cred.uid == geteuid();
}

}  // namespace

bool socket_path(const std::string& pipe_path, std::string* out) {
  const size_t prefix = sizeof kPrefix - 1;
  // The prefix is 4 characters and "PIPE\" 5, so a path of 9 has an empty name and is refused; 10
  // is the shortest accepted.
  if (pipe_path.size() <= prefix + 5 || pipe_path.compare(0, prefix, kPrefix) != 0 ||
      strncasecmp(pipe_path.c_str() + prefix, "PIPE\\", 5) != 0)
    return false;
  const std::string name = pipe_path.substr(prefix + 5);
  // The name becomes one entry of the pipe folder, so nothing that could lead out of it may pass.
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return false;
  char dir[sizeof(sockaddr_un::sun_path)];
  if (al_private_dir(dir, sizeof dir) != 0) return false;
  std::string path = std::string(dir) + "/" + name;
  // An equal length is refused as well, because the terminating zero needs the last byte.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return false;
  *out = path;
  return true;
}

int create(const std::string& pipe_path, int instances) {
  sockaddr_un address;
  if (!address_of(pipe_path, &address)) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // bind fails with EADDRINUSE while the name exists, even when no server listens on it any more.
  unlink(address.sun_path);
  // The mode is set before listen, so no client can connect while the socket still has the mode
  // the umask gave it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(address.sun_path, 0600) != 0 ||
      listen(fd, instances > 0 ? instances : 1) != 0) {
    // close and unlink may change errno, so the first failure's value is kept for the caller.
    int error = errno;
    close(fd);
    unlink(address.sun_path);
    errno = error;
    return -1;
  }
  return fd;
}

int accept_client(int listener, int timeout_ms) {
  for (;;) {
    if (wait_readable(listener, timeout_ms) != 0) return -1;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // The client may give up between the poll and the accept; that is no failure of the
      // listener, so the wait starts again.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return -1;
    }
    if (same_user(fd)) return fd;
    close(fd);  // another user's client: refused, the wait goes on
  }
}

void remove(const std::string& pipe_path, int listener) {
  std::string path;
  if (socket_path(pipe_path, &path)) unlink(path.c_str());
  if (listener >= 0) close(listener);
}

int open(const std::string& pipe_path) {
  sockaddr_un address;
  if (!address_of(pipe_path, &address)) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  // Checked before the descriptor is handed out, so no message reaches another user's server.
  if (!same_user(fd)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int read_message(int fd, std::string* text, int timeout_ms, size_t max) {
  if (wait_readable(fd, timeout_ms) != 0) return -1;
  std::vector<char> buffer(max + 1);
  ssize_t n;
  do {
    // With MSG_TRUNC recv returns the message's full length, even beyond the buffer. For 1500
    // bytes and a max of 1000, n is 1500 and kept becomes 1000; the socket drops the rest, so the
    // next read starts at the next message.
    n = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  if (n == 0) {  // the other end closed: no message is ever empty
    errno = EPIPE;
    return -1;
  }
  size_t kept = static_cast<size_t>(n) < max ? static_cast<size_t>(n) : max;
  text->assign(buffer.data(), kept);
  return 0;
}

int write_message(int fd, const std::string& text) {
  if (text.empty()) {
    errno = EINVAL;  // an empty message would read as the end of the pipe
    return -1;
  }
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a closed other end into EPIPE instead of a SIGPIPE that would end the
    // process.
    n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) != text.size()) {
    errno = EMSGSIZE;
    return -1;
  }
  return 0;
}

}  // namespace npipe
