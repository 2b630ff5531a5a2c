// Random-number generator and password scrambler: determinism, the
// constant tables, and round trips for every seed and every byte value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_decrypt.h"
#include "general/lib/al_1/al_scramble.h"
#include "general/lib/al_1/al_xrand.h"
#include "general/lib/al_1/al_xrand_const.h"

namespace {

// The four masks of a set must split the 32 bits among them: no bit in two masks, none left out,
// and each byte lane taken whole or not at all. Mask r selects the lanes that come from r places
// further on, so lane 3 under mask 1 has source lane (3 + 1) % 4 = 0.
TEST(Random, PermutationMasksRouteEveryLaneOnce) {
  for (int set = 0; set < 16; ++set) {
    uint32_t all = 0;
    for (int r = 0; r < 4; ++r) {
      // Has to run before the mask is added to `all`; afterwards every mask that is not zero would
      // seem to overlap.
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
    // 15 is bits 0 to 3 set. Four lanes have four sources, so if one source is used twice another
    // bit stays clear.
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
  // A fixed seed makes the range checks below repeatable, the counts at the end included; an extra
  // draw anywhere in between shifts all later values.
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
  // A bound of 0 leaves no value to return, so the answer is -1, which no valid draw can give.
  EXPECT_EQ(rnd_ri(0), -1);
  // A bound above the rejection limit still ends.
  int32_t big = rnd_ri(200000000);
  EXPECT_GE(big, 0);
  EXPECT_LT(big, 200000000);
  // Every residue of a small bound shows up.
  std::vector<int> seen(93);
  for (int i = 0; i < 20000; ++i) ++seen[static_cast<size_t>(rnd_ri(93))];
  // 20000 draws over 93 values average about 215 each, so 100 leaves wide room for chance but
  // still shows a neglected residue.
  for (int c : seen) EXPECT_GT(c, 100);
}

std::string descramble(const char* text) {
  char out[KELO_SCRAMBLED_LENGTH + 1];
  // The std::string return value is built while the local buffer still exists.
  return descramble_info_text(text, out);
}

TEST(Scrambler, RoundTripsEverySeed) {
  // Mixes the empty text, blanks, backslashes and runs of > < } { with a text of 31 characters,
  // the longest that LengthLimits accepts.
  const char* passwords[] = {"", "secret", "a b", "ends with\\", "\\\\", "><65}", "x><-1}y", "><", "}{<>",
                             "0123456789012345678901234567890"};
  for (const char* pw : passwords) {
    for (int seed = 0; seed <= 90; ++seed) {
      char out[KELO_SCRAMBLED_LENGTH + 1];
      ASSERT_EQ(kelo_encrypt_seeded(pw, out, seed), 0) << pw;
      ASSERT_EQ(std::strlen(out), 32u);
      // The first character carries the seed: seed 0 gives 33 ('!'), seed 90 gives 123 ('{').
      EXPECT_EQ(out[0], 33 + seed);
      for (int i = 0; i < 32; ++i) ASSERT_TRUE(out[i] >= 33 && out[i] <= 126) << pw << " " << seed;
      ASSERT_EQ(descramble(out), pw) << "seed " << seed;
    }
  }
}

TEST(Scrambler, RoundTripsEveryByteValue) {
  // Starts at 1 because a zero byte would end the C string passed in.
  for (int b = 1; b < 256; ++b) {
    for (int where = 0; where < 3; ++where) {
      // Tries the byte alone, as the last character and as the first one, since its neighbours
      // differ in each place.
      std::string pw = where == 0 ? std::string(1, static_cast<char>(b))
                     : where == 1 ? "ab" + std::string(1, static_cast<char>(b))
                                  : std::string(1, static_cast<char>(b)) + "<z";
      char out[KELO_SCRAMBLED_LENGTH + 1];
      // The remainder keeps the seed within 0 to 90: byte 91 uses seed 0 and byte 255 seed 73.
      ASSERT_EQ(kelo_encrypt_seeded(pw.c_str(), out, b % 91), 0) << b;
      ASSERT_EQ(descramble(out), pw) << b;
    }
  }
  // Byte 233 travels as the work characters for -23.
  char out[KELO_SCRAMBLED_LENGTH + 1];
  ASSERT_EQ(kelo_encrypt("\xe9", out), 0);
  EXPECT_EQ(descramble(out), "\xe9");
}

TEST(Scrambler, LengthLimits) {
  char out[KELO_SCRAMBLED_LENGTH + 1] = "untouched";
  EXPECT_EQ(kelo_encrypt(std::string(31, 'p').c_str(), out), 0);
  // The successful call above has overwritten the buffer; the marker is set again to show that a
  // refused password leaves it alone.
  std::strcpy(out, "untouched");
  EXPECT_EQ(kelo_encrypt(std::string(32, 'p').c_str(), out), -1);
  EXPECT_STREQ(out, "untouched");
  // A blank takes five work characters.
  EXPECT_EQ(kelo_encrypt((" " + std::string(26, 'p')).c_str(), out), 0);
  // The blank's five and 26 letters make 31 and fit; a 27th letter makes 32.
  EXPECT_EQ(kelo_encrypt((" " + std::string(27, 'p')).c_str(), out), -1);
  // Only the first 32 characters of a scrambled text count.
  ASSERT_EQ(kelo_encrypt_seeded("pw", out, 5), 0);
  EXPECT_EQ(descramble((std::string(out) + "XYZ").c_str()), "pw");
}

TEST(Scrambler, Combination) {
  char key[KELO_SCRAMBLED_LENGTH + 1];
  ASSERT_EQ(kelo_encrypt("keytext", key), 0);
  char out[65];
  ASSERT_EQ(kelo_encrypt64("password", key, out), 0);
  ASSERT_EQ(std::strlen(out), 64u);
  std::string second(out + 32);
  EXPECT_EQ(descramble(second.c_str()), "password");
  // The first half is the key scrambled anew with the first four characters of the second half
  // appended, so the second half must be known to check it.
  EXPECT_EQ(descramble(std::string(out, 32).c_str()), "keytext" + second.substr(0, 4));
  // A key that leaves no room for the four characters is refused.
  char long_key[KELO_SCRAMBLED_LENGTH + 1];
  // 28 characters are fine as a password by themselves, but four more make 32, one above the
  // limit.
  ASSERT_EQ(kelo_encrypt(std::string(28, 'k').c_str(), long_key), 0);
  std::strcpy(out, "stale");
  EXPECT_EQ(kelo_encrypt64("password", long_key, out), -1);
  // Unlike kelo_encrypt, a refusal here empties the output instead of leaving the old text.
  EXPECT_STREQ(out, "");
}

}  // namespace
