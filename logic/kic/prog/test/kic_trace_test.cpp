// The flow traces of a compiled program run by ntkshell with the debug
// options: the lines "Build Stack", "Flow: -->> ", "Flow: <<-- " and the
// returned value in its log, in the ordinary loop and (with milliseconds,
// the call points and the call stack) in the debug loop.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logic/kic/prog/test/kic_prog_fixture.h"
#include "test/support/kse_test.h"

namespace {

const char kTwice[] =
    "| Calls a function with one argument and uses its result.\n"
    "function long twice(long n)\n"
    "{\n"
    "\treturn(n * 2)\n"
    "}\n"
    "\n"
    "function main()\n"
    "{\n"
    "\tlong r\n"
    "\tr = twice(21)\n"
    "}\n";

class Trace : public kicprogtest::SampleRun {
 protected:
  // The trace lines of the program's run with the options given: the texts
  // of the log's diagnostic lines that trace calls, times replaced by "T".
  std::vector<std::string> run(const std::vector<std::string>& options) {
    const std::string source = file("twice.kic");
    ksetest::write_file(source, kTwice);
    const std::string object = file("otwice");
    ksetest::RunResult c = ksetest::run_program({ksetest::bin_path("kic"), "-g", "-o", object, source}, this->options());
    EXPECT_EQ(c.status, 0) << c.err;
    const std::string log = file("twice.log");
    std::vector<std::string> args = {"-keeplog", "-logfile", log};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(object);
    ksetest::RunResult r = ntkshell(args);
    const std::string logged = ksetest::read_file(log);
    EXPECT_EQ(r.status, 0) << r.err << logged;
    static const std::regex head("^B:[0-9]{7}:[^:]*::\\([0-9]+\\):");
    static const std::regex time("^ *[0-9]+: ");
    static const std::regex traced("Build Stack|Flow|Call Point|Stack trace|^#[0-9]{3} ");
    std::vector<std::string> lines;
    std::istringstream in(logged);
    for (std::string line; std::getline(in, line);) {
      if (!std::regex_search(line, head)) continue;
      std::string text = std::regex_replace(line, head, "");
      if (!std::regex_search(text, traced)) continue;
      for (size_t at; (at = text.find(object)) != std::string::npos;) text.replace(at, object.size(), "OBJ");
      lines.push_back(std::regex_replace(text, time, "T: "));
    }
    return lines;
  }
};

TEST_F(Trace, OrdinaryLoopFlowWithArgumentValues) {
  const std::vector<std::string> lines = run({"-dbgobj", "-dbgsym", "-dbgflow", "-tracelevel", "1"});
  // The object's initialisation runs first; the start code's calls drop
  // their results: no returned line for them.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Build Stack (depth 01):    __initialize_object(),  (in object OBJ)",
                       "Flow: -->>  (depth 01):    __initialize_object(),  (in object OBJ)",
                       "Flow: <<--  (depth 01):    __initialize_object(),  (in object OBJ)",
                       "Build Stack (depth 01):    main(),  (in object OBJ)",
                       "Flow: -->>  (depth 01):    main(),  (in object OBJ)",
                       "Build Stack (depth 02):     twice(21),  (in object OBJ)",
                       "Flow: -->>  (depth 02):     twice(21),  (in object OBJ)",
                       "Flow: <<--  (depth 02):     twice(21), at OBJ:4 (in object OBJ)",
                       "Flow:3gl call returned: ( 42 )",
                       "Flow: <<--  (depth 01):    main(), at OBJ:11 (in object OBJ)",
                   }));
}

TEST_F(Trace, DebugLoopTimesTheCallsAndDumpsTheStack) {
  const std::vector<std::string> lines = run({"-dbgcpu", "-dbgstack", "-dbgflow", "-tracelevel", "2"});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Stack trace:",
                       "#001 __initialize_object() (object OBJ)",
                       "End Stack trace",
                       "T: Flow: -->>  (depth 01):    __initialize_object(),  (in object OBJ)",
                       "T: Flow: <<--  (depth 01):    __initialize_object(),  (in object OBJ)",
                       "Stack trace:",
                       "#001 main() (object OBJ)",
                       "End Stack trace",
                       "T: Flow: -->>  (depth 01):    main(),  (in object OBJ)",
                       "Stack trace:",
                       "#002 twice() (object OBJ)",
                       "#001 main() (object OBJ)",
                       "End Stack trace",
                       "T: Flow: -->>  (depth 02):     twice(n=21),  (in object OBJ)",
                       "T: Flow: <<--  (depth 02):     twice(n=21), at OBJ:4 (in object OBJ)",
                       "        : Flow:3gl call returned: ( 42 )",
                       "T: Flow: <<--  (depth 01):    main(), at OBJ:11 (in object OBJ)",
                   }));
}

}  // namespace
