// The row data store against stdio: 1,000,000 rows of 200 bytes written as
// change records (spilling past 64 KB) and read back, against writing and
// reading the same bytes with fwrite and fread. Prints the median ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/qp/rds/qp_rds.h"
#include "test/bench/kse_bench.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kRowLength = 200;
constexpr int kPool = 1024;  // distinct row images the rows cycle through

std::string work_dir;
std::vector<unsigned char> pool;

// A row of ten columns: an i32 row number, two i16, a double, a 30-byte long
// text, three texts of 20, and a 64-byte long text, 200 bytes in all.
const RdsColumn kColumns[] = {
    {RDS_LONG, 0, 0, 4, 0, 1},       {RDS_SHORT, 0, 0, 2, 4, 1},      {RDS_SHORT, 0, 0, 2, 6, 1},
    {RDS_DOUBLE, 0, 0, 8, 8, 1},     {RDS_LONGTEXT, 0, 0, 30, 16, 1}, {RDS_TEXT, 0, 0, 20, 46, 1},
    {RDS_TEXT, 0, 0, 20, 66, 1},     {RDS_TEXT, 0, 0, 20, 86, 1},     {RDS_LONGTEXT, 0, 0, 64, 106, 1},
    {RDS_LONGTEXT, 0, 0, 30, 170, 1},
};

void make_row(int n, unsigned char* row) {
  memcpy(row, pool.data() + static_cast<size_t>(n % kPool) * kRowLength, kRowLength);
  row[0] = static_cast<unsigned char>(n >> 24);
  row[1] = static_cast<unsigned char>(n >> 16);
  row[2] = static_cast<unsigned char>(n >> 8);
  row[3] = static_cast<unsigned char>(n);
}

void BM_RdsChanges(benchmark::State& state) {
  unsigned char row[kRowLength];
  for (auto _ : state) {
    rds* s = rds_open(0, RDS_CHANGES, kColumns, 10, kRowLength);
    for (int n = 0; n < kRows; ++n) {
      make_row(n, row);
      if (rds_put_seq(s, row) != 0) state.SkipWithError("put failed");
    }
    unsigned sum = 0;
    while (rds_get_seq(s, row) == 0) sum += row[3];
    benchmark::DoNotOptimize(sum);
    rds_close(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRows * kRowLength);
}

void BM_Stdio(benchmark::State& state) {
  unsigned char row[kRowLength];
  std::string path = work_dir + "/stdio";
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "w+b");
    for (int n = 0; n < kRows; ++n) {
      make_row(n, row);
      if (fwrite(row, kRowLength, 1, f) != 1) state.SkipWithError("fwrite failed");
    }
    rewind(f);
    unsigned sum = 0;
    while (fread(row, kRowLength, 1, f) == 1) sum += row[3];
    benchmark::DoNotOptimize(sum);
    fclose(f);
    unlink(path.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRows * kRowLength);
}

BENCHMARK(BM_RdsChanges)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stdio)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rds_bench.XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!mkdtemp(dir.data())) {
    perror("mkdtemp");
    return 2;
  }
  work_dir = dir.data();
  setenv("KSE_TMP", work_dir.c_str(), 1);  // the spill files go there
  pool.resize(static_cast<size_t>(kPool) * kRowLength);
  uint32_t x = 2463534242u;
  for (unsigned char& b : pool) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(' ' + (x >> 24) % 95);
  }
  ksebench::run_pairs(argc, argv,
                      {{"change-record store / fwrite+fread, 1M rows of 200 bytes", "BM_RdsChanges/real_time",
                        "BM_Stdio/real_time", 3.0}});
  rmdir(work_dir.c_str());
  return 0;
}
