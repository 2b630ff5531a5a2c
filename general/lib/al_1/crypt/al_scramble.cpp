// Password scrambler: work text, seeding and the random shift.
#include "general/lib/al_1/crypt/al_scramble.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "general/lib/al_1/crypt/al_decrypt.h"
#include "general/lib/al_1/num/al_random.h"

namespace {

// Builds the work text; false when it would exceed 31 characters.
bool make_work_text(const char* password, char work[KELO_WORK_LENGTH + 1]) {
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(password); *p; ++p) {
    unsigned char b = *p;
    // A final backslash is escaped because it would otherwise merge with the backslash padding. A
    // literal >< would look like the start of an escape; rewriting its > is enough, so the < after
    // it stands as itself.
    bool escape = b < KELO_FIRST_PRINTABLE || b > 126 || (b == '\\' && p[1] == '\0') || (b == '>' && p[1] == '<');
    char piece[8];
    int len;
    if (escape) {
      // Byte 200 becomes ><-56} through the signed cast; the longest piece, ><-128}, has 7
      // characters and fills the buffer with its terminator.
      len =
          std::snprintf(piece, sizeof piece, "%c%c%d%c", '>', '<', static_cast<int>(static_cast<signed char>(b)), '}');
    } else {
      piece[0] = static_cast<char>(b);
      len = 1;
    }
    if (n + len > KELO_WORK_LENGTH) return false;
    std::memcpy(work + n, piece, static_cast<size_t>(len));
    n += len;
  }
  while (n < KELO_WORK_LENGTH) work[n++] = '\\';
  work[n] = '\0';
  return true;
}

}  // namespace

int kelo_encrypt_seeded(const char* password, char* out, int seed) {
  char work[KELO_WORK_LENGTH + 1];
  if (seed < 0 || seed > KELO_MAX_SEED || !make_work_text(password, work)) return -1;
  // Seeding here makes the shifts repeatable from the seed that out[0] carries.
  rnd_init(static_cast<uint32_t>(seed));
  out[0] = static_cast<char>(KELO_FIRST_PRINTABLE + seed);
  for (int i = 0; i < KELO_WORK_LENGTH; ++i) {
    int d = static_cast<unsigned char>(work[i]);
    int c = rnd_ri(KELO_SHIFT_RANGE);
    int e = d + c;
    // Code 126 with shift 92 gives 218, which wraps to 124.
    out[i + 1] = static_cast<char>(e < KELO_FIRST_PRINTABLE + KELO_PRINTABLE_COUNT ? e : e - KELO_PRINTABLE_COUNT);
  }
  out[KELO_SCRAMBLED_LENGTH] = '\0';
  return 0;
}

int kelo_encrypt(const char* password, char* out) {
  long pid = static_cast<long>(getpid());
  // Time digit 3 and process digit 8 give 3 + 72 = 75; the maximum is 9 + 81 = 90.
  int seed = static_cast<int>(std::time(nullptr) % 10) + static_cast<int>(std::labs(pid) % 10) * 9;
  return kelo_encrypt_seeded(password, out, seed);
}

int kelo_encrypt64(const char* password, const char* scrambled_key, char* out) {
  out[0] = '\0';
  char key[KELO_SCRAMBLED_LENGTH + 1];
  descramble_info_text(scrambled_key, key);
  char scrambled[KELO_SCRAMBLED_LENGTH + 1];
  if (kelo_encrypt(password, scrambled) != 0) return -1;
  // The four added characters leave at most 27 for the key text, fewer when escapes are needed.
  std::string combined = std::string(key) + std::string(scrambled, 4);
  if (kelo_encrypt(combined.c_str(), out) != 0) {
    out[0] = '\0';
    return -1;
  }
  // Overwrites the first text's terminator at index 32 and brings its own.
  std::memcpy(out + KELO_SCRAMBLED_LENGTH, scrambled, KELO_SCRAMBLED_LENGTH + 1);
  return 0;
}
