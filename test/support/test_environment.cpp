// Linked into every test program: the registry stand-in lives in the build
// folder's own "registry" unless the run names another one. Programs record
// settings there when they start (processor affinity), and a test run -- or
// a program a test starts, which inherits the environment -- must never
// write into the system's folder. Likewise the performance counters of
// the programs a test starts go to an area of test runs, never to the
// user's own. Python peers and scripts that tests start by the name
// python3 find the interpreter that the build's configuration found behind
// that name (build/test-python/python3, see test/support/CMakeLists.txt)
// first on PATH: a version manager's launcher in front of python3 costs a
// few hundred milliseconds at each of the many starts, for the same
// interpreter.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    const char* set = getenv("KSE_REGISTRY");
    if (set == nullptr || set[0] == '\0') setenv("KSE_REGISTRY", (std::string(KSE_BINARY_DIR) + "/registry").c_str(), 1);
    setenv("KSE_PERFDATA", ("/kse_perf_tests." + std::to_string(geteuid())).c_str(), 0);
    const std::string python = std::string(KSE_BINARY_DIR) + "/test-python";
    if (access((python + "/python3").c_str(), X_OK) == 0) {
      const char* path = getenv("PATH");
      setenv("PATH", (python + ":" + (path != nullptr && path[0] != '\0' ? path : "/usr/bin:/bin")).c_str(), 1);
    }
  }
};

const TestEnvironment test_environment;

}  // namespace
