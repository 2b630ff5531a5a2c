// The program kic on the sample installation: its command line, exit
// status and diagnostics, objects placed by their logical name (where
// ntkshell then finds them by name), include folders and -D macros, the
// where-used file, and two compilations of one source that differ only in
// the identifier's time and the checksum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/mir/obj/kobj_format.h"
#include "logic/kic/prog/test/kic_prog_fixture.h"
#include "test/support/kse_test.h"

namespace {

using ksetest::RunResult;

class Kic : public kicprogtest::SampleRun {
 protected:
  RunResult kic(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    args.insert(args.begin(), ksetest::bin_path("kic"));
    return ksetest::run_program(args, options(env));
  }
  std::string source(const std::string& name, const std::string& text) const {
    const std::string path = file("src/" + name);
    ksetest::make_dirs(file("src"));
    ksetest::write_file(path, text);
    return path;
  }
};

const char kHello[] =
    "| Says hello, with the macro GREETING and the include file's function.\n"
    "#include <shout.inc>\n"
    "function main()\n"
    "{\n"
    "\tlong out\n"
    "\tout = seq.open(argv$(1), \"w\")\n"
    "\tseq.puts(shout(GREETING), out)\n"
    "\tseq.close(out)\n"
    "}\n";

TEST_F(Kic, HelpUsageAndExitStatus) {
  RunResult help = kic({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: kic [options] source"), std::string::npos) << help.out;
  RunResult bad = kic({"-x", "a.kic"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find(": illegal option -- x"), std::string::npos) << bad.err;
  EXPECT_EQ(kic({}).status, 2);
  EXPECT_EQ(kic({"-w", "40", "a.kic"}).status, 2);
  EXPECT_EQ(kic({"-r", "70", "a.kic"}).status, 2);
  RunResult missing = kic({"-o", file("none"), file("no-such-source.kic")});
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_FALSE(ksetest::file_exists(file("none")));
}

// A syntax error: the position and message, the summary, status 1 and no
// object (an object there before stays as it was).
TEST_F(Kic, ErrorsGiveStatusOneAndNoObject) {
  const std::string src = source("bad.kic",
                                 "function main()\n"
                                 "{\n"
                                 "\tlong a\n"
                                 "\ta = = 3\n"
                                 "}\n");
  const std::string object = file("bad_object");
  ASSERT_TRUE(ksetest::write_file(object, "older object"));
  RunResult r = kic({"-o", object, src});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.kic(   4): Error: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_EQ(ksetest::read_file(object), "older object");
}

// -o with an object name: the object goes where F_OBJ sends the name, and
// ntkshell runs it by that name (the path sum matches). -I finds the
// include file, -D gives the macro, -u writes the where-used list.
TEST_F(Kic, ObjectByLogicalNameRunsByName) {
  ksetest::make_dirs(file("inc"));
  ksetest::write_file(file("inc/shout.inc"), "function string shout(string s(40))\n{\n\treturn(toupper$(s) & \"!\")\n}\n");
  const std::string src = source("hello.kic", kHello);
  const std::string used = file("hello.wu");
  RunResult c = kic({"-o", "oxqmidhello", "-I", file("inc"), "-D", "GREETING=\"hello kic\"", "-u", used, "-v", src});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.out.find("Generated: 'oxqmidhello' Objectfile"), std::string::npos) << c.out;
  EXPECT_TRUE(ksetest::file_exists(kicprogtest::shared_root() + "/dict/oxqmid/omidhello"));
  EXPECT_TRUE(ksetest::file_exists(used));
  RunResult r = ntkshell({"oxqmidhello", file("hello.printed")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(file("hello.printed")), "HELLO KIC!\n");

  // A package whose folder is missing: made once, and said so.
  const std::string folder = kicprogtest::shared_root() + "/dict/oxqnew";
  ksetest::remove_tree(folder);
  for (int round = 0; round < 2; ++round) {
    RunResult n = kic({"-o", "oxqnewhello", "-I", file("inc"), "-D", "GREETING=\"new\"", src});
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.err.find("Directory '" + folder + "' Created\n") != std::string::npos, round == 0) << n.err;
    EXPECT_EQ(n.err.find("No definition"), std::string::npos) << n.err;
  }
  EXPECT_TRUE(ksetest::file_exists(folder + "/onewhello"));
}

// Two compilations at different times: only the time in the identifier
// text (section 12) and the checksum differ. With -g the object carries the
// names of variables, a function's as "<function>.<name>".
TEST_F(Kic, TwoCompilationsDifferOnlyInIdentTimeAndChecksum) {
  ksetest::make_dirs(file("inc"));
  ksetest::write_file(file("inc/shout.inc"), "function string shout(string s(40))\n{\n\treturn(toupper$(s))\n}\n");
  const std::string src = source("twice.kic", kHello);
  std::string bytes[2];
  const char* times[2] = {"1700000000", "1800000000"};
  for (int i = 0; i < 2; ++i) {
    const std::string object = file("twice");  // one path: the path sum is the same
    RunResult c = kic({"-o", object, "-I", file("inc"), "-D", "GREETING=\"x\"", src},
                      {std::string("SOURCE_DATE_EPOCH=") + times[i]});
    ASSERT_EQ(c.status, 0) << c.err;
    bytes[i] = ksetest::read_file(object);
  }
  ASSERT_EQ(bytes[0].size(), bytes[1].size());
  ObjectHeader h{};
  kobj_decode_header(reinterpret_cast<const uint8_t*>(bytes[0].data()), &h);
  const size_t idents = h.sections[KOBJ_SEC_IDENTS].start;
  // "@(#)<path>, yy/mm/dd [hh:mm], From kelo": the time sits behind ", ".
  const size_t stamp = bytes[0].find(", ", idents + 4 + src.size()) + 2;
  ASSERT_EQ(bytes[0].compare(idents, 4 + src.size(), "@(#)" + src), 0);
  size_t differing = 0;
  for (size_t i = 0; i < bytes[0].size(); ++i) {
    if (bytes[0][i] == bytes[1][i]) continue;
    const bool checksum = i >= KOBJ_OFFSET_CHECKSUM && i < KOBJ_OFFSET_CHECKSUM + 4;
    const bool time = i >= stamp && i < stamp + 16;
    EXPECT_TRUE(checksum || time) << "offset " << i;
    ++differing;
  }
  EXPECT_GT(differing, 0u);
  EXPECT_EQ(bytes[0].find("main.out"), std::string::npos);

  const std::string src2 = source("debug.kic",
                                  "function main()\n{\n\tlong out\n\tout = seq.open(\"/dev/stdout\", \"w\")\n"
                                  "\tseq.puts(\"x\", out)\n\tseq.close(out)\n}\n");
  RunResult g = kic({"-g", "-o", file("debug_object"), src2});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_NE(ksetest::read_file(file("debug_object")).find(std::string("main.out") + '\0'), std::string::npos);
}

}  // namespace
