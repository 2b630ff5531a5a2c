// prctest: a virtual machine with the scheduler and the init process for
// the process tests: programs written by the object writer peer and entered
// in the shared object table under their names, a log built-in that records
// which process said what, and the run loop.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "logic/mir/mir/exec/testkit/exec_asm.h"
#include "logic/mir/mir/proc/proc.h"

namespace prctest {

// The scheduler, the init process and the built-ins of the tests, for the
// lifetime of the object; every process and object is gone afterwards.
class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  // The program's object is entered under `name` before the next start or
  // run (the objects missing in the build folder are written in one go).
  bool add(const std::string& name, const exectest::Program& program);
  // Enters the programs added; false when one could not be loaded.
  bool enter_pending();
  // Starts a running child of the init process with arguments; its id, 0
  // when it did not start.
  int32_t start(const std::string& name, std::vector<std::string> args = {}, int mode = PROC_RUNNING);
  // Runs until no process is left.
  void run();
  // What the processes logged with t.log(text): "<pid>:<text>".
  std::vector<std::string> log;
  // The order in which processes got the processor (on_switch).
  std::vector<int32_t> switches;

 private:
  std::vector<std::pair<std::string, std::string>> pending_;  // name, description
};

// Built-in indices of the test built-ins in a program: t.log(text) records
// a line; t.long(n) records the decimal value.
int log_builtin(exectest::Program& p);

// A program under construction with the helpers the tests' programs share:
// pushes, built-in calls, locals of main, log lines, busy loops.
struct Prog {
  exectest::Program p;
  exectest::Asm a;
  int log = p.builtin("t.log");
  std::vector<int> vars;  // locals of main: symbols exist once their function runs
  int lvar(const std::string& name) {
    vars.push_back(p.long_var(name));
    return vars.back();
  }
  int svar(const std::string& name, int length) {
    vars.push_back(p.string_var(name, length));
    return vars.back();
  }
  // Calls a built-in whose arguments were pushed; its result stays.
  Prog& call(const char* name, int argc) {
    a.op(OP_JSR, {static_cast<uint32_t>(p.builtin(name)), static_cast<uint32_t>(argc)});
    return *this;
  }
  // Calls a built-in and drops its result.
  Prog& callp(const char* name, int argc) {
    a.op(OP_JSR_P, {static_cast<uint32_t>(p.builtin(name)), static_cast<uint32_t>(argc)});
    return *this;
  }
  Prog& text(const std::string& t) {
    a.op(OP_PUSHS, {p.str(t)});
    return *this;
  }
  Prog& num(int v) {
    a.op(OP_PUSHBYTE, {static_cast<uint32_t>(v)});
    return *this;
  }
  Prog& var(int index) {
    a.op(OP_PUSH, {static_cast<uint32_t>(index)});
    return *this;
  }
  Prog& say(const std::string& t) { return text(t).callp("t.log", 1); }
  Prog& say_var(int index) { return var(index).callp("t.log", 1); }
  Prog& busy(int32_t n) {
    const int i = lvar("busy_i" + std::to_string(n));
    const uint32_t ui = static_cast<uint32_t>(i);
    a.op(OP_PUSH, {ui}).op(OP_PUSHBYTE, {0}).op(OP_MOVE);
    const std::string l = "busy" + std::to_string(n);
    a.label(l).op(OP_X_INCR, {ui}).op(OP_PUSH, {ui}).op(OP_PUSHLONG, {static_cast<uint32_t>(n)});
    a.br(OP_CBLE, l);
    return *this;
  }
  exectest::Program done() {
    p.function("main", a, {}, vars);
    return p;
  }
};

// Open descriptors of this program.
int open_descriptors();

}  // namespace prctest
