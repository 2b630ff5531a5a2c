// The process's random-number generator: a subtractive ring of 55 words,
// whose output picks and refreshes a word of a 256-word shuffle table from a
// linear congruential generator and permutes its bytes. Its constants are in
// al_random_const.h: they feed the password scrambler too, so changing them
// changes every scrambled text.
#include "general/lib/al_1/num/al_random.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "general/lib/al_1/num/al_random_const.h"

namespace {

struct MaskSet {
  uint32_t m[4];
};

constexpr MaskSet masks_of(const uint8_t* perm) {
  MaskSet s{};
  for (int lane = 0; lane < 4; ++lane) s.m[(perm[lane] - lane + 4) % 4] |= 0xFFu << (8 * lane);
  return s;
}

constexpr MaskSet kMasks[16] = {
    masks_of(kRndPermutation[0]),  masks_of(kRndPermutation[1]),  masks_of(kRndPermutation[2]),
    masks_of(kRndPermutation[3]),  masks_of(kRndPermutation[4]),  masks_of(kRndPermutation[5]),
    masks_of(kRndPermutation[6]),  masks_of(kRndPermutation[7]),  masks_of(kRndPermutation[8]),
    masks_of(kRndPermutation[9]),  masks_of(kRndPermutation[10]), masks_of(kRndPermutation[11]),
    masks_of(kRndPermutation[12]), masks_of(kRndPermutation[13]), masks_of(kRndPermutation[14]),
    masks_of(kRndPermutation[15]),
};
static_assert(kMasks[0].m[0] == 0xFFFFFFFFu, "permutation 0 is the identity");

uint32_t rotr(uint32_t v, int bits) { return bits == 0 ? v : (v >> bits) | (v << (32 - bits)); }

struct Generator {
  uint32_t ring[55];
  int p;
  uint32_t shuffle[256];
  uint32_t lcg;
  uint64_t fraction_mask;  // the 52 fraction bits of a double
  bool seeded = false;
};

Generator g;

}  // namespace

void rnd_init(uint32_t seed) {
  uint32_t x = seed < 32 ? kRndSeedTable[seed] : seed ^ kRndSeedTable[seed % 32];
  for (int i = 54; i >= 0; --i) g.ring[i] = x = kRndLcgA * x + kRndLcgC;
  for (int i = 255; i >= 0; --i) g.shuffle[i] = x = kRndLcgA * x + kRndLcgC;
  g.lcg = x;
  g.p = static_cast<int>(x % 55u);
  g.fraction_mask = (uint64_t{1} << 52) - 1;  // the precision of a double
  g.seeded = true;
}

uint32_t rnd_u() {
  if (!g.seeded) rnd_init(0);  // a sequence even without a seed
  int q = g.p >= 24 ? g.p - 24 : g.p + 21;
  uint32_t a = g.ring[g.p] - g.ring[q];
  g.ring[g.p] = a;
  if (++g.p == 55) g.p = 0;
  g.lcg = kRndLcgA * g.lcg + kRndLcgC;
  uint32_t b = g.shuffle[a >> 24];
  g.shuffle[a >> 24] = g.lcg;
  const MaskSet& m = kMasks[(a & 0x3C) / 4];
  return (b & m.m[0]) | (rotr(b, 8) & m.m[1]) | (rotr(b, 16) & m.m[2]) | (rotr(b, 24) & m.m[3]);
}

int32_t rnd_i() { return static_cast<int32_t>(rnd_u() & 0x7FFFFF); }

int32_t rnd_ri(int32_t n) {
  // Larger ranges would never leave the loop below.
  if (n < 1 || n >= 0x7FFFFFF) {
    errno = EINVAL;
    return -1;
  }
  uint32_t un = static_cast<uint32_t>(n);
  uint32_t c, m;
  do {
    c = static_cast<uint32_t>(rnd_i());
    m = un * (c / un + 1);
  } while (m >= 0x7FFFFFF);
  return static_cast<int32_t>(m - c - 1);
}

namespace {

// A double between 1 and 2 with 52 random fraction bits.
double one_to_two() {
  uint64_t lo = rnd_u();  // seeds the generator when needed
  lo &= g.fraction_mask & 0xFFFFFFFFu;
  uint64_t hi = rnd_u();
  hi = (hi & (g.fraction_mask >> 32)) | 0x3FF00000u;
  uint64_t bits = hi << 32 | lo;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

double rnd_01d() { return one_to_two() - 1.0; }

double rnd_ned(double rate) { return -std::log(2.0 - one_to_two()) / rate; }
