// A remote host on loopback for the tests: a remote root with the boot
// program and the remote-file server in its bin folder (more servers on
// request) and its own files below it, the test login daemon with a file of salted password digests,
// and the user's remote information file of a local installation naming
// the daemon's port. The interprocess layer's and the database client's
// tests use it.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_env.h"
#include "test/support/kse_test.h"

namespace remotepeer {

inline constexpr char kPassword[] = "s3cret pw";

class RemoteHost {
 public:
  // local_root: the installation whose lib/user/r<user> names this host as
  // "localhost"; daemon_args are added to the daemon's command line, env to
  // its environment (and so to the boot program's and the servers'), where
  // KSE names the remote root.
  explicit RemoteHost(std::string local_root, const std::vector<std::string>& daemon_args = {},
                      const std::vector<std::string>& env = {}, std::string user = "tester")
      : local_root_(std::move(local_root)), user_(std::move(user)), dir_("kse_remote") {
    ksetest::make_dirs(dir_.file("root/bin"));
    ksetest::make_dirs(local_root_ + "/lib/user");
    add_server("ipc_boot", "kse_ipc_boot");
    add_server(std::string("fs") + get_release(), "kse_fs_server");
    // The digest of the salt followed by the password, by sha1sum.
    std::string digest = ksetest::shell_output("printf '%s' " + ksetest::shell_quote(std::string("NaCl") + kPassword) +
                                               " | sha1sum | cut -c1-40");
    while (!digest.empty() && digest.back() == '\n') digest.pop_back();
    ksetest::write_file(dir_.file("passwords"), user_ + " NaCl " + digest + "\n", 0600);
    std::vector<std::string> argv = {ksetest::peer_path("kse_klogind"), "--port-file", dir_.file("port"),
                                     "--passwords", dir_.file("passwords")};
    argv.insert(argv.end(), daemon_args.begin(), daemon_args.end());
    ksetest::RunOptions options;
    options.env = {"KSE=" + remote_root()};
    options.env.insert(options.env.end(), env.begin(), env.end());
    daemon_ = std::make_unique<ksetest::Child>(argv, options);
    ksetest::eventually([&] { return ksetest::file_exists(dir_.file("port")); });
    port_ = std::stoi(ksetest::read_file(dir_.file("port")));
    write_remote_info(std::string("KELO:") + std::to_string(port_) + "!" + remote_root(), kPassword);
  }

  // Puts a built program (a peer of build/test-bin, else one of the
  // user's build/bin) into the remote root's bin folder under a name.
  void add_server(const std::string& name, const std::string& program) {
    std::string path = ksetest::peer_path(program);
    if (!ksetest::file_exists(path)) path = ksetest::bin_path(program);
    symlink(path.c_str(), dir_.file("root/bin/" + name).c_str());
  }

  // The user's remote information line for "localhost".
  void write_remote_info(const std::string& target, const char* password) {
    char scrambled[KELO_SCRAMBLED_LENGTH + 1];
    kelo_encrypt(password, scrambled);
    ksetest::write_file(local_root_ + "/lib/user/r" + user_, "localhost " + target + " " + scrambled + "\n");
  }

  std::string remote_root() const { return dir_.file("root"); }
  std::string file(const std::string& relative) const { return dir_.file(relative); }
  int port() const { return port_; }
  ksetest::Child& daemon() { return *daemon_; }

 private:
  std::string local_root_;
  std::string user_;
  ksetest::TempDir dir_;
  std::unique_ptr<ksetest::Child> daemon_;
  int port_ = 0;
};

}  // namespace remotepeer
