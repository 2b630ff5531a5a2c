// Test helpers of the instruction loop: a tiny assembler over the opcode
// list, a program (functions, symbols, constants, built-in names) written
// into a compiled object by the independent object writer peer
// (test/peers/objwriter) and loaded into a test machine's process, and the
// machine itself with the loop's stacks and hooks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/vm/testkit/kvmtest.h"

namespace exectest {

// One function body. Operand widths come from the instruction's format;
// branches name labels, F_/B_JSR calls name function positions.
class Asm {
 public:
  // An instruction with its operand values in order.
  Asm& op(uint8_t opcode, std::initializer_list<uint32_t> operands = {});
  Asm& raw(std::initializer_list<uint8_t> bytes);
  Asm& label(const std::string& name);
  // A branch (long, F_ or B_ form) to a label.
  Asm& br(uint8_t opcode, const std::string& target);
  // F_JSR / B_JSR forms (with their argc unless a _0 form) to a function.
  Asm& call(uint8_t opcode, int argc, int function);
  size_t size() const { return code_.size(); }

 private:
  friend class Program;
  struct Fixup {
    size_t at;       // operand position
    uint8_t opcode;  // the instruction
    std::string label;
    int function = -1;
  };
  std::vector<uint8_t> code_;
  std::map<std::string, size_t> labels_;
  std::vector<Fixup> fixups_;
};

class Program;
// Programs of a test file, made once for all its test processes:
// EXEC_PROGRAM(name) { Program p; ...; return p; } defines name().
int register_program(Program (*builder)());
#define EXEC_PROGRAM(name)                                                              \
  ::exectest::Program name();                                                           \
  [[maybe_unused]] static const int name##_registered = ::exectest::register_program(name); \
  ::exectest::Program name()

class Machine;

// A compiled object under construction.
class Program {
 public:
  // Symbols: index in the symbol table.
  int long_var(const std::string& name);
  int double_var(const std::string& name);
  int string_var(const std::string& name, int length, uint32_t extra_flags = 0);
  int long_array(const std::string& name, std::vector<int> dims);
  int double_array(const std::string& name, std::vector<int> dims);
  int string_array(const std::string& name, std::vector<int> dims, int length);
  int symbol(uint32_t flags, const std::string& name, int length = 0, std::vector<int> dims = {});
  // Constants: pool offset, double index, built-in index.
  uint32_t str(const std::string& text);
  int dbl(const std::string& text);
  int builtin(const std::string& name);
  // A function (SUB_TEXT, body, RET, trailer): its position. byref: one
  // flag per argument.
  int function(const std::string& name, const Asm& body, std::vector<int> args = {}, std::vector<int> locals = {},
               std::vector<bool> byref = {});
  // Raw code appended behind the functions.
  void tail(std::vector<uint8_t> bytes) { tail_ = std::move(bytes); }
  // The object file's bytes, written by the peer; empty on failure. Objects
  // are kept in the build folder by the hash of their description; a missing
  // one is written together with every registered program (one peer run).
  std::string object_bytes() const;
  // The description the peer reads.
  std::string spec_json() const;
  // The code offset of a function's SUB_TEXT.
  uint32_t function_offset(int position) const;

 private:
  struct Fn {
    std::string name;
    Asm body;
    std::vector<int> args, locals;
    std::vector<bool> byref;
  };
  std::vector<std::string> symbols_;  // JSON objects
  std::vector<std::string> strings_;
  uint32_t pool_size_ = 0;
  std::vector<std::string> doubles_;
  std::vector<std::string> builtins_;
  std::vector<Fn> functions_;
  std::vector<uint8_t> tail_;
};

// A process with the loop's stacks, run-time errors and display messages
// captured, built-ins found by name through the registry, and a program
// loaded as its main object.
class Machine {
 public:
  Machine();
  ~Machine();
  // Loads the program as the process's main object; false on failure.
  bool load(const Program& program);
  oip* object() const { return object_; }
  // The function of that position with arguments pushed (longs, doubles
  // or texts) as a call would; 0 or -1 as exec_call.
  int call(int position, std::initializer_list<kvmtest::Arg> args = {}, int32_t* slices = nullptr);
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
  int terminated() const { return vm_.terminated; }
  kvmtest::Machine& vm() { return vm_; }

 private:
  kvmtest::Machine vm_;
  oip* object_ = nullptr;
  std::string path_;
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
