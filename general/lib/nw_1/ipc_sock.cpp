// Socket transport: for servers on this machine the client listens on a
// free loopback port, starts the server with the address and port on its
// command line and accepts the one connection the server makes back (only
// from a process of the same user that proves to be the started server);
// servers on other hosts are started through a login and the boot program,
// whose connection then carries the server's.
//
// Local server's proof: the client puts a new random text of 64 hexadecimal
// characters into the server's environment as KSE_IPC_PROOF; the server's
// first bytes on the connection are that text and a NUL. A connection that
// sends anything else is closed and the client goes on waiting.
//
// Boot handshake on the login's connection (every text NUL-terminated):
//   client -> boot    "debug", only when IPC_BOOT_DEBUG is set
//   client -> boot    the number of entries of the boot list, decimal
//   client -> boot    the entries, last first
//   boot -> client    "ipc_boot oke"
//   server -> client  "server oke"
//   client -> server  the route: "host!server" items, comma-separated
// Boot list: 0 server name, 1 client pid, 2 connection flags, 3 remote
// root, 4 user, 5 remote user, 6 and 7 the host's options, 8 the display
// text "user[remote]@host:pid/SOCKET<set>", 9 on the start arguments.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/sock_lib.h"
#include "general/lib/nw_1/sspilogin.h"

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
  IpcConnection* c = creat_fd_connect(info->flags);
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

