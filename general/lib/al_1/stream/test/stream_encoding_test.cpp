// Field forms: big-endian shorts and longs checked against Python's struct
// in both directions, field bytes and straddling, end of input inside a
// number, and NUL-terminated strings read into buffers too small for them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>

#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/test/stream_test_util.h"

using namespace stream_test;

namespace {

// A pair takes six bytes, two for the short and four for the long, so the pairs fill 60,000. The
// Python check in the first peer test spells out that number and has to change together with this
// constant; the second peer test draws kPairs - 4 pairs behind its four fixed ones.
constexpr int kPairs = 10000;

// Value pairs with the extremes first.
std::vector<std::pair<int, int32_t>> random_pairs(uint32_t seed) {
  std::vector<std::pair<int, int32_t>> v = {{-32768, INT32_MIN}, {32767, INT32_MAX}, {-1, -1}, {0, 0}, {-2, 640}};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> shorts(-32768, 32767);
  std::uniform_int_distribution<int32_t> longs(INT32_MIN, INT32_MAX);
  while (v.size() < kPairs) v.emplace_back(shorts(rng), longs(rng));
  return v;
}

class StreamEncodingPeer : public ::testing::TestWithParam<int> {};

// The same pairs go out twice, as fields through the stream and as decimal text through stdio, and
// Python compares the two files. In struct, ">" means big-endian with standard sizes and no
// padding, so "hi" is six bytes, just what w_short and w_long put out for one pair.
TEST_P(StreamEncodingPeer, PythonStructReadsWhatWeWrite) {
  TempDir dir;
  auto pairs = random_pairs(static_cast<uint32_t>(GetParam() + 1));
  AlStream* s = sopen_ex(dir.file("bin").c_str(), "wb", GetParam());
  ASSERT_NE(s, nullptr);
  FILE* text = fopen(dir.file("txt").c_str(), "w");
  for (auto [sv, lv] : pairs) {
    w_short(s, sv);
    w_long(s, lv);
    fprintf(text, "%d %d\n", sv, lv);
  }
  fclose(text);
  // The results of w_short and w_long are not looked at in the loop, so the error flag stands for
  // all of them. The close has to come before Python runs, because the last fields may still be in
  // the stream's buffer.
  EXPECT_FALSE(s->flags & AL_S_ERROR);
  ASSERT_EQ(sclose(s), 0);
  std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "n=len(d)//6\n"
      "assert len(d)==6*n==60000, len(d)\n"
      "got=struct.unpack('>'+'hi'*n,d)\n"
      "want=[int(x) for x in open(sys.argv[2]).read().split()]\n"
      "sys.exit(0 if list(got)==want else 1)\n";
  EXPECT_EQ(ksetest::run_shell("python3 -c " + shell_quote(script) + " " + shell_quote(dir.file("bin")) + " " +
                               shell_quote(dir.file("txt")))
                .status,
            0);
}

TEST_P(StreamEncodingPeer, WeReadWhatPythonStructWrites) {
  TempDir dir;
  std::string script =
      "import random,struct,sys\n"
      "random.seed(int(sys.argv[3]))\n"
      "v=[(-32768,-2**31),(32767,2**31-1),(-1,-1),(0,0)]\n"
      "v+=[(random.randint(-32768,32767),random.randint(-2**31,2**31-1)) for _ in range(" +
      std::to_string(kPairs - 4) +
      ")]\n"
      "open(sys.argv[1],'wb').write(b''.join(struct.pack('>hi',a,b) for a,b in v))\n"
      "open(sys.argv[2],'w').write(''.join('%d %d\\n'%p for p in v))\n";
  ASSERT_EQ(ksetest::run_shell("python3 -c " + shell_quote(script) + " " + shell_quote(dir.file("bin")) + " " +
                               shell_quote(dir.file("txt")) + " " + std::to_string(GetParam()))
                .status,
            0);
  AlStream* s = sopen_ex(dir.file("bin").c_str(), "rb", GetParam());
  ASSERT_NE(s, nullptr);
  FILE* text = fopen(dir.file("txt").c_str(), "r");
  int sv;
  int32_t lv;
  int n = 0;
  while (fscanf(text, "%d %d", &sv, &lv) == 2) {
    int rs = r_short(s);
    // r_short gives the field as a number from 0 to 65535. The cast to int16_t brings the sign
    // back: -2 is read as 65534 and becomes -2 again, while r_long already returns a signed value.
    ASSERT_GE(rs, 0);
    ASSERT_LE(rs, 65535);
    ASSERT_EQ(static_cast<int16_t>(rs), sv) << "pair " << n;
    ASSERT_EQ(r_long(s), lv) << "pair " << n;
    ++n;
  }
  fclose(text);
  EXPECT_EQ(n, kPairs);
  // Reading exactly the last field leaves both flags clear. The end of input shows up when the
  // following sgetc asks for one more byte.
  EXPECT_FALSE(s->flags & (AL_S_EOF | AL_S_ERROR));
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(sclose(s), 0);
}

// Buffer sizes: the default, one where fields straddle the buffer's end
// every few fields, and unbuffered.
INSTANTIATE_TEST_SUITE_P(BufferSizes, StreamEncodingPeer, ::testing::Values(4096, 5, 0));

struct FieldCase {
  bool is_long;
  int32_t value;
  // The encoded field. Values with zero bytes need the string constructor that takes a length,
  // since a plain literal would stop at its first NUL.
  std::string bytes;
};

TEST(StreamEncoding, FieldBytes) {
  const FieldCase cases[] = {
      {false, -2, "\xFF\xFE"},
      {false, 0x12345, "\x23\x45"},  // the low 16 bits
      {false, 65535, "\xFF\xFF"},
      {true, 640, std::string("\0\0\x02\x80", 4)},
      {true, INT32_MIN, std::string("\x80\0\0\0", 4)},
      {true, -1, "\xFF\xFF\xFF\xFF"},
      {true, 0x01020304, "\x01\x02\x03\x04"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.value);
    Sink sink;
    AlStream* s = open_sink(&sink, 4096);
    c.is_long ? w_long(s, c.value) : w_short(s, c.value);
    EXPECT_EQ(sclose(s), 0);
    // The field is shorter than the 4096-byte buffer and reaches the sink with the close, so the
    // data is compared after sclose.
    EXPECT_EQ(sink.data, c.bytes);

    // Unbuffered memory streams take the fields byte by byte.
    AlStream* m = sopenVariableByteArray("w+", 0, 0);
    c.is_long ? w_long(m, c.value) : w_short(m, c.value);
    void* data;
    int32_t len;
    ASSERT_EQ(getByteArrayProperties(m, &data, &len), 0);
    EXPECT_EQ(std::string(static_cast<char*>(data), static_cast<size_t>(len)), c.bytes);
    ASSERT_EQ(sseek(m, 0, SEEK_SET), 0);
    if (c.is_long)
      EXPECT_EQ(r_long(m), c.value);
    else
      EXPECT_EQ(r_short(m), c.value & 0xffff);
    EXPECT_EQ(sclose(m), 0);
  }
}

// The buffer holds 8 bytes. The long, the short and the 'x' fill 7, and the next short needs 2
// with 1 left, so the 7 go out first. That short and the last long make 6, which fit and wait for
// the close: the sink sees writes of 7 and 6 bytes.
TEST(StreamEncoding, AFieldIsNeverSplitBetweenFlushes) {
  Sink sink;
  AlStream* s = open_sink(&sink, 8);
  w_long(s, 1);
  w_short(s, 2);
  sputc('x', s);  // one byte of room left
  w_short(s, 0x0304);
  EXPECT_EQ(sink.sizes, (std::vector<int>{7}));
  w_long(s, 0x05060708);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sink.sizes, (std::vector<int>{7, 6}));
  EXPECT_EQ(sink.data, std::string("\0\0\0\1\0\2x\3\4\5\6\7\x08", 13));
}

