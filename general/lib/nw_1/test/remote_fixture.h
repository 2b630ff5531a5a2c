// The loopback remote host of the interprocess layer's tests: the shared
// test peer (test/peers/remote/remote_host.h) for this test program's root,
// with the echo server in the remote bin folder.
#pragma once

#include <string>
#include <vector>

#include "general/lib/al_1/stream/al_rfile.h"
#include "general/lib/nw_1/test/nw_test_util.h"
#include "test/peers/remote/remote_host.h"

namespace nwtest {

using remotepeer::kPassword;

class RemoteHost : public remotepeer::RemoteHost {
 public:
  explicit RemoteHost(const std::vector<std::string>& daemon_args = {}, const std::vector<std::string>& env = {})
      : remotepeer::RemoteHost(root(), daemon_args, env) {
    add_server("echo", "nw_echo_server");
  }
  // The process's links to this host's file servers end with the host, so
  // that a later test never reaches a server of a host that is gone.
  ~RemoteHost() { close_stream_servers(); }
};

}  // namespace nwtest
