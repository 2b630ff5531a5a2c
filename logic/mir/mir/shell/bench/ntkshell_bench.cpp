// ntkshell from start to exit against an empty Lua 5.4 run, as whole
// programs: ntkshell -server -install on the sample installation (made by
// scripts/sample-installation), and lua5.4 -e ''. Prints the ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test/bench/kse_bench.h"

extern char** environ;

namespace {

std::string root;
std::vector<std::string> shell_argv;

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ntkshell(benchmark::State& state) {
  for (auto _ : state)
    if (run(shell_argv) != 0) state.SkipWithError("ntkshell failed");
}
BENCHMARK(BM_ntkshell)->UseRealTime();

void BM_lua(benchmark::State& state) {
  for (auto _ : state)
    if (run({"lua5.4", "-e", ""}) != 0) state.SkipWithError("lua5.4 failed");
}
BENCHMARK(BM_lua)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/ntkshell_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  root = std::string(dir) + "/kse";
  const std::string bin = std::string(KSE_BINARY_DIR) + "/bin";
  const std::string make = "KSE_BUILD_DIR=" + std::string(KSE_BINARY_DIR) + " " + KSE_SOURCE_DIR +
                           "/scripts/sample-installation " + root;
  if (std::system(make.c_str()) != 0) return 1;
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  shell_argv = {bin + "/ntkshell", "-server", "-install"};
  ksebench::run_pairs(argc, argv, {{"ntkshell start to exit / lua5.4 -e ''", "BM_ntkshell/real_time",
                                    "BM_lua/real_time", 5.0}});
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
