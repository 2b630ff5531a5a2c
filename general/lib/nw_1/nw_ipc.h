// Interprocess connections: a client attaches a server by its logical name
// (server table "lib/ipc_info" or "host!server") and gets a pair of
// streams; a server takes its end from its command line. Transports: named
// pipes (Unix-domain stream sockets in an owner-only folder) and local
// sockets (loopback TCP).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "general/lib/al_1/stream/al_stream.h"

// Connection flags.
enum : int32_t {
  IPC_CLIENT = 0x0001,   // this program attached the server
  IPC_SERVER = 0x0002,   // this program is the server (connection from its command line)
  IPC_SOCKET = 0x0020,   // TCP socket
  IPC_PIPE = 0x0040,     // named pipe
  IPC_CLOSING = 0x0080,  // one of the two streams has been closed
  IPC_LOCAL = 0x0100,    // server program on this machine
  IPC_REMOTE = 0x0200,   // server started on another host through a login
  IPC_DIRECT = 0x1000,   // server loaded in-process as a shared library
  IPC_KIND_MASK = 0x1060,
};

// IPC error codes (nw_seterror, nw_geterror).
enum : int {
  IPC_ERR_CONFIG = 1,   // server unknown or not describable, loop, failed remote start
  IPC_ERR_REFUSED = 2,  // the remote execution service refused
  IPC_ERR_NETWORK = 3,  // a network operation of a login or remote start failed
  IPC_ERR_BOOT = 4,     // the boot handshake failed
};

enum : int { IPC_READ_BUFFER = 4096 };

using IpcTermCallback = void (*)(AlStream* input, void* argument);

struct IpcConnection;
using IpcReadOp = int (*)(IpcConnection* connection, void* destination, int count);
using IpcWriteOp = int (*)(IpcConnection* connection, const void* source, int count);
using IpcCloseOp = int (*)(IpcConnection* connection);
using IpcHandleCloser = void (*)(IpcConnection* connection);

// One connection: the record behind both streams of a pair.
struct IpcConnection {
  IpcConnection* next;  // client list or server list
  int32_t flags;        // IPC_*
  pid_t own_pid;        // process that made the record
  pid_t peer_pid;       // server side: the client's id from the command line, else 0
  AlStream* input;      // mode "r+"
  AlStream* output;     // mode "r+"
  int read_handle;      // socket descriptor (-1 none)
  int write_handle;     // same as read_handle unless a remote start gave two sockets
  IpcTermCallback on_termination;
  void* termination_argument;
  char* peer_host;   // owned copy for connections to another host, else null
  int read_pending;  // a read is outstanding: the wait polls the descriptor
  unsigned char read_buffer[IPC_READ_BUFFER];
  int32_t read_position;   // offset of the next unread byte
  int32_t read_available;  // unread bytes; -1 after end of input or a failed read
  void* library;           // in-process server (not on this host)
  void* driver_init;
  void* driver_main_loop;
  IpcReadOp read_op;  // the transport's operations behind both streams
  IpcWriteOp write_op;
  IpcCloseOp close_op;
  int ending;         // the connection is being ended after an I/O error
  int reply_timeout;  // seconds a read waits for the peer's first byte; 0 no limit
  int timed_out;      // a read gave up after reply_timeout: the connection is of no more use
};

// A server's description from the server table or its remote name.
struct IpcServerInfo {
  int32_t flags;
  char name[128];
  char path[128];     // local servers
  char host[128];     // remote servers
  char user[128];     // inline credentials only
  char password[33];  // descrambled
  char root[128];     // inline credentials only
};

// One host's entry of the user's remote information file.
struct RemoteHostInfo {
  char host[128];
  char root[256];
  char password[33];
  char user[32];
  char account[128];  // "domain\user" for the platform logon, or empty
  int32_t option1;
  int32_t option2;
  char port[12];
  int32_t protocol;  // 0 remote execution, 1 "KELO", 2 "SSPI", 3 "UNILOG"
};

// How long a client waits for a peer that has to answer (a login daemon,
// the remote execution service, a boot program, a remote file server):
// KSE_REPLY_TIMEOUT seconds when it is a positive number, else 300.
inline constexpr char IPC_REPLY_TIMEOUT_VARIABLE[] = "KSE_REPLY_TIMEOUT";
enum : int { IPC_DEFAULT_REPLY_TIMEOUT = 300 };
int ipc_reply_timeout();

// Attaching and serving.
int attach_process(const char* name, AlStream* streams[2], int start_mode, int argc, char** argv);
int init_server(int argc, char** argv, void* unused, AlStream* streams[2]);

// Connection records (used by the transports).
IpcConnection* creat_ipc_connect(int32_t flags, int buffer_size, IpcReadOp read, IpcWriteOp write, IpcCloseOp close);
int detach_ipc_connect(IpcConnection* connection, IpcHandleCloser closer);
void detach_on_io_error(IpcConnection* connection);
[[noreturn]] void detach_client(IpcConnection* connection);
[[noreturn]] void server_exit();

// The connection behind an interprocess stream, or null.
IpcConnection* ipc_connection_of(AlStream* stream);

int IpcSetOnTermination(AlStream* stream, IpcTermCallback callback, void* argument);
// Codes: 1 termination callback (argument: the IpcTermCallback), 16 peer
// host into a buffer of 128 bytes, 128 set the local host name, 256 the
// remote root of the host named in a buffer of 256 bytes, into it.
int ipc_control(AlStream* stream, int code, void* argument);
int ipc_fileno(IpcConnection* connection);
int ipc_client_pid(AlStream* stream);
// The user id of the process at the other end of a connection (named pipe:
// the kernel's peer credentials; loopback socket: the owner of the peer's
// socket), or -1 when it cannot be told.
long long ipc_peer_uid(AlStream* stream);
int is_server();
void nw_seterror(int code);
int nw_geterror();
const char* get_hostname();
char** strip_ipc_digits(int argc, char** argv, int* out_count, int* dropped);

// Server table and remote host information.
int get_server_info(const char* name, IpcServerInfo* info, int in_process_allowed);
int ipc_remote_info(RemoteHostInfo* info, const char* host);
int GetHostName(char* buffer, int* size);
int GetDomainName(char* buffer, size_t size);
// One line of a cached text into line (512 bytes); the position after it.
const char* read_info_line(const char* text, char* line);
// Forgets the cached server table (tests; the table is otherwise read once).
void ipc_info_forget();

// Transfer operations that pipe and socket connections share.
int fd_read(IpcConnection* connection, void* destination, int count);
int fd_write(IpcConnection* connection, const void* source, int count);
int fd_close(IpcConnection* connection);
void ipc_get_fd_functions(IpcReadOp* read, IpcWriteOp* write, IpcCloseOp* close);
// A connection with the fd operations and the default buffer size; its
// handles are still -1. Null when it cannot be made.
IpcConnection* creat_fd_connect(int32_t flags);
using IpcMappedRead = int (*)(int socket, void* buffer, int count);
using IpcMappedWrite = int (*)(int socket, const void* buffer, int count);
void IpcSetMappedReadWrite(IpcMappedRead read, IpcMappedWrite write);

// Transports (called by attach_process and init_server).
int p_attach(IpcServerInfo* info, AlStream* streams[2], int start_mode, int argc, char** argv);
int p_main(int argc, char** argv, IpcServerInfo* info, AlStream* streams[2]);
int ls_attach(IpcServerInfo* info, AlStream* streams[2], int start_mode, int argc, char** argv);
int ls_main(int argc, char** argv, IpcServerInfo* info, AlStream* streams[2]);
// The route of remote starts that led to this process ("" when none).
const char* ipc_route();
