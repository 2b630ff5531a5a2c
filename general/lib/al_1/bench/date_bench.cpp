// Throughput of day-number conversion against the C library's calendar
// arithmetic on the same dates: date_to_num against timegm, num_to_date
// against gmtime_r. Prints the median ratios (ours / C library).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "general/lib/al_1/num/al_date.h"
#include "test/bench/kse_bench.h"

namespace {

// Draws 4096 random day numbers and stores each both as a number and as year, month and day, with
// one index for one date. The benchmarks share this set through dates(), which builds it on the
// first call, ahead of the timed loop. The fixed seed gives every run the same dates, and both
// sides of a pair walk them in the same order.
struct Dates {
  std::vector<int32_t> days;
  std::vector<int> y, m, d;
  Dates() {
    std::mt19937 rng(1140);
    // 1970..2037: the range both sides cover.
    std::uniform_int_distribution<int32_t> day(AL_DAYNR_1970, AL_DAYNR_1970 + 24837);
    for (int i = 0; i < 4096; ++i) {
      int32_t n = day(rng);
      int yy, mm, dd;
      num_to_date(n, &yy, &mm, &dd);
      days.push_back(n);
      y.push_back(yy);
      m.push_back(mm);
      d.push_back(dd);
    }
  }
};

const Dates& dates() {
  static Dates d;
  return d;
}

void BM_date_to_num(benchmark::State& state) {
  const Dates& s = dates();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(date_to_num(s.y[i], s.m[i], s.d[i]));
    // The mask wraps the index because 4096 is a power of two: 4095 + 1 becomes 0.
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_date_to_num);

void BM_glibc_timegm(benchmark::State& state) {
  const Dates& s = dates();
  size_t i = 0;
  for (auto _ : state) {
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so December 2037 becomes 137 and 11.
    t.tm_year = s.y[i] - 1900;
    t.tm_mon = s.m[i] - 1;
    t.tm_mday = s.d[i];
    benchmark::DoNotOptimize(timegm(&t));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_glibc_timegm);

void BM_num_to_date(benchmark::State& state) {
  const Dates& s = dates();
  size_t i = 0;
  int y, m, d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(num_to_date(s.days[i], &y, &m, &d));
    // Using the sum keeps the three results written through the pointers needed.
    benchmark::DoNotOptimize(y + m + d);
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_num_to_date);

void BM_glibc_gmtime_r(benchmark::State& state) {
  const Dates& s = dates();
  size_t i = 0;
  struct tm t;
  for (auto _ : state) {
    time_t secs = static_cast<time_t>(s.days[i] - AL_DAYNR_1970) * 86400;
    benchmark::DoNotOptimize(gmtime_r(&secs, &t));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_glibc_gmtime_r);

}  // namespace

int main(int argc, char** argv) {
  ksebench::run_pairs(argc, argv,
                      {{"date_to_num / timegm", "BM_date_to_num", "BM_glibc_timegm"},
                       {"num_to_date / gmtime_r", "BM_num_to_date", "BM_glibc_gmtime_r"}});
  return 0;
}
