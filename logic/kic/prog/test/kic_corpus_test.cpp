// The sample programs of corpus/: each one compiled by kic and run by
// ntkshell as a server on the sample installation. What it prints (into the
// file its first argument names) must be its <name>.out; a <name>.log lists
// texts that the machine's log must hold (the records of run-time errors);
// the machine must end with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "logic/kic/prog/test/kic_prog_fixture.h"
#include "test/support/kse_test.h"

namespace {

std::string corpus_dir() { return ksetest::source_dir() + "/logic/kic/prog/test/corpus"; }

class Corpus : public kicprogtest::SampleRun, public ::testing::WithParamInterface<std::string> {};

TEST_P(Corpus, CompilesRunsAndPrintsItsExpectedOutput) {
  const std::string name = GetParam();
  const std::string source = corpus_dir() + "/" + name + ".kic";
  const std::string object = file(name);
  ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, source}, options());
  ASSERT_EQ(c.status, 0) << c.err;

  // The program writes to the file named by its first argument; <name>.args
  // holds further arguments, separated by blanks ("@object": the object's
  // path).
  const std::string printed = file(name + ".printed");
  std::vector<std::string> args = {"-keeplog", "-logfile", file(name + ".log"), object, printed};
  std::istringstream words(ksetest::read_file(corpus_dir() + "/" + name + ".args"));
  for (std::string word; words >> word;) args.push_back(word == "@object" ? object : word);
  const std::string log = file(name + ".log");
  ksetest::RunResult r = ntkshell(args);
  const std::string logged = ksetest::read_file(log);
  EXPECT_EQ(r.status, 0) << r.err << logged;
  bool has_expected = false;
  const std::string expected = ksetest::read_file(corpus_dir() + "/" + name + ".out", &has_expected);
  ASSERT_TRUE(has_expected) << name << ".out is missing";
  EXPECT_EQ(ksetest::read_file(printed), expected) << logged;

  bool has_log = false;
  const std::string wanted = ksetest::read_file(corpus_dir() + "/" + name + ".log", &has_log);
  std::istringstream lines(wanted);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) EXPECT_NE(logged.find(line), std::string::npos) << "log lacks: " << line << "\n" << logged;
  if (!has_log) EXPECT_EQ(logged.find("FATAL ERROR"), std::string::npos) << logged;

  // Compiled for the debugger (a LINE instruction before every statement and
  // at every closing brace, variable names kept) the program prints the same.
  const std::string debug_object = file(name + "_g");
  ksetest::RunResult g = ksetest::run_program({ksetest::bin_path("kic"), "-g", "-o", debug_object, source}, options());
  ASSERT_EQ(g.status, 0) << g.err;
  const std::string debug_printed = file(name + "_g.printed");
  args[3] = debug_object;
  args[4] = debug_printed;
  for (std::string& a : args)
    if (a == object) a = debug_object;
  args[2] = file(name + "_g.log");
  ksetest::RunResult dr = ntkshell(args);
  EXPECT_EQ(dr.status, 0) << dr.err << ksetest::read_file(file(name + "_g.log"));
  EXPECT_EQ(ksetest::read_file(debug_printed), expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, Corpus, ::testing::ValuesIn(kicprogtest::program_names(corpus_dir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
