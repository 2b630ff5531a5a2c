// The environments in the directory, on the tests' slapd with ldapsearch as
// the oracle: publishing every environment of an install type other than 1
// with its containers, publishing again (nothing written when nothing
// differs, only what differs otherwise), names that hold the characters of
// a distinguished name, removal by unpublishing, unregistering and
// renaming, the directory test of a new name, the cluster node's virtual
// server names, and the domain controller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "general/lib/al_1/env/al_dirsvc.h"
#include "general/lib/al_1/env/al_registry.h"
#include "logic/kelman/keloreg/keloreg.h"
#include "platform/registry/kreg.h"
#include "test/support/kse_slapd.h"
#include "test/support/kse_test.h"

namespace keloreg_dir_test {

using ksetest::Slapd;

// Checks what publishing, unpublishing, renaming and unregistering leave in a directory server, by
// comparing its search output with literal LDIF. The fixture points the library at the shared test
// server and gives every test its own registry and root folders. Most tests first create the
// container by publishing all environments, because a single environment cannot be published
// without it. The cluster test runs the publishing in a separate program and feeds it a small
// cluster database through the registry.
constexpr const char* kEnvironments = "cn=Environments,cn=Kelo,cn=system,dc=kse,dc=test";

// Holds the shared server's address, a private registry and helpers to register and search. A
// fatal failure in SetUp keeps the test body from running.
class KeloregDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Slapd::shared().running()) << Slapd::shared().error();
    ASSERT_TRUE(RegStringSet("Services\\Directory", "DomainController",
                             Slapd::shared().url().substr(std::string("ldapi://").size()).c_str()));
  }
  // An environment's root with a bin folder.
  std::string root(const std::string& name) {
    const std::string r = dir.file(name);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_TRUE(ksetest::make_dirs(r + "/bin"));
    return r;
  }
  // Registers with an install type, which decides whether publishing all environments includes it.
  void add(const char* name, int type) { ASSERT_EQ(RegisterKeloERPEnvEx(name, root(name).c_str(), &type), 0); }
  // The entries below the container: ldapsearch's LDIF of the attributes
  // named.
  static std::string published(const std::string& attributes = "", int* status = nullptr) {
    // The scope "one" lists the direct children of the container and leaves out the container
    // itself.
    return Slapd::shared().search(std::string("-s one -b ") + kEnvironments + " " + attributes, status);
  }
  static std::string entry(const std::string& cn, const std::string& attributes = "", int* status = nullptr) {
    // The scope "base" reads just this entry; status becomes 32, the LDAP code for no such object,
    // when it is missing. The name goes into the DN unescaped, so use it only with plain names.
    return Slapd::shared().search("-s base -b cn=" + cn + "," + kEnvironments + " " + attributes, status);
  }
  // Must stay above registry, whose initializer calls dir.file(): members are built in the order
  // of their declaration and destroyed in reverse.
  ksetest::TempDir dir{"keloreg_dir"};
  ksetest::ScopedEnv registry{"KSE_REGISTRY", dir.file("reg")};
  ksetest::ScopedEnv libraries{"KSE_LIB_PATH", ksetest::binary_dir() + "/lib"};
};

std::string binding(const std::string& port, const std::string& root, const std::string& protocol,
                    const std::string& version) {
  // One attribute with four values, in the order in which the search prints them. The tests
  // compare whole texts, so that order matters.
  return "serviceBindingInformation: Port=" + port + "\nserviceBindingInformation: KSE=" + root +
         "\nserviceBindingInformation: Protocol=" + protocol + "\nserviceBindingInformation: Basekit=" + version + "\n";
}

