// Starting server programs and reaping them when they end, and accepting
// the one connection a started server makes back to its client.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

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

// The user of the loopback TCP socket at the other end of fd, from the
// kernel's socket table; -1 when it cannot be found.
long long loopback_peer_uid(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t n = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) return -1;
  n = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return -1;
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return -1;
  char line[512];
  long long uid = -1;
  while (std::fgets(line, sizeof line, table)) {
    unsigned slot, l_addr, l_port, r_addr, r_port, state;
    unsigned long long owner;
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    if (std::sscanf(line, " %u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %llu", &slot, &l_addr, &l_port, &r_addr,
                    &r_port, &state, &owner) != 7)
      continue;
    // The peer's own entry: its local end is our remote end and vice versa.
    if (l_addr == peer.sin_addr.s_addr && l_port == ntohs(peer.sin_port) && r_addr == local.sin_addr.s_addr &&
        r_port == ntohs(local.sin_port)) {
      uid = static_cast<long long>(owner);
      break;
    }
  }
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
  if (local.ss_family == AF_INET) return loopback_peer_uid(fd);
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

pid_t ipc_spawn(const char* path, char* const argv[]) {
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
  int r = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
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

int ipc_accept_from_child(int listener, pid_t child, bool* ended, bool loopback_tcp) {
  *ended = false;
  int watch = ipc_process_watch(child);
  int result = -1;
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {watch, POLLIN, 0}};
    int ready = poll(fds, watch >= 0 ? 2 : 1, watch >= 0 ? -1 : 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        break;
      }
      long long uid = loopback_tcp ? loopback_peer_uid(fd) : unix_peer_uid(fd);
      if (uid != static_cast<long long>(geteuid())) {
        log_mesg(kIpcGlob, __LINE__, "ipc", 0, "connection of user %lld refused: the started server runs as user %u",
                 uid, static_cast<unsigned>(geteuid()));
        close(fd);
        continue;
      }
      result = fd;
      break;
    }
    if ((watch >= 0 && (fds[1].revents & POLLIN)) || (watch < 0 && ipc_process_ended(child))) {
      *ended = true;
      break;
    }
  }
  if (watch >= 0) close(watch);
  return result;
}
