// The internal character rule every text routine of the system shares: the
// byte 0x9B starts a four-byte character when the three bytes after it lie
// within the text and none of them is 0; any other byte, a cut or broken
// lead byte too, is a character of one byte.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr unsigned char AL_LEAD_BYTE = 0x9B;

// The bytes (1 or 4) of the character at p, where `left` bytes of text remain
// from p on (SIZE_MAX for a NUL-terminated text). p[0] must be readable.
constexpr int al_char_bytes(const unsigned char* p, size_t left = SIZE_MAX) {
  return p[0] == AL_LEAD_BYTE && left >= 4 && p[1] != 0 && p[2] != 0 && p[3] != 0 ? 4 : 1;
}
inline int al_char_bytes(const char* p, size_t left = SIZE_MAX) {
  return al_char_bytes(reinterpret_cast<const unsigned char*>(p), left);
}
