// Helpers shared by the host layer tests on top of the shared test support:
// a scratch folder per test, and the trimmed output of a shell command.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test/support/kse_test.h"

namespace hal_test {

using ksetest::read_file;
using ksetest::write_file;

// Standard output of a shell command, with its trailing newlines removed.
inline std::string run(const std::string& command) {
  std::string out = ksetest::shell_output(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline bool exists(const std::string& path) { return ksetest::file_exists(path); }

// A fresh folder for each test, removed with its contents (permissions a
// test took away included).
class ScratchDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.file(name); }

  ksetest::TempDir scratch_{"haltest"};
  const std::string dir_ = scratch_.path();
};

}  // namespace hal_test
