// exectest: a tiny assembler over the opcode list and programs of
// functions, symbols and constants, described for the independent object
// writer peer (test/peers/objwriter), which writes them into compiled
// objects. Used by the loop's tests and benchmarks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/kobj_format.h"
#include "logic/mir/mir/obj/obj_process.h"

namespace exectest {

// A symbol or function number as an operand value.
inline uint32_t u(int v) { return static_cast<uint32_t>(v); }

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
  // flag per argument. externals: the symbols of other functions (made by
  // their first call) that this one uses; the loader refuses code that uses
  // a symbol its trailer does not name (unless it is an external).
  int function(const std::string& name, const Asm& body, std::vector<int> args = {}, std::vector<int> locals = {},
               std::vector<bool> byref = {}, std::vector<int> externals = {});
  // Raw code appended behind the functions.
  void tail(std::vector<uint8_t> bytes) { tail_ = std::move(bytes); }
  // Object flags beside DEBUG, which every test object has (KOBJ_PROFILE, ...).
  void add_object_flags(uint32_t flags) { object_flags_ |= flags; }
  // A DLL object: its prototypes name its callable functions. An argument
  // is described by its name, the compiler's flag word (kind bits, 0x8000000
  // by reference, 0x40000000 constant) and its sizes.
  struct ProtoArg {
    std::string name;
    uint32_t raw_flags;
    std::vector<int> dims = {};
    std::string domain = {};  // the dictionary domain's name, empty for none
  };
  void make_dll() { dll_ = true; }
  void prototype(const std::string& name, int position, uint32_t raw_flags, std::vector<ProtoArg> args,
                 const std::string& domain = {});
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
    std::vector<int> externals;
  };
  std::vector<std::string> symbols_;  // JSON objects
  std::vector<std::string> strings_;
  uint32_t pool_size_ = 0;
  std::vector<std::string> doubles_;
  std::vector<std::string> builtins_;
  std::vector<Fn> functions_;
  std::vector<uint8_t> tail_;
  uint32_t object_flags_ = KOBJ_DEBUG;
  bool dll_ = false;
  std::map<std::string, std::string> prototypes_;  // by name: JSON objects
};

// Loads an object file's bytes (named `name`) as the main object of the
// process and makes it current: its record, or null with the reason in
// *error.
oip* load_object(proces_header* proc, const std::string& bytes, const std::string& name, std::string* error,
                 const char* path = "/x/exectest");

// The file name under which a description's object is kept between runs
// ("<64-bit FNV-1a of the description in hex>.obj").
std::string object_file_name(const std::string& spec);

// Runs the peer (python3 and the writer below source_dir) once for a batch
// of {description, output path}; 0, or -1 when it failed.
int write_objects(const std::string& source_dir, const std::vector<std::pair<std::string, std::string>>& batch);

// Writes one program's object with the peer and loads it as the process's
// main object (benchmarks): its record, or null with the reason in *error.
oip* write_and_load(const std::string& source_dir, proces_header* proc, const Program& program, const std::string& name,
                    std::string* error);

}  // namespace exectest
