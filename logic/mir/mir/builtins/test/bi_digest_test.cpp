// SHA-1 handles and digests, and Base64, called as the instruction loop
// calls them; digests are checked against published vectors and sha1sum,
// Base64 against the base64 program.
#include "logic/mir/mir/builtins/bi_digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

class BiDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : digest_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  void TearDown() override { sha_end_process(m.proc()); }

  int32_t create() { return m.lval(m.call("sha.create", {})); }
  // The digest of pieces added one call each, in hexadecimal.
  std::string digest(const std::vector<std::string>& pieces) {
    const int32_t h = create();
    m.call("sha.initialize", {h});
    for (const std::string& p : pieces) m.call("sha.add.data", {h, p});
    Symbol* out = m.string_var("", 20);
    EXPECT_EQ(m.lval(m.call("sha.compute.output", {h, out})), 20);
    std::string hex = ksetest::hex(out->v.p, 20);
    m.call("sha.destroy", {h});
    return hex;
  }
  // Bytes 1..255: a string argument ends at its first NUL.
  static std::string text(size_t n, std::mt19937& rng) {
    std::string s(n, ' ');
    for (char& c : s) c = static_cast<char>(1 + rng() % 255);
    return s;
  }
  kvmtest::Machine m;
};

TEST_F(BiDigest, HandlesTakeTheHighestFreeSlotAndTheTableDoubles) {
  std::vector<int32_t> handles;
  for (int i = 0; i < 6; ++i) handles.push_back(create());
  EXPECT_EQ(handles, (std::vector<int32_t>{2, 1, 0, 3, 5, 4}));
  EXPECT_EQ(m.proc()->sha_slots, 6);
  // A freed slot is the one given next; the seventh handle doubles again.
  m.call("sha.destroy", {1});
  EXPECT_EQ(m.proc()->sha_table[1], nullptr);
  EXPECT_EQ(create(), 1);
  EXPECT_EQ(create(), 6);
  EXPECT_EQ(m.proc()->sha_slots, 12);
  EXPECT_EQ(create(), 11);
  // Handles outside the table or of a freed slot are ignored.
  m.call("sha.destroy", {3});
  for (int32_t bad : {-1, 3, 12, 1000, INT32_MIN}) {
    m.call("sha.initialize", {bad});
    m.call("sha.add.data", {bad, "abc"});
    Symbol* out = m.string_var("", 20, "untouched-untouched!");
    EXPECT_EQ(m.lval(m.call("sha.compute.output", {bad, out})), 20);
    EXPECT_EQ(m.sval(out), "untouched-untouched!");
    m.call("sha.destroy", {bad});
  }
  EXPECT_TRUE(m.errors.empty());
  // The process end frees every context and the table; a new table then
  // starts again with three slots.
  sha_end_process(m.proc());
  EXPECT_EQ(m.proc()->sha_table, nullptr);
  EXPECT_EQ(m.proc()->sha_slots, 0);
  EXPECT_EQ(create(), 2);
  EXPECT_EQ(m.proc()->sha_slots, 3);
}

