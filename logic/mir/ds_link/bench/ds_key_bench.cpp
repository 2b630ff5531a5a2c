// The display link's key round trip against a loopback TCP ping-pong of the
// same sizes: a driver (the display server's side, its bytes built from the
// protocol tables) starts ntkshell on a loopback connection with a program
// that answers every key press with one request, and sends key presses one
// at a time, each waiting for its answer. The peer sends the same 20 bytes
// to a thread that answers with the same 24 bytes. Prints the ratio.
#include "logic/mir/ds_link/bench/ds_shell_driver.h"

namespace {

// The answer: a request (class 1) ChangeObject with one long attribute.
constexpr size_t kAnswerSize = 24;

dsdriver::Shell shell;
int32_t group = 0;
int ping_client = -1;

// The program runs as the installation's second session, after the first
// session's requests (its main window): its process, the leader of its
// group, is the sender of the first ChangeObject (24) on object 1, its
// select.event.input before any key. Taking the first request's process
// instead sends the keys to a process that never answers.
bool learn_group() {
  std::string got;
  char buffer[4096];
  size_t at = std::string::npos;
  auto found = [&] {
    for (at = got.find("\x9a\xea\x00\x01\x00\x18"); at != std::string::npos;
         at = got.find("\x9a\xea\x00\x01\x00\x18", at + 1))
      if (got.size() >= at + 14 && dsdriver::get32(reinterpret_cast<const unsigned char*>(got.data()) + at + 10) == 1)
        return true;
    return false;
  };
  while (!found() || got.size() < at + kAnswerSize) {
    pollfd p{shell.fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    const ssize_t n = read(shell.fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
  }
  group = static_cast<int32_t>(dsdriver::get32(reinterpret_cast<const unsigned char*>(got.data()) + at + 6));
  return got.size() == at + kAnswerSize;  // nothing of the answers read yet
}

void BM_key_round_trip(benchmark::State& state) {
  unsigned char answer[kAnswerSize];
  // Letters only: a count of key codes runs into the keys the link acts on
  // itself (the debugger key among them), which answer differently.
  int32_t i = 0;
  for (auto _ : state) {
    if (!dsdriver::write_all(shell.fd, dsdriver::key_press(group, 'a' + i++ % 26)) ||
        !ksebench::read_all(shell.fd, answer, sizeof answer)) {
      state.SkipWithError("the display link broke");
      break;
    }
  }
}
BENCHMARK(BM_key_round_trip)->UseRealTime();

void BM_tcp_ping_pong(benchmark::State& state) {
  const std::string ping = dsdriver::key_press(1, 1);
  unsigned char answer[kAnswerSize];
  for (auto _ : state) {
    if (!dsdriver::write_all(ping_client, ping) || !ksebench::read_all(ping_client, answer, sizeof answer)) {
      state.SkipWithError("the ping-pong broke");
      break;
    }
  }
}
BENCHMARK(BM_tcp_ping_pong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  const std::string object = dsdriver::installation_with(KSE_SOURCE_DIR, KSE_BINARY_DIR, "okeyloop.kic", &dir);
  if (object.empty() || !dsdriver::start_shell(std::string(KSE_BINARY_DIR) + "/bin", object, &shell) ||
      !learn_group() || (ping_client = dsdriver::start_ping_pong(kAnswerSize)) < 0) {
    std::fprintf(stderr, "ds_key_bench: cannot start ntkshell under the driver\n");
    dsdriver::stop_shell(&shell);
    dsdriver::remove_installation(dir);
    return 1;
  }
  ksebench::run_pairs(argc, argv, {{"key round trip through ntkshell / loopback TCP ping-pong",
                                    "BM_key_round_trip/real_time", "BM_tcp_ping_pong/real_time", 3.0}});
  dsdriver::stop_shell(&shell);
  dsdriver::remove_installation(dir);
  return 0;
}
