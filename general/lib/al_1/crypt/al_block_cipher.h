// Text cipher over Twofish: a NUL-terminated text is encrypted under a
// 256-bit key given as 64 hexadecimal digits into upper-case hexadecimal
// ciphertext of whole 16-byte blocks, each block encrypted 16 times in a
// row in ECB mode. Used by the login protocol and the cipher built-ins.
#pragma once

#include <cstdint>

// Returns the length of the hexadecimal ciphertext written to `out`
// (terminated), or:
//   -1 key text is not 64 characters      -2 cipher initialisation failed
//   -3 key setup failed                   -4 out smaller than the text plus terminator
//   -5 encrypting a block failed
int32_t BlockCipherEncrypt(const char* text, char* out, int32_t size, const char* key);

// Returns the length of the plaintext written to `out` (terminated), or:
//   -1 ciphertext empty, of odd length or not whole blocks
//   -2 ciphertext holds a character that is not a hexadecimal digit
//   -3 key text is not 64 characters      -4 cipher initialisation failed
//   -5 key setup failed                   -6 out smaller than the blocks plus terminator
//   -7 decrypting a block failed
int32_t BlockCipherDecrypt(const char* hex, char* out, int32_t size, const char* key);
