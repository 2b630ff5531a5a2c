// Socket built-ins: TCP client and server sockets as entries of the stream
// table (type 8 listening, type 16 connected). All processes share one
// thread, so a process that waits for a connection or for data sleeps, and
// the callbacks that IpcWait runs when the socket becomes ready wake it.
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"
#include "general/lib/nw_1/sock_lib.h"
#include "logic/mir/mir/builtins/bi_stream.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/system/sys_int.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace sysbi;

// Flag word of a socket entry.
enum : uint32_t {
  SK_EVENTS = 0x01,      // readiness goes to the owner as events
  SK_REGISTERED = 0x02,  // a callback is registered with IpcWait
  SK_SLEEPING = 0x04,    // the owner sleeps in sock.accept or sock.recv
  SK_READY = 0x08,       // a connection (type 8) or data (type 16) is ready
  SK_ERROR = 0x10,       // a read returned nothing: no more callbacks
};

constexpr uint32_t kTraceBit = 0x4000000;  // socket trace of DEBUG_LEVEL
constexpr unsigned kSocketOptions = SOCK_LINGER | SOCK_NO_DELAY;
constexpr int kStreamBuffer = 2592;

// Indexed by stream table handle. The word is zeroed when an entry is filled and when it is
// closed, so a reused handle does not inherit old flags.
uint32_t sock_flags[SIO_TABLE_SIZE + 1];
// Its functions may be unset, so each is tested before it is called.
SockEventLink event_link{};

// Event mode of a process: its socket readiness goes to it as events.
bool event_mode(const proces_header* p) { return p && event_link.wanted && event_link.wanted(p->pid); }

enum : int32_t { kConnectionRequest = 1, kData = 2, kIoError = 3 };

// The loop form makes the macro a single statement, also in an if without braces. The arguments
// are evaluated only while the trace is on, so they must have no side effects.
#define SOCK_TRACE(...)                                  \
  do {                                                   \
    if (DEBUG_LEVEL & kTraceBit) kvs_mesg(__VA_ARGS__); \
  } while (0)

int handle_of(const SioEntry* e) { return sio_get_fd(e); }

// A listening entry has no stream; its socket is in the record kept in object.
int socket_fd(const SioEntry* e) {
  if (e->type == SIO_LISTEN) return static_cast<IpcListenSocket*>(e->object)->socket;
  return ipc_fileno(ipc_connection_of(e->stream));
}

// `what` is "listen", "recv" (data) or "error".
void wake_owner(SioEntry* e, const char* what) {
  int h = handle_of(e);
  proces_header* owner = e->owner;
  const bool listen = std::strcmp(what, "listen") == 0, error = std::strcmp(what, "error") == 0;
  // A sleeping owner takes precedence over events: it is made running and no event is sent,
  // because its repeated built-in fetches the connection or data itself.
  if (sock_flags[h] & SK_SLEEPING) {
    sock_flags[h] &= ~SK_SLEEPING;
    SOCK_TRACE("sock.%s( %d ): awaking process %d\n", listen ? "listen" : "recv", h, owner->pid);
    if (owner->state == PS_SLEEP) make_running(owner);
  } else if ((sock_flags[h] & SK_EVENTS) && event_link.send) {
    SOCK_TRACE("Send %s event for socket %d\n", listen ? "ConnectionRequest" : error ? "IoError" : "data", h);
    event_link.send(owner->pid, listen ? kConnectionRequest : error ? kIoError : kData, h);
  } else if (!listen) {
    log_mesg(__FILE__, __LINE__, "sio_sock", LOG_INFO, "Data callback for proc %d, socket %d called without need.",
             owner->pid, h);
  } else {
    log_mesg(__FILE__, __LINE__, "sio_sock", LOG_INFO, "Listen callback for proc %d, lsocket %d called without need.",
             owner->pid, h);
  }
}

