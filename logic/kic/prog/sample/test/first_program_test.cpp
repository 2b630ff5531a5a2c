// The guide doc/first-program.md run as it stands: its shell blocks, in
// order, in one bash (set -e, pipefail) in a copy of the checkout whose
// build/ is the test build, with HOME a folder of the test's own and
// ~/kse/pg the test cluster; the block of text after a shell block is what
// that block prints ("$HOME" the home folder, "<pid>" a process id). Two
// lines stand for what the test run already did, and only they are left
// out: the build and the cluster's start (and its stop at the end).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace first_program_test {

struct Block {
  std::string lang;
  std::string text;
  std::string output;  // the text block that follows a shell block
  bool has_output = false;
};

// The fenced blocks of a Markdown text; a "text" block right after a "sh"
// block is that block's output.
std::vector<Block> shell_blocks(const std::string& markdown) {
  std::vector<Block> all;
  std::istringstream in(markdown);
  bool inside = false, blank_only = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      if (!inside) {
        Block b;
        b.lang = line.substr(3);
        if (b.lang == "text" && !all.empty() && all.back().lang == "sh" && blank_only) b.lang = "output";
        all.push_back(b);
      } else {
        blank_only = true;
      }
      inside = !inside;
      continue;
    }
    if (inside)
      all.back().text += line + "\n";
    else if (!line.empty())
      blank_only = false;
  }
  std::vector<Block> shells;
  for (const Block& b : all) {
    if (b.lang == "sh") shells.push_back(b);
    if (b.lang == "output" && !shells.empty()) {
      shells.back().output = b.text;
      shells.back().has_output = true;
    }
  }
  return shells;
}

// An expected output as a pattern: "<pid>" any process id, the rest as it is.
std::regex output_pattern(std::string expected, const std::string& home) {
  for (size_t at = 0; (at = expected.find("$HOME", at)) != std::string::npos; at += home.size())
    expected.replace(at, 5, home);
  std::string pattern;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected.compare(i, 5, "<pid>") == 0) {
      pattern += "[0-9]+";
      i += 4;
    } else if (std::string("\\^$.|?*+()[]{}").find(expected[i]) != std::string::npos) {
      pattern += std::string("\\") + expected[i];
    } else {
      pattern += expected[i];
    }
  }
  return std::regex(pattern);
}

TEST(FirstProgram, TheGuideRunsAsWritten) {
  const ksetest::PgCluster& pg = ksetest::pg_cluster();
  ASSERT_TRUE(pg.ok) << pg.error;
  const std::vector<Block> blocks = shell_blocks(ksetest::read_file(ksetest::source_dir() + "/doc/first-program.md"));
  ASSERT_GE(blocks.size(), 5u);

  // The checkout: the source tree's entries, build/ the test build.
  ksetest::TempDir work("first_program");
  const std::string checkout = work.path() + "/checkout", home = work.path() + "/home";
  ksetest::make_dirs(checkout);
  ksetest::make_dirs(home + "/kse");
  DIR* top = opendir(ksetest::source_dir().c_str());
  ASSERT_NE(top, nullptr);
  while (dirent* e = readdir(top)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "build") continue;
    ASSERT_EQ(symlink((ksetest::source_dir() + "/" + name).c_str(), (checkout + "/" + name).c_str()), 0) << name;
  }
  closedir(top);
  ASSERT_EQ(symlink(ksetest::binary_dir().c_str(), (checkout + "/build").c_str()), 0);
  ASSERT_EQ(symlink(pg.dir.c_str(), (home + "/kse/pg").c_str()), 0);

  // One script: each block, then a line that ends its output.
  const std::vector<std::string> stand_ins = {"scripts/build", "scripts/pgcluster start ~/kse/pg",
                                              "scripts/pgcluster stop ~/kse/pg"};
  std::vector<bool> seen(stand_ins.size(), false);
  std::string script = "set -eo pipefail\n";
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::istringstream in(blocks[i].text);
    for (std::string line; std::getline(in, line);) {
      bool stand_in = false;
      for (size_t k = 0; k < stand_ins.size(); ++k)
        if (line == stand_ins[k]) stand_in = seen[k] = true;
      if (!stand_in) script += line + "\n";
    }
    script += "echo '@@ end of block " + std::to_string(i) + "'\n";
  }
  for (size_t k = 0; k < stand_ins.size(); ++k) EXPECT_TRUE(seen[k]) << "the guide lacks: " << stand_ins[k];

  ksetest::RunOptions o;
  o.cwd = checkout;
  o.input = script;
  o.env = {"HOME=" + home, "ASAN_OPTIONS=detect_leaks=0"};
  o.unset = {"KSE",         "KSE_BIN",     "KSE_TMP",       "KSE_LOG",          "KSE_BUILD_DIR",
             "KSE_USER",    "DBDRV_DB",    "DBDRV_SQLWIRE", "KDB_DEBUG",        "XQ_SQL_TRACE",
             "DBSLOG",      "DBSLOG_NAME", "PGHOST",        "PGPASSFILE",       "PGDATABASE",
             "PGUSER",      "ODBCSYSINI",  "ODBCINI",       "PROCESS_SET_INFO", "SPECIAL_SERVER",
             "MAX_A_STACK", "DEBUG_LEVEL", "CORE"};
  o.timeout_seconds = 300;
  const ksetest::RunResult r = ksetest::run_program({"bash"}, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  size_t at = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const std::string end = "@@ end of block " + std::to_string(i) + "\n";
    const size_t stop = r.out.find(end, at);
    ASSERT_NE(stop, std::string::npos) << "block " << i << " did not end:\n" << blocks[i].text << r.out << r.err;
    const std::string printed = r.out.substr(at, stop - at);
    at = stop + end.size();
    if (!blocks[i].has_output) continue;
    const bool same = std::regex_match(printed, output_pattern(blocks[i].output, home));
    EXPECT_TRUE(same) << "block " << i << ":\n"
                      << blocks[i].text << "printed:\n"
                      << printed << "the guide shows:\n"
                      << blocks[i].output;
  }
}

}  // namespace first_program_test
