// The instruction loop of the virtual machine: the call frames of the adres
// stack, the stack sizes and time slice, the ordinary loop kelo_cpu and its
// debug variant kelo_cpu_debug, running one 4GL function of the current
// process to its end (exec_call), and the assignment rule for built-ins.
#pragma once

#include <cstdint>

#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// A call frame of the adres stack: one per active 4GL function call. Entry 0
// of a process's stack stands for the process itself (its string-stack mark
// is the base, its object the process's main object).
struct AdresEntry {
  char* str_mark;         // str_top at function entry: RESETBUF and MOVE go back to it
  const uint8_t* ret;     // the call's u16 operand; RET continues 2 bytes behind it
  const uint8_t* fstart;  // the called function's SUB_TEXT (or SUB_LINK)
  oip* object;            // the object whose code the function is (recorded at entry)
  SymSlot* sym_pos;       // symbol-stack top at the call (the last argument)
  uint8_t argc;           // arguments passed
  uint8_t unused;         // result not used (P forms; 2 after a prepared call)
  // Called by RET with the frame, the restored stack top and the result (or
  // null); set by built-ins that prepare a call with a continuation.
  void (*callback)(AdresEntry* frame, SymSlot* top, Symbol* result);
  intptr_t callback_data;
  int32_t mtime;  // entry time in milliseconds (flow traces of the debug loop)
  uint8_t profiled;  // the profiler counted this call's entry (MirHooks::prof_leave at its end)
  // The called function's body has room on the symbol stack for its deepest
  // point (checked at its entry): the ordinary loop runs it on the dispatch
  // copy, whose pushes test no limit. 0 for code outside the functions.
  uint8_t room;
  // Set by the callback: the value RET leaves as the call's result instead
  // of the function's (it is copied at once); null keeps the function's.
  Symbol* result_override;
  // The called function when its entry bound inline: its RET may return
  // inline. Null for every other entry.
  FunctionEntry* entry;
};

// Sizes from the resources (max_a_stack, max_s_stack, timeslice); the
// stacks of a process are allocated with the values in force.
extern int32_t A_STACK;    // call frames, default 500, at least 100
extern int32_t S_STACK;    // symbol-stack slots, default 4000, at least 2560
extern int32_t timeslice;  // instructions per slice, default 1024
// The CPU boost around database actions (resources bonus_enable and
// bonus_time_slice): a process is created with bonus_time_slice ticks of
// boost when bonus_enable is not 0 (none when the slice is not positive).
extern int32_t bonus_enable;
extern int32_t bonus_time_slice;
inline constexpr int32_t A_STACK_DEFAULT = 500;
inline constexpr int32_t A_STACK_MIN = 100;

// Allocates the symbol stack (S_STACK slots), the string stack and the
// adres stack (A_STACK frames) of a process from the pool and points the
// registers at them: no frame active, frame 0's mark at the string-stack
// base. 0, or -1 when memory runs out.
int exec_alloc_stacks(CpuRegs* regs, int32_t pool);

// The function of `object` that holds the code address: the one whose code
// starts at the highest address not above it. Null when the address lies
// outside the object's code or before its first function.
const FunctionEntry* find_function_symbol_with_adres(const uint8_t* address, const oip* object);

// Where a run-time error of the current process stops it: 0 without a call
// frame; else 1 with the name of the function that holds the top frame's
// return position ("unknown" when none holds it) in `function` and, when
// the running code is not the process's main object, that object's name in
// `dll` (else ""). Texts are cut to their sizes.
int exec_error_frame(proces_header* proc, char* function, int fsize, char* dll, int dsize);

// Runs until the scheduler asks to return. Registers come from cpu and go
// back there at every slice end.
void kelo_cpu();
// The same instructions with the stack checks, instruction traces and
// debugger stops of the debug loop.
void kelo_cpu_debug();
// The loop DEBUG_LEVEL selects (bit 0x4000: the debug loop).
inline constexpr uint32_t DBG_CPU = 0x4000;
inline constexpr uint32_t DBG_INSTR = 0x2000;

