// Server side of the socket library: listening on a free or given port
// (loopback unless another address is configured), accepting, and
// listening sockets registered with IpcWait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "general/lib/nw_1/sock_int.h"
#include "general/lib/nw_1/sock_lib.h"

namespace {

// The registered handler hands the record and its argument to the caller's.
void listen_ready(IpcHandle, void* argument) {
  // The argument is the record that IpcAddListenSocket passed at registration, so it must stay
  // allocated until IpcDelSocket has run.
  auto* record = static_cast<IpcListenSocket*>(argument);
  // With a null handler nothing is called and nothing accepted; the connection stays queued until
  // IpcSockAccept takes it.
  if (record->handler) record->handler(record, record->argument);
}

bool loopback_only(const in_addr& address) { return address.s_addr == htonl(INADDR_LOOPBACK); }

// A new socket for listening, and the address it is to listen on.
int new_socket(in_addr* local) {
  // The address is settled before the socket is created, so a bad setting fails with no descriptor
  // to close.
  if (!sock_listen_address(local)) return -1;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) log_mesg(kSockServer, __LINE__, "ipc", 0, "socket() failed: error %d", errno);
  return s;
}

}  // namespace

bool sock_listen_address(in_addr* address) {
  const char* configured = getvar(SOCK_LISTEN_VARIABLE);
  // An unset and an empty variable both mean loopback; other machines can connect only if an
  // address or "*" is configured.
  if (!configured || !*configured) {
    address->s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  if (std::strcmp(configured, "*") == 0) {
    address->s_addr = htonl(INADDR_ANY);
    return true;
  }
  // inet_pton returns 0 for malformed text without setting errno, so EINVAL is set here, after the
  // logging that could change it.
  if (inet_pton(AF_INET, configured, address) != 1) {
    log_mesg(kSockServer, __LINE__, "ipc", 0, "%s '%s' is not an IPv4 address", SOCK_LISTEN_VARIABLE, configured);
    errno = EINVAL;
    return false;
  }
  return true;
}

// Binds to port 0 so that the kernel picks a free port, then reads the choice back with
// getsockname. The caller owns the returned socket; port and address may be null if not wanted.
int SockListenUnique(void*, char* address, int size, int* port) {
  in_addr local{};
  int s = new_socket(&local);
  if (s < 0) return -1;
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr = local;
  socklen_t length = sizeof bound;
  const char* failed = nullptr;
  // The chain stops at the first failing call, so errno below belongs to the call named in the
  // message. getsockname overwrites bound, which from then on holds the real port.
  if (bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0)
    failed = "bind() failed: error %d";
  else if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    failed = "getsockname() failed: error %d";
  else if (listen(s, 1) != 0)
    failed = "listen() failed: error %d";
  if (failed) {
    // Logging and close may both change errno, so it is kept and put back for the caller.
    int error = errno;
    log_mesg(kSockServer, __LINE__, "ipc", 0, failed, error);
    close(s);
    errno = error;
    return -1;
  }
  if (port) *port = ntohs(bound.sin_port);
  if (address && size > 0) {
    // A loopback socket is reached at the loopback address; one listening
    // on other addresses by this machine's name.
    int n = size;
    if (loopback_only(local) || GetHostName(address, &n) != 0) std::snprintf(address, static_cast<size_t>(size), "127.0.0.1");
  }
  return s;
}

int SockAccept(int listener, unsigned options) {
  int s;
  // A signal that interrupts the wait is no failure, so accept is tried again. The close-on-exec
  // flag is set in the same call, leaving no moment in which a forked child could inherit the
  // socket.
  do s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  while (s < 0 && errno == EINTR);
  if (s < 0) {
    log_mesg(kSockServer, __LINE__, "ipc", 0, "accept() failed: error %d", errno);
    return -1;
  }
  if (SockSetopt(s, options) != 0) {
    int saved = errno;
    close(s);
    errno = saved;
    return -1;
  }
  return s;
}

int SockTcpListen(const char* service, int port, unsigned options) {
  int chosen = sock_choose_port(service, port);
  if (chosen < 0) return -1;
  in_addr local{};
  int s = new_socket(&local);
  if (s < 0) return -1;
  // Address reuse takes effect at bind, so it has to be set before it.
  if ((options & SOCK_REUSE_ADDRESS) && SockSetReuse(s) != 0) {
    close(s);
    return -1;
  }
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr = local;
  bound.sin_port = htons(static_cast<uint16_t>(chosen));
  if (bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    int error = errno;
    log_mesg(kSockServer, __LINE__, "ipc", 0, "TCP bind() to port %d failed, error %d", chosen, error);
    close(s);
    errno = error;
    return -1;
  }
  if (listen(s, 10) != 0) {
    int error = errno;
    log_mesg(kSockServer, __LINE__, "ipc", 0, "TCP listen() failed, error %d", error);
    close(s);
    errno = error;
    return -1;
  }
  // The reuse bit was dealt with before bind and is masked out; the remaining options are applied
  // to the listening socket.
  if (SockSetopt(s, options & ~SOCK_REUSE_ADDRESS) != 0) {
    int error = errno;
    close(s);
    errno = error;
    return -1;
  }
  return s;
}

IpcListenSocket* IpcSockTcpListen(const char* service, int port, unsigned options) {
  int s = SockTcpListen(service, port, options);
  if (s < 0) return nullptr;
  auto* record = static_cast<IpcListenSocket*>(al_calloc(1, sizeof(IpcListenSocket)));
  if (!record) {
    close(s);
    errno = ENOMEM;
    return nullptr;
  }
  record->socket = s;
  // The zeroed record would otherwise name descriptor 0, a valid one; -1 means that nothing has
  // been accepted.
  record->accepted = -1;
  return record;
}

void IpcAddListenSocket(IpcListenSocket* record, IpcListenHandler handler, void* argument) {
  // Handler and argument are stored before the socket is registered, so listen_ready finds them
  // filled in.
  record->handler = handler;
  record->argument = argument;
  // A listening socket is readable while a connection waits.
  if (IsSelectEnabled())
    IpcAddInputFd(record->socket, listen_ready, record);
  else
    IpcAddObject(record->socket, listen_ready, record);
}

int IpcSockAccept(IpcListenSocket* record, unsigned options) {
  // A failed accept stores -1 here too, replacing the descriptor of the previous connection.
  record->accepted = SockAccept(record->socket, options);
  record->state = 0;
  return record->accepted;
}

void IpcDelSocket(IpcListenSocket* record) {
  // The choice must come out as it did in IpcAddListenSocket, or the socket is removed from the
  // wrong set.
  if (IsSelectEnabled())
    IpcDelInputFd(record->socket);
  else
    IpcDelObject(record->socket);
}

int IpcSockClose(IpcListenSocket* record) {
  if (!record) return -1;
  // Unregistering comes before close: once closed, the descriptor number can be given to another
  // file, which would then be watched by mistake. The accepted connection is not closed here and
  // remains the caller's.
  IpcDelSocket(record);
  int result = close(record->socket);
  al_free(record);
  return result;
}
