// The display server's side of the display-link benchmarks: ntkshell is
// started on a loopback connection with a compiled program, its
// acknowledgement and InitServer are answered (server type 3), and key
// presses are built from the protocol tables; the peer is a loopback TCP
// ping-pong that answers every 20 bytes with a reply of a given size.
// Integers on the link are big-endian; a framed message is the marker
// 9A EA, an i16 class and the body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test/bench/kse_bench.h"

extern char** environ;

namespace dsdriver {

inline void put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v >> 8);
  b += static_cast<char>(v & 0xFF);
}
inline void put32(std::string& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v >> 16));
  put16(b, static_cast<uint16_t>(v & 0xFFFF));
}
inline uint32_t get32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A key press (class 4, event type 4) for a group: window 1, key code,
// state 0; 20 bytes.
inline std::string key_press(int32_t group, int32_t key) {
  std::string b("\x9a\xea", 2);
  put16(b, 4);
  put16(b, 4);
  put32(b, static_cast<uint32_t>(group));
  put32(b, 1);
  put32(b, static_cast<uint32_t>(key));
  put16(b, 0);
  return b;
}
inline constexpr size_t kKeySize = 20;

inline bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to and with a zero byte (the acknowledgement).
inline bool read_text(int fd) {
  char c = 1;
  while (c != 0)
    if (read(fd, &c, 1) != 1) return false;
  return true;
}

// Reads until what was read ends with `tail`; false when the link ends or
// stays silent for 5 seconds (a driver out of step with the stream fails
// instead of waiting for bytes that never come). *count gets the bytes.
inline bool read_until(int fd, const std::string& tail, size_t* count) {
  std::string got;
  char buffer[4096];
  while (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail) != 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
  }
  if (count) *count = got.size();
  return true;
}

// A socket listening on a free loopback port (its address in *address), or -1.
inline int loopback_listener(sockaddr_in* address) {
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

struct Shell {
  int fd = -1;
  pid_t pid = -1;
};

// Starts ntkshell with the program and answers its acknowledgement and
// InitServer; the program's requests follow on shell.fd.
inline bool start_shell(const std::string& bin, const std::string& object, Shell* shell) {
  sockaddr_in address{};
  const int listener = loopback_listener(&address);
  if (listener < 0) return false;
  const std::vector<std::string> args = {bin + "/ntkshell", std::to_string(getpid()), "289", "127.0.0.1",
                                         std::to_string(ntohs(address.sin_port)), "-install", object};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&shell->pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  shell->fd = accept(listener, nullptr, nullptr);
  close(listener);
  if (shell->fd < 0) return false;
  int one = 1;
  setsockopt(shell->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!read_text(shell->fd) || !write_all(shell->fd, std::string("O.K.", 5))) return false;
  // InitServer: the header (18 bytes), then its start-up data attribute.
  unsigned char head[18];
  unsigned char attribute[6];
  if (!ksebench::read_all(shell->fd, head, sizeof head) || !ksebench::read_all(shell->fd, attribute, sizeof attribute))
    return false;
  std::vector<unsigned char> data(get32(attribute + 2));
  if (!ksebench::read_all(shell->fd, data.data(), data.size())) return false;
  std::string reply("\x9a\xea", 2);
  put16(reply, 3);
  put16(reply, 0);
  put32(reply, 0);
  put32(reply, 0);
  put32(reply, 1);
  put16(reply, 61);  // DsNserverType
  put32(reply, 3);
  return write_all(shell->fd, reply);
}

inline void stop_shell(Shell* shell) {
  if (shell->pid > 0) {
    kill(shell->pid, SIGTERM);
    waitpid(shell->pid, nullptr, 0);
  }
  if (shell->fd >= 0) close(shell->fd);
}

// The peer: a connected loopback pair; a thread answers every 20 bytes read
// with `answer` bytes. The client end, or -1.
inline int start_ping_pong(size_t answer) {
  sockaddr_in address{};
  const int listener = loopback_listener(&address);
  if (listener < 0) return -1;
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  const int server = accept(listener, nullptr, nullptr);
  close(listener);
  int one = 1;
  for (int fd : {client, server}) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread([server, answer] {
    unsigned char ping[kKeySize];
    const std::string reply(answer, 'x');
    while (ksebench::read_all(server, ping, sizeof ping))
      if (!write_all(server, reply)) break;
  }).detach();
  return client;
}

// A sample installation in a temporary folder for ntkshell (KSE, KSE_TMP,
// KSE_LOG set) and the program compiled into it: the object's path, or ""
// when either failed. The folder goes with remove_installation.
inline std::string installation_with(const char* source_dir, const char* binary_dir, const std::string& program,
                                     std::string* dir) {
  char pattern[] = "/tmp/ds_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "";
  *dir = pattern;
  const std::string root = *dir + "/kse";
  const std::string make = "KSE_BUILD_DIR=" + std::string(binary_dir) + " " + source_dir +
                           "/scripts/sample-installation " + root + " >/dev/null";
  if (std::system(make.c_str()) != 0) return "";
  setenv("KSE", root.c_str(), 1);
  setenv("KSE_TMP", (root + "/tmp").c_str(), 1);
  setenv("KSE_LOG", (root + "/log").c_str(), 1);
  unsetenv("KSE_IPC_PROOF");
  const std::string object = *dir + "/program";
  const std::string compile = std::string(binary_dir) + "/bin/kic -o " + object + " " + source_dir +
                              "/logic/mir/ds_link/bench/" + program;
  return std::system(compile.c_str()) == 0 ? object : "";
}

inline void remove_installation(const std::string& dir) {
  if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
}

}  // namespace dsdriver
