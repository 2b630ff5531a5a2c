// Connections: attaching a server by its logical name, taking a server's
// connection from its command line, the connection records behind the
// stream pairs, and the fixed ends of a program whose connection breaks.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/stream/al_rfile.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/nw_wait.h"

namespace {

IpcConnection* client_list = nullptr;  // newest first
IpcConnection* server_list = nullptr;  // oldest first
int ipc_error = 0;
bool server_flag = false;
char local_host[128];

void unlink_from(IpcConnection** list, IpcConnection* connection) {
  for (IpcConnection** link = list; *link; link = &(*link)->next) {
    if (*link == connection) {
      *link = connection->next;
      return;
    }
  }
}

// The stream layer calls its operations with the stream's handle, which is
// the connection; these hand over to the transport's operations.
int stream_read(intptr_t handle, void* destination, int count) {
  auto* c = reinterpret_cast<IpcConnection*>(handle);
  return c->read_op(c, destination, count);
}
int stream_write(intptr_t handle, const void* source, int count) {
  auto* c = reinterpret_cast<IpcConnection*>(handle);
  return c->write_op(c, source, count);
}
// Each stream's close forgets that stream in the record first, so that the
// ends of the program never close a stream twice. A closed stream also
// leaves the wait table.
int stream_close_input(intptr_t handle) {
  auto* c = reinterpret_cast<IpcConnection*>(handle);
  if (c->input) IpcDelInputStream(c->input);
  c->input = nullptr;
  return c->close_op(c);
}
int stream_close_output(intptr_t handle) {
  auto* c = reinterpret_cast<IpcConnection*>(handle);
  if (c->output) IpcDelInputStream(c->output);
  c->output = nullptr;
  return c->close_op(c);
}

void close_streams(IpcConnection* c) {
  // The second close frees the record: take the output first.
  AlStream* output = c->output;
  if (c->input) sclose(c->input);
  if (output) sclose(output);
}

int kind_of(int32_t flags) { return flags & IPC_KIND_MASK; }

// Remote files reach their servers through attach_process: installed before
// main in every program that links this library (the link option in
// CMakeLists.txt keeps this object). A file server's every reply is awaited
// at most the reply limit; a read that gives up fails its request, and the
// stream layer drops the connection.
int attach_file_server(const char* name, AlStream* streams[2], int start_mode, int argc, char** argv) {
  if (attach_process(name, streams, start_mode, argc, argv) != 0) return -1;
  if (IpcConnection* c = ipc_connection_of(streams[0])) c->reply_timeout = ipc_reply_timeout();
  return 0;
}
struct RemoteAttachInstaller {
  RemoteAttachInstaller() { al_set_remote_attach(attach_file_server); }
} remote_attach_installer;

}  // namespace

extern "C" {
// Referenced by the link option of every program that links this library.
int kelo_nw_linked = 1;
}

IpcConnection* ipc_connection_of(AlStream* stream) {
  if (!stream || !(stream->flags & AL_S_IPC) || stream->handle == 0) return nullptr;
  return reinterpret_cast<IpcConnection*>(stream->handle);
}

int attach_process(const char* name, AlStream* streams[2], int start_mode, int argc, char** argv) {
  ipc_ignore_sigpipe();
  IpcServerInfo info;
  if (get_server_info(name, &info, 1) != 0) {
    log_mesg(kIpcGlob, __LINE__, "ipc", 0, "cannot get the hostname of the server");
    nw_seterror(IPC_ERR_CONFIG);
    return -1;
  }
  info.flags |= IPC_CLIENT;
  if ((info.flags & IPC_LOCAL) && !(info.flags & IPC_DIRECT) && access(info.path, X_OK) != 0) {
    log_mesg(kIpcGlob, __LINE__, "ipc", 0, "%s path '%s' not executable", ipc_masked_name(name).c_str(), info.path);
    return -1;
  }
  if (IsSelectEnabled() && (info.flags & IPC_PIPE)) info.flags = (info.flags & ~IPC_PIPE) | IPC_SOCKET;
  switch (kind_of(info.flags)) {
    case IPC_SOCKET: return ls_attach(&info, streams, start_mode, argc, argv);
    case IPC_PIPE: return p_attach(&info, streams, start_mode, argc, argv);
    case IPC_DIRECT: return d_attach(&info, streams, start_mode, argc, argv);
    default:
      log_mesg(kIpcGlob, __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", ipc_masked_name(name).c_str(),
               static_cast<unsigned>(info.flags));
      return -1;
  }
}

