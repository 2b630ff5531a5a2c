// prctest: a virtual machine with the scheduler and the init process for
// the process tests: programs written by the object writer peer and entered
// in the shared object table under their names, a log built-in that records
// which process said what, and the run loop.
#pragma once

#include <string>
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
  // Enters the program's object under `name`; false when it was not written.
  bool add(const std::string& name, const exectest::Program& program);
  // Starts a running child of the init process with arguments; its id, 0
  // when it did not start.
  int32_t start(const std::string& name, std::vector<std::string> args = {}, int mode = PROC_RUNNING);
  // Runs until no process is left.
  void run();
  // What the processes logged with t.log(text): "<pid>:<text>".
  std::vector<std::string> log;
  // The order in which processes got the processor (on_switch).
  std::vector<int32_t> switches;
};

// Built-in indices of the test built-ins in a program: t.log(text) records
// a line; t.long(n) records the decimal value.
int log_builtin(exectest::Program& p);

// Open descriptors of this program.
int open_descriptors();

}  // namespace prctest
