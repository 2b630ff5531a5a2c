// The fixture of the kic program tests: the test support's compiled-program
// runs.
#pragma once

#include "test/support/kse_programs.h"

namespace kicprogtest = ksetest::programs;
