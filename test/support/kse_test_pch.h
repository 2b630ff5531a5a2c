// The precompiled header of every test program (kse_tests in
// cmake/kse.cmake): GoogleTest, the shared test support and the standard
// headers most tests include, parsed once per build instead of once per
// test file. Each test file still includes what it uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test/support/kse_test.h"
