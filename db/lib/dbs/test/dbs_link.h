// Test helpers of the driver framework: memdrv reached as the client reaches
// a driver (through attach_process, as a program or loaded into this
// process), or over the DB_MANUAL FIFOs, and the case tables of the dbclient
// peer (test/peers/dbclient).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/nw_1/ipc_dir.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "test/support/kse_test.h"

namespace dbstest {

// Writes the server table naming memdrv as a library ("mem") and as a
// program over a named pipe ("mem_p") into an installation, with the text
// layer's data.
inline void serve_memdrv(const ksetest::Installation& inst) {
  setenv("KSE_BIN", (ksetest::binary_dir() + "/bin").c_str(), 1);
  inst.write("lib/ipc_info",
             "mem D " + ksetest::binary_dir() + "/lib/memdrv.so\nmem_p P " + ksetest::peer_path("memdrv") + "\n");
  std::filesystem::copy(std::string(MB_FIXTURE) + "/lib", inst.path("lib"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
  ipc_info_forget();
}

// The test program's installation, serving memdrv.
inline const std::string& root() {
  static const std::string path = [] {
    ksetest::Installation& inst = ksetest::shared_installation();
    serve_memdrv(inst);
    return inst.root();
  }();
  return path;
}
inline std::string tmp() { return root() + "/tmp"; }
inline std::string memdrv() { return ksetest::peer_path("memdrv"); }
inline std::string peer() { return ksetest::source_dir() + "/test/peers/dbclient/dbclient.py"; }
inline std::string cases(const std::string& name) {
  return ksetest::source_dir() + "/test/peers/dbclient/cases/" + name;
}

// One request of a case file: its bytes and the expected reply pattern
// (hex, "?" matching any digit).
struct Exchange {
  std::string name, request, expected;
};

// Big-endian fields of requests and replies.
inline std::string be32(int32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xff);
  return s;
}
inline std::string be16(int v) { return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; }

inline std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// The requests of a case file as the peer encodes them (encoded at build
// time into build/dbclient/<name>.tsv).
inline std::vector<Exchange> encode(const std::string& name) {
  std::vector<Exchange> table;
  std::istringstream lines(ksetest::read_file(ksetest::binary_dir() + "/dbclient/" + name + ".tsv"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    table.push_back({line.substr(0, a), unhex(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
  }
  return table;
}

// A reply against its pattern: hex digits, "?" for any digit; several
// patterns separated by "|" when drivers differ (any one matches).
inline bool matches(const std::string& patterns, const std::string& bytes) {
  const std::string got = ksetest::hex(bytes.data(), bytes.size());
  std::istringstream alternatives(patterns);
  for (std::string pattern; std::getline(alternatives, pattern, '|');) {
    if (got.size() != pattern.size()) continue;
    size_t i = 0;
    while (i < got.size() && (pattern[i] == '?' || pattern[i] == got[i])) ++i;
    if (i == got.size()) return true;
  }
  return false;
}

// A driver reached through attach_process: "mem" in this process, "mem_p"
// as a child process over a named pipe.
struct Link {
  AlStream* in = nullptr;
  AlStream* out = nullptr;
  explicit Link(const char* name) {
    root();
    AlStream* streams[2] = {nullptr, nullptr};
    if (attach_process(name, streams, 1, 0, nullptr) == 0) {
      in = streams[0];
      out = streams[1];
    }
  }
  ~Link() { close(); }
  bool ok() const { return in && out; }
  void close() {
    if (out) sclose(out);
    if (in) sclose(in);
    in = out = nullptr;
  }
  // Sends request bytes and reads `reply` bytes of answer (fewer when the
  // driver stops).
  std::string exchange(const std::string& request, size_t reply) {
    swrite_blok(request.data(), static_cast<int>(request.size()), out);
    if (dir_call_driver(out) == 0) sflush(out);
    std::string answer;
    for (size_t i = 0; i < reply; ++i) {
      const int c = sgetc(in);
      if (c < 0) break;
      answer += static_cast<char>(c);
    }
    return answer;
  }
};

// Runs a table on a link; the mismatches, one line each.
inline std::string run_table(Link& link, const std::vector<Exchange>& table) {
  std::string failures;
  for (const Exchange& e : table) {
    const std::string reply = link.exchange(e.request, e.expected.size() / 2);
    if (!matches(e.expected, reply))
      failures += e.name + ": expected " + e.expected + ", got " + ksetest::hex(reply.data(), reply.size()) + "\n";
  }
  return failures;
}

// memdrv started over the DB_MANUAL FIFOs of the temporary folder.
struct ManualDriver {
  std::unique_ptr<ksetest::Child> child;
  pid_t pid = -1;
  int requests = -1, replies = -1;
  explicit ManualDriver(std::vector<std::string> env = {}) {
    const std::string to_client = tmp() + "/dbs.to.client", to_dbs = tmp() + "/client.to.dbs";
    unlink(to_client.c_str());
    unlink(to_dbs.c_str());
    mkfifo(to_client.c_str(), 0600);
    mkfifo(to_dbs.c_str(), 0600);
    ksetest::RunOptions options;
    options.env = std::move(env);
    options.env.push_back("DB_MANUAL=1");
    child = std::make_unique<ksetest::Child>(std::vector<std::string>{memdrv()}, options);
    pid = child->pid();
    replies = open(to_client.c_str(), O_RDONLY | O_CLOEXEC);
    requests = open(to_dbs.c_str(), O_WRONLY | O_CLOEXEC);
  }
  ~ManualDriver() { finish(); }
  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(requests, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  std::string read_all() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(replies, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
    return all;
  }
  // Ends the input; the driver's exit status.
  int finish() {
    if (requests >= 0) ::close(requests);
    requests = -1;
    if (replies >= 0) {
      read_all();
      ::close(replies);
      replies = -1;
    }
    return child ? child->wait(60) : -1;
  }
  std::string error_file() const {
    return tmp() + "/memdrv" + std::to_string(pid) + ".err";
  }
};

// One to n random edits of a request: a byte changed, inserted or dropped,
// or set to 0xff / 0x7f.
template <typename Random>
void mutate(std::string& request, Random& random, int most) {
  const int edits = 1 + static_cast<int>(random() % static_cast<unsigned>(most));
  for (int e = 0; e < edits && !request.empty(); ++e) {
    const size_t at = random() % request.size();
    switch (random() % 4) {
      case 0: request[at] = static_cast<char>(random()); break;
      case 1: request.insert(at, 1, static_cast<char>(random())); break;
      case 2: request.erase(at, 1); break;
      default: request[at] = static_cast<char>(at % 2 ? 0xff : 0x7f); break;
    }
  }
}

// Runs the dbclient peer ("manual" or "pipe") on a case file against memdrv.
inline ksetest::RunResult run_peer(const std::string& mode, const std::string& file,
                                   std::vector<std::string> env = {}) {
  root();
  ksetest::RunOptions options;
  options.env = std::move(env);
  options.timeout_seconds = 60;
  return ksetest::run_program({"python3", peer(), mode, memdrv(), cases(file)}, options);
}

}  // namespace dbstest
