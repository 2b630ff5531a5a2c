// Shared support of the benchmark programs: a console reporter that keeps
// the median of every benchmark, and a runner that repeats each five times
// and reports the aggregates only, so that programs can print ratios of
// medians against their peer.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace ksebench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median[r.run_name.str()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of a benchmark by name, 0 when it did not run.
  double of(const std::string& name) const {
    auto it = median.find(name);
    return it != median.end() ? it->second : 0.0;
  }
  std::map<std::string, double> median;
};

// Runs the registered benchmarks with the program's arguments, five
// repetitions each, aggregates only.
inline void run(int argc, char** argv, RatioReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5", aggregates = "--benchmark_report_aggregates_only=true";
  args.push_back(repetitions.data());
  args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace ksebench
