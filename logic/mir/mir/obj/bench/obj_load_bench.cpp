// Loading a 1 MB object made by the writer peer (open, read, checks,
// checksum, tables) and instantiating it in a process (symbols, function
// table, constants), then letting both go; against reading the same file into
// memory with read(2), a fresh buffer each round. Prints the ratio of the
// medians: once as a program loads an object it has seen before (the same
// bytes: checksum, tables and code taken from the image kept), once as at
// its first sight (nothing kept: every check and decode).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_fname.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/obj/obj_int.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "test/bench/kse_bench.h"

namespace {

std::string object_file;

void load_and_instantiate(benchmark::State& state) {
  for (auto _ : state) {
    proces_header proc{};
    proc.pool = mal_reserve_id(0, 64 * 1024);
    proc.state = PS_RUN;
    cpu.proc = &proc;
    KobjError e;
    oic* o = object_in_core(object_file.c_str(), &e, 0, 1, 0);
    if (!o) {
      state.SkipWithError(e.text);
      break;
    }
    oip* p = object_in_process(&proc, o);
    if (read_object_from_core(o, p) < 0) {
      state.SkipWithError("instantiation failed");
      break;
    }
    update_oics(&proc);
    mal_free_id(proc.pool);
  }
}

void BM_ObjectLoadAndInstantiate(benchmark::State& state) {
  kobj_int::remember_verdicts(size_t{32} << 20);
  load_and_instantiate(state);
}

void BM_ObjectFirstLoadAndInstantiate(benchmark::State& state) {
  kobj_int::remember_verdicts(0);
  load_and_instantiate(state);
  kobj_int::remember_verdicts(size_t{32} << 20);
}

// Into a fresh buffer each round, as the loader reads into fresh pool
// memory: the allocation and its page faults belong to both sides.
void BM_ReadFile(benchmark::State& state) {
  for (auto _ : state) {
    int fd = open(object_file.c_str(), O_RDONLY);
    off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
    ssize_t n = read(fd, buffer.get(), static_cast<size_t>(size));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer.get());
    close(fd);
  }
}

BENCHMARK(BM_ObjectLoadAndInstantiate)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjectFirstLoadAndInstantiate)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFile)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/obj_bench.XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!mkdtemp(dir.data())) {
    perror("mkdtemp");
    return 2;
  }
  object_file = std::string(dir.data()) + "/obig1100";
  const std::string command =
      "python3 " KSE_SOURCE_DIR "/test/peers/objwriter/kobjwriter.py --big 1048576 " + object_file;
  if (std::system(command.c_str()) != 0) {
    fprintf(stderr, "the object writer peer failed\n");
    return 2;
  }
  al_fname_install();
  init_dll__hash_tables();
  ksebench::run_pairs(
      argc, argv,
      {{"load+instantiate 1 MB / read", "BM_ObjectLoadAndInstantiate/real_time", "BM_ReadFile/real_time", 3.0},
       {"first load+instantiate 1 MB / read", "BM_ObjectFirstLoadAndInstantiate/real_time", "BM_ReadFile/real_time"}});
  unlink(object_file.c_str());
  rmdir(dir.data());
  return 0;
}