void listen_callback(IpcListenSocket* record, void* argument) {
  // The argument is the handle, not a pointer to the entry. The entry is looked up again and its
  // type checked, since it may have been closed or refilled since the registration.
  SioEntry* e = get_sio_entry(static_cast<int32_t>(reinterpret_cast<intptr_t>(argument)));
  if (e == nullptr || e->type != SIO_LISTEN) return;
  int h = handle_of(e);
  wake_owner(e, "listen");
  // The callback works once. Left registered, it would report the same pending connection at every
  // wait; sock.accept registers it again when needed.
  IpcDelSocket(record);
  sock_flags[h] = (sock_flags[h] & ~SK_REGISTERED) | SK_READY;
}

void data_callback(AlStream* stream, void* argument) {
  SioEntry* e = get_sio_entry(static_cast<int32_t>(reinterpret_cast<intptr_t>(argument)));
  if (e == nullptr || e->type != SIO_SOCKET) return;
  int h = handle_of(e);
  wake_owner(e, "recv");
  // Removed as in listen_callback; sock.recv registers it again. Until then SK_READY lets the next
  // sock.recv read without polling.
  IpcDelInputStream(stream);
  sock_flags[h] = (sock_flags[h] & ~SK_REGISTERED) | SK_READY;
}

void ioerror_callback(AlStream* stream, void* argument) {
  SioEntry* e = get_sio_entry(static_cast<int32_t>(reinterpret_cast<intptr_t>(argument)));
  // The stream is compared too, because the handle may by now belong to another connection.
  if (e == nullptr || e->type != SIO_SOCKET || e->stream != stream) return;
  int h = handle_of(e);
  wake_owner(e, "error");
  // This callback comes through IpcSetOnTermination and can run while no input callback is
  // registered. SK_READY then sends the next sock.recv into a read, which finds the end and sets
  // SK_ERROR.
  if (sock_flags[h] & SK_REGISTERED) IpcDelInputStream(stream);
  sock_flags[h] = (sock_flags[h] & ~SK_REGISTERED) | SK_READY;
}

void register_callback(SioEntry* e) {
  int h = handle_of(e);
  // Calling this twice is harmless. After a read that returned nothing it refuses, since a socket
  // at its end stays readable and would call back without end.
  if (sock_flags[h] & (SK_REGISTERED | SK_ERROR)) return;
  void* argument = reinterpret_cast<void*>(static_cast<intptr_t>(h));
  if (e->type == SIO_LISTEN)
    IpcAddListenSocket(static_cast<IpcListenSocket*>(e->object), listen_callback, argument);
  else
    IpcAddInputStream(e->stream, data_callback, argument);
  sock_flags[h] |= SK_REGISTERED;
}

