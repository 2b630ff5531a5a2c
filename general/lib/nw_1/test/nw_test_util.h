// Test fixtures of the interprocess layer: one installation root per test
// program (the root is fixed at its first use), server tables, programs
// run as real processes with their output captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/nw_1/nw_ipc.h"

extern char** environ;

namespace nwtest {

// The root of this test program: $KSE with lib/ and tmp/, KSE_TMP below it
// and KSE_BIN naming the built programs.
inline const std::string& root() {
  static const std::string path = [] {
    char pattern[] = "/tmp/kse_nw_test_XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::filesystem::create_directories(dir + "/lib/user");
    std::filesystem::create_directories(dir + "/tmp");
    setenv("KSE", dir.c_str(), 1);
    setenv("KSE_TMP", (dir + "/tmp").c_str(), 1);
    const char* bin = std::getenv("KSE_BINARY_DIR");
    setenv("KSE_BIN", (std::string(bin ? bin : KSE_BINARY_DIR) + "/bin").c_str(), 1);
    setenv("KSE_USER", "tester", 1);
    static pid_t creator = getpid();
    static std::string remove_me = dir;
    std::atexit([] {
      if (getpid() == creator) {
        std::error_code ignored;
        std::filesystem::remove_all(remove_me, ignored);
      }
    });
    return dir;
  }();
  return path;
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes lib/ipc_info and makes the next lookup read it.
inline void server_table(const std::string& text) {
  write_file(root() + "/lib/ipc_info", text);
  ipc_info_forget();
}

// The standard table: the echo server over a pipe ("echo") and a local
// socket ("echo_s").
inline void echo_table() {
  server_table(
      "# test servers\n"
      "echo P ${KSE_BIN}/nw_echo_server\n"
      "echo_s x x x S ${KSE_BIN}/nw_echo_server\n");
}

inline std::string bin(const char* program) { return std::string(std::getenv("KSE_BIN")) + "/" + program; }

struct Started {
  pid_t pid;
  std::string out_path;
  std::string err_path;
};

// Starts a program with its standard output and error in files.
inline Started start(const std::vector<std::string>& args) {
  static int counter = 0;
  Started s;
  s.out_path = root() + "/out." + std::to_string(getpid()) + "." + std::to_string(++counter);
  s.err_path = s.out_path + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, s.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, s.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

// The exit code of a finished child, or -signal.
inline int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

// Polls a predicate for up to `seconds`.
template <typename F>
bool eventually(F predicate, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

// The state letter of a process ('Z' zombie), or 0 when it is gone.
inline char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

}  // namespace nwtest
