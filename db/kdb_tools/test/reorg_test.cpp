// kdbreorg as a program: its command line, names and test mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/kdb_tools/test/rcf_dict.h"
#include "test/support/kse_test.h"

namespace reorg_test {

using rcf_dict::Col;
using rcf_dict::Dom;
using rcf_dict::Key;

// The domains come in near pairs, so that a column can change in one respect at a time: rclong and
// rcshort differ in the type letter, rcstr and rcstrr just in the last 'l' or 'r', rcamnt and
// rcamnt3 in the last number, 2 against 3.
const std::vector<Dom> kDomains = {
    {"rclong", 'l'}, {"rcshort", 'i'}, {"rcstr", 's', 6, 'l'}, {"rcstrr", 's', 6, 'r'},
    {"rcamnt", 'd', 0, 0, 0, "", 9, 2}, {"rcamnt3", 'd', 0, 0, 0, "", 9, 3},
};
const std::vector<Col> kCols = {{"id", "rclong"}, {"qty", "rcshort"}, {"name", "rcstr"}, {"amnt", "rcamnt"}};
const std::vector<Key> kKeys = {{1, {"id"}}, {2, {"name"}, 1}};

// Takes the columns by value, so the shared kCols stays as it is and the changed copy is returned.
// A name that matches no column gives an equal list, and the table would then count as unchanged.
std::vector<Col> with(std::vector<Col> cols, const std::string& name, const std::string& dom) {
  for (Col& c : cols)
    if (c.name == name) c.dom = dom;
  return cols;
}

// A sample installation with five tables of the package rc: unchanged,
// widened (dump), a second index (in place, key), a precision change and a
// domain change only on a string's alignment.
class Reorg : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ksetest::make_sample_installation(inst_.root(), &error)) << error;
    // Old and new domains are the same text, so the differences kdbreorg finds come from the table
    // definitions alone.
    write("drc.pd", rcf_dict::domain_text(kDomains));
    write("drc.pd.new", rcf_dict::domain_text(kDomains));
    table("rctst100", kCols, kCols, kKeys, kKeys);
    table("rctst200", kCols, with(kCols, "qty", "rclong"), kKeys, kKeys);
    table("rctst300", kCols, kCols, kKeys, {{1, {"id"}}, {2, {"name"}, 1}, {3, {"qty"}, 1}});
    table("rctst400", kCols, with(kCols, "amnt", "rcamnt3"), kKeys, kKeys);
    table("rctst500", kCols, with(kCols, "name", "rcstrr"), kKeys, kKeys);
  }
  void write(const std::string& name, const std::string& text) {
    // ASSERT leaves just this helper, but the fatal failure it records keeps the test body from
    // running after SetUp.
    ASSERT_TRUE(dbc_fixture::write_dictionary_file(inst_.root(), name, text));
  }
  void table(const std::string& name, const std::vector<Col>& old_cols, const std::vector<Col>& new_cols,
             const std::vector<Key>& old_keys, const std::vector<Key>& new_keys) {
    // The current definition and its successor lie side by side, for example drctst200 and
    // drctst200.new.
    write("d" + name, rcf_dict::table_text(name, old_cols, old_keys));
    write("d" + name + ".new", rcf_dict::table_text(name, new_cols, new_keys));
  }
  ksetest::RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ksetest::bin_path("kdbreorg")};
    argv.insert(argv.end(), args.begin(), args.end());
    ksetest::RunOptions o;
    // Relative names such as e.lst land in the work directory, where file() reads them, while KSE
    // points the program at the sample installation.
    o.cwd = work_.path();
    o.env = {"KSE=" + inst_.root()};
    return ksetest::run_program(argv, o);
  }
  std::string file(const std::string& name) { return ksetest::read_file(work_.file(name)); }
  ksetest::Installation inst_;
  ksetest::TempDir work_;
};

const char kShort[] =
    "Usage: %s [-uUvVpscinmfTZ][-r rows/trans][-t dir][-o file][-e file][-d driver type][-N table [table [..]] [-I "
    "file][-O file][-E file][-M size][-C company number(s)] \n";

std::string short_usage() {
  std::string s = kShort;
  s.replace(s.find("%s"), 2, ksetest::bin_path("kdbreorg"));
  return s;
}

