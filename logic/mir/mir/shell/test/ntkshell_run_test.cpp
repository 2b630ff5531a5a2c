// ntkshell running compiled objects on the sample installation: the main
// function of an object in an application process, the log file at the
// end, SIGTERM while a process runs, and session permissions by time of
// day. The objects are written by the object writer
// peer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/testkit/exec_asm.h"
#include "logic/mir/mir/obj/kobj_format.h"
#include "logic/mir/mir/obj/kobj_opcodes.h"
#include "logic/mir/mir/shell/test/shell_fixture.h"
#include "test/support/kse_test.h"

namespace {

using ksetest::RunOptions;
using ksetest::RunResult;

uint32_t u(int v) { return static_cast<uint32_t>(v); }

class ShellRun : public shelltest::Installed {
 protected:
  static void SetUpTestSuite() {
    Installed::SetUpTestSuite();
    if (!made_) return;
    // main: says "main ran", then returns.
    exectest::Program says;
    {
      const int mesg = says.builtin("kvs.mesg$");
      const uint32_t text = says.str("main ran");
      exectest::Asm m;
      m.op(OP_PUSHS, {text}).op(OP_JSR_P_B, {u(mesg), 1}).op(OP_RET);
      says.function("main", m);
    }
    // main: nothing.
    exectest::Program quiet;
    {
      exectest::Asm m;
      m.op(OP_RET);
      quiet.function("main", m);
    }
    // main: says "looping", then loops for ever.
    exectest::Program waits;
    {
      const int mesg = waits.builtin("kvs.mesg$");
      const uint32_t text = waits.str("looping");
      exectest::Asm m;
      m.op(OP_PUSHS, {text}).op(OP_JSR_P_B, {u(mesg), 1});
      m.label("again").br(OP_BRA, "again").op(OP_RET);
      waits.function("main", m);
    }
    // Compiled with the PROFILE option: main calls sub twice, then exit.
    exectest::Program profiled;
    {
      const int exit_fn = profiled.builtin("exit");
      exectest::Asm m, sub;
      m.call(OP_F_JSR_0P, 0, 1).call(OP_F_JSR_0P, 0, 1).op(OP_JSR_0P, {u(exit_fn)});
      profiled.function("main", m);
      profiled.function("sub", sub);
      profiled.add_object_flags(KOBJ_PROFILE);
    }
    for (const char* name : {"says", "quiet", "waits", "profiled"}) ksetest::make_dirs(file(name));
    made_ = exectest::write_objects(ksetest::source_dir(), {{says.spec_json(), object("says")},
                                                           {quiet.spec_json(), object("quiet")},
                                                           {waits.spec_json(), object("waits")},
                                                           {profiled.spec_json(), object("profiled")}}) == 0;
  }
  // The writer names every object "exectest" (its file-name checksum).
  static std::string object(const std::string& name) { return file(name + "/exectest"); }
  static std::vector<std::string> shell(std::vector<std::string> args) {
    args.insert(args.begin(), {"-server", "-install"});
    return ntkshell(std::move(args));
  }
};

TEST_F(ShellRun, MainRunsAndTheEmptyLogGoes) {
  const std::string kept = file("says.log");
  RunResult r = ksetest::run_program(shell({"-keeplog", "-logfile", kept, object("says"), "first", "second"}), options());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ksetest::read_file(kept);
  EXPECT_NE(log.find("main ran"), std::string::npos) << log;

  // Nothing written: the log file is removed at the end, kept with -keeplog.
  ksetest::Child quiet(shell({object("quiet")}), options());
  const pid_t pid = quiet.pid();
  EXPECT_EQ(quiet.wait(30), 0) << quiet.err();
  EXPECT_FALSE(ksetest::file_exists(logfile(pid)));
  ksetest::Child keep(shell({"-keeplog", object("quiet")}), options());
  const pid_t kept_pid = keep.pid();
  EXPECT_EQ(keep.wait(30), 0);
  struct stat st {};
  ASSERT_EQ(stat(logfile(kept_pid).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A process of an object compiled with the PROFILE option writes its
// profile report into PROF_DIR at exit; the report is valid HTML.
TEST_F(ShellRun, ProfiledObjectWritesItsReport) {
  ksetest::TempDir reports("profiles");
  RunResult r = ksetest::run_program(shell({object("profiled")}), options({"PROF_DIR=" + reports.path()}));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string listing = ksetest::shell_output("ls " + reports.path());
  ASSERT_EQ(listing.rfind("profile.", 0), 0u) << listing;
  const std::string path = reports.path() + "/" + listing.substr(0, listing.find('\n'));
  const std::string report = ksetest::read_file(path);
  EXPECT_NE(report.find("\"><B>sub</B> ["), std::string::npos) << report;
  EXPECT_NE(report.find("      2/2      "), std::string::npos) << report;
  const RunResult lint = ksetest::run_program({"xmllint", "--html", "--noout", path});
  EXPECT_EQ(lint.status, 0) << lint.err;
}

// SIGTERM stops the machine through stop, which ends with 128 + 15, as a
// shell reports a process the signal ended.
TEST_F(ShellRun, SigtermStopsWithTheSignalsStatus) {
  const std::string log = file("term.log");
  ksetest::Child c(shell({"-keeplog", "-logfile", log, object("waits")}), options());
  ASSERT_TRUE(ksetest::eventually([&] { return ksetest::read_file(log).find("looping") != std::string::npos; }, 20));
  c.signal(SIGTERM);
  EXPECT_EQ(c.wait(30), 128 + SIGTERM);
  EXPECT_NE(ksetest::read_file(log).find("kshell received SIGTERM "), std::string::npos) << ksetest::read_file(log);
}

TEST_F(ShellRun, RoleTimeTableRefusesTheSessionNotObjects) {
  // A role that grants the session only two hours from now.
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char window[16];
  std::snprintf(window, sizeof window, "%02d00%02d00", (t.tm_hour + 2) % 24, (t.tm_hour + 3) % 24);
  const std::string me = ksetest::shell_output("id -un | tr -d '\\n'");
  ASSERT_TRUE(ksetest::write_file(root() + "/lib/roles/session/N/NIGHT", std::string("NIGHT\ntdsls4101m000:*:31:") + window + "\n"));
  ASSERT_TRUE(add_user("night", "usertype: N\nunixuser: " + me + "\nroles: NIGHT\n"));
  const std::string log = file("night.log");
  RunResult s = ksetest::run_program(shell({"-keeplog", "-logfile", log, "tdsls4101m000"}), options({"USER=night"}));
  EXPECT_EQ(s.status, 4);  // the session refused is the first process that cannot start
  EXPECT_NE(ksetest::read_file(log).find("no permission for 'tdsls4101m000'"), std::string::npos)
      << ksetest::read_file(log);
  const std::string log2 = file("night2.log");
  RunResult o = ksetest::run_program(shell({"-keeplog", "-logfile", log2, object("says"), "x"}), options({"USER=night"}));
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(ksetest::read_file(log2).find("main ran"), std::string::npos) << ksetest::read_file(log2);
  // The clerk's role grants the session at any time: no refusal.
  const std::string log3 = file("clerk.log");
  ksetest::run_program(shell({"-keeplog", "-logfile", log3, "tdsls4101m000"}), options({"USER=clerk"}));
  EXPECT_EQ(ksetest::read_file(log3).find("no permission"), std::string::npos) << ksetest::read_file(log3);
}

// A session code runs the object its session record in xqadv999 names: the
// record is written by a compiled program into the fake driver's tables,
// then ntkshell started with the code reads it through the database client.
// A code without a record runs the object of its own name, here none.
TEST_F(ShellRun, SessionRecordFromTheDevelopmentTableNamesTheObject) {
  const std::vector<std::string> db = {"KSE_BIN=" + ksetest::binary_dir() + "/bin", "DBDRV_DB=" + file("adv999.sqlite")};
  const std::string writer = file("write_record.kic"), said = file("record_said.kic");
  ksetest::write_file(writer,
                      "table txqadv999\nfunction main()\n{\n\tlong r\n"
                      "\tr = db.create.table(txqadv999)\n"
                      "\txqadv999.ckey = \"        progtdsls4101m000   01\"\n"
                      "\txqadv999.text = \"0oxqmidrecsaid|  |tdsls400|0|0|||||\"\n"
                      "\tr = db.insert(txqadv999)\n\tr = commit.transaction()\n"
                      "\tkvs.mesg$(sprintf$(\"record written %d\", r))\n}\n");
  ksetest::write_file(said,
                      "function main()\n{\n\tstring main_table(16)\n\tlong r, n\n\tr = rdi.session.info(main_table, n, n, n, n)\n"
                      "\tkvs.mesg$(sprintf$(\"the record's object ran, main table %s\", main_table))\n}\n");
  ASSERT_EQ(ksetest::run_program({ksetest::bin_path("kic"), "-o", file("write_record"), writer}, options()).status, 0);
  ksetest::RunResult placed = ksetest::run_program({ksetest::bin_path("kic"), "-o", "oxqmidrecsaid", said}, options());
  ASSERT_EQ(placed.status, 0) << placed.err << placed.out;
  const std::string log1 = file("record1.log"), log2 = file("record2.log"), log3 = file("record3.log");
  EXPECT_EQ(run({"-server", "-install", "-keeplog", "-logfile", log1, file("write_record")}, db).status, 0);
  EXPECT_NE(ksetest::read_file(log1).find("record written 0"), std::string::npos) << ksetest::read_file(log1);
  EXPECT_EQ(run({"-server", "-install", "-keeplog", "-logfile", log2, "tdsls4101m000"}, db).status, 0);
  const std::string ran = ksetest::read_file(log2);
  EXPECT_NE(ran.find("the record's object ran, main table ttdsls400"), std::string::npos) << ran;
  EXPECT_EQ(ran.find("xqadv999"), std::string::npos) << ran;
  run({"-server", "-install", "-keeplog", "-logfile", log3, "tdsls4102m000"}, db);
  EXPECT_NE(ksetest::read_file(log3).find("Can't read session or object (tdsls4102m000)"), std::string::npos)
      << ksetest::read_file(log3);
}

}  // namespace
