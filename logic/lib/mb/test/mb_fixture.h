// Test installation for the text layer: a copy of the installation that
// vssgen generated at build time, in a temporary root named by KSE, and a
// handler that records every VSS error report.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test/support/kse_test.h"

namespace mbtest {

// The temporary installation root (set as KSE before the first test).
const std::string& root();
// Path of a file below the root.
std::string path(const std::string& relative);
using ksetest::read_file;
using ksetest::write_file;

// Records reports; the handler returns 0.
struct Report {
  int level;
  std::string text;
};
extern std::vector<Report> reports;
int record(int level, const char* text);
// True when some recorded report holds `fragment`.
bool reported(const std::string& fragment);

// Selects a locale of the test installation with the recording handler and
// clears the recorded reports; the result of VSSsetlocale.
int use_locale(const char* name);

// Runs a command line with the input on its standard input and returns its
// standard output (binary safe; its standard error is dropped).
std::string run(const std::string& command, const std::string& input = "");

// Restores a file of the test installation when the scope ends.
class KeepFile {
 public:
  explicit KeepFile(const std::string& relative);
  ~KeepFile();

 private:
  std::string path_, data_;
  bool existed_;
};

}  // namespace mbtest
