// The wait multiplexer: the table of registered inputs, IpcWait, and the
// reading and writing side of pipe and socket connections. Each registered
// connection stream keeps a 4,096-byte read buffer; when it is empty a read
// is "outstanding" and the wait polls the connection's descriptor.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_timer.h"
#include "general/lib/al_1/env/al_winutil.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"

namespace {
// An I/O failure of a connection: the record "<call> failed, error <n>\n"
// and a line naming the peer it happened with. errno is kept.
void log_peer_error(const IpcConnection* c, int line, const char* call) {
  int error = errno;
  char peer[160];
  ipc_describe_peer(c, peer, sizeof peer);
  log_mesg(kIpcMulti, line, "IPC", 0, "%s failed, error %d\nconnection to %s: %s\n", call, error, peer,
           std::strerror(error));
  errno = error;
}
}  // namespace

namespace {

enum : int { ROW_FREE = 0, ROW_STREAM = 1, ROW_FD = 2, ROW_OBJECT = 3 };

struct IpcWaitEntry {
  int kind;                         // ROW_*
  IpcStreamHandler stream_handler;  // kind 1
  IpcObjectHandler object_handler;  // kinds 2 and 3
  AlStream* stream;                 // kind 1
  int descriptor;                   // kinds 2 and 3
  IpcReadyTest ready;               // kind 3, may be null
  void* argument;
  bool take_signal;  // kind 3 event: a wake takes one signal
};

IpcWaitEntry table[IPC_WAIT_ROWS];
int row_count = 0;  // rows in use or freed; never lowered
AlStream* last_stream = nullptr;
int last_object = -1;
int message_flag = 0;
int message_window = -1;
bool select_mode = false;
std::vector<int> select_result;  // descriptors found ready by the last select-mode wait

// A new row: the first free one, else one more at the end. A full table
// ends the program.
IpcWaitEntry* new_row(const char* caller) {
  for (int i = 0; i < row_count; ++i)
    if (table[i].kind == ROW_FREE) return &table[i];
  if (row_count < IPC_WAIT_ROWS) return &table[row_count++];
  log_mesg(kIpcMulti, __LINE__, "IPC", 0, "%s - IO table overflow, abort", caller);
  ipc_emergency_exit(0);
}

IpcWaitEntry* find_row(int kind, const AlStream* stream, int descriptor) {
  for (int i = 0; i < row_count; ++i) {
    IpcWaitEntry& e = table[i];
    if (e.kind != kind) continue;
    if (kind == ROW_STREAM ? e.stream == stream : e.descriptor == descriptor) return &e;
  }
  return nullptr;
}

// The row of a stream or descriptor, made (empty) when it has none yet.
IpcWaitEntry* row_for(int kind, AlStream* stream, int descriptor, const char* caller) {
  IpcWaitEntry* e = find_row(kind, stream, descriptor);
  if (!e) {
    e = new_row(caller);
    *e = IpcWaitEntry{};
    e->kind = kind;
    e->stream = stream;
    e->descriptor = descriptor;
  }
  return e;
}

void add_object(IpcHandle object, IpcReadyTest ready, IpcObjectHandler handler, void* argument, bool take_signal) {
  if (select_mode) {
    log_mesg(kIpcMulti, __LINE__, "IPC", 0, "Invalid to use IpcAddObject() after calling EnableSelect()");
    return;
  }
  IpcWaitEntry* e = row_for(ROW_OBJECT, nullptr, object, "IpcAddObject()");
  e->ready = ready;
  e->object_handler = handler;
  e->argument = argument;
  e->take_signal = take_signal;
}

void free_rows(int kind, const AlStream* stream, int descriptor) {
  for (int i = 0; i < row_count; ++i) {
    IpcWaitEntry& e = table[i];
    if (e.kind == kind && (kind == ROW_STREAM ? e.stream == stream : e.descriptor == descriptor)) e = IpcWaitEntry{};
  }
}

void call_row(const IpcWaitEntry& e) {
  // Copied first: the handler may change the table.
  IpcWaitEntry row = e;
  if (row.kind == ROW_STREAM) {
    if (row.stream_handler) row.stream_handler(row.stream, row.argument);
  } else if (row.object_handler) {
    row.object_handler(row.descriptor, row.argument);
  }
}

int64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// poll with a microsecond timeout (-1: none). A signal does not end the
// wait early: it goes on with the time that is left.
int poll_us(pollfd* fds, size_t count, int64_t timeout) {
  const int64_t deadline = timeout >= 0 ? monotonic_us() + timeout : -1;
  for (;;) {
    timespec ts{}, *limit = nullptr;
    if (deadline >= 0) {
      int64_t left = std::max<int64_t>(0, deadline - monotonic_us());
      ts.tv_sec = static_cast<time_t>(left / 1000000);
      ts.tv_nsec = static_cast<long>(left % 1000000) * 1000;
      limit = &ts;
    }
    int r = ppoll(fds, count, limit, nullptr);
    if (r >= 0 || errno != EINTR) return r;
  }
}

void sleep_us(int64_t timeout) {
  if (timeout <= 0) return;
  timespec ts{static_cast<time_t>(timeout / 1000000), static_cast<long>(timeout % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool broken_connection(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

int windows_mode_wait(int64_t timeout) {
  // Ready pass: buffered connection input and objects that are ready
  // without waiting.
  int count = 0;
  for (int i = 0; i < row_count; ++i) {
    IpcWaitEntry& e = table[i];
    if (e.kind == ROW_STREAM) {
      IpcConnection* c = ipc_connection_of(e.stream);
      if (!c) continue;
      if (c->read_available <= 0 && !c->read_pending && IpcStartRead(c) < 0) {
        detach_on_io_error(c);
        ++count;
        continue;
      }
      if (c->read_available > 0) {
        ++count;
        call_row(e);
      }
    } else if (e.kind == ROW_OBJECT && e.ready) {
      if (e.ready(e.descriptor, e.argument)) {
        ++count;
        call_row(e);
      }
    }
  }
  if (count > 0) return count;

  // Every outstanding read and every object, in row order; the
  // operator-command endpoint last. There is no limit on their number.
  // The arrays live on between waits: a driver waits once per request, and
  // building them afresh cost allocations on every exchange. A row called
  // below may wait again; this wait no longer looks at them by then.
  static std::vector<pollfd> fds;
  static std::vector<int> rows;
  fds.clear();
  rows.clear();
  for (int i = 0; i < row_count; ++i) {
    const IpcWaitEntry& e = table[i];
    if (e.kind == ROW_STREAM) {
      IpcConnection* c = ipc_connection_of(e.stream);
      if (!c || !c->read_pending) continue;
      fds.push_back({c->read_handle, POLLIN, 0});
    } else if (e.kind == ROW_OBJECT) {
      fds.push_back({e.descriptor, POLLIN, 0});
    } else {
      continue;
    }
    rows.push_back(i);
  }
  const bool with_messages = message_flag && message_window >= 0;
  if (with_messages) fds.push_back({message_window, POLLIN, 0});
  if (fds.empty()) {
    sleep_us(timeout);
    return 0;
  }

  int r = poll_us(fds.data(), fds.size(), timeout);
  if (r < 0) {
    log_mesg(kIpcMulti, __LINE__, "IPC", 0, "WaitForMultipleObjects() failed: error %d", errno);
    return -1;
  }
  if (r == 0) return 0;
  for (size_t k = 0; k < fds.size(); ++k) {
    if (!fds[k].revents) continue;
    if (fds[k].revents & POLLNVAL) {
      // A closed descriptor is an invalid handle to the wait.
      log_mesg(kIpcMulti, __LINE__, "IPC", 0, "WaitForMultipleObjects() failed: error %d", EBADF);
      return -1;
    }
    if (k == rows.size()) {
      KeloMsgWinDispatch(message_window);
      return 1;
    }
    IpcWaitEntry& e = table[rows[k]];
    if (e.kind == ROW_STREAM) {
      last_stream = e.stream;
    } else {
      last_object = e.descriptor;
      if (e.take_signal) {
        uint64_t value;
        ssize_t ignored = read(e.descriptor, &value, sizeof value);
        (void)ignored;
      }
    }
    call_row(e);
    return 1;
  }
  return 0;
}

int select_mode_wait(int64_t timeout) {
  std::vector<pollfd> fds;
  for (int i = 0; i < row_count; ++i) {
    const IpcWaitEntry& e = table[i];
    if (e.kind == ROW_STREAM) {
      int fd = ipc_fileno(ipc_connection_of(e.stream));
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    } else if (e.kind == ROW_FD) {
      fds.push_back({e.descriptor, POLLIN, 0});
    }
  }
  timespec ts{}, *limit = nullptr;
  if (timeout >= 0) {
    ts.tv_sec = static_cast<time_t>(timeout / 1000000);
    ts.tv_nsec = static_cast<long>(timeout % 1000000) * 1000;
    limit = &ts;
  }
  int r = ppoll(fds.data(), fds.size(), limit, nullptr);
  if (r < 0) {
    if (errno != EINTR) log_mesg(kIpcMulti, __LINE__, "IPC", 0, "al_select() failed: error %d", errno);
    return -1;
  }
  select_result.clear();
  for (const pollfd& p : fds)
    if (p.revents) select_result.push_back(p.fd);
  if (r == 0) return 0;
  for (int i = 0; i < row_count; ++i) {
    const IpcWaitEntry& e = table[i];
    int fd = e.kind == ROW_STREAM ? ipc_fileno(ipc_connection_of(e.stream)) : e.kind == ROW_FD ? e.descriptor : -1;
    if (fd >= 0 && std::find(select_result.begin(), select_result.end(), fd) != select_result.end()) call_row(e);
  }
  return r;
}

}  // namespace

void IpcAddInputStream(AlStream* stream, IpcStreamHandler handler, void* argument) {
  if (!ipc_connection_of(stream)) {
    log_mesg(kIpcMulti, __LINE__, "IPC", 0, "IpcAddInputStream() called for non-ipc stream");
    return;
  }
  IpcWaitEntry* e = row_for(ROW_STREAM, stream, -1, "IpcAddInputStream()");
  e->stream_handler = handler;
  e->argument = argument;
}

void IpcDelInputStream(AlStream* stream) {
  free_rows(ROW_STREAM, stream, -1);
  if (last_stream == stream) last_stream = nullptr;
}

void IpcDelAllInput() {
  for (int i = 0; i < row_count; ++i) table[i] = IpcWaitEntry{};
  last_stream = nullptr;
  last_object = -1;
}

void IpcAddInputFd(int descriptor, IpcObjectHandler handler, void* argument) {
  if (!select_mode) {
    log_mesg(kIpcMulti, __LINE__, "IPC", 0, "Invalid to use IpcAddInputFd() without calling EnableSelect()");
    return;
  }
  IpcWaitEntry* e = row_for(ROW_FD, nullptr, descriptor, "IpcAddInputFd()");
  e->object_handler = handler;
  e->argument = argument;
}

void IpcDelInputFd(int descriptor) {
  select_result.erase(std::remove(select_result.begin(), select_result.end(), descriptor), select_result.end());
  free_rows(ROW_FD, nullptr, descriptor);
}

int IpcInputFdIsset(int descriptor) {
  return std::find(select_result.begin(), select_result.end(), descriptor) != select_result.end();
}

void IpcAddObject(IpcHandle object, IpcObjectHandler handler, void* argument) {
  add_object(object, nullptr, handler, argument, false);
}

void IpcAddObjectEx(IpcHandle object, IpcReadyTest ready, IpcObjectHandler handler, void* argument) {
  add_object(object, ready, handler, argument, false);
}

void IpcDelObject(IpcHandle object) {
  free_rows(ROW_OBJECT, nullptr, object);
  if (last_object == object) last_object = -1;
}

int IpcObjectIsset(IpcHandle object) { return object >= 0 && object == last_object; }

void IpcSetMsgWindow(int flag, int window) {
  if (select_mode) {
    log_mesg(kIpcMulti, __LINE__, "IPC", 0, "Invalid to use IpcSetMsgWindow() after calling EnableSelect()");
    return;
  }
  message_flag = flag;
  message_window = window;
}

IpcHandle IpcCreateEvent() {
  if (select_mode) return -1;
  return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void IpcAddEvent(IpcHandle event, IpcObjectHandler handler, void* argument) {
  add_object(event, nullptr, handler, argument, true);
}

int IpcSignalEvent(IpcHandle event) {
  uint64_t one = 1;
  ssize_t ignored = write(event, &one, sizeof one);
  (void)ignored;
  return 1;
}

void IpcRemoveEventFromList(IpcHandle event) {
  if (!select_mode) IpcDelObject(event);
}

int IpcDeleteEvent(IpcHandle event) {
  if (select_mode) return 1;
  return close(event) == 0 ? 1 : 0;
}

void IpcClearEvent(IpcHandle, int) {}
void IpcClearAllEvents(IpcHandle) {}

void EnableSelect() { select_mode = true; }
int IsSelectEnabled() { return select_mode ? 1 : 0; }

int IpcWait(int64_t timeout) {
  last_stream = nullptr;
  last_object = -1;

  // Buffered input first, without waiting.
  int count = 0;
  for (int i = 0; i < row_count; ++i) {
    const IpcWaitEntry& e = table[i];
    if (e.kind == ROW_STREAM && e.stream->read_count > 0) {
      ++count;
      call_row(e);
    }
  }
  if (count > 0) return count;

  if (timers_any_timer_set()) {
    int64_t until_timer = timers_wait_time() * 1000;
    if (timeout < 0 || timeout > until_timer) timeout = until_timer;
  }
  int result = select_mode ? select_mode_wait(timeout) : windows_mode_wait(timeout);
  if (timers_any_timer_set()) timers_handle_timers();
  return result;
}

int IpcInputStreamIsset(AlStream* stream) {
  if (stream->read_count > 0) return 1;
  IpcConnection* c = ipc_connection_of(stream);
  if (!select_mode) {
    if (c && c->read_available > 0) return 1;
    if (stream == last_stream) {
      last_stream = nullptr;
      return 1;
    }
    return 0;
  }
  int fd = ipc_fileno(c);
  auto at = std::find(select_result.begin(), select_result.end(), fd);
  if (fd < 0 || at == select_result.end()) return 0;
  select_result.erase(at);
  return 1;
}

int IpcStartRead(IpcConnection* c) {
  c->read_position = 0;
  c->read_pending = 0;
  for (;;) {
    ssize_t n = recv(c->read_handle, c->read_buffer, sizeof c->read_buffer, MSG_DONTWAIT);
    if (n > 0) {
      c->read_available = static_cast<int32_t>(n);
      return c->read_available;
    }
    if (n == 0) {
      errno = 0;  // end of input, not a failure of the transport
      c->read_available = -1;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      c->read_available = 0;
      c->read_pending = 1;
      return 0;
    }
    c->read_available = -1;
    if (!broken_connection(errno)) log_peer_error(c, __LINE__, "ReadFile()");
    return -1;
  }
}

namespace {
int serve_buffer(IpcConnection* c, void* destination, int count) {
  int n = std::min(count, static_cast<int>(c->read_available));
  std::memcpy(destination, c->read_buffer + c->read_position, static_cast<size_t>(n));
  c->read_position += n;
  c->read_available -= n;
  return n;
}
}  // namespace

int IpcRead(IpcConnection* c, void* destination, int count) {
  if (c->read_available > 0) return serve_buffer(c, destination, count);
  if (count >= IPC_READ_BUFFER) {
    // A caller that takes at least a buffer's worth gets the bytes straight
    // from the descriptor: one transfer instead of one per 4,096 bytes.
    ssize_t n = recv(c->read_handle, destination, static_cast<size_t>(count), 0);
    if (n < 0 && errno == EINTR) return -1;  // the caller repeats
    c->read_pending = 0;
    c->read_position = 0;
    if (n > 0) {
      c->read_available = 0;
      return static_cast<int>(n);
    }
    c->read_available = -1;
    if (n == 0) {
      errno = 0;
      return 0;
    }
    if (!broken_connection(errno)) log_peer_error(c, __LINE__, "GetOverlappedResult()");
    return -1;
  }
  // With no read outstanding, the caller wants bytes now: one blocking
  // receive takes what is there or waits for it. Trying a non-blocking one
  // first cost a second system call on every reply that was not there yet.
  // Block until the read completes.
  c->read_position = 0;
  ssize_t n = recv(c->read_handle, c->read_buffer, sizeof c->read_buffer, 0);
  if (n < 0 && errno == EINTR) return -1;  // still outstanding; the caller repeats
  c->read_pending = 0;
  if (n > 0) {
    c->read_available = static_cast<int32_t>(n);
    return serve_buffer(c, destination, count);
  }
  c->read_available = -1;
  if (n == 0) {
    errno = 0;
    return 0;
  }
  if (!broken_connection(errno)) log_peer_error(c, __LINE__, "GetOverlappedResult()");
  return -1;
}

int IpcWrite(IpcConnection* c, const void* source, int count) {
  const auto* p = static_cast<const unsigned char*>(source);
  int done = 0;
  while (done < count) {
    ssize_t n = send(c->write_handle, p + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (done == 0) return -1;  // the caller repeats the whole write
      continue;
    }
    if (n < 0 && !broken_connection(errno)) log_peer_error(c, __LINE__, "WriteFile()");
    return -1;
  }
  return done;
}
