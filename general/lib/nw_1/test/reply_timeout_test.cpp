// Peers that take the connection and never answer: a login daemon, the
// remote execution service, a boot program and a remote file server. Each
// wait ends after the reply limit (one second here, KSE_REPLY_TIMEOUT) with
// the failure the login or start reports; the program goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "general/lib/al_1/crypt/al_scramble.h"
#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/stream/al_rfile.h"
#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/test/remote_fixture.h"

namespace reply_timeout_test {

namespace {

using nwtest::bin;
using nwtest::RemoteHost;
using nwtest::root;

// A loopback port whose connections the kernel completes and nobody serves.
class SilentPeer {
 public:
  SilentPeer() { fd_ = nwtest::loopback_listener(&port_); }
  ~SilentPeer() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The user's remote information line for "localhost".
void remote_info(const std::string& target) {
  char scrambled[KELO_SCRAMBLED_LENGTH + 1];
  kelo_encrypt(nwtest::kPassword, scrambled);
  ksetest::write_file(root() + "/lib/user/rtester", "localhost " + target + " " + scrambled + "\n");
}

struct Attach {
  int result;
  int error;
  std::string log;
};
Attach attach(const char* name) {
  AlStream* streams[2] = {nullptr, nullptr};
  nw_seterror(0);
  ::testing::internal::CaptureStderr();
  Attach a;
  a.result = attach_process(name, streams, 1, 0, nullptr);
  a.log = ::testing::internal::GetCapturedStderr();
  a.error = nw_geterror();
  if (a.result == 0) {
    sclose(streams[0]);
    sclose(streams[1]);
  }
  return a;
}

// The echo client attaching "localhost!echo" through a login daemon that
// never answers: the login fails, and so does the attach.
TEST(ReplyTimeout, SilentLoginDaemonFailsTheLogin) {
  root();
  SilentPeer daemon;
  ASSERT_GT(daemon.port(), 0);
  remote_info("KELO:" + std::to_string(daemon.port()) + "!/opt/kse");
  ksetest::RunOptions options;
  options.env = {"KSE_REPLY_TIMEOUT=1"};
  options.timeout_seconds = 60;
  ksetest::RunResult r = ksetest::run_program({bin("nw_echo_client"), "localhost!echo", "echo", "1"}, options);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("recv() failed, operation timed out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error 7 (Could not recv response block) : kelologin failed host 'localhost'"),
            std::string::npos)
      << r.err;
}

TEST(ReplyTimeout, SilentRemoteExecutionServiceFailsWithTheNetworkError) {
  root();
  SilentPeer service;
  ASSERT_GT(service.port(), 0);
  ksetest::ScopedEnv limit(IPC_REPLY_TIMEOUT_VARIABLE, "1");
  char host[256] = "localhost";
  nw_seterror(0);
  ::testing::internal::CaptureStderr();
  int s = KeloRexec(host, sizeof host, service.port(), "tester", "pw", "/bin/true", nullptr);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s, -1);
  EXPECT_EQ(nw_geterror(), IPC_ERR_NETWORK);
  EXPECT_NE(log.find("recv() failed: error " + std::to_string(ETIMEDOUT)), std::string::npos) << log;

  // The same through an attach (the service named by the entry's port).
  remote_info("REXEC:" + std::to_string(service.port()) + "!/opt/kse");
  Attach a = attach("localhost!echo");
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.error, IPC_ERR_NETWORK);
  EXPECT_NE(a.log.find("rexec failed host 'localhost' port " + std::to_string(service.port())), std::string::npos)
      << a.log;
}

// The login succeeds, but the boot program reads the handshake and says
// nothing: the attach fails with the handshake's error and the client lives
// on (a broken connection would end it).
TEST(ReplyTimeout, SilentBootProgramFailsTheAttachWithIpcError4) {
  RemoteHost host;
  ksetest::write_file(host.file("root/bin/silent_boot"), "#!/bin/sh\nexec cat > /dev/null\n", 0755);
  ksetest::ScopedEnv boot("IPC_BOOT", "silent_boot");
  ksetest::ScopedEnv limit(IPC_REPLY_TIMEOUT_VARIABLE, "1");
  Attach a = attach("localhost!echo");
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.error, IPC_ERR_BOOT);
  EXPECT_NE(a.log.find("No reply from host localhost within 1 seconds"), std::string::npos) << a.log;
  EXPECT_NE(a.log.find("received from ipc_boot: ''"), std::string::npos) << a.log;
}

// A remote file server that is started and greets, then answers nothing:
// each request fails with ETIMEDOUT and the connection is given up; the
// next request starts a new server.
TEST(ReplyTimeout, SilentRemoteFileServerFailsTheRequest) {
  RemoteHost host;
  const std::string server = host.file(std::string("root/bin/fs") + get_release());
  ASSERT_EQ(unlink(server.c_str()), 0);
  ksetest::write_file(server, "#!/bin/sh\nprintf 'server oke\\000' >&3\nexec cat <&3 > /dev/null\n", 0755);
  ksetest::ScopedEnv limit(IPC_REPLY_TIMEOUT_VARIABLE, "1");
  ksetest::TempDir dir;
  const std::string name = "localhost!" + dir.path();
  for (int round = 0; round < 2; ++round) {
    struct stat st;
    errno = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(stream_stat(name.c_str(), &st), -1);
    const int error = errno;
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_NE(log.find("remote file server on 'localhost': no reply within the time limit in the reply to request 107; "
                       "connection dropped"),
              std::string::npos)
        << log;
  }
}

}  // namespace

}  // namespace reply_timeout_test
