// Private helpers of the interprocess layer: starting and reaping server
// programs, the user's name and process-set text for display names, and
// the seams to modules that are not part of this library.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct IpcConnection;

// Source names of the log records.
inline constexpr char kIpcGlob[] = "\\general\\lib\\nw_1\\IPC_GLOB";
inline constexpr char kIpcMulti[] = "\\general\\lib\\nw_1\\ipc_multi";
inline constexpr char kIpcPipe[] = "\\general\\lib\\nw_1\\ipc_pipe";
inline constexpr char kIpcFdio[] = "\\general\\lib\\nw_1\\ipc_fdio";
inline constexpr char kIpcSock[] = "\\general\\lib\\nw_1\\IPC_SOCK";
inline constexpr char kSockClient[] = "\\general\\lib\\nw_1\\sock_client";
inline constexpr char kSockIo[] = "\\general\\lib\\nw_1\\sock_io";
inline constexpr char kSockServer[] = "\\general\\lib\\nw_1\\sock_server";

// Starts the program at path with argv (argv[0] the display name) in its
// own process group, standard input from /dev/null, SIGPIPE and SIGCHLD
// at their defaults and no signal blocked; the child is reaped when it
// ends. Returns its id, or -1 with errno set.
pid_t ipc_spawn(const char* path, char* const argv[]);
// A descriptor that becomes readable when the process ends, or -1 when the
// system has none (then poll ipc_process_ended).
int ipc_process_watch(pid_t pid);
bool ipc_process_ended(pid_t pid);
// SIGPIPE ignored once per process: a write to a closed peer is an error
// result, never a signal.
void ipc_ignore_sigpipe();

// Waits until listener accepts a connection from a process of this user,
// or until the started process ends (watch descriptor or pid). Connections
// of other users are refused and logged. The accepted descriptor; -1 with
// *ended set when the process ended first, -1 on failure otherwise.
int ipc_accept_from_child(int listener, pid_t child, bool* ended, bool loopback_tcp);

// The current user's name (KSE_USER, else USER, else the login name, else
// "kelo"), at most 20 characters.
const char* ipc_user_name();
// The process-set text of the log, or "" when there is none.
const char* ipc_process_set();

// Ends the program after the emergency handlers.
[[noreturn]] void ipc_emergency_exit(int code);

// Strict decimal of a command-line argument; false for garbage or overflow.
bool ipc_parse_int(const char* text, long long minimum, long long maximum, long long* value);

// What a failure message names for a connection's peer: "pipe <path>" for a
// named pipe, "host <name>" or "address <a> port <n>" for another host,
// "process <pid>" for a local client, else "descriptor <n>".
void ipc_describe_peer(const IpcConnection* c, char* out, size_t size);

// Descrambles a 32-character password text into out (33 bytes).
void ipc_descramble(const char* scrambled, char* out);
