// The database built-ins from compiled programs: each program of
// db_programs/ is compiled by kic and run by ntkshell as a server on the
// sample installation, whose tabledef sends every table to the fake driver
// (test/peers/dbdrv) with its tables in an SQLite file of the test's own.
// What the program prints must be its <name>.out. Beside a program:
// <name>.env (lines NAME=VALUE for its environment, "${PROGRAMS}" in them
// the folder of the programs, "${SOURCE}" the source tree's top;
// "ARGS=-dbgkdbact" adds options of ntkshell) and <name>.log (lines its log must hold; a
// line beginning with "!" a text it must not hold) and <name>.transcript
// (lines the fake driver's transcript of requests and replies must hold).
// ntkshell ends with status 0 and writes nothing on its standard error,
// unless <name>.status holds the status of the failure the program ends in
// and, on its next line, the reason ntkshell gives on standard error.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"

namespace {

std::string programs_dir() { return ksetest::source_dir() + "/logic/mir/mir/builtins/test/db_programs"; }

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  if (!ksetest::file_exists(path)) return out;
  std::istringstream in(ksetest::read_file(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

class DbPrograms : public ksetest::programs::SampleRun, public ::testing::WithParamInterface<std::string> {};

TEST_P(DbPrograms, PrintWhatTheyShould) {
  const std::string name = GetParam();
  const std::string object = file(name);
  ksetest::RunResult c =
      ksetest::run_program({ksetest::bin_path("kic"), "-o", object, programs_dir() + "/" + name + ".kic"}, options());
  ASSERT_EQ(c.status, 0) << c.err << c.out;
  std::vector<std::string> env = {"KSE_BIN=" + ksetest::binary_dir() + "/bin", "DBDRV_DB=" + file("tables.sqlite"),
                                  "DBDRV_TRANSCRIPT=" + file("transcript")};
  std::vector<std::string> args = {ksetest::bin_path("ntkshell"), "-server", "-install", "-keeplog"};
  for (std::string line : lines_of(programs_dir() + "/" + name + ".env")) {
    if (size_t at = line.find("${PROGRAMS}"); at != std::string::npos) line.replace(at, 11, programs_dir());
    if (size_t at = line.find("${SOURCE}"); at != std::string::npos) line.replace(at, 9, ksetest::source_dir());
    if (line.rfind("ARGS=", 0) == 0)
      args.push_back(line.substr(5));
    else
      env.push_back(line);
  }
  const std::string printed = file(name + ".printed"), log = file(name + ".log");
  for (const std::string& a : {std::string("-logfile"), log, object, printed, object}) args.push_back(a);
  ksetest::RunResult r = ksetest::run_program(args, options(env));
  const std::string logged = ksetest::read_file(log);
  const std::vector<std::string> status = lines_of(programs_dir() + "/" + name + ".status");
  EXPECT_EQ(r.status, status.empty() ? 0 : std::stoi(status[0])) << r.err << logged;
  EXPECT_EQ(r.err, status.size() < 2 ? "" : "ntkshell: " + status[1] + " (log " + log + ")\n") << logged;
  EXPECT_EQ(ksetest::read_file(printed), ksetest::read_file(programs_dir() + "/" + name + ".out")) << logged;
  for (const std::string& wanted : lines_of(programs_dir() + "/" + name + ".log")) {
    if (wanted[0] == '!')
      EXPECT_EQ(logged.find(wanted.substr(1)), std::string::npos) << "log holds: " << wanted << "\n" << logged;
    else
      EXPECT_NE(logged.find(wanted), std::string::npos) << "log lacks: " << wanted << "\n" << logged;
  }
  const std::string transcript = ksetest::read_file(file("transcript"));
  for (const std::string& wanted : lines_of(programs_dir() + "/" + name + ".transcript"))
    EXPECT_NE(transcript.find(wanted), std::string::npos) << "transcript lacks: " << wanted;
}

// ntkshell killed in the middle of a transaction: the committed row stays
// in the driver's tables, the open one is gone (sqlite3 reads them).
class KilledShell : public ksetest::programs::SampleRun {};

TEST_F(KilledShell, KeepsTheCommittedRowsAndNoneOfTheOpenTransaction) {
  const std::string source = file("killed_shell.kic"), object = file("killed_shell"), ready = file("ready");
  ksetest::write_file(source,
                      "table ttccom100\n"
                      "function main()\n{\n\tlong r, out\n"
                      "\tr = db.create.table(ttccom100)\n"
                      "\ttccom100.bpid = \"C1\"\n\tr = db.insert(ttccom100)\n\tr = commit.transaction()\n"
                      "\ttccom100.bpid = \"O1\"\n\tr = db.insert(ttccom100)\n"
                      "\tout = seq.open(argv$(1), \"w\")\n\tseq.puts(sprintf$(\"ready %d\", r), out)\n"
                      "\tseq.close(out)\n\tsuspend(60000)\n}\n");
  ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-o", object, source}, options());
  ASSERT_EQ(c.status, 0) << c.err << c.out;
  const std::string tables = file("tables.sqlite");
  ksetest::Child shell({ksetest::bin_path("ntkshell"), "-server", "-install", "-logfile", file("log"), object, ready},
                       options({"KSE_BIN=" + ksetest::binary_dir() + "/bin", "DBDRV_DB=" + tables}));
  ASSERT_TRUE(ksetest::eventually([&] { return ksetest::read_file(ready) == "ready 0\n"; }, 20))
      << ksetest::read_file(file("log"));
  shell.signal(SIGKILL);
  EXPECT_EQ(shell.wait(20), 128 + SIGKILL);
  EXPECT_EQ(ksetest::shell_output("sqlite3 " + ksetest::shell_quote(tables) + " 'SELECT bpid FROM tccom100000 ORDER BY 1'"),
            "C1\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, DbPrograms, ::testing::ValuesIn(ksetest::programs::program_names(programs_dir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
