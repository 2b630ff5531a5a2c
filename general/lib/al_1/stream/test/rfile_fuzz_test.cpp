// Remote-file client against arbitrary server replies: every operation is
// run over replies made of random fields (texts of any length, terminated
// or not, shorts and longs of any value) and random bytes; nothing may read
// or write out of bounds (the sanitizers watch) and every call must end.
// KSE_FUZZ_SECONDS sets the run time (default 1; a minute for a real run:
//   KSE_FUZZ_SECONDS=60 build/tests/al_1_test --gtest_filter='RemoteReplyFuzz.*').
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "general/lib/al_1/stream/al_rfile.h"

namespace {

std::string reply;  // what the fake server answers with

int fake_attach(const char*, AlStream* streams[2], int, int, char**) {
  streams[0] = sopenFixedByteArray(reply.data(), static_cast<int32_t>(reply.size()), "r");
  streams[1] = sopenVariableByteArray("w", 0, 0);
  return streams[0] && streams[1] ? 0 : -1;
}

std::string make_reply(std::mt19937& rng) {
  std::string out;
  auto pick = [&](uint32_t n) { return rng() % n; };
  if (pick(5) == 0) {
    size_t n = pick(300);
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(rng());
    return out;
  }
  int fields = 1 + static_cast<int>(pick(14));
  for (int f = 0; f < fields; ++f) {
    switch (pick(5)) {
      case 0: {  // a text, sometimes longer than any buffer, sometimes unterminated
        size_t n = pick(4) == 0 ? pick(5000) : pick(20);
        for (size_t i = 0; i < n; ++i) out += static_cast<char>('a' + pick(26));
        if (pick(8) != 0) out += '\0';
        break;
      }
      case 1: out += std::string("\0\0", 2); break;  // status 0
      case 2: {
        uint16_t v = static_cast<uint16_t>(rng());
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v);
        break;
      }
      default: {
        static const uint32_t interesting[] = {0, 1, 4087, 4088, 4089, 0x7fffffff, 0x80000000, 0xffffffff, 100000};
        uint32_t v = pick(2) ? interesting[pick(9)] : static_cast<uint32_t>(rng());
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
        break;
      }
    }
  }
  return out;
}

void run_operation(int which, std::mt19937& rng) {
  struct stat st;
  char buffer[5000];
  switch (which) {
    case 0:
    case 1: {
      AlStream* s = kelo_sopen("fuzzhost!/some/file", which == 0 ? "r" : "w+");
      if (!s) return;
      if (which == 0) {
        sread_blok(buffer, static_cast<int>(rng() % sizeof buffer), s);
        sseek(s, static_cast<int32_t>(rng() % 10000), SEEK_SET);
        sgetc(s);
      } else {
        swrite_blok(buffer, static_cast<int>(rng() % sizeof buffer), s);
        sflush(s);
        stream_fstat(s, &st);
        stream_lock(s, 1 + static_cast<int>(rng() % 4), 0, 10);
        stream_islocked(s, 2, 0, 10);
        stream_isBinModeCompatible(s);
      }
      sclose(s);
      return;
    }
    case 2: stream_stat("fuzzhost!/x", &st); return;
    case 3: {
      StreamDir* d = stream_opentree("fuzzhost!/dir", 3);
      if (!d) return;
      int kind;
      int32_t v1, v2;
      for (int i = 0; i < 5 && stream_readdir(d, 0, &kind, &v1, &v2); ++i) {
      }
      stream_rewinddir(d);
      stream_closedir(d);
      return;
    }
    case 4: {
      char volume[16];
      int kind;
      uint32_t serial;
      stream_diskinfo("fuzzhost!/", &kind, volume, sizeof volume, &serial);
      return;
    }
    case 5: stream_cp("fuzzhost!/a", "fuzzhost!/b"); return;
    case 6: stream_mkdir("fuzzhost!/d"); stream_access("fuzzhost!/d", 6); return;
    default: stream_rm("fuzzhost!/f"); return;
  }
}

TEST(RemoteReplyFuzz, EveryOperationSurvivesArbitraryReplies) {
  const char* env = std::getenv("KSE_FUZZ_SECONDS");
  const double seconds = env ? std::atof(env) : 1.0;
  al_set_remote_attach(fake_attach);
  std::mt19937 rng(34);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    reply = make_reply(rng);
    run_operation(static_cast<int>(rng() % 8), rng);
    close_stream_servers();
    ++runs;
  }
  al_set_remote_attach(nullptr);
  EXPECT_GT(runs, 100);
}

TEST(RemoteReplyFuzz, OversizedReadCountEndsTheRequest) {
  // open: expanded name, status 0, id 1; read: status 0, count 5,000 for 4,088 asked.
  reply = std::string("/f\0\0\0\0\x01\0\0\0\0\x13\x88", 14) + std::string(5000, 'z');
  al_set_remote_attach(fake_attach);
  AlStream* s = kelo_sopen("fuzzhost!/f", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(get_last_exploded_fname_ptr()), "fuzzhost!/f");
  char buffer[100];
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sread_blok(buffer, sizeof buffer, s), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("byte count outside the request in the reply to request 102"), std::string::npos) << err;
  EXPECT_EQ(sclose(s), -1);
  EXPECT_EQ(errno, EBADF);
  close_stream_servers();
  al_set_remote_attach(nullptr);
}

}  // namespace
