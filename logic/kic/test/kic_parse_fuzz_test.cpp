// A short run of random sources through the parser (the long run is
// build/test-bin/kic_parse_fuzz).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "logic/kic/test/kic_parse_fuzz.h"

namespace {

// Compiles up to 2000 generated programs within about 1.2 seconds and demands faultless code from
// each one without errors. The diagnostic output and exit hook are set before the first
// compilation and withdrawn before the sink is closed.
TEST(ParserFuzz, RandomSourcesCompileOrFailCleanly) {
  FILE* sink = std::tmpfile();
  kic_set_diag_output(sink);
  kic_set_exit_hook(kicgenfuzz::exit_hook);
  ksetest::TempDir dir;
  const std::string path = dir.file("fuzz.kic");
  std::mt19937 rng(20261217);
  int clean = 0, failed = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  for (int run = 0; run < 2000 && std::chrono::steady_clock::now() < end; ++run) {
    kicparsefuzz::Source source(rng);
    const std::string text = source.program();
    ksetest::write_file(path, text);
    const kicparsefuzz::Outcome o = kicparsefuzz::compile_file(path);
    if (o.ended || o.errors) {
      ++failed;
      continue;
    }
    ++clean;
    ASSERT_EQ(o.fault, "") << "run " << run << "\n" << text;
  }
  release_code_buffer();
  kic_set_exit_hook(nullptr);
  kic_set_diag_output(nullptr);
  std::fclose(sink);
  // With only one kind of outcome, either the code check or the error recovery would have gone
  // unexercised.
  EXPECT_GT(clean, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
