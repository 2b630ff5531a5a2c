// kvmtest: a small virtual machine for tests of built-in handlers. A Machine
// owns a process with its pool, symbol and string stacks and hash table,
// makes variables of every kind through the real symbol allocation, and
// calls a handler (by name or directly) with arguments on the symbol stack
// as the instruction loop does, capturing display messages and run-time
// errors. One Machine at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "logic/mir/mir/vm/vm.h"
#include "logic/mir/mir/vm/vm_hooks.h"

namespace kvmtest {

// Built-ins callable by name. The change-check built-ins are registered
// from the start; a built-in family registers its rows, or installs a
// lookup into the real built-in table.
struct BuiltinRow {
  const char* name;
  BuiltinFn fn;
};
void register_builtins(const BuiltinRow* rows, int count);
void set_builtin_lookup(BuiltinFn (*lookup)(const char* name));
BuiltinFn find_builtin(const char* name);

// An argument: a long, a double or a text pushed as a temporary, or a
// variable (its symbol is pushed, as PUSH does).
class Arg {
 public:
  Arg(int32_t value) : kind_(Long), l_(value) {}
  Arg(double value) : kind_(Double), d_(value) {}
  Arg(const char* text) : kind_(Text), s_(text) {}
  Arg(const std::string& text) : kind_(Text), s_(text) {}
  Arg(Symbol* sym) : kind_(Var), sym_(sym) {}

  enum Kind { Long, Double, Text, Var };
  Kind kind_;
  int32_t l_ = 0;
  double d_ = 0;
  std::string s_;
  Symbol* sym_ = nullptr;
};

struct Message {
  int kind;  // 1 message, 2 warning, 3 error, 4 fatal error
  std::string text;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  proces_header* proc() { return &proc_; }

  // Variables of the process, linked into its symbol hash table when named
  // (name null or "" for a static symbol). Sizes are given first dimension
  // first; a string array's last size is the string length.
  Symbol* long_var(const char* name, int32_t value = 0);
  Symbol* double_var(const char* name, double value = 0);
  Symbol* string_var(const char* name, int32_t length, const char* text = "", uint32_t extra_flags = 0);
  Symbol* long_array(const char* name, std::vector<int32_t> sizes);
  Symbol* double_array(const char* name, std::vector<int32_t> sizes);
  Symbol* string_array(const char* name, std::vector<int32_t> sizes, uint32_t extra_flags = 0);
  // Any symbol: flags, and for arrays the sizes; storage by alloc_symbols.
  Symbol* make(const char* name, uint32_t flags, int32_t length, std::vector<int32_t> sizes = {});

  // Calls a handler with the arguments on the symbol stack; the string stack
  // is reset first. Returns the result symbol (the first slot), valid until
  // the next call. Unknown names fail the test's expectation (null result).
  Symbol* call(const char* name, std::initializer_list<Arg> args);
  Symbol* call(BuiltinFn fn, std::initializer_list<Arg> args);
  int last_return() const { return last_return_; }

  // Results as values.
  int32_t lval(Symbol* sym) { return get_lval(sym); }
  double dval(Symbol* sym) { return get_dval(sym); }
  std::string sval(Symbol* sym);

  // What the process reported: display messages and run-time errors (the
  // first fatal message of each). A run-time error stops the process (no
  // scheduler here ends it): stopped() tells, until the flags are reset.
  std::vector<Message> messages;
  std::vector<std::string> errors;
  bool stopped() const { return (cpu.run_flags & CREATE_FAILED) != 0 && (cpu.run_flags & IN_DEBUGGER) == 0; }
  void clear_reports() {
    messages.clear();
    errors.clear();
  }

 private:
  proces_header proc_{};
  MirHooks saved_hooks_{};
  int last_return_ = 0;
};

}  // namespace kvmtest
