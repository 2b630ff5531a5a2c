// What the Oracle tools' tests share about the fake client library
// (test/peers/fakeoci): its path, the statements of its transcript, and
// the path of the running test program (for cases that need a process of
// their own, as the library is bound once per process).
#pragma once

#include <unistd.h>

#include <string>

namespace fakeoci {

inline std::string library(const std::string& variant) {
  return std::string(KSE_BINARY_DIR) + "/test-lib/" + variant + ".so";
}

// The statements of the transcript, one a line (the logon's own statement
// left out), and with `logons` the logon lines among them.
inline std::string sent(const std::string& transcript, bool logons) {
  std::string out;
  size_t at = 0;
  while (at < transcript.size()) {
    size_t end = transcript.find('\n', at);
    if (end == std::string::npos) end = transcript.size();
    const std::string line = transcript.substr(at, end - at);
    if (line.rfind("execute ", 0) == 0 && line.find("Work around") == std::string::npos)
      out += line.substr(8, line.rfind(" iters=") - 8) + "\n";
    else if (logons && line.rfind("logon ", 0) == 0)
      out += line + "\n";
    at = end + 1;
  }
  return out;
}

inline std::string self() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace fakeoci
