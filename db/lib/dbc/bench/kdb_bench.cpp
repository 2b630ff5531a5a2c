// Driver round trips of the database client (EXE_SYSTEM code 9, driver
// information) through kdb_request: to the fake driver as a program over a
// named pipe against a bare Unix socketpair ping-pong with the same bytes,
// and to the fake driver as a library in-process against a direct call of
// the driver's request function on memory streams. Prints both median ratios.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/lib/dbc/kdb.h"
#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_init.h"
#include "test/bench/kse_bench.h"
#include "test/peers/dbdrv/dbdrv.h"

namespace {

// The request and reply bytes of one information request.
constexpr unsigned char kRequest[] = {7, 0, 0, 0, 9, 0, 4, 0, 0, 0, 9};
constexpr unsigned char kReply[] = {0, 6, 'i', 'n', 'f', 'o', ' ', '9', 0, 0, 0, 0};

using ksebench::read_all;

bool write_all(int fd, const void* buffer, size_t size) {
  auto* p = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void BM_bare_socketpair(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    unsigned char request[sizeof kRequest];
    while (read_all(sv[1], request, sizeof request) && write_all(sv[1], kReply, sizeof kReply)) {
    }
    _exit(0);
  }
  close(sv[1]);
  unsigned char reply[sizeof kReply];
  for (auto _ : state) {
    if (!write_all(sv[0], kRequest, sizeof kRequest) || !read_all(sv[0], reply, sizeof reply)) {
      state.SkipWithError("bare ping-pong failed");
      break;
    }
  }
  close(sv[0]);
  waitpid(child, nullptr, 0);
}

// The fake driver's request function called directly on memory streams:
// the same request bytes in, the same reply bytes out, no link and no
// client around it.
void BM_direct_call(benchmark::State& state) {
  unsigned char request[sizeof kRequest];
  std::memcpy(request, kRequest, sizeof request);
  AlStream* in = sopenFixedByteArray(request, sizeof request, "r");
  AlStream* out = sopenVariableByteArray("w+", 64, 0);
  unsigned char reply[sizeof kReply];
  for (auto _ : state) {
    sseek(in, 0, 0);
    sseek(out, 0, 0);
    if (dbdrv_serve(in, out) != 0) {
      state.SkipWithError("direct call failed");
      break;
    }
    void* data = nullptr;
    int32_t length = 0;
    getByteArrayProperties(out, &data, &length);
    std::memcpy(reply, data, sizeof reply);
    benchmark::DoNotOptimize(reply);
  }
  sclose(in);
  sclose(out);
}

void round_trips(benchmark::State& state, const char* driver) {
  kdb_forget();
  kdb_tabledef_forget();
  ipc_info_forget();
  std::ofstream(std::string(get_kse()) + "/lib/tabledef" + get_release()) << "*:*:" << driver << "\n";
  if (kdb_logon("bench") != 0) {
    state.SkipWithError("logon failed");
    return;
  }
  const int id = kdb_start_session("bench");
  kdb_entry_list list;
  _kdb_session* session = nullptr;
  _kdb_server* server = nullptr;
  if (client_get_tabledef("tdsls400", 0, &list) != 0 ||
      kdb_sql_get_server(&list.entries[0], id, &session, &server) != 0) {
    state.SkipWithError("attach failed");
    return;
  }
  char answer[32];
  for (auto _ : state) {
    if (kdb_get_db_system_info(1, 9, answer, sizeof answer) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  kdb_logoff();
  kdb_forget();
}

void BM_kdb_request_pipe(benchmark::State& state) { round_trips(state, "db2drv"); }
void BM_kdb_request_in_process(benchmark::State& state) { round_trips(state, "db2lib"); }

BENCHMARK(BM_kdb_request_pipe)->UseRealTime();
BENCHMARK(BM_bare_socketpair)->UseRealTime();
BENCHMARK(BM_kdb_request_in_process);
BENCHMARK(BM_direct_call);

}  // namespace

int main(int argc, char** argv) {
  BaseInit(argv[0]);
  char pattern[] = "/tmp/kse_kdb_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::create_directories(root + "/tmp");
  const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  std::ofstream(root + "/lib/ipc_info") << "db2drv P " << (build / "bin/dbdrv_prog").string() << "\n"
                                        << "db2lib D " << (build / "lib/dbdrv.so").string() << "\n";
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  unsetenv("DBDRV_TRANSCRIPT");
  unsetenv("DBDRV_SCRIPT");
  al_env_forget();
  // The dictionary and the development tools object that logon asks for.
  if (!dbc_fixture::install(root)) return 1;
  ksebench::run_pairs(argc, argv,
                      {{"kdb_request named pipe / bare socketpair", "BM_kdb_request_pipe/real_time",
                        "BM_bare_socketpair/real_time", 1.5},
                       {"kdb_request in-process / direct call", "BM_kdb_request_in_process", "BM_direct_call", 1.5}});
  std::filesystem::remove_all(root);
  return 0;
}
