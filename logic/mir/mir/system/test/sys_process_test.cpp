// The waiting built-ins of this folder as application programs use them:
// run.prog with commands run by the real cmdhost (a waiting process sleeps
// until its command's exit status arrives while other processes go on; the
// in-process and pseudo-terminal forms), sock.accept and sock.recv sleeping
// until a peer connects and sends, and remote field assignment.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/proc/test/proc_world.h"
#include "logic/mir/mir/system/sys_builtins.h"
#include "logic/mir/mir/system/test/sys_test_util.h"
#include "test/support/kse_test.h"

using exectest::Asm;
using exectest::Program;
using prctest::Prog;
using prctest::World;

namespace {

uint32_t u(int v) { return static_cast<uint32_t>(v); }

// Logs the result of run.prog(command, arguments, mode).
void run(Prog& g, const std::string& command, const std::string& args, int mode) {
  g.text(command).text(args).num(mode).call("run.prog", 3).callp("t.log", 1);
}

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
  run(g, "/bin/sh", "-c \"sleep 0.3; exit 7\"", 1);
  run(g, "/bin/sh", "-c \"exit 255\"", 1);  // reported as -1
  run(g, "/bin/true", "", 0);               // nobody waits: 0 at once
  run(g, "/bin/true", "", 2);               // its sequence number at once
  run(g, "/bin/true", "", 2);
  run(g, dir.file("no-such-program"), "", 1);  // the server's error: -1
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
  run(g, "compress", "-f " + file, 4);
  run(g, "/bin/true", "", 4);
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


TEST(SocketWait, AcceptAndRecvSleepUntilThePeerComes) {
  system_register_builtins();
  World w;
  const std::string port = std::to_string(systest::free_port());
  Prog g;
  const int l = g.lvar("l"), h = g.lvar("h"), n = g.lvar("n"), buf = g.svar("buf", 5);
  g.var(l).text(port).call("sock.listen", 1).a.op(OP_MOVE);
  g.say("listening");
  g.var(h).var(l).call("sock.accept", 1).a.op(OP_MOVE);
  g.say("accepted");
  g.var(n).var(h).var(buf).num(5).call("sock.recv", 3).a.op(OP_MOVE);
  g.say_var(n).say_var(buf);
  g.var(h).callp("sock.close", 1).var(l).callp("sock.close", 1);
  ASSERT_TRUE(w.add("oserver", g.done()));
  // Another process runs while the first sleeps in sock.accept.
  Prog o;
  o.say("other");
  ASSERT_TRUE(w.add("oother", o.done()));
  const int32_t server = w.start("oserver");
  w.start("oother");
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      (void)!write(fd, "hello", 5);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(fd);
  });
  w.run();
  peer.join();
  const std::string me = std::to_string(server) + ":";
  EXPECT_EQ(w.log, (std::vector<std::string>{me + "listening", std::to_string(server + 1) + ":other", me + "accepted",
                                              me + "5", me + "hello"}));
}

TEST(RemoteFields, AProcessAssignsAnothersVariable) {
  system_register_builtins();
  World w;
  // The target waits a while, then shows its variable.
  Prog t;
  // An external variable: one of the process's symbol table.
  const int x = t.p.symbol(symflags::LONG | symflags::EXTERN, "x");
  t.num(0).callp("suspend", 1);
  t.num(100).callp("suspend", 1);
  t.say_var(x);
  ASSERT_TRUE(w.add("otarget", t.done()));
  const int32_t target = w.start("otarget");
  Prog g;
  g.a.op(OP_PUSHLONG, {u(target)});
  g.callp("brp.build", 1);
  g.text("x").num(42).callp("brp.field", 2);
  g.text("nosuch").num(1).callp("brp.field", 2);
  ASSERT_TRUE(w.add("osetter", g.done()));
  w.start("osetter");
  w.run();
  EXPECT_EQ(w.log, (std::vector<std::string>{std::to_string(target) + ":42"}));
}

}  // namespace
