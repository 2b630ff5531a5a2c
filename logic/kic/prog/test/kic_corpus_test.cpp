// The sample programs of corpus/: each one compiled by kic and run by
// ntkshell as a server on the sample installation. What it prints (into the
// file its first argument names) must be its <name>.out; a <name>.log lists
// texts that the machine's log must hold (the records of run-time errors; a
// text written "^text" begins a line of the log); the machine must end with
// status 0 and nothing on its standard error, or as <name>.status says: the
// status of the failure the program ends in and, on its next line, the
// reason the machine gives on standard error (on a third, the reason when
// the program is compiled for the debugger, where that one differs).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "logic/kic/prog/test/kic_prog_fixture.h"
#include "test/support/kse_test.h"

namespace {

std::string corpus_dir() { return ksetest::source_dir() + "/logic/kic/prog/test/corpus"; }

// The end <name>.status gives a run whose log is `log` (debug: of the
// program compiled for the debugger).
void expect_end(const std::string& name, const ksetest::RunResult& r, const std::string& log, bool debug = false) {
  std::vector<std::string> status;
  std::istringstream in(ksetest::read_file(corpus_dir() + "/" + name + ".status"));
  for (std::string line; std::getline(in, line);) status.push_back(line);
  EXPECT_EQ(r.status, status.empty() ? 0 : std::stoi(status[0])) << r.err << ksetest::read_file(log);
  const size_t reason = debug && status.size() > 2 ? 2 : 1;
  EXPECT_EQ(r.err, status.size() <= reason ? "" : "ntkshell: " + status[reason] + " (log " + log + ")\n");
}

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
  expect_end(name, r, log);
  bool has_expected = false;
  const std::string expected = ksetest::read_file(corpus_dir() + "/" + name + ".out", &has_expected);
  ASSERT_TRUE(has_expected) << name << ".out is missing";
  EXPECT_EQ(ksetest::read_file(printed), expected) << logged;

  bool has_log = false;
  const std::string wanted = ksetest::read_file(corpus_dir() + "/" + name + ".log", &has_log);
  std::istringstream lines(wanted);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // "^text": the text begins a line of the log.
    const bool at_start = line[0] == '^';
    const std::string text = at_start ? line.substr(1) : line;
    const bool found = at_start ? logged.compare(0, text.size(), text) == 0 || logged.find("\n" + text) != std::string::npos
                                : logged.find(text) != std::string::npos;
    EXPECT_TRUE(found) << "log lacks: " << line << "\n" << logged;
  }
  if (!has_log) {
    EXPECT_EQ(logged.find("FATAL ERROR"), std::string::npos) << logged;
  }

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
  expect_end(name, dr, args[2], true);
  EXPECT_EQ(ksetest::read_file(debug_printed), expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, Corpus, ::testing::ValuesIn(kicprogtest::program_names(corpus_dir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The programs that take no arguments but the output file and write to
// standard output without it (their function open.output).
std::vector<std::string> without_arguments() {
  std::vector<std::string> names;
  for (const std::string& name : kicprogtest::program_names(corpus_dir()))
    if (!ksetest::file_exists(corpus_dir() + "/" + name + ".args") &&
        ksetest::read_file(corpus_dir() + "/" + name + ".kic").find("function open.output()") != std::string::npos)
      names.push_back(name);
  return names;
}

class CorpusOnStandardOutput : public Corpus {};

// Run without the output file, a program writes to standard output, which
// the machine running as a server sends into its log, and the machine ends
// as it does with the file. The log holds what the file would unless the
// program ends by a run-time error, whose records may overwrite it.
TEST_P(CorpusOnStandardOutput, WritesToStandardOutputWithoutAnOutputFile) {
  const std::string name = GetParam();
  const std::string object = file(name);
  ksetest::RunResult c =
      ksetest::run_program({ksetest::bin_path("kic"), "-o", object, corpus_dir() + "/" + name + ".kic"}, options());
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string log = file(name + ".log");
  ksetest::RunResult r = ntkshell({"-keeplog", "-logfile", log, object});
  const std::string logged = ksetest::read_file(log);
  expect_end(name, r, log);
  EXPECT_EQ(logged.find("adres_stack overflow"), std::string::npos) << logged;
  if (!ksetest::file_exists(corpus_dir() + "/" + name + ".log")) {
    EXPECT_NE(logged.find(ksetest::read_file(corpus_dir() + "/" + name + ".out")), std::string::npos) << logged;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CorpusOnStandardOutput, ::testing::ValuesIn(without_arguments()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
