// The base library's tests run as one named program: this header sets it up
// once for the whole test process (on top of the shared test support).
#pragma once

#include <cstdlib>

#include "general/lib/al_1/env/al_init.h"
#include "test/support/kse_test.h"

namespace al_test {

// The test process never installs fatal-signal handling (CORE) and is
// called al_1_test in log records and resource classes.
inline const bool initialised = [] {
  setenv("CORE", "1", 0);
  BaseInit("/bin/al_1_test");
  return true;
}();

}  // namespace al_test
