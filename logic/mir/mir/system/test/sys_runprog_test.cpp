// run.prog and its relatives as application programs use them: commands run
// by the real cmdhost, a waiting process sleeps until its command's exit
// status arrives while other processes go on, and the in-process and
// pseudo-terminal forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/test/proc_world.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "test/support/kse_test.h"

using exectest::Asm;
using exectest::Program;
using prctest::World;

namespace {

uint32_t u(int v) { return static_cast<uint32_t>(v); }

struct Prog {
  Program p;
  Asm a;
  std::vector<int> vars;
  Prog& call(const char* name, int argc) {
    a.op(OP_JSR, {u(p.builtin(name)), u(argc)});
    return *this;
  }
  Prog& callp(const char* name, int argc) {
    a.op(OP_JSR_P, {u(p.builtin(name)), u(argc)});
    return *this;
  }
  Prog& text(const std::string& t) {
    a.op(OP_PUSHS, {p.str(t)});
    return *this;
  }
  Prog& num(int v) {
    a.op(OP_PUSHBYTE, {u(v)});
    return *this;
  }
  Prog& say(const std::string& t) { return text(t).callp("t.log", 1); }
  // Logs the result of run.prog(command, arguments, mode).
  Prog& run(const std::string& command, const std::string& args, int mode) {
    return text(command).text(args).num(mode).call("run.prog", 3).callp("t.log", 1);
  }
  Program done() {
    p.function("main", a, {}, vars);
    return p;
  }
};

class RunProg : public ::testing::Test {
 protected:
  void SetUp() override {
    const ksetest::Installation& kse = ksetest::shared_installation();
    kse.write("lib/ipc_info", "cmdhost P " + ksetest::bin_path("cmdhost") + "\n");
    system_register_builtins();
  }
  void TearDown() override { close_shell_server(); }
};

TEST_F(RunProg, WaitingProcessSleepsUntilItsCommandEnds) {
  World w;
  ksetest::TempDir dir;
  Prog g;
  g.run("/bin/sh", "-c \"sleep 0.3; exit 7\"", 1);
  g.run("/bin/sh", "-c \"exit 255\"", 1);  // reported as -1
  g.run("/bin/true", "", 0);               // nobody waits: 0 at once
  g.run("/bin/true", "", 2);               // its sequence number at once
  g.run("/bin/true", "", 2);
  g.run(dir.file("no-such-program"), "", 1);  // the server's error: -1
  g.say("end");
  ASSERT_TRUE(w.add("orunner", g.done()));
  // Another process runs (and ends) while the first waits for its command.
  Prog o;
  o.say("other");
  ASSERT_TRUE(w.add("oother", o.done()));
  const int32_t runner = w.start("orunner");
  const int32_t other = w.start("oother");
  w.run();
  const std::string r = std::to_string(runner) + ":";
  EXPECT_EQ(w.log, (std::vector<std::string>{std::to_string(other) + ":other", r + "7", r + "-1", r + "0", r + "1",
                                              r + "2", r + "-1", r + "end"}));
}

TEST_F(RunProg, InProcessOnlyCompressAndNoPseudoTerminals) {
  World w;
  ksetest::TempDir dir;
  const std::string file = dir.file("data.txt");
  ksetest::write_file(file, std::string(5000, 'a'));
  Prog g;
  g.run("compress", "-f " + file, 4);
  g.run("/bin/true", "", 4);
  g.text("/dev/null").text("r").call("pty.open", 2).callp("t.log", 1);
  g.call("pty.ok", 0).callp("t.log", 1);
  ASSERT_TRUE(w.add("ocompress", g.done()));
  const int32_t pid = w.start("ocompress");
  w.run();
  const std::string me = std::to_string(pid) + ":";
  EXPECT_EQ(w.log, (std::vector<std::string>{me + "0", me + "-1", me + "-1", me + "-1"}));
  EXPECT_TRUE(ksetest::file_exists(file + ".Z"));
  EXPECT_EQ(ksetest::shell_output("gzip -dc " + ksetest::shell_quote(file + ".Z")), std::string(5000, 'a'));
}

}  // namespace
