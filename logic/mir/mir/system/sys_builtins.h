// Built-in families around the host system, as {name, handler} rows for the
// built-in table (exec_register_table): run-program and the cmdhost client
// with the pseudo-terminal stand-ins, sockets and system information,
// message slots and remote field assignment; and the services the machine
// calls at stop.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_builtins.h"

extern const ExecBuiltinTable runprog_builtins;
extern const ExecBuiltinTable socket_builtins;
extern const ExecBuiltinTable sysinfo_builtins;
extern const ExecBuiltinTable domain_builtins;
extern const ExecBuiltinTable mslot_builtins;

// The stream table's closing hook for socket entries (done by
// system_register_builtins).
void sys_socket_install_closer();

// Registers every family of this folder (before init_fhash) and the socket
// closer of the stream table.
void system_register_builtins();

// At stop: every connected cmdhost gets "QUIT", its streams are closed and
// the remote servers forgotten.
void close_shell_server();
// Pseudo terminals are not supported on this host: nothing to close.
void close_ptys_of_this_process();
void close_all_ptys();

// Where the exit status of a command started with mode 2 goes: an event of
// type 19, subtype 3, with the command's sequence number and its status,
// for the process that started it. The display link installs it; until then
// the status is logged.
using RunProgEventSink = void (*)(int32_t pid, int32_t sequence, int32_t status);
void runprog_set_event_sink(RunProgEventSink sink);

// Socket events (the display link installs both): whether a process wants
// the readiness of its sockets as events, and the queueing of one (reason
// 1 connection request, 2 data, 3 I/O error; the socket's handle) for it.
// Without them sockets only wake their sleeping owners.
struct SockEventLink {
  bool (*wanted)(int32_t pid);
  void (*send)(int32_t pid, int32_t reason, int32_t handle);
  // Removes the process's pending socket events of a handle.
  void (*remove)(int32_t pid, int32_t handle);
};
void sock_set_event_link(const SockEventLink& link);
