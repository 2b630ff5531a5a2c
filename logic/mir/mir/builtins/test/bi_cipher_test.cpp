// Password and cipher built-ins called as the instruction loop calls them:
// scrambled passwords round-trip for every seed, the cipher built-ins give
// the base library's block cipher text and its result codes, and the
// user-password key follows its resource.
#include "logic/mir/mir/builtins/bi_cipher.h"
#include "general/lib/al_1/env/al_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_block_cipher.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace {

const std::string kKey = "00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA9876543210";

class BiCipher : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const CipherBuiltin& b : cipher_builtins) rows.push_back({b.name, b.handler});
    kvmtest::register_builtins(rows.data(), static_cast<int>(rows.size()));
  }
  std::string base_encrypt(const std::string& text, const std::string& key) {
    char out[600];
    int32_t n = BlockCipherEncrypt(text.c_str(), out, sizeof out, key.c_str());
    return n < 0 ? std::string() : std::string(out, static_cast<size_t>(n));
  }
  // The text of a fixed-length variable, up to its first NUL.
  std::string text(Symbol* sym) { return m.sval(sym).c_str(); }
  kvmtest::Machine m;
};

TEST_F(BiCipher, ScrambledPasswordRoundTrips) {
  const std::vector<std::string> plains = {
      "", "secret", "with space", "tab\there", "ends\\", ">x<y}", "abcdefghijklmnopqrstuvwxyz01234"};
  for (const std::string& p : plains) {
    std::string s = m.sval(m.call("crypt.password$", {p}));
    ASSERT_EQ(s.size(), 32u) << p;
    EXPECT_EQ(m.lval(m.call("is.password.ok", {p, s})), 1) << p;
    // Every seed the scrambler may choose.
    for (int seed = 0; seed <= KELO_MAX_SEED; ++seed) {
      char out[KELO_SCRAMBLED_LENGTH + 1];
      if (kelo_encrypt_seeded(p.c_str(), out, seed) != 0) continue;
      ASSERT_EQ(m.lval(m.call("is.password.ok", {p, std::string(out)})), 1) << p << " seed " << seed;
      std::string changed = out;
      changed[5] = changed[5] == '!' ? '"' : '!';
      EXPECT_EQ(m.lval(m.call("is.password.ok", {p, changed})), 0) << p << " seed " << seed;
    }
    if (!p.empty()) {
      EXPECT_EQ(m.lval(m.call("is.password.ok", {p + "x", s})), 0);
    }
  }
  // Too long, or escaped beyond 31 characters: the empty text.
  EXPECT_EQ(m.sval(m.call("crypt.password$", {std::string(32, 'a')})), "");
  EXPECT_EQ(m.sval(m.call("crypt.password$", {std::string(10, '\t')})), "");
  // Unusable scrambled texts.
  EXPECT_EQ(m.lval(m.call("is.password.ok", {"a", ""})), 0);
  EXPECT_EQ(m.lval(m.call("is.password.ok", {"a", std::string(33, 'a')})), 0);
  EXPECT_EQ(m.lval(m.call("is.password.ok", {std::string(32, 'a'), std::string(32, 'a')})), 0);
  EXPECT_TRUE(m.errors.empty());
}

TEST_F(BiCipher, BlockCipherTextAndCodes) {
  struct Case {
    std::string text;
    int32_t dest_len;
    std::string key;
    int32_t expect;
  };
  const std::vector<Case> cases = {
      {"", 40, kKey, 32},
      {"0123456789abcdef", 40, kKey, 32},
      {"0123456789abcdefg", 70, kKey, 64},
      {"0123456789abcdefg", 64, kKey, -4},  // no room for the terminator
      {"abc", 40, kKey.substr(0, 63), -1},
  };
  for (const Case& c : cases) {
    Symbol* dest = m.string_var("dest", c.dest_len);
    int32_t r = m.lval(m.call("block.cipher.encrypt", {c.text, dest, c.key}));
    EXPECT_EQ(r, c.expect) << c.text;
    if (r < 0) {
      EXPECT_EQ(text(dest), "") << "nothing written";
      continue;
    }
    std::string hex = text(dest);
    EXPECT_EQ(hex, base_encrypt(c.text, c.key));
    Symbol* back = m.string_var("back", 40);
    EXPECT_EQ(m.lval(m.call("block.cipher.decrypt", {hex, back, c.key})), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(text(back), c.text);
  }
  Symbol* back = m.string_var("back2", 40);
  EXPECT_EQ(m.lval(m.call("block.cipher.decrypt", {std::string(31, 'A'), back, kKey})), -1);
  EXPECT_EQ(m.lval(m.call("block.cipher.decrypt", {std::string(32, 'G'), back, kKey})), -2);
  EXPECT_EQ(m.lval(m.call("block.cipher.decrypt", {std::string(32, 'A'), back, kKey.substr(1)})), -3);
  // A destination that is no text variable has no room.
  Symbol* number = m.long_var("number", 0);
  EXPECT_EQ(m.lval(m.call("block.cipher.encrypt", {"abc", number, kKey})), -4);
  EXPECT_EQ(m.lval(m.call("block.cipher.decrypt", {base_encrypt("abc", kKey), number, kKey})), -6);
  EXPECT_TRUE(m.errors.empty());
}

// encrypt.user.password enciphers under the installation's key setting;
// without a valid key it refuses (no key is built in).
TEST_F(BiCipher, UserPasswordUnderTheKeySetting) {
  Symbol* dest = m.string_var("dest", 80);
  if (cipher_user_password_key() == nullptr) {
    EXPECT_EQ(m.lval(m.call("encrypt.user.password", {"pa55word", dest})), -3);
    ASSERT_EQ(al_setres_by_name(USER_PASSWORD_KEY_RESOURCE, std::string(63, 'A').c_str(), 0), 0);
    EXPECT_EQ(cipher_user_password_key(), nullptr);  // 63 characters: refused
    ASSERT_EQ(al_setres_by_name(USER_PASSWORD_KEY_RESOURCE, (std::string(63, 'A') + "G").c_str(), 0), 0);
    EXPECT_EQ(cipher_user_password_key(), nullptr);  // not hexadecimal: refused
    ASSERT_EQ(al_setres_by_name(USER_PASSWORD_KEY_RESOURCE, kKey.c_str(), 0), 0);
  }
  const char* set = cipher_user_password_key();
  ASSERT_NE(set, nullptr);
  const std::string key = set;
  ASSERT_EQ(key.size(), 64u);
  ASSERT_EQ(m.lval(m.call("encrypt.user.password", {"pa55word", dest})), 32);
  EXPECT_EQ(text(dest), base_encrypt("pa55word", key));
  char plain[40];
  ASSERT_EQ(BlockCipherDecrypt(text(dest).c_str(), plain, sizeof plain, key.c_str()), 8);
  EXPECT_STREQ(plain, "pa55word");
  EXPECT_EQ(m.lval(m.call("encrypt.user.password", {"pa55word", m.string_var("short", 32)})), -4);
}

// This platform keeps no stored passwords: never a match.
TEST_F(BiCipher, CmpPasswordWithoutStoredPasswords) {
  EXPECT_EQ(m.lval(m.call("cmp.password", {"root", "anything"})), 1);
  EXPECT_EQ(m.lval(m.call("cmp.password", {"", ""})), 1);
}

}  // namespace
