// Memory streams: fixed arrays over the caller's bytes, variable arrays and
// their growth, seeks, overflow of a fixed array, and the array's
// properties.
#include <gtest/gtest.h>

#include <cstdio>

#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/test/stream_test_util.h"

using namespace stream_test;

namespace {

// Valid for memory streams alone: their handle carries the address of the ByteArray, whereas the
// streams made by open_source carry some other handle.
ByteArray* array_of(AlStream* s) { return reinterpret_cast<ByteArray*>(s->handle); }

// The room allocated, not the number of bytes written; the latter comes from
// getByteArrayProperties.
int64_t storage(AlStream* s) { return array_of(s)->end_storage - array_of(s)->start; }

// Reading exactly the ten bytes is a full success. The sgetc after it meets the end and sets
// AL_S_EOF, and a block read there returns 0, not the -1 that stands for an error.
TEST(StreamMemory, FixedArrayReadsToItsEnd) {
  char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  AlStream* s = sopenFixedByteArray(data, 10, "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(isFixedByteArray(s), 1);
  char got[10];
  EXPECT_EQ(sread_blok(got, 10, s), 10);
  EXPECT_EQ(memcmp(got, data, 10), 0);
  EXPECT_EQ(stream_stell(s, 0), 10);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_TRUE(s->flags & AL_S_EOF);
  EXPECT_FALSE(s->flags & AL_S_ERROR);  // the end of the data is no error
  EXPECT_EQ(sread_blok(got, 1, s), 0);
  EXPECT_EQ(sputc('x', s), -1);  // read-only
  EXPECT_EQ(sclose(s), 0);
}

// The write of ten bytes returns -1, yet the eight that fit have been stored, so a caller must not
// take -1 to mean an untouched array. Seeking back to 2 makes room again, and "ab" replaces bytes
// 2 and 3.
TEST(StreamMemory, FixedArrayRefusesToOverflow) {
  char data[8] = {};
  AlStream* s = sopenFixedByteArray(data, 8, "r+");
  EXPECT_EQ(swrite_blok("0123456789", 10, s), -1);
  EXPECT_TRUE(s->flags & AL_S_ERROR);
  EXPECT_EQ(std::string(data, 8), "01234567");
  EXPECT_EQ(sputc('x', s), -1);
  EXPECT_EQ(sseek(s, 2, SEEK_SET), 2);
  EXPECT_EQ(sputs("ab", s), 2);
  EXPECT_EQ(std::string(data, 8), "01ab4567");
  EXPECT_EQ(sclose(s), 0);
}

struct GrowthCase {
  const char* name;
  int32_t initial;
  int32_t step;
  // The counts are totals, not sizes of single writes: {4096, 4096}, {4097, 8192} says that one
  // byte more than 4096 makes the storage double.
  std::vector<std::pair<int, int64_t>> fills;  // bytes written so far -> storage size
};

class StreamMemoryGrowth : public ::testing::TestWithParam<GrowthCase> {};

// Without a step the storage doubles, and where that is too little it goes further: 450 bytes do
// not fit in twice 200, and 4096 are taken. With a step the new size is a multiple of it, so 4097
// bytes at a step of 1000 give 5000 and not 5096.
TEST_P(StreamMemoryGrowth, StorageGrowsByStep) {
  const GrowthCase& c = GetParam();
  AlStream* s = sopenVariableByteArray("w+", c.initial, c.step);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(isFixedByteArray(s), 0);
  std::string all = pattern_bytes(static_cast<size_t>(c.fills.back().first), 9);
  int written = 0;
  for (auto [fill, size] : c.fills) {
    ASSERT_EQ(swrite_blok(all.data() + written, fill - written, s), fill - written);
    written = fill;
    EXPECT_EQ(storage(s), size) << "after " << fill << " bytes";
  }
  void* data;
  int32_t len;
  ASSERT_EQ(getByteArrayProperties(s, &data, &len), 0);
  // Growth may move the storage, so the whole content is compared at the end, through an address
  // fetched after the last write.
  EXPECT_EQ(std::string(static_cast<char*>(data), static_cast<size_t>(len)), all);
  EXPECT_EQ(sclose(s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamMemoryGrowth,
    ::testing::Values(GrowthCase{"doubling", 0, 0, {{1, 4096}, {4096, 4096}, {4097, 8192}, {8193, 16384}}},
                      GrowthCase{"doubling_not_enough", 100, 0, {{1, 100}, {101, 200}, {450, 4096}}},
                      GrowthCase{"step", 0, 1000, {{1, 4096}, {4097, 5000}, {5000, 5000}, {5001, 6000}}},
                      GrowthCase{"first_write_beyond_initial", 1000, 1000, {{2000, 3000}, {3001, 4000}}},
                      GrowthCase{"first_write_within_initial", 1000, 1000, {{1000, 1000}, {1001, 2000}}},
                      GrowthCase{"first_write_default_step", 10, 0, {{5000, 8192}}}),
    [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

// The step set after the open governs the growth: 4097 bytes at a step of 100 take 4100. A
// negative step is refused, and so is a step for a fixed array.
TEST(StreamMemory, SetStepChangesLaterGrowth) {
  AlStream* s = sopenVariableByteArray("w", 0, 0);
  EXPECT_EQ(setVariableByteArrayProperties(s, 100), 0);
  std::string d = pattern_bytes(4097, 1);
  EXPECT_EQ(swrite_blok(d.data(), 4097, s), 4097);
  EXPECT_EQ(storage(s), 4100);
  EXPECT_EQ(setVariableByteArrayProperties(s, -1), -1);
  EXPECT_EQ(sclose(s), 0);

  char fixed[4];
  s = sopenFixedByteArray(fixed, 4, "r");
  EXPECT_EQ(setVariableByteArrayProperties(s, 100), -1);
  EXPECT_EQ(sclose(s), 0);
}

struct SeekCase {
  int32_t offset;
  int whence;
  int32_t result;
};

// The seeks run on one stream, so each relative case builds on the last one that succeeded: 3
// before the end is 7, 2 further is 9, and 10 back from there would be -1 and is refused. Standing
// at 10, right behind the last byte, is allowed; 11 is not.
TEST(StreamMemory, SeeksOnAFixedArray) {
  char data[10] = {};
  AlStream* s = sopenFixedByteArray(data, 10, "r");
  const SeekCase cases[] = {{5, SEEK_SET, 5},   {-1, SEEK_SET, -1},  {11, SEEK_SET, -1},
                            {10, SEEK_SET, 10}, {0, SEEK_END, 10},   {-3, SEEK_END, 7},
                            {2, SEEK_CUR, 9},   {-10, SEEK_CUR, -1}, {0, 7, -1}};
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " whence " << c.whence);
    EXPECT_EQ(sseek(s, c.offset, c.whence), c.result);
  }
  EXPECT_EQ(sclose(s), 0);
}

// The 10000 bytes jumped over read as zeros, and the 'x' behind them makes the length 10001.
TEST(StreamMemory, SeekBeyondTheEndGrowsAWritableArray) {
  AlStream* s = sopenVariableByteArray("w+", 0, 0);
  EXPECT_EQ(sseek(s, 0, SEEK_END), 0);  // no storage yet
  EXPECT_EQ(sseek(s, 10000, SEEK_SET), 10000);
  EXPECT_EQ(sputc('x', s), 'x');
  void* data;
  int32_t len;
  ASSERT_EQ(getByteArrayProperties(s, &data, &len), 0);
  ASSERT_EQ(len, 10001);
  std::string got(static_cast<char*>(data), 10001);
  EXPECT_EQ(got, std::string(10000, '\0') + "x");
  EXPECT_EQ(sseek(s, 0, SEEK_SET), 0);
  char first[4];
  EXPECT_EQ(sread_blok(first, 4, s), 4);
  EXPECT_EQ(stream_stell(s, 0), 4);
  EXPECT_EQ(sclose(s), 0);

  // A read-only variable array does not grow.
  s = sopenVariableByteArray("r", 0, 0);
  // Position 0 is valid even in an array without storage, since it is also its end.
  EXPECT_EQ(sseek(s, 0, SEEK_SET), 0);
  EXPECT_EQ(sseek(s, 5, SEEK_SET), -1);
  EXPECT_EQ(sclose(s), 0);
}

// Asking for the properties fails until something has been written, and it fails for a stream that
// is not a memory stream. The failed opens return null, so there is nothing to close after them.
TEST(StreamMemory, PropertiesAndBadArguments) {
  AlStream* s = sopenVariableByteArray("w", 0, 0);
  void* data = nullptr;
  int32_t len = -1;
  EXPECT_EQ(getByteArrayProperties(s, &data, &len), -1);  // no data yet
  EXPECT_EQ(sputs("hello", s), 5);
  EXPECT_EQ(getByteArrayProperties(s, &data, &len), 0);
  EXPECT_EQ(std::string(static_cast<char*>(data), static_cast<size_t>(len)), "hello");
  EXPECT_EQ(sclose(s), 0);

  Source src;
  AlStream* other = open_source(&src, 16);
  EXPECT_EQ(getByteArrayProperties(other, &data, &len), -1);
  EXPECT_EQ(isFixedByteArray(other), 0);
  EXPECT_EQ(sclose(other), 0);

  char bytes[5] = {};
  EXPECT_EQ(sopenFixedByteArray(nullptr, 5, "r"), nullptr);
  EXPECT_EQ(sopenFixedByteArray(bytes, -1, "r"), nullptr);
  EXPECT_EQ(sopenFixedByteArray(bytes, 5, "rw"), nullptr);
  EXPECT_EQ(sopenVariableByteArray("w", -1, 0), nullptr);
  EXPECT_EQ(sopenVariableByteArray("bad", 0, 0), nullptr);
}

// Bytes taken in place move the stream as reading them would: reads,
// positions and the end after them are those of reading the same counts.
TEST(StreamMemory, TakenInPlaceAsIfRead) {
  char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  AlStream* s = sopenFixedByteArray(data, 10, "r");
  const unsigned char* at = smemory_take(s, 3);
  // The address lies inside the caller's own array: nothing is copied. A count of 0 is allowed too
  // and gives the address of the next byte without moving.
  ASSERT_EQ(at, reinterpret_cast<unsigned char*>(data));
  EXPECT_EQ(stream_stell(s, 0), 3);
  EXPECT_EQ(sgetc(s), '3');
  at = smemory_take(s, 0);
  EXPECT_EQ(at, reinterpret_cast<unsigned char*>(data) + 4);
  EXPECT_EQ(smemory_take(s, 7), nullptr);  // six are left: nothing moves
  EXPECT_EQ(smemory_take(s, -1), nullptr);
  EXPECT_EQ(stream_stell(s, 0), 4);
  ASSERT_NE(smemory_take(s, 6), nullptr);
  EXPECT_EQ(stream_stell(s, 0), 10);
  EXPECT_FALSE(s->flags & AL_S_EOF);  // the end is told by the next read
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_TRUE(s->flags & AL_S_EOF);
  EXPECT_EQ(sclose(s), 0);

  // After a write the position is the device's; taking follows it.
  char bytes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  AlStream* both = sopenFixedByteArray(bytes, 6, "r+");
  EXPECT_EQ(sputs("XY", both), 2);
  // The two bytes written moved the position to 2, so reading goes on with 'c'. Taking two more
  // gives "de" and leaves the position at 5.
  EXPECT_EQ(sgetc(both), 'c');
  at = smemory_take(both, 2);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(at), 2), "de");
  EXPECT_EQ(stream_stell(both, 0), 5);
  EXPECT_EQ(sclose(both), 0);

  // Other streams and a stream not open for reading take nothing.
  AlStream* out = sopenVariableByteArray("w", 0, 0);
  EXPECT_EQ(sputs("hello", out), 5);
  EXPECT_EQ(smemory_take(out, 1), nullptr);
  EXPECT_EQ(sclose(out), 0);
  Source src;
  AlStream* other = open_source(&src, 16);
  EXPECT_EQ(smemory_take(other, 0), nullptr);
  EXPECT_EQ(sclose(other), 0);
}

}  // namespace
