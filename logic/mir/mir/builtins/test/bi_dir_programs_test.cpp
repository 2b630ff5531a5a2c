// The directory built-ins from compiled programs under ntkshell, against
// the tests' slapd: what a program prints of an object is what ldapsearch
// prints of it, and its one-level search gives ldapsearch's rows; objects a
// program creates, changes and removes are what ldapsearch then finds;
// searches by scope walk ldapsearch's rows forward and back; binds by
// password, the handle slots and a server gone, as a program sees them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_registry.h"
#include "general/lib/al_1/num/al_date.h"
#include "test/support/kse_programs.h"
#include "test/support/kse_slapd.h"
#include "test/support/kse_test.h"

namespace bi_dir_programs_test {

using ksetest::Slapd;

class DirPrograms : public ksetest::programs::SampleRun {
 protected:
  // The server as the registry names it, and the registry of the runs.
  static std::string server() { return Slapd::shared().url().substr(std::string("ldapi://").size()); }
  std::string registry() {
    const std::string r = file("registry");
    if (!ksetest::file_exists(r)) {
      ksetest::make_dirs(r, 0700);
      ksetest::ScopedEnv env("KSE_REGISTRY", r);
      EXPECT_TRUE(RegStringSet("Services\\Directory", "DomainController", server().c_str()));
    }
    return r;
  }
  // A program of dir_programs compiled into this test's folder.
  std::string compile(const std::string& name) {
    const std::string object = file(name);
    const ksetest::RunResult c = ksetest::run_program(
        {ksetest::bin_path("kic"), "-o", object,
         ksetest::source_dir() + "/logic/mir/mir/builtins/test/dir_programs/" + name + ".kic"},
        options());
    EXPECT_EQ(c.status, 0) << c.err << c.out;
    return object;
  }
  // What the program printed in a run with the arguments given; the run
  // must end with status 0.
  std::string run(const std::string& object, const std::vector<std::string>& args) {
    const std::string printed = file("printed"), log = file("run.log");
    std::vector<std::string> argv = {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog", "-logfile",
                                     log, object, printed};
    argv.insert(argv.end(), args.begin(), args.end());
    unlink(printed.c_str());
    const ksetest::RunResult r = ksetest::run_program(
        argv, options({"KSE_REGISTRY=" + registry(), "KSE_LIB_PATH=" + ksetest::binary_dir() + "/lib"}));
    EXPECT_EQ(r.status, 0) << r.err << ksetest::read_file(log);
    return ksetest::read_file(printed);
  }
};

// ldapsearch's LDIF of one entry (all its user attributes).
std::string entry(const std::string& dn, int* status = nullptr) {
  return Slapd::shared().search("-s base -b " + ksetest::shell_quote(dn), status);
}

// An entry's LDIF by attribute, each with its values in order: the server
// moves a replaced attribute behind the others.
std::map<std::string, std::vector<std::string>> by_attribute(const std::string& ldif) {
  std::map<std::string, std::vector<std::string>> out;
  for (size_t at = 0; at < ldif.size();) {
    size_t end = ldif.find('\n', at);
    if (end == std::string::npos) end = ldif.size();
    const std::string line = ldif.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) out[line.substr(0, colon)].push_back(line.substr(colon + 2));
  }
  return out;
}

