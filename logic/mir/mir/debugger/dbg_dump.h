// What the debugger and the emergency exit tell about a process: the call
// stack as log lines, the names of instructions, the symbol tables of a
// process's objects, and the lookups of functions and variables by name as
// the debugger sees them.
#pragma once

#include <cstdio>
#include <functional>

#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_value.h"

// One log line per frame of the current process from the innermost call out
// (at most depth frames, -1 all): with arguments (mode 1 values, 2
// name=value) "   #NNN f(args), no debug (in <object>) (in object
// <object>)", without "#NNN f() (object <object>)". Stops at a frame whose
// function cannot be named.
void stacktrace_log(int depth, int mode);

// The frames of the current process from the innermost call out (at most
// depth, -1 all), each with its function, its number counted down from the
// depth and the address whose line is its location (the program counter
// for the innermost, else the return address into it); the walk stops at a
// frame whose function cannot be named or when visit answers false.
struct DbgFrame {
  const AdresEntry* entry;
  const FunctionEntry* function;
  int number;
  const uint8_t* at;
};
void dbg_each_frame(int depth, const std::function<bool(const DbgFrame&)>& visit);

// Whether the symbol lies in the object's own image (its static data: pool
// constants, templates of locals) rather than among the symbols made for
// the process; dumps and variable lists leave those out.
bool dbg_in_object_area(const oip* o, const Symbol* s);

// Writes the symbol tables of every object of process `pid` to `out`; 0, or
// -1 when the process or its objects are missing.
int pr_symbol_tbl_to(int pid, FILE* out);
// A new temporary output file "dbg<digits>" of the debugger (owner-only,
// `number` makes the name), open for writing; its name goes to path (size
// bytes). Null when it cannot be made.
FILE* dbg_open_tmp_file(int number, char* path, size_t size);
// The same into a new temporary file "dbg<digits>" (owner-only) whose name
// goes to path (size bytes); -1 also when the file cannot be made.
int pr_symbol_tbl(int pid, char* path, size_t size);

// The first function of that name with code among the current process's
// objects, in their order; null when none.
const FunctionEntry* find_function_symbol_with_name(const char* name);

// A name as the debugger sees it: "<function>.<name>" of the function that
// holds the program counter in the current object, else the name in the
// current object, else the process's global symbol; null when unknown.
Symbol* get_symbol_in_debug_mode(const char* name);
