// Label lookup keys: the compact reversible encoding of a label code (up to
// 17 characters) and its context code that the label index files store, and
// the operations on keys seen as numbers (digit strings) that the index
// search and the index builders use.
//
// Digit string: one 5-bit digit per character in its low five bits with bit
// 0x40 set (characters 0x40..0x5F), least significant digit first; read as a
// key it ends at a NUL, at a space or after 29 characters.
// Key alphabet (codes 0..63):
//   "abcdefghijklmnopqrstu0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZvwxyz."
// Other characters below 128 get codes from 127 down, highest character
// first (NUL gets 64); characters 128..255 keep their value.
#pragma once

#include <cstdint>

inline constexpr int LOOKUPKEY_SIZE = 30;   // key buffer, terminator included
inline constexpr int LABELCODE_SIZE = 18;   // label code buffer, terminator included
inline constexpr int LOOKUPKEY_DIGITS = 29;

// The key of a label code and context code into key (LOOKUPKEY_SIZE bytes);
// 0. Only the first 17 characters of the code count, trailing spaces not.
int lookupkey_hash(const char* label_code, int context_code, char* key);
// The label code (LABELCODE_SIZE bytes) and context code of a key; 0, or -1
// when the key does not decode (no marker, more than 18 symbols), leaving
// both outputs untouched.
int lookupkey_unhash(char* label_code, int* context_code, const char* key);

// The key's bits below `bits` into head (a digit string, high zero digits
// dropped) and the bits from `bits` up into rest, seven bits a byte, least
// significant first, high zero bytes dropped and 0x80 set in the last byte
// (just 0x80 when nothing is left). head needs 31 bytes, rest 22. Returns
// the number of rest bytes.
int BitstreamSplit(const char* key, int bits, char* head, unsigned char* rest);
// Long division of a digit string; the quotient (a digit string ending at
// its highest non-zero digit) into quotient, as long as the dividend plus
// one byte. Returns the remainder. The divisor must not be 0.
uint32_t BitstreamDivMod(const char* digits, uint32_t divisor, char* quotient);
// Split, then divide the head: the remainder is the result, the quotient
// (31 bytes) is the key of the next index level, the rest (22 bytes) is kept
// for the final comparison.
uint32_t BitstreamSplitDivMod(const char* key, int bits, uint32_t divisor, char* quotient, unsigned char* rest,
                              int* rest_length);

// Index builders' toolkit.
// The inverse of BitstreamSplitDivMod: quotient (in) times divisor plus
// remainder, padded to `bits`, with the rest's bits above; the rebuilt key
// replaces the quotient (LOOKUPKEY_SIZE bytes). 0, or -1 when the result
// does not fit in a key.
int BitstreamReconstruct(char* quotient, uint32_t divisor, uint32_t remainder, int bits, const unsigned char* rest,
                         int rest_length);
// 0 when equal, else -1 or 1 by the weights of the first differing
// characters (weight 0 for the end, else 1 plus the digit's bits reversed).
int BitstreamCompare(const char* a, const char* b);
void BitstreamInitializeWeightTable();
// 5 times the number of equal leading characters, plus the 1-based position
// of the lowest bit in which the first differing digits differ.
int BitstreamGetSignificance(const char* a, const char* b);