// No arguments and -u give the usage on standard output with status 0, while an unknown option
// gives the same text on standard error with status 1.
TEST_F(Reorg, CommandLine) {
  ksetest::RunResult r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, short_usage());
  r = run({"-u"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, short_usage());
  r = run({"-U"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match just at the start, so this tests a prefix.
  EXPECT_EQ(r.out.rfind(short_usage() + " -s : Suppress messages\n -d : Database Driver type \n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" -o : File with succesfully reconfigured tables\n"), std::string::npos);
  EXPECT_NE(r.out.find("      Default size is 2Gbytes per sequence\n"), std::string::npos);
  // The expected last line is 29 characters long with its newline, so the substr holds just that
  // line.
  EXPECT_EQ(r.out.substr(r.out.size() - 29), " -V/-v : Version information\n");
  r = run({"-v"});
  EXPECT_EQ(r.status, 0);
  r = run({"-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, short_usage());
  EXPECT_EQ(r.out, "");
  r = run({"-C", "001", "-c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kdbreorg: FATAL ERROR: '-C option should be given at the end'\n");
  r = run({"-d", "X", "-c", "-N", "rctst100"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Illegal driver type defined ('X')\n");
}

TEST_F(Reorg, TestModeReport) {
  // SetUp writes no definition for rcnone00. It costs a warning and status 1, yet the five other
  // tables are still reported.
  ksetest::RunResult r = run({"-c", "-N", "rctst100", "rctst200", "rctst300", "rctst400", "rctst500", "rcnone00"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "Warning: No valid new DD for rcnone00 found (probably corrupt)\n"
            "Table     Reconfiguration mode\n"
            "--------  --------------------------------------------\n"
            "rctst100  No reconfiguration necessary\n"
            "rctst200  Reconfiguration with use of pre/post dump\n"
            "          Domain change\n"
            "rctst300  Reconfiguration without use of pre/post dump\n"
            "          Key modification necessary\n"
            "rctst400  Reconfiguration depending on db driver\n"
            "          Precision domain change\n"
            "rctst500  Reconfiguration without use of pre/post dump\n");
  EXPECT_EQ(r.out, "");
  // -s: nothing at all.
  r = run({"-s", "-c", "-N", "rctst100", "rctst200"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(Reorg, TestModeLists) {
  // rctst500001 is rctst500 with the company 001 appended; the lists give the name back in full.
  const std::vector<std::string> tables = {"rctst100", "rctst200", "rctst300", "rctst400", "rctst500001"};
  // A case pairs options with the contents both lists must have. With -T, rctst200 and rctst400,
  // the dump and the driver-dependent table, drop out of the -e list, and the -o list stays empty.
  struct Case {
    std::vector<std::string> options;
    std::string err_list, ok_list;
  } cases[] = {
      {{"-c", "-e", "e.lst", "-o", "o.lst"}, "rctst200\nrctst300\nrctst400\nrctst500001\n", "rctst100\n"},
      {{"-c", "-T", "-e", "e.lst", "-o", "o.lst"}, "rctst100\nrctst300\nrctst500001\n", ""},
  };
  for (const Case& c : cases) {
    // Lists of the previous case must go, or a run that wrote none would be judged by the old
    // ones.
    ksetest::remove_tree(work_.file("e.lst"));
    ksetest::remove_tree(work_.file("o.lst"));
    std::vector<std::string> args = c.options;
    args.push_back("-N");
    args.insert(args.end(), tables.begin(), tables.end());
    ksetest::RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file("e.lst"), c.err_list);
    EXPECT_EQ(file("o.lst"), c.ok_list);
  }
  // Without -e the report tells; the -o list holds only the table that
  // needs nothing, not those a test run leaves to be done.
  ksetest::remove_tree(work_.file("o.lst"));
  std::vector<std::string> args = {"-c", "-o", "o.lst", "-N"};
  args.insert(args.end(), tables.begin(), tables.end());
  ksetest::RunResult report = run(args);
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.err.find("rctst200  Reconfiguration with use of pre/post dump\n"), std::string::npos) << report.err;
  EXPECT_EQ(file("o.lst"), "rctst100\n");
  // A list file of names, before those of -N.
  ASSERT_TRUE(ksetest::write_file(work_.file("names"), "rctst300\nrctst100\n"));
  // The file gives rctst300 and rctst100, and -N adds rctst200; the unchanged rctst100 goes to
  // o.lst and the other two to e.lst in that order.
  ksetest::RunResult r = run({"-c", "-e", "e.lst", "-o", "o.lst", "-I", "names", "-N", "rctst200"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("e.lst"), "rctst300\nrctst200\n");
  EXPECT_EQ(file("o.lst"), "rctst100\n");
  r = run({"-c", "-I", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("kdbreorg: FATAL ERROR: 'Can't open missing (error 2)'", 0), 0u) << r.err;
}

// Names become file names of dumps: letters and digits only; the "+" form
// needs the company.
TEST_F(Reorg, TableNames) {
  ksetest::RunResult r = run({"-c", "-e", "e.lst", "-N", "rctst200+"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "rctst200+: using '+' construction requires tablename including compnr (ex: xqadv100123+)\n");
  // The name still reaches the -e list, without its '+'.
  EXPECT_EQ(file("e.lst"), "rctst200\n");
  r = run({"-c", "-e", "e.lst", "-N", "../rct00", "rctst2/0001", "rctst200"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Invalid table name '../rct00'\nInvalid table name 'rctst2/0001'\n");
  // Refused names are listed too, here with at most eight characters: rctst2/0001 becomes
  // rctst2/0. The valid rctst200 is still handled after them.
  EXPECT_EQ(file("e.lst"), "../rct00\nrctst2/0\nrctst200\n");
}

}  // namespace reorg_test
