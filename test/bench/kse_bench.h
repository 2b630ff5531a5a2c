// Paired benchmarks on a shared, noisy machine: each of our benchmarks and
// its peer run alternately, one after the other, for several rounds; every
// round gives one ratio (ours / peer), and the median ratio with its range
// is printed at the end. Every program of scripts/bench uses it.
//
//   ksebench::run_pairs(argc, argv, {{"label", "our benchmark", "peer benchmark", aim}, ...});
//
// Names are full benchmark names as --benchmark_list_tests prints them
// ("BM_copy/4096/real_time"). Options: --rounds=N (default 5), and the
// usual --benchmark_* flags (--benchmark_filter selects the pairs of which
// one side matches; --benchmark_min_time defaults to 0.2 s per run).
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace ksebench {

// Reads exactly size bytes from a descriptor (the bare peers of the
// transport benchmarks); false at its end or on an error.
inline bool read_all(int fd, void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct Pair {
  std::string label;  // what the ratio line calls the pair
  std::string ours;   // our benchmark
  std::string peer;   // the peer's benchmark
  double aim = 0;     // printed as "aim <= x" when above 0
};

// The ratios of one pair over all rounds.
struct Ratio {
  std::string label;
  double median = 0, low = 0, high = 0;
  int rounds = 0;
};

// Console lines of every run (the context header only once), and the time
// per iteration of the latest run of each benchmark: real time for those
// that ask for it (they wait for other programs), else CPU time, which a
// loaded machine disturbs less.
class RoundReporter : public benchmark::ConsoleReporter {
 public:
  explicit RoundReporter(size_t width) : width_(static_cast<int>(width)) {}
  bool ReportContext(const Context& context) override {
    if (shown_) return true;
    shown_ = true;
    bool ok = ConsoleReporter::ReportContext(context);
    name_field_width_ = std::max<size_t>(name_field_width_, static_cast<size_t>(width_));
    return ok;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        last[run.benchmark_name()] =
            run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> last;

 private:
  int width_;
  bool shown_ = false;
};

// The first line a shell command prints, without its line end ("" when it
// prints none): a peer program's result, checked against ours before timing.
// Pins the calling thread, and every program it starts later, to the
// processor it runs on now, so that a move between processors does not land
// in one side's rounds; says so on stderr when it cannot.
inline void pin_to_this_processor(const char* program) {
  const int processor = sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  if (processor >= 0) CPU_SET(processor, &one);
  if (processor < 0 || sched_setaffinity(0, sizeof one, &one) != 0)
    std::fprintf(stderr, "%s: not pinned to one processor\n", program);
}

inline std::string command_first_line(const std::string& command) {
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return "";
  char line[256] = "";
  if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  pclose(f);
  line[std::strcspn(line, "\n")] = '\0';
  return line;
}

inline std::string regex_escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (strchr(".[]{}()*+?^$|\\", c)) out += '\\';
    out += c;
  }
  return out;
}

// The median and range of a set of ratios.
inline Ratio summarize(const std::string& label, std::vector<double> v) {
  Ratio r;
  r.label = label;
  r.rounds = static_cast<int>(v.size());
  if (v.empty()) return r;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  r.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  r.low = v.front();
  r.high = v.back();
  return r;
}

// Answers --help (the benchmark library prints its flags and exits 0) before a
// program's costly set-up such as a cluster and its tables.
inline void answer_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0) {
      int count = argc;
      benchmark::Initialize(&count, argv);
    }
}

// Prints one ratio line as scripts/bench collects them: the label, the
// median with its range, and the aim when above 0.
inline void print_ratio(const Ratio& r, double aim_at_most) {
  char aim[32] = "";
  if (aim_at_most > 0) snprintf(aim, sizeof aim, "  aim <= %.2f", aim_at_most);
  printf("ratio %-40s %5.2f  (%.2f-%.2f)%s\n", r.label.c_str(), r.median, r.low, r.high, aim);
}

// Runs the pairs alternately for the rounds asked (the side that goes first
// changes every round), prints a ratio line per pair and returns the ratios
// in the order of pairs (a pair that did not run has 0 rounds). A benchmark
// that two pairs share runs once per round.
inline std::vector<Ratio> run_pairs(int argc, char** argv, const std::vector<Pair>& pairs) {
  int rounds = 5;
  std::string min_time = "--benchmark_min_time=0.2";
  std::vector<char*> args = {argv[0], min_time.data()};  // later flags win
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--rounds=", 9) == 0)
      rounds = std::max(1, atoi(argv[i] + 9));
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) exit(1);

  std::string filter = benchmark::GetBenchmarkFilter();
  std::regex wanted(filter.empty() || filter == "all" ? "." : filter);
  std::vector<const Pair*> chosen;
  size_t width = 10;
  for (const Pair& p : pairs) {
    if (!std::regex_search(p.ours, wanted) && !std::regex_search(p.peer, wanted)) continue;
    chosen.push_back(&p);
    width = std::max({width, p.ours.size(), p.peer.size()});
  }

  RoundReporter reporter(width);
  std::map<std::string, std::vector<double>> ratios;
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, double> times;  // this round's
    auto run = [&](const std::string& name) {
      auto known = times.find(name);
      if (known != times.end()) return known->second;
      reporter.last.erase(name);
      benchmark::RunSpecifiedBenchmarks(&reporter, "^" + regex_escape(name) + "$");
      auto got = reporter.last.find(name);
      double t = got == reporter.last.end() ? -1 : got->second;
      if (t < 0 && round == 0) fprintf(stderr, "no run of benchmark %s\n", name.c_str());
      return times[name] = t;
    };
    for (const Pair* p : chosen) {
      double ours, peer;
      if (round % 2 == 0) {
        ours = run(p->ours);
        peer = run(p->peer);
      } else {
        peer = run(p->peer);
        ours = run(p->ours);
      }
      if (ours > 0 && peer > 0) ratios[p->label].push_back(ours / peer);
    }
  }
  benchmark::Shutdown();

  std::vector<Ratio> out;
  printf("\nRatios ours / peer: median of %d rounds run alternately, with their range\n", rounds);
  for (const Pair& p : pairs) {
    Ratio r = summarize(p.label, ratios[p.label]);
    out.push_back(r);
    if (r.rounds) print_ratio(r, p.aim);
  }
  fflush(stdout);
  return out;
}

}  // namespace ksebench
