// The register block of the running application process, the symbol stack
// and the string stack: the state built-ins and value access share with the
// instruction loop. One live copy; the scheduler saves and loads it whole.
#pragma once

#include <cstdint>

#include "logic/mir/mir/vm/vm_symbol.h"

struct HashTable;
struct proces_header;
struct oic;            // a loaded object (the loader's record)
struct FunctionEntry;  // a row of an object's function table
struct AdresEntry;     // a call frame of the adres_stack (the instruction loop's record)

// A built-in handler: called with the argument count; returns 1 after leaving
// a long, 3 a string, 4 after putting its process to sleep, 5 nothing.
using BuiltinFn = int (*)(int argc);

// The cpu flags (run_flags).
enum : uint32_t {
  REPEAT = 0x1,
  CPU_EXIT = 0x2,
  REENTERED = 0x8,
  WANTS_INPUT = 0x10,
  WAIT_CHILD = 0x40,
  IN_DEBUGGER = 0x100,  // handed to the debugger by a run-time error: the process cannot continue
  DEBUG_STOP = 0x200,   // the debugger's command interpreter holds the process at its line
  WAIT_BUCKET = 0x1000,
  WAIT_KMS = 0x2000,
  ERROR_PENDING = 0x4000,
  KEEP_POSITION = 0x8000,
  AT_RETRY_POINT = 0x10000,
  CALL_PREPARED = 0x20000,  // a built-in has prepared a call of a 4GL function
  PROFILED = 0x40000,
  CREATE_FAILED = 0x80000,
  CPU_BOOST = 0x100000,
  LOOP_SWITCH = 0x200000,
};

// Sizes of the stacks.
enum : int32_t {
  STR_STACK_SIZE = 0x20000,  // the string stack: 128 KB of temporary texts
  S_STACK_DEFAULT = 4000,    // symbol-stack slots (resource max_s_stack)
  S_STACK_MIN = 2560,
};

// The register block, in the order the instruction loop keeps it.
struct CpuRegs {
  SymSlot* sym_sp;       // top slot of the symbol stack
  SymSlot* sym_base;     // first slot
  AdresEntry* adres_sp;  // top call frame
  AdresEntry* adres_base;
  Symbol** symtab;        // current object's symbol table
  FunctionEntry* funtab;  // current object's function table
  void* loader[3];        // kept by the loader
  oic* cur_object;        // the object of the running code
  BuiltinFn* builtins;    // the object's built-in handler table
  const uint8_t* pc;
  const uint8_t* call_operand;  // program counter after a call's operands
  void* loader2;                // kept by the loader
  char* str_base;               // the string stack
  char* str_top;
  const char* string_pool;  // the object's string constants
  const double* doubles;    // the object's double constants
  const char* string_pool_end;
  int32_t line;
  uint32_t run_flags;      // cpu flags
  int32_t slice;           // ticks left in the time slice
  BuiltinFn builtin_fn;    // the running built-in
  int32_t builtin_no;      // its index in the built-in table
  BuiltinFn last_builtin;  // the last built-in, for messages
  intptr_t loop_words[2];  // cleared when the loop is switched
  intptr_t builtin_word;   // a word of the built-ins
  intptr_t builtin_trace;  // a word of the built-in trace
  // Registers of value access.
  proces_header* proc;  // the current process
  HashTable* symhash;   // the current process's symbol hash table
  Symbol* prev_top;     // the top slot's symbol before a result replaced it
  int32_t e_written;    // the predefined variable e was written (flow trace)
  // Ends of the stacks (one past the last slot or frame), for the limit checks.
  SymSlot* sym_end;
  AdresEntry* adres_end;
};

extern CpuRegs cpu;

// Debug option bits of the -dbg options (DEBUG_LEVEL) and the trace level.
extern uint32_t DEBUG_LEVEL;
extern int32_t tracelevel;

// Allocates a symbol stack of `slots` slots (S_STACK_MIN at least) and a
// string stack from the pool `pool` and points the registers at them: sym_sp
// at the first slot, str_top at the base. Every slot's temporary gets an
// empty name and no quick-access id. 0, or -1 when memory runs out.
int vm_alloc_stacks(CpuRegs* regs, int32_t slots, int32_t pool);
// Bytes left on the string stack.
inline int32_t vm_str_left() { return static_cast<int32_t>(cpu.str_base + STR_STACK_SIZE - cpu.str_top); }
// True when the text lies on the string stack.
inline bool vm_on_str_stack(const char* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(cpu.str_base);
  return cpu.str_base != nullptr && a >= b && a - b < static_cast<uintptr_t>(STR_STACK_SIZE);
}
