// Linked into every test program: the registry stand-in lives in the build
// folder's own "registry" unless the run names another one. Programs record
// settings there when they start (processor affinity), and a test run -- or
// a program a test starts, which inherits the environment -- must never
// write into the system's folder.
#include <cstdlib>
#include <string>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    const char* set = getenv("KSE_REGISTRY");
    if (set == nullptr || set[0] == '\0') setenv("KSE_REGISTRY", (std::string(KSE_BINARY_DIR) + "/registry").c_str(), 1);
  }
};

const TestEnvironment test_environment;

}  // namespace
