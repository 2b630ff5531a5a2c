// A fixture installation tree for tests of configuration files below the
// root: a sample installation of the shared test support, with
// open_kse_file finding what the tests write below it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/stream/al_stream.h"
#include "general/lib/al_1/test/al_test_util.h"

namespace al_test {

// open_kse_file hands the stream layer a search list of "${VAR}" names; the
// logical-file-name layer expands it. Where that layer is not linked in, this
// stand-in expands the local alternatives (remote ones, "host!path", are
// skipped).
inline int local_search_list(const char*, const char* name, char* out, size_t out_size, int previous_found, int index) {
  if (previous_found) return 0;
  std::string list = name;
  int local = 0;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string candidate = list.substr(start, end - start);
    start = end + 1;
    std::string expanded;
    for (size_t i = 0; i < candidate.size(); ++i) {
      size_t close = candidate.find('}', i);
      if (candidate.compare(i, 2, "${") == 0 && close != std::string::npos) {
        const char* v = std::getenv(candidate.substr(i + 2, close - i - 2).c_str());
        expanded += v != nullptr ? v : "";
        i = close;
      } else {
        expanded += candidate[i];
      }
    }
    if (expanded.find('!') != std::string::npos || expanded.empty()) continue;
    if (local++ != index) continue;
    if (expanded.size() + 1 > out_size) return 0;
    std::memcpy(out, expanded.c_str(), expanded.size() + 1);
    return 1;
  }
  return 0;
}

// A sample installation (KSE, KSE_TMP and KSE_LOG set while it lives) with
// the expander stand-in when the layer above is absent, and the environment
// cache of this library cleared on both ends.
struct Installation {
  ksetest::Installation tree;
  bool own_expander = false;

  Installation() {
    unsetenv("KSE_REM");
    al_env_forget();
    write("lib/probe", "x\n");
    AlStream* s = open_kse_file("lib/probe");
    if (s == nullptr) {
      al_set_fname_expander(local_search_list);
      own_expander = true;
    } else {
      sclose(s);
    }
  }
  ~Installation() {
    if (own_expander) al_set_fname_expander(nullptr);
    al_env_forget();
  }

  std::string path(const std::string& relative) const { return tree.path(relative); }
  // Writes a file below the root, making its folders.
  void write(const std::string& relative, const std::string& text) const { tree.write(relative, text); }
};

}  // namespace al_test
