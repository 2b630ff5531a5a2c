// The test installation: set up once per test program, before any test.
#include "mb_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "logic/lib/mb/vss.h"

namespace fs = std::filesystem;

namespace mbtest {

namespace {
std::string the_root;

class Installation : public ::testing::Environment {
 public:
  // A death test's child process makes no installation of its own.
  void SetUp() override {
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) root();
  }
  void TearDown() override {
    std::error_code ec;
    if (!the_root.empty()) fs::remove_all(the_root, ec);
  }
};

[[maybe_unused]] ::testing::Environment* const installation =
    ::testing::AddGlobalTestEnvironment(new Installation);
}  // namespace

const std::string& root() {
  if (the_root.empty()) {
    char dir[] = "/tmp/mb_test_XXXXXX";
    if (!mkdtemp(dir)) abort();
    the_root = dir;
    fs::copy(MB_FIXTURE, the_root, fs::copy_options::recursive);
    setenv("KSE", the_root.c_str(), 1);
  }
  return the_root;
}

std::string path(const std::string& relative) { return root() + "/" + relative; }

std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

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
  reports.clear();
  return r;
}

std::string run(const std::string& command, const std::string& input) {
  char in_name[] = "/tmp/mb_in_XXXXXX";
  int fd = mkstemp(in_name);
  if (fd < 0) return {};
  if (!input.empty() && write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) abort();
  close(fd);
  std::string full = command + " < " + in_name + " 2>/dev/null";
  FILE* p = popen(full.c_str(), "r");
  std::string out;
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  unlink(in_name);
  return out;
}

KeepFile::KeepFile(const std::string& relative) : path_(path(relative)) {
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