struct NumberReadCase {
  std::string input;
  bool is_long;
  int64_t value;
  // Tells a cut number from a real one. The empty input gives 65535 or -1, which are also valid
  // fields, so a caller has just AL_S_EOF to go by.
  bool at_end;
};

// Missing bytes count as FF: after the lone byte 12 a short reads as 0x12FF, and after 01 02 a
// long reads as 0x0102FFFF. A complete field at the very end of the input leaves AL_S_EOF clear.
TEST(StreamEncoding, EndOfInputInsideANumberReadsAsFF) {
  const NumberReadCase cases[] = {
      {"\xFF\xFE", false, 65534, false},
      {"\x12", false, 0x12FF, true},
      {"", false, 65535, true},
      {std::string("\0\0\x02\x80", 4), true, 640, false},
      {std::string("\x80\0\0\0", 4), true, INT32_MIN, false},
      {"\x01\x02", true, 0x0102FFFF, true},
      {"", true, -1, true},
  };
  for (const NumberReadCase& c : cases) {
    // With a buffer of 3 a four-byte long needs a second fill in the middle of the field; with 0
    // there is no buffer to take it from.
    for (int buffer : {4096, 3, 0}) {
      SCOPED_TRACE(testing::Message() << "value " << c.value << " buffer " << buffer);
      Source src;
      src.data = c.input;
      AlStream* s = open_source(&src, buffer);
      int64_t got = c.is_long ? r_long(s) : r_short(s);
      EXPECT_EQ(got, c.value);
      EXPECT_EQ(static_cast<bool>(s->flags & AL_S_EOF), c.at_end);
      EXPECT_EQ(sclose(s), 0);
    }
  }
}

