// Traces of a program compiled with debug information and run by ntkshell:
// the call stack at each function entry (-dbgstack), the built-in call
// trace (-dbgfun), and the frames in the log when the program ends on a
// fatal signal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"

namespace {

std::string program() { return ksetest::source_dir() + "/logic/mir/mir/debugger/test/programs/deep.kic"; }

class DeepProgram : public ksetest::programs::SampleRun {
 protected:
  void SetUp() override {
    SampleRun::SetUp();
    object_ = file("deep");
    ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-g", "-o", object_, program()}, options());
    ASSERT_EQ(c.status, 0) << c.err;
  }
  std::string object_;
};

// The positions of the lines that hold `text`, in order.
std::vector<std::string> matching(const std::string& text, const std::string& what) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    const std::string line = text.substr(start, at - start);
    if (line.find(what) != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST_F(DeepProgram, StackAtEveryEntryAndBuiltinResults) {
  const std::string printed = file("deep.printed"), log = file("deep.log");
  ksetest::RunResult r = ntkshell({"-dbgcpu", "-dbgstack", "-dbgfun", "-keeplog", "-logfile", log, object_, printed});
  ASSERT_EQ(r.status, 0) << r.err << ksetest::read_file(log);
  EXPECT_EQ(ksetest::read_file(printed), "42\n");
  const std::string all = r.out + r.err + ksetest::read_file(log);
  // One stack per entry of the object's initialisation, main, outer and
  // inner, each whole.
  EXPECT_EQ(matching(all, "Stack trace:").size(), 4u) << all;
  EXPECT_EQ(matching(all, "End Stack trace").size(), 4u) << all;
  // The deepest stack: inner, outer, main, innermost first.
  const size_t deepest = all.rfind("Stack trace:");
  ASSERT_NE(deepest, std::string::npos);
  const size_t in = all.find("inner(", deepest), out = all.find("outer(", deepest), main = all.find("main(", deepest);
  EXPECT_TRUE(in != std::string::npos && in < out && out < main && main < all.find("End Stack trace", deepest)) << all;
  // -dbgfun: a result line after each built-in call (seq.open, sprintf$, ...).
  EXPECT_GE(matching(all, "returns   : (").size(), 3u) << all;
}

TEST_F(DeepProgram, FatalSignalLogsTheFrames) {
  const std::string printed = file("deep.printed"), log = file("deep.log"), spinning = file("spinning");
  const std::string command = ksetest::shell_quote(ksetest::bin_path("ntkshell")) + " -server -install -keeplog -logfile " +
                              ksetest::shell_quote(log) + " " + ksetest::shell_quote(object_) + " " +
                              ksetest::shell_quote(printed) + " " + ksetest::shell_quote(spinning) +
                              " & pid=$!; while [ ! -s " + ksetest::shell_quote(spinning) +
                              " ] && kill -0 $pid 2>/dev/null; do sleep 0.1; done; kill -SEGV $pid; wait $pid; exit 0";
  ksetest::RunResult r = ksetest::run_shell(command, options());
  const std::string logged = ksetest::read_file(log);
  const size_t head = logged.find("4GL/3GL Stack Trace");
  ASSERT_NE(head, std::string::npos) << r.err << logged;
  const std::string where = ", no debug (in " + object_ + ") (in object " + object_ + ")";
  const size_t in = logged.find("   #003 inner(n=21)" + where, head);
  const size_t out = logged.find("   #002 outer(m=20)" + where, head);
  const size_t main = logged.find("   #001 main()" + where, head);
  EXPECT_TRUE(in != std::string::npos && in < out && out < main) << logged;
}

// The sample installation's stand-ins of the programs the debugger starts
// run by name and log their one argument.
TEST_F(DeepProgram, StandInProgramsLogTheirArgument) {
  for (const char* name : {"oxqstpdbgspool", "oxqstpdebughelp", "oxqstpxmlshow"}) {
    const std::string argument = file(std::string("dbg_") + name);
    ksetest::RunResult r = ntkshell({name, argument});
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(ksetest::read_file(file(std::string(name) + ".log")), argument + "\n") << name;
  }
}

}  // namespace
