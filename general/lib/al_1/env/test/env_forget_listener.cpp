// The tests of this program share one process, and many of them point KSE,
// KSE_TMP and their kin at a tree of their own. The library remembers the
// installation root and temporary folder it found first. So every test
// starts in the program's shared installation with the remembered texts
// dropped, and whatever a test did to the environment is undone when it
// ends: no test sees the variables another left behind.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

extern char** environ;

namespace {

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return vars;
}

class IsolateEnvironment : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    ksetest::shared_installation();
    saved_ = environment();
    al_env_forget();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    std::map<std::string, std::string> now = environment();
    for (const auto& [name, value] : now)
      if (saved_.count(name) == 0) unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) {
      auto it = now.find(name);
      if (it == now.end() || it->second != value) setenv(name.c_str(), value.c_str(), 1);
    }
    al_env_forget();
  }
  std::map<std::string, std::string> saved_;
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new IsolateEnvironment);
  return true;
}();

}  // namespace
