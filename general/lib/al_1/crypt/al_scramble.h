// Password scrambler: a password becomes a 32-character printable text
// (codes 33 to 126) that the descrambler of al_decrypt.h turns back into
// the password with the same random-number generator (al_random.h). It
// hides passwords from casual reading only; it is no encryption.
//
// Work text (31 characters, padded with backslashes): bytes outside 33 to
// 126, a backslash as the last character, and a ">" directly followed by
// "<" are written as ">", "<", the byte's value as a signed decimal number
// and "}"; every other character stands as itself. Scrambled text:
// character 0 is 33 plus the seed (0 to 90), characters 1 to 31 are the
// work text shifted by random amounts within the 94 printable codes.
#pragma once

#include <cstdint>

// The scheme's fixed numbers; the generator's own constants, on which every
// stored scrambled text depends as well, are in al_random_const.h.
constexpr int KELO_WORK_LENGTH = 31;       // characters of the work text
constexpr int KELO_SCRAMBLED_LENGTH = 32;  // characters of a scrambled text
constexpr int KELO_FIRST_PRINTABLE = 33;   // "!", the lowest code of a scrambled text
constexpr int KELO_PRINTABLE_COUNT = 94;   // codes 33 to 126, the range the shifts wrap in
constexpr int KELO_SHIFT_RANGE = 93;       // each shift is rnd_ri(93): 0 to 92
constexpr int KELO_MAX_SEED = 90;          // seeds 0 to 90 (time and process id digits)

// Scrambles `password` into `out` (at least 33 bytes) with a seed from the
// time and the process id. 0, or -1 when the work text would exceed 31
// characters (nothing is written then).
int kelo_encrypt(const char* password, char* out);
// The same with a given seed (0 to KELO_MAX_SEED); -1 for another seed.
int kelo_encrypt_seeded(const char* password, char* out, int seed);
// Scrambles (descrambled key text + the first four characters of the
// scrambled password) and appends the scrambled password: 64 characters
// and a terminator in `out` (at least 65 bytes). 0, or -1 when either text
// does not fit (out then holds the empty text).
int kelo_encrypt64(const char* password, const char* scrambled_key, char* out);
