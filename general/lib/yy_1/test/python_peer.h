// Runs a python3 script once and returns its output lines split at tabs: the
// independent peer of the regular-expression and mathematics tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace yytest {

inline bool run_python(const std::string& script, std::vector<std::vector<std::string>>* rows) {
  ksetest::RunResult r = ksetest::run_program({"python3", "-"}, {.input = script + "\n"});
  if (r.status != 0) {
    std::fprintf(stderr, "%s", r.err.c_str());
    return false;
  }
  const std::string& out = r.out;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::vector<std::string> fields;
    size_t f = start;
    for (;;) {
      size_t tab = out.find('\t', f);
      if (tab == std::string::npos || tab > end) {
        fields.push_back(out.substr(f, end - f));
        break;
      }
      fields.push_back(out.substr(f, tab - f));
      f = tab + 1;
    }
    rows->push_back(fields);
    start = end + 1;
  }
  return true;
}

}  // namespace yytest
