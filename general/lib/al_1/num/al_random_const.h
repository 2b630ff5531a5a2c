// The fixed constants of the process's random-number generator (al_random.h),
// chosen once, here, for every program of the system. The password scrambler
// (al_scramble.h, al_decrypt.h) reseeds the generator and relies on the same
// seed giving the same sequence, so scrambled passwords stored by one
// installation are readable only with these very values: changing any of
// them makes every stored scrambled password unreadable.
//
// Choices:
// - kRndSeedTable: the 32 seed words. A seed s below 32 starts from word s,
//   any other seed from s XOR word (s mod 32). The first 32 round constants
//   of SHA-256 (the first 32 bits of the fractional parts of the cube roots
//   of the first 32 primes): published, fixed and without structure.
// - kRndLcgA, kRndLcgC: the 32-bit linear congruential step
//   x = A x + C (mod 2^32) that fills the ring and the shuffle table and
//   refreshes the table on every step. The full-period pair of Numerical
//   Recipes (A - 1 divisible by 4, C odd).
// - kRndPermutation: the 16 byte permutations of an output word, chosen by
//   bits 2-5 of the ring value. Output byte lane i (0 = lowest byte) takes
//   input lane kRndPermutation[k][i]; the generator applies each as four
//   masks over the word rotated right by 0, 8, 16 and 24 bits. Row 0 is the
//   identity, the others are the next 15 permutations in lexicographic order.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRndSeedTable[32] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
};

inline constexpr uint32_t kRndLcgA = 1664525u;
inline constexpr uint32_t kRndLcgC = 1013904223u;

inline constexpr uint8_t kRndPermutation[16][4] = {
    {0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 1, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {0, 3, 2, 1}, {1, 0, 2, 3}, {1, 0, 3, 2},
    {1, 2, 0, 3}, {1, 2, 3, 0}, {1, 3, 0, 2}, {1, 3, 2, 0}, {2, 0, 1, 3}, {2, 0, 3, 1}, {2, 1, 0, 3}, {2, 1, 3, 0},
};

// Every row routes each output lane from a different input lane.
constexpr bool rnd_rows_are_permutations() {
  for (const auto& row : kRndPermutation) {
    unsigned seen = 0;
    for (uint8_t lane : row) seen |= lane < 4 ? 1u << lane : 0x10u;
    if (seen != 0xFu) return false;
  }
  return true;
}
static_assert(rnd_rows_are_permutations(), "each row of kRndPermutation is a permutation of the 4 lanes");
