// The random-number generator: repeatable sequences, ranges and rough
// distribution checks (chi-square and means with wide margins).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "general/lib/al_1/num/al_random.h"

namespace {

std::vector<uint32_t> sequence(uint32_t seed, int n) {
  rnd_init(seed);
  std::vector<uint32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(rnd_u());
  return v;
}

TEST(Random, SameSeedSameSequence) {
  for (uint32_t seed : {0u, 5u, 31u, 32u, 12345u, 0xFFFFFFFFu}) {
    EXPECT_EQ(sequence(seed, 1000), sequence(seed, 1000)) << seed;
  }
  EXPECT_NE(sequence(1, 100), sequence(2, 100));
  EXPECT_NE(sequence(1, 100), sequence(33, 100));  // 33 is 1 XOR table[1], not table[1]
  // A restart in the middle begins the sequence again.
  std::vector<uint32_t> a = sequence(77, 10);
  rnd_init(77);
  rnd_u();
  rnd_init(77);
  EXPECT_EQ(rnd_u(), a[0]);
}

TEST(Random, Ranges) {
  rnd_init(1142);
  for (int i = 0; i < 10000; ++i) {
    int32_t v = rnd_i();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 0x7FFFFF);
    ASSERT_EQ(rnd_ri(1), 0);
    int32_t r = rnd_ri(10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    r = rnd_ri(100000000);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 100000000);
    double d = rnd_01d();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    ASSERT_GE(rnd_ned(2.0), 0.0);
  }
  EXPECT_EQ(rnd_ri(0), -1);
  EXPECT_EQ(rnd_ri(-5), -1);
  EXPECT_EQ(rnd_ri(0x7FFFFFF), -1);  // would never finish
  EXPECT_GE(rnd_ri(0x7FFFFFE), 0);
}

TEST(Random, Distribution) {
  rnd_init(99);
  const int kBuckets = 16, kDraws = 160000;
  int counts[kBuckets] = {};
  for (int i = 0; i < kDraws; ++i) counts[rnd_ri(kBuckets)]++;
  double chi2 = 0, expect = static_cast<double>(kDraws) / kBuckets;
  for (int c : counts) chi2 += (c - expect) * (c - expect) / expect;
  EXPECT_LT(chi2, 50.0);  // 15 degrees of freedom: 50 is far in the tail
  // Every bit of the 32-bit words is used about half the time.
  int bits[32] = {};
  for (int i = 0; i < 20000; ++i) {
    uint32_t w = rnd_u();
    for (int b = 0; b < 32; ++b) bits[b] += (w >> b) & 1;
  }
  for (int b = 0; b < 32; ++b) {
    EXPECT_GT(bits[b], 9400) << b;
    EXPECT_LT(bits[b], 10600) << b;
  }
  double sum = 0, esum = 0;
  for (int i = 0; i < 100000; ++i) {
    sum += rnd_01d();
    esum += rnd_ned(4.0);
  }
  EXPECT_NEAR(sum / 100000, 0.5, 0.01);
  EXPECT_NEAR(esum / 100000, 0.25, 0.01);
}

}  // namespace
