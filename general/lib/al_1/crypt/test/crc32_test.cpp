// CRC-32 held against published check values (the "123456789" check of
// the CRC catalogues, zlib's values of other texts) and taken piece by
// piece.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "general/lib/al_1/crypt/al_crc32.h"

namespace {

TEST(Crc32, PublishedCheckValues) {
  const struct {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) EXPECT_EQ(al_crc32(0, c.text, std::strlen(c.text)), c.crc) << '"' << c.text << '"';
  // Every byte value once, in order (zlib.crc32(bytes(range(256)))).
  unsigned char all[256];
  for (int k = 0; k < 256; ++k) all[k] = static_cast<unsigned char>(k);
  EXPECT_EQ(al_crc32(0, all, sizeof all), 0x29058C73u);
}

// Continuing from the CRC of a prefix gives the CRC of the whole, at every
// split; an empty piece leaves the CRC as it was.
TEST(Crc32, PieceByPiece) {
  const std::string text = "123456789";
  for (size_t split = 0; split <= text.size(); ++split) {
    const uint32_t head = al_crc32(0, text.data(), split);
    EXPECT_EQ(al_crc32(head, text.data() + split, text.size() - split), 0xCBF43926u) << "split at " << split;
  }
  EXPECT_EQ(al_crc32(0x414FA339u, "", 0), 0x414FA339u);
}

}  // namespace
