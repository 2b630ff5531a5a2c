// Login channel: the buffered receive and the send of the big-endian
// primitives every login and service block is made of, the crypt methods of
// user names and passwords, the login cipher key and the daemon's port.
//
//   item    bytes
//   short   2, most significant first
//   int     4, most significant first
//   text    the characters and a terminating zero byte
//   bytes   the given number of raw bytes
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/crypt/al_block_cipher.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_log.h"
#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/nw_int.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/sock_lib.h"

namespace {

// Moves fixed-layout items over a login connection, converts texts between plain and encrypted
// form and picks the daemon's port. The receiving side has RecvFill buffer the bytes it needs,
// then takes them at position and lowers available; the two counters must change together. Sending
// ends in SendData, which returns when everything is out or the connection has failed. A network
// failure is logged, sets the IPC error and reaches the caller as -1. Nothing on the wire marks an
// item's kind, so both ends must keep the same order of items.
constexpr char kSource[] = "\\general\\lib\\nw_1\\kl_glob";

void failed(const char* what, int timed_out, int error) {
  // The callers read errno before this call, since logging may change it. __LINE__ is the same for
  // every failure, so `what` has to tell the operations apart.
  log_mesg(kSource, __LINE__, "KeloLogin", 0, "%s() failed, %s (%d)", what,
           timed_out ? "operation timed out" : "no timeout", error);
  nw_seterror(IPC_ERR_NETWORK);
}

// Receives more bytes so that at least `wanted` (at most the buffer) are
// available; 0 or -1.
int RecvFill(LoginChannel* c, int wanted) {
  if (wanted > LOGIN_RECV_BUFFER) wanted = LOGIN_RECV_BUFFER;
  while (c->available < wanted) {
    if (c->available == 0) c->position = 0;
    if (c->position + wanted > LOGIN_RECV_BUFFER) {
      // The readers index an item from position, so it must lie in one piece. With one byte left
      // at the very end and four wanted, that byte moves to the start and three more are received
      // behind it.
      std::memmove(c->buffer, c->buffer + c->position, static_cast<size_t>(c->available));
      c->position = 0;
    }
    unsigned char* end = c->buffer + c->position + c->available;
    // Never more than wanted: bytes behind a block belong to whoever takes
    // the socket over after the login.
    int room = LOGIN_RECV_BUFFER - c->position - c->available;
    if (room > wanted - c->available) room = wanted - c->available;
    int timed_out = 0;
    int n;
    if (c->timeout > 0) {
      n = SockRecv(c->socket, end, room, c->timeout, &timed_out, 0);
    } else {
      ssize_t r;
      do r = recv(c->socket, end, static_cast<size_t>(room), 0);
      while (r < 0 && errno == EINTR);
      n = static_cast<int>(r);
    }
    if (n <= 0) {
      // An orderly close by the peer gives 0 and fails here too, logged as error 0. The part of
      // the item already buffered is dropped.
      failed("recv", timed_out, n == 0 ? 0 : errno);
      c->position = 0;
      c->available = 0;
      return -1;
    }
    c->available += n;
  }
  return 0;
}

// Repeats until all count bytes are taken, as one call may accept only some of them. A count of 0
// succeeds without touching the socket.
int SendData(LoginChannel* c, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < count) {
    int timed_out = 0;
    int n;
    if (c->timeout > 0) {
      n = SockSend(c->socket, p + done, static_cast<int>(count - done), c->timeout, &timed_out);
    } else {
      ssize_t r;
      // MSG_NOSIGNAL turns a write to a closed peer into an error result; without it SIGPIPE could
      // end the program.
      do r = send(c->socket, p + done, count - done, MSG_NOSIGNAL);
      while (r < 0 && errno == EINTR);
      n = static_cast<int>(r);
    }
    if (n <= 0) {
      failed("send", timed_out, errno);
      // Forgetting the number keeps later calls off a descriptor that the system may have given to
      // another connection.
      if (timed_out) c->socket = -1;  // SockSend has closed it
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Method 2: every byte shifted by one, within an output of `size` bytes.
int shift_bytes(const char* text, char* out, size_t size, int by) {
  size_t n = std::strlen(text);
  // The terminating zero must fit as well: a text of 7 characters needs a size of 8.
  if (n + 1 > size) return -1;
  // With `by` 1 "AB" becomes "BC", and with -1 "BC" becomes "AB" again.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + by);
  out[n] = '\0';
  return 0;
}

// The four pieces of the built-in login cipher key, joined in this order.
const char* key_piece_a() { return "4B656C6F4C6F6769"; }
const char* key_piece_b() { return "6E4369706865724B"; }
const char* key_piece_c() { return "6579323536426974"; }
const char* key_piece_d() { return "73466F7244656D6E"; }

bool hex_key(const char* text) {
  if (std::strlen(text) != 64) return false;
  for (const char* p = text; *p; ++p)
    if (!std::strchr("0123456789abcdefABCDEF", *p)) return false;
  return true;
}

// Asks the listen library for the port. A library that cannot be loaded or lacks the function
// gives 0, and DetermineDaemonPort goes on to its next source.
int library_port() {
  const char* path = getvar(KL_DMNLISTEN_VARIABLE);
  if (!path || !*path) path = KL_DMNLISTEN_DEFAULT;
  if (path[0] != '/') return 0;  // never searched for
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) return 0;
  int port = 0;
  if (auto get = reinterpret_cast<int (*)()>(dlsym(library, "GetDaemonPortFromRegistry"))) port = get();
  // The port is a plain copy by now; `get` must not be called after this, as its code may be
  // unmapped.
  dlclose(library);
  return port;
}

}  // namespace

int SendBytes(LoginChannel* c, const void* data, size_t count) { return SendData(c, data, count); }

int SendString(LoginChannel* c, const char* text) { return SendData(c, text, std::strlen(text) + 1); }

int SendRequestTag(LoginChannel* c, const char* tag) { return SendString(c, tag); }

// Only the low 16 bits travel: 7150 is 0x1BEE and goes out as 0x1B, 0xEE. RecvShort yields 0 to
// 65535, so a -1 sent here arrives as 65535.
int SendShort(LoginChannel* c, int value) {
  unsigned char b[2] = {static_cast<unsigned char>((value >> 8) & 0xff), static_cast<unsigned char>(value & 0xff)};
  return SendData(c, b, 2);
}

int SendInt(LoginChannel* c, int32_t value) {
  // The sign survives as a bit pattern: -2 goes out as FF FF FF FE, and RecvInt makes -2 of it
  // again.
  uint32_t u = static_cast<uint32_t>(value);
  unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                        static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  return SendData(c, b, 4);
}

int RecvShort(LoginChannel* c, int* value) {
  if (RecvFill(c, 2) != 0) return -1;
  const unsigned char* p = c->buffer + c->position;
  *value = (p[0] << 8) | p[1];
  c->position += 2;
  c->available -= 2;
  return 0;
}

int RecvInt(LoginChannel* c, int32_t* value) {
  if (RecvFill(c, 4) != 0) return -1;
  const unsigned char* p = c->buffer + c->position;
  *value = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8) | p[3]);
  c->position += 4;
  c->available -= 4;
  return 0;
}

