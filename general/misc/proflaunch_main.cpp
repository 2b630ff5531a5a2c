// proflaunch: starts a profiler around the program it stands in for (see
// proflaunch_prog.h).
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "general/misc/proflaunch_prog.h"

int main(int argc, char** argv) {
  // The launcher's own file: the control file lies beside it.
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
  std::vector<std::string> args(argv + 1, argv + argc);
  return proflaunch::run(path, args) == 0 ? 0 : 255;
}
