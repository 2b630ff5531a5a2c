// Test helpers of the instruction loop: programs (exec/testkit) written into
// compiled objects by the object writer peer once per build and loaded into
// a test machine's process, and the machine itself with the loop's stacks
// and hooks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/exec/testkit/exec_asm.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace exectest {

class Program;
// Programs of a test file, made once for all its test processes:
// EXEC_PROGRAM(name) { Program p; ...; return p; } defines name().
int register_program(Program (*builder)());
#define EXEC_PROGRAM(name)                                                              \
  ::exectest::Program name();                                                           \
  [[maybe_unused]] static const int name##_registered = ::exectest::register_program(name); \
  ::exectest::Program name()

// The object file's bytes of a program, written by the peer; empty on
// failure. Objects are kept in the build folder by the hash of their
// description; a missing one is written together with every registered
// program (one peer run).
std::string object_bytes(const Program& program);

class Machine;

// A process with the loop's stacks, run-time errors and display messages
// captured, built-ins found by name through the registry, and a program
// loaded as its main object.
class Machine {
 public:
  Machine();
  ~Machine();
  // Loads the program as the process's main object; false on failure.
  bool load(const Program& program);
  // Loads a compiled object file (kic's output) as the main object.
  bool load_file(const std::string& path);
  // The loader's reason for refusing the program; empty when it loads (as
  // the main object).
  std::string refusal(const Program& program);
  oip* object() const { return object_; }
  // The function of that position with arguments pushed (longs, doubles
  // or texts) as a call would; 0 or -1 as exec_call.
  int call(int position, std::initializer_list<kvmtest::Arg> args = {}, int32_t* slices = nullptr);
  // The function of that position without arguments, its result unused
  // (as a program's main is called).
  int call_unused(int position);
  // The result left by the last call.
  Symbol* result() const { return cpu.sym_sp->sym; }
  int32_t lval() { return get_lval(result()); }
  double dval() { return get_dval(result()); }
  std::string sval();
  // A variable of the loaded object by symbol index (after the function
  // using it ran, for locals).
  Symbol* var(int index) const { return object_->symtab[index]; }
  proces_header* proc() { return vm_.proc(); }
  const std::vector<std::string>& errors() const { return vm_.errors; }
  std::string all_errors() const;
  // A run-time error stopped the process (no scheduler here ends it).
  bool stopped() const { return vm_.stopped(); }
  kvmtest::Machine& vm() { return vm_; }

 private:
  bool load_bytes(const std::string& bytes, const char* path);
  kvmtest::Machine vm_;
  oip* object_ = nullptr;
  std::string path_;
};

// While in scope, programs are loaded without the check of the symbol
// stack's depths: for programs that empty or overflow the stack on purpose,
// to meet the loop's own guards.
class UncheckedStackDepths {
 public:
  UncheckedStackDepths() { kobj_check_stack_depths_for_test(0); }
  ~UncheckedStackDepths() { kobj_check_stack_depths_for_test(1); }
  UncheckedStackDepths(const UncheckedStackDepths&) = delete;
  UncheckedStackDepths& operator=(const UncheckedStackDepths&) = delete;
};

// Standard error of the program while in scope, read back as text.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text();

 private:
  int saved_ = -1;
  std::string path_;
};

}  // namespace exectest
