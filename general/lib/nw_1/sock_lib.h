// Socket library: IPv4 TCP connections by host and service name with
// retries and time-outs, listening on a free or given port, accepting,
// socket options, sends and receives with time-outs, and listening sockets
// served from IpcWait. Shared by the socket transport, the logins and the
// application socket built-ins. Results: a socket, 0, or -1 with errno set.
#pragma once

#include <netdb.h>

#include <cstddef>

// Option bits of the connect, listen and accept calls and of SockSetopt.
enum : unsigned {
  SOCK_CANONICAL_HOST = 0x01,  // connect: the caller's host becomes its resolved name, cut at the first "."
  SOCK_RETRY_REFUSED = 0x02,   // connect: a refused connection is retried once a second, at most 11 times
  SOCK_LINGER = 0x04,          // linger 5 seconds on close
  SOCK_NO_DELAY = 0x08,        // no coalescing of small sends
  SOCK_BLOCKING = 0x10,
  SOCK_NON_BLOCKING = 0x20,
  SOCK_REUSE_ADDRESS = 0x40,  // listen: allow address reuse
};

// Listening sockets bind to the loopback address unless the environment
// variable KSE_LISTEN_ADDRESS names another local address ("*" or
// "0.0.0.0" for every address).
inline constexpr char SOCK_LISTEN_VARIABLE[] = "KSE_LISTEN_ADDRESS";

// The service entry of the platform (port in network order), or null; the
// first 64 distinct lookups are kept, missing services included.
const servent* cached_getservbyname(const char* service, const char* protocol);

// host is the caller's buffer of host_size bytes (option 0x01 rewrites it).
// A port below 0 is that port negated, without a service lookup. Time-outs
// are seconds, -1 for none.
int SockTcpConnect(char* host, size_t host_size, const char* service, int port, unsigned options, int timeout);
// A socket listening on a free port; the address to connect to goes into
// address (size bytes), the port into *port.
int SockListenUnique(void* unused, char* address, int size, int* port);
int SockConnectUnique(const char* address, int port, unsigned options, int timeout);
int SockAccept(int listener, unsigned options);
int SockSetopt(int socket, unsigned options);
int SockSetReuse(int socket);
int SockSetLinger(int socket, int seconds);  // -1 switches lingering off
int SockInherit(int handle, int inheritable);
// The peer's address text into buffer; the socket, or -1.
int SockGetPeerName(int socket, char* buffer, int size);
int SockCloseNoFlush(int socket);
int SockClose(int socket);
int SockSend(int socket, const void* data, int count, int timeout, int* timed_out);
// whole = 1: until size bytes have arrived; else after the first receive.
int SockRecv(int socket, void* buffer, int size, int timeout, int* timed_out, int whole);
int SockTcpListen(const char* service, int port, unsigned options);

// Listening sockets of application servers, served from IpcWait.
struct IpcListenSocket;
using IpcListenHandler = void (*)(IpcListenSocket* record, void* argument);
struct IpcListenSocket {
  int socket;  // listening socket
  void* argument;
  IpcListenHandler handler;
  int accepted;  // socket of the last accept, -1 none
  int state;     // 0 idle (accepts are made when asked for)
};
IpcListenSocket* IpcSockTcpListen(const char* service, int port, unsigned options);
void IpcAddListenSocket(IpcListenSocket* record, IpcListenHandler handler, void* argument);
int IpcSockAccept(IpcListenSocket* record, unsigned options);
void IpcDelSocket(IpcListenSocket* record);
int IpcSockClose(IpcListenSocket* record);