struct StringCase {
  const char* name;
  std::string input;
  bool bounded;  // r_string_n rather than r_string
  int size;      // the buffer's size
  int result;
  std::string stored;
  int next;  // the byte after the string, -1 at the end
};

class StreamStrings : public ::testing::TestWithParam<StringCase> {};

// Both readers consume the input up to and including the NUL, whatever fits. They differ in the
// result: for "abcdef" and a size of 4 both store "abc", but r_string_n returns 0 and r_string
// returns -1. A size of 0 gives -1 from both, and the string is still passed over.
TEST_P(StreamStrings, ReadIntoBuffersOfEverySize) {
  const StringCase& c = GetParam();
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind == 0 ? "buffered" : kind == 1 ? "buffer of 3" : "memory");
    Source src;
    src.data = c.input;
    std::string copy = c.input;
    AlStream* s = kind == 2 ? sopenFixedByteArray(copy.data(), static_cast<int32_t>(copy.size()), "r")
                            : open_source(&src, kind == 0 ? 4096 : 3);
    // Guard bytes behind the buffer catch any write past its size.
    std::vector<char> buf(static_cast<size_t>(c.size) + 8, '#');
    int r = c.bounded ? r_string_n(s, buf.data(), c.size) : r_string(s, buf.data(), static_cast<size_t>(c.size));
    EXPECT_EQ(r, c.result);
    // With a size of 0 nothing may be stored, so buf holds just guard bytes without a terminator
    // and cannot be read as a string.
    if (c.size > 0) {
      EXPECT_EQ(std::string(buf.data()), c.stored);
    }
    for (size_t i = static_cast<size_t>(c.size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#');
    // Proves that the rest of a string too long for the buffer was consumed: the next byte is the
    // one behind the NUL, not the first that did not fit.
    EXPECT_EQ(sgetc(s), c.next);
    EXPECT_EQ(sclose(s), 0);
  }
}

// Longer than two default buffers, so the string is put together from several fills. With its NUL
// it needs a size of 10001, the exact fit used below.
const std::string kLong(10000, 'z');

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamStrings,
    ::testing::Values(StringCase{"bounded_cuts", std::string("abcdef\0X", 8), true, 4, 0, "abc", 'X'},
                      StringCase{"empty_string", std::string("\0X", 2), false, 10, 0, "", 'X'},
                      StringCase{"too_long", std::string("abcdef\0X", 8), false, 4, -1, "abc", 'X'},
                      StringCase{"exact_fit", std::string("abc\0X", 5), false, 4, 0, "abc", 'X'},
                      StringCase{"one_too_many", std::string("abcd\0X", 6), false, 4, -1, "abc", 'X'},
                      StringCase{"end_without_nul", "ab", false, 10, 0, "ab", -1},
                      StringCase{"size_zero", std::string("abc\0X", 5), false, 0, -1, "", 'X'},
                      StringCase{"bounded_size_zero", std::string("abc\0X", 5), true, 0, -1, "", 'X'},
                      StringCase{"across_buffers", kLong + std::string("\0X", 2), false, 10001, 0, kLong, 'X'},
                      StringCase{"long_into_small", kLong + std::string("\0X", 2), false, 16, -1, kLong.substr(0, 15),
                                 'X'}),
    [](const testing::TestParamInfo<StringCase>& info) { return std::string(info.param.name); });

}  // namespace