// Refills only when the buffer is empty and in pieces no larger than it, so count may exceed the
// buffer. After a failure the destination may be partly written.
int RecvBytes(LoginChannel* c, void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    if (c->available == 0 && RecvFill(c, count > LOGIN_RECV_BUFFER ? LOGIN_RECV_BUFFER : static_cast<int>(count)) != 0)
      return -1;
    size_t n = count < static_cast<size_t>(c->available) ? count : static_cast<size_t>(c->available);
    std::memcpy(out, c->buffer + c->position, n);
    out += n;
    count -= n;
    c->position += static_cast<int>(n);
    c->available -= static_cast<int>(n);
  }
  return 0;
}

// Consumes bytes as RecvBytes does but stores none, which leaves the channel at the start of the
// next item.
int DiscardBytes(LoginChannel* c, size_t count) {
  while (count > 0) {
    if (c->available == 0 && RecvFill(c, count > LOGIN_RECV_BUFFER ? LOGIN_RECV_BUFFER : static_cast<int>(count)) != 0)
      return -1;
    size_t n = count < static_cast<size_t>(c->available) ? count : static_cast<size_t>(c->available);
    count -= n;
    c->position += static_cast<int>(n);
    c->available -= static_cast<int>(n);
  }
  return 0;
}

// The size includes the zero byte. With size 4 "abc" fits; "abcd" fails, leaves "abc" in the
// buffer and the rest of the text unread, so the caller cannot go on with the next item.
int RecvString(LoginChannel* c, char* buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  size_t n = 0;
  for (;;) {
    // The length is not known beforehand, so one byte is asked for at a time; more could reach
    // past the zero byte.
    if (c->available == 0 && RecvFill(c, 1) != 0) {
      buffer[n < size ? n : size - 1] = '\0';
      return -1;
    }
    char ch = static_cast<char>(c->buffer[c->position++]);
    --c->available;
    if (n + 1 >= size && ch != '\0') {
      // Longer than the caller's buffer: the start is kept, the text fails.
      buffer[size - 1] = '\0';
      log_mesg(kSource, __LINE__, "KeloLogin", 0, "received text longer than %zu bytes", size - 1);
      return -1;
    }
    buffer[n++] = ch;
    if (ch == '\0') return 0;
  }
}

