// Random programs through the compiler's code generator, checks and
// statements for a number of seconds (default 60); meant for a sanitizer
// build. Every program compiled without errors has its code checked; a fault
// stops the run with its seed and run number (or the sanitizer's report).
// Prints the programs compiled, clean and ended by a fatal error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "logic/kic/test/kic_gen_fuzz.h"

int main(int argc, char** argv) {
  int seconds = 0;
  unsigned seed = 0;
  if (!kicgenfuzz::start_run(argc, argv, &seconds, &seed)) return 1;
  std::mt19937 rng(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long runs = 0, clean = 0, ended = 0;
  while (std::chrono::steady_clock::now() < end) {
    kicgenfuzz::Program program(rng);
    ++runs;
    if (!program.compile()) {
      ++ended;
      continue;
    }
    if (kic_state.error_count != 0) continue;
    ++clean;
    const std::string fault = program.check();
    if (!fault.empty()) {
      std::fprintf(stderr, "seed %u run %ld: %s\n", seed, runs, fault.c_str());
      for (int32_t i = 0; i < code_section_length(); ++i)
        std::fprintf(stderr, "%02X%s", code_section()[i], i % 32 == 31 ? "\n" : " ");
      std::fprintf(stderr, "\n");
      return 1;
    }
  }
  release_code_buffer();
  std::fclose(kic_diag_output());
  std::printf("%ld programs, %ld clean, %ld ended by a fatal error\n", runs, clean, ended);
  return 0;
}
