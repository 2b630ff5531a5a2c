// The program kic on the sample installation: its command line, exit
// status and diagnostics, objects placed by their logical name (where
// ntkshell then finds them by name), include folders and -D macros, the
// where-used file, and two compilations of one source that differ only in
// the identifier's time and the checksum.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/kobj_format.h"
#include "logic/kic/prog/test/kic_prog_fixture.h"
#include "test/support/kse_test.h"

namespace {

using ksetest::RunResult;

class Kic : public kicprogtest::SampleRun {
 protected:
  // kic places objects by name into the installation's dict folders: each
  // test has dict folders of its own.
  void SetUp() override {
    SampleRun::SetUp();
    if (!HasFatalFailure()) use_own_root({"dict"});
  }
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
  EXPECT_TRUE(ksetest::file_exists(kse_root() + "/dict/oxqmid/omidhello"));
  EXPECT_TRUE(ksetest::file_exists(used));
  RunResult r = ntkshell({"oxqmidhello", file("hello.printed")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(file("hello.printed")), "HELLO KIC!\n");

  // A package whose folder is missing: made once, and said so.
  const std::string folder = kse_root() + "/dict/oxqnew";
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

// A TABLE declaration is checked in the installation's dictionary: the
// sample installation has the fixture table "tdsls400".
TEST_F(Kic, TablesAreReadFromTheDictionary) {
  const std::string known = source("known.kic", "table ttdsls400\nfunction main()\n{\n}\n");
  RunResult k = kic({"-n", known});
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(k.err.find("Error"), std::string::npos) << k.err;
  const std::string unknown = source("unknown.kic", "table ttdsls499\nfunction main()\n{\n}\n");
  RunResult u = kic({"-n", unknown});
  EXPECT_EQ(u.status, 1);
  EXPECT_NE(u.err.find("unknown.kic(   1): Error: Can't read dd for table 'ttdsls499'."), std::string::npos) << u.err;
}

// Names of the installation's dictionary: a program domain, a column of a
// declared table, the table's record and an enumerate constant compile and
// take the dictionary's types (the column a double, external, a
// dictionary name; an array column an array); a domain variable and an
// enumerate constant run.
TEST_F(Kic, DictionaryDomainsColumnsAndConstantsCompile) {
  const std::string names = source("names.kic",
                                   "table ttdsls400\n"
                                   "domain tcamnt amount\n"
                                   "function main()\n{\n"
                                   "\tstring image(1) fixed\n"
                                   "\tamount = 2.5\n"
                                   "\ttdsls400.oamt = amount\n"
                                   "\timage = rcd.ttdsls400\n"
                                   "\ttdsls400.stat = tcstat.closed\n"
                                   "\ttdsls400.notes(1, 2) = \"second\"\n"
                                   "}\n");
  RunResult c = kic({"-n", "-s", names});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err.find("Error"), std::string::npos) << c.err;
  // DOUBLE | EXTERN | DD_NAME, and DOUBLE | DOMA.
  EXPECT_NE(c.out.find("tdsls400.oamt        258"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("000000002012 GLOBAL"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("002000000002 GLOBAL"), std::string::npos) << c.out;
  // The array column of three 30-character texts: STRING | ARRAY | FIXED.
  EXPECT_NE(c.out.find("   2  30   3   0   0  000000002074 GLOBAL"), std::string::npos) << c.out;

  const std::string run = source("enum.kic",
                                 "domain tcamnt amount\n"
                                 "function main()\n{\n"
                                 "\tlong out\n"
                                 "\tamount = 2.5\n"
                                 "\tout = seq.open(argv$(1), \"w\")\n"
                                 "\tseq.puts(sprintf$(\"%d %.1f\", tcstat.closed, amount), out)\n"
                                 "\tseq.close(out)\n}\n");
  RunResult r = kic({"-o", "oxqdictenum", run});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult n = ntkshell({"oxqdictenum", file("enum.printed")});
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(ksetest::read_file(file("enum.printed")), "5 2.5\n");
}

// Names the dictionary does not know, or a column of an undeclared table:
// the compile error and exit status 1.
TEST_F(Kic, UnknownDictionaryNamesAreCompileErrors) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"domain tcnone x\nfunction main()\n{\n}\n", "Domain 'tcnone' not found in data dictionary."},
      {"function main()\n{\n\ttdsls400.orno = 1\n}\n", "Table 'ttdsls400' not declared for column 'tdsls400.orno'"},
      {"table ttdsls400\nfunction main()\n{\n\ttdsls400.nothing = 1\n}\n", "'tdsls400.nothing' not declared"},
      {"domain tcstat s\nfunction main()\n{\n\ts = tcstat.shut\n}\n", "'tcstat.shut' not declared"},
  };
  for (const auto& c : cases) {
    RunResult r = kic({"-n", source("unknown_name.kic", c.body)});
    EXPECT_EQ(r.status, 1) << c.body;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.body << r.err;
  }
}

// Arrays of different sizes assigned: the error, then the listing rows of
// both arrays on standard output, the same rows the symbol listing prints.
TEST_F(Kic, ArrayAssignmentErrorPrintsBothListingRows) {
  const std::string src = source("arrays.kic", "function main()\n{\n\tlong a(3), b(4)\n\ta = b\n}\n");
  RunResult r = kic({"-n", "-s", src});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Arrays have different subscripts in 'a = b'"), std::string::npos) << r.err;
  std::istringstream lines(r.out);
  std::string row_a, row_b;
  std::getline(lines, row_a);
  std::getline(lines, row_b);
  EXPECT_EQ(row_a.compare(0, 21, "a                    "), 0) << r.out;
  EXPECT_EQ(row_b.compare(0, 21, "b                    "), 0) << r.out;
  const size_t table = r.out.find("SYMBOLTABLE");
  ASSERT_NE(table, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(row_a + "\n", table), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(row_b + "\n", table), std::string::npos) << r.out;
}

// The where-used list: an argument of where-used kind 108 (a string
// attribute beginning with "l") marks the entry of the argument before it
// "|lang"; an argument of another kind marks nothing.
TEST_F(Kic, WhereUsedLanguageMark) {
  const std::string src = source("lang.kic",
                                 "function extern long mess(string code(10) whereused 5, string lang(3) whereused \"lang\")\n"
                                 "{\n\treturn(0)\n}\n"
                                 "function extern long ques(string code(10) whereused 6, string other(3) whereused 7)\n"
                                 "{\n\treturn(0)\n}\n"
                                 "function main()\n{\n\tlong r\n"
                                 "\tr = mess(\"tdsls0001\", \"2\")\n"
                                 "\tr = ques(\"tdsls0002\", \"tdsls4101m000\")\n}\n");
  const std::string used = file("lang.wu");
  RunResult r = kic({"-n", "-u", used, src});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string list = ksetest::read_file(used);
  EXPECT_NE(list.find("|5|tdsls0001|lang\n"), std::string::npos) << list;
  EXPECT_NE(list.find("|6|tdsls0002\n"), std::string::npos) << list;
  EXPECT_NE(list.find("|7|tdsls4101m000\n"), std::string::npos) << list;
}

// A DLL object: a source that defines an extern function. A program that
// names it with "#pragma used dll" calls its functions, whose globals live
// on between calls; its object initialiser runs only where the DLL itself is
// the program (as its main does), not when another program's process links
// it.
TEST_F(Kic, DllObjectWithItsOwnMainIsLoadedAndCalled) {
  const std::string dll = source("twice.kic",
                                 "| A DLL of two functions, with an initialiser and a main of its own.\n"
                                 "long factor, calls\n"
                                 "function __initialize_object()\n{\n\tfactor = 3\n}\n"
                                 "function extern long twice(long x)\n{\n\tcalls = calls + 1\n\treturn(x * 2)\n}\n"
                                 "function extern long factor.seen()\n{\n\treturn(factor * 100 + calls)\n}\n"
                                 "function main()\n{\n\tlong out\n\tout = seq.open(argv$(1), \"w\")\n"
                                 "\tseq.puts(sprintf$(\"dll main: %d %d\", twice(4), factor.seen()), out)\n"
                                 "\tseq.close(out)\n}\n");
  RunResult c = kic({"-o", "oxqdlltwice", dll});
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string bytes = ksetest::read_file(kse_root() + "/dict/oxqdll/odlltwice");
  EXPECT_EQ(bytes.compare(0, 12, std::string("[_kic_dll_]") + '\0'), 0);
  const std::string user = source("user.kic",
                                  "#pragma used dll oxqdlltwice\n"
                                  "function main()\n{\n\tlong out\n\tout = seq.open(argv$(1), \"w\")\n"
                                  "\tseq.puts(sprintf$(\"%d %d %d\", twice(21), twice(5), factor.seen()), out)\n"
                                  "\tseq.close(out)\n}\n");
  RunResult u = kic({"-o", "oxqdllusers", user});
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(ksetest::read_file(kse_root() + "/dict/oxqdll/odllusers").compare(0, 11, "[_kic_obj_]"), 0);
  RunResult r = ntkshell({"oxqdllusers", file("user.printed")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ksetest::read_file(file("user.printed")), "42 10 2\n");
  RunResult m = ntkshell({"oxqdlltwice", file("dll.printed")});
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(ksetest::read_file(file("dll.printed")), "dll main: 8 301\n");
}

// Each instruction line cut behind its position and mnemonic.
std::string positions_and_operations(const std::string& listing) {
  std::istringstream lines(listing);
  std::string out;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '\t') out += line.substr(0, line.find_first_of(" ", line.find('\t'))) + "\n";
  return out;
}

// A debug object names a function's arguments and locals "<function>.<name>";
// the compiler's listing gives their own names in the link record's list.
std::string bare_link_names(const std::string& dump) {
  std::istringstream lines(dump);
  std::string out, function;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("function ", 0) == 0) function = line.substr(9, line.size() - 10);
    const std::string prefix = function + ".";
    const size_t name = line.rfind(' ') + 1;
    if (line.rfind("\t\t   (", 0) == 0 && line.compare(name, prefix.size(), prefix) == 0) line.erase(name, prefix.size());
    out += line + "\n";
  }
  return out;
}

