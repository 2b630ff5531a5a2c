// Twofish block cipher with the programming interface of the AES candidate
// submissions (key and cipher records, hexadecimal key material, ECB, CBC
// and 1-bit CFB modes). Used by the text cipher of al_block_cipher.h.
#pragma once

#include <cstdint>

// Directions, modes and results of the interface.
enum : int {
  DIR_ENCRYPT = 0,
  DIR_DECRYPT = 1,
  MODE_ECB = 1,
  MODE_CBC = 2,
  MODE_CFB1 = 3,
  TWOFISH_TRUE = 1,
  BAD_KEY_DIR = -1,       // direction not encrypt or decrypt
  BAD_KEY_MAT = -2,       // key material not hexadecimal
  BAD_KEY_INSTANCE = -3,  // key record not set up, or a bad key length
  BAD_CIPHER_MODE = -4,   // unknown mode
  BAD_CIPHER_STATE = -5,  // cipher record not set up
  BAD_INPUT_LEN = -6,     // input length not a whole number of blocks
  BAD_PARAMS = -7,        // null record or buffer
  BAD_IV_MAT = -8,        // initial vector not hexadecimal
};

constexpr int TWOFISH_BLOCK_SIZE = 128;  // bits
constexpr int TWOFISH_MAX_KEY_BITS = 256;
constexpr int TWOFISH_MAX_KEY_SIZE = 64;  // hexadecimal digits of the largest key
constexpr int TWOFISH_ROUNDS = 16;
constexpr uint32_t TWOFISH_VALID_SIG = 0x48534946u;  // "FISH"

struct keyInstance {
  uint8_t direction;                             // DIR_ENCRYPT or DIR_DECRYPT
  int32_t keyLen;                                // bits, rounded up to a multiple of 64
  uint32_t keySig;                               // TWOFISH_VALID_SIG once set up
  int32_t numRounds;                             // 16
  char keyMaterial[TWOFISH_MAX_KEY_SIZE + 4];    // the hexadecimal key text
  uint32_t key32[TWOFISH_MAX_KEY_BITS / 32];     // key words (little-endian bytes)
  uint32_t sboxKeys[TWOFISH_MAX_KEY_BITS / 64];  // S-box key words
  uint32_t subKeys[8 + 2 * TWOFISH_ROUNDS];      // whitening and round subkeys
  uint32_t sbox[4][256];                         // key-dependent S-boxes folded with the MDS columns
};

struct cipherInstance {
  uint8_t mode;        // MODE_ECB, MODE_CBC or MODE_CFB1
  uint8_t IV[16];      // initial vector (CBC, CFB1)
  uint32_t cipherSig;  // TWOFISH_VALID_SIG once set up
  uint32_t iv32[4];    // the vector as little-endian words
};

// Sets up a key of `keyLen` bits (above 7, up to 256) from hexadecimal key
// material: each pair of digits is one byte, keyLen / 4 digits are read and
// missing digits count as zero. A null text gives the all-zero key.
int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial);
// Sets up a cipher record; the initial vector is 32 hexadecimal digits
// (ignored for ECB, zero when null).
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV);
// Encrypt or decrypt `inputLen` bits (a multiple of 128, any count for
// CFB1); the result is the number of bits processed or a negative error.
int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer);
int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer);
