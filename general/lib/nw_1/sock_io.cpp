// Socket options, closing, and sends and receives with time-outs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/sock_lib.h"

namespace {

// Waits for the events on socket for at most timeout seconds (-1: none).
// 1 ready, 0 timed out, -1 failed.
int wait_for(int socket, short events, int timeout) {
  pollfd p{socket, events, 0};
  int ready;
  // poll takes milliseconds, so 5 becomes 5000. A wait interrupted by a signal starts over with
  // the full time.
  do ready = poll(&p, 1, timeout < 0 ? -1 : timeout * 1000);
  while (ready < 0 && errno == EINTR);
  return ready;
}

}  // namespace

// With neither blocking bit the mode is left alone; with both, non-blocking wins. The first
// failure ends the call, and options applied before it stay in force.
int SockSetopt(int socket, unsigned options) {
  if (options & (SOCK_BLOCKING | SOCK_NON_BLOCKING)) {
    int flags = fcntl(socket, F_GETFL);
    bool on = (options & SOCK_NON_BLOCKING) != 0;
    if (flags < 0 || fcntl(socket, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
      log_mesg(kSockIo, __LINE__, "ipc", 0, "ioctlsocket: error %d", errno);
      return -1;
    }
  }
  if ((options & SOCK_LINGER) && SockSetLinger(socket, 5) != 0) return -1;
  if (options & SOCK_NO_DELAY) {
    int on = 1;
    if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return -1;
  }
  return 0;
}

int SockSetReuse(int socket) {
  int on = 1;
  if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    log_mesg(kSockIo, __LINE__, "ipc", 0, "setsockopt SO_REUSEADDR: error %d", errno);
    return -1;
  }
  return 0;
}

// Zero differs from -1: it keeps lingering on for no time at all, so closing a TCP socket discards
// unsent data and resets the connection.
int SockSetLinger(int socket, int seconds) {
  linger l{};
  l.l_onoff = seconds == -1 ? 0 : 1;
  l.l_linger = seconds == -1 ? 0 : seconds;
  if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    log_mesg(kSockIo, __LINE__, "ipc", 0, "setsockopt SO_LINGER: error %d", errno);
    return -1;
  }
  return 0;
}

// Returns 1 for success and 0 for failure, unlike the 0 and -1 of its neighbours.
int SockInherit(int handle, int inheritable) {
  int flags = fcntl(handle, F_GETFD);
  if (flags < 0) return 0;
  return fcntl(handle, F_SETFD, inheritable ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC) == 0 ? 1 : 0;
}

// A size of 16 holds any IPv4 text. A smaller buffer gives -1 if the address does not fit, never a
// cut text, and is written only on success.
int SockGetPeerName(int socket, char* buffer, int size) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  char text[INET_ADDRSTRLEN];
  if (!buffer || size <= 0 || getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET || !inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) ||
      std::strlen(text) >= static_cast<size_t>(size))
    return -1;
  std::memcpy(buffer, text, std::strlen(text) + 1);
  return socket;
}

int SockCloseNoFlush(int socket) {
  // Ends the connection even if another descriptor still refers to the socket, which close alone
  // would not do.
  shutdown(socket, SHUT_RDWR);
  return close(socket);
}

int SockClose(int socket) { return close(socket); }

// Sends all count bytes or returns -1, without telling how many went out. The time-out applies to
// each wait, and 0 or less means none. After a time-out the socket has been closed here, so the
// caller must not close it again; after other errors it is still open.
int SockSend(int socket, const void* data, int count, int timeout, int* timed_out) {
  if (timed_out) *timed_out = 0;
  const char* p = static_cast<const char*>(data);
  int done = 0;
  while (done < count) {
    if (timeout > 0) {
      int ready = wait_for(socket, POLLOUT, timeout);
      if (ready == 0) {
        log_mesg(kSockIo, __LINE__, "ipc", 0, "SockSend: timeout after %d seconds.", timeout);
        close(socket);
        if (timed_out) *timed_out = 1;
        errno = ETIMEDOUT;
        return -1;
      }
    }
    // MSG_NOSIGNAL turns a vanished peer into EPIPE; otherwise SIGPIPE would by default end the
    // process.
    ssize_t n = send(socket, p + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EPIPE) log_mesg(kSockIo, __LINE__, "IPC", 0, "WriteFile() failed, error %d\n", errno);
      return -1;
    }
    done += static_cast<int>(n);
  }
  return done;
}

// Unlike SockSend, this leaves the socket open after a time-out. Each wait gets the full time:
// with whole set to 1 and a time-out of 10, data in three pieces may take nearly 30 seconds. Bytes
// received before a failure are in buffer, but their number is not reported.
int SockRecv(int socket, void* buffer, int size, int timeout, int* timed_out, int whole) {
  if (timed_out) *timed_out = 0;
  if (size <= 0) return 0;
  char* p = static_cast<char*>(buffer);
  int total = 0;
  do {
    if (timeout > 0) {
      int ready = wait_for(socket, POLLIN, timeout);
      if (ready == 0) {
        if (timed_out) *timed_out = 1;
        errno = ETIMEDOUT;
        return -1;
      }
      if (ready < 0) {
        log_mesg(kSockIo, __LINE__, "ipc", 0, "SockRecv: select failed (error %d)", errno);
        return -1;
      }
    }
    ssize_t n;
    do n = recv(socket, p + total, static_cast<size_t>(size - total), 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // A receive of 0 bytes means that the peer closed the connection. It is reported as
      // ECONNRESET, so a result of 0 comes only from a size of 0 or less.
      int error = n == 0 ? ECONNRESET : errno;
      log_mesg(kSockIo, __LINE__, "ipc", 0, "SockRecv: recv failed (error %d)", n == 0 ? 0 : error);
      // Set after logging, which might change errno.
      errno = error;
      return -1;
    }
    total += static_cast<int>(n);
  } while (whole == 1 && total < size);
  return total;
}
