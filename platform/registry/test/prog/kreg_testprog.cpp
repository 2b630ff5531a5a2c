// A registry writer for the tests: "kreg_testprog fill <key> <values> <first
// generation> <count>" stores <count> generations one after the other, each
// one update that sets every value of the key to "g<generation>-<index>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/kreg.h"

int main(int argc, char** argv) {
  if (argc != 6 || std::string(argv[1]) != "fill") return 2;
  std::string key = argv[2];
  int values = atoi(argv[3]);
  int first = atoi(argv[4]);
  int count = atoi(argv[5]);
  for (int g = first; g < first + count; ++g) {
    int rc = kreg::update([&](kreg::Tree& tree) {
      kreg::Key* k = tree.create(key);
      for (int i = 0; i < values; ++i)
        kreg::Tree::set(k, kreg::string_value("v" + std::to_string(i), "g" + std::to_string(g) + "-" + std::to_string(i)));
      return static_cast<int>(kreg::ERROR_SUCCESS);
    });
    if (rc != 0) {
      fprintf(stderr, "update %d failed: %d\n", g, rc);
      return 1;
    }
  }
  return 0;
}
