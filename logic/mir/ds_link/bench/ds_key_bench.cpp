// The display link's key round trip against a loopback TCP ping-pong of the
// same sizes: a driver (the display server's side, its bytes built from the
// protocol tables) starts ntkshell on a loopback connection with a program
// that answers every key press with one request, and sends key presses one
// at a time, each waiting for its answer. The peer sends the same 20 bytes
// to a thread that answers with the same 24 bytes. Prints the ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test/bench/kse_bench.h"

extern char** environ;

namespace {

// Framing: marker 9A EA, i16 class, then the body; integers big-endian.
void put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v >> 8);
  b += static_cast<char>(v & 0xFF);
}
void put32(std::string& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v >> 16));
  put16(b, static_cast<uint16_t>(v & 0xFFFF));
}
uint32_t get32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A key press (class 4, event type 4) for a group: window, key code, state.
std::string key_press(int32_t group, int32_t key) {
  std::string b("\x9a\xea", 2);
  put16(b, 4);
  put16(b, 4);
  put32(b, static_cast<uint32_t>(group));
  put32(b, 1);
  put32(b, static_cast<uint32_t>(key));
  put16(b, 0);
  return b;
}
constexpr size_t kKeySize = 20;
// The answer: a request (class 1) ChangeObject with one long attribute.
constexpr size_t kAnswerSize = 24;

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to and with a zero byte (the acknowledgement).
bool read_text(int fd) {
  char c = 1;
  while (c != 0)
    if (read(fd, &c, 1) != 1) return false;
  return true;
}

int link_fd = -1;
int32_t group = 0;
pid_t shell_pid = -1;

// Starts ntkshell on a loopback connection, answers its acknowledgement and
// InitServer (server type 3), and learns the program's group from its
// first request.
// A socket listening on a free loopback port (its address in *address), or -1.
int loopback_listener(sockaddr_in* address) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof *address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(address), &size) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  return listener;
}

bool start_shell(const std::string& bin, const std::string& object) {
  sockaddr_in address{};
  const int listener = loopback_listener(&address);
  if (listener < 0) return false;
  const std::vector<std::string> args = {bin + "/ntkshell", std::to_string(getpid()), "289", "127.0.0.1",
                                         std::to_string(ntohs(address.sin_port)), "-install", object};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&shell_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  link_fd = accept(listener, nullptr, nullptr);
  close(listener);
  if (link_fd < 0) return false;
  int one = 1;
  setsockopt(link_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!read_text(link_fd) || !write_all(link_fd, std::string("O.K.", 5))) return false;
  // InitServer: the header (18 bytes), then its start-up data attribute.
  unsigned char head[18];
  unsigned char attribute[6];
  if (!ksebench::read_all(link_fd, head, sizeof head) || !ksebench::read_all(link_fd, attribute, sizeof attribute))
    return false;
  std::vector<unsigned char> data(get32(attribute + 2));
  if (!ksebench::read_all(link_fd, data.data(), data.size())) return false;
  std::string reply("\x9a\xea", 2);
  put16(reply, 3);
  put16(reply, 0);
  put32(reply, 0);
  put32(reply, 0);
  put32(reply, 1);
  put16(reply, 61);  // DsNserverType
  put32(reply, 3);
  if (!write_all(link_fd, reply)) return false;
  // The program's first request names its process, the leader of its group.
  unsigned char answer[kAnswerSize];
  if (!ksebench::read_all(link_fd, answer, sizeof answer)) return false;
  group = static_cast<int32_t>(get32(answer + 6));
  return true;
}

void BM_key_round_trip(benchmark::State& state) {
  unsigned char answer[kAnswerSize];
  int32_t key = 1;
  for (auto _ : state) {
    if (!write_all(link_fd, key_press(group, key++)) || !ksebench::read_all(link_fd, answer, sizeof answer)) {
      state.SkipWithError("the display link broke");
      break;
    }
  }
}
BENCHMARK(BM_key_round_trip)->UseRealTime();

int ping_client = -1, ping_server = -1;

void BM_tcp_ping_pong(benchmark::State& state) {
  const std::string ping = key_press(1, 1);
  unsigned char answer[kAnswerSize];
  for (auto _ : state) {
    if (!write_all(ping_client, ping) || !ksebench::read_all(ping_client, answer, sizeof answer)) {
      state.SkipWithError("the ping-pong broke");
      break;
    }
  }
}
BENCHMARK(BM_tcp_ping_pong)->UseRealTime();


// The peer's answering side: 24 bytes for every 20 read.
void pong(int fd) {
  unsigned char ping[kKeySize];
  const std::string answer(kAnswerSize, 'x');
  while (ksebench::read_all(fd, ping, sizeof ping))
    if (!write_all(fd, answer)) break;
}

bool start_ping_pong() {
  int pair[2];
  sockaddr_in address{};
  const int listener = loopback_listener(&address);
  if (listener < 0) return false;
  pair[0] = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(pair[0], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  pair[1] = accept(listener, nullptr, nullptr);
  close(listener);
  int one = 1;
  for (int fd : pair) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ping_client = pair[0];
  ping_server = pair[1];
  std::thread(pong, ping_server).detach();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/ds_key_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string root = std::string(dir) + "/kse";
  const std::string bin = std::string(KSE_BINARY_DIR) + "/bin";
  const std::string make = "KSE_BUILD_DIR=" + std::string(KSE_BINARY_DIR) + " " + KSE_SOURCE_DIR +
                           "/scripts/sample-installation " + root + " >/dev/null";
  if (std::system(make.c_str()) != 0) return 1;
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  unsetenv("KSE_IPC_PROOF");
  const std::string object = std::string(dir) + "/okeyloop";
  const std::string compile = bin + "/kic -o " + object + " " + KSE_SOURCE_DIR + "/logic/mir/ds_link/bench/okeyloop.kic";
  if (std::system(compile.c_str()) != 0 || !start_shell(bin, object) || !start_ping_pong()) {
    std::fprintf(stderr, "ds_key_bench: cannot start ntkshell under the driver\n");
    return 1;
  }
  ksebench::run_pairs(argc, argv, {{"key round trip through ntkshell / loopback TCP ping-pong",
                                    "BM_key_round_trip/real_time", "BM_tcp_ping_pong/real_time", 3.0}});
  kill(shell_pid, SIGTERM);
  waitpid(shell_pid, nullptr, 0);
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
