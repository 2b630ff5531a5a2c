// Every program of the user's build/bin as a user first meets it: --help
// prints its usage on standard output with status 0 (run in an empty
// working folder that stays empty: "--help" is never taken for a file or
// folder name), -h does the same where the program gives it no other
// meaning, and an option it does not know gets the usage on standard error
// and a status other than 0. The cases are the programs the build puts
// into build/bin (KSE_USER_PROGRAMS, taken from the build's targets), so a
// program without a row in the table below fails; a file in build/bin that
// is none of them fails too.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test/support/kse_test.h"

namespace program_usage_test {

// What "-h" is to a program.
enum class ShortHelp {
  kHelp,        // the same as --help
  kOwnMeaning,  // the program's own option (left to its own tests)
  kUnknown,     // an option it does not know
};

struct Row {
  const char* program;
  // The start of its usage; "%p" stands for the path it was started by.
  const char* usage;
  ShortHelp short_help = ShortHelp::kHelp;
  // An option it does not know, which gets the usage on standard error.
  const char* unknown = "--bogus";
};

// One row per program of build/bin, in the order of their names.
const Row kRows[] = {
    {"auditor", "Usage: auditor [-V]\n"},
    {"cmdhost", "Usage: cmdhost [-uUvV]\n\t-uU             : show program usage\n"},
    // -h: the long usage on standard error, as the program's Part has it.
    {"compress", "Usage: compress [-b maxbits] [-cCdDfhuvV] [file ...]\n", ShortHelp::kOwnMeaning},
    {"dddump", "usage: dddump [-i] [-3] table...\n"},
    // -h is its login check.
    {"ifx_care", "\nUsage:\n\nAdd an user.\n", ShortHelp::kOwnMeaning},
    // -h is none of its options.
    {"ifx_setup", "Usage: %p < -C <inputfile> | -x <path> >\n", ShortHelp::kUnknown},
    // -h is none of their options.
    {"kdbcheck", "Usage: kdbcheck [options] -N <tablename> -C <compnr>\nOptions:\n", ShortHelp::kUnknown},
    {"kdbreorg", "Usage: %p [-uUvVpscinmfTZ][-r rows/trans][-t dir]", ShortHelp::kUnknown},
    {"kic", "usage: kic [options] source\n"},
    {"kic_cstub", "Generate C-libraries from a dll (c)\n\nUsage: %p [-a] [-s] -d dll -o libfile\n\n"},
    {"kic_dump", "Dump a compiled object\n\nUsage: %p [-V] [-p parts] [-t flags] object\n\n"},
    {"kic_unpack", "\nUsage: %p [-V ] [ -qo stdout-file ] [ -qe stderr-file ] object\n\n"},
    {"kperfdump", "usage: kperfdump [-n seconds]\n"},
    {"klatdump", "usage: klatdump [-t template] [file]\n"},
    {"kseasm", "usage: kseasm serve [port] | kseasm open <port>\n"},
    // "--bogus" is a program argument to it (an option begins with one
    // "-"): it ends with status 1 without the usage; "-bogus" gets it. -h is
    // none of its options.
    {"ntkshell", "Usage: ntkshell [options] [program...]\noptions:\n", ShortHelp::kUnknown, "-bogus"},
    {"obj_opcount", "usage: obj_opcount [-n top] object-file...\n"},
    // -h is its login check.
    {"ora8_care", "\nUsage:\n\nAdd an user.\n", ShortHelp::kOwnMeaning},
    // -h is none of its options.
    {"ora8_setup", "Usage: %p < -C <inputfile> | -x <path> >\n", ShortHelp::kUnknown},
    {"proflaunch", "This program will open a file named '%p.txt'.\n"},
    {"shmmgr", "usage: shmmgr create [-f] [-s size] [-a address] [-g group]\n       shmmgr load "},
    {"sqlrun", "usage: sqlrun [-c company] [-b bind-file] [-r rows] [-v :name=type:value]... [file...]\n"},
    // -h is none of its options.
    {"sqs7_adm", "Usage: %p < -C <inputfile> | -x <path> >\n", ShortHelp::kUnknown},
    // -h is its login check.
    {"sqs7_care", "\nUsage:\n\nAdd an user.\n", ShortHelp::kOwnMeaning},
    {"sqs7_drv", "Usage: sqs7_drv [-V]\n"},
    {"stream_copy", "usage: stream_copy SOURCE WORKDIR\n"},
    // -h is its login check.
    {"udb5_care", "\nUsage:\n\nAdd an user.\n", ShortHelp::kOwnMeaning},
    {"udb5_drv", "Usage: udb5_drv [-V]\n"},
    // -h is none of its options.
    {"udb5_setup", "Usage: %p < -C <inputfile> | -x <path> >\n", ShortHelp::kUnknown},
    {"vssgen", "usage: vssgen <root> [release]\n"},
};

std::vector<std::string> user_programs() {
  std::vector<std::string> names;
  std::istringstream list(KSE_USER_PROGRAMS);
  for (std::string name; list >> name;) names.push_back(name);
  return names;
}

const Row* row_of(const std::string& program) {
  for (const Row& r : kRows)
    if (program == r.program) return &r;
  return nullptr;
}

std::string usage_of(const Row& row, const std::string& path) {
  std::string text = row.usage;
  for (size_t at; (at = text.find("%p")) != std::string::npos;) text.replace(at, 2, path);
  return text;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The program run as a user at a terminal without an installation, in a
// working folder of its own.
ksetest::RunResult run(const std::string& path, const std::string& option, const std::string& cwd) {
  ksetest::RunOptions options;
  options.cwd = cwd;
  options.unset = {"KSE", "KSE_TMP", "KSE_LOG", "KSE_BIN", "DB_MANUAL"};
  options.timeout_seconds = 30;
  return ksetest::run_program({path, option}, options);
}

class ProgramUsage : public testing::TestWithParam<std::string> {};

TEST_P(ProgramUsage, HelpAndAnUnknownOption) {
  const std::string& program = GetParam();
  const Row* row = row_of(program);
  ASSERT_NE(row, nullptr) << program << " is in build/bin but has no row in the table of " << __FILE__;
  const std::string path = ksetest::bin_path(program);
  ASSERT_TRUE(ksetest::file_exists(path)) << path;
  const std::string usage = usage_of(*row, path);

  ksetest::TempDir cwd("usage");
  ksetest::RunResult help = run(path, "--help", cwd.path());
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind(usage, 0), 0u) << "--help printed:\n" << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(entries(cwd.path()), std::vector<std::string>{}) << "--help made files in the working folder";

  if (row->short_help == ShortHelp::kHelp) {
    ksetest::RunResult h = run(path, "-h", cwd.path());
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out, help.out);
    EXPECT_EQ(h.err, "");
  } else if (row->short_help == ShortHelp::kUnknown) {
    ksetest::RunResult h = run(path, "-h", cwd.path());
    EXPECT_NE(h.status, 0);
    EXPECT_NE(h.err.find(usage), std::string::npos) << "-h printed:\n" << h.err;
  }

