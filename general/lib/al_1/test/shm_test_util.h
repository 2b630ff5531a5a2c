// Helpers of the shared-memory tests: a fresh installation whose shared
// area has a name no other test uses, with the manager stand-in serving it.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/shm/al_shm.h"
#include "general/lib/al_1/test/al_test_util.h"
#include "general/lib/al_1/test/free_area.h"
#include "test/support/kse_test.h"

namespace shm_test {

inline std::string bin(const std::string& name) { return ksetest::bin_path(name); }

using ksetest::Child;

// Runs a program to its end; its standard output into *out.
inline int run(const std::vector<std::string>& args, std::string* out = nullptr) {
  ksetest::RunResult r = ksetest::run_program(args);
  if (out) *out = r.out;
  return r.status;
}

// A temporary installation root (KSE of this process and its children)
// whose area name no other test uses at the moment.
class Installation {
 public:
  Installation() {
    const char* old = std::getenv("KSE");
    had_kse_ = old != nullptr;
    if (had_kse_) old_kse_ = old;
    for (int attempt = 0; attempt < 50 && root_.empty(); ++attempt) {
      auto dir = std::make_unique<ksetest::TempDir>("shm_test");
      setenv("KSE", dir->path().c_str(), 1);
      mkdir((dir->path() + "/lib").c_str(), 0755);
      if (!area_name_free()) continue;
      root_ = dir->path();
      dir_ = std::move(dir);
    }
    mkdir((root_ + "/log").c_str(), 0755);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  ~Installation() {
    while (shm_linked() > 0) unlink_shm();
    manager_.reset();
    shm_unlink(area().c_str());
    if (!control().empty()) shm_unlink(control().c_str());
    // Give the next test of the program the root it had before.
    if (had_kse_)
      setenv("KSE", old_kse_.c_str(), 1);
    else
      unsetenv("KSE");
    al_env_forget();
  }

  const std::string& root() const { return root_; }
  // The names of the area and its lock object (as its token file gives
  // them now: the manager draws a new token when the names were taken).
  std::string area() const {
    char name[64];
    return shm_area_name(name, sizeof name);
  }
  std::string control() const {
    char name[600];
    return shm_control_name(name, sizeof name) ? name : "";
  }

  // Starts the manager in the foreground; true once it created the area.
  bool start_manager(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {bin("shmmgr"), "create", "-f", "-s", "4194304"};
    args.insert(args.end(), options.begin(), options.end());
    manager_ = std::make_unique<Child>(args);
    return manager_->read_line() == "created";
  }
  Child* manager() { return manager_.get(); }

  std::string status() {
    std::string out;
    run({bin("shmmgr"), "status"}, &out);
    return out;
  }
  // The attach count that status shows, -1 without an area.
  int attached() {
    std::string s = status();
    size_t at = s.find("attached ");
    return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 9);
  }
  // Waits (up to 10 s) until the manager shows the count.
  bool wait_attached(int count) {
    for (int i = 0; i < 1000; ++i) {
      if (attached() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::unique_ptr<ksetest::TempDir> dir_;
  std::string root_;
  std::string old_kse_;
  bool had_kse_ = false;
  std::unique_ptr<Child> manager_;
};

}  // namespace shm_test
