// Request round trips of a driver: EXE_SYSTEM with a code no layer handles
// (the reply echoes the data) to memdrv over a named pipe against a bare
// socketpair ping-pong with the same bytes, and to memdrv loaded into this
// process against a direct call of the framework's request handler on
// memory streams (the layer's exec_server slot alone is shown too); prints
// the median ratios.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "general/lib/al_1/stream/al_stream.h"

#include "db/lib/dbs/dbs.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "test/bench/kse_bench.h"

namespace {

constexpr int32_t kCode = 77;  // no layer answers it: the data comes back
const unsigned char kRequest[] = {7, 0, 0, 0, kCode, 0, 4, 'p', 'i', 'n', 'g'};
constexpr size_t kReply = 2 + 4 + 4;

bool read_all(int fd, void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The bare peer: reads a request of the same size and answers the reply.
[[noreturn]] void bare_peer(int fd) {
  unsigned char request[sizeof kRequest];
  const unsigned char reply[kReply] = {0, 4, 'p', 'i', 'n', 'g', 0, 0, 0, 0};
  while (read_all(fd, request, sizeof request))
    if (write(fd, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) break;
  _exit(0);
}

void BM_bare_socketpair(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  const pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    bare_peer(sv[1]);
  }
  close(sv[1]);
  unsigned char reply[kReply];
  for (auto _ : state) {
    if (write(sv[0], kRequest, sizeof kRequest) != static_cast<ssize_t>(sizeof kRequest) ||
        !read_all(sv[0], reply, sizeof reply)) {
      state.SkipWithError("bare peer failed");
      break;
    }
  }
  close(sv[0]);
  waitpid(child, nullptr, 0);
}

void round_trips(benchmark::State& state, const char* server) {
  // The in-process library is attached once and kept: the link allows one
  // per process, and every run of the benchmark uses it.
  static AlStream* in_process[2] = {nullptr, nullptr};
  const bool library = std::strcmp(server, "mem") == 0;
  AlStream* own[2] = {nullptr, nullptr};
  AlStream** streams = library ? in_process : own;
  if (!streams[0] && attach_process(server, streams, 1, 0, nullptr) != 0) {
    state.SkipWithError("attach failed");
    return;
  }
  unsigned char reply[kReply];
  for (auto _ : state) {
    swrite_blok(kRequest, sizeof kRequest, streams[1]);
    if (dir_call_driver(streams[1]) == 0) sflush(streams[1]);
    if (sread_blok(reply, sizeof reply, streams[0]) != static_cast<int>(sizeof reply) || reply[9] != 0) {
      state.SkipWithError("driver failed");
      break;
    }
  }
  if (!library) {
    sclose(streams[0]);
    sclose(streams[1]);
  }
}

void BM_driver_named_pipe(benchmark::State& state) { round_trips(state, "mem_p"); }
void BM_driver_in_process(benchmark::State& state) { round_trips(state, "mem"); }

// The same work as one call of the layer's slot in this process.
void BM_direct_call(benchmark::State& state) {
  static bool ready = [] {
    dbs_layer_init(&static_server);
    return true;
  }();
  (void)ready;
  unsigned char data[4096];
  for (auto _ : state) {
    std::memcpy(data, "ping", 4);
    unsigned char* p = data;
    int32_t length = 4;
    benchmark::DoNotOptimize(static_server.slot.exec_server(&static_server, kCode, &p, &length));
    benchmark::DoNotOptimize(length);
  }
}

// One request through the framework's handler in this process: read from a
// memory stream holding many copies of the request, run, reply into a
// memory stream. The streams are made again when used up (a few times per
// million requests).
void BM_direct_handler(benchmark::State& state) {
  static bool ready = [] {
    dbs_layer_init(&static_server);
    dbs_server = &static_server;
    return true;
  }();
  (void)ready;
  constexpr int kBatch = 100000;
  static std::string input, output;
  if (input.empty()) {
    for (int i = 0; i < kBatch; ++i) input.append(reinterpret_cast<const char*>(kRequest), sizeof kRequest);
    output.resize(kBatch * kReply + 64);
  }
  AlStream* in = nullptr;
  AlStream* out = nullptr;
  int left = 0;
  for (auto _ : state) {
    if (left == 0) {
      if (in) sclose(in);
      if (out) sclose(out);
      in = sopenFixedByteArray(input.data(), static_cast<int32_t>(input.size()), "rb");
      out = sopenFixedByteArray(output.data(), static_cast<int32_t>(output.size()), "wb");
      left = kBatch;
    }
    dbs_handle_request(in, out);
    --left;
  }
  if (in) sclose(in);
  if (out) sclose(out);
  // The first reply of the batch came back whole.
  if (output[kReply - 1] != 0 || output[2] != 'p') state.SkipWithError("handler failed");
}

BENCHMARK(BM_driver_named_pipe)->UseRealTime();
BENCHMARK(BM_bare_socketpair)->UseRealTime();
BENCHMARK(BM_driver_in_process);
BENCHMARK(BM_direct_handler);
BENCHMARK(BM_direct_call);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/kse_dbs_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  for (const char* sub : {"/lib", "/tmp", "/log"}) std::filesystem::create_directories(root + sub);
  const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  std::ofstream(root + "/lib/ipc_info") << "mem D " << (build / "lib/memdrv.so").string() << "\n"
                                        << "mem_p P " << (build / "test-bin/memdrv").string() << "\n";
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  ksebench::run_pairs(argc, argv,
                      {{"driver over a named pipe / bare socketpair", "BM_driver_named_pipe/real_time",
                        "BM_bare_socketpair/real_time", 1.5},
                       {"driver in process / direct call of the request handler", "BM_driver_in_process",
                        "BM_direct_handler", 1.5}});
  std::filesystem::remove_all(root);
  return 0;
}