int RecvRequestTag(LoginChannel* c, char* buffer, size_t size) { return RecvString(c, buffer, size); }

int KLEncrypt(int method, const char* text, char* out, size_t size) {
  switch (method) {
    case 1:
      // The output of method 1 has a fixed length and kelo_encrypt is not told the size, so the
      // room is checked first.
      if (size < KELO_SCRAMBLED_LENGTH + 1) return -1;
      return kelo_encrypt(text, out) == 0 ? 0 : -1;
    case 2: return shift_bytes(text, out, size, 1);
    case 3: return BlockCipherEncrypt(text, out, static_cast<int32_t>(size), LoginCipherKey()) >= 0 ? 0 : -1;
    default:
      log_mesg(kSource, __LINE__, "GetCryptMethod", 0, "Unknown crypt-method %d", method);
      return -1;
  }
}

int KLDecrypt(int method, const char* text, char* out, size_t size) {
  switch (method) {
    case 1: {
      char password[33];
      ipc_descramble(text, password);
      std::snprintf(out, size, "%s", password);
      return 0;
    }
    case 2: return shift_bytes(text, out, size, -1);
    case 3: return BlockCipherDecrypt(text, out, static_cast<int32_t>(size), LoginCipherKey()) >= 0 ? 0 : -1;
    default:
      log_mesg(kSource, __LINE__, "GetCryptMethod", 0, "Unknown crypt-method %d", method);
      return -1;
  }
}

// Chooses the key once and keeps it for the life of the process; a later change of the variable
// has no effect. A configured key that is not exactly 64 hexadecimal digits is passed over for the
// built-in one.
const char* LoginCipherKey() {
  // Holds 64 digits, four pieces of 16, and the zero byte. An empty first byte means that no key
  // has been chosen yet.
  static char key[65];
  if (!key[0]) {
    const char* configured = getvar(KL_CIPHER_KEY_VARIABLE);
    if (configured && hex_key(configured))
      std::snprintf(key, sizeof key, "%s", configured);
    else
      std::snprintf(key, sizeof key, "%s%s%s%s", key_piece_a(), key_piece_b(), key_piece_c(), key_piece_d());
  }
  return key;
}

// The first source with an answer wins: the caller's port, the listen library (not asked for
// service control), the services database, then a fixed number. DAEMON_LOGIN with port 0 and no
// entry anywhere gives 7150.
int DetermineDaemonPort(int kind, int port) {
  if (port > 0) return port;
  if (kind != DAEMON_SERVICE_CONTROL) {
    int configured = library_port();
    if (configured > 0) return configured;
  }
  // s_port is in network byte order, hence the ntohs.
  if (const servent* s = cached_getservbyname(kind == DAEMON_SERVICE_CONTROL ? "KeloASM" : "KeloLogin", "tcp"))
    return ntohs(static_cast<uint16_t>(s->s_port));
  switch (kind) {
    case DAEMON_LOGIN:
    case DAEMON_SSPI: return 7150;
    case DAEMON_SERVICE_CONTROL: return 7250;
    default: return 512;
  }
}
