// The audit benchmarks' installation: a temporary folder that KSE, KSE_TMP
// and KSE_LOG name, with the shared area of its transaction identifiers made
// by the manager (bin/shmmgr next to bench/) and the block attached.
#pragma once

#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "db/servers/AUDIT/aud_seqnr.h"
#include "general/lib/al_1/shm/al_shm.h"

// Sets up a throwaway installation in a constructor and takes it down in the destructor, so a
// benchmark keeps one object alive in main for its whole run. The environment is set before the
// manager is spawned, because the child inherits it through environ. Callers must check ok(),
// which stays false when the constructor returns early or the area cannot be attached.
extern char** environ;

namespace audbench {

class Area {
 public:
  // prefix: of the folder's name below /tmp.
  explicit Area(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    for (const char* sub : {"/lib", "/log", "/tmp"}) mkdir((root_ + sub).c_str(), 0700);
    setenv("KSE", root_.c_str(), 1);
    setenv("KSE_TMP", (root_ + "/tmp").c_str(), 1);
    setenv("KSE_LOG", (root_ + "/log").c_str(), 1);
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return;
    // Two path components come off: /x/bench/prog becomes /x/bench, then /x, which gives
    // /x/bin/shmmgr.
    std::string bin = self;
    bin = bin.substr(0, bin.rfind('/'));
    bin = bin.substr(0, bin.rfind('/')) + "/bin/shmmgr";
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {bin.data(), const_cast<char*>("create"), const_cast<char*>("-f"), nullptr};
    const int spawned = posix_spawn(&manager_, bin.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before the read: a manager that exits without printing
    // then gives end of file, where an end still open here would block the read for ever.
    close(out[1]);
    char line[16] = {};
    const bool created = spawned == 0 && read(out[0], line, 7) == 7 && std::strncmp(line, "created", 7) == 0;
    close(out[0]);
    char name[600];
    if (shm_area_name(name, sizeof name)) area_name_ = name;
    if (shm_control_name(name, sizeof name)) control_name_ = name;
    ok_ = created && link_shm() == 0 && audit_init_seqnr_shm() == 1;
  }
  // The folder goes last, after the manager that was started with its paths has been reaped. Empty
  // names and an empty root mark steps the constructor never reached.
  ~Area() {
    unlink_shm();
    if (!area_name_.empty()) shm_unlink(area_name_.c_str());
    if (!control_name_.empty()) shm_unlink(control_name_.c_str());
    if (manager_ > 0) {
      kill(manager_, SIGTERM);
      waitpid(manager_, nullptr, 0);
    }
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  bool ok() const { return ok_; }
  const std::string& root() const { return root_; }

 private:
  std::string root_, area_name_, control_name_;
  pid_t manager_ = -1;
  bool ok_ = false;
};

}  // namespace audbench