// A local server's first bytes: the proof its client put into its
// environment. The variable is removed at once, so that no program this
// server starts can show it. Without one (a server started by hand) nothing
// is sent, and a client of this system refuses the connection.
void send_proof(int fd) {
  const char* given = getvar(IPC_PROOF_VARIABLE);
  if (!given) return;
  const std::string proof = given;
  unsetenv(IPC_PROOF_VARIABLE);
  size_t done = 0;
  while (done < proof.size() + 1) {
    ssize_t n = send(fd, proof.c_str() + done, proof.size() + 1 - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the connection fails at its first transfer
    done += static_cast<size_t>(n);
  }
}

// The route of remote starts that led to this process ("host!server"
// items); set once, by a server started remotely.
std::string process_route;

// What the boot failure message names while the handshake runs.
struct BootContext {
  std::string server, root, boot, host, remote_user;
};

void ipc_boot_failed(AlStream*, void* argument) {
  auto* b = static_cast<BootContext*>(argument);
  log_mesg(kIpcSock, __LINE__, "ipc", 0, "boot failed of user '%s' remote user '%s' server '%s!%s' kse '%s' boot '%s'\n",
           ipc_user_name(), b->remote_user.c_str(), b->host.c_str(), b->server.c_str(), b->root.c_str(),
           b->boot.c_str());
  ipc_emergency_exit(1);
}

// Whether item is one of the comma-separated items of route.
bool route_holds(const std::string& route, const std::string& item) {
  size_t start = 0;
  for (;;) {
    size_t comma = route.find(',', start);
    if (route.compare(start, comma == std::string::npos ? std::string::npos : comma - start, item) == 0) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// Ends a connection whose handshake failed without ending the program.
void drop_connection(IpcConnection* c) {
  c->on_termination = nullptr;
  c->ending = 1;
  AlStream* output = c->output;
  if (c->input) sclose(c->input);
  if (output) sclose(output);
}

int port_number(const char* text) {
  long long value = 0;
  return ipc_parse_int(text, 1, 65535, &value) ? static_cast<int>(value) : 0;
}

// Logs in on the remote host by the entry's protocol; the connected socket
// or -1.
int remote_login(const IpcServerInfo* info, const RemoteHostInfo& remote, const std::string& user,
                 const std::string& boot) {
  int code = 0;
  char text[256] = "";
  int port = port_number(remote.port);
  switch (remote.protocol) {
    case 1: {
      int s = KeloLogin(info->host, port, user.c_str(), remote.password, 1, boot.c_str(), &code, text, sizeof text);
      if (s < 0)
        log_mesg(kIpcSock, __LINE__, "ipc", 0, "Error %d (%s) : kelologin failed host '%s' username '%s' command '%s'.\n",
                 code, text, info->host, user.c_str(), boot.c_str());
      return s;
    }
    case 2: {
      int s = KeloSSPILogin(info->host, port, boot.c_str(), &code, text, sizeof text);
      if (s < 0) {
        log_mesg(kIpcSock, __LINE__, "ipc", 0, "Error %d (%s)\n", code, text);
        log_mesg(kIpcSock, __LINE__, "ipc", 0, "sspilogin failed host '%s'. command '%s'.\n", info->host, boot.c_str());
      }
      return s;
    }
    default: {
      // A port in the entry wins over the services' ports.
      if (port <= 0) {
        const servent* service = cached_getservbyname("KeloRexec", "tcp");
        if (!service) service = cached_getservbyname("exec", "tcp");
        port = service ? ntohs(static_cast<uint16_t>(service->s_port)) : 512;
      }
      std::string command = boot + get_release();
      char host[256];
      std::snprintf(host, sizeof host, "%s", info->host);
      int s = KeloRexec(host, sizeof host, port, user.c_str(), remote.password, command.c_str(), nullptr);
      if (s < 0)
        log_mesg(kIpcSock, __LINE__, "ipc", 0, "rexec failed host '%s' port %d, username '%s' command '%s'\n",
                 info->host, port, user.c_str(), command.c_str());
      return s;
    }
  }
}

int remote_attach(IpcServerInfo* info, AlStream* streams[2], int argc, char** argv) {
  RemoteHostInfo remote{};
  std::string remote_user;
  if (info->user[0]) {
    // Inline credentials of the name: the remote execution service.
    std::snprintf(remote.password, sizeof remote.password, "%s", info->password);
    std::snprintf(remote.root, sizeof remote.root, "%s", info->root);
    remote.protocol = 0;
    remote_user = info->user;
  } else if (ipc_remote_info(&remote, info->host) == 0) {
    remote_user = remote.account[0] ? remote.account : remote.user;
  } else {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "remote info user '%s' unknown\n", ipc_user_name());
    return -1;
  }
  const char* boot_name = getvar("IPC_BOOT");
  std::string boot = std::string(remote.root) + "/bin/" + (boot_name && *boot_name ? boot_name : "ipc_boot");

  int s = remote_login(info, remote, remote_user, boot);
  if (s < 0) return -1;

  std::string item = std::string(info->host) + "!" + info->name;
  if (!process_route.empty() && route_holds(process_route, item)) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "\nLoop detected at path '%s' server '%s'\n", process_route.c_str(),
             item.c_str());
    SockClose(s);
    nw_seterror(IPC_ERR_CONFIG);
    return -1;
  }

  const pid_t self = getpid();
  const char* set = ipc_process_set();
  char local[256];
  int local_size = sizeof local;
  if (GetHostName(local, &local_size) != 0) local[0] = '\0';
  const std::string user = ipc_user_name();
  std::string display = user;
  if (remote_user != user) display += "[" + remote_user + "]";
  display += std::string("@") + local + ":" + std::to_string(self) + "/SOCKET";
  if (*set) display += std::string("<") + set + ">";
  std::vector<std::string> list = {info->name,  std::to_string(self),  std::to_string(info->flags),
                                   remote.root, user,                  remote_user,
                                   std::to_string(remote.option1), std::to_string(remote.option2), display};
  for (int i = 0; i < argc; ++i) list.emplace_back(argv[i] ? argv[i] : "");
  SockSetopt(s, SOCK_NO_DELAY);
  SockInherit(s, 0);

  IpcConnection* c = make_connection(info, s, streams);
  if (!c) {
    SockClose(s);
    return -1;
  }
  size_t host_length = std::strlen(info->host) + 1;
  c->peer_host = static_cast<char*>(al_malloc(host_length));
  if (c->peer_host) std::memcpy(c->peer_host, info->host, host_length);

  BootContext context{info->name, remote.root, boot, info->host, remote_user};
  IpcSetOnTermination(c->input, ipc_boot_failed, &context);
  // A boot program or server that never answers fails the attach (the read
  // gives up and logs it) instead of holding the client for ever.
  c->reply_timeout = ipc_reply_timeout();
  AlStream* out = c->output;
  if (getvar("IPC_BOOT_DEBUG")) swrite_blok("debug", 6, out);
  std::string count = std::to_string(list.size());
  swrite_blok(count.c_str(), static_cast<int>(count.size()) + 1, out);
  for (size_t i = list.size(); i-- > 0;) swrite_blok(list[i].c_str(), static_cast<int>(list[i].size()) + 1, out);
  sflush(out);

  char answer[256];
  r_string(c->input, answer, sizeof answer);
  if (std::strcmp(answer, "ipc_boot oke") != 0) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "received from ipc_boot: '%s'\n", answer);
    drop_connection(c);
    nw_seterror(IPC_ERR_BOOT);
    return -1;
  }
  r_string(c->input, answer, sizeof answer);
  if (std::strcmp(answer, "server oke") != 0) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "received from server: '%s'\n", answer);
    drop_connection(c);
    nw_seterror(IPC_ERR_BOOT);
    return -1;
  }
  std::string route = process_route + (process_route.empty() ? "" : ",") + item;
  swrite_blok(route.c_str(), static_cast<int>(route.size()) + 1, out);
  sflush(out);
  IpcSetOnTermination(c->input, nullptr, nullptr);
  c->reply_timeout = 0;  // the server's own requests may take as long as they take
  ipc_set_local_host(c->input);
  return 0;
}

}  // namespace

