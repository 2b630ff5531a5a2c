// Loading a 1 MB object made by the writer peer (open, read, checks,
// checksum, tables; then released), against reading the same file into
// memory with read(2). Prints the ratio of the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/al_fname.h"
#include "logic/mir/mir/obj/obj_loader.h"

namespace {

std::string object_file;

void BM_ObjectLoad(benchmark::State& state) {
  for (auto _ : state) {
    KobjError e;
    oic* o = object_in_core(object_file.c_str(), &e, 0, 1, 0);
    if (!o) {
      state.SkipWithError(e.text);
      break;
    }
    o->use_count = 1;
    update_oic(o);
  }
}

void BM_ReadFile(benchmark::State& state) {
  std::vector<char> buffer;
  for (auto _ : state) {
    int fd = open(object_file.c_str(), O_RDONLY);
    off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    buffer.assign(static_cast<size_t>(size), 0);
    ssize_t n = read(fd, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(n);
    close(fd);
  }
}

#define KSE_BENCH_OPTIONS Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ObjectLoad)->KSE_BENCH_OPTIONS;
BENCHMARK(BM_ReadFile)->KSE_BENCH_OPTIONS;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/obj_bench.XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!mkdtemp(dir.data())) {
    perror("mkdtemp");
    return 2;
  }
  object_file = std::string(dir.data()) + "/obig1100";
  const std::string command = "python3 " KSE_SOURCE_DIR "/test/peers/objwriter/kobjwriter.py --big 1048576 " + object_file;
  if (std::system(command.c_str()) != 0) {
    fprintf(stderr, "the object writer peer failed\n");
    return 2;
  }
  al_fname_install();
  init_dll__hash_tables();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto a = reporter.medians.find("BM_ObjectLoad");
  auto b = reporter.medians.find("BM_ReadFile");
  if (a != reporter.medians.end() && b != reporter.medians.end() && b->second > 0)
    printf("\nratio %-34s %5.2f  (aim <= 3.0)\n", "load 1 MB object / read", a->second / b->second);
  unlink(object_file.c_str());
  rmdir(dir.data());
  return 0;
}