TEST_F(KeloregDir, PublishAllGivesOneEntryPerEnvironmentOfAServerInstall) {
  add("prod", 2);
  add("test", 3);
  add("client", 1);                                                // install type 1: not published
  ASSERT_EQ(RegisterKeloERPEnv("bare", root("bare").c_str()), 0);  // no install type: not published
  // prod's version is its ntkshell's file version.
  ASSERT_EQ(symlink((ksetest::binary_dir() + "/lib/verprobe.so").c_str(), (dir.file("prod") + "/bin/ntkshell").c_str()),
            0);
  ASSERT_EQ(keloreg::DirPublishAllEnvironments("host1.kse.test", 512, "Rexec"), 0);

  int status = -1;
  // The level above the container did not have to be made by the test; publishing is expected to
  // create it.
  EXPECT_EQ(Slapd::shared().search("-s base -b cn=Kelo,cn=system,dc=kse,dc=test objectClass cn", &status),
            "dn: cn=Kelo,cn=system,dc=kse,dc=test\nobjectClass: container\ncn: Kelo\n\n");
  const std::string common = "objectClass: serviceConnectionPoint\n";
  // The whole output is compared, so an entry for client or bare would fail the test just as a
  // missing one would.
  EXPECT_EQ(published("", &status),
            std::string("dn: cn=prod,") + kEnvironments + "\n" + common +
                "cn: prod\nkeywords: Kelo Company\nkeywords: KeloERP\nserviceDNSName: host1.kse.test\n" +
                binding("512", dir.file("prod"), "Rexec", "1.2.3.4 (probe build)") + "\n" + "dn: cn=test," +
                kEnvironments + "\n" + common +
                "cn: test\nkeywords: Kelo Company\nkeywords: KeloERP\nserviceDNSName: host1.kse.test\n" +
                binding("512", dir.file("test"), "Rexec", "") + "\n");
  EXPECT_EQ(status, 0);

  // The last message of the layer, in the directory module's error query.
  char* texts[3] = {};
  int32_t line = 0, kind = 0;
  DirGetErrorMessage(&texts[0], &line, &texts[1], &kind, &texts[2]);
  EXPECT_NE(std::string(texts[0]).find("keloreg_dir.cpp"), std::string::npos) << texts[0];
  EXPECT_GT(line, 0);
  EXPECT_STREQ(texts[1], "DirPublishNamedEnvironment");
  // A success is recorded with kind 256; the failure test below expects 0.
  EXPECT_EQ(kind, 256);
  // The record holds the latest message only, here that of test, the second environment published.
  EXPECT_STREQ(texts[2], "Environment test published in directory\n");
}

TEST_F(KeloregDir, PublishingAgainWritesOnlyWhatDiffers) {
  const std::string prod = root("prod");
  const std::string keywords = "keywords: Kelo Company\nkeywords: KeloERP\n";
  // No environment is registered yet, so this call leaves just the container.
  ASSERT_EQ(keloreg::DirPublishAllEnvironments("h1", 512, "Rexec"), 0);  // the container
  ASSERT_EQ(keloreg::DirPublishNamedEnvironment("prod", "h1", prod.c_str(), 512, "Rexec", "6.1"), 0);
  // Each step publishes the same name over the state left by the step before. The flag written
  // says whether the entry may change, and the last three fields say what it must then hold.
  const struct {
    const char* host;
    int port;
    const char* protocol;
    const char* version;
    bool written;
    const char* dns;
    const char* binding_port;
    const char* binding_protocol;
  } steps[] = {
      {"h1", 512, "Rexec", "6.1", false, "h1", "512", "Rexec"},
      {"h1", 512, "REXEC", "6.1", false, "h1", "512", "Rexec"},  // protocol without regard to case
      {"h1", 7150, "Rexec", "6.1", true, "h1", "7150", "Rexec"},
      {"h1", 7150, "KeloLogin", "6.1", true, "h1", "7150", "KeloLogin"},
      {"h2", 7150, "KeloLogin", "6.1", true, "h2", "7150", "KeloLogin"},
      {"h2", 7150, "KeloLogin", "6.1", false, "h2", "7150", "KeloLogin"},
      {"h2", 7150, "KeloLogin", "6.2", true, "h2", "7150", "KeloLogin"},
  };
  for (const auto& s : steps) {
    // slapd gives an entry a new entryCSN with every modification, so an equal text before and
    // after shows that nothing was written. modifyTimestamp alone counts in whole seconds and
    // could miss a quick change.
    const std::string before = entry("prod", "entryCSN modifyTimestamp");
    ASSERT_NE(before.find("entryCSN: "), std::string::npos) << before;
    ASSERT_EQ(keloreg::DirPublishNamedEnvironment("prod", s.host, prod.c_str(), s.port, s.protocol, s.version), 0)
        << s.host << " " << s.port << " " << s.protocol;
    const std::string after = entry("prod", "entryCSN modifyTimestamp");
    // In the second step "REXEC" meets the stored "Rexec": no write is expected and the stored
    // spelling stays. In the third the port goes from 512 to 7150, so the entry must change.
    EXPECT_EQ(after == before, !s.written) << s.host << " " << s.port << " " << s.protocol;
    // (The server moves a replaced attribute behind the others.)
    const std::string dn = "dn: cn=prod," + std::string(kEnvironments) + "\n";
    // Each attribute is read by itself, which keeps the comparison free of the order among
    // attributes.
    EXPECT_EQ(entry("prod", "keywords"), dn + keywords + "\n");
    EXPECT_EQ(entry("prod", "serviceDNSName"), dn + "serviceDNSName: " + s.dns + "\n\n");
    EXPECT_EQ(entry("prod", "serviceBindingInformation"),
              dn + binding(s.binding_port, prod, s.binding_protocol, s.version) + "\n");
  }
}

