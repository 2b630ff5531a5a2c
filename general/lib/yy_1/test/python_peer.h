// Runs a python3 script once and returns its output lines split at tabs: the
// independent peer of the regular-expression and mathematics tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace yytest {

inline bool run_python(const std::string& script, std::vector<std::vector<std::string>>* rows) {
  std::string command = "python3 - <<'PYEOF'\n" + script + "\nPYEOF\n";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return false;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    out.append(buf, n);
  if (pclose(pipe) != 0)
    return false;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos)
      end = out.size();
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
