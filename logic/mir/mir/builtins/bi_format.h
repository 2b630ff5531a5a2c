// The virtual machine's own printf: the format engine sym_sprintf, used by
// the sprintf$ built-in (values from program arguments) and by native
// callers such as the debugger's value display (values from a C argument
// list), with its flag order, limits, edit-mask, currency, date and time
// conversions.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

// Formats `format` into out (size bytes, always NUL-terminated when size is
// at least 1). Program mode: args is the slot before the first value (the
// format's own slot for sprintf$) and count the number of value slots after
// it. Direct mode: args is null and the values follow format (long
// conversions take an int, floating ones a double, %s a NUL-terminated
// text). Returns the bytes written without the NUL: 0 after a null based
// variable; -1 when the text does not fit in size bytes (out then holds what
// fitted). Format errors are shown to the user as error messages and end the
// text where it stood.
int sym_sprintf(SymSlot* args, int count, char* out, size_t size, const char* format, ...);
int vsym_sprintf(SymSlot* args, int count, char* out, size_t size, const char* format, va_list values);

// The arguments of the running application function (the one whose code
// called the built-in). By default they are those of the instruction loop's
// top call frame (exec_running_arg); bi_set_running_args puts other
// accessors in their place (tests), null goes back to the loop's.
struct RunningArgs {
  int (*count)();              // 0..255
  Symbol* (*arg)(int i);       // argument i, 1 first; null outside 1..count
  bool (*by_reference)(int i); // the caller passed its own variable (or a reference or pointer)
};
void bi_set_running_args(const RunningArgs* access);

// The built-ins sprintf$ (format, values...) and vsprintf$ (format, first):
// the text as a string result, multibyte when the format is; get.argc,
// get.long.arg, get.double.arg, get.string.arg, get.arg.type (i) and
// put.long.arg, put.double.arg, put.string.arg (i, value) on the running
// function's own arguments.
extern const ExecBuiltinTable format_builtins;
