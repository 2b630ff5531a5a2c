// CRC-32 (al_crc32.h), one byte a step through a table made at compile
// time.
#include "general/lib/al_1/crypt/al_crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t al_crc32(uint32_t start, const void* bytes, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t c = ~start;
  for (size_t k = 0; k < count; ++k) c = kTable[(c ^ p[k]) & 0xFF] ^ (c >> 8);
  return ~c;
}
