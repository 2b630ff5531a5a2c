// Named-pipe transport: the client makes a uniquely named pipe, starts the
// server program with the pipe's coordinates on its command line and waits
// until the program has connected. A pipe is a Unix-domain stream socket
// "<private dir>/KeloX<client pid in hex>.<pipe number, 3 digits>" (mode
// 0600, in a folder of mode 0700); only the one connection of a process of
// the same user is accepted, and the name is removed once it is made.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"

namespace {

int pipe_number = 0;  // raised before each pipe attach: the first pipe is 1

// The socket address of a pipe; -1 when the name does not fit.
int pipe_address(long long pid, long long number, sockaddr_un* address) {
  char dir[sizeof address->sun_path];
  if (al_private_dir(dir, sizeof dir) != 0) return -1;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  int n = std::snprintf(address->sun_path, sizeof address->sun_path, "%s/KeloX%llx.%03lld", dir, pid, number);
  if (n < 0 || static_cast<size_t>(n) >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

std::string joined(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& f : fields) {
    if (!text.empty()) text += ' ';
    text += f;
  }
  return text;
}

}  // namespace

int p_attach(IpcServerInfo* info, AlStream* streams[2], int start_mode, int argc, char** argv) {
  WinSecurityAttributes attributes;
  WinSecurityDescriptor descriptor;
  if (!WinSecurityAllowAll(&attributes, &descriptor)) return -1;

  const int number = ++pipe_number;
  const pid_t self = getpid();
  sockaddr_un address;
  int listener = -1;
  if (pipe_address(self, number, &address) == 0) listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener >= 0) {
    unlink(address.sun_path);  // left by an earlier process of the same id
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(address.sun_path, 0600) != 0 || listen(listener, 1) != 0) {
      int error = errno;
      close(listener);
      unlink(address.sun_path);
      listener = -1;
      errno = error;
    }
  }
  if (listener < 0) {
    log_mesg(kIpcPipe, __LINE__, "ipc", 0, "Error %d: cannot create a WIN32 pipe connection", errno);
    return -1;
  }

  // The server's command line. Start mode 2 (the system's own desktop) has
  // no meaning on this host.
  (void)start_mode;
  const char* set = ipc_process_set();
  char display[512];
  std::snprintf(display, sizeof display, "%s+(%s:%d/PIPE%s%s%s)", info->name, ipc_user_name(), static_cast<int>(self),
                *set ? "<" : "", set, *set ? ">" : "");
  std::vector<std::string> fields = {display, std::to_string(self), std::to_string(info->flags), std::to_string(number),
                                     "0"};
  for (int i = 0; i < argc; ++i) fields.emplace_back(argv[i] ? argv[i] : "");
  std::vector<char*> vector;
  for (std::string& f : fields) vector.push_back(f.data());
  vector.push_back(nullptr);

  pid_t child = ipc_spawn(info->path, vector.data());
  if (child < 0) {
    log_mesg(kIpcPipe, __LINE__, "ipc", 0, "Error %d: cannot start Windows Executable '%s'", errno, info->path);
    close(listener);
    unlink(address.sun_path);
    return -1;
  }

  bool ended = false;
  int fd = ipc_accept_from_child(listener, child, &ended, false, nullptr);
  int error = errno;
  close(listener);
  unlink(address.sun_path);
  if (fd < 0) {
    if (ended)
      log_mesg(kIpcPipe, __LINE__, "ipc", 0, "Started process (%s) stopped without connecting to Named Pipe",
               joined(fields).c_str());
    else
      log_mesg(kIpcPipe, __LINE__, "ipc", 0,
               "WaitForMultipleObjects() after ConnectNamedPipe failed (ret %d, error %d)", -1, error);
    return -1;
  }

  IpcConnection* c = creat_fd_connect(info->flags);
  if (!c) {
    close(fd);
    return -1;
  }
  c->read_handle = fd;
  c->write_handle = fd;
  streams[0] = c->input;
  streams[1] = c->output;
  return 0;
}

int p_main(int argc, char** argv, IpcServerInfo* info, AlStream* streams[2]) {
  IpcConnection* c = creat_fd_connect(info->flags);
  if (!c) return -1;
  long long peer = 0, number = 0;
  bool numbers_ok =
      argc >= 4 && ipc_parse_int(argv[1], 1, INT32_MAX, &peer) && ipc_parse_int(argv[3], 0, INT32_MAX, &number);
  c->peer_pid = static_cast<pid_t>(peer);
  streams[0] = c->input;
  streams[1] = c->output;

  sockaddr_un address{};
  std::string name = "(bad connection arguments)";
  int fd = -1;
  if (numbers_ok && pipe_address(peer, number, &address) == 0) {
    name = address.sun_path;
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      int error = errno;
      close(fd);
      fd = -1;
      errno = error;
    }
    if (fd >= 0) {
      // The pipe must belong to this user.
      ucred owner{};
      socklen_t n = sizeof owner;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &owner, &n) != 0 || owner.uid != geteuid()) {
        close(fd);
        fd = -1;
        errno = EACCES;
      }
    }
  } else if (numbers_ok) {
    // pipe_address has logged the folder's fault.
  } else {
    errno = EINVAL;
  }
  if (fd < 0) {
    log_mesg(kIpcPipe, __LINE__, "ipc", 0, "%s: CreateFile( \"%s\" ) failed (error %d)", info->name, name.c_str(),
             errno);
    return 0;  // the connection fails at its first transfer
  }
  c->read_handle = fd;
  c->write_handle = fd;
  return 0;
}
