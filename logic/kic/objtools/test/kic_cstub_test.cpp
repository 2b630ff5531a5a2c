// The C-stub generator on a DLL object of the object writer peer: the
// generated file compiles with gcc -Wall -Werror against a test
// c_interface.h, and a C program linked with it (and a test ci_execute that
// runs the DLL's functions in C) gets the right arguments through and the
// by-reference values back, in every mode (-s, multibyte, -a). Also the
// text of the stubs and the command line.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/test/free_area.h"
#include "test/support/kse_test.h"

namespace {

std::string fixture(const std::string& name) { return std::string(KIC_TOOL_FIXTURES) + "/" + name; }
std::string cstub_dir() { return ksetest::source_dir() + "/logic/kic/objtools/test/cstub"; }

ksetest::RunResult cstub(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ksetest::bin_path("kic_cstub")};
  argv.insert(argv.end(), args.begin(), args.end());
  return ksetest::run_program(argv);
}

// What the test program prints: each call text as ci_execute got it, the
// kinds arg_compile was given, and what the stubs returned. The too-long
// string, the too-long call text and the missing link end in ETOOBIG (2),
// EFN2LONG (3) and ECOMMU (1).
const char kRun[] =
    "CALL cdll tst.add$(2,3)\n"
    "add=5\n"
    "CALL cdll scale(1.500000,4)\n"
    "scale=6.000000\n"
    "CALL cdll greet(\"bob\",2)\n"
    "greet=hello bob bob\n"
    "CALL cdll bump(41,\"x y\")\n"
    "BACK 2 5\n"
    "bump=3 v=42\n"
    "CALL cdll swap(1.250000,\"abc\")\n"
    "BACK 4 6\n"
    "swap=7 d=2.500000 t=cba\n"
    "CALL cdll noargs()\n"
    "noargs errno=0\n"
    "long string=[] errno=2\n"
    "long call=0 errno=3\n"
    "no link=0 errno=1\n";

// The generator sets up its user and attaches the installation's shared
// area at its start: each test has an installation (KSE of this process and
// the programs it runs) with the current user's file, whose area the
// manager made and removes at the end.
std::string current_user() {
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

class SharedArea {
 public:
  SharedArea() : manager_({ksetest::bin_path("shmmgr"), "create", "-f", "-s", "4194304"}) {
    installation_->write("lib/user/u" + current_user(), "usertype: S\nunixuser: " + current_user() + "\n");
    ready_ = manager_.read_line() == "created";
  }
  ~SharedArea() {
    ksetest::run_program({ksetest::bin_path("shmmgr"), "remove"});
    manager_.wait(10);
  }
  bool ready() const { return ready_; }

 private:
  // Before the manager, which reads KSE; its area name is no other test's.
  std::unique_ptr<shm_test::FreshInstallation> installation_ = shm_test::free_area_installation();
  ksetest::Child manager_;
  bool ready_ = false;
};

class KicCstub : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(area_.ready()) << "the shared area manager did not start"; }
  SharedArea area_;
};

class KicCstubModes : public testing::TestWithParam<std::vector<std::string>> {
 protected:
  void SetUp() override { ASSERT_TRUE(area_.ready()) << "the shared area manager did not start"; }
  SharedArea area_;
};

TEST_P(KicCstubModes, CompilesAndReachesTheDllFunctions) {
  ksetest::TempDir dir;
  const std::string stub = dir.file("stub.c");
  std::vector<std::string> args = GetParam();
  args.insert(args.end(), {"-d", fixture("cdll"), "-o", stub});
  auto r = cstub(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Skipping function optional\n");
  auto syntax = ksetest::run_program({"gcc", "-fsyntax-only", "-Wall", "-Werror", "-I" + cstub_dir(), stub});
  ASSERT_EQ(syntax.status, 0) << syntax.err;
  const std::string program = dir.file("prog");
  auto build = ksetest::run_program({"gcc", "-Wall", "-Werror", "-fsanitize=address,undefined", "-I" + cstub_dir(),
                                     stub, cstub_dir() + "/ci_test.c", "-o", program});
  ASSERT_EQ(build.status, 0) << build.err;
  auto run = ksetest::run_program({program});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kRun);
}

