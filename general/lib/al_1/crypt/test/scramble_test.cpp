// Password scrambler: round trips for every seed and every byte value,
// the length limits and the combined form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "general/lib/al_1/crypt/al_decrypt.h"
#include "general/lib/al_1/crypt/al_scramble.h"

namespace {

std::string descramble(const char* text) {
  char out[KELO_SCRAMBLED_LENGTH + 1];
  return descramble_info_text(text, out);
}

TEST(Scrambler, RoundTripsEverySeed) {
  const char* passwords[] = {"",      "secret",  "a b", "ends with\\", "\\\\",
                             "><65}", "x><-1}y", "><",  "}{<>",        "0123456789012345678901234567890"};
  for (const char* pw : passwords) {
    for (int seed = 0; seed <= 90; ++seed) {
      char out[KELO_SCRAMBLED_LENGTH + 1];
      ASSERT_EQ(kelo_encrypt_seeded(pw, out, seed), 0) << pw;
      ASSERT_EQ(std::strlen(out), 32u);
      EXPECT_EQ(out[0], 33 + seed);
      for (int i = 0; i < 32; ++i) ASSERT_TRUE(out[i] >= 33 && out[i] <= 126) << pw << " " << seed;
      ASSERT_EQ(descramble(out), pw) << "seed " << seed;
    }
  }
}

TEST(Scrambler, RoundTripsEveryByteValue) {
  for (int b = 1; b < 256; ++b) {
    for (int where = 0; where < 3; ++where) {
      std::string pw = where == 0   ? std::string(1, static_cast<char>(b))
                       : where == 1 ? "ab" + std::string(1, static_cast<char>(b))
                                    : std::string(1, static_cast<char>(b)) + "<z";
      char out[KELO_SCRAMBLED_LENGTH + 1];
      ASSERT_EQ(kelo_encrypt_seeded(pw.c_str(), out, b % 91), 0) << b;
      ASSERT_EQ(descramble(out), pw) << b;
    }
  }
  // Byte 233 travels as the work characters for -23.
  char out[KELO_SCRAMBLED_LENGTH + 1];
  ASSERT_EQ(kelo_encrypt("\xe9", out), 0);
  EXPECT_EQ(descramble(out), "\xe9");
}

// Texts scrambled once and stored (server table, user files) must stay
// readable: these fail when the generator's constants (al_random_const.h)
// or the scrambling steps change.
TEST(Scrambler, StoredTextsStayReadable) {
  const struct {
    const char* password;
    int seed;
    const char* text;
  } stored[] = {
      {"secret", 0, R"x(!IatxT[nC4+7/D*3(7NGkPP1m:u<,o\\)x"},
      {"secret", 5, R"x(&^4<ae2H7c^"(aed:)]-5A+T3T#-7K0%)x"},
      {"secret", 90, R"x({GS8A@t=UU>@bkZNk!)/4P`/iL_DAoET)x"},
      {"p\xe9 w\\", 42, R"x(KGoI$lg+%/?${/`VOnr#ldN'k^"6jIpk)x"},
  };
  for (const auto& s : stored) {
    char out[KELO_SCRAMBLED_LENGTH + 1];
    ASSERT_EQ(kelo_encrypt_seeded(s.password, out, s.seed), 0);
    EXPECT_STREQ(out, s.text) << s.seed;
    EXPECT_EQ(descramble(s.text), s.password) << s.seed;
  }
}

TEST(Scrambler, LengthLimits) {
  char out[KELO_SCRAMBLED_LENGTH + 1] = "untouched";
  EXPECT_EQ(kelo_encrypt(std::string(31, 'p').c_str(), out), 0);
  std::strcpy(out, "untouched");
  EXPECT_EQ(kelo_encrypt(std::string(32, 'p').c_str(), out), -1);
  EXPECT_STREQ(out, "untouched");
  // A blank takes five work characters.
  EXPECT_EQ(kelo_encrypt((" " + std::string(26, 'p')).c_str(), out), 0);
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
  EXPECT_EQ(descramble(std::string(out, 32).c_str()), "keytext" + second.substr(0, 4));
  // A key that leaves no room for the four characters is refused.
  char long_key[KELO_SCRAMBLED_LENGTH + 1];
  ASSERT_EQ(kelo_encrypt(std::string(28, 'k').c_str(), long_key), 0);
  std::strcpy(out, "stale");
  EXPECT_EQ(kelo_encrypt64("password", long_key, out), -1);
  EXPECT_STREQ(out, "");
}

}  // namespace
