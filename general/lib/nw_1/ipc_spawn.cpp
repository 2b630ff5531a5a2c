// Starting server programs and reaping them when they end, and accepting
// the one connection a started server makes back to its client.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"

extern char** environ;

namespace {

// Children started here and not yet reaped. The SIGCHLD handler reaps only
// these, so children that other code starts (and waits for) are left alone.
constexpr int kMaxChildren = 256;
std::atomic<pid_t> children[kMaxChildren];
struct sigaction previous_sigchld;
bool reaper_installed = false;

void reap_children() {
  for (auto& slot : children) {
    pid_t pid = slot.load();
    if (pid <= 0) continue;
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) slot.compare_exchange_strong(pid, 0);
  }
}

void on_sigchld(int sig, siginfo_t* info, void* context) {
  int saved = errno;
  reap_children();
  errno = saved;
  if (previous_sigchld.sa_flags & SA_SIGINFO) {
    if (previous_sigchld.sa_sigaction) previous_sigchld.sa_sigaction(sig, info, context);
  } else if (previous_sigchld.sa_handler != SIG_DFL && previous_sigchld.sa_handler != SIG_IGN) {
    previous_sigchld.sa_handler(sig);
  }
}

void install_reaper() {
  if (reaper_installed) return;
  struct sigaction sa {};
  sa.sa_sigaction = on_sigchld;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, &previous_sigchld);
  reaper_installed = true;
}

bool remember_child(pid_t pid) {
  for (auto& slot : children) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return true;
  }
  return false;
}

bool is_child(pid_t pid) {
  for (auto& slot : children)
    if (slot.load() == pid) return true;
  return false;
}

// The row of /proc/net/tcp that is the loopback peer's end of a connection
// whose own ends are `local` and `peer`: its user when it is an established
// connection (state 01) and, with need_inode, one that a process still
// holds open (inode not 0); -1 otherwise. A connection its owner has closed
// lingers in the table (FIN_WAIT2, TIME_WAIT) with user 0 and inode 0, and
// must never pass for one of root. A connection still waiting in a listening
// socket's queue has inode 0 and the listener's user.
//   "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
long long tcp_table_peer_uid(FILE* table, const sockaddr_in& local, const sockaddr_in& peer, bool need_inode) {
  constexpr unsigned kEstablished = 0x01;
  char line[512];
  while (std::fgets(line, sizeof line, table)) {
    unsigned slot, l_addr, l_port, r_addr, r_port, state;
    unsigned long long owner, inode;
    if (std::sscanf(line, " %u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %llu %*d %llu", &slot, &l_addr, &l_port,
                    &r_addr, &r_port, &state, &owner, &inode) != 8)
      continue;
    // The peer's own entry: its local end is our remote end and vice versa.
    if (l_addr != peer.sin_addr.s_addr || l_port != ntohs(peer.sin_port) || r_addr != local.sin_addr.s_addr ||
        r_port != ntohs(local.sin_port))
      continue;
    if (state == kEstablished && (inode != 0 || !need_inode)) return static_cast<long long>(owner);
  }
  return -1;
}

// The user of the loopback TCP socket at the other end of fd, from the
// kernel's socket table; -1 when it cannot be found or is not a live
// connection (above).
long long loopback_peer_uid(int fd, bool need_inode) {
  sockaddr_in local{}, peer{};
  socklen_t n = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) return -1;
  n = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return -1;
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return -1;
  long long uid = tcp_table_peer_uid(table, local, peer, need_inode);
  std::fclose(table);
  return uid;
}

long long unix_peer_uid(int fd) {
  ucred cred{};
  socklen_t n = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0) return -1;
  return cred.uid;
}

}  // namespace

long long ipc_peer_uid(AlStream* stream) {
  IpcConnection* c = ipc_connection_of(stream);
  int fd = ipc_fileno(c);
  if (fd < 0) return -1;
  sockaddr_storage local{};
  socklen_t n = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) return -1;
  if (local.ss_family == AF_UNIX) return unix_peer_uid(fd);
  // The server's side: its client's end may still wait in the client's
  // listening queue.
  if (local.ss_family == AF_INET) return loopback_peer_uid(fd, false);
  return -1;
}

void ipc_ignore_sigpipe() {
  static bool done = false;
  if (done) return;
  struct sigaction old {};
  sigaction(SIGPIPE, nullptr, &old);
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  done = true;
}

