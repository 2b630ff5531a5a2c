// Transfer operations of pipe and socket connections: reads and writes
// through the wait multiplexer's buffer (or straight on the socket in the
// select mode), the end of the program when the connection breaks, a
// connection's limit on the wait for its peer's answer, and closing.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"

namespace {

IpcMappedRead mapped_read = nullptr;
IpcMappedWrite mapped_write = nullptr;

void fd_close_handle(IpcConnection* c) {
  if (c->read_handle >= 0) close(c->read_handle);
  if (c->write_handle >= 0 && c->write_handle != c->read_handle) close(c->write_handle);
  c->read_handle = -1;
  c->write_handle = -1;
  errno = 0;
}

// Waits until the peer of a connection with a reply limit has sent
// something; false (logged, errno ETIMEDOUT) when the limit passed first.
bool reply_in_time(IpcConnection* c) {
  if (c->reply_timeout <= 0 || c->read_available != 0) return true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(c->reply_timeout);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{c->read_handle, POLLIN, 0};
    int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // the read says what came
    if (ready == 0) break;
  }
  char peer[300];
  ipc_describe_peer(c, peer, sizeof peer);
  log_mesg(kIpcFdio, __LINE__, "IPC", 0, "No reply from %s within %d seconds\n", peer, c->reply_timeout);
  c->timed_out = 1;
  errno = ETIMEDOUT;
  return false;
}

}  // namespace

int fd_read(IpcConnection* c, void* destination, int count) {
  if (count == 0) return 0;
  // A peer that does not answer in time fails this read, not the program:
  // the caller gives the connection up.
  if (c->timed_out || !reply_in_time(c)) {
    errno = ETIMEDOUT;
    return -1;
  }
  int r;
  for (;;) {
    errno = 0;
    if (IsSelectEnabled()) {
      r = mapped_read ? mapped_read(c->read_handle, destination, count)
                      : static_cast<int>(recv(c->read_handle, destination, static_cast<size_t>(count), 0));
    } else {
      r = IpcRead(c, destination, count);
    }
    if (r > 0) return r;
    if (!(r < 0 && errno == EINTR)) break;
  }
  if (r < 0 && (c->flags & IPC_CLIENT))
    log_mesg(kIpcFdio, __LINE__, "IPC", 0, "Connection to server lost: fd_read %d: num_bytes %d errno %d\n",
             c->read_handle, -1, errno);
  detach_on_io_error(c);
  return -1;
}

int fd_write(IpcConnection* c, const void* source, int count) {
  if (count == 0) return 0;
  int r;
  for (;;) {
    errno = 0;
    if (IsSelectEnabled()) {
      r = mapped_write ? mapped_write(c->write_handle, source, count)
                       : static_cast<int>(send(c->write_handle, source, static_cast<size_t>(count), MSG_NOSIGNAL));
    } else {
      r = IpcWrite(c, source, count);
    }
    if (r == count) return r;
    if (!(r < 0 && errno == EINTR)) break;
  }
  if (r < 0 && (c->flags & IPC_CLIENT))
    log_mesg(kIpcFdio, __LINE__, "IPC", 0, "Connection to server lost: fd_write %d: num_bytes %d errno %d\n",
             c->write_handle, -1, errno);
  detach_on_io_error(c);
  return -1;
}

int fd_close(IpcConnection* c) { return detach_ipc_connect(c, fd_close_handle); }

void ipc_get_fd_functions(IpcReadOp* read, IpcWriteOp* write, IpcCloseOp* close_op) {
  *read = fd_read;
  *write = fd_write;
  *close_op = fd_close;
}

IpcConnection* creat_fd_connect(int32_t flags) { return creat_ipc_connect(flags, -1, fd_read, fd_write, fd_close); }

void IpcSetMappedReadWrite(IpcMappedRead read, IpcMappedWrite write) {
  if (!IsSelectEnabled()) {
    log_mesg(kIpcFdio, __LINE__, "IPC", LOG_WARNING,
             "Useless to use IpcSetMappedReadWrite() without calling EnableSelect()");
    return;
  }
  mapped_read = read;
  mapped_write = write;
}
