// Transaction identifiers drawn by four processes at once, 1,000,000 each,
// against the same loop over a bare robust process-shared mutex and
// counter in the same shared area of a temporary installation.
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
#include "db/servers/AUDIT/bench/aud_bench_area.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "test/bench/kse_bench.h"

// Compares the cost of audit_get_transaction_id with the least a shared counter needs, a lock, an
// increment and an unlock. Both loops run in four forked children over memory of one shared area,
// so both pay for contention between processes. The area is attached and the bare mutex made
// before the first fork, and the children inherit the mapping and the pointer.
extern char** environ;

namespace {

constexpr int kProcesses = 4, kEach = 1000000;
struct Bare {
  pthread_mutex_t mutex;
  uint32_t counter;
};
Bare* bare = nullptr;

// The bare mutex and counter beside the block, in the same area.
bool make_bare() {
  bare = static_cast<Bare*>(shm_brk(sizeof(Bare)));
  if (bare == nullptr) return false;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Both attributes are needed: process-shared because the children lock it across processes,
  // robust so that a holder's death is reported to the next locker and does not hang it.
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
      // The loop is inside the child, so the cost of one fork is spread over a million calls.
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
      // EOWNERDEAD still hands over the lock, but the mutex must be marked consistent before the
      // unlock, or it becomes unusable for everyone.
      if (pthread_mutex_lock(&bare->mutex) == EOWNERDEAD) pthread_mutex_consistent(&bare->mutex);
      uint32_t v = ++bare->counter;
      benchmark::DoNotOptimize(v);
      pthread_mutex_unlock(&bare->mutex);
    }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  audbench::Area area("aud_seqnr_bench");
  // The order matters: make_bare takes its memory from the area, which is attached only when ok()
  // is true.
  if (!area.ok() || !make_bare()) {
    std::fprintf(stderr, "aud_seqnr_bench: no shared area\n");
    return 1;
  }
  benchmark::RegisterBenchmark("BM_transaction_ids", BM_transaction_ids)->UseManualTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_bare_mutex_counter", BM_bare_mutex_counter)->UseManualTime()->Iterations(1);
  ksebench::run_pairs(argc, argv,
                      {{"4 processes drawing 1M transaction ids each / the same over a bare robust mutex and counter",
                        "BM_transaction_ids/iterations:1/manual_time", "BM_bare_mutex_counter/iterations:1/manual_time",
                        1.3}});
  return 0;
}
