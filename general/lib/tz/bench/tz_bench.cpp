// Local-time conversion against glibc's localtime_r on the same zone file,
// and mktime against glibc's mktime; prints the median ratio of each pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "general/lib/tz/kelo_tz.h"
#include "test/bench/kse_bench.h"

namespace {

const char kZone[] = "Europe/Amsterdam";

// The fixed seed gives both sides of a pair the same times. The size is a power of two, so that
// index & 4095 wraps around the samples.
std::vector<int32_t> sample_times() {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int32_t> any(0, INT32_MAX);
  std::vector<int32_t> out(4096);
  for (int32_t& t : out) t = any(rng);
  return out;
}

void BM_kelo_localtime(benchmark::State& state) {
  const std::vector<int32_t> times = sample_times();
  // Only stores the name; the first kelo_localtime loads the zone, and later calls find the name
  // unchanged and keep it.
  kelo_timezone_set(kZone);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelo_localtime(&times[i++ & 4095]));
  }
}

void BM_glibc_localtime_r(benchmark::State& state) {
  const std::vector<int32_t> times = sample_times();
  struct tm r;
  size_t i = 0;
  for (auto _ : state) {
    const time_t t = times[i++ & 4095];
    benchmark::DoNotOptimize(localtime_r(&t, &r));
  }
}

std::vector<struct tm> sample_records() {
  std::vector<struct tm> out;
  for (int32_t t : sample_times()) {
    const time_t tt = t;
    struct tm r;
    localtime_r(&tt, &r);
    // Leaves standard or daylight time for mktime to find out, so the benchmarks include that
    // decision.
    r.tm_isdst = -1;
    out.push_back(r);
  }
  return out;
}

void BM_kelo_mktime(benchmark::State& state) {
  const std::vector<struct tm> records = sample_records();
  kelo_timezone_set(kZone);
  size_t i = 0;
  for (auto _ : state) {
    // A fresh copy each round, because the conversion rewrites the record and would replace the -1
    // in tm_isdst.
    struct tm r = records[i++ & 4095];
    benchmark::DoNotOptimize(kelo_mktime(&r));
  }
}

void BM_glibc_mktime(benchmark::State& state) {
  const std::vector<struct tm> records = sample_records();
  size_t i = 0;
  for (auto _ : state) {
    struct tm r = records[i++ & 4095];
    benchmark::DoNotOptimize(mktime(&r));
  }
}

BENCHMARK(BM_kelo_localtime);
BENCHMARK(BM_glibc_localtime_r);
BENCHMARK(BM_kelo_mktime);
BENCHMARK(BM_glibc_mktime);

}  // namespace

int main(int argc, char** argv) {
  // An installation root whose zone files are the system's.
  char pattern[] = "/tmp/kse_tz_bench_XXXXXX";
  // mkdtemp fills in the pattern in place, so root is taken from it only afterwards.
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::create_directory_symlink("/usr/share/zoneinfo", root + "/lib/zoneinfo");
  setenv("KSE", root.c_str(), 1);
  // glibc gets the same zone file by absolute path. This precedes tzset and the runs, since
  // localtime_r need not read TZ itself.
  setenv("TZ", (std::string(":/usr/share/zoneinfo/") + kZone).c_str(), 1);
  tzset();

  // The second and third strings must match the names registered by BENCHMARK above.
  ksebench::run_pairs(argc, argv,
                      {{"kelo_localtime / localtime_r", "BM_kelo_localtime", "BM_glibc_localtime_r"},
                       {"kelo_mktime / mktime", "BM_kelo_mktime", "BM_glibc_mktime"}});
  // Removes the link to the system's zone files, not the files behind it.
  std::filesystem::remove_all(root);
  return 0;
}
