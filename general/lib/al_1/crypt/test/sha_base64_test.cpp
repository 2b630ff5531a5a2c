// SHA-1 held against sha1sum and FIPS 180-1; Base64 held against the
// base64 program, with malformed input and small buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "general/lib/al_1/crypt/al_base64.h"
#include "general/lib/al_1/crypt/al_sha.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "test/support/kse_test.h"

namespace {

std::string sha1_of(const std::string& data, size_t piece) {
  SecureHashContext ctx;
  SecureHash_Initialize(&ctx);
  for (size_t i = 0; i < data.size(); i += piece)
    SecureHash_AddData(&ctx, data.data() + i, static_cast<uint32_t>(std::min(piece, data.size() - i)));
  return ksetest::hex(SecureHash_ComputeOutput(&ctx), 20);
}

TEST(Sha1, FipsExamples) {
  EXPECT_EQ(sha1_of("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 56),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_of(std::string(1000000, 'a'), 4096), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, AgreesWithSha1sum) {
  ksetest::TempDir dir;
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1u << 20}) {
    SCOPED_TRACE(len);
    std::string data = ksetest::random_bytes(len, static_cast<uint32_t>(len) + 7);
    ASSERT_TRUE(ksetest::write_file(dir.file("in"), data));
    std::string expected = ksetest::shell_output("sha1sum < '" + dir.file("in") + "'").substr(0, 40);
    ASSERT_EQ(expected.size(), 40u);
    // Whole, byte by byte (short inputs) and in odd pieces give the same.
    EXPECT_EQ(sha1_of(data, data.size() ? data.size() : 1), expected);
    EXPECT_EQ(sha1_of(data, 7), expected);
    if (len <= 65) {
      EXPECT_EQ(sha1_of(data, 1), expected);
    }
  }
}

// An empty value may come as a null pointer with length 0: nothing is
// added, before or after other data.
TEST(Sha1, EmptyDataWithoutBuffer) {
  SecureHashContext ctx;
  SecureHash_Initialize(&ctx);
  SecureHash_AddData(&ctx, nullptr, 0);
  SecureHash_AddData(&ctx, "ab", 2);
  SecureHash_AddData(&ctx, nullptr, 0);
  SecureHash_AddData(&ctx, "c", 1);
  EXPECT_EQ(ksetest::hex(SecureHash_ComputeOutput(&ctx), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The block counter is a 32-bit field; counting past 2^31 blocks must wrap
// into its unsigned range (the bit length goes on from 2^31 blocks), not
// overflow a signed counter.
TEST(Sha1, BlockCounterPastTwoToThe31) {
  const std::string block(64, 'a');
  SecureHashContext counted;
  SecureHash_Initialize(&counted);
  counted.blocks_done = INT32_MAX;
  SecureHash_AddData(&counted, block.data(), 64);
  EXPECT_EQ(static_cast<uint32_t>(counted.blocks_done), 0x80000000u);
  // The same chain with the count set to 2^31 directly.
  SecureHashContext direct;
  SecureHash_Initialize(&direct);
  SecureHash_AddData(&direct, block.data(), 64);
  direct.blocks_done = INT32_MIN;
  EXPECT_EQ(ksetest::hex(SecureHash_ComputeOutput(&counted), 20), ksetest::hex(SecureHash_ComputeOutput(&direct), 20));
}

TEST(Base64, EncodeAgreesWithBase64Program) {
  ksetest::TempDir dir;
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 58u, 1000u, 65537u}) {
    SCOPED_TRACE(len);
    std::string data = ksetest::random_bytes(len, static_cast<uint32_t>(len) + 3);
    ASSERT_TRUE(ksetest::write_file(dir.file("in"), data));
    std::string expected = ksetest::shell_output("base64 -w0 < '" + dir.file("in") + "'");
    std::string out((len + 2) / 3 * 4, '#');
    EXPECT_EQ(Base64Encode(data.data(), static_cast<int32_t>(len), out.data(), static_cast<int32_t>(out.size())),
              static_cast<int32_t>(expected.size()));
    EXPECT_EQ(out, expected);
    char* s = al_Base64StringFromByteArray(data.data(), static_cast<int32_t>(len));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), expected);
    mal_free(s);

    // Decoding what base64 writes (with its line breaks every 76 characters).
    std::string wrapped = ksetest::shell_output("base64 < '" + dir.file("in") + "'");
    std::string back(len + 8, '\0');
    EXPECT_EQ(Base64Decode(wrapped.data(), static_cast<int32_t>(wrapped.size()), back.data(),
                           static_cast<int32_t>(back.size())),
              static_cast<int32_t>(len));
    EXPECT_EQ(back.substr(0, len), data);
    uint8_t* bytes = nullptr;
    int32_t n = -1;
    ASSERT_EQ(al_ByteArrayFromBase64String(expected.c_str(), &bytes, &n), 0);
    EXPECT_EQ(n, static_cast<int32_t>(len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(n)), data);
    mal_free(bytes);
  }
}

TEST(Base64, SmallBuffersAndPadding) {
  char buf[8] = "#######";
  EXPECT_EQ(Base64Encode("\xff", 1, buf, 3), 4);
  EXPECT_STREQ(buf, "#######");  // nothing written
  EXPECT_EQ(Base64Encode("\xff", 1, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "/w==");
  EXPECT_EQ(Base64Encode("ab", 2, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "YWI=");

  // The decoder counts everything but writes only what fits.
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(Base64Decode("aGVsbG8gd29ybGQ=", 16, out, 3), 11);
  EXPECT_EQ(std::string(out, 4), "hel#");
  EXPECT_EQ(Base64Decode("aGVsbG8gd29ybGQ=", 16, nullptr, 0), 11);
}

TEST(Base64, MalformedInputNeverOverruns) {
  struct Case {
    const char* text;
    const char* bytes;
    int32_t count;
  } cases[] = {
      {"aGVs\nbG8=", "hello", 5},    // line break inside the text
      {"aG\r\nVsbG8=", "hello", 5},  // and inside a group
      {"  aGVsbG8=  ", "hello", 5},  // blanks around
      {"aGVsbG8=\n*", "hello", 5},   // junk after the last group adds nothing
      {"aGVsbG8", "hello", 5},       // missing padding
      {"aGVsbG", "hell", 4},
      {"a", "", 0},  // a lone character is no byte
      {"====", "", 0},
      {"QQ==QUI=", "AAB", 3},  // groups after a padded one go on
      {"Q!Q#=", "A", 1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t len = static_cast<int32_t>(std::strlen(c.text));
    // Exactly sized heap buffers, so the sanitizer sees any overrun.
    std::string copy(c.text);
    char* text = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
    std::memcpy(text, copy.c_str(), static_cast<size_t>(len) + 1);
    char* out = static_cast<char*>(malloc(static_cast<size_t>(c.count) + 1));
    EXPECT_EQ(Base64Decode(text, len, out, c.count), c.count);
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.count)), c.bytes);
    EXPECT_EQ(Base64Decode(text, len, out, 0), c.count);
    uint8_t* bytes = nullptr;
    int32_t n = -1;
    ASSERT_EQ(al_ByteArrayFromBase64String(text, &bytes, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(n)), c.bytes);
    mal_free(bytes);
    free(out);
    free(text);
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
  int32_t n = 5;
  EXPECT_EQ(al_ByteArrayFromBase64String(nullptr, &bytes, &n), -1);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(al_Base64StringFromByteArray(nullptr, 3), nullptr);
}

}  // namespace
