// The byte forms of the store and load built-ins: integers big-endian,
// reals little-endian, each readable in the other order.
#include "logic/mir/mir/builtins/bi_bytes.h"

#include <cstring>

namespace {

// Shifts instead of copying memory, so the byte order is the same on any host.
void put_le(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  // Starts at the last byte, the most significant one in this order.
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t get_be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

void bytes_store_short(uint8_t* b, int32_t value) {
  // Only the low 16 bits are kept: 70000 is 0x11170 and is stored as 11 70.
  b[0] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> 8);
  b[1] = static_cast<uint8_t>(value);
}

void bytes_store_long(uint8_t* b, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void bytes_store_float(uint8_t* b, double value) {
  // Narrowed to single precision first, so digits beyond it are lost. 1.0 has the bits 3F800000
  // and is stored as 00 00 80 3F.
  float f = static_cast<float>(value);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_le(b, bits, 4);
}

void bytes_store_double(uint8_t* b, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  put_le(b, bits, 8);
}

int32_t bytes_load_short(const uint8_t* b, bool swap) {
  const auto v = static_cast<uint16_t>(swap ? get_le(b, 2) : get_be(b, 2));
  // The signed cast restores negative values: bytes FF FE give -2, or -257 with swap.
  return static_cast<int16_t>(v);
}

int32_t bytes_load_long(const uint8_t* b, bool swap) {
  const auto v = static_cast<uint32_t>(swap ? get_le(b, 4) : get_be(b, 4));
  return static_cast<int32_t>(v);
}

double bytes_load_float(const uint8_t* b, bool swap) {
  // The choice is the reverse of the integer loads, because reals are stored little-endian and
  // swap therefore means big-endian.
  const auto bits = static_cast<uint32_t>(swap ? get_be(b, 4) : get_le(b, 4));
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

double bytes_load_double(const uint8_t* b, bool swap) {
  const uint64_t bits = swap ? get_be(b, 8) : get_le(b, 8);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
