// A short random run of the scanner and macro expander (a longer one is
// build/test-bin/kic_scan_fuzz): under the sanitizers, no input reads outside
// its text or ends other than through the compiler's diagnostics.
#include <gtest/gtest.h>

#include <random>

#include "logic/kic/test/kic_fuzz.h"
#include "test/support/kse_test.h"

TEST(KicFuzz, ScannerShortRun) {
  ksetest::TempDir dir;
  FILE* sink = std::fopen("/dev/null", "w");
  kic_set_diag_output(sink);
  kic_set_exit_hook(kicfuzz::exit_hook);
  std::mt19937 rng(12345);
  const std::string include = dir.file("inc.src");
  for (int i = 0; i < 150; ++i) {
    ksetest::write_file(include, kicfuzz::source(rng, include));
    ksetest::write_file(dir.file("main.src"), kicfuzz::source(rng, include));
    kicfuzz::scan_all(dir.file("main.src"));
  }
  kic_set_exit_hook(nullptr);
  kic_set_diag_output(nullptr);
  std::fclose(sink);
}
