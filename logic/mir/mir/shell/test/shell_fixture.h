// The fixture of the program tests: one sample installation per test
// program (scripts/sample-installation), ntkshell run on it with its
// environment, and the names of its log files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace shelltest {

class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dir_ != nullptr) return;
    dir_ = std::make_unique<ksetest::TempDir>("ntkshell");
    std::string error;
    made_ = ksetest::make_sample_installation(root(), &error);
    if (!made_) std::fprintf(stderr, "%s\n", error.c_str());
  }
  void SetUp() override { ASSERT_TRUE(made_); }
  // The user files a test added go when it ends: the installation is shared
  // by the whole program, and later tests count its users.
  void TearDown() override {
    for (const std::string& path : added_users_) std::remove(path.c_str());
    added_users_.clear();
  }
  // Adds the user file of `user`, owner-only as the installation's own.
  bool add_user(const std::string& user, const std::string& text) {
    const std::string path = root() + "/lib/user/u" + user;
    added_users_.push_back(path);
    return ksetest::write_file(path, text, 0600);
  }

  static std::string root() { return dir_->file("kse"); }
  static std::string file(const std::string& name) { return dir_->file(name); }
  static std::string logfile(pid_t pid) { return root() + "/tmp/kshell." + std::to_string(pid); }
  // The program's environment (and `env` added).
  static ksetest::RunOptions options(std::vector<std::string> env = {}) {
    ksetest::RunOptions o;
    o.env = {"KSE=" + root(), "KSE_TMP=" + root() + "/tmp", "KSE_LOG=" + root() + "/log", "TZ=UTC",
             "ASAN_OPTIONS=detect_leaks=0"};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "USER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL", "CORE"};
    for (auto& e : env) o.env.push_back(e);
    o.timeout_seconds = 30;
    return o;
  }
  // ntkshell with the arguments given.
  static std::vector<std::string> ntkshell(std::vector<std::string> args) {
    args.insert(args.begin(), ksetest::bin_path("ntkshell"));
    return args;
  }
  static ksetest::RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return ksetest::run_program(ntkshell(std::move(args)), options(std::move(env)));
  }

  // Kept for the whole test program, removed at its end.
  static inline std::unique_ptr<ksetest::TempDir> dir_;
  static inline bool made_ = false;

 private:
  std::vector<std::string> added_users_;
};

}  // namespace shelltest
