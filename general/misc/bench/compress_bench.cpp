// Throughput of compress and compress -d against ncompress, and of SHA-1
// against sha1sum, on the same 100 MB input in one run; prints the ratios
// (ours / peer, median over alternating rounds; below 1 means faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_sha.h"
#include "test/bench/kse_bench.h"

namespace {

// 100u << 20 is 104,857,600 bytes. This is the uncompressed size, and the throughput of the
// decompression runs is counted against it too.
constexpr size_t kSize = 100u << 20;
// Set by main before make_input; path() builds every file name from it, so nothing may call path()
// earlier.
std::string dir;

std::string path(const char* name) { return dir + "/" + name; }

// Text-like records with some binary noise, so that the table fills and
// clears as on real data.
void make_input() {
  static const char* words[] = {"customer ", "order ",      "0000421 ", "EUR ",    "Amsterdam\n", "status=open ",
                                "qty ",      "2024-01-31 ", "line ",    "total\t", "kelo ",       "row "};
  // The fixed seed gives the same bytes on every run, so ratios from separate runs refer to the
  // same input.
  std::mt19937 gen(1);
  std::string data;
  data.reserve(kSize);
  while (data.size() < kSize) {
    // One pass in 50 on average adds 64 random bytes. The words average 7 bytes, so 49 word passes
    // add about 343 bytes and noise makes up roughly 16% of the data.
    if (gen() % 50 == 0) {
      for (int i = 0; i < 64; ++i) data += static_cast<char>(gen());
    } else {
      data += words[gen() % 12];
    }
  }
  // The last append can overshoot; cutting back makes the file exactly the size that the
  // throughput figures assume.
  data.resize(kSize);
  FILE* f = std::fopen(path("input").c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// Runs the command through the system shell, which handles the redirections. The measured time
// therefore includes starting the shell and the program.
void shell(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

std::string ours() { return std::string(KSE_BINARY_DIR) + "/bin/compress"; }

void BM_compress_ours(benchmark::State& s) { shell(s, ours() + " -c < " + path("input") + " > " + path("ours.Z")); }
void BM_compress_ncompress(benchmark::State& s) {
  shell(s, "/usr/bin/compress -c < " + path("input") + " > " + path("theirs.Z"));
}
// Reads the peer's output, not ours.Z, so both decompressors work on identical compressed data.
void BM_decompress_ours(benchmark::State& s) { shell(s, ours() + " -dc < " + path("theirs.Z") + " > /dev/null"); }
void BM_decompress_ncompress(benchmark::State& s) {
  shell(s, "/usr/bin/uncompress.real -c < " + path("theirs.Z") + " > /dev/null");
}
void BM_sha1_ours(benchmark::State& s) {
  std::vector<char> data(kSize);
  FILE* f = std::fopen(path("input").c_str(), "rb");
  size_t got = std::fread(data.data(), 1, data.size(), f);
  std::fclose(f);
  for (auto _ : s) {
    // Read the file as sha1sum does, then hash it.
    FILE* g = std::fopen(path("input").c_str(), "rb");
    SecureHashContext ctx;
    SecureHash_Initialize(&ctx);
    size_t n;
    // Chunks of 65,536 bytes reuse the front of the buffer; the full input takes 1,600 of them,
    // and the next read returns 0 and ends the loop.
    while ((n = std::fread(data.data(), 1, 1 << 16, g)) > 0)
      SecureHash_AddData(&ctx, data.data(), static_cast<uint32_t>(n));
    std::fclose(g);
    benchmark::DoNotOptimize(SecureHash_ComputeOutput(&ctx));
  }
  (void)got;
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(kSize));
}
void BM_sha1_sha1sum(benchmark::State& s) { shell(s, "sha1sum < " + path("input") + " > /dev/null"); }

// The work happens in child processes, so wall time is what counts. UseRealTime also adds the
// "/real_time" suffix that the names given to run_pairs must carry.
BENCHMARK(BM_compress_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_compress_ncompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decompress_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decompress_ncompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sha1_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sha1_sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp overwrites the six X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/compressbenchXXXXXX";
  if (!mkdtemp(pattern)) return 1;
  dir = pattern;
  make_input();
  // The compressed peer file exists before the decompression runs.
  std::system(("/usr/bin/compress -c < " + path("input") + " > " + path("theirs.Z")).c_str());
  ksebench::run_pairs(argc, argv,
                      {{"compress / ncompress", "BM_compress_ours/real_time", "BM_compress_ncompress/real_time"},
                       {"compress -d / ncompress", "BM_decompress_ours/real_time", "BM_decompress_ncompress/real_time"},
                       {"SHA-1 / sha1sum", "BM_sha1_ours/real_time", "BM_sha1_sha1sum/real_time"}});
  std::FILE* z = std::fopen(path("ours.Z").c_str(), "rb");
  std::FILE* t = std::fopen(path("theirs.Z").c_str(), "rb");
  if (z && t) {
    // With the position at the end, ftell gives the file size in bytes.
    std::fseek(z, 0, SEEK_END);
    std::fseek(t, 0, SEEK_END);
    std::printf("%-24s ours %ld bytes, ncompress %ld bytes\n", "compressed size", std::ftell(z), std::ftell(t));
  }
  if (z) std::fclose(z);
  if (t) std::fclose(t);
  // Comes last because the size report above still needs both compressed files.
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