// Debugger flags read by the debug loop: stop at the next instruction, and
// stop before every built-in call.
extern int global_stop_debug_flag;
extern int global_trap_debug_flag;

// Calls function `position` of the current object (kobj_current) of the
// current process (cpu.proc) with the `argc` arguments the caller pushed on
// the symbol stack (first argument lowest), and runs the loop, slice after
// slice, until it returns. The result is left in the first argument's slot
// (a new slot without arguments), as a call instruction leaves it; with
// result_unused set the arguments are dropped instead. 0, or -1 when the
// process was ended by a run-time error (or blocked: it is then not
// resumed). *slices, when given, receives the number of slices used.
int exec_call(int32_t position, int argc, int result_unused, int32_t* slices = nullptr);

// The arguments of the running 4GL function, the one of the top call frame
// (inside a built-in: the function that called it), for the variable-
// argument built-ins. Argument i counts from 1; a declared parameter is the
// function's own symbol of it (its value as the function sees it), a
// further argument the caller's slot. exec_running_arg gives null outside
// 1..argc; exec_running_arg_by_reference is true when storing into the
// argument reaches the caller: a parameter declared by reference, or a
// further argument that names the caller's variable or a pointer.
int exec_running_argc();
Symbol* exec_running_arg(int i);
bool exec_running_arg_by_reference(int i);

// After a built-in changed the data of sym (freed it, grew it, made it anew
// or moved it), every name of that data in the live calls takes the new
// state: the reference parameters sharing it, the actual they were given
// and the parameters it was passed on to, so that none still reaches a
// freed block or an old size. Nothing to do outside a call. Gives the
// symbol the data was first given from (sym when it is no such parameter).
Symbol* exec_shared_data_changed(Symbol* sym);

// After a built-in freed the block [start, end) (to null) or reallocated it
// to to's data, a reference parameter of the live calls given a part of it
// (a substring or a string array's element, whose temporary points into the
// block) and still sharing it is a zero pointer once its bytes are gone, or
// names the same bytes in the new block; its actual and the parameters it
// was passed on to follow (exec_shared_data_changed).
void exec_shared_block_moved(const char* start, const char* end, const Symbol* to);

// The assignment rule (MOVE, XY_MOVE, parameters, results): target gets
// source's value converted to its type. 0; -1 for a null pointer (the
// slice ends and MR_NULL_POINTER is raised at its end), -2 for
// incompatible types (reported).
int mv_symbols(Symbol* target, Symbol* source);

// The mnemonic of an opcode (" *** error *** " outside the table).
const char* pr_instruction_name(int opcode);

// Debugging prints of the current process: the call stack and the symbol
// stack from the top slot down.
void pr_stack(const char* text);
void pr_sym_stack(SymSlot* top, const char* text);

// Statement counting: while on, every LINE of the object counts its runs in
// object->stmt_counts, indexed by the code offset of the LINE's last byte
// (allocated from the process's pool, zeroed). 0, or -1 without memory.
int exec_count_statements(oip* object, int on);
// The debugger's requested jump: the process goes on at `target` (an address
// in the code of its current object) at its next LINE instead of behind it.
void exec_request_jump(proces_header* proc, const uint8_t* target);
// Non-zero once statements are counted, a jump was requested or a line hook
// was installed: LINE then takes its slower path. The loop reads this flag
// alone at every LINE (no call while nothing asks for lines).
extern int exec_line_checks;

// The resource bonus_timeout_warning: what the end of a slice of a boosted
// process reports (0 nothing, 1 a warning, 2 a warning and the debugger,
// 3 a run-time error).
extern int32_t bonus_timeout_warning;

// Combined fields in the assignment rule: a COMBINED symbol backed by a
// record (the row image of a table buffer) is reached through the table
// buffers' hooks (MirHooks::comb_record, comb_fill, comb_extract).
// Plain string from a COMBINED source; COMBINED target from a plain string;
// COMBINED from COMBINED. Each copies the smaller of the two sizes (record
// image sizes where records back them) and pads nothing.
void comb_to_sym(Symbol* target, Symbol* source);
void sym_to_comb(Symbol* target, Symbol* source);
void comb_to_comb(Symbol* target, Symbol* source);
