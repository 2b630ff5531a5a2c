// Password and cipher built-ins called as the instruction loop calls them:
// scrambled passwords round-trip for every seed, the cipher built-ins give
// the base library's block cipher text and its result codes, the
// user-password key follows its resource, and users are verified by the
// test login daemon.
#include "logic/mir/mir/builtins/bi_cipher.h"
#include "general/lib/al_1/env/al_resource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_block_cipher.h"
#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/crypt/test/gcrypt_twofish.h"
#include "general/lib/nw_1/kelologin.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/support/kse_test.h"

namespace {

const std::string kKey = "00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA9876543210";

class BiCipher : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvmtest::BuiltinRow> rows;
    for (const ExecBuiltin& b : cipher_builtins) rows.push_back({b.name, b.handler});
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

// Texts of any length are taken whole both ways (they were cut to 255
// bytes, so that texts of 113 to 255 bytes enciphered but could not be
// deciphered, and longer ones lost their end), held against libgcrypt's
// Twofish.
TEST_F(BiCipher, BlockCipherTakesWholeTextsAgreeingWithLibgcrypt) {
  ciphertest::Gcrypt gc;
  ASSERT_TRUE(gc.ok()) << "libgcrypt.so.20 not loadable";
  std::vector<uint8_t> key;
  for (size_t i = 0; i < kKey.size(); i += 2)
    key.push_back(static_cast<uint8_t>(std::stoi(kKey.substr(i, 2), nullptr, 16)));
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n = 301; n < 4096; n += 97) lengths.push_back(n);
  lengths.push_back(4095);
  lengths.push_back(4096);
  Symbol* hex = m.string_var("hex", 8200);
  Symbol* back = m.string_var("back", 4200);
  for (size_t n : lengths) {
    const std::string plain = ksetest::text_bytes(n, static_cast<uint32_t>(n));
    const std::string expected = ciphertest::gcrypt_text_cipher(gc, key, plain);
    ASSERT_EQ(m.lval(m.call("block.cipher.encrypt", {plain, hex, kKey})), static_cast<int32_t>(expected.size())) << n;
    ASSERT_EQ(text(hex), expected) << n;
    ASSERT_EQ(m.lval(m.call("block.cipher.decrypt", {expected, back, kKey})), static_cast<int32_t>(n)) << n;
    ASSERT_EQ(text(back), plain) << n;
  }
  // The user-password key enciphers a long password whole too.
  const std::string password(400, 'p');
  ASSERT_EQ(m.lval(m.call("encrypt.user.password", {password, hex})), 800);
  EXPECT_EQ(m.lval(m.call("block.cipher.decrypt", {text(hex), back, std::string(cipher_user_password_key())})), 400);
  EXPECT_EQ(text(back), password);
  EXPECT_TRUE(m.errors.empty());
}

// encrypt.user.password enciphers under the installation's key setting,
// and under the login protocol's key while that setting is empty; a setting
// that is no key of 64 hexadecimal characters refuses.
TEST_F(BiCipher, UserPasswordUnderTheKeySetting) {
  Symbol* dest = m.string_var("dest", 80);
  cipher_user_password_key();  // registers the setting
  struct Case {
    std::string setting;
    const char* expect_key;  // null: refused
  };
  const std::string bad1(63, 'A'), bad2 = std::string(63, 'A') + "G";
  const std::vector<Case> cases = {
      {"", LoginCipherKey()}, {bad1, nullptr}, {bad2, nullptr}, {kKey, kKey.c_str()}};
  for (const Case& c : cases) {
    ASSERT_EQ(al_setres_by_name(USER_PASSWORD_KEY_RESOURCE, c.setting.c_str(), 0), 0);
    const char* key = cipher_user_password_key();
    if (c.expect_key == nullptr) {
      EXPECT_EQ(key, nullptr) << c.setting;
      EXPECT_EQ(m.lval(m.call("encrypt.user.password", {"pa55word", dest})), -3);
      continue;
    }
    ASSERT_NE(key, nullptr) << c.setting;
    ASSERT_STREQ(key, c.expect_key);
    ASSERT_EQ(m.lval(m.call("encrypt.user.password", {"pa55word", dest})), 32);
    EXPECT_EQ(text(dest), base_encrypt("pa55word", key));
    char plain[40];
    ASSERT_EQ(BlockCipherDecrypt(text(dest).c_str(), plain, sizeof plain, key), 8);
    EXPECT_STREQ(plain, "pa55word");
    EXPECT_EQ(m.lval(m.call("encrypt.user.password", {"pa55word", m.string_var("short", 32)})), -4);
  }
  // A key once in force is kept.
  ASSERT_EQ(al_setres_by_name(USER_PASSWORD_KEY_RESOURCE, "", 0), 0);
  EXPECT_STREQ(cipher_user_password_key(), kKey.c_str());
}

