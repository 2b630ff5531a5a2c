// Request/reply round trips over the named-pipe transport (streams, the
// wait's read buffer, the echo server in IpcWait) against a bare Unix
// socketpair ping-pong with the same framing; prints the median ratio per
// size.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/test/peers/echo_proto.h"
#include "test/bench/kse_bench.h"

namespace {

using ksebench::read_all;

// Times echo round trips through attached streams and through a forked child on a socketpair, then
// compares the two in pairs. Both sides send a command, a length and the data, and get back the
// length and the data. main writes the server table and sets the environment before the benchmarks
// run, because round_trips attaches its server by name. This helper works on a copy of the parts,
// so a short write can advance them while the caller's array stays intact.
bool write_all(int fd, const iovec* parts, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  std::vector<iovec> v(parts, parts + count);
  iovec* at = v.data();
  int left = count;
  while (total > 0) {
    ssize_t n = writev(fd, at, left);
    if (n <= 0) return false;
    total -= static_cast<size_t>(n);
    // Drops the parts that went out whole. With parts of 8 and 64 bytes and 20 written, the first
    // goes and n becomes 12; the second then starts 12 bytes in with 52 left.
    while (left > 0 && static_cast<size_t>(n) >= at->iov_len) {
      n -= static_cast<ssize_t>(at->iov_len);
      ++at;
      --left;
    }
    if (left > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + n;
      at->iov_len -= static_cast<size_t>(n);
    }
  }
  return true;
}

uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void put_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// The peer of the bare ping-pong: the echo protocol's echo request only.
[[noreturn]] void bare_echo(int fd) {
  std::vector<unsigned char> data(ECHO_MAX_LENGTH);
  unsigned char head[8];
  // Runs until the parent closes its end, which makes the read fail. The command in the first four
  // bytes is not examined.
  while (read_all(fd, head, 8)) {
    uint32_t length = be32(head + 4);
    // The length is checked first because data holds ECHO_MAX_LENGTH bytes and is not grown.
    if (length > ECHO_MAX_LENGTH || !read_all(fd, data.data(), length)) break;
    iovec parts[2] = {{head + 4, 4}, {data.data(), length}};
    if (!write_all(fd, parts, 2)) break;
  }
  // Leaves without the exit handlers and stdio buffers that the child inherited from the benchmark
  // process.
  _exit(0);
}

void BM_bare_socketpair(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pid_t child = fork();
  if (child == 0) {
    // With this copy open the child would itself keep the parent's end alive and would not see end
    // of file.
    close(sv[0]);
    bare_echo(sv[1]);
  }
  close(sv[1]);
  std::vector<unsigned char> out(size, 'x'), in(size);
  unsigned char head[8], reply[4];
  put_be32(head, ECHO_ECHO);
  put_be32(head + 4, static_cast<uint32_t>(size));
  for (auto _ : state) {
    iovec parts[2] = {{head, 8}, {out.data(), size}};
    if (!write_all(sv[0], parts, 2) || !read_all(sv[0], reply, 4) || !read_all(sv[0], in.data(), size)) {
      state.SkipWithError("bare echo failed");
      break;
    }
  }
  // Doubled because the data crosses twice: 64 bytes count as 128 per round trip.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size) * 2);
  // Closing comes before waiting: the end of file is what ends the child, so the reverse order
  // would hang.
  close(sv[0]);
  waitpid(child, nullptr, 0);
}

void round_trips(benchmark::State& state, const char* server) {
  const auto size = static_cast<int32_t>(state.range(0));
  AlStream* streams[2];
  // Attaching stays outside the timed loop, so the cost of setting up the connection is not
  // measured.
  if (attach_process(server, streams, 1, 0, nullptr) != 0) {
    state.SkipWithError("attach failed");
    return;
  }
  std::vector<unsigned char> out(static_cast<size_t>(size), 'x'), in(static_cast<size_t>(size));
  for (auto _ : state) {
    w_long(streams[1], ECHO_ECHO);
    w_long(streams[1], size);
    swrite_blok(out.data(), size, streams[1]);
    // The request has to leave the stream's buffer before the reply is awaited, or both sides
    // would wait.
    sflush(streams[1]);
    if (r_long(streams[0]) != size || sread_blok(in.data(), size, streams[0]) != size) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
  sclose(streams[0]);
  sclose(streams[1]);
}

void BM_named_pipe(benchmark::State& state) { round_trips(state, "echo"); }
void BM_local_socket(benchmark::State& state) { round_trips(state, "echo_s"); }

// Real time is used because the server's half of the work runs in another process and is missing
// from this one's CPU time.
BENCHMARK(BM_named_pipe)->Arg(64)->Arg(16384)->UseRealTime();
BENCHMARK(BM_bare_socketpair)->Arg(64)->Arg(16384)->UseRealTime();
BENCHMARK(BM_local_socket)->Arg(64)->Arg(16384)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // An installation root whose server table names the echo server of this
  // program's build (a test peer, in its test-bin folder).
  char pattern[] = "/tmp/kse_nw_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::create_directories(root + "/tmp");
  const std::string bin =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-bin").string();
  // The temporary stream closes at the end of the statement, so the table is complete on disk
  // before a benchmark attaches.
  std::ofstream(root + "/lib/ipc_info") << "echo P " << bin << "/nw_echo_server\n"
                                        << "echo_s S " << bin << "/nw_echo_server\n";
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);

  // These strings must match the names the library builds from function, argument and the suffix
  // of UseRealTime, such as BM_named_pipe/64/real_time. A new size has to be added here and in the
  // registrations.
  std::vector<ksebench::Pair> pairs;
  for (const char* size : {"64", "16384"}) {
    const std::string bare = std::string("BM_bare_socketpair/") + size + "/real_time";
    pairs.push_back({std::string("named pipe / bare socketpair, ") + size + " bytes",
                     std::string("BM_named_pipe/") + size + "/real_time", bare});
    pairs.push_back({std::string("local socket / bare socketpair, ") + size + " bytes",
                     std::string("BM_local_socket/") + size + "/real_time", bare});
  }
  ksebench::run_pairs(argc, argv, pairs);
  std::filesystem::remove_all(root);
  return 0;
}
