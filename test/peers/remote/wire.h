// Byte coding of the peers, written from the protocol tables: big-endian
// shorts and ints, NUL-terminated texts, over a descriptor.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace peer {

// Loops because one read on a stream may return fewer bytes than asked; end of input before n
// bytes counts as failure.
inline bool read_all(int fd, void* buffer, size_t n) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

inline bool write_all(int fd, const void* data, size_t n) {
  auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    // Pipes and files reject send with ENOTSOCK, so they fall back to write, where MSG_NOSIGNAL's
    // protection from SIGPIPE does not apply.
    if (r < 0 && errno == ENOTSOCK) r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

inline bool get_short(int fd, int* v) {
  unsigned char b[2];
  if (!read_all(fd, b, 2)) return false;
  *v = (b[0] << 8) | b[1];
  return true;
}

inline bool get_int(int fd, int32_t* v) {
  unsigned char b[4];
  if (!read_all(fd, b, 4)) return false;
  *v = static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
  return true;
}

// A text of at most `limit` bytes before its terminator.
inline bool get_text(int fd, std::string* out, size_t limit = 65536) {
  out->clear();
  for (;;) {
    char c;
    // Reading single bytes leaves everything after the terminator in the descriptor for the next
    // reader.
    if (!read_all(fd, &c, 1)) return false;
    if (c == '\0') return true;
    // Tested after the terminator, so with limit 8 an eight-byte text passes and a ninth non-NUL
    // byte fails.
    if (out->size() >= limit) return false;
    *out += c;
  }
}

// Keeps the low 16 bits: 258 is sent as 01 02, and -1 comes back from get_short as 65535.
inline void put_short(std::string& out, int v) {
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}

inline void put_int(std::string& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((u >> shift) & 0xff);
}

// A NUL inside the text would make get_text stop early.
inline void put_text(std::string& out, const std::string& text) {
  out += text;
  out += '\0';
}

}  // namespace peer