// A buffered stream pair over a connected socket in a claimed entry.
bool sio_sock_register(int handle, int fd) {
  IpcReadOp read;
  IpcWriteOp write;
  IpcCloseOp close_op;
  // If this function returns false, the handle and the descriptor still belong to the caller,
  // which closes the one and gives up the other.
  ipc_get_fd_functions(&read, &write, &close_op);
  IpcConnection* c = creat_ipc_connect(IPC_SOCKET, kStreamBuffer, read, write, close_op);
  if (c == nullptr) return false;
  // One socket serves both directions.
  c->read_handle = fd;
  c->write_handle = fd;
  SioEntry* e = sio_tbl_fill_free(handle, c->input, c->output, SIO_SOCKET, 0);
  sock_flags[handle] = 0;
  IpcSetOnTermination(c->input, ioerror_callback, reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
  // In event mode the callback is registered at once, so that the first data is reported without a
  // prior sock.recv.
  if (event_mode(e->owner)) {
    sock_flags[handle] |= SK_EVENTS;
    register_callback(e);
  }
  return true;
}

bool readable(int fd) {
  // A timeout of 0 only asks and never waits, which matters because all processes share this
  // thread. Hangup and error count as readable: a read then returns at once.
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Something to read without waiting: buffered bytes, the connection's end,
// or data on the socket.
bool data_ready(SioEntry* e) {
  // Bytes already in a buffer are no longer visible to poll; without this test a process could
  // sleep although its data is there.
  if (e->stream->read_count > 0) return true;
  IpcConnection* c = ipc_connection_of(e->stream);
  if (c != nullptr && c->read_available != 0) return true;
  return readable(socket_fd(e));
}

// Puts the owner to sleep until a callback finds the socket ready; the
// built-in runs again then.
int block(SioEntry* e, const char* name) {
  int h = handle_of(e);
  register_callback(e);
  // This flag makes wake_owner wake the process instead of sending an event. The callback has to
  // be registered as well, or nothing would end the sleep.
  sock_flags[h] |= SK_SLEEPING;
  SOCK_TRACE("sock.%s( %d ) blocks process\n", name, h);
  proc_sleep_current(REPEAT | REENTERED);
  return RET_SLEEPS;
}

// Accept and recv are kept to the owner because wake_owner knows only that one process for an
// entry.
int not_owner(SioEntry* e, const char* name) {
  log_mesg(__FILE__, __LINE__, "sio_sock", 0, "sock.%s(%d) called by process %d while owner is process %d", name,
           handle_of(e), cpu.proc != nullptr ? cpu.proc->pid : 0, e->owner != nullptr ? e->owner->pid : 0);
  set_e(EINVAL);
  return ret_long(-1);
}

int bi_sock_connect(int argc) {
  if (argc < 3) return ret_long(-1);
  char host[513];
  std::string host_text = text_arg(0, 512);
  std::strncpy(host, host_text.c_str(), sizeof host);
  host[sizeof host - 1] = '\0';
  std::string service = text_arg(1, 128);
  int32_t timeout = get_lval(vm_arg(2));
  // The table entry is claimed before the connection is made, so a full table is noticed first;
  // each failure after this has to give it up.
  int handle = sio_tbl_find_free();
  if (handle < 0) {
    // A negative handle is an error number with its sign reversed: -24 sets e to 24.
    set_e(-handle);
    return ret_long(-1);
  }
  SOCK_TRACE("sock.connect( host = '%s', service = '%s', timeout = %d)\n", host, service.c_str(), timeout);
  // Cleared so that an old error is not reported; if the failing call sets none, e becomes
  // ECONNREFUSED.
  errno = 0;
  // The service goes in as text and as number: "8080" gives 8080, a name such as "http" gives 0.
  int fd = SockTcpConnect(host, sizeof host, service.c_str(), std::atoi(service.c_str()), kSocketOptions, timeout);
  if (fd < 0 || !sio_sock_register(handle, fd)) {
    // e is set before SockClose, which could change errno. The descriptor is valid here if only
    // the stream pair could not be made.
    set_e(errno != 0 ? errno : ECONNREFUSED);
    if (fd >= 0) SockClose(fd);
    sio_tbl_give_up_free(handle);
    return ret_long(-1);
  }
  SOCK_TRACE("sock.connect( '%s', '%s', %d) returns %d\n", host, service.c_str(), timeout, handle);
  return ret_long(handle);
}

int bi_sock_listen(int argc) {
  if (argc < 1) return ret_long(-1);
  std::string service = text_arg(0, 128);
  int handle = sio_tbl_find_free();
  if (handle < 0) {
    set_e(-handle);
    return ret_long(-1);
  }
  errno = 0;
  IpcListenSocket* record = IpcSockTcpListen(service.c_str(), std::atoi(service.c_str()), kSocketOptions);
  if (record == nullptr) {
    set_e(errno != 0 ? errno : EADDRINUSE);
    sio_tbl_give_up_free(handle);
    return ret_long(-1);
  }
  // A listening entry has no streams; object holds the record that accept and close work with.
  SioEntry* e = sio_tbl_fill_free(handle, nullptr, nullptr, SIO_LISTEN, 0);
  e->object = record;
  sock_flags[handle] = 0;
  if (event_mode(e->owner)) {
    sock_flags[handle] |= SK_EVENTS;
    register_callback(e);
  }
  SOCK_TRACE("sock.listen( '%s' ) returns %d\n", service.c_str(), handle);
  return ret_long(handle);
}

int bi_sock_accept(int argc) {
  SioEntry* e = argc > 0 ? get_sio(vm_arg(0)) : nullptr;
  if (e == nullptr || e->type != SIO_LISTEN) {
    SOCK_TRACE("sock.recv( %d ): Wrong SIO type\n", argc > 0 ? get_lval(vm_arg(0)) : 0);
    set_e(EINVAL);
    return ret_long(-1);
  }
  int h = handle_of(e);
  auto* record = static_cast<IpcListenSocket*>(e->object);
  if (e->owner != cpu.proc) return not_owner(e, "accept");
  // Either a callback has already found a connection or poll finds one now. Otherwise the process
  // sleeps, and the whole function runs again from the top.
  if (!(sock_flags[h] & SK_READY) && !readable(record->socket)) return block(e, "accept");
  // Past the blocking point the call completes, so the process's next built-in must not look like
  // a repeated one.
  cpu.run_flags &= ~static_cast<uint32_t>(REENTERED);
  sock_flags[h] &= ~SK_READY;
  if (sock_flags[h] & SK_REGISTERED) {
    IpcDelSocket(record);
    sock_flags[h] &= ~SK_REGISTERED;
  }
  int handle = sio_tbl_find_free();
  if (handle < 0) {
    set_e(-handle);
    return ret_long(-1);
  }
  SOCK_TRACE("sock.accept( %d )\n", h);
  errno = 0;
  int fd = IpcSockAccept(record, kSocketOptions);
  if (fd < 0 || !sio_sock_register(handle, fd)) {
    set_e(errno != 0 ? errno : ECONNABORTED);
    if (fd >= 0) SockClose(fd);
    sio_tbl_give_up_free(handle);
    return ret_long(-1);
  }
  SOCK_TRACE("sock.accept( %d ) returns %d\n", h, handle);
  // In event mode the listening socket is watched again, so further connections waiting in its
  // queue are reported too.
  if (sock_flags[h] & SK_EVENTS) register_callback(e);
  return ret_long(handle);
}

// The storage of the buffer argument and the size the call may use; false
// (e 22) for a size outside 1 to the variable's declared length.
bool buffer_arg(int h, const char* name, char** data, int32_t* size, bool cut) {
  int32_t storage = 0;
  Symbol* sym = vm_arg(1);
  if (get_adrs_and_size(sym, data, &storage) < 0 || *data == nullptr) {
    set_e(EINVAL);
    return false;
  }
  // With a buffer of 100 bytes and a size of 150, send goes on with 100 and recv fails. A size of
  // 0 or less fails in both.
  if (*size > storage && cut) {
    SOCK_TRACE("sock.send( %d ): buffer only %d bytes, truncate!\n", h, storage);
    *size = storage;
  }
  if (*size < 1 || *size > storage) {
    SOCK_TRACE("sock.%s( %d ): Invalid read size %d specified\n", name, h, *size);
    set_e(EINVAL);
    return false;
  }
  return true;
}

int bi_sock_recv(int argc) {
  SioEntry* e = argc > 2 ? get_sio(vm_arg(0)) : nullptr;
  if (e == nullptr || e->type != SIO_SOCKET) {
    SOCK_TRACE("sock.recv( %d ): Wrong SIO type\n", argc > 0 ? get_lval(vm_arg(0)) : 0);
    set_e(EINVAL);
    return ret_long(-1);
  }
  int h = handle_of(e);
  char* data = nullptr;
  int32_t size = get_lval(vm_arg(2));
  if (!buffer_arg(h, "recv", &data, &size, false)) return ret_long(-1);
  // An earlier read already returned nothing. From then on each call gets -1 without touching the
  // socket.
  if (sock_flags[h] & SK_ERROR) {
    SOCK_TRACE("sock.recv( %d ): Socket in error state\n", h);
    cpu.run_flags &= ~static_cast<uint32_t>(REENTERED);
    set_e(-1);
    return ret_long(-1);
  }
  if (e->owner != cpu.proc) return not_owner(e, "recv");
  if (!(sock_flags[h] & SK_READY) && !data_ready(e)) return block(e, "recv");
  cpu.run_flags &= ~static_cast<uint32_t>(REENTERED);
  SOCK_TRACE("sock.recv( %d ): reading %d bytes\n", h, size);
  // What has arrived, up to size bytes: buffered bytes first, else one read.
  AlStream* s = e->stream;
  int32_t n = 0;
  errno = 0;
  // With an empty buffer, _sfilbuf reads once and returns the first byte; the rest is counted in
  // read_count. If 4 bytes arrive and size is 10, c is the first, more is 3 and n ends as 4.
  if (s->read_count <= 0) {
    int c = _sfilbuf(s);
    if (c >= 0) data[n++] = static_cast<char>(c);
  }
  // The smaller of what is buffered and what still fits. With 20 bytes buffered and size 10, 10
  // are copied and 10 stay for the next call, which data_ready lets through.
  int32_t more = s->read_count < size - n ? s->read_count : size - n;
  if (more > 0) {
    std::memcpy(data + n, s->position, static_cast<size_t>(more));
    s->position += more;
    s->read_count -= more;
    n += more;
  }
  // Saved here because the calls below may change errno.
  int error = errno;
  // End of the connection or a read error. This call still returns 0; SK_ERROR makes later ones
  // return -1, and without SK_EVENTS the callback is not registered again below.
  if (n < 1) {
    sock_flags[h] = (sock_flags[h] & ~SK_EVENTS) | SK_ERROR;
    if (sock_flags[h] & SK_REGISTERED) {
      IpcDelInputStream(s);
      sock_flags[h] &= ~SK_REGISTERED;
    }
  }
  SOCK_TRACE("sock.recv( %d ): returned %d bytes\n", h, n);
  sock_flags[h] &= ~SK_READY;
  if (sock_flags[h] & SK_EVENTS) register_callback(e);
  set_e(n < 1 && error == 0 ? 0 : error);
  return ret_long(n);
}

int bi_sock_send(int argc) {
  SioEntry* e = argc > 2 ? get_sio(vm_arg(0)) : nullptr;
  if (e == nullptr || e->type != SIO_SOCKET) {
    set_e(EINVAL);
    return ret_long(-1);
  }
  int h = handle_of(e);
  char* data = nullptr;
  int32_t size = get_lval(vm_arg(2));
  SOCK_TRACE("sock.send( %d ): sending %d bytes\n", h, size);
  if (!buffer_arg(h, "send", &data, &size, true)) return ret_long(-1);
  errno = 0;
  // The result is all or nothing: the full size, possibly cut to the buffer, or -1. The flush
  // sends the bytes now instead of leaving them in the stream buffer.
  int written = swrite_blok(data, size, e->write);
  int flushed = sflush(e->write);
  if (written != size || flushed != 0) {
    // The peer has gone or the connection broke: nothing of it is known to
    // have arrived.
    set_e(errno != 0 ? errno : EPIPE);
    SOCK_TRACE("sock.send( %d ): transmitted %d bytes\n", h, -1);
    return ret_long(-1);
  }
  SOCK_TRACE("sock.send( %d ): transmitted %d bytes\n", h, written);
  return ret_long(written);
}

int bi_sock_close(int argc) {
  SioEntry* e = argc > 0 ? get_sio(vm_arg(0)) : nullptr;
  if (e == nullptr || (e->type != SIO_SOCKET && e->type != SIO_LISTEN)) {
    set_e(EBADF);
    return ret_long(-1);
  }
  int h = handle_of(e);
  // The linger time has to be set while the descriptor is still open. It has no effect on a
  // listening socket.
  if (argc > 1 && e->type == SIO_SOCKET) {
    int32_t seconds = get_lval(vm_arg(1));
    SockSetLinger(socket_fd(e), seconds);
    SOCK_TRACE("sock.close( %d ): Set linger timeout of %d\n", h, seconds);
  }
  SOCK_TRACE("sock.close( %d )\n", h);
  return ret_long(close_sio(e));
}

int bi_sock_inherit(int argc) {
  SioEntry* e = argc > 0 ? get_sio(vm_arg(0)) : nullptr;
  if (e == nullptr || e->type != SIO_SOCKET) {
    set_e(EINVAL);
    return ret_long(-1);
  }
  int h = handle_of(e);
  SOCK_TRACE("sock.inherit( %d ) called by process %d\n", h, cpu.proc != nullptr ? cpu.proc->pid : 0);
  if (e->owner == cpu.proc) return ret_long(0);
  // wake_owner wakes whoever is the owner at that time. A change during the sleep would leave the
  // old owner asleep.
  if (sock_flags[h] & SK_SLEEPING) {
    SOCK_TRACE("sock.inherit( %d ): Current owner ( pid %d ) is blocking on this socket, error!\n", h,
               e->owner->pid);
    set_e(EINVAL);
    return ret_long(-1);
  }
  if (sock_flags[h] & SK_ERROR) {
    SOCK_TRACE("sock.inherit( %d ): Socket is in error state, inherit not allowed!\n", h);
    set_e(EINVAL);
    return ret_long(-1);
  }
  // Events still queued are removed while the old owner's pid is known. SK_READY is kept, so the
  // new owner's first sock.recv reads at once.
  if (event_link.remove) event_link.remove(e->owner->pid, h);
  e->owner = cpu.proc;
  // The callback follows the new owner's event mode.
  if (event_mode(e->owner)) {
    sock_flags[h] |= SK_EVENTS;
    register_callback(e);
  } else {
    sock_flags[h] &= ~SK_EVENTS;
    // Without event mode nobody is waiting yet, and a callback left over would only be logged as
    // called without need; sock.recv registers one when it blocks.
    if (sock_flags[h] & SK_REGISTERED) {
      IpcDelInputStream(e->stream);
      sock_flags[h] &= ~SK_REGISTERED;
    }
  }
  return ret_long(0);
}

// The stream table's closing hook for socket entries.
int close_socket_entry(SioEntry* e) {
  int h = handle_of(e);
  int rc = 0;
  if (e->type == SIO_LISTEN) {
    rc = IpcSockClose(static_cast<IpcListenSocket*>(e->object));
    e->object = nullptr;
  } else if (e->stream != nullptr) {
    // The callback must go before the stream does. The streams themselves are not closed here.
    IpcDelInputStream(e->stream);
  }
  sock_flags[h] = 0;
  // Its events still queued for the owner go with it.
  if (event_link.remove && e->owner) event_link.remove(e->owner->pid, h);
  return rc;
}

}  // namespace

const ExecBuiltin socket_builtins_rows[] = {
    {"sock.connect", bi_sock_connect}, {"sock.listen", bi_sock_listen}, {"sock.accept", bi_sock_accept},
    {"sock.recv", bi_sock_recv},       {"sock.send", bi_sock_send},     {"sock.close", bi_sock_close},
    {"sock.inherit", bi_sock_inherit},
};
const ExecBuiltinTable socket_builtins = socket_builtins_rows;

// The hook must be in place before a socket entry is closed; otherwise its callback and flags
// would remain.
void sys_socket_install_closer() { sio_set_socket_closer(close_socket_entry); }

// Event mode is looked up when a socket is opened, accepted or inherited, so a new link does not
// change the SK_EVENTS flag of entries already open.
void sock_set_event_link(const SockEventLink& link) { event_link = link; }
