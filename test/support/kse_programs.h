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
          ksetest::bin_path("kic"), ksetest::source_dir() + "/logic/mir/mir/debugger/programs/standin.kic",
          ksetest::binary_dir() + "/java/kjvmi.jar"}) {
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

// An installation at `root` made of the shared one: every entry a link to
// the shared one's, except the folders named (relative to the root, such as
// "dict" or "lib/user"), which are folders of their own, all the way down,
// with links to the shared files in them, and the files named, which are
// copies with the shared root's path replaced by `root`. What a run writes
// into those folders stays below `root`; the shared installation is never
// written.
inline void link_installation(const std::string& root, const std::vector<std::string>& own) {
  const std::string shared = shared_root();
  auto is_own = [&](const std::string& rel) {
    for (const std::string& o : own)
      if (rel.compare(0, o.size(), o) == 0 && (rel.size() == o.size() || rel[o.size()] == '/')) return true;
    return false;
  };
  auto holds_own = [&](const std::string& rel) {
    for (const std::string& o : own)
      if (rel.empty() || (o.compare(0, rel.size(), rel) == 0 && o.size() > rel.size() && o[rel.size()] == '/'))
        return true;
    return false;
  };
  std::vector<std::string> folders = {""};
  ksetest::make_dirs(root);
  while (!folders.empty()) {
    const std::string rel = folders.back();
    folders.pop_back();
    DIR* dir = opendir((shared + "/" + rel).c_str());
    if (dir == nullptr) continue;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string sub = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      const bool folder = stat((shared + "/" + sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (folder && (is_own(sub) || holds_own(sub))) {
        ksetest::make_dirs(root + "/" + sub);
        folders.push_back(sub);
      } else if (!folder && is_own(sub)) {
        // A file of its own: a copy that names this root where the shared
        // one names its own.
        std::string text = ksetest::read_file(shared + "/" + sub);
        for (size_t at = 0; (at = text.find(shared, at)) != std::string::npos; at += root.size())
          text.replace(at, shared.size(), root);
        EXPECT_TRUE(ksetest::write_file(root + "/" + sub, text)) << sub;
      } else {
        EXPECT_EQ(::symlink((shared + "/" + sub).c_str(), (root + "/" + sub).c_str()), 0) << sub;
      }
    }
    closedir(dir);
  }
}

class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ksetest::file_exists(shared_root() + "/include/kic_global")); }
  std::string file(const std::string& name) const { return work_.file(name); }
  // The installation the programs run on: the shared one, or this test's
  // own after use_own_root.
  std::string kse_root() const { return own_root_.empty() ? shared_root() : own_root_; }
  // The programs of this test run on an installation of its own (made of
  // the shared one by link_installation), for tests whose runs write into
  // those folders (objects that kic places by name, a user's settings).
  // The logical-name files (lib/fd*) name the installation's folders by
  // path: the own root has copies that name its own.
  std::string use_own_root(std::vector<std::string> own) {
    own_root_ = file("kse");
    if (DIR* dir = opendir((shared_root() + "/lib").c_str())) {
      while (dirent* e = readdir(dir))
        if (std::string(e->d_name).rfind("fd", 0) == 0) own.push_back(std::string("lib/") + e->d_name);
      closedir(dir);
    }
    link_installation(own_root_, own);
    return own_root_;
  }
  // Temporary files and logs of this process's own. (CORE, which another
  // test of this process may have set, would change what ntkshell logs.)
  ksetest::RunOptions options(const std::vector<std::string>& env = {}) const {
    ksetest::RunOptions o;
    o.env = {"KSE=" + kse_root(), "KSE_TMP=" + work_.path(), "KSE_LOG=" + work_.path(), "TZ=UTC",
             "ASAN_OPTIONS=detect_leaks=0"};
    o.unset = {"PROCESS_SET_INFO", "SPECIAL_SERVER", "USER", "KSE_USER", "MAX_A_STACK", "DEBUG_LEVEL", "CORE"};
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
  std::string own_root_;
};

}  // namespace ksetest::programs
