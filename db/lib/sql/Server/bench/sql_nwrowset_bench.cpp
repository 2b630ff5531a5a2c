// Encoding one million rows of eight columns (four of them unchanged from
// row to row) with SQLNetWorkRowSet, against writing the same values with
// memcpy into a byte vector, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "db/lib/sql/Server/sql_nwrowset.h"
#include "test/bench/kse_bench.h"

namespace {

constexpr int kRows = 1'000'000;
constexpr int kCols = 8;
constexpr int kFetch = 1000;  // rows of one Fetch

// Columns 0-3 change every row (integer, integer, real, 8-byte string);
// 4-7 stay (integer, real, two 8-byte strings).
void Fill(SQLValueStore* v, int row) {
  char text[8];
  std::memcpy(text, "row00000", 8);
  text[7] = static_cast<char>('0' + row % 10);
  text[6] = static_cast<char>('0' + row / 10 % 10);
  v[0].SetInteger(row);
  v[1].SetInteger(row * 3);
  v[2].SetReal(row * 0.5);
  v[3].SetString(text, 8);
}

void RowSet(benchmark::State& state) {
  SQLValueStore v[kCols];
  const SQLValueStore* row[kCols];
  for (int c = 0; c < kCols; ++c) row[c] = &v[c];
  v[4].SetInteger(42);
  v[5].SetReal(3.25);
  v[6].SetString("constant", 8);
  v[7].SetString("unchangd", 8);
  for (auto _ : state) {
    SQLNetWorkRowSet set(kCols);
    int64_t bytes = 0;
    for (int r = 0; r < kRows; ++r) {
      if (r % kFetch == 0) {
        bytes += set.Rows().Length();
        set.Reset();
      }
      Fill(v, r);
      set.AddRow(row);
    }
    bytes += set.Rows().Length();
    benchmark::DoNotOptimize(bytes);
  }
}

// The eight values of every row copied into a byte vector, reused per
// Fetch as the row set's string is.
void ByteVector(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<char> out;
    size_t len = 0;
    int64_t bytes = 0;
    auto put = [&](const void* p, size_t n) {
      if (len + n > out.size()) out.resize(out.empty() ? 20 : out.size() * 2 + n);
      std::memcpy(out.data() + len, p, n);
      len += n;
    };
    for (int r = 0; r < kRows; ++r) {
      if (r % kFetch == 0) {
        bytes += static_cast<int64_t>(len);
        len = 0;
      }
      char text[8];
      std::memcpy(text, "row00000", 8);
      text[7] = static_cast<char>('0' + r % 10);
      text[6] = static_cast<char>('0' + r / 10 % 10);
      const int32_t a = r, b = r * 3, c = 42;
      const double d = r * 0.5, e = 3.25;
      put(&a, 4);
      put(&b, 4);
      put(&d, 8);
      put(text, 8);
      put(&c, 4);
      put(&e, 8);
      put("constant", 8);
      put("unchangd", 8);
    }
    bytes += static_cast<int64_t>(len);
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(RowSet)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ByteVector)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  ksebench::run_pairs(argc, argv, {{"SQLNetWorkRowSet / memcpy byte vector", "RowSet/iterations:1",
                                    "ByteVector/iterations:1", 1.5}});
  return 0;
}