  // --bogus is a failure for every program, with nothing on standard output.
  ksetest::RunResult bogus = run(path, "--bogus", cwd.path());
  EXPECT_NE(bogus.status, 0);
  EXPECT_NE(bogus.status, -1) << "not started";
  EXPECT_EQ(bogus.out, "");
  ksetest::RunResult unknown = run(path, row->unknown, cwd.path());
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.err.find(usage), std::string::npos) << row->unknown << " printed:\n" << unknown.err;
}

INSTANTIATE_TEST_SUITE_P(Bin, ProgramUsage, testing::ValuesIn(user_programs()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The table holds the programs of build/bin and no others; build/bin holds
// the build's programs and nothing else (test peers and the tests' own
// programs are in build/test-bin).
TEST(ProgramUsageTable, MatchesTheProgramsOfBuildBin) {
  const std::vector<std::string> programs = user_programs();
  ASSERT_FALSE(programs.empty());
  const std::set<std::string> listed(programs.begin(), programs.end());
  for (const Row& r : kRows) EXPECT_EQ(listed.count(r.program), 1u) << r.program << " is no program of build/bin";
  for (const std::string& name : entries(ksetest::binary_dir() + "/bin")) {
    struct stat st {};
    const std::string path = ksetest::binary_dir() + "/bin/" + name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) {
      EXPECT_EQ(listed.count(name), 1u) << path << " is none of the build's programs";
    }
  }
}

}  // namespace program_usage_test