// verify.user.password against the test login daemon on loopback: the
// daemon checks the deciphered password against a salted SHA-1 digest made
// by sha1sum; verified users are remembered by their enciphered text.
int daemon_port = 0;
int login_calls = 0;
int daemon_login(const char* user, const char* password, char* message, size_t size) {
  ++login_calls;
  int status = 0;
  return KeloLogin("localhost", daemon_port, user, password, 0, "", &status, message, size) == 0 ? 0 : -1;
}

class VerifyUser : public BiCipher {
 protected:
  void SetUp() override {
    BiCipher::SetUp();
    const std::string digest =
        ksetest::shell_output("printf '%s' " + ksetest::shell_quote("NaCl" + password) + " | sha1sum | cut -c1-40");
    ksetest::write_file(dir.file("passwords"), "tester NaCl " + digest.substr(0, 40) + "\n", 0600);
    daemon = std::make_unique<ksetest::Child>(std::vector<std::string>{
        ksetest::peer_path("kse_klogind"), "--port-file", dir.file("port"), "--passwords", dir.file("passwords")});
    ASSERT_TRUE(ksetest::eventually([&] { return ksetest::file_exists(dir.file("port")); }));
    daemon_port = std::stoi(ksetest::read_file(dir.file("port")));
    previous = cipher_set_login_check(daemon_login);
    cipher_forget_verified_users();
    login_calls = 0;
  }
  void TearDown() override {
    cipher_set_login_check(previous);
    cipher_forget_verified_users();
  }
  std::string encipher(const std::string& plain) {
    Symbol* dest = m.string_var("enc", 200);
    EXPECT_GT(m.lval(m.call("encrypt.user.password", {plain, dest})), 0);
    return text(dest);
  }
  const std::string password = "s3cret pw";
  ksetest::TempDir dir;
  std::unique_ptr<ksetest::Child> daemon;
  CipherLoginCheck previous = nullptr;
};

TEST_F(VerifyUser, DaemonDecidesAndTheCacheRemembers) {
  const std::string right = encipher(password), wrong = encipher("not it");
  struct Step {
    const char* user;
    std::string enciphered;
    int32_t expect;
    int logins_after;
  };
  const std::vector<Step> steps = {
      {"tester", right, 1, 1},
      {"tester", right, 1, 1},         // remembered: no login
      {"tester", wrong, 0, 2},         // another text: a new login, refused
      {"tester", wrong, 0, 3},         // refusals are not remembered
      {"tester", right, 1, 4},         // the entry was dropped: a new login
      {"nobody", right, 0, 5},         // unknown user
      {"tester", "ABC", -1, 5},        // odd length: unusable, no login
      {"tester", "", -1, 5},           // empty
      {"tester", std::string(32, 'Z'), -1, 5},  // not hexadecimal
  };
  ::testing::internal::CaptureStderr();
  for (const Step& s : steps) {
    EXPECT_EQ(m.lval(m.call("verify.user.password", {s.user, s.enciphered})), s.expect) << s.user << " " << s.enciphered;
    EXPECT_EQ(login_calls, s.logins_after) << s.user << " " << s.enciphered;
  }
  const std::string log = ::testing::internal::GetCapturedStderr() + daemon->err();
  EXPECT_NE(log.find("Call to KeloLogin failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  EXPECT_EQ(log.find("not it"), std::string::npos) << log;
  EXPECT_TRUE(m.errors.empty());
}

// This platform keeps no stored passwords: never a match.
TEST_F(BiCipher, CmpPasswordWithoutStoredPasswords) {
  EXPECT_EQ(m.lval(m.call("cmp.password", {"root", "anything"})), 1);
  EXPECT_EQ(m.lval(m.call("cmp.password", {"", ""})), 1);
}

}  // namespace