// -l: the listing of the compiled code is, line for line, what the object
// dump prints as the code of the object compiled with -g (one lister serves
// both), behind its head naming the source; only the link records name
// arguments and locals without their function. With -n only the listing is
// written.
TEST_F(Kic, ListingIsTheDumpOfTheObjectsCode) {
  for (const char* name : {"functions", "orders"}) {
    for (const bool debug : {false, true}) {
      SCOPED_TRACE(std::string(name) + (debug ? " -g" : ""));
      const std::string src = ksetest::source_dir() + "/logic/kic/prog/test/corpus/" + name + ".kic";
      const std::string object = file(std::string(name) + "_object"), listing = file(std::string(name) + ".lst");
      std::vector<std::string> args = {"-o", object, "-l", listing, src};
      if (debug) args.insert(args.begin(), "-g");
      RunResult c = kic(args);
      ASSERT_EQ(c.status, 0) << c.err;
      const std::string listed = ksetest::read_file(listing);
      const std::string head = "Instructions from programm: " + src + "\n\n";
      ASSERT_EQ(listed.compare(0, head.size(), head), 0) << listed.substr(0, 200);
      RunResult d = ksetest::run_program({ksetest::bin_path("kic_dump"), "-p", "1", object}, options());
      ASSERT_EQ(d.status, 0) << d.err;
      const std::string banner = "ASSEMBLER CODE";
      const size_t code = d.out.find('\n', d.out.find(banner)) + 1;
      ASSERT_NE(d.out.find(banner), std::string::npos) << d.out;
      const std::string dumped = d.out.substr(code + (d.out[code] == '\n' ? 1 : 0));
      if (debug) {
        EXPECT_EQ(listed.substr(head.size()), bare_link_names(dumped));
      } else {
        // A plain object keeps no variable names: the dump shows their
        // numbers, the listing the compiler's names; positions and
        // operations are the same.
        EXPECT_EQ(positions_and_operations(listed.substr(head.size())), positions_and_operations(dumped));
      }
      EXPECT_NE(listed.find("SUB_LINK"), std::string::npos);
    }
  }
  const std::string only = file("only.lst");
  RunResult n = kic({"-n", "-l", only, "-o", file("none_object"), ksetest::source_dir() + "/logic/kic/prog/test/corpus/arith.kic"});
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_NE(ksetest::read_file(only).find("function main:"), std::string::npos);
  EXPECT_FALSE(ksetest::file_exists(file("none_object")));
  RunResult bad = kic({"-n", "-l", file("no/such/folder/x.lst"), ksetest::source_dir() + "/logic/kic/prog/test/corpus/arith.kic"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Can't open output file"), std::string::npos) << bad.err;
}


// Run by hand without KSE and -I, kic finds no system header: it stops at
// once and says so, even for a source that calls no built-in.
TEST_F(Kic, WithoutTheSystemHeaderTheCompilationStops) {
  const std::string src = source("plain.kic", "function main()\n{\n\tlong a\n\ta = 1\n}\n");
  ksetest::RunOptions o = options();
  o.env.erase(std::remove_if(o.env.begin(), o.env.end(), [](const std::string& e) { return e.rfind("KSE=", 0) == 0; }),
              o.env.end());
  o.unset.push_back("KSE");
  RunResult r = ksetest::run_program({ksetest::bin_path("kic"), "-o", file("plain_object"), src}, o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("kic_global: no include folder (set KSE to an installation, or give -I)\n"
                       "kic_global: Fatal Error: Can't open input file 'kic_global'\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(ksetest::file_exists(file("plain_object")));
  RunResult i = ksetest::run_program({ksetest::bin_path("kic"), "-I", file("none"), "-o", file("plain_object"), src}, o);
  EXPECT_EQ(i.status, 1) << i.err;
  EXPECT_NE(i.err.find("kic_global: not found in " + file("none") + "\n"), std::string::npos) << i.err;
}

// A source that cannot be opened is reported at no position (not at the
// last line of the system header read before it).
TEST_F(Kic, MissingSourceIsReportedWithoutAPosition) {
  RunResult r = kic({"-o", file("none"), file("nosuch.kic")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nosuch.kic: Fatal Error: Can't open input file '" + file("nosuch.kic") + "'"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("kic_global("), std::string::npos) << r.err;
}

// Sources and includes are regular files of at most 16 MB: a device, a
// FIFO (which would wait for a writer) or a larger file ends the compilation
// with "Can't read input file", at the #include's line.
TEST_F(Kic, IncludeOfAnythingButASmallRegularFileIsRefused) {
  const std::string fifo = file("fifo.inc"), big = file("big.inc");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(ksetest::write_file(big, ""));
  ASSERT_EQ(truncate(big.c_str(), 17L * 1024 * 1024), 0);  // sparse: NUL bytes
  for (const std::string& include : {std::string("/dev/zero"), fifo, big, file("")}) {
    const std::string src = source("inc.kic", "function main()\n{\n}\n#include \"" + include + "\"\n");
    RunResult r = kic({"-n", src});
    EXPECT_EQ(r.status, 1) << include << "\n" << r.err;
    EXPECT_NE(r.err.find("inc.kic(   4): Fatal Error: Can't read input file '" + include + "'"), std::string::npos)
        << include << "\n" << r.err;
  }
  // The main source likewise.
  RunResult r = kic({"-n", big});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("big.inc: larger than 16 MB\nbig.inc: Fatal Error: Can't read input file"), std::string::npos)
      << r.err;
}

// A compiled program whose code was damaged (the checksum made right
// again): a PUSH_B of symbol 255 in an object of 3 symbols, or the
// statement's pushes before main's first MOVE turned into NOPs, so that it
// runs on an empty symbol stack. The machine refuses the object when it
// loads it, and never runs it.
TEST_F(Kic, DamagedCodeIsRefusedWhenTheObjectIsLoaded) {
  const std::string src = source("three.kic",
                                  "long out\n"
                                  "function main()\n{\n\tlong a, b\n\tout = seq.open(argv$(1), \"w\")\n\ta = 2\n"
                                  "\tb = 3\n\tseq.puts(sprintf$(\"%d\", a * b), out)\n\tseq.close(out)\n}\n");
  const std::string object = file("three");
  RunResult c = kic({"-o", object, src});
  ASSERT_EQ(c.status, 0) << c.err;
  RunResult good = ntkshell({"-keeplog", "-logfile", file("good.log"), object, file("three.printed")});
  ASSERT_EQ(ksetest::read_file(file("three.printed")), "6\n") << good.err << ksetest::read_file(file("good.log"));
  const std::string compiled = ksetest::read_file(object);

  for (const bool empty_stack : {false, true}) {
    std::string bytes = compiled;
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    ObjectHeader h{};
    kobj_decode_header(b, &h);
    ASSERT_EQ(kobj_read_extension(b, bytes.size(), &h), 0);
    ASSERT_EQ(h.sections[KOBJ_SEC_SYMTAB].count, 3);
    const KobjSection& code = h.sections[KOBJ_SEC_CODE];
    size_t push_b = 0, move = 0;
    for (size_t at = 0; at < code.size && move == 0;) {
      const uint8_t* q = b + code.start + at;
      if (q[0] == OP_PUSH_B && push_b == 0) push_b = code.start + at;
      if (q[0] == OP_MOVE && push_b != 0) move = code.start + at;
      const int64_t n = sizeof_instruction(q, code.size - at);
      ASSERT_GT(n, 0) << at;
      at += static_cast<size_t>(n);
    }
    ASSERT_NE(move, 0u);
    std::string detail = "symbol 255 out of bounds (3 symbols)";
    if (empty_stack) {
      std::fill(b + push_b, b + move, OP_NOP);
      detail = "code offset " + std::to_string(move - code.start) + ": MOVE needs 2, the symbol stack holds 0";
    } else {
      b[push_b + 1] = 255;
    }
    kobj_put32(b + KOBJ_OFFSET_CHECKSUM, kobj_file_sum(b, h) - kobj_byte_sum(b + KOBJ_OFFSET_CHECKSUM, 4));
    ksetest::write_file(object, bytes);
    const std::string log = file(empty_stack ? "empty.log" : "three.log");
    RunResult r = ntkshell({"-keeplog", "-logfile", log, object, file("damaged.printed")});
    const std::string logged = ksetest::read_file(log);
    EXPECT_NE(logged.find(detail), std::string::npos) << logged;
    EXPECT_NE(logged.find("Illegal object '" + object + "' (error type 3)"), std::string::npos) << logged;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_FALSE(ksetest::file_exists(file("damaged.printed")));
  }
}

}  // namespace

namespace {

// SQL blocks are compiled by the SQL engine in a session of its own: no
// driver is asked (the installation's tabledef names none that runs). The
// objects load and run: the machine makes each block's statement variable,
// a global that its function's trailer names. A run parses the statement
// and executes it; the fake driver of the sample installation takes no
// SQL requests, and the error policy ends the process at that refusal.
class KicSql : public Kic {
 protected:
  static constexpr const char* kNotBuilt = "FATAL ERROR: Error 215 (Illegal state) on sql statement";
  // The object run by ntkshell: the machine's log, with what it printed
  // into the file its first argument names in *printed.
  std::string run(const std::string& object, std::string* printed) const {
    const std::string log = object + ".log", out = object + ".printed";
    RunResult r = ntkshell({"-keeplog", "-logfile", log, object, out});
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    *printed = ksetest::read_file(out);
    return ksetest::read_file(log);
  }
  std::string program(const std::string& where) const {
    return source("sql.kic",
                  "function main()\n"
                  "{\n"
                  "\tlong ono\n"
                  "\tdouble amt\n"
                  "\tamt = 1.5\n"
                  "\tselect tdsls400.orno:ono\n"
                  "\tfrom tdsls400\n"
                  "\twhere " + where + "\n"
                  "\tselectdo\n"
                  "\t\tono = ono + 1\n"
                  "\tendselect\n"
                  "}\n");
  }
};

TEST_F(KicSql, BlocksCompileWithoutADriverAndReportWhereUsed) {
  const std::string used = file("sql.wu");
  RunResult r = kic({"-o", file("sql.o"), "-u", used, program("tdsls400.oamt > :amt")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ksetest::file_exists(file("sql.o")));
  const std::string list = ksetest::read_file(used);
  for (const char* entry : {"|2|tdsls400\n", "|3|tdsls400.orno\n", "|3|tdsls400.oamt\n"})
    EXPECT_NE(list.find(entry), std::string::npos) << entry << " in\n" << list;
  std::string printed;
  const std::string logged = run(file("sql.o"), &printed);
  EXPECT_EQ(logged.find("Illegal object"), std::string::npos) << logged;
  EXPECT_NE(logged.find(kNotBuilt), std::string::npos) << logged;
}

// Two nested blocks and a RETURN from the inner one, compiled plain and
// for the debugger: the code before the blocks runs.
TEST_F(KicSql, NestedBlocksLoadAndRunUpToTheirFirstStatement) {
  const std::string src = ksetest::source_dir() + "/logic/kic/prog/test/sql/nested_blocks.kic";
  for (const bool debug : {false, true}) {
    const std::string object = file(debug ? "nested_g" : "nested");
    RunResult c = debug ? kic({"-g", "-o", object, src}) : kic({"-o", object, src});
    ASSERT_EQ(c.status, 0) << c.err;
    std::string printed;
    const std::string logged = run(object, &printed);
    EXPECT_EQ(logged.find("Illegal object"), std::string::npos) << object << "\n" << logged;
    EXPECT_NE(logged.find(kNotBuilt), std::string::npos) << object << "\n" << logged;
    EXPECT_EQ(printed, "before the blocks\n") << object << "\n" << logged;
  }
}

TEST_F(KicSql, StatementErrorsAtTheLineOfTheFaultyToken) {
  struct {
    const char* where;
    const char* error;
  } cases[] = {
      {"tdsls400.oamt >\n\t> :amt", "sql.kic(   9): Error SQL: SQLState 42I00: Unexpected token '>' (error 302)"},
      {"tdsls400.nosuch = 1", "sql.kic(   8): Error SQL: SQLState 42I03:"},
      {"tdsls400.oamt > :x", "sql.kic(   6): Error: SQL host variable ':x' not declared."},
  };
  for (const auto& c : cases) {
    RunResult r = kic({"-o", file("bad.o"), program(c.where)});
    EXPECT_EQ(r.status, 1) << c.where << "\n" << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.where << "\n" << r.err;
    EXPECT_EQ(r.err.find("Failed to initialize SQL"), std::string::npos) << r.err;
    EXPECT_FALSE(ksetest::file_exists(file("bad.o")));
  }
}

}  // namespace
