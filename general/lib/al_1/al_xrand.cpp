// Random-number generator: seeding, the lagged step with shuffle table
// and byte permutation, and the derived integer and real forms.
#include "general/lib/al_1/al_xrand.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "general/lib/al_1/al_xrand_const.h"

namespace {

struct RndState {
  uint32_t ring[55];     // L[0..54]
  int position;          // p
  uint32_t shuffle[256]; // S[0..255]
  uint32_t lcg;          // X
  uint64_t fraction_mask;  // the 52 fraction bits of a double
};

RndState state;

inline uint32_t lcg_step(uint32_t x) { return kRndLcgA * x + kRndLcgC; }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void rnd_init(uint32_t seed) {
  uint32_t x = seed < 32 ? kRndSeedTable[seed] : seed ^ kRndSeedTable[seed % 32];
  for (int i = 54; i >= 0; --i) state.ring[i] = x = lcg_step(x);
  for (int i = 255; i >= 0; --i) state.shuffle[i] = x = lcg_step(x);
  state.lcg = x;
  state.position = static_cast<int>(x % 55u);
  // The fraction bits of a double: found from its precision (52 bits on IEEE).
  state.fraction_mask = (uint64_t{1} << (DBL_MANT_DIG - 1)) - 1;
}

uint32_t rnd_u() {
  RndState& s = state;
  int p = s.position;
  int q = p >= 24 ? p - 24 : p + 21;
  uint32_t a = s.ring[p] - s.ring[q];
  s.ring[p] = a;
  s.position = p + 1 == 55 ? 0 : p + 1;
  s.lcg = lcg_step(s.lcg);
  uint32_t& slot = s.shuffle[a >> 24];
  uint32_t b = slot;
  slot = s.lcg;
  const uint32_t* m = kRndPermuteMasks[(a & 0x3C) >> 2];
  return (b & m[0]) | (rotr(b, 8) & m[1]) | (rotr(b, 16) & m[2]) | (rotr(b, 24) & m[3]);
}

int32_t rnd_i() { return static_cast<int32_t>(rnd_u() & 0x7FFFFFu); }

int32_t rnd_ri(int32_t n) {
  if (n < 1) {
    errno = EDOM;
    return -1;
  }
  constexpr uint32_t kLimit = 0x7FFFFFFu;
  uint32_t un = static_cast<uint32_t>(n);
  uint32_t c, m;
  do {
    c = static_cast<uint32_t>(rnd_i());
    m = un * (c / un + 1);
    // For n at or above the limit every m is, and the loop would never end:
    // take the first value then.
  } while (m >= kLimit && un < kLimit);
  return static_cast<int32_t>(m - c - 1);
}

namespace {

double one_to_two() {
  uint64_t low = rnd_u() & (state.fraction_mask & 0xFFFFFFFFu);
  uint64_t high = (rnd_u() & (state.fraction_mask >> 32)) | 0x3FF00000u;
  uint64_t bits = (high << 32) | low;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

double rnd_01d() { return one_to_two() - 1.0; }

double rnd_ned(double rate) { return -std::log(2.0 - one_to_two()) / rate; }
