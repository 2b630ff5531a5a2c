// Typing into a locally edited field against a loopback TCP ping-pong of
// the same message sizes: a driver (the display server's side) starts
// ntkshell with a program that edits a 60-character field by data.input,
// and sends key presses one at a time, each waiting for the field's redraw
// (up to the window's refresh, the last request of every redraw). Every
// 50th key clears the field, so that every key is drawn. The peer sends the
// same 20 bytes to a thread that answers with as many bytes as a redraw
// took. Prints the ratio.
//
// The driver learns the process and the window from the program's
// CreateCWindow, not from the first request: that one is the first
// session's, which ntkshell starts before the program (a driver that took
// its process sent the keys to a process that never answers and waited
// for ever). Then it reads by the refresh's bytes, never by a fixed count.
#include "logic/mir/ds_link/bench/ds_shell_driver.h"

namespace {

dsdriver::Shell shell;
int32_t group = 0;
std::string refresh;  // the bytes that end every redraw
size_t redraw_bytes = 0;
int ping_client = -1;

// ChangeObject (24) to the window with DsNsetState (69) 3: the refresh of a
// character window on a server of type 3.
std::string refresh_of(int32_t pid, int32_t window) {
  std::string b("\x9a\xea", 2);
  dsdriver::put16(b, 1);
  dsdriver::put16(b, 24);
  dsdriver::put32(b, static_cast<uint32_t>(pid));
  dsdriver::put32(b, static_cast<uint32_t>(window));
  dsdriver::put32(b, 1);
  dsdriver::put16(b, 69);
  dsdriver::put32(b, 3);
  return b;
}

// The program runs as the installation's second session: the first
// requests are the first session's (its main window). The program's
// process (the leader of its group) and its window are those of the first
// CreateCWindow (request 2); then the stream is read up to the field's
// first drawing.
bool learn_field() {
  const std::string create("\x9a\xea\x00\x01\x00\x02", 6);
  std::string got;
  char buffer[4096];
  size_t at = std::string::npos;
  while ((at = got.find(create)) == std::string::npos || got.size() < at + 14) {
    pollfd p{shell.fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    const ssize_t n = read(shell.fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
  }
  const auto* head = reinterpret_cast<const unsigned char*>(got.data() + at);
  group = static_cast<int32_t>(dsdriver::get32(head + 6));
  refresh = refresh_of(group, static_cast<int32_t>(dsdriver::get32(head + 10)));
  // The refresh may already be in what was read.
  const size_t seen = got.find(refresh, at);
  if (seen != std::string::npos && seen + refresh.size() == got.size()) return true;
  return dsdriver::read_until(shell.fd, refresh, nullptr);
}

bool type_key(int32_t key, size_t* bytes) {
  return dsdriver::write_all(shell.fd, dsdriver::key_press(group, key)) && dsdriver::read_until(shell.fd, refresh, bytes);
}

int32_t key_number(int64_t i) { return i % 50 == 49 ? 24 : 'a' + static_cast<int32_t>(i % 26); }

void BM_typing(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    if (!type_key(key_number(i++), nullptr)) {
      state.SkipWithError("the display link broke");
      break;
    }
  }
}
BENCHMARK(BM_typing)->UseRealTime()->Iterations(10000);

void BM_tcp_ping_pong(benchmark::State& state) {
  const std::string ping = dsdriver::key_press(1, 1);
  std::vector<unsigned char> answer(redraw_bytes);
  for (auto _ : state) {
    if (!dsdriver::write_all(ping_client, ping) || !ksebench::read_all(ping_client, answer.data(), answer.size())) {
      state.SkipWithError("the ping-pong broke");
      break;
    }
  }
}
BENCHMARK(BM_tcp_ping_pong)->UseRealTime()->Iterations(10000);

// The bytes of one redraw: a typed character's, measured on a few keys.
bool measure_redraw() {
  size_t total = 0;
  for (int i = 0; i < 10; ++i) {
    size_t bytes = 0;
    if (!type_key('a' + i, &bytes)) return false;
    total += bytes;
  }
  redraw_bytes = total / 10;
  return type_key(24, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  const std::string object = dsdriver::installation_with(KSE_SOURCE_DIR, KSE_BINARY_DIR, "otyping.kic", &dir);
  const char* failed = object.empty() ? "the installation or the program"
                       : !dsdriver::start_shell(std::string(KSE_BINARY_DIR) + "/bin", object, &shell) ? "ntkshell"
                       : !learn_field() ? "the field's first drawing"
                       : !measure_redraw() ? "the redraw of a key"
                       : (ping_client = dsdriver::start_ping_pong(redraw_bytes)) < 0 ? "the ping-pong"
                                                                                     : nullptr;
  if (failed != nullptr) {
    std::fprintf(stderr, "ds_typing_bench: cannot start: %s\n", failed);
    dsdriver::stop_shell(&shell);
    dsdriver::remove_installation(dir);
    return 1;
  }
  std::printf("a redraw: %zu bytes for a key of %zu\n", redraw_bytes, dsdriver::kKeySize);
  ksebench::run_pairs(argc, argv, {{"typing into a local field through ntkshell / loopback TCP ping-pong",
                                    "BM_typing/iterations:10000/real_time",
                                    "BM_tcp_ping_pong/iterations:10000/real_time", 5.0}});
  dsdriver::stop_shell(&shell);
  dsdriver::remove_installation(dir);
  return 0;
}
