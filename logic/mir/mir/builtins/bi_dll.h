// DLL-object built-ins: attach a DLL object to the calling object's search
// list (load_dll), find a function's number (get_function), and call a DLL
// function by name, by number or from a call written as text. A call does
// not run in the handler: the handler prepares the call frame and the
// instruction loop goes on in the DLL function, whose return value becomes
// the built-in call's result.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// load_dll, get_function, exec_dll_function, exec_function,
// parse_and_exec_function.
extern const ExecBuiltinTable dll_builtins;

// The outside-call process (0: none): its failed calls and the results of
// its outermost calls are reported to the display server (MirHooks
// dll_report). Start-up names the first application process of a special
// server; naming one starts its call count at 0.
void dll_set_outside_process(int32_t pid);
int32_t dll_outside_process();

// The text of the last DLL call error of this virtual machine ("" after a
// call that started), as the error report shows it ("Function not found.",
// "General syntax error.", the DLL's name when it cannot be loaded, ...).
const char* dll_last_error();
// The last DLL error code: 0, -1, -2 or -3.
int32_t dll_last_error_code();

// Loads a DLL object of the calling process (remote names refused; quiet:
// logging off around the load) and adds it to the calling object's search
// list without reordering it: the object's record, or null.
struct oip;
oip* dll_load_attached(const char* name, int quiet);

// Prepares the call of DLL function `entry` of object `dll` from a built-in
// handler whose first slot takes the function's result: the n arguments
// must lie in the handler's slots from its first on (dll_shift_args moves
// them there). The call frame is pushed and the loop continues in the
// function when the handler returns; the hook, when given, runs at the
// function's return before its result is placed. 0, or -1 after the
// run-time error of a full adres stack.
struct oip;
struct FunctionEntry;
struct AdresEntry;
struct SymSlot;
struct Symbol;
using DllReturnHook = void (*)(AdresEntry* frame, SymSlot* top, Symbol* result);
int dll_prepare_call(oip* dll, FunctionEntry* entry, int n, DllReturnHook hook, intptr_t hook_data);
// Moves the handler's argument slots from..from+n-1 down to 0..n-1.
void dll_shift_args(int from, int n);
