// qss.sort against sort(1): 1,000,000 fixed-length records of 32 bytes (a
// random 10-letter key, a blank, 20 bytes of payload and a line feed), in a
// string array sorted by its first 10 bytes as text, and the same bytes as
// a file of lines sorted by `LC_ALL=C sort -S 1G -k1.1,1.10` into
// /dev/null. Before timing, both orders are checked to agree. Prints the
// ratio of the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "logic/mir/mir/builtins/bi_sort.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"
#include "test/bench/kse_bench.h"

extern char** environ;

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int32_t kRecordSize = 32;

// The records, as one block of bytes.
const std::string& records() {
  static const std::string data = [] {
    std::string d(static_cast<size_t>(kRecords) * kRecordSize, ' ');
    std::mt19937 random(27);
    for (int32_t r = 0; r < kRecords; ++r) {
      char* p = d.data() + static_cast<size_t>(r) * kRecordSize;
      for (int i = 0; i < 10; ++i) p[i] = static_cast<char>('A' + random() % 26);
      std::snprintf(p + 11, 21, "payload %012d", r);
      p[kRecordSize - 1] = '\n';
    }
    return d;
  }();
  return data;
}

// The records as a file in the temporary folder, made once.
const std::string& records_file() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/bi_sort_bench." + std::to_string(getpid());
    FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr || std::fwrite(records().data(), 1, records().size(), f) != records().size()) std::abort();
    std::fclose(f);
    return p;
  }();
  return path;
}

// sort(1) on the records file, its output into out: its exit status.
int run_sort(const char* out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, records_file().c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>("sort"), const_cast<char*>("-S"), const_cast<char*>("1G"),
                  const_cast<char*>("-k1.1,1.10"), nullptr};
  std::vector<std::string> env_text = {"LC_ALL=C"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0) env_text.push_back(*e);
  std::vector<char*> env;
  for (std::string& t : env_text) env.push_back(t.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, "sort", &actions, nullptr, argv, env.data()) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

BuiltinFn qss_sort() {
  for (const ExecBuiltin& b : sort_builtins)
    if (std::strcmp(b.name, "qss.sort") == 0) return b.handler;
  return nullptr;
}

struct SortMachine {
  kvmtest::Machine m;
  Symbol* data = m.string_array("data", {kRecords, kRecordSize});
  Symbol* keys = m.long_array("keys", {1, 4});
  SortMachine() {
    auto* k = reinterpret_cast<int32_t*>(keys->v.p);
    k[0] = 1;   // offset
    k[1] = 0;   // ascending
    k[2] = 6;   // text
    k[3] = 10;  // length
  }
  void fill() { std::memcpy(data->v.p, records().data(), records().size()); }
  int32_t sort() { return m.lval(m.call(qss_sort(), {data, keys})); }
};

// The orders of both agree on the keys (records with equal keys may come
// in any order; these keys are distinct in practice, and are compared as
// keys only).
void check_orders() {
  SortMachine s;
  s.fill();
  if (s.sort() != 0) {
    std::fprintf(stderr, "qss.sort failed\n");
    std::exit(1);
  }
  const std::string out = records_file() + ".sorted";
  if (run_sort(out.c_str()) != 0) {
    std::fprintf(stderr, "sort failed\n");
    std::exit(1);
  }
  FILE* f = std::fopen(out.c_str(), "rb");
  std::string theirs(records().size(), '\0');
  const bool read = f != nullptr && std::fread(theirs.data(), 1, theirs.size(), f) == theirs.size();
  if (f != nullptr) std::fclose(f);
  std::remove(out.c_str());
  for (int32_t r = 0; read && r < kRecords; ++r)
    if (std::memcmp(theirs.data() + static_cast<size_t>(r) * kRecordSize,
                    s.data->v.p + static_cast<size_t>(r) * kRecordSize, 10) != 0) {
      std::fprintf(stderr, "qss.sort and sort disagree at record %d\n", r + 1);
      std::exit(1);
    }
  if (!read) {
    std::fprintf(stderr, "sort's output is short\n");
    std::exit(1);
  }
}

void QssSort(benchmark::State& state) {
  SortMachine s;
  for (auto _ : state) {
    state.PauseTiming();
    s.fill();
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.sort());
  }
}

void CoreutilsSort(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(run_sort("/dev/null"));
}

}  // namespace

int main(int argc, char** argv) {
  check_orders();
  benchmark::RegisterBenchmark("vm/qss.sort", QssSort)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("coreutils/sort -S 1G", CoreutilsSort)->Unit(benchmark::kMillisecond)->UseRealTime();
  ksebench::run_pairs(argc, argv,
                      {{"qss.sort / sort -S 1G: 1,000,000 records of 32 bytes by a 10-byte text key",
                        "vm/qss.sort/real_time", "coreutils/sort -S 1G/real_time", 1.5}});
  std::remove(records_file().c_str());
  return 0;
}
