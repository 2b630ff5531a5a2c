// Label lookup keys against the labels peer, their inverse, the edge cases
// of hashing and splitting, and the index builders' arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/labels/al_lts_lkpk.h"
#include "general/lib/al_1/labels/test/labels_peer.h"

namespace {

using ltstest::hex;
using ltstest::run_peer;

std::string hash(const std::string& code, int context) {
  char key[LOOKUPKEY_SIZE];
  EXPECT_EQ(lookupkey_hash(code.c_str(), context, key), 0);
  return key;
}

// A random label code of 1..17 characters (any byte but NUL, no trailing
// space) and a context code.
std::pair<std::string, int> random_pair(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(1, 17), byte(1, 255), small(0, 63), ctx(0, 255), pick(0, 3);
  std::string code;
  int n = len(rng);
  for (int i = 0; i < n; ++i) {
    int c = pick(rng) == 0 ? byte(rng) : "abcdefghijklmnopqrstu0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZvwxyz."[small(rng)];
    code += static_cast<char>(c);
  }
  while (!code.empty() && code.back() == ' ') code.back() = 'x';
  return {code, ctx(rng)};
}

TEST(LookupKey, HundredThousandRandomPairsMatchThePeerAndDecodeBack) {
  std::mt19937 rng(20240611);
  std::vector<std::pair<std::string, int>> pairs;
  std::string json = "{\"pairs\":[";
  for (int i = 0; i < 100000; ++i) {
    pairs.push_back(random_pair(rng));
    json += (i ? ",[\"" : "[\"") + hex(pairs.back().first) + "\"," + std::to_string(pairs.back().second) + "]";
  }
  json += "]}";
  std::vector<std::string> keys = run_peer("keys", json);
  ASSERT_EQ(keys.size(), pairs.size()) << (keys.empty() ? "" : keys[0]);
  int mismatches = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    std::string key = hash(pairs[i].first, pairs[i].second);
    ASSERT_LE(key.size(), 29u);
    if (key != keys[i] && ++mismatches < 5)
      ADD_FAILURE() << "code " << hex(pairs[i].first) << " context " << pairs[i].second << ": " << key << " vs peer "
                    << keys[i];
    char code[LABELCODE_SIZE];
    int context = -1;
    ASSERT_EQ(lookupkey_unhash(code, &context, key.c_str()), 0) << key;
    EXPECT_EQ(code, pairs[i].first);
    EXPECT_EQ(context, pairs[i].second);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(LookupKey, EdgeCasesOfTheCode) {
  // Trailing spaces do not count; only 17 characters do.
  EXPECT_EQ(hash("abc   ", 3), hash("abc", 3));
  EXPECT_EQ(hash("ABCDEFGHIJKLMNOPQRST", 9), hash("ABCDEFGHIJKLMNOPQ", 9));
  EXPECT_NE(hash("ABCDEFGHIJKLMNOPQ", 9), hash("ABCDEFGHIJKLMNOP", 9));
  // "a" with context 0 is symbols (0, 0): the first becomes 64, so the key
  // is no empty number, and decodes back.
  std::string key = hash("a", 0);
  ASSERT_FALSE(key.empty());
  EXPECT_NE(key.find_first_not_of('@'), std::string::npos);
  char code[LABELCODE_SIZE];
  int context = -1;
  ASSERT_EQ(lookupkey_unhash(code, &context, key.c_str()), 0);
  EXPECT_STREQ(code, "a");
  EXPECT_EQ(context, 0);
  // A key ends at a space or NUL, as it stands in a fixed field.
  std::string padded = key + "   ";
  ASSERT_EQ(lookupkey_unhash(code, &context, padded.c_str()), 0);
  EXPECT_STREQ(code, "a");
}

TEST(LookupKey, KeysThatDoNotDecodeFailWithoutWritingPastTheCode) {
  const char* bad[] = {
      "",                               // nothing
      "@@@@",                           // no marker
      " A",                             // begins with a space: empty
      "A",                              // a marker and nothing below it
  };
  for (const char* key : bad) {
    char buffer[LABELCODE_SIZE + 8];
    memset(buffer, '#', sizeof buffer);
    int context = 12345;
    char code_before[sizeof buffer];
    memcpy(code_before, buffer, sizeof buffer);
    int r = lookupkey_unhash(buffer, &context, key);
    EXPECT_NE(r, 0) << key;
    EXPECT_EQ(memcmp(buffer, code_before, sizeof buffer), 0) << key;
    EXPECT_EQ(context, 12345) << key;
  }
  // Whatever a key holds, nothing lands past the 18-byte code buffer; a
  // key whose marker lies too far above its symbols (more than 18 of them)
  // fails and leaves the outputs alone.
  int refused = 0;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> digit(0, 31), len(1, 29);
  for (int i = 0; i < 20000; ++i) {
    std::string key;
    for (int n = len(rng); n > 0; --n) key += static_cast<char>(0x40 | digit(rng));
    char buffer[LABELCODE_SIZE + 8];
    memset(buffer, '#', sizeof buffer);
    int context = -7;
    if (lookupkey_unhash(buffer, &context, key.c_str()) == 0) {
      EXPECT_LE(strlen(buffer), 17u) << key;
    } else {
      ++refused;
      EXPECT_EQ(context, -7);
      EXPECT_EQ(buffer[0], '#');
    }
    for (size_t k = LABELCODE_SIZE; k < sizeof buffer; ++k) ASSERT_EQ(buffer[k], '#') << key;
  }
  EXPECT_GT(refused, 100);
}

// The rest of a split as the bytes it holds.
std::string split_rest(const char* key, int bits, std::string* head) {
  char h[32];
  unsigned char rest[22];
  int n = BitstreamSplit(key, bits, h, rest);
  *head = h;
  return std::string(reinterpret_cast<char*>(rest), static_cast<size_t>(n));
}

TEST(Bitstream, SplitsAtTheEdges) {
  std::string key = hash("label_code", 1), head;
  // Bit count 0: everything goes to the rest.
  std::string rest = split_rest(key.c_str(), 0, &head);
  EXPECT_EQ(head, "");
  EXPECT_GT(rest.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(rest.back()) & 0x80, 0x80);
  // At or past the key's bits: the rest is just 0x80, the head the key.
  for (int bits : {static_cast<int>(5 * key.size()), 150}) {
    rest = split_rest(key.c_str(), bits, &head);
    EXPECT_EQ(rest, "\x80");
    EXPECT_EQ(head, key);
  }
  // A partial digit joins the head; zero digits at its top are dropped.
  rest = split_rest("AB@C", 7, &head);  // digits 1, 2, 0, 3: bits 0-6 = 1 and 2 & 3
  EXPECT_EQ(head, "AB");
  rest = split_rest("A@@C", 12, &head);  // digits 1, 0, (0 & 3): head "A"
  EXPECT_EQ(head, "A");
  // A key that begins with a space is empty.
  rest = split_rest(" ABC", 5, &head);
  EXPECT_EQ(head, "");
  EXPECT_EQ(rest, "\x80");
}

TEST(Bitstream, DivModBelowTheDivisorAndLongDivision) {
  char q[32];
  EXPECT_EQ(BitstreamDivMod("E", 7, q), 5u);  // 5 < 7
  EXPECT_STREQ(q, "");
  // 33 = "AA" (1 + 1*32); 33 / 4 = 8 r 1: quotient "H" then a zero byte.
  EXPECT_EQ(BitstreamDivMod("AA", 4, q), 1u);
  EXPECT_STREQ(q, "H");
  // Middle zero digits of the quotient stay: 32*32 = "@@A"; / 1 = itself.
  EXPECT_EQ(BitstreamDivMod("@@A", 1, q), 0u);
  EXPECT_STREQ(q, "@@A");
}

TEST(Bitstream, ReconstructInvertsSplitDivModOnRandomKeys) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> bits(0, 150);
  std::uniform_int_distribution<uint32_t> div(1, 0xFFFFFFFFu), small(1, 40);
  for (int i = 0; i < 20000; ++i) {
    auto [code, context] = random_pair(rng);
    std::string key = hash(code, context);
    int b = bits(rng);
    uint32_t d = i % 2 ? div(rng) : small(rng);
    char q[LOOKUPKEY_SIZE + 2];
    unsigned char rest[22];
    int rest_length = 0;
    uint32_t r = BitstreamSplitDivMod(key.c_str(), b, d, q, rest, &rest_length);
    ASSERT_LT(r, d);
    ASSERT_EQ(BitstreamReconstruct(q, d, r, b, rest, rest_length), 0) << key << " bits " << b << " divisor " << d;
    ASSERT_EQ(std::string(q), key) << "bits " << b << " divisor " << d;
  }
}

TEST(Bitstream, CompareAndSignificance) {
  BitstreamInitializeWeightTable();
  EXPECT_EQ(BitstreamCompare("ABC", "ABC"), 0);
  // Weights are the digits' bits reversed: digit 1 (A) weighs 1 + 16, digit
  // 2 (B) 1 + 8, so "A" sorts after "B"; the end weighs 0.
  EXPECT_EQ(BitstreamCompare("A", "B"), 1);
  EXPECT_EQ(BitstreamCompare("B", "A"), -1);
  EXPECT_EQ(BitstreamCompare("AB", "A"), 1);
  EXPECT_EQ(BitstreamCompare("A", "AB"), -1);
  // Two equal characters, then digits 1 and 3 differ in bit 1 (position 2).
  EXPECT_EQ(BitstreamGetSignificance("ABA", "ABC"), 12);
  EXPECT_EQ(BitstreamGetSignificance("A", "B"), 1);
}

}  // namespace
