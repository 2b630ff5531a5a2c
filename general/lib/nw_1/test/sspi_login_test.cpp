// Integrated-security login: the status texts of every exchange step (a
// security library that answers the statuses a test names), and the whole
// exchange over GSSAPI against the test login daemon in a throwaway
// Kerberos realm: a ticket logs in and runs a command as the mapped local
// account; another package named by the daemon; no ticket, an expired one,
// a daemon with an old key and a refused command run nothing.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "general/lib/al_1/shm/al_shlib.h"
#include "general/lib/nw_1/kelologin.h"
#include "general/lib/nw_1/nw_ipc.h"
#include "general/lib/nw_1/sock_lib.h"
#include "general/lib/nw_1/sspilogin.h"
#include "general/lib/nw_1/test/peers/echo_proto.h"
#include "general/lib/nw_1/test/remote_fixture.h"
#include "platform/sspi/sspi.h"
#include "test/support/kse_kdc.h"

namespace {

std::string hex_status(sspi::Status status) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(status));
  return text;
}

// --- the status texts, on a library that answers what the test names ---

class InjectedStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    nwtest::root();
    UnloadSSPI();
  }
  void TearDown() override { UnloadSSPI(); }
  ksetest::ScopedEnv library_{"KSE_LIB_PATH", ksetest::binary_dir() + "/test-lib/fake_sspi"};
};

// One first step of a record of that side on a package answering status.
struct StepResult {
  int ok, complete;
  std::string message, log;
};

StepResult first_step(int side, sspi::Status status) {
  ksetest::ScopedEnv answer("KSE_FAKE_SSPI", "negotiate=" + hex_status(status));
  StepResult result{};
  SecurityContextRecord* record = nullptr;
  EXPECT_EQ(OpenSecurityPackage(&record, side, "negotiate"), 1);
  void* token = AllocateTokenBuffer(record);
  int length = TokenBufferSize(record);
  char message[512];
  ::testing::internal::CaptureStderr();
  result.ok = ProcessSecurityContext(record, "in", 2, token, &length, &result.complete, message, sizeof message);
  result.log = ::testing::internal::GetCapturedStderr();
  result.message = message;
  FreeTokenBuffer(token);
  CloseSecurityPackage(&record);
  EXPECT_EQ(record, nullptr);
  return result;
}

