// Socket transport for servers on this machine: the client listens on a
// free loopback port, starts the server with the address and port on its
// command line and accepts the one connection the server makes back (only
// from a process of the same user). Servers started on other hosts through
// a login are not available in this build.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"

namespace {

// The address a local server connects back to: the loopback interface only,
// so that no other machine can reach the listening port.
const char kLoopback[] = "127.0.0.1";

void no_delay(int fd) {
  // Requests and replies are small and alternate: send each at once.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

IpcConnection* make_connection(IpcServerInfo* info, int fd, AlStream* streams[2]) {
  IpcReadOp read;
  IpcWriteOp write;
  IpcCloseOp close_op;
  ipc_get_fd_functions(&read, &write, &close_op);
  IpcConnection* c = creat_ipc_connect(info->flags, -1, read, write, close_op);
  if (!c) return nullptr;
  c->read_handle = fd;
  c->write_handle = fd;
  streams[0] = c->input;
  streams[1] = c->output;
  return c;
}

void ipc_set_local_host(AlStream* stream) {
  static bool done = false;
  if (done) return;
  done = true;
  char host[256];
  int size = sizeof host;
  if (GetHostName(host, &size) != 0) return;
  std::string name = host;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
    if (found->ai_canonname) name = found->ai_canonname;
    freeaddrinfo(found);
  }
  ipc_control(stream, 128, name.data());
}

}  // namespace

int ls_attach(IpcServerInfo* info, AlStream* streams[2], int start_mode, int argc, char** argv) {
  (void)start_mode;  // the system's own desktop has no meaning on this host
  if (info->flags & IPC_REMOTE) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "%s!%s: starting servers on other hosts is not available", info->host,
             info->name);
    nw_seterror(IPC_ERR_CONFIG);
    return -1;
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "ls_attach: ListenUnique failed: error %d", errno);
    if (listener >= 0) close(listener);
    return -1;
  }
  const int port = ntohs(address.sin_port);
  const pid_t self = getpid();
  const char* set = ipc_process_set();
  char display[512];
  std::snprintf(display, sizeof display, "%s+(%s:%d/LSOCKET%s%s%s)", info->name, ipc_user_name(),
                static_cast<int>(self), *set ? "<" : "", set, *set ? ">" : "");
  std::vector<std::string> fields = {display, std::to_string(self), std::to_string(info->flags), kLoopback,
                                     std::to_string(port)};
  for (int i = 0; i < argc; ++i) fields.emplace_back(argv[i] ? argv[i] : "");
  std::vector<char*> vector;
  for (std::string& f : fields) vector.push_back(f.data());
  vector.push_back(nullptr);
  setenv("PROCESS_SET_INFO", display, 1);

  pid_t child = ipc_spawn(info->path, vector.data());
  if (child < 0) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "CreateProcess for '%s' failed (error %d)", info->path, errno);
    close(listener);
    return -1;
  }
  bool ended = false;
  int fd = ipc_accept_from_child(listener, child, &ended, true);
  int error = errno;
  close(listener);
  if (fd < 0) {
    if (ended)
      log_mesg(kIpcSock, __LINE__, "ipc", 0, "SockAccept for '%s' failed (error %d): the started server ended",
               info->path, ECHILD);
    else
      log_mesg(kIpcSock, __LINE__, "ipc", 0, "SockAccept for '%s' failed (error %d)", info->path, error);
    return -1;
  }
  no_delay(fd);
  if (!make_connection(info, fd, streams)) {
    close(fd);
    return -1;
  }
  return 0;
}

int ls_main(int argc, char** argv, IpcServerInfo* info, AlStream* streams[2]) {
  long long peer = 0, port = 0;
  if (argc < 5 || !ipc_parse_int(argv[1], 1, INT32_MAX, &peer) || !ipc_parse_int(argv[4], 1, 65535, &port)) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "Could not connect to unique socket (address '%s', port %s): error %d",
             argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "", EINVAL);
    ipc_emergency_exit(1);
  }
  if (info->flags & IPC_REMOTE) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "servers started from other hosts are not available");
    ipc_emergency_exit(1);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int fd = -1;
  int error = 0;
  int gai = getaddrinfo(argv[3], argv[4], &hints, &found);
  if (gai != 0) {
    error = EHOSTUNREACH;
  } else {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
      error = errno;
      if (fd >= 0) close(fd);
      fd = -1;
    }
    freeaddrinfo(found);
  }
  if (fd < 0) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "Could not connect to unique socket (address '%s', port %d): error %d",
             argv[3], static_cast<int>(port), error);
    ipc_emergency_exit(1);
  }
  no_delay(fd);
  IpcConnection* c = make_connection(info, fd, streams);
  if (!c) {
    close(fd);
    return -1;
  }
  c->peer_pid = static_cast<pid_t>(peer);
  ipc_set_local_host(c->input);
  return 0;
}
