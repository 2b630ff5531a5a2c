// SHA-1 message digest (FIPS 180-1) behind the digest built-ins: data is
// gathered in a 64-byte block buffer and the digest is the five chaining
// words in big-endian byte order.
#pragma once

#include <cstdint>

struct SecureHashContext {
  uint32_t chain[5];    // chaining words H0..H4
  uint8_t block[64];    // block being gathered
  uint8_t* next_free;   // next free byte of block
  uint32_t free_bytes;  // bytes still free in block
  int32_t blocks_done;  // 64-byte blocks compressed so far
  uint8_t digest[20];   // set by SecureHash_ComputeOutput
};

// Standard initial values, empty buffer. Returns the context.
SecureHashContext* SecureHash_Initialize(SecureHashContext* context);
void SecureHash_AddData(SecureHashContext* context, const void* data, uint32_t length);
// Pads, appends the bit length and returns the 20-byte digest inside the
// context. The context must be initialised again before further use.
const uint8_t* SecureHash_ComputeOutput(SecureHashContext* context);
