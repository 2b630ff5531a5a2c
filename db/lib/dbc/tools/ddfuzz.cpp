// ddfuzz [seconds] [seed]: the long random-corruption run over the fixture
// dictionary (a manual or benchmark run; the tests run a short one). Makes
// its own installation below $TMPDIR, prints the rounds and tables loaded.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/lib/dbc/test/fixture/dbc_fixture.h"
#include "db/lib/dbc/test/fixture/dd_fuzz.h"
#include "general/lib/al_1/env/al_init.h"
#include "general/lib/al_1/env/al_log.h"

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/ddfuzzXXXXXX";
  if (!mkdtemp(root.data())) return 1;
  std::string lib = root + "/lib";
  mkdir(lib.c_str(), 0755);
  setenv("KSE", root.c_str(), 1);
  BaseInit(argv[0]);
  log_set_dest(0);
  if (!dbc_fixture::install(root)) return 1;
  dbc_fixture::DictionaryFuzzer fuzzer(root, seed);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long rounds = 0, loaded = 0;
  while (std::chrono::steady_clock::now() < end) {
    loaded += fuzzer.round();
    ++rounds;
  }
  fuzzer.restore();
  std::printf("ddfuzz: %ld rounds, %ld tables loaded from damaged dictionaries, seed %u\n", rounds, loaded, seed);
  std::string command = "rm -rf '" + root + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
