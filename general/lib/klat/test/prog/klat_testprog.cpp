// Writes trace records for the reading tests: klat_testprog <file> samples
// writes the sample bodies; klat_testprog <file> driver writes a parent
// record and then one sample.
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/klat/klat.h"
#include "general/lib/klat/test/prog/klat_bodies.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: klat_testprog file samples|driver\n");
    return 2;
  }
  klat_initiate();
  klat_file_name(argv[1]);
  for (int k = 0; k < KLAT_NCATEGORIES; ++k) klat_set_state(k, 1);
  std::string mode = argv[2];
  auto samples = klat_samples();
  if (mode == "driver") {
    klat_proc_ppid(4242, nullptr);
    samples.resize(1);
  }
  for (KlatSample& s : samples)
    if (klat_write(s.category, s.body.data(), static_cast<int>(s.body.size())) < 0) return 1;
  return 0;
}
