// Login protocol: the system's own login daemon (user name and password in
// tagged blocks over TCP, the command started with the connection as its
// input and output), the remote execution service (rexec), and the
// buffered channel and primitives the blocks are framed in (also used by
// the integrated-security login). Results 0 or -1 unless said otherwise;
// failures set the IPC error code (nw_seterror).
#pragma once

#include <cstddef>
#include <cstdint>

enum : int { LOGIN_RECV_BUFFER = 512 };

// One connection, zero-filled by the caller.
struct LoginChannel {
  int socket;
  unsigned char buffer[LOGIN_RECV_BUFFER];  // receive buffer
  int position;                             // read position in buffer
  int available;                            // bytes available from position
  int timeout;                              // seconds for sends and receives; 0 or less: none
};

// Daemon kinds of DetermineDaemonPort.
enum : int { DAEMON_LOGIN = 2, DAEMON_SSPI = 3, DAEMON_SERVICE_CONTROL = 4 };
enum : int { KL_PROTOCOL_VERSION = 1, KL_CLIENT_CRYPT_METHOD = 1 };
// Status of a daemon's response: 0 success, 3 refused, others failures;
// 7 is the client's own "the exchange failed".
enum : int { KL_STATUS_OK = 0, KL_STATUS_REFUSED = 3, KL_STATUS_EXCHANGE_FAILED = 7 };

// Environment variable naming the daemon configuration library (an
// absolute path; default KL_DMNLISTEN_DEFAULT), whose function
// GetDaemonPortFromRegistry gives the daemon's port.
inline constexpr char KL_DMNLISTEN_VARIABLE[] = "KSE_DMNLISTEN";
inline constexpr char KL_DMNLISTEN_DEFAULT[] = "/opt/kelo/bin/dmnlisten.so";
// Environment variable holding the login cipher key (64 hexadecimal
// characters) when it differs from the built-in default.
inline constexpr char KL_CIPHER_KEY_VARIABLE[] = "KSE_LOGIN_CIPHER_KEY";

int DetermineDaemonPort(int kind, int port);

// Returns the connected socket (action 1), 0 (action 0) or -1. *status is
// the daemon's status, or 7 when the exchange failed; message receives the
// daemon's message or a local error text (cut to size, terminated).
int KeloLogin(const char* host, int port, const char* user, const char* password, int action, const char* command,
              int* status, char* message, size_t size);
// The rexec exchange; host is the caller's buffer of host_size bytes (it
// becomes the resolved name). error_socket, when given, receives the
// service's error connection. The connected socket or -1.
int KeloRexec(char* host, size_t host_size, int port, const char* user, const char* password, const char* command,
              int* error_socket);

// Blocks.
int SendKLRequestBlock(LoginChannel* channel, const char* user, const char* password, int action,
                       const char* command);
int RecvKLResponseBlock(LoginChannel* channel, int* status, char* message, size_t size);
int RecvKLRequestBlock(LoginChannel* channel, char* user, size_t user_size, char* password, size_t password_size,
                       int* action, char* command, size_t command_size, char* release, size_t release_size);
int SendKLResponseBlock(LoginChannel* channel, int status, const char* message);

// Primitives: big-endian shorts and ints, NUL-terminated texts, raw bytes.
// A text longer than its buffer fails (the buffer holds its start).
int SendRequestTag(LoginChannel* channel, const char* tag);
int SendString(LoginChannel* channel, const char* text);
int RecvRequestTag(LoginChannel* channel, char* buffer, size_t size);
int RecvString(LoginChannel* channel, char* buffer, size_t size);
int SendShort(LoginChannel* channel, int value);
int RecvShort(LoginChannel* channel, int* value);  // 0..65535
int SendInt(LoginChannel* channel, int32_t value);
int RecvInt(LoginChannel* channel, int32_t* value);
int SendBytes(LoginChannel* channel, const void* data, size_t count);
int RecvBytes(LoginChannel* channel, void* buffer, size_t count);
int DiscardBytes(LoginChannel* channel, size_t count);

// Crypt methods 1 (scrambler), 2 (byte shift), 3 (block cipher with the
// login cipher key). 0 on success, -1 on failure ("Unknown crypt-method").
int KLEncrypt(int method, const char* text, char* out, size_t size);
int KLDecrypt(int method, const char* text, char* out, size_t size);
// The login cipher key: 64 hexadecimal characters, built on first use.
const char* LoginCipherKey();
