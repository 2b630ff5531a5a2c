// Random numbers of the application's random built-ins and the password
// scrambler: a subtractive generator over 55 words, shuffled through a table
// of 256 words and a linear congruential generator. The same seed always gives
// the same sequence. Single-threaded: one generator per process.
#pragma once

#include <cstdint>

void rnd_init(uint32_t seed);
int32_t rnd_i();              // 0 .. 8,388,607
uint32_t rnd_u();             // a 32-bit word
int32_t rnd_ri(int32_t n);    // 0 .. n - 1; -1 when n is below 1 or above 134,217,726
double rnd_01d();             // [0, 1) with 52 random fraction bits
double rnd_ned(double rate);  // exponentially distributed with mean 1 / rate
