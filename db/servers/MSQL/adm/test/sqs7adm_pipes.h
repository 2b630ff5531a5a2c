// The tests' temporary folder with the pipe folder below it: one for the
// whole test program, as a process finds its pipe folder once.
#pragma once

#include <string>

#include "test/support/kse_test.h"

namespace sqs7adm_pipes {

inline const std::string& pipe_tmp() {
  static ksetest::TempDir dir{"msql_pipes"};
  return dir.path();
}

}  // namespace sqs7adm_pipes