INSTANTIATE_TEST_SUITE_P(Modes, KicCstubModes,
                         testing::Values(std::vector<std::string>{"-s"}, std::vector<std::string>{},
                                         std::vector<std::string>{"-a"}, std::vector<std::string>{"-a", "-s"}));

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(KicCstub, TextOfTheStubs) {
  ksetest::TempDir dir;
  ASSERT_EQ(cstub({"-s", "-d", fixture("cdll"), "-o", dir.file("s.c")}).status, 0);
  ASSERT_EQ(cstub({"-d", fixture("cdll"), "-o", dir.file("m.c")}).status, 0);
  ASSERT_EQ(cstub({"-a", "-d", fixture("cdll"), "-o", dir.file("a.c")}).status, 0);
  const std::string s = ksetest::read_file(dir.file("s.c"));
  const std::string m = ksetest::read_file(dir.file("m.c"));
  const std::string a = ksetest::read_file(dir.file("a.c"));
  const std::string head =
            "/* --- s.c --- */\n\n#include <stdio.h>\n#include <stdlib.h>\n#include \"c_interface.h\"\n\n"
            "extern int messtype;\nextern int ci_errno;\n\nstatic\tchar\t*dll=\"cdll\";\n\n";
  EXPECT_EQ(s.substr(0, head.size()), head);
  // Dots and dollars: kept in the call text, not in the C identifier.
  EXPECT_TRUE(has(s, "long \ntst_add(\ta_1,\n\tb )\nlong a_1;\nlong b;\n{\n"));
  EXPECT_TRUE(has(s, "\"tst.add$(%ld,%ld)\"\n\t\t,a_1\n\t\t,b\n\t\t);\n"));
  // No arguments: an empty list, no declarations, no string buffers.
  EXPECT_TRUE(has(s, "void \nnoargs(\t )\n{\n\tchar\tstrret[FN_LENGTH];\n\tchar\tfncall[FN_LENGTH];\n\tint\t_cilen;\n"));
  EXPECT_TRUE(has(s, "\"noargs()\"\n\t\t);\n"));
  // A string result has a static buffer, char with -s, UCHAR without.
  EXPECT_TRUE(has(s, "char *\ngreet(\twho,\n\ttimes )\nchar *who;\nlong times;\n{\n\tstatic\tchar\tstrret[FN_LENGTH];"));
  EXPECT_TRUE(has(m, "UCHAR *\ngreet(\twho,\n\ttimes )\nUCHAR *who;\nlong times;\n{\n\tstatic\tUCHAR\tstrret[FN_LENGTH];"));
  // A by-reference long: "*" in the call, REF_LONG in arg_compile; the
  // buffer numbers are the argument positions, "%-3d" where the text says.
  EXPECT_TRUE(has(s, "\t\t,*v\n\t\t,_ciqstr1  \n"));
  EXPECT_TRUE(has(s, "\targ_compile(\tfncall\n\t\t,REF_LONG, v\n\t\t,VAL_STRING, s\n\t\t, 0\n\t);\n"));
  EXPECT_TRUE(has(m, "\tVSSextmbs2vssmbs( _ci_str1  , t );\n\tquote_filter( _ciqstr1  , _ci_str1   );\n"));
  EXPECT_TRUE(has(m, "\targ_compile(\tfncall\n\t\t,REF_DOUBLE, d\n\t\t,REF_STRING, _ciqstr1\n\t\t, 0\n\t);\n"));
  EXPECT_TRUE(has(m, "\tVSSvssmbs2extmbs( t, _ciqstr1 );\n"));
  // Without by-reference arguments no arg_compile.
  size_t greet = m.find("\ngreet(");
  size_t next = m.find("\nnoargs(");
  EXPECT_FALSE(has(m.substr(greet, next - greet), "arg_compile"));
  // -a: the types inside the list, no old-style declarations.
  EXPECT_TRUE(has(a, "long \ntst_add(\tlong a_1,\n\tlong b )\n{\n"));
  EXPECT_TRUE(has(a, "long \nswap(\tdouble *d,\n\tUCHAR *t )\n{\n"));
  // The skipped function is not in the file.
  EXPECT_FALSE(has(s, "optional"));
}