TEST_F(DirPrograms, CreateChangeAndRemoveAreWhatLdapsearchFinds) {
  ASSERT_TRUE(Slapd::shared().running()) << Slapd::shared().error();
  const std::string program = compile("dir_edit");
  const std::string dn = "cn=p1,cn=Users,dc=kse,dc=test";
  // Every element type: indexes in order, the path forgotten after the
  // create (so the update has none).
  EXPECT_EQ(run(program, {"create", "cn=Users", "cn=p1", "p1"}),
            "available 1\nobjectClass 0\ncn 1\nkeywords 2 0\nmanager 3\nkseCode 4\nkseNumber 5\nkseEnabled 6\n"
            "kseCount 7\nkseWhen 8\ndescription 9 0\ncreate 0\nupdate -3\nend\n");
  int status = -1;
  std::string want = "dn: " + dn +
                     "\nobjectClass: user\ncn: p1\nkeywords: one\nkeywords: two\n"
                     "manager: cn=u2,cn=Users,dc=kse,dc=test\nkseCode: Z 9\nkseNumber: 4711\nkseEnabled: TRUE\n"
                     "kseCount: -123\nkseWhen: 20250301130509Z\ndescription: Mode=x\n\n";
  EXPECT_EQ(entry(dn, &status), want);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run(program, {"create", "cn=Users", "cn=p1", "p1"}).find("create -4\n") != std::string::npos, true);

  // One value changed: that value changes and nothing else.
  const struct {
    const char* element;
    const char* value;
    const char* before;
    const char* after;
  } changes[] = {
      {"kseCount", "99", "kseCount: -123\n", "kseCount: 99\n"},
      {"description", "plain", "description: Mode=x\n", "description: plain\n"},
      {"kseEnabled", "0", "kseEnabled: TRUE\n", "kseEnabled: FALSE\n"},
      {"keywords", "first", "keywords: one\n", "keywords: first\n"},
  };
  for (const auto& c : changes) {
    EXPECT_EQ(run(program, {"change", "cn=p1,cn=Users", c.element, c.value}), "available 1\nget 0\nset 0\nupdate 0\nend\n")
        << c.element;
    want.replace(want.find(c.before), std::strlen(c.before), c.after);
    EXPECT_EQ(by_attribute(entry(dn)), by_attribute(want)) << c.element;
  }

  EXPECT_EQ(run(program, {"remove", "cn=p1,cn=Users"}), "available 1\nremove 0\nend\n");
  entry(dn, &status);
  EXPECT_EQ(status, 32);  // no such object
  EXPECT_EQ(run(program, {"remove", "cn=p1,cn=Users"}), "available 1\nremove -4\nend\n");
  EXPECT_EQ(run(program, {"change", "cn=p1,cn=Users", "kseCount", "1"}).substr(0, 19), "available 1\nget -3\n");
}

TEST_F(DirPrograms, SearchesWalkLdapsearchsRowsForwardAndBack) {
  ASSERT_TRUE(Slapd::shared().running()) << Slapd::shared().error();
  const std::string program = compile("dir_edit");
  const struct {
    const char* flags;
    const char* scope;
  } scopes[] = {{"65536", "base"}, {"131072", "one"}, {"196608", "sub"}};
  for (const auto& c : scopes) {
    const std::string rows =
        Slapd::shared().search(std::string("-s ") + c.scope + " -b cn=Users,dc=kse,dc=test cn | grep '^cn:'");
    std::vector<std::string> cns;
    for (size_t at = 0; at < rows.size();) {
      const size_t end = rows.find('\n', at);
      cns.push_back(rows.substr(at + 4, end - at - 4));
      at = end + 1;
    }
    ASSERT_FALSE(cns.empty()) << c.scope;
    std::string want = "available 1\nsearch 0\n";
    for (const std::string& cn : cns) want += "row " + cn + "\n";
    want += "next -12 0\n";
    for (auto it = cns.rbegin(); it != cns.rend(); ++it) want += "back " + *it + "\n";
    want += "prev -12\nabandon 0\nfree 0 -5\nend\n";
    EXPECT_EQ(run(program, {"search", "cn=Users", c.flags}), want) << c.scope;
  }
  // Three users below cn=Users: one level gives exactly them.
  EXPECT_NE(run(program, {"search", "cn=Users", "131072"}).find("row u1\nrow u2\nrow u3\nnext -12 0\n"),
            std::string::npos);
}

