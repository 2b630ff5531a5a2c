// Client of the integrated-security login and the blocks of its exchange.
//
//   client -> daemon   text "KelOSSPI"
//   client -> daemon   request: text package name, short token length, token
//   daemon -> client   response: short status, short length, bytes
//                      (status 0 failure, bytes a message; 1 use the package
//                      the bytes name; 2 continue, bytes the daemon's token)
//   ...                requests and responses until the exchange is complete
//   client -> daemon   text: the command
//   daemon -> client   response: status 0 and an empty text to confirm
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/sock_lib.h"
#include "general/lib/nw_1/sspilogin.h"

namespace {

constexpr char kTag[] = "KelOSSPI";

void set_message(char* message, size_t size, const char* text) {
  if (message && size > 0) std::snprintf(message, size, "%s", text);
}

// Received bytes in a new buffer of length + 1 (a terminator behind them).
int recv_block_bytes(LoginChannel* c, int length, void** out) {
  auto* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!buffer) return -1;
  if (RecvBytes(c, buffer, static_cast<size_t>(length)) != 0) {
    std::free(buffer);
    return -1;
  }
  buffer[length] = '\0';
  *out = buffer;
  return 0;
}

}  // namespace

int SendSSPIRequest(LoginChannel* c, const char* package, const void* token, int length) {
  if (length < 0 || length > 0xffff) return -1;
  if (SendString(c, package) != 0 || SendShort(c, length) != 0 ||
      SendBytes(c, token, static_cast<size_t>(length)) != 0)
    return -1;
  return 0;
}

int RecvSSPIRequest(LoginChannel* c, char* package, size_t size, int* length, void** token) {
  if (RecvString(c, package, size) != 0 || RecvShort(c, length) != 0) return -1;
  return recv_block_bytes(c, *length, token);
}

int SendSSPIResponse(LoginChannel* c, int status, const void* bytes, int length) {
  if (length < 0 || length > 0xffff) return -1;
  if (SendShort(c, status) != 0 || SendShort(c, length) != 0 || SendBytes(c, bytes, static_cast<size_t>(length)) != 0)
    return -1;
  return 0;
}

int RecvSSPIResponse(LoginChannel* c, int* status, void** bytes, int* length) {
  if (RecvShort(c, status) != 0 || RecvShort(c, length) != 0) return -1;
  return recv_block_bytes(c, *length, bytes);
}

int KeloSSPILogin(const char* host, int port, const char* command, int* status, char* message, size_t size) {
  *status = 0;
  port = DetermineDaemonPort(DAEMON_SSPI, port);
  if (!LoadSSPI()) {
    set_message(message, size, "SSPI not supported on client");
    *status = 2;
    return -1;
  }
  SecurityContextRecord* record = nullptr;
  void* token = nullptr;
  int token_length = 0, complete = 0;
  // The daemon's host-based service name: GSSAPI takes no empty target.
  const std::string service = std::string("host@") + (host ? host : "");
  if (!InitSSPIClient(&record, nullptr, &token, &token_length, &complete, message, size, service.c_str())) {
    set_message(message, size, "Could not initialize SSPI");
    *status = 2;
    UnloadSSPI();
    return -1;
  }
  char target[256];
  std::snprintf(target, sizeof target, "%s", host ? host : "");
  LoginChannel channel{};
  channel.socket = SockTcpConnect(target, sizeof target, nullptr, -port, SOCK_CANONICAL_HOST | SOCK_RETRY_REFUSED, -1);
  channel.timeout = ipc_reply_timeout();  // a daemon that never answers is given up
  if (channel.socket < 0 || SendRequestTag(&channel, kTag) != 0 ||
      SendSSPIRequest(&channel, SelectedSecurityPackage(record), token, token_length) != 0) {
    set_message(message, size, "Initial communication failed");
    *status = 7;
    FreeTokenBuffer(token);
    CloseSecurityPackage(&record);
    UnloadSSPI();
    if (channel.socket >= 0) SockClose(channel.socket);
    return -1;
  }
  while (!complete) {
    int reply = 0, length = 0;
    void* bytes = nullptr;
    if (RecvSSPIResponse(&channel, &reply, &bytes, &length) != 0) {
      set_message(message, size, "Server does not respond");
      *status = 7;
      break;
    }
    if (reply == 0) {
      set_message(message, size, static_cast<const char*>(bytes));
      *status = 2;
    } else if (reply == 1) {
      FreeTokenBuffer(token);
      token = nullptr;
      CloseSecurityPackage(&record);
      if (!InitSSPIClient(&record, static_cast<const char*>(bytes), &token, &token_length, &complete, message, size,
                          service.c_str()) ||
          SendSSPIRequest(&channel, SelectedSecurityPackage(record), token, token_length) != 0) {
        set_message(message, size, "Could not process other security package");
        *status = 7;
      }
    } else if (reply == 2) {
      // The step may write up to the package's largest token, whatever the
      // size of the last one.
      void* out = AllocateTokenBuffer(record);
      int out_length = out ? TokenBufferSize(record) : 0;
      if (!out || !ProcessSecurityContext(record, bytes, length, out, &out_length, &complete, message, size)) {
        FreeTokenBuffer(out);
        *status = 2;
      } else {
        FreeTokenBuffer(token);
        token = out;
        token_length = out_length;
        if (!(complete && token_length == 0) &&
            SendSSPIRequest(&channel, SelectedSecurityPackage(record), token, token_length) != 0) {
          set_message(message, size, "Could not send processed security context");
          *status = 7;
        }
      }
    } else {
      set_message(message, size, "Unknown reply from server");
      *status = 7;
    }
    FreeTokenBuffer(bytes);
    if (*status != 0) break;
  }
  FreeTokenBuffer(token);
  CloseSecurityPackage(&record);
  UnloadSSPI();
  if (*status != 0) {
    if (channel.socket >= 0) SockClose(channel.socket);
    return -1;
  }
  if (SendString(&channel, command) != 0) {
    set_message(message, size, "Command  could not be sent");
    *status = 7;
    if (channel.socket >= 0) SockClose(channel.socket);
    return -1;
  }
  int reply = 0, length = 0;
  void* bytes = nullptr;
  if (RecvSSPIResponse(&channel, &reply, &bytes, &length) != 0) {
    set_message(message, size, "Server did not confirm proper initialization");
    *status = 2;
    if (channel.socket >= 0) SockClose(channel.socket);
    return -1;
  }
  bool confirmed = reply == 0 && static_cast<const char*>(bytes)[0] == '\0';
  if (!confirmed) {
    set_message(message, size, static_cast<const char*>(bytes));
    *status = 7;
  }
  FreeTokenBuffer(bytes);
  if (!confirmed) {
    if (channel.socket >= 0) SockClose(channel.socket);
    return -1;
  }
  return channel.socket;
}