const char* ipc_route() { return process_route.c_str(); }

int ls_attach(IpcServerInfo* info, AlStream* streams[2], int start_mode, int argc, char** argv) {
  (void)start_mode;  // the system's own desktop has no meaning on this host
  if (info->flags & IPC_REMOTE) return remote_attach(info, streams, argc, argv);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A few places in the queue: connections of others that wait there to be
  // refused must not hold up the started server's.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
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

  char proof[IPC_PROOF_LENGTH + 1];
  if (ipc_make_proof(proof) != 0) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "ls_attach: no random bytes for the server's proof: error %d", errno);
    close(listener);
    return -1;
  }
  const std::string proof_env = std::string(IPC_PROOF_VARIABLE) + "=" + proof;
  pid_t child = ipc_spawn(info->path, vector.data(), proof_env.c_str());
  if (child < 0) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "CreateProcess for '%s' failed (error %d)", info->path, errno);
    close(listener);
    return -1;
  }
  bool ended = false;
  int fd = ipc_accept_from_child(listener, child, &ended, true, proof);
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
  if (info->flags & IPC_REMOTE) {
    // The boot program hands over the connection as descriptors 3 and 4.
    long long read_fd = -1, write_fd = -1;
    if (argc < 5 || !ipc_parse_int(argv[1], 1, INT32_MAX, &peer) || !ipc_parse_int(argv[3], 0, INT32_MAX, &read_fd) ||
        !ipc_parse_int(argv[4], 0, INT32_MAX, &write_fd)) {
      log_mesg(kIpcSock, __LINE__, "ipc", 0, "remote server: bad connection arguments '%s' '%s'",
               argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "");
      ipc_emergency_exit(1);
    }
    IpcConnection* c = creat_fd_connect(info->flags);
    if (!c) return -1;
    c->read_handle = static_cast<int>(read_fd);
    c->write_handle = static_cast<int>(write_fd);
    c->peer_pid = static_cast<pid_t>(peer);
    no_delay(c->read_handle);
    streams[0] = c->input;
    streams[1] = c->output;
    SockInherit(c->read_handle, 1);
    SockInherit(c->write_handle, 1);
    ipc_set_local_host(c->input);
    swrite_blok("server oke", 11, c->output);
    sflush(c->output);
    char route[1024];
    if (r_string(c->input, route, sizeof route) != 0) {
      log_mesg(kIpcSock, __LINE__, "ipc", 0, "route from the client longer than %d bytes", 1023);
      ipc_emergency_exit(1);
    }
    if (route[0] && process_route.empty()) process_route = route;
    return 0;
  }
  if (argc < 5 || !ipc_parse_int(argv[1], 1, INT32_MAX, &peer) || !ipc_parse_int(argv[4], 1, 65535, &port)) {
    log_mesg(kIpcSock, __LINE__, "ipc", 0, "Could not connect to unique socket (address '%s', port %s): error %d",
             argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "", EINVAL);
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
  send_proof(fd);
  IpcConnection* c = make_connection(info, fd, streams);
  if (!c) {
    close(fd);
    return -1;
  }
  c->peer_pid = static_cast<pid_t>(peer);
  ipc_set_local_host(c->input);
  return 0;
}
