// The requests a test machine sent, as the test display server decodes
// them: one line per request, "Type process object Name=value ...".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace dltest {

inline std::vector<std::string> decoded_requests(const std::string& bytes) {
  const std::string command = "python3 " + ksetest::source_dir() + "/test/peers/dsserver/dsgraphic.py requests";
  ksetest::RunResult r = ksetest::run_shell(command, {.input = bytes});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    lines.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The decoded requests of one type.
inline std::vector<std::string> requests_of(const std::string& bytes, const std::string& type) {
  std::vector<std::string> out;
  for (const std::string& line : decoded_requests(bytes))
    if (line.compare(0, type.size() + 1, type + " ") == 0) out.push_back(line);
  return out;
}

}  // namespace dltest
