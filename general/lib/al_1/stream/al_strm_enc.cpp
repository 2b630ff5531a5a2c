// Field forms on streams: 16- and 32-bit integers in big-endian order and
// NUL-terminated strings, the bytes every protocol and binary file is
// framed in.
//
//   form    bytes on the stream
//   short   2: bits 15..8, bits 7..0
//   long    4: bits 31..24, 23..16, 15..8, 7..0
//   string  the characters, then one NUL; no length in front
#include <cstring>

#include "general/lib/al_1/stream/al_stream.h"

namespace {

// Puts a field into the buffer in one piece: when the write room is too
// small the first byte starts a new buffer and the others follow it.
void put_field(AlStream* s, const unsigned char* bytes, int n) {
  if (s->write_room >= n) {
    memcpy(s->position, bytes, static_cast<size_t>(n));
    s->position += n;
    s->write_room -= n;
    s->flags |= AL_S_PENDING;
    return;
  }
  if (_sflsbuf(bytes[0], s) < 0) return;
  for (int i = 1; i < n; ++i) {
    // Unbuffered streams (and buffers under 4 bytes) take byte by byte.
    if (s->write_room > 0) {
      *s->position++ = bytes[i];
      --s->write_room;
    } else if (_sflsbuf(bytes[i], s) < 0) {
      return;
    }
  }
}

// Takes n bytes as one big-endian number; missing bytes at the end of input
// count as 0xFF (the end flag is set by the refill).
uint32_t get_field(AlStream* s, int n) {
  uint32_t v = 0;
  if (s->read_count >= n) {
    for (int i = 0; i < n; ++i) v = (v << 8) | s->position[i];
    s->position += n;
    s->read_count -= n;
    return v;
  }
  bool ended = false;
  for (int i = 0; i < n; ++i) {
    int c = ended ? -1 : sgetc(s);
    if (c < 0) ended = true;
    v = (v << 8) | static_cast<uint32_t>(c & 0xff);
  }
  return v;
}

// Reads a string up to its NUL or the end of input, keeping what fits into
// size-1 bytes. Returns false when the string was longer.
bool read_cstring(AlStream* s, char* buffer, size_t size) {
  size_t room = buffer && size > 0 ? size - 1 : 0;
  size_t n = 0;
  bool fits = true;
  for (;;) {
    if (s->read_count > 0) {
      // Scan the read-ahead in place.
      size_t avail = static_cast<size_t>(s->read_count);
      const void* nul = memchr(s->position, 0, avail);
      size_t len = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - s->position) : avail;
      size_t take = len < room - n ? len : room - n;
      if (take < len) fits = false;
      if (take > 0) memcpy(buffer + n, s->position, take);
      n += take;
      size_t used = nul ? len + 1 : len;
      s->position += used;
      s->read_count -= static_cast<int32_t>(used);
      if (nul) break;
      continue;
    }
    int c = _sfilbuf(s);
    if (c <= 0) break;
    if (n < room)
      buffer[n++] = static_cast<char>(c);
    else
      fits = false;
  }
  if (buffer && size > 0) buffer[n] = '\0';
  return fits;
}

}  // namespace

void w_short(AlStream* s, int value) {
  uint32_t v = static_cast<uint32_t>(value);
  const unsigned char bytes[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  put_field(s, bytes, 2);
}

void w_long(AlStream* s, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                  static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  put_field(s, bytes, 4);
}

int r_short(AlStream* s) { return static_cast<int>(get_field(s, 2)); }

int32_t r_long(AlStream* s) { return static_cast<int32_t>(get_field(s, 4)); }

int r_string(AlStream* s, char* buffer, size_t size) { return read_cstring(s, buffer, size) ? 0 : -1; }

int r_string_n(AlStream* s, char* buffer, int size) {
  if (size < 1) {
    read_cstring(s, nullptr, 0);
    return -1;
  }
  read_cstring(s, buffer, static_cast<size_t>(size));
  return 0;
}
