// Random-number generator: the constant tables of al_xrand_const.h,
// determinism of a seed, and the ranges of the derived forms.
#include <gtest/gtest.h>

#include <vector>

#include "general/lib/al_1/al_xrand.h"
#include "general/lib/al_1/al_xrand_const.h"

namespace {

TEST(Random, PermutationMasksRouteEveryLaneOnce) {
  for (int set = 0; set < 16; ++set) {
    uint32_t all = 0;
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(all & kRndPermuteMasks[set][r], 0u) << set;
      all |= kRndPermuteMasks[set][r];
      for (int lane = 0; lane < 4; ++lane) {
        uint32_t byte = (kRndPermuteMasks[set][r] >> (8 * lane)) & 0xFF;
        EXPECT_TRUE(byte == 0 || byte == 0xFF);
      }
    }
    EXPECT_EQ(all, 0xFFFFFFFFu) << set;
    // The source lanes (lane + rotation) are all different.
    int sources = 0;
    for (int lane = 0; lane < 4; ++lane)
      for (int r = 0; r < 4; ++r)
        if ((kRndPermuteMasks[set][r] >> (8 * lane)) & 0xFF) sources |= 1 << ((lane + r) % 4);
    EXPECT_EQ(sources, 15) << set;
  }
  EXPECT_EQ(kRndPermuteMasks[0][0], 0xFFFFFFFFu);
}

TEST(Random, SameSeedSameSequenceAndRanges) {
  for (uint32_t seed : {0u, 1u, 31u, 32u, 90u, 12345u, 0xFFFFFFFFu}) {
    rnd_init(seed);
    std::vector<uint32_t> first(1000);
    for (auto& v : first) v = rnd_u();
    rnd_init(seed);
    for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(rnd_u(), first[i]) << seed;
  }
  rnd_init(7);
  for (int i = 0; i < 10000; ++i) {
    EXPECT_EQ(rnd_ri(1), 0);
    int32_t v = rnd_ri(93);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 93);
    int32_t w = rnd_i();
    ASSERT_GE(w, 0);
    ASSERT_LE(w, 0x7FFFFF);
    double d = rnd_01d();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    ASSERT_GE(rnd_ned(2.0), 0.0);
  }
  EXPECT_EQ(rnd_ri(0), -1);
  // A bound above the rejection limit still ends.
  int32_t big = rnd_ri(200000000);
  EXPECT_GE(big, 0);
  EXPECT_LT(big, 200000000);
  // Every residue of a small bound shows up.
  std::vector<int> seen(93);
  for (int i = 0; i < 20000; ++i) ++seen[static_cast<size_t>(rnd_ri(93))];
  for (int c : seen) EXPECT_GT(c, 100);
}

}  // namespace
