// Appending and reading 10 million mixed items through SQLTokenString
// against a plain byte vector written and read with memcpy, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "db/lib/sql/NetWork/sql_tokenstring.h"
#include "test/bench/kse_bench.h"

namespace {

constexpr int kItems = 10'000'000;
const char kText[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

void TokenString(benchmark::State& state) {
  for (auto _ : state) {
    // Starts at 20 bytes, so the time includes all the growth up to about 70 million bytes (28 per
    // round).
    SQLTokenString t(20);
    for (int k = 0; k < kItems; k += 4) {
      // The mask keeps the code within 0 to 1023, which fits 16 bits.
      t.AppendToken(static_cast<int16_t>(k & 0x3ff));
      t.AppendBs4(k);
      t.AppendDouble(k * 0.5);
      t.AppendMemory(kText, 8);
    }
    int64_t sum = 0;
    for (int k = 0; k < kItems; k += 4) {
      // The reads must follow the order of the appends, because each one checks the type byte it
      // meets.
      sum += t.GetToken();
      sum += t.GetBs4();
      sum += static_cast<int64_t>(t.GetDouble());
      const char* p;
      int16_t n;
      t.GetMemory(&p, &n);
      sum += n + p[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The same bytes with a vector that grows by doubling and memcpy, unchecked.
void ByteVector(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<char> v;
    size_t len = 0;
    auto put = [&](char type, const void* payload, size_t n) {
      // The vector's size serves as the capacity and len as the used length. The first item makes
      // it 20 bytes, and later growth doubles it and adds the item's size, so one step is enough.
      if (len + 1 + n > v.size()) v.resize(v.empty() ? 20 : v.size() * 2 + 1 + n);
      v[len] = type;
      std::memcpy(v.data() + len + 1, payload, n);
      len += 1 + n;
    };
    for (int k = 0; k < kItems; k += 4) {
      int16_t code = static_cast<int16_t>(k & 0x3ff);
      double d = k * 0.5;
      int16_t n = 8;
      put(7, &code, 2);
      put(3, &k, 4);
      put(5, &d, 8);
      // Length word and text go in as one payload of 10 bytes, which gives the 11 bytes of a
      // memory item.
      char mem[10];
      std::memcpy(mem, &n, 2);
      std::memcpy(mem + 2, kText, 8);
      put(6, mem, 10);
    }
    int64_t sum = 0;
    size_t at = 0;
    for (int k = 0; k < kItems; k += 4) {
      int16_t code;
      int32_t i;
      double d;
      int16_t n;
      // Each read skips the type byte without looking at it, then moves on by the item's full
      // size: 3, 5, 9 and 11 bytes.
      std::memcpy(&code, v.data() + at + 1, 2);
      at += 3;
      std::memcpy(&i, v.data() + at + 1, 4);
      at += 5;
      std::memcpy(&d, v.data() + at + 1, 8);
      at += 9;
      std::memcpy(&n, v.data() + at + 1, 2);
      const char* p = v.data() + at + 3;
      at += 3 + static_cast<size_t>(n);
      sum += code + i + static_cast<int64_t>(d) + n + p[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The fixed iteration count adds "/iterations:1" to the benchmark's name, and main looks the pair
// up by that name, so the two must change together.
BENCHMARK(TokenString)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ByteVector)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  ksebench::run_pairs(argc, argv, {{"SQLTokenString / memcpy byte vector", "TokenString/iterations:1",
                                    "ByteVector/iterations:1", 1.5}});
  return 0;
}
