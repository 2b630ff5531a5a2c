// Transaction identifiers drawn by four processes at once, 1,000,000 each,
// against the same loop over a bare robust process-shared mutex and
// counter in the same shared area. The area is made by the manager
// (bin/shmmgr next to bench/) for a temporary installation.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/servers/AUDIT/aud_seqnr.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "test/bench/kse_bench.h"

extern char** environ;

namespace {

constexpr int kProcesses = 4, kEach = 1000000;
pid_t manager = -1;
std::string area_name, control_name;

struct Bare {
  pthread_mutex_t mutex;
  uint32_t counter;
};
Bare* bare = nullptr;

bool shared_area() {
  char root[] = "/tmp/aud_seqnr_bench_XXXXXX";
  if (mkdtemp(root) == nullptr) return false;
  for (const char* sub : {"/lib", "/log", "/tmp"}) mkdir((std::string(root) + sub).c_str(), 0700);
  setenv("KSE", root, 1);
  setenv("KSE_TMP", (std::string(root) + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (std::string(root) + "/log").c_str(), 1);
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  std::string bin = self;
  bin = bin.substr(0, bin.rfind('/'));
  bin = bin.substr(0, bin.rfind('/')) + "/bin/shmmgr";
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {bin.data(), const_cast<char*>("create"), const_cast<char*>("-f"), nullptr};
  const int spawned = posix_spawn(&manager, bin.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char line[16] = {};
  const bool created = spawned == 0 && read(out[0], line, 7) == 7 && std::strncmp(line, "created", 7) == 0;
  close(out[0]);
  char name[600];
  if (shm_area_name(name, sizeof name)) area_name = name;
  if (shm_control_name(name, sizeof name)) control_name = name;
  if (!created || link_shm() != 0 || audit_init_seqnr_shm() != 1) return false;
  bare = static_cast<Bare*>(shm_brk(sizeof(Bare)));
  if (bare == nullptr) return false;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&bare->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return true;
}

// The wall time of kProcesses children each running body kEach times.
template <typename Body>
double in_processes(Body body) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) body();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_transaction_ids(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(in_processes([] {
      int32_t id[2];
      audit_get_transaction_id(id);
      benchmark::DoNotOptimize(id);
    }));
  }
}

void BM_bare_mutex_counter(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(in_processes([] {
      if (pthread_mutex_lock(&bare->mutex) == EOWNERDEAD) pthread_mutex_consistent(&bare->mutex);
      uint32_t v = ++bare->counter;
      benchmark::DoNotOptimize(v);
      pthread_mutex_unlock(&bare->mutex);
    }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!shared_area()) {
    std::fprintf(stderr, "aud_seqnr_bench: no shared area\n");
    if (manager > 0) kill(manager, SIGTERM);
    return 1;
  }
  benchmark::RegisterBenchmark("BM_transaction_ids", BM_transaction_ids)->UseManualTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_bare_mutex_counter", BM_bare_mutex_counter)->UseManualTime()->Iterations(1);
  ksebench::run_pairs(argc, argv,
                      {{"4 processes drawing 1M transaction ids each / the same over a bare robust mutex and counter",
                        "BM_transaction_ids/iterations:1/manual_time", "BM_bare_mutex_counter/iterations:1/manual_time",
                        1.3}});
  unlink_shm();
  if (!area_name.empty()) shm_unlink(area_name.c_str());
  if (!control_name.empty()) shm_unlink(control_name.c_str());
  kill(manager, SIGTERM);
  waitpid(manager, nullptr, 0);
  return 0;
}
