// A short run of random programs through the code generator, the checks and
// the statements (the long run is build/test-bin/kic_gen_fuzz).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "logic/kic/test/kic_gen_fuzz.h"

namespace {

TEST(GeneratorFuzz, RandomProgramsCompileToWellFormedCode) {
  FILE* sink = std::tmpfile();
  kic_set_diag_output(sink);
  kic_set_exit_hook(kicgenfuzz::exit_hook);
  std::mt19937 rng(20261217);
  int clean = 0, ended = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  for (int run = 0; run < 400 && std::chrono::steady_clock::now() < end; ++run) {
    kicgenfuzz::Program program(rng);
    if (!program.compile()) {
      ++ended;
      continue;
    }
    if (kic_state.error_count == 0) {
      ++clean;
      ASSERT_EQ(program.check(), "") << "run " << run;
    }
  }
  release_code_buffer();
  kic_set_exit_hook(nullptr);
  kic_set_diag_output(nullptr);
  std::fclose(sink);
  EXPECT_GT(clean, 0);
  EXPECT_GT(ended, 0);
}

}  // namespace
