// The fixed constants of the process-wide random-number generator
// (al_xrand.h). They are chosen once, here, for every program of the
// system: the password scrambler (al_scramble.h) reseeds the generator and
// relies on the same seed giving the same sequence, so texts scrambled by
// one installation are readable only with these very values. Changing any
// of them makes every stored scrambled password unreadable.
//
// Choices:
// - kRndSeedTable: the seed table T of 32 words. The first 32 round
//   constants of SHA-256 (first 32 bits of the fractional parts of the cube
//   roots of the first 32 primes): fixed, published, and with no structure.
// - kRndLcgA, kRndLcgC: the 32-bit linear congruential step
//   x = A x + C (mod 2^32), the full-period pair of Numerical Recipes
//   (A = 1664525, C = 1013904223: A - 1 divisible by 4, C odd).
// - kRndPermuteMasks: 16 byte permutations of a 32-bit word, each as four
//   masks M0..M3 applied to the word rotated by 0, right 8, 16 and left 8
//   bits. Byte lane j (bits 8j..8j+7) of the result comes from lane j + r
//   (mod 4) of the word when lane j of mask Mr is 0xFF; every set routes
//   each lane from exactly one rotation, so each is a permutation. Set 0 is
//   the identity, sets 1-9 are the nine derangements of the four lanes,
//   sets 10-15 six further permutations (in lexicographic order); the
//   comment on each names the source lane of output lanes 0..3.
#pragma once

#include <cstdint>

constexpr uint32_t kRndSeedTable[32] = {
    0x428A2F98u, 0x71374491u, 0xB5C0FBCFu, 0xE9B5DBA5u, 0x3956C25Bu, 0x59F111F1u, 0x923F82A4u, 0xAB1C5ED5u,
    0xD807AA98u, 0x12835B01u, 0x243185BEu, 0x550C7DC3u, 0x72BE5D74u, 0x80DEB1FEu, 0x9BDC06A7u, 0xC19BF174u,
    0xE49B69C1u, 0xEFBE4786u, 0x0FC19DC6u, 0x240CA1CCu, 0x2DE92C6Fu, 0x4A7484AAu, 0x5CB0A9DCu, 0x76F988DAu,
    0x983E5152u, 0xA831C66Du, 0xB00327C8u, 0xBF597FC7u, 0xC6E00BF3u, 0xD5A79147u, 0x06CA6351u, 0x14292967u,
};

constexpr uint32_t kRndLcgA = 1664525u;
constexpr uint32_t kRndLcgC = 1013904223u;

constexpr uint32_t kRndPermuteMasks[16][4] = {
    {0xFFFFFFFFu, 0x00000000u, 0x00000000u, 0x00000000u},  // lanes from 0123 (identity)
    {0x00000000u, 0x00FF00FFu, 0x00000000u, 0xFF00FF00u},  // lanes from 1032
    {0x00000000u, 0xFFFFFFFFu, 0x00000000u, 0x00000000u},  // lanes from 1230
    {0x00000000u, 0x000000FFu, 0x00FFFF00u, 0xFF000000u},  // lanes from 1302
    {0x00000000u, 0x00FF0000u, 0xFF0000FFu, 0x0000FF00u},  // lanes from 2031
    {0x00000000u, 0x00000000u, 0xFFFFFFFFu, 0x00000000u},  // lanes from 2301
    {0x00000000u, 0xFF000000u, 0x0000FFFFu, 0x00FF0000u},  // lanes from 2310
    {0x00000000u, 0x00000000u, 0x00000000u, 0xFFFFFFFFu},  // lanes from 3012
    {0x00000000u, 0x0000FF00u, 0xFFFF0000u, 0x000000FFu},  // lanes from 3201
    {0x00000000u, 0xFF00FF00u, 0x00000000u, 0x00FF00FFu},  // lanes from 3210
    {0x0000FFFFu, 0x00FF0000u, 0x00000000u, 0xFF000000u},  // lanes from 0132
    {0xFF0000FFu, 0x0000FF00u, 0x00000000u, 0x00FF0000u},  // lanes from 0213
    {0x000000FFu, 0x00FFFF00u, 0xFF000000u, 0x00000000u},  // lanes from 0231
    {0x000000FFu, 0x00000000u, 0x0000FF00u, 0xFFFF0000u},  // lanes from 0312
    {0x00FF00FFu, 0x00000000u, 0xFF00FF00u, 0x00000000u},  // lanes from 0321
    {0xFFFF0000u, 0x000000FFu, 0x00000000u, 0x0000FF00u},  // lanes from 1023
};
