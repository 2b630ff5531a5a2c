// Throughput of compress and compress -d against ncompress, and of SHA-1
// against sha1sum, on the same 100 MB input in one run; prints the ratios
// (ours / peer, median real time; below 1 means faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/al_sha.h"

namespace {

constexpr size_t kSize = 100u << 20;
std::string dir;

std::string path(const char* name) { return dir + "/" + name; }

// Text-like records with some binary noise, so that the table fills and
// clears as on real data.
void make_input() {
  static const char* words[] = {"customer ", "order ", "0000421 ", "EUR ", "Amsterdam\n", "status=open ",
                                "qty ", "2024-01-31 ", "line ", "total\t", "kelo ", "row "};
  std::mt19937 gen(1);
  std::string data;
  data.reserve(kSize);
  while (data.size() < kSize) {
    if (gen() % 50 == 0) {
      for (int i = 0; i < 64; ++i) data += static_cast<char>(gen());
    } else {
      data += words[gen() % 12];
    }
  }
  data.resize(kSize);
  FILE* f = std::fopen(path("input").c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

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
    while ((n = std::fread(data.data(), 1, 1 << 16, g)) > 0) SecureHash_AddData(&ctx, data.data(), static_cast<uint32_t>(n));
    std::fclose(g);
    benchmark::DoNotOptimize(SecureHash_ComputeOutput(&ctx));
  }
  (void)got;
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(kSize));
}
void BM_sha1_sha1sum(benchmark::State& s) { shell(s, "sha1sum < " + path("input") + " > /dev/null"); }

BENCHMARK(BM_compress_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_compress_ncompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_decompress_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_decompress_ncompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_sha1_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_sha1_sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

// Keeps the median real time of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/compressbenchXXXXXX";
  if (!mkdtemp(pattern)) return 1;
  dir = pattern;
  make_input();
  // The compressed peer file exists before the decompression runs.
  std::system(("/usr/bin/compress -c < " + path("input") + " > " + path("theirs.Z")).c_str());
  // Ours and the peer's repetitions alternate in random order, so that load
  // from other processes on the machine hits both alike. An explicit flag on
  // the command line still wins.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* a, const char* b) {
    if (reporter.median.count(a) && reporter.median.count(b))
      std::printf("%-24s ours/peer = %.2f\n", what, reporter.median[a] / reporter.median[b]);
  };
  ratio("compress", "BM_compress_ours", "BM_compress_ncompress");
  ratio("compress -d", "BM_decompress_ours", "BM_decompress_ncompress");
  ratio("SHA-1 vs sha1sum", "BM_sha1_ours", "BM_sha1_sha1sum");
  std::FILE* z = std::fopen(path("ours.Z").c_str(), "rb");
  std::FILE* t = std::fopen(path("theirs.Z").c_str(), "rb");
  if (z && t) {
    std::fseek(z, 0, SEEK_END);
    std::fseek(t, 0, SEEK_END);
    std::printf("%-24s ours %ld bytes, ncompress %ld bytes\n", "compressed size", std::ftell(z), std::ftell(t));
  }
  if (z) std::fclose(z);
  if (t) std::fclose(t);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
