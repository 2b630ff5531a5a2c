// The per-process operator-command endpoint ("message window") and the
// owner-only folder that holds it and the named pipes: other processes of
// the same user deliver numbered messages, which IpcWait dispatches. A new
// endpoint clears away those of the user's processes that have ended.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_winutil.h"

namespace {

const char kSource[] = "\\general\\lib\\al_1\\al_winutil";

int window_fd = -1;
pid_t window_owner = 0;  // a child made by fork does not own its parent's endpoint
KeloMsgHandler window_handler = nullptr;
char window_path[sizeof(sockaddr_un::sun_path)];

void put_be32(unsigned char* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

int32_t get_be32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

// The socket address of a process's endpoint; -1 when the path is too long.
int window_address(int32_t pid, sockaddr_un* address) {
  char dir[sizeof(address->sun_path)];
  if (al_private_dir(dir, sizeof dir) != 0) return -1;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  int n = std::snprintf(address->sun_path, sizeof address->sun_path, "%s/KeloWnd%d", dir, pid);
  if (n < 0 || static_cast<size_t>(n) >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

// One datagram with the sender's credentials. The result is the datagram's
// full length (which may exceed the buffer: then `truncated` is set), 0 when
// nothing is queued, -1 on failure.
ssize_t receive_with_credentials(int fd, std::vector<unsigned char>& buffer, ucred* sender, bool* has_credentials,
                                 bool* truncated, sockaddr_un* from, socklen_t* from_length) {
  iovec io{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_name = from;
  message.msg_namelen = sizeof *from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(fd, &message, MSG_DONTWAIT | MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  *from_length = message.msg_namelen;
  *truncated = (message.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(n) > buffer.size();
  *has_credentials = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      std::memcpy(sender, CMSG_DATA(c), sizeof *sender);
      *has_credentials = true;
    }
  }
  // An empty datagram is still a datagram: report it as length 0 but not
  // as "nothing queued".
  return n == 0 ? -2 : n;
}

void reply(int fd, const sockaddr_un* to, socklen_t to_length, int32_t result) {
  if (to_length <= sizeof(sa_family_t)) return;  // an unnamed sender expects no answer
  unsigned char data[4];
  put_be32(data, result);
  sendto(fd, data, sizeof data, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), to_length);
}

// Endpoints of processes of this user that ended without removing theirs
// (killed by SIGKILL): "KeloWnd<pid>" sockets of the private folder whose
// process is gone. A process id in use again keeps its name; the next
// endpoint made under it replaces the old one.
void remove_stale_windows() {
  char dir[sizeof(sockaddr_un::sun_path)];
  if (al_private_dir(dir, sizeof dir) != 0) return;
  DIR* folder = opendir(dir);
  if (!folder) return;
  const int dir_fd = dirfd(folder);
  while (dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "KeloWnd", 7) != 0 || name[7] == '\0') continue;
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(name + 7, &end, 10);
    if (*end != '\0' || errno != 0 || pid <= 0 || pid > INT32_MAX || !std::isdigit(static_cast<unsigned char>(name[7])))
      continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
      continue;
    unlinkat(dir_fd, name, 0);
  }
  closedir(folder);
}

int credentials_socket() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int al_private_dir(char* out, size_t size) {
  const std::string base = get_kse_tmp();
  int n = std::snprintf(out, size, "%s/kelo.%u", base.c_str(), static_cast<unsigned>(geteuid()));
  if (n < 0 || static_cast<size_t>(n) >= size) {
    log_mesg(kSource, __LINE__, "ipc", 0, "private folder below '%s': name too long", base.c_str());
    errno = ENAMETOOLONG;
    return -1;
  }
  if (mkdir(out, 0700) != 0 && errno != EEXIST) {
    log_mesg(kSource, __LINE__, "ipc", 0, "Error %d: cannot create folder '%s'", errno, out);
    return -1;
  }
  struct stat st;
  if (lstat(out, &st) != 0) {
    log_mesg(kSource, __LINE__, "ipc", 0, "Error %d: cannot stat folder '%s'", errno, out);
    return -1;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    log_mesg(kSource, __LINE__, "ipc", 0, "folder '%s' refused: not a folder of this user only (mode %o, owner %u)",
             out, static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid));
    errno = EACCES;
    return -1;
  }
  return 0;
}

int CreateKeloMsgWin(KeloMsgHandler handler) {
  DestroyKeloMsgWin();
  remove_stale_windows();
  sockaddr_un address;
  if (window_address(static_cast<int32_t>(getpid()), &address) != 0) return -1;
  int fd = credentials_socket();
  if (fd < 0) return -1;
  unlink(address.sun_path);  // left over from an earlier process of the same id
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(address.sun_path, 0600) != 0) {
    log_mesg(kSource, __LINE__, "wutil", 0, "Error %d: cannot create message window '%s'", errno, address.sun_path);
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  window_fd = fd;
  window_owner = getpid();
  window_handler = handler;
  std::snprintf(window_path, sizeof window_path, "%s", address.sun_path);
  return fd;
}

void DestroyKeloMsgWin() {
  if (window_fd < 0) return;
  close(window_fd);
  if (window_owner == getpid()) unlink(window_path);
  window_fd = -1;
  window_handler = nullptr;
}

int KeloMsgWinDispatch(int window) {
  if (window < 0) return 0;
  int handled = 0;
  std::vector<unsigned char> buffer(4 + KELO_MSG_MAX_DATA);
  for (;;) {
    ucred sender{};
    bool has_credentials = false, truncated = false;
    sockaddr_un from{};
    socklen_t from_length = 0;
    ssize_t n = receive_with_credentials(window, buffer, &sender, &has_credentials, &truncated, &from, &from_length);
    if (n == 0 || n == -1) break;
    if (n == -2) n = 0;
    if (!has_credentials || sender.uid != getuid()) {
      log_mesg(kSource, __LINE__, "wutil", 0, "operator command from process %d of user %d refused: not this user's",
               has_credentials ? static_cast<int>(sender.pid) : -1,
               has_credentials ? static_cast<int>(sender.uid) : -1);
      reply(window, &from, from_length, -1);
      continue;
    }
    if (truncated || n < 4) {
      log_mesg(kSource, __LINE__, "wutil", 0, "operator command from process %d refused: length %ld outside 4 to %d",
               static_cast<int>(sender.pid), static_cast<long>(n), 4 + KELO_MSG_MAX_DATA);
      reply(window, &from, from_length, -1);
      continue;
    }
    int32_t code = get_be32(buffer.data());
    int32_t length = static_cast<int32_t>(n - 4);
    // The data is copied so that a nested dispatch (the handler sending a
    // message itself) cannot overwrite it.
    std::vector<unsigned char> data(buffer.begin() + 4, buffer.begin() + n);
    data.push_back(0);
    int32_t result = window_handler && window == window_fd && window_owner == getpid()
                         ? window_handler(static_cast<int32_t>(sender.pid), code, data.data(), length)
                         : 0;
    reply(window, &from, from_length, result);
    ++handled;
  }
  return handled;
}

int SendKeloMessageToPid(int32_t pid, int32_t code, const void* data, int32_t length) {
  int previous = SwitchWinStation(WINSTA_OWN);
  if (previous == 0) return -1;
  int result = -1;
  sockaddr_un target;
  int fd = -1;
  if (length < 0 || length > KELO_MSG_MAX_DATA) {
    errno = EMSGSIZE;
  } else if (window_address(pid, &target) == 0 && (fd = credentials_socket()) >= 0) {
    // An abstract name of the kernel's choice, so that the receiver can answer.
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    std::vector<unsigned char> message(4 + static_cast<size_t>(length));
    put_be32(message.data(), code);
    if (length > 0) std::memcpy(message.data() + 4, data, static_cast<size_t>(length));
    if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0 ||
        sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target), sizeof target) <
            0) {
      if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR)
        log_mesg(kSource, __LINE__, "wutil", 0, "FindWindow() for process %d failed\n", pid);
      else
        log_mesg(kSource, __LINE__, "wutil", 0, "Error %d: cannot send to process %d", errno, pid);
    } else {
      std::vector<unsigned char> answer(4);
      const int own = window_owner == getpid() ? window_fd : -1;
      for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {own, POLLIN, 0}};
        int ready = poll(fds, own >= 0 ? 2 : 1, 500);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
          // The receiver answers unless it has ended.
          if (kill(pid, 0) != 0 && errno == ESRCH) break;
          continue;
        }
        if (own >= 0 && (fds[1].revents & POLLIN)) KeloMsgWinDispatch(own);
        if (!(fds[0].revents & POLLIN)) continue;
        ucred sender{};
        bool has_credentials = false, truncated = false;
        sockaddr_un from{};
        socklen_t from_length = 0;
        ssize_t n = receive_with_credentials(fd, answer, &sender, &has_credentials, &truncated, &from, &from_length);
        if (n == -1) break;
        if (n == 4 && has_credentials && sender.pid == pid && sender.uid == getuid()) {
          result = get_be32(answer.data());
          break;
        }
        // Anything else on this private answer socket is not the answer.
      }
    }
  } else {
    log_mesg(kSource, __LINE__, "wutil", 0, "FindWindow() for process %d failed\n", pid);
  }
  if (fd >= 0) close(fd);
  SwitchWinStation(previous);
  return result;
}
