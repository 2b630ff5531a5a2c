// Text cipher: hexadecimal ciphertext of 16-fold ECB Twofish blocks.
#include "general/lib/al_1/crypt/al_block_cipher.h"

#include <cstring>

#include "general/lib/al_1/crypt/al_twofish.h"
#include "general/lib/al_1/mem/al_alloc.h"

namespace {

// Turns text into hexadecimal ciphertext and back, one 16-byte block at a time. Both directions
// check their arguments, set up a Twofish cipher and a key for their direction, and pass each
// block through run_block. Encryption fills the last block with zero bytes, and decryption finds
// the end of the text by the first zero in that block, so no length is stored.
constexpr int kKeyDigits = 64;
constexpr int kBlock = 16;
constexpr int kPasses = 16;  // each block is run through the cipher 16 times

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs one block through the cipher kPasses times in place.
bool run_block(cipherInstance* cipher, keyInstance* key, uint8_t block[kBlock], bool encrypt) {
  for (int pass = 0; pass < kPasses; ++pass) {
    // Each pass takes the previous pass's output as its input. Lengths are in bits, so a full
    // block must report 128.
    int r = encrypt ? blockEncrypt(cipher, key, block, 8 * kBlock, block)
                    : blockDecrypt(cipher, key, block, 8 * kBlock, block);
    if (r != 8 * kBlock) return false;
  }
  return true;
}

}  // namespace

int32_t BlockCipherEncrypt(const char* text, char* out, int32_t size, const char* key) {
  if (key == nullptr || std::strlen(key) != kKeyDigits) return -1;
  cipherInstance cipher;
  if (cipherInit(&cipher, MODE_ECB, nullptr) != TWOFISH_TRUE) return -2;
  keyInstance k;
  if (makeKey(&k, DIR_ENCRYPT, 256, key) != TWOFISH_TRUE) return -3;

  // A null text is treated as an empty one.
  size_t length = text ? std::strlen(text) : 0;
  // An empty text still makes one block.
  size_t blocks = length == 0 ? 1 : (length - 1) / kBlock + 1;
  // A text of 17 characters needs two blocks, hence 64 digits and a terminator. The block count is
  // limited first so that the sizes below fit int32_t.
  if (out == nullptr || size < 0 || blocks > (INT32_MAX - 1) / (2 * kBlock) ||
      static_cast<size_t>(size) < blocks * 2 * kBlock + 1)
    return -4;

  // MAL_ZERO supplies the padding after the text. A text of exactly 16 characters fills its block
  // and gets none.
  uint8_t* work = static_cast<uint8_t*>(
      mal_allocater(static_cast<int32_t>(blocks * kBlock), MAL_DEFAULT_POOL | MAL_TRACKED | MAL_ZERO, 0, nullptr));
  if (work == nullptr) return -5;
  if (length) std::memcpy(work, text, length);
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* block = work + b * kBlock;
    if (!run_block(&cipher, &k, block, true)) {
      mal_free(work);
      return -5;
    }
    for (int i = 0; i < kBlock; ++i) {
      out[(b * kBlock + i) * 2] = kDigits[block[i] >> 4];
      out[(b * kBlock + i) * 2 + 1] = kDigits[block[i] & 15];
    }
  }
  mal_free(work);
  out[blocks * 2 * kBlock] = '\0';
  return static_cast<int32_t>(blocks * 2 * kBlock);
}

int32_t BlockCipherDecrypt(const char* hex, char* out, int32_t size, const char* key) {
  size_t length = hex ? std::strlen(hex) : 0;
  if (length == 0 || length % (2 * kBlock) != 0) return -1;
  // Checking every digit first means the conversion below never sees -1 and bad input writes
  // nothing to out.
  for (size_t i = 0; i < length; ++i)
    if (hex_value(hex[i]) < 0) return -2;
  if (key == nullptr || std::strlen(key) != kKeyDigits) return -3;
  cipherInstance cipher;
  if (cipherInit(&cipher, MODE_ECB, nullptr) != TWOFISH_TRUE) return -4;
  keyInstance k;
  if (makeKey(&k, DIR_DECRYPT, 256, key) != TWOFISH_TRUE) return -5;
  size_t blocks = length / (2 * kBlock);
  if (out == nullptr || size < 0 || static_cast<size_t>(size) < blocks * kBlock + 1) return -6;

  uint8_t block[kBlock];
  size_t last_length = 0;
  for (size_t b = 0; b < blocks; ++b) {
    for (int i = 0; i < kBlock; ++i) {
      const char* p = hex + (b * kBlock + i) * 2;
      block[i] = static_cast<uint8_t>((hex_value(p[0]) << 4) | hex_value(p[1]));
    }
    // On failure, blocks already decrypted stay in out without a terminator.
    if (!run_block(&cipher, &k, block, false)) return -7;
    std::memcpy(out + b * kBlock, block, kBlock);
    // The search is limited to 16 bytes because a full last block holds no zero. With two blocks
    // and one character in the last, the result is 17.
    if (b + 1 == blocks) last_length = strnlen(reinterpret_cast<const char*>(block), kBlock);
  }
  out[blocks * kBlock] = '\0';
  return static_cast<int32_t>((blocks - 1) * kBlock + last_length);
}
