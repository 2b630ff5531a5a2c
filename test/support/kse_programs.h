// Tests that compile programs with kic and run them with ntkshell: one
// sample installation shared by every test process (made once in the build
// folder), each test's own folder for objects, temporary files and logs,
// and the programs of a folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace ksetest::programs {

inline bool newer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// One sample installation for every process of this test program (ctest
// runs each test in its own): made in the build folder under a lock, and
// made again when its maker, the system headers or the programs that fill
// it are newer than it. The programs only read it.
inline std::string shared_root() {
  static const std::string root = [] {
    const std::string dir = ksetest::binary_dir() + "/kic_corpus";
    ksetest::make_dirs(dir);
    const int lock = open((dir + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    struct stat made {};
    const bool exists = stat((dir + "/stamp").c_str(), &made) == 0;
    bool stale = !exists;
    for (const std::string& input :
         {ksetest::source_dir() + "/scripts/sample-installation", ksetest::source_dir() + "/logic/kic/include/kic_global",
          ksetest::source_dir() + "/logic/kic/include/kic_stdlib", ksetest::bin_path("vssgen"), ksetest::bin_path("dddump"),
          ksetest::bin_path("kic"), ksetest::source_dir() + "/logic/mir/mir/debugger/programs/standin.kic"}) {
      struct stat st {};
      if (stat(input.c_str(), &st) == 0 && exists && newer(st.st_mtim, made.st_mtim)) stale = true;
    }
    std::string error;
    if (stale) {
      ksetest::remove_tree(dir + "/kse");
      if (ksetest::make_sample_installation(dir + "/kse", &error))
        ksetest::write_file(dir + "/stamp", "made\n");
      else
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    if (lock >= 0) close(lock);
    return dir + "/kse";
  }();
  return root;
}

// The names (without ".kic") of the programs in a folder, sorted.
inline std::vector<std::string> program_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string file = e->d_name;
      if (file.size() > 4 && file.compare(file.size() - 4, 4, ".kic") == 0) names.push_back(file.substr(0, file.size() - 4));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ksetest::file_exists(shared_root() + "/include/kic_global")); }
  std::string file(const std::string& name) const { return work_.file(name); }
  // The shared installation; temporary files and logs of this process's own.
  ksetest::RunOptions options(const std::vector<std::string>& env = {}) const {
    ksetest::RunOptions o;
    o.env = {"KSE=" + shared_root(), "KSE_TMP=" + work_.path(), "KSE_LOG=" + work_.path(), "TZ=UTC",
             "ASAN_OPTIONS=detect_leaks=0"};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "USER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL"};
    for (const std::string& e : env) o.env.push_back(e);
    o.timeout_seconds = 30;
    return o;
  }
  // ntkshell as a server without user interface, with the arguments given.
  ksetest::RunResult ntkshell(std::vector<std::string> args) const {
    args.insert(args.begin(), {ksetest::bin_path("ntkshell"), "-server", "-install"});
    return ksetest::run_program(args, options());
  }
  ksetest::TempDir work_{"kic_prog"};
};

}  // namespace ksetest::programs
