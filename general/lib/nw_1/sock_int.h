// Private helpers of the socket library shared by its client, I/O and
// server sources.
#pragma once

#include <netinet/in.h>

// The port of a service or a given port (see SockTcpConnect); -1 after
// logging "Unknown service".
int sock_choose_port(const char* service, int port);
// Connects socket to address: with a time-out (seconds, -1 none) through a
// non-blocking connect, retrying a refusal with SOCK_RETRY_REFUSED; applies
// the options on success. 0 or -1.
int SockConnectWait(int socket, const sockaddr_in* address, unsigned options, int timeout, int* timed_out);
// The address listening sockets bind to: loopback unless configured.
// False (logged) when the configured text is not an IPv4 address.
bool sock_listen_address(in_addr* address);
