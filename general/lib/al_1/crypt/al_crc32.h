// CRC-32 of IEEE 802.3 as zlib computes it: reflected, polynomial
// 0xEDB88320, the register complemented before and after. The key hash of
// the client's delayed locks, the SQL engine's hash (calc_crc) and the
// check word of stream_copy's record files.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of count bytes, continuing from start: 0 for a fresh CRC, or the
// CRC of the bytes before, so that a CRC may be taken piece by piece.
uint32_t al_crc32(uint32_t start, const void* bytes, size_t count);
