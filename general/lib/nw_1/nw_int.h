// Private helpers of the interprocess layer: starting and reaping server
// programs, the user's name and process-set text for display names, and
// the seams to modules that are not part of this library.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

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
// at their defaults and no signal blocked, and this process's environment
// with extra_env ("NAME=value", may be null) added; the child is reaped when
// it ends. Returns its id, or -1 with errno set.
pid_t ipc_spawn(const char* path, char* const argv[], const char* extra_env = nullptr);
// A descriptor that becomes readable when the process ends, or -1 when the
// system has none (then poll ipc_process_ended).
int ipc_process_watch(pid_t pid);
bool ipc_process_ended(pid_t pid);
// SIGPIPE ignored once per process: a write to a closed peer is an error
// result, never a signal.
void ipc_ignore_sigpipe();

// A server started on a loopback socket proves that it is the started
// program: the client hands it a new random text in its environment (never
// on its command line, which every user can read), and the server sends
// that text with its NUL as the first bytes of the connection.
inline constexpr char IPC_PROOF_VARIABLE[] = "KSE_IPC_PROOF";
enum : int { IPC_PROOF_LENGTH = 64 };  // hexadecimal characters
// A new proof text (64 hexadecimal characters and a NUL); 0, or -1 when the
// system gives no random bytes.
int ipc_make_proof(char out[IPC_PROOF_LENGTH + 1]);

// Waits until listener accepts a connection from a process of this user
// (for loopback TCP: a live connection, never one that lingers after its
// owner closed it) that, when proof is given, first sends the proof text
// with its NUL; or until the started process ends (watch descriptor or
// pid). Other connections are refused, logged and closed, and the wait
// goes on. The accepted descriptor; -1 with *ended set when the process
// ended first, -1 on failure otherwise.
int ipc_accept_from_child(int listener, pid_t child, bool* ended, bool loopback_tcp, const char* proof);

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

// A server name as logs may show it: the password field of inline
// credentials (":user:<32 scrambled characters and a separator>root@host!
// server") replaced by "********"; other names unchanged.
std::string ipc_masked_name(const char* name);

// Descrambles a 32-character password text into out (33 bytes).
void ipc_descramble(const char* scrambled, char* out);
