// Synchronous static Java method calls from a program, against a C peer
// that hands the same request to a Java thread and waits for its answer
// (one hand-off), and, for information, a direct JNI call:
// - ours: add_calls.kic compiled by kic and run by ntkshell on the sample
//   installation (scripts/sample-installation) with the Java bridge; the
//   wall time of a run of 10,000 calls less that of a run of none (both
//   start the Java VM), per call;
// - the peer, in this process: a thread attached to a Java VM of its own
//   calls kjvmibench.Add.handOff, which passes the request to a Java thread
//   and waits for the sum;
// - direct: CallStaticLongMethod of kjvmibench.Add.add.
#include <jni.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/javavm/javavm.h"
#include "test/bench/kse_bench.h"

extern char** environ;

namespace {

constexpr int kCalls = 10000;
std::string work;
std::vector<std::string> shell_argv;

// Runs a program; its exit status and wall time.
int run(const std::vector<std::string>& args, double* seconds) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_calls(int n, double* seconds) {
  std::vector<std::string> args = shell_argv;
  args.insert(args.end(), {work + "/add_calls", work + "/sum", std::to_string(n)});
  return run(args, seconds);
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

void BM_ntkshell_sync(benchmark::State& state) {
  for (auto _ : state) {
    double none = 0, many = 0;
    if (run_calls(0, &none) != 0 || run_calls(kCalls, &many) != 0) {
      state.SkipWithError("ntkshell failed");
      break;
    }
    state.SetIterationTime(std::max(1e-9, (many - none) / kCalls));
  }
}

JNIEnv* env = nullptr;
jclass add_class = nullptr;
jmethodID hand_off = nullptr, add = nullptr;

void BM_jni_hand_off(benchmark::State& state) {
  jlong sum = 0;
  for (auto _ : state) sum += env->CallStaticLongMethod(add_class, hand_off, static_cast<jlong>(1), static_cast<jlong>(2));
  benchmark::DoNotOptimize(sum);
}

void BM_jni_direct(benchmark::State& state) {
  jlong sum = 0;
  for (auto _ : state) sum += env->CallStaticLongMethod(add_class, add, static_cast<jlong>(1), static_cast<jlong>(2));
  benchmark::DoNotOptimize(sum);
}

// The sample installation (which holds the bridge's jar), the program compiled, a
// check of its answer, and the peer's Java VM; false on a failure.
bool prepare(const std::string& dir) {
  const std::string bin = std::string(KSE_BINARY_DIR) + "/bin", root = dir + "/kse";
  work = dir + "/work";
  const std::string make = "KSE_BUILD_DIR=" + std::string(KSE_BINARY_DIR) + " " + KSE_SOURCE_DIR +
                           "/scripts/sample-installation " + root + " >/dev/null && mkdir -p " + work;
  if (std::system(make.c_str()) != 0) return false;
  const std::string bench_jar = std::string(KSE_BINARY_DIR) + "/java-bench/kjvmi_bench.jar";
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  setenv("KSE_LIB_PATH", (std::string(KSE_BINARY_DIR) + "/lib").c_str(), 1);
  setenv("KSE_CLASSPATH", bench_jar.c_str(), 1);
  shell_argv = {bin + "/ntkshell", "-server", "-install"};
  double seconds = 0;
  if (run({bin + "/kic", "-o", work + "/add_calls", std::string(KSE_SOURCE_DIR) + "/platform/javavm/bench/add_calls.kic"},
          &seconds) != 0 ||
      run_calls(100, &seconds) != 0 || first_line(work + "/sum") != "102") {
    std::fprintf(stderr, "javavm_bench: the program did not answer 102 (%s)\n", first_line(work + "/sum").c_str());
    return false;
  }
  // The peer's VM in this process.
  char why[256];
  setenv("CLASSPATH", bench_jar.c_str(), 1);
  if (javavm_load(why, sizeof why) != 0 || PrepareThreadForJava() != 0) {
    std::fprintf(stderr, "javavm_bench: no Java VM: %s\n", why);
    return false;
  }
  env = static_cast<JNIEnv*>(javavm_env());
  add_class = static_cast<jclass>(FindClass("kjvmibench.Add"));
  if (add_class == nullptr) return false;
  hand_off = env->GetStaticMethodID(add_class, "handOff", "(JJ)J");
  add = env->GetStaticMethodID(add_class, "add", "(JJ)J");
  return hand_off != nullptr && add != nullptr && env->CallStaticLongMethod(add_class, hand_off, 40LL, 2LL) == 42;
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/javavm_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  if (!prepare(dir)) {
    std::system((std::string("rm -rf ") + dir).c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("BM_ntkshell_sync", BM_ntkshell_sync)->UseManualTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_jni_hand_off", BM_jni_hand_off);
  benchmark::RegisterBenchmark("BM_jni_direct", BM_jni_direct);
  const std::vector<ksebench::Pair> pairs = {
      {"sync call / JNI hand-off to a Java thread", "BM_ntkshell_sync/iterations:1/manual_time", "BM_jni_hand_off", 3.0},
      {"sync call / direct JNI call (information)", "BM_ntkshell_sync/iterations:1/manual_time", "BM_jni_direct", 0},
  };
  std::vector<char*> args = {argv[0]};
  char rounds[] = "--rounds=5";
  args.push_back(rounds);
  for (int k = 1; k < argc; ++k) args.push_back(argv[k]);
  ksebench::run_pairs(static_cast<int>(args.size()), args.data(), pairs);
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
