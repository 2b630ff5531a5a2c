// Helpers of the base library's tests: temporary folders, file contents,
// and one program name for the whole test process.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "general/lib/al_1/al_init.h"

namespace al_test {

// The test process never installs fatal-signal handling (CORE) and is
// called al_1_test in log records and resource classes.
inline const bool initialised = [] {
  setenv("CORE", "1", 0);
  BaseInit("/bin/al_1_test");
  return true;
}();

inline std::string make_temp_dir() {
  std::string templ = "/tmp/al_1_testXXXXXX";
  char* d = mkdtemp(templ.data());
  return d ? d : "";
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline void remove_tree(const std::string& dir) {
  if (dir.size() > 5) (void)!system(("rm -rf '" + dir + "'").c_str());
}

// A temporary folder that goes away with the test.
struct TempDir {
  std::string path = make_temp_dir();
  ~TempDir() { remove_tree(path); }
};

}  // namespace al_test
