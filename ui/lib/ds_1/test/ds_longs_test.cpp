// Long and point arrays on a buffered stream, given as 32-bit values or as
// 16-bit values sent widened: the values go big-endian partly straight into
// the output buffer and partly through the stream, so the bytes must be the
// same wherever the array starts in the buffer and however long it is, and
// a request that did not fit must be flushed at its end.
#include <unistd.h>

#include <vector>

#include "ds_fixture.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace ds_longs_test {
namespace {

using namespace dstest;
using DsLongsTest = DsTest;

std::string be16(int v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string be32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>(u & 0xFF)};
}
std::string head(int type, int32_t process, int32_t object, int32_t count) {
  return "\x9A\xEA" + be16(1) + be16(type) + be32(process) + be32(object) + be32(count);
}

TEST_F(DsLongsTest, ArraysAcrossTheBufferKeepTheirBytes) {
  // Bytes already in the buffer before the array's request, and array
  // lengths: empty, shorter than a vector, odd, across one and two buffers.
  const int fillers[] = {0, 23, 4000, 4071, 4072, 4073, 4090, 4095};
  const int32_t counts[] = {0, 3, 9, 17, 1023, 2500};
  for (bool widened : {false, true}) {
  for (int filler : fillers) {
    for (int32_t n : counts) {
      SCOPED_TRACE("filler " + std::to_string(filler) + ", count " + std::to_string(n) + (widened ? ", widened" : ""));
      const int in = output_to_pipe();
      ASSERT_GE(in, 0);

      std::string expected;
      if (filler > 0) {
        // A PrintString of one text: 18 + 2 + the text + its zero byte.
        const std::string text(static_cast<size_t>(filler - 21 > 0 ? filler - 21 : 0), 't');
        DsSetRequest(PrintString, 1, 2);
        DsSetAttribute(DsNstring, text.c_str());
        DsSendRequest();
        expected = head(PrintString, 1, 2, 1) + be16(DsNstring) + text + std::string(1, '\0');
      }
      const int before = static_cast<int>(expected.size());
      std::vector<int32_t> values(static_cast<size_t>(n));
      std::vector<int16_t> narrow(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) {
        values[k] = static_cast<int32_t>(0x01020384u * static_cast<uint32_t>(k + 1)) ^ -k;
        if (widened) values[k] = narrow[k] = static_cast<int16_t>(values[k]);  // both signs
      }
      DsSetRequest(CreateSubObject, 7, 40);
      if (widened)
        DsSetWidenedAttribute(DsNpointArray, narrow.data(), n);
      else
        DsSetAttribute(DsNpointArray, values.data(), n);
      DsSendRequest();
      expected += head(CreateSubObject, 7, 40, 1) + be16(DsNpointArray) + be32(n);
      for (int32_t v : values) expected += be32(v);

      const std::string early = readable(in);
      const bool fits = before + 24 + 4 * n <= AL_STREAM_BUFSIZE;
      if (!fits) {
        EXPECT_EQ(early.size(), expected.size()) << "ran short, so flushed at its end";
      }
      DsFlush();
      EXPECT_EQ(early + readable(in), expected);
      close(in);
    }
  }
  }
}

}  // namespace
}  // namespace ds_longs_test
