// Compile speed of the kic program on a generated source of 100,000 lines,
// against gcc -fsyntax-only on a C file of the same size and shape
// (functions of loops, conditions, arithmetic and calls), both run as
// programs alternately; each prints its lines per second and the pair its
// median ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "test/bench/kse_bench.h"

extern char** environ;

namespace {

constexpr int kBlocksPerFunction = 7;  // 7 blocks of 7 lines and 8 lines around them
constexpr int kLinesPerFunction = 8 + 7 * kBlocksPerFunction;
constexpr int kFunctions = 100000 / kLinesPerFunction + 1;
const int kLines = kFunctions * kLinesPerFunction;

std::string work_dir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/kic_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// The same program in both languages, line for line.
void write_sources() {
  std::ofstream kic(work_dir() + "/big.kic"), c(work_dir() + "/big.c");
  c << "long f0(long a, long b) { return a + b; }\n";
  kic << "function long f0(long a, long b)\n{\n\treturn(a + b)\n}\n";
  for (int f = 1; f < kFunctions; ++f) {
    kic << "function long f" << f << "(long a, long b)\n{\n\tlong i, s\n\ts = 0\n";
    c << "long f" << f << "(long a, long b)\n{\n\tlong i, s;\n\ts = 0;\n";
    for (int k = 0; k < kBlocksPerFunction; ++k) {
      kic << "\tfor i = 1 to a\n\t\tif i \\ " << (k + 2) << " = 0 then\n\t\t\ts = s + b * i\n"
          << "\t\telse\n\t\t\ts = s - i\n\t\tendif\n\tendfor\n";
      c << "\tfor (i = 1; i <= a; i += 1) {\n\t\tif (i % " << (k + 2) << " == 0) {\n\t\t\ts = s + b * i;\n"
        << "\t\t} else {\n\t\t\ts = s - i;\n\t\t}\n\t}\n";
    }
    kic << "\treturn(s + f" << (f - 1) << "(a, b))\n}\n";
    c << "\treturn s + f" << (f - 1) << "(a, b);\n}\n";
  }
  kic << "function main()\n{\n\tf" << (kFunctions - 1) << "(3, 4)\n}\n";
  c << "int main(void) { return (int)f" << (kFunctions - 1) << "(3, 4); }\n";
}

int run(const char* const argv[]) {
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void compile(benchmark::State& state, const char* const argv[]) {
  for (auto _ : state)
    if (run(argv) != 0) {
      state.SkipWithError((std::string(argv[0]) + " failed on the generated source").c_str());
      return;
    }
  state.counters["lines/s"] = benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_kic_compile(benchmark::State& state) {
  static const std::string kic = std::string(KSE_BINARY_DIR) + "/bin/kic";
  static const std::string include = std::string(KSE_SOURCE_DIR) + "/logic/kic/include";
  static const std::string source = work_dir() + "/big.kic", object = work_dir() + "/big.obj";
  const char* const argv[] = {kic.c_str(), "-w", "all", "-I", include.c_str(), "-o", object.c_str(), source.c_str(), nullptr};
  compile(state, argv);
}

void BM_gcc_syntax_only(benchmark::State& state) {
  static const std::string source = work_dir() + "/big.c";
  const char* const argv[] = {"gcc", "-fsyntax-only", "-w", source.c_str(), nullptr};
  compile(state, argv);
}

BENCHMARK(BM_kic_compile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gcc_syntax_only)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  write_sources();
  std::printf("generated sources: %d lines each in %s\n", kLines, work_dir().c_str());
  // Aim: no slower than gcc, and at least 100,000 lines per second.
  ksebench::run_pairs(
      argc, argv, {{"kic compile / gcc -fsyntax-only", "BM_kic_compile/real_time", "BM_gcc_syntax_only/real_time", 1.0}});
  for (const char* name : {"/big.kic", "/big.c", "/big.obj"}) std::remove((work_dir() + name).c_str());
  rmdir(work_dir().c_str());
  return 0;
}
