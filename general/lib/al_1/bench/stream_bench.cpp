// Stream speed against its peers in one run: byte-at-a-time reads and
// writes against getc_unlocked/putc_unlocked, and a block copy against cat
// (in 10,000-byte blocks also against dd of that block size) on the same
// file. Prints the median ratios (stream / peer).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_stream.h"
#include "test/bench/kse_bench.h"

namespace {

// Measures reading, writing and copying files through the stream layer, stdio and external
// commands. main creates a private directory and fills the two input files before the benchmarks
// run, then removes everything afterwards. Each timed pass includes opening and closing its files,
// or starting the command, and the writing passes share one output file that every pass
// overwrites. The registered names and the pairs in main must agree, since the results are matched
// by name.
constexpr size_t kByteFileSize = 16u << 20;  // byte-at-a-time runs
constexpr size_t kCopyFileSize = 64u << 20;  // block copies
constexpr int kCopyBlock = 128 << 10;        // what cat uses per read

// Set by main before run_pairs, and only read by the benchmarks.
std::string work_dir;
std::string byte_file, copy_file, out_file;

void make_file(const std::string& path, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    exit(2);
  }
  // A xorshift generator gives the same varied bytes on every run. Its start value must not be
  // zero, because zero would shift and xor to zero forever.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    putc_unlocked(static_cast<int>(x >> 24), f);
  }
  fclose(f);
}

void BM_StreamGetc(benchmark::State& state) {
  for (auto _ : state) {
    AlStream* s = kelo_sopen(byte_file.c_str(), "rb");
    // The sum makes the bytes read count as used, so the loop cannot be optimized away.
    unsigned sum = 0;
    int c;
    while ((c = sgetc(s)) >= 0) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
    sclose(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kByteFileSize));
}

void BM_StdioGetc(benchmark::State& state) {
  for (auto _ : state) {
    FILE* f = fopen(byte_file.c_str(), "rb");
    unsigned sum = 0;
    int c;
    while ((c = getc_unlocked(f)) != EOF) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
    fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kByteFileSize));
}

void BM_StreamPutc(benchmark::State& state) {
  for (auto _ : state) {
    AlStream* s = kelo_sopen(out_file.c_str(), "wb");
    // Writes the values 0 to 127 over and over; the stdio counterpart writes the same bytes.
    for (size_t i = 0; i < kByteFileSize; ++i) sputc(static_cast<int>(i & 0x7f), s);
    sclose(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kByteFileSize));
}

void BM_StdioPutc(benchmark::State& state) {
  for (auto _ : state) {
    FILE* f = fopen(out_file.c_str(), "wb");
    for (size_t i = 0; i < kByteFileSize; ++i) putc_unlocked(static_cast<int>(i & 0x7f), f);
    fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kByteFileSize));
}

void BM_StreamBlockCopy(benchmark::State& state) {
  // The block size comes from the Arg values at the registration below.
  int block = static_cast<int>(state.range(0));
  std::vector<char> buf(static_cast<size_t>(block));
  for (auto _ : state) {
    AlStream* in = kelo_sopen(copy_file.c_str(), "rb");
    AlStream* out = kelo_sopen(out_file.c_str(), "wb");
    // Writing n bytes rather than a full block handles a short last read: 64 MiB in blocks of
    // 10,000 gives 6710 full blocks and one of 8864 bytes.
    int n;
    while ((n = sread_blok(buf.data(), block, in)) > 0) swrite_blok(buf.data(), n, out);
    sclose(in);
    sclose(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCopyFileSize));
}

void BM_CatCopy(benchmark::State& state) {
  // The quotes keep a path with blanks as one shell word. The time measured covers starting the
  // shell and cat as well as the copy.
  std::string command = "cat '" + copy_file + "' > '" + out_file + "'";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCopyFileSize));
}

// The same copy in blocks of 10,000 bytes by dd: one read and one write a
// block, the calls a 10,000-byte block copy cannot do without.
void BM_DdCopy(benchmark::State& state) {
  std::string command = "dd if='" + copy_file + "' of='" + out_file + "' bs=10000 status=none";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCopyFileSize));
}

// Wall-clock time is needed because the work of cat and dd runs in child processes, whose CPU time
// is not charged to this one. UseRealTime also adds "/real_time" to the names.
#define KSE_BENCH_OPTIONS UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_StreamGetc)->KSE_BENCH_OPTIONS;
BENCHMARK(BM_StdioGetc)->KSE_BENCH_OPTIONS;
BENCHMARK(BM_StreamPutc)->KSE_BENCH_OPTIONS;
BENCHMARK(BM_StdioPutc)->KSE_BENCH_OPTIONS;
// Each Arg registers a run of its own, with the value in its name:
// "BM_StreamBlockCopy/131072/real_time" and "BM_StreamBlockCopy/10000/real_time".
BENCHMARK(BM_StreamBlockCopy)->Arg(kCopyBlock)->Arg(10000)->KSE_BENCH_OPTIONS;
BENCHMARK(BM_CatCopy)->KSE_BENCH_OPTIONS;
BENCHMARK(BM_DdCopy)->KSE_BENCH_OPTIONS;

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, and /tmp is used.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/stream_bench.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy of the
  // pattern.
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!mkdtemp(dir.data())) {
    perror("mkdtemp");
    return 2;
  }
  work_dir = dir.data();
  byte_file = work_dir + "/bytes";
  copy_file = work_dir + "/copy";
  out_file = work_dir + "/out";
  make_file(byte_file, kByteFileSize);
  make_file(copy_file, kCopyFileSize);

  ksebench::run_pairs(argc, argv,
                      {{"sgetc / getc_unlocked", "BM_StreamGetc/real_time", "BM_StdioGetc/real_time", 1.5},
                       {"sputc / putc_unlocked", "BM_StreamPutc/real_time", "BM_StdioPutc/real_time", 1.5},
                       {"block copy 128 KiB / cat", "BM_StreamBlockCopy/131072/real_time", "BM_CatCopy/real_time", 1.5},
                       {"block copy 10000 / cat", "BM_StreamBlockCopy/10000/real_time", "BM_CatCopy/real_time", 1.5},
                       {"block copy 10000 / dd bs=10000", "BM_StreamBlockCopy/10000/real_time", "BM_DdCopy/real_time",
                        0}});

  // The files go first, since rmdir removes only an empty directory.
  unlink(byte_file.c_str());
  unlink(copy_file.c_str());
  unlink(out_file.c_str());
  rmdir(work_dir.c_str());
  return 0;
}