pid_t ipc_spawn(const char* path, char* const argv[], const char* extra_env) {
  install_reaper();
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  // SIGCHLD is held back until the child is in the table, so that the
  // handler cannot miss it.
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &old_mask);
  pid_t pid = -1;
  // The environment: this process's, with extra_env ("NAME=value") in place
  // of any variable of the same name.
  std::vector<char*> env;
  const char* equals = extra_env ? std::strchr(extra_env, '=') : nullptr;
  const size_t name_length = equals ? static_cast<size_t>(equals - extra_env) + 1 : 0;
  for (char** e = environ; e && *e; ++e)
    if (!equals || std::strncmp(*e, extra_env, name_length) != 0) env.push_back(*e);
  if (equals) env.push_back(const_cast<char*>(extra_env));
  env.push_back(nullptr);
  int r = posix_spawn(&pid, path, &actions, &attributes, argv, env.data());
  if (r == 0 && !remember_child(pid)) {
    // A full table only means this child is reaped late, by the next reap.
    log_mesg(kIpcGlob, __LINE__, "ipc", LOG_WARNING, "more than %d started servers pending", kMaxChildren);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (r != 0) {
    errno = r;
    return -1;
  }
  return pid;
}

int ipc_process_watch(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

bool ipc_process_ended(pid_t pid) {
  if (!is_child(pid)) return kill(pid, 0) != 0 && errno == ESRCH;
  reap_children();
  return !is_child(pid);
}

namespace {

// A connection accepted on a server's listening socket that has still to
// send the proof of being the started server.
struct Candidate {
  int fd = -1;
  char received[IPC_PROOF_LENGTH + 1] = {};
  size_t count = 0;
};

// Connections that may prove themselves at the same time; beyond this the
// oldest is given up, so that silent connections cannot hold the accept.
constexpr size_t kMaxCandidates = 8;

void drop(std::vector<Candidate>& candidates, size_t index, const char* why) {
  log_mesg(kIpcGlob, __LINE__, "ipc", 0, "connection refused: %s", why);
  close(candidates[index].fd);
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(index));
}

bool same_proof(const char* a, const char* b, size_t n) {
  unsigned char difference = 0;
  for (size_t i = 0; i < n; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// Reads what a candidate has sent of its proof: 1 proved, 0 not yet, -1
// failed (closed, an error, or the wrong text).
int read_proof(Candidate& c, const char* proof) {
  const size_t wanted = IPC_PROOF_LENGTH + 1;  // the text and its NUL
  while (c.count < wanted) {
    ssize_t n = recv(c.fd, c.received + c.count, wanted - c.count, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n <= 0) return -1;
    c.count += static_cast<size_t>(n);
  }
  return same_proof(c.received, proof, wanted) ? 1 : -1;
}

}  // namespace

int ipc_make_proof(char out[IPC_PROOF_LENGTH + 1]) {
  unsigned char random[IPC_PROOF_LENGTH / 2];
  size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof random; ++i) {
    out[2 * i] = kHex[random[i] >> 4];
    out[2 * i + 1] = kHex[random[i] & 0xf];
  }
  out[IPC_PROOF_LENGTH] = '\0';
  return 0;
}

int ipc_accept_from_child(int listener, pid_t child, bool* ended, bool loopback_tcp, const char* proof) {
  *ended = false;
  int watch = ipc_process_watch(child);
  int result = -1;
  std::vector<Candidate> candidates;
  for (;;) {
    // Listener, the started process, then the candidates.
    std::vector<pollfd> fds = {{listener, POLLIN, 0}, {watch, POLLIN, 0}};
    for (const Candidate& c : candidates) fds.push_back({c.fd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), watch >= 0 ? -1 : 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool proved = false;
    for (size_t i = candidates.size(); i-- > 0;) {
      if (!(fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int state = read_proof(candidates[i], proof);
      if (state < 0) {
        drop(candidates, i, "it did not prove to be the started server");
      } else if (state > 0) {
        result = candidates[i].fd;
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
        proved = true;
        break;
      }
    }
    if (proved) break;
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        break;
      }
      // A loopback peer must be a live connection of a process that holds it.
      long long uid = loopback_tcp ? loopback_peer_uid(fd, true) : unix_peer_uid(fd);
      if (uid != static_cast<long long>(geteuid())) {
        log_mesg(kIpcGlob, __LINE__, "ipc", 0, "connection of user %lld refused: the started server runs as user %u",
                 uid, static_cast<unsigned>(geteuid()));
        close(fd);
        continue;
      }
      if (!proof) {
        result = fd;
        break;
      }
      if (candidates.size() == kMaxCandidates) drop(candidates, 0, "too many connections waiting to prove themselves");
      candidates.push_back(Candidate{fd});
      continue;
    }
    if ((watch >= 0 && (fds[1].revents & POLLIN)) || (watch < 0 && ipc_process_ended(child))) {
      *ended = true;
      break;
    }
  }
  for (const Candidate& c : candidates) close(c.fd);
  if (watch >= 0) close(watch);
  return result;
}
