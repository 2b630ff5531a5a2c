// Base64 encoding and decoding over caller buffers.
#include "general/lib/al_1/crypt/al_base64.h"

namespace {

// Converts between bytes and Base64 text by moving three bytes as four 6-bit values through a
// 24-bit word. The decode table is derived from the alphabet, so both directions agree. Neither
// function allocates, and both report the full size needed, so a caller can measure first with a
// null buffer and convert in a second call.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet, -1 outside it. Built at compile
// time, so no first-use race remains.
struct DecodeTable {
  int8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

int32_t Base64Encode(const void* data, int32_t length, char* buffer, int32_t size) {
  if (length < 0) return -1;
  // Computed in 64 bits so that it cannot overflow; 1610612733 bytes is the longest input whose
  // text length still fits the result.
  int64_t needed = (int64_t{length} + 2) / 3 * 4;
  if (needed > INT32_MAX) return -1;
  if (size < needed || buffer == nullptr) return static_cast<int32_t>(needed);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  char* out = buffer;
  int32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // For example "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  if (i < length) {
    // Missing bytes count as zero bits, so a lone "M" gives 19 and 16, then padding: "TQ==".
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < length) v |= uint32_t{p[i + 1]} << 8;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
  return static_cast<int32_t>(needed);
}

int32_t Base64Decode(const char* text, int32_t text_length, void* buffer, int32_t size) {
  if (text == nullptr || text_length <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (out == nullptr) size = 0;
  int32_t count = 0;
  auto put = [&](uint8_t byte) {
    // Bytes past the end are counted but not stored, which yields the full length.
    if (count < size) out[count] = byte;
    ++count;
  };
  uint32_t group = 0;  // bits of the group so far
  int have = 0;        // alphabet characters in the group
  for (int32_t i = 0; i < text_length; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    int v = kDecode.value[ch];
    if (v < 0) {
      if (ch == '=' && have >= 2) {
        // Padding ends the group: one byte after two characters, two after three.
        put(static_cast<uint8_t>(group >> (have == 2 ? 4 : 10)));
        if (have == 3) put(static_cast<uint8_t>(group >> 2));
        group = 0;
        have = 0;
      }
      continue;
    }
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      put(static_cast<uint8_t>(group >> 16));
      put(static_cast<uint8_t>(group >> 8));
      put(static_cast<uint8_t>(group));
      group = 0;
      have = 0;
    }
  }
  // An unpadded "TQ" leaves 12 bits, 1232; dropping the low 4 gives 77, "M".
  if (have == 2) {
    put(static_cast<uint8_t>(group >> 4));
  } else if (have == 3) {
    put(static_cast<uint8_t>(group >> 10));
    put(static_cast<uint8_t>(group >> 2));
  }
  return count;
}
