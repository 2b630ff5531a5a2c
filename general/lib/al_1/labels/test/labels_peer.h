// The label files peer (test/peers/labels) as the label tests run it, and
// the small helpers they share.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace ltstest {

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// Runs a peer command on a JSON input; its output lines.
inline std::vector<std::string> run_peer(const std::string& command, const std::string& json) {
  std::string peer = std::string(KSE_SOURCE_DIR) + "/test/peers/labels/labels_peer.py";
  ksetest::RunResult r = ksetest::run_program({"python3", peer, command}, {.input = json});
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (r.status != 0) lines.insert(lines.begin(), "peer failed: " + r.err);
  return lines;
}

}  // namespace ltstest
