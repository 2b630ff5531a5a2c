// SHA-1 message digest: block compression, buffering and the final padding.
#include "general/lib/al_1/crypt/al_sha.h"

#include <cstring>

namespace {

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Compresses one 64-byte block into the chaining words. The message
// schedule is kept as a rolling window of 16 words.
void compress_block(uint32_t h[5], const uint8_t* data) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

#define SHA_W(i) (w[(i)&15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define SHA_STEP(a, b, c, d, e, f, k, wi) \
  do {                                    \
    e += rol(a, 5) + (f) + (k) + (wi);    \
    b = rol(b, 30);                       \
  } while (0)
#define F1(b, c, d) (d ^ (b & (c ^ d)))
#define F2(b, c, d) (b ^ c ^ d)
#define F3(b, c, d) ((b & c) | (d & (b | c)))
#define R0(a, b, c, d, e, i) SHA_STEP(a, b, c, d, e, F1(b, c, d), 0x5A827999u, w[i])
#define R1(a, b, c, d, e, i) SHA_STEP(a, b, c, d, e, F1(b, c, d), 0x5A827999u, SHA_W(i))
#define R2(a, b, c, d, e, i) SHA_STEP(a, b, c, d, e, F2(b, c, d), 0x6ED9EBA1u, SHA_W(i))
#define R3(a, b, c, d, e, i) SHA_STEP(a, b, c, d, e, F3(b, c, d), 0x8F1BBCDCu, SHA_W(i))
#define R4(a, b, c, d, e, i) SHA_STEP(a, b, c, d, e, F2(b, c, d), 0xCA62C1D6u, SHA_W(i))
#define FIVE(R, i)         \
  R(a, b, c, d, e, i);     \
  R(e, a, b, c, d, i + 1); \
  R(d, e, a, b, c, i + 2); \
  R(c, d, e, a, b, i + 3); \
  R(b, c, d, e, a, i + 4)

  FIVE(R0, 0);
  FIVE(R0, 5);
  FIVE(R0, 10);
  R0(a, b, c, d, e, 15);
  R1(e, a, b, c, d, 16);
  R1(d, e, a, b, c, 17);
  R1(c, d, e, a, b, 18);
  R1(b, c, d, e, a, 19);
  FIVE(R2, 20);
  FIVE(R2, 25);
  FIVE(R2, 30);
  FIVE(R2, 35);
  FIVE(R3, 40);
  FIVE(R3, 45);
  FIVE(R3, 50);
  FIVE(R3, 55);
  FIVE(R4, 60);
  FIVE(R4, 65);
  FIVE(R4, 70);
  FIVE(R4, 75);

#undef FIVE
#undef R0
#undef R1
#undef R2
#undef R3
#undef R4
#undef F1
#undef F2
#undef F3
#undef SHA_STEP
#undef SHA_W

  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// The block count wraps in its 32 bits as an unsigned count would (a signed
// increment past 2^31 - 1 is undefined).
inline void count_block(SecureHashContext* context) {
  context->blocks_done = static_cast<int32_t>(static_cast<uint32_t>(context->blocks_done) + 1u);
}

}  // namespace

SecureHashContext* SecureHash_Initialize(SecureHashContext* context) {
  context->chain[0] = 0x67452301u;
  context->chain[1] = 0xEFCDAB89u;
  context->chain[2] = 0x98BADCFEu;
  context->chain[3] = 0x10325476u;
  context->chain[4] = 0xC3D2E1F0u;
  std::memset(context->block, 0, sizeof context->block);
  context->next_free = context->block;
  context->free_bytes = sizeof context->block;
  context->blocks_done = 0;
  std::memset(context->digest, 0, sizeof context->digest);
  return context;
}

void SecureHash_AddData(SecureHashContext* context, const void* data, uint32_t length) {
  // No data (an empty value may come without a buffer): nothing to copy.
  if (length == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (context->free_bytes < sizeof context->block) {
    uint32_t take = length < context->free_bytes ? length : context->free_bytes;
    std::memcpy(context->next_free, p, take);
    context->next_free += take;
    context->free_bytes -= take;
    p += take;
    length -= take;
    if (context->free_bytes > 0) return;
    compress_block(context->chain, context->block);
    count_block(context);
    context->next_free = context->block;
    context->free_bytes = sizeof context->block;
  }
  // Whole blocks straight from the caller's data.
  while (length >= 64) {
    compress_block(context->chain, p);
    count_block(context);
    p += 64;
    length -= 64;
  }
  std::memcpy(context->next_free, p, length);
  context->next_free += length;
  context->free_bytes -= length;
}

const uint8_t* SecureHash_ComputeOutput(SecureHashContext* context) {
  uint32_t used = sizeof context->block - context->free_bytes;
  // The block count is kept in 32 bits as the record holds it; the bit
  // length is computed in 64 bits from it (unsigned, so it never wraps
  // below 2^38 bytes of input).
  uint64_t bits = (uint64_t{static_cast<uint32_t>(context->blocks_done)} * 64 + used) * 8;
  uint8_t* b = context->block;
  b[used++] = 0x80;
  if (used > 56) {
    std::memset(b + used, 0, 64 - used);
    compress_block(context->chain, b);
    used = 0;
  }
  std::memset(b + used, 0, 56 - used);
  for (int i = 0; i < 8; ++i) b[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  compress_block(context->chain, b);
  for (int i = 0; i < 5; ++i) store_be32(context->digest + 4 * i, context->chain[i]);
  context->next_free = context->block;
  context->free_bytes = sizeof context->block;
  return context->digest;
}