TEST_F(DirPrograms, BindsHandlesAndAServerGoneAsAProgramSeesThem) {
  ASSERT_TRUE(Slapd::shared().running()) << Slapd::shared().error();
  const std::string program = compile("dir_edit");
  int status = -1;
  const std::string u2 = entry("cn=u2,cn=Users,dc=kse,dc=test", &status);
  ASSERT_EQ(status, 0);
  const int attributes = static_cast<int>(std::count(u2.begin(), u2.end(), '\n')) - 2;  // less dn and blank line
  const struct {
    const char* password;
    std::string printed;
  } binds[] = {
      {"wrong", "get -3\nerror -3 Invalid credentials\nlast -3\nelements 0\n"},
      {Slapd::kAdminPassword, "get 0\nerror 0 No error description available.\nlast 0\nelements " +
                                  std::to_string(attributes) + "\n"},
  };
  for (const auto& b : binds)
    EXPECT_EQ(run(program, {"bind", server(), Slapd::kBase, Slapd::kAdmin, b.password, "cn=u2,cn=Users"}),
              "available 1\n" + b.printed + "end\n")
        << b.password;

  // 256 slots, two for an object: the 129th fails; a freed handle is gone.
  EXPECT_EQ(run(program, {"handles"}), "available 1\nobjects 129 -1\nfree 0 -5\nagain 0\nend\n");
  // A child process that took every slot and ended leaves them free.
  EXPECT_EQ(run(program, {"process", program}), "available 1\nchild 129 -1\nparent 129 -1\nend\n");

  Slapd::shared().stop();
  const std::string down = run(program, {"down", "cn=u1,cn=Users"});
  ASSERT_TRUE(Slapd::shared().start()) << Slapd::shared().error();
  EXPECT_EQ(down, "available 0\nget -3\nend\n");
}

TEST_F(DirPrograms, GetObjectPrintsWhatLdapsearchPrints) {
  ASSERT_TRUE(Slapd::shared().running()) << Slapd::shared().error();
  const std::string registry = file("registry");
  ksetest::make_dirs(registry, 0700);
  {
    ksetest::ScopedEnv env("KSE_REGISTRY", registry);
    ASSERT_TRUE(RegStringSet("Services\\Directory", "DomainController",
                             Slapd::shared().url().substr(std::string("ldapi://").size()).c_str()));
  }
  const std::string source = ksetest::source_dir() + "/logic/mir/mir/builtins/test/dir_programs/get_object.kic";
  const std::string object = file("get_object");
  ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, source}, options());
  ASSERT_EQ(c.status, 0) << c.err << c.out;
  const std::string printed = file("get_object.printed"), log = file("get_object.log");
  ksetest::RunOptions o = options({"KSE_REGISTRY=" + registry, "KSE_LIB_PATH=" + ksetest::binary_dir() + "/lib"});
  ksetest::RunResult r = ksetest::run_program({ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog",
                                               "-logfile", log, object, printed, "cn=u1,cn=Users", "cn=Users"},
                                              o);
  const std::string logged = ksetest::read_file(log);
  ASSERT_EQ(r.status, 0) << r.err << logged;

  // ldapsearch's lines, with the values the program cannot print as text
  // (a large integer, bytes) as type and count, and the time as seconds
  // of the day and day number.
  std::string want = "available 1\nget 0\n";
  const std::string entry = Slapd::shared().search("-s base -b cn=u1,cn=Users,dc=kse,dc=test");
  for (size_t at = entry.find('\n') + 1; at < entry.size();) {
    const size_t end = entry.find('\n', at);
    const std::string line = entry.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const std::string name = line.substr(0, line.find(':'));
    if (name == "kseBigCount")
      want += "kseBigCount: (0 0)\n";
    else if (name == "kseBlob")
      want += "kseBlob: (10 1)\n";
    else if (name == "kseWhen")
      want += "kseWhen: " + std::to_string(13 * 3600 + 37 * 60 + 5) + " " + std::to_string(date_to_num(2024, 2, 29)) +
              "\n";
    else
      want += line + "\n";
  }
  ASSERT_NE(entry.find("kseWhen: 20240229133705Z"), std::string::npos) << entry;
  want += "search 0\n";
  const std::string rows = Slapd::shared().search("-s one -b cn=Users,dc=kse,dc=test cn | grep '^cn:'");
  for (size_t at = 0; at < rows.size();) {
    const size_t end = rows.find('\n', at);
    want += "row " + rows.substr(at + 4, end - at - 4) + "\n";
    at = end + 1;
  }
  want += "end -12\n";
  EXPECT_EQ(ksetest::read_file(printed), want) << logged;
}

}  // namespace bi_dir_programs_test