TEST_F(KeloregDir, NamesWithTheCharactersOfADistinguishedNameStayOneEntry) {
  ASSERT_EQ(keloreg::DirPublishAllEnvironments("h", 512, "Rexec"), 0);  // the container
  const std::string r = root("any");
  // The names hold a comma, plus and equals signs, a slash, a leading number sign, quotes, a
  // semicolon, angle brackets and a final backslash.
  const char* names[] = {"a,cn=Users", "b+c=d", "x/y", "#1 \"q\"; <z>\\"};
  for (const char* name : names)
    ASSERT_EQ(keloreg::DirPublishNamedEnvironment(name, "h", r.c_str(), 512, "Rexec", "1"), 0) << name;
  int status = -1;
  const std::string cns = published("cn", &status);
  for (const char* name : names) {
    EXPECT_NE(cns.find(std::string("\ncn: ") + name + "\n"), std::string::npos) << name << "\n" << cns;
    // These names are published but not registered, so the 2 comes from the directory. "x/y" and
    // the name ending in a backslash are turned down earlier for their form and give 4.
    EXPECT_EQ(keloreg::EnvNameIsValid(name) == 2,
              std::string(name).find('/') == std::string::npos && std::string(name).find('\\') == std::string::npos)
        << name;
  }
  // With an unescaped comma, "a,cn=Users" would have been read as an entry a below a cn=Users
  // level in the container.
  Slapd::shared().search("-s base -b cn=Users,cn=Environments,cn=Kelo,cn=system,dc=kse,dc=test", &status);
  EXPECT_EQ(status, 32);  // no entry made where a comma would have put one
  for (const char* name : names) EXPECT_EQ(keloreg::DirUnpublishEnvironment(name), 0) << name;
  EXPECT_EQ(published("cn"), "");
  // An entry outside the container, below the real cn=Users, must survive the unpublishing.
  Slapd::shared().search("-s base -b cn=u1,cn=Users,dc=kse,dc=test", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(KeloregDir, UnpublishingRemovesTheEntryAndTheNameIsFreeAgain) {
  add("prod", 2);
  add("test", 2);
  ASSERT_EQ(keloreg::DirPublishAllEnvironments("h", 512, "Rexec"), 0);
  // Published by name without a registration, so only the directory can report it as taken.
  ASSERT_EQ(keloreg::DirPublishNamedEnvironment("remote", "far", "/opt/remote", 512, "Rexec", "6.1"), 0);
  // Published elsewhere, not registered here: the name is taken.
  EXPECT_EQ(keloreg::EnvNameIsValid("REMOTE"), 2);
  EXPECT_EQ(keloreg::EnvNameIsValid("remote2"), 0);
  EXPECT_EQ(keloreg::DirUnpublishEnvironment("remote"), 0);
  // The entry is already gone, so the second removal reports a refusal instead of success.
  EXPECT_EQ(keloreg::DirUnpublishEnvironment("remote"), DIR_E_REFUSED);
  EXPECT_EQ(keloreg::EnvNameIsValid("remote"), 0);

  int status = -1;
  // Unregistering removes the directory entry as well, which the base search confirms with 32.
  ASSERT_EQ(UnRegisterKeloERPEnv("test"), 0);
  entry("test", "", &status);
  EXPECT_EQ(status, 32);
  // A rename removes the old entry but adds none for the new name. The container is therefore
  // empty until all environments are published again, which then finds prod2.
  ASSERT_EQ(keloreg::RenameEnvReg("prod", "prod2"), 1);
  entry("prod", "", &status);
  EXPECT_EQ(status, 32);
  EXPECT_EQ(published("cn"), "");
  ASSERT_EQ(keloreg::DirPublishAllEnvironments("h", 512, "Rexec"), 0);
  EXPECT_EQ(published("cn"), "dn: cn=prod2," + std::string(kEnvironments) + "\ncn: prod2\n\n");
}

// Goes through three failures in turn: no container, a container that cannot be created, and a
// server that is down. Each must leave its own text in the shared message buffer.
TEST_F(KeloregDir, FailuresAreRecordedWithTheDirectorysMessage) {
  const std::string r = root("prod");
  // No container yet.
  EXPECT_EQ(keloreg::DirPublishNamedEnvironment("prod", "h", r.c_str(), 512, "Rexec", "1"), -1);
  char text[1024];
  GetErrorDesc(text);
  EXPECT_STREQ(text, "Failed to publish environment prod in directory (No such object)\n");
  char* texts[3] = {};
  int32_t line = 0, kind = -1;
  DirGetErrorMessage(&texts[0], &line, &texts[1], &kind, &texts[2]);
  EXPECT_EQ(kind, 0);
  // The directory module's error query and GetErrorDesc must give the same text.
  EXPECT_STREQ(texts[2], text);

  // A container that cannot be made below a level that is not a "cn=" one.
  ASSERT_TRUE(RegStringSetEx("Services", "Directory", "ServiceLocation", "cn=Environments,ou=none"));
  EXPECT_EQ(keloreg::DirPublishAllEnvironments("h", 512, "Rexec"), -1);
  GetErrorDesc(text);
  EXPECT_STREQ(text, "Unable to create container cn=Environments at ou=none in the Directory\n");

  Slapd::shared().stop();
  EXPECT_EQ(keloreg::DirPublishAllEnvironments("h", 512, "Rexec"), -1);
  GetErrorDesc(text);
  EXPECT_STREQ(text, DIR_NOT_AVAILABLE_TEXT);
  // With the server down only the registry can answer, and prod2 is not registered, so the name
  // counts as free.
  EXPECT_EQ(keloreg::EnvNameIsValid("prod2"), 0);  // the directory cannot say otherwise
  // The server is shared with the other tests, so it has to run again before this one ends.
  ASSERT_TRUE(Slapd::shared().start()) << Slapd::shared().error();
}

// The location replaces the default container and is completed with the directory's base,
// dc=kse,dc=test.
TEST_F(KeloregDir, ServiceLocationNamesTheContainer) {
  add("prod", 2);
  ASSERT_TRUE(RegStringSetEx("Services", "Directory", "ServiceLocation", "cn=Kse Sites,cn=Configuration"));
  ASSERT_EQ(keloreg::DirPublishAllEnvironments("h", 512, "Rexec"), 0);
  int status = -1;
  EXPECT_EQ(Slapd::shared().search("-s one -b 'cn=Kse Sites,cn=Configuration,dc=kse,dc=test' cn", &status),
            "dn: cn=prod,cn=Kse Sites,cn=Configuration,dc=kse,dc=test\ncn: prod\n\n");
  // The registered name is prod, so "Prod" also shows that case is ignored.
  EXPECT_EQ(keloreg::EnvNameIsValid("Prod"), 2);
  EXPECT_EQ(keloreg::DirUnpublishEnvironment("prod"), 0);
  EXPECT_EQ(keloreg::EnvNameIsValid("Prod"), 2);  // still registered here
  // The entry was unpublished above, so nothing is left to remove in the directory. The rename
  // still returns 1, as its result comes from copying the key.
  ASSERT_EQ(keloreg::RenameEnvReg("prod", "other"), 1);
  EXPECT_EQ(keloreg::EnvNameIsValid("prod"), 0);
}

// A cluster node's database in the registry stand-in: a "Kelo Environment"
// resource per environment in a group with a "Network Name" resource.
void cluster_resource(const std::string& id, const std::string& type, const std::string& parameter,
                      const std::string& value) {
  // Writes the type in the resource's key and, when a parameter is named, its value in the
  // "Parameters" subkey. An empty parameter leaves that subkey out.
  const std::string key = "Cluster\\Resources\\" + id;
  ASSERT_EQ(kreg::set_value(key, kreg::string_value("Type", type)), kreg::ERROR_SUCCESS);
  if (!parameter.empty()) {
    ASSERT_EQ(kreg::set_value(key + "\\Parameters", kreg::string_value(parameter, value)), kreg::ERROR_SUCCESS);
  }
}
void cluster_group(const std::string& id, std::initializer_list<std::string> members) {
  std::string data;
  // REG_MULTI_SZ data ends each string with a NUL and the list with one more: r2 and r1 give 3 + 3
  // + 1 = 7 bytes.
  for (const std::string& m : members) data += m + '\0';
  data += '\0';
  kreg::Value v{"Contains", kreg::REG_MULTI_SZ, data};
  ASSERT_EQ(kreg::set_value("Cluster\\Groups\\" + id, v), kreg::ERROR_SUCCESS);
}

TEST_F(KeloregDir, AClusterNodePublishesUnderTheVirtualServerNames) {
  add("prod", 2);
  add("test", 2);
  add("solo", 2);
  // Publishes in a child process that gets the same registry and library folder through its
  // environment. The leak check is switched off for that process only.
  const auto publish = [&] {
    ksetest::RunOptions o;
    o.env = {"KSE_REGISTRY=" + dir.file("reg"), "KSE_LIB_PATH=" + ksetest::binary_dir() + "/lib",
             "ASAN_OPTIONS=detect_leaks=0"};
    return ksetest::run_program({ksetest::peer_path("keloreg_testprog"), "publish", "node1", "512", "Rexec"}, o);
  };
  // Not a node: every environment under the host's name; a node: the
  // virtual server names, from VirtualServerName or else LastName, and the
  // host's name for an environment without a resource.
  const struct {
    bool node;
    const char* printed;
    const char* prod;
    const char* solo;
    const char* test;
  } cases[] = {{false, "0 0\n", "node1", "node1", "node1"}, {true, "0 1\n", "vprod", "node1", "vtest"}};
  // Both rounds publish to the same entries, so the second also shows that host names already
  // stored are replaced.
  for (const auto& c : cases) {
    if (c.node) {
      ASSERT_EQ(kreg::set_value("Cluster", kreg::string_value("ClusterName", "kcl")), kreg::ERROR_SUCCESS);
      // The resource says "PROD" while the environment is prod, so the match has to ignore case.
      cluster_resource("r1", "Kelo Environment", "Environment", "PROD");
      cluster_resource("r2", "Network Name", "VirtualServerName", "vprod");
      cluster_resource("r3", "Kelo Environment", "Environment", "test");
      cluster_resource("r4", "Network Name", "", "");
      // r4 has no VirtualServerName, so its name has to come from LastName in the subkey "1".
      ASSERT_EQ(kreg::set_value("Cluster\\Resources\\r4\\1", kreg::string_value("LastName", "vtest")),
                kreg::ERROR_SUCCESS);
      cluster_resource("r5", "IP Address", "", "");
      // The name resource stands before the environment in g1 and after it in g2, where an
      // unrelated resource comes first, so the result must not depend on the order of members.
      // solo is in no group and keeps node1.
      cluster_group("g1", {"r2", "r1"});
      cluster_group("g2", {"r5", "r3", "r4"});
    }
    const ksetest::RunResult r = publish();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Takes the last line of the output; starting at size - 2 skips the final newline. For "a\n0
    // 1\n", of size 6, the search from 4 finds the newline at 1, and the text from 2 on is "0
    // 1\n". With a single line rfind gives npos, and adding 1 makes it 0.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), c.printed);
    EXPECT_EQ(published("serviceDNSName"), std::string("dn: cn=prod,") + kEnvironments + "\nserviceDNSName: " + c.prod +
                                               "\n\ndn: cn=solo," + kEnvironments + "\nserviceDNSName: " + c.solo +
                                               "\n\ndn: cn=test," + kEnvironments + "\nserviceDNSName: " + c.test +
                                               "\n\n");
  }
}

TEST_F(KeloregDir, TheDomainControllerIsTheDirectorysServer) {
  char name[260] = "x";
  ASSERT_TRUE(RegStringSet("Services\\Directory", "DomainController", "dc1.kse.test"));
  EXPECT_EQ(keloreg::GetDcName("KSE", name, sizeof name), 1);
  EXPECT_STREQ(name, "dc1.kse.test");
  ASSERT_TRUE(RegStringSet("Services\\Directory", "DomainController", ""));
  // An empty setting counts as no controller. The buffer still holds the name from the first call,
  // so the next check shows that it gets emptied.
  EXPECT_EQ(keloreg::GetDcName("KSE", name, sizeof name), 0);
  EXPECT_STREQ(name, "");
}

}  // namespace keloreg_dir_test
