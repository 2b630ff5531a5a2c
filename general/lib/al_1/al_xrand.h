// Process-wide random-number generator behind the application's random
// built-ins and the password scrambler: a subtractive lagged generator of
// 55 words, shuffled through a 256-word table refilled by a linear
// congruential generator, with a byte permutation on output. The same seed
// always gives the same sequence. Constants: al_xrand_const.h.
#pragma once

#include <cstdint>

void rnd_init(uint32_t seed);   // (re)starts the sequence
uint32_t rnd_u();               // 32-bit random word
int32_t rnd_i();                // 0 .. 8,388,607
int32_t rnd_ri(int32_t n);      // 0 .. n - 1; -1 (errno EDOM) for n < 1
double rnd_01d();               // [0, 1) with 52 random fraction bits
double rnd_ned(double rate);    // exponential with mean 1 / rate
