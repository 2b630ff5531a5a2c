// The directory built-ins from a compiled program under ntkshell, against
// the tests' slapd: what the program prints of an object is what
// ldapsearch prints of it, and its one-level search gives ldapsearch's
// rows.
#include <gtest/gtest.h>

#include <string>

#include "general/lib/al_1/env/al_registry.h"
#include "general/lib/al_1/num/al_date.h"
#include "test/support/kse_programs.h"
#include "test/support/kse_slapd.h"
#include "test/support/kse_test.h"

namespace bi_dir_programs_test {

using ksetest::Slapd;

class DirPrograms : public ksetest::programs::SampleRun {};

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
