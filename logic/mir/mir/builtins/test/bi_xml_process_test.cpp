// XML contexts and log listeners across processes run by the scheduler: a
// process's documents go with it, a listener's log is empty once the
// watched process has ended, and an installer's end removes its listeners
// while the watched process runs on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/builtins/bi_xmllog.h"
#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/proc/proc_builtins.h"
#include "logic/mir/mir/proc/test/proc_world.h"

namespace bi_xml_process_test {

using exectest::Asm;
using exectest::Program;

namespace {

uint32_t u(int v) { return static_cast<uint32_t>(v); }

// Builds main() of a program: built-in calls, texts, numbers, locals.
struct Main {
  Program p;
  Asm a;
  std::vector<int> locals;
  int local(const std::string& name, bool text = false) {
    locals.push_back(text ? p.string_var(name, 64) : p.long_var(name));
    return locals.back();
  }
  Main& call(const char* name, int argc, bool keep = true) {
    a.op(keep ? OP_JSR : OP_JSR_P, {u(p.builtin(name)), u(argc)});
    return *this;
  }
  Main& text(const std::string& t) {
    a.op(OP_PUSHS, {p.str(t)});
    return *this;
  }
  Main& var(int index) {
    a.op(OP_PUSH, {u(index)});
    return *this;
  }
  // Logs the value left by the last call.
  Main& log() { return call("t.log", 1, false); }
  Main& busy(int32_t rounds) {
    const int i = local("i");
    a.op(OP_PUSH, {u(i)}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
    a.label("busy").op(OP_X_INCR, {u(i)}).op(OP_PUSH, {u(i)}).op(OP_PUSHLONG, {u(rounds)});
    a.br(OP_CBLE, "busy");
    return *this;
  }
  Program done() {
    p.function("main", a, {}, locals);
    return p;
  }
};

class XmlProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_register_table(xml_builtins);
    exec_register_table(xml_tree_builtins);
    exec_register_table(xmllog_builtins);
    // The child: a document of its own (its handle logged), a while of
    // work, then "done".
    Main c;
    c.text("kept").call("xmlnewnode", 1).log().busy(20000).text("done").log();
    w.add("owatched", c.done());
  }
  void TearDown() override { EXPECT_EQ(xl_listener_count(), 0); }

  // The logged texts of one process.
  std::vector<std::string> said(int32_t pid) {
    std::vector<std::string> out;
    const std::string prefix = std::to_string(pid) + ":";
    for (const std::string& line : w.log)
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
  }

  prctest::World w;
};

// The installer watches its child: the log holds an entry while the child
// lives and nothing once it has ended; the child's document is freed.
TEST_F(XmlProcesses, LogOfAnEndedProcessIsEmpty) {
  Main g;
  const int pid = g.local("pid"), exit_value = g.local("v", true);
  g.var(pid).text("owatched").call("activate", 1).a.op(OP_MOVE);
  g.var(pid).call("xmlinstallloglistener", 1).log();
  g.var(pid).text("one").call("xmlputstringtolog", 2, false);
  g.var(pid).call("xmlgetlog", 1).call("xmlname$", 1).log();
  g.var(exit_value).var(pid).a.op(OP_PUSHBYTE, {0});
  g.call("wait", 2).a.op(OP_MOVE);
  g.var(pid).call("xmlgetlog", 1).log();
  g.var(pid).call("xmldeinstallloglistener", 1, false);
  ASSERT_TRUE(w.add("oinstaller", g.done()));
  const int32_t installer = w.start("oinstaller");
  ASSERT_NE(installer, 0);
  w.run();
  const std::vector<std::string> mine = said(installer);
  ASSERT_EQ(mine.size(), 3u) << ::testing::PrintToString(w.log);
  EXPECT_EQ(mine[0], "0");
  EXPECT_EQ(mine[1], "mesg(1.1)");
  EXPECT_EQ(mine[2], "0");
  // The child's document went with it.
  const int32_t child = installer + 1;
  const std::vector<std::string> its = said(child);
  ASSERT_EQ(its.size(), 2u) << ::testing::PrintToString(w.log);
  EXPECT_NE(its[0], "0");
  EXPECT_EQ(xmlGetHandleNode(static_cast<uint32_t>(std::stoul(its[0]))), nullptr);
  EXPECT_EQ(its[1], "done");
}

// The installer ends first: its listener goes with it, the watched process
// runs to its end unaffected.
TEST_F(XmlProcesses, InstallersEndRemovesItsListeners) {
  Main g;
  const int pid = g.local("pid");
  g.var(pid).text("owatched").call("activate", 1).a.op(OP_MOVE);
  g.var(pid).call("xmlinstallloglistener", 1, false);
  g.var(pid).text("one").call("xmlputstringtolog", 2, false);
  g.text("installed").log();
  ASSERT_TRUE(w.add("oshort", g.done()));
  const int32_t installer = w.start("oshort");
  w.run();
  EXPECT_EQ(said(installer), std::vector<std::string>{"installed"});
  const std::vector<std::string> its = said(installer + 1);
  ASSERT_EQ(its.size(), 2u) << ::testing::PrintToString(w.log);
  EXPECT_EQ(its[1], "done");
}

}  // namespace

}  // namespace bi_xml_process_test
