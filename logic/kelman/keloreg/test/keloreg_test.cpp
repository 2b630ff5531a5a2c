// The services and registry library: environments registered and read back
// through the base library, a registration killed half-way, services
// installed, started, stopped, queried and removed in the service-controller
// stand-in, requests of another user, and the login daemon's settings.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_registry.h"
#include "logic/kelman/keloreg/keloreg.h"
#include "platform/registry/kreg.h"
#include "platform/win/kscm.h"
#include "test/support/kse_test.h"

namespace {

// Checks the environment and service calls by their return codes, by the message text they leave,
// and by what the registry, the files and a second process then show. The fixture points the
// registry and the event log into a temporary folder, and a test builds up state there step by
// step, so later checks depend on earlier ones. Where a separate process matters, keloreg_testprog
// runs against the same registry and its exit status or printed result is read.
std::string message() {
  char text[1024];
  GetErrorDesc(text);
  return text;
}

// Member order matters: dir is built first because root, other and both settings take their paths
// from it, and it is destroyed last, after the two settings have gone.
class Keloreg : public ::testing::Test {
 protected:
  void SetUp() override {
    // Filling in an environment writes fillenv.bat into its bin folder, so that folder has to
    // exist first; a failed ASSERT here keeps the test body from running.
    ASSERT_TRUE(ksetest::make_dirs(root + "/bin"));
    ASSERT_TRUE(ksetest::make_dirs(other + "/bin"));
  }
  ksetest::TempDir dir{"keloreg"};
  std::string root = dir.file("prod");
  std::string other = dir.file("test");
  ksetest::ScopedEnv registry{"KSE_REGISTRY", dir.file("reg")};
  ksetest::ScopedEnv events{"KSE_EVENTLOG", dir.file("events")};
};

// Collects the variables as NAME=value in the order they are enumerated, which the callers compare
// too. The lambda captures nothing, so it can be passed as a plain function pointer, and gets the
// vector through the user argument; returning 0 lets the enumeration go on.
std::vector<std::string> variables(const char* name, const char* env_root) {
  std::vector<std::string> seen;
  EnumKseEnvironment(
      0, name, env_root,
      [](void* user, const char* n, const char* v) {
        static_cast<std::vector<std::string>*>(user)->push_back(std::string(n) + "=" + v);
        return 0;
      },
      nullptr, &seen);
  return seen;
}

TEST_F(Keloreg, EnvironmentRegisteredIsReadBackWithEveryValue) {
  int type = 2;
  ASSERT_EQ(RegisterKeloERPEnvEx("prod", root.c_str(), &type), 0) << message();
  EXPECT_EQ(message(), "");
  // The name alone decides: another root does not help, and the lookup below still answers the
  // first one.
  EXPECT_EQ(RegisterKeloERPEnv("prod", "/elsewhere"), -1);
  EXPECT_EQ(message(), "KSE with name prod already exists!");
  int bad = 4;
  EXPECT_EQ(RegisterKeloERPEnvEx("x", root.c_str(), &bad), -1);
  EXPECT_EQ(message(), "Invalid enviroment type 4 specified!");

  // OPTS=a=b=c has to be split at its first equals sign, giving the value a=b=c, and EMPTY= has to
  // be kept with an empty value.
  ASSERT_TRUE(ksetest::write_file(dir.file("settings"), "DB=udb5\nOPTS=a=b=c\nEMPTY=\n"));
  ASSERT_EQ(FillKeloERPEnvSettings("prod", dir.file("settings").c_str()), 0) << message();
  char buffer[257];
  EXPECT_STREQ(GetKseForKseName("prod", buffer, sizeof buffer), root.c_str());
  EXPECT_EQ(variables("prod", root.c_str()),
            (std::vector<std::string>{"KSE_TMP=%KSE%\\tmp", "DB=udb5", "OPTS=a=b=c", "EMPTY="}));
  EXPECT_EQ(ksetest::read_file(root + "/bin/fillenv.bat"),
            "set KSE_NAME=prod\nset KSE=" + root + "\nset KSE_TMP=%KSE%\\tmp\nset DB=udb5\nset OPTS=a=b=c\nset EMPTY=\n");
  struct stat st {};
  ASSERT_EQ(stat((root + "/bin/fillenv.bat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(ksetest::write_file(dir.file("broken"), "GOOD=1\nno equals sign\nLATER=2\n"));
  // Settings are stored line by line and not undone on an error: the four variables from before
  // plus GOOD make the five counted below.
  EXPECT_EQ(FillKeloERPEnvSettings("prod", dir.file("broken").c_str()), -1);
  EXPECT_EQ(message(), "File " + dir.file("broken") + " has a wrong format");
  EXPECT_EQ(variables("prod", root.c_str()).size(), 5u);  // GOOD stays, LATER never came
  EXPECT_EQ(FillKeloERPEnvSettings("nothere", nullptr), -1);
  EXPECT_EQ(message(), "KSE with name nothere does not exists!");

  // Listing skips keys without a root, such as the services' settings.
  ASSERT_EQ(RegisterKeloERPEnv("test", other.c_str()), 0);
  keloreg::KeloLoginParameters p{};
  keloreg::KeloLoginGetParameters(&p);
  char name[53], version[257], env_root[257];
  int got_type = 0;
  // The index counts from 1: prod is 1, test is 2, and both 0 and 3 fail. The refused name x takes
  // no place in the list.
  ASSERT_EQ(GetRegisterKeloERPEnvEx(name, version, env_root, &got_type, 1), 0) << message();
  EXPECT_STREQ(name, "prod");
  EXPECT_STREQ(env_root, root.c_str());
  EXPECT_STREQ(version, "");
  EXPECT_EQ(got_type, 2);
  ASSERT_EQ(GetRegisterKeloERPEnv(name, version, env_root, 2), 0) << message();
  EXPECT_STREQ(name, "test");
  EXPECT_EQ(GetRegisterKeloERPEnv(name, version, env_root, 3), -1);
  EXPECT_EQ(message(), "Could not find a KSE setting with index 3");
  // The plain registration of test stored no install type, so the Ex form fails for the same index
  // that the plain form has just answered.
  EXPECT_EQ(GetRegisterKeloERPEnvEx(name, version, env_root, &got_type, 2), -1);  // no install type
  EXPECT_EQ(GetRegisterKeloERPEnv(name, version, env_root, 0), -1);

  // Unregistering has to succeed even when fillenv.bat is already gone.
  ASSERT_EQ(unlink((root + "/bin/fillenv.bat").c_str()), 0);
  EXPECT_EQ(UnRegisterKeloERPEnv("prod"), 0);
  EXPECT_EQ(GetKseForKseName("prod", buffer, sizeof buffer), nullptr);
  EXPECT_EQ(kreg::key_exists("SOFTWARE\\Kelo\\prod\\Environment"), kreg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(UnRegisterKeloERPEnv("prod"), -1);
  EXPECT_EQ(message(), "Specified KSE prod does not exist!");
}

TEST_F(Keloreg, RegistrationKilledHalfWayLeavesNoBrokenEnvironment) {
  ksetest::RunOptions stall;
  stall.env = {"KSE_REGISTRY_STALL=20000"};
  ksetest::Child writer({ksetest::peer_path("keloreg_testprog"), "envreg", "prod", root}, stall);
  // A kill before the stall could hit the writer before it wrote anything, so the test waits for
  // the marker file. SIGKILL cannot be caught, so the writer gets no chance to tidy up.
  ASSERT_TRUE(ksetest::eventually([&] { return ksetest::file_exists(dir.file("reg/stalled")); }));
  writer.signal(SIGKILL);
  writer.wait();
  char buffer[257];
  EXPECT_EQ(GetKseForKseName("prod", buffer, sizeof buffer), nullptr);  // the old tree
  EXPECT_EQ(kreg::key_exists("SOFTWARE\\Kelo\\prod"), kreg::ERROR_FILE_NOT_FOUND);
  // The same name can be registered again at once, so the killed writer left nothing behind that
  // blocks it.
  ASSERT_EQ(ksetest::run_program({ksetest::peer_path("keloreg_testprog"), "envreg", "prod", root}).status, 0);
  EXPECT_STREQ(GetKseForKseName("prod", buffer, sizeof buffer), root.c_str());
  EXPECT_EQ(variables("prod", root.c_str()), (std::vector<std::string>{"KSE_TMP=%KSE%\\tmp"}));
  EXPECT_EQ(RegStringGetEx("prod", nullptr, "InstallType", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "2");
}

TEST_F(Keloreg, ServiceLifeCycle) {
  ASSERT_EQ(RegisterKeloERPEnv("prod", root.c_str()), 0);
  // The shell replaces itself with sleep, so the service is a single process and no child outlives
  // it.
  ASSERT_TRUE(ksetest::write_file(root + "/bin/shmmgr", "#!/bin/sh\nexec sleep 30\n", 0755));
  // The states met in this test are 5 for not installed, 1 for stopped and 3 for running; an
  // unknown id gives -1.
  EXPECT_EQ(StatusKeloERPService(4, "prod"), 5);
  ASSERT_EQ(RegisterKeloERPService(4, "prod", 1), 0) << message();
  kscm::ServiceConfig config;
  ASSERT_EQ(kscm::get_config("", "KeloSharedMemory prod", &config), kscm::ERROR_SUCCESS);
  EXPECT_EQ(config.group, "KeloServices prod");
  EXPECT_EQ(config.dependencies, std::vector<std::string>{"+KeloServices"});
  EXPECT_EQ(config.path, root + "/bin/shmmgr");
  EXPECT_EQ(config.start_type, kscm::SERVICE_AUTO_START);
  EXPECT_EQ(config.type & kscm::SERVICE_INTERACTIVE_PROCESS, 0u);
  // -2 means that the service is already in the state asked for: present on registering, absent on
  // unregistering. Other refusals give -1, such as removing a running service.
  EXPECT_EQ(RegisterKeloERPService(4, "prod", 1), -2);
  EXPECT_EQ(message(), "Service with id 4 is already installed!");
  EXPECT_EQ(StatusKeloERPService(4, "prod"), 1);

  ASSERT_EQ(StartKeloERPService(4, "prod"), 0) << message();
  EXPECT_EQ(StatusKeloERPService(4, "prod"), 3);
  EXPECT_EQ(StartKeloERPService(4, "prod"), 0);  // already running
  EXPECT_EQ(UnRegisterKeloERPService(4, "prod"), -1);
  EXPECT_EQ(message(), "Service with id 4 is active");
  // Another process of the same user sees and stops it.
  ksetest::RunResult r = ksetest::run_program({ksetest::peer_path("keloreg_testprog"), "status", "4", "prod"});
  EXPECT_EQ(r.out, "3 \n");
  r = ksetest::run_program({ksetest::peer_path("keloreg_testprog"), "stop", "4", "prod"});
  EXPECT_EQ(r.out, "0 \n");
  EXPECT_EQ(StatusKeloERPService(4, "prod"), 1);
  EXPECT_EQ(StopKeloERPService(4, "prod"), 0);  // already stopped
  EXPECT_EQ(UnRegisterKeloERPService(4, "prod"), 0) << message();
  EXPECT_EQ(StatusKeloERPService(4, "prod"), 5);
  EXPECT_EQ(UnRegisterKeloERPService(4, "prod"), -2);
  EXPECT_EQ(StartKeloERPService(4, "prod"), -1);
  EXPECT_EQ(message(), "Service with id 4 is not installed");

  EXPECT_EQ(RegisterKeloERPService(3, "prod", 0), -1);
  EXPECT_EQ(message(), "Job daemon not supported anymore, use ASM!");
  EXPECT_EQ(RegisterKeloERPService(9, "prod", 0), -1);
  EXPECT_EQ(message(), "Unknown service id (9) in RegisterKeloERPService");
  EXPECT_EQ(StatusKeloERPService(9, "prod"), -1);

  // An old-style environment: no suffix.
  ASSERT_EQ(RegIntSetEx("prod", nullptr, "IsOldEnv", 1), 1);
  char name[300];
  // KeloSvcNameGet counts differently from the service calls: its 3 names the shared memory
  // service that they know as 4.
  ASSERT_TRUE(keloreg::KeloSvcNameGet(3, "prod", name, sizeof name));
  EXPECT_STREQ(name, "KeloSharedMemory");
}

TEST_F(Keloreg, RequestsOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  ASSERT_EQ(RegisterKeloERPEnv("prod", root.c_str()), 0);
  ASSERT_TRUE(ksetest::write_file(root + "/bin/shmmgr", "#!/bin/sh\nexec sleep 30\n", 0755));
  ASSERT_EQ(RegisterKeloERPService(4, "prod", 0), 0);
  // The other user may reach the folders, but the database is not theirs.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  for (const char* op : {"start", "status", "register"}) {
    ksetest::RunResult r = ksetest::run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                 ksetest::peer_path("keloreg_testprog"), op, "4", "prod"});
    // A result of 0 would print as a zero and a space at the start of the line, so two characters
    // are enough to tell success; comparing one could not tell 0 from a longer text.
    EXPECT_NE(r.out.substr(0, 2), "0 ") << op << ": " << r.out << r.err;
  }
  EXPECT_EQ(StatusKeloERPService(4, "prod"), 1);  // still installed and stopped
  // Even a tree it could read is refused when another user owns it.
  ASSERT_EQ(chown(dir.file("reg").c_str(), 65534, 65534), 0);
  EXPECT_EQ(StartKeloERPService(4, "prod"), -1);
  // The folder goes back to root first, because unregistering under the foreign owner would be up
  // against the same refusal.
  ASSERT_EQ(chown(dir.file("reg").c_str(), 0, 0), 0);
  EXPECT_EQ(UnRegisterKeloERPService(4, "prod"), 0);
}

TEST_F(Keloreg, LoginDaemonSettingsAndAccounts) {
  keloreg::KeloLoginParameters p{};
  keloreg::KeloLoginGetParameters(&p);
  EXPECT_EQ(p.named_pipe_enabled, 0);
  EXPECT_EQ(p.rexec_enabled, 1);
  EXPECT_EQ(p.kelo_login_enabled, 1);
  EXPECT_EQ(p.sspi_enabled, 1);
  EXPECT_EQ(p.port, 512);
  int32_t stored = 0;
  ASSERT_EQ(RegIntGetEx("Services", "Protocols", "ListeningPort", &stored), 1);
  EXPECT_EQ(stored, 512);
  // KeloAsm selects a value of its own, KeloAsmListeningPort, which defaults to 7250 in place of
  // 512.
  keloreg::KeloLoginGetParametersEx("KeloAsm", &p);
  EXPECT_EQ(p.port, 7250);
  ASSERT_EQ(RegIntGetEx("Services", "Protocols", "KeloAsmListeningPort", &stored), 1);
  // Deleting the key removes the stored 512; with rexec then switched off, the port answered is
  // 7150.
  ASSERT_EQ(RegDelKeloKeyEx("Services", "Protocols"), 1);
  ASSERT_EQ(RegIntSetEx("Services", "Protocols", "RexecEnabled", 0), 1);
  EXPECT_EQ(keloreg::GetDaemonPortFromRegistry(), 7150);

  EXPECT_EQ(keloreg::CheckUser("root"), 0);
  EXPECT_EQ(keloreg::CheckUser(".\\nosuchuser29"), 3);
  EXPECT_EQ(keloreg::CheckUser("FARDOMAIN\\root"), 1);
  EXPECT_EQ(keloreg::CheckAdministrator("root"), 4);
  EXPECT_EQ(keloreg::CheckAdministrator(".\\root"), 5);
  EXPECT_EQ(keloreg::CheckAdministrator(".\\nobody"), 6);
  char out[64];
  keloreg::NT4Account(out, sizeof out, "anna@sales.example.com");
  EXPECT_STREQ(out, "sales\\anna");
  // Despite the name, 0 is the answer for a valid name, and the other numbers tell the refusals
  // apart.
  EXPECT_EQ(keloreg::EnvNameIsValid(""), 1);
  EXPECT_EQ(keloreg::EnvNameIsValid("a/b"), 4);
  EXPECT_EQ(keloreg::EnvNameIsValid("fresh"), 0);
  EXPECT_EQ(keloreg::DirPublishAllEnvironments("host", 512, "Rexec"), -1);
  EXPECT_EQ(message(), "Directory service not available (no contact to directory server).");
}

// The version a registration reports is the file-version text of the
// program's version note (the probe library carries "1.2.3.4 (probe build)").
TEST(KeloregVersion, GetBinaryVersionAnswersTheFileVersionText) {
  // The buffer starts out as x, so that the empty string expected at the end proves the failing
  // call cleared it.
  char out[64] = "x";
  std::string probe = std::string(KSE_BINARY_DIR) + "/lib/verprobe.so";
  EXPECT_EQ(keloreg::GetBinaryVersion(probe.c_str(), out, sizeof out), 1);
  EXPECT_STREQ(out, "1.2.3.4 (probe build)");
  strcpy(out, "x");
  EXPECT_EQ(keloreg::GetBinaryVersion("/etc/passwd", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace
