// Helpers of the shared-memory tests: child processes with pipes, and a
// fresh installation whose shared area has a name no other test uses, with
// the manager stand-in serving it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/test/al_test_util.h"

extern char** environ;

namespace shm_test {

inline std::string bin(const std::string& name) { return std::string(KSE_BINARY_DIR) + "/bin/" + name; }

// A child process with its standard input and output on pipes (standard
// error stays the test's).
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    close_stdin();
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // One line of output without its newline; empty at the end or after
  // the time limit.
  std::string read_line(int milliseconds = 20000) {
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c;
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // The exit code, 128 + signal for a killed child, -1 when it cannot be
  // waited for.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// Runs a program to its end; its standard output into *out.
inline int run(const std::vector<std::string>& args, std::string* out = nullptr) {
  Child child(args);
  child.close_stdin();
  std::string text, line;
  for (;;) {
    line = child.read_line();
    if (line.empty()) break;  // a test's programs print no empty lines
    text += line + "\n";
  }
  if (out) *out = text;
  return child.wait();
}

// A temporary installation root (KSE of this process and its children)
// whose area name no other test uses at the moment.
class Installation {
 public:
  Installation() {
    for (int attempt = 0; attempt < 50 && root_.empty(); ++attempt) {
      std::string dir = al_test::make_temp_dir();
      setenv("KSE", dir.c_str(), 1);
      al_env_forget();
      char name[64];
      shm_area_name(name, sizeof name);
      int fd = shm_open(name, O_RDONLY, 0);
      if (fd >= 0 || errno != ENOENT) {
        if (fd >= 0) close(fd);
        al_test::remove_tree(dir);
        continue;
      }
      root_ = dir;
      area_ = name;
      char control[600];
      control_ = shm_control_name(control, sizeof control) ? control : "";
    }
    mkdir((root_ + "/lib").c_str(), 0755);
    mkdir((root_ + "/log").c_str(), 0755);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  ~Installation() {
    while (shm_linked() > 0) unlink_shm();
    manager_.reset();
    shm_unlink(area_.c_str());
    if (!control_.empty()) shm_unlink(control_.c_str());
    al_test::remove_tree(root_);
  }

  const std::string& root() const { return root_; }
  const std::string& area() const { return area_; }
  const std::string& control() const { return control_; }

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
  std::string root_, area_, control_;
  std::unique_ptr<Child> manager_;
};

}  // namespace shm_test
