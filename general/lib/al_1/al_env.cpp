// Environment and installation root.
#include "general/lib/al_1/al_env.h"

#include <cstdlib>
#include <string>

// Looks up variables directly, but takes the root from KSE once, on the first call, and answers
// later calls from two static strings.
const char* getvar(const char* name) { return std::getenv(name); }

const char* get_kse_ex(int raw) {
  static std::string raw_root, slash_root;
  static bool fixed = false;
  if (!fixed) {
    const char* v = std::getenv("KSE");
    raw_root = v ? v : "";
    slash_root = raw_root;
    for (char& c : slash_root)
      if (c == '\\') c = '/';
    fixed = true;
  }
  return raw ? raw_root.c_str() : slash_root.c_str();
}

const char* get_kse() { return get_kse_ex(0); }