int init_server(int argc, char** argv, void*, AlStream* streams[2]) {
  server_flag = true;
  // The creation mask of the starting process stays, made no wider than
  // 022: a server never creates files that every user may write.
  umask(umask(022) | 022);
  errno = 0;
  get_kse();
  ipc_ignore_sigpipe();
  int32_t flags = IPC_DIRECT | IPC_SERVER;
  if (argc >= 4) {
    long long value;
    if (!ipc_parse_int(argv[2], 0, INT32_MAX, &value)) {
      log_mesg(kIpcGlob, __LINE__, "ipc", 0, "%s: connection flags '%s' are not a number", "", argv[2]);
      return -1;
    }
    flags = (static_cast<int32_t>(value) & ~IPC_CLIENT) | IPC_SERVER;
  }
  IpcServerInfo info{};
  info.flags = flags;
  switch (kind_of(flags)) {
    case IPC_SOCKET: ls_main(argc, argv, &info, streams); return 0;
    case IPC_PIPE: p_main(argc, argv, &info, streams); return 0;
    case IPC_DIRECT: return d_main(argc, argv, &info, streams);
    default:
      log_mesg(kIpcGlob, __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", "", static_cast<unsigned>(flags));
      return -1;
  }
}

IpcConnection* creat_ipc_connect(int32_t flags, int buffer_size, IpcReadOp read, IpcWriteOp write, IpcCloseOp close) {
  auto* c = static_cast<IpcConnection*>(al_calloc(1, sizeof(IpcConnection)));
  if (!c) return nullptr;
  c->flags = flags;
  c->own_pid = getpid();
  c->read_handle = -1;
  c->write_handle = -1;
  c->read_op = read;
  c->write_op = write;
  c->close_op = close;
  int stream_flags = AL_S_IPC;
  if (flags & IPC_SOCKET) stream_flags |= AL_S_IPC_KIND2;
  if (flags & (IPC_PIPE | IPC_DIRECT)) stream_flags |= AL_S_IPC_KIND1;
  const auto handle = reinterpret_cast<intptr_t>(c);
  c->input = screate_remote(handle, "r+", stream_flags, buffer_size, stream_read, stream_write, nullptr,
                            stream_close_input, nullptr);
  c->output = c->input ? screate_remote(handle, "r+", stream_flags, buffer_size, stream_read, stream_write, nullptr,
                                        stream_close_output, nullptr)
                       : nullptr;
  if (!c->input || !c->output) {
    // Nothing is connected yet: the streams go without touching the record.
    for (AlStream* s : {c->input, c->output}) {
      if (!s) continue;
      s->close_op = nullptr;
      sclose(s);
    }
    al_free(c);
    return nullptr;
  }
  if (flags & IPC_SERVER) {
    IpcConnection** link = &server_list;
    while (*link) link = &(*link)->next;
    *link = c;
  } else if (flags & IPC_CLIENT) {
    c->next = client_list;
    client_list = c;
  }
  return c;
}

int detach_ipc_connect(IpcConnection* c, IpcHandleCloser closer) {
  if (!(c->flags & IPC_CLOSING)) {
    c->flags |= IPC_CLOSING;
    return 0;
  }
  if (c->flags & IPC_SERVER)
    unlink_from(&server_list, c);
  else if (c->flags & IPC_CLIENT)
    unlink_from(&client_list, c);
  if (closer) closer(c);
  al_free(c->peer_host);
  al_free(c);
  return 0;
}

void detach_on_io_error(IpcConnection* c) {
  // A failure while the connection is already being ended (the output's
  // flush during its close) only fails that operation.
  if (c->ending) return;
  c->ending = 1;
  if (c->on_termination) c->on_termination(c->input, c->termination_argument);
  if (c->flags & IPC_SERVER) detach_client(c);
  if (c->flags & IPC_CLIENT) ipc_emergency_exit(1);
  c->ending = 0;
}

void detach_client(IpcConnection* c) {
  c->ending = 1;
  close_streams(c);
  ipc_emergency_exit(0);
}

void server_exit() {
  while (IpcConnection* c = server_list) {
    c->ending = 1;
    if (c->on_termination) c->on_termination(c->input, c->termination_argument);
    server_list = c->next;
    c->flags &= ~IPC_SERVER;  // already out of the list
    close_streams(c);
  }
  ipc_emergency_exit(0);
}

int IpcSetOnTermination(AlStream* stream, IpcTermCallback callback, void* argument) {
  IpcConnection* c = ipc_connection_of(stream);
  if (!c) return -1;
  c->on_termination = callback;
  c->termination_argument = argument;
  return 0;
}

int ipc_control(AlStream* stream, int code, void* argument) {
  IpcConnection* c = ipc_connection_of(stream);
  if (!c) return -1;
  switch (code) {
    case 1: c->on_termination = reinterpret_cast<IpcTermCallback>(argument); return 0;
    case 16: {
      auto* buffer = static_cast<char*>(argument);
      std::snprintf(buffer, 128, "%s", c->peer_host ? c->peer_host : "");
      if (std::strcmp(buffer, local_host) == 0) buffer[0] = '\0';
      return 0;
    }
    case 128: {
      std::snprintf(local_host, sizeof local_host, "%s", static_cast<const char*>(argument));
      if (char* dot = std::strchr(local_host, '.')) *dot = '\0';
      return 0;
    }
    case 256: {
      auto* buffer = static_cast<char*>(argument);
      RemoteHostInfo remote;
      if (ipc_remote_info(&remote, buffer) != 0) return -1;
      std::snprintf(buffer, 256, "%s", remote.root);
      return 0;
    }
    default: return 0;
  }
}

int ipc_fileno(IpcConnection* c) {
  if (!c) return -1;
  int kind = kind_of(c->flags);
  return kind == IPC_SOCKET || kind == IPC_PIPE ? c->read_handle : -1;
}

int ipc_client_pid(AlStream* stream) {
  IpcConnection* c = ipc_connection_of(stream);
  return c ? static_cast<int>(c->peer_pid) : -1;
}

int is_server() { return server_flag ? 1 : 0; }
void nw_seterror(int code) { ipc_error = code; }
int nw_geterror() { return ipc_error; }
const char* get_hostname() { return local_host; }

char** strip_ipc_digits(int argc, char** argv, int* out_count, int* dropped) {
  *out_count = argc;
  *dropped = 0;
  // Four arguments at least: with fewer the vector would be advanced past
  // its end.
  if (argc >= 4) {
    long long flags;
    if (ipc_parse_int(argv[2], INT32_MIN, INT32_MAX, &flags) &&
        ((flags & 0x60) == IPC_SOCKET || (flags & 0x60) == IPC_PIPE)) {
      *dropped = 4;
      *out_count = argc - 4;
    }
  }
  return argv + *dropped;
}
