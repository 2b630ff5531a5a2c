// Random sources through the whole compiler (parser and back half) for a
// number of seconds (default 60); meant for a sanitizer build. Every source
// compiled without errors has its code checked; a fault stops the run with
// its seed, run number and source (or the sanitizer's report). Prints the
// sources compiled, clean, with errors and ended. With a file name instead of
// the seconds it compiles that source and reports the fault of its code.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "logic/kic/test/kic_parse_fuzz.h"

int main(int argc, char** argv) {
  if (argc > 1 && !std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
    kic_set_exit_hook(kicgenfuzz::exit_hook);
    const kicparsefuzz::Outcome o = kicparsefuzz::compile_file(argv[1]);
    std::printf("%s: %d errors%s, code %s\n", argv[1], o.errors, o.ended ? ", ended" : "",
                o.fault.empty() ? "well formed" : o.fault.c_str());
    return o.fault.empty() ? 0 : 1;
  }
  int seconds = 0;
  unsigned seed = 0;
  if (!kicgenfuzz::start_run(argc, argv, &seconds, &seed)) return 1;
  ksetest::TempDir dir;
  const std::string path = dir.file("fuzz.kic");
  std::mt19937 rng(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long runs = 0, clean = 0, errors = 0, ended = 0;
  while (std::chrono::steady_clock::now() < end) {
    kicparsefuzz::Source source(rng);
    const std::string text = source.program();
    ksetest::write_file(path, text);
    ++runs;
    const kicparsefuzz::Outcome o = kicparsefuzz::compile_file(path);
    if (o.ended) {
      ++ended;
      continue;
    }
    if (o.errors) {
      ++errors;
      continue;
    }
    ++clean;
    if (!o.fault.empty()) {
      std::fprintf(stderr, "seed %u run %ld: %s\n%s", seed, runs, o.fault.c_str(), text.c_str());
      return 1;
    }
  }
  release_code_buffer();
  std::fclose(kic_diag_output());
  std::printf("%ld sources, %ld clean, %ld with errors, %ld ended by a fatal error or the error limit\n", runs,
              clean, errors, ended);
  return 0;
}
