// Twofish (16 rounds, 128-bit blocks, keys of 64, 128, 192 or 256 bits)
// written from the published algorithm description: the q permutations
// are built from their 4-bit tables, the key schedule uses the RS code
// over GF(2^8)/0x14D, and the MDS matrix over GF(2^8)/0x169 is folded into
// four key-dependent 8x32 tables when the key is set up.
#include "general/lib/al_1/crypt/al_twofish.h"

#include <cstring>

namespace {

// The count must be 1 to 31: with 0 the other shift would be by 32, which is undefined for a
// 32-bit value. The callers here pass 1, 8 or 9.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint8_t byte_of(uint32_t x, int i) { return static_cast<uint8_t>(x >> (8 * i)); }

// --- the fixed permutations q0 and q1 ---------------------------------------

constexpr uint8_t kQt[2][4][16] = {{{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
                                    {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
                                    {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
                                    {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
                                   {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
                                    {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
                                    {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
                                    {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

// Rotates a 4-bit value right by one; the bit leaving at the bottom returns as bit 3, so 1 becomes
// 8. The argument must be below 16.
constexpr uint8_t ror4(uint8_t x) { return static_cast<uint8_t>(((x >> 1) | (x << 3)) & 0xF); }

// Splits the byte into two nibbles and sends them twice through a mixing step and a table lookup,
// using tables 0 and 1 first, then 2 and 3. The b half ends up as the high nibble. Every step can
// be undone, so the result is a permutation of 0 to 255.
constexpr uint8_t q_permute(int which, uint8_t x) {
  uint8_t a0 = x >> 4, b0 = x & 0xF;
  uint8_t a1 = a0 ^ b0;
  // The mask leaves only the lowest bit of a0 from the product, moved to bit 3: a0 = 3 gives 24,
  // then 8.
  uint8_t b1 = static_cast<uint8_t>((a0 ^ ror4(b0) ^ (8 * a0)) & 0xF);
  uint8_t a2 = kQt[which][0][a1], b2 = kQt[which][1][b1];
  uint8_t a3 = a2 ^ b2;
  uint8_t b3 = static_cast<uint8_t>((a2 ^ ror4(b2) ^ (8 * a2)) & 0xF);
  uint8_t a4 = kQt[which][2][a3], b4 = kQt[which][3][b3];
  return static_cast<uint8_t>((b4 << 4) | a4);
}

struct QTables {
  uint8_t q[2][256];
  // Runs at compile time for kQ, so the tables need no start-up order. Before C++20 a constexpr
  // constructor must initialise each member, hence q().
  constexpr QTables() : q() {
    for (int w = 0; w < 2; ++w)
      for (int x = 0; x < 256; ++x) q[w][x] = q_permute(w, static_cast<uint8_t>(x));
  }
};
constexpr QTables kQ;
inline uint8_t q0(uint8_t x) { return kQ.q[0][x]; }
inline uint8_t q1(uint8_t x) { return kQ.q[1][x]; }

// --- GF(2^8) arithmetic ---------------------------------------------------

constexpr uint8_t gf_mul(uint8_t a, uint8_t b, unsigned poly) {
  // Shift-and-add multiplication in which addition is XOR. x is reduced as soon as bit 8 appears
  // and so stays below 256: for 0x80 times 2 with polynomial 0x169, x becomes 0x100, then 0x69,
  // which is the result.
  unsigned r = 0, x = a;
  for (; b; b >>= 1) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<uint8_t>(r);
}

constexpr unsigned kMdsPoly = 0x169;  // x^8 + x^6 + x^5 + x^3 + 1
constexpr unsigned kRsPoly = 0x14D;   // x^8 + x^6 + x^3 + x^2 + 1

constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column j of the MDS matrix applied to byte y, as a 32-bit word.
inline uint32_t mds_column(int j, uint8_t y) {
  uint32_t r = 0;
  // Row i of the matrix supplies byte i of the word, so XORing the words of all four columns gives
  // the complete matrix product.
  for (int i = 0; i < 4; ++i) r |= uint32_t{gf_mul(kMds[i][j], y, kMdsPoly)} << (8 * i);
  return r;
}

// The byte-wise q/key stages of h for input byte j of word X with the key
// list L of k words (before the MDS step).
inline uint8_t h_byte(int j, uint8_t y, const uint32_t* L, int k) {
  // Stage for L[3] (256-bit keys) and L[2] (192 bits and more).
  static constexpr bool kQ3[4] = {true, false, false, true};  // q1, q0, q0, q1
  static constexpr bool kQ2[4] = {true, true, false, false};  // q1, q1, q0, q0
  static constexpr bool kQ1[4] = {false, true, false, true};  // q0, q1, q0, q1 (first of the last two)
  static constexpr bool kQ0[4] = {false, false, true, true};  // q0, q0, q1, q1 (second)
  static constexpr bool kQf[4] = {true, false, true, false};  // q1, q0, q1, q0 (final)
  // Key words are applied from L[k - 1] down to L[0], longer keys entering at an earlier stage.
  // L[1] is read even when k is 1, so a list must always hold at least two defined words; makeKey
  // zero-fills the rest of its lists.
  if (k == 4) y = static_cast<uint8_t>((kQ3[j] ? q1(y) : q0(y)) ^ byte_of(L[3], j));
  if (k >= 3) y = static_cast<uint8_t>((kQ2[j] ? q1(y) : q0(y)) ^ byte_of(L[2], j));
  y = static_cast<uint8_t>((kQ1[j] ? q1(y) : q0(y)) ^ byte_of(L[1], j));
  y = static_cast<uint8_t>((kQ0[j] ? q1(y) : q0(y)) ^ byte_of(L[0], j));
  return kQf[j] ? q1(y) : q0(y);
}

// Used for the subkeys only; the data path gets the same function, keyed with sboxKeys, from the
// tables that g_func reads.
uint32_t h_func(uint32_t x, const uint32_t* L, int k) {
  uint32_t r = 0;
  for (int j = 0; j < 4; ++j) r ^= mds_column(j, h_byte(j, byte_of(x, j), L, k));
  return r;
}

// RS code of eight key bytes (two key words, even word first).
uint32_t rs_encode(uint32_t even, uint32_t odd) {
  uint8_t m[8];
  for (int j = 0; j < 4; ++j) {
    m[j] = byte_of(even, j);
    m[4 + j] = byte_of(odd, j);
  }
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t s = 0;
    // Each result byte is the XOR of eight products, one matrix row against the eight key bytes,
    // so every key byte influences all four result bytes.
    for (int j = 0; j < 8; ++j) s ^= gf_mul(kRs[i][j], m[j], kRsPoly);
    r |= uint32_t{s} << (8 * i);
  }
  return r;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits into bytes (pairs, high digit first);
// false on a character that is not a digit (the terminator included).
bool parse_hex(const char* text, int digits, uint8_t* out) {
  // Stopping at the first bad character keeps a short text from being read past its terminator,
  // but out may be partly filled by then. With an odd count the last digit is a high half: three
  // digits a1f give 0xA1 and 0xF0.
  for (int i = 0; i < digits; ++i) {
    int v = hex_value(text[i]);
    if (v < 0) return false;
    if (i % 2 == 0)
      out[i / 2] = static_cast<uint8_t>(v << 4);
    else
      out[i / 2] |= static_cast<uint8_t>(v);
  }
  return true;
}

// Building the word from single bytes makes the result independent of the host's byte order and of
// the alignment of p.
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Four lookups and three XORs replace the q stages, the key mixing and the matrix product of
// h_func, which is why makeKey must have filled sbox first.
inline uint32_t g_func(const keyInstance* key, uint32_t x) {
  return key->sbox[0][byte_of(x, 0)] ^ key->sbox[1][byte_of(x, 1)] ^ key->sbox[2][byte_of(x, 2)] ^
         key->sbox[3][byte_of(x, 3)];
}

void encrypt_block(const keyInstance* key, const uint8_t in[16], uint8_t out[16]) {
  const uint32_t* K = key->subKeys;
  uint32_t x0 = load_le32(in) ^ K[0], x1 = load_le32(in + 4) ^ K[1];
  uint32_t x2 = load_le32(in + 8) ^ K[2], x3 = load_le32(in + 12) ^ K[3];
  // Each pass does two rounds in which the word pairs trade roles, so nothing has to be swapped. A
  // pass uses K[8 + 2r] to K[11 + 2r]; the last one, r = 14, ends at K[39]. The sums wrap modulo
  // 2^32, as the cipher requires.
  for (int r = 0; r < TWOFISH_ROUNDS; r += 2) {
    uint32_t t0 = g_func(key, x0), t1 = g_func(key, rol(x1, 8));
    x2 = ror(x2 ^ (t0 + t1 + K[8 + 2 * r]), 1);
    x3 = rol(x3, 1) ^ (t0 + 2 * t1 + K[9 + 2 * r]);
    t0 = g_func(key, x2);
    t1 = g_func(key, rol(x3, 8));
    x0 = ror(x0 ^ (t0 + t1 + K[10 + 2 * r]), 1);
    x1 = rol(x1, 1) ^ (t0 + 2 * t1 + K[11 + 2 * r]);
  }
  // x2 and x3 go out first because the cipher undoes the swap of the last round; decrypt_block
  // loads the words in this same order.
  store_le32(out, x2 ^ K[4]);
  store_le32(out + 4, x3 ^ K[5]);
  store_le32(out + 8, x0 ^ K[6]);
  store_le32(out + 12, x1 ^ K[7]);
}

void decrypt_block(const keyInstance* key, const uint8_t in[16], uint8_t out[16]) {
  const uint32_t* K = key->subKeys;
  uint32_t x2 = load_le32(in) ^ K[4], x3 = load_le32(in + 4) ^ K[5];
  uint32_t x0 = load_le32(in + 8) ^ K[6], x1 = load_le32(in + 12) ^ K[7];
  // Runs the passes backwards. Each round's g_func inputs are the two words that round left
  // unchanged, so g_func itself is never inverted and the same tables and subkeys serve both
  // directions.
  for (int r = TWOFISH_ROUNDS - 2; r >= 0; r -= 2) {
    uint32_t t0 = g_func(key, x2), t1 = g_func(key, rol(x3, 8));
    // Encryption XORed x0 and then rotated it right, so here the left rotation comes first; x1 was
    // rotated first, so its XOR is undone first.
    x0 = rol(x0, 1) ^ (t0 + t1 + K[10 + 2 * r]);
    x1 = ror(x1 ^ (t0 + 2 * t1 + K[11 + 2 * r]), 1);
    t0 = g_func(key, x0);
    t1 = g_func(key, rol(x1, 8));
    x2 = rol(x2, 1) ^ (t0 + t1 + K[8 + 2 * r]);
    x3 = ror(x3 ^ (t0 + 2 * t1 + K[9 + 2 * r]), 1);
  }
  store_le32(out, x0 ^ K[0]);
  store_le32(out + 4, x1 ^ K[1]);
  store_le32(out + 8, x2 ^ K[2]);
  store_le32(out + 12, x3 ^ K[3]);
}

// Returns 0 for usable records. The signatures are written as the last step of a successful
// set-up, so a record whose set-up failed is refused here.
int check_records(const cipherInstance* cipher, const keyInstance* key) {
  if (cipher == nullptr || key == nullptr) return BAD_PARAMS;
  if (cipher->cipherSig != TWOFISH_VALID_SIG) return BAD_CIPHER_STATE;
  if (key->keySig != TWOFISH_VALID_SIG) return BAD_KEY_INSTANCE;
  return 0;
}

}  // namespace

int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial) {
  if (key == nullptr) return BAD_PARAMS;
  // Cleared before the other checks, so any later error return leaves a record that check_records
  // refuses, even if it held a working key before.
  key->keySig = 0;
  if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
  if (keyLen <= 7 || keyLen > TWOFISH_MAX_KEY_BITS) return BAD_KEY_INSTANCE;
  key->direction = direction;
  // A length of 100 bits is stored as 128, but only 100 / 4 = 25 digits are read below; the bytes
  // they do not reach stay zero.
  key->keyLen = (keyLen + 63) & ~63;
  key->numRounds = TWOFISH_ROUNDS;

  uint8_t bytes[TWOFISH_MAX_KEY_BITS / 8] = {};
  std::memset(key->keyMaterial, 0, sizeof key->keyMaterial);
  if (keyMaterial != nullptr) {
    int digits = keyLen / 4;
    if (!parse_hex(keyMaterial, digits, bytes)) return BAD_KEY_MAT;
    std::memcpy(key->keyMaterial, keyMaterial, static_cast<size_t>(digits));
  }
  const int k = key->keyLen / 64;
  for (int i = 0; i < 2 * k; ++i) key->key32[i] = load_le32(bytes + 4 * i);
  for (int i = 2 * k; i < TWOFISH_MAX_KEY_BITS / 32; ++i) key->key32[i] = 0;

  uint32_t even[4] = {}, odd[4] = {};
  for (int i = 0; i < k; ++i) {
    even[i] = key->key32[2 * i];
    odd[i] = key->key32[2 * i + 1];
    // Stored in reverse because h_byte applies the highest index first: with k = 2, the first key
    // pair goes to sboxKeys[1] and the second to sboxKeys[0].
    key->sboxKeys[k - 1 - i] = rs_encode(even[i], odd[i]);
  }
  // These zeros matter for 64-bit keys, where h_byte still reads sboxKeys[1].
  for (int i = k; i < TWOFISH_MAX_KEY_BITS / 64; ++i) key->sboxKeys[i] = 0;

  constexpr uint32_t rho = 0x01010101u;
  // Twenty passes give the 40 subkeys: 0 to 3 for input whitening, 4 to 7 for output whitening,
  // the rest for the rounds. Multiplying by rho repeats the index in all four bytes, so i = 3
  // feeds in 0x06060606 and 0x07070707.
  for (uint32_t i = 0; i < 20; ++i) {
    uint32_t a = h_func(2 * i * rho, even, k);
    uint32_t b = rol(h_func((2 * i + 1) * rho, odd, k), 8);
    key->subKeys[2 * i] = a + b;
    key->subKeys[2 * i + 1] = rol(a + 2 * b, 9);
  }
  // Works out the keyed stages for every byte value in each position; sboxKeys must be complete by
  // now.
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 256; ++x) key->sbox[j][x] = mds_column(j, h_byte(j, static_cast<uint8_t>(x), key->sboxKeys, k));

  key->keySig = TWOFISH_VALID_SIG;
  return TWOFISH_TRUE;
}

int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV) {
  if (cipher == nullptr) return BAD_PARAMS;
  cipher->cipherSig = 0;
  if (mode != MODE_ECB && mode != MODE_CBC && mode != MODE_CFB1) return BAD_CIPHER_MODE;
  std::memset(cipher->IV, 0, sizeof cipher->IV);
  // For ECB the text is not even looked at and the vector stays zero. On a bad digit the signature
  // is still 0, so the partly filled vector cannot be used.
  if (mode != MODE_ECB && IV != nullptr && !parse_hex(IV, 32, cipher->IV)) return BAD_IV_MAT;
  for (int i = 0; i < 4; ++i) cipher->iv32[i] = load_le32(cipher->IV + 4 * i);
  cipher->mode = mode;
  cipher->cipherSig = TWOFISH_VALID_SIG;
  return TWOFISH_TRUE;
}

namespace {

// 1-bit CFB over `inputLen` bits; the ciphertext bit is fed back into the
// vector (the output bit when encrypting, the input bit when decrypting).
int cfb1(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* out, bool encrypting) {
  for (int n = 0; n < inputLen; ++n) {
    uint8_t x[16];
    // Both directions encrypt the vector, since the cipher only supplies a key stream. One whole
    // block encryption is spent on each bit.
    encrypt_block(key, cipher->IV, x);
    // Bits run from the top of each byte: n = 10 is byte 1 with mask 0x20, and the top bit of x[0]
    // is moved down two places to match.
    uint8_t mask = static_cast<uint8_t>(0x80 >> (n & 7));
    uint8_t in_bit = input[n / 8] & mask;
    uint8_t out_bit = in_bit ^ static_cast<uint8_t>((x[0] & 0x80) >> (n & 7));
    // Replaces just this bit, so output bits beyond inputLen keep their old values.
    out[n / 8] = static_cast<uint8_t>((out[n / 8] & ~mask) | out_bit);
    uint8_t cipher_bit = encrypting ? out_bit : in_bit;
    uint8_t carry = cipher_bit ? 1 : 0;
    // Shifts the 128-bit vector left by one, the ciphertext bit entering at the bottom. The vector
    // survives the call, so a following call continues the stream, though it starts again at the
    // top bit of its own buffers.
    for (int i = 0; i < 15; ++i) cipher->IV[i] = static_cast<uint8_t>((cipher->IV[i] << 1) | (cipher->IV[i + 1] >> 7));
    cipher->IV[15] = static_cast<uint8_t>((cipher->IV[15] << 1) | carry);
  }
  for (int i = 0; i < 4; ++i) cipher->iv32[i] = load_le32(cipher->IV + 4 * i);
  return inputLen;
}

}  // namespace

int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer) {
  if (int bad = check_records(cipher, key)) return bad;
  if (inputLen < 0) return BAD_INPUT_LEN;
  // Null buffers are accepted for a length of zero, which then returns 0; failures are negative.
  if (inputLen > 0 && (input == nullptr || outBuffer == nullptr)) return BAD_PARAMS;
  if (cipher->mode == MODE_CFB1) return cfb1(cipher, key, input, inputLen, outBuffer, true);
  if (inputLen % TWOFISH_BLOCK_SIZE != 0) return BAD_INPUT_LEN;
  for (int n = 0; n < inputLen / TWOFISH_BLOCK_SIZE; ++n) {
    const uint8_t* in = input + 16 * n;
    uint8_t* out = outBuffer + 16 * n;
    if (cipher->mode == MODE_CBC) {
      uint8_t x[16];
      // The mix goes into a local block, so the caller's input is left unchanged unless both
      // buffers are the same.
      for (int i = 0; i < 16; ++i) x[i] = in[i] ^ cipher->IV[i];
      encrypt_block(key, x, out);
      // The last ciphertext block stays in the record, so the next call continues the chain; a new
      // message needs cipherInit again.
      std::memcpy(cipher->IV, out, 16);
    } else {
      encrypt_block(key, in, out);
    }
  }
  for (int i = 0; i < 4; ++i) cipher->iv32[i] = load_le32(cipher->IV + 4 * i);
  return inputLen;
}

int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer) {
  if (int bad = check_records(cipher, key)) return bad;
  if (inputLen < 0) return BAD_INPUT_LEN;
  if (inputLen > 0 && (input == nullptr || outBuffer == nullptr)) return BAD_PARAMS;
  if (cipher->mode == MODE_CFB1) return cfb1(cipher, key, input, inputLen, outBuffer, false);
  if (inputLen % TWOFISH_BLOCK_SIZE != 0) return BAD_INPUT_LEN;
  for (int n = 0; n < inputLen / TWOFISH_BLOCK_SIZE; ++n) {
    const uint8_t* in = input + 16 * n;
    uint8_t* out = outBuffer + 16 * n;
    if (cipher->mode == MODE_CBC) {
      uint8_t saved[16];
      std::memcpy(saved, in, 16);  // in and out may be the same buffer
      // decrypt_block loads all four words before it stores any, so it can work in place. The XOR
      // must come before the vector is replaced, as it needs the previous ciphertext block.
      decrypt_block(key, in, out);
      for (int i = 0; i < 16; ++i) out[i] ^= cipher->IV[i];
      std::memcpy(cipher->IV, saved, 16);
    } else {
      decrypt_block(key, in, out);
    }
  }
  // Keeps the word form of the vector in step with the bytes, which are what the modes actually
  // work on.
  for (int i = 0; i < 4; ++i) cipher->iv32[i] = load_le32(cipher->IV + 4 * i);
  return inputLen;
}
