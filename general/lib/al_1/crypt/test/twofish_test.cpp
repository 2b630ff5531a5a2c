// Twofish and the text cipher: published known-answer vectors, and the
// text cipher held against libgcrypt's Twofish (loaded at run time, so only
// this test depends on it) applied 16 times per block in ECB mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_block_cipher.h"
#include "general/lib/al_1/crypt/al_twofish.h"
#include "general/lib/al_1/crypt/test/gcrypt_twofish.h"
#include "test/support/kse_test.h"

namespace twofish_test {

namespace {

using ciphertest::Gcrypt;

// Holds Twofish against published vectors and libgcrypt, then the text cipher against 16-fold
// Twofish in ECB mode. A keyInstance from makeKey and a cipherInstance from cipherInit must both
// be good before blockEncrypt or blockDecrypt, which take and return lengths in bits. cipherInit
// also sets the start of the chain, so the CBC and CFB1 tests call it again before decrypting. The
// text cipher works on C strings instead: hexadecimal key and output, and as its result a length
// in characters or a negative error number.
std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}

std::string upper(std::string s) {
  // The detour through unsigned char is needed because toupper is undefined for negative char
  // values other than EOF.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// One known answer. The key length is in bits, the rest in hex digits; `cipher` is compared as
// text and so must be in upper case.
struct Kat {
  int bits;
  const char* key;
  const char* plain;
  const char* cipher;
};

// From the Twofish paper and its ECB_TBL.TXT / ECB_IVAL.TXT tables.
const Kat kKats[] = {
    {128, "00000000000000000000000000000000", "00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
    {128, "00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419"},
    {128, "9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419", "019F9809DE1711858FAAC3A3BA20FBC3"},
    {192, "0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
     "CFD1D2E5A9BE9CDF501F13B892BD2248"},
    {192, "000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "EFA71F788965BD4453F860178FC19101"},
    {256, "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", "00000000000000000000000000000000",
     "37527BE0052334B89F0CFCCAE87CFA20"},
    {256, "0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "57FF739D4DC92C1BD7FC01700CC8216F"},
};

TEST(Twofish, KnownAnswerVectors) {
  for (const Kat& kat : kKats) {
    SCOPED_TRACE(std::string(kat.key) + " / " + kat.plain);
    keyInstance enc, dec;
    cipherInstance ci;
    ASSERT_EQ(makeKey(&enc, DIR_ENCRYPT, kat.bits, kat.key), TWOFISH_TRUE);
    ASSERT_EQ(makeKey(&dec, DIR_DECRYPT, kat.bits, kat.key), TWOFISH_TRUE);
    ASSERT_EQ(cipherInit(&ci, MODE_ECB, nullptr), TWOFISH_TRUE);
    std::vector<uint8_t> pt = unhex(kat.plain), ct(16), back(16);
    // 128 counts bits, one block; the result is the number of bits done.
    ASSERT_EQ(blockEncrypt(&ci, &enc, pt.data(), 128, ct.data()), 128);
    EXPECT_EQ(upper(ksetest::hex(ct.data(), 16)), kat.cipher);
    ASSERT_EQ(blockDecrypt(&ci, &dec, ct.data(), 128, back.data()), 128);
    EXPECT_EQ(back, pt);
  }
}

TEST(Twofish, InterfaceErrors) {
  keyInstance key;
  cipherInstance ci;
  uint8_t block[32] = {};
  EXPECT_EQ(makeKey(&key, 2, 128, nullptr), BAD_KEY_DIR);
  EXPECT_EQ(makeKey(&key, DIR_ENCRYPT, 7, nullptr), BAD_KEY_INSTANCE);
  EXPECT_EQ(makeKey(&key, DIR_ENCRYPT, 264, nullptr), BAD_KEY_INSTANCE);
  EXPECT_EQ(makeKey(&key, DIR_ENCRYPT, 128, "00112233445566778899aabbccddeefX"), BAD_KEY_MAT);
  EXPECT_EQ(makeKey(&key, DIR_ENCRYPT, 128, "0011"), BAD_KEY_MAT);  // too short
  EXPECT_EQ(cipherInit(&ci, 4, nullptr), BAD_CIPHER_MODE);
  EXPECT_EQ(cipherInit(&ci, MODE_CBC, "zz"), BAD_IV_MAT);
  // A failed set-up leaves the records unusable.
  EXPECT_EQ(blockEncrypt(&ci, &key, block, 128, block), BAD_CIPHER_STATE);
  ASSERT_EQ(cipherInit(&ci, MODE_ECB, nullptr), TWOFISH_TRUE);
  // Both records were bad above and the cipher's state was reported; with that one made good, the
  // key's error comes out.
  EXPECT_EQ(blockEncrypt(&ci, &key, block, 128, block), BAD_KEY_INSTANCE);
  ASSERT_EQ(makeKey(&key, DIR_ENCRYPT, 64, "0123456789abcdef"), TWOFISH_TRUE);
  EXPECT_EQ(key.keyLen, 64);
  // In ECB the length must be a multiple of 128 bits. The 256 below are two blocks, the whole of
  // `block`, enciphered in place.
  EXPECT_EQ(blockEncrypt(&ci, &key, block, 100, block), BAD_INPUT_LEN);
  EXPECT_EQ(blockEncrypt(&ci, &key, block, 256, block), 256);
  // Key lengths round up to a multiple of 64 bits, missing bytes zero.
  ASSERT_EQ(makeKey(&key, DIR_ENCRYPT, 72, "0123456789abcdef01"), TWOFISH_TRUE);
  // 72 bits are 18 digits; the next multiple of 64 is 128.
  EXPECT_EQ(key.keyLen, 128);
}

TEST(Twofish, AgreesWithLibgcryptEcbAndCbc) {
  Gcrypt gc;
  ASSERT_TRUE(gc.ok()) << "libgcrypt.so.20 not loadable";
  // No 192 here: Gcrypt::run picks one of libgcrypt's two Twofish variants by key size, and they
  // take 128 and 256 bits.
  for (int bits : {128, 256}) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      std::string key_bytes = ksetest::random_bytes(static_cast<size_t>(bits / 8), seed);
      std::vector<uint8_t> key(key_bytes.begin(), key_bytes.end());
      std::string hexkey = ksetest::hex(key.data(), key.size());
      std::string data_s = ksetest::random_bytes(64, seed + 1000);
      std::vector<uint8_t> data(data_s.begin(), data_s.end()), out(64), back(64);
      keyInstance k;
      cipherInstance ci;
      ASSERT_EQ(makeKey(&k, DIR_ENCRYPT, bits, hexkey.c_str()), TWOFISH_TRUE);
      ASSERT_EQ(cipherInit(&ci, MODE_ECB, nullptr), TWOFISH_TRUE);
      ASSERT_EQ(blockEncrypt(&ci, &k, data.data(), 512, out.data()), 512);
      EXPECT_EQ(out, gc.run(key, data, true, 1));
      std::string iv_s = ksetest::random_bytes(16, seed + 2000);
      std::vector<uint8_t> iv(iv_s.begin(), iv_s.end());
      std::string hexiv = ksetest::hex(iv.data(), 16);
      ASSERT_EQ(cipherInit(&ci, MODE_CBC, hexiv.c_str()), TWOFISH_TRUE);
      ASSERT_EQ(blockEncrypt(&ci, &k, data.data(), 512, out.data()), 512);
      EXPECT_EQ(out, gc.run(key, data, true, 1, &iv));
      // Starts the chain at the IV again, where encryption began; otherwise the first block would
      // come out wrong.
      ASSERT_EQ(cipherInit(&ci, MODE_CBC, hexiv.c_str()), TWOFISH_TRUE);
      // The key was made with DIR_ENCRYPT, yet it serves decryption here too.
      ASSERT_EQ(blockDecrypt(&ci, &k, out.data(), 512, back.data()), 512);
      EXPECT_EQ(back, data);
    }
  }
}

TEST(Twofish, Cfb1RoundTrip) {
  keyInstance k;
  cipherInstance ci;
  ASSERT_EQ(makeKey(&k, DIR_ENCRYPT, 256, "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF"),
            TWOFISH_TRUE);
  const char* iv = "000102030405060708090a0b0c0d0e0f";
  std::string plain = "seventeen bytes!!";
  std::vector<uint8_t> ct(plain.size()), back(plain.size());
  ASSERT_EQ(cipherInit(&ci, MODE_CFB1, iv), TWOFISH_TRUE);
  // CFB1 takes 17 bytes, 136 bits, which is no multiple of the 128-bit block.
  ASSERT_EQ(blockEncrypt(&ci, &k, reinterpret_cast<const uint8_t*>(plain.data()), 8 * 17, ct.data()), 136);
  EXPECT_NE(std::memcmp(ct.data(), plain.data(), 17), 0);
  ASSERT_EQ(cipherInit(&ci, MODE_CFB1, iv), TWOFISH_TRUE);
  // CFB runs the block cipher forwards in both directions, so an encryption key is right for
  // decrypting.
  ASSERT_EQ(blockDecrypt(&ci, &k, ct.data(), 8 * 17, back.data()), 136);
  EXPECT_EQ(std::string(back.begin(), back.end()), plain);
}

// --- the text cipher --------------------------------------------------------

const char kKey[] = "00112233445566778899AABBCCDDEEFF0123456789abcdefFEDCBA9876543210";

TEST(BlockCipher, MatchesLibgcryptSixteenFoldEcb) {
  Gcrypt gc;
  ASSERT_TRUE(gc.ok());
  std::vector<uint8_t> key = unhex(kKey);
  // Lengths on both sides of the block edges at 16 and 32, and the empty text, which still takes a
  // block.
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
    SCOPED_TRACE(len);
    std::string text = ksetest::text_bytes(len, static_cast<uint32_t>(len));
    // The text is passed as a C string, which a zero byte would cut short.
    for (char& c : text)
      if (c == '\0') c = 'x';
    // Rounds up: 16 gives 15 / 16 + 1 = 1 and 17 gives 2. Length 0 needs its own case, as len - 1
    // would wrap to a huge number.
    size_t blocks = len == 0 ? 1 : (len - 1) / 16 + 1;
    std::string expected = ciphertest::gcrypt_text_cipher(gc, key, text);

    // Two digits for each of 16 bytes make 32 characters a block, plus the terminator.
    std::vector<char> out(blocks * 32 + 1);
    ASSERT_EQ(BlockCipherEncrypt(text.c_str(), out.data(), static_cast<int32_t>(out.size()), kKey),
              static_cast<int32_t>(blocks * 32));
    EXPECT_EQ(std::string(out.data()), expected);

    // Whole blocks are decrypted, so the buffer covers the padding too, but the result counts the
    // text without it.
    std::vector<char> plain(blocks * 16 + 1);
    EXPECT_EQ(BlockCipherDecrypt(out.data(), plain.data(), static_cast<int32_t>(plain.size()), kKey),
              static_cast<int32_t>(len));
    EXPECT_EQ(std::string(plain.data()), text);
    // Lower-case digits decode the same.
    std::string lower = out.data();
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(BlockCipherDecrypt(lower.c_str(), plain.data(), static_cast<int32_t>(plain.size()), kKey),
              static_cast<int32_t>(len));
  }
}

TEST(BlockCipher, ErrorResults) {
  char out[200];
  // The key must be exactly 64 digits; a wrong length and a digit that is not hexadecimal are
  // separate errors. The two functions number them differently: -1 and -3 when encrypting, -3 and
  // -5 when decrypting.
  std::string key63(kKey, 63);
  std::string key65 = std::string(kKey) + "0";
  std::string badkey = kKey;
  badkey[10] = 'g';
  // Encrypt.
  EXPECT_EQ(BlockCipherEncrypt("abc", out, sizeof out, key63.c_str()), -1);
  EXPECT_EQ(BlockCipherEncrypt("abc", out, sizeof out, key65.c_str()), -1);
  EXPECT_EQ(BlockCipherEncrypt("abc", out, sizeof out, badkey.c_str()), -3);
  EXPECT_EQ(BlockCipherEncrypt("abc", out, 32, kKey), -4);  // no room for the terminator
  EXPECT_EQ(BlockCipherEncrypt("abc", out, 33, kKey), 32);
  // Sixteen characters fill one block exactly and get no extra block of padding. A seventeenth
  // takes a second block, 64 digits in all, so 65 bytes are the least that will do.
  EXPECT_EQ(BlockCipherEncrypt("0123456789abcdef", out, 33, kKey), 32);
  EXPECT_EQ(BlockCipherEncrypt("0123456789abcdefg", out, 64, kKey), -4);
  ASSERT_EQ(BlockCipherEncrypt("0123456789abcdefg", out, 65, kKey), 64);
  std::string good = out;
  // Decrypt.
  char plain[64];
  EXPECT_EQ(BlockCipherDecrypt("", plain, sizeof plain, kKey), -1);
  EXPECT_EQ(BlockCipherDecrypt(good.substr(0, 31).c_str(), plain, sizeof plain, kKey), -1);
  EXPECT_EQ(BlockCipherDecrypt(good.substr(0, 33).c_str(), plain, sizeof plain, kKey), -1);
  std::string nonhex = good;
  nonhex[40] = 'G';
  EXPECT_EQ(BlockCipherDecrypt(nonhex.c_str(), plain, sizeof plain, kKey), -2);
  EXPECT_EQ(BlockCipherDecrypt(good.c_str(), plain, sizeof plain, key63.c_str()), -3);
  EXPECT_EQ(BlockCipherDecrypt(good.c_str(), plain, sizeof plain, badkey.c_str()), -5);
  // Room for two whole blocks and the terminator, 33 bytes, is required though the text has only
  // 17 characters.
  EXPECT_EQ(BlockCipherDecrypt(good.c_str(), plain, 32, kKey), -6);
  EXPECT_EQ(BlockCipherDecrypt(good.c_str(), plain, 33, kKey), 17);
  EXPECT_STREQ(plain, "0123456789abcdefg");
}

}  // namespace

}  // namespace twofish_test
