// Remote execution service client (rexec): connects, names the error
// connection (or none), sends user, password and command as texts and
// reads the service's one-byte answer, a message line after a refusal;
// each wait for the service is bounded by the reply limit.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/sock_lib.h"

namespace {

constexpr char kSource[] = "\\general\\lib\\nw_1\\REXEC";

bool send_text(int socket, const char* text) {
  return SockSend(socket, text, static_cast<int>(std::strlen(text)) + 1, -1, nullptr) >= 0;
}

// Waits at most the reply limit for the service; false with errno
// ETIMEDOUT when it has not answered by then.
bool answer_in_time(pollfd* fds, int count, int timeout) {
  int ready;
  do ready = poll(fds, static_cast<nfds_t>(count), timeout * 1000);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) errno = ETIMEDOUT;
  return ready > 0;
}

// One byte of the service's answer within the reply limit: 1, 0 at the
// end, -1 on failure or time-out (errno ETIMEDOUT).
ssize_t recv_byte(int socket, char* byte, int timeout) {
  pollfd p{socket, POLLIN, 0};
  if (!answer_in_time(&p, 1, timeout)) return -1;
  ssize_t n;
  do n = recv(socket, byte, 1, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

int KeloRexec(char* host, size_t host_size, int port, const char* user, const char* password, const char* command,
              int* error_socket) {
  nw_seterror(0);
  const int timeout = ipc_reply_timeout();
  int s = SockTcpConnect(host, host_size, nullptr, -port, SOCK_CANONICAL_HOST | SOCK_RETRY_REFUSED, -1);
  if (s < 0) {
    nw_seterror(IPC_ERR_NETWORK);
    return -1;
  }
  int secondary = -1;
  bool ok = true;
  if (!error_socket) {
    if (SockSend(s, "", 1, -1, nullptr) < 0) {
      log_mesg(kSource, __LINE__, "KeloRexec", 0, "send() failed: error %d", errno);
      nw_seterror(IPC_ERR_NETWORK);
      ok = false;
    }
  } else {
    int listen_port = 0;
    int listener = SockListenUnique(nullptr, nullptr, 0, &listen_port);
    char text[16];
    std::snprintf(text, sizeof text, "%hu", static_cast<unsigned short>(listen_port));
    if (listener < 0) {
      log_mesg(kSource, __LINE__, "KeloRexec", 0, "Create socket failed: error %d", errno);
      ok = false;
    } else if (!send_text(s, text)) {
      log_mesg(kSource, __LINE__, "KeloRexec", 0, "send() to secondary port failed: error %d", errno);
      ok = false;
    } else {
      pollfd p[2] = {{listener, POLLIN, 0}, {s, POLLIN, 0}};
      if (!answer_in_time(p, 2, timeout)) {
        log_mesg(kSource, __LINE__, "KeloRexec", 0, "select() failed: error %d", errno);
        if (errno == ETIMEDOUT) nw_seterror(IPC_ERR_NETWORK);
        ok = false;
      } else if (!(p[0].revents & POLLIN)) {
        log_mesg(kSource, __LINE__, "KeloRexec", 0, "protocol failure");
        ok = false;
      } else if ((secondary = SockAccept(listener, 0)) < 0) {
        nw_seterror(IPC_ERR_NETWORK);
        ok = false;
      }
    }
    if (listener >= 0) SockClose(listener);
  }
  if (ok && (!send_text(s, user) || !send_text(s, password) || !send_text(s, command))) {
    nw_seterror(IPC_ERR_NETWORK);
    ok = false;
  }
  if (ok) {
    char answer = 1;
    ssize_t n = recv_byte(s, &answer, timeout);
    if (n != 1) {
      log_mesg(kSource, __LINE__, "KeloRexec", 0, "recv() failed: error %d", n == 0 ? 0 : errno);
      nw_seterror(IPC_ERR_NETWORK);
      ok = false;
    } else if (answer != 0) {
      // The service's message: up to 255 characters or the first newline.
      char message[256];
      size_t length = 0;
      char ch;
      while (length < sizeof message - 1 && recv_byte(s, &ch, timeout) == 1 && ch != '\n') message[length++] = ch;
      message[length] = '\0';
      log_mesg(kSource, __LINE__, "KeloRexec", 0, "%s", message);
      nw_seterror(IPC_ERR_REFUSED);
      ok = false;
    }
  }
  if (ok) {
    if (error_socket) *error_socket = secondary;
    return s;
  }
  if (secondary >= 0) SockClose(secondary);
  SockClose(s);
  if (nw_geterror() == 0) nw_seterror(IPC_ERR_CONFIG);
  return -1;
}
