// Test helpers of the forms: form files written by the formgen peer from a
// JSON description.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace frmtest {

// The bytes formgen writes for a description (kind "form", "menu" or
// "options"); empty (and a test failure) when it fails.
inline std::string formgen(const std::string& kind, const std::string& json) {
  ksetest::TempDir dir("frm_gen");
  const std::string in = dir.file("d.json"), out = dir.file("out");
  EXPECT_TRUE(ksetest::write_file(in, json));
  int status = 0;
  const std::string text = ksetest::shell_output(
      "python3 " + ksetest::shell_quote(FORMGEN) + " " + kind + " " + in + " " + out + " 2>&1", &status);
  EXPECT_EQ(status, 0) << text;
  return ksetest::read_file(out);
}

inline std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace frmtest
