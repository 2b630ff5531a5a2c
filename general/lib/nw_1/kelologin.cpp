// The login daemon's blocks and the client's login: the user name and
// password travel encrypted, the daemon answers with a status and a
// message, and on success with action 1 the connection becomes the input
// and output of the command the daemon started.
//
// Request block (client to daemon), integers big-endian:
//   text   tag "KelOLogin"
//   short  protocol version 1
//   short  length of the rest (the four texts with terminators + 4)
//   short  crypt method (the client sends 1)
//   text   user name, encrypted
//   text   password, encrypted
//   short  action: 0 check only, 1 also run the command
//   text   command
//   text   the client's release text
// Response block (daemon to client):
//   short  protocol version 1
//   short  length of the rest (message length + 3)
//   short  status: 0 success, 3 refused, other values failures
//   text   message
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/sock_lib.h"

namespace {

constexpr char kSource[] = "\\general\\lib\\nw_1\\kelologin";
constexpr char kTag[] = "KelOLogin";
constexpr size_t kCryptBuffer = 2048;

// Reads a text that must end within the *left bytes of its block into a
// buffer of size bytes; a longer text is cut to the buffer when `cut` is
// set, else it fails. 0 or -1.
int recv_text_within(LoginChannel* c, int* left, char* buffer, size_t size, bool cut) {
  size_t n = 0;
  bool too_long = false;
  for (;;) {
    if (*left <= 0) {
      log_mesg(kSource, __LINE__, "KeloLogin", 0, "text runs past the block's length");
      buffer[n] = '\0';
      return -1;
    }
    unsigned char byte;
    if (RecvBytes(c, &byte, 1) != 0) {
      buffer[n] = '\0';
      return -1;
    }
    --*left;
    if (byte == 0) break;
    if (n + 1 < size)
      buffer[n++] = static_cast<char>(byte);
    else
      too_long = true;
  }
  buffer[n] = '\0';
  if (too_long && !cut) {
    log_mesg(kSource, __LINE__, "KeloLogin", 0, "received text longer than %zu bytes", size - 1);
    return -1;
  }
  return 0;
}

void set_message(char* message, size_t size, const char* text) {
  if (message && size > 0) std::snprintf(message, size, "%s", text);
}

}  // namespace

int SendKLRequestBlock(LoginChannel* c, const char* user, const char* password, int action, const char* command) {
  char crypted_user[kCryptBuffer], crypted_password[kCryptBuffer];
  if (KLEncrypt(KL_CLIENT_CRYPT_METHOD, user, crypted_user, sizeof crypted_user) != 0 ||
      KLEncrypt(KL_CLIENT_CRYPT_METHOD, password, crypted_password, sizeof crypted_password) != 0) {
    log_mesg(kSource, __LINE__, "KeloLogin", 0, "Encryption failure");
    return -1;
  }
  const char* release = get_release();
  size_t length = std::strlen(crypted_user) + std::strlen(crypted_password) + std::strlen(command) +
                  std::strlen(release) + 8;
  if (length > 0xffff) {
    log_mesg(kSource, __LINE__, "KeloLogin", 0, "request block of %zu bytes does not fit its length field", length);
    return -1;
  }
  if (SendRequestTag(c, kTag) != 0 || SendShort(c, KL_PROTOCOL_VERSION) != 0 ||
      SendShort(c, static_cast<int>(length)) != 0 || SendShort(c, KL_CLIENT_CRYPT_METHOD) != 0 ||
      SendString(c, crypted_user) != 0 || SendString(c, crypted_password) != 0 || SendShort(c, action) != 0 ||
      SendString(c, command) != 0 || SendString(c, release) != 0)
    return -1;
  return 0;
}

int RecvKLResponseBlock(LoginChannel* c, int* status, char* message, size_t size) {
  int version = 0, length = 0;
  if (RecvShort(c, &version) != 0 || RecvShort(c, &length) != 0) return -1;
  if (version != KL_PROTOCOL_VERSION) {
    log_mesg(kSource, __LINE__, "KeloLogin", 0, "Protocol mismatch (client: %d, daemon %d)", KL_PROTOCOL_VERSION,
             version);
    DiscardBytes(c, static_cast<size_t>(length));
    return -1;
  }
  if (length < 3) {
    log_mesg(kSource, __LINE__, "KeloLogin", 0, "response block length %d below 3", length);
    DiscardBytes(c, static_cast<size_t>(length));
    return -1;
  }
  int value = 0;
  if (RecvShort(c, &value) != 0) return -1;
  int left = length - 2;
  char dropped[1];
  if (recv_text_within(c, &left, message && size > 0 ? message : dropped, message && size > 0 ? size : 1, true) != 0)
    return -1;
  if (left != 0) {
    log_mesg(kSource, __LINE__, "KeloLogin", 0, "response block length %d does not match its message", length);
    DiscardBytes(c, static_cast<size_t>(left));
    return -1;
  }
  *status = static_cast<int16_t>(value);
  return 0;
}