TEST_F(KicCstub, CommandLineAndFailures) {
  ksetest::TempDir dir;
  const std::string usage = "Generate C-libraries from a dll (c)\n\nUsage: " + ksetest::bin_path("kic_cstub") +
                            " [-a] [-s] -d dll -o libfile\n\n   -V: Show version\n";
  auto r = cstub({"-x"});
  EXPECT_EQ(r.status, 1);  // a wrong command line is a failure
  EXPECT_TRUE(has(r.err, "illegal option -- x\n" + usage)) << r.err;
  EXPECT_EQ(cstub({"-d"}).status, 1);  // an option without its argument
  for (const char* help : {"--help", "-h"}) {
    r = cstub({help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, usage) << help;
    EXPECT_EQ(r.err, "") << help;
  }
  EXPECT_EQ(cstub({"-o", dir.file("x.c")}).status, 1);
  r = cstub({"-d", fixture("cdll"), "-o", std::string(256, 'o')});
  EXPECT_EQ(r.status, 1);
  r = cstub({"-d", fixture("cdll"), "-o", dir.file("no/x.c")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Can't open '" + dir.file("no/x.c") + "'.\n")) << r.err;
  r = cstub({"-d", fixture("cdll"), "-o", ""});  // no -o: the empty path does not open
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Can't open ''.\n")) << r.err;
  r = cstub({"-d", dir.file("missing"), "-o", dir.file("m.c")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Fatal Error: Can't open object '" + dir.file("missing") + "' for reading")) << r.err;
  // Not an object: the fatal diagnostic; the file written so far stays.
  ksetest::make_dirs(dir.file("bad"));
  ksetest::write_file(dir.file("bad/cdll"), std::string(200, 'x'));
  r = cstub({"-d", dir.file("bad/cdll"), "-o", dir.file("b.c")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Fatal Error: object '" + dir.file("bad/cdll") + "' not in proper format.")) << r.err;
  EXPECT_TRUE(ksetest::file_exists(dir.file("b.c")));
  // Only optional arguments: the head alone.
  r = cstub({"-d", fixture("protos"), "-o", dir.file("h.c")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Skipping function opt\nSkipping function va\n");
  EXPECT_EQ(ksetest::read_file(dir.file("h.c")),
            "/* --- h.c --- */\n\n#include <stdio.h>\n#include <stdlib.h>\n#include \"c_interface.h\"\n\n"
            "extern int messtype;\nextern int ci_errno;\n\nstatic\tchar\t*dll=\"protos\";\n\n");
}

// Stubs of a DLL object compiled by kic (the DLL of the program tests):
// every mode's text compiles against the test interface header.
TEST_F(KicCstub, StubsOfADllCompiledByKic) {
  ksetest::TempDir dir;
  const std::string dll = dir.file("calc");
  auto c = ksetest::run_program({ksetest::bin_path("kic"), "-I", ksetest::source_dir() + "/logic/kic/include", "-o",
                                 dll, ksetest::source_dir() + "/logic/kic/objtools/test/dll/calc.kic"});
  ASSERT_EQ(c.status, 0) << c.err;
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"-s"}, {"-a"}, {"-a", "-s"}}) {
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"-d", dll, "-o", dir.file("calc.c")});
    auto r = cstub(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = ksetest::read_file(dir.file("calc.c"));
    for (const char* call : {"\"add(%ld,%ld)\"", "\"scale(%f,%ld)\"", "\"greet(\\\"%s\\\",%ld)\"", "\"bump(%ld)\"",
                             "\"seven()\""})
      EXPECT_TRUE(has(text, call)) << call << "\n" << text;
    auto syntax = ksetest::run_program({"gcc", "-fsyntax-only", "-Wall", "-Werror", "-I" + cstub_dir(), dir.file("calc.c")});
    EXPECT_EQ(syntax.status, 0) << syntax.err << text;
  }
}

// Without the shared area there is no dictionary for the database client:
// the generator stops before it writes anything.
TEST(KicCstubStart, WithoutTheSharedAreaIsFatal) {
  ksetest::Installation installation;
  ksetest::TempDir dir;
  auto r = cstub({"-d", fixture("cdll"), "-o", dir.file("x.c")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Fatal Error: Shared Memory not available.")) << r.err;
  EXPECT_FALSE(ksetest::file_exists(dir.file("x.c")));
}

}  // namespace