TEST_F(InjectedStatus, EveryStatusGivesItsTextOnEitherSide) {
  ASSERT_EQ(LoadSSPI(), 1) << "the test library is missing";
  const std::string first_ok = "The security context was successfully initialized.";
  for (sspi::Status status : sspi::kAllStatuses) {
    for (int side : {0, 1}) {
      SCOPED_TRACE(hex_status(status) + (side == 0 ? " client" : " server"));
      const std::string prefix = side == 0 ? "client: " : "server: ";
      StepResult r = first_step(side, status);
      ASSERT_EQ(r.message.compare(0, prefix.size(), prefix), 0) << r.message;
      EXPECT_GT(r.message.size(), prefix.size() + 10) << "no text for the status";
      const bool completion = status == sspi::SEC_I_COMPLETE_NEEDED || status == sspi::SEC_I_COMPLETE_AND_CONTINUE;
      // A client's first step that completes at once is a failure; the
      // server's is not.
      const bool fails = sspi::failed(status) || completion || (status == sspi::SEC_E_OK && side == 0);
      EXPECT_EQ(r.ok, fails ? 0 : 1);
      if (fails) {
        EXPECT_NE(r.log.find("ProcessSecurityContext"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(completion ? std::string("Complete of authentication token not supported") : r.message),
                  std::string::npos)
            << r.log;
      } else {
        EXPECT_EQ(r.log, "");
        EXPECT_EQ(r.complete, status == sspi::SEC_I_CONTINUE_NEEDED ? 0 : 1);
      }
    }
  }
  // A few texts in full; statuses outside the table give the side alone.
  EXPECT_EQ(first_step(0, sspi::SEC_E_NO_CREDENTIALS).message,
            "client: No credentials are available in the security package.");
  EXPECT_EQ(first_step(1, sspi::SEC_E_LOGON_DENIED).message, "server: The logon failed.");
  EXPECT_EQ(first_step(0, sspi::SEC_E_BAD_PKGID).message, first_step(0, sspi::SEC_E_SECPKG_NOT_FOUND).message);
  EXPECT_EQ(first_step(0, sspi::SEC_E_OK).message.find("client: " + first_ok), 0u);
  StepResult unknown = first_step(0, static_cast<sspi::Status>(0x80091234));
  EXPECT_EQ(unknown.ok, 0);
  EXPECT_EQ(unknown.message, "client: ");
}

TEST_F(InjectedStatus, PackageOrderOnBothSides) {
  ASSERT_EQ(LoadSSPI(), 1);
  SecurityContextRecord* record = nullptr;
  void* token = nullptr;
  int length = 0, complete = -1;
  char message[512];
  {
    // "negotiate" completes at once, which is no exchange: the client goes
    // on with "kerberos".
    ksetest::ScopedEnv answer("KSE_FAKE_SSPI", "negotiate=0,kerberos=" + hex_status(sspi::SEC_I_CONTINUE_NEEDED));
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(InitSSPIClient(&record, nullptr, &token, &length, &complete, message, sizeof message, "host@h"), 1);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(SelectedSecurityPackage(record), "kerberos");
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(std::string(static_cast<char*>(token), static_cast<size_t>(length)), "fake");
    EXPECT_NE(log.find("client: The security context was successfully initialized."), std::string::npos) << log;
    FreeTokenBuffer(token);
    CloseSecurityPackage(&record);
  }
  {
    // Every package fails: no record.
    ksetest::ScopedEnv answer("KSE_FAKE_SSPI", "negotiate=" + hex_status(sspi::SEC_E_NO_CREDENTIALS) +
                                                   ",kerberos=" + hex_status(sspi::SEC_E_NO_CREDENTIALS));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(InitSSPIClient(&record, nullptr, &token, &length, &complete, message, sizeof message, "host@h"), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(record, nullptr);
  }
  char other[16];
  {
    // The server: a requested package that exists is used, also when its
    // first step completes; one that does not gives the next one's name.
    ksetest::ScopedEnv answer("KSE_FAKE_SSPI", "negotiate=0");
    other[0] = 'x';
    ASSERT_EQ(InitSSPIServer(&record, "NEGOTIATE", other, sizeof other, "tok", 3, &token, &length, &complete, message,
                             sizeof message),
              1);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(length, 4);
    FreeTokenBuffer(token);
    CloseSecurityPackage(&record);
  }
  {
    ksetest::ScopedEnv answer("KSE_FAKE_SSPI", "kerberos=0");
    EXPECT_EQ(InitSSPIServer(&record, "negotiate", other, sizeof other, "tok", 3, &token, &length, &complete, message,
                             sizeof message),
              0);
    EXPECT_STREQ(other, "kerberos");
    EXPECT_EQ(record, nullptr);
    // A name that does not fit is an empty one.
    char tiny[4] = "xyz";
    EXPECT_EQ(InitSSPIServer(&record, "negotiate", tiny, sizeof tiny, "tok", 3, &token, &length, &complete, message,
                             sizeof message),
              0);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(InitSSPIServer(&record, "unknown", other, sizeof other, "tok", 3, &token, &length, &complete, message,
                             sizeof message),
              0);
  }
}

TEST(IntegratedSecurity, NotSupportedOnThisPlatform) {
  // A search path without the security library.
  ksetest::TempDir empty("kse_nolib");
  ksetest::ScopedEnv library("KSE_LIB_PATH", empty.path());
  nwtest::RemoteHost host;
  int status = -1;
  char message[256];
  EXPECT_EQ(KeloSSPILogin("localhost", host.port(), "/bin/true", &status, message, sizeof message), -1);
  EXPECT_EQ(status, 2);
  EXPECT_STREQ(message, "SSPI not supported on client");
  EXPECT_EQ(SSPILoaded(), 0);
  // The attach of a host whose entry asks for integrated security fails.
  ksetest::write_file(nwtest::root() + "/lib/user/rtester", "localhost SSPI:" + std::to_string(host.port()) + "!" +
                                                                  host.remote_root() + "\n");
  AlStream* streams[2];
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(attach_process("localhost!echo", streams, 1, 0, nullptr), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error 2 (SSPI not supported on client)"), std::string::npos) << err;
  EXPECT_NE(err.find("sspilogin failed host 'localhost'"), std::string::npos) << err;
}

// --- the exchange over GSSAPI, in the test realm ---

// The realm, the real security library and the mapped account; skips with
// one line when one of them is missing.
class KerberosLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    nwtest::root();
    UnloadSSPI();
    if (!ksetest::file_exists(library_dir_ + "/security.so")) GTEST_SKIP() << "security.so not built (no libkrb5-dev)";
    kdc_ = &ksetest::Kdc::shared();
    if (!kdc_->running()) GTEST_SKIP() << "Kerberos: " << kdc_->error();
    const passwd* account = getpwnam(kdc_->mapped_account().c_str());
    if (!account && geteuid() == 0) {
      // Only root can act as another account: it gets one of its own.
      ksetest::run_program({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                            kdc_->mapped_account()});
      account = getpwnam(kdc_->mapped_account().c_str());
    }
    if (!account) GTEST_SKIP() << "no local account '" << kdc_->mapped_account() << "' for the test principal";
    // The mapped account runs the build's programs: every folder above
    // them must let other accounts through (a build below an owner-only
    // folder, as scripts/ci-time makes, cannot run these tests).
    if (geteuid() == 0 && account->pw_uid != 0) {
      std::string path = ksetest::binary_dir();
      for (; !path.empty() && path != "/"; path = path.substr(0, path.rfind('/'))) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
          GTEST_SKIP() << path << " is closed to the mapped account '" << kdc_->mapped_account() << "'";
        if (path.rfind('/') == 0) break;
      }
    }
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
    kdc_->kdestroy();
    // The command's folder is open to the mapped account; what it writes
    // goes to a folder of that account's own.
    chmod(work_.path().c_str(), 0755);
    ksetest::make_dirs(work_.file("out"), 0700);
    EXPECT_EQ(chown(work_.file("out").c_str(), uid_, gid_), 0);
    ksetest::write_file(work_.file("whoami"),
                        "#!/bin/sh\n{ id -un; id -u; id -g; id -G; } > " + out() + ".part && mv " + out() + ".part " + out() +
                            "\n",
                        0755);
  }
  void TearDown() override { UnloadSSPI(); }

  std::string out() const { return work_.file("out/id"); }
  std::string command() const { return work_.file("whoami"); }

  // A daemon with the arguments given; its keytab is the service's unless
  // another is named.
  std::unique_ptr<nwtest::RemoteHost> daemon(const std::vector<std::string>& args = {},
                                             const std::string& keytab = "") const {
    std::vector<std::string> env = {"KSE_LIB_PATH=" + library_dir_};
    if (!keytab.empty()) env.push_back("KRB5_KTNAME=FILE:" + keytab);
    return std::make_unique<nwtest::RemoteHost>(args, env);
  }

  // Waits until the daemon has logged text; its log so far.
  static std::string daemon_log(nwtest::RemoteHost& host, const std::string& text) {
    ksetest::eventually([&] {
      host.daemon().read_line(10);
      return host.daemon().err().find(text) != std::string::npos;
    });
    return host.daemon().err();
  }

  struct Login {
    int socket, status;
    std::string message, log;
  };
  Login login(nwtest::RemoteHost& host, const std::string& command) const {
    Login l{};
    char message[512] = "";
    l.status = -1;
    ::testing::internal::CaptureStderr();
    l.socket = KeloSSPILogin("localhost", host.port(), command.c_str(), &l.status, message, sizeof message);
    l.log = ::testing::internal::GetCapturedStderr();
    l.message = message;
    return l;
  }

  const std::string library_dir_ = ksetest::binary_dir() + "/lib";
  ksetest::ScopedEnv library_{"KSE_LIB_PATH", library_dir_};
  ksetest::TempDir work_{"kse_sspi"};
  ksetest::Kdc* kdc_ = nullptr;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(KerberosLogin, TicketRunsTheCommandAsTheMappedAccount) {
  std::string error;
  ASSERT_TRUE(kdc_->kinit(0, &error)) << error;
  auto host = daemon();
  Login l = login(*host, command());
  ASSERT_GE(l.socket, 0) << l.status << " " << l.message << "\n" << l.log << host->daemon().err();
  EXPECT_EQ(l.status, 0);
  EXPECT_TRUE(ksetest::eventually([&] { return ksetest::file_exists(out()); }));
  SockClose(l.socket);
  // The account's own groups, none of the daemon's.
  EXPECT_EQ(ksetest::read_file(out()), kdc_->mapped_account() + "\n" + std::to_string(uid_) + "\n" +
                                           std::to_string(gid_) + "\n" +
                                           ksetest::shell_output("id -G " + kdc_->mapped_account()));
  std::string log = daemon_log(*host, "reverted to");
  EXPECT_NE(log.find("security request for package 'negotiate'"), std::string::npos) << log;
  EXPECT_NE(log.find("'" + kdc_->mapped_account() + "' logged in by negotiate"), std::string::npos) << log;
  // The daemon is itself again once the command runs.
  EXPECT_NE(log.find("reverted to uid " + std::to_string(geteuid()) + " gid " + std::to_string(getegid())),
            std::string::npos)
      << log;
  EXPECT_EQ(l.log.find("ProcessSecurityContext"), std::string::npos) << l.log;
  if (geteuid() != 0) std::printf("[  NOTE    ] not root: the command ran as the test's own account\n");
  // Neither side logs a key of the realm or anything like a token.
  std::string keys = ksetest::shell_output("klist -k -K " + kdc_->service_keytab()) +
                     ksetest::shell_output("klist -k -K " + kdc_->user_keytab());
  size_t key = keys.find("(0x");
  ASSERT_NE(key, std::string::npos) << keys;
  for (const std::string& text : {log, l.log}) {
    for (size_t at = key; at != std::string::npos; at = keys.find("(0x", at + 1))
      EXPECT_EQ(text.find(keys.substr(at + 3, 16)), std::string::npos) << "a key was logged";
    size_t run = 0, longest = 0;
    for (unsigned char c : text) {
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "a byte " << static_cast<int>(c) << " was logged";
      run = std::isalnum(c) || c == '+' || c == '/' || c == '=' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 40u) << text;
  }
}

TEST_F(KerberosLogin, HostEntryStartsTheServerAsTheMappedAccount) {
  std::string error;
  ASSERT_TRUE(kdc_->kinit(0, &error)) << error;
  auto host = daemon();
  // The remote host is open to the mapped account; its boot program notes
  // who runs it before it goes on as the real one.
  const std::string remote = host->remote_root();
  chmod(remote.substr(0, remote.rfind('/')).c_str(), 0755);
  chmod(remote.c_str(), 0755);
  ksetest::write_file(remote + "/bin/noting_boot", "#!/bin/sh\nid -un > " + out() + "\nexec " + remote +
                                                       "/bin/ipc_boot \"$@\"\n",
                      0755);
  ksetest::ScopedEnv boot("IPC_BOOT", "noting_boot");
  ksetest::write_file(nwtest::root() + "/lib/user/rtester",
                      "localhost SSPI:" + std::to_string(host->port()) + "!" + remote + "\n");
  AlStream* streams[2];
  ASSERT_EQ(attach_process("localhost!echo", streams, 1, 0, nullptr), 0) << host->daemon().err();
  w_long(streams[1], ECHO_ECHO);
  w_long(streams[1], 2);
  swrite_blok("ok", 2, streams[1]);
  sflush(streams[1]);
  EXPECT_EQ(r_long(streams[0]), 2);
  char back[2];
  EXPECT_EQ(sread_blok(back, 2, streams[0]), 2);
  EXPECT_EQ(std::string(back, 2), "ok");
  w_long(streams[1], ECHO_QUIT);
  sflush(streams[1]);
  sclose(streams[1]);
  sclose(streams[0]);
  EXPECT_EQ(ksetest::read_file(out()), kdc_->mapped_account() + "\n");
  EXPECT_NE(daemon_log(*host, "reverted to").find("logged in by negotiate"), std::string::npos);
}

TEST_F(KerberosLogin, ImpersonationTakesOnTheMappedAccountAndComesBack) {
  std::string error;
  ASSERT_TRUE(kdc_->kinit(0, &error)) << error;
  ASSERT_EQ(LoadSSPI(), 1);
  // Both ends in this process: the client's two steps around the server's
  // one, which completes at once.
  SecurityContextRecord *client = nullptr, *server = nullptr;
  void *token = nullptr, *reply = nullptr;
  int length = 0, reply_length = 0, complete = -1;
  char message[512], name[16];
  ASSERT_EQ(InitSSPIClient(&client, "kerberos", &token, &length, &complete, message, sizeof message, "host@localhost"),
            1)
      << message;
  EXPECT_EQ(complete, 0);
  ASSERT_EQ(InitSSPIServer(&server, "kerberos", name, sizeof name, token, length, &reply, &reply_length, &complete,
                           message, sizeof message),
            1)
      << message;
  EXPECT_EQ(complete, 1);
  EXPECT_GT(reply_length, 0) << "the server proves itself";
  int out_length = TokenBufferSize(client);
  ASSERT_EQ(ProcessSecurityContext(client, reply, reply_length, token, &out_length, &complete, message, sizeof message),
            1)
      << message;
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(out_length, 0);
  FreeTokenBuffer(token);
  FreeTokenBuffer(reply);

  const uid_t self = geteuid();
  const gid_t group = getegid();
  EXPECT_EQ(ImpersonateContext(client), 0) << "a client record acts as nobody";
  ASSERT_EQ(ImpersonateContext(server), 1);
  const uid_t as_uid = geteuid();
  const gid_t as_gid = getegid();
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  EXPECT_EQ(RevertContext(server), 1);
  EXPECT_EQ(geteuid(), self);
  EXPECT_EQ(getegid(), group);
  EXPECT_EQ(as_uid, uid_);
  EXPECT_EQ(as_gid, gid_);
  if (self == 0) {
    // The account's groups only: root's group is not kept.
    EXPECT_EQ(std::count(groups.begin(), groups.end(), 0u), 0) << "root's groups were kept";
    EXPECT_EQ(std::count(groups.begin(), groups.end(), gid_), 1);
  }
  // A record closed while acting as the client gives the process back.
  ASSERT_EQ(ImpersonateContext(server), 1);
  CloseSecurityPackage(&server);
  EXPECT_EQ(geteuid(), self);
  EXPECT_EQ(getegid(), group);
  CloseSecurityPackage(&client);
}

TEST_F(KerberosLogin, DaemonNamingAnotherPackage) {
  std::string error;
  ASSERT_TRUE(kdc_->kinit(0, &error)) << error;
  {
    // The client starts again with "kerberos", whose two steps complete.
    auto host = daemon({"--sspi-package", "kerberos"});
    Login l = login(*host, command());
    ASSERT_GE(l.socket, 0) << l.status << " " << l.message << "\n" << l.log << host->daemon().err();
    EXPECT_TRUE(ksetest::eventually([&] { return ksetest::file_exists(out()); }));
    SockClose(l.socket);
    std::string log = daemon_log(*host, "reverted to");
    size_t offered = log.find("security request for package 'negotiate'");
    size_t named = log.find("answers with package 'kerberos'");
    size_t again = log.find("security request for package 'kerberos'");
    EXPECT_TRUE(offered < named && named < again && again != std::string::npos) << log;
    EXPECT_NE(log.find("logged in by kerberos"), std::string::npos) << log;
  }
  std::remove(out().c_str());
  {
    // "ntlm" is not offered here.
    auto host = daemon({"--sspi-package", "ntlm"});
    Login l = login(*host, command());
    EXPECT_EQ(l.socket, -1);
    EXPECT_EQ(l.status, 7);
    EXPECT_EQ(l.message, "Could not process other security package");
    EXPECT_EQ(host->daemon().err().find("logged in"), std::string::npos);
  }
  EXPECT_FALSE(ksetest::file_exists(out()));
}

TEST_F(KerberosLogin, FailuresRunNothing) {
  struct Case {
    const char* name;
    int lifetime;  // of the ticket; -1 none
    bool stale_key, missing_command;
    int status;
    std::string message;     // the whole message, or its start when it ends with ':'
    std::string client_log;  // the client's log record
  } cases[] = {
      {"no ticket", -1, false, false, 2, "Could not initialize SSPI",
       "client: No credentials are available in the security package."},
      {"expired ticket", 1, false, false, 2, "Could not initialize SSPI",
       "client: No credentials are available in the security package."},
      {"daemon with an old key", 0, true, false, 2, "server:", ""},
      {"command refused", 0, false, true, 7, "command not found: /nonexistent/whoami", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kdc_->kdestroy();
    if (c.lifetime >= 0) {
      std::string error;
      ASSERT_TRUE(kdc_->kinit(c.lifetime, &error)) << error;
    }
    if (c.lifetime > 0) {
      // The ticket's end passes: klist counts a ticket ending this second
      // as expired, the library from the next one on.
      ASSERT_TRUE(ksetest::eventually(
          [&] { return ksetest::run_program({"klist", "-s", "-c", kdc_->ccache()}).status != 0; }, 10));
      const time_t ended = time(nullptr);
      ASSERT_TRUE(ksetest::eventually([&] { return time(nullptr) > ended; }, 3));
    }
    auto host = daemon({}, c.stale_key ? kdc_->stale_service_keytab() : "");
    Login l = login(*host, c.missing_command ? "/nonexistent/whoami" : command());
    EXPECT_EQ(l.socket, -1);
    EXPECT_EQ(l.status, c.status);
    if (c.message.back() == ':')
      EXPECT_EQ(l.message.find(c.message + " "), 0u) << l.message;
    else
      EXPECT_EQ(l.message, c.message);
    if (!c.client_log.empty()) {
      size_t record = l.log.find("ProcessSecurityContext");
      EXPECT_NE(record, std::string::npos) << l.log;
      EXPECT_NE(l.log.find(c.client_log, record), std::string::npos) << l.log;
      // Nothing reached the daemon.
      EXPECT_EQ(host->daemon().err().find("security request"), std::string::npos);
    }
    if (c.stale_key) {
      std::string log = daemon_log(*host, "security exchange failed");
      EXPECT_NE(log.find("security exchange failed: " + l.message), std::string::npos) << log;
    }
    EXPECT_EQ(host->daemon().err().find("logged in"), std::string::npos);
    EXPECT_FALSE(ksetest::file_exists(out()));
  }
}

}  // namespace
