// Client side of the socket library: the service cache, port choice, and
// connecting by host name or address with retries and time-outs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/sock_int.h"
#include "general/lib/nw_1/sock_lib.h"

namespace {

// Turns a host and a service or port into a connected IPv4 TCP socket. SockTcpConnect resolves the
// host, lets sock_choose_port settle the port and passes both to connect_new, which makes the
// socket and runs SockConnectWait on it; SockConnectUnique takes the same path with a known port.
// A retry swaps the socket underneath its descriptor, so the number the caller holds stays valid.
// Service lookups share process-wide static storage without a lock, so they must not run in
// several threads at once.
constexpr int kServiceCacheSize = 64;
// Counts retries after the first attempt: at most 12 connects with 11 one-second pauses.
constexpr int kRefusedRetries = 11;

// entry points into strings of the same element, so a filled element must not be copied or moved;
// the fixed array keeps it in place.
struct CachedService {
  std::string name;
  std::string protocol;
  bool found;
  servent entry;        // points into name and protocol
  char* no_aliases[1];  // empty alias list
};

CachedService service_cache[kServiceCacheSize];
int services_cached = 0;

// Resolves host (a dotted address or a name) to an IPv4 address; the
// canonical name into canonical when asked. 0, or the resolver's error.
int resolve(const char* host, in_addr* address, std::string* canonical) {
  // A dotted address needs no resolver, unless the canonical name is wanted as well.
  if (inet_pton(AF_INET, host, address) == 1 && !canonical) return 0;
  addrinfo hints{};
  // The cast to sockaddr_in below relies on this restriction. Only the first result is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = canonical ? AI_CANONNAME : 0;
  addrinfo* found = nullptr;
  int error = getaddrinfo(host, nullptr, &hints, &found);
  if (error != 0) return error;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  if (canonical) *canonical = found->ai_canonname ? found->ai_canonname : host;
  freeaddrinfo(found);
  return 0;
}

int make_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool set_non_blocking(int socket, bool on) {
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  return fcntl(socket, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// Waits a second after a refused connect and puts a fresh socket in place
// under the same descriptor: a refused socket cannot connect again here.
bool renew_after_refusal(int socket, int timeout) {
  usleep(1000 * 1000);
  int fresh = make_socket();
  if (fresh < 0) return false;
  // dup3 closes the refused socket and gives its number to the new one. Close-on-exec is passed
  // again because a duplicate does not inherit it.
  bool ok = dup3(fresh, socket, O_CLOEXEC) >= 0;
  close(fresh);
  // The new socket starts out blocking, so a connect with a time-out has to switch it again.
  return ok && (timeout < 0 || set_non_blocking(socket, true));
}

// A new socket connected to address and port (SockConnectWait), or -1;
// socket_failure is the message when no socket can be made.
int connect_new(in_addr address, int port, unsigned options, int timeout, const char* socket_failure) {
  int s = make_socket();
  if (s < 0) {
    // socket_failure serves as the format here and must contain exactly one %d.
    log_mesg(kSockClient, __LINE__, "ipc", 0, socket_failure, errno);
    return -1;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr = address;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (SockConnectWait(s, &target, options, timeout, nullptr) != 0) {
    // close may overwrite errno, from which the caller learns why the connect failed.
    int saved = errno;
    close(s);
    errno = saved;
    return -1;
  }
  return s;
}

}  // namespace

// The result points to static storage. A cached entry stays valid, but once the cache is full the
// next uncached hit overwrites the previous one.
const servent* cached_getservbyname(const char* service, const char* protocol) {
  if (!service || !protocol) return nullptr;
  for (int i = 0; i < services_cached; ++i) {
    CachedService& c = service_cache[i];
    if (c.name == service && c.protocol == protocol) return c.found ? &c.entry : nullptr;
  }
  servent result{};
  servent* found = nullptr;
  char work[1024];
  // A lookup error counts as "not found" and is cached that way too.
  if (getservbyname_r(service, protocol, &result, work, sizeof work, &found) != 0) found = nullptr;
  if (services_cached >= kServiceCacheSize) {
    // The cache is full: the platform answers every time, from a static entry.
    static servent uncached;
    static std::string name, proto;
    static char* none[1] = {nullptr};
    if (!found) return nullptr;
    name = service;
    proto = protocol;
    uncached = servent{name.data(), none, found->s_port, proto.data()};
    return &uncached;
  }
  CachedService& c = service_cache[services_cached++];
  c.name = service;
  c.protocol = protocol;
  c.found = found != nullptr;
  c.no_aliases[0] = nullptr;
  // The platform's strings lie in work, which ends with this call, so only the port is taken over
  // and the names point to the cached copies.
  c.entry = servent{c.name.data(), c.no_aliases, found ? found->s_port : 0, c.protocol.data()};
  return c.found ? &c.entry : nullptr;
}

// A port of -5000 gives 5000 at once. With port 5000 and a service registered at 6000 the result
// is 6000; 5000 is used only if the service is null or unknown.
int sock_choose_port(const char* service, int port) {
  if (port < 0) return -port;
  if (service) {
    if (const servent* s = cached_getservbyname(service, "tcp")) return ntohs(static_cast<uint16_t>(s->s_port));
  }
  if (port > 0) return port;
  log_mesg(kSockClient, __LINE__, "ipc", 0, "Unknown service \"%s\" and port not specified",
           service ? service : "<NULL>");
  errno = EINVAL;
  return -1;
}

// The time-out covers one attempt, so retries add to it. After success with a time-out the socket
// is blocking again. On failure closing it is left to the caller.
int SockConnectWait(int socket, const sockaddr_in* address, unsigned options, int timeout, int* timed_out) {
  if (timed_out) *timed_out = 0;
  if (timeout >= 0 && !set_non_blocking(socket, true)) return -1;
  int attempts = 0;
  for (;;) {
    // A connect interrupted by a signal carries on in the background, so the repeated call may
    // find the socket already connected.
    if (connect(socket, reinterpret_cast<const sockaddr*>(address), sizeof *address) == 0 || errno == EISCONN) break;
    int error = errno;
    if (error == EINTR) continue;
    if ((options & SOCK_RETRY_REFUSED) && error == ECONNREFUSED && attempts < kRefusedRetries) {
      ++attempts;
      if (!renew_after_refusal(socket, timeout)) return -1;
      continue;
    }
    // Without a time-out the error is final. With one, these three codes mean that the connect is
    // still under way.
    if (timeout < 0 || (error != EINPROGRESS && error != EWOULDBLOCK && error != EALREADY)) {
      errno = error;
      return -1;
    }
    pollfd p{socket, POLLOUT, 0};
    int ready;
    do ready = poll(&p, 1, timeout * 1000);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) {
      if (timed_out) *timed_out = 1;
      errno = ETIMEDOUT;
      return -1;
    }
    // poll only tells that the attempt has ended; SO_ERROR tells how.
    int socket_error = 0;
    socklen_t length = sizeof socket_error;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, &socket_error, &length);
    if (socket_error != 0 || (p.revents & (POLLERR | POLLHUP))) {
      errno = socket_error ? socket_error : ECONNREFUSED;
      if (errno == ECONNREFUSED && (options & SOCK_RETRY_REFUSED) && attempts < kRefusedRetries) {
        ++attempts;
        if (!renew_after_refusal(socket, timeout)) return -1;
        continue;
      }
      return -1;
    }
    break;
  }
  // Applied only now because a retry would have discarded options set on the earlier socket.
  if (SockSetopt(socket, options & ~(SOCK_BLOCKING | SOCK_NON_BLOCKING)) != 0) return -1;
  if (timeout >= 0 && !set_non_blocking(socket, false)) return -1;
  return 0;
}

int SockTcpConnect(char* host, size_t host_size, const char* service, int port, unsigned options, int timeout) {
  if (!host) {
    errno = EINVAL;
    return -1;
  }
  in_addr address{};
  std::string canonical;
  int error = resolve(host, &address, (options & SOCK_CANONICAL_HOST) ? &canonical : nullptr);
  if (error != 0) {
    log_mesg(kSockClient, __LINE__, "ipc", 0, "gethostbyname( %s ) failed: error %d\n", host, error);
    // Resolver errors are not errno values, so callers get one fixed code.
    errno = EHOSTUNREACH;
    return -1;
  }
  if (options & SOCK_CANONICAL_HOST) {
    // "alpha.net.local" becomes "alpha", which needs a host_size of 6; a name that does not fit
    // leaves host unchanged. This happens before connecting, so host may change even if the
    // connect fails.
    size_t dot = canonical.find('.');
    if (dot != std::string::npos) canonical.resize(dot);
    if (canonical.size() < host_size) std::memcpy(host, canonical.c_str(), canonical.size() + 1);
  }
  int chosen = sock_choose_port(service, port);
  if (chosen < 0) return -1;
  return connect_new(address, chosen, options, timeout, "Create Tcp socket( ) failed: error %d");
}

// The port is used as given: no negation and no service lookup.
int SockConnectUnique(const char* address, int port, unsigned options, int timeout) {
  in_addr resolved{};
  int error = resolve(address ? address : "", &resolved, nullptr);
  if (error != 0) {
    log_mesg(kSockClient, __LINE__, "ipc", 0, "gethostbyname for address '%s': error %d", address ? address : "",
             error);
    errno = EHOSTUNREACH;
    return -1;
  }
  return connect_new(resolved, port, options, timeout, "socket() for ConnectUniqueSocket failed, error %d");
}
