// A remote host on loopback for the tests: a remote root with the boot
// program and servers in its bin folder, the test login daemon with a file
// of salted password digests, and the user's remote information file
// naming the daemon's port.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/test/nw_test_util.h"

namespace nwtest {

inline constexpr char kPassword[] = "s3cret pw";

class RemoteHost {
 public:
  // daemon_args are added to the daemon's command line, env to its
  // environment (and so to the boot program's).
  explicit RemoteHost(const std::vector<std::string>& daemon_args = {}, const std::vector<std::string>& env = {})
      : dir_("kse_remote") {
    root();
    ksetest::make_dirs(dir_.file("root/bin"));
    link("kse_ipc_boot", "ipc_boot");
    link("nw_echo_server", "echo");
    link("kse_fs_server", std::string("fs") + get_release());
    // The digest of the salt followed by the password, by sha1sum.
    std::string digest = ksetest::shell_output("printf '%s' " + ksetest::shell_quote(std::string("NaCl") + kPassword) +
                                               " | sha1sum | cut -c1-40");
    while (!digest.empty() && digest.back() == '\n') digest.pop_back();
    ksetest::write_file(dir_.file("passwords"), "tester NaCl " + digest + "\n", 0600);
    std::vector<std::string> argv = {bin("kse_klogind"), "--port-file", dir_.file("port"), "--passwords",
                                     dir_.file("passwords")};
    argv.insert(argv.end(), daemon_args.begin(), daemon_args.end());
    ksetest::RunOptions options;
    options.env = env;
    daemon_ = std::make_unique<ksetest::Child>(argv, options);
    eventually([&] { return ksetest::file_exists(dir_.file("port")); });
    port_ = std::stoi(ksetest::read_file(dir_.file("port")));
    write_remote_info(std::string("KELO:") + std::to_string(port_) + "!" + remote_root(), kPassword);
  }

  // The user's remote information line for "localhost".
  void write_remote_info(const std::string& target, const char* password) {
    char scrambled[KELO_SCRAMBLED_LENGTH + 1];
    kelo_encrypt(password, scrambled);
    ksetest::write_file(root() + "/lib/user/rtester", "localhost " + target + " " + scrambled + "\n");
  }

  std::string remote_root() const { return dir_.file("root"); }
  std::string file(const std::string& relative) const { return dir_.file(relative); }
  int port() const { return port_; }
  ksetest::Child& daemon() { return *daemon_; }

 private:
  void link(const char* program, const std::string& name) {
    symlink(bin(program).c_str(), dir_.file("root/bin/" + name).c_str());
  }
  ksetest::TempDir dir_;
  std::unique_ptr<ksetest::Child> daemon_;
  int port_ = 0;
};

}  // namespace nwtest