int RecvKLRequestBlock(LoginChannel* c, char* user, size_t user_size, char* password, size_t password_size,
                       int* action, char* command, size_t command_size, char* release, size_t release_size) {
  int version = 0, length = 0;
  if (RecvShort(c, &version) != 0 || RecvShort(c, &length) != 0) return -1;
  if (version != KL_PROTOCOL_VERSION) {
    log_mesg(kSource, __LINE__, "KeloLogin", 0, "Protocol mismatch (client: %d, daemon %d)", version,
             KL_PROTOCOL_VERSION);
    DiscardBytes(c, static_cast<size_t>(length));
    return -1;
  }
  int method = 0, act = 0;
  char crypted_user[kCryptBuffer], crypted_password[kCryptBuffer];
  int left = length - 4;  // the two shorts of the rest
  if (RecvShort(c, &method) != 0 || recv_text_within(c, &left, crypted_user, sizeof crypted_user, false) != 0 ||
      recv_text_within(c, &left, crypted_password, sizeof crypted_password, false) != 0 || RecvShort(c, &act) != 0 ||
      recv_text_within(c, &left, command, command_size, false) != 0 ||
      recv_text_within(c, &left, release, release_size, false) != 0)
    return -1;
  if (left != 0) {
    log_mesg(kSource, __LINE__, "KeloLogin", 0, "request block length %d does not match its texts", length);
    return -1;
  }
  *action = act;
  if (KLDecrypt(method, crypted_user, user, user_size) != 0 ||
      KLDecrypt(method, crypted_password, password, password_size) != 0)
    return -1;
  return 0;
}

int SendKLResponseBlock(LoginChannel* c, int status, const char* message) {
  size_t length = std::strlen(message) + 3;
  if (length > 0xffff) return -1;
  if (SendShort(c, KL_PROTOCOL_VERSION) != 0 || SendShort(c, static_cast<int>(length)) != 0 ||
      SendShort(c, status) != 0 || SendString(c, message) != 0)
    return -1;
  return 0;
}

int KeloLogin(const char* host, int port, const char* user, const char* password, int action, const char* command,
              int* status, char* message, size_t size) {
  if (action != 0 && action != 1) {
    log_mesg(kSource, __LINE__, "KeloLogin", 0, "Illegal action code (%d)", action);
    set_message(message, size, "Illegal action code");
    return -1;
  }
  port = DetermineDaemonPort(DAEMON_LOGIN, port);
  char target[256];
  std::snprintf(target, sizeof target, "%s", host ? host : "");
  LoginChannel channel{};
  channel.socket = SockTcpConnect(target, sizeof target, nullptr, -port, SOCK_CANONICAL_HOST | SOCK_RETRY_REFUSED, -1);
  // A daemon that takes the connection and never answers must not hold the
  // client for ever.
  channel.timeout = ipc_reply_timeout();
  char text[128];
  if (channel.socket < 0) {
    nw_seterror(IPC_ERR_NETWORK);
    std::snprintf(text, sizeof text, "Could not setup socket connection to port: %d", port);
    set_message(message, size, text);
    *status = KL_STATUS_EXCHANGE_FAILED;
    return -1;
  }
  const char* failure = nullptr;
  if (SendKLRequestBlock(&channel, user, password, action, command) != 0)
    failure = "Could not send request block";
  else if (RecvKLResponseBlock(&channel, status, message, size) != 0)
    failure = "Could not recv response block";
  if (failure) {
    nw_seterror(IPC_ERR_NETWORK);
    set_message(message, size, failure);
    *status = KL_STATUS_EXCHANGE_FAILED;
    if (channel.socket >= 0) SockClose(channel.socket);
    return -1;
  }
  if (*status == KL_STATUS_OK) {
    if (action == 1) return channel.socket;
    SockClose(channel.socket);
    return 0;
  }
  nw_seterror(*status == KL_STATUS_REFUSED ? IPC_ERR_REFUSED : IPC_ERR_NETWORK);
  SockClose(channel.socket);
  return -1;
}