TEST_F(BiDigest, PublishedVectors) {
  struct Case {
    std::vector<std::string> pieces;
    const char* want;
  } cases[] = {
      {{"abc"}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {{}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"}, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::vector<std::string>(1000, std::string(1000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(digest(c.pieces), c.want) << c.pieces.size() << " pieces";
}

TEST_F(BiDigest, RandomChunksAgreeWithSha1sum) {
  std::mt19937 rng(1733);
  for (int round = 0; round < 12; ++round) {
    const std::string data = text(rng() % 5000, rng);
    std::vector<std::string> pieces;
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min<size_t>(data.size() - at, rng() % 150);
      pieces.push_back(data.substr(at, n));
      at += n;
    }
    const std::string want = ksetest::shell_output("sha1sum", nullptr, data).substr(0, 40);
    EXPECT_EQ(digest(pieces), want) << data.size() << " bytes";
  }
}

TEST_F(BiDigest, AShortOutputBufferStaysUnchanged) {
  const int32_t h = create();
  m.call("sha.initialize", {h});
  m.call("sha.add.data", {h, "abc"});
  Symbol* small = m.string_var("", 10, "0123456789");
  EXPECT_EQ(m.lval(m.call("sha.compute.output", {h, small})), 20);
  EXPECT_EQ(m.sval(small), "0123456789");
  // A buffer longer than the digest takes it in its first 20 bytes.
  Symbol* big = m.string_var("", 24, "xxxxxxxxxxxxxxxxxxxxyyyy");
  EXPECT_EQ(m.lval(m.call("sha.compute.output", {h, big})), 20);
  EXPECT_EQ(ksetest::hex(big->v.p, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(std::string(big->v.p + 20, 4), "yyyy");
}

TEST_F(BiDigest, EncodeAgreesWithBase64) {
  std::mt19937 rng(4648);
  std::vector<size_t> sizes = {0, 1, 2, 3, 4, 5, 6, 57, 58, 1000};
  for (int i = 0; i < 20; ++i) sizes.push_back(rng() % 1001);
  for (size_t n : sizes) {
    const std::string data = text(n, rng);
    const std::string want = ksetest::shell_output("base64 -w0", nullptr, data);
    Symbol* out = m.string_var("", 1400);
    const int32_t length = m.lval(m.call("base64.encode", {data, out}));
    ASSERT_EQ(length, static_cast<int32_t>(4 * ((n + 2) / 3))) << n;
    EXPECT_EQ(std::string(out->v.p, static_cast<size_t>(length)), want) << n;
  }
}

TEST_F(BiDigest, DecodeAgreesWithBase64IgnoringGarbage) {
  std::mt19937 rng(2045);
  for (int round = 0; round < 20; ++round) {
    std::string data(rng() % 1001, '\0');
    for (char& c : data) c = static_cast<char>(rng());  // NUL bytes too: the destination takes bytes
    std::string encoded = ksetest::shell_output("base64 -w0", nullptr, data);
    // Characters outside the alphabet sprinkled between the groups' characters.
    std::string noisy;
    for (size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] != '=' && rng() % 7 == 0) noisy += " \n*.-_!\t"[rng() % 8];
      noisy += encoded[i];
    }
    const std::string want = ksetest::shell_output("base64 -d -i", nullptr, noisy);
    ASSERT_EQ(want, data);
    Symbol* out = m.string_var("", 1100);
    const int32_t length = m.lval(m.call("base64.decode", {noisy, out}));
    ASSERT_EQ(length, static_cast<int32_t>(want.size())) << noisy;
    EXPECT_EQ(std::string(out->v.p, want.size()), want);
  }
}

TEST_F(BiDigest, PaddingAndShortDestinations) {
  struct Case {
    const char* source;
    const char* encoded;
  } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}};
  for (const Case& c : cases) {
    Symbol* out = m.string_var("", 8, "........");
    EXPECT_EQ(m.lval(m.call("base64.encode", {c.source, out})), 4) << c.source;
    EXPECT_EQ(m.sval(out), std::string(c.encoded) + "....") << c.source;  // no NUL after the text
  }
  // Encoding into a destination too short: nothing written, length returned.
  Symbol* short_out = m.string_var("", 7, "-------");
  EXPECT_EQ(m.lval(m.call("base64.encode", {"abcdef", short_out})), 8);
  EXPECT_EQ(m.sval(short_out), "-------");
  // Decoding stops at the destination's end.
  Symbol* two = m.string_var("", 2, "--");
  EXPECT_EQ(m.lval(m.call("base64.decode", {"YWJjZGVm", two})), 2);
  EXPECT_EQ(m.sval(two), "ab");
  Symbol* six = m.string_var("", 6, "------");
  EXPECT_EQ(m.lval(m.call("base64.decode", {"YWJjZGVm", six})), 6);
  EXPECT_EQ(m.sval(six), "abcdef");
  EXPECT_TRUE(m.errors.empty());
}

}  // namespace
