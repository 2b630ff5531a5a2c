// Test fixtures of the interprocess layer on top of the shared test
// support: one installation root per test program (the root is fixed at its
// first use), server tables, and the state of processes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "test/support/kse_test.h"

namespace nwtest {

// The root of this test program: the shared installation ($KSE with lib/,
// tmp/ and log/, KSE_TMP and KSE_LOG below it) with lib/user, KSE_BIN naming
// the folder of the built test peers (the echo server and client, the test
// driver) and the user "tester".
inline const std::string& root() {
  static const std::string path = [] {
    ksetest::Installation& inst = ksetest::shared_installation();
    ksetest::make_dirs(inst.path("lib/user"));
    setenv("KSE_BIN", (ksetest::binary_dir() + "/test-bin").c_str(), 1);
    setenv("KSE_USER", "tester", 1);
    // A test of the program that ran before this first use may have read
    // the root while KSE was another or unset: the layers read it anew.
    al_env_forget();
    return inst.root();
  }();
  return path;
}

using ksetest::eventually;
using ksetest::read_file;
using ksetest::write_file;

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

// A listening socket on a free port of the loopback interface (its port
// into *port), or -1.
inline int loopback_listener(int* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

inline std::string bin(const char* program) { return std::string(std::getenv("KSE_BIN")) + "/" + program; }

// The state letter of a process ('Z' zombie), or 0 when it is gone.
inline char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

}  // namespace nwtest
