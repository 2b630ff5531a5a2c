// A DLL object compiled by kic, called from a compiled program run by
// ntkshell as a server: functions called by name, by number and from call
// texts with long, double and string arguments and results; a missing
// function (-2, "Function not found."), extra arguments (accepted), too
// few (the run-time error that ends the process, so that the machine ends
// with status 3 and says why), objects of another host refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/kic/prog/test/kic_prog_fixture.h"
#include "test/support/kse_test.h"

namespace {

std::string dll_dir() { return ksetest::source_dir() + "/logic/kic/objtools/test/dll"; }

// Lines of `text` that hold `part`, in order.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find(part) != std::string::npos) found.push_back(line);
    at = end + 1;
  }
  return found;
}

class DllProgram : public kicprogtest::SampleRun, public ::testing::WithParamInterface<const char*> {};

// Both objects compiled plain and for the debugger (-g).
TEST_P(DllProgram, CallsACompiledDllByNameNumberAndCallText) {
  const std::string option = GetParam();
  const std::string dll = file("calc" + option), caller = file("dllcall" + option);
  for (const auto& [object, source] : {std::pair{dll, std::string("calc.kic")}, std::pair{caller, std::string("dllcall.kic")}}) {
    std::vector<std::string> argv = {ksetest::bin_path("kic"), "-o", object, dll_dir() + "/" + source};
    if (!option.empty()) argv.insert(argv.begin() + 1, option);
    ksetest::RunResult c = ksetest::run_program(argv, options());
    ASSERT_EQ(c.status, 0) << source << ": " << c.err;
  }
  // The DLL object is marked as one and offers its extern functions.
  ksetest::RunResult d = ksetest::run_program({ksetest::bin_path("kic_dump"), "-p", "0x100", "-t", "8", dll}, options());
  EXPECT_EQ(d.status, 0) << d.out << d.err;
  d = ksetest::run_program({ksetest::bin_path("kic_dump"), "-p", "0x100", "-t", "8", caller}, options());
  EXPECT_EQ(d.status, 1) << "the calling program is no DLL object";

  // The DLL's trace (-tracelevel 1 -dbgfun) records each call error's text.
  const std::string printed = file("dllcall" + option + ".printed"), log = file("dllcall" + option + ".log");
  ksetest::RunResult r =
      ntkshell({"-keeplog", "-logfile", log, "-tracelevel", "1", "-dbgfun", caller, printed, dll});
  const std::string logged = ksetest::read_file(log);
  EXPECT_EQ(r.status, 3) << r.err << logged;
  EXPECT_EQ(r.err, "ntkshell: Illegal number of args (1) for function add expected 2. (log " + log + ")\n");
  EXPECT_EQ(ksetest::read_file(printed), ksetest::read_file(dll_dir() + "/dllcall.out")) << logged;

  // exec_dll_function of "nosuch", exec_function with number 0, the call
  // text "nosuch(1)"; then the text with tokens after its ')'.
  const std::vector<std::string> errors = lines_with(logged, "DLL ERROR: ");
  ASSERT_EQ(errors.size(), 5u) << logged;
  for (int i : {0, 1, 2}) EXPECT_NE(errors[i].find("DLL ERROR: Function not found."), std::string::npos) << errors[i];
  EXPECT_NE(errors[3].find("DLL ERROR: Superfluous tokens."), std::string::npos) << errors[3];
  EXPECT_NE(errors[4].find("DLL ERROR: otherhost!calc"), std::string::npos) << errors[4];
  EXPECT_FALSE(lines_with(logged, "DLL object 'otherhost!calc' is on another host").empty()) << logged;
  // The last call, add with one argument, ends the process.
  EXPECT_NE(logged.find("FATAL ERROR: Illegal number of args (1) for function add expected 2."), std::string::npos)
      << logged;
  EXPECT_EQ(ksetest::read_file(printed).find("not reached"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Objects, DllProgram, ::testing::Values("", "-g"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).empty() ? std::string("Plain") : std::string("Debug");
                         });

}  // namespace
