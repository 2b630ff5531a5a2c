// The test installation: set up once per test program, before any test.
#include "mb_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "logic/lib/mb/vss.h"

namespace fs = std::filesystem;

namespace mbtest {

namespace {
// Builds a private copy of the installation and collects the reports of the text layer. root()
// makes the copy on its first call and points KSE at it; path, use_locale and KeepFile all go
// through it, so none of them can run ahead of the setup. The environment object triggers it
// before the first test and releases the directory after the last.
std::unique_ptr<ksetest::TempDir> root_dir;
std::string the_root;

class Installation : public ::testing::Environment {
 public:
  // A death test's child process makes no installation of its own.
  void SetUp() override {
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) root();
  }
  void TearDown() override { root_dir.reset(); }
};

[[maybe_unused]] ::testing::Environment* const installation = ::testing::AddGlobalTestEnvironment(new Installation);
}  // namespace

const std::string& root() {
  if (the_root.empty()) {
    root_dir = std::make_unique<ksetest::TempDir>("mb_test");
    the_root = root_dir->path();
    fs::copy(MB_FIXTURE, the_root, fs::copy_options::recursive);
    // The final 1 replaces a KSE already set by the caller.
    setenv("KSE", the_root.c_str(), 1);
  }
  return the_root;
}

std::string path(const std::string& relative) { return root() + "/" + relative; }

std::vector<Report> reports;

int record(int level, const char* text) {
  reports.push_back({level, text});
  return 0;
}

bool reported(const std::string& fragment) {
  for (const Report& r : reports)
    if (r.text.find(fragment) != std::string::npos) return true;
  return false;
}

int use_locale(const char* name) {
  root();
  int r = VSSsetlocale(name, record);
  // Cleared after the selection, so tests see just the reports that follow it.
  reports.clear();
  return r;
}

std::string run(const std::string& command, const std::string& input) {
  return ksetest::run_shell(command, {.input = input}).out;
}

KeepFile::KeepFile(const std::string& relative) : path_(path(relative)) {
  // Remembered so that the destructor can remove a file the test created.
  existed_ = fs::exists(path_);
  if (existed_) data_ = read_file(path_);
}

KeepFile::~KeepFile() {
  if (existed_)
    write_file(path_, data_);
  else
    fs::remove(path_);
}

}  // namespace mbtest
