// Random run of the compiler's scanner and macro expander for a number of
// seconds (default 60); meant for a sanitizer build. Prints the number of
// sources scanned; a fault stops it with the sanitizer's report.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "logic/kic/test/kic_fuzz.h"

namespace {

void write(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
  char dir[] = "/tmp/kic_scan_fuzz.XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string include = std::string(dir) + "/inc.src";
  const std::string main_source = std::string(dir) + "/main.src";
  FILE* sink = std::fopen("/dev/null", "w");
  kic_set_diag_output(sink);
  kic_set_exit_hook(kicfuzz::exit_hook);
  std::mt19937 rng(seed);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    write(include, kicfuzz::source(rng, include));
    write(main_source, kicfuzz::source(rng, include));
    kicfuzz::scan_all(main_source);
    ++runs;
  }
  unlink(include.c_str());
  unlink(main_source.c_str());
  rmdir(dir);
  std::printf("%ld sources scanned\n", runs);
  return 0;
}
