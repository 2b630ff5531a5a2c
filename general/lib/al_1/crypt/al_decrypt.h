// Password descrambler: turns a scrambled text of al_scramble.h back into
// the password. Kept in a header so that every module that reads stored
// passwords (server table, login, password check, administration tools)
// compiles in the same small routine.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/num/al_random.h"

// Writes the password of `scrambled` into `out` (at least 32 bytes) and
// returns `out`. Only the first 32 characters of the text are read; the
// input is not checked beyond the decoding rules. Reseeds the generator.
inline char* descramble_info_text(const char* scrambled, char* out) {
  char work[KELO_WORK_LENGTH + 1];
  int n = 0;
  if (scrambled[0] != '\0') {
    rnd_init(static_cast<uint32_t>(static_cast<unsigned char>(scrambled[0]) - KELO_FIRST_PRINTABLE));
    for (const char* p = scrambled + 1; *p && n < KELO_WORK_LENGTH; ++p) {
      int c = rnd_ri(KELO_SHIFT_RANGE);
      int e = static_cast<unsigned char>(*p) - c;
      work[n++] = static_cast<char>(e >= KELO_FIRST_PRINTABLE ? e : e + KELO_PRINTABLE_COUNT);
    }
  }
  while (n > 0 && work[n - 1] == '\\') --n;  // the padding
  work[n] = '\0';

  // ">" "<" number "}" stands for the byte of that number.
  char* o = out;
  for (int i = 0; i < n;) {
    if (work[i] == '>' && work[i + 1] == '<') {
      int j = i + 2;
      if (work[j] == '-') ++j;
      int digits = j;
      while (work[j] >= '0' && work[j] <= '9') ++j;
      if (j > digits && work[j] == '}') {
        long value = std::strtol(work + i + 2, nullptr, 10);
        *o++ = static_cast<char>(static_cast<unsigned char>(value & 0xFF));
        i = j + 1;
        continue;
      }
    }
    *o++ = work[i++];
  }
  *o = '\0';
  return out;
}
