// The sequence counts of obj_opcount over the peer object "verify72", whose
// code is listed in obj_verify_test.cpp: runs stop at branch targets and
// behind branches, SWITCH_T and RET, and go on behind calls.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "test/support/kse_test.h"

namespace obj_opcount_test {

namespace {

// Each counted form with its count, from the program's output.
std::map<std::string, long> counts_of(const std::string& printed) {
  std::map<std::string, long> counts;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    long n = 0;
    std::string share;
    if (!(words >> n >> share) || share.empty() || share.back() != '%') continue;
    std::string form, word;
    while (words >> word) form += (form.empty() ? "" : " ") + word;
    counts[form] += n;
  }
  return counts;
}

TEST(ObjOpcount, RunsStopAtBranchTargetsAndBehindBranches) {
  ksetest::RunResult r = ksetest::run_program(
      {ksetest::bin_path("obj_opcount"), "-n", "100000", std::string(KOBJ_FIXTURES) + "/verify72"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 objects\n"), std::string::npos) << r.out;
  const std::map<std::string, long> counts = counts_of(r.out);
  const struct {
    const char* form;
    long count;
  } cases[] = {
      {"PUSH_B", 5},  // 7, 9, 24, 31 of main; 99 of other
      {"POP", 4},
      {"PUSH_B PUSH_B MOVE PUSH", 1},    // the first statement
      {"PUSH_B F_TBEQ", 1},              // a branch ends a run ...
      {"F_TBEQ JSR_0_B", 0},             // ... and nothing follows it
      {"JSR_0_B POP PUSH_B", 0},         // 31 is a branch target
      {"PUSH_B JSR_B POP S_JSR_0P", 1},  // calls stay inside
      {"S_JSR_0P F_JSR_0P BRA", 1},
      {"BRA NOP", 0},
      {"NOP LINE", 0},  // 47 is a branch target
      {"LINE CAT_N SWITCH_T", 1},
      {"SWITCH_T RET", 0},
  };
  for (const auto& c : cases) {
    auto it = counts.find(c.form);
    EXPECT_EQ(it == counts.end() ? 0 : it->second, c.count) << c.form << "\n" << r.out;
  }
}

}  // namespace

}  // namespace obj_opcount_test
